// Display board: stereo pictures ('3d..' layouts: the left eye in the first
// half of the data, the right eye in the second) composed into one 32-bit
// picture by the stereo configuration of items 64256..64263.
#include <stdlib.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "framemem.h"
#include "kvutil.h"
#include "pixconv.h"
#include "vdrawconv.h"
#include "vgaboard.h"

namespace {

// Marks a frame whose data already holds the composed picture.
constexpr uint32_t kPosStereoComposed = 0x00800000u;

inline uint8_t mixByte(uint8_t a, uint8_t b, uint32_t mix)
{
  return (uint8_t)(((uint32_t)a * (0x10000u - mix) + (uint32_t)b * mix + 0x8000u) >> 16);
}

inline void avg2(uint8_t* d, const uint8_t* a, const uint8_t* b)
{
  for (int k = 0; k < 4; ++k) d[k] = (uint8_t)(((uint32_t)a[k] + b[k] + 1u) >> 1);
}

// An eye with its flips applied (a copy only when a flip is asked).
const uint8_t* flipped(const uint8_t* eye, int32_t w, int32_t h, bool horizontal, bool vertical, std::vector<uint8_t>* room)
{
  if (!horizontal && !vertical) return eye;
  const size_t row = (size_t)w * 4u;
  room->resize(row * (size_t)h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = eye + (size_t)(vertical ? h - 1 - y : y) * row;
    uint8_t* d = room->data() + (size_t)y * row;
    if (!horizontal) {
      memcpy(d, s, row);
      continue;
    }
    for (int32_t x = 0; x < w; ++x) memcpy(d + 4 * x, s + 4 * (w - 1 - x), 4);
  }
  return room->data();
}

// The right eye's part of a wipe of the given type at position t (0..0x10000).
bool inWipe(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t t, uint32_t type)
{
  const int64_t fx = (int64_t)x * 0x10000 / w, fy = (int64_t)y * 0x10000 / h;
  const int64_t cx = llabs(2 * fx - 0x10000), cy = llabs(2 * fy - 0x10000); // 0 at the centre
  const int64_t tt = t;
  switch (type) {
  case 2: return fy < tt;                                  // vertical: from the top
  case 3: return fx < tt && fy < tt;                       // from the upper left
  case 4: return 0x10000 - fx <= tt && fy < tt;            // upper right
  case 5: return 0x10000 - fx <= tt && 0x10000 - fy <= tt; // lower right
  case 6: return fx < tt && 0x10000 - fy <= tt;            // lower left
  case 7: return 0x10000 - cx <= tt && 0x10000 - cy <= tt; // from the four corners
  case 8: return ((fx * 2) % 0x10000) < tt && ((fy * 2) % 0x10000) < tt; // four squares
  case 21: return cx < tt;                                 // barn doors opening sideways
  case 22: return cy < tt;                                 // barn doors opening up and down
  case 23: return fy < tt && cx < tt;                      // from the top centre
  case 24: return 0x10000 - fx <= tt && cy < tt;           // from the right centre
  case 25: return 0x10000 - fy <= tt && cx < tt;           // from the bottom centre
  case 26: return fx < tt && cy < tt;                      // from the left centre
  case 101: return cx < tt && cy < tt;                     // a box from the centre
  case 500: return 0x10000 - fy <= tt;                     // slide up
  case 501: return 0x10000 - fx <= tt;                     // slide left
  case 502: return fy < tt;                                // slide down
  case 503: return fx < tt;                                // slide right
  default: return fx < tt;                                 // horizontal
  }
}

} // namespace

