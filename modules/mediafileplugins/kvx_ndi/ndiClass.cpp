#include "mflive.h"
#include "ndiClass.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kvcfg.h"
#include "kvlog.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kErrNoHolder = 0xE8022007u;
constexpr uint32_t kErrVersion = 0xE8024018u;
// The system's codes, first character in the most significant byte: 8-bit
// 4:2:2 '2vuy' (bytes "yuv2" in memory), 10-bit 4:2:2 'v210'.
constexpr uint32_t kFcc2vuy = 0x32767579u;
constexpr uint32_t kFccV210 = 0x76323130u;
// Files give v210 under its memory-order spelling too.
bool isV210(uint32_t code) { return code == kFccV210 || code == XJQ_FCC('v', '2', '1', '0'); }
constexpr size_t kVideoKeep = 10, kAudioKeep = 20;
// The worker's capture waits: short, so that Close can join it.
constexpr uint32_t kCaptureWaitMs = 50;
constexpr int kSearchRounds = 11;
constexpr uint32_t kSearchWaitMs = 10000;
constexpr uint32_t kProbeMs = 10000;

uint32_t nowMs()
{
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

void error(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_ndi): %s\n", text); }

uint32_t v210LineBytes(uint32_t width) { return (width + 47) / 48 * 128; }

// Bytes a line of a runtime code needs; 0 for codes not served.
uint32_t lineBytes(uint32_t fourcc, uint32_t width)
{
  switch (fourcc) {
  case NDIlib_FourCC_video_type_UYVY: return 2 * width;
  case NDIlib_FourCC_video_type_V210: return v210LineBytes(width);
  case NDIlib_FourCC_video_type_BGRA:
  case NDIlib_FourCC_video_type_BGRX: return 4 * width;
  default: return 0;
  }
}

}  // namespace

int16_t ndiFloatToS16(float v)
{
  // Truncated toward zero: a 16-bit sample sent as s / 32767 still comes
  // back as s.
  const float s = std::trunc(v * 32767.0f);
  return int16_t(std::max(-32768.0f, std::min(32767.0f, s)));
}

CMFNdi::CMFNdi(uint32_t fileType) : CAMediaFile(fileType)
{
  m_SetFileType(kFileType);
  setDefaults();
}

CMFNdi::~CMFNdi() { Close(); }

void CMFNdi::setDefaults()
{
  mfLiveDefaultRecords(&m_vidInfo, &m_audInfo, &m_sysInfo, kFileType, "Ndi", 0);
  memset(&m_info, 0, sizeof m_info);
  m_tcType = m_ltcTcType = m_vitcTcType = -1;
  m_aspectCode = 0xFFFFFFFFu;
  m_sectorSize = 2048;
  deriveSystem();
}

void CMFNdi::deriveSystem() { mfLiveSystem(&m_sysInfo, m_vidInfo, m_audInfo, kFileType); }

uint32_t CMFNdi::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_opened) Close();
  const bool initialized = NDIlib_initialize();
  m_audInfo.wfx.channels = 0;
  if (!name || strlen(name) >= 4096) return kFail;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (strncasecmp(name, "ndi://", 6) != 0) return kFail;
  if (!initialized || !ndiHasMedia()) {
    error(ndifindHasRuntime() ? "The NDI runtime found cannot receive or send, aborting"
                              : "Unable to initialize NDILib, aborting (no NDI runtime libndi.so.5 is installed)");
    m_setClose();
    return kFail;
  }
  const uint32_t r = m_fCreateFile() ? openWriter(name + 6) : openReader(name + 6);
  if (r != 0) {
    Close();
    return r;
  }
  mfLiveAnnounce("\nkvx_ndi(%s)  ", name);
  m_opened = true;
  return 0;
}

uint32_t CMFNdi::openWriter(const char* source)
{
  m_sendMetadata = true;
  m_videoMask = 1;
  m_audioMask = 0;
  NDIlib_send_create_t create{source, nullptr, true, true};
  m_send = NDIlib_send_create(&create);
  if (!m_send) {
    error("Unable to setup NDI send, aborting");
    return kFail;
  }
  m_opened = true;
  return 0;
}

