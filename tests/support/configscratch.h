// A private folder for the engine's shared configuration and log, so a test
// program starts from an empty store and leaves nothing behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "kvutil.h"

namespace lumrixtest {

// Points configuration and log at a new folder /tmp/<tag>-XXXXXX; empty
// when none could be made.
inline std::string freshConfig(const char* tag)
{
  std::string dir = std::string("/tmp/") + tag + "-XXXXXX";
  if (!mkdtemp(dir.data())) return {};
  setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
  setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
  setenv("LUMRIX_LOG_STDERR", "0", 1);
  kvCFGClose(KV_CFG_SHARED, 0);
  return dir;
}

// Closes the configuration and removes the folder; false when it stays.
inline bool removeConfig(const std::string& dir)
{
  kvCFGClose(KV_CFG_SHARED, 0);
  if (dir.empty()) return true;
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
