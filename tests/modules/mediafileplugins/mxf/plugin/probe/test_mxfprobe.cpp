// The first-frame probe through the host: H.264 MXF files as ffmpeg writes
// them keep the parse's answers, and the camera flavours get their picture
// size and AVC-Intra code from the first frame.
#include "mxfafd.h"
#include "plugin_test_util.h"
#include "probe_fixtures.h"

namespace {

using namespace probefix;

struct Host : pt::OpenedFile {
  using OpenedFile::OpenedFile;
};

std::string Fcc(uint32_t c)
{
  std::string s;
  for (int i = 3; i >= 0; --i) s += static_cast<char>((c >> (8 * i)) & 0xFF);
  return s;
}

constexpr uint32_t kH264 = 0x34363268, kXavc = 0x78617663, kAVin = 0x4156696E;
constexpr uint32_t kAi12 = 0x61693132, kAi13 = 0x61693133, kAi16 = 0x61693136, kAi1q = 0x61693171,
                   kAi52 = 0x61693532;

const char kIntra422[] = "-profile:v high422 -pix_fmt yuv422p10le -x264-params keyint=1";
const char kIntra422Aud[] = "-profile:v high422 -pix_fmt yuv422p10le -x264-params keyint=1 -bsf:v h264_metadata=aud=insert";

struct ProbeCase {
  const char* name;
  const char* size;
  const char* rate;
  const char* args;
  unsigned patch;
  int32_t width, height;
  uint32_t code;
};

const ProbeCase kCases[] = {
    // As ffmpeg writes them: no probe, the descriptor's answers stand.
    {"h264_high", "1920x1080", "25", "-profile:v high -pix_fmt yuv420p", kNone, 1920, 1080, kH264},
    {"h264_high422", "1920x1080", "25", kIntra422, kNone, 1920, 1080, kH264},
    {"h264_baseline_720", "1280x720", "50", "-profile:v baseline -pix_fmt yuv420p", kNone, 1280, 720, kH264},
    // AVC-Intra with its coding label in an MPEG video descriptor.
    {"avci100_1080p25", "1920x1080", "25", "-pix_fmt yuv422p10le -x264-params avcintra-class=100", kNone, 1920, 1080,
     kAi12},
    {"avci50_1080i25", "1440x1080", "25",
     "-pix_fmt yuv420p10le -x264-params avcintra-class=50:interlaced=1:tff=1 -flags +ildct+ilme", kNone, 1440, 1080,
     0x61693535},
    // Camera XAVC with parameter sets in the frame: size and code from the SPS.
    {"xavc_sps_1080p25", "1920x1080", "25", kIntra422, kRule7, 1920, 1080, kAi12},
    {"xavc_sps_1080i2997", "1920x1080", "30000/1001",
     "-profile:v high422 -pix_fmt yuv422p10le -flags +ildct+ilme -x264-params keyint=1:interlaced=1:tff=1", kRule7,
     1920, 1080, kAi16},
    {"xavc_sps_1440p25", "1440x1080", "25", kIntra422, kRule7, 1440, 1080, kAi52},
    {"xavc_sps_720p50", "1280x720", "50", kIntra422, kRule7, 1280, 720, kAi1q},
    {"xavc_sps_1080p2398", "1920x1080", "24000/1001", kIntra422, kRule7, 1920, 1080, kXavc},
    // Four macroblocks across and three map units down stand for 1280 x 720.
    {"xavc_sps_tiny", "80x48", "25", kIntra422, kRule7 | kWide, 1280, 720, kAi1q},
    // AVC-Intra without parameter sets: the code from width and rate.
    {"xavc_sei_1080p25", "1920x1080", "25", kIntra422Aud, kRule7 | kSeiFirst, 1920, 1080, kAi12},
    {"xavc_sei_1080p2398", "1920x1080", "24000/1001", kIntra422Aud, kRule7 | kSeiFirst, 1920, 1080, kAi13},
    // (no 1440 row without parameter sets: the descriptor's stored height stays)
    {"xavc_sei_1440p25", "1440x1080", "25", kIntra422Aud, kRule7 | kSeiFirst, 1440, 1088, kXavc},
    // Sony AVC-Intra container: a delimited frame with an SPS is AVC.
    {"sony_aud_sps_1080p25", "1920x1080", "25", kIntra422Aud, kSony, 1920, 1080, kAi12},
    {"sony_aud_sps_1080p2398", "1920x1080", "24000/1001", kIntra422Aud, kSony, 1920, 1080, kAVin},
    {"sony_no_delimiter", "1920x1080", "25", kIntra422, kSony, 1920, 1080, kXavc},
    // Written by Sony equipment: not probed.
    {"xavc_sony_company", "1280x720", "50", kIntra422, kRule7 | kSonyCompany, 1280, 720, kXavc},
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, PictureFactsAfterOpen)
{
  const ProbeCase& c = GetParam();
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  std::string path = Make(c.name, c.size, c.rate, c.args, c.patch);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "could not make " << c.name;
  Host host(path);
  ASSERT_NE(host.h, nullptr);
  EXPECT_EQ(host.vid.bmi.width, c.width);
  EXPECT_EQ(std::abs(host.vid.bmi.height), c.height);
  EXPECT_EQ(Fcc(host.vid.bmi.compression), Fcc(c.code));
  EXPECT_EQ(Fcc(host.vid.fccHandler), Fcc(c.code));
  if (c.patch == kNone) {
    auto probe = mxffix::Probe(path);
    EXPECT_EQ(std::to_string(host.vid.bmi.width), probe["width"]);
    EXPECT_EQ(std::to_string(std::abs(host.vid.bmi.height)), probe["height"]);
  }
  // The probe leaves the frames readable as before.
  uint32_t size = mfReadFrame(&host.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  ASSERT_GT(size, 0u);
  pt::RawFrame f(size);
  EXPECT_EQ(mfReadFrame(&host.h, 0, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
  EXPECT_GT(f.rec.length, 11u);
}

INSTANTIATE_TEST_SUITE_P(H264, Probe, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

TEST(Probe, LongParameterSetIsCutAndLogged)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  // The first "SPS" of the frame is a slice of many kilobytes.
  std::string path = Make("xavc_long_sps", "1920x1080", "25", kIntra422, kRule7 | kSliceAsSps);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "could not make the file";
  ::testing::internal::CaptureStderr();
  {
    Host host(path);
    ASSERT_NE(host.h, nullptr);
    // The cut unit is not taken for a parameter set: the descriptor's
    // picture stands.
    EXPECT_EQ(host.vid.bmi.width, 1920);
    EXPECT_EQ(std::abs(host.vid.bmi.height), 1080);
    EXPECT_EQ(Fcc(host.vid.bmi.compression), Fcc(kXavc));
    uint32_t size = mfReadFrame(&host.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    EXPECT_GT(size, 256u);
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("MXF ERROR: h264 SPS overrun"), std::string::npos) << log;
}

TEST(ActiveFormat, WordsToTexts)
{
  const std::map<int, const char*> named = {
      {0, "\nADF:KVAFD_UNDEFINED "},
      {2, "\nADF:KVAFD_4x3_LETTER_16x9_FULL "},
      {3, "\nADF:KVAFD_4x3_LETTER14x9_16x9_CENTER "},
      {4, "\nADF:KVAFD_GREATER_THAN_16x9 "},
      {8, "\nADF:KVAFD_4x3_FULL_16x9_FULL "},
      {9, "\nADF:KVAFD_4x3_FULL_16x9_PILLAR "},
      {10, "\nADF:KVAFD_4x3_16LETTER_16x9_FULL "},
      {11, "\nADF:KVAFD_4x3_14LETTER_16x9_14PILLAR "},
      {13, "\nADF:KVAFD_4x3_FULL14CENTER_16x9_PILLAR14CENTER "},
      {14, "\nADF:KVAFD_4x3_16LETTER15CENTER_16x9_FULL14CENTER "},
      {15, "\nADF:KVAFD_4x3_16LETTER4CENTER_16x9_FULL4CENTER "},
  };
  for (int w = 0; w < 256; ++w) {
    auto it = named.find((w >> 3) & 15);
    std::string want = (w & 0x80) || it == named.end() ? "\nADF:UNRECOGNIZED " : it->second;
    EXPECT_EQ(mxfplug::MxfActiveFormatText(static_cast<uint8_t>(w)), want) << w;
    EXPECT_STREQ(mxfplug::MxfActiveFormatAspect(static_cast<uint8_t>(w)), (w & 4) ? "16:9\n" : "4:3\n");
  }
  // Value 9 with bit 2: pillar-boxed 4:3 in a 16:9 frame.
  EXPECT_STREQ(mxfplug::MxfActiveFormatText(0x4C), "\nADF:KVAFD_4x3_FULL_16x9_PILLAR ");
  EXPECT_STREQ(mxfplug::MxfActiveFormatAspect(0x4C), "16:9\n");
}

TEST(AvcIntraCodes, ByWidthRateAndScan)
{
  struct Row {
    int32_t width;
    uint32_t fps;
    bool interlaced, noSps;
    uint32_t code;
  } rows[] = {
      {960, 25, false, false, 0x61693571},  {960, 59, false, false, 0x61693570}, {1280, 50, false, false, 0x61693171},
      {1280, 60, false, false, 0x61693170}, {1440, 25, false, false, 0x61693532}, {1440, 29, false, false, 0x61693533},
      {1920, 50, false, false, 0x61693132}, {1920, 30, false, false, 0x61693133}, {1440, 25, true, false, 0x61693535},
      {1440, 59, true, false, 0x61693536}, {1920, 25, true, false, 0x61693135},  {1920, 29, true, false, 0x61693136},
      {1920, 24, false, false, 0},          {1920, 23, false, true, 0x61693133},  {1920, 24, true, true, 0},
      {960, 25, false, true, 0},            {1440, 25, true, true, 0},           {1280, 25, true, false, 0},
      {720, 25, false, false, 0},           {1920, 15, false, false, 0},         {1920, 25, false, true, 0x61693132},
  };
  for (const auto& r : rows)
    EXPECT_EQ(mxfplug::MxfAvcIntraCode(r.width, r.fps, r.interlaced, r.noSps), r.code)
        << r.width << " " << r.fps << " " << r.interlaced << " " << r.noSps;
}

}  // namespace
