// Conversions the renderers make into their 32-bit pictures: 8-bit and
// 10-bit 4:2:2 into BGRA with the matrix of the picture, and the host's
// default frame copy for boards that bring no conversion of their own.
#include "vdrawconv.h"

#include <string.h>


#include "kvlog.h"
#include "pixconv.h"
#include "pixconv_display.h"
#include "vdraw.h"
#include "xjqutil.h"

// Picks a colour matrix for a picture, checks row and buffer sizes, and converts 4:2:2 rows to
// 32-bit BGRA through the pixel conversion library. A frame enters at DrawCopyImage, which reads
// the layout from the host's source format and either passes it to VDrawConvert422, copies 32-bit
// rows itself, or copies the bytes unchanged. Rows are written top-down, which is the layout
// VDrawMake32BitRecord describes in the renderer's format record.
uint32_t VDrawMatrixBySize(int32_t width, int32_t height) { return GetMatrixBySize(width, height, 0x1000); }

uint32_t VDrawMatrixForColorSpace(uint32_t sizeCode, uint32_t colorSpace)
{
  switch (colorSpace) {
  case 2: return VDRAW_MATRIX_601;
  case 0x40000002: return VDRAW_MATRIX_601_FULL;
  case 8:
  case 0x80: return VDRAW_MATRIX_709;
  case 0x40000008: return VDRAW_MATRIX_709_FULL;
  case 0x10:
  case 0x20:
  case 0x40: return VDRAW_MATRIX_2020;
  case 0x40000010:
  case 0x40000020: return VDRAW_MATRIX_2020_FULL;
  default: return sizeCode;
  }
}

uint32_t VDrawMatrixFor(int32_t width, int32_t height, uint32_t colorSpace)
{
  // With colour space 0x40000008 a 1920 x 1080 picture keeps its size code, while 3840 x 2160 gets
  // BT.709 full. The sign of the height does not count.
  const uint32_t code = VDrawMatrixBySize(width, height);
  // "Default/Auto" shares its code with "Rec 709 Full".
  if ((height < 0 ? -height : height) < 2160 && colorSpace == 0x40000008u) return code;
  return VDrawMatrixForColorSpace(code, colorSpace);
}

uint32_t VDrawRowBytes422(uint32_t fourcc, int32_t width)
{
  if (width <= 0) return 0;
  // Rounds up to whole groups: 1280 pixels need 27 groups, so 3456 bytes.
  if (fourcc == PC_FMT_V210) return (uint32_t)((width + 47) / 48) * 128u;
  // An odd width still takes a full pixel pair: 721 pixels give 361 pairs, so 1444 bytes.
  return (uint32_t)((width + 1) / 2) * 4u;
}

int32_t VDrawConvert422(uint32_t fourcc, const uint8_t* src, uint32_t srcRow, uint32_t srcBytes, int32_t width,
                        int32_t height, uint8_t* dst, uint32_t dstRow, uint32_t dstBytes, uint32_t matrix)
{
  if (!src || !dst || width <= 0 || height == 0) return -1;
  // A negative height only gives the number of rows here; the picture is not flipped.
  if (height < 0) height = -height;
  if (fourcc != PC_FMT_UYVY && fourcc != PC_FMT_2VUY && fourcc != PC_FMT_V210) return -1;
  const uint32_t minRow = VDrawRowBytes422(fourcc, width);
  if (srcRow < minRow || dstRow < (uint32_t)width * 4u) return -1;
  // The products are formed in 64 bits, because a row size times a height can wrap in 32 bits and
  // then pass the comparison.
  if ((uint64_t)srcRow * (uint64_t)height > srcBytes || (uint64_t)dstRow * (uint64_t)height > dstBytes) return -1;
  // BT.601 legal is the start value, so it also serves matrix codes the switch does not list.
  uint32_t options = PC_DISP_BT601;
  switch (matrix) {
  case VDRAW_MATRIX_601_FULL: options = PC_DISP_BT601 | PC_DISP_FULL_RANGE; break;
  case VDRAW_MATRIX_709: options = PC_DISP_BT709; break;
  case VDRAW_MATRIX_709_FULL: options = PC_DISP_BT709 | PC_DISP_FULL_RANGE; break;
  case VDRAW_MATRIX_2020: options = PC_DISP_BT2020; break;
  case VDRAW_MATRIX_2020_FULL: options = PC_DISP_BT2020 | PC_DISP_FULL_RANGE; break;
  default: break;
  }
  const uint32_t rc = pcDisplayToRgb(fourcc, src, srcRow, srcBytes, dst, dstRow, dstBytes, width, height, options);
  if (rc != PC_OK) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGA): %s\n", pcResultText(rc));
    return -1;
  }
  return 0;
}

