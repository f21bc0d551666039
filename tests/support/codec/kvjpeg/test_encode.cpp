// KVJPEG_Encode: every layout written from an ffmpeg frame, checked through
// our decoder, jpeginfo, djpeg and ffmpeg.
#include "layouts.h"
#include "pixconv.h"

using namespace kvjpegtest;

namespace {

// Encodes one 720x486 2vuy frame into the record layouts and checks the result by decoding it
// again, by reading header bytes at fixed offsets, or by handing the fields to outside tools. The
// frame is made once for the suite and shared through a static pointer, so tests must treat it as
// read-only and change copies instead. Two tests call KVJPEG_Encode on hand-built buffers with
// guard bytes, to see where it writes.
class KVJpegEncode : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    // Without ffmpeg the pointer stays null, which is why SetUp checks for the tool before it
    // looks at the frame.
    if (haveTool("ffmpeg"))
      frame = new Bytes(sourceFrame(720, 486));
  }
  static void TearDownTestSuite()
  {
    delete frame;
    // Cleared so that a repeated run of the suite can't meet a dangling pointer.
    frame = nullptr;
  }
  void SetUp() override
  {
    KVJPEG_NEED_TOOL("ffmpeg");
    // sourceFrame returns an empty buffer when ffmpeg fails, so a non-null pointer alone proves
    // nothing.
    ASSERT_TRUE(frame && !frame->empty());
  }
  static Bytes* frame;
};
Bytes* KVJpegEncode::frame = nullptr;

TEST_F(KVJpegEncode, EveryLayoutDecodesBackWithinPsnr35)
{
  for (uint32_t cls : kLayouts) {
    uint32_t rc = 1;
    // Bit 0 of the flags says that the source is 2vuy; the 32-bit test below leaves it clear.
    const Bytes rec = encode(*frame, cls | 1, 720, 486, 2, 9000, 0, 0, nullptr, nullptr, &rc);
    ASSERT_EQ(rc, 0u) << std::hex << cls;
    const Bytes out = decode(rec, 720, 486, 1, 0, &rc);
    ASSERT_EQ(rc, 0u) << std::hex << cls;
    ASSERT_EQ(out.size(), frame->size());
    // Each field on its own lines (a doubled field would not match the other).
    for (size_t first : {0, 1}) {
      const Bytes got = rows(out, 1440, first, 2, 243), want = rows(*frame, 1440, first, 2, 243);
      EXPECT_GE(psnr(got.data(), want.data(), want.size()), 35.0) << std::hex << cls << " field " << first;
    }
  }
}

TEST_F(KVJpegEncode, JpegLayoutsPassJpeginfoAndDecodeInDjpegAndFfmpeg)
{
  KVJPEG_NEED_TOOL("jpeginfo");
  KVJPEG_NEED_TOOL("djpeg");
  const Bytes even = rows(*frame, 1440, 0, 2, 243), odd = rows(*frame, 1440, 1, 2, 243);
  for (uint32_t cls : kLayouts) {
    if (!holdsJpeg(cls))
      continue;
    const Bytes rec = encode(*frame, cls | 1, 720, 486, 2);
    ASSERT_FALSE(rec.empty());
    const std::vector<Bytes> fields = splitFields(rec, cls);
    ASSERT_EQ(fields.size(), 2u) << std::hex << cls;
    for (const Bytes& f : fields) {
      EXPECT_TRUE(jpeginfoOk(f)) << std::hex << cls;
      EXPECT_FALSE(djpeg(f).empty()) << std::hex << cls;
      int w = 0, h = 0;
      Bytes got = ffmpegDecode2vuy(f, &w, &h);
      ASSERT_EQ(w, 720) << std::hex << cls;
      ASSERT_GE(h, 243) << std::hex << cls;
      // Some layouts code more than 243 lines (0x0100 has 248), so the extra rows at the bottom
      // are cut off. The height check above ensures that this only ever shortens the buffer.
      got.resize(even.size());
      Bytes wantEven = even, wantOdd = odd;
      if (cls == 0x0400) { // stored full range
        ccnvt_2vuy_scale(wantEven.data(), uint32_t(wantEven.size()), 1);
        ccnvt_2vuy_scale(wantOdd.data(), uint32_t(wantOdd.size()), 1);
      }
      // Which field comes first depends on the layout, so a match with either parity is accepted
      // here; the round-trip test above is the one that pins fields to lines.
      EXPECT_GE(std::max(psnr(got.data(), wantEven.data(), got.size()), psnr(got.data(), wantOdd.data(), got.size())),
                35.0)
          << std::hex << cls;
    }
  }
}

