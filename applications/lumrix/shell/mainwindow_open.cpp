// Opening media: the name walk, the dialogs, closing and reloading, the
// media browser's choice, hand-overs from another instance and the engine
// poll tick.
#include "shell/mainwindow.h"

#include <thread>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>

#include "clipcore.h"
#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/mediafile.h"
#include "kvutil.h"
#include "placeholders/glvideo.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "kv_ctrl_base/audio/qaudiotoolwidget.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "placeholders/qdataviewtoolwidget.h"
#include "kv_ctrl_base/filecheck/qfilechecktoolwidget.h"
#include "mediabrowser.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "placeholders/qtimeoutthread.h"
#include "kv_ctrl_base/trackinfo/qtrackinfowidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/glvideocontainer.h"
#include "shell/openwalk.h"
#include "shell/qcomparetoolwidget.h"
#include "shell/qmultiinput.h"
#include "startup/cmdline.h"
#include "startup/startposition.h"

namespace {

constexpr int32_t kItemMeters = 232;

// A settings number that may come back as text (INI form); false when the
// key is missing or holds no number.
bool settingsInt(QSettings& s, const QString& key, int* out)
{
  if (!s.contains(key)) return false;
  bool ok = false;
  const int v = s.value(key).toInt(&ok);
  if (ok) *out = v;
  return ok;
}

// The meter block of the next engine from the settings, for the first
// engine of the process. A missing choice is taken as 0 but not written
// here (the write would sync the store to the disk before the first
// picture): answers true when one is missing, for storeFirstStartDefaults.
bool meterBlockFromSettings(MEDIACMD& cmd, QSettings& s)
{
  s.beginGroup("Audio Meters");
  bool missing = false;
  int v = -1;
  if (!s.contains("MeterType")) {
    missing = true;
    cmd.value = 0;
  } else if (settingsInt(s, "MeterType", &v) && (v == 0 || v == 1)) {
    cmd.value = v;
  }
  if (!s.contains("MeterScale")) {
    missing = true;
    cmd.end = 0;
  } else if (settingsInt(s, "MeterScale", &v) && (v == 0 || v == 1)) {
    cmd.end = v;
  }
  s.endGroup();
  cmd.start = 3;
  return missing;
}

// The caption action texts of the pop-up menu, by caption type.
QString captionActionText(int32_t type)
{
  switch (type) {
  case 1: return "CC1 (608)/Subtitle";
  case 2: return "CC2 (608)";
  case 4: return "CC3 (608)";
  case 8: return "CC4 (608)";
  case 0x1001: return "Service1 (708)";
  case 0x1004: return "Service2 (708)";
  case 0x1008: return "Service3 (708)";
  case 0x1010: return "Service4 (708)";
  case 0x2000: return "OP-47";
  default: return QString();
  }
}

// The open flags of the window's engine: its own window, no hardware output
// when the store says so.
uint32_t engineOpenFlags()
{
  uint32_t flags = 0x700;
  uint32_t noHardware = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "DisableHardwareForLumrix", &noHardware, 0) == 0 && noHardware)
    flags |= 0x40000000u;
  return flags;
}

QStringList& startNames()
{
  static QStringList names;
  return names;
}

} // namespace

void MainWindow::setStartNames(const QStringList& names) { startNames() = names; }

