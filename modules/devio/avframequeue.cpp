// Frame-status ring of the board back-ends.

#include "avframequeue.h"

#include <string.h>

#include "kvlog.h"
#include "kvmem.h"

namespace {

// Holds the ring's lock for a scope, released on every path.
class RingLock {
public:
  explicit RingLock(KV_CRITICAL_SECTION* cs) : cs_(cs) { kvOSEnterCriticalSection(cs_); }
  ~RingLock() { kvOSLeaveCriticalSection(cs_); }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;

private:
  KV_CRITICAL_SECTION* cs_;
};

} // namespace

CAVFrameQueue::CAVFrameQueue(uint32_t n)
{
  memset(&m_ringLock, 0, sizeof m_ringLock);
  kvOSInitializeCriticalSection(&m_ringLock);
  m_write = 0;
  m_read = 0;
  // Two spare slots past the ring are allocated and never used. KVAlloc
  // hands the blocks out zeroed.
  const size_t slots = size_t(n) + 2;
  m_descriptors = static_cast<AvFrameDescriptor*>(KVAlloc(slots * sizeof(AvFrameDescriptor)));
  m_keys = static_cast<uint32_t*>(KVAlloc(slots * sizeof(uint32_t)));
  m_ringSize = n;
  if (!usable())
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOBase): %s\n",
              n ? "CAVFrameQueue: no memory for the frame ring" : "CAVFrameQueue: ring of size 0");
}

CAVFrameQueue::~CAVFrameQueue()
{
  if (m_descriptors) {
    KVFree(m_descriptors);
    m_descriptors = nullptr;
  }
  if (m_keys) {
    KVFree(m_keys);
    m_keys = nullptr;
  }
  kvOSDeleteCriticalSection(&m_ringLock);
}

uint32_t CAVFrameQueue::countLocked() const
{
  if (!usable()) return 0;
  return m_write >= m_read ? m_write - m_read : m_write + m_ringSize - m_read;
}

void CAVFrameQueue::copyOut(AvFrameDescriptor* out, uint32_t index) const
{
  if (!out) return;
  if (usable())
    memcpy(out, &m_descriptors[index], sizeof *out);
  else
    memset(out, 0, sizeof *out);
}

void CAVFrameQueue::m_frameAdd(const AvFrameStatus* status, uint32_t key, uint32_t flags)
{
  if (!status) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOBase): %s\n", "m_frameAdd: no frame status");
    return;
  }
  RingLock lock(&m_ringLock);
  if (!usable()) return;

  AvFrameDescriptor& d = m_descriptors[m_write];
  memcpy(&d.status, status, sizeof d.status);
  d.ancillaryLength = 0;
  if (flags & AV_FRAME_ADD_ANC) {
    // The length and pointer come from the producer's record. Only a length
    // that fits the descriptor is copied. A fault while reading the source
    // cannot be caught in C++, so the one source we can recognise as bad,
    // a null pointer with a length, is refused with the exception's log line
    // and the snapshot is still stored without ancillary bytes.
    uint32_t len;
    const uint8_t* src;
    memcpy(&len, reinterpret_cast<const uint8_t*>(status) + offsetof(AvFrameStatus, ancillaryLength), sizeof len);
    memcpy(&src, reinterpret_cast<const uint8_t*>(status) + offsetof(AvFrameStatus, ancillary), sizeof src);
    if (len >= 1 && len <= AV_FRAME_ANC_MAX) {
      if (src) {
        memcpy(d.ancillary, src, len);
        d.ancillaryLength = len;
      } else {
        ErrOut("ERROR: Exception CDevio::m_frameAdd\n%s(%d) ", "avframequeue.cpp", __LINE__);
      }
    }
  }
  m_keys[m_write] = key;
  m_write = (m_write + 1) % m_ringSize;
  if (m_write == m_read) m_read = (m_write + 1) % m_ringSize; // full: the oldest goes
}

void CAVFrameQueue::Empty()
{
  RingLock lock(&m_ringLock);
  m_write = m_read;
}

void CAVFrameQueue::SetReadAncillary(const void* bytes, uint32_t n)
{
  RingLock lock(&m_ringLock);
  if (!usable()) return;
  AvFrameDescriptor& d = m_descriptors[m_read];
  d.ancillaryLength = bytes ? (n < AV_FRAME_ANC_MAX ? n : AV_FRAME_ANC_MAX) : 0;
  if (d.ancillaryLength) memcpy(d.ancillary, bytes, d.ancillaryLength);
}

uint32_t CAVFrameQueue::ReadAncillary(void* out, uint32_t capacity, uint32_t* key)
{
  RingLock lock(&m_ringLock);
  if (key) *key = usable() ? m_keys[m_read] : 0;
  if (!usable() || !out) return 0;
  const AvFrameDescriptor& d = m_descriptors[m_read];
  const uint32_t n = d.ancillaryLength < capacity ? d.ancillaryLength : capacity;
  if (n) memcpy(out, d.ancillary, n);
  return n;
}

uint32_t CAVFrameQueue::Count()
{
  RingLock lock(&m_ringLock);
  return countLocked();
}

AvFrameDescriptor* CAVFrameQueue::PeekAtOrAfter(AvFrameDescriptor* out, uint32_t key)
{
  RingLock lock(&m_ringLock);
  if (usable()) {
    while (m_read != m_write) {
      uint32_t next = (m_read + 1) % m_ringSize;
      if (next == m_write || m_keys[m_read] >= key) break;
      m_read = next;
    }
  }
  copyOut(out, m_read);
  return out;
}

AvFrameDescriptor* CAVFrameQueue::SkipAndPeek(AvFrameDescriptor* out, int32_t count)
{
  RingLock lock(&m_ringLock);
  uint32_t pick = m_read;
  if (countLocked() > 1) {
    bool moved = false;
    for (;;) {
      uint32_t next = (m_read + 1) % m_ringSize;
      if (next == m_write) break;
      if (count <= 0) break;
      --count;
      m_read = next;
      moved = true;
    }
    // The last snapshot consumed. When nothing was consumed (count 0) the
    // slot before the read index holds no queued snapshot, so the oldest
    // queued one is answered instead.
    if (moved) pick = m_read ? m_read - 1 : m_ringSize - 1;
  }
  copyOut(out, pick);
  return out;
}
