// Thumbnail item 1000007: the answer table (status word, load, no picture,
// sizes out of range), fresh pictures from 'yuv2', v210 and RGB preview
// frames checked against the pixel converter at known colours, the cache,
// refusals of blocks too small, and the compressed copy. Every test checks
// that each preview frame is freed exactly once.
#include <gtest/gtest.h>

#include <zlib.h>

#include <vector>

#include "deviomode.h"
#include "fakeboard.h"
#include "pixconv.h"
#include "vclock.h"

namespace {

constexpr int32_t kItem = 1000007;
constexpr uint32_t kRgba = 0x1000000u, kPacked = 0x200000u;

DFRAMEMEM_STATS memStats()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  return s;
}

// A command block with room for `dataBytes` behind the header.
struct Block {
  explicit Block(uint32_t dataBytes = MEDIACMD_STD_DATA)
      : bytes(std::max<size_t>(sizeof(MEDIACMD), MEDIACMD_HEADER_SIZE + size_t(dataBytes)), 0xA5)
  {
    initMediaCmd(cmd(), MCMD_GET_ITEM);
    memset(bytes.data() + MEDIACMD_HEADER_SIZE, 0xA5, bytes.size() - MEDIACMD_HEADER_SIZE);
    cmd()->size = MEDIACMD_HEADER_SIZE + dataBytes;
    cmd()->item = kItem;
  }
  MEDIACMD* cmd() { return reinterpret_cast<MEDIACMD*>(bytes.data()); }
  const uint8_t* data() { return bytes.data() + MEDIACMD_HEADER_SIZE; }
  std::vector<uint8_t> answer() { return std::vector<uint8_t>(data(), data() + (cmd()->size - MEDIACMD_HEADER_SIZE)); }
  std::vector<uint8_t> bytes;
};

// UYVY bytes of one colour pair (U Y V Y).
struct Yuv {
  uint8_t y, u, v;
};
constexpr Yuv kRedish{81, 90, 240}, kBlueish{41, 240, 110}, kGrey{128, 128, 128};

// BGRA of one colour as the pixel converter gives it (BT.601, SD sizes).
std::vector<uint8_t> converted(Yuv c)
{
  uint8_t uyvy[4] = {c.u, c.y, c.v, c.y};
  uint8_t bgra[8] = {};
  PCFRAMEDESC s{PC_FMT_2VUY, 2, 1, 0, 0, 0}, d{PC_FMT_BGRA, 2, -1, 0, 0, 0};
  EXPECT_EQ(pcConvertFrame(&s, uyvy, &d, bgra), PC_OK);
  return {bgra[0], bgra[1], bgra[2], bgra[3]};
}

// W x H 'yuv2' picture: left half colour a, right half colour b.
std::vector<uint8_t> halves(uint32_t W, uint32_t H, Yuv a, Yuv b)
{
  std::vector<uint8_t> p(size_t(W) * H * 2);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; x += 2) {
      const Yuv& c = x < W / 2 ? a : b;
      uint8_t* q = &p[(size_t(y) * W + x) * 2];
      q[0] = c.u;
      q[1] = c.y;
      q[2] = c.v;
      q[3] = c.y;
    }
  return p;
}

