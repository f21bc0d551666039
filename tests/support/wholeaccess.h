// A test's own loops over whole pictures (a sum of squared differences, a
// plane split) are a checked call a sample under the thread checker: most
// of the processor time of a picture test went there. A function marked
// LUMRIX_WHOLE_ACCESS is left unchecked sample by sample and tells the
// checker of each buffer once, as a whole (wholeRead, wholeWrite), as its
// memcpy and memcmp do: a race on the buffer is still reported. Inside,
// reach the samples through plain pointers: a container's operator[] is not
// inlined into such a function and stays a call a sample. Header only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__SANITIZE_THREAD__)
#define LUMRIX_WHOLE_ACCESS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMRIX_WHOLE_ACCESS_TSAN 1
#endif
#endif

#ifdef LUMRIX_WHOLE_ACCESS_TSAN
extern "C" void __tsan_read_range(void* addr, unsigned long size);
extern "C" void __tsan_write_range(void* addr, unsigned long size);
#define LUMRIX_WHOLE_ACCESS __attribute__((no_sanitize("thread"), noinline))
// A lambda inside such a function is a function of its own: it is marked too.
#define LUMRIX_WHOLE_ACCESS_LAMBDA __attribute__((no_sanitize("thread")))
#else
#define LUMRIX_WHOLE_ACCESS
#define LUMRIX_WHOLE_ACCESS_LAMBDA
#endif

namespace lumrixtest {

inline void wholeRead(const void* p, size_t n)
{
#ifdef LUMRIX_WHOLE_ACCESS_TSAN
  if (n) __tsan_read_range(const_cast<void*>(p), n);
#else
  (void)p;
  (void)n;
#endif
}

inline void wholeWrite(void* p, size_t n)
{
#ifdef LUMRIX_WHOLE_ACCESS_TSAN
  if (n) __tsan_write_range(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// The sum of the squared differences of two runs of n 8-bit samples: the
// sum a PSNR is made of, exact in a double for any picture size.
LUMRIX_WHOLE_ACCESS inline uint64_t squaredError8(const uint8_t* a, const uint8_t* b, size_t n)
{
  wholeRead(a, n);
  wholeRead(b, n);
  uint64_t se = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = int(a[i]) - int(b[i]);
    se += uint64_t(d * d);
  }
  return se;
}

// The same of 16-bit samples (10-bit pictures, or 8-bit values kept wide).
LUMRIX_WHOLE_ACCESS inline uint64_t squaredError16(const uint16_t* a, const uint16_t* b, size_t n)
{
  wholeRead(a, n * 2);
  wholeRead(b, n * 2);
  uint64_t se = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t d = int64_t(a[i]) - int64_t(b[i]);
    se += uint64_t(d * d);
  }
  return se;
}

// The same of the colour bytes of two BGRA (or RGBA) pictures of `pixels`
// pixels, the fourth byte of each left out.
LUMRIX_WHOLE_ACCESS inline uint64_t squaredErrorColour(const uint8_t* a, const uint8_t* b, size_t pixels)
{
  wholeRead(a, pixels * 4);
  wholeRead(b, pixels * 4);
  uint64_t se = 0;
  for (size_t i = 0; i < pixels * 4; ++i) {
    if (i % 4 == 3) continue;
    const int d = int(a[i]) - int(b[i]);
    se += uint64_t(d * d);
  }
  return se;
}

} // namespace lumrixtest
