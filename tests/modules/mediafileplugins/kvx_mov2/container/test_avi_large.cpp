// An OpenDML AVI over 1 GiB written by ffmpeg (raw 1080p pictures and PCM
// sound in several RIFF chunks) read end to end: every frame equals
// ffmpeg's packets and pixels, the sound equals ffmpeg's decode.
#include "kvqt_movie_util.h"
#include "videomd5.h"

using namespace kvqttest;

namespace {

// ffmpeg makes the big file, and its packet hashes, three decoded pictures and decoded sound are
// collected as references. The library then opens that file once, walks the frames in order
// against the hashes and three of them against the pixels, and decodes the sound last, in blocks.
// Counts and sizes are asserted before the loops because the loops index the references by them.
TEST(AviLarge, OpenDmlPastOneGigabyteFromFfmpeg)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  const int frames = 280;  // 4147200 bytes each: 1.16 GB
  std::string path = dir.File("big.avi"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=f=500:r=48000 -frames:v " +
                       std::to_string(frames) + " -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le -shortest",
                   path, &error))
      << error;
  ASSERT_GT(kvquicktime_get_file_length(path.c_str()), (int64_t)1 << 30);
  std::vector<std::string> md5s;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
    if (line[0] != '#') md5s.push_back(Trim(Split(line, ',')[5]));
  ASSERT_EQ(md5s.size(), (size_t)frames);
  // Pixels of frames in the first, a middle and the last RIFF chunk.
  std::string pixels = dir.File("pixels.raw");
  // -vsync 0 hands on just the picked frames; a constant output rate would fill the gaps between
  // them with duplicates and break the size check below.
  Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v -vf 'select=eq(n\\,0)+eq(n\\,150)+eq(n\\,279)' "
        "-vsync 0 -f rawvideo -pix_fmt uyvy422 '" + pixels + "'");
  std::vector<uint8_t> shown = ReadAll(pixels);
  ASSERT_EQ(shown.size(), 3u * 4147200);
  std::string sound = dir.File("sound.raw");
  Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a -f s16le '" + sound + "'");
  std::vector<uint8_t> expected = ReadAll(sound);

  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(kvquicktime_get_filetype(file), KVQT_FILETYPE_AVI_ODML);
  ASSERT_EQ(kvquicktime_video_length(file, 0), frames);
  EXPECT_EQ(kvquicktime_video_width(file, 0), 1920);
  EXPECT_EQ(kvquicktime_video_height(file, 0), 1080);
  std::vector<uint8_t> frame(4147200);
  int shown_at = 0;
  // No seek is made here, so read_frame has to step to the next frame by itself. The size of frame
  // n is checked first because the buffer holds exactly 4147200 bytes.
  for (int n = 0; n < frames; n++) {
    ASSERT_EQ(kvquicktime_frame_size(file, n, 0), (int64_t)frame.size()) << "frame " << n;
    ASSERT_EQ(kvquicktime_read_frame(file, frame.data(), 0), (int64_t)frame.size()) << "frame " << n;
    EXPECT_EQ(vmd5::Hex(frame.data(), frame.size()), md5s[(size_t)n]) << "frame " << n;
    // These numbers must match the select filter above: the raw file holds the picked pictures
    // back to back, so frame 150 is compared at offset 1 * 4147200.
    if (n == 0 || n == 150 || n == 279) {
      EXPECT_EQ(memcmp(frame.data(), shown.data() + (size_t)shown_at * frame.size(), frame.size()), 0)
          << "pixels of frame " << n;
      shown_at++;
    }
  }
  ASSERT_EQ(kvquicktime_count_audio_tracks(file), 1);
  int64_t samples = (int64_t)expected.size() / 2;
  ASSERT_GT(samples, 48000 * 10);
  EXPECT_EQ(kvquicktime_audio_length(file, 0), samples);
  std::vector<int16_t> got((size_t)samples + 4096);
  int64_t done = 0;
  // A short or failed decode stops at the assert; without it a result of 0 would loop forever.
  // 11.2 s of sound takes eleven blocks of 48000 and one of 9600.
  while (done < samples) {
    long want = (long)std::min<int64_t>(48000, samples - done);
    int n = kvquicktime_decode_audio_track(file, got.data() + done, want, 0);
    ASSERT_EQ(n, want) << "at sample " << done;
    done += n;
  }
  EXPECT_EQ(memcmp(got.data(), expected.data(), expected.size()), 0);
  kvquicktime_close(file);
}

}  // namespace
