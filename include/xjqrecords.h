// The four information records that describe an open file, stream or board:
// XJQSYSTEM (timing, size, kind), XJQVIDEO (picture format), XJQAUDIO (sound
// format) and XJQINFO (metadata by identifier). Binary formats shared by every
// library, built on the AVI headers, little-endian and packed to 4 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#pragma pack(push, 4)

typedef struct XJQSYSTEM {
  uint32_t framePeriodUs;   // 1,000,000 / (rate / scale)
  uint32_t dataRate;        // image size x scale / rate + audio bytes per second
  uint32_t ioAlignment;     // bytes (2048 for most files, 512 by default)
  uint32_t flags;           // 0
  uint32_t totalFrames;     // frames the source holds now
  uint32_t initialFrames;
  uint32_t streams;
  uint32_t largestFrame;    // video frame buffer + audio buffer, bytes
  int32_t width;
  int32_t height;           // always positive
  int32_t reserved1[4];     // builders write 0, -1, 0, -1
  uint32_t reserved2;
  uint32_t scale;           // rate denominator, e.g. 1001
  uint32_t rate;            // rate numerator, e.g. 30000
  uint32_t length;          // frames
  uint32_t reserved3;
  char typeName[272];       // NUL-terminated
  uint32_t fileType;        // code the plug-in registered the type under
  uint32_t reserved4;
} XJQSYSTEM;

typedef struct XJQBITMAPHEADER {
  uint32_t size;            // 40
  int32_t width;
  int32_t height;           // negative: top-down
  uint16_t planes;          // 1
  uint16_t bitCount;
  uint32_t compression;     // four-character code
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
} XJQBITMAPHEADER;

typedef struct XJQRGBQUAD {
  uint8_t blue, green, red, reserved;
} XJQRGBQUAD;

typedef struct XJQRECT {
  int32_t left, top, right, bottom;
} XJQRECT;

typedef struct XJQVIDEO {
  XJQBITMAPHEADER bmi;
  XJQRGBQUAD palette[256];
  uint32_t fccType;         // "vids"
  uint32_t fccHandler;      // codec four-character code
  uint32_t streamFlags;
  uint32_t caps;
  uint16_t priority;
  uint16_t language;
  uint32_t scale;
  uint32_t rate;
  uint32_t start;
  uint32_t length;          // frames
  uint32_t initialFrames;
  uint32_t suggestedBufferSize; // bytes of the largest frame
  int32_t quality;          // -1 = default
  uint32_t sampleSize;
  XJQRECT frame;            // 0, 0, width, height
  uint32_t editCount;
  uint32_t formatChangeCount;
  char name[256];
  uint32_t bytesPerLine;    // image size = bytes per line x height
  uint32_t pictureFlags;    // XJQVID_FRAMETYPE_MASK field, XJQVID_UPPER_FIELD_FIRST
  uint32_t fileType;
  uint8_t reserved[20];
} XJQVIDEO;

#pragma pack(push, 2)
typedef struct XJQWAVEFORMAT {
  uint16_t formatTag;       // 1 = PCM
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
} XJQWAVEFORMAT;
#pragma pack(pop)

typedef struct XJQAUDIO {
  XJQWAVEFORMAT wfx;
  uint8_t extra[1026];      // codec configuration
  uint32_t fccType;         // "auds"
  uint32_t fccHandler;      // audio four-character code, e.g. "twos"
  uint32_t streamFlags;
  uint32_t caps;
  uint16_t priority;
  uint16_t language;
  uint32_t scale;           // block alignment for PCM
  uint32_t rate;            // average bytes per second for PCM
  uint32_t start;
  uint32_t length;
  uint32_t initialFrames;
  uint32_t suggestedBufferSize;
  int32_t quality;          // -1
  uint32_t sampleSize;      // block alignment
  XJQRECT frame;            // unused
  uint32_t editCount;
  uint32_t formatChangeCount;
  char name[256];
  uint32_t reserved1;
  uint32_t audioTypeFlags;  // plug-in specific
  uint32_t fileType;
  uint32_t reserved2;
} XJQAUDIO;

#define XJQINFO_TEXT_COUNT 99
#define XJQINFO_NUM_COUNT 49
#define XJQINFO_NUM_FIRST 4097
#define XJQINFO_NUM_LAST (XJQINFO_NUM_FIRST + XJQINFO_NUM_COUNT - 1) // 4145

#pragma pack(pop)

