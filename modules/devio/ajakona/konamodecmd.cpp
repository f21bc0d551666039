// Transport commands of the AJA back-end: every board gets the block, first
// board first, and a play or record may name the time (ms of the timing
// clock, in the item word) at which the boards start, aligned to the frame
// clock.
#include "ajakona.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "devio.h"
#include "framemem.h"
#include "konaboard.h"
#include "kvos.h"
#include "vclock.h"
#include "deviostate.h"

namespace {

// Flags of the transport block's start time.
constexpr uint32_t kStartGiven = 0x10000;   // the item word holds a start time
constexpr uint32_t kStartTimed = 0x10006;   // ... an absolute one, kept as named
constexpr uint32_t kStartOffset = 0x10002;  // ... to which the play delay is added
constexpr uint32_t kNoStartWait = 0x20000;
constexpr uint32_t kInternalCopy = 0x80000000u;
// A named start further off than this (either way) is not kept.
constexpr int32_t kStartWindowMs = 12500;
// A board arms its scheduled start only for a start this close to now.
constexpr int32_t kArmWindowMs = 2000;

bool has(uint32_t flags, uint32_t bits) { return (flags & bits) == bits; }

int32_t absDiff(uint32_t a, uint32_t b)
{
  const int32_t d = vsyncMsDiff(a, b);
  return d < 0 ? -d : d;
}

// The caller's thread runs at priority 15 while a start is prepared, and
// gets its own priority back on every way out.
class RaisedPriority {
public:
  RaisedPriority() : m_self(kvOSGetCurrentThread()), m_priority(kvOSGetThreadPriority(m_self)) {}
  ~RaisedPriority()
  {
    if (m_raised) kvOSSetThreadPriority(m_self, m_priority);
  }
  void raise()
  {
    if (m_raised) return;
    kvOSSetThreadPriority(m_self, 15);
    m_raised = true;
  }

private:
  KVHANDLE m_self;
  int m_priority;
  bool m_raised = false;
};

} // namespace

int32_t CAjaKona::sendTransport(MEDIACMD* cmd, MEDIACMD* state)
{
  uint32_t n = cmd->size;
  if (n > MEDIACMD_STD_SIZE) n = MEDIACMD_STD_SIZE;
  if (n < MEDIACMD_HEADER_SIZE) n = MEDIACMD_HEADER_SIZE;
  // Each board switches its direction and circulation; the state is the one
  // the first board reached (pause when its set-up failed).
  int32_t reached = -1, last = -1;
  for (uint32_t i = 0; i < kAjaMaxBoards && m_boards[i]; ++i) {
    const int32_t s = m_boards[i]->SetMode(cmd);
    if (i == 0)
      reached = m_boards[0]->m_transportMode;
    else
      last = s;
  }
  if (state) {
    DevioStoreState(&m_state, state, n);
    if (reached >= 0) DevioSetStateCommand(&m_state, reached);
  }
  return last;
}

int32_t CAjaKona::statusCommand(MEDIACMD* cmd)
{
  CKonaBoard* first = m_boards[0];
  const uint32_t frame = first ? first->GetFrame(nullptr, nullptr, 1) : 0;
  CDevio::SetMode(cmd);
  if (!first) return cmd->value;
  first->SetMode(cmd);
  cmd->value = int32_t(frame);
  return cmd->value;
}

int32_t CAjaKona::ejectCommand(MEDIACMD* cmd)
{
  ErrOut("ctEject\n");
  // The frame pool: the memory library's own dump (ours writes none), and
  // its counters.
  DFrameMem(128, 0, 0, nullptr);
  DFRAMEMEM_STATS st;
  DFrameMemGetStats(&st);
  ErrOut("Frame pool: %llu records, %llu buffers, %llu bytes in use, %llu cached, pool %llu\n",
         (unsigned long long)st.liveRecords, (unsigned long long)st.liveBuffers, (unsigned long long)st.bytesInUse,
         (unsigned long long)st.bytesCached, (unsigned long long)st.poolSize);
  if (m_boards[0]) m_boards[0]->PrintQueueStatus();
  SetModeMon(cmd);
  CDevio::SetMode(cmd);
  return 0;
}

void CAjaKona::prepareRecord(MEDIACMD* cmd)
{
  const int32_t c = cmd->command;
  if ((c == 4 || c == 20) && !(cmd->flags & MCMDF_MASKS)) {
    // The boards' threads read the selection while they record.
    for (uint32_t* mask : {&m_activeVideo, &m_activeAudio, &m_activeData})
      __atomic_store_n(mask, 0xFFFFFFFFu, __ATOMIC_RELAXED);
  }
  if (m_clipIdle == 1 && !(cmd->flags & 0x40)) {
    cmd->value = 0;
    cmd->flags |= 0x40;
  }
}

