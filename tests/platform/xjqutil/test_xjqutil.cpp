#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kvmem.h"
#include "xjqutil.h"

namespace {

// Codes as the boards' tables write them, and the picture and rate each
// stands for.
struct CodeCase {
  uint32_t code;
  int32_t width, height;
  uint32_t rate, scale;
  bool interlaced;
};
constexpr CodeCase kCodes[] = {
  {0x1380B21Du, 1920, 1080, 30000, 1001, true},  {0x2380B219u, 1920, 1080, 25000, 1000, false},
  {0x4380B217u, 1920, 1080, 24000, 1001, false}, {0x2640F01Du, 3840, 2160, 30000, 1001, false},
  {0x2641003Cu, 4096, 2160, 60000, 1000, false}, {0x2210903Bu, 1280, 720, 60000, 1001, false},
  {0x2380C018u, 2048, 1080, 24000, 1000, false}, {0x2510C019u, 2048, 1556, 25000, 1000, false},
  {0x1120421Du, 720, 486, 30000, 1001, true},    {0x1100401Du, 720, 486, 30000, 1001, true},
  {0x2110421Du, 720, 486, 30000, 1001, false},   {0x11A04219u, 720, 576, 25000, 1000, true},
  {0x11A04019u, 720, 576, 25000, 1000, true},    {0x21A04219u, 720, 576, 25000, 1000, false},
  {0x2650B632u, 7680, 4320, 50000, 1000, false}, {0x2380D0C8u, 2560, 1080, 200000, 1000, false},
};

TEST(XjqUtil, SignalFormatCodesGiveTheirPictureAndRate)
{
  for (const CodeCase& c : kCodes) {
    XJQVIDEO v;
    memset(&v, 0, sizeof v);
    ASSERT_EQ(vidSignalFormatToXJQVid(c.code, &v), 0) << std::hex << c.code;
    EXPECT_EQ(v.bmi.width, c.width) << std::hex << c.code;
    EXPECT_EQ(v.bmi.height, c.height) << std::hex << c.code;
    EXPECT_EQ(v.frame.right, c.width);
    EXPECT_EQ(v.frame.bottom, c.height);
    EXPECT_EQ(v.rate, c.rate) << std::hex << c.code;
    EXPECT_EQ(v.scale, c.scale) << std::hex << c.code;
    EXPECT_EQ((v.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS, c.interlaced) << std::hex << c.code;
    uint32_t rate = 0, scale = 0;
    ASSERT_EQ(vidSignalFormatRateScale(c.code, &rate, &scale), 0);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(scale, c.scale);
  }
  XJQVIDEO v;
  memset(&v, 0, sizeof v);
  for (uint32_t bad : {XJQ_SIGNAL_NONE, 0u, 0x00FFF019u, 0x1380B200u, 0x2123401Du}) {
    EXPECT_EQ(vidSignalFormatToXJQVid(bad, &v), -1) << std::hex << bad;
    EXPECT_EQ(v.bmi.width, 0);
  }
  EXPECT_EQ(vidSignalFormatRateScale(0xF0000000u, nullptr, nullptr), -1);
}

// A picture's code: the fifth argument says whole frames (progressive) or
// fields, and pictures with a few blanking lines take their raster's code.
TEST(XjqUtil, PicturesGetTheCodesTheBoardsKnow)
{
  const struct {
    uint32_t rate, scale;
    int32_t width, height, progressive;
    uint32_t code;
  } cases[] = {
    {30000, 1001, 1920, 1080, 0, 0x1380B21Du}, {30000, 1001, 1920, 1080, 1, 0x2380B21Du},
    {30000, 1001, 3840, 2160, 1, 0x2640F01Du}, {25, 1, 1920, -1080, 0, 0x1380B219u},
    {25, 1, 720, 576, 0, 0x11A04219u},         {25, 1, 720, 608, 0, 0x11A04219u},
    {25, 1, 720, 576, 1, 0x21A04219u},         {30000, 1001, 720, 486, 0, 0x1120421Du},
    {30000, 1001, 720, 480, 0, 0x1120421Du},   {30000, 1001, 720, 512, 0, 0x1120421Du},
    {30000, 1001, 720, 486, 1, 0x2110421Du},   {60000, 1001, 1280, 720, 1, 0x2210903Bu},
    {50, 1, 1280, 720, 1, 0x22109032u},        {24000, 1001, 4096, 2160, 1, 0x26410017u},
    {24, 1, 2048, 1080, 1, 0x2380C018u},       {30000, 1001, 1920, 1088, 0, 0x1380B21Du},
    {50, 1, 7680, 4320, 1, 0x2650B632u},       {2997, 100, 1920, 1080, 0, 0x1380B21Du},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vidGetSignalFormat(c.rate, c.scale, c.width, c.height, c.progressive), c.code)
        << c.width << "x" << c.height << " " << c.rate << "/" << c.scale << " p" << c.progressive;
    // and back to the picture (the raster's own height)
    XJQVIDEO v;
    memset(&v, 0, sizeof v);
    ASSERT_EQ(vidSignalFormatToXJQVid(c.code, &v), 0);
    EXPECT_EQ((v.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS, c.progressive == 0);
  }
  EXPECT_EQ(vidGetSignalFormat(25, 1, 640, 480, 1), XJQ_SIGNAL_NONE);
  EXPECT_EQ(vidGetSignalFormat(0, 1, 1920, 1080, 1), XJQ_SIGNAL_NONE);
  EXPECT_EQ(vidGetSignalFormat(300, 1, 1920, 1080, 1), XJQ_SIGNAL_NONE);
}

// The timecode type of a signal format, by the code's rate part: the
// formats the boards run, a code made from each rate, and the rates no
// type is listed for (0: the caller keeps its own).
TEST(XjqUtil, TimecodeTypeOfASignalFormat)
{
  const struct {
    const char* name;
    uint32_t code, type;
  } cases[] = {
      {"1080p23.976", 0x2380B217u, 132}, {"1080p24", 0x2380B218u, 1},  {"625i25", 0x11A04219u, 8},
      {"525i29.97", 0x1120421Du, 4},     {"1080p30", 0x2380B21Eu, 2},  {"1080p47.95", 0x2380B22Fu, 132},
      {"1080p48", 0x2380B230u, 1},       {"720p50", 0x22109032u, 16},  {"720p59.94", 0x2210903Bu, 32},
      {"2160p60", 0x2640F03Cu, 64},      {"rate 71", 0x2380B247u, 68}, {"rate 72", 0x2380B248u, 68},
      {"rate 100", 0x2380B264u, 68},     {"rate 119", 0x2380B277u, 68}, {"rate 256", 0x2380B300u, 68},
      {"rate 15", 0x2380B20Fu, 0},       {"rate 120", 0x2380B278u, 0}, {"no format", XJQ_SIGNAL_NONE, 0},
      {"no rate", 0x2380B200u, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(vidGetFPSTCTypeSignalFormat(c.code), c.type) << c.name;
  // A code made from a rate gives the type of that rate (23.976 keeps the
  // flagged 24 fps type, where the frame-rate answer is 128).
  const struct {
    uint32_t rate, scale, type;
  } rates[] = {{24000, 1001, 132}, {24, 1, 1},        {25, 1, 8},  {30000, 1001, 4}, {30, 1, 2},
               {50, 1, 16},        {60000, 1001, 32}, {60, 1, 64}, {100, 1, 68}};
  for (const auto& r : rates) {
    const uint32_t code = vidGetSignalFormat(r.rate, r.scale, 1920, 1080, 1);
    ASSERT_NE(code, XJQ_SIGNAL_NONE) << r.rate << "/" << r.scale;
    EXPECT_EQ(vidGetFPSTCTypeSignalFormat(code), r.type) << r.rate << "/" << r.scale;
  }
}

// The type a board gives its timecode slots for its format is the one its
// frame rate counts with, whatever the raster and scan.
TEST(XjqUtil, TimecodeTypeOfAFormatsRate)
{
  const struct {
    uint32_t rate, scale;
    int32_t width, height;
    int32_t scan;
    uint32_t type;
  } cases[] = {
      {30000, 1001, 720, 486, 0, 4},   {25, 1, 720, 576, 0, 8},       {24000, 1001, 1920, 1080, 1, 128},
      {24, 1, 1920, 1080, 1, 1},       {30, 1, 1920, 1080, 0, 2},     {50, 1, 1280, 720, 1, 16},
      {60000, 1001, 1280, 720, 1, 32}, {60, 1, 1920, 1080, 1, 64},    {25, 1, 3840, 2160, 1, 8},
      {48, 1, 2048, 1080, 1, 68},      {100, 1, 1920, 1080, 1, 68},
  };
  for (const auto& c : cases) {
    const uint32_t code = vidGetSignalFormat(c.rate, c.scale, c.width, c.height, c.scan);
    ASSERT_NE(code, XJQ_SIGNAL_NONE) << c.rate << "/" << c.scale << " " << c.width << "x" << c.height;
    EXPECT_EQ(vidGetTCTypeSignalFormat(code), c.type) << c.rate << "/" << c.scale << " " << c.height;
    // Its timecode counts the format's own frames a second.
    XJQVIDEO v;
    memset(&v, 0, sizeof v);
    ASSERT_EQ(vidSignalFormatToXJQVid(code, &v), 0);
    EXPECT_EQ(vidGetTCTypeSignalFormat(code), vidGetTCType(double(v.rate) / v.scale)) << c.height;
  }
  EXPECT_EQ(vidGetTCTypeSignalFormat(XJQ_SIGNAL_NONE), 0u);
  EXPECT_EQ(vidGetTCTypeSignalFormat(0x2380B200u), 0u) << "a code without a rate";
}

// Standard definition converts through BT.601, anything larger through
// BT.709; a bottom-up picture's negative height is its size.
TEST(XjqUtil, MatrixChosenByPictureSize)
{
  const struct {
    int32_t width, height;
    uint32_t options, matrix;
  } cases[] = {
      {720, 486, 4096, 0},  {720, 576, 4096, 0},  {720, -576, 0, 0},      {640, 480, 0, 0},
      {1280, 720, 4096, 4}, {1920, 1080, 0, 4},   {1920, -1080, 4096, 4}, {3840, 2160, 4096, 4},
      {720, 608, 4096, 4},  {0, 0, 0, 0},         {16, INT32_MIN, 0, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetMatrixBySize(c.width, c.height, c.options), c.matrix) << c.width << "x" << c.height;
}

TEST(XjqUtil, TimecodeTypesAspectAndChannels)
{
  const struct {
    double fps;
    uint32_t type;
  } tc[] = {{24, 1}, {25, 8}, {30000.0 / 1001, 4}, {30, 2}, {50, 16}, {60000.0 / 1001, 32}, {60, 64},
            {24000.0 / 1001, 128}, {48, 68}, {12.5, 68}};
  for (const auto& t : tc) EXPECT_EQ(vidGetTCType(t.fps), t.type) << t.fps;
  XJQVIDEO v;
  memset(&v, 0, sizeof v);
  v.bmi.width = 1920;
  v.bmi.height = -1080;
  EXPECT_EQ(vidGetAspectRatio(&v), 0x100009u);
  v.bmi.width = 720;
  v.bmi.height = 486;
  EXPECT_EQ(vidGetAspectRatio(&v), 0x40003u);
  EXPECT_EQ(totalChannels(0x3F), 6u);
  EXPECT_EQ(totalChannels(0), 0u);
}

TEST(XjqUtil, InfoDeleteFreesTheTexts)
{
  XJQINFO info;
  xjqInfoInit(&info);
  info.text[3] = static_cast<char*>(KVAlloc(8));
  xjqInfoDelete(&info);
  EXPECT_EQ(info.text[3], nullptr);
  xjqInfoDelete(nullptr);
}

} // namespace

namespace {

TEST(XjqUtil, FindChannelWalksAMaskChannelByChannel)
{
  EXPECT_EQ(findChannel(1, nullptr, 0), 0u);
  EXPECT_EQ(findChannel(0xC, nullptr, 0), 2u);
  EXPECT_EQ(findChannel(0x80000000u, nullptr, 0), 31u);
  EXPECT_EQ(findChannel(0, nullptr, 0), XJQ_NO_CHANNEL);
  const struct {
    uint32_t mask;
    std::vector<uint32_t> channels;
  } walks[] = {{0, {}}, {3, {0, 1}}, {0x30, {4, 5}}, {0x8001, {0, 15}}, {0xFFFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
  for (const auto& w : walks) {
    std::vector<uint32_t> got;
    uint32_t rest = w.mask, ch;
    while ((ch = findChannel(rest, &rest, 0)) != XJQ_NO_CHANNEL) got.push_back(ch);
    EXPECT_EQ(got, w.channels) << std::hex << w.mask;
    EXPECT_EQ(rest, 0u);
  }
}

TEST(XjqUtil, FramePeriodsFromRatesAndSignalFormats)
{
  EXPECT_DOUBLE_EQ(vidFramesPerSecD(0, 30000, 1001), 30000.0 / 1001.0);
  EXPECT_DOUBLE_EQ(vidMsPerFrameD(0, 25, 1), 40.0);
  EXPECT_DOUBLE_EQ(vidMsPerFrameD(0, 30000, 1001), 1001.0 / 30.0);
  // A signal format's own rate wins over the pair.
  EXPECT_DOUBLE_EQ(vidMsPerFrameD(0x1380B21D, 25, 1), 1001.0 / 30.0);
  EXPECT_DOUBLE_EQ(vidFramesPerSecD(0x2380B232, 0, 0), 50.0);
  EXPECT_EQ(vidMsPerFrameD(0, 0, 1), 0.0);
  EXPECT_EQ(vidFramesPerSecD(XJQ_SIGNAL_NONE, 0, 0), 0.0);
}

} // namespace
