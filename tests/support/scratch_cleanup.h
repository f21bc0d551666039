// Scratch folders of a test process are removed when the process ends, also
// those of fixtures kept for the whole process and never destroyed, so test
// runs do not fill the disk. Only the process that made a folder removes it:
// a forked child that exits leaves its parent's folders alone.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace lumrixtest {

namespace scratch_detail {

struct Registry {
  std::mutex lock;
  pid_t owner = getpid();
  std::vector<std::string> paths;
};

inline Registry& registry()
{
  static Registry* r = new Registry; // outlives every static that registers
  return *r;
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
  remove(path);
  return 0;
}

inline void removeAll()
{
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (getpid() != r.owner) return;
  for (const std::string& p : r.paths) nftw(p.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  r.paths.clear();
}

} // namespace scratch_detail

// The folder a test's scratch goes under: $TMPDIR when set, else /tmp.
inline std::string scratchBase()
{
  const char* t = getenv("TMPDIR");
  std::string base = t && *t ? t : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// Removes the folder and what it holds when this process ends.
inline void removeAtExit(const std::string& path)
{
  if (path.empty() || path == "/" || path == "/tmp" || path == scratchBase()) return;
  static const bool registered = [] { return atexit(scratch_detail::removeAll) == 0; }();
  (void)registered;
  scratch_detail::Registry& r = scratch_detail::registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (getpid() != r.owner) return;
  r.paths.push_back(path);
}

// A fresh folder <scratchBase()>/<prefix>XXXXXX, removed with what it holds
// when this process ends; "" when none can be made.
inline std::string makeScratchDir(const std::string& prefix)
{
  std::string t = scratchBase() + "/" + prefix + "XXXXXX";
  if (!mkdtemp(&t[0])) return "";
  removeAtExit(t);
  return t;
}

} // namespace lumrixtest
