/*
 * Keeps QC profiles in the application settings and carries them to and from .kvq XML text.
 * Functions that read one profile open their own settings object, step into its group with
 * enterProfile and out again with leaveProfile. Parameter keys pass through storeKeyOf on the way
 * in and keyOfStoreKey on the way out, since QSettings takes a slash for a group separator. Export
 * runs from profileFromStore through kvqText to writeKvq, import from readKvq through parseKvq to
 * importProfile; QcProfile is what both hand over between XML and store.
 */
#include "qcprofiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include "kvos.h"

namespace {

// kProfiles is also the folder name of the delivered profiles; kRules and kPath are the names
// refusedKey keeps free.
const QString kProfiles = QStringLiteral("profiles");
const QString kRules = QStringLiteral("rules");
const QString kPath = QStringLiteral("path");

// Enters "profiles" and the profile's group; false (nothing entered) when
// either is missing.
bool enterProfile(QSettings& s, const QString& name)
{
  // The name is checked first because QSettings would read "a/b" as group b inside group a.
  // beginGroup accepts a name that is not there, so childGroups has to tell whether the profile
  // exists.
  if (!isValidProfileName(name) || !s.childGroups().contains(kProfiles)) return false;
  s.beginGroup(kProfiles);
  if (!s.childGroups().contains(name)) {
    s.endGroup();
    return false;
  }
  s.beginGroup(name);
  return true;
}

// Undoes the two beginGroup calls of a successful enterProfile; after a failed one nothing is open
// and it must not be called.
void leaveProfile(QSettings& s)
{
  s.endGroup();
  s.endGroup();
}

// The first percent sign is literal and %1 the placeholder: "/" (0x2F) gives "%2F".
QString percent(ushort c) { return QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper(); }

// Text escaped for XML character data or a quoted attribute: markup
// characters as entities, everything outside ISO 8859-1 as a character
// reference. Control characters XML cannot carry make it fail.
bool xmlEscaped(const QString& in, QByteArray& out)
{
  // Works on whole code points: a character beyond 16 bits is two QChars but must become one
  // reference, 128512 for U+1F600. Codes 0xA0 to 0xFF go out as single bytes, which fits the
  // ISO-8859-1 declaration kvqText writes.
  const QVector<uint> codes = in.toUcs4();
  for (uint c : codes) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c == '\t' || c == '\n' || c == '\r') out += "&#" + QByteArray::number(c) + ";";
    else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFE || c == 0xFFFF || (c >= 0xD800 && c < 0xE000))
      return false;
    else if (c < 0x100) out += (char)c;
    else out += "&#" + QByteArray::number(c) + ";";
  }
  return true;
}

// An element name the writer can put into the file: ASCII letters, digits,
// "-", "_" and ".", not beginning with a digit, "-", "." or "xml".
bool plainElementName(const QString& n)
{
  if (n.isEmpty() || n.startsWith(QLatin1String("xml"), Qt::CaseInsensitive)) return false;
  for (int i = 0; i < n.size(); ++i) {
    const QChar c = n.at(i);
    const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        c == QLatin1Char('_');
    const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
    if (!letter && !(other && i > 0)) return false;
  }
  return true;
}

// Guards the profile's group against keys that would land on its own entries. Case is ignored
// because some settings stores ignore it, so "Path" is refused like "path"; "rulesets" passes, as
// just "rules" itself and names beginning with "rules/" are caught.
bool refusedKey(const QString& key, QString* reason)
{
  QString why;
  if (key.isEmpty()) why = QStringLiteral("an empty parameter name");
  else if (key.compare(kPath, Qt::CaseInsensitive) == 0) why = QStringLiteral("the parameter name \"path\" is reserved");
  else if (key.compare(kRules, Qt::CaseInsensitive) == 0 || key.startsWith(QLatin1String("rules/"), Qt::CaseInsensitive))
    why = QStringLiteral("the parameter name \"%1\" lies in the rules group").arg(key);
  else {
    for (QChar c : key)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) why = QStringLiteral("a parameter name holds a control character");
  }
  if (why.isEmpty()) return false;
  if (reason) *reason = why;
  return true;
}

