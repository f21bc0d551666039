// CineForm through the codec layer against ffmpeg's own cfhd coder: our
// encoder's frames of a picture are the frames ffmpeg makes of the same
// picture, and our decoder's pictures of ffmpeg's frames are ffmpeg's own
// decode, in each layout a board hands over (v210, 2vuy, 32-bit BGRA, and
// the 10-bit RGB words of the 30-bit boards).
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "codecinfo.h"
#include "framemem.h"
#include "codecframes.h"
#include "streams.h"

using namespace codectest;

namespace {

constexpr uint32_t kCineForm = 0x44484643u; // 'CFHD'

// A stored coded frame in a frame record of its length; none for an empty
// or missing file.
Frame storedFrame(const std::string& path)
{
  const std::vector<uint8_t> coded = readAll(path);
  if (coded.empty()) return Frame();
  Frame f = alloc(coded.size());
  if (!f) return f;
  memcpy(f->data, coded.data(), coded.size());
  f->length = (uint32_t)coded.size();
  return f;
}

struct CodecCloser {
  void operator()(KVCODEC* h) const { kvcodecClose(h); }
};
using Codec = std::unique_ptr<KVCODEC, CodecCloser>;

Codec open(uint32_t mode, uint32_t cs, int w, int h)
{
  Codec c(kvcodecOpen(mode, kCineForm, mode == KVCODEC_MODE_COMPRESS ? 0x1000 : 0, 0x7FFFFFFF));
  if (!c) return c;
  codecSetItem(c.get(), KVCODEC_ITEM_WIDTH, w);
  codecSetItem(c.get(), KVCODEC_ITEM_HEIGHT, h);
  codecSetItem(c.get(), KVCODEC_ITEM_RATE, 25);
  codecSetItem(c.get(), KVCODEC_ITEM_SCALE, 1);
  if (codecSetColorSpace(c.get(), cs) != KVCODEC_OK) c.reset();
  return c;
}

struct Layout {
  const char* name;
  uint32_t colorSpace;
  const char* ffmpegPicture; // the layout as ffmpeg writes it
  size_t pitch;              // bytes per line at the test's width
};

constexpr int kW = 640, kH = 360, kFrames = 3;

const Layout kLayouts[] = {
    {"v210", KVCODEC_CS_V210, "-c:v v210", (kW + 47) / 48 * 128},
    {"2vuy", KVCODEC_CS_2VUY, "-c:v rawvideo -pix_fmt uyvy422", kW * 2},
    {"bgra", KVCODEC_CS_RGB32, "-c:v rawvideo -pix_fmt bgra", kW * 4},
};

class CineForm : public ::testing::TestWithParam<Layout> {
protected:
  void SetUp() override { m_dir = TempDir(); }
  void TearDown() override { RemoveDir(m_dir); }
  std::string m_dir;
};

// Pictures of the layout made by ffmpeg, encoded by our instance: each
// frame is the frame ffmpeg's cfhd encoder makes of the same picture.
TEST_P(CineForm, EncodesFfmpegsFrames)
{
  const Layout& l = GetParam();
  const std::string d = m_dir;
  char size[32];
  snprintf(size, sizeof size, "%dx%d", kW, kH);
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=s=" + std::string(size) +
                  ":r=25 -frames:v " + std::to_string(kFrames) + " " + l.ffmpegPicture + " '" + d + "/src.mov'"));
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d + "/src.mov' -c:v copy -f rawvideo '" + d +
                  "/src.raw'"));
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d + "/src.mov' -c:v cfhd -f image2 -start_number 0 '" +
                  d + "/ref-%d.cfhd'"));
  const std::vector<uint8_t> src = readAll(d + "/src.raw");
  const size_t picture = l.pitch * kH;
  ASSERT_EQ(src.size(), picture * kFrames);

  Codec enc = open(KVCODEC_MODE_COMPRESS, l.colorSpace, kW, kH);
  ASSERT_TRUE(enc);
  Frame in = alloc(picture), out = alloc(picture * 2);
  ASSERT_TRUE(in && out);
  for (int n = 0; n < kFrames; ++n) {
    memcpy(in->data, src.data() + picture * n, picture);
    in->length = (uint32_t)picture;
    ASSERT_EQ(codecConvert(enc.get(), in.get(), out.get()), KVCODEC_OK) << "frame " << n;
    const std::vector<uint8_t> want = readAll(d + "/ref-" + std::to_string(n) + ".cfhd");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(out->length, want.size()) << "frame " << n;
    EXPECT_TRUE(out->length == want.size() && memcmp(out->data, want.data(), want.size()) == 0)
        << "frame " << n << " differs from ffmpeg's";
    EXPECT_EQ(out->flags & 0x10000000u, 0x10000000u) << "every CineForm frame is a key frame";
  }
}

