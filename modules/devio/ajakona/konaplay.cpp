// The play step's picture on its way to the card: the printed per-frame
// record, the source layout's part (the SD line fill, the vertical interval
// an IMX source carries above its picture, the 2K centre cut), the field
// change, and in dual link the second link's transfer (in key output the
// key's).
#include "ajakona.h"
#include "konaboard.h"
#include "kvdeinterlace.h"
#include "deviostate.h"
#include "framemem.h"
#include "kvutil.h"
#include "kvvideo.h"
#include "mediacmd.h"
#include "pixconv.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr uint32_t fcc(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// Some libraries hand these codes over in memory order: both orders name
// the same source.
bool fccIs(uint32_t code, uint32_t want) { return code == want || code == __builtin_bswap32(want); }

// The 8-bit YCbCr, DV and MPEG sources whose 480-line pictures get the
// 8-bit black word below them.
constexpr uint32_t kEightBitSources[] = {
    fcc('m', 'D', '1', '0'), fcc('I', '4', '2', '0'), fcc('m', 'D', '3', '0'), fcc('m', 'D', '4', '0'),
    fcc('d', 'v', '5', '0'), fcc('M', '7', '0', '1'), fcc('Y', 'V', '1', '2'), fcc('Y', 'U', 'Y', '2'),
    fcc('m', 'p', 'g', '2'), fcc('y', 'u', 'v', '2'), fcc('d', 'v', '2', '5'), fcc('M', 'M', 'E', 'S'),
    fcc('I', 'Y', 'U', 'V'), fcc('d', 'v', 'h', 'd'), fcc('d', 'v', 's', 'd'), fcc('2', 'g', 'p', 'm'),
    fcc('p', '5', 'x', 'm')};

constexpr uint32_t kBlack8 = 0x10801080u;                  // Cb Y Cr Y at 16 / 128
constexpr uint32_t kBlackV210[2] = {0x20010200u, 0x04080040u};  // 64 / 512, in v210's word pair

// The six lines a 480-line picture leaves of the card's 486: where they
// start, how many bytes, and the words that paint them (a pair, in turn).
struct SdFill {
  uint32_t at, bytes;
  uint32_t words[2];
};

bool sdFillOf(uint32_t fourcc, SdFill* f)
{
  if (fourcc == 0) {   // 32-bit pixels, 2880 bytes a line
    *f = {1382400, 17280, {0, 0}};
    return true;
  }
  if (fccIs(fourcc, fcc('v', '2', '1', '0'))) {   // 1920 bytes a line
    *f = {921600, 2880 * 4, {kBlackV210[0], kBlackV210[1]}};
    return true;
  }
  for (uint32_t c : kEightBitSources)
    if (fccIs(fourcc, c)) {   // 1440 bytes a line
      *f = {691200, 8640, {kBlack8, kBlack8}};
      return true;
    }
  return false;
}

// The 2K RGBA film-scan formats carried in a 1080p frame: the picture plays
// out of a 1920x1080 window of the scan.
constexpr uint32_t kCenterCutFormats[] = {0x2500C017u, 0x2500C018u, 0x2500C019u, 0x2510C017u, 0x2510C018u, 0x2510C019u,
                                          0x4500C017u, 0x4500C018u, 0x4500C019u, 0x4510C017u, 0x4510C018u, 0x4510C019u};
constexpr uint32_t kCutLines = 1080, kCutPixels = 1920, kScanPitch = 8192, kCutLineBytes = kCutPixels * 4;

// The window's offset kept inside the picture: one past it starts over at
// 0, one that leaves too little is moved back.
uint32_t cutOffset(int32_t at, uint32_t size, uint32_t window)
{
  if (at < 0 || uint32_t(at) >= size) at = 0;
  return std::min(uint32_t(at), size > window ? size - window : 0);
}

// The 2K formats whose buffers keep the vertical interval above the
// picture however the board's interval is set.
constexpr uint32_t kKeptIntervalFormats[] = {0x2500C00Eu, 0x2500C00Fu, 0x2510C00Eu, 0x2510C00Fu};

void paintWords(uint8_t* at, uint32_t bytes, const uint32_t words[2])
{
  for (uint32_t i = 0; i + 4 <= bytes; i += 4) memcpy(at + i, &words[(i / 4) & 1], 4);
}

} // namespace

