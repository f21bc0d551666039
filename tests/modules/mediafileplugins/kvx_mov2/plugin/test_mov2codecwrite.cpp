// The video codecs a movie is written with: pictures from other plug-ins
// keep their layout in the file, every codec family the writer names is
// stored under the sample code players know, ffprobe names it with the
// source's size, rate and timecode, ffmpeg decodes it as the source, and
// the movie reads back here; the codec catalogue the host lists.
#include <cmath>

#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using m2t::facts;
using m2t::lines;
using m2t::quoted;
using m2t::toolPath;

// The MD5 column of ffmpeg's framemd5.
std::vector<std::string> md5s(const std::string& file, const std::string& args)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) + " " + args +
                                                    " -f framemd5 -")))
    if (l[0] != '#') out.push_back(l.substr(l.rfind(',') + 1));
  return out;
}

std::string probeErrors(const std::string& file) { return pt::runText("(ffprobe -v error " + quoted(file) + " 2>&1)"); }

std::string copyCommand(const std::string& src, const std::string& dst, uint32_t type)
{
  return toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + " " + std::to_string(type) + " 2>/dev/null";
}

class Mov2CodecWrite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_dir = new pt::TempDir; }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  static pt::TempDir* s_dir;
};
pt::TempDir* Mov2CodecWrite::s_dir = nullptr;

// Cb Y Cr Y pictures handed over by another plug-in (FFmpeg's, from a
// Matroska file) are stored as '2vuy', the QuickTime code of that layout:
// ffmpeg decodes them bit for bit and they read back here as given.
TEST_F(Mov2CodecWrite, PackedYCbCrFromAnotherPluginKeepsItsLayout)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string src = s_dir->file("uyvy.mkv"), dst = s_dir->file("uyvy.mov");
  const uint32_t frames = 10;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                    std::to_string(frames) + " -c:v rawvideo -pix_fmt uyvy422 -tag:v UYVY -y " + quoted(src)),
            0);
  ASSERT_EQ(pt::run(copyCommand(src, dst, 164)), 0);
  EXPECT_EQ(probeErrors(dst), "");
  EXPECT_EQ(facts(dst, "v:0", "stream=codec_tag_string,pix_fmt,width,height,r_frame_rate,nb_frames"),
            "2vuy,320,240,uyvy422,25/1," + std::to_string(frames) + "\n");
  const std::vector<std::string> want = md5s(src, "-map 0:v:0 -pix_fmt uyvy422");
  ASSERT_EQ(want.size(), size_t(frames));
  EXPECT_EQ(md5s(dst, "-map 0:v:0 -pix_fmt uyvy422"), want);

  std::vector<uint8_t> raw;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -f rawvideo -pix_fmt uyvy422 -", &raw), 0);
  const size_t image = 320 * 240 * 2;
  ASSERT_EQ(raw.size(), image * frames);
  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.length, frames);
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(i, &got), 0u) << "frame " << i;
    ASSERT_EQ(got.size(), image) << "frame " << i;
    EXPECT_EQ(memcmp(got.data(), raw.data() + image * i, image), 0) << "frame " << i;
  }
}

} // namespace
