// MEDIACMD: the one command block of the media command set. Blocks are plain
// memory passed by pointer between libraries and processes, so the layout is
// a binary format: little-endian, every offset fixed.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define MEDIACMD_MARKER 0xFA250200u
#define MEDIACMD_STD_SIZE 4188u
#define MEDIACMD_HEADER_SIZE 76u
#define MEDIACMD_STD_DATA (MEDIACMD_STD_SIZE - MEDIACMD_HEADER_SIZE) // 4112
#define MEDIACMD_TAG_SIZE 9u        // sender tag in front of names and text answers
#define MEDIACMD_SPEED_UNIT 65520   // normal forward speed
#define MEDIACMD_SPEED_UNSET 0x7FFFFFFF

// Command codes.
enum {
  MCMD_STOP = 0,
  MCMD_PAUSE = 1,
  MCMD_PLAY = 2,
  MCMD_RECORD = 3,
  MCMD_RECORD_NEW = 4,
  MCMD_EJECT = 5,
  MCMD_SPEED = 6,
  MCMD_LOAD = 7,
  MCMD_CHANNEL_SELECT = 11,
  MCMD_STATUS = 12,
  MCMD_GET_ITEM = 14,
  MCMD_SET_ITEM = 15,
  MCMD_GET_ITEM2 = 16,
  MCMD_COPY_STATE = 18,
  MCMD_COPY_STATE2 = 19,
  MCMD_REOPEN = 21,
};

// Flags: which fields are valid, and answer marks.
enum : uint32_t {
  MCMDF_QUALIFIER = 0x1,
  MCMDF_SPEED = 0x10,
  MCMDF_MASKS = 0x20,
  MCMDF_VALUE = 0x40,
  MCMDF_VALUE_REL = 0x80,
  MCMDF_START = 0x100,
  MCMDF_START_REL = 0x200,
  MCMDF_END = 0x400,
  MCMDF_END_REL = 0x800,
  MCMDF_DATA = 0x2000,
  MCMDF_ITEM = 0x10000,
  // Item 64010 naming a scope slot: the scope engine's answer is final. A
  // slot with nothing for the plane is not passed on to the display's own
  // picture exchange, which belongs to the surfaces' GUI thread: a scope
  // render thread there took the main picture into its plane and made or
  // freed the display's pixel buffers under the GUI thread's paint.
  MCMDF_SCOPE_ONLY = 0x20000,
  MCMDF_LOOP = 0x400000,
  MCMDF_GROWING = 0x10000000,
  // Added to the flags of a text answer: value, start and data valid.
  MCMDF_TEXT_ANSWER = MCMDF_DATA | MCMDF_START | MCMDF_VALUE,
};

// Items whose meaning the system's own senders and handlers fix.
enum {
  MCMD_ITEM_CLIP_AT = 94,
  MCMD_ITEM_METADATA = 150,
  MCMD_ITEM_VOLUME = 203,
  MCMD_ITEM_AUDIO_LEVELS = 214,
  MCMD_ITEM_LISTEN_PAIR = 228,
  MCMD_ITEM_FILE_NAME = 231,
  MCMD_ITEM_METER_MODE = 232,
  MCMD_ITEM_FIELD_LINES = 317,
  MCMD_ITEM_LINE_SELECT = 700,
  MCMD_ITEM_LINE_SELECT2 = 701,
  MCMD_ITEM_VIDEO_BYTES = 743,
  MCMD_ITEM_CODEC_PRIVATE = 745,
  MCMD_ITEM_INPUT_CHANGED = 918,
  MCMD_ITEM_EVENT_LOG_NAME = 10100,
  MCMD_ITEM_WRITE_RTIN = 50013,
  MCMD_ITEM_WINDOW_PLACE = 64000,
  MCMD_ITEM_SNAPSHOT = 64013,
  MCMD_ITEM_SURFACE_LAYOUT = 64019,
};

#pragma pack(push, 4)
typedef struct MEDIACMD {
  uint8_t reserved[24];
  uint32_t marker;    // MEDIACMD_MARKER
  uint32_t size;      // whole block, data area included
  int32_t channel;    // -1: the handler's own
  int32_t command;
  uint32_t flags;
  int32_t speed;      // 65520 = 1.0, negative = reverse
  uint32_t videoMask; // bit n = video channel n+1
  uint32_t audioMask; // pair n = 3 << 2n
  uint32_t dataMask;
  int32_t item;
  int32_t value;
  int32_t start;
  int32_t end;
  uint8_t data[MEDIACMD_STD_DATA]; // larger blocks carry more behind it
} MEDIACMD;
#pragma pack(pop)

