#include "webrtcClass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <exception>

#include <sys/stat.h>

#include <fstream>

#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "clipcore.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kErrNoHolder = 0xE8022007u;
// The codec codes this output answers, first character in the top byte:
// the host compresses pictures into H.264 for each of them.
constexpr uint32_t kWrtc = 0x77727463u;  // 'wrtc'
constexpr uint32_t kAvca = 0x61766361u;  // 'avca'
constexpr uint32_t kHvca = 0x68766361u;  // 'hvca'
constexpr uint32_t kOpus = 0x4F707573u;  // 'Opus'
constexpr uint32_t kTwos = 0x736F7774u;  // "twos" in memory order

// A code in either byte order.
bool isCode(uint32_t code, uint32_t want) { return code == want || __builtin_bswap32(code) == want; }

// The 90 kHz time of a record, the 64-bit word at +64 (valid with caption
// flag 0x800000).
uint64_t time90k(const DFRAME* rec)
{
  uint64_t t;
  memcpy(&t, reinterpret_cast<const uint8_t*>(rec) + 64, sizeof t);
  return t;
}
// The encoder's queue takes fewer bytes than this at once.
constexpr uint32_t kAudioPiece = 19200;

} // namespace

CMFWebRTC::CMFWebRTC(uint32_t fileType) : CAMediaFile(fileType)
{
  // Until SetFileInfo: 720 x 480 RGB at 29.97 with 48 kHz stereo PCM.
  m_SetFileType(kFileType);
  XJQSYSTEM& s = m_sysInfo;
  memset(&s, 0, sizeof s);
  s.framePeriodUs = 33366;
  s.ioAlignment = 2048;
  s.largestFrame = 1296000 + 96000;
  s.width = 720;
  s.height = 480;
  s.scale = 1001;
  s.rate = 30000;
  snprintf(s.typeName, sizeof s.typeName, "Ambrel");
  s.fileType = kFileType;
  XJQVIDEO& v = m_vidInfo;
  memset(&v, 0, sizeof v);
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bmi.sizeImage = 720 * 480 * 3;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.scale = 1001;
  v.rate = 30000;
  v.suggestedBufferSize = 1296000;
  v.quality = -1;
  v.frame = XJQRECT{0, 0, 720, 480};
  snprintf(v.name, sizeof v.name, "Ambrel");
  v.bytesPerLine = 720 * 3;
  v.fileType = kFileType;
  XJQAUDIO& a = m_audInfo;
  memset(&a, 0, sizeof a);
  xjqAudioInitPcm(&a, 48000, 2, 16);
  a.fccType = XJQ_FCC('a', 'u', 'd', 's');
  a.fccHandler = kTwos;
  a.length = 0;
  a.suggestedBufferSize = 96000;
  a.quality = -1;
  a.sampleSize = 4;
  snprintf(a.name, sizeof a.name, "Ambrel");
  a.fileType = kFileType;
  uint32_t debug = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\WebRTC", "EnableExtraDebug", &debug, 0) != 0)
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\WebRTC", "EnableExtraDebug", &debug, 1);
  SetWebRTCDebug(debug);
  m_packet.resize(65535);
}

CMFWebRTC::~CMFWebRTC() { Close(); }

CMFWebRTC::Kind CMFWebRTC::KindOf(const std::string& url, const std::vector<std::string>& chatHosts)
{
  if (strncasecmp(url.c_str(), "whip://", 7) == 0) return kWhip;
  if (url.size() >= 7 && url.find("0.0.0.0") != std::string::npos) return kHttpServer;
  const std::string ws = WebSocketUrlOf(url);
  if (ws.find("localhost:3000") != std::string::npos) return kChatRoom;
  for (const std::string& h : chatHosts)
    if (!h.empty() && ws.find(h) != std::string::npos) return kChatRoom;
  return kWebSocket;
}

std::string CMFWebRTC::WebSocketUrlOf(const std::string& url)
{
  if (strncasecmp(url.c_str(), "webrtc://", 9) == 0) return "ws://" + url.substr(9);
  if (strncasecmp(url.c_str(), "ws://", 5) == 0) return url;
  return "ws://" + url;
}

bool CMFWebRTC::ChatFieldsOf(const std::string& url, ChatFields* out)
{
  const std::string ws = WebSocketUrlOf(url);
  out->roomServer = "wss://" + ws.substr(5);
  const size_t app = ws.find("sourceapp=");
  out->sourceApp = app == std::string::npos ? "" : ws.substr(app + 10, 255);
  const size_t m = ws.find("meetingID=");
  if (m == std::string::npos) return false;
  const size_t from = m + 10, amp = ws.find('&', from);
  out->meetingId = ws.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
  return !out->meetingId.empty();
}

