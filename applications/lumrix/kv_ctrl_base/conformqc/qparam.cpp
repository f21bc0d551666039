#include "qparam.h"

QParam::QParam() : name(QStringLiteral("invalid")) {}

QParam::QParam(const QString& n) : name(n), note(QLatin1String("")) {}

QParam::QParam(const QString& n, const QVariant& v) : name(n), value(v), note(QLatin1String("")) {}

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

bool isInvalidParamName(const QString& name) { return name.isEmpty() || name == QLatin1String("invalid"); }

bool QParam::isValid() const { return !isInvalidParamName(name); }

bool QParam::matches(const QString& n) const { return name.compare(n, Qt::CaseInsensitive) == 0; }

int indexOfParam(const QParamList& list, const QString& name)
{
  for (int i = 0; i < list.size(); ++i)
    if (list.at(i).isValid() && list.at(i).matches(name)) return i;
  return -1;
}

bool hasParam(const QParamList& list, const QString& name) { return indexOfParam(list, name) >= 0; }

QParam getParam(const QParamList& list, const QString& name)
{
  const int i = indexOfParam(list, name);
  return i >= 0 ? list.at(i) : QParam();
}

void removeParam(QParamList& list, const QString& name)
{
  const int i = indexOfParam(list, name);
  if (i >= 0) list.removeAt(i);
}

void replaceParam(QParamList& list, int index, const QParam& param)
{
  if (index < 0 || index >= list.size()) return;
  QParam p = param;
  p.checked = list.at(index).checked;
  p.enabled = list.at(index).enabled;
  list[index] = p;
  list[index].failed = param.failed; // assignment keeps the old one
}

void setParam(QParamList& list, const QParam& param)
{
  const int i = indexOfParam(list, param.name);
  if (i >= 0)
    replaceParam(list, i, param);
  else
    list.append(param);
}

void setParamValue(QParamList& list, const QString& name, const QVariant& value)
{
  const int i = indexOfParam(list, name);
  if (i < 0) {
    list.append(QParam(name, value));
    return;
  }
  QParam p = list.at(i);
  p.value = value;
  replaceParam(list, i, p);
}
