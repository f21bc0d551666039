// The point grid a scope trace is drawn from: one vertex per texel of a
// plane texture, row after row (each row running the other way from the
// one before, so that a strip through them never jumps back), four floats
// each: the texel's column and row, which the engine's scope programs read
// as the sample to place, and its texture coordinates. Meshes of planes
// wider than 1920 texels take every second texel of every second row. A
// mesh for a view narrower than the plane takes one column in every
// (plane width / view width): those columns fall into one view pixel
// anyway, and each point costs the trace's vertex work. A view lower than
// the plane likewise takes one line in every (plane lines / view rows), so
// that a tile's trace is as dense as a full-size one: a software renderer
// spends most of a trace on setting up its points. Its columns take their
// texel rows in turn from the lines in between, so that no picture line is
// left out of the trace.
#pragma once

#include <stddef.h>

#include <vector>

struct LineMesh {
  int cols = 0, rows = 0;          // vertices per line, lines
  int texWidth = 0, texRows = 0;   // the plane the mesh was built for
  int viewCols = 0;                // the view width it was built for, 0 for none
  int viewRows = 0;                // the view height it was built for, 0 for none
  int colStep = 1;                 // texels between two points of a line
  int rowStep = 1;                 // texel rows between two lines
  std::vector<float> vertices;     // cols x rows x (x, y, s, t)
  std::vector<int> lineFirst;      // first vertex of line n; rows + 1 entries, the last -1
  std::vector<int> lineCounts;     // vertices of line n; the last -1
};

// Builds the mesh of a plane texWidth x texRows texels (each 1..16384) for
// a view `viewCols` pixels wide and `viewRows` high (0 or less: every
// column, every line kept); false, with the mesh emptied, for sizes
// outside that.
// spreadLines false takes every column's texel rows from the line's first
// picture line.
bool buildLineMeshFor(int texWidth, int texRows, LineMesh* out, int viewCols = 0, int viewRows = 0,
                      bool spreadLines = true);

// The mesh line that shows picture line `line` of a plane of texRows
// lines: halved for a halved mesh (the nearest line above it for a mesh
// of fewer lines), -1 outside the mesh.
int meshLineOf(const LineMesh& mesh, int line);
