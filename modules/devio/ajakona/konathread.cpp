// The channel's task thread: paced by the card's output vertical interrupt,
// it takes each captured frame in the record modes and keeps the play ring
// fed in play. It ends by its run flag; the close waits for it a bounded
// time and never frees a board whose thread still runs.
#include "ajakona.h"
#include "konaboard.h"
#include "deviostate.h"
#include "framemem.h"
#include "konaip.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <initializer_list>
#include <thread>

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>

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

struct CKonaBoard::SyncThread {
  std::thread thread;
  std::atomic<bool> run{true};
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  int64_t seen = -1;       // the interrupt the thread saw last (its own)
  int64_t passTick = -1;   // the interrupt of the last finished pass
  uint32_t passes = 0;
  ~SyncThread()
  {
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

// Kernel thread names hold 15 characters: the names keep their front.
void nameThread(const char* name)
{
  char n[16] = {};
  const size_t len = strnlen(name, sizeof n - 1);
  memcpy(n, name, len);
  pthread_setname_np(pthread_self(), n);
}

// The kit's every-frame task modes by number.
struct TaskModeName {
  uint32_t mode;
  const char* name;
};
constexpr TaskModeName kTaskModeNames[] = {{0, "Disabled"}, {1, "Standard"}, {2, "OEM"}, {255, "Invalid"}};

std::string taskModeName(uint32_t mode)
{
  for (const TaskModeName& t : kTaskModeNames)
    if (t.mode == mode) return t.name;
  return std::to_string(mode);
}

// One vertical interrupt wait; the task thread looks at its run flag at
// least this often, so a close waits at most about this long for it.
constexpr ULWord kInterruptWaitMs = 10;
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
  const int32_t named = DevioStateSpeed(&o.m_state) == MEDIACMD_SPEED_UNSET ? MEDIACMD_SPEED_UNIT : DevioStateSpeed(&o.m_state);
  const int32_t speed = named < 0 ? -named : named;
  const uint32_t queued = o.m_playQ ? d_ListCount(o.m_playQ) : 0;
  // A picture still showing its repeats is no play run dry.
  if (queued != 0 || b.m_repeatLeft != 0 || b.m_pendingField || speed < 65520 || speed > 131039) {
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
    {1, 60.0}, {2, 60000.0 / 1001}, {8, 50.0}, {9, 48.0}, {10, 48000.0 / 1001}, {11, 120.0}, {12, 120000.0 / 1001},
};

// Rates as owners give them (29.97 for 30000/1001) meet the kit's within this.
constexpr double kRateSlack = 0.01;

} // namespace

// Half rate keeps one frame of two: right only for a channel at exactly
// twice the owner's rate (25 under 50, 29.97 under 59.94). Any other faster
// channel (25 under 60) is logged once, not halved: its take would run at
// the wrong speed either way, and halving would only hide it.
void CKonaBoard::checkFrameRate()
{
  const double configured = m_configuredFps.load();
  if (configured <= 0.0) return;
  ULWord code = 0;
  if (!GetFrameRate(code, m_channel)) return;
  double actual = configured;
  for (const KitRate& r : kKitRates)
    if (r.code == code) actual = r.fps;
  const bool half = std::fabs(actual - 2 * configured) <= kRateSlack;
  const bool faster = !half && actual > configured + kRateSlack;
  m_rateMismatch = half;
  if (faster && !m_rateOddLogged)
    ErrOut("[%u]AJA-The channel runs at %.3f frames a second, not twice the owner's %.3f: recorded at full rate\n",
           (unsigned)m_boardNumber, actual, configured);
  m_rateOddLogged = faster;
}

// Another program (the AJA control panel) may switch the card's own
// every-frame services while we run: a change is worth a line in the log.
void CKonaBoard::checkTaskMode()
{
  ULWord mode = 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_boardLock);
    if (!GetEveryFrameServices(mode)) return;
  }
  if (m_lastTaskMode != 0xFFFFFFFFu && mode != m_lastTaskMode)
    ErrOut("\nAJA board task mode has changed to %s from %s", taskModeName(mode).c_str(),
           taskModeName(m_lastTaskMode).c_str());
  m_lastTaskMode = mode;
}