// Naturally aligned (the text pointers need 8): the layout is the same as
// with 4-byte packing, since every offset already falls on its alignment.
typedef struct XJQINFO {
  char* text[XJQINFO_TEXT_COUNT]; // slot n = text identifier n; owned by the filler
  uint32_t reserved;
  int32_t number[XJQINFO_NUM_COUNT]; // identifier 4097 + n; -1 = not set
} XJQINFO;

static_assert(sizeof(void*) == 8, "records assume 64-bit pointers");

static_assert(sizeof(XJQSYSTEM) == 356, "XJQSYSTEM size");
static_assert(offsetof(XJQSYSTEM, totalFrames) == 16, "XJQSYSTEM totalFrames");
static_assert(offsetof(XJQSYSTEM, initialFrames) == 20, "XJQSYSTEM initialFrames");
static_assert(offsetof(XJQSYSTEM, streams) == 24, "XJQSYSTEM streams");
static_assert(offsetof(XJQSYSTEM, largestFrame) == 28, "XJQSYSTEM largestFrame");
static_assert(offsetof(XJQSYSTEM, width) == 32, "XJQSYSTEM width");
static_assert(offsetof(XJQSYSTEM, height) == 36, "XJQSYSTEM height");
static_assert(offsetof(XJQSYSTEM, reserved1) == 40, "XJQSYSTEM reserved1");
static_assert(offsetof(XJQSYSTEM, reserved2) == 56, "XJQSYSTEM reserved2");
static_assert(offsetof(XJQSYSTEM, scale) == 60, "XJQSYSTEM scale");
static_assert(offsetof(XJQSYSTEM, rate) == 64, "XJQSYSTEM rate");
static_assert(offsetof(XJQSYSTEM, length) == 68, "XJQSYSTEM length");
static_assert(offsetof(XJQSYSTEM, typeName) == 76, "XJQSYSTEM typeName");
static_assert(offsetof(XJQSYSTEM, fileType) == 348, "XJQSYSTEM fileType");

static_assert(sizeof(XJQBITMAPHEADER) == 40, "bitmap header size");
static_assert(offsetof(XJQBITMAPHEADER, compression) == 16, "bitmap compression");
static_assert(offsetof(XJQBITMAPHEADER, clrImportant) == 36, "bitmap clrImportant");
static_assert(sizeof(XJQVIDEO) == 1428, "XJQVIDEO size");
static_assert(offsetof(XJQVIDEO, palette) == 40, "XJQVIDEO palette");
static_assert(offsetof(XJQVIDEO, fccType) == 1064, "XJQVIDEO fccType");
static_assert(offsetof(XJQVIDEO, fccHandler) == 1068, "XJQVIDEO fccHandler");
static_assert(offsetof(XJQVIDEO, streamFlags) == 1072, "XJQVIDEO streamFlags");
static_assert(offsetof(XJQVIDEO, caps) == 1076, "XJQVIDEO caps");
static_assert(offsetof(XJQVIDEO, priority) == 1080, "XJQVIDEO priority");
static_assert(offsetof(XJQVIDEO, scale) == 1084, "XJQVIDEO scale");
static_assert(offsetof(XJQVIDEO, rate) == 1088, "XJQVIDEO rate");
static_assert(offsetof(XJQVIDEO, start) == 1092, "XJQVIDEO start");
static_assert(offsetof(XJQVIDEO, length) == 1096, "XJQVIDEO length");
static_assert(offsetof(XJQVIDEO, initialFrames) == 1100, "XJQVIDEO initialFrames");
static_assert(offsetof(XJQVIDEO, suggestedBufferSize) == 1104, "XJQVIDEO suggestedBufferSize");
static_assert(offsetof(XJQVIDEO, quality) == 1108, "XJQVIDEO quality");
static_assert(offsetof(XJQVIDEO, sampleSize) == 1112, "XJQVIDEO sampleSize");
static_assert(offsetof(XJQVIDEO, frame) == 1116, "XJQVIDEO frame");
static_assert(offsetof(XJQVIDEO, editCount) == 1132, "XJQVIDEO editCount");
static_assert(offsetof(XJQVIDEO, formatChangeCount) == 1136, "XJQVIDEO formatChangeCount");
static_assert(offsetof(XJQVIDEO, name) == 1140, "XJQVIDEO name");
static_assert(offsetof(XJQVIDEO, bytesPerLine) == 1396, "XJQVIDEO bytesPerLine");
static_assert(offsetof(XJQVIDEO, pictureFlags) == 1400, "XJQVIDEO pictureFlags");
static_assert(offsetof(XJQVIDEO, fileType) == 1404, "XJQVIDEO fileType");
static_assert(offsetof(XJQVIDEO, reserved) == 1408, "XJQVIDEO reserved");

