// Waveform scales (stacked and parade layouts, the PQ and HLG luminance
// scales) and the histogram, chromaticity and plot legends. The records go
// to the application byte for byte; every coordinate is a pixel of the
// scope picture the viewer asked for, and every truncation below is where
// the viewers expect it.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "kvfcc.h"
#include "wavevector.h"

namespace {

// Eight ninths: the part of a row's height that the scale itself takes. A row of 324 lines gets a
// scale of 288.
constexpr double kGrat = 0.8888888888888888;

ScopeLine ln(double x1, double y1, double x2, double y2) { return ScopeLine{x1, y1, x2, y2}; }

// Clears the whole field before copying, so no bytes of a longer earlier text go out with the
// record. Text is cut to N - 1 characters and therefore stays terminated.
template <size_t N> void put(char (&dst)[N], const char* text)
{
  memset(dst, 0, N);
  memcpy(dst, text, std::min(strlen(text), N - 1));
}

// Types 3 and 5 trace the Y'CbCr planes on the video-level scales (type 5
// is drawn by the same programs as type 3); type 4 traces RGB on the code
// scale.
bool ycbcrWave(uint32_t type) { return type == 3 || type == 5; }

// 1 IRE, 2 millivolts, anything else code values.
uint32_t unitOf(uint32_t settings) { return (settings >> 27) & 3u; }
// The two-bit field 0 to 3 becomes a zoom of 1 to 4.
int32_t zoomOf(uint32_t settings) { return int32_t((settings >> 25) & 3u) + 1; }

// Accepts the four characters in either byte order: "R12L" matches both 0x5231324C and 0x4C323152.
bool isCode(uint32_t c, const char* t)
{
  const uint32_t be = uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
                      uint8_t(t[3]);
  const uint32_t le = uint32_t(uint8_t(t[3])) << 24 | uint32_t(uint8_t(t[2])) << 16 | uint32_t(uint8_t(t[1])) << 8 |
                      uint8_t(t[0]);
  return c == be || c == le;
}

// Full scale of the RGB code scales by the source's pixel format (the
// picture code the feed keeps, or the board's code it was mapped from).
int32_t codeFullScale(uint32_t c, uint32_t handler)
{
  // A match of either code is enough, and this list comes before the other cases, so a handler of
  // "R12B" gives 4095 whatever the picture code says.
  static const char* const twelve[] = {"R12L", "R12B", "RCFL", "AB64", "AR64", "BG48", "BG64", "RG48", "RG64"};
  for (const char* t : twelve)
    if (isCode(c, t) || isCode(handler, t)) return 4095;
  if (isCode(c, "RG30") || isCode(handler, "RG30")) return 255;
  // Only the picture code decides at this point; the handler was considered for the listed formats
  // alone.
  return (fccPrefersYCrCb(c) && !fccPrefersv210(c)) ? 255 : 1023;
}

// Horizontal frame of a scope: L and R are the columns of the borders, w the distance between them
// and t half the length of a tick.
struct Frame {
  int32_t w, L, R, t;
};
// Centres four fifths of the width. W = 1000 gives w = 800, L = 100, R = 900 and t = 10; ticks
// shrink when w is under 100.
Frame frameOf(int32_t W)
{
  Frame f;
  f.w = int32_t(0.8 * W);
  f.L = (W - f.w) >> 1;
  f.R = f.L + f.w;
  f.t = f.w / 10 < 10 ? f.w / 10 : 10;
  return f;
}

// A left label ends at L - t and is 40 wide, or starts at 0 when there is
// no room; `fixed40` keeps it 40 wide in that case.
ScopeRect leftRect(const Frame& f, int32_t top, int32_t bottom, bool fixed40 = false)
{
  // For W = 1000 the label runs from 50 to 90. For W = 300 only 20 pixels are left, so it runs
  // from 0 to 20, or to 40 with fixed40, which then reaches over the scale.
  const int32_t e = f.L - f.t;
  if (e <= 40) return ScopeRect{0, top, fixed40 ? 40 : e, bottom};
  return ScopeRect{e - 40, top, e, bottom};
}
ScopeRect rightRect(int32_t x, int32_t limit, int32_t top, int32_t bottom)
{
  return ScopeRect{x, top, std::min(x + 40, limit), bottom};
}

// Text and rectangle share one index, and the count moves after both are written. The table holds
// 50 entries; further labels are dropped silently.
void addLeftA(WaveGraticule* r, const char* text, const ScopeRect& rc)
{
  const uint32_t i = r->leftCountA;
  if (i >= 50) return;
  put(r->leftA[i], text);
  r->leftRectA[i] = rc;
  r->leftCountA = i + 1;
}
void addLeftB(WaveGraticule* r, const char* text, const ScopeRect& rc)
{
  const uint32_t i = r->leftCountB;
  if (i >= 50) return;
  put(r->leftB[i], text);
  r->leftRectB[i] = rc;
  r->leftCountB = i + 1;
}
// The caller names the row, so a right label can sit at the index of its left partner. The count
// becomes the highest row used plus one, which makes skipped rows count as empty ones.
void addRightA(WaveGraticule* r, uint32_t i, const char* text, const ScopeRect& rc)
{
  if (i >= 50) return;
  put(r->rightA[i], text);
  r->rightRectA[i] = rc;
  r->rightCountA = std::max(r->rightCountA, i + 1);
}
void addRightB(WaveGraticule* r, const char* text, const ScopeRect& rc)
{
  const uint32_t i = r->rightCountB;
  if (i >= 50) return;
  put(r->rightB[i], text);
  r->rightRectB[i] = rc;
  r->rightCountB = i + 1;
}
// cap must be the real size of the table passed in: the callers use 50 for d and e, and 15 for g.
// Lines beyond it are dropped.
void addLine(ScopeLine* table, uint32_t* count, uint32_t cap, const ScopeLine& l)
{
  if (*count < cap) table[(*count)++] = l;
}

// Has to run before anything is added, because the add functions continue from the counts in the
// record. It also drops the former scale completely, so no part of an earlier layout survives.
void startRecord(WaveGraticule* r, int32_t W, int32_t H, uint32_t mode)
{
  memset(r, 0, sizeof(*r));
  r->built = 1;
  r->mode = mode;
  r->width = W;
  r->height = H;
}

// The first index is unitRow, the second runs from the top of the scale down. The codes 940, 721,
// 502, 283 and 64 are quarter steps of 219 over a range of 876.
const char* const kLumaLeft[3][5] = {{" 940", " 721", " 502", " 283", "64 d"},
                                     {" 100", "  75", "  50", "  25", "  0%"},
                                     {" 700", " 525", " 350", " 175", "0 mV"}};
// The right side shows a different unit from the left: percent beside codes in row 0, codes beside
// the other two.
const char* const kLumaRight[3][5] = {{" 100", "  75", "  50", "  25", "  0%"},
                                      {" 940", " 721", " 502", " 283", "64 d"},
                                      {" 940", " 721", " 502", " 283", "  64"}};
// Each pair holds the left and the right text, used when zoom leaves room for the top, middle and
// bottom labels alone.
const char* const kZoomMiddle[3][2] = {{" 512", "  50"}, {"  50", " 512"}, {" 350", "  50"}};
const char* const kZoomBottom[3][2] = {{"64 d", "  0%"}, {"  0%", "64 d"}, {"0 mV", "   0"}};
// Chroma is centred: code 512 stands beside 0, with steps of 224 codes up to 960 and down to 64.
const char* const kChromaLeft[3][5] = {{" 960", " 736", " 512", " 288", " 64d"},
                                       {"  50", "  25", "0IRE", "  -25", "  -50"},
                                       {"350", "175", "0 mV", "-175", "-350"}};
const char* const kChromaRight[5] = {"100", " 75", " 50", " 25", " 0%"};
// Index of the tables above: 0 code values, 1 IRE, 2 millivolts.
int unitRow(uint32_t settings)
{
  // The two-bit unit can also be 3; it falls back to the code row, which keeps the index inside
  // the tables.
  const uint32_t u = unitOf(settings);
  return u == 1 ? 1 : u == 2 ? 2 : 0;
}

} // namespace