int32_t CAjaKona::transportCommand(MEDIACMD* cmd)
{
  const int32_t result = transportResult(cmd);
  // A first board whose card no longer answers is no transport done.
  ULWord status = 0;
  if (m_boards[0] && !m_boards[0]->ReadRegister(kRegStatus, status)) return -1;
  return result;
}

int32_t CAjaKona::transportResult(MEDIACMD* cmd)
{
  const int32_t c = cmd->command;
  RaisedPriority priority;
  int32_t result = 0;
  auto keep = [&](int32_t answer) {
    if (answer != -1) result = answer;
  };
  auto cancelAll = [&] {
    for (uint32_t i = 0; i < kAjaMaxBoards && m_boards[i]; ++i) result = int32_t(m_boards[i]->CancelTimedStart());
  };
  CKonaBoard* first = m_boards[0];
  // The current frame and its time on the first board's clock, asked only
  // by a command that starts at a time (asking reads the card's frame
  // stamp, which an untimed record leaves to the board).
  uint32_t curMs = 0, curFrame = 0;
  bool asked = false;
  auto askCurrent = [&] {
    if (asked) return;
    asked = true;
    if (first) curFrame = first->GetFrame(nullptr, &curMs, 1);
    // A frame time more than a second off the timing clock is of another
    // clock (a card that lost its frame clock): a start named on the
    // timing clock is then reckoned from its now.
    const uint32_t now = vsyncGetCurMs();
    if (curMs == 0 || absDiff(curMs, now) > 1000) curMs = now;
  };
  const uint32_t periodUs = m_sys.framePeriodUs;
  const uint32_t frameMs = periodUs / 1000;
  const int32_t state = m_state.command;
  const int32_t stateSpeed = m_state.speed;
  const bool normalPlaying = (state == 2 && stateSpeed == MEDIACMD_SPEED_UNIT) || state == 20;
  const uint32_t delay = m_playDelay > 0 ? uint32_t(m_playDelay) : 0;
  const uint32_t scale = m_playDelayScale > 0 ? uint32_t(m_playDelayScale) : 1;
  // The earliest start the play delay allows.
  const uint32_t delayMs = uint32_t(uint64_t(periodUs) * scale * delay / 1000);

  if (c == 3 || c == 4 || c == 20) {
    // A record at a given time: far from now it is not kept (the record
    // gets a start of its own, below); a time it keeps is put on a frame
    // boundary, and while the boards play it is armed on each of them.
    const uint32_t now = vsyncGetCurMs();
    if ((cmd->flags & kStartGiven) && absDiff(uint32_t(cmd->item), now) > kStartWindowMs) {
      ErrOut("\nTimeRecordCmdTooFar:Trg=%ld,Now=%ld ", (long)uint32_t(cmd->item), (long)now);
      cmd->flags &= ~kStartGiven;
    }
    if (has(cmd->flags, kStartTimed)) {
      askCurrent();
      priority.raise();
      cmd->item = int32_t(AlignToFrame(curMs, uint32_t(cmd->item), periodUs));
      if (state == 2) {
        for (uint32_t i = 0; i < kAjaMaxBoards && m_boards[i]; ++i) {
          if (absDiff(uint32_t(cmd->item), now) <= kArmWindowMs) {
            m_boards[i]->ArmTimedStart(curFrame, uint32_t(cmd->item), uint32_t(cmd->value));
            result = 0;
          } else {
            result = 1;
          }
        }
      } else {
        cancelAll();
      }
    } else {
      // A record without a kept time starts a few frames on (eight below
      // 30 ms a frame, else four), the same start for every board: from the
      // current frame's time when the block asks for an offset start, else
      // from now.
      const uint32_t leadMs = periodUs < 30000 ? periodUs * 8 / 1000 : periodUs * 4 / 1000;
      uint32_t from = now;
      if (has(cmd->flags, kStartOffset)) {
        askCurrent();
        if (curMs != 0) from = curMs;
      }
      cmd->item = int32_t(from + leadMs);
      cmd->flags |= kStartTimed;
      cancelAll();
    }
  }

  // The play decision.
  const bool normalPlay = c == 2 && cmd->speed == MEDIACMD_SPEED_UNIT;
  bool startWanted = false;
  const uint32_t now0 = vsyncGetCurMs();
  if (normalPlay) {
    if (normalPlaying) {
      // Already playing at normal speed: the boards go on at once.
      keep(sendTransport(cmd, cmd));
      return result;
    }
    if (cmd->flags & kNoStartWait) {
      m_startDeadline = now0 + 500;
    } else {
      // Every normal play is a wanted start: one without a time starts
      // the play delay after the current frame (from a pause; from idle the
      // cue alone opens it).
      m_startDeadline = now0 + uint32_t((delay + 2) * m_framePeriodMs);
      startWanted = true;
    }
  } else {
    m_startDeadline = 0;
  }
  const bool idle = state != 1 && state != 2 && state != 20;
  if (c != 2 && c != 3 && c != 20) cancelAll();
  if (startWanted) askCurrent();
  if (startWanted || (idle && c == 2)) {
    // The boards see a pause at the current frame before the start.
    MEDIACMD cue;
    uint32_t n = cmd->size;
    if (n > MEDIACMD_STD_SIZE) n = MEDIACMD_STD_SIZE;
    if (n < MEDIACMD_HEADER_SIZE) n = MEDIACMD_HEADER_SIZE;
    memset(&cue, 0, sizeof cue);
    memcpy(&cue, cmd, n);
    cue.size = n;
    cue.command = MCMD_PAUSE;
    cue.flags |= kInternalCopy;
    if (!(cue.flags & 0x40)) {
      cue.value = Frame(nullptr, nullptr, 1);
      cue.flags |= 0x40;
    }
    keep(sendTransport(&cue, nullptr));
  }

  if (startWanted && !idle) {
    if (first) {
      uint32_t endMs = 0, level = 0;
      if (first->GetCircLevels(&endMs, &level, 1) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        first->GetCircLevels(&endMs, &level, 1);
      }
    }
    m_startTimeMs = 0;
    const uint32_t now = vsyncGetCurMs();
    uint32_t start = uint32_t(cmd->item);
    bool deferred = false;
    const uint32_t target = start;
    const int32_t ahead = vsyncMsDiff(target, curMs);
    if (normalPlaying) {
      ErrOut("\nTimePlayCmd Deferred ");
      cmd->flags &= ~kStartTimed;
      deferred = true;
    } else if ((cmd->flags & kStartGiven) && ahead > kStartWindowMs) {
      // Held for longer than this the boards would stand idle in play; the
      // start is the earliest the delay allows, as for a time passed.
      ErrOut("\nTimePlayCmdTooFar:Trg=%ld,Cur=%ld,Now=%ld ", (long)target, (long)curMs, (long)now);
      start = curMs + delayMs;
      cmd->flags |= kStartTimed;
    } else if (has(cmd->flags, kStartTimed) && ahead > 0) {
      ErrOut("\nTimePlayStartIsGood=Trg=%ld,Cur=%ld,Now=%ld ", (long)target, (long)curMs, (long)now);
    } else if (has(cmd->flags, kStartOffset) && ahead > 0) {
      start = target + delayMs;
      ErrOut("\nOffsetPlayStartIsGood=Trg=%ld,Cur=%ld,Now=%ld ", (long)start, (long)curMs, (long)now);
    } else if (has(cmd->flags, kStartOffset) && ahead == 0) {
      if (!(cmd->flags & 0x4)) {
        start = target + uint32_t(uint64_t(periodUs) * delay / 1000);
        cmd->flags |= kStartTimed;
        ErrOut("\nPlay@%d(%ldms to start Delay(%d)) ", int(start), (long)vsyncMsDiff(start, now), int(delay));
      }
    } else {
      ErrOut("\nTimePlayCmdTooLate:Trg=%ld,Cur=%ld,Now=%ld ", (long)target, (long)curMs, (long)now);
      start = curMs + delayMs;
      cmd->flags |= kStartTimed;
    }
    m_startDeadline = start + 3 * frameMs;
    priority.raise();
    uint32_t at = AlignToFrame(curMs, start, periodUs);
    if (at == 0) at = 1;   // 0 is no start
    ErrOut("\nPlayAt%ld[%ldorig](%ldms to start) ", (long)start, (long)at, (long)vsyncMsDiff(at, now));
    // Set before the boards turn to play: the first board's task thread
    // then pads to the start before it plays a frame.
    m_startTimeMs = deferred ? 0 : at;
    if (first) first->GetFrame(nullptr, nullptr, 1);
    keep(sendTransport(cmd, cmd));
    cmd->item = int32_t(m_startTimeMs.load());
    cmd->flags |= kStartGiven;
    return result;
  }

  // No timed start. Only a play pads to a start; a record names its start
  // to the boards in the block.
  if (c == 2 && has(cmd->flags, kStartTimed)) {
    askCurrent();
    uint32_t at = AlignToFrame(curMs, uint32_t(cmd->item) - frameMs, periodUs);
    m_startTimeMs = at ? at : 1;
  } else {
    m_startTimeMs = 0;
  }
  if (first) keep(sendTransport(cmd, cmd));
  return result;
}
