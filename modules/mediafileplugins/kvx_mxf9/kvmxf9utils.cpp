/*
 * Turns the codes, size and rate of a video record into the numbers an HDCAM SR file is laid out
 * with. mapCode() brings handler and compression into the table's byte order and picks a specific
 * code by rate, for HDSR also by height. shapeOf() finds that code's row, or builds one for the
 * generic HDSR and HDS4, and apply() fills the caller's Shape from the row and its profile.
 * chooseSizes() comes after that, once the length of the first picture is known, and settles on
 * the full or the half set.
 */
#include "kvmxf9utils.h"

#include <algorithm>
#include <cstdlib>

namespace mxf9 {

namespace {

// tableCode() knows a code only if it stands here, so a code added to kRows needs an entry in this
// table too. Letter case counts: "Sr4d" is 23.98p, "Sr4D" 24p and "SR4d" the 444 form. The bit
// rates in the names are text only; the layout takes its own from kProfiles.
const CodecRow kCodecs[kCodecRows] = {
    {"HDCam SR SQ_1920_1080_422 23.98p Codec", nullptr, fcc("Sr4d")},
    {"HDCam SR SQ_1920_1080_422 24p Codec", nullptr, fcc("Sr4D")},
    {"HDCam SR SQ_1920_1080_422 25p  - 375mbps Codec", nullptr, fcc("Sr4e")},
    {"HDCam SR SQ_1920_1080_422 2997p  - 450mbps Codec", nullptr, fcc("Sr4f")},
    {"HDCam SR SQ_1920_1080_422 30p  - 450mbps Codec", nullptr, fcc("Sr4F")},
    {"HDCam SR SQ_1920_1080_422 50i  - 375mbps Codec", nullptr, fcc("Sr4c")},
    {"HDCam SR SQ_1920_1080_422 5994i  - 450mbps Codec", nullptr, fcc("Sr4b")},
    {"HDCam SR SQ_1920_1080_422 60i  - 450mbps Codec", nullptr, fcc("Sr4B")},
    {"HDCam SR SQ_1920_1080_422 50p  - 750mbps Codec", nullptr, fcc("Sr4h")},
    {"HDCam SR SQ_1920_1080_422 5994p  - 900mbps Codec", nullptr, fcc("Sr4g")},
    {"HDCam SR Lite_1920_1080_422 23.98p - 180mbps Codec", nullptr, fcc("Sr2d")},
    {"HDCam SR Lite_1920_1080_422 24p  - 360mbps Codec", nullptr, fcc("Sr2D")},
    {"HDCam SR Lite_1920_1080_422 25p  - 375mbps Codec", nullptr, fcc("Sr2e")},
    {"HDCam SR Lite_1920_1080_422 2997p  - 450mbps Codec", nullptr, fcc("Sr2f")},
    {"HDCam SR Lite_1920_1080_422 30p   - 450mbpsCodec", "HDCam SR Lite_1920_1080_422 30p  - 450mbps Codec", fcc("Sr2F")},
    {"HDCam SR Lite_1920_1080_422 50i  - 375mbps Codec", nullptr, fcc("Sr2c")},
    {"HDCam SR Lite_1920_1080_422 5994i  - 450mbps Codec", nullptr, fcc("Sr2b")},
    {"HDCam SR Lite_1920_1080_422 60i  - 450mbps Codec", nullptr, fcc("Sr2B")},
    {"HDCam SR Lite_1920_1080_422 50p  - 750mbps Codec", nullptr, fcc("Sr2h")},
    {"HDCam SR Lite_1920_1080_422 5994p  - 900mbps Codec", nullptr, fcc("Sr2g")},
    {"HDCam SR SQ_1280_720_422 50p  - 375mbps Codec", nullptr, fcc("Sr4a")},
    {"HDCam SR SQ_1280_720_422 5994p  - 450mbps Codec", nullptr, fcc("Sr49")},
    {"HDCam SR Lite_1280_720_422 50p  - 750mbps Codec", nullptr, fcc("Sr2a")},
    {"HDCam SR Lite_1280_720_422 5994p  - 900mbps Codec", nullptr, fcc("Sr29")},
    {"HDCam SR SQ_1920_1080_444 23.98p - 360mbps Codec", nullptr, fcc("SR4d")},
    {"HDCam SR SQ_1920_1080_444 24p  - 360mbps Codec", nullptr, fcc("SR4D")},
    {"HDCam SR SQ_1920_1080_444 25p  - 375mbps Codec", nullptr, fcc("SR4e")},
    {"HDCam SR SQ_1920_1080_444 2997p  - 450mbps Codec", nullptr, fcc("SR4f")},
    {"HDCam SR SQ_1920_1080_444 30p  - 450mbps Codec", nullptr, fcc("SR4F")},
    {"HDCam SR SQ_1920_1080_444 50i  - 375mbps Codec", nullptr, fcc("SR4c")},
    {"HDCam SR SQ_1920_1080_444 5994i  - 450mbps Codec", nullptr, fcc("SR4b")},
    {"HDCam SR SQ_1920_1080_444 60i  - 450mbps Codec", nullptr, fcc("SR4B")},
    {"HDCam SR SQ_1920_1080_444 50p  - 750mbps Codec", nullptr, fcc("SR4h")},
    {"HDCam SR SQ_1920_1080_444 5994p  - 900mbps Codec", nullptr, fcc("SR4g")},
    {"HDCam SR", "HDCam SR Compressed", kHDSR},
    {"HDCam SR RGB", "HDCam SR Compressed RGB", kHDS4},
};

// Picture sizes and sound slots (bytes) by profile.
struct Profile {
  // The bit rate is the payload in bits times the nominal rate: 1875000 * 8 * 24 = 360000000. The
  // slot is the payload with 20 bytes of key and length, rounded up to a multiple of 512: 1875020
  // becomes 1875456.
  Sizes full, half;
  uint32_t soundSlot;
};
enum ProfileId { P24, P25, P30, P720_60, P720_50 };
// Indexed by ProfileId, so the rows have to keep the order of the enum.
const Profile kProfiles[] = {
    {{1875000, 1875456, 360000000}, {937500, 937984, 180000000}, 6144},
    {{1875000, 1875456, 375000000}, {937500, 937984, 187500000}, 6144},
    {{1875000, 1875456, 450000000}, {937500, 937984, 225000000}, 5120},
    {{937500, 937984, 450000000}, {468750, 468992, 225000000}, 2560},
    {{937500, 937984, 375000000}, {468750, 468992, 187500000}, 3072},
};

constexpr uint32_t kRecord = 0; // the stored height is the record's
constexpr int32_t kKeep = -1;   // the host's timecode type

struct Row {
  uint32_t code;
  uint8_t hSub, layout;
  // Lines of one field where layout is 1 (540 for a 1080-line picture), of the whole frame where
  // it is 0.
  uint16_t stored, displayed;
  uint32_t map0, map1;
  int32_t rateNum, rateDen; // the edit rate: frames (not fields) a second
  int32_t timecodeType;
  ProfileId profile;
};

// Interlaced rows carry their frame rate: 60i is 30 frames a second, as
// the sizes and sound slots of their profile are.
const Row kRows[] = {
    {fcc("Sr4d"), 2, 0, 1088, 1080, 42, 0, 24000, 1001, 128, P24},
    {fcc("Sr2d"), 2, 0, 1088, 1080, 42, 0, 24000, 1001, 128, P24},
    {fcc("Sr4D"), 2, 0, 1088, 1080, 42, 0, 24, 1, 128, P24},
    {fcc("Sr2D"), 2, 0, kRecord, 1080, 42, 0, 24, 1, 128, P24},
    {fcc("Sr4e"), 2, 0, 1088, 1080, 42, 0, 25, 1, 8, P25},
    {fcc("Sr2e"), 2, 0, kRecord, 1080, 42, 0, 25, 1, 8, P25},
    {fcc("Sr4f"), 2, 0, kRecord, 1080, 42, 0, 30000, 1001, kKeep, P30},
    {fcc("Sr2f"), 2, 0, kRecord, 1080, 42, 0, 30000, 1001, kKeep, P30},
    {fcc("Sr4F"), 2, 0, kRecord, 1080, 42, 0, 30, 1, kKeep, P30},
    {fcc("Sr2F"), 2, 0, kRecord, 1080, 42, 0, 30, 1, kKeep, P30},
    {fcc("Sr4g"), 2, 0, kRecord, 1080, 42, 0, 60000, 1001, kKeep, P30},
    {fcc("Sr2g"), 2, 0, kRecord, 1080, 42, 0, 60000, 1001, kKeep, P30},
    {fcc("Sr4h"), 2, 0, kRecord, 1080, 42, 0, 50, 1, 8, P25},
    {fcc("Sr2h"), 2, 0, kRecord, 1080, 42, 0, 50, 1, 8, P25},
    {fcc("Sr4b"), 2, 1, 544, 540, 21, 584, 30000, 1001, 2, P30},
    {fcc("Sr2b"), 2, 1, 544, 540, 21, 584, 30000, 1001, 2, P30},
    {fcc("Sr4B"), 2, 1, 540, 540, 21, 584, 30, 1, 2, P30},
    {fcc("Sr2B"), 2, 1, 540, 540, 21, 584, 30, 1, 2, P30},
    {fcc("Sr4c"), 2, 1, 544, 540, 21, 584, 25, 1, 8, P25},
    {fcc("Sr2c"), 2, 1, 540, 540, 21, 584, 25, 1, 8, P25},
    {fcc("Sr4a"), 2, 0, 720, 720, 26, 0, 50, 1, 16, P720_50},
    {fcc("Sr2a"), 2, 0, 720, 720, 26, 0, 50, 1, 16, P720_50},
    {fcc("Sr49"), 2, 0, 720, 720, 26, 0, 60000, 1001, 64, P720_60},
    {fcc("Sr29"), 2, 0, 720, 720, 26, 0, 60000, 1001, 64, P720_60},
    {fcc("SR4d"), 1, 0, kRecord, 1080, 42, 0, 24000, 1001, 128, P24},
    {fcc("SR4D"), 1, 0, kRecord, 1080, 42, 0, 24, 1, 128, P24},
    {fcc("SR4e"), 1, 0, kRecord, 1080, 42, 0, 25, 1, 8, P25},
    {fcc("SR4f"), 1, 0, kRecord, 1080, 42, 0, 30000, 1001, kKeep, P30},
    {fcc("SR4F"), 1, 0, kRecord, 1080, 42, 0, 30, 1, kKeep, P30},
    {fcc("SR4g"), 1, 0, kRecord, 1080, 42, 0, 60000, 1001, kKeep, P30},
    {fcc("SR4h"), 1, 0, kRecord, 1080, 42, 0, 50, 1, 8, P25},
    {fcc("SR4b"), 1, 1, 540, 540, 21, 584, 30000, 1001, 2, P30},
    {fcc("SR4B"), 1, 1, 540, 540, 21, 584, 30, 1, 2, P30},
    {fcc("SR4c"), 1, 1, 540, 540, 21, 584, 25, 1, 8, P25},
};

// Reverses the byte order: 0x53723464 becomes 0x64347253.
uint32_t swapped(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | v << 24; }

// The system item's content package rate: the rate's index (1 24, 2 25,
// 3 30, 5 50, 6 60) over the 1.001 bit.
uint8_t rateByteOf(int32_t num, int32_t den)
{
  const bool ntsc = den == 1001;
  // The 1.001 rates are rounded to their nominal number first: 24000 gives 24, index 1 and byte 3,
  // while 24/1 gives byte 2. A rate outside the listed ones ends up with index 6.
  const int32_t whole = ntsc ? (num + 500) / 1000 : num / den;
  const uint8_t index = whole == 24 ? 1 : whole == 25 ? 2 : whole == 30 ? 3 : whole == 50 ? 5 : 6;
  return uint8_t(index << 1 | (ntsc ? 1 : 0));
}

uint32_t cadenceOf(int32_t num, int32_t den) { return uint32_t(num / den); } // 23, 29 and 59 for the 1.001 rates

// Fills a shape from a row of the table (or a generic code's values).
void apply(const Row& r, uint32_t recordHeight, uint32_t width, Shape* out)
{
  // A reference into the result, so the settings below go straight to the caller's Shape.
  mxfw::XdcamSetup& s = out->setup;
  const Profile& p = kProfiles[r.profile];
  s.xavc = s.hdcamSr = true;
  s.productName = "Lumrix HDCAM SR writer";
  s.channels = 12;
  s.headerEnd = s.indexAt = 0x4A00;
  s.essenceAt = 0x4C00;
  s.minorVersion = 3;
  s.indexSize = 1;
  s.rgba = r.hSub == 1;
  s.horizontalSubsampling = r.hSub;
  s.verticalSubsampling = 1;
  s.frameLayout = r.layout;
  // Most 1080-line rows follow the record, but some fix the height: "Sr4D" stores 1088 lines
  // whatever the record says, "Sr2D" stores what the record has.
  s.storedHeight = r.stored == kRecord ? recordHeight : r.stored;
  s.displayHeight = r.displayed;
  s.storedWidth = s.displayWidth = width;
  s.lineMap[0] = r.map0;
  s.lineMap[1] = r.map1;
  s.editRate = {r.rateNum, r.rateDen};
  s.framesPerSecond = cadenceOf(r.rateNum, r.rateDen);
  s.rateByte = rateByteOf(r.rateNum, r.rateDen);
  // Only 720 is singled out, so the 540 displayed lines of a field row are treated as 1080 here
  // and for the ancillary slot.
  s.signalStandard = r.displayed == 720 ? 5 : 4;
  s.codedContentType = r.layout == 1 ? 2 : 1;
  s.aspect = {16, 9};
  // MPEG-4 Visual, Simple Studio profile.
  s.coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01, 0x20, 0x10, 0x02}};
  s.soundSlot = p.soundSlot;
  s.ancSlot = r.displayed == 720 ? 4096 : 11776;
  out->full = p.full;
  out->half = p.half;
  // Starts with the full set; chooseSizes() writes the slot and the bit rate again when the first
  // picture is known.
  s.pictureSlot = p.full.slot;
  s.bitRate = p.full.bitRate;
  out->timecodeType = r.timecodeType;
}

