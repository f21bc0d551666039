// Monitor feed, monitor binding, the monitor's mode items and the burn-in
// passes, against a fake display board behind a fake monitor handle.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deviomonitor.h"
#include "fakeboard.h"
#include "framemem.h"
#include "tcconv.h"

#include "kvdraw.h"

namespace {

// The display board: takes every frame it is given and records it.
class FakeDisplay : public FakeBoard {
public:
  FakeDisplay() : FakeBoard(0, DEVIO_KIND_VGA) {}
  ~FakeDisplay() override
  {
    for (DFRAME* f : taken) DFrameMem(DFM_FREE, 0, 0, &f);
  }
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t mask) override
  {
    calls.push_back("PutPlayFrame");
    if (refuse) return -1;
    taken.push_back(*frame);
    kinds.push_back(kind);
    speeds.push_back(speed);
    masks.push_back(mask);
    *frame = nullptr;
    return 0;
  }
  int32_t ClearQueues(bool, bool) override
  {
    calls.push_back("ClearQueues");
    return 0;
  }
  int32_t SetMasterBoard(CDevio* board) override
  {
    calls.push_back(board ? "SetMaster" : "SetMasterNull");
    return 0;
  }
  bool refuse = false;
  std::vector<DFRAME*> taken;
  std::vector<uint32_t> kinds;
  std::vector<uint64_t> speeds;
  std::vector<uint32_t> masks;
};

std::vector<std::string> g_events;
AvHandle* g_openAnswer = nullptr;
uint32_t g_openFlags = 0;

class MonitorTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    m_savedMon = g_devioMonitorServices;
    g_devioMonitorServices = DevioMonitorServices{};
    m_savedNet = g_devioNetIO;
    g_devioNetIO = DevioNetIOServices{};
    g_events.clear();
    memset(&m_handle, 0, sizeof(m_handle));
    m_display = new FakeDisplay();
    m_handle.videoBoards[0] = m_display;
    m_handle.videoChannels[0] = 1;
    g_devio.displayBoard = 0;
    g_devio.displayValue = 1;
    g_devio.reduceVga[0] = g_devio.reduceVga[1] = 0;
    g_devio.lastSuperimposePts = 0;
    m_board = new FakeBoard(0, DEVIO_KIND_DECKLINK);
    m_board->m_videoMonitor = 1;
    m_board->m_videoMonitorHandle = &m_handle;
    m_board->m_state.command = 2;
    m_board->m_state.speed = 65520;
    setPicture(64, 32);
  }
  void TearDown() override
  {
    m_board->m_videoMonitorHandle = nullptr;
    delete m_board;
    delete m_display;
    g_devioMonitorServices = m_savedMon;
    g_devioNetIO = m_savedNet;
    g_devio.displayMonitor = nullptr;
    DevioStoreTest::TearDown();
  }
  void setPicture(int32_t w, int32_t h, uint32_t fourcc = 0x32767579u)
  {
    m_board->m_vid.bmi.width = w;
    m_board->m_vid.bmi.height = h;
    m_board->m_vid.bmi.compression = fourcc;
    m_board->m_vid.bytesPerLine = static_cast<uint32_t>(w) * 2;
    m_board->m_vid.bmi.sizeImage = static_cast<uint32_t>(w * h * 2);
  }
  // A yuv2 picture frame filled with mid grey.
  DFRAME* picture(int32_t number, uint32_t pictures = 1)
  {
    uint32_t bytes = m_board->m_vid.bytesPerLine * static_cast<uint32_t>(abs(m_board->m_vid.bmi.height)) * pictures;
    DFRAME* f = fakeFrame(number, 1, bytes);
    memset(f->data, 0x80, bytes);
    f->length = bytes;
    return f;
  }
  static uint8_t luma(const DFRAME* f, uint32_t pitch, uint32_t x, uint32_t y, size_t base = 0)
  {
    return f->data[base + static_cast<size_t>(pitch) * y + 2 * x + 1];
  }

  AvHandle m_handle;
  FakeDisplay* m_display = nullptr;
  FakeBoard* m_board = nullptr;
  DevioMonitorServices m_savedMon{};
  DevioNetIOServices m_savedNet{};
};

