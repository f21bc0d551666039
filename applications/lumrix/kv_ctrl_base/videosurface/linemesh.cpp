#include "kv_ctrl_base/videosurface/linemesh.h"

#include <stdint.h>

#include <algorithm>

bool buildLineMeshFor(int texWidth, int texRows, LineMesh* out, int viewCols, int viewRows, bool spreadLines)
{
  *out = LineMesh();
  if (texWidth < 1 || texRows < 1 || texWidth > 16384 || texRows > 16384) return false;
  // At most 1920 points a line; wider planes are sampled every second texel.
  const int step = texWidth > 1920 ? 2 : 1;
  const int colStep = viewCols > 0 ? std::max(step, texWidth / viewCols) : step;
  const int rowStep = viewRows > 0 ? std::max(step, texRows / viewRows) : step;
  const int cols = (texWidth + colStep - 1) / colStep, rows = (texRows + rowStep - 1) / rowStep;
  const size_t n = size_t(cols) * size_t(rows);
  out->cols = cols;
  out->rows = rows;
  out->texWidth = texWidth;
  out->texRows = texRows;
  out->viewCols = viewCols > 0 ? viewCols : 0;
  out->viewRows = viewRows > 0 ? viewRows : 0;
  out->colStep = colStep;
  out->rowStep = rowStep;
  out->vertices.resize(n * 4);
  out->lineFirst.resize(size_t(rows) + 1);
  out->lineCounts.resize(size_t(rows) + 1);
  float* v = out->vertices.data();
  const float du = 1.0f / float(texWidth), dv = 1.0f / float(texRows);
  // Lines taken one in several: column c of a line takes the texel row
  // (c mod step) below the line's first, so that every picture line is
  // somewhere in the trace (a line unlike its neighbours, one field of an
  // interlaced picture) rather than only every step-th.
  const int spread = (spreadLines && rowStep > step) ? rowStep : 1;
  for (int r = 0; r < rows; ++r) {
    out->lineFirst[size_t(r)] = cols * r;
    out->lineCounts[size_t(r)] = cols;
    for (int i = 0; i < cols; ++i) {
      const int c = (r & 1) ? cols - 1 - i : i;
      const float x = float(c * colStep);
      const float y = float(std::min(r * rowStep + c % spread, texRows - 1));
      *v++ = x;
      *v++ = y;
      *v++ = (x + 0.5f) * du;
      *v++ = (y + 0.5f) * dv;
    }
  }
  out->lineFirst[size_t(rows)] = -1;
  out->lineCounts[size_t(rows)] = -1;
  return true;
}

int meshLineOf(const LineMesh& mesh, int line)
{
  if (line < 0 || line >= mesh.texRows || mesh.rows <= 0 || mesh.rowStep < 1) return -1;
  const int l = line / mesh.rowStep;
  return l < mesh.rows ? l : -1;
}
