#include "kvMXFClass.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "clipcore.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvresult.h"
#include "mxfinternal.h"
#include "tcconv.h"

using namespace mxflib;
using namespace mxfplug;

namespace {

// One parse at a time in the process: the library's open and parse are not
// shared between objects.
std::mutex& ParseLock()
{
  static std::mutex m;
  return m;
}

}  // namespace

CMFMXF::CMFMXF(uint32_t fileType) : CAMediaFile(fileType) { m_hostAbort = &gdwAbortClipcoreLoad; }

CMFMXF::~CMFMXF() { Close(); }

uint32_t CMFMXF::Fail(uint32_t code, const char* text)
{
  char b[160];
  std::snprintf(b, sizeof b, "%s(0x%lX)", text, static_cast<unsigned long>(code));
  Warn(b);
  return code;
}

uint32_t CMFMXF::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!m_mxfFile) m_mxfFile = std::make_shared<MXFFile>();
  m_vidInfo.length = 0;
  m_sysInfo.totalFrames = 0;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kOpenFailed;
  std::string path = name ? name : "";
  size_t slash = path.find_last_of("/\\");
  m_folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // The reader does not write files.
  if (m_fCreateFile()) return kOpenFailed;
  MxfParseState::m_queryFile = m_fQueryFile();

  int32_t parse = -1;
  {
    std::lock_guard<std::mutex> lock(ParseLock());
    m_openPath = path;
    m_mxfOpen = m_mxfFile->Open(m_openPath);
    if (!m_mxfOpen) {
      int e = errno;
      ErrOut("\nMXF:  Failed to open '%s' error %d/0x%08X ", path.c_str(), e, static_cast<unsigned>(e));
      return Fail(KVERR_MF_CANNOT_OPEN, "Unable to open MXF file(s)");
    }
    m_mxfFileSize = m_mxfFile->Size();
    m_fileSize = m_mxfFileSize > 0 ? m_mxfFileSize + m_mxfFile->GetRunIn() : 1000000;
    try {
      parse = GetMXFProperties(*this);
    } catch (...) {
      ErrOut("Exception error GetMXFProperties()");
    }
  }
  if (parse != 0) return kOpenFailed;

  XJQVIDEO& v = m_video;
  if (!(fileType & 0x1000000u) && !m_hasVideo && m_audioChannelMask == 0 && !m_dataOnly)
    return Fail(KVERR_MF_NO_CHANNELS, "No audio or video channels in file");
  if (m_hasVideo && (v.rate == 0 || v.scale == 0)) {
    v.rate = 25;
    v.scale = 1;
  }

  if (!m_hasVideo && !m_hasAudio && m_dataOnly) {
    v.bmi.width = 1280;
    v.bmi.height = 720;
    v.bmi.compression = v.fccHandler = 0x32767579;
    v.bmi.bitCount = 32;
    v.bmi.sizeImage = 1843200;
    v.bmi.size = 44;
    m_vidInfo = v;
    return 0;
  }

  if (m_hasVideo && !m_streams[0]) {
    m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) return Fail(KVERR_MF_NO_STREAM_HOLDER, "Open");
    if (std::abs(v.bmi.height) == 1088 && (v.bmi.width == 1920 || v.bmi.width == 2048)) v.bmi.height = 1080;
    // An 8-bit 4:2:0 'xav4' stream is plain H.264.
    if (v.bmi.compression == 0x78617634 && (v.bmi.bitCount == 8 || v.bmi.bitCount == 24) && m_chromaCode == 0x420)
      v.bmi.compression = v.fccHandler = 0x34363268;
    if (fccIsIMX(v.bmi.compression)) v.bmi.height = std::abs(v.bmi.height) < 526 ? 512 : 608;
    m_videoFrames = m_sys.totalFrames ? m_sys.totalFrames : v.length;
    ProbeFirstFrame();
    m_streams[0]->format.video = v;
    m_streams[0]->kind = MFSTREAM_VIDEO;
    m_videoMask = 1;
  }

  if (m_hasVideo) {
    if (v.length == 0) {
      Caution("MXF Video exists but does not have a length");
      Close();
      return kOpenFailed;
    }
  }
  if (uint32_t r = SetUpSound(fileType)) return r;

  m_vidInfo = v;
  m_audInfo = m_audio;
  FillSystemRecord();
  ChooseFlavour();
  if (m_streams[0]) m_streams[0]->format.video = m_vidInfo;
  if (m_startTimecode[1] == 0) m_startTimecode[1] = m_startTimecode[0];
  if (m_startTimecode[0] == 0) m_startTimecode[0] = m_startTimecode[1];
  m_standardDefinition = std::abs(m_vidInfo.bmi.height) < 609;
  m_startTC = static_cast<int32_t>(m_startTimecode[0]);
  CAMediaFile::m_tcType = static_cast<int32_t>(MxfParseState::m_tcType[0]);
  CAMediaFile::m_aspectCode = MxfParseState::m_aspectCode;
  return 0;
}

