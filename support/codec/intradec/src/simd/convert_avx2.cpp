// Layout 0 rows with AVX2: 32 samples a step; packus works within 128-bit
// halves, so the quarters are put back in order after it. Runs of whole
// planes are written with streaming stores: the caller's frame is far larger
// than the caches, and reading it in before each write costs a third of the
// copy.
#include <immintrin.h>
#include <stdint.h>

#include "convert.h"

namespace intradec {
namespace avx2 {

namespace {

// Runs from this many output bytes on are streamed.
constexpr uint32_t kStreamBytes = 256 * 1024;

// Samples before `dst + bytesPerSample * c` is 32-byte aligned, or ~0u when
// it never is (16-bit samples at an odd address).
uint32_t samplesToAlign(const uint8_t* dst, uint32_t bytesPerSample)
{
  const uint32_t mis = (uint32_t)(-(uintptr_t)dst & 31);
  return mis % bytesPerSample ? ~0u : mis / bytesPerSample;
}

} // namespace

void ConvertRow8(const uint16_t* src, uint8_t* dst, uint32_t samples)
{
  const __m256i top = _mm256_set1_epi16(255);
  uint32_t c = 0;
  if (samples >= kStreamBytes) {
    c = samplesToAlign(dst, 1);
    sse41::ConvertRow8(src, dst, c);
    for (; c + 32 <= samples; c += 32) {
      const __m256i a = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c)), top);
      const __m256i b = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c + 16)), top);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + c), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    _mm_sfence();
  }
  for (; c + 32 <= samples; c += 32) {
    const __m256i a = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c)), top);
    const __m256i b = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c + 16)), top);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c), packed);
  }
  sse41::ConvertRow8(src + c, dst + c, samples - c);
}

void ConvertRow16(const uint16_t* src, uint8_t* dst, uint32_t samples)
{
  uint32_t c = 0;
  const uint32_t head = samples >= kStreamBytes / 2 ? samplesToAlign(dst, 2) : ~0u;
  if (head != ~0u) {
    sse41::ConvertRow16(src, dst, head);
    for (c = head; c + 32 <= samples; c += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c + 16));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 2 * c), a);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 2 * c + 32), b);
    }
    _mm_sfence();
  }
  for (; c + 32 <= samples; c += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * c), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * c + 32), b);
  }
  sse41::ConvertRow16(src + c, dst + 2 * c, samples - c);
}

} // namespace avx2
} // namespace intradec
