#include "rtmpClass.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "clipcore.h"
#include "kvcfg.h"
#include "kvcfgdefaults.h"
#include "kvlog.h"
#include "mflive.h"
#include "mfcodecoptions.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kErrNoHolder = 0xE8022007u;
constexpr uint32_t kX264 = 0x34363258u;  // "X264" in memory order
constexpr uint32_t kAac = 0x61616320u;   // 'aac '
constexpr const char* kStoreKey = "Brantor\\PlugIns\\RTMP";
constexpr uint32_t kConnectTimeoutMs = 5000;  // each connection step, unless dwConnectTimeoutMs
constexpr int kSendTimeoutMs = 10000;    // each message sent
constexpr size_t kAacBufferBytes = 65535;
// Sound held while no picture went out yet: about two seconds of frames.
constexpr size_t kMaxQueuedAudio = 64;

int64_t roundMs(double v) { return int64_t(v + 0.5); }

}  // namespace

std::string RtmpMaskedUrl(const std::string& url)
{
  // rtmp://host[:port]/app/key?token: keep the scheme, host and
  // application; the rest may be a secret.
  const size_t scheme = url.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t app = url.find('/', host);
  if (app == std::string::npos) return url;
  const size_t key = url.find('/', app + 1);
  const size_t query = url.find('?', app + 1);
  size_t cut = std::min(key, query);
  if (cut == std::string::npos) return url;
  return url.substr(0, cut + 1) + "****";
}

CMFRTMP::CMFRTMP(uint32_t fileType) : CAMediaFile(fileType)
{
  m_SetFileType(kFileType);
  XJQVIDEO& v = m_vidInfo;
  memset(&v, 0, sizeof v);
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.rate = 30000;
  v.scale = 1001;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.fileType = kFileType;
  snprintf(v.name, sizeof v.name, "RTMP Stream");
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
  m_audInfo.fileType = kFileType;
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "RTMP Stream");
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "RTMP Stream");
  m_sysInfo.fileType = kFileType;
  readSettings();
}

CMFRTMP::~CMFRTMP() { Close(); }

void CMFRTMP::readSettings()
{
  const KvCfgDword dwords[] = {{"dwForce44khzAudio", 0, &m_force44k},
                               {"dwEnhancedRTMP", 0, &m_enhanced},
                               {"dwConnectTimeoutMs", kConnectTimeoutMs, &m_connectTimeoutMs}};
  char domain[256] = {}, ca[1024] = {};
  const KvCfgText texts[] = {{"Force44khzDomain", "", domain, sizeof domain},
                             {"RtmpsCaFile", "", ca, sizeof ca}};
  kvCfgReadDefaults(kStoreKey, dwords, sizeof dwords / sizeof dwords[0], texts, sizeof texts / sizeof texts[0]);
  // Whole seconds for the reader's client; 0 is the default.
  if (!m_connectTimeoutMs) m_connectTimeoutMs = kConnectTimeoutMs;
  m_connectTimeoutMs = std::max<uint32_t>(1000, std::min<uint32_t>(m_connectTimeoutMs, 600000));
  m_force44kDomain = domain;
  m_caFile = ca;
}

bool CMFRTMP::createContext()
{
  destroyContext();
  m_publisher = srs_rtmp_create(m_url.c_str());
  if (!m_publisher) {
    ErrOut("\nRTMP: failed to create RTMP context for URL '%s'", RtmpMaskedUrl(m_url).c_str());
    return false;
  }
  srs_rtmp_set_timeout(m_publisher, int(m_connectTimeoutMs), kSendTimeoutMs);
  if (!m_caFile.empty()) srs_rtmp_set_ca_file(m_publisher, m_caFile.c_str());
  if (m_enhanced) srs_rtmp_set_enhanced(m_publisher, 1);
  m_handshakePending = m_connectPending = m_publishPending = true;
  m_metadataSent = false;
  return true;
}

void CMFRTMP::destroyContext()
{
  srs_rtmp_destroy(m_publisher);
  m_publisher = nullptr;
  m_metadataSent = false;
  m_handshakePending = m_connectPending = m_publishPending = true;
}