int32_t VgaStereoMux(const uint8_t* left, const uint8_t* right, uint8_t* dst, int32_t width, int32_t height,
                     const VgaStereoParams& p)
{
  if (!left || !right || !dst || width <= 0 || height <= 0) return -1;
  const int32_t w = width, h = height;
  const size_t row = (size_t)w * 4u;
  const uint32_t flags = p.mode & 0xFF000000u;
  thread_local std::vector<uint8_t> roomL, roomR;
  const uint8_t* L = flipped(left, w, h, flags & VGA_STEREO_FLIP_H_LEFT, flags & VGA_STEREO_FLIP_V_LEFT, &roomL);
  const uint8_t* R = flipped(right, w, h, flags & VGA_STEREO_FLIP_H_RIGHT, flags & VGA_STEREO_FLIP_V_RIGHT, &roomR);
  const uint32_t mode = p.mode & 0xFFFFFFu;
  const uint32_t mix = p.mix > 0x10000u ? 0x10000u : p.mix;
  const uint32_t threshold = p.threshold > 0x10000u ? 0x10000u : p.threshold;
  const bool splitH = (flags & VGA_STEREO_SPLIT_HORIZONTAL) != 0;
  const int32_t splitX = (int32_t)std::min<uint32_t>(p.splitX, (uint32_t)w);
  const int32_t splitY = (int32_t)std::min<uint32_t>(p.splitY, (uint32_t)h);
  // Boxes: from 2 pixels (mix 0) to half the shorter side (mix 0x10000).
  const int32_t box = std::max<int32_t>(2, (int32_t)((int64_t)std::min(w, h) / 2 * mix / 0x10000));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* l = L + (size_t)y * row;
    const uint8_t* r = R + (size_t)y * row;
    uint8_t* d = dst + (size_t)y * row;
    switch (mode) {
    case VGA_STEREO_RIGHT: memcpy(d, r, row); break;
    case VGA_STEREO_ANAGLYPH_RED_BLUE:
    case VGA_STEREO_ANAGLYPH_RED_CYAN:
    case VGA_STEREO_ANAGLYPH_AMBER_BLUE:
    case VGA_STEREO_ANAGLYPH_GREEN_MAGENTA:
      // BGRA: each channel from the eye its filter passes.
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* a = l + 4 * x;
        const uint8_t* b = r + 4 * x;
        uint8_t* o = d + 4 * x;
        switch (mode) {
        case VGA_STEREO_ANAGLYPH_RED_BLUE: o[0] = b[0], o[1] = 0, o[2] = a[2]; break;
        case VGA_STEREO_ANAGLYPH_RED_CYAN: o[0] = b[0], o[1] = b[1], o[2] = a[2]; break;
        case VGA_STEREO_ANAGLYPH_AMBER_BLUE: o[0] = b[0], o[1] = a[1], o[2] = a[2]; break;
        default: o[0] = b[0], o[1] = a[1], o[2] = b[2]; break;
        }
        o[3] = 0xFF;
      }
      break;
    case VGA_STEREO_INTERLACED: memcpy(d, (y & 1) ? r : l, row); break;
    case VGA_STEREO_ONION_SKIN:
      for (size_t i = 0; i < row; ++i) d[i] = mixByte(l[i], r[i], 0x8000u);
      break;
    case VGA_STEREO_DISSOLVE:
      for (size_t i = 0; i < row; ++i) d[i] = mixByte(l[i], r[i], mix);
      break;
    case VGA_STEREO_DIFFERENCE: {
      const uint32_t times = 0x10000u + 15u * threshold; // in 1/0x10000
      for (int32_t x = 0; x < w; ++x) {
        for (int k = 0; k < 3; ++k) {
          const uint64_t v = (uint64_t)abs((int)l[4 * x + k] - (int)r[4 * x + k]) * times >> 16;
          d[4 * x + k] = (uint8_t)std::min<uint64_t>(v, 255u);
        }
        d[4 * x + 3] = 0xFF;
      }
      break;
    }
    case VGA_STEREO_A_B:
      for (int32_t x = 0; x < w; ++x) {
        int most = 0;
        for (int k = 0; k < 3; ++k) most = std::max(most, abs((int)l[4 * x + k] - (int)r[4 * x + k]));
        const bool over = (uint64_t)most * 0x10000u > (uint64_t)threshold * 255u;
        for (int k = 0; k < 3; ++k)
          d[4 * x + k] = over ? (uint8_t)(128 + ((int)l[4 * x + k] - (int)r[4 * x + k]) / 2) : 128;
        d[4 * x + 3] = 0xFF;
      }
      break;
    case VGA_STEREO_OVER_UNDER: {
      // Two rows of the eye averaged into one.
      const bool second = y >= h / 2;
      const int32_t sy = std::min((second ? y - h / 2 : y) * 2, h - 1);
      const int32_t sy2 = std::min(sy + 1, h - 1);
      const uint8_t* e = second ? R : L;
      const uint8_t* a = e + (size_t)sy * row;
      const uint8_t* b = e + (size_t)sy2 * row;
      for (int32_t x = 0; x < w; ++x) avg2(d + 4 * x, a + 4 * x, b + 4 * x);
      break;
    }
    case VGA_STEREO_SIDE_BY_SIDE:
      // Two pixels of the eye averaged into one.
      for (int32_t x = 0; x < w; ++x) {
        const bool second = x >= w / 2;
        const int32_t sx = std::min((second ? x - w / 2 : x) * 2, w - 1);
        const int32_t sx2 = std::min(sx + 1, w - 1);
        const uint8_t* e = second ? r : l;
        avg2(d + 4 * x, e + 4 * sx, e + 4 * sx2);
      }
      break;
    case VGA_STEREO_SIDE_BY_SIDE_FULL:
    case VGA_STEREO_SIDE_BY_SIDE_SAME: {
      // Halves at full scale: the centre of each eye, or the left half of each.
      const int32_t from = mode == VGA_STEREO_SIDE_BY_SIDE_FULL ? w / 4 : 0;
      const int32_t half = w / 2;
      memcpy(d, l + 4 * from, (size_t)half * 4u);
      memcpy(d + 4 * half, r + 4 * from, (size_t)(w - half) * 4u);
      break;
    }
    case VGA_STEREO_SEAMLESS_SPLIT:
      if (splitH) {
        memcpy(d, y < splitY ? l : r, row);
      } else {
        memcpy(d, l, (size_t)splitX * 4u);
        memcpy(d + 4 * splitX, r + 4 * splitX, (size_t)(w - splitX) * 4u);
      }
      break;
    case VGA_STEREO_MIRROR: {
      const int32_t half = w / 2;
      memcpy(d, l, (size_t)half * 4u);
      for (int32_t x = half; x < w; ++x) memcpy(d + 4 * x, r + 4 * std::max(0, w - 1 - x), 4);
      break;
    }
    case VGA_STEREO_WIPE:
      for (int32_t x = 0; x < w; ++x) {
        if (p.wipe == 0) {
          for (int k = 0; k < 4; ++k) d[4 * x + k] = mixByte(l[4 * x + k], r[4 * x + k], mix);
          continue;
        }
        memcpy(d + 4 * x, (inWipe(x, y, w, h, mix, p.wipe) ? r : l) + 4 * x, 4);
      }
      break;
    case VGA_STEREO_CHECKERBOARD:
      for (int32_t x = 0; x < w; ++x) memcpy(d + 4 * x, (((x ^ y) & 1) ? r : l) + 4 * x, 4);
      break;
    case VGA_STEREO_BOXES:
      for (int32_t x = 0; x < w; ++x) memcpy(d + 4 * x, ((((x / box) ^ (y / box)) & 1) ? r : l) + 4 * x, 4);
      break;
    default: memcpy(d, l, row); break;
    }
  }
  // A guide where the eyes meet, then the grid over the whole picture.
  auto line = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = std::max(0, y0); y <= std::min(h - 1, y1); ++y)
      for (int32_t x = std::max(0, x0); x <= std::min(w - 1, x1); ++x) memset(dst + (size_t)y * row + 4u * x, 0xFF, 4);
  };
  if (flags & VGA_STEREO_ADD_GUIDE) {
    switch (mode) {
    case VGA_STEREO_OVER_UNDER: line(0, h / 2, w - 1, h / 2); break;
    case VGA_STEREO_SEAMLESS_SPLIT:
      if (splitH) line(0, splitY, w - 1, splitY);
      else line(splitX, 0, splitX, h - 1);
      break;
    case VGA_STEREO_SIDE_BY_SIDE:
    case VGA_STEREO_SIDE_BY_SIDE_FULL:
    case VGA_STEREO_SIDE_BY_SIDE_SAME:
    case VGA_STEREO_MIRROR: line(w / 2, 0, w / 2, h - 1); break;
    default: line(w / 2, 0, w / 2, h - 1), line(0, h / 2, w - 1, h / 2); break;
    }
  }
  if (p.gridType == 1 || p.gridType == 2) {
    const int32_t gw = (int32_t)std::max<uint32_t>(p.gridW, 2u), gh = (int32_t)std::max<uint32_t>(p.gridH, 2u);
    for (int32_t x = gw; x < w; x += gw) line(x, 0, x, h - 1);
    for (int32_t y = gh; y < h; y += gh) line(0, y, w - 1, y);
  }
  if (flags & VGA_STEREO_INVERT)
    for (size_t i = 0; i < row * (size_t)h; ++i)
      if ((i & 3u) != 3u) dst[i] = (uint8_t)(255u - dst[i]);
  return 0;
}

