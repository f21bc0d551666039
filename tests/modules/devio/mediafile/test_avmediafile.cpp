// The media-file board through avOpen and the board interface, against
// ffmpeg's decode of the same movie; and the mode handling the simple
// capture boards share (tables, texts, transport skeleton, monitor item,
// worker stop).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "avmediafile.h"
#include "capturecommon.h"
#include "devio.h"
#include "deviomode.h"
#include "capturetest.h"
#include "fakeboard.h"
#include "framemem.h"
#include "kvconfigkeys.h"
#include "toolrun.h"
#include "vclock.h"
#include "vdrawmem.h"
#include "vgaboard.h"
#include "xjqutil.h"

namespace {

using lumrixtest::runBytes;

// Scratch directory that lasts as long as the object. If mkdtemp fails, m_dir stays empty and the
// destructor runs no command.
class TempDir {
public:
  TempDir()
  {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/avmediafile-XXXXXX";
    if (mkdtemp(t)) m_dir = t;
  }
  ~TempDir()
  {
    // The empty body only consumes the result of system, so a removal that fails does not fail the
    // test.
    if (!m_dir.empty() && system(("rm -rf '" + m_dir + "'").c_str()) != 0) {
    }
  }
  std::string file(const std::string& n) const { return m_dir + "/" + n; }

private:
  std::string m_dir;
};

// A board whose transport action and worker the tests can see.
class ProbeBoard : public CCaptureBoard {
public:
  ProbeBoard() : CCaptureBoard(0, "DevIOAvDS") {}
  // The worker has to stop here, while the ProbeBoard members are alive: WorkerLoop is an override
  // that reads and writes them, and the base destructor would run after they are gone. In tests
  // that already stopped the worker this is a second call, with m_thread null.
  ~ProbeBoard() override { StopWorker(m_polls, "Unable to close thread, terminating (DevIO::Probe)"); }
  const char* BoardName() const override { return "Probe Board"; }
  uint32_t OfferedSignalFormats() const override { return 0x1234u; }
  void WorkerLoop() override
  {
    // Set before the loop so that a test can wait until the worker is really running before it
    // asks for a stop.
    m_started = 1;
    // Ignores the run flag until released: a worker that does not stop in time.
    while (m_run || (m_stubborn && !m_release)) std::this_thread::yield();
    // Written last, so a 1 seen after StopWorker proves that the loop was left normally.
    m_ended = 1;
  }
  using CCaptureBoard::SetupVideoRecord;
  using CCaptureBoard::StartWorker;
  using CCaptureBoard::StopWorker;
  // Shared between the worker and the test threads, hence atomic.
  std::atomic<int> m_started{0}, m_ended{0}, m_release{0};
  // Plain bool: it must be set before StartWorker and left alone while the worker runs. Once true,
  // the loop ends only after m_release is set as well.
  bool m_stubborn = false;
  int m_polls = 99;
};

class CaptureCommonTest : public DevioStoreTest {};

// Returns what SetMode answers. The command goes to out after the call, so it shows whatever the
// board wrote into it.
int32_t setItem(CDevio& b, int32_t item, int32_t value, MEDIACMD* out = nullptr)
{
  MEDIACMD cmd;
  mcmdBuildSetItem(&cmd, item, value);
  const int32_t r = b.SetMode(&cmd);
  if (out) *out = cmd;
  return r;
}

// The same structure carries the request in and the answer back, so the caller reads value, start
// or the text from out afterwards.
int32_t getItem(CDevio& b, int32_t item, MEDIACMD* out)
{
  mcmdBuildGetItem(out, item);
  return b.SetMode(out);
}

std::string dataText(const MEDIACMD& c)
{
  // Zero-filled, so a command without text yields an empty string.
  char t[512] = {};
  DevioModeGetText(&c, 0, t, sizeof(t));
  return t;
}

// ---------------------------------------------------------------------------
// Tables.

TEST(CaptureRaster, Table)
{
  // One row per lookup: in is the format asked for, kept is the one the raster reports back. The
  // two can differ, in either direction: 0x4380B219 becomes 0x1380B219, while 0x1380B217 becomes
  // 0x4380B217. The frame rate is rate / scale, so 24000 / 1001 is about 23.976. The two rows with
  // known = false still expect a filled raster, 720x486 at 30000 / 1001, under their own format
  // number.
  struct Case {
    uint32_t in, kept, w, h, rate, scale;
    bool known;
  } cases[] = {
      {0x4380B219u, 0x1380B219u, 1920, 1080, 25, 1, true},
      {0x1380B217u, 0x4380B217u, 1920, 1080, 24000, 1001, true},
      {0x4380B218u, 0x4380B218u, 1920, 1080, 24, 1, true},
      {0x2640F01Du, 0x2640F01Du, 3840, 2160, 30000, 1001, true},
      {0x2640F01Eu, 0x2640F01Eu, 3840, 2160, 30000, 1000, true},
      {0x4641001Eu, 0x4641001Eu, 4096, 2160, 30000, 1000, true},
      {0x2210903Bu, 0x2210903Bu, 1280, 720, 60000, 1001, true},
      {0x11A04219u, 0x11A04219u, 720, 576, 25, 1, true},
      {0x2380B23Cu, 0x2380B23Cu, 1920, 1080, 60, 1, true},
      {0x2110421Du, 0x2110421Du, 720, 486, 30000, 1001, false},
      {0x12345678u, 0x12345678u, 720, 486, 30000, 1001, false},
  };
  for (const Case& c : cases) {
    // A fresh raster per row, so no field can pass on a value left by the row before.
    CaptureRaster r;
    EXPECT_EQ(CaptureRasterOf(c.in, &r), c.known) << std::hex << c.in;
    EXPECT_EQ(r.signalFormat, c.kept) << std::hex << c.in;
    EXPECT_EQ(r.width, c.w) << std::hex << c.in;
    EXPECT_EQ(r.height, c.h) << std::hex << c.in;
    EXPECT_EQ(r.rate, c.rate) << std::hex << c.in;
    EXPECT_EQ(r.scale, c.scale) << std::hex << c.in;
  }
}

TEST(CaptureCompression, Table)
{
  // Inputs first, then the expected result. Most rows expect two bytes per pixel in a line even
  // where bitCount is 24: 1920 * 2 = 3840, not 5760. The exceptions are the 10-bit row with
  // setting 16, 1920 / 6 * 16 = 5120, and the 32-bit row, 1920 * 4 = 7680. Setting 128 is split by
  // fileType, 0x8000 by size, bit depth and codec. Only the 720x486 row changes its setting, from
  // 0x8000 to 512.
  struct Case {
    uint32_t setting, w, h, bits, rate, fileType, codec;
    uint32_t fourcc, bitCount, bpl, settingAfter;
    bool thread;
  } cases[] = {
      {256, 1920, 1080, 8, 25, 0, 0, 0x64737664u, 24, 3840, 256, true},
      {16, 1920, 1080, 10, 25, 0, 0, 0x6A78796Du, 16, 5120, 16, true},
      {128, 1920, 1080, 8, 25, 16, 0, 0x32767579u, 16, 3840, 128, true},
      {128, 1920, 1080, 8, 25, 7, 0, 0x3031446Du, 24, 3840, 128, true},
      {0x4000, 1920, 1080, 8, 25, 0, 0, 0, 32, 7680, 0x4000, false},
      {0x8000, 720, 486, 8, 30000, 0, 0, 0x4156646Eu, 24, 1440, 512, true},
      {0x8000, 1280, 720, 10, 50, 0, 0, 0x41566437u, 24, 2560, 0x8000, true},
      {0x8000, 1280, 720, 8, 50, 0, 0x35645641u, 0x41566439u, 24, 2560, 0x8000, true},
      {0x8000, 1920, 1080, 8, 25, 0, 0x30645641u, 0x41566430u, 24, 3840, 0x8000, true},
      {0x8000, 1920, 1080, 8, 25, 0, 0, 0x41566436u, 24, 3840, 0x8000, true},
      {0x8000, 3840, 2160, 10, 25, 0, 0, 0x646E7271u, 24, 7680, 0x8000, true},
      {0x10000, 1280, 720, 8, 50, 0, 0, 0x61693171u, 24, 2560, 0x10000, true},
      {0x10000, 1920, 1080, 8, 30000, 0, 0, 0x61693136u, 24, 3840, 0x10000, true},
      {0x20000, 1920, 1080, 8, 25, 0, 0, 0x61706368u, 24, 3840, 0x20000, true},
      {0x1000000, 1920, 1080, 8, 25, 0, 0, 0x32767579u, 16, 3840, 0x1000000, false},
  };
  for (const Case& c : cases) {
    // The argument 32 is the same for every row, so the table says nothing about other values of
    // it.
    const CaptureCompression r = CaptureCompressionOf(c.setting, c.w, c.h, c.bits, c.rate, 32, c.fileType, c.codec);
    EXPECT_EQ(r.fourcc, c.fourcc) << std::hex << c.setting << " " << c.h;
    EXPECT_EQ(r.bitCount, c.bitCount) << std::hex << c.setting;
    EXPECT_EQ(r.bytesPerLine, c.bpl) << std::hex << c.setting;
    EXPECT_EQ(r.compressionSetting, c.settingAfter) << std::hex << c.setting;
    EXPECT_EQ(r.codecThread, c.thread) << std::hex << c.setting;
  }
}

TEST(CaptureTexts, CompressionNamesAndStatusLines)
{
  // The channel arguments are bit masks: 0x1 gives v1 and 0xF gives a4.
  EXPECT_EQ(CaptureDescribeBoard(0x32767579u, 16, 0, 0, 0x1, 0xF, 0x11A04219u), "YCbCr8 v1a4, PAL 625i");
  // rfind with position 0 is a prefix test, so the rest of the line is left open. A code with an
  // unprintable byte, here 0x12, is shown as hex.
  EXPECT_EQ(CaptureDescribeBoard(0x12345678u, 16, 0, 0, 0x1, 0, 0x11A04219u).rfind("[0x12345678] v1", 0), 0u);
  // All four bytes are printable, so they appear as letters, lowest byte first: 0x61 is the a.
  EXPECT_EQ(CaptureDescribeBoard(0x64636261u, 16, 0, 0, 0x1, 0, 0x11A04219u).rfind("[abcdv1", 0), 0u);
  // The blank at the end belongs to the expected name. With compression 0 the bit count and the
  // colour masks decide the name.
  EXPECT_EQ(CaptureCompressionName(0, 32, 0x00FF0000u, 0), "ABGR32 ");
  EXPECT_EQ(CaptureCompressionName(0, 10, 0, 0), "RGBLog10 ");
  EXPECT_EQ(CaptureCompressionName(3, 32, 0x00FF0000u, 0xFFu), "TIFF32-ABGR ");
  EXPECT_EQ(CaptureCompressionName(0x6D78356Eu, 24, 0, 0), "MPEG ");
  EXPECT_EQ(CaptureCompressionName(0x32315659u, 12, 0, 0), "YUV-420 ");
  char name[64];
  // The expected lines are built from the library's own format name, so this test does not break
  // when that wording changes.
  const std::string sf = DevioSignalFormatName(0x1380B219u, name, sizeof(name));
  EXPECT_EQ(CaptureStatusLine(2, 0x1380B219u, 0x59565955u, 16, 0), "Int. 2 " + sf + "-YCrCb8");
  EXPECT_EQ(CaptureStatusLine(0, 0x1380B219u, 0x32595559u, 16, 0), "Int. 0 " + sf + "-YUY2-8");
  EXPECT_EQ(CaptureStatusLine(0, 0x1380B219u, 0, 32, 0x0000FF00u), "Int. 0 " + sf + "-RGBA32");
  EXPECT_EQ(CaptureStatusLine(0, 0x1380B219u, 0x34363248u, 16, 0), "Int. 0 " + sf + "-H264");
}

// ---------------------------------------------------------------------------
// The transport skeleton and the items.

TEST_F(CaptureCommonTest, RecordPositionsAndLocks)
{
  ProbeBoard b;
  MEDIACMD c;
  initMediaCmd(&c, 3);
  // These flags go with the start and end fields filled in below; the later record command without
  // them leaves the length open.
  c.flags = 0x100u | 0x400u;
  c.start = 100;
  c.end = 250;
  b.SetMode(&c);
  // The end is exclusive: 250 - 100 = 150 frames.
  EXPECT_EQ(b.m_framesToRecord, 150);
  EXPECT_EQ(b.m_recordStart, 100);
  // No worker has been started, so nothing is recorded yet and the position equals the start.
  EXPECT_EQ(b.Frame(nullptr, nullptr, 0), 100); // record: start + frames recorded, never advancing
  EXPECT_EQ(b.m_curStatus->frameNumber, 100);

  // A record time already past.
  initMediaCmd(&c, 3);
  c.flags = 0x10006u;
  // The 32-bit millisecond clock travels in the signed item field; the cast keeps its bits. One
  // second back counts as past, and the start time is expected to become 0xFFFFFFFF.
  c.item = int32_t(vsyncGetCurMs() - 1000);
  b.SetMode(&c);
  EXPECT_EQ(b.m_recordStartMs, 0xFFFFFFFFu);
  // A minute ahead, so the time cannot slip into the past while the test runs.
  const uint32_t ahead = vsyncGetCurMs() + 60000;
  c.item = int32_t(ahead);
  b.SetMode(&c);
  EXPECT_EQ(b.m_recordStartMs, ahead);

  // Stop with value -1: both positions -1; a start of -1 changes nothing.
  initMediaCmd(&c, 0);
  c.flags = 0x40u | 0x100u;
  c.value = -1;
  c.start = -1;
  b.SetMode(&c);
  EXPECT_EQ(b.m_recordStart, -1);
  EXPECT_EQ(b.m_curStatus->frameNumber, -1);

  // Locks from item 1017.
  setItem(b, 1017, 2);
  initMediaCmd(&c, 2);
  EXPECT_EQ(b.SetMode(&c), -1);
  setItem(b, 1017, 1);
  initMediaCmd(&c, 3);
  c.flags = 0x100u | 0x400u;
  c.start = 5;
  c.end = 9;
  EXPECT_EQ(b.SetMode(&c), -1);
  EXPECT_EQ(b.m_framesToRecord, -1); // the open-ended record before stays
  // With the lock lifted, the very command that was refused is sent again and now takes effect: 9
  // - 5 = 4 frames from 5.
  setItem(b, 1017, 0);
  b.SetMode(&c);
  EXPECT_EQ(b.m_framesToRecord, 4);
  EXPECT_EQ(b.m_recordStart, 5);
}

TEST_F(CaptureCommonTest, CommonItems)
{
  ProbeBoard b;
  b.m_signalFormat = 0x11A04219u;
  MEDIACMD c;
  EXPECT_EQ(getItem(b, 60002, &c), 1);
  EXPECT_EQ(dataText(c), "Probe Board");
  // Item 900 answers in two fields: start holds what OfferedSignalFormats returns, value the
  // current signal format.
  getItem(b, 900, &c);
  EXPECT_EQ(c.start, 0x1234);
  EXPECT_EQ(uint32_t(c.value), 0x11A04219u);
  EXPECT_EQ(getItem(b, 400, &c), 256);
  EXPECT_EQ(c.start, 256);
  EXPECT_EQ(getItem(b, 602, &c), 64);
  EXPECT_EQ(getItem(b, 601, &c), 1);
  // An item the board does not answer gives -1 both as the result and in value.
  EXPECT_EQ(getItem(b, 200, &c), -1);
  EXPECT_EQ(c.value, -1);
  // The same compression and channel masks as in the text test above, now read from the board's
  // fields, so the same description must come out.
  b.m_vid.bmi.compression = 0x32767579u;
  b.m_videoChannels = 1;
  b.m_audioChannels = 0xF;
  EXPECT_EQ(getItem(b, 60003, &c), 1);
  EXPECT_EQ(dataText(c), "YCbCr8 v1a4, PAL 625i");
  // Here the result is the length of the text, not a plain 1 as for the two text items before.
  const int32_t n = getItem(b, 60004, &c);
  EXPECT_EQ(n, int32_t(dataText(c).size()));
  EXPECT_EQ(dataText(c).rfind("Int. 0 ", 0), 0u);
}

// What fakeMonitor returns. The hook receives no test object, so the answer is passed through a
// global.
std::atomic<int32_t> g_monitorAnswer{0};
std::atomic<int> g_monitorCalls{0};
int32_t fakeMonitor(AvHandle*, MEDIACMD*)
{
  ++g_monitorCalls;
  return g_monitorAnswer;
}

TEST_F(CaptureCommonTest, MonitorItemGetAndHostOwnedSwitchOff)
{
  ProbeBoard b;
  MEDIACMD c;
  // No monitor: a get answers 0 and sets the value to 0.
  mcmdBuildGetItem(&c, 64000);
  // A value other than 0, so the 0 expected below must have been written by the board.
  c.value = 5;
  EXPECT_EQ(b.SetMode(&c), 0);
  EXPECT_EQ(c.value, 0);

  // A monitor in a host program's window: its -2 to a switch-off leaves it.
  const DevioModeHooks saved = g_devioModeHooks;
  g_devioModeHooks.handleSetMode = fakeMonitor;
  g_monitorAnswer = -2;
  // fakeMonitor ignores its handle, so any non-null address will do. It must not reach code that
  // follows the pointer.
  AvHandle* fake = reinterpret_cast<AvHandle*>(uintptr_t(0x1000));
  b.m_videoMonitorHandle = fake;
  b.m_ownsMonitor = 0;
  b.m_videoMonitor = b.m_audioMonitor = 1;
  setItem(b, 64000, 0);
  EXPECT_EQ(b.m_videoMonitorHandle, fake);
  EXPECT_EQ(b.m_videoMonitor, 1u);
  EXPECT_EQ(b.m_audioMonitor, 1u);
  // An update hands the monitor's answer back.
  g_monitorAnswer = 7;
  EXPECT_EQ(setItem(b, 64000, 3), 7);
  // Cleared before the real hooks return and the board is destroyed, so neither can meet the
  // made-up address.
  b.m_videoMonitorHandle = nullptr;
  g_devioModeHooks = saved;
}

TEST_F(CaptureCommonTest, WorkerThatStopsInTimeIsJoinedQuietly)
{
  // Declared before the board and therefore destroyed after it, so the capture also outlives the
  // StopWorker call in the board's destructor.
  LogCapture log;
  ProbeBoard b;
  b.StartWorker("Devio::Probe");
  ASSERT_TRUE(lumrixtest::waitFor([&] { return b.m_started.load() == 1; }));
  // This worker leaves its loop as soon as the run flag drops, far within 99 polls, so the message
  // must not be logged.
  b.StopWorker(99, "Unable to close thread, terminating (DevIO::Probe)");
  EXPECT_EQ(b.m_ended, 1);
  EXPECT_EQ(b.m_thread, nullptr);
  EXPECT_EQ(log.count("Unable to close thread"), 0u);
}

TEST_F(CaptureCommonTest, WorkerThatOverrunsIsLoggedOnceAndWaitedFor)
{
  LogCapture log;
  ProbeBoard b;
  // Must come before StartWorker, since the worker reads it without synchronisation.
  b.m_stubborn = true;
  b.StartWorker("Devio::Probe");
  ASSERT_TRUE(lumrixtest::waitFor([&] { return b.m_started.load() == 1; }));
  // StopWorker blocks the test thread, so a second thread has to release the worker. It waits for
  // the log message first, which makes the overrun certain instead of a matter of timing.
  std::thread releaser([&] {
    lumrixtest::waitFor([&] { return log.count("Unable to close thread") > 0; });
    b.m_release = 1;
  });
  // Only two polls, so the limit passes quickly; the worker cannot end before the message lets it
  // go.
  b.StopWorker(2, "Unable to close thread, terminating (DevIO::Probe)");
  releaser.join();
  // Never terminated: the thread ran to its end before the stop returned.
  EXPECT_EQ(b.m_ended, 1);
  EXPECT_EQ(b.m_thread, nullptr);
  EXPECT_EQ(log.count("CAUTION(DevIOAvDS): Unable to close thread, terminating (DevIO::Probe)"), 1u);
}

TEST_F(CaptureCommonTest, VideoOpenChecksAndRasterSetUp)
{
  LogCapture log;
  ProbeBoard b;
  b.m_signalFormat = 0x4380B219u;
  b.m_compressionSetting = 256;
  b.m_videoChannels = 1;
  b.SetupVideoRecord();
  EXPECT_EQ(b.m_signalFormat, 0x1380B219u);
  EXPECT_EQ(b.m_vid.bmi.width, 1920);
  EXPECT_EQ(b.m_vid.bmi.height, 1080);
  // Line length times height, 3840 * 1080 = 4147200 bytes, although the bit count for this
  // compression is 24.
  EXPECT_EQ(b.m_vid.bmi.sizeImage, 3840u * 1080u);
  EXPECT_EQ(b.m_vid.bmi.compression, 0x64737664u);
  EXPECT_EQ(b.m_vid.pictureFlags & 0x300u, 0x100u);
  EXPECT_EQ(b.m_vid.fccType, 0x76696465u);
  EXPECT_EQ(b.m_monitorVid.bmi.compression, b.m_vid.bmi.compression);
  // A format the raster table does not know: the number is kept, the 720x486 raster is used and a
  // message is logged. The single count below also shows that the first set-up did not log it.
  b.m_signalFormat = 0x2110421Du;
  b.SetupVideoRecord();
  EXPECT_EQ(b.m_signalFormat, 0x2110421Du);
  EXPECT_EQ(b.m_vid.bmi.height, 486);
  EXPECT_EQ(log.count("Setup video for NTSC CCIR"), 1u);
}

// ---------------------------------------------------------------------------
// The media-file board.

class MediafileTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    // Opening a board can change this process-wide setting, so each test saves it here and
    // TearDown restores it.
    m_savedAudio = g_devioSettings.disableAudio;
  }
  void TearDown() override
  {
    g_devioSettings.disableAudio = m_savedAudio;
    DevioStoreTest::TearDown();
  }
  uint32_t m_savedAudio = 0;
};

