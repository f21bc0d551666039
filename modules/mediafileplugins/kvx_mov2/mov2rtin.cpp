// The real-time index (".rtin") kept beside a movie being written, when the
// setting WriteRUZuvorFile is on: a video track with one entry a frame (the
// frame's offset and size in the movie, its timecodes and picture bits),
// one audio track a written PCM track with one entry a frame (the part of
// a chunk that frame's samples fill), and a data track with one entry a
// caption sample. The entries of a frame wait in the RTInfoBuffer until
// every row holds its frame. AAC tracks have their index beside it, named
// with an "A" ("nameA.rtin"), one entry an encoded unit. A failing index
// is logged once and left off; the movie goes on.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "kvcfg.h"
#include "kvlog.h"
#include "mov2Class.h"
#include "realtimeindex.h"
#include "rtinfobuffer.h"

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


namespace {

std::string indexPath(const char* moviePath, const char* suffix)
{
  std::string path(moviePath);
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path + suffix + ".rtin";
}

RuZuvorFile* createIndex(const std::string& path, const uint8_t* id)
{
  if (access(path.c_str(), F_OK) == 0 && unlink(path.c_str()) != 0) {
    ErrOut("WARNING(kvx_mov2): cannot replace the index '%s'; no index written\n", path.c_str());
    return nullptr;
  }
  RuZuvorFile* index = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE, id);
  if (!index) ErrOut("WARNING(kvx_mov2): the index '%s' cannot be created; no index written\n", path.c_str());
  return index;
}

constexpr uint32_t kAll = RTInfoBuffer::kAll;

uint32_t track32(int32_t t) { return t < 0 ? kAll : uint32_t(t); }

} // namespace

void CMFmov2::openIndex(const char* moviePath)
{
  closeIndex();
  uint32_t on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 0);
  m_writeRuZuvor = on;
  if (!on) return;
  const std::string path = indexPath(moviePath, "");
  uint8_t id[16];
  const char* given = m_info.text[82];
  if (!given || !*given || !parseGuid(given, id)) {
    std::random_device rd;
    for (uint8_t& b : id) b = uint8_t(rd());
    id[6] = uint8_t((id[6] & 0x0F) | 0x40);
    id[8] = uint8_t((id[8] & 0x3F) | 0x80);
  }
  m_ruZuvor = createIndex(path, id);
  if (!m_ruZuvor) return;
  memcpy(m_indexId, id, sizeof id);
  m_ruZuvorPath = path;
  m_auxPath = indexPath(moviePath, "A");
  m_moviePath = moviePath;
  m_rtVideoTrack = m_rtAudioTrack = m_rtDataTrack = -1;
  m_rtWritten = m_rtCaptionsLate = false;
  m_rtAudioTracks.clear();
  m_rtAudioFrames.clear();
  m_rtInfo = new RTInfoBuffer;
}

void CMFmov2::flushIndex(uint32_t frames)
{
  if (!m_rtInfo || !m_ruZuvor) return;
  m_rtInfo->SetTarget(m_ruZuvor, m_ruZuvor, track32(m_rtVideoTrack), track32(m_rtAudioTrack), track32(m_rtDataTrack));
  const uint32_t before = m_rtInfo->total();
  const int32_t r = int32_t(m_rtInfo->Flush(m_ruZuvor, m_ruZuvor, frames, track32(m_rtVideoTrack),
                                            track32(m_rtAudioTrack), track32(m_rtDataTrack)));
  if (m_rtInfo->total() != before) m_rtWritten = true;
  if (r < 0) indexFailed(r);
}

void CMFmov2::closeIndex()
{
  // What the buffer still holds (the sound of the last frames) goes first.
  flushIndex(kAll);
  if (m_ruZuvorAudio && m_ruZuvorAudio != m_ruZuvor) ruZuvorClose(m_ruZuvorAudio);
  if (m_ruZuvor) ruZuvorClose(m_ruZuvor);
  m_ruZuvor = m_ruZuvorAudio = nullptr;
  delete m_rtInfo;
  m_rtInfo = nullptr;
  m_rtVideoTrack = m_rtAudioTrack = m_rtDataTrack = -1;
  m_rtAudioTracks.clear();
  m_rtAudioFrames.clear();
}

