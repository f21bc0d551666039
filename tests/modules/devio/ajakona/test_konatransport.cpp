// Transport commands through avSetMode on a simulated KONA 4, with the
// channel's task thread moving the frames at each card interrupt: a record
// command records the routed input as ffmpeg decodes it; play sends the
// queued frames out of the routed output; pause holds it; stop returns the
// channel to its input.
#include "konaclip.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kvos.h"
#include "vclock.h"

using namespace boardsim;

namespace {

const uint32_t kPassWaitMs = 5000;


class KonaTransport : public KonaClipTest {
protected:
  int32_t command(int code)
  {
    MEDIACMD c;
    initMediaCmd(&c, code);
    avSetMode(&m_h, &c);
    // A record starts a few frames on: the input is fed from there.
    if (code == 3) tickToRecordStart(m_b, m_b->ThreadAlive());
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
  m_dev->FeedInput(1, clip()->cableFrames());
  ticks(kFrames);
  expectRecordedClip();

  // Record stop: back to monitoring; later frames are not recorded.
  ASSERT_EQ(command(4), 4);
  m_dev->FeedInput(1, clip()->cableFrames());
  ticks(3);
  DFRAME* none = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u);
}

// Play, pause, play, stop: playback routing and circulation follow the
// commands; what leaves SDI output 3 (the KONA 4's single-channel playout)
// is the queued clip in order, nothing while paused (the pause empties the
// card's ring and the host's queue: what play had queued is not shown), the
// clip queued again after the pause plays whole, and stop hands the channel
// back to its input.
TEST_F(KonaTransport, PlayPauseAndStopFollowTheCommands)
{
  keepRingThreeAhead(m_aja, m_b);
  queueClip();
  ASSERT_EQ(command(2), 2);
  EXPECT_EQ(channelMode(), ULWord(NTV2_MODE_DISPLAY));
  EXPECT_EQ(m_b->IsCircRunning(), 1);
  const int half = kFrames / 2;
  ticks(half + 1);   // the first interrupt finds the ring still empty
  // Pause flushes the card's ring and the play queue: the frames already
  // in them are not shown.
  EXPECT_GT(m_b->GetCircBufferLevel(), 0u);
  EXPECT_GT(avBufsInPlayQ(&m_h, 1, 1), 0u);
  ASSERT_EQ(command(1), 1);
  EXPECT_EQ(m_b->IsPlayPaused(), 1);
  EXPECT_EQ(m_b->GetCircBufferLevel(), 0u);
  EXPECT_EQ(avBufsInPlayQ(&m_h, 1, 1), 0u);
  for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(avBufsInPlayQ(&m_h, 3u << (2 * p), 0), 0u) << "pair " << p;
  const size_t shown = m_dev->OutputDump(3).size();
  EXPECT_EQ(shown, size_t(half));
  ticks(4);
  EXPECT_EQ(m_dev->OutputDump(3).size(), shown) << "a paused channel sends nothing";

  // Queued after the play command (queued while paused they would be stills).
  ASSERT_EQ(command(2), 2);
  EXPECT_EQ(m_b->IsPlayPaused(), 0);
  queueClip();
  ticks(kFrames + 2);
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  const std::vector<SimFrame> sent = clip()->cableFrames();
  ASSERT_EQ(out.size(), size_t(half + kFrames));
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t n = i < size_t(half) ? i : i - size_t(half);
    EXPECT_TRUE(out[i].video == clip()->video[n]) << "output " << i << ", frame " << n;
    EXPECT_TRUE(out[i].audio == sent[n].audio) << "sound of output " << i << ", frame " << n;
  }
  EXPECT_TRUE(m_dev->OutputDump(1).empty());

  ASSERT_EQ(command(0), 0);
  EXPECT_EQ(channelMode(), ULWord(NTV2_MODE_CAPTURE));
  EXPECT_EQ(m_b->IsCircRunning(), 0);
  EXPECT_EQ(m_b->IsCaptureActive(), 1);
}