class Thumbnail : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    before_ = memStats();
    savedHooks_ = g_devioModeHooks;
    board_.reset(new FakeBoard(0));
  }
  void TearDown() override
  {
    board_.reset();
    g_devioModeHooks = savedHooks_;
    DFRAMEMEM_STATS after = memStats();
    EXPECT_EQ(after.liveRecords, before_.liveRecords) << "preview frames leaked";
    EXPECT_EQ(after.badFrees, before_.badFrees) << "preview frames freed twice";
    DevioStoreTest::TearDown();
  }

  // The board's picture and the layout of its preview frames.
  void picture(uint32_t fourcc, int32_t W, int32_t H, uint32_t pitch, uint16_t bits = 16)
  {
    board_->m_vid.bmi.width = W;
    board_->m_vid.bmi.height = H;
    board_->m_vid.bmi.bitCount = bits;
    board_->m_vid.bytesPerLine = pitch;
    memset(board_->m_vid.palette, 0, sizeof(board_->m_vid.palette));
    board_->m_frameFormat.header.compression = fourcc;
  }

  void queuePreview(const std::vector<uint8_t>& bytes, int32_t number = 77)
  {
    DFRAME* f = fakeFrame(number, 1, uint32_t(bytes.size()));
    ASSERT_NE(f, nullptr);
    memcpy(f->data, bytes.data(), bytes.size());
    f->length = uint32_t(bytes.size());
    f->tc1 = 1234;
    f->tc2 = 5678;
    board_->TakeStatusWord(); // a viewer is watching
    board_->PreviewQueueAdd(&f, 1);
    ASSERT_EQ(f, nullptr);
    ASSERT_EQ(d_ListCount(board_->m_previewQ), 1u);
  }

  int32_t ask(Block& b, int32_t w, int32_t h, uint32_t flags = 0)
  {
    b.cmd()->start = w;
    b.cmd()->end = h;
    b.cmd()->flags |= flags;
    return board_->SetMode(b.cmd());
  }

  DFRAMEMEM_STATS before_{};
  DevioModeHooks savedHooks_{};
  std::unique_ptr<FakeBoard> board_;
};

uint32_t highLoad() { return 98; }
uint32_t lowLoad() { return 97; }

// ---------------------------------------------------------------------------
// Answers that carry no picture.

struct NoPictureCase {
  const char* name;
  int32_t width, height, value;
  uint32_t flags;
  uint32_t (*load)();
  bool preview;
  int32_t expected; // INT32_MAX: the board's status word
};

class ThumbnailNoPicture : public Thumbnail, public ::testing::WithParamInterface<NoPictureCase> {};

TEST_P(ThumbnailNoPicture, Answers)
{
  const NoPictureCase& c = GetParam();
  g_devioModeHooks.cpuUsage = c.load;
  picture(PC_FMT_2VUY, 64, 32, 128);
  if (c.preview) queuePreview(halves(64, 32, kGrey, kGrey));
  board_->m_previewAddMs = 4321;
  Block b;
  b.cmd()->value = c.value;
  const uint32_t size = b.cmd()->size;
  const int32_t expected = c.expected == INT32_MAX ? 4321 : c.expected;
  EXPECT_EQ(ask(b, c.width, c.height, c.flags), expected);
  EXPECT_EQ(b.cmd()->value, expected);
  EXPECT_EQ(b.cmd()->size, size);
  EXPECT_EQ(b.data()[0], 0xA5) << "data written";
}

