// The sample grid and the pixel viewer without an engine: cell colours of
// repeated and changed loads, labels by component count and format, row
// numbers, highlights painted, binary16 values, and the mosaic's surface
// and colours.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include <QApplication>
#include <QImage>

#include "kv_ctrl_base/framedataview/qframedataview.h"
#include "kv_ctrl_base/framedataview/qframepixelviewer.h"
#include "kv_ctrl_base/framedataview/samplerequest.h"
#include "shelltestenv.h"

using namespace framedata;

namespace {

// Feeds hand-made word blocks to the sample grid, its column header and the pixel viewer, then
// reads back cell text, colours, labels and painted pixels. The fixture prepares the application
// before a test body builds its widgets; each test then makes its own, so no grid or viewer state
// passes between tests. Within a test the order of loads matters, because cell colours depend on
// the previous load and the viewer keeps its surface from one call to the next.
class FrameGrid : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_scratch.ok());
    shelltest::app();
  }
  shelltest::Scratch m_scratch;
};

// The default grid is 32 rows of 32 words, so one block fills it exactly and word n belongs to
// cell n.
std::vector<unsigned short> words(unsigned short fill = 0) { return std::vector<unsigned short>(1024, fill); }

QColor colourOf(const QFrameDataView& g, int n) { return g.cells().at(n)->textColor(); }

} // namespace

// Red marks a word that differs from the load before it. A word that changes to zero stays white,
// as cell 700 shows when it goes from 0x40 to 0.
TEST_F(FrameGrid, CellColoursFollowTheLatestLoad)
{
  // The parent is declared before the grid so that the grid, a child on the stack, is destroyed
  // first and leaves the parent's child list. In the other order the parent would delete a stack
  // object.
  QWidget parent;
  QFrameDataView g(&parent);
  ASSERT_EQ(g.cells().size(), 1024);
  std::vector<unsigned short> a = words(0x40);
  // Loaded twice so that the second load has an identical predecessor and no cell counts as
  // changed.
  g.setValues(a.data(), Format422, true, 1024);
  g.setValues(a.data(), Format422, true, 1024);
  for (int n = 0; n < 1024; ++n) ASSERT_EQ(colourOf(g, n), QColor(Qt::white)) << n;

  struct Case {
    int cell;
    unsigned short value;
    QColor expect;
  } cases[] = {{5, 0x41, Qt::red}, {700, 0, Qt::white}, {1023, 0x3FF, Qt::red}};
  for (const Case& c : cases) {
    std::vector<unsigned short> b = a;
    b[size_t(c.cell)] = c.value;
    // Reloading the plain block resets the comparison, so only the case's own cell differs in the
    // next load. Without it, cell 5 going back from 0x41 to 0x40 would count as a change in the
    // second case.
    g.setValues(a.data(), Format422, true, 1024);
    g.setValues(b.data(), Format422, true, 1024);
    for (int n = 0; n < 1024; ++n)
      ASSERT_EQ(colourOf(g, n), n == c.cell ? c.expect : QColor(Qt::white)) << "cell " << c.cell << " n " << n;
    // Both forms are padded to four digits: 0x41 reads "0x0041" in hex and "0065" in decimal.
    EXPECT_EQ(g.cells().at(c.cell)->text(true), QString::asprintf("0x%04X", c.value));
    EXPECT_EQ(g.cells().at(c.cell)->text(false), QString::asprintf("%04i", c.value));
  }
}

// Words at or beyond the count are dimmed and never read: the block holds
// just the counted words.
TEST_F(FrameGrid, CellsBeyondTheCountAreDimAndUnread)
{
  QWidget parent;
  QFrameDataView g(&parent);
  std::vector<unsigned short> few(10, 7);
  g.setValues(few.data(), Format422, true, int(few.size()));
  for (int n = 0; n < 1024; ++n) {
    if (n < 10) EXPECT_EQ(g.cells().at(n)->value(), 7) << n;
    else EXPECT_EQ(colourOf(g, n), QColor(33, 33, 33)) << n;
  }
}