// 1080p25 H.264 with eight channels of 16-bit PCM, each channel its own tone.
std::string makeMovie(const TempDir& dir, int frames)
{
  const std::string path = dir.file("clip.mov");
  std::string expr;
  // Tones run from 300 Hz to 1070 Hz in steps of 110, so swapped or shifted channels show up as
  // different samples.
  for (int ch = 0; ch < 8; ++ch) expr += (ch ? "|" : "") + std::string("0.4*sin(") + std::to_string(300 + 110 * ch) + "*2*PI*t)";
  // At 25 frames a second each frame lasts 0.04 s. Eight frames make 0.32 s, which is 15360
  // samples per channel or 1920 per frame.
  const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i 'aevalsrc=" +
                          expr + ":s=48000:c=7.1' -t " + std::to_string(frames * 0.04) +
                          " -c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p -c:a pcm_s16le -y '" + path +
                          "'";
  // An empty string tells the caller that ffmpeg failed.
  return system(cmd.c_str()) == 0 ? path : "";
}

TEST_F(MediafileTest, FramesAndPairsThroughAvOpenEqualFfmpeg)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  TempDir dir;
  const int kFrames = 8;
  const std::string path = makeMovie(dir, kFrames);
  ASSERT_FALSE(path.empty());
  // The first two arguments are the channel masks: one video channel and eight audio channels.
  AvHandle* h = avOpen(1, 0xFF, AV_OPEN_NAME, const_cast<char*>(path.c_str()), nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->videoBoards[0], nullptr);
  ASSERT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_MEDIAFILE);
  CAVMediafile* b = dynamic_cast<CAVMediafile*>(h->videoBoards[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_vid.bmi.width, 1920);
  EXPECT_EQ(b->m_vid.bmi.height, 1080);
  EXPECT_EQ(b->m_vid.length, uint32_t(kFrames));
  EXPECT_EQ(b->m_signalFormat, vidGetSignalFormat(25, 1, 1920, 1080, 1));
  EXPECT_EQ(b->m_audioChannels, 0xFFu);
  // Picture and sound come from one board object, so one frame position serves both.
  ASSERT_EQ(h->audioBoards[0], b);

  const auto want = capturetest::framemd5("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -pix_fmt uyvy422 -f framemd5 -");
  ASSERT_EQ(want.size(), size_t(kFrames));
  std::vector<std::string> pairs[4];
  for (int p = 0; p < 4; ++p) {
    pairs[p].resize(1);
    // Pair p is channels 2p and 2p + 1, taken from the file as interleaved 16-bit stereo.
    pairs[p][0] = runBytes("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -af 'pan=stereo|c0=c" +
                           std::to_string(2 * p) + "|c1=c" + std::to_string(2 * p + 1) + "' -f s16le -c:a pcm_s16le -");
    // 48000 / 25 = 1920 samples per frame, each 2 channels * 2 bytes: 7680 bytes a frame, 61440
    // for the eight.
    ASSERT_EQ(pairs[p][0].size(), size_t(kFrames) * 1920 * 4) << "pair " << p;
  }
  // Every frame, then the first again after the last.
  for (int step = 0; step <= kFrames; ++step) {
    // Step 8 maps to frame 0, which checks that AdvanceFrame wraps.
    const int n = step % kFrames;
    EXPECT_EQ(b->CurrentFrame(), uint32_t(n));
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &f), 0u) << "frame " << n;
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->length, 1920u * 1080u * 2u);
    EXPECT_EQ(capturetest::md5Hex(f->data, f->length), want[size_t(n)]) << "frame " << n;
    avPutRecFrame(&h, 1, 1, f);
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      // The masks for the four pairs are 0x3, 0xC, 0x30 and 0xC0.
      ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * p), 0, &a), 0u) << "frame " << n << " pair " << p;
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(a->length, 1920u * 4u) << "frame " << n << " pair " << p;
      EXPECT_EQ(memcmp(a->data, pairs[p][0].data() + size_t(n) * 7680, 7680), 0) << "frame " << n << " pair " << p;
      avPutRecFrame(&h, 3u << (2 * p), 0, a);
    }
    // Fetching does not move the position; only this call does. That is why the picture and all
    // four pairs above belong to the same frame n.
    b->AdvanceFrame();
  }
  MEDIACMD c;
  mcmdBuildGetItem(&c, 60002);
  avSetMode(&h, &c);
  EXPECT_EQ(dataText(c), "AV MediaFile");
  mcmdBuildGetItem(&c, 900);
  avSetMode(&h, &c);
  EXPECT_EQ(c.start, 0x3453);
  EXPECT_EQ(b->OpenData(1), uint32_t(-1));
  avClose(&h);
}