void MainWindow::openStartFileEarly()
{
  const QStringList names = startNames();
  startNames().clear();
  if (names.isEmpty() || g_previewEngine || !m_container) return;
  // Only a walk that opens one local file and does nothing else: anything
  // more is left to openMedia in its own order.
  QString name;
  for (const WalkStep& step : walkNames(names, m_platform, appVersionString(), NameTests::system())) {
    if (step.action == WalkStep::PlayList) return;
    if (step.action != WalkStep::Open) continue;
    if (!name.isEmpty()) return;
    name = step.name;
  }
  if (name.isEmpty() || isNetworkStream(name) || !QFileInfo(name).isFile()) return;
  std::vector<wchar_t> wide;
  if (!toWideName(name, wide)) return;
  // No engine has run yet, so this open makes the output and its renderer
  // anew, and their first picture defines the texture's storage.
  const int texture = m_container->createTextures(false);
  if (texture < 0) return;
  m_earlyWindow = reinterpret_cast<void*>((intptr_t)(int64_t)texture);
  // Not published: nothing else sees this engine until openFirstValid
  // takes it over, as the window's first open of the same name.
  m_earlyResult = KVPreview_Open(wide.data(), m_earlyWindow, 1, engineOpenFlags(), &m_earlyEngine);
  m_earlyName = name;
  m_earlyOpened = true;
  ErrOut("Start file opened early: %s (%d)\n", name.toUtf8().constData(), (int)m_earlyResult);
}

void MainWindow::dropEarlyOpen()
{
  if (!m_earlyOpened) return;
  m_earlyOpened = false;
  if (m_earlyEngine) KVPreview_Close(m_earlyEngine);
  m_earlyEngine = nullptr;
  ErrOut("Early open of %s not taken: closed\n", m_earlyName.toUtf8().constData());
  m_earlyName.clear();
}

bool MainWindow::isSourceAvailable(const QString& name)
{
  const QByteArray n = name.toUtf8();
  return kvOSFileExists(n.constData()) || kvOSIsNetworkSource(n.constData());
}

bool MainWindow::isNetworkStream(const QString& name)
{
  return kvOSIsNetworkStream(name.toUtf8().constData()) != 0;
}

void MainWindow::openMedia(QStringList names)
{
  QSettings settings("Corvane", "lumrix");
  setCursor(Qt::BusyCursor);
  m_inPoint = 0;
  m_outPoint = -1;
  const QString version = appVersionString();
  for (const WalkStep& step : walkNames(names, m_platform, version, NameTests::system())) {
    setWindowTitle(step.title);
    if (step.verdict == NameVerdict::TooLong)
      qWarning().noquote() << QString("Open refused: a name of %1 characters does not fit the engine's %2")
                                  .arg(step.name.size())
                                  .arg(kWideNameCapacity);
    if (step.action == WalkStep::PlayList) {
      if (m_transport) {
        m_transport->setMediaName(step.name);
        m_transport->setViewType(3);
      }
    } else if (step.action == WalkStep::Open) {
      openFirstValid(step.name, settings);
    }
  }
  dropEarlyOpen();
  takeScopeRequests();
  QApplication::restoreOverrideCursor();
  setCursor(Qt::ArrowCursor);
  emit fileLoad();
}

