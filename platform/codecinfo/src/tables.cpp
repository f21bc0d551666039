// Record tests and the look-up tables of the log/lin RGB codecs.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "codecinfo.h"
#include "kvfcc.h"

namespace {

constexpr uint32_t kEntries = 1024;

void fill(void* block, uint32_t (*curve)(uint32_t))
{
  uint32_t* t = static_cast<uint32_t*>(block);
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < kEntries; ++i) t[c * kEntries + i] = curve(i);
}

// Entry i of a linear table of `type` (see kvLUT_Linear): the range
// conversion between the SMPTE codes 64-940 of the signal and the picture's
// full 0-1023, then the limit to the legal codes on the way out.
uint32_t linearEntry(uint32_t type, uint32_t i)
{
  const bool out = (type & KVLUT_TO_SIGNAL) != 0;
  double v = i;
  if (type & KVLUT_SMPTE_RANGE) v = out ? 64.0 + v * 876.0 / 1023.0 : (v - 64.0) * 1023.0 / 876.0;
  v = v < 0 ? 0 : v > 1023 ? 1023 : v;
  uint32_t e = (uint32_t)lround(v);
  const uint32_t limit = (type & KVLUT_LIMIT_MASK) >> 16;
  if (out && limit == 2) e = e < 64 ? 64 : e > 940 ? 940 : e;
  else if (out && limit) e = e < 4 ? 4 : e > 1019 ? 1019 : e;
  return e;
}

// Printing-density log (black 95, white 685, 0.002 density per code, gamma
// 0.6) to linear light, and back.
uint32_t logToLin(uint32_t i)
{
  const double black = pow(10.0, (95.0 - 685.0) * 0.002 / 0.6);
  double v = (pow(10.0, ((double)i - 685.0) * 0.002 / 0.6) - black) / (1.0 - black);
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  return (uint32_t)lround(v * 1023.0);
}
uint32_t linToLog(uint32_t i)
{
  const double black = pow(10.0, (95.0 - 685.0) * 0.002 / 0.6);
  const double lin = (double)i / 1023.0 * (1.0 - black) + black;
  double v = 685.0 + log10(lin) * 0.6 / 0.002;
  v = v < 0 ? 0 : v > 1023 ? 1023 : v;
  return (uint32_t)lround(v);
}

} // namespace

extern "C" {

int32_t vidIsOurRGB(const XJQVIDEO* vid)
{
  if (!vid) return 0;
  const uint32_t c = vid->bmi.compression;
  const uint32_t bits = vid->bmi.bitCount;
  if (bits != 24 && bits != 32) return 0;
  switch (c) {
  case 0:          // bitmap RGB
  case 3:          // bitmap RGB with masks
  case 0x41424752: // "RGBA"
  case 0x41524742: // "BGRA"
  case 0x20424752: // "RGB "
    return 1;
  default: return 0;
  }
}

int32_t kvLUT_Load(const char* path, void* block, uint32_t* info, uint32_t index)
{
  if (!path || !block) return -1;
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  int32_t result = -1;
  if (fseek(f, 0, SEEK_END) == 0) {
    const long size = ftell(f);
    const uint32_t tables = size > 0 ? (uint32_t)((unsigned long)size / KVLUT_BYTES) : 0;
    if (info) *info = tables;
    if (index < tables && fseek(f, (long)index * (long)KVLUT_BYTES, SEEK_SET) == 0 &&
        fread(block, 1, KVLUT_BYTES, f) == KVLUT_BYTES) {
      // Entries are 10-bit values; anything larger is not a table of ours.
      const uint32_t* t = static_cast<const uint32_t*>(block);
      result = 0;
      for (uint32_t i = 0; i < 3 * kEntries; ++i)
        if (t[i] > 1023) result = -1;
      if (result) memset(block, 0, KVLUT_BYTES);
    }
  }
  fclose(f);
  return result;
}

int32_t kvLUT_Linear(void* block, uint32_t type)
{
  if (!block) return -1;
  uint32_t* t = static_cast<uint32_t*>(block);
  for (uint32_t i = 0; i < kEntries; ++i) t[i] = linearEntry(type, i);
  memcpy(t + kEntries, t, kEntries * 4);
  memcpy(t + 2 * kEntries, t, kEntries * 4);
  return 0;
}

int32_t kvLUT_Default(void* block, uint32_t type)
{
  if (!block) return -1;
  fill(block, type == 4097 ? linToLog : logToLin);
  return 0;
}

} // extern "C"
