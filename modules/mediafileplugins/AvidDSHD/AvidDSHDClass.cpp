#include "AvidDSHDClass.h"

#include <string.h>

#include <algorithm>

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_AvidDSHD",                       // tag
  "Avid DSHD",                          // type name
  74,                                   // type code
  CodecList::One,
  CodecVariant::Y,
  PositionFlags::Assigning,
  OverlappedVariant::Polling,
  "AvidDSHD",
  "kvAvidDSHD",
  "kvAvidDSHD",
  "Unable to create avid ds hd file",
  "Unable to write avid ds hd header",
  false,                                // no timecode
  false,                                // references name the frame
  false,
};

constexpr uint32_t kFccUYVY = XJQ_FCC('U', 'Y', 'V', 'Y');
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kMaxWriteGap = 100000;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void putDouble(uint8_t* p, double d)
{
  uint64_t bits;
  memcpy(&bits, &d, 8);
  put32(p, uint32_t(bits));
  put32(p + 4, uint32_t(bits >> 32));
}

void cautionLog(const char* text) { ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(kvx_AvidSDHD): %s\n", text); }
void warningLog(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvx_AvidSDHD): %s\n", text); }

bool headerAcceptable(const uint8_t* h)
{
  uint32_t sector = le32(h + 176), aligned = le32(h + 184);
  return le32(h + 72) == 0 && le32(h + 96) == 0 && le32(h + 112) == 0 && le32(h + 124) == 0 && le32(h + 132) == 0 &&
         le32(h + 108) == 0x3FF00000u && sector >= 1 && sector <= 1048576 && sector % 512 == 0 && aligned % 512 == 0;
}

} // namespace

CMFAvidDSHD::CMFAvidDSHD(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  XJQVIDEO& v = m_vidInfo;
  v.fccHandler = v.bmi.compression;
  v.bmi.width = 1920;
  v.bmi.compression = kFcc2vuy;
  v.frame = {0, 0, 1920, 1080};
  presetPicture(1080, 16, 3840, 5184000);
  m_audInfo.wfx.formatTag = 0;
}

CMFAvidDSHD::~CMFAvidDSHD() { Close(); }

bool CMFAvidDSHD::MatchFile(const char* path, KVHANDLE file)
{
  std::vector<uint8_t> b(kHeaderBytes);
  return readMatchBytes(path, file, b.data(), kHeaderBytes) && headerAcceptable(b.data());
}

