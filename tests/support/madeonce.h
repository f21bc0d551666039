// Source files a test program makes the same way in each of its processes
// (CTest runs every case in a process of its own): made once by whichever
// process asks first, kept in a folder of the user's beside the test
// programs in the build tree (test-cache; LUMRIX_TEST_CACHE names another;
// under the temporary folder when the program's folder is not known), so it goes with the build rather
// than staying behind every run in /tmp, and taken as made by the others. A file is named by a hash of
// the text that makes it (the command with every input), so a changed
// recipe makes a new file; it is put in place by a rename, so no reader
// sees half of one. Header only.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace lumrixtest {

// The file `recipe` makes (its name ending in `suffix`): `make` writes it
// to the path it is given, true on success. Empty when it could not be made
// or the cache folder is not the user's own.
inline std::string madeOnce(const std::string& recipe, const std::string& suffix,
                            const std::function<bool(const std::string& path)>& make)
{
  std::string dir;
  char self[4096];
  // A run of several builds (CI's sanitizer stages) names one folder for
  // all of them: the files are the same bytes whichever build makes them.
  const char* shared = getenv("LUMRIX_TEST_CACHE");
  const ssize_t n = shared && *shared ? 0 : readlink("/proc/self/exe", self, sizeof self - 1);
  if (shared && *shared) {
    dir = shared;
  } else if (n > 0) {
    dir.assign(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/') + 1) + "test-cache";
  } else {
    const char* tmp = getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumrix-made-" + std::to_string(getuid());
  }
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  // Another user's folder (or a link) under a shared /tmp is never used.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077)) return {};
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : recipe) hash = (hash ^ c) * 1099511628211ull;
  char name[24];
  snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  const std::string path = dir + "/" + name + suffix;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return path;
  // (The suffix stays last: a tool may take the format from it.)
  const std::string part = dir + "/" + name + ".part" + std::to_string(getpid()) + suffix;
  if (!make(part) || stat(part.c_str(), &st) != 0 || st.st_size == 0 || rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    return {};
  }
  return path;
}

// The file of `recipe` at `path`: madeOnce's file linked in (another name
// of the same file, so that what a reader writes beside it stays in the
// caller's folder), a copy where the cache is on another file system, or
// made at `path` itself.
inline bool madeOnceAt(const std::string& recipe, const std::string& path,
                       const std::function<bool(const std::string& path)>& make)
{
  const size_t cut = path.find_last_of("./");
  const std::string suffix = cut != std::string::npos && path[cut] == '.' ? path.substr(cut) : std::string();
  const std::string made = madeOnce(recipe, suffix, make);
  if (!made.empty()) {
    if (link(made.c_str(), path.c_str()) == 0) return true;
    std::error_code ec;
    if (std::filesystem::copy_file(made, path, ec) && !ec) return true;
  }
  return make(path);
}

}  // namespace lumrixtest
