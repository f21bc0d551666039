// The decoder's workers as the system sees them (named threads, their
// processors, none left after close) and the lock they share with the
// caller: taken within a limit, released for an event wait.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"
#include "idec_decode.h"
#include "timedlock.h"

using namespace idectest;

namespace {

// The threads of this process named as the decoder names its workers.
std::vector<pid_t> workerThreads()
{
  std::vector<pid_t> tids;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return tids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "intradec") tids.push_back((pid_t)atoi(e->d_name));
  }
  closedir(dir);
  return tids;
}

bool onlyOn(pid_t tid, int cpu)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(tid, sizeof set, &set) != 0) return false;
  return CPU_COUNT(&set) == 1 && CPU_ISSET(cpu, &set);
}

} // namespace

TEST(IntradecWorkers, NamedThreadsKeepTheirMaskDecodeOnItAndEndAtClose)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("ipb");
  const Bytes data = bytesOf(path);
  const auto order = probeOrder(path);
  for (uint8_t workers : {uint8_t(1), uint8_t(4), uint8_t(15)}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(data, workers, 0, [&](IdecHandle h, bool closing) {
      EXPECT_EQ(workerThreads().size(), workers);
      if (closing) return;
      ASSERT_EQ(idecDecSetThreadAffinityMask(h, 1), 0u);
      // A zero mask is not applied: the workers stay where they were put.
      ASSERT_EQ(idecDecSetThreadAffinityMask(h, 0), 0u);
      for (pid_t tid : workerThreads()) EXPECT_TRUE(onlyOn(tid, 0)) << "thread " << tid;
    });
    // Confined to one processor, the workers still deliver every picture.
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    std::vector<uint64_t> got;
    for (const Delivery& d : run.out) {
      EXPECT_EQ(d.status & IDEC_STATUS_ERROR, 0u);
      got.push_back(d.tag - 1);
    }
    EXPECT_EQ(got, order);
    EXPECT_TRUE(workerThreads().empty());
  }
}

// A decode call whose decoder lock another thread holds answers the lock
// time-out within its limit instead of waiting on.
TEST(IntradecWorkers, DecodeCallGivesUpOnAHeldLockWithinItsTimeOut)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Bytes data = bytesOf(stream("ipb"));
  IdecDecodeCall probe{nullptr, data.data(), (uint32_t)data.size(), 0, {}, 0};
  IdecStreamInfo i{};
  ASSERT_EQ(idecGetStreamInfo(&probe, &i), 0u);
  i.threadCount = 2;
  i.timeoutMs = 50;
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&i, &h), 0u);
  auto* d = static_cast<intradec::DecoderContext*>(h);
  std::vector<uint8_t> frame(frameSize(i));
  {
    std::lock_guard<intradec::TimedLock> held(d->lock);
    std::thread caller([&] {
      IdecDecodeCall c{h, data.data(), (uint32_t)data.size(), IDEC_MODE_NORMAL, {}, 1};
      IdecOutput o{frame.data(), nullptr, 0};
      const uint32_t st = idecDecodeStream(&c, &o);
      EXPECT_EQ(st, (uint32_t)(IDEC_STATUS_ERROR | IDEC_STATUS_LOCK_TIMEOUT));
      EXPECT_EQ(o.tag, 0u);
    });
    caller.join();
  }
  EXPECT_EQ(idecGetDecErrCode(h), (uint32_t)IDEC_ERR_TIMEOUT);
  // Free again, the same data decodes, given the time its P and B pictures
  // take on a slow (instrumented) build: the 50 ms above is for the held lock.
  d->timeout = std::chrono::milliseconds(30000);
  IdecDecodeCall c{h, data.data(), (uint32_t)data.size(), IDEC_MODE_NORMAL, {}, 1};
  IdecOutput o{frame.data(), nullptr, 0};
  EXPECT_EQ(idecDecodeStream(&c, &o) & IDEC_STATUS_LOCK_TIMEOUT, 0u);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
}

TEST(TimedLock, TakenWithinALimitOnlyOnceReleased)
{
  intradec::TimedLock lock;
  lock.lock();
  bool early = true, later = false;
  std::thread other([&] { early = lock.try_lock_for(std::chrono::milliseconds(20)); });
  other.join();
  EXPECT_FALSE(early);
  EXPECT_FALSE(lock.try_lock());
  // A limit longer than one of the wait's slices is waited out whole.
  const auto start = std::chrono::steady_clock::now();
  std::thread longer([&] { early = lock.try_lock_for(std::chrono::milliseconds(130)); });
  longer.join();
  EXPECT_FALSE(early);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(130));
  // A waiter without a limit gets it once the holder lets go.
  std::thread waiter([&] {
    lock.lock();
    later = true;
    lock.unlock();
  });
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(later);
  EXPECT_TRUE(lock.try_lock_for(std::chrono::milliseconds(20)));
  lock.unlock();
}

TEST(TimedLock, ReleaseAndWaitLetsTheSetterInAndReturnsHoldingTheLock)
{
  intradec::TimedLock lock;
  KVHANDLE event = kvOSCreateEvent(nullptr, 1, 0, nullptr);
  ASSERT_NE(event, nullptr);
  int guarded = 0;

  // The setter needs the lock the waiter released.
  lock.lock();
  std::thread setter([&] {
    lock.lock();
    guarded = 1;
    kvOSSetEvent(event);
    lock.unlock();
  });
  EXPECT_EQ(lock.releaseAndWait(event, KV_INFINITE), KV_WAIT_OBJECT_0);
  EXPECT_EQ(guarded, 1);
  bool otherGotIt = true;
  std::thread probe([&] { otherGotIt = lock.try_lock(); });
  probe.join();
  EXPECT_FALSE(otherGotIt);
  setter.join();

  // A set that came before the wait is not lost; an unset event times out.
  EXPECT_EQ(lock.releaseAndWait(event, 10), KV_WAIT_OBJECT_0);
  kvOSResetEvent(event);
  EXPECT_EQ(lock.releaseAndWait(event, 10), KV_WAIT_TIMEOUT);
  otherGotIt = true;
  std::thread probe2([&] { otherGotIt = lock.try_lock(); });
  probe2.join();
  EXPECT_FALSE(otherGotIt);
  lock.unlock();
  kvOSCloseEvent(event);
}
