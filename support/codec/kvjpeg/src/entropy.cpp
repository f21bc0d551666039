// CopyEntropyData: moves a field's entropy-coded data between the four data
// modes (stuffed, unstuffed, and both as byte-reversed 32-bit words).
#include <algorithm>

#include "kvjpeg_internal.h"

namespace kvjpeg {

namespace {

// An output cursor that never writes at or past its limit.
struct Out {
  uint8_t* p;
  uint8_t* limit;
  bool over = false;
  void put(uint8_t b)
  {
    if (p < limit)
      *p++ = b;
    else
      over = true;
  }
  void put(const uint8_t* s, size_t n)
  {
    if (p > limit || size_t(limit - p) < n) {
      over = true;
      return;
    }
    if (p != s)
      memmove(p, s, n);
    p += n;
  }
};

void copyReversingWords(Out& o, const uint8_t* s, size_t n)
{
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    o.put(s[i + 3]);
    o.put(s[i + 2]);
    o.put(s[i + 1]);
    o.put(s[i]);
  }
  for (; i < n; ++i)
    o.put(s[i]);
}

// 0xFF 0x00 becomes 0xFF; 0xFF 0xFF and the EOI end the data; restart
// markers are kept.
void unstuff(Out& o, const uint8_t* s, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != 0xFF) {
      o.put(s[i]);
      continue;
    }
    if (i + 1 >= n)
      break;
    const uint8_t b = s[i + 1];
    if (b == 0x00) {
      o.put(0xFF);
      ++i;
    } else if (b == 0xFF || b == 0xD9) {
      break;
    } else {
      o.put(0xFF);
      o.put(b);
      ++i;
    }
  }
}

// Each 0xFF gets a 0x00 behind it; a 0xFF followed by 0xFF or 0x00 in the
// last four bytes is padding and ends the data; an EOI closes it.
void stuff(Out& o, const uint8_t* s, size_t n)
{
  // Sixteen 1-bits are no Huffman code: a trailing run of two or more 0xFF
  // bytes is fill, not data.
  size_t run = 0;
  while (run < n && s[n - 1 - run] == 0xFF)
    ++run;
  if (run >= 2)
    n -= run;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == 0xFF && n - i < 4 && (i + 1 >= n || s[i + 1] == 0xFF || s[i + 1] == 0x00))
      break;
    o.put(s[i]);
    if (s[i] == 0xFF)
      o.put(0x00);
  }
  o.put(0xFF);
  o.put(0xD9);
}

// Stuffed data whose words are byte-reversed, read in stored order.
void reversedUnstuff(Out& o, const uint8_t* s, size_t n)
{
  const uint8_t* start = o.p;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != 0xFF) {
      o.put(s[i]);
      continue;
    }
    if (i + 1 < n && s[i + 1] == 0xFF)
      break;
    if (o.p == start)
      continue;
    const uint8_t last = o.p[-1];
    if (last == 0x00) {
      o.p[-1] = 0xFF;
    } else if (last == 0xD9) {
      --o.p;
      break;
    } else {
      --o.p;
    }
  }
}

void reverseWords(uint8_t* p, size_t n)
{
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::swap(p[i], p[i + 3]);
    std::swap(p[i + 1], p[i + 2]);
  }
}

} // namespace

uint8_t* CopyEntropyData(JpegFrameContext& c, uint8_t* base, uint8_t* out, uint32_t actions, uint32_t* length,
                         uint32_t* fill)
{
  FieldSlot& sl = c.slot[actions & 1];
  const uint32_t from = sl.mode & 0x30000, to = actions & 0x30000;
  const uint8_t* src = sl.data;
  size_t n = sl.length;
  // Reversed words are whole words: a length that ends inside one takes the
  // rest of the word from the fill behind it.
  if ((from & kModeReversed) && n % 4)
    n = std::min<size_t>((n + 3) & ~size_t(3), n + sl.fill);
  // Sources that overlap the output are copied first (except a plain copy in place).
  std::vector<uint8_t> tmp;
  const bool overlap = src < out + n * 2 + 16 && out < src + n;
  if (overlap && !(src == out && from == to)) {
    tmp.assign(src, src + n);
    src = tmp.data();
  }
  if (c.outOverflow || (c.outLimit && out > c.outLimit)) {
    c.outOverflow = true;
    return nullptr;
  }
  Out o{out, c.outLimit ? c.outLimit : out + n * 2 + 16};
  bool fromHeader = true, reverse = false;
  switch (from << 2 | to) {
  case 0x00000: o.put(src, n); break;
  case 0x10000: unstuff(o, src, n); fromHeader = false; break;
  case 0x20000: o.put(src, n); reverse = true; break;
  case 0x30000: unstuff(o, src, n); fromHeader = false; reverse = true; break;
  case 0x40000: stuff(o, src, n); break;
  case 0x50000: o.put(src, n); fromHeader = false; break;
  case 0x60000:
  case 0x70000: o.put(src, n); fromHeader = false; reverse = true; break;
  case 0x80000: copyReversingWords(o, src, n); break;
  case 0x90000:
  case 0xB0000: reversedUnstuff(o, src, n); fromHeader = false; reverse = true; break;
  case 0xA0000: o.put(src, n); break;
  case 0xC0000: {
    // Reversed unstuffed words to stuffed data: back to stored order, padding
    // dropped, then stuffed.
    std::vector<uint8_t> w(src, src + n);
    reverseWords(w.data(), w.size());
    size_t m = w.size();
    while (m > 0 && (w[m - 1] == 0xFF || w[m - 1] == 0x00))
      --m;
    stuff(o, w.data(), m);
    break;
  }
  case 0xD0000: copyReversingWords(o, src, n); fromHeader = false; break;
  case 0xE0000: stuff(o, src, n); break;
  default: o.put(src, n); fromHeader = false; break;
  }
  if (o.over) {
    c.outOverflow = true;
    return nullptr;
  }
  *length = uint32_t(o.p - out);
  const uint8_t* b = fromHeader ? base : out;
  uint32_t f = 0;
  while ((o.p - b) % 4 != 0 && !o.over) {
    o.put(0xFF);
    ++f;
  }
  if (o.over) {
    c.outOverflow = true;
    return nullptr;
  }
  *fill = f;
  if (reverse)
    reverseWords(out, size_t(o.p - out));
  return o.p;
}

void ConvertSlotToStuffed(JpegFrameContext& c, int s)
{
  FieldSlot& sl = c.slot[s];
  std::vector<uint8_t>& buf = c.scratch[s];
  buf.assign(size_t(sl.length) * 2 + 64, 0);
  uint8_t* const saveLimit = c.outLimit;
  c.outLimit = buf.data() + buf.size();
  uint32_t len = 0, fill = 0;
  uint8_t* end = CopyEntropyData(c, buf.data(), buf.data(), uint32_t(s) | kModeStuffed, &len, &fill);
  c.outLimit = saveLimit;
  if (!end)
    len = 0;
  sl.data = buf.data();
  sl.length = len;
  sl.fill = 0;
  sl.mode = kModeStuffed;
}

} // namespace kvjpeg
