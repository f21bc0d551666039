#include "DvsClass.h"

#include <string.h>
#include <time.h>

#include <algorithm>

#include "pixconv.h"

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_Dvs",                            // tag
  "DVS Audio Video",                    // type name
  58,                                   // type code
  CodecList::Two,
  CodecVariant::N,
  PositionFlags::Marking,
  OverlappedVariant::None,
  "kvx_Dvs",
  "kvx_Dvs",
  "kvx_Dvs",
  "Unable to create dvs file",
  "error creating header for dvs file...",
  false,                                // no timecode
  false,                                // references name the frame
  true,                                 // a size query beyond the count answers 0
};

constexpr uint32_t kFccV210 = 0x30313276u;  // 'v210', first character in the lowest byte
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kMaxWriteGap = 100000;
constexpr uint32_t kBlock = 4096;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t v210Pitch(uint32_t width) { return (width + 47) / 48 * 128; }

} // namespace

CMFDvs::CMFDvs(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.compression = v.fccHandler = kFcc2vuy;
  presetPicture(486, 16, 1440, 874080);
  m_audInfo.wfx.formatTag = 0;
}

CMFDvs::~CMFDvs() { Close(); }

bool CMFDvs::MatchFile(const char* path, KVHANDLE file)
{
  uint8_t b[kFieldBytes];
  return readMatchBytes(path, file, b, kFieldBytes) && (memcmp(b, "DVSFILE", 8) == 0 || memcmp(b, "Boxx8", 6) == 0);
}

uint32_t CMFDvs::CheckFile(const char* path, uint32_t flags) { return checkFileSignature(path, flags, MatchFile); }

