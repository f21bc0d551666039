#include "kvGXF360Class.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "clipcore.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvos.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoMemory = 0xE8022007u;
constexpr uint32_t kMaxHeaderPayload = 1u << 24; // map, FLT and UMF payloads are far smaller

constexpr uint32_t kMMES = 0x53454D4Du;
constexpr uint32_t kM701 = 0x3130374Du;
constexpr uint32_t kMJPG = 0x47504A4Du;
constexpr uint32_t kDv25 = 0x35327664u;
constexpr uint32_t kDvsd = 0x64737664u;
constexpr uint32_t kDv50 = 0x30357664u;
constexpr uint32_t kDvhd = 0x64687664u;

// The MPEG-2 media type that DirectShow-shaped players take from the
// palette area of an SD MPEG-2 clip: major type, subtype, format type,
// the format's frame time and bitmap header. The header size then names
// the block.
void putMpeg2FormatBlock(XJQVIDEO* v, int32_t height)
{
  static const uint8_t kVideoMajor[16] = {0x76, 0x69, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  static const uint8_t kMpeg2Sub[16] = {0x26, 0x80, 0x6D, 0xE0, 0x46, 0xDB, 0xCF, 0x11,
                                        0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA};
  static const uint8_t kMpeg2Format[16] = {0xE3, 0x80, 0x6D, 0xE0, 0x46, 0xDB, 0xCF, 0x11,
                                           0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA};
  uint8_t b[sizeof v->palette] = {};
  size_t at = 0;
  auto put = [&](uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) b[at++] = uint8_t(value >> (8 * i));
  };
  auto guid = [&](const uint8_t* g) {
    memcpy(b + at, g, 16);
    at += 16;
  };
  put(44, 4);
  guid(kVideoMajor);
  guid(kMpeg2Sub);
  at += 8;
  put(0, 4);
  guid(kMpeg2Format);
  put(0, 4);
  put(136, 8);
  at += 40;
  put(333667, 8);
  at += 24;
  put(40, 4);
  put(720, 4);
  put(uint32_t(height), 4);
  put(1, 2);
  put(24, 2);
  put(kMMES, 4);
  put(1007000, 8);
  at += 20;
  put(6, 8);
  static_assert(sizeof b >= 204, "the block fits the palette area");
  memcpy(v->palette, b, sizeof b);
  v->bmi.size = 252;
}

void warn(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_GXF360): %s\n", text); }
void error(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_GXF360): %s\n", text); }

constexpr uint32_t Le(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct AiRow {
  uint32_t code, bytes;
};
const AiRow kFixedBytes[] = {
    {0x61693132u, 568320}, {0x61693135u, 568320}, {0x61693133u, 472064}, {0x61693136u, 472064},
    {0x61693170u, 236032}, {0x61693171u, 284160}, {0x61693532u, 280576}, {0x61693535u, 280576},
    {0x61693533u, 232448}, {0x61693536u, 232448}, {0x61693570u, 116224}, {0x61693571u, 140288},
};

} // namespace

uint32_t CMFGxf::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return MF_CHECK_TAKE;
  if ((flags & 0xC0000000u) == 0x40000000u) return MF_CHECK_REFUSE;
  KVHANDLE h = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, 0, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return MF_CHECK_REFUSE;
  uint8_t buf[1024];
  uint32_t got = 0;
  const int ok = kvOSReadFile(h, buf, sizeof buf, &got, nullptr);
  kvOSCloseFile(h);
  return ok && got == sizeof buf && gxf::probeHeader(buf) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

CMFGxf::CMFGxf(uint32_t openArg) : CPacketFileReader(openArg) { setDefaults(); }

CMFGxf::~CMFGxf() { Close(); }

void CMFGxf::setDefaults()
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = 40;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.fccType = Le("vids");
  v.quality = -1;
  xjqAudioInitPcm(&m_audInfo, 48000, 1, 16);
  m_audInfo.suggestedBufferSize = 48000;
  m_audInfo.quality = -1;
  m_audInfo.sampleSize = 2;
  nameRecords("GXF SMPTE 360", kFileType);
}


