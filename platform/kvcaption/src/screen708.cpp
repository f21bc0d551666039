// CEA-708 caption windows of one service: the service's command bytes
// (C0, C1, G0, G1 and the extended G2 set) kept in eight windows, and the
// visible windows printed into a picture at their anchors.
#include <string.h>

#include <algorithm>

#include "kvcaption.h"
#include "kvdraw.h"

namespace {

// Bytes of a code (the code included); 0 while the bytes that tell are
// still missing.
size_t commandBytes(const uint8_t* p, size_t n)
{
  const uint8_t c = p[0];
  if (c < 0x10) return 1;
  if (c == 0x10) { // EXT1: the extended sets
    if (n < 2) return 0;
    const uint8_t e = p[1];
    if (e < 0x08) return 2;
    if (e < 0x10) return 3;
    if (e < 0x18) return 4;
    if (e < 0x20) return 5;
    if (e < 0x80) return 2;          // G2
    if (e < 0x88) return 6;          // C3, four bytes
    if (e < 0x90) return 7;          // C3, five bytes
    if (e < 0xA0) return n < 3 ? 0 : 3 + (p[2] & 0x1F); // C3, counted
    return 2;                        // G3
  }
  if (c < 0x18) return 2;
  if (c < 0x20) return 3;
  if (c < 0x80) return 1;
  switch (c) {
  case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: return 2;
  case 0x90: return 3;
  case 0x91: return 4;
  case 0x92: return 3;
  case 0x97: return 5;
  default: break;
  }
  if (c >= 0x98 && c <= 0x9F) return 7;
  return 1; // CWx, DLC, RST, reserved C1, G1
}

// The extended G2 characters that have a shape (others are skipped).
char32_t g2Char(uint8_t e)
{
  switch (e) {
  case 0x20: return U' ';      // transparent space
  case 0x21: return U'\u00A0'; // non-breaking transparent space
  case 0x25: return U'\u2026';
  case 0x2A: return U'\u0160';
  case 0x2C: return U'\u0152';
  case 0x30: return U'\u2588';
  case 0x31: return U'\u2018';
  case 0x32: return U'\u2019';
  case 0x33: return U'\u201C';
  case 0x34: return U'\u201D';
  case 0x35: return U'\u2022';
  case 0x39: return U'\u2122';
  case 0x3A: return U'\u0161';
  case 0x3C: return U'\u0153';
  case 0x3D: return U'\u2120';
  case 0x3F: return U'\u0178';
  case 0x76: return U'\u215B';
  case 0x77: return U'\u215C';
  case 0x78: return U'\u215D';
  case 0x79: return U'\u215E';
  case 0x7A: return U'\u2502';
  case 0x7B: return U'\u2510';
  case 0x7C: return U'\u2514';
  case 0x7D: return U'\u2500';
  case 0x7E: return U'\u2518';
  case 0x7F: return U'\u250C';
  default: return 0;
  }
}

} // namespace

void KvCaption708Screen::Reset() { *this = KvCaption708Screen(); }

void KvCaption708Screen::Bytes(const uint8_t* data, size_t size)
{
  if (!data) return;
  m_pending.insert(m_pending.end(), data, data + size);
  size_t p = 0;
  while (p < m_pending.size()) {
    const size_t n = commandBytes(m_pending.data() + p, m_pending.size() - p);
    if (!n || p + n > m_pending.size()) break; // the rest comes with the next block
    command(m_pending.data() + p, n);
    p += n;
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + long(p));
  if (m_pending.size() > 64) m_pending.clear(); // never a command this long: resynchronise
}

void KvCaption708Screen::put(char32_t ch)
{
  Window& w = m_w[m_current];
  if (!w.defined) return;
  if (w.penCol >= w.cols) w.penCol = w.cols - 1; // the last column is overwritten
  w.text[w.penRow][w.penCol++] = ch;
}

void KvCaption708Screen::clear(Window& w)
{
  memset(w.text, 0, sizeof w.text);
  w.penRow = w.penCol = 0;
}

