// CEA-608 caption decoding and burn-in.
#include <string.h>

#include <algorithm>
#include <new>

#include "kvcaption.h"
#include "kvcc.h"
#include "kvdraw.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr int kRows = 15, kCols = 32;

using Grid = char[kRows][kCols];

enum class Mode { None, PopOn, RollUp, PaintOn };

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

// One CEA-608 caption channel decoder (one field, two data channels).
struct Decoder {
  Grid shown{};
  Grid hidden{};
  Mode mode = Mode::None;
  int row = kRows - 1, col = 0, rollRows = 2;
  int channel = 1;      // data channel of the pairs now arriving (1 or 2)
  bool inXds = false;
  uint8_t lastB1 = 0, lastB2 = 0; // control codes come twice

  Grid& target() { return mode == Mode::PopOn ? hidden : shown; }

  void clear(Grid& g) { memset(g, 0, sizeof(Grid)); }

  void put(char c)
  {
    if (mode == Mode::None)
      return;
    Grid& g = target();
    if (col >= kCols)
      col = kCols - 1; // the last column is overwritten
    g[row][col++] = c;
  }

  void carriageReturn()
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

  void miscControl(uint8_t b2)
  {
    switch (b2) {
    case 0x20: mode = Mode::PopOn; break;                                   // RCL
    case 0x21: if (col > 0) target()[row][--col] = 0; break;                // BS
    case 0x24: for (int c = col; c < kCols; ++c) target()[row][c] = 0; break; // DER
    case 0x25: case 0x26: case 0x27: {                                      // RU2..RU4
      if (mode != Mode::RollUp) {
        clear(shown);
        clear(hidden);
        row = kRows - 1;
      }
      mode = Mode::RollUp;
      rollRows = b2 - 0x23;
      col = 0;
      break;
    }
    case 0x29: mode = Mode::PaintOn; break;                                 // RDC
    case 0x2A: case 0x2B: mode = Mode::None; break;                         // text mode: not shown
    case 0x2C: clear(shown); break;                                         // EDM
    case 0x2D: carriageReturn(); break;                                     // CR
    case 0x2E: clear(hidden); break;                                        // ENM
    case 0x2F:                                                              // EOC
      std::swap(shown, hidden);
      mode = Mode::PopOn;
      break;
    default: break;
    }
  }

  // One pair of this field, parity included. wanted: the data channel shown.
  void pair(uint8_t b1, uint8_t b2, int wanted)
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
          Grid moved{};
          for (int r = 0; r < rollRows; ++r) {
            const int from = row - r, to = newRow - r;
            if (from >= 0 && to >= 0)
              memcpy(moved[to], shown[from], kCols);
          }
          memcpy(shown, moved, sizeof(Grid));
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
};

} // namespace

struct KVCCBURN {
  KVDRAW_PICTURE pic{};
  uint32_t type = 0;  // 1..4 = CC1..CC4
  bool display = true;
  Decoder field[2];
};

extern "C" HCCBURN ccBurnOpen(const XJQVIDEO* video)
{
  if (!video)
    return nullptr;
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
  const int wantChannel = (burn->type & 1) ? 1 : 2;
  Decoder& d = burn->field[wantField];
  if (frame->captionFlags & (DFRAME_CC_DIGITAL | DFRAME_CC_DIGITAL2)) {
    // The 608 compatibility bytes of the CDP.
    const uint8_t* cdp = frame->caption;
    uint32_t avail = length;
    if (length > 7 && cdp[4] == 0x61 && cdp[5] == 0x01) {
      cdp += 7;
      avail -= 7;
    }
    KvCCTriple t[31];
    size_t count = 0;
    if (!kvParseCdp(cdp, avail, t, 31, &count, nullptr, nullptr))
      return 0;
    for (size_t i = 0; i < count; ++i)
      if (t[i].valid && t[i].type == uint32_t(wantField))
        d.pair(t[i].b1, t[i].b2, wantChannel);
    return 1;
  }
  // Plain 608 pairs: field 1 first when present, then field 2.
  uint32_t at = 0;
  if (frame->captionFlags & DFRAME_CC_FIELD1) {
    if (at + 2 <= length && wantField == 0)
      d.pair(frame->caption[at], frame->caption[at + 1], wantChannel);
    at += 2;
  }
  if ((frame->captionFlags & DFRAME_CC_FIELD2) && at + 2 <= length && wantField == 1)
    d.pair(frame->caption[at], frame->caption[at + 1], wantChannel);
  return 1;
}

extern "C" uint32_t ccBurnIn(HCCBURN burn, DFRAME* frame)
{
  if (!burn || !frame || !frame->data)
    return kFail;
  KVDRAW_PICTURE pic = burn->pic;
  pic.data = frame->data;
  pic.bytes = frame->capacity;
  if (size_t(pic.bytesPerLine) * pic.height > pic.bytes)
    return kFail;
  if (!burn->display || !burn->type)
    return 0;
  // Rows of the 80 % safe area, 15 rows of 32 cells.
  const uint32_t safeW = pic.width * 8 / 10, safeH = pic.height * 8 / 10;
  const uint32_t font =
      std::max<uint32_t>(1, std::min(safeW / kCols / KVDRAW_CELL_W, safeH / kRows / KVDRAW_CELL_H));
  const uint32_t cellW = vidPrintGetWidth(font), cellH = vidPrintGetHeight(font);
  const int32_t x0 = int32_t(pic.width - cellW * kCols) / 2;
  const int32_t y0 = int32_t(pic.height - cellH * kRows) / 2;
  const Decoder& d = burn->field[burn->type <= 2 ? 0 : 1];
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols;) {
      if (!d.shown[r][c]) {
        ++c;
        continue;
      }
      char run[kCols + 1];
      int n = 0;
      const int start = c;
      while (c < kCols && d.shown[r][c])
        run[n++] = d.shown[r][c++];
      run[n] = 0;
      vidPrint(&pic, x0 + int32_t(cellW) * start, y0 + int32_t(cellH) * r, run, font);
    }
  }
  return 0;
}

extern "C" void ccBurnClearXDS(HCCBURN burn)
{
  if (!burn)
    return;
  burn->field[0].inXds = burn->field[1].inXds = false;
}

extern "C" uint32_t ccBurnGetRow(HCCBURN burn, uint32_t row, char* text, uint32_t capacity)
{
  if (!burn || !text || !capacity || row >= uint32_t(kRows))
    return 0;
  const Decoder& d = burn->field[burn->type <= 2 ? 0 : 1];
  uint32_t n = 0;
  int last = -1;
  for (int c = 0; c < kCols; ++c)
    if (d.shown[row][c])
      last = c;
  for (int c = 0; c <= last && n + 1 < capacity; ++c)
    text[n++] = d.shown[row][c] ? d.shown[row][c] : ' ';
  text[n] = 0;
  return n;
}
