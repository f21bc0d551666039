// Named threads with exit codes, priorities and affinity over pthreads.
#include "os_internal.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace kvos {

// Shared between the handle and the running thread, which holds a reference of its own, so closing
// the handle early does not pull the object from under the thread. The mutex guards started,
// finished, released, exitCode and tid; changed announces both the start and the end.
struct ThreadObject : Object {
  ThreadObject() : Object(Kind::Thread) {}

  KV_THREAD_START_ROUTINE entry = nullptr;
  void* argument = nullptr;
  std::string name;
  // Filled in by pthread_create, possibly after the new thread is already running, which is why
  // threadMain uses pthread_self() instead.
  pthread_t thread{};

  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool finished = false;
  bool released = false;  // joined or detached
  uint32_t exitCode = KV_STILL_ACTIVE;
  pid_t tid = 0;

  uint32_t requestedExit = 0;  // written by the thread itself (kvOSExitThread)
  // Atomic because it is set and read without the mutex.
  std::atomic<int> priority{0};
};

namespace {

bool threadFinished(ThreadObject& t)
{
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.finished;
}

// Null on threads not started here. The plain pointer is enough during the entry, since threadMain
// keeps its shared reference until after that.
thread_local ThreadObject* t_self = nullptr;
thread_local int t_priority = 0;  // threads not started here

// The kernel's id, not the pthread one: setpriority and the affinity calls work on this.
pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The system keeps 15 bytes of a thread name; cut on a UTF-8 boundary.
std::string systemName(const char* name)
{
  std::string n = name ? name : "";
  if (n.size() <= 15) return n;
  // n[cut] is the first byte left out. If it continues a character, cut moves back to that
  // character's lead byte. Fourteen ASCII letters and a two-byte letter make 16 bytes: n[15] is a
  // continuation, n[14] the lead, so 14 bytes are kept.
  size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(n[cut]) & 0xC0) == 0x80) --cut;
  return n.substr(0, cut);
}

// Code and flag change under one lock, so whoever sees finished also reads the final exit code.
void publishEnd(ThreadObject& t, uint32_t code)
{
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.exitCode = code;
    t.finished = true;
  }
  t.changed.notify_all();
}

// Publishes the exit code however the entry leaves: by returning, by an
// exception, or through kvOSExitThread (which unwinds the stack).
struct EndGuard {
  // A plain pointer: the guard is declared after threadMain's shared reference and so is destroyed
  // before it.
  ThreadObject* t;
  bool returned = false;
  uint32_t code = 0;
  ~EndGuard() { publishEnd(*t, returned ? code : t->requestedExit); }
};

void* threadMain(void* p)
{
  // pthread_create passes a bare pointer, so the reference travels in a small heap object that the
  // new thread takes over and frees.
  auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(p);
  std::shared_ptr<ThreadObject> self = std::move(*holder);
  delete holder;
  t_self = self.get();
  if (!self->name.empty()) pthread_setname_np(pthread_self(), systemName(self->name.c_str()).c_str());
  {
    // Published after the name is set, and before the entry runs: kvOSCreateThread waits for
    // started and then reads tid.
    std::lock_guard<std::mutex> lock(self->mutex);
    self->tid = currentTid();
    self->started = true;
  }
  self->changed.notify_all();

  EndGuard guard{self.get()};
  // Standard exceptions end the thread with all ones; kvOSExitThread's
  // unwinding (and anything else) passes through untouched.
  try {
    guard.code = self->entry(self->argument);
    // Set only once the entry has returned. When kvOSExitThread unwinds through here it is still
    // false, and the guard publishes requestedExit.
    guard.returned = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR(KVUtil): exception in thread %s: %s\n", self->name.c_str(), e.what());
    guard.code = 0xFFFFFFFFu;
    guard.returned = true;
  }
  return nullptr;
}

