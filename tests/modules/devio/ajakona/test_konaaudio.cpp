// The AJA channel's sound at each sample depth: the ffmpeg clip's 16
// channels recorded through avGetRecFrame and played through avPutPlayFrame
// on a simulated KONA 4, the pairs compared with ffmpeg's decode of the
// clip's pairs at that depth (s32le, or s16le for 16-bit pairs); a frame
// without sound, the combine buffer's bound, and the split and merge of
// 6-, 8- and 16-channel blocks against a plain reference.
#include "konaclip.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>

#include "fakeboard.h"
#include "framemem.h"
#include "konaaudio.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

struct Depth {
  const char* name;
  uint32_t audioBits;
  bool wide;   // 32-bit pairs
};

const Depth kDepths[] = {{"16", 16, false}, {"20", 20, true}, {"24", 24, true}, {"28", 28, false}, {"32", 32, true}};

// ffmpeg's 16-bit decode of one of the clip's pairs (its s32le samples).
std::string ffmpegPair16(const std::string& pair32)
{
  char name[] = "/tmp/konaaudio-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  const bool ok = write(fd, pair32.data(), pair32.size()) == ssize_t(pair32.size());
  close(fd);
  std::string out;
  if (ok) out = lumrixtest::runBytes(std::string("ffmpeg -v error -f s32le -ar 48000 -ac 2 -i ") + name + " -f s16le -");
  unlink(name);
  return out;
}

// The clip's pairs as a record at that depth hands them on: ffmpeg's own.
const std::vector<std::string>& referencePairs(const lumrixtest::SimClip* s, bool wide)
{
  static std::vector<std::string> narrow;
  if (wide) return s->pairs;
  if (narrow.empty())
    for (const std::string& p : s->pairs) narrow.push_back(ffmpegPair16(p));
  return narrow;
}

class KonaAudio : public KonaClipTest, public ::testing::WithParamInterface<Depth> {
protected:
  void SetUp() override
  {
    KonaClipTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    driveByHand(m_b);
    m_aja->m_audioBits = GetParam().audioBits;
  }
  void startRecord() { startPlainRecord(m_h, m_b); }
  void takeRecorded(int frames, std::vector<std::string>& pairs, std::vector<int>& samples)
  {
    takeRecordedPairs(frames, GetParam().wide ? 8 : 4, pairs, &samples);
  }
};

// Record: every pair equals ffmpeg's decode of the clip's pair at the
// depth, in the clip's 1602/1601 cadence.
TEST_P(KonaAudio, RecordedPairsAreFfmpegsDecodeAtTheDepth)
{
  const lumrixtest::SimClip* s = clip();
  const std::vector<std::string>& want = referencePairs(s, GetParam().wide);
  ASSERT_EQ(want.size(), 8u);
  ASSERT_NO_FATAL_FAILURE(startRecord());
  m_dev->FeedInput(1, s->cableFrames());
  for (int n = 0; n < kFrames; ++n) {
    BoardSimTick();
    ASSERT_EQ(m_b->RecordStep(), 0) << n;
  }
  std::vector<std::string> pairs;
  std::vector<int> samples;
  ASSERT_NO_FATAL_FAILURE(takeRecorded(kFrames, pairs, samples));
  EXPECT_EQ(samples, s->cadence);
  for (int p = 0; p < 8; ++p) {
    ASSERT_EQ(pairs[size_t(p)].size(), want[size_t(p)].size()) << "pair " << p + 1;
    EXPECT_TRUE(pairs[size_t(p)] == want[size_t(p)]) << "pair " << p + 1;
  }
  m_b->RecStopCirc();
}

// Play: pairs at the depth (ffmpeg's decode of the clip's) leave the
// card's 16 channels as the clip's words (16-bit samples in the upper
// halves).
TEST_P(KonaAudio, PlayedPairsLeaveTheOutputAsTheClipAtTheDepth)
{
  const lumrixtest::SimClip* s = clip();
  const bool wide = GetParam().wide;
  const std::vector<std::string>& ref = referencePairs(s, wide);
  const uint32_t step = wide ? 8 : 4;
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  size_t at = 0;
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_NO_FATAL_FAILURE(queuePlayPicture(m_h, s->video[size_t(n)]));
    const uint32_t bytes = uint32_t(s->cadence[size_t(n)]) * step;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, bytes), 0u);
      ASSERT_GE(ref[p].size(), at + bytes);
      memcpy(a->data, ref[p].data() + at, bytes);
      a->length = bytes;
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u);
    }
    at += bytes;
  }
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_EQ(m_b->PlayStep(), 0) << n;
    BoardSimTick();
  }
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_EQ(out.size(), size_t(kFrames));
  const std::vector<SimFrame> frames = s->cableFrames();
  for (int n = 0; n < kFrames; ++n) {
    std::vector<int32_t> want = frames[size_t(n)].audio;
    if (!wide)
      for (int32_t& w : want) w = int32_t(uint32_t(w) & 0xFFFF0000u);
    EXPECT_TRUE(out[size_t(n)].audio == want) << "sound of frame " << n;
  }
  m_b->PlayStopCirc();
}

