// Table of four-character codes and the families they belong to.
#include "kvfcc.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Code with its first letter in the most significant byte.
constexpr uint32_t L(const char (&s)[5])
{
  // The casts through unsigned char keep a letter above 0x7F from sign-extending into the higher
  // bytes. L("v210") gives 0x76323130, while the same letters read from memory on a little-endian
  // machine give 0x30313276.
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

// One bit per family, so an entry can belong to several at once. The P_ bits state an output
// preference, not a family: "HDSR" carries only those and therefore answers no to every family
// question.
enum : uint32_t {
  MPEG = 1u << 0,
  IMX = 1u << 1,
  H264 = 1u << 2,
  AVCI = 1u << 3,
  XAVC = 1u << 4,
  HEVC = 1u << 5,
  DOLBY = 1u << 6,
  J2K = 1u << 7,
  JPEG = 1u << 8,
  JXS = 1u << 9,
  JXS_RGB = 1u << 10,
  DV25 = 1u << 11,
  DV50 = 1u << 12,
  DV100 = 1u << 13,
  DNXHD = 1u << 14,
  DNXHR = 1u << 15,
  PRORES = 1u << 16,
  YUV = 1u << 17,
  YC8 = 1u << 18,
  D1 = 1u << 19,
  YC10 = 1u << 20,
  DPX = 1u << 21,
  RGB = 1u << 22,
  AUDIO = 1u << 23,
  P_YC = 1u << 24,   // prefers Y'CbCr output
  P_V210 = 1u << 25, // prefers 10-bit Y'CbCr output
};

// Uncompressed layouts, for frame sizes.
enum class Layout : uint8_t { Compressed, Bits, Packed16, V210, Planar12, Bpp24, Bpp32, Bpp48, Bpp64 };

// One table row. The flags answer the yes/no queries, while the layout is used only by
// fccGetMaxFrameSize; the two are independent, so a new row needs both set correctly.
struct Fcc {
  uint32_t code;
  uint32_t flags;
  Layout layout;
};

// Packed 8-bit 4:2:2 rows answer yes to the YUV, 8-bit and Y'CbCr-preference queries together. The
// planar 4:2:0 rows leave out YC8 and so are not reported by fccIsYCbCr8.
constexpr uint32_t YC8_422 = YUV | YC8 | P_YC;
constexpr uint32_t YC10_422 = YUV | YC10 | P_YC | P_V210;
constexpr Layout C = Layout::Compressed;

// Hexadecimal entries are codes the suite stores in memory order; their
// letters are given as they lie in memory.
constexpr Fcc kTable[] = {
    // Uncompressed 8-bit 4:2:2, D1 order (Cb Y Cr Y)
    {0x32767579, YC8_422 | D1, Layout::Packed16},  // "yuv2" ('2vuy')
    {0x32567579, YC8_422 | D1, Layout::Packed16},  // "yuV2"
    {0x59565955, YC8_422 | D1, Layout::Packed16},  // "UYVY" (reversed: "YVYU")
    {0x564E5955, YC8_422 | D1, Layout::Packed16},  // "UYNV"
    {0x43594448, YC8_422 | D1, Layout::Packed16},  // "HDYC"
    // Uncompressed 8-bit 4:2:2, Y Cb Y Cr order
    {0x32595559, YC8_422, Layout::Packed16},       // "YUY2"
    {0x564E5559, YC8_422, Layout::Packed16},       // "YUNV"
    {L("yuvs"), YC8_422, Layout::Packed16},
    // Other uncompressed Y'CbCr
    {0x32767561, YUV | P_YC, Layout::Bpp24},            // "auv2" 4:2:2:4 8-bit
    {0x30323449, YUV | P_YC, Layout::Planar12},         // "I420"
    {0x56555949, YUV | P_YC, Layout::Planar12},         // "IYUV"
    {0x32315659, YUV | P_YC, Layout::Planar12},         // "YV12"
    {0x3231564E, YUV | P_YC, Layout::Planar12},         // "NV12"
    {L("y420"), YUV | P_YC, Layout::Planar12},
    {L("v210"), YC10_422, Layout::V210},
    {0x30313276, YC10_422, Layout::V210},               // "v210" in memory order
    {L("v216"), YUV | P_YC | P_V210, Layout::Bpp32},
    {L("v21a"), YUV | P_YC | P_V210, Layout::Bpp32},    // 4:2:2:4 10-bit ("a12v" in memory)
    {0x36313250, YUV | P_YC | P_V210, Layout::Bpp32},   // "P216"
    {0x36314150, YUV | P_YC | P_V210, Layout::Bpp32},   // "PA16"
    // DPX layouts
    {L("Y10g"), DPX | YC10 | P_YC | P_V210, Layout::Bpp32},
    {0x4C313052, DPX, Layout::Bpp32},  // "R01L"
    {0x4C314652, DPX, Layout::Bpp32},  // "RF1L"
    {0x4C343052, DPX, Layout::Bpp32},  // "R04L"
    {0x4C344652, DPX, Layout::Bpp32},  // "RF4L"
    {0x5230314C, DPX, Layout::Bpp32},  // "L10R"
    {0x5230344C, DPX, Layout::Bpp32},  // "L40R"
    {0x52313067, DPX, Layout::Bpp32},  // 'R10g' log
    {0x5231306B, DPX, Layout::Bpp32},  // 'R10k' linear
    {0x52313062, DPX, Layout::Bpp32},  // 'R10b'
    {0x5246314C, DPX, Layout::Bpp32},  // "L1FR"
    {0x5246344C, DPX, Layout::Bpp32},  // "L4FR"
    // Uncompressed RGB
    {0, RGB, Layout::Bits},            // bitmap RGB
    {3, RGB, Layout::Bits},            // bitmap RGB with masks
    {0x41424752, RGB, Layout::Bpp32},  // "RGBA"
    {0x41524742, RGB, Layout::Bpp32},  // "BGRA" (reversed: "ARGB")
    {0x20424752, RGB, Layout::Bpp24},  // "RGB "
    {0x20776172, RGB, Layout::Bits},   // "raw "
    {L("RG48"), RGB, Layout::Bpp48},
    {L("BG48"), RGB, Layout::Bpp48},
    {L("RG64"), RGB, Layout::Bpp64},
    {L("BG64"), RGB, Layout::Bpp64},
    {L("AB64"), RGB, Layout::Bpp64},
    {L("AR64"), RGB, Layout::Bpp64},
    {L("b48r"), RGB, Layout::Bpp48},
    {L("b64a"), RGB, Layout::Bpp64},
    {L("r210"), RGB, Layout::Bpp32},
    {L("RG30"), RGB, Layout::Bpp32},
    {L("R12B"), RGB, Layout::Bpp48},
    {L("R12L"), RGB, Layout::Bpp48},
    {L("RCFL"), RGB, Layout::Bpp48},
    {L("fl16"), RGB, Layout::Bpp64},
    // MPEG-1/2 video
    {0x3031446D, MPEG | IMX | P_YC, C},  // "mD10" D-10 50
    {0x3033446D, MPEG | IMX | P_YC, C},  // "mD30"
    {0x3034446D, MPEG | IMX | P_YC, C},  // "mD40"
    {L("mx3n"), MPEG | IMX | P_YC, C},
    {L("mx3p"), MPEG | IMX | P_YC, C},
    {L("mx4n"), MPEG | IMX | P_YC, C},
    {L("mx4p"), MPEG | IMX | P_YC, C},
    {L("mx5n"), MPEG | IMX | P_YC, C},
    {L("mx5p"), MPEG | IMX | P_YC, C},
    {0x3130374D, MPEG | P_YC, C},  // "M701"
    {0x3130676D, MPEG | P_YC, C},  // "mg01"
    {0x3230676D, MPEG | P_YC, C},  // "mg02"
    {0x3163676D, MPEG | P_YC, C},  // "mgc1"
    {0x3263676D, MPEG | P_YC, C},  // "mgc2"
    {0x3176676D, MPEG | P_YC, C},  // "mgv1"
    {0x3276676D, MPEG | P_YC, C},  // "mgv2"
    {0x3532636D, MPEG | P_YC, C},  // "mc25"
    {0x3532766D, MPEG | P_YC, C},  // "mv25"
    {0x3533636D, MPEG | P_YC, C},  // "mc35"
    {0x3533766D, MPEG | P_YC, C},  // "mv35"
    {0x3731636D, MPEG | P_YC, C},  // "mc17"
    {0x3731766D, MPEG | P_YC, C},  // "mv17"
    {0x53454D4D, MPEG | P_YC, C},  // "MMES"
    {0x7667706D, MPEG | P_YC, C},  // "mpgv"
    {0x6765706D, MPEG | P_YC, C},  // "mpeg"
    {0x3147504D, MPEG | P_YC, C},  // "MPG1"
    {0x3247504D, MPEG | P_YC, C},  // "MPG2"
    {0x4947504D, MPEG | P_YC, C},  // "MPGI"
    {L("mpg2"), MPEG | P_YC, C},   // reversed: "mpg2" in memory
    {L("mpg1"), MPEG | P_YC, C},
    {L("mp2v"), MPEG | P_YC, C},
    {L("m2v1"), MPEG | P_YC, C},
    {L("AVmp"), MPEG | P_YC, C},
    {L("PIM1"), MPEG | P_YC, C},
    {L("PIM2"), MPEG | P_YC, C},
    {L("hdv1"), MPEG | P_YC, C},
    {L("hdv2"), MPEG | P_YC, C},
    {L("hdv3"), MPEG | P_YC, C},
    {L("hdv4"), MPEG | P_YC, C},
    {L("hdv5"), MPEG | P_YC, C},
    {L("hdv6"), MPEG | P_YC, C},
    {L("hdv7"), MPEG | P_YC, C},
    {L("hdv8"), MPEG | P_YC, C},
    {L("hdv9"), MPEG | P_YC, C},
    {L("hdva"), MPEG | P_YC, C},
    {L("xdv1"), MPEG | P_YC, C},
    {L("xdv2"), MPEG | P_YC, C},
    {L("xdv3"), MPEG | P_YC, C},
    {L("xdv4"), MPEG | P_YC, C},
    {L("xdv5"), MPEG | P_YC, C},
    {L("xdv6"), MPEG | P_YC, C},
    {L("xdv7"), MPEG | P_YC, C},
    {L("xdv8"), MPEG | P_YC, C},
    {L("xdv9"), MPEG | P_YC, C},
    {L("xdva"), MPEG | P_YC, C},
    {L("xdvb"), MPEG | P_YC, C},
    {L("xdvc"), MPEG | P_YC, C},
    {L("xdvd"), MPEG | P_YC, C},
    {L("xdve"), MPEG | P_YC, C},
    {L("xdvf"), MPEG | P_YC, C},
    {L("xd51"), MPEG | P_YC, C},
    {L("xd52"), MPEG | P_YC, C},
    {L("xd53"), MPEG | P_YC, C},
    {L("xd54"), MPEG | P_YC, C},
    {L("xd55"), MPEG | P_YC, C},
    {L("xd59"), MPEG | P_YC, C},
    {L("xd5a"), MPEG | P_YC, C},
    {L("xd5b"), MPEG | P_YC, C},
    {L("xd5c"), MPEG | P_YC, C},
    {L("xd5d"), MPEG | P_YC, C},
    {L("xd5e"), MPEG | P_YC, C},
    {L("xd5f"), MPEG | P_YC, C},
    // DV
    {0x64737664, DV25 | P_YC, C},  // "dvsd"
    {0x44535644, DV25 | P_YC, C},  // "DVSD"
    {0x35327664, DV25 | P_YC, C},  // "dv25"
    {L("dvc "), DV25 | P_YC, C},
    {L("dvcp"), DV25 | P_YC, C},
    {L("dvpp"), DV25 | P_YC, C},
    {L("dvpn"), DV25 | P_YC, C},
    {0x30357664, DV50 | P_YC, C},  // "dv50"
    {L("dv5n"), DV50 | P_YC, C},
    {L("dv5p"), DV50 | P_YC, C},
    {0x64687664, DV100 | P_YC, C},  // "dvhd"
    {0x44485644, DV100 | P_YC, C},  // "DVHD"
    {L("dvh2"), DV100 | P_YC, C},
    {L("dvh3"), DV100 | P_YC, C},
    {L("dvh5"), DV100 | P_YC, C},
    {L("dvh6"), DV100 | P_YC, C},
    {L("dvhp"), DV100 | P_YC, C},
    {L("dvhq"), DV100 | P_YC, C},
    {L("dv1n"), DV100 | P_YC, C},
    {L("dv1p"), DV100 | P_YC, C},
    // H.264 and XAVC
    {L("avc1"), H264 | P_YC, C},
    {L("avc2"), H264 | P_YC, C},
    {L("avc3"), H264 | P_YC, C},
    {0x31435641, H264 | P_YC, C},  // "AVC1"
    {L("H264"), H264 | P_YC, C},
    {0x34363268, H264 | P_YC, C},  // "h264"
    {0x34363278, H264 | P_YC, C},  // "x264"
    {0x34363258, H264 | P_YC, C},  // "X264"
    {L("davc"), H264 | P_YC, C},
    {L("I264"), H264 | P_YC, C},
    {L("a264"), H264 | P_YC | P_V210, C},  // 10-bit AVC
    {L("aiv_"), H264 | P_YC, C},
    {L("xavc"), H264 | XAVC | P_YC | P_V210, C},
    {L("xavs"), H264 | XAVC | P_YC | P_V210, C},
    {L("xav4"), H264 | XAVC | P_YC | P_V210, C},
    {L("aivI"), H264 | XAVC | P_YC | P_V210, C},
    // AVC-Intra
    {L("AVin"), AVCI | P_YC | P_V210, C},
    {L("avin"), AVCI | P_YC | P_V210, C},
    {L("avca"), AVCI | P_YC | P_V210, C},
    {L("avLT"), AVCI | P_YC | P_V210, C},
    {L("avc4"), AVCI | P_YC | P_V210, C},
    {L("ai12"), AVCI | P_YC | P_V210, C},
    {L("ai13"), AVCI | P_YC | P_V210, C},
    {L("ai15"), AVCI | P_YC | P_V210, C},
    {L("ai16"), AVCI | P_YC | P_V210, C},
    {L("ai1p"), AVCI | P_YC | P_V210, C},
    {L("ai1q"), AVCI | P_YC | P_V210, C},
    {L("ai22"), AVCI | P_YC | P_V210, C},
    {L("ai23"), AVCI | P_YC | P_V210, C},
    {L("ai25"), AVCI | P_YC | P_V210, C},
    {L("ai26"), AVCI | P_YC | P_V210, C},
    {L("ai2p"), AVCI | P_YC | P_V210, C},
    {L("ai2q"), AVCI | P_YC | P_V210, C},
    {L("ai52"), AVCI | P_YC | P_V210, C},
    {L("ai53"), AVCI | P_YC | P_V210, C},
    {L("ai55"), AVCI | P_YC | P_V210, C},
    {L("ai56"), AVCI | P_YC | P_V210, C},
    {L("ai5p"), AVCI | P_YC | P_V210, C},
    {L("ai5q"), AVCI | P_YC | P_V210, C},
    // HEVC and Dolby Vision
    {L("hvc1"), HEVC | P_YC | P_V210, C},
    {L("hvca"), HEVC | P_YC | P_V210, C},  // 10-bit HEVC
    {L("hev1"), HEVC | P_YC | P_V210, C},
    {L("hevc"), HEVC | P_YC | P_V210, C},
    {L("HEVC"), HEVC | P_YC | P_V210, C},
    {0x35363248, HEVC | P_YC | P_V210, C},  // "H265"
    {0x35363268, HEVC | P_YC | P_V210, C},  // "h265"
    {0x35363278, HEVC | P_YC | P_V210, C},  // "x265"
    {0x35363258, HEVC | P_YC | P_V210, C},  // "X265"
    {L("dvh1"), DOLBY | P_YC | P_V210, C},
    {L("dvhe"), DOLBY | P_YC | P_V210, C},
    {L("dva1"), DOLBY | P_YC | P_V210, C},
    {L("dvav"), DOLBY | P_YC | P_V210, C},
    {L("dv04"), DOLBY | P_YC | P_V210, C},
    // JPEG family
    {L("mjp2"), J2K, C},
    {L("MJP2"), J2K, C},
    {0x43324A4D, J2K, C},  // "MJ2C"
    {0x4B32324A, J2K, C},  // "J22K"
    {0x4B324A4C, J2K, C},  // "LJ2K"
    {0x4B34324A, J2K, C},  // "J24K"
    {0x5647324A, J2K, C},  // "J2GV"
    {0x5F47324A, J2K, C},  // "J2G_"
    {0x32564441, J2K, C},  // "ADV2"
    {0x47504A4D, JPEG | P_YC, C},  // "MJPG"
    {0x67706A6D, JPEG | P_YC, C},  // "mjpg"
    {0x4745504A, JPEG | P_YC, C},  // "JPEG"
    {L("jpeg"), JPEG | P_YC, C},
    {L("AVDJ"), JPEG | P_YC, C},
    {L("AVRn"), JPEG | P_YC, C},
    {L("dmb1"), JPEG | P_YC, C},
    {L("mjpa"), JPEG | P_YC, C},
    {L("mjpb"), JPEG | P_YC, C},
    {L("jxsm"), JXS | P_YC | P_V210, C},
    {L("jxyl"), JXS | P_YC | P_V210, C},
    {L("jxym"), JXS | P_YC | P_V210, C},
    {L("jxyh"), JXS | P_YC | P_V210, C},
    {L("jxrl"), JXS | JXS_RGB, C},
    {L("jxrm"), JXS | JXS_RGB, C},
    {L("jxrh"), JXS | JXS_RGB, C},
    // DNxHD / DNxHR and HDCAM SR
    {L("AVdn"), DNXHD | P_YC, C},
    {0x4E445641, DNXHD | P_YC, C},  // "AVDN"
    {L("AVd0"), DNXHD | P_YC, C},
    {L("AVd2"), DNXHD | P_YC, C},
    {L("AVd3"), DNXHD | P_YC, C},
    {L("AVd4"), DNXHD | P_YC, C},
    {L("AVd5"), DNXHD | P_YC, C},
    {L("AVd6"), DNXHD | P_YC, C},
    {L("AVd7"), DNXHD | P_YC, C},
    {L("AVd8"), DNXHD | P_YC, C},
    {L("AVd9"), DNXHD | P_YC, C},
    {L("AV10"), DNXHD | P_YC | P_V210, C},
    {L("dnxh"), DNXHD | P_YC, C},
    {L("dn1i"), DNXHD | P_YC, C},
    {L("dn1p"), DNXHD | P_YC, C},
    {L("dn7p"), DNXHD | P_YC, C},
    {L("AVdh"), DNXHR | P_YC, C},
    {L("dnrh"), DNXHR | P_YC, C},
    {L("dnrs"), DNXHR | P_YC, C},
    {L("dnrl"), DNXHR | P_YC, C},
    {L("dnrq"), DNXHR | P_YC | P_V210, C},
    {L("dnrA"), DNXHR, C},  // 4:4:4, RGB
    {L("dnx4"), DNXHR, C},  // 4:4:4, RGB
    {L("HDS4"), P_YC | P_V210, C},
    {L("HDSR"), P_YC | P_V210, C},
    // ProRes
    {L("apch"), PRORES | P_YC | P_V210, C},
    {L("apcn"), PRORES | P_YC | P_V210, C},
    {L("apcs"), PRORES | P_YC | P_V210, C},
    {L("apco"), PRORES | P_YC | P_V210, C},
    {L("ap4h"), PRORES, C},
    {L("ap4x"), PRORES, C},
    // Compressed audio
    {L("aac "), AUDIO, C},
    {L("mp4a"), AUDIO, C},
    {L(".mp1"), AUDIO, C},
    {L(".mp2"), AUDIO, C},
    {L(".mp3"), AUDIO, C},
    {L("mp3 "), AUDIO, C},
    {L("ac-3"), AUDIO, C},
    {L("ac3 "), AUDIO, C},
    {L("ec-3"), AUDIO, C},
    {L("eac3"), AUDIO, C},
    {L("Opus"), AUDIO, C},
    {L("opus"), AUDIO, C},
    {L("alac"), AUDIO, C},
    {L("dtsc"), AUDIO, C},
    {L("samr"), AUDIO, C},
    {L("sawb"), AUDIO, C},
    {L("Qclp"), AUDIO, C},
    {L("ima4"), AUDIO, C},
    {L("MAC3"), AUDIO, C},
    {L("MAC6"), AUDIO, C},
};

// Every entry under both byte orders, sorted for look-up. Where the other
// order of one entry is itself an entry, that entry wins.
const std::vector<Fcc>& index()
{
  // Built on the first call; C++ guarantees that concurrent first callers wait for a single
  // initialisation. The vector is never changed afterwards, so pointers handed out by lookup stay
  // valid and reads need no lock.
  static const std::vector<Fcc> v = [] {
    std::vector<Fcc> all(std::begin(kTable), std::end(kTable));
    // Walks kTable rather than the growing vector, because push_back may reallocate and would
    // invalidate iterators into it.
    for (const Fcc& e : kTable) {
      // "apch" is listed as 0x61706368, so this adds 0x68637061 with the same flags and layout,
      // and callers may pass either byte order.
      uint32_t swapped = __builtin_bswap32(e.code);
      bool present = false;
      // Looks for the swapped code among the original rows only. Both orders of "v210" are listed,
      // so neither adds a copy, and code 0 is its own swap. The scan is quadratic in the table
      // size but runs just once.
      for (const Fcc& d : kTable) present = present || d.code == swapped;
      if (!present) all.push_back(Fcc{swapped, e.flags, e.layout});
    }
    // lookup's binary search depends on this order, and std::unique below removes only
    // neighbouring duplicates, so the sort has to come first.
    std::sort(all.begin(), all.end(), [](const Fcc& a, const Fcc& b) { return a.code < b.code; });
    // Leaves one row per code. std::sort does not preserve the order of equal elements, so if a
    // code is listed twice, both rows must agree in flags and layout for the answer to be
    // predictable.
    all.erase(std::unique(all.begin(), all.end(), [](const Fcc& a, const Fcc& b) { return a.code == b.code; }),
              all.end());
    return all;
  }();
  return v;
}

// Returns null for a code that is unknown in either byte order. Matching is exact, including
// letter case: "avc1" and "AVC1" are found only because each has its own row.
const Fcc* lookup(uint32_t code)
{
  const auto& v = index();
  // lower_bound returns the first row not below the code, which may be a larger one or the end,
  // hence both checks before the row is used.
  auto it = std::lower_bound(v.begin(), v.end(), code, [](const Fcc& e, uint32_t c) { return e.code < c; });
  return it != v.end() && it->code == code ? &*it : nullptr;
}

// Yields 1 if at least one of the given bits is set, not necessarily all of them, and 0 for an
// unknown code.
int has(uint32_t code, uint32_t flags)
{
  const Fcc* e = lookup(code);
  return e && (e->flags & flags) ? 1 : 0;
}

}  // namespace

