// The size of the caller's frame in each output layout, for the decoder's
// tests and its dump tool alike.
#pragma once

#include <stddef.h>

#include "intradec.h"

namespace idectest {

inline size_t frameSize(const IdecStreamInfo& i)
{
  const size_t w = i.width, h = i.height;
  const size_t cw = i.chromaFormatIdc == 3 ? w : w / 2, ch = i.chromaFormatIdc == 1 ? h / 2 : h;
  return (w * h + 2 * cw * ch) * (i.bitDepthLumaMinus8 ? 2 : 1);
}

// The caller's frame in a layout (0 for an unknown code).
inline size_t layoutSize(const IdecStreamInfo& i, uint32_t layout)
{
  const size_t w = i.width, h = i.height;
  const size_t cw = i.chromaFormatIdc == 3 ? w : w / 2, ch = i.chromaFormatIdc == 1 ? h / 2 : h;
  switch (layout) {
  case IDEC_LAYOUT_PLANAR: return frameSize(i);
  case IDEC_LAYOUT_RGB_PLANAR: return 6 * w * h;
  case IDEC_LAYOUT_V210: return (w + 2 * ((w + 1) / 2) + 47) / 48 * 64 * h;
  case IDEC_LAYOUT_YV12: return w * h + 2 * cw * ch;
  case IDEC_LAYOUT_UYVY: return 4 * ((w + 1) / 2) * h;
  case IDEC_LAYOUT_B64A:
  case IDEC_LAYOUT_Y416: return 8 * w * h;
  case IDEC_LAYOUT_P422: return 2 * (w * h + 2 * cw * ch);
  default: return 0;
  }
}

} // namespace idectest
