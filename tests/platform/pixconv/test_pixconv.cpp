// Tests of the pixel-conversion layer: agreement with ffmpeg (byte for byte
// where both sides keep every sample, PSNR where they resample), sizes and
// refusals, bounds of every write, threaded against single-threaded output,
// and the PixConv-shaped plane, flip and field routines.
#include "pixconv.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

Bytes readFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& b)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

double psnr(const Bytes& a, const Bytes& b)
{
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

PCFRAMEDESC desc(uint32_t fourcc, int w, int h, uint32_t bpl = 0, uint32_t flags = 0)
{
  return PCFRAMEDESC{fourcc, w, h, bpl, 0, flags};
}

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

// Converts into a buffer of exactly pcFrameBytes(dst) followed by guard
// bytes, and checks that none of them changed.
Bytes convert(const PCFRAMEDESC& s, const Bytes& src, const PCFRAMEDESC& d)
{
  const uint32_t n = pcFrameBytes(&d);
  EXPECT_NE(n, 0u);
  EXPECT_EQ(src.size(), pcFrameBytes(&s));
  Bytes out(n + kGuardBytes, kGuard);
  EXPECT_EQ(pcConvertFrame(&s, src.data(), &d, out.data()), PC_OK);
  for (size_t i = n; i < out.size(); ++i) {
    if (out[i] != kGuard) {
      ADD_FAILURE() << "write past the frame at byte " << i - n;
      break;
    }
  }
  out.resize(n);
  return out;
}

Bytes randomBytes(size_t n, uint32_t seed)
{
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// 10-bit samples in 16-bit words.
Bytes random10(size_t samples, uint32_t seed)
{
  std::mt19937 rng(seed);
  Bytes b(samples * 2);
  for (size_t i = 0; i < samples; ++i) {
    const uint16_t v = uint16_t(rng() & 0x3FF);
    memcpy(&b[2 * i], &v, 2);
  }
  return b;
}

class PixconvFfmpeg : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    char tmpl[] = "/tmp/pixconv_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override
  {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs one ffmpeg command line (arguments after "ffmpeg"), quietly.
  void ff(const std::string& args) const
  {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // testsrc2 picture in a raw pixel format. testsrc2 makes even sizes only:
  // an odd size (8-bit planar formats) is cut from the next even one, plane
  // by plane.
  Bytes picture(int w, int h, const std::string& pixFmt)
  {
    const std::string tag = pixFmt + "_" + std::to_string(w) + "x" + std::to_string(h);
    const std::string out = path("src_" + tag + ".raw");
    if (w % 2 == 0 && h % 2 == 0) {
      ff("-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
         " -frames:v 1 -pix_fmt " + pixFmt + " -f rawvideo " + out);
      return readFile(out);
    }
    const int cx = pixFmt == "yuv444p" ? 0 : 1, cy = pixFmt == "yuv420p" ? 1 : 0;
    EXPECT_TRUE(pixFmt == "yuv420p" || pixFmt == "yuv422p" || pixFmt == "yuv444p");
    const int ew = w + (w & 1), eh = h + (h & 1);
    const Bytes even = picture(ew, eh, pixFmt);
    Bytes cut;
    size_t base = 0;
    for (int p = 0; p < 3; ++p) {
      const int sx = p ? cx : 0, sy = p ? cy : 0;
      const int pw = (ew + sx) >> sx, ph = (eh + sy) >> sy; // even plane
      const int qw = (w + sx) >> sx, qh = (h + sy) >> sy;   // cut plane
      for (int y = 0; y < qh; ++y) {
        const auto* r = &even[base + size_t(y) * size_t(pw)];
        cut.insert(cut.end(), r, r + qw);
      }
      base += size_t(pw) * size_t(ph);
    }
    return cut;
  }

  // ffmpeg's conversion of raw bytes in one pixel format to another.
  Bytes ffConvert(const Bytes& in, int w, int h, const std::string& from, const std::string& to,
                  const std::string& extra = "")
  {
    static int n = 0;
    const std::string a = path("in" + std::to_string(n) + ".raw"), b = path("out" + std::to_string(n) + ".raw");
    ++n;
    writeFile(a, in);
    ff("-f rawvideo -pix_fmt " + from + " -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + a + " " +
       extra + " -pix_fmt " + to + " -f rawvideo " + b);
    return readFile(b);
  }

  // ffmpeg's v210 encoding of raw bytes.
  Bytes ffToV210(const Bytes& in, int w, int h, const std::string& from)
  {
    const std::string a = path("v210in.raw"), b = path("v210out.v210");
    writeFile(a, in);
    ff("-f rawvideo -pix_fmt " + from + " -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + a +
       " -c:v v210 -f rawvideo " + b);
    return readFile(b);
  }

  // ffmpeg's decoding of raw v210 into a pixel format.
  Bytes ffFromV210(const Bytes& in, int w, int h, const std::string& to)
  {
    const std::string a = path("v210dec.v210"), b = path("v210dec.raw");
    writeFile(a, in);
    ff("-f v210 -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + a + " -pix_fmt " + to +
       " -f rawvideo " + b);
    return readFile(b);
  }

  std::string dir_;
};

// ---------------------------------------------------------------------------
// Byte-exact agreement.

TEST_F(PixconvFfmpeg, Planar422ToUyvyMatchesFfmpegExactly)
{
  const int w = 320, h = 240;
  const Bytes p422 = picture(w, h, "yuv422p");
  const Bytes ref = ffConvert(p422, w, h, "yuv422p", "uyvy422");
  ASSERT_EQ(ref.size(), size_t(w * h * 2));
  EXPECT_EQ(convert(desc(PC_FMT_I422, w, h), p422, desc(PC_FMT_UYVY, w, h)), ref);
  EXPECT_EQ(convert(desc(PC_FMT_I422, w, h), p422, desc(PC_FMT_2VUY, w, h)), ref);

  // YV16 holds the same planes in V, U order.
  Bytes yv16(p422);
  const size_t n = size_t(w) * h, c = n / 2;
  std::copy(p422.begin() + long(n), p422.begin() + long(n + c), yv16.begin() + long(n + c));
  std::copy(p422.begin() + long(n + c), p422.end(), yv16.begin() + long(n));
  EXPECT_EQ(convert(desc(PC_FMT_YV16, w, h), yv16, desc(PC_FMT_UYVY, w, h)), ref);

  // And back to planes, every sample kept.
  EXPECT_EQ(convert(desc(PC_FMT_UYVY, w, h), ref, desc(PC_FMT_I422, w, h)), p422);
  EXPECT_EQ(convert(desc(PC_FMT_UYVY, w, h), ref, desc(PC_FMT_YV16, w, h)), yv16);
}

TEST_F(PixconvFfmpeg, UyvyToV210AndBackMatchFfmpegExactly)
{
  for (int w : {320, 1920 / 4, 328}) { // 328: a row that ends inside a 6-pixel group
    const int h = 240;
    SCOPED_TRACE(w);
    const Bytes uyvy = picture(w, h, "uyvy422");
    const Bytes ref = ffToV210(uyvy, w, h, "uyvy422");
    const Bytes ours = convert(desc(PC_FMT_UYVY, w, h), uyvy, desc(PC_FMT_V210, w, h));
    ASSERT_EQ(ref.size(), ours.size());
    EXPECT_EQ(ours, ref);

    const Bytes refBack = ffFromV210(ref, w, h, "uyvy422");
    const Bytes back = convert(desc(PC_FMT_V210, w, h), ours, desc(PC_FMT_UYVY, w, h));
    EXPECT_EQ(back, refBack);
    // Every sample comes back but the clipped extremes 0 and 255.
    Bytes clipped(uyvy);
    for (auto& b : clipped) b = std::min<uint8_t>(254, std::max<uint8_t>(1, b));
    EXPECT_EQ(back, clipped);
  }
}

TEST_F(PixconvFfmpeg, Planar10ToV210MatchesFfmpegExactly)
{
  const int w = 320, h = 240;
  const Bytes p10 = picture(w, h, "yuv422p10le");
  const Bytes ref = ffToV210(p10, w, h, "yuv422p10le");
  EXPECT_EQ(convert(desc(PC_FMT_I210, w, h), p10, desc(PC_FMT_V210, w, h)), ref);

  // Full-scale random samples: ffmpeg keeps them out of the reserved codes the same way.
  const Bytes noise = random10(size_t(w) * h * 2, 7);
  EXPECT_EQ(convert(desc(PC_FMT_I210, w, h), noise, desc(PC_FMT_V210, w, h)), ffToV210(noise, w, h, "yuv422p10le"));
}

TEST_F(PixconvFfmpeg, FullRangeUyvyToV210MatchesFfmpeg)
{
  // Samples 0 and 255 exist in files; both sides keep v210 free of the reserved codes.
  const int w = 96, h = 16;
  const Bytes uyvy = randomBytes(size_t(w) * h * 2, 3);
  EXPECT_EQ(convert(desc(PC_FMT_UYVY, w, h), uyvy, desc(PC_FMT_V210, w, h)), ffToV210(uyvy, w, h, "uyvy422"));
}

// ---------------------------------------------------------------------------
// Resampling conversions, by PSNR.

TEST_F(PixconvFfmpeg, Planar420And444ToUyvyCloseToFfmpeg)
{
  struct Case {
    const char* pixFmt;
    uint32_t fourcc;
    int w, h;
    double minPsnr;
  };
  const Case cases[] = {
    {"yuv420p", PC_FMT_I420, 320, 240, 45},
    {"yuv444p", PC_FMT_I444, 320, 240, 45},
    // Odd sizes: half pairs and an unpaired chroma line. ffmpeg stretches a
    // chroma plane by the ratio of the two planes' sizes (121 to 241 lines,
    // not 1 to 2), so its samples drift from ours across the picture.
    {"yuv420p", PC_FMT_I420, 323, 241, 35},
    {"yuv444p", PC_FMT_I444, 321, 17, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pixFmt) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes src = picture(c.w, c.h, c.pixFmt);
    const Bytes ref = ffConvert(src, c.w, c.h, c.pixFmt, "uyvy422");
    const Bytes ours = convert(desc(c.fourcc, c.w, c.h), src, desc(PC_FMT_UYVY, c.w, c.h));
    ASSERT_EQ(ref.size(), ours.size());
    EXPECT_GE(psnr(ours, ref), c.minPsnr);
    // Luma is never resampled.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(ours[size_t(y) * ours.size() / size_t(c.h) + size_t(2 * x + 1)], src[size_t(y) * size_t(c.w) + size_t(x)]);
  }
}

TEST_F(PixconvFfmpeg, UyvyToBgraCloseToFfmpeg)
{
  const int w = 320, h = 240;
  const Bytes uyvy = picture(w, h, "uyvy422");
  struct Case {
    uint32_t flags;
    const char* filter;
  };
  const Case cases[] = {
    {0, ""},
    {PC_FLAG_BT709, "-vf scale=in_color_matrix=bt709:in_range=tv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const Bytes ref = ffConvert(uyvy, w, h, "uyvy422", "bgra", c.filter);
    // ffmpeg's rows run top first: a negative height.
    const Bytes top = convert(desc(PC_FMT_UYVY, w, h), uyvy, desc(PC_FMT_BGRA, w, -h, 0, c.flags));
    EXPECT_GE(psnr(top, ref), 40);
    for (size_t i = 3; i < top.size(); i += 4) ASSERT_EQ(top[i], 255);

    // A positive height stores the same picture bottom row first.
    const Bytes bottom = convert(desc(PC_FMT_UYVY, w, h), uyvy, desc(PC_FMT_BGRA, w, h, 0, c.flags));
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(0, memcmp(&bottom[size_t(h - 1 - y) * w * 4], &top[size_t(y) * w * 4], size_t(w) * 4));
  }
  // The two matrices really differ.
  EXPECT_NE(convert(desc(PC_FMT_UYVY, w, h), uyvy, desc(PC_FMT_BGRA, w, h)),
            convert(desc(PC_FMT_UYVY, w, h), uyvy, desc(PC_FMT_BGRA, w, h, 0, PC_FLAG_BT709)));
}

TEST(Pixconv, BgraOfKnownColours)
{
  // Legal black, white and the full-strength BT.601 / BT.709 primaries.
  struct Case {
    uint8_t y, u, v;
    uint32_t flags;
    uint8_t b, g, r;
  };
  const Case cases[] = {
    {16, 128, 128, 0, 0, 0, 0},
    {235, 128, 128, 0, 255, 255, 255},
    {235, 128, 128, PC_FLAG_BT709, 255, 255, 255},
    {81, 90, 240, 0, 0, 0, 255},    // BT.601 red
    {145, 54, 34, 0, 0, 255, 0},    // BT.601 green
    {41, 240, 110, 0, 255, 0, 0},   // BT.601 blue
    {63, 102, 240, PC_FLAG_BT709, 0, 0, 255},  // BT.709 red
    {173, 42, 26, PC_FLAG_BT709, 0, 255, 0},   // BT.709 green
    {32, 240, 118, PC_FLAG_BT709, 255, 0, 0},  // BT.709 blue
  };
  for (const Case& c : cases) {
    Bytes px = {c.u, c.y, c.v, c.y};
    Bytes out(8);
    const PCFRAMEDESC s = desc(PC_FMT_UYVY, 2, 1), d = desc(PC_FMT_BGRA, 2, 1, 0, c.flags);
    ASSERT_EQ(pcConvertFrame(&s, px.data(), &d, out.data()), PC_OK);
    EXPECT_NEAR(out[0], c.b, 2) << int(c.y);
    EXPECT_NEAR(out[1], c.g, 2) << int(c.y);
    EXPECT_NEAR(out[2], c.r, 2) << int(c.y);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(0, memcmp(&out[0], &out[4], 4));
  }
}

// ---------------------------------------------------------------------------
// Sizes, refusals and bounds.

TEST(Pixconv, FrameBytes)
{
  struct Case {
    PCFRAMEDESC d;
    uint32_t bytes;
  };
  const Case cases[] = {
    {desc(PC_FMT_V210, 1920, 1080), 5120u * 1080},
    {desc(PC_FMT_V210, 1, 1), 128},
    {desc(PC_FMT_V210, 1280, 720), 3456u * 720}, // 1280 rounds up to 27 groups of 48
    {desc(PC_FMT_UYVY, 5, 2), 24},
    {desc(PC_FMT_2VUY, 1920, 1080), 1920u * 1080 * 2},
    {desc(PC_FMT_BGRA, 7, -3), 84},
    {desc(PC_FMT_BGRA, 7, 3, 32), 96},
    {desc(PC_FMT_I420, 5, 5), 25 + 2 * 9},
    {desc(PC_FMT_YV12, 6, 4, 8), 32 + 2 * 4 * 2},
    {desc(PC_FMT_I422, 5, 3), 15 + 2 * 9},
    {desc(PC_FMT_I444, 4, 4), 48},
    {desc(PC_FMT_I010, 4, 4), 32 + 2 * 8},
    {desc(PC_FMT_I210, 5, 2), 20 + 2 * 12},
    {desc(PC_FMT_I410, 3, 3), 54},
    // Unusable descriptions.
    {desc(PC_FMT_UYVY, 0, 10), 0},
    {desc(PC_FMT_UYVY, 10, 0), 0},
    {desc(PC_FMT_UYVY, 32769, 1), 0},
    {desc(PC_FMT_UYVY, 10, 10, 19), 0}, // row shorter than the pixels
    {desc(PC_FMT_V210, 10, 10, 64), 0},
    {desc(PC_FMT_I210, 4, 4, 9), 0},    // odd pitch of 16-bit samples
    {desc(0x31313131u, 4, 4), 0},
    {desc(PC_FMT_BGRA, 32768, 32768), 0}, // over 4 GiB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pcFrameBytes(&c.d), c.bytes) << std::hex << c.d.fourcc << std::dec << " " << c.d.width << "x"
                                           << c.d.height << " bpl " << c.d.bytesPerLine;
  }
  EXPECT_EQ(pcFrameBytes(nullptr), 0u);
  PCFRAMEDESC deep = desc(PC_FMT_I210, 4, 4);
  deep.bitDepth = 12;
  EXPECT_EQ(pcFrameBytes(&deep), 0u);
  deep.bitDepth = 10;
  EXPECT_EQ(pcFrameBytes(&deep), 64u);
}

// BGRA pictures into 4:2:2: legal-range BT.709 codes for HD (BT.601 below),
// a bottom-up picture's last row first, v210 holding the same codes x 4.
TEST(Pixconv, BgraBecomesPacked422)
{
  struct Px {
    uint8_t b, g, r;
    uint8_t y, cb, cr;  // BT.709
  };
  const Px kPx[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {0, 0, 255, 63, 102, 240},
                    {255, 0, 0, 32, 240, 118}};
  for (const Px& p : kPx) {
    // An HD-high picture two pixels wide: only its top row holds the colour.
    const int w = 2, h = 722;
    Bytes src(size_t(w) * 4 * h, 0), uyvy(size_t(w) * 2 * h), v210(128 * size_t(h));
    for (int x = 0; x < w; ++x) {
      // Bottom-up: the top row is the last in memory.
      uint8_t* o = &src[(size_t(h - 1) * w + size_t(x)) * 4];
      o[0] = p.b, o[1] = p.g, o[2] = p.r, o[3] = 255;
    }
    PCFRAMEDESC s = desc(PC_FMT_BGRA, w, h, 0, PC_FLAG_BT709);
    PCFRAMEDESC d8 = desc(PC_FMT_UYVY, w, h, 0, PC_FLAG_BT709);
    ASSERT_EQ(pcConvertFrame(&s, src.data(), &d8, uyvy.data()), PC_OK);
    EXPECT_EQ(uyvy[0], p.cb) << int(p.r) << "," << int(p.g) << "," << int(p.b);
    EXPECT_EQ(uyvy[1], p.y);
    EXPECT_EQ(uyvy[2], p.cr);
    EXPECT_EQ(uyvy[3], p.y);
    EXPECT_EQ(uyvy[5], 16);  // the next row is black
    PCFRAMEDESC d10 = desc(PC_FMT_V210, w, h, 0, PC_FLAG_BT709);
    ASSERT_EQ(pcConvertFrame(&s, src.data(), &d10, v210.data()), PC_OK);
    uint32_t w0;
    memcpy(&w0, v210.data(), 4);
    EXPECT_NEAR(double(w0 & 0x3FF), p.cb * 4.0, 2.0);
    EXPECT_NEAR(double((w0 >> 10) & 0x3FF), p.y * 4.0, 2.0);
    EXPECT_NEAR(double((w0 >> 20) & 0x3FF), p.cr * 4.0, 2.0);
  }
}

TEST(Pixconv, RefusesBadRequestsWithoutWriting)
{
  Bytes src(1 << 16, 0x40), dst(1 << 16, kGuard);
  struct Case {
    PCFRAMEDESC s, d;
    uint32_t result;
  };
  const Case cases[] = {
    {desc(PC_FMT_UYVY, 16, 8), desc(PC_FMT_V210, 18, 8), PC_ERR_SIZE},
    {desc(PC_FMT_UYVY, 16, 8), desc(PC_FMT_V210, 16, 9), PC_ERR_SIZE},
    {desc(PC_FMT_UYVY, 16, 8, 30), desc(PC_FMT_V210, 16, 8), PC_ERR_SIZE},
    {desc(PC_FMT_UYVY, 16, 8), desc(PC_FMT_BGRA, 16, 8, 60), PC_ERR_SIZE},
    {desc(PC_FMT_BGRA, 16, 8), desc(PC_FMT_I420, 16, 8), PC_ERR_UNSUPPORTED},
    {desc(PC_FMT_I420, 16, 8), desc(PC_FMT_V210, 16, 8), PC_ERR_UNSUPPORTED},
    {desc(PC_FMT_I420, 16, 8), desc(PC_FMT_I422, 16, 8), PC_ERR_UNSUPPORTED},
    {desc(0x20202020u, 16, 8), desc(PC_FMT_UYVY, 16, 8), PC_ERR_UNSUPPORTED},
    {desc(PC_FMT_UYVY, -1, 8), desc(PC_FMT_UYVY, -1, 8), PC_ERR_SIZE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pcConvertFrame(&c.s, src.data(), &c.d, dst.data()), c.result) << std::hex << c.s.fourcc << "->"
                                                                            << c.d.fourcc;
  }
  const PCFRAMEDESC s = desc(PC_FMT_UYVY, 16, 8), d = desc(PC_FMT_V210, 16, 8);
  EXPECT_EQ(pcConvertFrame(nullptr, src.data(), &d, dst.data()), PC_ERR_ARG);
  EXPECT_EQ(pcConvertFrame(&s, nullptr, &d, dst.data()), PC_ERR_ARG);
  EXPECT_EQ(pcConvertFrame(&s, src.data(), &d, nullptr), PC_ERR_ARG);
  // In-place or overlapping frames.
  EXPECT_EQ(pcConvertFrame(&s, src.data(), &d, src.data() + 16), PC_ERR_ARG);
  // 16-bit planes on an odd address.
  const PCFRAMEDESC p10 = desc(PC_FMT_I210, 16, 8);
  EXPECT_EQ(pcConvertFrame(&p10, src.data() + 1, &d, dst.data()), PC_ERR_ARG);
  for (uint8_t b : dst) ASSERT_EQ(b, kGuard);
  EXPECT_STRNE(pcResultText(PC_ERR_SIZE), pcResultText(PC_ERR_ARG));
}

TEST(Pixconv, OddSizesStayInBoundsAndRoundTrip)
{
  // Widths that end on every position of a v210 group and of a pixel pair.
  for (int w = 1; w <= 13; ++w) {
    for (int h : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      const PCFRAMEDESC u = desc(PC_FMT_UYVY, w, h), v = desc(PC_FMT_V210, w, h);
      Bytes uyvy = randomBytes(pcFrameBytes(&u), uint32_t(w * 10 + h));
      for (auto& b : uyvy) b = uint8_t(16 + b % 200); // clear of the clipped codes
      if (w & 1) // the filler luma of the half pair repeats the last pixel's
        for (int y = 0; y < h; ++y) uyvy[size_t(y) * pcFrameBytes(&u) / size_t(h) + size_t(2 * w + 1)] =
            uyvy[size_t(y) * pcFrameBytes(&u) / size_t(h) + size_t(2 * w - 1)];
      const Bytes v210 = convert(u, uyvy, v);
      EXPECT_EQ(convert(v, v210, u), uyvy);
      // Planar 4:2:2 and back.
      EXPECT_EQ(convert(desc(PC_FMT_I422, w, h), convert(u, uyvy, desc(PC_FMT_I422, w, h)), u), uyvy);
      // Every other conversion at least keeps to its buffers.
      convert(u, uyvy, desc(PC_FMT_BGRA, w, h));
      convert(u, uyvy, desc(PC_FMT_I420, w, h));
      convert(u, uyvy, desc(PC_FMT_I444, w, h));
      for (uint32_t f : {PC_FMT_I420, PC_FMT_YV12, PC_FMT_I444}) {
        const PCFRAMEDESC p = desc(f, w, h);
        convert(p, randomBytes(pcFrameBytes(&p), 5), u);
      }
      for (uint32_t f : {PC_FMT_I010, PC_FMT_I210, PC_FMT_I410}) {
        const PCFRAMEDESC p = desc(f, w, h);
        convert(p, random10(pcFrameBytes(&p) / 2, 6), v);
      }
    }
  }
}

TEST(Pixconv, PitchedRowsLeaveTheirPaddingAlone)
{
  const int w = 10, h = 4;
  const PCFRAMEDESC s = desc(PC_FMT_I422, w, h, 16), d = desc(PC_FMT_UYVY, w, h, 32);
  Bytes src = randomBytes(pcFrameBytes(&s), 9);
  Bytes out = convert(s, src, d);
  Bytes tight = convert(desc(PC_FMT_I422, w, h, 16), src, desc(PC_FMT_UYVY, w, h));
  Bytes pitched(pcFrameBytes(&d), kGuard);
  ASSERT_EQ(pcConvertFrame(&s, src.data(), &d, pitched.data()), PC_OK);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(0, memcmp(&pitched[size_t(y) * 32], &tight[size_t(y) * 20], 20));
    for (int x = 20; x < 32; ++x) EXPECT_EQ(pitched[size_t(y) * 32 + size_t(x)], kGuard);
  }
}

TEST(Pixconv, V210OutputAvoidsReservedCodesAndPadsWithZero)
{
  const int w = 8, h = 1; // 8 pixels: one whole group, one of 2, then padding to 128 bytes
  const PCFRAMEDESC s = desc(PC_FMT_I210, w, h);
  Bytes src(pcFrameBytes(&s));
  const uint16_t vals[] = {0, 1023, 3, 1020, 512, 4, 1019, 0xFFFF};
  for (size_t i = 0; i < src.size() / 2; ++i) memcpy(&src[2 * i], &vals[i % 8], 2);
  const Bytes out = convert(s, src, desc(PC_FMT_V210, w, h));
  for (int word = 0; word < 8; ++word) {
    uint32_t v;
    memcpy(&v, &out[size_t(word) * 4], 4);
    EXPECT_EQ(v >> 30, 0u);
    for (int k = 0; k < 3; ++k) {
      const uint32_t x = (v >> (10 * k)) & 0x3FF;
      if (word >= 4 && !(word == 4) && !(word == 5 && k == 0)) {
        EXPECT_EQ(x, 0u) << word << " " << k; // past the width
      } else {
        EXPECT_GE(x, 4u);
        EXPECT_LE(x, 1019u);
      }
    }
  }
  for (size_t i = 32; i < out.size(); ++i) ASSERT_EQ(out[i], 0);
}

TEST(Pixconv, ThreadedFramesEqualSingleThreaded)
{
  struct Case {
    uint32_t from, to;
  };
  const Case cases[] = {
    {PC_FMT_I420, PC_FMT_UYVY}, {PC_FMT_I422, PC_FMT_UYVY}, {PC_FMT_I444, PC_FMT_2VUY},
    {PC_FMT_UYVY, PC_FMT_V210}, {PC_FMT_V210, PC_FMT_UYVY}, {PC_FMT_UYVY, PC_FMT_BGRA},
    {PC_FMT_UYVY, PC_FMT_I422}, {PC_FMT_UYVY, PC_FMT_I420}, {PC_FMT_I010, PC_FMT_V210},
    {PC_FMT_I210, PC_FMT_V210},
  };
  for (const Case& c : cases) {
    for (int h : {1080, 1081}) {
      SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + " h " + std::to_string(h));
      const PCFRAMEDESC s = desc(c.from, 1920, h);
      const bool deep = c.from == PC_FMT_I010 || c.from == PC_FMT_I210;
      const Bytes src = deep ? random10(pcFrameBytes(&s) / 2, 11) : randomBytes(pcFrameBytes(&s), 11);
      const Bytes threaded = convert(s, src, desc(c.to, 1920, h));
      const Bytes single = convert(s, src, desc(c.to, 1920, h, 0, PC_FLAG_NO_THREADS));
      EXPECT_TRUE(threaded == single);
    }
  }
}

TEST(Pixconv, SameLayoutCopiesRowsAndTurnsBitmaps)
{
  const int w = 3, h = 4;
  const PCFRAMEDESC up = desc(PC_FMT_BGRA, w, h), down = desc(PC_FMT_BGRA, w, -h, 16);
  const Bytes src = randomBytes(pcFrameBytes(&up), 2);
  const Bytes out = convert(up, src, down);
  for (int y = 0; y < h; ++y) EXPECT_EQ(0, memcmp(&out[size_t(y) * 16], &src[size_t(h - 1 - y) * 12], 12));
  const PCFRAMEDESC i420 = desc(PC_FMT_I420, 5, 5), yv12 = desc(PC_FMT_YV12, 5, 5);
  const Bytes p = randomBytes(pcFrameBytes(&i420), 4);
  EXPECT_EQ(convert(yv12, convert(i420, p, yv12), i420), p);
}

// ---------------------------------------------------------------------------
// PixConv-shaped routines.

TEST(Pixconv, FromPlanarWritesThePositionsItIsGiven)
{
  const int w = 64, h = 6;
  for (int kind = 0; kind <= 2; ++kind) {
    SCOPED_TRACE(kind);
    const uint32_t fcc = kind == 0 ? PC_FMT_I420 : kind == 1 ? PC_FMT_I422 : PC_FMT_I444;
    const PCFRAMEDESC p = desc(fcc, w, h);
    const Bytes planes = randomBytes(pcFrameBytes(&p), uint32_t(kind + 20));
    const uint8_t* y = planes.data();
    const uint8_t* cb = y + w * h;
    const uint8_t* cr = cb + (kind == 2 ? w * h : kind == 1 ? w * h / 2 : w * h / 4);
    const Bytes ref = convert(p, planes, desc(PC_FMT_UYVY, w, h));

    Bytes uyvy(size_t(w) * h * 2, 0);
    ASSERT_EQ(cycbcr_fromplanar(y, cb, cr, uyvy.data() + 1, uyvy.data(), uyvy.data() + 2, w, h, 2 * w, w, kind),
              PC_OK);
    EXPECT_EQ(uyvy, ref);

    // YUY2 order: Y0 U Y1 V; a negative height means the same rows.
    Bytes yuy2(uyvy.size(), 0);
    ASSERT_EQ(cycbcr_fromplanar(y, cb, cr, yuy2.data(), yuy2.data() + 1, yuy2.data() + 3, w, -h, 2 * w, w, kind),
              PC_OK);
    for (size_t i = 0; i < yuy2.size(); i += 4) {
      ASSERT_EQ(yuy2[i], ref[i + 1]);
      ASSERT_EQ(yuy2[i + 1], ref[i]);
      ASSERT_EQ(yuy2[i + 2], ref[i + 3]);
      ASSERT_EQ(yuy2[i + 3], ref[i + 2]);
    }

    // And apart again: 4:2:2 exactly; 4:2:0 and 4:4:4 match pcConvertFrame.
    Bytes back(planes.size());
    uint8_t* by = back.data();
    uint8_t* bcb = by + (cb - y);
    uint8_t* bcr = by + (cr - y);
    ASSERT_EQ(cycbcr_toplanar(uyvy.data() + 1, uyvy.data(), uyvy.data() + 2, by, bcb, bcr, w, h, w, 2 * w, kind),
              PC_OK);
    EXPECT_EQ(back, convert(desc(PC_FMT_UYVY, w, h), uyvy, p));
    if (kind == 1) {
      EXPECT_EQ(back, planes);
    }
  }
}

TEST(Pixconv, FromPlanarRefusesBadArguments)
{
  Bytes planes(4096, 0x80), out(4096, kGuard);
  uint8_t* o = out.data();
  const uint8_t* s = planes.data();
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 1, o, o + 2, 16, 8, 32, 16, 3), PC_ERR_MODE);
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 1, o, o + 2, 0, 8, 32, 16, 1), PC_ERR_SIZE);
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 1, o, o + 2, 16, 8, 30, 16, 1), PC_ERR_SIZE);
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 1, o, o + 2, 16, 8, 32, 15, 1), PC_ERR_SIZE);
  // An odd width needs whole pairs: a pitch of 2 x width would run into the next row.
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 1, o, o + 2, 15, 8, 30, 15, 1), PC_ERR_SIZE);
  // Positions that are no packed layout.
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 1, o + 1, o + 2, 16, 8, 32, 16, 1), PC_ERR_ARG);
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 2, o, o + 1, 16, 8, 32, 16, 1), PC_ERR_ARG);
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 1, o, o + 9, 16, 8, 32, 16, 1), PC_ERR_ARG);
  EXPECT_EQ(cycbcr_fromplanar(nullptr, s + 256, s + 512, o + 1, o, o + 2, 16, 8, 32, 16, 1), PC_ERR_ARG);
  for (uint8_t b : out) ASSERT_EQ(b, kGuard);
  EXPECT_EQ(cycbcr_fromplanar(s, s + 256, s + 512, o + 1, o, o + 2, 15, 8, 32, 15, 1), PC_OK);
}

