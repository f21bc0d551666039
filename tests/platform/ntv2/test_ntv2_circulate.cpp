// Circulation on the simulated card against ffmpeg: a clip made at test
// time is fed to an SDI input frame by frame, captured through the card's
// transfers, played out and recabled; pictures and samples are compared
// with ffmpeg's own decode of the clip.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boardsim.h"
#include "ntv2card.h"
#include "simclip.h"
#include "toolrun.h"

using namespace boardsim;
using lumrixtest::haveTool;

namespace {

const int kFrames = 5;
const size_t kV210Bytes = 1920 * 1080 / 6 * 16;
const int kCadence[kFrames] = {1602, 1601, 1602, 1601, 1602};

const lumrixtest::SimClip* s_clip = nullptr;

class Ntv2Circulate : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_clip = lumrixtest::sharedSimClip(kFrames); }
  void SetUp() override
  {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_NE(s_clip, nullptr);
    ASSERT_EQ(s_clip->video.size(), size_t(kFrames));
    ASSERT_EQ(s_clip->audio.size(), size_t(8008 * 16));
    unsetenv("LUMRIX_BOARDSIM");
    BoardSimReset();
    DeviceDesc k4;
    k4.modelId = DEVICE_ID_KONA4;
    k4.serial = 4;
    k4.sdiInputs = 4;
    k4.sdiOutputs = 4;
    m_id = BoardSimAdd(k4);
    m_dev = BoardSimDevice(Kit::Aja, 0);
  }
  void TearDown() override { BoardSimReset(); }

  static std::vector<SimFrame> clipFrames() { return s_clip->cableFrames(); }

  struct Recorded {
    std::vector<std::vector<uint8_t>> video;
    std::string pair1;
    std::vector<int> samples;
  };

  // Captures every frame channel ch has, one transfer a tick.
  static Recorded capture(CNTV2Card& card, NTV2Channel ch, int ticks)
  {
    Recorded r;
    std::vector<ULWord> vbuf(kV210Bytes / 4 + 1024);
    std::vector<ULWord> abuf(0x100000 / 4);
    for (int t = 0; t < ticks; ++t) {
      BoardSimTick();
      AUTOCIRCULATE_TRANSFER x;
      x.acVideoBuffer = vbuf.data();
      x.acVideoBufferSize = ULWord(vbuf.size() * 4);
      x.acAudioBuffer = abuf.data();
      x.acAudioBufferSize = ULWord(abuf.size() * 4);
      if (!card.AutoCirculateTransfer(ch, x)) continue;
      const uint8_t* v = reinterpret_cast<const uint8_t*>(vbuf.data());
      r.video.emplace_back(v, v + x.acTransferredVideoBytes);
      const int32_t* a = reinterpret_cast<const int32_t*>(abuf.data());
      const size_t n = x.acAudioTransferSize / 64;
      r.samples.push_back(int(n));
      for (size_t i = 0; i < n; ++i) r.pair1.append(reinterpret_cast<const char*>(a + i * 16), 8);
    }
    return r;
  }

  void expectClip(const Recorded& r)
  {
    ASSERT_EQ(r.video.size(), size_t(kFrames));
    for (int n = 0; n < kFrames; ++n) EXPECT_TRUE(r.video[size_t(n)] == s_clip->video[size_t(n)]) << "frame " << n;
    EXPECT_EQ(r.samples, std::vector<int>(kCadence, kCadence + kFrames));
    EXPECT_TRUE(r.pair1 == s_clip->pairs[0]) << "pair 1/2 differs from ffmpeg's";
  }

  int m_id = 0;
  std::shared_ptr<Device> m_dev;
};

} // namespace

TEST_F(Ntv2Circulate, CaptureGivesFfmpegsPicturesAndSamples)
{
  CNTV2Card card(0);
  ASSERT_TRUE(card.IsOpen());
  m_dev->FeedInput(1, clipFrames());
  ASSERT_TRUE(card.AutoCirculateInitForInput(0, 0, 0, AUTOCIRCULATE_WITH_RP188, 1, 0, 6));
  AUTOCIRCULATE_STATUS st;
  ASSERT_TRUE(card.AutoCirculateGetStatus(0, st));
  EXPECT_EQ(st.acState, ULWord(NTV2_AUTOCIRCULATE_INIT));
  ASSERT_TRUE(card.AutoCirculateStart(0));
  expectClip(capture(card, 0, kFrames + 3));
  ASSERT_TRUE(card.AutoCirculateGetStatus(0, st));
  EXPECT_EQ(st.acFramesDropped, 0u);
  EXPECT_EQ(st.acFramesProcessed, ULWord(kFrames));
}

