// The field weave of 32-bit pictures against ffmpeg's weave filter, and its
// refusals.
#include "pixconv.h"
#include "pixconv_fields.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

std::vector<uint8_t> readAll(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(PixconvFields, WeaveMatchesFfmpegsWeaveFilter)
{
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  char tmpl[] = "/tmp/lumrix_fields_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const int w = 72, fieldRows = 20;
  // Two frames of ffmpeg's test picture are the two fields; ffmpeg's weave
  // puts the first on the top line.
  const std::string fields = dir + "/fields.bgra", woven = dir + "/woven.bgra";
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                           std::to_string(fieldRows) + ":rate=25 -frames:v 2 -pix_fmt bgra -f rawvideo " + fields +
                           " && ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(w) + "x" +
                           std::to_string(fieldRows) + " -i " + fields +
                           " -vf weave=first_field=top -pix_fmt bgra -f rawvideo " + woven;
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::vector<uint8_t> in = readAll(fields), ref = readAll(woven);
  const size_t field = size_t(w) * 4 * fieldRows;
  ASSERT_EQ(in.size(), 2 * field);
  ASSERT_EQ(ref.size(), 2 * field);
  std::system(("rm -rf " + dir).c_str());
  // Wider destination rows keep their padding.
  const int pitch = w * 4, dstPitch = pitch + 16;
  std::vector<uint8_t> out(size_t(dstPitch) * 2 * fieldRows, 0xEE);
  // The width is in 32-bit units, the height signed (bottom-up records).
  ASSERT_EQ(ccnvt_fld_sep_to_mix32(out.data(), dstPitch, in.data(), in.data() + field, pitch, w, -2 * fieldRows), PC_OK);
  for (int y = 0; y < 2 * fieldRows; ++y) {
    EXPECT_EQ(memcmp(&out[size_t(dstPitch) * y], &ref[size_t(pitch) * y], size_t(pitch)), 0) << "row " << y;
    EXPECT_EQ(out[size_t(dstPitch) * y + pitch], 0xEE) << "padding of row " << y;
  }
  // An odd height: the first field gives the extra (last) row.
  std::vector<uint8_t> odd(size_t(pitch) * 3, 0);
  ASSERT_EQ(ccnvt_fld_sep_to_mix32(odd.data(), pitch, in.data(), in.data() + field, pitch, w, 3), PC_OK);
  EXPECT_EQ(memcmp(&odd[size_t(pitch) * 2], &in[size_t(pitch)], size_t(pitch)), 0);
  EXPECT_EQ(memcmp(&odd[size_t(pitch)], &in[field], size_t(pitch)), 0);
}

TEST(PixconvFields, BadArgumentsAreRefused)
{
  std::vector<uint8_t> a(64 * 4 * 4), b(64 * 4 * 4), d(64 * 4 * 8);
  struct Case {
    const char* what;
    void* dst;
    int32_t dstPitch;
    const void* fa;
    const void* fb;
    int32_t srcPitch, width, height;
    uint32_t want;
  } cases[] = {
    {"no destination", nullptr, 256, a.data(), b.data(), 256, 64, 8, PC_ERR_ARG},
    {"no field", d.data(), 256, nullptr, b.data(), 256, 64, 8, PC_ERR_ARG},
    {"width 0", d.data(), 256, a.data(), b.data(), 256, 0, 8, PC_ERR_SIZE},
    {"height 0", d.data(), 256, a.data(), b.data(), 256, 64, 0, PC_ERR_SIZE},
    {"short source rows", d.data(), 256, a.data(), b.data(), 200, 64, 8, PC_ERR_SIZE},
    {"short destination rows", d.data(), 100, a.data(), b.data(), 256, 64, 8, PC_ERR_SIZE},
    {"in place", d.data(), 256, d.data(), d.data() + 1024, 256, 64, 8, PC_ERR_ARG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ccnvt_fld_sep_to_mix32(c.dst, c.dstPitch, c.fa, c.fb, c.srcPitch, c.width, c.height), c.want) << c.what;
}

namespace {

// A picture of ten 32-bit units per row, every unit's four bytes equal
// unless a row gives them one by one.
struct Picture {
  static constexpr int kUnits = 10, kLine = kUnits * 4;
  std::vector<uint8_t> bytes;
  explicit Picture(int rows) : bytes(size_t(rows) * kLine) {}
  void row(int y, std::vector<uint8_t> units)
  {
    for (int u = 0; u < kUnits; ++u) memset(&bytes[size_t(y) * kLine + size_t(u) * 4], units[size_t(u)], 4);
  }
  uint8_t* at(int y, int u) { return &bytes[size_t(y) * kLine + size_t(u) * 4]; }
};

} // namespace

// The de-interlace with the thresholds 25, 22, 20 worked by hand: kept rows
// 100 and 120 span [100, 120]; the rebuilt row's units deviate by 0, 30
// (one byte only), 24, 22, 25 and 0. 30 starts a moving run, 24 holds it,
// 22 ends it; 25 alone does not start one. Two of ten units moving is not
// more than 20 %, so only they take the row above. The last row has the one
// kept neighbour 120: three far units are 30 % and rebuild it whole.
TEST(PixconvFields, DeinterlaceKeepsStillUnitsAndRebuildsMovingOnes)
{
  Picture in(4);
  in.row(0, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
  in.row(1, {110, 110, 144, 142, 145, 105, 105, 105, 105, 105});
  in.at(1, 1)[2] = 150;
  in.row(2, {120, 120, 120, 120, 120, 120, 120, 120, 120, 120});
  in.row(3, {200, 200, 130, 200, 130, 130, 130, 130, 130, 130});
  Picture want(4);
  want.row(0, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
  want.row(1, {110, 100, 100, 142, 145, 105, 105, 105, 105, 105});
  want.row(2, {120, 120, 120, 120, 120, 120, 120, 120, 120, 120});
  want.row(3, {120, 120, 120, 120, 120, 120, 120, 120, 120, 120});
  std::vector<uint8_t> out(in.bytes.size(), 0xEE);
  ASSERT_EQ(ccnvt_deinterlace_rgb(out.data(), in.bytes.data(), 10, 4, Picture::kLine, 25, 22, 20, 1), PC_OK);
  EXPECT_EQ(out, want.bytes);
  // In place gives the same picture; the negative height of a bitmap too.
  std::vector<uint8_t> inPlace = in.bytes;
  ASSERT_EQ(ccnvt_deinterlace_rgb(inPlace.data(), inPlace.data(), 10, -4, Picture::kLine, 25, 22, 20, 1), PC_OK);
  EXPECT_EQ(inPlace, want.bytes);

  // Keeping the second field: row 0 has row 1 alone as its neighbour, row 2
  // rows 1 and 3. A threshold of 0 moves every unit outside the range.
  Picture in2(3);
  in2.row(0, {50, 60, 50, 50, 50, 50, 50, 50, 50, 50});
  in2.row(1, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50});
  in2.row(2, {51, 52, 90, 52, 52, 52, 52, 52, 52, 52});
  Picture want2(3);
  want2.row(0, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50});
  want2.row(1, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50});
  want2.row(2, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50});
  std::vector<uint8_t> out2(in2.bytes.size());
  ASSERT_EQ(ccnvt_deinterlace_rgb(out2.data(), in2.bytes.data(), 10, 3, Picture::kLine, 0, 0, 100, 2), PC_OK);
  EXPECT_EQ(out2, want2.bytes);
}