TEST_F(KVJpegEncode, FormatBDecodesInFfmpegMjpegbAndEqualsFormatA)
{
  const Bytes a = encode(*frame, 0x0400 | 1, 720, 486, 2);
  ASSERT_FALSE(a.empty());
  uint32_t rc = 1;
  const Bytes b = transcode(a, 0x0400, 0x1000, 720, 486, 2, 0, 0, &rc);
  ASSERT_EQ(rc, 0u);
  // Exact equality, not PSNR: going from format A to B rewraps the coded data without re-coding
  // it, so both must decode to the same bytes.
  EXPECT_EQ(decode(a, 720, 486, 1), decode(b, 720, 486, 1));
  EXPECT_EQ(decode(a, 720, 486, 0), decode(b, 720, 486, 0));
  int w = 0, h = 0;
  w = 720;
  Bytes got = ffmpegDecode2vuy(b, &w, &h, "-c:v mjpegb", "-f image2");
  ASSERT_EQ(w, 720);
  ASSERT_GE(h, 243);
  Bytes want = rows(*frame, 1440, 0, 2, 243);
  // Format A data is full range and the rewrapping keeps it so, hence the source rows are scaled
  // up before they meet ffmpeg's decode.
  ccnvt_2vuy_scale(want.data(), uint32_t(want.size()), 1);
  got.resize(want.size());
  EXPECT_GE(psnr(got.data(), want.data(), want.size()), 35.0);
}

TEST_F(KVJpegEncode, QualityMapsToLibjpegQuality)
{
  struct Case {
    uint32_t quality;
    uint8_t lumaDc;
  };
  // libjpeg's scaling of the Annex K tables: 95 -> 2, 50 -> 16, 100 -> 1.
  for (const Case& c : {Case{9500, 2}, Case{5000, 16}, Case{50, 1}, Case{0xFFFFFFFFu, 1}, Case{10000, 1}}) {
    const Bytes rec = encode(*frame, 0x0100 | 1, 720, 486, 2, c.quality);
    ASSERT_GT(rec.size(), 80u);
    EXPECT_EQ(rec[75], c.lumaDc) << c.quality; // DQT at 70: id at 74, first entry at 75
  }
}

