// File times in the Windows form callers store (100 ns units since
// 1601-01-01 UTC).
#include "kvos.h"

#include <sys/stat.h>

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;
}

extern "C" uint64_t kvOSFileTimeAccessed(const char* path)
{
  struct stat st;
  if (!path || stat(path, &st) != 0) return 0;
  int64_t seconds = (int64_t)st.st_atim.tv_sec + kEpochDifference;
  if (seconds < 0) return 0;
  return (uint64_t)seconds * 10000000ULL + (uint64_t)st.st_atim.tv_nsec / 100;
}
