// The display board's open and close, format setting, frame intake and mode
// items.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <QGuiApplication>
#include <QScreen>

#include "devio.h"
#include "kvconfigkeys.h"
#include "vgaboardtest.h"
#include "xvfb.h"

namespace {

using namespace vgatest;

// --- Open, close, no display ---------------------------------------------------

TEST_F(VgaBoardTest, SecondOpenIsRefusedUntilTheFirstCloses)
{
  open();
  TestBoard second(VGA_OPEN_MEM_ONLY);
  second.m_startPlayThread = false;
  // 255 is the answer while another board holds the display. The two are separate objects, so the
  // refusal rests on state they share, and Close of the first must release it.
  EXPECT_EQ(second.Open(1, 0, VGA_OPEN_MEM_ONLY, nullptr), 255);
  board->Close();
  EXPECT_EQ(second.Open(1, 0, VGA_OPEN_MEM_ONLY, nullptr), 0);
  second.Close();
}

TEST_F(VgaBoardTest, OpenStoresDefaultsAndBoundsTheWindowPlace)
{
  // The settings go in before open(), which reads them. X 10 is outside the accepted range and
  // becomes 50, while Y 100 is kept.
  setDword(KVCFG_XJQ_ADVANCED_VGA, "VideoSizeX", 10);
  setDword(KVCFG_XJQ_ADVANCED_VGA, "VideoSizeY", 100);
  setDword(KVCFG_XJQ_ADVANCED_VGA, "VideoSizeW", 5000);
  setDword(KVCFG_XJQ_ADVANCED_VGA, "VideoSizeH", 200);
  setDword("XJQ\\Internal0", "AudioBits", 28);
  open();
  EXPECT_EQ(board->m_rcDisplay.left, 50);
  EXPECT_EQ(board->m_rcDisplay.top, 100);
  // Top 100 plus height 200.
  EXPECT_EQ(board->m_rcDisplay.bottom, 300);
  // A width past the virtual screen shrinks to the primary width less X.
  // The screen is the X server's once a test of this process has made the
  // GUI (it lives to the process end), else the board's 1920 default.
  QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
  // With the 1920 default the width becomes 1920 - 50 = 1870, so the right edge lands on 1920.
  EXPECT_EQ(board->m_rcDisplay.right, screen ? screen->geometry().width() : 1920);
  uint32_t v = 0;
  ASSERT_TRUE(getDword("XJQ\\Internal0", "AudioBits", &v));
  // 28 is replaced by 16 in the store too, not just in the board.
  EXPECT_EQ(v, 16u);
  ASSERT_TRUE(getDword(KVCFG_XJQ_ADVANCED_VGA, "VGAFreq23", &v));
  // This and the next setting were not written by the test: open() stores their defaults.
  EXPECT_EQ(v, 48u);
  ASSERT_TRUE(getDword(KVCFG_XJQ_ADVANCED_VGA, "DisableFullScreenXO", &v));
  EXPECT_EQ(v, 1u);
  // One screen (none, here): the first size mode is quarter size.
  EXPECT_EQ(VgaDisplay().sizeMode.load(), (uint32_t)VGA_SIZE_QUARTER);
}

TEST_F(VgaBoardTest, AudioBitsOfThirtyTwoStay)
{
  setDword("XJQ\\Internal0", "AudioBits", 32);
  open();
  EXPECT_EQ(board->m_audioBits, 32u);
}

// Runs its tests with no display named in the environment, and puts DISPLAY back afterwards for
// the tests that follow in the same process.
class NoDisplay : public VgaBoardTest {
 protected:
  void SetUp() override
  {
    VgaBoardTest::SetUp();
    const char* d = getenv("DISPLAY");
    // Copied, because the text getenv points to need not outlive the unsetenv below.
    if (d) saved = d;
    // Kept apart from the text so that a DISPLAY that was set but empty is restored as empty.
    hadDisplay = d != nullptr;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override
  {
    if (hadDisplay) setenv("DISPLAY", saved.c_str(), 1);
    VgaBoardTest::TearDown();
  }
  std::string saved;
  bool hadDisplay = false;
};

TEST_F(NoDisplay, OpenWithoutDisplayIsAClearError)
{
  // A GUI application made by an earlier test keeps its connection, so clearing the environment
  // would no longer take the display away.
  if (qGuiApp) GTEST_SKIP() << "a GUI exists in this process already";
  TestBoard b(0);
  b.m_startPlayThread = false;
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), 253);
  // A failed open must give back its place in the shared count, or the memory-only open below
  // would be refused.
  EXPECT_EQ(VgaBoard().openCount.load(), 0);
  // The memory renderer needs no display.
  TestBoard m(VGA_OPEN_MEM_ONLY);
  m.m_startPlayThread = false;
  EXPECT_EQ(m.Open(1, 0, VGA_OPEN_MEM_ONLY, nullptr), 0);
  m.Close();
}

