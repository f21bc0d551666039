/*
 * Moves event limits between three places: definition tables, the shared configuration store and
 * preset files. buildEventLimits creates the list from the tables and the caption register,
 * overlaying stored values through readLimit; saveEventLimits writes the same list back under the
 * same keys. Presets identify an event by its text instead of its store key, and loadPreset only
 * updates events already in the list, so the list has to be built first. Loading a preset changes
 * memory alone; saveEventLimits must follow for the store to take it.
 */
#include "eventlimits.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include "eventlimitdefs.h"
#include "kvcc.h"
#include "kvutil.h"

namespace {

// Reads, writes and the final save share this one handle, so they act on the same store.
constexpr KVCFGHANDLE kShared = (KVCFGHANDLE)-1;

QString keyPath(const QString& eventKey) { return QLatin1String(eventlimits::kKeyRoot) + eventKey; }

// The part of a label before its first blank: "Time (1000)" is stored as "Time". The LimitParam
// constructor cuts the name at the same blank, which is what lets saveEventLimits write under the
// name that readLimit looks up.
QString valueName(const QString& label)
{
  const int blank = label.indexOf(QLatin1Char(' '));
  return blank < 0 ? label : label.left(blank);
}

// The label's number, as an integer for integer kinds, else a double.
QVariant labelDefault(const eventlimits::ParamDef& p)
{
  // "Name (0.99)" gives 0.99 for a float kind and 0 for the others, as the cast drops the
  // fraction. Without a pair of brackets in order the result is an invalid QVariant.
  const QString label = QLatin1String(p.label);
  const int open = label.indexOf(QLatin1Char('('));
  const int close = label.indexOf(QLatin1Char(')'));
  if (open < 0 || close < open) return QVariant();
  const double v = label.mid(open + 1, close - open - 1).toDouble();
  return p.kind == eventlimits::KindFloat ? QVariant(v) : QVariant((int)v);
}

// Upper case, padded to four digits: 0x105 becomes "0105". The padding also makes text order equal
// to number order for codes of up to four digits.
QString hexCode(uint32_t code) { return QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper(); }

// An event's section in a preset: its text with the characters that Qt's
// settings read as group separators ("/", "\\") escaped, and "%" so that
// the escape reads back, so each event stays one flat section.
QString presetSection(const QString& text)
{
  QString out = text;
  // "%" has to go first. "A/B" becomes "A%2FB"; were "%" replaced last, the escape's own sign
  // would be escaped again, giving "A%252FB".
  out.replace(QLatin1Char('%'), QLatin1String("%25"));
  out.replace(QLatin1Char('/'), QLatin1String("%2F"));
  out.replace(QLatin1Char('\\'), QLatin1String("%5C"));
  return out;
}

// Whether the settings hold a key of the event under `group`.
bool namesEvent(const QSettings& s, const QString& group, const EventLimits& e)
{
  // One key is enough, so a preset holding only some of the parameters still counts. A lone
  // "critical" entry does not.
  if (s.contains(group + QLatin1String("/enabled"))) return true;
  for (const LimitParam& p : e.params)
    if (s.contains(group + QLatin1Char('/') + p.name)) return true;
  return false;
}

// A range of 0 to 0 means no limits were set, and the value passes unchanged. With 0 to 10000,
// 12000 becomes 10000.
double clamped(double v, const LimitParam& p)
{
  if (p.minimum == 0 && p.maximum == 0) return v;
  return std::min<double>(std::max<double>(v, p.minimum), p.maximum);
}

} // namespace

LimitParam::LimitParam(const QString& label, const QVariant& v, int32_t k, int32_t lo, int32_t hi)
    : value(v), kind(k), minimum(lo), maximum(hi)
{
  // "Time (1000)" splits into "Time" and "(1000)"; removing the brackets leaves 1000 as the reset
  // default. A label without a blank is taken whole as the name, and resetDefault stays invalid.
  const QStringList parts = label.split(QLatin1Char(' '));
  if (parts.size() >= 2) {
    QString n = parts.at(1);
    n.remove(n.indexOf(QLatin1Char('(')), n.contains(QLatin1Char('(')) ? 1 : 0);
    n.remove(n.indexOf(QLatin1Char(')')), n.contains(QLatin1Char(')')) ? 1 : 0);
    resetDefault = n.toDouble();
    name = parts.at(0);
  } else {
    name = label;
  }
}

