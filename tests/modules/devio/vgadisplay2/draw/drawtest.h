// Shared pieces of the renderer tests: a board stand-in and picture helpers.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vdraw.h"

namespace drawtest {
namespace {

// Copies the four characters in memory order, so on a little-endian machine the first one becomes
// the lowest byte: "012v" gives 0x76323130. The string must hold at least four characters.
inline uint32_t Fcc(const char* s)
{
  uint32_t v;
  memcpy(&v, s, 4);
  return v;
}

// The line length comes from the caller because it does not always follow from width and bits:
// v210 packs 6 pixels into 16 bytes, so 1920 pixels take 5120 bytes, not 1920 * 20 / 8 = 4800.
inline XJQVIDEO Format(uint32_t fourcc, int32_t w, int32_t h, uint16_t bits, uint32_t bytesPerLine,
                       uint32_t rate = 25, uint32_t scale = 1)
{
  XJQVIDEO v;
  // Whatever is not set below stays zero, the name and sizeImage included; a test that needs them
  // fills them in afterwards.
  memset(&v, 0, sizeof(v));
  v.bmi.size = 40;
  v.bmi.width = w;
  v.bmi.height = h;
  v.bmi.planes = 1;
  v.bmi.bitCount = bits;
  v.bmi.compression = fourcc;
  v.bytesPerLine = bytesPerLine;
  v.rate = rate;
  v.scale = scale;
  return v;
}

// What the renderers read of a board.
class Host : public IVDrawHost {
 public:
  XJQVIDEO source{};
  // While false, DrawSourceFormat answers null, so filling source alone has no effect.
  bool haveSource = false;
  uint32_t modeFlags = 0;
  uint32_t colorSpace = 0;
  uint32_t percent = 500;
  uint32_t transfer = 0;
  // Borrowed: the host never deletes it.
  CVGAVideoWindow* window = nullptr;
  DFRAME shown{};
  int grabs = 0;

  uint32_t DrawModeFlags() const override { return modeFlags; }
  const XJQVIDEO* DrawSourceFormat() const override { return haveSource ? &source : nullptr; }
  uint32_t DrawColorSpace() const override { return colorSpace; }
  uint32_t DrawColorTransfer() const override { return transfer; }
  // Points into the host itself, so it is valid only as long as the host and must not be freed.
  DFRAME* DrawShownFrame() override { return &shown; }
  uint32_t DrawMaxSizePercent() const override { return percent; }
  CVGAVideoWindow* DrawWindow() const override { return window; }
  void DrawSaveFrameGrab(const DFRAME*, uint32_t) override { ++grabs; }
};

// The frame borrows the vector's buffer. The vector must outlive it and must not be resized
// meanwhile, or data dangles.
inline DFRAME MakeFrame(std::vector<uint8_t>& data, int32_t number = 0)
{
  DFRAME f;
  memset(&f, 0, sizeof(f));
  f.version = DFRAME_RECORD_SIZE;
  f.flags = DFRAME_F_VALID;
  f.frameNumber = number;
  f.data = data.data();
  f.capacity = (uint32_t)data.size();
  f.length = (uint32_t)data.size();
  return f;
}

// PSNR of the colour channels of two BGRA pictures of the same size.
inline double PsnrBGRA(const uint8_t* a, const uint8_t* b, size_t pixels)
{
  double se = 0;
  // The fourth byte of each pixel, alpha, is left out, which is why the mean below divides by
  // three per pixel.
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = (double)a[i * 4 + c] - (double)b[i * 4 + c];
      se += d * d;
    }
  // Equal pictures would divide by zero below; 99 stands in for an infinite ratio.
  if (se == 0) return 99.0;
  const double mse = se / (pixels * 3.0);
  // An error of 1 in every channel gives 48.1 dB; 40 dB allows a mean square error of about 6.5.
  return 10.0 * log10(255.0 * 255.0 / mse);
}

constexpr int32_t kW = 1920, kH = 1080;

// The fixtures' folder, removed when the program ends.
struct TempFolder {
  std::string dir;
  TempFolder()
  {
    // A writable array, because mkdtemp replaces the X's in place. On failure dir stays empty and
    // the destructor removes nothing.
    char tmpl[] = "/tmp/lumrix-vdraw-XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
  }
  ~TempFolder()
  {
    if (!dir.empty()) (void)system(("rm -rf '" + dir + "'").c_str());
  }
};

[[maybe_unused]] std::string TempDir()
{
  // Made on the first call and removed at normal program exit. Being in an unnamed namespace, each
  // source file that includes this header gets its own folder.
  static TempFolder folder;
  return folder.dir;
}

// Only the exit status tells the result, as all output is discarded.
[[maybe_unused]] bool Run(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

[[maybe_unused]] std::vector<uint8_t> ReadAll(const std::string& path)
{
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A 4:2:2 source picture made by ffmpeg and ffmpeg's BGRA of it (BT.709,
// legal range in, full range out).
struct Fixture {
  std::vector<uint8_t> source, reference;
};

// If an ffmpeg step fails, both vectors come back empty, so callers check source before using the
// fixture.
[[maybe_unused]] Fixture MakeFixture(bool tenBit)
{
  Fixture fx;
  const std::string d = TempDir();
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  const std::string gen = "ffmpeg -y -v error -f lavfi -i testsrc2=s=" + size + ":r=25 -frames:v 1 ";
  // Chroma co-sited with the even pixels and interpolated between them, as
  // BT.709 4:2:2 sites it.
  const std::string ref =
      " -vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc:in_h_chr_pos=0:"
      "flags=bilinear+accurate_rnd+bitexact+full_chroma_int -pix_fmt bgra -f rawvideo ";
  if (!tenBit) {
    const std::string src = d + "/src.uyvy";
    if (!Run(gen + "-pix_fmt uyvy422 -f rawvideo " + src)) return fx;
    if (!Run("ffmpeg -y -v error -f rawvideo -pix_fmt uyvy422 -s " + size + " -i " + src + ref + d + "/ref8.bgra"))
      return fx;
    fx.source = ReadAll(src);
    fx.reference = ReadAll(d + "/ref8.bgra");
  } else {
    // The planar 10-bit file feeds both the v210 source and the BGRA reference, so the reference
    // does not depend on ffmpeg unpacking v210.
    const std::string yuv = d + "/src.yuv10";
    if (!Run(gen + "-pix_fmt yuv422p10le -f rawvideo " + yuv)) return fx;
    if (!Run("ffmpeg -y -v error -f rawvideo -pix_fmt yuv422p10le -s " + size + " -i " + yuv +
             " -c:v v210 -f rawvideo " + d + "/src.v210"))
      return fx;
    if (!Run("ffmpeg -y -v error -f rawvideo -pix_fmt yuv422p10le -s " + size + " -i " + yuv + ref + d +
             "/ref10.bgra"))
      return fx;
    fx.source = ReadAll(d + "/src.v210");
    fx.reference = ReadAll(d + "/ref10.bgra");
  }
  return fx;
}

} // namespace
} // namespace drawtest
