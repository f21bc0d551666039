// Tests of the threaded writer: frames reach the file in order as copies
// taken at the call, the queue is bounded, the first write error is kept and
// answered by every later call and by close, and close drains the queue and
// leaves no frame behind. The order and failure cases watch the writes
// through the writer's test sink; the drain and error cases also run against
// the test plug-in.
#include <gtest/gtest.h>

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "framemem.h"
#include "hosttest.h"
#include "testfake.h"

namespace clipcore {
using ThreadedWriteSink = uint32_t (*)(void* context, bool uncompressed, uint32_t frame, uint32_t count,
                                       uint32_t channelMask, uint32_t type, DFRAME* rec, uint32_t flags);
void mftwSetSinkForTests(MFTWHANDLE w, ThreadedWriteSink sink, void* context);
} // namespace clipcore

namespace {

uint64_t liveRecords()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  return s.liveRecords;
}

struct Seen {
  bool uncompressed;
  uint32_t frame, count, mask, type, flags;
  uint32_t length;
  std::vector<uint8_t> data;
  std::vector<uint8_t> aux;
  int32_t frameNumber;
  uint32_t tc1;
  uint32_t queuedDuring;
};

// Records every write; can hold writes back and fail one.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Seen> seen;
  bool gateOpen = true;
  uint32_t failFrame = 0xFFFFFFFEu;
  uint32_t failCode = 0xE802300Fu;
  MFTWHANDLE writer = nullptr;

  static uint32_t sink(void* ctx, bool unc, uint32_t frame, uint32_t count, uint32_t mask, uint32_t type,
                       DFRAME* rec, uint32_t flags)
  {
    auto* r = static_cast<Recorder*>(ctx);
    const uint32_t queued = mftwQueuedFrames(r->writer);
    std::unique_lock<std::mutex> lk(r->m);
    r->cv.wait(lk, [r] { return r->gateOpen; });
    Seen s{unc, frame, count, mask, type, flags, rec->length, {}, {}, rec->frameNumber, rec->tc1, queued};
    s.data.assign(rec->data, rec->data + rec->length);
    if (rec->aux) s.aux.assign(rec->aux, rec->aux + rec->auxSize);
    r->seen.push_back(std::move(s));
    r->cv.notify_all();
    return frame == r->failFrame ? r->failCode : 0;
  }

  void open(bool g)
  {
    std::lock_guard<std::mutex> lk(m);
    gateOpen = g;
    cv.notify_all();
  }

  void waitFor(size_t n)
  {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return seen.size() >= n; });
  }
};

class ThreadedWriter : public ::testing::Test {
protected:
  void SetUp() override
  {
    hosttest::useTestPlugins();
    fake_ = hosttest::counters("kvx_testfake.k3q");
    ASSERT_NE(fake_, nullptr);
    out_ = hosttest::tempDir() + "threaded_writer_out.tfw";
    file_ = mfOpen(out_.c_str(), MF_ACCESS_WRITE, 1, nullptr, KV_CREATE_ALWAYS, 0x80, MF_TYPE_HOST_PICKS);
    ASSERT_NE(file_, nullptr);
    baseline_ = liveRecords();
  }
  void TearDown() override
  {
    EXPECT_EQ(liveRecords(), baseline_) << "the writer left frames behind";
    if (file_) mfClose(&file_);
    unlink(out_.c_str());
  }

  MFTWHANDLE openWriter(uint32_t depth, Recorder* rec)
  {
    MFTWHANDLE w = mftwOpen(file_, depth);
    EXPECT_NE(w, nullptr);
    if (rec) {
      rec->writer = w;
      clipcore::mftwSetSinkForTests(w, &Recorder::sink, rec);
    }
    return w;
  }

  TestFakeCounters* fake_ = nullptr;
  std::string out_;
  MFHANDLE file_ = nullptr;
  uint64_t baseline_ = 0;
};

// A caller's record on the stack, as callers keep them, with its own data.
struct CallerFrame {
  DFRAME rec;
  std::vector<uint8_t> data;
  explicit CallerFrame(uint32_t bytes) : data(bytes)
  {
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    dframeSetData(&rec, data.data(), bytes);
  }
  void fill(uint32_t n)
  {
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(n * 31 + i);
    rec.length = uint32_t(data.size()) - (n % 7);
    rec.frameNumber = int32_t(n);
    rec.tc1 = 1000 + n;
  }
};

