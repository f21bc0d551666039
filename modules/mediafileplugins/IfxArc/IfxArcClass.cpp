/*
 * Reads and writes raw RGB picture files whose big-endian header begins with "NIRV". Opening
 * checks that header, derives the frame count from the file size and sets the sizes that
 * ReadVideoData then relies on. Reading hands the stored bytes straight to the caller or, for
 * codes 10 and 103, passes them through m_work for conversion. Writing starts with SetFileInfo,
 * which fixes size, format and rate code; WriteHeader stores them and WriteVideoData puts the rows
 * top first. Both directions use m_work, whose content lasts for one frame only.
 */
#include "IfxArcClass.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "pixconv.h"

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_IfxArc",                         // tag
  "IFX Arc Video",                      // type name
  128,                                  // type code
  CodecList::Two,
  CodecVariant::N,
  PositionFlags::Marking,
  OverlappedVariant::TwoHandle,
  "IfxArc",
  "kvIfxArc",
  "IfxArc",
  "Unable to create IfxArc file",
  "Unable to write IfxArc header",
  true,                                 // timecode words
  true,                                 // references name the whole file
  true,                                 // a size query beyond the count answers 0
};

constexpr uint32_t kMatchBytes = 1156;
constexpr uint32_t kMaxSide = 32768;
// Bounds how far a write may jump ahead: a frame's offset follows from its number, so a stray
// number would stretch the file enormously.
constexpr uint32_t kMaxWriteGap = 100000;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// MatchFile and ReadHeader share this list, so a file that matched is not turned down for its
// format on opening. A code added here also needs its bytes per pixel and a switch case in
// ReadHeader, or it is treated as plain 32-bit RGB.
bool knownFormat(uint32_t code)
{
  return code == 3 || code == 4 || code == 10 || code == 15 || code == 103 || code == 104;
}

// 8-bit channel value of every half-float bit pattern: [0, 1] over 0..255,
// rounded; negatives and NaN give 0, values above 1 give 255.
const uint8_t* halfTable()
{
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(65536);
    for (uint32_t h = 0; h < 65536; ++h) {
      // Five exponent bits and ten mantissa bits. For 0x3800 e is 14 and m is 0, so v is 1024 *
      // 2^-11 = 0.5, and 127.5 rounds to 128.
      uint32_t e = (h >> 10) & 31, m = h & 1023;
      double v;
      if (e == 0) v = ldexp(double(m), -24);
      else if (e == 31) v = m ? -1.0 : 1e9;
      else v = ldexp(double(m | 1024), int(e) - 25);
      if (h & 0x8000) v = -v;
      t[h] = v <= 0 ? 0 : v >= 1 ? 255 : uint8_t(lround(v * 255.0));
    }
    return t;
  }();
  return table.data();
}

} // namespace

CMFIfxArc::CMFIfxArc(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  presetPicture(486, 16, 1440, 874080);
}

// Close runs here because in the base destructor virtual calls no longer reach this class's
// overrides, such as FinishWrite.
CMFIfxArc::~CMFIfxArc() { Close(); }

bool CMFIfxArc::MatchFile(const char* path, KVHANDLE file)
{
  uint8_t b[kMatchBytes];
  // b is uninitialised until readMatchBytes succeeds, so the comparisons must stay behind it in
  // the && chain.
  return readMatchBytes(path, file, b, kMatchBytes) && memcmp(b, "NIRV", 4) == 0 && knownFormat(be32(b + 20));
}

