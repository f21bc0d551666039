// Loading libraries and plug-ins over dlopen, from the program's own folders.
#include "os_internal.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kvos {
namespace {

bool isRegularFile(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWithNoCase(const std::string& s, const char* suffix)
{
  size_t n = strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Folders a program-relative name is looked for in, in order.
std::vector<std::string> searchFolders()
{
  std::vector<std::string> dirs;
  std::string app = programDir();
  if (!app.empty()) {
    dirs.push_back(app);
    dirs.push_back(app + "../lib/");
    dirs.push_back(app + "../plugins/");
  }
  if (const char* env = std::getenv("LUMRIX_PLUGIN_DIR")) {
    std::string list = env;
    size_t i = 0;
    while (i <= list.size()) {
      size_t colon = list.find(':', i);
      if (colon == std::string::npos) colon = list.size();
      std::string d = list.substr(i, colon - i);
      if (!d.empty() && d[0] == '/') dirs.push_back(withSlash(d));  // relative entries would mean the working folder
      i = colon + 1;
    }
  }
  return dirs;
}

// File names a requested name may have on disk.
std::vector<std::string> candidateNames(const std::string& name)
{
  std::vector<std::string> names{name};
  if (endsWithNoCase(name, ".dll")) {
    std::string stem = name.substr(0, name.size() - 4);
    size_t slash = stem.rfind('/');
    std::string folder = slash == std::string::npos ? "" : stem.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
    names.push_back(folder + base + ".so");
    names.push_back(folder + "lib" + base + ".so");
  }
  return names;
}

bool isSystemLibraryName(const std::string& name)
{
  return name.find('/') == std::string::npos && name.compare(0, 3, "lib") == 0 && name.find(".so") != std::string::npos;
}

void* openFile(const std::string& path, int flags)
{
  void* h = dlopen(path.c_str(), flags);
  if (!h) fail(KV_ERROR_MOD_NOT_FOUND);
  return h;
}

// Folder a loaded library came from, with '/'.
std::string originOf(void* handle)
{
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return std::string();
  char resolved[KV_MAX_PATH];
  if (!realpath(map->l_name, resolved)) return std::string();
  std::string p = resolved;
  return p.substr(0, p.rfind('/') + 1);
}

std::string workingFolder()
{
  char cwd[KV_MAX_PATH];
  if (!getcwd(cwd, sizeof cwd)) return std::string();
  char resolved[KV_MAX_PATH];
  return withSlash(realpath(cwd, resolved) ? resolved : cwd);
}

// Whether the system's search could take `name` from the working folder: a
// library path entry that is empty, relative, or the working folder itself,
// holding such a file. Checked before loading, so no code of it runs.
bool systemSearchReachesWorkingFolder(const std::string& name)
{
  const char* env = std::getenv("LD_LIBRARY_PATH");
  if (!env) return false;
  std::string cwd = workingFolder();
  std::string list = env;
  size_t i = 0;
  while (i <= list.size()) {
    size_t sep = list.find_first_of(":;", i);
    if (sep == std::string::npos) sep = list.size();
    std::string entry = list.substr(i, sep - i);
    i = sep + 1;
    std::string dir = entry.empty() || entry[0] != '/' ? cwd + entry : entry;
    char resolved[KV_MAX_PATH];
    bool inWorking = entry.empty() || entry[0] != '/' ||
                     (realpath(dir.c_str(), resolved) && withSlash(resolved) == cwd);
    if (inWorking && isRegularFile(withSlash(dir) + name)) return true;
  }
  return false;
}

}  // namespace
}  // namespace kvos

using namespace kvos;

extern "C" {

void* kvOSLoadLibrary(const char* name, int mode)
{
  if (!name || !*name) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int flags = mode & (RTLD_LAZY | RTLD_NOW);
  if (!flags) flags = RTLD_NOW;
  flags |= (mode & RTLD_GLOBAL) ? RTLD_GLOBAL : RTLD_LOCAL;

  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';

  // Paths the caller spelled out are taken as given.
  if (n[0] == '/' || n.compare(0, 2, "./") == 0 || n.compare(0, 3, "../") == 0) {
    for (const std::string& candidate : candidateNames(n))
      if (isRegularFile(candidate)) return openFile(candidate, flags);
    fail(KV_ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  // Anything else is relative to the program, never to the working folder.
  for (const std::string& dir : searchFolders())
    for (const std::string& candidate : candidateNames(n))
      if (isRegularFile(dir + candidate)) return openFile(dir + candidate, flags);

  // System libraries ("libavcodec.so.59") come from the system's search, but
  // not from the working folder should the library path point there.
  if (isSystemLibraryName(n)) {
    void* h = dlopen(n.c_str(), flags | RTLD_NOLOAD);
    if (!h && !systemSearchReachesWorkingFolder(n)) h = dlopen(n.c_str(), flags);
    if (h) {
      std::string origin = originOf(h);
      if (!origin.empty() && origin != workingFolder()) return h;
      dlclose(h);
    }
  }
  fail(KV_ERROR_MOD_NOT_FOUND);
  return nullptr;
}

void* kvOSGetProcAddress(void* library, const char* entry)
{
  if (!library || !entry) {
    fail(library ? KV_ERROR_INVALID_PARAMETER : KV_ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dlerror();
  void* p = dlsym(library, entry);
  if (!p) fail(KV_ERROR_PROC_NOT_FOUND);
  return p;
}

int kvOSFreeLibrary(void* library)
{
  if (!library) return fail(KV_ERROR_INVALID_HANDLE);
  return dlclose(library) == 0 ? 1 : fail(KV_ERROR_INVALID_HANDLE);
}

}  // extern "C"
