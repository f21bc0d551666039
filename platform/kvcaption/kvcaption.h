// Own layer standing in for the caption and ancillary-data classes of a
// board vendor's device kit, holding only the calls our board back-ends
// make: CEA-608 line-21 waveform encode/decode on 8-bit 4:2:2 (UYVY) lines,
// a CEA-608 byte-pair decoder, CEA-708 caption distribution packets
// (CDP, carried per SMPTE ST 334 as DID 0x61 SDID 0x01) built and parsed,
// and SMPTE 291 ancillary packets found in, inserted into and extracted from
// the vertical-interval rows of a frame buffer, with parity and checksum.
// The 608 decoder draws the captions of its display channel (pop-on,
// roll-up, paint-on) into 8-bit 4:2:2 or v210 frames, the 708 decoder the
// windows of its display service. Not provided: 708 pen and window
// attributes (colours, fonts, justification, delays), XDS, and pixel
// formats other than 8-bit UYVY and 10-bit v210.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

// ---------------------------------------------------------------- line 21

// 720 samples of 8-bit UYVY: 1440 bytes per line.
constexpr uint32_t kLine21Bytes = 1440;

class CNTV2Line21Captioner {
public:
  CNTV2Line21Captioner();
  // Encodes two bytes (sent as given, parity included by the caller) into a
  // line-21 waveform: clock run-in of seven cycles, start bits 0 0 1, then
  // 16 data bits least significant first, at 32 times the line rate.
  // Answers the object's own 1440-byte line.
  const uint8_t* EncodeLine21Captioning(uint8_t byte1, uint8_t byte2);
  // Looks for the clock run-in and start bits in a 1440-byte UYVY line and
  // reads the two bytes (0xFF 0xFF when none are found).
  bool DecodeCaptionData(const uint8_t* line, uint8_t* byte1, uint8_t* byte2) const;
  void Reset();

private:
  uint8_t m_line[kLine21Bytes];
};

// ---------------------------------------------------------------- CEA-608

struct KVDRAW_PICTURE;

// Caption characters as the ASCII picture font draws them: the character
// itself, else the letter under its accent or a near sign ('?' for none).
char kvCaptionPrintable(char32_t c);
// UTF-8 of one character into text with room for `room` bytes; answers the
// bytes written (0 when they do not fit).
uint32_t kvCaptionUtf8(char32_t c, char* text, uint32_t room);

// The caption memories of one CEA-608 field: pop-on, roll-up and paint-on
// captions of the data channel asked for (1 or 2), in a 15 x 32 grid of
// the whole CEA-608 character set (basic, special and extended characters
// as Unicode; an extended character replaces the substitute sent before
// it), and their print white on black into the 80 % safe area of a
// picture, where the ASCII font shows a character it lacks as the letter
// under its accent or a near sign. Text channels, colours, italics and XDS
// contents are not shown.
class KvCaption608Screen {
public:
  static constexpr int kRows = 15, kCols = 32;
  void Reset();
  // One pair of the field, parity included; wanted is the data channel shown.
  void Pair(uint8_t b1, uint8_t b2, int wanted);
  // The shown text of a row (0..14) in UTF-8, cells without text as
  // spaces; answers the bytes written (capacity includes the end zero).
  uint32_t RowText(uint32_t row, char* text, uint32_t capacity) const;
  // Prints the shown rows; -1 for a picture that cannot be drawn into.
  int32_t Print(const KVDRAW_PICTURE* pic) const;
  void EndXds() { inXds = false; }

private:
  enum class Mode { None, PopOn, RollUp, PaintOn };
  void put(char32_t c);
  void carriageReturn();
  void miscControl(uint8_t b2);

  char32_t shown[kRows][kCols] = {};
  char32_t hidden[kRows][kCols] = {};
  Mode mode = Mode::None;
  int row = kRows - 1, col = 0, rollRows = 2;
  int channel = 1;
  bool inXds = false;
  uint8_t lastB1 = 0, lastB2 = 0; // control codes come twice
};

