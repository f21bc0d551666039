// CEA-608 caption screen: the pop-on, roll-up and paint-on memories of one
// data channel, fed pair by pair, and their print into a picture.
#include <string.h>

#include <algorithm>

#include "kvcaption.h"
#include "kvdraw.h"

namespace {

// Basic characters that differ from ASCII, printed as their nearest ASCII
// letter since the picture font is ASCII only.
char basicChar(uint8_t c)
{
  switch (c) {
  case 0x2A: return 'a'; // a acute
  case 0x5C: return 'e'; // e acute
  case 0x5E: return 'i';
  case 0x5F: return 'o';
  case 0x60: return 'u';
  case 0x7B: return 'c'; // c cedilla
  case 0x7C: return '/'; // division sign
  case 0x7D: return 'N'; // N tilde
  case 0x7E: return 'n';
  case 0x7F: return '#'; // solid block
  default: return char(c);
  }
}

// The special characters (0x11/0x19, 0x30..0x3F), nearest ASCII.
const char kSpecial[17] = "Ro/?TcL#a eaeiou";

// Row of a preamble address code: its first byte (low three bits) and the
// row bit of its second byte.
int pacRow(uint8_t b1, uint8_t b2)
{
  static const int rows[8] = {10, 0, 2, 11, 13, 4, 6, 8}; // first of the pair, 0-based
  const int base = rows[b1 & 7];
  if ((b1 & 7) == 0)
    return 10; // row 11 only
  return base + ((b2 & 0x20) ? 1 : 0);
}

} // namespace

void KvCaption608Screen::Reset() { *this = KvCaption608Screen(); }

void KvCaption608Screen::put(char c)
{
  if (mode == Mode::None)
    return;
  auto& g = mode == Mode::PopOn ? hidden : shown;
  if (col >= kCols)
    col = kCols - 1; // the last column is overwritten
  g[row][col++] = c;
}

void KvCaption608Screen::carriageReturn()
{
  if (mode == Mode::RollUp) {
    const int top = std::max(0, row - rollRows + 1);
    for (int r = top; r < row; ++r)
      memcpy(shown[r], shown[r + 1], kCols);
    memset(shown[row], 0, kCols);
    for (int r = 0; r < top; ++r)
      memset(shown[r], 0, kCols); // rows above the window go
  } else if (row < kRows - 1) {
    ++row;
  }
  col = 0;
}

void KvCaption608Screen::miscControl(uint8_t b2)
{
  switch (b2) {
  case 0x20: mode = Mode::PopOn; break;                                   // RCL
  case 0x21: if (col > 0) (mode == Mode::PopOn ? hidden : shown)[row][--col] = 0; break;                // BS
  case 0x24: for (int c = col; c < kCols; ++c) (mode == Mode::PopOn ? hidden : shown)[row][c] = 0; break; // DER
  case 0x25: case 0x26: case 0x27: {                                      // RU2..RU4
    if (mode != Mode::RollUp) {
      memset(shown, 0, sizeof shown);
      memset(hidden, 0, sizeof hidden);
      row = kRows - 1;
    }
    mode = Mode::RollUp;
    rollRows = b2 - 0x23;
    col = 0;
    break;
  }
  case 0x29: mode = Mode::PaintOn; break;                                 // RDC
  case 0x2A: case 0x2B: mode = Mode::None; break;                         // text mode: not shown
  case 0x2C: memset(shown, 0, sizeof shown); break;                                         // EDM
  case 0x2D: carriageReturn(); break;                                     // CR
  case 0x2E: memset(hidden, 0, sizeof hidden); break;                                        // ENM
  case 0x2F:                                                              // EOC
    std::swap(shown, hidden);
    mode = Mode::PopOn;
    break;
  default: break;
  }
}

