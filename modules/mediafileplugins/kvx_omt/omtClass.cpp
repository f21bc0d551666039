#include "mflive.h"
#include "omtClass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "clipcore.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "omtanc.h"
#include "pixconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kErrNotReady = 0xA8024012u;
constexpr uint32_t kErrNoVideo = 0xE8024011u;
constexpr uint32_t kErrGrow = 0xE8024008u;
constexpr uint32_t kErrVersion = 0xE8024018u;
constexpr uint32_t kErrNoChannels = 0xE8021001u;
constexpr uint32_t kErrNoHolder = 0xE8022007u;
constexpr uint32_t kErrNoStreams = 0xA802000Cu;
constexpr const char* kStoreKey = "Brantor\\PlugIns\\OMT";
// The system's codes, first character in the most significant byte ('2vuy'
// lies in memory as "yuv2").
constexpr uint32_t kV210 = 0x76323130u;
constexpr uint32_t k2vuy = 0x32767579u;
// Files and other hosts give the same layouts under further spellings.
bool isV210(uint32_t code) { return code == kV210 || code == XJQ_FCC('v', '2', '1', '0'); }
bool is2vuy(uint32_t code)
{
  return code == k2vuy || code == XJQ_FCC('2', 'v', 'u', 'y') || code == XJQ_FCC('U', 'Y', 'V', 'Y');
}
constexpr uint32_t kSendAudioBytes = 262144;  // planar float of one frame's sound
constexpr uint32_t kVideoWaitMs = 150;
constexpr uint32_t kProbeReads = 50;
constexpr uint32_t kConnectEveryMs = 5000;

uint32_t v210Line(uint32_t width) { return (width + 47) / 48 * 128; }

uint32_t firstPair(uint32_t mask)
{
  for (uint32_t b = 0; b < 32; ++b)
    if (mask & (1u << b)) return b / 2;
  return 0;
}

void pcmHolder(XJQAUDIO* a, uint32_t rate, uint16_t bits)
{
  xjqAudioInitPcm(a, rate, 2, bits);
  a->fileType = CMFomt::kFileType;
  a->suggestedBufferSize = a->wfx.avgBytesPerSec / 2;
}

// Addresses the runtime knows, asked up to ten times half a second apart.
char** discover(int* count)
{
  char** a = nullptr;
  for (int i = 0; i < 10; ++i) {
    a = omt_discovery_getaddresses(count);
    if (*count > 0) return a;
    usleep(500 * 1000);
  }
  *count = 0;
  return nullptr;
}

std::string lower(std::string s)
{
  for (char& c : s) c = char(tolower((unsigned char)c));
  return s;
}

}  // namespace

CMFomt::CMFomt(uint32_t fileType) : CAMediaFile(fileType)
{
  m_SetFileType(kFileType);
  mfLiveDefaultRecords(&m_vidInfo, &m_audInfo, &m_sysInfo, kFileType, "omt Stream", 2);
  m_audInfo.fccHandler = XJQ_FCC('t', 'w', 'o', 's');
  m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
  m_audInfo.suggestedBufferSize = 96000;
  mfLiveSystem(&m_sysInfo, m_vidInfo, m_audInfo, kFileType);
}

CMFomt::~CMFomt()
{
  try {
    Close();
  } catch (...) {
    ErrOut("Exception Closing OMT Stream");
  }
}

void CMFomt::readSettings()
{
  struct Entry {
    const char* name;
    uint32_t* into;
  };
  const Entry entries[] = {{"LastCodec", &m_lastCodec},
                           {"LastWidth", &m_lastWidth},
                           {"LastHeight", &m_lastHeight},
                           {"LastRate", &m_lastRate},
                           {"LastScale", &m_lastScale}};
  bool created = false;
  for (const Entry& e : entries) {
    uint32_t v = *e.into;
    if (kvCFGValueDword(-1, kStoreKey, e.name, &v, 0) != 0) {
      v = *e.into;
      if (kvCFGValueDword(-1, kStoreKey, e.name, &v, 1) == 0) created = true;
    }
    *e.into = v;
  }
  if (created) kvCFGSave(-1, nullptr, 0);
  char text[4096] = "";
  uint32_t len = sizeof text;
  if (kvCFGValueString(-1, kStoreKey, "DiscoveryServer", text, &len, 0) == 0) {
    text[sizeof text - 1] = 0;
    m_discoveryServer = text;
  }
}

