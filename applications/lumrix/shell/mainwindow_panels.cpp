// The tool panels shown and hidden from the menus, the control panel and
// the keys, and the two interface forms (basic: the mini transport; full),
// remembered as "show_basic".
#include <QAction>
#include <QSettings>

#include "kv_app_base/least/appengine.h"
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
#include "shell/mainwindow.h"
#include "shell/qcomparetoolwidget.h"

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

void MainWindow::onShowTrackInfo() { toggle(m_trackInfoPanel); }
void MainWindow::onShowScope() { toggle(m_scopePanel); }
void MainWindow::onShowExport() { toggle(m_exportPanel); }
void MainWindow::onShowAudio() { toggle(m_audioPanel); }
void MainWindow::onShowRouting() { toggle(m_routingPanel); }
void MainWindow::onShowFramePlot() {}
void MainWindow::onShowCompare() { toggle(m_comparePanel); }
void MainWindow::onShowConform() { toggle(m_fileCheckPanel); }
void MainWindow::onShowDataView() { toggle(m_dataViewPanel); }
void MainWindow::onWatchConfig() { toggle(m_watchPanel); }

void MainWindow::onOpenConfig()
{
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