void CKonaBoard::PlayVideoPrepare(DFRAME* v, AUTOCIRCULATE_TRANSFER& x)
{
  if (!m_owner || !v || !v->data) return;
  // In dual link the frame holds both links' pictures, in key output the
  // picture and its alpha plane: the channel's transfer is one picture.
  if (PairedPlayout() && m_pictureBytes && x.acVideoBufferSize > m_pictureBytes) x.acVideoBufferSize = m_pictureBytes;
  playOverlay(v);
  preparePicture(v, x);
  const uint8_t* picture = reinterpret_cast<const uint8_t*>(x.acVideoBuffer);
  playWidenVanc(v, x);
  // The bytes the frame keeps ahead of its picture (item -3) go to the
  // card with it, in whole 16 KiB steps as far as the frame reaches.
  const uint32_t lead = uint32_t(std::max<int32_t>(m_owner->m_frameOffset, 0));
  if (lead && x.acVideoBuffer == reinterpret_cast<ULWord*>(v->data)) {
    constexpr uint64_t kStep = 0x4000;
    const uint64_t bytes = (uint64_t(x.acVideoBufferSize) + lead + kStep - 1) / kStep * kStep;
    x.acVideoBuffer = reinterpret_cast<ULWord*>(v->data - lead);
    x.acVideoBufferSize = ULWord(std::min<uint64_t>(bytes, uint64_t(v->capacity) + lead));
  }
  // Where the picture starts in the transfer, past the interval and lead.
  const size_t pictureAt = size_t(picture - reinterpret_cast<const uint8_t*>(x.acVideoBuffer));
  playChangeFields(x);
  playHeldField(x, pictureAt);
  playReverseShift(x, pictureAt);
}

DFRAME* CKonaBoard::splitHeldFrame(DFRAME* v, int64_t showings)
{
  if (!m_owner || showings < 2 || (m_signalFormat >> 28) != 1 || !m_useFieldDup || IsDualLinkMode() ||
      (v->flags & 0x40u))
    return nullptr;
  DFRAME* src = v;
  DFRAME* other = nullptr;
  if (DFrameMem(DFM_SHARE, 0, uintptr_t(&src), &other) != 0 || !other) {
    // The frame goes whole, every showing the same picture.
    const uint32_t n = ++m_fieldSplitFaults;
    if ((n & (n - 1)) == 0)
      ErrOut("[%u]AJA-Held frame %d not split into its fields: no frame record (%u times)\n", (unsigned)m_boardNumber,
             int(v->frameNumber), (unsigned)n);
    return nullptr;
  }
  memset(other->link, 0, sizeof other->link);
  // Backwards the later field comes first.
  const int32_t speed = DevioStateSpeed(&m_owner->m_state);
  const bool backwards = speed < 0 && speed != MEDIACMD_SPEED_UNSET;
  DFRAME* first = backwards ? other : v;
  DFRAME* second = backwards ? v : other;
  first->flags = (first->flags & ~0x30000000u) | kFieldRecordFirst;
  first->positionFlags = (first->positionFlags & ~kFieldMarks) | kFirstFieldMark;
  second->flags = (second->flags & ~0x30000000u) | kFieldRecordSecond;
  second->positionFlags = (second->positionFlags & ~kFieldMarks) | kSecondFieldMark;
  const int64_t lead = (showings + 1) / 2;
  v->framesLeft = int32_t(std::min<int64_t>(lead, INT32_MAX));
  other->framesLeft = int32_t(std::min<int64_t>(showings - lead, INT32_MAX));
  return other;
}

uint32_t CKonaBoard::heldFieldRows(const DFRAME* v) const
{
  if (!v || !(v->flags & 0x40u)) return 0;
  const uint32_t mark = v->positionFlags & kFieldMarks;
  if (mark != kFirstFieldMark && mark != kSecondFieldMark) return 0;
  // Rows 0, 2, 4 ... lead in time unless the format's field order says
  // the other.
  const uint32_t leading = m_dominantField ? 2 : 1;
  return mark == kFirstFieldMark ? leading : 3 - leading;
}

void CKonaBoard::dropPendingField()
{
  if (m_pendingField && DFrameMem(DFM_FREE, 0, 0, &m_pendingField) != 0)
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DecIOKonaB): %s\n", "Unable to free the held frame's second field");
  m_pendingField = nullptr;
  m_pendingFieldSound.clear();
}

