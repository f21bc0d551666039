// Edge cases of the layouts and the setting: field slots, heights, rescaling,
// unusable Huffman segments.
#include "kvcfg.h"
#include "pixconv.h"
#include "layouts.h"

using namespace kvjpegtest;

namespace {

class KVJpegEdges : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (haveTool("ffmpeg"))
      frame = new Bytes(sourceFrame(720, 486));
  }
  static void TearDownTestSuite()
  {
    delete frame;
    frame = nullptr;
  }
  void SetUp() override
  {
    KVJPEG_NEED_TOOL("ffmpeg");
    ASSERT_TRUE(frame && !frame->empty());
  }
  static Bytes* frame;
};
Bytes* KVJpegEdges::frame = nullptr;

TEST_F(KVJpegEdges, FirstFieldSettingExistsAfterTheFirstCall)
{
  const Bytes rec = encode(*frame, 0x0100 | 1, 720, 486, 2);
  ASSERT_FALSE(decode(rec, 720, 486, 1).empty());
  uint32_t v = 0xABCD;
  EXPECT_EQ(kvCFGValueDword(-1, "Brantor\\Codecs\\AvidJfifTiff", "FirstField", &v, 0), 0);
  EXPECT_NE(v, 0xABCDu);
}

TEST_F(KVJpegEdges, AvidJfifFieldIs248LinesAndWrittenFromTheOddLinesFirst)
{
  const Bytes rec = encode(*frame, 0x0100 | 1, 720, 486, 2);
  ASSERT_GT(rec.size(), 240u);
  EXPECT_EQ(rec[209] << 8 | rec[210], 248); // SOF at 204
  // The first field of the record is the odd lines' (slot 1).
  const std::vector<Bytes> fields = splitFields(rec, 0x0100);
  ASSERT_EQ(fields.size(), 2u);
  int w = 0, h = 0;
  Bytes first = ffmpegDecode2vuy(fields[0], &w, &h);
  first.resize(size_t(1440) * 243);
  const Bytes odd = rows(*frame, 1440, 1, 2, 243), even = rows(*frame, 1440, 0, 2, 243);
  EXPECT_GT(psnr(first.data(), odd.data(), odd.size()), psnr(first.data(), even.data(), even.size()));
}

TEST_F(KVJpegEdges, FormatBWithoutSecondFieldSharesItsData)
{
  const Bytes one = encode(*frame, 0x1000 | 1, 720, 243, 1);
  ASSERT_GT(one.size(), 640u);
  EXPECT_EQ(one[16] | one[17] | one[18] | one[19], 0); // next-field offset 0 ...
  const Bytes out = decode(one, 720, 486, 1);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(rows(out, 1440, 0, 2, 243) == rows(out, 1440, 1, 2, 243)); // ... both slots the same data
}

TEST_F(KVJpegEdges, RescalingFollowsLayoutAndWidth)
{
  // A 720-wide format-A picture is rescaled, a 720-wide AVI1 one is not: the
  // same data under the two layouts decode to different 2vuy, equal 32-bit.
  const Bytes a = encode(*frame, 0x0400 | 1, 720, 486, 2);
  const Bytes avi = transcode(a, 0x0400, 0x0100, 720, 486);
  ASSERT_FALSE(avi.empty());
  EXPECT_TRUE(decode(a, 720, 486, 0) == decode(avi, 720, 486, 0));
  Bytes scaled = decode(avi, 720, 486, 1);
  ccnvt_2vuy_scale(scaled.data(), uint32_t(scaled.size()), 0);
  EXPECT_TRUE(decode(a, 720, 486, 1) == scaled);
}

TEST_F(KVJpegEdges, AvidJfifRecordSplitsAtItsRst1)
{
  const Bytes two = encode(*frame, 0x2300 | 1, 720, 486, 2, 9000, 0x88100000);
  ASSERT_GT(two.size(), 700u);
  EXPECT_EQ(two[25], 2); // field count
  size_t rst1 = 0;
  for (size_t i = 646; i + 1 < two.size() && !rst1; ++i)
    if (two[i] == 0xFF && two[i + 1] == 0xD1)
      rst1 = i;
  ASSERT_NE(rst1, 0u);
  const Bytes out = decode(two, 720, 486, 1);
  const Bytes even = rows(out, 1440, 0, 2, 243), odd = rows(out, 1440, 1, 2, 243);
  const Bytes wantEven = rows(*frame, 1440, 0, 2, 243), wantOdd = rows(*frame, 1440, 1, 2, 243);
  EXPECT_GE(psnr(even.data(), wantEven.data(), even.size()), 35.0);
  EXPECT_GE(psnr(odd.data(), wantOdd.data(), odd.size()), 35.0);
}

TEST_F(KVJpegEdges, UnusableHuffmanSegmentGoesToLibjpegsOwnReading)
{
  // Two fields whose Huffman segment names table 5: libjpeg reads the
  // fields' markers itself and refuses them; the answer is its error code.
  Bytes top = ffmpegJpeg("e_top", 720, 486, "field=top");
  Bytes bottom = ffmpegJpeg("e_bottom", 720, 486, "field=bottom");
  ASSERT_FALSE(top.empty());
  for (Bytes* b : {&top, &bottom})
    for (size_t i = 2; i + 4 < b->size(); ++i)
      if ((*b)[i] == 0xFF && (*b)[i + 1] == 0xC4) {
        (*b)[i + 4] = 0x05;
        break;
      }
  uint32_t rc = 0;
  decode(cat(bottom, top), 720, 486, 1, 0, &rc);
  EXPECT_EQ(rc, KVJPEG_E_IJG);
}

} // namespace

