// Planar 4:2:0 pictures for owners that ask for them (FourCC YV12, I420,
// IYUV) while no codec thread converts: the card records and plays 8-bit
// 4:2:2 (2vuy), so recorded pictures leave as 4:2:0 and played ones enter
// as 2vuy, each in a fresh frame made like the one it replaces.
#include "ajakona.h"
#include "deviocodec.h"
#include "framemem.h"
#include "konaboard.h"
#include "kvlist.h"
#include "kvutil.h"
#include "pixconv_420.h"

#include <stdlib.h>

namespace {

constexpr uint32_t kFccYv12 = 0x32315659u, kFccI420 = 0x30323449u, kFccIyuv = 0x56555949u;

void freeFrame(DFRAME** f, const char* failText)
{
  if (*f && DFrameMem(DFM_FREE, 0, 0, f) != 0) ErrOut("ERROR(DecIOKonaB): %s\n", failText);
  *f = nullptr;
}

} // namespace

bool CKonaBoard::PlanarWanted(bool* yv12) const
{
  if (!m_owner || (m_codec && m_codec->IsRunning())) return false;
  const uint32_t fcc = m_owner->m_vid.bmi.compression;
  if (yv12) *yv12 = fcc == kFccYv12;
  return fcc == kFccYv12 || fcc == kFccI420 || fcc == kFccIyuv;
}

int32_t CKonaBoard::RecordPlanar(DFRAME** out)
{
  bool yv12 = false;
  if (!out || !*out || !PlanarWanted(&yv12)) return 0;
  const XJQVIDEO& v = m_owner->m_vid;
  const uint32_t w = uint32_t(v.bmi.width), h = uint32_t(abs(v.bmi.height));
  // The card's lines: the owner's line length is the planar picture's.
  const uint32_t pitch = m_bytesPerLine >= w * 2 ? m_bytesPerLine : w * 2;
  const uint32_t planar = ccnvt_420_bytes(w, h);
  DFRAME* got = *out;
  // The picture must be all there: a short capture is not converted from
  // bytes it does not hold.
  if (!planar || pitch < w * 2 || uint64_t(pitch) * h > got->length) {
    ErrOut("Kona-%ld: recorded frame of %u bytes holds no %ux%u picture\n", (long)m_boardNumber, unsigned(got->length),
           unsigned(w), unsigned(h));
    return 0;
  }
  DFRAME* fresh = got;
  if (DFrameMem(DFM_LIKE, 0, 0, &fresh) != 0 || !fresh || DFrameMem(DFM_GROW, planar, 0, &fresh) != 0) {
    ErrOut("ERROR(DecIOKonaB): %s\n", yv12 ? "DFrameSwap-FAIL(GetRecFrame)" : "DFrameSwap2-FAIL(GetRecFrame)");
    if (fresh && fresh != got) freeFrame(&fresh, "DFrameFree-FAIL(GetRecFrame)");
    // The picture goes back where it was taken, oldest first.
    d_List* q = m_owner->GetRecQueue();
    if (!q || !d_ListAddTail(q, got)) freeFrame(&got, "DFrameFree-FAIL(GetRecFrame)");
    *out = nullptr;
    return -1;
  }
  const uint32_t n = yv12 ? ccnvt_2vuy_yv12(fresh->data, got->data, w, h, pitch)
                          : ccnvt_2vuy_i420(fresh->data, got->data, w, h, pitch);
  fresh->length = n;
  freeFrame(&got, yv12 ? "DFrameFree-FAIL(GetRecFrame)" : "DFrameFree2-FAIL(GetRecFrame)");
  *out = fresh;
  return 0;
}

int32_t CKonaBoard::PlayPlanar(DFRAME** frame)
{
  bool yv12 = false;
  if (!frame || !*frame || !PlanarWanted(&yv12)) return 0;
  const XJQVIDEO& v = m_owner->m_vid;
  const uint32_t w = uint32_t(v.bmi.width), h = uint32_t(abs(v.bmi.height));
  const uint32_t packed = w * h * 2;
  DFRAME* got = *frame;
  const uint32_t planar = ccnvt_420_bytes(w, h);
  if (!planar || got->length < planar) {
    ErrOut("Kona-%ld: play frame of %u bytes holds no %ux%u 4:2:0 picture: dropped\n", (long)m_boardNumber,
           unsigned(got->length), unsigned(w), unsigned(h));
    freeFrame(frame, "DFrameFree-FAIL(DFrameSwapFAIL)");
    ++m_planarDrops;
    return -1;
  }
  DFRAME* fresh = got;
  if (DFrameMem(DFM_LIKE, 0, 0, &fresh) != 0 || !fresh || DFrameMem(DFM_GROW, packed, 0, &fresh) != 0) {
    // A frame lost here is a drop the caller hears of, not a success.
    ErrOut("ERROR(DecIOKonaB): %s\n", "DFrameSwap-FAIL(Freeing incoming frame) - Frame will be missing on output");
    if (fresh && fresh != got) freeFrame(&fresh, "DFrameFree-FAIL(DFrameSwapFAIL)");
    freeFrame(frame, "DFrameFree-FAIL(DFrameSwapFAIL)");
    ++m_planarDrops;
    return -1;
  }
  fresh->length = yv12 ? ccnvt_yv12_2vuy(fresh->data, got->data, w, h, w * 2, 0)
                       : ccnvt_i420_2vuy(fresh->data, got->data, w, h, w * 2);
  freeFrame(&got, yv12 ? "DFrameFree-FAIL(yv12)" : "DFrameFree-FAIL(i420)");
  *frame = fresh;
  return 0;
}
