// The 4:2:0 resizer over libswscale, and the record-sized RGB entry.
#include <stdlib.h>

#include <mutex>

extern "C" {
#include <libswscale/swscale.h>
}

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

extern "C" int32_t kvscale_resizeNv12(const void* src, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstWidth,
                                      int32_t dstHeight)
{
  if (!src || !dst) return KVSCALE_ERR_ARG;
  if (!evenSize(srcWidth, srcHeight) || !evenSize(dstWidth, dstHeight)) return KVSCALE_ERR_SIZE;
  thread_local Cached cache[8];
  thread_local unsigned next = 0;
  Cached* c = nullptr;
  for (Cached& e : cache)
    if (e.sws && e.sw == srcWidth && e.sh == srcHeight && e.dw == dstWidth && e.dh == dstHeight) c = &e;
  if (!c) {
    c = &cache[next++ % 8];
    sws_freeContext(c->sws);
    const bool shrink = dstWidth < srcWidth && dstHeight < srcHeight;
    double lobes[2] = {2, 0};
    c->sws = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_NV12, dstWidth, dstHeight, AV_PIX_FMT_NV12,
                            shrink ? SWS_AREA : SWS_LANCZOS, nullptr, nullptr, shrink ? nullptr : lobes);
    c->sw = srcWidth, c->sh = srcHeight, c->dw = dstWidth, c->dh = dstHeight;
    if (!c->sws) return KVSCALE_ERR_SIZE;
  }
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* sp[4] = {s, s + size_t(srcWidth) * srcHeight, nullptr, nullptr};
  const int ss[4] = {srcWidth, srcWidth, 0, 0};
  uint8_t* dp[4] = {d, d + size_t(dstWidth) * dstHeight, nullptr, nullptr};
  const int ds[4] = {dstWidth, dstWidth, 0, 0};
  sws_scale(c->sws, sp, ss, 0, srcHeight, dp, ds);
  return KVSCALE_OK;
}

extern "C" int32_t kvscale_resizeRgbFast(const void* src, void* dst, const XJQVIDEO* srcRecord, const XJQVIDEO* dstRecord)
{
  if (!src || !dst || !srcRecord || !dstRecord) return KVSCALE_ERR_ARG;
  const int32_t sw = srcRecord->bmi.width, sh = abs(srcRecord->bmi.height);
  const int32_t dw = dstRecord->bmi.width, dh = abs(dstRecord->bmi.height);
  if (sw <= 0 || dw <= 0) return KVSCALE_ERR_SIZE;
  return kvscale_rgb(src, sw, sh, sw * 4, dst, dw, dh, dw * 4, 1);
}
