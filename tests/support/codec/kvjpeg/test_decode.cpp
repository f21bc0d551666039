// KVJPEG_Decode against ffmpeg's and djpeg's decodes of the same records.
#include "kvjpeg_fixtures.h"

using namespace kvjpegtest;

namespace {

// Each test builds a JPEG record with an outside encoder, runs KVJPEG_Decode on it and compares
// the pixels with an outside decode of the same bytes, so the tests don't rest on the library's
// own encoder. Most comparisons use PSNR, since two correct decoders may round differently.
// Two-field records are made by joining two separately coded images, and the output is then pulled
// apart again by line parity to match each reference. Later tests cover cropping, range, 32-bit
// output, buffer bounds and flags.
TEST(KVJpegDecode, SingleImageFillsEveryLineWithinPsnr40OfFfmpeg)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes jpg = ffmpegJpeg("full486", 720, 486);
  ASSERT_FALSE(jpg.empty());
  int w = 0, h = 0;
  const Bytes ref = ffmpegDecode2vuy(jpg, &w, &h);
  ASSERT_EQ(w, 720);
  ASSERT_EQ(h, 486);
  // Starts non-zero, so the 0 checked below must have been written by the call.
  uint32_t rc = 1;
  const Bytes out = decode(jpg, 720, 486, 1, 0, &rc);
  ASSERT_EQ(rc, 0u);
  // 2vuy takes two bytes a pixel, so a row is 1440 bytes and the frame 699840.
  ASSERT_EQ(out.size(), size_t(720) * 486 * 2);
  EXPECT_GE(psnr(out.data(), ref.data(), ref.size()), 40.0);
}

TEST(KVJpegDecode, TwoFieldRecordPutsFieldsOnAlternateLines)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  // NTSC order: the record's first field is the one of the odd lines.
  const Bytes bottom = ffmpegJpeg("bottom", 720, 486, "field=bottom");
  const Bytes top = ffmpegJpeg("top", 720, 486, "field=top");
  ASSERT_FALSE(bottom.empty());
  ASSERT_FALSE(top.empty());
  int w = 0, h = 0;
  const Bytes refTop = ffmpegDecode2vuy(top, &w, &h);
  // Fixes the reference at one field's height; the PSNR below reads refTop.size() bytes from both
  // buffers, so a taller reference would run past the 243 extracted rows.
  ASSERT_EQ(h, 243);
  const Bytes refBottom = ffmpegDecode2vuy(bottom, &w, &h);
  uint32_t rc = 1;
  const Bytes out = decode(cat(bottom, top), 720, 486, 1, 0, &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(out.size(), size_t(720) * 486 * 2);
  // Starting at row 0 or 1 and stepping by 2 takes 243 rows out of 486, which undoes the
  // interleaving. Swapped fields would put each one against the wrong reference.
  const Bytes even = rows(out, 1440, 0, 2, 243), odd = rows(out, 1440, 1, 2, 243);
  EXPECT_GE(psnr(even.data(), refTop.data(), refTop.size()), 40.0);
  EXPECT_GE(psnr(odd.data(), refBottom.data(), refBottom.size()), 40.0);
  // PAL order (576 lines): the first field is the even lines.
  const Bytes palTop = ffmpegJpeg("paltop", 720, 576, "field=top");
  const Bytes palBottom = ffmpegJpeg("palbottom", 720, 576, "field=bottom");
  const Bytes refPalTop = ffmpegDecode2vuy(palTop, &w, &h);
  ASSERT_EQ(h, 288);
  // The same two filters as above, but joined in the opposite order: at 576 lines the top field
  // leads the record.
  const Bytes pal = decode(cat(palTop, palBottom), 720, 576, 1, 0, &rc);
  ASSERT_EQ(rc, 0u);
  const Bytes palEven = rows(pal, 1440, 0, 2, 288);
  EXPECT_GE(psnr(palEven.data(), refPalTop.data(), refPalTop.size()), 40.0);
}

