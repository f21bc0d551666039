// Damaged and hostile records: every answer is a result code, never a read
// or write outside the buffers (run under AddressSanitizer in CI).
#include <dirent.h>

#include <algorithm>
#include <random>

#include "kvjpeg_fixtures.h"

using namespace kvjpegtest;

namespace {

bool acceptable(uint32_t rc) { return rc == 0 || rc == KVJPEG_E_INVALID || rc == KVJPEG_E_IJG; }

// Decodes rec held in a buffer of exactly its size.
uint32_t decodeExact(const Bytes& rec, uint32_t flags = 1)
{
  Bytes in(rec);
  DFRAME src{};
  src.data = in.empty() ? nullptr : in.data();
  src.length = uint32_t(in.size());
  src.capacity = uint32_t(in.size());
  Bytes out(size_t(64) * 48 * 4);
  DFRAME dst{};
  dst.data = out.data();
  dst.capacity = uint32_t(out.size());
  const uint32_t rc = KVJPEG_Decode(&src, &dst, flags, 0, 64, 48);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), rec.begin())) << "the source record was changed";
  return rc;
}

TEST(KVJpegHostile, RecordsCutAtEveryLength)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes top = ffmpegJpeg("ctop", 64, 48, "field=top");
  const Bytes bottom = ffmpegJpeg("cbottom", 64, 48, "field=bottom");
  ASSERT_FALSE(top.empty());
  const Bytes rec = cat(bottom, top);
  for (size_t n = 0; n <= rec.size(); ++n) {
    const uint32_t rc = decodeExact(Bytes(rec.begin(), rec.begin() + long(n)), n % 2);
    ASSERT_TRUE(acceptable(rc)) << "cut at " << n << ": " << std::hex << rc;
  }
  EXPECT_EQ(decodeExact(Bytes(rec.begin(), rec.begin() + 10)), KVJPEG_E_INVALID);
}

TEST(KVJpegHostile, HeaderBytesMutated)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes rec = ffmpegJpeg("mut", 64, 48);
  ASSERT_FALSE(rec.empty());
  std::mt19937 rng(7);
  const size_t header = std::min<size_t>(rec.size(), 700);
  for (size_t at = 0; at < header; ++at) {
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(rng()), uint8_t(rec[at] ^ 0x80)}) {
      Bytes m = rec;
      m[at] = v;
      const uint32_t rc = decodeExact(m, at % 2);
      ASSERT_TRUE(acceptable(rc)) << "byte " << at << " = " << int(v);
    }
  }
  // No image at all.
  EXPECT_EQ(decodeExact(Bytes(200, 0x00)), KVJPEG_E_INVALID);
  EXPECT_EQ(decodeExact(Bytes(200, 0xFF)), KVJPEG_E_INVALID);
  EXPECT_EQ(decodeExact(Bytes{}), KVJPEG_E_INVALID);
}

TEST(KVJpegHostile, NoiseMutatedRecordsFromFfmpeg)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const std::string dir = path("noise");
  ASSERT_TRUE(run("mkdir -p '" + dir + "'"));
  ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 40 -pix_fmt yuvj422p "
                  "-c:v mjpeg -bsf:v noise=amount=40 -f image2 '" +
                  dir + "/n%03d.jpg'"));
  int seen = 0;
  for (int i = 1; i <= 40; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/n%03d.jpg", i);
    const Bytes rec = readFile(dir + name);
    if (rec.empty())
      continue;
    ++seen;
    for (uint32_t flags : {0u, 1u})
      ASSERT_TRUE(acceptable(decodeExact(rec, flags))) << name;
  }
  EXPECT_GT(seen, 20);
}

} // namespace
