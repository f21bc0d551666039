// Default colour description of a video record, from its picture size.
#include <stdlib.h>
#include <string.h>

#include "kvvideo.h"

extern "C" void vidSetXJQVideoDefaults(XJQVIDEO* video)
{
  if (!video) return;
  uint32_t codes[4];
  memcpy(codes, video->reserved, sizeof codes);
  if (codes[1] || codes[2] || codes[3]) return;
  const int32_t width = abs(video->bmi.width), height = abs(video->bmi.height);
  if (height > 608 || width > 720) codes[1] = 1, codes[2] = 1, codes[3] = 1;
  else if (height >= 576) codes[1] = 5, codes[2] = 1, codes[3] = 6;
  else codes[1] = 6, codes[2] = 1, codes[3] = 6;
  memcpy(video->reserved, codes, sizeof codes);
}