void MainWindow::openFirstValid(const QString& name, QSettings& settings)
{
  std::vector<wchar_t> wide;
  if (!toWideName(name, wide)) return; // refused by the walk already
  m_currentFile = name;
  setOpenFilePath(name);

  const bool wasOpen = g_previewEngine != nullptr;
  int32_t state = 0;
  double speed = 0;
  if (wasOpen) {
    state = KVPreview_CurState(g_previewEngine);
    speed = KVPreview_CurSpeed(g_previewEngine);
  }
  if (wasOpen && m_transport && m_transport->displayMode() != 0) {
    displayPicture();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (m_scopePanel) m_scopePanel->stopScope();
  }

  MEDIACMD meters;
  initMediaCmd(&meters, MCMD_PAUSE);
  if (wasOpen) {
    meters.command = 14;
    meters.flags = 0x10550;
    meters.speed = 0;
    meters.item = kItemMeters;
    KVPreview_SetMode(g_previewEngine, &meters);
  } else {
    if (meterBlockFromSettings(meters, settings)) m_meterDefaultsDue = true;
  }

  if ((state == KVPREVIEW_STATE_PAUSE || state == KVPREVIEW_STATE_STOP) && m_transport &&
      m_transport->markIn() == m_transport->currentTimecode())
    m_transport->clearMarks();

  const int32_t playMode = wasOpen ? KVPreview_PlayMode(g_previewEngine) : 1;
  const uint32_t openFlags = engineOpenFlags();

  // The early open of this very name is this open (the same play mode and
  // flags, made on the surface's textures); of another name it goes first,
  // so only one engine holds the outputs.
  const bool takeEarly = m_earlyOpened && !wasOpen && m_earlyName == name;
  if (!takeEarly) dropEarlyOpen();

  if (wasOpen && m_container) {
    m_container->setVisible(false);
    m_container->freeBuffers();
  }
  void* window = takeEarly ? m_earlyWindow
                 : m_container ? reinterpret_cast<void*>((intptr_t)(int64_t)m_container->createTextures())
                               : nullptr;

  int32_t result;
  {
    // No other thread is inside an engine call while it is replaced.
    PreviewEngineSwap swap;
    if (takeEarly) {
      *swap.handle() = m_earlyEngine;
      result = m_earlyResult;
      m_earlyEngine = nullptr;
      m_earlyOpened = false;
      m_earlyName.clear();
    } else {
      result = KVPreview_Open(wide.data(), window, playMode, openFlags, swap.handle());
    }
  }
  if (g_previewEngine) {
    postOpenSetUp(name, state, speed, meters, settings);
  } else {
    // The engine said why; the title and the log keep it.
    setWindowTitle(failedTitle(m_platform, appVersionString(), name, result));
    qCritical().noquote() << QString("ERROR: cannot open <%1>: engine result 0x%2")
                                 .arg(name)
                                 .arg(QString::number((uint32_t)result, 16).toUpper(), 8, QChar('0'));
    g_sourceBaseName.clear();
    g_qcDatabasePath.clear();
    setMediaFile(QString());
  }
  if (m_container) m_container->setVisible(true);
  if (g_previewEngine) sourceGeometry(name, settings);
  if (m_scopePanel) m_scopePanel->resetLinevalue();
  if (m_container) m_container->updateGL();
}

