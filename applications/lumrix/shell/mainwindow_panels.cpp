// The tool panels shown and hidden from the menus, the control panel and
// the keys, and the two interface forms (basic: the mini transport; full),
// remembered as "show_basic".
#include <QAction>
#include <QSettings>
#include <QTimer>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "placeholders/qaudiotoolwidget.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "kv_ctrl_base/eventsensitivity/qeventsensitivity.h"
#include "placeholders/qdataviewtoolwidget.h"
#include "export/qexporttoolwidget.h"
#include "kv_ctrl_base/filecheck/qfilechecktoolwidget.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "kv_ctrl_base/trackinfo/qtrackinfowidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "watch/qwatchtoolwidget.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "shell/qcomparetoolwidget.h"
#include "kvutil.h"

namespace {

void toggle(QWidget* panel)
{
  if (!panel) return;
  panel->setVisible(!panel->isVisible());
}

void storeBasic(bool basic) { QSettings("Corvane", "lumrix").setValue("show_basic", basic); }

} // namespace

void MainWindow::onShowBasic()
{
  if (m_showBasicAction) m_showBasicAction->setText(tr("Show Full"));
  if (m_transport) m_transport->setMini(true);
  if (m_interfaceModeAction) {
    // Both dropped first: a second call must not connect the slot twice.
    disconnect(m_interfaceModeAction, SIGNAL(triggered()), this, SLOT(onShowBasic()));
    disconnect(m_interfaceModeAction, SIGNAL(triggered()), this, SLOT(onShowAdvanced()));
    connect(m_interfaceModeAction, SIGNAL(triggered()), this, SLOT(onShowAdvanced()));
    m_interfaceModeAction->setText(tr("Advanced UI"));
  }
  storeBasic(true);
}

void MainWindow::onShowAdvanced()
{
  if (m_showBasicAction) m_showBasicAction->setText(tr("Show Basic"));
  if (m_transport) m_transport->setMini(false);
  if (m_interfaceModeAction) {
    disconnect(m_interfaceModeAction, SIGNAL(triggered()), this, SLOT(onShowAdvanced()));
    disconnect(m_interfaceModeAction, SIGNAL(triggered()), this, SLOT(onShowBasic()));
    connect(m_interfaceModeAction, SIGNAL(triggered()), this, SLOT(onShowBasic()));
    m_interfaceModeAction->setText(tr("Basic UI"));
  }
  storeBasic(false);
}

void MainWindow::onToggleMini()
{
  if (!m_transport) return;
  const bool mini = m_transport->toggleMini();
  if (m_showBasicAction) m_showBasicAction->setText(mini ? tr("Show Full") : tr("Show Basic"));
  storeBasic(mini);
}

void MainWindow::storeFirstStartDefaults()
{
  if (m_appControl) m_appControl->storeFirstStartDefaults();
  if (!m_systemBrowseDue && !m_meterDefaultsDue && !m_defaultScenesDue) return;
  // One settings object: its one sync writes them all.
  QSettings settings("Corvane", "lumrix");
  if (m_defaultScenesDue) QAudioChannelsWidget::storeDefaultScenes(settings);
  if (m_systemBrowseDue && !settings.contains("systembrowse")) settings.setValue("systembrowse", 1);
  if (m_meterDefaultsDue) {
    // Only what is still missing: a choice made meanwhile stays.
    settings.beginGroup("Audio Meters");
    for (const char* key : {"MeterType", "MeterScale"})
      if (!settings.contains(key)) settings.setValue(key, 0);
    settings.endGroup();
  }
  m_systemBrowseDue = m_meterDefaultsDue = m_defaultScenesDue = false;
}

