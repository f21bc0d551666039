// Cuts Annex B byte-stream data into NAL units: finds start codes, drops
// the emulation prevention bytes and stores the payload (header byte left
// out) as big-endian 32-bit words, resuming across calls when a unit is
// split between buffers.
#pragma once

#include <stdint.h>

namespace intradec {

// The payload buffer bounds one NAL unit.
constexpr uint32_t kMaxNalPayload = 4687500;
// Its allocation: whole 16-byte blocks, as aligned_alloc requires.
constexpr uint32_t kNalBufferBytes = (kMaxNalPayload + 15) / 16 * 16;
// A decoder's first payload buffer; it grows with the units up to the cap.
constexpr uint32_t kNalFirstBytes = 64 * 1024;

struct NalUnit;
// Makes nal->payload hold more (keeping its nal->size bytes) and raises
// nal->capacity; false when it cannot.
using NalGrow = bool (*)(NalUnit* nal);

struct NalUnit {
  int32_t nalUnitType = 0;
  uint8_t nalRefIdc = 0;
  uint32_t* payload = nullptr;  // capacity bytes, 4-byte aligned, owned by the caller
  uint32_t size = 0;            // payload bytes
  uint8_t tooLarge = 0;         // the unit did not fit; its bytes were dropped
  uint32_t capacity = kMaxNalPayload;  // bytes the payload holds (a multiple of 4)
  NalGrow grow = nullptr;       // null: the payload stays as it is
  void* growCtx = nullptr;      // the grower's own
};

struct NalExtractor {
  int16_t zeroRun = 0;          // 0..3, or -1: a start code ended the previous data
  uint32_t pendingZeros = 0;    // zero bytes of the unit not yet stored: payload only if data follows
  uint8_t insideUnit = 0;
  const uint8_t* input = nullptr;
  uint32_t bytesLeft = 0;
  bool completeAtEnd = false;   // the data ends on a unit boundary (drain, mode 2, open flag 0x1)
};

enum ExtractResult { kExtractUnit = 0, kExtractNone = 1, kExtractIncomplete = 2 };

// Whether the decoder takes a NAL unit of this header (slices, SEI, SPS, PPS).
inline bool takesNalType(int type) { return type == 1 || type == 5 || type == 6 || type == 7 || type == 8; }

// Header hook: sees every header byte found (taken or not) and may keep
// per-stream bookkeeping; returns whether the unit is taken. Null: takesNalType.
using NalHeaderHook = bool (*)(void* ctx, uint8_t header, NalUnit* nal);

ExtractResult extractNalUnit(NalExtractor* x, NalUnit* nal, NalHeaderHook hook = nullptr, void* hookCtx = nullptr);

} // namespace intradec
