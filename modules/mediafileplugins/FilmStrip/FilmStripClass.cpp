/*
 * Reads and writes film strips, whose geometry sits in a big-endian trailer in the last 36 bytes
 * while frames start at byte 0. ReadHeader turns that trailer into the picture size, frame
 * distance and rate, and ReadVideoData then swaps red and blue in each picture it fetches. For
 * writing, SetFileInfo must first fix the caller's layout and the frame distance; WriteVideoData
 * converts and places each frame by its number, and FinishWrite puts the trailer behind the
 * highest one. The running m_framesWritten links the last two.
 */
#include "FilmStripClass.h"

#include <string.h>

#include <algorithm>

#include "pixconv_rgba.h"

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_FilmStrip",                      // tag
  "Film Strip",                         // type name
  64,                                   // type code
  CodecList::One,
  CodecVariant::F,
  PositionFlags::None,
  OverlappedVariant::None,
  "FilmStrip",
  "FilmStrip",
  "FilmStrip",
  "Unable to create FilmStrip file",
  "Unable to write rev 3 file header.",
  false,                                // no timecode
  false,                                // references name the frame
  true,                                 // a size query beyond the count answers 0
};

constexpr uint32_t kMaxSide = 32767;      // the trailer's fields are 16-bit
constexpr uint32_t kMaxWriteGap = 100000; // frames past the last a write may leave empty

// Bytes are widened before the shift: a plain uint8_t promotes to int, where a top byte of 0x80 or
// more shifted by 24 would run into the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
void put32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void put16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

} // namespace

CMFFilmStrip::CMFFilmStrip(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  presetPicture(486, 32, 2880, 1748160);
}

// Close is called here while the object is still a CMFFilmStrip; a virtual call made from the base
// destructor would no longer reach this class's FinishWrite.
CMFFilmStrip::~CMFFilmStrip() { Close(); }

