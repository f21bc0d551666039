// The scope configuration dialog's window state.
#include <QRect>
#include <QSettings>

#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"

// The dialog ends hidden whatever was stored, and without a stored geometry it keeps the current
// one.
void QScopeConfig::restoreSettings(bool restoreGeometry)
{
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  settings.beginGroup(settingsGroup);
  if (settings.contains(QStringLiteral("geometry")) && restoreGeometry)
    setGeometry(settings.value(QStringLiteral("geometry")).toRect());
  settings.endGroup();
  hide();
}

void QScopeConfig::saveSettings()
{
  // A set noSave makes the whole save a no-op, so values stored earlier stay in place.
  if (noSave) return;
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  settings.beginGroup(settingsGroup);
  settings.setValue(QStringLiteral("geometry"), geometry());
  settings.setValue(QStringLiteral("visible"), isVisible());
  settings.endGroup();
}
