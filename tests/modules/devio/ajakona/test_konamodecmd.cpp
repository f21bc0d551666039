// The AJA back-end's other transport commands through avSetMode on a
// simulated KONA 4 that plays ffmpeg's clip out of SDI output 3: commands
// it ignores, status, set state, and what a record block gets before the
// boards see it.
#include "konaclip.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include "vclock.h"

using namespace boardsim;

namespace {

// A v210 picture of 1080 rows with one field's rows doubled (rows 0, 2 ...
// are the first field): what a held frame shows on an interlaced channel.
std::vector<uint8_t> fieldDoubled(const std::vector<uint8_t>& picture, int field)
{
  std::vector<uint8_t> out(picture);
  const size_t rows = 1080, line = picture.size() / rows;
  for (size_t r = 0; r < rows; ++r) {
    const size_t from = field == 1 ? (r & ~size_t(1)) : std::min(r | 1, rows - 1);
    std::copy(picture.begin() + std::ptrdiff_t(from * line), picture.begin() + std::ptrdiff_t((from + 1) * line),
              out.begin() + std::ptrdiff_t(r * line));
  }
  return out;
}

// The sound of showing s of a frame shown `showings` times (16 channels):
// once shown, the frame's own; held, its two fields share it, the first
// half of the samples with the first showing, the rest with the first
// showing of the second field (half the showings on, rounded up), silence
// elsewhere.
std::vector<int32_t> heldSound(const std::vector<int32_t>& frame, int showings, int s)
{
  if (showings == 1) return frame;
  std::vector<int32_t> out(frame.size(), 0);
  const size_t half = frame.size() / 16 / 2 * 16;
  if (s == 0) std::copy(frame.begin(), frame.begin() + std::ptrdiff_t(half), out.begin());
  else if (s == (showings + 1) / 2) std::copy(frame.begin() + std::ptrdiff_t(half), frame.end(), out.begin());
  return out;
}

const uint32_t kPassWaitMs = 5000;


class KonaModeCommand : public KonaClipTest {
protected:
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
  // The picture SDI output 3 sent at place k is the clip's frame k.
  void expectClipSent(size_t from, int frames)
  {
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    ASSERT_GE(out.size(), from + size_t(frames));
    for (int n = 0; n < frames; ++n)
      EXPECT_TRUE(out[from + size_t(n)].video == clip()->video[size_t(n)]) << "output " << from + size_t(n);
  }
  // The play runs on past the clip: SDI output 3 sent it whole from where
  // its frame 0 first stands. Then the play stops.
  void expectWholeClipThenStop()
  {
    ticks(kFrames + 2);
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    size_t first = 0;
    while (first < out.size() && !(out[first].video == clip()->video[0])) ++first;
    ASSERT_LT(first, out.size()) << "frame 0 never went out";
    expectClipSent(first, kFrames);
    MEDIACMD stop;
    initMediaCmd(&stop, MCMD_STOP);
    avSetMode(&m_h, &stop);
  }
};

} // namespace

// Speed, load and commands 8 to 10 and 18 answer 0 and touch nothing: the
// block comes back as sent, the base does not see it (its last command
// stays), the state and the channel keep playing, and the clip leaves the
// output whole, frame for frame as ffmpeg decoded it.
TEST_F(KonaModeCommand, IgnoredCommandsLeaveThePlayAlone)
{
  m_aja->OverwriteFrameAtPreroll = 0;
  queueClip();
  MEDIACMD play;
  initMediaCmd(&play, MCMD_PLAY);
  avSetMode(&m_h, &play);
  ASSERT_EQ(m_aja->m_state.command, 2);
  ticks(2);
  for (int code : {6, 7, 8, 9, 10, 18}) {
    SCOPED_TRACE(code);
    MEDIACMD c;
    initMediaCmd(&c, code);
    c.flags = 0x10 | 0x40;
    c.speed = 0;
    c.value = 3;
    MEDIACMD sent = c;
    m_aja->m_lastCmd.command = 99;
    EXPECT_EQ(avSetMode(&m_h, &c), 0u);
    EXPECT_EQ(memcmp(&c, &sent, sizeof c), 0) << "the block came back changed";
    EXPECT_EQ(m_aja->m_lastCmd.command, 99) << "the base saw the block";
    EXPECT_EQ(m_aja->m_state.command, 2);
    EXPECT_EQ(m_b->m_transportMode, 2);
    EXPECT_EQ(channelMode(), ULWord(NTV2_MODE_DISPLAY));
    EXPECT_EQ(m_b->IsCircRunning(), 1);
    EXPECT_EQ(m_b->IsPlayPaused(), 0);
  }
  expectWholeClipThenStop();
}

