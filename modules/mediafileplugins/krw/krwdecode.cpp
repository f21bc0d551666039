/*
 * Builds a 13-bit lookup table for one plane's Huffman codes, then walks the bit stream sample by
 * sample, adding each difference to a running predictor. Where code and difference bits fit in 13
 * together, the table holds the finished difference; otherwise the difference bits are read
 * separately. The shift comes last because the predictor works on unshifted values.
 */
#include "krwdecode.h"

#include <vector>

namespace krw {

namespace {

struct Entry {
  uint8_t length;  // bits the entry consumes with its difference bits; 0: no code
  uint8_t extra;   // difference bits still to read after the lookup
  int16_t diff;    // the difference when extra is 0
};

constexpr int kLookup = 13;

// The top bit decides the sign: with c = 3, v = 5 stays 5, while v = 2 gives 2 + 1 - 8 = -5.
int32_t diffOf(uint32_t v, uint32_t c)
{
  if (c == 0) return 0;
  return (v >> (c - 1)) ? int32_t(v) : int32_t(v) + 1 - (1 << c);
}

// MSB-first bit reader; reads past the end give zeros.
class Bits {
public:
  Bits(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}
  uint32_t peek(int k)
  {
    fill(k);
    return uint32_t(m_buf >> (m_have - k)) & ((1u << k) - 1);
  }
  void skip(int k) { m_have -= k, m_consumed += size_t(k); }
  uint32_t take(int k)
  {
    if (k == 0) return 0;
    uint32_t v = peek(k);
    skip(k);
    return v;
  }
  // Looking ahead into the padding zeros is allowed; only consuming them means the data ran out.
  bool exhausted() const { return m_consumed > m_n * 8; }

private:
  void fill(int k)
  {
    while (m_have < k) {
      m_buf = (m_buf << 8) | (m_pos < m_n ? m_d[m_pos] : 0u);
      ++m_pos;
      m_have += 8;
    }
  }
  const uint8_t* m_d;
  size_t m_n, m_pos = 0, m_consumed = 0;
  uint64_t m_buf = 0;
  int m_have = 0;
};

} // namespace

size_t decodePlane(const uint16_t lengths[16], const uint16_t codes[16], const uint8_t* data, size_t bytes,
                   uint16_t* samples, size_t count, uint32_t shift, size_t rowLength)
{
  std::vector<Entry> table(size_t(1) << kLookup, Entry{0, 0, 0});
  for (uint32_t c = 0; c <= 12; ++c) {
    const uint32_t L = lengths[c];
    if (L == 0 || L > uint32_t(kLookup) || codes[c] >= (1u << L)) continue;
    // A code fills each slot it is a prefix of: length 2 with code 1 takes slots 2048 to 4095.
    const uint32_t first = uint32_t(codes[c]) << (kLookup - L), n = 1u << (kLookup - L);
    for (uint32_t i = 0; i < n; ++i) {
      Entry& e = table[first + i];
      if (L + c <= uint32_t(kLookup)) {
        const uint32_t v = c ? (i >> (kLookup - L - c)) & ((1u << c) - 1) : 0;
        e = Entry{uint8_t(L + c), 0, int16_t(diffOf(v, c))};
      } else {
        e = Entry{uint8_t(L), uint8_t(c), 0};
      }
    }
  }
  Bits bits(data, bytes);
  uint16_t predictor = 0, rowFirst = 0;
  size_t done = 0;
  for (; done < count; ++done) {
    if (rowLength && done % rowLength == 0 && done) predictor = rowFirst;
    const Entry& e = table[bits.peek(kLookup)];
    if (e.length == 0) break;
    int32_t d;
    if (e.extra) {
      bits.skip(e.length);
      d = diffOf(bits.take(e.extra), e.extra);
    } else {
      bits.skip(e.length);
      d = e.diff;
    }
    // Tested before the store, so a sample built from padding is not counted.
    if (bits.exhausted()) break;
    predictor = uint16_t(predictor + d);
    samples[done] = predictor;
    if (rowLength && done % rowLength == 0) rowFirst = predictor;
  }
  if (shift)
    for (size_t i = 0; i < done; ++i) samples[i] = uint16_t(samples[i] << shift);
  return done;
}

} // namespace krw