void CKonaBoard::playHeldField(AUTOCIRCULATE_TRANSFER& x, size_t pictureAt)
{
  if (!m_heldSending || !m_heldField || !x.acVideoBuffer) return;
  const uint32_t line = m_bytesPerLine ? m_bytesPerLine : m_owner->m_vid.bytesPerLine;
  const uint32_t width = uint32_t(std::max<int32_t>(m_owner->m_vid.bmi.width, 0));
  const size_t bytes = x.acVideoBufferSize;
  if (!line || !width || pictureAt >= bytes) return;
  const uint32_t rows =
      uint32_t(std::min<size_t>((bytes - pictureAt) / line, size_t(std::abs(m_owner->m_vid.bmi.height))));
  if (rows < 2) return;
  const uint8_t* from = reinterpret_cast<const uint8_t*>(x.acVideoBuffer);
  if (m_heldFieldPicture.size() < bytes) m_heldFieldPicture.resize(bytes);
  uint8_t* to = m_heldFieldPicture.data();
  // The interval above and the bytes past the picture go as they were.
  memcpy(to, from, pictureAt);
  const size_t end = pictureAt + size_t(rows) * line;
  if (bytes > end) memcpy(to + end, from + end, bytes - end);
  if (ccnvt_change_field_rgb(from + pictureAt, m_heldField == 1 ? 1 : 13, int32_t(width), int32_t(rows),
                             int32_t(line), to + pictureAt, 0) != PC_OK)
    return;
  x.acVideoBuffer = reinterpret_cast<ULWord*>(to);
}

void CKonaBoard::playReverseShift(AUTOCIRCULATE_TRANSFER& x, size_t pictureAt)
{
  const int32_t speed = DevioStateSpeed(&m_owner->m_state);
  if (speed != -MEDIACMD_SPEED_UNIT || (m_signalFormat >> 28) != 1 || IsDualLinkMode() || !x.acVideoBuffer) return;
  const uint32_t line = m_bytesPerLine ? m_bytesPerLine : m_owner->m_vid.bytesPerLine;
  const size_t bytes = x.acVideoBufferSize;
  if (!line || pictureAt >= bytes || bytes - pictureAt < 2 * size_t(line)) return;
  // The transfer keeps its size: the last line goes below the picture.
  const uint8_t* from = reinterpret_cast<const uint8_t*>(x.acVideoBuffer);
  if (m_reverseShift.size() < bytes) m_reverseShift.resize(bytes);
  uint8_t* to = m_reverseShift.data();
  memcpy(to, from, pictureAt + line);
  memcpy(to + pictureAt + line, from + pictureAt, bytes - pictureAt - line);
  x.acVideoBuffer = reinterpret_cast<ULWord*>(to);
}

void CKonaBoard::playWidenVanc(DFRAME* v, AUTOCIRCULATE_TRANSFER& x)
{
  const uint32_t vanc = playRoomOf(v);
  if (!vanc) return;
  // The owner's picture fills the lines below the card's vertical
  // interval: the transfer starts that many bytes earlier, in the room
  // GetPlayFrame left ahead of the picture. Only a picture in the frame's
  // own buffer has it.
  const uint8_t* at = reinterpret_cast<const uint8_t*>(x.acVideoBuffer);
  if (!at || at < v->data || at > v->data + v->capacity) return;
  if (m_frameBufferBytes && uint64_t(x.acVideoBufferSize) + vanc > m_frameBufferBytes) return;
  x.acVideoBuffer = reinterpret_cast<ULWord*>(const_cast<uint8_t*>(at) - vanc);
  x.acVideoBufferSize += vanc;
}

uint32_t CKonaBoard::playRoomOf(const DFRAME* v)
{
  const uint8_t* data = v ? v->data : nullptr;   // a packed field: by value
  if (!v || v != m_roomFrame || data != m_roomData) {
    m_roomFrame = v;
    m_roomData = data;
    m_roomBytes = v ? findPlayRoom(v) : 0;
  }
  return m_roomBytes;
}

