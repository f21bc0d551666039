// The kit calls of a program that watches a channel another program drives:
// the channel's rate and scan, frame memory reads, RP-188 registers, and
// the frame sizes the kit gives its transfers.
#include <string.h>

#include <algorithm>
#include <vector>

#include "boardsim.h"
#include "ntv2card.h"
#include "ntv2ipconfig.h"

using boardsim::Device;

namespace {

// Frame rate codes of the video formats (kit numbering).
struct RateSpan {
  ULWord first, last, rate;
};
constexpr RateSpan kRates[] = {
    {1, 1, 5},     {2, 2, 4},     {3, 3, 3},     {4, 4, 2},     {5, 5, 1},     {6, 6, 7},     {7, 7, 6},
    {8, 8, 4},     {9, 9, 3},     {10, 10, 5},   {11, 11, 7},   {12, 12, 6},   {13, 13, 7},   {14, 14, 6},
    {15, 15, 7},   {16, 16, 6},   {17, 17, 8},   {18, 18, 8},   {19, 19, 2},   {20, 20, 1},   {21, 21, 7},
    {22, 22, 5},   {23, 23, 8},   {24, 24, 2},   {25, 25, 1},   {26, 26, 5},   {27, 27, 5},   {28, 28, 5},
    {29, 29, 4},   {30, 30, 3},   {32, 32, 4},   {33, 33, 5},   {34, 34, 7},   {35, 35, 6},   {36, 36, 4},
    {37, 37, 5},   {80, 80, 7},   {81, 81, 6},   {82, 82, 5},   {83, 83, 7},   {84, 84, 6},   {85, 85, 5},
    {86, 86, 7},   {87, 87, 6},   {88, 88, 5},   {89, 89, 7},   {90, 90, 6},   {91, 91, 5},   {92, 92, 4},
    {93, 93, 3},   {94, 94, 4},   {95, 95, 3},   {96, 96, 4},   {97, 97, 3},   {98, 98, 4},   {99, 99, 3},
    {100, 100, 8}, {101, 101, 2}, {102, 102, 1}, {103, 103, 8}, {104, 104, 2}, {105, 105, 1}, {106, 106, 10},
    {107, 107, 9}, {108, 108, 12}, {109, 109, 11},
};

// Answers 0 for a format outside the table, such as 31. GetFrameRate passes that 0 on and still
// answers true, so a caller must test the rate as well as the result.
ULWord rateOf(ULWord format)
{
  for (const RateSpan& s : kRates)
    if (format >= s.first && format <= s.last) return s.rate;
  return 0;
}

// Width and the lines of vertical-blank modes 0, 1 and 2 of a standard.
struct Raster {
  // lines is indexed by the vertical-blank mode, so lines[0] is the plain picture height that
  // NTV2VideoFormatRaster reports and the other two include blanking lines.
  ULWord standard, width, lines[3];
};
constexpr Raster kRasters[] = {
    {NTV2_STANDARD_1080, 1920, {1080, 1112, 1114}},      {NTV2_STANDARD_1080p, 1920, {1080, 1112, 1114}},
    {NTV2_STANDARD_720, 1280, {720, 740, 740}},          {NTV2_STANDARD_525, 720, {486, 508, 514}},
    {NTV2_STANDARD_625, 720, {576, 598, 612}},           {NTV2_STANDARD_2K, 2048, {1556, 1588, 1588}},
    {NTV2_STANDARD_2Kx1080p, 2048, {1080, 1112, 1114}},  {NTV2_STANDARD_2Kx1080i, 2048, {1080, 1112, 1114}},
    {NTV2_STANDARD_3840x2160p, 3840, {2160, 2160, 2160}}, {NTV2_STANDARD_3840HFR, 3840, {2160, 2160, 2160}},
    {NTV2_STANDARD_3840i, 3840, {2160, 2160, 2160}},     {NTV2_STANDARD_4096x2160p, 4096, {2160, 2160, 2160}},
    {NTV2_STANDARD_4096HFR, 4096, {2160, 2160, 2160}},   {NTV2_STANDARD_4096i, 4096, {2160, 2160, 2160}},
};

// Only the interlaced standards are listed. Any other value counts as progressive, so a new
// interlaced standard has to be added here as well as to kRasters.
bool progressiveStandard(ULWord standard)
{
  switch (standard) {
    case NTV2_STANDARD_1080:
    case NTV2_STANDARD_525:
    case NTV2_STANDARD_625:
    case NTV2_STANDARD_2Kx1080i:
    case NTV2_STANDARD_3840i:
    case NTV2_STANDARD_4096i: return false;
    default: return true;
  }
}

} // namespace