uint32_t CMFomt::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || strlen(name) >= 4096) {
    ErrOut("ERROR(kvx_omt): %s\n", "the name is missing or too long");
    return kFail;
  }
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  readSettings();
  m_sourceName = strlen(name) > 6 ? name + 6 : "";
  if (!omtHasRuntime()) {
    ErrOut("ERROR(kvx_omt): %s\n", "no Open Media Transport runtime (libomt.so) is installed");
    return kFail;
  }
  if (m_fCreateFile()) {
    if (m_sendAddress.empty()) m_sendAddress = m_sourceName;
    if (m_sendAddress.empty()) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_omt): %s\n", "TCP cannot create transmitter without remoteip address");
      return kFail;
    }
    m_videoMask = 1;
  } else if (const uint32_t r = openReceiver()) {
    return r;
  }
  m_opened = true;
  m_formatChanged = true;
  mfSetMediaInfo(m_fileName, this);
  // The same line as the TCP plug-in's, which operators' log filters know.
  mfLiveAnnounce("\nkvx_tcp(%s)  ", name);
  return 0;
}

uint32_t CMFomt::openReceiver()
{
  if (m_lastCodec == 0xFFFFFFFFu) m_lastCodec = kV210;
  if (m_lastWidth == 0 || m_lastWidth == 0xFFFFFFFFu) m_lastWidth = 1920;
  if (m_lastHeight == 0 || m_lastHeight == 0xFFFFFFFFu) m_lastHeight = 1080;
  if (m_lastRate == 0 || m_lastRate == 0xFFFFFFFFu) m_lastRate = 30000;
  if (m_lastScale == 0 || m_lastScale == 0xFFFFFFFFu) m_lastScale = 1001;
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = std::max(v.bmi.size, 40u);
  v.bmi.bitCount = 16;
  v.bmi.width = int32_t(m_lastWidth);
  v.bmi.height = int32_t(m_lastHeight);
  v.bmi.compression = v.fccHandler = m_lastCodec;
  v.scale = m_lastScale;
  v.rate = m_lastRate;
  v.length = 0xFFFFFFFFu;
  v.frame = XJQRECT{0, 0, int32_t(m_lastWidth), int32_t(m_lastHeight)};
  v.bytesPerLine = v210Line(m_lastWidth);
  v.bmi.sizeImage = v.bytesPerLine * m_lastHeight;
  v.suggestedBufferSize = ((16 * m_lastWidth + 7) / 8) * (m_lastHeight + m_lastHeight / 4);
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 32);
  m_audInfo.wfx.channels = 0;
  m_audInfo.fccHandler = 1;
  m_audInfo.suggestedBufferSize = 192000;
  m_audInfo.length = 1;
  XJQSYSTEM& s = m_sysInfo;
  s.framePeriodUs = uint32_t(1000000ull * v.scale / v.rate);
  s.dataRate = uint32_t(uint64_t(v.scale) * 2 * m_lastWidth * m_lastHeight / v.rate + 384000);
  s.ioAlignment = 0;
  s.totalFrames = s.length = 0xFFFFFFFFu;
  s.largestFrame = v.suggestedBufferSize + 192000;
  s.width = int32_t(m_lastWidth);
  s.height = int32_t(m_lastHeight);
  s.scale = v.scale;
  s.rate = v.rate;
  m_videoMask = 1;
  MFSTREAMHOLDER* h = m_streamHolder(0, MFSTREAM_VIDEO);
  if (!h) return kErrNoHolder;
  h->format.video = v;
  m_audioMask = 0;
  for (uint32_t p = 0; p < kMaxChannels; ++p) {
    MFSTREAMHOLDER* a = m_streamHolder(MF_AUDIO_STREAM_BASE + int(p), MFSTREAM_AUDIO);
    if (!a) return kErrNoHolder;
    pcmHolder(&a->format.audio, 48000, 32);
  }
  m_omtReady = false;
  if (!m_discoveryServer.empty()) omt_settings_set_string("DiscoveryServer", m_discoveryServer.c_str());
  connect();
  return 0;
}

void CMFomt::connect()
{
  const uint32_t now = kvOSGetMs();
  if (m_connectTried && now - m_lastConnectMs < kConnectEveryMs) return;
  m_connectTried = true;
  m_lastConnectMs = now;
  int count = 0;
  char** addresses = discover(&count);
  // The pause counts from the end of the search (up to 5 s), so a read
  // without a source does not search on every call.
  m_lastConnectMs = kvOSGetMs();
  const std::string want = lower(m_sourceName);
  const char* taken = nullptr;
  for (int i = 0; i < count; ++i) {
    if (!addresses[i]) continue;
    const std::string a = lower(addresses[i]);
    if (a == want || a.find(want) != std::string::npos) taken = addresses[i];
  }
  m_resolvedSource = taken ? taken : m_sourceName;
  if (!taken) {
    ErrOut("kvx_omt: no discovered source matches '%s' (%d known)", m_sourceName.c_str(), count);
    return;
  }
  m_receiver = omt_receive_create(taken, OMT_FRAME_VIDEO | OMT_FRAME_AUDIO | OMT_FRAME_METADATA, 0, 0);
  if (!m_receiver) {
    ErrOut("kvx_omt: the runtime made no receiver for '%s'", taken);
    return;
  }
  // Format probe. The picture it takes is kept and served by the first read,
  // so the host loses no frame to the probe.
  for (uint32_t i = 0; i < kProbeReads && !m_havePicture; ++i) {
    const OMTMediaFrame* f = omt_receive(m_receiver, OMT_FRAME_VIDEO, int(kVideoWaitMs));
    if (!f) continue;
    noteVideo(f);
    takeVideoFormat(f);
    if (f->data && f->dataLength > 0) {
      m_heldPicture.assign(static_cast<const uint8_t*>(f->data), static_cast<const uint8_t*>(f->data) + f->dataLength);
      m_heldMetadata = f->frameMetadata && f->frameMetadataLength > 0
                           ? std::string(f->frameMetadata, strnlen(f->frameMetadata, size_t(f->frameMetadataLength)))
                           : std::string();
      m_havePicture = true;
    }
  }
  if (m_havePicture) {
    m_omtReady = true;
  } else {
    XJQVIDEO& v = m_vidInfo;
    v.bmi.width = int32_t(m_lastWidth);
    v.bmi.height = int32_t(m_lastHeight);
    v.rate = m_lastRate;
    v.scale = m_lastScale;
  }
  // Sound probe; its samples stay for the first audio read.
  if (const OMTMediaFrame* a = omt_receive(m_receiver, OMT_FRAME_AUDIO, 500)) appendAudio(a);
}