void CMFNdi::takeFormat(const NDIlib_video_frame_v2_t& f)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = f.xres;
  v.bmi.height = f.yres;
  v.frame = XJQRECT{0, 0, f.xres, f.yres};
  m_fourcc = f.FourCC;
  switch (f.FourCC) {
  case NDIlib_FourCC_video_type_BGRA:
  case NDIlib_FourCC_video_type_BGRX:
    v.bmi.compression = 0;
    v.fccHandler = 0;
    v.bmi.bitCount = 32;
    break;
  case NDIlib_FourCC_video_type_V210:
    v.bmi.compression = v.fccHandler = kFccV210;
    v.bmi.bitCount = 20;
    break;
  default:
    // UYVY: the suite's 8-bit 4:2:2 of that byte order.
    v.bmi.compression = v.fccHandler = kFcc2vuy;
    v.bmi.bitCount = 16;
  }
  v.bytesPerLine = lineBytes(f.FourCC, uint32_t(f.xres));
  v.bmi.sizeImage = v.suggestedBufferSize = v.bytesPerLine * uint32_t(abs(f.yres));
  v.rate = uint32_t(f.frame_rate_N);
  v.scale = uint32_t(f.frame_rate_D);
  if (f.frame_format_type == NDIlib_frame_format_type_progressive)
    v.pictureFlags = (v.pictureFlags & 0x200u) | 0x100u;
  m_sysInfo.totalFrames = v.length;
  m_videoMask = 1;
}

