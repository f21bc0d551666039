// OP-47 teletext subtitles: distribution-packet decoding into a page and
// CEA-608 pairs, and burn-in of the page into 2vuy and v210 frames.
#include "kvcaptionop47.h"

#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <new>

#include "kvdraw.h"

// ---------------------------------------------------------------------------
// CEA-608 character table.

uint8_t OP47OddParity(uint8_t b)
{
  // Bit 7 is dropped first, so a byte that already has parity gives the same result. 0x14 has two
  // bits set and becomes 0x94; 0x2C has three and stays.
  b &= 0x7F;
  return (__builtin_popcount(b) & 1) ? b : static_cast<uint8_t>(b | 0x80);
}

namespace {

// One character and the code bytes that produce it; only the first count entries of bytes are
// meaningful.
struct Cc608Entry {
  wchar_t key;
  uint8_t count;
  uint8_t bytes[3]; // 7-bit codes; parity is added on look-up
};

// Characters of the basic set whose code differs from ASCII.
constexpr Cc608Entry kBasicOther[] = {
  {L'\u00E1', 1, {0x2A}}, {L'\u00E9', 1, {0x5C}}, {L'\u00ED', 1, {0x5E}}, {L'\u00F3', 1, {0x5F}},
  {L'\u00FA', 1, {0x60}}, {L'\u00E7', 1, {0x7B}}, {L'\u00F7', 1, {0x7C}}, {L'\u00D1', 1, {0x7D}},
  {L'\u00F1', 1, {0x7E}}, {L'\u2588', 1, {0x7F}},
};

// The 16 special characters (0x11, 0x30..0x3F).
constexpr wchar_t kSpecial[16] = {L'\u00AE', L'\u00B0', L'\u00BD', L'\u00BF', L'\u2122', L'\u00A2',
                                  L'\u00A3', L'\u266A', L'\u00E0', L'\u00A0', L'\u00E8', L'\u00E2',
                                  L'\u00EA', L'\u00EE', L'\u00F4', L'\u00FB'};

// Extended characters (0x12 or 0x13, 0x20..0x3F) with the basic character a
// decoder without the extended set shows in their place.
struct ExtChar {
  wchar_t key;
  char substitute;
};
constexpr ExtChar kExt12[32] = {
  {L'\u00C1', 'A'}, {L'\u00C9', 'E'}, {L'\u00D3', 'O'}, {L'\u00DA', 'U'}, {L'\u00DC', 'U'}, {L'\u00FC', 'u'},
  {L'\u2018', '\''}, {L'\u00A1', '!'}, {L'*', '+'},      {L'\u2019', '\''}, {L'\u2014', '-'}, {L'\u00A9', 'c'},
  {L'\u2120', 's'}, {L'\u2022', '.'}, {L'\u201C', '"'}, {L'\u201D', '"'}, {L'\u00C0', 'A'}, {L'\u00C2', 'A'},
  {L'\u00C7', 'C'}, {L'\u00C8', 'E'}, {L'\u00CA', 'E'}, {L'\u00CB', 'E'}, {L'\u00EB', 'e'}, {L'\u00CE', 'I'},
  {L'\u00CF', 'I'}, {L'\u00EF', 'i'}, {L'\u00D4', 'O'}, {L'\u00D9', 'U'}, {L'\u00F9', 'u'}, {L'\u00DB', 'U'},
  {L'\u00AB', '"'}, {L'\u00BB', '"'},
};
constexpr ExtChar kExt13[32] = {
  {L'\u00C3', 'A'}, {L'\u00E3', 'a'}, {L'\u00CD', 'I'}, {L'\u00CC', 'I'}, {L'\u00EC', 'i'}, {L'\u00D2', 'O'},
  {L'\u00F2', 'o'}, {L'\u00D5', 'O'}, {L'\u00F5', 'o'}, {L'{', '('},      {L'}', ')'},      {L'\\', '/'},
  {L'^', '\''},     {L'_', '-'},      {L'|', '!'},      {L'~', '-'},      {L'\u00C4', 'A'}, {L'\u00E4', 'a'},
  {L'\u00D6', 'O'}, {L'\u00F6', 'o'}, {L'\u00DF', 's'}, {L'\u00A5', 'Y'}, {L'\u00A4', 'o'}, {L'\u00A6', '!'},
  {L'\u00C5', 'A'}, {L'\u00E5', 'a'}, {L'\u00D8', 'O'}, {L'\u00F8', 'o'}, {L'\u250C', '+'}, {L'\u2510', '+'},
  {L'\u2514', '+'}, {L'\u2518', '+'},
};

// ASCII codes that the basic set uses for other characters.
bool basicDiffers(uint8_t c)
{
  // These codes show other characters in the 608 basic set (0x2A is a-acute), so table608 must not
  // enter them as ASCII. The asterisk, for one, comes from the extended set instead.
  switch (c) {
  case 0x2A: case 0x5C: case 0x5E: case 0x5F: case 0x60: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
    return true;
  default:
    return false;
  }
}

const std::vector<Cc608Entry>& table608()
{
  // Built once on first use and then only read. OP47Lookup608 takes the first entry whose key
  // matches, so a character entered twice would use the earlier code.
  static const std::vector<Cc608Entry> table = [] {
    std::vector<Cc608Entry> t;
    for (uint8_t c = 0x20; c < 0x80; ++c)
      if (!basicDiffers(c)) t.push_back({static_cast<wchar_t>(c), 1, {c}});
    for (const Cc608Entry& e : kBasicOther) t.push_back(e);
    for (uint8_t i = 0; i < 16; ++i) t.push_back({kSpecial[i], 2, {0x11, static_cast<uint8_t>(0x30 + i)}});
    // Three bytes: the plain substitute, then the extended code that replaces it on decoders with
    // the extended set. E-acute is 'E', 0x12, 0x21, which leaves OP47Lookup608 with parity as
    // 0x45, 0x92, 0xA1.
    for (uint8_t i = 0; i < 32; ++i)
      t.push_back({kExt12[i].key, 3,
                   {static_cast<uint8_t>(kExt12[i].substitute), 0x12, static_cast<uint8_t>(0x20 + i)}});
    for (uint8_t i = 0; i < 32; ++i)
      t.push_back({kExt13[i].key, 3,
                   {static_cast<uint8_t>(kExt13[i].substitute), 0x13, static_cast<uint8_t>(0x20 + i)}});
    // The grave accent has no 608 code; the opening quote is nearest.
    t.push_back({L'`', 3, {'\'', 0x12, 0x26}});
    return t;
  }();
  return table;
}

} // namespace