TEST_F(Ntv2Circulate, PlayoutCabledToAnInputComesBackAsGiven)
{
  BoardSimCable(m_id, 1, m_id, 2);
  CNTV2Card card(0);
  ASSERT_TRUE(card.AutoCirculateInitForOutput(0, 0, 0, 0, 1, 0, 6));
  ASSERT_TRUE(card.AutoCirculateInitForInput(1, 0, 0, 0, 1, 7, 13));
  ASSERT_TRUE(card.AutoCirculateStart(1));
  std::vector<SimFrame> frames = clipFrames();
  std::vector<ULWord> buf(kV210Bytes / 4);
  for (const SimFrame& f : frames) {
    AUTOCIRCULATE_TRANSFER x;
    memcpy(buf.data(), f.video.data(), kV210Bytes);
    x.acVideoBuffer = buf.data();
    x.acVideoBufferSize = ULWord(kV210Bytes);
    std::vector<int32_t> a = f.audio;
    x.acAudioBuffer = reinterpret_cast<ULWord*>(a.data());
    x.acAudioBufferSize = ULWord(a.size() * 4);
    ASSERT_TRUE(card.AutoCirculateTransfer(0, x));
  }
  ASSERT_TRUE(card.AutoCirculateStart(0));
  expectClip(capture(card, 1, kFrames + 3));
  const std::vector<SimFrame> dump = m_dev->OutputDump(1);
  ASSERT_EQ(dump.size(), size_t(kFrames));
  for (size_t n = 1; n < dump.size(); ++n) EXPECT_EQ(dump[n].tick, dump[n - 1].tick + 1);
}

// A host that does not keep up: the ring fills, later frames are counted
// as dropped, and what was captured is still the clip's first frames.
TEST_F(Ntv2Circulate, FullRingCountsDropsAndKeepsEarlierFrames)
{
  CNTV2Card card(0);
  m_dev->FeedInput(1, clipFrames());
  ASSERT_TRUE(card.AutoCirculateInitForInput(0, 0, 0, 0, 1, 0, 2));
  ASSERT_TRUE(card.AutoCirculateStart(0));
  for (int t = 0; t < kFrames; ++t) BoardSimTick();
  AUTOCIRCULATE_STATUS st;
  ASSERT_TRUE(card.AutoCirculateGetStatus(0, st));
  EXPECT_EQ(st.acBufferLevel, 3u);
  EXPECT_EQ(st.acFramesDropped, 2u);
  std::vector<ULWord> vbuf(kV210Bytes / 4);
  for (int n = 0; n < 3; ++n) {
    AUTOCIRCULATE_TRANSFER x;
    x.acVideoBuffer = vbuf.data();
    x.acVideoBufferSize = ULWord(kV210Bytes);
    ASSERT_TRUE(card.AutoCirculateTransfer(0, x));
    EXPECT_EQ(memcmp(vbuf.data(), s_clip->video[size_t(n)].data(), kV210Bytes), 0) << n;
  }
  AUTOCIRCULATE_TRANSFER x;
  x.acVideoBuffer = vbuf.data();
  x.acVideoBufferSize = ULWord(kV210Bytes);
  EXPECT_FALSE(card.AutoCirculateTransfer(0, x));   // nothing waiting
  ASSERT_TRUE(card.AutoCirculateFlush(0, true));
  ASSERT_TRUE(card.AutoCirculateGetStatus(0, st));
  EXPECT_EQ(st.acFramesDropped, 0u);
}

