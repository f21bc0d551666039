// Critical sections, events and atomic words.
#include "os_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace kvos {
namespace {

// The lock lives in the caller's 40 bytes when it fits there (glibc on
// x86-64), else the bytes hold a pointer to one on the heap.
constexpr bool kLockFits = sizeof(pthread_mutex_t) <= sizeof(KV_CRITICAL_SECTION) &&
                           alignof(pthread_mutex_t) <= alignof(KV_CRITICAL_SECTION);

// The pointer is copied byte by byte, so the opaque bytes need no pointer alignment of their own.
void setHeapLock(KV_CRITICAL_SECTION* cs, pthread_mutex_t* m) { std::memcpy(cs->opaque, &m, sizeof m); }

// Holds only between kvOSInitializeCriticalSection and kvOSDeleteCriticalSection: the bytes are
// taken as a live mutex, or as a pointer to one, without a check.
pthread_mutex_t* lockOf(KV_CRITICAL_SECTION* cs)
{
  if constexpr (kLockFits) {
    return reinterpret_cast<pthread_mutex_t*>(cs->opaque);
  } else {
    pthread_mutex_t* m;
    std::memcpy(&m, cs->opaque, sizeof m);
    return m;
  }
}

// One type for two kinds of event: a non-null named selects the semaphore, and signaled, mutex and
// cv then go unused. The destructor runs with the last shared reference, so a wait under way keeps
// its semaphore open even when the handle is closed meanwhile.
struct EventObject : Object {
  EventObject() : Object(Kind::Event) {}
  ~EventObject() override
  {
    if (named) {
      sem_close(named);
      if (creator) sem_unlink(semName.c_str());
    }
  }

  // Unnamed: a flag under a lock.
  bool manualReset = false;
  // Read and written under mutex.
  bool signaled = false;
  std::mutex mutex;
  std::condition_variable cv;

  // Named: a binary semaphore other processes can open.
  sem_t* named = nullptr;
  // Set where the exclusive create succeeded, so the name is unlinked by the object that made it
  // and not by those that merely opened it.
  bool creator = false;
  std::string semName;
};

std::string semaphoreName(const char* name)
{
  std::string n = "/lumrix-event-";
  // A POSIX semaphore name may hold no slash after the first, so separators become underscores:
  // deck/a gives /lumrix-event-deck_a. The prefix takes 14 of the 250 characters, which leaves 236
  // for the caller's name.
  for (const char* p = name; *p && n.size() < 250; ++p) n += (*p == '/' || *p == '\\') ? '_' : *p;
  return n;
}

uint32_t waitEvent(EventObject& e, uint32_t milliseconds)
{
  if (e.named) {
    int rc;
    if (milliseconds == KV_INFINITE) {
      do rc = sem_wait(e.named);
      while (rc != 0 && errno == EINTR);
    } else {
      // The deadline is absolute, so a retry after a signal does not lengthen the wait. With the
      // clock at 10.7 s and 1500 ms to wait, the sums are 11 s and 1200000000 ns; the carry makes
      // that 12 s and 200000000 ns, since a nanosecond part of a full second or more is refused.
      struct timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      ts.tv_sec += milliseconds / 1000;
      ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
      if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
      }
      do rc = sem_clockwait(e.named, CLOCK_MONOTONIC, &ts);
      while (rc != 0 && errno == EINTR);
    }
    if (rc == 0) return KV_WAIT_OBJECT_0;
    if (errno == ETIMEDOUT) return KV_WAIT_TIMEOUT;
    failErrno();
    return KV_WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(e.mutex);
  // Tested before sleeping and after each wake-up, so an event set earlier returns at once and a
  // spurious wake-up does not count as a signal.
  auto ready = [&] { return e.signaled; };
  if (milliseconds == KV_INFINITE) e.cv.wait(lock, ready);
  else if (!e.cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) return KV_WAIT_TIMEOUT;
  // Cleared under the lock that saw it set, so one set lets one waiter through an auto-reset
  // event.
  if (!e.manualReset) e.signaled = false;
  return KV_WAIT_OBJECT_0;
}

KVHANDLE openNamed(const char* name, bool create, bool initialState)
{
  auto e = std::make_shared<EventObject>();
  e->semName = semaphoreName(name);
  if (create) {
    // O_EXCL tells a new semaphore from an existing one. An existing one is opened as it stands:
    // its state is kept and initialState has no effect.
    e->named = sem_open(e->semName.c_str(), O_CREAT | O_EXCL, 0666, initialState ? 1u : 0u);
    if (e->named != SEM_FAILED) {
      e->creator = true;
    } else if (errno == EEXIST) {
      e->named = sem_open(e->semName.c_str(), 0);
      kvOSSetLastError(KV_ERROR_ALREADY_EXISTS);
    }
  } else {
    e->named = sem_open(e->semName.c_str(), 0);
  }
  if (e->named == SEM_FAILED) {
    // The destructor closes whatever is non-null, so the failure value must not stay here when e
    // is dropped.
    e->named = nullptr;
    failErrno();
    return nullptr;
  }
  return addHandle(e);
}

}  // namespace
}  // namespace kvos

using namespace kvos;

