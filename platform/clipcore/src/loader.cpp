// Plug-in discovery and loading, and the choice of a plug-in for a name.
//
// Folder: $LUMRIX_PLUGIN_DIR when set (':'-separated folders), else
// <folder of the running program>/../plugins, else the build's plug-in
// folder. Every "kvx_*.k3q" there is taken by its full path, in name order;
// a plug-in whose entries are missing, whose interface version is not 23 or
// whose records cannot be read is logged and left out.
//
// Type cache: loading a plug-in maps its whole dependency list, so the
// records of each usable plug-in are kept on disk (one file each under
// $XDG_CACHE_HOME/lumrix/plugin-types, else ~/.cache/...), keyed by the
// library's path, size, modification time, inode and device. A plug-in whose
// entry matches is listed from it and its library opened only when an open
// first tries it; any other is loaded at once and its entry written again.
//
// Choice (mfOpen):
// - File type 0, or with bit 0x80000000, or with no code in its low 16 bits:
//   the plug-ins whose records' patterns match the name are the candidates
//   (see patternsMatch). Among them, records that can do what the open asks
//   (0x2 writes for a create, 0x1 reads otherwise) are preferred; only when
//   no matching record has that bit are the others tried. A code in the low
//   16 bits beside bit 0x80000000 puts the plug-ins offering that code first,
//   each opening the name as that code's record.
//   Plug-ins whose patterns do not match are not tried.
// - A code without bit 0x80000000 (fileType & 0xFFFF): the plug-ins that
//   offer that code, whatever the name.
// Candidates are ordered by the preference rank (top byte of the second flags
// word, higher first), then by load order; each plug-in appears once. Each is
// asked xCheckVersionAndFile(name, flags) in turn, flags being the access
// word with 0x40000000 added for a create (creation 1 or 2, or write access);
// the first that answers 0 and whose object opens serves the name. A failed
// open goes on with the next candidate, unless the plug-in refused the file
// for good (KVERR_MF_OPEN_REFUSED): then the open fails.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "internal.h"
#include "kvutil.h"

#ifndef LUMRIX_BUILD_PLUGIN_DIR
#define LUMRIX_BUILD_PLUGIN_DIR ""
#endif

