// Test doubles for the display board: a virtual clock whose sleeps move
// time on, a renderer that records what it is asked to show, and a board
// that records the frames it hands to the preview queue.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "fakeboard.h"
#include "framemem.h"
#include "vgaboard.h"

namespace vgatest {

class VirtualClock : public VgaClock {
 public:
  uint32_t NowMs() override { return now; }
  void SleepExact(uint32_t ms) override
  {
    exactSleeps.push_back(ms);
    now += ms ? ms : 1;
    meanwhile();
  }
  void Sleep(uint32_t ms) override
  {
    sleeps.push_back(ms);
    now += ms ? ms : 1;
    meanwhile();
  }
  // What another thread does while the play thread waits, once.
  void meanwhile()
  {
    if (!duringSleep) return;
    std::function<void()> f = std::move(duringSleep);
    duringSleep = nullptr;
    f();
  }
  uint32_t CpuUsage() override { return cpu; }
  uint32_t now = 100000;
  uint32_t cpu = 0;
  std::vector<uint32_t> exactSleeps;
  std::function<void()> duringSleep;
  std::vector<uint32_t> sleeps;
};

struct Shown {
  int32_t frame;  // frame number loaded by DrawFrame before the present (-1 none)
  uint32_t target;
  uint32_t at;    // virtual clock at the present
};

class RecordingDraw : public CVDraw {
 public:
  RecordingDraw(IVDrawHost* o, VirtualClock* c) : CVDraw(o), clock(c) {}
  int32_t Open(uint32_t flags, XJQVIDEO* v) override
  {
    openFlags = flags;
    if (v) video = *v;
    ++opens;
    return 0;
  }
  bool GetDrawDC(VDrawDC*) override { return false; }
  bool ReleaseDrawDC(VDrawDC*) override { return false; }
  uint32_t GetMaxRate() override { return maxRate; }
  double GetRefreshRate() override { return refresh; }
  int32_t DrawFrame(DFRAME** f, uint32_t) override
  {
    loaded = (f && *f) ? (*f)->frameNumber : -1;
    ++draws;
    return 1;
  }
  int32_t Present(int32_t, uint32_t* targetMs, int32_t* second) override
  {
    shown.push_back({loaded, targetMs ? *targetMs : 0u, clock ? clock->now : 0u});
    if (second) *second = 0;
    return 0;
  }
  int32_t IsNewFrameReady() override { return newFrameReady; }
  int32_t LoadBuffers(uint32_t, uint32_t, int32_t* width, int32_t* height) override
  {
    ++loads;
    if (width) *width = video.bmi.width;
    if (height) *height = video.bmi.height;
    return loadAnswer;
  }
  VirtualClock* clock;
  std::vector<Shown> shown;
  int32_t newFrameReady = 0;
  int32_t loadAnswer = -1; // the base renderer's answer
  int32_t loaded = -1;
  int opens = 0;
  int draws = 0;
  int loads = 0;
  uint32_t maxRate = 60;
  double refresh = 60;
};

// The renderer the next board's memory pick makes.
inline RecordingDraw*& nextDraw()
{
  static RecordingDraw* d = nullptr;
  return d;
}
inline CVDraw* makeRecording(IVDrawHost*)
{
  RecordingDraw* d = nextDraw();
  nextDraw() = nullptr;
  return d;
}

class TestBoard : public CVideoVGA2 {
 public:
  explicit TestBoard(uint32_t flags) : CVideoVGA2(flags) {}
  void* PreviewQueueAdd(DFRAME** frame, uint32_t kind) override
  {
    if (frame && *frame) previewed.push_back((*frame)->frameNumber);
    return CVideoVGA2::PreviewQueueAdd(frame, kind);
  }
  std::vector<int32_t> previewed;
};

inline DFRAME* picture(int32_t number, uint32_t bytes = 32768)
{
  DFRAME* f = fakeFrame(number, 1, bytes);
  if (f) f->length = bytes;
  return f;
}

// Fixture: a memory-only board on a virtual clock with a recording renderer,
// opened and given a 25 fps format, shown (not suspended), its own master.
class VgaBoardTest : public DevioStoreTest {
 protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devio.reduceVga[0] = g_devio.reduceVga[1] = 0;
    VgaBoard().openCount = 0;
    VgaBoard().windowClosed = 0;
    VgaBoard().hostGivenBefore = 0;
    VgaDisplay().previewHost = false;
    VgaDisplay().hostGiven = false;
    VgaDisplay().showAllFrames = false;
  }
  void TearDown() override
  {
    delete board;
    board = nullptr;
    VgaBoard().openCount = 0;
    DevioStoreTest::TearDown();
  }

  // Opens the board; rate/scale the source rate.
  void open(uint32_t flags = VGA_OPEN_MEM_ONLY, uint32_t rate = 25, uint32_t scale = 1)
  {
    draw = new RecordingDraw(nullptr, &clock);
    nextDraw() = draw;
    board = new TestBoard(flags);
    draw->owner = board;
    board->m_clock = &clock;
    board->m_startPlayThread = false;
    board->m_makers.makeMem = makeRecording;
    board->m_makers.makeGDI = makeRecording;
    board->m_makers.makeOpenGL = nullptr;
    ASSERT_EQ(board->Open(1, 0, flags, nullptr), 0);
    board->SetMasterBoard(nullptr);
    board->m_vid.rate = rate;
    board->m_vid.scale = scale;
    board->m_vid.bmi.width = 128;
    board->m_vid.bmi.height = 64;
    board->m_vid.bmi.bitCount = 32;
    board->m_vid.bmi.compression = 0;
    board->m_vid.bytesPerLine = 512;
    ASSERT_EQ(board->SetInfo(&board->m_vid), 0);
    ASSERT_EQ(board->pDraw, draw);
    board->ResumeDisplay();
    board->m_clockOrigin = clock.now;
  }

  void play(int32_t speed = MEDIACMD_SPEED_UNIT, uint32_t extraFlags = 0)
  {
    MEDIACMD c;
    initMediaCmd(&c, 2);
    c.speed = speed;
    c.flags = 0x10u | extraFlags;
    board->SetMode(&c);
  }

  void setState(int32_t command, int32_t speed, uint32_t flags = 0x10u)
  {
    board->m_state.command = command;
    board->m_state.speed = speed;
    board->m_state.flags = flags;
  }

  void queue(int32_t number, uint32_t bytes = 32768)
  {
    DFRAME* f = picture(number, bytes);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(d_ListAddHead(board->m_playQ, f));
  }

  void passes(int n)
  {
    for (int i = 0; i < n; ++i) board->PlayPass();
  }

  VirtualClock clock;
  RecordingDraw* draw = nullptr; // owned by the board once opened
  TestBoard* board = nullptr;
};

} // namespace vgatest
