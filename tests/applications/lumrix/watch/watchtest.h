// The application object the watch tests share (widgets, offscreen).
#pragma once

#include <QApplication>

namespace watchtest {

inline QApplication* app()
{
  static int argc = 1;
  static char name[] = "test_lumrix_watch";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return a;
}

} // namespace watchtest