namespace {

// A markerless 0x1100 record around the data of a format-B field: table
// entries in the top bytes of words 1..64 and 66..129, data from byte 524.
TEST_F(KVJpegEdges, MarkerlessWordRecordDecodesLikeFormatB)
{
  const Bytes b = encode(*frame, 0x1000 | 1, 720, 243, 1);
  ASSERT_GT(b.size(), 700u);
  const uint32_t fieldSize = uint32_t(b[8]) << 24 | b[9] << 16 | b[10] << 8 | b[11];
  Bytes rec(524, 0);
  for (int k = 0; k < 64; ++k) {
    rec[4 * (1 + k) + 3] = b[51 + k];
    rec[4 * (66 + k) + 3] = b[116 + k];
  }
  rec.insert(rec.end(), b.begin() + 640, b.begin() + fieldSize);
  const Bytes want = decode(b, 720, 486, 1);
  ASSERT_FALSE(want.empty());
  // Both are unstuffed data of one field under the standard Huffman tables;
  // this layout is not rescaled at 720 wide, format B always is.
  Bytes got = decode(rec, 720, 486, 1);
  ASSERT_EQ(got.size(), want.size());
  ccnvt_2vuy_scale(got.data(), uint32_t(got.size()), 0);
  EXPECT_GE(psnr(got.data(), want.data(), want.size()), 45.0);
}

} // namespace

namespace {

// Fields of 4:4:4 JPEG images take the components' own sampling on the
// primed path: the whole width decodes.
TEST(KVJpegSampling, FullChromaFieldsDecodeAtFullWidth)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes top = ffmpegJpeg("s444top", 720, 486, "field=top,format=yuvj444p", 0, "-huffman default -pix_fmt yuvj444p");
  const Bytes bottom =
      ffmpegJpeg("s444bottom", 720, 486, "field=bottom,format=yuvj444p", 0, "-huffman default -pix_fmt yuvj444p");
  ASSERT_FALSE(top.empty());
  int w = 0, h = 0;
  const Bytes refTop = ffmpegDecode2vuy(top, &w, &h);
  ASSERT_EQ(w, 720);
  uint32_t rc = 1;
  const Bytes out = decode(cat(bottom, top), 720, 486, 1, 0, &rc);
  ASSERT_EQ(rc, 0u);
  const Bytes even = rows(out, 1440, 0, 2, 243);
  // The right half too: a half-width decode would leave it black.
  double worst = 99;
  for (size_t y = 0; y < 243; ++y)
    worst = std::min(worst, psnr(&even[y * 1440 + 720], &refTop[y * 1440 + 720], 720));
  EXPECT_GE(psnr(even.data(), refTop.data(), refTop.size()), 35.0);
  EXPECT_GE(worst, 25.0);
}

} // namespace

namespace {

// A 2vuy row of odd width ends with a Cb and a Y: the last column's colour
// comes from its own row, never from the next row's first byte (nor from
// past the end of the frame on the last row).
TEST(KVJpegOddWidth, LastColumnTakesItsChromaFromItsOwnRow)
{
  const uint32_t w = 721, h = 16, rowBytes = w * 2;
  Bytes frame(size_t(rowBytes) * h, 128);
  for (uint32_t y = 0; y < h; ++y)
    frame[size_t(y) * rowBytes] = 255; // the first Cb of each row: strong blue
  uint32_t rc = 1;
  const Bytes rec = encode(frame, 0x0000 | 1, w, h, 1, 9000, 0, 0, nullptr, nullptr, &rc);
  ASSERT_EQ(rc, 0u);
  const Bytes out = decode(rec, w, h, 0, 0, &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(out.size(), size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* px = &out[(size_t(y) * w + (w - 1)) * 4]; // B G R X
    EXPECT_LE(std::abs(int(px[2]) - int(px[1])), 12) << "row " << y;
    EXPECT_LE(std::abs(int(px[0]) - int(px[1])), 12) << "row " << y;
  }
}

} // namespace

namespace {

// Format A with the Aurora Igniter comment, built from a format-A field:
// read like format A, and both records' flags marked for its class.
TEST_F(KVJpegEdges, AuroraIgniterRecordDecodesAndMarksTheFlags)
{
  const Bytes a = encode(*frame, 0x0400 | 1, 720, 243, 1);
  ASSERT_GT(a.size(), 700u);
  const uint32_t fieldSize = uint32_t(a[46]) << 24 | a[47] << 16 | a[48] << 8 | a[49];
  Bytes rec = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x2A};
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      rec.push_back(uint8_t(v >> s));
  };
  const uint32_t size = fieldSize - 665 + 680;
  be32(0);
  rec.insert(rec.end(), {'m', 'j', 'p', 'g'});
  for (uint32_t v : {size, size, 0u, 93u, 227u, 647u, 666u, 680u})
    be32(v);
  const std::string text = "Aurora Design Inc Igniter Mark 2";
  rec.insert(rec.end(), {0xFF, 0xFE, 0x00, 45});
  rec.insert(rec.end(), text.begin(), text.end());
  rec.resize(93, 0);
  rec.insert(rec.end(), a.begin() + 78, a.begin() + long(fieldSize)); // DQT, DHT, SOF, SOS, data
  ASSERT_EQ(rec.size(), size_t(size));
  Frame src(rec);
  Frame dst(size_t(720) * 486 * 4);
  src.f.flags = 0x00300000;
  dst.f.flags = 0x00100000;
  ASSERT_EQ(KVJPEG_Decode(&src.f, &dst.f, 0, 0, 720, 486), 0u);
  EXPECT_EQ(src.f.flags & 0x00700000u, 0x00400000u);
  EXPECT_EQ(dst.f.flags & 0x00700000u, 0x00400000u);
  EXPECT_TRUE(dst.out() == decode(a, 720, 486, 0));
}

} // namespace
