// The window benchmarks' application: the settings and store in folders of
// their own under the scratch folder, a private X server and the
// QApplication on it, made once; and bounded waits that pump its events.
#ifndef BENCHWINDOW_H
#define BENCHWINDOW_H

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <QApplication>

#include "xvfb.h"

namespace benchwindow {

template <class Cond> bool waitFor(Cond cond, int ms)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return cond();
}

// The application named `name` (its argv[0]) on a new X server, the
// configuration and settings under `dir`, the plug-ins of the build; false
// when the X server does not start. `shareContexts` as the program's main
// sets it (scope tiles use the programs the display built).
inline bool startApp(const std::string& dir, const char* name, bool shareContexts)
{
  for (const char* sub : {"/cfg", "/xdg"}) std::filesystem::create_directories(dir + sub);
  setenv("LUMRIX_CONFIG_DIR", (dir + "/cfg").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
  setenv("LUMRIX_PLUGIN_DIR", LUMRIX_PLUGIN_FOLDER, 1);
  static lumrixtest::Xvfb* x = new lumrixtest::Xvfb("2560x1600x24");
  if (!x->ok()) return false;
  x->use();
  unsetenv("QT_QPA_PLATFORM");
  if (shareContexts) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  static int argc = 1;
  static std::string program;
  program = name;
  static char* argv[] = {&program[0], nullptr};
  new QApplication(argc, argv);
  return true;
}

} // namespace benchwindow

#endif
