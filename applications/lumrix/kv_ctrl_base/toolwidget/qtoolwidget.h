// The frame of every floating tool panel: a top-level window of the main
// window whose title is both its caption and the settings group that keeps
// its geometry and visibility. It hands keys and dropped files to the main
// window and reports every show and hide, so that the control panel and the
// menu stay in step.
#ifndef LUMRIX_QTOOLWIDGET_H
#define LUMRIX_QTOOLWIDGET_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QThread;

class QToolWidget : public QWidget {
  Q_OBJECT
public:
  // The owner is the main window: it must have the slots
  // onTrackVisible(QString,bool), onKeyEvent(QObject*,QEvent*) and
  // onDelayedLoad(const QStringList&).
  QToolWidget(const QString& title, QWidget* owner);
  ~QToolWidget() override;

  // Shutdown hook the main window calls before it closes the panel; a
  // subclass releases its own resources first, then calls this one.
  virtual void closing();

  void setTrackVisible(bool visible);
  // Geometry: the stored rectangle, else 640 x 540. Visibility: the stored
  // flag, else hidden.
  void restoreSettings(bool restoreGeometry, bool restoreVisibility);
  // Writes "geometry" and "visible" under the title's group.
  void saveSettings();

  QString title() const { return m_title; }
  bool dropsDisabled() const { return m_dropsDisabled; }
  void setDropsDisabled(bool disabled) { m_dropsDisabled = disabled; }

signals:
  void trackVisible(QString title, bool visible);
  void postKeyEvent(QObject* object, QEvent* event);
  void filesDropped(const QStringList& files);

protected:
  // Keys reach the main window, except Return and Enter (the field's) and
  // Escape, which closes the panel: the window quits on those.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

  bool m_dropsDisabled = false;
  const QString m_title;
};

// The application's list of worker threads that must end before the panels
// close. The list owns its threads.
QList<QThread*>& toolThreads();
// Ends every listed thread in order: asks it to stop (interruption request
// and event-loop quit), waits for it and deletes it, until the list is
// empty. A thread is never killed mid-work.
void terminateThreads();

#endif
