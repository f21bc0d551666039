// Binding of the Rivermax calls: by the library a setting names, once per
// process. Each case runs in a fresh process, since a binding made stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "configscratch.h"
#include "kvutil.h"
#include "rvlink.h"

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
