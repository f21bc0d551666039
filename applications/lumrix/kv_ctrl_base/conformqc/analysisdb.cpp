/*
 * Reads the SQLite database that holds the analysis of a media file, makes a new empty one, and
 * turns its events into an XML report. QcDatabase must be opened before it is read; without a
 * database the meta and table queries return empty results, while events reports an error. For a
 * report, writeEventReport opens the database, collects the events flagged for export, closes it,
 * has eventReportText build the whole document in memory and then writes that in one go. Functions
 * that can fail return false and put the reason in an error string, which may be null.
 */
#include "analysisdb.h"

#include <sqlite3.h>
#include <string.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "qcframetables.h"

namespace {

// Waits for a writer at most this long before a read gives up.
constexpr int kBusyTimeoutMs = 2000;

// The text is fetched before its length, because fetching may convert the column to UTF-8 and the
// byte count must be that of the converted text. SQL NULL gives a null string.
QString sqliteText(sqlite3_stmt* st, int col)
{
  const unsigned char* t = sqlite3_column_text(st, col);
  return t ? QString::fromUtf8(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, col)) : QString();
}

// Characters XML 1.0 cannot carry become U+FFFD.
QString xmlSafe(const QString& in)
{
  // Works on UTF-16 units and replaces one for one, so the length stays the same: U+0001 becomes
  // U+FFFD, while tab, line feed and carriage return stay.
  QString out;
  out.reserve(in.size());
  for (int i = 0; i < in.size(); ++i) {
    const QChar c = in.at(i);
    const ushort u = c.unicode();
    // A proper surrogate pair is one character outside the basic plane and is copied whole; the
    // extra step of i keeps its second half from being taken for a lone surrogate below.
    if (c.isHighSurrogate() && i + 1 < in.size() && in.at(i + 1).isLowSurrogate()) {
      out += c;
      out += in.at(++i);
    } else if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) {
      out += QChar(0xFFFD);
    } else {
      out += c;
    }
  }
  return out;
}

// Owns one prepared statement and finalizes it at the end of its scope. That scope must end before
// the connection is closed, as sqlite3_close refuses while statements are left. Check ok() before
// use; after a failed prepare the pointer is null, which sqlite3_finalize accepts.
class Statement {
public:
  Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr); }
  ~Statement() { sqlite3_finalize(m_st); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return m_rc == SQLITE_OK && m_st; }
  sqlite3_stmt* get() const { return m_st; }

private:
  sqlite3_stmt* m_st = nullptr;
  int m_rc = SQLITE_ERROR;
};

} // namespace

QString analysisDbPathFor(const QString& mediaFile)
{
  // Only the last suffix is dropped, so "clip.v2.mov" leads to "clip.v2.qc.db" in the same folder.
  const QFileInfo f(mediaFile);
  return QDir::toNativeSeparators(f.absolutePath() + QLatin1Char('/') + f.completeBaseName() + QLatin1String(".qc.db"));
}

QString eventReportName(const QString& mediaFile, int64_t in, int64_t out)
{
  // A negative in means no range: "clip.mov" gives "clip.xml", and with 100 and 250 it gives
  // "clip_100-250.xml".
  QString name = QFileInfo(mediaFile).completeBaseName();
  if (in >= 0) name += QStringLiteral("_%1-%2").arg(in).arg(out);
  return name + QLatin1String(".xml");
}

QcDatabase::~QcDatabase() { close(); }

void QcDatabase::close()
{
  // Clearing the pointer makes a second call harmless, which open and the destructor depend on.
  if (m_db) sqlite3_close(m_db);
  m_db = nullptr;
}

