// Files written through the FFmpeg bridge (mfOpen with the container's
// type, mfSetFileInfo, mfWriteFrame of 2vuy pictures and PCM pairs):
// ffprobe reads them without a word, ffmpeg decodes the pictures and the
// samples that were given.
#include <random>

#include "../plugin_test_util.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

struct WriteCase {
  const char* ext;
  uint32_t type;
  uint32_t channels, bits;
};

class BridgeWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BridgeWrite, Ffv1AndPcmReadBackByFfmpeg)
{
  const WriteCase& c = GetParam();
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const int w = 320, h = 240, frames = 20;
  // Pictures to give: ffmpeg's test pattern as packed 4:2:2.
  std::vector<uint8_t> pictures;
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=s=320x240:r=25 -frames:v 20 -f rawvideo -pix_fmt uyvy422 -",
                    &pictures),
            0);
  ASSERT_EQ(pictures.size(), size_t(w) * h * 2 * frames);
  const std::string path = dir.file(std::string("out.") + c.ext);
  MFHANDLE hd = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, c.type);
  ASSERT_NE(hd, nullptr) << c.ext;
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = w;
  vid.bmi.height = h;
  vid.bmi.bitCount = 16;
  vid.bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
  vid.bmi.sizeImage = uint32_t(w * h * 2);
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud;
  xjqAudioInitPcm(&aud, 48000, uint16_t(c.channels), uint16_t(c.bits));
  ASSERT_EQ(mfSetFileInfo(&hd, 1, nullptr, &vid, &aud, nullptr), 0u);
  // Sound: 1920 samples a frame, pair by pair, random values in the
  // handed-out layout (16-bit, or 32-bit whose low byte 24 bits drop).
  const uint32_t bytes = c.bits > 16 ? 4 : 2, pairs = (c.channels + 1) / 2;
  std::mt19937 rng(c.channels);
  std::vector<uint8_t> given(size_t(1920) * frames * c.channels * bytes);
  for (size_t i = 0; i < given.size(); i += bytes) {
    const uint32_t v = bytes == 4 ? rng() & 0xFFFFFF00u : rng() & 0xFFFFu;
    memcpy(&given[i], &v, bytes);
  }
  for (int f = 0; f < frames; ++f) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = &pictures[size_t(f) * w * h * 2];
    rec.capacity = rec.length = uint32_t(w * h * 2);
    ASSERT_EQ(mfWriteFrame(&hd, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
    for (uint32_t p = 0; p < pairs; ++p) {
      std::vector<uint8_t> block(size_t(1920) * 2 * bytes, 0);
      for (size_t i = 0; i < 1920; ++i)
        for (uint32_t k = 0; k < 2 && 2 * p + k < c.channels; ++k)
          memcpy(&block[(i * 2 + k) * bytes], &given[((size_t(f) * 1920 + i) * c.channels + 2 * p + k) * bytes], bytes);
      rec.data = block.data();
      rec.capacity = rec.length = uint32_t(block.size());
      ASSERT_EQ(mfWriteFrame(&hd, uint32_t(f * 1920), 1920, 3u << (2 * p), MF_READ_AUDIO, &rec, nullptr), 0u);
    }
  }
  EXPECT_EQ(mfClose(&hd), 0u);

  EXPECT_EQ(pt::runText("ffprobe -v error " + q(path) + " 2>&1 >/dev/null"), "") << c.ext;
  EXPECT_EQ(pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " + q(path)),
            "ffv1,320,240,yuv422p10le,25/1,20\n");
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 " + q(path)),
            "48000," + std::to_string(c.channels) + "\n");
  // The 10-bit pictures are the 8-bit ones given, two bits up.
  std::vector<uint8_t> back;
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:v -f rawvideo -pix_fmt yuv422p10le -", &back);
  ASSERT_EQ(back.size(), size_t(w) * h * 4 * frames);
  bool same = true;
  for (int f = 0; f < frames && same; ++f) {
    const uint8_t* src = &pictures[size_t(f) * w * h * 2];
    const uint16_t* Y = reinterpret_cast<const uint16_t*>(&back[size_t(f) * w * h * 4]);
    const uint16_t* U = Y + w * h;
    const uint16_t* V = U + w * h / 2;
    for (int i = 0; i < w * h / 2 && same; ++i) {
      const uint8_t* s = src + i * 4;
      same = U[i] == s[0] << 2 && Y[2 * i] == s[1] << 2 && V[i] == s[2] << 2 && Y[2 * i + 1] == s[3] << 2;
    }
    EXPECT_TRUE(same) << "frame " << f;
  }
  std::vector<uint8_t> sound;
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:a -f " + (bytes == 4 ? "s32le" : "s16le") + " -", &sound);
  EXPECT_EQ(sound, given) << c.ext;
}

INSTANTIATE_TEST_SUITE_P(Containers, BridgeWrite,
                         ::testing::Values(WriteCase{"mkv", 187, 2, 16}, WriteCase{"mkv", 187, 8, 24},
                                           WriteCase{"avi", 88, 2, 16}, WriteCase{"mov", 86, 8, 24}),
                         [](const ::testing::TestParamInfo<WriteCase>& i) {
                           return std::string(i.param.ext) + "_" + std::to_string(i.param.channels) + "ch_" +
                                  std::to_string(i.param.bits);
                         });

} // namespace

namespace {

// The copy tool with a video handler: a Matroska file copied into a new
// one through the bridge keeps pictures and sound.
TEST(BridgeWriteTool, MfcopyCopiesIntoFfv1)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const char* tools = getenv("LUMRIX_TOOLS");
  ASSERT_TRUE(tools && *tools);
  pt::TempDir dir;
  const std::string src = dir.file("src.mkv"), dst = dir.file("dst.mkv");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=1 -f lavfi -i "
                    "'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=1' -c:v ffv1 -pix_fmt yuv422p "
                    "-c:a pcm_s16le " + q(src)),
            0);
  ASSERT_EQ(pt::run(std::string(tools) + "/mfcopy -v FFV1 " + q(src) + " " + q(dst) + " 187"), 0);
  std::vector<uint8_t> a, b;
  pt::run("ffmpeg -v error -i " + q(src) + " -map 0:v -f rawvideo -pix_fmt yuv422p -", &a);
  pt::run("ffmpeg -v error -i " + q(dst) + " -map 0:v -f rawvideo -pix_fmt yuv422p -", &b);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  a.clear(), b.clear();
  pt::run("ffmpeg -v error -i " + q(src) + " -map 0:a -f s16le -", &a);
  pt::run("ffmpeg -v error -i " + q(dst) + " -map 0:a -f s16le -", &b);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

} // namespace