// Dividing 940 by the factor gives the code of the highest level AddPqScale draws for that
// selector: 940 / 1.303745 is 721, the 1k level, and 940 / 1.191381 is 789, the 2k level. Bits 8
// to 11 of mode select it; unlisted values, and any view transfer other than 1, leave the scale
// unstretched.
float CWaveVector::PqPeakFactor(uint32_t mode) const
{
  if (m_viewTransfer.load() != 1) return 1.0f;
  switch ((mode >> 8) & 15u) {
  case 1: return 1.646235f;
  case 3: return 1.303745f;
  case 4: return 1.191381f;
  case 5: return 1.136638f;
  case 6: return 1.099415f;
  case 7: return 1.073059f;
  default: return 1.0f;
  }
}

// Rebuilds the slot's wave record for one graticule or three stacked ones. Types 3 and 5 get a
// luma or HDR scale in table A and, when stacked, a chroma scale in table B; other types get the
// RGB code scale. Heights up to 19 leave the record untouched.
int32_t CWaveVector::BuildWaveGraticule(int32_t W, int32_t H, uint32_t mode, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::wave);
  WaveGraticule* r = held.record;
  if (!r || H <= 19) return 0;
  ScopeSlot& s = *held.slot;
  const uint32_t type = s.type & 0xFFFFFFu;
  const uint32_t settings = s.settings;
  const uint32_t transfer = m_viewTransfer.load();
  startRecord(r, W, H, mode);
  const Frame f = frameOf(W);
  const int32_t L = f.L, R = f.R, t = f.t;
  const bool overlay = (settings & WV_SET_RGBHIST) != 0;
  // The luma-only flag in mode counts just for the Y'CbCr types, while the overlay flag in
  // settings counts for all types. Either one gives a single graticule: at H = 1080 its row is 972
  // high instead of 324.
  const bool single = ((mode & WV_SET_ONLYLUMA) && ycbcrWave(type)) || overlay;
  const int32_t c = single ? int32_t(0.9 * H) : int32_t((H / 3) * 0.9);
  const int32_t r0 = single ? (H - c) >> 1 : (H - 3 * c) >> 2;
  r->leftBorder = ln(L, r0, L, r0 + c);
  r->rightBorder = ln(R, r0, R, r0 + c);
  const int32_t gh = int32_t(c * kGrat);
  const double gd = gh;
  const int u = unitRow(settings);
  if (ycbcrWave(type)) {
    // Stacked scales leave four equal gaps. At H = 1080 the scale height is 288, T is (1080 - 864)
    // / 4 = 54 and rowDistance is 342, so the three scales start at 54, 396 and 738.
    const int32_t T = single ? (H >> 1) - int32_t(gd * 0.5) : int32_t((H - 3 * gh) * 0.25);
    if (!single) r->rowDistance = uint32_t(int32_t((H - 3 * gh) * 0.25 + gh));
    const int32_t bottom = int32_t(T + gd);
    r->leftBorder = ln(L, T, L, bottom);
    r->rightBorder = ln(R, T, R, bottom);
    r->area = ScopeRect{L, T, R, bottom};
    if (transfer == 1 || transfer == 0x4000) {
      // The HDR builders read leftBorder from this record, so the borders have to be set first.
      // They also lock the same record again while it is held here, so LockRecord must allow
      // nesting on one thread.
      if (transfer == 1) AddPqScale(W, H, mode, slot);
      else AddHlgScale(W, H, mode, slot);
    } else {
      const int32_t z = zoomOf(settings);
      // 84 of 1023 steps down is the 940 line, and 875 further steps reach code 64. With a scale
      // height of 288 and T = 54 the first line is at 77 and the twenty steps cover 246.3 pixels.
      const int32_t y0 = int32_t(T + gd * 84 / 1023 * z);
      double step = gd * 875 / 1023 / 20;
      // Zoom moves the first line down and shortens the span so that the scale stays roughly
      // centred: at zoom 2 the same scale starts at 101 and covers 205.3 pixels.
      if (z == 2) step *= 0.8333333333;
      else if (z == 3) step *= 0.6666666666;
      else if (z == 4) step *= 0.5;
      if (step < 0) step = 0;
      for (int i = 0; i <= 20; ++i) {
        const double y = y0 + i * step;
        // Every fifth line crosses the whole graticule; the others are short ticks at the right
        // border.
        r->a[i] = i % 5 == 0 ? ln(L - t, y, R + t, y) : ln(R - t, y, R + t, y);
      }
      r->countA = 21;
      // The left label must be added first, since the right one takes its row from the count that
      // call has just raised.
      auto label = [&](const char* left, const char* right, int32_t top) {
        addLeftA(r, left, leftRect(f, top, top + 14));
        addRightA(r, r->leftCountA - 1, right, rightRect(R + t, W, top, top + 14));
      };
      if (z == 1) {
        for (int k = 0; k < 5; ++k) label(kLumaLeft[u][k], kLumaRight[u][k], y0 + int32_t(5 * k * step) - 7);
      } else {
        label(kLumaLeft[u][0], kLumaRight[u][0], y0 - 7);
        // The middle label is placed from the unzoomed scale, whose centre does not depend on the
        // zoom.
        label(kZoomMiddle[u][0], kZoomMiddle[u][1],
              int32_t(T + gd * 84 / 1023) + int32_t(gd * 875 / 1023 * 0.5) - 7);
        label(kZoomBottom[u][0], kZoomBottom[u][1], y0 + int32_t(20 * step) - 7);
      }
    }
    if (!single) {
      // The chroma range of 64 to 960 is wider than the luma range, so it starts higher and spans
      // 895 steps. Its lines and labels go to the B tables to leave the luma scale in A intact.
      const int32_t base = int32_t(gd * 64 / 1023 + T);
      for (int i = 0; i <= 20; ++i) {
        const double y = base + i * gd * 895 / 1023 / 20;
        r->b[i] = i % 5 == 0 ? ln(L - t, y, R + t, y) : ln(R - t, y, R + t, y);
        if (i % 5 == 0) {
          const int32_t top = int32_t(y) - 7;
          addLeftB(r, kChromaLeft[u][i / 5], leftRect(f, top, top + 14));
          addRightB(r, kChromaRight[i / 5], rightRect(R + t, W, top, top + 14));
        }
      }
      r->countB = 21;
    }
    return 0;
  }
  // Type 4: code scale of the RGB traces.
  uint32_t code, handler;
  {
    // Both codes are read under one lock so that they describe the same source.
    std::lock_guard<std::mutex> info(m_infoLock);
    code = m_video.bmi.compression;
    handler = m_video.fccHandler;
  }
  const int32_t F = codeFullScale(code, handler);
  const bool full = (settings & WV_SET_FULLSCALE) != 0;
  const double r1 = single ? double((H >> 1) - int32_t(gd * 0.5)) : double(int32_t((H - 3 * gh) * 0.25));
  if (!single) r->rowDistance = uint32_t(int32_t((H - 3 * gh) * 0.25 + gh));
  const int32_t quarters[3] = {F == 4095 ? 3072 : F == 1023 ? 768 : 192, F == 4095 ? 2048 : F == 1023 ? 512 : 128,
                               F == 4095 ? 1024 : F == 1023 ? 256 : 64};
  static const char* const kFull[5] = {"100", "75", "50", "25", "0"};
  // Nine positions over the full code range. Odd ones are short ticks at the left border; even
  // ones are long lines with a code label, and get a percent label on the right only in full-scale
  // mode.
  for (int i = 0; i <= 8; ++i) {
    const double y = r1 + i * gd / 8;
    if (i & 1) {
      r->b[i] = ln(int32_t(L - t), y, int32_t(L + t), y);
      continue;
    }
    r->b[i] = ln(L - t, y, full ? R + t : R, y);
    char text[12];
    // The ends are special cases because the top shows the full scale itself. For a full scale of
    // 1023 the labels read 1023, 768, 512, 256 and "0 d"; i = 2 takes quarters[0].
    if (i == 0) snprintf(text, sizeof(text), "%d", F);
    else if (i == 8) snprintf(text, sizeof(text), "0 d");
    else snprintf(text, sizeof(text), "%d", quarters[i / 2 - 1]);
    const int32_t top = int32_t(y) - 7, bot = int32_t(y) + 14;
    addLeftB(r, text, leftRect(f, top, bot, true));
    if (full) addRightB(r, kFull[i / 2], rightRect(R + t, W, top, bot));
  }
  r->countB = 9;
  const double y8 = r1 + 8 * gd / 8;
  r->leftBorder = ln(L, r1, L, y8);
  r->rightBorder = ln(R, r1, R, y8);
  r->area = ScopeRect{L, int32_t(r1), R, int32_t(y8)};
  // Outside full-scale mode a second scale marks 100% to 0% inside the code range, using the same
  // 84 and 875 steps as luma. Its percent labels take the right side, which the loop above left
  // free.
  if (!full) {
    static const char* const kPercent[5] = {"100%", "75%", "50%", "25%", "0%"};
    const int32_t base = int32_t(gd * 84 / 1023 + r1);
    for (int i = 0; i <= 8; ++i) {
      const double y = base + i * gd * 875 / 1023 / 8;
      r->c[i] = ln(R - t, y, R + t, y);
      if (i % 2 == 0) {
        addRightB(r, kPercent[i / 2], rightRect(R + t, W, int32_t(y) - 7, int32_t(y) + 14));
        addLine(r->e, &r->countE, 50, ln(L, y, R, y));
      }
    }
    r->countC = 9;
  }
  return 0;
}