// Status while playing and while paused: the base sees the block, the
// command word comes back as the board's state, and the value (also the
// answer) is the frame on the output: the number the engine gave the
// picture SDI output 3 sent last. Set state (13) is seen by the base only
// and answers 0.
TEST_F(KonaModeCommand, StatusAnswersTheStateAndTheFrameOnTheOutput)
{
  const int32_t number = 100;
  queueClip(number);
  MEDIACMD c;
  initMediaCmd(&c, MCMD_PLAY);
  avSetMode(&m_h, &c);
  struct Row {
    int ticks;
    int command;   // sent before the status, -1 none
    int32_t state;
  } rows[] = {{4, -1, 2}, {2, -1, 2}, {0, MCMD_PAUSE, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    ticks(r.ticks);
    if (r.command >= 0) {
      MEDIACMD p;
      initMediaCmd(&p, r.command);
      avSetMode(&m_h, &p);
    }
    const size_t shown = m_dev->OutputDump(3).size();
    ASSERT_GT(shown, 0u);
    ASSERT_TRUE(m_dev->OutputDump(3)[shown - 1].video == clip()->video[shown - 1]);
    m_aja->m_lastCmd.command = 99;
    MEDIACMD s;
    initMediaCmd(&s, MCMD_STATUS);
    const uint32_t answer = avSetMode(&m_h, &s);
    EXPECT_EQ(s.command, r.state);
    EXPECT_EQ(s.value, number + int32_t(shown) - 1);
    EXPECT_EQ(int32_t(answer), s.value);
    EXPECT_EQ(m_aja->m_lastCmd.command, 20) << "the base did not see the status";
    EXPECT_EQ(m_aja->m_state.command, r.state) << "a status is no new state";
  }

  MEDIACMD set;
  initMediaCmd(&set, 13);
  m_aja->m_lastCmd.command = 99;
  EXPECT_EQ(avSetMode(&m_h, &set), 0u);
  EXPECT_EQ(m_aja->m_lastCmd.command, 20);
  EXPECT_EQ(m_aja->m_state.command, 1);
  EXPECT_EQ(m_b->m_transportMode, 1);
}

// A status (all masks) between a play without a video mask and a record
// while playing leaves the masks the record sets up from: the channel
// keeps playing and frame buffer 2 records input 1, as after the play
// alone.
TEST_F(KonaModeCommand, StatusKeepsTheMasksARecordWhilePlayingUses)
{
  m_b->m_simultaneousRecPlay = 1;
  MEDIACMD m;
  initMediaCmd(&m, MCMD_PLAY);
  m.videoMask = 0;
  avSetMode(&m_h, &m);
  MEDIACMD s;
  initMediaCmd(&s, MCMD_STATUS);
  avSetMode(&m_h, &s);
  ASSERT_EQ(s.videoMask, 0xFFFFFFFFu);
  m_b->m_recCrosspoint = 0;
  MEDIACMD r;
  initMediaCmd(&r, 20);
  avSetMode(&m_h, &r);
  EXPECT_EQ(m_b->m_recCrosspoint, 3u);
  EXPECT_EQ(channelMode(), ULWord(NTV2_MODE_DISPLAY));
  std::map<uint32_t, uint32_t> routes = m_dev->Routes();
  ASSERT_EQ(routes.count(NTV2_XptFrameBuffer2Input), 1u);
  EXPECT_EQ(routes[NTV2_XptFrameBuffer2Input], uint32_t(NTV2_XptSDIIn1));
  MEDIACMD stop;
  initMediaCmd(&stop, MCMD_STOP);
  avSetMode(&m_h, &stop);
}

// Record blocks before the boards: 4 and 20 without channel masks select
// every channel again (3 does not; with masks the base keeps its own); with
// the idle-clip switch on (item 65537 value 0, the default) a record
// without a position starts at frame 0 and says so in the block, with it
// off (value 1) the block keeps no position; a given position stands.
TEST_F(KonaModeCommand, RecordBlocksGetMasksAndPositionBeforeTheBoards)
{
  struct Row {
    int command;
    uint32_t flags;
    int32_t idleClip;   // item 65537's value
    int32_t value;
    bool allChannels;
    uint32_t wantFlags;
    int32_t wantValue;
    int32_t startFrame;
  } rows[] = {
      {4, 0, 0, -1, true, 0x40, 0, 0},
      {20, 0, 0, -1, true, 0x40, 0, 0},
      {3, 0, 0, -1, false, 0x40, 0, 0},
      {4, MCMDF_MASKS, 0, -1, false, 0x40, 0, 0},
      {3, 0, 1, -1, false, 0, -1, 0},
      {3, 0x40, 0, 7, false, 0x40, 7, 7},
      {3, 0x40, 1, 7, false, 0x40, 7, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "command " << r.command << " flags " << r.flags << " idle " << r.idleClip);
    MEDIACMD item;
    mcmdBuildSetItem(&item, 65537, r.idleClip);
    avSetMode(&m_h, &item);
    ASSERT_EQ(m_aja->m_clipIdle, r.idleClip ? 0 : 1);
    m_aja->m_activeVideo = m_aja->m_activeAudio = m_aja->m_activeData = 1;
    MEDIACMD c;
    initMediaCmd(&c, r.command);
    c.flags = r.flags;
    c.value = r.value;
    if (r.flags & MCMDF_MASKS) c.videoMask = c.audioMask = c.dataMask = 1;
    avSetMode(&m_h, &c);
    const uint32_t all = 0xFFFFFFFFu;
    EXPECT_EQ(m_aja->m_activeVideo == all && m_aja->m_activeAudio == all && m_aja->m_activeData == all, r.allChannels);
    if (!r.allChannels) {
      EXPECT_NE(m_aja->m_activeVideo, all);
    }
    EXPECT_EQ(c.flags & 0x40, r.wantFlags);
    EXPECT_EQ(c.value, r.wantValue);
    if (r.command != 4) {
      EXPECT_EQ(m_b->m_recStartFrame, r.startFrame);
    }
    MEDIACMD stop;
    initMediaCmd(&stop, MCMD_STOP);
    avSetMode(&m_h, &stop);
  }
}

// A normal play from pause that names no time is a start the play delay
// away: logged as too late, the boards start "PlayDelay" frames (times the
// second delay factor) after the current frame (the block answers that
// time), the channel sends only the sound-less sync frames until then, and
// from that tick the clip leaves whole as ffmpeg decoded it, picture and
// sound. A play that asks not to wait (0x20000) starts at once.
TEST_F(KonaModeCommand, PlayFromPauseWaitsThePlayDelay)
{
  ticks(2);
  ASSERT_GT(FarmClock::periodUsRef().load(), 1000u);
  m_aja->OverwriteFrameAtPreroll = 0;   // with it, every start a frame later
  struct Row {
    int32_t delay;   // "PlayDelay", frames
    int32_t scale;   // the second delay factor
    uint32_t flags;
    int64_t startsAfter;   // ticks from now frame 0 goes out; 0: at once
    const char* logged;
  } rows[] = {
      {6, 1, 0x10, 6, "TimePlayCmdTooLate"},
      {9, 1, 0x10, 9, "TimePlayCmdTooLate"},
      {3, 2, 0x10, 6, "TimePlayCmdTooLate"},
      {6, 1, 0x10 | 0x20000, 0, nullptr},
  };
  const std::vector<SimFrame> sent = clip()->cableFrames();
  const int32_t scaleWas = m_aja->m_playDelayScale;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "delay " << r.delay << " x" << r.scale << " flags " << r.flags);
    m_aja->m_playDelay = r.delay;
    m_aja->m_playDelayScale = r.scale;
    MEDIACMD pause;
    initMediaCmd(&pause, MCMD_PAUSE);
    avSetMode(&m_h, &pause);
    ASSERT_EQ(m_aja->m_state.command, 1);
    ticks(1);
    queueClip(-1, MEDIACMD_SPEED_UNIT);
    const size_t before = m_dev->OutputDump(3).size();
    const int64_t now = BoardSimNow();
    LogCapture log;
    MEDIACMD c;
    initMediaCmd(&c, MCMD_PLAY);
    c.speed = MEDIACMD_SPEED_UNIT;
    c.flags = r.flags;
    avSetMode(&m_h, &c);
    EXPECT_EQ(m_aja->m_state.command, 2);
    if (r.logged) {
      EXPECT_EQ(log.count(r.logged), 1u) << log.text();
      EXPECT_NE(c.flags & 0x10000, 0u);
      // To the millisecond the frame periods add up to.
      EXPECT_NEAR(double(uint32_t(c.item)), double(FarmClock::msOf(now + r.startsAfter)), 1.0);
    } else {
      EXPECT_EQ(log.count("TimePlay"), 0u) << log.text();
    }
    ticks(int(r.startsAfter) + kFrames + 4);
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    size_t first = before;
    while (first < out.size() && !(out[first].video == clip()->video[0])) ++first;
    ASSERT_LT(first, out.size()) << "frame 0 never went out";
    if (r.logged) {
      EXPECT_EQ(out[first].tick, now + r.startsAfter) << "frame 0 went out at the wrong tick";
    } else {
      EXPECT_LE(out[first].tick, now + 3) << "a play that does not wait started late";
    }
    for (size_t i = before; i < first; ++i)
      for (int32_t v : out[i].audio) ASSERT_EQ(v, 0) << "output " << i << ": before the start only sync frames";
    ASSERT_GE(out.size(), first + size_t(kFrames));
    for (size_t n = 0; n < size_t(kFrames); ++n) {
      EXPECT_TRUE(out[first + n].video == clip()->video[n]) << "output " << first + n;
      EXPECT_TRUE(out[first + n].audio == sent[n].audio) << "sound of output " << first + n;
    }
  }
  m_aja->m_playDelayScale = scaleWas;
  MEDIACMD stop;
  initMediaCmd(&stop, MCMD_STOP);
  avSetMode(&m_h, &stop);
}

