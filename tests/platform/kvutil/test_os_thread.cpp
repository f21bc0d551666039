// Threads: names, exit codes, closing, refused termination, priorities.
#include "kvos.h"
#include "netns.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  uint32_t result = 0;
};

uint32_t waitAtGate(void* p)
{
  auto* g = static_cast<Gate*>(p);
  g->entered = true;
  while (!g->open) kvOSSleep(1);
  uint32_t r = g->result;
  g->left = true;  // last touch of the gate
  return r;
}

std::string threadComm(uint32_t tid)
{
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

TEST(KvOsThread, NameExitCodeWhileRunningAndAfter)
{
  Gate g;
  g.result = 42;
  uint32_t tid = 0;
  KVHANDLE h = kvOSCreateThread(nullptr, 0, waitAtGate, &g, 0, &tid, "Devio::Kona-x000");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(tid, 0u);
  while (!g.entered) kvOSSleep(1);
  EXPECT_EQ(threadComm(tid), "Devio::Kona-x00");  // the system keeps 15 bytes
  uint32_t code = 0;
  EXPECT_EQ(kvOSGetExitCodeThread(h, &code, "Devio::Kona-x000"), KV_STILL_ACTIVE);
  EXPECT_EQ(code, KV_STILL_ACTIVE);
  EXPECT_EQ(kvOSWaitForSingleObject(h, 0), KV_WAIT_TIMEOUT);
  g.open = true;
  EXPECT_EQ(kvOSWaitForSingleObject(h, KV_INFINITE), KV_WAIT_OBJECT_0);
  EXPECT_EQ(kvOSGetExitCodeThread(h, &code, nullptr), 42u);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(kvOSCloseThread(h, "Devio::Kona-x000"), 1);
  // The handle is gone: answers 0 and never blocks a polling caller.
  EXPECT_EQ(kvOSGetExitCodeThread(h, &code, nullptr), 0u);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_INVALID_HANDLE);
  EXPECT_EQ(kvOSCloseThread(h, nullptr), 0);
}

struct Flag {
  std::atomic<bool>* destroyed;
  ~Flag() { *destroyed = true; }
};

std::atomic<bool> g_exitDestroyed{false};

void leaveFromInside() { kvOSExitThread(7); }

void leaveDeep()
{
  Flag inner{&g_exitDestroyed};
  leaveFromInside();
}

uint32_t exitsEarly(void*)
{
  leaveDeep();
  return 99;  // never reached
}

TEST(KvOsThread, ExitThreadCodeAndUnwinding)
{
  KVHANDLE h = kvOSCreateThread(nullptr, 0, exitsEarly, nullptr, 0, nullptr, "ExitEarly");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(kvOSWaitForSingleObject(h, KV_INFINITE), KV_WAIT_OBJECT_0);
  EXPECT_EQ(kvOSGetExitCodeThread(h), 7u);
  EXPECT_TRUE(g_exitDestroyed);
  EXPECT_EQ(kvOSCloseThread(h), 1);
}

struct SelfClose {
  std::atomic<KVHANDLE> handle{nullptr};
  std::atomic<int> closed{-1};
};

uint32_t closesOwnHandle(void* p)
{
  auto* s = static_cast<SelfClose*>(p);
  while (!s->handle.load()) kvOSSleep(1);
  s->closed = kvOSCloseThread(s->handle.load(), "AdvAudio");
  kvOSExitThread(0);
}

TEST(KvOsThread, ThreadMayCloseItsOwnHandle)
{
  SelfClose s;
  KVHANDLE h = kvOSCreateThread(nullptr, 0, closesOwnHandle, &s, 0, nullptr, "SelfClose");
  ASSERT_NE(h, nullptr);
  s.handle = h;
  while (s.closed.load() < 0) kvOSSleep(1);
  EXPECT_EQ(s.closed.load(), 1);
  EXPECT_EQ(kvOSGetExitCodeThread(h), 0u);  // handle released
}

TEST(KvOsThread, TerminateRefusesAndThreadEndsCooperatively)
{
  Gate g;
  g.result = 5;
  KVHANDLE h = kvOSCreateThread(nullptr, 0, waitAtGate, &g, 0, nullptr, "Sdi::Worker");
  ASSERT_NE(h, nullptr);
  while (!g.entered) kvOSSleep(1);
  EXPECT_EQ(kvOSTerminateThread(h, 0, "Sdi::Worker"), 0);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kvOSGetExitCodeThread(h), KV_STILL_ACTIVE);  // still running
  g.open = true;  // the stop flag ends it
  EXPECT_EQ(kvOSWaitForSingleObject(h, KV_INFINITE), KV_WAIT_OBJECT_0);
  EXPECT_EQ(kvOSGetExitCodeThread(h), 5u);
  EXPECT_EQ(kvOSCloseThread(h), 1);
}

uint32_t returnsAtOnce(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

long vmSizeKb()
{
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 7, "VmSize:") == 0) return std::stol(line.substr(7));
  return -1;
}

// An ended thread whose handle is closed gives its stack back: 300 threads
// that were never joined would keep some 2.4 GB of stacks mapped.
TEST(KvOsThread, ClosedThreadsGiveTheirStacksBack)
{
  long before = vmSizeKb();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 300; ++i) {
    KVHANDLE h = kvOSCreateThread(nullptr, 0, returnsAtOnce, reinterpret_cast<void*>(static_cast<uintptr_t>(i)), 0,
                                  nullptr, "Short");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(kvOSWaitForSingleObject(h, KV_INFINITE), KV_WAIT_OBJECT_0);
    EXPECT_EQ(kvOSGetExitCodeThread(h), static_cast<uint32_t>(i));
    ASSERT_EQ(kvOSCloseThread(h), 1);
  }
  EXPECT_LT(vmSizeKb() - before, 400L * 1024);
}

