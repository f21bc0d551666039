#include "soundfile.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace soundfile {

namespace {

void be(std::vector<uint8_t>& o, uint64_t v, int n)
{
  for (int i = n - 1; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}
void le(std::vector<uint8_t>& o, uint64_t v, int n)
{
  for (int i = 0; i < n; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
uint32_t rbe(const uint8_t* p, int n)
{
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
uint32_t rle(const uint8_t* p, int n)
{
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The 80-bit extended sample rate of AIFF.
void extended(std::vector<uint8_t>& o, uint32_t rate)
{
  if (!rate) {
    be(o, 0, 10);
    return;
  }
  int exp = 31;
  uint64_t m = rate;
  while (!(m & 0x80000000u)) {
    m <<= 1;
    --exp;
  }
  be(o, uint64_t(16383 + exp), 2);
  be(o, m << 32, 8);
}

uint32_t fromExtended(const uint8_t* p)
{
  const int exp = int(rbe(p, 2) & 0x7FFF) - 16383;
  const uint64_t m = uint64_t(rbe(p + 2, 4)) << 32 | rbe(p + 6, 4);
  if (exp < 0 || exp > 31) return 0;
  return uint32_t(m >> (63 - exp));
}

} // namespace

bool writeHeader(FILE* fp, const Info& info)
{
  const uint32_t width = (info.bits + 7) / 8;
  const uint64_t data = info.frames * info.channels * width;
  if (data > 0xFFFFFF00u) return false;
  std::vector<uint8_t> h;
  if (info.kind == Kind::Aiff) {
    h.insert(h.end(), {'F', 'O', 'R', 'M'});
    be(h, 4 + 26 + 16 + data, 4);
    h.insert(h.end(), {'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M'});
    be(h, 18, 4);
    be(h, info.channels, 2);
    be(h, info.frames, 4);
    be(h, info.bits, 2);
    extended(h, info.rate);
    h.insert(h.end(), {'S', 'S', 'N', 'D'});
    be(h, 8 + data, 4);
    be(h, 0, 4);
    be(h, 0, 4);
  } else {
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    le(h, 36 + data, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le(h, 16, 4);
    le(h, 1, 2);
    le(h, info.channels, 2);
    le(h, info.rate, 4);
    le(h, uint64_t(info.rate) * info.channels * width, 4);
    le(h, info.channels * width, 2);
    le(h, info.bits, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    le(h, data, 4);
  }
  return fseek(fp, 0, SEEK_SET) == 0 && fwrite(h.data(), 1, h.size(), fp) == h.size();
}

bool readHeader(const bento::ReadAt& read, uint64_t size, Info* info, std::string* error)
{
  uint8_t head[12];
  if (size < 12 || !read(0, head, 12)) {
    *error = "too short for a sound file";
    return false;
  }
  const bool aiff = memcmp(head, "FORM", 4) == 0 && (memcmp(head + 8, "AIFF", 4) == 0 || memcmp(head + 8, "AIFC", 4) == 0);
  const bool wave = memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0;
  if (!aiff && !wave) {
    *error = "neither AIFF nor WAVE";
    return false;
  }
  info->kind = aiff ? Kind::Aiff : Kind::Wave;
  bool format = false, data = false;
  uint64_t dataBytes = 0;
  for (uint64_t at = 12; at + 8 <= size && !(format && data);) {
    uint8_t c[8];
    if (!read(at, c, 8)) break;
    const uint64_t len = aiff ? rbe(c + 4, 4) : rle(c + 4, 4);
    const uint64_t body = at + 8;
    const uint64_t avail = size - body;
    if (aiff && memcmp(c, "COMM", 4) == 0) {
      uint8_t b[18];
      if (len < 18 || avail < 18 || !read(body, b, 18)) break;
      info->channels = rbe(b, 2);
      info->frames = rbe(b + 2, 4);
      info->bits = rbe(b + 6, 2);
      info->rate = fromExtended(b + 8);
      format = true;
    } else if (!aiff && memcmp(c, "fmt ", 4) == 0) {
      uint8_t b[16];
      if (len < 16 || avail < 16 || !read(body, b, 16)) break;
      if (rle(b, 2) != 1) {
        *error = "the WAVE file is not PCM";
        return false;
      }
      info->channels = rle(b + 2, 2);
      info->rate = rle(b + 4, 4);
      info->bits = rle(b + 14, 2);
      format = true;
    } else if (aiff && memcmp(c, "SSND", 4) == 0) {
      uint8_t b[8];
      if (len < 8 || avail < 8 || !read(body, b, 8)) break;
      const uint64_t off = rbe(b, 4);
      if (off > len - 8) break;
      info->dataOffset = body + 8 + off;
      dataBytes = std::min<uint64_t>(len - 8 - off, size - info->dataOffset);
      data = true;
    } else if (!aiff && memcmp(c, "data", 4) == 0) {
      info->dataOffset = body;
      dataBytes = std::min<uint64_t>(len, avail);
      data = true;
    }
    at = body + len + (len & 1);
  }
  if (!format || !data) {
    *error = format ? "no sample chunk" : "no format chunk";
    return false;
  }
  if (info->channels == 0 || info->channels > 64 || (info->bits != 16 && info->bits != 24) || !info->rate) {
    *error = "unsupported sound format (" + std::to_string(info->channels) + " channels of " +
             std::to_string(info->bits) + " bits)";
    return false;
  }
  const uint64_t whole = dataBytes / (info->channels * ((info->bits + 7) / 8));
  if (!aiff || info->frames > whole) info->frames = whole; // a cut file keeps what it holds
  return true;
}

} // namespace soundfile
