// Descriptor text: "%" key lines, each followed by its value line(s).
#include "hdrdescriptor.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "kvos.h"
#include "kvutil.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace hdr {
namespace {

// The rows of a picture whose height is negative when it is stored top
// down; the most negative height (a hostile descriptor) has no positive
// int of its own.
int32_t rowsOf(int32_t height)
{
  // The value is widened before abs because -2147483648 has no positive 32-bit form; it becomes
  // 2147483648 and is cut to 2147483647.
  return int32_t(std::min<int64_t>(std::abs(int64_t(height)), INT32_MAX));
}

constexpr uint32_t fcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Says what a row sets besides code and bit count. Masked adds the header size and colour masks,
// Bayer takes its bits from the digits after the name, and FieldsTwo can raise the field count to
// 2.
enum Kind : uint8_t { Plain, Masked, Bayer, FieldsTwo };

struct Name {
  const char* name;
  uint32_t code;
  uint16_t bits;
  Kind kind;
  // Goes to bmi.size, and only for Masked rows; the others leave the record's header size as it
  // was.
  uint32_t header;
  uint32_t masks[4];
};

// In the order they are searched for: a name before any shorter one it
// holds.
const Name kNames[] = {
    {"yuv422_16le", 0x46343232u, 16, Plain, 0, {}},
    {"yvu422_16le", 0x46563232u, 16, Plain, 0, {}},
    {"yuv422_16", 0x32323446u, 16, Plain, 0, {}},
    {"yvu422_16", 0x32325646u, 16, Plain, 0, {}},
    {"yuv422_10le", 0x45343232u, 10, Plain, 0, {}},
    {"yvu422_10le", 0x45563232u, 10, Plain, 0, {}},
    {"yuv422_10", 0x32323445u, 10, Plain, 0, {}},
    {"yvu422_10", 0x32325645u, 10, Plain, 0, {}},
    {"yuv422_12le", 0x45343232u, 12, Plain, 0, {}},
    {"yvu422_12le", 0x45563232u, 12, Plain, 0, {}},
    {"yuv422_12", 0x32323445u, 12, Plain, 0, {}},
    {"yvu422_12", 0x32325645u, 12, Plain, 0, {}},
    {"yuv422_14le", 0x45343232u, 14, Plain, 0, {}},
    {"yvu422_14le", 0x45563232u, 14, Plain, 0, {}},
    {"yuv422_14", 0x32323445u, 14, Plain, 0, {}},
    {"yvu422_14", 0x32325645u, 14, Plain, 0, {}},
    {"yuv420_10le", 0x30323446u, 10, Plain, 0, {}},
    {"yvu420_10le", 0x46343230u, 10, Plain, 0, {}},
    {"yuv420_10", 0x30325646u, 10, Plain, 0, {}},
    {"yvu420_10", 0x46563230u, 10, Plain, 0, {}},
    {"yuv420_12le", 0x30323446u, 12, Plain, 0, {}},
    {"yvu420_12le", 0x46343230u, 12, Plain, 0, {}},
    {"yuv420_12", 0x30325646u, 12, Plain, 0, {}},
    {"yvu420_12", 0x46563230u, 12, Plain, 0, {}},
    {"nv16", 0x3631564eu, 10, Plain, 0, {}},
    {"nv61", 0x3136564eu, 10, Plain, 0, {}},
    {"nv24", 0x3432564eu, 10, Plain, 0, {}},
    {"nv42", 0x3234564eu, 10, Plain, 0, {}},
    {"yuv444_10le", 0x45343434u, 10, Plain, 0, {}},
    {"yvu444_10le", 0x45563434u, 10, Plain, 0, {}},
    {"yuv444_10", 0x34343445u, 10, Plain, 0, {}},
    {"yvu444_10", 0x34345645u, 10, Plain, 0, {}},
    {"yuv444_12le", 0x45343434u, 12, Plain, 0, {}},
    {"yvu444_12le", 0x45563434u, 12, Plain, 0, {}},
    {"yuv444_12", 0x34343445u, 12, Plain, 0, {}},
    {"yvu444_12", 0x34345645u, 12, Plain, 0, {}},
    {"yuv444_14le", 0x45343434u, 14, Plain, 0, {}},
    {"yvu444_14le", 0x45563434u, 14, Plain, 0, {}},
    {"yuv444_14", 0x34343445u, 14, Plain, 0, {}},
    {"yvu444_14", 0x34345645u, 14, Plain, 0, {}},
    {"yuv420", 0x30323449u, 12, Plain, 0, {}},
    {"yv12", 0x32315659u, 12, Plain, 0, {}},
    {"nv12", 0x3231564eu, 12, Plain, 0, {}},
    {"nv21", 0x3132564eu, 12, Plain, 0, {}},
    {"yuv422p", 0x50323234u, 16, Plain, 0, {}},
    {"yvu422p", 0x32323450u, 16, Plain, 0, {}},
    {"yv422p", 0x32323450u, 16, Plain, 0, {}},
    // Groups of ten compressed frames, each group a frame slot of 4 bytes a
    // pixel (not among the maker's names; the writer writes it back).
    {"hdcamsr", 0x48445352u, 32, Plain, 0, {}},
    {"packedv210", 0x79627241u, 16, Plain, 0, {}},
    {"v210", 0x76323130u, 16, Plain, 0, {}},
    {"yuv4224_10", 0x76323161u, 16, Plain, 0, {}},
    {"yuv4224", 0x32767561u, 16, Plain, 0, {}},
    {"yuv422_f", 0x32767579u, 16, FieldsTwo, 0, {}},
    {"yuvi422_16le", 0x55593136u, 32, Plain, 0, {}},
    {"yuy2_16le", 0x59553136u, 32, Plain, 0, {}},
    {"yuvi422_16", 0x36315955u, 32, Plain, 0, {}},
    {"yuy2_16", 0x36315559u, 32, Plain, 0, {}},
    {"yuv422", 0x32767579u, 16, Plain, 0, {}},
    {"uyvy422", 0x32767579u, 16, Plain, 0, {}},
    {"yuy2", 0x32595559u, 16, Plain, 0, {}},
    {"dpxrgblefill", 0x5246314cu, 30, Plain, 0, {}},
    {"dpxrgble", 0x5230314cu, 30, Plain, 0, {}},
    {"rgb_10le", 0x5230314cu, 30, Plain, 0, {}},
    {"dpxrgbfill", 0x4c314652u, 30, Plain, 0, {}},
    {"dpxrgbbefill", 0x4c314652u, 30, Plain, 0, {}},
    {"dpxrgb", 0x4c313052u, 30, Plain, 0, {}},
    {"dpxrgbbe", 0x4c313052u, 30, Plain, 0, {}},
    {"rgb_10", 0x4c313052u, 30, Plain, 0, {}},
    {"dpxabgrlefill", 0x5246344cu, 30, Plain, 0, {}},
    {"dpxabgrle", 0x5230344cu, 30, Plain, 0, {}},
    {"dpxabgrfill", 0x4c344652u, 30, Plain, 0, {}},
    {"dpxabgrbefill", 0x4c344652u, 30, Plain, 0, {}},
    {"dpxabgr", 0x4c343052u, 30, Plain, 0, {}},
    {"dpxabgrbe", 0x4c343052u, 30, Plain, 0, {}},
    {"dpxcineform", 0x44484643u, 30, Plain, 0, {}},
    {"prgba", 0x41475270u, 32, Plain, 0, {}},
    {"prgb", 0x42475270u, 24, Plain, 0, {}},
    {"pbgra", 0x41474270u, 32, Plain, 0, {}},
    {"pbgr", 0x52474270u, 24, Plain, 0, {}},
    {"pabgr", 0x47424170u, 32, Plain, 0, {}},
    {"pargb", 0x47524170u, 32, Plain, 0, {}},
    {"rgba", 3, 32, Masked, 56, {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}},
    {"argb", 3, 32, Masked, 56, {0xFF00u, 0xFF0000u, 0xFF000000u, 0xFFu}},
    {"bgra", 0, 32, Plain, 0, {}},
    {"bgr", 0, 24, Plain, 0, {}},
    {"rgb", 3, 24, Masked, 52, {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}},
    {"tiff24", 3, 24, Masked, 52, {0xFFu, 0xFF00u, 0xFF0000u, 0}},
    {"tiff32", 3, 32, Masked, 56, {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}},
    {"tiff", 3, 32, Masked, 56, {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}},
    {"fulldual", 0x446c7546u, 42, Plain, 0, {}},
    {"gray", 0x79657267u, 8, Plain, 0, {}},
    {"grey", 0x79657267u, 8, Plain, 0, {}},
    {"dvsd", 0x64737664u, 24, Plain, 0, {}},
    {"dv25", 0x35327664u, 24, Plain, 0, {}},
    {"dv50", 0x30357664u, 24, Plain, 0, {}},
    {"dv100", 0x64687664u, 24, Plain, 0, {}},
    {"dvhd", 0x64687664u, 24, Plain, 0, {}},
    {"avci", 0x61693136u, 24, Plain, 0, {}},
    {"avci100", 0x61693136u, 24, Plain, 0, {}},
    {"dnxhd", 0x4156646eu, 24, Plain, 0, {}},
    {"avdn", 0x4156646eu, 24, Plain, 0, {}},
    {"av2d", 0x41563264u, 24, Plain, 0, {}},
    {"avdv", 0x41566476u, 24, Plain, 0, {}},
    {"avd1", 0x41566431u, 24, Plain, 0, {}},
    {"avmp", 0x41566d70u, 24, Plain, 0, {}},
    {"av10", 0x41563130u, 24, Plain, 0, {}},
    {"avd2", 0x41566432u, 24, Plain, 0, {}},
    {"avd3", 0x41566433u, 24, Plain, 0, {}},
    {"avd4", 0x41566434u, 24, Plain, 0, {}},
    {"avd5", 0x41566435u, 24, Plain, 0, {}},
    {"avd6", 0x41566436u, 24, Plain, 0, {}},
    {"avd7", 0x41566437u, 24, Plain, 0, {}},
    {"avd8", 0x41566438u, 24, Plain, 0, {}},
    {"avd9", 0x41566439u, 24, Plain, 0, {}},
    {"avd0", 0x41566430u, 24, Plain, 0, {}},
    {"imx30", 0x6d78336eu, 24, Plain, 0, {}},
    {"imx40", 0x6d78346eu, 24, Plain, 0, {}},
    {"imx50", 0x6d78356eu, 24, Plain, 0, {}},
    {"stereo8", 0x33643038u, 16, Plain, 0, {}},
    {"stereo10", 0x33643130u, 16, Plain, 0, {}},
    {"stereo30", 0x33643330u, 16, Plain, 0, {}},
    {"stereo32", 0x33643332u, 16, Plain, 0, {}},
    {"stereo12bggr", 0x33644247u, 12, Plain, 0, {}},
    {"stereo12rggb", 0x33645247u, 12, Plain, 0, {}},
    {"stereo12gbrg", 0x33644742u, 12, Plain, 0, {}},
    {"stereo12grbg", 0x33644752u, 12, Plain, 0, {}},
    {"bggrbe", 0x52474742u, 0, Bayer, 0, {}},
    {"rggbbe", 0x42474752u, 0, Bayer, 0, {}},
    {"gbrgbe", 0x47524247u, 0, Bayer, 0, {}},
    {"grbgbe", 0x47425247u, 0, Bayer, 0, {}},
    {"bggr", 0x72676762u, 0, Bayer, 0, {}},
    {"rggb", 0x62676772u, 0, Bayer, 0, {}},
    {"gbrg", 0x67726267u, 0, Bayer, 0, {}},
    {"grbg", 0x67627267u, 0, Bayer, 0, {}},
    {"cineform", 0x44484643u, 24, Plain, 0, {}},
    {"r12b", 0x52313242u, 12, Plain, 0, {}},
    {"r12l", 0x5231324cu, 12, Plain, 0, {}},
    {"rg48", 0x52473438u, 48, Masked, 52, {0xFFu, 0xFF00u, 0xFF0000u, 0}},
    {"bg48", 0x42473438u, 48, Masked, 52, {0xFF0000u, 0xFF00u, 0xFFu, 0}},
    {"rg64", 0x52473634u, 64, Masked, 56, {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}},
    {"bg64", 0x42473634u, 64, Masked, 56, {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}},
    {"ab64", 0x41423634u, 64, Masked, 56, {0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu}},
    {"ar64", 0x41523634u, 64, Masked, 56, {0xFF000000u, 0xFFu, 0xFF00u, 0xFF0000u}},
};

// The masks live in the first four words of the palette. colourOf reads them back with getMasks to
// tell apart the forms that share code 3.
void setMasks(XJQVIDEO* vid, const uint32_t masks[4]) { memcpy(vid->palette, masks, 4 * sizeof(uint32_t)); }
void getMasks(const XJQVIDEO* vid, uint32_t masks[4]) { memcpy(masks, vid->palette, 4 * sizeof(uint32_t)); }

bool anyOf(uint32_t code, std::initializer_list<uint32_t> codes)
{
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Pitch and image size from the code (the pitch only when the descriptor
// gave none, unless a row always sets it).
void completeGeometry(XJQVIDEO* vid, bool pitchGiven, uint32_t* alignment)
{
  const uint32_t c = vid->bmi.compression;
  // In 64 bits: a descriptor's size and pitch may be anything; a picture
  // whose pitch or size does not fit is left with none (refused at open).
  const int64_t w = vid->bmi.width, h = std::abs(int64_t(vid->bmi.height));
  // Read as signed, so a field holding -1 stays negative and is caught by the range check at the
  // end instead of counting as about four billion.
  int64_t pitch = int32_t(vid->bytesPerLine);
  int64_t size = int32_t(vid->bmi.sizeImage);
  // Whole-number division: 30000/1001 gives 29, while 25/1 and 25000/1000 both give 25. A zero
  // scale gives 0, which counts as not 25.
  const uint32_t r = vid->scale ? vid->rate / vid->scale : 0;
  const bool rate25 = r == 25 || r == 50;
  // With the width at most 2^24 and the rows at most 2^20, the products below fit in 64 bits, even
  // with the largest pitch a descriptor can give.
  if (w < 0 || w > (1 << 24) || h > (1 << 20)) {
    vid->bytesPerLine = vid->bmi.sizeImage = 0;
    return;
  }
  // A pitch from the descriptor wins over the computed one. Branches that assign pitch directly
  // ignore the descriptor's value.
  auto setPitch = [&](int64_t p, bool always = false) {
    if (!pitchGiven || always) pitch = p;
  };
  // Whole bytes a pixel with no padding of the row: 24 bits at 1920 wide give a pitch of 5760, and
  // 1080 rows make 6220800 bytes.
  if (anyOf(c, {0, 3, 0x42475270u, 0x52474270u})) {
    setPitch(vid->bmi.bitCount / 8 * w);
    size = pitch * h;
  } else if (anyOf(c, {0x30323449u, 0x32315659u, 0x56555949u, 0x3231564eu, 0x3132564eu})) {
    // The pitch is that of the luma plane, and the size comes from the width, so a given pitch
    // does not change it. 1920x1080 is 2073600 bytes of luma plus two chroma planes of 518400,
    // together 3110400.
    setPitch(w);
    size = w * h + 2 * (w * h / 4);
  } else if (anyOf(c, {0x30357664u, 0x41566476u, 0x6476356eu, 0x64763570u})) {
    setPitch(2 * w);
    // A compressed frame has a fixed size chosen by the line count, so pitch times rows would be
    // wrong here. The other fixed sizes below follow the same idea.
    size = h < 576 ? 240000 : 288000;
  } else if (c == 0x32314841u) {
    pitch = 5119;
    size = 11058688;
    *alignment = 0;
  } else if (anyOf(c, {0x32323450u, 0x32595559u, 0x32767561u, 0x32767579u, 0x50323234u})) {
    setPitch(2 * w);
    size = pitch * h;
  } else if (anyOf(c, {0x33643038u, 0x41424752u, 0x41475270u, 0x42595232u, 0x43464844u, 0x44484643u, 0x47424170u,
                       0x4c313052u, 0x5230314cu, 0x52313067u, 0x5231306bu, 0x52473330u, 0x57503133u, 0x59553634u,
                       0x64686663u, 0x72323130u, 0x41474270u, 0x47524170u, 0x48445352u})) {
    // Four bytes a pixel: 1920 wide gives 7680, and 1080 rows make 8294400 bytes.
    setPitch(4 * w);
    size = pitch * h;
  } else if (c == 0x33643130u) {
    setPitch(v210Pitch(int32_t(w)));
    size = pitch * h;
    *alignment = 0;
  } else if (anyOf(c, {0x33644247u, 0x33644742u, 0x33644752u, 0x33645247u, 0x42474752u, 0x47425247u, 0x47524247u,
                       0x52474742u, 0x62676772u, 0x67627267u, 0x67726267u, 0x72676762u})) {
    // Packed 12-bit mosaics take 3 bytes for 2 pixels; deeper ones a 16-bit
    // word a pixel.
    const bool stereo = (c >> 16) == 0x3364u;
    // At 1920 wide a mosaic of up to 12 bits has a pitch of 2880, a deeper one 3840.
    setPitch(!stereo && vid->bmi.bitCount > 12 ? 2 * w : 3 * w / 2);
    size = pitch * h;
    *alignment = 0;
  } else if (anyOf(c, {0x35327664u, 0x41563264u, 0x64737664u, 0x6476666eu, 0x64766670u, 0x6476706eu, 0x64767070u})) {
    setPitch(2 * w);
    size = h < 576 ? 120000 : 144000;
  } else if (anyOf(c, {0x41423634u, 0x41523634u, 0x42473634u, 0x52473634u})) {
    setPitch(8 * w);
    size = pitch * h;
    *alignment = 0;
  } else if (anyOf(c, {0x41563130u, 0x41566437u})) {
    setPitch(16 * w / 6);
    size = c == 0x41563130u ? 917504 : 458752;
  } else if (c == 0x41566430u) {
    setPitch(2 * w);
    size = 188416;
  } else if (anyOf(c, {0x41566431u, 0x64687664u, 0x6476316eu, 0x64763170u, 0x64766835u, 0x64766836u, 0x64766870u})) {
    // Unlike most branches this one replaces a given pitch and also forces the bit count to 24.
    pitch = 2 * w;
    vid->bmi.bitCount = 24;
    // Chosen by rows and rate: 1080 rows take 576000 bytes at 25 or 50 frames and 480000 at other
    // rates; 720 rows take 288000 or 240000.
    if (h >= 1080)
      size = rate25 ? 576000 : 480000;
    else if (h >= 720)
      size = rate25 ? 288000 : 240000;
    else
      size = h > 575 ? 288000 : 240000;
  } else if (anyOf(c, {0x41566432u, 0x41566435u})) {
    setPitch(2 * w);
    size = 606208;
  } else if (anyOf(c, {0x41566433u, 0x41566434u, 0x41566436u, 0x4156646eu, 0x646e7868u})) {
    setPitch(2 * w);
    size = 917504;
  } else if (c == 0x41566438u) {
    setPitch(2 * w);
    size = 458752;
  } else if (c == 0x41566439u) {
    setPitch(2 * w);
    size = 303104;
  } else if (anyOf(c, {0x42473438u, 0x52473438u})) {
    setPitch(6 * w);
    size = pitch * h;
    *alignment = 0;
  } else if (c == 0x446c7546u) {
    setPitch(16 * w / 3);
    size = pitch * h;
  } else if (anyOf(c, {0x4c314652u, 0x5246314cu})) {
    // 30 bits a pixel run on without gaps, and the row is rounded up to a whole byte: 1920 pixels
    // are 7200 bytes.
    setPitch((30 * w + 7) / 8);
    size = pitch * h;
  } else if (anyOf(c, {0x4c343052u, 0x4c344652u, 0x5230344cu, 0x5246344cu})) {
    setPitch(5 * w);
    size = pitch * h;
  } else if (anyOf(c, {0x52313242u, 0x5231324cu})) {
    // 36 bits a pixel: 1920 pixels take 8640 bytes.
    setPitch(36 * w / 8);
    size = pitch * h;
    *alignment = 0;
  } else if (anyOf(c, {0x61693132u, 0x61693133u, 0x61693135u, 0x61693136u, 0x61693170u, 0x61693171u})) {
    setPitch(v210Pitch(int32_t(w)));
    // Below 720 rows neither case applies and the size stays as the record had it.
    if (h >= 1080)
      size = rate25 ? 568832 : 472576;
    else if (h >= 720)
      size = rate25 ? 284672 : 236544;
  } else if (c == 0x6d78336eu) {
    setPitch(2 * w), size = 125440;
  } else if (c == 0x6d783370u) {
    setPitch(2 * w), size = 150528;
  } else if (anyOf(c, {0x6d78346eu, 0x6d783470u})) {
    setPitch(2 * w), size = 166912;
  } else if (c == 0x6d78356eu) {
    setPitch(2 * w), size = 208896;
  } else if (c == 0x6d783570u) {
    setPitch(2 * w), size = 250368;
  } else if (c == 0x76323130u || c == 0x79627241u) {
    // The pitch of these two codes follows from the width alone, so one given in the descriptor is
    // dropped. The form with alpha below does keep a given pitch.
    pitch = v210Pitch(int32_t(w));
    size = pitch * h;
  } else if (c == 0x76323161u) {
    setPitch(v210Pitch(int32_t(w)));
    // The alpha adds half as much again as the picture.
    size = pitch * h + pitch * h / 2;
  } else if (c == 0x79657267u) {
    // 8-bit grey: a byte a pixel.
    setPitch(w);
    size = pitch * h;
  } else if (anyOf(c, {0x46343232u, 0x46563232u, 0x32323446u, 0x32325646u, 0x45343232u, 0x45563232u, 0x32323445u,
                       0x32325645u})) {
    // 4:2:2 planes of 16-bit samples.
    setPitch(2 * w);
    // The pitch is that of the luma plane. The two chroma planes are half as wide each and
    // together equal the luma, hence the factor 2: 3840 x 1080 x 2 is 8294400 bytes.
    size = pitch * h * 2;
  } else if (anyOf(c, {0x30323446u, 0x46343230u, 0x30325646u, 0x46563230u})) {
    setPitch(2 * w);
    // Chroma rows are rounded up, so an odd height still has a chroma row for its last line.
    // 1920x1080 gives 4147200 bytes of luma plus two planes of 1036800, together 6220800.
    size = pitch * h + 2 * (pitch / 2 * ((h + 1) / 2));
  } else if (anyOf(c, {0x45343434u, 0x45563434u, 0x34343445u, 0x34345645u})) {
    setPitch(2 * w);
    // Three full planes of the same pitch.
    size = pitch * h * 3;
  } else if (anyOf(c, {0x3631564eu, 0x3136564eu})) {
    // nv16/nv61: a plane of luma, a plane of interleaved 4:2:2 chroma.
    setPitch(w);
    size = pitch * h * 2;
  } else if (anyOf(c, {0x3432564eu, 0x3234564eu})) {
    // nv24/nv42 are 4:4:4: the chroma plane holds both samples of every pixel.
    setPitch(w);
    size = pitch * h * 3;
  } else if (pitchGiven) {
    // A code no branch knows is sized from the descriptor's pitch; without one, the pitch is
    // derived from the image size the record already holds.
    size = pitch * h;
  } else if (h > 0) {
    pitch = size / h;
  }
  // Both fields go to 0 together, so a reader never sees a pitch without a matching size.
  if (pitch < 0 || pitch > 0x7FFFFFFF || size < 0 || size > 0x7FFFFFFF) pitch = size = 0;
  vid->bytesPerLine = uint32_t(pitch);
  vid->bmi.sizeImage = uint32_t(size);
}

// Cuts blanks and line ends from the end only; leading blanks stay.
void trimLine(char* s)
{
  size_t n = strlen(s);
  while (n && (s[n - 1] == '\r' || s[n - 1] == '\n' || s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = 0;
}

void lower(char* s)
{
  // The cast matters: tolower is undefined for a negative char, which a byte above 0x7F can be.
  for (; *s; ++s) *s = char(tolower(uint8_t(*s)));
}

// Both words must occur, in any order and with anything between them, so a key matches although
// its wording varies.
bool has(const char* line, const char* a, const char* b = nullptr)
{
  return strstr(line, a) && (!b || strstr(line, b));
}

// The four parts of a path, zeroed first so that a part the split does not fill reads as empty.
struct Split {
  char drive[kPathMax] = {}, folder[kPathMax] = {}, name[kPathMax] = {}, ext[kPathMax] = {};
  explicit Split(const char* path) { kvOSSplitPath(path, drive, folder, name, ext); }
};

bool exists(const char* path) { return path && *path && kvOSFileExists(path); }

// A day of frames for a timecode type (a type not set counts as 29.97 drop).
uint32_t dayLast(int32_t type) { return tcconvDayLastFrame(type > 0 ? uint32_t(type) : TCCONV_TYPE_2997DF); }

// Turns the name written in the descriptor into a path, trying places in order: the file name in
// the descriptor's own folder (or the name as written if it has a drive), then the name with its
// folders below the descriptor's, then fallbacks. The line is edited in place, and out must hold
// kPathMax characters.
void resolveVideoName(char* line, const char* descriptor, char* out)
{
  trimLine(line);
  kvOSFixSeparators(line);
  const Split n(line), d(descriptor);
  char candidate[kPathMax];
  // Without a drive only the file name and extension are used, so any folder in the line is
  // ignored on this first try.
  if (n.drive[0])
    snprintf(candidate, sizeof candidate, "%s", line);
  else
    kvOSMakePath(candidate, d.drive, d.folder, n.name, n.ext);
  if (exists(candidate)) {
    snprintf(out, kPathMax, "%s", candidate);
    return;
  }
  // The second try keeps the folders of the name, so "media/a.yuv" is looked for in a "media"
  // folder beside the descriptor.
  if (ExistsBesideDescriptor(line, descriptor)) {
    snprintf(out, kPathMax, "%s", line);
    MakePathBesideDescriptor(out, descriptor);
    return;
  }
  const bool rooted = line[0] == '/' || line[0] == '\\' || (line[0] && (line[1] == ':' || line[1] == '\\'));
  kvOSMakePath(candidate, d.drive, d.folder, n.name, n.ext);
  // A full path found nowhere resolves to its file name beside the descriptor, with no default
  // extension or left-eye search.
  if (rooted) {
    snprintf(out, kPathMax, "%s", candidate);
    return;
  }
  // A name without an extension is taken as ".yuv" for the remaining tries.
  const char* ext = n.ext[0] ? n.ext : ".yuv";
  kvOSMakePath(candidate, d.drive, d.folder, n.name, ext);
  if (!exists(candidate)) {
    char left[kPathMax], eye[kPathMax];
    // A name too long for the left eye's suffix has no left-eye file.
    if (snprintf(eye, sizeof eye, "%s_l", n.name) < int(sizeof eye)) {
      // If "shot.yuv" is absent but "shot_l.yuv" exists, the left eye stands in for the picture.
      kvOSMakePath(left, d.drive, d.folder, eye, ext);
      if (exists(left)) {
        snprintf(out, kPathMax, "%s", left);
        return;
      }
    }
  }
  // The path is handed out even though no file was found there, so getting a name back does not
  // prove that the file exists.
  snprintf(out, kPathMax, "%s", candidate);
}

// Resolves the sound file's name, and leaves out untouched when nothing is found. "Unknown", in
// any case, asks for a search beside the picture, which needs videoPath already resolved: the
// video name line has to come before the audio one, as WriteHdrDescriptor writes them.
void resolveAudioName(char* line, const char* descriptor, const char* videoPath, char* out)
{
  trimLine(line);
  kvOSFixSeparators(line);
  char name[kPathMax];
  snprintf(name, sizeof name, "%s", line);
  if (!strcasecmp(name, "unknown")) {
    name[0] = 0;
    if (videoPath && *videoPath) {
      char ext[kPathMax] = ".wav", found[kPathMax] = {};
      // The search returns the name and the extension separately, and only the low byte of its
      // result tells whether a file was found.
      const uint32_t r = FindAudioForVideo(videoPath, ext, found);
      // A cut name would name another file: none then.
      if (((r & 0xFFu) == 8 || (r & 0xFFu) == 192) &&
          snprintf(name, sizeof name, "%s%s", found, ext) >= int(sizeof name))
        name[0] = 0;
    }
  }
  if (!name[0]) return;
  if (exists(name)) {
    char full[kPathMax];
    // The name is tried as it stands first, so a relative one resolves against the current
    // directory before the descriptor's folder.
    if (kvOSFullPath(full, name, sizeof full)) snprintf(out, kPathMax, "%s", full);
  } else if (ExistsBesideDescriptor(name, descriptor)) {
    snprintf(out, kPathMax, "%s", name);
    MakePathBesideDescriptor(out, descriptor);
  }
}

// Reads the type letter and the start frame from text such as 01:00:00:00 "D". Without a letter
// the type stays as it was, normally the one the rate line implied. Capitals and small letters
// mean different types, so the text must not be lowered first.
void readTimecode(const char* text, Timecode* tc)
{
  static const struct {
    char letter;
    int32_t type;
  } kLetters[] = {{'F', 1}, {'N', 2}, {'D', 4}, {'P', 8}, {'p', 16}, {'d', 32}, {'n', 64}, {'f', 128}, {'t', 132}};
  for (const auto& l : kLetters)
    if (strchr(text, l.letter)) {
      tc->type = l.type;
      break;
    }
  tc->type1 = tc->type;
  // A second type that is already set is kept; 0 and -1 count as not set.
  if (tc->type2 == 0 || tc->type2 == -1) tc->type2 = tc->type;
  // A start the caller already holds is kept, and the text then gives the type alone.
  if (tc->start != 0 && tc->start != -1) return;
  uint32_t frames = 0;
  const uint32_t type = tc->type > 0 ? uint32_t(tc->type) : TCCONV_TYPE_2997DF;
  if (tcconvTextToFrames(text, type | 0x30100u, &frames) == TCCONV_ERROR) {
    // Text that cannot be read starts at 0. A count of 0, or one past the last frame of the day,
    // leaves the start as it was.
    tc->start = 0;
  } else if (frames != 0 && frames <= dayLast(tc->type1)) {
    tc->start = int32_t(frames);
    // The second start follows the first only when both count in the same type.
    if (tc->type == tc->type2) tc->start2 = int32_t(frames);
  }
  if (tc->start2 == -1) tc->start2 = 0;
}

// The rate line: rate, scale and the timecode type it implies.
void readRate(int n, XJQVIDEO* vid, Timecode* tc)
{
  // Keeps a timecode type that is valid for the rate and otherwise takes the default: a rate of 29
  // keeps type 2 (non-drop) if it is already set, and any other type but 4 becomes 4.
  auto keep = [&](std::initializer_list<int32_t> kept, int32_t otherwise) {
    if (std::find(kept.begin(), kept.end(), tc->type) == kept.end()) tc->type = otherwise;
  };
  // The cases below override this where the rate is a fraction over 1001.
  vid->scale = 1;
  switch (n) {
  // The line holds whole numbers only, so 23, 29 and 59 stand for 24000, 30000 and 60000 over
  // 1001. writtenRate makes the reverse choice.
  case 23: vid->rate = 24000, vid->scale = 1001, tc->type = 128; break;
  case 24: vid->rate = 24, tc->type = 1; break;
  case 25: vid->rate = 25, tc->type = 8; break;
  case 29: vid->rate = 30000, vid->scale = 1001, keep({4, 2}, 4); break;
  case 30: vid->rate = 30, keep({4, 2}, 2); break;
  case 50: vid->rate = 50, tc->type = 8; break;
  case 59: vid->rate = 60000, vid->scale = 1001, keep({2, 4, 32, 64}, 2); break;
  // 60 frames a second count in 30-frame timecode unless a type says more.
  case 60: vid->rate = 60, keep({2, 4, 32, 64}, 2); break;
  // Any other positive number is a whole rate and keeps the timecode type; zero, a negative or a
  // missing number becomes 30000/1001.
  default: vid->rate = n > 0 ? uint32_t(n) : 30000, vid->scale = n > 0 ? 1 : 1001; break;
  }
}

// Holds the first byte of a descriptor locked for the whole of a read or a
// write: another reader or writer waits.
class ByteLock {
public:
  // The descriptor must stay open as long as this object lives, because the destructor uses its
  // file number again.
  explicit ByteLock(FILE* f) : m_fd(fileno(f))
  {
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    m_held = fcntl(m_fd, F_SETLKW, &l) == 0;
  }
  ~ByteLock()
  {
    // Only a lock that was obtained is released.
    if (!m_held) return;
    struct flock l{};
    l.l_type = F_UNLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    fcntl(m_fd, F_SETLK, &l);
  }
  // A copy would release the lock when the first of the two ends.
  ByteLock(const ByteLock&) = delete;
  ByteLock& operator=(const ByteLock&) = delete;

private:
  int m_fd;
  bool m_held = false;
};

// Reads one number; the line ends and blanks before it are skipped.
int readNumber(FILE* f, int fallback = 0)
{
  // The %d skips line ends, so the number may stand on a later line, and it leaves the rest of its
  // own line unread. When the value is missing and a "%" key follows, the read fails without
  // consuming that key, and the caller's loop still sees it.
  int v = fallback;
  if (fscanf(f, "%d", &v) != 1) return fallback;
  return v;
}

bool readLine(FILE* f, char* line, size_t size)
{
  // A number read leaves the rest of its line: the value is the next
  // line that holds anything.
  while (fgets(line, int(size), f)) {
    // Lines of blanks are passed over. The next line with content is returned whatever it is, even
    // one that begins with "%".
    if (strspn(line, " \t\r\n") != strlen(line)) return true;
  }
  // At the end of the file the buffer is made empty, so callers that ignore the result work on an
  // empty string.
  line[0] = 0;
  return false;
}

} // namespace

// Finds the first table name contained anywhere in the text, which must already be lower case.
// True means a known name. Otherwise the record gets a code made of the text's first four
// characters and the result is false, which makes ParseHdrDescriptor fail.
bool ParseColorFormatName(const char* lowered, XJQVIDEO* vid, int32_t* fieldCount)
{
  for (const Name& n : kNames) {
    const char* at = strstr(lowered, n.name);
    if (!at) continue;
    vid->bmi.compression = n.code;
    vid->fccHandler = n.code;
    uint16_t bits = n.bits;
    // The depth follows the name: "bggr12" gives 12 bits, and a name without digits gives 0.
    if (n.kind == Bayer) bits = uint16_t(atoi(at + strlen(n.name)));
    vid->bmi.bitCount = bits;
    if (n.kind == Masked) {
      vid->bmi.size = n.header;
      setMasks(vid, n.masks);
    }
    // A caller may pass no count, and a count of 0 is left at 0.
    if (n.kind == FieldsTwo && fieldCount && *fieldCount) *fieldCount = 2;
    return true;
  }
  // The characters are put in upper case, and a text shorter than four leaves zero bytes in the
  // code.
  char upper[5] = {};
  for (int i = 0; i < 4 && lowered[i]; ++i) upper[i] = char(toupper(uint8_t(lowered[i])));
  uint32_t code = 0;
  memcpy(&code, upper, 4);
  vid->bmi.compression = code;
  vid->fccHandler = code;
  return false;
}

// Tests for the file at the descriptor's drive and folder, followed by the folders of the name
// itself; a drive in the name is ignored.
bool ExistsBesideDescriptor(const char* name, const char* descriptor)
{
  const Split n(name), d(descriptor);
  // The parts are measured before they are joined, and a path that would not fit counts as absent.
  if (strlen(d.drive) + strlen(d.folder) + strlen(n.folder) + strlen(n.name) + strlen(n.ext) > kPathMax - 1)
    return false;
  const std::string folder = std::string(d.folder) + n.folder;
  char joined[kPathMax];
  if (kvOSMakePath(joined, d.drive, folder.c_str(), n.name, n.ext) != 0) return false;
  return exists(joined);
}

// Rewrites name in place, so the buffer must hold kPathMax characters. It applies the same length
// limit and join as ExistsBesideDescriptor, so a name found there ends up as that very path; a
// name too long is left unchanged.
void MakePathBesideDescriptor(char* name, const char* descriptor)
{
  const Split n(name), d(descriptor);
  if (strlen(d.drive) + strlen(d.folder) + strlen(n.folder) + strlen(n.name) + strlen(n.ext) > kPathMax - 1) return;
  const std::string folder = std::string(d.folder) + n.folder;
  char joined[kPathMax];
  if (kvOSMakePath(joined, d.drive, folder.c_str(), n.name, n.ext) == 0) {
    const std::string result(joined);
    result.copy(name, kPathMax - 1);
    name[std::min(result.size(), size_t(kPathMax - 1))] = 0;
  }
}

// Reads key lines in whatever order they come, then derives geometry, length and buffer sizes.
// Values the file does not mention keep what the caller put in the records, apart from the layout
// fields reset below. Returns 0 only when both a known colour format and an image size were read;
// on -1 the records may already be partly changed. aud and the two layout paths may be null.
int ParseHdrDescriptor(const char* path, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, Timecode* tc, Layout* layout)
{
  FILE* f = path ? fopen(path, "r") : nullptr;
  if (!f) return -1;
  int result = -1;
  {
    // The inner block ends the lock before fclose, since the lock needs the open file.
    ByteLock lock(f);
    fseek(f, 0, SEEK_SET);
    layout->videoAlignment = 0;
    layout->videoOffset = 0;
    layout->headerOffset = 0;
    layout->startFrame = 0;
    layout->maxFrame = 0;
    // Only the scanning bits are cleared; the other flags last until a line of their own changes
    // them.
    layout->flags &= ~kSignalMask;
    bool known = false, sized = false, pitchGiven = false;
    // Negative means the caller's sys->length applies. It differs from 0, which sends the length
    // to the fallbacks after the loop.
    int64_t count = -2;  // none given
    char line[4096], value[4096];
    while (fgets(line, sizeof line, f)) {
      // Whatever does not start with "%" is skipped, including the line rests that readNumber
      // leaves behind.
      if (line[0] != '%') continue;
      lower(line);
      if (has(line, "color", "format")) {
        // This key is tested first, so the free text after "Color Format" cannot be mistaken for
        // another key. The value line is lowered because the table names are.
        readLine(f, value, sizeof value);
        trimLine(value);
        lower(value);
        known = ParseColorFormatName(value, vid, &layout->fieldCount);
      } else if (has(line, "image", "size")) {
        int rows = 0, cols = 0;
        // Rows come first, then columns, and both must be read or the size stays unknown. A
        // negative row count is kept as it is and means stored top down.
        if (fscanf(f, "%d %d", &rows, &cols) == 2) {
          vid->bmi.height = rows;
          vid->bmi.width = cols;
          vid->frame = XJQRECT{0, 0, cols, rows};
          sized = true;
        }
      } else if (has(line, "number", "fields")) {
        // This test must stay ahead of the "number" and "image" one: "Number of Fields per Image"
        // contains both of those words as well.
        layout->fieldCount = readNumber(f, layout->fieldCount);
        // Two fields imply interlaced, but a signal format line further down can still say
        // otherwise.
        if (layout->fieldCount >= 2) layout->flags = (layout->flags & ~0x600u) | kInterlaced;
      } else if (has(line, "signal", "format")) {
        readLine(f, value, sizeof value);
        lower(value);
        const char* v = value + strspn(value, " \t");
        // Only the start of the value is compared, after its blanks. Any other word leaves the
        // scanning as it was.
        if (!strncmp(v, "interlaced", 10))
          layout->flags = (layout->flags & ~0x600u) | kInterlaced;
        else if (!strncmp(v, "progressive", 11))
          layout->flags = (layout->flags & ~0x500u) | kProgressive;
        else if (!strncmp(v, "segmented", 9))
          layout->flags = (layout->flags & ~0x300u) | kSegmented;
      } else if (has(line, "number", "image")) {
        const int n = readNumber(f, 0);
        // -1 in the file means an unknown count and is treated like 0.
        count = n == -1 ? 0 : n;
      } else if (has(line, "frame", "second")) {
        readRate(readNumber(f, 0), vid, tc);
      } else if (has(line, "header", "offset")) {
        layout->headerOffset = readNumber(f, 0);
      } else if (has(line, "video", "offset")) {
        layout->videoOffset = readNumber(f, 0);
      } else if (has(line, "video", "alignment")) {
        layout->videoAlignment = uint32_t(readNumber(f, 0));
      } else if (has(line, "video", "pitch")) {
        const int p = readNumber(f, 0);
        // 0, which the writer puts when no pitch is set, leaves the choice to completeGeometry.
        if (p > 0) {
          vid->bytesPerLine = uint32_t(p);
          pitchGiven = true;
        }
      } else if (has(line, "video", "name")) {
        // The value is read even when the caller wants no path, so that it is consumed together
        // with its key.
        readLine(f, value, sizeof value);
        if (layout->videoPath) resolveVideoName(value, path, layout->videoPath);
      } else if (has(line, "audio", "format")) {
        readLine(f, value, sizeof value);
      } else if (has(line, "audio", "frequency") || has(line, "audio", "block") || has(line, "audio", "sample")) {
        // One branch serves three keys. The number is read once and dropped when there is no audio
        // record.
        const int n = readNumber(f, 0);
        if (aud) {
          if (has(line, "audio", "frequency"))
            aud->wfx.samplesPerSec = uint32_t(n);
          else if (has(line, "audio", "block"))
            aud->wfx.blockAlign = uint16_t(n);
          else
            aud->wfx.bitsPerSample = uint16_t(n);
        }
      } else if (has(line, "audio", "name")) {
        readLine(f, value, sizeof value);
        if (layout->audioPath) resolveAudioName(value, path, layout->videoPath, layout->audioPath);
      } else if (has(line, "timecode")) {
        readLine(f, value, sizeof value);
        trimLine(value);
        // The writer puts this line after the rate line, so the letter found here overrides the
        // type that readRate chose.
        readTimecode(value, tc);
      } else if (has(line, "userbit")) {
        readLine(f, value, sizeof value);
        trimLine(value);
        tcconvTextToUserBits(value, 0x30100u, &tc->userBits);
      } else if (has(line, "field dominance")) {
        layout->flags = (layout->flags & ~kFieldDominance) | (uint32_t(readNumber(f, 0)) & kFieldDominance);
      } else if (has(line, "start", "frame") || has(line, "max", "frame") || has(line, "avid", "audio") ||
                 has(line, "is", "recording")) {
        // Four keys share this read; the tests are repeated below to pick the field. The two flags
        // are set by exactly 1 and cleared by any other number.
        const int n = readNumber(f, 0);
        if (has(line, "start", "frame"))
          layout->startFrame = n;
        else if (has(line, "max", "frame"))
          layout->maxFrame = n;
        else if (has(line, "avid", "audio"))
          layout->flags = n == 1 ? layout->flags | kAvidAudio : layout->flags & ~kAvidAudio;
        else
          layout->flags = n == 1 ? layout->flags | kRecording : layout->flags & ~kRecording;
      }
    }
    // Done after the loop because it needs colour, size, rate and pitch, whose lines may come in
    // any order.
    completeGeometry(vid, pitchGiven, &layout->videoAlignment);

    // The count as stored, plus one.
    uint32_t length = count >= 0 ? uint32_t(count) : sys->length;
    // An unknown length falls back to the caller's total and then to a whole day of frames, except
    // while recording, where it stays 0.
    if (length == 0) length = sys->totalFrames;
    if (length == 0 && !(layout->flags & kRecording)) length = dayLast(tc->type);
    // A count of 99 in the file gives 100 in all three fields.
    vid->length = length + 1;
    sys->totalFrames = length + 1;
    sys->length = length + 1;
    // The buffer is rounded up to a multiple of the alignment: 3110400 bytes at 4096 need 760
    // blocks, or 3112960. The sum is done in 64 bits so that it cannot wrap.
    if (layout->videoAlignment)
      vid->suggestedBufferSize = uint32_t((uint64_t(vid->bmi.sizeImage) + layout->videoAlignment - 1) /
                                          layout->videoAlignment * layout->videoAlignment);
    else
      vid->suggestedBufferSize = vid->bmi.sizeImage;

    // 25/1 gives 40000 microseconds. With a rate or scale of 0 the caller's period stays.
    if (vid->rate && vid->scale) sys->framePeriodUs = uint32_t(1000000.0 / (double(vid->rate) / vid->scale));
    const uint32_t audioRate = aud ? aud->wfx.avgBytesPerSec : 0;
    sys->dataRate = vid->rate ? uint32_t(uint64_t(vid->scale) * vid->bmi.sizeImage / vid->rate) + audioRate : audioRate;
    sys->ioAlignment = 2048;
    sys->largestFrame = (aud ? aud->suggestedBufferSize : 0) + vid->suggestedBufferSize;
    sys->width = vid->bmi.width;
    // The system record gets the positive number of rows, while the video record keeps the sign
    // that tells the storage order.
    sys->height = rowsOf(vid->bmi.height);
    sys->scale = vid->scale;
    sys->rate = vid->rate;
    // Sound that resolves to the picture's own file is treated as no sound file.
    if (layout->videoPath && layout->audioPath && !strcasecmp(layout->videoPath, layout->audioPath))
      layout->audioPath[0] = 0;
    result = known && sized ? 0 : -1;
  }
  fclose(f);
  return result;
}

namespace {

// The colour key line and its value. The name may point into the buffer handed to colourOf, so it
// is valid only as long as that buffer.
struct Written {
  const char* comment;
  const char* name;
};

// The colour block of a code (bit count and masks pick among forms).
Written colourOf(const XJQVIDEO& vid, char* name)
{
  const uint32_t c = vid.bmi.compression;
  const int bits = vid.bmi.bitCount;
  uint32_t masks[4];
  getMasks(&vid, masks);
  // The depth is kept only in the name, as the code is the same for 10, 12 and 14 bits. Any count
  // but 12 and 14 is written as 10.
  auto depth = [&](const char* ten, const char* twelve, const char* fourteen) {
    return bits == 12 ? twelve : bits == 14 ? fourteen : ten;
  };
  // Codes with one fixed name. Every comment begins with "% Color Format", the key that
  // ParseHdrDescriptor looks for, so that part must not change. The row with a null name becomes
  // RGBA or RGB by its bit count.
  static const struct {
    uint32_t code;
    const char* comment;
    const char* name;
  } kFixed[] = {
      {0x41424752u, "% Color Format ; ", nullptr},
      {0x30323449u, "% Color Format ; YCbCr 4:2:0 8 Bit Planar", "YUV420"},
      {0x56555949u, "% Color Format ; YCbCr 4:2:0 8 Bit Planar", "YUV420"},
      {0x32315659u, "% Color Format ; YCbCr 4:2:0 8 Bit Planar", "YV12"},
      {0x3231564eu, "% Color Format ; YCbCr 4:2:0 8 Bit Semi-planar", "NV12"},
      {0x3132564eu, "% Color Format ; YCbCr 4:2:0 8 Bit Semi-planar", "NV21"},
      {0x32323446u, "% Color Format ; 16 bit Y plane followed by 16 bit 1x2 subsampled U and V planes", "yuv422_16"},
      {0x46343232u, "% Color Format ; LE 16 bit Y plane followed by 16 bit 1x2 subsampled U and V planes.",
       "yuv422_16le"},
      {0x32325646u, "% Color Format ; 16 bit Y plane followed by 16 bit 1x2 subsampled V and U planes.", "yvu422_16"},
      {0x46563232u, "% Color Format ; LE 16 bit Y plane followed by 16 bit 1x2 subsampled V and U planes.",
       "yvu422_16le"},
      {0x32323450u, "% Color Format ; YCbCr 4:2:2 8 Bit Planar Inverted Chroma", "YVU422P"},
      {0x50323234u, "% Color Format ; YCbCr 4:2:2 8 Bit Planar", "YUV422P"},
      {0x32767579u, "% Color Format ; YCbCr 4:2:2 8 Bit Interleaved yuv2/UYVY", "YUV422"},
      {0x32595559u, "% Color Format ; YCbCr 4:2:2 8 Bit Interleaved YUY2", "YUY2"},
      {0x32767561u, "% Color Format ; YCbCr 4:2:2:4 8 Bit Interleaved yuv2+a", "YUV4224"},
      {0x76323130u, "% Color Format ; YCbCr 4:2:2 10 Bit Interleaved v210", "v210"},
      {0x79627241u, "% Color Format ; YCbCr 4:2:2 10 Bit Interleaved v210", "Packedv210"},
      {0x48445352u, "% Color Format ; HDCAM SR frame groups", "HDCAMSR"},
      {0x76323161u, "% Color Format ; YCbCr 4:2:2:4 10 Bit Interleaved v210+a", "YUV4224_10"},
      {0x79657267u, "% Color Format ; 8 Bit Grey", "GRAY"},
      {0x33643038u, "% Color Format ; Stereo - 2 * 8 bit UYVY planes (Corvane)", "STEREO8"},
      {0x33643130u, "% Color Format ; Stereo - 2 * 10 bit v210 planes (Corvane)", "STEREO10"},
      {0x33643330u, "% Color Format ; Stereo - 2 * 10 bit RGB DPX filled BE planes (Corvane)", "STEREO30"},
      {0x33643332u, "% Color Format ; Stereo - 2 * 8 bit ABGR (BMP/TGA) planes (Corvane)", "STEREO32"},
      {0x33644247u, "% Color Format ; Stereo - 2 * 12 bit BGGR bayer planes (Corvane)", "STEREO12BGGR"},
      {0x33645247u, "% Color Format ; Stereo - 2 * 12 bit RGGB bayer planes (Corvane)", "STEREO12RGGB"},
      {0x33644742u, "% Color Format ; Stereo - 2 * 12 bit GBRG bayer planes (Corvane)", "STEREO12GBRG"},
      {0x33644752u, "% Color Format ; Stereo - 2 * 12 bit GRBG bayer planes (Corvane)", "STEREO12GRBG"},
      {0x32314841u, "% Color Format ; Arri 12 Bit Bayer packed into dual link HD-SDI (Corvane)", "ARRIBAYERDLRAW12"},
      {0x446c7546u, "% Color Format ; 14 Bit Dual Line (Corvane)", "FullDual"},
      {0x42475270u, "% Color Format ; RGB Planar", "PRGB"},
      {0x41475270u, "% Color Format ; RGBA Planar", "PRGBA"},
      {0x52474270u, "% Color Format ; BGR Planar", "PBGR"},
      {0x47424170u, "% Color Format ; ABGR Planar", "PBGRA"},
      {0x41474270u, "% Color Format ; BGRA Planar", "PBGRA"},
      {0x4c313052u, "% Color Format ; DPX", "DPXRGB"},
      {0x52313067u, "% Color Format ; DPX", "DPXRGB"},
      {0x5231306bu, "% Color Format ; DPX", "DPXRGB"},
      {0x4c314652u, "% Color Format ; DPX", "DPXRGBBEFilled"},
      {0x4c343052u, "% Color Format ; DPX", "DPXABGRBE"},
      {0x4c344652u, "% Color Format ; DPX", "DPXABGRBEFilled"},
      {0x5230314cu, "% Color Format ; DPX", "DPXRGBLE"},
      {0x5230344cu, "% Color Format ; DPX", "DPXABGRLE"},
      {0x5246314cu, "% Color Format ; DPX", "DPXRGBLEFilled"},
      {0x5246344cu, "% Color Format ; DPX", "DPXABGRLEFilled"},
      {0x52313242u, "% Color Format ; 12 Bit RGB Big Endian", "R12B"},
      {0x5231324cu, "% Color Format ; 12 Bit RGB Little Endian", "R12L"},
      {0x52473438u, "% Color Format ; 48 Bit RGB", "RG48"},
      {0x42473438u, "% Color Format ; 48 Bit BGR", "BG48"},
      {0x52473634u, "% Color Format ; 64 Bit RGBA", "RG64"},
      {0x42473634u, "% Color Format ; 64 Bit BGRA", "BG64"},
      {0x41423634u, "% Color Format ; 64 Bit ABGR", "AB64"},
      {0x41523634u, "% Color Format ; 64 Bit ARGB", "AR64"},
      {0x646e7868u, "% Color Format ; DNxHD", "Omneon"},
      {0x4156646eu, "% Color Format ; DNxHD", "AVdn"},
      {0x41566d70u, "% Color Format ; DNxHD", "AVmp"},
      {0x41563130u, "% Color Format ; DNxHD", "AV10"},
      {0x41566430u, "% Color Format ; DNxHD", "AVd0"},
      {0x6d78336eu, "% Color Format ; Sony IMX30 MPEG", "IMX30"},
      {0x6d783370u, "% Color Format ; Sony IMX30 MPEG", "IMX30"},
      {0x6d78346eu, "% Color Format ; Sony IMX30 MPEG", "IMX40"},
      {0x6d783470u, "% Color Format ; Sony IMX30 MPEG", "IMX40"},
      {0x6d78356eu, "% Color Format ; Sony IMX30 MPEG", "IMX50"},
      {0x6d783570u, "% Color Format ; Sony IMX30 MPEG", "IMX50"},
  };
  for (const auto& f : kFixed)
    if (f.code == c) return {f.comment, f.name ? f.name : (bits == 32 ? "RGBA" : "RGB")};
  if (c >= 0x41566432u && c <= 0x41566439u) {
    // The low byte of the code is the digit itself: 0x41566435 ends in 0x35, '5', and gives
    // "AVd5".
    snprintf(name, 8, "AVd%c", char(c & 0xFF));
    return {"% Color Format ; DNxHD", name};
  }
  if (anyOf(c, {0x30323446u, 0x46343230u, 0x30325646u, 0x46563230u})) {
    // The code picks the column (chroma order and byte order), the bit count the row. As with the
    // other deep formats, a count that is neither 12 nor 14 takes the 10-bit row.
    const int i = c == 0x30323446u ? 0 : c == 0x46343230u ? 1 : c == 0x30325646u ? 2 : 3;
    static const char* const kForms[3][4] = {{"yuv420_10le", "yvu420_10le", "yuv420_10", "yvu420_10"},
                                             {"yuv420_12le", "yvu420_12le", "yuv420_12", "yvu420_12"},
                                             {"yuv420_14le", "yvu420_14le", "yuv420_14", "yvu420_14"}};
    return {"% Color Format ;", kForms[bits == 12 ? 1 : bits == 14 ? 2 : 0][i]};
  }
  if (c == 0x32323445u || c == 0x45343232u) {
    const bool le = c == 0x45343232u;
    return {"% Color Format ; 1x bit as 1x in 16 bit LE 16 bit Y plane followed by 16 bit 1x2 subsampled U and V "
            "planes.",
            le ? depth("yuv422_10le", "yuv422_12le", "yuv422_14le") : depth("yuv422_10", "yuv422_12", "yuv422_14")};
  }
  if (c == 0x32325645u)
    return {"% Color Format ; 1x bit as 1x in 16 bit LE 16 bit 16 bit Y plane followed by 16 bit 1x2 subsampled V and "
            "U planes.",
            depth("yvu422_10", "yvu422_12", "yvu422_14")};
  if (c == 0x45563232u)
    return {"% Color Format ; 1x bit as 1x in 16 bit LE 16 bit LE 16 bit Y plane followed by 16 bit 1x2 subsampled V "
            "and U planes.",
            depth("yvu422_10le", "yvu422_12le", "yvu422_14le")};
  if (c == 0x34343445u || c == 0x45343434u) {
    const bool le = c == 0x45343434u;
    return {"% Color Format ; 1x bit as 1x in 16 bit LE 16 bit Y plane followed by 16 bit U and V planes.",
            le ? depth("yuv444_10le", "yuv444_12le", "yuv444_14le") : depth("yuv444_10", "yuv444_12", "yuv444_14")};
  }
  if (c == 0x34345645u)
    return {"% Color Format ; 1x bit as 1x in 16 bit LE 16 bit 16 bit Y plane followed by 16 bit V and U planes.",
            depth("yvu444_10", "yvu444_12", "yvu444_14")};
  if (c == 0x45563434u)
    return {"% Color Format ; 1x bit as 1x in 16 bit LE 16 bit LE 16 bit Y plane followed by 16 bit V and U planes.",
            depth("yvu444_10le", "yvu444_12le", "yvu444_14le")};
  if (anyOf(c, {0x3631564eu, 0x3136564eu, 0x3432564eu, 0x3234564eu})) {
    // The name is the code's own characters from the lowest byte up, put in lower case: 0x3631564e
    // becomes "nv16".
    snprintf(name, 8, "%c%c%c%c", char(c), char(c >> 8), char(c >> 16), char(c >> 24));
    for (char* p = name; *p; ++p) *p = char(tolower(uint8_t(*p)));
    return {"% Color Format ; YCbCr Semi-planar", name};
  }
  static const struct {
    uint32_t code;
    const char* prefix;
    bool big;
  } kBayer[] = {{0x52474742u, "BGGRBE", true}, {0x42474752u, "RGGBBE", true}, {0x47524247u, "GBRGBE", true},
                {0x47425247u, "GRBGBE", true}, {0x72676762u, "BGGR", false},  {0x62676772u, "RGGB", false},
                {0x67726267u, "GBRG", false},  {0x67627267u, "GRBG", false}};
  for (const auto& b : kBayer)
    if (b.code == c) {
      // The depth is appended to the name, "BGGR12" for 12 bits, and ParseColorFormatName reads it
      // back from there.
      snprintf(name, 32, "%s%d", b.prefix, bits);
      return {b.big ? "% Color Format ; Bayer pattern big endian" : "% Color Format ; Bayer pattern little endian",
              name};
    }
  // Several codes share one name here and in the groups below, so the descriptor reads back as the
  // one code the name table gives for that name, not necessarily the code written.
  if (anyOf(c, {0x42595232u, 0x43464844u, 0x44484643u, 0x52473330u, 0x57503133u, 0x59553634u, 0x64686663u,
                0x72323130u}))
    return {"% Color Format ; DPX with CineForm compression", "DPXCineForm"};
  if (anyOf(c, {0x64737664u, 0x6476666eu, 0x64766670u})) return {"% Color Format ; Standard DVSD", "DVSD"};
  if (anyOf(c, {0x35327664u, 0x41563264u, 0x6476706eu, 0x64767070u})) return {"% Color Format ; Standard DV25", "DV25"};
  if (anyOf(c, {0x30357664u, 0x41566476u, 0x6476356eu, 0x64763570u})) return {"% Color Format ; Standard DV50", "DV50"};
  if (anyOf(c, {0x41566431u, 0x64687664u, 0x6476316eu, 0x64763170u, 0x64766835u, 0x64766836u, 0x64766870u}))
    return {"% Color Format ; Standard DV100", "DV100"};
  if (anyOf(c, {0x61693132u, 0x61693133u, 0x61693135u, 0x61693136u, 0x61693170u, 0x61693171u}))
    return {"% Color Format ; Panasonic AVCi 100", "AVCI100"};
  if (c == 0) return {bits == 32 ? "% Color Format ; BGRA Windows BMP/Targa Order" : "% Color Format ; BGR Windows "
                                                                                      "BMP/Targa Order",
                      bits == 32 ? "BGRA" : "BGR"};
  if (c == 1 || c == 2 || c == 4) return {"% Color Format ; RGBx", bits == 32 ? "RGBA" : "RGB"};
  if (c == 3) {
    // Code 3 says only that masks are present; the first mask tells the channel order. 0xFF00 is
    // the argb row of the name table, and the 0xFF of the rgba and tiff32 rows falls through to
    // "TIFF32", which reads back with the same masks.
    if (bits == 32) {
      if (masks[0] == 0xFF00u) return {"% Color Format ; QuickTime ARGB 'None'", "ARGB"};
      if (masks[0] == 0xFF0000u) return {"% Color Format ; ARGB", "BGRA"};
      return {"% Color Format ; Tiff Mac Order RGBA", "TIFF32"};
    }
    if (masks[0] == 0xFF0000u || masks[0] == 0xFF000000u) return {"% Color Format ; BGR Targa Windows 24 Bit", "BGR"};
    return {"% Color Format ; RGB TIFF Order", "TIFF24"};
  }
  // The reader does not know this name, so a descriptor holding it is refused when parsed.
  return {"% Color Format ; cannot be determined", "Unknown"};
}

// The whole-number rate written and the timecode type it implies; 0 for a
// rate that is no whole number of frames (29.97-style rates aside).
int writtenRate(XJQVIDEO* vid, int32_t* type)
{
  // A scale of 0 is taken as 1, which also keeps the division below defined.
  uint32_t rate = vid->rate, scale = vid->scale ? vid->scale : 1;
  // The same rate in other units (25000/1000, 50/2) is taken as its lowest
  // terms.
  for (uint32_t a = rate, b = scale; b;) {
    const uint32_t t = a % b;
    a = b, b = t;
    if (!b && a > 1) rate /= a, scale /= a;
  }
  // 29.97 and 59.94 keep a non-drop count they were given.
  const int32_t given = *type;
  if (scale == 1001) {
    // The comma sets the type first and then returns the whole number. A type of 2 survives;
    // anything else becomes 4.
    if (rate == 30000) return *type = given == 2 ? 2 : 4, 29;
    if (rate == 24000) return *type = 128, 23;
    if (rate == 60000) return *type = (given == 2 || given == 4 || given == 64) ? given : 32, 59;
  }
  if (rate == 2900 && scale == 100) return *type = given == 2 ? 2 : 4, 29;
  // A rate such as 25/2 cannot be written as a whole number and gives 0, for which the caller
  // substitutes 29.97.
  if (scale != 1 || rate == 0) return 0;
  switch (rate) {
  case 24: *type = 1; break;
  case 25: *type = 8; break;
  case 30: *type = 2; break;
  // readRate takes 50 as type 8, but the letter on the timecode line, written after the rate,
  // brings back 16.
  case 50: *type = 16; break;
  case 60: *type = 64; break;
  default: break;  // other whole rates keep the type they have
  }
  return int(rate);
}

// A file in the descriptor's own folder is written by its bare name, which resolveVideoName looks
// for beside the descriptor first, so the two can be moved together. The comparison ignores case;
// a file elsewhere keeps its path as given.
std::string writtenPath(const char* path, const char* descriptor)
{
  const Split p(path), d(descriptor);
  if (!strcasecmp(p.drive, d.drive) && !strcasecmp(p.folder, d.folder)) return std::string(p.name) + p.ext;
  return path;
}

} // namespace

// Writes the keys ParseHdrDescriptor reads, each followed by its value. It also corrects the
// caller's records on the way: the timecode's start and types, a rate that cannot be written, and
// a pitch of -1. Returns -1 only when the file cannot be opened.
int WriteHdrDescriptor(const char* path, XJQSYSTEM* sys, XJQVIDEO* vid, const XJQAUDIO* aud, Timecode* tc,
                       const Layout& layout, int32_t expectedStartTimecode)
{
  // Opened without truncation so that an existing text is not emptied before the lock is held.
  // Mode "w" is used only when that fails, as it does for a new file.
  FILE* f = path ? fopen(path, "r+") : nullptr;
  if (!f && path) f = fopen(path, "w");
  if (!f) {
    // Saved at once, since later calls may change errno.
    const int e = errno;
    ErrOut("HDR:  Unable to write <%s> %d 0x%x \n", path ? path : "", e, e);
    return -1;
  }
  {
    ByteLock lock(f);
    fseek(f, 0, SEEK_SET);
    // Must outlive colour, whose name may point into it.
    char name[32] = {};
    const Written colour = colourOf(*vid, name);
    fprintf(f, "%s\n%s\n", colour.comment, colour.name);
    // The height goes out as a positive number of rows, so the sign is not kept in the file.
    fprintf(f, "%% Image Size (NbRows,NbCols)\n%d %d\n", rowsOf(vid->bmi.height), vid->bmi.width);
    fprintf(f, "%% Number of Fields per Image\n%d\n", layout.fieldCount);
    // With no scanning bit set the key is left out altogether.
    if (layout.flags & kSignalMask) {
      const uint32_t s = layout.flags & kSignalMask;
      fprintf(f, "%% Signal Format Type\n%s\n",
              s == kProgressive ? "progressive" : s == kSegmented ? "segmented" : "interlaced");
    }
    // The larger of the two lengths is used; 0xFFFFFFFF stands for an unknown duration and is
    // written as 0.
    uint32_t count = std::max(sys->length, sys->totalFrames);
    if (count == 0xFFFFFFFFu) {
      ErrOut("-1 Duration in hdr\n");
      count = 0;
    }
    fprintf(f, "%% Number of Image\n%u\n", count);
    // A non-zero expected start replaces a different one in the timecode; 0 means the caller
    // expects nothing in particular.
    if (expectedStartTimecode != 0 && expectedStartTimecode != tc->start) {
      ErrOut("[HDR Time code has changed from %d to %d]\n", expectedStartTimecode, tc->start);
      tc->start = expectedStartTimecode;
    }
    int32_t type = tc->type;
    int written = writtenRate(vid, &type);
    // The record is changed along with the file, so the caller goes on with the rate that was
    // written.
    if (written == 0) {
      // A rate of no whole number of frames is taken as 29.97.
      vid->rate = 30000;
      vid->scale = 1001;
      type = 4;
      written = 29;
    }
    // From here the three types agree, which is also what lets readTimecode set both starts from a
    // single text.
    tc->type = tc->type1 = tc->type2 = type;
    fprintf(f, "%% Frame per second\n%d\n", written);
    // -1 marks a value that was never set; it goes out as 0.
    auto orZero = [](int32_t v) { return v == -1 ? 0 : v; };
    fprintf(f, "%% Header Offset\n%d\n", orZero(layout.headerOffset));
    fprintf(f, "%% Video Offset\n%d\n", orZero(layout.videoOffset));
    // The two 8-bit planar 4:2:2 codes are written without alignment, whatever the layout holds.
    const bool planar422 = vid->bmi.compression == 0x32323450u || vid->bmi.compression == 0x50323234u;
    fprintf(f, "%% Video Alignment\n%d\n", planar422 ? 0 : orZero(int32_t(layout.videoAlignment)));
    if (int32_t(vid->bytesPerLine) == -1) vid->bytesPerLine = 0;
    fprintf(f, "%% Video Line Pitch ; in bytes\n%d\n", int32_t(vid->bytesPerLine));
    const bool video = layout.videoPath && layout.videoPath[0];
    // An empty or null path is written as "Unknown".
    fprintf(f, "%% Video Name\n%s\n", video ? writtenPath(layout.videoPath, path).c_str() : "Unknown");
    // Written when no sound file is known; resolveAudioName takes this word as a request to search
    // beside the picture.
    std::string audio = "Unknown";
    if (layout.audioPath && layout.audioPath[0]) {
      audio = writtenPath(layout.audioPath, path);
    } else if (video) {
      char ext[kPathMax] = ".wav", found[kPathMax] = {};
      const uint32_t r = FindAudioForVideo(layout.videoPath, ext, found);
      // The dot is taken off if present and then added, so ".wav" and "wav" both end in ".wav".
      if ((r & 0xFFu) == 8 || (r & 0xFFu) == 192)
        audio = writtenPath((std::string(found) + "." + (ext[0] == '.' ? ext + 1 : ext)).c_str(), path);
    }
    fprintf(f, "%% Audio Name\n%s\n", audio.c_str());
    // Without an audio record the keys are still written, with "None" and zeros.
    fprintf(f, "%% Audio Format\n%s\n", aud ? "Stereo" : "None");
    fprintf(f, "%% Audio Frequency\n%u\n", aud ? aud->wfx.samplesPerSec : 0u);
    fprintf(f, "%% Audio Block Align\n%u\n", aud ? unsigned(aud->wfx.blockAlign) : 0u);
    fprintf(f, "%% Audio Bits Per Sample\n%u\n", aud ? unsigned(aud->wfx.bitsPerSample) : 0u);
    char text[32] = {};
    // A start of -1 is written as time 0, and a type that is not set counts as 29.97 drop, as in
    // the reader.
    tcconvFramesToText(uint32_t(std::max(tc->start, 0)), uint32_t(type > 0 ? type : 4) | 0x72100u, text);
    // The type's letter after the time, in quotes (where the time ends), so
    // that the type reads back with it.
    const char* letter = "";
    // Must hold the same pairs as the table in readTimecode. A type missing here leaves empty
    // quotes, and the reader then keeps the type implied by the rate.
    static const struct {
      int32_t type;
      const char* letter;
    } kLetters[] = {{1, "F"}, {2, "N"}, {4, "D"}, {8, "P"}, {16, "p"}, {32, "d"}, {64, "n"}, {128, "f"}, {132, "t"}};
    for (const auto& l : kLetters)
      if (l.type == type) letter = l.letter;
    fprintf(f, "%% timecode\n%s \"%s\"\n", text, letter);
    char bits[32] = {};
    tcconvCodeToText(tc->userBits, 0x20100u, bits);
    fprintf(f, "%% userbits\n%s\n", bits);
    fprintf(f, "%% Field Dominance\n%u\n", layout.flags & kFieldDominance);
    fprintf(f, "%% Start Frame\n%d\n", orZero(layout.startFrame));
    fprintf(f, "%% Max Frame\n%d\n", orZero(layout.maxFrame));
    fprintf(f, "%% Is Recording\n%d\n", (layout.flags & kRecording) ? 1 : 0);
    // For people only: the reader matches no key in the first line and skips the second because it
    // has no "%".
    fprintf(f, "%% Format documentation\nhttps://ffmpeg.org/ffmpeg-formats.html#rawvideo\n");
    // Pushes the text out while the lock is still held, and before the file is cut at the current
    // position.
    fflush(f);
    // A shorter text leaves nothing of a longer one before it.
    if (ftruncate(fileno(f), ftell(f)) != 0) {
    }
  }
  fclose(f);
  return 0;
}

} // namespace hdr
