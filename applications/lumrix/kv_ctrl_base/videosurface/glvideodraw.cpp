#include "kv_ctrl_base/videosurface/glvideodraw.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <math.h>

#include <algorithm>

#include "kv_app_base/least/appengine.h"
#include "kvos.h"
#include "kvpreview.h"
#include "vclock.h"

namespace {

// Used until the engine names a good rate.
constexpr uint64_t kDefaultPeriod = 1000000000ull * 1001 / 30000;

}  // namespace

GLVideoDraw::GLVideoDraw()
{
  const int now = int(vsyncGetCurMs());
  m_lastDrawStart.store(now - 200);
  m_lastDrawEnd.store(now - 100);
}

GLVideoDraw::~GLVideoDraw()
{
  setRunning(0);
  quit();
  wait();
  setTarget(nullptr);
}

void GLVideoDraw::setTarget(QObject* target)
{
  QObject* old = m_target.exchange(target);
  if (old) disconnect(this, SIGNAL(send_draw(int)), old, SLOT(receive_draw(int)));
  if (target) connect(this, SIGNAL(send_draw(int)), target, SLOT(receive_draw(int)));
  m_pending.store(false);
}

void GLVideoDraw::setRunning(int running)
{
  QMutexLocker lock(&m_napLock);
  m_running.store(running);
  if (!running) m_wake.wakeAll();
}

void GLVideoDraw::setDrawTimes(int start, int end)
{
  m_lastDrawStart.store(start);
  m_lastDrawEnd.store(end);
}

void GLVideoDraw::setReady(int ready)
{
  if (m_ready.load() != ready) m_ready.store(ready);
}

uint64_t GLVideoDraw::periodFor(uint32_t rate, uint32_t scale)
{
  if (rate == 0 || scale == 0 || rate == 0xFFFFFFFFu || scale == 0xFFFFFFFFu) return 0;
  const double fps = double(rate) / double(scale);
  if (!std::isfinite(fps) || fps <= 0) return 0;
  const double ns = 1e9 / fps;
  if (!(ns >= 1e6 && ns <= 1e10)) return 0;
  return uint64_t(ns);
}

void GLVideoDraw::wake()
{
  QMutexLocker lock(&m_napLock);
  m_woken = true;
  m_wake.wakeAll();
}

void GLVideoDraw::pictureReady()
{
  QMutexLocker lock(&m_napLock);
  m_woken = true;
  m_tickNow = true;
  m_wake.wakeAll();
}

bool GLVideoDraw::takeTickNow()
{
  QMutexLocker lock(&m_napLock);
  const bool now = m_tickNow;
  m_tickNow = false;
  return now;
}

void GLVideoDraw::nap(unsigned ms, bool wakeable, bool forPicture)
{
  QMutexLocker lock(&m_napLock);
  // A wake that came before this wait ends it too.
  if (wakeable && m_woken) {
    m_woken = false;
    return;
  }
  if (wakeable) {
    if (m_running.load()) m_wake.wait(&m_napLock, ms);
    m_woken = false;
    return;
  }
  // A clock tick's wait runs its whole time unless the thread stops or a
  // first picture is ready.
  QDeadlineTimer until(ms);
  while (m_running.load() && !(forPicture && m_tickNow) && !until.hasExpired()) m_wake.wait(&m_napLock, until);
}

void GLVideoDraw::run()
{
  bool known = false;
  uint32_t rate = 0, scale = 0;
  uint64_t period = m_period.load() ? m_period.load() : kDefaultPeriod;
  uint64_t next = kvOSGetNano() + period;
  while (m_running.load()) {
    bool open = false;
    uint32_t r = 0, s = 0;
    {
      PreviewEngineUse use;
      if (use) {
        open = true;
        r = KVPreview_SourceRate(use.engine());
        s = KVPreview_SourceScale(use.engine());
      }
    }
    if (!open) {
      known = false;
      m_idleLooks.fetch_add(1);
      nap(m_idleWaitMs.load(), true);
      continue;
    }
    if (!known || r != rate || s != scale) {
      known = true;
      rate = r;
      scale = s;
      // A rate or scale of 0 or -1 (a closing engine) keeps the last good
      // period.
      if (const uint64_t p = periodFor(r, s)) period = p;
      m_period.store(period);
      if (m_interval.load() != 0) m_interval.store(int(period / 1000000u));
      // The tick that follows is due now, the next one a tick's step after
      // it: a first picture that comes just after that first tick (a new
      // source's usual case) is fetched one step later, not a step and a
      // whole period later.
      next = kvOSGetNano();
      continue;
    }
    if (!m_ready.load()) {
      m_ready.store(1);
      m_idleLooks.fetch_add(1);
      nap(std::min(500u, m_idleWaitMs.load()), true);
      continue;
    }
    if (!m_target.load()) {
      nap(50);
      continue;
    }
    const bool twice = m_interval.load() != 0;
    if (takeTickNow()) {
      next = kvOSGetNano();
      m_pictureWakes.fetch_add(1);
    }
    if (!m_pending.exchange(true)) {
      m_ticks.fetch_add(1);
      emit send_draw(int(next / 1000000u));
    }
    next += twice ? period / 2 : period;
    const uint64_t now = kvOSGetNano();
    if (next > now + 2000000u) {
      if (next - now > 1000000000u) next = period * (now / period + 1);
      nap(unsigned((next - now + 2000000u) / 1000000u), false, true);
    } else if (next + 1000000000u < now) {
      // Far behind (a stalled machine): start again from now rather than
      // emitting a second's worth of ticks back to back.
      next = now;
    }
  }
}
