// The CAVLC code tables: every bit pattern up to the longest code decodes,
// the codes of each table are prefix-free and complete but for the patterns
// the standard leaves out, every value of the standard's table has one code,
// and codes taken from Tables 9-5 and 9-7 to 9-10 decode to their values.
// Also the stream position across word boundaries.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cavlctables.h"

using namespace intradec;

namespace {

// The bits as words, first bit in bit 31, then a zero word to read into.
std::vector<uint32_t> wordsOf(const std::string& bits)
{
  std::vector<uint32_t> w(bits.size() / 32 + 2, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') w[i / 32] |= 1u << (31 - i % 32);
  return w;
}

struct Decoded {
  int32_t value;
  int bits;  // consumed
};

Decoded decode(PackedVlcTable t, const std::string& bits)
{
  const auto w = wordsOf(bits);
  CavlcPosition s{w.data(), 31};
  const int32_t v = lookUpVlc(t, &s);
  return {v, (int)((s.word - w.data()) * 32 + (31 - s.bit))};
}

std::string pattern(uint32_t v, int n)
{
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += (v >> i & 1) ? '1' : '0';
  return s;
}

struct TableCase {
  std::string name;
  PackedVlcTable table;
  int longest;                 // bits of the longest code
  double invalidShare;         // of all patterns: the codes the standard leaves out
  std::set<int32_t> values;    // the standard table's values
};

std::set<int32_t> coeffTokens(int maxTotal)
{
  std::set<int32_t> v;
  for (int tc = 0; tc <= maxTotal; ++tc)
    for (int t1 = 0; t1 <= std::min(3, tc); ++t1) v.insert(t1 | tc << 8);
  return v;
}

std::set<int32_t> upTo(int n)
{
  std::set<int32_t> v;
  for (int i = 0; i <= n; ++i) v.insert(i);
  return v;
}

std::vector<TableCase> allTables()
{
  std::vector<TableCase> c = {
      {"coeff_token 0<=nC<2", CoeffTokenTables[0], 16, 1.0 / (1 << 15), coeffTokens(16)},
      {"coeff_token 2<=nC<4", CoeffTokenTables[1], 14, 1.0 / (1 << 13), coeffTokens(16)},
      {"coeff_token 4<=nC<8", CoeffTokenTables[2], 10, 1.0 / (1 << 10), coeffTokens(16)},
      {"coeff_token nC=-1", ChromaDc420CoeffTokenTable, 8, 0, coeffTokens(4)},
      // Ten zeros and anything but 111.
      {"coeff_token nC=-2", ChromaDc422CoeffTokenTable, 13, 7.0 / (1 << 13), coeffTokens(8)},
  };
  for (int t = 1; t <= 15; ++t)
    c.push_back({"total_zeros " + std::to_string(t), TotalZerosTables[t], t == 1 ? 9 : 6, t == 1 ? 1.0 / 512 : 0,
                 upTo(16 - t)});
  for (int t = 1; t <= 3; ++t) c.push_back({"total_zeros 4:2:0 DC " + std::to_string(t), ChromaDc420TotalZerosTables[t], 3, 0, upTo(4 - t)});
  for (int t = 1; t <= 7; ++t) c.push_back({"total_zeros 4:2:2 DC " + std::to_string(t), ChromaDc422TotalZerosTables[t], 5, 0, upTo(8 - t)});
  for (int z = 1; z <= 15; ++z)
    c.push_back({"run_before " + std::to_string(z), RunBeforeTables[z], 11, z > 6 ? 1.0 / 2048 : 0, upTo(z > 6 ? 14 : z)});  // 7 and more share the table of zerosLeft > 6
  return c;
}

} // namespace

TEST(CavlcTables, EveryTableIsItsStandardCodeSet)
{
  for (const TableCase& c : allTables()) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.table, nullptr);
    // value -> the code's bits, from every pattern of the longest code's length.
    std::map<int32_t, std::string> codes;
    uint32_t invalid = 0;
    for (uint32_t v = 0; v < (1u << c.longest); ++v) {
      const std::string bits = pattern(v, c.longest);
      const Decoded d = decode(c.table, bits);
      if (d.value == kVlcInvalid) {
        ++invalid;
        continue;
      }
      ASSERT_GE(d.bits, 1);
      ASSERT_LE(d.bits, c.longest);
      const std::string code = bits.substr(0, d.bits);
      auto it = codes.find(d.value);
      if (it == codes.end())
        codes[d.value] = code;
      else
        ASSERT_EQ(it->second, code) << "value " << d.value << " has two codes";
    }
    std::set<int32_t> values;
    double share = 0;
    for (const auto& kv : codes) {
      values.insert(kv.first);
      share += 1.0 / (double)(1ull << kv.second.size());
    }
    EXPECT_EQ(values, c.values);
    EXPECT_DOUBLE_EQ((double)invalid / (double)(1u << c.longest), c.invalidShare);
    EXPECT_DOUBLE_EQ(share + c.invalidShare, 1.0);  // complete: no pattern left between codes
  }
}

