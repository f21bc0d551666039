// Writer of the comparison tables of an analysis database (qcframetables.h).
// No transaction is ever opened: every statement commits by itself, and the
// database runs in write-ahead-log mode, so the application can read the
// rows while a comparison goes on.
#pragma once

#include <stdint.h>

#include <string>

struct sqlite3;

namespace branalyze {

// Values of one analysed frame in qc_fr_data column order (PSNR Y, Cb, Cr,
// SSIM Y, Cb, Cr, MS-SSIM Y, Cb, Cr); a component not measured is NULL.
struct FrameRow {
  bool measured[9] = {};
  double value[9] = {};
};

class QcDatabase {
public:
  // A busy or locked database is tried again this many times, waiting a
  // little longer each time (about 5 s in all), before a statement fails.
  static constexpr int kBusyRetries = 100;

  QcDatabase() = default;
  ~QcDatabase();
  QcDatabase(const QcDatabase&) = delete;
  QcDatabase& operator=(const QcDatabase&) = delete;

  // Opens (creating when missing) the database file.
  bool open(const std::string& path);
  void close();

  // Write-ahead logging, the three tables when missing (the legend with its
  // rows), the meta rows. *resumeAt is the frame id to start at: the stored
  // fr_count when the database already holds one, else 0.
  bool prepare(uint32_t* resumeAt);
  // Display rule 0 on the legend rows of the curves measured (ids 1 to 9,
  // shown[id - 1]); a curve not measured keeps its rule, so the legend
  // never offers an empty curve.
  bool setDisplayRules(const bool shown[9]);
  // Row k (inserted or updated family by family), then fr_count and updated.
  bool writeFrame(uint32_t k, const FrameRow& row, const bool families[3]);

  // What went wrong last, for the log and the report.
  const std::string& error() const { return m_error; }

private:
  bool exec(const std::string& sql, bool printRows);
  bool queryInt(const std::string& sql, int64_t* value);

  sqlite3* m_db = nullptr;
  std::string m_error;
};

// Fixed notation with six decimals, whatever the locale; "NULL" for a value
// that is no number.
std::string sqlNumber(double v);

} // namespace branalyze