// A record that names no time it keeps starts four frames on at 29.97 (a
// frame of 30 ms or more; eight below): the block reaches the channel with
// that time and flags 0x10006, the channel logs its start on the frame
// captured then, and from that frame on the input is recorded, numbered
// from 0, every picture and pair as ffmpeg decoded them. An offset start
// (0x10002 without 0x4) counts from the current frame; a time more than
// 12.5 s off is not kept. The start holds on a timing clock that does not
// count from the card's first frame.
TEST_F(KonaModeCommand, UntimedRecordStartsOnTheComputedFrame)
{
  const uint32_t periodUs = m_aja->m_sys.framePeriodUs;
  ASSERT_GE(periodUs, 30000u);
  const uint32_t leadMs = periodUs * 4 / 1000;
  const int lead = 4;
  struct Row {
    const char* name;
    uint32_t flags;
    int32_t itemMs;   // from now
    const char* logged;
    uint32_t clockAheadMs;   // of the card's frame count
  } rows[] = {
      {"no time", 0, 0, nullptr, 0},
      {"offset start", 0x10002, 0, nullptr, 0},
      {"named 20 s ahead", 0x10006, 20000, "TimeRecordCmdTooFar", 0},
      {"no time, the timing clock 1000 s ahead", 0, 0, nullptr, 1000000},
  };
  const std::vector<SimFrame> sent = clip()->cableFrames();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FarmClock::offsetMsRef() = r.clockAheadMs;
    ticks(1);
    const int64_t now = BoardSimNow();
    const uint32_t nowMs = vsyncGetCurMs();
    ASSERT_EQ(nowMs, FarmClock::msOf(now));
    LogCapture log;
    MEDIACMD c;
    initMediaCmd(&c, MCMD_RECORD);
    c.flags = r.flags;
    c.item = int32_t(nowMs + uint32_t(r.itemMs));
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_aja->m_state.command, 3);
    EXPECT_EQ(c.flags & 0x10006, 0x10006u);
    EXPECT_EQ(uint32_t(c.item), nowMs + leadMs);
    EXPECT_EQ(m_b->m_recStartTargetMs, nowMs + leadMs);
    if (r.logged) {
      EXPECT_EQ(log.count(r.logged), 1u) << log.text();
    }
    // Fed at once: the clip's frame n is captured at tick now + 1 + n.
    m_dev->FeedInput(1, sent);
    ticks(kFrames + 2);
    const std::string text = log.text();
    EXPECT_EQ(log.count("Starting Record ="), 1u) << text;
    EXPECT_EQ(text.find("Record start missed"), std::string::npos) << text;
    for (int n = lead - 1; n < kFrames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << "clip frame " << n;
      EXPECT_EQ(f->frameNumber, n - (lead - 1));
      // The picture's time is the card's.
      EXPECT_NEAR(double(f->ms), double(FarmClock::msOf(now + 1 + n) - r.clockAheadMs), 1.0) << "clip frame " << n;
      ASSERT_EQ(f->length, clip()->frameBytes);
      EXPECT_EQ(memcmp(f->data, clip()->video[size_t(n)].data(), clip()->frameBytes), 0) << "clip frame " << n;
      avFreeFrame(&m_h, 1, 1, f);
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p << " clip frame " << n;
        const std::vector<int32_t>& in = sent[size_t(n)].audio;
        std::vector<int32_t> want;
        for (size_t i = 0; i + 16 <= in.size(); i += 16) {
          want.push_back(in[i + 2 * p]);
          want.push_back(in[i + 2 * p + 1]);
        }
        ASSERT_EQ(a->length, want.size() * 4) << "pair " << p << " clip frame " << n;
        EXPECT_EQ(memcmp(a->data, want.data(), a->length), 0) << "pair " << p << " clip frame " << n;
        avFreeFrame(&m_h, 3u << (2 * p), 0, a);
      }
    }
    DFRAME* none = nullptr;
    EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u) << "more than the frames from the start";
    MEDIACMD stop;
    initMediaCmd(&stop, 4);
    avSetMode(&m_h, &stop);
  }
}

