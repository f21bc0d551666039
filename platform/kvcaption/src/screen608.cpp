// CEA-608 caption screen: the pop-on, roll-up and paint-on memories of one
// data channel, fed pair by pair, and their print into a picture.
#include <string.h>

#include <algorithm>

#include "kvcaption.h"
#include "kvdraw.h"

namespace {

// The CEA-608 character set as Unicode: the basic set (ASCII with ten
// codes of its own), the 16 special characters (0x11 0x30..0x3F) and the
// 64 extended characters (0x12 and 0x13, 0x20..0x3F).
char32_t basicChar(uint8_t c)
{
  // Codes without a case here keep their ASCII value as the code point. The callers pass only
  // bytes from 0x20 to 0x7F, after the parity bit is gone.
  switch (c) {
  case 0x2A: return U'\u00E1'; // a acute
  case 0x5C: return U'\u00E9'; // e acute
  case 0x5E: return U'\u00ED'; // i acute
  case 0x5F: return U'\u00F3'; // o acute
  case 0x60: return U'\u00FA'; // u acute
  case 0x7B: return U'\u00E7'; // c cedilla
  case 0x7C: return U'\u00F7'; // division sign
  case 0x7D: return U'\u00D1'; // N tilde
  case 0x7E: return U'\u00F1'; // n tilde
  case 0x7F: return U'\u2588'; // solid block
  default: return char32_t(c);
  }
}

// Indexed by the second byte minus 0x30, so 0x37 picks entry 7, the music note. No entry may be 0,
// because a 0 cell counts as empty.
constexpr char32_t kSpecial[16] = {U'\u00AE', U'\u00B0', U'\u00BD', U'\u00BF', U'\u2122', U'\u00A2',
                                   U'\u00A3', U'\u266A', U'\u00E0', U'\u00A0', U'\u00E8', U'\u00E2',
                                   U'\u00EA', U'\u00EE', U'\u00F4', U'\u00FB'};

// Indexed by the second byte minus 0x20. The asterisk stands here because basic code 0x2A is a
// acute.
constexpr char32_t kExtended12[32] = {
  U'\u00C1', U'\u00C9', U'\u00D3', U'\u00DA', U'\u00DC', U'\u00FC', U'\u2018', U'\u00A1',
  U'*',      U'\u2019', U'\u2014', U'\u00A9', U'\u2120', U'\u2022', U'\u201C', U'\u201D',
  U'\u00C0', U'\u00C2', U'\u00C7', U'\u00C8', U'\u00CA', U'\u00CB', U'\u00EB', U'\u00CE',
  U'\u00CF', U'\u00EF', U'\u00D4', U'\u00D9', U'\u00F9', U'\u00DB', U'\u00AB', U'\u00BB'};
// Same indexing as the table above. The braces, backslash, caret, underscore, bar and tilde are
// here because their ASCII codes carry accented letters or the division sign in the basic set.
constexpr char32_t kExtended13[32] = {
  U'\u00C3', U'\u00E3', U'\u00CD', U'\u00CC', U'\u00EC', U'\u00D2', U'\u00F2', U'\u00D5',
  U'\u00F5', U'{',      U'}',      U'\\',     U'^',      U'_',      U'|',      U'~',
  U'\u00C4', U'\u00E4', U'\u00D6', U'\u00F6', U'\u00DF', U'\u00A5', U'\u00A4', U'\u00A6',
  U'\u00C5', U'\u00E5', U'\u00D8', U'\u00F8', U'\u250C', U'\u2510', U'\u2514', U'\u2518'};

} // namespace