// One data record handed to the 608 decoder: three {valid, byte1, byte2}
// triples (field 1, field 2, and an extra slot), zero padded to 24 bytes.
constexpr size_t k608RecordBytes = 24;

class CNTV2CaptionDecoder608 {
public:
  CNTV2CaptionDecoder608();
  virtual ~CNTV2CaptionDecoder608();
  virtual void Reset();
  // Takes the valid triples of one record; pairs are kept per slot, oldest
  // dropped past kMaxQueued.
  virtual bool SubmitData(const uint8_t record[k608RecordBytes]);
  // Selects the caption channel (1..4) shown; a and c are the field and a
  // text/caption switch of the kit call, kept for shape.
  virtual uint8_t SetDisplayChannel(uint32_t a, uint32_t b, uint32_t c);
  virtual bool PrepareRenderer(uint32_t d, uint64_t format, uint32_t formatHigh);
  virtual bool DrawCaptions(void* buffer, uint64_t format, uint32_t d, uint32_t e);
  // Pops the oldest pair of slot `slot` (0..2).
  virtual uint8_t GetNextPair(uint32_t slot, uint8_t* byte1, uint8_t* byte2);
  // Number of pairs waiting in slot `slot`; a and b unused.
  virtual uint8_t PendingPairs(uint32_t slot, uint32_t a, uint32_t b);

  static constexpr size_t kMaxQueued = 256;
  uint32_t DisplayChannel() const { return m_channel; }
  bool RendererPrepared() const { return m_prepared; }
  const KvCaption608Screen& Screen() const { return m_screen; }

protected:
  KvCaption608Screen m_screen; // the captions of the channel shown
  struct Pair {
    uint8_t b1, b2;
  };
  std::deque<Pair> m_queue[3];
  uint32_t m_channel = 1;
  bool m_prepared = false;
};

// ---------------------------------------------------------------- CEA-708

// One cc_data triple of a CDP: cc_type 0/1 are 608 field 1/2, 2/3 DTVCC.
struct KvCCTriple {
  uint8_t valid;
  uint8_t type;
  uint8_t b1, b2;
};

// CDP frame-rate codes (ST 334-2): 1 23.976, 2 24, 3 25, 4 29.97, 5 30,
// 6 50, 7 59.94, 8 60.
// Builds a CDP of header, ccdata section and footer. Answers the number of
// bytes written, 0 when out is too small or there are more than 31 triples.
size_t kvBuildCdp(const KvCCTriple* triples, size_t count, uint8_t frameRate, uint16_t sequence,
                  uint8_t* out, size_t capacity);
// Parses a CDP: identifier, length, footer sequence and checksum checked.
// Triples (at most capacity) go to out, their number to countOut.
bool kvParseCdp(const uint8_t* cdp, size_t length, KvCCTriple* out, size_t capacity, size_t* countOut,
                uint8_t* frameRateOut, uint16_t* sequenceOut);

// Information of one 708 caption service (language, kind) as announced in
// the CDP's service-information section; kept for shape, filled by callers.
class CNTV2Caption708ServiceInfo {
public:
  void Reset() { *this = CNTV2Caption708ServiceInfo(); }
  // Sets entry a (0..15) to language word b and flags c; false past 15.
  bool SetServiceInfo(uint32_t a, uint32_t b, uint32_t c);
  uint32_t Language(uint32_t entry) const { return entry < 16 ? m_language[entry] : 0; }
  uint32_t Flags(uint32_t entry) const { return entry < 16 ? m_flags[entry] : 0; }

private:
  uint32_t m_language[16] = {};
  uint32_t m_flags[16] = {};
};

