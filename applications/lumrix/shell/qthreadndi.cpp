#include "shell/qthreadndi.h"

#include <QDebug>

#include <chrono>

#include "kvutil.h"
#include "ndifind.h"

namespace {
constexpr const char* kConfigKey = "XJQ\\Config";
constexpr const char* kEnableName = "EnableNDISearch";
constexpr uint32_t kFirstWaitMs = 10000, kWaitMs = 1000;
constexpr int kPauseSeconds = 10;
}  // namespace

QThreadNDI::QThreadNDI(QObject* owner) : QThread(nullptr), m_owner(owner)
{
  if (owner) connect(this, SIGNAL(newNdiStrings(const QStringList&)), owner, SLOT(onNewNdiStrings(const QStringList&)));
  if (NDIlib_is_supported_CPU()) NDIlib_initialize();
  start(QThread::InheritPriority);
}

QThreadNDI::~QThreadNDI()
{
  closing();
  wait();
  // The search's last step is under the lock: taking it here orders all
  // its work before the object goes (Qt's own join is not seen by thread
  // checkers).
  std::lock_guard<std::mutex> g(m_lock);
}

void QThreadNDI::requestStop()
{
  std::lock_guard<std::mutex> g(m_lock);
  m_stop = true;
  m_wake.notify_all();
}

void QThreadNDI::closing()
{
  if (m_owner) disconnect(this, SIGNAL(newNdiStrings(const QStringList&)), m_owner, SLOT(onNewNdiStrings(const QStringList&)));
  requestStop();
  if (isRunning() && !wait(20000)) qDebug() << "ThreadNDI->wait() TIMEDOUT";
}

void QThreadNDI::run()
{
  search();
  std::lock_guard<std::mutex> g(m_lock);
  m_ended = true;
}

void QThreadNDI::search()
{
  uint32_t timeout = kFirstWaitMs;
  uint32_t enabled = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, kConfigKey, kEnableName, &enabled, 0) != KV_CFG_OK) {
    enabled = 1;
    kvCFGValueDword(KV_CFG_SHARED, kConfigKey, kEnableName, &enabled, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  if (!enabled) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(gen): %s\n", "NDI Search Disabled");
    return;
  }
  NDIlib_find_create_t settings{true, nullptr, nullptr};
  NDIlib_find_instance_t finder = NDIlib_find_create2(&settings);
  if (!finder) requestStop();
  bool first = true;
  while (!stopRequested()) {
    if (NDIlib_find_wait_for_sources(finder, timeout)) {
      m_names.clear();
      uint32_t count = 0;
      const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
      for (uint32_t i = 0; sources && i < count; ++i)
        if (sources[i].p_ndi_name) m_names << QStringLiteral("ndi://%1").arg(QString::fromUtf8(sources[i].p_ndi_name));
      // An empty list is not sent: the owner keeps what it had.
      if (!m_names.isEmpty()) emit newNdiStrings(m_names);
    }
    timeout = kWaitMs;
    if (!first) {
      // About ten seconds between looks; a stop request ends the pause.
      std::unique_lock<std::mutex> g(m_lock);
      m_wake.wait_for(g, std::chrono::seconds(kPauseSeconds), [this] { return m_stop.load(); });
    }
    first = false;
  }
  if (finder) NDIlib_find_destroy(finder);
}
