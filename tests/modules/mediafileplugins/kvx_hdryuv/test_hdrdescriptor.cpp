// The descriptor text on its own: names, keys, rates and timecodes read as
// written, and what the writer makes reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hdrdescriptor.h"
#include "plugin_test_util.h"

namespace {

// A descriptor parsed in the constructor, with all the parser's outputs kept together for the
// checks. The layout points into this object's own path buffers, so a copy would still point at
// the buffers of the object it was copied from.
struct Read {
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  hdr::Timecode tc;
  hdr::Layout layout;
  char video[hdr::kPathMax] = {};
  char audio[hdr::kPathMax] = {};
  int result = -1;
  explicit Read(const std::string& path, bool recording = false)
  {
    // The parser writes the resolved names through these pointers, so they have to be set before
    // the call.
    layout.videoPath = video;
    layout.audioPath = audio;
    if (recording) layout.flags = hdr::kRecording;
    result = hdr::ParseHdrDescriptor(path.c_str(), &sys, &vid, &aud, &tc, &layout);
  }
};

// Builds a descriptor from a colour line and the sections after it. The default gives a valid
// size, so a failure then comes from the colour.
std::string text(const char* colour, const char* rest = "% Image Size (NbRows,NbCols)\n1080 1920\n")
{
  return std::string("%COLOR FORMAT\n") + colour + "\n" + rest;
}

TEST(HdrDescriptor, ColourNamesGiveTheirCodesAndDepths)
{
  // Code and depth are both needed to tell the names apart: yuv422_10le and yuv422_12le share a
  // code and differ in bits, while bgra and bgr both have code 0 and are told apart by 32 and 24.
  // The space after v210 must not matter.
  const struct {
    const char* line;
    uint32_t code;
    uint16_t bits;
  } kNames[] = {
      {"v210 ", 0x76323130u, 16},       {"prgba", 0x41475270u, 32},     {"pbgra", 0x41474270u, 32},
      {"prgb", 0x42475270u, 24},        {"pbgr", 0x52474270u, 24},      {"yuv444_14", 0x34343445u, 14},
      {"grbgbe12", 0x47425247u, 12},    {"rggb16", 0x62676772u, 16},    {"yuv422_10le", 0x45343232u, 10},
      {"yuv422_12le", 0x45343232u, 12}, {"uyvy422", 0x32767579u, 16},   {"nv24", 0x3432564eu, 10},
      {"bgra", 0u, 32},                 {"bgr", 0u, 24},                {"dv100", 0x64687664u, 24},
  };
  for (const auto& n : kNames) {
    SCOPED_TRACE(n.line);
    XJQVIDEO vid{};
    int32_t fields = 1;
    std::string lowered = n.line;
    EXPECT_TRUE(hdr::ParseColorFormatName(lowered.c_str(), &vid, &fields));
    EXPECT_EQ(vid.bmi.compression, n.code);
    EXPECT_EQ(vid.fccHandler, n.code);
    EXPECT_EQ(vid.bmi.bitCount, n.bits);
  }
  XJQVIDEO vid{};
  // An unknown name is refused but still leaves a code behind, four times the byte for 'Z'. The
  // field count may be null.
  EXPECT_FALSE(hdr::ParseColorFormatName("zzzz", &vid, nullptr));
  EXPECT_EQ(vid.bmi.compression, 0x5A5A5A5Au);
}

// The size lists rows before columns, so 1080 1920 is a width of 1920. The stated pitch of 99 is
// ignored for v210, which packs 6 pixels into 16 bytes: 1920 / 6 * 16 = 5120.
TEST(HdrDescriptor, UpperCaseKeysRowsFirstAndTheV210PitchAlways)
{
  pt::TempDir dir;
  const std::string path = dir.file("a.khdr");
  ASSERT_TRUE(pt::writeFile(path, text("V210 ", "% Image Size (NbRows,NbCols)\n1080 1920\n% Video Line Pitch\n99\n"
                                                "% Number of Image\n10\n% Frame per second\n25\n")));
  Read r(path);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.vid.bmi.compression, 0x76323130u);
  EXPECT_EQ(r.vid.bmi.width, 1920);
  EXPECT_EQ(r.vid.bmi.height, 1080);
  EXPECT_EQ(r.vid.bytesPerLine, 5120u);
  EXPECT_EQ(r.vid.bmi.sizeImage, 5120u * 1080);
  EXPECT_EQ(r.vid.rate, 25u);
  EXPECT_EQ(r.vid.scale, 1u);
  EXPECT_EQ(r.tc.type, 8);
  // The count as stored, plus one.
  EXPECT_EQ(r.vid.length, 11u);
}

