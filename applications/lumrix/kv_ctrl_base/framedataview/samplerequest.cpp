/*
 * Builds the sample request and interprets the format codes of its answer. A caller prepares a
 * block once with initSampleRequest and then sets the fields with fillSampleRequest before
 * sending.
 */
#include "kv_ctrl_base/framedataview/samplerequest.h"

#include <math.h>
#include <string.h>

namespace framedata {

int samplesPerPixel(int format, int keep)
{
  switch (format) {
  case Format422: case Format422CrFirst: case Format422Ten: case Format422Wide: return 2;
  case FormatRGBA: case FormatHalf: return 4;
  case FormatMosaic: return 1;
  default: return keep;
  }
}

QStringList componentLabels(int components, int format)
{
  switch (format) {
  case Format422: case Format422Ten: case Format422Wide: return {"Cb-U", "Y0", "Cr-V", "Y1"};
  case Format422CrFirst: return {"Cr-V", "Y1", "Cb-U", "Y0"};
  case FormatMosaic: return {"G", "B", "R", "G"};
  case FormatRGBA: case FormatHalf:
    if (components == 3) return {"R", "G", "B"};
    // A count of 0 is treated as four components.
    if (components == 4 || components == 0) return {"R", "G", "B", "A"};
    return {};
  default: return {};
  }
}

// Normal values regain their hidden bit: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10
// gives 1.0.
float halfToFloat(uint16_t h)
{
  const int sign = (h & 0x8000) ? -1 : 1;
  const int exp = (h >> 10) & 0x1F;
  const int man = h & 0x3FF;
  if (exp == 0) return sign * ldexpf(float(man), -24);
  if (exp == 31) return man ? NAN : sign * INFINITY;
  return sign * ldexpf(float(man | 0x400), exp - 25);
}

// cmd must point to kRequestBytes of memory; the size field announces them all.
void initSampleRequest(MEDIACMD* cmd)
{
  memset(cmd, 0, MEDIACMD_STD_SIZE);
  initMediaCmd(cmd, MCMD_GET_ITEM);
  cmd->size = kRequestBytes;
}

void fillSampleRequest(MEDIACMD* cmd, int pixel, int line, int lines, bool anc)
{
  cmd->size = kRequestBytes;
  cmd->command = MCMD_GET_ITEM;
  cmd->item = kSampleItem;
  cmd->flags = kSampleFlags | (anc ? kAncFlag : 0);
  cmd->dataMask = kSamplesPerRow;
  cmd->value = pixel;
  cmd->start = line;
  cmd->end = line + lines;
}

} // namespace framedata