uint32_t CMFDvs::GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                           uint32_t* reserved)
{
  auto fill = [&](const char* n, const char* d, uint32_t f) {
    if (name) strcpy(name, n);
    if (description) strcpy(description, d);
    if (flags) *flags = f;
    if (reserved) *reserved = 0;
  };
  if (int32_t(kind) < 0) {
    if (index != 0) return kFail;
    fill("Uncompressed PCM", "Uncompressed PCM audio 1..x channels interleaved", 0x10000040u);
    return 0;
  }
  if (index == 0) {
    fill("8-Bit 4:2:2 Component Y'CbCr", "8-Bit 4:2:2 Component Y'CbCr", 0x10000023u);
    return 0x32767579u;
  }
  if (index == 1) {
    fill("10-Bit 4:2:2 Component Y'CbCr", "10-Bit 4:2:2 Component Y'CbCr", 0x10000023u);
    return 0x76323130u;
  }
  return kFail;
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFDvs::ReadHeader()
{
  uint8_t magic[8] = {0};
  uint32_t code = 0;
  if (m_fileSize < int64_t(kFieldBytes) || !readAt(m_hFile, 0, magic, 8, &code)) {
    warn("Not a supported DVS file");
    return kFail;
  }
  if (memcmp(magic, "DVSFILE", 8) == 0) return readDvsHeader();
  if (memcmp(magic, "Boxx8", 6) == 0) return readBoxxHeader();
  warn("Not a supported DVS file");
  return kFail;
}

uint32_t CMFDvs::readDvsHeader()
{
  m_fields.assign(kFieldBytes, 0);
  uint32_t code = 0;
  if (!readAt(m_hFile, 0, m_fields.data(), kFieldBytes, &code)) {
    warn("Unable to read file header.");
    return code;
  }
  const uint8_t* h = m_fields.data();
  uint64_t count = le32(h + 20);
  m_frameSize = le32(h + 24);
  uint64_t first = le32(h + 28);
  m_videoOffset = le32(h + 40);
  m_videoBlock = le32(h + 44);
  m_audioOffset0 = le32(h + 56);
  m_audioBlock = le32(h + 88);
  uint32_t width = le32(h + 128), height = le32(h + 132);
  m_bits = le32(h + 136);
  m_fps = le32(h + 140);
  m_mode = le32(h + 144);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || (m_bits != 8 && m_bits != 10) ||
      m_fps == 0 || m_fps > 1000) {
    warnf("%s: header gives %ux%u pictures of %u bits at %u frames a second", m_fileName, width, height, m_bits,
          m_fps);
    return kFail;
  }
  XJQVIDEO& v = m_vidInfo;
  v.bmi.compression = v.fccHandler = 0;
  bool rgb = false;
  switch (m_mode) {
  case 0:
  case 16:
    v.bmi.bitCount = uint16_t(m_bits);
    v.bytesPerLine = width * ((m_bits + 7) / 8);
    break;
  case 1:
  case 10:
  case 13:
    v.bmi.bitCount = 24;
    v.bytesPerLine = 3 * width;
    rgb = true;
    break;
  case 5:
  case 11:
  case 14:
    v.bmi.bitCount = 32;
    v.bytesPerLine = 4 * width;
    rgb = true;
    break;
  case 4:
  case 7:
  case 8:
    warnf("%s: colour mode %u (with key or 4:4:4) is not read", m_fileName, m_mode);
    return kFail;
  default:
    // 4:2:2 Y'CbCr: 8-bit as '2vuy', 10-bit as 'v210' rows.
    v.bmi.bitCount = 16;
    v.bmi.compression = v.fccHandler = m_bits == 8 ? kFcc2vuy : kFccV210;
    v.bytesPerLine = m_bits == 8 ? 2 * width : v210Pitch(width);
    break;
  }
  uint64_t image = uint64_t(v.bytesPerLine) * height;
  if (m_videoBlock == 0) m_videoBlock = uint32_t(std::min<uint64_t>(image, 0xFFFFFFFFu));
  if (image > m_videoBlock || m_frameSize == 0 || uint64_t(m_videoOffset) + image > m_frameSize) {
    warnf("%s: frames of %u bytes cannot hold pictures of %llu bytes at %u", m_fileName, m_frameSize,
          (unsigned long long)image, m_videoOffset);
    return kFail;
  }
  if (!clampHeaderCount(&count, framesHeld(uint64_t(m_fileSize), first + m_videoOffset, image, m_frameSize)))
    return kFail;
  m_frames = uint32_t(count);
  v.bmi.width = int32_t(width);
  v.bmi.height = rgb ? -int32_t(height) : int32_t(height);
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.bmi.sizeImage = uint32_t(image);
  v.suggestedBufferSize = m_videoBlock;
  v.rate = m_fps;
  v.scale = 1;
  v.length = m_frames;
  m_dataOffset = int64_t(first);
  m_frameBytes = uint32_t(image);

  // Sound: 16-bit pairs in channel 0's block.
  m_channels = le32(h + 256);
  m_sampleRate = le32(h + 260);
  m_channelSize = le32(h + 264);
  uint32_t audioBits = le32(h + 268);
  m_audioMask = 0;
  if (m_channels && m_sampleRate) {
    if (audioBits != 16 || m_sampleRate > 384000 || m_channelSize < 4 ||
        uint64_t(m_audioOffset0) + m_channelSize > m_frameSize) {
      warnf("%s: sound of %u channels, %u Hz, %u bits, %u bytes a frame is not read", m_fileName, m_channels,
            m_sampleRate, audioBits, m_channelSize);
      m_channels = 0;
    } else {
      xjqAudioInitPcm(&m_audInfo, m_sampleRate, 2, 16);
      m_audInfo.length = m_frames * (m_channelSize / 4);
      m_audInfo.suggestedBufferSize = (m_sampleRate / m_fps + 1) * 4;
      tagMFSTREAMHOLDER* a = allocHolder(audioSlot(3), MFSTREAM_AUDIO);
      if (!a) {
        ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
        return kNoHolder;
      }
      a->format.audio = m_audInfo;
      m_audioMask = 3;
    }
  }
  return 0;
}

uint32_t CMFDvs::readBoxxHeader()
{
  uint8_t h[56];
  uint32_t code = 0;
  if (!readAt(m_hFile, 0, h, sizeof h, &code)) {
    warn("File too small for standard header.");
    return kFail;
  }
  uint64_t first = le32(h + 12);
  uint32_t stride = le32(h + 20);
  bool tenBit = le32(h + 32) == 1;
  uint32_t width = le32(h + 36);
  uint64_t height = uint64_t(le32(h + 40)) + le32(h + 44);
  uint32_t rate = le32(h + 48), scale = le32(h + 52);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || (!tenBit && width % 2) || rate == 0 ||
      scale == 0) {
    warnf("%s: header gives %ux%llu pictures at %u/%u", m_fileName, width, (unsigned long long)height, rate, scale);
    return kFail;
  }
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(width);
  v.bmi.height = int32_t(height);
  v.bmi.bitCount = 16;
  v.bmi.compression = v.fccHandler = tenBit ? kFccV210 : kFcc2vuy;
  v.bytesPerLine = tenBit ? v210Pitch(width) : 2 * width;
  uint64_t image = uint64_t(v.bytesPerLine) * height;
  if (stride < image) {
    warnf("%s: a stride of %u bytes cannot hold pictures of %llu", m_fileName, stride, (unsigned long long)image);
    return kFail;
  }
  uint64_t count = framesHeld(uint64_t(m_fileSize), first, image, stride);
  if (count == 0) {
    warnf("%s holds no whole frame", m_fileName);
    return kFail;
  }
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.bmi.sizeImage = uint32_t(image);
  v.suggestedBufferSize = stride;
  v.rate = rate;
  v.scale = scale;
  v.length = uint32_t(std::min<uint64_t>(count, 0xFFFFFFF0u));
  m_boxx = true;
  m_frames = v.length;
  m_frameSize = stride;
  m_videoOffset = 0;
  m_dataOffset = int64_t(first);
  m_frameBytes = uint32_t(image);
  m_audioMask = 0;
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(vidGetTCType(double(rate) / scale));
  return 0;
}