void CMFMXF::FillSystemRecord()
{
  XJQSYSTEM& s = m_sysInfo;
  s = m_sys;
  const XJQVIDEO& v = m_vidInfo;
  double fps = v.scale ? double(v.rate) / v.scale : 0;
  s.framePeriodUs = fps > 0 ? static_cast<uint32_t>(1000000.0 / fps) : 0;
  s.dataRate = v.rate ? static_cast<uint32_t>(uint64_t(v.scale) * v.bmi.sizeImage / v.rate) + m_audInfo.wfx.avgBytesPerSec
                      : 0;
  s.ioAlignment = m_sectorSize;
  s.totalFrames = s.length = v.length;
  s.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  s.width = v.bmi.width;
  s.height = std::abs(v.bmi.height);
  s.rate = v.rate;
  s.scale = v.scale;
  m_videoFrames = v.length;
}

void CMFMXF::ChooseFlavour()
{
  const XJQVIDEO& v = m_vidInfo;
  uint32_t code = 73;
  const char* flavour = "MXF File";
  int32_t w = v.bmi.width, h = std::abs(v.bmi.height);
  switch (m_essenceKind) {
  case 1: flavour = "MXF Sony IMX"; code = 110; break;
  case 2: flavour = "MXF Sony DV"; code = 110; break;
  case 3:
    if (w == 720) {
      flavour = "MXF OP1a SD";
      code = 172;
    } else if ((w == 960 && h == 720) || (h == 1080 && (w == 1280 || w == 1440))) {
      flavour = "MXF Sony XDCam HD";
      code = 127;
    } else if (h == 2160) {
      flavour = w == 4096 ? "MXF 4K" : "MXF QHD";
      code = 172;
    } else if (v.bmi.compression == 0x78617663 || v.bmi.compression == 0x78617634 || v.bmi.compression == 0x78617673) {
      flavour = "MXF Sony XDCam XAVC";
      code = 172;
    } else {
      flavour = "MXF Sony XDCam EX";
      code = 192;
      if (!(fccIsMpeg(v.bmi.compression) && (h == 720 || h == 1080))) code = 172;
    }
    break;
  case 4: flavour = v.bmi.compression == 0x32767579 ? "MXF Avid DS" : w == 720 ? "MXF Sony IMX" : "MXF CBR";
    code = w == 720 && v.bmi.compression != 0x32767579 ? 110 : 135;
    break;
  case 5: flavour = "MXF Avid DNxHD"; code = 135; break;
  case 6: flavour = "MXF P2 DV"; code = 134; break;
  case 7: flavour = "MXF Avid JFIF"; code = 135; break;
  case 10: flavour = "MXF P2 AVCi"; code = 163; break;
  case 11: flavour = "MXF Omneon MPEG HD"; code = 172; break;
  case 12:
  case 17: {
    flavour = "MXF JPEG 2000";
    uint32_t c = v.bmi.compression;
    code = (c == 0x32564441 || c == 0x43324A4D || c == 0x4B324A4C || c == 0x5647324A || c == 0x6D6A7032) ? 172 : 167;
    break;
  }
  case 13: flavour = "MXF Leitch MPEG 2"; code = 172; break;
  case 15: flavour = "MXF Omneon MPEG 2"; code = 172; break;
  case 16: flavour = "MXF OP1a"; code = 172; break;
  case 18: flavour = "MXF MOG OP1a"; code = 172; break;
  case 19: flavour = "MXF Avid MPEG HD"; code = 135; break;
  case 21: flavour = "MXF Avid OP1a"; code = 172; break;
  case 22: flavour = "MXF Ikegami MPEG HD"; code = 172; break;
  case 23: flavour = "MXF VANC"; code = 135; break;
  case 25: flavour = "MXF OP1a Jpeg2K"; code = 172; break;
  case 26: flavour = "MXF Panasonic 4K"; code = 172; break;
  default: break;
  }
  if (m_videoTrackFile) {
    flavour = "MXF AS 02";
    code = 201;
  }
  std::snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", flavour);
  std::snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", flavour);
  m_sysInfo.fileType = m_vidInfo.fileType = code;
  m_fileType = code;
}

uint32_t CMFMXF::Close()
{
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  CloseDecoder();
  if (m_mxfFile) m_mxfFile->Close();
  m_mxfOpen = false;
  m_probeBuffer = std::vector<uint8_t>();
  for (auto& s : m_streams)
    if (s) m_FreeAStream(s);
  return m_setClose();
}

