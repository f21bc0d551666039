#include "shell/qccmonitorthread.h"

#include <QDebug>
#include <chrono>

QCCMonitorThread::QCCMonitorThread(QObject* owner) : QThread(nullptr)
{
  if (owner) connect(this, SIGNAL(ccDetected(bool,unsigned long)), owner, SLOT(ccControlMonitor(bool,unsigned long)));
  m_stop = false;
  QThread::start(QThread::InheritPriority);
}

QCCMonitorThread::~QCCMonitorThread()
{
  closing();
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
  std::unique_lock<std::mutex> g(m_lock);
  while (!m_stop) m_wake.wait_for(g, std::chrono::milliseconds(1000));
}