uint32_t CMFRTMP::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || !*name || strlen(name) >= 4096) {
    ErrOut("\nRTMP: the publishing URL is missing or too long");
    return kFail;
  }
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  m_url = name;
  if (!m_fCreateFile()) return openReader(name);
  if (!createContext()) return kFail;
  ErrOut("\nRTMP: using %s AVC/AAC signaling", m_enhanced ? "Enhanced RTMP" : "legacy RTMP");
  if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
  m_streams[0]->nextFrame = -1;
  m_vidInfo.bmi.compression = kX264;
  m_vidInfo.fccHandler = kX264;
  m_streams[0]->format.video = m_vidInfo;
  announce(name);
  return 0;
}

// Both sides end their Open by handing name and object to the host.
void CMFRTMP::announce(const char* name)
{
  mfSetMediaInfo(name, this);
  mfLiveAnnounce("\nkvx_rtmp(%s)  ", RtmpMaskedUrl(m_url).c_str());
}

uint32_t CMFRTMP::openReader(const char* name)
{
  if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
  std::string error;
  if (!m_player.open(m_url, int(m_connectTimeoutMs / 1000), &error)) {
    ErrOut("\nRTMP: cannot play '%s': %s", RtmpMaskedUrl(m_url).c_str(), error.c_str());
    return kFail;
  }
  m_playing = true;
  m_readFrames = m_readErrors = 0;
  XJQVIDEO& v = m_vidInfo;
  const uint32_t w = uint32_t(m_player.width()), h = uint32_t(m_player.height());
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.bmi.bitCount = 16;
  // UYVY under the system's '2vuy' code ("yuv2" in memory).
  v.bmi.compression = v.fccHandler = 0x32767579u;
  v.bytesPerLine = w * 2;
  v.bmi.sizeImage = v.suggestedBufferSize = w * h * 2;
  v.frame = XJQRECT{0, 0, int32_t(w), int32_t(h)};
  v.length = 0xFFFFFFFFu;
  m_player.frameRate(&v.rate, &v.scale);
  if (!v.rate || !v.scale) {
    v.rate = 30000;
    v.scale = 1001;
  }
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->format.video = v;
  announce(name);
  return 0;
}

uint32_t CMFRTMP::Channels(uint32_t* video, uint32_t* audio, uint32_t* info)
{
  if (video) *video = 1;
  if (audio) *audio = 0;
  if (info) *info = 0;
  return 0;
}

uint32_t CMFRTMP::GetFileInfo(uint32_t, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  XJQSYSTEM& s = m_sysInfo;
  s.width = m_vidInfo.bmi.width;
  s.height = abs(m_vidInfo.bmi.height);
  s.rate = m_vidInfo.rate;
  s.scale = m_vidInfo.scale;
  s.framePeriodUs = m_vidInfo.rate ? uint32_t(1000000ull * m_vidInfo.scale / m_vidInfo.rate) : 0;
  s.totalFrames = s.length = 0xFFFFFFFFu;
  s.largestFrame = m_vidInfo.suggestedBufferSize;
  s.fileType = kFileType;
  if (sys) *sys = s;
  if (vid) *vid = m_vidInfo;
  if (aud) *aud = m_audInfo;
  if (info) xjqInfoInit(info);
  return 0;
}

uint32_t CMFRTMP::Read(uint32_t, uint32_t, uint32_t, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!m_playing) return kFail;
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (type & MF_READ_REFERENCE) return 0x80004005u;
  if (what == MF_READ_AUDIO) return rec ? 0xE8021001u : 0;  // pictures only
  if (what != MF_READ_VIDEO) return what == MF_READ_SECONDARY_NAME ? 0x80004005u : 0;
  if (!rec) return m_vidInfo.bmi.sizeImage;
  if (!rec->data) return kFail;
  // A live stream: each read is the next picture, whatever number is asked.
  std::string error;
  int64_t ms = 0;
  if (!m_player.next(rec->data, rec->capacity, &ms, &error)) {
    if (thin(&m_readErrors))
      ErrOut("\nRTMP: no picture from '%s' after %u: %s", RtmpMaskedUrl(m_url).c_str(), m_readFrames, error.c_str());
    return kFail;
  }
  rec->length = m_vidInfo.bmi.sizeImage;
  rec->frameNumber = int32_t(m_readFrames++);
  rec->ms = uint32_t(ms);
  rec->flags |= DFRAME_F_VALID;
  return 0;
}