int32_t IVDrawHost::DrawCopyImage(DFRAME* dst, uint32_t rowBytes, uint32_t capacity, const DFRAME* src)
{
  if (!dst || !src || !dst->data || !src->data) return -1;
  const XJQVIDEO* f = DrawSourceFormat();
  if (!f) return -1;
  const int32_t w = f->bmi.width;
  const int32_t h = f->bmi.height < 0 ? -f->bmi.height : f->bmi.height;
  const uint32_t code = f->bmi.compression;
  if (w <= 0 || h <= 0 || rowBytes < (uint32_t)w * 4u) return -1;
  if (code == PC_FMT_UYVY || code == PC_FMT_2VUY || code == PC_FMT_V210) {
    // A stored row size of 0 means tightly packed rows.
    uint32_t srcRow = f->bytesPerLine ? f->bytesPerLine : VDrawRowBytes422(code, w);
    // A "012v" row size below whole groups is raised to them, for example 3416 to 3456 at 1280
    // pixels. For the other two codes a short row is left as it is and VDrawConvert422 refuses it.
    if (code == PC_FMT_V210 && srcRow < VDrawRowBytes422(code, w)) srcRow = VDrawRowBytes422(code, w);
    uint32_t matrix = VDrawMatrixFor(w, h, DrawColorSpace());
    return VDrawConvert422(code, src->data, srcRow, src->length, w, h, dst->data, rowBytes, capacity, matrix);
  }
  if ((code == 0 || code == 3) && f->bmi.bitCount == 32) {
    // 32-bit RGB: bottom-up pictures are turned top-down.
    const uint32_t srcRow = (uint32_t)w * 4u;
    // Both buffers are checked for the whole picture before the first row is copied, so a refusal
    // leaves dst untouched.
    if ((uint64_t)srcRow * h > src->length || (uint64_t)rowBytes * h > capacity) return -1;
    for (int32_t y = 0; y < h; ++y) {
      // A positive height means the last row is stored first: with 4 rows, output row 0 reads
      // source row 3.
      const int32_t sy = f->bmi.height > 0 ? h - 1 - y : y;
      memcpy(dst->data + (size_t)y * rowBytes, src->data + (size_t)sy * srcRow, srcRow);
    }
    return 0;
  }
  // Other layouts are copied as they are.
  memcpy(dst->data, src->data, src->length < capacity ? src->length : capacity);
  return 0;
}

void VDrawMake32BitRecord(XJQVIDEO* v)
{
  // A height that is already negative is kept, so running this again on its own result changes
  // nothing. The lines below rely on the sign when they negate it back to a row count.
  if (v->bmi.height > 0) v->bmi.height = -v->bmi.height;
  const int32_t w = v->bmi.width;
  const int32_t h = -v->bmi.height;
  static const uint32_t masks[4] = {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
  memcpy(v->palette, masks, sizeof(masks));
  // The frame keeps its left and top corner; only its extent follows the picture size.
  v->frame.right = v->frame.left + w;
  v->frame.bottom = v->frame.top + h;
  v->bmi.xPelsPerMeter = 0;
  v->bmi.clrUsed = 0;
  v->fccHandler = 0;
  v->bmi.planes = 1;
  v->bmi.bitCount = 32;
  v->bmi.size = 40;
  v->bmi.compression = 0;
  v->bmi.sizeImage = (uint32_t)h * (uint32_t)w * 4u;
  v->bytesPerLine = (uint32_t)w * 4u;
}