void CMFmov2::indexFailed(int32_t result)
{
  ErrOut("WARNING(kvx_mov2): writing the index '%s' failed (%d); the index is left off\n", m_ruZuvorPath.c_str(), result);
  delete m_rtInfo;
  m_rtInfo = nullptr;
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
  // The codec configuration that follows the header (an avcC or hvcC box,
  // the Avid atoms).
  if (v.bmi.size > 40 && v.bmi.size - 40 <= sizeof v.palette)
    ruZuvorSetTrackData(m_ruZuvor, uint32_t(t), reinterpret_cast<const uint8_t*>(v.palette), v.bmi.size - 40);
}

void CMFmov2::indexAudioTrack(size_t track, const XJQAUDIO& a, int channels, bool aac, uint32_t priming)
{
  if (m_rtAudioTracks.size() <= track) m_rtAudioTracks.resize(track + 1, -1), m_rtAudioFrames.resize(track + 1, 0);
  if (!m_ruZuvor || track >= 16) return;
  XJQAUDIO r = a;
  r.wfx.channels = uint16_t(channels);
  r.wfx.blockAlign = uint16_t(channels * ((a.wfx.bitsPerSample + 7) / 8));
  r.wfx.avgBytesPerSec = r.wfx.blockAlign * r.wfx.samplesPerSec;
  r.scale = r.wfx.blockAlign;
  r.rate = r.wfx.avgBytesPerSec;
  r.sampleSize = r.wfx.blockAlign;
  RuZuvorFile* index = m_ruZuvor;
  if (aac) {
    // Encoded units have their own index beside the movie's.
    if (!m_ruZuvorAudio) m_ruZuvorAudio = createIndex(m_auxPath, m_indexId);
    index = m_ruZuvorAudio;
    if (!index) return;
    r.wfx.formatTag = a.fccHandler == 0x332D6361u ? 0x2000 : 0xFF;  // AC-3 or AAC
  } else {
    // Sound in the movie's index follows the picture, before any other track.
    if (m_rtWritten || m_rtDataTrack >= 0) {
      ErrOut("WARNING(kvx_mov2): sound track %u added after the index started; not indexed\n", unsigned(track));
      return;
    }
    if (!m_ruZuvorAudio) m_ruZuvorAudio = m_ruZuvor;
  }
  const int32_t t = ruZuvorAddAudioTrack(index, &r.wfx, 1, r.wfx.samplesPerSec, m_moviePath.c_str(), m_sysInfo.fileType);
  if (t < 0) return indexFailed(t);
  m_rtAudioTracks[track] = t;
  if (!aac) m_rtAudioTrack = t;
  r.start = priming;
  WriteRuZuvorAudioFormat(index, &r, t);
}

bool CMFmov2::indexDataTrack(uint32_t captionFlags)
{
  if (m_rtDataTrack >= 0) return true;
  if (!m_ruZuvor || m_rtWritten) return false;
  const int32_t t = ruZuvorAddDataTrack(m_ruZuvor, &captionFlags, m_vidInfo.scale, m_vidInfo.rate, m_moviePath.c_str(),
                                        m_sysInfo.fileType);
  if (t < 0) {
    indexFailed(t);
    return false;
  }
  m_rtDataTrack = t;
  return true;
}

void CMFmov2::indexVideoFrame(int64_t cursor, const DFRAME* rec)
{
  if (!m_ruZuvor || m_rtVideoTrack < 0 || !m_rtInfo) return;
  // The caption track of a QuickTime movie goes in before the first entry
  // (the index cannot take a track later), whether or not the first frames
  // carry captions.
  if (cursor == 0 && !m_disableCC && !m_isMp4 && !m_isAvi && !indexDataTrack(rec->captionFlags)) return;
  uint32_t length = 0;
  const uint64_t offset = kvquicktime_last_video_chunk(m_movie, 0, &length);
  const uint32_t flags = (rec->flags & 0xC00000u) | (rec->flags & 0xB0000000u) | (uint32_t(m_tcType) & 0xFF);
  m_rtInfo->AddVideo(0, int32_t(cursor), offset, length, flags, uint32_t(m_ltcTcType), rec);
  // Without sound in this index the frame goes at once; with it, when its
  // sound chunk has been written.
  if (m_rtAudioTrack < 0) flushIndex(kAll);
}

