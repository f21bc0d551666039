// Path texts, user folders, network names, URL decoding and identifiers.
#include "os_internal.h"

#include <dlfcn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kvos {
namespace {

// Copies [p, p+n) into a part buffer; false when it does not fit.
bool putPart(char* out, uint32_t cap, const char* p, size_t n)
{
  if (!out) return true;
  if (n + 1 > cap) return false;
  std::memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

void clearPart(char* out, uint32_t cap)
{
  if (out && cap) out[0] = '\0';
}

std::string envOr(const char* name, const std::string& fallback)
{
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string homeDir()
{
  std::string h = envOr("HOME", "");
  return h.empty() ? std::string("/tmp") : h;
}

// XDG user folder from ~/.config/user-dirs.dirs ("XDG_PICTURES_DIR=...").
std::string xdgUserDir(const char* key, const char* fallbackName)
{
  std::string home = homeDir();
  std::string config = envOr("XDG_CONFIG_HOME", home + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string v = line.substr(start + prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
    if (!v.empty() && v[0] == '/') return withSlash(v);
  }
  return withSlash(home + "/" + fallbackName);
}

int folderOut(const std::string& folder, char* buffer, uint32_t capacity)
{
  if (folder.empty()) {
    if (buffer) buffer[0] = '\0';
    fail(KV_ERROR_PATH_NOT_FOUND);
    return -1;
  }
  return copyOut(withSlash(folder), buffer, capacity) ? 0 : -1;
}

bool mkdirs(const std::string& path)
{
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    cur = path.substr(0, slash);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return failErrno();
    i = slash + 1;
  }
  return true;
}

// Network schemes. Live streams first; the rest are sources served over a
// network that can be read like files.
struct Scheme {
  const char* name;  // without ':'
  bool live;
};
constexpr Scheme kSchemes[] = {
    {"srt", true},     {"rist", true},    {"udp", true},     {"rtp", true},    {"rtsp", true},
    {"rtsps", true},   {"rtmp", true},    {"rtmps", true},   {"rtmpt", true},  {"tcp", true},
    {"ndi", true},     {"sdi", true},     {"s2110", true},   {"s2022", true},  {"cdi", true},
    {"webrtc", true},  {"whip", true},    {"ws", true},      {"wss", true},    {"omt", true},
    {"mtx", true},     {"tva", true},     {"tvas", true},    {"vcam", true},   {"tr01", true},
    {"hls", true},     {"hlslive", true}, {"dash", true},    {"sip", true},    {"http", false},
    {"https", false},  {"ftp", false},    {"ftps", false},   {"sftp", false},  {"s3", false},
    {"tams", false},   {"tamss", false},  {"hlsvod", false}, {"smb", false},   {"nfs", false},
};

const Scheme* schemeOf(const char* name)
{
  if (!name) return nullptr;
  size_t n = 0;
  while (name[n] && name[n] != ':' && n < 16) ++n;
  if (name[n] != ':') return nullptr;
  for (const Scheme& s : kSchemes)
    if (strlen(s.name) == n && strncasecmp(s.name, name, n) == 0) return &s;
  return nullptr;
}

int hexValue(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kIllegalInName[] = "<>:\"|?*\\";

}  // namespace
}  // namespace kvos

using namespace kvos;

extern "C" {

int kvOSSplitPathEx(const char* path, char* drive, uint32_t driveCap, char* folder, uint32_t folderCap, char* name,
                    uint32_t nameCap, char* extension, uint32_t extensionCap)
{
  clearPart(drive, driveCap);
  clearPart(folder, folderCap);
  clearPart(name, nameCap);
  clearPart(extension, extensionCap);
  if (!path) return failInt(KV_ERROR_INVALID_PARAMETER);
  if ((drive && !driveCap) || (folder && !folderCap) || (name && !nameCap) || (extension && !extensionCap))
    return failInt(KV_ERROR_INVALID_PARAMETER);
  size_t len = strlen(path);
  const char* slash = strrchr(path, '/');
  size_t folderLen = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  const char* base = path + folderLen;
  size_t baseLen = len - folderLen;
  const char* dot = static_cast<const char*>(memrchr(base, '.', baseLen));
  // A leading dot alone (".profile") names the file; it is no extension.
  if (dot == base) dot = nullptr;
  size_t nameLen = dot ? static_cast<size_t>(dot - base) : baseLen;
  bool ok = putPart(folder, folderCap, path, folderLen) && putPart(name, nameCap, base, nameLen) &&
            putPart(extension, extensionCap, dot ? dot : base + baseLen, dot ? baseLen - nameLen : 0);
  if (!ok) {
    clearPart(folder, folderCap);
    clearPart(name, nameCap);
    clearPart(extension, extensionCap);
    fail(KV_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  return 0;
}

int kvOSSplitPath(const char* path, char* drive, char* folder, char* name, char* extension)
{
  return kvOSSplitPathEx(path, drive, KV_MAX_DRIVE, folder, KV_MAX_DIR, name, KV_MAX_FNAME, extension, KV_MAX_EXT);
}

int kvOSMakePathEx(char* out, uint32_t outCap, const char* drive, const char* folder, const char* name,
                   const char* extension)
{
  if (!out || !outCap) return failInt(KV_ERROR_INVALID_PARAMETER);
  std::string r;
  if (drive) r += drive;
  if (folder && *folder) {
    r += folder;
    if (r.back() != '/') r += '/';
  }
  if (name) r += name;
  if (extension && *extension) {
    if (*extension != '.') r += '.';
    r += extension;
  }
  if (r.size() + 1 > outCap) {
    out[0] = '\0';
    fail(KV_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  std::memcpy(out, r.c_str(), r.size() + 1);
  return 0;
}

int kvOSMakePath(char* out, const char* drive, const char* folder, const char* name, const char* extension)
{
  return kvOSMakePathEx(out, KV_MAX_PATH, drive, folder, name, extension);
}

char* kvOSFixSeparators(char* path)
{
  if (!path) return nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '\\') *p = '/';
  return path;
}

char* kvOSFullPath(char* out, const char* path, uint32_t capacity)
{
  if (!out || !path) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string p(path);
  if (p.empty() || p[0] != '/') {
    char cwd[KV_MAX_PATH];
    if (!getcwd(cwd, sizeof cwd)) {
      failErrno();
      out[0] = '\0';
      return nullptr;
    }
    p = withSlash(cwd) + p;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string::npos) slash = p.size();
    std::string part = p.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string r;
  for (const std::string& part : parts) r += "/" + part;
  if (r.empty() || (p.size() > 1 && p.back() == '/')) r += "/";
  if (!copyOut(r, out, capacity)) return nullptr;
  return out;
}

int kvOSLegalizePath(char* path, int flags)
{
  if (!path) return 0;
  char* start = path;
  if (flags & 1) {
    char* slash = strrchr(path, '/');
    if (slash) start = slash + 1;
  }
  int replaced = 0;
  for (char* p = start; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/') continue;
    if (c < 0x20 || c == 0x7F || strchr(kIllegalInName, c)) {
      *p = '_';
      ++replaced;
    }
  }
  return replaced;
}

int kvOSGetAppDir(char* buffer, uint32_t capacity) { return folderOut(programDir(), buffer, capacity); }

__attribute__((noinline)) int kvOSGetDynaLibDir(char* buffer, uint32_t capacity)
{
  // The library of the caller: the one holding our return address.
  Dl_info info;
  void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
  if (!dladdr(caller, &info) || !info.dli_fname || !*info.dli_fname) {
    if (buffer) buffer[0] = '\0';
    fail(KV_ERROR_MOD_NOT_FOUND);
    return -1;
  }
  std::string file = info.dli_fname;
  if (file.find('/') == std::string::npos) return folderOut(programDir(), buffer, capacity);  // main program
  char resolved[KV_MAX_PATH];
  if (realpath(file.c_str(), resolved)) file = resolved;
  return folderOut(file.substr(0, file.rfind('/') + 1), buffer, capacity);
}

int kvOSGetTempPath(char* buffer, uint32_t capacity) { return folderOut(envOr("TMPDIR", "/tmp"), buffer, capacity); }

int kvOSGetConfigDir(char* buffer, uint32_t capacity)
{
  std::string dir = envOr("LUMRIX_CONFIG_DIR", "");
  if (dir.empty()) dir = envOr("XDG_CONFIG_HOME", homeDir() + "/.config") + "/Brantor";
  if (!mkdirs(dir)) {
    if (buffer) buffer[0] = '\0';
    return -1;
  }
  return folderOut(dir, buffer, capacity);
}

int kvOSGetCWD(char* buffer, uint32_t capacity)
{
  char cwd[KV_MAX_PATH];
  if (!getcwd(cwd, sizeof cwd)) {
    if (buffer) buffer[0] = '\0';
    failErrno();
    return -1;
  }
  return folderOut(cwd, buffer, capacity);
}

int kvOSGetPicturesDir(char* buffer, uint32_t capacity)
{
  return folderOut(xdgUserDir("XDG_PICTURES_DIR", "Pictures"), buffer, capacity);
}

int kvOSGetDocumentsDir(char* buffer, uint32_t capacity)
{
  return folderOut(xdgUserDir("XDG_DOCUMENTS_DIR", "Documents"), buffer, capacity);
}

int kvOSIsNetworkSource(const char* name)
{
  if (!name) return 0;
  if (name[0] == '\\' && name[1] == '\\') return 1;  // a Windows share name
  return schemeOf(name) ? 1 : 0;
}

int kvOSIsNetworkStream(const char* name)
{
  const Scheme* s = schemeOf(name);
  return s && s->live ? 1 : 0;
}

int kvDecodeURLString(const char* input, char* output, uint32_t capacity)
{
  if (!output || !capacity) return failInt(KV_ERROR_INVALID_PARAMETER);
  output[0] = '\0';
  if (!input) return failInt(KV_ERROR_INVALID_PARAMETER);
  uint32_t n = 0;
  for (const char* p = input; *p;) {
    char c = *p;
    int hi, lo;
    if (c == '%' && (hi = hexValue(p[1])) >= 0 && (lo = hexValue(p[2])) >= 0 && (hi | lo) != 0) {
      c = static_cast<char>(hi * 16 + lo);
      p += 3;
    } else {
      ++p;
    }
    if (n + 1 >= capacity) {
      output[0] = '\0';
      fail(KV_ERROR_INSUFFICIENT_BUFFER);
      return -1;
    }
    output[n++] = c;
  }
  output[n] = '\0';
  return static_cast<int>(n);
}

int kvOSMakeGUID(uint8_t* guid)
{
  if (!guid) return failInt(KV_ERROR_INVALID_PARAMETER);
  size_t got = 0;
  while (got < 16) {
    ssize_t n = getrandom(guid + got, 16 - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      failErrno();
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40);  // version 4
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return 0;
}

}  // extern "C"
