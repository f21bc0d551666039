// Counting the files a name pattern matches ("D:/film/01h30m/frame*.dpx"):
// the last part of the pattern is matched, in any case, against the names
// of its folder's regular files.
#include "kvos.h"

#include <dirent.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

int32_t FindFilesNumber(const char* pattern, uint32_t flags, uint32_t reserved)
{
  (void)flags;
  (void)reserved;
  if (!pattern || !*pattern) return -1;
  std::string p = pattern;
  for (char& c : p)
    if (c == '\\') c = '/';
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty()) return -1;
  DIR* d = opendir(folder.c_str());
  if (!d) return -1;
  int32_t count = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    if (fnmatch(name.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
    struct stat st;
    const std::string full = folder + "/" + e->d_name;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && count < INT32_MAX) ++count;
  }
  closedir(d);
  return count;
}