TEST_F(NoDisplay, AvOpenOfTheDisplayWithoutDisplayFailsAndForceMemPlays)
{
  if (qGuiApp) GTEST_SKIP() << "a GUI exists in this process already";
  // The same call is made twice. Without a display it gives no handle, and the setting below is
  // the one difference that makes it succeed.
  EXPECT_EQ(avOpen(1, 0, 0xC0000100u, nullptr, nullptr, 0, nullptr), nullptr);
  // With the "ForceMem" setting the display board opens on the memory renderer.
  setDword(KVCFG_XJQ_ADVANCED_VGA, "ForceMem", 1);
  AvHandle* h = avOpen(1, 0, 0xC0000100u, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  CDevio* b = h->videoBoards[0];
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_boardKind, DEVIO_KIND_VGA);
  // Starts from the board's own record, so that just the size differs from what it already has.
  XJQVIDEO v = b->m_vid;
  v.bmi.width = 320;
  v.bmi.height = 240;
  EXPECT_EQ(avSetInfo(&h, 1, 1, &v), 0u);
  // The kind checked above is what makes this downcast valid. The renderer must exist once the
  // format is set.
  EXPECT_NE(static_cast<CVideoVGA2*>(b)->pDraw, nullptr);
  EXPECT_EQ(avClose(&h), 0u);
}

// --- Format ----------------------------------------------------------------------

TEST_F(VgaBoardTest, SetInfoRefusesSizesOutOfRangeWithoutTouchingTheRenderer)
{
  open();
  // Counted after open(), which opens the renderer itself. A refused size must add nothing.
  const int opens = draw->opens;
  const struct {
    int32_t w, h;
  } bad[] = {{8193, 1080}, {1920, 4321}, {1920, -4321}, {0, 1080}};
  for (const auto& c : bad) {
    board->m_vid.bmi.width = c.w;
    board->m_vid.bmi.height = c.h;
    EXPECT_EQ(board->SetInfo(&board->m_vid), -1) << c.w << "x" << c.h;
  }
  EXPECT_EQ(draw->opens, opens);
  EXPECT_EQ(board->pDraw, draw);
}

TEST_F(VgaBoardTest, SetInfoAsksForTheRefreshOfTheSourceRate)
{
  setDword(KVCFG_XJQ_ADVANCED_VGA, "AllowFrequencyChanges", 1);
  open(VGA_OPEN_MEM_ONLY, 24000, 1001);
  // 24000 / 1001 is 23.976 frames a second, shown at twice that: 48, the same number that open()
  // stores as the VGAFreq23 default.
  EXPECT_EQ(board->m_wantedRefresh, 48u);
}

TEST_F(VgaBoardTest, MonitorRateGivesTheDisplayRateAndRelation)
{
  setDword(KVCFG_XJQ_ADVANCED_VGA, "UseMonitorFrameRate", 1);
  open(VGA_OPEN_MEM_ONLY, 30000, 1001);
  EXPECT_EQ(board->m_dispRate, 60u);
  EXPECT_EQ(board->m_rateRelation, 1);
  // Half a display period in whole milliseconds: 1000 / 60 / 2 is 8.
  EXPECT_EQ(board->m_drawWaitMs, 8u);
  // 30000 / 1001 is 29.97, cut to 29 and not rounded to 30.
  EXPECT_EQ(board->m_srcRate, 29u);
}

