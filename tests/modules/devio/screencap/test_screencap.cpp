// The screen-capture board: open rules, formats, mode commands, the grab
// and capture passes under a stepped clock with a fake desktop, and a real
// grab of a private X server.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "codecinfo.h"
#include "deviocodec.h"
#include "fakeboard.h"
#include "framemem.h"
#include "kvvideo.h"
#include "devio.h"
#include "screencap.h"
#include "xvfb.h"

// X11 last: its headers define names such as Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// ---------------------------------------------------------------------------
// Doubles: a desktop of known content and a clock the test moves.

struct FakeDesktop {
  // Smaller than the 1280 x 720 output of the default board, so a test that keeps this size gets a
  // resized picture.
  uint32_t width = 64;
  uint32_t height = 48;
  uint8_t shade = 100;
  // Counts fetch calls over all duplicators since SetUp, which lets a test prove that repeated
  // frames came from one grab.
  int fetches = 0;
  bool lost = false;
};
// The duplicators are made inside the board, out of a test's reach, so they share this one
// desktop. A test changes it between passes, and SetUp resets it so nothing carries over.
FakeDesktop g_desk;

// Reads g_desk afresh in each call instead of keeping a copy, so a change of size or a lost
// desktop takes effect at the next grab, without a new duplicator.
class FakeDuplicator : public DesktopDuplicator {
public:
  // Fails for as long as the desktop is lost, and succeeds at the next attempt after the test
  // clears the flag.
  bool initialise(uint32_t) override
  {
    m_ready = !g_desk.lost;
    return m_ready;
  }
  bool ready() const override { return m_ready; }
  // There is no "nothing changed" answer: as long as the desktop is there, each acquire reports a
  // new image. A test of a static desktop therefore has to stop calling GrabPass itself.
  int32_t acquire() override { return g_desk.lost ? DUPL_LOST : DUPL_NEW_IMAGE; }
  // Draws a picture in which a pixel tells where it came from: blue is the shade, green is x and
  // red is y, both modulo 256. Pixel (300, 10) with shade 100 becomes 100, 44, 10, 255.
  bool fetch(bool, const ScreenRect*) override
  {
    ++g_desk.fetches;
    width = g_desk.width;
    height = g_desk.height;
    image.assign(size_t(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = &image[(size_t(y) * width + x) * 4];
        p[0] = g_desk.shade;
        p[1] = uint8_t(x);
        p[2] = uint8_t(y);
        // The opaque alpha separates desktop pixels from padding, which the size tests expect to
        // have alpha 0.
        p[3] = 255;
      }
    return true;
  }
  ScreenRect outputRect() const override { return {0, 0, int32_t(g_desk.width), int32_t(g_desk.height)}; }

private:
  bool m_ready = false;
};

std::unique_ptr<DesktopDuplicator> makeFake() { return std::unique_ptr<DesktopDuplicator>(new FakeDuplicator); }

std::vector<ScreenRect> g_monitors;
// An empty list counts as a failed enumeration.
bool fakeMonitors(std::vector<ScreenRect>& out)
{
  out = g_monitors;
  return !g_monitors.empty();
}

// Time stands still unless a test changes now, and sleepMs returns at once without moving it. How
// many frames are due thus depends on the steps of the test, not on the speed of the machine.
struct StepClock {
  uint32_t now = 1000;
  static uint32_t nowMs(void* c) { return static_cast<StepClock*>(c)->now; }
  static void sleepMs(void*, uint32_t) {}
};

// Puts the fake desktop and monitor list in place of the real ones for each test. Both hooks
// outlast a single test, so the previous values are kept and put back in TearDown.
class ScreenCapTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_desk = FakeDesktop{};
    // One monitor with the same size as the default fake desktop.
    g_monitors = {{0, 0, 64, 48}};
    m_prevFactory = ScreenCapSetDuplicatorFactory(makeFake);
    m_prevSource = ScreenCapSetMonitorSource(fakeMonitors);
  }
  void TearDown() override
  {
    ScreenCapSetDuplicatorFactory(m_prevFactory);
    ScreenCapSetMonitorSource(m_prevSource);
    DevioStoreTest::TearDown();
  }

  // A board opened and set up for a signal format, with threads left to
  // the test and the stepped clock.
  std::unique_ptr<CKVScreenCap> openBoard(uint32_t signalFormat = 0x2210901D, uint32_t flags = 0)
  {
    // Stored before the board exists, so that whichever open step reads the format finds it. The
    // default, 0x2210901D, is 1280 x 720 at 30000/1001.
    setDword("XJQ\\Internal0", "SignalFormat", signalFormat);
    std::unique_ptr<CKVScreenCap> b(new CKVScreenCap(flags));
    // Has to come before the open calls: a running board thread would make passes of its own and
    // upset the frame counts.
    b->m_startThreads = false;
    // The board gets a pointer to the fixture's clock, so it must be gone before the fixture is. A
    // board held in a local of the test body meets this.
    b->SetClock({StepClock::nowMs, StepClock::sleepMs, &m_clock});
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failed open is reported and the helper carries on.
    EXPECT_EQ(b->Open(1, 0, flags, nullptr), 0);
    EXPECT_EQ(b->OpenVideo(1), 0u);
    // With the threads off nobody else prepares the grab, so this has to run before the first
    // GrabPass.
    b->GrabSetup();
    return b;
  }

  // Sends a command without an item. The result of SetMode is dropped, so callers check the state
  // of the board instead.
  void command(CKVScreenCap& b, int32_t c, uint32_t flags = 0, int32_t value = -1)
  {
    MEDIACMD cmd;
    initMediaCmd(&cmd, c);
    cmd.flags = flags;
    cmd.value = value;
    b.SetMode(&cmd);
  }

  // Record from now: the grab holds back until the armed start (half a
  // frame ahead), so the clock moves past it.
  void record(CKVScreenCap& b)
  {
    command(b, 3, 0x40, 0);
    EXPECT_EQ(b.m_state.command, 3);
    // One millisecond past the armed start, so that the next GrabPass publishes its picture.
    // Without this step m_latestGrab would stay null and the capture pass would have nothing to
    // deliver.
    m_clock.now = b.m_recordStartMs.load() + 1;
  }

  // Sends an item command and returns the result of SetMode. The board answers queries inside the
  // command structure, so out receives the command as it stands after the call. Item 226 takes its
  // map index from audioMask.
  int32_t item(CKVScreenCap& b, int32_t c, int32_t item, int32_t value, MEDIACMD* out = nullptr, int32_t audioMask = 0)
  {
    MEDIACMD cmd;
    initMediaCmd(&cmd, c);
    cmd.flags = 0x40;
    cmd.item = item;
    cmd.value = value;
    cmd.audioMask = uint32_t(audioMask);
    int32_t r = b.SetMode(&cmd);
    if (out) *out = cmd;
    return r;
  }

  StepClock m_clock;
  DesktopDuplicatorFactory m_prevFactory = nullptr;
  ScreenCapMonitorSource m_prevSource = nullptr;
};

