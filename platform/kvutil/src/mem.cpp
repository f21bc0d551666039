// General memory blocks and copy helpers.
#include "kvmem.h"

#include <cstdlib>
#include <cstring>

namespace {

// Header in front of every block; 16 bytes keep the payload 16-aligned.
struct BlockHeader {
  uint64_t size;
  uint64_t magic;
};
static_assert(sizeof(BlockHeader) == 16, "block header keeps 16-byte alignment");

constexpr uint64_t kLiveMagic = 0x4B56414C4C4F4321ull;  // block in use
constexpr uint64_t kFreedMagic = 0x4B56465245454421ull; // block released

BlockHeader* headerOf(const void* block)
{
  return reinterpret_cast<BlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(block)) -
                                        sizeof(BlockHeader));
}

inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

}  // namespace

extern "C" {

void* KVAlloc(size_t bytes)
{
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + (bytes ? bytes : 1)));
  if (!h) return nullptr;
  h->size = bytes;
  h->magic = kLiveMagic;
  return h + 1;
}

void KVFree(void* block)
{
  if (!block) return;
  BlockHeader* h = headerOf(block);
  if (h->magic != kLiveMagic) return;  // not ours, or released already
  h->magic = kFreedMagic;
  std::free(h);
}

size_t KVAllocSize(const void* block)
{
  if (!block) return 0;
  const BlockHeader* h = headerOf(block);
  return h->magic == kLiveMagic ? static_cast<size_t>(h->size) : 0;
}

void kvOSZeroMemory(void* destination, size_t bytes)
{
  if (destination && bytes) std::memset(destination, 0, bytes);
}

void kvOSCopyMemory(void* destination, const void* source, size_t bytes)
{
  if (destination && source && bytes) std::memmove(destination, source, bytes);
}

size_t kvOSCopyMemorySafe(void* destination, const void* source, size_t bytes, size_t capacity)
{
  if (!destination || !source) return 0;
  size_t n = bytes < capacity ? bytes : capacity;
  if (n) std::memmove(destination, source, n);
  return n;
}

size_t kvOSZeroMemorySafe(void* destination, size_t bytes, size_t capacity)
{
  if (!destination) return 0;
  size_t n = bytes < capacity ? bytes : capacity;
  if (n) std::memset(destination, 0, n);
  return n;
}

int kvOSCopyWithPitch(void* destination, int32_t destinationPitch, const void* source, int32_t sourcePitch,
                      uint32_t rows)
{
  if (rows == 0) return 0;
  if (!destination || !source) return -1;
  int64_t dp = destinationPitch, sp = sourcePitch;
  size_t row = static_cast<size_t>(dp < 0 ? -dp : dp);
  size_t srow = static_cast<size_t>(sp < 0 ? -sp : sp);
  if (srow < row) row = srow;
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  for (uint32_t r = 0; r < rows; ++r) {
    std::memmove(d, s, row);
    d += dp;
    s += sp;
  }
  return 0;
}

void CopyMemoryFast(void* destination, const void* source, size_t bytes)
{
  kvOSCopyMemory(destination, source, bytes);
}

void ZeroMemoryFast(void* destination, size_t bytes) { kvOSZeroMemory(destination, bytes); }

void SetMemoryFast(void* destination, uint32_t pattern, size_t bytes)
{
  if (!destination) return;
  unsigned char p[4] = {static_cast<unsigned char>(pattern), static_cast<unsigned char>(pattern >> 8),
                        static_cast<unsigned char>(pattern >> 16), static_cast<unsigned char>(pattern >> 24)};
  auto* d = static_cast<unsigned char*>(destination);
  size_t i = 0;
  for (; i + 4 <= bytes; i += 4) std::memcpy(d + i, p, 4);
  for (size_t k = 0; i < bytes; ++i, ++k) d[i] = p[k];
}

void EndianConvertWord(void* destination, const void* source, size_t count)
{
  if (!destination || !source) return;
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) {
    uint16_t v;
    std::memcpy(&v, s + 2 * i, 2);
    v = swap16(v);
    std::memcpy(d + 2 * i, &v, 2);
  }
}

void EndianConvertDword(void* destination, const void* source, size_t count)
{
  if (!destination || !source) return;
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, s + 4 * i, 4);
    v = __builtin_bswap32(v);
    std::memcpy(d + 4 * i, &v, 4);
  }
}

void EndianConvertQword(void* destination, const void* source, size_t count)
{
  if (!destination || !source) return;
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) {
    uint64_t v;
    std::memcpy(&v, s + 8 * i, 8);
    v = __builtin_bswap64(v);
    std::memcpy(d + 8 * i, &v, 8);
  }
}

}  // extern "C"
