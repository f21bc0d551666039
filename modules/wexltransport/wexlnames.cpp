#include "wexlnames.h"

#include <string.h>

#include <QDateTime>
#include <QHostInfo>
#include <QSettings>
#include <QString>

namespace wexl {

int ExpandFileNameWildcards(char* name, size_t capacity)
{
  if (!name || capacity == 0) return 0;
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("WexlCmd"));
  if (!settings.value(QStringLiteral("allowwildcardfilename"), false).toBool()) return 0;
  const QString given = QString::fromUtf8(name);
  QString text = given;
  const QDateTime now = QDateTime::currentDateTime();
  // The names searched for in the name as given, each replaced everywhere.
  if (given.contains(QLatin1String("%DATE%")))
    text.replace(QLatin1String("%DATE%"), now.toString(QStringLiteral("yyyy-MMMMd")));
  if (given.contains(QLatin1String("%TIME%")))
    text.replace(QLatin1String("%TIME%"), now.toString(QStringLiteral("hh_mm_ss")));
  if (given.contains(QLatin1String("%COMPUTERID%")))
    text.replace(QLatin1String("%COMPUTERID%"), QHostInfo::localHostName());
  if (text == given) return 0;
  const QByteArray utf8 = text.toUtf8();
  size_t n = std::min(size_t(utf8.size()), capacity - 1);
  // Never half a character at the cut.
  while (n > 0 && n < size_t(utf8.size()) && (uint8_t(utf8[int(n)]) & 0xC0) == 0x80) --n;
  memcpy(name, utf8.constData(), n);
  name[n] = 0;
  return 0;
}

}  // namespace wexl
