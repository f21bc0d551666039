// SMPTE 291 ancillary packets in the vertical-interval rows of a frame
// buffer, and their compact byte form.
#include <string.h>

#include <vector>

#include "kvcaption.h"

namespace {

// GetStandard indexes this table by format, so the position of a row must equal its first value.
// The other columns are width, vertical-interval rows in the buffer, and the first active line of
// each field. The progressive entries have a second line one above the first, which is how
// LineToRow and RowToLine recognise them.
constexpr KvAncStandard kStandards[] = {
    {0, 720, 20, 21, 283},   // 525i
    {1, 720, 20, 23, 336},   // 625i
    {2, 1280, 20, 26, 27},   // 720p
    {3, 1920, 20, 21, 584},  // 1080i
    {4, 1920, 20, 42, 43},   // 1080p
};

bool isSd(const KvAncStandard& s) { return s.standard <= 1; }

// The ancillary sample stream of one row: every sample for SD (Cb Y Cr Y
// ...), the luma samples for HD.
class RowStream {
public:
  // Does not own the row. SD counts two samples per pixel, 1440 for 720 pixels, while HD counts
  // one luma sample per pixel.
  RowStream(uint8_t* row, const KvAncStandard& s, uint32_t pixelFormat)
      : m_row(row), m_sd(isSd(s)), m_v210(pixelFormat == kAncPixelV210), m_count(m_sd ? 2 * s.width : s.width)
  {
  }
  uint32_t Count() const { return m_count; }
  // Turns stream index i into component k of the row; in HD luma is every second component,
  // starting at 1. In v210 twelve components fill 16 bytes, three to a 32-bit word. HD sample 7 is
  // component 15: the word at byte 20, shifted by 0.
  uint16_t Get(uint32_t i) const
  {
    const uint32_t k = m_sd ? i : 2 * i + 1;
    if (!m_v210)
      return m_row[k];
    uint32_t w;
    memcpy(&w, m_row + wordOffset(k), 4);
    return uint16_t((w >> (10 * ((k % 12) % 3))) & 0x3FF);
  }
  // For v210 the word is read, changed and written back so that its two other components survive.
  // For 8-bit rows the cast drops bits 8 and 9, so a flag word 0x3FF is stored as 0xFF.
  void Set(uint32_t i, uint16_t v)
  {
    const uint32_t k = m_sd ? i : 2 * i + 1;
    if (!m_v210) {
      m_row[k] = uint8_t(v);
      return;
    }
    uint32_t w;
    memcpy(&w, m_row + wordOffset(k), 4);
    const uint32_t shift = 10 * ((k % 12) % 3);
    w = (w & ~(0x3FFu << shift)) | (uint32_t(v & 0x3FF) << shift);
    memcpy(m_row + wordOffset(k), &w, 4);
  }
  bool Is8Bit() const { return !m_v210; }

  // A packet starting at i: answers its word count (0 when none fits).
  uint32_t PacketAt(uint32_t i) const
  {
    // Seven words is the smallest packet, one with no user data, so the reads up to the count word
    // stay inside the row.
    if (i + 7 > m_count)
      return 0;
    const uint16_t mask = m_v210 ? 0x3FF : 0xFF;
    if (Get(i) != 0 || Get(i + 1) != mask || Get(i + 2) != mask)
      return 0;
    // The low eight bits of the count word give the user words; a count of 10 makes a 17-word
    // packet. One that would run past the end of the row is not accepted.
    const uint32_t n = 7 + (Get(i + 5) & 0xFF);
    return i + n <= m_count ? n : 0;
  }
  // Words of the packet at i with parity (rebuilt from 8-bit samples).
  void Read(uint32_t i, uint32_t n, uint16_t* out) const
  {
    // The caller provides room for n words, where n is the nonzero answer of PacketAt for the same
    // i.
    for (uint32_t k = 0; k < n; ++k)
      out[k] = Get(i + k);
    if (!m_v210) {
      out[1] = out[2] = 0x3FF;
      for (uint32_t k = 3; k + 1 < n; ++k)
        out[k] = CNTV2SMPTEAncData::AddParity(uint8_t(out[k]));
      // Must follow the parity loop, because the checksum also covers bit 8 of each word. n - 4
      // leaves out the three flags and the checksum itself.
      out[n - 1] = CNTV2SMPTEAncData::Checksum(out + 3, n - 4);
    }
  }

private:
  // Byte offset of the 32-bit word holding component k: 16 bytes for each full group of twelve,
  // then 4 for each three components after that.
  static uint32_t wordOffset(uint32_t k) { return (k / 12) * 16 + ((k % 12) / 3) * 4; }
  uint8_t* m_row;
  bool m_sd, m_v210;
  uint32_t m_count;
};

} // namespace

