#include "webrtcClass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <exception>

#include "kvcfg.h"
#include "kvlog.h"
#include "clipcore.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kErrNoHolder = 0xE8022007u;
constexpr uint32_t kX264 = 0x34363258u;  // "X264" in memory order
constexpr uint32_t kOpus = 0x7375704Fu;  // 'Opus'
// The encoder's queue takes fewer bytes than this at once.
constexpr uint32_t kAudioPiece = 19200;

} // namespace

CMFWebRTC::CMFWebRTC(uint32_t fileType) : CAMediaFile(fileType)
{
  m_SetFileType(kFileType);
  XJQVIDEO& v = m_vidInfo;
  memset(&v, 0, sizeof v);
  v.bmi.size = 40;
  v.bmi.width = 1280;
  v.bmi.height = 720;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.rate = 30000;
  v.scale = 1001;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.fileType = kFileType;
  snprintf(v.name, sizeof v.name, "Ambrel");
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
  m_audInfo.fileType = kFileType;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "WebRTC Stream");
  m_sysInfo.fileType = kFileType;
  uint32_t debug = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\WebRTC", "EnableExtraDebug", &debug, 0) != 0)
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\WebRTC", "EnableExtraDebug", &debug, 1);
  SetWebRTCDebug(debug);
  m_packet.resize(65535);
}

CMFWebRTC::~CMFWebRTC() { Close(); }

CMFWebRTC::Kind CMFWebRTC::KindOf(const std::string& url)
{
  if (strncasecmp(url.c_str(), "whip://", 7) == 0) return kWhip;
  if (url.size() >= 7 && url.find("0.0.0.0") != std::string::npos) return kHttpServer;
  if (url.find("localhost:3000") != std::string::npos) return kChatRoom;
  return kWebSocket;
}

int CMFWebRTC::HttpPortOf(const std::string& url)
{
  std::string t = url.size() > 9 ? url.substr(9) : "";
  const size_t colon = t.find(':');
  if (colon != std::string::npos) t = t.substr(colon + 1);
  t = t.substr(0, t.find_first_of("?&"));
  // The digits alone; anything else (none, too large) is no port.
  char* end = nullptr;
  const long v = strtol(t.c_str(), &end, 10);
  if (end == t.c_str() || v <= 0 || v > 65535) return -1;
  return int(v);
}

uint32_t CMFWebRTC::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                         uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || !*name || strlen(name) >= 4096) {
    ErrOut("\nWebRTC: the output URL is missing or too long");
    return kFail;
  }
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (!m_fCreateFile()) {
    ErrOut("\nWebRTC: %s is an output; it cannot be read", name);
    return kFail;
  }
  m_url = name;
  if (!m_streams[0]) m_streams[0] = m_AllocAStream();
  if (!m_streams[0]) return kErrNoHolder;
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->nextFrame = -1;
  m_vidInfo.bmi.compression = kX264;
  m_vidInfo.fccHandler = kX264;
  m_streams[0]->format.video = m_vidInfo;
  mfSetMediaInfo(name, this);
  return 0;
}

uint32_t CMFWebRTC::Close()
{
  m_setClose();
  m_channel.reset();
  m_kind = kNone;
  m_started = false;
  m_encoder.Close();
  return 0;
}

uint32_t CMFWebRTC::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (vid) {
    m_vidInfo = *vid;
    m_vidInfo.bmi.compression = kX264;
    m_vidInfo.fccHandler = kX264;
    m_vidInfo.fileType = kFileType;
    if (!m_streams[0]) m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) return kErrNoHolder;
    m_streams[0]->kind = MFSTREAM_VIDEO;
    m_streams[0]->format.video = m_vidInfo;
  }
  if (aud) {
    xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
    m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
    m_audInfo.fileType = kFileType;
    m_audInfo.length = aud->length;
    MFSTREAMHOLDER*& h = m_streams[MF_AUDIO_STREAM_BASE];
    if (!h) h = m_AllocAStream();
    if (!h) return kErrNoHolder;
    h->kind = MFSTREAM_AUDIO;
    h->format.audio = m_audInfo;
  }
  return 0;
}

uint32_t CMFWebRTC::GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                              uint32_t* reserved)
{
  const bool audio = int32_t(kind) < 0;
  if (audio && index == 0) {
    if (name) snprintf(name, 49, "%s", "Opus");
    if (description) snprintf(description, 49, "%s", "Opus Audio Stream");
    if (flags) *flags = 0x10000043u;
    if (reserved) *reserved = 0;
    return kOpus;
  }
  if (!audio && index == 1) {
    if (name) snprintf(name, 49, "%s", "H-264 WebRTC");
    if (description) snprintf(description, 49, "%s", "H-264 WebRTC Stream");
    if (flags) *flags = 0x10000023u;
    if (reserved) *reserved = 0;
    return kX264;
  }
  return kFail;
}