namespace clipcore {

namespace {

void logAt(uint32_t severity, const char* format, const char* fmt, va_list ap)
{
  char text[KV_LOG_MESSAGE_MAX];
  vsnprintf(text, sizeof text, fmt, ap);
  ErrFmtOut(severity, 0, 0, format, text);
}

// Registry: plug-ins are appended, never removed, so pointers stay valid.
std::mutex g_regLock;
// Never destroyed: objects of the plug-ins may be closed while the process
// ends, after static destructors have run.
std::vector<std::unique_ptr<Plugin>>& registry()
{
  static auto* r = new std::vector<std::unique_ptr<Plugin>>;
  return *r;
}

std::recursive_mutex g_loadLock;
std::atomic<bool> g_loadDone{false};
thread_local bool t_loading = false;

constexpr uint32_t kMaxRecords = 4096;   // more records than any plug-in has: a broken answer
constexpr size_t kMaxText = 4096;        // longest record text taken

bool isDir(const std::string& p)
{
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withSlash(std::string p)
{
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

std::string boundedText(const char* p)
{
  if (!p) return std::string();
  return std::string(p, strnlen(p, kMaxText));
}

// The records point at the plug-in's own copies of the texts.
void pointRecordsAtTexts(Plugin& p)
{
  for (auto& t : p.types) {
    t.record.patterns = t.patterns.c_str();
    t.record.shortName = t.shortName.c_str();
    t.record.longName = t.longName.c_str();
  }
}

// Loads one library; the plug-in, or null after logging why not.
std::unique_ptr<Plugin> loadOne(const std::string& path, const std::string& name)
{
  dlerror();
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    logError("cannot load plug-in %s: %s", path.c_str(), why ? why : "unknown reason");
    return nullptr;
  }
  auto plugin = std::make_unique<Plugin>();
  plugin->path = path;
  plugin->name = name;
  plugin->library = lib;
  plugin->check = reinterpret_cast<PFN_xCheckVersionAndFile>(dlsym(lib, "xCheckVersionAndFile"));
  plugin->media = reinterpret_cast<PFN_xMediaFile>(dlsym(lib, "xMediaFile"));
  if (!plugin->check || !plugin->media) {
    logError("plug-in %s lacks %s; not used", path.c_str(), !plugin->check ? "xCheckVersionAndFile" : "xMediaFile");
    dlclose(lib);
    return nullptr;
  }
  try {
    uint32_t count = 0;
    uint32_t version = plugin->check(nullptr, 0xFFFFFFFFu, &count);
    if (version != MF_INTERFACE_VERSION) {
      logError("plug-in %s has interface version %u, %u is needed; not used", path.c_str(), version,
               MF_INTERFACE_VERSION);
      dlclose(lib);
      return nullptr;
    }
    if (count == 0 || count > kMaxRecords) {
      logError("plug-in %s reports %u file types; not used", path.c_str(), count);
      dlclose(lib);
      return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
      FILETYPEINFO rec;
      memset(&rec, 0, sizeof rec);
      uint32_t r = plugin->check(nullptr, i, &rec);
      if (r != 0) {
        logWarning("plug-in %s gives no record %u (0x%08X); record left out", path.c_str(), i, r);
        continue;
      }
      PluginType t;
      t.patterns = boundedText(rec.patterns);
      t.shortName = boundedText(rec.shortName);
      t.longName = boundedText(rec.longName);
      t.record = rec;
      plugin->types.push_back(std::move(t));
    }
  } catch (const std::exception& e) {
    logError("plug-in %s failed while listing its file types: %s; not used", path.c_str(), e.what());
    dlclose(lib);
    return nullptr;
  } catch (...) {
    logError("plug-in %s failed while listing its file types; not used", path.c_str());
    dlclose(lib);
    return nullptr;
  }
  if (plugin->types.empty()) {
    logError("plug-in %s has no usable file-type record; not used", path.c_str());
    dlclose(lib);
    return nullptr;
  }
  pointRecordsAtTexts(*plugin);
  plugin->state.store(1, std::memory_order_release);
  return plugin;
}

// --- The type cache -------------------------------------------------------

// What identifies one build of a plug-in file.
struct FileKey {
  unsigned long long size = 0, mtimeSec = 0, mtimeNsec = 0, inode = 0, device = 0;
  bool operator==(const FileKey& o) const
  {
    return size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec && inode == o.inode &&
           device == o.device;
  }
};

bool keyOf(const std::string& path, FileKey& key)
{
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  key.size = (unsigned long long)st.st_size;
  key.mtimeSec = (unsigned long long)st.st_mtim.tv_sec;
  key.mtimeNsec = (unsigned long long)st.st_mtim.tv_nsec;
  key.inode = (unsigned long long)st.st_ino;
  key.device = (unsigned long long)st.st_dev;
  return true;
}

const char kCacheMagic[] = "lumrix plug-in types 1";

// The folder of the entries; empty when there is no place for them.
std::string cacheFolder()
{
  const char* xdg = getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return withSlash(xdg) + "lumrix/plugin-types/";
  const char* home = getenv("HOME");
  if (home && *home == '/') return withSlash(home) + ".cache/lumrix/plugin-types/";
  return std::string();
}

// One entry a plug-in path: its name is a hash of the path (the path itself
// is inside and checked).
std::string cacheEntryPath(const std::string& folder, const std::string& pluginPath)
{
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : pluginPath) h = (h ^ c) * 1099511628211ull;
  char name[40];
  snprintf(name, sizeof name, "%016llx.types", (unsigned long long)h);
  return folder + name;
}

bool makeFolders(const std::string& folder)
{
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return isDir(folder);
}

// Reads n bytes of text after the line (the texts may hold any byte).
bool readText(std::istream& in, size_t n, std::string& out)
{
  if (n > kMaxText) return false;
  out.assign(n, '\0');
  return n == 0 || (bool)in.read(&out[0], (std::streamsize)n);
}

// The plug-in's records from its entry when the entry is of this very file.
bool readCache(const std::string& entry, const std::string& pluginPath, const FileKey& key,
               std::vector<PluginType>& types)
{
  std::ifstream in(entry, std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line) || line != kCacheMagic) return false;
  if (!std::getline(in, line) || line != pluginPath) return false;
  FileKey k;
  unsigned count = 0, version = 0;
  if (!std::getline(in, line)) return false;
  {
    std::istringstream ls(line);
    if (!(ls >> version >> k.size >> k.mtimeSec >> k.mtimeNsec >> k.inode >> k.device >> count)) return false;
  }
  if (version != MF_INTERFACE_VERSION || !(k == key) || count == 0 || count > kMaxRecords) return false;
  std::vector<PluginType> out;
  out.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    if (!std::getline(in, line)) return false;
    std::istringstream ls(line);
    PluginType t;
    unsigned long long np = 0, ns = 0, nl = 0;
    if (!(ls >> t.record.fileType >> t.record.reserved0 >> t.record.flags1 >> t.record.flags2)) return false;
    for (uint8_t& b : t.record.reserved) {
      unsigned v = 0;
      if (!(ls >> v) || v > 255) return false;
      b = (uint8_t)v;
    }
    if (!(ls >> np >> ns >> nl)) return false;
    if (!readText(in, (size_t)np, t.patterns) || !readText(in, (size_t)ns, t.shortName) ||
        !readText(in, (size_t)nl, t.longName) || in.get() != '\n')
      return false;
    out.push_back(std::move(t));
  }
  if (!std::getline(in, line) || line != "end") return false;
  types = std::move(out);
  return true;
}

