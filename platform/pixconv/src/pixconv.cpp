// Frame descriptions: the layout table, sizes, the table of conversions and
// the row loops that drive the kernels.
#include "pixconv.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "pc_internal.h"

namespace pixconv {

namespace {

constexpr int kMaxDim = 32768;

constexpr FormatInfo kFormats[] = {
  {PC_FMT_BGRA, Family::BGRA, 0, 0, false},
  {PC_FMT_UYVY, Family::UYVY, 1, 0, false},
  {PC_FMT_2VUY, Family::UYVY, 1, 0, false},
  {PC_FMT_V210, Family::V210, 1, 0, false},
  {PC_FMT_I420, Family::Planar8, 1, 1, false},
  {PC_FMT_YV12, Family::Planar8, 1, 1, true},
  {PC_FMT_I422, Family::Planar8, 1, 0, false},
  {PC_FMT_YV16, Family::Planar8, 1, 0, true},
  {PC_FMT_I444, Family::Planar8, 0, 0, false},
  {PC_FMT_I010, Family::Planar16, 1, 1, false},
  {PC_FMT_I210, Family::Planar16, 1, 0, false},
  {PC_FMT_I410, Family::Planar16, 0, 0, false},
};

bool isPlanar(Family f) { return f == Family::Planar8 || f == Family::Planar16; }
int sampleBytes(Family f) { return f == Family::Planar16 ? 2 : 1; }

// Tightest row of the luma (or only) plane.
uint64_t minRowBytes(const FormatInfo& f, int w)
{
  switch (f.family) {
  case Family::BGRA: return uint64_t(w) * 4;
  case Family::UYVY: return uint64_t(w + 1) / 2 * 4;
  case Family::V210: return uint64_t(w + 47) / 48 * 128;
  case Family::Planar8: return uint64_t(w);
  case Family::Planar16: return uint64_t(w) * 2;
  }
  return 0;
}

struct Layout {
  const FormatInfo* f = nullptr;
  int width = 0;
  int height = 0;       // magnitude
  bool bottomUp = false;
  uint64_t pitch = 0;   // luma / packed row
  uint64_t cpitch = 0;  // chroma row (planar)
  int cwidth = 0;       // chroma samples a row (planar)
  int crows = 0;        // chroma rows (planar)
  uint64_t bytes = 0;
};

uint32_t resolve(const PCFRAMEDESC* d, Layout* out)
{
  const FormatInfo* f = findFormat(d->fourcc);
  if (!f) return PC_ERR_UNSUPPORTED;
  const int64_t h = d->height < 0 ? -int64_t(d->height) : int64_t(d->height);
  if (d->width < 1 || d->width > kMaxDim || h < 1 || h > kMaxDim) return PC_ERR_SIZE;
  if (f->family == Family::Planar16 && d->bitDepth != 0 && d->bitDepth != 10) return PC_ERR_UNSUPPORTED;
  Layout l;
  l.f = f;
  l.width = d->width;
  l.height = int(h);
  l.bottomUp = f->family == Family::BGRA && d->height > 0;
  const uint64_t minRow = minRowBytes(*f, d->width);
  l.pitch = d->bytesPerLine ? d->bytesPerLine : minRow;
  if (l.pitch < minRow) return PC_ERR_SIZE;
  l.bytes = l.pitch * uint64_t(l.height);
  if (isPlanar(f->family)) {
    const int sb = sampleBytes(f->family);
    if (l.pitch % uint64_t(sb)) return PC_ERR_SIZE;
    const uint64_t pitchSamples = l.pitch / uint64_t(sb);
    l.cpitch = (f->cxShift ? (pitchSamples + 1) / 2 : pitchSamples) * uint64_t(sb);
    l.cwidth = f->cxShift ? (l.width + 1) / 2 : l.width;
    l.crows = f->cyShift ? (l.height + 1) / 2 : l.height;
    l.bytes += 2 * l.cpitch * uint64_t(l.crows);
  }
  if (l.bytes > 0xFFFFFFFFull) return PC_ERR_SIZE;
  *out = l;
  return PC_OK;
}

Planes planesOf(const Layout& l, uint8_t* base)
{
  Planes p{};
  if (l.bottomUp) {
    p.p[0] = base + l.pitch * uint64_t(l.height - 1);
    p.pitch[0] = -ptrdiff_t(l.pitch);
  } else {
    p.p[0] = base;
    p.pitch[0] = ptrdiff_t(l.pitch);
  }
  if (isPlanar(l.f->family)) {
    uint8_t* c1 = base + l.pitch * uint64_t(l.height);
    uint8_t* c2 = c1 + l.cpitch * uint64_t(l.crows);
    p.p[1] = l.f->swapUV ? c2 : c1;
    p.p[2] = l.f->swapUV ? c1 : c2;
    p.pitch[1] = p.pitch[2] = ptrdiff_t(l.cpitch);
  }
  return p;
}

// Per-thread scratch rows; they only ever grow, so steady conversions do
// not allocate.
template <typename T>
T* scratch(int slot, size_t count)
{
  thread_local std::vector<uint8_t> bufs[5];
  std::vector<uint8_t>& b = bufs[slot];
  if (b.size() < count * sizeof(T)) b.resize(count * sizeof(T));
  return reinterpret_cast<T*>(b.data());
}

inline const uint8_t* row(const Planes& p, int plane, int y) { return p.p[plane] + p.pitch[plane] * y; }
inline uint8_t* rowOut(const Planes& p, int plane, int y) { return p.p[plane] + p.pitch[plane] * y; }

// Chroma of output line y in 4:2:2 form, from a planar source.
template <typename T>
void chromaFor422(const Job& j, int y, const T** u, const T** v)
{
  const FormatInfo& f = *j.sf;
  if (f.cxShift == 0) {
    T* su = scratch<T>(0, size_t(j.width + 1) / 2);
    T* sv = scratch<T>(1, size_t(j.width + 1) / 2);
    if (sizeof(T) == 1) {
      chromaHalve8(reinterpret_cast<const uint8_t*>(row(j.src, 1, y)), reinterpret_cast<uint8_t*>(su), j.width);
      chromaHalve8(reinterpret_cast<const uint8_t*>(row(j.src, 2, y)), reinterpret_cast<uint8_t*>(sv), j.width);
    } else {
      chromaHalve16(reinterpret_cast<const uint16_t*>(row(j.src, 1, y)), reinterpret_cast<uint16_t*>(su),
                        j.width);
      chromaHalve16(reinterpret_cast<const uint16_t*>(row(j.src, 2, y)), reinterpret_cast<uint16_t*>(sv),
                        j.width);
    }
    *u = su;
    *v = sv;
    return;
  }
  if (f.cyShift == 0) {
    *u = reinterpret_cast<const T*>(row(j.src, 1, y));
    *v = reinterpret_cast<const T*>(row(j.src, 2, y));
    return;
  }
  // 4:2:0: chroma sits between line pairs; weigh the nearer line 3:1.
  const int crows = (j.height + 1) / 2;
  const int near = y >> 1;
  const int far = (y & 1) ? std::min(near + 1, crows - 1) : std::max(near - 1, 0);
  const int cw = (j.width + 1) / 2;
  T* su = scratch<T>(0, size_t(cw));
  T* sv = scratch<T>(1, size_t(cw));
  if (sizeof(T) == 1) {
    chromaBlend31_8(row(j.src, 1, near), row(j.src, 1, far), reinterpret_cast<uint8_t*>(su), cw);
    chromaBlend31_8(row(j.src, 2, near), row(j.src, 2, far), reinterpret_cast<uint8_t*>(sv), cw);
  } else {
    chromaBlend31_16(reinterpret_cast<const uint16_t*>(row(j.src, 1, near)),
                     reinterpret_cast<const uint16_t*>(row(j.src, 1, far)), reinterpret_cast<uint16_t*>(su), cw);
    chromaBlend31_16(reinterpret_cast<const uint16_t*>(row(j.src, 2, near)),
                     reinterpret_cast<const uint16_t*>(row(j.src, 2, far)), reinterpret_cast<uint16_t*>(sv), cw);
  }
  *u = su;
  *v = sv;
}

void planar16ToV210(const Job& j, int y0, int y1)
{
  const int rowBytes = int(minRowBytes(*j.df, j.width));
  for (int y = y0; y < y1; ++y) {
    const uint16_t *u, *v;
    chromaFor422<uint16_t>(j, y, &u, &v);
    packV210(reinterpret_cast<const uint16_t*>(row(j.src, 0, y)), u, v, rowOut(j.dst, 0, y), j.width, rowBytes);
  }
}

void uyvyToV210Rows(const Job& j, int y0, int y1)
{
  const int rowBytes = int(minRowBytes(*j.df, j.width));
  for (int y = y0; y < y1; ++y) uyvyToV210(row(j.src, 0, y), rowOut(j.dst, 0, y), j.width, rowBytes);
}

void v210ToUyvyRows(const Job& j, int y0, int y1)
{
  for (int y = y0; y < y1; ++y) v210ToUyvy(row(j.src, 0, y), rowOut(j.dst, 0, y), j.width);
}

void uyvyToBgraRows(const Job& j, int y0, int y1)
{
  const YuvToRgb& m = (j.flags & PC_FLAG_BT709) ? kBt709 : kBt601;
  for (int y = y0; y < y1; ++y) uyvyToBgra(row(j.src, 0, y), rowOut(j.dst, 0, y), j.width, m);
}

void bgraToUyvyRows(const Job& j, int y0, int y1)
{
  const bool bt709 = (j.flags & PC_FLAG_BT709) != 0;
  for (int y = y0; y < y1; ++y) bgraRowTo422(row(j.src, 0, y), rowOut(j.dst, 0, y), j.width, 0, false, bt709);
}

void bgraToV210Rows(const Job& j, int y0, int y1)
{
  const bool bt709 = (j.flags & PC_FLAG_BT709) != 0;
  const int rowBytes = int(minRowBytes(*j.df, j.width));
  for (int y = y0; y < y1; ++y) bgraRowTo422(row(j.src, 0, y), rowOut(j.dst, 0, y), j.width, rowBytes, true, bt709);
}

// Same layout family and sampling: rows copied, pitches (and a BGRA frame's
// orientation) changed on the way.
void copyRows(const Job& j, int y0, int y1)
{
  const size_t bytes = size_t(minRowBytes(*j.sf, j.width));
  const bool planar = isPlanar(j.sf->family);
  const int cy = j.sf->cyShift;
  const size_t cbytes = planar ? size_t(j.sf->cxShift ? (j.width + 1) / 2 : j.width) * size_t(sampleBytes(j.sf->family))
                               : 0;
  for (int y = y0; y < y1; ++y) {
    memcpy(rowOut(j.dst, 0, y), row(j.src, 0, y), bytes);
    if (planar && (y & ((1 << cy) - 1)) == 0) {
      memcpy(rowOut(j.dst, 1, y >> cy), row(j.src, 1, y >> cy), cbytes);
      memcpy(rowOut(j.dst, 2, y >> cy), row(j.src, 2, y >> cy), cbytes);
    }
  }
}

struct Pair {
  Family src;
  Family dst;
  RowFn fn;
  bool sameSampling; // only between layouts of the same chroma sampling
};

constexpr Pair kPairs[] = {
  {Family::Planar8, Family::UYVY, planar8ToPacked422, false},
  {Family::Planar16, Family::V210, planar16ToV210, false},
  {Family::UYVY, Family::V210, uyvyToV210Rows, false},
  {Family::V210, Family::UYVY, v210ToUyvyRows, false},
  {Family::UYVY, Family::BGRA, uyvyToBgraRows, false},
  {Family::BGRA, Family::UYVY, bgraToUyvyRows, false},
  {Family::BGRA, Family::V210, bgraToV210Rows, false},
  {Family::UYVY, Family::Planar8, packedToPlanar8, false},
  {Family::BGRA, Family::BGRA, copyRows, true},
  {Family::UYVY, Family::UYVY, copyRows, true},
  {Family::V210, Family::V210, copyRows, true},
  {Family::Planar8, Family::Planar8, copyRows, true},
  {Family::Planar16, Family::Planar16, copyRows, true},
};

const Pair* findPair(const FormatInfo& s, const FormatInfo& d)
{
  for (const Pair& p : kPairs) {
    if (p.src != s.family || p.dst != d.family) continue;
    if (p.sameSampling && (s.cxShift != d.cxShift || s.cyShift != d.cyShift)) continue;
    return &p;
  }
  return nullptr;
}

} // namespace

const FormatInfo* findFormat(uint32_t fourcc)
{
  for (const FormatInfo& f : kFormats)
    if (f.fourcc == fourcc) return &f;
  return nullptr;
}

void planar8ToPacked422(const Job& j, int y0, int y1)
{
  const bool uyvy = j.isUyvyOrder();
  for (int y = y0; y < y1; ++y) {
    const uint8_t *u, *v;
    chromaFor422<uint8_t>(j, y, &u, &v);
    uint8_t* o = rowOut(j.dst, 0, y);
    if (uyvy)
      packUyvy8(row(j.src, 0, y), u, v, o, j.width);
    else
      packUyvy8Scatter(row(j.src, 0, y), u, v, o + j.pos[0], o + j.pos[1], o + j.pos[2], j.width);
  }
}

void packedToPlanar8(const Job& j, int y0, int y1)
{
  const FormatInfo& f = *j.df;
  const bool uyvy = j.isUyvyOrder();
  const int cw = (j.width + 1) / 2;
  auto split = [&](int y, uint8_t* ly, uint8_t* u, uint8_t* v) {
    const uint8_t* s = row(j.src, 0, y);
    if (uyvy)
      uyvyToPlanar8(s, ly, u, v, j.width);
    else
      uyvyToPlanar8Gather(s + j.pos[0], s + j.pos[1], s + j.pos[2], ly, u, v, j.width);
  };
  for (int y = y0; y < y1; ++y) {
    uint8_t* ly = rowOut(j.dst, 0, y);
    if (f.cyShift == 0 && f.cxShift == 1) {
      split(y, ly, rowOut(j.dst, 1, y), rowOut(j.dst, 2, y));
      continue;
    }
    uint8_t* u = scratch<uint8_t>(0, size_t(cw));
    uint8_t* v = scratch<uint8_t>(1, size_t(cw));
    split(y, ly, u, v);
    if (f.cyShift == 0) { // 4:4:4: each chroma sample serves both pixels of its pair
      uint8_t* du = rowOut(j.dst, 1, y);
      uint8_t* dv = rowOut(j.dst, 2, y);
      for (int x = 0; x < j.width; ++x) {
        du[x] = u[x >> 1];
        dv[x] = v[x >> 1];
      }
      continue;
    }
    // 4:2:0: even rows write the chroma line of their pair (bands start on
    // even rows, so the pair is always in the band).
    if (y & 1) continue;
    uint8_t* du = rowOut(j.dst, 1, y >> 1);
    uint8_t* dv = rowOut(j.dst, 2, y >> 1);
    if (y + 1 < j.height) {
      uint8_t* u2 = scratch<uint8_t>(2, size_t(cw));
      uint8_t* v2 = scratch<uint8_t>(3, size_t(cw));
      split(y + 1, scratch<uint8_t>(4, size_t(j.width)), u2, v2); // that row's luma is written in its own turn
      for (int i = 0; i < cw; ++i) {
        du[i] = uint8_t((u[i] + u2[i] + 1) >> 1);
        dv[i] = uint8_t((v[i] + v2[i] + 1) >> 1);
      }
    } else {
      memcpy(du, u, size_t(cw));
      memcpy(dv, v, size_t(cw));
    }
  }
}

} // namespace pixconv

