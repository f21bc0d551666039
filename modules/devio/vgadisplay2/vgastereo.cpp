// Display board: stereo pictures ('3d..' layouts: the left eye in the first
// half of the data, the right eye in the second) composed into one 32-bit
// picture by the stereo configuration of items 64256..64263.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "framemem.h"
#include "kvutil.h"
#include "pixconv.h"
#include "vdrawconv.h"
#include "vgaboard.h"

namespace {

inline uint8_t mixByte(uint8_t a, uint8_t b, uint32_t mix)
{
  return (uint8_t)(((uint32_t)a * (0x10000u - mix) + (uint32_t)b * mix + 0x8000u) >> 16);
}

} // namespace

int32_t VgaStereoMux(const uint8_t* left, const uint8_t* right, uint8_t* dst, int32_t width, int32_t height,
                     const VgaStereoParams& p)
{
  if (!left || !right || !dst || width <= 0 || height <= 0) return -1;
  const size_t row = (size_t)width * 4u;
  const uint32_t mix = p.mix > 0x10000u ? 0x10000u : p.mix;
  const uint32_t cellW = p.gridW ? p.gridW : 1u, cellH = p.gridH ? p.gridH : 1u;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* l = left + (size_t)y * row;
    const uint8_t* r = right + (size_t)y * row;
    uint8_t* d = dst + (size_t)y * row;
    switch (p.mode & 0xFFFFFFu) {
    case VGA_STEREO_RIGHT: memcpy(d, r, row); break;
    case VGA_STEREO_SIDE_BY_SIDE:
    case VGA_STEREO_TOP_BOTTOM: {
      // Each eye squeezed to half the picture (every second pixel or row).
      const bool sbs = p.mode == VGA_STEREO_SIDE_BY_SIDE;
      for (int32_t x = 0; x < width; ++x) {
        const bool second = sbs ? x >= width / 2 : y >= height / 2;
        const int32_t sx = sbs ? (second ? x - width / 2 : x) * 2 : x;
        const int32_t sy = sbs ? y : (second ? y - height / 2 : y) * 2;
        const int32_t cx = sx < width ? sx : width - 1, cy = sy < height ? sy : height - 1;
        memcpy(d + 4 * x, (second ? right : left) + (size_t)cy * row + 4u * (size_t)cx, 4);
      }
      break;
    }
    case VGA_STEREO_LINES: memcpy(d, (y & 1) ? r : l, row); break;
    case VGA_STEREO_COLUMNS:
    case VGA_STEREO_CHECKER:
      for (int32_t x = 0; x < width; ++x) {
        const bool second = p.mode == VGA_STEREO_COLUMNS ? (x & 1) : ((x ^ y) & 1);
        memcpy(d + 4 * x, (second ? r : l) + 4 * x, 4);
      }
      break;
    case VGA_STEREO_ANAGLYPH:
      // BGRA: red from the left eye, green and blue from the right.
      for (int32_t x = 0; x < width; ++x) {
        d[4 * x] = r[4 * x];
        d[4 * x + 1] = r[4 * x + 1];
        d[4 * x + 2] = l[4 * x + 2];
        d[4 * x + 3] = 0xFF;
      }
      break;
    case VGA_STEREO_DIFFERENCE:
    case VGA_STEREO_THRESHOLD:
      for (int32_t x = 0; x < width; ++x) {
        uint32_t most = 0;
        for (int k = 0; k < 3; ++k) {
          const uint32_t v = (uint32_t)abs((int)l[4 * x + k] - (int)r[4 * x + k]);
          if (p.mode == VGA_STEREO_DIFFERENCE) d[4 * x + k] = (uint8_t)v;
          if (v > most) most = v;
        }
        if (p.mode == VGA_STEREO_THRESHOLD) {
          // Differences above the threshold (0..0x10000 of full scale) light up.
          const bool over = most * 0x10000u > (uint64_t)p.threshold * 255u;
          memset(d + 4 * x, over ? 0xFF : 0, 3);
        }
        d[4 * x + 3] = 0xFF;
      }
      break;
    case VGA_STEREO_MIX:
      for (size_t i = 0; i < row; ++i) d[i] = mixByte(l[i], r[i], mix);
      break;
    case VGA_STEREO_WIPE_H:
    case VGA_STEREO_WIPE_V:
      for (int32_t x = 0; x < width; ++x) {
        const bool second = p.mode == VGA_STEREO_WIPE_H ? (uint32_t)x >= p.splitX : (uint32_t)y >= p.splitY;
        memcpy(d + 4 * x, (second ? r : l) + 4 * x, 4);
      }
      break;
    case VGA_STEREO_GRID:
      for (int32_t x = 0; x < width; ++x) {
        const bool second = (((uint32_t)x / cellW) ^ ((uint32_t)y / cellH)) & 1u;
        memcpy(d + 4 * x, (second ? r : l) + 4 * x, 4);
      }
      break;
    default: memcpy(d, l, row); break;
    }
  }
  return 0;
}