uint32_t CMFRTMP::Close()
{
  m_setClose();
  if (m_playing) {
    m_player.close();
    m_playing = false;
  }
  // The sound the encoder still holds (up to two AAC frames) goes out
  // before the stream ends.
  if (m_publisher && m_metadataSent && m_videoStarted && m_encoder.IsOpen() && !m_aacBuffer.empty()) {
    m_encoder.Finish();
    const uint32_t sampleRate = m_audInfo.wfx.samplesPerSec ? m_audInfo.wfx.samplesPerSec : 48000;
    for (int guard = 0; guard < 256 && !m_encoder.Finished(); ++guard) {
      uint32_t length = uint32_t(m_aacBuffer.size());
      uint64_t queued = 0;
      if (m_encoder.EncodeFrameAudio(m_aacBuffer.data(), &length, nullptr, 0, &queued) != 0 || !length) break;
      if (srs_audio_write_raw_frame(m_publisher, 10, 3, 1, 1, m_aacBuffer.data(), int(length),
                                    uint32_t(m_audioSamples * 1000 / sampleRate)) == SRS_ERR_SOCKET_WRITE)
        break;
      m_audioSamples += 1024;
    }
  }
  destroyContext();
  m_audioQueue.clear();
  m_aacBuffer.clear();
  m_aacBuffer.shrink_to_fit();
  m_encoder.Close();
  swr_free(&m_resampler);
  m_videoStarted = false;
  return 0;
}

uint32_t CMFRTMP::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (vid) {
    m_vidInfo = *vid;
    m_vidInfo.bmi.compression = kX264;
    m_vidInfo.fccHandler = kX264;
    m_vidInfo.bmi.bitCount = 24;
    m_vidInfo.fileType = kFileType;
    if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
    m_streams[0]->format.video = m_vidInfo;
  }
  if (aud) {
    if (!(channel & 3)) return kFail;
    uint32_t rate = aud->wfx.samplesPerSec ? aud->wfx.samplesPerSec : 48000;
    m_inputRate = rate;
    swr_free(&m_resampler);
    const bool domain = !m_force44kDomain.empty() && m_url.find(m_force44kDomain) != std::string::npos;
    if (m_force44k || domain) rate = 44100;
    xjqAudioInitPcm(&m_audInfo, rate, 2, 16);
    m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
    m_audInfo.fileType = kFileType;
    m_audInfo.length = aud->length;
    snprintf(m_audInfo.name, sizeof m_audInfo.name, "RTMP Stream");
    MFSTREAMHOLDER* h = m_streamHolder(MF_AUDIO_STREAM_BASE, MFSTREAM_AUDIO);
    if (!h) return kErrNoHolder;
    h->format.audio = m_audInfo;
    m_audioQueue.clear();
  }
  return 0;
}

uint32_t CMFRTMP::SetMode(MEDIACMD* cmd)
{
  if (cmd && cmd->command == MCMD_GET_ITEM && cmd->item == 900) {
    cmd->value = 0;
    cmd->start = 0;
    cmd->flags |= 0x140;
    return 0;
  }
  return CAMediaFile::SetMode(cmd);
}

namespace {

const MfCodecOption kCodecOptions[] = {
    {7, "Data Rate", "KBits / Sec", 100, 200000, 1},
    {8, "KeyFrame Interval", "Frames", 0, 65535, 1},
    {21, "B-Frames", "Frames", 0, 0, 1},  // zero latency: none
    {33, "Stream Flags", "Flags", 0, 0xFFFF, 1},
    {34, "H.264 Profile", "profile_idc", 66, 122, 1},
    {35, "Audio Bit Rate", "Bits / Sec", 8000, 512000, 1},
};

} // namespace

uint32_t CMFRTMP::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                  uint32_t* maximum, char* name, char* units, uint32_t* supported)
{
  return mfAnswerCodecOption(kCodecOptions, option, type, minimum, maximum, name, units, supported) ? option : kFail;
}

