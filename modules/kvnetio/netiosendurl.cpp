// URL outputs: the sender's frames written through the media-file host,
// whose plug-in for the URL's scheme carries them (tcp://, rtmp://, the
// transport-stream writer's udp://, rtp://, srt://, rist://), at the
// programme's frame rate.
#include <pthread.h>
#include <stdio.h>
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "framemem.h"
#include "kvaudio.h"
#include "kvutil.h"
#include "netiosend.h"
#include "netiothread.h"

namespace {

constexpr uint32_t kWriterDepth = 2;
constexpr uint32_t kTrimTo = 3;
constexpr uint32_t kQueueLimit = 50;

uint32_t v210LineBytes(uint32_t width) { return (width + 47) / 48 * 128; }

// The writing plug-in of a URL: the host picks by name patterns, and live
// plug-ins name their scheme as "*.<scheme>" (the transport-stream writer
// carries udp, rtp, srt and rist as "*.ts"). 0x80000000 (the host's own
// choice) when none names it.
uint32_t outputFileType(const char* url)
{
  const char* sep = strstr(url, "://");
  if (!sep || sep == url || sep - url > 16) return 0x80000000u;
  std::string scheme(url, size_t(sep - url));
  for (char& c : scheme) c = (char)tolower((unsigned char)c);
  std::string want[2] = {"*." + scheme, ""};
  if (scheme == "udp" || scheme == "rtp" || scheme == "srt" || scheme == "rist") want[1] = "*.ts";
  if (scheme == "hlslive" || scheme == "hls") want[1] = "*.m3u8";
  // Of the writers naming the pattern, the one the plug-ins prefer (the
  // FFmpeg bridge also names "*.ts", below the transport-stream writer).
  for (const std::string& w : want) {
    if (w.empty()) continue;
    FILETYPEINFO rec;
    uint32_t best = 0, bestRank = 0;
    bool found = false;
    for (uint32_t i = 0; mfGetFileTypeRecord(i, &rec) == 0; ++i) {
      if (!(rec.flags1 & FTI_WRITE) || !rec.patterns) continue;
      std::string pats = rec.patterns;
      for (size_t at = 0; at <= pats.size();) {
        size_t end = pats.find(';', at);
        if (end == std::string::npos) end = pats.size();
        std::string one = pats.substr(at, end - at);
        const uint32_t rank = FTI_PREFERENCE(rec.flags2);
        if (strcasecmp(one.c_str(), w.c_str()) == 0 && (!found || rank > bestRank)) {
          best = rec.fileType;
          bestRank = rank;
          found = true;
        }
        at = end + 1;
      }
    }
    if (found) return best;
  }
  return 0x80000000u;
}

}  // namespace

uint32_t CNetIOSend::usedPairs() const
{
  return std::min<uint32_t>((m_aud.wfx.channels + 1u) / 2u, NETIO_AUDIO_PAIRS);
}

uint32_t CNetIOSend::queued(uint32_t queue)
{
  Queue& q = queue == 0 ? m_videoQueue : m_audioQueue[queue - 1];
  std::lock_guard<std::mutex> g(q.lock);
  return (uint32_t)q.frames.size();
}

DFRAME* CNetIOSend::takeOldest(uint32_t queue)
{
  Queue& q = queue == 0 ? m_videoQueue : m_audioQueue[queue - 1];
  std::lock_guard<std::mutex> g(q.lock);
  if (q.frames.empty()) return nullptr;
  DFRAME* f = q.frames.front();
  q.frames.pop_front();
  return f;
}

