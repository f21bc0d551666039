// Display conversions: UYVY and v210 to BGRA / RGBA and back, against
// ffmpeg's conversions of the same pictures and against the matrices worked
// out in floating point.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pixconv.h"
#include "pixconv_display.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty buffer rather than an error, so the tests compare the
// size of what they read with the size they expect before using it.
Bytes readAll(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The stream is flushed and closed when it goes out of scope, so the bytes are in the file before
// the caller starts ffmpeg on it.
void writeAll(const std::string& path, const Bytes& b)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// PSNR over the colour bytes (every fourth byte, alpha, left out).
double psnrRgb(const Bytes& a, const Bytes& b)
{
  // Buffers that can't be compared score 0, which fails a minimum PSNR check, and an empty pair
  // never reaches the division by n below.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  // Identical pictures have no error to divide by and would be infinite, so they score 99.
  // Otherwise se / n is the mean squared error: an error of 1 on each colour byte gives 10 *
  // log10(65025), about 48.1 dB, and the 40 dB floor used below stands for a mean squared error of
  // about 6.5.
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// One colour setting named twice: as the option bits for our conversions and as the words for
// ffmpeg's scale filter. The two must describe the same matrix and range, or the comparison
// measures the mismatch instead of the conversion.
struct Colour {
  uint32_t option;
  const char* ffMatrix;
  const char* ffRange;
};
// Each of the three matrices in limited ("tv") and in full ("pc") range.
const Colour kColours[] = {
    {PC_DISP_BT601, "bt601", "tv"},
    {PC_DISP_BT709, "bt709", "tv"},
    {PC_DISP_BT2020, "bt2020", "tv"},
    {PC_DISP_BT601 | PC_DISP_FULL_RANGE, "bt601", "pc"},
    {PC_DISP_BT709 | PC_DISP_FULL_RANGE, "bt709", "pc"},
    {PC_DISP_BT2020 | PC_DISP_FULL_RANGE, "bt2020", "pc"},
};

// Each test gets its own temporary directory, through which raw pictures pass to and from the
// ffmpeg command line.
class PixconvDisplayFfmpeg : public ::testing::Test {
 protected:
  // 1920 is a multiple of 48, so v210 rows here have no part group and no padding: 40 blocks of
  // 128 bytes, 5120 in all. Other widths are left to the tests below.
  static constexpr int kW = 1920, kH = 1080;
  void SetUp() override
  {
    // A skip here ends SetUp before dir_ is set and keeps the test body from running, but TearDown
    // still runs.
    if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pixconv_display_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override
  {
    // dir_ is empty when SetUp skipped or could not make the directory, and then there is nothing
    // to remove.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }
  // ASSERT_EQ needs a function returning void and leaves only this one. After a failed command the
  // caller therefore carries on with the failure recorded. The -y matters because the helpers
  // below write to the same file names on each call.
  void ff(const std::string& args) const
  {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // testsrc2 in a planar 4:2:2 format, full or legal range.
  Bytes source(const std::string& pixFmt, bool full)
  {
    const std::string out = path("src_" + pixFmt + (full ? "_pc" : "_tv") + ".raw");
    // out_range rescales the generated picture, so the samples really fill the range that the
    // conversion is later told to expect.
    ff("-f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) +
       " -frames:v 1 -vf scale=out_range=" + (full ? "pc" : "tv") + " -pix_fmt " + pixFmt + " -f rawvideo " + out);
    return readAll(out);
  }
  // ffmpeg's BGRA of a raw planar picture, told that the chroma is co-sited
  // with the even pixels (as BT.601, BT.709 and BT.2020 4:2:2 sites it) and
  // interpolated linearly between them.
  Bytes ffToBgra(const Bytes& in, const std::string& pixFmt, const Colour& c)
  {
    // These two names are reused by each call, which works because the result is read back into
    // memory before returning.
    const std::string a = path("in.raw"), b = path("out.raw");
    writeAll(a, in);
    ff("-f rawvideo -pix_fmt " + pixFmt + " -s " + std::to_string(kW) + "x" + std::to_string(kH) + " -i " + a +
       " -vf scale=in_color_matrix=" + c.ffMatrix + ":in_range=" + c.ffRange +
       ":in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int -pix_fmt bgra -f rawvideo " + b);
    return readAll(b);
  }
  // ffmpeg's planar picture of a BGRA one.
  Bytes ffFromBgra(const Bytes& in, const std::string& pixFmt, const Colour& c)
  {
    const std::string a = path("rgb.raw"), b = path("yuv.raw");
    writeAll(a, in);
    // No chroma position is given in this direction, and the caller judges the result by its PSNR,
    // not by a limit on each sample.
    ff("-f rawvideo -pix_fmt bgra -s " + std::to_string(kW) + "x" + std::to_string(kH) + " -i " + a +
       " -vf scale=out_color_matrix=" + c.ffMatrix + ":out_range=" + c.ffRange +
       ":flags=accurate_rnd+bitexact -pix_fmt " + pixFmt + " -f rawvideo " + b);
    return readAll(b);
  }
  std::string dir_;
};

// The path is planar samples from ffmpeg, packed by pcConvertFrame and turned to BGRA by
// pcDisplayToRgb, against ffmpeg's own BGRA of the same planar samples. Both sides start from
// identical samples, so a difference comes from the packing or from the colour conversion.
TEST_F(PixconvDisplayFfmpeg, ToBgraMatchesFfmpeg)
{
  for (const Colour& c : kColours) {
    const bool full = (c.option & PC_DISP_FULL_RANGE) != 0;
    for (bool tenBit : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.ffMatrix << " " << c.ffRange << (tenBit ? " v210" : " uyvy"));
      const std::string pixFmt = tenBit ? "yuv422p10le" : "yuv422p";
      Bytes planar = source(pixFmt, full);
      if (tenBit) {
        // v210 holds no codes 0-3 and 1020-1023: both sides get the samples
        // the packed picture keeps.
        for (size_t i = 0; i + 1 < planar.size(); i += 2) {
          // Samples are two bytes, low byte first. A code of 0 becomes 4 and 1023 becomes 1019.
          // The clamped value goes back into planar, which feeds both our packing and ffmpeg's
          // conversion.
          const int v = std::min(1019, std::max(4, planar[i] | planar[i + 1] << 8));
          planar[i] = uint8_t(v), planar[i + 1] = uint8_t(v >> 8);
        }
      }
      // Our packed picture of the same samples.
      const PCFRAMEDESC p{tenBit ? PC_FMT_I210 : PC_FMT_I422, kW, kH, 0, 0, 0};
      const PCFRAMEDESC k{tenBit ? PC_FMT_V210 : PC_FMT_UYVY, kW, kH, 0, 0, 0};
      // Checks that ffmpeg's planar layout has the size the pixel layer expects before it is read
      // as such: 1920 x 1080 x 2 samples, of one byte or two.
      ASSERT_EQ(planar.size(), pcFrameBytes(&p));
      Bytes packed(pcFrameBytes(&k));
      ASSERT_EQ(pcConvertFrame(&p, planar.data(), &k, packed.data()), PC_OK);
      Bytes ours(size_t(kW) * kH * 4);
      ASSERT_EQ(pcDisplayToRgb(k.fourcc, packed.data(), pcDisplayRowBytes(k.fourcc, kW), packed.size(), ours.data(),
                               kW * 4, ours.size(), kW, kH, c.option),
                PC_OK);
      const Bytes ref = ffToBgra(planar, pixFmt, c);
      ASSERT_EQ(ref.size(), ours.size());
      // Not fatal, so a failure here still lets the worst difference be reported. The limit of 1
      // below is the stricter check, as it alone implies about 48 dB.
      EXPECT_GE(psnrRgb(ours, ref), 40.0);
      int worst = 0;
      // This runs over all four bytes of a pixel, so alpha has to agree with ffmpeg's too.
      for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(ref[i])));
      EXPECT_LE(worst, 1);
      // RGBA holds the same colours with red and blue swapped.
      Bytes rgba(ours.size());
      ASSERT_EQ(pcDisplayToRgb(k.fourcc, packed.data(), pcDisplayRowBytes(k.fourcc, kW), packed.size(), rgba.data(),
                               kW * 4, rgba.size(), kW, kH, c.option | PC_DISP_RGBA),
                PC_OK);
      for (size_t i = 0; i < ours.size(); i += 4) {
        ASSERT_EQ(rgba[i], ours[i + 2]);
        ASSERT_EQ(rgba[i + 2], ours[i]);
        ASSERT_EQ(rgba[i + 3], 255);
      }
    }
  }
}

// One BGRA picture is made once and converted with each matrix, range and depth. Our packed result
// is unpacked again with pcConvertFrame, so that it can be compared with ffmpeg's planes.
TEST_F(PixconvDisplayFfmpeg, FromBgraMatchesFfmpeg)
{
  // A BGRA picture from testsrc2; ffmpeg's and our 4:2:2 of it agree.
  const std::string rgbPath = path("rgb_src.raw");
  ff("-f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) +
     " -frames:v 1 -pix_fmt bgra -f rawvideo " + rgbPath);
  const Bytes rgb = readAll(rgbPath);
  ASSERT_EQ(rgb.size(), size_t(kW) * kH * 4);
  for (const Colour& c : kColours) {
    for (bool tenBit : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.ffMatrix << " " << c.ffRange << (tenBit ? " v210" : " uyvy"));
      const uint32_t fourcc = tenBit ? PC_FMT_V210 : PC_FMT_UYVY;
      const uint32_t row = pcDisplayRowBytes(fourcc, kW);
      Bytes packed(size_t(row) * kH);
      ASSERT_EQ(pcDisplayFromRgb(rgb.data(), kW * 4, rgb.size(), fourcc, packed.data(), row, packed.size(), kW, kH,
                                 c.option),
                PC_OK);
      // Compare as planes: ours unpacked by the pixel layer.
      const PCFRAMEDESC k{fourcc, kW, kH, 0, 0, 0};
      const PCFRAMEDESC p{tenBit ? PC_FMT_I210 : PC_FMT_I422, kW, kH, 0, 0, 0};
      Bytes planar(pcFrameBytes(&p));
      if (tenBit) {
        // The pixel layer has no v210 to planar: compare through 8-bit UYVY.
        const PCFRAMEDESC u{PC_FMT_UYVY, kW, kH, 0, 0, 0};
        Bytes uyvy(pcFrameBytes(&u));
        ASSERT_EQ(pcConvertFrame(&k, packed.data(), &u, uyvy.data()), PC_OK);
        const PCFRAMEDESC p8{PC_FMT_I422, kW, kH, 0, 0, 0};
        // planar was sized for 16-bit samples in this branch. It is cut to the 8-bit size here,
        // which the size check against the reference relies on.
        planar.assign(pcFrameBytes(&p8), 0);
        ASSERT_EQ(pcConvertFrame(&u, uyvy.data(), &p8, planar.data()), PC_OK);
      } else {
        ASSERT_EQ(pcConvertFrame(&k, packed.data(), &p, planar.data()), PC_OK);
      }
      // The reference is 8-bit for both depths, because the v210 branch has also come down to 8
      // bits by now.
      const Bytes ref = ffFromBgra(rgb, "yuv422p", c);
      ASSERT_EQ(ref.size(), planar.size());
      double se = 0;
      // Each byte is a luma or chroma sample here. psnrRgb would not do, since it leaves out every
      // fourth byte as alpha.
      for (size_t i = 0; i < ref.size(); ++i) se += (double(ref[i]) - planar[i]) * (double(ref[i]) - planar[i]);
      const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(ref.size())));
      EXPECT_GE(psnr, 40.0);
    }
  }
}