// A live source (its newest queued picture marked live) is played with no
// more than "LiveFrames" pictures ahead in the card: above that the pass
// sends nothing, and a ring more than one past it also drops the newest
// queued pictures down to that many, so the output catches up.
bool CKonaBoard::liveHold()
{
  if (!m_owner || !m_owner->m_playQ) return false;
  d_List* q = m_owner->m_playQ;
  d_ListLock(q);
  const DFRAME* newest = static_cast<const DFRAME*>(d_ListHead(q));
  const bool live = newest && (newest->flags & kLivePlayFrame);
  const uint32_t count = d_ListCount(q);
  d_ListUnLock(q);
  if (!live || !IsCircRunning()) return false;
  const uint32_t level = GetCircBufferLevel(), keep = g_devioSettings.liveFrames;
  if (level > keep + 1) {
    ErrOut("LIVE AJA to large (%d), flushing from %d to %d ", int(level), int(count), int(keep));
    FlushPlayQ(keep, false);
    return true;
  }
  return level > keep;
}

// How far ahead of its output the play keeps the card's ring: at normal
// speed all of the play range but the two frames the card shows and fills
// (below 200), at any other speed the owner's minimum play level, so a
// change of speed is seen soon; never the whole range, which the card
// would take for empty.
uint32_t CKonaBoard::playAheadTarget() const
{
  const uint32_t ring = m_playLast >= m_playFirst ? m_playLast - m_playFirst + 1 : 1;
  const uint32_t minimum = m_owner ? m_owner->m_minPlayLevel : 1;
  uint32_t target = minimum;
  const int32_t speed = m_owner ? DevioStateSpeed(&m_owner->m_state) : MEDIACMD_SPEED_UNIT;
  if ((speed == MEDIACMD_SPEED_UNSET || speed == MEDIACMD_SPEED_UNIT) && ring > 2)
    target = std::max(target, std::min<uint32_t>(ring - 2, 200));
  return std::max<uint32_t>(std::min(target, ring - 1), 1);
}

bool CKonaBoard::playSendWanted(uint32_t ahead)
{
  AUTOCIRCULATE_STATUS st;
  const bool known = AutoCirculateGetStatus(m_channel, st);
  const uint32_t level = known ? st.acBufferLevel : 0;
  const uint32_t ring = m_playLast >= m_playFirst ? m_playLast - m_playFirst + 1 : 1;
  // Never the whole range: the card would take it for empty.
  if (level + 1 >= ring) return false;
  const int32_t speed = m_owner ? DevioStateSpeed(&m_owner->m_state) : MEDIACMD_SPEED_UNIT;
  const bool normal = speed == MEDIACMD_SPEED_UNSET || speed == MEDIACMD_SPEED_UNIT;
  const uint32_t minimum = m_owner ? m_owner->m_minPlayLevel : 1;
  bool send = level < ahead;
  // A ring holding more than its range is a status not to be believed:
  // waiting on it could starve the output.
  if (!send && known && st.acEndFrame >= st.acStartFrame && st.acEndFrame - st.acStartFrame < level &&
      (normal || level < minimum || level == 0)) {
    const uint32_t n = ++m_statusOverflows;
    if ((n & (n - 1)) == 0)
      ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIOkonaRT): %s\n", "Aja internal memory buffer overflow status is bad");
    send = true;
  }
  if (send && !normal && m_playSpeedNamed && uint64_t(m_lastShowings) * 2 < level) send = false;
  return send;
}

