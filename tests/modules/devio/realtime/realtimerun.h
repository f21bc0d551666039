// A minute at 25 frames a second on the farm's real-time clock, shared by
// every board's run: the clock itself, a feeder that keeps a simulated
// input supplied one tick at a time, and the check that each frame stood at
// its slot of the card's own clock.
//
// The card's clock is its tick count: frame n of a run belongs at the
// run's first tick plus n. How late the machine let the clock thread tick
// is not the card's fault and is not measured; what the card reports for
// a frame, and which frames it recorded or played, are.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boardsim.h"
#include "devio.h"
#include "framemem.h"

namespace realtime {

constexpr int kFrames = 1500;          // 60 s at 25 frames a second
constexpr uint32_t kPeriodUs = 40000;
// Waits are generous: a sanitizer build on a loaded machine may hold the
// clock back for seconds, which a correct product rides out.
constexpr int kTickWaitMs = 20000;
// How long a tick waits for a host that has not queued its next frame yet
// (the farm's hold): a starved host costs time, not a frame.
constexpr uint32_t kHoldUs = 2000000;

// The farm's clock ticking by itself every period for the life of the
// object.
class Clock {
public:
  explicit Clock(uint32_t periodUs = kPeriodUs, uint32_t holdUs = kHoldUs)
  {
    boardsim::BoardSimSetClockHold(holdUs);
    boardsim::BoardSimStartClock(periodUs);
  }
  ~Clock()
  {
    boardsim::BoardSimStopClock();
    boardsim::BoardSimSetClockHold(0);
  }
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
};

// The next tick after `seen`; false (and a failure) when the clock has
// stopped for kTickWaitMs.
inline bool NextTick(int64_t* seen)
{
  if (!boardsim::BoardSimWaitTick(*seen, kTickWaitMs)) {
    ADD_FAILURE() << "the clock stood still after tick " << *seen;
    return false;
  }
  *seen = boardsim::BoardSimNow();
  return true;
}

// Frame n's picture: its number in every 32-bit word of `bytes` bytes.
inline std::vector<uint8_t> NumberedPicture(int n, size_t bytes)
{
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i + 4 <= bytes; i += 4) memcpy(&v[i], &n, 4);
  return v;
}

// Frame n's interleaved samples: channel c's counting from (c << 24) + n * 1000.
inline std::vector<int32_t> NumberedSound(int n, size_t samples, int channels)
{
  std::vector<int32_t> v(samples * size_t(channels));
  for (size_t s = 0; s < samples; ++s)
    for (int c = 0; c < channels; ++c) v[s * size_t(channels) + size_t(c)] = int32_t((c << 24) + n * 1000 + int(s));
  return v;
}

inline int PictureNumber(const uint8_t* p, size_t bytes)
{
  int n = -1;
  if (p && bytes >= 4) memcpy(&n, p, 4);
  return n;
}

