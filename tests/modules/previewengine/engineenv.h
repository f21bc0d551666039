// Each engine test starts from a fresh configuration: a private folder for
// the shared configuration and the log, removed when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "kvutil.h"

namespace pe_env {

// Points configuration and log at a new folder under /tmp named after
// `tag`; empty when none could be made.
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
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return !ec;
}

} // namespace pe_env