// Both eyes of the board's stereo layout into one 32-bit picture at dst
// (rows of width x 4). The source stays the caller's whatever happens.
int32_t CVideoVGA2::ComposeStereo(const DFRAME* src, uint8_t* dst, uint32_t dstBytes, const XJQVIDEO& vid)
{
  const uint32_t fcc = vid.bmi.compression;
  const int32_t w = vid.bmi.width, h = abs(vid.bmi.height);
  if (!src || !src->data || !dst || w <= 0 || h <= 0 || !VgaIsStereo(fcc)) return -1;
  const size_t eye = (size_t)w * (size_t)h * 4u;
  if (dstBytes < eye) return -1;
  if (src->positionFlags & kPosStereoComposed) {
    // Composed before (the texts drawn over it since): taken as it is.
    if (src->length < eye) return -1;
    memmove(dst, src->data, eye);
    return 0;
  }
  thread_local std::vector<uint8_t> eyes;
  const uint8_t* left = nullptr;
  const uint8_t* right = nullptr;
  const uint32_t matrix = VDrawMatrixBySize(w, h);
  switch (fcc) {
  case VGA_FCC_3D08:
  case VGA_FCC_3D10: {
    // Each eye to BGRA with its pixel pair's chroma shared (v210 by way of
    // 8-bit 4:2:2).
    const uint32_t pcFmt = fcc == VGA_FCC_3D08 ? PC_FMT_UYVY : PC_FMT_V210;
    const uint32_t rowIn = VDrawRowBytes422(pcFmt, w);
    const size_t eyeIn = (size_t)rowIn * (size_t)h;
    if (src->length < 2 * eyeIn) return -1;
    const uint32_t flags = (matrix >= VDRAW_MATRIX_709 ? PC_FLAG_BT709 : 0u);
    PCFRAMEDESC in{pcFmt, w, h, rowIn, 0, flags};
    PCFRAMEDESC mid{PC_FMT_UYVY, w, h, 0, 0, flags};
    PCFRAMEDESC out{PC_FMT_BGRA, w, -h, 0, 0, flags};
    thread_local std::vector<uint8_t> packed;
    if (pcFmt == PC_FMT_V210) packed.resize(pcFrameBytes(&mid));
    eyes.resize(2 * eye);
    for (int k = 0; k < 2; ++k) {
      const uint8_t* e = src->data + k * eyeIn;
      uint32_t rc;
      if (pcFmt == PC_FMT_V210) {
        rc = pcConvertFrame(&in, e, &mid, packed.data());
        if (rc == PC_OK) rc = pcConvertFrame(&mid, packed.data(), &out, eyes.data() + k * eye);
      } else {
        rc = pcConvertFrame(&in, e, &out, eyes.data() + k * eye);
      }
      if (rc != PC_OK) return -1;
    }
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
  // One reading of the settings for the whole frame: the caller's thread
  // may change them meanwhile.
  uint32_t set[10];
  for (int i = 0; i < 10; ++i) set[i] = m_3d[i].load(std::memory_order_relaxed);
  VgaStereoParams p;
  p.mode = set[0];
  if (src->flags & 0x1000000u) p.mode &= ~0x66000000u;
  p.wipe = set[1];
  p.mix = set[2];
  p.threshold = set[3];
  p.splitX = set[4];
  p.splitY = set[5];
  // Grid cells: pixels for type 2, else the percent (in thousandths) of
  // each side.
  p.gridType = set[6];
  p.gridW = p.gridType == 2 ? set[8] : (uint32_t)((uint64_t)w * set[7] / 100000u);
  p.gridH = p.gridType == 2 ? set[9] : (uint32_t)((uint64_t)h * set[7] / 100000u);
  if (!p.gridW) p.gridW = 4;
  if (!p.gridH) p.gridH = 4;
  return VgaStereoMux(left, right, dst, w, h, p);
}

XJQVIDEO CVideoVGA2::PlayLayout()
{
  std::lock_guard<std::recursive_mutex> burnIn(m_burnInLock);
  return m_vid;
}

bool CVideoVGA2::ComposeInPlace(DFRAME* frame, const XJQVIDEO& vid)
{
  if (!frame || !frame->data) return false;
  if (frame->positionFlags & kPosStereoComposed) return true;
  const int32_t w = vid.bmi.width, h = abs(vid.bmi.height);
  if (!VgaIsStereo(vid.bmi.compression) || w <= 0 || h <= 0) return false;
  const size_t bytes = (size_t)w * (size_t)h * 4u;
  if (frame->capacity < bytes) return false;
  thread_local std::vector<uint8_t> composed;
  composed.resize(bytes);
  if (ComposeStereo(frame, composed.data(), (uint32_t)bytes, vid) != 0) return false;
  memcpy(frame->data, composed.data(), bytes);
  frame->length = (uint32_t)bytes;
  frame->positionFlags |= kPosStereoComposed;
  return true;
}

DFRAME* CVideoVGA2::DrawConvertStereo(const DFRAME* src, DFRAME* target)
{
  const XJQVIDEO vid = PlayLayout();
  const int32_t w = vid.bmi.width, h = abs(vid.bmi.height);
  if (!src || !src->data || w <= 0 || h <= 0) return nullptr;
  const uint32_t bytes = (uint32_t)w * (uint32_t)h * 4u;
  if (!VgaIsStereo(vid.bmi.compression)) return target;
  if (!target || !target->data || target->capacity < bytes) return nullptr;
  if (src->positionFlags & kPosStereoComposed) {
    if (src->length < bytes) return nullptr;
    memcpy(target->data, src->data, bytes);
  } else if (ComposeStereo(src, target->data, target->capacity, vid) != 0) {
    return nullptr;
  }
  // The frame information (8376 bytes from the frame number) goes with the
  // picture.
  const size_t from = offsetof(DFRAME, frameNumber);
  if (target != src)
    memcpy(reinterpret_cast<uint8_t*>(target) + from, reinterpret_cast<const uint8_t*>(src) + from, 8376);
  target->length = bytes;
  return target;
}
