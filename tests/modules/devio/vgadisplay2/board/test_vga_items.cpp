// Display board mode items: writer set, the renderer's frame exchange, scope
// curve files, the host rules of the window items.
#include <stdio.h>
#include <string.h>

#include <string>

#include "deviomode.h"
#include "kvconfigkeys.h"
#include "vgaboardtest.h"

namespace {

using namespace vgatest;

MEDIACMD cmdOf(int32_t command, int32_t number, uint32_t flags = 0, int32_t value = -1)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.item = number;
  c.flags = flags;
  c.value = value;
  return c;
}

void putText(MEDIACMD* c, const char* text)
{
  ASSERT_TRUE(mcmdSetName(c, nullptr, text));
}

void setting(const char* name, const char* value)
{
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, name, const_cast<char*>(value), nullptr, 1), 0);
}

TEST(VgaHostLists, NamesMatchTheStartOfTheTextWithoutCase)
{
  static const struct {
    const char* list;
    const char* text;
    bool on;
  } kCases[] = {
      {"", "Editor", false},
      {"editor", "Editor Pro 5", true},
      {"Viewer; editor ,Other", "EDITOR", true},
      {"Viewer;Other", "Editor", false},
      {"Editor Pro", "Editor", false}, // the name is longer than the text
      {"Editor", "", false},
  };
  for (const auto& k : kCases) EXPECT_EQ(VgaNameOnList(k.list, k.text), k.on) << k.list << " / " << k.text;
}

TEST(VgaHostLists, HostedRectangleLimitsAndInset)
{
  static const struct {
    int32_t left, top, height, width;
    bool inset, exact;
    XJQRECT want;
  } kCases[] = {
      {10, 20, 100, 200, false, false, {10, 20, 210, 120}},
      {-5, 20000, 100, 200, false, false, {50, 50, 250, 150}},
      {-5, 20000, 100, 200, false, true, {-5, 20000, 195, 20100}},
      {10, 20, 100, 200, true, false, {10, 24, 206, 120}},
  };
  for (const auto& k : kCases) {
    const VgaHostedRect r = VgaHostedRectFor(k.left, k.top, k.height, k.width, k.inset, k.exact);
    EXPECT_EQ(r.rect.left, k.want.left);
    EXPECT_EQ(r.rect.top, k.want.top);
    EXPECT_EQ(r.rect.right, k.want.right);
    EXPECT_EQ(r.rect.bottom, k.want.bottom);
  }
}

TEST_F(VgaBoardTest, WriterSetWithoutPluginsAnswersTheFullSet)
{
  open();
  board->m_encodeFormat = 0xFFFFFFFFu;
  MEDIACMD c = cmdOf(15, 727, 0x40, 0x20);
  EXPECT_EQ(board->SetMode(&c), 0x20);
  EXPECT_EQ((uint32_t)c.start, 0x0A5E7DCFu);
  EXPECT_EQ(c.flags & 0x140u, 0x140u);
  MEDIACMD g = cmdOf(14, 727);
  EXPECT_EQ(board->SetMode(&g), 0x20);
}

TEST_F(VgaBoardTest, FrameExchangeGoesToTheRenderer)
{
  open();
  MEDIACMD g = cmdOf(14, 64010);
  EXPECT_EQ(board->SetMode(&g), 4); // the renderer's share format
  EXPECT_EQ(g.flags & 0x2550u, 0x2550u);
  EXPECT_EQ(g.speed, 0);
  // No new picture: nothing is loaded and the answer is 0.
  MEDIACMD s = cmdOf(15, 64010, 0x140, 7);
  s.start = 1;
  EXPECT_EQ(board->SetMode(&s), 0);
  EXPECT_EQ(s.value, 0);
}

// A picture the display thread finishes between the readiness check and the
// load is taken by the load: the answer must say so, or the surface drops a
// picture nobody draws again (a paused engine shows nothing).
TEST_F(VgaBoardTest, FrameExchangeReportsAPictureThatCameDuringTheLoad)
{
  open();
  ASSERT_NE(draw, nullptr);
  draw->newFrameReady = 0;
  draw->loadAnswer = 1;
  MEDIACMD s = cmdOf(15, 64010, 0x140, 7);
  s.start = 1;
  EXPECT_EQ(board->SetMode(&s), 1);
  EXPECT_EQ(s.value, 1);
  // Nothing new and nothing loaded stays 0.
  draw->loadAnswer = 0;
  MEDIACMD t = cmdOf(15, 64010, 0x140, 7);
  EXPECT_EQ(board->SetMode(&t), 0);
  EXPECT_EQ(t.value, 0);
}