uint32_t CMFNdi::openReader(const char* source)
{
  NDIlib_find_create_t settings{true, nullptr, nullptr};
  NDIlib_find_instance_t finder = NDIlib_find_create2(&settings);
  const bool anySource = !strchr(source, '(') || !strchr(source, ')');
  std::string chosenName, chosenUrl;
  std::vector<std::string> seen;
  for (int round = 0; round < kSearchRounds && chosenName.empty() && finder; ++round) {
    if (!NDIlib_find_wait_for_sources(finder, kSearchWaitMs)) continue;
    uint32_t n = 0;
    const NDIlib_source_t* list = NDIlib_find_get_current_sources(finder, &n);
    seen.clear();
    for (uint32_t i = 0; i < n && list; ++i) {
      const char* nm = list[i].p_ndi_name ? list[i].p_ndi_name : "";
      const char* url = list[i].p_url_address ? list[i].p_url_address : "";
      seen.push_back(std::string(nm) + " - " + url);
      if (chosenName.empty() && (anySource || strstr(nm, source) || strstr(url, source))) {
        chosenName = nm;
        chosenUrl = url;
      }
    }
  }
  if (chosenName.empty()) {
    std::string text = "No NDI source available, found\n";
    for (const std::string& s : seen) text += "\t" + s + "\n";
    error(text.c_str());
    NDIlib_find_destroy(finder);
    return kFail;
  }
  NDIlib_recv_create_t create{{chosenName.c_str(), chosenUrl.c_str()}, NDIlib_recv_color_format_UYVY_BGRA,
                              NDIlib_recv_bandwidth_highest, true};
  m_recv = NDIlib_recv_create2(&create);
  NDIlib_find_destroy(finder);
  if (!m_recv) {
    error("Unable to receive from the NDI source, aborting");
    return kFail;
  }
  NDIlib_tally_t tally{true, false};
  NDIlib_recv_set_tally(m_recv, &tally);

  // The stream's format from its first picture and sound; those frames are
  // kept and served.
  m_haveQueues = true;
  bool video = false, audio = false;
  const uint32_t until = nowMs() + kProbeMs;
  while (!(video && audio) && int32_t(until - nowMs()) > 0) {
    NDIlib_video_frame_v2_t v{};
    NDIlib_audio_frame_v2_t a{};
    NDIlib_metadata_frame_t m{};
    switch (NDIlib_recv_capture(m_recv, &v, &a, &m, 1000)) {
    case NDIlib_frame_type_video:
      if (!video) takeFormat(v);
      video = true;
      queueVideo(v);
      break;
    case NDIlib_frame_type_audio:
      if (!audio) {
        m_audInfo.wfx.samplesPerSec = uint32_t(a.sample_rate);
        m_audInfo.wfx.channels = uint16_t(std::max(1, std::min(a.no_channels, 16)));
        m_audioMask |= (1u << m_audInfo.wfx.channels) - 1;
      }
      audio = true;
      queueAudio(a);
      break;
    case NDIlib_frame_type_metadata: NDIlib_recv_free_metadata(m_recv, &m); break;
    default: break;
    }
  }
  if (!video) {
    error("The NDI source sent no picture");
    return kFail;
  }
  XJQVIDEO& vid = m_vidInfo;
  if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
  m_streams[0]->format.video = vid;
  if (!m_audInfo.wfx.samplesPerSec) m_audInfo.wfx.samplesPerSec = 48000;
  xjqAudioPcmSizes(&m_audInfo);
  m_audInfo.wfx.channels = 2;
  MFSTREAMHOLDER* pair = m_streamHolder(MF_AUDIO_STREAM_BASE, MFSTREAM_AUDIO);
  if (!pair) return kErrNoHolder;
  XJQAUDIO a = m_audInfo;
  a.wfx.channels = 2;
  a.wfx.bitsPerSample = 16;
  xjqAudioPcmSizes(&a);
  a.fileType = kFileType;
  pair->format.audio = a;
  m_audInfo = a;
  m_recalcAudio();
  m_audioMask = 3;

  const int32_t tc = mfTimecodeTypeOfRate(vid.rate, vid.scale);
  m_tcType = m_ltcTcType = m_vitcTcType = tc;
  vid.length = tcconvDayLastFrame(uint32_t(tc));
  m_streams[0]->format.video.length = vid.length;
  m_audInfo.length = pair->format.audio.length = 0xFFFFFFFFu;
  int64_t num = int64_t(m_audInfo.wfx.samplesPerSec) * vid.scale, den = vid.rate;
  if (num % 100 == 0 && den % 100 == 0) {
    num /= 100;
    den /= 100;
  } else if (num % 10 == 0 && den % 10 == 0) {
    num /= 10;
    den /= 10;
  }
  m_audClkNum = num;
  m_audClkDen = den;
  m_audClkPosition = m_audClkRemainder = m_audClkLast = 0;
  m_aspectCode = vidGetAspectRatio(&vid);
  deriveSystem();
  m_lastAudioMs = nowMs();
  m_runWorker = true;
  m_worker = std::thread([this] { worker(); });
  pthread_setname_np(m_worker.native_handle(), "NDI::Worker");
  return 0;
}

void CMFNdi::queueVideo(const NDIlib_video_frame_v2_t& v)
{
  const uint32_t t = nowMs();
  m_lastVideoMs = t;
  std::lock_guard<std::mutex> g(m_lock);
  m_videoQueue.push_back({t, v});
  // A reader that fell behind loses the oldest pictures, not the time.
  while (m_videoQueue.size() > kVideoKeep) {
    freeVideo(m_videoQueue.front());
    m_videoQueue.pop_front();
  }
  m_changed.notify_all();
}

void CMFNdi::queueAudio(const NDIlib_audio_frame_v2_t& a)
{
  const uint32_t t = nowMs();
  m_lastAudioMs = t;
  std::lock_guard<std::mutex> g(m_lock);
  m_audioQueue.push_back({t, a});
  while (m_audioQueue.size() > kAudioKeep) {
    freeAudio(m_audioQueue.front());
    m_audioQueue.pop_front();
  }
  m_changed.notify_all();
}

void CMFNdi::worker()
{
  while (m_runWorker) {
    NDIlib_video_frame_v2_t v{};
    NDIlib_audio_frame_v2_t a{};
    NDIlib_metadata_frame_t m{};
    switch (NDIlib_recv_capture(m_recv, &v, &a, &m, kCaptureWaitMs)) {
    case NDIlib_frame_type_video: queueVideo(v); break;
    case NDIlib_frame_type_audio: queueAudio(a); break;
    case NDIlib_frame_type_metadata: NDIlib_recv_free_metadata(m_recv, &m); break;
    default: break;
    }
  }
}