int64_t CMFDvs::FrameOffset(uint32_t frame)
{
  return m_dataOffset + int64_t(frame) * m_frameSize + m_videoOffset;
}

uint32_t CMFDvs::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  // A failed read fails, the last frame's too.
  return readPicture(frame, rec);
}

uint32_t CMFDvs::audioTransfer(bool write, uint64_t sample, uint32_t samples, uint8_t* data)
{
  const uint32_t perFrame = m_channelSize / 4;
  if (perFrame == 0) return kFail;
  while (samples) {
    uint64_t f = sample / perFrame;
    uint32_t within = uint32_t(sample % perFrame);
    uint32_t n = std::min(samples, perFrame - within);
    if (f > 0xFFFFFFF0ull) return kFail;
    if (!write && f >= m_frames) {
      warnf("Sound sample %llu lies beyond the %u frames of the file", (unsigned long long)sample, m_frames);
      return kFail;
    }
    if (write && f > m_frames + uint64_t(kMaxWriteGap)) {
      errorf("Sound for frame %llu lies more than %u frames past the last written", (unsigned long long)f,
             kMaxWriteGap);
      return kFail;
    }
    int64_t at = m_dataOffset + int64_t(f) * m_frameSize + m_audioOffset0 + int64_t(within) * 4;
    uint32_t code = 0;
    bool ok = write ? writeAt(m_hFile, at, data, n * 4, &code) : readAt(m_hFile, at, data, n * 4, &code);
    if (!ok) {
      warn(write ? "error writing audio frame" : "Unable to read audio ");
      return code;
    }
    if (write) m_frames = std::max(m_frames, uint32_t(f) + 1);
    data += size_t(n) * 4;
    sample += n;
    samples -= n;
  }
  return 0;
}

