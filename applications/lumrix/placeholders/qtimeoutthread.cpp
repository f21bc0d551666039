#include "placeholders/qtimeoutthread.h"

#include <chrono>

#include "placeholders/calllog.h"

QTimeoutThread::QTimeoutThread(QObject* parent) : QThread(parent)
{
  calllog::call("QTimeoutThread::QTimeoutThread", parent);
}

QTimeoutThread::~QTimeoutThread()
{
  stop();
  // Never destroyed while running, however long the last timeout takes.
  QThread::wait();
}

void QTimeoutThread::startInterval(int ms)
{
  calllog::call("QTimeoutThread::startInterval", ms);
  begin(ms < 15 ? 15u : (unsigned)ms);
}

void QTimeoutThread::startFrameInterval(unsigned ms)
{
  calllog::call("QTimeoutThread::startFrameInterval", ms);
  begin(ms < 10 ? 10u : ms);
}

void QTimeoutThread::begin(unsigned ms)
{
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_interval = ms;
    m_active = true;
    m_stop = false;
    m_wake.notify_all();
  }
  if (!isRunning()) start(QThread::HighPriority);
}

bool QTimeoutThread::stop()
{
  // Taken before the flag: a thread that ends on it at once still counts
  // as stopped, not as never started.
  const bool running = isRunning();
  unsigned wait;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
    m_active = false;
    wait = m_interval + 1000;
    m_wake.notify_all();
  }
  if (!running) return false;
  return QThread::wait(wait);
}

unsigned QTimeoutThread::interval() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_interval;
}

bool QTimeoutThread::isActive() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_active;
}

void QTimeoutThread::run()
{
  std::unique_lock<std::mutex> g(m_lock);
  while (!m_stop) {
    // Woken early only to stop or to take a new interval.
    const unsigned ms = m_interval;
    if (m_wake.wait_for(g, std::chrono::milliseconds(ms)) == std::cv_status::no_timeout) continue;
    if (m_stop) break;
    g.unlock();
    emit timeout();
    g.lock();
  }
}