// The 10-bit samples of v210 rows, in their stored order (Cb Y Cr Y ...).
std::vector<int> v210Samples(const Bytes& v, uint32_t pitch, int width, int height)
{
  std::vector<int> out;
  // 4:2:2 has one luma and, on average, one chroma sample for each pixel.
  const size_t perRow = size_t(width) * 2;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = v.data() + size_t(y) * pitch;
    size_t n = 0;
    // Word positions start again with each row, and the count of samples ends the row, so padding
    // is not returned. A row of 1000 pixels has 2000 samples: 666 whole words give 1998, and the
    // 667th gives the last two.
    for (size_t w = 0; n < perRow; ++w) {
      // Put together byte by byte, so the little-endian words read the same on any host.
      const uint32_t word = uint32_t(row[w * 4]) | uint32_t(row[w * 4 + 1]) << 8 | uint32_t(row[w * 4 + 2]) << 16 |
                            uint32_t(row[w * 4 + 3]) << 24;
      // Sample k sits in bits 10k to 10k + 9, and the top two bits of the word are ignored. The
      // shift binds tighter than the mask, so the mask applies to the shifted word.
      for (int k = 0; k < 3 && n < perRow; ++k, ++n) out.push_back(int(word >> (10 * k) & 0x3FF));
    }
  }
  return out;
}