// Rebuilds the same wave record for three columns side by side. The Y'CbCr types get luma in the
// first column and chroma across the other two; other types get RGB scales over the full width. A
// missing record ends the call without a result.
void CWaveVector::BuildParadeGraticule(int32_t W, int32_t H, uint32_t mode, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::wave);
  WaveGraticule* r = held.record;
  if (!r) return;
  ScopeSlot& s = *held.slot;
  const uint32_t type = s.type & 0xFFFFFFu;
  const uint32_t settings = s.settings;
  const uint32_t transfer = m_viewTransfer.load();
  const bool hdr = transfer == 1 || transfer == 0x4000;
  startRecord(r, W, H, mode);
  const Frame f = frameOf(W);
  const int32_t L = f.L, R = f.R, t = f.t;
  const int32_t third = f.w / 3;
  const int32_t gh = int32_t(0.9 * H);
  const int32_t T = (H - gh) >> 1;
  r->leftBorder = ln(L, T, L, T + gh);
  r->rightBorder = ln(R, T, R, T + gh);
  // Both flags come from mode, whereas BuildWaveGraticule takes the overlay flag from the slot's
  // settings.
  const bool lumaOnly = (mode & WV_SET_ONLYLUMA) != 0, overlay = (mode & WV_SET_RGBHIST) != 0;
  const int u = unitRow(settings);
  if (ycbcrWave(type)) {
    const double b = gh * 876.0 / 1023;
    // y0 is the line for code 64, and this scale is counted upwards from it. At H = 1000, gh is
    // 900, b is 770.7 and y0 is 884.
    int32_t y0 = int32_t((H >> 1) + b * 0.5) - 1;
    // 83 steps above 940 and 64 below 64 stretch the area over the codes 0 to 1023.
    r->area = ScopeRect{L, int32_t(y0 - b - b * 83 / 876), R, int32_t(y0 + b * 64 / 876)};
    if (hdr) {
      // The HDR scale returns its own bottom line, and the chroma scale below is then counted from
      // there, so both share one base.
      y0 = transfer == 1 ? AddPqScale(W, H, mode, slot) : AddHlgScale(W, H, mode, slot);
    } else {
      static const char* const kLeft[3][5] = {{" 64d", " 283", " 502", " 721", " 940"},
                                              {"0IRE", "  25", "  50", "  75", " 100"},
                                              {"0 mV", " 175", " 350", " 525", " 700"}};
      // Luma lines end at the first column, because the chroma scale has the other two.
      const int32_t end = (lumaOnly || overlay) ? R : L + third;
      for (int i = 0; i <= 20; ++i) {
        const double y = y0 - i * b / 20;
        r->b[i] = i % 5 == 0 ? ln(L - t + 1, y, end, y) : ln(L - t + 1, y, L + t + 1, y);
        if (i % 5 == 0) addLeftA(r, kLeft[u][i / 5], leftRect(f, int32_t(y) - 7, int32_t(y) + 7));
      }
      r->countB = 21;
      r->leftBorder.y1 = r->rightBorder.y1 = r->area.top;
      r->leftBorder.y2 = r->rightBorder.y2 = r->area.bottom;
    }
    if (!lumaOnly && !overlay) {
      static const char* const kRight[3][5] = {{" 64d", " 288", " 512", " 736", " 960"},
                                               {"0 IRE", "   25", "   50", "   75", "  100"},
                                               {" -350", " -175", " 0 mV", "  175", "  350"}};
      // 896 steps, the chroma range from 64 to 960. It starts at the luma base but reaches higher:
      // at H = 1000 its top is 95.7, while the luma top is 113.3.
      const double c = gh * 896.0 / 1023;
      for (int i = 0; i <= 20; ++i) {
        const double y = y0 - i * c / 20;
        r->c[i] = i % 5 == 0 ? ln(L + third, y, R + t, y) : ln(R - t, y, R + t, y);
        if (i % 5 == 0) addRightB(r, kRight[u][i / 5], rightRect(R + t, W - 1, int32_t(y) - 7, int32_t(y) + 7));
      }
      r->countC = 21;
      // Seven eighths and one eighth of the range lie at the codes 848 and 176.
      addLine(r->d, &r->countD, 50, ln(L + third, y0 - 0.875 * c, R, y0 - 0.875 * c));
      addLine(r->d, &r->countD, 50, ln(L + third, y0 - 0.125 * c, R, y0 - 0.125 * c));
      // The two upright lines separate the columns.
      addLine(r->d, &r->countD, 50, ln(L + third, T, L + third, T + gh));
      addLine(r->d, &r->countD, 50, ln(L + 2 * third, T, L + 2 * third, T + gh));
      // Replaces the luma area: 0.0703125 of 896 is 63 steps and one fourteenth is 64, so this one
      // also covers 0 to 1023, measured on the chroma scale.
      r->area = ScopeRect{L, int32_t(y0 - c - c * 0.0703125), R, int32_t(y0 + c / 14)};
    }
    return;
  }
  // Type 4: three RGB columns.
  const double g2 = int32_t(gh * kGrat);
  const double st = g2 / 20;
  r->countB = 23;
  // Centres 20 steps on the picture. At H = 1000 a step is 40 and m is 60, which gives an area
  // from 100 to 900.
  const int32_t m = (H >> 1) - int32_t(11 * st);
  r->area = ScopeRect{L, m + int32_t(st), R, m + int32_t(21 * st)};
  if (hdr) {
    if (transfer == 1) AddPqScale(W, H, mode, slot);
    else AddHlgScale(W, H, mode, slot);
    return;
  }
  uint32_t code, handler;
  {
    std::lock_guard<std::mutex> info(m_infoLock);
    code = m_video.bmi.compression;
    handler = m_video.fccHandler;
  }
  const int32_t F = codeFullScale(code, handler);
  const bool full = (settings & WV_SET_FULLSCALE) != 0;
  const double s16 = g2 / 16;
  for (int i = 0; i <= 16; ++i) {
    // Sixteen intervals around the middle of the picture, with a code label at every fourth: at H
    // = 1000 they run from 100 to 900 in steps of 50.
    const double y = (H >> 1) - int32_t(8 * s16) + i * s16;
    r->c[i] = ln(int32_t(L - t), y, int32_t(L + t), y);
    if (i % 4) continue;
    char text[12];
    if (i == 0) snprintf(text, sizeof(text), "%d", F);
    else if (i == 16) snprintf(text, sizeof(text), "0 d");
    else snprintf(text, sizeof(text), "%d", int32_t((1.0 - 0.25 * (i / 4)) * F + 1));
    addLeftB(r, text, leftRect(f, int32_t(y) - 7, int32_t(y) + 14, true));
    if (!full) addLine(r->d, &r->countD, 50, ln(L, y, R, y));
  }
  r->countC = 17;
  double s2, r2;
  int first;
  // The percent scale has one tick above 100 and one below 0 outside full-scale mode, hence 23
  // ticks with the labels starting at row 1. At H = 1000 it starts at 132 with a step of 34.2.
  // Full scale has 21 ticks, and its labels start at row 0.
  if (!full) {
    s2 = g2 * 875 / 1023 / 20;
    r2 = int32_t((H >> 1) - g2 * 470 / 1023);
    first = 1;
    r->countB = 23;
  } else {
    s2 = g2 / 20;
    r2 = (H >> 1) - int32_t(10 * s2);
    first = 0;
    r->countB = 21;
  }
  for (uint32_t i = 0; i < r->countB; ++i) r->b[i] = ln(R - t, r2 + i * s2, R + t, r2 + i * s2);
  static const char* const kPercent[5] = {" 100", "  75", "  50", "  25", "   0"};
  for (int k = 0; k < 5; ++k) {
    const int row = first + 5 * k;
    const int32_t top = int32_t(row * s2) - 7 + int32_t(r2);
    addRightB(r, kPercent[k], rightRect(R + t, W - 1, top, top + 14));
    addLine(r->g, &r->countG, 15, ln(L, r2 + row * s2, R, r2 + row * s2));
  }
  // An overlay draws the three traces over each other, so it has no columns to divide.
  if (!overlay) {
    addLine(r->d, &r->countD, 50, ln(L + third, T, L + third, T + gh));
    addLine(r->d, &r->countD, 50, ln(L + 2 * third, T, L + 2 * third, T + gh));
  }
  r->leftBorder.y1 = r->rightBorder.y1 = r->area.top;
  r->leftBorder.y2 = r->rightBorder.y2 = r->area.bottom;
  r->rowDistance = uint32_t(gh);
}

