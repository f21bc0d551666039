// Graticule records of the vector and waveform scopes.
#include <string.h>

#include <algorithm>

#include "wavevectorbuild.h"

void WvBuildVectorGraticule(VectorGraticule* r, int which, int32_t W, int32_t H)
{
  memset(r, 0, sizeof(*r));
  const int32_t d = std::max(0, std::min(W, H));
  r->matrix = which == 601 ? 2 : which == 709 ? 8 : 16;
  r->width = W;
  r->height = H;
  r->radius = r->radius2 = d / 2;
  r->cx = W / 2;
  r->cy = H / 2;
  r->circle = ScopeRect{r->cx - d / 2, r->cy - d / 2, r->cx + d / 2, r->cy + d / 2};
}

void WvBuildWaveGraticule(WaveGraticule* r, uint32_t, uint32_t, int32_t, int32_t, bool)
{
  memset(r, 0, sizeof(*r));
}
