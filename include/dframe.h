// DFRAME: the record that carries one frame of one channel (a picture with its
// timing, captions and ancillary data, or the samples of one stereo pair)
// between plug-ins, the media-file host, the engine and the hardware layer.
// Records come from the frame-memory library and cross library boundaries,
// so the layout is a binary format: little-endian, 64-bit fields unaligned.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define DFRAME_VERSION 12524u        // 0x30EC
#define DFRAME_RECORD_SIZE 8480u     // plain frame
#define DFRAME_EXT_RECORD_SIZE 9504u // with a 1024-byte extension
#define DFRAME_BIG_RECORD_SIZE 16960u
#define DFRAME_ENGINE_RECORD_SIZE 9664u // engine video frame
#define DFRAME_CAPTION_BYTES 8192u
#define DFRAME_AUDIO_PAIRS 16
#define DFRAME_ENGINE_AUX_BYTES 1024u

// flags (+28)
#define DFRAME_F_VALID 0x10000000u
#define DFRAME_F_VIDEO_REF 0x10000001u
#define DFRAME_F_BLACK_PREFIX 0x8000u // data pointer advanced past an inserted black prefix
#define DFRAME_F_PTS45K 0x4000u       // +8424 holds a time in 1/45000 s
#define DFRAME_F_PLAY_VIDEO 0x20000u  // queued for play as video
#define DFRAME_F_PLAY_AUDIO 0x10000u  // queued for play as audio
#define DFRAME_F_FOREIGN 0x1000u      // belongs elsewhere; never freed by the hardware layer
#define DFRAME_F_BLACK 0x10020042u    // black picture generated for a source without video
// Audio reference answer for a channel count.
#define DFRAME_F_AUDIO_REF(channels) ((((uint32_t)(channels)) | 0x400002u) << 8)

// caption flags (+72)
#define DFRAME_CC_FIELD1 0x100u
#define DFRAME_CC_FIELD2 0x200u
#define DFRAME_CC_DIGITAL 0x1000u
#define DFRAME_CC_DIGITAL2 0x20000u
#define DFRAME_CC_SERVICE 0x2000u

// position and field flags (+8452)
#define DFRAME_POS_FIRST 0x2u
#define DFRAME_POS_LAST 0x4u
#define DFRAME_POS_FIELD1_ONLY 0x10000040u
#define DFRAME_POS_FIELD2_ONLY 0x20000040u

// picture flags (+8460): the record holds two fields one after the other
// (as many bytes as the first word of reserved8464 says, then the rest);
// the second field has its own presentation offset (the second word, in
// fields after its decoding).
#define DFRAME_TWO_FIELDS 0x60000u
#define DFRAME_FIELD2_PTS 0x80000u

// Read type bit asking for a reference answer instead of data.
#define DFRAME_READ_REFERENCE 0x08000000u
// Play stamp of a frame loaded during play (0 = loaded while paused).
#define DFRAME_PLAY_STAMP 65520u

#pragma pack(push, 4)
typedef struct DFRAME {
  uint64_t link[3];          // words of the list or queue holding the record
  uint32_t version;          // DFRAME_VERSION
  uint32_t flags;
  int32_t framesLeft;        // reference answers: frames to the end; engine frames: repeat count
  int32_t frameNumber;
  uint32_t tc1;              // LTC as a frame count
  uint32_t ub1;
  uint32_t tc2;              // VITC as a frame count
  uint32_t ub2;
  uint32_t ms;               // presentation time in ms, 0 = none
  uint8_t reserved60[12];
  uint32_t captionFlags;
  uint32_t captionLength;    // bytes, 0 = none
  uint8_t caption[DFRAME_CAPTION_BYTES]; // +96 holds a caption sub-type byte
  uint8_t* aux;              // auxiliary (extended) data area
  uint32_t auxSize;
  uint8_t reserved8284[132];
  int64_t position;          // reference: file offset or size; engine frames: play stamp (low 32 bits)
  uint32_t refSize;          // reference: size of the data; with DFRAME_F_PTS45K a 1/45000 s time
  uint8_t* data;             // reference answers put the file name here instead
  uint32_t capacity;         // bytes of the data buffer
  uint32_t length;           // valid data bytes
  uint8_t reserved8444[8];
  uint32_t positionFlags;
  uint8_t reserved8456[4];
  uint32_t pictureFlags;     // bits 0x60000 are tested by the field-rate logic
  uint8_t reserved8464[16];  // two-field records: the first field's bytes (uint32), then a second word
} DFRAME;

// Engine video frames: the fixed record, then the link by which the engine's
// loaded-frame list holds it, one audio frame per stereo pair, and an
// auxiliary area. Audio frames are plain records.
typedef struct DFRAME_ENGINE {
  DFRAME frame;
  uint64_t listLink[3];      // the list hands out this address; frame = link - 8480
  DFRAME* audio[DFRAME_AUDIO_PAIRS]; // NULL = no audio for that pair
  uint8_t aux[DFRAME_ENGINE_AUX_BYTES];
  uint8_t reserved9656[8];
} DFRAME_ENGINE;
#pragma pack(pop)

