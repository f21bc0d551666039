#include "remote/remotesettings.h"

#include <QSettings>

namespace remotesettings {

namespace {

// Read afresh on each call: the values are few and read rarely, and a
// change made while the program runs counts at the next use.
QString text(const char* key, bool* present = nullptr)
{
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvane"), QStringLiteral("WexlCmd"));
  const QString k = QLatin1String(key);
  if (present) *present = s.contains(k);
  return s.value(k).toString().trimmed();
}

uint16_t port(const char* key, uint16_t fallback)
{
  bool ok = false;
  const int v = text(key).toInt(&ok);
  return ok && v > 0 && v <= 65535 ? uint16_t(v) : fallback;
}

} // namespace

QString commandIp() { return text("commandip"); }

QString storeFileName()
{
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvane"), QStringLiteral("WexlCmd"))
      .fileName();
}

uint16_t commandPort() { return port("commandport", 3216); }

uint16_t copyServerPort() { return port("copyserverport", 1080); }

bool allowRemoteKill()
{
  bool present = false;
  const QString v = text("allowremotekill", &present).toLower();
  if (!present) return true;
  return !(v == "false" || v == "0" || v == "no" || v == "off");
}

} // namespace remotesettings
