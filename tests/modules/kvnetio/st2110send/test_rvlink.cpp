// Binding of the Rivermax calls: by the library a setting names, once per
// process. Each case runs in a fresh process, since a binding made stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "configscratch.h"
#include "kvutil.h"
#include "rvlink.h"
#include "rvmsender.h"

namespace {

int linkWith(const char* name)
{
  lumrixtest::ConfigScratch cfg("rvlink");
  if (name) {
    char value[256];
    snprintf(value, sizeof(value), "%s", name);
    uint32_t len = (uint32_t)strlen(value) + 1;
    kvCFGValueString(KV_CFG_SHARED, "XJQ\\Config", "RivermaxLibrary", value, &len, 1);
  }
  const int first = kvnetioRVLink();
  const int second = kvnetioRVLink();
  kvCFGClose(KV_CFG_SHARED, 0);
  if (first != second) return 100;
  return first == 0 ? 0 : first == -1 ? 1 : first == -2 ? 2 : 103;
}

TEST(RvLink, ByTheNamedLibraryOncePerProcess)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using ::testing::AllOf;
  using ::testing::HasSubstr;
  using ::testing::Not;
  const std::string noLoad = "Rivermax dll will not load";
  struct Case {
    const char* name;
    int code;  // 0 bound, 1 a call missing, 2 not loaded
    ::testing::Matcher<const std::string&> log;
  } cases[] = {
      {nullptr, 0, HasSubstr("dll loaded ")},
      {"librmaxudp.so", 0, HasSubstr("librmaxudp.so")},
      // Reported once in 10 s, not on every call.
      {"/nonexistent/librmax.so", 2,
       AllOf(HasSubstr(noLoad), Not(::testing::ContainsRegex(noLoad + "(.|\n)*" + noLoad)))},
      {"libm.so.6", 1, HasSubstr("Unable to find proc in Rivermax dll")},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(exit(linkWith(c.name)), ::testing::ExitedWithCode(c.code), c.log) << (c.name ? c.name : "(default)");
}

}  // namespace

namespace {

uint64_t taiNow()
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec + 37000000000ull;
}

// Initialises with the clock type and interface; exit code: 10 + clock
// kind, or 1 on failure (2: a second start not told the first one's clock).
int initWith(uint32_t clockType, const char* interfaceIp, uint32_t retryType)
{
  lumrixtest::ConfigScratch cfg("rvinit");
  IpFlowConfig flow{};
  flow.clockType = clockType;
  snprintf(flow.interfaceIp, sizeof(flow.interfaceIp), "%s", interfaceIp);
  uint32_t kind = 0;
  int r = RvmRivermaxInit(flow, -1, &kind);
  if (r != 0 && retryType != 0xFFFFFFFFu) {
    // A refused start leaves the way open for a later one.
    flow.clockType = retryType;
    r = RvmRivermaxInit(flow, -1, &kind);
  }
  if (r != 0) return 1;
  // A later start asking another clock goes ahead on the one chosen first,
  // and is told which (its sender names that clock in its SDP).
  uint32_t again = 99;
  flow.clockType = flow.clockType == 0x10000 ? 0 : 0x10000;
  if (RvmRivermaxInit(flow, -1, &again) != 0 || again != kind) return 2;
  if (kind == 1 && (RvmTimeNow() + 50000000 < taiNow() || RvmTimeNow() > taiNow() + 50000000)) return 3;
  return 10 + (int)kind;
}

TEST(RvInit, ClockChoiceOncePerProcess)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using ::testing::HasSubstr;
  struct Case {
    uint32_t clockType;
    const char* interfaceIp;
    uint32_t retry;
    int code;
    const char* log;
  } cases[] = {
      {0, "127.0.0.1", 0xFFFFFFFFu, 11, "Freerun"},
      {0x800000, "127.0.0.1", 0xFFFFFFFFu, 11, "Freerun"},
      {0x10000, "127.0.0.1", 0xFFFFFFFFu, 12, "Software(PTP)"},
      // No adapter clock here: the library says so and software PTP follows.
      {0x20000, "127.0.0.1", 0xFFFFFFFFu, 12, "Unable to set PTP clock time handler"},
      {0x20000, "192.0.2.77", 0xFFFFFFFFu, 1, "Failed to get device with ip: 192.0.2.77"},
      // Another value is refused whole, and a later start goes ahead.
      {0x1234, "127.0.0.1", 0xFFFFFFFFu, 1, "clock type 0x1234 is not known"},
      {0x1234, "127.0.0.1", 0, 11, "Freerun"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(exit(initWith(c.clockType, c.interfaceIp, c.retry)), ::testing::ExitedWithCode(c.code),
                HasSubstr(c.log))
        << std::hex << c.clockType;
}

}  // namespace