// Writes the entry whole under a passing name, then puts it in place, so a
// reader never sees half of one.
void writeCache(const std::string& folder, const Plugin& p, const FileKey& key)
{
  if (folder.empty() || !makeFolders(folder)) return;
  const std::string entry = cacheEntryPath(folder, p.path);
  static std::atomic<unsigned> serial{0};
  const std::string temp = entry + "." + std::to_string(getpid()) + "." + std::to_string(serial++) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << kCacheMagic << '\n' << p.path << '\n'
        << MF_INTERFACE_VERSION << ' ' << key.size << ' ' << key.mtimeSec << ' ' << key.mtimeNsec << ' ' << key.inode
        << ' ' << key.device << ' ' << p.types.size() << '\n';
    for (const PluginType& t : p.types) {
      out << t.record.fileType << ' ' << t.record.reserved0 << ' ' << t.record.flags1 << ' ' << t.record.flags2;
      for (uint8_t b : t.record.reserved) out << ' ' << (unsigned)b;
      out << ' ' << t.patterns.size() << ' ' << t.shortName.size() << ' ' << t.longName.size() << '\n'
          << t.patterns << t.shortName << t.longName << '\n';
    }
    out << "end\n";
    out.flush();
    if (!out) {
      out.close();
      unlink(temp.c_str());
      return;
    }
  }
  if (rename(temp.c_str(), entry.c_str()) != 0) unlink(temp.c_str());
}

void dropCache(const std::string& pluginPath)
{
  const std::string folder = cacheFolder();
  if (!folder.empty()) unlink(cacheEntryPath(folder, pluginPath).c_str());
}

bool sameRecords(const std::vector<PluginType>& a, const std::vector<PluginType>& b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const FILETYPEINFO &x = a[i].record, &y = b[i].record;
    if (x.fileType != y.fileType || x.reserved0 != y.reserved0 || x.flags1 != y.flags1 || x.flags2 != y.flags2 ||
        memcmp(x.reserved, y.reserved, sizeof x.reserved) != 0 || a[i].patterns != b[i].patterns ||
        a[i].shortName != b[i].shortName || a[i].longName != b[i].longName)
      return false;
  }
  return true;
}

std::recursive_mutex g_openLock;

const Plugin* registered(const std::string& path)
{
  std::lock_guard<std::mutex> l(g_regLock);
  for (const auto& p : registry())
    if (p->path == path) return p.get();
  return nullptr;
}

