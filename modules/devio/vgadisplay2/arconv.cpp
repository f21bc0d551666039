// Aspect-ratio converter: rectangle arithmetic, border blanking and the copy
// or resize of the used part of the source. libswscale does the resizes
// (bicubic for 4:2:2, area averaging for BGRA).
#include "arconv.h"

#include <string.h>

extern "C" {
#include <libswscale/swscale.h>
}
#include "ffcalls.h"

#include "kvlog.h"
#include "kvmem.h"

namespace {

constexpr uint32_t kBlack422 = 0x04800480u; // bytes 80 04 80 04: U Y V Y
constexpr int32_t kMaxDim = 32768;

// Offset of a centred part, rounded down to an even number.
int32_t evenOffset(int32_t bigger, int32_t smaller) { return ((bigger - smaller) / 2) & ~1; }

bool rectInside(const ArRect& r, int32_t w, int32_t h)
{
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.width <= w - r.x && r.height <= h - r.y;
}

int swsFilter(bool is422, int32_t interpolation)
{
  if (!is422) return SWS_AREA;
  switch (interpolation) {
  case 1: return SWS_POINT;
  case 2: return SWS_BILINEAR;
  case 8: return SWS_AREA;
  case 16: return SWS_LANCZOS;
  default: return SWS_BICUBIC;
  }
}

} // namespace

CArConv::CArConv() { Update(); }

CArConv::~CArConv()
{
  if (m_sws) sws_freeContext(m_sws);
}

int32_t CArConv::Update()
{
  if (m_mode == 1) {
    m_srcRect = {0, 0, m_srcWidth, m_srcHeight};
    m_dstRect = {0, 0, m_dstWidth, m_dstHeight};
    m_sideBorder = 0;
    m_topBorder = 0;
  } else if (m_mode < 2 || m_mode > 6) {
    if (m_srcHeight <= m_dstHeight) {
      m_srcRect.y = 0;
      m_srcRect.height = m_srcHeight;
      m_dstRect.y = evenOffset(m_dstHeight, m_srcHeight);
      m_topBorder = m_dstRect.y;
    } else {
      m_srcRect.y = evenOffset(m_srcHeight, m_dstHeight);
      m_srcRect.height = m_dstHeight;
      m_dstRect.y = 0;
      m_topBorder = 0;
    }
    if (m_srcWidth <= m_dstWidth) {
      m_srcRect.x = 0;
      m_srcRect.width = m_srcWidth;
      m_dstRect.x = evenOffset(m_dstWidth, m_srcWidth);
      m_sideBorder = m_dstRect.x;
    } else {
      m_srcRect.x = evenOffset(m_srcWidth, m_dstWidth);
      m_srcRect.width = m_dstWidth;
      m_dstRect.x = 0;
      m_sideBorder = 0;
    }
    m_dstRect.width = m_srcRect.width;
    m_dstRect.height = m_srcRect.height;
  }
  m_resize = (m_srcRect.width != m_dstRect.width || m_srcRect.height != m_dstRect.height) ? 1 : 0;
  const int32_t bpp = m_format ? 2 : 4;
  m_srcStep = bpp * m_srcWidth;
  m_dstStep = bpp * m_dstWidth;
  m_srcSize = {m_srcWidth, m_srcHeight};
  m_srcRoi = m_srcRect;
  m_dstRoiSize = {m_dstRect.width, m_dstRect.height};
  m_xFactor = m_srcRect.width ? double(m_dstRect.width) / m_srcRect.width : 1.0;
  m_yFactor = m_srcRect.height ? double(m_dstRect.height) / m_srcRect.height : 1.0;
  return 0;
}

