// The analysis database <base name>.qc.db beside a media file (SQLite 3;
// tables in qcframetables.h): its path, the keys of qc_meta, the events of
// qc_event, and the XML event report written from them (root
// "lumrixqc_events"). The database is opened read-only; everything read
// from it is data: columns are taken by position, values bound, never
// spliced into SQL or XML names.
#pragma once

#include <stdint.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct sqlite3;

// The database path of a media file: its absolute folder, the complete
// base name and ".qc.db", with the platform's separators.
QString analysisDbPathFor(const QString& mediaFile);
// The XML event report's name for a media file: the name without its last
// extension, "_<in>-<out>" for a partial range (in >= 0), ".xml".
QString eventReportName(const QString& mediaFile, int64_t in = -1, int64_t out = -1);

// One event row: the eleven named columns after the id, by position.
struct QcEvent {
  int64_t id = 0;
  QString name, starttc, tcstring;
  int64_t startframe = 0, endframe = 0, ivalue = 0;
  double fvalue = 0;
  QString severity, type, location, details;
  int64_t exportFlag = 0;
};

class QcDatabase {
public:
  QcDatabase() = default;
  ~QcDatabase();
  QcDatabase(const QcDatabase&) = delete;
  QcDatabase& operator=(const QcDatabase&) = delete;

  // Opens read-only; false with the reason for a missing file or one that
  // is no SQLite database.
  bool open(const QString& path, QString* error);
  void close();
  bool isOpen() const { return m_db != nullptr; }

  // The value of a qc_meta key; empty (and *found false) when absent.
  QString metaValue(const QString& key, bool* found = nullptr) const;
  // A qc_meta key as a number; 0 when absent or no number.
  int64_t metaNumber(const QString& key) const;
  // Frames to expect: the larger of "System Total Frames" and "count" + 1.
  int64_t framesToExpect() const;
  // "General Universallocator", else "Meta Universal Name", else empty.
  QString universalLocator() const;
  // Table names of the schema, in name order.
  QStringList tables() const;
  // The events, in id order; only those marked for reports when asked.
  // False with the reason when the table is missing or does not read.
  bool events(bool reportOnly, QList<QcEvent>& out, QString* error) const;

private:
  sqlite3* m_db = nullptr;
};

// Makes an empty analysis database with every table of the schema (and
// WAL journaling); false with the reason when it exists or cannot be made.
bool createAnalysisDb(const QString& path, QString* error);

// Writes the XML event report of the events marked for reports into the
// folder (made when missing), through a temporary file; `written` gets its
// path. False with the reason when the database does not read or the file
// cannot be written (nothing is left behind then).
bool writeEventReport(const QString& dbPath, const QString& mediaFile, const QString& folder, QString* written,
                      QString* error, int64_t in = -1, int64_t out = -1);
// The report's text for a list of events.
QByteArray eventReportText(const QList<QcEvent>& events, const QString& mediaFile);
