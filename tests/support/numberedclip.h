// Clips whose pictures carry their frame number, and the reading of that
// number off what the display shows (its thumbnail item, as the user's
// interface hands it over), so that a transport test checks the pixels
// shown and not only the frame the engine says it shows.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "kvpreview.h"
#include "mediacmd.h"

namespace lumrixtest {

// An ffmpeg geq expression: bit X / `column` of the frame number N.
inline std::string numberBit(int column)
{
  return "mod(floor(N/pow(2,floor(X/" + std::to_string(column) + "))),2)";
}

// The geq luma of a numbered picture: bit i of the frame number in the
// column from x = i * `column`, white over black in the upper `half` rows
// for a 1 and the inverse in the lower rows.
inline std::string numberedLuma(int column, int half)
{
  const std::string bit = numberBit(column);
  return "if(lt(Y," + std::to_string(half) + "),16+219*" + bit + ",235-219*" + bit + ")";
}

// Where the number lies in the thumbnail read back.
struct NumberLayout {
  int bits;          // columns, bit i in column i from the left
  int thumbWidth;    // the width the thumbnail is asked in
  double share = 1;  // the share of the width the columns take
  // Read next to the top and bottom edge rather than a quarter in (the
  // display draws its own marks over the upper middle of some pictures).
  bool nearEdges = false;
};

// The frame the display shows, its first timecode word, and the number its
// pixels carry (-1 when they carry none).
struct Shown {
  int32_t frame = -1;
  int32_t drawn = -1;
  uint32_t tc1 = 0;
};

// What the display shows now. Two thumbnail heights in turn (`turn` flips
// each call): a picture asked in another size is never the cached one.
inline Shown lookShown(KVPREVIEW engine, int& turn, const NumberLayout& layout)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = 1000007;
  c.start = layout.thumbWidth;
  c.end = (turn ^= 1) ? 12 : 13;
  Shown s;
  KVPreview_SetMode(engine, &c);
  // The source answers the item after the output: the output's answer is
  // in the block.
  if (c.value != 1) return s;
  s.frame = (int32_t)c.videoMask;
  s.tc1 = c.audioMask;
  const int h = c.end, w = layout.thumbWidth;
  const uint8_t* px = c.data;
  auto luma = [&](int bit, bool top) {
    const int x = int((bit + 0.5) * layout.share * w / layout.bits);
    const int inset = layout.nearEdges ? 1 : h / 4;
    const int y = top ? inset : h - 1 - inset;
    const uint8_t* p = px + (y * w + x) * 4;
    return (p[0] + 2 * p[1] + p[2]) / 4;
  };
  int32_t n = 0;
  for (int i = 0; i < layout.bits; ++i) {
    const int a = luma(i, true), b = luma(i, false);
    if (abs(a - b) < 100) return s;
    if (a > b) n |= 1 << i;
  }
  s.drawn = n;
  return s;
}

}  // namespace lumrixtest
