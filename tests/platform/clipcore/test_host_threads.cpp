// The C interface from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hosttest.h"

namespace {

// Loads the host from several threads, first with a handle per thread and then with two threads
// sharing one. The workers count failures in an atomic, and the test checks the sum once they have
// been joined. The plug-in's own counters show the rest: whether each object made was also
// destroyed, and whether two calls were ever inside one object together.
TEST(HostThreads, OpenReadCloseOnDifferentHandles)
{
  hosttest::useTestPlugins();
  TestFakeCounters* one = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(one, nullptr);
  constexpr int kThreads = 6, kRounds = 15, kFrames = 4;
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t)
    paths.push_back(hosttest::writeFile("thr" + std::to_string(t) + ".tfk",
                                        "TFK1 w=32 h=8 frames=4 pairs=1 seed=" + std::to_string(t) + "\n"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // A frame is 32 * 8 pixels at two bytes each, 512 bytes. Buffer and record belong to one
      // thread, so only the host and the plug-in are shared.
      std::vector<uint8_t> buf(512);
      std::unique_ptr<DFRAME> rec(new DFRAME());
      for (int round = 0; round < kRounds; ++round) {
        // Half the threads let the host choose, half name the type.
        MFHANDLE h = hosttest::openRead(paths[t], (t & 1) ? 9001u : MF_TYPE_HOST_PICKS);
        if (!h) {
          ++failures;
          continue;
        }
        for (uint32_t f = 0; f < kFrames; ++f) {
          rec->data = buf.data();
          rec->capacity = (uint32_t)buf.size();
          if (mfReadFrame(&h, f, 1, 1, MF_READ_VIDEO, rec.get(), nullptr) != 0 || rec->length != 512) {
            // A failure leaves only the frame loop, so the handle is still closed below and the
            // count of objects stays even.
            ++failures;
            break;
          }
          for (uint32_t i = 0; i < 512; ++i)
            if (buf[i] != testfakeVideoByte((uint32_t)t, f, i)) {
              ++failures;
              break;
            }
          // Reuses the picture's buffer: 64 samples of two channels need at most 512 bytes, even
          // at four bytes a word.
          if (mfReadFrame(&h, f * 1920, 64, 3, MF_READ_AUDIO, rec.get(), nullptr) != 0) ++failures;
        }
        if (mfClose(&h) != 0) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // These are totals for the whole process, so a handle left open by an earlier test would also
  // show here.
  EXPECT_EQ(one->constructed.load(), one->destroyed.load());
}

// The engine calls SetMode on a handle while its reader thread reads from
// it: the host keeps the two calls apart.
TEST(HostThreads, CallsOnOneHandleDoNotOverlap)
{
  hosttest::useTestPlugins();
  TestFakeCounters* one = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(one, nullptr);
  MFHANDLE h = hosttest::openRead(hosttest::writeFile("thr_shared.tfk", "TFK1 w=64 h=16 frames=8\n"), 9001);
  ASSERT_NE(h, nullptr);
  const int overlaps = one->overlaps;
  std::atomic<int> failures{0};
  std::thread reader([&] {
    std::vector<uint8_t> buf(2048);
    std::unique_ptr<DFRAME> rec(new DFRAME());
    for (int i = 0; i < 400; ++i) {
      rec->data = buf.data();
      rec->capacity = (uint32_t)buf.size();
      if (mfReadFrame(&h, (uint32_t)(i % 8), 1, 1, MF_READ_VIDEO, rec.get(), nullptr) != 0) ++failures;
    }
  });
  std::thread control([&] {
    for (int i = 0; i < 400; ++i) {
      MEDIACMD cmd;
      mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
      cmd.value = 8;
      if (mfSetMode(&h, &cmd) != 0) ++failures;
    }
  });
  // Both threads use h by reference, so they must end before it is closed and before the counters
  // are compared.
  reader.join();
  control.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(one->overlaps - overlaps, 0);
  mfClose(&h);
}

} // namespace