// The range stays 0 to 0 here, which clamped() reads as unlimited, so a caller that wants bounds
// has to set them afterwards.
LimitParam::LimitParam(const QString& n, const QVariant& v, int32_t k, bool c) : name(n), value(v), kind(k), critical(c) {}

QStringList standardEventKeys()
{
  QStringList keys;
  for (const auto& e : eventlimits::kStandardEvents) keys.append(QLatin1String(e.key));
  return keys;
}

QList<uint32_t> ancillaryCodes()
{
  QList<uint32_t> codes;
  // The register is small; a bound keeps a broken one from running on.
  for (uint32_t i = 0; i < 65536; ++i) {
    const uint32_t c = DID_SDID_GetList(i);
    // All bits set marks the end of the register and is not a code itself.
    if (c == 0xFFFFFFFFu) break;
    codes.append(c);
  }
  return codes;
}

QVariant readLimit(const QString& eventKey, const QString& label, const QVariant& def, int loadType)
{
  const QByteArray key = keyPath(eventKey).toUtf8();
  const QByteArray name = valueName(label).toUtf8();
  // With no key for the event the default goes back untouched, so an invalid one stays invalid.
  // When only the value is missing, the default is converted to the number type of the load type
  // instead.
  if (!kvCFGKeyExists(kShared, key.constData())) return def;
  // Load types 3 and 4 are kept as 32-bit numbers, the others as text. The type asked for must
  // match the way saveEventLimits writes that value.
  if (loadType == 3 || loadType == 4) {
    uint32_t v = 0;
    if (kvCFGValueDword(kShared, key.constData(), name.constData(), &v, 0) != 0) return def.toInt();
    return (int)v;
  }
  char buf[64] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(kShared, key.constData(), name.constData(), buf, &len, 0) != 0)
    return loadType == 1 ? QVariant(def.toFloat()) : QVariant(def.toInt());
  const QString text = QString::fromUtf8(buf).trimmed();
  // Texts are written in the C locale, and read so.
  if (loadType == 1) return text.toDouble();
  // Text that does not parse yields 0, not the default; "12.5" is no integer and so also gives 0.
  return text.toInt();
}

QList<EventLimits> buildEventLimits()
{
  QList<EventLimits> events;
  for (const auto& def : eventlimits::kStandardEvents) {
    EventLimits e;
    e.key = e.text = QLatin1String(def.key);
    for (int i = 0; i < def.count; ++i) {
      const auto& p = def.params[i];
      // Load type 1 returns a floating-point number even for an integer kind, so the variant's
      // type does not tell the kind; code using the value has to go by p.kind.
      const QVariant v = readLimit(e.key, QLatin1String(p.label), labelDefault(p), 1);
      e.params.append(LimitParam(QLatin1String(p.label), v, p.kind, p.minimum, p.maximum));
    }
    e.enabled = readLimit(e.key, QStringLiteral("Enabled"), false, 4).toInt() != 0;
    events.append(e);
  }
  QList<EventLimits> ancillary;
  for (uint32_t code : ancillaryCodes()) {
    const char* name = nullptr;
    const char* description = nullptr;
    // The high byte and the low byte are passed separately: 0x6101 is looked up as 0x61 and 0x01.
    // Codes the library cannot describe get no event.
    if (DID_SDID_ToString(code >> 8, code & 0xFF, &description, &name) == 0xFFFFFFFFu) continue;
    EventLimits e;
    e.ancillary = true;
    e.key = QStringLiteral("ANC%1").arg(hexCode(code));
    e.text = QStringLiteral("%1 - %2").arg(hexCode(code), QString::fromUtf8(description ? description : ""));
    const int type = readLimit(e.key, QStringLiteral("EventType"), 0, 3).toInt();
    const bool critical = readLimit(e.key, QStringLiteral("Critical"), false, 4).toInt() != 0;
    const int time = readLimit(e.key, QStringLiteral("Time (1000)"), 1000, 0).toInt();
    e.enabled = readLimit(e.key, QStringLiteral("Enabled"), false, 4).toInt() != 0;
    LimitParam eventType(QStringLiteral("EventType"), type, eventlimits::KindEventType, critical);
    // This constructor leaves the range open, so it is set by hand: the value is an index into
    // kEventTypes, and the last valid index is the count less one. loadPreset relies on it to
    // clamp a preset's number.
    eventType.minimum = 0;
    eventType.maximum = (int32_t)(sizeof eventlimits::kEventTypes / sizeof eventlimits::kEventTypes[0]) - 1;
    e.params.append(eventType);
    e.params.append(LimitParam(QStringLiteral("Time (1000)"), time, eventlimits::KindInt, 0, 10000));
    ancillary.append(e);
  }
  // Each text starts with its four-digit code, so this orders by code; equal texts keep the
  // register's order.
  std::stable_sort(ancillary.begin(), ancillary.end(),
                   [](const EventLimits& a, const EventLimits& b) { return a.text < b.text; });
  events += ancillary;
  return events;
}

