// Sets the environment a test program needs (plug-in folder, test data)
// before any test runs, without overriding what the caller already set.
// Done here rather than through CTest, whose test discovery cannot carry a
// list of variables.
#include <cstdlib>
#include <string>

#ifndef LUMRIX_TEST_ENV
#define LUMRIX_TEST_ENV ""
#endif

namespace {

struct TestEnvironment {
  TestEnvironment()
  {
    std::string all = LUMRIX_TEST_ENV;
    size_t pos = 0;
    while (pos <= all.size()) {
      size_t end = all.find('|', pos);
      if (end == std::string::npos) end = all.size();
      std::string item = all.substr(pos, end - pos);
      size_t eq = item.find('=');
      if (eq != std::string::npos && eq > 0) setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 0);
      pos = end + 1;
    }
  }
} g_testEnvironment;

} // namespace
