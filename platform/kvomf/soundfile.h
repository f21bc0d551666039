// Mono PCM side files of OMF compositions: AIFF (big-endian, the AIFC
// media of OMF) and RIFF/WAVE (little-endian). The header is written
// before the samples and again, with the final count, when they are done;
// reading checks every chunk length against the file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "bento.h"

namespace soundfile {

enum class Kind { Aiff, Wave };

struct Info {
  Kind kind = Kind::Aiff;
  uint32_t rate = 0;
  uint32_t bits = 0;
  uint32_t channels = 0;
  uint64_t frames = 0;
  uint64_t dataOffset = 0;
};

// Header of `info` at the start of `fp` (which is then positioned after it).
bool writeHeader(FILE* fp, const Info& info);
// Parses the header of a file of `size` bytes.
bool readHeader(const bento::ReadAt& read, uint64_t size, Info* info, std::string* error);

} // namespace soundfile