// Accepts a file whose last 36 bytes begin with "Rand". Anything shorter, or a read that returns
// fewer than 36 bytes, is no match.
bool CMFFilmStrip::MatchFile(const char* path, KVHANDLE file)
{
  bool opened = false;
  KVHANDLE h = openForMatch(path, file, &opened);
  if (h == KV_INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  int64_t size = kvOSGetFileSizeEx(h, nullptr);
  if (size >= int64_t(kTrailerBytes)) {
    uint8_t t[kTrailerBytes];
    KV_OVERLAPPED ov{};
    int64_t at = size - kTrailerBytes;
    // The 64-bit position is split into two halves, so a trailer beyond 4 GB is found too.
    ov.Offset = uint32_t(uint64_t(at));
    ov.OffsetHigh = uint32_t(uint64_t(at) >> 32);
    uint32_t done = 0;
    ok = kvOSReadFile(h, t, kTrailerBytes, &done, &ov) && done == kTrailerBytes && memcmp(t, "Rand", 4) == 0;
  }
  // Only a handle that openForMatch reports as opened is closed; one passed in by the caller stays
  // open.
  if (opened) kvOSCloseFile(h);
  return ok;
}

uint32_t CMFFilmStrip::CheckFile(const char* path, uint32_t flags)
{
  return checkFileSignature(path, flags, MatchFile);
}

// Describes a single format, the same for every non-negative index of kind 0. Null outputs are
// skipped; name and description each need room for 17 bytes with the terminator.
uint32_t CMFFilmStrip::GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                                 uint32_t* reserved)
{
  if (int32_t(index) < 0 || kind != 0) return kFail;
  if (name) strcpy(name, "RGB Uncompressed");
  if (description) strcpy(description, "RGB Uncompressed");
  if (flags) *flags = 0x10000023u;
  if (reserved) *reserved = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFFilmStrip::ReadHeader()
{
  if (m_fileSize < int64_t(kTrailerBytes)) {
    warnf("%s is too short for a film-strip trailer", m_fileName);
    return kFail;
  }
  uint8_t t[kTrailerBytes];
  uint32_t code = 0;
  if (!readAt(m_hFile, m_fileSize - kTrailerBytes, t, kTrailerBytes, &code) || memcmp(t, "Rand", 4) != 0) {
    warnf("%s has no film-strip trailer", m_fileName);
    return kFail;
  }
  uint64_t count = be32(t + 4);
  uint32_t width = be16(t + 12), height = be16(t + 14), leading = be16(t + 16), fps = be16(t + 18);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    warnf("%s: trailer gives a picture of %ux%u", m_fileName, width, height);
    return kFail;
  }
  // Computed in 64 bits. A 720x486 picture takes 1399680 bytes; with 16 leading rows the next
  // frame starts 720 * 502 * 4 = 1445760 bytes after it.
  uint64_t image = uint64_t(width) * height * 4;
  uint64_t stride = uint64_t(width) * (height + leading) * 4;
  // Only whole pictures before the trailer count; the last needs no leading.
  uint64_t room = uint64_t(m_fileSize) - kTrailerBytes;
  uint64_t held = framesHeld(room, 0, image, stride);
  // The trailer's count is only an upper limit: a shortened file still opens with the frames it
  // really holds, and fails only if there is none.
  if (held < count) {
    if (held == 0) {
      warnf("%s holds no whole frame", m_fileName);
      return kFail;
    }
    warnf("%s: trailer counts %llu frames, the file holds %llu", m_fileName, (unsigned long long)count,
          (unsigned long long)held);
    count = held;
  }
  if (count == 0) {
    warnf("%s holds no frame", m_fileName);
    return kFail;
  }
  m_width = width;
  m_height = height;
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(width);
  v.bmi.height = -int32_t(height);  // rows top first
  v.bmi.bitCount = 32;
  v.bmi.compression = 0;
  v.fccHandler = 0;
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.bytesPerLine = width * 4;
  v.bmi.sizeImage = uint32_t(image);
  v.suggestedBufferSize = uint32_t(image);
  // The trailer keeps whole frames per second, so 23 and 29 are read as the fractional rates 23.98
  // and 29.97, which FinishWrite cuts down to those numbers.
  if (fps == 23) {
    v.rate = 2398;
    v.scale = 100;
  } else if (fps == 29) {
    v.rate = 2997;
    v.scale = 100;
  } else if (fps == 0) {
    warnf("%s: trailer gives no frame rate, taken as 30000/1001", m_fileName);
    v.rate = 30000;
    v.scale = 1001;
  } else {
    v.rate = fps;
    v.scale = 1;
  }
  v.length = uint32_t(count);
  m_dataOffset = 0;
  m_frameBytes = uint32_t(image);
  m_alignedFrameBytes = uint32_t(stride);
  return 0;
}

uint32_t CMFFilmStrip::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  uint32_t r = readPicture(frame, rec);
  if (r) return r;
  // Swaps in place, so it must run once, and only after a successful read. The leading rows are
  // not part of m_frameBytes and stay untouched.
  abgr2argb(rec->data, rec->data, m_frameBytes / 4);
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFFilmStrip::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!vid) return CMFRawFrame::SetFileInfo(channel, sys, vid, aud, info);
  if (pictureFixed()) return kFail;
  uint32_t width, height;
  pictureSize(*vid, &width, &height);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    errorf("A film strip cannot hold pictures of %dx%d", vid->bmi.width, vid->bmi.height);
    return kFail;
  }
  if ((vid->bmi.bitCount != 24 && vid->bmi.bitCount != 32) || (vid->bmi.compression != 0 && vid->bmi.compression != 3)) {
    errorf("A film strip is written from 24- or 32-bit RGB, not %u-bit pictures of code 0x%08X", vid->bmi.bitCount,
           vid->bmi.compression);
    return kFail;
  }
  m_callerBits = vid->bmi.bitCount;
  m_bottomUpCaller = vid->bmi.height > 0;
  // The depth is changed in a copy, so the caller's structure keeps its 24 or 32 bits.
  XJQVIDEO v = *vid;
  v.bmi.bitCount = 32;
  uint32_t r = CMFRawFrame::SetFileInfo(channel, sys, &v, aud, info);
  if (r) return r;
  m_width = width;
  m_height = height;
  // Caller rows are taken as packed, without padding to four bytes: a 24-bit row of 5 pixels is 15
  // bytes, not 16.
  m_callerBytes = width * height * (m_callerBits / 8);
  m_frameBytes = width * height * 4;
  m_alignedFrameBytes = width * (height + kWrittenLeading) * 4;
  m_dataOffset = 0;
  // Buffers are suggested in the caller's size, not the file's: 1049760 bytes for 24-bit 720x486,
  // although the file stores 1399680 for that picture.
  m_vidInfo.suggestedBufferSize = m_callerBytes;
  videoHolder()->format.video.suggestedBufferSize = m_callerBytes;
  m_framesWritten = 0;
  return 0;
}

