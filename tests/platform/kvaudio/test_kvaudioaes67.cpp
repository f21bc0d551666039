// An AES67 (RTP L24) payload's pairs as 32-bit stereo: each pair of sox's
// eight-channel big-endian 24-bit tones equals sox's own remix of that
// pair into 32-bit samples, word for word; pairs that do not fit are
// refused and nothing is written.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kvaudio302m.h"
#include "toolrun.h"

namespace {

const uint32_t kChannels = 8, kFrames = 1601;

// sox's tones written as `out`, then through `then` (a pipe on, or none).
std::string tones(const std::string& out, const std::string& then)
{
  // No dither: both runs make the same samples.
  std::string synth = "sox -D -n -r 48000 -b 24 -c " + std::to_string(kChannels) + " " + out + " synth " +
                      std::to_string(kFrames) + "s";
  for (uint32_t c = 0; c < kChannels; ++c) synth += " sine " + std::to_string(300 + 211 * c);
  return lumrixtest::runBytes(synth + " gain -1 " + then);
}

TEST(KvAudioAes67, EachPairIsSoxsRemixOfIt)
{
  LUMRIX_NEED_TOOLS("sox");
  const std::string payload = tones("-t s24 -e signed-integer -B -", "");
  ASSERT_EQ(payload.size(), size_t(kFrames) * kChannels * 3);
  for (uint32_t offset = 0; offset < kChannels; offset += 2) {
    SCOPED_TRACE(offset);
    // sox's remix of the pair, 24-bit samples in 32-bit little-endian words.
    const std::string want = tones("-t s24 -e signed-integer -B -",
                                   "| sox -t s24 -e signed-integer -B -r 48000 -c 8 - -t s32 -e signed-integer -L - "
                                   "remix " +
                                       std::to_string(offset + 1) + " " + std::to_string(offset + 2));
    ASSERT_EQ(want.size(), size_t(kFrames) * 8);
    std::vector<uint8_t> got(size_t(kFrames) * 8, 0xEE);
    ASSERT_EQ(KVAudioAES67_24To32(reinterpret_cast<const uint8_t*>(payload.data()), got.data(), offset, kChannels,
                                  kFrames),
              0u);
    EXPECT_TRUE(memcmp(got.data(), want.data(), want.size()) == 0);
  }
}

TEST(KvAudioAes67, PairsThatDoNotFitAreRefused)
{
  const uint8_t src[6 * 3] = {0x12, 0x34, 0x56};
  struct Row {
    uint32_t offset, channels;
    const uint8_t* src;
    bool ok;
  } rows[] = {
      {0, 2, src, true}, {4, 6, src, true}, {5, 6, src, false}, {6, 6, src, false},
      {0, 1, src, false}, {0, 0, src, false}, {0, 65, src, false}, {0, 2, nullptr, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.offset << " of " << r.channels);
    uint8_t dst[8];
    memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(KVAudioAES67_24To32(r.src, dst, r.offset, r.channels, 1), r.ok ? 0u : 0xFFFFFFFFu);
    if (!r.ok) {
      for (uint8_t b : dst) EXPECT_EQ(b, 0xEE);
    } else if (r.offset == 0) {
      EXPECT_EQ(dst[0], 0x00);
      EXPECT_EQ(dst[1], 0x56);
      EXPECT_EQ(dst[2], 0x34);
      EXPECT_EQ(dst[3], 0x12);
    }
  }
}

}  // namespace