// ffmpeg's cfhd frames decoded by our instance into the layout: ffmpeg's
// own decode of them into that layout.
TEST_P(CineForm, DecodesToFfmpegsPictures)
{
  const Layout& l = GetParam();
  const std::string d = m_dir;
  char size[32];
  snprintf(size, sizeof size, "%dx%d", kW, kH);
  // The RGB layout reads the RGB form of the codec, the others its 4:2:2.
  const std::string form = l.colorSpace == KVCODEC_CS_RGB32 ? "-pix_fmt gbrap12le" : "-pix_fmt yuv422p10le";
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=s=" + std::string(size) +
                  ":r=25 -frames:v " + std::to_string(kFrames) + " " + form + " -c:v cfhd '" + d + "/ref.mov'"));
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d + "/ref.mov' -c:v copy -f image2 -start_number 0 '" +
                  d + "/ref-%d.cfhd'"));
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d + "/ref.mov' " + l.ffmpegPicture + " -f rawvideo '" +
                  d + "/want.raw'"));
  const std::vector<uint8_t> want = readAll(d + "/want.raw");
  const size_t picture = l.pitch * kH;
  ASSERT_EQ(want.size(), picture * kFrames);

  Codec dec = open(KVCODEC_MODE_DECOMPRESS, l.colorSpace, kW, kH);
  ASSERT_TRUE(dec);
  Frame out = alloc(picture);
  ASSERT_TRUE(out);
  for (int n = 0; n < kFrames; ++n) {
    const Frame in = storedFrame(d + "/ref-" + std::to_string(n) + ".cfhd");
    ASSERT_TRUE(in) << "frame " << n;
    ASSERT_EQ(codecConvert(dec.get(), in.get(), out.get()), KVCODEC_OK) << "frame " << n;
    ASSERT_EQ(out->length, picture);
    EXPECT_TRUE(memcmp(out->data, want.data() + picture * n, picture) == 0)
        << "frame " << n << ": " << Psnr(out->data, want.data() + picture * n, picture) << " dB from ffmpeg's";
  }
  // A cut frame is refused, never a picture.
  const std::vector<uint8_t> coded = readAll(d + "/ref-0.cfhd");
  Frame cut = alloc(coded.size());
  memcpy(cut->data, coded.data(), 64);
  cut->length = 64;
  EXPECT_NE(codecConvert(dec.get(), cut.get(), out.get()), KVCODEC_OK);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CineForm, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// 30-bit RGB: the words of KVCODEC_CS_R01L (R, G, B in the top 30 bits of
// big-endian words), which ffmpeg has no layout for: the test packs them
// from ffmpeg's 10-bit RGB planes. The codec's RGB form is 12-bit, ten
// bits widened by repeating their top bits and narrowed by dropping the
// two lowest.
std::vector<uint8_t> wordsOf(const std::vector<uint8_t>& planes, int bits, int w, int h)
{
  std::vector<uint8_t> out((size_t)w * h * 4);
  const uint16_t* p = reinterpret_cast<const uint16_t*>(planes.data());
  const size_t n = (size_t)w * h;
  const int drop = bits - 10;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t g = p[i] >> drop, b = p[n + i] >> drop, r = p[2 * n + i] >> drop;
    const uint32_t word = r << 22 | g << 12 | b << 2;
    out[4 * i] = uint8_t(word >> 24);
    out[4 * i + 1] = uint8_t(word >> 16);
    out[4 * i + 2] = uint8_t(word >> 8);
    out[4 * i + 3] = uint8_t(word);
  }
  return out;
}

class CineForm30Bit : public ::testing::Test {
protected:
  void SetUp() override { m_dir = TempDir(); }
  void TearDown() override { RemoveDir(m_dir); }
  std::string m_dir;
};