TEST_F(FrameGrid, LabelsFollowCountAndFormat)
{
  QWidget parent;
  QFrameDataView g(&parent);
  QFrameDataHeader h(QFrameDataHeader::Columns, &parent);
  // These are the labels a new grid and header carry before a format is set.
  EXPECT_EQ(g.labels(), QStringList({"Cb-U", "Y0", "Cr-V", "Y1"}));
  EXPECT_EQ(h.labels(), QStringList({"Cb-U", "Y0", "Cr-V", "Y1"}));
  // The rows run in order on the same two widgets, so each one also tests the change from the row
  // before. A count of 5 or an unknown format must clear the labels left by earlier rows.
  struct Case {
    int components, format;
    QStringList expect;
  } cases[] = {
      {0, 4, {"R", "G", "B", "A"}},
      {3, 4, {"R", "G", "B"}},
      // A new format with the same count relabels.
      {3, 1, {"Cb-U", "Y0", "Cr-V", "Y1"}},
      {2, 2, {"Cr-V", "Y1", "Cb-U", "Y0"}},
      {2, 4096, {"Cb-U", "Y0", "Cr-V", "Y1"}},
      {2, 8192, {"Cb-U", "Y0", "Cr-V", "Y1"}},
      {1, 16, {"G", "B", "R", "G"}},
      {4, 256, {"R", "G", "B", "A"}},
      {5, 4, {}},
      {2, -1, {}},
      {2, 0x10000000, {}},
  };
  for (const Case& c : cases) {
    g.setSampleFormat(c.components, c.format);
    h.setSampleFormat(c.components, c.format);
    EXPECT_EQ(g.labels(), c.expect) << c.components << "," << c.format;
    EXPECT_EQ(h.labels(), c.expect) << c.components << "," << c.format;
  }
  // This relies on the last table row having left the header without labels; column 3 then reads
  // 1200 + 3.
  h.setFirst(1200);
  EXPECT_EQ(h.columnText(3), "1203"); // no labels: column numbers
}

