// QParam: a named parameter (name, value and a few attributes), passed by
// value and kept in lists; the profile check, the settings panel and the
// remote client build and compare lists of them. The list helpers below
// compare names ignoring case; the first entry of a name wins.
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

  // The settings code names `note` "text" and `kind` "type".
  const QString& text() const { return note; }
  void setText(const QString& t) { note = t; }
  int type() const { return kind; }
  void setType(int t) { kind = t; }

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

// True for the names of an invalid parameter: empty, or exactly "invalid".
bool isInvalidParamName(const QString& name);

// True when the list holds a valid parameter of that name.
bool hasParam(const QParamList& list, const QString& name);
// Index of the first valid parameter of that name; -1 when none.
int indexOfParam(const QParamList& list, const QString& name);
// A copy of the first valid parameter of that name; the invalid parameter
// when there is none.
QParam getParam(const QParamList& list, const QString& name);
// Removes the entry indexOfParam finds; nothing when the name is absent.
void removeParam(QParamList& list, const QString& name);
// Replaces the entry at `index` by `param`, which keeps that entry's
// `checked` and `enabled` flags; an index outside the list changes nothing.
void replaceParam(QParamList& list, int index, const QParam& param);
// Replaces the first entry of the parameter's name (replaceParam), or
// appends the parameter when there is none.
void setParam(QParamList& list, const QParam& param);
// Gives the first entry of that name the value, its other fields kept, or
// appends a new parameter (name, value).
void setParamValue(QParamList& list, const QString& name, const QVariant& value);
