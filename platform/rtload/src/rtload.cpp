#include "rtload.h"

#include <limits.h>
#include <unistd.h>

namespace rtload {

std::string programFolder()
{
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string p(buf, size_t(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::vector<std::string> candidates(const std::string& first, const char* file)
{
  std::vector<std::string> out;
  if (!first.empty()) out.push_back(first);
  const std::string dir = programFolder();
  if (!dir.empty()) {
    out.push_back(dir + "/" + file);
    out.push_back(dir + "/../lib/" + file);
  }
  out.push_back(file);
  return out;
}

namespace detail {

void* openOne(const std::string& path, std::string* why)
{
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && why) {
    const char* e = dlerror();
    *why = e ? std::string(e) : path + ": cannot be opened";
  }
  return h;
}

void closeOne(void* handle)
{
  if (handle) dlclose(handle);
}

}  // namespace detail
}  // namespace rtload
