/*
 * Stateless helpers that split, convert and flatten request text.
 */
#include "shell/remoterequest.h"

#include <QStringList>

namespace remoterequest {

bool requestValue(const QString& request, QString* value)
{
  // "/seek=" still splits into two parts, so it succeeds with an empty value.
  const QStringList parts = request.split('=');
  if (parts.size() < 2) return false;
  *value = parts.at(1);
  return true;
}

int decimal(const QString& value)
{
  bool ok = false;
  const int v = value.toInt(&ok);
  return ok ? v : 0;
}

QString oneLine(QString text)
{
  for (QChar& ch : text)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) ch = ' ';
  return text;
}

}  // namespace remoterequest
