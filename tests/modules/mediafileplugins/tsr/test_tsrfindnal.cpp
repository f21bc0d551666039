// The NAL finder: the unit it finds after a start code, the start code's
// offset and the unit's end, for codes at either end of the buffer, 3- and
// 4-byte codes, emulation prevention bytes, runs of zeros and short or empty
// buffers, against a plain byte-at-a-time scan of the same rule and against
// a table of known answers.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "tsrestream.h"

namespace {

struct Found {
  bool ok = false;
  uint32_t start = 0, size = 0, code = 0;
  bool operator==(const Found& o) const
  {
    return ok == o.ok && (!ok || (start == o.start && size == o.size && code == o.code));
  }
};

std::ostream& operator<<(std::ostream& os, const Found& f)
{
  if (!f.ok) return os << "none";
  return os << "start " << f.start << " size " << f.size << " code " << f.code;
}

// The rule, one byte at a time: a start code 00 00 01 beginning no later
// than 5 bytes before the end (a zero before it makes it the 4-byte form),
// the unit running to the next 00 00 01 (less a zero before it) or the end.
Found Plain(const uint8_t* b, uint32_t n)
{
  Found f;
  if (n == 0) return f;
  if (n <= 3) return {true, 0, n, 0};
  uint32_t i = 0;
  while (i + 5 <= n && !(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) ++i;
  if (i + 5 > n) return f;
  const uint32_t begin = i + 3;
  uint32_t end = n;
  for (uint32_t j = begin; j + 3 <= n; ++j)
    if (b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1) {
      end = (j > begin && b[j - 1] == 0) ? j - 1 : j;
      break;
    }
  return {true, begin, end - begin, (i > 0 && b[i - 1] == 0) ? i - 1 : i};
}

Found Plain(const std::vector<uint8_t>& b) { return Plain(b.data(), uint32_t(b.size())); }

Found Fast(const uint8_t* b, uint32_t n)
{
  Found f;
  f.ok = tsr::FindNal(n ? b : nullptr, n, &f.start, &f.size, &f.code);
  return f;
}

Found Fast(const std::vector<uint8_t>& b) { return Fast(b.data(), uint32_t(b.size())); }

// A buffer of `n` bytes of 0xAB with the given bytes placed at offsets.
std::vector<uint8_t> Filled(size_t n, std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> parts,
                            uint8_t fill = 0xAB)
{
  std::vector<uint8_t> b(n, fill);
  for (const auto& p : parts)
    for (size_t k = 0; k < p.second.size(); ++k) b.at(p.first + k) = p.second[k];
  return b;
}

const std::vector<uint8_t> k3 = {0, 0, 1};
const std::vector<uint8_t> k4 = {0, 0, 0, 1};

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  Found want;
};

std::vector<Case> Cases()
{
  return {
      {"empty", {}, {}},
      {"one_byte", {0x09}, {true, 0, 1, 0}},
      {"three_bytes_start_code", {0, 0, 1}, {true, 0, 3, 0}},
      {"four_bytes_no_room", {0, 0, 1, 9}, {}},
      {"five_bytes_code_at_zero", {0, 0, 1, 9, 0xF0}, {true, 3, 2, 0}},
      {"five_bytes_code_too_late", {0xAB, 0, 0, 1, 9}, {}},
      {"no_code", Filled(100, {}), {}},
      {"all_zeros", std::vector<uint8_t>(64, 0), {}},
      {"three_byte_to_end", Filled(40, {{0, k3}}), {true, 3, 37, 0}},
      {"four_byte_to_end", Filled(40, {{0, k4}}), {true, 4, 36, 0}},
      {"code_after_junk", Filled(40, {{7, k3}}), {true, 10, 30, 7}},
      {"four_byte_after_junk", Filled(40, {{7, k4}}), {true, 11, 29, 7}},
      {"last_place_for_first_code", Filled(40, {{35, k3}}), {true, 38, 2, 35}},
      {"one_past_last_place", Filled(40, {{36, k3}}), {}},
      {"two_units_three_byte", Filled(60, {{0, k3}, {20, k3}}), {true, 3, 17, 0}},
      {"two_units_four_byte", Filled(60, {{0, k4}, {20, k4}}), {true, 4, 16, 0}},
      {"next_code_at_very_end", Filled(60, {{0, k4}, {57, k3}}), {true, 4, 53, 0}},
      {"next_code_one_short_of_end", Filled(60, {{0, k4}, {58, {0, 0}}}), {true, 4, 56, 0}},
      {"next_code_four_byte_at_end", Filled(60, {{0, k4}, {56, k4}}), {true, 4, 52, 0}},
      {"empty_unit_between_codes", Filled(30, {{0, k3}, {3, k3}}), {true, 3, 0, 0}},
      {"zero_then_code_right_after", Filled(30, {{0, k3}, {3, k4}}), {true, 3, 0, 0}},
      {"emulation_prevention_kept", Filled(50, {{0, k4}, {10, {0, 0, 3, 1}}, {30, {0, 0, 3, 0}}}),
       {true, 4, 46, 0}},
      {"long_zero_run_before_code", Filled(50, {{0, {0, 0, 0, 0, 0, 0, 0, 1}}}), {true, 8, 42, 4}},
      {"zero_run_before_next_code", Filled(60, {{0, k3}, {20, {0, 0, 0, 0, 0, 1}}}), {true, 3, 19, 0}},
      {"code_across_16_byte_block", Filled(80, {{15, k3}, {47, k4}}), {true, 18, 29, 15}},
      {"code_at_block_edges", Filled(80, {{14, k3}, {30, k3}}), {true, 17, 13, 14}},
      {"ones_without_zeros", Filled(80, {}, 0x01), {}},
      {"code_then_zeros", Filled(80, {{0, k3}}, 0x00), {true, 3, 77, 0}},
  };
}

TEST(FindNalTable, KnownAnswers)
{
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Plain(c.bytes), c.want);
    EXPECT_EQ(Fast(c.bytes), c.want);
  }
}

