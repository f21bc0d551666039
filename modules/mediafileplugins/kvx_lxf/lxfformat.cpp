#include "lxfformat.h"

#include <string.h>

#include <vector>

namespace lxf {

namespace {
constexpr char kTag[7] = {'L', 'E', 'I', 'T', 'C', 'H', 0};
}

int64_t findTag(Source& src, int64_t from)
{
  std::vector<uint8_t> b(512);
  for (int64_t at = from; at < src.size() && !src.aborted(); at += 512 - 6) {
    uint32_t got = 0;
    if (!src.read(at, b.data(), 512, &got) || got < 7) return -1;
    for (uint32_t k = 0; k + 7 <= got; ++k)
      if (memcmp(b.data() + k, kTag, 7) == 0) return at + k;
    if (got < 512) return -1;
  }
  return -1;
}

WalkEnd walk(Source& src, const std::function<int64_t(const Packet&)>& onPacket)
{
  const int64_t size = src.size();
  int64_t pos = 0;
  int version = -1;
  uint8_t h[kMaxHeader];
  while (pos < size && !src.aborted()) {
    memset(h, 0, sizeof h);
    uint32_t got = 0;
    if (!src.read(pos, h, 40, &got) || got < 32) break;
    if (memcmp(h, kTag, 7) != 0) {
      if (pos + 512 >= size) break;
      const int64_t t = findTag(src, pos);
      if (t < 0) return WalkEnd::NoTag;
      src.skipped(t - pos);
      pos = t;
      continue;
    }
    if (version < 0) version = le32(h + 8) ? 1 : 0;
    Packet p;
    p.v1 = version == 1;
    p.headerSize = le32(h + 12);
    if (p.headerSize > kMaxHeader) return WalkEnd::TooLarge;
    if (p.headerSize < (p.v1 ? kCommonHeaderV1 : kCommonHeader) || p.headerSize > size - pos) return WalkEnd::HeaderCut;
    if (p.headerSize > got) {
      memset(h, 0, sizeof h);
      if (!src.read(pos, h, p.headerSize, &got) || got < p.headerSize) break;
    } else {
      memset(h + p.headerSize, 0, sizeof h - p.headerSize);
    }
    p.header = h;
    p.type = le32(h + 16);
    p.durationCode = le32(h + (p.v1 ? 32 : 28));
    p.at = pos;
    p.payload = pos + p.headerSize;
    const int64_t next = onPacket(p);
    if (next < 0) break;
    pos = next > pos ? next : pos + 8;
  }
  return WalkEnd::Done;
}

Video parseVideo(const Packet& p, int64_t sourceSize)
{
  const uint8_t* b = p.header + (p.v1 ? 40 : 32);
  Video v;
  v.format = le32(b);
  v.size = le32(b + 4);
  const uint32_t anc = le32(b + 12), third = le32(b + 20);
  v.ancAt = p.payload;
  v.ancSize = anc;
  v.frameAt = p.payload + anc;
  const int64_t end = v.frameAt + int64_t(v.size) + third;
  v.end = end > sourceSize ? -1 : end;
  v.codec = v.format & 0xF;
  v.bitRateCode = (le32(p.header + 40) >> 14) & 0xFF;
  const uint32_t r = (v.format >> 14) & 0xFF;
  v.rateValue = r <= 50 ? r : r <= 60 ? 5 * r - 200 : 10 * r - 200;
  const uint32_t pt = (v.format >> 22) & 3;
  v.pictureFlags = pt == 2 ? 0x80000000u : pt == 3 ? 0x20000000u : 0x10000000u;
  return v;
}

Audio parseAudio(const Packet& p, int64_t sourceSize)
{
  Audio a;
  a.bits = le32(p.header + 40) & 0x3F;
  if (a.bits != 16 && a.bits != 20 && a.bits != 24 && a.bits != 32) a.bits = 16;
  a.mask = le32(p.header + 44);
  a.perTrack = le32(p.header + 48);
  static const uint32_t kMasks[] = {0x3, 0xF, 0x3F, 0xFF, 0x3FF, 0xFFF, 0x3FFF, 0xFFFF};
  for (int i = 0; i < 8; ++i)
    if (a.mask == kMasks[i]) a.channels = 2u * uint32_t(i + 1);
  const int64_t end = p.payload + int64_t(a.perTrack) * a.channels;
  a.end = end > sourceSize ? -1 : end;
  const uint32_t bytes = a.bits == 16 ? 2 : a.bits == 32 ? 4 : 3;
  const uint32_t samples = a.bits == 20 ? uint32_t(uint64_t(a.perTrack) * 8 / 20) : a.perTrack / bytes;
  a.samples = samples < 480000 ? samples : 0;
  return a;
}

std::vector<uint32_t> sampleGroups(uint32_t samples, bool v1, int32_t rateCode, bool twentyBit, uint64_t groupsBefore,
                                   bool* uneven)
{
  *uneven = false;
  std::vector<uint32_t> out;
  if (!samples) return out;
  if (!v1 && samples <= 2001) {
    out.push_back(samples);
    return out;
  }
  static const uint32_t k59[2][5] = {{801, 800, 801, 801, 801}, {800, 800, 802, 800, 802}};
  static const uint32_t k29[2][5] = {{1602, 1601, 1602, 1601, 1602}, {1602, 1602, 1602, 1600, 1602}};
  for (uint32_t left = samples; left;) {
    const uint32_t k = uint32_t((groupsBefore + out.size()) % 5);
    uint32_t g;
    switch (rateCode) {
    case 23: g = 2002; break; // 48000 x 1001 / 24000, a whole number
    case 24: g = 2000; break;
    case 25: g = 1920; break;
    case 30: g = 1600; break;
    case 50: g = 960; break;
    case 60: g = 800; break;
    case 59: g = k59[twentyBit][k]; break;
    default: g = k29[twentyBit][k]; break;
    }
    if (left < g) {
      g = left;
      *uneven = true;
    }
    out.push_back(g);
    left -= g;
  }
  return out;
}

int64_t headerPacketEnd(const Packet& p, int64_t sourceSize)
{
  const uint32_t start = le32(p.header + (p.v1 ? 44 : 36)), extra = le32(p.header + (p.v1 ? 48 : 40));
  const int64_t end = p.payload + int64_t(start) + extra;
  return end <= sourceSize ? end : -1;
}

bool parseHeaderInfo(const uint8_t* info, uint32_t got, bool v1, int32_t* kind, uint32_t* packedStart)
{
  if (got < 64) return false;
  *kind = info[60] == 0 ? 2 : info[60] == 2 ? 8 : 4;
  *packedStart = le32(info + (v1 ? 28 : 32));
  return true;
}

Format parseFormatMask(const uint8_t* ext, uint32_t n)
{
  Format f;
  uint32_t at = 0;
  for (int entry = 0; entry < 20 && at < n; ++entry) {
    const uint32_t len = ext[at++];
    if (at + len > n) break;
    if (entry == 4 && len == 16) {
      int bit = -1;
      for (int k = 0; k < 96; ++k)
        if (ext[at + uint32_t(k / 8)] >> (k % 8) & 1) {
          if (bit >= 0) return f; // more than one format: nothing said
          bit = k;
        }
      if (bit < 0) return f;
      static const int32_t kSizes[6][2] = {{720, 480}, {720, 512}, {720, 576}, {720, 608}, {1280, 720}, {1920, 1080}};
      static const struct {
        int32_t code;
        uint32_t rate, scale;
      } kRates[8] = {{23, 24000, 1001}, {24, 24, 1}, {25, 25, 1}, {29, 30000, 1001},
                     {30, 30, 1},       {50, 50, 1}, {59, 60000, 1001}, {60, 60, 1}};
      f.found = true;
      f.width = kSizes[bit / 16][0];
      f.height = kSizes[bit / 16][1];
      f.hd = bit / 16 >= 4;
      f.rate = kRates[bit % 8].rate;
      f.scale = kRates[bit % 8].scale;
      f.rateCode = kRates[bit % 8].code;
      return f;
    }
    at += len;
  }
  return f;
}

} // namespace lxf