OP47Cc608Bytes OP47Lookup608(wchar_t ch)
{
  for (const Cc608Entry& e : table608()) {
    if (e.key != ch) continue;
    OP47Cc608Bytes out{e.count, {0, 0, 0}};
    for (uint8_t i = 0; i < e.count; ++i) out.bytes[i] = OP47OddParity(e.bytes[i]);
    return out;
  }
  // A count of 0 means the character has no 608 form; Add608Char then adds nothing.
  return OP47Cc608Bytes{0, {0, 0, 0}};
}

// ---------------------------------------------------------------------------
// Teletext decoding.

OP47Decoder::OP47Decoder() = default;
OP47Decoder::~OP47Decoder() = default;

namespace {

// Teletext colour codes 1..7 (red, green, yellow, blue, magenta, cyan,
// white) as page colours and as 608 mid-row codes.
constexpr uint32_t kTtColor[8] = {0, 4, 1, 5, 2, 6, 3, 0};
// Parity is already included in these values, because ReadControl queues them directly and not
// through OP47Lookup608.
constexpr uint8_t kMidRow[8] = {0, 0xA8, 0xA2, 0x2A, 0xA4, 0x2C, 0x26, 0x20};

constexpr size_t kTtPacketBytes = 45; // run-in 2, framing 1, address 2, data 40
constexpr size_t kTtPacketsPerSdp = 5; // one per line descriptor
} // namespace

