// A stand-in NDI runtime for the tests: its sources are the lines of the
// file FAKENDI_SOURCES names, and a wait reports a change as soon as that
// list differs from the one last handed out.
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Source {
  const char* name;
  const char* url;
};

struct Finder {
  std::vector<std::string> shown, names;
  std::vector<Source> sources;
};

std::atomic<int> g_creates{0}, g_destroys{0}, g_waits{0};

std::vector<std::string> current()
{
  std::vector<std::string> out;
  const char* path = getenv("FAKENDI_SOURCES");
  if (!path) return out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool NDIlib_is_supported_CPU() { return true; }
__attribute__((visibility("default"))) bool NDIlib_initialize() { return true; }

__attribute__((visibility("default"))) void* NDIlib_find_create2(const void*)
{
  ++g_creates;
  return new Finder;
}

__attribute__((visibility("default"))) bool NDIlib_find_wait_for_sources(void* f, uint32_t timeoutMs)
{
  Finder* finder = static_cast<Finder*>(f);
  ++g_waits;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    std::vector<std::string> now = current();
    if (now != finder->shown) {
      finder->shown = now;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

__attribute__((visibility("default"))) const Source* NDIlib_find_get_current_sources(void* f, uint32_t* count)
{
  Finder* finder = static_cast<Finder*>(f);
  finder->names = finder->shown;
  finder->sources.clear();
  for (const std::string& n : finder->names) finder->sources.push_back({n.c_str(), "127.0.0.1:5961"});
  *count = uint32_t(finder->sources.size());
  return finder->sources.data();
}

__attribute__((visibility("default"))) void NDIlib_find_destroy(void* f)
{
  ++g_destroys;
  delete static_cast<Finder*>(f);
}

// For the tests: finders made and destroyed, waits begun.
__attribute__((visibility("default"))) int fakendiCreates() { return g_creates; }
__attribute__((visibility("default"))) int fakendiDestroys() { return g_destroys; }
__attribute__((visibility("default"))) int fakendiWaits() { return g_waits; }
}