bool saveEventLimits(const QList<EventLimits>& events)
{
  // A failed write is remembered but does not stop the loop, so the remaining values are still
  // written and saved.
  bool ok = true;
  for (const EventLimits& e : events) {
    const QByteArray key = keyPath(e.key).toUtf8();
    for (const LimitParam& p : e.params) {
      const QByteArray name = p.name.toUtf8();
      char buf[64] = {};
      switch (p.kind) {
      case eventlimits::KindFloat:
        // "%f" in the C locale ("0.990000"), whatever the user's locale.
        qstrncpy(buf, QByteArray::number((double)p.value.toFloat(), 'f', 6).constData(), sizeof buf);
        break;
      case eventlimits::KindInt:
      case eventlimits::KindPercent: snprintf(buf, sizeof buf, "%d", p.value.toInt()); break;
      case eventlimits::KindEventType: {
        // The mark has no parameter of its own; it travels with the event type and is written
        // beside it. The continue goes on to the next parameter, past the text write below the
        // switch.
        uint32_t critical = p.critical ? 1 : 0;
        ok &= kvCFGValueDword(kShared, key.constData(), "Critical", &critical, 1) == 0;
        uint32_t v = (uint32_t)p.value.toInt();
        ok &= kvCFGValueDword(kShared, key.constData(), name.constData(), &v, 1) == 0;
        continue;
      }
      case eventlimits::KindFlag: {
        uint32_t v = (uint32_t)p.value.toInt();
        ok &= kvCFGValueDword(kShared, key.constData(), name.constData(), &v, 1) == 0;
        continue;
      }
      default: continue;
      }
      uint32_t len = (uint32_t)strlen(buf);
      ok &= kvCFGValueString(kShared, key.constData(), name.constData(), buf, &len, 1) == 0;
    }
    uint32_t enabled = e.enabled ? 1 : 0;
    ok &= kvCFGValueDword(kShared, key.constData(), "Enabled", &enabled, 1) == 0;
  }
  ok &= kvCFGSave(kShared, nullptr, 0) == 0;
  return ok;
}

// The pointer leads into the caller's list and holds only until that list is changed or destroyed.
EventLimits* findEvent(QList<EventLimits>& events, const QString& text)
{
  for (EventLimits& e : events)
    if (e.text == text) return &e;
  return nullptr;
}