// Also serves as a validity test: out may be null, and an unknown format leaves it untouched.
bool CNTV2SMPTEAncData::GetStandard(uint32_t format, KvAncStandard* out)
{
  if (format >= sizeof kStandards / sizeof kStandards[0])
    return false;
  if (out)
    *out = kStandards[format];
  return true;
}

// Bytes from one row to the next, or 0 for an unknown format or pixel format, which the callers
// treat as an error. v210 rows are rounded up to whole blocks of 48 pixels in 128 bytes: 1280
// pixels take 27 blocks, 3456 bytes.
uint32_t CNTV2SMPTEAncData::RowBytes(uint32_t format, uint32_t pixelFormat)
{
  KvAncStandard s;
  if (!GetStandard(format, &s))
    return 0;
  if (pixelFormat == kAncPixelUYVY)
    return s.width * 2;
  if (pixelFormat == kAncPixelV210)
    return (s.width + 47) / 48 * 128;
  return 0;
}

// Bit 9 is the inverse of bit 8. 0x61 has three bits set and becomes 0x161; 0x03 has two and
// becomes 0x203.
uint16_t CNTV2SMPTEAncData::AddParity(uint8_t value)
{
  const uint16_t odd = uint16_t(__builtin_parity(value));
  // Bit 8 makes the parity of bits 0-8 even.
  return uint16_t(value | (odd << 8) | ((odd ^ 1) << 9));
}

// Adds the low nine bits of the words from the DID to the last user word, keeps nine bits of the
// sum and sets bit 9 to the inverse of bit 8. Words 0x161, 0x101 and 0x200 sum to 0x062, which
// gives 0x262.
uint16_t CNTV2SMPTEAncData::Checksum(const uint16_t* fromDid, size_t count)
{
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i)
    sum += fromDid[i] & 0x1FF;
  sum &= 0x1FF;
  return uint16_t(sum | ((~sum & 0x100) << 1));
}

// Maps a picture line to its buffer row. A line outside the stored vertical interval gives row 0,
// the same answer as the first stored line, so the result alone does not tell the two apart.
uint32_t CNTV2SMPTEAncData::LineToRow(uint32_t format, uint32_t line)
{
  KvAncStandard s;
  if (!GetStandard(format, &s))
    return 0;
  const int64_t v = s.vancRows, f1 = s.firstActive1, f2 = s.firstActive2, l = line;
  if (f2 == f1 + 1)
    return l >= f1 - v && l < f1 ? uint32_t(l - (f1 - v)) : 0;
  const int64_t h = v / 2;
  const bool is525 = s.standard == 0;
  if (l >= f1 - h && l < f1)
    return uint32_t(2 * (l - (f1 - h)) + (is525 ? 1 : 0));
  if (l >= f2 - h && l < f2)
    return uint32_t(2 * (l - (f2 - h)) + (is525 ? 0 : 1));
  return 0;
}

bool CNTV2SMPTEAncData::RowToLine(uint32_t format, uint32_t row, uint32_t* lineOut, uint32_t* fieldOut)
{
  KvAncStandard s;
  if (!GetStandard(format, &s) || row >= s.vancRows || !lineOut || !fieldOut)
    return false;
  const uint32_t v = s.vancRows;
  if (s.firstActive2 == s.firstActive1 + 1) {
    *lineOut = s.firstActive1 - v + row;
    *fieldOut = 0;
    return true;
  }
  const uint32_t h = v / 2;
  // 525-line pictures start with a field-2 line.
  const bool first = s.standard == 0 ? (row & 1) : !(row & 1);
  *fieldOut = first ? 0 : 1;
  *lineOut = (first ? s.firstActive1 : s.firstActive2) - h + row / 2;
  return true;
}

