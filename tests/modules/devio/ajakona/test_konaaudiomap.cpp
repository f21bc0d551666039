// The AJA record's input channel map and its meters: the clip's 16
// channels recorded through avGetRecFrame on a simulated KONA 4 with a map
// set by item 226, the pairs compared with ffmpeg's decode of the clip's
// pairs the map names; the audio-level item's peak against sox's.
#include "konaclip.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>

#include "toolrun.h"

using namespace boardsim;

namespace {

// sox's peak of a 32-bit stereo buffer as the level word of each channel
// (twice the peak on the 16-bit scale): left in the low half, right in
// the high. 0xFFFFFFFF when sox cannot say.
uint32_t soxPeakWord(const std::string& pair32)
{
  char name[] = "/tmp/konaaudiomap-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return 0xFFFFFFFFu;
  const bool ok = write(fd, pair32.data(), pair32.size()) == ssize_t(pair32.size());
  close(fd);
  uint32_t word = 0;
  for (int c = 0; c < 2 && ok; ++c) {
    // "stat" prints the channel's extremes as fractions of full scale.
    const std::string out = lumrixtest::runBytes(std::string("sox -t s32 -r 48000 -c 2 ") + name + " -n remix " +
                                                 std::to_string(c + 1) + " stat 2>&1");
    double hi = 0, lo = 0;
    const size_t a = out.find("Maximum amplitude:"), b = out.find("Minimum amplitude:");
    if (a == std::string::npos || b == std::string::npos) {
      word = 0xFFFFFFFFu;
      break;
    }
    hi = atof(out.c_str() + a + 18);
    lo = atof(out.c_str() + b + 18);
    const double peak16 = std::max(std::fabs(hi), std::fabs(lo)) * 32768.0;
    word |= uint32_t(std::lround(peak16 * 2.0)) << (16 * c);
  }
  unlink(name);
  return ok ? word : 0xFFFFFFFFu;
}

class KonaAudioMap : public KonaClipTest {
protected:
  void SetUp() override
  {
    KonaClipTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    driveByHand(m_b);
    m_aja->m_audioBits = 24;   // 32-bit pairs: the clip's words as they are
  }
  int32_t item(int32_t number, int32_t value, uint32_t mask, bool set, MEDIACMD* out = nullptr)
  {
    MEDIACMD c;
    if (set) mcmdBuildSetItem(&c, number, value);
    else mcmdBuildGetItem(&c, number);
    c.flags |= MCMDF_MASKS;
    c.audioMask = mask;
    const int32_t r = int32_t(avSetMode(&m_h, &c));
    if (out) *out = c;
    return r;
  }
  void recordClip(std::vector<std::string>& pairs)
  {
    const lumrixtest::SimClip* s = clip();
    ASSERT_NO_FATAL_FAILURE(startPlainRecord(m_h, m_b));
    m_dev->FeedInput(1, s->cableFrames());
    for (int n = 0; n < kFrames; ++n) {
      BoardSimTick();
      ASSERT_EQ(m_b->RecordStep(), 0) << n;
    }
    ASSERT_NO_FATAL_FAILURE(takeRecordedPairs(kFrames, 8, pairs, nullptr));
    m_b->RecStopCirc();
  }
};

} // namespace

// A map that exchanges pairs 1 and 3 and sends channel 16 to both sides of
// pair 8: the recorded pairs are ffmpeg's decode of the pairs it names;
// then the audio-level item's peak of pair 1 is sox's peak of the last
// frame of the clip's pair 3, and of pair 8 that of channel 16 on both
// sides.
TEST_F(KonaAudioMap, RecordedPairsFollowTheInputMapAndTheLevelItemReadsThem)
{
  const lumrixtest::SimClip* s = clip();
  ASSERT_EQ(s->pairs.size(), 8u);
  const struct {
    uint32_t channel, source;
  } map[] = {{0, 4}, {1, 5}, {4, 0}, {5, 1}, {14, 15}};
  for (const auto& m : map) ASSERT_GE(item(226, int32_t(1u << m.source), m.channel, true), 0) << m.channel;
  std::vector<std::string> got;
  ASSERT_NO_FATAL_FAILURE(recordClip(got));

  const int wantOf[8] = {2, 1, 0, 3, 4, 5, 6, -1};
  for (int p = 0; p < 8; ++p) {
    std::string want;
    if (wantOf[p] >= 0) {
      want = s->pairs[size_t(wantOf[p])];
    } else {
      // Pair 8: channel 16 on both sides.
      want = s->pairs[7];
      for (size_t i = 0; i + 8 <= want.size(); i += 8) memcpy(&want[i], &want[i + 4], 4);
    }
    ASSERT_EQ(got[size_t(p)].size(), want.size()) << "pair " << p + 1;
    EXPECT_TRUE(got[size_t(p)] == want) << "pair " << p + 1;
  }

  // The levels are the last frame's.
  const size_t last = size_t(s->cadence.back()) * 8;
  for (const auto& row : {std::make_pair(3u, 0), std::make_pair(0xC000u, 7)}) {
    const std::string& pair = got[size_t(row.second)];
    const uint32_t want = soxPeakWord(pair.substr(pair.size() - last));
    ASSERT_NE(want, 0xFFFFFFFFu) << "sox gave no levels";
    MEDIACMD c;
    item(214, 0, row.first, false, &c);
    const uint32_t peak = uint32_t(c.end);
    // The meter reads a sample's upper 16 bits: a negative peak may read
    // one step of 16 bits (a word of 2) above sox's.
    EXPECT_NEAR(double(peak & 0xFFFF), double(want & 0xFFFF), 2.0) << "pair " << row.second + 1 << " left";
    EXPECT_NEAR(double(peak >> 16), double(want >> 16), 2.0) << "pair " << row.second + 1 << " right";
    EXPECT_NE(c.start, -1) << "no level";
  }
}
