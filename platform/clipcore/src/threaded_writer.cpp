// Threaded writer: one thread per writer ("mftwWrite") drains a bounded queue
// of frames into the handle with mfWriteFrame / mfWriteFrameUnc, in the order
// they were given.
//
// Each write copies the caller's record and data (and its aux area) into a
// frame of our own, so the caller may reuse its record as soon as the call
// returns; a full queue makes the caller wait for room. The overlapped
// argument is not handed on: the write happens later on another thread,
// where the caller's request block may no longer exist.
//
// The first write that fails is kept: the frames queued behind it are
// dropped, and every later call and the close answer that result. Close
// writes what is queued, stops the thread and answers the first error (0
// when every write succeeded). One caller thread at a time per writer.
#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "clipcore.h"
#include "framemem.h"
#include "kvlog.h"
#include "kvresult.h"
#include "kvtypes.h"

namespace clipcore {
// Tests put their own sink in place of the handle's write calls, to see the
// order of writes and to make one fail. Not for use outside tests.
using ThreadedWriteSink = uint32_t (*)(void* context, bool uncompressed, uint32_t frame, uint32_t count,
                                       uint32_t channelMask, uint32_t type, DFRAME* rec, uint32_t flags);
void mftwSetSinkForTests(MFTWHANDLE w, ThreadedWriteSink sink, void* context);
} // namespace clipcore

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kMaxDepth = 64;

struct Item {
  bool uncompressed;
  uint32_t frame;
  uint32_t count;
  uint32_t channelMask;
  uint32_t type;
  uint32_t flags;
  DFRAME* f;
};

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// A frame of our own holding the caller's record, data and aux area. The
// data keeps the caller's whole buffer (its capacity, or its length when no
// capacity is given), as writers may read a fixed frame size.
uint32_t copyIn(const char* call, const DFRAME* rec, DFRAME** out)
{
  const uint32_t bytes = rec->capacity ? rec->capacity : rec->length;
  if (rec->length > bytes || (bytes && !rec->data)) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): %s: record of %u bytes in a buffer of %u bytes", call,
              rec->length, rec->data ? bytes : 0u);
    return kFail;
  }
  const uint32_t aux = (rec->aux && rec->auxSize) ? rec->auxSize : 0;
  const uint64_t auxAt = (uint64_t(bytes) + 63) / 64 * 64;
  const uint64_t total = aux ? auxAt + aux : bytes;
  if (total > 0xFFFFFFFFull) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): %s: frame of %u + %u bytes is too large", call, bytes, aux);
    return kFail;
  }
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, uint32_t(total), DFRAME_RECORD_SIZE, &f) != 0 || !f) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): %s: no memory for a copy of %u bytes", call, uint32_t(total));
    return KVERR_PE_NO_FRAME_MEMORY;
  }
  uint8_t* buf = f->data;
  auto* d = reinterpret_cast<uint8_t*>(f);
  const auto* s = reinterpret_cast<const uint8_t*>(rec);
  // Everything but the links, the aux pointer and the data pointer.
  memcpy(d + offsetof(DFRAME, version), s + offsetof(DFRAME, version), offsetof(DFRAME, aux) - offsetof(DFRAME, version));
  memcpy(d + offsetof(DFRAME, reserved8284), s + offsetof(DFRAME, reserved8284),
         offsetof(DFRAME, data) - offsetof(DFRAME, reserved8284));
  memcpy(d + offsetof(DFRAME, length), s + offsetof(DFRAME, length), sizeof(DFRAME) - offsetof(DFRAME, length));
  if (bytes) memcpy(buf, rec->data, bytes);
  dframeSetData(f, bytes ? buf : nullptr, bytes);
  f->length = rec->length;
  if (aux) {
    memcpy(buf + auxAt, rec->aux, aux);
    f->aux = buf + auxAt;
    f->auxSize = aux;
  } else {
    f->aux = nullptr;
    f->auxSize = 0;
  }
  *out = f;
  return 0;
}

} // namespace

struct MFTWRITER {
  MFHANDLE h = nullptr;
  uint32_t depth = 1;
  std::mutex m;
  std::condition_variable work; // the thread: a frame is queued, or stop
  std::condition_variable room; // callers: the queue shrank
  std::deque<Item> queue;
  bool writing = false;         // the thread holds a frame taken off the queue
  uint32_t firstError = 0;
  bool stop = false;
  clipcore::ThreadedWriteSink sink = nullptr;
  void* sinkContext = nullptr;
  std::thread worker;