// ---------------------------------------------------------------------------
// Open.

TEST_F(ScreenCapTest, OneBoardPerProcessAndFlag4000Refused)
{
  {
    // Both boards live in the same block, so the first is still open when the second tries. The
    // end of the block destroys them without a Close call, and the open after it works only if the
    // destructor gives up the slot.
    CKVScreenCap a(0), b(0);
    EXPECT_EQ(a.Open(1, 0, 0, nullptr), 0);
    EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
  }
  {
    CKVScreenCap c(0);
    EXPECT_EQ(c.Open(1, 0, 0, nullptr), 0) << "a board opens again once the first is closed";
    EXPECT_EQ(c.Close(), 0);
    // The board before it is already closed, so this refusal comes from flag 0x4000 and not from
    // the limit of one board.
    CKVScreenCap d(0x4000);
    EXPECT_EQ(d.Open(1, 0, 0x4000, nullptr), -1);
  }
  // Refused opens must not leave the count raised, or later tests in this process could not open a
  // board.
  EXPECT_EQ(g_screenCapOpenCount.load(), 0);
}

TEST_F(ScreenCapTest, MissingDisplayIsAClearErrorAtOpen)
{
  ScreenCapSetMonitorSource(nullptr); // the real X11 enumeration
  const char* saved = getenv("DISPLAY");
  // A copy, because the setenv calls below may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  // No server there; a host that does not answer; no display named at all.
  for (const char* name : {":9931", "10.255.255.1:0", ""}) {
    setenv("DISPLAY", name, 1);
    CKVScreenCap b(0);
    EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1) << name;
  }
  // A variable that was absent is removed again rather than set to an empty string, which is a
  // different state for later code.
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
  else unsetenv("DISPLAY");
}

TEST_F(ScreenCapTest, MonitorSelection)
{
  // Two monitors side by side. The second spans x from 800 to 2080, hence the expected width of
  // 1280.
  g_monitors = {{0, 0, 800, 600}, {800, 0, 2080, 720}};
  {
    CKVScreenCap b(1);
    ASSERT_EQ(b.Open(1, 0, 1, nullptr), 0);
    EXPECT_EQ(b.m_captureRect.left, 800);
    EXPECT_EQ(b.m_captureRect.right, 2080);
    EXPECT_EQ(b.m_vid.bmi.width, 1280);
  }
  {
    // Index 5 lies beyond the two monitors: the open still succeeds and the first monitor is used.
    CKVScreenCap b(5);
    ASSERT_EQ(b.Open(1, 0, 5, nullptr), 0);
    EXPECT_EQ(b.m_monitorIndex, 0);
    EXPECT_EQ(b.m_captureRect.right, 800);
  }
}

TEST_F(ScreenCapTest, ZeroRateFallsBackTo2997AndStateIs19)
{
  setDword("XJQ\\Advanced\\ScreenCap", "rate", 0);
  CKVScreenCap b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  EXPECT_EQ(b.m_rate, 30000u);
  EXPECT_EQ(b.m_scale, 1001u);
  MEDIACMD st;
  // Command 12 asks for the state, and the answer overwrites the command field: 12 goes in and 19
  // comes out.
  initMediaCmd(&st, 12);
  b.SetMode(&st);
  EXPECT_EQ(st.command, 19);
}

// ---------------------------------------------------------------------------
// Formats.

