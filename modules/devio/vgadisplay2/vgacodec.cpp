// Display board: the preview codec. Played layouts the board and its
// renderers cannot draw (compressed frames, 'ap4h', foreign layouts when the
// board is opened for them) are decoded into 32-bit pictures by a CodecInfo
// codec just before they are drawn.
#include <stdlib.h>
#include <string.h>

#include "codecinfo.h"
#include "kvutil.h"
#include "vgaboard.h"

bool VgaSelfConverted(uint32_t fcc)
{
  switch (fcc) {
  case VGA_FCC_I420: case VGA_FCC_YV12: case VGA_FCC_AUV2: case VGA_FCC_2VUY: case VGA_FCC_IYUV:
  case VGA_FCC_Y10G: case VGA_FCC_V210: case VGA_FCC_V21A:
    return true;
  default:
    return VgaIsStereo(fcc);
  }
}

bool VgaNeedsPreviewCodec(const XJQVIDEO& rec, uint32_t openFlags)
{
  const uint32_t fcc = rec.bmi.compression;
  if (VgaSelfConverted(fcc)) return false;
  if (fcc == VGA_FCC_AP4H) return true;
  return (openFlags & VGA_OPEN_FOREIGN) && !vidIsOurRGB(&rec);
}

void CVideoVGA2::ClosePreviewCodec()
{
  if (m_hPreviewCodec) kvcodecClose(m_hPreviewCodec);
  m_hPreviewCodec = nullptr;
  m_previewFcc = 0;
}

void CVideoVGA2::OpenPreviewCodec(const XJQVIDEO& rec)
{
  const uint32_t fcc = rec.bmi.compression;
  if (m_hPreviewCodec && m_previewFcc == fcc && m_previewVid.bmi.width == rec.bmi.width &&
      m_previewVid.bmi.height == rec.bmi.height)
    return;
  ClosePreviewCodec();
  if (!VgaNeedsPreviewCodec(rec, m_openFlags)) return;
  const uint32_t flags = rec.pictureFlags | 0x80000000u;
  KVCODEC_HANDLE c = kvcodecOpen(KVCODEC_MODE_DECOMPRESS, fcc, flags, 0x7FFFFFFFu);
  if (!c && rec.fccHandler && rec.fccHandler != fcc) c = kvcodecOpen(KVCODEC_MODE_DECOMPRESS, rec.fccHandler, flags, 0x7FFFFFFFu);
  if (!c) {
    ErrOut("VGA preview codec for %08X could not be opened\n", (unsigned)fcc);
    return;
  }
  codecSetItem(c, KVCODEC_ITEM_BITS, rec.bmi.bitCount);
  codecSetItem(c, KVCODEC_ITEM_HEIGHT, abs(rec.bmi.height));
  codecSetItem(c, KVCODEC_ITEM_WIDTH, rec.bmi.width);
  codecSetItem(c, KVCODEC_ITEM_RATE, rec.rate);
  codecSetItem(c, KVCODEC_ITEM_SCALE, rec.scale);
  XJQVIDEO copy = rec;
  uint32_t len = sizeof copy;
  codecSetPrivateData(c, &copy, &len);
  codecSetColorSpace(c, KVCODEC_CS_RGB32);
  m_hPreviewCodec = c;
  m_previewFcc = fcc;
  m_previewVid = rec;
}

int32_t CVideoVGA2::PreviewDecode(DFRAME* dst, uint32_t rowBytes, uint32_t capacity, const DFRAME* src)
{
  const XJQVIDEO vid = PlayLayout();
  const int32_t w = vid.bmi.width, h = abs(vid.bmi.height);
  const uint32_t tight = (uint32_t)w * 4u;
  int32_t r;
  try {
    // The codec writes tight 32-bit rows; the surface's longer rows are
    // made afterwards in place, from the last row up.
    DFRAME out;
    memcpy(&out, dst, sizeof out);
    out.capacity = capacity;
    r = codecConvert(m_hPreviewCodec, const_cast<DFRAME*>(src), &out);
    if (r == 0 && out.length < (uint64_t)tight * h) r = KVCODEC_ERR_SPACE;
  } catch (...) {
    ErrOut("ERROR: Exception CVGADisplay::CopyImage\n%s(%d) ", "vgacodec.cpp", __LINE__);
    return -1;
  }
  if (r != 0) {
    ErrOut("VGA preview codec returned and error\n");
    return r;
  }
  if (rowBytes != tight)
    for (int32_t y = h - 1; y > 0; --y) memmove(dst->data + (size_t)y * rowBytes, dst->data + (size_t)y * tight, tight);
  dst->length = rowBytes * (uint32_t)h;
  return 0;
}