// Nice value of a priority (or priority class); INT_MIN when unknown.
int niceFor(int priority)
{
  // Values from 16 up are priority classes and must match exactly; lower ones are thread
  // priorities, where values between the named steps are accepted too.
  if (priority >= 16) {
    switch (static_cast<uint32_t>(priority)) {
      case KV_IDLE_PRIORITY_CLASS: return 19;
      case KV_BELOW_NORMAL_PRIORITY_CLASS: return 5;
      case KV_NORMAL_PRIORITY_CLASS: return 0;
      case KV_ABOVE_NORMAL_PRIORITY_CLASS: return -5;
      case KV_HIGH_PRIORITY_CLASS: return -10;
      case KV_REALTIME_PRIORITY_CLASS: return -15;
      default: return INT_MIN;
    }
  }
  if (priority <= KV_THREAD_PRIORITY_IDLE) return 19;
  if (priority >= KV_THREAD_PRIORITY_TIME_CRITICAL) return -15;
  if (priority <= KV_THREAD_PRIORITY_LOWEST) return 10;
  if (priority == KV_THREAD_PRIORITY_BELOW_NORMAL) return 5;
  if (priority == KV_THREAD_PRIORITY_NORMAL) return 0;
  if (priority == KV_THREAD_PRIORITY_ABOVE_NORMAL) return -5;
  return -10;  // highest and the unnamed steps above it
}

// The niceness the process was started at. Priorities are steps from it,
// not absolute values: a program the user started lowered (nice -n 10)
// stays below the programs started normally when it raises a thread, and an
// unprivileged user's lowered program can still lower its own threads.
int startNice()
{
  // Evaluated once, so later calls still give the starting value after the thread's niceness has
  // changed. errno is cleared first because -1 is also a valid niceness.
  static const int start = [] {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, 0);
    return errno ? 0 : n;
  }();
  return start;
}
// Read as the library loads, before any thread was raised.
[[maybe_unused]] const int g_startNiceAtLoad = startNice();

// Started at 10, a time-critical thread (-15) gets -5, and an idle one (19) would get 29 and is
// held at 19, the system's limit.
int fromStart(int nice) { return std::max(-20, std::min(19, startNice() + nice)); }

// Linux applies this to the single thread whose id is given, not to the whole process.
bool setNice(pid_t tid, int nice)
{
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), fromStart(nice)) == 0) return true;
  return failErrno();
}

// The system thread id behind a handle; 0 when the handle is not a live
// thread (last error set).
pid_t tidOf(KVHANDLE handle, std::shared_ptr<ThreadObject>* object)
{
  // The current-thread handle has no object behind it, so *object stays null and callers must
  // allow for that.
  if (handle == currentThreadHandle()) return currentTid();
  auto t = find<ThreadObject>(handle, Kind::Thread);
  if (!t) return 0;
  std::lock_guard<std::mutex> lock(t->mutex);
  // Once a thread has ended the system may give its id to another, so a stored tid must not be
  // used any more.
  if (t->finished) {
    fail(KV_ERROR_INVALID_HANDLE);
    return 0;
  }
  if (object) *object = t;
  return t->tid;
}

// Joins or detaches exactly once, as pthreads demands; released records that under the lock. A
// running thread is detached, so closing its handle does not wait for it, and a thread releasing
// itself is detached because it cannot join itself.
void releaseThread(ThreadObject& t)
{
  std::unique_lock<std::mutex> lock(t.mutex);
  if (t.released) return;
  t.released = true;
  bool self = pthread_equal(t.thread, pthread_self());
  bool ended = t.finished;
  lock.unlock();
  if (ended && !self) pthread_join(t.thread, nullptr);
  else pthread_detach(t.thread);
}

}  // namespace

// Waits for the published end, not by joining, so several threads may wait for the same one, and a
// wait after the end returns at once.
uint32_t waitForThread(KVHANDLE thread, uint32_t milliseconds)
{
  auto t = find<ThreadObject>(thread, Kind::Thread);
  if (!t) return KV_WAIT_FAILED;
  std::unique_lock<std::mutex> lock(t->mutex);
  if (milliseconds == KV_INFINITE) {
    t->changed.wait(lock, [&] { return t->finished; });
    return KV_WAIT_OBJECT_0;
  }
  return t->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return t->finished; })
             ? KV_WAIT_OBJECT_0
             : KV_WAIT_TIMEOUT;
}

}  // namespace kvos