TEST_F(ScreenCapTest, SignalFormatTable)
{
  // Frames per second are rate divided by scale: 30000/1001 is about 29.97, and 200/1 is 200. The
  // two are compared separately, since an equal ratio in other units would still change what
  // callers read.
  struct Row {
    uint32_t format, width, height, rate, scale;
  } rows[] = {
      {0x2380C03B, 2048, 1080, 60000, 1000}, {0x2510C019, 2048, 1566, 24000, 1000},
      {0x1380B21D, 1920, 1080, 30000, 1001}, {0x2210903C, 1280, 720, 60000, 1000},
      {0x2380D0C8, 2560, 1080, 200, 1},      {0x12345678, 1920, 1080, 30000, 1000},
  };
  for (const Row& r : rows) {
    uint32_t w, h, rate, scale;
    CKVScreenCap::SignalFormatSize(r.format, &w, &h, &rate, &scale);
    EXPECT_EQ(w, r.width) << std::hex << r.format;
    EXPECT_EQ(h, r.height) << std::hex << r.format;
    EXPECT_EQ(rate, r.rate) << std::hex << r.format;
    EXPECT_EQ(scale, r.scale) << std::hex << r.format;
  }
}

TEST_F(ScreenCapTest, CompressionTable)
{
  // pitchPerPixelX2 is twice the bytes per pixel. At a width of 1920, 4 gives 1920 * 4 / 2 = 3840
  // bytes per line and 8 gives 7680. Zero marks v210, whose padded pitch comes from
  // ScreenCapV210Pitch.
  struct Row {
    uint32_t setting, compression, pitchPerPixelX2, effective;
  } rows[] = {
      {0x1000000, 0x32767579, 4, 0x1000000},
      {0x12345, 0x32767579, 4, 0x1000000}, // unknown: yuv2
      {0x4000, 0, 8, 0x4000},
      {16, 0x6A78796D, 0, 16},
  };
  for (const Row& r : rows) {
    setDword("XJQ\\Internal0", "Compression", r.setting);
    CKVScreenCap b(0);
    b.m_startThreads = false;
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    ASSERT_EQ(b.OpenVideo(1), 0u);
    EXPECT_EQ(b.m_vid.bmi.compression, r.compression) << std::hex << r.setting;
    // The effective value differs from the setting when the setting is unknown: 0x12345 ends up as
    // 0x1000000.
    EXPECT_EQ(b.m_effCompression, r.effective) << std::hex << r.setting;
    if (r.pitchPerPixelX2) EXPECT_EQ(b.m_vid.bytesPerLine, 1920u * r.pitchPerPixelX2 / 2);
    else EXPECT_EQ(b.m_vid.bytesPerLine, ScreenCapV210Pitch(1920));
  }
}

TEST(ScreenCapConvert, KnownColoursIn601And709)
{
  // White, black and pure red in both matrices.
  const uint8_t px[3][4] = {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 255, 255}};
  // Luma runs from 16 to 235. Pure red tells the matrices apart: 16 + 219 * 0.2126 is about 63 in
  // 709, and 16 + 219 * 0.299 is about 81 in 601. White and black come out the same in both.
  struct Row {
    uint32_t matrix;
    int pixel;
    int y, u, v;
  } rows[] = {
      {709, 0, 235, 128, 128}, {709, 1, 16, 128, 128}, {709, 2, 63, 102, 240},
      {601, 0, 235, 128, 128}, {601, 2, 81, 90, 240},
  };
  for (const Row& r : rows) {
    uint8_t src[8], dst[4];
    // UYVY stores two pixels in four bytes with shared chroma, so the colour is given twice to
    // keep its chroma unmixed.
    memcpy(src, px[r.pixel], 4);
    memcpy(src + 4, px[r.pixel], 4);
    ScreenCapBgraToUyvy(src, 8, dst, 4, 2, 1, r.matrix);
    // The byte order is U, Y, V, Y, so luma is at index 1. The tolerance of 1 leaves room for
    // rounding.
    EXPECT_NEAR(dst[1], r.y, 1) << r.matrix << " " << r.pixel;
    EXPECT_NEAR(dst[0], r.u, 1) << r.matrix << " " << r.pixel;
    EXPECT_NEAR(dst[2], r.v, 1) << r.matrix << " " << r.pixel;
  }
  // v210 of white: luma 940, chroma 512 in every group word.
  std::vector<uint8_t> white(6 * 4, 255);
  // Six v210 pixels take 16 bytes, but a row is padded to a multiple of 128.
  uint8_t out[128];
  ScreenCapBgraToV210(white.data(), 24, out, 128, 6, 1, 709);
  uint32_t w0;
  memcpy(&w0, out, 4);
  // The first word of a v210 group holds Cb in bits 0 to 9 and Y in bits 10 to 19.
  EXPECT_NEAR(double(w0 & 0x3FF), 512, 1);
  EXPECT_NEAR(double((w0 >> 10) & 0x3FF), 940, 1);
}

// ---------------------------------------------------------------------------
// Grab and capture passes.