namespace {

constexpr const char* kSettings = "Brantor\\PlugIns\\WebRTC";

std::string settingText(const char* name, const char* fallback = "")
{
  char buf[2048] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, kSettings, name, buf, &len, 0) == 0) return buf;
  return fallback;
}

// A list setting: entries separated by commas, semicolons or blanks.
std::vector<std::string> settingList(const char* name, const char* fallback = "")
{
  std::vector<std::string> out;
  const std::string text = settingText(name, fallback);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find_first_of(",; \t", at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The TURN password lives in a file of its own that only its owner may
// read; never in the settings store.
std::string turnPassword(const std::string& path)
{
  if (path.empty()) return "";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    ErrOut("\nWebRTC: the TURN credential file %s cannot be read", path.c_str());
    return "";
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    ErrOut("\nWebRTC: the TURN credential file %s is open to others; not used", path.c_str());
    return "";
  }
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

} // namespace

bool CMFWebRTC::openChatRoom(double rate, int32_t audioRate)
{
  ChatFields f;
  if (!ChatFieldsOf(m_url, &f)) {
    ErrOut("\nWebRTC: the chat-room output %s has no meetingID=", CKV_WHIP::Masked(m_url).c_str());
    return false;
  }
  if (!f.sourceApp.empty()) snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", f.sourceApp.c_str());
  const std::string displayName = m_vidInfo.name[0] ? m_vidInfo.name : "Ambrel";

  ChatIceServers ice;
  ice.stun = settingList("ChatStunServers", "stun:stun.l.google.com:19302,stun:stun1.l.google.com:19302");
  ice.turnHost = settingText("ChatTurnHost");
  uint32_t port = 3478;
  if (kvCFGValueDword(KV_CFG_SHARED, kSettings, "ChatTurnPort", &port, 0) != 0 || port == 0 || port > 65535) port = 3478;
  ice.turnPort = port;
  ice.turnTransport = settingText("ChatTurnTransport", "tcp");
  ice.turnUser = settingText("ChatTurnUser");
  ice.turnPassword = turnPassword(settingText("ChatTurnCredentialFile"));

  m_chatClient = std::make_unique<sio::Client>(3);
  m_chatClient->set_ca_file(settingText("ChatCAFile"));
  if (!m_chatClient->connect(f.roomServer)) {
    ErrOut("\nWebRTC: the chat server URL %s is not usable", CKV_WHIP::Masked(f.roomServer).c_str());
    m_chatClient.reset();
    return false;
  }
  auto ch = std::make_unique<CKV_Ambrel_Chat>(m_chatClient->socket(""), f.roomServer, displayName, f.meetingId,
                                              m_fmtpText, rate, audioRate, ice);
  // Five looks at the session, a tenth of a second apart at most.
  bool open = m_chatClient->opened();
  for (int i = 1; i < 5 && !open; ++i) {
    m_chatClient->connect(f.roomServer);
    open = m_chatClient->wait_opened(100);
  }
  if (!open) {
    ErrOut("Unable to connect to chat server\n");
    ch.reset();
    m_chatClient.reset();
    return false;
  }
  uint32_t maxPeers = 16;
  if (kvCFGValueDword(KV_CFG_SHARED, kSettings, "ChatMaxPeers", &maxPeers, 0) == 0 && maxPeers) ch->SetMaxPeers(maxPeers);
  m_channel = std::move(ch);
  m_kind = kChatRoom;
  return true;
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
  // A read open only gets descriptors (Read); no channel is ever made for it.
  m_url = name;
  if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
  m_streams[0]->nextFrame = -1;
  m_streams[0]->format.video = m_vidInfo;
  mfSetMediaInfo(name, this);
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_webrtc(%s)  ", CKV_WHIP::Masked(name).c_str());
  return 0;
}

uint32_t CMFWebRTC::m_SetCodecPrivateData(XJQVIDEO* record, uint32_t*)
{
  if (!record) return 1428;
  const uint8_t* box = reinterpret_cast<const uint8_t*>(record->palette);
  if (box[3] != 0 && memcmp(box + 5, "vcC", 3) == 0 && fccIsh264(record->bmi.compression) && box[9] && box[11])
    ErrOut("\nWebRTC-SettingProfile=%02x%02x%02x ", box[9], box[10], box[11]);
  return 0;
}

uint32_t CMFWebRTC::Close()
{
  m_setClose();
  // The room hears that we leave before the channel's peers close.
  if (m_chatClient && m_chatClient->opened()) {
    m_chatClient->sync_close();
    m_chatClient->clear_con_listeners();
    m_chatClient->clear_socket_listeners();
  }
  m_channel.reset();
  m_chatClient.reset();
  m_kind = kNone;
  m_started = false;
  m_haveBase = false;
  m_baseMs = m_lastAudioMs = 0;
  m_encoder.Close();
  return 0;
}

uint32_t CMFWebRTC::SetFileInfo(uint32_t channel, XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // The system record stays ours: the stream's timing follows its pictures.
  if (info) CAMediaFile::SetFileInfo(channel, nullptr, nullptr, nullptr, info);
  if (vid) {
    m_videoMask = 1;
    // The H.264 profile of the codec box (avcC or hvcC), taken as it is:
    // a compatibility byte of 0 is High's and Main's own, and a viewer
    // refuses a profile it was not sent. No box, or one without a profile,
    // takes Constrained Baseline 3.1, and one without a level 3.1; what is
    // taken is written back for the caller.
    uint8_t* box = reinterpret_cast<uint8_t*>(vid->palette);
    const bool hasBox = memcmp(box + 4, "avcC", 4) == 0 || memcmp(box + 4, "hvcC", 4) == 0;
    if (!hasBox || box[9] == 0) {
      box[9] = 0x42;
      box[10] = 0xE0;
    }
    if (!hasBox || box[11] == 0) box[11] = 0x1F;
    char fmtp[256];
    snprintf(fmtp, sizeof fmtp, "profile-level-id=%02x%02x%02x;packetization-mode=1;level-asymmetry-allowed=1", box[9],
             box[10], box[11]);
    m_fmtpText = fmtp;
    m_vidInfo = *vid;
    if (!m_vidInfo.name[0]) snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "Ambrel");
    // The code the host compresses for: HEVC pictures 'hvca', AVC-Intra
    // and 10-bit AVC 'avca', anything else 'wrtc'; every one is H.264 out.
    const uint32_t given = vid->bmi.compression;
    const uint32_t code = fccIsHEVC(given) ? kHvca
                          : isCode(given, 0x61323634u /* 'a264' */) || isCode(given, kAvca) ? kAvca
                                                                                              : kWrtc;
    m_vidInfo.bmi.compression = code;
    m_vidInfo.fccHandler = code;
    m_vidInfo.bmi.bitCount = 24;
    m_vidInfo.initialFrames = 0;
    m_vidInfo.fileType = kFileType;
    if (!m_streamHolder(0, MFSTREAM_VIDEO)) return kErrNoHolder;
    m_streams[0]->format.video = m_vidInfo;
  }
  if (aud) {
    if (!(channel & 3)) return kFail;
    m_audioMask = 3;
    // Whatever is given, the sound taken is 16-bit stereo PCM at 48 kHz,
    // sent as Opus.
    m_audInfo = *aud;
    XJQWAVEFORMAT& w = m_audInfo.wfx;
    w.formatTag = 1;
    w.channels = 2;
    w.samplesPerSec = 48000;
    w.avgBytesPerSec = 192000;
    w.blockAlign = 4;
    w.bitsPerSample = 16;
    m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
    m_audInfo.fccHandler = kOpus;
    m_audInfo.audioTypeFlags = 0x20000;
    m_audInfo.fileType = kFileType;
    m_recalcAudio();
    MFSTREAMHOLDER* h = m_streamHolder(MF_AUDIO_STREAM_BASE, MFSTREAM_AUDIO);
    if (!h) return kErrNoHolder;
    h->format.audio = m_audInfo;
  }
  return 0;
}

