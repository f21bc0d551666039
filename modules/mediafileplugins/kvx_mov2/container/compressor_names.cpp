// Compressor names of new picture descriptions, by format code. Players show
// the name (QuickTime's inspector, ffprobe's "encoder" tag); DV codes also
// pick the PAL or NTSC form of the description.
#include "kvqt_private.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

struct CompressorName {
  const char* format;
  const char* name;
};

// Codes are matched exactly: QuickTime tells "AVdn" from "avdn".
constexpr CompressorName kNames[] = {
    {"cfhd", "GoPro Cineform"},
    {"avc1", "AVC Coding"},
    {"yuv2", "8-Bit 4:2:2 Component Y'CbCr"},
    {"yuv4", "8-Bit 4:2:0 Component Y'CbCr"},
    {"v210", "10-Bit 4:2:2 SDTV/HDTV Y'CbCr"},
    {"avui", "Avid Meridien Uncompressed"},
    {"avdv", "AVID DV50"},
    {"avd1", "AVID DV100"},
    {"dvhp", "DVCPRO HD 720p60"},
    {"dvhq", "DVCPRO HD 720p50"},
    {"dvh5", "DVCPRO HD 50i"},
    {"dvh6", "DVCPRO HD 60i"},
    {"dvh3", "DVCPRO HD 30p"},
    {"AVdn", "DNxHD 709 Codec"},
    {"AVdh", "DNxHR MOV"},
    {"dnrA", "DNxHR 444"},
    {"dnrq", "DNxHR 444"},
    {"dnrh", "DNxHR High Quality"},
    {"dnrs", "DNxHR Std Quality"},
    {"dnrl", "DNxHR Low Quality"},
    {"apcn", "Apple ProRes 422"},
    {"apch", "Apple ProRes 422 HQ"},
    {"apcs", "Apple ProRes 422 LT"},
    {"apco", "Apple ProRes 422 Proxy"},
    {"ap4h", "Apple ProRes 4444"},
    {"ap4x", "Apple ProRes 422 XQ"},
};

void set_name(kvquicktime_stsd_table_t* t, const char* name)
{
  snprintf(t->compressor_name, sizeof t->compressor_name, "%s", name);
}

}  // namespace

void kvqt_apply_compressor_name(kvquicktime_stsd_table_t* t)
{
  for (const CompressorName& n : kNames)
    if (memcmp(t->format, n.format, 4) == 0) {
      set_name(t, n.name);
      return;
    }
  bool dv50 = memcmp(t->format, "dv50", 4) == 0;
  bool dv25 = memcmp(t->format, "dv25", 4) == 0 || memcmp(t->format, "dvsd", 4) == 0;
  if (!dv50 && !dv25) return;
  memcpy(t->vendor, "appl", 4);
  bool pal = abs(t->height) >= 576;
  t->height = pal ? 576 : 480;
  if (dv50) {
    memcpy(t->format, pal ? "dv5p" : "dv5n", 4);
    set_name(t, pal ? "DVCPRO50 - PAL" : "DVCPRO50 - NTSC");
  } else {
    memcpy(t->format, pal ? "dvcp" : "dvc ", 4);
    set_name(t, pal ? "DVCPRO25 - PAL" : "DVCPRO25 - NTSC");
  }
}