// A scope slot's upload that its engine does not take goes on to the
// display's picture exchange, except a scope render thread's (marked scope
// only): that thread runs beside the GUI thread's paint, in a context of
// its own, and made and freed the display's pixel buffers under it.
int32_t g_scopeAnswer = 0;
int g_scopeCalls = 0;
int32_t fakeScope(CWaveVector*, CDevio*, MEDIACMD*)
{
  ++g_scopeCalls;
  return g_scopeAnswer;
}

TEST_F(VgaBoardTest, ScopeOnlySlotUploadsNeverReachTheDisplayExchange)
{
  open();
  ASSERT_NE(draw, nullptr);
  draw->newFrameReady = 1;
  draw->loadAnswer = 1;
  const auto saved = g_devioModeHooks.scopeSetMode;
  g_devioModeHooks.scopeSetMode = fakeScope;
  static const struct {
    bool engine;
    uint32_t flags;
    int32_t slot, scopeAnswer;
    int32_t answer, value;
    int scopeCalls, loads;
  } cases[] = {
      {true, 0x540 | MCMDF_SCOPE_ONLY, 0, 0, 0, 0, 1, 0},   // nothing for the plane: stays there
      {true, 0x540 | MCMDF_SCOPE_ONLY, 5, 1, 1, 9, 1, 0},   // the engine's upload
      {true, 0x540 | MCMDF_SCOPE_ONLY, 3, -1, -1, 9, 1, 0}, // the engine's refusal
      {false, 0x540 | MCMDF_SCOPE_ONLY, 2, 0, 0, 0, 0, 0},  // no engine
      {true, 0x540, 0, 0, 1, 1, 1, 1},                      // a GUI-thread tile: the display's picture
      {true, 0x140 | MCMDF_SCOPE_ONLY, 0, 0, 1, 1, 0, 1},   // no slot named: the display exchange
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags << " slot " << c.slot);
    board->m_scope = c.engine ? reinterpret_cast<CWaveVector*>(this) : nullptr; // never touched by the fake
    g_scopeAnswer = c.scopeAnswer;
    g_scopeCalls = 0;
    draw->loads = 0;
    MEDIACMD s = cmdOf(15, 64010, c.flags, 9);
    s.start = 1;
    s.end = c.slot;
    EXPECT_EQ(board->SetMode(&s), c.answer);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(g_scopeCalls, c.scopeCalls);
    EXPECT_EQ(draw->loads, c.loads);
  }
  board->m_scope = nullptr;
  g_devioModeHooks.scopeSetMode = saved;
}

TEST_F(VgaBoardTest, ScopeCurvesAreWrittenAndReadOnlyOnAllowedPaths)
{
  open();
  const std::string path = m_dir + "/curve.hsc";
  for (uint32_t i = 0; i < VGA_CURVE_VALUES; ++i) board->m_curves.tableC[i] = (int32_t)i - 100;
  MEDIACMD w = cmdOf(15, 64020, 0x40, 0x40000003);
  putText(&w, path.c_str());
  EXPECT_EQ(board->SetMode(&w), 0);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 0, SEEK_END);
  EXPECT_EQ(ftell(f), 1696);
  fclose(f);

  MEDIACMD r = cmdOf(15, 64020, 0x40, 2);
  putText(&r, path.c_str());
  board->SetMode(&r);
  EXPECT_EQ(board->m_curves.tableA[0], -100);
  EXPECT_EQ(board->m_curves.tableA[359], 259);
  EXPECT_EQ(board->m_curves.working[359], 259);
  MEDIACMD n = cmdOf(14, 64020, 0x40, 2);
  board->SetMode(&n);
  char name[VGA_CURVE_PATH] = "";
  DevioModeGetText(&n, MEDIACMD_TAG_SIZE, name, sizeof name);
  EXPECT_EQ(path, name);

  // A name climbing out of its folder is refused: nothing written or kept.
  const std::string bad = m_dir + "/../curve-out.hsc";
  MEDIACMD b = cmdOf(15, 64020, 0x40, 4);
  putText(&b, bad.c_str());
  board->SetMode(&b);
  EXPECT_EQ(fopen(bad.c_str(), "rb"), nullptr);
  EXPECT_EQ(path, board->m_curves.nameA);

  // A file that is not a curve leaves the table as it was.
  const std::string junk = m_dir + "/junk.hsc";
  f = fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("not a curve", f);
  fclose(f);
  EXPECT_EQ(VgaCurveLoad(junk.c_str(), board->m_curves.tableA), -2);
  EXPECT_EQ(board->m_curves.tableA[0], -100);

  MEDIACMD reset = cmdOf(15, 64020, 0x40, 0xFFFF);
  EXPECT_EQ(board->SetMode(&reset), 0xFFFF);
  EXPECT_EQ(board->m_curves.nameA[0], 0);
}

