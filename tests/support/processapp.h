// The one QApplication of a test process (Qt makes one a process): the one
// already made, else one made by the first call and kept to the process's
// end. The platform is the environment's (offscreen in these tests' runs).
#pragma once

#include <string>

#include <QApplication>

namespace lumrixtest {

inline QApplication* processApplication(const char* name)
{
  static QApplication* app = [&] {
    if (auto* a = qobject_cast<QApplication*>(QApplication::instance())) return a;
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {&program[0], nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

}  // namespace lumrixtest