void KvCaption708Screen::command(const uint8_t* p, size_t n)
{
  const uint8_t c = p[0];
  Window& w = m_w[m_current];
  auto forEach = [&](uint8_t mask, auto&& f) {
    for (int i = 0; i < kWindows; ++i)
      if (mask & (1u << i)) f(m_w[i]);
  };
  if (c < 0x20) {
    switch (c) {
    case 0x08: // BS
      if (w.defined && w.penCol > 0) w.text[w.penRow][--w.penCol] = 0;
      break;
    case 0x0C: // FF
      if (w.defined) clear(w);
      break;
    case 0x0D: // CR: next row, the window rolls up at its last
      if (!w.defined) break;
      w.penCol = 0;
      if (w.penRow + 1 < w.rows) {
        ++w.penRow;
      } else {
        memmove(w.text[0], w.text[1], sizeof w.text[0] * size_t(w.rows - 1));
        memset(w.text[w.rows - 1], 0, sizeof w.text[0]);
      }
      break;
    case 0x0E: // HCR
      if (w.defined) {
        memset(w.text[w.penRow], 0, sizeof w.text[0]);
        w.penCol = 0;
      }
      break;
    case 0x10: // EXT1
      if (n == 2 && p[1] >= 0x20 && p[1] < 0x80) {
        if (const char32_t g = g2Char(p[1])) put(g);
      } else if (n == 2 && p[1] >= 0xA0) {
        put(U'?'); // G3: the caption icon
      }
      break;
    default: break; // NUL, ETX, P16 and the rest
    }
    return;
  }
  if (c < 0x80) {
    put(c == 0x7F ? U'\u266A' : char32_t(c));
    return;
  }
  if (c >= 0xA0) {
    put(char32_t(c)); // G1 is Latin-1
    return;
  }
  if (c <= 0x87) {
    m_current = c - 0x80;
    return;
  }
  if (c >= 0x98) { // DFx: define (or redefine) a window, which becomes current
    Window& d = m_w[c - 0x98];
    const bool fresh = !d.defined;
    d.defined = true;
    d.visible = (p[1] & 0x20) != 0;
    d.priority = p[1] & 7;
    d.relative = (p[2] & 0x80) != 0;
    d.anchorV = p[2] & 0x7F;
    d.anchorH = p[3];
    d.anchorPoint = std::min(8, p[4] >> 4);
    d.rows = std::min(kMaxRows, (p[4] & 0x0F) + 1);
    d.cols = std::min(kMaxCols, (p[5] & 0x3F) + 1);
    if (fresh) clear(d);
    d.penRow = std::min(d.penRow, d.rows - 1);
    d.penCol = std::min(d.penCol, d.cols - 1);
    m_current = c - 0x98;
    return;
  }
  switch (c) {
  case 0x88: forEach(p[1], [&](Window& x) { clear(x); }); break;                      // CLW
  case 0x89: forEach(p[1], [](Window& x) { x.visible = x.defined; }); break;          // DSW
  case 0x8A: forEach(p[1], [](Window& x) { x.visible = false; }); break;              // HDW
  case 0x8B: forEach(p[1], [](Window& x) { x.visible = x.defined && !x.visible; }); break; // TGW
  case 0x8C: forEach(p[1], [&](Window& x) { x = Window(); }); break;                  // DLW
  case 0x8F:                                                                          // RST
    for (Window& x : m_w) x = Window();
    m_current = 0;
    break;
  case 0x92:                                                                          // SPL
    if (w.defined) {
      w.penRow = std::min(int(p[1] & 0x0F), w.rows - 1);
      w.penCol = std::min(int(p[2] & 0x3F), w.cols - 1);
    }
    break;
  default: break; // delays and pen or window attributes: text is shown plain
  }
}

bool KvCaption708Screen::Visible(int window) const
{
  return window >= 0 && window < kWindows && m_w[window].defined && m_w[window].visible;
}

uint32_t KvCaption708Screen::WindowText(int window, int row, char* text, uint32_t capacity) const
{
  if (!text || !capacity) return 0;
  text[0] = 0;
  if (window < 0 || window >= kWindows || !m_w[window].defined || row < 0 || row >= m_w[window].rows) return 0;
  const Window& w = m_w[window];
  int last = -1;
  for (int c = 0; c < w.cols; ++c)
    if (w.text[row][c]) last = c;
  uint32_t n = 0;
  for (int c = 0; c <= last; ++c) {
    const uint32_t b = kvCaptionUtf8(w.text[row][c] ? w.text[row][c] : U' ', text + n, capacity - 1 - n);
    if (!b) break;
    n += b;
  }
  text[n] = 0;
  return n;
}

int32_t KvCaption708Screen::Print(const KVDRAW_PICTURE* pic) const
{
  if (!pic || !pic->data || size_t(pic->bytesPerLine) * pic->height > pic->bytes || !pic->width || !pic->height)
    return -1;
  // The caption area is the 80 % safe area; 42 columns and 15 rows fit it.
  const int32_t safeW = int32_t(pic->width) * 8 / 10, safeH = int32_t(pic->height) * 8 / 10;
  const int32_t safeX = (int32_t(pic->width) - safeW) / 2, safeY = (int32_t(pic->height) - safeH) / 2;
  const uint32_t font =
      std::max<uint32_t>(1, std::min(uint32_t(safeW) / kMaxCols / KVDRAW_CELL_W, uint32_t(safeH) / kMaxRows / KVDRAW_CELL_H));
  const int32_t cellW = int32_t(vidPrintGetWidth(font)), cellH = int32_t(vidPrintGetHeight(font));
  // Lower priorities (higher numbers) first, so the most important is on top.
  for (int prio = 7; prio >= 0; --prio) {
    for (int i = 0; i < kWindows; ++i) {
      const Window& w = m_w[i];
      if (!w.defined || !w.visible || w.priority != prio) continue;
      // Anchor: per cent of the area (relative), else the 75 x 210 grid.
      const int32_t ax = safeX + int32_t(w.anchorH) * safeW / (w.relative ? 100 : 210);
      const int32_t ay = safeY + int32_t(w.anchorV) * safeH / (w.relative ? 100 : 75);
      const int32_t boxW = w.cols * cellW, boxH = w.rows * cellH;
      int32_t left = ax - (w.anchorPoint % 3) * boxW / 2, top = ay - (w.anchorPoint / 3) * boxH / 2;
      left = std::max(0, std::min(left, int32_t(pic->width) - boxW));
      top = std::max(0, std::min(top, int32_t(pic->height) - boxH));
      for (int r = 0; r < w.rows; ++r) {
        for (int c = 0; c < w.cols;) {
          if (!w.text[r][c]) {
            ++c;
            continue;
          }
          char run[kMaxCols + 1];
          int n = 0;
          const int start = c;
          while (c < w.cols && w.text[r][c]) run[n++] = kvCaptionPrintable(w.text[r][c++]);
          run[n] = 0;
          vidPrint(pic, left + cellW * start, top + cellH * r, run, font);
        }
      }
    }
  }
  return 0;
}
