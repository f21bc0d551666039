// The MPEG stream plug-in's pictures at the sizes streams come in (PAL and
// NTSC interlaced program streams, 486-line D1, CIF, 720p and 1080 in both
// chroma formats): every picture read in order through the host equals
// ffmpeg's uyvy422 decode, whichever way the plug-in packs it.
#include "../../kvx_ffmpeg/bridge_util.h"

namespace {

struct SizeCase {
  const char* name;
  uint32_t type;     // the plug-in's file-type code
  int width, height;
  const char* args;  // ffmpeg's input and options
};

const SizeCase kSizes[] = {
    {"pal_i.vob", 154, 720, 576,
     "-f lavfi -i testsrc2=s=720x576:r=25:d=2 -c:v mpeg2video -flags +ildct+ilme -top 1 -g 12 -bf 2 -b:v 6M -f vob"},
    {"ntsc_i.vob", 154, 720, 480,
     "-f lavfi -i testsrc2=s=720x480:r=30000/1001:d=2 -c:v mpeg2video -flags +ildct+ilme -top 0 -g 15 -bf 2 "
     "-b:v 6M -f vob"},
    {"d1_486.m2v", 152, 720, 486,
     "-f lavfi -i testsrc2=s=720x486:r=30000/1001:d=2 -c:v mpeg2video -g 15 -bf 2 -b:v 6M -f mpeg2video"},
    {"cif.h264", 123, 352, 288,
     "-f lavfi -i testsrc2=s=352x288:r=25:d=2 -c:v libx264 -preset ultrafast -g 25 -bf 2 -pix_fmt yuv420p -f h264"},
    {"hd720.h264", 123, 1280, 720,
     "-f lavfi -i testsrc2=s=1280x720:r=25:d=1 -c:v libx264 -preset ultrafast -g 25 -bf 2 -pix_fmt yuv420p -f h264"},
    {"hd1080i.m2t", 155, 1920, 1080,
     "-f lavfi -i testsrc2=s=1920x1080:r=25:d=1 -c:v mpeg2video -flags +ildct+ilme -top 1 -g 12 -bf 2 -b:v 20M "
     "-f mpegts"},
    {"hd422.m2v", 152, 1920, 1080,
     "-f lavfi -i testsrc2=s=1920x1080:r=25:d=1 -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 30M "
     "-f mpeg2video"},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class IStreamPictureSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(IStreamPictureSizes, EveryPictureInOrderIsFfmpegsUyvy)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const SizeCase& c = GetParam();
  // One encoder thread and no version strings: the same bytes on every machine.
  const std::string path = bt::fixture(c.name, std::string(c.args) + " -threads 1 -fflags +bitexact");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
  const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
  ASSERT_GT(want.size(), 0u);
  bt::Source s(path, c.type);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.vid.bmi.width, c.width);
  EXPECT_EQ(s.vid.bmi.height, c.height);
  ASSERT_EQ(s.vid.length, want.size());
  for (uint32_t n = 0; n < s.vid.length; ++n) ASSERT_EQ(s.picture(n), want[n]) << "picture " << n;
}

INSTANTIATE_TEST_SUITE_P(Sizes, IStreamPictureSizes, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

} // namespace
