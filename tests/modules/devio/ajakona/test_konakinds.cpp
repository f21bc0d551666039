// The frame-buffer kinds of the AJA back-end not met by the other tables:
// each request (signal format, compression, bits and the codec settings
// beside them) through avOpen, and the picture record avGetInfo gives for it,
// with the frame-buffer format the simulated card was told.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "kvconfigkeys.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr uint32_t fcc(const char s[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint8_t(s[3]);
}
// Codes the kit reads in memory order (low byte first).
constexpr uint32_t mem(const char s[5])
{
  return uint32_t(uint8_t(s[3])) << 24 | uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[1])) << 8 |
         uint8_t(s[0]);
}

constexpr uint32_t k1080p25 = 0x2380B219u, k1080i25 = 0x1380B219u, k1080i2997 = 0x1380B21Du,
                   k1080p2997 = 0x2380B21Du, k720p50 = 0x22109032u, k720p5994 = 0x2210903Bu, kNtsc = 0x1120421Du,
                   kPal = 0x11A04219u, k1080p50 = 0x1380B232u;

uint32_t v210Line(uint32_t width) { return (width + 47) / 48 * 128; }

struct Row {
  const char* what;
  uint32_t signal, compression, bits;
  const char* setting;  // an extra UNC or board setting, or null
  uint32_t settingValue;
  uint32_t codec;  // "AvCodecCompression" (0: absent)
  // What the record and the card carry.
  uint32_t fourcc, handler, bitCount, width, height, bytesPerLine, sizeImage, fbf;
  const char* encode;  // the equivalent ffmpeg frame of an uncompressed kind, or null
  const char* stream = nullptr;  // "DefStreamExt", the record format whose flags pick sub-kinds, or null
};

// The whole 1920x1080 (or 1280x720, 720x486) 4:2:2 and RGB lines of the kinds.
const uint32_t kW = 1920, kH = 1080;

