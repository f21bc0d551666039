// Opens FFmpeg's libraries on first use and fills their call tables.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>

#include "kvlog.h"

// The tables are filled by name, so this file sees the plain declarations.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}
#include "ffcalls.h"

namespace ffcalls {
namespace {

// Two steps, since # does not expand its argument: one step would give "LIBAVUTIL_VERSION_MAJOR"
// instead of the number in the file name.
#define LUMRIX_FF_STR2(x) #x
#define LUMRIX_FF_STR(x) LUMRIX_FF_STR2(x)

// What a call answers when its library could not be opened: the failure
// FFmpeg itself would give (null, a negative error, nothing).
template <typename F> struct Missing;
template <typename R, typename... A> struct Missing<R (*)(A...)> {
  static R call(A...)
  {
    // Only a plain int result carries an error code; other arithmetic results, such as unsigned or
    // 64-bit ones, come back as zero.
    if constexpr (std::is_void_v<R>) return;
    else if constexpr (std::is_pointer_v<R>) return nullptr;
    else if constexpr (std::is_same_v<R, int>) return AVERROR(ENOSYS);
    else return R{};
  }
};

struct Slot {
  const char* defaultName;
  std::string name;
  std::once_flag once;
  std::atomic<bool> open{false};
  bool tried = false; // under g_nameLock
};

// Indexed by the value of Library in slotOf(), so the order here must follow that enum.
Slot g_slots[4] = {
    {"libavutil.so." LUMRIX_FF_STR(LIBAVUTIL_VERSION_MAJOR), {}, {}, {}},
    {"libavcodec.so." LUMRIX_FF_STR(LIBAVCODEC_VERSION_MAJOR), {}, {}, {}},
    {"libavformat.so." LUMRIX_FF_STR(LIBAVFORMAT_VERSION_MAJOR), {}, {}, {}},
    {"libswscale.so." LUMRIX_FF_STR(LIBSWSCALE_VERSION_MAJOR), {}, {}, {}},
};
std::mutex g_nameLock;
bool g_ownFirst = false; // under g_nameLock

Slot& slotOf(Library lib) { return g_slots[(int)lib]; }

// Opens the library and fills each call from it; a missing library or call
// is logged and gets the failing stand-in.
template <typename Table, typename Fill> void openInto(Library lib, Table& t, Fill fill)
{
  Slot& s = slotOf(lib);
  std::string name;
  bool ownFirst = false;
  {
    // Reading the name and setting tried under one lock means a later SetFileName() is refused
    // rather than silently ignored. The lock is released before the load, which can be slow.
    std::lock_guard<std::mutex> g(g_nameLock);
    name = s.name.empty() ? s.defaultName : s.name;
    s.tried = true;
    ownFirst = g_ownFirst;
  }
  // RTLD_NOW makes unresolved symbols fail here, not in a later call; RTLD_DEEPBIND has the
  // library look in its own dependencies before the global scope.
  void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | (ownFirst ? RTLD_DEEPBIND : 0));
  if (h && ownFirst) ErrOut("FFmpeg library %s loaded, its own dependencies first\n", name.c_str());
  if (!h) {
    const char* why = dlerror();
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(codecinfo): FFmpeg library %s could not be loaded: %s", name.c_str(),
              why ? why : "unknown reason");
  }
  fill(t, h, name.c_str());
  // Tells only that the library loaded: a single call it lacks is logged in bind() and leaves this
  // true.
  s.open.store(h != nullptr, std::memory_order_release);
}

template <typename P> void bind(P& slot, void* handle, const char* symbol, const char* lib)
{
  void* p = handle ? dlsym(handle, symbol) : nullptr;
  // With a null handle nothing is logged per call, as openInto() has already reported the library.
  if (handle && !p)
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(codecinfo): FFmpeg library %s has no %s", lib, symbol);
  slot = p ? reinterpret_cast<P>(p) : &Missing<P>::call;
}

// Relies on the names t, h and lib, which the fill lambdas below must keep for their parameters.
#define LUMRIX_FF_BIND(n) bind(t.n, h, #n, lib);

} // namespace

const AvUtil& avutil()
{
  static AvUtil table;
  // Threads that come during the first call wait here until the table is full. A failed load is
  // not tried again.
  std::call_once(slotOf(Library::AvUtil).once, [] {
    openInto(Library::AvUtil, table, [](AvUtil& t, void* h, const char* lib) { LUMRIX_FF_AVUTIL(LUMRIX_FF_BIND) });
  });
  return table;
}

const AvCodec& avcodec()
{
  static AvCodec table;
  std::call_once(slotOf(Library::AvCodec).once, [] {
    openInto(Library::AvCodec, table, [](AvCodec& t, void* h, const char* lib) { LUMRIX_FF_AVCODEC(LUMRIX_FF_BIND) });
  });
  return table;
}

const AvFormat& avformat()
{
  static AvFormat table;
  std::call_once(slotOf(Library::AvFormat).once, [] {
    openInto(Library::AvFormat, table, [](AvFormat& t, void* h, const char* lib) { LUMRIX_FF_AVFORMAT(LUMRIX_FF_BIND) });
  });
  return table;
}

const SwScale& swscale()
{
  static SwScale table;
  std::call_once(slotOf(Library::SwScale).once, [] {
    openInto(Library::SwScale, table, [](SwScale& t, void* h, const char* lib) { LUMRIX_FF_SWSCALE(LUMRIX_FF_BIND) });
  });
  return table;
}

// Does not open anything itself: false until the library's table has been asked for.
bool IsOpen(Library lib) { return slotOf(lib).open.load(std::memory_order_acquire); }

const char* FileName(Library lib)
{
  // Once the library was tried the name can no longer change, so the returned pointer then stays
  // valid.
  std::lock_guard<std::mutex> g(g_nameLock);
  Slot& s = slotOf(lib);
  return s.name.empty() ? s.defaultName : s.name.c_str();
}

bool SetOwnDependenciesFirst(bool on)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers replace malloc and others through the global scope, which deep binding would
  // bypass; preloaded libraries below are the same case.
  if (on) return false;
#endif
  const char* preload = getenv("LD_PRELOAD");
  if (on && preload && *preload) return false;
  std::lock_guard<std::mutex> g(g_nameLock);
  // The setting is shared by the libraries, so one attempt at any of them fixes it for all.
  for (const Slot& s : g_slots)
    if (s.tried) return false;
  g_ownFirst = on;
  return true;
}

bool OwnDependenciesFirst()
{
  std::lock_guard<std::mutex> g(g_nameLock);
  return g_ownFirst;
}

bool SetFileName(Library lib, const char* fileName)
{
  Slot& s = slotOf(lib);
  std::lock_guard<std::mutex> g(g_nameLock);
  if (s.tried) return false;
  // Null or an empty name brings the default back, as openInto() takes empty to mean that.
  s.name = fileName ? fileName : "";
  return true;
}

} // namespace ffcalls
