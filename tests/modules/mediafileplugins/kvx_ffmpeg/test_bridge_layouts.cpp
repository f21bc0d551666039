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
