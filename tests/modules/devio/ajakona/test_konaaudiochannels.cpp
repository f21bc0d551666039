// The AJA channel's sound on boards of 16, 8 and 6 embedded channels, and
// on a 16-channel board with "Force8Channels": a sox-made 16-channel WAV
// played through avPutPlayFrame leaves the simulated card with the
// board's channels of it, sample for sample against sox's own extraction;
// a card input carrying the WAV records the pairs the board carries, each
// equal to sox's pair, and nothing for the pairs it does not. The "Split"
// boards end their capture transfers inside a sample frame (a varying
// number of words short), so each frame's first sample is completed from
// the words the transfer before carried: the pairs still hold every one
// of sox's samples, in order. The "Carry" rows feed the card uneven
// sound: a transfer more than a pair frame holds (what it leaves comes
// first in the next frame), frames without sound (silence, the carry
// kept for the transfer after them), and 16-bit pairs with channels left
// out of the take.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "ajastore.h"
#include "simclip.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr int kFrames = 10;
constexpr int kWavChannels = 16;
constexpr size_t kSoxSamples = 20000;   // more than any row's input carries

struct Board {
  const char* name;
  int modelChannels;   // the model's embedded channels (0: the KONA 4's own 16)
  bool force8;
  uint32_t carried;    // channels the card's blocks hold
  int splitWords;      // the model's "audioSplitWords" (0: whole sample frames)
  // The sample frames each input frame carries (none: the clip's cadence;
  // 0: the frame has no sound).
  const int* feed = nullptr;
  bool narrow = false;   // "AudioBits" 16: 16-bit pairs, sox's high halves
  int embedded = 0;      // the model's "embeddedAudioChannels" (0: as many as it has)
};

void PrintTo(const Board& b, std::ostream* os) { *os << b.name; }

const Board kBoards[] = {{"Sixteen", 0, false, 16, 0},
                         {"Eight", 8, false, 8, 0},
                         {"Six", 6, false, 6, 0},
                         {"SixteenForcedToEight", 0, true, 8, 0},
                         {"SixteenSplit", 0, false, 16, 5},
                         {"EightSplit", 8, false, 8, 5},
                         {"SixSplit", 6, false, 6, 5},
                         {"ThirtyTwo", 32, false, 6, 0, nullptr, false, 16},
                         {"TwentyFourSplit", 24, false, 6, 5, nullptr, false, 16}};

const int kBacklog[kFrames] = {1602, 4804, 400, 400, 1602, 1601, 1602, 1601, 1602, 1601};
const int kGaps[kFrames] = {1602, 1601, 0, 1602, 1601, 1602, 0, 0, 1601, 1602};

int fedSamples(const Board& b, const std::vector<int>& cadence, size_t i)
{
  return b.feed ? b.feed[i] : cadence[i];
}

// What each frame records: sox's sample frames from `from` on, or (no
// sound in the transfer) silence. When the n-th transfer with sound (from
// 1) ends (k * n) mod channels words short, the frames the words delivered
// so far complete are there to record, at most as many as a pair frame
// holds (33400 bytes); what is not recorded waits for the next frame.
struct Recorded {
  size_t from, count;
  bool silent;
};

std::vector<Recorded> recordedFrames(const std::vector<int>& cadence, const Board& b)
{
  const size_t most = 33400 / (b.narrow ? 4 : 8);
  std::vector<Recorded> out;
  size_t total = 0, recorded = 0, transfers = 0;
  for (size_t i = 0; i < cadence.size(); ++i) {
    const int fed = fedSamples(b, cadence, i);
    if (fed == 0) {
      out.push_back({recorded, 0, true});
      continue;
    }
    total += size_t(fed);
    const size_t held = b.splitWords ? size_t(b.splitWords) * ++transfers % b.carried : 0;
    const size_t done = (total * b.carried - held) / b.carried;
    const size_t count = std::min(done - recorded, most);
    out.push_back({recorded, count, false});
    recorded += count;
  }
  return out;
}