// A frame that comes without sound while the channel has some: every pair
// gets one frame's cadence of silence, and the log says so.
TEST_P(KonaAudio, AFrameWithoutSoundRecordsSilenceOfItsCadence)
{
  const lumrixtest::SimClip* s = clip();
  ASSERT_NO_FATAL_FAILURE(startRecord());
  std::vector<SimFrame> frames = s->cableFrames();
  for (SimFrame& f : frames) f.audio.clear();
  LogCapture log;
  m_dev->FeedInput(1, frames);
  for (int n = 0; n < kFrames; ++n) {
    BoardSimTick();
    ASSERT_EQ(m_b->RecordStep(), 0) << n;
  }
  std::vector<std::string> pairs;
  std::vector<int> samples;
  ASSERT_NO_FATAL_FAILURE(takeRecorded(kFrames, pairs, samples));
  // 29.97: 8008 samples in five frames, each frame 1601 or 1602.
  int total = 0;
  for (int n : samples) {
    EXPECT_TRUE(n == 1601 || n == 1602) << n;
    total += n;
  }
  EXPECT_EQ(total, 2 * 8008);
  for (const std::string& p : pairs) EXPECT_EQ(p.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(log.count("AudioInFrameMissing-addSilence"), size_t(kFrames));
  m_b->RecStopCirc();
}

INSTANTIATE_TEST_SUITE_P(Depths, KonaAudio, ::testing::ValuesIn(kDepths),
                         [](const ::testing::TestParamInfo<Depth>& i) { return std::string("Bits") + i.param.name; });

// A play frame whose pair 1 would pass the card's combine buffer is not
// sent, with the log; the next frame plays.
class KonaAudioBound : public KonaClipTest {};

TEST_F(KonaAudioBound, APlayBlockPastTheCombineBufferIsRefused)
{
  const lumrixtest::SimClip* s = clip();
  driveByHand(m_b);
  m_aja->m_audioBits = 16;
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  // 16384 16-bit samples fill the 1 MiB block of 16 channels; one more passes it.
  for (uint32_t samples : {16385u, 1602u}) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(s->frameBytes)), 0u);
    memcpy(f->data, s->video[0].data(), s->frameBytes);
    f->length = uint32_t(s->frameBytes);
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 3, 0, &a, samples * 4), 0u);
    ASSERT_GE(a->capacity, samples * 4);
    memset(a->data, 0x11, samples * 4);
    a->length = samples * 4;
    ASSERT_EQ(avPutPlayFrame(&m_h, 3, 0, &a, 0), 0u);
  }
  LogCapture log;
  EXPECT_EQ(m_b->PlayStep(), 0);
  BoardSimTick();
  EXPECT_EQ(log.count("AJA-Play: Too many bytes for audio combine buffer"), 1u);
  EXPECT_TRUE(m_dev->OutputDump(3).empty());
  EXPECT_EQ(m_b->PlayStep(), 0);
  BoardSimTick();
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].audio.size(), size_t(1602) * 16);
  EXPECT_EQ(out[0].audio[0], 0x11110000);
  EXPECT_EQ(out[0].audio[2], 0);   // pair 2: silence
  m_b->PlayStopCirc();
}

// The board's split and merge over the card layouts it drives: 6, 8 and 16
// channels, both pair widths, a pair without a frame, against a plain
// per-sample reference.
struct Layout {
  uint32_t channels, audioBits, samples;
  uint32_t missing;   // bit k: pair k+1 has no frame
};

class KonaAudioLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(KonaAudioLayout, SplitAndMergeFollowTheLayout)
{
  const Layout& t = GetParam();
  const uint32_t C = t.channels, n = t.samples, pairs = C / 2;
  const bool wide = kona::widePairs(t.audioBits);
  const uint32_t step = wide ? 8 : 4;
  std::mt19937 rng(C + t.audioBits);
  std::vector<int32_t> block(size_t(n) * C);
  for (int32_t& w : block) w = int32_t(rng());
  // Record: pair frames already holding 3 samples are appended to.
  DFRAME* f[8] = {};
  std::vector<uint8_t> scratch(kona::kMaxPairBytes);
  for (uint32_t k = 0; k < 8; ++k) {
    if ((t.missing >> k) & 1u) continue;
    ASSERT_EQ(DFrameMem(DFM_ALLOC, (n + 3) * step, 0, &f[k]), 0);
    memset(f[k]->data, 0x5A, 3 * step);
    f[k]->length = 3 * step;
  }
  kona::splitRecordAudio(reinterpret_cast<const uint8_t*>(block.data()), C, t.audioBits, n, f, scratch.data());
  for (uint32_t k = 0; k < 8; ++k) {
    if (!f[k]) continue;
    SCOPED_TRACE(testing::Message() << "pair " << k + 1);
    if (k >= pairs) {
      EXPECT_EQ(f[k]->length, 3 * step) << "a pair past the layout is left alone";
      continue;
    }
    ASSERT_EQ(f[k]->length, (n + 3) * step);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t s = 0; s < 2; ++s) {
        const int32_t w = block[size_t(i) * C + 2 * k + s];
        if (wide) {
          int32_t v;
          memcpy(&v, f[k]->data + (3 + i) * 8 + s * 4, 4);
          ASSERT_EQ(v, w) << i;
        } else {
          int16_t v;
          memcpy(&v, f[k]->data + (3 + i) * 4 + s * 2, 2);
          ASSERT_EQ(v, int16_t(w >> 16)) << i;
        }
      }
  }
  // Play: the pairs' new samples back into a block; a pair without a frame
  // is silence.
  for (uint32_t k = 0; k < 8; ++k)
    if (f[k]) {
      memmove(f[k]->data, f[k]->data + 3 * step, n * step);
      f[k]->length = n * step;
    }
  // Pair 1 decides the block's samples; without it the silent count does.
  std::vector<int32_t> merged(size_t(n) * C + 8, 0x7777);
  size_t samples = 0;
  ASSERT_EQ(kona::mergePlayAudio(reinterpret_cast<uint8_t*>(merged.data()), merged.size() * 4, C, t.audioBits, f, n,
                                 0, &samples),
            0);
  EXPECT_EQ(samples, n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < C; ++c) {
      const bool given = !((t.missing >> (c / 2)) & 1u);
      const int32_t src = block[size_t(i) * C + c];
      const int32_t want = !given ? 0 : wide ? src : int32_t(uint32_t(src) & 0xFFFF0000u);
      ASSERT_EQ(merged[size_t(i) * C + c], want) << "frame " << i << " channel " << c + 1;
    }
  EXPECT_EQ(merged[size_t(n) * C], 0x7777) << "nothing past the block";
  for (DFRAME*& a : f)
    if (a) DFrameMem(DFM_FREE, 0, 0, &a);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KonaAudioLayout,
                         ::testing::Values(Layout{6, 16, 1602, 0x08}, Layout{6, 24, 1601, 0x00}, Layout{8, 16, 801, 0x04},
                                           Layout{8, 32, 1602, 0x00}, Layout{16, 16, 1601, 0x20},
                                           Layout{16, 32, 1602, 0x02}, Layout{16, 28, 2002, 0x00}));

TEST(KonaAudioBounds, RecordPairsAreCutToWhatAPairFrameHolds)
{
  LogCapture log;
  // 16 channels of 32-bit words: 5000 sample frames pass 33400 bytes of a
  // 32-bit pair (4175 frames) but not of a 16-bit one.
  EXPECT_EQ(kona::recordPairSamples(5000 * 64, 16, 32, 0), 4175u);
  EXPECT_EQ(kona::recordPairSamples(5000 * 64, 16, 16, 0), 5000u);
  EXPECT_EQ(log.count("Too many audio bytes for supplied disk buffer"), 1u);
  // Whole sample frames only, and nothing from 128 bytes or less.
  EXPECT_EQ(kona::recordPairSamples(1602 * 24 + 20, 6, 16, 0), 1602u);
  EXPECT_EQ(kona::recordPairSamples(128, 8, 32, 0), 0u);
  EXPECT_EQ(kona::blockChannels(16), 16u);
  EXPECT_EQ(kona::blockChannels(8), 8u);
  EXPECT_EQ(kona::blockChannels(2), 6u);
}

} // namespace
