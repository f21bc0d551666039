// CineForm through the codec layer against ffmpeg's own cfhd coder: our
// encoder's frames of a picture are the frames ffmpeg makes of the same
// picture, and our decoder's pictures of ffmpeg's frames are ffmpeg's own
// decode, in each layout a board hands over (v210, 2vuy, 32-bit BGRA).
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "codecinfo.h"
#include "framemem.h"
#include "streams.h"

using namespace codectest;

namespace {

constexpr uint32_t kCineForm = 0x44484643u; // 'CFHD'

std::vector<uint8_t> readAll(const std::string& path)
{
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

struct FrameDeleter {
  void operator()(DFRAME* f) const { DFrameMem(DFM_FREE, 0, 0, &f); }
};
using Frame = std::unique_ptr<DFRAME, FrameDeleter>;

Frame alloc(size_t bytes)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, (uint32_t)bytes, DFRAME_EXT_RECORD_SIZE, &f) != 0) return nullptr;
  return Frame(f);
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
    const std::vector<uint8_t> coded = readAll(d + "/ref-" + std::to_string(n) + ".cfhd");
    ASSERT_FALSE(coded.empty());
    Frame in = alloc(coded.size());
    memcpy(in->data, coded.data(), coded.size());
    in->length = (uint32_t)coded.size();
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

} // namespace