// A board's RGB output as v210: the same picture through ffmpeg's v210
// encoder, with the matrix the code names and the size's own code.
TEST_F(PixconvDisplayFfmpeg, Rgb32To012vMatchesFfmpegsV210)
{
  // This function takes matrix codes of its own: 0 and 1 go with bt601, 4 and 5 with bt709, 6 and
  // 7 with bt2020, the odd one of each pair being full range. The widths 1280, 1000 and some
  // others do not divide by 48, which brings in padded rows.
  const struct {
    int width, height;
    int32_t matrix;  // -1: the size's own
    const char* ffMatrix;
    const char* ffRange;
  } cases[] = {
      {720, 486, -1, "bt601", "tv"},   {1920, 1080, -1, "bt709", "tv"}, {1280, 720, 5, "bt709", "pc"},
      {720, 576, 1, "bt601", "pc"},    {960, 540, 6, "bt2020", "tv"},   {1000, 16, 7, "bt2020", "pc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.ffMatrix << " " << c.ffRange);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string rgbPath = path("rgb_" + size + ".raw"), refPath = path("ref_" + size + ".v210");
    ff("-f lavfi -i testsrc2=size=" + size + " -frames:v 1 -pix_fmt bgra -f rawvideo " + rgbPath);
    const Bytes rgb = readAll(rgbPath);
    ASSERT_EQ(rgb.size(), size_t(c.width) * c.height * 4);
    ff("-f rawvideo -pix_fmt bgra -s " + size + " -i " + rgbPath + " -vf scale=out_color_matrix=" + c.ffMatrix +
       ":out_range=" + c.ffRange + ":flags=accurate_rnd+bitexact -pix_fmt yuv422p10le -c:v v210 -f rawvideo " +
       refPath);
    const Bytes ref = readAll(refPath);
    // Rows are rounded up to whole blocks of 48 pixels in 128 bytes: 1000 pixels take 21 blocks,
    // 2688 bytes. The size check that follows confirms that ffmpeg's encoder pads in the same way.
    const uint32_t pitch = uint32_t((c.width + 47) / 48 * 128);
    ASSERT_EQ(ref.size(), size_t(pitch) * c.height);
    // The -1 of the table is resolved here and never passed on in this loop: 1080 lines give code
    // 4, 486 lines give code 0.
    const int32_t matrix = c.matrix >= 0 ? c.matrix : int32_t(c.height > 576 ? 4 : 0);
    // Filled with a value other than zero, so padding that the conversion leaves unwritten shows
    // up in the zero check at the end of the loop.
    Bytes ours(ref.size(), 0xAA);
    ASSERT_EQ(cycbcr_RGB32_to_012v(ours.data(), rgb.data(), c.width, c.height, c.width * 4, int32_t(pitch), matrix, 0),
              0);
    const std::vector<int> a = v210Samples(ours, pitch, c.width, c.height), b = v210Samples(ref, pitch, c.width,
                                                                                                 c.height);
    ASSERT_EQ(a.size(), b.size());
    double se = 0;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      se += double(a[i] - b[i]) * double(a[i] - b[i]);
      worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    // The peak is 1023 because these are 10-bit samples. The worst difference allowed below, 4
    // codes, is one step of an 8-bit sample.
    const double psnr = se == 0 ? 99 : 10 * std::log10(1023.0 * 1023.0 / (se / double(a.size())));
    EXPECT_GE(psnr, 50.0);
    EXPECT_LE(worst, 4);
    // Nothing of the padded row past the picture is left unwritten.
    for (int y = 0; y < c.height; ++y)
      for (uint32_t x = uint32_t((c.width + 5) / 6) * 16; x < pitch; ++x)
        ASSERT_EQ(ours[size_t(y) * pitch + x], 0) << y << " " << x;
  }
  // Codes with no matrix and unusable sizes are refused untouched.
  Bytes rgb(64 * 4 * 2, 0x80), out(128 * 2, 0x55);
  // These are the gap between the valid codes, the first value past them, the table's own -1, and
  // standard numbers that are not codes.
  for (int32_t bad : {2, 3, 8, -1, 601, 709})
    EXPECT_EQ(cycbcr_RGB32_to_012v(out.data(), rgb.data(), 64, 2, 256, 256, bad, 0), -1) << bad;
  EXPECT_EQ(cycbcr_RGB32_to_012v(out.data(), rgb.data(), 64, 0, 256, 256, 0, 0), -1);
  EXPECT_EQ(cycbcr_RGB32_to_012v(out.data(), rgb.data(), 64, 2, 100, 256, 0, 0), -1) << "source pitch under 4 x width";
  EXPECT_EQ(cycbcr_RGB32_to_012v(out.data(), rgb.data(), 64, 2, 256, 64, 0, 0), -1) << "row under 128 bytes";
  EXPECT_EQ(cycbcr_RGB32_to_012v(nullptr, rgb.data(), 64, 2, 256, 256, 0, 0), -1);
  // out still holds its fill after all the refused calls above, so none of them wrote before
  // checking its arguments.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; }));
}

// Floating-point reference of one sample triple.
void refRgb(int y, int cb, int cr, int bits, uint32_t option, double out[3])
{
  // Luma weights of red and blue, indexed by the matrix bits of the option. Green's weight is what
  // remains up to 1.
  static const double kr[3] = {0.299, 0.2126, 0.2627}, kb[3] = {0.114, 0.0722, 0.0593};
  const int m = int(option & PC_DISP_MATRIX_MASK);
  const bool full = option & PC_DISP_FULL_RANGE;
  // k scales the 8-bit code points to the depth: 1 for 8 bits, 4 for 10. White in limited range is
  // then 940 at 10 bits, as (940 - 64) / 876 = 1.
  const double k = double(1 << (bits - 8)), maxc = double((1 << bits) - 1);
  const double yn = full ? y / maxc : (y - 16 * k) / (219 * k);
  const double pb = (cb - 128 * k) / (full ? maxc : 224 * k), pr = (cr - 128 * k) / (full ? maxc : 224 * k);
  const double r = yn + 2 * (1 - kr[m]) * pr, b = yn + 2 * (1 - kb[m]) * pb;
  // Green comes from solving the luma equation y = kr r + kg g + kb b. It needs the unclamped red
  // and blue, so clamping has to wait until all three are known.
  const double g = (yn - kr[m] * r - kb[m] * b) / (1 - kr[m] - kb[m]);
  // Random triples often lie outside what RGB can show, so the reference saturates as an 8-bit
  // output has to.
  out[0] = std::min(255.0, std::max(0.0, r * 255));
  out[1] = std::min(255.0, std::max(0.0, g * 255));
  out[2] = std::min(255.0, std::max(0.0, b * 255));
}

TEST(PixconvDisplay, EveryMatrixWithinHalfACodeOfTheReference)
{
  // Random sample triples through both layouts; each pair holds one triple
  // twice, so the shared chroma is exact.
  std::mt19937 rng(7);
  // Matrices 0, 1 and 2, alone and with 4 added. The value 3 is missing because the conversion
  // refuses it, which RefusedArguments checks.
  for (uint32_t opt : {0u, 1u, 2u, 4u, 5u, 6u}) {
    for (bool tenBit : {false, true}) {
      SCOPED_TRACE(testing::Message() << opt << (tenBit ? " v210" : " uyvy"));
      // 192 divides by 2, 6 and 48, so rows hold whole groups in both layouts. Triple t therefore
      // starts at pixel t * per of the whole output, with no allowance for row ends.
      const int W = 48 * 4, H = 64;
      const uint32_t fourcc = tenBit ? PC_FMT_V210 : PC_FMT_2VUY;
      const uint32_t row = pcDisplayRowBytes(fourcc, W);
      Bytes src(size_t(row) * H);
      std::vector<int> triples;
      const int maxc = tenBit ? 1023 : 255;
      for (int y = 0; y < H; ++y) {
        uint8_t* r = &src[size_t(y) * row];
        for (int g = 0; g < W / (tenBit ? 6 : 2); ++g) {
          if (tenBit) {
            // One triple per group of six.
            const uint32_t Y = 4 + rng() % 1016, U = 4 + rng() % 1016, V = 4 + rng() % 1016;
            // From the low bits up, the words hold Cb Y Cr, Y Cb Y, Cr Y Cb and Y Cr Y, which
            // makes six lumas and three chroma pairs. Taking 4 + rng() % 1016 gives 4 to 1019, the
            // codes v210 can hold.
            const uint32_t w[4] = {U | Y << 10 | V << 20, Y | U << 10 | Y << 20, V | Y << 10 | U << 20,
                                   Y | V << 10 | Y << 20};
            memcpy(r + 16 * g, w, 16);
            triples.insert(triples.end(), {int(Y), int(U), int(V)});
          } else {
            const int Y = int(rng() % (maxc + 1)), U = int(rng() % (maxc + 1)), V = int(rng() % (maxc + 1));
            r[4 * g] = uint8_t(U), r[4 * g + 1] = uint8_t(Y), r[4 * g + 2] = uint8_t(V), r[4 * g + 3] = uint8_t(Y);
            triples.insert(triples.end(), {Y, U, V});
          }
        }
      }
      Bytes out(size_t(W) * 4 * H);
      ASSERT_EQ(pcDisplayToRgb(fourcc, src.data(), row, src.size(), out.data(), W * 4, out.size(), W, H, opt), PC_OK);
      const int per = tenBit ? 6 : 2;
      for (size_t t = 0; t < triples.size() / 3; ++t) {
        double ref[3];
        refRgb(triples[3 * t], triples[3 * t + 1], triples[3 * t + 2], tenBit ? 10 : 8, opt, ref);
        // The last pixel of a group is left out: it lies between its own chroma and that of the
        // next group, which belongs to another triple, so the reference for one triple does not
        // apply to it.
        for (int i = 0; i < per - 1; ++i) {
          const uint8_t* px = &out[(t * per + i) * 4];
          // Pixels are stored blue first, while the reference is red first. Rounding to the
          // nearest code costs up to 0.5, which leaves 0.01 for the arithmetic itself.
          ASSERT_LE(std::fabs(px[2] - ref[0]), 0.51) << t;
          ASSERT_LE(std::fabs(px[1] - ref[1]), 0.51) << t;
          ASSERT_LE(std::fabs(px[0] - ref[2]), 0.51) << t;
          ASSERT_EQ(px[3], 255);
        }
      }
    }
  }
}

TEST(PixconvDisplay, RoundTripOfFlatColours)
{
  // RGB -> 4:2:2 -> RGB keeps flat colours within the rounding of the codes.
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {191, 191, 0}, {0, 191, 191}, {255, 0, 0},
                                {0, 0, 255}, {16, 128, 235}, {100, 50, 200}};
  for (uint32_t opt : {0u, 1u, 2u, 4u, 5u, 6u}) {
    for (uint32_t fourcc : {PC_FMT_UYVY, PC_FMT_V210}) {
      for (const auto& c : colours) {
        SCOPED_TRACE(testing::Message() << opt << " " << fourcc << " " << int(c[0]) << "," << int(c[1]) << ","
                                        << int(c[2]));
        const int W = 13, H = 3; // odd width: a half pair and a part group
        Bytes rgb(size_t(W) * 4 * H);
        // Stored as blue, green, red. The alpha of 7 has no place in 4:2:2 and is not compared
        // after the round trip.
        for (size_t i = 0; i < rgb.size(); i += 4) rgb[i] = c[2], rgb[i + 1] = c[1], rgb[i + 2] = c[0], rgb[i + 3] = 7;
        const uint32_t row = pcDisplayRowBytes(fourcc, W);
        // The 0xEE fill makes the check for zero padding below meaningful, since bytes the
        // conversion skipped would keep it.
        Bytes yuv(size_t(row) * H, 0xEE), back(rgb.size());
        ASSERT_EQ(pcDisplayFromRgb(rgb.data(), W * 4, rgb.size(), fourcc, yuv.data(), row, yuv.size(), W, H, opt),
                  PC_OK);
        ASSERT_EQ(pcDisplayToRgb(fourcc, yuv.data(), row, yuv.size(), back.data(), W * 4, back.size(), W, H, opt),
                  PC_OK);
        // Saturated full-range colours lose a few codes to the legal clamp.
        const int tol = (fourcc == PC_FMT_V210 && !(opt & PC_DISP_FULL_RANGE)) ? 1 : 3;
        for (size_t i = 0; i < rgb.size(); i += 4) {
          ASSERT_NEAR(back[i], rgb[i], tol) << i;
          ASSERT_NEAR(back[i + 1], rgb[i + 1], tol) << i;
          ASSERT_NEAR(back[i + 2], rgb[i + 2], tol) << i;
        }
        // Thirteen pixels fill two groups of 16 bytes and start a third, which ends at byte 47.
        // The loop looks at bytes 52 to 127 of the first row.
        if (fourcc == PC_FMT_V210) {
          // Past the 13th pixel the row is zero up to its 128 bytes.
          for (uint32_t b = 48 + 4; b < row; ++b) ASSERT_EQ(yuv[b], 0) << b;
        }
      }
    }
  }
}

