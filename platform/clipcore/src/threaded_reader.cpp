// Threaded reader: one thread per reader ("mftrRead") reads pictures ahead
// of the caller with mfReadFrameUnc into frame records of its own, so the
// caller's next picture is usually a copy from memory instead of a file read.
//
// What is read ahead follows mftrSetReadSpeed: while playing (state 2) the
// frames after the last one asked for, in the direction of the speed, one
// frame apart, or trunc(|speed|) frames apart when faster than 1x; while
// paused or stopped nothing (requests are read directly). The window holds
// at most `depth` frames (mftrSetReadAhead, kDefaultDepth unless set) and,
// beyond its first, kWindowBytes bytes, so memory stays flat however long
// the file. A request for a frame the window does not hold (a seek, a change
// of speed, another channel or form) empties it, reads that frame directly
// and starts again behind it.
//
// A frame of the window reaches the caller by exchanging buffers with the
// caller's record (the caller's old buffer leaves with the window's record),
// so a picture is written once, by the plug-in; records the frame memory
// cannot exchange (shared buffers, foreign records, other lead-ins) get a
// copy. Size queries for a frame the window holds are answered from it, so
// they do not wait for the read in flight.
//
// Only single pictures (type 1, count 1, data) go through the window; audio,
// references, size queries and everything else go straight to the handle.
// A read-ahead that fails (end of file, a damaged frame) stops reading ahead
// and is not kept: the request for that frame reads it once more directly
// and hands its result to the caller, so a file that grew meanwhile is read
// and a bad frame's error reaches the caller for that frame only.
//
// Frames of the window come from the frame memory's heap (outside the pool
// limit the engine sets for its own frames) and are freed on every flush
// and at close. One caller thread at a time per reader; its calls and the
// reader's own thread take turns on the handle.
//
// A file whose pictures are stored uncompressed is also read ahead on
// second handles of the same file, each on a thread of its own ("mftrRead2",
// started at the first read-ahead), so several whole frames are read at
// once instead of one after another on the one handle. A second handle
// carries the state of the first (the host plays the calls that set it
// again); every frame is marked with the state count of the handle it was
// read for, and a frame read before a change of state (mfSetSysInfo or a
// set command on the handle, by the caller or through mftrSetMode) is never
// handed out. A second handle that falls behind the first's state is opened
// again; a frame it cannot read (a file that grew since it was opened) is
// read on the first handle instead.
#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "clipcore.h"
#include "framemem.h"
#include "internal.h"
#include "kvlog.h"
#include "kvpool.h"
#include "kvresult.h"
#include "kvtypes.h"

namespace {

// Twice the readers a file of stored pictures gets (the handle and up to
// three second handles): a reader the scheduler holds up with the oldest
// frame leaves the others room to read on. Under load this ran at 0.7-1.0x
// memcpy of the same bytes where 4 frames ran at 0.55-0.8x.
constexpr uint32_t kDefaultDepth = 8;
constexpr uint32_t kMaxDepth = 16;
constexpr uint64_t kWindowBytes = 64ull << 20;
constexpr uint32_t kFail = 0xFFFFFFFFu;
// The caller's record cannot hold the frame (nothing copied).
constexpr uint32_t kErrRecordTooSmall = 0xFFFFFFFEu;
// Second handles at most; one per two CPUs beyond the first two, since the
// reads are bound by memory more than by the CPU.
constexpr int kMaxSecondHandles = 3;

int secondHandles()
{
  return std::max(0, std::min(kMaxSecondHandles, kvCpuCount() / 2 - 1));
}

struct Slot {
  uint32_t frame = 0;
  DFRAME* f = nullptr;   // the frame read, null while in flight or after a failure
  uint32_t result = 0;   // of the read
  uint32_t bytes = 0;    // the frame's size answer (data bytes held)
  uint64_t state = 0;    // the handle's state count the frame was read in
  bool done = false;
};

bool isSizeAnswer(uint32_t r) { return r != 0 && r < 0x80000000u; }

void freeFrame(DFRAME*& f)
{
  if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  f = nullptr;
}

// What a reader sets besides the data, from a frame of the window into the
// caller's record: length, number, timecodes, time, colour description,
// captions, position and picture flags (the valid flag is added). Records a reader does not touch
// (links, aux area, play stamp, repeat count) stay as the caller set them.
void copyInfo(const DFRAME* s, DFRAME* d)
{
  d->length = s->length;
  d->flags |= s->flags;
  d->frameNumber = s->frameNumber;
  d->tc1 = s->tc1;
  d->ub1 = s->ub1;
  d->tc2 = s->tc2;
  d->ub2 = s->ub2;
  d->ms = s->ms;
  memcpy(d->reserved60, s->reserved60, sizeof d->reserved60);
  d->captionFlags = s->captionFlags;
  d->captionLength = std::min(s->captionLength, DFRAME_CAPTION_BYTES);
  if (d->captionLength) memcpy(d->caption, s->caption, d->captionLength);
  d->positionFlags = s->positionFlags;
  d->pictureFlags = s->pictureFlags;
  if (s->flags & DFRAME_F_PTS45K) d->refSize = s->refSize;
}

// Hands a frame of the window to the caller's record: its buffer in
// exchange for the record's when the frame memory allows, else a copy.
uint32_t handOver(DFRAME* s, DFRAME* d)
{
  if (!d->data || d->capacity < s->length) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftrReadFrameUnc: frame %d needs %u bytes, the record holds %u",
              s->frameNumber, s->length, d->data ? d->capacity : 0u);
    return kErrRecordTooSmall;
  }
  if (DFrameMemExchangeData(d, s) != 0 && s->length) memcpy(d->data, s->data, s->length);
  copyInfo(s, d);
  return 0;
}

} // namespace