char kvCaptionPrintable(char32_t c)
{
  if (c >= 0x20 && c < 0x7F) return char(c);
  struct Near {
    char32_t c;
    char ascii;
  };
  // Every non-ASCII character of the three tables and basicChar needs an entry here, or it prints
  // as a question mark.
  static constexpr Near kNear[] = {
    {U'\u00E1', 'a'}, {U'\u00E0', 'a'}, {U'\u00E2', 'a'}, {U'\u00E3', 'a'}, {U'\u00E4', 'a'}, {U'\u00E5', 'a'},
    {U'\u00C1', 'A'}, {U'\u00C0', 'A'}, {U'\u00C2', 'A'}, {U'\u00C3', 'A'}, {U'\u00C4', 'A'}, {U'\u00C5', 'A'},
    {U'\u00E9', 'e'}, {U'\u00E8', 'e'}, {U'\u00EA', 'e'}, {U'\u00EB', 'e'}, {U'\u00C9', 'E'}, {U'\u00C8', 'E'},
    {U'\u00CA', 'E'}, {U'\u00CB', 'E'}, {U'\u00ED', 'i'}, {U'\u00EC', 'i'}, {U'\u00EE', 'i'}, {U'\u00EF', 'i'},
    {U'\u00CD', 'I'}, {U'\u00CC', 'I'}, {U'\u00CE', 'I'}, {U'\u00CF', 'I'}, {U'\u00F3', 'o'}, {U'\u00F2', 'o'},
    {U'\u00F4', 'o'}, {U'\u00F5', 'o'}, {U'\u00F6', 'o'}, {U'\u00F8', 'o'}, {U'\u00D3', 'O'}, {U'\u00D2', 'O'},
    {U'\u00D4', 'O'}, {U'\u00D5', 'O'}, {U'\u00D6', 'O'}, {U'\u00D8', 'O'}, {U'\u00FA', 'u'}, {U'\u00F9', 'u'},
    {U'\u00FB', 'u'}, {U'\u00FC', 'u'}, {U'\u00DA', 'U'}, {U'\u00D9', 'U'}, {U'\u00DB', 'U'}, {U'\u00DC', 'U'},
    {U'\u00E7', 'c'}, {U'\u00C7', 'C'}, {U'\u00F1', 'n'}, {U'\u00D1', 'N'}, {U'\u00DF', 's'}, {U'\u00F7', '/'},
    {U'\u2588', '#'}, {U'\u00AE', 'R'}, {U'\u00B0', 'o'}, {U'\u00BD', '/'}, {U'\u00BF', '?'}, {U'\u2122', 'T'},
    {U'\u00A2', 'c'}, {U'\u00A3', 'L'}, {U'\u266A', '#'}, {U'\u00A0', ' '}, {U'\u2018', '\''}, {U'\u2019', '\''},
    {U'\u00A1', '!'}, {U'\u2014', '-'}, {U'\u00A9', 'c'}, {U'\u2120', 's'}, {U'\u2022', '.'}, {U'\u201C', '"'},
    {U'\u201D', '"'}, {U'\u00AB', '"'}, {U'\u00BB', '"'}, {U'\u00A5', 'Y'}, {U'\u00A4', 'o'}, {U'\u00A6', '|'},
    {U'\u250C', '+'}, {U'\u2510', '+'}, {U'\u2514', '+'}, {U'\u2518', '+'},
  };
  for (const Near& n : kNear)
    if (n.c == c) return n.ascii;
  return '?';
}