// Both eyes of the board's stereo layout into one 32-bit picture at dst
// (rows of width x 4). The source stays the caller's whatever happens.
int32_t CVideoVGA2::ComposeStereo(const DFRAME* src, uint8_t* dst, uint32_t dstBytes)
{
  const uint32_t fcc = m_vid.bmi.compression;
  const int32_t w = m_vid.bmi.width, h = abs(m_vid.bmi.height);
  if (!src || !src->data || !dst || w <= 0 || h <= 0 || !VgaIsStereo(fcc)) return -1;
  const size_t eye = (size_t)w * (size_t)h * 4u;
  if (dstBytes < eye) return -1;
  thread_local std::vector<uint8_t> eyes;
  const uint8_t* left = nullptr;
  const uint8_t* right = nullptr;
  const uint32_t matrix = VDrawMatrixBySize(w, h);
  switch (fcc) {
  case VGA_FCC_3D08:
  case VGA_FCC_3D10: {
    const uint32_t pcFmt = fcc == VGA_FCC_3D08 ? PC_FMT_UYVY : PC_FMT_V210;
    const uint32_t rowIn = VDrawRowBytes422(pcFmt, w);
    const size_t eyeIn = (size_t)rowIn * (size_t)h;
    if (src->length < 2 * eyeIn) return -1;
    eyes.resize(2 * eye);
    for (int k = 0; k < 2; ++k)
      if (VDrawConvert422(pcFmt, src->data + k * eyeIn, rowIn, (uint32_t)eyeIn, w, h, eyes.data() + k * eye, (uint32_t)w * 4u,
                          (uint32_t)eye, matrix) != 0)
        return -1;
    left = eyes.data();
    right = eyes.data() + eye;
    break;
  }
  case VGA_FCC_3D30:
  case VGA_FCC_3D32:
    // Already 32 bits a pixel: the eyes are read where they are.
    if (src->length < 2 * eye) return -1;
    left = src->data;
    right = src->data + eye;
    break;
  default:
    // The Bayer layouts need a de-mosaicking codec, which this system lacks.
    ErrOut("VGA stereo: layout %08X is not composed\n", (unsigned)fcc);
    return -1;
  }
  VgaStereoParams p;
  p.mode = m_3d[0];
  if (src->flags & 0x1000000u) p.mode &= ~0x66000000u;
  p.wipe = m_3d[1];
  p.mix = m_3d[2];
  p.threshold = m_3d[3];
  p.splitX = m_3d[4];
  p.splitY = m_3d[5];
  const uint32_t gridType = m_3d[6];
  p.gridW = gridType == 2 ? m_3d[8] : (uint32_t)((uint64_t)w * m_3d[7] / 100000u);
  p.gridH = gridType == 2 ? m_3d[9] : p.gridW;
  if (!p.gridW) p.gridW = 4;
  if (!p.gridH) p.gridH = 4;
  return VgaStereoMux(left, right, dst, w, h, p);
}