TEST_F(VgaBoardTest, FrameClockCountsWholePeriodsFromTheOrigin)
{
  open();
  // The fixture's clock moves only when a test moves it, so the elapsed time below is exact.
  board->m_clockOrigin = clock.now;
  board->m_curStatus->frameNumber = 7;
  clock.now += 95; // two whole periods and a bit
  uint32_t ms = 0;
  EXPECT_EQ(board->SyncGetLocal(&ms, 0, 0), 7);
  // A period is 40 ms, so 95 ms hold two periods and 15 ms. The time answered is the start of the
  // current period, 80 ms after the origin.
  EXPECT_EQ(ms, clock.now - 15);
  // Field query: 3 for a signal format without the field bit.
  board->m_signalFormat = 0x1120421Du & ~0x10000000u;
  EXPECT_EQ(board->Frame(nullptr, nullptr, 0x20), 3);
}

// --- Intake ----------------------------------------------------------------------

TEST_F(VgaBoardTest, ReduceRateDropsEveryThirdFrameOnlyWhilePlaying)
{
  open();
  // Three means one frame in three is dropped: nine puts leave six in the queue.
  g_devio.reduceVga[0] = 3;
  auto put = [&](int n) {
    DFRAME* f = picture(n);
    board->PutPlayFrame(&f, 1, 0, 1);
  };
  setState(2, MEDIACMD_SPEED_UNIT);
  // The drop follows the running count of puts, so it starts from zero here.
  board->m_putCount = 0;
  for (int i = 1; i <= 9; ++i) put(i);
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 6u);
  board->ClearPlayQ();
  // With speed 0 nine puts leave nine frames. Dropping would lose pictures that were asked for
  // singly.
  setState(1, 0);
  for (int i = 1; i <= 9; ++i) put(i);
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 9u);
  board->ClearPlayQ();
  // Quarter speed is playing too, but below normal speed nothing is dropped.
  setState(2, MEDIACMD_SPEED_UNIT / 4);
  for (int i = 1; i <= 6; ++i) put(i);
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 6u);
}

TEST_F(VgaBoardTest, NonVideoAndUnshownFramesAreRefused)
{
  open();
  DFRAME* f = picture(1);
  // Both calls answer -1 but differ in ownership. After this one the caller still holds the frame,
  // and so can offer it again below.
  EXPECT_EQ(board->PutPlayFrame(&f, 2, 0, 3), -1);
  EXPECT_NE(f, nullptr); // not taken
  // A channel not shown: consumed and the caller's pointer cleared.
  EXPECT_EQ(board->PutPlayFrame(&f, 1, 0, 2), -1);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 0u);
}

TEST_F(VgaBoardTest, EmptyFrameIsQueuedBlue)
{
  open();
  DFRAME* f = picture(1);
  f->length = 0;
  // Zeroed first, so the blue found in the queued frame must have been written by the board.
  memset(f->data, 0, f->capacity);
  EXPECT_EQ(board->PutPlayFrame(&f, 1, 0, 1), 0);
  ASSERT_EQ(board->BufsInPlayQ(1, 0), 1u);
  // New frames go in at the head, so with one frame queued the tail is that frame and otherwise it
  // is the oldest.
  DFRAME* q = static_cast<DFRAME*>(d_ListTail(board->m_playQ));
  ASSERT_GT(q->length, 0u);
  EXPECT_EQ(q->data[0], 0xFF); // BGRA blue
  EXPECT_EQ(q->data[2], 0x00);
}

