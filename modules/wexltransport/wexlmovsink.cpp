#include "wexlmovsink.h"

#include <string.h>

#include <cctype>
#include <filesystem>

#include "clipcore.h"
#include "h264ps.h"
#include "kvlog.h"
#include "kvos.h"
#include "mediafile.h"

namespace fs = std::filesystem;

namespace wexl {

namespace {

constexpr uint32_t kFileMov = 164, kFileMp4 = 197;
constexpr uint32_t kCompositionStored = 0x02000000u;  // the record carries a composition offset

bool EndsNoCase(const std::string& s, const char* tail)
{
  const size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(uint8_t(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

MFHANDLE* Handle(void** p) { return reinterpret_cast<MFHANDLE*>(p); }

}  // namespace

QuickTimeCaptureSink::QuickTimeCaptureSink(const std::string& outputPath) : CaptureSink(outputPath)
{
  LogMessage("STATUS(wexlcodeBase): %s\n", "UsingWriter: QuickTimeTranslateSink() ");
}

QuickTimeCaptureSink::~QuickTimeCaptureSink() { CloseCapture(); }

std::string QuickTimeCaptureSink::WrittenPath() const
{
  std::lock_guard<std::mutex> l(m_lock);
  return m_written.empty() ? OutputPath() : m_written;
}

bool QuickTimeCaptureSink::open(const uint8_t* sps, size_t spsSize, const uint8_t* pps, size_t ppsSize)
{
  XJQSYSTEM sys;
  XJQVIDEO vid;
  XJQAUDIO aud;
  GetRecords(&sys, &vid, &aud);
  // The track's configuration box: one SPS, one PPS, 4-byte lengths.
  memset(vid.palette, 0, sizeof vid.palette);
  if (!BuildAvcC(&vid, sps, spsSize, pps, ppsSize)) return false;
  vid.bmi.compression = vid.fccHandler = XJQ_FCC('a', 'v', 'c', '1');
  vid.bmi.bitCount = 24;
  const std::string path = OutputPath();
  const uint32_t type = EndsNoCase(path, ".mp4") ? kFileMp4 : kFileMov;
  MakeDirStructure(path.c_str());
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, type);
  if (!h) {
    LogMessage("ERROR(wexlcodeSink): Error:  Unable to open file <%s> %s\n", path.c_str(),
               "(no QuickTime writer took it)");
    return false;
  }
  // Sound as the demultiplexer decodes it: 16-bit stereo at the stream's rate.
  m_withAudio = AudioPid() != 0xFFFF;
  XJQAUDIO pcm;
  xjqAudioInitPcm(&pcm, aud.wfx.samplesPerSec ? aud.wfx.samplesPerSec : 48000, 2, 16);
  if (mfSetFileInfo(&h, m_withAudio ? 1u | 2u : 1u, &sys, &vid, m_withAudio ? &pcm : nullptr, nullptr) != 0) {
    LogMessage("ERROR(wexlcodeSink): %s\n", "Warning: Unable to set video file info");
    mfClose(&h);
    return false;
  }
  m_file = h;
  m_written = path;
  BeginWriting();
  return true;
}

int32_t QuickTimeCaptureSink::SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags,
                                             uint64_t pts, uint64_t dts)
{
  std::lock_guard<std::mutex> l(m_lock);
  if (m_failed) return -1;
  if (VideoStreamType() != 0x1B) {
    m_failed = true;
    SetError(-1);
    AddEvent("Only H.264 pictures are written to MOV and MP4");
    LogMessage("ERROR(wexlcodeSink): %s\n", "only H.264 pictures are written to MOV and MP4 by this version");
    return -1;
  }
  // Start codes to 4-byte lengths, unit by unit.
  m_avcc.clear();
  const uint8_t *sps = nullptr, *pps = nullptr;
  size_t spsSize = 0, ppsSize = 0, pos = 0;
  h264ps::Nal nal;
  while (h264ps::NextNal(data, length, &pos, &nal)) {
    if (!nal.size) continue;
    if (nal.type == h264ps::kNalSps && !sps) sps = nal.data, spsSize = nal.size;
    else if (nal.type == 8 && !pps) pps = nal.data, ppsSize = nal.size;
    const uint32_t n = uint32_t(nal.size);
    const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    m_avcc.insert(m_avcc.end(), len, len + 4);
    m_avcc.insert(m_avcc.end(), nal.data, nal.data + nal.size);
  }
  if (!m_file) {
    if (!sps || !pps || spsSize < 4) return 0;  // until the parameter sets come
    if (!open(sps, spsSize, pps, ppsSize)) {
      m_failed = true;
      SetError(-1);
      AddEvent("Unable to open the output file");
      return -1;
    }
  }
  if (!m_havePts) {
    m_firstPts = std::min(pts, dts);
    m_havePts = true;
  }
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = m_avcc.data();
  rec.capacity = rec.length = uint32_t(m_avcc.size());
  rec.flags = pictureFlags & kPicMask;
  rec.frameNumber = int32_t(m_pictures);
  rec.ms = uint32_t(((pts - m_firstPts) & kTimeWrap) / 90);
  // The composition offset in frames, in the word after the data length.
  {
    XJQVIDEO vid;
    GetRecords(nullptr, &vid, nullptr);
    const double ticks = vid.rate ? 90000.0 * vid.scale / vid.rate : 3600.0;
    const int64_t offset = int64_t(double((pts - dts) & kTimeWrap) / ticks + 0.5);
    if (offset >= 0 && offset <= 64) {
      memcpy(rec.reserved8444, &offset, sizeof offset);
      rec.flags |= kCompositionStored;
    }
  }
  const uint32_t r = mfWriteFrame(Handle(&m_file), MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
  if (r != 0) {
    m_failed = true;
    SetError(int32_t(r));
    LogMessage("ERROR(wexlcodeSink): Error writing video buffer (%d) \n", int(r));
    return int32_t(r);
  }
  ++m_pictures;
  CountWritten(m_avcc.size());
  return 0;
}

int32_t QuickTimeCaptureSink::SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts)
{
  std::lock_guard<std::mutex> l(m_lock);
  if (!m_file || m_failed || !m_withAudio || stream != 0 || !frames) return 0;
  // Sound before the first picture is not kept.
  const uint64_t ahead = (pts - m_firstPts) & kTimeWrap;
  if (ahead > kTimeWrap / 2) return 0;
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.flags = 0x10000;
  rec.data = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(pcm));
  rec.capacity = rec.length = frames * 4;
  const uint32_t r = mfWriteFrame(Handle(&m_file), MF_FRAME_CONTINUE, frames, 3, MF_READ_AUDIO, &rec, nullptr);
  if (r != 0) {
    m_failed = true;
    SetError(int32_t(r));
    LogMessage("ERROR(wexlcodeSink): Error writing audio buffer (%d) \n", int(r));
  }
  return 0;
}

void QuickTimeCaptureSink::CloseCapture()
{
  // No more frames: the receiving thread ends before the file does, and
  // the units it was still gathering are written.
  closeSession();
  FlushStream();
  {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_file) {
      MFHANDLE h = static_cast<MFHANDLE>(m_file);
      const uint32_t r = mfClose(&h);
      if (r != 0) {
        SetError(int32_t(r));
        LogMessage("ERROR(wexlcodeSink): closing %s failed (0x%08X)\n", m_written.c_str(), unsigned(r));
      }
      m_file = nullptr;
    }
  }
  CaptureSink::CloseCapture();
}

}  // namespace wexl