uint32_t CMFAvidDSHD::CheckFile(const char* path, uint32_t flags) { return checkFileSignature(path, flags, MatchFile); }

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFAvidDSHD::ReadHeader()
{
  m_header.assign(kHeaderBytes, 0);
  uint32_t code = 0;
  if (m_fileSize < int64_t(kHeaderBytes) || !readAt(m_hFile, 0, m_header.data(), kHeaderBytes, &code)) {
    warningLog("Unable to read avid ds hd header");
    return 0xFFFFFFEBu;
  }
  const uint8_t* h = m_header.data();
  if (!headerAcceptable(h)) {
    warnf("%s is not an Avid DS file", m_fileName);
    return kFail;
  }
  XJQVIDEO& v = m_vidInfo;
  switch (le32(h + 164)) {
  case 0x4037F9DCu: v.rate = 24000, v.scale = 1001; break;
  case 0x40380000u: v.rate = 24, v.scale = 1; break;
  case 0x40390000u: v.rate = 25, v.scale = 1; break;
  case 0x403E0000u: v.rate = 30, v.scale = 1; break;
  case 0x404DF853u: v.rate = 60000, v.scale = 1001; break;
  case 0x404E0000u: v.rate = 60, v.scale = 1; break;
  default: v.rate = 30000, v.scale = 1001; break;
  }
  uint32_t fourcc = le32(h + 16);
  uint32_t bits = le32(h + 20);
  int32_t sizeHeight = int32_t(le32(h + 44));
  uint32_t width = le32(h + 48);
  uint32_t height = sizeHeight < 0 ? uint32_t(-int64_t(sizeHeight)) : uint32_t(sizeHeight);
  m_readRgb = fourcc == 0;
  if (bits == 0) bits = m_readRgb ? 32 : 16;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || bits > 64 || bits % 8 != 0 ||
      (!m_readRgb && bits != 16)) {
    warnf("%s: header gives %ux%d pictures of %u bits", m_fileName, width, sizeHeight, bits);
    return kFail;
  }
  uint64_t image = uint64_t((bits * width + 15) / 16) * 2 * height;
  uint32_t frameSize = le32(h + 52);
  uint64_t fill = le32(h + 180);
  m_sectorBytes = le32(h + 176);
  uint64_t slot = fill + frameSize;
  if (frameSize < image || slot == 0 || slot > 0x7FFFFFFFu) {
    warnf("%s: frames of %u bytes cannot hold pictures of %llu", m_fileName, frameSize, (unsigned long long)image);
    return kFail;
  }
  // Slack in the frame beyond the picture lies in front of it (a YCbCr
  // picture of a larger frame).
  uint64_t slack = uint64_t(width) * height * 4 / 8;
  if (!m_readRgb && frameSize >= image + slack) fill += slack;
  if (fill + image > slot) {
    warnf("%s: a fill of %llu bytes leaves no room for the picture", m_fileName, (unsigned long long)fill);
    return kFail;
  }
  uint64_t length = le32(h + 56);
  uint64_t first = uint64_t(m_sectorBytes) + fill;
  if (!clampHeaderCount(&length, framesHeld(uint64_t(m_fileSize), first, image, slot))) return kFail;
  m_imageFill = uint32_t(fill);
  m_slot = uint32_t(slot);
  m_fieldFlag = le32(h + 156) == 2 || le32(h + 40) == 8;

  v.bmi.width = int32_t(width);
  v.bmi.height = m_readRgb ? -sizeHeight : int32_t(height);
  v.bmi.bitCount = uint16_t(bits);
  v.bmi.compression = m_readRgb ? 0 : kFcc2vuy;
  v.bmi.sizeImage = uint32_t(image);
  v.bytesPerLine = bits / 8 * width;
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.suggestedBufferSize = m_slot;
  v.length = uint32_t(length);
  m_frameBytes = uint32_t(image);
  m_alignedFrameBytes = m_slot;
  m_dataOffset = first;
  return 0;
}

int64_t CMFAvidDSHD::FrameOffset(uint32_t frame) { return int64_t(frame) * m_slot + m_dataOffset; }