TEST_F(VgaBoardTest, HostNamesSelectHostMode)
{
  open();
  setting("HostNames", "OtherApp;Editor");
  VgaDisplay().ownerPid = 0;
  VgaDisplay().sizeMode = VGA_SIZE_NORMAL;
  board->m_ownsMonitor = 1;
  MEDIACMD c = cmdOf(15, 64000, 0x40, 1);
  putText(&c, "Editor Suite");
  board->SetMode(&c);
  EXPECT_TRUE(VgaDisplay().hostGiven.load());
  EXPECT_EQ(board->m_ownsMonitor, 0);
  EXPECT_EQ(VgaDisplay().sizeMode.load(), (uint32_t)VGA_SIZE_QUARTER);
  EXPECT_STREQ(VgaBoard().hostName, "Editor Suite");

  MEDIACMD g = cmdOf(14, 64001);
  board->SetMode(&g);
  EXPECT_EQ(g.flags & 0x2510u, 0x2510u);
  char text[64] = "";
  DevioModeGetText(&g, 0, text, sizeof text);
  EXPECT_STREQ(text, "Editor Suite");
  VgaDisplay().hostGiven = false;
  VgaDisplay().sizeMode = VGA_SIZE_FULLSCREEN;
}

TEST_F(VgaBoardTest, OtherTitlesLeaveHostModeOff)
{
  open();
  VgaDisplay().ownerPid = 0;
  MEDIACMD c = cmdOf(15, 64000, 0x40, 1);
  putText(&c, "Editor Suite");
  board->SetMode(&c);
  EXPECT_FALSE(VgaDisplay().hostGiven.load());
}

} // namespace

namespace {

using namespace vgatest;

// Rows of the 128 x 64 BGRA test picture: row y holds value(y) in every byte.
void fillRows(DFRAME* f, uint8_t even, uint8_t odd)
{
  for (int32_t y = 0; y < 64; ++y) memset(f->data + (size_t)y * 512, (y & 1) ? odd : even, 512);
}

TEST_F(VgaBoardTest, DeInterlaceModesOfTheDeInterlacerRebuildTheSecondField)
{
  static const struct {
    uint32_t mode;
    uint8_t row1;
  } kCases[] = {{3, 100}, {2, 100}, {1, 200}};
  open();
  board->m_signalFormat &= ~0x20000000u;
  for (const auto& k : kCases) {
    board->m_deinterlace = k.mode;
    DFRAME* f = picture(1);
    fillRows(f, 100, 200);
    ASSERT_EQ(board->PutPlayFrame(&f, 1, 0, 1), 0);
    DFRAME* q = static_cast<DFRAME*>(d_ListRemoveTail(board->m_playQ));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->data[512 + 7], k.row1) << k.mode;
    EXPECT_EQ(q->data[0], 100);
    DFrameMem(DFM_FREE, 0, 0, &q);
  }
}

// A stereo-3D record for frame n, with records printed.
void giveRecord(TestBoard* board, int32_t n)
{
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 64267;
  c.flags = 0x2140;
  c.value = n; // the frame the record belongs to
  c.start = 1; // records are printed
  const int32_t words[3] = {7, 8, 9};
  memcpy(c.data + 32, words, sizeof words);
  board->SetMode(&c);
  board->m_frameRecordValue = 1;
}