// sox's WAV of 16 tones, one a channel, and sox's s32le of each channel.
struct SoxSound {
  std::vector<std::vector<int32_t>> channels;
  bool ok = false;
};

const SoxSound& soxSound(size_t samples)
{
  static SoxSound s;
  if (s.ok) return s;
  char dir[] = "/tmp/konaaudiochannels-XXXXXX";
  if (!mkdtemp(dir)) return s;
  const std::string wav = std::string(dir) + "/tones.wav";
  std::string cmd = "sox -n -r 48000 -b 32 -e signed-integer -c 16 " + wav + " synth " + std::to_string(samples) + "s";
  for (int c = 0; c < kWavChannels; ++c) cmd += " sine " + std::to_string(110 * (c + 1) + 7 * c);
  cmd += " gain -6 2>&1";
  lumrixtest::run(cmd);
  s.channels.resize(kWavChannels);
  s.ok = true;
  for (int c = 0; c < kWavChannels && s.ok; ++c) {
    const std::string raw = lumrixtest::runBytes("sox " + wav + " -t s32 - remix " + std::to_string(c + 1));
    s.channels[size_t(c)].resize(raw.size() / 4);
    memcpy(s.channels[size_t(c)].data(), raw.data(), raw.size() / 4 * 4);
    s.ok = s.channels[size_t(c)].size() == samples;
  }
  unlink(wav.c_str());
  rmdir(dir);
  return s;
}

class KonaAudioChannels : public KonaByHandTest, public ::testing::WithParamInterface<Board> {
protected:
  static const lumrixtest::SimClip*& clip()
  {
    static const lumrixtest::SimClip* c = nullptr;
    return c;
  }
  static void SetUpTestSuite()
  {
    if (lumrixtest::haveTool("ffmpeg")) clip() = lumrixtest::sharedSimClip(kFrames);
  }
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    LUMRIX_NEED_TOOLS("ffmpeg", "sox");
    ASSERT_NE(clip(), nullptr);
    size_t total = 0;
    for (int n : clip()->cadence) total += size_t(n);
    ASSERT_LE(total, kSoxSamples);
    m_sound = &soxSound(kSoxSamples);
    ASSERT_TRUE(m_sound->ok) << "sox made no tones";
    DeviceDesc d;
    d.modelId = DEVICE_ID_KONA4;
    d.serial = 1;
    d.driver[0] = 17;
    d.sdiInputs = d.sdiOutputs = 4;
    d.inputSignals = {0x1380B21Du};
    if (GetParam().modelChannels) d.features["audioChannels"] = GetParam().modelChannels;
    if (GetParam().splitWords) d.features["audioSplitWords"] = GetParam().splitWords;
    if (GetParam().embedded) d.features["embeddedAudioChannels"] = GetParam().embedded;
    BoardSimAdd(d);
    if (GetParam().force8) setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "Force8Channels", 1);
    if (GetParam().narrow) setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 16);
    m_dev = BoardSimDevice(Kit::Aja, 0);
    ASSERT_NO_FATAL_FAILURE(openByHand());
    if (GetParam().narrow) {
      ASSERT_EQ(m_aja->m_audioBits, 16u);
    }
  }
  // sox's pair p (0-based) from sample `from`, `count` sample frames, as a
  // pair frame holds it: 32-bit samples, or their high halves when narrow.
  std::string soxPair(uint32_t p, size_t from, size_t count, bool narrow = false) const
  {
    std::string out(count * (narrow ? 4 : 8), '\0');
    for (size_t i = 0; i < 2 * count; ++i) {
      const int32_t v = m_sound->channels[2 * p + i % 2][from + i / 2];
      if (narrow) {
        const int16_t h = int16_t(v >> 16);
        memcpy(&out[i * 2], &h, 2);
      } else {
        memcpy(&out[i * 4], &v, 4);
      }
    }
    return out;
  }

  const SoxSound* m_sound = nullptr;
};