uint32_t CMFAvidDSHD::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!holdsPicture(rec)) return kFail;
  int64_t at = FrameOffset(frame);
  uint32_t code = 0;
  if (!readAt(m_hFile, at, rec->data, m_frameBytes, &code)) {
    ErrOut("GEN: Read failed at 0x%lX%08XL, error = 0x%08lX", (unsigned long)(uint64_t(at) >> 32), uint32_t(at),
           (unsigned long)code);
    return (code & 0x80000000u) ? code : kFail;
  }
  rec->length = m_frameBytes;
  if (m_fieldFlag) rec->flags |= kFrameFlagProgressive;
  rec->flags = (rec->flags & ~0xA0000000u) | DFRAME_F_VALID;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFAvidDSHD::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (aud) {
    error("An Avid DS file holds no sound");
    return kFail;
  }
  if (!vid) return CMFRawFrame::SetFileInfo(channel, sys, vid, aud, info);
  if (pictureFixed()) return kFail;
  uint32_t width, height;
  pictureSize(*vid, &width, &height);
  bool yuv = vid->bmi.compression == kFcc2vuy || vid->bmi.compression == kFccUYVY;
  bool rgb = vid->bmi.compression == 0 && (vid->bmi.bitCount == 24 || vid->bmi.bitCount == 32);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || (!yuv && !rgb) || (yuv && width % 2)) {
    errorf("An Avid DS file cannot hold %dx%d pictures of %u bits, code 0x%08X", vid->bmi.width, vid->bmi.height,
           vid->bmi.bitCount, vid->bmi.compression);
    return kFail;
  }
  CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  XJQVIDEO v = *vid;
  v.bmi.bitCount = yuv ? 16 : vid->bmi.bitCount;
  v.bmi.compression = yuv ? kFcc2vuy : 0;
  v.fccHandler = yuv ? kFccUYVY : 0;
  v.bmi.sizeImage = width * height * (v.bmi.bitCount / 8);
  v.bytesPerLine = width * (v.bmi.bitCount / 8);
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.suggestedBufferSize = roundUp(v.bmi.sizeImage, 4096);
  v.length = 0;
  m_vidInfo = v;
  if (!allocHolder(0, MFSTREAM_VIDEO)) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  videoHolder()->format.video = v;
  videoHolder()->nextFrame = 0;
  m_videoMask = 1;
  m_frameBytes = v.bmi.sizeImage;
  m_slot = m_alignedFrameBytes = v.suggestedBufferSize;
  m_sectorBytes = 4096;
  m_imageFill = m_slot - m_frameBytes;
  m_dataOffset = int64_t(m_sectorBytes) + m_imageFill;
  m_framesWritten = 0;
  return WriteHeader() ? kFail : 0;
}

uint32_t CMFAvidDSHD::vidType() const
{
  const XJQVIDEO& v = m_vidInfo;
  uint32_t h = v.bmi.height < 0 ? uint32_t(-int64_t(v.bmi.height)) : uint32_t(v.bmi.height);
  if (v.bmi.width > 960) return 64;
  if (h == 480) return 1;
  if (h == 576 || h == 608) return 4;
  return 2;
}

