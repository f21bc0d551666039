// Frame records and their pooled data buffers.
//
// Every record handed out is registered in one table, so a free, share or
// copy of a pointer that is not a live record is refused instead of touching
// foreign memory, and a double free is a counted error, not heap corruption.
// All operations are per frame, so one mutex is cheap next to the data they
// describe.

#include "framemem.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint64_t kDefaultPoolBytes = 1ull << 30; // 1 GiB until a caller sets it
constexpr uint64_t kCacheLimitBytes = 256ull << 20;
// Buffers of one size class kept whatever their bytes: a 2160-line record
// queue that breathes by a few 24 MB frames reuses them instead of mapping
// and faulting in fresh ones each frame.
constexpr size_t kKeepPerClass = 16;

// refs counts the records that show this buffer, not the references to those records; RecordBlock
// keeps that second count. The buffer goes when the last such record does.
struct DataBuf {
  uint8_t* base = nullptr;
  size_t cap = 0; // size class
  int refs = 0;   // records using it
};

// Bookkeeping kept outside the record, so callers that write to the DFRAME cannot disturb the
// size, the counts or the buffer's true start.
struct RecordBlock {
  uint8_t* storage = nullptr; // the record bytes
  uint32_t recordSize = 0;
  int refs = 0;
  DataBuf* buf = nullptr;
};

size_t sizeClass(size_t s)
{
  if (s <= 4096) return 4096;
  // Eight steps an octave: at most 12.5 % slack, few classes to cache.
  size_t c = size_t(1) << (63 - __builtin_clzll(s));
  // For 5000 bytes c is 4096 and step 512, so the class is 5120; 8193 bytes become 9216. The cache
  // finds buffers by exact class, so close sizes can reuse each other's memory.
  size_t step = c / 8;
  return (s + step - 1) / step * step;
}

// Copies a record's information block into a new record. The new record is
// in no list, and an engine frame's audio frames stay with the original.
void copyHeader(DFRAME* dst, const DFRAME* src, uint32_t recordSize)
{
  // Skips the leading link field, which keeps the zero from newRecord. The source's data pointer
  // does come across, so callers that give the copy its own buffer must call dframeSetData
  // afterwards.
  std::memcpy(reinterpret_cast<uint8_t*>(dst) + sizeof(dst->link), reinterpret_cast<const uint8_t*>(src) + sizeof(src->link),
              recordSize - sizeof(src->link));
  // An ancillary pointer into the source record's own bytes (its caption
  // area or extension) would dangle once the source is freed: it follows
  // the copy.
  const uintptr_t aux = reinterpret_cast<uintptr_t>(src->aux), base = reinterpret_cast<uintptr_t>(src);
  if (src->aux && aux >= base && aux < base + recordSize)
    dst->aux = reinterpret_cast<uint8_t*>(dst) + (aux - base);
  if (recordSize == DFRAME_ENGINE_RECORD_SIZE) {
    auto* e = reinterpret_cast<uint8_t*>(dst);
    // Without this both records would point to the same audio frames, and freeing each as an
    // engine frame would drop those references twice. One memset covers both fields, which relies
    // on audio directly following listLink.
    std::memset(e + offsetof(DFRAME_ENGINE, listLink), 0, sizeof(DFRAME_ENGINE::listLink) + sizeof(DFRAME_ENGINE::audio));
  }
}

// aligned_alloc wants a size that is a multiple of the alignment. Classes from 65536 up are
// multiples of 8192 and smaller ones multiples of 512, so both alignments fit.
size_t alignmentFor(size_t cls) { return cls >= 65536 ? 4096 : 64; }

