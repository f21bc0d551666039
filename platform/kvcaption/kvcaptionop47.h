// OP-47 (RDD 08) teletext subtitles: a decoder that turns subtitling
// distribution packets (anc DID 0x43, SDID 0x02) into a 25 x 40 page of
// characters and attributes plus a stream of CEA-608 byte pairs, and a
// renderer that burns the page into 8-bit 4:2:2 ('2vuy', pixel format 1)
// or 10-bit 4:2:2 ('v210', pixel format 0) frames from a built-in teletext
// font with a per-format glyph cache.
//
// Every read of packet bytes is bounded by the bytes given; every write of
// the renderer is bounded by pitch x height of the frame it was given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "kvcaption.h"

// Attribute of one page cell. Flags: bit 0 written by the teletext path,
// bit 1 flash, bit 2 italic, bit 3 underline. Colour word: bits 0-2
// foreground, bits 3-5 background (0 white, 1 green, 2 blue, 3 cyan, 4 red,
// 5 yellow, 6 magenta, 7 black).
struct OP47Attribute {
  uint8_t flags = 0;
  uint8_t spare[3] = {0, 0, 0};
  uint32_t color = 7u << 3;
};
static_assert(sizeof(OP47Attribute) == 8, "attribute is 8 bytes");

enum : uint32_t { kOP47Rows = 25, kOP47Cols = 40 };

// The teletext side of the decoder: page, attributes and 608 output bytes.
class OP47Decoder {
 public:
  OP47Decoder();
  virtual ~OP47Decoder();

  // Scans a distribution packet and decodes each of its teletext packets.
  void ParseSdp(const uint8_t* buffer, size_t length);
  // One teletext packet from its clock run-in, n bytes available.
  void DecodePacket(const uint8_t* packet, size_t n);
  // Reads the 40 (parity-stripped) data bytes of a row into the page.
  void ReadRow(const uint8_t* data, int32_t row);
  // Handles the control byte at data[pos]; answers the position of the
  // last byte it consumed (pos, or pos + 1 after a new-background pair).
  uint32_t ReadControl(const uint8_t* data, uint32_t pos);
  // Queues the CEA-608 bytes of a character (nothing when it has none).
  void Add608Char(uint8_t ch);
  void PadOdd() {
    if (m_out.size() & 1) m_out.push_back(0x80);
  }

  uint8_t m_page[kOP47Rows * kOP47Cols] = {};
  int32_t m_row = 0;
  OP47Attribute m_attr;
  OP47Attribute m_cellAttr[kOP47Rows][kOP47Cols];
  int32_t m_national = 0;
  std::deque<uint8_t> m_out;
  int32_t m_packetLength = 0;
  uint32_t m_column = 0;
  uint8_t m_packet[512] = {};
  uint8_t m_rowData[40] = {};
};

// One CEA-608 byte pair with its field number.
struct OP47Cc608Pair {
  uint8_t b1, b2;
  int32_t field;
};

// CEA-608 bytes (odd parity) of a character; count 0 when it has none.
struct OP47Cc608Bytes {
  uint8_t count;
  uint8_t bytes[3];
};
OP47Cc608Bytes OP47Lookup608(wchar_t ch);
// The byte with its top bit set or cleared to give odd parity.
uint8_t OP47OddParity(uint8_t b);
// The 4 data bits of a Hamming 8/4 byte, one flipped bit corrected; -1 when
// two bits are wrong.
int32_t OP47Hamming84(uint8_t byte);

// One 708 caption-packet record: status 2 marks it complete; its service
// blocks start at its second byte.
struct OP47CaptionPacket {
  uint32_t status = 0;
  uint32_t length = 0;
  uint8_t data[128] = {};
};

class CNTV2CaptionDecoderOP47 : public CNTV2CaptionDecoder608 {
 public:
  CNTV2CaptionDecoderOP47();
  ~CNTV2CaptionDecoderOP47() override;
  CNTV2CaptionDecoderOP47(const CNTV2CaptionDecoderOP47&) = delete;
  CNTV2CaptionDecoderOP47& operator=(const CNTV2CaptionDecoderOP47&) = delete;

