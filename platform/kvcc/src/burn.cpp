// CEA-608 caption burn-in into frame records.
#include <string.h>

#include <algorithm>
#include <new>

#include "kvcaption.h"
#include "kvcc.h"
#include "kvdraw.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

} // namespace

// A handle's pic is a template without pixels; ccBurnIn adds the data of each frame. field[0]
// serves types 1 and 2, field[1] serves 3 and 4, and type 0 means no channel is chosen, so adding
// and burning do nothing.
struct KVCCBURN {
  KVDRAW_PICTURE pic{};
  uint32_t type = 0;  // 1..4 = CC1..CC4
  bool display = true;
  KvCaption608Screen field[2];
};

extern "C" HCCBURN ccBurnOpen(const XJQVIDEO* video)
{
  if (!video)
    return nullptr;
  // A nonzero fccHandler wins over the compression field.
  uint32_t fourcc = video->fccHandler ? video->fccHandler : video->bmi.compression;
  if (fourcc == KVDRAW_FMT_BGRA_CODE)
    fourcc = KVDRAW_FMT_BGRA;
  const int32_t w = video->bmi.width, h = video->bmi.height < 0 ? -video->bmi.height : video->bmi.height;
  if (!kvdrawFormatSupported(fourcc) || w <= 0 || h <= 0 || w > 16384 || h > 16384)
    return nullptr;
  KVCCBURN* b = new (std::nothrow) KVCCBURN;
  if (!b)
    return nullptr;
  b->pic.fourcc = fourcc;
  b->pic.width = uint32_t(w);
  b->pic.height = uint32_t(h);
  // A pitch given by the caller is kept as it is; zero stands for the smallest pitch of the
  // format.
  b->pic.bytesPerLine = video->bytesPerLine ? video->bytesPerLine : kvdrawMinPitch(fourcc, uint32_t(w));
  return b;
}

extern "C" void ccBurnClose(HCCBURN burn) { delete burn; }

extern "C" uint32_t ccBurnSetCCType(HCCBURN burn, uint32_t type)
{
  if (!burn || type > 4)
    return kFail;
  burn->type = type;
  return 0;
}

extern "C" uint32_t ccBurnSetCCDisplay(HCCBURN burn, uint32_t on)
{
  if (!burn)
    return kFail;
  burn->display = on != 0;
  return 0;
}

extern "C" uint32_t ccBurnAddCCData(HCCBURN burn, const DFRAME* frame)
{
  if (!burn || !frame || !frame->captionLength || !burn->type)
    return 0;
  const uint32_t length = std::min(frame->captionLength, DFRAME_CAPTION_BYTES);
  const int wantField = burn->type <= 2 ? 0 : 1;
  // Odd types are channel 1 of their field, so type 3 gives field index 1, channel 1.
  const int wantChannel = (burn->type & 1) ? 1 : 2;
  KvCaption608Screen& d = burn->field[wantField];
  if (frame->captionFlags & (DFRAME_CC_DIGITAL | DFRAME_CC_DIGITAL2)) {
    // The 608 compatibility bytes of the CDP.
    const uint8_t* cdp = frame->caption;
    uint32_t avail = length;
    // With this DID and SDID in place the CDP starts at byte 7, after the count byte.
    if (length > 7 && cdp[4] == 0x61 && cdp[5] == 0x01) {
      cdp += 7;
      avail -= 7;
    }
    KvCCTriple t[31];
    size_t count = 0;
    if (!kvParseCdp(cdp, avail, t, 31, &count, nullptr, nullptr))
      return 0;
    // Triple types 0 and 1 are the 608 fields, so they compare directly with wantField.
    for (size_t i = 0; i < count; ++i)
      if (t[i].valid && t[i].type == uint32_t(wantField))
        d.Pair(t[i].b1, t[i].b2, wantChannel);
    return 1;
  }
  // Plain 608 pairs: field 1 first when present, then field 2.
  uint32_t at = 0;
  if (frame->captionFlags & DFRAME_CC_FIELD1) {
    if (at + 2 <= length && wantField == 0)
      d.Pair(frame->caption[at], frame->caption[at + 1], wantChannel);
    // Advance even if field 1 is not wanted: field 2's pair sits at byte 2 when both flags are set
    // and at byte 0 when it is alone.
    at += 2;
  }
  if ((frame->captionFlags & DFRAME_CC_FIELD2) && at + 2 <= length && wantField == 1)
    d.Pair(frame->caption[at], frame->caption[at + 1], wantChannel);
  return 1;
}

extern "C" uint32_t ccBurnIn(HCCBURN burn, DFRAME* frame)
{
  if (!burn || !frame || !frame->data)
    return kFail;
  // Work on a copy, so the handle holds no pointer into the frame after the call.
  KVDRAW_PICTURE pic = burn->pic;
  pic.data = frame->data;
  pic.bytes = frame->capacity;
  // Widened before multiplying so the product cannot wrap. A frame that is too small fails here
  // even with display off.
  if (size_t(pic.bytesPerLine) * pic.height > pic.bytes)
    return kFail;
  // Display off is still success. ccBurnAddCCData ignores the flag, so the screen is up to date
  // when display returns.
  if (!burn->display || !burn->type)
    return 0;
  return burn->field[burn->type <= 2 ? 0 : 1].Print(&pic) == 0 ? 0 : kFail;
}

extern "C" void ccBurnClearXDS(HCCBURN burn)
{
  if (!burn)
    return;
  burn->field[0].EndXds();
  burn->field[1].EndXds();
}

extern "C" uint32_t ccBurnGetRow(HCCBURN burn, uint32_t row, char* text, uint32_t capacity)
{
  if (!burn) return 0;
  return burn->field[burn->type <= 2 ? 0 : 1].RowText(row, text, capacity);
}