// Converts one picture and writes it with its leading rows in a single block at frame times the
// frame distance, so frames may come in any order or again.
uint32_t CMFFilmStrip::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  // Either capacity or length may vouch for the buffer, so the larger of the two is compared.
  if (!rec->data || std::max(rec->capacity, rec->length) < m_callerBytes) {
    warnf("Frame record holds %u bytes, a frame needs %u", std::max(rec->capacity, rec->length), m_callerBytes);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  // Bounds how far a stray frame number can stretch the file: with nothing written yet, frame
  // 100000 is accepted and 100001 refused.
  if (frame > m_framesWritten + kMaxWriteGap) {
    errorf("Frame %u lies more than %u frames past the last written", frame, kMaxWriteGap);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  // The caller's picture becomes RGBA rows, top first, in our own buffer,
  // followed by the zeroed leading rows.
  std::vector<uint8_t> out(m_alignedFrameBytes, 0);
  const uint32_t step = m_callerBits / 8;
  const size_t srcPitch = size_t(m_width) * step;
  for (uint32_t y = 0; y < m_height; ++y) {
    // For a bottom-up picture of 486 rows, output row 0 comes from source row 485.
    const uint8_t* s = rec->data + size_t(m_bottomUpCaller ? m_height - 1 - y : y) * srcPitch;
    uint8_t* d = &out[size_t(y) * m_width * 4];
    if (step == 4) {
      // The swap that turns file pixels into the caller's order also works backwards, as
      // exchanging red and blue twice restores them.
      abgr2argb(d, s, m_width);
    } else {
      // 24-bit sources carry no alpha, so each pixel is made opaque.
      for (uint32_t x = 0; x < m_width; ++x, s += 3, d += 4) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      }
    }
  }
  uint32_t code = 0;
  if (!writeAt(m_hFile, int64_t(frame) * m_alignedFrameBytes, out.data(), m_alignedFrameBytes, &code)) {
    ErrOut("FilmStrip(0x%lX)", (unsigned long)kWriteFailed);
    return kWriteFailed;
  }
  // A rewritten frame counts once.
  m_framesWritten = std::max(m_framesWritten, frame + 1);
  return 0;
}

// Completes the file with the trailer, without which neither MatchFile nor ReadHeader accepts it.
// Frames skipped by the caller are included in the count, since it comes from the highest number.
uint32_t CMFFilmStrip::FinishWrite()
{
  if (m_framesWritten == 0) return 0;  // nothing written: no trailer
  const XJQVIDEO& v = videoHolder() ? videoHolder()->format.video : m_vidInfo;
  uint8_t t[kTrailerBytes] = {0};
  memcpy(t, "Rand", 4);
  put32(t + 4, m_framesWritten);
  put16(t + 8, 0);
  put16(t + 10, 30);
  put16(t + 12, m_width);
  put16(t + 14, m_height);
  put16(t + 16, kWrittenLeading);
  // Integer division drops the fraction: 30000/1001 is stored as 29 and read back as 2997/100. A
  // scale of 0 stores 0, which ReadHeader takes as 30000/1001.
  put16(t + 18, v.scale ? (v.rate & 0xFFFF) / v.scale : 0);
  // The trailer follows the last frame whatever order frames came in.
  uint32_t code = 0;
  // Readers look for the trailer at the file size less 36, so it has to be the last thing in the
  // file.
  if (!writeAt(m_hFile, int64_t(m_framesWritten) * m_alignedFrameBytes, t, kTrailerBytes, &code)) {
    warn("Unable to write rev 3 file header.");
    return code;
  }
  return 0;
}
