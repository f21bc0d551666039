/*
 * Reads and writes clips with a little-endian header in front, an offset table at byte 4096 and
 * frames at a fixed, aligned distance. Reading relies on the header fields alone: ReadHeader
 * derives the frame distance from picture size and alignment and does not consult the table.
 * Writing passes over the header twice. WriteHeader reserves its full size before the first frame,
 * WriteVideoData tracks the highest frame stored, and FinishWrite rewrites the same bytes with the
 * final count and table. The reserved size, m_dataOffset, must not change in between.
 */
#include "IHSSClass.h"

#include <string.h>

#include <algorithm>

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_IHSS",                           // tag
  "Iridas IHSS",                        // type name
  83,                                   // type code
  CodecList::One,
  CodecVariant::Y,
  PositionFlags::Assigning,
  OverlappedVariant::None,
  nullptr,                              // no report of a missing stream in Read
  "kvx_HdtYuv::Write",
  "kvx_IHSS::Write",
  "Problem opening YUV file for write",
  "Error writing hdr file",
  false,                                // no timecode
  false,                                // references name the frame
  false,
};

constexpr char kMagic[] = "IRSTREAM";
constexpr uint32_t kTableStart = 4096;  // table of a written file, at its alignment
// Geometry beyond these is no picture this format was made for; refusing it
// keeps every size below 32 bits.
constexpr uint32_t kMaxSide = 32768;
// An image of at most 2^30 bytes rounded up to an alignment of at most 2^26 stays below 2^32, so
// the casts to uint32_t in ReadHeader lose nothing.
constexpr uint64_t kMaxImage = 1ull << 30;
constexpr uint32_t kMaxAlign = 1u << 26;
// Largest table a writer plans: 8 MB of header.
constexpr uint32_t kMaxTableFrames = 1000000;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Table entries are 64-bit, as frames of a long clip can start beyond 4 GB.
void put64(uint8_t* p, uint64_t v)
{
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Repeats the eight letters of kMagic without its terminator. The pattern starts afresh at p,
// whatever the position in the file.
void fillPattern(uint8_t* p, size_t n)
{
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(kMagic[i % 8]);
}

} // namespace

CMFIHSS::CMFIHSS(uint32_t openArg) : CMFRawFrame(openArg, kTraits) {}