int32_t OP47Hamming84(uint8_t byte)
{
  // The 16 code words (data bits at 1, 3, 5 and 7, parity bits between).
  static constexpr uint8_t kCode[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                        0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
  // Code words lie four bits apart: one flipped bit is corrected, two are
  // detected and refused.
  for (int32_t v = 0; v < 16; ++v)
    if (__builtin_popcount(unsigned(byte ^ kCode[v])) <= 1) return v;
  return -1;
}

// Searches the buffer for the 0x51 0x15 marker, copies the teletext bytes behind it and decodes
// them. It stops after the first distribution packet that opens with valid teletext framing.
void OP47Decoder::ParseSdp(const uint8_t* buffer, size_t length)
{
  if (!buffer) return;
  for (size_t i = 0; i + 2 < length; ++i) {
    if (buffer[i] != 0x51 || buffer[i + 1] != 0x15) continue;
    // The marker is followed by a length, a format code and five line descriptors, so teletext
    // begins 9 bytes in. If that is past the end, every later marker would be too, hence the
    // return.
    const size_t start = i + 9;
    if (start >= length) return;
    // The copy is limited by the declared length, the bytes really left and the size of m_packet,
    // whichever is smallest.
    const size_t n = std::min<size_t>({buffer[i + 2], length - start, sizeof m_packet});
    memset(m_packet, 0, sizeof m_packet);
    memcpy(m_packet, buffer + start, n);
    m_packetLength = static_cast<int32_t>(n);
    // A marker without teletext framing behind it may be a chance match, so the search goes on
    // from the next byte.
    if (n < 5 || m_packet[0] != 0x55 || m_packet[1] != 0x55 || m_packet[2] != 0x27) continue;
    // Up to five teletext packets follow one another, one per line
    // descriptor; each is decoded, in order.
    for (size_t k = 0; k < kTtPacketsPerSdp; ++k) {
      const size_t at = k * kTtPacketBytes;
      // Line descriptors follow the format code; a packet after the first
      // is there only when its descriptor names a line.
      if (k > 0 && (i + 4 + k >= length || buffer[i + 4 + k] == 0)) break;
      if (at + 5 > n) break;
      const uint8_t* tt = m_packet + at;
      // A packet with bad framing is passed over alone; those after it sit at fixed 45-byte steps
      // and can still be decoded.
      if (tt[0] != 0x55 || tt[1] != 0x55 || tt[2] != 0x27) continue;
      DecodePacket(tt, n - at);
    }
    return;
  }
}

// Acts on one teletext packet by its row number: row 0 is the page header, rows 1 to 23 carry
// text, and higher rows are ignored. The page is not cleared by text rows, each of which replaces
// only its own line.
void OP47Decoder::DecodePacket(const uint8_t* tt, size_t n)
{
  const int32_t a1 = OP47Hamming84(tt[3]), a2 = OP47Hamming84(tt[4]);
  if (a1 < 0 || a2 < 0) return; // address beyond correction
  // The lowest bit of the row is the top bit of the first address nibble and the other four are
  // the second: nibbles 8 and 10 give row 1 | 20 = 21. The three remaining bits of the first
  // nibble are not looked at.
  const int32_t row = ((a1 >> 3) & 1) | (a2 << 1);
  if (row == 0) {
    if (n < 13) return;
    const int32_t c7to10 = OP47Hamming84(tt[11]);
    // The page is wiped only when all three low bits are set. A byte beyond correction reads as
    // -1, whose bits would also all be set, so the sign has to be tested first.
    if (c7to10 >= 0 && (c7to10 & 7) == 7) memset(m_page, 0, sizeof m_page);
    const int32_t c11to14 = OP47Hamming84(tt[12]);
    if (c11to14 >= 0) m_national = c11to14 >> 1;
  } else if (row <= 23) {
    if (n < kTtPacketBytes) return;
    // The top bit is parity and is masked off, leaving the 7-bit codes that ReadRow compares
    // against.
    for (size_t k = 0; k < sizeof m_rowData; ++k) m_rowData[k] = tt[5 + k] & 0x7F;
    m_row = row;
    ReadRow(m_rowData, row);
  }
}

void OP47Decoder::Add608Char(uint8_t ch)
{
  const OP47Cc608Bytes b = OP47Lookup608(static_cast<wchar_t>(btowc(ch)));
  for (uint8_t i = 0; i < b.count; ++i) m_out.push_back(b.bytes[i]);
}

// Applies the control code at pos to m_attr and queues the matching 608 codes. It returns the last
// position it used, so callers continue at the result plus one. Characters and codes it does not
// know change nothing.
uint32_t OP47Decoder::ReadControl(const uint8_t* data, uint32_t pos)
{
  if (pos >= kOP47Cols) return pos;
  const uint8_t c = data[pos];
  const uint8_t n = pos + 1 < kOP47Cols ? data[pos + 1] : 0;
  if (c >= 1 && c <= 7) {
    // A colour followed by 0x1D sets the background, held in bits 3 to 5, and uses both cells.
    // 0x01 0x1D puts 4 (red) there, returns pos + 1 and queues no 608 code.
    if (n == 0x1D) {
      m_attr.color = (m_attr.color & ~(7u << 3)) | (kTtColor[c] << 3);
      return pos + 1;
    }
    m_attr.color = (m_attr.color & ~7u) | kTtColor[c];
    // Decode takes the queue two bytes at a time, so a two-byte code must start at an even
    // position or its halves would land in different pairs.
    PadOdd();
    m_out.push_back(0x91);
    m_out.push_back(kMidRow[c]);
  } else if (c == 0x0A || c == 0x0D) {
    const uint8_t prev = pos > 0 ? data[pos - 1] : 0;
    // These codes are often sent doubled; only the first of a run queues anything, so one box end
    // does not produce two breaks.
    if (prev != 0x0A && prev != 0x0D) {
      const bool odd = m_out.size() & 1;
      m_out.push_back(0x20);
      // The space and, if needed, a 0x80 filler bring the queue to an even length: with 5 bytes
      // queued the space makes 6, with 4 the space and filler make 6.
      if (!odd) m_out.push_back(0x80);
      m_out.push_back(0x94);
      m_out.push_back(0xA7);
    }
  } else if (c == 0x1C) {
    // Colour 7 is black in the page palette, and the foreground in bits 0 to 2 stays as it was.
    m_attr.color = (m_attr.color & ~(7u << 3)) | (7u << 3);
  }
  return pos;
}

// Decodes one 40-column row into page text, cell attributes and 608 bytes. Text counts only inside
// a box, while control codes are followed outside it as well, so a colour set before the box
// applies to its first character.
void OP47Decoder::ReadRow(const uint8_t* data, int32_t row)
{
  if (!data || row < 0 || row >= static_cast<int32_t>(kOP47Rows)) return;
  // Each row starts afresh with white (0) on black (7); colours do not carry over from the row
  // above. The upper half of the flags is kept.
  m_attr.flags = static_cast<uint8_t>((m_attr.flags & 0xF0) | 0x01);
  m_attr.color = (m_attr.color & ~0xFFu) | (7u << 3);
  m_column = 0;
  // A row as transmitted replaces the one on the page.
  uint8_t* text = m_page + row * kOP47Cols;
  memset(text, 0, kOP47Cols);
  for (OP47Attribute& a : m_cellAttr[row]) a = OP47Attribute{};

  bool inBox = false;
  uint32_t pos = 0;
  while (pos < kOP47Cols) {
    const uint8_t b = data[pos];
    if (!inBox) {
      // The box opens at the last two 0x0B codes of a run. With three in a row the first position
      // fails because the third is also 0x0B, and the second position succeeds.
      if (b == 0x0B && pos + 2 < kOP47Cols && data[pos + 1] == 0x0B && data[pos + 2] != 0x0B) {
        pos += 2;
        inBox = true;
        continue;
      }
      pos = ReadControl(data, pos) + 1;
      continue;
    }
    m_column = pos;
    if (b == 0x0A) {
      // The code is handled here once; if a second 0x0A follows, it is read outside the box, where
      // ReadControl sees the first before it and stays silent.
      ReadControl(data, pos);
      if (pos + 1 < kOP47Cols) m_cellAttr[row][pos + 1] = m_attr;
      inBox = false;
      ++pos;
      continue;
    }
    uint32_t end = pos;
    if (b < 0x20) {
      end = ReadControl(data, pos);
    } else {
      // Only characters are stored. A control code leaves its cell 0, which RenderPage draws as a
      // space when there is text beside it.
      text[pos] = b;
      Add608Char(b);
    }
    // A background change takes two cells, so both receive the new attribute; for everything else
    // end equals pos.
    for (uint32_t p = pos; p <= end && p < kOP47Cols; ++p) m_cellAttr[row][p] = m_attr;
    pos = end + 1;
    m_column = pos;
  }
}

// ---------------------------------------------------------------------------
// Fonts.

namespace {

// A high definition record is 30 words: word 0 is the character code and words 1 to 25 are the
// mask rows. Code that indexes mask rows must add that 1.
constexpr uint32_t kHdGlyphs = 190, kSdGlyphs = 174, kHdWords = 30, kHdMaskRows = 25, kSdRows = 18;
constexpr uint32_t kFullRow = 0x3FFFF; // 18 pixels

// The glyph masks shared by every decoder. In hd, bit 17 is the leftmost of 18 pixels; in sd, bit
// 15 is the leftmost of 16.
struct Fonts {
  std::vector<uint32_t> hd; // kHdGlyphs x kHdWords
  std::vector<uint16_t> sd; // kSdGlyphs x kSdRows
  uint8_t ascii[95][7];     // the 5x7 source glyphs, bit 4 leftmost
};

// The 5x7 glyph of an ASCII character, read back from the drawing layer's
// built-in font (one glyph pixel is one column wide and two rows high,
// starting one column in and two rows down in the 8x16 cell).
void readAscii(uint8_t out[95][7])
{
  uint8_t pic[8 * 2 * 16];
  for (int c = 32; c < 127; ++c) {
    memset(pic, 0, sizeof pic);
    KVDRAW_PICTURE p{pic, sizeof pic, KVDRAW_FMT_UYVY, 8, 16, 16};
    const char text[2] = {static_cast<char>(c), 0};
    vidPrint(&p, 0, 0, text, 1);
    for (int r = 0; r < 7; ++r) {
      uint8_t bits = 0;
      for (int col = 0; col < 5; ++col) {
        const uint8_t y = pic[(2 + 2 * r) * 16 + (1 + col) * 2 + 1];
        if (y > 128) bits |= static_cast<uint8_t>(0x10 >> col);
      }
      out[c - 32][r] = bits;
    }
  }
}

// Widens a 5-bit row to 18 pixels: each bit 3 pixels wide from pixel 1.
uint32_t hdRow(uint8_t bits)
{
  uint32_t m = 0;
  for (int col = 0; col < 5; ++col)
    if (bits & (0x10 >> col))
      for (int k = 0; k < 3; ++k) m |= 1u << (17 - (1 + 3 * col + k));
  return m;
}

// High definition record of an ASCII glyph: 21 rows from mask row top.
void putHdGlyph(uint32_t* rec, const uint8_t g[7], int top)
{
  for (int r = 0; r < 7; ++r)
    for (int k = 0; k < 3; ++k) {
      const int row = top + 3 * r + k;
      // Rows are OR-ed in, so the record must be blank beforehand, and rows outside the 25 are cut
      // off. With top 1 the glyph fills rows 1 to 21, with top 4 rows 4 to 24.
      if (row >= 0 && row < static_cast<int>(kHdMaskRows)) rec[1 + row] |= hdRow(g[r]);
    }
}

const Fonts& fonts()
{
  static const Fonts f = [] {
    Fonts t;
    readAscii(t.ascii);
    t.hd.assign(kHdGlyphs * kHdWords, 0);
    t.sd.assign(kSdGlyphs * kSdRows, 0);
    for (uint32_t g = 0; g < kHdGlyphs; ++g) t.hd[g * kHdWords] = g + 32;
    for (int c = 32; c < 127; ++c) {
      putHdGlyph(&t.hd[(c - 32) * kHdWords], t.ascii[c - 32], 1);
      uint16_t* sd = &t.sd[(c - 32) * kSdRows];
      for (int r = 0; r < 7; ++r) {
        uint16_t m = 0;
        for (int col = 0; col < 5; ++col)
          if (t.ascii[c - 32][r] & (0x10 >> col)) m |= static_cast<uint16_t>(0x3u << (16 - (5 + 2 * col)));
        sd[1 + 2 * r] = sd[2 + 2 * r] = m;
      }
    }
    // 127: the block; 135: a low underscore for the standard font.
    for (uint32_t r = 0; r < kHdMaskRows; ++r) t.hd[95 * kHdWords + 1 + r] = kFullRow;
    for (uint32_t r = 0; r < kSdRows; ++r) t.sd[95 * kSdRows + r] = 0xFFFF;
    for (uint32_t r = 16; r < kSdRows; ++r) t.sd[(135 - 32) * kSdRows + r] = 0x7FFE;
    for (uint32_t r = 22; r < 24; ++r) t.hd[(135 - 32) * kHdWords + 1 + r] = kFullRow;
    return t;
  }();
  return f;
}

// National option subsets (Latin G0, designation 0): for each subset the
// 13 national positions as a base glyph and a diacritical mark.
enum Mark : uint8_t { kNone, kDiaeresis, kAcute, kGrave, kCircumflex, kCedilla, kRing, kCaron, kTilde };
// Two 5-bit rows for each Mark, indexed by its value, so a new mark needs its row at the same
// position as in the enum.
constexpr uint8_t kMarkRows[9][2] = {{0, 0},       {0x0A, 0x0A}, {0x02, 0x04}, {0x08, 0x04}, {0x04, 0x0A},
                                     {0x04, 0x08}, {0x04, 0x04}, {0x0A, 0x04}, {0x05, 0x0A}};
struct NatChar {
  char base;
  Mark mark;
};
// The codes whose shape depends on the subset; entry i here belongs to entry i of each kNational
// row, so the two must keep the same order.
constexpr uint8_t kNationalPos[13] = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
constexpr NatChar kNational[7][13] = {
  // English: pound, $, @, left arrow, 1/2, right arrow, up arrow, #, dash, 1/4, double bar, 3/4, divide
  {{'L', kNone}, {'$', kNone}, {'@', kNone}, {'<', kNone}, {'/', kNone}, {'>', kNone}, {'^', kNone},
   {'#', kNone}, {'-', kNone}, {'/', kNone}, {'|', kNone}, {'/', kNone}, {'%', kNone}},
  // German: # $ section A-uml O-uml U-uml ^ _ degree a-uml o-uml u-uml sharp s
  {{'#', kNone}, {'$', kNone}, {'S', kNone}, {'A', kDiaeresis}, {'O', kDiaeresis}, {'U', kDiaeresis},
   {'^', kNone}, {'_', kNone}, {' ', kRing}, {'a', kDiaeresis}, {'o', kDiaeresis}, {'u', kDiaeresis},
   {'B', kNone}},
  // Swedish/Finnish/Hungarian: # currency E-acute A-uml O-uml A-ring U-uml _ e-acute a-uml o-uml a-ring u-uml
  {{'#', kNone}, {'o', kNone}, {'E', kAcute}, {'A', kDiaeresis}, {'O', kDiaeresis}, {'A', kRing},
   {'U', kDiaeresis}, {'_', kNone}, {'e', kAcute}, {'a', kDiaeresis}, {'o', kDiaeresis}, {'a', kRing},
   {'u', kDiaeresis}},
  // Italian: pound $ e-acute degree c-cedilla right arrow up arrow # u-grave a-grave o-grave e-grave i-grave
  {{'L', kNone}, {'$', kNone}, {'e', kAcute}, {' ', kRing}, {'c', kCedilla}, {'>', kNone}, {'^', kNone},
   {'#', kNone}, {'u', kGrave}, {'a', kGrave}, {'o', kGrave}, {'e', kGrave}, {'i', kGrave}},
  // French: e-acute i-uml a-grave e-uml e-circ u-grave i-circ # e-grave a-circ o-circ u-circ c-cedilla
  {{'e', kAcute}, {'i', kDiaeresis}, {'a', kGrave}, {'e', kDiaeresis}, {'e', kCircumflex}, {'u', kGrave},
   {'i', kCircumflex}, {'#', kNone}, {'e', kGrave}, {'a', kCircumflex}, {'o', kCircumflex},
   {'u', kCircumflex}, {'c', kCedilla}},
  // Portuguese/Spanish: c-cedilla $ inverted ! a-acute e-acute i-acute o-acute u-acute inverted ? u-uml n-tilde e-grave a-grave
  {{'c', kCedilla}, {'$', kNone}, {'!', kNone}, {'a', kAcute}, {'e', kAcute}, {'i', kAcute}, {'o', kAcute},
   {'u', kAcute}, {'?', kNone}, {'u', kDiaeresis}, {'n', kTilde}, {'e', kGrave}, {'a', kGrave}},
  // Czech/Slovak: # u-ring c-caron t-caron z-caron y-acute i-acute r-caron e-acute a-acute e-caron u-acute s-caron
  {{'#', kNone}, {'u', kRing}, {'c', kCaron}, {'t', kCaron}, {'z', kCaron}, {'y', kAcute}, {'i', kAcute},
   {'r', kCaron}, {'e', kAcute}, {'a', kAcute}, {'e', kCaron}, {'u', kAcute}, {'s', kCaron}},
};

// Redraws one record's mask rows from a base letter and its mark, leaving the character code in
// word 0 alone. A space with a ring yields the ring by itself, which serves as the degree sign.
void buildNationalRecord(uint32_t* rec, const NatChar& nc)
{
  const Fonts& f = fonts();
  const uint8_t* g = f.ascii[static_cast<uint8_t>(nc.base) - 32];
  // putHdGlyph only adds pixels, so the former shape has to go first.
  for (uint32_t r = 0; r < kHdMaskRows; ++r) rec[1 + r] = 0;
  if (nc.mark == kNone) {
    putHdGlyph(rec, g, 1);
  } else if (nc.mark == kCedilla) {
    putHdGlyph(rec, g, 1);
    // The letter at top 1 ends in row 21, so the cedilla fits beneath it: its first pattern in row
    // 22, the second in rows 23 and 24.
    for (int r = 22; r < 25; ++r) rec[1 + r] |= hdRow(r < 23 ? kMarkRows[kCedilla][0] : kMarkRows[kCedilla][1]);
  } else {
    putHdGlyph(rec, g, 4); // the letter moves down under its mark
    // Each of the two mark patterns is two rows high and fills rows 0 to 3, directly above the
    // letter that now starts at row 4.
    for (int r = 0; r < 4; ++r) rec[1 + r] |= hdRow(kMarkRows[nc.mark][r / 2]);
  }
}

// Picture colours (8-bit Y, Cb, Cr).
constexpr uint8_t kColorYCbCr[8][3] = {{180, 128, 128}, {112, 72, 58},  {41, 240, 110}, {131, 156, 44},
                                       {81, 90, 240},   {162, 44, 142}, {84, 184, 198}, {10, 128, 128}};

inline uint32_t frameWidth(uint64_t ff) { return static_cast<uint32_t>(ff & 0xFFFFFFFFu); }
inline uint32_t frameHeight(uint64_t ff) { return static_cast<uint32_t>(ff >> 32); }

// Bytes of px pixels in a pixel format; 0 for formats the renderer does not draw.
size_t formatBytes(uint32_t pixelFormat, uint64_t px)
{
  // v210 packs 6 pixels into 16 bytes and the other format 2 into 4, both rounded up to whole
  // groups: 720 pixels are 1920 or 1440 bytes, an 18-pixel cell is 48 or 36.
  if (pixelFormat == 0) return static_cast<size_t>((px + 5) / 6 * 16);
  if (pixelFormat == 1) return static_cast<size_t>((px + 1) / 2 * 4);
  return 0;
}

constexpr uint32_t kFlagFlash = 0x02, kFlagItalic = 0x04, kFlagUnderline = 0x08;
// Two glyph numbers with special duties: the blank shown in the off phase of flashing, and the
// carrier of the underline. 173 is also the last index of the standard font.
constexpr uint32_t kGlyphFlashOff = 172, kGlyphUnderline = 173;

} // namespace

// ---------------------------------------------------------------------------
// The decoder.

CNTV2CaptionDecoderOP47::CNTV2CaptionDecoderOP47()
{
  for (auto& t : m_colors) {
    t[0] = 0x00;
    t[1] = 0xFF;
    t[2] = 0xFF;
  }
  // Owned by this object and deleted in the destructor. It has to exist before Reset, which writes
  // to it.
  m_op47 = new OP47Decoder();
  // A private copy, because ApplyNational overwrites letters in it; the table returned by fonts()
  // is shared and must stay unchanged.
  m_font = fonts().hd;
  Reset();
}

CNTV2CaptionDecoderOP47::~CNTV2CaptionDecoderOP47()
{
  delete m_op47;
}

void CNTV2CaptionDecoderOP47::Reset()
{
  OP47Decoder& d = *m_op47;
  memset(d.m_page, 0, sizeof d.m_page);
  d.m_packetLength = 0;
  d.m_column = 0;
  memset(d.m_packet, 0, sizeof d.m_packet);
  // The queue is not emptied: it is brought to a pair boundary and three 608 codes are appended,
  // which leave with the next Decode call.
  d.PadOdd();
  for (uint8_t b : {0x94, 0x2C, 0x94, 0x25, 0x94, 0xAD}) d.m_out.push_back(b);
  for (uint32_t i = 0; i < 64; ++i) {
    m_services[i].Reset();
    // All 64 services are given the address of the same info record and differ only by their
    // index, so SetServiceInfo reaches every one of them.
    m_services[i].SetServiceInfo(&m_serviceInfo[0], i);
  }
  for (auto& record : m_captionPackets) record = OP47CaptionPacket();
  CNTV2CaptionDecoder608::Reset();
  m_serviceInfo[0].Reset();
  m_serviceInfo[1].Reset();
}

uint8_t CNTV2CaptionDecoderOP47::SetDisplayChannel(uint32_t a, uint32_t, uint32_t)
{
  // Only the range is checked; the number is not stored and has no effect on what is drawn.
  return a <= 8 ? 1 : 0;
}

bool CNTV2CaptionDecoderOP47::PrepareRenderer(uint32_t d, uint64_t format, uint32_t)
{
  return PrepareGlyphs(d, format);
}

bool CNTV2CaptionDecoderOP47::DrawCaptions(void* buffer, uint64_t format, uint32_t d, uint32_t e)
{
  // RenderPage returns 1 even when no cell was drawn, so success here says that a buffer was
  // given, not that text is visible.
  return buffer && RenderPage(static_cast<uint8_t*>(buffer), format, d, e) != 0;
}

bool CNTV2CaptionDecoderOP47::SetServiceInfo(uint32_t a, uint32_t b, uint32_t c)
{
  return m_serviceInfo[0].SetServiceInfo(a, b, c);
}

// Sets white on black and clears the low flags, leaving the other bits alone. It returns the new
// colour word, or 0 for a null pointer.
uint32_t CNTV2CaptionDecoderOP47::DefaultAttribute(OP47Attribute* attr)
{
  if (!attr) return 0;
  attr->flags &= 0xF0;
  attr->color = (attr->color & ~0x3Fu) | (7u << 3);
  return attr->color;
}

bool CNTV2CaptionDecoderOP47::SetPacket(const uint8_t* data, size_t length)
{
  // A packet that is too long is refused and the previous one stays in place. Null with length 0
  // is valid and empties the buffer.
  if ((!data && length) || length > sizeof m_packetBuf) return false;
  if (length) memcpy(m_packetBuf, data, length);
  m_packetLen = length;
  return true;
}

// Parses the packet from SetPacket, then turns the decoder's byte queue into 608 pairs. The packet
// stays stored, so a second call decodes it again and queues its pairs twice.
bool CNTV2CaptionDecoderOP47::Decode()
{
  OP47Decoder& d = *m_op47;
  d.ParseSdp(m_packetBuf, m_packetLen);
  while (!d.m_out.empty()) {
    const uint8_t b1 = d.m_out.front();
    d.m_out.pop_front();
    // An odd last byte is paired with 0x80, the 608 null with parity, so it goes out now and does
    // not shift the pairs of the next packet.
    uint8_t b2 = 0x80;
    if (!d.m_out.empty()) {
      b2 = d.m_out.front();
      d.m_out.pop_front();
    }
    m_queue608.push_back({b1, b2, 1});
  }
  while (m_queue608.size() > 255) m_queue608.pop_front();
  // Complete caption-packet records hand their service blocks on; the
  // teletext path itself leaves them empty.
  for (auto& record : m_captionPackets) {
    if (record.status != 2) continue;
    const size_t length = std::min<size_t>(record.length, sizeof record.data);
    kvSplitServiceBlocks(record.data, length, m_services);
    // Cleared after the split so that the next Decode does not deliver the same service blocks
    // again.
    record.status = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The renderer.

bool CNTV2CaptionDecoderOP47::GetScale(uint64_t frameFormat, double* xOut, double* yOut)
{
  // Both axes get the smaller whole factor, 1 or 2, so letters keep their proportions: 1920x1080
  // gives 2 and 2, 1440x1080 gives 1 and 2 and so ends as 1.
  const uint32_t x = std::clamp<uint32_t>(frameWidth(frameFormat) / 756, 1, 2);
  const uint32_t y = std::clamp<uint32_t>(frameHeight(frameFormat) / 390, 1, 2);
  const double s = std::min(x, y);
  if (xOut) *xOut = s;
  if (yOut) *yOut = s;
  return true;
}

void CNTV2CaptionDecoderOP47::FreeCache()
{
  m_glyphs.clear();
  m_glyphs.shrink_to_fit();
  m_built.clear();
  m_built.shrink_to_fit();
  m_glyphRowBytes = m_glyphRows = 0;
}

// Sizes the cache from the current row pitch and glyph count and marks every slot unbuilt. Whoever
// changes those two must come through here again, as slot addresses depend on them. On failure the
// cache is left empty.
bool CNTV2CaptionDecoderOP47::AllocGlyphCache(uint32_t pixelFormat, uint64_t frameFormat)
{
  GetScale(frameFormat, &m_scaleX, &m_scaleY);
  const int32_t rows = static_cast<int32_t>(m_rowPitch * m_scaleY);
  const size_t rowBytes = formatBytes(pixelFormat, static_cast<uint64_t>(18 * m_scaleX));
  FreeCache();
  if (rowBytes == 0 || rows <= 0 || m_glyphCount <= 0) return false;
  // Sixteen sets for each glyph: eight foreground colours, upright and italic. At 1920x1080 in
  // v210 this is 3040 slots of 76 lines by 96 bytes, about 22 MB.
  const size_t slots = static_cast<size_t>(m_glyphCount) * 16;
  try {
    m_glyphs.assign(slots * rowBytes * static_cast<size_t>(rows), 0);
    // 0 means not built; otherwise the value is 1 plus the background colour the slot was drawn
    // with.
    m_built.assign(slots, 0);
  } catch (const std::bad_alloc&) {
    FreeCache();
    return false;
  }
  m_cacheFormat = pixelFormat;
  m_cacheFrame = frameFormat;
  m_glyphRowBytes = static_cast<int32_t>(rowBytes);
  m_glyphRows = rows;
  m_align = pixelFormat == 0 ? 16 : ((pixelFormat >= 1 && pixelFormat <= 4) || pixelFormat == 6 || pixelFormat == 7) ? 4 : 1;
  return true;
}

uint8_t* CNTV2CaptionDecoderOP47::Slot(uint32_t glyph, uint32_t set)
{
  const size_t slotBytes = static_cast<size_t>(m_glyphRowBytes) * static_cast<size_t>(m_glyphRows);
  const size_t index = static_cast<size_t>(set) * static_cast<size_t>(m_glyphCount) + glyph;
  // Returns null for a glyph or set out of range and also when the cache is empty, so the builders
  // and DrawChar test the result before touching memory.
  if (glyph >= static_cast<uint32_t>(m_glyphCount) || set >= 16 || (index + 1) * slotBytes > m_glyphs.size())
    return nullptr;
  return m_glyphs.data() + index * slotBytes;
}

uint32_t CNTV2CaptionDecoderOP47::RowMask(uint32_t glyph, int32_t fontRow) const
{
  if (fontRow < 0) return 0;
  if (m_sdFont) {
    if (glyph >= kSdGlyphs || fontRow >= static_cast<int32_t>(kSdRows)) return 0;
    // Shifting by one centres the 16-pixel row in the 18-pixel cell and gives both fonts the same
    // bit layout for the builders.
    return static_cast<uint32_t>(fonts().sd[glyph * kSdRows + fontRow]) << 1;
  }
  if (glyph >= kHdGlyphs || fontRow >= static_cast<int32_t>(kHdMaskRows) || m_font.size() < kHdGlyphs * kHdWords)
    return 0;
  return m_font[glyph * kHdWords + 1 + fontRow] & kFullRow;
}

bool CNTV2CaptionDecoderOP47::BuildGlyph(uint32_t glyph, const OP47Attribute& attr, uint64_t frameFormat,
                                         uint32_t pixelFormat)
{
  (void)frameFormat;
  if (pixelFormat == 0) return BuildGlyph10(glyph, attr);
  if (pixelFormat == 1) return BuildGlyph8(glyph, attr);
  return false;
}

namespace {
// Cell row cr of a glyph as an 18-pixel mask (bit 17 = pixel 0).
template <class MaskFn>
uint32_t cellMask(int32_t cr, bool underline, MaskFn rowMask)
{
  if (underline && (cr == 22 || cr == 23)) return kFullRow;
  // Glyphs start two rows down in the cell; the negative rows this gives at the top come back from
  // RowMask as blank.
  return rowMask(cr - 2);
}
} // namespace

bool CNTV2CaptionDecoderOP47::BuildGlyph8(uint32_t glyph, const OP47Attribute& attr)
{
  const uint32_t set = (attr.color & 7) + ((attr.flags & kFlagItalic) ? 8 : 0);
  uint8_t* slot = Slot(glyph, set);
  const int32_t sx = static_cast<int32_t>(m_scaleX), sy = static_cast<int32_t>(m_scaleY);
  if (!slot || sx <= 0 || sy <= 0 || m_glyphRowBytes < 18 * sx * 2) return false;
  const uint8_t* fg = kColorYCbCr[attr.color & 7];
  const uint8_t* bg = kColorYCbCr[(attr.color >> 3) & 7];
  const bool underline = attr.flags & kFlagUnderline;
  const int32_t width = 18 * sx;
  for (int32_t line = 0; line < m_glyphRows; ++line) {
    const uint32_t mask = cellMask(line / sy, underline, [&](int32_t r) { return RowMask(glyph, r); });
    uint8_t* out = slot + static_cast<size_t>(line) * m_glyphRowBytes;
    for (int32_t px = 0; px + 1 < width; px += 2) {
      const bool on0 = mask & (1u << (17 - px / sx));
      const bool on1 = mask & (1u << (17 - (px + 1) / sx));
      // Two pixels share one chroma pair, and it takes the letter's colour if either is lit, so
      // thin strokes keep their hue at the edges.
      const uint8_t* chroma = (on0 || on1) ? fg : bg;
      out[2 * px + 0] = chroma[1];
      out[2 * px + 1] = (on0 ? fg : bg)[0];
      out[2 * px + 2] = chroma[2];
      out[2 * px + 3] = (on1 ? fg : bg)[0];
    }
  }
  // Background is not part of the slot's address, so it is recorded here; DrawChar compares it and
  // rebuilds the slot when the colour differs.
  m_built[set * m_glyphCount + glyph] = static_cast<uint8_t>(1 + ((attr.color >> 3) & 7));
  return true;
}

bool CNTV2CaptionDecoderOP47::BuildGlyph10(uint32_t glyph, const OP47Attribute& attr)
{
  const uint32_t set = (attr.color & 7) + ((attr.flags & kFlagItalic) ? 8 : 0);
  uint8_t* slot = Slot(glyph, set);
  const int32_t sx = static_cast<int32_t>(m_scaleX), sy = static_cast<int32_t>(m_scaleY);
  const int32_t width = 18 * sx;
  if (!slot || sx <= 0 || sy <= 0 || m_glyphRowBytes < width / 6 * 16) return false;
  const uint32_t fgi = attr.color & 7, bgi = (attr.color >> 3) & 7;
  uint32_t fg[3], bg[3];
  for (int k = 0; k < 3; ++k) {
    // The 8-bit palette is raised to 10 bits by two shifts: luma 180 becomes 720.
    fg[k] = static_cast<uint32_t>(kColorYCbCr[fgi][k]) << 2;
    bg[k] = static_cast<uint32_t>(kColorYCbCr[bgi][k]) << 2;
  }
  // As a foreground, black is lifted to luma 64, while the background entry stays at 40.
  if (fgi == 7) fg[0] = 16u << 2;
  const bool underline = attr.flags & kFlagUnderline;
  const bool italic = attr.flags & kFlagItalic;
  for (int32_t line = 0; line < m_glyphRows; ++line) {
    const int32_t cr = line / sy;
    uint32_t mask = cellMask(cr, underline, [&](int32_t r) { return RowMask(glyph, r); });
    // Lower rows move further left, one pixel for every 7 cell rows, which slants the letter to
    // the right: none in rows 0 to 6, one in 7 to 13. Pixels pushed past the left edge are cut
    // off.
    if (italic) mask = (mask << (cr / 7)) & kFullRow;
    uint8_t* out = slot + static_cast<size_t>(line) * m_glyphRowBytes;
    for (int32_t g = 0; g + 6 <= width; g += 6) {
      uint32_t y[6], cb[3], crv[3];
      for (int p = 0; p < 6; ++p) y[p] = (mask & (1u << (17 - (g + p) / sx))) ? fg[0] : bg[0];
      for (int p = 0; p < 3; ++p) {
        const bool onFg = (mask & (1u << (17 - (g + 2 * p) / sx))) || (mask & (1u << (17 - (g + 2 * p + 1) / sx)));
        cb[p] = onFg ? fg[1] : bg[1];
        crv[p] = onFg ? fg[2] : bg[2];
      }
      // The v210 order of six pixels: Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y, ten bits each from the low
      // end. The loop below stores each word lowest byte first, whatever the host's byte order.
      const uint32_t w[4] = {cb[0] | y[0] << 10 | crv[0] << 20, y[1] | cb[1] << 10 | y[2] << 20,
                             crv[1] | y[3] << 10 | cb[2] << 20, y[4] | crv[2] << 10 | y[5] << 20};
      for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b) out[(g / 6) * 16 + 4 * k + b] = static_cast<uint8_t>(w[k] >> (8 * b));
    }
  }
  m_built[set * m_glyphCount + glyph] = static_cast<uint8_t>(1 + bgi);
  return true;
}

// Fills the cache ahead of drawing with upright glyphs in all eight colours on black. Italic
// letters and other backgrounds are left to DrawChar, which builds them on first use.
bool CNTV2CaptionDecoderOP47::PrepareGlyphs(uint32_t pixelFormat, uint64_t frameFormat)
{
  if (!AllocGlyphCache(pixelFormat, frameFormat)) return false;
  bool ok = true;
  for (uint32_t fg = 0; fg < 8; ++fg) {
    OP47Attribute a;
    a.color = fg | (7u << 3);
    // The build call stands before ok in the expression, so one failure does not stop the
    // remaining glyphs from being built.
    for (uint32_t g = 0; g <= kGlyphFlashOff && g < static_cast<uint32_t>(m_glyphCount); ++g)
      ok = BuildGlyph(g, a, frameFormat, pixelFormat) && ok;
    OP47Attribute u = a;
    u.flags |= kFlagUnderline;
    if (kGlyphUnderline < static_cast<uint32_t>(m_glyphCount))
      ok = BuildGlyph(kGlyphUnderline, u, frameFormat, pixelFormat) && ok;
  }
  return ok;
}

void CNTV2CaptionDecoderOP47::ApplyNational(int32_t subset)
{
  if (subset < 0 || subset > 6) return; // subset 7 has no table
  // All 13 positions are rewritten each time, so nothing of an earlier subset remains.
  for (uint32_t i = 0; i < 13; ++i) {
    const uint32_t glyph = kNationalPos[i] - 32u;
    buildNationalRecord(&m_font[glyph * kHdWords], kNational[subset][i]);
    for (uint32_t set = 0; set < 16; ++set) {
      const size_t idx = static_cast<size_t>(set) * m_glyphCount;
      // The cached pictures still show the old letter, so its tag is cleared in every set and the
      // next DrawChar builds it again.
      if (idx + glyph < m_built.size()) m_built[idx + glyph] = 0;
      if (idx + kGlyphUnderline < m_built.size()) m_built[idx + kGlyphUnderline] = 0;
    }
  }
}

// Chooses font and layout from the frame size, refreshes cache and national letters, then draws
// the page cell by cell. The layout fields must be set before the cache is allocated, because its
// size is computed from them.
int32_t CNTV2CaptionDecoderOP47::RenderPage(uint8_t* buffer, uint64_t frameFormat, uint32_t pixelFormat,
                                            uint32_t pitch)
{
  const uint32_t height = frameHeight(frameFormat), width = frameWidth(frameFormat);
  m_rowPitch = 38;
  m_glyphCount = kHdGlyphs;
  m_cellWidth = 18;
  m_fontRows = 30;
  m_sdFont = false;
  GetScale(frameFormat, &m_scaleX, &m_scaleY);
  if (height <= 625) {
    m_rowPitch = 26;
    m_glyphCount = kSdGlyphs;
    m_fontRows = 18;
    m_sdFont = true;
    m_originY = height <= 524 ? 0 : 306;
  } else {
    m_originY = height < 741 ? 160 : 140;
  }
  if (width <= 720) m_originX = -60;
  else if (width <= 960) m_originX = 172;
  else if (width <= 1280) m_originX = height < 741 ? 332 : 24;
  else if (width <= 1440) m_originX = 104;
  else m_originX = 144;

  // This catches an empty cache or a new pixel format; a changed frame size is noticed by
  // DrawChar, which compares the whole format.
  if (m_glyphs.empty() || m_cacheFormat != pixelFormat) AllocGlyphCache(pixelFormat, frameFormat);

  const OP47Decoder& d = *m_op47;
  if (d.m_national != m_lastNational) {
    // The decoder only notes the subset while parsing; the glyphs change here, once for each
    // change and before any cell is drawn.
    m_lastNational = d.m_national;
    ApplyNational(d.m_national);
  }

  if (buffer) {
    for (uint32_t r = 0; r < 24; ++r) {
      // The whole sum is halved, so origin and scroll count half lines. Row 20 at 1920x1080
      // without scroll: (20 * 38 * 2 + 140) / 2 = 830.
      const int32_t y = static_cast<int32_t>((r * m_rowPitch * m_scaleY + m_originY + m_scroll) / 2);
      const uint8_t* text = d.m_page + r * kOP47Cols;
      for (uint32_t c = 0; c < kOP47Cols; ++c) {
        uint8_t ch = text[c];
        // An empty cell beside a character is drawn as a space, which gives the text a margin one
        // cell wide in the cell's background; other empty cells leave the picture untouched.
        const bool neighbour = (c > 0 && text[c - 1]) || (c + 1 < kOP47Cols && text[c + 1]);
        if (!ch && !neighbour) continue;
        if (!ch) ch = ' ';
        if (ch == '_' && m_sdFont) ch = 135;
        // At 1920x1080 column 0 starts at 36 + 144 = 180. At 720 pixels wide it is 18 - 60 = -42,
        // and DrawChar leaves out cells with a negative position.
        const int32_t x = static_cast<int32_t>((c + 1) * m_cellWidth * m_scaleX + m_originX);
        DrawChar(ch, d.m_cellAttr[r][c], buffer, frameFormat, pixelFormat, x, y, pitch);
      }
    }
  }
  // Every call moves the scroll two steps toward 0, even one without a buffer, so call this once
  // per displayed frame.
  m_scroll = std::max(0, m_scroll - 2);
  return 1;
}

void CNTV2CaptionDecoderOP47::DrawChar(uint8_t ch, const OP47Attribute& attr, uint8_t* buffer, uint64_t frameFormat,
                                       uint32_t pixelFormat, int32_t x, int32_t y, uint32_t pitch)
{
  if (!buffer || (pixelFormat != 0 && pixelFormat != 1)) return;
  // Codes outside the current font fall back to glyph 95, the solid block.
  uint32_t glyph = (ch >= 32 && ch <= static_cast<uint32_t>(m_glyphCount) + 31) ? ch - 32u : 95u;
  if ((attr.flags & kFlagFlash) && m_flashCounter >= 13) glyph = kGlyphFlashOff;
  const uint32_t set = (attr.color & 7) + ((attr.flags & kFlagItalic) ? 8 : 0);
  const uint32_t bgTag = 1 + ((attr.color >> 3) & 7);

  double sx = 0, sy = 0;
  GetScale(frameFormat, &sx, &sy);
  // Slots are usable only if format, frame size, line count and glyph count all agree with the
  // present layout; otherwise the cache is made anew and fills up again glyph by glyph.
  const bool matches = !m_glyphs.empty() && m_cacheFormat == pixelFormat && m_cacheFrame == frameFormat &&
                       m_glyphRows == static_cast<int32_t>(m_rowPitch * sy) &&
                       m_built.size() == static_cast<size_t>(m_glyphCount) * 16;
  if (!matches && !AllocGlyphCache(pixelFormat, frameFormat)) return;

  // The character's slot never carries the underline; glyph 173 does.
  OP47Attribute plain = attr;
  plain.flags &= static_cast<uint8_t>(~kFlagUnderline);
  const size_t idx = static_cast<size_t>(set) * m_glyphCount + glyph;
  // A slot holds one background at a time. The same letter on alternating backgrounds is therefore
  // rebuilt at each change, which costs time but keeps the cache small.
  if (m_built[idx] != bgTag && !BuildGlyph(glyph, plain, frameFormat, pixelFormat)) return;
  const bool underline = (attr.flags & kFlagUnderline) && glyph != kGlyphFlashOff;
  if (underline) {
    OP47Attribute u = plain;
    u.flags |= kFlagUnderline;
    const size_t uidx = static_cast<size_t>(set) * m_glyphCount + kGlyphUnderline;
    if (m_built[uidx] != bgTag && !BuildGlyph(kGlyphUnderline, u, frameFormat, pixelFormat)) return;
  }

  // Cells that do not lie wholly inside the frame are not drawn.
  const uint32_t width = frameWidth(frameFormat), height = frameHeight(frameFormat);
  if (x < 0 || y < 0 || pitch < formatBytes(pixelFormat, width)) return;
  size_t offset = pixelFormat == 0 ? static_cast<size_t>(x) / 6 * 16 : static_cast<size_t>(x) * 2;
  // The position moves left to a whole pixel group, since a copy that starts inside one would mix
  // up luma and chroma. In v210 x = 188 gives byte 496, which is pixel 186; in 8-bit x = 101 gives
  // byte 200, pixel 100.
  offset -= offset % static_cast<size_t>(m_align);
  if (offset + static_cast<size_t>(m_glyphRowBytes) > formatBytes(pixelFormat, width)) return;
  if (static_cast<uint64_t>(y) + static_cast<uint64_t>(m_glyphRows) > height) return;

  const uint8_t* src = Slot(glyph, set);
  const uint8_t* under = underline ? Slot(kGlyphUnderline, set) : nullptr;
  if (!src || (underline && !under)) return;
  const int32_t fromGlyph = underline ? static_cast<int32_t>(m_scaleY) * 22 : m_glyphRows;
  for (int32_t line = 0; line < m_glyphRows; ++line) {
    const uint8_t* from = line < fromGlyph ? src : under;
    uint8_t* to = buffer + (static_cast<size_t>(y) + line) * pitch + offset;
    // Whole lines are copied, background included, so the cell covers the picture beneath it.
    memcpy(to, from + static_cast<size_t>(line) * m_glyphRowBytes, static_cast<size_t>(m_glyphRowBytes));
  }
}
