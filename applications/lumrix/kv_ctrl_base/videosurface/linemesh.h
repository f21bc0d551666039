// The point grid a scope trace is drawn from: one vertex per texel of a
// plane texture, row after row (each row running the other way from the
// one before, so that a strip through them never jumps back), four floats
// each: the texel's column and row, which the engine's scope programs read
// as the sample to place, and its texture coordinates. Meshes of planes
// wider than 1920 texels take every second texel of every second row.
#pragma once

#include <stddef.h>

#include <vector>

struct LineMesh {
  int cols = 0, rows = 0;          // vertices per line, lines
  int texWidth = 0, texRows = 0;   // the plane the mesh was built for
  std::vector<float> vertices;     // cols x rows x (x, y, s, t)
  std::vector<int> lineFirst;      // first vertex of line n; rows + 1 entries, the last -1
  std::vector<int> lineCounts;     // vertices of line n; the last -1
};

// Builds the mesh of a plane texWidth x texRows texels (each 1..16384);
// false, with the mesh emptied, for sizes outside that.
bool buildLineMeshFor(int texWidth, int texRows, LineMesh* out);

// The mesh line that shows picture line `line` of a plane of texRows
// lines: halved for a halved mesh, -1 outside the mesh.
int meshLineOf(const LineMesh& mesh, int line);