// Record sizes callers ask for: the engine adds a running count to its sizes,
// so the request is mapped to the largest known layout it covers.
uint32_t recordSizeFor(uintptr_t extra)
{
  // Tested from the largest layout down, so a request between two sizes gets the smaller one;
  // anything below the extended size, 0 included, gets the plain record.
  if (extra >= DFRAME_BIG_RECORD_SIZE) return DFRAME_BIG_RECORD_SIZE;
  if (extra >= DFRAME_ENGINE_RECORD_SIZE) return DFRAME_ENGINE_RECORD_SIZE;
  if (extra >= DFRAME_EXT_RECORD_SIZE) return DFRAME_EXT_RECORD_SIZE;
  return DFRAME_RECORD_SIZE;
}

int32_t sat32(uint64_t v) { return v > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(v); }

// Owns the record table, the buffer cache and the counters, all guarded by m_. Public methods take
// the lock and the private helpers expect it held; since std::mutex is not recursive, one public
// method must not call another.
class FramePool {
public:
  int32_t alloc(uint32_t size, uintptr_t extra, DFRAME** out, bool bounded);
  int32_t release(DFRAME** frame);
  int32_t addRef(DFRAME* f);
  int32_t copy(DFRAME* src, DFRAME** out);
  int32_t share(DFRAME* src, DFRAME** out);
  int32_t like(DFRAME* src, DFRAME** out);
  int32_t grow(DFRAME* f, uint32_t size);
  int32_t mayRelease(DFRAME* f);
  int32_t exchange(DFRAME* a, DFRAME* b);
  uint32_t recordSize(DFRAME* f);
  uint32_t bytesAhead(DFRAME* f);
  void setPool(uint32_t bytes);
  uint64_t poolFree();
  void stats(DFRAMEMEM_STATS* s);
  void trim();

private:
  DataBuf* newBuf(size_t bytes, bool bounded); // locked
  void dropBuf(DataBuf* b);                     // locked
  RecordBlock* find(DFRAME* f);                 // locked
  DFRAME* newRecord(uint32_t recordSize, DataBuf* buf); // locked

  std::mutex m_;
  std::unordered_map<DFRAME*, RecordBlock*> live_;
  std::unordered_map<size_t, std::vector<uint8_t*>> cache_;
  uint64_t pool_ = kDefaultPoolBytes;
  uint64_t inUse_ = 0;
  uint64_t cached_ = 0;
  uint64_t buffers_ = 0;
  uint64_t allocations_ = 0;
  uint64_t badFrees_ = 0;
};

FramePool& pool()
{
  static FramePool* p = new FramePool; // never destroyed: frames may be freed during exit
  return *p;
}

DataBuf* FramePool::newBuf(size_t bytes, bool bounded)
{
  size_t cls = sizeClass(bytes);
  // The whole class size is charged, so 5000 bytes cost 5120. Unbounded requests skip this test
  // but still add to inUse_, which can pass pool_ and make later bounded requests fail. Cached
  // buffers are not counted.
  if (bounded && pool_ && inUse_ + cls > pool_) return nullptr;
  uint8_t* base = nullptr;
  auto it = cache_.find(cls);
  if (it != cache_.end() && !it->second.empty()) {
    // A reused buffer still holds its previous contents; nothing here clears it.
    base = it->second.back();
    it->second.pop_back();
    cached_ -= cls;
  } else {
    base = static_cast<uint8_t*>(std::aligned_alloc(alignmentFor(cls), cls));
    if (!base) return nullptr;
  }
  DataBuf* b = new (std::nothrow) DataBuf;
  if (!b) {
    std::free(base);
    return nullptr;
  }
  b->base = base;
  b->cap = cls;
  b->refs = 1;
  inUse_ += cls;
  ++buffers_;
  return b;
}

void FramePool::dropBuf(DataBuf* b)
{
  // Accepts null, so callers can pass the buffer of a record that has none. Only the last user
  // gets past this line.
  if (!b || --b->refs > 0) return;
  inUse_ -= b->cap;
  --buffers_;
  bool kept = false;
  try {
    std::vector<uint8_t*>& same = cache_[b->cap];
    // Either condition is enough: a class with fewer than 16 cached buffers keeps another even
    // above the byte limit, so cached_ can exceed kCacheLimitBytes.
    if (cached_ + b->cap <= kCacheLimitBytes || same.size() < kKeepPerClass) {
      same.push_back(b->base);
      cached_ += b->cap;
      kept = true;
    }
  } catch (const std::bad_alloc&) {
    // No room to remember it: it goes back to the system.
  }
  if (!kept) std::free(b->base);
  delete b;
}

