// Internals shared by the parts of KVJpeg: the parsed frame context, the
// layout writers, the entropy-data copier and the libjpeg glue.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "dframe.h"

#define KVJPEG_API extern "C" __attribute__((visibility("default")))

namespace kvjpeg {

constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr uint32_t kIjgError = 0xE80AF004u;

// Data modes of a field's entropy-coded data.
constexpr uint32_t kModeStuffed = 0;
constexpr uint32_t kModeUnstuffed = 0x10000;
constexpr uint32_t kModeReversed = 0x20000;
constexpr uint32_t kModeUnstuffedReversed = 0x30000;

// Built-in segments (each from its 0xFF marker byte).
extern const uint8_t kDefaultSoi[2];
extern const uint8_t kDefaultApp0[18];
extern const uint8_t kDefaultApp1[44];
extern const uint8_t kDefaultCom[63];
extern const uint8_t kDefaultLuma[65];   // id 0 + T.81 K.1, zigzag
extern const uint8_t kDefaultChroma[65]; // id 1 + T.81 K.2, zigzag
extern const uint8_t kDefaultDht[420];
extern const uint8_t kDefaultDri[6];
extern const uint8_t kDefaultSof[19];
extern const uint8_t kDefaultSos[14];
extern const int kZigzagToNatural[64];

struct FieldSlot {
  const uint8_t* luma = nullptr;   // table-id byte, then 64 entries in zigzag order
  const uint8_t* chroma = nullptr;
  const uint8_t* fieldStart = nullptr;
  const uint8_t* data = nullptr;
  uint32_t mode = 0;
  uint32_t length = 0;
  uint32_t fill = 0;
  bool hasTables = false;
  bool hasScan = false;
  // Huffman tables this field defines after the record's first field's
  // (each image of a record may carry its own); null when it has none.
  const uint8_t* dht = nullptr;
  // Write state of the layout writers.
  uint8_t* hdrStart = nullptr;
  uint8_t* dataStart = nullptr;
  uint8_t* dataEnd = nullptr;
  uint32_t writtenLength = 0;
  uint32_t writtenFill = 0;
  uint8_t tables[2][65] = {}; // tables stored in another form, or the caller's
};

// One per operation. Parsing works on a private copy of the record (held
// here), so the caller's record is never changed and every pointer below
// lies inside the copy, the context's own buffers or the built-in segments.
struct JpegFrameContext {
  uint32_t layoutClass = 0;
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* record = nullptr;
  const uint8_t* recordEnd = nullptr;
  const uint8_t* app0 = nullptr;
  const uint8_t* app1 = nullptr;
  const uint8_t* com = nullptr;
  FieldSlot slot[2];
  const uint8_t* dht = nullptr;
  const uint8_t* dri = nullptr;
  const uint8_t* sof = nullptr;
  const uint8_t* sos = nullptr;

  std::vector<uint8_t> copy;        // the record being parsed
  std::vector<uint8_t> dhtMerged;   // the record's Huffman segments as one
  std::vector<uint8_t> dhtOwn[2];   // a later field's own segments as one
  std::vector<uint8_t> scratch[2];  // converted entropy data per slot
  // Output bounds of the writers: nothing is written at or past outLimit;
  // a write that would be sets outOverflow.
  uint8_t* outLimit = nullptr;
  bool outOverflow = false;
  bool cannotWrite = false;         // tables the layout cannot carry
};

void InitFrameContext(JpegFrameContext& c);
bool ParseFrame(JpegFrameContext& c, const uint8_t* record, uint32_t length);
void ShareFieldSlot(JpegFrameContext& c, int from, int to);
const uint8_t* FindNextImage(const uint8_t* address, const uint8_t* limit, uint32_t* length, uint32_t* fill);
bool DhtIsStandard(const JpegFrameContext& c);
uint32_t NeedsNoRescale(const JpegFrameContext& c);
void MarkLayoutFlags(const JpegFrameContext& c, DFRAME* a, DFRAME* b);
uint32_t FirstFieldSetting();

// Layout writers (protocol: actions 0 with a null output gives the header
// size, 1 with a null output the second field's own header size, 0x1000 the
// property word; bits 1/0x10/2/0x20 write header and data of the fields;
// the result is the address one past the last byte written).
using LayoutWriter = uintptr_t (*)(JpegFrameContext& c, uint8_t* out, uint32_t actions);
LayoutWriter SelectLayoutWriter(uint32_t flags);

// Copies slot (actions bit 0)'s data to the mode actions & 0x30000 at out;
// base is the header address (fill boundary counted from it where the
// conversion says so). Returns the address behind the fill, null when the
// output would overflow.
uint8_t* CopyEntropyData(JpegFrameContext& c, uint8_t* base, uint8_t* out, uint32_t actions, uint32_t* length,
                         uint32_t* fill);
// Converts slot s's data to stuffed data in the slot's scratch buffer and
// points the slot at it.
void ConvertSlotToStuffed(JpegFrameContext& c, int s);

// Messages.
void LogWarning(const char* text);
void LogIjg(const char* format, uint32_t code);

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

} // namespace kvjpeg