uint32_t CMFAvidDSHD::WriteHeader()
{
  const XJQVIDEO& v = m_vidInfo;
  const bool rgb = v.bmi.compression == 0;
  const uint32_t type = vidType();
  std::vector<uint8_t> hb(kHeaderBytes, 0);
  uint8_t* h = hb.data();
  put32(h + 0, 216);
  put32(h + 4, 6);
  put32(h + 8, 32);
  put32(h + 12, 0x20000000u);
  put32(h + 16, v.fccHandler);
  put32(h + 20, v.bmi.bitCount);
  static const uint32_t yuvMasks[4] = {0xFF00FF00u, 0xFFu, 0xFF0000u, 0};
  static const uint32_t rgbMasks[4] = {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u};
  for (int i = 0; i < 4; ++i) put32(h + 24 + 4 * i, rgb ? rgbMasks[i] : yuvMasks[i]);
  put32(h + 40, (type == 2 || type == 4) ? 3 : (m_progressive || v.fileType == 1) ? 8 : 3);
  int32_t sizeHeight = rgb ? -v.bmi.height : v.bmi.height;
  put32(h + 44, uint32_t(sizeHeight));
  put32(h + 48, uint32_t(v.bmi.width));
  put32(h + 52, v.bmi.sizeImage);
  put32(h + 56, m_framesWritten);
  uint64_t vidSize = uint64_t(m_slot) * m_framesWritten;
  put32(h + 64, uint32_t(vidSize));
  put32(h + 68, uint32_t(vidSize >> 32));
  put32(h + 100, 1);
  put32(h + 108, 0x3FF00000u);
  put32(h + 140, 0x870F0EB1u);
  put32(h + 144, 0x11D20D16u);
  put32(h + 148, 0xA000AA91u);
  put32(h + 152, 0x7D363E24u);
  put32(h + 156, type);
  double rate;
  uint32_t whole = v.scale ? v.rate / v.scale : 0;
  // Standard-definition pictures keep their system's rate: 576 lines are
  // 25, 486 lines 30000/1001, whatever the record says.
  if (type == 4) rate = 25;
  else if (type == 2) rate = 30000.0 / 1001;
  else if (v.scale == 1001) rate = v.rate == 60000 ? 60000.0 / 1001 : v.rate == 24000 ? 24000.0 / 1001 : 30000.0 / 1001;
  else if (v.scale == 100 && v.rate == 2997) rate = 30000.0 / 1001;
  else if (whole == 23) rate = 24000.0 / 1001;
  else if (whole == 24) rate = 24;
  else if (whole == 25 || whole == 50) rate = 25;
  else if (whole == 30) rate = 30;
  else if (whole == 59) rate = 60000.0 / 1001;
  else if (whole == 60) rate = 60;
  else rate = 30000.0 / 1001;
  putDouble(h + 160, rate);
  put32(h + 168, type == 64 ? 16 : 4);
  put32(h + 172, type == 64 ? 9 : 3);
  put32(h + 176, m_sectorBytes);
  put32(h + 180, m_imageFill);
  uint32_t product = uint32_t(v.bmi.width) * uint32_t(sizeHeight) * v.bmi.bitCount;
  put32(h + 184, type == 2 ? 0 : uint32_t((uint64_t(product) / 8 + 4095) / 4096 + 1) * 4096);
  if (v.fccHandler == kFccUYVY) {
    put32(h + 196, type == 64 ? 0xDE438CF5u : 0xDE438CF2u);
    put32(h + 200, 0x11D3E948u);
    put32(h + 204, 0xA0001A90u);
    put32(h + 208, 0x44031924u);
  } else {
    put32(h + 196, 0x0CB9135Cu);
    put32(h + 200, 0x11CE5A29u);
    put32(h + 204, 0xAA00BCBAu);
    put32(h + 208, 0x84926200u);
  }
  put32(h + 212, type == 1 ? 2 : type == 2 ? 0 : type == 4 ? 1 : (m_progressive || v.fileType != 0) ? 2 : 1);
  uint32_t code = 0;
  if (!writeAt(m_hFile, 0, h, kHeaderBytes, &code)) {
    warningLog("Unable to write avid ds hd header");
    return kFail;
  }
  // The fill in front of frame 0.
  uint64_t end = uint64_t(m_sectorBytes) + m_imageFill;
  if (end > kHeaderBytes) {
    std::vector<uint8_t> ff(size_t(end - kHeaderBytes), 0xFF);
    if (!writeAt(m_hFile, kHeaderBytes, ff.data(), uint32_t(ff.size()), &code))
      cautionLog("Unable to write header->frame 0xff ");
  }
  return 0;
}

uint32_t CMFAvidDSHD::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED* ov)
{
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO) {
    ErrMsgOut(kNoStream, "kvAvidDSHD", 0, 0, 0, 0);
    return kFail;
  }
  // The header was written by SetFileInfo.
  m_headerWritten = true;
  return CMFRawFrame::Write(frame, count, channelMask, type, rec, ov);
}