// Six pixels, three black and then three white, so the first luma of the row shows the lower limit
// and the last luma the upper one.
TEST(PixconvDisplay, LegalCodesOnOutput)
{
  // Full-range white and black stay inside 1..254 and 4..1019.
  const int W = 6, H = 1;
  Bytes rgb(W * 4, 255);
  for (int i = 0; i < 3 * 4; ++i) rgb[i] = i % 4 == 3 ? 255 : 0;
  Bytes u(16), v(128);
  ASSERT_EQ(pcDisplayFromRgb(rgb.data(), W * 4, rgb.size(), PC_FMT_UYVY, u.data(), 12, u.size(), W, H,
                             PC_DISP_BT709 | PC_DISP_FULL_RANGE),
            PC_OK);
  // Byte 1 is the first luma and byte 11 the last. In full range black would be 0 and white 255,
  // and they come out as 1 and 254.
  EXPECT_EQ(u[1], 1);
  EXPECT_EQ(u[11], 254);
  ASSERT_EQ(pcDisplayFromRgb(rgb.data(), W * 4, rgb.size(), PC_FMT_V210, v.data(), 128, v.size(), W, H,
                             PC_DISP_BT709 | PC_DISP_FULL_RANGE),
            PC_OK);
  // The first luma is the middle sample of word 0, and the sixth is the top sample of word 3. The
  // words are copied in host order, so these checks expect a little-endian machine.
  uint32_t w0, w3;
  memcpy(&w0, &v[0], 4);
  memcpy(&w3, &v[12], 4);
  EXPECT_EQ((w0 >> 10) & 0x3FF, 4u);
  EXPECT_EQ((w3 >> 20) & 0x3FF, 1019u);
}