// Closing here, not in the base destructor, keeps this class's FinishWrite reachable by virtual
// calls.
CMFIHSS::~CMFIHSS() { Close(); }

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFIHSS::ReadHeader()
{
  // An unusable sector size falls back to 4096. A file smaller than that is read whole, as long as
  // it has the minimum header.
  uint32_t sector = m_sectorSize >= kMinHeaderBytes && m_sectorSize <= 65536 ? m_sectorSize : 4096;
  uint32_t want = uint32_t(std::min<int64_t>(sector, m_fileSize));
  if (want < kMinHeaderBytes) {
    warn("Unable to read file header ");
    warnf("%s holds %lld bytes, a header needs %u", m_fileName, (long long)m_fileSize, kMinHeaderBytes);
    return kFail;
  }
  m_header.assign(want, 0);
  uint32_t code = 0;
  if (!readAt(m_hFile, 0, m_header.data(), want, &code)) {
    warn("Unable to read file header ");
    return code;
  }
  const uint8_t* h = m_header.data();
  uint32_t width = le32(h + 16);
  int32_t rawHeight = int32_t(le32(h + 20));
  // Negated in 64 bits because the lowest int32_t has no positive counterpart; the size check
  // below then rejects it.
  uint32_t height = rawHeight < 0 ? uint32_t(-int64_t(rawHeight)) : uint32_t(rawHeight);
  uint32_t bytesPerPixel = le32(h + 24) & 0xFFFF;
  uint32_t align = le32(h + 32);
  if (align == 0) align = 4096;
  uint64_t dataOffset = le32(h + 40);
  // The field holds the last frame's index, so 0 means one frame. Adding in 64 bits keeps
  // 0xFFFFFFFF from wrapping to 0.
  uint64_t count = uint64_t(le32(h + 12)) + 1;
  uint64_t image = uint64_t(width) * height * bytesPerPixel;
  // The sides are tested before the image size, since with unchecked sides the 64-bit product
  // could have wrapped to a small value.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || bytesPerPixel == 0 ||
      bytesPerPixel > 8 || image > kMaxImage) {
    warnf("%s: header gives a picture of %ux%u with %u bytes a pixel", m_fileName, width, height, bytesPerPixel);
    return kFail;
  }
  if (align > kMaxAlign) {
    warnf("%s: header gives an alignment of %u bytes", m_fileName, align);
    return kFail;
  }
  // For 1920x1080 at 3 bytes a pixel the image is 6220800 bytes; aligned to 4096, frames lie
  // 6221824 bytes apart.
  uint64_t stride = roundUp(image, align);
  // Only whole frames the file holds count; the last needs no padding.
  uint64_t held = framesHeld(uint64_t(m_fileSize), dataOffset, image, stride);
  if (held < count) {
    if (held == 0) {
      warnf("%s holds no whole frame of %llu bytes after byte %llu", m_fileName, (unsigned long long)image,
            (unsigned long long)dataOffset);
      return kFail;
    }
    warnf("%s: header counts %llu frames, the file holds %llu", m_fileName, (unsigned long long)count,
          (unsigned long long)held);
    count = held;
  }
  m_dataOffset = int64_t(dataOffset);
  m_align = align;

  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(width);
  v.bmi.height = -int32_t(height);  // rows top first
  v.bmi.bitCount = uint16_t(bytesPerPixel * 8);
  v.bmi.compression = 0;
  v.fccHandler = 0;
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.bmi.sizeImage = uint32_t(image);
  v.bytesPerLine = width * bytesPerPixel;
  v.suggestedBufferSize = uint32_t(stride);
  v.length = uint32_t(count);
  m_frameBytes = uint32_t(image);
  m_alignedFrameBytes = uint32_t(stride);
  return 0;
}

uint32_t CMFIHSS::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  // The picture alone: the last frame of a file need not carry its padding.
  uint32_t r = readPicture(frame, rec);
  if (r) return r;
  rec->flags = (rec->flags & ~0xA0000000u) | DFRAME_F_VALID;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFIHSS::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (m_headerWritten && (sys || vid)) {
    error("The picture cannot change after the first frame");
    return kFail;
  }
  if (vid) m_bottomUpCaller = vid->bmi.height > 0;
  return CMFRawFrame::SetFileInfo(channel, sys, vid, aud, info);
}

uint32_t CMFIHSS::WriteHeader()
{
  // The table is planned for the clip's announced length once, before
  // frame 0 lands behind it; frames beyond it are refused, so field, table
  // and frames always agree.
  uint64_t frames = m_maxFrames ? m_maxFrames : kDefaultMaxFrames;
  // A clip without an announced length gets the default table size. The cap also limits the memory
  // buildAndWriteHeader allocates.
  m_tableFrames = uint32_t(std::min<uint64_t>(frames, kMaxTableFrames));
  m_align = std::max(m_align, 4096u);
  // With 1000 frames the table needs 8000 bytes, rounded up to 8192 at an alignment of 4096, so
  // frame 0 starts at byte 12288.
  m_dataOffset = int64_t(kTableStart) + roundUp(uint64_t(m_tableFrames) * 8, m_align);
  m_framesWritten = 0;
  // The first pass leaves the table empty. Until FinishWrite replaces it, the count field is 0,
  // which ReadHeader takes as one frame.
  return buildAndWriteHeader(0);
}

