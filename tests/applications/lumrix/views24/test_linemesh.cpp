// The scope traces' point grid: one vertex per texel with its column, row
// and texture coordinates, rows running in turn, the line tables ended by
// -1, planes wider than 1920 taken at every second texel, a view narrower
// than the plane taking one column per view pixel, a lower one one line
// per view row, and sizes no plane can have refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kv_ctrl_base/videosurface/linemesh.h"

namespace {

TEST(LineMesh, SizesOfPlanes)
{
  const struct {
    int w, h;
    bool ok;
    int cols, rows;
  } rows[] = {{1920, 1080, true, 1920, 1080}, {960, 1080, true, 960, 1080}, {360, 576, true, 360, 576},
              {3840, 2160, true, 1920, 1080}, {1921, 3, true, 961, 2},      {1, 1, true, 1, 1},
              {0, 1080, false, 0, 0},         {1920, -1, false, 0, 0},      {100000, 100000, false, 0, 0},
              {16385, 16, false, 0, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    LineMesh m;
    m.cols = 7;
    EXPECT_EQ(buildLineMeshFor(r.w, r.h, &m), r.ok);
    EXPECT_EQ(m.cols, r.cols);
    EXPECT_EQ(m.rows, r.rows);
    EXPECT_EQ(m.vertices.size(), size_t(r.cols) * size_t(r.rows) * 4);
    if (!r.ok) continue;
    ASSERT_EQ(m.lineFirst.size(), size_t(r.rows) + 1);
    EXPECT_EQ(m.lineFirst.back(), -1);
    EXPECT_EQ(m.lineCounts.back(), -1);
    EXPECT_EQ(m.lineFirst[size_t(r.rows - 1)], r.cols * (r.rows - 1));
    EXPECT_EQ(m.lineCounts[0], r.cols);
  }
}

TEST(LineMesh, VerticesNameTheirTexelsRowsRunningInTurn)
{
  LineMesh m;
  ASSERT_TRUE(buildLineMeshFor(4, 3, &m));
  auto v = [&](int k, int f) { return m.vertices[size_t(k) * 4 + size_t(f)]; };
  // Row 0 left to right, row 1 right to left, row 2 left to right.
  const float xs[12] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3};
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(v(k, 0), xs[k]) << k;
    EXPECT_EQ(v(k, 1), float(k / 4)) << k;
    EXPECT_FLOAT_EQ(v(k, 2), (xs[k] + 0.5f) / 4) << k;
    EXPECT_FLOAT_EQ(v(k, 3), (float(k / 4) + 0.5f) / 3) << k;
  }
  // A halved plane samples every second texel of every second row.
  ASSERT_TRUE(buildLineMeshFor(3840, 4, &m));
  EXPECT_EQ(v(1, 0), 2.0f);
  EXPECT_EQ(v(1920, 1), 2.0f);
}

TEST(LineMesh, ANarrowViewTakesOneColumnPerViewPixelAndEveryLine)
{
  const struct {
    int w, h, view, cols, rows, step;
  } cases[] = {{1920, 1080, 480, 480, 1080, 4}, {1920, 1080, 500, 640, 1080, 3}, {1920, 1080, 1920, 1920, 1080, 1},
               {1920, 1080, 4000, 1920, 1080, 1}, {1920, 1080, 0, 1920, 1080, 1}, {3840, 2160, 480, 480, 1080, 8},
               {3840, 2160, 2000, 1920, 1080, 2}, {720, 576, 1, 1, 576, 720}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.view));
    LineMesh m;
    ASSERT_TRUE(buildLineMeshFor(c.w, c.h, &m, c.view));
    EXPECT_EQ(m.cols, c.cols);
    EXPECT_EQ(m.rows, c.rows);
    EXPECT_EQ(m.colStep, c.step);
    EXPECT_EQ(m.viewCols, c.view);
    EXPECT_EQ(m.lineCounts[0], c.cols);
    // Row 0 runs left to right one step apart, row 1 back from the last.
    EXPECT_EQ(m.vertices[4], float(c.cols > 1 ? c.step : 0));
    EXPECT_EQ(m.vertices[size_t(c.cols) * 4], float((c.cols - 1) * c.step));
    EXPECT_FLOAT_EQ(m.vertices[size_t(c.cols) * 4 + 2], ((c.cols - 1) * c.step + 0.5f) / float(c.w));
    // The lines a part of the picture selects are the same as without a view.
    EXPECT_EQ(meshLineOf(m, 500), c.w > 1920 ? 250 : 500);
  }
}