uint32_t CMFNdi::Close()
{
  // The capture waits are short: the worker ends within one of them.
  m_runWorker = false;
  if (m_worker.joinable()) m_worker.join();
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (VideoRecord& r : m_videoQueue) freeVideo(r);
    for (AudioRecord& r : m_audioQueue) freeAudio(r);
    m_videoQueue.clear();
    m_audioQueue.clear();
  }
  m_haveQueues = false;
  if (m_recv) NDIlib_recv_destroy(m_recv);
  m_recv = nullptr;
  if (m_send) NDIlib_send_destroy(m_send);
  m_send = nullptr;
  m_audioRest.clear();
  for (int i = 0; i < MF_STREAM_SLOTS; ++i)
    if (m_streams[i]) {
      m_FreeAStream(m_streams[i]);
      m_streams[i] = nullptr;
    }
  if (m_isOpen) {
    xjqInfoDelete(&m_info);
    m_setClose();
  }
  m_opened = false;
  return 0;
}

uint32_t CMFNdi::readVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  MFSTREAMHOLDER* h = m_streams[0];
  if (!rec) {
    std::lock_guard<std::mutex> g(m_lock);
    return h && !m_videoQueue.empty() ? h->format.video.suggestedBufferSize : 0;
  }
  if (!h || !m_recv) return kFail;
  rec->flags = (rec->flags & ~DFRAME_F_BLACK_PREFIX) | 0x10020000u;
  rec->positionFlags = 0;
  if (frame != 0xFFFFFFFFu) h->nextFrame = frame;
  const uint32_t bpl = m_vidInfo.bytesPerLine, rows = uint32_t(abs(m_vidInfo.bmi.height));
  const uint64_t bytes = uint64_t(bpl) * rows;
  VideoRecord r{};
  {
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
      if (m_videoQueue.size() <= 1)
        m_changed.wait_for(g, std::chrono::milliseconds(50), [&] { return m_videoQueue.size() > 1; });
      if (m_videoQueue.empty()) return kFail;
      const NDIlib_video_frame_v2_t& f = m_videoQueue.front().frame;
      // A picture is served only as the format it is declared as.
      if (f.FourCC == m_fourcc && f.xres == m_vidInfo.bmi.width && uint32_t(abs(f.yres)) == rows && f.p_data &&
          f.line_stride_in_bytes >= int(bpl))
        break;
      ErrOut("kvx_ndi: a picture of %dx%d %.4s dropped: the source's format changed", f.xres, f.yres,
             reinterpret_cast<const char*>(&f.FourCC));
      freeVideo(m_videoQueue.front());
      m_videoQueue.pop_front();
    }
    if (!rec->data || bytes > rec->capacity) {
      ErrOut("kvx_ndi: a picture of %llu bytes does not fit a buffer of %u", (unsigned long long)bytes,
             rec->data ? rec->capacity : 0u);
      return kFail;
    }
    r = m_videoQueue.front();
    m_videoQueue.pop_front();
  }
  m_lastVideoStamp = r.stamp;
  rec->tc1 = rec->tc2 = frame;
  const uint8_t* src = r.frame.p_data;
  const size_t stride = size_t(r.frame.line_stride_in_bytes);
  if (stride == bpl)
    memcpy(rec->data, src, size_t(bytes));
  else
    for (uint32_t y = 0; y < rows; ++y) memcpy(rec->data + size_t(y) * bpl, src + y * stride, bpl);
  rec->length = uint32_t(bytes);
  freeVideo(r);
  h->nextFrame = int64_t(frame) + count;
  h->lastFrame = frame;
  h->lastSize = rec->length;
  rec->frameNumber = int32_t(m_frameCounter++);
  return 0;
}