TEST_F(VgaBoardTest, ProducersGetAnswerFourWithSixteenQueued)
{
  open();
  for (int i = 0; i < 16; ++i) queue(i);
  DFRAME* f = nullptr;
  // At sixteen queued frames no buffer is handed out and the pointer stays null. The same request
  // succeeds once the queue is cleared.
  EXPECT_EQ(board->GetPlayFrame(&f, 4096, 1), 4);
  EXPECT_EQ(f, nullptr);
  board->ClearPlayQ();
  EXPECT_EQ(board->GetPlayFrame(&f, 4096, 1), 0);
  ASSERT_NE(f, nullptr);
  // A frame handed out and not put into the queue still belongs to the caller.
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(VgaBoardTest, FindFrameQRemovesOnlyFramesBeforeTheWantedOne)
{
  open();
  setState(2, MEDIACMD_SPEED_UNIT);
  for (int i = 10; i < 15; ++i) queue(i);
  // Frame 42 is not queued. All five frames lie before it, yet none may go when the search fails.
  EXPECT_FALSE(board->FindFrameQ(42));
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 5u);
  // 10 and 11 go, leaving 12, 13 and 14 with 12 next to be played.
  EXPECT_TRUE(board->FindFrameQ(12));
  ASSERT_EQ(board->BufsInPlayQ(1, 0), 3u);
  EXPECT_EQ(static_cast<DFRAME*>(d_ListTail(board->m_playQ))->frameNumber, 12);
  // Out of order: the earlier frames go wherever they lie, later ones stay.
  board->ClearPlayQ();
  for (int n : {10, 14, 11, 12}) queue(n);
  EXPECT_TRUE(board->FindFrameQ(12));
  std::vector<int32_t> left;
  for (DFRAME* f : framesOldestFirst(board->m_playQ)) left.push_back(f->frameNumber);
  EXPECT_EQ(left, (std::vector<int32_t>{14, 12}));
  // Reverse play: frames above the wanted one are before it.
  board->ClearPlayQ();
  // The sign of the speed decides what "before" means: going backwards to 13, frames 15 and 14 are
  // the ones passed.
  setState(2, -MEDIACMD_SPEED_UNIT);
  for (int n : {15, 14, 13}) queue(n);
  EXPECT_TRUE(board->FindFrameQ(13));
  EXPECT_EQ(board->BufsInPlayQ(1, 0), 1u);
}

TEST_F(VgaBoardTest, FlushKeepsTheOldestFrames)
{
  open();
  for (int i = 0; i < 5; ++i) queue(i);
  // Keeps two of five. The tail is still frame 0, so the newer frames were the ones removed.
  board->FlushPlayQ(2, true);
  ASSERT_EQ(board->BufsInPlayQ(1, 0), 2u);
  EXPECT_EQ(static_cast<DFRAME*>(d_ListTail(board->m_playQ))->frameNumber, 0);
}

TEST_F(VgaBoardTest, PreparedSmallFramesAreMarkedButNotLoaded)
{
  open();
  // A full 128 x 64 picture at 4 bytes a pixel takes 32768 bytes, so 24576 cannot hold one. The
  // capacity is set as well, so that it agrees with the short length.
  DFRAME* f = picture(3, 24576);
  f->capacity = 24576;
  EXPECT_EQ(board->PrepFrame(f), 0);
  // The mark is set even though the answer is 0 and the renderer got no draw.
  EXPECT_NE(f->positionFlags & 8u, 0u);
  EXPECT_EQ(draw->draws, 0);
  DFRAME* g = picture(4);
  EXPECT_EQ(board->PrepFrame(g), 1);
  EXPECT_EQ(draw->draws, 1);
  // PrepFrame does not take ownership, so both frames are freed here.
  DFrameMem(DFM_FREE, 0, 0, &f);
  DFrameMem(DFM_FREE, 0, 0, &g);
}

// --- Mode items ------------------------------------------------------------------

MEDIACMD item(int32_t command, int32_t number, uint32_t flags = 0, int32_t value = -1, int32_t start = -1,
              int32_t end = -1)
{
  // The arguments are laid over an initialised command. A value, start or end that a test leaves
  // out goes in as -1.
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.item = number;
  c.flags = flags;
  c.value = value;
  c.start = start;
  c.end = end;
  return c;
}

TEST_F(VgaBoardTest, GridSizesAreCorrectedAndWrittenBack)
{
  open();
  MEDIACMD c = item(15, 64262, 0x540, 500, 2, 30);
  // 500 is raised to 1000 and start 2 to 4, while end 30 is kept. The caller sees the corrected
  // sizes in its own command as well as in the answer.
  EXPECT_EQ(board->SetMode(&c), 1000);
  EXPECT_EQ(c.value, 1000);
  EXPECT_EQ(c.start, 4);
  EXPECT_EQ(c.end, 30);
  c = item(15, 64262, 0x40, -1);
  EXPECT_EQ(board->SetMode(&c), 1000); // -1 leaves it
}