// Takes every kvx_*.k3q of a folder: listed from the type cache when
// `listed` allows and its entry is of the file, else loaded. Answers the
// number of plug-ins of the folder that are usable (now or before), -1 when
// the folder cannot be read.
int loadFolder(const std::string& folder, bool listed)
{
  DIR* d = opendir(folder.c_str());
  if (!d) {
    logError("plug-in folder %s cannot be read", folder.c_str());
    return -1;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (fnmatch("kvx_*.k3q", e->d_name, 0) == 0) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());

  const std::string cache = cacheFolder();
  int usable = 0;
  for (const std::string& n : names) {
    std::string full = withSlash(folder) + n;
    char resolved[KV_MAX_PATH];
    if (realpath(full.c_str(), resolved)) full = resolved;
    if (const Plugin* known = registered(full)) {
      if (listed || openPlugin(known)) ++usable;
      continue;
    }
    FileKey key;
    const bool keyed = keyOf(full, key);
    std::unique_ptr<Plugin> p;
    if (listed && keyed && !cache.empty()) {
      auto listed = std::make_unique<Plugin>();
      if (readCache(cacheEntryPath(cache, full), full, key, listed->types)) {
        listed->path = full;
        listed->name = n;
        pointRecordsAtTexts(*listed);
        p = std::move(listed);
      }
    }
    const bool fromCache = p != nullptr;
    if (!p) {
      p = loadOne(full, n);
      if (!p) continue;
      if (keyed) writeCache(cache, *p, key);
    }
    std::lock_guard<std::mutex> l(g_regLock);
    p->order = (uint32_t)registry().size();
    logStatus(fromCache ? "plug-in %s listed from its type cache with %zu file types"
                        : "plug-in %s loaded with %zu file types",
              p->path.c_str(), p->types.size());
    registry().push_back(std::move(p));
    ++usable;
  }
  if (usable == 0) logError("plug-in folder %s holds no usable kvx_*.k3q", folder.c_str());
  return usable;
}

std::vector<std::string> defaultFolders()
{
  std::vector<std::string> dirs;
  const char* env = getenv("LUMRIX_PLUGIN_DIR");
  if (env && *env) {
    std::string list = env;
    size_t i = 0;
    while (i <= list.size()) {
      size_t colon = list.find(':', i);
      if (colon == std::string::npos) colon = list.size();
      std::string dir = list.substr(i, colon - i);
      if (!dir.empty()) dirs.push_back(dir);
      i = colon + 1;
    }
    return dirs;  // an explicit folder is not second-guessed
  }
  char app[KV_MAX_PATH];
  if (kvOSGetAppDir(app, sizeof app) == 0) {
    std::string p = std::string(app) + "../plugins";
    if (isDir(p)) {
      dirs.push_back(p);
      return dirs;
    }
  }
  if (*LUMRIX_BUILD_PLUGIN_DIR && isDir(LUMRIX_BUILD_PLUGIN_DIR)) dirs.push_back(LUMRIX_BUILD_PLUGIN_DIR);
  return dirs;
}

// Loads a folder (or the default folders for null), from the type cache
// when `listed`. 0 when at least one plug-in of it is usable.
uint32_t load(const char* folder, bool listed)
{
  std::vector<std::string> dirs;
  if (folder && *folder) {
    dirs.push_back(folder);
  } else {
    dirs = defaultFolders();
    if (dirs.empty()) {
      logError("no plug-in folder: set LUMRIX_PLUGIN_DIR or install plug-ins in ../plugins beside the program");
      return KVERR_MF_CANNOT_OPEN;
    }
  }
  int usable = 0;
  for (const std::string& dir : dirs) {
    if (!isDir(dir)) {
      logError("plug-in folder %s does not exist", dir.c_str());
      continue;
    }
    int n = loadFolder(dir, listed);
    if (n > 0) usable += n;
  }
  return usable > 0 ? 0 : KVERR_MF_CANNOT_OPEN;
}