int32_t CNetIOSend::setupUrl()
{
  const char* url = m_video.destinationIp;
  // No URL, or none past its scheme ("srt://?x").
  if (!url[0] || strcmp(url, "0") == 0 || (strlen(url) >= 7 && url[6] == '?')) return -1;
  closeUrl();
  if (m_protocol == NETIO_VCAM) {
    // No media file: the camera section is written by the loop itself.
    m_vid.bmi.compression = XJQ_FCC('Y', 'U', 'Y', '2');
    if (!m_camera.Open(uint32_t(m_vid.bmi.width), uint32_t(std::abs(m_vid.bmi.height)), m_vid.rate, m_vid.scale,
                       m_vid.pictureFlags))
      return -1;
    m_outputFrames = 0;
    m_lastWriteResult = 0;
    m_failTimeMs = 0xFFFFFFFFu;
    return 0;
  }
  mfLoadPlugins(nullptr);
  m_mf = mfOpen(url, KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr, KV_CREATE_NEW, 0, outputFileType(url));
  if (!m_mf) return -1;
  m_vid.initialFrames = m_video.bFrames;
  m_vid.editCount = m_video.gopLength;
  m_vid.start = m_video.gopFlags;
  m_vid.sampleSize = m_video.dataRate;
  m_vid.quality = 0;
  // One code names what the output carries: the host encodes by the header's
  // and the transport-stream writer labels by the handler, so a record whose
  // two disagree would send raw pictures under a codec's stream type.
  if (m_vid.fccHandler) m_vid.bmi.compression = m_vid.fccHandler;
  snprintf(m_vid.name, sizeof(m_vid.name), "%s", m_video.name[0] ? m_video.name : "Ambrel");
  if (m_protocol == NETIO_NDI || m_protocol == NETIO_CDI) {
    m_vid.bmi.compression = m_vid.fccHandler = XJQ_FCC('y', 'u', 'v', '2');
    m_aud.wfx.formatTag = 1;
    m_aud.fccHandler = 0;
    m_aud.wfx.extraSize = 0;
  }
  if (mfSetFileInfo(&m_mf, 1, nullptr, &m_vid, nullptr, nullptr) != 0) {
    closeUrl();
    return -1;
  }
  if (m_aud.wfx.channels) {
    const uint32_t mask = m_aud.wfx.channels >= 32 ? 0xFFFFFFFFu : (1u << m_aud.wfx.channels) - 1u;
    if (mfSetFileInfo(&m_mf, mask, nullptr, nullptr, &m_aud, nullptr) != 0) {
      closeUrl();
      return -1;
    }
  }
  mfGetFileInfo(&m_mf, 1, nullptr, &m_vid, nullptr, nullptr);
  m_outputFrames = 0;
  m_lastWriteResult = 0;
  m_failTimeMs = 0xFFFFFFFFu;
  return 0;
}

// The layout the frames come in: the uncompressed code, 8 or 10 bits.
void CNetIOSend::urlSystemInfo()
{
  if (!m_mf) return;
  if (m_uncompressed) {
    XJQVIDEO v = m_vid;
    const uint32_t w = (uint32_t)m_vid.bmi.width, h = (uint32_t)std::abs(m_vid.bmi.height);
    v.fccHandler = v.bmi.compression = m_uncompressed;
    const bool tenBit = m_uncompressed == XJQ_FCC('v', '2', '1', '0');
    v.bmi.bitCount = 16;
    v.bytesPerLine = tenBit ? v210LineBytes(w) : 2 * w;
    v.bmi.sizeImage = v.bytesPerLine * h;
    mfSetSysInfo(&m_mf, 1, nullptr, &v, nullptr, nullptr);
  }
  if (m_aud.wfx.channels) {
    XJQAUDIO a = m_aud;
    a.wfx.formatTag = 1;
    a.wfx.bitsPerSample = (uint16_t)m_audioBits.load();
    a.wfx.blockAlign = (uint16_t)(a.wfx.channels * ((m_audioBits + 7) / 8));
    a.wfx.avgBytesPerSec = a.wfx.blockAlign * a.wfx.samplesPerSec;
    a.fccHandler = 0;
    a.wfx.extraSize = 0;
    const uint32_t mask = a.wfx.channels >= 32 ? 0xFFFFFFFFu : (1u << a.wfx.channels) - 1u;
    mfSetSysInfo(&m_mf, mask, nullptr, nullptr, &a, nullptr);
  }
}

void CNetIOSend::closeUrl()
{
  if (m_writer) {
    mftwClose(m_writer);
    m_writer = nullptr;
  }
  if (m_mf) mfClose(&m_mf);
}

// A pair's silence for output frame `number`: the 48 kHz cadence of the rate.
DFRAME* CNetIOSend::silence(uint32_t number)
{
  const uint32_t rate = m_vid.rate ? m_vid.rate : 30000, scale = m_vid.scale ? m_vid.scale : 1001;
  uint32_t bytes = 0, samples = 0;
  audSamplesPerFrame48kHz(number, rate / scale, 2 * ((m_audioBits + 7) / 8), &bytes, &samples);
  DFRAME* f = nullptr;
  if (!bytes || DFrameMem(DFM_ALLOC_HEAP, bytes, sizeof(DFRAME), &f) != 0 || !f) return nullptr;
  memset(f->data, 0, bytes);
  f->length = bytes;
  return f;
}

