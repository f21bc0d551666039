// The shared JPEG writer: what it writes decodes in ffmpeg to the picture
// given, in both layouts and with padded rows; what it cannot write leaves
// nothing behind and returns, never ends the process.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixconv_jpeg.h"
#include "scratch_cleanup.h"

namespace {

// Checks the JPEG writer by round trip: a computed RGB gradient is laid out in each pixel format,
// written at quality 95, decoded by ffmpeg to packed RGB and scored against the gradient by
// signal-to-noise ratio. The decode and scoring helpers turn their failures into values that miss
// the threshold, so a broken step fails the test. A second test feeds a table of refused calls,
// then one accepted call, into a scratch folder and looks at return codes and at whether the
// output appears.
bool haveFfmpeg() { return system("ffmpeg -version >/dev/null 2>&1") == 0; }

std::string makeDir()
{
  // mkdtemp fills in the X's in place, so this must be a writable array; the result points into it
  // and is copied into the returned string.
  char tmpl[] = "/tmp/pcjpegXXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) return "";
  lumrixtest::removeAtExit(d);
  return d;
}

bool exists(const std::string& p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// ffmpeg's decode of a JPEG as packed RGB.
std::vector<uint8_t> decodeRgb(const std::string& jpg, const std::string& raw)
{
  const std::string cmd = "ffmpeg -v error -y -i '" + jpg + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'";
  // A failed decode gives an empty vector, which psnr scores as -1, below the 30 dB asked for.
  if (system(cmd.c_str()) != 0) return {};
  std::vector<uint8_t> out;
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  if (a.size() != b.size() || a.empty()) return -1;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Identical pictures would divide by zero below; 1000 stands in for a perfect match. A mean
  // squared error of 65.025 gives 65025 / 65.025 = 1000, hence 30 dB.
  if (se == 0) return 1000;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(PcJpeg, BothLayoutsDecodeInFfmpegToThePictureGiven)
{
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const std::string dir = makeDir();
  ASSERT_FALSE(dir.empty());
  const uint32_t w = 96, h = 64;
  std::vector<uint8_t> rgb((size_t)w * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgb[((size_t)y * w + x) * 3];
      // Red and green span 0 to 255, and blue peaks at 95 + 63 = 158, so it never wraps.
      p[0] = (uint8_t)(x * 255 / (w - 1)), p[1] = (uint8_t)(y * 255 / (h - 1)), p[2] = (uint8_t)((x + y) & 0xFF);
    }
  const struct {
    uint32_t layout, bpp, pad;
  } cases[] = {{PC_JPEG_RGB, 3, 0}, {PC_JPEG_BGRA, 4, 0}, {PC_JPEG_RGB, 3, 17}, {PC_JPEG_BGRA, 4, 32}};
  int k = 0;
  for (const auto& c : cases) {
    // Padded rows are 96 * 3 + 17 = 305 or 96 * 4 + 32 = 416 bytes; unpadded cases pass stride 0
    // to the writer instead.
    const uint32_t stride = w * c.bpp + c.pad;
    // Padding stays 0xEE, so reading it as pixels would lower the score.
    std::vector<uint8_t> px((size_t)stride * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* s = &rgb[((size_t)y * w + x) * 3];
        uint8_t* d = &px[(size_t)y * stride + x * c.bpp];
        if (c.layout == PC_JPEG_RGB) d[0] = s[0], d[1] = s[1], d[2] = s[2];
        else d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0x11;
      }
    const std::string jpg = dir + "/p" + std::to_string(k) + ".jpg";
    ASSERT_EQ(pcWriteJpegFile(jpg.c_str(), px.data(), w, h, c.pad ? stride : 0, c.layout, 95), 0) << k;
    EXPECT_GE(psnr(decodeRgb(jpg, dir + "/p" + std::to_string(k) + ".rgb"), rgb), 30.0) << "case " << k;
    ++k;
  }
}

TEST(PcJpeg, WhatCannotBeWrittenLeavesNothingAndReturns)
{
  const std::string dir = makeDir();
  ASSERT_FALSE(dir.empty());
  std::vector<uint8_t> px(64 * 64 * 4, 0x40);
  const std::string out = dir + "/x.jpg";
  const struct {
    const char* path;
    const uint8_t* pixels;
    uint32_t w, h, stride, layout;
    int32_t want;
  } cases[] = {
      {out.c_str(), nullptr, 8, 8, 0, PC_JPEG_RGB, -1},
      {nullptr, px.data(), 8, 8, 0, PC_JPEG_RGB, -1},
      {"", px.data(), 8, 8, 0, PC_JPEG_RGB, -1},
      {out.c_str(), px.data(), 0, 8, 0, PC_JPEG_RGB, -1},
      {out.c_str(), px.data(), 8, 0, 0, PC_JPEG_RGB, -1},
      {out.c_str(), px.data(), 70000, 1, 0, PC_JPEG_RGB, -1},
      {out.c_str(), px.data(), 8, 8, 20, PC_JPEG_RGB, -1},   // row shorter than 8 pixels
      {out.c_str(), px.data(), 8, 8, 0, 7, -1},              // no such layout
      {"/proc/no/such/folder/x.jpg", px.data(), 8, 8, 0, PC_JPEG_BGRA, -2},
  };
  // The 70000-wide case exceeds JPEG's 16-bit dimensions. Every case checks the same output path,
  // so the successful write has to come after the loop.
  for (const auto& c : cases) {
    EXPECT_EQ(pcWriteJpegFile(c.path, c.pixels, c.w, c.h, c.stride, c.layout, 90), c.want) << c.w << "x" << c.h;
    EXPECT_FALSE(exists(out));
  }
  // Quality outside 1..100 is brought into it.
  EXPECT_EQ(pcWriteJpegFile(out.c_str(), px.data(), 8, 8, 0, PC_JPEG_RGB, 1000), 0);
  EXPECT_TRUE(exists(out));
}

} // namespace