TEST(Pixconv, FlipVert)
{
  const int pitch = 12, h = 5;
  const Bytes src = randomBytes(size_t(pitch) * h, 1);
  Bytes out(src.size());
  ASSERT_EQ(ccnvt_flip_vert(out.data(), src.data(), 3, h, pitch), PC_OK);
  for (int y = 0; y < h; ++y) EXPECT_EQ(0, memcmp(&out[size_t(y) * pitch], &src[size_t(h - 1 - y) * pitch], pitch));
  Bytes inPlace(src);
  ASSERT_EQ(ccnvt_flip_vert(inPlace.data(), inPlace.data(), 3, -h, pitch), PC_OK);
  EXPECT_EQ(inPlace, out);
  // Rows longer than the stack buffer used for swapping.
  Bytes wide = randomBytes(10000 * 2, 3), wideFlipped(wide);
  ASSERT_EQ(ccnvt_flip_vert(wideFlipped.data(), wideFlipped.data(), 2500, 2, 10000), PC_OK);
  EXPECT_EQ(0, memcmp(wideFlipped.data(), wide.data() + 10000, 10000));
  EXPECT_EQ(ccnvt_flip_vert(out.data(), src.data(), 0, h, pitch), PC_ERR_SIZE);
  EXPECT_EQ(ccnvt_flip_vert(out.data(), src.data(), 3, h, 0), PC_ERR_SIZE);
  EXPECT_EQ(ccnvt_flip_vert(inPlace.data() + 1, inPlace.data(), 3, h, pitch), PC_ERR_ARG);
  EXPECT_EQ(ccnvt_flip_vert(nullptr, src.data(), 3, h, pitch), PC_ERR_ARG);
}

