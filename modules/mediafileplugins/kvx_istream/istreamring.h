// The byte ring between the multicast receive thread (the producer) and the
// stream splitter reading through the socket reader (the consumer): one fixed
// 15 MiB block, one byte always left free so that equal positions mean
// empty. Each side moves only its own position and reads the other's, so no
// lock is needed; waiting sides poll every millisecond until there is room or
// data, or until `stop` releases them with failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class CCircularBuffer {
public:
  static constexpr uint32_t kSize = 0xF00000;
  // What fits at most: one byte stays free.
  static constexpr uint32_t kCapacity = kSize - 1;

  CCircularBuffer() = default;
  CCircularBuffer(const CCircularBuffer&) = delete;
  CCircularBuffer& operator=(const CCircularBuffer&) = delete;
  virtual ~CCircularBuffer();

  // True when the block was obtained (or is held already).
  bool Allocate();
  // Copies len bytes in, waiting for room. False without a block, when stop
  // is set while waiting, or when len could never fit.
  bool Write(const void* src, uint32_t len);
  // Copies len bytes out and consumes them, waiting for them.
  bool Read(void* dst, uint32_t len);
  // Copies len bytes that start `offset` bytes after the read position
  // without consuming them.
  bool Peek(void* dst, uint32_t len, uint32_t offset);
  // Consumes n bytes, waiting for them.
  bool Skip(uint32_t n);
  // Empties the ring and clears stop; the block is kept. Only while neither
  // side is active.
  void Reset();
  void Free();

  uint32_t Used() const;
  uint32_t FreeBytes() const;
  bool HasBuffer() const { return buffer != nullptr; }

  // Set by the owner to release both sides.
  std::atomic<bool> stop{false};

private:
  // Waits until `enough` holds; false when stopped or without a block.
  template <typename Cond> bool WaitFor(Cond enough) const;
  void CopyOut(void* dst, uint32_t from, uint32_t len) const;

  uint8_t* buffer = nullptr;
  std::atomic<uint32_t> readPos{0};
  std::atomic<uint32_t> writePos{0};
};
