/*
 * Gives a tool window its link to the owner and its stored state. String-based connections carry
 * visibility changes, key presses and dropped files to slots of the owner, while geometry and
 * visibility go through QSettings in a group named by the title. Two panels with the same title
 * would therefore share one set of entries.
 */
#include "placeholders/qtoolwidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include "placeholders/calllog.h"

QToolWidget::QToolWidget(const QString& title, int number, QWidget* owner)
    : QWidget(owner, Qt::Tool), m_title(title), m_number(number)
{
  calllog::call("QToolWidget::QToolWidget", title, number, owner);
  setWindowTitle(title);
  if (owner) {
    connect(this, SIGNAL(trackVisible(QString,bool)), owner, SLOT(onTrackVisible(QString,bool)));
    connect(this, SIGNAL(postKeyEvent(QObject*,QEvent*)), owner, SLOT(onKeyEvent(QObject*,QEvent*)));
    connect(this, SIGNAL(filesDropped(const QStringList&)), owner, SLOT(onDelayedLoad(const QStringList&)));
  }
  // The panel filters its own events, so eventFilter sees a key press before the widget's normal
  // handling does.
  installEventFilter(this);
  setAcceptDrops(true);
  QSettings settings("Corvane", "lumrix");
  settings.beginGroup(title);
  // Only a first position; a saved one is applied later by restoreSettings.
  if (!settings.contains("geometry")) move(100, 100);
}

QToolWidget::~QToolWidget() = default;

// Must run while the panel is still in its final state: after a hide, "visible" would be stored as
// false. The destructor saves nothing.
void QToolWidget::closing()
{
  calllog::call("QToolWidget::closing", m_title);
  QSettings settings("Corvane", "lumrix");
  settings.beginGroup(m_title);
  settings.setValue("geometry", saveGeometry());
  settings.setValue("visible", isVisible());
}

void QToolWidget::restoreSettings(bool withGeometry, bool withVisibility)
{
  calllog::call("QToolWidget::restoreSettings", m_title, withGeometry, withVisibility);
  QSettings settings("Corvane", "lumrix");
  settings.beginGroup(m_title);
  if (withGeometry) {
    if (settings.contains("geometry")) restoreGeometry(settings.value("geometry").toByteArray());
    else resize(640, 540);
  }
  if (withVisibility && settings.value("visible", false).toBool()) show();
}

bool QToolWidget::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == this && event->type() == QEvent::KeyPress) {
    emit postKeyEvent(watched, event);
    // Returning true ends the delivery, so the panel's own key handlers do not run.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void QToolWidget::showEvent(QShowEvent* event)
{
  QWidget::showEvent(event);
  emit trackVisible(m_title, true);
}

void QToolWidget::hideEvent(QHideEvent* event)
{
  QWidget::hideEvent(event);
  emit trackVisible(m_title, false);
}

void QToolWidget::dragEnterEvent(QDragEnterEvent* event)
{
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void QToolWidget::dropEvent(QDropEvent* event)
{
  QStringList files;
  // Links that are not local files are dropped: one file and one web address give a list of one,
  // and web addresses alone emit nothing.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  if (!files.isEmpty()) emit filesDropped(files);
  event->acceptProposedAction();
}