TEST(LineMesh, ALowViewTakesOneLinePerViewRow)
{
  const struct {
    int w, h, viewCols, viewRows, cols, rows, rowStep;
  } cases[] = {{1920, 1080, 480, 270, 480, 270, 4}, {1920, 1080, 480, 90, 480, 90, 12},
               {1920, 1080, 0, 500, 1920, 540, 2},  {1920, 1080, 0, 1080, 1920, 1080, 1},
               {1920, 1080, 0, 4000, 1920, 1080, 1}, {3840, 2160, 480, 270, 480, 270, 8},
               {3840, 2160, 0, 2000, 1920, 1080, 2}, {720, 576, 0, 1, 720, 1, 576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.viewCols) + "x" +
                 std::to_string(c.viewRows));
    LineMesh m;
    ASSERT_TRUE(buildLineMeshFor(c.w, c.h, &m, c.viewCols, c.viewRows));
    EXPECT_EQ(m.cols, c.cols);
    EXPECT_EQ(m.rows, c.rows);
    EXPECT_EQ(m.rowStep, c.rowStep);
    EXPECT_EQ(m.viewRows, c.viewRows);
    ASSERT_EQ(m.lineFirst.size(), size_t(c.rows) + 1);
    EXPECT_EQ(m.lineFirst.back(), -1);
    // Line n takes its texel rows from picture lines n * step on, column c
    // the (c mod step)-th, at the row's centre; every picture line is
    // taken by some column (the lines a halved plane keeps, every second).
    const int base = c.w > 1920 ? 2 : 1, spread = c.rowStep > base ? c.rowStep : 1;
    std::vector<bool> taken(size_t(c.h), false);
    for (int r = 0; r < c.rows; ++r)
      for (int k = 0; k < c.cols; ++k) {
        const size_t at = (size_t(r) * size_t(c.cols) + size_t(k)) * 4;
        const int col = int(m.vertices[at]) / m.colStep;
        const int y = std::min(r * c.rowStep + col % spread, c.h - 1);
        ASSERT_EQ(m.vertices[at + 1], float(y)) << r << "," << k;
        ASSERT_FLOAT_EQ(m.vertices[at + 3], (y + 0.5f) / float(c.h));
        taken[size_t(y)] = true;
      }
    if (c.cols >= c.rowStep) {
      for (int y = 0; y < c.h; y += base) EXPECT_TRUE(taken[size_t(y)]) << "line " << y;
    }
    EXPECT_EQ(meshLineOf(m, 0), 0);
    EXPECT_EQ(meshLineOf(m, c.h - 1), (c.h - 1) / c.rowStep);
    // Unspread, every column of line n takes picture line n * step.
    ASSERT_TRUE(buildLineMeshFor(c.w, c.h, &m, c.viewCols, c.viewRows, false));
    for (int r = 0; r < c.rows; ++r)
      for (int k = 0; k < c.cols; ++k)
        ASSERT_EQ(m.vertices[(size_t(r) * size_t(c.cols) + size_t(k)) * 4 + 1], float(r * c.rowStep)) << r << "," << k;
  }
}

TEST(LineMesh, PictureLinesMapToMeshLinesWithinThePlane)
{
  LineMesh m;
  ASSERT_TRUE(buildLineMeshFor(1920, 1080, &m));
  EXPECT_EQ(meshLineOf(m, 0), 0);
  EXPECT_EQ(meshLineOf(m, 500), 500);
  EXPECT_EQ(meshLineOf(m, 1079), 1079);
  for (int bad : {-1, 1080, 100000}) EXPECT_EQ(meshLineOf(m, bad), -1) << bad;
  ASSERT_TRUE(buildLineMeshFor(3840, 2160, &m));
  EXPECT_EQ(meshLineOf(m, 1001), 500);
  EXPECT_EQ(meshLineOf(m, 2159), 1079);
  EXPECT_EQ(meshLineOf(LineMesh(), 0), -1);
}

}  // namespace