// The colour description kept in the video record's reserved tail, four
// 32-bit words: 1408 range (0 narrow, 1 full), 1412 primaries, 1416 transfer
// characteristic, 1420 matrix (ITU-T H.273 code points; 0 = not known).
typedef struct XJQCOLOUR {
  uint32_t range, primaries, transfer, matrix;
} XJQCOLOUR;
inline XJQCOLOUR xjqVideoColour(const XJQVIDEO* v)
{
  XJQCOLOUR c;
  memcpy(&c, v->reserved, sizeof c);
  return c;
}
inline void xjqSetVideoColour(XJQVIDEO* v, const XJQCOLOUR& c) { memcpy(v->reserved, &c, sizeof c); }
// The words for the H.273 code points a stream gives (a VUI, a container's
// tags): 2, unspecified, is 0, not known, so that the defaults of the
// picture size can take its place.
inline XJQCOLOUR xjqColourOfCodes(bool fullRange, uint32_t primaries, uint32_t transfer, uint32_t matrix)
{
  const auto known = [](uint32_t code) { return code == 2 ? 0u : code; };
  return XJQCOLOUR{fullRange ? 1u : 0u, known(primaries), known(transfer), known(matrix)};
}

static_assert(sizeof(XJQWAVEFORMAT) == 18, "wave header size");
static_assert(offsetof(XJQWAVEFORMAT, samplesPerSec) == 4, "wave samplesPerSec");
static_assert(offsetof(XJQWAVEFORMAT, blockAlign) == 12, "wave blockAlign");
static_assert(offsetof(XJQWAVEFORMAT, extraSize) == 16, "wave extraSize");
static_assert(sizeof(XJQAUDIO) == 1392, "XJQAUDIO size");
static_assert(offsetof(XJQAUDIO, extra) == 18, "XJQAUDIO extra");
static_assert(offsetof(XJQAUDIO, fccType) == 1044, "XJQAUDIO fccType");
static_assert(offsetof(XJQAUDIO, fccHandler) == 1048, "XJQAUDIO fccHandler");
static_assert(offsetof(XJQAUDIO, streamFlags) == 1052, "XJQAUDIO streamFlags");
static_assert(offsetof(XJQAUDIO, caps) == 1056, "XJQAUDIO caps");
static_assert(offsetof(XJQAUDIO, priority) == 1060, "XJQAUDIO priority");
static_assert(offsetof(XJQAUDIO, scale) == 1064, "XJQAUDIO scale");
static_assert(offsetof(XJQAUDIO, rate) == 1068, "XJQAUDIO rate");
static_assert(offsetof(XJQAUDIO, start) == 1072, "XJQAUDIO start");
static_assert(offsetof(XJQAUDIO, length) == 1076, "XJQAUDIO length");
static_assert(offsetof(XJQAUDIO, initialFrames) == 1080, "XJQAUDIO initialFrames");
static_assert(offsetof(XJQAUDIO, suggestedBufferSize) == 1084, "XJQAUDIO suggestedBufferSize");
static_assert(offsetof(XJQAUDIO, quality) == 1088, "XJQAUDIO quality");
static_assert(offsetof(XJQAUDIO, sampleSize) == 1092, "XJQAUDIO sampleSize");
static_assert(offsetof(XJQAUDIO, frame) == 1096, "XJQAUDIO frame");
static_assert(offsetof(XJQAUDIO, editCount) == 1112, "XJQAUDIO editCount");
static_assert(offsetof(XJQAUDIO, formatChangeCount) == 1116, "XJQAUDIO formatChangeCount");
static_assert(offsetof(XJQAUDIO, name) == 1120, "XJQAUDIO name");
static_assert(offsetof(XJQAUDIO, reserved1) == 1376, "XJQAUDIO reserved1");
static_assert(offsetof(XJQAUDIO, audioTypeFlags) == 1380, "XJQAUDIO audioTypeFlags");
static_assert(offsetof(XJQAUDIO, fileType) == 1384, "XJQAUDIO fileType");
static_assert(offsetof(XJQAUDIO, reserved2) == 1388, "XJQAUDIO reserved2");