void MainWindow::postOpenSetUp(const QString& name, int32_t state, double speed, MEDIACMD& meters,
                               QSettings& settings)
{
  KVPREVIEW engine = g_previewEngine;
  g_sourceBaseName = QFileInfo(name).completeBaseName();
  g_qcDatabasePath = qcDatabasePathFor(name);
  setMediaFile(name);
  // The display colours the settings apply, panel or not.
  if (m_configPanel) m_configPanel->updateColorSettings();
  else QConfigToolWidget::sendStoredColorSettings();
  const bool stream = isNetworkStream(name);
  if (m_appControl) {
    m_appControl->setControlsEnabled(true);
    m_appControl->setBusy(stream);
  }
  m_showControl = false;
  if (m_modeMenu) m_modeMenu->setEnabled(true);
  if (m_captionsMenu) m_captionsMenu->setEnabled(true);
  if (m_closeMediaAction) m_closeMediaAction->setEnabled(true);
  if (m_exportAction) m_exportAction->setEnabled(!stream);

  if (m_timeoutThread)
    m_timeoutThread->startFrameInterval(pollIntervalFor(KVPreview_SourceRate(engine), KVPreview_SourceScale(engine)));

  meters.command = 15;
  meters.flags = 0x10550;
  meters.item = kItemMeters;
  KVPreview_SetMode(engine, &meters);

  if (m_container) m_container->setStandardFlag(standardFlag());
  if (m_savedScopeMode >= 0) {
    setScopeView(m_savedScopeMode);
    m_savedScopeMode = m_displayMode;
  }
  if (m_savedMeterType >= 0) {
    if (m_transport) m_transport->setVolume(m_savedMeterType);
    m_savedMeterType = -1;
  }

  const int32_t length = KVPreview_Duration(engine);
  const bool networkStream = !QFileInfo(name).exists() && stream;
  if (m_transport) {
    m_transport->setMediaName(name);
    if (networkStream) {
      setWindowTitle(openedTitle(m_platform, appVersionString(), name));
      m_transport->setSeekDisabled(true);
    } else {
      setWindowTitle(openedTitle(m_platform, appVersionString(), QFileInfo(name).fileName()));
      m_transport->setSeekDisabled(false);
      m_transport->setRange(0, length);
    }
    m_transport->refreshView();
    m_transport->resetDisplay();
    // A live source has no still to stop on: it plays as it arrives.
    if (networkStream || (state == KVPREVIEW_STATE_PLAY && speed > 0)) m_transport->onClickFwdPlay();
  } else {
    setWindowTitle(openedTitle(m_platform, appVersionString(), networkStream ? name : QFileInfo(name).fileName()));
  }
  sendLoaded();

  if (m_transport) m_transport->setControlsEnabled(true);
  if (m_shaderConfig) m_shaderConfig->resetMode();
  // The stored scene routes the sound now, panel or not.
  if (m_routingPanel) {
    m_routingPanel->refreshChannels();
    m_routingPanel->applySelectedScene();
  } else {
    if (QAudioChannelsWidget::routeStoredScene()) m_defaultScenesDue = true;
  }
  panelsTakeSource();

  if (m_ccValue != 0) {
    if (m_ccType == 0x1111) {
      const QString file = chooseCaptionFile();
      if (file.isEmpty()) {
        setCaptionType(1, 0);
        checkCaptionAction("Disabled");
      } else {
        MEDIACMD cc;
        initMediaCmd(&cc, 15);
        cc.flags = 0x12000;
        cc.item = 31;
        const QByteArray path = file.toUtf8();
        const size_t n = (size_t)path.size() < sizeof cc.data - 1 ? (size_t)path.size() : sizeof cc.data - 1;
        memcpy(cc.data, path.constData(), n);
        cc.data[n] = 0;
        KVPreview_SetMode(engine, &cc);
      }
    } else {
      setCaptionType(m_ccType, m_ccValue);
      checkCaptionAction(captionActionText(m_ccType));
    }
  } else {
    setCaptionType(1, 0);
  }

  if (networkStream && m_transport) m_transport->onClickFwdPlay();
  if (m_scopePanel) m_scopePanel->startScope();
  if (m_trackInfoPanel) m_trackInfoPanel->loadMedia(0);
  Q_UNUSED(settings);
}

void MainWindow::panelsTakeSource()
{
  KVPREVIEW engine = g_previewEngine;
  if (!engine) return;
  if (m_comparePanel) m_comparePanel->loadCompare();
  if (m_audioPanel) m_audioPanel->refreshSource();
  if (m_scopePanel) m_scopePanel->clearLineSelect();
  if (m_fileCheckPanel) m_fileCheckPanel->setFile(QString(), true);
  const int32_t width = KVPreview_SourceWidth(engine), height = KVPreview_SourceHeight(engine);
  if (m_dataViewPanel) {
    m_dataViewPanel->setDataLine(width, height);
    updateLineNumbering();
  }
  if (m_scopePanel) {
    if (m_scopePanel->isVisible()) m_scopePanel->updateAllScopes();
    m_scopePanel->resizeVideo(width, height);
  }
  if (!m_lineSelectCoupled && m_dataViewPanel && m_scopePanel) {
    connect(m_dataViewPanel, SIGNAL(reflectOnScope(bool, int, int)), m_scopePanel,
            SLOT(updateLineSelect(bool, int, int)));
    connect(m_scopePanel, SIGNAL(reflectOnDataView(bool, int, int)), m_dataViewPanel,
            SLOT(updateLineSelect(bool, int, int)));
    m_lineSelectCoupled = true;
  }
}

void MainWindow::checkCaptionAction(const QString& text)
{
  if (!m_ccMenu || text.isEmpty()) return;
  for (QAction* a : m_ccMenu->actions())
    if (a->isCheckable() && a->text() == tr(text.toUtf8().constData())) {
      a->setChecked(true);
      return;
    }
}

