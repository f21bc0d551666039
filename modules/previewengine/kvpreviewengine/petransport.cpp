// Transport operations: each updates the play state the threads follow and
// sends one command block to the output (play also to the source).
#include <math.h>

#include <chrono>
#include <thread>

#include "kvutil.h"
#include "pecorvane.h"

namespace {
void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
} // namespace

void CPECorvane::ClearRange()
{
  std::lock_guard<std::mutex> g(m_rangeLock);
  m_rangeCmd.flags = 0;
}

bool CPECorvane::HighRate(int32_t selector)
{
  const uint32_t s = m_scale.load();
  const uint32_t f = s ? m_rate.load() / s : 0;
  if (f != 48 && f != 50 && f != 59 && f != 60) return false;
  const int32_t t = CurTcType(selector);
  return t != 16 && t != 32 && t != 64;
}

int32_t CPECorvane::PlayModeSupported(uint32_t mode)
{
  const uint32_t low = mode & 0xF;
  if (low == 3 || low >= 5) return -1;
  if (mode < 0x02000000u) return 0;
  if (mode >= 0x10000000u && mode <= 0x10FFFFFFu) return 0;
  return -1;
}

int32_t CPECorvane::SetPlayMode(uint32_t mode)
{
  const uint32_t low = mode & 0xF;
  if (low == 1 || low == 2 || low == 4) {
    if ((m_playMode.load() & 0x100u) || (mode & 0x100u)) {
      Pause();
      sleepMs(50);
      EmptyDisplayList();
      EmptyLoadList();
    }
    uint32_t m = m_playMode.load();
    m = (m & ~0x10Fu) | low | (mode & 0x100u);
    m_playMode = m;
  }
  const uint32_t top = mode >> 24;
  if (mode < 0x01000000u || top == 0x01 || top == 0x10) m_playMode = (m_playMode.load() & 0x00FFFFFFu) | (top << 24);
  return 0;
}

int32_t CPECorvane::SetReadMode(int32_t on)
{
  m_readMode = on ? -1 : 0;
  return 0;
}

int32_t CPECorvane::Refresh()
{
  if (m_loadState.load() == 1 && IsFileSource()) {
    // Where the transport stands: a seek still on its way, not the picture
    // the output holds until it lands (refreshing that would undo the seek).
    int32_t c = StandingFrame();
    const int32_t len = m_length.load();
    if ((uint32_t)c >= (uint32_t)len) {
      const double last = m_lastShown.load();
      c = last < len ? (int32_t)last : 0;
    }
    m_seekFrame = c;
    ++m_seekGen;
    m_playSeek = false;
  }
  m_refresh = 1;
  return 0;
}

int32_t CPECorvane::Play()
{
  m_stopped = false;
  if (m_playSpeed.load() < 0) EmptyAndResync();
  ClearRange();
  m_playEnd = -1.0;
  m_playSpeed = 1.0;
  m_endPauseSent = false;
  // A frame the user went to is where play starts, whether its still is
  // shown yet or its seek is still pending; otherwise play starts again
  // from the first frame at the end and near the start.
  const double last = m_lastShown.load();
  const int32_t wentTo = m_wentTo.exchange(-1);
  const int32_t from = wentTo != -1 ? wentTo : (last + 1 >= (double)m_length.load() || last < 15) ? 0 : -1;
  StartFrom(from);
  MEDIACMD c;
  BuildCmd(&c, MCMD_PLAY, 0x10);
  c.speed = MEDIACMD_SPEED_UNIT;
  if ((m_playMode.load() & 0xF) == 2) c.flags |= 0x400000u;
  m_playPending = true;
  m_enginePlays = true;
  MFHANDLE f = m_file.load();
  if (f) {
    MEDIACMD fc = c;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    f = m_file.load();
    if (f) mfSetMode(&f, &fc);
  }
  SendOutput(&c);
  return 0;
}

// Direction change of the palindrome mode: no pause, so the frames queued
// before the turn still play.
void CPECorvane::Reverse(double x)
{
  m_turnSpeed = 0.0;
  m_playSpeed = x;
  MEDIACMD c;
  BuildCmd(&c, MCMD_PLAY, 0x10);
  c.speed = mcmdSpeedFromFactor(x);
  m_enginePlays = true;
  SendOutput(&c);
}

int32_t CPECorvane::PlayAtSpeed(double x)
{
  m_stopped = false;
  ClearRange();
  m_turnSpeed = 0.0;
  m_playEnd = -1.0;
  m_endPauseSent = false;
  if (x < 0 && m_playSpeed.load() >= 0) {
    Pause();
    sleepMs(50);
  }
  m_playSpeed = x;
  const int32_t len = m_length.load();
  if (x < 0 && m_lastShown.load() >= len) m_lastShown = (double)(len - 1);
  MEDIACMD c;
  BuildCmd(&c, MCMD_PLAY, 0x10);
  c.speed = mcmdSpeedFromFactor(x);
  if (!m_out.open()) return -1;
  m_playPending = true;
  m_enginePlays = true;
  // The output answers a transport block with the block's own value (-1
  // for a play): only a refusal of the handle is a failure.
  return SendOutput(&c) == AV_ERR_NO_HANDLE ? -1 : 0;
}