static_assert(sizeof(XJQINFO) == 992, "XJQINFO size");
static_assert(offsetof(XJQINFO, reserved) == 792, "XJQINFO reserved");
static_assert(offsetof(XJQINFO, number) == 796, "XJQINFO numbers");

// Picture flags of XJQVIDEO.
#define XJQVID_FRAMETYPE_MASK 0x300u   // frame type reported to the application
#define XJQVID_FRAMETYPE_FIELDS 0x100u // a picture of two fields, shown field by field
#define XJQVID_FRAMETYPE_OTHER 0x200u
// With FIELDS: the upper field (the picture's first line) comes first in
// time; without it the lower field does.
#define XJQVID_UPPER_FIELD_FIRST 0x4u

// Four-character code of four characters in memory order ("yuv2" = 0x32767579).
#define XJQ_FCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

// Metadata identifiers that callers name.
enum {
  XJQID_FILENAME = 0,
  XJQID_UMID = 82,
  XJQID_XML = 83,
  XJQID_XML_MEDIAINFO = 85,
  // HDR values of the pictures (slot "NotUsed_87"): mastering display and
  // content light level in x265's notation, "G(x,y)B(x,y)R(x,y)WP(x,y)
  // L(max,min)" and "CLL(max,average)", in the SEI messages' units.
  XJQID_HDR = 86,
  XJQID_TIMECODE = 4097,
  XJQID_USERBITS = 4098,
  XJQID_VITC_TIMECODE = 4099,
  XJQID_VITC_USERBITS = 4100,
  XJQID_ASPECT_RATIO = 4104,
  XJQID_FILE_SIZE = 4109,
  XJQID_TOTAL_LENGTH = 4114,
  XJQID_TIMECODE_TYPE = 4124,
  XJQID_LTC_TIMECODE_TYPE = 4125,
  XJQID_VITC_TIMECODE_TYPE = 4126,
  XJQID_FILE_SIZE_HI = 4141,
};

// Identifiers below this are "basic": the engine asks the file for their text.
#define XJQID_BASIC_LIMIT 84
// Extended identifiers the engine asks the file for as numbers.
#define XJQID_EXTENDED_LAST 65589

// The 148 identifier names: the 99 text names in slot order, then the 49
// numeric names in index order.
inline constexpr const char* g_xjqInfoNames[XJQINFO_TEXT_COUNT + XJQINFO_NUM_COUNT] = {
  "FileName", "NativeLocator", "UniversalLocator", "TCP-IPAddress", "SourceLocator",
  "ChannelIdentifier", "ChannelName", "ChannelDescription", "Title", "Subject", "Category",
  "Keywords", "Ratings", "Comments", "DoNotUse", "Owner", "Editor", "Supplier", "Source",
  "Project", "Status", "Author", "RevisionNumber", "Produced", "Album", "Artist", "Composer",
  "Copyright", "CreationData", "Description", "Director", "Disclaimer", "EncodedBy", "FullName",
  "Genre", "HostComputer", "Information", "Make", "Model", "OriginalArtist", "OriginalFormat",
  "Performers", "Producer", "Product", "Software", "SpecialPlaybackRequirements", "Track",
  "Warning", "URL", "EditData1", "EditData2", "EditData3", "EditData4", "EditData5", "EditData6",
  "EditData7", "EditData8", "EditData9", "VersionString", "Manufacturer", "Language", "Format",
  "InputDevice", "DeviceModelNum", "DeviceSerialNum", "Reel", "Shot", "Take", "SlateInfo",
  "FrameAttribute", "Episode", "Scene", "DailyRoll", "CamRoll", "SoundRoll", "LabRoll",
  "KeyNumberPrefix", "InkNumberPrefix", "PictureIcon", "ProxyFile", "CustomMetadataBlockPointer",
  "ImageInfo", "UMID", "XML", "XML_XMP", "XML_MediaInfo", "NotUsed_87", "NotUsed_88", "NotUsed_89",
  "NotUsed_90", "NotUsed_91", "NotUsed_92", "NotUsed_93", "NotUsed_94", "NotUsed_95", "NotUsed_96",
  "NotUsed_97", "NotUsed_98", "NotUsed_99", "TimeCode", "UserBits", "VITCTimeCode", "VITCUserBits",
  "VITCExtraData", "PosterFrame", "A-Frame", "AspectRatio", "OriginalRate", "OriginalScale",
  "TotalConversions", "VersionNumber", "FileSize", "FileDate", "FileTime", "SequenceNumber",
  "TotalStreams", "TotalLength", "FilmManufacturerCode", "FilmTypeCode", "WhitePoint",
  "BlackPoint", "BlackGain", "BreakPoint", "Gamma1000", "TagNumber", "Flags", "TimeCodeType",
  "LTCTimeCodeType", "VITCTimeCodeType", "ProdDate", "UniqueID", "CustomMetadataBlockType",
  "CustomMetadataBlockSize", "NorthSouthEastWest", "Latitude", "Longitude", "Exposure", "RedGain",
  "BlueGain", "WhiteBalance", "Matrix", "ISO", "GreenGain", "FileSizeHi", "NumericNotUsed_46",
  "NumericNotUsed_47", "NumericNotUsed_48", "NumericNotUsed_49",
};

