// File times in the Windows form, beside what stat(1) reports.
#include "kvos.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Runs a shell command and returns what it printed. If the pipe can't be opened the result is
// empty, so a comparison with it fails instead of crashing.
std::string Output(const std::string& command)
{
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST(FileTime, AccessTimeInWindowsUnits)
{
  char folder[] = "/tmp/kvutil-filetime-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/file";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  // A known access time: 2013-01-03 06:36:00.25 UTC.
  ASSERT_EQ(system(("touch -a -d '2013-01-03 06:36:00.25 UTC' '" + path + "'").c_str()), 0);
  uint64_t t = kvOSFileTimeAccessed(path.c_str());
  // Windows counts 100 ns ticks from 1601. The 11644473600 seconds up to 1970 are added before
  // scaling, and the quarter second becomes 2500000 ticks.
  EXPECT_EQ(t, (1357194960ULL + 11644473600ULL) * 10000000ULL + 2500000ULL);
  // stat(1)'s seconds since 1970 agree.
  std::string seconds = Output("stat -c %X '" + path + "'");
  // Integer division drops the quarter second, leaving 1357194960; the newline matches the one
  // stat prints.
  EXPECT_EQ(std::to_string(t / 10000000ULL - 11644473600ULL) + "\n", seconds);
  EXPECT_EQ(kvOSFileTimeAccessed((std::string(folder) + "/missing").c_str()), 0u);
  EXPECT_EQ(kvOSFileTimeAccessed(nullptr), 0u);
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
