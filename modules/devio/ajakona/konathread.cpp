// The channel's task thread: paced by the card's output vertical interrupt,
// it takes each captured frame in the record modes and keeps the play ring
// fed in play. It ends by its run flag; the close waits for it a bounded
// time and never frees a board whose thread still runs.
#include "ajakona.h"
#include "konaboard.h"
#include "konaip.h"
#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <thread>

struct CKonaBoard::TaskThread {
  std::thread thread;
  std::atomic<bool> run{true};
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool waitIp = false;     // an IP board to wait for first (set before the start)
  bool alive = false;      // left running after a join that timed out
  int64_t passTick = -1;   // the interrupt of the last finished pass
  ~TaskThread()
  {
    // The thread itself may drop the last reference once it has ended.
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();
      else {
        run = false;
        thread.join();
      }
    }
  }
};

namespace {

// One vertical interrupt wait; the task thread looks at its run flag at
// least this often, so a close waits at most about this long for it.
constexpr ULWord kInterruptWaitMs = 10;
// Frames the play side keeps ahead in the card's ring.
constexpr uint32_t kPlayAhead = 3;
// Passes in a row with nothing to play, at normal speed with the last frame
// sent on the output, before the channel pauses.
constexpr int kUnderrunPasses = 13;

// Play that has run dry: the queue empty at normal speed (either way), the
// output on the last frame sent or the one after, and frames sent before.
// After kUnderrunPasses such passes in a row the channel pauses, unless
// production mode is off.
void underrunPass(CKonaBoard& b, int& passes)
{
  std::lock_guard<std::recursive_mutex> g(b.m_boardLock);
  if (!b.m_owner || b.m_transportMode != 2 || b.m_transferCount == 0) {
    passes = 0;
    return;
  }
  CAjaKona& o = *b.m_owner;
  // A play command that named no speed plays at normal speed.
  const int32_t named = o.m_state.speed == MEDIACMD_SPEED_UNSET ? MEDIACMD_SPEED_UNIT : o.m_state.speed;
  const int32_t speed = named < 0 ? -named : named;
  const uint32_t queued = o.m_playQ ? d_ListCount(o.m_playQ) : 0;
  // A picture still showing its repeats is no play run dry.
  if (queued != 0 || b.m_repeatLeft != 0 || speed < 65520 || speed > 131039) {
    passes = 0;
    return;
  }
  const uint32_t last = b.m_lastPlayedFrame, cur = b.GetFrame(nullptr, nullptr, 0);
  if (cur != last && cur != last + 1) {
    passes = 0;
    return;
  }
  if (++passes < kUnderrunPasses || g_devioSettings.productionMode == 0) return;
  passes = 0;
  b.m_transportMode = 1;
  ErrOut("[%u]AJA-Going to Pause Status(buffered=%u, processed=%u, queued=%u)\n", (unsigned)b.m_boardNumber,
         (unsigned)b.GetCircBufferLevel(), (unsigned)b.m_transferCount, (unsigned)queued);
}

// Passes between the frame-rate checks.
constexpr int32_t kRatePasses = 50;

// The channel's rate by the kit's rate code, for the codes the check knows;
// any other code counts as the owner's own rate.
struct KitRate {
  ULWord code;
  double fps;
};
constexpr KitRate kKitRates[] = {
    {1, 60.0}, {2, 59.94}, {8, 50.0}, {9, 48.0}, {10, 47.95}, {11, 120.0}, {12, 119.88},
};

} // namespace

void CKonaBoard::checkFrameRate()
{
  const double configured = m_configuredFps.load();
  if (configured <= 0.0) return;
  ULWord code = 0;
  if (!GetFrameRate(code, m_channel)) return;
  double actual = configured;
  for (const KitRate& r : kKitRates)
    if (r.code == code) actual = r.fps;
  m_rateMismatch = configured < actual;
}