INSTANTIATE_TEST_SUITE_P(
    Thumbnail, ThumbnailNoPicture,
    ::testing::Values(NoPictureCase{"ZeroSizeAnswersStatusWord", 0, 8, 1, 0, nullptr, true, INT32_MAX},
                      NoPictureCase{"ZeroHeightWithDataFlagAnswers0", 16, 0, 1, 0x2000, nullptr, true, 0},
                      NoPictureCase{"ZeroSizeOtherValueAnswers0", 0, 0, 5, 0, nullptr, true, 0},
                      NoPictureCase{"LoadOf98Refused", 16, 8, 0, 0, highLoad, true, -1},
                      NoPictureCase{"NoPreviewPicture", 16, 8, 0, 0, lowLoad, false, -1},
                      NoPictureCase{"NegativeWidth", -16, 8, 0, 0, nullptr, true, -1},
                      NoPictureCase{"WidthOver8192", 8193, 1, 0, 0, nullptr, true, -1},
                      NoPictureCase{"HugeHeight", 1, INT32_MAX, 0, 0, nullptr, true, -1}),
    [](const ::testing::TestParamInfo<NoPictureCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Fresh pictures.

// Every pixel left of the middle is `left`, every other `right`; with
// `blended`, the two columns either side of the middle (interpolated when
// scaling up) are only checked to lie between the two colours.
void expectHalves(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, const std::vector<uint8_t>& left,
                  const std::vector<uint8_t>& right, bool blended = false)
{
  ASSERT_EQ(px.size(), size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (blended && (x == w / 2 - 1 || x == w / 2)) {
        for (int c = 0; c < 4; ++c) {
          const uint8_t v = px[(size_t(y) * w + x) * 4 + c];
          ASSERT_GE(v, std::min(left[c], right[c]));
          ASSERT_LE(v, std::max(left[c], right[c]));
        }
        continue;
      }
      const std::vector<uint8_t>& want = x < w / 2 ? left : right;
      const uint8_t* p = &px[(size_t(y) * w + x) * 4];
      ASSERT_EQ(std::vector<uint8_t>(p, p + 4), want) << "pixel " << x << "," << y;
    }
}

std::vector<uint8_t> swapped(std::vector<uint8_t> c)
{
  std::swap(c[0], c[2]);
  return c;
}

TEST_F(Thumbnail, Yuv2PictureScaledToTheWantedSize)
{
  picture(PC_FMT_2VUY, 64, 32, 128);
  queuePreview(halves(64, 32, kRedish, kBlueish), 77);
  Block b;
  EXPECT_EQ(ask(b, 16, 8), 1);
  EXPECT_EQ(b.cmd()->size, MEDIACMD_HEADER_SIZE + 16u * 8 * 4);
  EXPECT_EQ(b.cmd()->flags & 0x82020u, 0x82020u);
  EXPECT_EQ(b.cmd()->speed, 77);
  EXPECT_EQ(b.cmd()->videoMask, 77u);
  EXPECT_EQ(b.cmd()->audioMask, 1234u);
  EXPECT_EQ(b.cmd()->dataMask, 5678u);
  expectHalves(b.answer(), 16, 8, converted(kRedish), converted(kBlueish));

  // The same picture in RGBA order (a different request: not from the cache).
  Block r;
  EXPECT_EQ(ask(r, 16, 8, kRgba), 1);
  expectHalves(r.answer(), 16, 8, swapped(converted(kRedish)), swapped(converted(kBlueish)));
}

// A planar 4:2:0 record names its luma plane's line (w); its preview
// pictures are the board's packed 4:2:2 ones, read by their own line (w x 2):
// read by the record's, the picture would be refused as too short.
TEST_F(Thumbnail, PlanarRecordsPackedPreviewIsReadByItsOwnLine)
{
  // Two sizes: the second answer is not the first one's cached picture.
  const struct {
    uint32_t record, w, h;
  } rows[] = {{0x30323449u, 16, 8}, {0x32315659u, 32, 16}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.record);
    picture(PC_FMT_2VUY, 64, 32, 64);
    board_->m_vid.bmi.compression = r.record;
    queuePreview(halves(64, 32, kRedish, kBlueish));
    Block b;
    EXPECT_EQ(ask(b, r.w, r.h), 1);
    expectHalves(b.answer(), r.w, r.h, converted(kRedish), converted(kBlueish));
  }
}

TEST_F(Thumbnail, V210PictureScaled)
{
  const uint32_t W = 48, H = 4;
  PCFRAMEDESC yuv{PC_FMT_2VUY, W, H, 0, 0, 0}, v210{PC_FMT_V210, W, H, 0, 0, 0};
  std::vector<uint8_t> src = halves(W, H, kRedish, kBlueish), packed(pcFrameBytes(&v210));
  ASSERT_EQ(pcConvertFrame(&yuv, src.data(), &v210, packed.data()), PC_OK);
  // Reference colours: the converter's own reading of the v210 picture
  // (through 8-bit 4:2:2, its one way to RGB).
  std::vector<uint8_t> back(src.size()), ref(size_t(W) * H * 4);
  PCFRAMEDESC bgra{PC_FMT_BGRA, W, -int32_t(H), 0, 0, 0};
  ASSERT_EQ(pcConvertFrame(&v210, packed.data(), &yuv, back.data()), PC_OK);
  ASSERT_EQ(pcConvertFrame(&yuv, back.data(), &bgra, ref.data()), PC_OK);
  std::vector<uint8_t> left(ref.begin(), ref.begin() + 4), right(ref.end() - 4, ref.end());

  picture(PC_FMT_V210, W, H, 128, 20);
  queuePreview(packed);
  Block b;
  EXPECT_EQ(ask(b, 12, 2), 1);
  expectHalves(b.answer(), 12, 2, left, right);
}

struct RgbCase {
  const char* name;
  uint32_t fourcc;
  uint16_t bits;
  uint32_t bytesPerPixel;
  bool rgbaMasks;
  std::vector<uint8_t> pixel;   // one source pixel, repeated
  std::vector<uint8_t> expected; // BGRA of the thumbnail
};

class ThumbnailRgb : public Thumbnail, public ::testing::WithParamInterface<RgbCase> {};

TEST_P(ThumbnailRgb, ConvertedToBgraWithOpaqueAlpha)
{
  const RgbCase& c = GetParam();
  const uint32_t W = 8, H = 4;
  picture(c.fourcc, W, H, W * c.bytesPerPixel, c.bits);
  if (c.rgbaMasks) {
    const uint32_t masks[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000u};
    memcpy(board_->m_vid.palette, masks, sizeof(masks));
  }
  std::vector<uint8_t> src;
  for (uint32_t i = 0; i < W * H; ++i) src.insert(src.end(), c.pixel.begin(), c.pixel.end());
  queuePreview(src);
  Block b;
  EXPECT_EQ(ask(b, 4, 2), 1);
  expectHalves(b.answer(), 4, 2, c.expected, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Thumbnail, ThumbnailRgb,
    ::testing::Values(RgbCase{"Bgr24GainsAlpha", 0, 24, 3, false, {10, 20, 30}, {10, 20, 30, 255}},
                      RgbCase{"Bgra32AlphaForcedOpaque", 0, 32, 4, false, {10, 20, 30, 0}, {10, 20, 30, 255}},
                      RgbCase{"RgbaMasksReordered", 3, 32, 4, true, {10, 20, 30, 40}, {30, 20, 10, 255}},
                      RgbCase{"Bgr48HighBytes", 0x42473438u, 48, 6, false, {0, 10, 0, 20, 0, 30}, {10, 20, 30, 255}},
                      RgbCase{"Rgb48HighBytes", 0x52473438u, 48, 6, false, {0, 10, 0, 20, 0, 30}, {30, 20, 10, 255}}),
    [](const ::testing::TestParamInfo<RgbCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Pictures that cannot be made, blocks too small.

TEST_F(Thumbnail, UnknownCompressionAnswers0AndFreesTheFrame)
{
  picture(PC_FOURCC('A', 'B', 'C', 'D'), 64, 32, 128);
  queuePreview(halves(64, 32, kGrey, kGrey), 9);
  board_->m_state.command = 0; // stopped: the picture leaves the queue
  Block b;
  EXPECT_EQ(ask(b, 16, 8), 0);
  EXPECT_EQ(b.cmd()->videoMask, 9u);
  EXPECT_EQ(b.cmd()->size, MEDIACMD_HEADER_SIZE + MEDIACMD_STD_DATA);
  EXPECT_EQ(board_->m_thumb, nullptr);
}

TEST_F(Thumbnail, PreviewFrameShorterThanThePictureAnswers0)
{
  picture(PC_FMT_2VUY, 64, 32, 128);
  queuePreview(std::vector<uint8_t>(128 * 8, 0x80)); // 8 rows of 32
  Block b;
  EXPECT_EQ(ask(b, 16, 8), 0);
  EXPECT_EQ(board_->m_thumb, nullptr);
}

TEST_F(Thumbnail, BlockTooSmallIsRefusedAndNothingWritten)
{
  picture(PC_FMT_2VUY, 64, 32, 128);
  queuePreview(halves(64, 32, kGrey, kGrey));
  // One byte short of the picture plus the 9-byte tag room.
  Block b(16 * 8 * 4 + MEDIACMD_TAG_SIZE - 1);
  const uint32_t size = b.cmd()->size;
  EXPECT_EQ(ask(b, 16, 8), 0);
  EXPECT_EQ(b.cmd()->size, size);
  for (size_t i = MEDIACMD_HEADER_SIZE; i < b.bytes.size(); ++i) ASSERT_EQ(b.bytes[i], 0xA5) << "byte " << i;
  EXPECT_EQ(d_ListCount(board_->m_previewQ), 1u) << "the picture stays for the next viewer";

  // Exactly large enough: answered.
  Block ok(16 * 8 * 4 + MEDIACMD_TAG_SIZE);
  EXPECT_EQ(ask(ok, 16, 8), 1);
  EXPECT_EQ(ok.cmd()->size, MEDIACMD_HEADER_SIZE + 16u * 8 * 4);
}

TEST_F(Thumbnail, LargeThumbnailInALargeBlock)
{
  picture(PC_FMT_2VUY, 64, 32, 128);
  queuePreview(halves(64, 32, kRedish, kBlueish));
  Block b(128 * 64 * 4 + 16);
  EXPECT_EQ(ask(b, 128, 64), 1);
  expectHalves(b.answer(), 128, 64, converted(kRedish), converted(kBlueish), true);
}

// ---------------------------------------------------------------------------
// Cache and compressed copy.

TEST_F(Thumbnail, RepeatedRequestAnswersTheCachedPicture)
{
  picture(PC_FMT_2VUY, 64, 32, 128);
  queuePreview(halves(64, 32, kRedish, kBlueish));
  Block first;
  ASSERT_EQ(ask(first, 16, 8), 1);
  ASSERT_NE(board_->m_thumb, nullptr);
  board_->m_clearQ(board_->m_previewQ); // no picture left: only the cache can answer

  board_->m_thumbMs = vsyncGetCurMs();
  Block again;
  EXPECT_EQ(ask(again, 16, 8), 1);
  EXPECT_EQ(again.answer(), first.answer());
  EXPECT_NE(again.cmd()->flags & 0x2000u, 0u);

  // Other size, other byte order, or a picture too old: not from the cache.
  Block other;
  EXPECT_EQ(ask(other, 16, 4), -1);
  Block rgba;
  EXPECT_EQ(ask(rgba, 16, 8, kRgba), -1);
  board_->m_thumbMs = vsyncGetCurMs() - 1000;
  Block old;
  EXPECT_EQ(ask(old, 16, 8), -1);
}

TEST_F(Thumbnail, CompressedCopyInflatesToThePicture)
{
  picture(PC_FMT_2VUY, 64, 32, 128);
  queuePreview(halves(64, 32, kRedish, kBlueish));
  Block plain;
  ASSERT_EQ(ask(plain, 16, 8), 1);
  const std::vector<uint8_t> pixels = plain.answer();

  Block packed;
  ASSERT_EQ(ask(packed, 16, 8, kPacked), 1);
  const std::vector<uint8_t> z = packed.answer();
  ASSERT_GT(z.size(), 0u);
  EXPECT_LT(z.size(), pixels.size());
  std::vector<uint8_t> out(pixels.size() + 64);
  uLongf outLen = out.size();
  ASSERT_EQ(uncompress(out.data(), &outLen, z.data(), z.size()), Z_OK);
  out.resize(outLen);
  EXPECT_EQ(out, pixels);

  // The compressed copy is cached too.
  board_->m_clearQ(board_->m_previewQ);
  board_->m_thumbMs = vsyncGetCurMs();
  Block again;
  EXPECT_EQ(ask(again, 16, 8, kPacked), 1);
  EXPECT_EQ(again.answer(), z);
}

} // namespace