// The monitor (display board on its memory renderer) shows each frame the
// worker's step feeds it as ffmpeg's BGRA of the same frame.
TEST_F(MediafileTest, MonitorShowsEachFrameAsFfmpegBgra)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  TempDir dir;
  const int kFrames = 4;
  const std::string path = makeMovie(dir, kFrames);
  ASSERT_FALSE(path.empty());
  // Has to be stored before the monitor is opened, as the cast to CVDrawMEM below depends on the
  // display using its memory renderer.
  setDword(KVCFG_XJQ_ADVANCED_VGA, "ForceMem", 1);
  // The real services: the scope engine and the monitor's close.
  g_devioServices = m_savedServices;
  AvHandle* h = avOpen(1, 0xFF, AV_OPEN_NAME, const_cast<char*>(path.c_str()), nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  CAVMediafile* b = dynamic_cast<CAVMediafile*>(h->videoBoards[0]);
  ASSERT_NE(b, nullptr);
  MEDIACMD c;
  mcmdBuildSetItem(&c, 64000, 1);
  avSetMode(&h, &c);
  mcmdBuildSetItem(&c, 64254, 1);
  avSetMode(&h, &c);
  ASSERT_NE(b->m_videoMonitorHandle, nullptr);
  // The monitor is an AvHandle of its own, and its first video board is the display.
  CDevio* display = b->m_videoMonitorHandle->videoBoards[0];
  ASSERT_NE(display, nullptr);
  // Checked first because the static_cast below does no check itself.
  ASSERT_EQ(display->m_boardKind, DEVIO_KIND_VGA);
  CVDrawMEM* mem = dynamic_cast<CVDrawMEM*>(static_cast<CVideoVGA2*>(display)->pDraw);
  ASSERT_NE(mem, nullptr);

  const size_t bytes = size_t(1920) * 1080 * 4;
  // The reference starts from the pictures the board hands on (ffmpeg's
  // uyvy422 of the file, byte for byte) and takes their 4:2:2 chroma as
  // co-sited with the even pixels, interpolated for the odd ones, as BT.709
  // pictures are. swscale's default BGRA of the 4:2:0 file gives each pixel
  // pair one chroma value, and is 33 dB from a correct picture at
  // testsrc2's saturated edges.
  const std::string ref = runBytes(
      "ffmpeg -nostdin -v error -i '" + path +
      "' -map 0:v:0 -pix_fmt uyvy422 -f rawvideo - | ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 1920x1080"
      " -i - -vf scale=in_color_matrix=bt709:in_range=tv:in_h_chr_pos=0:flags=bicubic+full_chroma_int+accurate_rnd"
      " -pix_fmt bgra -f rawvideo -");
  ASSERT_EQ(ref.size(), bytes * kFrames);
  // Recording: the worker steps through the file and feeds the monitor,
  // whose play thread draws in its own time. Every frame is seen at least
  // once, each against ffmpeg's picture of the number it carries. The
  // display picks whichever frame is current when it is ready; under a
  // sanitizer a draw takes the better part of a second, so the bound only
  // guards against a hang, it is not the pace.
  ASSERT_NE(b->m_scope, nullptr);
  // The board is in record although the test sent no transport command, only the two items.
  ASSERT_EQ(b->m_state.command, 3);
  std::vector<int> seen(kFrames, 0);
  int distinct = 0;
  uint64_t drawn = 0;
  const uint32_t until = vsyncGetCurMs() + 180000;
  // The signed difference keeps the limit right even if the 32-bit millisecond clock wraps during
  // the wait.
  while (distinct < kFrames && int32_t(until - vsyncGetCurMs()) > 0) {
    // No new draw since the last look; comparing the same picture again would prove nothing.
    if (mem->framesDrawn() == drawn) {
      std::this_thread::yield();
      continue;
    }
    drawn = mem->framesDrawn();
    std::vector<uint8_t> got;
    int32_t w = 0, hgt = 0, number = -1;
    // The frame number is copied along with the pixels. The display may have drawn again since the
    // count was read, so the reference is chosen by this number and not by the count.
    ASSERT_TRUE(mem->CopyPicture(&got, &w, &hgt, &number));
    ASSERT_EQ(w, 1920);
    ASSERT_EQ(hgt, 1080);
    ASSERT_EQ(got.size(), bytes);
    ASSERT_GE(number, 0);
    ASSERT_LT(number, kFrames);
    const double db = capturetest::psnr(got.data(), reinterpret_cast<const uint8_t*>(ref.data()) + size_t(number) * bytes, bytes);
    // Bicubic against our linear chroma: near 51 dB.
    EXPECT_GE(db, 45.0) << "frame " << number;
    // Only the first sighting of a number counts; repeats are still compared above.
    if (!seen[size_t(number)]++) ++distinct;
  }
  EXPECT_EQ(distinct, kFrames);
  initMediaCmd(&c, MCMD_STOP);
  avSetMode(&h, &c);
  avClose(&h);
}