  void Reset() override;
  // Channels 0 to 8 are accepted; the choice changes nothing here.
  uint8_t SetDisplayChannel(uint32_t a, uint32_t b, uint32_t c) override;
  bool SetDisplayChannel(int32_t channel) { return SetDisplayChannel(uint32_t(channel), 0, 0) != 0; }
  // The 608 renderer calls draw the teletext page: d is the pixel format,
  // e the pitch, format the frame format word.
  bool PrepareRenderer(uint32_t d, uint64_t format, uint32_t formatHigh) override;
  bool DrawCaptions(void* buffer, uint64_t format, uint32_t d, uint32_t e) override;
  // Forwards to the first 708 service-information object.
  virtual bool SetServiceInfo(uint32_t a, uint32_t b, uint32_t c);
  virtual bool PrepareGlyphs(uint32_t pixelFormat, uint64_t frameFormat);
  virtual bool AllocGlyphCache(uint32_t pixelFormat, uint64_t frameFormat);
  virtual bool GetScale(uint64_t frameFormat, double* xOut, double* yOut);
  virtual uint32_t DefaultAttribute(OP47Attribute* attr);
  // frameFormat: height in the upper 32 bits, width in the lower. The frame
  // is pitch x height bytes. Answers 1.
  virtual int32_t RenderPage(uint8_t* buffer, uint64_t frameFormat, uint32_t pixelFormat, uint32_t pitch);
  virtual void DrawChar(uint8_t ch, const OP47Attribute& attr, uint8_t* buffer, uint64_t frameFormat,
                        uint32_t pixelFormat, int32_t x, int32_t y, uint32_t pitch);
  virtual bool BuildGlyph(uint32_t glyph, const OP47Attribute& attr, uint64_t frameFormat, uint32_t pixelFormat);
  virtual bool BuildGlyph8(uint32_t glyph, const OP47Attribute& attr);
  virtual bool BuildGlyph10(uint32_t glyph, const OP47Attribute& attr);

  // Takes a packet (at most 511 bytes; longer ones are refused).
  bool SetPacket(const uint8_t* data, size_t length);
  bool Decode();

  // The first 608 data queue (converted subtitles) and the second, which
  // only callers fill.
  const std::deque<OP47Cc608Pair>& Queue608() const { return m_queue608; }
  void ClearQueue608() { m_queue608.clear(); }
  std::deque<OP47Cc608Pair>& Queue608(uint32_t number) { return number == 2 ? m_queue608b : m_queue608; }
  uint32_t QueueNumber(uint32_t which) const { return which == 2 ? m_queueNumber[1] : m_queueNumber[0]; }
  const uint8_t* PacketBuffer(size_t* lengthOut) const
  {
    if (lengthOut) *lengthOut = m_packetLen;
    return m_packetBuf;
  }
  // The three 3-byte colour triples.
  uint8_t (*Colors())[3] { return m_colors; }
  // The text buffer, kept empty by this decoder.
  const uint8_t* TextBuffer(size_t* lengthOut) const
  {
    if (lengthOut) *lengthOut = m_textLen;
    return m_text;
  }
  CNTV2Caption708Service& Service(uint32_t n) { return m_services[n & 63]; }
  CNTV2Caption708ServiceInfo& ServiceInfo(uint32_t which) { return m_serviceInfo[which & 1]; }
  OP47CaptionPacket& CaptionPacket(uint32_t n) { return m_captionPackets[n % 25]; }
  OP47Decoder& Teletext() { return *m_op47; }
  const OP47Decoder& Teletext() const { return *m_op47; }
  // Flash phase counter of the 608 display (flashing cells are off from 13).
  void SetFlashCounter(int32_t n) { m_flashCounter = n; }

  // Renderer state (read by tests and the burn-in wrapper).
  int32_t m_rowPitch = 38;
  int32_t m_glyphCount = 190;
  int32_t m_cellWidth = 18;
  int32_t m_fontRows = 30;
  bool m_sdFont = false;
  int32_t m_originX = 0, m_originY = 0;
  double m_scaleX = 1.0, m_scaleY = 1.0;
  int32_t m_scroll = 0;
  std::vector<uint8_t> m_glyphs;
  // Per glyph and set: 0 invalid, else 1 + the background colour it was
  // built with (a cell of another background rebuilds it).
  std::vector<uint8_t> m_built;
  uint32_t m_cacheFormat = 0;
  uint64_t m_cacheFrame = 0;
  int32_t m_glyphRowBytes = 0, m_glyphRows = 0;
  int32_t m_align = 1;
  int32_t m_lastNational = -1;
  // High definition font: 190 records of 30 words (word 0 the character,
  // words 1-25 the row masks, bits 17..0 = pixels 0..17, the rest spare).
  // Each decoder holds its own copy, so a national subset applied by one
  // decoder never changes another's glyphs.
  std::vector<uint32_t> m_font;

 private:
  void FreeCache();
  uint32_t RowMask(uint32_t glyph, int32_t fontRow) const;
  uint8_t* Slot(uint32_t glyph, uint32_t set);
  void ApplyNational(int32_t subset);

  uint8_t m_packetBuf[511] = {};
  size_t m_packetLen = 0;
  uint8_t m_colors[3][3];
  uint8_t m_text[256] = {};
  size_t m_textLen = 0;
  OP47Decoder* m_op47 = nullptr;
  CNTV2Caption708Service m_services[64];
  CNTV2Caption708ServiceInfo m_serviceInfo[2];
  OP47CaptionPacket m_captionPackets[25];
  std::deque<OP47Cc608Pair> m_queue608;
  std::deque<OP47Cc608Pair> m_queue608b;
  uint32_t m_queueNumber[2] = {1, 2};
  int32_t m_flashCounter = 0;
};