namespace {

// The layout both luminance scales share.
struct HdrLayout {
  // The two are never set together; when neither is, three scales are stacked.
  bool single, parade;
  int32_t w6, t, L, column, lineEnd;
  // gh is the height of one scale, m the gap above the first one and e the distance from its upper
  // edge to the top level line.
  double gh, m, e;
  int n; // dotted lines
};

// Works out the positions without writing to the record. It reads leftBorder.x1, so the calling
// builder must have set the borders.
HdrLayout hdrLayout(const WaveGraticule* r, int32_t W, int32_t H, uint32_t mode, uint32_t type, uint32_t settings,
                    bool pq)
{
  HdrLayout l{};
  // An overlay the stacked builder makes is one graticule: its luminance
  // scale spans it like the luma-only one.
  l.single = (ycbcrWave(type) && (mode & WV_SET_ONLYLUMA)) || ((settings & WV_SET_RGBHIST) && !(mode & WV_SET_PARADE));
  l.parade = !l.single && (mode & WV_SET_PARADE);
  // A multiple of 6, so thirds and halves of it stay whole: W = 1000 gives 798 and a column of
  // 266.
  l.w6 = (int32_t(0.8 * W) / 6) * 6;
  l.t = std::min(l.w6 / 10, 10);
  l.L = int32_t(r->leftBorder.x1);
  if (l.parade) {
    l.column = ycbcrWave(type) ? l.w6 / 3 : l.w6;
    // A PQ overlay has a single column over the whole width.
    if (pq && ycbcrWave(type) && (mode & WV_SET_RGBHIST)) l.column = l.w6;
    l.lineEnd = l.L - l.t + l.column;
  } else {
    l.column = l.w6;
    l.lineEnd = l.L + l.t + l.w6;
  }
  int32_t h0;
  // Single scales and RGB columns use an even height: 909 becomes 908.
  if (l.single || (l.parade && !ycbcrWave(type))) h0 = int32_t(0.9 * H) & ~1;
  else if (l.parade) h0 = H;
  else h0 = int32_t((H / 3) * 0.9);
  const bool fullRgb = pq && (settings & WV_SET_FULLSCALE) && type == 4;
  if (!pq) l.gh = int32_t(h0 * kGrat);
  else if (fullRgb) l.gh = 0.9 * H;
  else if (l.parade) l.gh = int32_t(h0 * 0.9090909090909091);
  else l.gh = int32_t(h0 * kGrat);
  // One scale is centred; three stacked ones leave four equal gaps.
  l.m = (l.single || l.parade) ? (H - l.gh) * 0.5 : (H - 3 * l.gh) * 0.25;
  l.e = fullRgb ? l.gh * 73 / 1023 : l.gh * 84 / 1023;
  l.n = (l.single || l.parade) ? 10 : 5;
  return l;
}

// Writes a luminance scale into table A from index 21, its labels into
// set a and its dotted lines into table D.
struct HdrScale {
  // Entries 0 to 20 of table A, which the non-HDR stacked scale fills, keep the zeros from
  // startRecord.
  HdrScale(WaveGraticule* rec, const HdrLayout& lay, int32_t width) : r(rec), l(lay), W(width) { r->countA = 21; }
  // Adds one level line with its label boxes, 14 high and centred on the line. Parade layouts get
  // no right label. The left label goes first because the right one uses its index.
  void line(double y, const char* left, const char* right)
  {
    if (r->countA < 50) r->a[r->countA++] = ln(l.L - l.t, y, l.lineEnd, y);
    const int32_t top = int32_t(y) - 7;
    const int32_t e = l.L - l.t;
    addLeftA(r, left, ScopeRect{e <= 40 ? 0 : e - 40, top, e, top + 14});
    if (l.single || !l.parade) {
      // The columns of the right labels are worked out once, so all of them line up and end at the
      // picture's edge.
      if (firstRight) {
        rightX = ScopeRect{l.lineEnd, 0, std::min(l.lineEnd + 40, W), 0};
        firstRight = false;
      }
      addRightA(r, r->leftCountA - 1, right, ScopeRect{rightX.left, top, rightX.right, top + 14});
    }
  }
  // n dotted lines a band / n apart up from the bottom line.
  void dots(double bottom, double band)
  {
    // Starts at 1 because line() already draws the bottom; the last dotted line lies at the top of
    // the band. A band of 770 with ten lines puts them 77 apart.
    for (int j = 1; j <= l.n; ++j) {
      const double y = bottom - j * band / l.n;
      addLine(r->d, &r->countD, 50, ln(l.L + l.t, y, l.L - l.t + l.column, y));
    }
  }
  WaveGraticule* r;
  // A reference, so the layout must outlive this object; both builders keep the two as locals in
  // that order.
  const HdrLayout& l;
  int32_t W;
  bool firstRight = true;
  ScopeRect rightX{};
};

} // namespace

