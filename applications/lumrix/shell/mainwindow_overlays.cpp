// The three overlays over the window's left edge: the control panel, shown
// while the pointer rests on the strip along that edge, and the mode and
// caption select bars, opened on request. Requests only set flags; the
// animation timer applies them in one place. Also the tool panels' reports
// of their visibility and their unused keys.
#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "mediabrowser.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "shell/overlayareas.h"

namespace {

int transportHeightOf(QTransport* t) { return t ? t->height() : 0; }

QSize desktopSize()
{
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->virtualGeometry().size() : QSize();
}

} // namespace

bool MainWindow::isPointerOverControl()
{
  const bool barOpen = (m_ccSelect && m_ccSelect->isVisible()) || (m_modeSelect && m_modeSelect->isVisible());
  return controlStrip(rect(), barOpen, transportHeightOf(m_transport)).contains(mapFromGlobal(QCursor::pos()));
}

void MainWindow::trackPosition()
{
  if (!m_pointerInside) return;
  const bool over = isPointerOverControl();
  if (over && !m_pointerOverControl) {
    m_pointerOverControl = true;
    QTimer::singleShot(250, this, SLOT(showControl()));
  } else if (!over && m_pointerOverControl) {
    m_pointerOverControl = false;
    m_controlClosedByChoice = false;
    QTimer::singleShot(25, this, SLOT(hideControl()));
  }
}

void MainWindow::showControl()
{
  if (!m_appControl) return;
  if (m_controlClosedByChoice && g_previewEngine) return;
  if (!g_previewEngine || isPointerOverControl()) {
    m_showControl = true;
    if (!g_previewEngine) m_appControl->raise();
  }
}

void MainWindow::hideControl()
{
  if (!m_appControl) return;
  m_showCcSelect = false;
  m_showModeSelect = false;
  // With no source the control panel is the way in: it stays.
  if (g_previewEngine) m_showControl = false;
}

void MainWindow::closeControlAfterChoice()
{
  // With no source the control panel is the way in: it stays.
  if (!m_appControl || !g_previewEngine) return;
  m_showControl = false;
  m_showCcSelect = false;
  m_showModeSelect = false;
  m_appControl->hide();
  // The pointer still rests where the entry was: the control panel comes up
  // again once the pointer has left the strip and come back.
  m_pointerOverControl = isPointerOverControl();
  m_controlClosedByChoice = m_pointerOverControl;
}

void MainWindow::showPlaybackMode()
{
  if (!m_modeSelect) return;
  if (m_modeSelect->isVisible()) {
    m_showModeSelect = false;
    m_showCcSelect = false;
  } else {
    m_modeSelect->show();
    m_showModeSelect = true;
  }
}

void MainWindow::hidePlaybackMode()
{
  if (m_modeSelect) m_showModeSelect = false;
}

void MainWindow::showCCControl()
{
  if (!m_ccSelect) return;
  if (m_ccSelect->isVisible()) {
    m_ccSelect->hide();
    m_showCcSelect = false;
  } else {
    m_ccSelect->show();
    m_showModeSelect = false;
    m_showCcSelect = true;
  }
}

void MainWindow::hideCCControl()
{
  if (m_ccSelect) m_showCcSelect = false;
}

void MainWindow::onAnimateControl()
{
  const int interval = g_previewEngine ? 100 : 1000;
  if (m_animateTimer && m_animateTimer->interval() != interval) m_animateTimer->setInterval(interval);
  const struct {
    QWidget* overlay;
    bool shown;
  } rows[] = {{m_appControl, m_showControl}, {m_ccSelect, m_showCcSelect}, {m_modeSelect, m_showModeSelect}};
  // The overlays are windows of their own: while the media browser takes
  // the window's place they would stand over it.
  const bool browsing = m_mediaBrowser && !m_mediaBrowser->isHidden();
  for (const auto& r : rows) {
    if (!r.overlay) continue;
    if (r.shown && !browsing && r.overlay->isHidden()) r.overlay->show();
    if (browsing && r.overlay->isVisible()) r.overlay->hide();
    if (!r.shown && r.overlay->isVisible()) r.overlay->hide();
  }
}