static_assert(sizeof(MEDIACMD) == 4188, "MEDIACMD size");
static_assert(offsetof(MEDIACMD, marker) == 24, "MEDIACMD marker");
static_assert(offsetof(MEDIACMD, size) == 28, "MEDIACMD size field");
static_assert(offsetof(MEDIACMD, channel) == 32, "MEDIACMD channel");
static_assert(offsetof(MEDIACMD, command) == 36, "MEDIACMD command");
static_assert(offsetof(MEDIACMD, flags) == 40, "MEDIACMD flags");
static_assert(offsetof(MEDIACMD, speed) == 44, "MEDIACMD speed");
static_assert(offsetof(MEDIACMD, videoMask) == 48, "MEDIACMD videoMask");
static_assert(offsetof(MEDIACMD, audioMask) == 52, "MEDIACMD audioMask");
static_assert(offsetof(MEDIACMD, dataMask) == 56, "MEDIACMD dataMask");
static_assert(offsetof(MEDIACMD, item) == 60, "MEDIACMD item");
static_assert(offsetof(MEDIACMD, value) == 64, "MEDIACMD value");
static_assert(offsetof(MEDIACMD, start) == 68, "MEDIACMD start");
static_assert(offsetof(MEDIACMD, end) == 72, "MEDIACMD end");
static_assert(offsetof(MEDIACMD, data) == 76, "MEDIACMD data");

// Audio mask bits of stereo pair n (0-based).
static inline uint32_t mcmdAudioPairMask(int pair)
{
  return (pair >= 0 && pair < 16) ? (3u << (2 * pair)) : 0u;
}

// Speed factor <-> block units; 65520 is normal speed, and a builder stores
// the truncation of factor x 65520.
static inline int32_t mcmdSpeedFromFactor(double factor)
{
  double v = factor * MEDIACMD_SPEED_UNIT;
  if (v >= 2147483646.0) return 2147483646;
  if (v <= -2147483647.0) return -2147483647;
  return (int32_t)v;
}
static inline double mcmdSpeedFactor(int32_t speed) { return speed / (double)MEDIACMD_SPEED_UNIT; }

// Initial form of every block before the builder sets what its command needs.
// Only the standard-size part is cleared: a larger block's caller sets `size`
// after this call.
static inline void initMediaCmd(MEDIACMD* cmd, int command = MCMD_PAUSE)
{
  memset(cmd, 0, sizeof(MEDIACMD));
  cmd->marker = MEDIACMD_MARKER;
  cmd->size = MEDIACMD_STD_SIZE;
  cmd->channel = -1;
  cmd->command = command;
  cmd->flags = 0;
  cmd->speed = MEDIACMD_SPEED_UNSET;
  cmd->videoMask = cmd->audioMask = cmd->dataMask = 0xFFFFFFFFu;
  cmd->item = 0;
  cmd->value = cmd->start = cmd->end = -1;
}

// True for a block a handler may act on: marker right and a size that holds
// at least the header.
static inline bool mcmdIsValid(const MEDIACMD* cmd)
{
  return cmd && cmd->marker == MEDIACMD_MARKER && cmd->size >= MEDIACMD_HEADER_SIZE;
}

// Bytes of data area the block's `size` claims.
static inline uint32_t mcmdDataCapacity(const MEDIACMD* cmd)
{
  return cmd->size > MEDIACMD_HEADER_SIZE ? cmd->size - MEDIACMD_HEADER_SIZE : 0u;
}

// Get-item block (commands 14 and 16): builders mark it with 0x10000.
static inline void mcmdBuildGetItem(MEDIACMD* cmd, int32_t item, int command = MCMD_GET_ITEM)
{
  initMediaCmd(cmd, command);
  cmd->flags = MCMDF_ITEM;
  cmd->item = item;
}

// Set-item block (command 15) with its value.
static inline void mcmdBuildSetItem(MEDIACMD* cmd, int32_t item, int32_t value)
{
  initMediaCmd(cmd, MCMD_SET_ITEM);
  cmd->flags = MCMDF_ITEM | MCMDF_VALUE;
  cmd->item = item;
  cmd->value = value;
}

// Play block at a speed factor.
static inline void mcmdBuildPlay(MEDIACMD* cmd, double factor)
{
  initMediaCmd(cmd, MCMD_PLAY);
  cmd->flags = MCMDF_SPEED;
  cmd->speed = mcmdSpeedFromFactor(factor);
}

