// CAVLC residual blocks: random blocks written by an encoder of the
// residual_block_cavlc syntax (clause 7.3.5.3.3, level codes of 9.2.2.1)
// come back as written, for luma and AC blocks at every nC, 4:2:0 and 4:2:2
// chroma DC; damaged blocks are refused without a write.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cavlc.h"
#include "dispatch.h"

// The block readers the macroblock layer builds into itself, built here the
// same way.
namespace intradec {
namespace builtin {
#define INTRADEC_CAVLC_INLINE_ONLY
#include "cavlc_kernels.inc"
#undef INTRADEC_CAVLC_INLINE_ONLY
} // namespace builtin
} // namespace intradec

using namespace intradec;

namespace {

// value -> code, by walking every pattern of the longest code's length.
std::map<int32_t, std::string> codesOf(PackedVlcTable t, int longest)
{
  std::map<int32_t, std::string> codes;
  for (uint32_t v = 0; v < (1u << longest); ++v) {
    uint32_t w[2] = {v << (32 - longest), 0};
    CavlcPosition s{w, 31};
    const int32_t value = lookUpVlc(t, &s);
    if (value == kVlcInvalid) continue;
    const int used = (int)((s.word - w) * 32 + 31 - s.bit);
    std::string code;
    for (int i = 0; i < used; ++i) code += (v >> (longest - 1 - i) & 1) ? '1' : '0';
    codes[value] = code;
  }
  return codes;
}

// The same, kept per table.
const std::map<int32_t, std::string>& cachedCodesOf(PackedVlcTable t, int longest)
{
  static std::map<PackedVlcTable, std::map<int32_t, std::string>> cache;
  auto it = cache.find(t);
  if (it == cache.end()) it = cache.emplace(t, codesOf(t, longest)).first;
  return it->second;
}

struct Writer {
  std::string bits;
  void put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; --i) bits += (v >> i & 1) ? '1' : '0';
  }
  std::vector<uint32_t> words() const
  {
    std::vector<uint32_t> w(bits.size() / 32 + 2 + kCavlcMaxBlockBits / 32, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') w[i / 32] |= 1u << (31 - i % 32);
    return w;
  }
};

struct Kind {
  const char* name;
  int maxNumCoeff;
  int nC;  // -1, -2 chroma DC
};

// The block's coefficients (index 0 lowest frequency) as residual_block_cavlc.
void writeBlock(Writer* w, const std::vector<int>& coef, const Kind& k)
{
  std::vector<int> levels, at;  // highest frequency first
  for (int i = (int)coef.size() - 1; i >= 0; --i)
    if (coef[i]) {
      levels.push_back(coef[i]);
      at.push_back(i);
    }
  const int total = (int)levels.size();
  int ones = 0;
  while (ones < total && ones < 3 && (levels[ones] == 1 || levels[ones] == -1)) ++ones;
  const int32_t token = ones | total << 8;
  if (k.nC >= 8) {
    w->put(total == 0 ? 3u : (uint32_t)((total - 1) << 2 | ones), 6);
  } else {
    static const auto c0 = codesOf(CoeffTokenTables[0], 16), c2 = codesOf(CoeffTokenTables[1], 14),
                      c4 = codesOf(CoeffTokenTables[2], 10), d420 = codesOf(ChromaDc420CoeffTokenTable, 8),
                      d422 = codesOf(ChromaDc422CoeffTokenTable, 13);
    const auto& codes = k.nC == -1 ? d420 : k.nC == -2 ? d422 : k.nC < 2 ? c0 : k.nC < 4 ? c2 : c4;
    w->bits += codes.at(token);
  }
  if (total == 0) return;
  for (int i = 0; i < ones; ++i) w->put(levels[i] < 0 ? 1 : 0, 1);
  int sl = total > 10 && ones < 3 ? 1 : 0;
  for (int i = ones; i < total; ++i) {
    int code = levels[i] > 0 ? 2 * levels[i] - 2 : -2 * levels[i] - 1;
    if (i == ones && ones < 3) code -= 2;
    auto prefix = [&](int n) { w->put(1, n + 1); };  // n zeros, then 1
    if (sl == 0 && code < 14) {
      prefix(code);
    } else if (sl == 0 && code < 30) {
      prefix(14);
      w->put((uint32_t)(code - 14), 4);
    } else if (sl > 0 && code < (15 << sl)) {
      prefix(code >> sl);
      w->put((uint32_t)(code & ((1 << sl) - 1)), sl);
    } else {
      const int escape = code - (sl == 0 ? 30 : 15 << sl);
      if (escape < 4096) {
        prefix(15);
        w->put((uint32_t)escape, 12);
      } else {
        // level_prefix p >= 16 adds (1 << (p - 3)) - 4096 and a suffix of p - 3 bits.
        int p = 16;
        while (escape >= (1 << (p - 2)) - 4096) ++p;
        prefix(p);
        w->put((uint32_t)(escape - ((1 << (p - 3)) - 4096)), p - 3);
      }
    }
    if (sl == 0) sl = 1;
    if (std::abs(levels[i]) > (3 << (sl - 1)) && sl < 6) ++sl;
  }
  int zerosLeft = at[0] + 1 - total;
  if (total < k.maxNumCoeff) {
    PackedVlcTable t = k.nC == -1 ? ChromaDc420TotalZerosTables[total]
                       : k.nC == -2 ? ChromaDc422TotalZerosTables[total]
                                    : TotalZerosTables[total];
    w->bits += cachedCodesOf(t, 9).at(zerosLeft);
  }
  for (int i = 0; i + 1 < total && zerosLeft > 0; ++i) {
    const int run = at[i] - at[i + 1] - 1;
    w->bits += cachedCodesOf(RunBeforeTables[zerosLeft], 11).at(run);
    zerosLeft -= run;
  }
}