bool CMFWebRTC::openChannel()
{
  const double rate = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 0;
  const int32_t audioRate = int32_t(m_audInfo.wfx.samplesPerSec ? m_audInfo.wfx.samplesPerSec : 48000);
  const Kind kind = KindOf(m_url);
  try {
    if (kind == kHttpServer) {
      const int port = HttpPortOf(m_url);
      if (port < 0) {
        ErrOut("\nWebRTC: no valid port in %s", m_url.c_str());
        return false;
      }
      auto ch = std::make_unique<CKV_SimpleWebRTC>(m_fmtpText, port, rate, audioRate);
      if (!ch->HttpRunning()) {
        ErrOut("\nWebRTC: the viewer server cannot listen on port %d", port);
        return false;
      }
      m_channel = std::move(ch);
      m_kind = kind;
      return true;
    }
    if (kind == kWebSocket) {
      std::string ws = m_url;
      if (strncasecmp(ws.c_str(), "webrtc://", 9) == 0) ws = "ws://" + ws.substr(9);
      else if (strncasecmp(ws.c_str(), "ws://", 5) != 0) ws = "ws://" + ws;
      auto ch = std::make_unique<CKV_Channel_Interface>(m_fmtpText, rate, audioRate);
      char ca[1024] = {};
      uint32_t len = sizeof ca;
      if (kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\WebRTC", "WebSocketCAFile", ca, &len, 0) == 0 && ca[0])
        ch->SetCaFile(ca);
      // One attempt a write; the back-off of Write spaces the next ones.
      if (!ch->Connect(ws)) {
        ErrOut("Unable to connect to p2p server\n");
        return false;
      }
      m_channel = std::move(ch);
      m_kind = kind;
      return true;
    }
    if (kind == kWhip) {
      const std::string full = "https://" + m_url.substr(7);
      std::string endpoint, auth, account, stream, token;
      size_t at = 0;
      while (at <= full.size()) {
        const size_t end = std::min(full.find_first_of("?&", at), full.size());
        const std::string piece = full.substr(at, end - at);
        auto take = [&piece](const char* prefix, std::string* field) {
          const size_t n = strlen(prefix);
          if (strncasecmp(piece.c_str(), prefix, n) != 0) return false;
          *field = piece.substr(n);
          return true;
        };
        if (strncasecmp(piece.c_str(), "https://", 8) == 0) endpoint = piece;
        else if (!(take("auth=", &auth) || take("p=", &auth) || take("account=", &account) ||
                   take("a=", &account) || take("stream=", &stream) || take("s=", &stream) ||
                   take("token=", &token) || take("t=", &token)) && !piece.empty())
          ErrOut("\nWhip:UnknownParam(%.40s) ", piece.c_str());
        at = end + 1;
      }
      auto ch = std::make_unique<CKV_WHIP>(full, endpoint, auth, account, stream, token, m_fmtpText, rate, audioRate);
      char ca[1024] = {};
      uint32_t len = sizeof ca;
      if (kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\WebRTC", "WhipCAFile", ca, &len, 0) == 0 && ca[0])
        ch->SetCaFile(ca);
      if (!ch->Connect()) {
        ErrOut("Unable to connect to whip server\n");
        return false;
      }
      m_channel = std::move(ch);
      m_kind = kind;
      return true;
    }
    ErrOut("\nWebRTC: chat-room outputs are not available in this build");
  } catch (const std::exception& e) {
    ErrOut("\nWebRTC: channel for %s failed: %s", m_url.c_str(), e.what());
  }
  return false;
}

uint32_t CMFWebRTC::Write(uint32_t frame, uint32_t, uint32_t, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!rec) return 0;
  if (type == 1) {
    if (!m_channel) {
      // Attempts after 1, 2, 4 ... 64 pictures: the writing thread never
      // waits for a channel that cannot be made.
      if (m_retryIn > 0) {
        --m_retryIn;
        return kFail;
      }
      if (!openChannel()) {
        m_retryIn = m_retryStep;
        m_retryStep = std::min<uint32_t>(m_retryStep * 2, 64);
        return kFail;
      }
      m_retryStep = 1;
      m_started = true;
    }
    return writeVideo(frame, rec);
  }
  if (type == 0) return m_started ? writeAudio(rec) : 0;
  return 0;
}

uint32_t CMFWebRTC::writeVideo(uint32_t frame, DFRAME* rec)
{
  if (!rec->data || !rec->length) return 0;
  MFSTREAMHOLDER* h = m_streams[0];
  if (frame == 0xFFFFFFFFu) frame = h && h->nextFrame >= 0 ? uint32_t(h->nextFrame) : 0;
  if (h) h->nextFrame = int64_t(frame) + 1;
  uint32_t ms = CKV_ChannelBase::kNoPresentation;
  if (m_vidInfo.rate && m_vidInfo.scale)
    ms = uint32_t(uint64_t(frame) * 1000u * m_vidInfo.scale / m_vidInfo.rate);
  if (m_channel->HasVideoClock()) m_channel->SendVideo(rec->data, rec->length, ms);
  return 0;
}

uint32_t CMFWebRTC::writeAudio(DFRAME* rec)
{
  const uint8_t* data = rec->data;
  const uint32_t length = rec->length;
  if (!data || !length) return 0;
  if (!m_encoder.IsOpen()) {
    XJQAUDIO r = m_audInfo;
    r.fccHandler = kOpus;
    if (m_encoder.Init(&r) != 0) return kFail;
  }
  // In pieces the encoder's queue takes, every packet out before the next.
  for (uint32_t at = 0; at < length; at += kAudioPiece) {
    const uint32_t piece = std::min(kAudioPiece, length - at);
    const uint8_t* in = data + at;
    uint32_t inBytes = piece;
    for (;;) {
      uint32_t outLen = uint32_t(m_packet.size());
      uint64_t queued = 0;
      if (m_encoder.EncodeFrameAudio(m_packet.data(), &outLen, in, inBytes, &queued) != 0) {
        ErrOut("\nError Encoding Audio");
        return kFail;
      }
      in = nullptr;
      inBytes = 0;
      if (!outLen) break;
      const uint32_t ms = uint32_t(m_audioPackets * 20);
      ++m_audioPackets;
      if (m_channel && m_channel->HasAudioClock()) m_channel->SendAudio(m_packet.data(), outLen, ms);
    }
  }
  return 0;
}