void CMFomt::takeVideoFormat(const OMTMediaFrame* f)
{
  XJQVIDEO& v = m_vidInfo;
  uint32_t code = v.bmi.compression;
  switch (uint32_t(f->codec)) {
  case OMT_CODEC_NV12: code = OMT_CODEC_NV12; break;
  case OMT_CODEC_YV12: code = 0x30323446u; break;
  case OMT_CODEC_YUY2:
  case OMT_CODEC_UYVY: code = k2vuy; break;
  case OMT_CODEC_P216:
  case OMT_CODEC_PA16: code = uint32_t(f->codec); break;
  case OMT_CODEC_BGRA: code = 0; break;
  default: break;
  }
  const bool changed = code != v.bmi.compression || f->width != v.bmi.width || f->height != v.bmi.height ||
                       uint32_t(f->frameRateN) != v.rate || uint32_t(f->frameRateD) != v.scale;
  v.bmi.compression = v.fccHandler = code;
  v.bmi.bitCount = 16;
  v.bmi.width = f->width;
  v.bmi.height = f->height;
  v.frame = XJQRECT{0, 0, f->width, f->height};
  if (f->frameRateN > 0 && f->frameRateD > 0) {
    v.rate = uint32_t(f->frameRateN);
    v.scale = uint32_t(f->frameRateD);
  }
  v.bytesPerLine = 2 * uint32_t(std::max(0, f->width));
  v.bmi.sizeImage = v.bytesPerLine * uint32_t(std::max(0, f->height));
  v.suggestedBufferSize = std::max(v.suggestedBufferSize, v.bmi.sizeImage);
  v.pictureFlags = (v.pictureFlags & ~XJQVID_FRAMETYPE_MASK) | ((f->flags & OMT_FLAG_INTERLACED) ? 0x100u : 0u);
  XJQSYSTEM& s = m_sysInfo;
  s.width = v.bmi.width;
  s.height = abs(v.bmi.height);
  s.rate = v.rate;
  s.scale = v.scale;
  s.framePeriodUs = uint32_t(1000000ull * v.scale / std::max(1u, v.rate));
  s.largestFrame = v.suggestedBufferSize + 192000;
  if (m_streams[0]) m_streams[0]->format.video = v;
  if (changed && m_omtReady) m_formatChanged = true;
}

void CMFomt::takeAudioFormat(const OMTMediaFrame* f)
{
  const uint32_t channels = uint32_t(std::min<int32_t>(std::max<int32_t>(f->channels, 0), kMaxChannels));
  const uint32_t rate = uint32_t(std::max<int32_t>(f->sampleRate, 0));
  if (channels == m_recvChannels && rate == m_recvRate) return;
  m_recvChannels = channels;
  m_recvRate = rate;
  XJQAUDIO& a = m_audInfo;
  a.wfx.bitsPerSample = 32;
  a.wfx.channels = uint16_t(channels);
  a.wfx.samplesPerSec = rate;
  a.wfx.blockAlign = uint16_t(4 * channels);
  a.wfx.avgBytesPerSec = 4 * channels * rate;
  a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  m_audioMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  if (channels >= 2)
    for (uint32_t p = 0; p < channels / 2; ++p)
      if (MFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + p]) pcmHolder(&h->format.audio, rate, 32);
  // Samples of another layout do not continue the old ones.
  for (ChannelBuffer& b : m_recvAudio) b.fill = 0;
}