// Play: every pair the board carries goes in through avPutPlayFrame; each
// frame on the card's output holds the board's channels, each equal to
// sox's channel, and no more.
TEST_P(KonaAudioChannels, PlayedPairsLeaveTheCardAsSoxsChannels)
{
  const lumrixtest::SimClip* s = clip();
  const uint32_t carried = GetParam().carried;
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  size_t at = 0;
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_NO_FATAL_FAILURE(queuePlayPicture(m_h, s->video[size_t(n)]));
    const size_t count = size_t(s->cadence[size_t(n)]);
    for (uint32_t p = 0; p < carried / 2; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, uint32_t(count * 8)), 0u) << "pair " << p + 1;
      const std::string want = soxPair(p, at, count);
      memcpy(a->data, want.data(), want.size());
      a->length = uint32_t(want.size());
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u) << "pair " << p + 1;
    }
    at += count;
  }
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_EQ(m_b->PlayStep(), 0) << n;
    BoardSimTick();
  }
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_EQ(out.size(), size_t(kFrames));
  at = 0;
  for (int n = 0; n < kFrames; ++n) {
    const SimFrame& o = out[size_t(n)];
    const size_t count = size_t(s->cadence[size_t(n)]);
    ASSERT_EQ(o.audioChannels, int(carried)) << "frame " << n;
    ASSERT_EQ(o.audio.size(), count * carried) << "frame " << n;
    size_t wrong = 0;
    for (size_t i = 0; i < count; ++i)
      for (size_t c = 0; c < carried; ++c) wrong += o.audio[i * carried + c] != m_sound->channels[c][at + i];
    EXPECT_EQ(wrong, 0u) << "samples unlike sox's in frame " << n;
    at += count;
  }
  m_b->PlayStopCirc();
}

// Record: the input carries all 16 of sox's channels, the take selecting
// the audio channels of `audioMask`; the pairs the board carries come back
// through avGetRecFrame as sox's pairs in the card's transfers, each channel
// outside the selection silent, and the other pairs not at all.
class KonaAudioChannelsRecord : public KonaAudioChannels {
protected:
  void recordAndCompare(uint32_t audioMask)
  {
    const lumrixtest::SimClip* s = clip();
    const uint32_t carried = GetParam().carried;
    const Board& b = GetParam();
    std::vector<SimFrame> frames = s->cableFrames();
    size_t at = 0;
    for (size_t n = 0; n < frames.size(); ++n) {
      SimFrame& f = frames[n];
      const size_t count = size_t(fedSamples(b, s->cadence, n));
      f.audio.resize(count * kWavChannels);
      for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < size_t(kWavChannels); ++c) f.audio[i * kWavChannels + c] = m_sound->channels[c][at + i];
      at += count;
    }
    ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
    MEDIACMD c;
    initMediaCmd(&c, 3);
    c.flags |= MCMDF_MASKS;
    c.videoMask = c.dataMask = 0xFFFFFFFFu;
    c.audioMask = audioMask;
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_b->RecStartCirc(), 0);
    tickToRecordStart(m_b, false);
    m_dev->FeedInput(1, frames);
    // A frame without sound records the silence of the cadence's step.
    std::vector<int64_t> silence(kFrames, 0);
    for (int n = 0; n < kFrames; ++n) {
      BoardSimTick();
      ASSERT_EQ(m_b->RecordStep(), 0) << n;
      if (fedSamples(b, s->cadence, size_t(n)) == 0) silence[size_t(n)] = m_b->m_sampleCadence.lastStep;
    }
    const std::vector<Recorded> recorded = recordedFrames(s->cadence, b);
    const size_t sampleBytes = b.narrow ? 2 : 4;
    for (int n = 0; n < kFrames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
      EXPECT_EQ(memcmp(f->data, s->video[size_t(n)].data(), s->frameBytes), 0) << "picture " << n;
      avFreeFrame(&m_h, 1, 1, f);
      const Recorded& r = recorded[size_t(n)];
      for (uint32_t p = 0; p < carried / 2; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p + 1 << " frame " << n;
        ASSERT_NE(a, nullptr);
        std::string want = r.silent ? std::string(size_t(silence[size_t(n)]) * 2 * sampleBytes, '\0')
                                    : soxPair(p, r.from, r.count, b.narrow);
        for (size_t i = 0; i < want.size() / sampleBytes; ++i)
          if (!((audioMask >> (2 * p + i % 2)) & 1u)) memset(&want[i * sampleBytes], 0, sampleBytes);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(a->data), a->length) == want)
            << "pair " << p + 1 << " frame " << n << (r.silent ? " (silence)" : "");
        avFreeFrame(&m_h, 3u << (2 * p), 0, a);
      }
    }
    // Pair 4 with 6 channels, pairs 5-8 with 8: nothing was recorded.
    for (uint32_t p = carried / 2; p < 8; ++p) {
      DFRAME* none = nullptr;
      EXPECT_NE(avGetRecFrame(&m_h, 3u << (2 * p), 0, &none), 0u) << "pair " << p + 1 << " recorded";
    }
    m_b->RecStopCirc();
  }
};