void MainWindow::enterEvent(QEvent* event)
{
  MainWindowKV::enterEvent(event);
  m_pointerInside = true;
}

void MainWindow::leaveEvent(QEvent* event)
{
  MainWindowKV::leaveEvent(event);
  m_pointerInside = false;
  if (m_pointerOverControl && !isPointerOverControl()) {
    m_pointerOverControl = false;
    m_controlClosedByChoice = false;
    QTimer::singleShot(100, this, SLOT(hideControl()));
  }
}

void MainWindow::focusInEvent(QFocusEvent*) {}

void MainWindow::repositionOverlays()
{
  if (!m_appControl) return;
  const OverlayPlacement p = placeOverlays(geometry(), transportHeightOf(m_transport), desktopSize(),
                                           m_appControl->isPanelVisible(), m_appControl->panelTop());
  if (!g_previewEngine) m_controlWidth = p.control.width();
  m_appControl->setGeometry(p.control);
  for (QWidget* bar : {(QWidget*)m_modeSelect, (QWidget*)m_ccSelect})
    if (bar) bar->setGeometry(p.bars);
  if (m_container) m_container->updateGL();
}

namespace {

// The words a panel's title is matched against, in order; the first that
// the title contains (ignoring case) decides.
struct PanelButton {
  const char* word;
  void (QAppControl::*mark)(bool); // null: no button
};
const PanelButton kPanelButtons[] = {
    {"Media Info", &QAppControl::setMediaInfo},       {"Export Media", &QAppControl::setExportMedia},
    {"Audio Routing", &QAppControl::setAudioRouting}, {"Audio Meters", &QAppControl::setAudioMeters},
    {"Wave/Vectorscope", &QAppControl::setWaveVector}, {"Data View", &QAppControl::setDataView},
    {"Analysis", &QAppControl::setAnalysis},          {"Compare", &QAppControl::setCompare},
    {"File Check", &QAppControl::setFileCheck},       {"Watch Folder", &QAppControl::setWatchFolder},
    {"Display Mode", nullptr},                        {"Data", nullptr},
};

struct PanelAction {
  const char* word;
  QAction* MainWindow::*action; // null: no action
};
const PanelAction kPanelActions[] = {
    {"Media Info", &MainWindow::m_trackInfoAction}, {"Wave/Vectorscope", &MainWindow::m_scopeAction},
    {"Export Media", &MainWindow::m_exportAction},  {"Audio Routing", &MainWindow::m_routingAction},
    {"Audio Meters", &MainWindow::m_audioAction},   {"Compare", &MainWindow::m_compareAction},
    {"Analysis", &MainWindow::m_framePlotAction},   {"File Check", &MainWindow::m_conformAction},
    {"Watch Folder", &MainWindow::m_watchFolderAction}, {"Data", &MainWindow::m_dataViewAction},
    {"Display Mode", nullptr},
};

bool titleHas(const QString& title, const char* word)
{
  return title.contains(MainWindow::tr(word), Qt::CaseInsensitive);
}

} // namespace

void MainWindow::onTrackVisible(QString title, bool visible)
{
  // Panels hidden by the shutdown keep the visibility they had.
  if (m_closed) return;
  QSettings settings("Corvane", "lumrix");
  settings.beginGroup(title);
  settings.setValue("visible", visible);
  settings.endGroup();
  if (m_appControl)
    for (const PanelButton& b : kPanelButtons)
      if (titleHas(title, b.word)) {
        if (b.mark) (m_appControl->*(b.mark))(visible);
        break;
      }
  for (const PanelAction& a : kPanelActions)
    if (titleHas(title, a.word)) {
      QAction* action = a.action ? this->*(a.action) : nullptr;
      if (action) action->setChecked(visible);
      break;
    }
}

void MainWindow::onKeyEvent(QObject* object, QEvent* event)
{
  if (!event) return;
  if (event->type() == QEvent::KeyRelease) processKeyRelease(object, static_cast<QKeyEvent*>(event));
  if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (m_mediaBrowser && m_mediaBrowser->isVisible()) onMediaSelected();
  } else if (event->type() == QEvent::KeyPress) {
    processKeyEvent(object, static_cast<QKeyEvent*>(event));
  }
}
