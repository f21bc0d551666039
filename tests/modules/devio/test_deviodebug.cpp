// Debug-level counters and host options.
#include "fakeboard.h"
#include "kvconfigkeys.h"

namespace {

// Works on the global g_devio, so the teardown closes the counter list and puts the level back to
// 0 before the base fixture goes, leaving later tests unaffected.
class DebugCounterTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    ASSERT_EQ(DevioDebugListInit(), 0);
    // 100 lies between the counter levels used below: 50 falls under it, 200 and above pass.
    g_devio.debugLevel = 100;
  }
  void TearDown() override
  {
    DevioDebugListClose();
    g_devio.debugLevel = 0;
    DevioStoreTest::TearDown();
  }
};

TEST_F(DebugCounterTest, LevelZeroRegistersNothing)
{
  g_devio.debugLevel = 0;
  uint32_t c = 5;
  EXPECT_EQ(AddDebugLevelCounter("AvBasePlayV", 200, &c), 0);
  // Adding answered 0 although nothing was stored; the -1 here is what shows that the list stayed
  // empty.
  EXPECT_EQ(RemoveDebugLevelCounter(&c), -1);
  LogCapture log;
  EXPECT_EQ(DebugLevelPrint(nullptr), 0);
  EXPECT_EQ(log.count("DLC"), 0u);
}

// A level 200 counter prints at 7 but not at 1, one at level 255 prints even at 1, and one at
// level 50 stays out whatever its 9 says, being below the debug level.
TEST_F(DebugCounterTest, PrintShowsCountersWorthShowing)
{
  uint32_t play = 7, one = 1, always = 1, low = 9;
  AddDebugLevelCounter("AvBasePlayV", 200, &play);
  AddDebugLevelCounter("One", 200, &one);
  AddDebugLevelCounter("Always", 255, &always);
  AddDebugLevelCounter("Low", 50, &low);
  LogCapture log;
  DebugLevelPrint(nullptr);
  EXPECT_EQ(log.count("DLC: [   7-AvBasePlayV] [   1-Always] "), 1u) << log.text();
  EXPECT_EQ(log.count("One"), 0u);
  EXPECT_EQ(log.count("Low"), 0u);
  // A prefix passed by the caller takes the place of the default "DLC: ".
  DebugLevelPrint("Board0: ");
  EXPECT_EQ(log.count("Board0: [   7-AvBasePlayV]"), 1u);
}

// Counters are identified by their address, not their name, so the second registration replaces
// the first and a single removal leaves nothing to remove.
TEST_F(DebugCounterTest, SameCounterTwiceKeepsTheSecond)
{
  uint32_t c = 3;
  AddDebugLevelCounter("First", 200, &c);
  AddDebugLevelCounter("Second", 210, &c);
  LogCapture log;
  DebugLevelPrint(nullptr);
  EXPECT_EQ(log.count("Second"), 1u);
  EXPECT_EQ(log.count("First"), 0u);
  EXPECT_EQ(RemoveDebugLevelCounter(&c), 0);
  EXPECT_EQ(RemoveDebugLevelCounter(&c), -1);
}

TEST_F(DebugCounterTest, TooManyCountersAreDroppedWithAWarningEach)
{
  std::vector<uint32_t> counters(20, 1234);
  for (size_t i = 0; i < counters.size(); ++i)
    AddDebugLevelCounter(("Counter" + std::to_string(i)).c_str(), 255, &counters[i]);
  LogCapture log;
  DebugLevelPrint(nullptr);
  const size_t shown = log.count("-Counter");
  EXPECT_GT(shown, 0u);
  // Printed entries and warnings must add up to 20, which checks that no counter vanishes silently
  // without tying the test to the actual limit.
  EXPECT_EQ(shown + log.count("Too many debug level counters to output"), counters.size());
}

TEST_F(DebugCounterTest, HostOptionsReadOnce)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "ScopeHost", 1);
  // Zero makes the next query read the settings again; otherwise the remembered answer stays, as
  // the third check shows.
  g_devio.hostOptionsRead = 0;
  EXPECT_TRUE(IsScopeHostProcess());
  EXPECT_FALSE(IsPreviewHostProcess());
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "ScopeHost", 0);
  EXPECT_TRUE(IsScopeHostProcess()) << "read once per process";
  g_devio.hostOptionsRead = 0;
  EXPECT_FALSE(IsScopeHostProcess());
  g_devio.hostOptionsRead = 0;
  g_devio.scopeHost = 0;
}

TEST(HardwareScan, ReadsCpuinfoAndSysfs)
{
  char tmpl[] = "/tmp/devio-scan-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before ScanHardware reads it.
    std::ofstream(dir + "/cpuinfo") << "processor\t: 0\nmodel name\t: Test CPU 3000\n";
    ASSERT_EQ(system(("mkdir -p '" + dir + "/pci/0000:00:02.0'").c_str()), 0);
    std::ofstream(dir + "/pci/0000:00:02.0/vendor") << "0x8086\n";
    std::ofstream(dir + "/pci/0000:00:02.0/device") << "0x46a6\n";
    std::ofstream(dir + "/pci/0000:00:02.0/class") << "0x030000\n";
    std::ofstream(dir + "/pci/0000:00:02.0/uevent") << "DRIVER=i915\nPCI_SLOT_NAME=0000:00:02.0\n";
  }
  LogCapture log;
  EXPECT_EQ(ScanHardware((dir + "/cpuinfo").c_str(), (dir + "/pci").c_str()), 0);
  EXPECT_EQ(log.count("CPU found: Test CPU 3000"), 1u);
  EXPECT_EQ(log.count("1. PCI class 030000 (i915) 0000:00:02.0"), 1u) << log.text();
  EXPECT_EQ(log.count("PCI\\VEN_8086&DEV_46A6"), 1u);
  // Missing sources are no error: the scan still answers 0.
  EXPECT_EQ(ScanHardware("/nonexistent/cpuinfo", "/nonexistent/pci"), 0);
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