void CMFomt::appendAudio(const OMTMediaFrame* f)
{
  if (f->type != OMT_FRAME_AUDIO || !f->data || f->samplesPerChannel <= 0 || f->channels <= 0) return;
  takeAudioFormat(f);
  const size_t n = size_t(f->samplesPerChannel);
  // Planar float: channel i at i x samples; only what the frame holds.
  const size_t planes = std::min<size_t>(m_recvChannels, size_t(std::max(0, f->dataLength)) / (n * 4));
  const float* in = static_cast<const float*>(f->data);
  for (size_t c = 0; c < planes; ++c) {
    ChannelBuffer& b = m_recvAudio[c];
    if (b.samples.size() < b.fill + n) b.samples.resize(std::max<size_t>(4096, (b.fill + n) * 2));
    memcpy(b.samples.data() + b.fill, in + c * n, n * 4);
    b.fill += n;
  }
  const uint32_t now = kvOSGetMs();
  ErrOut("\nRecieve audio %d samples %d channels omt %llu (%llu) video %llu", f->samplesPerChannel, f->channels,
         (unsigned long long)f->timestamp, (unsigned long long)(now - m_lastVideoMs), (unsigned long long)m_lastVideoMs);
  m_lastVideoMs = now;
}

// Each picture's arrival is logged with the gap since the one before.
void CMFomt::noteVideo(const OMTMediaFrame* f)
{
  const uint32_t now = kvOSGetMs();
  ErrOut("\nRecieve video omt %llu (%llu)", (unsigned long long)f->timestamp, (unsigned long long)(now - m_lastVideoMs));
  m_lastVideoMs = now;
}

uint32_t CMFomt::copyVideo(const OMTMediaFrame* f, DFRAME* rec)
{
  // No frame is written past the record's data, nor past the picture.
  const uint32_t bytes = uint32_t(std::max(0, f->dataLength));
  if (bytes > rec->capacity) {
    ErrOut("TCP:Unable to resize DFrame");
    return kErrGrow;
  }
  memcpy(rec->data, f->data, bytes);
  rec->length = bytes;
  return 0;
}

uint32_t CMFomt::readVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  MFSTREAMHOLDER* h = m_streams[0];
  if (!rec) return h ? std::min<uint32_t>(4u * uint32_t(m_vidInfo.bmi.width) * uint32_t(abs(m_vidInfo.bmi.height)), 0x2A30000u) : 0;
  if (!h) return kFail;
  rec->flags &= ~0x8000u;
  if (frame != 0xFFFFFFFFu) h->nextFrame = frame;
  const uint8_t* data = nullptr;
  uint32_t bytes = 0;
  const char* metadata = nullptr;
  const OMTMediaFrame* f = nullptr;
  if (m_havePicture) {
    data = m_heldPicture.data();
    bytes = uint32_t(m_heldPicture.size());
    metadata = m_heldMetadata.empty() ? nullptr : m_heldMetadata.c_str();
  } else {
    f = omt_receive(m_receiver, OMT_FRAME_VIDEO, int(kVideoWaitMs));
    if (!f) return frame == 0 && count == 1 ? kErrNoVideo : 0;
    noteVideo(f);
    if (f->type == OMT_FRAME_VIDEO) takeVideoFormat(f);
    data = static_cast<const uint8_t*>(f->data);
    bytes = data ? uint32_t(std::max(0, f->dataLength)) : 0;
    metadata = f->frameMetadata && f->frameMetadataLength > 0 ? f->frameMetadata : nullptr;
  }
  if (data && bytes) {
    if (bytes > rec->capacity || !rec->data) {
      ErrOut("TCP:Unable to resize DFrame");
      return kErrGrow;
    }
    memcpy(rec->data, data, bytes);
    rec->length = bytes;
    rec->captionLength = 0;
    rec->captionFlags &= ~uint32_t(DFRAME_CC_DIGITAL2);
    if (metadata) {
      const int32_t n = omtanc::xmlToBlock(metadata, rec->caption);
      if (n > 0) {
        rec->captionLength = uint32_t(n);
        rec->captionFlags |= DFRAME_CC_DIGITAL2;
      } else {
        ErrOut("kvx_omt: the frame's ancillary XML is not usable; the frame has none");
      }
    }
    rec->frameNumber = int32_t(frame);
    h->lastFrame = frame;
    h->lastSize = m_vidInfo.bmi.sizeImage;
    h->nextFrame = frame + count;
  }
  m_havePicture = false;
  m_heldPicture.clear();
  if (m_audioMask == 0 && m_receiver)
    if (const OMTMediaFrame* a = omt_receive(m_receiver, OMT_FRAME_AUDIO, 0)) appendAudio(a);
  return 0;
}

