/*
 * Keeps the main window's placement between runs and passes messages from other instances on as
 * signals. The constructor scales for the screen and then restores the geometry; closing the
 * window saves it before the base class handles the event. Both directions share two settings,
 * "fullscreen" and "position", and which of them exist decides how the window comes up.
 */
#include "mainwindowkv.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "kv_app_base/style/kvtheme.h"

MainWindowKV::MainWindowKV(QWidget* parent) : QMainWindow(parent, Qt::WindowFlags())
{
  initDpiScale(this);
  restoreGeometrySettings();
}

MainWindowKV::~MainWindowKV() = default;

void MainWindowKV::closeEvent(QCloseEvent* event)
{
  saveGeometrySettings();
  QMainWindow::closeEvent(event);
}

// The instance number is ignored; the bytes are read as UTF-8 and leave through the same signal
// that ping() emits.
void MainWindowKV::receivedMessage(int, QByteArray message) { emit activateOther(QString::fromUtf8(message)); }

void MainWindowKV::ping(QString message) { emit activateOther(message); }

void MainWindowKV::saveGeometrySettings()
{
  QSettings settings("Corvane", "lumrix");
  const Qt::WindowStates state = windowState();
  // "position" is not written here, so the last normal placement survives and the screen-filling
  // rectangle never replaces it.
  if (state == Qt::WindowMaximized || isFullScreen()) {
    settings.setValue(tr("fullscreen"), isFullScreen() ? 1 : 0);
  } else if (state != Qt::WindowMinimized) {
    settings.setValue(tr("fullscreen"), 0);
    settings.setValue(tr("position"), geometry());
  } else {
    // A minimized window also leaves "position" alone, keeping the placement from an earlier save.
    settings.setValue(tr("fullscreen"), 0);
  }
}

void MainWindowKV::restoreGeometrySettings()
{
  QSettings settings("Corvane", "lumrix");
  bool placed = false;
  bool maximized = false;
  if (settings.contains(tr("fullscreen"))) {
    if (settings.contains(tr("position"))) {
      const QRect rect = settings.value(tr("position")).toRect();
      setGeometry(rect);
      // The screen that held the window may be gone since the last run; the geometry set above
      // stands unless its corner is off every screen.
      keepOnScreen(rect);
      placed = true;
    }
    // INI settings hand numbers back as text.
    if (settings.value(tr("fullscreen")).toInt() == 1) {
      showMaximized();
      maximized = true;
    }
  } else if (settings.contains(tr("position"))) {
    setGeometry(settings.value(tr("position")).toRect());
    placed = true;
  }
  // Reached with nothing usable stored, as on a first start. On a 1920x1080 screen at the origin
  // the centre is (959, 539), so a 1080x720 window goes to (419, 179).
  if (!placed && !maximized) {
    resize(1080, 720);
    const QRect screen = QApplication::desktop()->screenGeometry(this);
    const QPoint centre = screen.center();
    move(centre.x() - width() / 2, centre.y() - height() / 2);
  }
}

void MainWindowKV::keepOnScreen(const QRect& rect)
{
  // Only the top-left corner is tested, so a window that starts on a screen but reaches past its
  // edge stays where it is.
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().contains(rect.topLeft())) return;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  const QRect screen = primary->geometry();
  int x, y, w = rect.width(), h = rect.height();
  // Width and height are fitted separately. A 2000x900 window on a 1920x1080 primary screen at the
  // origin becomes 1900 wide at x 10, keeps its height and is centred at y 89.
  if (screen.width() < w) {
    w = screen.width() - 20;
    x = screen.x() + 10;
  } else {
    x = screen.center().x() - w / 2;
  }
  if (screen.height() < h) {
    h = screen.height() - 20;
    y = screen.y() + 10;
  } else {
    y = screen.center().y() - h / 2;
  }
  setGeometry(x, y, w, h);
}