TEST(Pixconv, ChangeField)
{
  const int bpl = 8, h = 5;
  Bytes src(size_t(bpl) * h);
  for (int y = 0; y < h; ++y) memset(&src[size_t(y) * bpl], 'a' + y, bpl);
  struct Case {
    int mode;
    const char* rows; // source row of each result row
  };
  const Case cases[] = {
    {1, "aacce"}, {10, "aacce"}, {12, "aacce"}, // first field kept
    {9, "bbdde"}, {11, "bbdde"}, {13, "bbdde"}, // second field kept; the unpaired last row stays
    {3, "badce"},                               // fields swapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Bytes out(src.size(), 0), inPlace(src);
    ASSERT_EQ(ccnvt_change_field_rgb(src.data(), c.mode, 2, h, bpl, out.data(), 0), PC_OK);
    ASSERT_EQ(ccnvt_change_field_rgb(inPlace.data(), c.mode, 2, h, bpl, inPlace.data(), 0), PC_OK);
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(out[size_t(y) * bpl], uint8_t(c.rows[y])) << y;
      EXPECT_EQ(out[size_t(y) * bpl + bpl - 1], uint8_t(c.rows[y])) << y;
    }
    EXPECT_EQ(inPlace, out);
  }
  Bytes out(src.size());
  EXPECT_EQ(ccnvt_change_field_rgb(src.data(), 7, 2, h, bpl, out.data(), 0), PC_ERR_MODE);
  EXPECT_EQ(ccnvt_change_field_rgb(src.data(), 9, 2, h, 0, out.data(), 0), PC_ERR_SIZE);
  EXPECT_EQ(ccnvt_change_field_rgb(src.data(), 9, 2, h, bpl, src.data() + 4, 0), PC_ERR_ARG);
}

