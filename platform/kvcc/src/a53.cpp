// ATSC A/53 captions a coded picture carries, and the caption area a
// frame record carries them in.
#include "kvcca53.h"

#include <math.h>

#include <algorithm>

#include "h264ps.h"

namespace kvcc {

namespace {

// "GA94", type 3, then cc_data: flags with the count, em_data, the triplets.
void GaCcData(const uint8_t* p, size_t n, std::vector<uint8_t>* out)
{
  static const uint8_t kGa94[5] = {'G', 'A', '9', '4', 3};
  // Seven bytes cover the identifier, type, flags and em_data; testing n first keeps the compare
  // inside the buffer.
  if (n < 7 || !std::equal(kGa94, kGa94 + 5, p)) return;
  const uint8_t flags = p[5];
  if (!(flags & 0x40)) return;  // process_cc_data_flag
  // The smaller of the announced and the available count wins: with n = 20 and 10 announced, (20 -
  // 7) / 3 = 4 whole triplets are taken.
  const size_t count = std::min<size_t>(flags & 0x1F, (n - 7) / 3);
  out->insert(out->end(), p + 7, p + 7 + 3 * count);
}

// The SEI messages of one NAL payload (emulation prevention removed).
void SeiCcData(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>* out)
{
  size_t at = 0;
  const size_t n = rbsp.size();
  while (at < n && rbsp[at] != 0x80) {
    // Type and size are each a run of 0xFF bytes worth 255 plus one final byte, so FF 2D means 255
    // + 45 = 300.
    uint32_t type = 0, size = 0;
    while (at < n && rbsp[at] == 0xFF) type += 255, ++at;
    if (at >= n) return;
    type += rbsp[at++];
    while (at < n && rbsp[at] == 0xFF) size += 255, ++at;
    if (at >= n) return;
    size += rbsp[at++];
    if (size > n - at) return;
    const uint8_t* p = rbsp.data() + at;
    // Registered user data: United States (0xB5), ATSC (0x0031).
    if (type == 4 && size >= 3 && p[0] == 0xB5 && p[1] == 0x00 && p[2] == 0x31) GaCcData(p + 3, size - 3, out);
    at += size;
  }
}

// Drops the 3 that follows two zeros: 00 00 03 01 becomes 00 00 01. The zero count restarts after
// a dropped byte, so the next escape needs two new zeros.
void Unescape(const uint8_t* p, size_t n, std::vector<uint8_t>* rbsp)
{
  rbsp->clear();
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = p[i] == 0 ? zeros + 1 : 0;
    rbsp->push_back(p[i]);
  }
}

}  // namespace

void A53CcData(const uint8_t* data, size_t size, uint8_t codec, std::vector<uint8_t>* out)
{
  if (!data) return;
  if (codec == 0x01 || codec == 0x02) {
    // User data (00 00 01 B2) runs to the next start code.
    for (size_t at = 0; at + 4 <= size; ++at) {
      if (data[at] || data[at + 1] || data[at + 2] != 1) continue;
      if (data[at + 3] != 0xB2) continue;
      const size_t from = at + 4;
      size_t end = from;
      while (end + 2 < size && (data[end] || data[end + 1] || data[end + 2] != 1)) ++end;
      // With no further start code the user data runs to the end of the buffer, including the last
      // two bytes the scan can't test.
      if (end + 2 >= size) end = size;
      GaCcData(data + from, end - from, out);
      // The loop's ++at then lands on the start code just found, which may open another user data
      // block.
      at = end - 1;
    }
    return;
  }
  if (codec != 0x1B && codec != 0x24) return;
  const bool hevc = codec == 0x24;
  size_t pos = 0;
  h264ps::Nal nal;
  std::vector<uint8_t> rbsp;
  while (h264ps::NextNal(data, size, &pos, &nal)) {
    // The NAL header is two bytes in HEVC and one in H.264; SEI is type 39 (prefix) or 6.
    const size_t head = hevc ? 2 : 1;
    if (nal.size <= head) continue;
    const uint8_t type = hevc ? uint8_t((nal.data[0] >> 1) & 0x3F) : uint8_t(nal.data[0] & 0x1F);
    if (type != (hevc ? 39 : 6)) continue;
    Unescape(nal.data + head, nal.size - head, &rbsp);
    SeiCcData(rbsp, out);
  }
}

bool CdpArea(const std::vector<uint8_t>& triplets, uint32_t rate, uint32_t scale, uint16_t sequence,
             std::vector<uint8_t>* area)
{
  area->clear();
  // The count has five bits in the packet, hence 31; trailing bytes short of a triplet are
  // dropped.
  const size_t count = std::min<size_t>(triplets.size() / 3, 31);
  if (!count || !scale) return false;
  struct Code {
    double fps;
    uint8_t code;
  };
  static constexpr Code kCodes[] = {{24000.0 / 1001, 1}, {24, 2}, {25, 3},          {30000.0 / 1001, 4},
                                    {30, 5},             {50, 6}, {60000.0 / 1001, 7}, {60, 8}};
  const double fps = double(rate) / scale;
  uint8_t code = 0;
  for (const Code& c : kCodes)
    if (fabs(fps - c.fps) < 0.01) code = c.code;
  if (!code) return false;
  uint8_t pairs[4] = {0x80, 0x80, 0x80, 0x80};
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* t = &triplets[3 * i];
    // Needs the valid bit and cc_type 0 or 1; a later pair of the same field replaces the earlier
    // one.
    if ((t[0] & 0x04) && (t[0] & 3) < 2) pairs[2 * (t[0] & 1)] = t[1], pairs[2 * (t[0] & 1) + 1] = t[2];
  }
  std::vector<uint8_t> cdp = {0x96, 0x69, 0, uint8_t(code << 4 | 0x0F), 0x43, uint8_t(sequence >> 8),
                              uint8_t(sequence), 0x72, uint8_t(0xE0 | count)};
  cdp.insert(cdp.end(), triplets.begin(), triplets.begin() + long(3 * count));
  cdp.insert(cdp.end(), {0x74, uint8_t(sequence >> 8), uint8_t(sequence)});
  // The extra 1 is the checksum still to be appended: one triplet gives 9 + 3 + 3 + 1 = 16. The
  // length must be set before summing.
  cdp[2] = uint8_t(cdp.size() + 1);
  uint8_t sum = 0;
  for (uint8_t b : cdp) sum = uint8_t(sum + b);
  // Makes all packet bytes add up to 0 modulo 256; a sum of 0 gives 0x100, which the cast turns
  // into 0.
  cdp.push_back(uint8_t(0x100 - sum));
  area->assign(pairs, pairs + 4);
  area->insert(area->end(), {0x61, 0x01, uint8_t(cdp.size())});
  area->insert(area->end(), cdp.begin(), cdp.end());
  return true;
}

}  // namespace kvcc