// Eject while playing: the back-end answers 0, logs the key with the frame
// pool and the first board's queues, and the base sees the block; the
// channels do not (no channel line, state and circulation unchanged), and
// the clip leaves the output whole as ffmpeg decoded it.
TEST_F(KonaModeCommand, EjectShowsTheQueuesAndLeavesThePlayAlone)
{
  m_aja->OverwriteFrameAtPreroll = 0;
  queueClip();
  MEDIACMD play;
  initMediaCmd(&play, MCMD_PLAY);
  avSetMode(&m_h, &play);
  ASSERT_EQ(m_aja->m_state.command, 2);
  ticks(2);
  {
    LogCapture log;
    MEDIACMD e;
    initMediaCmd(&e, 5);
    e.flags = 0x40;
    e.value = 9;
    m_aja->m_lastCmd.command = 99;
    EXPECT_EQ(avSetMode(&m_h, &e), 0u);
    EXPECT_EQ(m_aja->m_lastCmd.command, 5) << "the base did not see the eject";
    const std::string text = log.text();
    EXPECT_EQ(log.count("ctEject"), 1u) << text;
    EXPECT_EQ(log.count("Kona-"), 0u) << "a channel saw the eject: " << text;
    EXPECT_EQ(log.count("Frame pool:"), 1u) << text;
    EXPECT_EQ(log.count("Video Play Q"), 1u) << text;
  }
  EXPECT_EQ(m_aja->m_state.command, 2);
  EXPECT_EQ(m_b->m_transportMode, 2);
  EXPECT_EQ(m_b->IsCircRunning(), 1);
  EXPECT_EQ(m_b->IsPlayPaused(), 0);
  expectWholeClipThenStop();
}