// The same call is made with and without PC_DISP_NO_THREADS, in both directions, and the results
// must be equal to the byte. A difference would point to rows being handled differently where the
// work is split.
TEST(PixconvDisplay, ThreadsGiveTheSamePixels)
{
  const int W = 3840, H = 2160;
  for (uint32_t fourcc : {PC_FMT_UYVY, PC_FMT_V210}) {
    const uint32_t row = pcDisplayRowBytes(fourcc, W);
    Bytes src(size_t(row) * H);
    // A fixed seed, so a failure can be repeated with the same picture.
    std::mt19937 rng(3);
    for (auto& b : src) b = uint8_t(rng());
    Bytes a(size_t(W) * 4 * H), b(a.size());
    ASSERT_EQ(pcDisplayToRgb(fourcc, src.data(), row, src.size(), a.data(), W * 4, a.size(), W, H, PC_DISP_BT709),
              PC_OK);
    ASSERT_EQ(pcDisplayToRgb(fourcc, src.data(), row, src.size(), b.data(), W * 4, b.size(), W, H,
                             PC_DISP_BT709 | PC_DISP_NO_THREADS),
              PC_OK);
    EXPECT_EQ(a, b);
    // Both calls read the same RGB picture, a, so only the threading option differs between y1 and
    // y2.
    Bytes y1(src.size()), y2(src.size());
    ASSERT_EQ(pcDisplayFromRgb(a.data(), W * 4, a.size(), fourcc, y1.data(), row, y1.size(), W, H, PC_DISP_BT2020),
              PC_OK);
    ASSERT_EQ(pcDisplayFromRgb(a.data(), W * 4, a.size(), fourcc, y2.data(), row, y2.size(), W, H,
                               PC_DISP_BT2020 | PC_DISP_NO_THREADS),
              PC_OK);
    EXPECT_EQ(y1, y2);
  }
}

