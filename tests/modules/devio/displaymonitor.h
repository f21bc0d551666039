// A computer-display monitor for board tests: the monitor services of devio
// answer with a handle whose one board notes the MD5 of every picture it is
// given (its first `bytes`) and answers Frame with kShown. Installed for the
// life of the object; the services and the process-wide monitor words are
// put back afterwards.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "capturetest.h"
#include "devio.h"
#include "deviobase.h"
#include "deviomonitor.h"
#include "deviostate.h"
#include "framemem.h"

class TestDisplayBoard : public CDevio {
public:
  static constexpr int32_t kShown = 4242;
  explicit TestDisplayBoard(size_t bytes) : CDevio(0), m_bytes(bytes) {}
  int32_t PutPlayFrame(DFRAME** frame, uint32_t, uint64_t, uint32_t) override
  {
    if (!frame || !*frame) return -1;
    {
      std::lock_guard<std::mutex> g(m_lock);
      const size_t n = std::min<size_t>((*frame)->length, m_bytes);
      m_sums.push_back(capturetest::md5Hex((*frame)->data, n));
      if (keepPictures) m_pictures.emplace_back(reinterpret_cast<const char*>((*frame)->data), n);
    }
    DFrameMem(DFM_FREE, 0, 0, frame);
    *frame = nullptr;
    return 0;
  }
  int32_t Frame(AvFrameStatus* st, uint32_t* ms, uint32_t) override
  {
    if (st) st->frameNumber = kShown;
    if (ms) *ms = 7;
    return kShown;
  }
  std::vector<std::string> shown()
  {
    std::lock_guard<std::mutex> g(m_lock);
    return m_sums;
  }
  // The pictures themselves (their first `bytes`), when keepPictures is set
  // before any arrives.
  std::vector<std::string> pictures()
  {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pictures;
  }
  bool keepPictures = false;

private:
  size_t m_bytes;
  std::mutex m_lock;
  std::vector<std::string> m_sums;
  std::vector<std::string> m_pictures;
};

class TestDisplayMonitor {
public:
  explicit TestDisplayMonitor(size_t bytes) : board(bytes), m_saved(g_devioMonitorServices)
  {
    current() = this;
    handle = AvHandle{};
    handle.videoBoards[0] = &board;
    handle.videoChannels[0] = 1;
    g_devioMonitorServices.open = [](uint32_t, uint32_t, uint32_t flags, XJQVIDEO* v, XJQAUDIO*, uint32_t, void*) {
      current()->openedWidth = v ? v->bmi.width : 0;
      current()->openedHeight = v ? v->bmi.height : 0;
      current()->openedCode = v ? v->bmi.compression : 0;
      current()->openedBitCount = v ? v->bmi.bitCount : 0;
      current()->openedLineBytes = v ? v->bytesPerLine : 0;
      current()->openedImageSize = v ? v->bmi.sizeImage : 0;
      current()->openedHeaderSize = v ? v->bmi.size : 0;
      current()->openedFlags = flags;
      return &current()->handle;
    };
    g_devioMonitorServices.setInfo = [](AvHandle*, uint32_t, uint32_t, void*) { return 0u; };
    g_devioMonitorServices.setMode = [](AvHandle*, MEDIACMD* c) {
      TestDisplayMonitor* m = current();
      if (c && c->command >= 0 && c->command <= 5) {
        std::lock_guard<std::mutex> g(m->m_commandsLock);
        const int32_t state = m->watched ? DevioStateCommand(&m->watched->m_state) : -1;
        m->m_commands.push_back({c->command, c->flags, c->value, state});
      }
      return 0u;
    };
    g_devioMonitorServices.windowExists = nullptr;
    g_devio.displayValue = 1;
  }
  ~TestDisplayMonitor()
  {
    g_devioMonitorServices = m_saved;
    g_devio.displayMonitor = nullptr;
    g_devio.displayValue = 0;
    current() = nullptr;
  }
  TestDisplayMonitor(const TestDisplayMonitor&) = delete;
  TestDisplayMonitor& operator=(const TestDisplayMonitor&) = delete;

  // A transport command the monitor was given, with the transport state of
  // the watched board at that moment (-1: none watched).
  struct Command {
    int32_t command;
    uint32_t flags;
    int32_t value;
    int32_t boardState;
  };
  std::vector<Command> commands()
  {
    std::lock_guard<std::mutex> g(m_commandsLock);
    return m_commands;
  }
  void forgetCommands()
  {
    std::lock_guard<std::mutex> g(m_commandsLock);
    m_commands.clear();
  }

  TestDisplayBoard board;
  CDevio* watched = nullptr;   // the board whose monitor this is, when set
  AvHandle handle{};
  int32_t openedWidth = 0;
  int32_t openedHeight = 0;   // negative: a top-down record
  uint32_t openedCode = 0;    // the picture code the monitor was opened for
  uint32_t openedBitCount = 0, openedLineBytes = 0, openedImageSize = 0, openedHeaderSize = 0;
  uint32_t openedFlags = 0;   // the open flags the monitor board was given

private:
  static TestDisplayMonitor*& current()
  {
    static TestDisplayMonitor* c = nullptr;
    return c;
  }
  DevioMonitorServices m_saved;
  std::mutex m_commandsLock;
  std::vector<Command> m_commands;
};

// The board's display monitor turned on or off (item 64000), as the
// monitor window asks for it.
inline void openDisplayMonitor(AvHandle*& h, int32_t on = 1)
{
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 64000;
  c.value = on;
  avSetMode(&h, &c);
}

// During play, state queries answer play and tell the monitor nothing; then
// the pause (`pause`, each board's own way of giving it) reaches the monitor
// once, after the board stood, with the pause flag and the frame the board
// shows (`shown`, read after the pause).
template <class Pause, class Shown>
inline void expectQueriesQuietThenPauseOnce(AvHandle*& h, TestDisplayMonitor& display, Pause pause, Shown shown)
{
  display.forgetCommands();
  for (int i = 0; i < 5; ++i) {
    MEDIACMD q;
    initMediaCmd(&q, MCMD_STATUS);
    avSetMode(&h, &q);
    EXPECT_EQ(q.command, 2) << "the state query answers play";
  }
  for (const auto& c : display.commands()) ADD_FAILURE() << "a state query told the monitor command " << c.command;
  display.forgetCommands();
  pause();
  const auto told = display.commands();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].command, 1);
  EXPECT_EQ(told[0].boardState, 1) << "told while the board still played";
  EXPECT_EQ(told[0].flags & 0x40u, 0x40u);
  EXPECT_EQ(told[0].value, shown());
  EXPECT_GE(told[0].value, 0);
}