const Row kRows[] = {
    // RGB kinds.
    {"RGBA from 0x4000", k1080p25, 0x4000, 32, nullptr, 0, 0, 3, 3, 32, kW, kH, kW * 4, kW * kH * 4, 3, "-pix_fmt rgba"},
    {"RGB 24 from 0x100000", k1080p25, 0x100000, 24, nullptr, 0, 0, 3, 3, 24, kW, kH, kW * 3, kW * kH * 3, 12,
     "-pix_fmt rgb24"},
    {"RGB 48 from 0x200000", k1080p25, 0x200000, 48, nullptr, 0, 0, fcc("BG48"), fcc("BG48"), 48, kW, kH, kW * 6,
     kW * kH * 6, 16, "-pix_fmt rgb48le"},
    {"ARGB 64", k1080p25, 0x800000, 64, nullptr, 0, 0, fcc("AR64"), fcc("AR64"), 64, kW, kH, kW * 8, kW * kH * 8, 22,
     "-pix_fmt rgba64le"},
    {"BGR 24 in bit fields", k1080p25, 0x400000, 24, nullptr, 0, 0, 3, 3, 24, kW, kH, kW * 3, kW * kH * 3, 13,
     "-pix_fmt bgr24"},
    {"10-bit RGB as CineForm", k1080p25, 4096, 30, nullptr, 0, 0, mem("CFHD"), mem("CFHD"), 24, kW, kH, kW * 4,
     kW * kH * 4, 7, nullptr},
    // Codec, stereo and free kinds.
    {"JPEG XS RGB", k1080p25, 16, 10, nullptr, 0, fcc("jxrh"), fcc("jxrh"), fcc("jxrh"), 32, kW, kH, kW * 4,
     kW * kH * 4, 2, nullptr},
    {"JPEG 2000", k1080p25, 8, 8, nullptr, 0, 0, fcc("mjp2"), fcc("mjp2"), 24, kW, kH, kW * 3, kW * kH * 3, 12,
     nullptr},
    {"CineForm 32", k1080p25, 4096, 32, nullptr, 0, 0, mem("CFHD"), mem("CFHD"), 32, kW, kH, kW * 4, kW * kH * 4, 2,
     nullptr},
    {"CineForm 10", k1080p25, 4096, 10, nullptr, 0, 0, mem("CFHD"), mem("CFHD"), 24, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"free codec 8", k1080p25, 0x80000000u, 8, "AllowAltCompression", 1, fcc("mp4v"), fcc("mp4v"), fcc("mp4v"), 8,
     kW, kH, kW * 2, kW * kH * 2, 1, nullptr},
    {"free codec 32", k1080p25, 0x80000000u, 32, "AllowAltCompression", 1, fcc("mp4v"), fcc("mp4v"), fcc("mp4v"), 32,
     kW, kH, kW * 4, kW * kH * 4, 2, nullptr},
    {"stereo 30", k1080p25, 0x10000000, 30, nullptr, 0, 0, fcc("3d30"), fcc("3d30"), 30, kW, kH, kW * 4,
     kW * kH * 4 * 2, 7, nullptr},
    {"stereo 32", k1080p25, 0x10000000, 32, nullptr, 0, 0, fcc("3d32"), fcc("3d32"), 32, kW, kH, kW * 4,
     kW * kH * 4 * 2, 2, nullptr},
    // 10-bit YUV codec kinds.
    {"DNxHD AV10", k1080p25, 0x8000, 10, nullptr, 0, 0, fcc("AV10"), fcc("AV10"), 10, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"DNxHD AVd0", k1080p25, 0x8002, 10, nullptr, 0, 0, fcc("AVd0"), fcc("AVd0"), 8, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"DNxHR HQ", k1080p25, 0x8003, 10, nullptr, 0, 0, fcc("dnrh"), fcc("dnrh"), 8, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"DNxHR SQ", k1080p25, 0x8004, 10, nullptr, 0, 0, fcc("dnrs"), fcc("dnrs"), 8, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"DNxHR LB", k1080p25, 0x8005, 10, nullptr, 0, 0, fcc("dnrl"), fcc("dnrl"), 8, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"DNxHR HQX", k1080p25, 0x8006, 10, nullptr, 0, 0, fcc("dnrq"), fcc("dnrq"), 10, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"ProRes 422 asked", k1080p25, 0x20000, 10, nullptr, 0, fcc("apcn"), fcc("apcn"), fcc("apcn"), 24, kW, kH,
     v210Line(kW), kH * v210Line(kW), 0, nullptr},
    {"ProRes proxy asked", k1080p25, 0x20000, 10, nullptr, 0, fcc("apco"), fcc("apco"), fcc("apco"), 24, kW, kH,
     v210Line(kW), kH * v210Line(kW), 0, nullptr},
    {"ProRes other code", k1080p25, 0x20000, 10, nullptr, 0, fcc("mp4v"), fcc("apch"), fcc("apch"), 24, kW, kH,
     v210Line(kW), kH * v210Line(kW), 0, nullptr},
    {"HEVC 10", k1080p25, 1, 10, nullptr, 0, 0, fcc("v210"), fcc("hvca"), 16, kW, kH, v210Line(kW), kH * v210Line(kW),
     0, nullptr},
    {"AVC-Intra 1080i25", k1080i25, 0x10000, 10, nullptr, 0, 0, fcc("ai15"), fcc("ai15"), 24, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"AVC-Intra 1080i29.97", k1080i2997, 0x10000, 10, nullptr, 0, 0, fcc("ai16"), fcc("ai16"), 24, kW, kH,
     v210Line(kW), kH * v210Line(kW), 0, nullptr},
    {"AVC-Intra 1080p29.97", k1080p2997, 0x10000, 10, nullptr, 0, 0, fcc("ai13"), fcc("ai13"), 24, kW, kH,
     v210Line(kW), kH * v210Line(kW), 0, nullptr},
    {"AVC-Intra 720p50", k720p50, 0x10000, 10, nullptr, 0, 0, fcc("ai1q"), fcc("ai1q"), 24, 1280, 720, v210Line(1280),
     720 * v210Line(1280), 0, nullptr},
    {"AVC-Intra 720p59.94", k720p5994, 0x10000, 10, nullptr, 0, 0, fcc("ai1p"), fcc("ai1p"), 24, 1280, 720,
     v210Line(1280), 720 * v210Line(1280), 0, nullptr},
    // 8-bit YUV kinds.
    {"planar YV12", k1080p25, 0x20000000, 8, "Codec420Type", 1, 0, mem("YV12"), mem("YV12"), 12, kW, kH, kW,
     kW * kH * 3 / 2, 1, "-pix_fmt yuv420p"},
    {"DV25 as dv25", kNtsc, 256, 8, "DVCodecType", 1, 0, mem("dv25"), mem("dv25"), 24, 720, 480, 1440, 1440 * 480, 1,
     nullptr},
    {"DV50 in NTSC", kNtsc, 512, 8, nullptr, 0, 0, mem("dv50"), mem("dv50"), 24, 720, 480, 1440, 1440 * 480, 1,
     nullptr},
    // AVC keeps 10 bits and so takes the 10-bit path, where it is no kind of
    // its own: plain v210.
    {"AVC at 10 bits", k1080p25, 4, 10, nullptr, 0, 0, fcc("v210"), fcc("v210"), 16, kW, kH, v210Line(kW),
     kH * v210Line(kW), 0, nullptr},
    {"AVC at 8 bits", k1080p25, 4, 8, nullptr, 0, 0, fcc("2vuy"), fcc("avc1"), 16, kW, kH, kW * 2, kW * kH * 2, 1,
     nullptr},
    // Sub-kinds by the record format's flags.
    {"XDCAM into MXF", k1080p25, 128, 8, nullptr, 0, 0, fcc("2vuy"), fcc("xd5b"), 8, kW, kH, kW * 2, kW * kH * 2, 1,
     nullptr, "mxf"},
    {"MPEG-2 into MOV at 576", kPal, 128, 8, nullptr, 0, 0, fcc("mx5p"), fcc("mx5p"), 24, 720, 608, 1440, 1440 * 608,
     1, nullptr, "mov"},
    {"MPEG-2 into MOV at 486", kNtsc, 128, 8, nullptr, 0, 0, fcc("mx5n"), fcc("mx5n"), 24, 720, 512, 1440, 1440 * 512,
     1, nullptr, "mov"},
    {"IMX into Avid MXF at 1080", k1080p25, 128, 8, nullptr, 0, 0, mem("M701"), mem("M701"), 24, kW, 1088, kW * 2,
     kW * 1088 * 2, 1, nullptr, "mxf-avid"},
    // Video format 10 (level B over two links, asked for by ForceDualChannelIO).
    {"free codec into MXF at 1080p50", k1080p50, 0x80000000u, 8, "ForceDualChannelIO", 1, 0, fcc("2vuy"), fcc("xd5e"), 8,
     kW, kH, kW * 2, kW * kH * 2, 1, nullptr, "mxf"},
    {"camera raw into ARRI", k1080p25, 2, 8, nullptr, 0, 0, mem("AB12"), mem("AB12"), 12, 2880, 2160, 2880 * 3 / 2,
     2880 * 2160 * 12 / 8, 0, nullptr, "ari"},
    {"12-bit stereo into ARRI", k1080p25, 0x10000000, 12, nullptr, 0, 0, mem("RGd3"), mem("RGd3"), 12, 2880, 2160,
     2880 * 3 / 2, 2880 * 2160 * 12 / 8 * 2, 0, nullptr, "ari"},
    {"CineForm 12 into ARRI", k1080p25, 4096, 12, nullptr, 0, 0, mem("CFHD"), mem("CFHD"), 12, 2880, 2160,
     2880 * 3 / 2, 2160 * 2880 * 3 / 2, 0, nullptr, "ari"},
    // The codec stores 1088 lines; the image size stays the board's 1080.
    {"JPEG XS 4:2:2 8-bit at 1080", k1080p25, 17, 8, nullptr, 0, 0, mem("M701"), mem("M701"), 24, kW, 1088, kW * 2,
     kW * kH * 2, 1, nullptr},
};