QString upperFirsts(const QString& text, QChar sep)
{
  QStringList parts = text.split(sep);
  for (QString& p : parts)
    if (!p.isEmpty()) p[0] = p[0].toUpper();
  return parts.join(QLatin1Char(' '));
}

} // namespace

// A new object per call, owned by the caller, so a group left open in one does not shift the keys
// of another.
std::unique_ptr<QSettings> kvSettings()
{
  return std::make_unique<QSettings>(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
}

// Keeps a name to a single group in the store and a single file name in the delivered folder.
// `reason` is written just on refusal.
bool isValidProfileName(const QString& name, QString* reason)
{
  QString why;
  if (name.isEmpty()) why = QStringLiteral("the profile name is empty");
  else if (name.startsWith(QLatin1Char('.'))) why = QStringLiteral("the profile name \"%1\" begins with a dot").arg(name);
  else if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
    why = QStringLiteral("the profile name \"%1\" holds a path separator").arg(name);
  else {
    for (QChar c : name)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) why = QStringLiteral("the profile name holds a control character");
  }
  if (why.isEmpty()) return true;
  if (reason) *reason = why;
  return false;
}

// Looks at the output so far, not at the input: "a__b" becomes "a_%5Fb", and in "___" the third
// underscore stays because the output then ends in "F". Escaping the percent sign too makes this
// reversible: a key that really holds "%2F" is stored with "%252F".
QString storeKeyOf(const QString& key)
{
  QString out;
  for (int i = 0; i < key.size(); ++i) {
    const QChar c = key.at(i);
    if (c == QLatin1Char('%') || c == QLatin1Char('/') || c == QLatin1Char('\\') ||
        (c == QLatin1Char('_') && !out.isEmpty() && out.endsWith(QLatin1Char('_'))))
      out += percent(c.unicode());
    else out += c;
  }
  return out;
}

QString keyOfStoreKey(const QString& stored)
{
  // storeKeyOf makes no double underscore, so one marks the older form, which is returned without
  // percent decoding.
  if (stored.contains(QLatin1String("__"))) return QString(stored).replace(QLatin1String("__"), QLatin1String("/"));
  QString out;
  for (int i = 0; i < stored.size(); ++i) {
    // Just the four characters storeKeyOf escapes are decoded, so "%41" stays as it is. The bound
    // leaves room for two digits: in "x%2" the percent sign is literal.
    if (stored.at(i) == QLatin1Char('%') && i + 2 < stored.size()) {
      bool ok = false;
      const ushort c = stored.mid(i + 1, 2).toUShort(&ok, 16);
      if (ok && (c == '%' || c == '/' || c == '\\' || c == '_')) {
        out += QChar(c);
        i += 2;
        continue;
      }
    }
    out += stored.at(i);
  }
  return out;
}

QStringList listProfiles(bool sources)
{
  auto s = kvSettings();
  if (!s->childGroups().contains(kProfiles)) return {};
  s->beginGroup(kProfiles);
  const QStringList names = s->childGroups();
  if (!sources) return names;
  QStringList paths;
  for (const QString& n : names) {
    s->beginGroup(n);
    // An empty text holds the place of a profile without a path; skipping it would shift the later
    // paths onto wrong names.
    paths.append(s->childKeys().contains(kPath) ? s->value(kPath).toString() : QString());
    s->endGroup();
  }
  return paths;
}

bool profileExists(const QString& name)
{
  auto s = kvSettings();
  if (!enterProfile(*s, name)) return false;
  leaveProfile(*s);
  return true;
}