bool among(uint32_t v, std::initializer_list<uint32_t> l) { return std::find(l.begin(), l.end(), v) != l.end(); }

} // namespace

// A row past the end gives the last entry instead of reading outside the table.
const CodecRow& codecRow(uint32_t row) { return kCodecs[std::min(row, kCodecRows - 1)]; }

uint32_t tableCode(uint32_t code)
{
  // The caller's code may come in either byte order, but the answer is in the table's order, so it
  // can be compared with the fcc() constants. Zero is in no row and stays zero, which mapCode()
  // takes as no code.
  for (const CodecRow& r : kCodecs)
    if (r.code == code || r.code == swapped(code)) return r.code;
  return 0;
}

uint32_t mapCode(uint32_t handler, uint32_t compression, uint32_t height, uint32_t rate, bool fields)
{
  handler = tableCode(handler);
  compression = tableCode(compression);
  // 60 is grouped with 59.94 because one code serves both. 24 and 30 are kept out of the 23.98 and
  // 29.97 groups, as they have codes of their own.
  const bool r23 = among(rate, {23, 2398, 24000}), r29 = among(rate, {29, 2997, 30000}),
             r59 = among(rate, {59, 60, 5994, 5997, 60000});
  // The handler is asked first, so HDSR takes this branch even when the compression is HDS4. A
  // 1080-line record at rate 25 becomes "Sr4c" with fields and "Sr4e" without.
  if (handler == kHDSR) {
    if (among(height, {720, 740})) {
      if (rate == 50) return fcc("Sr4a");
      if (r59) return fcc("Sr49");
    }
    if (among(height, {1080, 1088, 1092, 1112, 1114})) {
      if (r23) return fcc("Sr4d");
      if (rate == 24) return fcc("Sr4D");
      if (rate == 25) return fields ? fcc("Sr4c") : fcc("Sr4e");
      if (r29) return fields ? fcc("Sr4b") : fcc("Sr4f");
      if (rate == 30) return fields ? fcc("Sr4B") : fcc("Sr4F");
      // Field pictures make no difference from here on: 50 and 59.94 have only one code each.
      if (rate == 50) return fcc("Sr4h");
      if (r59) return fcc("Sr4g");
    }
  } else if (compression == kHDS4) {
    if (r23) return fcc("SR4d");
    if (rate == 24) return fcc("SR4D");
    if (rate == 25) return fields ? fcc("SR4c") : fcc("SR4e");
    if (r29) return fields ? fcc("SR4b") : fcc("SR4f");
    if (rate == 30) return fields ? fcc("SR4B") : fcc("SR4F");
    if (rate == 50) return fcc("SR4h");
    if (r59) return fcc("SR4g");
  }
  // Reached by codes that are specific already, such as "Sr2d", and by a generic code whose height
  // or rate matched nothing above; shapeOf() then applies its own rules to the latter. Zero when
  // neither code is in the table.
  return compression ? compression : handler;
}

