// The video monitor and scope items of the AJA back-end, through avSetMode
// on an opened KONA 4 channel: windows and drawing surfaces are named by
// their id in the board's table, and an id the table does not hold opens
// or draws nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ajastore.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "konamonitor.h"

namespace {

struct Seen {
  std::vector<void*> openedWith;   // the window each monitor open was given
  std::vector<MEDIACMD> scopeBlocks;
};
Seen* g_seen = nullptr;
AvHandle g_monitor;
int g_window, g_otherWindow, g_surface, g_scope;

class KonaMonitor : public KonaChannelTest {
protected:
  void SetUp() override
  {
    KonaChannelTest::SetUp();
    if (HasFatalFailure()) return;
    g_seen = &m_seen;
    m_savedMonitor = g_devioMonitorServices;
    m_savedHooks = g_devioModeHooks;
    g_devioMonitorServices.open = [](uint32_t, uint32_t, uint32_t, XJQVIDEO*, XJQAUDIO*, uint32_t, void* window) {
      g_seen->openedWith.push_back(window);
      return &g_monitor;
    };
    g_devioMonitorServices.setInfo = [](AvHandle*, uint32_t, uint32_t, void*) { return 0u; };
    g_devioMonitorServices.setMode = [](AvHandle*, MEDIACMD*) { return 0u; };
    g_devioMonitorServices.windowExists = nullptr;
    g_devioModeHooks.handleSetMode = [](AvHandle*, MEDIACMD* c) { return c->value; };
    g_devioModeHooks.scopeSetMode = [](CWaveVector*, CDevio*, MEDIACMD* c) {
      g_seen->scopeBlocks.push_back(*c);
      return c->value;
    };
    g_devio.monitorWindow = nullptr;
    KonaMonitorTablesReset();
    ASSERT_TRUE(KonaMonitorSetWindow(0, 7, &g_window, "Scope One"));
    ASSERT_TRUE(KonaMonitorSetWindow(0, 9, &g_otherWindow, "Scope Two"));
    ASSERT_TRUE(KonaMonitorSetSurface(0, 21, reinterpret_cast<KVDrawSurface*>(&g_surface)));
    EXPECT_FALSE(KonaMonitorSetWindow(0, 0, &g_window, "no id"));
    setString("XJQ\\Advanced\\DevIO", "KnownHostPrograms", "HostProg");
  }
  void TearDown() override
  {
    if (m_aja) {
      m_aja->m_scope = nullptr;
      m_aja->m_videoMonitorHandle = nullptr;
    }
    g_devio.displayMonitor = nullptr;
    g_devio.monitorWindow = nullptr;
    g_devioMonitorServices = m_savedMonitor;
    g_devioModeHooks = m_savedHooks;
    KonaMonitorTablesReset();
    g_seen = nullptr;
    KonaChannelTest::TearDown();
  }
  int32_t item(int32_t command, int32_t item, int32_t value, uint32_t flags = 0x40, int32_t speed = 0,
               const char* text = nullptr, MEDIACMD* out = nullptr)
  {
    MEDIACMD c;
    initMediaCmd(&c, command);
    c.item = item;
    c.value = value;
    c.flags = flags;
    c.speed = speed;
    if (text) DevioModeCopyText(&c, 0, text);
    const int32_t r = int32_t(avSetMode(&m_h, &c));
    if (out) *out = c;
    return r;
  }
  void monitorOff()
  {
    item(15, 64000, 0);
    m_aja->m_videoMonitorHandle = nullptr;
    g_devio.displayMonitor = nullptr;
    g_devio.monitorWindow = nullptr;
  }
  Seen m_seen;
  DevioMonitorServices m_savedMonitor{};
  DevioModeHooks m_savedHooks{};
};

} // namespace