uint32_t CMFIfxArc::CheckFile(const char* path, uint32_t flags)
{
  return checkFileNoWriteOnly(path, flags, MatchFile);
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFIfxArc::ReadHeader()
{
  m_header.assign(kHeaderBytes, 0);
  uint32_t code = 0;
  if (m_fileSize < int64_t(kHeaderBytes) || !readAt(m_hFile, 0, m_header.data(), kHeaderBytes, &code)) {
    warnf("%s is too short for an IfxArc header", m_fileName);
    return kFail;
  }
  const uint8_t* h = m_header.data();
  if (memcmp(h, "NIRV", 4) != 0) {
    warnf("%s has no IfxArc signature", m_fileName);
    return kFail;
  }
  uint32_t width = be32(h + 4);
  int32_t rawHeight = int32_t(be32(h + 8));
  // Negating in 64 bits avoids overflow for the lowest int32 value. The sign is then dropped: row
  // order comes from the word at byte 40.
  uint32_t height = rawHeight < 0 ? uint32_t(-int64_t(rawHeight)) : uint32_t(rawHeight);
  uint32_t format = be32(h + 20);
  if (!knownFormat(format)) {
    warnf("%s: pixel format code %u is not one this reader knows", m_fileName, format);
    return kFail;
  }
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    warnf("%s: header gives a picture of %ux%d", m_fileName, width, rawHeight);
    return kFail;
  }
  uint64_t pixels = uint64_t(width) * height;
  // Code 103 stores three 16-bit halves, 6 bytes a pixel, though ReadVideoData delivers 4. At
  // 1920x1080 that is 12441600 bytes, rounded up to a stride of 12451840.
  uint64_t fileBytes = pixels * (format == 3 ? 3 : format == 103 ? 6 : 4);
  uint64_t stride = roundUp(fileBytes, kFrameUnit);
  // The sizes go into 32-bit fields below, so this limit must hold before the casts. The largest
  // sides with 6-byte pixels would give 6442450944 bytes.
  if (stride >= 0xFFFF0000ull) {
    warnf("%s: frames of %llu bytes are too large", m_fileName, (unsigned long long)fileBytes);
    return kFail;
  }
  uint64_t count = framesHeld(uint64_t(m_fileSize), kFirstFrame, fileBytes, stride);
  if (count == 0) {
    warnf("%s holds no whole frame", m_fileName);
    return kFail;
  }
  if (count > 0xFFFFFFF0ull) count = 0xFFFFFFF0ull;

  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(width);
  v.bmi.height = -int32_t(height);
  if (be32(h + 40) != 0) v.bmi.height = int32_t(height);
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.bmi.size = 40;
  v.bmi.compression = 0;
  v.fccHandler = 0;
  v.bmi.bitCount = 32;
  v.bytesPerLine = 4 * width;
  switch (format) {
  case 3:
    v.bmi.bitCount = 24;
    v.bytesPerLine = 3 * width;
    break;
  case 4:
  case 15: {
    v.bmi.compression = 3;  // bit fields
    // The structure size grows by the masks after the 40 bytes: four of 4 bytes give 56, three
    // give 52. Code 15 reports 24 bits yet keeps bytesPerLine and sizeImage at 4 bytes a pixel.
    v.bmi.size = format == 4 ? 56 : 52;
    v.bmi.bitCount = format == 4 ? 32 : 24;
    static const uint32_t masks4[4] = {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    static const uint32_t masks15[4] = {0x0000FF00u, 0x00FF0000u, 0xFF000000u, 0x000000FFu};
    // The masks follow the 40-byte picture header, where the palette starts.
    memcpy(v.palette, format == 4 ? masks4 : masks15, sizeof(masks4));
    break;
  }
  case 10:
    v.bmi.bitCount = 30;
    v.bmi.compression = 0x5230314Cu;  // 'R01L', first character highest
    v.fccHandler = v.bmi.compression;
    break;
  default:
    break;
  }
  v.bmi.sizeImage = uint32_t(pixels * (format == 3 ? 3 : 4));
  v.suggestedBufferSize = uint32_t(stride);
  switch (be32(h + 112)) {
  case 23: v.rate = 24000, v.scale = 1001; break;
  case 24: v.rate = 24, v.scale = 1; break;
  case 25: v.rate = 25, v.scale = 1; break;
  case 30: v.rate = 30, v.scale = 1; break;
  // Catches code 29, which SetFileInfo chooses for 30000/1001, along with unknown codes.
  default: v.rate = 30000, v.scale = 1001; break;
  }
  v.length = uint32_t(count);
  m_format = format;
  m_width = width;
  m_height = height;
  m_fileFrameBytes = uint32_t(fileBytes);
  m_frameBytes = v.bmi.sizeImage;
  m_alignedFrameBytes = uint32_t(stride);
  m_dataOffset = kFirstFrame;
  return 0;
}

uint32_t CMFIfxArc::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov)
{
  if (!holdsPicture(rec)) return kFail;
  const int64_t offset = FrameOffset(frame);
  uint32_t code = 0;
  if (m_format == 10 || m_format == 103) {
    // Converted frames are read whole before they are converted, so an
    // overlapped request never converts data that has not arrived.
    m_work.resize(m_fileFrameBytes);
    if (!readAt(m_hFile, offset, m_work.data(), m_fileFrameBytes, &code)) {
      warn("Unable to read video frame");
      return code;
    }
    if (m_format == 10) {
      ccnvt_flip_vert(rec->data, m_work.data(), int32_t(m_width), int32_t(m_height), int32_t(4 * m_width));
    } else {
      const uint8_t* t = halfTable();
      const uint8_t* s = m_work.data();
      uint8_t* d = rec->data;
      // A stored pixel is three big-endian halves. The first lands in byte 2 and the last in byte
      // 0, which gives BGRX with a zero fourth byte.
      for (uint64_t i = 0, n = uint64_t(m_width) * m_height; i < n; ++i, s += 6, d += 4) {
        d[0] = t[uint32_t(s[4]) << 8 | s[5]];
        d[1] = t[uint32_t(s[2]) << 8 | s[3]];
        d[2] = t[uint32_t(s[0]) << 8 | s[1]];
        d[3] = 0;
      }
    }
  } else if (ov && m_overlapFile != KV_INVALID_HANDLE_VALUE) {
    ov->Offset = uint32_t(uint64_t(offset));
    ov->OffsetHigh = uint32_t(uint64_t(offset) >> 32);
    uint32_t done = 0;
    if (!kvOSReadFile(m_overlapFile, rec->data, m_frameBytes, &done, ov)) {
      code = kvOSGetLastError();
      // A pending request counts as success, since its data arrives later. An error code of 0
      // becomes kFail, because returning 0 would mean success.
      if (code != kIoPending) return code ? code : kFail;
    }
  } else if (!readAt(m_hFile, offset, rec->data, m_frameBytes, &code)) {
    warn("Unable to read video frame");
    return code;
  }
  rec->length = m_frameBytes;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFIfxArc::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (aud) {
    error("An IfxArc file holds no sound");
    return kFail;
  }
  if (!vid) return CMFRawFrame::SetFileInfo(channel, sys, vid, aud, info);
  if (pictureFixed()) return kFail;
  uint32_t width, height;
  pictureSize(*vid, &width, &height);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    errorf("An IfxArc file cannot hold pictures of %dx%d", vid->bmi.width, vid->bmi.height);
    return kFail;
  }
  if ((vid->bmi.bitCount != 24 && vid->bmi.bitCount != 32) || vid->bmi.compression != 0) {
    errorf("An IfxArc file is written from 24- or 32-bit RGB, not %u-bit pictures of code 0x%08X",
           vid->bmi.bitCount, vid->bmi.compression);
    return kFail;
  }
  uint32_t rate = vid->rate, scale = vid->scale;
  // Apart from the two 1001 rates, only exact ratios pass: 50/2 gives code 25. Testing scale first
  // keeps the remainder from dividing by zero.
  if (rate == 24000 && scale == 1001) m_rateCode = 23;
  else if (rate == 30000 && scale == 1001) m_rateCode = 29;
  else if (scale && rate % scale == 0 && (rate / scale == 24 || rate / scale == 25 || rate / scale == 30))
    m_rateCode = rate / scale;
  else {
    errorf("An IfxArc file cannot keep a frame rate of %u/%u", rate, scale);
    return kFail;
  }
  m_bottomUpCaller = vid->bmi.height > 0;
  uint32_t r = CMFRawFrame::SetFileInfo(channel, sys, vid, nullptr, info);
  if (r) return r;
  m_width = width;
  m_height = height;
  m_format = vid->bmi.bitCount == 24 ? 3 : 104;
  m_frameBytes = width * height * (vid->bmi.bitCount / 8);
  // For 1440x486 in 24 bits a frame has 2099520 bytes and the next begins 2162688 bytes later, 33
  // units of 64 KiB.
  m_alignedFrameBytes = roundUp(m_frameBytes, kFrameUnit);
  m_dataOffset = kFirstFrame;
  m_vidInfo.suggestedBufferSize = m_alignedFrameBytes;
  videoHolder()->format.video.suggestedBufferSize = m_alignedFrameBytes;
  return 0;
}

