// The event sensitivity limits in memory: one EventLimits per picture and
// sound event of the table in eventlimitdefs.h and one per ancillary packet
// type of the caption library's register, read from and written to the
// shared configuration store, and kept in ".evt" preset files (Qt INI
// settings: a section per event text, its "/", "\\" and "%" escaped as
// %2F, %5C and %25, with "enabled" and one entry per parameter; presets
// that kept such a text as nested groups still load). The dialog that edits
// them adds its own tree items.
#pragma once

#include <stdint.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct LimitParam {
  // From a definition label "Name (n)": the name, n as the reset default.
  LimitParam(const QString& label, const QVariant& value, int32_t kind, int32_t minimum, int32_t maximum);
  LimitParam(const QString& name, const QVariant& value, int32_t kind, bool critical);

  QString name;
  QVariant value;
  QVariant resetDefault; // invalid when the label has no "(n)"
  int32_t kind = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  bool critical = false;
};

struct EventLimits {
  QList<LimitParam> params;
  QString text;
  QString key;
  bool enabled = false;
  bool ancillary = false;
};

// The standard event keys in table order.
QStringList standardEventKeys();
// The packet codes of the register, in its order.
QList<uint32_t> ancillaryCodes();
// One value of the store (load types 0 to 4 as the dialog reads them); the
// default when the key or the value is missing.
QVariant readLimit(const QString& eventKey, const QString& label, const QVariant& def, int loadType);
// Every event with its values from the store: the standard ones in table
// order, then the ancillary ones by text.
QList<EventLimits> buildEventLimits();
// Writes every value, critical and enabled flag and saves the store; false
// when a write or the save failed.
bool saveEventLimits(const QList<EventLimits>& events);
// The first event of that text; null when none.
EventLimits* findEvent(QList<EventLimits>& events, const QString& text);

// Preset files. Saving writes through a temporary file; an ancillary event
// keeps its Critical mark as "critical". Loading takes each event the file
// names, its values clamped into their ranges (the mark when the file has
// it); an event the file does not name keeps its values; a value that is
// no number keeps the one it had. False, with the reason and nothing
// changed, for a file that cannot be read or is no preset (no event of ours
// in it).
bool savePreset(const QList<EventLimits>& events, const QString& path, QString* error);
bool loadPreset(QList<EventLimits>& events, const QString& path, QString* error);