TEST_F(MediafileTest, MissingFileOpensAndIsPickedUpOnceItExists)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  TempDir dir;
  const std::string later = dir.file("later.mov");
  std::unique_ptr<CAVMediafile> b(new CAVMediafile(0));
  // Opening succeeds although the file does not exist; only fetching a frame fails, with -1.
  ASSERT_EQ(b->Open(1, 0, 0, const_cast<char*>(later.c_str())), 0);
  DFRAME* f = nullptr;
  EXPECT_EQ(b->GetRecFrame(&f, 1, 1), -1);
  b->OpenVideo(1);
  ASSERT_FALSE(makeMovie(dir, 3).empty());
  // The movie is encoded under another name and then renamed within the directory, so the board
  // cannot pick up a half-written file.
  ASSERT_EQ(rename(dir.file("clip.mov").c_str(), later.c_str()), 0);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return b->FileOpen(); }));
  ASSERT_EQ(b->GetRecFrame(&f, 1, 1), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->length, 1920u * 1080u * 2u);
  // A frame fetched straight from the board belongs to the caller and is freed here, without
  // avPutRecFrame.
  DFrameMem(DFM_FREE, 0, 0, &f);
  b->Close();
}

TEST_F(MediafileTest, NoFramesNeverDividesAndFlagDisablesAudioForTheProcess)
{
  CAVMediafile b(0);
  // With a length of 0, wrapping the position by a remainder would divide by zero; the position
  // must simply stay 0.
  b.m_vid.length = 0;
  b.AdvanceFrame();
  EXPECT_EQ(b.CurrentFrame(), 0u);
  // Starts from 0, so the 1 expected below can only come from the 0x40000 flag in Open.
  g_devioSettings.disableAudio = 0;
  TempDir dir;
  const std::string none = dir.file("none.mov");
  ASSERT_EQ(b.Open(1, 0, 0x40000u, const_cast<char*>(none.c_str())), 0);
  EXPECT_EQ(g_devioSettings.disableAudio, 1u);
  EXPECT_EQ(b.OpenAudio(3), 0u);
  b.Close();
}

TEST_F(MediafileTest, CallerAndWorkerReadTheFileTogether)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  TempDir dir;
  const std::string path = makeMovie(dir, 4);
  ASSERT_FALSE(path.empty());
  CAVMediafile b(0);
  ASSERT_EQ(b.Open(1, 0xFF, 0, const_cast<char*>(path.c_str())), 0);
  std::atomic<int> stop{0};
  // Plays the part of the worker: it feeds the monitors without pause while the test thread
  // fetches frames from the same file.
  std::thread other([&] {
    while (!stop) {
      b.FeedMonitors();
    }
  });
  for (int i = 0; i < 12; ++i) {
    DFRAME* f = nullptr;
    ASSERT_EQ(b.GetRecFrame(&f, 1, 1), 0);
    EXPECT_EQ(f->length, 1920u * 1080u * 2u);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
  // The order matters: end the loop, join the thread, and only then close, so that FeedMonitors
  // never runs on a closed board.
  stop = 1;
  other.join();
  b.Close();
}

} // namespace