uint32_t CMFNdi::readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  const uint32_t first = channelMask ? findChannel(channelMask, nullptr, 0) : XJQ_NO_CHANNEL;
  MFSTREAMHOLDER* h = first == 0 || first == 1 ? m_streams[MF_AUDIO_STREAM_BASE] : nullptr;
  if (!rec) return h && m_haveQueues ? h->format.audio.suggestedBufferSize : 0;
  if (!h || !m_haveQueues) return kFail;
  const uint64_t want = uint64_t(count) * 4;
  if (!rec->data || want > rec->capacity) {
    ErrOut("kvx_ndi: %u samples do not fit a buffer of %u bytes", count, rec->data ? rec->capacity : 0u);
    return kFail;
  }
  bool empty;
  {
    std::lock_guard<std::mutex> g(m_lock);
    empty = m_audioQueue.empty();
  }
  uint32_t have = 0;
  if (empty && m_audioRest.empty() && nowMs() - m_lastAudioMs.load() >= 1000) {
    // The sound stopped: silence in its place.
    memset(rec->data, 0, size_t(want));
    have = uint32_t(want);
  } else {
    const size_t fromRest = std::min<size_t>(m_audioRest.size(), size_t(want));
    if (fromRest) memcpy(rec->data, m_audioRest.data(), fromRest);
    m_audioRest.erase(m_audioRest.begin(), m_audioRest.begin() + long(fromRest));
    have = uint32_t(fromRest);
    while (have < want) {
      AudioRecord r{};
      {
        std::unique_lock<std::mutex> g(m_lock);
        if (m_audioQueue.size() <= 1)
          m_changed.wait_for(g, std::chrono::milliseconds(50), [&] { return m_audioQueue.size() > 1; });
        // Sound more than 50 ms older than the picture last served is late;
        // the newest is always kept.
        while (m_audioQueue.size() > 1 && m_audioQueue.front().stamp + 50 < m_lastVideoStamp) {
          freeAudio(m_audioQueue.front());
          m_audioQueue.pop_front();
        }
        if (m_audioQueue.empty()) break;
        r = m_audioQueue.front();
        m_audioQueue.pop_front();
      }
      const NDIlib_audio_frame_v2_t& f = r.frame;
      const int channels = f.no_channels;
      const size_t stride = size_t(f.channel_stride_in_bytes) / sizeof(float);
      // Only what the record holds is read: its planes must cover its samples.
      if (!f.p_data || channels < 1 || f.no_samples < 0 || stride < size_t(f.no_samples)) {
        freeAudio(r);
        continue;
      }
      const float* left = f.p_data;
      const float* right = channels > 1 ? f.p_data + stride : left;
      for (int s = 0; s < f.no_samples; ++s) {
        int16_t pair[2] = {ndiFloatToS16(left[s]), ndiFloatToS16(right[s])};
        if (have < want) {
          memcpy(rec->data + have, pair, 4);
          have += 4;
        } else {
          const size_t at = m_audioRest.size();
          m_audioRest.resize(at + 4);
          memcpy(m_audioRest.data() + at, pair, 4);
        }
      }
      freeAudio(r);
    }
  }
  rec->length = have;
  h->nextFrame = int64_t(frame) + count;
  h->lastFrame = frame;
  h->lastSize = rec->length;
  rec->frameNumber = m_frameCounter ? int32_t(m_frameCounter - 1) : 0;
  return 0;
}

uint32_t CMFNdi::readReference(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  return mfLiveReadReference(frame, channelMask, type, rec, m_fileName, m_fileSize, m_vidInfo.length, m_audInfo.length,
                             m_audInfo.wfx.channels, m_audioMask, "kvx_ndi");
}

uint32_t CMFNdi::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED*)
{
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (type & MF_READ_REFERENCE) return readReference(frame, channelMask, type, rec);
  if (what == MF_READ_SECONDARY_NAME) return kFail;
  if (what == MF_READ_VIDEO) return readVideo(frame, count, rec);
  if (what == MF_READ_AUDIO) return readAudio(frame, count, channelMask, rec);
  return 0;
}

// ---------------------------------------------------------------- writer