uint32_t CMFomt::readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  if (!(channelMask & m_audioMask)) return rec ? kErrNoChannels : 0;
  if (!rec) return 16032;
  const uint32_t pair = firstPair(channelMask);
  if (pair == 0) {
    // Gather until channel 0 holds the samples asked.
    bool first = true;
    while (m_recvAudio[0].fill < count) {
      const OMTMediaFrame* a = omt_receive(m_receiver, OMT_FRAME_AUDIO, first ? 25 : 0);
      first = false;
      if (!a) break;
      appendAudio(a);
    }
  }
  rec->length = 0;
  MFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + pair];
  const uint32_t l = 2 * pair, r = 2 * pair + 1;
  if (r >= m_recvChannels || m_recvAudio[l].fill < count || m_recvAudio[r].fill < count) return 0;
  const uint32_t bits = m_audInfo.wfx.bitsPerSample == 16 ? 16 : 32;
  const uint32_t bytes = count * (bits / 8) * 2;
  if (!rec->data || bytes > rec->capacity) {
    ErrOut("kvx_omt: %u samples do not fit the record's %u bytes", count, rec->capacity);
    return kFail;
  }
  const float* a = m_recvAudio[l].samples.data();
  const float* b = m_recvAudio[r].samples.data();
  if (bits == 32) {
    int32_t* o = reinterpret_cast<int32_t*>(rec->data);
    for (uint32_t i = 0; i < count; ++i) {
      o[2 * i] = int32_t(std::max(-2147483648.0, std::min(2147483647.0, double(a[i]) * 2147483648.0)));
      o[2 * i + 1] = int32_t(std::max(-2147483648.0, std::min(2147483647.0, double(b[i]) * 2147483648.0)));
    }
  } else {
    int16_t* o = reinterpret_cast<int16_t*>(rec->data);
    for (uint32_t i = 0; i < count; ++i) {
      o[2 * i] = int16_t(std::max(-32768.0, std::min(32767.0, double(a[i]) * 32768.0)));
      o[2 * i + 1] = int16_t(std::max(-32768.0, std::min(32767.0, double(b[i]) * 32768.0)));
    }
  }
  rec->length = bytes;
  for (uint32_t c : {l, r}) {
    ChannelBuffer& cb = m_recvAudio[c];
    memmove(cb.samples.data(), cb.samples.data() + count, (cb.fill - count) * 4);
    cb.fill -= count;
  }
  if (pair == 0) {
    // Pairs the host does not read keep no more than the read pair still
    // holds plus this read: their buffers stay in step instead of growing.
    const size_t keep = m_recvAudio[0].fill + count;
    for (uint32_t c = 2; c < m_recvChannels; ++c) {
      ChannelBuffer& cb = m_recvAudio[c];
      if (cb.fill <= keep) continue;
      const size_t drop = cb.fill - keep;
      memmove(cb.samples.data(), cb.samples.data() + drop, keep * 4);
      cb.fill = keep;
    }
  }
  if (h) {
    h->lastFrame = frame;
    h->lastSize = count;
    h->nextFrame = frame + count;
  }
  return 0;
}

uint32_t CMFomt::reference(uint32_t frame, uint32_t, DFRAME* rec, bool audio)
{
  if (!rec) return kFail;
  if (rec->version != DFRAME_VERSION) return kErrVersion;
  rec->flags = audio ? DFRAME_F_AUDIO_REF(m_audInfo.wfx.channels) : 0x50000001u;
  rec->framesLeft = int32_t((audio ? m_audInfo.length : m_vidInfo.length) - frame);
  rec->position = m_fileSize;
  rec->refSize = 1024;
  // The name fills the record from the data field to its end.
  char* to = reinterpret_cast<char*>(&rec->data);
  const size_t room = DFRAME_RECORD_SIZE - offsetof(DFRAME, data);
  const size_t n = std::min(strlen(m_fileName), room - 1);
  memcpy(to, m_fileName, n);
  to[n] = 0;
  return 0;
}

uint32_t CMFomt::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED*)
{
  if (m_fCreateFile()) return kFail;
  if (!m_receiver) {
    connect();
    if (!m_receiver) return rec ? kErrNotReady : 0;
  }
  const uint32_t what = type & MF_READ_TYPE_MASK;
  const bool ref = (type & MF_READ_REFERENCE) != 0;
  if (what == MF_READ_SECONDARY_NAME) return kFail;  // none are added
  if (what == MF_READ_VIDEO) return ref ? reference(frame, type, rec, false) : readVideo(frame, count, rec);
  if (what == MF_READ_AUDIO) {
    if (ref) return channelMask & m_audioMask ? reference(frame, type, rec, true) : kFail;
    return readAudio(frame, count, channelMask, rec);
  }
  return 0;
}

