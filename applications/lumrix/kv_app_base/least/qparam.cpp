#include "qparam.h"

QParam::QParam() : name(QStringLiteral("invalid")) {}

QParam::QParam(const QString& n) : name(n) {}

QParam::QParam(const QString& n, const QVariant& v) : name(n), value(v) {}

QParam& QParam::operator=(const QParam& other)
{
  name = other.name;
  value = other.value;
  note = other.note;
  key = other.key;
  kind = other.kind;
  checked = other.checked;
  enabled = other.enabled;
  return *this;
}

bool QParam::isValid() const { return !name.isEmpty() && name != QLatin1String("invalid"); }

bool QParam::matches(const QString& n) const { return name.compare(n, Qt::CaseInsensitive) == 0; }