int32_t CArConv::Convert(const void* src, int32_t srcStep, void* dst, int32_t dstStep)
{
  const bool is422 = m_format != 0;
  const int32_t bpp = is422 ? 2 : 4;
  // The owner sets every size and rectangle; refuse any that would reach
  // outside either picture.
  if (!src || !dst || m_srcWidth <= 0 || m_srcHeight <= 0 || m_dstWidth <= 0 || m_dstHeight <= 0 ||
      m_srcWidth > kMaxDim || m_srcHeight > kMaxDim || m_dstWidth > kMaxDim || m_dstHeight > kMaxDim ||
      srcStep < bpp * m_srcWidth || dstStep < bpp * m_dstWidth || !rectInside(m_srcRect, m_srcWidth, m_srcHeight) ||
      !rectInside(m_dstRect, m_dstWidth, m_dstHeight)) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIO-VGA): aspect conversion with unusable sizes or buffers\n");
    return -1;
  }
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  const uint32_t fill = is422 ? kBlack422 : 0u;
  const size_t dstPitch = size_t(dstStep);

  // Borders: everything of the destination outside the destination
  // rectangle. The gaps below and right of it can be wider than the ones
  // above and left (offsets are rounded down to even), so they are filled to
  // the picture's edge rather than by the top and side widths.
  const int32_t below = m_dstRect.y + m_dstRect.height;
  if (m_topBorder > 0 || m_dstRect.y > 0 || below < m_dstHeight) {
    if (m_dstRect.y > 0) SetMemoryFast(d, fill, size_t(m_dstRect.y) * dstPitch);
    if (below < m_dstHeight) SetMemoryFast(d + size_t(below) * dstPitch, fill, size_t(m_dstHeight - below) * dstPitch);
  }
  const int32_t right = m_dstRect.x + m_dstRect.width;
  if (m_sideBorder > 0 || m_dstRect.x > 0 || right < m_dstWidth) {
    for (int32_t y = 0; y < m_dstHeight; ++y) {
      uint8_t* row = d + size_t(y) * dstPitch;
      if (m_dstRect.x > 0) SetMemoryFast(row, fill, size_t(m_dstRect.x) * bpp);
      if (right < m_dstWidth) SetMemoryFast(row + size_t(right) * bpp, fill, size_t(m_dstWidth - right) * bpp);
    }
  }

  const uint8_t* sOrg = s + size_t(m_srcRect.y) * size_t(srcStep) + size_t(m_srcRect.x) * bpp;
  uint8_t* dOrg = d + size_t(m_dstRect.y) * dstPitch + size_t(m_dstRect.x) * bpp;
  if (!m_resize) {
    const size_t rowBytes = size_t(m_dstRect.width) * bpp;
    for (int32_t y = 0; y < m_dstRect.height; ++y)
      memcpy(dOrg + size_t(y) * dstPitch, sOrg + size_t(y) * size_t(srcStep), rowBytes);
    return 0;
  }

  const int flags = swsFilter(is422, m_interpolation);
  const int32_t key[6] = {m_srcRect.width, m_srcRect.height, m_dstRect.width, m_dstRect.height, is422 ? 1 : 0,
                          flags};
  if (!m_sws || memcmp(key, m_swsKey, sizeof key) != 0) {
    if (m_sws) sws_freeContext(m_sws);
    const AVPixelFormat pf = is422 ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_BGRA;
    m_sws = sws_getContext(m_srcRect.width, m_srcRect.height, pf, m_dstRect.width, m_dstRect.height, pf, flags,
                           nullptr, nullptr, nullptr);
    memcpy(m_swsKey, key, sizeof key);
    if (!m_sws) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO-VGA): no scaler for the aspect conversion\n");
      return -1;
    }
  }
  const uint8_t* sp[4] = {sOrg, nullptr, nullptr, nullptr};
  int ss[4] = {srcStep, 0, 0, 0};
  uint8_t* dp[4] = {dOrg, nullptr, nullptr, nullptr};
  int ds[4] = {dstStep, 0, 0, 0};
  sws_scale(m_sws, sp, ss, 0, m_srcRect.height, dp, ds);
  return 0;
}