TEST_F(VgaBoardTest, StereoRecordIsPrintedAtTheFootOfItsFrame)
{
  open();
  giveRecord(board, 5);
  DFRAME* other = picture(4);
  memset(other->data, 0, other->capacity);
  board->PrepFrame(other);
  DFRAME* f = picture(5);
  memset(f->data, 0, f->capacity);
  board->PrepFrame(f);
  auto touched = [](const DFRAME* p, int32_t from, int32_t to) {
    for (size_t i = (size_t)from * 512; i < (size_t)to * 512; ++i)
      if (p->data[i]) return true;
    return false;
  };
  EXPECT_FALSE(touched(other, 0, 64));
  EXPECT_FALSE(touched(f, 0, 48));
  EXPECT_TRUE(touched(f, 48, 64));
  DFrameMem(DFM_FREE, 0, 0, &other);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

} // namespace

namespace {

using namespace vgatest;

// A stereo pair's record goes on the picture the pair is shown as: both
// eyes composed into one 32-bit picture, the record's line at its foot and
// nothing above it.
TEST_F(VgaBoardTest, StereoRecordIsPrintedOnTheComposedPair)
{
  open();
  // Two 8-bit 4:2:2 eyes of 128 x 64, side by side.
  board->m_vid.bmi.compression = VGA_FCC_3D08;
  board->m_vid.bmi.bitCount = 16;
  board->m_vid.bytesPerLine = 256;
  giveRecord(board, 5);
  DFRAME* f = picture(5);
  ASSERT_NE(f, nullptr);
  for (size_t i = 0; i + 1 < f->capacity; i += 2) {
    f->data[i] = 0x80; // black in both eyes
    f->data[i + 1] = 0x10;
  }
  board->PrepFrame(f);
  auto bright = [&](int32_t from, int32_t to) {
    int n = 0;
    for (int32_t y = from; y < to; ++y)
      for (int32_t x = 0; x < 128; ++x) {
        const uint8_t* p = f->data + (size_t)y * 512 + (size_t)x * 4;
        if (p[0] > 128 && p[1] > 128 && p[2] > 128) ++n;
      }
    return n;
  };
  EXPECT_EQ(bright(0, 48), 0) << "above the foot";
  EXPECT_GT(bright(48, 64), 20) << "no record at the foot of the composed picture";
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST(VgaStereoMux, CompositionsPickTheEyes)
{
  // 4 x 2 pictures: left eye bytes 10, right eye bytes 200.
  std::vector<uint8_t> L(32, 10), R(32, 200);
  static const struct {
    uint32_t mode;
    std::vector<uint8_t> pick; // first byte of each pixel, row by row
  } kCases[] = {
      {VGA_STEREO_LEFT, {10, 10, 10, 10, 10, 10, 10, 10}},
      {VGA_STEREO_RIGHT, {200, 200, 200, 200, 200, 200, 200, 200}},
      {VGA_STEREO_SIDE_BY_SIDE, {10, 10, 200, 200, 10, 10, 200, 200}},
      {VGA_STEREO_OVER_UNDER, {10, 10, 10, 10, 200, 200, 200, 200}},
      {VGA_STEREO_INTERLACED, {10, 10, 10, 10, 200, 200, 200, 200}},
      {VGA_STEREO_CHECKERBOARD, {10, 200, 10, 200, 200, 10, 200, 10}},
      {VGA_STEREO_SEAMLESS_SPLIT, {10, 200, 200, 200, 10, 200, 200, 200}}, // split at 1
      {VGA_STEREO_SEAMLESS_SPLIT | VGA_STEREO_SPLIT_HORIZONTAL, {10, 10, 10, 10, 200, 200, 200, 200}},
      {VGA_STEREO_DISSOLVE, {105, 105, 105, 105, 105, 105, 105, 105}},
      {VGA_STEREO_ONION_SKIN, {105, 105, 105, 105, 105, 105, 105, 105}},
      {VGA_STEREO_DIFFERENCE, {190, 190, 190, 190, 190, 190, 190, 190}},
      {VGA_STEREO_A_B, {33, 33, 33, 33, 33, 33, 33, 33}},       // 128 + (10 - 200) / 2
      {VGA_STEREO_SIDE_BY_SIDE_FULL, {10, 10, 200, 200, 10, 10, 200, 200}},
      {VGA_STEREO_MIRROR, {10, 10, 200, 200, 10, 10, 200, 200}},
      {VGA_STEREO_ANAGLYPH_RED_CYAN, {200, 200, 200, 200, 200, 200, 200, 200}}, // blue from the right
      {VGA_STEREO_WIPE, {200, 200, 10, 10, 200, 200, 10, 10}}, // the right eye wiped in half way
      {VGA_STEREO_LEFT | VGA_STEREO_INVERT, {245, 245, 245, 245, 245, 245, 245, 245}},
      {0x400000, {10, 10, 10, 10, 10, 10, 10, 10}},
  };
  for (const auto& k : kCases) {
    VgaStereoParams p;
    p.mode = k.mode;
    p.splitX = 1;
    p.splitY = 1;
    p.threshold = 0;
    p.wipe = 1;
    std::vector<uint8_t> out(32, 0);
    ASSERT_EQ(VgaStereoMux(L.data(), R.data(), out.data(), 4, 2, p), 0);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i * 4], k.pick[i]) << std::hex << k.mode << " pixel " << i;
  }
  VgaStereoParams p;
  EXPECT_EQ(VgaStereoMux(nullptr, R.data(), L.data(), 4, 2, p), -1);
}

