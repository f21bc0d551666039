// Critical sections, events and atomic words.
#include "kvos.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(KvOsCriticalSection, ReentrantForTheOwnerExclusiveForOthers)
{
  KV_CRITICAL_SECTION cs{};
  ASSERT_EQ(kvOSInitializeCriticalSection(&cs), 1);
  kvOSEnterCriticalSection(&cs);
  kvOSEnterCriticalSection(&cs);  // same thread again: no deadlock
  // Starts at -1, a value neither outcome expected below uses. Each helper thread is joined in the
  // same statement, so reading the result afterwards is no race.
  int otherGot = -1;
  std::thread([&] { otherGot = kvOSTryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(otherGot, 0);
  // A leave by a thread that does not hold it changes nothing.
  std::thread([&] { kvOSLeaveCriticalSection(&cs); }).join();
  std::thread([&] { otherGot = kvOSTryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(otherGot, 0);
  // The section was entered twice, so this first leave only lowers the depth from two to one.
  kvOSLeaveCriticalSection(&cs);
  std::thread([&] { otherGot = kvOSTryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(otherGot, 0);  // still held once
  kvOSLeaveCriticalSection(&cs);
  std::thread([&] {
    otherGot = kvOSTryEnterCriticalSection(&cs);
    // Ownership belongs to the thread, so the helper has to leave by itself before it ends; the
    // section must be free when it is deleted below.
    if (otherGot) kvOSLeaveCriticalSection(&cs);
  }).join();
  EXPECT_EQ(otherGot, 1);
  kvOSDeleteCriticalSection(&cs);
}

TEST(KvOsCriticalSection, GuardsACounterAcrossThreads)
{
  KV_CRITICAL_SECTION cs{};
  ASSERT_EQ(kvOSInitializeCriticalSection(&cs), 1);
  // A plain long on purpose: only the section keeps the additions apart, and a lost one would
  // leave the total under 4 * 20000. The nested enter checks that the inner leave doesn't let
  // another thread in.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        kvOSEnterCriticalSection(&cs);
        kvOSEnterCriticalSection(&cs);
        ++counter;
        kvOSLeaveCriticalSection(&cs);
        kvOSLeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  kvOSDeleteCriticalSection(&cs);
}

TEST(KvOsEvent, AutomaticAndManualReset)
{
  // The second argument chooses manual reset and the third the starting state, so this event
  // starts clear and the next one starts set.
  KVHANDLE autoEv = kvOSCreateEvent(nullptr, 0, 0, nullptr);
  KVHANDLE manual = kvOSCreateEvent(nullptr, 1, 1, nullptr);
  ASSERT_NE(autoEv, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(kvOSWaitForSingleObject(autoEv, 0), KV_WAIT_TIMEOUT);
  EXPECT_EQ(kvOSSetEvent(autoEv), 1);
  EXPECT_EQ(kvOSWaitForSingleObject(autoEv, 0), KV_WAIT_OBJECT_0);
  EXPECT_EQ(kvOSWaitForSingleObject(autoEv, 0), KV_WAIT_TIMEOUT);  // consumed
  EXPECT_EQ(kvOSWaitForSingleObject(manual, 0), KV_WAIT_OBJECT_0);
  EXPECT_EQ(kvOSWaitForSingleObject(manual, 0), KV_WAIT_OBJECT_0);  // stays set
  EXPECT_EQ(kvOSResetEvent(manual), 1);
  EXPECT_EQ(kvOSWaitForSingleObject(manual, 0), KV_WAIT_TIMEOUT);
  // It doesn't matter whether the set or the wait comes first: an automatic event stays set until
  // one wait takes it, so the endless wait below can't miss it.
  std::thread setter([&] { kvOSSetEvent(autoEv); });
  EXPECT_EQ(kvOSWaitForSingleObject(autoEv, KV_INFINITE), KV_WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(kvOSCloseEvent(autoEv), 1);
  EXPECT_EQ(kvOSCloseEvent(manual), 1);
  // Handles are checked after closing: setting fails with an error code and waiting reports
  // failure at once, without blocking.
  EXPECT_EQ(kvOSSetEvent(autoEv), 0);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_INVALID_HANDLE);
  EXPECT_EQ(kvOSWaitForSingleObject(autoEv, 0), KV_WAIT_FAILED);
}

TEST(KvOsEvent, NamedEventOpensElsewhereAndVanishesWithItsCreator)
{
  // The process id keeps test runs on the same machine from meeting each other's event.
  std::string name = "kvtest-" + std::to_string(getpid()) + "-reconfigure";
  EXPECT_EQ(kvOSOpenEvent(0xC0000000u, 0, name.c_str()), nullptr);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_NOT_FOUND);
  KVHANDLE created = kvOSCreateEvent(nullptr, 0, 0, name.c_str());
  ASSERT_NE(created, nullptr);
  // A second handle to the same event: what is set through this one is consumed through the
  // creator's handle.
  KVHANDLE opened = kvOSOpenEvent(0xC0000000u, 0, name.c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(kvOSWaitForSingleObject(created, 0), KV_WAIT_TIMEOUT);
  EXPECT_EQ(kvOSSetEvent(opened), 1);
  EXPECT_EQ(kvOSSetEvent(opened), 1);  // setting twice leaves it set once
  EXPECT_EQ(kvOSWaitForSingleObject(created, 0), KV_WAIT_OBJECT_0);
  EXPECT_EQ(kvOSWaitForSingleObject(created, 0), KV_WAIT_TIMEOUT);
  EXPECT_EQ(kvOSCloseEvent(opened), 1);
  EXPECT_EQ(kvOSCloseEvent(created), 1);
  // The name lasts only as long as the event, so after both handles are closed it can't be opened
  // again.
  EXPECT_EQ(kvOSOpenEvent(0, 0, name.c_str()), nullptr);
}

TEST(KvOsInterlocked, CountersAndExchanges)
{
  volatile int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Two increments and one decrement add one per pass, so four threads reach 40000 only if no
      // update is lost.
      for (int i = 0; i < 10000; ++i) {
        kvOSInterlockedIncrement(&counter);
        kvOSInterlockedIncrement(&counter);
        kvOSInterlockedDecrement(&counter);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(kvOSInterlockedIncrement(&counter), 40001);
  EXPECT_EQ(kvOSInterlockedDecrement(&counter), 40000);
  // Increment and decrement return the new value, while the exchanges return the one they replaced
  // or found.
  EXPECT_EQ(kvOSInterlockedExchange(&counter, -1), 40000);
  // The new value comes before the expected one. The result is what was found, so the swap took
  // place only if it equals the expected value: -1 against 3 fails here, -1 against -1 succeeds
  // below.
  EXPECT_EQ(kvOSInterlockedCompareExchange(&counter, 5, 3), -1);  // no match: unchanged
  EXPECT_EQ(counter, -1);
  EXPECT_EQ(kvOSInterlockedCompareExchange(&counter, 5, -1), -1);
  EXPECT_EQ(counter, 5);
  int a = 0, b = 0;
  // The pointer itself is volatile, not what it points to, because the slot is the word being
  // exchanged.
  void* volatile slot = &a;
  EXPECT_EQ(kvOSInterlockedExchangePointer(&slot, &b), &a);
  EXPECT_EQ(slot, &b);
}

}  // namespace
