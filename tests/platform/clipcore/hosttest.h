// Helpers of the host's tests: the test plug-in folder, fixture files in the
// temporary folder, the counters of a loaded test plug-in, and a capture of
// the log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "clipcore.h"
#include "kvresult.h"
#include "kvutil.h"
#include "testfake.h"
#include "../../support/scratch_cleanup.h"
#include "../../support/stderrcapture.h"

namespace hosttest {

// Points the host at the test plug-ins, and loads them even when another
// test made the host load its default folder first.
inline void useTestPlugins()
{
  setenv("LUMRIX_PLUGIN_DIR", TESTPLUGIN_DIR, 1);
  static const uint32_t loaded = mfLoadPlugins(TESTPLUGIN_DIR);
  ASSERT_EQ(loaded, 0u);
}

// CTest runs the cases of one program in parallel processes: each process
// keeps its files in a folder of its own.
inline const std::string& tempDir()
{
  static const std::string dir = [] {
    std::string d = testing::TempDir() + "clipcore-" + std::to_string(getpid()) + "/";
    mkdir(d.c_str(), 0700);
    lumrixtest::removeAtExit(d);
    return d;
  }();
  return dir;
}

inline std::string writeFile(const std::string& name, const std::string& content)
{
  std::string path = tempDir() + name;
  FILE* f = fopen(path.c_str(), "w");
  if (f) {
    fputs(content.c_str(), f);
    fclose(f);
  }
  return path;
}

// Counters of a test plug-in the host has loaded; null before it is.
inline TestFakeCounters* counters(const char* file)
{
  std::string path = std::string(TESTPLUGIN_DIR) + "/" + file;
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  auto f = reinterpret_cast<PFN_testfakeCounters>(dlsym(h, "testfakeCounters"));
  dlclose(h);  // drops only the reference taken here
  return f ? f() : nullptr;
}

inline MFHANDLE openRead(const std::string& name, uint32_t fileType = MF_TYPE_HOST_PICKS)
{
  return mfOpen(name.c_str(), MF_ACCESS_READ, 1, nullptr, 3, 0x80, fileType);
}

// Log lines go to standard error while no log file is named; this takes
// them for the life of the object.
using LogCapture = lumrixtest::StderrCapture;

} // namespace hosttest