// ---------------------------------------------------------------------------
// Opening

uint32_t CMFGxf::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  m_flt = gxf::Flt();
  m_map = gxf::MapInfo();
  m_umf = gxf::Umf();
  m_haveMap = m_haveUmf = false;
  m_firstSampleOffset = 0xFFFF;
  m_tcRead = m_fltGivenUp = m_ancPresent = false;
  m_fltSlots.clear();
  m_captions.clear();
  m_audioPackets = 0xFFFFFFFFu;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (m_fCreateFile()) {
    // Nothing is written: the object only takes formats (SetFileInfo).
    m_firstSampleOffset = 0;
    setLength(0);
  } else {
    const uint32_t r = openRead();
    if (r) return r;
  }
  announceOpened("kvx_gxf");
  return 0;
}

uint32_t CMFGxf::openRead()
{
  m_videoMask = m_audioMask = 0;
  m_hFile = kvOSCreateFile(m_fileName, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                           KV_OPEN_EXISTING, 0, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE) {
    warn("error opening GXF movie file...");
    return kFail;
  }
  if (kvOSGetFileSizeEx(m_hFile, &m_fileSize) < 0) m_fileSize = 0;
  try {
    headerScan();
  } catch (...) {
    // What was read before the failure stands; the checks below decide.
    ErrOut("Error Opening %s %s %d", m_fileName, "modules/mediafileplugins/kvx_gxf360/kvGXF360Class", 502);
  }
  if (!m_haveUmf) return kFail; // no material description: nothing to play
  deriveFormats();
  if (m_audioMask) setupAudio();
  if (m_videoMask) setupVideo();
  if (!m_videoMask && !m_audioMask) return kFail;

  m_fieldsPerFrame = (m_vidInfo.pictureFlags & 0x300u) ? 2 : 1;
  const double fps = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 25.0;
  m_samplesPerFrame = float(m_audInfo.wfx.samplesPerSec / fps);
  uint32_t count = 0;
  if (m_map.lastField) count = m_map.lastField / m_fieldsPerFrame;
  else if (!m_flt.entries.empty()) count = uint32_t(m_flt.entries.size()) * m_flt.fieldsPerEntry / m_fieldsPerFrame;
  else count = m_umfCount;
  m_index.clear();
  m_window.clear();
  if (!m_flt.entries.empty()) {
    // Frames are found near their table entry as they are asked for.
    try {
      m_index.resize(count);
    } catch (...) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoMemory);
      return kNoMemory;
    }
    m_length = count;
    locateVideo(0);
  } else {
    Cursor c;
    if (!walk(m_firstMediaPacket, false, Numbering::FileOrder, &c, [] { return false; })) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoMemory);
      return kNoMemory;
    }
    // Whole frames only: a packet cut by the end of the file is not indexed.
    m_length = c.video;
    m_index.resize(std::max<size_t>(m_index.size(), m_length));
    if (m_audioChannels) {
      m_audioPackets = 0xFFFFFFFFu;
      for (uint32_t t = 1; t <= m_audioChannels && t <= 16; ++t) m_audioPackets = std::min(m_audioPackets, c.audio[t]);
    }
  }
  if (m_firstSampleOffset == 0xFFFF) m_firstSampleOffset = 0;
  if (!m_flt.entries.empty() && m_audioChannels) {
    // Muxers may leave out a last sound packet that is not full: the sound
    // then ends with the last packet the file has.
    const uint64_t s = samplesOfFrames(m_length);
    if (s) {
      const uint32_t last = uint32_t((s - 1 + m_firstSampleOffset) / gxf::kAudioPacketSamples);
      for (uint32_t k = 0; k < 3 && k <= last; ++k) {
        const int64_t at = int64_t(last - k) * gxf::kAudioPacketSamples - m_firstSampleOffset;
        if (locateAudio(last - k, 0, std::max<int64_t>(at, 0), false)) {
          m_audioPackets = last - k + 1;
          break;
        }
      }
    }
  }
  if (!m_tcRead && m_map.timecodeAux) startFromTrackValue();
  setLength(m_length);
  // Fixed frame sizes of the codecs whose packets carry none.
  const uint32_t code = m_vidInfo.bmi.compression;
  const uint32_t h = uint32_t(std::abs(m_vidInfo.bmi.height));
  const bool r25 = m_vidInfo.rate == 25 || m_vidInfo.rate == 50;
  m_fixedFrameBytes = 576000;
  for (const AiRow& r : kFixedBytes)
    if (r.code == code) m_fixedFrameBytes = r.bytes;
  if (code == kDvhd) m_fixedFrameBytes = h < 1080 ? (r25 ? 288000 : 240000) : (r25 ? 576000 : 480000);
  if (code == kDv50) m_fixedFrameBytes = h < 576 ? 240000 : 288000;
  if (code == kDv25 || code == kDvsd) m_fixedFrameBytes = h < 576 ? 120000 : 144000;
  return 0;
}