// The flips turn an eye before it is composed.
TEST(VgaStereoMux, FlipsTurnTheirEyeOnly)
{
  // 2 x 2 eyes with a different first byte in every pixel.
  const std::vector<uint8_t> L = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  const std::vector<uint8_t> R = {5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0};
  static const struct {
    uint32_t mode;
    std::vector<uint8_t> pick;
  } kCases[] = {
      {VGA_STEREO_LEFT | VGA_STEREO_FLIP_H_LEFT, {2, 1, 4, 3}},
      {VGA_STEREO_LEFT | VGA_STEREO_FLIP_V_LEFT, {3, 4, 1, 2}},
      {VGA_STEREO_LEFT | VGA_STEREO_FLIP_H_RIGHT, {1, 2, 3, 4}},
      {VGA_STEREO_RIGHT | VGA_STEREO_FLIP_H_RIGHT, {6, 5, 8, 7}},
      {VGA_STEREO_RIGHT | VGA_STEREO_FLIP_V_RIGHT, {7, 8, 5, 6}},
  };
  for (const auto& k : kCases) {
    VgaStereoParams p;
    p.mode = k.mode;
    std::vector<uint8_t> out(16, 0);
    ASSERT_EQ(VgaStereoMux(L.data(), R.data(), out.data(), 2, 2, p), 0);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i * 4], k.pick[i]) << std::hex << k.mode << " pixel " << i;
  }
}

TEST_F(VgaBoardTest, StereoFramesAreComposedIntoTheRendererRows)
{
  open();
  board->m_vid.bmi.compression = VGA_FCC_3D32;
  board->m_3d[0] = VGA_STEREO_INTERLACED;
  const int32_t w = 128, h = 64;
  const size_t eye = (size_t)w * h * 4;
  DFRAME* src = picture(1, (uint32_t)(2 * eye));
  memset(src->data, 10, eye);
  memset(src->data + eye, 200, eye);
  // Rows of the renderer's surface are longer than the picture's.
  const uint32_t rowBytes = w * 4 + 64;
  DFRAME* dst = picture(2, rowBytes * h);
  memset(dst->data, 0, dst->capacity);
  ASSERT_EQ(board->DrawCopyImage(dst, rowBytes, dst->capacity, src), 0);
  EXPECT_EQ(dst->data[0], 10);
  EXPECT_EQ(dst->data[rowBytes], 200);
  EXPECT_EQ(dst->data[w * 4], 0); // the padding is not written
  // A frame holding one eye only is refused.
  src->length = (uint32_t)eye;
  EXPECT_EQ(board->DrawCopyImage(dst, rowBytes, dst->capacity, src), -1);
  board->m_vid.bmi.compression = 0;
  DFrameMem(DFM_FREE, 0, 0, &src);
  DFrameMem(DFM_FREE, 0, 0, &dst);
}

} // namespace