void MainWindow::sourceGeometry(const QString& name, QSettings& settings)
{
  KVPREVIEW engine = g_previewEngine;
  const int32_t width = KVPreview_SourceWidth(engine), height = KVPreview_SourceHeight(engine);
  if (m_container) m_container->SetVideoSize(name, width, height);
  if (m_scopePanel) m_scopePanel->setVideoSize(name, width, height);
  const int32_t rate = KVPreview_SourceRate(engine), scale = KVPreview_SourceScale(engine);
  if (m_container && rate > 0 && scale > 0) m_container->setFrameRate((double)rate / scale);
  if (width > 720) {
    applyCheckedAspect();
    return;
  }
  int wide = 0;
  if (settingsInt(settings, "SDAspectRatio16by9", &wide)) {
    if (wide) {
      aspect169(false);
      sendAspect(0x100009);
    } else {
      aspect43(false);
      sendAspect(0x40003);
    }
  } else {
    aspectDefault();
    applyCheckedAspect();
  }
}

void MainWindow::openSingleMedia(QString name) { openMedia(QStringList() << name); }

bool MainWindow::loadMediaIfNew(QString name)
{
  if (!name.isEmpty() && QFileInfo(name).isFile() && name != m_currentFile) {
    openSingleMedia(name);
    return true;
  }
  if (m_transport) m_transport->markPlayItem(name);
  return false;
}

void MainWindow::requestDelayedLoad(QString name) { emit delayedLoad(QStringList() << name); }

void MainWindow::onOpenFile() { onClickOpen(); }

void MainWindow::onClickOpen()
{
  QSettings settings("Corvane", "lumrix");
  QString folder = settings.value("loadpath").toString();
  QString filter = settings.value("filter").toString();
  if ((QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) && m_mediaBrowser) {
    m_mediaBrowser->saveState(true, true);
    if (m_transport) m_transport->hide();
    m_containerWasShown = m_container && m_container->isVisible();
    if (m_containerWasShown) m_container->hide();
    onAnimateControl();
    return;
  }
  if (!QFileInfo(folder).exists()) folder.clear();
  const QStringList files = QFileDialog::getOpenFileNames(nullptr, tr("Load Media..."), folder, openDialogFilter(), &filter);
  if (files.isEmpty()) return;
  openMedia(files);
  settings.setValue("loadpath", QFileInfo(files.first()).absolutePath());
  settings.setValue("filter", filter);
}

void MainWindow::onOpenNetwork()
{
  QSettings settings("Corvane", "lumrix");
  QStringList recent = settings.value("net_source").toStringList();
  if (recent.size() > 1 || !m_ndiNames.isEmpty()) {
    const QString chosen =
        QMultiInput::getItem(this, tr("Open url"), tr("Enter the network address"), recent + m_ndiNames);
    if (chosen.isEmpty()) return;
    if (!m_ndiNames.contains(chosen)) settings.setValue("net_source", recentAfterChoice(recent, chosen));
    openSingleMedia(chosen);
    return;
  }
  QInputDialog dialog;
  dialog.setLabelText(tr("Open url"));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.resize(750, 100);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString text = dialog.textValue();
  if (text.isEmpty()) return;
  if (!recent.contains(text)) recent.prepend(text);
  settings.setValue("net_source", recent);
  openSingleMedia(text);
}

void MainWindow::onCloseMedia()
{
  if (!g_previewEngine) return;
  KVPREVIEW engine;
  {
    // Taken away first: no other thread reaches it once the hold ends.
    PreviewEngineSwap swap;
    engine = *swap.handle();
    *swap.handle() = nullptr;
  }
  QCoreApplication::processEvents();
  KVPreview_Close(engine);
  g_qcDatabasePath.clear();
  g_sourceBaseName.clear();
  setOpenFilePath(QString());
  setMediaFile(QString());
  if (m_appControl) {
    m_appControl->setControlsEnabled(false);
    if (m_modeMenu) m_modeMenu->setEnabled(false);
    if (m_captionsMenu) m_captionsMenu->setEnabled(false);
    if (m_closeMediaAction) m_closeMediaAction->setEnabled(false);
  }
  if (m_trackInfoPanel) m_trackInfoPanel->clear();
  if (m_fileCheckPanel) m_fileCheckPanel->setFile(QString(), true);
  if (m_comparePanel) m_comparePanel->updateCompare();
  if (m_transport) {
    m_transport->clearMarks();
    m_transport->setPosition(0);
  }
}