using namespace kvos;

extern "C" {

KVHANDLE kvOSCreateThread(void* /*security*/, size_t stackSize, KV_THREAD_START_ROUTINE entry, void* argument,
                          uint32_t /*flags*/, uint32_t* threadId, const char* name)
{
  if (threadId) *threadId = 0;
  if (!entry) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObject>();
  t->entry = entry;
  t->argument = argument;
  t->name = name ? name : "";

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) {
    // pthreads refuses a stack below its minimum, so a smaller request is raised to it; 0 keeps
    // the default size.
    size_t s = stackSize < static_cast<size_t>(PTHREAD_STACK_MIN) ? static_cast<size_t>(PTHREAD_STACK_MIN) : stackSize;
    pthread_attr_setstacksize(&attr, s);
  }
  auto* holder = new std::shared_ptr<ThreadObject>(t);
  int rc = pthread_create(&t->thread, &attr, threadMain, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread was made to take the reference over, so it is freed here.
    delete holder;
    failErrno(rc);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(t->mutex);
    // Only the new thread can learn its kernel id. Waiting for it means that a handle given out
    // has a valid tid for the priority and affinity calls.
    t->changed.wait(lock, [&] { return t->started; });
    if (threadId) *threadId = static_cast<uint32_t>(t->tid);
  }
  return addHandle(t);
}

// An unknown handle gives 0; a thread that is still running gives KV_STILL_ACTIVE.
uint32_t kvOSGetExitCodeThread(KVHANDLE thread, uint32_t* code, const char* /*name*/)
{
  uint32_t c = 0;
  if (thread == currentThreadHandle()) {
    c = KV_STILL_ACTIVE;
  } else if (auto t = find<ThreadObject>(thread, Kind::Thread)) {
    std::lock_guard<std::mutex> lock(t->mutex);
    c = t->exitCode;
  }
  if (code) *code = c;
  return c;
}

int kvOSCloseThread(KVHANDLE thread, const char* /*name*/)
{
  if (thread == currentThreadHandle()) return 1;
  // The handle is taken out first, so a second close finds nothing and returns 0.
  auto t = std::static_pointer_cast<ThreadObject>(takeHandle(thread, Kind::Thread));
  if (!t) return 0;
  releaseThread(*t);
  return 1;
}

// Does not stop the thread and returns 0 in every case; the last error tells a known thread (not
// supported) from a bad handle.
int kvOSTerminateThread(KVHANDLE thread, uint32_t /*exitCode*/, const char* name)
{
  auto t = thread == currentThreadHandle() ? nullptr : find<ThreadObject>(thread, Kind::Thread);
  if (t) {
    if (!threadFinished(*t))
      std::fprintf(stderr,
                   "WARNING(KVUtil): thread %s not terminated: threads end only by their own stop flag; it "
                   "keeps running and cleans up when it ends\n",
                   name && *name ? name : t->name.c_str());
    // A later kvOSCloseThread finds released set and does not join or detach again.
    releaseThread(*t);  // callers forget the handle after this
  }
  fail(t || thread == currentThreadHandle() ? KV_ERROR_NOT_SUPPORTED : KV_ERROR_INVALID_HANDLE);
  return 0;
}

void kvOSExitThread(uint32_t code)
{
  // Must be stored before pthread_exit, whose unwinding runs the EndGuard that reads it.
  if (t_self) t_self->requestedExit = code;
  pthread_exit(nullptr);
}

KVHANDLE kvOSGetCurrentThread(void) { return currentThreadHandle(); }

uint32_t kvOSGetCurrentThreadId(void) { return static_cast<uint32_t>(currentTid()); }