// A record sent while the channel plays out (displaying, on its own input)
// stops the playout before it turns the channel to capture: the card's
// play ring no longer circulates, and the input is recorded as ffmpeg decodes it.
TEST_F(KonaTransport, RecordFromPlayStopsThePlayoutAndCaptures)
{
  queueClip();
  ASSERT_EQ(command(2), 2);
  ticks(4);
  ASSERT_EQ(channelMode(), ULWord(NTV2_MODE_DISPLAY));
  ASSERT_EQ(m_b->IsCircRunning(), 1);
  m_dev->ClearCalls();
  ASSERT_EQ(command(3), 3);
  EXPECT_EQ(m_b->IsCircRunning(), 0) << "the playout still circulates";
  // The playout stops before the channel turns to capture.
  const std::vector<std::string> calls = m_dev->Calls();
  const std::string ch = std::to_string(m_b->m_channel);
  const auto stop = std::find(calls.begin(), calls.end(), "AutoCirculateStop " + ch + " 0");
  const auto capture = std::find(calls.begin(), calls.end(), "SetMode " + ch + " " + std::to_string(NTV2_MODE_CAPTURE));
  ASSERT_NE(stop, calls.end()) << "the playout was not stopped";
  ASSERT_NE(capture, calls.end()) << "the channel was not set to capture";
  EXPECT_LT(stop - calls.begin(), capture - calls.begin()) << "the channel captured while still playing out";
  EXPECT_EQ(channelMode(), ULWord(NTV2_MODE_CAPTURE));
  EXPECT_EQ(m_b->IsCaptureActive(), 1);
  m_dev->FeedInput(1, clip()->cableFrames());
  ticks(kFrames);
  expectRecordedClip();
  ASSERT_EQ(command(0), 0);
}

// While the channel plays, avFrame names the frame the card has on its
// output (the picture SDI output 3 sent last), with the status the engine
// gave it; an under-run keeps the last one and its time; flag 0x20 answers
// the field state. Paused, it stays on the frame shown last.
TEST_F(KonaTransport, OutputQueryNamesTheFrameOnTheOutput)
{
  const int32_t first = 100;
  queueClip(first);
  ASSERT_EQ(command(2), 2);
  AvFrameStatus st;
  uint32_t lastMs = 0;
  for (int t = 0; t < kFrames + 3; ++t) {
    ticks(1);
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    if (out.empty()) continue;
    const size_t k = out.size() - 1;
    ASSERT_LT(k, size_t(kFrames));
    ASSERT_TRUE(out[k].video == clip()->video[k]) << "output " << k;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(int32_t(avFrame(m_h, 1, 1, &st, 0)), first + int32_t(k)) << "tick " << t;
    EXPECT_EQ(st.frameNumber, first + int32_t(k)) << "tick " << t;
    uint32_t ms = 0;
    m_aja->Frame(nullptr, &ms, 0);
    if (k + 1 == size_t(kFrames)) {
      if (lastMs) {
        EXPECT_EQ(ms, lastMs) << "the last frame keeps its time";
      }
      lastMs = ms;
    }
  }
  EXPECT_EQ(m_dev->OutputDump(3).size(), size_t(kFrames));
  const uint32_t field = (m_b->m_signalFormat & 0x10000000u) ? 1u : 3u;
  EXPECT_EQ(avFrame(m_h, 1, 1, nullptr, 0x20), field);

  // Paused, the card's ring flushed: the frame the output showed last.
  ASSERT_EQ(command(0), 0);
  queueClip(first);
  ASSERT_EQ(command(2), 2);
  ticks(kFrames / 2);
  ASSERT_EQ(command(1), 1);
  const size_t shown = m_dev->OutputDump(3).size() - size_t(kFrames);
  ASSERT_GT(shown, 0u);
  EXPECT_EQ(int32_t(avFrame(m_h, 1, 1, &st, 0)), first + int32_t(shown) - 1);
}

// The task thread ends by its flag within the bounded wait, and a board
// without its thread records nothing by itself.
TEST_F(KonaTransport, TaskThreadEndsByItsFlag)
{
  ASSERT_TRUE(m_b->StopTaskThread(2000));
  EXPECT_FALSE(m_b->ThreadAlive());
  EXPECT_FALSE(m_b->WaitForTaskPass(BoardSimTick(), 10));
  ASSERT_EQ(command(3), 3);
  m_dev->FeedInput(1, clip()->cableFrames());
  BoardSimTick();
  DFRAME* none = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u);
  EXPECT_TRUE(m_b->StartTaskThread());
  ticks(1);
  ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &none), 0u);
  EXPECT_EQ(memcmp(none->data, clip()->video[0].data(), clip()->frameBytes), 0);
  avFreeFrame(&m_h, 1, 1, none);
}