uint32_t CMFomt::GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_videoMask && !m_audioMask) {
    if (!m_fCreateFile() && !m_fQueryFile()) ErrOut("ERROR(kvx_omt): 0x%X %s", kErrNoStreams, "Unable to open Video or Audio channels.");
    if (channel != 0xFFFFFFFFu) return 0;
  }
  uint32_t answer = kFail;
  if (sys) {
    *sys = m_sysInfo;
    if (!vid && !aud) answer = 0;
  }
  if (vid) {
    if (m_videoMask) {
      MFSTREAMHOLDER* h = m_streams[0];
      *vid = h ? h->format.video : m_vidInfo;
      if (h && h->format.video.length < m_vidInfo.length) vid->length = m_vidInfo.length;
      answer = 0;
    } else {
      vid->scale = m_vidInfo.scale;
      vid->rate = m_vidInfo.rate;
      vid->length = m_vidInfo.length;
      vid->quality = m_vidInfo.quality;
      vid->sampleSize = m_vidInfo.sampleSize;
      vid->pictureFlags = m_vidInfo.pictureFlags;
    }
  }
  if (aud && m_audioMask) {
    const bool onePair = channel == 3 || (channel != m_audioMask && channel != 0xFFFFFFFFu);
    MFSTREAMHOLDER* h = onePair ? m_streams[MF_AUDIO_STREAM_BASE + firstPair(channel)] : nullptr;
    *aud = h ? h->format.audio : m_audInfo;
    answer = 0;
  }
  if (info) {
    xjqInfoInit(info);
    answer = 0;
  }
  return answer;
}

uint32_t CMFomt::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (!m_fCreateFile()) return 0;
  if (vid) {
    m_videoMask = 1;
    XJQVIDEO v = *vid;
    v.bmi.compression = v.fccHandler ? v.fccHandler : v.bmi.compression;
    const uint32_t w = uint32_t(std::max(0, v.bmi.width)), hgt = uint32_t(abs(v.bmi.height));
    // The line of the picture the host will write: v210 rows are padded to
    // whole groups of 48 pixels, 8-bit 4:2:2 rows are two bytes a pixel.
    v.bytesPerLine = is2vuy(v.bmi.compression) ? 2 * w : v210Line(w);
    v.bmi.sizeImage = hgt * v.bytesPerLine;
    v.bmi.bitCount = 16;
    vid->bmi.compression = v.bmi.compression;
    vid->bytesPerLine = v.bytesPerLine;
    vid->bmi.sizeImage = v.bmi.sizeImage;
    vid->bmi.bitCount = 16;
    m_vidInfo = v;
    MFSTREAMHOLDER* h = m_streamHolder(0, MFSTREAM_VIDEO);
    if (!h) return kErrNoHolder;
    h->format.video = v;
    if (v.rate) m_framePeriodNs = uint32_t(uint64_t(v.scale) * 1000000000ull / v.rate);
    if (v.scale) m_tcType = m_ltcTcType = m_vitcTcType = int32_t(vidGetTCType(double(v.rate) / v.scale));
    m_videoInfoSet = true;
  }
  if (!aud) return 0;
  const uint32_t given = std::max<uint32_t>(1, aud->wfx.channels);
  const uint32_t pairs = std::min<uint32_t>((given + 1) / 2, kMaxChannels / 2);
  for (uint32_t p = 0; p < pairs; ++p) {
    MFSTREAMHOLDER* h = m_streamHolder(MF_AUDIO_STREAM_BASE + int(p), MFSTREAM_AUDIO);
    if (!h) return kErrNoHolder;
    pcmHolder(&h->format.audio, 48000, uint16_t(aud->wfx.bitsPerSample == 16 ? 16 : 32));
  }
  XJQAUDIO& a = m_audInfo;
  a = *aud;
  a.wfx.formatTag = 1;
  a.wfx.channels = uint16_t(2 * pairs);
  a.wfx.bitsPerSample = 32;
  a.wfx.blockAlign = uint16_t(4 * a.wfx.channels);
  a.wfx.samplesPerSec = 48000;
  a.wfx.avgBytesPerSec = a.wfx.blockAlign * 48000u;
  a.sampleSize = a.scale = a.wfx.blockAlign;
  a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
  a.rate = a.wfx.avgBytesPerSec;
  m_audioMask = (1u << a.wfx.channels) - 1;
  m_audioInfoSet = true;
  return 0;
}

bool CMFomt::createSender()
{
  if (m_sender) return true;
  if (!m_discoveryServer.empty()) omt_settings_set_string("DiscoveryServer", m_discoveryServer.c_str());
  // Published under the running program's name.
  char exe[4096] = "";
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string base = n > 0 ? std::string(exe, size_t(n)) : std::string("lumrix");
  base = base.substr(base.rfind('/') + 1);
  if (base.rfind('.') != std::string::npos && base.rfind('.') > 0) base = base.substr(0, base.rfind('.'));
  m_sender = omt_send_create(base.c_str(), 0);
  if (!m_sender) {
    ErrOut("kvx_omt: the runtime made no sender for '%s'; the next write tries again", base.c_str());
    return false;
  }
  OMTSenderInfo si;
  memset(&si, 0, sizeof si);
  snprintf(si.productName, sizeof si.productName, "Ambrel");
  char maker[1024] = "https://www.brantor.com";
  uint32_t len = sizeof maker;
  if (kvCFGValueString(-1, kStoreKey, "Manufacturer", maker, &len, 0) != 0) {
    len = uint32_t(strlen(maker) + 1);
    kvCFGValueString(-1, kStoreKey, "Manufacturer", maker, &len, 1);
  }
  maker[sizeof maker - 1] = 0;
  snprintf(si.manufacturer, sizeof si.manufacturer, "%s", maker);
  snprintf(si.version, sizeof si.version, "8.0.0.0");
  omt_send_setsenderinformation(m_sender, &si);
  m_omtReady = true;
  return true;
}