// ffmpeg's default for motion JPEG gives every image its own optimal Huffman
// tables: each field must be decoded with the tables it carries.
TEST(KVJpegDecode, EachFieldUsesItsOwnHuffmanTables)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  struct Case {
    int height, fieldLines;
    const char *first, *second;
  };
  for (const Case& k : {Case{486, 243, "field=bottom", "field=top"}, Case{576, 288, "field=top", "field=bottom"}}) {
    SCOPED_TRACE(k.height);
    // The height goes into the name to keep the two passes' images apart.
    const std::string tag = "own" + std::to_string(k.height);
    const Bytes a = ffmpegJpeg(tag + "a", 720, k.height, k.first, 0, "-huffman optimal");
    const Bytes b = ffmpegJpeg(tag + "b", 720, k.height, k.second, 0, "-huffman optimal");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    int w = 0, h = 0;
    const Bytes refA = ffmpegDecode2vuy(a, &w, &h);
    ASSERT_EQ(h, k.fieldLines);
    const Bytes refB = ffmpegDecode2vuy(b, &w, &h);
    ASSERT_EQ(h, k.fieldLines);
    uint32_t rc = 1;
    // The tables of b follow the entropy data of a, so a decoder that kept the first field's
    // tables would misread the second.
    const Bytes out = decode(cat(a, b), 720, k.height, 1, 0, &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(out.size(), size_t(720) * k.height * 2);
    // 486 lines: the first field is the odd lines; 576: the even lines.
    const int firstRow = k.height == 576 ? 0 : 1;
    // 1 - firstRow is the other parity: at 486 lines a is read from row 1 and b from row 0, at 576
    // the other way round.
    const Bytes fa = rows(out, 1440, firstRow, 2, k.fieldLines), fb = rows(out, 1440, 1 - firstRow, 2, k.fieldLines);
    EXPECT_GE(psnr(fa.data(), refA.data(), refA.size()), 40.0);
    EXPECT_GE(psnr(fb.data(), refB.data(), refB.size()), 40.0);
  }
}

TEST(KVJpegDecode, SingleFieldIsLineDoubled)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes field = ffmpegJpeg("single", 720, 486, "field=top");
  int w = 0, h = 0;
  const Bytes ref = ffmpegDecode2vuy(field, &w, &h);
  uint32_t rc = 1;
  const Bytes out = decode(field, 720, 486, 1, 0, &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(out.size(), size_t(720) * 486 * 2);
  // Compares the pairs 0/1, 2/3 up to 484/485, byte for byte, because a doubled line is a copy and
  // not a second decode.
  for (size_t y = 0; y + 1 < 486; y += 2)
    ASSERT_EQ(0, memcmp(&out[y * 1440], &out[(y + 1) * 1440], 1440)) << "line " << y;
  // The even lines are enough here, as the loop has shown that the odd ones equal them.
  const Bytes even = rows(out, 1440, 0, 2, 243);
  EXPECT_GE(psnr(even.data(), ref.data(), ref.size()), 40.0);
}

TEST(KVJpegDecode, BlackLinesAreCroppedPerField)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  // Fields coded 720 x 256: 8 black lines above 243 picture lines.
  const Bytes top = ffmpegJpeg("btop", 720, 486, "field=top,pad=720:256:0:8");
  const Bytes bottom = ffmpegJpeg("bbottom", 720, 486, "field=bottom,pad=720:256:0:8");
  int w = 0, h = 0;
  const Bytes refTop = ffmpegDecode2vuy(top, &w, &h);
  ASSERT_EQ(h, 256);
  const Bytes refBottom = ffmpegDecode2vuy(bottom, &w, &h);
  uint32_t rc = 1;
  // The count covers both fields: 16 means 8 lines off the top of each.
  const Bytes out = decode(cat(bottom, top), 720, 486, 1, 16, &rc);
  ASSERT_EQ(rc, 0u);
  const Bytes even = rows(out, 1440, 0, 2, 243), odd = rows(out, 1440, 1, 2, 243);
  // Rows 8 to 250 of the 256 coded ones hold the picture; the 5 below them are padding too.
  const Bytes wantTop = rows(refTop, 1440, 8, 1, 243), wantBottom = rows(refBottom, 1440, 8, 1, 243);
  EXPECT_GE(psnr(even.data(), wantTop.data(), wantTop.size()), 40.0);
  EXPECT_GE(psnr(odd.data(), wantBottom.data(), wantBottom.size()), 40.0);
  // 7 is used as it is; 12 is no known count: no cropping.
  const Bytes seven = decode(cat(bottom, top), 720, 486, 1, 7, &rc);
  ASSERT_EQ(rc, 0u);
  // With 7 lines cropped, the output starts on the last black line, row 7, and ends one picture
  // line early.
  const Bytes want7 = rows(refTop, 1440, 7, 1, 243), got7 = rows(seven, 1440, 0, 2, 243);
  EXPECT_GE(psnr(got7.data(), want7.data(), want7.size()), 40.0);
  const Bytes twelve = decode(cat(bottom, top), 720, 486, 1, 12, &rc);
  ASSERT_EQ(rc, 0u);
  // Without cropping, the 243 lines are 8 black ones and the first 235 of the picture.
  const Bytes want0 = rows(refTop, 1440, 0, 1, 243), got0 = rows(twelve, 1440, 0, 2, 243);
  EXPECT_GE(psnr(got0.data(), want0.data(), want0.size()), 40.0);
}

TEST(KVJpegDecode, Height248Gives243Lines)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes jpg = ffmpegJpeg("h248", 720, 248);
  int w = 0, h = 0;
  const Bytes ref = ffmpegDecode2vuy(jpg, &w, &h);
  uint32_t rc = 1;
  const Bytes out = decode(jpg, 720, 248, 1, 0, &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(out.size(), size_t(720) * 243 * 2);
  // The reference has all 248 lines, so the length comes from the output: the first 243 lines must
  // match and the last 5 are dropped.
  EXPECT_GE(psnr(out.data(), ref.data(), out.size()), 40.0);
}