extern "C" {

int kvOSInitializeCriticalSection(KV_CRITICAL_SECTION* section)
{
  if (!section) return fail(KV_ERROR_INVALID_PARAMETER);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive: the holder may enter again and must leave as many times as it entered.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t* m;
  if constexpr (kLockFits) {
    m = new (section->opaque) pthread_mutex_t;
  } else {
    m = new (std::nothrow) pthread_mutex_t;
    setHeapLock(section, m);
    if (!m) {
      pthread_mutexattr_destroy(&attr);
      return fail(KV_ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  int rc = pthread_mutex_init(m, &attr);
  // The mutex keeps nothing of the attributes once it is initialized, so they can go whatever the
  // result was.
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? 1 : failErrno(rc);
}

void kvOSEnterCriticalSection(KV_CRITICAL_SECTION* section)
{
  if (section) pthread_mutex_lock(lockOf(section));
}

// Gives 0 at once when another thread holds the section; the holder itself succeeds again and owes
// one more leave.
int kvOSTryEnterCriticalSection(KV_CRITICAL_SECTION* section)
{
  return section && pthread_mutex_trylock(lockOf(section)) == 0 ? 1 : 0;
}

void kvOSLeaveCriticalSection(KV_CRITICAL_SECTION* section)
{
  if (!section) return;
  // A leave by a thread that does not hold the section changes nothing. The
  // recursive mutex would refuse it too (EPERM), but asking its owner first
  // keeps the unlock call for the holder alone, as thread checkers expect.
  pthread_mutex_t* m = lockOf(section);
  // glibc keeps the kernel thread id of the holder here, 0 when the mutex is free. Only the
  // calling thread can put its own id there, so other threads entering or leaving cannot make this
  // test pass by mistake.
  if (m->__data.__owner != static_cast<int>(syscall(SYS_gettid))) return;
  pthread_mutex_unlock(m);
}

void kvOSDeleteCriticalSection(KV_CRITICAL_SECTION* section)
{
  if (!section) return;
  pthread_mutex_destroy(lockOf(section));
  if constexpr (!kLockFits) {
    delete lockOf(section);
    setHeapLock(section, nullptr);
  }
}

// An empty name counts as no name and gives an event private to this process.
KVHANDLE kvOSCreateEvent(void* /*security*/, int manualReset, int initialState, const char* name)
{
  if (name && *name) return openNamed(name, true, initialState != 0);
  auto e = std::make_shared<EventObject>();
  e->manualReset = manualReset != 0;
  e->signaled = initialState != 0;
  return addHandle(e);
}

KVHANDLE kvOSOpenEvent(uint32_t /*access*/, int /*inherit*/, const char* name)
{
  if (!name || !*name) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return openNamed(name, false, false);
}

int kvOSSetEvent(KVHANDLE event)
{
  auto e = find<EventObject>(event, Kind::Event);
  if (!e) return 0;
  if (e->named) {
    // Binary: a set event stays set once, however often it is set.
    int value = 0;
    if (sem_getvalue(e->named, &value) == 0 && value > 0) return 1;
    return sem_post(e->named) == 0 ? 1 : failErrno();
  }
  {
    std::lock_guard<std::mutex> lock(e->mutex);
    e->signaled = true;
  }
  // A manual-reset event stays set, so all waiters may pass; an auto-reset one is used up by the
  // first, so waking more would be wasted.
  if (e->manualReset) e->cv.notify_all();
  else e->cv.notify_one();
  return 1;
}

int kvOSResetEvent(KVHANDLE event)
{
  auto e = find<EventObject>(event, Kind::Event);
  if (!e) return 0;
  if (e->named) {
    // Takes the count down until nothing is left, without blocking.
    while (sem_trywait(e->named) == 0) {
    }
    return 1;
  }
  std::lock_guard<std::mutex> lock(e->mutex);
  e->signaled = false;
  return 1;
}

int kvOSCloseEvent(KVHANDLE event) { return takeHandle(event, Kind::Event) ? 1 : 0; }

// Threads and events share this entry point; a handle that is neither gives KV_WAIT_FAILED.
uint32_t kvOSWaitForSingleObject(KVHANDLE object, uint32_t milliseconds)
{
  if (handleIs(object, Kind::Thread)) return waitForThread(object, milliseconds);
  auto e = find<EventObject>(object, Kind::Event);
  if (!e) return KV_WAIT_FAILED;
  return waitEvent(*e, milliseconds);
}

// Gives the value after the change, unlike the exchange functions, which give the one before it.
int32_t kvOSInterlockedIncrement(volatile int32_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

int32_t kvOSInterlockedDecrement(volatile int32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

int32_t kvOSInterlockedExchange(volatile int32_t* target, int32_t value)
{
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

int32_t kvOSInterlockedCompareExchange(volatile int32_t* target, int32_t value, int32_t comparand)
{
  // On a mismatch the builtin stores the value it found into comparand; on a match comparand
  // equals it already. With 5 in the target, comparand 5 and value 9 leave 9 and return 5;
  // comparand 4 leaves 5 and returns 5.
  __atomic_compare_exchange_n(target, &comparand, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the value found
}

void* kvOSInterlockedExchangePointer(void* volatile* target, void* value)
{
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

}  // extern "C"