uint64_t CMFGxf::samplesOfFrames(uint32_t frames) const
{
  return m_vidInfo.rate ? uint64_t(frames) * m_vidInfo.scale * m_audInfo.wfx.samplesPerSec / m_vidInfo.rate : 0;
}

void CMFGxf::setLength(uint32_t frames)
{
  m_length = frames;
  m_vidInfo.length = m_sysInfo.totalFrames = m_sysInfo.length = frames;
  if (m_streams[0]) m_streams[0]->format.video.length = frames;
  // Sound lasts as long as the pictures (the last packet is padded), or
  // as far as its packets go.
  uint64_t samples = samplesOfFrames(frames);
  if (m_audioPackets != 0xFFFFFFFFu)
    samples = std::min<uint64_t>(samples, uint64_t(m_audioPackets) * gxf::kAudioPacketSamples > m_firstSampleOffset
                                              ? uint64_t(m_audioPackets) * gxf::kAudioPacketSamples - m_firstSampleOffset
                                              : 0);
  m_audioLength = uint32_t(std::min<uint64_t>(samples, 0xFFFFFFF0u));
  m_audInfo.length = m_audioLength;
  m_recalcAudio();
  for (int p = 0; p < 16; ++p)
    if (tagMFSTREAMHOLDER* hd = m_streams[MF_AUDIO_STREAM_BASE + p]) hd->format.audio.length = m_audioLength;
}

void CMFGxf::headerScan()
{
  int64_t pos = 0;
  while (!clipcoreLoadAborted()) {
    uint8_t h[gxf::kHeaderBytes];
    uint32_t got = 0;
    if (!readAt(pos, h, sizeof h, &got)) {
      warn("error reading GXF movie file...");
      return;
    }
    if (got < sizeof h) return;
    uint8_t type = 0;
    uint32_t length = 0;
    if (!gxf::readPacketHeader(h, &type, &length)) {
      warn("unable to process invalid GXF packet...");
      return;
    }
    // A length that does not move past the header, or reaches past the
    // file, cannot be walked over.
    if (length < gxf::kHeaderBytes || pos + int64_t(length) > m_fileSize) {
      warn("unable to process invalid GXF packet...");
      return;
    }
    switch (type) {
    case gxf::kMap: handleMap(pos, length); break; // a map refused is ignored
    case gxf::kMedia:
      if (!m_firstMediaPacket) m_firstMediaPacket = pos;
      // With the material described the media packets are left to the
      // index walk, which reads them in large blocks.
      if (m_haveUmf) return;
      break;
    case gxf::kEndOfStream: return;
    case gxf::kFieldLocator: handleFlt(pos, length); break; // a table refused is ignored
    case gxf::kUmf: {
      const int flags = handleUmf(pos, length);
      if (flags < 0) return;
      if (!m_flt.entries.empty() && (flags == 2 || flags == 3)) return;
      break;
    }
    default: warn("unable to process invalid GXF packet..."); return;
    }
    pos += length;
  }
}

