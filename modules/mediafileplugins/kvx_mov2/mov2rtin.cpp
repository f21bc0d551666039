// The real-time index (".rtin") kept beside a movie being written, when the
// setting WriteRUZuvorFile is on: a video track with one entry a frame (the
// frame's offset and size in the movie, its timecodes and picture bits),
// and one audio track a written PCM track with one entry a chunk. Entries
// go straight to the index
// as the movie grows; a failing index is logged once and left off, the
// movie goes on.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>

#include "kvcfg.h"
#include "kvlog.h"
#include "mov2Class.h"
#include "realtimeindex.h"

namespace {

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional) into 16 bytes.
bool parseGuid(const char* text, uint8_t* out)
{
  int n = 0, hi = -1;
  for (const char* p = text; *p && n < 16; ++p) {
    const char c = *p;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) {
      if (c == '-' || c == '{' || c == '}') continue;
      return false;
    }
    if (hi < 0) {
      hi = v;
    } else {
      out[n++] = uint8_t(hi << 4 | v);
      hi = -1;
    }
  }
  return n == 16;
}

} // namespace

void CMFmov2::openIndex(const char* moviePath)
{
  closeIndex();
  uint32_t on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 0);
  m_writeRuZuvor = on;
  if (!on) return;
  std::string path(moviePath);
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".rtin";
  if (access(path.c_str(), F_OK) == 0 && unlink(path.c_str()) != 0) {
    ErrOut("WARNING(kvx_mov2): cannot replace the index '%s'; no index written\n", path.c_str());
    return;
  }
  uint8_t id[16];
  const char* given = m_info.text[82];
  if (!given || !*given || !parseGuid(given, id)) {
    std::random_device rd;
    for (uint8_t& b : id) b = uint8_t(rd());
    id[6] = uint8_t((id[6] & 0x0F) | 0x40);
    id[8] = uint8_t((id[8] & 0x3F) | 0x80);
  }
  m_ruZuvor = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE, id);
  if (!m_ruZuvor) {
    ErrOut("WARNING(kvx_mov2): the index '%s' cannot be created; no index written\n", path.c_str());
    return;
  }
  m_ruZuvorPath = path;
  m_moviePath = moviePath;
  m_rtVideoTrack = -1;
  m_rtAudioTracks.clear();
}

void CMFmov2::closeIndex()
{
  if (m_ruZuvor) ruZuvorClose(m_ruZuvor);
  m_ruZuvor = nullptr;
  m_rtVideoTrack = -1;
  m_rtAudioTracks.clear();
}

void CMFmov2::indexFailed(int32_t result)
{
  ErrOut("WARNING(kvx_mov2): writing the index '%s' failed (%d); the index is left off\n", m_ruZuvorPath.c_str(), result);
  closeIndex();
}

void CMFmov2::indexVideoTrack(const XJQVIDEO& v)
{
  if (!m_ruZuvor || m_rtVideoTrack >= 0) return;
  XJQBITMAPHEADER header = v.bmi;
  header.compression = v.fccHandler ? v.fccHandler : v.bmi.compression;
  header.size = 40;
  const int32_t t = ruZuvorAddVideoTrack(m_ruZuvor, &header, v.scale, v.rate, m_moviePath.c_str(), m_sysInfo.fileType);
  if (t < 0) return indexFailed(t);
  m_rtVideoTrack = t;
  // The codec configuration that follows the header (an avcC or hvcC box).
  if (v.bmi.size > 40 && v.bmi.size - 40 <= 256 && v.bmi.size - 40 <= sizeof v.palette)
    ruZuvorSetTrackData(m_ruZuvor, uint32_t(t), reinterpret_cast<const uint8_t*>(v.palette), v.bmi.size - 40);
}

void CMFmov2::indexAudioTrack(const XJQAUDIO& a, int channels)
{
  if (!m_ruZuvor) return;
  XJQWAVEFORMAT wfx = a.wfx;
  wfx.channels = uint16_t(channels);
  wfx.blockAlign = uint16_t(channels * ((a.wfx.bitsPerSample + 7) / 8));
  wfx.avgBytesPerSec = wfx.blockAlign * wfx.samplesPerSec;
  const int32_t t = ruZuvorAddAudioTrack(m_ruZuvor, &wfx, 1, wfx.samplesPerSec, m_moviePath.c_str(), m_sysInfo.fileType);
  if (t < 0) return indexFailed(t);
  m_rtAudioTracks.push_back(t);
}

void CMFmov2::indexVideoFrame(const DFRAME* rec)
{
  if (!m_ruZuvor || m_rtVideoTrack < 0) return;
  uint32_t length = 0;
  const uint64_t offset = kvquicktime_last_video_chunk(m_movie, 0, &length);
  const uint32_t flags = (rec->flags & 0xC00000u) | (rec->flags & 0xB0000000u) | (uint32_t(m_tcType) & 0xFF);
  const int32_t r = ruZuvorAddEntry(m_ruZuvor, uint32_t(m_rtVideoTrack), 0xFFFFFFFFu, offset, length, rec->tc1, rec->ub1,
                                    flags, 0xFFFFFFFFu, 0xFFFFFFFFu, rec->tc2, rec->ub2,
                                    uint16_t(rec->pictureFlags & 0xFFFF), rec->ms);
  if (r < 0) indexFailed(r);
}

void CMFmov2::indexAudioChunk(size_t track, int64_t samples)
{
  if (!m_ruZuvor || track >= m_rtAudioTracks.size()) return;
  uint32_t length = 0;
  const uint64_t offset = kvquicktime_last_audio_chunk(m_movie, int(track), &length);
  const uint32_t flags = (m_wtracks[track].bigEndian ? 0 : 0x80000u) | (uint32_t(m_tcType) & 0xFF);
  const int32_t r = ruZuvorAddEntry(m_ruZuvor, uint32_t(m_rtAudioTracks[track]), 0xFFFFFFFFu, offset, length,
                                    0xFFFFFFFFu, 0, flags, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, uint32_t(samples), 0, 0);
  if (r < 0) indexFailed(r);
}
