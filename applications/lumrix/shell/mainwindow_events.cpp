// Drag and drop, the window's event filter, its window events and layout.
#include "shell/mainwindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "mediabrowser.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/dropdata.h"
#include "shell/glvideocontainer.h"
#include "shell/windowareas.h"

// Takes what Qt sends to the window and turns it into loads, key handling, shutdown and layout.
// Dropped data and file-open events both end in the delayedLoad signal, keys go from eventFilter
// to processKeyEvent or processKeyRelease, and a close of the window itself runs closing. Resizing
// leads to layoutWindow, which asks areaRect for the places of the transport and the video and
// moves the overlays last.
DropFolder& windowDropFolder()
{
  // Removed with the files in it when the process ends.
  static DropFolder folder;
  return folder;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
  switch (event->type()) {
  case QEvent::WindowActivate:
    if (m_appControl && m_showControl && m_appControl->isVisible()) m_appControl->activateWindow();
    break;
  case QEvent::Close:
    // The filter can see close events of other objects too; those must not shut the window down.
    if (watched == this) closing(true);
    break;
  case QEvent::KeyRelease: {
    auto* key = static_cast<QKeyEvent*>(event);
    processKeyRelease(watched, key);
    // Runs after the normal release handling, so the key's down bit is already cleared. Returning
    // true keeps this Escape from the watched object.
    if (m_mediaBrowser && m_mediaBrowser->isVisible() && key->key() == Qt::Key_Escape) {
      onMediaSelected();
      return true;
    }
    break;
  }
  case QEvent::KeyPress:
    // The result is not used, so a handled key still goes on to the base class's filter.
    processKeyEvent(watched, static_cast<QKeyEvent*>(event));
    break;
  case QEvent::FileOpen: {
    auto* open = static_cast<QFileOpenEvent*>(event);
    if (!open->url().isEmpty())
      emit delayedLoad(QStringList() << open->url().toString());
    else if (!open->file().isEmpty())
      emit delayedLoad(QStringList() << open->file());
    return false;
  }
  default:
    break;
  }
  return MainWindowKV::eventFilter(watched, event);
}

bool MainWindow::canAcceptDrop(QDropEvent* event) { return event && canAcceptDropData(event->mimeData()); }

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
  if (canAcceptDrop(event)) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
  if (canAcceptDrop(event)) event->acceptProposedAction();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void MainWindow::dropEvent(QDropEvent* event)
{
  if (!canAcceptDrop(event)) return;
  event->acceptProposedAction();
  // Playback stops before the names are collected, so an accepted drop that yields none still
  // stops it.
  if (g_previewEngine) KVPreview_Stop(g_previewEngine);
  const QStringList names = dropNames(event->mimeData(), windowDropFolder());
  if (!names.isEmpty()) emit delayedLoad(names);
}

void MainWindow::popupContextMenu()
{
  if (m_contextMenu) m_contextMenu->popup(QCursor::pos());
}

void MainWindow::onMouseRelease(QMouseEvent* event)
{
  if (event && event->button() == Qt::RightButton) popupContextMenu();
}

// Kind 0 is the transport, anything else the video. Without a transport, mini and locked stay
// false.
QRect MainWindow::areaRect(int kind)
{
  TransportPlacement t;
  t.fadedOut = m_opacityZero;
  t.mini = m_transport && m_transport->isMini();
  t.locked = m_transport && m_transport->isLocked();
  t.fullHeight = m_transportOffset.y();
  return kind == 0 ? transportArea(rect(), t) : videoArea(rect(), t);
}

void MainWindow::layoutWindow()
{
  // A faded-out transport keeps its old geometry, while areaRect still passes the fade on to the
  // video's placement.
  if (m_transport && !m_opacityZero) m_transport->setGeometry(areaRect(0));
  if (m_container) {
    m_container->setGeometry(areaRect(1));
    m_container->setFramed(false);
  }
  if (m_mediaBrowser) m_mediaBrowser->setGeometry(rect());
  repositionOverlays();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
  MainWindowKV::moveEvent(event);
  repositionOverlays();
  if (m_transport) m_transport->reposition();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
  MainWindowKV::resizeEvent(event);
  layoutWindow();
}

void MainWindow::showEvent(QShowEvent* event)
{
  MainWindowKV::showEvent(event);
  ensureOnScreen(this);
}

void MainWindow::hideEvent(QHideEvent* event)
{
  MainWindowKV::hideEvent(event);
  // Only minimizing takes the scope panel along; a plain hide leaves it as it is.
  if (isMinimized() && m_scopePanel && m_scopePanel->isVisible()) m_scopePanel->showMinimized();
}

void MainWindow::closeEvent(QCloseEvent* event) { MainWindowKV::closeEvent(event); }