// Drops the database held so far first, and sets m_db only after the new one has proved readable,
// so a failed call leaves nothing open.
bool QcDatabase::open(const QString& path, QString* error)
{
  close();
  const QString native = QDir::toNativeSeparators(path);
  if (!QFileInfo(path).isFile()) {
    if (error) *error = QStringLiteral("no analysis database %1").arg(native);
    return false;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = QStringLiteral("cannot open %1: %2").arg(native, QString::fromUtf8(sqlite3_errstr(rc)));
    // SQLite may hand out a connection even when opening fails, and it must be closed all the
    // same; closing null does nothing. The message above comes from the code because there may be
    // no connection to ask.
    sqlite3_close(db);
    return false;
  }
  // Set before the first query, since that one can already meet a writer's lock.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // SQLite reads the header lazily: a file that is no database fails here.
  sqlite3_stmt* st = nullptr;
  int r = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
  if (r == SQLITE_OK) r = sqlite3_step(st);
  sqlite3_finalize(st);
  // A count yields one row even when there are no tables, so any other result means the file could
  // not be read.
  if (r != SQLITE_ROW) {
    if (error)
      *error = QStringLiteral("%1 is not an analysis database: %2").arg(native, QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_close(db);
    return false;
  }
  m_db = db;
  return true;
}

QString QcDatabase::metaValue(const QString& key, bool* found) const
{
  // found separates a missing entry from one that holds an empty text; both return an empty
  // string. A closed database or a failed query also counts as not found.
  if (found) *found = false;
  if (!m_db) return QString();
  Statement st(m_db, "SELECT value FROM qc_meta WHERE name = ?1 LIMIT 1");
  if (!st.ok()) return QString();
  const QByteArray k = key.toUtf8();
  sqlite3_bind_text(st.get(), 1, k.constData(), k.size(), SQLITE_TRANSIENT);
  if (sqlite3_step(st.get()) != SQLITE_ROW) return QString();
  if (found) *found = true;
  return sqliteText(st.get(), 0);
}

// An entry that is missing or not a whole number reads as 0; blanks around the digits are ignored.
int64_t QcDatabase::metaNumber(const QString& key) const
{
  bool ok = false;
  const qlonglong v = metaValue(key).trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

// Takes the larger of the stored total and the stored count plus one: a total of 0 with a count of
// 249 gives 250, a total of 1000 gives 1000. Presence is checked first, because a missing count
// would otherwise read as 0 and yield one frame.
int64_t QcDatabase::framesToExpect() const
{
  const int64_t total = metaNumber(QLatin1String(qcframetables::kMetaTotalFrames));
  bool found = false;
  metaValue(QLatin1String(qcframetables::kMetaCount), &found);
  const int64_t counted = found ? metaNumber(QLatin1String(qcframetables::kMetaCount)) + 1 : 0;
  return total > counted ? total : counted;
}

QString QcDatabase::universalLocator() const
{
  bool found = false;
  const QString v = metaValue(QLatin1String(qcframetables::kMetaUniversalLocator), &found);
  // The fallback is for a missing entry only; a locator that is present but empty is returned as
  // it is.
  if (found) return v;
  return metaValue(QLatin1String(qcframetables::kMetaUniversalName));
}

QStringList QcDatabase::tables() const
{
  QStringList out;
  if (!m_db) return out;
  Statement st(m_db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  if (!st.ok()) return out;
  while (sqlite3_step(st.get()) == SQLITE_ROW) out.append(sqliteText(st.get(), 0));
  return out;
}

bool QcDatabase::events(bool reportOnly, QList<QcEvent>& out, QString* error) const
{
  out.clear();
  // Empties the list on every failure, so the caller never gets part of the events.
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    out.clear();
    return false;
  };
  if (!m_db) return fail(QStringLiteral("no analysis database is open"));
  // Every column by position; the export flag by its name, found among the
  // names the table reports, so no name of the file goes into the SQL.
  Statement st(m_db, "SELECT * FROM qc_event ORDER BY 1");
  if (!st.ok()) return fail(QStringLiteral("the analysis database has no event table: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
  const int columns = sqlite3_column_count(st.get());
  // Columns 0 to 11 are read by position, so their order in the table is fixed; further columns
  // are allowed and ignored, apart from the export flag.
  if (columns < 12) return fail(QStringLiteral("the event table has %1 columns, not the 12 it needs").arg(columns));
  // Without such a column the flag counts as 0 for each row, and a call with reportOnly then
  // returns no events.
  int exportColumn = -1;
  for (int c = 0; c < columns; ++c) {
    const char* n = sqlite3_column_name(st.get(), c);
    if (n && !strcmp(n, "export")) exportColumn = c;
  }
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    QcEvent e;
    sqlite3_stmt* s = st.get();
    // Read first so that unwanted rows are skipped before their texts are converted. Only a flag
    // of exactly 1 goes into the report.
    e.exportFlag = exportColumn >= 0 ? sqlite3_column_int64(s, exportColumn) : 0;
    if (reportOnly && e.exportFlag != 1) continue;
    e.id = sqlite3_column_int64(s, 0);
    e.name = sqliteText(s, 1);
    e.starttc = sqliteText(s, 2);
    e.tcstring = sqliteText(s, 3);
    e.startframe = sqlite3_column_int64(s, 4);
    e.endframe = sqlite3_column_int64(s, 5);
    e.ivalue = sqlite3_column_int64(s, 6);
    e.fvalue = sqlite3_column_double(s, 7);
    e.severity = sqliteText(s, 8);
    e.type = sqliteText(s, 9);
    e.location = sqliteText(s, 10);
    e.details = sqliteText(s, 11);
    out.append(e);
  }
  // The loop also ends on an error, such as a lock held beyond the timeout; only SQLITE_DONE means
  // that all rows were seen.
  if (rc != SQLITE_DONE) return fail(QStringLiteral("the event table does not read: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
  return true;
}

bool createAnalysisDb(const QString& path, QString* error)
{
  const QString native = QDir::toNativeSeparators(path);
  // Refusing an existing file is also what makes the removal further down acceptable: whatever is
  // deleted there was not present at this point.
  if (QFileInfo::exists(path)) {
    if (error) *error = QStringLiteral("%1 exists already").arg(native);
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  QString why;
  if (rc != SQLITE_OK) why = QString::fromUtf8(sqlite3_errstr(rc));
  // These run in order until the first failure. An error text in why marks that failure, and it
  // also keeps the loop from using the connection when opening failed.
  const char* statements[] = {"PRAGMA journal_mode=WAL", qcframetables::kCreateMeta, qcframetables::kCreateFileLegend,
                              qcframetables::kCreateFileData, qcframetables::kCreateEvent, qcframetables::kCreateLegend,
                              qcframetables::kCreateData};
  for (const char* sql : statements) {
    if (!why.isEmpty()) break;
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) why = QString::fromUtf8(msg ? msg : "error");
    sqlite3_free(msg);
  }
  // This block ends the statement's life before sqlite3_close below.
  if (why.isEmpty()) {
    Statement st(db, "INSERT INTO qc_fr_legend (id, name, type, min, max, minlegal, maxlegal, center, displayrule) "
                     "VALUES (?1, ?2, 'double', ?3, ?4, ?3, ?4, '', ?5)");
    for (const auto& row : qcframetables::kLegendRows) {
      if (!st.ok()) break;
      // A statement that has run must be reset before it takes new values. ?3 and ?4 each appear
      // twice in the SQL, so the legal limits start out equal to min and max.
      sqlite3_reset(st.get());
      sqlite3_bind_int(st.get(), 1, row.id);
      // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so the row's text must stay
      // alive while the statement runs.
      sqlite3_bind_text(st.get(), 2, row.name, -1, SQLITE_STATIC);
      sqlite3_bind_text(st.get(), 3, row.min, -1, SQLITE_STATIC);
      sqlite3_bind_text(st.get(), 4, row.max, -1, SQLITE_STATIC);
      sqlite3_bind_int(st.get(), 5, qcframetables::kNotMeasured);
      if (sqlite3_step(st.get()) != SQLITE_DONE) why = QString::fromUtf8(sqlite3_errmsg(db));
    }
  }
  sqlite3_close(db);
  if (why.isEmpty()) return true;
  QFile::remove(path);
  if (error) *error = QStringLiteral("cannot make %1: %2").arg(native, why);
  return false;
}

namespace {

// Appends text as XML character data (also fit for a quoted attribute):
// markup characters as entities, characters XML cannot carry as U+FFFD.
void appendEscaped(QByteArray& out, const QString& text)
{
  // Unfit characters are replaced before the conversion. After it, single bytes can be compared,
  // because the bytes of a multi-byte UTF-8 character are all 0x80 or above and cannot match a
  // markup sign.
  const QByteArray utf8 = xmlSafe(text).toUtf8();
  for (char ch : utf8) {
    switch (ch) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    // Written as a reference because an XML parser turns a bare carriage return into a line feed.
    case '\r': out += "&#13;"; break;
    default: out += ch; break;
    }
  }
}

// The name is written unescaped, so it must be a valid element name; the callers pass literals.
void appendElement(QByteArray& out, const char* name, const QString& text)
{
  out += "    <";
  out += name;
  out += '>';
  appendEscaped(out, text);
  out += "</";
  out += name;
  out += ">\n";
}

void appendElement(QByteArray& out, const char* name, int64_t v)
{
  out += "    <";
  out += name;
  out += '>';
  out += QByteArray::number((qlonglong)v);
  out += "</";
  out += name;
  out += ">\n";
}

} // namespace

QByteArray eventReportText(const QList<QcEvent>& events, const QString& mediaFile)
{
  QByteArray text;
  // Just an estimate to save reallocations, 1600 bytes for three events; the text grows past it if
  // needed.
  text.reserve(64 + events.size() * 512);
  text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lumrixqc_events file=\"";
  appendEscaped(text, QDir::toNativeSeparators(mediaFile));
  text += "\" count=\"" + QByteArray::number(events.size()) + "\">\n";
  for (const QcEvent& e : events) {
    text += "  <event id=\"" + QByteArray::number((qlonglong)e.id) + "\">\n";
    appendElement(text, "name", e.name);
    appendElement(text, "starttc", e.starttc);
    appendElement(text, "tcstring", e.tcstring);
    appendElement(text, "startframe", e.startframe);
    appendElement(text, "endframe", e.endframe);
    // The plain difference: frames 100 to 250 give 150, and an event that starts and ends on the
    // same frame gives 0.
    appendElement(text, "duration", e.endframe - e.startframe);
    appendElement(text, "ivalue", e.ivalue);
    // QByteArray::number is locale-free: "0.5", never "0,5".
    text += "    <fvalue>" + QByteArray::number(e.fvalue, 'g', 15) + "</fvalue>\n";
    appendElement(text, "severity", e.severity);
    appendElement(text, "type", e.type);
    appendElement(text, "location", e.location);
    appendElement(text, "details", e.details);
    text += "  </event>\n";
  }
  text += "</lumrixqc_events>\n";
  return text;
}

bool writeEventReport(const QString& dbPath, const QString& mediaFile, const QString& folder, QString* written,
                      QString* error, int64_t in, int64_t out)
{
  // in and out go into the file name alone; the events are not filtered by them. With no flagged
  // events a report is still written, with a count of 0.
  QcDatabase db;
  if (!db.open(dbPath, error)) return false;
  QList<QcEvent> events;
  if (!db.events(true, events, error)) return false;
  db.close();
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
    return false;
  }
  const QString path = QDir(folder).filePath(eventReportName(mediaFile, in, out));
  const QByteArray text = eventReportText(events, mediaFile);
  // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write leaves
  // an earlier report of that name untouched.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
    return false;
  }
  if (written) *written = path;
  return true;
}