uint32_t CMFDvs::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED* ov)
{
  if ((type & MF_READ_TYPE_MASK) != MF_READ_AUDIO || (type & MF_READ_REFERENCE))
    return CMFRawFrame::Read(frame, count, channelMask, type, rec, ov);
  tagMFSTREAMHOLDER* a = m_streams[audioSlot(3)];
  if (m_boxx || !a || !(channelMask & m_audioMask)) {
    if (!rec) return 0;
    warn("The file holds no sound for those channels");
    return kFail;
  }
  if (!rec) return m_audInfo.suggestedBufferSize;
  if (frame == MF_FRAME_CONTINUE) frame = resolveFrame(a, frame);
  uint64_t bytes = uint64_t(count) * 4;
  if (!rec->data || bytes > rec->capacity) {
    warnf("Frame buffer of %u bytes cannot hold %u samples", rec->capacity, count);
    return kFail;
  }
  uint32_t r = audioTransfer(false, frame, count, rec->data);
  if (r) return r;
  rec->length = uint32_t(bytes);
  rec->frameNumber = int32_t(frame);
  a->nextFrame = int64_t(frame) + count;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFDvs::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (m_headerWritten && (vid || aud)) {
    error("The clip's pictures and sound cannot change after the first frame");
    return kFail;
  }
  if (aud) {
    if (channel != 3) {
      errorf("Sound is written as one pair (channel mask 3), not mask 0x%X", channel);
      return kFail;
    }
    if (aud->wfx.channels != 2 || aud->wfx.bitsPerSample != 16 || aud->wfx.samplesPerSec < 8000 ||
        aud->wfx.samplesPerSec > 192000) {
      errorf("A DVS file keeps 16-bit pairs, not %u channels of %u bits at %u Hz", aud->wfx.channels,
             aud->wfx.bitsPerSample, aud->wfx.samplesPerSec);
      return kFail;
    }
  }
  if (vid) {
    uint32_t width, height;
    pictureSize(*vid, &width, &height);
    uint32_t c = vid->bmi.compression;
    bool yuv8 = c == kFcc2vuy, yuv10 = c == kFccV210 || c == 0x76323130u;
    bool rgb = c == 0 && (vid->bmi.bitCount == 24 || vid->bmi.bitCount == 32);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || (!yuv8 && !yuv10 && !rgb) ||
        (yuv8 && width % 2) || !vid->rate || !vid->scale) {
      errorf("A DVS file cannot hold %dx%d pictures of %u bits, code 0x%08X at %u/%u", vid->bmi.width,
             vid->bmi.height, vid->bmi.bitCount, c, vid->rate, vid->scale);
      return kFail;
    }
  }
  CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  if (vid) {
    XJQVIDEO v = *vid;
    uint32_t width = uint32_t(v.bmi.width);
    uint32_t height = v.bmi.height < 0 ? uint32_t(-int64_t(v.bmi.height)) : uint32_t(v.bmi.height);
    bool yuv8 = v.bmi.compression == kFcc2vuy, yuv10 = !yuv8 && v.bmi.compression != 0;
    m_bottomUpCaller = !yuv8 && !yuv10 && vid->bmi.height > 0;
    if (yuv10) v.bmi.compression = kFccV210;
    v.fccHandler = v.bmi.compression;
    m_bits = yuv10 ? 10 : 8;
    m_mode = (yuv8 || yuv10) ? 2 : v.bmi.bitCount == 32 ? 14 : 13;
    v.bmi.bitCount = (yuv8 || yuv10) ? 16 : v.bmi.bitCount;
    v.bytesPerLine = yuv8 ? 2 * width : yuv10 ? v210Pitch(width) : width * (v.bmi.bitCount / 8u);
    v.bmi.sizeImage = v.bytesPerLine * height;
    v.bmi.height = (yuv8 || yuv10) ? int32_t(height) : -int32_t(height);
    v.frame = {0, 0, int32_t(width), int32_t(height)};
    m_videoBlock = roundUp(v.bmi.sizeImage, kBlock);
    v.suggestedBufferSize = v.bmi.sizeImage;
    v.length = 0;
    m_vidInfo = v;
    m_frameBytes = v.bmi.sizeImage;
    // Whole frames a second, rounded (30000/1001 is 30).
    m_fps = uint32_t((uint64_t(v.rate) + v.scale / 2) / v.scale);
    if (m_fps == 0) m_fps = 1;
    if (!allocHolder(0, MFSTREAM_VIDEO)) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    videoHolder()->format.video = v;
    videoHolder()->nextFrame = 0;
    m_videoMask = 1;
  }
  if (aud) {
    xjqAudioInitPcm(&m_audInfo, aud->wfx.samplesPerSec, 2, 16);
    m_sampleRate = aud->wfx.samplesPerSec;
    m_channels = 2;
    tagMFSTREAMHOLDER* a = allocHolder(audioSlot(3), MFSTREAM_AUDIO);
    if (!a) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    a->format.audio = m_audInfo;
    a->format.audio.length = 0;
    a->nextFrame = 0;
    m_audioMask = 3;
  }
  return 0;
}

uint32_t CMFDvs::WriteHeader()
{
  if (!videoHolder()) {
    warn("error creating header for dvs file...");
    return kFail;
  }
  if (m_channels) {
    m_channelSize = 4 * m_sampleRate / m_fps;
    m_audioBlock = roundUp(m_channelSize, kBlock);
    m_audInfo.suggestedBufferSize = (m_sampleRate / m_fps + 1) * 4;
  }
  uint64_t frameSize = uint64_t(kBlock) + m_videoBlock + uint64_t(m_channels) * m_audioBlock;
  if (frameSize > 0xFFFFFFFFull) {
    error("error creating header for dvs file...");
    return kFail;
  }
  m_frameSize = uint32_t(frameSize);
  m_videoOffset = kBlock;
  m_audioOffset0 = kBlock + m_videoBlock;
  m_dataOffset = kBlock;
  m_frames = 0;
  return writeFieldBlock();
}