TEST(Pixconv, ChangeFieldYuvInterleavesTwoPictures)
{
  const int bpl = 8, h = 5;
  Bytes frame(size_t(bpl) * h), still(frame.size());
  for (int y = 0; y < h; ++y) {
    memset(&frame[size_t(y) * bpl], 'a' + y, bpl);
    memset(&still[size_t(y) * bpl], 'A' + y, bpl);
  }
  struct Case {
    int mode;
    const char* rows; // each result row: lower case from the frame, upper case from the still
  };
  const Case cases[] = {
    {8, "aBcDe"}, // the frame's first field, the still's second
    {5, "AbCdE"}, // the other way round
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Bytes out(frame);
    ASSERT_EQ(ccnvt_change_field_yuv(out.data(), c.mode, 4, h, bpl, still.data()), PC_OK);
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(out[size_t(y) * bpl], uint8_t(c.rows[y])) << y;
      EXPECT_EQ(out[size_t(y) * bpl + bpl - 1], uint8_t(c.rows[y])) << y; // the whole pitch moves
    }
    Bytes neg(frame);
    ASSERT_EQ(ccnvt_change_field_yuv(neg.data(), c.mode, 4, -h, bpl, still.data()), PC_OK);
    EXPECT_EQ(neg, out);
  }
  Bytes same(frame);
  EXPECT_EQ(ccnvt_change_field_yuv(same.data(), 8, 4, h, bpl, same.data()), PC_OK);
  EXPECT_EQ(same, frame);

  struct Bad {
    const char* what;
    bool nullData, nullOther;
    int mode, width, height, bpl;
    bool overlap;
    uint32_t result;
  };
  const Bad bad[] = {
    {"null data", true, false, 8, 4, h, bpl, false, PC_ERR_ARG},
    {"null still", false, true, 8, 4, h, bpl, false, PC_ERR_ARG},
    {"unknown mode", false, false, 3, 4, h, bpl, false, PC_ERR_MODE},
    {"zero width", false, false, 8, 0, h, bpl, false, PC_ERR_SIZE},
    {"zero height", false, false, 8, 4, 0, bpl, false, PC_ERR_SIZE},
    {"zero pitch", false, false, 8, 4, h, 0, false, PC_ERR_SIZE},
    {"pitch under the row", false, false, 8, 5, h, bpl, false, PC_ERR_SIZE}, // 5 pixels: 3 pairs, 12 bytes
    {"overlapping", false, false, 5, 4, h, bpl, true, PC_ERR_ARG},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Bytes buf(frame.size() * 2, kGuard);
    Bytes other(still);
    uint8_t* d = b.nullData ? nullptr : buf.data();
    const uint8_t* o = b.nullOther ? nullptr : (b.overlap ? buf.data() + bpl : other.data());
    EXPECT_EQ(ccnvt_change_field_yuv(d, b.mode, b.width, b.height, b.bpl, o), b.result);
    for (uint8_t v : buf) ASSERT_EQ(v, kGuard);
  }
}