RecordBlock* FramePool::find(DFRAME* f)
{
  auto it = live_.find(f);
  return it == live_.end() ? nullptr : it->second;
}

// Takes over the caller's reference to buf on success only. On failure buf is untouched, and the
// caller must drop a buffer it made for this record.
DFRAME* FramePool::newRecord(uint32_t recordSize, DataBuf* buf)
{
  auto* rb = new (std::nothrow) RecordBlock;
  if (!rb) return nullptr;
  // Rounded up to a multiple of 64, as aligned_alloc requires; recordSize itself stays exact for
  // copyHeader.
  rb->storage = static_cast<uint8_t*>(std::aligned_alloc(64, (recordSize + 63) / 64 * 64));
  if (!rb->storage) {
    delete rb;
    return nullptr;
  }
  std::memset(rb->storage, 0, recordSize);
  rb->recordSize = recordSize;
  rb->refs = 1;
  rb->buf = buf;
  auto* f = reinterpret_cast<DFRAME*>(rb->storage);
  f->version = DFRAME_VERSION;
  try {
    live_.emplace(f, rb);
  } catch (...) {
    std::free(rb->storage);
    delete rb;
    return nullptr;
  }
  ++allocations_;
  return f;
}

int32_t FramePool::alloc(uint32_t size, uintptr_t extra, DFRAME** out, bool bounded)
{
  if (!out) return DFM_ERR_ARG;
  std::lock_guard<std::mutex> lk(m_);
  DataBuf* buf = nullptr;
  // Size 0 gives a record without a buffer.
  if (size) {
    buf = newBuf(size, bounded);
    if (!buf) return DFM_ERR_NOMEM;
  }
  DFRAME* f = newRecord(recordSizeFor(extra), buf);
  if (!f) {
    dropBuf(buf);
    return DFM_ERR_NOMEM;
  }
  // The record gets the requested size, not the class size; grow can use the slack between them
  // later.
  if (buf) dframeSetData(f, buf->base, size);
  *out = f;
  return 0;
}

int32_t FramePool::release(DFRAME** frame)
{
  if (!frame || !*frame) return DFM_ERR_ARG;
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* rb = find(*frame);
  if (!rb) {
    ++badFrees_;
    return DFM_ERR_ARG;
  }
  // The caller's pointer is cleared even when other references keep the record alive. The buffer
  // is dropped once, with the last reference to the record.
  if (--rb->refs == 0) {
    live_.erase(*frame);
    dropBuf(rb->buf);
    std::free(rb->storage);
    delete rb;
  }
  *frame = nullptr;
  return 0;
}

// Hands out no new pointer: the same record then needs one more release before it goes.
int32_t FramePool::addRef(DFRAME* f)
{
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* rb = find(f);
  if (!rb) return DFM_ERR_ARG;
  ++rb->refs;
  return 0;
}