// A card thread of the test's: at each tick it tops the input up to
// `ahead` frames, make(n) for n = 0, 1, ... up to count. It follows the
// clock, so the clock never runs more than a tick past it; the frames
// ahead cover a follower the machine holds back longer than the farm
// waits for one.
class InputFeeder {
public:
  InputFeeder(std::shared_ptr<boardsim::Device> dev, int input, int count, std::function<boardsim::SimFrame(int)> make,
              size_t ahead = 25)
      : m_dev(std::move(dev)), m_input(input), m_count(count), m_make(std::move(make)), m_ahead(ahead)
  {
    top();
    const int64_t from = boardsim::BoardSimNow();
    m_thread = std::thread([this, from] {
      boardsim::TickFollower follow(from);
      int64_t seen = from;
      while (!m_stop.load()) {
        top();
        if (follow.Wait(seen, 200)) seen = boardsim::BoardSimNow();
      }
    });
  }
  ~InputFeeder()
  {
    m_stop.store(true);
    m_thread.join();
  }
  InputFeeder(const InputFeeder&) = delete;
  InputFeeder& operator=(const InputFeeder&) = delete;
  int Fed() const { return m_fed.load(); }

private:
  void top()
  {
    std::vector<boardsim::SimFrame> more;
    const size_t have = m_dev->InputBacklog(m_input);
    for (size_t k = have; k < m_ahead && m_fed.load() + int(more.size()) < m_count; ++k)
      more.push_back(m_make(m_fed.load() + int(more.size())));
    if (more.empty()) return;
    m_fed.fetch_add(int(more.size()));
    m_dev->FeedInput(m_input, std::move(more));
  }
  std::shared_ptr<boardsim::Device> m_dev;
  const int m_input;
  const int m_count;
  std::function<boardsim::SimFrame(int)> m_make;
  const size_t m_ahead;
  std::atomic<int> m_fed{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// One frame of a run as the card reported it: the number its picture
// carries and the card's time of it.
// Follows the card's clock one tick at a time from tick `seen` (the tick
// `follow` was made at) while `more()` says the run wants frames, calling
// `onTick(tick)` after each: while it takes the tick's output the clock,
// holding back for its followers, waits. Ends with a failure when the clock
// stood still or the run outlasted three ticks a frame; also when
// `onTick` answers false.
template <class More, class OnTick>
void FollowClock(boardsim::TickFollower& follow, int64_t seen, More more, OnTick onTick)
{
  const int64_t giveUp = seen + 3 * int64_t(kFrames);
  while (more()) {
    if (!follow.Wait(seen, kTickWaitMs)) {
      ADD_FAILURE() << "the clock stood still after tick " << seen;
      return;
    }
    seen = boardsim::BoardSimNow();
    if (seen > giveUp) {
      ADD_FAILURE() << "the run outlasted " << 3 * kFrames << " ticks";
      return;
    }
    if (!onTick(seen)) return;
  }
}

struct CardFrame {
  int number = -1;
  int64_t cardUs = 0;   // the card's time of the frame, in microseconds
};

namespace detail {
inline testing::AssertionResult InOrder(const std::vector<CardFrame>& frames, int first, int count)
{
  if (frames.size() < size_t(count))
    return testing::AssertionFailure() << frames.size() << " frames of " << count;
  for (int n = 0; n < count; ++n) {
    const int got = frames[size_t(n)].number;
    if (got != first + n)
      return testing::AssertionFailure() << "frame " << n << " carries picture " << got << ", not " << first + n
                                         << " (" << (got < first + n ? "repeated" : "missing") << ")";
  }
  return testing::AssertionSuccess();
}
inline int64_t msOfNs(int64_t ns) { return int64_t(uint32_t(uint64_t(ns) / 1000000u)); }
// a - b on a 32-bit millisecond clock.
inline int64_t msDiff(int64_t a, int64_t b) { return int64_t(int32_t(uint32_t(a) - uint32_t(b))); }
} // namespace detail

// Frames n = 0 .. count-1 of the run in order, each at the run's first
// frame's time plus n periods, within one period: none repeated, none
// missing, none out of its slot. For a card whose times count its frames
// (tick x period); `first` is the number the run's first frame carries.
inline testing::AssertionResult EachFrameInItsSlot(const std::vector<CardFrame>& frames, int first, int count,
                                                   uint32_t periodUs = kPeriodUs)
{
  testing::AssertionResult order = detail::InOrder(frames, first, count);
  if (!order) return order;
  const int64_t start = frames[0].cardUs;
  for (int n = 0; n < count; ++n) {
    const int64_t off = frames[size_t(n)].cardUs - (start + int64_t(n) * periodUs);
    if (std::llabs(off) >= int64_t(periodUs))
      return testing::AssertionFailure() << "frame " << n << " stands " << off / 1000.0
                                         << " ms off its slot start + " << n << " periods";
  }
  return testing::AssertionSuccess();
}

// The same for a card whose times are the host's millisecond clock
// (cardUs = ms * 1000): the run's first frame stands at the tick nearest its
// time, and frame n within one period of that tick + n as the farm's clock
// ticked it, or inside that slot when the clock waited there. Asked soon
// after the run (the farm keeps kTickTimesKept ticks).
inline testing::AssertionResult EachFrameAtItsTick(const std::vector<CardFrame>& frames, int first, int count,
                                                   uint32_t periodUs = kPeriodUs)
{
  testing::AssertionResult order = detail::InOrder(frames, first, count);
  if (!order) return order;
  const int64_t now = boardsim::BoardSimNow();
  const int64_t ms0 = frames[0].cardUs / 1000;
  int64_t t0 = -1, best = INT64_MAX;
  for (int64_t t = std::max<int64_t>(1, now - boardsim::kTickTimesKept + 1); t <= now; ++t) {
    const int64_t ns = boardsim::BoardSimTickHostNs(t);
    if (ns < 0) continue;
    const int64_t d = std::llabs(detail::msDiff(ms0, detail::msOfNs(ns)));
    if (d < best) best = d, t0 = t;
  }
  if (t0 < 0) return testing::AssertionFailure() << "no tick of the farm near the first frame's time";
  // A host thread kept from the processor (a loaded machine runs many
  // tests at once) stamps its interval late: a few frames a run may stand
  // up to two periods after their slot, never before it.
  const int lateAllowed = count / 100;
  int late = 0;
  for (int n = 0; n < count; ++n) {
    const int64_t ns = boardsim::BoardSimTickHostNs(t0 + n);
    if (ns < 0) return testing::AssertionFailure() << "frame " << n << ": tick " << t0 + n << " has no time";
    const int64_t off = detail::msDiff(frames[size_t(n)].cardUs / 1000, detail::msOfNs(ns));
    if (std::llabs(off) * 1000 < int64_t(periodUs)) continue;
    // A clock held back for a card thread stretches that slot: a time
    // before the next tick is still the frame's own.
    const int64_t next = boardsim::BoardSimTickHostNs(t0 + n + 1);
    if (off > 0 && next >= 0 && detail::msDiff(frames[size_t(n)].cardUs / 1000, detail::msOfNs(next)) <= 0) continue;
    if (off > 0 && off * 1000 < 3 * int64_t(periodUs) && late < lateAllowed) {
      ++late;
      continue;
    }
    return testing::AssertionFailure() << "frame " << n << " stands " << off << " ms off its slot, tick " << t0 + n
                                       << " (" << late << " stamped late before it)";
  }
  return testing::AssertionSuccess();
}

// How a board times the sound it records with a picture.
enum class PairTime {
  Picture,         // the picture's own time
  PictureBefore,   // the picture before's (the sound of a pass is timed with the picture the pass before took)
};

// Takes a run of `count` recorded frames off an open handle as they come,
// one tick at a time: each picture (its number, its time) and then its
// `pairs` pairs (masks 3 << 2p), whose first sample must be
// firstSample(number, p), timed as `pairTime` says. after(n) runs once
// each frame n is taken (a board's own checks).
inline std::vector<CardFrame> RecordRun(AvHandle*& h, int count, uint32_t pairs,
                                       const std::function<int32_t(int number, uint32_t pair)>& firstSample,
                                       const std::function<void(size_t n, const DFRAME* picture)>& after = nullptr,
                                       PairTime pairTime = PairTime::Picture)
{
  std::vector<CardFrame> got;
  got.reserve(size_t(count));
  int64_t seen = boardsim::BoardSimNow();
  const int64_t giveUp = seen + 3 * int64_t(count);
  while (got.size() < size_t(count)) {
    if (!NextTick(&seen)) return got;
    if (seen > giveUp) {
      ADD_FAILURE() << got.size() << " frames recorded in " << 3 * count << " ticks";
      return got;
    }
    DFRAME* v = nullptr;
    while (got.size() < size_t(count) && avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      const size_t n = got.size();
      const int number = PictureNumber(v->data, v->length);
      got.push_back({number, int64_t(v->ms) * 1000});
      for (uint32_t p = 0; p < pairs; ++p) {
        DFRAME* a = nullptr;
        if (avGetRecFrame(&h, 3u << (2 * p), 0, &a) != 0 || !a) {
          ADD_FAILURE() << "no pair " << p + 1 << " with frame " << n;
          continue;
        }
        EXPECT_GE(a->length, 4u) << "pair " << p + 1 << " of frame " << n;
        if (a->length >= 4) {
          EXPECT_EQ(reinterpret_cast<const int32_t*>(a->data)[0], firstSample(number, p))
              << "pair " << p + 1 << " of frame " << n;
        }
        if (pairTime == PairTime::Picture) {
          EXPECT_EQ(a->ms, v->ms) << "pair " << p + 1 << " of frame " << n;
        } else if (n > 0) {
          EXPECT_EQ(int64_t(a->ms) * 1000, got[n - 1].cardUs) << "pair " << p + 1 << " of frame " << n;
        }
        avFreeFrame(&h, 3u << (2 * p), 0, a);
      }
      if (after) after(n, v);
      avFreeFrame(&h, 1, 1, v);
      v = nullptr;
    }
  }
  return got;
}

} // namespace realtime