TEST_F(VgaBoardTest, ZoomZeroRestoresTheFullViewAndLargeZoomIsBounded)
{
  open();
  MEDIACMD c = item(15, 64266, 0x40, 0);
  board->SetMode(&c);
  // Zero is not kept as a zoom factor: it becomes 1 with the whole 128 x 64 picture in view.
  EXPECT_EQ(board->m_zoom, 1u);
  EXPECT_EQ(board->m_zoomW, 128);
  EXPECT_EQ(board->m_zoomH, 64);
  c = item(15, 64266, 0x40, 70000);
  board->SetMode(&c);
  EXPECT_EQ(board->m_zoom, 65535u);
  c = item(15, 64266, 0x140, 2, 1000);
  board->SetMode(&c);
  // Zoom 2 takes one step off the width: 128 * 655 / 656 is 127 in integer arithmetic.
  EXPECT_EQ(board->m_zoomW, 128 * 655 / 656);
  // The view may start at most at 128 - 127 = 1, so the requested 1000 comes back as 1.
  EXPECT_EQ(c.start, 128 - board->m_zoomW); // offset bounded and written back
}

TEST_F(VgaBoardTest, StereoConfigurationTakesOnlySingleKnownBits)
{
  open();
  const uint32_t before = board->m_3d[0];
  const struct {
    int32_t value;
    bool taken;
  } cases[] = {{0x400000, false}, {0x3, false}, {0x1000000, false}, {0x800000, true}, {0x20, true}, {0x200000, true}};
  for (const auto& k : cases) {
    // Put back each time, so a refused value is compared with the starting configuration and not
    // with the last one taken.
    board->m_3d[0] = before;
    MEDIACMD c = item(15, 64256, 0x40, k.value);
    board->SetMode(&c);
    EXPECT_EQ(board->m_3d[0], k.taken ? (uint32_t)k.value : before) << std::hex << k.value;
    // Start is filled in whether the value was taken or refused.
    EXPECT_EQ(c.start, 0x3DDFFF);
  }
}

TEST_F(VgaBoardTest, ModeTextsNameSizeRateAndLayout)
{
  open(VGA_OPEN_MEM_ONLY, 30000, 1001);
  MEDIACMD c = item(14, 60003);
  board->SetMode(&c);
  EXPECT_STREQ(reinterpret_cast<const char*>(c.data), "DVI-VGA 128x64@29.97");
  c = item(14, 60004);
  int32_t n = board->SetMode(&c);
  EXPECT_STREQ(reinterpret_cast<const char*>(c.data), "Int. 0 DVI 128x64@29.97-ARGB-Win32");
  // The answer of the text item is the length of the text.
  EXPECT_EQ(n, (int32_t)strlen("Int. 0 DVI 128x64@29.97-ARGB-Win32"));
  c = item(14, 60002);
  board->SetMode(&c);
  EXPECT_STREQ(reinterpret_cast<const char*>(c.data), "DVI-VGA 4:4:4 RGB");
}

TEST_F(VgaBoardTest, PlayWithFlag80WhilePlayingAnswersAtOnce)
{
  open();
  // The immediate answer depends on the board already playing, so that state is set before the
  // command.
  setState(2, MEDIACMD_SPEED_UNIT);
  MEDIACMD c;
  initMediaCmd(&c, 2);
  c.flags = 0x80;
  c.value = 1234;
  EXPECT_EQ(board->SetMode(&c), 0);
}