void KvCaption608Screen::Pair(uint8_t b1, uint8_t b2, int wanted)
{
  b1 &= 0x7F;
  b2 &= 0x7F;
  if (b1 == 0 && b2 == 0)
    return;
  if (b1 >= 0x01 && b1 <= 0x0F) {
    inXds = b1 != 0x0F; // 0x0F ends the packet (its checksum is b2)
    lastB1 = 0;
    return;
  }
  if (b1 >= 0x10 && b1 <= 0x1F) {
    inXds = false;
    const bool repeat = b1 == lastB1 && b2 == lastB2;
    lastB1 = repeat ? 0 : b1;
    lastB2 = b2;
    if (repeat)
      return;
    channel = (b1 & 0x08) ? 2 : 1;
    if (channel != wanted)
      return;
    const uint8_t c = b1 & 0x77;
    if ((c == 0x14 || c == 0x15) && b2 >= 0x20 && b2 <= 0x2F) {
      miscControl(b2);
    } else if (c == 0x17 && b2 >= 0x21 && b2 <= 0x23) {
      col = std::min(kCols - 1, col + (b2 - 0x20)); // tab offset
    } else if (c == 0x11 && b2 >= 0x30 && b2 <= 0x3F) {
      put(kSpecial[b2 - 0x30]);
    } else if (c == 0x11 && b2 >= 0x20 && b2 <= 0x2F) {
      put(' '); // mid-row code: shown as a space
    } else if ((c == 0x12 || c == 0x13) && b2 >= 0x20 && b2 <= 0x3F) {
      // extended character: the basic substitute sent before it stays
    } else if (b2 >= 0x40 && b2 <= 0x7F) {
      const int newRow = pacRow(b1, b2);
      if (mode == Mode::RollUp && newRow != row) {
        // the roll-up window moves with its base row
        char moved[kRows][kCols] = {};
        for (int r = 0; r < rollRows; ++r) {
          const int from = row - r, to = newRow - r;
          if (from >= 0 && to >= 0)
            memcpy(moved[to], shown[from], kCols);
        }
        memcpy(shown, moved, sizeof shown);
      }
      row = newRow;
      col = (b2 & 0x10) ? ((b2 & 0x0E) >> 1) * 4 : 0;
    }
    return;
  }
  lastB1 = 0;
  if (inXds || channel != wanted)
    return;
  if (b1 >= 0x20)
    put(basicChar(b1));
  if (b2 >= 0x20)
    put(basicChar(b2));
}

uint32_t KvCaption608Screen::RowText(uint32_t r, char* text, uint32_t capacity) const
{
  if (!text || !capacity || r >= uint32_t(kRows))
    return 0;
  uint32_t n = 0;
  int last = -1;
  for (int c = 0; c < kCols; ++c)
    if (shown[r][c])
      last = c;
  for (int c = 0; c <= last && n + 1 < capacity; ++c)
    text[n++] = shown[r][c] ? shown[r][c] : ' ';
  text[n] = 0;
  return n;
}

int32_t KvCaption608Screen::Print(const KVDRAW_PICTURE* pic) const
{
  if (!pic || !pic->data || size_t(pic->bytesPerLine) * pic->height > pic->bytes || !pic->width || !pic->height)
    return -1;
  // 15 rows of 32 cells in the 80 % safe area.
  const uint32_t safeW = pic->width * 8 / 10, safeH = pic->height * 8 / 10;
  const uint32_t font =
      std::max<uint32_t>(1, std::min(safeW / kCols / KVDRAW_CELL_W, safeH / kRows / KVDRAW_CELL_H));
  const uint32_t cellW = vidPrintGetWidth(font), cellH = vidPrintGetHeight(font);
  const int32_t x0 = (int32_t(pic->width) - int32_t(cellW) * kCols) / 2;
  const int32_t y0 = (int32_t(pic->height) - int32_t(cellH) * kRows) / 2;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols;) {
      if (!shown[r][c]) {
        ++c;
        continue;
      }
      char run[kCols + 1];
      int n = 0;
      const int start = c;
      while (c < kCols && shown[r][c])
        run[n++] = shown[r][c++];
      run[n] = 0;
      vidPrint(pic, x0 + int32_t(cellW) * start, y0 + int32_t(cellH) * r, run, font);
    }
  }
  return 0;
}