// Our encoder's frames of the words are ffmpeg's cfhd frames of the same
// picture as 12-bit planes, and ffmpeg's decode of them is the picture.
TEST_F(CineForm30Bit, EncodesFfmpegsFramesOfTheWords)
{
  const std::string d = m_dir;
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=s=" + size + ":r=25 -frames:v " +
                             std::to_string(kFrames) + " -pix_fmt gbrp10le -f rawvideo '" + d + "/src10.raw'"));
  const std::vector<uint8_t> src10 = readAll(d + "/src10.raw");
  const size_t plane = (size_t)kW * kH, picture10 = plane * 6, picture = plane * 4;
  ASSERT_EQ(src10.size(), picture10 * kFrames);
  // The same picture as the codec's 12-bit planes, for ffmpeg's encoder.
  std::vector<uint8_t> src12(src10.size());
  for (size_t i = 0; i < src10.size() / 2; ++i) {
    const uint16_t v = uint16_t(src10[2 * i] | src10[2 * i + 1] << 8);
    const uint16_t w = uint16_t(v << 2 | v >> 8);
    src12[2 * i] = uint8_t(w);
    src12[2 * i + 1] = uint8_t(w >> 8);
  }
  FILE* f = fopen((d + "/src12.raw").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(src12.data(), 1, src12.size(), f), src12.size());
  fclose(f);
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt gbrp12le -s " + size +
                             " -r 25 -i '" + d + "/src12.raw' -c:v cfhd -f image2 -start_number 0 '" + d +
                             "/ref-%d.cfhd'"));

  Codec enc = open(KVCODEC_MODE_COMPRESS, KVCODEC_CS_R01L, kW, kH);
  ASSERT_TRUE(enc);
  Frame in = alloc(picture), out = alloc(picture * 2);
  ASSERT_TRUE(in && out);
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> planes(src10.begin() + long(picture10 * n), src10.begin() + long(picture10 * (n + 1)));
    const std::vector<uint8_t> words = wordsOf(planes, 10, kW, kH);
    memcpy(in->data, words.data(), picture);
    in->length = (uint32_t)picture;
    ASSERT_EQ(codecConvert(enc.get(), in.get(), out.get()), KVCODEC_OK) << "frame " << n;
    const std::vector<uint8_t> want = readAll(d + "/ref-" + std::to_string(n) + ".cfhd");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(out->length, want.size()) << "frame " << n;
    EXPECT_TRUE(out->length == want.size() && memcmp(out->data, want.data(), want.size()) == 0)
        << "frame " << n << " differs from ffmpeg's";
    FILE* o = fopen((d + "/ours-" + std::to_string(n) + ".cfhd").c_str(), "wb");
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(fwrite(out->data, 1, out->length, o), size_t(out->length));
    fclose(o);
  }
  // ffmpeg reads our frames back to the picture within the codec's loss.
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -f image2 -c:v cfhd -i '" + d +
                             "/ours-%d.cfhd' -pix_fmt gbrp10le -f rawvideo '" + d + "/back10.raw'"));
  const std::vector<uint8_t> back = readAll(d + "/back10.raw");
  ASSERT_EQ(back.size(), src10.size());
  double se = 0;
  const uint16_t* a = reinterpret_cast<const uint16_t*>(back.data());
  const uint16_t* b = reinterpret_cast<const uint16_t*>(src10.data());
  for (size_t i = 0; i < back.size() / 2; ++i) se += double(a[i] - b[i]) * double(a[i] - b[i]);
  const double mse = se / double(back.size() / 2);
  EXPECT_GE(mse == 0 ? 99.0 : 10 * log10(1023.0 * 1023.0 / mse), 50.0);
}

// ffmpeg's 12-bit RGB cfhd frames decoded by our instance into the words:
// ffmpeg's own 12-bit decode, narrowed to ten bits.
TEST_F(CineForm30Bit, DecodesToFfmpegsPictures)
{
  const std::string d = m_dir;
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=s=" + size + ":r=25 -frames:v " +
                             std::to_string(kFrames) + " -pix_fmt gbrp12le -c:v cfhd '" + d + "/ref.mov'"));
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d +
                             "/ref.mov' -c:v copy -f image2 -start_number 0 '" + d + "/ref-%d.cfhd'"));
  ASSERT_TRUE(codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + d +
                             "/ref.mov' -pix_fmt gbrp12le -f rawvideo '" + d + "/want12.raw'"));
  const std::vector<uint8_t> want12 = readAll(d + "/want12.raw");
  const size_t plane = (size_t)kW * kH, picture12 = plane * 6, picture = plane * 4;
  ASSERT_EQ(want12.size(), picture12 * kFrames);

  Codec dec = open(KVCODEC_MODE_DECOMPRESS, KVCODEC_CS_R01L, kW, kH);
  ASSERT_TRUE(dec);
  Frame out = alloc(picture);
  ASSERT_TRUE(out);
  for (int n = 0; n < kFrames; ++n) {
    const Frame in = storedFrame(d + "/ref-" + std::to_string(n) + ".cfhd");
    ASSERT_TRUE(in) << "frame " << n;
    ASSERT_EQ(codecConvert(dec.get(), in.get(), out.get()), KVCODEC_OK) << "frame " << n;
    ASSERT_EQ(out->length, picture);
    const std::vector<uint8_t> planes(want12.begin() + long(picture12 * n), want12.begin() + long(picture12 * (n + 1)));
    const std::vector<uint8_t> want = wordsOf(planes, 12, kW, kH);
    EXPECT_TRUE(memcmp(out->data, want.data(), picture) == 0) << "frame " << n << " differs from ffmpeg's decode";
  }
}

} // namespace