TEST_F(ScreenCapTest, StaticDesktopStillGivesEveryFrameAndRecordingQueues)
{
  auto b = openBoard();
  record(*b);
  // The cast drops the fraction, 33.37 to 33, so the loop below adds 1: steps of 34 ms are longer
  // than a period and each tick finds a frame due.
  const uint32_t period = uint32_t(b->m_framePeriodMs);
  b->GrabPass();
  ASSERT_NE(b->m_latestGrab.load(), nullptr);
  b->CapturePass(); // starts the capture clock
  ASSERT_TRUE(b->m_captureStarted);
  // No further grabs: each tick repeats the one picture.
  for (int i = 0; i < 5; ++i) {
    b->CapturePass();
    m_clock.now += period + 1;
  }
  EXPECT_EQ(b->m_framesDelivered, 5u);
  EXPECT_EQ(g_desk.fetches, 1);
  for (int i = 0; i < 5; ++i) {
    DFRAME* f = nullptr;
    ASSERT_EQ(b->GetRecFrame(&f, 1, 0), 0);
    EXPECT_EQ(f->frameNumber, i);
    EXPECT_EQ(f->length, 1280u * 720 * 2);
    // A frame carries its planned time, not the time it was made: frame 3 is due 3 * 33.37 = 100
    // ms after the first, although the clock has moved 102 ms.
    EXPECT_EQ(f->ms, b->m_firstFrameMs + uint32_t(i * b->m_framePeriodMs));
    // GetRecFrame hands the frame over to the caller, who has to free it.
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
}

TEST_F(ScreenCapTest, TooEarlyTicksDeliverNothing)
{
  auto b = openBoard();
  record(*b);
  b->GrabPass();
  // This pass starts the capture clock and delivers nothing itself.
  b->CapturePass();
  b->CapturePass(); // frame 0 is due at once
  for (int i = 0; i < 4; ++i) b->CapturePass(); // same instant: frame 1 not yet due
  EXPECT_EQ(b->m_framesDelivered, 1u);
}

TEST_F(ScreenCapTest, StoppedStateFeedsStatusButQueuesNothing)
{
  auto b = openBoard();
  command(*b, 0, 0x40, 0);
  b->GrabPass();
  b->CapturePass();
  for (int i = 0; i < 3; ++i) {
    b->CapturePass();
    m_clock.now += 40;
  }
  // The delivered count rises in the stopped state too, so it says nothing about what is in the
  // queue.
  EXPECT_EQ(b->m_framesDelivered, 3u);
  EXPECT_EQ(b->BufsInRecQ(1, 0), 0u);
}

TEST_F(ScreenCapTest, StatesDecideGrabbingAndQueueing)
{
  struct Row {
    int32_t state;
    bool grabs;
    bool queues;
  } rows[] = {{0, true, false}, {3, true, true}, {4, true, false}, {20, true, true},
              {1, false, false}, {2, false, false}, {18, false, false}, {19, false, false}};
  for (const Row& r : rows) {
    // Made anew for each row and destroyed at its end, since a second open board would be refused.
    auto b = openBoard();
    // Written directly instead of through SetMode, which reaches states without sending their
    // commands and leaves no start time armed.
    b->m_state.command = r.state;
    // 0xFFFFFFFF means that no start is armed, so the grab is not held back and the state alone
    // decides.
    b->m_recordStartMs = 0xFFFFFFFFu;
    // Four rounds, because the first one merely starts the capture clock where the state allows
    // grabbing.
    for (int i = 0; i < 4; ++i) {
      b->GrabPass();
      b->CapturePass();
      m_clock.now += 40;
    }
    EXPECT_EQ(b->m_framesDelivered > 0, r.grabs) << "state " << r.state;
    EXPECT_EQ(b->BufsInRecQ(1, 0) > 0, r.queues) << "state " << r.state;
  }
}

TEST_F(ScreenCapTest, QueueKeepsTheNewestTwelve)
{
  auto b = openBoard();
  record(*b);
  b->GrabPass();
  b->CapturePass();
  for (int i = 0; i < 20; ++i) {
    b->CapturePass();
    m_clock.now += 40;
  }
  // The 20 deliveries are numbered 0 to 19. A full queue drops its oldest frame, so 8 to 19 remain
  // and the first one read is number 8.
  EXPECT_EQ(d_ListCount(b->m_recQ), 12u);
  DFRAME* f = nullptr;
  ASSERT_EQ(b->GetRecFrame(&f, 1, 0), 0);
  EXPECT_EQ(f->frameNumber, 8);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(ScreenCapTest, SilentAudioFollowsTheCadence)
{
  auto b = openBoard(0x1380B21D);
  // Set ahead of OpenAudio so that the audio is opened with 16-bit samples.
  b->m_audioBits = 16;
  b->OpenAudio(3);
  record(*b);
  b->GrabPass();
  b->CapturePass();
  for (int i = 0; i < 5; ++i) {
    b->CapturePass();
    // Longer than the period of 33.37 ms, so each pass has one frame due.
    m_clock.now += 34;
  }
  uint32_t total = 0;
  DFRAME* a = nullptr;
  int n = 0;
  while (b->GetRecFrame(&a, 0, 3) == 0 && a) {
    // At 48000 samples per second a frame of 1001/30000 s lasts 1601.6 samples, so whole frames
    // have to mix 1601 and 1602. Each sample takes 4 bytes: two channels of 16 bits.
    EXPECT_TRUE(a->length == 1601 * 4 || a->length == 1602 * 4) << a->length;
    for (uint32_t i = 0; i < a->length; ++i) ASSERT_EQ(a->data[i], 0);
    total += a->length;
    ++n;
    DFrameMem(DFM_FREE, 0, 0, &a);
  }
  EXPECT_EQ(n, 5);
  EXPECT_GT(total, 0u);
}

TEST_F(ScreenCapTest, RecordArmedForLaterPublishesNothingUntilThen)
{
  auto b = openBoard();
  command(*b, 0, 0x40, 0);
  // Armed by hand while the board is stopped, which shows that the hold depends on the start time
  // and not on the record state.
  b->m_recordStartMs = m_clock.now + 500;
  b->GrabPass();
  EXPECT_EQ(b->m_latestGrab.load(), nullptr);
  EXPECT_NE(b->m_grabSpare, nullptr) << "the unpublished frame is kept, not lost";
  m_clock.now += 501;
  b->GrabPass();
  EXPECT_NE(b->m_latestGrab.load(), nullptr);
  // Publishing the first frame disarms the start, so later grabs are not held back.
  EXPECT_EQ(b->m_recordStartMs.load(), 0xFFFFFFFFu);
}

TEST_F(ScreenCapTest, DesktopSizeDifferentFromOutput)
{
  // Against an output of 1280 x 720, the rows cover a desktop that is too low, too high, too
  // narrow, too wide, and one that differs in both directions.
  struct Row {
    uint32_t w, h;
  } rows[] = {{1280, 500}, {1280, 900}, {1000, 720}, {1500, 720}, {640, 360}};
  for (const Row& r : rows) {
    g_desk.width = r.w;
    g_desk.height = r.h;
    auto b = openBoard();
    command(*b, 0, 0x40, 0);
    b->GrabPass();
    DFRAME* f = b->m_latestGrab.load();
    ASSERT_NE(f, nullptr);
    // The grab has the size of the output whatever the desktop measures, at 4 bytes per pixel.
    ASSERT_EQ(f->length, 1280u * 720 * 4);
    const uint8_t* px = f->data;
    auto at = [&](uint32_t x, uint32_t y) { return px + (size_t(y) * 1280 + x) * 4; };
    if (r.w == 1280 && r.h < 720) {
      // The row number wraps at 256: for a height of 500 the last desktop row is 499, stored as
      // 243.
      EXPECT_EQ(at(5, r.h - 1)[2], uint8_t(r.h - 1));
      EXPECT_EQ(at(5, 719)[3], 0) << "rows below the desktop are black";
    } else if (r.h == 720 && r.w < 1280) {
      EXPECT_EQ(at(r.w - 1, 3)[1], uint8_t(r.w - 1));
      EXPECT_EQ(at(1279, 3)[3], 0) << "the rest of a narrower row is black";
    } else if (r.h == 720) {
      // A wider desktop is cut at the right and not squeezed: column 1279 still holds its own x,
      // 1279 - 1024 = 255.
      EXPECT_EQ(at(1279, 3)[1], uint8_t(1279));
    } else {
      // Blue is the same all over the fake desktop, so it survives scaling, while green and red
      // would be blended. The 1280 x 900 desktop is checked here too.
      EXPECT_EQ(at(640, 360)[0], g_desk.shade) << "scaled";
    }
    b.reset();
  }
}

TEST_F(ScreenCapTest, OddHeightConvertsWithADefinedExtraRow)
{
  g_desk.width = 1280;
  g_desk.height = 720;
  auto b = openBoard();
  // Changed after the setup, so the board works with an odd height while the desktop still has 720
  // rows.
  b->m_vid.bmi.height = 719;
  record(*b);
  b->GrabPass();
  DFRAME* g = b->m_latestGrab.load();
  ASSERT_NE(g, nullptr);
  // Row 719 is the first one past the picture. It has to be zero although the desktop has content
  // there, and the converted frame leaves it out: its length counts 719 rows.
  const uint8_t* extra = g->data + size_t(719) * 1280 * 4;
  for (uint32_t i = 0; i < 1280 * 4; ++i) ASSERT_EQ(extra[i], 0);
  b->CapturePass();
  b->CapturePass();
  DFRAME* f = nullptr;
  ASSERT_EQ(b->GetRecFrame(&f, 1, 0), 0);
  EXPECT_EQ(f->length, 1280u * 719 * 2);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(ScreenCapTest, LostDesktopIsSetUpAgain)
{
  auto b = openBoard();
  command(*b, 0, 0x40, 0);
  g_desk.lost = true;
  b->GrabPass();
  EXPECT_EQ(b->m_latestGrab.load(), nullptr);
  g_desk.lost = false;
  // The second pass has to set the duplicator up again by itself, as the test calls nothing in
  // between.
  b->GrabPass();
  EXPECT_NE(b->m_latestGrab.load(), nullptr);
}

// ---------------------------------------------------------------------------
// Mode commands.

TEST_F(ScreenCapTest, FrameOffsetItem)
{
  auto b = openBoard();
  MEDIACMD c;
  // The value 12 is not taken over, yet the call still returns 0, so the result does not tell
  // whether the offset changed. The value 16 is stored.
  EXPECT_EQ(item(*b, 15, int32_t(0xFFFFFFFDu), 12, &c), 0);
  EXPECT_EQ(b->m_frameOffset, 0);
  item(*b, 15, int32_t(0xFFFFFFFDu), 16);
  EXPECT_EQ(b->m_frameOffset, 16);
}

TEST_F(ScreenCapTest, AudioMapItemBounds)
{
  auto b = openBoard();
  uint32_t before[DEVIO_AUDIO_MAP_ENTRIES];
  memcpy(before, b->m_audioMapIn, sizeof(before));
  // Index 32 must leave the whole map as it was, which is why all entries are compared and not
  // just one.
  item(*b, 15, 226, 7, nullptr, 32);
  EXPECT_EQ(memcmp(before, b->m_audioMapIn, sizeof(before)), 0);
  item(*b, 15, 226, 7, nullptr, 3);
  EXPECT_EQ(b->m_audioMapIn[3], 7u);
}

TEST_F(ScreenCapTest, EncodeFormatItem731)
{
  auto b = openBoard();
  // The encode format and the height are set directly, so the answer has to come from the current
  // fields of the board. It is spread over start, speed and value of the returned command.
  b->m_encodeFormat = 1;
  b->m_vid.bmi.height = 576;
  MEDIACMD c;
  item(*b, 14, 731, 0, &c);
  EXPECT_EQ(uint32_t(c.start), 0x1801300u);
  EXPECT_EQ(uint32_t(c.speed), 0x1000000u);
  EXPECT_EQ(uint32_t(c.value), b->m_effCompression);
}

TEST_F(ScreenCapTest, RecordArmsTheStartTime)
{
  auto b = openBoard();
  MEDIACMD c;
  initMediaCmd(&c, 3);
  c.flags = 0x10006 | 0x40;
  c.item = 5000;
  c.value = 0;
  b->SetMode(&c);
  EXPECT_EQ(b->m_state.command, 3);
  // The item field gives the start in milliseconds. Dividing the period in microseconds by 2000
  // gives half a frame in milliseconds: about 33367 / 2000 is 16, so the start is 5016.
  EXPECT_EQ(b->m_recordStartMs.load(), 5000u + b->m_sys.framePeriodUs / 2000u);
}

TEST_F(ScreenCapTest, PutPlayFrameFreesAndIgnoresNull)
{
  auto b = openBoard();
  DFRAME* f = fakeFrame(1);
  // Counted after the frame was made, so a drop of exactly one shows that it was freed once.
  const uint64_t live = liveFrames();
  EXPECT_EQ(b->PutPlayFrame(&f, 1, 0, 0), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(liveFrames(), live - 1);
  DFRAME* none = nullptr;
  EXPECT_EQ(b->PutPlayFrame(&none, 1, 0, 0), 0);
  EXPECT_EQ(b->PutPlayFrame(nullptr, 1, 0, 0), 0);
}

// ---------------------------------------------------------------------------
// A real desktop: a known picture on a private X server, grabbed by the
// board's own threads.

class ScreenCapXvfbTest : public DevioStoreTest {};

// The known picture (gradients, bars and a few hard edges), BGRA rows top
// first, put on the root window of the current display.
struct ScreenPicture {
  // The pixels live in pic, and img merely points at them, so pic has to outlast the image.
  // Construction draws the picture, and the display is not touched before show.
  uint32_t w, h;
  std::vector<uint8_t> pic;
  Display* d = nullptr;
  XImage* img = nullptr;
  ScreenPicture(uint32_t W, uint32_t H) : w(W), h(H), pic(size_t(W) * H * 4)
  {
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t xx = 0; xx < W; ++xx) {
        uint8_t* p = &pic[(size_t(y) * W + xx) * 4];
        // Blue rises from left to right and green from top to bottom. Red alternates between 30
        // and 220 in bars 160 pixels wide, and a white block adds hard edges on all sides. A
        // shifted or swapped picture would therefore score low.
        p[0] = uint8_t(xx * 255 / W);
        p[1] = uint8_t(y * 255 / H);
        p[2] = uint8_t(((xx / 160) & 1) ? 220 : 30);
        if (xx > 300 && xx < 500 && y > 200 && y < 400) p[0] = p[1] = p[2] = 255;
        p[3] = 255;
      }
  }
  // Returns false when there is no display or no image. The destructor cleans up whatever was made
  // until then.
  bool show()
  {
    d = XOpenDisplay(nullptr);
    if (!d) return false;
    img = XCreateImage(d, DefaultVisual(d, 0), uint32_t(DefaultDepth(d, 0)), ZPixmap, 0,
                       reinterpret_cast<char*>(pic.data()), w, h, 32, int(w * 4));
    if (!img) return false;
    Window root = DefaultRootWindow(d);
    XPutImage(d, root, DefaultGC(d, 0), img, 0, 0, 0, 0, w, h);
    // Waits until the server has handled the drawing. Otherwise the board, on its own connection,
    // might grab the screen before the picture is there.
    XSync(d, False);
    // Park the pointer in a corner so it does not sit on the measured area.
    XWarpPointer(d, None, root, 0, 0, 0, 0, int(w - 1), int(h - 1));
    XSync(d, False);
    return true;
  }
  // Structural similarity of a UYVY picture with this one.
  VIDEOANALYZERESULT compare(const uint8_t* uyvy) const
  {
    // The reference goes through the board's own converter with the 709 matrix, so the score
    // measures the grab and the delivery and not the colour conversion. The picture passed in must
    // hold w * h * 2 bytes.
    std::vector<uint8_t> ref(size_t(w) * h * 2);
    ScreenCapBgraToUyvy(pic.data(), w * 4, ref.data(), w * 2, w, h, 709);
    VIDEOANALYZEFRAME a{ref.data(), nullptr, w, h, w * 2, 0, KVVA_FORMAT_YUV2};
    VIDEOANALYZEFRAME c{const_cast<uint8_t*>(uyvy), nullptr, w, h, w * 2, 0, KVVA_FORMAT_YUV2};
    VIDEOANALYZERESULT r{};
    EXPECT_EQ(kvVideoAnalyze(&a, &c, KVVA_OPT_SSIM_GAUSS, &r), 0);
    return r;
  }
  ~ScreenPicture()
  {
    if (img) {
      // XDestroyImage also frees the pixel data, but these pixels belong to the vector.
      img->data = nullptr;
      XDestroyImage(img);
    }
    if (d) XCloseDisplay(d);
  }
};

// Frames of a recording board, read as the caller reads them.
std::vector<DFRAME*> recordFrames(CKVScreenCap& b, size_t n)
{
  // Starts recording and polls for n frames. The caller owns the returned frames and has to check
  // their number, since after 2000 tries, about 20 seconds of waiting, there may be fewer.
  MEDIACMD rec;
  initMediaCmd(&rec, 3);
  rec.flags = 0x40;
  rec.value = 0;
  b.SetMode(&rec);
  std::vector<DFRAME*> got;
  for (int tries = 0; tries < 2000 && got.size() < n; ++tries) {
    DFRAME* f = nullptr;
    if (b.GetRecFrame(&f, 1, 0) == 0 && f) got.push_back(f);
    else kvOSSleep(10);
  }
  return got;
}

TEST_F(ScreenCapXvfbTest, DeliversTheScreenPictureAtTheRequestedRate)
{
  lumrixtest::Xvfb x("1280x720x24");
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  // Has to come before show and Open, which both connect to the display chosen here.
  x.use();
  const uint32_t W = 1280, H = 720;
  ScreenPicture screen(W, H);
  ASSERT_TRUE(screen.show());

  setDword("XJQ\\Internal0", "SignalFormat", 0x2210901D); // 1280 x 720 at 30000/1001
  for (uint32_t shm : {1u, 0u}) {
    SCOPED_TRACE(shm ? "shared memory" : "plain image requests");
    setDword("XJQ\\Advanced\\ScreenCap", "UseDirectX", shm);
    auto b = std::make_unique<CKVScreenCap>(0);
    ASSERT_EQ(b->Open(1, 0, 0, nullptr), 0);
    ASSERT_EQ(b->OpenVideo(1), 0u);
    std::vector<DFRAME*> got = recordFrames(*b, 10);
    ASSERT_GE(got.size(), 10u);

    // Consecutive frame numbers, planned times one period apart.
    const double period = 1001.0 / 30.0;
    for (size_t i = 1; i < got.size(); ++i) {
      EXPECT_EQ(got[i]->frameNumber, got[i - 1]->frameNumber + 1);
      // Times are compared with the first frame and not with the previous one, so a drift would
      // add up and show. The planned times are whole milliseconds, hence the tolerance of 1.
      const double dt = double(got[i]->ms - got[0]->ms);
      EXPECT_NEAR(dt, period * double(got[i]->frameNumber - got[0]->frameNumber), 1.0);
    }

    // The picture, as UYVY, against what came off the screen.
    const VIDEOANALYZERESULT r = screen.compare(got.back()->data);
    EXPECT_GE(r.ssimY, 0.98);
    EXPECT_GE(r.ssimCb, 0.98);
    EXPECT_GE(r.ssimCr, 0.98);

    // The frames are freed before the board closes, and before the next round opens another.
    for (DFRAME*& f : got) DFrameMem(DFM_FREE, 0, 0, &f);
    b->Close();
    b.reset();
  }
}

// A compression the board does not make itself comes from its codec
// translator: the recorded frames are DNxHR that FFmpeg decodes back into
// the screen's picture, in capture order.
TEST_F(ScreenCapXvfbTest, TranslatorCompressesTheRecordedPicture)
{
  lumrixtest::Xvfb x("1280x720x24");
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  x.use();
  const uint32_t W = 1280, H = 720;
  ScreenPicture screen(W, H);
  ASSERT_TRUE(screen.show());
  const uint32_t dnxhr = 0x646E7268; // DNxHR HQ
  DevioCodecRegister(); // the fixture starts without the library's services
  setDword("XJQ\\Internal0", "SignalFormat", 0x2210901D);
  setDword("XJQ\\Internal0", "Compression", 0x8000);
  // Names the codec that setting 0x8000 leads to; the format of the opened board then reports this
  // code.
  setDword("XJQ\\Internal0", "AvCodecCompression", dnxhr);
  auto b = std::make_unique<CKVScreenCap>(0);
  ASSERT_EQ(b->Open(1, 0, 0, nullptr), 0);
  ASSERT_NE(b->m_codec, nullptr) << "every video board has its translator from Open";
  ASSERT_EQ(b->OpenVideo(1), 0u);
  EXPECT_EQ(b->m_vid.bmi.compression, dnxhr);
  EXPECT_TRUE(b->m_codec->IsRunning());
  std::vector<DFRAME*> got = recordFrames(*b, 5);
  ASSERT_GE(got.size(), 5u);
  // Decodes to UYVY, the layout that compare expects.
  KVDEC_PARAMS p{dnxhr, int32_t(W), int32_t(H), KVCODEC_CS_2VUY, 1, nullptr, 0};
  KVDECODER* dec = kvdecOpen(&p, nullptr);
  ASSERT_NE(dec, nullptr);
  std::vector<uint8_t> out(size_t(W) * H * 2);
  for (size_t i = 0; i < got.size(); ++i) {
    if (i) {
      EXPECT_EQ(got[i]->frameNumber, got[i - 1]->frameNumber + 1) << "capture order";
    }
    // An uncompressed UYVY frame would take 1280 * 720 * 2 = 1843200 bytes.
    EXPECT_LT(got[i]->length, W * H * 2) << "compressed";
    uint32_t bytes = 0;
    int64_t tag = 0;
    ASSERT_EQ(kvdecDecode(dec, got[i]->data, got[i]->length, 1, int64_t(i), out.data(), uint32_t(out.size()), &bytes,
                          &tag),
              KVCODEC_OK);
    const VIDEOANALYZERESULT r = screen.compare(out.data());
    // A lower bound than for the uncompressed grab, because the codec loses some detail.
    EXPECT_GE(r.ssimY, 0.95) << i;
    EXPECT_GE(r.ssimCb, 0.95) << i;
  }
  kvdecClose(dec);
  for (DFRAME*& f : got) DFrameMem(DFM_FREE, 0, 0, &f);
  EXPECT_EQ(b->Close(), 0);
  EXPECT_EQ(b->m_codec, nullptr);
}

TEST_F(ScreenCapXvfbTest, TrackedWindowGivesItsRectangle)
{
  lumrixtest::Xvfb x("320x240x24");
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  x.use();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetWindowAttributes a{};
  // Keeps any window manager from moving or framing the window, which would change the expected
  // rectangle.
  a.override_redirect = True;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), 30, 40, 100, 50, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect, &a);
  XMapWindow(d, w);
  // The rectangle is asked for without this connection, so the server must have the window first.
  XSync(d, False);
  ScreenRect r{};
  ASSERT_TRUE(ScreenCapWindowRect(w, &r));
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.width(), 100);
  EXPECT_EQ(r.height(), 50);
  XDestroyWindow(d, w);
  XSync(d, False);
  // By default Xlib ends the process when a request names a missing window, so the helper has to
  // turn that error into a false result.
  EXPECT_FALSE(ScreenCapWindowRect(w, &r)) << "a window that is gone";
  EXPECT_FALSE(ScreenCapWindowRect(0, &r));
  XCloseDisplay(d);
}

