#include "nal.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace intradec {

namespace {

bool parseHeader(uint8_t header, NalUnit* nal, NalHeaderHook hook, void* ctx)
{
  nal->nalUnitType = header & 0x1F;
  nal->nalRefIdc = (header >> 5) & 3;
  if (hook) return hook(ctx, header, nal);
  return takesNalType(nal->nalUnitType);
}

// Bytes were gathered in stream order; the reader wants words with the
// first byte most significant. The bytes of a partial last word past the
// payload are zero.
void finishWords(NalUnit* nal)
{
  uint8_t* bytes = reinterpret_cast<uint8_t*>(nal->payload);
  const uint32_t words = (nal->size + 3) / 4;
  memset(bytes + nal->size, 0, words * 4 - nal->size);
  uint32_t w = 0;
#if defined(__SSE2__)
  // Four words at a time: bytes swapped within each 16-bit half, then the
  // halves within each word.
  for (; w + 4 <= words; w += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * w));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * w), v);
  }
#endif
  for (; w < words; ++w) {
    const uint8_t* b = bytes + 4 * w;
    nal->payload[w] = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
  }
}

// A unit outgrows the payload: a larger one while under the cap.
bool roomFor(NalUnit* nal)
{
  if (nal->capacity >= kMaxNalPayload || !nal->grow) return false;
  const uint32_t before = nal->capacity;
  return nal->grow(nal) && nal->capacity > before;
}

// The last word is completed with zeros: four bytes stay free.
inline uint32_t limitOf(const NalUnit* nal) { return (nal->capacity < kMaxNalPayload ? nal->capacity : kMaxNalPayload) - 4; }

inline void put(NalUnit* nal, uint8_t byte)
{
  if (nal->size < limitOf(nal) || (!nal->tooLarge && roomFor(nal) && nal->size < limitOf(nal)))
    reinterpret_cast<uint8_t*>(nal->payload)[nal->size++] = byte;
  else
    nal->tooLarge = 1;
}

// Zeros held back are payload after all: a byte other than a start code's
// or an emulation prevention byte followed them.
void putZeros(NalUnit* nal, uint32_t n)
{
  while (n > 0) {
    const uint32_t room = limitOf(nal) > nal->size ? limitOf(nal) - nal->size : 0;
    if (room == 0) {
      if (nal->tooLarge || !roomFor(nal)) {
        nal->tooLarge = 1;
        return;
      }
      continue;
    }
    const uint32_t k = n < room ? n : room;
    memset(reinterpret_cast<uint8_t*>(nal->payload) + nal->size, 0, k);
    nal->size += k;
    n -= k;
  }
}

#if defined(__SSE2__)
// Copies payload bytes from p to out, 32 at a time, up to the first two
// zero bytes in a row that are not "00 00 xx" with xx above 3 (such a triple
// is payload as it stands and is copied on). Works while 35 bytes are
// readable and writable, so a pair's third byte is always in sight and at
// least one byte is left after a triple; the rest is left to the caller.
// Returns the bytes copied; *pair tells whether it stopped at a zero pair.
uint32_t copyPlain(const uint8_t* p, const uint8_t* end, uint8_t* out, uint32_t room, bool* pair)
{
  const uint8_t* const start = p;
  const uint8_t* const last = p + ((uint32_t)(end - p) < room ? (uint32_t)(end - p) : room);
  const __m128i zero = _mm_setzero_si128();
  *pair = false;
  while (last - p >= 35) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    // Bit i: bytes i and i + 1 both zero (the second loads are one byte on).
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 17));
    const uint32_t m = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, a1), zero)) |
                       (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(b, b1), zero)) << 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
    if (!m) {
      p += 32;
      out += 32;
      continue;
    }
    const uint32_t i = (uint32_t)__builtin_ctz(m);
    if (p[i + 2] <= 3) {
      *pair = true;
      return (uint32_t)(p + i - start);
    }
    out[i] = 0;
    out[i + 1] = 0;
    out[i + 2] = p[i + 2];
    p += i + 3;
    out += i + 3;
  }
  return (uint32_t)(p - start);
}
#endif

// Bytes of zero from p on (8 at a time).
inline uint32_t zerosAt(const uint8_t* p, uint32_t left)
{
  uint32_t n = 0;
  while (n + 8 <= left) {
    uint64_t v;
    memcpy(&v, p + n, 8);
    if (v) return n + (uint32_t)(__builtin_ctzll(v) / 8);
    n += 8;
  }
  while (n < left && p[n] == 0) ++n;
  return n;
}

} // namespace