int32_t decodeKind(const Kind& k, const uint32_t** word, int32_t* bit, int16_t* count, int16_t** out)
{
  if (k.nC == -1)
    return CavlcDecodeChromaDc420(word, bit, count, out, ChromaDc420CoeffTokenTable, ChromaDc420TotalZerosTables,
                                  RunBeforeTables);
  if (k.nC == -2)
    return CavlcDecodeChromaDc422(word, bit, count, out, ChromaDc422CoeffTokenTable, ChromaDc422TotalZerosTables,
                                  RunBeforeTables);
  return CavlcDecodeBlock(word, bit, count, out, k.nC, (int16_t)k.maxNumCoeff, CoeffTokenTables, TotalZerosTables,
                          RunBeforeTables, IdentityScan16);
}

const Kind kKinds[] = {
    {"luma nC 0", 16, 0}, {"luma nC 3", 16, 3}, {"luma nC 5", 16, 5}, {"luma nC 9", 16, 9},
    {"AC nC 1", 15, 1},   {"AC nC 2", 15, 2},   {"AC nC 7", 15, 7},   {"AC nC 12", 15, 12},
    {"DC 4:2:0", 4, -1},  {"DC 4:2:2", 8, -2},
};

// Where coefficient n of the block lands in the output.
int placeOf(const Kind& k, int n)
{
  if (k.nC == -2) return ChromaDc422Scan[n];
  return (k.nC >= 0 ? 16 - k.maxNumCoeff : 0) + n;
}

} // namespace

TEST(CavlcBlock, RandomBlocksComeBackAsWritten)
{
  std::mt19937 rng(77);
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const int values = k.nC == -1 ? 4 : k.nC == -2 ? 8 : 16;
    for (int round = 0; round < 3000; ++round) {
      // A run of blocks in one stream, read back one after another.
      std::vector<std::vector<int>> blocks(4, std::vector<int>(k.maxNumCoeff, 0));
      Writer w;
      for (auto& b : blocks) {
        const int density = (int)(rng() % (k.maxNumCoeff + 1));
        for (int& c : b) {
          if ((int)(rng() % k.maxNumCoeff) >= density) continue;
          const int kind = (int)(rng() % 16);
          const int mag = kind < 10 ? 1 : kind < 14 ? 2 + (int)(rng() % 20) : kind < 15 ? (int)(rng() % 3000) + 1
                                                                                      : (int)(rng() % 30000) + 1;
          c = (rng() & 1) ? -mag : mag;
        }
        writeBlock(&w, b, k);
      }
      const auto words = w.words();
      const uint32_t* word = words.data();
      int32_t bit = 31;
      std::vector<int16_t> out(4 * 16, 0x7777);
      int16_t* at = out.data();
      for (size_t bi = 0; bi < blocks.size(); ++bi) {
        const auto& b = blocks[bi];
        int16_t count = -1;
        int16_t* before = at;
        ASSERT_EQ(decodeKind(k, &word, &bit, &count, &at), 0) << "round " << round << " block " << bi;
        int total = 0;
        for (int c : b) total += c != 0;
        ASSERT_EQ(count, total);
        if (total == 0) {
          EXPECT_EQ(at, before);
          continue;
        }
        ASSERT_EQ(at, before + values);
        std::vector<int16_t> want(values, 0);
        for (int n = 0; n < k.maxNumCoeff; ++n) want[placeOf(k, n)] = (int16_t)b[n];
        ASSERT_EQ(std::vector<int16_t>(before, at), want) << "round " << round << " block " << bi;
      }
      // Every bit written was read, no more.
      EXPECT_EQ((word - words.data()) * 32 + 31 - bit, (long)w.bits.size());
    }
  }
}

