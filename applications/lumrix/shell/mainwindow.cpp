#include "shell/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMetaType>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScopeGuard>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QSettings>
#include <QSplashScreen>
#include <QTimer>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "qmetaconform.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "placeholders/glvideo.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "kv_ctrl_base/audio/qaudiotoolwidget.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "kv_ctrl_base/controlgroup/qcontrolcolor.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "placeholders/qdataviewtoolwidget.h"
#include "export/qexporttoolwidget.h"
#include "kv_ctrl_base/filecheck/qfilechecktoolwidget.h"
#include "watch/qkvwatchobject.h"
#include "mediabrowser.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "shell/qsocketnotify.h"
#include "shell/mcmdentries.h"
#include "shell/webserver.h"
#include "placeholders/qtimeoutthread.h"
#include "kv_ctrl_base/trackinfo/qtrackinfowidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "watch/qwatchtoolwidget.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/glvideocontainer.h"
#include "shell/qccmonitorthread.h"
#include "shell/qcomparetoolwidget.h"
#include "shell/qrsswidget.h"
#include "shell/qthreadndi.h"
#include "startup/qmonkeyrunner.h"
#include "startup/qpluginloadthread.h"
#include "startup/qsplashframe.h"

MainWindow* g_mainWindow = nullptr;

namespace {

// One key of the view state: read only when present.
bool readInt(QSettings& settings, const char* key, int* value)
{
  if (!settings.contains(key)) return false;
  bool ok = false;
  // INI settings hand numbers back as text.
  const int v = settings.value(key).toString().toInt(&ok);
  if (!ok) return false;
  *value = v;
  return true;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : MainWindowKV(parent)
{
  // 1. The window is reachable before any child exists.
  g_mainWindow = this;
  // The panels' parameter lists take a live stream's facts from the engine.
  QMetaConform::setLiveSourceLookup(engineLiveSourceFacts);
  createMonkeyRunner();
  QSettings settings("Corvane", "lumrix");

  // 2. Title and application name.
  m_platform = "x64";
  setWindowTitle(QString("lumrix (%1 %2)").arg(m_platform, appVersionString()));
  QApplication::setApplicationName("lumrix");

  // 3. Plug-in preload, once, in the background.
  startPluginPreload();

  // 4. Window flags, the font converted for the screen, drops.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  int points = font().pointSize();
  if (points > 0 && adjustForDpi(&points))
    setStyleSheet(QString("font: %1pt \"%2\";").arg(points).arg(font().family()));
  setAttribute(Qt::WA_AcceptDrops, true);
  setAcceptDrops(true);

  // 5. State and the types queued signals carry.
  m_pictureWidth = m_pictureHeight = -1;
  m_currentFile.clear();
  m_displayMode = -1;
  m_savedScopeMode = -1;
  m_savedMeterType = -1;
  m_ccType = 1;
  m_ccValue = 0;
  m_closed = false;
  m_opacityZero = false;
  m_showTips = true;
  m_lastPosition = -1;
  qRegisterMetaType<QControlColor*>("QControlColor*");

  // 6. Pop-up actions and menus.
  buildThemeActions();
  buildSafeAreaMenu();
  buildCaptionMenu();

  // 7. The video container. Its frame clock runs once it is given a worker
  // context: Qt's shared one, checked at start, serves, so with a start file
  // opened early the window's own context (~5-10 ms, only a check) is made
  // after that file's first picture. Without Qt's, the window's own serves.
  m_container = new GLVideoContainer(this);
  m_container->setShowTips(m_showTips);
  QOpenGLContext* const shared = QOpenGLContext::globalShareContext();
  const bool sharedServes = shared && shared->isValid();
  if (sharedServes) {
    m_container->attachWorker(shared, nullptr);
  } else {
    initSurface();
    if (m_glContext && m_glFunctions) m_container->attachWorker(m_glContext, m_glFunctions);
  }
  connect(m_container, SIGNAL(clickDisplay()), this, SLOT(onClickDisplay()));
  // Queued: the draw thread may say it, and the picture is swapped first.
  connect(m_container, SIGNAL(firstPictureShown()), this, SLOT(ensureToolPanels()), Qt::QueuedConnection);
  connect(this, SIGNAL(delayedLoad(const QStringList&)), this, SLOT(onDelayedLoad(const QStringList&)));
  connect(this, SIGNAL(delayedClose()), this, SLOT(onDelayedClose()));
  // The command line's file opens now: its first picture is read and
  // decoded on the engine's threads while the rest of the window is built.
  openStartFileEarly();
  if (sharedServes) {
    if (m_earlyOpened) m_surfaceDue = true;
    else initSurface();
  }

  // 8. Theme.
  if (settings.contains("theme")) {
    const QString theme = settings.value("theme").toString();
    applyTheme(theme, false);
    if (theme.contains("corvaneqc")) m_themeDefaultAction->setChecked(true);
    else m_themeMachineAction->setChecked(true);
  } else {
    applyTheme("corvaneqcgen2", false);
    m_themeDefaultAction->setChecked(true);
  }

  // 9. Transport, with the caption label; the caption menu starts on CC1.
  m_transport = new QTransport(this);
  connect(this, SIGNAL(briscaThemeChanged()), m_transport, SLOT(onBriscaThemeChanged()));
  m_transport->setTimecodeText(tr("CC1/Subtitle"));
  for (QAction* a : m_ccActions) {
    if (a->text() == tr("Disabled")) a->setChecked(false);
    if (a->text() == tr("CC1 (608)/Subtitle")) a->setChecked(true);
  }

  // 10. Display-mode dialog.
  m_shaderConfig = new QShaderConfig(nullptr);
  m_shaderConfig->hide();
  m_controlWidth = 150;

  // 11, 12. Menu bar (hidden) and the two select bars (hidden).
  buildMenuBar(settings);
  buildSelectBars();

  // 13. Caption monitor.
  m_ccMonitor = new QCCMonitorThread(this);

  // 14. Application control panel.
  m_appControl = new QAppControl(this);
  connectAppControl();
  m_appControl->setRssHidden(true);
  m_appControl->show();

  // 15. The tool panels (settings, export, watch folder, Media Info, the
  // meters, scopes, Data View, routing, compare and file check) are made
  // after the first picture or when first asked for: see ensureToolPanels.
  m_rssWidget = new QRssWidget(5, 0, nullptr);
  m_watchObject = new QKVWatchObject(QString(), this);

  // 16. Written with the tool panels, after the first picture.
  m_systemBrowseDue = !settings.contains("systembrowse");

  // 18. Overlay timers, started later.
  m_animateTimer = new QTimer(this);
  m_animateTimer->setInterval(1000);
  connect(m_animateTimer, SIGNAL(timeout()), this, SLOT(onAnimateControl()));
  m_trackTimer = new QTimer(this);
  m_trackTimer->setInterval(100);
  connect(m_trackTimer, SIGNAL(timeout()), this, SLOT(trackPosition()));

  // 19. NDI search.
  m_ndiThread = new QThreadNDI(this);

  // 20. Media browser (its key's presence decides), hand-overs, transport
  // and container signals.
  if (settings.contains("newmediabrowser")) {
    m_mediaBrowser = new QMediaBrowser("lumrix", 0, this);
    connect(m_mediaBrowser, SIGNAL(mediaSelected()), this, SLOT(onMediaSelected()));
    connect(m_mediaBrowser, SIGNAL(noMediaSelected()), this, SLOT(onMediaSelected()));
    m_mediaBrowser->hide();
  }
  connect(this, SIGNAL(submitFile(QString)), this, SLOT(onFileSubmitted(QString)));
  connect(this, SIGNAL(activateOther(QString)), this, SLOT(onActivateOther(QString)));
  connect(m_transport, SIGNAL(lock()), this, SLOT(onLockTransport()));
  connect(m_transport, SIGNAL(opacityZero(bool)), this, SLOT(onOpacityZero(bool)));
  connect(m_transport, SIGNAL(mouseRelease(QMouseEvent*)), this, SLOT(onMouseRelease(QMouseEvent*)));
  connect(m_transport, SIGNAL(briscaThemeChanged()), this, SLOT(onBriscaThemeChanged()));
  connect(m_transport, SIGNAL(tcSourceChanged(QString)), this, SLOT(onTcSourceChanged(QString)));
  connect(m_transport, SIGNAL(stateSpeedChanged()), this, SLOT(onStateSpeedChanged()));
  connect(m_transport, SIGNAL(callReposition()), this, SLOT(onReposition()));
  connect(m_container, SIGNAL(hoverPoint(QMouseEvent*)), this, SLOT(processMouseEvent(QMouseEvent*)));
  connect(m_container, SIGNAL(toggleFull()), this, SLOT(onToggleFull()));

  // 21. Engine poll and signal-change timer.
  m_timeoutThread = new QTimeoutThread(this);
  connect(m_timeoutThread, SIGNAL(timeout()), this, SLOT(onTimeOut()));
  m_timeoutThread->startInterval(250);
  m_signalTimer = new QTimer(this);
  connect(m_signalTimer, SIGNAL(timeout()), this, SLOT(onDetectSignalChange()));
  m_signalTimer->setInterval(300);
  m_signalTimer->setTimerType(Qt::CoarseTimer);
  m_signalTimer->start();
  connect(this, SIGNAL(clickOpen()), this, SLOT(onClickOpen()));

  // 22.
  setMinimumSize(1080, 720);
  installEventFilter(this);
  setFocusPolicy(Qt::StrongFocus);
  QTimer::singleShot(750, this, SLOT(showSelector()));

  // 23. Interface size, then the layout.
  if (settings.value("show_basic", true).toBool()) {
    m_showBasicAction->setText(tr("Show Full"));
    m_transport->setMini(true);
  }
  layoutWindow();

  // 24. The splash objects (the version screen) are made with the tool
  // panels after the first picture, or when the version is first asked for.

  // 25. Presence notifier, unless a monkey run disables it; with the start
  // file opened early, just after that file's first picture (see step 30).
  m_lastPosition = -1;
  if (!(monkeyIsLoose() && monkeyBool("disableserver"))) {
    if (m_earlyOpened) m_presenceDue = true;
    else m_presence = new QSocketNotify("lumrix", 2, this);
  }

  // 26. View state.
  restoreViewState(settings);

  // 27. Monkey-run start values.
  if (monkeyIsLoose()) applyMonkeyStartValues();

  // 28. Show and raise the controls; start the overlay timers.
  if (m_appControl) m_appControl->show();
  if (m_ccSelect) m_ccSelect->show();
  if (m_modeSelect) m_modeSelect->show();
  if (m_modeSelect) m_modeSelect->raise();
  if (m_ccSelect) m_ccSelect->raise();
  if (m_appControl) m_appControl->raise();
  m_trackTimer->start();
  m_animateTimer->start();
  QTimer::singleShot(100, this, SLOT(showControl()));

  // 29. The lumrix URL scheme.
  QDesktopServices::setUrlHandler("lumrix", this, "onLoadUrl");

  // 30. Embedded web server. With the start file opened early it comes just
  // after that file's first picture, which so does not wait for its start
  // (~5 ms); a second at most when no picture comes.
  if (m_earlyOpened) {
    m_webServerDue = true;
    QTimer::singleShot(1000, this, [this] {
      startDueWebServer();
      makeDuePresence();
    });
  } else {
    bindWebServer();
  }

  // 31. Update check.
  if (settings.value("CheckForUpdatesOnStartup", true).toBool())
    QTimer::singleShot(2500, this, SLOT(checkForUpdatesAuto()));
}

void MainWindow::restoreViewState(QSettings& settings)
{
  int v;
  if (readInt(settings, "scopemode", &v)) m_savedScopeMode = v;
  if (readInt(settings, "metertype", &v)) m_savedMeterType = v;
  if (readInt(settings, "viewmode", &v)) {
    m_transport->selectViewType(v);
    onViewMode(v);
  }
  if (readInt(settings, "actionsafe", &v) && v == 1) {
    m_container->setActionSafe(true);
    m_actionSafeAction->setChecked(true);
  }
  if (readInt(settings, "titlesafe", &v) && v == 1) {
    m_container->setTitleSafe(true);
    m_titleSafeAction->setChecked(true);
  }
  if (readInt(settings, "sdsafe", &v) && v == 1) {
    m_container->setSafeSD(true);
    m_sdInnerAction->setChecked(true);
  }
  if (readInt(settings, "sdoutersafe", &v) && v == 1) {
    m_container->setSafeSDOuter(true);
    m_sdOuterAction->setChecked(true);
  }
}

void MainWindow::applyTheme(QString theme, bool notify)
{
  ckvTheme(theme);
  m_transportOffset = QPoint(0, 132);
  QPoint p = m_transportOffset;
  if (getLayoutPoint("panel", "transport", p)) m_transportOffset = p;
  const QString sheet = menuStyleSheet();
  for (QMenu* m : {m_contextMenu, m_safeAreaMenu, m_ccMenu})
    if (m) m->setStyleSheet(sheet);
  if (notify) emit briscaThemeChanged();
}

void MainWindow::deleteUnparented()
{
  delete m_ccMonitor;
  m_ccMonitor = nullptr;
  delete m_ndiThread;
  m_ndiThread = nullptr;
  delete m_shaderConfig;
  m_shaderConfig = nullptr;
  delete m_appControl;
  m_appControl = nullptr;
  delete m_ccSelect;
  m_ccSelect = nullptr;
  delete m_modeSelect;
  m_modeSelect = nullptr;
  delete m_rssWidget;
  m_rssWidget = nullptr;
  delete m_splashScreen;
  m_splashScreen = nullptr;
  delete m_splashFrame;
  m_splashFrame = nullptr;
  delete m_contextMenu;
  m_contextMenu = nullptr;
  delete m_safeAreaMenu;
  m_safeAreaMenu = nullptr;
  delete m_ccMenu;
  m_ccMenu = nullptr;
  if (m_glContext) {
    if (QOpenGLContext::currentContext() == m_glContext) m_glContext->doneCurrent();
    delete m_glContext;
    m_glContext = nullptr;
    m_glFunctions = nullptr;
  }
  delete m_offscreenSurface;
  m_offscreenSurface = nullptr;
}

void MainWindow::initSurface()
{
  // Made after the first picture, it is made current on this thread while
  // the surface's context is: that one is current again after it.
  QOpenGLContext* const before = QOpenGLContext::currentContext();
  QSurface* const beforeSurface = before ? before->surface() : nullptr;
  const auto restore = qScopeGuard([before, beforeSurface] {
    if (before && beforeSurface && QOpenGLContext::currentContext() != before) before->makeCurrent(beforeSurface);
  });
  QSurfaceFormat format;
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setDepthBufferSize(16);
  format.setStencilBufferSize(8);
  m_glContext = new QOpenGLContext();
  m_glContext->setFormat(format);
  if (!m_glContext->create()) {
    qWarning() << "OpenGL context could not be created: the video surface works without the shared context";
    delete m_glContext;
    m_glContext = nullptr;
    return;
  }
  m_offscreenSurface = new QOffscreenSurface(QGuiApplication::primaryScreen());
  m_offscreenSurface->setFormat(m_glContext->format());
  m_offscreenSurface->create();
  if (!m_glContext->makeCurrent(m_offscreenSurface)) {
    qWarning() << "OpenGL context could not be made current: the video surface works without the shared context";
    delete m_glContext;
    m_glContext = nullptr;
    return;
  }
  m_glFunctions = m_glContext->functions();
  m_glFunctions->initializeOpenGLFunctions();
  qDebug() << reinterpret_cast<const char*>(m_glFunctions->glGetString(GL_VERSION));
  qDebug() << "Current Context:" << m_glContext->format();
  m_glContext->doneCurrent();
}

void MainWindow::screenCountChanged(int newCount) { qDebug() << "Screen count changed" << newCount; }
void MainWindow::workAreaResized(int screen) { qDebug() << "Work area resized on screen" << screen; }
void MainWindow::availableGeometryChanged(QRect rect) { qDebug() << "Available geometry changed" << rect; }
void MainWindow::virtualGeometryChanged(QRect rect) { qDebug() << "Virtual geometry changed" << rect; }

void MainWindow::createMonkeyRunner() { m_script = new QMonkeyRunner(this); }

bool MainWindow::monkeyIsLoose() { return m_script && m_script->isLoose(); }

bool MainWindow::monkeyBool(const char* name) { return m_script && m_script->getBool(name, nullptr); }

void MainWindow::applyMonkeyStartValues()
{
  if (m_script->getString("openfile", &m_scriptFile)) openMedia(QStringList() << m_scriptFile);
  if (m_script->getBool("fullscreen", nullptr)) onToggleFull();
  // The play state and the markers need an open source.
  if (!g_previewEngine) return;
  int playState = 1;
  if (!m_script->getInt("playstate", &playState)) playState = 1;
  if (playState == 2) KVPreview_Play(g_previewEngine);
  struct Marker {
    const char* name;
    void (GLVideoContainer::*set)(bool);
    QAction* action;
  };
  const Marker markers[] = {{"actionsafe", &GLVideoContainer::setActionSafe, m_actionSafeAction},
                            {"titlesafe", &GLVideoContainer::setTitleSafe, m_titleSafeAction},
                            {"sdsafe", &GLVideoContainer::setSafeSD, m_sdInnerAction},
                            {"sdoutersafe", &GLVideoContainer::setSafeSDOuter, m_sdOuterAction}};
  for (const Marker& m : markers)
    if (m_script->getBool(m.name, nullptr)) {
      (m_container->*m.set)(true);
      m.action->setChecked(true);
    }
}

void MainWindow::startPluginPreload() { QPluginLoadThread::startPreload(); }

void MainWindow::buildSplash()
{
  if (m_splashScreen || m_closed) return;
  m_splashScreen = new QSplashScreen(QPixmap());
  m_splashFrame = new QSplashFrame(":/images/kvapp.png");
  QPixmap picture = readPicture(":/images/kvapp.png");
  if (!picture.isNull()) {
    QPainter p(&picture);
    p.setPen(QColor(51, 211, 230));
    p.drawText(picture.rect().adjusted(20, 20, -20, -20), Qt::AlignHCenter | Qt::AlignBottom, appVersionString());
  }
  m_splashScreen->setPixmap(picture);
  m_splashFrame->setMessage(tr("Build Version \"%1\"").arg(154), Qt::black);
}

void MainWindow::makeDueSurface()
{
  if (!m_surfaceDue || m_closed) return;
  m_surfaceDue = false;
  initSurface();
}

void MainWindow::makeDuePresence()
{
  if (!m_presenceDue || m_closed) return;
  m_presenceDue = false;
  m_presence = new QSocketNotify("lumrix", 2, this);
}

void MainWindow::startDueWebServer()
{
  if (!m_webServerDue || m_closed) return;
  m_webServerDue = false;
  bindWebServer();
}

// Without the library, or when it fails to initialise, the window runs
// without the web server and the entry is not handed over.
void MainWindow::bindWebServer()
{
  if (webserver::initialise() != 0) return;
  webserver::handOver(0, mcmdhttpSetMode);
  webserver::start();
}