// The owner's close first asks every board's thread to end and clears the
// run mark; each board's close must still join its own thread, which would
// otherwise go on using the card after the board is freed.
TEST_F(KonaTransport, CloseJoinsTheThreadTheOwnerAskedToEnd)
{
  ASSERT_TRUE(m_b->TaskThreadRunning());
  m_b->RequestTaskStop();
  m_b->m_threadRun = 0;
  ASSERT_TRUE(m_b->Close());
  EXPECT_FALSE(m_b->TaskThreadRunning());
  EXPECT_FALSE(m_b->ThreadAlive());
}

// Record starts and stops sent while the thread is taking frames (no wait
// for its passes): each command falls between two steps, so the record
// that follows them is the clip as ffmpeg decodes it, numbered from 0,
// with no frame of an earlier round slipped into its queue.
TEST_F(KonaTransport, CommandsSentWhileTheThreadRecords)
{
  const std::vector<SimFrame> cable = clip()->cableFrames();
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(command(3), 3);
    m_dev->FeedInput(1, {cable[size_t(round) % cable.size()]});
    BoardSimTick();
    ASSERT_EQ(command(4), 4);
    BoardSimTick();
  }
  // Monitoring takes what is left in the card's ring and records none of it.
  while (m_dev->InputBacklog(1) > 0) ticks(1);
  ticks(2);
  DFRAME* f = nullptr;
  while (avGetRecFrame(&m_h, 1, 1, &f) == 0) avFreeFrame(&m_h, 1, 1, f);
  ASSERT_EQ(command(3), 3);
  m_dev->FeedInput(1, cable);
  ticks(kFrames);
  expectRecordedClip();
}

// Record while playing ("SimultaneousRecordPlay"): command 20 sets the
// channel up from the masks of the command before it. After one with a
// video mask the channel records input 1 with the audio loop-back off;
// after one without, it keeps playing, frame buffer 2 records input 1 and
// the audio is looped back. A reference above 1 becomes 1.
TEST_F(KonaTransport, RecordWhilePlayingSetsUpFromThePreviousMasks)
{
  m_b->m_simultaneousRecPlay = 1;
  struct Case {
    uint32_t previousVideoMask;
    uint32_t crosspoint;
    ULWord mode, loopBack;
    long frameBuffer2;
  };
  const Case cases[] = {{0xFFFFFFFFu, 2, NTV2_MODE_CAPTURE, 0, -1}, {0, 3, NTV2_MODE_DISPLAY, 1, NTV2_XptSDIIn1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previousVideoMask);
    MEDIACMD m;
    initMediaCmd(&m, 2);
    m.videoMask = c.previousVideoMask;
    avSetMode(&m_h, &m);
    ASSERT_TRUE(m_b->SetReference(3));
    m_b->m_recCrosspoint = 0;
    command(20);
    EXPECT_EQ(m_b->m_recCrosspoint, c.crosspoint);
    EXPECT_EQ(channelMode(), c.mode);
    ULWord loopBack = 9, ref = 9;
    ASSERT_TRUE(m_b->ReadRegister(kVRegAudioLoopBackSys1 + m_b->m_audioSystem, loopBack));
    EXPECT_EQ(loopBack, c.loopBack);
    if (c.frameBuffer2 >= 0) {
      std::map<uint32_t, uint32_t> r = m_dev->Routes();
      EXPECT_EQ(r.count(NTV2_XptFrameBuffer2Input) ? long(r[NTV2_XptFrameBuffer2Input]) : -1L, c.frameBuffer2);
    } else {
      ASSERT_TRUE(m_b->GetReference(ref));
      EXPECT_EQ(ref, 1u);
    }
  }
  command(0);
}

// A record while playing that took the other input (a command before it
// without a video mask) holds until the channel's next transport command:
// that one goes back to the channel's own input; the state's get and set
// leave it. A record sent after it through avSetMode records the channel's
// own input whole.
TEST_F(KonaTransport, NextCommandAfterARecordWhilePlayingTakesTheOwnInputBack)
{
  m_b->m_simultaneousRecPlay = 1;
  const uint32_t own = m_b->m_recCrosspoint2;
  ASSERT_EQ(own, m_b->m_recCrosspoint);
  auto recordWhilePlayingOnInput2 = [&] {
    MEDIACMD m;
    initMediaCmd(&m, 2);
    m.videoMask = 0;
    avSetMode(&m_h, &m);
    command(20);
    ASSERT_EQ(m_b->m_recCrosspoint, 3u) << "input 2 for the record while playing";
  };
  struct Row {
    int code;
    bool reconciles;
  };
  const Row rows[] = {{0, true},  {1, true},  {2, true},   {3, true},   {4, true},  {5, true},
                      {6, true},  {11, true}, {19, true},  {12, false}, {13, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "command " << r.code);
    recordWhilePlayingOnInput2();
    MEDIACMD c;
    initMediaCmd(&c, r.code);
    m_b->SetMode(&c);
    EXPECT_EQ(m_b->m_recCrosspoint, r.reconciles ? own : 3u);
  }
  recordWhilePlayingOnInput2();
  ASSERT_EQ(command(3), 3);
  EXPECT_EQ(m_b->m_recCrosspoint, own);
  m_dev->FeedInput(1, clip()->cableFrames());
  ticks(kFrames);
  expectRecordedClip();
  command(0);
}