struct MFTREADER {
  MFHANDLE h = nullptr;
  std::mutex io;                  // the handle: one call at a time from this reader
  std::mutex m;                   // everything below
  std::condition_variable wake;   // the thread: work may be there
  std::condition_variable filled; // callers: a frame in flight arrived
  std::deque<Slot> window;        // in read order; slots in flight fill in any order
  uint32_t inFlight = 0;          // slots of the window being read
  uint64_t bytes = 0;             // data bytes held by the window
  uint32_t lastBytes = 0;         // size of the last frame read ahead
  uint32_t depth = kDefaultDepth; // most frames in the window
  uint32_t callerCapacity = 0;    // of the last record a picture was asked into
  int32_t state = 0;              // transport: 0 stop, 1 pause, 2 play
  int32_t step = 0;               // frames between read-ahead frames, signed; 0 none
  int32_t playStep = 0;           // step of the last play
  int64_t next = -1;              // next frame to read ahead, -1 none
  uint32_t channel = 0;           // channel and form the window was read in
  uint32_t form = 0;
  bool keyed = false;
  bool halted = false;            // a read-ahead failed: wait for the next request
  bool stop = false;
  uint64_t gen = 0;               // bumped by every flush
  std::thread worker;
  std::vector<std::thread> seconds; // readers on second handles, started by `worker`
  bool secondsTried = false;

  // Drops the whole window; a slot in flight is dropped by the thread when
  // its read returns (it sees the new generation). Under m.
  void flush()
  {
    for (Slot& s : window) freeFrame(s.f);
    window.clear();
    inFlight = 0;
    bytes = 0;
    next = -1;
    halted = false;
    ++gen;
  }

  bool canReadAhead() const
  {
    if (state != 2 || step == 0 || !keyed || halted || next < 0 || next > 0xFFFFFFFEll) return false;
    if (window.size() >= depth) return false;
    if (window.empty()) return true;
    if (lastBytes == 0) return inFlight == 0; // frames of a size not known yet: one at a time
    return bytes + uint64_t(lastBytes) * (inFlight + 1) <= kWindowBytes;
  }

  Slot* slotOf(uint32_t frame)
  {
    for (Slot& s : window)
      if (s.frame == frame) return &s;
    return nullptr;
  }

