// A channel pair of packed PCM in every sample form (16, 20, 24, 32 bits,
// either byte order), one to eight channels an element, mono elements with
// a second element for the right side, any first frame and frame count, and
// output buffers that stop short: the host's stereo frames are the samples
// taken one by one, and nothing past what the call answers is written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mxfsoundelements.h"

namespace {

uint32_t Bps(uint32_t bits) { return bits <= 16 ? 2u : bits <= 24 ? 3u : 4u; }

// Sample ch of frame i, 16-bit as it is, wider left-justified in 32 bits.
uint32_t Sample(const uint8_t* frames, uint32_t channels, uint32_t bits, bool big, uint32_t i, uint32_t ch)
{
  const uint32_t b = Bps(bits);
  const uint8_t* s = frames + (size_t(i) * channels + ch) * b;
  uint32_t v = 0;
  for (uint32_t k = 0; k < b; ++k) v |= uint32_t(big ? s[k] : s[b - 1 - k]) << (8 * (b - 1 - k));
  return b == 2 ? v : v << (8 * (4 - b));
}

struct Form {
  uint32_t bits;
  bool big;
};

TEST(MxfPairForms, EveryFormIsTheSamplesTakenOneByOne)
{
  const Form forms[] = {{16, false}, {16, true}, {20, false}, {24, false}, {24, true}, {32, false}, {32, true}};
  std::mt19937 rng(21);
  for (const Form& f : forms)
    for (uint32_t channels = 1; channels <= 8; ++channels)
      for (int withRight = 0; withRight < (channels == 1 ? 2 : 1); ++withRight)
        for (int round = 0; round < 12; ++round) {
          const uint32_t b = Bps(f.bits);
          const uint32_t frames = 1 + rng() % 2000, rightFrames = 1 + rng() % 2000;
          std::vector<uint8_t> left(size_t(frames) * channels * b + rng() % 3), right(size_t(rightFrames) * b);
          for (uint8_t& v : left) v = uint8_t(rng());
          for (uint8_t& v : right) v = uint8_t(rng());
          const uint32_t ch = rng() % channels;
          // Bytes past the last whole frame make no frame.
          const uint32_t whole = uint32_t(left.size() / (size_t(channels) * b));
          const uint32_t have = withRight ? std::min(whole, rightFrames) : whole;
          const uint32_t first = rng() % (have + 2), count = rng() % (have + 4);
          const uint32_t out = f.bits <= 16 ? 4u : 8u;
          const size_t room = (size_t(count) + 2) * out - (round % 3 == 0 ? out + 1 : 0);
          std::vector<uint8_t> dst(room + 16, 0xEE);
          MxfSoundLayout l{channels, f.bits, false, f.big};
          const uint32_t got = MxfSoundPairToStereo(left.data(), left.size(), l, ch, withRight ? right.data() : nullptr,
                                                    right.size(), first, count, dst.data(), room);
          SCOPED_TRACE(::testing::Message() << f.bits << (f.big ? " big" : " little") << " channels " << channels
                                            << " ch " << ch << (withRight ? " right" : "") << " first " << first
                                            << " count " << count);
          uint32_t want = first >= have ? 0 : std::min(count, have - first);
          want = uint32_t(std::min<size_t>(want, room / out));
          ASSERT_EQ(got, want);
          const uint32_t rightCh = ch + 1 < channels ? ch + 1 : ch;
          for (uint32_t i = 0; i < got; ++i) {
            const uint32_t a = Sample(left.data(), channels, f.bits, f.big, first + i, ch);
            const uint32_t c = withRight ? Sample(right.data(), 1, f.bits, f.big, first + i, 0)
                                         : Sample(left.data(), channels, f.bits, f.big, first + i, rightCh);
            uint8_t e[8];
            if (out == 4) {
              e[0] = uint8_t(a), e[1] = uint8_t(a >> 8), e[2] = uint8_t(c), e[3] = uint8_t(c >> 8);
            } else {
              for (int k = 0; k < 4; ++k) e[k] = uint8_t(a >> (8 * k)), e[4 + k] = uint8_t(c >> (8 * k));
            }
            ASSERT_EQ(std::memcmp(dst.data() + size_t(i) * out, e, out), 0) << "frame " << i;
          }
          for (size_t k = size_t(got) * out; k < dst.size(); ++k) ASSERT_EQ(dst[k], 0xEE) << "byte " << k;
        }
}

}  // namespace
