// Internal interfaces of the pixel-conversion layer: layout table entries,
// row kernels and the band runner.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pixconv {

enum class Family : uint8_t { BGRA, UYVY, V210, Planar8, Planar16 };

struct FormatInfo {
  uint32_t fourcc;
  Family family;
  uint8_t cxShift; // chroma horizontal subsampling (log2)
  uint8_t cyShift; // chroma vertical subsampling (log2)
  bool swapUV;     // planes Y V U
};

// One frame resolved against its description: plane addresses and pitches,
// rows top first (a bottom-up BGRA frame gets a negative pitch).
struct Planes {
  uint8_t* p[3];
  ptrdiff_t pitch[3];
};

struct Job {
  Planes src;
  Planes dst;
  int width;
  int height;
  const FormatInfo* sf;
  const FormatInfo* df;
  uint32_t flags; // both descriptions' flags
  // Byte positions of Y (and Y + 2), U and V in each 4-byte pair of the
  // packed 4:2:2 side; {1, 0, 2} is UYVY.
  int8_t pos[3];
  bool isUyvyOrder() const { return pos[0] == 1 && pos[1] == 0 && pos[2] == 2; }
};

typedef void (*RowFn)(const Job& job, int y0, int y1);

// Runs fn over rows [0, job.height) in bands on the pool when the frame is
// large; bands start at multiples of `align` rows.
void runRows(const Job& job, RowFn fn, int align, bool threads);

// Row kernels. Widths are in pixels; n in samples.
void packUyvy8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width);
void packUyvy8Scatter(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* oy, uint8_t* ou, uint8_t* ov,
                      int width);
void chromaBlend31_8(const uint8_t* near, const uint8_t* far, uint8_t* out, int n);
void chromaBlend31_16(const uint16_t* near, const uint16_t* far, uint16_t* out, int n);
void chromaHalve8(const uint8_t* in, uint8_t* out, int width);
void chromaHalve16(const uint16_t* in, uint16_t* out, int width);
void packV210(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint8_t* out, int width, int rowBytes);
void uyvyToV210(const uint8_t* in, uint8_t* out, int width, int rowBytes);
void v210ToUyvy(const uint8_t* in, uint8_t* out, int width);
// bt709 chooses BT.709 over BT.601; rowBytes is the v210 row written.
void bgraRowTo422(const uint8_t* s, uint8_t* o, int width, int rowBytes, bool tenBit, bool bt709);
void uyvyToPlanar8(const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v, int width);
void uyvyToPlanar8Gather(const uint8_t* iy, const uint8_t* iu, const uint8_t* iv, uint8_t* y, uint8_t* u,
                         uint8_t* v, int width);

struct YuvToRgb {
  int16_t ky;  // (1.164 - 1) * 2^15
  int16_t krv; // coefficients * 2^14
  int16_t kgu;
  int16_t kgv;
  int16_t kbu1; // (bu - 1) * 2^14
};
extern const YuvToRgb kBt601;
extern const YuvToRgb kBt709;
void uyvyToBgra(const uint8_t* in, uint8_t* out, int width, const YuvToRgb& m);

const FormatInfo* findFormat(uint32_t fourcc);
// Row loops shared with the PixConv-shaped entries.
void planar8ToPacked422(const Job& job, int y0, int y1);
void packedToPlanar8(const Job& job, int y0, int y1);

inline bool overlaps(const void* a, uint64_t na, const void* b, uint64_t nb)
{
  const uintptr_t pa = uintptr_t(a), pb = uintptr_t(b);
  return pa < pb + nb && pb < pa + na;
}

} // namespace pixconv