TEST_F(KVJpegEncode, BlackLinesCodeEachFieldTallerWithBlackOnTop)
{
  const Bytes rec = encode(*frame, 0x0400 | 1, 720, 486, 2, 9000, 0, 16);
  ASSERT_GT(rec.size(), 700u);
  // The big-endian height in the SOF. The count of 16 is for both fields, so each gets 8: 8 + 243
  // = 251, and the next multiple of 8 is 256.
  EXPECT_EQ((rec[637] << 8 | rec[638]), 256); // 8 black + 243 picture lines, rounded up
  uint32_t rc = 1;
  // The decoder must be given the same count, or the black lines would stay in the picture.
  const Bytes out = decode(rec, 720, 486, 1, 16, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_GE(psnr(out.data(), frame->data(), frame->size()), 35.0);
}

TEST_F(KVJpegEncode, TrailersAndCallerTablesOfCodecCodes)
{
  uint8_t luma[64], chroma[64];
  for (int k = 0; k < 64; ++k) {
    // Luma runs from 2 to 9 and chroma from 3 to 18, so swapped or default tables can't pass the
    // comparisons below.
    luma[k] = uint8_t(2 + k / 8);
    chroma[k] = uint8_t(3 + k / 4);
  }
  // 0x8810xxxx, one field: FF D1 FF D9.
  const Bytes one = encode(*frame, 0x2300 | 1, 720, 486, 1, 9000, 0x88100000, 0, luma, chroma);
  ASSERT_GT(one.size(), 650u);
  EXPECT_EQ(Bytes(one.end() - 4, one.end()), (Bytes{0xFF, 0xD1, 0xFF, 0xD9}));
  EXPECT_EQ(0, memcmp(&one[34 + 5], luma, 64));     // DQT at 34, luma entries at 39
  // Marker, length and id take 5 bytes, so luma fills 39 to 102, the chroma id is at 103 and its
  // entries start at 104.
  EXPECT_EQ(0, memcmp(&one[34 + 70], chroma, 64));
  // 0x8810xxxx, two fields joined by RST1, decoding to the picture.
  const Bytes two = encode(*frame, 0x2300 | 1, 720, 486, 2, 9000, 0x88100000, 0, luma, chroma);
  uint32_t rc = 1;
  const Bytes out = decode(two, 720, 486, 1, 0, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_GE(psnr(out.data(), frame->data(), frame->size()), 35.0);
  EXPECT_EQ(Bytes(two.end() - 4, two.end()), (Bytes{0xFF, 0xD1, 0xFF, 0xD9}));
  // Other 0x880x codes: EOI without padding; plain codes: EOI, then 0xFF to a multiple of 4.
  const Bytes plain = encode(*frame, 0x2200 | 1, 720, 486, 1, 9000, 0);
  EXPECT_EQ(plain.size() % 4, 0u);
}

TEST_F(KVJpegEncode, AvrBareDataStaysInsideTheBuffer)
{
  Frame src(*frame);
  Bytes buf(frame->size() * 2 + 64, 0xEE);
  DFRAME dst{};
  dst.data = buf.data() + 16;
  // Leaves 16 guard bytes on each side of the area the encoder may use.
  dst.capacity = uint32_t(buf.size() - 32);
  ASSERT_EQ(KVJPEG_Encode(&src.f, &dst, 0x2100 | 1, 720, 486, 0, nullptr, nullptr, 0, 2, 0x88000000, 9000, 0), 0u);
  // Looks for writes in front of the data pointer.
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(buf[size_t(i)], 0xEE) << i;
  ASSERT_GT(dst.length, 100u);
  // Bare entropy data: no SOI at the start.
  EXPECT_FALSE(dst.data[0] == 0xFF && dst.data[1] == 0xD8);
}

TEST_F(KVJpegEncode, CapacityBoundsTheOutput)
{
  for (uint32_t cls : {0x0100u, 0x1000u, 0x1400u, 0x2300u}) {
    // Each size is too small for two fields of this frame, so every call must fail, and without
    // touching the 64 bytes behind the stated capacity.
    for (uint32_t cap : {100u, 700u, 5000u, 40000u}) {
      Frame src(*frame);
      Bytes buf(cap + 64, 0xEE);
      DFRAME dst{};
      dst.data = buf.data();
      dst.capacity = cap;
      const uint32_t rc =
          KVJPEG_Encode(&src.f, &dst, cls | 1, 720, 486, 0, nullptr, nullptr, 0, 2, 0, 9000, 0);
      EXPECT_NE(rc, 0u) << std::hex << cls << " " << cap;
      for (size_t i = cap; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0xEE) << std::hex << cls << " " << std::dec << cap;
    }
  }
}

TEST_F(KVJpegEncode, ThirtyTwoBitSourceAndSingleFieldFromEveryOtherLine)
{
  // 32-bit: the decode of a 32-bit encode is close to the 32-bit decode of the 2vuy encode.
  const Bytes rec2vuy = encode(*frame, 0x0400 | 1, 720, 486, 2);
  const Bytes bgrx = decode(rec2vuy, 720, 486, 0);
  ASSERT_FALSE(bgrx.empty());
  // No bit 0 here, as the source is the BGRX picture just decoded.
  const Bytes rec32 = encode(bgrx, 0x0400, 720, 486, 2);
  const Bytes back = decode(rec32, 720, 486, 0);
  EXPECT_GE(psnr(back.data(), bgrx.data(), bgrx.size()), 35.0);
  // One field of a 2vuy frame taken from every other line.
  Frame src(*frame);
  Frame dst(frame->size());
  ASSERT_EQ(KVJPEG_Encode(&src.f, &dst.f, 0x0400 | 1, 720, 243, 0, nullptr, nullptr, 0, 1, 0, 9000, 486), 0u);
  const Bytes half = decode(dst.out(), 720, 243, 1);
  const Bytes even = rows(*frame, 1440, 0, 2, 243);
  ASSERT_EQ(half.size(), even.size());
  EXPECT_GE(psnr(half.data(), even.data(), even.size()), 35.0);
}

} // namespace
