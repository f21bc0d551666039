// Small view and control requests from the transport, the video container,
// the control panel and the tool panels: full screen, the pop-up menus at
// the transport's buttons, the play-mode cycle, the transport's fading and
// the pointer, picture-adjustment values and the watch folder.
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kvpreview.h"
#include "kv_ctrl_base/controlgroup/qcontrolcolor.h"
#include "watch/qkvwatchobject.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"

void MainWindow::onFullScreen(bool fullscreen)
{
  if (fullscreen)
    showFullScreen();
  else
    showNormal();
  sendFullScreenState();
}

void MainWindow::onToggleFull()
{
  if (!m_transport) return;
  if (isFullScreen()) {
    // The transport answers with fullscreen(false), which leaves full screen.
    m_transport->setFullScreen(false);
    if (!m_transport->isLocked()) m_transport->setLocked(true);
  } else {
    m_transport->setFullScreen(true);
    if (m_transport->isLocked()) m_transport->setLocked(false);
  }
  if (m_container) m_container->setFullScreen(true);
}

// Where a pop-up menu opens below a transport button: the button's
// bottom-left corner in screen terms, two pixels lower, moved left by `dx`.
static QPoint belowButton(MainWindow* w, const QRect& button, int dx)
{
  QTransport* t = w->m_transport;
  return QPoint(button.left() + t->x() + w->x() - dx, button.bottom() + t->y() + w->y() + 2);
}

void MainWindow::onClickSafeMarkers()
{
  if (!g_previewEngine || !m_transport || !m_safeAreaMenu) return;
  m_safeAreaMenu->popup(belowButton(this, m_transport->safeMarkersButtonRect(), 0));
}

void MainWindow::onClickCC()
{
  if (!g_previewEngine || !m_transport || !m_ccMenu) return;
  m_ccMenu->popup(belowButton(this, m_transport->ccButtonRect(), 38));
}

void MainWindow::onClickDisplay()
{
  if (!g_previewEngine || !m_aspectMenu) return;
  m_aspectMenu->popup(QCursor::pos());
}

void MainWindow::onPlaybackMode()
{
  if (g_previewEngine) showPlaybackMode();
}

void MainWindow::onSetCCType()
{
  if (g_previewEngine) showCCControl();
}

void MainWindow::onClickMode()
{
  if (!g_previewEngine) return;
  uint32_t mode = (uint32_t)KVPreview_PlayMode(g_previewEngine) & 0xF;
  // Loop, palindrome and mode 8 in turn, skipping those the engine
  // refuses; an engine refusing all three keeps its mode.
  for (int tries = 0; tries < 3; ++tries) {
    mode = mode == 2 ? 4 : mode == 4 ? 8 : 2;
    if (KVPreview_PlayModeSupported(g_previewEngine, mode) != -1) {
      setPlayMode(mode);
      return;
    }
  }
}

void MainWindow::onLockTransport() { layoutWindow(); }
void MainWindow::onReposition() { layoutWindow(); }

void MainWindow::onNewPictureArea(long cxPicture, long cyPicture)
{
  if (cxPicture == m_pictureWidth && cyPicture == m_pictureHeight) return;
  m_pictureWidth = (int32_t)cxPicture - 12;
  m_pictureHeight = (int32_t)cyPicture;
  layoutWindow();
}

void MainWindow::onOpacityZero(bool zero)
{
  if (zero == m_opacityZero) return;
  m_opacityZero = zero;
  if (zero) {
    if (m_transport) m_transport->hide();
    if (m_container) m_container->setShowTimecode(true);
    QTimer::singleShot(500, this, SLOT(hideCursor()));
  } else {
    setCursor(Qt::ArrowCursor);
    if (m_transport && m_transport->isHidden()) {
      m_transport->show();
      m_transport->update();
      if (m_container) m_container->setShowTimecode(true);
    }
  }
  layoutWindow();
}

void MainWindow::hideCursor()
{
  if (m_transport && m_transport->isLocked()) setCursor(Qt::BlankCursor);
}

void MainWindow::processMouseEvent(QMouseEvent* event)
{
  if (m_transport) m_transport->hoverPoint(event);
}

void MainWindow::onBriscaThemeChanged()
{
  const QString sheet = menuStyleSheetSized(11);
  for (QMenu* m : {m_contextMenu, m_ccMenu})
    if (m) m->setStyleSheet(sheet);
}

// Each adjustment takes its own knob's read-out; the brightness one is the
// control's plain values().
void MainWindow::onChangedBrightness(QControlColor* pWidget)
{
  if (pWidget) pWidget->values(m_brightness);
}

void MainWindow::onChangedContrast(QControlColor* pWidget)
{
  if (pWidget) pWidget->contrastValues(m_contrast);
}

void MainWindow::onChangedGamma(QControlColor* pWidget)
{
  if (pWidget) pWidget->gammaValues(m_gamma);
}

void MainWindow::onStartWatch(QString source, QString target, QString action)
{
  if (m_watchObject) m_watchObject->startWatch(source, target, action);
}

void MainWindow::onStopWatch()
{
  if (m_watchObject) m_watchObject->stopWatch();
}

void MainWindow::onApplicationActivated(bool) {}
void MainWindow::onDisplay() {}