uint32_t CMFDvs::writeFieldBlock()
{
  std::vector<uint8_t> hb(kBlock, 0);
  uint8_t* h = hb.data();
  const XJQVIDEO& v = m_vidInfo;
  memcpy(h, "DVSFILE", 8);
  put32(h + 8, 1);
  put32(h + 20, m_frames);
  put32(h + 24, m_frameSize);
  put32(h + 28, uint32_t(m_dataOffset));
  put32(h + 32, 0);
  put32(h + 36, kBlock);
  put32(h + 40, m_videoOffset);
  put32(h + 44, m_videoBlock);
  for (uint32_t c = 0; c < m_channels && c < 8; ++c) put32(h + 56 + 4 * c, m_audioOffset0 + c * m_audioBlock);
  put32(h + 88, m_audioBlock);
  put32(h + 92, kBlock);
  put32(h + 128, uint32_t(v.bmi.width));
  put32(h + 132, uint32_t(v.frame.bottom));
  put32(h + 136, m_bits);
  put32(h + 140, m_fps);
  put32(h + 144, m_mode);
  put32(h + 148, 1);
  put32(h + 156, m_frameBytes);
  put32(h + 164, uint32_t(v.bmi.width) * 16);
  put32(h + 256, m_channels);
  put32(h + 260, m_channels ? m_sampleRate : 0);
  put32(h + 264, m_channelSize);
  put32(h + 268, m_channels ? 16 : 0);
  time_t now = time(nullptr);
  struct tm local;
  char text[64] = {0};
  if (localtime_r(&now, &local) && strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local))
    memcpy(h + 384, text, std::min<size_t>(strlen(text), 31));
  memcpy(h + 416, "Corvane", 7);
  uint32_t code = 0;
  if (!writeAt(m_hFile, 0, h, kBlock, &code)) {
    warn("error creating header for dvs file...");
    return code;
  }
  return 0;
}

uint32_t CMFDvs::FinishWrite()
{
  if (!m_headerWritten) return 0;
  // Every counted frame lies whole in the file, sound blocks included.
  int64_t end = m_dataOffset + int64_t(m_frames) * m_frameSize;
  if (kvOSGetFileSizeEx(m_hFile, nullptr) < end && (kvOSSeek(m_hFile, end) < 0 || !kvOSSetEndOfFile(m_hFile)))
    warn("Unable to extend the file to its last frame");
  return writeFieldBlock();
}

uint32_t CMFDvs::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!rec->data || std::max(rec->capacity, rec->length) < m_frameBytes) {
    warnf("Frame record holds %u bytes, a frame needs %u", std::max(rec->capacity, rec->length), m_frameBytes);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  if (frame > m_frames + kMaxWriteGap) {
    errorf("Frame %u lies more than %u frames past the last written", frame, kMaxWriteGap);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  // The picture block from our own buffer: zero padding, rows top first.
  m_work.assign(m_videoBlock, 0);
  const uint32_t rows = uint32_t(m_vidInfo.frame.bottom);
  if (m_bottomUpCaller)
    ccnvt_flip_vert(m_work.data(), rec->data, m_vidInfo.bmi.width, int32_t(rows), int32_t(m_frameBytes / rows));
  else
    memcpy(m_work.data(), rec->data, m_frameBytes);
  uint32_t code = 0;
  if (!writeAt(m_hFile, FrameOffset(frame), m_work.data(), m_videoBlock, &code)) {
    warn("error writing video frame");
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  m_frames = std::max(m_frames, frame + 1);
  return 0;
}

uint32_t CMFDvs::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED* ov)
{
  if ((type & MF_READ_TYPE_MASK) != MF_READ_AUDIO) return CMFRawFrame::Write(frame, count, channelMask, type, rec, ov);
  tagMFSTREAMHOLDER* a = m_streams[audioSlot(3)];
  if (!a || !(channelMask & m_audioMask)) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "kvx_Dvs", 0, 0, 0, 0);
    return kFail;
  }
  if (!rec) return m_audInfo.suggestedBufferSize;
  if (!m_headerWritten) {
    uint32_t r = WriteHeader();
    if (r) return r;
    m_headerWritten = true;
  }
  frame = resolveFrame(a, frame);
  uint64_t bytes = uint64_t(count) * 4;
  if (!rec->data || bytes > std::max(rec->capacity, rec->length)) {
    warnf("Frame record holds %u bytes, %u samples need %llu", std::max(rec->capacity, rec->length), count,
          (unsigned long long)bytes);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  uint32_t r = audioTransfer(true, frame, count, rec->data);
  if (r) return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  rec->frameNumber = int32_t(frame);
  a->nextFrame = int64_t(frame) + count;
  a->format.audio.length = std::max<uint32_t>(a->format.audio.length, uint32_t(a->nextFrame));
  return 0;
}
