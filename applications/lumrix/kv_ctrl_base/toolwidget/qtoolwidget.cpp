#include "qtoolwidget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QRect>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include "kv_app_base/style/kvtheme.h"

QToolWidget::QToolWidget(const QString& title, QWidget* owner) : QWidget(owner), m_title(title)
{
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  setWindowTitle(title);
  if (owner) {
    connect(this, SIGNAL(trackVisible(QString,bool)), owner, SLOT(onTrackVisible(QString,bool)));
    connect(this, SIGNAL(postKeyEvent(QObject*,QEvent*)), owner, SLOT(onKeyEvent(QObject*,QEvent*)));
    connect(this, SIGNAL(filesDropped(const QStringList&)), owner, SLOT(onDelayedLoad(const QStringList&)));
  }
  installEventFilter(this);
  setAcceptDrops(true);
  QSettings settings("Corvane", "lumrix");
  settings.beginGroup(m_title);
  if (!settings.contains("geometry")) move(100, 100);
}

QToolWidget::~QToolWidget() = default;

void QToolWidget::closing() { saveSettings(); }

void QToolWidget::setTrackVisible(bool visible)
{
  emit trackVisible(m_title, visible);
  if (visible) raise();
}

void QToolWidget::restoreSettings(bool restoreGeometry, bool restoreVisibility)
{
  QSettings settings("Corvane", "lumrix");
  settings.beginGroup(m_title);
  if (settings.contains("geometry") && restoreGeometry)
    setGeometry(settings.value("geometry").toRect());
  else
    resize(640, 540);
  if (settings.contains("visible") && restoreVisibility)
    setVisible(settings.value("visible", false).toBool());
  else
    hide();
  settings.endGroup();
}

void QToolWidget::saveSettings()
{
  QSettings settings("Corvane", "lumrix");
  settings.beginGroup(m_title);
  settings.setValue("geometry", geometry());
  settings.setValue("visible", isVisible());
  settings.endGroup();
}

bool QToolWidget::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The main window quits on Return and Escape. Return belongs to the
    // field it was typed in (a line edit passes it on after committing);
    // Escape leaves the panel, or its full screen.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    if (key == Qt::Key_Escape) {
      if (event->type() == QEvent::KeyPress) {
        if (isFullScreen())
          showNormal();
        else
          hide();
      }
      return true;
    }
    emit postKeyEvent(watched, event);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void QToolWidget::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.fillRect(rect(), QColor(55, 55, 55));
  kvDrawDim(&painter, rect());
}

void QToolWidget::dragEnterEvent(QDragEnterEvent* event)
{
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void QToolWidget::dragMoveEvent(QDragMoveEvent* event)
{
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void QToolWidget::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void QToolWidget::dropEvent(QDropEvent* event)
{
  if (!event->mimeData()->hasUrls() || m_dropsDisabled) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Only local files are handed on: a web address has no path to open, and
  // an empty entry would reach the opener as a bad file name.
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files << url.toLocalFile();
  if (!files.isEmpty()) emit filesDropped(files);
}

void QToolWidget::showEvent(QShowEvent* event)
{
  QWidget::showEvent(event);
  setTrackVisible(true);
  ensureOnScreen(this);
}

void QToolWidget::hideEvent(QHideEvent* event)
{
  QWidget::hideEvent(event);
  setTrackVisible(false);
}

QList<QThread*>& toolThreads()
{
  static QList<QThread*> threads;
  return threads;
}

void terminateThreads()
{
  QList<QThread*>& threads = toolThreads();
  while (!threads.isEmpty()) {
    QThread* thread = threads.takeFirst();
    if (!thread) continue;
    thread->requestInterruption();
    thread->quit();
    thread->wait();
    delete thread;
  }
}