void MainWindow::ensureToolPanels()
{
  // First: remote callers wait for it, the panels' user does not yet.
  startDueWebServer();
  makeDuePresence();
  makeDueSurface();
  storeFirstStartDefaults();
  if (m_toolPanelsMade || m_closed) return;
  m_toolPanelsMade = true;
  // The full transport bar, not shown at start in the basic interface.
  if (m_transport) m_transport->makeCommandBar();
  buildSplash();
  m_configPanel = new QConfigToolWidget("settings", 0, this);
  connect(m_configPanel, SIGNAL(loadFile(QString)), this, SLOT(onLoadFile(QString)));
  connect(m_configPanel, SIGNAL(checkNDI()), this, SLOT(onCheckNDI()));
  m_exportPanel = new QExportToolWidget(tr("Export Media"), 0, this);
  m_watchPanel = new QWatchToolWidget(tr("Watch Folder"), 0, this);
  m_trackInfoPanel = new QTrackInfoWidget(tr("Media Info"), 0, this);
  m_audioPanel = new QAudioToolWidget(tr("Audio Meters"), 0, this);
  m_scopePanel = new QWaveVectorToolWidget(tr("Wave/Vectorscope"), 1, this);
  connect(m_scopePanel, SIGNAL(showScope()), this, SLOT(onShowScopeView()));
  connect(m_scopePanel, SIGNAL(showData()), this, SLOT(onShowData()));
  connect(m_scopePanel, SIGNAL(snapShot(int)), this, SLOT(onSnapShot(int)));
  connect(m_scopePanel, SIGNAL(requestFile(bool,bool)), this, SLOT(onRequestFile(bool,bool)));
  // The panel connects it itself as well; one delivery either way.
  connect(m_scopePanel, SIGNAL(videoFlag(QString,bool)), this, SLOT(onVideoFlag(QString,bool)), Qt::UniqueConnection);
  m_dataViewPanel = new QDataViewToolWidget(tr("Data View"), 1, this);
  connect(this, SIGNAL(fileLoad()), m_dataViewPanel, SIGNAL(fileLoad()));
  m_routingPanel = new QAudioChannelsWidget(tr("Audio Routing"), 0, this);
  m_comparePanel = new QCompareToolWidget(tr("Compare"), 0, this);
  connect(m_comparePanel, SIGNAL(loadFile(QString)), this, SLOT(onLoadFile(QString)));
  m_fileCheckPanel = new QFileCheckToolWidget(tr("File Check"), 0, this);
  connect(m_fileCheckPanel, SIGNAL(loadFile(QString)), this, SLOT(onFileSubmitted(QString)));
  connect(m_fileCheckPanel, SIGNAL(processQuit()), this, SLOT(onProcessQuit()));
  // The scope panel hands the surface its own stored markers as it is made;
  // the safe areas the window's state turned on stay on, as when the panel
  // was made before that state was read.
  if (m_container) {
    if (m_actionSafeAction && m_actionSafeAction->isChecked()) m_container->setActionSafe(true);
    if (m_titleSafeAction && m_titleSafeAction->isChecked()) m_container->setTitleSafe(true);
  }
  // The log says when the start's deferred work came (after the first
  // picture, at a panel's first use, or by the fallback timer).
  if (!g_previewEngine) {
    ErrOut("Tool panels made (no source)\n");
    return;
  }
  ErrOut("Tool panels made (source %dx%d)\n", (int)KVPreview_SourceWidth(g_previewEngine),
         (int)KVPreview_SourceHeight(g_previewEngine));
  // What the open did for panels that did not exist yet. The routing panel
  // made its selectors from the open source and the stored scene already.
  panelsTakeSource();
  const QString name = getOpenFilePath();
  m_scopePanel->setVideoSize(name, KVPreview_SourceWidth(g_previewEngine), KVPreview_SourceHeight(g_previewEngine));
  m_scopePanel->resetLinevalue();
  m_scopePanel->startScope();
  m_trackInfoPanel->loadMedia(0);
}

void MainWindow::scheduleToolPanels()
{
  QTimer::singleShot(g_previewEngine ? 3000 : 0, this, SLOT(ensureToolPanels()));
}

void MainWindow::onShowTrackInfo() { ensureToolPanels(), toggle(m_trackInfoPanel); }
void MainWindow::onShowScope() { ensureToolPanels(), toggle(m_scopePanel); }
void MainWindow::onShowExport() { ensureToolPanels(), toggle(m_exportPanel); }
void MainWindow::onShowAudio() { ensureToolPanels(), toggle(m_audioPanel); }
void MainWindow::onShowRouting() { ensureToolPanels(), toggle(m_routingPanel); }
void MainWindow::onShowFramePlot() {}
void MainWindow::onShowCompare() { ensureToolPanels(), toggle(m_comparePanel); }
void MainWindow::onShowConform() { ensureToolPanels(), toggle(m_fileCheckPanel); }
void MainWindow::onShowDataView() { ensureToolPanels(), toggle(m_dataViewPanel); }
void MainWindow::onWatchConfig() { ensureToolPanels(), toggle(m_watchPanel); }

void MainWindow::onOpenConfig()
{
  ensureToolPanels();
  if (!m_configPanel) return;
  if (m_configPanel->isVisible()) {
    m_configPanel->hide();
    return;
  }
  m_configPanel->reloadCfgSettings(false);
  m_configPanel->show();
}

void MainWindow::onEventSensitivity()
{
  if (!showEventSensitivity(this, tr("Event Sensitivity"))) return;
  // The open source's scope engine reads the limits only when asked to.
  if (!g_previewEngine) return;
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = 64022;
  KVPreview_SetMode(g_previewEngine, &c);
}

void MainWindow::onShaderOptions()
{
  if (!g_previewEngine || !m_shaderConfig) return;
  if (m_shaderConfig->isVisible()) {
    m_shaderConfig->activateWindow();
    m_shaderConfig->hide();
  } else {
    m_shaderConfig->show();
  }
}
