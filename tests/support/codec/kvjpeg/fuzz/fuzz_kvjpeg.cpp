// libFuzzer target over ParseFrame and the exports that read records:
// decoding to both pixel forms, rewrapping, the AVR path and field changes.
// The first input byte picks the caller's sizes and flags; the rest is the
// record, held in a buffer of exactly its size.
#include <cstring>
#include <vector>

#include "kvjpeg.h"
#include "kvjpeg_internal.h"

namespace {

// Output frames are the last n bytes of buffers made once: a write past a
// frame's capacity still runs off the end of an allocation, and an input no
// longer pays for megabytes of fresh, zeroed pages.
uint8_t* tail(std::vector<uint8_t>& buf, size_t n)
{
  if (buf.size() < n)
    buf.assign(n, 0);
  return buf.data() + (buf.size() - n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  const uint8_t pick = data[0];
  std::vector<uint8_t> rec(data + 1, data + size);
  {
    kvjpeg::JpegFrameContext c;
    kvjpeg::InitFrameContext(c);
    c.height = (pick & 1) ? 288 : 243;
    kvjpeg::ParseFrame(c, rec.data(), uint32_t(rec.size()));
  }
  static const uint32_t kSizes[4][2] = {{64, 48}, {720, 486}, {352, 240}, {720, 576}};
  const uint32_t w = kSizes[(pick >> 1) & 3][0], h = kSizes[(pick >> 1) & 3][1];
  DFRAME src{};
  src.data = rec.data();
  src.length = src.capacity = uint32_t(rec.size());
  static std::vector<uint8_t> out, big;
  const size_t outSize = size_t(w) * h * 4;
  DFRAME dst{};
  dst.data = tail(out, outSize);
  dst.capacity = uint32_t(outSize);
  KVJPEG_Decode(&src, &dst, (pick >> 3) & 1, (pick & 0x10) ? 16 : 0, w, h);
  // The largest input (-max_len) fixes the size of this buffer once.
  const size_t bigSize = rec.size() * 3 + 70000;
  DFRAME d2{};
  d2.data = tail(big, bigSize);
  d2.capacity = uint32_t(bigSize);
  static const uint32_t kTargets[4] = {0x1000, 0x1400, 0x2300, 0x2400};
  KVJPEG_Transcode(&src, &d2, (pick & 0x20) ? 0x2300 : 0, kTargets[(pick >> 6) & 3], w, h, nullptr, nullptr, 0, 8, 2);
  KVJPEG_ChangeField(&d2, 1 + (pick & 7), &src, 0xFFFFFFFFu, &src);
  return 0;
}
