/*
 * Stores the quality values of compared frames in SQLite tables and tells a later run at which
 * frame to go on. The order is open, then prepare, which sets up the tables and reads the stored
 * frame count, then writeFrame, which writes one row and moves that count. Statements go through
 * exec and single numbers through queryInt; both wait and retry while another connection holds the
 * database, and both leave the reason for a failure in m_error.
 */
#include "qcdb.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <charconv>

#include <sqlite3.h>

#include "kvutil.h"
#include "qcframetables.h"
#include "vclock.h"

namespace branalyze {

namespace {

using namespace qcframetables;

// Row printer: every column of a returned row as "name = value".
int printRow(void*, int columns, char** values, char** names)
{
  // SQLite passes a null pointer for a NULL column, which %s must not be given.
  for (int i = 0; i < columns; ++i) printf("%s = %s\n", names[i], values[i] ? values[i] : "NULL");
  printf("\n");
  return 0;
}

// Integer reader: the first column of the row.
int readInt(void* arg, int columns, char** values, char**)
{
  if (columns > 0 && values[0]) *static_cast<int64_t*>(arg) = strtoll(values[0], nullptr, 10);
  return 0;
}

bool transient(int rc)
{
  // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xFF gives 5, SQLITE_BUSY.
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void sleepMs(unsigned ms)
{
  struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  // A signal can end the sleep early; nanosleep then leaves the remaining time in ts, and the loop
  // sleeps that out.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

constexpr const char* kFamilyColumns[3][3] = {
  {"PSNR_Y", "PSNR_CB", "PSNR_CR"},
  {"SSIM_Y", "SSIM_CB", "SSIM_CR"},
  {"MS_SSIM_Y", "MS_SSIM_CB", "MS_SSIM_CR"},
};

} // namespace

std::string sqlNumber(double v)
{
  if (!isfinite(v)) return "NULL";
  char buf[64];
  // to_chars ignores the locale, so the decimal point cannot turn into a comma and split the value
  // in the SQL text. A number too long for the buffer, such as 1e100, ends as NULL.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return "NULL";
  return std::string(buf, r.ptr);
}

QcDatabase::~QcDatabase() { close(); }

bool QcDatabase::open(const std::string& path)
{
  close();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. It holds the message, which is copied
    // before the handle is closed.
    m_error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return false;
  }
  m_db = db;
  return true;
}

void QcDatabase::close()
{
  if (m_db) sqlite3_close(m_db);
  m_db = nullptr;
}

// Runs one statement. A text saying the table "already exists" counts as
// done; a busy or locked database is tried again a bounded number of times;
// any other failure (read-only, not a database, disk full) will not mend
// by waiting and fails at once.
bool QcDatabase::exec(const std::string& sql, bool printRows)
{
  if (!m_db) {
    m_error = "database not open";
    return false;
  }
  // Waits double from 1 ms and stay at 64 ms, the first value not below 50. As attempt counts from
  // 0, 100 retries make at most 101 tries.
  unsigned waitMs = 1;
  for (int attempt = 0;; ++attempt) {
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), printRows ? printRow : nullptr, nullptr, &err);
    if (rc == SQLITE_OK) {
      sqlite3_free(err);
      return true;
    }
    std::string text = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    if (text.find("already exists") != std::string::npos) return true;
    if (!transient(rc) || attempt >= kBusyRetries) {
      m_error = text + (transient(rc) ? " (gave up after " + std::to_string(attempt + 1) + " tries)" : "");
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(branalyze): database statement failed: %s [%s]", m_error.c_str(),
                sql.c_str());
      return false;
    }
    sleepMs(waitMs);
    if (waitMs < 50) waitMs *= 2;
  }
}

bool QcDatabase::queryInt(const std::string& sql, int64_t* value)
{
  *value = 0;
  if (!m_db) {
    m_error = "database not open";
    return false;
  }
  unsigned waitMs = 1;
  for (int attempt = 0;; ++attempt) {
    char* err = nullptr;
    // readInt runs once per row, so with no row, or a NULL column, *value stays 0.
    const int rc = sqlite3_exec(m_db, sql.c_str(), readInt, value, &err);
    if (rc == SQLITE_OK) {
      sqlite3_free(err);
      return true;
    }
    m_error = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    if (!transient(rc) || attempt >= kBusyRetries) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(branalyze): database query failed: %s [%s]", m_error.c_str(), sql.c_str());
      return false;
    }
    sleepMs(waitMs);
    if (waitMs < 50) waitMs *= 2;
  }
}