  uint32_t write(Item& it)
  {
    if (sink) return sink(sinkContext, it.uncompressed, it.frame, it.count, it.channelMask, it.type, it.f, it.flags);
    if (it.uncompressed)
      return mfWriteFrameUnc(&h, it.frame, it.count, it.channelMask, it.type, it.f, nullptr, it.flags);
    return mfWriteFrame(&h, it.frame, it.count, it.channelMask, it.type, it.f, nullptr);
  }

  void run()
  {
    pthread_setname_np(pthread_self(), "mftwWrite");
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      work.wait(lk, [this] { return stop || !queue.empty(); });
      if (queue.empty()) return; // stopping, and all written
      Item it = queue.front();
      queue.pop_front();
      writing = true;
      lk.unlock();
      const uint32_t r = write(it);
      freeFrame(it.f);
      lk.lock();
      writing = false;
      if (r != 0 && firstError == 0) {
        firstError = r;
        ErrFmtOut(KV_SEV_ERROR, 0, 0,
                  "ERROR(clipcore): threaded write of frame %u failed (0x%08X); %u queued frames dropped", it.frame,
                  r, uint32_t(queue.size()));
        for (Item& q : queue) freeFrame(q.f);
        queue.clear();
      }
      room.notify_all();
    }
  }

  uint32_t enqueue(bool uncompressed, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                   DFRAME* rec, KV_OVERLAPPED* ov, uint32_t flags)
  {
    if (!rec) { // a size question: nothing to queue
      if (uncompressed) return mfWriteFrameUnc(&h, frame, count, channelMask, type, nullptr, ov, flags);
      return mfWriteFrame(&h, frame, count, channelMask, type, nullptr, ov);
    }
    {
      std::lock_guard<std::mutex> lk(m);
      if (firstError) return firstError;
    }
    Item it{uncompressed, frame, count, channelMask, type, flags, nullptr};
    const uint32_t c = copyIn(uncompressed ? "mftwWriteFrameUnc" : "mftwWriteFrame", rec, &it.f);
    if (c != 0) return c;
    std::unique_lock<std::mutex> lk(m);
    room.wait(lk, [this] { return firstError != 0 || queue.size() + (writing ? 1u : 0u) < depth; });
    if (firstError) {
      freeFrame(it.f);
      return firstError;
    }
    queue.push_back(it);
    work.notify_one();
    return 0;
  }
};

namespace clipcore {
void mftwSetSinkForTests(MFTWHANDLE w, ThreadedWriteSink sink, void* context)
{
  if (!w) return;
  std::lock_guard<std::mutex> lk(w->m);
  w->sink = sink;
  w->sinkContext = context;
}
} // namespace clipcore

extern "C" {

MFTWHANDLE mftwOpen(MFHANDLE h, uint32_t queueDepth)
{
  if (!h) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftwOpen: no media handle");
    return nullptr;
  }
  MFTWRITER* w = new (std::nothrow) MFTWRITER;
  if (!w) return nullptr;
  w->h = h;
  w->depth = queueDepth == 0 ? 1 : (queueDepth > kMaxDepth ? kMaxDepth : queueDepth);
  try {
    w->worker = std::thread([w] { w->run(); });
  } catch (const std::exception& e) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftwOpen: cannot start the write thread: %s", e.what());
    delete w;
    return nullptr;
  }
  return w;
}

uint32_t mftwWriteFrame(MFTWHANDLE w, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                        DFRAME* rec, KV_OVERLAPPED* ov)
{
  if (!w) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftwWriteFrame: no writer");
    return kFail;
  }
  return w->enqueue(false, frame, count, channelMask, type, rec, ov, 0);
}

uint32_t mftwWriteFrameUnc(MFTWHANDLE w, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                           DFRAME* rec, KV_OVERLAPPED* ov, uint32_t flags)
{
  if (!w) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftwWriteFrameUnc: no writer");
    return kFail;
  }
  return w->enqueue(true, frame, count, channelMask, type, rec, ov, flags);
}

uint32_t mftwQueuedFrames(MFTWHANDLE w)
{
  if (!w) return 0;
  std::lock_guard<std::mutex> lk(w->m);
  return uint32_t(w->queue.size()) + (w->writing ? 1u : 0u);
}

uint32_t mftwClose(MFTWHANDLE w)
{
  if (!w) return kFail;
  {
    std::lock_guard<std::mutex> lk(w->m);
    w->stop = true;
  }
  w->work.notify_all();
  if (w->worker.joinable()) w->worker.join();
  const uint32_t r = w->firstError;
  for (Item& it : w->queue) freeFrame(it.f);
  delete w;
  return r;
}

} // extern "C"
