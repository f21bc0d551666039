// libFuzzer target over kvquicktime_open_read: each input is a movie or AVI
// file; when it opens, every sample of every track is read, the sound
// decoded, texts, captions and timecodes read; then the file is rewritten
// for fast start.
#include "kvqt.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The path is built on the first call and kept by the static, so each input of one process
// overwrites the same file. The process id in the name keeps parallel processes apart, and an
// unset or empty TMPDIR falls back to /tmp.
const std::string& InputPath()
{
  static const std::string path = [] {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_kvqt_" + std::to_string(getpid()) + ".mov";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FILE* out = fopen(InputPath().c_str(), "wb");
  if (!out) return 0;
  fwrite(data, 1, size, out);
  fclose(out);
  kvquicktime_t* file = kvquicktime_open_read(InputPath().c_str(), 1, 0, 0);
  if (!file) return 0;
  std::vector<uint8_t> buffer;
  for (int t = 0; t < kvquicktime_count_video_tracks(file); t++) {
    int64_t frames = kvquicktime_video_length(file, t);
    // The cap of 256 samples a track bounds the time of one run, whatever length the input claims.
    for (int64_t n = 0; n < frames && n < 256; n++) {
      int64_t bytes = kvquicktime_frame_size(file, n, t);
      // A size above 1 MiB is skipped, so a huge size claimed by the input never becomes a huge
      // allocation.
      if (bytes <= 0 || bytes > (1 << 20)) continue;
      buffer.resize((size_t)bytes);
      kvquicktime_set_video_position(file, n, t);
      kvquicktime_read_frame(file, buffer.data(), t);
      kvquicktime_is_keyframe(file, n, t);
      kvquicktime_frame_time(file, t, n);
    }
  }
  for (int t = 0; t < kvquicktime_count_audio_tracks(file); t++) {
    int channels = kvquicktime_track_channels(file, t);
    int format = kvquicktime_audio_sample_format(file, t);
    if (channels <= 0 || channels > 16 || !format) continue;
    // Room for 1024 frames at 8 bytes a sample; stereo gives 1024 * 2 * 8 = 16384 bytes. The later
    // 512 frame read fits as well.
    buffer.resize((size_t)1024 * channels * 8);
    for (int k = 0; k < 16; k++)
      if (kvquicktime_decode_audio_track(file, buffer.data(), 1024, t) <= 0) break;
    // One more decode after a jump to frame 100 covers seeking, even when the loop above stopped
    // early.
    kvquicktime_set_audio_position(file, 100, t);
    kvquicktime_decode_audio_track(file, buffer.data(), 512, t);
  }
  // Texts, captions and timecodes.
  kvquicktime_get_name(file);
  for (int i = 0; i < file->total_ttracks; i++) {
    char* own = nullptr;
    int32_t size = 0;
    int64_t time, duration;
    for (int k = 0; k < 64; k++) {
      // For a text track the buffer of the last read goes back in and own takes the pointer that
      // comes out, so one free after the loop is enough. For a caption track each read starts from
      // null and own stays null.
      char* text = kvquicktime_is_caption_track(file, i) ? nullptr : own;
      if (!kvquicktime_read_text(file, i, &text, &size, &time, &duration)) break;
      if (!kvquicktime_is_caption_track(file, i)) own = text;
    }
    free(own);
    kvquicktime_set_text_position(file, i, 0);
    for (int k = 0; k < 64 && kvquicktime_next_caption_sample(file, i, nullptr, nullptr); k++) {
    }
  }
  for (int t = 0; t < kvquicktime_count_video_tracks(file); t++) {
    // The positions are not checked against the track length, so short tracks are also asked for
    // places past their end.
    for (int64_t n : {0, 1, 30, 1000}) {
      kvquicktime_set_video_position(file, n, t);
      int64_t value = 0;
      kvquicktime_read_timecode(file, t, &value, 0);
      kvquicktime_read_timecode(file, t, &value, 1);
    }
  }
  // QTVR parameters of either form.
  float a, b, c;
  lkvqt_qtvr_get_type(file);
  lkvqt_qtvr_get_columns(file);
  lkvqt_qtvr_get_rows(file);
  lkvqt_qtvr_get_image_width(file);
  lkvqt_qtvr_get_view_frames(file);
  lkvqt_qtvr_get_pan(file, &a, &b, &c);
  lkvqt_qtvr_get_fov(file, &a, &b, &c);
  lkvqt_qtvr_get_initial_frame(file);
  kvquicktime_close(file);
  // Fast start of the same input.
  std::string fast = InputPath() + ".fast";
  // This reads the input from disk again, so it must still be there; only the rewritten copy is
  // removed, and the next input truncates the old one.
  kvquicktime_make_streamable(InputPath().c_str(), fast.c_str());
  unlink(fast.c_str());
  return 0;
}