void CMFmov2::indexAudioChunk(size_t track, int64_t samples)
{
  if (!m_ruZuvor || !m_rtInfo || track >= m_rtAudioTracks.size() || m_rtAudioTracks[track] < 0 || samples <= 0) return;
  WriteTrack& t = m_wtracks[track];
  uint32_t length = 0;
  const uint64_t offset = kvquicktime_last_audio_chunk(m_movie, int(track), &length);
  // 0x80000: the samples are big-endian, as every index reader and writer
  // takes it.
  const uint32_t flags = (t.bigEndian ? 0x80000u : 0) | (uint32_t(m_tcType) & 0xFF);
  // One entry a frame of the chunk: the frames' first samples at the movie's
  // rate, counted from the track's start, the last one taking the rest.
  const uint64_t rate = m_audInfo.wfx.samplesPerSec ? m_audInfo.wfx.samplesPerSec : 48000;
  const uint64_t vr = m_vidInfo.rate ? m_vidInfo.rate : 25, vs = m_vidInfo.scale ? m_vidInfo.scale : 1;
  const auto startOf = [&](int64_t frame) { return int64_t((uint64_t(frame) * rate * vs + vr / 2) / vr); };
  const int64_t first = t.flushed;  // the chunk's first sample
  const int64_t frames = std::max<int64_t>(1, std::llround(double(samples) * double(vr) / double(vs) / double(rate)));
  const int64_t frameBytes = int64_t(t.channels) * t.bytes;
  int64_t at = 0;
  int64_t& frame = m_rtAudioFrames[track];
  // Each track steps the movie's cadence from its first chunk on.
  if (!t.cadenceSet) t.cadence = m_sampleCadence, t.cadenceSet = true;
  const bool cadence = t.cadence.divisor != 0;
  for (int64_t k = 0; k < frames; ++k, ++frame) {
    int64_t end = cadence ? std::min<int64_t>(samples, at + SampleCadence::Step(&t.cadence))
                          : std::clamp<int64_t>(startOf(frame + 1) - first, at, samples);
    if (k + 1 == frames) end = samples;
    const uint32_t n = uint32_t(end - at);
    m_rtInfo->AddAudio(uint32_t(track), -1, offset + uint64_t(at * frameBytes), uint32_t(n * frameBytes), flags,
                       uint32_t(m_ltcTcType), nullptr, n);
    at = end;
  }
  flushIndex(uint32_t(frames));
}

void CMFmov2::indexAacPacket(size_t track, int64_t packet, uint32_t samples)
{
  if (!m_ruZuvorAudio || track >= m_rtAudioTracks.size() || m_rtAudioTracks[track] < 0) return;
  uint32_t length = 0;
  const uint64_t offset = kvquicktime_last_audio_chunk(m_movie, int(track), &length);
  const int32_t r = ruZuvorAddEntry(m_ruZuvorAudio, uint32_t(m_rtAudioTracks[track]), 0xFFFFFFFFu, offset, length,
                                    0xFFFFFFFFu, uint32_t(packet), uint32_t(m_tcType) & 0xFF, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                    0xFFFFFFFFu, samples, 0, 0);
  if (r < 0) indexFailed(r);
}

void CMFmov2::indexCaptionSample(int64_t frame, uint64_t offset, uint32_t size, const DFRAME* rec)
{
  if (!m_ruZuvor || !m_rtInfo || m_rtVideoTrack < 0) return;
  if (!indexDataTrack(rec ? rec->captionFlags : 0x1000u)) {
    if (!m_rtCaptionsLate && m_ruZuvor)
      ErrOut("WARNING(kvx_mov2): captions from frame %lld on are not indexed (the index had started)\n", (long long)frame);
    m_rtCaptionsLate = true;
    return;
  }
  const uint32_t flags = (rec ? rec->flags & 0xB0000000u : 0) | (uint32_t(m_tcType) & 0xFF);
  m_rtInfo->AddData(m_rtDataTrack, int32_t(frame), offset, size, flags, uint32_t(m_ltcTcType), rec);
}
