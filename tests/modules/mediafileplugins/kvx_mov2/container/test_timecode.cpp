// Timecode tracks: ffmpeg's read per frame, tracks written here as ffprobe
// reads them, several starts, a track without a reference, damage.
#include "kvqt_movie_util.h"

using namespace kvqttest;

namespace {

// Moves the video to the frame and reads the timecode that applies there, as a frame count. The
// call returns 0 even when there is no timecode and then leaves the value alone, so callers
// recognise that case by getting -12345 back.
int64_t TimecodeAt(kvquicktime_t* file, int64_t frame, int mode)
{
  kvquicktime_set_video_position(file, frame, 0);
  int64_t value = -12345;
  EXPECT_EQ(kvquicktime_read_timecode(file, 0, &value, mode), 0);
  return value;
}

// One file for ffmpeg to make and what the library must read from it: the drop-frame bit, the
// whole-number frame rate and the start as a frame count.
struct FfmpegTc {
  const char* name;
  const char* rate;
  const char* timecode;
  const char* ext;
  uint32_t drop;
  int fps;
  int64_t start;
};
// Drop-frame counting skips labels at each minute except every tenth: two at 30 fps, four at 60.
// 01:00:00;00 is 108000 - 2 * 54 = 107892, and 00:10:00;04 at 60 fps is 36004 - 4 * 9 = 35968.
// Without dropping, 10:00:00:00 at 25 fps is simply 36000 * 25 = 900000.
constexpr FfmpegTc kFfmpegTc[] = {
    {"mov_2997_df", "30000/1001", "01:00:00;00", "mov", 1, 30, 107892},
    {"mov_25", "25", "10:00:00:00", "mov", 0, 25, 900000},
    {"mp4_5994_df", "60000/1001", "00:10:00;04", "mp4", 1, 60, 35968},
};

class FfmpegTimecode : public ::testing::TestWithParam<FfmpegTc> {};

TEST_P(FfmpegTimecode, ReadPerFrame)
{
  KVQT_NEED_TOOL("ffmpeg");
  const FfmpegTc& c = GetParam();
  TempDir dir;
  std::string path = dir.File(std::string("tc.") + c.ext), error;
  ASSERT_TRUE(Make(std::string("-f lavfi -i testsrc=size=64x48:rate=") + c.rate + " -frames:v 30 -c:v mjpeg -timecode '" +
                       c.timecode + "'",
                   path, &error))
      << error;
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(kvquicktime_count_timecode_tracks(file), 1);
  uint32_t flags = 99;
  int frames = 0;
  ASSERT_EQ(kvquicktime_get_timecode_info(file, 0, &flags, &frames, nullptr), 1);
  // Only bit 0, the drop-frame flag, is compared; other bits ffmpeg may set do not matter here.
  EXPECT_EQ(flags & 1, c.drop);
  EXPECT_EQ(frames, c.fps);
  // Any order of frames: the start is read once and counted on.
  for (int mode : {0, 1}) {
    // The value counts frames, not labels, so it grows by one per frame for drop-frame material
    // too. Frame 29 is the last of the 30.
    EXPECT_EQ(TimecodeAt(file, 25, mode), c.start + 25) << mode;
    EXPECT_EQ(TimecodeAt(file, 0, mode), c.start) << mode;
    EXPECT_EQ(TimecodeAt(file, 29, mode), c.start + 29) << mode;
  }
  kvquicktime_close(file);
}

// The row names become part of the test names, where only letters, digits and underscores are
// allowed.
INSTANTIATE_TEST_SUITE_P(Timecode, FfmpegTimecode, ::testing::ValuesIn(kFfmpegTc),
                         [](const ::testing::TestParamInfo<FfmpegTc>& i) { return std::string(i.param.name); });

// scale / duration is the exact frame rate and fps the rounded one that timecodes count in: 30000
// / 1001 goes with 30. start is a frame count and has to match text under the flags given.
struct WrittenTc {
  const char* name;
  int file_type;
  int scale, duration, fps;
  uint32_t flags;
  int32_t start;
  const char* text;   // ffprobe's timecode of the start
};
// 01:01:01:07 at 50 fps is one hour, 180000 frames, plus 61 seconds of 50 and 7 more. 01:00:00;00
// at 60 fps drop-frame is 216000 - 4 * 54 = 215784.
constexpr WrittenTc kWrittenTc[] = {
    {"qt_25", 1, 25, 1, 25, 0, 90000, "01:00:00:00"},
    {"qt_2997_df", 1, 30000, 1001, 30, 1, 107892, "01:00:00;00"},
    {"mp4_50", 16, 50, 1, 50, 0, 180000 + 50 * 61 + 7, "01:01:01:07"},
    {"mp4_5994_df", 16, 60000, 1001, 60, 1, 215784, "01:00:00;00"},
    {"qt_5994_df", 1, 60000, 1001, 60, 1, 35968, "00:10:00;04"},
};

class WrittenTimecode : public ::testing::TestWithParam<WrittenTc> {};

TEST_P(WrittenTimecode, FfprobeReadsTheStart)
{
  KVQT_NEED_TOOL("ffprobe");
  const WrittenTc& c = GetParam();
  TempDir dir;
  std::string path = dir.File(std::string("out.") + (c.file_type == 16 ? "mp4" : "mov"));
  // The frame duration comes before the time scale in the arguments, the reverse of their order in
  // the table.
  kvquicktime_t* file = OpenRawMovie(path, c.file_type, 64, 48, c.duration, c.scale, false);
  ASSERT_NE(file, nullptr);
  kvquicktime_add_timecode_track(file, 0, c.flags, c.fps);
  kvquicktime_set_timecode_name(file, 0, "Reel 7");
  // The start is set before any frame is written, so it applies from frame 0.
  kvquicktime_set_timecode_start(file, 0, c.start);
  EXPECT_EQ(kvquicktime_get_timecode_enabled(file, 0), 1);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 12));
  ASSERT_EQ(kvquicktime_close(file), 0);

  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
  // With -map 0 ffmpeg goes through all streams of the file, not just the headers, and discards
  // the result; -xerror makes it stop at the first error.
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -i '" + path + "' -map 0 -f null - 2>&1"), "");
  // ffprobe shows the start as a tag of the video stream, while the timecode track itself is a
  // data stream, hence d:0 below.
  EXPECT_EQ(ProbeFacts(path, "-select_streams v:0 -show_streams")["TAG:timecode"], c.text);
  EXPECT_EQ(ProbeFacts(path, "-select_streams d:0 -show_streams")["codec_tag_string"], "tmcd");

  kvquicktime_t* back = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(back, nullptr);
  uint32_t flags = 0;
  int fps = 0;
  const char* name = nullptr;
  ASSERT_EQ(kvquicktime_get_timecode_info(back, 0, &flags, &fps, &name), 1);
  EXPECT_EQ(flags, c.flags);
  EXPECT_EQ(fps, c.fps);
  EXPECT_STREQ(name, "Reel 7");
  EXPECT_EQ(TimecodeAt(back, 11, 0), c.start + 11);
  EXPECT_EQ(TimecodeAt(back, 0, 0), c.start);
  kvquicktime_close(back);
}