uint32_t CMFAvidDSHD::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov)
{
  if (frame > m_framesWritten + kMaxWriteGap) {
    errorf("Frame %u lies more than %u frames past the last written", frame, kMaxWriteGap);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  // The picture and the next slot's fill, the fill from our own zeroed
  // buffer.
  uint32_t r = CMFRawFrame::WriteVideoData(frame, rec, ov);
  if (r && r != kIoPending) return kFail;
  if (rec->flags & kFrameFlagProgressive) m_progressive = true;
  rec->length = m_frameBytes;
  m_framesWritten = std::max(m_framesWritten, frame + 1);
  return r;
}

uint32_t CMFAvidDSHD::FinishWrite()
{
  if (!videoHolder()) return 0;
  uint32_t r = WriteHeader();
  // The last write's trailing fill belongs to no frame.
  if (m_framesWritten) {
    int64_t end = int64_t(m_sectorBytes) + m_imageFill + int64_t(m_framesWritten) * m_slot - m_imageFill;
    if (kvOSSeek(m_hFile, end) < 0 || !kvOSSetEndOfFile(m_hFile)) warn("Unable to cut the fill after the last frame");
  }
  return r;
}

uint32_t CMFAvidDSHD::Close()
{
  uint32_t r = CMFRawFrame::Close();
  return r;
}

// ---------------------------------------------------------------------------
// Codec-option family

uint32_t CMFAvidDSHD::GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                                uint32_t* reserved)
{
  auto fill = [&](const char* n, const char* d, uint32_t f) {
    if (name) strcpy(name, n);
    if (description) strcpy(description, d);
    if (flags) *flags = f;
    if (reserved) *reserved = 0;
  };
  if (kind == 0 && int32_t(index) < 0) {
    fill("Uncompressed PCM", "Uncompressed PCM audio 1..x channels interleaved", 0x10000040u);
    return 0;
  }
  if (kind == 0) {
    fill("8-Bit 4:2:2 Component Y'CbCr", "8-Bit 4:2:2 Component Y'CbCr", 0x10000023u);
    return kFccUYVY;
  }
  if (kind == 1) {
    fill("RGB Uncompressed", "RGB Uncompressed", 0x10000023u);
    return 0;
  }
  return kFail;
}

uint32_t CMFAvidDSHD::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* valueType, uint32_t* minimum,
                                      uint32_t* maximum, char* name, char* unit, uint32_t* adjustable)
{
  const char* n = option == 2 ? "Height" : option == 3 ? "Width" : option == 4 ? "Bit Count" : nullptr;
  if (!n) {
    if (name) *name = 0;
    if (unit) *unit = 0;
    if (valueType) *valueType = 0;
    if (adjustable) *adjustable = 0;
    return kFail;
  }
  static const uint32_t lo[] = {720, 1280, 16}, hi[] = {1080, 1920, 32};
  if (name) strcpy(name, n);
  if (unit) strcpy(unit, option == 4 ? "Bits" : "Pixels");
  if (minimum) *minimum = lo[option - 2];
  if (maximum) *maximum = hi[option - 2];
  if (valueType) *valueType = 32;
  if (adjustable) *adjustable = 1;
  return 0;
}

uint32_t CMFAvidDSHD::GetItem(uint32_t item)
{
  if (item == 2) return uint32_t(m_vidInfo.bmi.height);
  if (item == 3) return uint32_t(m_vidInfo.bmi.width);
  if (item == 4) return m_vidInfo.bmi.bitCount;
  return kFail;
}

uint32_t CMFAvidDSHD::SetCodecOption(uint32_t, uint32_t reserved, uint32_t option, uint32_t value,
                                     CODEC_DESCRIPTION*)
{
  if (value == kFail) return GetItem(option);
  XJQVIDEO& v = m_vidInfo;
  if (option == 2) {
    int32_t req = int32_t(value) < 0 ? -int32_t(value) : int32_t(value);
    int32_t h;
    if (req > v.bmi.height) h = req > 720 ? 1080 : req > 576 ? 720 : req > 486 ? 576 : req > 480 ? 486 : 480;
    else h = req < 486 ? 480 : req < 576 ? 486 : req < 720 ? 576 : req < 1080 ? 720 : 1080;
    v.bmi.height = h;
    return uint32_t(h);
  }
  if (option == 3) {
    int32_t req = int32_t(value);
    int32_t w;
    if (req > v.bmi.width) w = req > 1280 ? 1920 : req > 720 ? 1280 : 720;
    else w = req < 1280 ? 720 : req < 1920 ? 1280 : 1920;
    v.bmi.width = w;
    return uint32_t(w);
  }
  if (option == 4) {
    v.bmi.bitCount = reserved ? 16 : 32;
    return v.bmi.bitCount;
  }
  return kFail;
}
