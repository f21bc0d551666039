// The field weave of 32-bit pictures against ffmpeg's weave filter, and its
// refusals.
#include "pixconv.h"
#include "pixconv_fields.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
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
