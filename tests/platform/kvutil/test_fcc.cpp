// Four-character-code families, tested as a table in both byte orders.
#include "kvfcc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t L(const char (&s)[5])
{
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

struct Predicate {
  const char* name;
  int (*test)(uint32_t);
};

const Predicate kPredicates[] = {
    {"Mpeg", fccIsMpeg},         {"IMX", fccIsIMX},
    {"h264", fccIsh264},         {"AVCi", fccIsAVCi},
    {"XAVC", fccIsXAVC},         {"HEVC", fccIsHEVC},
    {"DolbyVision", fccIsDolbyVision}, {"JPEG2000", fccIsJPEG2000},
    {"Jpeg", fccIsJpeg},         {"JpegXS", fccIsJpegXS},
    {"JpegXSRGB", fccIsJpegXSRGB}, {"Dv25", fccIsDv25},
    {"Dv50", fccIsDv50},         {"Dv100", fccIsDv100},
    {"DNxHD", fccIsDNxHD},       {"DNxHR", fccIsDNxHR},
    {"ProRes", fccIsProRes},     {"YUV", fccIsYUV},
    {"YCbCr8", fccIsYCbCr8},     {"8BitD1YUV", fccIs8BitD1YUV},
    {"YCbCr10", fccIsYCbCr10},   {"DPX", fccIsDPX},
    {"RawRGB", fccIsRawRGB},     {"CompressedAudio", fccIsCompressedAudio},
    {"PrefersYCrCb", fccPrefersYCrCb}, {"Prefersv210", fccPrefersv210},
};

struct Row {
  uint32_t code;
  const char* label;
  std::vector<std::string> truePredicates;  // every other predicate is false
};

const Row kRows[] = {
    {0x32767579, "yuv2", {"YUV", "YCbCr8", "8BitD1YUV", "PrefersYCrCb"}},
    {0x59565955, "UYVY", {"YUV", "YCbCr8", "8BitD1YUV", "PrefersYCrCb"}},
    {0x32595559, "YUY2", {"YUV", "YCbCr8", "PrefersYCrCb"}},
    {0x76323130, "v210", {"YUV", "YCbCr10", "PrefersYCrCb", "Prefersv210"}},
    {0x30323449, "I420", {"YUV", "PrefersYCrCb"}},
    {L("Y10g"), "Y10g", {"DPX", "YCbCr10", "PrefersYCrCb", "Prefersv210"}},
    {0x52313067, "R10g", {"DPX"}},
    {0x4C313052, "RGB10BE", {"DPX"}},
    {0, "BI_RGB", {"RawRGB"}},
    {L("RG48"), "RG48", {"RawRGB"}},
    {0x41524742, "BGRA", {"RawRGB"}},
    {0x3031446D, "mD10", {"Mpeg", "IMX", "PrefersYCrCb"}},
    {L("mx5p"), "mx5p", {"Mpeg", "IMX", "PrefersYCrCb"}},
    {0x3130374D, "M701", {"Mpeg", "PrefersYCrCb"}},
    {L("xd5c"), "xd5c", {"Mpeg", "PrefersYCrCb"}},
    {L("hdv5"), "hdv5", {"Mpeg", "PrefersYCrCb"}},
    {L("avc1"), "avc1", {"h264", "PrefersYCrCb"}},
    {0x34363268, "h264", {"h264", "PrefersYCrCb"}},
    {L("xavc"), "xavc", {"h264", "XAVC", "PrefersYCrCb", "Prefersv210"}},
    {L("ai12"), "ai12", {"AVCi", "PrefersYCrCb", "Prefersv210"}},
    {L("AVin"), "AVin", {"AVCi", "PrefersYCrCb", "Prefersv210"}},
    {L("hvc1"), "hvc1", {"HEVC", "PrefersYCrCb", "Prefersv210"}},
    {L("dvh1"), "dvh1", {"DolbyVision", "PrefersYCrCb", "Prefersv210"}},
    {L("mjp2"), "mjp2", {"JPEG2000"}},
    {0x5647324A, "J2GV", {"JPEG2000"}},
    {0x47504A4D, "MJPG", {"Jpeg", "PrefersYCrCb"}},
    {L("jxym"), "jxym", {"JpegXS", "PrefersYCrCb", "Prefersv210"}},
    {L("jxrh"), "jxrh", {"JpegXS", "JpegXSRGB"}},
    {0x64737664, "dvsd", {"Dv25", "PrefersYCrCb"}},
    {L("dvcp"), "dvcp", {"Dv25", "PrefersYCrCb"}},
    {0x30357664, "dv50", {"Dv50", "PrefersYCrCb"}},
    {L("dv5p"), "dv5p", {"Dv50", "PrefersYCrCb"}},
    {0x64687664, "dvhd", {"Dv100", "PrefersYCrCb"}},
    {L("dvhq"), "dvhq", {"Dv100", "PrefersYCrCb"}},
    {L("AVdn"), "AVdn", {"DNxHD", "PrefersYCrCb"}},
    {L("AVdh"), "AVdh", {"DNxHR", "PrefersYCrCb"}},
    {L("dnrA"), "dnrA", {"DNxHR"}},
    {L("apch"), "apch", {"ProRes", "PrefersYCrCb", "Prefersv210"}},
    {L("ap4h"), "ap4h", {"ProRes"}},
    {L("aac "), "aac", {"CompressedAudio"}},
    {L(".mp2"), ".mp2", {"CompressedAudio"}},
    {L("Opus"), "Opus", {"CompressedAudio"}},
    {L("ac-3"), "ac-3", {"CompressedAudio"}},
    {L("twos"), "twos (PCM)", {}},
    {0x61657333, "aes3", {}},
    {L("in24"), "in24", {}},
    {L("zzzz"), "unknown", {}},
    {0x33643130, "3d10 stereo", {}},
};

TEST(KvFcc, PredicateTableInBothByteOrders)
{
  for (const Row& row : kRows) {
    for (uint32_t code : {row.code, __builtin_bswap32(row.code)}) {
      for (const Predicate& p : kPredicates) {
        bool expected = false;
        for (const std::string& t : row.truePredicates) expected = expected || t == p.name;
        EXPECT_EQ(p.test(code) != 0, expected) << row.label << " (0x" << std::hex << code << ") fccIs/Prefers"
                                               << p.name;
      }
    }
  }
}

TEST(KvFcc, FamiliesThatCallersCombine)
{
  // Every 10-bit preference is also a Y'CbCr preference.
  for (const Row& row : kRows)
    if (fccPrefersv210(row.code)) {
      EXPECT_TRUE(fccPrefersYCrCb(row.code)) << row.label;
    }
  EXPECT_EQ(fccIsJPEGXS(L("jxsm")), fccIsJpegXS(L("jxsm")));
  EXPECT_TRUE(fccIsJpegXS(L("jxsm")));
}

struct SizeCase {
  uint32_t code;
  int32_t width, height;
  uint32_t bits;
  uint32_t expected;
};

const SizeCase kSizes[] = {
    {0x76323130, 1920, 1080, 20, 5120u * 1080u},           // v210 rows of 48 pixels in 128 bytes
    {0x76323130, 1280, 720, 20, 3456u * 720u},
    {0x32767579, 1920, -1080, 16, 1920u * 1080u * 2u},      // bottom-up height
    {0x30323449, 1920, 1080, 12, 1920u * 1080u * 3u / 2u},  // I420
    {0, 1920, 1080, 24, 1920u * 1080u * 3u},
    {0, 1918, 2, 24, 5756u * 2u},                           // rows padded to 32 bits
    {L("RG48"), 4096, 2160, 48, 4096u * 2160u * 6u},
    {L("avc1"), 1920, 1080, 24, 1920u * 1080u * 4u + 65536u},
    {L("zzzz"), 100, 100, 64, 100u * 100u * 8u + 65536u},
    {L("avc1"), 0, 1080, 24, 0},
    {L("avc1"), 65536, 65536, 64, 0xFFFFFFFFu},
};

TEST(KvFcc, MaxFrameSizes)
{
  for (const SizeCase& c : kSizes)
    EXPECT_EQ(fccGetMaxFrameSize(c.code, c.width, c.height, c.bits, 30000, 1001), c.expected)
        << std::hex << c.code << std::dec << " " << c.width << "x" << c.height;
}

}  // namespace