uint32_t CMFomt::writeVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  MFSTREAMHOLDER* h = m_streams[0];
  if (!rec) return h ? h->format.video.suggestedBufferSize : 0;
  if (!h) return kFail;
  const XJQVIDEO& v = h->format.video;
  const uint32_t w = uint32_t(std::max(0, v.bmi.width)), hgt = uint32_t(abs(v.bmi.height));
  const uint32_t code = v.fccHandler ? v.fccHandler : v.bmi.compression;
  OMTMediaFrame f;
  memset(&f, 0, sizeof f);
  f.type = OMT_FRAME_VIDEO;
  f.timestamp = -1;
  f.width = int32_t(w);
  f.height = int32_t(hgt);
  f.flags = (v.pictureFlags & XJQVID_FRAMETYPE_FIELDS) ? OMT_FLAG_INTERLACED : 0;
  f.frameRateN = int32_t(v.rate);
  f.frameRateD = int32_t(v.scale);
  f.aspectRatio = 16.0f / 9.0f;
  f.colorSpace = 709;
  const uint32_t uyvyBytes = 2 * w * hgt;
  if (code == XJQ_FCC('V', 'M', 'X', '1')) {
    f.codec = OMT_CODEC_VMX1;
    f.data = rec->data;
    f.dataLength = int32_t(rec->length);
  } else if (is2vuy(code) || isV210(code)) {
    // The stream carries 8-bit 4:2:2; 10-bit pictures are narrowed first.
    f.codec = OMT_CODEC_UYVY;
    f.stride = int32_t(2 * w);
    if (isV210(code)) {
      PCFRAMEDESC src{PC_FMT_V210, int32_t(w), int32_t(hgt), v210Line(w), 0, 0};
      PCFRAMEDESC dst{PC_FMT_UYVY, int32_t(w), int32_t(hgt), 2 * w, 0, 0};
      if (!rec->data || rec->length < pcFrameBytes(&src)) {
        ErrOut("kvx_omt: a v210 picture of %u bytes is short of %u", rec->length, pcFrameBytes(&src));
        return kFail;
      }
      m_uyvy.resize(uyvyBytes);
      const uint32_t r = pcConvertFrame(&src, rec->data, &dst, m_uyvy.data());
      if (r != PC_OK) {
        ErrOut("kvx_omt: the picture cannot be converted for sending: %s", pcResultText(r));
        return kFail;
      }
      f.data = m_uyvy.data();
    } else {
      if (!rec->data || rec->length < uyvyBytes) {
        ErrOut("kvx_omt: a picture of %u bytes is short of %u", rec->length, uyvyBytes);
        return kFail;
      }
      f.data = rec->data;
    }
    f.dataLength = int32_t(uyvyBytes);
  } else {
    ErrOut("kvx_omt: pictures of code 0x%08X cannot be sent; 2vuy or v210 are", code);
    return kFail;
  }
  std::string xml;
  if (rec->captionLength && (rec->captionFlags & DFRAME_CC_DIGITAL2)) {
    xml = omtanc::blockToXml(rec->caption, std::min<uint32_t>(rec->captionLength, DFRAME_CAPTION_BYTES));
    f.frameMetadata = &xml[0];
    f.frameMetadataLength = int32_t(xml.size() + 1);
  }
  const int sent = omt_send(m_sender, &f);
  if (sent < 0) {
    ErrOut("\nOMT Send Error %d", sent);
    return kFail;
  }
  h->lastFrame = frame;
  h->lastSize = v.bmi.sizeImage;
  rec->length = v.bmi.sizeImage;
  rec->frameNumber = int32_t(frame);
  h->nextFrame = frame + count;
  return 0;
}

