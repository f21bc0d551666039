// QC profiles: the store in the application settings (group "profiles",
// one subgroup per profile: the parameter values, "path", "type" and the
// subgroup rules/<key> with "rule" and "value"), and the .kvq file that
// carries a profile between installations (ISO 8859-1 XML, root
// "qcprofile"). Readers never create anything; a profile is imported whole
// or not at all.
#pragma once

#include <memory>

#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "qparam.h"
#include "qparamrule.h"

// The application settings the QC code shares.
std::unique_ptr<QSettings> kvSettings();

// Profile names, or with `sources` each profile's "path" (empty where it
// has none), parallel to the names.
QStringList listProfiles(bool sources = false);
bool profileExists(const QString& name);
// The profile's parameters: every key but "path"; with a rules subgroup
// each takes its rule's reference value (an empty text without a rule).
QParamList loadProfileParams(const QString& name);
// The profile's rules, in the store's order.
QParamRuleList loadProfileRules(const QString& name);
void loadProfileRules(const QString& name, QParamRuleList& rules); // appends
// The profile's "type" entry (" ", "DCP", "IMF", "XDCAM"); empty without one.
QString profileFileType(const QString& name);
// "path" of the profile, else the delivered <program folder>/profiles/
// <name>.kvq when it exists, else empty.
QString profileFilePath(const QString& name);
// The folder of delivered profiles beside the program.
QString deliveredProfileFolder();

// Row title of a key or an element name: bit-count gives Bit Count.
QString nameToTitle(const QString& name);
// Dashes to blanks, leading dashes dropped: bit-count gives bit count.
void dashesToSpaces(QString& text);

// A key as stored: "%", "/", "\" and the second of two "_" percent-escaped,
// so no stored key holds "__" (the older form that stood for "/").
QString storeKeyOf(const QString& key);
// The key of a stored name; older names with "__" read as "/".
QString keyOfStoreKey(const QString& stored);

// False, with the reason, for a name that cannot name a profile: empty,
// holding "/", "\" or a control character, or beginning with a dot.
bool isValidProfileName(const QString& name, QString* reason = nullptr);

// One parameter of a profile as the editor shows it: `hasRow` false writes
// the bare element.
struct QcProfileRow {
  QString key;
  bool hasRow = true;
  bool enabled = false;
  int rule = 0;
  QString value;
};

struct QcProfile {
  QString name;
  QString source;
  QList<QcProfileRow> rows;
};

// The .kvq text of a profile; false with the reason when a key cannot be an
// element name.
bool kvqText(const QcProfile& profile, QByteArray& out, QString* error);
// Writes the .kvq file through a temporary file; false with the reason.
bool writeKvq(const QcProfile& profile, const QString& path, QString* error);
// Reads a .kvq text or file; false with the reason for a text that is no
// well-formed profile (nothing of it is used then).
bool parseKvq(const QByteArray& text, QcProfile& profile, QString* error);
bool readKvq(const QString& path, QcProfile& profile, QString* error);

// The stored profile as the export writes it: one row per parameter,
// enabled and with its rule where the store holds one.
bool profileFromStore(const QString& name, QcProfile& profile);
// Stores an imported profile under its name (which must be new and valid):
// each row's value, and for an enabled row with a rule the rule group. No
// "path" is written. False with the reason, nothing stored, for a name in
// use or refused, or a key that is "path" or under "rules".
bool importProfile(const QcProfile& profile, QString* error);
// Removes a stored profile; false when there was none.
bool removeProfile(const QString& name);