TEST_F(FrameGrid, HalfValuesShowAsDecimals)
{
  // The last two patterns are subnormal: the exponent bits are zero and the value is the mantissa
  // times 2^-24. 0x3800 has exponent field 14, which gives 2^(14-15) = 0.5.
  struct Case {
    uint16_t bits;
    float value;
    const char* text;
  } cases[] = {{0x3C00, 1.0f, "1.000"}, {0xC000, -2.0f, "-2.000"}, {0x3800, 0.5f, "0.500"},
               {0x0001, ldexpf(1.f, -24), "0.000"}, {0x03FF, 1023 * ldexpf(1.f, -24), "0.000"}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(halfToFloat(c.bits), c.value) << c.bits;
  // An exponent field of all ones means infinity with a zero mantissa and NaN otherwise. NaN
  // equals nothing, itself included, so it can't go in the table above.
  EXPECT_TRUE(isinf(halfToFloat(0x7C00)));
  EXPECT_TRUE(isnan(halfToFloat(0x7E00)));
  QWidget parent;
  QFrameDataView g(&parent);
  std::vector<unsigned short> w = words();
  w[0] = 0x3C00;
  w[1] = 0xC000;
  g.setValues(w.data(), FormatHalf, false, 1024);
  // Decimal text shows the decoded half, while hex text keeps the raw word.
  EXPECT_EQ(g.cells().at(0)->text(false), "1.000");
  EXPECT_EQ(g.cells().at(0)->text(true), "0x3C00");
  EXPECT_EQ(g.cells().at(1)->text(false), "-2.000");
}

TEST_F(FrameGrid, RowHeaderNumbersLinesOrAncOffsets)
{
  QWidget parent;
  QFrameDataView g(&parent);
  g.setRowFirst(100);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(g.rowHeader()->rowNumber(k), 100 + k);
  // 32 columns by 9 rows give 288 cells. Rows here are numbered by the offset of their first word,
  // so the last one reads 32 * 8 = 256.
  QFrameDataView anc(32, 9, nullptr);
  EXPECT_EQ(anc.cells().size(), 288);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(anc.rowHeader()->rowNumber(k), 32 * k);
  EXPECT_EQ(anc.gridRect().width(), g.gridRect().width() + 4);
  EXPECT_EQ(parent.size(), g.gridRect().size());
}

// At bit depth 8 the flag and timing patterns colour their first cell;
// the last four cells are never tested. The painted grid shows them.
TEST_F(FrameGrid, HighlightsArePainted)
{
  QWidget parent;
  QFrameDataView g(&parent);
  // The patterns below are written for 8 bits; at another depth 0xFF would not be all ones.
  ASSERT_EQ(g.bitDepth(), 8);
  std::vector<unsigned short> w = words(0x80);
  const int flag = 40, timing = 100;
  // A pattern takes every second word, n, n + 2 and n + 4, and the words between keep the 0x80
  // fill.
  w[flag] = 0;
  w[flag + 2] = w[flag + 4] = 0x1FF; // masked to 8 bits: all ones
  w[timing] = 0xFF;
  w[timing + 2] = w[timing + 4] = 0;
  // A pattern starting at 1020 would need word 1024, one past the block.
  w[1020] = 0;
  w[1022] = 0xFF;
  g.setValues(w.data(), Format422, true, 1024);
  QColor bg, pen;
  g.cellColors(flag, &bg, &pen);
  EXPECT_EQ(bg, QColor(10, 140, 10));
  g.cellColors(timing, &bg, &pen);
  EXPECT_EQ(bg, QColor(255, 10, 10));
  EXPECT_EQ(pen, QColor(Qt::black));
  g.cellColors(1020, &bg, &pen);
  EXPECT_NE(bg, QColor(10, 140, 10));
  // Groups of four: the first black, the second dark grey.
  g.cellColors(0, &bg, &pen);
  EXPECT_EQ(bg, QColor(0, 0, 0));
  g.cellColors(4, &bg, &pen);
  EXPECT_EQ(bg, QColor(50, 50, 50));

  const QImage shot = g.grab().toImage();
  const QRect base = g.cellRect(g.pointSize());
  // Painted cells start one cell width in from the left, hence the shift. The sample is taken one
  // pixel inside the corner, where the background colour is expected.
  auto cornerOf = [&](int n) {
    const QRect r = g.cells().at(n)->cellRect(base).translated(base.width(), 0);
    return shot.pixelColor(r.left() + 1, r.top() + 1);
  };
  EXPECT_EQ(cornerOf(flag), QColor(10, 140, 10));
  EXPECT_EQ(cornerOf(timing), QColor(255, 10, 10));
  EXPECT_EQ(cornerOf(4), QColor(50, 50, 50));
}

// ---------------------------------------------------------------------------
// Pixel viewer.

TEST_F(FrameGrid, ViewerSurfaceFollowsFormatAndSamplesPerPixel)
{
  QFramePixelViewer v(QSize(16, 32), nullptr);
  v.resize(128, 256);
  std::vector<unsigned short> w = words(0x80);
  // A row holds 32 words, so the column count is 32 divided by the samples per pixel: 16, 8 or 32.
  v.showSamples(w.data(), 2, Format422, int(kRequestBytes));
  ASSERT_NE(v.surface(), nullptr);
  EXPECT_EQ(v.surfacesMade(), 1);
  EXPECT_EQ(v.columns(), 16);
  v.showSamples(w.data(), 2, Format422, int(kRequestBytes));
  EXPECT_EQ(v.surfacesMade(), 1);
  // Neither a repeated load nor a component count of 0 may make a new surface while the format
  // stays the same.
  v.showSamples(w.data(), 0, Format422, int(kRequestBytes));
  EXPECT_EQ(v.surfacesMade(), 1);
  v.showSamples(w.data(), 2, FormatRGBA, int(kRequestBytes));
  EXPECT_EQ(v.surfacesMade(), 2);
  // The format decides, not the count passed in: RGBA was given 2 and still uses 4, and the mosaic
  // below is given 4 and uses 1.
  EXPECT_EQ(v.samplesPerPixel(), 4);
  EXPECT_EQ(v.columns(), 8);
  v.showSamples(w.data(), 4, FormatMosaic, int(kRequestBytes));
  EXPECT_EQ(v.samplesPerPixel(), 1);
  EXPECT_EQ(v.columns(), 32);
  v.releaseSurface();
  EXPECT_EQ(v.surface(), nullptr);
}

TEST_F(FrameGrid, ViewerColours)
{
  QFramePixelViewer v(QSize(16, 32), nullptr);
  // At 16 columns each cell is 8 pixels wide, so x = 8 falls on the first inner line and x = 4
  // inside the first cell.
  v.resize(128, 256);
  // Before any samples: a black field with white lines of 16 columns.
  const QImage empty = v.grab().toImage();
  EXPECT_EQ(empty.pixelColor(4, 4), QColor(0, 0, 0));
  EXPECT_EQ(empty.pixelColor(8, 4), QColor(255, 255, 255));

  // Half floats 1, 0, 0: pure red.
  std::vector<unsigned short> w = words();
  w[0] = 0x3C00;
  v.showSamples(w.data(), 4, FormatHalf, 0);
  EXPECT_EQ(v.cellColor(0, 0), QColor(255, 0, 0));
  // RGBA words directly, the fourth ignored.
  w = words();
  // At four words a pixel, words 4 to 7 are the second pixel of the top row.
  w[4] = 10, w[5] = 20, w[6] = 30, w[7] = 99;
  v.showSamples(w.data(), 4, FormatRGBA, 0);
  EXPECT_EQ(v.cellColor(1, 0), QColor(10, 20, 30));
  const QImage shot = v.grab().toImage();
  // Eight columns in 128 pixels are 16 wide each, so x = 24 is the middle of column 1.
  EXPECT_EQ(shot.pixelColor(16 + 8, 4), QColor(10, 20, 30));

  // 4:2:2 white and black by the surface; Cr-first gives the same colour
  // as Cb-first with the chroma swapped; 10-bit and 16-bit words reduced.
  struct Case {
    // The wider levels are the 8-bit ones scaled up: 940 is 235 * 4 and 0xEB00 is 235 * 256.
    int format;
    unsigned short cb, y, cr;
    QColor expect;
  } cases[] = {
      {Format422, 128, 235, 128, QColor(255, 255, 255)},
      {Format422, 128, 16, 128, QColor(0, 0, 0)},
      {Format422Ten, 512, 940, 512, QColor(255, 255, 255)},
      {Format422Wide, 0x8000, 0xEB00, 0x8000, QColor(255, 255, 255)},
      {Format422Wide, 0x8000, 0x1000, 0x8000, QColor(0, 0, 0)},
  };
  for (const Case& c : cases) {
    w = words();
    for (size_t i = 0; i < w.size(); i += 4) w[i] = c.cb, w[i + 1] = c.y, w[i + 2] = c.cr, w[i + 3] = c.y;
    v.showSamples(w.data(), 2, c.format, 0);
    // Columns 0 and 1 share one chroma pair, and column 15 of row 31 is the last pixel of the
    // block.
    for (int col : {0, 1, 15}) EXPECT_EQ(v.cellColor(col, 31), c.expect) << c.format << " col " << col;
  }
  std::vector<unsigned short> cbFirst = words(), crFirst = words();
  for (size_t i = 0; i < 1024; i += 4) {
    // Low Cb with high Cr gives a strong red. The bounds on it are loose, but the Cr-first block
    // must match it exactly.
    cbFirst[i] = 90, cbFirst[i + 1] = 63, cbFirst[i + 2] = 240, cbFirst[i + 3] = 63;
    crFirst[i] = 240, crFirst[i + 1] = 63, crFirst[i + 2] = 90, crFirst[i + 3] = 63;
  }
  v.showSamples(cbFirst.data(), 2, Format422, 0);
  const QColor red = v.cellColor(3, 3);
  EXPECT_GT(red.red(), 200);
  EXPECT_LT(red.blue(), 60);
  v.showSamples(crFirst.data(), 2, Format422CrFirst, 0);
  EXPECT_EQ(v.cellColor(3, 3), red);

  // One sample a pixel, G B R G along the row.
  w = words();
  // Each sample lights only its own channel, with no blending from its neighbours.
  w[0] = 200, w[1] = 150, w[2] = 100;
  v.showSamples(w.data(), 1, FormatMosaic, 0);
  EXPECT_EQ(v.cellColor(0, 0), QColor(0, 200, 0));
  EXPECT_EQ(v.cellColor(1, 0), QColor(0, 0, 150));
  EXPECT_EQ(v.cellColor(2, 0), QColor(100, 0, 0));
}

TEST(SampleFormats, SamplesPerPixel)
{
  // The second argument is the fallback for unknown formats; 7 is used because no known format
  // here yields it.
  struct Case {
    int format, expect;
  } cases[] = {{1, 2}, {2, 2}, {4096, 2}, {8192, 2}, {4, 4}, {256, 4}, {16, 1}, {-1, 7}, {0x10000000, 7}};
  for (const Case& c : cases) EXPECT_EQ(samplesPerPixel(c.format, 7), c.expect) << c.format;
  EXPECT_EQ(kRequestBytes, 262220u);
}
