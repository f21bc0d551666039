// The comparison tables of the analysis database <name>.qc.db, as branalyze
// writes them and the application's result views read them:
//   qc_fr_legend  one row per measured quantity (display rule 0 = measured)
//   qc_fr_data    one row per analysed frame, id = distance from the first
//   qc_meta       name/value rows, among them fr_count and updated
#pragma once

namespace qcframetables {

constexpr const char* kLegendTable = "qc_fr_legend";
constexpr const char* kDataTable = "qc_fr_data";
constexpr const char* kMetaTable = "qc_meta";

constexpr const char* kCreateLegend =
  "CREATE TABLE qc_fr_legend (id integer primary key, name varchar, type varchar, min varchar, max varchar, "
  "minlegal varchar, maxlegal varchar, center varchar, displayrule int)";
constexpr const char* kCreateData =
  "CREATE TABLE qc_fr_data (id integer primary key, PSNR_Y double, PSNR_CB double, PSNR_CR double, "
  "SSIM_Y double, SSIM_CB double, SSIM_CR double, MS_SSIM_Y double, MS_SSIM_CB double, MS_SSIM_CR double)";
constexpr const char* kCreateMeta = "CREATE TABLE qc_meta (name varchar, value varchar)";

// Meta rows this writer keeps.
constexpr const char* kMetaFrameCount = "fr_count"; // id of the last qc_fr_data row written
constexpr const char* kMetaUpdated = "updated";     // millisecond clock at the last write

// Display rule of a quantity no run has measured; measured ones get 0.
constexpr int kNotMeasured = -1;

struct LegendRow {
  int id;
  const char* name;   // also the qc_fr_data column
  const char* min;
  const char* max;
};

// Rows 1-3 PSNR, 4-6 SSIM, 7-9 MS-SSIM, each Y, Cb, Cr; all of type
// "double", legal range = range, centre empty.
constexpr LegendRow kLegendRows[9] = {
  {1, "PSNR_Y", "0", "148"},  {2, "PSNR_CB", "0", "148"},  {3, "PSNR_CR", "0", "148"},
  {4, "SSIM_Y", "0", "1"},    {5, "SSIM_CB", "0", "1"},    {6, "SSIM_CR", "0", "1"},
  {7, "MS_SSIM_Y", "0", "1"}, {8, "MS_SSIM_CB", "0", "1"}, {9, "MS_SSIM_CR", "0", "1"},
};

} // namespace qcframetables
