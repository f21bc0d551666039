// The codecs the host may create movies with, one row per call, and the
// codec options it hands over before it creates one.
#include "mov2Class.h"

#include <string.h>

namespace {

// Doubles as an answer and a request: GetCodecs returns it when no row is offered, and
// SetCodecOption takes it as a value meaning "tell me the current setting".
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kVideoFlags = 0x10000023u;  // read, write, video
// The low bits match kVideoFlags; only 0x10000000 is absent, and the DNxHD rows named with AV
// codes or dnx4 carry this set.
constexpr uint32_t kAvidFlags = 0x23u;
constexpr uint32_t kAudioFlags = 0x10000040u;

// How a row answers.
enum : uint8_t {
  // The values are separate bits, so one row can combine them with |, and zero means that every
  // output the caller passed is filled.
  kPlain = 0,
  kNameWithDescription = 1,  // the name is written only into a caller that asks for the description too
  kKeepFourth = 2,           // the fourth word is left as the caller had it
  kUnavailable = 4,          // no encoder of the suite makes these pictures: not offered
};

// One catalogue entry. The name must not be null, since answer() copies it and also falls back on
// it when the description is null.
struct CodecRow {
  uint32_t code;  // first character in the most significant byte
  const char* name;
  const char* description;  // null: the name
  uint32_t flags;
  uint8_t answer;
};

// The reference to an array of five accepts only four-character literals with their closing zero,
// so a code of the wrong length does not compile. C("2vuy") gives 0x32767579.
constexpr uint32_t C(const char (&s)[5])
{
  // Each character goes through uint8_t first, because a negative char would otherwise spread its
  // sign bits over the higher bytes.
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

constexpr uint32_t V = kVideoFlags, A = kAvidFlags;
constexpr uint8_t P = kPlain, N = kNameWithDescription, X = kUnavailable;

// A row's position is the index the host asks for, so inserting, removing or reordering rows
// renumbers those after them. That is why rows not offered keep their place: 45 and 56 to 61
// answer kNone while 62 still answers, so kNone does not mark the end of the table. Codes are not
// unique either: rows 0 and 4 both return 2vuy.
const CodecRow kVideoCodecs[] = {
    /* 0 */ {C("2vuy"), "8-Bit 4:2:2 Component Y'CbCr", nullptr, V, P},
    {C("v210"), "10-Bit 4:2:2 Component Y'CbCr", nullptr, V, P},
    {C("52vd"), "DV-25", nullptr, V, P},
    {C("05vd"), "DVCPro50", nullptr, V, P},
    {C("2vuy"), "8-Bit 4:2:2 Component Y'CbCr", "8-Bit 4:2:2 Component Y'CbCr Standard Definition", V, P},
    /* 5 */ {C("2A7P"), "8-Bit 4:2:2 Component Y'CbCr 720p", "8-Bit 4:2:2 Component Y'CbCr 720P", V, P},
    {C("2A1P"), "8-Bit 4:2:2 Component Y'CbCr 1080p", "8-Bit 4:2:2 Component Y'CbCr 1080P", V, P},
    {C("2A1I"), "8-Bit 4:2:2 Component Y'CbCr 1080i", nullptr, V, P},
    {C("dvhp"), "DVCPro100 720p", nullptr, V, P},
    {C("dvh6"), "DVCPro100 1080i", nullptr, V, P},
    /* 10 */ {C("dvh3"), "DVCPro100 1080p", nullptr, V, P},
    {C("ai12"), "AVCi-100 1080p25", nullptr, V, P},
    {C("ai13"), "AVCi-100 1080p24/30", "AVCi-100 1080p24/30 4:2:2", V, P},
    {C("ai16"), "AVCi-100 1080i60", nullptr, V, P},
    {C("ai15"), "AVCi-100 1080i50", nullptr, V, P},
    /* 15 */ {C("ai1p"), "AVCi-100 720p60", "AVCi-100 720p60 4:2:2", V, P},
    {C("ai1q"), "AVCi-100 720p50", "AVCi-100 720p50 4:2:2", V, P},
    {C("ai53"), "AVCi-50 1080p30", "AVCi-50 1080p30 4:2:0", V, P},
    {C("ai52"), "AVCi-50 1080p25", "AVCi-50 1080p25 4:2:0", V, P},
    {C("ai56"), "AVCi-50 1080i60", "AVCi-50 1080i60 4:2:0", V, P},
    /* 20 */ {C("ai55"), "AVCi-50 1080i50", "AVCi-50 1080i50 4:2:0", V, P},
    {C("ai5q"), "AVCi-50 720p50", "AVCi-50 720p50 4:2:0", V, P},
    {C("ai5p"), "AVCi-50 720p60", "AVCi-50 720p50 4:2:0", V, P},
    {C("01Dm"), "MPEG IMX 50 Mb/s", "MPEG IMX 50 Mb/s for Avid", V, P},
    {C("04Dm"), "MPEG IMX 40 Mb/s", "MPEG IMX 40 Mb/s for Avid", V, P},
    /* 25 */ {C("03Dm"), "MPEG IMX 30 Mb/s", "MPEG IMX 30 Mb/s for Avid", V, P},
    {C("AVd6"), "DNxHD 8 Bit 1080i 220", "DNxHD 8 Bit 1920x1080i - (185, 220)", A, P},
    {C("AVd0"), "DNxHD 8 Bit 1080p 36", "DNxHD 8 Bit 1920x1080p - (36)", A, P},
    {C("AVd5"), "DNxHD 8 Bit 1080i 145", "DNxHD 8 Bit 1920x1080i - (120, 145)", A, P},
    {C("AVd4"), "DNxHD 10 Bit 1080i 220", "DNxHD 10 Bit 1920x1080i - (185x, 220x)", A, P},
    /* 30 */ {C("AVd3"), "DNxHD 8 Bit 1080p 220", "DNxHD 8 Bit 1920x1080p - (175, 185)", A, P},
    {C("AVd2"), "DNxHD 8 Bit 1080p 145", "DNxHD 8 Bit 1920x1080p - (115, 120)", A, P},
    {C("AV10"), "DNxHD 10 Bit 1080p 220", "DNxHD 8 Bit 1920x1080p - (175x, 185x)", A, P},
    {C("AVd9"), "DNxHD 8 Bit 720p 145", "DNxHD 8 Bit 1280x720p - (60, 75, 120, 145)", A, P},
    {C("AVd8"), "DNxHD 8 Bit 720p 220", "DNxHD 8 Bit 1280x720p - (90, 110, 185, 220)", A, P},
    /* 35 */ {C("AVd7"), "DNxHD 10 Bit 720p 220", "DNxHD 10 Bit 1280x720p - (90x, 110x, 185x, 220x)", A, P},
    {C("AVdn"), "DNxHD 8 Bit 1440x1080i 145", "DNxHD 8 Bit 1440x1080i - (TR-120,TR-145)", A, P},
    {C("dnx4"), "DNxHD 444 1080p 440", "DNxHD 444 1920x1080p - 440x", A, P},
    {C("apch"), "ProRes 422 HQ", nullptr, V, N},
    {C("apcn"), "ProRes 422", nullptr, V, N},
    /* 40 */ {C("apcs"), "ProRes 422 LT", nullptr, V, N},
    {C("apco"), "ProRes 422 Proxy", nullptr, V, N},
    {C("R10g"), "10 Bit RGB Log", "Aja Log 10 bit log format", V, N},
    {C("r10k"), "10 Bit RGB Linear", "Aja Log 10 bit linear format", V, N},
    {C("DHFC"), "CineForm YCbCr 4:2:2", nullptr, V, N},
    // Stereo CineForm: FFmpeg makes single pictures only and reads no
    // such track.
    /* 45 */ {C("CF3D"), "CineForm 3D 4:2:2", nullptr, V, N | kUnavailable},
    {C("avc1"), "AVC1 h.264", nullptr, V, N},
    {C("xd5b"), "Sony XDCam 50", nullptr, V, N},
    {C("dnrA"), "DNxHR 444", nullptr, V, N},
    {C("dnrq"), "DNxHR High Quality 10 bit 175+", nullptr, V, N},
    /* 50 */ {C("dnrh"), "DNxHR High Quality 8 bit 175", nullptr, V, N},
    {C("dnrs"), "DNxHR standard Quality 8 bit 115", nullptr, V, N},
    {C("dnrl"), "DNxHR low Quality 8 bit 36", nullptr, V, N},
    {C("xavc"), "XAVC S H.264/MPEG-4 AVC 4:2:0", nullptr, V, N},
    {C("VG2J"), "JPEG2000 YCbCr", "JPEG 2000 YCbCr", V, P},
    /* 55 */ {C("_G2J"), "JPEG2000 YCbCr 10bit", "JPEG 2000 YCbCr 10bit", V, P},
    // AVC-Intra 200: FFmpeg neither stores nor reads these sample codes.
    {C("ai2p"), "AVCi-200 720p60", "AVCi-200 720p60 4:2:2", V, kKeepFourth | kUnavailable},
    {C("ai2q"), "AVCi-200 720p50", "AVCi-200 720p50 4:2:2", V, X},
    {C("ai22"), "AVCi-200 1080p25", nullptr, V, X},
    {C("ai23"), "AVCi-200 1080p30", "AVCi-200 108030 4:2:2", V, X},
    /* 60 */ {C("ai25"), "AVCi-200 1080i50", nullptr, V, X},
    {C("ai26"), "AVCi-200 1080i60", nullptr, V, X},
    {C("avc4"), "AVCi-Intra 2K / 4K", "AVCi-Intra 2K / 4K 4;2:2", V, P},
    {C("ap4h"), "ProRes 4444", nullptr, V, N},
    {C("ap4x"), "ProRes 4444 XQ", nullptr, V, N},
    /* 65 */ {C("xavs"), "XAVC S H.264/MPEG-4 AVC 4:2:2", nullptr, V, N},
    {C("aivI"), "AVC Intra H.264/MPEG-4 AVC 4:2:0", nullptr, V, N},
    {C("hev1"), "HEV1 h.265 4:2:0", nullptr, V, N},
    {C("hvc1"), "HEVC h.265 4:2:0", nullptr, V, N},
    {C("hvca"), "HEVC h.265 4:2:0 10 bit", nullptr, V, N},
    /* 70 */ {C("hvcA"), "HEVC h.265 4:2:2 10 bit", nullptr, V, N},
    {C("xdvb"), "Sony XDCam ES 35", nullptr, V, N},
};
// Rows that are not offered count too. A row added or dropped by accident stops the build here
// instead of silently shifting the indexes.
static_assert(sizeof kVideoCodecs / sizeof kVideoCodecs[0] == 72, "the video catalogue has 72 rows");

// The code is 0, so a zero result from GetCodecs is a valid answer for sound and only kNone means
// there is no row.
const CodecRow kAudioCodec = {0, "Uncompressed PCM", "Uncompressed PCM audio 1..x channels interleaved", kAudioFlags, P};

// Fills whichever outputs are not null and returns the row's code. Callers settle beforehand
// whether the row exists and is offered.
uint32_t answer(const CodecRow& row, char* name, char* description, uint32_t* flags, uint32_t* fourth)
{
  // For a kNameWithDescription row such as 38, a caller passing a name buffer but no description
  // gets its name buffer back untouched, while the flags and the code are still delivered.
  if (name && (!(row.answer & kNameWithDescription) || description)) strcpy(name, row.name);
  if (description) strcpy(description, row.description ? row.description : row.name);
  if (flags) *flags = row.flags;
  if (fourth && !(row.answer & kKeepFourth)) *fourth = 0;
  return row.code;
}

} // namespace

// The first word picks the catalogue (negative: sound), the second the row.
uint32_t CMFmov2::GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                            uint32_t* fourth)
{
  // Any kind with the top bit set, from 0x80000000 up, is negative here and means sound, which has
  // index 0 alone. Every other kind, zero included, picks the video table.
  if (int32_t(kind) < 0) return index == 0 ? answer(kAudioCodec, name, description, flags, fourth) : kNone;
  if (index >= sizeof kVideoCodecs / sizeof kVideoCodecs[0]) return kNone;
  const CodecRow& row = kVideoCodecs[index];
  // Refused before answer() runs, so the caller's buffers and words stay as they were.
  if (row.answer & kUnavailable) return kNone;
  return answer(row, name, description, flags, fourth);
}

