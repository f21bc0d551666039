// Tests of the threaded reader over the test plug-in: every frame it hands
// out equals a direct read of that frame, whatever the order, speed and
// direction; the read-ahead window stays bounded; close never hangs or
// leaks; errors reach the caller for their own frame.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "framemem.h"
#include "hosttest.h"
#include "mediacmd.h"
#include "testfake.h"

namespace {

constexpr int32_t kSpeed1 = MEDIACMD_SPEED_UNIT;
constexpr uint64_t kDepth = 8; // frames read ahead unless set

uint64_t liveRecords()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  return s.liveRecords;
}

uint64_t allocations()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  return s.allocations;
}

// A frame record with its own buffer.
struct Frame {
  explicit Frame(uint32_t bytes)
  {
    EXPECT_EQ(DFrameMem(DFM_ALLOC_HEAP, bytes, DFRAME_RECORD_SIZE, &f), 0);
  }
  ~Frame()
  {
    if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  DFRAME* f = nullptr;
};

class ThreadedReader : public ::testing::Test {
protected:
  void open(uint32_t frames, int w = 64, int h = 16, uint32_t pairs = 1)
  {
    hosttest::useTestPlugins();
    const std::string name = "reader_" + std::to_string(frames) + "_" + std::to_string(w) + "x" +
                             std::to_string(h) + ".tfk";
    path_ = hosttest::writeFile(name, "TFK1 w=" + std::to_string(w) + " h=" + std::to_string(h) +
                                          " fcc=yuv2 frames=" + std::to_string(frames) +
                                          " pairs=" + std::to_string(pairs) + " seed=" + std::to_string(kSeed) +
                                          "\n");
    file_ = hosttest::openRead(path_);
    ASSERT_NE(file_, nullptr);
    frames_ = frames;
    bytes_ = uint32_t(w) * uint32_t(h) * 2;
    baseline_ = liveRecords();
    reader_ = mftrOpen(file_);
    ASSERT_NE(reader_, nullptr);
  }

  void TearDown() override
  {
    if (reader_) {
      EXPECT_EQ(mftrClose(reader_), 0u);
    }
    reader_ = nullptr;
    if (file_) {
      EXPECT_EQ(liveRecords(), baseline_) << "the reader left frames behind";
      mfClose(&file_);
    }
    if (!path_.empty()) unlink(path_.c_str());
  }

  // Reads `frame` through the reader at the given transport state and
  // speed, and checks it against a direct read of the same frame.
  void readAndCompare(uint32_t frame, int32_t state, int32_t speed)
  {
    SCOPED_TRACE("frame " + std::to_string(frame));
    Frame got(bytes_), want(bytes_);
    ASSERT_EQ(mftrSetReadSpeed(reader_, state, speed), 0u);
    const uint32_t r = mftrReadFrameUnc(reader_, frame, 1, 1, 1, got.f, nullptr, 0);
    const uint32_t d = mfReadFrameUnc(&file_, frame, 1, 1, 1, want.f, nullptr, 0);
    ASSERT_EQ(r, d);
    if (r != 0) return;
    ASSERT_EQ(got.f->length, want.f->length);
    ASSERT_EQ(0, memcmp(got.f->data, want.f->data, want.f->length));
    EXPECT_EQ(got.f->frameNumber, want.f->frameNumber);
    EXPECT_EQ(got.f->flags, want.f->flags);
    EXPECT_EQ(got.f->tc1, want.f->tc1);
    EXPECT_EQ(got.f->positionFlags, want.f->positionFlags);
    // And it is that frame's picture.
    for (uint32_t i = 0; i < bytes_; i += 97) ASSERT_EQ(got.f->data[i], testfakeVideoByte(kSeed, frame, i));
  }

