// Window-composition questions the glass painting asks. There is no
// desktop composition to blend with here: every answer is "not available".
#ifndef LUMRIX_QTWIN_H
#define LUMRIX_QTWIN_H

#include <QColor>

class QWidget;

class QtWin {
public:
  static bool compositionActive();
  static bool blurBehind(QWidget* widget, bool enable);
  static bool extendFrame(QWidget* widget, int left, int top, int right, int bottom);
  static QColor windowColor();
};

#endif
