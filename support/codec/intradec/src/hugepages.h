// Allocator of the picture planes and macroblock records: blocks of a
// megabyte and more start on a 2 MiB boundary and are marked for huge pages.
// A 16-bit 1080p row is about a 4 KiB page, so with small pages every row of
// a prediction block is a page of its own and its reads miss the TLB; the
// system's huge-page setting is usually "madvise", so they must be asked for.
//
// Every block comes zero-filled (large ones as fresh pages of their own, which
// the system gives as zero), so value-initialising an element writes nothing:
// opening a decoder makes its pool of pictures without a pass of its own over
// them. The vectors here are sized once: an element made again after a
// shrink would keep its old bytes.
#pragma once

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <stdint.h>
#include <sys/mman.h>
#endif

namespace intradec {

constexpr size_t kHugePageBytes = 2u << 20;
constexpr size_t kHugePageFrom = 1u << 20;

template <typename T> struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <typename U> HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n)
  {
    if (n > ((size_t)-1 - 2 * kHugePageBytes) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    void* p = nullptr;
#if defined(__linux__)
    if (bytes >= kHugePageFrom) {
      // Mapped with a huge page of slack, then trimmed to a 2 MiB start.
      const size_t length = mappedLength(bytes), wide = length + kHugePageBytes;
      void* base = mmap(nullptr, wide, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (base == MAP_FAILED) throw std::bad_alloc();
      const uintptr_t b = (uintptr_t)base, at = (b + kHugePageBytes - 1) & ~(uintptr_t)(kHugePageBytes - 1);
      if (at > b) munmap(base, at - b);
      if (b + wide > at + length) munmap((void*)(at + length), b + wide - (at + length));
      p = (void*)at;
#if defined(MADV_HUGEPAGE)
      // Only advice: where the system has none to give, small pages serve.
      madvise(p, length, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
      // Faulted in now, as huge pages where there are, so that decoding does
      // not stop at a page fault the first time a picture is used (where the
      // system cannot, the first write does it).
      madvise(p, length, MADV_POPULATE_WRITE);
#endif
      return static_cast<T*>(p);
    }
#else
    if (bytes >= kHugePageFrom && posix_memalign(&p, kHugePageBytes, bytes) != 0) p = nullptr;
#endif
    if (bytes < kHugePageFrom) {
      const size_t align = alignof(T) > alignof(max_align_t) ? alignof(T) : alignof(max_align_t);
      if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, bytes ? bytes : 1) != 0) p = nullptr;
    }
    if (!p) throw std::bad_alloc();
    memset(p, 0, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n)
  {
#if defined(__linux__)
    if (n * sizeof(T) >= kHugePageFrom) {
      munmap(p, mappedLength(n * sizeof(T)));
      return;
    }
#else
    (void)n;
#endif
    free(p);
  }

  // Value-initialisation of the plain records and samples kept here is
  // their zero bytes, which allocate has already given.
  template <typename U> void construct(U* p)
  {
    static_assert(std::is_trivially_default_constructible<U>::value, "zero bytes are its value");
    ::new ((void*)p) U;
  }
  template <typename U, typename... Args> void construct(U* p, Args&&... args)
  {
    ::new ((void*)p) U(std::forward<Args>(args)...);
  }

private:
  // Whole huge pages, so every cut lies on a page boundary of any size.
  static size_t mappedLength(size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }
};

template <typename T, typename U> bool operator==(const HugePageAllocator<T>&, const HugePageAllocator<U>&)
{
  return true;
}
template <typename T, typename U> bool operator!=(const HugePageAllocator<T>&, const HugePageAllocator<U>&)
{
  return false;
}

} // namespace intradec