TEST(HdrDescriptor, RatesGiveRateScaleAndTimecodeType)
{
  // 23, 29 and 59 stand for the 1001-based rates. A timecode type set beforehand survives if it
  // suits the rate: 29 keeps 2 but turns -1 into 4, and 60 keeps 64 where -1 would become 2. 48
  // has no type of its own and leaves -1.
  const struct {
    int n;
    int32_t typeBefore;
    uint32_t rate, scale;
    int32_t type;
  } kRates[] = {
      {23, -1, 24000, 1001, 128}, {24, -1, 24, 1, 1},      {25, -1, 25, 1, 8},        {29, 2, 30000, 1001, 2},
      {29, -1, 30000, 1001, 4},   {30, -1, 30, 1, 2},      {50, -1, 50, 1, 8},        {59, -1, 60000, 1001, 2},
      {59, 32, 60000, 1001, 32},  {60, -1, 60, 1, 2},      {60, 64, 60, 1, 64},       {48, -1, 48, 1, -1},
  };
  pt::TempDir dir;
  for (const auto& k : kRates) {
    SCOPED_TRACE(k.n);
    const std::string path = dir.file("r.khdr");
    ASSERT_TRUE(pt::writeFile(path, text("YUV422", ("% Image Size\n480 720\n% Frame per second\n" +
                                                    std::to_string(k.n) + "\n").c_str())));
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    hdr::Timecode tc;
    // The parser reads this as well as writing it, so it is set before the call; Read parses in
    // its constructor and leaves no room for that.
    tc.type = k.typeBefore;
    hdr::Layout layout;
    EXPECT_EQ(hdr::ParseHdrDescriptor(path.c_str(), &sys, &vid, nullptr, &tc, &layout), 0);
    EXPECT_EQ(vid.rate, k.rate);
    EXPECT_EQ(vid.scale, k.scale);
    EXPECT_EQ(tc.type, k.type);
  }
}

// A count of -1 stands for a day at the file's rate: 25 * 86400 = 2160000 frames, checked as the
// stored 2159999 plus one. With the recording flag the same text gives a length of 1.
TEST(HdrDescriptor, NoCountOutsideARecordingIsADayOfFrames)
{
  pt::TempDir dir;
  const std::string path = dir.file("d.khdr");
  ASSERT_TRUE(pt::writeFile(path, text("YUV422", "% Image Size\n576 720\n% Number of Image\n-1\n% Frame per second\n25\n")));
  Read r(path);
  EXPECT_EQ(r.vid.length, 2159999u + 1);
  Read recording(path, true);
  EXPECT_EQ(recording.vid.length, 1u);
}

TEST(HdrDescriptor, PictureNamesResolveBesideTheDescriptor)
{
  pt::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // The pictures are really created, since the lookup depends on which files exist.
  ASSERT_TRUE(pt::writeFile(dir.file("sub/pic.yuv"), "x"));
  const std::string path = dir.file("a.khdr");
  ASSERT_TRUE(pt::writeFile(path, text("YUV422", "% Image Size\n480 720\n% Video Name\nsub/pic.yuv\n")));
  EXPECT_EQ(std::string(Read(path).video), dir.file("sub/pic.yuv"));
  // No extension: ".yuv", or the left eye when only it exists.
  ASSERT_TRUE(pt::writeFile(dir.file("clip_l.yuv"), "x"));
  // The order of the steps matters: with clip_l.yuv alone the left eye is chosen, and once
  // clip.yuv exists too, the same descriptor resolves to that.
  ASSERT_TRUE(pt::writeFile(path, text("YUV422", "% Image Size\n480 720\n% Video Name\nclip\n")));
  EXPECT_EQ(std::string(Read(path).video), dir.file("clip_l.yuv"));
  ASSERT_TRUE(pt::writeFile(dir.file("clip.yuv"), "x"));
  EXPECT_EQ(std::string(Read(path).video), dir.file("clip.yuv"));
}

TEST(HdrDescriptor, WrittenDescriptorsReadBackAndLeaveNothingOfALongerOne)
{
  pt::TempDir dir;
  const std::string path = dir.file("w.khdr");
  // An older, longer text first.
  ASSERT_TRUE(pt::writeFile(path, std::string(20000, 'x')));
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.width = 1920;
  vid.bmi.height = 1080;
  vid.bmi.compression = 0x76323130u;
  vid.bmi.bitCount = 16;
  vid.rate = 30000;
  vid.scale = 1001;
  // The writer takes its count from here, not from vid.length, which stays 0. Reading adds one, so
  // 250 comes back as 251.
  sys.length = 250;
  hdr::Timecode tc;
  tc.type = 4;
  // An hour at 30 counts is 108000; drop-frame skips 2 numbers in 54 of the 60 minutes, 108 in
  // all, which leaves 107892.
  tc.start = 107892;  // 01:00:00;00 in drop-frame counting
  char video[hdr::kPathMax];
  snprintf(video, sizeof video, "%s", dir.file("w.v210").c_str());
  ASSERT_TRUE(pt::writeFile(video, "x"));
  hdr::Layout layout;
  layout.videoPath = video;
  layout.flags = hdr::kInterlaced | 1;
  layout.fieldCount = 2;
  ASSERT_EQ(hdr::WriteHdrDescriptor(path.c_str(), &sys, &vid, nullptr, &tc, layout, 0), 0);
  const std::string written = pt::runText("cat '" + path + "'");
  // Any x left over would mean the new, shorter text was laid over the old one without cutting it
  // off.
  EXPECT_EQ(written.find("xxx"), std::string::npos) << written;
  // The name is stored without its folder, yet the last check gets the full path back, because
  // names resolve beside the descriptor.
  EXPECT_NE(written.find("\nw.v210\n"), std::string::npos) << written;
  Read r(path);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.vid.bmi.compression, 0x76323130u);
  EXPECT_EQ(r.vid.bmi.width, 1920);
  EXPECT_EQ(r.vid.bmi.height, 1080);
  EXPECT_EQ(r.vid.rate, 30000u);
  EXPECT_EQ(r.vid.scale, 1001u);
  EXPECT_EQ(r.vid.length, 251u);
  EXPECT_EQ(r.tc.type, 4);
  EXPECT_EQ(r.tc.start, 107892);
  EXPECT_EQ(r.layout.fieldCount, 2);
  // Masked to the signal and dominance bits, so other flags the parser may set do not count.
  EXPECT_EQ(r.layout.flags & (hdr::kSignalMask | hdr::kFieldDominance), hdr::kInterlaced | 1);
  EXPECT_EQ(std::string(r.video), std::string(video));
}