// A channel's transport answer is the block's value (+64); the state it
// reached is its transport mode, which the back-end takes as its state
// (a status block then carries it). Eject and set state log the channel;
// status writes the state into the command word.
TEST_F(KonaModeCommand, ChannelTransportAnswersTheValue)
{
  struct Row {
    int command;
    int32_t state;   // the channel's transport mode after it
    const char* logged;
  } rows[] = {
      {MCMD_STOP, 0, nullptr}, {MCMD_PAUSE, 1, nullptr}, {MCMD_PLAY, 2, nullptr}, {5, 2, ": ctEject"},
      {MCMD_STATUS, 2, nullptr}, {3, 3, nullptr},       {4, 4, nullptr},         {19, 0, nullptr},
      {MCMD_PAUSE, 1, nullptr},  {19, 1, nullptr},       {13, 1, ": ctSetState"}, {MCMD_STOP, 0, nullptr},
  };
  int32_t value = 40;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "command " << r.command);
    LogCapture log;
    MEDIACMD c;
    initMediaCmd(&c, r.command);
    c.flags = 0x40;
    c.value = ++value;
    EXPECT_EQ(m_b->SetMode(&c), value);
    EXPECT_EQ(m_b->m_transportMode, r.state);
    if (r.command == MCMD_STATUS) {
      EXPECT_EQ(c.command, r.state);
    }
    if (r.logged) {
      EXPECT_EQ(log.count(std::string("Kona-") + std::to_string(m_b->m_boardNumber) + r.logged), 1u) << log.text();
    }
  }
  // Through the back-end the state is the channel's, whatever the value.
  for (int32_t code : {MCMD_PAUSE, MCMD_STOP}) {
    MEDIACMD c;
    initMediaCmd(&c, code);
    c.flags = 0x40;
    c.value = 1234;
    avSetMode(&m_h, &c);
    EXPECT_EQ(m_aja->m_state.command, code);
    EXPECT_EQ(m_b->m_transportMode, code);
  }
}

