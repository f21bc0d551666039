// AVI files reach this plug-in by their name (".avi", ".divx"): ffmpeg's
// AVIs of the codings it reads open through the host as "AVI" with every
// stored frame and sound sample ffmpeg finds; AVIs of MPEG-4 part 2, DivX
// or Motion JPEG, or of sound this plug-in does not decode, are left to the
// FFmpeg plug-in.
#include "mov2_test_util.h"

namespace {

using m2t::quoted;

struct AviFileCase {
  const char* name;
  const char* video;  // ffmpeg's options
  const char* audio;
  bool taken;         // by this plug-in
};

const AviFileCase kAviFiles[] = {
    {"v210", "-c:v v210", "pcm_s16le", true},
    {"h264", "-c:v libx264 -preset ultrafast -g 5", "pcm_s16le", true},
    {"uyvy", "-c:v rawvideo -pix_fmt uyvy422 -tag:v UYVY", "pcm_s16le", true},
    {"mpeg4_xvid", "-c:v mpeg4 -tag:v XVID", "pcm_s16le", false},
    {"mjpeg", "-c:v mjpeg", "pcm_s16le", false},
    {"h264_mp3", "-c:v libx264 -preset ultrafast", "libmp3lame", false},
};

void PrintTo(const AviFileCase& c, std::ostream* os) { *os << c.name; }

class Mov2AviFiles : public ::testing::TestWithParam<AviFileCase> {};

TEST_P(Mov2AviFiles, OpenByTheirName)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const AviFileCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(std::string(c.name) + ".avi");
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                "'sine=frequency=440:sample_rate=48000' -map 0:v -map 1:a -t 0.4 ") +
                    c.video + " -c:a " + c.audio + " -ac 2 -y " + quoted(file)),
            0);
  pt::Plugin plugin("kvx_mov2.k3q");
  ASSERT_TRUE(plugin.ok());
  EXPECT_EQ(plugin.check(file.c_str(), 0, nullptr), c.taken ? MF_CHECK_TAKE : MF_CHECK_REFUSE);
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr) << file;
  if (!c.taken) {
    EXPECT_STRNE(f.sys.typeName, "AVI") << "not this plug-in's";
    return;
  }
  EXPECT_STREQ(f.sys.typeName, "AVI");
  EXPECT_EQ(f.sys.fileType, 3u);
  // Every stored frame, as ffmpeg finds the packets.
  const std::vector<std::string> sizes = m2t::lines(m2t::facts(file, "v:0", "packet=size"));
  ASSERT_EQ(sizes.size(), 10u);
  EXPECT_EQ(f.vid.length, sizes.size());
  std::vector<uint8_t> want, got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:v -c copy -f data -", &want), 0);
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> frame;
    ASSERT_EQ(f.read(i, &frame), 0u) << "frame " << i;
    EXPECT_EQ(frame.size(), size_t(atoi(sizes[i].c_str()))) << "frame " << i;
    got.insert(got.end(), frame.begin(), frame.end());
  }
  EXPECT_TRUE(got == want) << "stored frames differ";
  // The sound, pair 0, sample-exact.
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a -f s16le -", &pcm), 0);
  const uint32_t count = uint32_t(pcm.size() / 4);
  ASSERT_GT(count, 18000u);
  pt::RawFrame r(count * 4);
  r.rec.length = 0;
  ASSERT_EQ(mfReadFrame(&f.h, 0, count, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
  ASSERT_EQ(r.rec.length, count * 4);
  EXPECT_TRUE(r.buf == pcm) << "sound differs";
}

INSTANTIATE_TEST_SUITE_P(Files, Mov2AviFiles, ::testing::ValuesIn(kAviFiles),
                         [](const ::testing::TestParamInfo<AviFileCase>& i) { return std::string(i.param.name); });

} // namespace
