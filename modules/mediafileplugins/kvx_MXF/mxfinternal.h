// Helpers shared by the source files of the MXF reader plug-in.
#pragma once

#include <cstdint>

#include "kvlog.h"
#include "mxflib.h"

namespace mxfplug {

constexpr uint32_t kOpenFailed = 0xFFFFFFFFu;
constexpr uint32_t kNoVideoHolder = 0xE8024001u;
constexpr uint32_t kPastEnd = 0xE8024029u;
constexpr uint32_t kNoLocator = 0xE8024017u;
constexpr uint32_t kReferenceBit = 0x08000000u;
constexpr uint32_t kFrameVersion = 12524;

inline void Warn(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_Mxf): %s\n", text); }
inline void Caution(const char* text) { ErrFmtOut(0x40000000u, 0, 0, "CAUTION(kvx_Mxf): %s\n", text); }
inline void Error(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_Mxf): %s\n", text); }

inline bool IsPictureKey(const mxflib::UL& k) { return k.b[12] == 0x05 || k.b[12] == 0x15 || k.b[12] == 0x18; }

// Essence kinds without a video reader (sound-only and data-only files).
inline bool NoVideoReader(uint32_t kind) { return kind == 8 || kind == 9 || kind == 14 || kind == 23 || kind == 29; }

inline uint32_t LowestChannel(uint32_t mask)
{
  for (uint32_t i = 0; i < 32; ++i)
    if (mask & (1u << i)) return i;
  return 0;
}

}  // namespace mxfplug
