// Decodes on every core at once agree with one-thread decodes.
#include <thread>

#include "kvjpeg_fixtures.h"

using namespace kvjpegtest;

namespace {

TEST(KVJpegThreads, ConcurrentDecodesAgreeWithOneThread)
{
  KVJPEG_NEED_TOOL("ffmpeg");
  const Bytes rec = cat(ffmpegJpeg("tb", 720, 486, "field=bottom"), ffmpegJpeg("tt", 720, 486, "field=top"));
  const Bytes want2vuy = decode(rec, 720, 486, 1);
  const Bytes want32 = decode(rec, 720, 486, 0);
  ASSERT_FALSE(want2vuy.empty());
  ASSERT_FALSE(want32.empty());
  const unsigned n = std::max(2u, std::thread::hardware_concurrency());
  std::vector<int> bad(n, 0);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        const uint32_t flags = (t + i) % 2;
        if (decode(rec, 720, 486, flags) != (flags ? want2vuy : want32))
          bad[t]++;
      }
    });
  for (std::thread& th : threads)
    th.join();
  for (unsigned t = 0; t < n; ++t)
    EXPECT_EQ(bad[t], 0) << "thread " << t;
}

} // namespace