namespace {

using namespace vgatest;

// A codec provider standing in for a real decoder: every picture it makes
// is 32-bit rows of 0x42 bytes.
struct FakeCodec {
  int opens = 0, converts = 0;
  uint32_t lastCode = 0;
};
FakeCodec g_fake;

void* fakeOpen(void*, uint32_t, uint32_t code, uint32_t, uint32_t)
{
  ++g_fake.opens;
  g_fake.lastCode = code;
  return code == VGA_FCC_AP4H ? &g_fake : nullptr;
}
void fakeClose(void*) {}
int32_t fakeOk(void*, uint32_t, intptr_t) { return 0; }
int32_t fakeSpace(void*, uint32_t) { return 0; }
int32_t fakePrivate(void*, const void*, uint32_t*) { return 0; }
int32_t fakeConvert(void*, DFRAME*, DFRAME* dst)
{
  ++g_fake.converts;
  const uint32_t n = 128 * 64 * 4;
  if (dst->capacity < n) return KVCODEC_ERR_SPACE;
  memset(dst->data, 0x42, n);
  dst->length = n;
  return 0;
}

TEST_F(VgaBoardTest, CompressedFramesAreDecodedByThePreviewCodec)
{
  KVCODEC_PROVIDER p{};
  p.open = fakeOpen;
  p.close = fakeClose;
  p.setItem = fakeOk;
  p.setColorSpace = fakeSpace;
  p.setPrivateData = fakePrivate;
  p.convert = fakeConvert;
  kvcodecSetProvider(&p);
  g_fake = FakeCodec{};
  open();
  // Outside follow mode the board takes its own record.
  board->m_vid.bmi.compression = VGA_FCC_AP4H;
  board->SetInfo(&board->m_vid);
  ASSERT_NE(board->m_hPreviewCodec, nullptr);
  EXPECT_EQ(g_fake.lastCode, VGA_FCC_AP4H);
  board->m_vid.bmi.compression = VGA_FCC_AP4H;
  DFRAME* src = picture(1, 1000);
  const uint32_t rowBytes = 128 * 4 + 32;
  DFRAME* dst = picture(2, rowBytes * 64);
  memset(dst->data, 0, dst->capacity);
  ASSERT_EQ(board->DrawCopyImage(dst, rowBytes, dst->capacity, src), 0);
  EXPECT_EQ(g_fake.converts, 1);
  EXPECT_EQ(dst->data[rowBytes * 63 + 511], 0x42);
  EXPECT_EQ(dst->length, rowBytes * 64);

  // Back to a layout the board draws itself: the codec goes.
  board->m_vid.bmi.compression = 0;
  board->SetInfo(&board->m_vid);
  EXPECT_EQ(board->m_hPreviewCodec, nullptr);
  EXPECT_EQ(kvcodecOpenCount(), 0);
  kvcodecSetProvider(nullptr);
  DFrameMem(DFM_FREE, 0, 0, &src);
  DFrameMem(DFM_FREE, 0, 0, &dst);
}

} // namespace

namespace {

using namespace vgatest;

TEST_F(VgaBoardTest, DisplayLutFileIsReadOverTheCurve)
{
  static uint32_t lut[3][1024];
  for (auto& t : lut)
    for (uint32_t i = 0; i < 1024; ++i) t[i] = 7;
  EXPECT_EQ(VgaReadDisplayLut(m_dir.c_str(), lut), 1); // no file: unchanged
  EXPECT_EQ(lut[0][0], 7u);

  const std::string path = m_dir + "/defaultdvi.lut";
  std::vector<uint32_t> tables(3 * 1024);
  for (uint32_t i = 0; i < 1024; ++i) tables[i] = tables[1024 + i] = tables[2048 + i] = 1023 - i;
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(tables.data(), 4, 100, f); // a short file
  fclose(f);
  EXPECT_EQ(VgaReadDisplayLut(m_dir.c_str(), lut), -1);
  EXPECT_EQ(lut[0][0], 7u);

  f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(tables.data(), 4, tables.size(), f);
  fclose(f);
  EXPECT_EQ(VgaReadDisplayLut(m_dir.c_str(), lut), 0);
  EXPECT_EQ(lut[0][0], 255u);
  EXPECT_EQ(lut[2][1023], 0u);
  EXPECT_EQ(lut[1][512], 127u);
}

} // namespace
