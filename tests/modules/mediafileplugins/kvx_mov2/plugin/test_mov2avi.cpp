// OpenDML AVI output through the host (mfcopy to a ".avi" path): ffprobe
// reads the copy without complaint as an AVI with the source's codec,
// size and frame count, and with the OpenDML indexes; the stored pictures
// (framemd5) and the PCM samples are the source's, and read back through
// the host (mfreadall -c) every frame has ffmpeg's MD5 (of the stored
// picture, or of its decode for the codecs the host's AVI reader decodes).
#include <unistd.h>

#include <string>
#include <vector>

#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using m2t::lines;
using m2t::quoted;
using m2t::toolPath;

std::vector<std::string> packetMd5s(const std::string& file)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:v:0 -c copy -f framemd5 -")))
    if (l[0] != '#') out.push_back(l.substr(l.rfind(',') + 1));
  for (std::string& s : out) s.erase(0, s.find_first_not_of(' '));
  return out;
}

struct AviCase {
  const char* name;
  const char* video;
  const char* audio;  // ffmpeg sound codec of the source
  bool decoded;       // the host reads the AVI's pictures decoded (else as stored)
};

const AviCase kAvis[] = {
    {"v210_pcm24", "-s 320x240 -c:v v210", "pcm_s24le", false},
    // AVIs of DNxHD are this plug-in's too: read back as stored.
    {"dnxhd_pcm16", "-s 1280x720 -c:v dnxhd -b:v 90M -pix_fmt yuv422p", "pcm_s16le", false},
};

void PrintTo(const AviCase& c, std::ostream* os) { *os << c.name; }

class Mov2Avi : public ::testing::TestWithParam<AviCase> {};

TEST_P(Mov2Avi, CopyIsAnOpenDmlAviOfTheSource)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const AviCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("copy.avi");
  const std::string make = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                                       "'sine=frequency=440:sample_rate=48000' -filter_complex '[1:a]pan=stereo|c0=0.8*c0|"
                                       "c1=0.5*c0[a]' -map 0:v -map '[a]' -t 0.4 ") +
                           c.video + " -c:a " + c.audio + " -y " + quoted(src);
  ASSERT_EQ(pt::run(make), 0) << make;
  const std::string copy = toolPath("mfcopy") + " " + quoted(src) + " " + quoted(dst) + " 164";
  ASSERT_EQ(pt::run(copy + " 2>/dev/null"), 0) << copy;
  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(dst) + " 2>&1)"), "");
  EXPECT_EQ(pt::runText("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + quoted(dst)), "avi\n");
  const std::string v = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate,pix_fmt -of csv=p=0 ";
  EXPECT_EQ(pt::runText(v + quoted(dst)), pt::runText(v + quoted(src)));
  const std::string a = "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 ";
  EXPECT_EQ(pt::runText(a + quoted(dst)), pt::runText(a + quoted(src)));
  // OpenDML: the extended header and the stream indexes.
  const std::vector<uint8_t> bytes = pt::readFile(dst);
  const std::string file(bytes.begin(), bytes.end());
  EXPECT_NE(file.find("odml"), std::string::npos);
  EXPECT_NE(file.find("dmlh"), std::string::npos);
  EXPECT_NE(file.find("indx"), std::string::npos);

  const std::vector<std::string> want = packetMd5s(src);
  ASSERT_EQ(want.size(), 10u);
  EXPECT_EQ(packetMd5s(dst), want);
  std::vector<uint8_t> pcm, got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:a:0 -f s32le -", &pcm), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(dst) + " -map 0:a:0 -f s32le -", &got), 0);
  ASSERT_GT(pcm.size(), 2u * 4 * 18000);
  EXPECT_TRUE(got == pcm) << got.size() << " against " << pcm.size() << " bytes";
  // Read back through the host: each picture as stored, or ffmpeg's decode
  // of the source's.
  std::vector<std::string> decoded;
  for (const std::string& l : lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(src) +
                                                " -map 0:v:0 -pix_fmt uyvy422 -f framemd5 -")))
    if (l[0] != '#') decoded.push_back(l.substr(l.rfind(' ') + 1));
  ASSERT_EQ(decoded.size(), want.size());
  std::vector<std::string> listed;
  for (const std::string& l : lines(pt::runText(toolPath("mfreadall") + " -c " + quoted(dst) + " 2>/dev/null")))
    if (l.rfind("frame ", 0) == 0) listed.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(listed, c.decoded ? decoded : want);
}

INSTANTIATE_TEST_SUITE_P(Copies, Mov2Avi, ::testing::ValuesIn(kAvis),
                         [](const ::testing::TestParamInfo<AviCase>& i) { return std::string(i.param.name); });

} // namespace