// The macroblock layer's own readers (the position a local, reloads
// reaching two words ahead into the slice data's padding), on a stream of
// random blocks of every kind: each block as written, in as many bits.
TEST(CavlcBlock, BuiltInReadersOfTheMacroblockLayerReadRandomBlocksAsWritten)
{
  std::mt19937 rng(91);
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    for (int round = 0; round < 2000; ++round) {
      std::vector<std::vector<int>> blocks(6, std::vector<int>(k.maxNumCoeff, 0));
      Writer w;
      for (auto& b : blocks) {
        const int density = (int)(rng() % (k.maxNumCoeff + 1));
        for (int& c : b) {
          if ((int)(rng() % k.maxNumCoeff) >= density) continue;
          const int kind = (int)(rng() % 16);
          const int mag = kind < 8 ? 1 : kind < 13 ? 2 + (int)(rng() % 40) : kind < 15 ? (int)(rng() % 3000) + 1
                                                                                     : (int)(rng() % 30000) + 1;
          c = (rng() & 1) ? -mag : mag;
        }
        writeBlock(&w, b, k);
      }
      const auto words = w.words();
      CavlcPosition pos{words.data(), 31};
      for (size_t bi = 0; bi < blocks.size(); ++bi) {
        const auto& b = blocks[bi];
        int16_t out[16];
        std::fill(out, out + 16, (int16_t)0x7777);
        int total = -1;
        const int32_t rc = k.nC < 0 ? builtin::decodeChromaDcInline(&pos, k.nC == -2, out, &total)
                                    : builtin::decodeBlockInline(&pos, k.nC, k.maxNumCoeff, out, &total);
        ASSERT_EQ(rc, 0) << "round " << round << " block " << bi;
        int want = 0;
        for (int c : b) want += c != 0;
        ASSERT_EQ(total, want) << "round " << round << " block " << bi;
        if (want == 0) continue;
        // Chroma DC by scan index here; luma and AC from their first place.
        const int first = k.nC >= 0 ? 16 - k.maxNumCoeff : 0;
        const int values = k.nC == -1 ? 4 : k.nC == -2 ? 8 : 16;
        std::vector<int16_t> expect(values, 0);
        for (int n = 0; n < k.maxNumCoeff; ++n) expect[first + n] = (int16_t)b[n];
        ASSERT_EQ(std::vector<int16_t>(out, out + values), expect) << "round " << round << " block " << bi;
      }
      EXPECT_EQ((pos.word - words.data()) * 32 + 31 - pos.bit, (long)w.bits.size()) << "round " << round;
    }
  }
}

// Levels where suffixLength steps up (magnitudes 3, 6, 12, 24, 48 and
// their neighbours) and codes on both sides of the kernels' one-load reach,
// with and without trailing ones, from suffixLength 0 (ten coefficients or
// fewer) and 1 (more), and every coeff_token of each nC class: every slot
// gives back the levels written.
TEST(CavlcBlock, LevelsAroundEverySuffixLengthStepComeBack)
{
  std::vector<std::vector<int>> sequences = {  // coding order: highest frequency first
      {1, -1, 1, 2, -3, 4, -5, 6, 7, -12, 13, 24, -25, 48, 49, -96},
      {2, 3, -4, 6, 7, -12, 13, 24, -25, 48, 49, 50, -97, 200, 1000, -3000},
      {-1, 3, 4, -7, 13, 25, -49, 97, 193, 385},
      {4, -7, 8, 13, -14, 25, 26},
      {1, 1, 15, -16, 17, 30, -31},
  };
  // Every magnitude to 130, and the escape codes' ends, in blocks of 16
  // (suffixLength climbs, then stays) and of 5, signs alternating.
  for (int m = 1; m <= 130; ++m)
    for (int n : {16, 5}) {
      std::vector<int> b(n);
      for (int i = 0; i < n; ++i) b[i] = i & 1 ? -m : m;
      sequences.push_back(b);
    }
  for (int m : {2063, 2064, 4095, 4096, 4111, 4112, 8207, 8208, 16399, 16400, 32767})
    sequences.push_back({m, -m, 3, m, -m});
  // Every coeff_token: each TotalCoeff with each count of trailing ones.
  for (int total = 1; total <= 16; ++total)
    for (int ones = 0; ones <= std::min(3, total); ++ones) {
      std::vector<int> b;
      for (int i = 0; i < total; ++i) b.push_back(i < ones ? (i & 1 ? -1 : 1) : (i & 1 ? -2 - i : 2 + i));
      sequences.push_back(b);
    }
  const Kind kinds[] = {{"luma nC 0", 16, 0}, {"luma nC 4", 16, 4}, {"luma nC 8", 16, 8}, {"AC nC 2", 15, 2}};
  for (const Kind& k : kinds)
    for (const auto& seq : sequences) {
      if ((int)seq.size() > k.maxNumCoeff) continue;
      SCOPED_TRACE(std::string(k.name) + ", first level " + std::to_string(seq[0]) + ", " +
                   std::to_string(seq.size()) + " levels");
      std::vector<int> coef(k.maxNumCoeff, 0);
      for (size_t i = 0; i < seq.size(); ++i) coef[k.maxNumCoeff - 1 - i] = seq[i];
      Writer w;
      writeBlock(&w, coef, k);
      const auto words = w.words();
      std::vector<int16_t> want(16, 0);
      for (int n = 0; n < k.maxNumCoeff; ++n) want[placeOf(k, n)] = (int16_t)coef[n];
      for (int slot = 0; slot < kKernelSlots; ++slot) {
        if (!kKernels.cavlcResidualBlock[slot]) continue;
        const uint32_t* word = words.data();
        int32_t bit = 31;
        int16_t count = -1;
        std::vector<int16_t> out(16, 0x7777);
        int16_t* at = out.data();
        ASSERT_EQ(kKernels.cavlcResidualBlock[slot](&word, &bit, &count, &at, k.nC, (int16_t)k.maxNumCoeff,
                                                    CoeffTokenTables, TotalZerosTables, RunBeforeTables,
                                                    IdentityScan16),
                  0)
            << "slot " << slot;
        EXPECT_EQ(count, (int16_t)seq.size()) << "slot " << slot;
        EXPECT_EQ(out, want) << "slot " << slot;
        EXPECT_EQ((word - words.data()) * 32 + 31 - bit, (long)w.bits.size()) << "slot " << slot;
      }
    }
}

