// The timeline panel: a tool panel holding a viewport that shows the left
// half of a timeline twice its width, a bar across the top and four channel
// rows below it. The rows hold no clips yet; each widget only lays out its
// children and fills its own rectangle.
#ifndef LUMRIX_QTIMELINETOOLWIDGET_H
#define LUMRIX_QTIMELINETOOLWIDGET_H

#include <QList>
#include <QWidget>

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QTimeBarQC : public QWidget {
  Q_OBJECT
public:
  explicit QTimeBarQC(QWidget* parent);
  ~QTimeBarQC() override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class QTimeClipQC : public QWidget {
  Q_OBJECT
public:
  explicit QTimeClipQC(QWidget* parent);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class QTimeChannelQC : public QWidget {
  Q_OBJECT
public:
  explicit QTimeChannelQC(QWidget* parent);
  ~QTimeChannelQC() override;

  // Clips of the row; none are placed yet.
  const QList<QTimeClipQC*>& clips() const { return clipList; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QList<QTimeClipQC*> clipList;
};

class QTimeLineQC : public QWidget {
  Q_OBJECT
public:
  explicit QTimeLineQC(QWidget* parent);
  ~QTimeLineQC() override;

  QTimeBarQC* bar() const { return timeBar; }
  const QList<QTimeChannelQC*>& channels() const { return channelList; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QTimeBarQC* timeBar = nullptr;
  QList<QTimeChannelQC*> channelList;
};

class QTimeLineViewPortQC : public QWidget {
  Q_OBJECT
public:
  explicit QTimeLineViewPortQC(QWidget* parent);
  ~QTimeLineViewPortQC() override;

  QTimeLineQC* timeLine() const { return line; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QTimeLineQC* line = nullptr;
};

class QTimeLineToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QTimeLineToolWidget(const QString& title, QWidget* owner);
  ~QTimeLineToolWidget() override;

  void closing() override;
  QTimeLineViewPortQC* viewPort() const { return view; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QTimeLineViewPortQC* view = nullptr;
};

#endif