// Injected busy transfers fail without losing the frame; a vanished card
// fails every call.
TEST_F(Ntv2Circulate, BusyTransfersKeepTheFrameAndVanishFailsAll)
{
  CNTV2Card card(0);
  m_dev->FeedInput(1, clipFrames());
  ASSERT_TRUE(card.AutoCirculateInitForInput(0, 0, 0, 0, 1, 0, 6));
  ASSERT_TRUE(card.AutoCirculateStart(0));
  BoardSimTick();
  m_dev->FailTransfers(0, 4);
  std::vector<ULWord> vbuf(kV210Bytes / 4);
  AUTOCIRCULATE_TRANSFER x;
  x.acVideoBuffer = vbuf.data();
  x.acVideoBufferSize = ULWord(kV210Bytes);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(card.AutoCirculateTransfer(0, x)) << i;
  ASSERT_TRUE(card.AutoCirculateTransfer(0, x));
  EXPECT_EQ(memcmp(vbuf.data(), s_clip->video[0].data(), kV210Bytes), 0);
  // A buffer too small for the picture fails rather than cut it.
  BoardSimTick();
  x.acVideoBufferSize = 4096;
  EXPECT_FALSE(card.AutoCirculateTransfer(0, x));
  // Asked for one segment past an offset, that part of the picture comes;
  // an offset past the picture moves nothing.
  for (const ULWord offset : {ULWord(8192), ULWord(kV210Bytes + 4)}) {
    BoardSimTick();
    std::fill(vbuf.begin(), vbuf.end(), 0xA5A5A5A5u);
    x.acVideoSegmentBytes = 4096;
    x.acInVideoDMAOffset = offset;
    ASSERT_TRUE(card.AutoCirculateTransfer(0, x)) << offset;
    const bool inside = offset < kV210Bytes;
    EXPECT_EQ(x.acTransferredVideoBytes, inside ? 4096u : 0u);
    if (inside) {
      EXPECT_EQ(memcmp(vbuf.data(), s_clip->video[3].data() + offset, 4096), 0);
    }
    EXPECT_EQ(vbuf[inside ? 1024 : 0], 0xA5A5A5A5u) << "written past the segment";
  }
  x.acVideoSegmentBytes = x.acInVideoDMAOffset = 0;
  m_dev->Vanish();
  AUTOCIRCULATE_STATUS st;
  EXPECT_FALSE(card.AutoCirculateGetStatus(0, st));
  EXPECT_FALSE(card.AutoCirculateStart(0));
  x.acVideoBufferSize = ULWord(kV210Bytes);
  EXPECT_FALSE(card.AutoCirculateTransfer(0, x));
}

// Pre-roll queues the newest queued frame again, as far as the ring has
// room (ffmpeg's picture out of the output each time), and refuses a
// capture channel or an empty ring; status queries fail on request, a
// count of them or until cancelled, on that channel only.
TEST_F(Ntv2Circulate, PreRollRepeatsTheNewestFrameAndStatusFailsOnRequest)
{
  CNTV2Card card(0);
  ASSERT_TRUE(card.AutoCirculateInitForOutput(0, 0, 0, 0, 1, 0, 3));
  EXPECT_FALSE(card.AutoCirculatePreRoll(0, 2)) << "nothing queued to repeat";
  ASSERT_TRUE(card.AutoCirculateStart(0));
  std::vector<ULWord> vbuf(kV210Bytes / 4);
  memcpy(vbuf.data(), s_clip->video[2].data(), kV210Bytes);
  AUTOCIRCULATE_TRANSFER x;
  x.acVideoBuffer = vbuf.data();
  x.acVideoBufferSize = ULWord(kV210Bytes);
  x.acInUserCookie = 7;
  ASSERT_TRUE(card.AutoCirculateTransfer(0, x));
  ASSERT_TRUE(card.AutoCirculatePreRoll(0, 9));
  AUTOCIRCULATE_STATUS st;
  ASSERT_TRUE(card.AutoCirculateGetStatus(0, st));
  EXPECT_EQ(st.acBufferLevel, 4u) << "the ring of 4 frames takes 3 more";
  EXPECT_EQ(m_dev->CountCalls("AutoCirculatePreRoll 0 9"), 1);
  for (int t = 0; t < 5; ++t) BoardSimTick();
  const std::vector<SimFrame> out = m_dev->OutputDump(1);
  ASSERT_EQ(out.size(), 4u);
  for (const SimFrame& f : out) {
    EXPECT_TRUE(f.video == s_clip->video[2]);
    EXPECT_EQ(f.cookie, 7u);
  }

  ASSERT_TRUE(card.AutoCirculateInitForInput(1, 0, 0, 0, 1, 4, 6));
  EXPECT_FALSE(card.AutoCirculatePreRoll(1, 1)) << "a capture channel";

  m_dev->FailStatusQueries(0, 2);
  EXPECT_FALSE(card.AutoCirculateGetStatus(0, st));
  EXPECT_TRUE(card.AutoCirculateGetStatus(1, st)) << "another channel answers";
  EXPECT_FALSE(card.AutoCirculateGetStatus(0, st));
  EXPECT_TRUE(card.AutoCirculateGetStatus(0, st));
  m_dev->FailStatusQueries(0, -1);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(card.AutoCirculateGetStatus(0, st)) << i;
  m_dev->FailStatusQueries(0, 0);
  EXPECT_TRUE(card.AutoCirculateGetStatus(0, st));
}