TEST(KVJpegDecode, NarrowPicturesAreRescaledToStudioRange)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes jpg = ffmpegJpeg("w640", 640, 480);
  int w = 0, h = 0;
  // ffmpeg's decode is converted before comparing, because at 640 wide the decoder's 2vuy output
  // is rescaled, unlike the 720-wide cases above.
  const Bytes ref = toStudio(ffmpegDecode2vuy(jpg, &w, &h));
  uint32_t rc = 1;
  const Bytes out = decode(jpg, 640, 480, 1, 0, &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(out.size(), ref.size());
  EXPECT_GE(psnr(out.data(), ref.data(), ref.size()), 40.0);
}

TEST(KVJpegDecode, ThirtyTwoBitWithinOneOfDjpegFast)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  KVJPEG_NEED_TOOL("cjpeg");
  KVJPEG_NEED_TOOL("djpeg");
  const std::string ppm = path("src320.ppm"), jpg = path("c320.jpg"), ref = path("c320ref.ppm");
  ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 '" + ppm + "'"));
  ASSERT_TRUE(run("cjpeg -sample 2x1 -quality 90 -outfile '" + jpg + "' '" + ppm + "'"));
  // The fast DCT is asked for because the limit below is one step per sample, too tight for a
  // different transform.
  ASSERT_TRUE(run("djpeg -dct fast -pnm -outfile '" + ref + "' '" + jpg + "'"));
  const Bytes want = readFile(ref);
  // Strictly greater, since a header precedes the pixels; it also keeps the subtraction below from
  // wrapping.
  ASSERT_GT(want.size(), size_t(320) * 240 * 3);
  // Counts back 320 * 240 * 3 = 230400 bytes from the end, which skips the PNM header without
  // parsing it.
  const uint8_t* rgb = want.data() + want.size() - size_t(320) * 240 * 3;
  uint32_t rc = 1;
  const Bytes out = decode(readFile(jpg), 320, 240, 0, 0, &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(out.size(), size_t(320) * 240 * 4);
  int worst = 0;
  for (size_t i = 0; i < size_t(320) * 240; ++i)
    for (int k = 0; k < 3; ++k)
      worst = std::max(worst, std::abs(int(out[i * 4 + k]) - int(rgb[i * 3 + 2 - k])));
  EXPECT_LE(worst, 1);
}

TEST(KVJpegDecode, CallerWidthAndCapacityBoundTheOutput)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes jpg = ffmpegJpeg("wide", 800, 240);
  int w = 0, h = 0;
  const Bytes ref = ffmpegDecode2vuy(jpg, &w, &h);
  // The caller's frame is 720 wide: every line is cropped to it.
  Frame src(jpg);
  // 64 bytes more than the picture needs, filled with a pattern to show any write past its end.
  Frame dst(size_t(720) * 240 * 2 + 64);
  memset(dst.buf.data(), 0xAB, dst.buf.size());
  ASSERT_EQ(KVJPEG_Decode(&src.f, &dst.f, 1, 0, 720, 240), 0u);
  EXPECT_EQ(dst.f.length, 720u * 240 * 2);
  for (size_t i = size_t(720) * 240 * 2; i < dst.buf.size(); ++i)
    ASSERT_EQ(dst.buf[i], 0xAB);
  double worst = 99;
  for (int y = 0; y < 240; ++y)
    worst = std::min(worst, psnr(&dst.buf[size_t(y) * 1440], &ref[size_t(y) * 1600], 1440));
  EXPECT_GE(worst, 35.0);
  // Too small a frame is refused and left alone.
  Frame small(1000);
  memset(small.buf.data(), 0xCD, small.buf.size());
  EXPECT_EQ(KVJPEG_Decode(&src.f, &small.f, 1, 0, 720, 240), KVJPEG_E_INVALID);
  for (uint8_t b : small.buf)
    ASSERT_EQ(b, 0xCD);
}

TEST(KVJpegDecode, OutputFlagsAreSet)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes jpg = ffmpegJpeg("flags", 64, 48);
  Frame src(jpg);
  // Exactly the 6144 bytes of the picture: a capacity with nothing to spare must be accepted.
  Frame dst(size_t(64) * 48 * 2);
  ASSERT_EQ(KVJPEG_Decode(&src.f, &dst.f, 1, 0, 64, 48), 0u);
  // Both bits must be set; the mask leaves the other flags unchecked.
  EXPECT_EQ(dst.f.flags & 0x10020000u, 0x10020000u);
  // The caller's record is not changed.
  EXPECT_EQ(src.out(), jpg);
}

} // namespace