void CKonaBoard::outputDropCheck(uint32_t passStartMs)
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  AUTOCIRCULATE_STATUS st;
  // A play held for its timed start sends nothing yet: what the card misses
  // meanwhile is the wait's, and the grace runs from the start.
  if (!m_owner || m_transportMode != 2 || m_owner->m_startTimeMs.load() != 0 ||
      !AutoCirculateGetStatus(m_channel, st) || st.acState != NTV2_AUTOCIRCULATE_RUNNING) {
    m_outputDropWatch = false;
    m_hostLateSpell = false;
    return;
  }
  const uint32_t now = vsyncGetCurMs(), dropped = st.acFramesDropped;
  const uint64_t adds = uint64_t(m_transferCount) << 32 | m_insertedSyncFrames;
  const bool addedSince = adds != m_outputAddsRef;
  m_outputAddsRef = adds;
  if (!m_outputDropWatch) {
    m_outputDropWatch = true;
    m_outputDropRef = dropped;
    m_outputDropSinceMs = now;
    return;
  }
  // A flush that cleared the count starts it again.
  const uint32_t fresh = dropped > m_outputDropRef ? dropped - m_outputDropRef : 0;
  m_outputDropRef = dropped;
  const bool started = vsyncMsElapsed(now, m_outputDropSinceMs) >= kOutputDropGraceMs;
  if (fresh == 0) {
    // A reading that saw the ring hold frames ends a host-late spell.
    if (!addedSince && st.acBufferLevel != 0) m_hostLateSpell = false;
    return;
  }
  CAjaKona& o = *m_owner;
  const int32_t named = DevioStateSpeed(&o.m_state) == MEDIACMD_SPEED_UNSET ? MEDIACMD_SPEED_UNIT : DevioStateSpeed(&o.m_state);
  if (addedSince || st.acBufferLevel == 0) {
    m_hostLateDrops += fresh;
    if (!started || m_hostLateSpell) return;
    m_hostLateSpell = true;
    ErrFmtOut(KV_SEV_WARNING, 0, 0,
              "WARNING(DevIOkonaRT): AJA(board %d channel %d): %d Output frames late from the host %d[%d], "
              "the card's ring ran dry. Playing on.\n",
              int(m_boardNumber), int(m_channelNumber), int(fresh), int(now), int(now - passStartMs));
    return;
  }
  m_cardOutputDrops += fresh;
  m_lastOutputDropSize = fresh;
  m_lastOutputDropMs = now;
  if (named != MEDIACMD_SPEED_UNIT || !started) return;
  // The line says what is done: only bit 0 stops a play, never a
  // transcoder's.
  const bool stop = (g_devioSettings.productionMode & 1u) != 0 && !IsTranscoderProcess();
  char line[320];
  snprintf(line, sizeof line, "AJA(board %d channel %d): %d Output dropped %d[%d] %s\nPlease check your system speed.%s",
           int(m_boardNumber), int(m_channelNumber), int(fresh), int(now), int(now - passStartMs),
           stop ? "Stopping." : "NPM: Ignoring.", stop ? " Production mode can be disabled in QelConfig." : "");
  if (!stop) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DevIOkonaRT): %s\n", line);
    return;
  }
  MEDIACMD c;
  initMediaCmd(&c, 1);
  c.speed = 0x7FFFFFFF;
  SetMode(&c);
  SetAudioMute(1);
  o.ClearPlayQ();
  m_outputDropWatch = false;
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOkonaRT): %s\n", line);
  // The monitor, fed ahead of the output, hears the pause as from a caller
  // (the frame the board now stands on), after the board lock is let go.
  m_dropPaused = true;
}

// Frame memory a record keeps free: one picture and six frames of sound,
// so capture never takes the last of the pool that play and the monitors
// also draw on.
uint64_t CKonaBoard::recordReserveBytes() const
{
  const uint64_t picture = m_frameBufferBytes ? m_frameBufferBytes : m_pictureBytes;
  return picture + 6 * uint64_t(std::max<uint32_t>(kRecordAudioFrameBytes, 8000));
}

// With frames waiting on the card and less frame memory free than the
// reserve, this pass takes none: they wait on the card, whose drop count
// then tells of any it loses. Monitoring (not recording) whose picture and
// sound lists have grown apart by 9 or more has them emptied, as no one
// takes from them.
bool CKonaBoard::recordMemoryLow()
{
  const uint32_t level = uint32_t(std::max<int32_t>(GetRecCircBufferLevel(), 0));
  if (level <= std::max<uint32_t>(m_recordFrameDelay, 1)) {
    m_recordMemoryLow = false;
    return false;
  }
  const int32_t pool = DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);
  const uint64_t reserve = recordReserveBytes();
  if (pool < 0 || uint64_t(pool) >= reserve) {
    m_recordMemoryLow = false;
    return false;
  }
  if (!m_recordMemoryLow)
    ErrOut("[%u]AJA-Record waits: %u KiB of frame memory free, %u KiB kept (%u frames on the card)\n",
           (unsigned)m_boardNumber, unsigned(pool / 1024), unsigned(reserve / 1024), (unsigned)level);
  m_recordMemoryLow = true;
  if (m_owner && m_transportMode != 20 && m_transportMode != 3) {
    const uint32_t video = m_owner->m_recQ ? d_ListCount(m_owner->m_recQ) : 0;
    const uint32_t audio = m_owner->m_audioRecQ[0] ? d_ListCount(m_owner->m_audioRecQ[0]) : 0;
    if ((video > audio ? video - audio : audio - video) >= 9) m_owner->ClearRecQ();
  }
  return true;
}