TEST_F(ThreadedWriter, WritesInOrderCopiesTakenAtTheCall)
{
  Recorder r;
  MFTWHANDLE w = openWriter(3, &r);
  CallerFrame cf(4096);
  uint8_t aux[32];
  for (uint32_t n = 0; n < 40; ++n) {
    cf.fill(n);
    memset(aux, int(n), sizeof aux);
    cf.rec.aux = (n % 5 == 0) ? aux : nullptr;
    cf.rec.auxSize = (n % 5 == 0) ? sizeof aux : 0;
    const uint32_t res = (n & 1) ? mftwWriteFrame(w, 0xFFFFFFFFu, 1, 1, 1, &cf.rec, nullptr)
                                 : mftwWriteFrameUnc(w, n, 1, 1, 1, &cf.rec, nullptr, 0x77);
    ASSERT_EQ(res, 0u);
    // The caller scribbles over its record at once.
    memset(cf.data.data(), 0xEE, cf.data.size());
    memset(aux, 0xEE, sizeof aux);
  }
  EXPECT_EQ(mftwClose(w), 0u);
  ASSERT_EQ(r.seen.size(), 40u);
  for (uint32_t n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    const Seen& s = r.seen[n];
    CallerFrame want(4096);
    want.fill(n);
    EXPECT_EQ(s.uncompressed, (n & 1) == 0);
    EXPECT_EQ(s.frame, (n & 1) ? 0xFFFFFFFFu : n);
    EXPECT_EQ(s.flags, (n & 1) ? 0u : 0x77u);
    EXPECT_EQ(s.frameNumber, int32_t(n));
    EXPECT_EQ(s.tc1, 1000 + n);
    ASSERT_EQ(s.length, want.rec.length);
    EXPECT_EQ(0, memcmp(s.data.data(), want.data.data(), s.length));
    if (n % 5 == 0) {
      ASSERT_EQ(s.aux.size(), sizeof aux);
      EXPECT_EQ(s.aux[0], uint8_t(n));
      EXPECT_EQ(s.aux[31], uint8_t(n));
    } else {
      EXPECT_TRUE(s.aux.empty());
    }
  }
}

TEST_F(ThreadedWriter, FullQueueHoldsTheCallerBack)
{
  Recorder r;
  r.open(false); // the first write waits in the sink
  MFTWHANDLE w = openWriter(2, &r);
  CallerFrame cf(256);
  cf.fill(0);
  ASSERT_EQ(mftwWriteFrameUnc(w, 0, 1, 1, 1, &cf.rec, nullptr, 0), 0u);
  ASSERT_EQ(mftwWriteFrameUnc(w, 1, 1, 1, 1, &cf.rec, nullptr, 0), 0u);
  EXPECT_EQ(mftwQueuedFrames(w), 2u);
  // A third write has no room until the sink lets frame 0 through.
  std::thread third([&] { EXPECT_EQ(mftwWriteFrameUnc(w, 2, 1, 1, 1, &cf.rec, nullptr, 0), 0u); });
  r.open(true);
  third.join();
  EXPECT_EQ(mftwClose(w), 0u);
  ASSERT_EQ(r.seen.size(), 3u);
  for (uint32_t n = 0; n < 3; ++n) {
    EXPECT_EQ(r.seen[n].frame, n);
    EXPECT_LE(r.seen[n].queuedDuring, 2u);
  }
}

TEST_F(ThreadedWriter, FirstErrorIsKeptAndQueuedFramesDropped)
{
  Recorder r;
  r.failFrame = 3;
  MFTWHANDLE w = openWriter(8, &r);
  CallerFrame cf(1024);
  for (uint32_t n = 0; n <= 3; ++n) {
    cf.fill(n);
    ASSERT_EQ(mftwWriteFrameUnc(w, n, 1, 1, 1, &cf.rec, nullptr, 0), 0u);
  }
  r.waitFor(4);
  // The failure lands just after the sink returns; the next calls see it.
  uint32_t res = 0;
  for (uint32_t n = 4; n < 200 && res == 0; ++n) res = mftwWriteFrameUnc(w, n, 1, 1, 1, &cf.rec, nullptr, 0);
  EXPECT_EQ(res, r.failCode);
  EXPECT_EQ(mftwWriteFrame(w, 500, 1, 1, 1, &cf.rec, nullptr), r.failCode);
  EXPECT_EQ(mftwWriteFrameUnc(w, 501, 1, 1, 1, &cf.rec, nullptr, 0), r.failCode);
  EXPECT_EQ(mftwClose(w), r.failCode);
  // Nothing after the failed frame was written, whatever was queued behind it.
  for (const Seen& s : r.seen) EXPECT_LE(s.frame, 200u);
  for (size_t i = 0; i < r.seen.size(); ++i) EXPECT_EQ(r.seen[i].frame, uint32_t(i));
  const size_t afterFailure = r.seen.size() - 4;
  EXPECT_EQ(afterFailure, 0u);
}