// Extension of the last part of a name (after its last '.'), or null.
const char* extensionOf(const char* name)
{
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  const char* dot = strrchr(base, '.');
  return dot && dot[1] ? dot + 1 : nullptr;
}

bool onePatternMatches(const std::string& pat, const char* name)
{
  if (pat.empty()) return false;
  if (pat == "*" || pat == "*.*") return true;
  const bool wild = pat.find_first_of("*?[") != std::string::npos;
  // "*.ext", and ".ext" as some records spell it.
  const char* ext = nullptr;
  if (pat.size() > 2 && pat[0] == '*' && pat[1] == '.' && pat.find_first_of("*?[", 2) == std::string::npos)
    ext = pat.c_str() + 2;
  else if (pat.size() > 1 && pat[0] == '.' && !wild)
    ext = pat.c_str() + 1;
  if (ext) {
    const char* e = extensionOf(name);
    return e && strcasecmp(e, ext) == 0;
  }
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  if (wild) return fnmatch(pat.c_str(), base, 0) == 0;
  if (pat.find(':') != std::string::npos) return strncasecmp(name, pat.c_str(), pat.size()) == 0;
  return strcmp(base, pat.c_str()) == 0;
}

} // namespace

void logError(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  logAt(KV_SEV_ERROR, "ERROR(clipcore): %s\n", fmt, ap);
  va_end(ap);
}

void logWarning(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  logAt(KV_SEV_WARNING, "WARNING(clipcore): %s\n", fmt, ap);
  va_end(ap);
}

void logStatus(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  logAt(KV_SEV_STATUS, "STATUS(clipcore): %s\n", fmt, ap);
  va_end(ap);
}

bool patternsMatch(const char* patterns, const char* name)
{
  if (!patterns || !name) return false;
  const char* p = patterns;
  while (*p) {
    const char* end = strchr(p, ';');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    std::string one(p, n);
    // Spaces around a pattern are not part of it.
    size_t a = one.find_first_not_of(" \t");
    size_t b = one.find_last_not_of(" \t");
    if (a != std::string::npos && onePatternMatches(one.substr(a, b - a + 1), name)) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

bool ensureLoaded()
{
  if (!g_loadDone.load(std::memory_order_acquire)) {
    std::lock_guard<std::recursive_mutex> l(g_loadLock);
    // A plug-in that opens media while it is being loaded gets what is there.
    if (!g_loadDone.load(std::memory_order_relaxed) && !t_loading) {
      t_loading = true;
      load(nullptr, true);
      t_loading = false;
      g_loadDone.store(true, std::memory_order_release);
    }
  }
  std::lock_guard<std::mutex> l(g_regLock);
  return !registry().empty();
}

bool openPlugin(const Plugin* p)
{
  const int state = p->state.load(std::memory_order_acquire);
  if (state != 0) return state == 1;
  std::lock_guard<std::recursive_mutex> l(g_openLock);
  if (p->state.load(std::memory_order_relaxed) != 0) return p->state.load(std::memory_order_relaxed) == 1;
  // The file may have changed since it was listed: it is loaded as any
  // plug-in is, and its records must be the listed ones.
  std::unique_ptr<Plugin> fresh = loadOne(p->path, p->name);
  if (!fresh) {
    logError("plug-in %s listed from its type cache cannot be used now; not used", p->path.c_str());
    dropCache(p->path);
    p->state.store(2, std::memory_order_release);
    return false;
  }
  FileKey key;
  if (!sameRecords(fresh->types, p->types)) {
    // Kept for this run as listed (callers hold the records); the next start
    // lists what the library answers now.
    logWarning("plug-in %s answers other file types than its cache entry; the entry is written again",
               p->path.c_str());
    if (keyOf(p->path, key)) writeCache(cacheFolder(), *fresh, key);
    else dropCache(p->path);
  }
  p->library = fresh->library;
  p->check = fresh->check;
  p->media = fresh->media;
  logStatus("plug-in %s loaded on first use", p->path.c_str());
  p->state.store(1, std::memory_order_release);
  return true;
}

std::vector<Candidate> chooseCandidates(const char* name, uint32_t fileType, bool creates)
{
  const uint32_t code = fileType & 0xFFFFu;
  const bool byCode = code != 0 && (fileType & MF_TYPE_HOST_PICKS) == 0;
  const uint32_t wanted = creates ? FTI_WRITE : FTI_READ;

  struct Entry {
    const Plugin* plugin;
    uint32_t typeCode;
    uint32_t preference;
    bool capable;
    bool offersCode;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> l(g_regLock);
    for (const auto& p : registry()) {
      const PluginType* best = nullptr;
      bool bestCapable = false, bestAsked = false;
      for (const PluginType& t : p->types) {
        bool hit = byCode ? t.record.fileType == code : patternsMatch(t.patterns.c_str(), name ? name : "");
        if (!hit) continue;
        bool capable = (t.record.flags1 & wanted) != 0;
        const bool asked = !byCode && code && t.record.fileType == code;
        // Within one plug-in: a capable record first, then the one of the
        // code asked beside the host-picks bit, then the higher rank.
        if (!best || (capable && !bestCapable) || (capable == bestCapable && asked && !bestAsked) ||
            (capable == bestCapable && asked == bestAsked &&
             FTI_PREFERENCE(t.record.flags2) > FTI_PREFERENCE(best->record.flags2))) {
          best = &t;
          bestCapable = capable;
          bestAsked = asked;
        }
      }
      if (!best) continue;
      bool offers = false;
      if (!byCode && code)
        for (const PluginType& t : p->types) offers = offers || t.record.fileType == code;
      entries.push_back({p.get(), best->record.fileType, FTI_PREFERENCE(best->record.flags2), bestCapable, offers});
    }
  }
  bool anyCapable = false;
  for (const Entry& e : entries) anyCapable = anyCapable || e.capable;
  if (anyCapable)
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.capable; }),
                  entries.end());
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.offersCode != b.offersCode) return a.offersCode;
    if (a.preference != b.preference) return a.preference > b.preference;
    return a.plugin->order < b.plugin->order;
  });
  std::vector<Candidate> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back({e.plugin, e.typeCode});
  return out;
}