int32_t FramePool::copy(DFRAME* src, DFRAME** out)
{
  if (!src || !out) return DFM_ERR_ARG;
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* srb = find(src);
  if (!srb) return DFM_ERR_ARG;
  const uint8_t* sdata = dframeData(src);
  DataBuf* buf = nullptr;
  size_t offset = 0, bytes = src->capacity;
  // Keep a prefix the data pointer was advanced past (black lead-in).
  if (srb->buf && sdata >= srb->buf->base && sdata <= srb->buf->base + srb->buf->cap) {
    offset = size_t(sdata - srb->buf->base);
    // Limits the copy to what the buffer holds behind the data pointer. With data 256 bytes in and
    // a capacity of 1000, 1256 bytes are copied and the new data pointer again sits at 256. Data
    // outside the record's own buffer is copied from offset 0.
    bytes = std::min<size_t>(src->capacity, srb->buf->cap - offset);
  }
  if (sdata && offset + bytes) {
    buf = newBuf(offset + bytes, false);
    if (!buf) return DFM_ERR_NOMEM;
    std::memcpy(buf->base, sdata - offset, offset + bytes);
  }
  DFRAME* f = newRecord(srb->recordSize, buf);
  if (!f) {
    dropBuf(buf);
    return DFM_ERR_NOMEM;
  }
  copyHeader(f, src, srb->recordSize);
  // Must follow copyHeader, which has just brought in the source's data pointer.
  dframeSetData(f, buf ? buf->base + offset : nullptr, buf ? uint32_t(bytes) : 0);
  *out = f;
  return 0;
}

int32_t FramePool::share(DFRAME* src, DFRAME** out)
{
  if (!src || !out) return DFM_ERR_ARG;
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* srb = find(src);
  if (!srb) return DFM_ERR_ARG;
  DFRAME* f = newRecord(srb->recordSize, srb->buf);
  if (!f) return DFM_ERR_NOMEM;
  // Counted only after the record exists, so a failed newRecord leaves the source's buffer count
  // unchanged. The copied header already points at the shared data.
  if (srb->buf) ++srb->buf->refs;
  copyHeader(f, src, srb->recordSize);
  *out = f;
  return 0;
}

// Same layout and header as the source, with a buffer of the same capacity and data offset, but
// the data bytes are not copied, so the new buffer's contents are undefined until written.
int32_t FramePool::like(DFRAME* src, DFRAME** out)
{
  if (!src || !out) return DFM_ERR_ARG;
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* srb = find(src);
  if (!srb) return DFM_ERR_ARG;
  size_t offset = 0;
  const uint8_t* sdata = dframeData(src);
  if (srb->buf && sdata >= srb->buf->base && sdata <= srb->buf->base + srb->buf->cap)
    offset = size_t(sdata - srb->buf->base);
  DataBuf* buf = nullptr;
  if (offset + src->capacity) {
    buf = newBuf(offset + src->capacity, false);
    if (!buf) return DFM_ERR_NOMEM;
  }
  DFRAME* f = newRecord(srb->recordSize, buf);
  if (!f) {
    dropBuf(buf);
    return DFM_ERR_NOMEM;
  }
  copyHeader(f, src, srb->recordSize);
  dframeSetData(f, buf ? buf->base + offset : nullptr, src->capacity);
  *out = f;
  return 0;
}

int32_t FramePool::grow(DFRAME* f, uint32_t size)
{
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* rb = find(f);
  if (!rb) return DFM_ERR_ARG;
  if (size <= f->capacity) return 0;
  uint8_t* data = dframeData(f);
  size_t offset = 0;
  bool inside = rb->buf && data >= rb->buf->base && data <= rb->buf->base + rb->buf->cap;
  if (inside) offset = size_t(data - rb->buf->base);
  // Growth in place needs sole use of the buffer and room in its class: a 5000-byte frame in a
  // 5120 buffer can go to 5100 here, while 6000 needs a new buffer.
  if (inside && rb->buf->refs == 1 && offset + size <= rb->buf->cap) {
    f->capacity = size;
    return 0;
  }
  DataBuf* nb = newBuf(offset + size, false);
  if (!nb) return DFM_ERR_NOMEM;
  size_t keep = std::min<size_t>(f->length, f->capacity);
  // Copies the lead-in and the used bytes. This has to happen before dropBuf, which may free the
  // old buffer; if other records share it, they keep it and this record parts from them.
  if (data && offset + keep) std::memcpy(nb->base, data - offset, offset + keep);
  dropBuf(rb->buf);
  rb->buf = nb;
  dframeSetData(f, nb->base + offset, size);
  return 0;
}