bool CMFGxf::handleMap(int64_t pos, uint32_t length)
{
  const uint32_t n = length - gxf::kHeaderBytes;
  if (n > kMaxHeaderPayload) {
    warn("corrupted map packet...");
    return false;
  }
  std::vector<uint8_t> p(n);
  if (!readAt(pos + gxf::kHeaderBytes, p.data(), n)) {
    warn("error reading GXF movie file...");
    return false;
  }
  gxf::MapInfo m;
  std::string why;
  if (gxf::parseMap(p.data(), n, &m, &why, [] { return clipcoreLoadAborted() != 0; }) != gxf::Parse::Ok) {
    if (why.rfind("corrupted", 0) == 0 || why.rfind("GXF:", 0) == 0) warn(why.c_str());
    else error(why.c_str());
    return false;
  }
  // Repeated maps say the same; the first one is kept.
  if (m_haveMap) return true;
  for (const gxf::MapTrack& t : m.tracks)
    if (const char* text = gxf::trackTypeText(t.type)) ErrOut("%s", text);
  m_map = m;
  m_haveMap = true;
  return true;
}

bool CMFGxf::handleFlt(int64_t pos, uint32_t length)
{
  const uint32_t n = length - gxf::kHeaderBytes;
  std::vector<uint8_t> p(std::min(n, 8u + 4u * gxf::kMaxFltEntries));
  if (!readAt(pos + gxf::kHeaderBytes, p.data(), uint32_t(p.size()))) {
    warn("error reading GXF movie file...");
    return false;
  }
  bool cut = false;
  std::string why;
  gxf::Flt f;
  if (gxf::parseFlt(p.data(), p.size(), &f, &cut, &why) != gxf::Parse::Ok) {
    warn(why.c_str());
    return false;
  }
  if (cut) warn("offset table too short");
  if (f.fieldsPerEntry == 0) {
    // Without fields per entry the table places nothing.
    warn("FLT packet error...");
    return true;
  }
  m_flt = f;
  return true;
}

int CMFGxf::handleUmf(int64_t pos, uint32_t length)
{
  const uint32_t n = length - gxf::kHeaderBytes;
  if (n > kMaxHeaderPayload) {
    warn("error ran out of space reading gxf...");
    return -1;
  }
  std::vector<uint8_t> p(n);
  if (!readAt(pos + gxf::kHeaderBytes, p.data(), n)) {
    warn("error reading GXF movie file...");
    return -1;
  }
  gxf::Umf u;
  std::string why;
  if (gxf::parseUmf(p.data(), n, &u, &why) != gxf::Parse::Ok) {
    warn(why.c_str());
    return -1;
  }
  if (u.flags == 0 || u.flags == 2) return u.flags;
  m_umf = u;
  m_haveUmf = true;
  m_umfCount = 0;
  for (const gxf::UmfMedia& m : u.media) {
    const uint32_t t = m.trackType;
    if (t == 1 || t == 4 || t == 5 || t == 6 || t == 7 || t == 9) {
      // The media length is in fields.
      if (m.length && !m_umfCount) m_umfCount = m.length;
    }
    if (t == 2 && !m_audInfo.wfx.bitsPerSample) m_audioBits = m.bits;
  }
  if (!m_umfCount && !u.media.empty()) m_umfCount = u.media[0].length;
  return u.flags;
}

void CMFGxf::applyLinesCode()
{
  XJQVIDEO& v = m_vidInfo;
  const int32_t vbi = m_map.vbiLines;
  const bool extra = vbi >= 1 && vbi <= 19;
  switch (m_map.linesCode) {
  case 1:
    if (v.bmi.height != 486 && v.bmi.height != 480) {
      v.bmi.height = extra ? 512 : 480;
      v.bmi.width = 720;
    }
    break;
  case 2:
    v.bmi.height = extra ? 608 : 576;
    v.bmi.width = 720;
    break;
  case 4:
    v.bmi.width = 1920;
    v.bmi.height = 1080;
    break;
  case 6:
    v.bmi.width = 1280;
    v.bmi.height = 720;
    break;
  default: return;
  }
  v.frame = {0, 0, v.bmi.width, v.bmi.height};
}