// Empty record: every text pointer NULL, every number -1.
inline void xjqInfoInit(XJQINFO* info)
{
  memset(info, 0, offsetof(XJQINFO, number));
  memset(info->number, 0xFF, sizeof(info->number));
}

// Name of a metadata identifier, NULL for one outside 0-98 and 4097-4145.
inline const char* xjqInfoName(int32_t id)
{
  if (id >= 0 && id < XJQINFO_TEXT_COUNT) return g_xjqInfoNames[id];
  if (id >= XJQINFO_NUM_FIRST && id <= XJQINFO_NUM_LAST) return g_xjqInfoNames[XJQINFO_TEXT_COUNT + (id - XJQINFO_NUM_FIRST)];
  return nullptr;
}

// Identifier of a name (exact match), -1 when unknown.
inline int32_t xjqInfoIdOf(const char* name)
{
  if (!name) return -1;
  for (int i = 0; i < XJQINFO_TEXT_COUNT + XJQINFO_NUM_COUNT; ++i)
    if (strcmp(g_xjqInfoNames[i], name) == 0) return i < XJQINFO_TEXT_COUNT ? i : XJQINFO_NUM_FIRST + (i - XJQINFO_TEXT_COUNT);
  return -1;
}

// Numeric value of an identifier in 4097-4145, or -1 (not set or outside).
inline int32_t xjqInfoNumber(const XJQINFO* info, int32_t id)
{
  if (id < XJQINFO_NUM_FIRST || id > XJQINFO_NUM_LAST) return -1;
  return info->number[id - XJQINFO_NUM_FIRST];
}

inline bool xjqInfoSetNumber(XJQINFO* info, int32_t id, int32_t value)
{
  if (id < XJQINFO_NUM_FIRST || id > XJQINFO_NUM_LAST) return false;
  info->number[id - XJQINFO_NUM_FIRST] = value;
  return true;
}

// Audio record of interleaved PCM ("twos"): everything else zero; scale and
// rate are the block alignment and the bytes per second, as for AVI streams.
inline void xjqAudioInitPcm(XJQAUDIO* a, uint32_t samplesPerSec, uint16_t channels, uint16_t bitsPerSample)
{
  memset(a, 0, sizeof(*a));
  a->wfx.formatTag = 1;
  a->wfx.channels = channels;
  a->wfx.samplesPerSec = samplesPerSec;
  a->wfx.bitsPerSample = bitsPerSample;
  a->wfx.blockAlign = uint16_t(channels * ((bitsPerSample + 7) / 8));
  a->wfx.avgBytesPerSec = samplesPerSec * a->wfx.blockAlign;
  a->fccType = XJQ_FCC('a', 'u', 'd', 's');
  a->fccHandler = XJQ_FCC('t', 'w', 'o', 's');
  a->scale = a->wfx.blockAlign;
  a->rate = a->wfx.avgBytesPerSec;
}

// Text of an identifier in 0-98, NULL when not set or outside.
inline const char* xjqInfoText(const XJQINFO* info, int32_t id)
{
  return (id >= 0 && id < XJQINFO_TEXT_COUNT) ? info->text[id] : nullptr;
}

// A plug-in that finds its file cut short (a copy or a recording stopped
// part way) opens what is whole and says so in the "Warning" text, which
// then begins with XJQINFO_CUT_PREFIX; tools that copy the file report it.
#define XJQID_WARNING 47
#define XJQINFO_CUT_PREFIX "Cut: "
inline bool xjqInfoSaysCut(const XJQINFO* info)
{
  const char* w = xjqInfoText(info, XJQID_WARNING);
  return w && strncmp(w, XJQINFO_CUT_PREFIX, sizeof XJQINFO_CUT_PREFIX - 1) == 0;
}
