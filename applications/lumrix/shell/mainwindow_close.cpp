// Shutdown procedure and teardown of the main window.
#include "shell/mainwindow.h"

#include <thread>

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QHash>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QSettings>
#include <QSplashScreen>
#include <QTimer>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "kv_ctrl_base/audio/qaudiotoolwidget.h"
#include "kv_ctrl_base/controlgroup/qcolorbcg.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "placeholders/qdataviewtoolwidget.h"
#include "export/qexporttoolwidget.h"
#include "kv_ctrl_base/filecheck/qfilechecktoolwidget.h"
#include "watch/qkvwatchobject.h"
#include "mediabrowser.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "shell/qsocketnotify.h"
#include "shell/webserver.h"
#include "placeholders/qtimeoutthread.h"
#include "kv_ctrl_base/trackinfo/qtrackinfowidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "watch/qwatchtoolwidget.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/dropdata.h"
#include "shell/glvideocontainer.h"
#include "shell/openwalk.h"
#include "shell/qccmonitorthread.h"
#include "shell/qcomparetoolwidget.h"
#include "shell/qrsswidget.h"
#include "shell/qthreadndi.h"
#include "startup/qmonkeyrunner.h"
#include "startup/qsplashframe.h"

namespace {

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Shuts one tool panel: it saves its own state, then closes.
template <class Panel> void closePanel(Panel* panel)
{
  if (!panel) return;
  panel->closing();
  panel->close();
}

// Frees the window's objects one by one: an object that went already, as
// the Qt child of one freed before it, is not freed twice.
class Teardown {
public:
  template <class T> void watch(T* object)
  {
    if (object) m_alive.insert(object, QPointer<QObject>(object));
  }
  template <class T> void watch(const QList<T*>& list)
  {
    for (T* o : list) watch(o);
  }
  template <class T> void free(T*& object)
  {
    if (object && isAlive(object)) delete object;
    object = nullptr;
  }
  template <class T> void free(QList<T*>& list)
  {
    for (T*& o : list) free(o);
    list.clear();
  }

private:
  bool isAlive(QObject* object) const
  {
    const auto it = m_alive.constFind(object);
    return it != m_alive.constEnd() && !it->isNull();
  }
  QHash<QObject*, QPointer<QObject>> m_alive;
};

} // namespace

void MainWindow::closing(bool fromCloseEvent)
{
  if (m_closed) return;
  m_closed = true;
  terminateThreads();

  if (m_ndiThread) {
    m_ndiThread->closing();
    // A search that did not end in time is left to the process's end
    // rather than freed under its feet.
    if (!m_ndiThread->isRunning()) delete m_ndiThread;
    m_ndiThread = nullptr;
  }
  if (!fromCloseEvent) saveGeometrySettings();
  if (m_ccMonitor) m_ccMonitor->closing();
  if (m_timeoutThread) m_timeoutThread->stop();

  closePanel(m_configPanel);
  closePanel(m_trackInfoPanel);
  closePanel(m_exportPanel);
  closePanel(m_audioPanel);
  closePanel(m_routingPanel);
  closePanel(m_watchPanel);
  closePanel(m_scopePanel);
  closePanel(m_dataViewPanel);
  closePanel(m_comparePanel);
  closePanel(m_fileCheckPanel);
  if (m_shaderConfig) m_shaderConfig->close();
  if (m_watchObject) {
    m_watchObject->stopWatch();
    m_watchObject = nullptr; // goes with the window, its Qt parent
  }

  qDebug("BEGIN SHUTDOWN PROCEDURE");
  qDebug("Saving Settings");
  {
    QSettings settings("Corvane", "lumrix");
    settings.setValue("scopemode", m_displayMode);
    settings.setValue("metertype", m_transport ? m_transport->volume() : 0);
    settings.setValue("viewmode", m_transport ? m_transport->viewType() : 0);
    settings.setValue("actionsafe", m_container && m_container->isActionSafe() ? 1 : 0);
    settings.setValue("titlesafe", m_container && m_container->isTitleSafe() ? 1 : 0);
    settings.setValue("sdsafe", m_container && m_container->isSafeSD() ? 1 : 0);
    settings.setValue("sdoutersafe", m_container && m_container->isSafeSDOuter() ? 1 : 0);
    if (!settings.contains("SDAspectRatio16by9")) settings.setValue("SDAspectRatio16by9", 1);
    settings.sync();
  }

  qDebug("Server Abort");
  if (m_presence) m_presence->leave();
  if (m_mediaBrowser) {
    qDebug("Closing Media Browser");
    m_mediaBrowser->stopThreads();
  }
  qDebug("Closing GLVideo");
  if (m_container) m_container->stopDraw();
  qDebug("Closing Transport");
  if (m_transport) m_transport->shutdown();
  pause(200);
  if (g_previewEngine) {
    onCloseMedia();
    qDebug("Closing Preview File");
    pause(125);
  }
  g_qcDatabasePath.clear();
  g_sourceBaseName.clear();
  delete m_splashFrame;
  m_splashFrame = nullptr;
  delete m_splashScreen;
  m_splashScreen = nullptr;
  qDebug("END SHUTDOWN PROCEDURE");
}

void MainWindow::requestDelayedClose() { emit delayedClose(); }