// Repeated dissolve steps until the routine reports the still reached.
int dissolveCalls(Bytes& frame, const Bytes& still, int bpl, int width, uint32_t fourcc, int height)
{
  for (int n = 1; n <= 200; ++n)
    if (ccnvt_copy_dissolve(frame.data(), still.data(), bpl, width, fourcc, height)) return n;
  return -1;
}

uint32_t v210Sample(const Bytes& b, size_t word, int k)
{
  const uint32_t w = uint32_t(b[word * 4]) | uint32_t(b[word * 4 + 1]) << 8 | uint32_t(b[word * 4 + 2]) << 16 |
                     uint32_t(b[word * 4 + 3]) << 24;
  return (w >> (10 * k)) & 0x3FFu;
}

TEST(Pixconv, DissolveFadesTowardsTheStillAndReachesIt)
{
  struct Case {
    const char* what;
    uint32_t fourcc;
    int width, bpl, rowBytes;
  };
  const Case cases[] = {
    {"yuv2", PC_FMT_2VUY, 5, 16, 12}, // odd width: three pairs
    {"UYVY", PC_FMT_UYVY, 4, 10, 8},
    {"BGRA", PC_FMT_BGRA, 3, 14, 12},
    {"v210", PC_FMT_V210, 50, 260, 256}, // two 48-pixel groups
  };
  const int h = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes frame(size_t(c.bpl) * h), still(frame.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < c.bpl; ++x) {
        const bool pad = x >= c.rowBytes;
        frame[size_t(y) * c.bpl + x] = pad ? 0xEE : uint8_t(x & 1 ? 0x00 : 0xFF);
        still[size_t(y) * c.bpl + x] = pad ? 0x11 : uint8_t(x & 1 ? 0xFF : 0x00);
      }
    Bytes start(frame);
    ASSERT_EQ(ccnvt_copy_dissolve(frame.data(), still.data(), c.bpl, c.width, c.fourcc, h), 0);
    // the first step moves each sample part of the way, not all of it
    if (c.fourcc == PC_FMT_V210) {
      const uint32_t a = v210Sample(start, 0, 0), t = v210Sample(still, 0, 0), v = v210Sample(frame, 0, 0);
      EXPECT_NE(v, a);
      EXPECT_NE(v, t);
      EXPECT_LE(v > t ? v - t : t - v, a > t ? a - t : t - a);
      EXPECT_EQ(frame[3] & 0xC0, start[3] & 0xC0); // bits 30-31 stay
    } else {
      EXPECT_NE(frame[0], start[0]);
      EXPECT_NE(frame[0], still[0]);
      EXPECT_LT(frame[0], start[0]);
    }
    const int calls = dissolveCalls(frame, still, c.bpl, c.width, c.fourcc, h);
    EXPECT_GT(calls, 8);  // a fade of several frames, not a cut
    EXPECT_LT(calls, 100);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < c.bpl; ++x) {
        const size_t i = size_t(y) * c.bpl + x;
        if (x >= c.rowBytes) {
          ASSERT_EQ(frame[i], 0xEE) << "padding written, row " << y;
        } else if (c.fourcc != PC_FMT_V210) {
          ASSERT_LE(std::abs(int(frame[i]) - int(still[i])), 1) << y << "," << x;
        }
      }
    if (c.fourcc == PC_FMT_V210) {
      for (size_t w = 0; w < size_t(c.rowBytes) / 4; ++w)
        for (int k = 0; k < 3; ++k)
          ASSERT_LE(std::abs(int(v210Sample(frame, w, k)) - int(v210Sample(still, w, k))), 1) << w << "," << k;
    }
    // once there, every further call says so at once
    EXPECT_EQ(ccnvt_copy_dissolve(frame.data(), still.data(), c.bpl, c.width, c.fourcc, -h), 1);
  }
  Bytes same(16, 7);
  EXPECT_EQ(ccnvt_copy_dissolve(same.data(), same.data(), 8, 2, PC_FMT_2VUY, 2), 1);
}

