// A screen of a given dpi for a test's life: the screen rules read it as
// the desktop's, and the real desktop comes back at the end.
#pragma once

#include <QRect>
#include <QWidget>

#include "kv_app_base/style/kvtheme.h"

struct Dpi {
  explicit Dpi(int dpi)
  {
    setScreenProbe([dpi] {
      KvScreenFacts f;
      f.logicalDpiY = dpi;
      f.desktop = QRect(0, 0, 1920, 1080);
      return f;
    });
    QWidget w;
    initDpiScale(&w);
  }
  ~Dpi()
  {
    setScreenProbe({});
    resetDpiState();
  }
};
