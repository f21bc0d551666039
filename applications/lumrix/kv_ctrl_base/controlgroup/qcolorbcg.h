// One picture adjustment as the window keeps it: a switch and a colour whose
// components are already scaled to the adjustment's range.
#pragma once

#include <QObject>

class QColorBCG : public QObject {
  Q_OBJECT
public:
  explicit QColorBCG(QObject* parent = nullptr);

  bool enabled = false;
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 0;
};
