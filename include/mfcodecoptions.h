// Codec option tables of the media file plug-ins: GetCodecOptions answers
// one row of the plug-in's table.
#ifndef MFCODECOPTIONS_H
#define MFCODECOPTIONS_H

#include <stdint.h>
#include <string.h>

#include <cstddef>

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

#endif