void CKonaBoard::taskLoop()
{
  std::shared_ptr<TaskThread> t = m_task;
  int emptyPasses = 0;
  bool gone = false;
  // An IP board under our network set-up is waited for once, before the
  // first pass.
  if (t->waitIp) WaitIpDeviceReady(m_boardNumber, m_channelNumber);
  while (t->run.load()) {
    const auto asked = std::chrono::steady_clock::now();
    if (!WaitForNextVerticalInterrupt(kInterruptWaitMs)) {
      // A card that has gone answers at once: the thread waits out the
      // interval rather than spin, until the close ends it.
      if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(1)) {
        if (!gone) ErrOut("Kona-%ld: the card does not answer its interrupt wait\n", (long)m_boardNumber);
        gone = true;
        std::unique_lock<std::mutex> g(t->lock);
        t->changed.wait_for(g, std::chrono::milliseconds(kInterruptWaitMs), [&] { return !t->run.load(); });
      }
      continue;
    }
    gone = false;
    if (++m_taskPasses % kRatePasses == 0) {
      std::lock_guard<std::recursive_mutex> g(m_boardLock);
      checkFrameRate();
    }
    // The first board brings every board to a start the mode command set,
    // once it is less than 100 ms away, or less than the lock's lead and
    // the output's two frames: locked later, the lead's sync frames alone
    // would carry the first frame past the start.
    // The start is read first: the owner's board table is filled after the
    // thread starts, and a start is only ever set after that.
    if (m_owner) {
      const uint32_t at = m_owner->m_startTimeMs;
      // The lead and the period belong to the open, which is over once a
      // start is set: read only then.
      const uint32_t leadMs =
          at != 0 ? uint32_t(uint64_t(m_owner->m_lockLeadFrames + 2) * m_framePeriodUs.load() / 1000) : 0;
      const uint32_t lockMs = leadMs > 100 ? leadMs : 100;
      if (at != 0 && vsyncMsElapsed(at, vsyncGetCurMs()) < lockMs && m_owner->Board(0) == this) {
        m_owner->WaitForBoardLock(at, 0, m_deviceId == DEVICE_ID_KONA3GQUAD ? 1 : 0);
        uint32_t done = at;   // a start set meanwhile stays pending
        m_owner->m_startTimeMs.compare_exchange_strong(done, 0);
      }
    }
    // Each step looks at the mode under the board lock it runs under, so a
    // transport command is never overtaken by a step of the mode it left.
    auto inMode = [this](std::initializer_list<int32_t> modes) {
      const int32_t mode = m_transportMode;
      for (int32_t m : modes)
        if (m == mode) return true;
      return false;
    };
    // Everything the card captured up to this interrupt.
    while (t->run.load()) {
      std::lock_guard<std::recursive_mutex> g(m_boardLock);
      if (!inMode({0, 3, 4, 20}) || RecordStep() != 0) break;
    }
    // A start still ahead holds the play: its frames go out from the
    // start on, after the sync frames of the lock.
    const uint32_t pendingStart = m_owner ? m_owner->m_startTimeMs.load() : 0;
    const bool held = pendingStart != 0 && vsyncMsDiff(pendingStart, vsyncGetCurMs()) > 0;
    for (uint32_t n = 0; n < kPlayAhead && t->run.load() && !held; ++n) {
      std::lock_guard<std::recursive_mutex> g(m_boardLock);
      if (!inMode({2, 20}) || GetCircBufferLevel() >= kPlayAhead || PlayStep() != 0) break;
    }
    if (t->run.load()) {
      std::lock_guard<std::recursive_mutex> g(m_boardLock);
      if (inMode({1})) StillStep();
    }
    underrunPass(*this, emptyPasses);
    {
      std::lock_guard<std::mutex> g(t->lock);
      t->passTick = m_lastInterrupt;
    }
    t->changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> g(t->lock);
    t->done = true;
  }
  t->changed.notify_all();
}

bool CKonaBoard::StartTaskThread()
{
  if (m_task) {
    std::lock_guard<std::mutex> g(m_task->lock);
    if (!m_task->done) return true;
  }
  if (m_task && m_task->thread.joinable()) m_task->thread.join();
  m_task = std::make_shared<TaskThread>();
  // A tick between here and the thread's first wait still gives it a pass.
  ArmVerticalInterrupt();
  // Read here: the owner's settings change on this thread.
  m_task->waitIp = m_owner && m_owner->m_nmosOverride && KonaIsIpNetDevice(m_deviceId);
  try {
    m_task->thread = std::thread([this] { taskLoop(); });
  } catch (const std::exception&) {
    m_task.reset();
    return false;
  }
  return true;
}

bool CKonaBoard::StopTaskThread(uint32_t timeoutMs)
{
  if (!m_task) return true;
  std::shared_ptr<TaskThread> t = m_task;
  t->run = false;
  bool ended;
  {
    std::unique_lock<std::mutex> g(t->lock);
    ended = t->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return t->done; });
  }
  if (!t->thread.joinable()) return ended;
  if (ended) {
    t->thread.join();
    m_task.reset();
    return true;
  }
  // Never terminated: the thread keeps its board, which is then not freed.
  ErrOut("Kona-%ld: the task thread did not end within %u ms\n", (long)m_boardNumber, (unsigned)timeoutMs);
  t->alive = true;
  t->thread.detach();
  return false;
}

void CKonaBoard::RequestTaskStop()
{
  if (m_task) m_task->run = false;
}

void CKonaBoard::waitTaskEnded()
{
  std::shared_ptr<TaskThread> t = m_task;
  if (!t) return;
  // Only a board being freed gets here: its thread still uses it, so the
  // free waits for the thread rather than pulling the card from under it.
  ErrOut("Kona-%ld: waiting for the task thread before the board is freed\n", (long)m_boardNumber);
  t->run = false;
  std::unique_lock<std::mutex> g(t->lock);
  t->changed.wait(g, [&] { return t->done; });
  g.unlock();
  m_task.reset();
}

bool CKonaBoard::TaskThreadRunning() const
{
  if (!m_task) return false;
  std::lock_guard<std::mutex> g(m_task->lock);
  return !m_task->done;
}

bool CKonaBoard::TaskStopRequested() const
{
  const std::shared_ptr<TaskThread> t = m_task;
  return t && !t->run.load();
}

bool CKonaBoard::ThreadAlive() const
{
  if (!m_task) return false;
  std::lock_guard<std::mutex> g(m_task->lock);
  return m_task->alive && !m_task->done;
}

bool CKonaBoard::WaitForTaskPass(int64_t tick, uint32_t timeoutMs)
{
  std::shared_ptr<TaskThread> t = m_task;
  if (!t) return false;
  std::unique_lock<std::mutex> g(t->lock);
  return t->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return t->passTick >= tick || t->done; }) &&
         t->passTick >= tick;
}