uint32_t kvCaptionUtf8(char32_t c, char* text, uint32_t room)
{
  uint8_t b[4];
  uint32_t n;
  // One to three bytes cover code points up to U+FFFF, which is enough for the character tables. E
  // acute (U+00E9) becomes C3 A9, and the music note (U+266A) becomes E2 99 AA.
  if (c < 0x80) {
    b[0] = uint8_t(c);
    n = 1;
  } else if (c < 0x800) {
    b[0] = uint8_t(0xC0 | (c >> 6));
    b[1] = uint8_t(0x80 | (c & 0x3F));
    n = 2;
  } else {
    b[0] = uint8_t(0xE0 | (c >> 12));
    b[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    b[2] = uint8_t(0x80 | (c & 0x3F));
    n = 3;
  }
  // A character is written whole or not at all, so a 0 tells the caller to stop and the text never
  // ends in half a sequence.
  if (n > room) return 0;
  memcpy(text, b, n);
  return n;
}

namespace {

// Row of a preamble address code: its first byte (low three bits) and the
// row bit of its second byte.
int pacRow(uint8_t b1, uint8_t b2)
{
  static const int rows[8] = {10, 0, 2, 11, 13, 4, 6, 8}; // first of the pair, 0-based
  // The mask also drops the channel bit, so 0x14 and 0x1C give the same base, 13. With 0x70 as
  // second byte the row bit adds one, giving 14, the bottom row.
  const int base = rows[b1 & 7];
  if ((b1 & 7) == 0)
    return 10; // row 11 only
  return base + ((b2 & 0x20) ? 1 : 0);
}

} // namespace

void KvCaption608Screen::Reset() { *this = KvCaption608Screen(); }

void KvCaption608Screen::put(char32_t c)
{
  // Before the first mode code, and in text mode, characters are dropped.
  if (mode == Mode::None)
    return;
  auto& g = mode == Mode::PopOn ? hidden : shown;
  // After a write to the last column col rests at kCols, one past the row. The clamp is made here,
  // before the next write, so a backspace in between still erases the last cell.
  if (col >= kCols)
    col = kCols - 1; // the last column is overwritten
  g[row][col++] = c;
}

void KvCaption608Screen::carriageReturn()
{
  if (mode == Mode::RollUp) {
    // With the base on row 14 and three rows, top is 12: rows 13 and 14 move up one, row 14 is
    // emptied and rows 0 to 11 are cleared.
    const int top = std::max(0, row - rollRows + 1);
    for (int r = top; r < row; ++r)
      memcpy(shown[r], shown[r + 1], sizeof shown[r]);
    memset(shown[row], 0, sizeof shown[row]);
    for (int r = 0; r < top; ++r)
      memset(shown[r], 0, sizeof shown[r]); // rows above the window go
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
    // Entering roll-up from another mode empties both memories and sets the base to the bottom
    // row. A repeated roll-up code keeps text and base row, and changes only the depth and the
    // column.
    if (mode != Mode::RollUp) {
      memset(shown, 0, sizeof shown);
      memset(hidden, 0, sizeof hidden);
      row = kRows - 1;
    }
    mode = Mode::RollUp;
    // 0x25 gives 2 rows, 0x27 gives 4.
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
    // The old picture lands in the hidden memory and stays there until 0x2E erases it or new text
    // overwrites it.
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
  // Padding returns before lastB1 is touched, so a control code and its repeat still match with
  // null pairs between them.
  if (b1 == 0 && b2 == 0)
    return;
  if (b1 >= 0x01 && b1 <= 0x0F) {
    inXds = b1 != 0x0F; // 0x0F ends the packet (its checksum is b2)
    lastB1 = 0;
    return;
  }
  if (b1 >= 0x10 && b1 <= 0x1F) {
    inXds = false;
    // Control codes are sent twice and must act once. Clearing lastB1 after a match makes a third
    // copy count as new: 0x14 0x2D sent three times scrolls twice.
    const bool repeat = b1 == lastB1 && b2 == lastB2;
    lastB1 = repeat ? 0 : b1;
    lastB2 = b2;
    if (repeat)
      return;
    // Character pairs carry no channel bit, so they belong to the channel of the last control
    // code. It is therefore stored even when it is not the wanted one.
    channel = (b1 & 0x08) ? 2 : 1;
    if (channel != wanted)
      return;
    // Clearing the channel bit lets one set of comparisons serve both channels.
    const uint8_t c = b1 & 0x77;
    if ((c == 0x14 || c == 0x15) && b2 >= 0x20 && b2 <= 0x2F) {
      miscControl(b2);
    } else if (c == 0x17 && b2 >= 0x21 && b2 <= 0x23) {
      // Moves the cursor 1 to 3 columns without writing, so the cells passed over keep their
      // content.
      col = std::min(kCols - 1, col + (b2 - 0x20)); // tab offset
    } else if (c == 0x11 && b2 >= 0x30 && b2 <= 0x3F) {
      put(kSpecial[b2 - 0x30]);
    } else if (c == 0x11 && b2 >= 0x20 && b2 <= 0x2F) {
      put(' '); // mid-row code: shown as a space
    } else if ((c == 0x12 || c == 0x13) && b2 >= 0x20 && b2 <= 0x3F) {
      // An extended character takes the place of the basic substitute sent
      // before it for decoders without the extended set.
      if (mode != Mode::None && col > 0) --col;
      put((c == 0x12 ? kExtended12 : kExtended13)[b2 - 0x20]);
    } else if (b2 >= 0x40 && b2 <= 0x7F) {
      const int newRow = pacRow(b1, b2);
      // Must run before row changes, since it copies from the old base upwards. Moving a three-row
      // window from row 14 to row 1 keeps the two lowest rows; the third would land above the
      // picture and is dropped.
      if (mode == Mode::RollUp && newRow != row) {
        // the roll-up window moves with its base row
        char32_t moved[kRows][kCols] = {};
        for (int r = 0; r < rollRows; ++r) {
          const int from = row - r, to = newRow - r;
          if (from >= 0 && to >= 0)
            memcpy(moved[to], shown[from], sizeof moved[to]);
        }
        memcpy(shown, moved, sizeof shown);
      }
      row = newRow;
      // Indents go in steps of four columns: 0x5E gives 7 * 4 = 28. Without the indent bit the
      // cursor goes to column 0.
      col = (b2 & 0x10) ? ((b2 & 0x0E) >> 1) * 4 : 0;
    }
    return;
  }
  // Text breaks a run of control codes, so the same code sent after it acts again.
  lastB1 = 0;
  if (inXds || channel != wanted)
    return;
  if (b1 >= 0x20)
    put(basicChar(b1));
  // A zero second byte is filler after a single character and writes no cell.
  if (b2 >= 0x20)
    put(basicChar(b2));
}

uint32_t KvCaption608Screen::RowText(uint32_t r, char* text, uint32_t capacity) const
{
  if (!text || !capacity || r >= uint32_t(kRows))
    return 0;
  uint32_t n = 0;
  // Finds the last filled cell, so trailing blanks are left out while gaps inside the row become
  // spaces.
  int last = -1;
  for (int c = 0; c < kCols; ++c)
    if (shown[r][c])
      last = c;
  for (int c = 0; c <= last; ++c) {
    // One byte is held back for the terminator.
    const uint32_t w = kvCaptionUtf8(shown[r][c] ? shown[r][c] : U' ', text + n, capacity - 1 - n);
    if (!w)
      break;
    n += w;
  }
  text[n] = 0;
  return n;
}

int32_t KvCaption608Screen::Print(const KVDRAW_PICTURE* pic) const
{
  if (!pic || !pic->data || size_t(pic->bytesPerLine) * pic->height > pic->bytes || !pic->width || !pic->height)
    return -1;
  // 15 rows of 32 cells in the 80 % safe area.
  const uint32_t safeW = pic->width * 8 / 10, safeH = pic->height * 8 / 10;
  // The largest whole scale at which all columns and rows fit the safe area, but at least 1 for
  // small pictures.
  const uint32_t font =
      std::max<uint32_t>(1, std::min(safeW / kCols / KVDRAW_CELL_W, safeH / kRows / KVDRAW_CELL_H));
  const uint32_t cellW = vidPrintGetWidth(font), cellH = vidPrintGetHeight(font);
  // Signed arithmetic is needed, as at scale 1 the grid can be wider than the picture and the
  // origin negative.
  const int32_t x0 = (int32_t(pic->width) - int32_t(cellW) * kCols) / 2;
  const int32_t y0 = (int32_t(pic->height) - int32_t(cellH) * kRows) / 2;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols;) {
      // Empty cells split a row into runs, each placed by its own start column, so nothing is
      // printed over the gaps.
      if (!shown[r][c]) {
        ++c;
        continue;
      }
      char run[kCols + 1];
      int n = 0;
      const int start = c;
      while (c < kCols && shown[r][c])
        run[n++] = kvCaptionPrintable(shown[r][c++]);
      run[n] = 0;
      vidPrint(pic, x0 + int32_t(cellW) * start, y0 + int32_t(cellH) * r, run, font);
    }
  }
  return 0;
}