int32_t FramePool::mayRelease(DFRAME* f)
{
  std::lock_guard<std::mutex> lk(m_);
  // Looks the pointer up without reading through it, so a stale or foreign pointer can be asked
  // about.
  return find(f) ? 1 : 0;
}

int32_t FramePool::exchange(DFRAME* a, DFRAME* b)
{
  if (!a || !b || a == b) return DFM_ERR_ARG;
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* ra = find(a);
  RecordBlock* rb = find(b);
  if (!ra || !rb || !ra->buf || !rb->buf || ra->buf == rb->buf) return DFM_ERR_ARG;
  // A buffer another record also shows cannot change hands.
  if (ra->buf->refs != 1 || rb->buf->refs != 1) return DFM_ERR_ARG;
  uint8_t* da = dframeData(a);
  uint8_t* db = dframeData(b);
  if (da < ra->buf->base || da > ra->buf->base + ra->buf->cap || db < rb->buf->base ||
      db > rb->buf->base + rb->buf->cap)
    return DFM_ERR_ARG;
  const size_t off = size_t(da - ra->buf->base);
  if (off != size_t(db - rb->buf->base)) return DFM_ERR_ARG;
  // Each record keeps its capacity, so each buffer must hold the other's.
  if (off + a->capacity > rb->buf->cap || off + b->capacity > ra->buf->cap) return DFM_ERR_ARG;
  // The first off bytes trade places before the buffers do, so each record finds its own lead-in
  // in the buffer it receives. Equal offsets make db and da the right data pointers afterwards.
  std::swap_ranges(ra->buf->base, ra->buf->base + off, rb->buf->base); // lead-ins stay with their records
  std::swap(ra->buf, rb->buf);
  a->data = db;
  b->data = da;
  return 0;
}

uint32_t FramePool::bytesAhead(DFRAME* f)
{
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* rb = find(f);
  if (!rb || !rb->buf) return 0;
  const uint8_t* d = dframeData(f);
  if (d < rb->buf->base || d > rb->buf->base + rb->buf->cap) return 0;
  const size_t ahead = size_t(d - rb->buf->base);
  return ahead > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ahead);
}

uint32_t FramePool::recordSize(DFRAME* f)
{
  std::lock_guard<std::mutex> lk(m_);
  RecordBlock* rb = find(f);
  return rb ? rb->recordSize : 0;
}

void FramePool::setPool(uint32_t bytes)
{
  std::lock_guard<std::mutex> lk(m_);
  // Lowering the limit below inUse_ frees nothing; bounded allocations fail until enough buffers
  // are released.
  pool_ = bytes;
}

uint64_t FramePool::poolFree()
{
  std::lock_guard<std::mutex> lk(m_);
  // No limit is reported as the largest value, which sat32 turns into INT32_MAX.
  if (!pool_) return UINT64_MAX;
  return inUse_ >= pool_ ? 0 : pool_ - inUse_;
}

void FramePool::stats(DFRAMEMEM_STATS* s)
{
  std::lock_guard<std::mutex> lk(m_);
  s->liveRecords = live_.size();
  s->liveBuffers = buffers_;
  s->bytesInUse = inUse_;
  s->bytesCached = cached_;
  s->poolSize = pool_;
  s->allocations = allocations_;
  s->badFrees = badFrees_;
}

void FramePool::trim()
{
  std::lock_guard<std::mutex> lk(m_);
  // Frees idle buffers only; those held by records and the inUse_ count are unaffected.
  for (auto& [cls, v] : cache_)
    for (uint8_t* p : v) std::free(p);
  cache_.clear();
  cached_ = 0;
}

// Reads the kernel's MemAvailable estimate, given in kB, and returns bytes; 0 if the file cannot
// be opened or has no such line.
uint64_t memAvailable()
{
  FILE* fp = std::fopen("/proc/meminfo", "r");
  if (!fp) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, fp))
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
  std::fclose(fp);
  return uint64_t(kb) * 1024;
}

