// KVJPEG_Transcode and KVJPEG_ChangeField: rewraps keep every field's
// picture, the AVR path shifts it by one block row over black, fields move
// as asked.
#include "layouts.h"

using namespace kvjpegtest;

namespace {

class KVJpegTranscode : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (haveTool("ffmpeg")) {
      frame = new Bytes(sourceFrame(720, 486));
      other = new Bytes(sourceFrame(720, 486, 7));
    }
  }
  static void TearDownTestSuite()
  {
    delete frame;
    delete other;
    frame = other = nullptr;
  }
  void SetUp() override
  {
    KVJPEG_NEED_TOOL("ffmpeg");
    ASSERT_TRUE(frame && !frame->empty());
    rec = encode(*frame, 0x0100 | 1, 720, 486, 2);
    ASSERT_FALSE(rec.empty());
  }
  static Bytes* frame;
  static Bytes* other;
  Bytes rec;
};
Bytes* KVJpegTranscode::frame = nullptr;
Bytes* KVJpegTranscode::other = nullptr;

TEST_F(KVJpegTranscode, RewrapsBetweenAllLayoutsKeepTheDecodedPicture)
{
  const Bytes want = decode(rec, 720, 486, 0);
  ASSERT_FALSE(want.empty());
  for (uint32_t a : kLayouts) {
    if (!rewrapped(a))
      continue;
    uint32_t rc = 1;
    const Bytes ra = transcode(rec, 0x0100, a, 720, 486, 2, 0, 0, &rc);
    ASSERT_EQ(rc, 0u) << std::hex << a;
    ASSERT_TRUE(decode(ra, 720, 486, 0) == want) << std::hex << a;
    for (uint32_t b : kLayouts) {
      if (!rewrapped(b))
        continue;
      const Bytes rb = transcode(ra, a, b, 720, 486, 2, 0, 0, &rc);
      ASSERT_EQ(rc, 0u) << std::hex << a << " -> " << b;
      ASSERT_TRUE(decode(rb, 720, 486, 0) == want) << std::hex << a << " -> " << b;
    }
  }
}

TEST_F(KVJpegTranscode, RewrapsKeepEachFieldsDjpegPicture)
{
  KVJPEG_NEED_TOOL("djpeg");
  const std::vector<Bytes> orig = splitFields(rec, 0x0100);
  ASSERT_EQ(orig.size(), 2u);
  std::vector<Bytes> want;
  for (const Bytes& f : orig)
    want.push_back(djpeg(f));
  for (uint32_t a : kLayouts) {
    if (!rewrapped(a))
      continue;
    const Bytes ra = transcode(rec, 0x0100, a, 720, 486);
    if (holdsJpeg(a)) {
      const std::vector<Bytes> fields = splitFields(ra, a);
      ASSERT_EQ(fields.size(), 2u) << std::hex << a;
      // Same pictures, in the layout's field order.
      const Bytes p0 = djpeg(fields[0]), p1 = djpeg(fields[1]);
      EXPECT_TRUE((p0 == want[0] && p1 == want[1]) || (p0 == want[1] && p1 == want[0])) << std::hex << a;
    }
    const Bytes back = transcode(ra, a, 0x0100, 720, 486);
    const std::vector<Bytes> fields = splitFields(back, 0x0100);
    ASSERT_EQ(fields.size(), 2u) << std::hex << a;
    EXPECT_TRUE(djpeg(fields[0]) == want[0]) << std::hex << a;
    EXPECT_TRUE(djpeg(fields[1]) == want[1]) << std::hex << a;
  }
}