void MainWindow::onProcessQuit()
{
  if (m_scopePanel && m_scopePanel->isVisible() && m_scopePanel->isFullScreen()) {
    m_scopePanel->showNormal();
    return;
  }
  if (isFullScreen()) {
    if (m_transport) m_transport->setFullScreen(false);
    return;
  }
  if (m_mediaBrowser && m_mediaBrowser->isVisible()) {
    onMediaSelected();
    return;
  }
  closing(false);
  QCoreApplication::quit();
}

void MainWindow::onDelayedClose()
{
  closing(false);
  QCoreApplication::quit();
}

MainWindow::~MainWindow()
{
  storeFirstStartDefaults();
  QDesktopServices::unsetUrlHandler("lumrix");
  webserver::stop();
  dropEarlyOpen();
  QAudioChannelsWidget::dropChannelProbe();
  // No request that comes later reaches a window that is gone.
  if (g_mainWindow == this) g_mainWindow = nullptr;
  // The browser's workers are joined while the window is whole: the wait
  // handles pending events, which must not reach half-deleted children.
  if (m_mediaBrowser) m_mediaBrowser->stopThreads();
  // A window torn down without its shutdown closes the open source first:
  // the engine's display board presents into this window's surface from its
  // own play thread, which would run on over the freed surface (and, a live
  // source never ending, to the process's end).
  onCloseMedia();

  Teardown t;
  t.watch(m_timeoutThread);
  t.watch(m_signalTimer);
  t.watch(m_aboutMenu);
  t.watch(m_modeSelect);
  t.watch(m_transport);
  t.watch(m_ccMonitor);
  t.watch(m_ccSelect);
  t.watch(m_captionsMenu);
  t.watch(m_fileMenu);
  t.watch(m_viewMenu);
  t.watch(m_trackInfoPanel);
  t.watch(m_exportPanel);
  t.watch(m_audioPanel);
  t.watch(m_scopePanel);
  t.watch(m_dataViewPanel);
  t.watch(m_routingPanel);
  t.watch(m_watchPanel);
  t.watch(m_watchObject);
  t.watch(m_comparePanel);
  t.watch(m_fileCheckPanel);
  t.watch(m_animateTimer);
  t.watch(m_trackTimer);
  t.watch(m_ndiThread);
  t.watch(m_shaderConfig);
  t.watch(m_script);
  t.watch(m_appControl);
  t.watch(m_configPanel);
  t.watch(m_container);
  t.watch(m_glContext);
  t.watch(m_offscreenSurface);
  t.watch(m_splashScreen);
  t.watch(m_splashFrame);
  t.watch(m_presence);
  t.watch(m_themeDefaultAction);
  t.watch(m_themeMachineAction);
  t.watch(m_showBasicAction);
  t.watch(m_contextMenu);
  t.watch(m_displayActions);
  t.watch(m_aspectActions);
  t.watch(m_safeAreaMenu);
  t.watch(m_titleSafeAction);
  t.watch(m_actionSafeAction);
  t.watch(m_sdInnerAction);
  t.watch(m_sdOuterAction);
  t.watch(m_ccActions);
  t.watch(m_ccBrowseAction);
  t.watch(m_ccMenu);
  t.watch(m_rssWidget);

  // The poll thread's own destructor stops it before anything it reports
  // to goes.
  t.free(m_timeoutThread);
  if (m_signalTimer) m_signalTimer->stop();
  t.free(m_signalTimer);
  t.free(m_aboutMenu);
  t.free(m_modeSelect);
  t.free(m_transport);
  t.free(m_ccMonitor);
  t.free(m_ccSelect);
  t.free(m_captionsMenu);
  t.free(m_fileMenu);
  t.free(m_viewMenu);
  t.free(m_trackInfoPanel);
  t.free(m_exportPanel);
  t.free(m_audioPanel);
  t.free(m_scopePanel);
  t.free(m_dataViewPanel);
  t.free(m_routingPanel);
  t.free(m_watchPanel);
  t.free(m_watchObject);
  t.free(m_comparePanel);
  t.free(m_fileCheckPanel);
  t.free(m_animateTimer);
  t.free(m_trackTimer);
  // Joined before it goes (a window torn down without its shutdown has not
  // asked it yet); a search still running after the wait is left alone.
  if (m_ndiThread) {
    m_ndiThread->closing();
    if (m_ndiThread->isRunning()) m_ndiThread = nullptr;
  }
  t.free(m_ndiThread);
  t.free(m_shaderConfig);
  t.free(m_script);
  // Freed at once: a deferred deletion after the event loop would never run.
  t.free(m_appControl);
  t.free(m_configPanel);
  t.free(m_container);
  if (m_glContext && QOpenGLContext::currentContext() == m_glContext) m_glContext->doneCurrent();
  t.free(m_glContext);
  m_glFunctions = nullptr;
  t.free(m_offscreenSurface);
  t.free(m_splashScreen);
  t.free(m_splashFrame);
  t.free(m_presence);
  t.free(m_themeDefaultAction);
  t.free(m_themeMachineAction);
  t.free(m_showBasicAction);
  t.free(m_contextMenu);
  t.free(m_displayActions);
  t.free(m_aspectActions);
  t.free(m_safeAreaMenu);
  t.free(m_titleSafeAction);
  t.free(m_actionSafeAction);
  t.free(m_sdInnerAction);
  t.free(m_sdOuterAction);
  t.free(m_ccActions);
  t.free(m_ccBrowseAction);
  t.free(m_ccMenu);
  t.free(m_rssWidget);
  // Whatever else the window made without a parent.
  deleteUnparented();
  windowDropFolder().remove();
}