uint32_t CMFWebRTC::GetCodecs(uint32_t index, uint32_t kindFlag, char* name, char* description, uint32_t* flags,
                              uint32_t* reserved)
{
  // A negative index with kind 0 asks for the sound codec, any other index
  // with kind 1 for the picture codec.
  auto answer = [&](const char* n, const char* d, uint32_t f, uint32_t code) {
    if (name) snprintf(name, 49, "%s", n);
    if (description) snprintf(description, 49, "%s", d);
    if (flags) *flags = f;
    if (reserved) *reserved = 0;
    return code;
  };
  if (int32_t(index) < 0 && kindFlag == 0) return answer("Opus", "Opus Audio Stream", 0x10000043u, kOpus);
  if (int32_t(index) >= 0 && kindFlag == 1) return answer("H-264 WebRTC", "H-264 WebRTC Stream", 0x10000023u, kWrtc);
  return kFail;
}

bool CMFWebRTC::openChannel()
{
  const double rate = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 0;
  const int32_t audioRate = int32_t(m_audInfo.wfx.samplesPerSec ? m_audInfo.wfx.samplesPerSec : 48000);
  const Kind kind = KindOf(m_url, settingList("ChatRoomHosts"));
  try {
    if (kind == kHttpServer) {
      const int port = HttpPortOf(m_url);
      if (port < 0) {
        ErrOut("\nWebRTC: no valid port in %s", CKV_WHIP::Masked(m_url).c_str());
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
      const std::string ws = WebSocketUrlOf(m_url);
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
    if (kind == kChatRoom) return openChatRoom(rate, audioRate);
  } catch (const std::exception& e) {
    ErrOut("\nWebRTC: channel for %s failed: %s", CKV_WHIP::Masked(m_url).c_str(), e.what());
  }
  return false;
}

uint32_t CMFWebRTC::Write(uint32_t frame, uint32_t count, uint32_t, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  // Without a record a picture write asks for the frame size.
  const uint32_t kind = type & 0xFF;
  if (!rec) return kind == 1 && m_streams[0] ? m_streams[0]->format.video.suggestedBufferSize : 0;
  // Until a channel is made only a plain picture write (type exactly 1)
  // makes it; sound before it is dropped.
  if (!m_started && type != 1) return 0;
  if (kind == 1) {
    if (!m_streams[0]) return kFail;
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
    return writeVideo(frame, count, rec);
  }
  if (kind == 0) return writeAudio(frame, count, rec);
  // A secondary name is nothing an output takes.
  if (kind == 4) return kFail;
  return 0;
}

uint32_t CMFWebRTC::frameTimeMs(uint32_t frame, const DFRAME* rec) const
{
  if (rec) {
    if (rec->captionFlags & 0x800000u) return uint32_t(uint64_t(double(time90k(rec)) / 90.0));
    if (rec->flags & DFRAME_F_PTS45K) return uint32_t(uint64_t(rec->refSize) * 2 / 90);
    if (rec->ms) return rec->ms;
  }
  if (frame == 0xFFFFFFFFu) frame = rec ? uint32_t(rec->frameNumber) : 0xFFFFFFFFu;
  if (frame == 0xFFFFFFFFu || !m_vidInfo.rate || !m_vidInfo.scale) return 0;
  // 64-bit product: 32 bits pass after about 71 minutes at 29.97.
  return uint32_t(uint64_t(frame) * 1000u * m_vidInfo.scale / m_vidInfo.rate) + m_baseMs;
}

uint32_t CMFWebRTC::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED*)
{
  const bool reference = (type & 0x08000000u) != 0;
  const uint32_t kind = type & 0xFF;
  // A reference to this output: the frames left of a stream `length` long,
  // the output's size and name.
  auto refer = [&](uint32_t length) -> uint32_t {
    rec->framesLeft = int32_t(length - frame);
    rec->position = m_fileSize;
    rec->refSize = 1024;
    if (!dframeSetRefName(rec, m_fileName)) {
      ErrOut("\nWebRTC: the name %s does not fit a reference record", CKV_WHIP::Masked(m_fileName).c_str());
      return kFail;
    }
    return 0;
  };
  if (kind == 4) {
    if (!rec || !reference || channelMask == 0 || channelMask - 1 >= m_totalSecondaryFiles()) return kFail;
    const char* name = m_getSecondaryFile(channelMask - 1);
    if (!dframeSetRefName(rec, name ? name : "")) {
      ErrOut("\nWebRTC: secondary name %u does not fit the record", channelMask - 1);
      return kFail;
    }
    rec->refSize = 24;
    rec->position = 0;
    rec->framesLeft = int32_t(m_sysInfo.totalFrames - frame);
    return 0;
  }
  if (kind == 1) {
    MFSTREAMHOLDER* h = m_streams[0];
    if (!rec) return h ? h->format.video.suggestedBufferSize : 0;
    if (!h) return kFail;
    rec->flags &= ~0x8000u;
    if (frame != 0xFFFFFFFFu) h->nextFrame = frame;
    if (frame == 0) rec->positionFlags = 2;
    else if (frame >= m_sysInfo.totalFrames) return kFail;
    else rec->positionFlags = frame + 1 == m_sysInfo.totalFrames ? 4 : 0;
    if (reference) {
      if (rec->version != DFRAME_VERSION) return 0xE8024018u;
      rec->flags = 0x50000001u;
      return refer(m_vidInfo.length);
    }
    h->lastFrame = frame;
    h->lastSize = m_vidInfo.bmi.sizeImage;
    rec->flags = (rec->flags & ~0xB0000000u) | 0x10000000u;
    rec->length = m_vidInfo.bmi.sizeImage;
    rec->frameNumber = int32_t(frame);
    h->nextFrame = int64_t(frame) + count;
    return 0;
  }
  if (kind == 0) {
    if (!rec) return 0;
    if (!reference) return kFail;
    if (rec->version != DFRAME_VERSION) return 0xE8024018u;
    rec->flags = DFRAME_F_AUDIO_REF(m_audInfo.wfx.channels);
    if (channelMask & m_audioMask) return refer(m_audInfo.length);
    rec->framesLeft = 0;
    rec->position = 0;
    rec->refSize = 0;
    return kFail;
  }
  return 0;
}

uint32_t CMFWebRTC::writeVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  if (!rec->data || !rec->length) return 0;
  MFSTREAMHOLDER* h = m_streams[0];
  const uint32_t t = frameTimeMs(frame, rec);
  if (frame != 0xFFFFFFFFu) {
    rec->frameNumber = int32_t(frame);
    if (h) {
      h->nextFrame = int64_t(frame) + (count ? count : 1);
      h->lastFrame = frame;
      h->lastSize = m_vidInfo.bmi.sizeImage;
    }
  }
  // A flag, not a zero base: a first picture at time 0 keeps its base.
  if (!m_haveBase) {
    m_baseMs = t;
    m_haveBase = true;
  }
  if (!m_channel->HasVideoClock()) return 0;
  // The timecode types the format's metadata left unset: the absolute one
  // from the frame rate, LTC and VITC as the absolute one.
  if (m_tcType == -1 && m_vidInfo.rate && m_vidInfo.scale)
    m_tcType = int32_t(vidGetTCType(double(m_vidInfo.rate) / m_vidInfo.scale));
  if (m_ltcTcType == -1) m_ltcTcType = m_tcType;
  if (m_vitcTcType == -1) m_vitcTcType = m_tcType;
  if (m_kind == kChatRoom || m_kind == kWhip)
    m_channel->SendTimecode(rec, uint32_t(m_tcType), uint32_t(m_ltcTcType), uint32_t(m_vitcTcType));
  if (m_kind == kChatRoom && rec->captionFlags) m_channel->SendCaptions(rec);
  m_channel->SendVideo(rec->data, rec->length, sinceBase(t));
  return 0;
}

