// Picture layouts the FFmpeg bridge delivers, beside ffmpeg's own
// conversion and the other plug-ins: 8-bit YCbCr as 2vuy, 32-bit RGB rows
// with the orientation the record states.
#include "bridge_util.h"

namespace {

// 4:2:0 (progressive and interlaced), 4:2:2 and 4:4:4 8-bit pictures equal
// ffmpeg's uyvy422 output, in order: the conversion the codec layer gives
// the QuickTime and transport stream plug-ins.
TEST(BridgeLayouts, EightBitYcbcrIsFfmpegsUyvy)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* args;
  } cases[] = {
    {"l420.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v libx264 -g 10 -pix_fmt yuv420p"},
    {"l420i.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v libx264 -flags +ildct+ilme -x264opts tff=1 -pix_fmt yuv420p"},
    {"l422.nut", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v mpeg2video -pix_fmt yuv422p"},
    {"l444.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v libx264 -pix_fmt yuv444p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = bt::fixture(c.name, c.args);
    ASSERT_FALSE(path.empty());
    const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
    bt::Source s(path, std::string(c.name).find(".mkv") != std::string::npos ? 187u : 0u);
    ASSERT_NE(s.h, nullptr);
    ASSERT_EQ(s.vid.length, want.size());
    for (uint32_t n = 0; n < s.vid.length; ++n) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n;
  }
}

} // namespace

namespace {

std::string tools()
{
  const char* t = getenv("LUMRIX_TOOLS");
  return t ? t : ".";
}

// RGB sources come as 32-bit BGRA rows, top row first, and the record says
// so with a negative height; a copy into a format whose writer turns
// bottom-up rows over (the film strip) stays upright, as ffmpeg reads it.
TEST(BridgeLayouts, RgbRowsAreTopDownAndSaySo)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string src = bt::fixture("rgb_png.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v png");
  ASSERT_FALSE(src.empty());
  {
    bt::Source s(src, 187);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(s.vid.bmi.bitCount, 32);
    EXPECT_EQ(s.vid.bmi.width, 320);
    EXPECT_EQ(s.vid.bmi.height, -240) << "top-down rows";
    EXPECT_EQ(s.sys.height, 240u);
    const auto want = bt::framemd5(src, "-pix_fmt bgra");
    ASSERT_EQ(s.vid.length, want.size());
    for (uint32_t n = 0; n < s.vid.length; ++n) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n;
  }
  const std::string dst = bt::fixtureDir().file("rgb_copy.flm");
  ASSERT_EQ(pt::run(tools() + "/mfcopy " + bt::q(src) + " " + bt::q(dst) + " 64"), 0);
  std::vector<uint8_t> a, b;
  pt::run("ffmpeg -v error -i " + bt::q(src) + " -f rawvideo -pix_fmt bgra -", &a);
  pt::run("ffmpeg -v error -f filmstrip -i " + bt::q(dst) + " -f rawvideo -pix_fmt bgra -", &b);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the copy is not the source's picture, upright";
}

} // namespace