uint32_t CMFRTMP::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION* desc)
{
  const MfCodecOption* row = mfAnswerCodecOption(kCodecOptions, option, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  if (!row) return kFail;
  // The profiles the host's encoder makes for the stream (0 leaves the
  // choice to it): any other number would be taken and then not be what
  // the stream carries.
  if (option == 34 && value != 0 && value != 66 && value != 77 && value != 100 && value != 110 && value != 122) {
    ErrOut("\nRTMP: H.264 profile %u refused: the stream offers 66 (Baseline), 77 (Main), 100 (High), 110 (High 10) "
           "and 122 (High 4:2:2)",
           value);
    return kFail;
  }
  if (option == 35) m_encoder.SetBitRate(KV_Audio_Encode::BitRateOption(value));
  if (desc) {
    desc->option = option;
    desc->value = value;
    desc->minimum = row->minimum;
    desc->maximum = row->maximum;
    snprintf(desc->name, sizeof desc->name, "%s", row->name);
    snprintf(desc->units, sizeof desc->units, "%s", row->unit);
  }
  return value;
}

uint32_t CMFRTMP::GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                            uint32_t* reserved)
{
  const bool audio = int32_t(kind) < 0;
  if (audio && index == 0) {
    if (name) snprintf(name, 49, "%s", "AAC");
    if (description) snprintf(description, 49, "%s", "AAC Audio Stream");
    if (flags) *flags = 0x10000043u;
    if (reserved) *reserved = 0;
    return kAac;
  }
  if (!audio && index == 1) {
    if (name) snprintf(name, 49, "%s", "H-264 RTMP");
    if (description) snprintf(description, 49, "%s", "H-264 RTMP Stream");
    if (flags) *flags = 0x10000023u;
    if (reserved) *reserved = 0;
    return kX264;
  }
  return kFail;
}

bool CMFRTMP::thin(uint32_t* counter)
{
  const bool show = *counter < 5 || *counter % 100 == 0;
  ++*counter;
  return show;
}

bool CMFRTMP::connect()
{
  if (m_metadataSent) return true;
  if (!m_publisher && !createContext()) return false;
  int r = 0;
  const char* step = nullptr;
  if (m_handshakePending) {
    if ((r = srs_rtmp_handshake(m_publisher)) != 0) {
      step = "handshake";
      if (thin(&m_connectFailures)) ErrOut("\nRTMP: failed handshake %d (gle=%d, 0x%x)", r, errno, errno);
    } else {
      m_handshakePending = false;
    }
  }
  if (!step && m_connectPending) {
    if ((r = srs_rtmp_connect_app(m_publisher)) != 0) {
      step = "connect app";
      if (thin(&m_connectFailures))
        ErrOut("\nRTMP: failed connect app %d (url='%s')", r, RtmpMaskedUrl(m_url).c_str());
    } else {
      m_connectPending = false;
    }
  }
  if (!step && m_publishPending) {
    if ((r = srs_rtmp_publish_stream(m_publisher)) != 0) {
      step = "publish stream";
      if (thin(&m_connectFailures))
        ErrOut("\nRTMP: failed publish stream %d (url='%s')", r, RtmpMaskedUrl(m_url).c_str());
    } else {
      m_publishPending = false;
    }
  }
  if (step) {
    // A connection that failed half-way cannot be resumed: the next write
    // starts again from the handshake.
    if (m_connectFailures <= 5 || m_connectFailures % 100 == 1)
      ErrOut("\nRTMP: failed to connect and publish to '%s': %s: %s", RtmpMaskedUrl(m_url).c_str(), step,
             srs_rtmp_last_error(m_publisher));
    createContext();
    return false;
  }
  m_metadataSent = true;
  const uint32_t sampleRate = m_audInfo.wfx.samplesPerSec ? m_audInfo.wfx.samplesPerSec : 48000;
  const double frameRate = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 0;
  r = srs_rtmp_write_metadata(m_publisher, m_vidInfo.bmi.width, abs(m_vidInfo.bmi.height), frameRate, 0, 10,
                              sampleRate, 16, 0, 0);
  if (r) ErrOut("\nRTMP: failed onMetaData %d (enhanced=%u)", r, m_enhanced);
  m_connectFailures = 0;
  ErrOut("\nRTMP: publishing to '%s'", RtmpMaskedUrl(m_url).c_str());
  return true;
}

void CMFRTMP::reconnect()
{
  createContext();
  m_videoStarted = false;
}