TEST(CavlcTables, CodesOfTheStandardDecodeToTheirValues)
{
  const struct {
    PackedVlcTable table;
    const char* code;
    int32_t value;
  } cases[] = {
      // Table 9-5 (TrailingOnes | TotalCoeff << 8)
      {CoeffTokenTables[0], "1", 0},
      {CoeffTokenTables[0], "01", 1 | 1 << 8},
      {CoeffTokenTables[0], "000101", 0 | 1 << 8},
      {CoeffTokenTables[0], "00011", 3 | 3 << 8},
      {CoeffTokenTables[0], "0000000000000111", 0 | 15 << 8},
      {CoeffTokenTables[0], "0000000000001000", 3 | 16 << 8},
      {CoeffTokenTables[1], "11", 0},
      {CoeffTokenTables[1], "0000000000001", 3 | 15 << 8},
      {CoeffTokenTables[2], "1111", 0},
      {CoeffTokenTables[2], "0000000001", 0 | 16 << 8},
      {ChromaDc420CoeffTokenTable, "1", 1 | 1 << 8},
      {ChromaDc420CoeffTokenTable, "0000000", 3 | 4 << 8},
      {ChromaDc422CoeffTokenTable, "0000000000111", 0 | 8 << 8},
      {ChromaDc422CoeffTokenTable, "000001", 3 | 4 << 8},
      // Tables 9-7, 9-8
      {TotalZerosTables[1], "000000001", 15},
      {TotalZerosTables[1], "1", 0},
      {TotalZerosTables[3], "0101", 0},
      {TotalZerosTables[8], "0001", 1},
      {TotalZerosTables[15], "1", 1},
      // Table 9-9
      {ChromaDc420TotalZerosTables[2], "00", 2},
      {ChromaDc420TotalZerosTables[3], "0", 1},
      {ChromaDc422TotalZerosTables[2], "000", 0},
      {ChromaDc422TotalZerosTables[3], "000", 0},
      {ChromaDc422TotalZerosTables[1], "00000", 7},
      // Table 9-10
      {RunBeforeTables[7], "111", 0},
      {RunBeforeTables[15], "00000000001", 14},
      {RunBeforeTables[6], "000", 1},
      {RunBeforeTables[1], "0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Decoded d = decode(c.table, std::string(c.code) + "0101");
    EXPECT_EQ(d.value, c.value);
    EXPECT_EQ(d.bits, (int)strlen(c.code));
  }
  // The patterns the standard has no code for.
  EXPECT_EQ(decode(CoeffTokenTables[0], std::string(15, '0') + "1").value, kVlcInvalid);
  EXPECT_EQ(decode(TotalZerosTables[1], "000000000").value, kVlcInvalid);
  EXPECT_EQ(decode(RunBeforeTables[9], "00000000000").value, kVlcInvalid);
  EXPECT_EQ(decode(ChromaDc422CoeffTokenTable, "0000000000110").value, kVlcInvalid);
}

TEST(CavlcTables, ReadsAndGiveBacksCrossWordBoundaries)
{
  // 30 ones, then 01, then a new word starting 1.
  const uint32_t words[3] = {0xFFFFFFFDu, 0x80000000u, 0};
  CavlcPosition s{words, 1};
  EXPECT_EQ(readBits(&s, 3), 0x3u);  // 0, 1 and the next word's 1
  EXPECT_EQ(s.word, words + 1);
  EXPECT_EQ(s.bit, 30);
  giveBackBits(&s, 2);
  EXPECT_EQ(s.word, words);
  EXPECT_EQ(s.bit, 0);
  // A read that ends on the last bit of a word moves to the next one.
  EXPECT_EQ(readBits(&s, 1), 1u);
  EXPECT_EQ(s.word, words + 1);
  EXPECT_EQ(s.bit, 31);
  // A code spread over two words: the 16-bit coeff_token 0000 0000 0000 0111
  // from bit 5 (six zeros there, ten bits in the next word), four steps,
  // nothing given back.
  const uint32_t split[3] = {0x00000000u, 0x7u << 22, 0};
  CavlcPosition t{split, 5};
  EXPECT_EQ(lookUpVlc(CoeffTokenTables[0], &t), 0 | 15 << 8);
  EXPECT_EQ(t.word, split + 1);
  EXPECT_EQ(t.bit, 21);
}