TEST(PixconvDisplay, OddSizesStayInsideExactBuffers)
{
  // Pitches of exactly one row and a last row that ends the buffer: with
  // ASan any read or write past it fails.
  for (int W : {1, 2, 5, 6, 7, 47, 49}) {
    for (uint32_t fourcc : {PC_FMT_UYVY, PC_FMT_2VUY, PC_FMT_V210}) {
      const int H = 3;
      // An odd width still takes a whole pair: 5 pixels of UYVY need 12 bytes, as for 6.
      const uint32_t row = pcDisplayRowBytes(fourcc, W);
      std::vector<uint8_t>* src = new std::vector<uint8_t>(size_t(row) * H, 0x80);
      std::vector<uint8_t>* dst = new std::vector<uint8_t>(size_t(W) * 4 * H);
      EXPECT_EQ(pcDisplayToRgb(fourcc, src->data(), row, src->size(), dst->data(), W * 4, dst->size(), W, H, 0),
                PC_OK);
      // The second call writes back into the packed buffer, so each buffer is tested once for
      // reads and once for writes.
      EXPECT_EQ(pcDisplayFromRgb(dst->data(), W * 4, dst->size(), fourcc, src->data(), row, src->size(), W, H, 0),
                PC_OK);
      delete src;
      delete dst;
    }
  }
}

