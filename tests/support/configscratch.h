// A private folder for the engine's shared configuration and log, so a test
// program starts from an empty store and leaves nothing behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "kvutil.h"
#include "scratch_cleanup.h"

namespace lumrixtest {

namespace configscratch_detail {

constexpr const char* kNames[] = {"LUMRIX_CONFIG_DIR", "LUMRIX_LOG_DIR", "LUMRIX_LOG_STDERR"};

// What the three variables held before each folder took them over.
struct Saved {
  std::optional<std::string> values[3];
};

inline std::mutex& lock()
{
  static std::mutex* m = new std::mutex;
  return *m;
}

inline std::map<std::string, Saved>& saved()
{
  static auto* s = new std::map<std::string, Saved>; // outlives exit-time saves
  return *s;
}

} // namespace configscratch_detail

// Points configuration and log at a new folder <scratchBase()>/<tag>-XXXXXX;
// empty when none could be made.
inline std::string freshConfig(const char* tag)
{
  namespace d = configscratch_detail;
  std::string dir = scratchBase() + "/" + tag + "-XXXXXX";
  if (!mkdtemp(dir.data())) return {};
  d::Saved before;
  for (int i = 0; i < 3; ++i)
    if (const char* v = getenv(d::kNames[i])) before.values[i] = v;
  {
    std::lock_guard<std::mutex> g(d::lock());
    d::saved()[dir] = before;
  }
  setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
  setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
  setenv("LUMRIX_LOG_STDERR", "0", 1);
  kvCFGClose(KV_CFG_SHARED, 0);
  return dir;
}

// Closes the configuration, removes the folder and points the variables back
// where they were: a save at exit would otherwise make the folder again.
// False when the folder stays.
inline bool removeConfig(const std::string& dir)
{
  namespace d = configscratch_detail;
  kvCFGClose(KV_CFG_SHARED, 0);
  if (dir.empty()) return true;
  {
    std::lock_guard<std::mutex> g(d::lock());
    auto it = d::saved().find(dir);
    if (it != d::saved().end()) {
      for (int i = 0; i < 3; ++i) {
        if (it->second.values[i]) setenv(d::kNames[i], it->second.values[i]->c_str(), 1);
        else unsetenv(d::kNames[i]);
      }
      d::saved().erase(it);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return !ec;
}

// The folder for one scope, removed however the scope ends.
class ConfigScratch {
public:
  explicit ConfigScratch(const char* tag) : m_dir(freshConfig(tag)) {}
  ~ConfigScratch() { removeConfig(m_dir); }
  ConfigScratch(const ConfigScratch&) = delete;
  ConfigScratch& operator=(const ConfigScratch&) = delete;
  const std::string& dir() const { return m_dir; }

private:
  std::string m_dir;
};

}  // namespace lumrixtest