TEST_F(VgaBoardTest, PlayFromStopIgnoresAStartTimeFarAway)
{
  open();
  board->m_state.command = 0;
  board->m_state.speed = 0;
  MEDIACMD c;
  initMediaCmd(&c, 2);
  c.flags = 0x10000u;
  // The item field carries the start time on the board's clock. Twenty seconds ahead is too far
  // and the pre-roll is used, while the three seconds tried below are accepted as given.
  c.item = (int32_t)(clock.now + 20000);
  board->SetMode(&c);
  // The pre-roll delay: six periods of 40 ms.
  EXPECT_EQ(board->m_startAtMs.load(), clock.now + 240);
  // Play has been asked for, but the state stays at 1 while the start time lies ahead.
  EXPECT_EQ(board->m_state.command, 1);
  // The same command is used again, so its flags and time are filled in afresh, and the board is
  // put back to command 0 to start from stop once more.
  c.flags = 0x10000u;
  c.item = (int32_t)(clock.now + 3000);
  board->m_state.command = 0;
  board->m_state.speed = 0;
  board->SetMode(&c);
  EXPECT_EQ(board->m_startAtMs.load(), clock.now + 3000);
}

TEST_F(VgaBoardTest, SecondOwnerOfTheWindowIsRefused)
{
  open();
  // The owner is shared by the whole process. It is cleared here so that the first caller can take
  // it, and again at the end for later tests.
  VgaDisplay().ownerPid = 0;
  MEDIACMD c = item(15, 64000, 0x20, 1);
  // The two callers differ in dataMask alone: 111 takes the window, so 222 is answered 0.
  c.dataMask = 111;
  board->SetMode(&c);
  MEDIACMD d = item(15, 64000, 0x20, 1);
  d.dataMask = 222;
  EXPECT_EQ(board->SetMode(&d), 0);
  VgaDisplay().ownerPid = 0;
}

} // namespace

namespace {

using namespace vgatest;

// Rows of a BGRA picture that hold anything but zero bytes from column 40 on.
bool rowsTouched(const DFRAME* f, int32_t w, int32_t top, int32_t bottom)
{
  // bottom is exclusive, so neighbouring ranges share no row. Rows are taken as w * 4 bytes with
  // no padding.
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = 40; x < w; ++x)
      for (int k = 0; k < 4; ++k)
        if (f->data[((size_t)y * w + x) * 4 + k]) return true;
  return false;
}

TEST_F(VgaBoardTest, CaptionLabelsStackDownFromTheTop)
{
  open();
  const int32_t w = 320, h = 240;
  board->m_vid.bmi.width = w;
  board->m_vid.bmi.height = h;
  // The format fields are set directly, without SetInfo, so the row length has to be kept in step
  // with the width by hand.
  board->m_vid.bytesPerLine = w * 4;
  board->m_superimposeCC = 1;
  DFRAME* f = picture(1, w * h * 4);
  memset(f->data, 0, f->capacity);
  f->captionLength = 2;
  f->captionFlags = 0x100u | 0x1000u; // CC1 and CEA-708
  board->FeedCaptions(f);
  // 0x1000 passes through for CEA-708, while the CC1 bit 0x100 turns into 0x5, which covers the
  // CC1/3 label.
  EXPECT_EQ(board->m_captionFlags, 0x1005u);
  board->PrepFrame(f);
  EXPECT_FALSE(rowsTouched(f, w, 0, 50));
  // The labels are 44 rows apart: one within rows 50 to 89, the next within 94 to 133.
  EXPECT_TRUE(rowsTouched(f, w, 50, 90));   // "CC1/3 "
  EXPECT_TRUE(rowsTouched(f, w, 94, 134));  // "CEA708 "
  EXPECT_FALSE(rowsTouched(f, w, 140, h));  // no third label
  DFrameMem(DFM_FREE, 0, 0, &f);
}

uint8_t oddParity(uint8_t b)
{
  uint8_t p = 0;
  for (int i = 0; i < 7; ++i) p ^= (b >> i) & 1;
  return uint8_t((b & 0x7F) | (p ? 0 : 0x80));
}

