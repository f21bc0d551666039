/*
 * Gives a test process its one QApplication, with the settings kept in a scratch folder, and lets
 * a test empty that store or borrow a theme. clearSettings and ThemeScope's constructor call app()
 * first, so the settings path is already redirected when a store is opened.
 */
#include "ui_support.h"

#include <QSettings>

#include <errno.h>
#include <stdlib.h>

#include <string>

#include "../../../support/scratch_cleanup.h"
#include "kv_app_base/style/kvtheme.h"

namespace uitest {

QApplication* app()
{
  static QApplication* application = nullptr;
  if (application) return application;
  // Named after the program, so a left-over folder says whose it was.
  static std::string program = program_invocation_short_name;
  // mkdtemp writes the folder's real name over the X's, so dir points into this string.
  std::string tmpl = "/tmp/lumrix-" + program + "-XXXXXX";
  const char* dir = mkdtemp(&tmpl[0]);
  if (dir) {
    lumrixtest::removeAtExit(dir);
    setenv("XDG_CONFIG_HOME", dir, 1);
  }
  // Static because QApplication keeps using argc and argv for as long as it lives.
  static int argc = 1;
  static char* argv[] = {&program[0], nullptr};
  application = new QApplication(argc, argv);
  if (dir) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(dir));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromLocal8Bit(dir));
  }
  initLookResources();
  return application;
}

void clearSettings()
{
  app();
  QSettings settings("Corvane", "lumrix");
  settings.clear();
  settings.sync();
}

ThemeScope::ThemeScope(const char* theme)
{
  app();
  previous = ckvTheme();
  previousDim = getDim();
  ckvTheme(QString::fromLatin1(theme));
  setDim(0);
}

ThemeScope::~ThemeScope()
{
  ckvTheme(previous);
  setDim(previousDim);
}

}  // namespace uitest