// A relative play (flag 0x80) while playing moves the playout by whole
// frames and leaves the state at play. A positive value holds the frame
// due next that many frames longer: the last queued entry of the picture
// list and of each sound list counts them, the block keeps its value, and
// the output shows that picture again, as its two fields, each with its
// half of the frame's sound and silence after. A
// negative one drops the newest queued frames, never the two due next, and
// answers how many went (as a negative count). Every frame that is not
// held or dropped leaves whole as ffmpeg decoded it, picture and sound.
TEST_F(KonaModeCommand, RelativePlayMovesThePlayoutByWholeFrames)
{
  keepRingThreeAhead(m_aja, m_b);
  m_aja->OverwriteFrameAtPreroll = 0;
  struct Row {
    int32_t value;
    uint32_t queued;    // play frames waiting when the bump comes
    int32_t answer;     // the block's value after it
    int held;           // extra showings of the frame due next
    uint32_t dropped;   // newest frames freed
  } rows[] = {
      {3, 7, 3, 3, 0},
      {-5, 4, -2, 0, 2},
      {-5, 2, 0, 0, 0},
      {-1, 5, -1, 0, 1},
  };
  const std::vector<SimFrame> sent = clip()->cableFrames();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "bump " << r.value << " with " << r.queued << " queued");
    queueClip();
    const size_t before = m_dev->OutputDump(3).size();
    MEDIACMD play;
    initMediaCmd(&play, MCMD_PLAY);
    play.speed = MEDIACMD_SPEED_UNIT;   // a bump comes to a play at normal speed
    avSetMode(&m_h, &play);
    ASSERT_EQ(m_aja->m_state.command, 2);
    for (int i = 0; i < 20 && d_ListCount(m_aja->m_playQ) > r.queued; ++i) ticks(1);
    ASSERT_EQ(d_ListCount(m_aja->m_playQ), r.queued);
    const int due = kFrames - int(r.queued);   // the clip frame at the list's tail
    std::vector<d_List*> lists{m_aja->m_playQ};
    for (int p = 0; p < 8; ++p)
      if (m_aja->m_audioPlayQ[p] && d_ListCount(m_aja->m_audioPlayQ[p])) lists.push_back(m_aja->m_audioPlayQ[p]);
    ASSERT_EQ(lists.size(), 9u) << "every pair queued";
    std::vector<int32_t> left;
    for (d_List* l : lists) left.push_back(static_cast<DFRAME*>(d_ListTail(l))->framesLeft);
    LogCapture log;
    MEDIACMD c;
    initMediaCmd(&c, MCMD_PLAY);
    c.speed = MEDIACMD_SPEED_UNIT;
    c.flags = 0x10 | 0x80;
    c.value = r.value;
    avSetMode(&m_h, &c);
    EXPECT_EQ(c.value, r.answer);
    EXPECT_EQ(log.count("BUMPK"), 1u) << log.text();
    EXPECT_EQ(m_aja->m_state.command, 2);
    EXPECT_EQ(m_b->m_transportMode, 2);
    for (size_t i = 0; i < lists.size(); ++i) {
      EXPECT_EQ(d_ListCount(lists[i]), r.queued - r.dropped) << "list " << i;
      if (r.held) {
        // Counted on the showings it had: a count of 0 is one.
        EXPECT_EQ(static_cast<DFRAME*>(d_ListTail(lists[i]))->framesLeft, std::max(left[i], 1) + r.held) << "list " << i;
      }
    }
    ticks(kFrames + r.held + 4);
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    size_t at = before;
    while (at < out.size() && !(out[at].video == clip()->video[0])) ++at;
    ASSERT_LT(at, out.size()) << "frame 0 never went out";
    const int played = kFrames - int(r.dropped);
    for (int n = 0; n < played; ++n) {
      const int showings = n == due ? 1 + r.held : 1;
      for (int s = 0; s < showings; ++s, ++at) {
        ASSERT_LT(at, out.size()) << "frame " << n << " showing " << s;
        // A held frame goes out as its fields: the first for the first
        // half of its showings (rounded up), then the second.
        const std::vector<uint8_t>& whole = clip()->video[size_t(n)];
        const std::vector<uint8_t> want =
            showings == 1 ? whole : fieldDoubled(whole, s < (showings + 1) / 2 ? 1 : 2);
        EXPECT_TRUE(out[at].video == want) << "output " << at << ": frame " << n << " showing " << s;
        // Its sound: the first field's first showing carries the first
        // half of the frame's samples, the second field's the rest.
        EXPECT_TRUE(out[at].audio == heldSound(sent[size_t(n)].audio, showings, s)) << "sound of output " << at;
        if (s == 0) {
          // The frame's own timecodes: RP-188 and the LTC and VITC packets.
          EXPECT_NE(out[at].atc[0][0], 0xFFFFFFFFu) << "output " << at << " carries no LTC packet";
          EXPECT_NE(out[at].atc[1][0], 0xFFFFFFFFu) << "output " << at << " carries no VITC packet";
        } else {
          // The frame buffer shown again keeps the timecodes it went with.
          const SimFrame& first = out[at - size_t(s)];
          EXPECT_EQ(out[at].rp188[0], first.rp188[0]) << "output " << at;
          EXPECT_EQ(out[at].rp188[1], first.rp188[1]) << "output " << at;
          for (int k = 0; k < 3; ++k)
            for (int w = 0; w < 3; ++w) EXPECT_EQ(out[at].atc[k][w], first.atc[k][w]) << "output " << at << " timecode " << k;
        }
      }
    }
    for (size_t i = at; i < out.size(); ++i)
      for (int n = played; n < kFrames; ++n)
        EXPECT_FALSE(out[i].video == clip()->video[size_t(n)]) << "dropped frame " << n << " went out at " << i;
    MEDIACMD stop;
    initMediaCmd(&stop, MCMD_STOP);
    avSetMode(&m_h, &stop);
    ticks(1);
  }
}