// The bytes of one 708 caption service, gathered from the service blocks
// of the DTVCC packets (bounded: the oldest bytes go past kMaxBytes).
class CNTV2Caption708Service {
public:
  static constexpr size_t kMaxBytes = 4096;
  void Reset()
  {
    m_bytes.clear();
    m_blocks = 0;
  }
  void SetServiceInfo(const CNTV2Caption708ServiceInfo* info, uint32_t entry)
  {
    m_info = info;
    m_entry = entry;
  }
  void AddBlock(const uint8_t* data, size_t size);
  size_t Bytes() const { return m_bytes.size(); }
  uint32_t Blocks() const { return m_blocks; }
  // Copies at most capacity bytes out and removes them.
  size_t Take(uint8_t* out, size_t capacity);
  const CNTV2Caption708ServiceInfo* Info() const { return m_info; }
  uint32_t Entry() const { return m_entry; }

private:
  std::deque<uint8_t> m_bytes;
  uint32_t m_blocks = 0;
  const CNTV2Caption708ServiceInfo* m_info = nullptr;
  uint32_t m_entry = 0;
};

// The eight caption windows of one CEA-708 service, fed the service's bytes
// in order: windows are defined, shown, hidden, toggled, cleared and
// deleted, the pen placed, and text written (G0, G1 and the extended G2
// characters, ♪ for 0x7F, backspace, form feed, carriage return rolling
// the window up at its last row). A command cut between two blocks waits
// for the rest. Visible windows print white on black at their anchor
// (relative, or on the 75 x 210 grid) in the 80 % safe area, lower
// priorities first; pen and window attributes are not shown.
class KvCaption708Screen {
public:
  static constexpr int kWindows = 8, kMaxRows = 15, kMaxCols = 42;
  void Reset();
  void Bytes(const uint8_t* data, size_t size);
  bool Visible(int window) const;
  int CurrentWindow() const { return m_current; }
  // Text of a window's row in UTF-8 (empty cells inside as spaces).
  uint32_t WindowText(int window, int row, char* text, uint32_t capacity) const;
  // Prints the visible windows; -1 for a picture that cannot be drawn into.
  int32_t Print(const KVDRAW_PICTURE* pic) const;

private:
  struct Window {
    bool defined = false, visible = false, relative = false;
    int priority = 0, anchorV = 0, anchorH = 0, anchorPoint = 0;
    int rows = 1, cols = 1, penRow = 0, penCol = 0;
    char32_t text[kMaxRows][kMaxCols] = {};
  };
  void command(const uint8_t* p, size_t n);
  void put(char32_t c);
  static void clear(Window& w);
  Window m_w[kWindows];
  int m_current = 0;
  std::vector<uint8_t> m_pending; // the start of a command cut by the block's end
};

// Walks the service blocks of one DTVCC packet (its header byte first, at
// most length bytes) and hands each to services[number] (0..63). A block
// header of service 0 ends the packet; service 7 takes its number from the
// next byte. Blocks running past the packet are dropped. Answers the blocks
// delivered.
// With a screen, the blocks of service `shown` also go to it.
uint32_t kvSplitServiceBlocks(const uint8_t* packet, size_t length, CNTV2Caption708Service* services,
                              KvCaption708Screen* screen = nullptr, uint32_t shown = 0);

class CNTV2CaptionDecoder708 {
public:
  CNTV2CaptionDecoder708();
  virtual ~CNTV2CaptionDecoder708();
  virtual void Reset();
  // Takes one ancillary packet in compact form (3 location bytes, DID,
  // SDID, count, data, checksum byte), at most `length` bytes; answers true
  // when it is a bounded 708 CDP packet (DID 0x61, SDID 0x01).
  virtual bool SetSMPTEAncData(const uint8_t* packet, uint32_t length, uint32_t flags);
  // Parses the held packet's CDP; answers whether it was sound.
  virtual bool ParseSMPTE334AncPacket();
  // Pops one 608 pair of field (1 or 2) from the last parsed packets.
  virtual uint8_t Get608Pair(uint32_t field, uint8_t* b1, uint8_t* b2);
  // Copies the DTVCC bytes collected so far (at most capacity) and empties them.
  virtual uint8_t GetDTVCCData(uint8_t* out, int32_t* lengthOut, uint32_t capacity);
  // Selects the 708 service (1..63) shown.
  virtual uint8_t SetDisplayService(uint32_t service, uint32_t a, uint32_t b);
  // Header of the last CDP: frame rate, flags, sequence hi, lo, cc_count,
  // time-code present, ccdata present, service info present, parse ok.
  virtual void GetCdpInfo(uint8_t info[9]) const;
  virtual uint8_t GetSequence(uint32_t a, int32_t* sequenceOut, uint32_t b);
  virtual uint8_t GetServiceCounts(uint32_t service, int32_t* bytesOut, int32_t* packetsOut, uint32_t p,
                                   uint32_t q);
  virtual uint8_t ClearService(uint32_t service, uint32_t a, uint32_t b);
  virtual uint8_t ServiceHasData(uint32_t service, uint32_t a, uint32_t b);
  virtual bool PrepareRenderer(uint32_t d, uint64_t format, uint32_t formatHigh);
  virtual bool DrawCaptions(void* buffer, uint64_t format, uint32_t d, uint32_t e);