TEST(Pixconv, DissolveRefusesWithoutWriting)
{
  const int bpl = 16, h = 4;
  struct Bad {
    const char* what;
    bool nullData, nullStill;
    int bpl, width, height;
    uint32_t fourcc;
    bool overlap;
  };
  const Bad bad[] = {
    {"null data", true, false, bpl, 4, h, PC_FMT_2VUY, false},
    {"null still", false, true, bpl, 4, h, PC_FMT_2VUY, false},
    {"zero width", false, false, bpl, 0, h, PC_FMT_2VUY, false},
    {"zero height", false, false, bpl, 4, 0, PC_FMT_2VUY, false},
    {"zero pitch", false, false, 0, 4, h, PC_FMT_2VUY, false},
    {"yuv2 row over the pitch", false, false, bpl, 9, h, PC_FMT_2VUY, false}, // 5 pairs, 20 bytes
    {"BGRA row over the pitch", false, false, bpl, 5, h, PC_FMT_BGRA, false},
    {"v210 row over the pitch", false, false, bpl, 1, h, PC_FMT_V210, false}, // 128 bytes
    {"unknown code", false, false, bpl, 4, h, PC_FMT_I420, false},
    {"overlapping", false, false, bpl, 4, h, PC_FMT_2VUY, true},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Bytes buf(size_t(bpl) * h * 2, kGuard);
    const Bytes still(size_t(bpl) * h, 0x00);
    uint8_t* d = b.nullData ? nullptr : buf.data();
    const uint8_t* s = b.nullStill ? nullptr : (b.overlap ? buf.data() + 2 : still.data());
    EXPECT_EQ(ccnvt_copy_dissolve(d, s, b.bpl, b.width, b.fourcc, b.height), 0);
    for (uint8_t v : buf) ASSERT_EQ(v, kGuard);
  }
}

} // namespace
