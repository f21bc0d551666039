#include "cavlc.h"

#include <string.h>

namespace intradec {

const int32_t IdentityScan16[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const int32_t ChromaDc422Scan[8] = {0, 2, 1, 4, 6, 3, 5, 7};

namespace {

constexpr int32_t kBad = -74;
// With 14-bit samples a level needs at most a level_prefix of 26.
constexpr int kMaxLevelPrefix = 28;

struct BlockKind {
  int values;                        // written per block
  int maxNumCoeff;
  int scanBase;                      // 16 - maxNumCoeff for luma and AC blocks
  const int32_t* scan;
  const PackedVlcTable* totalZeros;  // by TotalCoeff
  const PackedVlcTable* runBefore;   // by zerosLeft
};

// Clause 9.2.2.1: the levels after the trailing ones.
bool readLevels(CavlcPosition* s, int totalCoeff, int trailingOnes, int16_t* levels)
{
  int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  for (int i = trailingOnes; i < totalCoeff; ++i) {
    // level_prefix: the leading zeros, 16 bits at a time by their count.
    int prefix;
    const uint32_t head = peekBits(*s, 16);
    if (head) {
      prefix = __builtin_clz(head) - 16;
      skipBits(s, prefix + 1);
    } else {
      prefix = 16;
      skipBits(s, 16);
      while (readBits(s, 1) == 0)
        if (++prefix > kMaxLevelPrefix) return false;
    }
    int suffixSize = suffixLength;
    if (prefix == 14 && suffixLength == 0) suffixSize = 4;
    if (prefix >= 15) suffixSize = prefix - 3;
    const int32_t suffix = suffixSize ? (int32_t)readBits(s, suffixSize) : 0;
    int32_t levelCode = ((prefix < 15 ? prefix : 15) << suffixLength) + suffix;
    if (prefix >= 15 && suffixLength == 0) levelCode += 15;
    if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    const int32_t level = (levelCode & 1) ? (-levelCode - 1) >> 1 : (levelCode + 2) >> 1;
    levels[i] = (int16_t)level;
    if (suffixLength == 0) suffixLength = 1;
    const int32_t magnitude = level < 0 ? -level : level;
    if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  return true;
}

// Everything after coeff_token (clause 7.3.5.3.3); the block goes to `out`.
int32_t readBlock(CavlcPosition* s, int32_t token, const BlockKind& k, int16_t* out, int* total)
{
  if (token == kVlcInvalid) return kBad;
  const int trailingOnes = token & 0xFF, totalCoeff = token >> 8;
  if (totalCoeff > k.maxNumCoeff || trailingOnes > totalCoeff) return kBad;
  *total = totalCoeff;
  if (totalCoeff == 0) return 0;
  int16_t levels[16];
  for (int i = 0; i < trailingOnes; ++i) levels[i] = readBits(s, 1) ? -1 : 1;
  if (!readLevels(s, totalCoeff, trailingOnes, levels)) return kBad;
  int zerosLeft = 0;
  if (totalCoeff < k.maxNumCoeff) {
    PackedVlcTable t = k.totalZeros[totalCoeff];
    if (!t) return -8;
    zerosLeft = lookUpVlc(t, s);
    if (zerosLeft == kVlcInvalid || zerosLeft > k.maxNumCoeff - totalCoeff) return kBad;
  }
  memset(out, 0, sizeof(int16_t) * (size_t)k.values);
  for (int i = 0; i < totalCoeff; ++i) {
    const int remaining = totalCoeff - i;
    int run = zerosLeft;
    if (remaining > 1 && zerosLeft > 0) {
      PackedVlcTable t = k.runBefore[zerosLeft];
      if (!t) return -8;
      run = lookUpVlc(t, s);
      if (run == kVlcInvalid) return kBad;
    }
    out[k.scan[k.scanBase + remaining - 1 + zerosLeft]] = levels[i];
    zerosLeft -= run < zerosLeft ? run : zerosLeft;
  }
  return 0;
}

// Decodes into a block of its own and hands it over only when it is whole.
int32_t finish(const uint32_t** word, int32_t* bit, int16_t* count, int16_t** coeffs, const BlockKind& k,
               CavlcPosition s, int32_t token)
{
  int16_t block[16];
  int total = 0;
  const int32_t rc = readBlock(&s, token, k, block, &total);
  if (rc != 0) return rc;  // the position given stays as it was
  *word = s.word;
  *bit = s.bit;
  *count = (int16_t)total;
  if (total > 0) {
    memcpy(*coeffs, block, sizeof(int16_t) * (size_t)k.values);
    *coeffs += k.values;
  }
  return 0;
}

bool entriesPresent(const PackedVlcTable* t, int from, int to)
{
  for (int i = from; i <= to; ++i)
    if (!t[i]) return false;
  return true;
}

} // namespace

int32_t CavlcDecodeBlock(const uint32_t** word, int32_t* bit, int16_t* count, int16_t** coeffs, int32_t nC,
                         int16_t maxNumCoeff, const PackedVlcTable* coeffTokenTables,
                         const PackedVlcTable* totalZerosTables, const PackedVlcTable* runBeforeTables,
                         const int32_t* scan)
{
  if (!word || !bit || !coeffs || !count || !coeffTokenTables || !totalZerosTables || !runBeforeTables || !scan)
    return -8;
  if (!*word || !*coeffs) return -8;
  if (maxNumCoeff != 15 && maxNumCoeff != 16) return -11;
  if (nC < 0) return -11;
  PackedVlcTable tokens = nC < 8 ? coeffTokenTables[nC < 2 ? 0 : nC < 4 ? 1 : 2] : nullptr;
  if (nC < 8 && !tokens) return -8;
  if (!entriesPresent(totalZerosTables, 1, 15) || !entriesPresent(runBeforeTables, 1, 15)) return -8;
  CavlcPosition s{*word, *bit};
  int32_t token;
  if (tokens) {
    token = lookUpVlc(tokens, &s);
  } else {
    // Table 9-5, 8 <= nC: xxxxyy, TotalCoeff xxxx + 1 and TrailingOnes yy; 000011 for none.
    const uint32_t v = readBits(&s, 6);
    token = v == 3 ? 0 : (int32_t)(v & 3) | (int32_t)((v >> 2) + 1) << 8;
  }
  const BlockKind kind{16, maxNumCoeff, 16 - maxNumCoeff, scan, totalZerosTables, runBeforeTables};
  if (token == kVlcInvalid) return kBad;
  return finish(word, bit, count, coeffs, kind, s, token);
}

namespace {

// The chroma DC blocks: one coeff_token table, TotalCoeff up to `values`.
int32_t decodeChromaDc(const uint32_t** word, int32_t* bit, int16_t* count, int16_t** coeffs,
                       PackedVlcTable coeffTokenTable, const PackedVlcTable* totalZerosTables,
                       const PackedVlcTable* runBeforeTables, int values, const int32_t* scan)
{
  if (!word || !bit || !count || !coeffs || !coeffTokenTable || !totalZerosTables || !runBeforeTables) return -8;
  if (!*word || !*coeffs) return -8;
  const int last = values - 1;
  if (!entriesPresent(totalZerosTables, 1, last) || !entriesPresent(runBeforeTables, 1, last)) return -8;
  CavlcPosition s{*word, *bit};
  const int32_t token = lookUpVlc(coeffTokenTable, &s);
  const BlockKind kind{values, values, 0, scan, totalZerosTables, runBeforeTables};
  return finish(word, bit, count, coeffs, kind, s, token);
}

} // namespace

int32_t CavlcDecodeChromaDc420(const uint32_t** word, int32_t* bit, int16_t* count, int16_t** coeffs,
                               PackedVlcTable coeffTokenTable, const PackedVlcTable* totalZerosTables,
                               const PackedVlcTable* runBeforeTables)
{
  return decodeChromaDc(word, bit, count, coeffs, coeffTokenTable, totalZerosTables, runBeforeTables, 4,
                        IdentityScan16);
}

int32_t CavlcDecodeChromaDc422(const uint32_t** word, int32_t* bit, int16_t* count, int16_t** coeffs,
                               PackedVlcTable coeffTokenTable, const PackedVlcTable* totalZerosTables,
                               const PackedVlcTable* runBeforeTables)
{
  return decodeChromaDc(word, bit, count, coeffs, coeffTokenTable, totalZerosTables, runBeforeTables, 8,
                        ChromaDc422Scan);
}

} // namespace intradec