// Closing the handle of a thread that still runs does not wait for it.
TEST(KvOsThread, ClosingARunningThreadDoesNotBlock)
{
  std::vector<Gate> gates(20);
  for (Gate& g : gates) {
    KVHANDLE h = kvOSCreateThread(nullptr, 0, waitAtGate, &g, 0, nullptr, "Detached");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kvOSCloseThread(h), 1);
    EXPECT_EQ(kvOSGetExitCodeThread(h), 0u);  // handle released at once
  }
  for (Gate& g : gates) {
    while (!g.entered) kvOSSleep(1);
    g.open = true;
  }
  for (Gate& g : gates)
    while (!g.left) kvOSSleep(1);
}

TEST(KvOsThread, BadArgumentsAreRefused)
{
  EXPECT_EQ(kvOSCreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr, "x"), nullptr);
  KVHANDLE bogus = reinterpret_cast<KVHANDLE>(static_cast<uintptr_t>(0x1234560));
  EXPECT_EQ(kvOSGetExitCodeThread(bogus), 0u);
  EXPECT_EQ(kvOSCloseThread(bogus), 0);
  EXPECT_EQ(kvOSTerminateThread(bogus), 0);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_INVALID_HANDLE);
  EXPECT_EQ(kvOSWaitForSingleObject(bogus, 0), KV_WAIT_FAILED);
  EXPECT_EQ(kvOSSetThreadPriority(bogus, 1), 0);
  EXPECT_EQ(kvOSGetExitCodeThread(kvOSGetCurrentThread()), KV_STILL_ACTIVE);
}

struct PriorityProbe {
  int set = -1;
  int niceAfter = 99;
  int reported = 99;
  int unknown = -1;
  uint32_t unknownError = 0;
};

uint32_t lowersItself(void* p)
{
  auto* r = static_cast<PriorityProbe*>(p);
  r->set = kvOSSetThreadPriority(kvOSGetCurrentThread(), KV_THREAD_PRIORITY_BELOW_NORMAL);
  errno = 0;
  r->niceAfter = getpriority(PRIO_PROCESS, kvOSGetCurrentThreadId());
  r->reported = kvOSGetThreadPriority(kvOSGetCurrentThread());
  r->unknown = kvOSSetThreadPriority(kvOSGetCurrentThread(), 0x12345);
  r->unknownError = kvOSGetLastError();
  return 0;
}

TEST(KvOsThread, PriorityMapsOntoTheThreadsNiceValue)
{
  int base = getpriority(PRIO_PROCESS, 0);
  PriorityProbe r;
  KVHANDLE h = kvOSCreateThread(nullptr, 0, lowersItself, &r, 0, nullptr, "Prio");
  ASSERT_NE(h, nullptr);
  kvOSWaitForSingleObject(h, KV_INFINITE);
  kvOSCloseThread(h);
  // Steps from the niceness the process started at (a program started
  // lowered stays lowered), held at the system's bounds.
  EXPECT_EQ(r.set, 1);
  EXPECT_EQ(r.niceAfter, std::min(base + 5, 19));
  EXPECT_EQ(r.reported, KV_THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(r.unknown, 0);
  EXPECT_EQ(r.unknownError, KV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base);  // the caller's thread is untouched
  EXPECT_EQ(kvOSSetPriorityClass(kvOSGetCurrentProcess(), 12345), 0);
  EXPECT_EQ(kvOSSetPriorityClass(nullptr, KV_NORMAL_PRIORITY_CLASS), 0);
}

// A program started lowered, as a user's `nice -n 10 lumrix` or a batch
// job, takes its priority classes as steps from where it started.
TEST(KvOsThread, PriorityClassIsAStepFromTheStartingNiceness)
{
  const std::string self = lumrixtest::selfExe();
  ASSERT_FALSE(self.empty());
  if (getenv("LUMRIX_PRIORITY_CHILD")) {
    const int base = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(kvOSSetPriorityClass(kvOSGetCurrentProcess(), KV_BELOW_NORMAL_PRIORITY_CLASS), 1);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), std::min(base + 5, 19));
    return;
  }
  const std::string cmd = "LUMRIX_PRIORITY_CHILD=1 nice -n 7 '" + self +
                          "' --gtest_filter=KvOsThread.PriorityClassIsAStepFromTheStartingNiceness >/dev/null 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

TEST(KvOsThread, AffinityAnswersThePreviousMask)
{
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int first = -1;
  uint64_t original = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) {
      original |= 1ull << i;
      if (first < 0) first = i;
    }
  ASSERT_GE(first, 0);
  EXPECT_EQ(kvOSSetThreadAffinityMask(kvOSGetCurrentThread(), 1ull << first), original);
  EXPECT_EQ(kvOSSetThreadAffinityMask(kvOSGetCurrentThread(), original), 1ull << first);
  EXPECT_EQ(kvOSSetThreadAffinityMask(kvOSGetCurrentThread(), 0), 0u);
}

TEST(KvOsThread, ProcessorCounts)
{
  uint32_t logical = kvOSGetNumCpu(1), physical = kvOSGetNumCpu(0);
  EXPECT_GE(physical, 1u);
  EXPECT_GE(logical, physical);
  EXPECT_EQ(kvOSGetNumCpu(), logical);
}

}  // namespace