// Fields that carry their own Huffman tables (ffmpeg's default): a rewrap
// keeps both pictures or refuses; it never answers success with the second
// field coded against the first field's tables.
TEST_F(KVJpegTranscode, RewrapsOfFieldsWithTheirOwnTablesKeepBothOrRefuse)
{
  const Bytes a = ffmpegJpeg("rwa", 720, 486, "field=bottom", 0, "-huffman optimal");
  const Bytes b = ffmpegJpeg("rwb", 720, 486, "field=top", 0, "-huffman optimal");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  int w = 0, h = 0;
  const Bytes refA = ffmpegDecode2vuy(a, &w, &h), refB = ffmpegDecode2vuy(b, &w, &h);
  ASSERT_EQ(h, 243);
  const Bytes own = cat(a, b);
  for (uint32_t l : kLayouts) {
    if (!rewrapped(l))
      continue;
    uint32_t rc = 1;
    const Bytes r = transcode(own, 0x0100, l, 720, 486, 2, 0, 0, &rc);
    if (rc != 0)
      continue;
    const Bytes out = decode(r, 720, 486, 1, 0, &rc);
    ASSERT_EQ(rc, 0u) << std::hex << l;
    ASSERT_EQ(out.size(), size_t(720) * 486 * 2) << std::hex << l;
    const Bytes odd = rows(out, 1440, 1, 2, 243), even = rows(out, 1440, 0, 2, 243);
    EXPECT_GE(psnr(odd.data(), refA.data(), refA.size()), 40.0) << std::hex << l;
    EXPECT_GE(psnr(even.data(), refB.data(), refB.size()), 40.0) << std::hex << l;
  }
}

TEST_F(KVJpegTranscode, AvrPathShiftsOneBlockRowOverBlackAndBack)
{
  KVJPEG_NEED_TOOL("djpeg");
  const std::vector<Bytes> orig = splitFields(rec, 0x0100);
  ASSERT_EQ(orig.size(), 2u);
  uint32_t rc = 1;
  const Bytes avr = transcode(rec, 0x0100, 0x2300, 720, 486, 2, 0, 8, &rc);
  ASSERT_EQ(rc, 0u);
  const std::vector<Bytes> fields = splitFields(avr, 0x2300);
  ASSERT_EQ(fields.size(), 2u);
  // 0x0100 writes the odd-line field first, 0x2300 the even-line one.
  for (int k = 0; k < 2; ++k) {
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    const Bytes src = pnmPixels(djpeg(orig[size_t(1 - k)]), &w0, &h0);
    const Bytes got = pnmPixels(djpeg(fields[size_t(k)]), &w1, &h1);
    ASSERT_EQ(w1, w0);
    ASSERT_EQ(h1, h0 + 8);
    const size_t row = size_t(w0) * 3;
    ASSERT_EQ(0, memcmp(got.data() + 8 * row, src.data(), src.size())) << "field " << k;
    int gw = 0, gh = 0;
    const Bytes luma = pnmPixels(djpeg(fields[size_t(k)], true), &gw, &gh);
    for (size_t i = 0; i < size_t(gw) * 8; ++i)
      ASSERT_NEAR(luma[i], 16, 1) << "field " << k << " sample " << i;
  }
  // And back: the source's pictures again.
  const Bytes back = transcode(avr, 0x2300, 0x0100, 720, 486, 2, 0, 0, &rc);
  ASSERT_EQ(rc, 0u);
  const std::vector<Bytes> again = splitFields(back, 0x0100);
  ASSERT_EQ(again.size(), 2u);
  for (int k = 0; k < 2; ++k)
    EXPECT_TRUE(djpeg(again[size_t(k)]) == djpeg(orig[size_t(k)])) << "field " << k;
}

