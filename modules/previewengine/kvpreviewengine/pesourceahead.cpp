#include "pesourceahead.h"

#include <mutex>
#include <thread>

#include "kvutil.h"
#include "pehelpers.h"

namespace pe {
namespace {

// The engine's own open arguments: read, shared, existing file.
MFHANDLE openSource(const char* name) { return mfOpen(name, 0x80000000u, 1, nullptr, 3, 0x80, 0x80000000u); }

struct Ahead {
  std::mutex lock;
  std::string name;
  std::thread thread;
  // Written by the thread only; read after its join.
  MFHANDLE handle = nullptr;

  // Under lock. The thread takes no lock, so joining under it is safe.
  MFHANDLE finish()
  {
    if (thread.joinable()) thread.join();
    MFHANDLE h = handle;
    handle = nullptr;
    return h;
  }
};

Ahead& ahead()
{
  static Ahead* a = new Ahead; // outlives every engine and the exit
  return *a;
}

void closeSource(MFHANDLE h, const std::string& name)
{
  if (!h) return;
  ErrOut("Source opened ahead not taken: %s\n", name.c_str());
  mfClose(&h);
}

} // namespace

void openSourceAhead(const std::string& name)
{
  Ahead& a = ahead();
  std::lock_guard<std::mutex> g(a.lock);
  closeSource(a.finish(), a.name);
  a.name = name;
  try {
    a.thread = std::thread([&a, n = name] {
      peThreadName("SourceAhead");
      a.handle = openSource(n.c_str());
    });
  } catch (...) {
    a.name.clear(); // no thread: the engine's open does it all
  }
}

MFHANDLE takeSourceAhead(const std::string& name)
{
  Ahead& a = ahead();
  std::lock_guard<std::mutex> g(a.lock);
  if (!a.thread.joinable()) return nullptr;
  MFHANDLE h = a.finish();
  std::string was;
  was.swap(a.name);
  if (was == name) return h;
  closeSource(h, was);
  return nullptr;
}

void dropSourceAhead()
{
  Ahead& a = ahead();
  std::lock_guard<std::mutex> g(a.lock);
  closeSource(a.finish(), a.name);
  a.name.clear();
}

} // namespace pe
