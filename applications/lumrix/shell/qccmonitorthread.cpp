#include "shell/qccmonitorthread.h"

#include <QDebug>
#include <chrono>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "vclock.h"

namespace {
// The engine's caption presence: value 1 while captions were seen, start
// the masks of the kinds seen, end the time of the last caption data.
const int32_t kItemCaptionPresence = 1046;
// Caption data older than this at a change counts as gone.
const uint32_t kCaptionAgeMs = 5000;
const int kPollMs = 1000;
} // namespace

QCCMonitorThread::QCCMonitorThread(QObject* owner) : QThread(nullptr)
{
  if (owner) connect(this, SIGNAL(ccDetected(bool,unsigned long)), owner, SLOT(ccControlMonitor(bool,unsigned long)));
  m_stop = false;
  QThread::start(QThread::InheritPriority);
}

QCCMonitorThread::~QCCMonitorThread()
{
  closing();
  // The wait of closing may have timed out behind a slow engine call: the
  // object must not be freed under a running thread.
  wait();
}

void QCCMonitorThread::closing()
{
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
    m_wake.notify_all();
  }
  if (isRunning() && !wait(1000)) qDebug() << "MonitorThread->wait() TIMEDOUT";
}

long QCCMonitorThread::kindMask(int kind)
{
  static const long masks[] = {0x1, 0x2, 0x1000, 0x2000};
  return kind >= 0 && kind < 4 ? masks[kind] : -1;
}

void QCCMonitorThread::clearDetected()
{
  for (int kind = 0; kind < 4; ++kind) emit ccDetected(false, (unsigned long)kindMask(kind));
}

void QCCMonitorThread::run()
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = kItemCaptionPresence;
  int32_t lastState = 0, lastMask = 0;

  std::unique_lock<std::mutex> g(m_lock);
  while (!m_stop) {
    g.unlock();
    bool asked = false;
    {
      // Held across the call so that the engine is not closed under it.
      PreviewEngineUse use;
      if (use) {
        KVPreview_SetMode(use.engine(), &c);
        asked = true;
      }
    }
    if (asked) {
      const int32_t state = c.value, mask = c.start;
      if (state != lastState || mask != lastMask) {
        lastState = state;
        lastMask = mask;
        {
          std::lock_guard<std::mutex> l(m_lock);
          value = state;
          start = mask;
          end = (unsigned long)(uint32_t)c.end;
        }
        const uint32_t age = vsyncGetCurMs() - (uint32_t)c.end;
        if (state != 1 || age > kCaptionAgeMs) {
          clearDetected();
        } else {
          for (int kind = 0; kind < 4; ++kind) {
            const long m = kindMask(kind);
            emit ccDetected((mask & m) != 0, (unsigned long)m);
          }
        }
      }
    }
    g.lock();
    // A stop request ends the sleep at once.
    m_wake.wait_for(g, std::chrono::milliseconds(kPollMs), [this] { return m_stop; });
  }
}