// Adds the PQ light levels to the record its caller has started. Returns the row of the bottom
// line, from which BuildParadeGraticule counts its chroma scale, or 0 without a record.
int32_t CWaveVector::AddPqScale(int32_t W, int32_t H, uint32_t mode, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::wave);
  WaveGraticule* r = held.record;
  if (!r) return 0;
  ScopeSlot& s = *held.slot;
  const HdrLayout l = hdrLayout(r, W, H, mode, s.type & 0xFFFFFFu, s.settings, true);
  const double factor = PqPeakFactor(mode);
  // The peak factor raises the bottom code and lowers the top one. A factor of 1 gives 64 and a
  // range of 876; selector 3 gives 83.4 and 637.6, so the 721 line moves from three quarters of
  // the band to its top.
  const double k = 64 * factor;
  const double range = 940 / factor - k;
  const double b = (939 - int32_t(k)) * l.gh / 1023;
  const int32_t yk = int32_t(int32_t(l.e + int32_t(l.m)) + b);
  // Selector 0 means the full set of levels up to 10k.
  uint32_t p = (mode >> 8) & 15u;
  if (p == 0) p = 10;
  struct Level {
    int code;
    const char *left, *right;
  };
  static const Level kLevels[] = {{152, "10", "152d"},  {240, "20", "240d"},  {328, "30", "328d"},
                                  {448, "50", "448d"},  {508, "100", "508d"}, {571, "200", "571d"},
                                  {609, "300", "609d"}, {721, "1k", "721d"},  {789, "2k", "789d"},
                                  {827, "3k", "827d"},  {855, "4k", "855d"},  {876, "5k", "876d"},
                                  {940, "10k", "940d"}};
  // The longest list, for selector 10, has 10 entries. A new case must stay within the 16 of the
  // array.
  int codes[16], n = 0;
  for (int c : {152, 240, 328, 448, 508}) codes[n++] = c;
  if (p == 1) codes[n++] = 571;
  else {
    codes[n++] = 609;
    codes[n++] = 721;
    switch (p) {
    case 2: codes[n++] = 876; break;
    case 3: break;
    case 4: codes[n++] = 789; break;
    case 5: codes[n++] = 789; codes[n++] = 827; break;
    case 6: codes[n++] = 789; codes[n++] = 855; break;
    case 10: codes[n++] = 789; codes[n++] = 876; codes[n++] = 940; break;
    default: codes[n++] = 789; codes[n++] = 876; break;
    }
  }
  // With a stretched scale the code numbers no longer fit the positions, so the right side repeats
  // the light level. The test for equality is exact because a factor of 1 leaves 64 unchanged.
  const bool plain = k == 64.0;
  HdrScale scale(r, l, W);
  scale.line(yk, "  0", plain ? "64d" : "0");
  for (int i = 0; i < n; ++i)
    for (const Level& v : kLevels)
      if (v.code == codes[i])
        scale.line(yk - (v.code - k) * b / range, v.left, plain ? v.right : v.left);
  scale.dots(yk, b);
  return yk;
}

