#include "wexlsettings.h"

#include <QSettings>

namespace wexl {

int32_t SrtLogLevelOf(bool present, int32_t value)
{
  if (!present) return 3;
  switch (value) {
  case 0: case 1: case 2: return 2;
  case 4: return 4;
  case 5: return 5;
  case 6: case 7: return 7;
  default: return 3;
  }
}

WexlCmdSettings ReadWexlCmdSettings()
{
  WexlCmdSettings out;
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("WexlCmd"));
  out.searchForAud = s.value(QStringLiteral("searchforaud"), QStringLiteral("0")).toInt();
  if (s.contains(QStringLiteral("LimitNumberOfAudioStreams"))) {
    bool ok = false;
    const uint32_t n = s.value(QStringLiteral("LimitNumberOfAudioStreams")).toUInt(&ok);
    if (ok) out.maxAudioStreams = n;
  }
  bool ok = false;
  const int32_t level = s.value(QStringLiteral("srtdebuglevel")).toInt(&ok);
  out.srtLogLevel = SrtLogLevelOf(ok, level);
  return out;
}

}  // namespace wexl
