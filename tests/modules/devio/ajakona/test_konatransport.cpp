// Transport commands through avSetMode on a simulated KONA 4, with the
// channel's task thread moving the frames at each card interrupt: a record
// command records the routed input as ffmpeg decodes it; play sends the
// queued frames out of the routed output; pause holds it; stop returns the
// channel to its input.
#include <gtest/gtest.h>

#include <string.h>

#include "ajastore.h"
#include "devio.h"
#include "simclip.h"

using namespace boardsim;

namespace {

const int kFrames = 10;
const uint32_t kPassWaitMs = 5000;
const lumrixtest::SimClip* s_clip = nullptr;

class KonaTransport : public AjaStoreTest {
protected:
  static void SetUpTestSuite() { s_clip = lumrixtest::sharedSimClip(kFrames); }
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_NE(s_clip, nullptr);
    AjaStoreTest::SetUp();
    addKona4({0x1380B21Du});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);   // 1080i 29.97
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    m_aja = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    ASSERT_NE(m_aja, nullptr);
    m_b = m_aja->Board(0);
    ASSERT_NE(m_b, nullptr);
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    if (m_b) AjaStoreTest::TearDown();
  }
  int32_t command(int code)
  {
    MEDIACMD c;
    initMediaCmd(&c, code);
    avSetMode(&m_h, &c);
    return m_aja->m_state.command;
  }
  // Ticks the card n times, each time until the task thread's pass is over.
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(m_b->WaitForTaskPass(BoardSimTick(), kPassWaitMs)) << "tick " << i;
  }
  ULWord channelMode()
  {
    ULWord mode = 9;
    EXPECT_TRUE(m_b->GetMode(m_b->m_channel, mode));
    return mode;
  }
  void queueClip()
  {
    for (const SimFrame& c : s_clip->cableFrames()) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(s_clip->frameBytes)), 0u);
      ASSERT_NE(f, nullptr);
      memcpy(f->data, c.video.data(), s_clip->frameBytes);
      f->length = uint32_t(s_clip->frameBytes);
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
      const size_t samples = c.audio.size() / 16;
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, uint32_t(samples * 8)), 0u) << p;
        int32_t* s = reinterpret_cast<int32_t*>(a->data);
        for (size_t i = 0; i < samples; ++i) {
          s[2 * i] = c.audio[i * 16 + 2 * p];
          s[2 * i + 1] = c.audio[i * 16 + 2 * p + 1];
        }
        a->length = uint32_t(samples * 8);
        ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u) << p;
      }
    }
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

} // namespace

// Record: the command routes the channel for capture and starts its
// circulation; the task thread records each frame the input brings, and
// avGetRecFrame gives ffmpeg's decode, picture and every pair.
TEST_F(KonaTransport, RecordCommandRecordsTheRoutedInput)
{
  ASSERT_EQ(command(3), 3);
  EXPECT_EQ(channelMode(), ULWord(NTV2_MODE_CAPTURE));
  EXPECT_EQ(m_dev->CaptureSource(int(m_b->m_channel)), 1);
  EXPECT_EQ(m_b->IsCaptureActive(), 1);
  m_dev->FeedInput(1, s_clip->cableFrames());
  ticks(kFrames);
  std::vector<std::string> pairs(8);
  std::vector<int> samples;
  for (int n = 0; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frameNumber, n);
    ASSERT_EQ(f->length, s_clip->frameBytes) << n;
    EXPECT_EQ(memcmp(f->data, s_clip->video[size_t(n)].data(), s_clip->frameBytes), 0) << "frame " << n;
    avFreeFrame(&m_h, 1, 1, f);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p << " frame " << n;
      pairs[p].append(reinterpret_cast<const char*>(a->data), a->length);
      if (p == 0) samples.push_back(int(a->length / 8));
      avFreeFrame(&m_h, 3u << (2 * p), 0, a);
    }
  }
  EXPECT_EQ(samples, s_clip->cadence);
  for (int p = 0; p < 8; ++p) EXPECT_TRUE(pairs[size_t(p)] == s_clip->pairs[size_t(p)]) << "pair " << p;

  // Record stop: back to monitoring; later frames are not recorded.
  ASSERT_EQ(command(4), 4);
  m_dev->FeedInput(1, s_clip->cableFrames());
  ticks(3);
  DFRAME* none = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u);
}

// Play, pause, play, stop: playback routing and circulation follow the
// commands; what leaves SDI output 3 (the KONA 4's single-channel playout)
// is the queued clip in order, nothing while paused (the pause flushes the
// card's ring, so play goes on from the host's queue), and stop hands the
// channel back to its input.
TEST_F(KonaTransport, PlayPauseAndStopFollowTheCommands)
{
  queueClip();
  ASSERT_EQ(command(2), 2);
  EXPECT_EQ(channelMode(), ULWord(NTV2_MODE_DISPLAY));
  EXPECT_EQ(m_b->IsCircRunning(), 1);
  const int half = kFrames / 2;
  ticks(half + 1);   // the first interrupt finds the ring still empty
  // Pause flushes the card's ring: the frames already in it are not shown.
  const uint32_t inRing = m_b->GetCircBufferLevel();
  EXPECT_GT(inRing, 0u);
  ASSERT_EQ(command(1), 1);
  EXPECT_EQ(m_b->IsPlayPaused(), 1);
  const size_t shown = m_dev->OutputDump(3).size();
  EXPECT_EQ(shown, size_t(half));
  ticks(4);
  EXPECT_EQ(m_dev->OutputDump(3).size(), shown) << "a paused channel sends nothing";

  ASSERT_EQ(command(2), 2);
  EXPECT_EQ(m_b->IsPlayPaused(), 0);
  ticks(kFrames);
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  const std::vector<SimFrame> clip = s_clip->cableFrames();
  ASSERT_EQ(out.size(), size_t(kFrames) - inRing);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t n = i < size_t(half) ? i : i + inRing;
    EXPECT_TRUE(out[i].video == s_clip->video[n]) << "output " << i << ", frame " << n;
    EXPECT_TRUE(out[i].audio == clip[n].audio) << "sound of output " << i << ", frame " << n;
  }
  EXPECT_TRUE(m_dev->OutputDump(1).empty());

  ASSERT_EQ(command(0), 0);
  EXPECT_EQ(channelMode(), ULWord(NTV2_MODE_CAPTURE));
  EXPECT_EQ(m_b->IsCircRunning(), 0);
  EXPECT_EQ(m_b->IsCaptureActive(), 1);
}

// The task thread ends by its flag within the bounded wait, and a board
// without its thread records nothing by itself.
TEST_F(KonaTransport, TaskThreadEndsByItsFlag)
{
  ASSERT_TRUE(m_b->StopTaskThread(2000));
  EXPECT_FALSE(m_b->ThreadAlive());
  EXPECT_FALSE(m_b->WaitForTaskPass(BoardSimTick(), 10));
  ASSERT_EQ(command(3), 3);
  m_dev->FeedInput(1, s_clip->cableFrames());
  BoardSimTick();
  DFRAME* none = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u);
  EXPECT_TRUE(m_b->StartTaskThread());
  ticks(1);
  ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &none), 0u);
  EXPECT_EQ(memcmp(none->data, s_clip->video[0].data(), s_clip->frameBytes), 0);
  avFreeFrame(&m_h, 1, 1, none);
}
