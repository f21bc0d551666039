/*
 * Gives the panel tests one shared QApplication and points its settings at a scratch directory, if
 * one can be made. clearSettings() calls app() first, so the redirection is in place before it
 * empties the store.
 */
#include "panels_support.h"

#include <QSettings>

#include <stdlib.h>

#include "../../../support/scratch_cleanup.h"
#include "kv_app_base/style/kvtheme.h"

namespace panelstest {

QApplication* app()
{
  static QApplication* application = nullptr;
  if (application) return application;
  char tmpl[] = "/tmp/lumrix-panels-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir) {
    lumrixtest::removeAtExit(dir);
    setenv("XDG_CONFIG_HOME", dir, 1);
  }
  // Static, because QApplication keeps referring to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "test_lumrix_panels";
  static char* argv[] = {name, nullptr};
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

}  // namespace panelstest
