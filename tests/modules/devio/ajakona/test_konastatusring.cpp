// The frame-status ring of a simulated KONA 4 channel emptied (as a stopped
// or recording frame report does) while another thread appends to it (as the
// task thread's record and play steps do): every snapshot read back is one
// that was written, whole; the reads never step back to an older one; and
// what the ring holds after the last emptying is every snapshot appended
// since, in order, none lost or doubled. Run under TSan the emptying shows
// no race with the appends.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>

#include "ajakona.h"
#include "ajastore.h"
#include "avframequeue.h"
#include "devio.h"
#include "konaboard.h"

namespace {

constexpr uint32_t kAppends = 20000;

// The snapshot numbered n: each field it carries follows from n, so a copy
// torn between two snapshots shows.
void fillStatus(AvFrameStatus& s, uint32_t n)
{
  memset(&s, 0, sizeof s);
  s.frameNumber = int32_t(n);
  s.tc1 = n * 3u;
  s.tc2 = ~n;
  s.ms = n + 7u;
  for (uint32_t i = 0; i < 64; ++i) s.caption[i] = uint8_t(n + i);
}

bool whole(const AvFrameDescriptor& d)
{
  const uint32_t n = uint32_t(d.status.frameNumber);
  if (d.status.tc1 != n * 3u || d.status.tc2 != ~n || d.status.ms != n + 7u) return false;
  for (uint32_t i = 0; i < 64; ++i)
    if (d.status.caption[i] != uint8_t(n + i)) return false;
  return true;
}

class KonaStatusRing : public AjaStoreTest {
protected:
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  AvHandle* m_h = nullptr;
};

} // namespace

TEST_F(KonaStatusRing, EmptiedWhileAppendedLosesAndDoublesNothing)
{
  addKona4({0x1380B21Du});
  CAjaKona* aja = nullptr;
  CKonaBoard* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, aja, b));
  driveByHand(b);   // only the writer below appends
  CAVFrameQueue& ring = *b->m_frameRing;
  ring.Empty();
  {
    AvFrameStatus s;
    fillStatus(s, 0);
    ring.m_frameAdd(&s, 0, 0);
  }

  std::atomic<bool> done{false};
  std::thread writer([&] {
    AvFrameStatus s;
    for (uint32_t n = 1; n <= kAppends; ++n) {
      fillStatus(s, n);
      ring.m_frameAdd(&s, n, 0);
    }
    done.store(true);
  });
  uint32_t last = 0, torn = 0, backwards = 0, rounds = 0;
  AvFrameDescriptor d;
  while (!done.load()) {
    ring.Empty();
    ring.PeekAtOrAfter(&d, 0);
    ++rounds;
    if (!whole(d)) ++torn;
    const uint32_t n = uint32_t(d.status.frameNumber);
    if (n < last || n > kAppends) ++backwards;
    else last = n;
  }
  writer.join();
  EXPECT_EQ(torn, 0u) << "of " << rounds << " reads";
  EXPECT_EQ(backwards, 0u) << "of " << rounds << " reads";

  // What is left is a run of the newest snapshots, each once, in order.
  const uint32_t held = ring.Count();
  ASSERT_LE(held, 63u);
  if (held == 0) return;   // the last emptying came after the last append
  const uint32_t first = kAppends - held + 1;
  ring.PeekAtOrAfter(&d, 0);
  EXPECT_EQ(uint32_t(d.status.frameNumber), first);
  for (uint32_t k = first; k <= kAppends; ++k) {
    ring.PeekAtOrAfter(&d, k);
    ASSERT_TRUE(whole(d)) << k;
    ASSERT_EQ(uint32_t(d.status.frameNumber), k);
  }
  EXPECT_EQ(ring.Count(), 1u);
}