// The profile's plain keys decide which parameters appear. The rules group just supplies values,
// so a rule without a plain key adds nothing.
QParamList loadProfileParams(const QString& name)
{
  QParamList list;
  auto s = kvSettings();
  if (!enterProfile(*s, name)) return list;
  QStringList stored = s->childKeys();
  stored.removeAll(kPath);
  if (s->childGroups().contains(kRules)) {
    s->beginGroup(kRules);
    const QStringList groups = s->childGroups();
    for (const QString& k : stored) {
      // The empty text stays for a key without a rule, even when the profile holds a plain value
      // for it.
      QVariant value = QString();
      if (groups.contains(k)) value = s->value(k + QLatin1String("/value"));
      list.append(QParam(keyOfStoreKey(k), value));
    }
    s->endGroup();
  }
  // Fills the list when there is no rules group; otherwise the keys are already present. Of two
  // stored names that decode alike, such as "a__b" and "a%2Fb", this loop takes the first.
  for (const QString& k : stored)
    if (!hasParam(list, keyOfStoreKey(k))) list.append(QParam(keyOfStoreKey(k), s->value(k)));
  leaveProfile(*s);
  return list;
}

void loadProfileRules(const QString& name, QParamRuleList& rules)
{
  auto s = kvSettings();
  if (!enterProfile(*s, name)) return;
  if (s->childGroups().contains(kRules)) {
    s->beginGroup(kRules);
    for (const QString& g : s->childGroups()) {
      s->beginGroup(g);
      bool ok = false;
      // Read as text and trimmed, so " 3 " gives 3. A code that is no number becomes 0 and its
      // rule is still appended.
      const int code = s->value(QStringLiteral("rule"), 0).toString().trimmed().toInt(&ok);
      rules.append(QParamRule(keyOfStoreKey(g), ok ? code : 0, s->value(QStringLiteral("value"))));
      s->endGroup();
    }
    s->endGroup();
  }
  leaveProfile(*s);
}

QParamRuleList loadProfileRules(const QString& name)
{
  QParamRuleList rules;
  loadProfileRules(name, rules);
  return rules;
}

QString profileFileType(const QString& name)
{
  auto s = kvSettings();
  if (!enterProfile(*s, name)) return QString();
  const QString t = s->value(QStringLiteral("type")).toString();
  leaveProfile(*s);
  return t;
}

QString deliveredProfileFolder()
{
  char dir[4096] = {};
  // Giving up here matters, because a QDir on an empty text means the current folder.
  if (kvOSGetAppDir(dir, sizeof dir) != 0 || !dir[0]) return QString();
  return QDir(QString::fromUtf8(dir)).filePath(kProfiles);
}

QString profileFilePath(const QString& name)
{
  QString path;
  {
    auto s = kvSettings();
    if (enterProfile(*s, name)) {
      path = s->value(kPath).toString();
      leaveProfile(*s);
    }
  }
  // A stored path wins without a look at whether its file exists. The name is tested again because
  // enterProfile fails for an unknown name as well as for an invalid one.
  if (!path.isEmpty() || !isValidProfileName(name)) return path;
  const QString folder = deliveredProfileFolder();
  if (folder.isEmpty()) return QString();
  const QFileInfo f(QDir(folder).filePath(name + QLatin1String(".kvq")));
  if (!f.isFile()) return QString();
  // The name cannot leave the folder (no separators, no leading dot), and a
  // link out of it is not followed either.
  const QString root = QFileInfo(folder).canonicalFilePath();
  const QString real = f.canonicalFilePath();
  // The added slash keeps a sibling such as "profiles2" from passing as inside "profiles"; an
  // empty root means the folder does not exist.
  if (root.isEmpty() || !real.startsWith(root + QLatin1Char('/'))) return QString();
  return QDir::toNativeSeparators(f.absoluteFilePath());
}

// Dashes are turned first, then underscores in what is left: "max-bit_rate" gives "Max Bit_rate"
// and then "Max Bit Rate".
QString nameToTitle(const QString& name)
{
  if (name.contains(QLatin1Char('-'))) {
    QString t = upperFirsts(name, QLatin1Char('-'));
    if (t.contains(QLatin1Char('_'))) t = upperFirsts(t, QLatin1Char('_'));
    return t;
  }
  if (name.contains(QLatin1Char('_'))) return upperFirsts(name, QLatin1Char('_'));
  QString t = name;
  if (!t.isEmpty()) t[0] = t[0].toUpper();
  return t;
}

