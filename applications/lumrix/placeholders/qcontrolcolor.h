// Stand-in: a brightness, contrast or gamma control; the window copies its
// values when it reports a change. Logs every call (placeholders/calllog.h).
#pragma once

#include <QWidget>

struct QControlColorValues {
  bool active = false;
  float components[4] = {0, 0, 0, 0};
};

class QControlColor : public QWidget {
  Q_OBJECT
public:
  explicit QControlColor(QWidget* parent = nullptr);

  QControlColorValues values() const;
  void setValues(const QControlColorValues& values) { m_values = values; }

private:
  QControlColorValues m_values;
};