TEST_F(KVJpegTranscode, AvrPathWithCallerTablesRequantises)
{
  uint8_t luma[64], chroma[64];
  for (int k = 0; k < 64; ++k) {
    luma[k] = uint8_t(4 + k / 4);
    chroma[k] = uint8_t(6 + k / 3);
  }
  uint32_t rc = 1;
  // 0x2400 carries the caller's tables; the AVR source side shifts up.
  const Bytes avr = transcode(rec, 0x0100, 0x2300, 720, 486, 2, 0, 8, &rc);
  ASSERT_EQ(rc, 0u);
  const Bytes avid = transcode(avr, 0x2300, 0x2400, 720, 486, 2, 0, 0, &rc, luma, chroma);
  ASSERT_EQ(rc, 0u);
  ASSERT_GT(avid.size(), 700u);
  EXPECT_EQ(0, memcmp(&avid[41 + 5], luma, 64)); // DQT at 41
  const Bytes a = decode(rec, 720, 486, 1), b = decode(avid, 720, 486, 1);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_GE(psnr(a.data(), b.data(), a.size()), 30.0);
}

TEST_F(KVJpegTranscode, SingleFieldToAvrWithTwoFieldsEndsWithEoi)
{
  const Bytes one = encode(*frame, 0x0400 | 1, 720, 243, 1);
  ASSERT_FALSE(one.empty());
  uint32_t rc = 1;
  const Bytes avr = transcode(one, 0x0400, 0x2300, 720, 486, 2, 0, 0, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(Bytes(avr.end() - 2, avr.end()), (Bytes{0xFF, 0xD9}));
  const Bytes out = decode(avr, 720, 486, 1);
  ASSERT_FALSE(out.empty());
  // Both fields are the one source field.
  EXPECT_TRUE(rows(out, 1440, 0, 2, 243) == rows(out, 1440, 1, 2, 243));
}

TEST_F(KVJpegTranscode, SourceFlagBitZeroTakesTheRewrapPath)
{
  uint32_t rc = 1;
  const Bytes a = transcode(rec, 0x2101, 0x0100, 720, 486, 2, 0, 0, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_TRUE(decode(a, 720, 486, 0) == decode(rec, 720, 486, 0));
}

TEST_F(KVJpegTranscode, UnparseableSourcesAnswerInvalidWithDstUntouched)
{
  Frame bad(Bytes(300, 0x11));
  Frame dst(4096);
  memset(dst.buf.data(), 0x5A, dst.buf.size());
  EXPECT_EQ(KVJPEG_Transcode(&bad.f, &dst.f, 0x0100, 0x0400, 720, 486, nullptr, nullptr, 0, 0, 2), KVJPEG_E_INVALID);
  EXPECT_EQ(KVJPEG_ChangeField(&dst.f, 3, &bad.f, 0xFFFFFFFFu, nullptr), KVJPEG_E_INVALID);
  for (uint8_t b : dst.buf)
    ASSERT_EQ(b, 0x5A);
  EXPECT_EQ(dst.f.length, 0u);
  // Too small a destination: refused, nothing past its capacity.
  Frame src(rec);
  Bytes small(600 + 64, 0x5A);
  DFRAME d{};
  d.data = small.data();
  d.capacity = 600;
  EXPECT_EQ(KVJPEG_Transcode(&src.f, &d, 0x0100, 0x0400, 720, 486, nullptr, nullptr, 0, 0, 2), KVJPEG_E_INVALID);
  EXPECT_EQ(KVJPEG_ChangeField(&d, 3, &src.f, 0xFFFFFFFFu, nullptr), KVJPEG_E_INVALID);
  for (size_t i = 600; i < small.size(); ++i)
    ASSERT_EQ(small[i], 0x5A);
}

TEST_F(KVJpegTranscode, ChangeFieldOperations)
{
  const Bytes rec2 = encode(*other, 0x0100 | 1, 720, 486, 2);
  const Bytes base = decode(rec, 720, 486, 1), base2 = decode(rec2, 720, 486, 1);
  const Bytes even = rows(base, 1440, 0, 2, 243), odd = rows(base, 1440, 1, 2, 243);
  const Bytes even2 = rows(base2, 1440, 0, 2, 243), odd2 = rows(base2, 1440, 1, 2, 243);
  auto change = [&](uint32_t op, const Bytes& in, const Bytes* in2, uint32_t flags = 0xFFFFFFFFu) {
    Frame s(in), d(in.size() * 3 + 4096);
    Frame s2(in2 ? *in2 : Bytes{});
    EXPECT_EQ(KVJPEG_ChangeField(&d.f, op, &s.f, flags, in2 ? &s2.f : nullptr), 0u) << op;
    return decode(d.out(), 720, 486, 1);
  };
  struct Case {
    uint32_t op;
    bool useSecond;
    const Bytes *wantEven, *wantOdd;
  };
  const Case cases[] = {
      {1, false, &even, &even},  {2, false, &odd, &odd},   {4, false, &odd, &odd},    {3, false, &odd, &even},
      {6, false, &odd, &odd},    {9, false, &even, &odd},  {5, true, &even, &odd2},   {6, true, &even, &even2},
      {7, true, &odd2, &odd},    {8, true, &even2, &odd},
  };
  for (const Case& c : cases) {
    const Bytes out = change(c.op, rec, c.useSecond ? &rec2 : nullptr);
    ASSERT_EQ(out.size(), base.size()) << c.op;
    EXPECT_TRUE(rows(out, 1440, 0, 2, 243) == *c.wantEven) << "op " << c.op;
    EXPECT_TRUE(rows(out, 1440, 1, 2, 243) == *c.wantOdd) << "op " << c.op;
  }
  // Swapping twice gives the record's own order; a new layout may be named.
  Frame s(rec), d1(rec.size() * 2), d2(rec.size() * 2);
  ASSERT_EQ(KVJPEG_ChangeField(&d1.f, 3, &s.f, 0x0400, nullptr), 0u);
  const Bytes once = d1.out();
  Frame s1(once);
  ASSERT_EQ(KVJPEG_ChangeField(&d2.f, 3, &s1.f, 0xFFFFFFFFu, nullptr), 0u);
  EXPECT_TRUE(decode(d2.out(), 720, 486, 0) == decode(rec, 720, 486, 0)); // 32-bit: format A's 2vuy is rescaled
  EXPECT_EQ(once[6], 'J'); // JFIF of format A
}

} // namespace

// A record whose frame headers claim a picture far larger than its data can
// carry is damaged: refused at once instead of decoding and requantising
// hundreds of megabytes of coefficients made up of nothing.
TEST_F(KVJpegTranscode, HeadersClaimingMoreBlocksThanTheDataCarryAreRefused)
{
  ASSERT_FALSE(frame->empty());
  const Bytes small = sourceFrame(64, 48);
  ASSERT_FALSE(small.empty());
  Bytes tiny = encode(small, 0x0100 | 1, 64, 48, 2);
  ASSERT_FALSE(tiny.empty());
  ASSERT_LT(tiny.size(), 8000u);
  int patched = 0;
  for (size_t i = 0; i + 9 < tiny.size(); ++i) {
    if (tiny[i] == 0xFF && tiny[i + 1] == 0xC0) {
      tiny[i + 5] = 0x08; // 2048 lines
      tiny[i + 6] = 0x00;
      tiny[i + 7] = 0x10; // 4096 samples
      tiny[i + 8] = 0x00;
      ++patched;
    }
  }
  ASSERT_GT(patched, 0);
  Frame src(tiny);
  Frame dst(8u << 20);
  const uint32_t rc = KVJPEG_Transcode(&src.f, &dst.f, 0x0100, 0x2300, 4096, 4096, nullptr, nullptr, 0, 8, 2);
  EXPECT_NE(rc, 0u);
  // The same record with its own size still transcodes.
  uint32_t ok = 1;
  const Bytes avr = transcode(encode(small, 0x0100 | 1, 64, 48, 2), 0x0100, 0x2300, 64, 48, 2, 0, 8, &ok);
  EXPECT_EQ(ok, 0u);
  EXPECT_FALSE(avr.empty());
}