TEST_F(ScreenCapXvfbTest, AdapterNamesTheDisplayToDuplicate)
{
  lumrixtest::Xvfb x("320x240x24");
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  const char* was = getenv("DISPLAY");
  const std::string saved = was ? was : "";
  setenv("DISPLAY", ":59999", 1); // the default display is not the one to use
  struct Case {
    std::string adapter;
    bool ok;
  } cases[] = {{x.display(), true}, {":59998", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    DESKTOPCAPTUREPARAMS p;
    p.audioOn = 0;
    // The stop is requested in advance, so the call sets the capture up and returns instead of
    // running on.
    p.stopRequested = 1;
    p.adapter = c.adapter;
    EXPECT_EQ(DesktopCapture(p) == DESKCAP_OK, c.ok);
    if (c.ok) {
      ASSERT_NE(p.duplicator, nullptr);
      // The width of 320 shows that the duplicator is on the private server.
      EXPECT_EQ(p.duplicator->outputRect().width(), 320);
    }
  }
  if (was) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
}

TEST_F(ScreenCapXvfbTest, ServerGoingAwayWhileGrabbingIsSurvived)
{
  // Held by pointer so that the server can be ended in the middle of the test.
  auto x = std::make_unique<lumrixtest::Xvfb>("320x240x24");
  if (!x->ok()) GTEST_SKIP() << "no Xvfb";
  x->use();
  setDword("XJQ\\Internal0", "SignalFormat", 0x2210901D);
  auto b = std::make_unique<CKVScreenCap>(0);
  ASSERT_EQ(b->Open(1, 0, 0, nullptr), 0);
  ASSERT_EQ(b->OpenVideo(1), 0u);
  MEDIACMD stop;
  // State 0 grabs and delivers without queueing, so no frames have to be read or freed here.
  initMediaCmd(&stop, 0);
  b->SetMode(&stop);
  // Waits up to 5 seconds for a first picture. Without one there would be no last picture to
  // repeat once the server is gone.
  for (int i = 0; i < 500 && b->m_lastInputMs.load() == 0; ++i) kvOSSleep(10);
  ASSERT_NE(b->m_lastInputMs.load(), 0u) << "grabbing";
  x.reset(); // the server goes
  kvOSSleep(300);
  // Read after the pause, so that frames delivered before the loss was noticed do not count as
  // proof.
  const uint32_t delivered = b->m_framesDelivered;
  // Waited for, not timed: a loaded machine may be slow to the next tick.
  for (int i = 0; i < 1000 && b->m_framesDelivered <= delivered; ++i) kvOSSleep(10);
  EXPECT_GT(b->m_framesDelivered, delivered) << "the last picture is still delivered at the rate";
  EXPECT_EQ(b->Close(), 0);
}

TEST_F(ScreenCapXvfbTest, OpenedThroughTheInterfaceOncePerProcess)
{
  // The second open falls back to the display board, whose GUI thread
  // keeps its connection to the display for the process (as any Qt
  // program, it ends when the display dies): the server stays up to exit.
  static lumrixtest::Xvfb x("640x480x24");
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  x.use();
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->videoBoards[0], nullptr);
  EXPECT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_SCREENCAP);
  AvHandle* second = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  // The second open may fail, give a handle without a video board or give another kind of board.
  // What it may not give is a second screen-capture board.
  EXPECT_TRUE(!second || !second->videoBoards[0] || second->videoBoards[0]->m_boardKind != DEVIO_KIND_SCREENCAP);
  if (second) avClose(&second);
  EXPECT_EQ(avClose(&h), 0u);
  // The slot has to be free again after avClose, even though the other handle was opened and
  // closed in between.
  h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr) << "a new board once the first is closed";
  EXPECT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_SCREENCAP);
  avClose(&h);
}

} // namespace
