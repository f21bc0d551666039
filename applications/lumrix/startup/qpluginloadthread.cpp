#include "startup/qpluginloadthread.h"

#include "clipcore.h"
#include "kvutil.h"

QPluginLoadThread::QPluginLoadThread(QObject* parent) : QThread(parent) {}

namespace {
QPluginLoadThread* g_preload = nullptr;
}

QPluginLoadThread* QPluginLoadThread::startPreload()
{
  if (!g_preload) {
    g_preload = new QPluginLoadThread;
    g_preload->start(QThread::InheritPriority);
  }
  return g_preload;
}

void QPluginLoadThread::finishPreload()
{
  if (!g_preload) return;
  g_preload->wait();
  delete g_preload;
  g_preload = nullptr;
}

void QPluginLoadThread::run()
{
  MFHANDLE h = mfOpen("", 0x80000000u, 3, nullptr, 3, 0x80, kNullPluginFileType);
  if (h) mfClose(&h);
}
