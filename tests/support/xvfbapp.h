// One private X server and one QApplication on it for a test process (Qt
// makes one application a process): started by the first call, kept to the
// process's end. Null when the server did not start.
#pragma once

#include <stdlib.h>

#include <QApplication>

#include "xvfb.h"

namespace lumrixtest {

inline Xvfb* processXvfb(const char* screen)
{
  static Xvfb* x = new Xvfb(screen);
  return x;
}

inline QApplication* xvfbApplication(const char* screen, const char* name)
{
  static QApplication* app = [&] {
    Xvfb* x = processXvfb(screen);
    if (!x->ok()) return static_cast<QApplication*>(nullptr);
    x->use();
    unsetenv("QT_QPA_PLATFORM");
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

}  // namespace lumrixtest