uint32_t CKonaBoard::findPlayRoom(const DFRAME* v)
{
  const uint32_t vanc = m_owner ? m_owner->m_vbiBytes : 0;
  const bool kept = std::find(std::begin(kKeptIntervalFormats), std::end(kKeptIntervalFormats), m_signalFormat) !=
                    std::end(kKeptIntervalFormats);
  if (!vanc || !v->data || !((IsVancEnabled() && !IsVancActive()) || kept)) return 0;
  // A frame that fills the card's buffer already carries the interval
  // lines at its top (callers that write them themselves). In dual link
  // link A's picture is what goes to this channel (in key output the fill).
  uint64_t picture = v->length;
  if (PairedPlayout() && m_pictureBytes && picture > m_pictureBytes) picture = m_pictureBytes;
  if (m_frameBufferBytes && picture + vanc > m_frameBufferBytes) return 0;
  // Only frames with black room of the interval's size ahead of the
  // picture inside their own buffer: those GetPlayFrame gives out, and the
  // engine's, which keep the lead-in item 318 names. Other frames (a
  // caller's own, a prefix that is not black) go as given, logged: what
  // they keep ahead of the picture is not the card's to show.
  const uint32_t fourcc = m_owner->m_vid.bmi.compression;
  if (m_vancBlack.size() != vanc || m_vancBlackFourcc != fourcc) {
    m_vancBlack.resize(vanc);
    vidBlackData(m_vancBlack.data(), fourcc, vanc);
    m_vancBlackFourcc = fourcc;
  }
  if (DFrameMemBytesAhead(const_cast<DFRAME*>(v)) < vanc || memcmp(v->data - vanc, m_vancBlack.data(), vanc) != 0) {
    // Logged at the 1st, 2nd, 4th, 8th ... such frame: a source of them
    // sends every frame so.
    const uint32_t n = ++m_vancRoomMissing;
    if ((n & (n - 1)) == 0)
      ErrOut("[%u]AJA-Play frame %d keeps no black interval of %u bytes ahead of its picture: sent without it (%u)\n",
             (unsigned)m_boardNumber, int(v->frameNumber), (unsigned)vanc, (unsigned)n);
    return 0;
  }
  return vanc;
}

void CKonaBoard::playChangeFields(AUTOCIRCULATE_TRANSFER& x)
{
  const uint32_t mode = m_owner->SwapFields;
  if (mode != 1 && mode != 2) return;
  const uint32_t line = m_bytesPerLine ? m_bytesPerLine : m_owner->m_vid.bytesPerLine;
  const uint32_t width = uint32_t(std::max<int32_t>(m_owner->m_vid.bmi.width, 0));
  const uint32_t rows = line ? x.acVideoBufferSize / line : 0;
  if (rows < 2 || !width || !x.acVideoBuffer) return;
  const size_t picture = size_t(line) * rows;
  const uint8_t* from = reinterpret_cast<const uint8_t*>(x.acVideoBuffer);
  // A picture already in a board buffer (the centre cut) changes in place.
  uint8_t* to = m_centerCut.empty() || from != m_centerCut.data() ? nullptr : m_centerCut.data();
  if (!to) {
    if (m_fieldChange.size() < x.acVideoBufferSize) m_fieldChange.resize(x.acVideoBufferSize);
    to = m_fieldChange.data();
  }
  if (mode == 1) {
    ccnvt_change_field_rgb(from, 3, int32_t(width), int32_t(rows), int32_t(line), to, 0);
  } else {
    memmove(to + line, from, picture - line);
    const bool v210 = fccIs(m_owner->m_vid.bmi.compression, fcc('v', '2', '1', '0'));
    static constexpr uint32_t kBlack[2] = {kBlack8, kBlack8};
    paintWords(to, line, v210 ? kBlackV210 : kBlack);
  }
  // Bytes past the whole lines go as they were.
  if (to != from && x.acVideoBufferSize > picture) memcpy(to + picture, from + picture, x.acVideoBufferSize - picture);
  x.acVideoBuffer = reinterpret_cast<ULWord*>(to);
}