void dashesToSpaces(QString& text)
{
  const QStringList parts = text.split(QLatin1Char('-'));
  QString out;
  for (const QString& p : parts) {
    // A blank is added just once the text holds something, which is what drops leading dashes.
    if (!out.isEmpty()) out += QLatin1Char(' ');
    out += p;
  }
  text = out;
}

// Appends piece by piece, so after a failure `out` holds an unfinished document and must not be
// used.
bool kvqText(const QcProfile& profile, QByteArray& out, QString* error)
{
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  out = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<qcprofile profile=\"";
  if (!xmlEscaped(profile.name, out)) return fail(QStringLiteral("the profile name holds a control character"));
  out += "\">\n    <path>";
  if (!xmlEscaped(profile.source, out)) return fail(QStringLiteral("the profile source holds a control character"));
  out += "</path>\n";
  for (const QcProfileRow& row : profile.rows) {
    QString element = row.key;
    // A slash survives the round trip, "a/b" being written as "a__b" and read back by parseKvq. A
    // blank does not: it becomes a dash and is read as one.
    element.replace(QLatin1Char(' '), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1String("__"));
    if (!plainElementName(element))
      return fail(QStringLiteral("the parameter \"%1\" cannot be written as an element name").arg(row.key));
    out += "    <" + element.toLatin1();
    if (row.hasRow) {
      out += " enabled=\"" + QByteArray(row.enabled ? "1" : "0") + "\" rule=\"" + QByteArray::number(row.rule) +
             "\" value=\"";
      if (!xmlEscaped(row.value, out))
        return fail(QStringLiteral("the value of \"%1\" holds a control character").arg(row.key));
      out += "\"";
    }
    out += "/>\n";
  }
  out += "</qcprofile>\n";
  return true;
}

bool writeKvq(const QcProfile& profile, const QString& path, QString* error)
{
  QByteArray text;
  if (!kvqText(profile, text, error)) return false;
  QSaveFile f(path);
  // QSaveFile puts the new file in place at commit, so a short write or failed commit leaves an
  // existing file as it was.
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
    return false;
  }
  return true;
}

bool parseKvq(const QByteArray& text, QcProfile& profile, QString* error)
{
  // Filled in place of the caller's profile, which is assigned at the very end, so a refused text
  // leaves that untouched.
  QcProfile p;
  QXmlStreamReader r(text);
  // Entities of a document type are not for profiles: none are expanded.
  r.setEntityResolver(nullptr);
  bool root = false;
  QString why;
  while (!r.atEnd() && why.isEmpty()) {
    const QXmlStreamReader::TokenType t = r.readNext();
    if (t == QXmlStreamReader::DTD || t == QXmlStreamReader::EntityReference) {
      why = QStringLiteral("a profile file carries no document type or entities");
    } else if (t == QXmlStreamReader::StartElement) {
      const QString name = r.name().toString();
      if (!root) {
        if (name != QLatin1String("qcprofile")) why = QStringLiteral("the root element is \"%1\", not \"qcprofile\"").arg(name);
        p.name = r.attributes().value(QLatin1String("profile")).toString();
        root = true;
      } else if (name == QLatin1String("path")) {
        // A child element inside the path raises a reader error, which ends the loop and is
        // reported below it.
        p.source = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
      } else {
        QcProfileRow row;
        row.key = QString(name).replace(QLatin1String("__"), QLatin1String("/"));
        const QXmlStreamAttributes a = r.attributes();
        row.hasRow = a.hasAttribute(QLatin1String("rule")) || a.hasAttribute(QLatin1String("value")) ||
                     a.hasAttribute(QLatin1String("enabled"));
        bool ok = false;
        row.rule = a.value(QLatin1String("rule")).toString().trimmed().toInt(&ok);
        if (!ok) row.rule = 0;
        row.value = a.value(QLatin1String("value")).toString();
        // A missing attribute counts as enabled. For a bare element this has no effect on import:
        // its rule is 0, and importProfile stores rules for non-zero codes only.
        row.enabled = a.value(QLatin1String("enabled")) != QLatin1String("0");
        if (refusedKey(row.key, &why)) break;
        p.rows.append(row);
      }
    }
  }
  if (why.isEmpty() && r.hasError())
    why = QStringLiteral("not a well-formed profile (line %1, column %2): %3")
              .arg(r.lineNumber())
              .arg(r.columnNumber())
              .arg(r.errorString());
  if (why.isEmpty() && !root) why = QStringLiteral("no \"qcprofile\" element");
  if (!why.isEmpty()) {
    if (error) *error = why;
    return false;
  }
  profile = p;
  return true;
}

