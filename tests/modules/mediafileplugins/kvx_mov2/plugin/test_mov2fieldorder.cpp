// Interlaced movies made by ffmpeg (setfield tff or bff): the host reads
// the field order from the 'fiel' box (9 top field first, 14 bottom field
// first for fields interleaved line by line), and a copy through mfcopy
// shows ffprobe the source's field order at every picture size, its
// stored pictures the source's.
#include "mov2_test_util.h"

namespace {

using m2t::facts;
using m2t::quoted;
using m2t::toolPath;

struct FieldCase {
  const char* name;
  const char* size;
  const char* rate;
  const char* video;  // ffmpeg's options of the pictures
  const char* order;  // setfield's
  int upper;          // the host's field order: 1 upper first, 0 lower first, -1 none said (the stream says it)
};

const FieldCase kFieldCases[] = {
    {"uyvy_486_tff", "720x486", "30000/1001", "-c:v rawvideo -pix_fmt uyvy422", "tff", 1},
    {"uyvy_486_bff", "720x486", "30000/1001", "-c:v rawvideo -pix_fmt uyvy422", "bff", 0},
    {"uyvy_576_tff", "720x576", "25", "-c:v rawvideo -pix_fmt uyvy422", "tff", 1},
    {"uyvy_576_bff", "720x576", "25", "-c:v rawvideo -pix_fmt uyvy422", "bff", 0},
    {"prores_486_bff", "720x486", "30000/1001", "-c:v prores_ks -profile:v 2", "bff", 0},
    {"dv_480_bff", "720x480", "30000/1001", "-c:v dvvideo -pix_fmt yuv411p", "bff", 0},
    {"v210_1080_tff", "1920x1080", "25", "-c:v v210", "tff", 1},
    {"v210_1080_bff", "1920x1080", "25", "-c:v v210", "bff", 0},
    {"prores_1080_tff", "1920x1080", "25", "-c:v prores_ks -profile:v 0", "tff", 1},
    {"h264_1080_tff", "1920x1080", "25", "-c:v libx264 -preset ultrafast", "tff", -1},
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

std::string storedMd5s(const std::string& file)
{
  std::string out;
  std::istringstream in(pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:v:0 -c copy -f framemd5 -"));
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') out += l.substr(l.rfind(',') + 1) + "\n";
  return out;
}

class Mov2FieldOrder : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Mov2FieldOrder, TheCopyKeepsTheSourcesFieldOrder)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const FieldCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file(std::string(c.name) + ".mov"), dst = dir.file("copy.mov");
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size + ":rate=" + c.rate +
                    " -vf setfield=" + c.order + " -frames:v 3 " + c.video + " -flags +ilme+ildct -y " + quoted(src)),
            0);
  const std::string order = facts(src, "v:0", "stream=field_order");
  ASSERT_TRUE(order == "tb\n" || order == "bt\n" || order == "tt\n" || order == "bb\n") << order;

  {
    pt::OpenedFile f(src);
    ASSERT_NE(f.h, nullptr);
    if (c.upper >= 0) {
      EXPECT_EQ(f.vid.pictureFlags & XJQVID_FRAMETYPE_MASK, XJQVID_FRAMETYPE_FIELDS);
      EXPECT_EQ((f.vid.pictureFlags & XJQVID_UPPER_FIELD_FIRST) != 0, c.upper == 1);
    }
  }

  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + quoted(src) + " " + quoted(dst) + " 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error " + quoted(dst) + " 2>&1"), "");
  EXPECT_EQ(facts(dst, "v:0", "stream=field_order"), order);
  const std::string stored = storedMd5s(src);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 3);
  EXPECT_EQ(storedMd5s(dst), stored);
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2FieldOrder, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

} // namespace
