// The tables of the analysis database <name>.qc.db, in one place for every
// writer and reader. The comparison tables, as branalyze writes them and the
// application's result views read them:
//   qc_fr_legend  one row per measured quantity (display rule 0 = measured)
//   qc_fr_data    one row per analysed frame, id = distance from the first
//   qc_meta       name/value rows, among them fr_count and updated
// The file-analysis tables, which an analysis process writes and the QC
// core reads (columns by position, so the order below is fixed):
//   qc_legend     as qc_fr_legend
//   qc_data       id (the frame) and one double column per legend row
//   qc_event      one row per event found; export 1 puts it in reports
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

constexpr const char* kFileLegendTable = "qc_legend";
constexpr const char* kFileDataTable = "qc_data";
constexpr const char* kEventTable = "qc_event";

constexpr const char* kCreateFileLegend =
  "CREATE TABLE qc_legend (id integer primary key, name varchar, type varchar, min varchar, max varchar, "
  "minlegal varchar, maxlegal varchar, center varchar, displayrule int)";
// The analysis adds one double column per legend row.
constexpr const char* kCreateFileData = "CREATE TABLE qc_data (id integer primary key)";
constexpr const char* kCreateEvent =
  "CREATE TABLE qc_event (id integer primary key, name varchar, starttc varchar, tcstring varchar, "
  "startframe integer, endframe integer, ivalue integer, fvalue double, severity varchar, type varchar, "
  "location varchar, details varchar, export int)";

// Meta rows of the file analysis.
constexpr const char* kMetaCount = "count";                       // frames analysed so far
constexpr const char* kMetaTotalFrames = "System Total Frames";   // frames of the file
constexpr const char* kMetaUniversalLocator = "General Universallocator";
constexpr const char* kMetaUniversalName = "Meta Universal Name"; // when the locator is absent
constexpr const char* kMetaNativeLocator = "General Nativelocator";
constexpr const char* kMetaSourceLocator = "General Sourcelocator";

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
