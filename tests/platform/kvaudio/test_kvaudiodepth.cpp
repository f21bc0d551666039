// Sample-depth splits and merges between a card block and stereo pairs:
// every call, channel count and a count with odd tails, with some pairs
// absent, against a plain per-sample reference.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "kvaudiopairs.h"

namespace {

// Runs one split or merge per table row on random data and compares the outcome, sample by sample,
// with what plain indexing of saved copies predicts. Splits read the block and write the pairs;
// merges go the other way through the same buffers. The enumerator picks the library call and also
// tells the checks which direction and sample width to expect, so the order of its values matters.
// A separate test covers null pointers and channel counts out of range.
enum class Call {
  Split32to32, Split32to16, Split32to32_16, Split32to16_16, Merge16to32, Merge16to32_16, Merge24to32,
  Merge24to32_16, Merge32to32, Merge32to32_16,
};

struct Case {
  const char* name;
  Call call;
  uint32_t channels;   // of the block
  uint32_t count;      // sample frames
  // 0x41 leaves out pairs 1 and 7, and 0x24 pairs 3 and 6.
  uint32_t absent;     // bit k: pair k+1 not given
};

// The block's word of channel c at frame i and a pair's sample, by the
// definitions: the upper 16 bits of a word, a 16-bit sample in the upper
// half of its word.
int32_t word(const std::vector<int32_t>& b, uint32_t channels, uint32_t i, uint32_t c) { return b[i * channels + c]; }

class KvAudioDepth : public ::testing::TestWithParam<Case> {};

TEST_P(KvAudioDepth, MatchesThePlainReference)
{
  const Case& t = GetParam();
  const uint32_t C = t.channels, n = t.count;
  // This comparison needs the split calls to stay ahead of the merges in the enum; a new split
  // added at the end would be checked as a merge.
  const bool split = t.call <= Call::Split32to16_16;
  // Narrow calls have 16-bit samples in the pairs. The 24-bit merges count as wide, since their
  // samples occupy 32-bit words.
  const bool narrow = t.call == Call::Split32to16 || t.call == Call::Split32to16_16 ||
                      t.call == Call::Merge16to32 || t.call == Call::Merge16to32_16;
  const size_t pairBytes = narrow ? 4 : 8;
  // Seeding from the row makes a failure repeatable: 8 channels and 1602 frames always give seed
  // 9602.
  std::mt19937 rng(C * 1000 + n);
  // The 16 spare words hold random values as well, so a merge that runs past its last frame
  // changes something the final loop can see.
  std::vector<int32_t> block(size_t(n) * C + 16);
  for (int32_t& w : block) w = int32_t(rng());
  std::vector<std::vector<uint8_t>> pair(8, std::vector<uint8_t>(size_t(n) * pairBytes + 16));
  for (auto& p : pair)
    for (uint8_t& b : p) b = uint8_t(rng());
  // The copies must be taken before the call, which overwrites either the block or the pairs.
  const std::vector<int32_t> blockBefore = block;
  const std::vector<std::vector<uint8_t>> pairBefore = pair;
  uint8_t* pp[8];
  const uint8_t* cp[8];
  for (int k = 0; k < 8; ++k) {
    pp[k] = (t.absent >> k) & 1u ? nullptr : pair[k].data();
    cp[k] = pp[k];
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(block.data());
  const uint8_t* in = out;
  uint32_t r = 0;
  switch (t.call) {
  // The splits are not told the channel count. In the four-pointer rows it follows from the last
  // pair given: leaving out pair 4 means six channels, while leaving out pair 2 still means eight.
  // The array forms below stay at 16 channels even when pair 8 is absent.
  case Call::Split32to32: r = AudioDeinterleave32to32(in, pp[0], pp[1], pp[2], pp[3], n); break;
  case Call::Split32to16: r = AudioDeinterleave32to16(in, pp[0], pp[1], pp[2], pp[3], n); break;
  case Call::Split32to32_16: r = AudioDeinterleave32to32_16(in, pp, n); break;
  case Call::Split32to16_16: r = AudioDeinterleave32to16_16(in, pp, n); break;
  case Call::Merge16to32: r = AudioInterleave16to32(out, cp[0], cp[1], cp[2], cp[3], n, C); break;
  case Call::Merge16to32_16: r = AudioInterleave16to32_16(out, cp, n, C); break;
  case Call::Merge24to32: r = AudioInterleave24to32(out, cp[0], cp[1], cp[2], cp[3], n); break;
  case Call::Merge24to32_16: r = AudioInterleave24to32_16(out, cp, n, C); break;
  case Call::Merge32to32: r = AudioInterleave32to32(out, cp[0], cp[1], cp[2], cp[3], n, C); break;
  case Call::Merge32to32_16: r = AudioInterleave32to32_16(out, cp, n, C); break;
  }
  // Absent pairs do not lower the returned frame count.
  EXPECT_EQ(r, n);

  for (uint32_t k = 0; k < 8; ++k) {
    const bool given = !((t.absent >> k) & 1u);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t s = 0; s < 2; ++s) {
        // Pair k carries channels 2k and 2k+1, so the right side of the third pair is channel
        // index 5.
        const uint32_t c = 2 * k + s;
        if (split) {
          // A pair gets its two channels; absent or past the block's: untouched.
          const uint8_t* got = &pair[k][i * pairBytes + s * pairBytes / 2];
          const uint8_t* was = &pairBefore[k][i * pairBytes + s * pairBytes / 2];
          if (!given || c >= C) {
            ASSERT_EQ(memcmp(got, was, pairBytes / 2), 0) << "pair " << k + 1 << " frame " << i;
            continue;
          }
          const int32_t w = word(blockBefore, C, i, c);
          if (narrow) {
            int16_t v;
            memcpy(&v, got, 2);
            // The lower half is cut off, not rounded: 0x1234FFFF must give 0x1234.
            ASSERT_EQ(v, int16_t(w >> 16)) << "pair " << k + 1 << " frame " << i << " side " << s;
          } else {
            int32_t v;
            memcpy(&v, got, 4);
            ASSERT_EQ(v, w) << "pair " << k + 1 << " frame " << i << " side " << s;
          }
        } else {
          // Pairs beyond the block's channels may still be passed in, as in the six-channel
          // merges, and are ignored.
          if (c >= C) continue;
          // An absent pair must be written as silence. The block starts out random, so skipping
          // those channels would fail here.
          int32_t want = 0;
          if (given) {
            if (narrow) {
              int16_t v;
              memcpy(&v, &pair[k][i * 4 + s * 2], 2);
              // Going through uint16_t stops sign extension before the shift: -2 becomes 0xFFFE,
              // then 0xFFFE0000.
              want = int32_t(uint32_t(uint16_t(v)) << 16);
            } else {
              // A 24-bit merge is held to the same result as a 32-bit one: the whole word arrives
              // unchanged, including its random low byte.
              memcpy(&want, &pair[k][i * 8 + s * 4], 4);
            }
          }
          ASSERT_EQ(word(block, C, i, c), want) << "channel " << c + 1 << " frame " << i;
        }
      }
  }
  // Nothing past the block's n frames is written.
  if (!split) {
    for (size_t w = size_t(n) * C; w < block.size(); ++w) ASSERT_EQ(block[w], blockBefore[w]) << "word " << w;
  }
}

// Odd counts such as 1601, 1603 and 7 leave a remainder for code that handles several frames at a
// time. The names become test names, so they must be unique and made of letters, digits and
// underscores.
const Case kCases[] = {
    {"Split32to32_8ch", Call::Split32to32, 8, 1602, 0},
    {"Split32to32_6ch", Call::Split32to32, 6, 1601, 0x8},
    {"Split32to32_2ch", Call::Split32to32, 2, 7, 0xE},
    {"Split32to32_8chNoPair2", Call::Split32to32, 8, 33, 0x2},
    {"Split32to16_8ch", Call::Split32to16, 8, 1602, 0},
    {"Split32to16_6ch", Call::Split32to16, 6, 801, 0x8},
    {"Split32to32_16", Call::Split32to32_16, 16, 1602, 0},
    {"Split32to32_16Odd", Call::Split32to32_16, 16, 1601, 0x41},
    {"Split32to16_16", Call::Split32to16_16, 16, 1602, 0},
    {"Split32to16_16Tail", Call::Split32to16_16, 16, 1603, 0x90},
    {"Merge16to32_8ch", Call::Merge16to32, 8, 1602, 0},
    {"Merge16to32_6ch", Call::Merge16to32, 6, 1601, 0},
    {"Merge16to32_2chNull", Call::Merge16to32, 2, 9, 0x1},
    {"Merge16to32_16", Call::Merge16to32_16, 16, 1602, 0},
    {"Merge16to32_16Tail", Call::Merge16to32_16, 16, 1603, 0x24},
    {"Merge16to32_16As8", Call::Merge16to32_16, 8, 1601, 0},
    {"Merge24to32_8ch", Call::Merge24to32, 8, 1602, 0x4},
    {"Merge24to32_16", Call::Merge24to32_16, 16, 1602, 0},
    {"Merge24to32_16Odd", Call::Merge24to32_16, 16, 1601, 0x81},
    {"Merge24to32_16As6", Call::Merge24to32_16, 6, 800, 0},
    {"Merge32to32_6ch", Call::Merge32to32, 6, 1601, 0},
    {"Merge32to32_16", Call::Merge32to32_16, 16, 1601, 0x10},
};

INSTANTIATE_TEST_SUITE_P(Calls, KvAudioDepth, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(KvAudioDepthBounds, NullBlocksAndBadChannelCountsDoNothing)
{
  uint8_t pair[64] = {};
  // The remaining seven entries are null, so these arrays describe a single pair.
  uint8_t* p[8] = {pair};
  const uint8_t* c[8] = {pair};
  uint8_t buf[256] = {};
  EXPECT_EQ(AudioDeinterleave32to32(nullptr, pair, nullptr, nullptr, nullptr, 4), 0u);
  EXPECT_EQ(AudioDeinterleave32to16(nullptr, pair, nullptr, nullptr, nullptr, 4), 0u);
  EXPECT_EQ(AudioDeinterleave32to32_16(nullptr, p, 1), 0u);
  EXPECT_EQ(AudioDeinterleave32to16_16(buf, nullptr, 1), 0u);
  // Four pairs can fill at most eight channels, so nine is refused; the array form below likewise
  // refuses 17.
  EXPECT_EQ(AudioInterleave16to32(buf, pair, nullptr, nullptr, nullptr, 2, 9), 0u);
  EXPECT_EQ(AudioInterleave16to32_16(buf, c, 1, 17), 0u);
  EXPECT_EQ(AudioInterleave24to32_16(nullptr, c, 1, 16), 0u);
  EXPECT_EQ(AudioInterleave16to32(buf, pair, nullptr, nullptr, nullptr, 2, 0), 0u);
  // No pair at all: nothing to split, nothing read.
  EXPECT_EQ(AudioDeinterleave32to32(buf, nullptr, nullptr, nullptr, nullptr, 4), 4u);
}

} // namespace