bool QcDatabase::prepare(uint32_t* resumeAt)
{
  *resumeAt = 0;
  if (!exec("PRAGMA journal_mode=WAL", true)) return false;
  // Safe in write-ahead-log mode and spares a disk flush per statement.
  if (!exec("PRAGMA synchronous=NORMAL", false)) return false;

  int64_t n = 0;
  if (!queryInt(std::string("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='") + kLegendTable + "'", &n))
    return false;
  // The rows go in only together with a new table, so display rules set by an earlier run survive.
  if (n == 0) {
    if (!exec(kCreateLegend, true)) return false;
    for (const LegendRow& r : kLegendRows) {
      const std::string sql = std::string("INSERT INTO qc_fr_legend (id, name, type, min, max, minlegal, maxlegal, "
                                          "center, displayrule) VALUES (") +
                              std::to_string(r.id) + ", " + quoted(r.name) + ", 'double', " + quoted(r.min) + ", " +
                              quoted(r.max) + ", " + quoted(r.min) + ", " + quoted(r.max) + ", '', " +
                              std::to_string(kNotMeasured) + ")";
      if (!exec(sql, true)) return false;
    }
  }
  if (!queryInt(std::string("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='") + kDataTable + "'", &n))
    return false;
  if (n == 0 && !exec(kCreateData, true)) return false;
  if (!queryInt(std::string("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='") + kMetaTable + "'", &n))
    return false;
  if (n == 0 && !exec(kCreateMeta, true)) return false;

  if (!queryInt(std::string("SELECT count(*) FROM qc_meta WHERE name='") + kMetaFrameCount + "'", &n)) return false;
  // The stored count is the id of the last row written, not the one after it. A run that starts
  // there meets that row again, and writeFrame updates it.
  if (n > 0) {
    int64_t last = 0;
    if (!queryInt(std::string("SELECT value FROM qc_meta WHERE name='") + kMetaFrameCount + "' LIMIT 1", &last))
      return false;
    *resumeAt = last < 0 ? 0 : last > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)last;
  } else if (!exec(std::string("INSERT INTO qc_meta (name, value) VALUES ('") + kMetaFrameCount + "', '0')", true)) {
    return false;
  }
  if (!queryInt(std::string("SELECT count(*) FROM qc_meta WHERE name='") + kMetaUpdated + "'", &n)) return false;
  if (n == 0 && !exec(std::string("INSERT INTO qc_meta (name, value) VALUES ('") + kMetaUpdated + "', '" +
                          std::to_string((int32_t)vsyncGetCurMs()) + "')",
                      true))
    return false;
  return true;
}

bool QcDatabase::setDisplayRules(const bool shown[9])
{
  for (int i = 0; i < 9; ++i) {
    if (!shown[i]) continue;
    if (!exec("UPDATE qc_fr_legend SET displayrule = 0 WHERE id = " + std::to_string(i + 1), true)) return false;
  }
  return true;
}

bool QcDatabase::writeFrame(uint32_t k, const FrameRow& row, const bool families[3])
{
  const std::string id = std::to_string(k);
  int64_t n = 0;
  if (!queryInt("SELECT count(*) FROM qc_fr_data WHERE id = " + id, &n)) return false;
  // Chooses between INSERT and UPDATE. With PSNR and MS-SSIM wanted and no row 7 yet, the PSNR
  // pass inserts row 7 and sets exists, so the MS-SSIM pass updates it; a second INSERT would
  // violate the primary key.
  bool exists = n > 0;
  for (int f = 0; f < 3; ++f) {
    if (!families[f]) continue;
    std::string values[3];
    for (int c = 0; c < 3; ++c) {
      // Flat index into FrameRow: SSIM (f = 1) and Cr (c = 2) give 5, the value for
      // kFamilyColumns[1][2].
      const int i = 3 * f + c;
      const std::string v = row.measured[i] ? sqlNumber(row.value[i]) : std::string("NULL");
      // NULL must stay unquoted, or the text 'NULL' would be stored. A quoted number becomes a
      // real through the column's double type.
      values[c] = v == "NULL" ? v : quoted(v);
    }
    std::string sql;
    if (exists) {
      sql = "UPDATE qc_fr_data SET ";
      for (int c = 0; c < 3; ++c) sql += std::string(c ? ", " : "") + kFamilyColumns[f][c] + " = " + values[c];
      sql += " WHERE id = " + id;
    } else {
      sql = "INSERT INTO qc_fr_data (id";
      for (int c = 0; c < 3; ++c) sql += std::string(", ") + kFamilyColumns[f][c];
      sql += ") VALUES ('" + id + "'";
      for (int c = 0; c < 3; ++c) sql += ", " + values[c];
      sql += ")";
    }
    if (!exec(sql, true)) return false;
    exists = true;
  }
  // Comes after the data because each statement commits by itself: a run stopped before this point
  // leaves the count no further than the rows written.
  if (!exec(std::string("UPDATE qc_meta SET value = '") + id + "' WHERE name = '" + kMetaFrameCount + "'", true))
    return false;
  return exec(std::string("UPDATE qc_meta SET value = '") + std::to_string((int32_t)vsyncGetCurMs()) +
                "' WHERE name = '" + kMetaUpdated + "'",
              true);
}

} // namespace branalyze