bool shapeOf(uint32_t code, uint32_t width, uint32_t height, uint32_t fps, bool fields, Shape* s, std::string* why)
{
  // A specific code fixes its own rate and layout, so fps and fields are not looked at; only width
  // and height come from the record.
  for (const Row& r : kRows)
    if (r.code == code) {
      apply(r, height, width, s);
      return true;
    }
  // The comma sets the reason and then returns false; `why` must point to a string. The Shape is
  // left untouched on these paths.
  if (code != kHDSR && code != kHDS4) return *why = "UnsupportedCodec", false;
  const bool rgb = code == kHDS4;
  const uint8_t hSub = rgb ? 1 : 2;
  // Builds the shape from a row made on the spot. Without `half` the half set that apply() took
  // from the profile is cleared, and its zero payload is what tells chooseSizes() there is none.
  const auto generic = [&](Row r, bool half) {
    apply(r, height, width, s);
    if (!half) s->half = Sizes{};
    return true;
  };
  if (height == 720) {
    // 720 lines: 59.94 or 50 frames a second (HDS4 without the half sizes).
    if (among(fps, {23, 24, 29, 30, 59}))
      return generic({code, hSub, 0, 720, 720, 26, 0, 60000, 1001, 64, P720_60}, !rgb);
    if (among(fps, {25, 50})) return generic({code, hSub, 0, 720, 720, 26, 0, 50, 1, 16, P720_50}, !rgb);
    return *why = "UnsupportedFrameRate", false;
  }
  if (height != 1080 && height != 1088) return *why = "UnsupportedHeight", false;
  // Only 1080 and 1088 get this far, so the narrowing loses nothing and the value can't be
  // mistaken for kRecord.
  const uint16_t stored = uint16_t(height);
  if (rgb) {
    // Full frames; at the 30-frame rates the 24-frame sizes with the
    // 30-frame bit rate.
    if (among(fps, {23, 24})) return generic({code, 1, 0, stored, 1080, 4, 42, 24000, 1001, 128, P24}, false);
    if (among(fps, {25, 50})) return generic({code, 1, 0, stored, 1080, 4, 42, 25, 1, 8, P25}, false);
    if (among(fps, {29, 30, 59, 60})) {
      generic({code, 1, 0, stored, 1080, 4, 42, 30000, 1001, kKeep, P24}, false);
      // Has to follow generic(), which sets both to the 360000000 of P24. Both copies need the
      // 450000000, because chooseSizes() later copies the one in `full` over the one in `setup`.
      s->full.bitRate = s->setup.bitRate = kProfiles[P30].full.bitRate;
      return true;
    }
    return *why = "UnsupportedFrameRate", false;
  }
  // HDSR: the 29.97 and 30 rates are field pictures.
  if (fields || fps == 29 || fps == 30) {
    if (among(fps, {25, 50})) return generic({code, 2, 0, stored, 1080, 42, 0, 25, 1, 8, P25}, true);
    if (among(fps, {29, 30})) return generic({code, 2, 1, 540, 540, 21, 584, 30000, 1001, 2, P30}, true);
    return *why = "UnsupportedFrameRate", false;
  }
  // Whole frames: 23 and 24 share the 24000/1001 shape, so a true 24 is kept apart only by its
  // specific codes.
  if (among(fps, {23, 24})) return generic({code, 2, 0, stored, 1080, 42, 0, 24000, 1001, 128, P24}, true);
  if (fps == 25) return generic({code, 2, 0, stored, 1080, 42, 0, 25, 1, 8, P25}, true);
  return *why = "UnsupportedFrameRate", false;
}

bool chooseSizes(uint32_t bytes, Shape* s, std::string* why)
{
  // A picture of another size than the full payload takes the half set.
  if (bytes != s->full.payload) {
    if (!s->half.payload) {
      *why = "a first picture of " + std::to_string(bytes) + " bytes, not " + std::to_string(s->full.payload) +
             ", and this codec has no half sizes";
      return false;
    }
    // The full set is lost here, so a second call would compare against the half payload; call
    // this once for a file.
    s->full = s->half;
  }
  // The picture with its key and length, and a fill item or nothing after it.
  if (uint64_t(bytes) + 40 > s->full.slot && uint64_t(bytes) + 20 != s->full.slot) {
    *why = "a first picture of " + std::to_string(bytes) + " bytes does not fit its slot of " +
           std::to_string(s->full.slot);
    return false;
  }
  // Brings the layout's copies in line with the chosen set; for a full picture they come out as
  // they were.
  s->setup.pictureSlot = s->full.slot;
  s->setup.bitRate = s->full.bitRate;
  return true;
}

} // namespace mxf9