// Buffers of every length up to 80 with start codes placed at every offset,
// so each lands at every position of a 16-byte block and near both ends.
TEST(FindNalTable, CodesAtEveryOffsetAndLength)
{
  for (size_t n = 0; n <= 80; ++n)
    for (size_t a = 0; a + 3 <= n; ++a)
      for (int form = 0; form < 2; ++form) {
        std::vector<uint8_t> b(n, 0x5A);
        const std::vector<uint8_t>& code = form ? k4 : k3;
        for (size_t k = 0; k < code.size() && a + k < n; ++k) b[a + k] = code[k];
        SCOPED_TRACE("length " + std::to_string(n) + " code at " + std::to_string(a) + (form ? " (4)" : " (3)"));
        ASSERT_EQ(Fast(b), Plain(b));
        for (size_t s = a + 3; s + 3 <= n; ++s) {
          std::vector<uint8_t> two = b;
          for (size_t k = 0; k < 3; ++k) two[s + k] = k3[k];
          if (s > a + 3) two[s - 1] = (s & 1) ? 0 : 0x5A;
          ASSERT_EQ(Fast(two), Plain(two)) << "second code at " << s;
        }
      }
}

// Random buffers rich in 00 and 01 bytes, walked unit by unit as the stream
// readers walk an access unit.
TEST(FindNalTable, RandomBuffersWalkedUnitByUnit)
{
  std::mt19937 rng(55);
  for (int round = 0; round < 3000; ++round) {
    std::uniform_int_distribution<size_t> len(0, round < 2000 ? 200 : 5000);
    std::vector<uint8_t> b(len(rng));
    const int zeros = int(rng() % 60) + 1;
    for (uint8_t& v : b) {
      const int r = int(rng() % 100);
      v = r < zeros ? 0 : r < zeros + 10 ? 1 : r < zeros + 12 ? 3 : uint8_t(rng());
    }
    uint32_t pos = 0;
    int units = 0;
    while (pos < b.size() && units < 100000) {
      const uint32_t rest = uint32_t(b.size()) - pos;
      const Found want = Plain(b.data() + pos, rest);
      ASSERT_EQ(Fast(b.data() + pos, rest), want) << "round " << round << " at " << pos;
      if (!want.ok || rest <= 3) break;
      pos += want.start + want.size;
      ++units;
    }
  }
}

}  // namespace