// Returns the setting now in force rather than a status, so callers can see what was made of their
// value. The settings land in m_vidInfo and m_audInfo.
uint32_t CMFmov2::SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                                 CODEC_DESCRIPTION* desc)
{
  // The base class sees every call first, queries and unlisted options included; its result is not
  // used.
  CAMediaFile::SetCodecOption(codec, reserved, option, value, desc);
  // Must come before the switch, or a query would be stored as a setting of 0xFFFFFFFF.
  if (value == kNone) return GetItem(option);
  XJQVIDEO& v = m_vidInfo;
  switch (option) {
  // The height is kept signed: 0xFFFFFBC8 is stored as -1080, while the caller gets its unsigned
  // value back.
  case 2: v.bmi.height = int32_t(value); return value;
  case 3: v.bmi.width = int32_t(value); return value;
  // Only the low 16 bits are kept. The depth is stored although the answer is kNone, so that
  // answer does not prove an option was ignored.
  case 4: v.bmi.bitCount = uint16_t(value); return kNone;
  case 6: v.quality = int32_t(value); return value;
  case 7: v.sampleSize = value; return value;  // the data rate in kbit/s
  case 8: v.editCount = value; return value;   // the key-frame interval
  // The sample rate answered is fixed: whatever value is passed, 48000 comes back and this method
  // stores nothing.
  case 10: return 48000;
  // Only 24 is kept as 24; 16, 20, 32 or anything else becomes 16, and the returned depth tells
  // the caller which was taken.
  case 11: m_audInfo.wfx.bitsPerSample = value == 24 ? 24 : 16; return m_audInfo.wfx.bitsPerSample;
  case 21: v.initialFrames = value; return value;
  case 33: v.start = value; return value;
  case 34: v.formatChangeCount = value; return value;
  default: return kNone;
  }
}