// HLG counterpart of AddPqScale with a fixed set of levels: no peak factor applies, and mode
// affects only the layout. It returns the bottom row in the same way.
int32_t CWaveVector::AddHlgScale(int32_t W, int32_t H, uint32_t mode, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::wave);
  WaveGraticule* r = held.record;
  if (!r) return 0;
  ScopeSlot& s = *held.slot;
  const HdrLayout l = hdrLayout(r, W, H, mode, s.type & 0xFFFFFFu, s.settings, false);
  const double b = l.gh * 875 / 1023;
  const int32_t y64 = int32_t(int32_t(l.e + int32_t(l.m)) + b);
  struct Level {
    double f;
    const char *left, *right;
  };
  // The first value is the position in the band, (code - 64) / 876: code 540 gives 476 / 876.
  static const Level kLevels[] = {{0, "  0", "64d"},          {105.0 / 876, "1.6", "169d"}, {152.0 / 876, "4", "216d"},
                                  {372.0 / 876, "34", "436d"}, {476.0 / 876, "63", "540d"},  {607.0 / 876, "145", "671d"},
                                  {726.0 / 876, "330", "790d"}, {1.0, "1k", "940d"}};
  HdrScale scale(r, l, W);
  for (const Level& v : kLevels) scale.line(y64 - b * v.f, v.left, v.right);
  scale.dots(y64, b);
  return y64;
}