TEST_F(KonaMonitor, MonitorWindowsComeFromTheBoardsTableById)
{
  struct Row {
    const char* name;
    uint32_t flags;
    int32_t speed;
    bool opens;
    void* window;
  } rows[] = {
      // a host program's monitor: the speed word is a window id
      {"HostProg panel", 0x50, 7, true, &g_window},
      {"HostProg panel", 0x50, 9, true, &g_otherWindow},
      // an id the table does not hold, or an address, names no window
      {"HostProg panel", 0x50, 8, false, nullptr},
      {"HostProg panel", 0x50, int32_t(reinterpret_cast<uintptr_t>(&g_window)), false, nullptr},
      // no speed word: only a window of that title
      {"HostProg panel", 0x40, 0, false, nullptr},
      {"Scope Two", 0x40, 0, true, &g_otherWindow},
      // an ordinary name opens a window of its own
      {"Viewer", 0x40, 0, true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.speed));
    m_seen.openedWith.clear();
    LogCapture log;
    item(15, 64000, 1, r.flags, r.speed, r.name);
    if (r.opens) {
      ASSERT_EQ(m_seen.openedWith.size(), 1u);
      EXPECT_EQ(m_seen.openedWith[0], r.window);
      EXPECT_EQ(m_aja->m_videoMonitorHandle, &g_monitor);
      EXPECT_STREQ(m_aja->m_nativeVideo.name, r.name);
    } else {
      EXPECT_TRUE(m_seen.openedWith.empty());
      EXPECT_EQ(log.count("VideoMon Open failed."), 1u);
    }
    monitorOff();
  }
}

TEST_F(KonaMonitor, ScopeSurfacesComeFromTheBoardsTableById)
{
  MEDIACMD out;
  // No scope engine: refused in every field.
  EXPECT_EQ(item(15, 64006, 21, 0x40, 0, nullptr, &out), -1);
  EXPECT_EQ(out.value, -1);
  EXPECT_EQ(out.speed, -1);
  m_aja->m_scope = reinterpret_cast<CWaveVector*>(&g_scope);
  // A known id hands the scope the table's surface.
  EXPECT_EQ(item(15, 64006, 21, 0x140), 21);
  ASSERT_EQ(m_seen.scopeBlocks.size(), 1u);
  const uint64_t p = uint64_t(uint32_t(m_seen.scopeBlocks[0].value)) | uint64_t(uint32_t(m_seen.scopeBlocks[0].speed)) << 32;
  EXPECT_EQ(p, uint64_t(reinterpret_cast<uintptr_t>(&g_surface)));
  // An unknown id, or an address with the speed word above it, draws nothing.
  m_seen.scopeBlocks.clear();
  LogCapture log;
  EXPECT_EQ(item(15, 64006, 22, 0x40), -1);
  const uint64_t addr = uint64_t(reinterpret_cast<uintptr_t>(&g_surface));
  EXPECT_EQ(item(15, 64006, int32_t(uint32_t(addr)), 0x50, int32_t(uint32_t(addr >> 32))), -1);
  EXPECT_TRUE(m_seen.scopeBlocks.empty());
  EXPECT_EQ(log.count("Scope drawing surface id is not in the board's table"), 2u);
  // The get answer names the surface by id, not by address.
  g_devioModeHooks.scopeSetMode = [](CWaveVector*, CDevio*, MEDIACMD* c) {
    const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(&g_surface));
    c->value = int32_t(uint32_t(a));
    c->speed = int32_t(uint32_t(a >> 32));
    c->start = 1;
    return c->value;
  };
  EXPECT_EQ(item(14, 64006, 0, 0, 0, nullptr, &out), 21);
  EXPECT_EQ(out.speed, 0);
  EXPECT_EQ(out.start, 1);
}

TEST_F(KonaMonitor, DisplayItemsWithoutAMonitor)
{
  MEDIACMD out;
  const uint32_t before = m_aja->Eye3DConfig;
  // 0x400000 is not a configuration; 0x800000 is.
  EXPECT_EQ(item(15, 64256, 0x400000, 0x40, 0, nullptr, &out), int32_t(before));
  EXPECT_EQ(m_aja->Eye3DConfig, before);
  EXPECT_EQ(out.start, 0x3DDFFF);
  EXPECT_EQ(item(15, 64256, 0x800000), 0x800000);
  EXPECT_EQ(m_aja->Eye3DConfig, 0x800000u);
  EXPECT_EQ(item(15, 64256, 0x3), 0x800000) << "two bits";
  for (int32_t i : {64257, 64260, 64263, 64266}) EXPECT_EQ(item(15, i, 5), -1) << i;
  EXPECT_EQ(item(14, 64000, 0), 0);
}