using namespace pixconv;

extern "C" uint32_t pcFrameBytes(const PCFRAMEDESC* desc)
{
  if (!desc) return 0;
  Layout l;
  return resolve(desc, &l) == PC_OK ? uint32_t(l.bytes) : 0;
}

extern "C" uint32_t pcConvertFrame(const PCFRAMEDESC* src, const void* srcData, const PCFRAMEDESC* dst, void* dstData)
{
  if (!src || !dst || !srcData || !dstData) return PC_ERR_ARG;
  Layout ls, ld;
  uint32_t r = resolve(src, &ls);
  if (r != PC_OK) return r;
  r = resolve(dst, &ld);
  if (r != PC_OK) return r;
  if (ls.width != ld.width || ls.height != ld.height) return PC_ERR_SIZE;
  const Pair* pair = findPair(*ls.f, *ld.f);
  if (!pair) return PC_ERR_UNSUPPORTED;
  // 16-bit samples are read and written as whole words.
  if ((ls.f->family == Family::Planar16 && (uintptr_t(srcData) & 1)) ||
      (ld.f->family == Family::Planar16 && (uintptr_t(dstData) & 1)))
    return PC_ERR_ARG;
  if (overlaps(srcData, ls.bytes, dstData, ld.bytes)) return PC_ERR_ARG;
  Job j{};
  j.src = planesOf(ls, static_cast<uint8_t*>(const_cast<void*>(srcData)));
  j.dst = planesOf(ld, static_cast<uint8_t*>(dstData));
  j.width = ls.width;
  j.height = ls.height;
  j.sf = ls.f;
  j.df = ld.f;
  j.flags = src->flags | dst->flags;
  j.pos[0] = 1;
  j.pos[1] = 0;
  j.pos[2] = 2;
  const int align = (ls.f->cyShift || ld.f->cyShift) ? 2 : 1;
  runRows(j, pair->fn, align, (j.flags & PC_FLAG_NO_THREADS) == 0);
  return PC_OK;
}

extern "C" const char* pcResultText(uint32_t result)
{
  struct Text {
    uint32_t code;
    const char* text;
  };
  static constexpr Text kTexts[] = {
    {PC_OK, "success"},
    {PC_ERR_ARG, "missing, misaligned or overlapping frame data"},
    {PC_ERR_UNSUPPORTED, "pixel layout or conversion not supported"},
    {PC_ERR_SIZE, "frame size or row pitch out of range"},
    {PC_ERR_MODE, "unknown conversion mode"},
  };
  for (const Text& t : kTexts)
    if (t.code == result) return t.text;
  return "unknown result";
}
