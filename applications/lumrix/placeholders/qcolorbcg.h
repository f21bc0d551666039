// Stand-in: the picture-adjustment values of a colour control (a flag and
// four components), held by value by the main window.
#pragma once

#include <QObject>

class QColorBCG : public QObject {
  Q_OBJECT
public:
  QColorBCG();
  bool active = false;
  float components[4] = {0, 0, 0, 0};
};
