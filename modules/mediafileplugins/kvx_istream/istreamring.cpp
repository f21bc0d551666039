#include "istreamring.h"

#include <cstring>

#include "kvmem.h"
#include "kvos.h"

namespace {

// A position of exactly kSize (left by a copy that ended at the end) is 0.
inline uint32_t wrap(uint32_t pos) { return pos >= CCircularBuffer::kSize ? pos - CCircularBuffer::kSize : pos; }

uint32_t usedBetween(uint32_t r, uint32_t w) {
  if (r < w) return w - r;
  if (r > w) return w - r + CCircularBuffer::kSize;
  return 0;
}

}  // namespace

CCircularBuffer::~CCircularBuffer() { Free(); }

bool CCircularBuffer::Allocate() {
  if (!buffer) buffer = static_cast<uint8_t*>(KVAlloc(kSize));
  return buffer != nullptr;
}

void CCircularBuffer::Free() {
  KVFree(buffer);
  buffer = nullptr;
  readPos = 0;
  writePos = 0;
}

void CCircularBuffer::Reset() {
  readPos = 0;
  writePos = 0;
  stop = false;
}

uint32_t CCircularBuffer::Used() const {
  if (!buffer) return 0;
  return usedBetween(wrap(readPos.load(std::memory_order_acquire)), wrap(writePos.load(std::memory_order_acquire)));
}

uint32_t CCircularBuffer::FreeBytes() const {
  if (!buffer) return 0;
  return kCapacity - Used();
}

template <typename Cond>
bool CCircularBuffer::WaitFor(Cond enough) const {
  for (;;) {
    if (stop.load(std::memory_order_acquire) || !buffer) return false;
    if (enough()) return true;
    kvOSSleep(1);
  }
}

bool CCircularBuffer::Write(const void* src, uint32_t len) {
  // More than the ring holds would wait for ever.
  if (!buffer || len > kCapacity) return false;
  if (!WaitFor([&] { return FreeBytes() >= len; })) return false;
  const uint32_t w = wrap(writePos.load(std::memory_order_relaxed));
  const uint32_t first = len < kSize - w ? len : kSize - w;
  std::memcpy(buffer + w, src, first);
  std::memcpy(buffer, static_cast<const uint8_t*>(src) + first, len - first);
  writePos.store(w + len <= kSize ? w + len : w + len - kSize, std::memory_order_release);
  return true;
}

void CCircularBuffer::CopyOut(void* dst, uint32_t from, uint32_t len) const {
  from = wrap(from);
  const uint32_t first = len < kSize - from ? len : kSize - from;
  std::memcpy(dst, buffer + from, first);
  std::memcpy(static_cast<uint8_t*>(dst) + first, buffer, len - first);
}

bool CCircularBuffer::Read(void* dst, uint32_t len) {
  if (!buffer || len > kCapacity) return false;
  if (!WaitFor([&] { return Used() >= len; })) return false;
  const uint32_t r = wrap(readPos.load(std::memory_order_relaxed));
  CopyOut(dst, r, len);
  readPos.store(r + len <= kSize ? r + len : r + len - kSize, std::memory_order_release);
  return true;
}

bool CCircularBuffer::Peek(void* dst, uint32_t len, uint32_t offset) {
  if (!buffer || len > kCapacity || offset > kCapacity - len) return false;
  if (!WaitFor([&] { return Used() >= len + offset; })) return false;
  CopyOut(dst, wrap(readPos.load(std::memory_order_relaxed)) + offset, len);
  return true;
}

bool CCircularBuffer::Skip(uint32_t n) {
  if (!buffer || n > kCapacity) return false;
  if (!WaitFor([&] { return Used() >= n; })) return false;
  const uint32_t r = wrap(readPos.load(std::memory_order_relaxed));
  readPos.store(r + n <= kSize ? r + n : r + n - kSize, std::memory_order_release);
  return true;
}