TEST_F(ThreadedWriter, CloseDrainsTheQueueIntoThePlugin)
{
  const int before = fake_->writes.load();
  MFTWHANDLE w = openWriter(2, nullptr);
  CallerFrame cf(2048);
  for (uint32_t n = 0; n < 50; ++n) {
    cf.fill(n);
    ASSERT_EQ(mftwWriteFrameUnc(w, 0xFFFFFFFFu, 1, 1, 1, &cf.rec, nullptr, 0), 0u);
    EXPECT_LE(mftwQueuedFrames(w), 2u);
  }
  EXPECT_EQ(mftwClose(w), 0u);
  EXPECT_EQ(fake_->writes.load() - before, 50);
  // A size question is answered at once, as the handle answers it.
  MFTWHANDLE w2 = openWriter(2, nullptr);
  EXPECT_EQ(mftwWriteFrameUnc(w2, 0, 1, 1, 1, nullptr, nullptr, 0), mfWriteFrameUnc(&file_, 0, 1, 1, 1, nullptr, nullptr, 0));
  EXPECT_EQ(mftwQueuedFrames(w2), 0u);
  EXPECT_EQ(mftwClose(w2), 0u);
}

TEST_F(ThreadedWriter, PluginWriteFailureReachesCloseAndLaterCalls)
{
  // A file opened for reading: the plug-in refuses every write.
  const std::string src = hosttest::writeFile("threaded_writer_src.tfk", "TFK1 w=16 h=4 fcc=yuv2 frames=3\n");
  MFHANDLE rd = hosttest::openRead(src);
  ASSERT_NE(rd, nullptr);
  CallerFrame cf(128);
  cf.fill(1);
  const uint32_t direct = mfWriteFrameUnc(&rd, 0, 1, 1, 1, &cf.rec, nullptr, 0);
  ASSERT_NE(direct, 0u);
  MFTWHANDLE w = mftwOpen(rd, 2);
  ASSERT_NE(w, nullptr);
  uint32_t res = 0;
  for (int n = 0; n < 100 && res == 0; ++n) res = mftwWriteFrameUnc(w, uint32_t(n), 1, 1, 1, &cf.rec, nullptr, 0);
  EXPECT_EQ(res, direct);
  EXPECT_EQ(mftwClose(w), direct);
  mfClose(&rd);
  unlink(src.c_str());
}

TEST_F(ThreadedWriter, BadArguments)
{
  EXPECT_EQ(mftwOpen(nullptr, 2), nullptr);
  EXPECT_EQ(mftwWriteFrameUnc(nullptr, 0, 1, 1, 1, nullptr, nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(mftwClose(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(mftwQueuedFrames(nullptr), 0u);
  Recorder r;
  MFTWHANDLE w = openWriter(0, &r); // depth 0 still writes, one frame at a time
  CallerFrame cf(64);
  cf.fill(2);
  cf.rec.capacity = 10; // claims more data than its buffer holds
  cf.rec.length = 64;
  EXPECT_NE(mftwWriteFrameUnc(w, 0, 1, 1, 1, &cf.rec, nullptr, 0), 0u);
  dframeSetData(&cf.rec, cf.data.data(), uint32_t(cf.data.size()));
  cf.fill(2);
  EXPECT_EQ(mftwWriteFrameUnc(w, 1, 1, 1, 1, &cf.rec, nullptr, 0), 0u);
  EXPECT_EQ(mftwClose(w), 0u); // a refused call is no write error
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].frame, 1u);
}

} // namespace
