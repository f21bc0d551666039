// A DV track takes DV frames only: stored frames copied by mfcopy into a
// movie whose pictures are named DV are DV frames (ffmpeg's, copied as
// they are), or the copy fails and leaves no file; uncompressed pictures
// are never stored under a DV code.
#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

struct Case {
  const char* name;
  const char* video;  // ffmpeg options of the source's pictures
  const char* code;   // the target's DV code
  bool copies;
};

const Case kCases[] = {
    {"dv25_to_dv25", "-c:v dvvideo -pix_fmt yuv420p", "dvcp", true},
    {"dv50_to_dv50", "-c:v dvvideo -pix_fmt yuv422p", "dv5p", true},
    {"uyvy_to_dv25", "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", "dvcp", false},
    {"uyvy_to_dv50", "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", "dv5p", false},
    {"v210_to_dv50", "-c:v v210", "dv5p", false},
};

std::vector<std::string> packetMd5s(const std::string& file)
{
  std::vector<std::string> out;
  for (const std::string& l :
       m2t::lines(pt::runText("ffmpeg -nostdin -v error -i " + m2t::quoted(file) + " -map 0:v:0 -c copy -f framemd5 -")))
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 1));
  return out;
}

class Mov2DvTrack : public ::testing::TestWithParam<Case> {};

TEST_P(Mov2DvTrack, StoredFramesCopiedIntoADvTrackAreDvFramesOrTheCopyFails)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Case& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("dst.mov");
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 5 ") +
                    c.video + " -threads 1 -fflags +bitexact -y " + m2t::quoted(src)),
            0);
  const int status = pt::run(m2t::toolPath("mfcopy") + " -v " + c.code + " " + m2t::quoted(src) + " " +
                             m2t::quoted(dst) + " 164");
  if (c.copies) {
    ASSERT_EQ(status, 0);
    EXPECT_EQ(packetMd5s(dst), packetMd5s(src));
  } else {
    EXPECT_NE(status, 0);
    struct stat st;
    EXPECT_NE(stat(dst.c_str(), &st), 0) << "a half-written movie was left";
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, Mov2DvTrack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