void CNetIOSend::urlLoop()
{
  pthread_setname_np(pthread_self(), "kvnetioSend-SRT");
  NetIONormalThreadPolicy();
  if (!m_writer && m_mf) m_writer = mftwOpen(m_mf, kWriterDepth);
  const bool camera = m_camera.IsOpen();
  if (!m_writer && !camera) {
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Unable to start the writer of <%s> ", m_vid.name);
    return;
  }
  const uint32_t rate = m_vid.rate ? m_vid.rate : 30000, scale = m_vid.scale ? m_vid.scale : 1001;
  const uint64_t period = 1000000000ull * scale / rate;
  const uint32_t periodMs = (uint32_t)(period / 1000000ull);
  const uint32_t pairs = usedPairs();
  DFRAME* video = nullptr;
  DFRAME* audio[NETIO_AUDIO_PAIRS] = {};
  uint64_t next = kvOSGetNano();
  uint32_t lastTaken = kvOSGetMs();
  m_lastFrameMs = lastTaken;

  auto waitMs = [this](uint32_t ms) {
    std::unique_lock<std::mutex> lk(m_wakeLock);
    m_wake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !m_running.load(); });
  };
  auto allAudio = [&] {
    for (uint32_t p = 0; p < pairs; ++p)
      if (!queued(1 + p)) return false;
    return true;
  };

  while (m_running) {
    if (!video && !queued(0)) {
      // Nothing to send: wait for a frame (or the stop).
      std::unique_lock<std::mutex> lk(m_wakeLock);
      m_wake.wait_for(lk, std::chrono::milliseconds(100), [this] { return !m_running.load() || queued(0) > 0; });
      continue;
    }
    // Pictures are kept level with their sound at a few frames. Without
    // sound queued they are bounded only as the caller's queue level does,
    // so the burst a player hands on when it starts is sent, not dropped.
    trim(m_videoQueue, pairs && queued(1) ? kTrimTo : kQueueLimit);
    for (uint32_t p = 0; p < pairs; ++p) trim(m_audioQueue[p], kTrimTo);

    const uint64_t now = kvOSGetNano();
    if (next < now) next = now + (period - (now - next) % period);
    if (next >= now + 2 * period) {
      waitMs(2);
      continue;
    }

    bool fresh = false, silent = false;
    if (queued(0) && allAudio()) {
      fresh = true;
    } else if (queued(0) && pairs == 0 && kvOSGetMs() - lastTaken > periodMs) {
      fresh = true;
    } else if (queued(0) && m_noSound) {
      // No sound will come: each picture goes in its own slot, with silence.
      fresh = silent = true;
    } else if (pairs && queued(1) + 1 < queued(0)) {
      // The sound lags the pictures by more than a frame, or never comes (a
      // player without a sound device hands on pictures only): the picture
      // goes with silence rather than waiting for ever.
      fresh = silent = true;
    }
    if (fresh) {
      if (video && !netioFreeFrame(video)) netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "S2N: video free failed");
      video = takeOldest(0);
      lastTaken = kvOSGetMs();
      for (uint32_t p = 0; p < pairs; ++p) {
        netioFreeFrame(audio[p]);
        audio[p] = silent && !queued(1 + p) ? silence(m_outputFrames + 1) : takeOldest(1 + p);
      }
    } else if (!video || m_video.clockType != 0) {
      waitMs(periodMs ? periodMs / 4 + 1 : 1);
      continue;
    } else if (writerQueued() > 1) {
      waitMs(10);
      continue;
    }
    // else: the pending frame goes again, keeping the rate.

    if (video) {
      video->ms = (uint32_t)(next / 1000000ull);
      ++m_outputFrames;
      const uint32_t number = m_outputFrames;
      video->frameNumber = (int32_t)number;
      if (camera) {
        m_camera.Write(video, pairs ? audio[0] : nullptr, video->ms, m_aud.wfx.samplesPerSec, m_audioBits);
        m_lastFrameMs = kvOSGetMs();
        next += period;
        continue;
      }
      const uint32_t t0 = kvOSGetMs();
      uint32_t r = mftwWriteFrameUnc(m_writer, number, 1, 1, MF_READ_VIDEO, video, nullptr, 0);
      m_lastWriteResult = (int32_t)r;
      if (r != 0) {
        m_failTimeMs = kvOSGetMs();
        netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "S2N: twWrite Video Failed");
      } else {
        if (kvOSGetMs() - t0 > periodMs * 5 / 4) ErrOut("\nSlow Video Write frame %u %u ms", number, kvOSGetMs() - t0);
        m_failTimeMs = 0xFFFFFFFFu;
        m_lastFrameMs = kvOSGetMs();
      }
      for (uint32_t p = 0; p < pairs && r == 0; ++p) {
        if (!audio[p]) continue;
        audio[p]->ms = video->ms;
        audio[p]->frameNumber = (int32_t)number;
        // The host counts sound in sample frames of the pair.
        const uint32_t block = 2 * ((m_audioBits + 7) / 8);
        const uint32_t samples = audio[p]->length / block;
        uint32_t ra = mftwWriteFrameUnc(m_writer, number, samples, 3u << (2 * p), MF_READ_AUDIO, audio[p], nullptr, 0);
        if (ra != 0) {
          m_lastWriteResult = (int32_t)ra;
          // A failed sound write counts as a failing output too.
          m_failTimeMs = kvOSGetMs();
          netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "S2N: twWrite Audio Failed %s %d", __FILE__, __LINE__);
        }
        // The sound of a frame goes once; a repeated picture goes without it.
        netioFreeFrame(audio[p]);
        audio[p] = nullptr;
      }
      next += period;
    }
    if (writerQueued() > 10) waitMs(periodMs);
  }
  netioFreeFrame(video);
  for (DFRAME*& a : audio) netioFreeFrame(a);
}