uint32_t CMFomt::writeAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  const uint32_t pair = firstPair(channelMask);
  MFSTREAMHOLDER* h = pair < kMaxChannels / 2 ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
  if (!rec || !h || !rec->data) return 0;
  const uint32_t channels = m_audInfo.wfx.channels;
  if (2 * pair + 2 > channels) return 0;
  const uint32_t bits = h->format.audio.wfx.bitsPerSample == 16 ? 16 : 32;
  // Samples bounded by what the record holds and by the send buffer.
  const uint32_t room = kSendAudioBytes / (4 * channels);
  uint32_t samples = std::min(count, rec->length / (bits / 4));
  if (samples > room) {
    ErrOut("kvx_omt: %u samples exceed the send buffer; %u sent", samples, room);
    samples = room;
  }
  if (m_sendAudio.empty()) m_sendAudio.resize(kSendAudioBytes / 4);
  if (pair == 0 || samples < m_sendAudioSamples) m_sendAudioSamples = samples;
  const uint32_t n = m_sendAudioSamples;
  float* left = m_sendAudio.data() + size_t(2 * pair) * n;
  float* right = left + n;
  if (bits == 32) {
    const int32_t* in = reinterpret_cast<const int32_t*>(rec->data);
    for (uint32_t i = 0; i < n; ++i) {
      left[i] = float(double(in[2 * i]) / 2147483648.0);
      right[i] = float(double(in[2 * i + 1]) / 2147483648.0);
    }
  } else {
    const int16_t* in = reinterpret_cast<const int16_t*>(rec->data);
    for (uint32_t i = 0; i < n; ++i) {
      left[i] = float(in[2 * i]) / 32768.0f;
      right[i] = float(in[2 * i + 1]) / 32768.0f;
    }
  }
  const uint32_t last = h->nextFrame;
  h->lastFrame = last;
  h->lastSize = rec->length / std::max<uint32_t>(1, h->format.audio.wfx.blockAlign);
  h->nextFrame = frame + h->lastSize;
  if (2 * pair + 2 < channels) return 0;
  // The last pair of the frame: the whole sound goes out.
  OMTMediaFrame f;
  memset(&f, 0, sizeof f);
  f.type = OMT_FRAME_AUDIO;
  f.timestamp = -1;
  f.codec = OMT_CODEC_FPA1;
  f.sampleRate = 48000;
  f.channels = int32_t(channels);
  f.samplesPerChannel = int32_t(n);
  // Planes were laid out for the frame's sample count: pair p at 2p x n.
  f.data = m_sendAudio.data();
  f.dataLength = int32_t(channels * n * 4);
  const int sent = omt_send(m_sender, &f);
  if (sent < 0) {
    ErrOut("\nOMT Audio Send Error %d", sent);
    return kFail;
  }
  return 0;
}

uint32_t CMFomt::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED*)
{
  if (!m_fCreateFile()) return kFail;
  if (!m_videoInfoSet || !m_audioInfoSet) return 0;
  if (!m_sender && !createSender()) return 0;
  const uint32_t what = type & MF_READ_TYPE_MASK;
  if (what == MF_READ_VIDEO) return writeVideo(frame, count, rec);
  if (what == MF_READ_AUDIO) return writeAudio(frame, count, channelMask, rec);
  if (what == MF_READ_SECONDARY_NAME) return kFail;
  return 0;
}

uint32_t CMFomt::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 150 && (cmd->value == 3 || cmd->value == 4 || cmd->value == 17)) {
    if (m_sender) {
      char address[256] = "";
      omt_send_getaddress(m_sender, address, sizeof address);
      snprintf(reinterpret_cast<char*>(cmd->data) + MEDIACMD_TAG_SIZE, MEDIACMD_STD_DATA - MEDIACMD_TAG_SIZE, "%s",
               address);
    }
    cmd->value = 0;
    return 0;
  }
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 918) {
    cmd->start = cmd->end = 0;
    cmd->flags |= 0x540;
    if (m_formatChanged && m_opened) {
      cmd->value = 1;
      m_formatChanged = false;
      return 1;
    }
    cmd->value = 0;
  }
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 20004) {
    int count = 0;
    char** a = discover(&count);
    cmd->value = cmd->start = cmd->end = 0;
    char* out = reinterpret_cast<char*>(cmd->data);
    size_t at = 0;
    uint32_t listed = 0, inUse = 0;
    for (int i = 0; i < count; ++i) {
      if (!a[i]) continue;
      const size_t n = strlen(a[i]) + 1;
      // The list ends where the block does: a source that does not fit
      // whole is left out, with all after it.
      if (at + n > MEDIACMD_STD_DATA) {
        ErrOut("kvx_omt: %d sources do not fit the block; %u listed", count, listed);
        break;
      }
      memcpy(out + at, a[i], n);
      at += n;
      if (strcasecmp(a[i], m_resolvedSource.c_str()) == 0) inUse = listed;
      ++listed;
    }
    cmd->end = listed;
    cmd->value = inUse;
    return inUse;
  }
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFomt::GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                           uint32_t* reserved)
{
  return mfStreamCodecs(kind, index, name, description, flags, reserved);
}

uint32_t CMFomt::Close()
{
  if (m_isOpen) m_setClose();
  omt_receive_destroy(m_receiver);
  omt_send_destroy(m_sender);
  m_receiver = nullptr;
  m_sender = nullptr;
  m_sendAudio.clear();
  m_sendAudio.shrink_to_fit();
  for (ChannelBuffer& b : m_recvAudio) {
    b.samples.clear();
    b.samples.shrink_to_fit();
    b.fill = 0;
  }
  m_opened = false;
  return 0;
}
