/*
 * Drives a web server library loaded at run time, through entry points kept in one shared binding.
 * initialise and start each bind before calling in, while handOver and stop work only on a binding
 * that already exists. Calls that start, initialise or quit the library are wrapped so that its
 * exceptions do not reach the caller.
 */
#include "shell/webserver.h"

#include <string.h>

#include <string>

#include "kvutil.h"

namespace webserver {
namespace {

typedef int32_t (*PlainEntry)();
typedef void (*SetCommandEntry)(int32_t, CommandEntry);

// All null while the library is not bound.
struct Binding {
  void* library;
  PlainEntry xjqInit, xjqStart, xjqQuit, xjqOpen, xjqConfigure, xjqCmd, xjqHttpdCallback;
  SetCommandEntry httpdSetMediaCmd;
  PlainEntry xjqClose;
};

Binding g_binding;
std::string g_library; // empty: the program's own

const char kName[] = "WebServer";

void clear() { memset(&g_binding, 0, sizeof g_binding); }

void release()
{
  if (g_binding.library) kvOSFreeLibrary(g_binding.library);
  clear();
}

// Loads the library (a bare name is looked for in the program's folders
// only, see kvOSLoadLibrary) and resolves its entries; false, and the
// binding clear, when the library or a required entry is missing.
bool bind()
{
  void* lib = kvOSLoadLibrary(g_library.empty() ? "xjqhttpd2.dll" : g_library.c_str(), 2);
  if (!lib) {
    clear();
    return false;
  }
  // A different library replaces the old one, which is freed first. Loading the same one again
  // added a reference, so one is given back: initialise followed by start still holds a single
  // reference, matching the single free in release.
  if (g_binding.library && g_binding.library != lib) release();
  else if (g_binding.library == lib) kvOSFreeLibrary(lib); // the same instance, counted once
  // Filled locally and copied only when complete, so the shared binding never holds a partly
  // resolved set.
  Binding b;
  b.library = lib;
  auto get = [lib](const char* entry) { return kvOSGetProcAddress(lib, entry); };
  b.xjqInit = (PlainEntry)get("xjqInit");
  b.xjqStart = (PlainEntry)get("xjqStart");
  b.xjqQuit = (PlainEntry)get("xjqQuit");
  b.xjqOpen = (PlainEntry)get("xjqOpen");
  b.xjqConfigure = (PlainEntry)get("xjqConfigure");
  b.xjqCmd = (PlainEntry)get("xjqCmd");
  b.xjqHttpdCallback = (PlainEntry)get("xjqHttpdCallback");
  b.httpdSetMediaCmd = (SetCommandEntry)get("httpdSetMediaCmd");
  b.xjqClose = (PlainEntry)get("xjqClose");
  // xjqHttpdCallback is left out of this test, so it may be null in a valid binding.
  if (!b.xjqInit || !b.xjqStart || !b.xjqQuit || !b.xjqOpen || !b.xjqConfigure || !b.xjqCmd || !b.xjqClose ||
      !b.httpdSetMediaCmd) {
    kvOSFreeLibrary(lib);
    clear();
    return false;
  }
  g_binding = b;
  return true;
}

} // namespace

int initialise()
{
  if (!bind()) return -1;
  ErrFmtOut(0, 0, 0, "STATUS(gen): %s\n", "Initialing [WebServer]");
  try {
    if (g_binding.xjqInit() < 0) {
      // Unloads at once, so isBound is false after a failed initialise.
      release();
      ErrOut("Fail Load Init <%s>\n", kName);
      return -1;
    }
  } catch (...) {
    ErrOut("Fail Load Init <%s> EXP\n", kName);
    release();
    return -1;
  }
  return 0;
}

int handOver(int32_t number, CommandEntry entry)
{
  if (!g_binding.httpdSetMediaCmd) return -1;
  g_binding.httpdSetMediaCmd(number, entry);
  return 0;
}

int start()
{
  if (!bind()) return -1;
  try {
    if (g_binding.xjqStart() < 0) ErrOut("Fail Load Start <%s>\n", kName);
  } catch (...) {
    ErrOut("Fail Load Start <%s> EXP\n", kName);
    release();
  }
  return 0;
}

int stop()
{
  if (!g_binding.library) return -1;
  int32_t result = 0;
  try {
    // Quit has to run before release, which unmaps its code; its result is kept for the caller,
    // and an exception counts as 0.
    result = g_binding.xjqQuit();
    if (result < 0) ErrOut("Fail Load Quit <%s>\n", kName);
  } catch (...) {
    ErrOut("Fail Load Quit <%s> EXP\n", kName);
    result = 0;
  }
  ErrOut("Free <%s>\n", kName);
  try {
    release();
  } catch (...) {
    ErrOut("Fail Free <%s> EXP\n", kName);
    clear();
  }
  return result;
}

bool isBound() { return g_binding.library != nullptr; }

// Takes effect at the next bind; a library already bound stays in use until then. Null or an empty
// path selects the default name.
void useLibrary(const char* path) { g_library = path ? path : ""; }

} // namespace webserver
