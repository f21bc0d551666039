// The de-embedder of ancillary data in an audio pair: where a burst may
// start, which bursts it passes over, and the result code of each bad form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvaudioanc.h"

namespace {

// 32-bit stereo frames holding `words` 24-bit words from subframe `first`
// on, the rest a low hum.
std::vector<int32_t> pairWith(const std::vector<uint32_t>& words, size_t first, size_t frames = 64)
{
  std::vector<int32_t> s(frames * 2);
  // The largest hum value is 127 * 0x3011 = 0x17D86F with the default 64 frames, below the first
  // sync word 0x96F872, so the filler cannot imitate a preamble.
  for (size_t i = 0; i < s.size(); ++i) s[i] = int32_t(uint32_t(i * 0x3011u) << 8);
  // Words past the end are dropped. The row starting at subframe 124 relies on this: its four
  // header words fit and its payload does not.
  for (size_t k = 0; k < words.size() && first + k < s.size(); ++k) s[first + k] = int32_t(words[k] << 8);
  return s;
}

// Two sync words, the data-type word, the length in bits, then the payload. The length is not
// checked against the payload, which lets a row claim 30 bits.
std::vector<uint32_t> burst(uint32_t pc, uint32_t bits, std::vector<uint32_t> payload)
{
  std::vector<uint32_t> w = {0x96F872u, 0xA54E1Fu, pc, bits};
  w.insert(w.end(), payload.begin(), payload.end());
  return w;
}

} // namespace

TEST(KVAudioAnc, DeEmbedFindsItsBurstAndNamesEachFault)
{
  // Data type 29 sits in the low five bits and mode 2, for 24-bit words, in bits 5-6, giving 0x5D.
  constexpr uint32_t kPc = 29u | 2u << 5;
  const std::vector<uint32_t> abc = {0x414243u, 0x440000u};   // "ABCD"
  std::vector<uint32_t> dolbyFirst = burst(28u | 2u << 5, 32, {0x111111u, 0x222222u});
  const std::vector<uint32_t> ours = burst(kPc, 32, abc);
  // Both bursts share one buffer, so the search must step over six words to reach the wanted one.
  dolbyFirst.insert(dolbyFirst.end(), ours.begin(), ours.end());
  const struct {
    const char* name;
    std::vector<uint32_t> words;
    size_t first;
    uint32_t room;
    int32_t result;
    uint32_t status;
  } rows[] = {
      {"on the left subframe", ours, 10, 16, KVAUDIO_ANC_OK, kPc},
      {"on the right subframe", ours, 11, 16, KVAUDIO_ANC_OK, kPc},
      {"after a burst of another data type", dolbyFirst, 0, 16, KVAUDIO_ANC_OK, kPc},
      {"exactly the room", ours, 0, 4, KVAUDIO_ANC_OK, kPc},
      {"a byte more than the room", ours, 0, 3, KVAUDIO_ANC_TOO_LONG, kPc},
      {"its error flag", burst(kPc | 0x80u, 32, abc), 0, 16, KVAUDIO_ANC_ERROR, kPc | 0x80u},
      {"a length not in whole bytes", burst(kPc, 30, abc), 0, 16, KVAUDIO_ANC_ERROR, kPc},
      {"cut by the pair's end", ours, 124, 16, KVAUDIO_ANC_CUT, kPc},
      {"16-bit mode", burst(29u, 32, abc), 0, 16, KVAUDIO_ANC_NONE, 0},
      {"no preamble", {0x96F872u, 0xA54E1Eu, kPc, 32, 0x414243u}, 0, 16, KVAUDIO_ANC_NONE, 0},
  };
  for (const auto& r : rows) {
    const std::vector<int32_t> s = pairWith(r.words, r.first);
    uint8_t out[16] = {};
    // length goes in as the room in bytes and comes out as the bytes delivered. The odd starting
    // status shows that 0 is really stored when no burst is found.
    uint32_t length = r.room, status = 0xDEADu;
    EXPECT_EQ(audEvertzDeEmbed(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size() * 4), out, &length,
                               &status),
              r.result)
        << r.name;
    EXPECT_EQ(status, r.status) << r.name;
    if (r.result == KVAUDIO_ANC_OK) {
      ASSERT_EQ(length, 4u) << r.name;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "ABCD") << r.name;
    } else {
      // A failed call leaves the caller's room value as it was, even when a burst was found.
      EXPECT_EQ(length, r.room) << r.name;
    }
  }
  uint32_t length = 16;
  uint8_t out[16];
  EXPECT_EQ(audEvertzDeEmbed(nullptr, 64, out, &length, nullptr), KVAUDIO_ANC_BAD_ARGS);
  EXPECT_EQ(audEvertzDeEmbed(out, 16, nullptr, &length, nullptr), KVAUDIO_ANC_BAD_ARGS);
  EXPECT_EQ(audEvertzDeEmbed(out, 16, out, nullptr, nullptr), KVAUDIO_ANC_BAD_ARGS);
}