// Still pictures named as numbered frames: known to the host whether or
// not a plug-in reads them, so folder scans can treat a run as one clip.
struct StillType {
  uint32_t code;
  const char* patterns;
  const char* shortName;
  const char* longName;
};
const StillType kStillTypes[] = {
    {0xF001u, "*.dpx", "DPX", "DPX picture sequence"},
    {0xF002u, "*.tif;*.tiff", "TIFF", "TIFF picture sequence"},
    {0xF003u, "*.tga", "TGA", "Targa picture sequence"},
    {0xF004u, "*.png", "PNG", "PNG picture sequence"},
    {0xF005u, "*.jpg;*.jpeg", "JPEG", "JPEG picture sequence"},
    {0xF006u, "*.exr", "EXR", "OpenEXR picture sequence"},
    {0xF007u, "*.bmp", "BMP", "BMP picture sequence"},
    {0xF008u, "*.cin", "Cineon", "Cineon picture sequence"},
    {0xF009u, "*.sgi;*.rgb", "SGI", "SGI picture sequence"},
    {0xF00Au, "*.j2c;*.jp2", "JPEG 2000", "JPEG 2000 picture sequence"},
};
static_assert(sizeof kStillTypes / sizeof kStillTypes[0] == MF_TYPE_STILL_LAST - MF_TYPE_STILL_FIRST + 1,
              "one code per still type");

} // namespace clipcore

using namespace clipcore;