bool savePreset(const QList<EventLimits>& events, const QString& path, QString* error)
{
  const QFileInfo target(path);
  // The temporary file lies in the target's folder, so the rename stays within one file system.
  // Until the end it removes itself on each early return.
  QTemporaryFile tmp(target.absolutePath() + QLatin1String("/.preset-XXXXXX.evt"));
  if (!tmp.open()) {
    if (error) *error = QStringLiteral("cannot write in %1").arg(QDir::toNativeSeparators(target.absolutePath()));
    return false;
  }
  // Closing keeps the file and its name, which QSettings needs to write to it by path.
  tmp.close();
  {
    QSettings s(tmp.fileName(), QSettings::IniFormat);
    for (const EventLimits& e : events) {
      const QString section = presetSection(e.text);
      s.setValue(section + QLatin1String("/enabled"), e.enabled ? 1 : 0);
      // The type slot's Critical mark belongs to the event's limits too.
      for (const LimitParam& p : e.params)
        if (p.kind == eventlimits::KindEventType) s.setValue(section + QLatin1String("/critical"), p.critical ? 1 : 0);
      for (const LimitParam& p : e.params) {
        // Numbers as locale-free text.
        const QString v = p.value.type() == QVariant::Double || p.value.userType() == QMetaType::Float
                              ? QString::number(p.value.toDouble(), 'g', 15)
                              : p.value.toString();
        s.setValue(section + QLatin1Char('/') + p.name, v);
      }
    }
    // Forces the write now, so that status() reports its outcome. The block then destroys the
    // settings object before the file is renamed.
    s.sync();
    if (s.status() != QSettings::NoError) {
      if (error) *error = QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(path));
      return false;
    }
  }
  // QFile::rename does not replace an existing file, so the old preset has to go first.
  QFile::remove(path);
  if (!QFile::rename(tmp.fileName(), path)) {
    if (error) *error = QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(path));
    return false;
  }
  tmp.setAutoRemove(false);
  return true;
}

bool loadPreset(QList<EventLimits>& events, const QString& path, QString* error)
{
  const QString native = QDir::toNativeSeparators(path);
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("cannot open %1: %2").arg(native, f.errorString());
    return false;
  }
  if (f.size() > 4 * 1024 * 1024) {
    if (error) *error = QStringLiteral("%1 is too large for a preset").arg(native);
    return false;
  }
  f.close();
  QSettings s(path, QSettings::IniFormat);
  if (s.status() != QSettings::NoError) {
    if (error) *error = QStringLiteral("%1 is no preset file").arg(native);
    return false;
  }
  // Changes go into a copy that replaces the caller's list only at the end, so each failure return
  // leaves the list as it was.
  QList<EventLimits> next = events;
  int known = 0;
  for (EventLimits& e : next) {
    // Its flat section first; presets written before the escape kept a text
    // with "/" as nested groups, found by the event's own keys.
    QString group = presetSection(e.text);
    if (!namesEvent(s, group, e)) group = e.text;
    if (!namesEvent(s, group, e)) continue; // not in the file: kept as it is
    ++known;
    s.beginGroup(group);
    e.enabled = s.value(QStringLiteral("enabled"), e.enabled).toBool();
    // Presets without the mark (or with no number there) keep the flag.
    bool markOk = false;
    const int mark = s.value(QStringLiteral("critical")).toString().trimmed().toInt(&markOk);
    if (markOk)
      for (LimitParam& p : e.params)
        if (p.kind == eventlimits::KindEventType) p.critical = mark != 0;
    for (LimitParam& p : e.params) {
      const QVariant stored = s.value(p.name);
      if (!stored.isValid()) continue;
      bool ok = false;
      const double v = stored.toString().trimmed().toDouble(&ok);
      if (!ok) continue;
      // Clamping comes before the cast, so 12000 in a range up to 10000 is stored as 10000;
      // integer kinds then lose any fraction, 3.7 becoming 3.
      const double c = clamped(v, p);
      if (p.kind == eventlimits::KindFloat) p.value = c;
      else p.value = (int)c;
    }
    s.endGroup();
  }
  // A readable INI file that matches no event is refused here, since QSettings alone would accept
  // it.
  if (known == 0) {
    if (error) *error = QStringLiteral("%1 names none of the events").arg(native);
    return false;
  }
  events = next;
  return true;
}
