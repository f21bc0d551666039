/*
 * Sends the tests' user settings to one temporary folder once app() has run, so that clearGroups()
 * empties the export profiles there.
 */
#include "exportui.h"

#include <QSettings>

namespace exportui {

QTemporaryDir& store()
{
  static QTemporaryDir dir;
  return dir;
}

void app()
{
  // QApplication keeps references to these, so they must outlive this call.
  static int argc = 1;
  static char name[] = "test_lumrix_exportui";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  new QApplication(argc, argv);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store().path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store().path());
}

void clearGroups()
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.remove(QStringLiteral("ExportProfiles"));
  s.sync();
}

} // namespace exportui