uint32_t CMFRTMP::Write(uint32_t frame, uint32_t count, uint32_t, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  if (type == 4) return kFail;
  if (type != 1 && type != 0) return 0;
  if (!rec) return 0;
  // A server that cannot be reached fails the write (and so the copy that
  // drives it); the next write tries again.
  if (!connect()) return kFail;
  return type == 1 ? writeVideo(frame, count, rec) : writeAudio(frame, rec);
}

uint32_t CMFRTMP::writeVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  MFSTREAMHOLDER* h = m_streams[0];
  if (!h) return kFail;
  if (frame == 0xFFFFFFFFu) frame = h->nextFrame < 0 ? 0 : uint32_t(h->nextFrame);
  if (!rec->data || rec->length == 0) {
    if (thin(&m_videoErrors)) ErrOut("\nRTMP: empty H.264 video frame %d (bytes=%u)", int(frame), rec->length);
    return kFail;
  }
  const uint32_t rate = m_vidInfo.rate, scale = m_vidInfo.scale;
  if (!rate || !scale) {
    ErrOut("\nRTMP: invalid video rate/scale rate=%u scale=%u", rate, scale);
    return kFail;
  }
  if (!srs_h264_startswith_annexb(rec->data, int(rec->length), nullptr)) {
    if (thin(&m_videoErrors))
      ErrOut("\nRTMP: H.264 frame %d is not Annex-B start-code prefixed (bytes=%u, type=0x%x)", int(frame),
             rec->length, rec->flags);
    return kFail;
  }
  // Times in 64 bits: frame x 1000 x scale overflows 32 bits within hours.
  const int64_t dts = roundMs(double(frame) * 1000.0 * scale / rate);
  // With B pictures a unit is shown later than it is decoded: by its
  // composition offset in frames (0 without B pictures).
  int64_t offset = 0;
  memcpy(&offset, rec->reserved8444, sizeof offset);
  if (offset < 0 || offset > 64) offset = 0;
  const int64_t pts = dts + roundMs(double(offset) * 1000.0 * scale / rate);
  int r = srs_h264_write_raw_frames(m_publisher, rec->data, int(rec->length), uint32_t(dts), uint32_t(pts));
  if (r == SRS_ERR_H264_DUPLICATED_SPS || r == SRS_ERR_H264_DUPLICATED_PPS) r = 0;
  uint32_t result = 0;
  if (r == SRS_ERR_SOCKET_WRITE) {
    ErrOut("\nRTMP: video socket write failed frame=%d err=%d pts=%u dts=%u", int(frame), r, uint32_t(pts),
           uint32_t(dts));
    reconnect();
    result = kFail;
  } else if (r != 0) {
    if (thin(&m_videoErrors))
      ErrOut("\nRTMP: video write failed frame=%d err=%d bytes=%u pts=%u dts=%u: %s", int(frame), r, rec->length,
             uint32_t(pts), uint32_t(dts), srs_rtmp_last_error(m_publisher));
  } else if (!m_videoStarted) {
    // Sound written before the first picture is dropped here, so it puts
    // no lasting offset between the two; the sound's clock starts at this
    // picture's time.
    // A first unit shown later than decoded comes from an encoder that
    // held pictures back (B pictures): the sound queued meanwhile belongs
    // to those pictures and starts at the first one's showing time.
    m_videoStarted = true;
    std::deque<std::vector<uint8_t>> held;
    if (offset > 0) held.swap(m_audioQueue);
    m_audioQueue.clear();
    const uint32_t sampleRate = m_audInfo.wfx.samplesPerSec ? m_audInfo.wfx.samplesPerSec : 48000;
    m_audioSamples = uint64_t(double(pts) * sampleRate / 1000.0 + 0.5);
    for (std::vector<uint8_t>& a : held) {
      DFRAME s = *rec;
      s.data = a.data();
      s.length = s.capacity = uint32_t(a.size());
      writeAudio(frame, &s);
    }
  }
  h->lastFrame = frame;
  h->lastSize = rec->length;
  rec->frameNumber = int32_t(frame);
  h->nextFrame = int64_t(frame) + count;
  return result;
}

