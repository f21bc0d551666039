/*
 * Turns the standard's code tables, written as bit strings, into packed integer tables indexed by
 * the next bits of the stream. The constructor of one static object passes each list of codes with
 * its step widths through the packers down to layStep, which fills a vector with one or more
 * lookup steps. A slot holds a code's value with the number of surplus bits, a link to a further
 * step, or the invalid mark. The exported pointers at the end refer to the storage of those
 * vectors, so the object has to be constructed before them and must not change afterwards.
 */
#include "cavlctables.h"

#include <string.h>

#include <string>
#include <vector>

namespace intradec {

namespace {

// The codes of one list must be prefix-free: layStep accepts any code that starts a slot's bit
// pattern, and of two matches the later in the list would win.
struct Code {
  const char* bits;  // the code, first bit first; spaces are ignored
  int32_t value;
};

// coeff_token value: TrailingOnes, TotalCoeff.
constexpr int32_t ct(int trailingOnes, int totalCoeff) { return trailingOnes | totalCoeff << 8; }

// Table 9-5, by column.
const Code kCoeffToken0[] = {
    {"1", ct(0, 0)},
    {"0001 01", ct(0, 1)}, {"01", ct(1, 1)},
    {"0000 0111", ct(0, 2)}, {"0001 00", ct(1, 2)}, {"001", ct(2, 2)},
    {"0000 0011 1", ct(0, 3)}, {"0000 0110", ct(1, 3)}, {"0000 101", ct(2, 3)}, {"0001 1", ct(3, 3)},
    {"0000 0001 11", ct(0, 4)}, {"0000 0011 0", ct(1, 4)}, {"0000 0101", ct(2, 4)}, {"0000 11", ct(3, 4)},
    {"0000 0000 111", ct(0, 5)}, {"0000 0001 10", ct(1, 5)}, {"0000 0010 1", ct(2, 5)}, {"0000 100", ct(3, 5)},
    {"0000 0000 0111 1", ct(0, 6)}, {"0000 0000 110", ct(1, 6)}, {"0000 0001 01", ct(2, 6)}, {"0000 0100", ct(3, 6)},
    {"0000 0000 0101 1", ct(0, 7)}, {"0000 0000 0111 0", ct(1, 7)}, {"0000 0000 101", ct(2, 7)}, {"0000 0010 0", ct(3, 7)},
    {"0000 0000 0100 0", ct(0, 8)}, {"0000 0000 0101 0", ct(1, 8)}, {"0000 0000 0110 1", ct(2, 8)}, {"0000 0001 00", ct(3, 8)},
    {"0000 0000 0011 11", ct(0, 9)}, {"0000 0000 0011 10", ct(1, 9)}, {"0000 0000 0100 1", ct(2, 9)}, {"0000 0000 100", ct(3, 9)},
    {"0000 0000 0010 11", ct(0, 10)}, {"0000 0000 0010 10", ct(1, 10)}, {"0000 0000 0011 01", ct(2, 10)}, {"0000 0000 0110 0", ct(3, 10)},
    {"0000 0000 0001 111", ct(0, 11)}, {"0000 0000 0001 110", ct(1, 11)}, {"0000 0000 0010 01", ct(2, 11)}, {"0000 0000 0011 00", ct(3, 11)},
    {"0000 0000 0001 011", ct(0, 12)}, {"0000 0000 0001 010", ct(1, 12)}, {"0000 0000 0001 101", ct(2, 12)}, {"0000 0000 0010 00", ct(3, 12)},
    {"0000 0000 0000 1111", ct(0, 13)}, {"0000 0000 0000 001", ct(1, 13)}, {"0000 0000 0001 001", ct(2, 13)}, {"0000 0000 0001 100", ct(3, 13)},
    {"0000 0000 0000 1011", ct(0, 14)}, {"0000 0000 0000 1110", ct(1, 14)}, {"0000 0000 0000 1101", ct(2, 14)}, {"0000 0000 0001 000", ct(3, 14)},
    {"0000 0000 0000 0111", ct(0, 15)}, {"0000 0000 0000 1010", ct(1, 15)}, {"0000 0000 0000 1001", ct(2, 15)}, {"0000 0000 0000 1100", ct(3, 15)},
    {"0000 0000 0000 0100", ct(0, 16)}, {"0000 0000 0000 0110", ct(1, 16)}, {"0000 0000 0000 0101", ct(2, 16)}, {"0000 0000 0000 1000", ct(3, 16)},
};

// Column for nC 2 and 3. A value keeps TrailingOnes in the low byte and TotalCoeff above it, so
// ct(3, 4) is 0x403 and its slot holds 0x403 << 8 plus the surplus bits.
const Code kCoeffToken2[] = {
    {"11", ct(0, 0)},
    {"0010 11", ct(0, 1)}, {"10", ct(1, 1)},
    {"0001 11", ct(0, 2)}, {"0011 1", ct(1, 2)}, {"011", ct(2, 2)},
    {"0000 111", ct(0, 3)}, {"0010 10", ct(1, 3)}, {"0010 01", ct(2, 3)}, {"0101", ct(3, 3)},
    {"0000 0111", ct(0, 4)}, {"0001 10", ct(1, 4)}, {"0001 01", ct(2, 4)}, {"0100", ct(3, 4)},
    {"0000 0100", ct(0, 5)}, {"0000 110", ct(1, 5)}, {"0000 101", ct(2, 5)}, {"0011 0", ct(3, 5)},
    {"0000 0011 1", ct(0, 6)}, {"0000 0110", ct(1, 6)}, {"0000 0101", ct(2, 6)}, {"0010 00", ct(3, 6)},
    {"0000 0001 111", ct(0, 7)}, {"0000 0011 0", ct(1, 7)}, {"0000 0010 1", ct(2, 7)}, {"0001 00", ct(3, 7)},
    {"0000 0001 011", ct(0, 8)}, {"0000 0001 110", ct(1, 8)}, {"0000 0001 101", ct(2, 8)}, {"0000 100", ct(3, 8)},
    {"0000 0000 1111", ct(0, 9)}, {"0000 0001 010", ct(1, 9)}, {"0000 0001 001", ct(2, 9)}, {"0000 0010 0", ct(3, 9)},
    {"0000 0000 1011", ct(0, 10)}, {"0000 0000 1110", ct(1, 10)}, {"0000 0000 1101", ct(2, 10)}, {"0000 0001 100", ct(3, 10)},
    {"0000 0000 1000", ct(0, 11)}, {"0000 0000 1010", ct(1, 11)}, {"0000 0000 1001", ct(2, 11)}, {"0000 0001 000", ct(3, 11)},
    {"0000 0000 0111 1", ct(0, 12)}, {"0000 0000 0111 0", ct(1, 12)}, {"0000 0000 0110 1", ct(2, 12)}, {"0000 0000 1100", ct(3, 12)},
    {"0000 0000 0101 1", ct(0, 13)}, {"0000 0000 0101 0", ct(1, 13)}, {"0000 0000 0100 1", ct(2, 13)}, {"0000 0000 0110 0", ct(3, 13)},
    {"0000 0000 0011 1", ct(0, 14)}, {"0000 0000 0010 11", ct(1, 14)}, {"0000 0000 0011 0", ct(2, 14)}, {"0000 0000 0100 0", ct(3, 14)},
    {"0000 0000 0010 01", ct(0, 15)}, {"0000 0000 0010 00", ct(1, 15)}, {"0000 0000 0010 10", ct(2, 15)}, {"0000 0000 0000 1", ct(3, 15)},
    {"0000 0000 0001 11", ct(0, 16)}, {"0000 0000 0001 10", ct(1, 16)}, {"0000 0000 0001 01", ct(2, 16)}, {"0000 0000 0001 00", ct(3, 16)},
};

// Column for nC 4 to 7. The eight codes that begin with a one are 4 bits long and no code exceeds
// 10 bits, which fits steps of 4, 3 and 3 bits.
const Code kCoeffToken4[] = {
    {"1111", ct(0, 0)},
    {"0011 11", ct(0, 1)}, {"1110", ct(1, 1)},
    {"0010 11", ct(0, 2)}, {"0111 1", ct(1, 2)}, {"1101", ct(2, 2)},
    {"0010 00", ct(0, 3)}, {"0110 0", ct(1, 3)}, {"0111 0", ct(2, 3)}, {"1100", ct(3, 3)},
    {"0001 111", ct(0, 4)}, {"0101 0", ct(1, 4)}, {"0101 1", ct(2, 4)}, {"1011", ct(3, 4)},
    {"0001 011", ct(0, 5)}, {"0100 0", ct(1, 5)}, {"0100 1", ct(2, 5)}, {"1010", ct(3, 5)},
    {"0001 001", ct(0, 6)}, {"0011 10", ct(1, 6)}, {"0011 01", ct(2, 6)}, {"1001", ct(3, 6)},
    {"0001 000", ct(0, 7)}, {"0010 10", ct(1, 7)}, {"0010 01", ct(2, 7)}, {"1000", ct(3, 7)},
    {"0000 1111", ct(0, 8)}, {"0001 110", ct(1, 8)}, {"0001 101", ct(2, 8)}, {"0110 1", ct(3, 8)},
    {"0000 1011", ct(0, 9)}, {"0000 1110", ct(1, 9)}, {"0001 010", ct(2, 9)}, {"0011 00", ct(3, 9)},
    {"0000 0111 1", ct(0, 10)}, {"0000 1010", ct(1, 10)}, {"0000 1101", ct(2, 10)}, {"0001 100", ct(3, 10)},
    {"0000 0101 1", ct(0, 11)}, {"0000 0111 0", ct(1, 11)}, {"0000 1001", ct(2, 11)}, {"0000 1100", ct(3, 11)},
    {"0000 0100 0", ct(0, 12)}, {"0000 0101 0", ct(1, 12)}, {"0000 0110 1", ct(2, 12)}, {"0000 1000", ct(3, 12)},
    {"0000 0011 01", ct(0, 13)}, {"0000 0011 1", ct(1, 13)}, {"0000 0100 1", ct(2, 13)}, {"0000 0110 0", ct(3, 13)},
    {"0000 0010 01", ct(0, 14)}, {"0000 0011 00", ct(1, 14)}, {"0000 0010 11", ct(2, 14)}, {"0000 0010 10", ct(3, 14)},
    {"0000 0001 01", ct(0, 15)}, {"0000 0010 00", ct(1, 15)}, {"0000 0001 11", ct(2, 15)}, {"0000 0001 10", ct(3, 15)},
    {"0000 0000 01", ct(0, 16)}, {"0000 0001 00", ct(1, 16)}, {"0000 0000 11", ct(2, 16)}, {"0000 0000 10", ct(3, 16)},
};

// For 4:2:0 chroma DC, at most 4 coefficients. Seven zero bits are a code here, (3, 4), whereas in
// the three columns above a run of zeros as long as the longest code matches nothing.
const Code kCoeffTokenDc420[] = {
    {"01", ct(0, 0)},      {"0001 11", ct(0, 1)}, {"1", ct(1, 1)},         {"0001 00", ct(0, 2)},
    {"0001 10", ct(1, 2)}, {"001", ct(2, 2)},     {"0000 11", ct(0, 3)},   {"0000 011", ct(1, 3)},
    {"0000 010", ct(2, 3)}, {"0001 01", ct(3, 3)}, {"0000 10", ct(0, 4)},  {"0000 0011", ct(1, 4)},
    {"0000 0010", ct(2, 4)}, {"0000 000", ct(3, 4)},
};

const Code kCoeffTokenDc422[] = {
    {"1", ct(0, 0)},
    {"0001 111", ct(0, 1)}, {"01", ct(1, 1)},
    {"0001 110", ct(0, 2)}, {"0001 101", ct(1, 2)}, {"001", ct(2, 2)},
    {"0000 0011 1", ct(0, 3)}, {"0001 100", ct(1, 3)}, {"0001 011", ct(2, 3)}, {"0000 1", ct(3, 3)},
    {"0000 0011 0", ct(0, 4)}, {"0000 0010 1", ct(1, 4)}, {"0001 010", ct(2, 4)}, {"0000 01", ct(3, 4)},
    {"0000 0001 11", ct(0, 5)}, {"0000 0001 10", ct(1, 5)}, {"0000 0010 0", ct(2, 5)}, {"0001 001", ct(3, 5)},
    {"0000 0000 111", ct(0, 6)}, {"0000 0000 110", ct(1, 6)}, {"0000 0001 01", ct(2, 6)}, {"0001 000", ct(3, 6)},
    {"0000 0000 0111", ct(0, 7)}, {"0000 0000 0110", ct(1, 7)}, {"0000 0000 101", ct(2, 7)}, {"0000 0001 00", ct(3, 7)},
    {"0000 0000 0011 1", ct(0, 8)}, {"0000 0000 0101", ct(1, 8)}, {"0000 0000 0100", ct(2, 8)}, {"0000 0000 100", ct(3, 8)},
};

// Tables 9-7 and 9-8: total_zeros 0, 1, 2 ... for TotalCoeff 1 to 15.
const char* const kTotalZeros[15][16] = {
    {"1", "011", "010", "0011", "0010", "0001 1", "0001 0", "0000 11", "0000 10", "0000 011", "0000 010", "0000 0011",
     "0000 0010", "0000 0001 1", "0000 0001 0", "0000 0000 1"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "0001 1", "0001 0", "0000 11", "0000 10",
     "0000 01", "0000 00"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "0001 1", "0001 0", "0000 01", "0000 1",
     "0000 00"},
    {"0001 1", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "0001 0", "0000 1", "0000 0"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "0000 1", "0001", "0000 0"},
    {"0000 01", "0000 1", "111", "110", "101", "100", "011", "010", "0001", "001", "0000 00"},
    {"0000 01", "0000 1", "101", "100", "011", "11", "010", "0001", "001", "0000 00"},
    {"0000 01", "0001", "0000 1", "011", "11", "10", "010", "001", "0000 00"},
    {"0000 01", "0000 00", "0001", "11", "10", "001", "01", "0000 1"},
    {"0000 1", "0000 0", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};

// Table 9-9 (a) and (b): chroma DC total_zeros.
const char* const kTotalZerosDc420[3][4] = {{"1", "01", "001", "000"}, {"1", "01", "00"}, {"1", "0"}};
// The position in a row is the value, so a row must not be sorted by code: for TotalCoeff 4, 110
// means no zeros and 00 means one. Row t has 9 - t codes and null pointers behind them.
const char* const kTotalZerosDc422[7][8] = {
    {"1", "010", "011", "0010", "0011", "0001", "0000 1", "0000 0"},
    {"000", "01", "001", "100", "101", "110", "111"},
    {"000", "001", "01", "10", "110", "111"},
    {"110", "00", "01", "10", "111"},
    {"00", "01", "10", "11"},
    {"00", "01", "1"},
    {"0", "1"},
};

// Table 9-10: run_before 0, 1, 2 ... for zerosLeft 1 to 6, then > 6.
const char* const kRunBefore[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "0000 1", "0000 01", "0000 001", "0000 0001", "0000 0000 1",
     "0000 0000 01", "0000 0000 001"},
};

// The length of the result is the code length that layStep subtracts, so a space left in would
// count as a bit.
std::string clean(const char* bits)
{
  std::string s;
  for (const char* c = bits; *c; ++c)
    if (*c == '0' || *c == '1') s += *c;
  return s;
}

// A further step: the bits before it, and its width.
struct Step {
  // Has to be exactly the bits consumed by the steps before it, such as 3, 6 or 9 bits in the
  // first coeff_token table; a prefix of another length equals no slot's pattern and its step is
  // not laid.
  const char* prefix;
  int width;
};

// Lays one step (and the steps it links to) at the end of `out`.
void layStep(const std::vector<std::pair<std::string, int32_t>>& codes, const std::string& prefix, int width,
             const std::vector<Step>& steps, std::vector<int32_t>* out)
{
  // Kept as an index, not a pointer, because the recursive call below grows the same vector and
  // may move its storage.
  const size_t header = out->size();
  out->push_back(width);
  // A step is its width followed by 2^width slots: 9 integers for 3 bits.
  out->resize(header + 1 + ((size_t)1 << width), kVlcInvalid << 8);
  for (uint32_t b = 0; b < (1u << width); ++b) {
    std::string full = prefix;
    // The highest bit of b comes first, so b equals the next `width` stream bits read as a number.
    for (int i = width - 1; i >= 0; --i) full += (b >> i & 1) ? '1' : '0';
    int32_t entry = kVlcInvalid << 8;
    // A code shorter than the pattern fills each slot that begins with it: in a 3-bit root the
    // code 1 takes slots 4 to 7 with 2 surplus bits, which belong to the next syntax element. A
    // step is entered only by a prefix that holds no complete code, so the surplus stays below the
    // width and, with the widths used here, clear of the 0x80 link bit.
    for (const auto& c : codes)
      if (c.first.size() <= full.size() && full.compare(0, c.first.size(), c.first) == 0)
        entry = c.second << 8 | (int32_t)(full.size() - c.first.size());
    // Only a slot without a code may link; one with neither keeps the invalid mark, which tells a
    // decoder that the pattern is no code.
    if ((entry >> 8) == kVlcInvalid)
      for (const Step& s : steps)
        if (full == clean(s.prefix)) {
          // The link counts from the start of the vector, not from this step. In the first
          // coeff_token table the root takes indices 0 to 8, so its slot 0 becomes 9 << 8 | 0x80.
          // For the code 00011, the bits 000 lead to index 9, and the following 110 or 111 to
          // index 16 or 17, which hold ct(3, 3) with 1 surplus bit.
          const size_t next = out->size();
          layStep(codes, full, s.width, steps, out);
          entry = (int32_t)next << 8 | 0x80;
        }
    (*out)[header + 1 + b] = entry;
  }
}

// The empty prefix puts the root step at index 0, so a table's pointer leads straight to the
// root's width.
std::vector<int32_t> pack(const std::vector<std::pair<std::string, int32_t>>& codes, int first, const std::vector<Step>& steps)
{
  std::vector<int32_t> out;
  layStep(codes, "", first, steps, &out);
  return out;
}

template <size_t N>
std::vector<int32_t> packCodes(const Code (&codes)[N], int first, const std::vector<Step>& steps)
{
  std::vector<std::pair<std::string, int32_t>> list;
  for (const Code& c : codes) list.push_back({clean(c.bits), c.value});
  return pack(list, first, steps);
}

// One column of total_zeros or run_before: code i has the value i.
template <size_t N>
std::vector<int32_t> packColumn(const char* const (&column)[N], int width)
{
  std::vector<std::pair<std::string, int32_t>> list;
  // Null pointers end a short row; the bound on N ends a full one, such as the first total_zeros
  // row with its 16 codes.
  for (size_t i = 0; i < N && column[i]; ++i) list.push_back({clean(column[i]), (int32_t)i});
  // One step without links, so the width has to reach the longest code of the column; a longer
  // code would match no slot.
  return pack(list, width, {});
}

// Built once when the library loads, read-only afterwards.
struct Tables {
  // The total_zeros arrays are indexed by TotalCoeff and leave element 0 empty; runBefore is
  // indexed by zerosLeft - 1, with its last element for everything above 6.
  std::vector<int32_t> coeffToken[3], dc420, dc422, totalZeros[16], tzDc420[4], tzDc422[8], runBefore[7];
  Tables()
  {
    // Steps of 3, 3, 3 and 7 bits reach the 16-bit codes with 561 integers, where a single step
    // would need 65537; the short, frequent codes end in the first steps.
    coeffToken[0] = packCodes(kCoeffToken0, 3,
                              {{"000", 3}, {"000000", 3}, {"000001", 3}, {"000010", 3}, {"000000000", 7},
                               {"000000001", 7}, {"000000010", 7}, {"000000011", 7}});
    // Root patterns 011, 10x and 11x complete a code, so only 000, 001 and 010 go on to 7 bits,
    // and the four patterns still open there to 14.
    coeffToken[1] = packCodes(kCoeffToken2, 3,
                              {{"000", 4}, {"001", 4}, {"010", 4}, {"0000000", 7}, {"0000001", 7}, {"0000010", 7},
                               {"0000011", 7}});
    std::vector<Step> four = {{"0000", 3}, {"0001", 3}, {"0010", 3}, {"0011", 3}, {"0100", 3}, {"0101", 3},
                              {"0110", 3}, {"0111", 3}};
    // No code that begins with 0000 ends within 7 bits, so each of these eight patterns needs its
    // own step up to 10.
    for (const char* p : {"0000000", "0000001", "0000010", "0000011", "0000100", "0000101", "0000110", "0000111"})
      four.push_back({p, 3});
    coeffToken[2] = packCodes(kCoeffToken4, 4, four);
    dc420 = packCodes(kCoeffTokenDc420, 6, {{"000000", 2}, {"000001", 2}});
    dc422 = packCodes(kCoeffTokenDc422, 7, {{"0000000", 6}, {"0000001", 6}});
    // Each width is the longest code of its column: 9 for TotalCoeff 1 because of 0000 0000 1,
    // down to 1 for TotalCoeff 15.
    static const int kTzWidths[15] = {9, 6, 6, 5, 5, 6, 6, 6, 6, 5, 4, 4, 3, 2, 1};
    for (int t = 1; t <= 15; ++t) totalZeros[t] = packColumn(kTotalZeros[t - 1], kTzWidths[t - 1]);
    static const int kDc420Widths[3] = {3, 2, 1}, kDc422Widths[7] = {5, 3, 3, 3, 2, 2, 1};
    for (int t = 1; t <= 3; ++t) tzDc420[t] = packColumn(kTotalZerosDc420[t - 1], kDc420Widths[t - 1]);
    for (int t = 1; t <= 7; ++t) tzDc422[t] = packColumn(kTotalZerosDc422[t - 1], kDc422Widths[t - 1]);
    // The last column has an 11-bit code, so its single step takes 2049 integers.
    static const int kRunWidths[7] = {1, 2, 2, 3, 3, 3, 11};
    for (int z = 0; z < 7; ++z) runBefore[z] = packColumn(kRunBefore[z], kRunWidths[z]);
  }
};

// Objects in one source are initialised in order of definition, so this must stay above the
// pointers that read its vectors. Static constructors in other sources cannot count on either
// being ready.
const Tables kTables;

// data() of an empty vector need not be null, so the test makes an unfilled element a definite
// null entry.
const int32_t* dataOr(const std::vector<int32_t>& v) { return v.empty() ? nullptr : v.data(); }

} // namespace

// Index 0 serves nC 0 and 1, index 1 nC 2 and 3, index 2 nC 4 to 7.
const PackedVlcTable CoeffTokenTables[3] = {kTables.coeffToken[0].data(), kTables.coeffToken[1].data(),
                                            kTables.coeffToken[2].data()};
const PackedVlcTable ChromaDc420CoeffTokenTable = kTables.dc420.data();
const PackedVlcTable ChromaDc422CoeffTokenTable = kTables.dc422.data();
// Indexed by TotalCoeff. An empty block has no total_zeros and a block with all 16 coefficients
// has no zeros to count, so the usable range is 1 to 15.
const PackedVlcTable TotalZerosTables[16] = {
    nullptr, dataOr(kTables.totalZeros[1]), dataOr(kTables.totalZeros[2]), dataOr(kTables.totalZeros[3]),
    dataOr(kTables.totalZeros[4]), dataOr(kTables.totalZeros[5]), dataOr(kTables.totalZeros[6]),
    dataOr(kTables.totalZeros[7]), dataOr(kTables.totalZeros[8]), dataOr(kTables.totalZeros[9]),
    dataOr(kTables.totalZeros[10]), dataOr(kTables.totalZeros[11]), dataOr(kTables.totalZeros[12]),
    dataOr(kTables.totalZeros[13]), dataOr(kTables.totalZeros[14]), dataOr(kTables.totalZeros[15])};
const PackedVlcTable ChromaDc420TotalZerosTables[4] = {nullptr, dataOr(kTables.tzDc420[1]), dataOr(kTables.tzDc420[2]),
                                                       dataOr(kTables.tzDc420[3])};
// The same rule with 8 coefficients: usable from 1 to 7.
const PackedVlcTable ChromaDc422TotalZerosTables[8] = {
    nullptr, dataOr(kTables.tzDc422[1]), dataOr(kTables.tzDc422[2]), dataOr(kTables.tzDc422[3]),
    dataOr(kTables.tzDc422[4]), dataOr(kTables.tzDc422[5]), dataOr(kTables.tzDc422[6]), dataOr(kTables.tzDc422[7])};
// Indexed by zerosLeft. Values 1 to 6 have a column each, while 7 to 15 share one table and so
// decode the same codes.
const PackedVlcTable RunBeforeTables[16] = {
    nullptr, dataOr(kTables.runBefore[0]), dataOr(kTables.runBefore[1]), dataOr(kTables.runBefore[2]),
    dataOr(kTables.runBefore[3]), dataOr(kTables.runBefore[4]), dataOr(kTables.runBefore[5]),
    dataOr(kTables.runBefore[6]), dataOr(kTables.runBefore[6]), dataOr(kTables.runBefore[6]),
    dataOr(kTables.runBefore[6]), dataOr(kTables.runBefore[6]), dataOr(kTables.runBefore[6]),
    dataOr(kTables.runBefore[6]), dataOr(kTables.runBefore[6]), dataOr(kTables.runBefore[6])};

} // namespace intradec