// Finds the first packet with this DID and SDID in rows startRow up to but not including endRow. A
// matching packet larger than workCapacity is passed over and the search goes on. rowOut and
// offsetOut are optional and are written only on success; offsetOut counts stream samples, not
// bytes.
bool CNTV2SMPTEAncData::FindAnc(uint8_t did, uint8_t sdid, const void* frame, uint32_t format,
                                uint32_t pixelFormat, uint32_t startRow, uint32_t endRow, uint16_t* work,
                                uint32_t workCapacity, uint32_t* lengthOut, uint32_t* rowOut, uint32_t* offsetOut,
                                bool checkChecksum) const
{
  KvAncStandard s;
  const uint32_t rowBytes = RowBytes(format, pixelFormat);
  if (!frame || !work || !lengthOut || !rowBytes || !GetStandard(format, &s))
    return false;
  *lengthOut = 0;
  if (endRow > s.vancRows)
    endRow = s.vancRows;
  std::vector<uint16_t> words;
  for (uint32_t row = startRow; row < endRow; ++row) {
    RowStream rs(const_cast<uint8_t*>(static_cast<const uint8_t*>(frame)) + size_t(row) * rowBytes, s,
                 pixelFormat);
    for (uint32_t i = 0; i < rs.Count();) {
      const uint32_t n = rs.PacketAt(i);
      if (!n) {
        ++i;
        continue;
      }
      words.resize(n);
      rs.Read(i, n, words.data());
      // An 8-bit row does not keep the full checksum word, and Read has just computed a fresh one,
      // so a comparison would prove nothing. For v210 the low nine bits are compared.
      const bool sound = !checkChecksum || rs.Is8Bit()
                             ? true
                             : (Checksum(words.data() + 3, n - 4) & 0x1FF) == (words[n - 1] & 0x1FF);
      if ((words[3] & 0xFF) == did && (words[4] & 0xFF) == sdid && sound && n <= workCapacity) {
        memcpy(work, words.data(), n * sizeof(uint16_t));
        *lengthOut = n;
        if (rowOut)
          *rowOut = row;
        if (offsetOut)
          *offsetOut = i;
        return true;
      }
      // Steps over the whole packet, so user words that resemble a packet start are not mistaken
      // for one.
      i += n;
    }
  }
  return false;
}

namespace {

// The stream of one frame-buffer line: v210 for frame-buffer format 0 (48
// pixels in 128 bytes), 8-bit 4:2:2 otherwise.
RowStream lineStream(const void* line, uint32_t frameBufferFormat, uint32_t lineBytes, bool sd)
{
  const bool v210 = frameBufferFormat == 0;
  // The width comes from the line's byte length: 5120 bytes of v210 are 40 blocks, 1920 pixels. A
  // partial block at the end is left out.
  const uint32_t width = v210 ? lineBytes / 128 * 48 : lineBytes / 2;
  // Only the SD or HD choice and the width matter to RowStream; the zeros fill fields it does not
  // read.
  const KvAncStandard s{sd ? 0u : 3u, width, 0, 0, 0};
  return RowStream(const_cast<uint8_t*>(static_cast<const uint8_t*>(line)), s, v210 ? kAncPixelV210 : kAncPixelUYVY);
}

} // namespace

bool CNTV2SMPTEAncData::InsertAncLine(const uint16_t* words, uint32_t length, void* line,
                                      uint32_t frameBufferFormat, uint32_t lineBytes, bool sd, uint32_t index) const
{
  // The length given must agree with the packet's own count word, or a later reader would see a
  // different packet size.
  if (!words || !line || !lineBytes || length < 7 || length != 7u + uint32_t(words[5] & 0xFF))
    return false;
  RowStream rs = lineStream(line, frameBufferFormat, lineBytes, sd);
  // Comparing the room left, after index is known to be in range, avoids the unsigned overflow
  // that index + length could have.
  if (index > rs.Count() || rs.Count() - index < length)
    return false;
  for (uint32_t k = 0; k < length; ++k)
    rs.Set(index + k, words[k]);
  return true;
}