void CKonaBoard::playOverlay(DFRAME* v)
{
  CAjaKona& o = *m_owner;
  if (!o.m_frameRecordValue || !o.TakeFrameRecord(v->frameNumber, &o.m_curFrameRecord)) return;
  const uint32_t pitch = m_bytesPerLine ? m_bytesPerLine : o.m_vid.bytesPerLine;
  const uint32_t width = uint32_t(std::max<int32_t>(o.m_vid.bmi.width, 0));
  const uint64_t top = uint64_t(IsVancActive() ? m_vancLines : 0) * pitch;
  if (!pitch || !width || top >= v->length) return;
  // Only the lines the frame holds.
  const uint32_t rows = uint32_t(std::min<uint64_t>(uint32_t(std::abs(o.m_vid.bmi.height)), (v->length - top) / pitch));
  const uint32_t fourcc = o.m_vid.bmi.compression;
  const uint32_t mode = 0x22000000u | (fourcc != fcc('2', 'v', 'u', 'y') ? 1u : 0u);
  const uint8_t* record = o.m_curFrameRecord.data;
  const uint32_t recordBytes = sizeof o.m_curFrameRecord.data;
  uint8_t* picture = v->data + top;
  if ((m_signalFormat >> 28) == 1 && rows >= 2) {
    // Interlaced: each field is a picture of half the lines.
    for (uint32_t field = 0; field < 2; ++field) {
      const uint32_t fieldRows = (rows - field + 1) / 2;
      const size_t bytes = size_t(std::min<uint64_t>(uint64_t(pitch) * 2 * fieldRows, v->length - top - field * pitch));
      KVDRAW_PICTURE pic{picture + size_t(field) * pitch, bytes, fourcc, width, fieldRows, pitch * 2};
      vefxi3dPrint(&pic, record, recordBytes, mode);
    }
    return;
  }
  KVDRAW_PICTURE pic{picture, size_t(pitch) * rows, fourcc, width, rows, pitch};
  vefxi3dPrint(&pic, record, recordBytes, mode);
}

void CKonaBoard::preparePicture(DFRAME* v, AUTOCIRCULATE_TRANSFER& x)
{
  const CAjaKona& o = *m_owner;
  const uint32_t height = uint32_t(std::abs(o.m_vid.bmi.height));
  const uint32_t width = uint32_t(std::max<int32_t>(o.m_vid.bmi.width, 0));
  if (std::find(std::begin(kCenterCutFormats), std::end(kCenterCutFormats), o.m_signalFormat) !=
      std::end(kCenterCutFormats)) {
    const uint32_t cx = cutOffset(m_centerCutX, width, kCutPixels), cy = cutOffset(m_centerCutY, height, kCutLines);
    const uint64_t end = uint64_t(cy + kCutLines - 1) * kScanPitch + uint64_t(cx) * 4 + kCutLineBytes;
    if (width < kCutPixels || height < kCutLines || end > v->length) {
      ErrOut("[%u]AJA-Play frame of %u bytes too small for the %ux%u center cut\n", (unsigned)m_boardNumber,
             (unsigned)v->length, (unsigned)kCutPixels, (unsigned)kCutLines);
      return;
    }
    if (m_centerCut.empty()) m_centerCut.resize(size_t(kCutLines) * kCutLineBytes);
    const uint8_t* from = v->data + uint64_t(cy) * kScanPitch + uint64_t(cx) * 4;
    for (uint32_t line = 0; line < kCutLines; ++line)
      memcpy(m_centerCut.data() + size_t(line) * kCutLineBytes, from + size_t(line) * kScanPitch, kCutLineBytes);
    x.acVideoBuffer = reinterpret_cast<ULWord*>(m_centerCut.data());
    x.acVideoBufferSize = ULWord(m_centerCut.size());
    return;
  }
  if (height == 480) {
    // A 480-line source on the card's 486 lines: the six below go black.
    SdFill f;
    if (!sdFillOf(o.m_vid.bmi.compression, &f)) return;
    if (uint64_t(f.at) + f.bytes > v->capacity) {
      ErrOut("[%u]AJA-Play frame of %u bytes too small for the 480-line fill\n", (unsigned)m_boardNumber,
             (unsigned)v->capacity);
      return;
    }
    paintWords(v->data + f.at, f.bytes, f.words);
    x.acVideoBufferSize = std::max<ULWord>(x.acVideoBufferSize, f.at + f.bytes);
    return;
  }
  if (height == 512 || height == 608) {
    // An IMX picture carries its vertical interval above the card's
    // picture: those lines go black and the transfer starts below them.
    const bool ntsc = height == 512;
    const uint32_t vanc = ntsc ? 508 : 598;
    const uint32_t lines = m_imxD10CaptureOffset + (m_bufferLines == vanc ? (ntsc ? 4 : 10) : (ntsc ? 26 : 32));
    const uint64_t skip = uint64_t(lines) * 2 * width;
    if (skip >= v->capacity || skip >= x.acVideoBufferSize) {
      ErrOut("[%u]AJA-Play frame of %u bytes holds no picture below its %u interval lines\n",
             (unsigned)m_boardNumber, (unsigned)v->length, (unsigned)lines);
      return;
    }
    // The transfer carries what the frame holds below them, no further.
    static constexpr uint32_t kBlack[2] = {kBlack8, kBlack8};
    paintWords(v->data, uint32_t(skip), kBlack);
    x.acVideoBuffer = reinterpret_cast<ULWord*>(v->data + skip);
    x.acVideoBufferSize = ULWord(std::min<uint64_t>(x.acVideoBufferSize, v->capacity) - skip);
  }
}