uint32_t CMFRTMP::writeAudio(uint32_t frame, DFRAME* rec)
{
  if (!m_videoStarted) {
    // Held until a picture goes out, then dropped (see writeVideo).
    // The record is packed: its pointer read into a local, never bound
    // by reference.
    const uint8_t* data = rec->data;
    if (data && rec->length) m_audioQueue.emplace_back(data, data + rec->length);
    if (m_audioQueue.size() > kMaxQueuedAudio) m_audioQueue.pop_front();
    return 0;
  }
  if (!rec->data || !rec->length) return 0;
  MFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE];
  const uint32_t sampleRate = m_audInfo.wfx.samplesPerSec ? m_audInfo.wfx.samplesPerSec : 48000;
  if (!m_encoder.IsOpen()) {
    XJQAUDIO r = m_audInfo;
    r.fccHandler = kAac;
    if (m_encoder.Init(&r) != 0) {
      ErrOut("\nError Encoding Audio");
      return kFail;
    }
    m_encoder.m_inputChannels = 2;
    m_encoder.m_inputFrameBytes = 4;
  }
  if (m_aacBuffer.empty()) m_aacBuffer.resize(kAacBufferBytes);
  uint32_t result = 0;
  const uint8_t* input = rec->data;
  uint32_t inputBytes = rec->length;
  if (m_inputRate != sampleRate) {
    // Sent at another rate than the host gives (dwForce44khzAudio): the
    // samples are converted, not merely relabelled.
    if (!m_resampler) {
      AVChannelLayout stereo;
      av_channel_layout_default(&stereo, 2);
      if (swr_alloc_set_opts2(&m_resampler, &stereo, AV_SAMPLE_FMT_S16, int(sampleRate), &stereo, AV_SAMPLE_FMT_S16,
                              int(m_inputRate), 0, nullptr) < 0 ||
          swr_init(m_resampler) < 0) {
        swr_free(&m_resampler);
        ErrOut("\nRTMP: cannot convert sound from %u Hz to %u Hz", m_inputRate, sampleRate);
        return kFail;
      }
    }
    const int inSamples = int(inputBytes / 4);
    const int room = swr_get_out_samples(m_resampler, inSamples);
    m_resampled.resize(size_t(std::max(room, 1)) * 4);
    uint8_t* out = m_resampled.data();
    const int n = swr_convert(m_resampler, &out, room, &input, inSamples);
    if (n < 0) {
      ErrOut("\nRTMP: cannot convert sound from %u Hz to %u Hz", m_inputRate, sampleRate);
      return kFail;
    }
    input = m_resampled.data();
    inputBytes = uint32_t(n) * 4;
  }
  for (int guard = 0; guard < 64; ++guard) {
    uint32_t length = uint32_t(m_aacBuffer.size());
    uint64_t queued = 0;
    if (m_encoder.EncodeFrameAudio(m_aacBuffer.data(), &length, input, inputBytes, &queued) != 0) {
      ErrOut("\nError Encoding Audio");
      break;
    }
    input = nullptr;
    inputBytes = 0;
    if (!length) break;
    if (!srs_aac_is_adts(m_aacBuffer.data(), int(length))) {
      if (thin(&m_audioErrors))
        ErrOut("\nRTMP: AAC encoder output is not ADTS (frame=%d, bytes=%u)", int(frame), length);
      result = kFail;
      break;
    }
    const uint32_t ms = uint32_t(m_audioSamples * 1000 / sampleRate);
    const int r = srs_audio_write_raw_frame(m_publisher, 10, 3, 1, 1, m_aacBuffer.data(), int(length), ms);
    if (r == SRS_ERR_SOCKET_WRITE) {
      ErrOut("\nRTMP: audio socket write failed frame=%d err=%d audio_sample=%u", int(frame), r,
             uint32_t(m_audioSamples));
      reconnect();
      result = kFail;
      m_audioSamples += 1024;
      break;
    }
    if (r != 0 && thin(&m_audioErrors))
      ErrOut("\nRTMP: audio write failed frame=%d err=%d bytes=%u audio_sample=%u", int(frame), r, length,
             uint32_t(m_audioSamples));
    m_audioSamples += 1024;
    ++frame;
  }
  if (h) {
    h->lastFrame = h->nextFrame;
    h->nextFrame = frame;
  }
  return result;
}
