// Codec option tables of the media file plug-ins: GetCodecOptions answers
// one row of the plug-in's table.
#ifndef MFCODECOPTIONS_H
#define MFCODECOPTIONS_H

#include <stdint.h>
#include <string.h>

#include <cstddef>

#include "xjqrecords.h"

struct MfCodecOption {
  uint32_t option;
  const char* name;
  const char* unit;
  uint32_t minimum, maximum, supported;
};

// Fills the caller's fields (any may be null) from the row of `option`; a
// row not in the table clears them. The row, null when there is none.
template <size_t N>
const MfCodecOption* mfAnswerCodecOption(const MfCodecOption (&table)[N], uint32_t option, uint32_t* type,
                                         uint32_t* minimum, uint32_t* maximum, char* name, char* unit,
                                         uint32_t* supported)
{
  for (const MfCodecOption& o : table) {
    if (o.option != option) continue;
    if (type) *type = 32;
    if (minimum) *minimum = o.minimum;
    if (maximum) *maximum = o.maximum;
    if (name) strcpy(name, o.name);
    if (unit) strcpy(unit, o.unit);
    if (supported) *supported = o.supported;
    return &o;
  }
  if (name) *name = 0;
  if (unit) *unit = 0;
  if (type) *type = 0;
  if (supported) *supported = 0;
  return nullptr;
}

// A rung of a ladder of standard picture sizes: a request lowering the size
// reaches it from `reachedFrom` on (its own size, unless the rung is kept
// for larger requests).
struct MfSizeRung {
  uint32_t size;
  uint32_t reachedFrom;
};

// The size a request snaps to on an ascending ladder: unchanged when it is
// the current one; raising takes the smallest rung not below it (the top
// one past them all), lowering the largest rung it reaches (the bottom one
// below them all).
template <size_t N>
uint32_t mfSnapToLadder(uint32_t want, uint32_t current, const MfSizeRung (&ladder)[N])
{
  if (want == current) return want;
  if (want > current) {
    for (const MfSizeRung& r : ladder)
      if (r.size >= want) return r.size;
    return ladder[N - 1].size;
  }
  for (size_t k = N; k-- > 0;)
    if (want >= ladder[k].reachedFrom) return ladder[k].size;
  return ladder[0].size;
}

// The codec private data slot of the plug-ins that describe the clip by
// their video record: the record's size; without a record pointer the
// record's "dr" flags; an empty pointer gets the record itself, a given
// record a copy. 0.
inline uint32_t mfAnswerVideoRecord(XJQVIDEO& video, XJQVIDEO** data, uint32_t* size)
{
  if (size) *size = uint32_t(sizeof(XJQVIDEO));
  if (!data) return video.pictureFlags & 0x0F000000u;
  if (!*data) *data = &video;
  else **data = video;
  return 0;
}

#endif