// A status line every "StatusInterval" ms (0: none): the record's queues
// and the machine's load, for a record that starts to fall behind. The
// first pass only starts the interval.
void CKonaBoard::statusLine()
{
  if (m_statusIntervalMs == 0) return;
  const uint32_t now = vsyncGetCurMs();
  if (!m_statusStarted) {
    m_statusStarted = true;
    m_lastStatusMs = now;
    return;
  }
  if (vsyncMsElapsed(now, m_lastStatusMs) < m_statusIntervalMs) return;
  m_lastStatusMs = now;
  std::string figures;
  {
    std::lock_guard<std::recursive_mutex> g(m_boardLock);
    figures = queueFigures(uint32_t(std::max<int32_t>(GetRecCircBufferLevel(), 0)));
  }
  ErrOut("Status AJA(%d): %s ", int(m_boardNumber), figures.c_str());
}

void CKonaBoard::taskLoop()
{
  nameThread("Devio::Kona-x000");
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
    const uint32_t passStartMs = vsyncGetCurMs();
    checkTaskMode();
    outputDropCheck(passStartMs);
    statusLine();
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
    for (bool first = true; t->run.load(); first = false) {
      std::lock_guard<std::recursive_mutex> g(m_boardLock);
      if (!inMode({0, 3, 4, 20}) || (first && recordMemoryLow()) || RecordStep() != 0) break;
    }
    // A start still ahead holds the play: its frames go out from the
    // start on, after the sync frames of the lock.
    const uint32_t pendingStart = m_owner ? m_owner->m_startTimeMs.load() : 0;
    const bool held = pendingStart != 0 && vsyncMsDiff(pendingStart, vsyncGetCurMs()) > 0;
    uint32_t sends = 1;
    for (uint32_t n = 0; n < sends && t->run.load() && !held; ++n) {
      std::lock_guard<std::recursive_mutex> g(m_boardLock);
      const uint32_t ahead = playAheadTarget();
      // One more than the target: a status gone bad may ask for it.
      if (n == 0) sends = ahead + 1;
      if (!inMode({2, 20}) || !playSendWanted(ahead) || liveHold() || PlayStep() != 0) break;
    }
    // The reference moves past this pass's sends: what the card drops from
    // here on is judged against the ring they left.
    outputDropCheck(passStartMs);
    if (m_dropPaused && m_owner) {
      m_dropPaused = false;
      MEDIACMD pause;
      initMediaCmd(&pause, 1);
      m_owner->PauseMonitor(&pause);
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
  m_statusIntervalMs = 0;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "StatusInterval", &m_statusIntervalMs, 0);
  m_statusStarted = false;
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
  if (!startSyncThread()) ErrOut("Kona-%ld: the sync thread could not be started\n", (long)m_boardNumber);
  return true;
}

bool CKonaBoard::StopTaskThread(uint32_t timeoutMs)
{
  // The sync thread ends with the task thread; both flags go down first
  // so the two wind down together.
  if (m_sync) m_sync->run = false;
  const bool syncEnded = stopSyncThread(timeoutMs);
  if (!m_task) return syncEnded;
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
    return syncEnded;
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
  if (m_sync) m_sync->run = false;
}

void CKonaBoard::waitTaskEnded()
{
  if (std::shared_ptr<SyncThread> y = m_sync) {
    ErrOut("Kona-%ld: waiting for the sync thread before the board is freed\n", (long)m_boardNumber);
    y->run = false;
    std::unique_lock<std::mutex> g(y->lock);
    y->changed.wait(g, [&] { return y->done; });
    g.unlock();
    m_sync.reset();
  }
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

// The sync thread ------------------------------------------------------------

bool CKonaBoard::startSyncThread()
{
  if (m_sync) {
    std::lock_guard<std::mutex> g(m_sync->lock);
    if (!m_sync->done) return true;
  }
  if (m_sync && m_sync->thread.joinable()) m_sync->thread.join();
  m_sync = std::make_shared<SyncThread>();
  // Counted from here, as the task thread's wait is.
  m_sync->seen = -1;
  WaitForNextVerticalInterrupt(m_sync->seen, 0);
  try {
    m_sync->thread = std::thread([this] { SyncAutoCirc(); });
  } catch (const std::exception&) {
    m_sync.reset();
    return false;
  }
  return true;
}

bool CKonaBoard::stopSyncThread(uint32_t timeoutMs)
{
  if (!m_sync) return true;
  std::shared_ptr<SyncThread> y = m_sync;
  y->run = false;
  bool ended;
  {
    std::unique_lock<std::mutex> g(y->lock);
    ended = y->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return y->done; });
  }
  if (!y->thread.joinable()) return ended;
  if (ended) {
    y->thread.join();
    m_sync.reset();
    return true;
  }
  // As the task thread: never terminated, its board is then not freed.
  ErrOut("Kona-%ld: the sync thread did not end within %u ms\n", (long)m_boardNumber, (unsigned)timeoutMs);
  y->thread.detach();
  return false;
}