uint32_t CMFNdi::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (info) {
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  if (vid) {
    XJQVIDEO& v = m_vidInfo;
    v = *vid;
    if (v.bmi.size < 40) v.bmi.size = 40;
    v.bmi.height = abs(v.bmi.height);
    v.frame = XJQRECT{0, 0, v.bmi.width, v.bmi.height};
    if (!m_sysInfo.totalFrames) m_sysInfo.totalFrames = v.length;
    // Pictures go out in a layout the runtime names: 8-bit 4:2:2 (UYVY)
    // unless they come as v210; the host converts others.
    if (isV210(v.bmi.compression)) {
      v.bmi.compression = kFccV210;
    } else {
      v.bmi.compression = kFcc2vuy;
      v.bmi.bitCount = 16;
    }
    v.fccHandler = v.bmi.compression;
    v.bytesPerLine = v.bmi.compression == kFccV210 ? v210LineBytes(uint32_t(v.bmi.width)) : 2 * uint32_t(v.bmi.width);
    v.bmi.sizeImage = v.bytesPerLine * uint32_t(v.bmi.height);
    v.suggestedBufferSize = v.bmi.sizeImage;
    if (m_sectorSize && m_sectorSize <= 0x4000)
      v.suggestedBufferSize = (v.bmi.sizeImage + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
    if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
    m_streams[0]->format.video = v;
    m_streams[0]->format.video.length = 0;
    m_videoMask = 1;
  }
  if (aud) {
    m_audInfo = *aud;
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t bits = 3u << (2 * p);
      if ((channel & bits) != bits || (m_audioMask & bits) == bits) continue;
      MFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE + p];
      if (!h) h = m_AllocAStream();
      if (!h) {
        ErrMsgOut(kErrNoHolder, "Open");
        continue;
      }
      m_audioMask |= bits;
      h->kind = MFSTREAM_AUDIO;
      h->format.audio = *aud;
      m_fixXJQStruct(&h->format.audio);
      XJQAUDIO& a = h->format.audio;
      a.wfx.channels = 2;
      a.wfx.samplesPerSec = a.wfx.samplesPerSec == 44100 ? 44100 : 48000;
      const bool s16 = a.wfx.bitsPerSample == 16;
      a.wfx.bitsPerSample = s16 ? 16 : 32;
      a.wfx.blockAlign = s16 ? 4 : 8;
      a.wfx.avgBytesPerSec = uint32_t(a.wfx.blockAlign) * a.wfx.samplesPerSec;
    }
  }
  m_audInfo.wfx.channels = uint16_t(totalChannels(m_audioMask));
  return 0;
}

uint32_t CMFNdi::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (vid) m_vidInfo.bmi.sizeImage = uint32_t(m_vidInfo.bmi.width) * uint32_t(abs(m_vidInfo.bmi.height)) * 4;
  return CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
}

uint32_t CMFNdi::SetMode(MEDIACMD* cmd)
{
  if (cmd && cmd->command == MCMD_GET_ITEM && cmd->item == 900) {
    cmd->flags |= 0x140u;
    cmd->value = 0;
    return 0;
  }
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFNdi::GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                           uint32_t* code)
{
  if (int32_t(index) < 0 || flag) return kFail;
  // What the runtime carries as it comes: 8-bit 4:2:2 (UYVY), then v210,
  // under the codes hosts ask sources for pictures in.
  static const struct {
    const char *name, *description;
    uint32_t code;
  } kRows[] = {{"YCrCb Uncompressed", "8 bit YCrCb Uncompressed", kFcc2vuy},
               {"YCrCb 10 bit Uncompressed", "10 bit YCrCb Uncompressed (v210)", kFccV210}};
  if (index >= sizeof kRows / sizeof kRows[0]) return kFail;
  if (name) strcpy(name, kRows[index].name);
  if (description) strcpy(description, kRows[index].description);
  if (flags) *flags = 0x10000023u;
  if (code) *code = 0;
  return kRows[index].code;
}

