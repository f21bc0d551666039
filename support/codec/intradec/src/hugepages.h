// Allocator of the picture planes and macroblock records: blocks of a
// megabyte and more start on a 2 MiB boundary and are marked for huge pages.
// A 16-bit 1080p row is about a 4 KiB page, so with small pages every row of
// a prediction block is a page of its own and its reads miss the TLB; the
// system's huge-page setting is usually "madvise", so they must be asked for.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include <new>

#if defined(__linux__)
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
    if (n > (size_t)-1 / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (bytes >= kHugePageFrom) {
      if (posix_memalign(&p, kHugePageBytes, bytes) != 0) p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
      // Only advice: where the system has none to give, small pages serve.
      if (p) madvise(p, bytes & ~(kHugePageBytes - 1), MADV_HUGEPAGE);
#endif
    } else {
      const size_t align = alignof(T) > alignof(max_align_t) ? alignof(T) : alignof(max_align_t);
      if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, bytes ? bytes : 1) != 0) p = nullptr;
    }
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { free(p); }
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
