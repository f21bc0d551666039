// The 4:2:0 resizer over libswscale, and the record-sized RGB entry.
#include <stdlib.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "ffcalls.h"

#include "kvscale.h"

namespace {

bool evenSize(int32_t w, int32_t h) { return w >= 2 && h >= 2 && w <= KVSCALE_MAX_DIM && h <= KVSCALE_MAX_DIM && !(w & 1) && !(h & 1); }

// One scaler a thread, kept while the sizes stay (a ladder calls with a few
// sizes in turn, so each size pair keeps its own).
struct Cached {
  SwsContext* sws = nullptr;
  int32_t sw = 0, sh = 0, dw = 0, dh = 0;
  ~Cached() { sws_freeContext(sws); }
};

} // namespace

namespace {

// One scaler per size pair and format on each thread (a ladder calls with
// a few sizes in turn).
SwsContext* scalerFor(AVPixelFormat fmt, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
  struct Entry : Cached {
    AVPixelFormat fmt = AV_PIX_FMT_NONE;
  };
  thread_local Entry cache[8];
  thread_local unsigned next = 0;
  for (Entry& e : cache)
    if (e.sws && e.fmt == fmt && e.sw == sw && e.sh == sh && e.dw == dw && e.dh == dh) return e.sws;
  Entry& e = cache[next++ % 8];
  sws_freeContext(e.sws);
  const bool shrink = dw < sw && dh < sh;
  double lobes[2] = {2, 0};
  // Area averaging when the picture shrinks both ways, else two-lobe Lanczos.
  e.sws = sws_getContext(sw, sh, fmt, dw, dh, fmt, shrink ? SWS_AREA : SWS_LANCZOS, nullptr, nullptr,
                         shrink ? nullptr : lobes);
  e.fmt = fmt;
  e.sw = sw, e.sh = sh, e.dw = dw, e.dh = dh;
  return e.sws;
}

} // namespace

extern "C" int32_t kvscale_resizeNv12(const void* src, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstWidth,
                                      int32_t dstHeight)
{
  if (!src || !dst) return KVSCALE_ERR_ARG;
  if (!evenSize(srcWidth, srcHeight) || !evenSize(dstWidth, dstHeight)) return KVSCALE_ERR_SIZE;
  SwsContext* sws = scalerFor(AV_PIX_FMT_NV12, srcWidth, srcHeight, dstWidth, dstHeight);
  if (!sws) return KVSCALE_ERR_SIZE;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* sp[4] = {s, s + size_t(srcWidth) * srcHeight, nullptr, nullptr};
  const int ss[4] = {srcWidth, srcWidth, 0, 0};
  uint8_t* dp[4] = {d, d + size_t(dstWidth) * dstHeight, nullptr, nullptr};
  const int ds[4] = {dstWidth, dstWidth, 0, 0};
  sws_scale(sws, sp, ss, 0, srcHeight, dp, ds);
  return KVSCALE_OK;
}

extern "C" int32_t kvscale_resizeRgbFast(const void* src, void* dst, const XJQVIDEO* srcRecord, const XJQVIDEO* dstRecord)
{
  if (!src || !dst || !srcRecord || !dstRecord) return KVSCALE_ERR_ARG;
  const int32_t sw = srcRecord->bmi.width, sh = abs(srcRecord->bmi.height);
  const int32_t dw = dstRecord->bmi.width, dh = abs(dstRecord->bmi.height);
  if (sw <= 0 || dw <= 0 || sh <= 0 || dh <= 0 || sw > KVSCALE_MAX_DIM || sh > KVSCALE_MAX_DIM ||
      dw > KVSCALE_MAX_DIM || dh > KVSCALE_MAX_DIM)
    return KVSCALE_ERR_SIZE;
  SwsContext* sws = scalerFor(AV_PIX_FMT_BGRA, sw, sh, dw, dh);
  if (!sws) return KVSCALE_ERR_SIZE;
  const uint8_t* sp[4] = {static_cast<const uint8_t*>(src), nullptr, nullptr, nullptr};
  const int ss[4] = {sw * 4, 0, 0, 0};
  uint8_t* dp[4] = {static_cast<uint8_t*>(dst), nullptr, nullptr, nullptr};
  const int ds[4] = {dw * 4, 0, 0, 0};
  sws_scale(sws, sp, ss, 0, sh, dp, ds);
  return KVSCALE_OK;
}