TEST(HdrDescriptor, WholeRatesAreWrittenAsTheyAre)
{
  pt::TempDir dir;
  // The text holds a whole number, rounded down, so the exact fraction can be lost: 2997/100 is
  // written as 29 and reads back as 30000/1001, and 25000/1000 returns as 25/1.
  const struct {
    uint32_t rate, scale;
    const char* written;
    uint32_t readRate, readScale;
  } kRates[] = {{48, 1, "48", 48, 1},          {15, 1, "15", 15, 1},         {25000, 1000, "25", 25, 1},
                {60000, 1001, "59", 60000, 1001}, {24000, 1001, "23", 24000, 1001}, {2997, 100, "29", 30000, 1001}};
  for (const auto& k : kRates) {
    SCOPED_TRACE(k.written);
    const std::string path = dir.file("rate.khdr");
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 720;
    vid.bmi.height = 486;
    vid.bmi.compression = 0x32767579u;
    vid.rate = k.rate;
    vid.scale = k.scale;
    hdr::Timecode tc;
    ASSERT_EQ(hdr::WriteHdrDescriptor(path.c_str(), &sys, &vid, nullptr, &tc, hdr::Layout{}, 0), 0);
    // The key and both line ends are part of the search, so 48 cannot match inside a longer number
    // or under another key.
    EXPECT_NE(pt::runText("cat '" + path + "'").find(std::string("% Frame per second\n") + k.written + "\n"),
              std::string::npos);
    Read r(path);
    EXPECT_EQ(r.vid.rate, k.readRate);
    EXPECT_EQ(r.vid.scale, k.readScale);
  }
}

TEST(HdrDescriptor, UnreadableOrNamelessDescriptorsFail)
{
  pt::TempDir dir;
  Read missing(dir.file("none.khdr"));
  EXPECT_EQ(missing.result, -1);
  const std::string path = dir.file("u.khdr");
  ASSERT_TRUE(pt::writeFile(path, text("Unknown")));
  EXPECT_EQ(Read(path).result, -1);
  // A known colour but no image size, which is refused as well.
  ASSERT_TRUE(pt::writeFile(path, "%COLOR FORMAT\nv210\n"));
  EXPECT_EQ(Read(path).result, -1);
  // A colour outside the geometry table with no height divides nothing.
  ASSERT_TRUE(pt::writeFile(path, text("yuvi422_16", "% Image Size\n0 0\n")));
  EXPECT_EQ(Read(path).vid.bytesPerLine, 0u);
}

TEST(HdrDescriptor, PicturesTooLargeForTheirSizesGetNone)
{
  // A pitch or image size past 31 bits is none at all (the open refuses
  // it), never a wrapped one that reads a part of a frame.
  pt::TempDir dir;
  const std::string path = dir.file("big.khdr");
  // Each row overflows at a different step. 1175133312 columns fit 31 bits but their bytes do not;
  // a pitch of 2000000000 fits until it is multiplied by 1080 rows; 40000 x 40000 is 1.6 billion
  // pixels, too many at 8 bytes each; and -2147483648 rows has no positive counterpart in 32 bits.
  const struct {
    const char* colour;
    const char* rest;
  } kCases[] = {
      {"RG48", "% Image Size\n240 1175133312\n"},
      {"YUV422", "% Image Size\n1080 1920\n% Video Line Pitch\n2000000000\n"},
      {"RG64", "% Image Size\n40000 40000\n"},
      {"YUV422", "% Image Size\n-2147483648 64\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rest);
    ASSERT_TRUE(pt::writeFile(path, text(c.colour, c.rest)));
    const Read r(path);
    EXPECT_EQ(r.vid.bmi.sizeImage, 0u);
  }
}

} // namespace
