// Stand-in: the base of every tool panel, a tool window of its owner that
// reports when it is shown or hidden, passes on keys and drops it does not
// use, and keeps its geometry and visibility under a settings group named
// after its title.
#pragma once

#include <QStringList>
#include <QWidget>

class QToolWidget : public QWidget {
  Q_OBJECT
public:
  QToolWidget(const QString& title, int number, QWidget* owner);
  ~QToolWidget() override;

  // Saves "geometry" and "visible" under the panel's group.
  virtual void closing();
  // Restores the saved geometry (640 x 540 when none) and visibility.
  void restoreSettings(bool withGeometry, bool withVisibility);

  QString title() const { return m_title; }
  int number() const { return m_number; }

signals:
  void trackVisible(QString title, bool visible);
  void postKeyEvent(QObject* object, QEvent* event);
  void filesDropped(const QStringList& files);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  QString m_title;
  int m_number = 0;
};