extern "C" {

// Also true for the IMX rows, which carry both bits; test fccIsIMX first where D-10 needs its own
// handling.
int fccIsMpeg(uint32_t code) { return has(code, MPEG); }
int fccIsIMX(uint32_t code) { return has(code, IMX); }
// Includes the XAVC rows, which carry H264 as well, but not the AVC-Intra rows, which have only
// AVCI. Code that wants both kinds must also ask fccIsAVCi.
int fccIsh264(uint32_t code) { return has(code, H264); }
int fccIsAVCi(uint32_t code) { return has(code, AVCI); }
int fccIsXAVC(uint32_t code) { return has(code, XAVC); }
int fccIsHEVC(uint32_t code) { return has(code, HEVC); }
// The Dolby Vision rows carry neither HEVC nor H264, so "dvh1" answers yes here and no to
// fccIsHEVC. Its neighbours in spelling, such as "dvh2" and "dvh5", are DV100 instead.
int fccIsDolbyVision(uint32_t code) { return has(code, DOLBY); }
int fccIsJPEG2000(uint32_t code) { return has(code, J2K); }
int fccIsJpeg(uint32_t code) { return has(code, JPEG); }
int fccIsJpegXS(uint32_t code) { return has(code, JXS); }
// Gives the same answer as fccIsJpegXS; both names are exported, so a change to one has to be made
// to the other.
int fccIsJPEGXS(uint32_t code) { return has(code, JXS); }
// A subset of the JPEG XS family: "jxrl" answers yes to this and to fccIsJpegXS, "jxyl" only to
// the latter.
int fccIsJpegXSRGB(uint32_t code) { return has(code, JXS_RGB); }
int fccIsDv25(uint32_t code) { return has(code, DV25); }
int fccIsDv50(uint32_t code) { return has(code, DV50); }
int fccIsDv100(uint32_t code) { return has(code, DV100); }
int fccIsDNxHD(uint32_t code) { return has(code, DNXHD); }
// No row has both DNXHD and DNXHR, so this and fccIsDNxHD are never both true for a code.
int fccIsDNxHR(uint32_t code) { return has(code, DNXHR); }
int fccIsProRes(uint32_t code) { return has(code, PRORES); }
// Covers uncompressed Y'CbCr only. Compressed formats that decode to Y'CbCr answer no here and are
// told apart by fccPrefersYCrCb.
int fccIsYUV(uint32_t code) { return has(code, YUV); }
int fccIsYCbCr8(uint32_t code) { return has(code, YC8); }
int fccIs8BitD1YUV(uint32_t code) { return has(code, D1); }
// Not a subset of fccIsYUV: "Y10g" is marked YC10 and DPX without YUV. 16-bit layouts such as
// "P216" are the reverse, with YUV but no YC10.
int fccIsYCbCr10(uint32_t code) { return has(code, YC10); }
int fccIsDPX(uint32_t code) { return has(code, DPX); }
// Code 0 counts as raw RGB because it is the bitmap value for plain RGB, so a zero-initialised
// code answers yes. The DPX rows answer no, whatever their colour model.
int fccIsRawRGB(uint32_t code) { return has(code, RGB); }
int fccIsCompressedAudio(uint32_t code) { return has(code, AUDIO); }
int fccPrefersYCrCb(uint32_t code) { return has(code, P_YC); }
// Each row with this preference also has P_YC, so a caller choosing an output format should test
// this one first, or it will settle for the general Y'CbCr answer.
int fccPrefersv210(uint32_t code) { return has(code, P_V210); }

// Gives a buffer size in bytes: computed from the layout for uncompressed codes, and a generous
// estimate for compressed or unknown ones. The rate and scale arguments have no influence on it.
uint32_t fccGetMaxFrameSize(uint32_t code, int32_t width, int32_t height, uint32_t bitCount, uint32_t /*rate*/,
                            uint32_t /*scale*/)
{
  // Bitmap headers use a negative height to mark row order, so only the magnitude counts. Widening
  // before llabs matters because the magnitude of the lowest int32_t does not fit in 32 bits.
  uint64_t w = static_cast<uint64_t>(std::llabs(static_cast<long long>(width)));
  uint64_t h = static_cast<uint64_t>(std::llabs(static_cast<long long>(height)));
  if (!w || !h) return 0;
  const Fcc* e = lookup(code);
  // An unknown code is sized like a compressed one, so a result above zero does not show that the
  // code was recognised.
  Layout layout = e ? e->layout : Layout::Compressed;
  uint64_t bytes;
  switch (layout) {
    case Layout::Bits: {
      // These codes do not fix a depth themselves, so the caller's bitCount decides, with 32
      // assumed when it is 0.
      uint64_t bits = bitCount ? bitCount : 32;
      // At 24 bits a row of 5 pixels has 120 bits, which rounds up to 4 words or 16 bytes, not 15.
      bytes = ((w * bits + 31) / 32) * 4 * h;  // rows padded to 32 bits
      break;
    }
    case Layout::Packed16: bytes = w * 2 * h; break;
    // v210 rows come in blocks of 48 pixels and 128 bytes. A width of 1920 fills 40 blocks, 5120
    // bytes; 1280 needs 27 blocks, 3456 bytes, the last one only partly used.
    case Layout::V210: bytes = ((w + 47) / 48) * 128 * h; break;
    // One full-size luma plane plus two chroma planes halved in both directions, rounded up so odd
    // sizes keep their last column and row: 5x5 gives 25 + 2 * 9 = 43. For NV12 the interleaved
    // chroma adds up to the same total.
    case Layout::Planar12: bytes = w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2)); break;
    case Layout::Bpp24: bytes = w * 3 * h; break;
    case Layout::Bpp32: bytes = w * 4 * h; break;
    case Layout::Bpp48: bytes = w * 6 * h; break;
    case Layout::Bpp64: bytes = w * 8 * h; break;
    // Takes at least 32 bits per pixel, so a bitCount of 24 is raised while 48 is kept, and adds
    // 64 KiB that keeps very small pictures from getting a tiny buffer. 1920x1080 at 24 bits gives
    // 8294400 + 65536 = 8359936.
    case Layout::Compressed:
    default: {
      uint64_t bits = bitCount > 32 ? bitCount : 32;
      bytes = (w * h * bits + 7) / 8 + 65536;
      break;
    }
  }
  // Saturates instead of truncating: 32768x32768 at 4 bytes per pixel is exactly 2^32, which a
  // plain cast would turn into 0, the value that otherwise means an empty picture.
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

}  // extern "C"