void CMFGxf::deriveFormats()
{
  XJQVIDEO& v = m_vidInfo;
  // Rate and scan from the map's track items.
  static const uint32_t kRates[][2] = {{0, 0},   {60, 1},    {60000, 1001}, {50, 1}, {30, 1},
                                       {30000, 1001}, {25, 1}, {24, 1},        {24000, 1001}};
  if (m_map.rateCode >= 1 && m_map.rateCode <= 8) {
    v.rate = kRates[m_map.rateCode][0];
    v.scale = kRates[m_map.rateCode][1];
  }
  if (m_map.fieldsPerFrame == 2) v.pictureFlags = (v.pictureFlags | 0x100u) & ~0x200u;
  else if (m_map.fieldsPerFrame == 1) v.pictureFlags &= ~0x300u;
  if (m_map.vbiLines >= 1 && m_map.vbiLines <= 18) {
    if (v.bmi.height == 576) v.bmi.height = 608;
    if (v.bmi.height == 480) v.bmi.height = 512;
  }
  v.bmi.size = 40;
  applyLinesCode();
  const uint32_t flags = m_umf.materialFlags;
  const uint32_t group = flags & 0x7C0u;
  const bool vbi = m_map.vbiLines >= 1 && m_map.vbiLines <= 19;
  auto rateIfUnset = [&](uint32_t r, uint32_t s) {
    if (!v.rate || !v.scale) v.rate = r, v.scale = s;
  };
  auto sizeIfUnset = [&](int32_t w, int32_t h) {
    if (!v.bmi.width || !v.bmi.height) v.bmi.width = w, v.bmi.height = h;
  };
  auto interlaced = [&] {
    if (!(v.pictureFlags & ~0x300u)) v.pictureFlags = (v.pictureFlags | 0x100u) & ~0x200u;
  };
  auto progressive = [&] {
    if (!(v.pictureFlags & ~0x300u)) v.pictureFlags &= ~0x300u;
  };
  auto tcKind = [&](std::initializer_list<int32_t> keep, int32_t otherwise) {
    if (std::find(keep.begin(), keep.end(), m_tcType) == keep.end()) m_tcType = otherwise;
  };
  auto ntscKind = [&] {
    tcKind({2, 4, 64}, 4);
    if (flags & 0x200000u) m_tcType = 2;
    if (flags & 0x400000u) m_tcType = 4;
  };
  if (group == 0x40) {
    const bool p = v.bmi.height == 720;
    rateIfUnset(p ? 50 : 25, 1);
    sizeIfUnset(720, vbi ? 608 : 576);
    p ? progressive() : interlaced();
    tcKind({8, 16}, 8);
  } else if (group == 0x80) {
    const bool p = v.bmi.height == 720;
    rateIfUnset(p ? 60000 : 30000, 1001);
    sizeIfUnset(720, vbi ? 512 : 480);
    p ? progressive() : interlaced();
    ntscKind();
  } else if (group == 0x100) {
    rateIfUnset(24000, 1001);
    sizeIfUnset(1920, 1080);
    progressive();
    tcKind({1, 128}, 128);
  } else if (group == 0x200 || group == 0x240) {
    rateIfUnset(25, 1);
    sizeIfUnset(1920, 1080);
    interlaced();
    tcKind({8, 16}, 8);
  } else if (group == 0x400 || group == 0x480) {
    rateIfUnset(30000, 1001);
    sizeIfUnset(1920, 1080);
    interlaced();
    ntscKind();
  }
  // A drop-frame flag on the timecode track's value decides at 29.97.
  if (m_map.timecodeAux && v.rate == 30000 && v.scale == 1001) m_tcType = (m_map.timecodeValue & 0x20000000u) ? 4 : 2;
  m_ltcTcType = m_vitcTcType = m_tcType;

  v.frame = {0, 0, v.bmi.width, v.bmi.height};
  v.bytesPerLine = 3u * uint32_t(v.bmi.width);
  v.bmi.bitCount = 24;
  v.bmi.sizeImage = uint32_t(std::abs(v.bmi.height)) * uint32_t(v.bmi.width) * 3u;
  uint32_t code = kMMES;
  if (flags & 0x800u) {
    code = kM701;
    sizeIfUnset(1920, 1080);
  } else if (flags & 0x1000u) {
    code = kDv25;
    if (v.bmi.height == 486) v.bmi.height = 480;
  } else if (flags & 0x2000u) {
    code = kDv50;
    if (v.bmi.height == 486) v.bmi.height = 480;
  } else if (flags & 0x4000u) {
    code = kMJPG;
  } else if (flags & 0x8000u) {
    code = kMMES;
    if (flags & 0x80u) sizeIfUnset(720, 480);
    else sizeIfUnset(720, 576);
  } else if (flags & 0x1000000u) {
    code = kDvhd;
  } else if (flags & 0x2000000u) {
    const uint32_t r = v.rate;
    const bool g1 = r == 23 || r == 29 || r == 30 || r == 2997 || r == 5994 || r == 24000 || r == 30000 || r == 60000;
    const bool g2 = r == 25 || r == 50;
    const bool i = (v.pictureFlags & 0x300u) != 0;
    if (v.bmi.height == 720) {
      if (g1) code = v.bmi.width == 960 ? 0x61693570u : 0x61693170u;
      if (g2) code = v.bmi.width == 960 ? 0x61693571u : 0x61693171u;
      v.bmi.width = 960;
    } else if (v.bmi.height == 1080) {
      if (g1) code = i ? (v.bmi.width == 1440 ? 0x61693536u : 0x61693136u) : 0x61693133u;
      if (g2) code = i ? (v.bmi.width == 1440 ? 0x61693535u : 0x61693135u) : 0x61693132u;
      v.bmi.width = 1440;
    }
  }
  v.frame = {0, 0, v.bmi.width, v.bmi.height};
  v.bmi.compression = code;
  v.fccHandler = code;
  if (code == kMMES) putMpeg2FormatBlock(&v, (flags & 0x80u) ? 480 : 576);
  m_videoMask = 1;
  // Sound: the channels the material carries, less the compressed tracks.
  uint32_t ch = m_umf.audioChannels;
  if (ch > 16) ch = 16;
  if (m_map.compressedAudio < ch) ch -= m_map.compressedAudio;
  m_audioChannels = ch;
  if (m_map.audioBits) m_audioBits = m_map.audioBits;
  for (const gxf::UmfMedia& m : m_umf.media)
    if (m.trackType == 2 && (m.bits == 16 || m.bits == 24)) {
      m_audioBits = m.bits;
      break;
    }
  m_audioMask = ch ? (ch >= 32 ? 0xFFFFFFFFu : (1u << ch) - 1) : 0;
}