  uint32_t DisplayService() const { return m_service; }
  bool RendererPrepared() const { return m_prepared; }

  const CNTV2Caption708Service& Service(uint32_t n) const { return m_services[n & 63]; }
  // The windows of the display service.
  const KvCaption708Screen& Screen() const { return m_screen; }

private:
  void AddDtvccPair(uint8_t type, uint8_t b1, uint8_t b2);

  KvCaption708Screen m_screen;
  std::vector<uint8_t> m_packet;
  CNTV2Caption708Service m_services[64];
  std::vector<uint8_t> m_assembly; // DTVCC packet being gathered
  uint8_t m_info[9] = {};
  uint16_t m_sequence = 0;
  std::deque<uint8_t> m_608[2];
  std::vector<uint8_t> m_dtvcc;
  uint32_t m_packets = 0;
  uint32_t m_service = 1;
  bool m_prepared = false;
};

class CNTV2CaptionEncoder708 {
public:
  CNTV2CaptionEncoder708();
  virtual ~CNTV2CaptionEncoder708();
  virtual uint8_t SetFrameRate(uint32_t rateCode);
  // Queues a 608 pair of field 1 or 2 for the next packet.
  virtual uint8_t Add608Pair(uint8_t b1, uint8_t b2, uint32_t field);
  // Queues DTVCC bytes (pairs) for the next packet.
  virtual uint8_t AddDTVCCData(const uint8_t* data, uint32_t length);
  // Builds the 708 ancillary packet (10-bit words with parity and checksum)
  // from `length` bytes of cc_data triples plus what was queued; answers
  // its word count through wordsOut.
  virtual uint8_t MakeSMPTE334Packet(const uint8_t* ccData, uint32_t length, int32_t* wordsOut);
  virtual uint8_t GetSMPTE334Packet(const uint16_t** wordsOut, int32_t* lengthOut);

private:
  uint8_t m_rate = 4;
  uint16_t m_sequence = 0;
  std::vector<KvCCTriple> m_pending;
  std::vector<uint16_t> m_words;
};

// ---------------------------------------------------------------- SMPTE 291

// Video formats of the ancillary routines.
enum KvAncFormat : uint32_t {
  kAncFormat525i = 0,
  kAncFormat625i = 1,
  kAncFormat720p = 2,
  kAncFormat1080i = 3,
  kAncFormat1080p = 4,
};
// Pixel formats of the vertical-interval rows.
enum KvAncPixel : uint32_t {
  kAncPixelUYVY = 0, // 8 bits a sample; words keep their low 8 bits
  kAncPixelV210 = 1, // 10 bits, three samples in each 32-bit word
};

struct KvAncStandard {
  uint32_t standard; // 0 525-line, 1 625-line, 2 720-line, 3 1080i, 4 1080p
  uint32_t width;    // pixels
  uint32_t vancRows; // vertical-interval rows at the top of the frame buffer
  uint32_t firstActive1;
  uint32_t firstActive2; // first active + 1 for progressive
};

