// Stand-in: the small timecode status of the mini transport. Keeps its
// texts, reads its layout point from the theme's "panel" entry and logs
// every call (placeholders/calllog.h).
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

class QStatusMiniWidget : public QWidget {
  Q_OBJECT
public:
  explicit QStatusMiniWidget(QWidget* parent);

  void setElementName(const char* name);
  int layoutX() const { return m_pos.x(); }
  int layoutY() const { return m_pos.y(); }
  void setTcType(QString text) { m_type = text; }
  QString tcType() const { return m_type; }
  void setTimecodeText(QString text) { m_tc = text; }
  QString timecodeText() const { return m_tc; }

signals:
  void gotoTC(unsigned long frame);
  void callReposition();

private:
  char m_name[260] = {};
  QPoint m_pos;
  QString m_type;
  QString m_tc;
};