void MainWindow::onReloadMedia()
{
  if (!g_previewEngine) return;
  const int32_t position = KVPreview_CurPosition(g_previewEngine, nullptr);
  const QString path = getOpenFilePath();
  onCloseMedia();
  openSingleMedia(path);
  if (g_previewEngine) KVPreview_Seek(g_previewEngine, position);
}

void MainWindow::onLoadFile(QString file) { openSingleMedia(file); }
void MainWindow::onLoadPlayItem(QString file) { loadMediaIfNew(file); }
void MainWindow::onFileSubmitted(QString file) { loadMediaIfNew(file); }

void MainWindow::onMediaSelected()
{
  // One Escape may reach both the window's filter and a panel's forwarded
  // key: only the first ends the choice.
  if (!m_mediaBrowser || m_mediaBrowser->isHidden()) return;
  void* handle = nullptr;
  m_mediaBrowser->selectedMedia(&handle);
  if (m_transport) m_transport->show();
  if (m_containerWasShown && m_container) m_container->show();
  const QString file = m_mediaBrowser->currentFile();
  if (!file.isEmpty()) {
    QCoreApplication::processEvents();
    QSettings browser("Corvane", "voVozoVedorev");
    browser.beginGroup("lumrix");
    QString folder = m_mediaBrowser->currentFolder();
    if (folder.compare("Recent", Qt::CaseInsensitive) == 0) folder = QFileInfo(file).absolutePath();
    browser.setValue("lastpath", folder);
    browser.endGroup();
    openSingleMedia(file);
  }
  if (handle) {
    MFHANDLE h = static_cast<MFHANDLE>(handle);
    mfClose(&h);
  }
  if (g_previewEngine && m_scopePanel) m_scopePanel->mediaSelected();
  takeScopeRequests();
  onAnimateControl();
}

void MainWindow::onDelayedLoad(const QStringList& files) { openMedia(files); }

void MainWindow::onActivateOther(QString message)
{
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  const HandOver h = parseHandOver(message);
  if (h.hello) return;
  // The message's values replace the start options they name.
  StartOptions& o = startOptions();
  if (!h.startTc.isEmpty()) o.startTimecode = h.startTc.left(29);
  if (h.hasStartFrame) o.startFrame = h.startFrame;
  if (h.fullScreen) o.fullScreen = true;
  if (h.noTcOverlay) o.timecodeOverlayOff = true;
  if (!h.file.isEmpty() && QFileInfo(h.file).isFile()) loadMediaIfNew(h.file);
  runStartPosition(this);
}

void MainWindow::onTimeOut()
{
  KVPREVIEW engine = g_previewEngine;
  if (!engine) {
    if (m_transport) m_transport->setActive(false);
    return;
  }
  if (m_mediaBrowser && m_mediaBrowser->isVisible()) return;
  int tcSource = 0;
  if (m_transport) {
    m_transport->setActive(true);
    m_transport->updateStatus();
    tcSource = m_transport->engineTcSource();
    if (m_container) m_container->updateTimecode(tcSource);
  }
  const int32_t tc = KVPreview_CurTC(engine, tcSource, nullptr);
  // Normal play is the loop mode in the word's low four bits; its track
  // flags (a clip without sound carries 0x10000000) leave it normal.
  if (tc >= KVPreview_LastFrame(engine) && (KVPreview_PlayMode(engine) & 0xF) == 1 && m_transport)
    loadMediaIfNew(m_transport->playItemFor(m_currentFile));
  if (tc != m_lastPosition) {
    m_lastPosition = tc;
    sendTimecodeChange("position", tc);
  }
}
