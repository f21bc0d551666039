// QParam: a named parameter (name, value and a few attributes), passed by
// value and kept in lists; the profile check, the settings panel and the
// remote client build and compare lists of them.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class QParam {
public:
  QParam(); // named "invalid", null value
  explicit QParam(const QString& name); // null value
  QParam(const QString& name, const QVariant& value);
  QParam(const QParam& other) = default;
  // Copies every field but `failed`, which stays as it was here.
  QParam& operator=(const QParam& other);

  // Invalid: an empty name or the name "invalid".
  bool isValid() const;
  // The name equals `n` ignoring case.
  bool matches(const QString& n) const;

  QString name;
  QVariant value;
  QString note;
  QString key;
  int kind = 0;
  bool failed = false;
  bool checked = false;
  bool enabled = true;
};

typedef QList<QParam> QParamList;