DFRAME* sourceOf(uintptr_t extra, DFRAME** frame)
{
  // extra holds the address of a DFRAME pointer, not the frame's own address, hence the extra
  // dereference.
  if (extra) return *reinterpret_cast<DFRAME**>(extra);
  return frame ? *frame : nullptr;
}

} // namespace

extern "C" int32_t DFrameMem(uint32_t operation, uint32_t size, uintptr_t extra, DFRAME** frame)
{
  FramePool& p = pool();
  switch (operation) {
  case DFM_POOL_AVAIL:
    return sat32(p.poolFree());
  case DFM_MEM_AVAIL:
    return sat32(memAvailable());
  case DFM_SET_POOL:
    p.setPool(size);
    return 0;
  case DFM_LOCK:
    return (frame && *frame) ? 0 : DFM_ERR_ARG;
  case DFM_ALLOC:
    return p.alloc(size, extra, frame, true);
  case DFM_ALLOC_HEAP:
    return p.alloc(size, extra, frame, false);
  case DFM_FREE:
    return p.release(frame);
  case DFM_ADDREF:
    return frame ? p.addRef(*frame) : DFM_ERR_ARG;
  case DFM_COPY:
  case DFM_SHARE:
  case DFM_LIKE: {
    if (!frame) return DFM_ERR_ARG;
    // A given but null source is refused here; sourceOf falls back to *frame only when extra
    // itself is 0.
    if (extra && !*reinterpret_cast<DFRAME**>(extra)) return DFM_ERR_ARG;
    DFRAME* src = sourceOf(extra, frame);
    if (operation == DFM_COPY) return p.copy(src, frame);
    if (operation == DFM_SHARE) return p.share(src, frame);
    return p.like(src, frame);
  }
  case DFM_GROW:
    return (frame && *frame) ? p.grow(*frame, size) : DFM_ERR_ARG;
  case DFM_MAY_RELEASE:
    return (frame && *frame) ? p.mayRelease(*frame) : 0;
  case DFM_POOL_FREE32: {
    uint64_t v = p.poolFree();
    // Clamped to 32 unsigned bits and returned through a signed type, so an unlimited pool reads
    // as -1 until the caller casts it back.
    return int32_t(uint32_t(v > UINT32_MAX ? UINT32_MAX : v));
  }
  case 17:
  case 21:
  case 22:
  case 128:
    return 0; // diagnostics of the original library: nothing to report here
  default:
    return DFM_ERR_UNKNOWN_OP;
  }
}

extern "C" int32_t DFrameMemFreeEngineFrame(DFRAME** frame)
{
  if (!frame || !*frame) return DFM_ERR_ARG;
  // The size lookup doubles as the check that this is a live record, before its audio pointers are
  // read; 0 means it is not.
  uint32_t rs = pool().recordSize(*frame);
  if (rs == 0) return DFM_ERR_ARG;
  if (rs != DFRAME_ENGINE_RECORD_SIZE) return DFrameMem(DFM_FREE, 0, 0, frame);
  auto* ef = reinterpret_cast<DFRAME_ENGINE*>(*frame);
  for (int i = 0; i < DFRAME_AUDIO_PAIRS; ++i) {
    DFRAME* a = ef->audio[i];
    if (a) {
      // The free clears the local a, not the array entry, so the entry is cleared separately on
      // the next line.
      DFrameMem(DFM_FREE, 0, 0, &a);
      ef->audio[i] = nullptr;
    }
  }
  return DFrameMem(DFM_FREE, 0, 0, frame);
}

extern "C" int32_t DFrameMemExchangeData(DFRAME* a, DFRAME* b) { return pool().exchange(a, b); }

extern "C" uint32_t DFrameMemBytesAhead(DFRAME* f) { return f ? pool().bytesAhead(f) : 0; }

extern "C" void DFrameMemGetStats(DFRAMEMEM_STATS* stats)
{
  if (stats) pool().stats(stats);
}

extern "C" void DFrameMemTrim(void) { pool().trim(); }
