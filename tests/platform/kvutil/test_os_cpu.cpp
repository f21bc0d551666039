// Processor load from tick counters: the figure since the system started,
// then since a reference sample; the reference moves only after enough
// ticks; unreadable or malformed counters give 0; the machine's own figure
// lies in 0 to 100.
#include "kvos.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

class CpuUsage : public ::testing::Test {
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/kv-cpu-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    m_path = tmpl;
    kvOSSetCpuStatPath(m_path.c_str());
  }
  void TearDown() override
  {
    kvOSSetCpuStatPath(nullptr);
    unlink(m_path.c_str());
  }
  // One "cpu" line: user nice system idle iowait irq softirq steal.
  void counters(const std::string& line)
  {
    FILE* f = fopen(m_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s\ncpu0 1 2 3 4 5 6 7 8\nintr 0\n", line.c_str());
    fclose(f);
  }
  std::string m_path;
};

TEST_F(CpuUsage, BusyShareOfTheTicksSinceTheReference)
{
  // Since the start: 1000 busy of 10000.
  counters("cpu  600 100 300 8500 500 0 0 0 0 0");
  EXPECT_EQ(GetCpuUsage(), 10u);
  // A minute of a machine nearly saturated: 99 busy ticks in 100.
  counters("cpu  98600 100 1300 9000 500 0 0 0 0 0");
  EXPECT_EQ(GetCpuUsage(), 99u);
  // A few ticks later the same reference answers: the figure does not
  // shrink to the few ticks between two close calls.
  counters("cpu  98601 100 1300 9001 500 0 0 0 0 0");
  EXPECT_EQ(GetCpuUsage(), 99u);
  // Much later and idle: the reference has moved on.
  counters("cpu  98601 100 1300 1009001 500 0 0 0 0 0");
  EXPECT_EQ(GetCpuUsage(), 0u);
}

TEST_F(CpuUsage, UnreadableCountersGiveZero)
{
  for (const char* line : {"", "cpu", "intr 1 2 3", "cpu  x y z", "cpu  0 0 0 0"}) {
    counters(line);
    kvOSSetCpuStatPath(m_path.c_str());
    EXPECT_EQ(GetCpuUsage(), 0u) << line;
  }
  kvOSSetCpuStatPath("/nonexistent/stat");
  EXPECT_EQ(GetCpuUsage(), 0u);
}

TEST(CpuUsageOfTheMachine, LiesBetweenZeroAndAHundred)
{
  kvOSSetCpuStatPath("/proc/stat");
  for (int i = 0; i < 3; ++i) EXPECT_LE(GetCpuUsage(), 100u);
  kvOSSetCpuStatPath(nullptr);
}

} // namespace