  static constexpr uint32_t kSeed = 5;
  std::string path_;
  MFHANDLE file_ = nullptr;
  MFTRHANDLE reader_ = nullptr;
  uint32_t frames_ = 0;
  uint32_t bytes_ = 0;
  uint64_t baseline_ = 0;
};

TEST_F(ThreadedReader, PlayInOrderEqualsDirectReads)
{
  open(40);
  EXPECT_EQ(mftrReadFrameUnc(reader_, 0, 1, 1, 1, nullptr, nullptr, 0), bytes_);
  for (uint32_t f = 0; f < frames_; ++f) readAndCompare(f, 2, kSpeed1);
  // Past the end: the plug-in's error, for that frame, every time it is asked.
  readAndCompare(frames_, 2, kSpeed1);
  readAndCompare(frames_ + 1, 2, kSpeed1);
  readAndCompare(frames_, 2, kSpeed1);
  // And the file is still readable behind it.
  readAndCompare(frames_ - 1, 2, kSpeed1);
}

TEST_F(ThreadedReader, SpeedsAndDirections)
{
  open(200);
  struct Case {
    double speed;
    double from;
    int reads;
  };
  const Case cases[] = {
    {1.0, 0, 30},  {-1.0, 199, 30}, {2.0, 10, 30}, {-2.0, 150, 30}, {3.5, 0, 25},
    {0.25, 40, 20}, {-0.5, 120, 20}, {8.0, 5, 20}, {1.0, 100, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    const int32_t speed = int32_t(c.speed * kSpeed1);
    double pos = c.from;
    int prev = -1;
    for (int i = 0; i < c.reads && pos >= 0 && pos < 200; ++i, pos += c.speed) {
      const int f = int(pos);
      if (f == prev) continue; // slow play shows a frame more than once but loads it once
      prev = f;
      readAndCompare(uint32_t(f), 2, speed);
    }
  }
}

TEST_F(ThreadedReader, RandomSeeksWhilePlayingAndPaused)
{
  open(500);
  std::mt19937 rng(17);
  for (int i = 0; i < 200; ++i) {
    const uint32_t f = rng() % 520; // some past the end
    const int32_t state = int32_t(rng() % 3);
    const int32_t speed = state == 2 ? int32_t((int(rng() % 9) - 4) * kSpeed1) : 0;
    readAndCompare(f, state, speed);
    // Now and then a run of frames from there.
    if (rng() % 4 == 0)
      for (uint32_t k = 1; k < 6; ++k) readAndCompare(f + k, 2, kSpeed1);
  }
}

TEST_F(ThreadedReader, PauseAndStopReadNothingAhead)
{
  open(50);
  const uint64_t before = allocations();
  for (uint32_t f : {3u, 4u, 5u, 20u}) {
    readAndCompare(f, 1, 0);
    readAndCompare(f, 0, 0);
  }
  // The reads went straight into the caller's records (two per round here).
  EXPECT_EQ(allocations() - before, 8u * 2);
}

TEST_F(ThreadedReader, ReadAheadWindowStaysBounded)
{
  open(100000);
  Frame got(bytes_);
  uint64_t most = 0;
  for (uint32_t f = 0; f < 400; ++f) {
    ASSERT_EQ(mftrSetReadSpeed(reader_, 2, kSpeed1), 0u);
    ASSERT_EQ(mftrReadFrameUnc(reader_, f, 1, 1, 1, got.f, nullptr, 0), 0u);
    ASSERT_EQ(got.f->frameNumber, int32_t(f));
    most = std::max(most, liveRecords() - baseline_ - 1);
  }
  // Give the window time to fill up while nobody reads, then look again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (liveRecords() - baseline_ - 1 < kDepth && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  most = std::max(most, liveRecords() - baseline_ - 1);
  EXPECT_EQ(liveRecords() - baseline_ - 1, kDepth) << "the window did not fill";
  EXPECT_LE(most, kDepth);
}

// A caller that queues frames itself asks for a shallower window; the depth
// is kept within 1 to 16.
TEST_F(ThreadedReader, ReadAheadDepthIsTheCallersChoice)
{
  open(1000);
  EXPECT_EQ(mftrSetReadAhead(reader_, 0), 0xFFFFFFFFu);
  EXPECT_EQ(mftrSetReadAhead(reader_, 17), 0xFFFFFFFFu);
  EXPECT_EQ(mftrSetReadAhead(nullptr, 2), 0xFFFFFFFFu);
  for (uint64_t depth : {2u, 16u, 1u}) {
    SCOPED_TRACE(depth);
    ASSERT_EQ(mftrSetReadAhead(reader_, uint32_t(depth)), 0u);
    Frame got(bytes_);
    const uint32_t from = uint32_t(depth) * 50;
    for (uint32_t f = from; f < from + 20; ++f) readAndCompare(f, 2, kSpeed1);
    ASSERT_EQ(mftrSetReadSpeed(reader_, 2, kSpeed1), 0u);
    ASSERT_EQ(mftrReadFrameUnc(reader_, from + 20, 1, 1, 1, got.f, nullptr, 0), 0u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (liveRecords() - baseline_ - 1 < depth && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(liveRecords() - baseline_ - 1, depth);
    readAndCompare(from + 21, 1, 0); // served from the window, which stops
  }
}

TEST_F(ThreadedReader, FramesReadAheadAreServedFromTheWindow)
{
  open(100);
  {
    Frame got(bytes_);
    ASSERT_EQ(mftrSetReadSpeed(reader_, 2, kSpeed1), 0u);
    ASSERT_EQ(mftrReadFrameUnc(reader_, 10, 1, 1, 1, got.f, nullptr, 0), 0u);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (liveRecords() - baseline_ < kDepth && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(liveRecords() - baseline_, kDepth);
  // Paused now: nothing more is read ahead, and each frame of the window
  // leaves it as it is handed out.
  const uint32_t last = 10 + uint32_t(kDepth);
  for (uint32_t f = 11; f <= last; ++f) {
    readAndCompare(f, 1, 0);
    EXPECT_EQ(liveRecords() - baseline_, last - f);
  }
  readAndCompare(last + 1, 1, 0);
  readAndCompare(11, 1, 0);
}

// Frames of the window reach the caller without a copy: its record gets the
// window's buffer and the window takes the record's old one, which leaves
// with it. Records whose buffer cannot change hands get a copy.
TEST_F(ThreadedReader, WindowFramesAreHandedOverInTheCallersRecord)
{
  open(300, 640, 480); // big enough that size classes do not hide the room
  struct Case {
    const char* what;
    uint32_t extra;  // capacity beyond the frame
    uint32_t leadIn; // data pointer advanced by (a black lead-in)
    bool shared;     // another record shows the buffer
    bool foreign;    // not a frame-memory record
    bool exchanged;
  };
  const Case cases[] = {
      {"record of the frame's size", 0, 0, false, false, true},
      {"a little room to spare", 1000, 0, false, false, true},
      {"twice the room", 0xFFFFFFFFu, 0, false, false, false},
      {"black lead-in", 0, 4096, false, false, false},
      {"shared buffer", 0, 0, true, false, false},
      {"foreign record", 0, 0, false, true, false},
  };
  uint32_t from = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t extra = c.extra == 0xFFFFFFFFu ? bytes_ : c.extra;
    Frame own(bytes_ + extra + c.leadIn);
    DFRAME* rec = own.f;
    if (c.leadIn) {
      memset(rec->data, 0x10, c.leadIn);
      dframeSetData(rec, rec->data + c.leadIn, bytes_ + extra);
    }
    DFRAME* dup = nullptr;
    if (c.shared) {
      ASSERT_EQ(DFrameMem(DFM_SHARE, 0, reinterpret_cast<uintptr_t>(&rec), &dup), 0);
    }
    alignas(64) uint8_t foreign[DFRAME_RECORD_SIZE] = {};
    std::vector<uint8_t> foreignData(bytes_);
    if (c.foreign) {
      rec = reinterpret_cast<DFRAME*>(foreign);
      rec->version = DFRAME_VERSION;
      dframeSetData(rec, foreignData.data(), bytes_);
    }
    ASSERT_EQ(mftrSetReadSpeed(reader_, 2, kSpeed1), 0u);
    ASSERT_EQ(mftrReadFrameUnc(reader_, from, 1, 1, 1, rec, nullptr, 0), 0u);
    // Wait for the next frame to be in the window (two frames of it: one
    // may still be the last case's, dropped when its read returns).
    const uint64_t mine = (c.foreign ? 0u : 1u) + (dup ? 1u : 0u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (liveRecords() - baseline_ < mine + 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint8_t* const before = rec->data;
    const uint32_t capacity = rec->capacity;
    ASSERT_EQ(mftrSetReadSpeed(reader_, 1, 0), 0u);
    ASSERT_EQ(mftrReadFrameUnc(reader_, from + 1, 1, 1, 1, rec, nullptr, 0), 0u);
    EXPECT_EQ(rec->data != before, c.exchanged);
    EXPECT_EQ(rec->capacity, capacity);
    EXPECT_EQ(rec->length, bytes_);
    EXPECT_EQ(rec->frameNumber, int32_t(from + 1));
    for (uint32_t i = 0; i < bytes_; i += 7) ASSERT_EQ(rec->data[i], testfakeVideoByte(kSeed, from + 1, i));
    for (uint32_t i = 1; i <= c.leadIn; i += 511) ASSERT_EQ(rec->data[-int64_t(i)], 0x10);
    if (dup) {
      uint8_t* const shown = dframeData(dup);
      EXPECT_TRUE(shown == dframeData(rec)); // the one buffer both show
      EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &dup), 0);
    }
    from += 40;
  }
}

TEST_F(ThreadedReader, LargeFramesAreBoundedByBytes)
{
  open(1000, 4096, 4096, 0); // 32 MiB a frame
  Frame got(bytes_);
  ASSERT_EQ(mftrSetReadSpeed(reader_, 2, kSpeed1), 0u);
  ASSERT_EQ(mftrReadFrameUnc(reader_, 0, 1, 1, 1, got.f, nullptr, 0), 0u);
  DFRAMEMEM_STATS s{};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  uint64_t held = 0;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    DFrameMemGetStats(&s);
    held = s.liveRecords - baseline_ - 1;
  } while (held < 2 && std::chrono::steady_clock::now() < until);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  DFrameMemGetStats(&s);
  held = s.liveRecords - baseline_ - 1;
  EXPECT_GE(held, 1u);
  EXPECT_LT(held, kDepth) << "32 MiB frames must stop the window before its depth";
  EXPECT_LE(held * bytes_, 64ull << 20);
  ASSERT_EQ(mftrReadFrameUnc(reader_, 1, 1, 1, 1, got.f, nullptr, 0), 0u);
  EXPECT_EQ(got.f->data[12345], testfakeVideoByte(kSeed, 1, 12345));
}

TEST_F(ThreadedReader, CloseDuringReadAheadLeavesNothing)
{
  open(1000);
  ASSERT_EQ(mftrClose(reader_), 0u);
  reader_ = nullptr;
  Frame got(bytes_);
  const uint64_t base = liveRecords();
  for (int i = 0; i < 30; ++i) {
    MFTRHANDLE r = mftrOpen(file_);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(mftrSetReadSpeed(r, 2, (i & 1) ? -kSpeed1 : kSpeed1), 0u);
    ASSERT_EQ(mftrReadFrameUnc(r, 500 + uint32_t(i), 1, 1, 1, got.f, nullptr, 0), 0u);
    if (i % 3 == 0) {
      ASSERT_EQ(mftrReadFrameUnc(r, 501 + uint32_t(i), 1, 1, 1, got.f, nullptr, 0), 0u);
    }
    EXPECT_EQ(mftrClose(r), 0u); // read-ahead may be in flight
    EXPECT_EQ(liveRecords(), base);
  }
  // A reader that never read closes too.
  MFTRHANDLE idle = mftrOpen(file_);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(mftrClose(idle), 0u);
}

TEST_F(ThreadedReader, AudioAndOtherRequestsGoStraightThrough)
{
  open(20);
  const uint32_t abytes = mfReadFrameUnc(&file_, 0, 1, 3, 0, nullptr, nullptr, 0xFFFFFFFFu);
  ASSERT_GT(abytes, 0u);
  EXPECT_EQ(mftrReadFrameUnc(reader_, 0, 1, 3, 0, nullptr, nullptr, 0xFFFFFFFFu), abytes);
  Frame got(abytes + 1024), want(abytes + 1024);
  ASSERT_EQ(mftrSetReadSpeed(reader_, 2, kSpeed1), 0u);
  for (uint32_t f = 0; f < 5; ++f) {
    ASSERT_EQ(mftrReadFrameUnc(reader_, f * 1600, 1600, 3, 0, got.f, nullptr, 0xFFFFFFFFu),
              mfReadFrameUnc(&file_, f * 1600, 1600, 3, 0, want.f, nullptr, 0xFFFFFFFFu));
    ASSERT_EQ(got.f->length, want.f->length);
    EXPECT_EQ(0, memcmp(got.f->data, want.f->data, want.f->length));
  }
  // Audio of a pair the file lacks: the plug-in's answer.
  EXPECT_EQ(mftrReadFrameUnc(reader_, 0, 1600, 3u << 10, 0, got.f, nullptr, 0xFFFFFFFFu),
            mfReadFrameUnc(&file_, 0, 1600, 3u << 10, 0, want.f, nullptr, 0xFFFFFFFFu));
}

TEST_F(ThreadedReader, RecordTooSmallIsRefusedWithoutOverrun)
{
  open(20);
  ASSERT_EQ(mftrSetReadSpeed(reader_, 2, kSpeed1), 0u);
  Frame big(bytes_), small(bytes_);
  ASSERT_EQ(mftrReadFrameUnc(reader_, 0, 1, 1, 1, big.f, nullptr, 0), 0u);
  small.f->capacity = bytes_ / 2;
  memset(small.f->data, 0x5A, bytes_);
  // From the window (if read ahead by now) or directly: refused either way.
  for (uint32_t f = 1; f < 4; ++f) {
    EXPECT_NE(mftrReadFrameUnc(reader_, f, 1, 1, 1, small.f, nullptr, 0), 0u);
    for (uint32_t i = bytes_ / 2; i < bytes_; ++i) ASSERT_EQ(small.f->data[i], 0x5A);
  }
  // With room again, the same frames are served.
  for (uint32_t f = 1; f < 4; ++f) readAndCompare(f, 2, kSpeed1);
  EXPECT_EQ(mftrReadFrameUnc(nullptr, 0, 1, 1, 1, big.f, nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(mftrClose(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(mftrOpen(nullptr), nullptr);
}

TEST_F(ThreadedReader, SetModeIsForwarded)
{
  open(20);
  MEDIACMD a, b;
  initMediaCmd(&a, MCMD_GET_ITEM);
  a.item = 150;
  a.value = 4114;
  a.flags = 0x10040;
  b = a;
  EXPECT_EQ(mftrSetMode(reader_, &a), mfSetMode(&file_, &b));
  EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
  // Frames read after a mode change are still right.
  for (uint32_t f = 0; f < 5; ++f) readAndCompare(f, 2, kSpeed1);
}

} // namespace