  void run();
  void runSecond(MFHANDLE second, uint64_t state);
  // Takes the next frame to read ahead into a new slot of the window. Under m.
  uint32_t claim(uint64_t* g, uint32_t* ch, uint32_t* fm, uint32_t* room);
  // Puts what a read gave into its slot, or drops it after a flush. Under m.
  void fill(uint64_t g, uint32_t frame, uint32_t r, DFRAME* f, uint32_t size, uint64_t state);
  // A read-ahead on handle `fh` (the reader's own or a second one).
  static uint32_t readAhead(MFHANDLE fh, uint32_t frame, uint32_t ch, uint32_t fm, uint32_t room, DFRAME** out,
                            uint32_t* size);
  // The same on the reader's own handle, between the caller's calls.
  uint32_t readAheadFirst(uint32_t frame, uint32_t ch, uint32_t fm, uint32_t room, DFRAME** out, uint32_t* size,
                          uint64_t* state)
  {
    std::lock_guard<std::mutex> l(io);
    *state = clipcore::handleStateCount(h);
    return readAhead(h, frame, ch, fm, room, out, size);
  }
};

// `room`: the capacity of the caller's records; a frame gets as much (when
// not far above its size) so that its buffer can be exchanged for theirs.
uint32_t MFTREADER::readAhead(MFHANDLE fh, uint32_t frame, uint32_t ch, uint32_t fm, uint32_t room, DFRAME** out,
                              uint32_t* size)
{
  const uint32_t n = mfReadFrameUnc(&fh, frame, 1, ch, MF_READ_VIDEO, nullptr, nullptr, fm);
  if (!isSizeAnswer(n)) return n ? n : KVERR_MF_NO_DATA;
  const uint32_t cap = room > n && room - n <= n / 4 ? room : n;
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, cap, DFRAME_RECORD_SIZE, &f) != 0 || !f) return KVERR_PE_NO_FRAME_MEMORY;
  const uint32_t r = mfReadFrameUnc(&fh, frame, 1, ch, MF_READ_VIDEO, f, nullptr, fm);
  if (r != 0) {
    freeFrame(f);
    return r;
  }
  *out = f;
  *size = n;
  return 0;
}

uint32_t MFTREADER::claim(uint64_t* g, uint32_t* ch, uint32_t* fm, uint32_t* room)
{
  const uint32_t frame = uint32_t(next);
  *ch = channel;
  *fm = form;
  *room = callerCapacity;
  *g = gen;
  window.push_back(Slot{});
  window.back().frame = frame;
  ++inFlight;
  next += step;
  if (canReadAhead()) wake.notify_one(); // room for more: the next reader starts too
  return frame;
}

void MFTREADER::fill(uint64_t g, uint32_t frame, uint32_t r, DFRAME* f, uint32_t size, uint64_t state)
{
  Slot* s = g == gen ? slotOf(frame) : nullptr;
  if (!s || s->done) {
    freeFrame(f); // flushed while reading
    return;
  }
  s->done = true;
  s->result = r;
  s->f = f;
  s->bytes = size;
  s->state = state;
  bytes += size;
  --inFlight;
  if (r == 0) {
    lastBytes = size;
  } else {
    halted = true;
  }
  filled.notify_all();
}

void MFTREADER::run()
{
  pthread_setname_np(pthread_self(), "mftrRead");
  std::unique_lock<std::mutex> lk(m);
  for (;;) {
    wake.wait(lk, [this] { return stop || canReadAhead(); });
    if (stop) return;
    if (!secondsTried) {
      // The first read-ahead: second handles, when the file takes them.
      secondsTried = true;
      const int n = secondHandles();
      lk.unlock();
      uint64_t state = 0;
      MFHANDLE first = n > 0 ? clipcore::openSecondHandle(h, &state) : nullptr;
      lk.lock();
      // The first handle tells whether the file takes them; the other
      // readers open their own on their threads.
      const bool started = first != nullptr;
      for (int i = 0; started && i < n && !stop; ++i) {
        MFHANDLE mine = i == 0 ? first : nullptr;
        try {
          seconds.emplace_back([this, mine, state] { runSecond(mine, state); });
        } catch (const std::exception&) {
          break;
        }
        if (i == 0) first = nullptr; // the thread's now
      }
      if (first) mfClose(&first);
      // Frames are read side by side now: each on its reader's thread.
      if (!seconds.empty()) kvPoolRunInline(1);
      continue;
    }
    uint64_t g;
    uint32_t ch, fm, room;
    const uint32_t frame = claim(&g, &ch, &fm, &room);
    lk.unlock();
    DFRAME* f = nullptr;
    uint32_t size = 0;
    uint64_t state = 0;
    const uint32_t r = readAheadFirst(frame, ch, fm, room, &f, &size, &state);
    lk.lock();
    fill(g, frame, r, f, size, state);
  }
}