// Searches one line from *position onwards. A did or sdid above 0xFF matches whatever the packet
// holds. On success *position is the start of the packet, so a caller looking for the next one
// adds *packetWords first. With no match *position ends at the sample count.
bool CNTV2SMPTEAncData::FindAnc(uint16_t did, uint16_t sdid, const void* line, uint32_t frameBufferFormat,
                                uint16_t* work, uint32_t workWords, uint32_t* packetWords, uint32_t lineBytes,
                                bool sd, int32_t direction, uint32_t* position) const
{
  if (!line || !work || !packetWords || !position || direction != 1 || !lineBytes)
    return false;
  RowStream rs = lineStream(line, frameBufferFormat, lineBytes, sd);
  std::vector<uint16_t> words;
  for (uint32_t i = *position; i < rs.Count();) {
    const uint32_t n = rs.PacketAt(i);
    if (!n) {
      ++i;
      continue;
    }
    words.resize(n);
    rs.Read(i, n, words.data());
    i += n;
    const bool match = (did > 0xFF || (words[3] & 0xFF) == did) && (sdid > 0xFF || (words[4] & 0xFF) == sdid);
    if (!match)
      continue;
    *position = i;
    *packetWords = n;
    // Position and size are already set here, so a caller can tell a short buffer from no match
    // and try again with a larger one.
    if (n > workWords)
      return false;
    memcpy(work, words.data(), n * sizeof(uint16_t));
    return true;
  }
  *position = rs.Count();
  return false;
}

// Writes a complete packet into one row at a sample index. It does not look at what is there, so
// finding free space is the caller's task, as InsertAncBuffer does.
bool CNTV2SMPTEAncData::InsertAnc(const uint16_t* words, uint32_t length, uint32_t row, uint32_t index,
                                  void* frame, uint32_t format, uint32_t pixelFormat) const
{
  KvAncStandard s;
  const uint32_t rowBytes = RowBytes(format, pixelFormat);
  if (!words || !frame || !rowBytes || !GetStandard(format, &s) || row >= s.vancRows)
    return false;
  if (length < 7 || length != 7u + uint32_t(words[5] & 0xFF))
    return false;
  RowStream rs(static_cast<uint8_t*>(frame) + size_t(row) * rowBytes, s, pixelFormat);
  if (index > rs.Count() || rs.Count() - index < length)
    return false;
  for (uint32_t k = 0; k < length; ++k)
    rs.Set(index + k, words[k]);
  return true;
}

// Collects the packets of the frame in compact form, field 0 first and then field 1, each with its
// field and line. The answer tells whether at least one packet was packed.
bool CNTV2SMPTEAncData::ExtractAnc(const void* frame, uint8_t* buffer, uint32_t capacity, uint32_t* bytesOut,
                                   uint32_t format, uint32_t pixelFormat) const
{
  KvAncStandard s;
  const uint32_t rowBytes = RowBytes(format, pixelFormat);
  if (bytesOut)
    *bytesOut = 0;
  if (!frame || !buffer || !bytesOut || !rowBytes || !GetStandard(format, &s))
    return false;
  uint32_t used = 0;
  bool any = false;
  std::vector<uint16_t> words;
  for (uint32_t field = 0; field < 2; ++field) {
    for (uint32_t row = 0; row < s.vancRows; ++row) {
      uint32_t line, f;
      // Rows of both fields are interleaved, so each pass skips those of the other field. For
      // progressive formats the second pass finds nothing.
      if (!RowToLine(format, row, &line, &f) || f != field)
        continue;
      RowStream rs(const_cast<uint8_t*>(static_cast<const uint8_t*>(frame)) + size_t(row) * rowBytes, s,
                   pixelFormat);
      for (uint32_t i = 0; i < rs.Count();) {
        const uint32_t n = rs.PacketAt(i);
        if (!n) {
          ++i;
          continue;
        }
        words.resize(n);
        rs.Read(i, n, words.data());
        uint32_t bytes = 0;
        if (!PackAnc(words.data(), buffer + used, capacity - used, &bytes, field, line)) {
          *bytesOut = used; // full: keep what fitted
          return any;
        }
        used += bytes;
        any = true;
        i += n;
      }
    }
  }
  *bytesOut = used;
  return any;
}

