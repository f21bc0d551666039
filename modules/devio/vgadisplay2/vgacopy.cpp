// Display board: the picture copy its renderers call (CopyImage), for the
// layouts the board converts beyond the renderers' own: planar 4:2:0 and
// 10-bit DPX Y'CbCr ('Y10g'). Everything else goes to the renderers' copy.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kvutil.h"
#include "pixconv.h"
#include "vdrawconv.h"
#include "vgaboard.h"

// Produces the 32-bit picture a renderer asks for from one played frame. DrawCopyImage checks the
// target, then picks one route: an open preview codec, planar 4:2:0 by way of packed 4:2:2,
// big-endian 10-bit words by way of V210, stereo composition, or the base class copy.
// VgaUnpackDpx10 serves the 10-bit route, reordering samples without changing the row size. The
// routes handled here set the target's length only once the picture is complete.
void VgaUnpackDpx10(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows)
{
  if (!dst || !src || width <= 0 || rows <= 0) return;
  const uint32_t rowBytes = (uint32_t)((width + 47) / 48) * 128u;
  // The words holding the row's samples (6 pixels a 4-word group), never
  // more than the row has.
  uint32_t words = (uint32_t)width / 6u * 4u + 1u;
  // At width 48 the sum above gives 33 words, but the row is 128 bytes, so it is cut to 32.
  if (words > rowBytes / 4u) words = rowBytes / 4u;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + (size_t)y * rowBytes;
    uint8_t* d = dst + (size_t)y * rowBytes;
    for (uint32_t i = 0; i < words; ++i) {
      uint32_t v = ((uint32_t)s[4 * i] << 24) | ((uint32_t)s[4 * i + 1] << 16) | ((uint32_t)s[4 * i + 2] << 8) | s[4 * i + 3];
      v >>= 2;
      // Swaps the outer 10-bit fields and leaves the middle one: the first sample moves from the
      // top bits to the lowest, where V210 has it.
      v = ((v & 0x3FFu) << 20) | (v & 0xFFC00u) | ((v >> 20) & 0x3FFu);
      memcpy(d + 4 * i, &v, 4);
    }
  }
}

int32_t CVideoVGA2::DrawCopyImage(DFRAME* dst, uint32_t rowBytes, uint32_t capacity, const DFRAME* src)
{
  if (!dst || !src || !dst->data || !src->data) return -1;
  const XJQVIDEO vid = PlayLayout();
  const uint32_t fcc = vid.bmi.compression;
  const int32_t w = vid.bmi.width;
  const int32_t h = abs(vid.bmi.height);
  // The product is taken in 64 bits so a large pitch cannot wrap past the capacity test.
  // PreviewDecode relies on this check when it spreads rows in place.
  if (w <= 0 || h <= 0 || rowBytes < (uint32_t)w * 4u || (uint64_t)rowBytes * h > capacity) return -1;
  // Comes before the layout tests, so an open codec takes every frame.
  if (m_hPreviewCodec) return PreviewDecode(dst, rowBytes, capacity, src);
  const uint32_t matrix = VDrawMatrixFor(w, h, DrawColorSpace());
  if (fcc == VGA_FCC_I420 || fcc == VGA_FCC_IYUV || fcc == VGA_FCC_YV12) {
    PCFRAMEDESC s{fcc == VGA_FCC_YV12 ? PC_FMT_YV12 : PC_FMT_I420, w, h, 0, 0, 0};
    if (matrix >= VDRAW_MATRIX_709) s.flags |= PC_FLAG_BT709;
    if (pcFrameBytes(&s) > src->length) return -1;
    // By way of packed 4:2:2, which the pixel layer turns into BGRA.
    PCFRAMEDESC mid{PC_FMT_UYVY, w, h, 0, 0, s.flags};
    // Kept per thread, so calls reuse the allocation and threads don't share a buffer.
    thread_local std::vector<uint8_t> packed;
    packed.resize(pcFrameBytes(&mid));
    if (packed.empty() || pcConvertFrame(&s, src->data, &mid, packed.data()) != PC_OK) return -1;
    if (VDrawConvert422(PC_FMT_UYVY, packed.data(), VDrawRowBytes422(PC_FMT_UYVY, w), (uint32_t)packed.size(), w, h,
                        dst->data, rowBytes, capacity, matrix) != 0)
      return -1;
    dst->length = rowBytes * (uint32_t)h;
    return 0;
  }
  if (fcc == VGA_FCC_Y10G) {
    // Must match the row size in VgaUnpackDpx10: width 1280 gives 27 blocks of 128, or 3456 bytes.
    const uint32_t row = (uint32_t)((w + 47) / 48) * 128u;
    if ((uint64_t)row * h > src->length) return -1;
    thread_local std::vector<uint8_t> v210;
    v210.resize((size_t)row * h);
    VgaUnpackDpx10(v210.data(), src->data, w, h);
    if (VDrawConvert422(PC_FMT_V210, v210.data(), row, (uint32_t)v210.size(), w, h, dst->data, rowBytes, capacity,
                        matrix) != 0)
      return -1;
    dst->length = rowBytes * (uint32_t)h;
    return 0;
  }
  if (VgaIsStereo(fcc)) {
    const uint32_t tight = (uint32_t)w * 4u;
    // ComposeStereo is given no pitch, so padded targets go through a tight buffer and are copied
    // row by row.
    if (rowBytes == tight) {
      if (ComposeStereo(src, dst->data, capacity, vid) != 0) return -1;
    } else {
      thread_local std::vector<uint8_t> composed;
      composed.resize((size_t)tight * h);
      if (ComposeStereo(src, composed.data(), (uint32_t)composed.size(), vid) != 0) return -1;
      for (int32_t y = 0; y < h; ++y) memcpy(dst->data + (size_t)y * rowBytes, composed.data() + (size_t)y * tight, tight);
    }
    dst->length = rowBytes * (uint32_t)h;
    return 0;
  }
  return IVDrawHost::DrawCopyImage(dst, rowBytes, capacity, src);
}