// A reader on a second handle: `second` is open already for the first of
// them (null for the others, which open their own).
void MFTREADER::runSecond(MFHANDLE second, uint64_t state)
{
  pthread_setname_np(pthread_self(), "mftrRead2");
  kvPoolRunInline(1); // frames are read side by side: each on its own thread
  std::unique_lock<std::mutex> lk(m);
  for (;;) {
    wake.wait(lk, [this] { return stop || canReadAhead(); });
    if (stop) break;
    if (!second || state != clipcore::handleStateCount(h)) {
      // Opened (again) before a frame is taken, so the others read on.
      lk.unlock();
      if (second) mfClose(&second);
      second = clipcore::openSecondHandle(h, &state);
      lk.lock();
      if (!second) break; // no longer possible: the other readers go on
      continue;
    }
    uint64_t g;
    uint32_t ch, fm, room;
    const uint32_t frame = claim(&g, &ch, &fm, &room);
    lk.unlock();
    DFRAME* f = nullptr;
    uint32_t size = 0;
    uint64_t read = state;
    uint32_t r = readAhead(second, frame, ch, fm, room, &f, &size);
    // A frame the second handle has not got (the file grew since it was
    // opened, or its state changed meanwhile) is read on the first.
    if (r != 0 || state != clipcore::handleStateCount(h)) {
      freeFrame(f);
      r = readAheadFirst(frame, ch, fm, room, &f, &size, &read);
    }
    lk.lock();
    fill(g, frame, r, f, size, read);
  }
  lk.unlock();
  if (second) mfClose(&second);
}

extern "C" {

MFTRHANDLE mftrOpen(MFHANDLE h)
{
  if (!h) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftrOpen: no media handle");
    return nullptr;
  }
  MFTREADER* r = new (std::nothrow) MFTREADER;
  if (!r) return nullptr;
  r->h = h;
  try {
    r->worker = std::thread([r] { r->run(); });
  } catch (const std::exception& e) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftrOpen: cannot start the read thread: %s", e.what());
    delete r;
    return nullptr;
  }
  return r;
}

uint32_t mftrReadFrameUnc(MFTRHANDLE r, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type,
                          DFRAME* rec, KV_OVERLAPPED* ov, uint32_t flags)
{
  if (!r) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftrReadFrameUnc: no reader");
    return kFail;
  }
  const bool video = (type & MF_READ_TYPE_MASK) == MF_READ_VIDEO && !(type & MF_READ_REFERENCE) && count == 1;
  const bool picture = rec && video;
  if (video && !rec) {
    // The size of a frame the window holds is known: no wait for the
    // read in flight, which holds the handle.
    std::lock_guard<std::mutex> lk(r->m);
    if (r->keyed && r->channel == channelMask && r->form == flags)
      for (const Slot& s : r->window)
        if (s.frame == frame && s.done && s.result == 0 && s.f) return s.bytes;
  }
  if (!picture) {
    std::lock_guard<std::mutex> l(r->io);
    return mfReadFrameUnc(&r->h, frame, count, channelMask, type, rec, ov, flags);
  }

  std::unique_lock<std::mutex> lk(r->m);
  r->callerCapacity = rec->data ? rec->capacity : 0;
  if (!r->keyed || r->channel != channelMask || r->form != flags) {
    r->flush();
    r->channel = channelMask;
    r->form = flags;
    r->keyed = true;
  }
  bool waited = false;
  for (;;) {
    auto it = std::find_if(r->window.begin(), r->window.end(), [&](const Slot& s) { return s.frame == frame; });
    if (it == r->window.end()) break;
    if (!it->done && !waited) {
      // Being read, perhaps in bands on the worker pool: this thread takes
      // its share of them rather than wait for workers yet to be scheduled,
      // then looks again (the window may have changed meanwhile).
      lk.unlock();
      waited = kvPoolHelp(r->worker.native_handle()) == 0;
      lk.lock();
      continue;
    }
    if (!it->done) { // being read: wait for it (or for a flush)
      waited = false;
      const uint64_t g = r->gen;
      r->filled.wait(lk, [&] {
        const Slot* s = r->gen == g ? r->slotOf(frame) : nullptr;
        return r->stop || !s || s->done;
      });
      continue;
    }
    if (it->result != 0 || !it->f) break; // read again below, once
    // Read before the handle's state last changed: read again below.
    if (it->state != clipcore::handleStateCount(r->h)) break;
    const uint32_t res = handOver(it->f, rec);
    if (res != 0) return res; // the window stays; the caller may ask again with room
    // Frames before it were skipped (faster play, a jump ahead): drop them too.
    const auto end = it + 1;
    for (auto d = r->window.begin(); d != end; ++d) {
      if (!d->done) --r->inFlight; // its reader drops what it reads
      r->bytes -= d->bytes;
      freeFrame(d->f);
    }
    r->window.erase(r->window.begin(), end);
    r->wake.notify_one();
    return 0;
  }

  // Not in the window: start again from this frame. The read-ahead goes on
  // from the next one at once, beside this read: were it to start only once
  // this read is done, a caller asking again at once would find the window
  // empty every time while the reader thread waits to be scheduled, and the
  // reader would never catch up.
  r->flush();
  const uint64_t g = r->gen;
  const int64_t from = int64_t(frame) + (r->step ? r->step : r->playStep);
  if (from >= 0) {
    r->next = from;
    r->wake.notify_one();
  }
  lk.unlock();
  uint32_t res;
  {
    std::lock_guard<std::mutex> l(r->io);
    res = mfReadFrameUnc(&r->h, frame, 1, channelMask, type, rec, ov, flags);
  }
  lk.lock();
  // A frame that cannot be read stops the read-ahead behind it.
  if (res != 0 && r->gen == g) r->flush();
  return res;
}

