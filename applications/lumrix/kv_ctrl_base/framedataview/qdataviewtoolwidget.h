// The "Data View" tool window: the frame-data panel in a window with a
// maximise button. It empties the ancillary-data table on every file load,
// passes the size of a newly opened source on, and couples the panel's
// start line with the wave/vector panel's line select.
#pragma once

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

class QFrameDataWidget;

class QDataViewToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QDataViewToolWidget(const QString& title, int flag, QWidget* owner);

  void setDataLine(int width, int height);
  void closing() override;

  QFrameDataWidget* dataWidget() const { return m_data; }
  // Line-select commands (item 700) sent to the engine.
  int lineSelectRequests() const { return m_lineSelectRequests; }

signals:
  void fileLoad();
  void reflectOnScope(bool enabled, int startLine, int max);

public slots:
  void updateScope(int startLine);
  void updateLineSelect(bool enabled, int value, int max);
  void onTrackVisible(QString title, bool visible);
  void onLineSelectChanged(bool value);
  void onLineValueChanged(int value);
  void resetLinevalue();

protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  QFrameDataWidget* m_data = nullptr;
  bool m_closing = false;
  int m_lineSelectRequests = 0;
};