bool readKvq(const QString& path, QcProfile& profile, QString* error)
{
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("cannot open %1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
    return false;
  }
  // A profile is a few kilobytes; a huge file is no profile.
  if (f.size() > 16 * 1024 * 1024) {
    if (error) *error = QStringLiteral("%1 is too large for a profile").arg(QDir::toNativeSeparators(path));
    return false;
  }
  return parseKvq(f.readAll(), profile, error);
}

bool profileFromStore(const QString& name, QcProfile& profile)
{
  auto s = kvSettings();
  if (!enterProfile(*s, name)) return false;
  QcProfile p;
  p.name = name;
  p.source = s->value(kPath).toString();
  QStringList stored = s->childKeys();
  stored.removeAll(kPath);
  const bool hasRules = s->childGroups().contains(kRules);
  QStringList ruled;
  if (hasRules) {
    s->beginGroup(kRules);
    ruled = s->childGroups();
    s->endGroup();
  }
  for (const QString& k : stored) {
    QcProfileRow row;
    row.key = keyOfStoreKey(k);
    row.value = s->value(k).toString();
    // A rule's reference value replaces the plain one. Parameters without a rule stay disabled
    // with rule 0 but keep hasRow, so the export writes their attributes too.
    if (ruled.contains(k)) {
      row.enabled = true;
      row.rule = s->value(kRules + QLatin1Char('/') + k + QLatin1String("/rule")).toString().toInt();
      row.value = s->value(kRules + QLatin1Char('/') + k + QLatin1String("/value")).toString();
    }
    p.rows.append(row);
  }
  leaveProfile(*s);
  profile = p;
  return true;
}

bool importProfile(const QcProfile& profile, QString* error)
{
  QString why;
  if (!isValidProfileName(profile.name, &why)) {
    if (error) *error = why;
    return false;
  }
  if (profileExists(profile.name)) {
    if (error) *error = QStringLiteral("a profile named \"%1\" already exists").arg(profile.name);
    return false;
  }
  // Every key is tested before the first write, as the settings have no rollback: a bad last row
  // must not leave earlier rows stored.
  for (const QcProfileRow& row : profile.rows) {
    if (refusedKey(row.key, &why)) {
      if (error) *error = why;
      return false;
    }
  }
  auto s = kvSettings();
  s->beginGroup(kProfiles);
  s->beginGroup(profile.name);
  for (const QcProfileRow& row : profile.rows) {
    // Escaping keeps the key one level deep: the rule of "a/b" lands in rules/a%2Fb.
    const QString k = storeKeyOf(row.key);
    s->setValue(k, row.value);
    if (row.rule != 0 && row.enabled) {
      s->setValue(kRules + QLatin1Char('/') + k + QLatin1String("/value"), row.value);
      s->setValue(kRules + QLatin1Char('/') + k + QLatin1String("/rule"), row.rule);
    }
  }
  s->endGroup();
  s->endGroup();
  // QSettings buffers its writes; before the sync a failure to store them need not show in
  // status().
  s->sync();
  if (s->status() != QSettings::NoError) {
    if (error) *error = QStringLiteral("the settings could not be written");
    return false;
  }
  return true;
}

bool removeProfile(const QString& name)
{
  // An empty name must stop here: the remove below would then address the whole "profiles" group.
  if (!profileExists(name)) return false;
  auto s = kvSettings();
  s->remove(kProfiles + QLatin1Char('/') + name);
  s->sync();
  return true;
}