INSTANTIATE_TEST_SUITE_P(Timecode, WrittenTimecode, ::testing::ValuesIn(kWrittenTc),
                         [](const ::testing::TestParamInfo<WrittenTc>& i) { return std::string(i.param.name); });

// A second start before frame 5 begins a second sample there; the first runs
// 5 frames, the second to the end of the video.
TEST(Timecode, TwoStarts)
{
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string path = dir.File("two.mov");
  kvquicktime_t* file = OpenRawMovie(path, 1, 64, 48, 1001, 30000, false);
  ASSERT_NE(file, nullptr);
  kvquicktime_add_timecode_track(file, 0, 0, 30);
  kvquicktime_set_timecode_start(file, 0, 3600);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 5));
  // A start set between frames applies from the next frame written, here frame 5.
  kvquicktime_set_timecode_start(file, 0, 7200);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 7));
  ASSERT_EQ(kvquicktime_close(file), 0);
  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
  // The tag shows the first start only: 3600 frames at 30 per second are two minutes.
  EXPECT_EQ(ProbeFacts(path, "-select_streams v:0 -show_streams")["TAG:timecode"], "00:02:00:00");
  // ffprobe's packets of the timecode track: two, of 5 and 7 frames.
  std::vector<std::string> packets = Lines(Shell("ffprobe -v error -select_streams d:0 -show_entries packet=duration,size "
                                                 "-of csv=p=0 '" + path + "'"));
  ASSERT_EQ(packets.size(), 2u);
  // Five frames of 1001 ticks last 5005 and seven last 7007; each sample is one four-byte frame
  // number.
  EXPECT_EQ(packets[0], "5005,4");
  EXPECT_EQ(packets[1], "7007,4");
  kvquicktime_t* back = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(back, nullptr);
  for (int mode : {0, 1}) {
    EXPECT_EQ(TimecodeAt(back, 0, mode), 3600);
    EXPECT_EQ(TimecodeAt(back, 4, mode), 3604);
    // Frame 4 still counts from the first start and frame 5 is the second start itself, so frame
    // 11 is 7200 + 6.
    EXPECT_EQ(TimecodeAt(back, 5, mode), 7200);
    EXPECT_EQ(TimecodeAt(back, 11, mode), 7206);
  }
  kvquicktime_close(back);
}