// Pause, optionally seeking to an absolute frame (frame < 0: stay).
static inline void mcmdBuildPause(MEDIACMD* cmd, int32_t frame = -1)
{
  initMediaCmd(cmd, MCMD_PAUSE);
  if (frame >= 0) {
    cmd->flags = MCMDF_VALUE;
    cmd->value = frame;
  }
}

// Name argument at data+9 behind the sender's tag (commands 3, 4, 7, item
// 231). Refuses (returns false, block unchanged) a name that does not fit.
static inline bool mcmdSetName(MEDIACMD* cmd, const char* tag, const char* name)
{
  uint32_t cap = mcmdDataCapacity(cmd);
  size_t n = name ? strlen(name) : 0;
  if (cap < MEDIACMD_TAG_SIZE + 1 || n > cap - MEDIACMD_TAG_SIZE - 1) return false;
  memset(cmd->data, 0, MEDIACMD_TAG_SIZE);
  if (tag) {
    size_t t = strlen(tag);
    memcpy(cmd->data, tag, t < MEDIACMD_TAG_SIZE - 1 ? t : MEDIACMD_TAG_SIZE - 1);
  }
  if (n) memcpy(cmd->data + MEDIACMD_TAG_SIZE, name, n);
  cmd->data[MEDIACMD_TAG_SIZE + n] = 0;
  cmd->flags |= MCMDF_DATA;
  return true;
}

// Name at data+9, bounded by the block's data area: copies at most cap-1
// bytes into `out` and NUL-terminates. Returns the name's length, or -1 when
// the block holds no terminated name inside its size.
static inline int mcmdGetName(const MEDIACMD* cmd, char* out, size_t cap)
{
  uint32_t dcap = mcmdDataCapacity(cmd);
  if (dcap <= MEDIACMD_TAG_SIZE) return -1;
  const uint8_t* p = cmd->data + MEDIACMD_TAG_SIZE;
  const void* nul = memchr(p, 0, dcap - MEDIACMD_TAG_SIZE);
  if (!nul) return -1;
  size_t n = (size_t)((const uint8_t*)nul - p);
  if (out && cap) {
    size_t c = n < cap - 1 ? n : cap - 1;
    memcpy(out, p, c);
    out[c] = 0;
  }
  return (int)n;
}

// Text answer: NUL-terminated text in data (at data+offset: 0 for plain text
// answers, 9 for the answers of items 150 and 231), its length in `start`,
// and 0x2140 added to the flags. A text longer than the data area is cut to
// fit. Returns the stored length.
static inline int32_t mcmdAnswerText(MEDIACMD* cmd, const char* text, uint32_t offset = 0)
{
  uint32_t cap = mcmdDataCapacity(cmd);
  if (cap <= offset) return -1;
  size_t n = text ? strlen(text) : 0;
  if (n > cap - offset - 1) n = cap - offset - 1;
  if (n) memcpy(cmd->data + offset, text, n);
  cmd->data[offset + n] = 0;
  cmd->start = (int32_t)n;
  cmd->flags |= MCMDF_TEXT_ANSWER;
  return (int32_t)n;
}

// Binary answer: only when `size` leaves room for 76 + 9 + bytes; then the
// bytes go into data and `size` becomes 76 + bytes. Returns false (block
// unchanged) when the caller's block is too small.
static inline bool mcmdAnswerBinary(MEDIACMD* cmd, const void* bytes, uint32_t count)
{
  if ((uint64_t)cmd->size < (uint64_t)MEDIACMD_HEADER_SIZE + MEDIACMD_TAG_SIZE + count) return false;
  if (count) memcpy(cmd->data, bytes, count);
  cmd->size = MEDIACMD_HEADER_SIZE + count;
  cmd->flags |= MCMDF_DATA;
  return true;
}

// Answer of an item nobody supports: -1, and -1 in `value` when the hardware
// layer found no board for the block.
static inline int32_t mcmdAnswerUnsupported(MEDIACMD* cmd, bool clearValue)
{
  if (clearValue) cmd->value = -1;
  return -1;
}

// Copies a block into another (e.g. a board's last transport block). The
// destination keeps its own capacity: at most its size is written, and its
// size becomes what was copied.
static inline void copyMediaCmd(MEDIACMD* dst, const MEDIACMD* src, int /*flags*/)
{
  if (!dst || !src || dst == src) return;
  uint32_t dcap = dst->marker == MEDIACMD_MARKER && dst->size >= MEDIACMD_HEADER_SIZE ? dst->size : MEDIACMD_STD_SIZE;
  uint32_t n = src->size >= MEDIACMD_HEADER_SIZE ? src->size : MEDIACMD_HEADER_SIZE;
  if (n > dcap) n = dcap;
  memmove(dst, src, n);
  dst->size = n;
}
