// What the raw YUV and film-space plug-ins answer to the host's codec
// queries: their lists of picture codes, the three size options and the
// items of the video record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mediafile.h"

namespace hdr {

struct CodecEntry {
  uint32_t code;            // four characters in memory order
  const char* name;
  const char* description;  // null: the name
  uint32_t flags;
};

// The raw YUV plug-in's list (14 entries) and the film space's (8).
extern const CodecEntry kHdrYuvCodecs[];
extern const size_t kHdrYuvCodecCount;
extern const CodecEntry kFilmSpaceCodecs[];
extern const size_t kFilmSpaceCodecCount;

// Entry `index` of a list: its code, each given output filled (reserved
// 0); a negative `a` or an index past the list 0xFFFFFFFF, outputs
// untouched.
uint32_t AnswerCodec(const CodecEntry* list, size_t count, uint32_t a, uint32_t index, char* name, char* description,
                     uint32_t* flags, uint32_t* reserved);
// Options 2 (height), 3 (width) and 4 (bit count): their ranges and
// texts; any other 0xFFFFFFFF with empty texts, type and supported 0.
uint32_t AnswerCodecOption(uint32_t option, uint32_t* type, uint32_t* minimum, uint32_t* maximum, char* name,
                           char* units, uint32_t* supported);
// Items 2 (height as stored, signed), 3 (width) and 4 (bit count) of a
// video record; any other 0xFFFFFFFF.
uint32_t AnswerItem(const XJQVIDEO& vid, uint32_t item);

} // namespace hdr