// Builds the legend of the histogram for one or three channels, with code values or hue along the
// bottom. It leaves early when size and standard are unchanged; settings and eightBit are not part
// of that test.
void CWaveVector::BuildHistogramGraticule(int32_t W, int32_t H, int32_t slot, bool eightBit)
{
  auto held = LockRecord(slot, &ScopeSlotState::histogram);
  HistogramLegend* r = held.record;
  if (!r) return;
  ScopeSlot& s = *held.slot;
  int32_t srcH;
  {
    std::lock_guard<std::mutex> info(m_infoLock);
    srcH = m_video.bmi.height < 0 ? -m_video.bmi.height : m_video.bmi.height;
  }
  // The hue markers follow the picture's standard, which the colour word or
  // a new source may change at the same size.
  const int32_t standard = ColourOf(uint32_t(srcH)).standard;
  if (r->width == W && r->height == H && s.histogramStandard == standard) return;
  const uint32_t st = s.settings;
  const bool rgb = (st & WV_SET_RGBHIST) != 0;
  // RGB takes precedence over the luma-only and hue settings. Luma-only together with hue gives
  // one hue plot with its own rows and margins.
  const bool lumaOnly = (st & WV_SET_ONLYLUMA) && !rgb;
  const bool hue = (st & WV_SET_HSV) && !rgb;
  const bool hueSingle = hue && lumaOnly;
  uint32_t code, bits;
  VideoTraits(&code, &bits);
  memset(r, 0, sizeof(*r));
  r->width = W;
  r->height = H;
  s.histogramStandard = standard;
  if (lumaOnly) {
    put(r->channelName[0], hueSingle ? "Hue" : "Luma");
  } else {
    static const char* const names[3][3] = {{"Luma", "Cb", "Cr"}, {"Hue", "Sat", "Luma"}, {"Red", "Green", "Blue"}};
    const int k = rgb ? 2 : hue ? 1 : 0;
    for (int i = 0; i < 3; ++i) put(r->channelName[i], names[k][i]);
  }
  int32_t F = eightBit ? 255 : (bits == 12 || bits == 48 || bits == 64) ? 4096 : 1023;
  // Degrees replace the code range, so this has to come after the choice by bit depth.
  if (hueSingle) F = 360;
  // Three channels share the height after 14 pixels are kept for labels: H = 614 gives 200 for
  // each.
  int32_t Hc = lumaOnly ? H : (H - 14) / 3;
  int32_t width = W;
  if (hueSingle) {
    Hc = H - 14;
    width = W - 14;
  }
  // A whole number of pixels per step, taken from nine tenths of the channel. A channel of 200
  // gives 9, and the scale runs from 10 to 190.
  const int32_t u = (Hc - Hc / 10) / 20;
  // The margins take 80 pixels together, or a tenth of the width from 810 on: 1000 gives x0 = 50
  // and a scale 900 wide.
  const int32_t ml = width < 810 ? 80 : width / 10;
  const int32_t x0 = ml / 2, gw = width - ml, y0 = (Hc - 20 * u) >> 1, yb = y0 + 20 * u;
  const int32_t t = std::min(ml / 10, 3);
  r->leftBorder = ln(x0, y0, x0, yb);
  r->rightBorder = ln(x0 + gw, y0, x0 + gw, yb);
  r->channelDistance = uint32_t(Hc);
  for (int i = 0; i <= 20; ++i) {
    const double y = y0 + i * (20.0 * u / 20);
    r->leftTicks[i] = ln(x0 - t, y, x0 + t, y);
    r->rightTicks[i] = ln(x0 + gw - t, y, x0 + gw + t, y);
  }
  r->tickCount = 21;
  static const double kCode[5] = {64.0 / 1023, 288.0 / 1023, 512.0 / 1023, 736.0 / 1023, 960.0 / 1023};
  static const double kHue[3][6] = {
      {0.03, 0.19666666666666666, 0.3633333333333333, 0.53, 0.6966666666666667, 0.8633333333333334},
      {0.0111111111111111, 0.21001031991744065, 0.36119711042311664, 0.5108359133126935, 0.7100103199174407,
       0.8611971104231166},
      {0.017, 0.21066666666666667, 0.3633333333333333, 0.5108359133126935, 0.7100103199174407, 0.8633333333333334}};
  // standard selects the row of hue positions, so it has to be 0, 1 or 2 whenever hue is on.
  const double* mf = hue ? kHue[standard] : kCode;
  const int markers = hue ? 6 : 5;
  for (int i = 0; i < markers; ++i) r->markers[i] = ln(x0 + gw * mf[i], y0, x0 + gw * mf[i], yb);
  r->markerCount = uint32_t(markers);
  uint32_t n = 0;
  // Labels sit below the scale but must end inside the channel: with yb = 190 and a channel of 200
  // they take the rows 186 to 200.
  const int32_t lblBottom = std::min(yb + 14, Hc);
  // Text, colour and rectangle are written at the same index n, which the later label blocks
  // continue. A limit of 1 << 30 leaves the right edge unclipped.
  auto codeLabel = [&](double x, const char* text, int32_t colour, int32_t limit) {
    const int32_t left = std::max(int32_t(x) - 17, 0);
    put(r->text[n], text);
    r->colour[n] = colour;
    r->labelRect[n] = ScopeRect{left, lblBottom - 14, std::min(left + 35, limit), lblBottom};
    ++n;
  };
  // Hue keeps an empty first label, so the marker labels start at index 1 in both modes.
  codeLabel(x0, hue ? "" : "0", 3, 1 << 30);
  static const int32_t kHueColour[6] = {7, 12, 8, 10, 9, 11};
  static const int32_t kCodeNum[5] = {64, 288, 512, 736, 960};
  for (int i = 0; i < markers; ++i) {
    char text[9];
    // Hue splits the range into six: 360 gives 0, 60, 120 and so on. Codes are scaled from 1023,
    // so 64 becomes 15 in eight bits.
    const int32_t v = hue ? int32_t(double(F) * i / 6) : int32_t(double(F) * kCodeNum[i] / 1023);
    snprintf(text, sizeof(text), "%d", v);
    codeLabel(x0 + gw * mf[i], text, hue ? kHueColour[i] : 3, 1 << 30);
  }
  {
    char text[9];
    snprintf(text, sizeof(text), "%d", F);
    codeLabel(x0 + gw, text, 3, width);
  }
  const int32_t rl = x0 + t + gw, rr = std::min(rl + 30, width);
  if (!hueSingle) {
    // Stored from the bottom up: guide 0 lies at the foot of the scale.
    for (int k = 4; k >= 0; --k) r->guides[4 - k] = ln(x0, y0 + 5.0 * k * u, x0 + gw, y0 + 5.0 * k * u);
    r->guideCount = 5;
    if (lumaOnly) {
      static const char* const kPct[5] = {"100%", "75%", "50%", "25%", "0%"};
      for (int k = 0; k < 5; ++k) {
        const int32_t y = y0 + 5 * k * u;
        put(r->text[n], kPct[k]);
        r->colour[n] = 0;
        r->labelRect[n] = ScopeRect{rl, y - 7, rr, y + 7};
        ++n;
      }
    }
  } else {
    // Fractions from the top. They are not in ascending order, so a row and its text belong
    // together by index and not by height; the first and last rows are the frame and have no text.
    static const double kRows[7] = {0, 0.03, 0.3333333, 0.275, 0.50607, 0.75438, 1.0};
    static const char* const kText[5] = {"100N", "100", "75N", "75", "H/S"};
    for (int k = 0; k < 7; ++k) {
      const double y = y0 + 20.0 * u * kRows[k];
      r->guides[k] = ln(x0, y, x0 + gw, y);
      if (k >= 1 && k <= 5) {
        put(r->text[n], kText[k - 1]);
        r->colour[n] = 0;
        r->labelRect[n] = ScopeRect{rl, int32_t(y) - 7, rr, int32_t(y) + 14};
        ++n;
      }
    }
    r->guideCount = 7;
  }
  r->labelCount[0] = r->labelCount[1] = n;
  r->area = ScopeRect{x0, y0, x0 + gw, yb};
}

