// Sound elements at fixed places of a content package (DV packages after a
// 512-byte skip, mono pairs, 97-byte strides) and the D-10 reference
// fallback: pure walks over a byte source, every length bounded by the
// file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mxfaudiocompressed.h"

// One KLV found by a walk: its key's byte 12 kind, value start and length.
struct MxfWalkedKlv {
  uint8_t key[16];
  int64_t value;
  uint64_t length;
};

// The KLV number `index` (0 = the one at `at`) of the KLVs that follow one
// another from `at`; fill items are counted unless skipFill. False when a
// KLV on the way is missing, damaged or runs past fileSize.
bool MxfWalkKlvs(MxfByteSource& src, int64_t at, int64_t fileSize, uint32_t index, bool skipFill, MxfWalkedKlv* out);

enum class MxfFixedPlace {
  NotThere,  // the package does not have the layout: find the sound by key
  Placed,
  Refused,   // the layout holds, but the element cannot be sound of a frame
};

// Left and right mono elements of the pair of `channel` in the package at
// `packageStart` for essence kind 2 (the 3rd and 5th KLVs after 512 bytes,
// the 7th and 9th for channel 2), 13 (elements channel + 2 and + 3 of the
// package for even channels up to 16, else 2 and 3) or 18 (the 2nd and 4th
// KLVs after 97 bytes; a right element of other than 1601 or 1602 samples
// is refused). Both must be sound elements.
MxfFixedPlace MxfFixedSoundPlace(MxfByteSource& src, uint32_t kind, int64_t packageStart, int64_t fileSize,
                                 uint32_t channel, MxfWalkedKlv* left, MxfWalkedKlv* right);

// The element a D-10 reference names instead of a sound element of 254
// bytes or less (no real sound): the 3rd KLV after packageStart + 512.
bool MxfD10FallbackElement(MxfByteSource& src, int64_t packageStart, int64_t fileSize, MxfWalkedKlv* out);
// Largest sound element that is no real sound.
constexpr uint64_t kMxfD10NoSoundBytes = 254;
