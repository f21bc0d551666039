// Damaged records of every layout: cut at every length and with header bytes
// changed, through each export; every answer is a result code and nothing
// is read or written outside the buffers (AddressSanitizer in CI).
#include <random>

#include "layouts.h"

using namespace kvjpegtest;

namespace {

bool acceptable(uint32_t rc) { return rc == 0 || rc == KVJPEG_E_INVALID || rc == KVJPEG_E_IJG; }

// Each export over rec held in a buffer of exactly its size.
void runAll(const Bytes& rec, uint32_t cls, const char* what, size_t at)
{
  Bytes in(rec);
  DFRAME src{};
  src.data = in.empty() ? nullptr : in.data();
  src.length = src.capacity = uint32_t(in.size());
  Bytes out(size_t(64) * 48 * 4 + 16);
  DFRAME dst{};
  dst.data = out.data();
  dst.capacity = uint32_t(out.size() - 16);
  const uint32_t d = KVJPEG_Decode(&src, &dst, at & 1, 0, 64, 48);
  ASSERT_TRUE(acceptable(d)) << std::hex << cls << " " << what << " " << std::dec << at;
  Bytes big(rec.size() * 3 + 8192);
  DFRAME dst2{};
  dst2.data = big.data();
  dst2.capacity = uint32_t(big.size());
  const uint32_t t = KVJPEG_Transcode(&src, &dst2, cls, (at & 2) ? 0x2300 : 0x0400, 64, 48, nullptr, nullptr, 0, 8, 2);
  ASSERT_TRUE(acceptable(t)) << std::hex << cls << " " << what << " transcode " << std::dec << at;
  const uint32_t f = KVJPEG_ChangeField(&dst2, 3, &src, 0xFFFFFFFFu, &src);
  ASSERT_TRUE(acceptable(f)) << std::hex << cls << " " << what << " changefield " << std::dec << at;
  ASSERT_TRUE(in == rec) << "the source record was changed";
}

TEST(KVJpegLayoutHostile, CutAndChangedRecordsOfEveryLayout)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes frame = sourceFrame(64, 48);
  ASSERT_FALSE(frame.empty());
  std::mt19937 rng(11);
  for (uint32_t cls : kLayouts) {
    const Bytes rec = encode(frame, cls | 1, 64, 48, 2);
    ASSERT_FALSE(rec.empty()) << std::hex << cls;
    const size_t step = std::max<size_t>(1, rec.size() / 150);
    for (size_t n = 0; n <= rec.size(); n += step)
      runAll(Bytes(rec.begin(), rec.begin() + long(n)), cls, "cut", n);
    const size_t header = std::min<size_t>(rec.size(), 700);
    for (size_t at = rng() % 3; at < header; at += 3) {
      Bytes m = rec;
      m[at] = (at % 2) ? 0xFF : uint8_t(rng());
      runAll(m, cls, "byte", at);
    }
  }
}

// Size, offset and length fields of the headers set to extreme values.
TEST(KVJpegLayoutHostile, HostileHeaderFields)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes frame = sourceFrame(64, 48);
  for (uint32_t cls : kLayouts) {
    const Bytes rec = encode(frame, cls | 1, 64, 48, 2);
    for (size_t at = 0; at + 4 <= std::min<size_t>(rec.size(), 700); at += 6)
      for (uint32_t v : {0xFFFFFFFFu, uint32_t(rec.size() + 1)}) {
        Bytes m = rec;
        m[at] = uint8_t(v >> 24);
        m[at + 1] = uint8_t(v >> 16);
        m[at + 2] = uint8_t(v >> 8);
        m[at + 3] = uint8_t(v);
        runAll(m, cls, "be32", at);
        std::swap(m[at], m[at + 3]);
        std::swap(m[at + 1], m[at + 2]);
        runAll(m, cls, "le32", at);
      }
  }
}

} // namespace