// Bytes of one line of w pixels, or 0 for a format not listed. The 10-bit YCbCr rows pack 48
// pixels into 128 bytes and round up to a whole group: 1920 pixels give 40 groups or 5120 bytes,
// 1280 give 27 groups or 3456 bytes.
ULWord NTV2FrameBufferLineBytes(ULWord fbf, ULWord w)
{
  switch (fbf) {
    case NTV2_FBF_10BIT_YCBCR:
    case NTV2_FBF_10BIT_DPX_LE: return (w + 47) / 48 * 128;
    case NTV2_FBF_8BIT_YCBCR:
    case NTV2_FBF_8BIT_YCBCR_YUY2:
    case NTV2_FBF_8BIT_DVCPRO:
    case 11:
    case 18:
    case NTV2_FBF_10BIT_RGB_PACKED: return w * 2;
    case NTV2_FBF_ARGB:
    case NTV2_FBF_RGBA:
    case NTV2_FBF_ABGR:
    case NTV2_FBF_10BIT_RGB:
    case NTV2_FBF_10BIT_DPX:
    case NTV2_FBF_10BIT_YCBCR_DPX:
    case 15:
    case NTV2_FBF_10BIT_ARGB:
    case 21: return w * 4;
    case NTV2_FBF_24BIT_RGB:
    case NTV2_FBF_24BIT_BGR: return w * 3;
    case NTV2_FBF_48BIT_RGB: return w * 6;
    case NTV2_FBF_16BIT_ARGB: return w * 8;
    default: return 0;
  }
}

// Line bytes times lines, rounded up to whole 4096-byte pages. A 1920 x 1080 picture in 8-bit
// YCbCr is 3840 * 1080 = 4147200 bytes, or 1012.5 pages, so the answer is 1013 pages or 4149248.
// An unknown standard or pixel format gives 0.
ULWord GetVideoWriteSize(ULWord format, ULWord fbf, ULWord vancMode)
{
  const ULWord standard = NTV2VideoFormatStandard(format);
  for (const Raster& r : kRasters) {
    if (r.standard != standard) continue;
    // Modes above 2 are read as 2, which keeps the index inside lines[3].
    const uint64_t bytes = uint64_t(NTV2FrameBufferLineBytes(fbf, r.width)) * r.lines[std::min<ULWord>(vancMode, 2)];
    return ULWord((bytes + 4095) / 4096 * 4096);
  }
  return 0;
}

bool CNTV2Card::GetFrameRate(ULWord& rate, NTV2Channel ch) const
{
  ULWord format = 0;
  if (!GetVideoFormat(format, ch)) return false;
  rate = rateOf(format);
  return true;
}

bool CNTV2Card::IsProgressiveStandard(bool& progressive, NTV2Channel ch) const
{
  ULWord standard = 0;
  if (!GetStandard(standard, ch)) return false;
  progressive = progressiveStandard(standard);
  return true;
}

// The buffer must hold the full count of bytes asked for, since all of it is written even when the
// frame is shorter.
bool CNTV2Card::DMAReadFrame(ULWord frame, ULWord* buffer, ULWord bytes)
{
  std::shared_ptr<Device> d = device();
  if (!d || !buffer || !call("DMAReadFrame", long(frame), long(bytes))) return false;
  const std::vector<uint8_t> data = d->FrameData(frame);
  const size_t n = std::min<size_t>(bytes, data.size());
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
  if (n) memcpy(out, data.data(), n);
  // Whatever the frame does not fill is zeroed, so the caller never reads old buffer contents as
  // picture.
  memset(out + n, 0, bytes - n);
  return true;
}

// The three registers lie in a row in the order dbb, low, high, the same order in which
// NTV2SimOwner::Show writes them.
bool CNTV2Card::ReadRP188Registers(NTV2Channel ch, ULWord& dbb, ULWord& low, ULWord& high) const
{
  const ULWord r = NTV2RP188Register(ch);
  // Read into locals first, so the caller's values stay untouched when one of the reads fails.
  ULWord a = 0, b = 0, c = 0;
  if (!ReadRegister(r, a) || !ReadRegister(r + 1, b) || !ReadRegister(r + 2, c)) return false;
  dbb = a, low = b, high = c;
  return true;
}


// Gives the picture size without blanking lines. When no raster fits the format's standard it
// answers false and leaves all three outputs as they were.
bool NTV2VideoFormatRaster(ULWord format, ULWord& width, ULWord& height, bool& progressive)
{
  const ULWord standard = NTV2VideoFormatStandard(format);
  for (const Raster& r : kRasters) {
    if (r.standard != standard) continue;
    width = r.width;
    height = r.lines[0];
    progressive = progressiveStandard(standard);
    return true;
  }
  return false;
}

ULWord NTV2VideoFormatFrameRate(ULWord format) { return rateOf(format); }