extern "C" {

uint32_t mfLoadPlugins(const char* folder)
{
  try {
    std::lock_guard<std::recursive_mutex> l(g_loadLock);
    const bool nested = t_loading;
    t_loading = true;
    // Asked for by name: the libraries are loaded now.
    uint32_t r = load(folder, false);
    t_loading = nested;
    g_loadDone.store(true, std::memory_order_release);
    return r;
  } catch (const std::exception& e) {
    logError("mfLoadPlugins: %s", e.what());
  } catch (...) {
    logError("mfLoadPlugins: unknown exception");
  }
  return KVERR_MF_CANNOT_OPEN;
}

uint32_t mfPluginCount(void)
{
  try {
    ensureLoaded();
    std::lock_guard<std::mutex> l(g_regLock);
    return (uint32_t)registry().size();
  } catch (...) {
    logError("mfPluginCount: exception");
    return 0;
  }
}

uint32_t mfGetFileTypeRecord(uint32_t index, FILETYPEINFO* out)
{
  if (!out) return KVERR_MF_INDEX_RANGE;
  try {
    ensureLoaded();
    std::lock_guard<std::mutex> l(g_regLock);
    for (const auto& p : registry()) {
      if (index < p->types.size()) {
        *out = p->types[index].record;
        return 0;
      }
      index -= (uint32_t)p->types.size();
    }
  } catch (...) {
    logError("mfGetFileTypeRecord: exception");
  }
  return KVERR_MF_INDEX_RANGE;
}

uint32_t mfGuessFileType(const char* name, uint32_t flags)
{
  (void)flags;
  if (!name || !*name) return 0;
  try {
    ensureLoaded();
    const std::vector<Candidate> c = chooseCandidates(name, 0, false);
    const StillType* still = nullptr;
    for (const StillType& t : kStillTypes)
      if (!still && patternsMatch(t.patterns, name)) still = &t;
    if (!still) return c.empty() ? 0 : c.front().typeCode;
    // A still picture: a plug-in's type only when it reads the numbered
    // files as one clip (a catch-all reader takes single pictures).
    for (const Candidate& k : c) {
      uint32_t f = 0;
      std::lock_guard<std::mutex> l(g_regLock);
      for (const PluginType& t : k.plugin->types)
        if (t.record.fileType == k.typeCode) f |= t.record.flags1;
      if (f & FTI_SEQUENCE) return k.typeCode;
    }
    return still->code;
  } catch (...) {
    logError("mfGuessFileType: exception");
  }
  return 0;
}

uint32_t mfLoadPluginsFor(const char* name, uint32_t most)
{
  if (!name || !*name || !most) return 0;
  try {
    if (!ensureLoaded()) return 0;
    uint32_t loaded = 0;
    for (const Candidate& c : chooseCandidates(name, 0, false)) {
      if (most-- == 0) break;
      if (openPlugin(c.plugin)) ++loaded;
    }
    return loaded;
  } catch (...) {
    logError("mfLoadPluginsFor: exception");
  }
  return 0;
}

uint32_t mfGetFileTypeInfo(uint32_t fileType, char* patterns, char* shortName, char* longName, uint32_t* flags1,
                           uint32_t* reserved)
{
  try {
    ensureLoaded();
    const uint32_t code = fileType & 0xFFFFu;
    std::lock_guard<std::mutex> l(g_regLock);
    for (const auto& p : registry()) {
      for (const PluginType& t : p->types) {
        if (t.record.fileType != code) continue;
        // Callers hand 256-byte fields.
        if (patterns) snprintf(patterns, 256, "%s", t.patterns.c_str());
        if (shortName) snprintf(shortName, 256, "%s", t.shortName.c_str());
        if (longName) snprintf(longName, 256, "%s", t.longName.c_str());
        if (flags1) *flags1 = t.record.flags1;
        if (reserved) *reserved = t.record.flags2;
        return 0;
      }
    }
    for (const StillType& t : kStillTypes) {
      if (t.code != code) continue;
      if (patterns) snprintf(patterns, 256, "%s", t.patterns);
      if (shortName) snprintf(shortName, 256, "%s", t.shortName);
      if (longName) snprintf(longName, 256, "%s", t.longName);
      if (flags1) *flags1 = FTI_SEQUENCE | FTI_VIDEO;
      if (reserved) *reserved = 0;
      return 0;
    }
  } catch (...) {
    logError("mfGetFileTypeInfo: exception");
  }
  return KVERR_MF_UNSUPPORTED_FORMAT;
}

} // extern "C"