// Writes a run of compact packets into the frame at the rows their lines name. A packet that does
// not fit its row makes the answer false, but the ones after it are still tried. Packets written
// before a truncated one stay in the frame.
bool CNTV2SMPTEAncData::InsertAncBuffer(const uint8_t* packets, void* frame, uint32_t length, uint32_t format,
                                        uint32_t pixelFormat) const
{
  KvAncStandard s;
  const uint32_t rowBytes = RowBytes(format, pixelFormat);
  if (!packets || !frame || !rowBytes || !GetStandard(format, &s))
    return false;
  // Next free sample of each row; -1 means the row has not been scanned yet, so the scan runs once
  // per row.
  std::vector<int64_t> next(s.vancRows, -1);
  bool all = true;
  uint16_t words[7 + 255];
  for (uint32_t p = 0; p < length;) {
    uint32_t n = 0, field = 0, line = 0;
    bool location = false;
    if (!UnpackAnc(packets + p, words, length - p, sizeof words / sizeof words[0], &n, &location, &field, &line))
      return false; // a truncated packet ends the buffer
    p += n;
    // A packet without a location goes to row 0.
    const uint32_t row = location ? LineToRow(format, line) : 0;
    if (next[row] < 0) {
      // Append after the packets the row already holds.
      RowStream rs(static_cast<uint8_t*>(frame) + size_t(row) * rowBytes, s, pixelFormat);
      next[row] = 0;
      for (uint32_t i = 0; i < rs.Count();) {
        const uint32_t m = rs.PacketAt(i);
        if (m) {
          i += m;
          // Ends up just past the last packet in the row, so gaps between earlier packets are not
          // filled.
          next[row] = i;
        } else {
          ++i;
        }
      }
    }
    if (InsertAnc(words, n, row, uint32_t(next[row]), frame, format, pixelFormat))
      next[row] += n;
    else
      all = false;
  }
  return all;
}

bool CNTV2SMPTEAncData::PackAnc(const uint16_t* packet, uint8_t* out, uint32_t capacity, uint32_t* bytesOut,
                                uint32_t fieldIndex, uint32_t line)
{
  if (bytesOut)
    *bytesOut = 0;
  if (!packet || !out || !bytesOut)
    return false;
  const uint32_t n = packet[5] & 0xFF;
  if (capacity < n + 7)
    return false;
  const uint16_t checksum = packet[6 + n];
  // Line bits 0-6 in byte 0 and 7-10 in byte 1, as the unpacking reads them.
  out[0] = uint8_t((line ? 0x80 : 0) | (line & 0x7F));
  out[1] = uint8_t(((line >> 7) & 0x0F) | (fieldIndex == 0 ? 0x40 : 0));
  // Bit 8 of the checksum needs a place of its own, since the last byte holds just the low eight
  // bits.
  out[2] = uint8_t((checksum >> 8) & 1);
  out[3] = uint8_t(packet[3]);
  out[4] = uint8_t(packet[4]);
  out[5] = uint8_t(n);
  for (uint32_t k = 0; k < n; ++k)
    out[6 + k] = uint8_t(packet[6 + k]);
  out[6 + n] = uint8_t(checksum);
  *bytesOut = n + 7;
  return true;
}

// Rebuilds the 10-bit words from the compact form. When the packet carries no location, fieldOut
// and lineOut are not written, so callers should set them beforehand or check locationOut.
bool CNTV2SMPTEAncData::UnpackAnc(const uint8_t* compact, uint16_t* words, uint32_t compactLength,
                                  uint32_t wordCapacity, uint32_t* lengthOut, bool* locationOut, uint32_t* fieldOut,
                                  uint32_t* lineOut)
{
  if (!compact || !words || compactLength < 7)
    return false;
  const uint32_t n = compact[5];
  if (n + 7 > compactLength || n + 7 > wordCapacity)
    return false;
  words[0] = 0x000;
  words[1] = words[2] = 0x3FF;
  // Three leading bytes stand where the three flag words go, so DID, SDID, count and user data
  // have the same index in both forms.
  for (uint32_t k = 3; k < 6 + n; ++k)
    words[k] = AddParity(compact[k]);
  // The checksum is carried over and not recomputed, so a mismatch in the source packet remains
  // visible. Bit 9 is derived again from bit 8.
  const uint16_t cs = uint16_t(((compact[2] & 1) << 8) | compact[6 + n]);
  words[6 + n] = uint16_t(cs | ((~cs & 0x100) << 1));
  if (lengthOut)
    *lengthOut = n + 7;
  const bool location = compact[0] & 0x80;
  if (locationOut)
    *locationOut = location;
  if (location) {
    if (fieldOut)
      *fieldOut = (compact[1] & 0x40) ? 0 : 1;
    // Byte 1 supplies line bits 7 to 10 and the mask removes its field flag: 0x04 and 0xBE give
    // 512 + 62 = 574.
    if (lineOut)
      *lineOut = ((uint32_t(compact[1]) << 7) & 0x7FF) | (compact[0] & 0x7F);
  }
  return true;
}