uint32_t mftrSetMode(MFTRHANDLE r, MEDIACMD* cmd)
{
  if (!r) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftrSetMode: no reader");
    return kFail;
  }
  uint32_t res;
  {
    std::lock_guard<std::mutex> l(r->io);
    res = mfSetMode(&r->h, cmd);
  }
  // A mode may change what frames hold; frames read before it are dropped.
  std::lock_guard<std::mutex> lk(r->m);
  r->flush();
  return res;
}

uint32_t mftrSetReadSpeed(MFTRHANDLE r, int32_t state, int32_t speed)
{
  if (!r) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftrSetReadSpeed: no reader");
    return kFail;
  }
  int32_t step = 0;
  if (state == 2 && speed != 0) {
    const int64_t whole = std::max<int64_t>(1, (speed < 0 ? -int64_t(speed) : int64_t(speed)) / MEDIACMD_SPEED_UNIT);
    step = int32_t(std::min<int64_t>(whole, 1 << 20)) * (speed < 0 ? -1 : 1);
  }
  std::lock_guard<std::mutex> lk(r->m);
  if (step != 0 && step != r->playStep) {
    // Frames ahead in another direction or spacing are of no use.
    r->flush();
    r->playStep = step;
  }
  r->state = state;
  r->step = step;
  r->wake.notify_one();
  return 0;
}

uint32_t mftrSetReadAhead(MFTRHANDLE r, uint32_t frames)
{
  if (!r) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftrSetReadAhead: no reader");
    return kFail;
  }
  if (frames < 1 || frames > kMaxDepth) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(clipcore): mftrSetReadAhead: %u frames (1 to %u are read ahead)", frames,
              kMaxDepth);
    return kFail;
  }
  std::lock_guard<std::mutex> lk(r->m);
  r->depth = frames;
  if (r->window.size() > frames) r->flush(); // the next request starts again
  r->wake.notify_one();
  return 0;
}

uint32_t mftrClose(MFTRHANDLE r)
{
  if (!r) return kFail;
  {
    std::lock_guard<std::mutex> lk(r->m);
    r->stop = true;
  }
  r->wake.notify_all();
  r->filled.notify_all();
  if (r->worker.joinable()) r->worker.join();
  for (std::thread& t : r->seconds) t.join();
  for (Slot& s : r->window) freeFrame(s.f);
  delete r;
  return 0;
}

} // extern "C"