static_assert(sizeof(DFRAME) == 8480, "DFRAME size");
static_assert(offsetof(DFRAME, version) == 24, "DFRAME version");
static_assert(offsetof(DFRAME, flags) == 28, "DFRAME flags");
static_assert(offsetof(DFRAME, framesLeft) == 32, "DFRAME framesLeft");
static_assert(offsetof(DFRAME, frameNumber) == 36, "DFRAME frameNumber");
static_assert(offsetof(DFRAME, tc1) == 40, "DFRAME tc1");
static_assert(offsetof(DFRAME, ub1) == 44, "DFRAME ub1");
static_assert(offsetof(DFRAME, tc2) == 48, "DFRAME tc2");
static_assert(offsetof(DFRAME, ub2) == 52, "DFRAME ub2");
static_assert(offsetof(DFRAME, ms) == 56, "DFRAME ms");
static_assert(offsetof(DFRAME, captionFlags) == 72, "DFRAME captionFlags");
static_assert(offsetof(DFRAME, captionLength) == 76, "DFRAME captionLength");
static_assert(offsetof(DFRAME, caption) == 80, "DFRAME caption");
static_assert(offsetof(DFRAME, aux) == 8272, "DFRAME aux");
static_assert(offsetof(DFRAME, auxSize) == 8280, "DFRAME auxSize");
static_assert(offsetof(DFRAME, position) == 8416, "DFRAME position");
static_assert(offsetof(DFRAME, refSize) == 8424, "DFRAME refSize");
static_assert(offsetof(DFRAME, data) == 8428, "DFRAME data");
static_assert(offsetof(DFRAME, capacity) == 8436, "DFRAME capacity");
static_assert(offsetof(DFRAME, length) == 8440, "DFRAME length");
static_assert(offsetof(DFRAME, positionFlags) == 8452, "DFRAME positionFlags");
static_assert(offsetof(DFRAME, pictureFlags) == 8460, "DFRAME pictureFlags");
static_assert(sizeof(DFRAME_ENGINE) == 9664, "engine frame size");
static_assert(offsetof(DFRAME_ENGINE, listLink) == 8480, "engine frame link");
static_assert(offsetof(DFRAME_ENGINE, audio) == 8504, "engine frame audio");
static_assert(offsetof(DFRAME_ENGINE, aux) == 8632, "engine frame aux");

// Offset of the caption sub-type byte inside the record.
#define DFRAME_CAPTION_SUBTYPE_OFFSET 96u
// Room for a reference answer's file name: from +8428 to the end of the record.
#define DFRAME_REF_NAME_BYTES (DFRAME_RECORD_SIZE - offsetof(DFRAME, data)) // 52

// Accessors. The 64-bit words at +8272 and +8428 are not 8-byte aligned, so
// the record is only ever touched through members, never through their
// addresses.
inline uint8_t* dframeData(const DFRAME* f) { return f->data; }
inline void dframeSetData(DFRAME* f, uint8_t* p, uint32_t capacity)
{
  f->data = p;
  f->capacity = capacity;
}
inline bool dframeIsValid(const DFRAME* f) { return f && (f->flags & DFRAME_F_VALID) != 0; }
inline int32_t dframePlayStamp(const DFRAME* f) { return (int32_t)(uint32_t)(f->position & 0xFFFFFFFF); }
inline void dframeSetPlayStamp(DFRAME* f, int32_t stamp)
{
  f->position = (int64_t)(((uint64_t)f->position & 0xFFFFFFFF00000000ull) | (uint32_t)stamp);
}

// The presentation time a reader gave in 1/45000 s, as milliseconds; the
// hardware layer converts it and clears the flag.
inline void dframeConvertPts45k(DFRAME* f)
{
  if (f->flags & DFRAME_F_PTS45K) {
    f->ms = f->refSize / 45;
    f->flags &= ~DFRAME_F_PTS45K;
  }
}

// The picture's colour description, the words at +60 (primaries, transfer
// characteristic, matrix: ITU-T H.273 code points, 0 = not said), which a
// video output signals with the picture.
inline void dframeSetColour(DFRAME* f, uint32_t primaries, uint32_t transfer, uint32_t matrix)
{
  const uint32_t w[3] = {primaries, transfer, matrix};
  memcpy(f->reserved60, w, sizeof w);
}

// Caption bytes, bounded by the record's 8192-byte caption area. Returns
// false (record unchanged) when they do not fit.
inline bool dframeSetCaptions(DFRAME* f, uint32_t captionFlags, const void* bytes, uint32_t count)
{
  if (count > DFRAME_CAPTION_BYTES) return false;
  if (count) memcpy(f->caption, bytes, count);
  f->captionLength = count;
  f->captionFlags = captionFlags;
  return true;
}

// Reference answer's file name, stored from +8428 to the end of the record.
// A name that does not fit in those 52 bytes is refused, not cut.
inline bool dframeSetRefName(DFRAME* f, const char* name)
{
  size_t n = name ? strlen(name) : 0;
  if (n + 1 > DFRAME_REF_NAME_BYTES) return false;
  memcpy(reinterpret_cast<uint8_t*>(f) + offsetof(DFRAME, data), name ? name : "", n + 1);
  return true;
}

// Reads the reference answer's name, bounded by the record's end.
inline size_t dframeRefName(const DFRAME* f, char* out, size_t cap)
{
  const uint8_t* p = reinterpret_cast<const uint8_t*>(f) + offsetof(DFRAME, data);
  const void* nul = memchr(p, 0, DFRAME_REF_NAME_BYTES);
  size_t n = nul ? (size_t)((const uint8_t*)nul - p) : DFRAME_REF_NAME_BYTES;
  if (out && cap) {
    size_t c = n < cap - 1 ? n : cap - 1;
    memcpy(out, p, c);
    out[c] = 0;
  }
  return n;
}

// Engine frames: link address <-> frame.
inline DFRAME_ENGINE* dframeEngineFromLink(void* link)
{
  return link ? reinterpret_cast<DFRAME_ENGINE*>(static_cast<uint8_t*>(link) - offsetof(DFRAME_ENGINE, listLink)) : nullptr;
}
inline void* dframeEngineLink(DFRAME_ENGINE* f)
{
  return f ? static_cast<void*>(reinterpret_cast<uint8_t*>(f) + offsetof(DFRAME_ENGINE, listLink)) : nullptr;
}