int32_t CPECorvane::PlayFromTo(int32_t start, int32_t end, uint32_t flags, double x)
{
  m_stopped = false;
  MEDIACMD c;
  BuildCmd(&c, MCMD_PLAY, (flags & 0x400000u) | (x == 1.0 ? 0x500u : 0x510u));
  c.start = start;
  c.end = end;
  c.speed = x > 0 ? mcmdSpeedFromFactor(x) : MEDIACMD_SPEED_UNIT;
  {
    std::lock_guard<std::mutex> g(m_rangeLock);
    m_rangeCmd = c;
    if (end == -1) m_rangeCmd.flags &= ~0x400u;
  }
  m_playEnd = end == -1 ? -1.0 : (double)(uint32_t)end;
  m_playSpeed = x > 0 ? x : 1.0;
  m_endPauseSent = false;
  m_wentTo = -1;
  StartFrom(start);
  if (!m_out.open()) return 0;
  m_playPending = true;
  m_enginePlays = true;
  return (int32_t)SendOutput(&c);
}

int32_t CPECorvane::FastForward()
{
  ClearRange();
  m_turnSpeed = 0.0;
  m_playSpeed = 10.0;
  m_playEnd = -1.0;
  m_endPauseSent = false;
  MEDIACMD c;
  BuildCmd(&c, MCMD_PLAY, 0x10);
  c.speed = 5896800;
  m_playPending = true;
  m_enginePlays = true;
  return m_out.open() ? (int32_t)SendOutput(&c) : 0;
}

int32_t CPECorvane::FastRewind()
{
  ClearRange();
  m_turnSpeed = 0.0;
  m_playSpeed = -10.0;
  m_playEnd = -1.0;
  m_endPauseSent = false;
  MEDIACMD c;
  BuildCmd(&c, MCMD_PLAY, 0x10);
  c.speed = -5896800;
  m_playPending = true;
  m_enginePlays = true;
  return m_out.open() ? (int32_t)SendOutput(&c) : 0;
}

int32_t CPECorvane::Pause()
{
  m_stopped = false;
  ClearRange();
  m_playEnd = -1.0;
  // Nothing to pause only when the engine has sent no play since its last
  // pause and the output agrees. The output's state alone does not tell:
  // it follows the output a round late (paused there while a play was just
  // sent), and an output that under-ran reads paused while it plays on.
  if (m_loadState.load() == 1 && !m_playPending.load() && !m_enginePlays.load()) return 0;
  d_ListLock(&m_loadList);
  // Under this lock the load thread cannot turn a state it read before the
  // pause into play after it.
  std::lock_guard<std::mutex> sl(m_loadStateLock);
  m_playPending = false;
  m_enginePlays = false;
  // A play that has not begun leaves its first frame to be shown as a still.
  m_playSeek = false;
  m_turnSpeed = 0.0;
  m_wentTo = -1;
  m_startAt = -1;
  m_loadState = 1;
  m_playSpeed = 1.0;
  m_displayMode = 0;
  MEDIACMD c;
  BuildCmd(&c, MCMD_PAUSE, 0);
  c.value = OutputFrame();
  int32_t r = 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_out.lock());
    ++m_pauseFlush;
    if (m_out.open()) r = (int32_t)SendOutput(&c);
  }
  m_lastShown = (double)CurPosition();
  EmptyAndResync();
  ++m_pauseFlush;
  d_ListUnLock(&m_loadList);
  return r;
}

int32_t CPECorvane::Seek(int32_t frame)
{
  m_stopped = false;
  m_playPending = false;
  ClearRange();
  m_playEnd = -1.0;
  if (m_oddRate.load()) frame = (int32_t)(frame / m_frameDuration.load() * 10);
  if (HighRate(4)) frame *= 2;
  const int32_t c = OutputFrame();
  if (c == frame && !IsFileSource()) {
    m_lastShown = (double)m_refreshFrame.load();
    return 0;
  }
  m_playSpeed = 1.0;
  const int32_t len = m_length.load();
  m_endPauseSent = false;
  // Before the first frame is the first frame (a back step at frame 0);
  // past the end the last, where a growing source (length -1) takes any.
  if (frame < 0)
    frame = 0;
  else if ((uint32_t)frame >= (uint32_t)len)
    frame = len - 1;
  // As for a pause: from the emptied lists to the output's pause, no played
  // frame the display thread took before is put.
  BeginFlush();
  PublishSeek(frame);
  m_enginePlays = false;
  MEDIACMD cmd;
  BuildCmd(&cmd, MCMD_PAUSE, 0x40);
  cmd.value = m_seekFrame.load();
  const int32_t r = m_out.open() ? (int32_t)SendOutput(&cmd) : 0;
  ++m_pauseFlush;
  return r;
}

// A flush begins (the count odd) under the output's lock: a played frame
// the display thread took before it is not put after it.
void CPECorvane::BeginFlush()
{
  std::lock_guard<std::recursive_mutex> g(m_out.lock());
  ++m_pauseFlush;
}