namespace {

// A transfer to the partner channel: four attempts, a busy card with
// frames in hand given a moment between them.
bool partnerTransfer(CKonaBoard& b, AUTOCIRCULATE_TRANSFER& x)
{
  const NTV2Channel partner = KonaPartnerChannel(b.m_channel);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (b.AutoCirculateTransfer(partner, x)) return true;
    if (attempt < 3 && b.GetCircBufferLevel() > 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

constexpr uint32_t kKeyOutputKind = 0x2000000u;   // 4:2:2 with alpha
constexpr uint32_t kChroma8 = 0x80, kChroma10 = 0x200;

} // namespace

bool CKonaBoard::KeyOutputMode() const
{
  // Channel 0 and its partner, below the 4K layouts that use every channel.
  return m_owner && m_owner->m_compression == kKeyOutputKind && !IsDualLinkMode() && HasPartnerChannel() &&
         m_channel == 0 && std::abs(m_owner->m_vid.bmi.height) < 2160;
}

void CKonaBoard::keyOutputRoutes(bool supported, bool setC)
{
  const NTV2Channel partner = KonaPartnerChannel(m_channel);
  SetMode(partner, NTV2_MODE_DISPLAY);
  SetFrameBufferFormat(partner, m_frameBufferFormat);
  if (!supported) return;
  // Beside the fill's output: SDI 2, or SDI 4 where the fill is on SDI 3.
  Connect(setC ? NTV2_XptSDIOut4Input : NTV2_XptSDIOut2Input, NTV2_XptFrameBuffer2YUV);
  SetSDITransmitEnable(setC ? 3 : 1, true);
}

void CKonaBoard::buildKeyFrame(const DFRAME* v)
{
  const CAjaKona& o = *m_owner;
  const uint32_t width = uint32_t(std::max<int32_t>(o.m_vid.bmi.width, 0));
  const uint32_t lines = uint32_t(std::abs(o.m_vid.bmi.height));
  const bool ten = o.m_vid.bmi.compression == fcc('v', '2', '1', 'a');
  const size_t line = m_bytesPerLine ? m_bytesPerLine : size_t(width) * 2;
  const size_t picture = line * lines;
  // The alpha plane behind the picture: a byte a pixel in 8 bits, in 10
  // bits three values to a little-endian word, half a v210 line a line.
  const size_t alphaLine = ten ? line / 2 : width;
  if (m_keyFrame.size() != picture) m_keyFrame.resize(picture);
  uint8_t* key = m_keyFrame.data();
  if (!v->data || v->length < picture + alphaLine * lines || (ten ? line % 16 : line < size_t(width) * 2)) {
    memset(key, 0, picture);
    return;
  }
  const uint8_t* alpha = v->data + picture;
  for (uint32_t row = 0; row < lines; ++row) {
    const uint8_t* a = alpha + alphaLine * row;
    uint8_t* out = key + line * row;
    if (!ten) {
      // UYVY: chroma, alpha, chroma, alpha.
      for (uint32_t x = 0; x < width; ++x) {
        out[2 * x] = kChroma8;
        out[2 * x + 1] = a[x];
      }
      continue;
    }
    // v210: six pixels in four words, from two words of three alphas.
    for (size_t g = 0; g < line / 16; ++g) {
      uint32_t in[2], w[4];
      memcpy(in, a + g * 8, sizeof in);
      const uint32_t a0 = in[0] & 0x3FF, a1 = in[0] >> 10 & 0x3FF, a2 = in[0] >> 20 & 0x3FF;
      const uint32_t a3 = in[1] & 0x3FF, a4 = in[1] >> 10 & 0x3FF, a5 = in[1] >> 20 & 0x3FF;
      w[0] = kChroma10 | a0 << 10 | kChroma10 << 20;
      w[1] = a1 | kChroma10 << 10 | a2 << 20;
      w[2] = kChroma10 | a3 << 10 | kChroma10 << 20;
      w[3] = a4 | kChroma10 << 10 | a5 << 20;
      memcpy(out + g * 16, w, sizeof w);
    }
  }
}

void CKonaBoard::sendPlayHdr(const DFRAME* v)
{
  if (!v || !m_owner) return;
  // ISO/IEC 23091-2 transfer code points: the BT.2020 ones and HLG (14, 15,
  // 18) as HLG, PQ and ST 428 (16, 17) as PQ, the rest SDR gamma.
  const uint32_t t = avFrameStatusOf(v)->colourTransfer;
  const uint8_t eotf = (t == 14 || t == 15 || t == 18) ? 3 : (t == 16 || t == 17) ? 2 : 0;
  const XJQ_HDR m = m_owner->PlayHdr();
  if (m_hdrEotfSent == int(eotf) && memcmp(&m, &m_hdrSent, sizeof m) == 0) return;
  HdrValues h;
  h.eotf = eotf;
  if (m.present & XJQ_HDR_MASTERING) {
    h.greenX = m.primaries[0][0], h.greenY = m.primaries[0][1];
    h.blueX = m.primaries[1][0], h.blueY = m.primaries[1][1];
    h.redX = m.primaries[2][0], h.redY = m.primaries[2][1];
    h.whiteX = m.whitePoint[0], h.whiteY = m.whitePoint[1];
    // The record's luminance is in 0.0001 cd/m2; the card's maximum in cd/m2.
    h.maxMasteringLuminance = uint16_t(std::min<uint32_t>((m.maxLuminance + 5000) / 10000, 0xFFFF));
    h.minMasteringLuminance = uint16_t(std::min<uint32_t>(m.minLuminance, 0xFFFF));
  }
  if (m.present & XJQ_HDR_LIGHT_LEVEL) {
    h.maxContentLightLevel = m.maxContentLight;
    h.maxFrameAverageLightLevel = m.maxAverageLight;
  }
  if (!SetHdrMetadata(h, eotf != 0 || m.present != 0, m_channel)) {
    // Tried again with the next frame; logged at the 1st, 2nd, 4th ... fault.
    const uint32_t n = ++m_hdrFaults;
    if ((n & (n - 1)) == 0)
      ErrOut("[%u]AJA-Play HDR metadata not taken by the card (%u times)\n", (unsigned)m_boardNumber,
             (unsigned)m_hdrFaults);
    return;
  }
  m_hdrSent = m;
  m_hdrEotfSent = eotf;
}

bool CKonaBoard::PlaySecondLink(const DFRAME* v, const AUTOCIRCULATE_TRANSFER& a)
{
  if (!v || !v->data) return true;
  if (!IsDualLinkMode()) {
    if (!KeyOutputMode()) return true;
    // The key goes under the fill's key and repeat count, so the pair's
    // rings stay in step.
    buildKeyFrame(v);
    AUTOCIRCULATE_TRANSFER k = a;
    k.acVideoBuffer = reinterpret_cast<ULWord*>(m_keyFrame.data());
    k.acVideoBufferSize = ULWord(m_keyFrame.size());
    k.acAudioBuffer = nullptr;
    k.acAudioBufferSize = 0;
    k.acInputCrosspoint = m_outCrosspoint == 0 ? 1 : 0;
    if (partnerTransfer(*this, k)) return true;
    ++m_transferFails;
    ErrOut("[%u]AJA-Play Transfer key Failed!\n", (unsigned)m_boardNumber);
    return false;
  }
  // Link B's picture follows link A's at the transfer size, as long as the
  // frame holds it, never past what the frame was given.
  const uint32_t at = m_pictureBytes ? m_pictureBytes : a.acVideoBufferSize;
  if (at == 0 || v->length <= at) {
    ++m_transferFails;
    ErrOut("[%u]AJA-Play frame %d of %u bytes holds no second-link picture\n", (unsigned)m_boardNumber,
           int(v->frameNumber), (unsigned)v->length);
    return false;
  }
  AUTOCIRCULATE_TRANSFER b = a;
  b.acVideoBuffer = reinterpret_cast<ULWord*>(v->data + at);
  b.acVideoBufferSize = std::min(v->length - at, at);
  b.acAudioBuffer = nullptr;
  b.acAudioBufferSize = 0;
  if (partnerTransfer(*this, b)) return true;
  ++m_transferFails;
  ErrOut("[%u]AJA-Play Transfer 2nd link Failed!\n", (unsigned)m_boardNumber);
  return false;
}