uint32_t CMFIfxArc::WriteHeader()
{
  // The header region is the first 64 KiB: signature, picture, format and
  // rate, zero elsewhere.
  std::vector<uint8_t> h(kFirstFrame, 0);
  memcpy(h.data(), "NIRV", 4);
  put32(&h[4], m_width);
  put32(&h[8], m_height);
  put32(&h[20], m_format);
  // Zero here makes ReadHeader report rows top first, the order WriteVideoData stores them in.
  put32(&h[40], 0);
  put32(&h[112], m_rateCode);
  uint32_t code = 0;
  if (!writeAt(m_hFile, 0, h.data(), uint32_t(h.size()), &code)) {
    warn("Unable to write IfxArc header");
    return code;
  }
  return 0;
}

// Rewrites the header only if one was written before. Nothing in it depends on the number of
// frames, which ReadHeader derives from the file size.
uint32_t CMFIfxArc::FinishWrite() { return m_headerWritten ? WriteHeader() : 0; }

uint32_t CMFIfxArc::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov)
{
  const tagMFSTREAMHOLDER* holder = videoHolder();
  if (frame > holder->format.video.length + kMaxWriteGap) {
    errorf("Frame %u lies more than %u frames past the last written", frame, kMaxWriteGap);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  // A missing or too small buffer goes to the base class unturned, because the flip below reads
  // m_frameBytes bytes from it.
  if (!m_bottomUpCaller || !rec->data || std::max(rec->capacity, rec->length) < m_frameBytes)
    return CMFRawFrame::WriteVideoData(frame, rec, ov);
  // Rows are kept top first; a bottom-up picture is turned in our buffer.
  m_work.resize(m_frameBytes);
  ccnvt_flip_vert(m_work.data(), rec->data, int32_t(m_width), int32_t(m_height), int32_t(m_frameBytes / m_height));
  DFRAME copy = *rec;
  copy.data = m_work.data();
  copy.capacity = copy.length = m_frameBytes;
  // Null replaces ov because m_work is reused for the next frame; a write still in flight would
  // pick up that frame's rows.
  return CMFRawFrame::WriteVideoData(frame, &copy, nullptr);
}