TEST_F(MonitorTest, EveryFrameReachesTheMonitorWithoutDivisors)
{
  for (int i = 0; i < 5; ++i) {
    DFRAME* f = picture(i);
    EXPECT_EQ(m_board->AddVidMon(f, 1), 0);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
  ASSERT_EQ(m_display->taken.size(), 5u);
  DFRAME* c = m_display->taken[4];
  EXPECT_EQ(c->frameNumber, 4);
  EXPECT_TRUE(c->flags & DFRAME_F_PLAY_VIDEO);
  EXPECT_FALSE(c->flags & DFRAME_F_PLAY_AUDIO);
  EXPECT_EQ(m_handle.lastVideoFrame, 4u);
  EXPECT_EQ(m_display->speeds[4], 65520u);
  EXPECT_EQ(c->length, 64u * 32 * 2);
  EXPECT_EQ(memcmp(c->data, picture(0)->data, 16), 0);
}

TEST_F(MonitorTest, OnlyTheDisplayBoardNumberFeeds)
{
  g_devio.displayBoard = 3;
  DFRAME* f = picture(1);
  EXPECT_EQ(m_board->AddVidMon(f, 1), 0);
  g_devio.displayBoard = 0;
  g_devio.displayValue = 0;
  EXPECT_EQ(m_board->AddVidMon(f, 1), 0);
  EXPECT_TRUE(m_display->taken.empty());
  EXPECT_EQ(m_board->AddVidMon(nullptr, 1), -1);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(MonitorTest, RateDivisorThinsPlayAtNormalSpeed)
{
  g_devio.reduceVga[1] = 2;
  // the play list must hold 10 frames for the monitor to be fed
  std::vector<DFRAME*> queued;
  for (int i = 0; i < 10; ++i) {
    queued.push_back(fakeFrame(100 + i));
    d_ListAddHead(m_board->m_playQ, queued.back());
  }
  for (int i = 0; i < 6; ++i) {
    DFRAME* f = picture(i);
    m_board->AddVidMon(f, 1);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
  ASSERT_EQ(m_display->taken.size(), 3u);
  EXPECT_EQ(m_display->taken[1]->frameNumber, 2);
}

TEST_F(MonitorTest, HandOverConvertsPtsAndFeedsNetworkFirst)
{
  static void* sender = reinterpret_cast<void*>(0x1234);
  m_display->m_netSender = sender;
  g_devioNetIO.addVideo = [](void* s, DFRAME* f, uint32_t) {
    g_events.push_back(s == sender ? "net" : "net?");
    EXPECT_EQ(f->refSize, 90u);
    return 0;
  };
  DFRAME* f = picture(7);
  f->flags |= DFRAME_F_PTS45K;
  f->refSize = 4050;
  EXPECT_EQ(m_board->AddVidMon(f, 1), 0);
  ASSERT_EQ(g_events.size(), 1u);
  ASSERT_EQ(m_display->taken.size(), 1u);
  EXPECT_FALSE(m_display->taken[0]->flags & DFRAME_F_PTS45K);
  EXPECT_EQ(m_display->taken[0]->refSize, 90u);
  m_display->m_netSender = nullptr;
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(MonitorTest, RefusedCopyIsFreed)
{
  m_display->refuse = true;
  DFRAME* f = picture(1);
  uint64_t before = liveFrames();
  EXPECT_EQ(m_board->AddVidMon(f, 1), -1);
  EXPECT_EQ(liveFrames(), before);
  // no board answers mask 2
  m_display->refuse = false;
  EXPECT_EQ(m_board->AddVidMon(f, 2), -1);
  EXPECT_EQ(liveFrames(), before);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(MonitorTest, StillModeThreeCopiesTheStillBounded)
{
  m_board->m_value300 = 3;
  DFRAME* first = picture(1);
  memset(first->data, 0x11, first->length);
  m_board->AddVidMon(first, 1);
  ASSERT_NE(m_board->m_freezeFrame, nullptr);
  // a smaller frame gets no more than it holds
  DFRAME* small = fakeFrame(2, 1, 100);
  memset(small->data, 0x22, 100);
  small->length = 100;
  EXPECT_EQ(m_board->AddVidMon(small, 1), 0);
  EXPECT_EQ(small->data[99], 0x11);
  EXPECT_EQ(small->length, 100u);
  m_board->m_value300 = 0;
  m_board->AddVidMon(small, 1);
  EXPECT_EQ(m_board->m_freezeFrame, nullptr);
  DFrameMem(DFM_FREE, 0, 0, &first);
  DFrameMem(DFM_FREE, 0, 0, &small);
}

TEST_F(MonitorTest, AnamorphicCopyIsWidenedTo960)
{
  setPicture(720, 4);
  m_board->m_anamorphicSD = 1;
  DFRAME* f = picture(1);
  memset(f->data, 0xEE, f->length);
  EXPECT_EQ(m_board->AddVidMon(f, 1), 0);
  ASSERT_EQ(m_display->taken.size(), 1u);
  DFRAME* c = m_display->taken[0];
  EXPECT_EQ(c->length, 960u * 4 * 2);
  // 120 blank pixels each side, then the picture
  EXPECT_EQ(c->data[1], 0x10);
  EXPECT_EQ(c->data[120 * 2 - 1], 0x10);
  EXPECT_EQ(c->data[120 * 2 + 1], 0xEE);
  EXPECT_EQ(c->data[840 * 2 + 1], 0x10);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(MonitorTest, OpenAndCloseBindTheProcessMonitor)
{
  g_openAnswer = &m_handle;
  g_devioMonitorServices.open = [](uint32_t mask, uint32_t, uint32_t flags, XJQVIDEO* vid, XJQAUDIO*, uint32_t,
                                   void*) {
    g_events.push_back("open" + std::to_string(mask));
    g_openFlags = flags;
    EXPECT_TRUE(vid->pictureFlags & 0x20000000u);
    return g_openAnswer;
  };
  g_devioMonitorServices.setInfo = [](AvHandle*, uint32_t, uint32_t kind, void*) {
    g_events.push_back("info" + std::to_string(kind));
    return 0u;
  };
  g_devioMonitorServices.setMode = [](AvHandle*, MEDIACMD* c) {
    g_events.push_back("mode" + std::to_string(c->command));
    return 0u;
  };
  static int closes;
  closes = 0;
  g_devioServices.closeHandle = [](AvHandle** h) {
    ++closes;
    *h = nullptr;
    return 0u;
  };
  m_board->m_videoMonitorHandle = nullptr;
  m_board->m_openFlags = 0x300;
  XJQVIDEO vid = m_board->m_vid;
  EXPECT_EQ(m_board->OpenVideoMonitor(&vid, 0, nullptr), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"open1", "info1", "mode2"}));
  EXPECT_EQ(g_openFlags, 0xF0000300u);
  EXPECT_EQ(g_devio.displayMonitor, &m_handle);
  EXPECT_EQ(m_display->count("SetMaster"), 1u);
  // a second board shares the handle
  FakeBoard other(1, DEVIO_KIND_DECKLINK);
  other.m_openFlags = 1;
  g_events.clear();
  EXPECT_EQ(other.OpenVideoMonitor(&vid, 1, nullptr), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"info1", "mode19"})); // its own state
  EXPECT_EQ(m_display->count("ClearQueues"), 1u); // board 1 is not the display board
  // with two handles open the board that does not own it only unbinds
  g_devio.openHandles = 2;
  other.CloseVideoMonitor();
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(g_devio.displayMonitor, &m_handle);
  m_board->m_ownsMonitor = 1;
  m_board->CloseVideoMonitor();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(g_devio.displayMonitor, nullptr);
  EXPECT_EQ(m_board->m_videoMonitorHandle, nullptr);
  // no monitor for a board opened with 0x8000, none without the service
  FakeBoard quiet(0x8000, DEVIO_KIND_DECKLINK);
  quiet.m_openFlags = 0x8000;
  EXPECT_EQ(quiet.OpenVideoMonitor(&vid, 1, nullptr), 0);
  EXPECT_EQ(quiet.m_videoMonitorHandle, nullptr);
  g_devioMonitorServices.open = nullptr;
  EXPECT_EQ(other.OpenVideoMonitor(&vid, 1, nullptr), -1);
  g_devio.openHandles = 0;
}

// Display monitors handed out by the open service: each notes whether it was
// closed, and its board counts every call it gets after that.
struct CountedMonitor;
class CountedDisplay : public CDevio {
public:
  explicit CountedDisplay(CountedMonitor* m) : CDevio(0), monitor(m) {}
  int32_t SetMasterBoard(CDevio*) override;
  int32_t ClearQueues(bool, bool) override;
  CountedMonitor* monitor;
};
struct CountedMonitor {
  AvHandle handle{};
  CountedDisplay board{this};
  std::atomic<int> closes{0};
};

CountedMonitor* monitorOf(const AvHandle* h) { return static_cast<CountedDisplay*>(h->videoBoards[0])->monitor; }

struct MonitorLedger {
  std::mutex lock;
  std::vector<std::unique_ptr<CountedMonitor>> opened;
  std::atomic<int> lateCalls{0};   // calls on a monitor already closed
  std::atomic<int> extraCloses{0}; // closes after the first
  void use(const CountedMonitor* m)
  {
    if (m->closes.load()) ++lateCalls;
  }
};
MonitorLedger* g_ledger = nullptr;

int32_t CountedDisplay::SetMasterBoard(CDevio*)
{
  g_ledger->use(monitor);
  return 0;
}
int32_t CountedDisplay::ClearQueues(bool, bool)
{
  g_ledger->use(monitor);
  return 0;
}

class SharedMonitorTest : public MonitorTest {
protected:
  void SetUp() override
  {
    MonitorTest::SetUp();
    g_ledger = &m_ledger;
    g_devioMonitorServices.open = [](uint32_t, uint32_t, uint32_t, XJQVIDEO*, XJQAUDIO*, uint32_t, void*) {
      auto m = std::make_unique<CountedMonitor>();
      m->handle.videoBoards[0] = &m->board;
      m->handle.videoChannels[0] = 1;
      AvHandle* h = &m->handle;
      std::lock_guard<std::mutex> g(g_ledger->lock);
      g_ledger->opened.push_back(std::move(m));
      return h;
    };
    g_devioMonitorServices.setInfo = [](AvHandle* h, uint32_t, uint32_t, void*) {
      g_ledger->use(monitorOf(h));
      return 0u;
    };
    g_devioMonitorServices.setMode = [](AvHandle* h, MEDIACMD*) {
      g_ledger->use(monitorOf(h));
      return 0u;
    };
    g_devioServices.closeHandle = [](AvHandle** h) {
      if (monitorOf(*h)->closes.fetch_add(1)) ++g_ledger->extraCloses;
      *h = nullptr;
      return 0u;
    };
    for (int i = 0; i < 2; ++i) {
      m_boards[i] = std::make_unique<FakeBoard>(0, DEVIO_KIND_DECKLINK);
      m_boards[i]->m_vid = m_board->m_vid;
    }
  }
  void TearDown() override
  {
    for (auto& b : m_boards) b.reset();
    g_devio.openHandles = 0;
    g_ledger = nullptr;
    MonitorTest::TearDown();
  }
  int openMonitors()
  {
    int n = 0;
    for (auto& m : m_ledger.opened) n += m->closes.load() == 0;
    return n;
  }
  static bool closed(const AvHandle* h) { return monitorOf(h)->closes.load() != 0; }

  MonitorLedger m_ledger;
  std::unique_ptr<FakeBoard> m_boards[2];
};

// The owner leaving first must not close the monitor under the board still
// bound to it; the last one out closes it.
TEST_F(SharedMonitorTest, TheLastBoardBoundClosesTheMonitor)
{
  struct Case {
    int32_t openHandles;
    int owner; // -1: no owner
    int firstOut;
  };
  const Case cases[] = {{3, 0, 0}, {3, 0, 1}, {1, -1, 0}, {3, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "handles " << c.openHandles << " owner " << c.owner << " first out "
                                      << c.firstOut);
    g_devio.openHandles = c.openHandles;
    for (int i = 0; i < 2; ++i) m_boards[i]->m_ownsMonitor = i == c.owner;
    XJQVIDEO vid = m_board->m_vid;
    ASSERT_EQ(m_boards[0]->OpenVideoMonitor(&vid, 1, nullptr), 0);
    ASSERT_EQ(m_boards[1]->OpenVideoMonitor(&vid, 1, nullptr), 0);
    AvHandle* shared = m_boards[0]->m_videoMonitorHandle;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(m_boards[1]->m_videoMonitorHandle, shared);
    m_boards[c.firstOut]->CloseVideoMonitor();
    EXPECT_FALSE(closed(shared));
    EXPECT_EQ(g_devio.displayMonitor, shared);
    EXPECT_EQ(m_boards[1 - c.firstOut]->m_videoMonitorHandle, shared);
    // binding again does not count the board twice
    ASSERT_EQ(m_boards[1 - c.firstOut]->OpenVideoMonitor(&vid, 1, nullptr), 0);
    m_boards[1 - c.firstOut]->CloseVideoMonitor();
    EXPECT_TRUE(closed(shared));
    EXPECT_EQ(g_devio.displayMonitor, nullptr);
    EXPECT_EQ(openMonitors(), 0);
  }
  // no owner and other handles open: the monitor stays for the next board
  g_devio.openHandles = 3;
  m_boards[0]->m_ownsMonitor = m_boards[1]->m_ownsMonitor = 0;
  XJQVIDEO vid = m_board->m_vid;
  ASSERT_EQ(m_boards[0]->OpenVideoMonitor(&vid, 1, nullptr), 0);
  AvHandle* kept = m_boards[0]->m_videoMonitorHandle;
  m_boards[0]->CloseVideoMonitor();
  EXPECT_FALSE(closed(kept));
  ASSERT_EQ(m_boards[1]->OpenVideoMonitor(&vid, 1, nullptr), 0);
  EXPECT_EQ(m_boards[1]->m_videoMonitorHandle, kept);
  // a board destroyed while bound leaves like one that unbinds
  m_boards[1]->m_ownsMonitor = 1;
  m_boards[1].reset();
  EXPECT_TRUE(closed(kept));
  EXPECT_EQ(m_ledger.lateCalls.load(), 0);
  EXPECT_EQ(m_ledger.extraCloses.load(), 0);
}

// Two boards bind and unbind the shared monitor on their own threads: no
// call reaches a closed monitor, none is closed twice, and when both have
// left only a monitor kept for reuse is still open.
TEST_F(SharedMonitorTest, TwoBoardsBindAndUnbindOnTwoThreads)
{
  struct Case {
    int32_t openHandles;
    int owner;
    bool closedAtEnd;
  };
  const Case cases[] = {{1, -1, true}, {3, 0, false}, {3, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "handles " << c.openHandles << " owner " << c.owner);
    g_devio.openHandles = c.openHandles;
    for (int i = 0; i < 2; ++i) m_boards[i]->m_ownsMonitor = i == c.owner;
    std::atomic<int> unbound{0}, deadHandles{0};
    auto run = [&](FakeBoard* b) {
      XJQVIDEO vid = b->m_vid;
      for (int n = 0; n < 400; ++n) {
        if (b->OpenVideoMonitor(&vid, 1, nullptr) != 0 || !b->m_videoMonitorHandle) ++unbound;
        else if (closed(b->m_videoMonitorHandle)) ++deadHandles;
        b->CloseVideoMonitor();
      }
    };
    std::thread a(run, m_boards[0].get()), b(run, m_boards[1].get());
    a.join();
    b.join();
    EXPECT_EQ(unbound.load(), 0);
    EXPECT_EQ(deadHandles.load(), 0);
    EXPECT_EQ(m_ledger.lateCalls.load(), 0);
    EXPECT_EQ(m_ledger.extraCloses.load(), 0);
    EXPECT_GT(m_ledger.opened.size(), 0u);
    EXPECT_EQ(openMonitors(), g_devio.displayMonitor ? 1 : 0);
    if (c.closedAtEnd) {
      EXPECT_EQ(g_devio.displayMonitor, nullptr);
    }
    // whatever is left goes with the last handle
    g_devio.openHandles = 1;
    m_boards[0]->CloseVideoMonitor();
    EXPECT_EQ(g_devio.displayMonitor, nullptr);
    EXPECT_EQ(openMonitors(), 0);
    EXPECT_EQ(m_ledger.extraCloses.load(), 0);
  }
}

TEST_F(MonitorTest, CloseNetSenderForgetsTheSender)
{
  g_devioNetIO.closeSender = [](void*) { return 5; };
  EXPECT_EQ(CloseNetSender(m_board), 0);
  m_board->m_netSender = reinterpret_cast<void*>(8);
  EXPECT_EQ(CloseNetSender(m_board), 5);
  EXPECT_EQ(m_board->m_netSender, nullptr);
}

TEST_F(MonitorTest, ModeItems)
{
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 1048;
  c.value = 300;
  m_board->SetModeMon(&c);
  EXPECT_EQ(m_board->m_preferredScanType, 0u);
  c.value = 512;
  m_board->SetModeMon(&c);
  EXPECT_EQ(m_board->m_preferredScanType, 512u);
  uint32_t stored = 0;
  EXPECT_TRUE(getDword(m_board->m_cfgKey, "PreferredScanType", &stored));
  EXPECT_EQ(stored, 512u);

  initMediaCmd(&c, 15);
  c.item = 306;
  c.flags = 0x160;
  c.value = 1;
  c.start = 2;
  c.videoMask = 40;
  c.audioMask = 50;
  m_board->SetModeMon(&c);
  EXPECT_EQ(m_board->m_superimpose, 1u);
  EXPECT_EQ(m_board->m_superimposeType, 2u);
  EXPECT_EQ(m_board->m_superimposeX, 40u);
  EXPECT_TRUE(getDword("XJQ\\Advanced\\DevIO", "SuperimposeY", &stored));
  EXPECT_EQ(stored, 50u);
  initMediaCmd(&c, 14);
  c.item = 306;
  EXPECT_EQ(m_board->SetModeMon(&c), 1);
  EXPECT_EQ(c.start, 2);
  EXPECT_EQ(c.flags & 0x560u, 0x560u);

  initMediaCmd(&c, 14);
  c.item = 234;
  EXPECT_EQ(m_board->SetModeMon(&c), -1);
  EXPECT_EQ(c.value, -1);

  // transport commands go to the monitor; 3 and 20 as 3
  static std::vector<int32_t> seen;
  seen.clear();
  g_devioMonitorServices.setMode = [](AvHandle*, MEDIACMD* m) {
    seen.push_back(m->command);
    return 0u;
  };
  initMediaCmd(&c, 20);
  m_board->SetModeMon(&c);
  initMediaCmd(&c, 7);
  EXPECT_EQ(m_board->SetModeMon(&c), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{3}));
}

TEST_F(MonitorTest, ExpandWidthCentresV210Rows)
{
  DFRAME* src = fakeFrame(0, 1, 128 * 2);
  DFRAME* dst = fakeFrame(0, 1, 256 * 2);
  memset(src->data, 0xAB, 256);
  EXPECT_EQ(m_board->ExpandWidth(0x76323130u, dst, src, 2, 96, 48), 2u * 256);
  EXPECT_EQ(dst->data[64], 0xAB);
  EXPECT_EQ(dst->data[64 + 127], 0xAB);
  EXPECT_NE(dst->data[63], 0xAB);
  EXPECT_NE(dst->data[64 + 128], 0xAB);
  // rows beyond either buffer are not touched
  EXPECT_EQ(m_board->ExpandWidth(0x76323130u, dst, src, 50, 96, 48), 2u * 256);
  DFrameMem(DFM_FREE, 0, 0, &src);
  DFrameMem(DFM_FREE, 0, 0, &dst);
}

TEST_F(MonitorTest, OverlayTextsAreFreed)
{
  for (int i = 0; i < 3; ++i) {
    DevioOverlayText* t = static_cast<DevioOverlayText*>(KVAlloc(sizeof(DevioOverlayText)));
    t->kind = 1;
    t->text = static_cast<char*>(KVAlloc(8));
    d_ListAddHead(m_board->m_overlayTexts, t);
  }
  m_board->ClearOverlayTexts();
  EXPECT_EQ(d_ListCount(m_board->m_overlayTexts), 0u);
}

int32_t realGetDraw(DevioBitmapInfo* format, void* data, KVDrawSurface** out)
{
  return GetDraw(&format->header, data, out);
}

// Superimpose type 0 on a frame without PTS, printed into the picture: the
// lines stand at Y, Y + (h + 4), Y + (2h + 8) and the frame-type line at
// Y + (5h + 16), down the picture, even where the drawing format's height is
// positive (a Y'CbCr picture is top row first whatever the sign); the PTS
// row stays untouched.
TEST_F(MonitorTest, SuperimposeLinesStandWhereTheyShould)
{
  setPicture(720, 400);
  m_board->m_superimpose = 1;
  m_board->m_superimposeFont = 1;
  m_board->m_textWidth = vidPrintGetWidth(1);
  m_board->m_textHeight = vidPrintGetHeight(1);
  m_board->m_superimposeX = 16;
  m_board->m_superimposeY = 100;
  m_board->m_frameFormat.header.height = 400;
  const uint32_t h = 16, pitch = 1440;
  DFRAME* f = picture(10, 2);
  f->tc1 = 20;
  f->tc2 = 30;
  EXPECT_EQ(m_board->DoSuperimpose(f), 0);
  // every text cell row starts black: a cell's top row has no glyph pixel
  auto cellBlack = [&](uint32_t y, size_t base) { return luma(f, pitch, 16, y, base) < 0x20; };
  auto lit = [&](uint32_t y, size_t base) {
    int n = 0;
    for (uint32_t x = 16; x < 16 + 11 * 8; ++x)
      for (uint32_t r = 0; r < h; ++r) n += luma(f, pitch, x, y + r, base) > 0xD0;
    return n;
  };
  const size_t second = static_cast<size_t>(pitch) * 400;
  for (size_t base : {size_t(0), second}) {
    for (uint32_t y : {100u, 100 + (h + 4), 100 + (2 * h + 8), 100 + (5 * h + 16)}) {
      EXPECT_TRUE(cellBlack(y, base)) << y;
      EXPECT_GT(lit(y, base), 50) << y;
    }
    EXPECT_EQ(lit(100 + (4 * h + 16) + 2, base), 0); // no PTS line
    EXPECT_EQ(luma(f, pitch, 8, 100, base), 0x80);   // left of X untouched
    EXPECT_EQ(lit(100 - (h + 4), base), 0);          // nothing above Y
  }
  DFrameMem(DFM_FREE, 0, 0, &f);
}

// A 32-bit RGB picture of positive height holds its bottom row first: as it
// is shown (rows read from the last up), the superimposed timecode reads as
// the drawing layer prints the same text upright at (X, Y), through the
// overlay surface and printed straight into the picture alike; the rest of
// the picture keeps its rows where they were.
TEST_F(MonitorTest, SuperimposeOnABottomUpPictureReadsUpright)
{
  g_devioServices.drawGet = realGetDraw;
  g_devioServices.drawRelease = ReleaseDraw;
  constexpr int32_t W = 320, H = 120, X = 8, Y = 20;
  constexpr uint32_t pitch = W * 4;
  for (bool surface : {true, false}) {
    SCOPED_TRACE(surface ? "through the overlay surface" : "printed into the picture");
    m_board->m_vid.bmi.width = W;
    m_board->m_vid.bmi.height = H;
    m_board->m_vid.bmi.compression = 0;
    m_board->m_vid.bmi.bitCount = 32;
    m_board->m_vid.bytesPerLine = pitch;
    m_board->m_frameFormat.header.width = W;
    m_board->m_frameFormat.header.height = H;
    m_board->m_frameFormat.header.compression = 0;
    m_board->m_frameFormat.header.bitCount = 32;
    if (surface) {
      ASSERT_EQ(GetOverlayDraw(m_board), 0);
    } else {
      ReleaseDraw(m_board->m_overlayDraw);
      m_board->m_overlayDraw = nullptr;
    }
    m_board->m_superimpose = 1;
    m_board->m_superimposeType = 0;
    m_board->m_superimposeFont = 1;
    m_board->m_textWidth = vidPrintGetWidth(1);
    m_board->m_textHeight = vidPrintGetHeight(1);
    m_board->m_superimposeX = X;
    m_board->m_superimposeY = Y;
    DFRAME* f = fakeFrame(1234, 1, pitch * H);
    ASSERT_NE(f, nullptr);
    // each row marked with its number in its first pixel, left of the texts
    memset(f->data, 0x80, pitch * H);
    for (uint32_t y = 0; y < static_cast<uint32_t>(H); ++y) f->data[y * pitch] = static_cast<uint8_t>(y);
    f->length = pitch * H;
    EXPECT_EQ(m_board->DoSuperimpose(f), 0);

    char tc[16];
    tcconvFramesToText(1234, m_board->m_tcType | 0x32100u, tc);
    std::vector<uint8_t> ref(pitch * H, 0x80);
    KVDRAW_PICTURE pic{ref.data(), ref.size(), 0, W, H, pitch};
    vidPrint(&pic, X, Y, tc, 1);
    const size_t n = strlen(tc) * 8;
    uint32_t differ = 0, lit = 0;
    // the cell rows above the field marks at its foot
    for (uint32_t y = Y; y < static_cast<uint32_t>(Y) + 14; ++y) {
      const uint8_t* shown = f->data + static_cast<size_t>(H - 1 - y) * pitch;
      const uint8_t* want = ref.data() + static_cast<size_t>(y) * pitch;
      for (size_t x = X; x < X + n; ++x) {
        lit += want[4 * x + 1] > 0xD0;
        for (int c = 0; c < 3; ++c) differ += shown[4 * x + c] != want[4 * x + c];
      }
    }
    EXPECT_GT(lit, 100u);
    EXPECT_EQ(differ, 0u) << "the text in the shown picture differs from the upright text in " << differ << " bytes";
    for (uint32_t y = 0; y < static_cast<uint32_t>(H); ++y) ASSERT_EQ(f->data[y * pitch], y) << y;
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
}

TEST_F(MonitorTest, SuperimposeTextMatchesTheTimecode)
{
  // The first line printed at X, Y is the frame number's timecode: compare
  // with the same text printed by the drawing layer itself.
  setPicture(720, 64);
  m_board->m_superimpose = 1;
  m_board->m_superimposeFont = 1;
  m_board->m_textWidth = 8;
  m_board->m_textHeight = 16;
  m_board->m_superimposeX = 0;
  m_board->m_superimposeY = 40;
  m_board->m_frameFormat.header.height = -64;
  DFRAME* f = picture(1234);
  m_board->DoSuperimpose(f);
  char tc[16];
  tcconvFramesToText(1234, m_board->m_tcType | 0x32100u, tc);
  DFRAME* ref = picture(0);
  KVDRAW_PICTURE pic{ref->data, ref->capacity, 0x32767579u, 720, 64, 1440};
  vidPrint(&pic, 0, 40, tc, 1);
  for (uint32_t y = 40; y < 56; ++y)
    EXPECT_EQ(memcmp(f->data + 1440 * y, ref->data + 1440 * y, strlen(tc) * 16), 0) << y;
  DFrameMem(DFM_FREE, 0, 0, &f);
  DFrameMem(DFM_FREE, 0, 0, &ref);
}

// The superimposed texts in each pixel layout a board's pictures come in,
// drawn through a surface of the same layout, of another layout, or without
// one: pixels change inside the picture and not a byte after it.
TEST_F(MonitorTest, SuperimposeDrawsInsideThePictureInEachLayout)
{
  g_devioServices.drawGet = realGetDraw;
  g_devioServices.drawRelease = ReleaseDraw;
  constexpr int32_t W = 96, H = 48;
  constexpr uint32_t kNone = 0xFFFFFFFFu, kYuv2 = 0x32767579u, kV210 = 0x76323130u;
  struct Layout {
    uint32_t fourcc, bitCount, pitch;
  } layouts[] = {{0, 32, W * 4}, {kYuv2, 16, W * 2}, {kV210, 20, (W + 47) / 48 * 128}};
  struct Surface {
    uint32_t fourcc, bitCount;
  } surfaces[] = {{kNone, 0}, {0, 32}, {kYuv2, 16}, {kV210, 20}};
  m_board->m_superimpose = 1;
  m_board->m_superimposeType = 0;
  m_board->m_superimposeFont = 1;
  m_board->m_textWidth = vidPrintGetWidth(1);
  m_board->m_textHeight = vidPrintGetHeight(1);
  m_board->m_superimposeX = 4;
  m_board->m_superimposeY = 2;
  for (const Layout& l : layouts)
    for (const Surface& sf : surfaces) {
      SCOPED_TRACE(testing::Message() << std::hex << "picture " << l.fourcc << ", surface " << sf.fourcc);
      m_board->m_vid.bmi.width = W;
      m_board->m_vid.bmi.height = H;
      m_board->m_vid.bmi.compression = l.fourcc;
      m_board->m_vid.bmi.bitCount = static_cast<uint16_t>(l.bitCount);
      m_board->m_vid.bytesPerLine = l.pitch;
      m_board->m_frameFormat.header.width = W;
      m_board->m_frameFormat.header.height = -H;
      m_board->m_frameFormat.header.compression = sf.fourcc;
      m_board->m_frameFormat.header.bitCount = static_cast<uint16_t>(sf.bitCount);
      if (sf.fourcc == kNone) {
        ReleaseDraw(m_board->m_overlayDraw);
        m_board->m_overlayDraw = nullptr;
      } else {
        ASSERT_EQ(GetOverlayDraw(m_board), 0);
      }
      const uint32_t bytes = l.pitch * H, guard = 4096;
      DFRAME* f = fakeFrame(12, 1, bytes + guard);
      ASSERT_NE(f, nullptr);
      memset(f->data, 0x80, bytes + guard);
      f->length = bytes;
      EXPECT_EQ(m_board->DoSuperimpose(f), 0);
      uint32_t changed = 0;
      for (uint32_t i = 0; i < bytes; ++i) changed += f->data[i] != 0x80;
      EXPECT_GT(changed, 200u);
      uint32_t past = 0;
      for (uint32_t i = bytes; i < bytes + guard; ++i) past += f->data[i] != 0x80;
      EXPECT_EQ(past, 0u);
      DFrameMem(DFM_FREE, 0, 0, &f);
    }
}

// The play thread and a caller's thread (the thumbnail item) burn texts at
// the same moment, each into a frame of its own: the one surface is never
// pointed at the other thread's picture in the middle of a pass.
TEST_F(MonitorTest, SuperimposeFromTwoThreadsAtOnce)
{
  g_devioServices.drawGet = realGetDraw;
  g_devioServices.drawRelease = ReleaseDraw;
  setPicture(128, 64);
  m_board->m_frameFormat.header.width = 128;
  m_board->m_frameFormat.header.height = -64;
  m_board->m_frameFormat.header.compression = 0x32767579u;
  m_board->m_frameFormat.header.bitCount = 16;
  ASSERT_EQ(GetOverlayDraw(m_board), 0);
  m_board->m_superimpose = 1;
  m_board->m_superimposeFont = 1;
  m_board->m_textWidth = vidPrintGetWidth(1);
  m_board->m_textHeight = vidPrintGetHeight(1);
  m_board->m_superimposeX = 0;
  m_board->m_superimposeY = 0;
  auto burn = [&](int32_t number, int rounds, uint32_t* good) {
    for (int i = 0; i < rounds; ++i) {
      DFRAME* f = picture(number);
      if (!f) return;
      m_board->DoSuperimpose(f);
      // the first text row holds this frame's timecode
      good[0] += luma(f, 256, 0, 0) < 0x20;
      DFrameMem(DFM_FREE, 0, 0, &f);
    }
  };
  uint32_t a = 0, b = 0;
  std::thread other(burn, 7, 300, &b);
  burn(3, 300, &a);
  other.join();
  EXPECT_EQ(a, 300u);
  EXPECT_EQ(b, 300u);
}

TEST_F(MonitorTest, OverlayTextIsDrawnOnBothPictures)
{
  setPicture(64, 32);
  g_devioServices.drawGet = realGetDraw;
  g_devioServices.drawRelease = ReleaseDraw;
  DevioOverlayText* t = static_cast<DevioOverlayText*>(KVAlloc(sizeof(DevioOverlayText)));
  t->kind = DEVIO_OVERLAY_TEXT;
  t->x = 8;
  t->y = 4;
  t->text = static_cast<char*>(KVAlloc(4));
  strcpy(t->text, "I");
  d_ListAddHead(m_board->m_overlayTexts, t);
  DFRAME* f = picture(1, 2);
  EXPECT_EQ(m_board->DoS2(f, false), 0);
  ASSERT_NE(m_board->m_markDraw, nullptr);
  for (size_t base : {size_t(0), size_t(64 * 2 * 32)}) {
    EXPECT_GT(luma(f, 128, 8 + 3, 4 + 5, base), 0xD0); // glyph stroke, white
    uint8_t bg = luma(f, 128, 8, 4 + 5, base);          // cell background, grey 0.6
    EXPECT_NEAR(bg, 16 + 219 * 0.6, 3);
    EXPECT_EQ(luma(f, 128, 4, 4 + 5, base), 0x80);      // left of the box untouched
  }
  DFrameMem(DFM_FREE, 0, 0, &f);
  m_board->ClearOverlayTexts();
}

} // namespace