void CMFGxf::setupAudio()
{
  XJQAUDIO& a = m_audInfo;
  const uint16_t bits = uint16_t(m_audioBits == 24 ? 24 : 16);
  xjqAudioInitPcm(&a, 48000, uint16_t(m_audioChannels), bits);
  if (bits == 24) {
    a.wfx.blockAlign = uint16_t(4 * m_audioChannels);
    a.wfx.avgBytesPerSec = a.wfx.blockAlign * 48000u;
  }
  a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
  a.sampleSize = a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  a.quality = -1;
  a.fileType = kFileType;
  snprintf(a.name, sizeof a.name, "GXF SMPTE 360");
  // Every holder hands one stereo pair.
  XJQAUDIO pair = a;
  pair.wfx.channels = 2;
  pair.wfx.blockAlign = uint16_t(bits == 24 ? 8 : 4);
  pair.wfx.avgBytesPerSec = pair.wfx.blockAlign * 48000u;
  pair.suggestedBufferSize = pair.wfx.avgBytesPerSec / 2;
  pair.sampleSize = pair.scale = pair.wfx.blockAlign;
  pair.rate = pair.wfx.avgBytesPerSec;
  m_audioReadSize = pair.wfx.avgBytesPerSec / 20;
  for (uint32_t p = 0; p < 8; ++p) {
    if (!(m_audioMask & (3u << (2 * p))) && !(p == 0 && (m_audioMask & 1))) continue;
    tagMFSTREAMHOLDER*& hd = m_streams[MF_AUDIO_STREAM_BASE + p];
    if (!hd) hd = m_AllocAStream();
    if (!hd) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoMemory);
      continue;
    }
    hd->kind = MFSTREAM_AUDIO;
    hd->format.audio = pair;
    hd->nextFrame = -1;
  }
  // A lone channel is read as pair 0 (its right half silent).
  if (m_audioMask == 1) m_audioMask = 3;
  m_recalcAudio();
}