uint32_t CMFWebRTC::writeAudio(uint32_t frame, uint32_t count, DFRAME* rec)
{
  const uint8_t* data = rec->data;
  const uint32_t length = rec->length;
  if (!data || !length) return 0;
  if (m_kind == kChatRoom && m_channel) m_channel->SendAudioLevels(rec);
  // No viewer's sound running: the sound is dropped, not queued for later.
  if (!m_channel || !m_channel->HasAudioClock()) return 0;
  if (!m_encoder.IsOpen()) {
    XJQAUDIO r = m_audInfo;
    r.fccHandler = kOpus;
    if (m_encoder.Init(&r) != 0) return kFail;
  }
  const uint32_t t = frameTimeMs(frame, rec);
  const uint32_t channels = m_audInfo.wfx.channels ? m_audInfo.wfx.channels : 2;
  // A packet ends where the sound given so far, less what the encoder
  // still queues, ends: the buffer's own length counts, so buffers longer
  // than a frame do not step back in time.
  uint64_t fed = 0;
  uint32_t packets = 0;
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
      fed += inBytes;
      in = nullptr;
      inBytes = 0;
      if (!outLen) break;
      // Every packet after the first of a write moves the record's two
      // further frame counters (LTC and VITC counts) on by one.
      if (packets++) {
        ++rec->tc1;
        ++rec->tc2;
      }
      const uint64_t doneMs = (fed > queued ? fed - queued : 0) / (2u * channels) / 48u;
      uint32_t p = uint32_t(t + doneMs);
      // Within 2 ms of the expected time: exactly 20 ms after the last.
      if ((p > m_lastAudioMs ? p - m_lastAudioMs : m_lastAudioMs - p) < 3) p = m_lastAudioMs;
      m_lastAudioMs = p + 20;
      m_channel->SendAudio(m_packet.data(), outLen, sinceBase(p));
    }
  }
  if (MFSTREAMHOLDER* a = m_streams[MF_AUDIO_STREAM_BASE]) {
    a->lastFrame = a->nextFrame;
    const uint32_t align = a->format.audio.wfx.blockAlign ? a->format.audio.wfx.blockAlign : 4;
    a->lastSize = length / align;
    if (frame != 0xFFFFFFFFu) a->nextFrame = int64_t(frame) + count;
  }
  return 0;
}