class CNTV2SMPTEAncData {
public:
  // Answers the format's description, false for an unknown format.
  static bool GetStandard(uint32_t format, KvAncStandard* out);
  // Bytes of one row for the format and pixel format (0 when unknown).
  static uint32_t RowBytes(uint32_t format, uint32_t pixelFormat);
  // 10-bit word with even parity in bit 8 and its inverse in bit 9.
  static uint16_t AddParity(uint8_t value);
  // Checksum word of DID..last data word (9-bit sum, bit 9 = NOT bit 8).
  static uint16_t Checksum(const uint16_t* fromDid, size_t count);

  // Finds the packet with did/sdid between rows startRow and endRow
  // (exclusive) of the vertical-interval area; its words (flag to checksum)
  // go to work (at most workCapacity, the packet must fit), its word count,
  // row and sample offset to the outputs. checkChecksum refuses a packet
  // whose checksum is wrong.
  bool FindAnc(uint8_t did, uint8_t sdid, const void* frame, uint32_t format, uint32_t pixelFormat,
               uint32_t startRow, uint32_t endRow, uint16_t* work, uint32_t workCapacity, uint32_t* lengthOut,
               uint32_t* rowOut, uint32_t* offsetOut, bool checkChecksum) const;
  // The line search of the record path: the next packet of one frame-buffer
  // line at or after sample *position of its ancillary stream (every sample
  // of an SD line, the luma of an HD one). The line is lineBytes of v210
  // for frame-buffer format 0, else of 8-bit 4:2:2 (UYVY). A did or sdid
  // above 0xFF (0x2FF) takes any packet, another value only that one. The
  // packet's words (3 flag words, DID, SDID, count, data, checksum) go to
  // work when they fit workWords, their count to *packetWords, and
  // *position moves past the packet. Only a forward search (direction 1)
  // is made; false when no packet is left in the line.
  bool FindAnc(uint16_t did, uint16_t sdid, const void* line, uint32_t frameBufferFormat, uint16_t* work,
               uint32_t workWords, uint32_t* packetWords, uint32_t lineBytes, bool sd, int32_t direction,
               uint32_t* position) const;
  // The play path's counterpart: writes a packet's `length` words into one
  // frame-buffer line (laid out as for the line search) from sample index
  // of its ancillary stream; false when they do not fit the line.
  bool InsertAncLine(const uint16_t* words, uint32_t length, void* line, uint32_t frameBufferFormat,
                     uint32_t lineBytes, bool sd, uint32_t index) const;
  // Writes `length` words into row `row` starting at sample `index` of the
  // row's ancillary stream (all samples for SD, luma for HD).
  bool InsertAnc(const uint16_t* words, uint32_t length, uint32_t row, uint32_t index, void* frame,
                 uint32_t format, uint32_t pixelFormat) const;
  // Collects every packet of the vertical interval, field 1 rows first,
  // into buffer in compact form; false when none was found.
  bool ExtractAnc(const void* frame, uint8_t* buffer, uint32_t capacity, uint32_t* bytesOut, uint32_t format,
                  uint32_t pixelFormat) const;
  // Writes compact packets into the rows of their lines, one after another
  // in each row; answers false when any packet was refused.
  bool InsertAncBuffer(const uint8_t* packets, void* frame, uint32_t length, uint32_t format,
                       uint32_t pixelFormat) const;
  // Row of a SMPTE line number in the vertical-interval area, 0 outside it.
  static uint32_t LineToRow(uint32_t format, uint32_t line);
  // Line number and field (0, 1) of a row.
  static bool RowToLine(uint32_t format, uint32_t row, uint32_t* lineOut, uint32_t* fieldOut);

  // One packet of 16-bit words (3 flag words, DID, SDID, count, data,
  // checksum) to compact form.
  static bool PackAnc(const uint16_t* packet, uint8_t* out, uint32_t capacity, uint32_t* bytesOut,
                      uint32_t fieldIndex, uint32_t line);
  // One compact packet (at most compactLength bytes) to words with parity
  // (at most wordCapacity).
  static bool UnpackAnc(const uint8_t* compact, uint16_t* words, uint32_t compactLength, uint32_t wordCapacity,
                        uint32_t* lengthOut, bool* locationOut, uint32_t* fieldOut, uint32_t* lineOut);
};