void CMFGxf::setupVideo()
{
  XJQVIDEO& v = m_vidInfo;
  v.quality = 0;
  v.formatChangeCount = 0x7A0000u;
  const uint32_t w = uint32_t(v.bmi.width);
  if (fccIsMpeg(v.bmi.compression) || v.bmi.compression == kMMES) {
    const uint32_t r = v.rate;
    const bool r25 = r == 25 || r == 50;
    const bool prog = (v.pictureFlags & 0x300u) == 0;
    uint32_t code = 0, edit = 0;
    if (w == 1920) {
      if (r25) code = prog ? 0x78643565u : 0x78643563u, edit = 12;
      else if (r == 23 || r == 24 || r == 24000 || r == 2398) code = 0x78643564u, edit = 15;
      else code = 0x78643566u, edit = 15;
    } else if (w == 1280) {
      code = r25 ? 0x78643561u : 0x78643539u;
      edit = 12;
    }
    if (code) {
      v.bmi.compression = v.fccHandler = code;
      v.editCount = edit;
    }
    v.sampleSize = 50000;
    v.initialFrames = 2;
  }
  v.bytesPerLine = std::max(v.bytesPerLine, 2 * w);
  v.suggestedBufferSize = w * v.bytesPerLine;
  v.fileType = kFileType;
  if (!m_streams[0]) m_streams[0] = m_AllocAStream();
  if (!m_streams[0]) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoMemory);
    m_videoMask = 0;
    return;
  }
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->format.video = v;
  m_streams[0]->nextFrame = -1;
  XJQVIDEO copy = v;
  m_aspectCode = vidGetAspectRatio(&copy);
  m_sysInfo.rate = v.rate;
  m_sysInfo.scale = v.scale;
  m_sysInfo.width = v.bmi.width;
  m_sysInfo.height = std::abs(v.bmi.height);
  m_sysInfo.framePeriodUs = v.rate ? uint32_t(1e6 * v.scale / v.rate) : 40000;
  m_sysInfo.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
}

uint32_t CMFGxf::Close()
{
  m_setClose();
  if (m_hFile != KV_INVALID_HANDLE_VALUE && m_hFile) {
    kvOSCloseFile(m_hFile);
    m_hFile = KV_INVALID_HANDLE_VALUE;
  }
  m_index = std::vector<Entry>();
  m_window = std::vector<uint8_t>();
  m_left = std::vector<uint8_t>();
  m_right = std::vector<uint8_t>();
  return 0;
}

uint32_t CMFGxf::Length() { return m_vidInfo.length; }

// Files without timecode packets (ffmpeg's among them) carry the start
// timecode as the timecode track's value in the map: binary hours,
// minutes, seconds and fields, the drop-frame flag in bit 29.
void CMFGxf::startFromTrackValue()
{
  const uint32_t v = m_map.timecodeValue;
  const uint32_t fields = v & 0xFF, seconds = (v >> 8) & 0xFF, minutes = (v >> 16) & 0xFF, hours = (v >> 24) & 0x1F;
  const uint32_t frames = fields / std::max<uint32_t>(m_fieldsPerFrame, 1);
  if (hours > 23 || minutes > 59 || seconds > 59 || frames > 99) return;
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", hours, minutes, seconds, frames);
  uint32_t count = 0;
  if (tcconvTextToFrames(text, uint32_t(m_tcType > 0 ? m_tcType : 8) | 0x100u, &count) == TCCONV_ERROR) return;
  m_startTC = m_startTC2 = int32_t(count);
}
