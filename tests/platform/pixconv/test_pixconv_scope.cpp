// Scope plane conversions against ffmpeg's planar and RGB pictures of the
// same frames (smptehdbars and testsrc2 at 1920x1080), and the edge rules
// (sizes, pitches, RGB30 word layout).
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "pixconv_scope.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::string& p)
{
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class ScopePlanesFfmpeg : public testing::Test {
protected:
  static constexpr int kW = 1920, kH = 1080;
  void SetUp() override
  {
    if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    char tmpl[] = "/tmp/pixconv_scope_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override
  {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }
  void ff(const std::string& args) const
  {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string size() const { return std::to_string(kW) + "x" + std::to_string(kH); }
  // A source picture in uyvy422 or v210 of a lavfi pattern.
  Bytes make(const std::string& pattern, bool v210)
  {
    const std::string out = path(pattern + (v210 ? ".v210" : ".uyvy"));
    ff("-f lavfi -i " + pattern + "=size=" + size() + " -frames:v 1 " +
       (v210 ? "-pix_fmt yuv422p10le -c:v v210" : "-pix_fmt uyvy422") + " -f rawvideo " + out);
    return readAll(out);
  }
  // ffmpeg's reading of our source picture into pixFmt.
  Bytes ref(const std::string& pattern, bool v210, const std::string& pixFmt, const std::string& vf = "")
  {
    const std::string in = path(pattern + (v210 ? ".v210" : ".uyvy")), out = path(pattern + "." + pixFmt);
    ff((v210 ? "-f v210 " : "-f rawvideo -pix_fmt uyvy422 ") + std::string("-s ") + size() + " -i " + in +
       (vf.empty() ? "" : " -vf " + vf) + " -pix_fmt " + pixFmt + " -f rawvideo " + out);
    return readAll(out);
  }
  // RGB in ffmpeg's reading: BT.709 narrow, chroma co-sited with the even
  // pixels and interpolated linearly between them.
  static std::string rgbFilter()
  {
    return "scale=in_color_matrix=bt709:in_range=tv:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int";
  }
  // swscale's 10-bit RGB output runs on a scale about 0.3 % short of
  // 1023, so the 10-bit reference is zimg's exact conversion.
  static std::string rgb10Filter() { return "zscale=matrixin=709:rangein=limited:range=full:chromalin=left:filter=bilinear"; }
  std::string dir_;
};

TEST_F(ScopePlanesFfmpeg, UyvyPlanesEqualYuv422p)
{
  for (const char* pattern : {"smptehdbars", "testsrc2"}) {
    SCOPED_TRACE(pattern);
    const Bytes src = make(pattern, false);
    ASSERT_EQ(src.size(), size_t(kW) * kH * 2);
    const Bytes want = ref(pattern, false, "yuv422p");
    Bytes got(size_t(kW) * kH * 2, 0xAA);
    ASSERT_EQ(cycbcr_uyvy_to_p422(got.data(), src.data(), kW, kH, kW, 2 * kW), 0);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

TEST_F(ScopePlanesFfmpeg, V210PlanesEqualYuv422p10AtSixteenBits)
{
  for (const char* pattern : {"smptehdbars", "testsrc2"}) {
    SCOPED_TRACE(pattern);
    const Bytes src = make(pattern, true);
    ASSERT_EQ(src.size(), size_t(cycbcr_v210_pitch(kW)) * kH);
    const Bytes want = ref(pattern, true, "yuv422p10le");
    ASSERT_EQ(want.size(), size_t(kW) * kH * 4);
    using Fn = int32_t (*)(uint8_t*, uint8_t*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
    for (Fn fn : {Fn(cycbcr_012v_to_planar422_16), Fn(cycbcr_012v_to_yuv422p16)}) {
      Bytes got(want.size(), 0xAA);
      uint8_t* t = got.data();
      const size_t wh = size_t(kW) * kH;
      ASSERT_EQ(fn(t, t + 2 * wh, t + 3 * wh, src.data(), kW, kH, 2 * kW, int32_t(cycbcr_v210_pitch(kW))), 0);
      size_t bad = 0;
      for (size_t i = 0; i < wh * 2; ++i) {
        uint16_t a, b;
        memcpy(&a, &got[2 * i], 2);
        memcpy(&b, &want[2 * i], 2);
        bad += a != uint16_t(b << 6);
      }
      EXPECT_EQ(bad, 0u);
    }
  }
}

// Largest difference of our 8-bit (or 16-bit scaled) R, G, B planes from
// ffmpeg's gbrp / gbrp10le (planes G, B, R).
template <class T>
int maxDiff(const uint8_t* r, const uint8_t* g, const uint8_t* b, const Bytes& gbr, size_t n, int shift)
{
  const T* ref = reinterpret_cast<const T*>(gbr.data());
  const T* ours[3] = {reinterpret_cast<const T*>(g), reinterpret_cast<const T*>(b), reinterpret_cast<const T*>(r)};
  int worst = 0;
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(ours[p][i] >> shift) - int(ref[p * n + i])));
  return worst;
}

template <class T>
size_t countOver(const uint8_t* r, const uint8_t* g, const uint8_t* b, const Bytes& gbr, size_t n, int shift, int tol)
{
  const T* ref = reinterpret_cast<const T*>(gbr.data());
  const T* ours[3] = {reinterpret_cast<const T*>(g), reinterpret_cast<const T*>(b), reinterpret_cast<const T*>(r)};
  size_t over = 0;
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < n; ++i) over += std::abs(int(ours[p][i] >> shift) - int(ref[p * n + i])) > tol;
  return over;
}

TEST_F(ScopePlanesFfmpeg, RgbPlanesAgreeWithGbrp)
{
  const size_t wh = size_t(kW) * kH;
  for (const char* pattern : {"smptehdbars", "testsrc2"}) {
    SCOPED_TRACE(pattern);
    {
      const Bytes src = make(pattern, false);
      const Bytes want = ref(pattern, false, "gbrp", rgbFilter());
      ASSERT_EQ(want.size(), wh * 3);
      Bytes t(wh * 3);
      ASSERT_EQ(cycbcr_ToRGBPlanar(t.data(), t.data() + wh, t.data() + 2 * wh, src.data() + 1, src.data(),
                                   src.data() + 2, kW, kH, kW, 2 * kW, 5, 2, 1, 0, kW),
                0);
      EXPECT_LE(maxDiff<uint8_t>(t.data(), t.data() + wh, t.data() + 2 * wh, want, wh, 0), 1);
      // The interleaved form holds the same values.
      Bytes rgb(wh * 3);
      ASSERT_EQ(cycbcr_uyvy_to_rgb24(rgb.data(), src.data(), kW, kH, 3 * kW, 2 * kW, 5, 0), 0);
      size_t bad = 0;
      for (size_t i = 0; i < wh; ++i)
        bad += rgb[3 * i] != t[i] || rgb[3 * i + 1] != t[wh + i] || rgb[3 * i + 2] != t[2 * wh + i];
      EXPECT_EQ(bad, 0u);
    }
    {
      const Bytes src = make(pattern, true);
      const Bytes want = ref(pattern, true, "gbrp10le", rgb10Filter());
      ASSERT_EQ(want.size(), wh * 6);
      Bytes t(wh * 6);
      ASSERT_EQ(cycbcr_v210ToRGBPlanarInt16(t.data(), t.data() + 2 * wh, t.data() + 4 * wh, src.data(), kW, kH,
                                            2 * kW, int32_t(cycbcr_v210_pitch(kW)), 5, 2),
                0);
      // zimg rounds its intermediate once more: at chroma edges a few
      // samples in ten thousand land 2 codes off; none further.
      EXPECT_LE(maxDiff<uint16_t>(t.data(), t.data() + 2 * wh, t.data() + 4 * wh, want, wh, 6), 2);
      EXPECT_LE(countOver<uint16_t>(t.data(), t.data() + 2 * wh, t.data() + 4 * wh, want, wh, 6, 1), wh * 3 / 2000);
    }
  }
}

TEST_F(ScopePlanesFfmpeg, RgbSourcesGiveTheYcbcrOfFfmpeg)
{
  // BGRA of testsrc2 to 4:2:2 planes against ffmpeg's yuv422p of it (BT.709
  // narrow); chroma from the mean of each pair, as ffmpeg's scaler sites it.
  const size_t wh = size_t(kW) * kH;
  const std::string bgra = path("rgb.bgra"), yuv = path("rgb.yuv");
  ff("-f lavfi -i testsrc2=size=" + size() + " -frames:v 1 -pix_fmt bgra -f rawvideo " + bgra);
  ff("-f rawvideo -pix_fmt bgra -s " + size() + " -i " + bgra +
     " -vf scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+bitexact -pix_fmt yuv422p -f rawvideo " + yuv);
  const Bytes src = readAll(bgra), want = readAll(yuv);
  ASSERT_EQ(want.size(), wh * 2);
  Bytes got(wh * 2);
  ASSERT_EQ(cycbcr_RGB32_to_p422(got.data(), src.data(), kW, kH, kW, 4 * kW, 5, 2), 0);
  int worst = 0;
  for (size_t i = 0; i < wh * 2; ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
  EXPECT_LE(worst, 1);
}

TEST(ScopePlanes, Rgb30WordsAndSixteenBitSources)
{
  // One RGB30 pixel FF C0 00 00: R = 1023 (all ones), G = B = 0, as
  // YCbCr of full red; and 16-bit RGB of the same colour gives the same.
  const uint8_t rgb30[8] = {0xFF, 0xC0, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x00};
  uint16_t y[2], cb[1], cr[1];
  ASSERT_EQ(cycbcr_RGB10_to_YCbCrPlanar16(reinterpret_cast<uint8_t*>(y), reinterpret_cast<uint8_t*>(cr),
                                          reinterpret_cast<uint8_t*>(cb), rgb30, 2, 1, 4, 8, 5, 2, 10),
            0);
  // BT.709 red, narrow: Y 250, Cb 409, Cr 960 (10-bit codes).
  EXPECT_EQ(y[0] >> 6, 250);
  EXPECT_EQ(y[1] >> 6, 250);
  EXPECT_EQ(cb[0] >> 6, 409);
  EXPECT_EQ(cr[0] >> 6, 960);
  const uint16_t rgb64[8] = {65535, 0, 0, 65535, 65535, 0, 0, 65535};
  uint16_t y2[2], cb2[1], cr2[1];
  ASSERT_EQ(cycbcr_RGB64_to_YCbCrPlanar16(reinterpret_cast<uint8_t*>(y2), reinterpret_cast<uint8_t*>(cb2),
                                          reinterpret_cast<uint8_t*>(cr2), reinterpret_cast<const uint8_t*>(rgb64), 2,
                                          1, 4, 16, 5, 2, 64),
            0);
  EXPECT_EQ(y2[0], y[0]);
  EXPECT_EQ(cb2[0], cb[0]);
  EXPECT_EQ(cr2[0], cr[0]);
}

TEST(ScopePlanes, RefusesBadSizesAndShortPitches)
{
  uint8_t buf[64] = {};
  EXPECT_EQ(cycbcr_v210_pitch(1920), 5120u);
  EXPECT_EQ(cycbcr_v210_pitch(1280), 3456u);
  EXPECT_EQ(cycbcr_uyvy_to_p422(nullptr, buf, 4, 1, 4, 8), -1);
  EXPECT_EQ(cycbcr_uyvy_to_p422(buf, buf, 0, 1, 4, 8), -1);
  EXPECT_EQ(cycbcr_uyvy_to_p422(buf, buf, 4, 1, 4, 7), -1);
  EXPECT_EQ(cycbcr_012v_to_yuv422p16(buf, buf, buf, buf, 6, 1, 12, 16), -1); // v210 row of 6 pixels needs 128
  EXPECT_EQ(cycbcr_uyvy_to_rgb24(buf, buf, 4, 1, 11, 8, 5, 0), -1);
  EXPECT_EQ(cycbcr_RGB32_to_p422(buf, buf, 40000, 1, 40000, 160000, 5, 2), -1);
}

} // namespace