bool CKonaBoard::SyncThreadRunning() const
{
  const std::shared_ptr<SyncThread> y = m_sync;
  if (!y) return false;
  std::lock_guard<std::mutex> g(y->lock);
  return !y->done;
}

bool CKonaBoard::WaitForSyncPass(int64_t tick, uint32_t timeoutMs)
{
  std::shared_ptr<SyncThread> y = m_sync;
  if (!y) return false;
  std::unique_lock<std::mutex> g(y->lock);
  return y->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return y->passTick >= tick || y->done; }) &&
         y->passTick >= tick;
}

namespace {

// The driver's RP-188 source selections the upkeep writes.
constexpr ULWord kRp188FromStartType8 = 2;
constexpr ULWord kRp188FromLtc = 254;

} // namespace

// The driver's RP-188 source selection drifts when another program or the
// reference changes it: a record timed by timecode (start type 8) takes its
// RP-188 from selection 2; otherwise, with LTC present on the card, from
// the LTC selection.
void CKonaBoard::syncUpkeep()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (!m_owner) return;
  ULWord selection = 0;
  const bool known = ReadRegister(kVRegRP188SourceSelect, selection);
  if (m_owner->m_recordStartType == 8) {
    if (!known || selection != kRp188FromStartType8) WriteRegister(kVRegRP188SourceSelect, kRp188FromStartType8);
    return;
  }
  ULWord ltc = 0, reference = 0;
  if (!ReadRegister(kRegLTCStatusControl, ltc)) return;
  ReadRegister(kRegFS1ReferenceSelect, reference);
  if ((ltc & 1u) && (!known || selection != kRp188FromLtc)) WriteRegister(kVRegRP188SourceSelect, kRp188FromLtc);
}

// Play that has run dry on the card (nothing in its ring, nothing queued)
// for more than three passes in a row.
void CKonaBoard::syncDryCheck()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (!m_owner || m_noAudio || m_audioChannels == 0) {
    m_syncDryPasses = 0;
    return;
  }
  const CAjaKona& o = *m_owner;
  // The owner's transport record is written by the caller's thread without
  // a lock this thread could take, so the speed is seen as the play step
  // carries it out: a picture still showing its repeats (slow play) is no
  // run dry.
  if (m_repeatLeft != 0 || m_pendingField) {
    m_syncDryPasses = 0;
    return;
  }
  AUTOCIRCULATE_STATUS st;
  if (!AutoCirculateGetStatus(m_channel, st) || st.acState != NTV2_AUTOCIRCULATE_RUNNING) return;
  const uint32_t queued = (o.m_playQ ? d_ListCount(o.m_playQ) : 0) + m_playInFlight.load();
  // Any frame on its way ends a spell: counted only while nothing comes,
  // each run-dry gets its line whatever level the refill reached.
  if (st.acBufferLevel != 0 || queued != 0) {
    m_syncDryPasses = 0;
    return;
  }
  // Logged once a dry spell. The output's sound is left as it is: nothing
  // would switch it on again for the next play.
  if (++m_syncDryPasses == 4) ErrOut("SyncAutoCirc- Buffer out, mute. ");
}

void CKonaBoard::SyncAutoCirc()
{
  nameThread("Devio::KonaSync-x000");
  std::shared_ptr<SyncThread> y = m_sync;
  char prefix[24];
  snprintf(prefix, sizeof prefix, "Brd%d: ", int(m_boardNumber));
  while (y->run.load()) {
    if (!WaitForNextVerticalInterrupt(y->seen, kInterruptWaitMs)) {
      // A card that has gone answers at once: wait out the interval.
      std::unique_lock<std::mutex> g(y->lock);
      y->changed.wait_for(g, std::chrono::milliseconds(kInterruptWaitMs), [&] { return !y->run.load(); });
      continue;
    }
    ++y->passes;
    if (m_boardNumber == 0 && y->passes % 2 == 0) DebugLevelPrint(prefix);
    const int32_t mode = m_transportMode;
    if (mode == 0 || mode == 3 || mode == 4 || mode == 20) {
      m_syncDryPasses = 0;
      if (y->passes % kSyncUpkeepPasses == 0) syncUpkeep();
    } else if (mode == 2) {
      syncDryCheck();
    } else {
      m_syncDryPasses = 0;
    }
    syncDeckPort(mode);
    {
      std::lock_guard<std::mutex> g(y->lock);
      y->passTick = y->seen;
    }
    y->changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> g(y->lock);
    y->done = true;
  }
  y->changed.notify_all();
}