uint32_t CMFNdi::writeVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  MFSTREAMHOLDER* h = m_streams[0];
  const XJQVIDEO& v = m_vidInfo;
  const uint32_t rows = uint32_t(abs(v.bmi.height));
  const uint64_t bytes = uint64_t(v.bytesPerLine) * rows;
  if (!rec->data || rec->length < bytes) {
    ErrOut("kvx_ndi: a picture of %u bytes is short of the %llu its format needs", rec->length,
           (unsigned long long)bytes);
    return kFail;
  }
  rec->flags = (rec->flags & ~DFRAME_F_BLACK_PREFIX) | 0x10020000u;
  rec->positionFlags = 0;
  NDIlib_video_frame_v2_t f{};
  f.xres = v.bmi.width;
  f.yres = int(rows);
  // The code says what the bytes are.
  f.FourCC = v.bmi.compression == kFccV210 ? NDIlib_FourCC_video_type_V210 : NDIlib_FourCC_video_type_UYVY;
  f.frame_rate_N = int(v.rate);
  f.frame_rate_D = int(v.scale);
  f.frame_format_type =
      (v.pictureFlags & 0x300u) == 0x100u ? NDIlib_frame_format_type_interleaved : NDIlib_frame_format_type_progressive;
  f.timecode = int64_t(m_sysInfo.framePeriodUs) * int64_t(rec->tc1) * 10;
  f.p_data = rec->data;
  f.line_stride_in_bytes = int(v.bytesPerLine);
  NDIlib_send_send_video_v2(m_send, &f);
  h->nextFrame = int64_t(frame) + count;
  h->lastFrame = frame;
  h->lastSize = rec->length;
  rec->frameNumber = int32_t(m_frameCounter++);
  return 0;
}

uint32_t CMFNdi::writeAudio(uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  if (channelMask < 3) return 0;
  const MFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + findChannel(channelMask, nullptr, 0) / 2];
  if (!h) return kFail;
  const bool s16 = h->format.audio.wfx.bitsPerSample == 16;
  const uint32_t block = s16 ? 4 : 8;
  // Only the samples the record holds.
  const uint32_t samples = std::min<uint32_t>(count, rec->data ? rec->length / block : 0);
  m_planes.resize(size_t(samples) * 2);
  for (uint32_t s = 0; s < samples; ++s)
    for (int c = 0; c < 2; ++c) {
      float x;
      if (s16) {
        int16_t v;
        memcpy(&v, rec->data + s * 4 + c * 2, 2);
        x = float(v) / 32767.0f;
      } else {
        int32_t v;
        memcpy(&v, rec->data + s * 8 + c * 4, 4);
        x = float(double(v) / 2147483648.0);
      }
      m_planes[size_t(c) * samples + s] = x;
    }
  NDIlib_audio_frame_v2_t f{};
  f.sample_rate = int(h->format.audio.wfx.samplesPerSec);
  f.no_channels = 2;
  f.no_samples = int(samples);
  f.timecode = NDIlib_send_timecode_synthesize;
  f.p_data = m_planes.data();
  f.channel_stride_in_bytes = int(samples * sizeof(float));
  NDIlib_send_send_audio_v2(m_send, &f);
  return 0;
}

uint32_t CMFNdi::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  if (!m_send || !rec) return kFail;
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (what == MF_READ_VIDEO && !m_streams[0]) return kFail;
  if (what == MF_READ_AUDIO && channelMask >= 3 && !m_streams[MF_AUDIO_STREAM_BASE]) return kFail;
  if (m_sendMetadata) {
    static const char kProduct[] =
        "<ndi_product long_name=\"Ambrel\" short_name=\"Ambrel\" manufacturer=\"Corvane Technologies Ltd.\" "
        "version=\"7.000.000\" session=\"default\"/>";
    NDIlib_metadata_frame_t m{0, NDIlib_send_timecode_synthesize, const_cast<char*>(kProduct)};
    NDIlib_send_add_connection_metadata(m_send, &m);
    m_sendMetadata = false;
  }
  if (what == MF_READ_VIDEO) return writeVideo(frame, count, rec);
  if (what == MF_READ_AUDIO) return writeAudio(count, channelMask, rec);
  return 0;
}