// Each row in a store and farm of its own.
class KonaKinds : public AjaStoreTest, public testing::WithParamInterface<Row> {};

} // namespace

TEST_P(KonaKinds, GivesItsCodeLinesAndFrameBuffer)
{
  const Row& r = GetParam();
  {
    addKona4();
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", r.signal);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", r.compression);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", r.bits);
    if (r.codec) setDword(KVCFG_XJQ_INTERNAL0, "AvCodecCompression", r.codec);
    if (r.stream) setString(KVCFG_XJQ_INTERNAL0, "DefStreamExt", r.stream);
    if (r.setting) {
      const bool board = std::string(r.setting) == "AllowAltCompression";
      setDword(board ? KVCFG_XJQ_INTERNAL0 : KVCFG_XJQ_ADVANCED_XJQUNC, r.setting, r.settingValue);
    }
    AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    auto* a = dynamic_cast<CAjaKona*>(h->videoBoards[0]);
    XJQVIDEO v{};
    if (!a || avGetInfo(&h, 1, 1, &v) != 0) {
      avClose(&h);
      FAIL() << "no AJA picture";
    }
    CKonaBoard* b = a->Board(0);
    ULWord fbf = 0xFFFF;
    EXPECT_TRUE(b->GetFrameBufferFormat(b->m_channel, fbf));
    EXPECT_EQ(fbf, r.fbf);
    EXPECT_EQ(v.bmi.compression, r.fourcc) << std::hex << v.bmi.compression;
    EXPECT_EQ(v.fccHandler, r.handler) << std::hex << v.fccHandler;
    EXPECT_EQ(v.bmi.bitCount, r.bitCount);
    EXPECT_EQ(uint32_t(v.bmi.width), r.width);
    EXPECT_EQ(uint32_t(std::abs(v.bmi.height)), r.height);
    EXPECT_EQ(v.bytesPerLine, r.bytesPerLine);
    EXPECT_EQ(v.bmi.sizeImage, r.sizeImage);
    avClose(&h);
    if (r.encode) {
      // An uncompressed kind's picture is as large as ffmpeg's frame of it.
      LUMRIX_NEED_TOOLS("ffmpeg");
      const std::string f = lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(r.width) +
                                                 "x" + std::to_string(r.height) + " -frames:v 1 " + r.encode +
                                                 " -f rawvideo -");
      EXPECT_EQ(r.sizeImage, f.size()) << "ffmpeg " << r.encode;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KonaKinds, testing::ValuesIn(kRows), [](const testing::TestParamInfo<Row>& i) {
  std::string n;
  for (const char* c = i.param.what; *c; ++c) n += std::isalnum(uint8_t(*c)) ? *c : '_';
  return n;
});