// Play at a given time from pause (flags 0x10006, the time in the item
// word): nothing goes out until then, ffmpeg's frame 0 leaves SDI output 3
// at the tick the time names, and the clip follows whole, picture and
// sound, one frame a tick. ("OverwriteFrameAtPreroll" off: with it every
// start is a frame later.)
TEST_F(KonaTransport, TimedPlaySendsTheClipsFirstFrameOnTheNamedTick)
{
  m_aja->OverwriteFrameAtPreroll = 0;
  ASSERT_EQ(command(1), 1);
  ticks(2);
  const size_t before = m_dev->OutputDump(3).size();
  const int64_t at = BoardSimNow() + 7;
  MEDIACMD c;
  initMediaCmd(&c, MCMD_PLAY);
  c.speed = MEDIACMD_SPEED_UNIT;
  c.flags = 0x10016;
  c.item = int32_t(FarmClock::msOf(at));
  EXPECT_EQ(avSetMode(&m_h, &c), 0u);
  ASSERT_EQ(m_aja->m_state.command, 2);
  queueClip();
  ticks(7 + kFrames + 2);
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  const std::vector<SimFrame> sent = clip()->cableFrames();
  size_t first = before;
  while (first < out.size() && !(out[first].video == clip()->video[0])) ++first;
  ASSERT_LT(first, out.size()) << "frame 0 never went out";
  EXPECT_EQ(out[first].tick, at);
  for (size_t i = before; i < first; ++i)
    for (int32_t v : out[i].audio) ASSERT_EQ(v, 0) << "output " << i << ": before the start only silent sync frames";
  ASSERT_GE(out.size(), first + size_t(kFrames));
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_TRUE(out[first + size_t(n)].video == clip()->video[size_t(n)]) << "frame " << n;
    EXPECT_TRUE(out[first + size_t(n)].audio == sent[size_t(n)].audio) << "sound of frame " << n;
    EXPECT_EQ(out[first + size_t(n)].tick, at + n) << "frame " << n;
  }
  ASSERT_EQ(command(0), 0);
}

// A record or timed start runs at a raised priority on the caller's thread
// and gives the caller's own back on the way out: a command sent from a
// below-normal thread leaves it below normal, never at the start's 15.
TEST_F(KonaTransport, StartsGiveTheCallersPriorityBack)
{
  m_aja->OverwriteFrameAtPreroll = 0;
  struct Row {
    const char* what;
    int code;
    uint32_t flags;
    int64_t ticksAhead;   // a start time this far ahead, or none (0)
  };
  const Row rows[] = {
      {"record", 3, 0, 0},
      {"timed record", 3, 0x10006, 5},
      {"timed play from pause", MCMD_PLAY, 0x10016, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(command(r.code == MCMD_PLAY ? 1 : 0), r.code == MCMD_PLAY ? 1 : 0);
    int before = 99, after = 99;
    std::thread caller([&] {
      const KVHANDLE self = kvOSGetCurrentThread();
      kvOSSetThreadPriority(self, KV_THREAD_PRIORITY_BELOW_NORMAL);
      before = kvOSGetThreadPriority(self);
      MEDIACMD c;
      initMediaCmd(&c, r.code);
      if (r.code == MCMD_PLAY) c.speed = MEDIACMD_SPEED_UNIT;
      c.flags = r.flags;
      if (r.ticksAhead) c.item = int32_t(FarmClock::msOf(BoardSimNow() + r.ticksAhead));
      avSetMode(&m_h, &c);
      after = kvOSGetThreadPriority(self);
    });
    caller.join();
    EXPECT_EQ(before, KV_THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(after, before);
    EXPECT_EQ(m_aja->m_state.command, r.code);
  }
  ASSERT_EQ(command(0), 0);
}
