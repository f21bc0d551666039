// libFuzzer target over kvquicktime_open_read: each input is a movie file;
// when it opens, every sample of every track is read and the sound decoded.
#include "kvqt.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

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
    for (int64_t n = 0; n < frames && n < 256; n++) {
      int64_t bytes = kvquicktime_frame_size(file, n, t);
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
    buffer.resize((size_t)1024 * channels * 8);
    for (int k = 0; k < 16; k++)
      if (kvquicktime_decode_audio_track(file, buffer.data(), 1024, t) <= 0) break;
    kvquicktime_set_audio_position(file, 100, t);
    kvquicktime_decode_audio_track(file, buffer.data(), 512, t);
  }
  kvquicktime_close(file);
  return 0;
}