TEST(PixconvFields, DeinterlaceRefusals)
{
  std::vector<uint8_t> a(64), b(64);
  struct Case {
    const char* name;
    void* dst;
    const void* src;
    int32_t width, height, bpl, motion, hold, share, keep;
    uint32_t want;
  } cases[] = {
      {"null dst", nullptr, b.data(), 4, 4, 16, 25, 22, 20, 1, PC_ERR_ARG},
      {"null src", a.data(), nullptr, 4, 4, 16, 25, 22, 20, 1, PC_ERR_ARG},
      {"overlap", a.data() + 4, a.data(), 4, 3, 16, 25, 22, 20, 1, PC_ERR_ARG},
      {"keep field 0", a.data(), b.data(), 4, 4, 16, 25, 22, 20, 0, PC_ERR_MODE},
      {"keep field 3", a.data(), b.data(), 4, 4, 16, 25, 22, 20, 3, PC_ERR_MODE},
      {"hold above motion", a.data(), b.data(), 4, 4, 16, 20, 22, 20, 1, PC_ERR_MODE},
      {"share above 100", a.data(), b.data(), 4, 4, 16, 25, 22, 101, 1, PC_ERR_MODE},
      {"width 0", a.data(), b.data(), 0, 4, 16, 25, 22, 20, 1, PC_ERR_SIZE},
      {"height 0", a.data(), b.data(), 4, 0, 16, 25, 22, 20, 1, PC_ERR_SIZE},
      {"row under a unit", a.data(), b.data(), 1, 4, 3, 25, 22, 20, 1, PC_ERR_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> before = a;
    EXPECT_EQ(ccnvt_deinterlace_rgb(c.dst, c.src, c.width, c.height, c.bpl, c.motion, c.hold, c.share, c.keep), c.want);
    EXPECT_EQ(a, before);
  }
}