// Builds everything in front of frame 0 in memory and writes it in one piece. frames must not
// exceed m_tableFrames, or the entries would run past the buffer.
uint32_t CMFIHSS::buildAndWriteHeader(uint32_t frames)
{
  const tagMFSTREAMHOLDER* holder = videoHolder();
  const XJQVIDEO& v = holder ? holder->format.video : m_vidInfo;
  uint32_t width = v.bmi.width < 0 ? 0u : uint32_t(v.bmi.width);
  uint32_t height = v.bmi.height < 0 ? uint32_t(-int64_t(v.bmi.height)) : uint32_t(v.bmi.height);
  std::vector<uint8_t> h(size_t(m_dataOffset), 0);
  memcpy(h.data(), kMagic, 8);
  put32(&h[8], 3);
  // Stored as the last index, matching the added 1 in ReadHeader; 0 and 1 frames give the same
  // field.
  put32(&h[12], frames ? frames - 1 : 0);
  put32(&h[16], width);
  put32(&h[20], height);
  put32(&h[24], v.bmi.bitCount / 8u);
  put32(&h[28], 0);
  put32(&h[32], m_align);
  put32(&h[36], m_align);
  put32(&h[40], uint32_t(m_dataOffset));
  put32(&h[44], 0);
  put32(&h[48], 1);
  fillPattern(&h[52], kTableStart - 52);
  // Three frames end the table at byte 4120; the reserved rest is filled with the pattern up to
  // m_dataOffset.
  size_t tableEnd = kTableStart + size_t(frames) * 8;
  // Entries are absolute file positions. With frames from byte 12288 and a distance of 6221824,
  // entry 1 is 6234112.
  for (uint32_t i = 0; i < frames; ++i)
    put64(&h[kTableStart + size_t(i) * 8], uint64_t(i) * m_alignedFrameBytes + uint64_t(m_dataOffset));
  fillPattern(&h[tableEnd], h.size() - tableEnd);
  uint32_t code = 0;
  if (!writeAt(m_hFile, 0, h.data(), uint32_t(h.size()), &code)) {
    warn("Unable to write header");
    return code;
  }
  return 0;
}

// Refuses frames without a table slot, turns bottom-up pictures, and leaves the write itself to
// the base class.
uint32_t CMFIHSS::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov)
{
  if (frame >= m_tableFrames) {
    errorf("Frame %u is beyond the %u frames this file's table was made for", frame, m_tableFrames);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  uint32_t r;
  if (m_bottomUpCaller && rec->data && std::max(rec->capacity, rec->length) >= m_frameBytes) {
    // The file keeps rows top first: a bottom-up picture is turned in our
    // own buffer, never in the caller's.
    const XJQVIDEO& v = videoHolder()->format.video;
    // Relies on the stored height being negative, the top-first form: -1080 gives 1080 rows.
    uint32_t rows = uint32_t(-int64_t(v.bmi.height));
    uint32_t pitch = rows ? m_frameBytes / rows : 0;
    m_flip.resize(m_frameBytes);
    for (uint32_t y = 0; y < rows; ++y)
      memcpy(&m_flip[size_t(y) * pitch], rec->data + size_t(rows - 1 - y) * pitch, pitch);
    // The base class gets a copy of the record pointing at the turned picture, so the caller's
    // data pointer and sizes stay as they were.
    DFRAME copy = *rec;
    copy.data = m_flip.data();
    copy.capacity = copy.length = m_frameBytes;
    r = CMFRawFrame::WriteVideoData(frame, &copy, ov);
  } else {
    r = CMFRawFrame::WriteVideoData(frame, rec, ov);
  }
  // A pending write counts as written. The maximum keeps rewrites and late frames from lowering
  // the count: frame 5, then frame 2, leaves 6.
  if (r == 0 || r == kIoPending) m_framesWritten = std::max(m_framesWritten, frame + 1);
  return r;
}

uint32_t CMFIHSS::FinishWrite()
{
  if (!m_headerWritten) return 0;  // nothing was written: the file stays empty
  // Table and count cover everything up to the highest frame, including numbers the caller
  // skipped. The check in WriteVideoData keeps this within the reserved table.
  return buildAndWriteHeader(m_framesWritten);
}