// CC1 pairs, one per frame, burn into the bottom of the picture once the
// caption is shown; with the caption type off nothing is drawn.
TEST_F(VgaBoardTest, CaptionsAreBurntInWhenATypeIsSet)
{
  open();
  const int32_t w = 720, h = 486;
  board->m_vid.bmi.width = w;
  board->m_vid.bmi.height = h;
  board->m_vid.bmi.compression = 0;
  board->m_vid.bytesPerLine = w * 4;
  // Each control pair is sent twice, as is usual for these captions. The first selects direct
  // captioning, which shows text as it arrives, and the second the bottom row. "HI" follows.
  const uint8_t pairs[][2] = {{0x14, 0x29}, {0x14, 0x29}, {0x14, 0x70}, {0x14, 0x70}, {'H', 'I'}};
  auto run = [&](uint32_t type) {
    board->m_ccType = type;
    board->m_ccDisplay = 1;
    DFRAME* f = nullptr;
    for (const auto& p : pairs) {
      // The board gathers the caption over five frames, so earlier pictures are freed and the last
      // one is examined.
      if (f) DFrameMem(DFM_FREE, 0, 0, &f);
      f = picture(1, w * h * 4);
      // From a zeroed picture, so a byte that is not zero comes from the caption.
      memset(f->data, 0, f->capacity);
      const uint8_t b[2] = {oddParity(p[0]), oddParity(p[1])};
      dframeSetCaptions(f, DFRAME_CC_FIELD1, b, 2);
      board->PrepFrame(f);
    }
    const bool bottom = rowsTouched(f, w, h / 2, h), top = rowsTouched(f, w, 0, h / 2);
    DFrameMem(DFM_FREE, 0, 0, &f);
    return std::make_pair(top, bottom);
  };
  // Type 0 goes first and gets the same pairs, so an empty picture shows that the type is what
  // switches drawing on.
  EXPECT_EQ(run(0), std::make_pair(false, false));
  EXPECT_EQ(run(1), std::make_pair(false, true));
}

} // namespace

namespace {

using namespace vgatest;

TEST_F(VgaBoardTest, ClockOriginItemMovesAFutureOriginBackByWholePeriods)
{
  open();
  // Periods are 40 ms: three of them, 120 ms, come off, and the origin ends 10 ms ahead, less than
  // a period.
  board->m_clockOrigin = clock.now + 130; // more than a period ahead
  MEDIACMD c = item(14, 65546);
  board->SetMode(&c);
  const uint32_t o = board->m_clockOrigin.load();
  EXPECT_EQ(o, clock.now + 130 - 120);
  // The new origin is answered in both value and start.
  EXPECT_EQ((uint32_t)c.value, o);
  EXPECT_EQ((uint32_t)c.start, o);
}

// With the real clock the play thread's wait on an empty queue ends when a
// picture is put through the board's intake, so a still is drawn at once
// rather than after the wait (up to half a frame; 30 s here, so only the put
// ends it within 15). A put before the wait begins ends it too.
TEST_F(VgaBoardTest, APicturePutEndsThePlayThreadsWaitOnAnEmptyQueue)
{
  open();
  // The fixture's clock stands still unless moved, so a wait by it could not be timed against
  // steady_clock.
  board->m_clock = VgaRealClock();
  for (bool putFirst : {false, true}) {
    SCOPED_TRACE(putFirst ? "put before the wait" : "put during the wait");
    // The numbers are 0 and then 1, because the first round's picture stays in the queue.
    DFRAME* f = picture(putFirst ? 1 : 0);
    ASSERT_NE(f, nullptr);
    if (putFirst) {
      // This put comes before any waiter exists. It must be remembered, or the wait below would
      // run its full time.
      ASSERT_EQ(board->PutPlayFrame(&f, 1, 0, 0), 0);
    }
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      board->WaitForPut(30000);
      ended = true;
    });
    if (!putFirst) {
      const int32_t put = board->PutPlayFrame(&f, 1, 0, 0);
      if (put != 0) board->WakeForPut(); // the waiter is not left waiting
      EXPECT_EQ(put, 0);
    }
    // Joined before the checks, so the thread is done with ended and board when they run.
    waiter.join();
    EXPECT_TRUE(ended.load());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << "the wait ran its time";
    // Nothing here takes pictures out, so the first round leaves one and the second two.
    EXPECT_EQ(board->BufsInPlayQ(1, 0), putFirst ? 2u : 1u);
  }
}

} // namespace
