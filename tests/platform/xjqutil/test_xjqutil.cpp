#include <gtest/gtest.h>

#include <string.h>

#include "kvmem.h"
#include "xjqutil.h"

namespace {

struct FormatCase {
  uint32_t rate, scale;
  int32_t width, height, interlaced;
};

TEST(XjqUtil, SignalFormatsGiveBackTheirPictureAndRate)
{
  const FormatCase cases[] = {
    {30000, 1001, 1920, 1080, 1}, {25, 1, 720, 576, 1},      {60000, 1001, 1280, 720, 0},
    {24000, 1001, 3840, 2160, 0}, {50, 1, 7680, 4320, 0},    {30000, 1001, 720, -486, 1},
  };
  for (const FormatCase& c : cases) {
    const uint32_t code = vidGetSignalFormat(c.rate, c.scale, c.width, c.height, c.interlaced);
    ASSERT_NE(code, XJQ_SIGNAL_NONE) << c.width << "x" << c.height;
    EXPECT_EQ(code & XJQ_SIGNAL_RATE_MASK, c.rate / c.scale);
    XJQVIDEO v;
    memset(&v, 0, sizeof v);
    ASSERT_EQ(vidSignalFormatToXJQVid(code, &v), 0);
    EXPECT_EQ(v.bmi.width, c.width);
    EXPECT_EQ(v.bmi.height, c.height < 0 ? -c.height : c.height);
    EXPECT_EQ((double)v.rate / v.scale, (double)c.rate / c.scale);
    EXPECT_EQ((v.pictureFlags & XJQVID_FRAMETYPE_MASK) != 0, c.interlaced != 0);
  }
  EXPECT_EQ(vidGetSignalFormat(25, 1, 640, 480, 0), XJQ_SIGNAL_NONE);
  EXPECT_EQ(vidGetSignalFormat(0, 1, 1920, 1080, 0), XJQ_SIGNAL_NONE);
  XJQVIDEO v;
  EXPECT_EQ(vidSignalFormatToXJQVid(XJQ_SIGNAL_NONE, &v), -1);
  EXPECT_EQ(vidSignalFormatToXJQVid(0x00FFF019u, &v), -1);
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