void CMFMXF::SetTimecodes(DFRAME* rec, uint32_t frame)
{
  if (!m_timecodeSeen && !m_timecodeFound) return;
  rec->tc1 = tcconvWrapFrames(frame + m_tcMultiplier[0] * m_startTimecode[0], MxfParseState::m_tcType[0]);
  rec->tc2 = tcconvWrapFrames(frame + m_tcMultiplier[1] * m_startTimecode[1], MxfParseState::m_tcType[2]);
}

uint32_t CMFMXF::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED* ov)
{
  (void)ov;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  uint32_t c = LowestChannel(channelMask);
  uint32_t kindOfRequest = type & 0xFF;
  if (kindOfRequest == 1) {
    tagMFSTREAMHOLDER* holder = c < MF_VIDEO_STREAMS ? m_streams[c] : nullptr;
    if (!holder) return rec ? kNoVideoHolder : 0;
    if (!rec) {
      if (frame >= m_videoFrames) return 0;
      DFRAME local{};
      local.version = kFrameVersion;
      if (LocateVideoFrame(&local, frame) != 0) return 0;
      uint32_t size = local.refSize;
      if (m_fieldPerEditUnit) size *= 2;
      holder->format.video.suggestedBufferSize =
          static_cast<uint32_t>(m_vidInfo.bmi.width) * static_cast<uint32_t>(std::abs(m_vidInfo.bmi.height)) * 4u;
      return std::max(size, holder->format.video.suggestedBufferSize);
    }
    if (type & kReferenceBit) {
      rec->framesLeft = 0;
      if (rec->data && rec->capacity > m_openPath.size())
        std::memcpy(rec->data, m_openPath.c_str(), m_openPath.size() + 1);
      if (frame >= m_videoFrames) {
        rec->position = -1;
        rec->refSize = 0;
        return kPastEnd;
      }
      uint32_t result = 0;
      if (rec->flags & 0x40000000u) {
        // The host asks only for the record's answer word, not a place.
        rec->position = 0;
        rec->refSize = 0;
        rec->flags = 0x50000001u;
      } else if (NoVideoReader(m_essenceKind)) {
        return kNoLocator;
      } else if (LocateVideoFrame(rec, frame) != 0) {
        rec->refSize = 0;
        result = KVERR_MF_NO_DATA;
      } else if (rec->position + static_cast<int64_t>(rec->refSize) > m_fileSize) {
        rec->refSize = 0;
        result = KVERR_MF_NO_DATA;
      }
      SetTimecodes(rec, frame);
      rec->framesLeft = frame < m_vidInfo.length ? static_cast<int32_t>(m_vidInfo.length - frame) : 0;
      return result;
    }
    if (frame == 0xFFFFFFFFu) frame = holder->nextFrame > 0 ? static_cast<uint32_t>(holder->nextFrame) : 0;
    SetTimecodes(rec, frame);
    if (holder->nextFrame < 0 || frame != static_cast<uint64_t>(holder->nextFrame))
      m_lastRequestedFrame = m_essenceKind == 19 ? 2 * frame : frame;
    if (frame >= m_videoFrames) return kPastEnd;
    rec->positionFlags = frame == 0 ? 2u : frame + 1 == m_sysInfo.totalFrames ? 4u : 0u;
    rec->flags &= ~0x8000u;
    const uint32_t kind = m_essenceKind;
    if (kind == 1 || kind == 2) rec->flags &= 0xB0000000u;
    else if (kind == 21) rec->flags &= 0x4FFF7FFFu;
    int32_t got = ReadVideoFrame(rec->data, rec->capacity, frame, &rec->flags);
    if ((kind == 1 || kind == 2 || kind == 21) && !(rec->flags & 0xB0000000u)) rec->flags |= 0x10000000u;
    if (kind == 5 || kind == 6 || kind == 7 || kind == 10 || kind == 20 || kind == 28)
      rec->flags = (rec->flags & 0x4FFFFFFFu) | 0x10000000u;
    if (kind == 4 && got > 0) got = std::min<int32_t>(got, static_cast<int32_t>(holder->format.video.suggestedBufferSize));
    if (got <= 0) {
      rec->length = 0;
      ErrOut("MXF Video Read failed 0 bytes(0x%lX)", static_cast<unsigned long>(KVERR_MF_READ_FAILED));
      return KVERR_MF_READ_FAILED;
    }
    rec->length = static_cast<uint32_t>(got);
    holder->nextFrame = int64_t(frame) + count;
    holder->lastFrame = frame;
    holder->lastSize = m_vidInfo.bmi.sizeImage;
    rec->frameNumber = static_cast<int32_t>(frame);
    SetTimecodes(rec, frame);
    return 0;
  }
  if (kindOfRequest == 0) return ReadSound(frame, count, c, type, rec);
  if (kindOfRequest == 4) return 0xFFFFFFFFu;
  return 0;
}