TEST_P(KonaAudioChannelsRecord, RecordedPairsAreSoxsPairsTheBoardCarries) { recordAndCompare(0xFFFFFFFFu); }

// Channels 3 and 4, 6 and 11 left out of the take: silent in their pairs
// (channel 11 only where the board carries it), the others sox's.
TEST_P(KonaAudioChannelsRecord, ChannelsLeftOutOfTheTakeRecordSilent)
{
  recordAndCompare(0xFFFFFFFFu & ~(0xCu | 0x20u | 0x400u));
}

// Sync frames fill the card's ring with one frame of silence at the
// cadence's step, in the board's block layout: as many sample frames as the
// step whatever the embedded count (a 2-channel board's block holds 6).
class KonaAudioChannelsSync : public KonaAudioChannels {};

TEST_P(KonaAudioChannelsSync, SyncFramesCarryOneFrameOfSilenceInTheBoardsLayout)
{
  const uint32_t carried = GetParam().carried;
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  ASSERT_EQ(m_b->InsertSyncFrames(1, 3, 1), 0);
  const int64_t step = m_b->m_sampleCadence.lastStep;
  EXPECT_TRUE(step == 1601 || step == 1602) << step;
  for (int n = 0; n < 3; ++n) BoardSimTick();
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_EQ(out.size(), 3u);
  for (const SimFrame& f : out) {
    EXPECT_EQ(f.audioChannels, int(carried));
    EXPECT_EQ(f.audio.size(), size_t(step) * carried);
    size_t loud = 0;
    for (int32_t a : f.audio) loud += a != 0;
    EXPECT_EQ(loud, 0u);
  }
  m_b->PlayStopCirc();
}

const Board kSyncBoards[] = {kBoards[0], kBoards[1], kBoards[2], kBoards[3], {"Two", 2, false, 6, 0}};

INSTANTIATE_TEST_SUITE_P(Boards, KonaAudioChannelsSync, ::testing::ValuesIn(kSyncBoards),
                         [](const ::testing::TestParamInfo<Board>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Boards, KonaAudioChannelsRecord, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board>& i) { return std::string(i.param.name); });

const Board kCarryBoards[] = {{"SixteenSplitBacklog", 0, false, 16, 5, kBacklog},
                              {"SixSplitBacklog", 6, false, 6, 5, kBacklog},
                              {"SixteenSplitGaps", 0, false, 16, 5, kGaps},
                              {"EightSplitGaps", 8, false, 8, 3, kGaps},
                              {"SixteenNarrow", 0, false, 16, 0, nullptr, true},
                              {"EightSplitNarrow", 8, false, 8, 5, nullptr, true}};

INSTANTIATE_TEST_SUITE_P(Carry, KonaAudioChannelsRecord, ::testing::ValuesIn(kCarryBoards),
                         [](const ::testing::TestParamInfo<Board>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Boards, KonaAudioChannels, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board>& i) { return std::string(i.param.name); });

} // namespace