TEST(CavlcBlock, ArgumentsAndDamageAreRefusedWithoutAWrite)
{
  uint32_t words[4] = {0, 0, 0, 0};
  const uint32_t* word = words;
  int32_t bit = 31;
  int16_t count = 99;
  int16_t out[16];
  for (auto& v : out) v = 0x5555;
  int16_t* at = out;
  auto call = [&](int32_t nC, int16_t maxNum, const int32_t* scan) {
    return CavlcDecodeBlock(&word, &bit, &count, &at, nC, maxNum, CoeffTokenTables, TotalZerosTables, RunBeforeTables,
                            scan);
  };
  EXPECT_EQ(call(0, 14, IdentityScan16), -11);
  EXPECT_EQ(call(-1, 16, IdentityScan16), -11);
  EXPECT_EQ(call(0, 16, nullptr), -8);
  // The chroma DC operations check the table entries they may use.
  const PackedVlcTable holes[8] = {nullptr, ChromaDc420TotalZerosTables[1], nullptr, ChromaDc420TotalZerosTables[3]};
  EXPECT_EQ(CavlcDecodeChromaDc420(&word, &bit, &count, &at, ChromaDc420CoeffTokenTable, holes, RunBeforeTables), -8);
  EXPECT_EQ(CavlcDecodeChromaDc422(&word, &bit, &count, &at, ChromaDc422CoeffTokenTable, holes, RunBeforeTables), -8);
  EXPECT_EQ(count, 99);

  const struct {
    const char* name;
    uint32_t first;  // the stream's first word
    int32_t nC;
    int16_t maxNum;
  } damaged[] = {
      {"fifteen zeros: no coeff_token", 0x00000000u, 0, 16},
      {"TotalCoeff 16 in a block of 15", 0xFC000000u, 8, 15},   // 111111
      {"TrailingOnes above TotalCoeff", 0x08000000u, 8, 16},    // 000010: TotalCoeff 1, TrailingOnes 2
      {"a level_prefix of 32 zeros", 0x1u << 29, 3, 16},        // 001 (2, 2), two sign bits, then zeros
      // 000001 (1, 1), a sign bit, total_zeros 15 (000000001): one coefficient and 15 zeros in 15 places.
      {"total_zeros past the block of 15", 0x04010000u, 8, 15},
      // 000110 (2, 2), two sign bits, total_zeros 7 (0011), run_before 10 (0000001) with 7 zeros left.
      {"run_before past the zeros left", 0x18302000u, 8, 16},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    words[0] = d.first;
    word = words;
    bit = 31;
    count = 99;
    at = out;
    EXPECT_EQ(call(d.nC, d.maxNum, IdentityScan16), -74);
    EXPECT_EQ(word, words);
    EXPECT_EQ(bit, 31);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(at, out);
    for (int16_t v : out) EXPECT_EQ(v, 0x5555);
  }
  // nC 8, 000011: no coefficients, 6 bits, nothing written.
  words[0] = 0x0C000000u;
  word = words;
  bit = 31;
  at = out;
  EXPECT_EQ(call(8, 16, IdentityScan16), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(bit, 25);
  EXPECT_EQ(at, out);
}