ExtractResult extractNalUnit(NalExtractor* x, NalUnit* nal, NalHeaderHook hook, void* hookCtx)
{
  if (!x->insideUnit) {
    nal->size = 0;
    nal->tooLarge = 0;
    x->pendingZeros = 0;
  }
  if (x->zeroRun < 0 && x->bytesLeft > 0) {
    nal->size = 0;
    nal->tooLarge = 0;
    x->pendingZeros = 0;
    x->insideUnit = parseHeader(*x->input, nal, hook, hookCtx);
    ++x->input;
    --x->bytesLeft;
    x->zeroRun = 0;
  }
  while (x->bytesLeft > 0) {
    if (x->insideUnit && x->zeroRun == 0) {
      // Up to the next two zero bytes in a row nothing is a start code or an
      // emulation prevention byte: the run, lone zeros and all, is payload as
      // it stands. Vector compares find the pairs; near the data's end
      // memchr and the byte path take over. A zero as the last byte of the
      // data is left to the byte path, which keeps the count of zeros
      // across calls.
      bool pair = false;
#if defined(__SSE2__)
      {
        const uint32_t room = limitOf(nal) > nal->size ? limitOf(nal) - nal->size : 0;
        const uint32_t n =
            copyPlain(x->input, x->input + x->bytesLeft, reinterpret_cast<uint8_t*>(nal->payload) + nal->size, room, &pair);
        nal->size += n;
        x->input += n;
        x->bytesLeft -= n;
      }
#endif
      if (!pair) {
        const uint8_t* end = x->input + x->bytesLeft;
        const uint8_t* stop = x->input;
        for (;;) {
          const uint8_t* zero = static_cast<const uint8_t*>(memchr(stop, 0, (size_t)(end - stop)));
          if (!zero) {
            stop = end;
            break;
          }
          if (zero + 1 < end && zero[1] != 0) {
            stop = zero + 2;
            continue;
          }
          stop = zero;
          break;
        }
        uint32_t n = (uint32_t)(stop - x->input);
        const uint32_t room = limitOf(nal) > nal->size ? limitOf(nal) - nal->size : 0;
        if (n > room) n = room;  // the rest byte by byte: the payload grows or the unit is too large
        if (n > 0) {
          memcpy(reinterpret_cast<uint8_t*>(nal->payload) + nal->size, x->input, n);
          nal->size += n;
          x->input += n;
          x->bytesLeft -= n;
          continue;
        }
      }
    }
    const uint8_t b = *x->input;
    if (x->insideUnit) {
      if (b == 0) {
        // A run of zeros is held back whole: before a start code it is the
        // start code's and trailing padding (AVC-Intra pads each picture so),
        // never stored or scanned again.
        const uint32_t run = zerosAt(x->input, x->bytesLeft);
        x->pendingZeros += run;
        x->zeroRun = (int16_t)(x->zeroRun + run < 3 ? x->zeroRun + run : 3);
        x->input += run;
        x->bytesLeft -= run;
        continue;
      } else if (x->zeroRun >= 2 && b == 3) {
        putZeros(nal, x->pendingZeros);
        x->pendingZeros = 0;
        x->zeroRun = 0;
      } else if (x->zeroRun >= 2 && b == 1) {
        // The start code's zeros are not payload; the 1 starts the next unit.
        x->pendingZeros = 0;
        x->insideUnit = 0;
        ++x->input;
        --x->bytesLeft;
        goto startCode;
      } else {
        putZeros(nal, x->pendingZeros);
        x->pendingZeros = 0;
        put(nal, b);
        x->zeroRun = 0;
      }
      ++x->input;
      --x->bytesLeft;
      continue;
    }
    if (b == 0) {
      if (x->zeroRun < 3) ++x->zeroRun;
    } else if (b == 1 && x->zeroRun >= 2) {
      ++x->input;
      --x->bytesLeft;
      x->zeroRun = 0;
      if (x->bytesLeft == 0) {
        x->zeroRun = -1;
        return kExtractIncomplete;
      }
      nal->size = 0;
      nal->tooLarge = 0;
      x->pendingZeros = 0;
      x->insideUnit = parseHeader(*x->input, nal, hook, hookCtx);
      ++x->input;
      --x->bytesLeft;
      continue;
    } else {
      x->zeroRun = 0;
    }
    ++x->input;
    --x->bytesLeft;
  }
  if (x->insideUnit && x->completeAtEnd) {
    x->insideUnit = 0;
    x->zeroRun = 0;
    finishWords(nal);
    return kExtractUnit;
  }
  return (x->zeroRun != 0 || x->insideUnit) ? kExtractIncomplete : kExtractNone;

startCode:
  // A unit ended at a start code; the header of the next unit is read by
  // the next call (it resumes with zeroRun -1).
  x->zeroRun = -1;
  finishWords(nal);
  return kExtractUnit;
}

} // namespace intradec