// The first rows of the table each spoil one part of a call that otherwise fits exactly: 64 x 4
// pixels, 128-byte rows and 512 bytes in, 256-byte rows and 1024 bytes out. One byte less in a
// pitch or a buffer is thus already too little.
TEST(PixconvDisplay, RefusedArguments)
{
  const int W = 64, H = 4;
  Bytes src(size_t(W) * 2 * H), dst(size_t(W) * 4 * H, 0x11);
  struct Case {
    uint32_t fourcc;
    const void* s;
    uint32_t sp;
    size_t sb;
    void* d;
    uint32_t dp;
    size_t db;
    int w, h;
    uint32_t opt;
    uint32_t want;
  } cases[] = {
      {PC_FMT_UYVY, nullptr, 128, src.size(), dst.data(), 256, dst.size(), W, H, 0, PC_ERR_ARG},
      {PC_FMT_UYVY, src.data(), 128, src.size(), nullptr, 256, dst.size(), W, H, 0, PC_ERR_ARG},
      {PC_FMT_I420, src.data(), 128, src.size(), dst.data(), 256, dst.size(), W, H, 0, PC_ERR_UNSUPPORTED},
      {PC_FMT_UYVY, src.data(), 127, src.size(), dst.data(), 256, dst.size(), W, H, 0, PC_ERR_SIZE},
      {PC_FMT_UYVY, src.data(), 128, src.size() - 1, dst.data(), 256, dst.size(), W, H, 0, PC_ERR_SIZE},
      {PC_FMT_UYVY, src.data(), 128, src.size(), dst.data(), 255, dst.size(), W, H, 0, PC_ERR_SIZE},
      {PC_FMT_UYVY, src.data(), 128, src.size(), dst.data(), 256, dst.size() - 1, W, H, 0, PC_ERR_SIZE},
      {PC_FMT_UYVY, src.data(), 128, src.size(), dst.data(), 256, dst.size(), 0, H, 0, PC_ERR_SIZE},
      {PC_FMT_UYVY, src.data(), 128, src.size(), dst.data(), 256, dst.size(), W, -H, 0, PC_ERR_SIZE},
      {PC_FMT_UYVY, src.data(), 128, src.size(), dst.data(), 256, dst.size(), W, H, 3, PC_ERR_MODE},
      // v210 rows are whole 128-byte groups of 48 pixels.
      {PC_FMT_V210, src.data(), 128, src.size(), dst.data(), 256, dst.size(), W, H, 0, PC_ERR_SIZE},
      // Source and destination overlap.
      {PC_FMT_UYVY, dst.data() + 8, 128, 512, dst.data(), 256, dst.size(), W, H, 0, PC_ERR_ARG},
  };
  // The table also covers a negative height, which is refused as a bad size and not taken as a
  // bottom-up picture.
  for (const Case& c : cases) {
    EXPECT_EQ(pcDisplayToRgb(c.fourcc, c.s, c.sp, c.sb, c.d, c.dp, c.db, c.w, c.h, c.opt), c.want);
  }
  // The destination still has its fill, so no refused call wrote to it, not even the one whose
  // source lies inside it.
  for (uint8_t b : dst) ASSERT_EQ(b, 0x11);
  // In this direction the format names the packed output, and BGRA is not one of those.
  EXPECT_EQ(pcDisplayFromRgb(dst.data(), 256, dst.size(), PC_FMT_BGRA, src.data(), 128, src.size(), W, H, 0),
            PC_ERR_UNSUPPORTED);
  // 49 pixels need a second block of 48, so 2 x 128 bytes; 5 pixels need three pairs of 4 bytes. A
  // format with no packed 4:2:2 row gives 0, which callers can't use as a pitch.
  EXPECT_EQ(pcDisplayRowBytes(PC_FMT_V210, 49), 256u);
  EXPECT_EQ(pcDisplayRowBytes(PC_FMT_UYVY, 5), 12u);
  EXPECT_EQ(pcDisplayRowBytes(PC_FMT_I420, 5), 0u);
  EXPECT_EQ(pcDisplayRowBytes(PC_FMT_BGRA, 0), 0u);
}

} // namespace