int kvOSSetThreadPriority(KVHANDLE thread, int priority)
{
  int nice = niceFor(priority);
  if (nice == INT_MIN) return fail(KV_ERROR_INVALID_PARAMETER);
  std::shared_ptr<ThreadObject> t;
  pid_t tid = tidOf(thread, &t);
  if (!tid) return 0;
  if (!setNice(tid, nice)) return 0;
  // Remembered only after the system accepted the change, so kvOSGetThreadPriority reports the
  // last priority that took effect through here.
  if (t) t->priority = priority;
  else if (thread == currentThreadHandle()) {
    if (t_self) t_self->priority = priority;
    else t_priority = priority;
  }
  return 1;
}

// Gives the remembered priority, not the system's niceness; 0 also stands for an unknown handle.
int kvOSGetThreadPriority(KVHANDLE thread)
{
  if (thread == currentThreadHandle()) return t_self ? t_self->priority.load() : t_priority;
  auto t = find<ThreadObject>(thread, Kind::Thread);
  return t ? t->priority.load() : 0;
}

uint64_t kvOSSetThreadAffinityMask(KVHANDLE thread, uint64_t mask)
{
  if (!mask) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return 0;
  }
  pid_t tid = tidOf(thread, nullptr);
  if (!tid) return 0;
  // Read before the change, because the former mask is the result.
  cpu_set_t old;
  CPU_ZERO(&old);
  if (sched_getaffinity(tid, sizeof old, &old) != 0) {
    failErrno();
    return 0;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  // Bit i stands for processor i: mask 5 allows processors 0 and 2.
  for (int i = 0; i < 64; ++i)
    if (mask & (1ull << i)) CPU_SET(i, &set);
  if (sched_setaffinity(tid, sizeof set, &set) != 0) {
    failErrno();
    return 0;
  }
  uint64_t previous = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &old)) previous |= 1ull << i;
  // 0 means failure, so a former set made up solely of processors above 63 is reported as all
  // ones.
  return previous ? previous : ~0ull;
}

uint32_t kvOSGetNumCpu(int kind)
{
  long logical = sysconf(_SC_NPROCESSORS_ONLN);
  if (logical < 1) logical = 1;
  if (kind != 0) return static_cast<uint32_t>(logical);
  // Physical cores: distinct (package, core) pairs of the online processors.
  std::set<std::pair<int, int>> cores;
  // Hardware threads of one core give the same pair, so the set counts them once: eight processors
  // in pairs give four cores.
  for (long i = 0; i < 4096 && static_cast<long>(cores.size()) < logical; ++i) {
    std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
    std::ifstream pkg(base + "physical_package_id"), core(base + "core_id");
    int p = -1, c = -1;
    if (!(pkg >> p) || !(core >> c)) {
      // An offline processor can leave a gap in the numbering, so a miss below the online count is
      // skipped and one at or above it ends the search.
      if (i >= logical) break;
      continue;
    }
    cores.insert({p, c});
  }
  return cores.empty() ? static_cast<uint32_t>(logical) : static_cast<uint32_t>(cores.size());
}

KVHANDLE kvOSGetCurrentProcess(void) { return currentProcessHandle(); }

int kvOSSetPriorityClass(KVHANDLE process, uint32_t priorityClass)
{
  if (process != currentProcessHandle()) return fail(KV_ERROR_INVALID_HANDLE);
  // Values below 16 would be read by niceFor as thread priorities, so they are refused here.
  int nice = priorityClass < 16 ? INT_MIN : niceFor(static_cast<int>(priorityClass));
  if (nice == INT_MIN) return fail(KV_ERROR_INVALID_PARAMETER);
  bool all = setNice(currentTid(), nice);
  // Niceness belongs to each thread on Linux, so the others are walked one by one. A thread that
  // ended since it was listed (ESRCH) is no failure; any other refusal makes the result 0, while
  // threads already changed stay changed.
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
      if (tid > 0 && tid != currentTid() && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), fromStart(nice)) != 0 &&
          errno != ESRCH)
        all = failErrno();
    }
    closedir(d);
  }
  return all ? 1 : 0;
}

void kvOSSleep(uint32_t milliseconds)
{
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the time left back into ts, so a sleep broken by a signal goes on with the
  // rest instead of starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