int32_t CPECorvane::StepFrames(int32_t delta, int32_t allowFields)
{
  m_stopped = false;
  // The step's pause ends a play the output was sent but not yet seen to
  // begin: left pending, every still of the step would be dropped.
  m_playPending = false;
  ClearRange();
  m_playEnd = -1.0;
  if (m_oddRate.load()) delta = (int32_t)(delta / m_frameDuration.load() * 10);
  if (HighRate(4)) delta *= 2;
  // A pending seek is where the last step went: steps in a row add up.
  const int32_t c = StandingFrame();
  const int32_t target = c + delta;
  const int32_t len = m_length.load();
  const int32_t inRange = (uint32_t)target < (uint32_t)len ? target : c;
  int32_t seek = m_seekFrame.load();
  if (allowFields == 1 && (m_pictureFlags.load() & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS) {
    // Fields step within the frame first, then on to the next frame.
    const int32_t fm = m_fieldMode.load();
    if (delta == 0) {
      seek = c;
    } else if (delta > 0) {
      const bool within = fm == 0 || fm == 1;
      m_fieldMode = within ? 2 : 1;
      seek = within ? c : inRange;
    } else {
      const bool within = fm == 0 || fm == 2;
      m_fieldMode = within ? 1 : 2;
      seek = within ? c : inRange;
    }
  } else {
    m_fieldMode = 0;
    if ((uint32_t)target < (uint32_t)len)
      seek = target;
    else if (delta < 0)
      seek = 0;
    else if (len > 0)
      seek = len - 1;
  }
  m_endPauseSent = false;
  // A step during play flushes as a seek does.
  BeginFlush();
  PublishSeek(seek);
  if (m_seekFrame.load() == -1) m_lastShown = (double)OutputFrame();
  m_playSpeed = 1.0;
  m_enginePlays = false;
  MEDIACMD cmd;
  BuildCmd(&cmd, MCMD_PAUSE, 0x40);
  cmd.value = m_seekFrame.load();
  const int32_t r = m_out.open() ? (int32_t)SendOutput(&cmd) : 0;
  ++m_pauseFlush;
  return r;
}

// The frames loaded for the previous position go before the new seek is
// seen: the load thread may be loading that very frame for a seek of the
// same number, and emptied after it the still would be lost with the seek
// already taken as done.
void CPECorvane::PublishSeek(int32_t frame)
{
  EmptyLoadList();
  EmptyDisplayList();
  m_turnSpeed = 0.0;
  m_startFrom = OutputFrame();
  m_startAt = frame;
  m_seekFrame = frame;
  m_wentTo = frame;
  ++m_seekGen;
  m_playSeek = false;
}

// The still standing shown once more, for a scope turned on while paused:
// the scopes judge only the pictures the output shows after they are on,
// and a still shown just before would never reach them. A still whose load
// is under way is shown again too (that load no longer counts as done).
void CPECorvane::ShowStillAgain()
{
  if (m_loadState.load() == 2 || m_playPending.load() || m_playSeek.load() || !IsFileSource() || !HasVideo()) return;
  int32_t none = -1;
  m_seekFrame.compare_exchange_strong(none, StandingFrame());
  ++m_seekGen;
}

// The palindrome turn as the load thread sees it: frames load in the new
// direction at once, but the output turns only once it has shown the frames
// loaded before (a direction change makes it drop what it has queued).
void CPECorvane::TurnAfterQueued(double x)
{
  d_ListLock(&m_loadList);
  m_turnFramesLeft = (int32_t)d_ListCount(&m_loadList);
  m_playSpeed = x;
  m_turnSpeed = x;
  d_ListUnLock(&m_loadList);
}

// The play about to start begins at `frame` (-1: where the output stands).
void CPECorvane::StartFrom(int32_t frame)
{
  m_turnSpeed = 0.0;
  // RAM play that ended at the last frame the memory held starts again
  // from the first.
  if (m_ramEnd.exchange(false)) {
    d_ListLock(&m_loadList);
    m_ramCursor = nullptr;
    d_ListUnLock(&m_loadList);
  }
  m_startFrom = OutputFrame();
  m_startAt = frame;
  m_seekFrame = frame;
  ++m_seekGen;
  m_playSeek = true;
}

int32_t CPECorvane::Stop()
{
  m_playPending = false;
  m_enginePlays = false;
  ClearRange();
  m_playEnd = -1.0;
  MEDIACMD c;
  BuildCmd(&c, MCMD_PAUSE, 0x40);
  c.value = 0;
  // The frames of the play stopped go, as for a pause; none the display
  // thread took before is put after the stop's pause.
  BeginFlush();
  EmptyDisplayList();
  const int32_t r = m_out.open() ? (int32_t)SendOutput(&c) : 0;
  ++m_pauseFlush;
  m_playSpeed = 1.0;
  m_startAt = -1;
  m_wentTo = 0;
  m_seekFrame = 0;
  ++m_seekGen;
  m_playSeek = false;
  m_stopped = true;
  return r;
}

int32_t CPECorvane::Eject()
{
  m_playEnd = -1.0;
  Pause();
  m_playSpeed = 1.0;
  return 0;
}