namespace {

struct ChromaFrame {
  int32_t m;
  double a, off, sx, sy, xl, xr, yt, yb;
};
// Shared by BuildChromaAxes and BuildPlotFrame, so both place the axes alike for the same size. A
// picture of 1000 by 1000 gives m = 980, a = 98 and a plot from 83 to 965 across and from 103 to
// 887 down.
ChromaFrame chromaFrame(int32_t W, int32_t H)
{
  ChromaFrame c;
  c.m = int32_t(std::min(0.98 * W, 0.98 * H));
  c.a = 0.1 * c.m;
  // At least 25 pixels stay free on the left, the width of an axis label.
  c.off = std::max(c.a / 2, 25.0);
  c.sx = c.m - c.a;
  c.sy = c.m - 2 * c.a;
  const int32_t dx = int32_t((W - (c.sx + c.off)) / 2), dy = int32_t((H - (2 * c.a + c.sy)) / 4);
  c.xl = c.off + dx;
  c.xr = c.sx + c.off + dx;
  c.yt = c.a + dy;
  c.yb = c.sy + c.a + dy;
  return c;
}

} // namespace

// Fills the grid, ticks and labels of the chromaticity plot from 0.0 to 1.0 on both axes. An
// unchanged size leaves the record as it is.
int32_t CWaveVector::BuildChromaAxes(int32_t W, int32_t H, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::chroma);
  ChromaAxes* r = held.record;
  if (!r || (r->width == W && r->height == H)) return 0;
  memset(r, 0, sizeof(*r));
  r->width = W;
  r->height = H;
  const ChromaFrame c = chromaFrame(W, H);
  for (int i = 0; i <= 10; ++i) {
    // Both values grow from the lower left corner, so index 0 is the origin on each axis.
    const double y = c.yb - i * c.sy / 10, x = c.xl + i * c.sx / 10;
    r->hGrid[i] = ln(c.xl, y, c.xr, y);
    r->vGrid[i] = ln(x, c.yt, x, c.yb);
  }
  r->gridCount = 11;
  // Small plots label every second grid line. The labels are stored without gaps, so j = 4 goes to
  // index 2 and six are counted instead of eleven.
  const bool every = c.m >= 400;
  uint32_t n = 0;
  for (int j = 0; j <= 10; ++j) {
    if (!every && (j & 1)) continue;
    const uint32_t i = every ? uint32_t(j) : uint32_t(j / 2);
    char text[9];
    snprintf(text, sizeof(text), "%1.1f", j / 10.0);
    put(r->vLabel[i], text);
    put(r->hLabel[i], text);
    const double y = c.yb - j * c.sy / 10, x = c.xl + j * c.sx / 10;
    r->vRect[i] = ChromaRect{std::max(c.xl - c.a / 10 - 25, 0.0), y - 7, c.xl - c.a / 10, y + 7};
    // The first label is kept within one grid step, and the lower edge stays inside the picture.
    r->hRect[i] = ChromaRect{x, c.yb + 7, x + (j == 0 ? std::min(c.sx / 10, 25.0) : 25.0), std::min(c.yb + 21, double(H))};
    n = std::max(n, i + 1);
  }
  r->labelCount = n;
  for (int i = 0; i <= 20; ++i) {
    // Twice as dense as the grid. The rows run from the top down, so vTicks[0] is at the top while
    // hGrid[0] is at the bottom.
    const double y = c.yt + i * c.sy / 20, x = c.xl + i * c.sx / 20;
    r->vTicks[i] = ln(c.xl - c.a / 10, y, c.xl + c.a / 10, y);
    r->hTicks[i] = ln(x, c.yb - c.a / 10, x, c.yb + c.a / 10);
  }
  r->tickCount = 21;
  r->area[0] = c.xl;
  r->area[1] = c.yt;
  r->area[2] = c.xr;
  r->area[3] = c.yb;
  return 0;
}

// Stores the square and the two axes from the same chromaFrame geometry as BuildChromaAxes, and
// likewise skips the work when the size is unchanged.
int32_t CWaveVector::BuildPlotFrame(int32_t W, int32_t H, int32_t slot)
{
  auto held = LockRecord(slot, &ScopeSlotState::plot);
  PlotFrame* r = held.record;
  if (!r || (r->width == W && r->height == H)) return 0;
  memset(r, 0, sizeof(*r));
  const ChromaFrame c = chromaFrame(W, H);
  r->square = ScopeRect{0, 0, c.m, c.m};
  r->width = W;
  r->height = H;
  r->bottomAxis = ln(c.xl, c.yb, c.xr, c.yb);
  r->leftAxis = ln(c.xl, c.yt, c.xl, c.yb);
  r->count1064 = 11;
  r->count1068 = 21;
  r->count1724 = 11;
  return 0;
}
