// Host programs: prefix lists from the settings, the caller's own process
// name, and what the screen-capture board does for a host program's
// monitor requests.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "devio.h"
#include "deviomode.h"
#include "fakeboard.h"
#include "hostprocess.h"
#include "kvcfg.h"
#include "screencap.h"

namespace {

class HostProcessTest : public DevioStoreTest {};

TEST_F(HostProcessTest, PrefixListsFromTheSettings)
{
  struct Case {
    const char* list; // null: setting absent
    const char* name;
    bool known;
  } cases[] = {
      {nullptr, "Brisca Player", false},
      {"", "Brisca Player", false},
      {"brisca", "Brisca Player", true},
      {"Other; BRISCA ", "brisca player", true},
      {",,;", "anything", false},          // empty entries match nothing
      {"brisca player pro", "Brisca", false}, // the name must hold the whole entry
      {"brisca", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list ? c.list : "(none)") + " / " + c.name);
    kvCFGClose(KV_CFG_SHARED, 0);
    if (c.list) setString("XJQ\\Advanced\\DevIO", "KnownHostPrograms", c.list);
    EXPECT_EQ(IsKnownHostProcess(c.name) == 0, c.known);
    EXPECT_EQ(DevioHostListMatches("KnownHostPrograms", c.name), c.known);
  }
}

TEST_F(HostProcessTest, OwnProcessNameFromProc)
{
  char name[64];
  ASSERT_TRUE(DevioProcessName(name, sizeof name));
  EXPECT_EQ(strncmp(name, "test_screencap", 14), 0);
  EXPECT_NE(IsKnownHostProcess(nullptr), 0);
  setString("XJQ\\Advanced\\DevIO", "KnownHostPrograms", "Test_Scr");
  EXPECT_EQ(IsKnownHostProcess(nullptr), 0);
}

TEST_F(HostProcessTest, ScreenCapMonitorItemsForHostPrograms)
{
  setString("XJQ\\Advanced\\DevIO", "KnownHostPrograms", "hostapp");
  setString("XJQ\\Advanced\\DevIO", "NoFullScreenHosts", "hostapp mini");
  CKVScreenCap b(0);

  // Without a monitor the parent window comes from the end field.
  MEDIACMD cmd;
  initMediaCmd(&cmd, 15);
  cmd.item = 64001;
  cmd.end = 0x4711;
  b.SetMode(&cmd);
  EXPECT_EQ(g_devio.monitorWindow, (void*)(intptr_t)0x4711);

  // A host program's title without a window of its own opens no monitor.
  g_hostMonitorParented = 0;
  initMediaCmd(&cmd, 15);
  cmd.item = 64000;
  cmd.value = 1;
  DevioModeCopyText(&cmd, 0, "HostApp Mini 2");
  b.SetMode(&cmd);
  EXPECT_EQ(g_hostMonitorParented, 1);
  EXPECT_EQ(b.m_videoMonitorHandle, nullptr);
  uint32_t disabled = 0;
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "DisableFullScreenXO", &disabled, 0), 0);
  EXPECT_EQ(disabled, 1u);
  g_devio.monitorWindow = nullptr;
}

} // namespace