// No start set: the timecode track stays empty and the file is clean.
TEST(Timecode, NoStartNoSample)
{
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string path = dir.File("none.mov");
  kvquicktime_t* file = OpenRawMovie(path, 1, 64, 48, 1, 25, false);
  ASSERT_NE(file, nullptr);
  kvquicktime_add_timecode_track(file, 0, 0, 25);
  kvquicktime_set_timecode_enabled(file, 0, 0);
  EXPECT_EQ(kvquicktime_get_timecode_enabled(file, 0), 0);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 3));
  ASSERT_EQ(kvquicktime_close(file), 0);
  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
  kvquicktime_t* back = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(back, nullptr);
  // With no sample to read the value stays as TimecodeAt() set it, in both modes.
  EXPECT_EQ(TimecodeAt(back, 1, 0), -12345);
  EXPECT_EQ(TimecodeAt(back, 1, 1), -12345);
  kvquicktime_close(back);
  // Getters without a timecode track leave their outputs alone.
  back = kvquicktime_open(path.c_str(), 0);
  uint32_t flags = 77;
  // There is no track 3: the call returns 0 and accepts null for the outputs that are not wanted.
  EXPECT_EQ(kvquicktime_get_timecode_info(back, 3, &flags, nullptr, nullptr), 0);
  EXPECT_EQ(flags, 77u);
  kvquicktime_close(back);
}

// Returns where each atom with this type begins, that is at its size field four bytes before the
// type. The scan starts at 4 so that i - 4 cannot wrap. It looks at raw bytes and would also match
// the same four letters inside media data, so callers check the number of hits.
std::vector<size_t> Find(const std::vector<uint8_t>& bytes, const char* type)
{
  std::vector<size_t> at;
  for (size_t i = 4; i + 4 <= bytes.size(); i++)
    if (memcmp(&bytes[i], type, 4) == 0) at.push_back(i - 4);
  return at;
}

// A video track without its "tmcd" reference gets the movie's timecode track;
// a chunk offset past the end of the file reads nothing.
TEST(Timecode, UnreferencedAndDamaged)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string path = dir.File("tc.mov"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 10 -c:v mjpeg -timecode 00:00:10:00", path, &error))
      << error;
  std::vector<uint8_t> bytes = ReadAll(path);
  std::vector<size_t> trefs = Find(bytes, "tref");
  ASSERT_EQ(trefs.size(), 1u);
  // Only the type is overwritten. The size stays, so a reader steps over the "free" atom and all
  // offsets in the file remain right.
  memcpy(&bytes[trefs[0] + 4], "free", 4);
  std::string unreferenced = dir.File("unref.mov");
  WriteAll(unreferenced, bytes);
  kvquicktime_t* file = kvquicktime_open(unreferenced.c_str(), 0);
  ASSERT_NE(file, nullptr);
  // 00:00:10:00 at 25 fps is 250, and frame 3 adds 3.
  EXPECT_EQ(TimecodeAt(file, 3, 0), 253);
  kvquicktime_close(file);

  // The timecode track's chunk offset (the last stco of the file) sent far away.
  std::vector<size_t> stcos = Find(bytes, "stco");
  ASSERT_GE(stcos.size(), 2u);
  // The first chunk offset lies 16 bytes into the atom, after size, type, version with flags, and
  // entry count. The bytes still carry the renamed reference from above, so this file has both
  // changes.
  PutBE32(bytes, stcos.back() + 16, 0x7FFFFFF0u);
  std::string damaged = dir.File("damaged.mov");
  WriteAll(damaged, bytes);
  file = kvquicktime_open(damaged.c_str(), 0);
  // The bad offset does not keep the file from opening; it only leaves the timecode unread.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(TimecodeAt(file, 3, 0), -12345);
  EXPECT_EQ(TimecodeAt(file, 3, 1), -12345);
  kvquicktime_close(file);
}

}  // namespace
