// Creating the folders a path leads through, as file writers need before
// they open a new file in a folder that may not exist yet.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "kvos.h"

int MakeDirStructure(const char* path)
{
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  // Names written with '\\' separators are read as '/'.
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  // Only the folders: the part after the last separator is the file name.
  const size_t last = p.rfind('/');
  if (last == std::string::npos) return 0;
  for (size_t at = p.find('/', 1); at != std::string::npos && at <= last; at = p.find('/', at + 1)) {
    if (p[at - 1] == '/') continue; // "//" adds no folder
    const std::string folder = p.substr(0, at);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      errno = ENOTDIR;
      return -1;
    }
    if (kvOSMakeDir(folder.c_str(), 0777) != 0) return -1;
  }
  return 0;
}
