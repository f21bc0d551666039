// RTSP and SIP sessions of WexlTransportBaseClass: the description's H.264
// video and AAC sound received as elementary-stream units through their RTP
// sources and handed to the sink one unit at a time.
#include "wexlsession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "live555.h"
#include "rtsp.h"
#include "sdp.h"
#include "sip.h"
#include "wexlpump.h"

namespace wexl {

namespace {

constexpr unsigned kVideoUnitBytes = 4u << 20;  // the largest picture taken whole
constexpr unsigned kAudioUnitBytes = 65536;
constexpr size_t kEarlySoundUnits = 256;  // over 5 s of AAC at 48 kHz
constexpr unsigned kVideoReceiveBuffer = 6400000, kAudioReceiveBuffer = 320000;
constexpr uint16_t kSipFirstPort = 8000;

std::vector<uint8_t> Base64(const std::string& text)
{
  std::vector<uint8_t> out(text.size());
  size_t size = out.size();
  if (sdp_base64_decode(text.c_str(), text.size(), out.data(), &size) != 0) return {};
  out.resize(size);
  return out;
}

std::vector<uint8_t> Hex(const char* text)
{
  std::vector<uint8_t> out;
  for (const char* p = text; p && p[0] && p[1]; p += 2) {
    unsigned v = 0;
    if (sscanf(p, "%2x", &v) != 1) return {};
    out.push_back(uint8_t(v));
  }
  return out;
}

// Whether UDP ports `port` to `port` + count - 1 can be bound now.
bool PortsFree(uint16_t port, unsigned count)
{
  std::vector<int> held;
  bool ok = true;
  for (unsigned i = 0; ok && i < count; ++i) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port + i));
    ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) held.push_back(s);
  }
  for (int s : held) close(s);
  return ok;
}

std::string Offer(uint16_t port, const char* address)
{
  const std::string a = address;
  return "v=0\r\no=WexlCode 1 1 IN IP4 " + a + "\r\ns=WexlCode\r\nc=IN IP4 " + a + "\r\nt=0 0\r\nm=video " +
         std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
         "a=recvonly\r\nm=audio " + std::to_string(port + 2) + " RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"
         "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3\r\n"
         "a=recvonly\r\n";
}

// The times of one stream's units on the 90 kHz clock: its RTP timestamps
// counted from its first unit, which is placed at its arrival on the
// receiver's clock (what relates the streams at first). A sender report
// puts the presentation times on the senders' clock, away from the
// receiver's: a recording must not see that jump, so each stream keeps its
// own count, and only the sound moves towards the senders' relation to the
// pictures: a tick at a time, at units whose step that brings nearer to a
// whole frame (so the steps stay as even as the senders' own).
struct UnitClock {
  bool started = false, delivered = false, synced = false;
  uint32_t lastTs = 0;
  int64_t ticks = 0;        // RTP ticks since the first unit
  int64_t base = 0;         // the first unit's arrival, 90 kHz
  int64_t time = 0, step = 0;  // the last unit's (before `shift`), and from the one before
  int64_t senderAhead = 0;  // the senders' clock less this count, once known
  int64_t shift = 0;        // moved towards the senders' relation

  // The time of the unit of RTP timestamp `ts` (before `shift`).
  int64_t take(uint32_t ts, unsigned frequency)
  {
    if (!started) {
      started = true;
      timeval now{};
      gettimeofday(&now, nullptr);
      base = int64_t(now.tv_sec) * 90000 + (int64_t(now.tv_usec) * 9 + 50) / 100;
    } else {
      // Signed: a picture may come before one it precedes.
      ticks += int32_t(ts - lastTs);
    }
    lastTs = ts;
    const int64_t f = frequency ? int64_t(frequency) : 90000;
    const int64_t scaled = ticks * 90000;
    const int64_t next = base + (scaled >= 0 ? scaled / f : -((-scaled + f - 1) / f));
    step = next - time;
    time = next;
    return next;
  }
  // The shift the senders' relation asks for (`target`), for units a
  // `frame` apart: taken whole before the first unit is handed on, then a
  // tick at a time (the reports' rounding of a tick left alone).
  void follow(int64_t target, int64_t frame)
  {
    if (!delivered) shift = target;
    else if (target > shift + 1 && step <= frame) ++shift;
    else if (target < shift - 1 && step >= frame) --shift;
  }
};

constexpr uint32_t kRtspAnswerLimitMs = 10000;
std::atomic<uint32_t> g_rtspAnswerLimitMs{kRtspAnswerLimitMs};

}  // namespace

void WexlTransportBaseClass::setRtspAnswerLimitMs(uint32_t ms) { g_rtspAnswerLimitMs = ms ? ms : kRtspAnswerLimitMs; }
uint32_t WexlTransportBaseClass::rtspAnswerLimitMs() { return g_rtspAnswerLimitMs.load(); }

bool WexlTransportBaseClass::openRtspSession(const char* url)
{
  m_scheduler = BasicTaskScheduler::createNew(10000);
  m_env = BasicUsageEnvironment::createNew(*m_scheduler);
  m_rtspClient = RTSPClient::createNew(*m_env, url, 1, "WexlCode", 0);
  if (!m_rtspClient) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), m_env->getResultMsg());
    clearSession();
    return false;
  }
  RTSPClient* client = m_rtspClient;
  client->setTimeout(g_rtspAnswerLimitMs.load());
  std::string sdp;
  const int described =
      RtspRequest(*m_scheduler, [&](RTSPClient::responseHandler* h) { return client->sendDescribeCommand(h); }, &sdp);
  if (described != 0 || sdp.empty()) {
    LogMessage("Failed to get a SDP description: %s\n", described ? sdp.c_str() : "the answer holds none");
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), described ? sdp.c_str() : "no description");
    clearSession();
    return false;
  }
  m_mediaSession = MediaSession::createNew(*m_env, sdp.c_str());
  if (!m_mediaSession) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), m_env->getResultMsg());
    clearSession();
    return false;
  }
  m_mediaSession->setReceivingInterface(m_rtspClient->localAddress());
  if (!takeSubsessions("the description has neither H.264 video nor AAC sound")) return false;
  for (MediaSubsession* sub : {m_videoSub, m_audioSub}) {
    if (!sub) continue;
    std::string why;
    if (RtspRequest(*m_scheduler,
                    [&](RTSPClient::responseHandler* h) { return client->sendSetupCommand(*sub, h, false, false); },
                    &why) != 0) {
      LogMessage("Failed to setup RTSP Subsession %s/%s: %s\n", sub->mediumName(), sub->codecName(), why.c_str());
      LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), why.c_str());
      clearSession();
      return false;
    }
  }
  std::string why;
  if (RtspRequest(*m_scheduler,
                  [&](RTSPClient::responseHandler* h) { return client->sendPlayCommand(*m_mediaSession, h); },
                  &why) != 0) {
    LogMessage("ERROR(wexlcodeBase): %s: PLAY failed: %s\n", m_masked.c_str(), why.c_str());
    clearSession();
    return false;
  }
  return true;
}

bool WexlTransportBaseClass::openSipSession(const char* url)
{
  std::string target = url;
  std::string query;
  if (const size_t q = target.find('?'); q != std::string::npos) {
    query = target.substr(q + 1);
    target.resize(q);
  }
  // sip:user@host[:port]: the host decides the interface the call and its
  // media use.
  const size_t at = target.find('@');
  std::string host = target.substr(at == std::string::npos ? 4 : at + 1);
  host = host.substr(0, host.find_first_of(":;"));
  in_addr local{htonl(INADDR_ANY)}, far{};
  if (inet_pton(AF_INET, host.c_str(), &far) != 1) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "the far end is not an IPv4 address");
    return false;
  }
  if ((ntohl(far.s_addr) >> 24) == 127) local.s_addr = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  for (size_t p = 0; p < query.size();) {
    const size_t amp = std::min(query.find('&', p), query.size());
    const std::string kv = query.substr(p, amp - p);
    if (kv.rfind("port=", 0) == 0) {
      const long v = atol(kv.c_str() + 5);
      if (v < 1024 || v > 65532 || (v & 1)) {
        LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "port= is an even number from 1024 to 65532");
        return false;
      }
      port = uint16_t(v);
    }
    p = amp + 1;
  }
  for (uint16_t p = kSipFirstPort; !port && p < kSipFirstPort + 2000; p = uint16_t(p + 4))
    if (PortsFree(p, 4)) port = p;
  if (!port) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "no free ports for the media");
    return false;
  }
  m_scheduler = BasicTaskScheduler::createNew(10000);
  m_env = BasicUsageEnvironment::createNew(*m_scheduler);
  m_sipClient = SIPClient::createNew(*m_env, local, "WexlCode", 1);
  if (!m_sipClient) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), m_env->getResultMsg());
    clearSession();
    return false;
  }
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (local.s_addr != htonl(INADDR_ANY)) inet_ntop(AF_INET, &local, text, sizeof text);
  char* answer = m_sipClient->invite(target.c_str(), Offer(port, text).c_str());
  if (!answer) {
    // A call that was not answered opens nothing: that is a failure.
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), m_env->getResultMsg());
    clearSession();
    return false;
  }
  delete[] answer;
  m_mediaSession = m_sipClient->createMediaSession();
  if (!m_mediaSession) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), m_env->getResultMsg());
    m_sipClient->sendBYE();
    clearSession();
    return false;
  }
  if (!takeSubsessions("the answer has neither H.264 video nor AAC sound")) {
    return false;
  }
  return true;
}

bool WexlTransportBaseClass::takeSubsessions(const std::string& why)
{
  UnitStreams streams;
  MediaSubsessionIterator iter(*m_mediaSession);
  for (MediaSubsession* sub; (sub = iter.next()) != nullptr;) {
    const std::string medium = sub->mediumName(), codec = sub->codecName();
    const bool video = medium == "video" && codec == "H264" && !m_videoSub;
    const bool audio = medium == "audio" && codec == "MPEG4-GENERIC" && !m_audioSub;
    if (!video && !audio) {
      LogMessage("WARNING(wexlcodeBase): %s: %s/%s is not received\n", m_masked.c_str(), medium.c_str(), codec.c_str());
      continue;
    }
    if (!sub->initiate()) {
      LogMessage("ERROR(wexlcodeBase): %s: %s/%s: %s\n", m_masked.c_str(), medium.c_str(), codec.c_str(),
                 m_env->getResultMsg());
      continue;
    }
    const unsigned want = video ? kVideoReceiveBuffer : kAudioReceiveBuffer;
    const unsigned got = increaseReceiveBufferTo(*m_env, sub->rtpSocket()->socketNum(), want);
    if (got < want) LogMessage("receiveBufferSize = %d\n", int(got));
    if (video) {
      m_videoSub = sub;
      streams.video = true;
      const std::string sprop = sub->fmtp_spropparametersets();
      const size_t comma = sprop.find(',');
      for (const std::vector<uint8_t>& ps : {Base64(sprop.substr(0, comma)),
                                             comma == std::string::npos ? std::vector<uint8_t>()
                                                                        : Base64(sprop.substr(comma + 1))}) {
        if (ps.empty()) continue;
        ((ps[0] & 0x1F) == 7 ? streams.sps : streams.pps) = ps;
      }
    } else {
      m_audioSub = sub;
      streams.audio = true;
      streams.aacConfig = Hex(sub->fmtp_config());
      streams.audioRate = sub->rtpTimestampFrequency();
      streams.audioChannels = sub->numChannels();
    }
  }
  if (!m_videoSub && !m_audioSub) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), why.c_str());
    if (m_sipClient) m_sipClient->sendBYE();
    clearSession();
    return false;
  }
  BeginUnitStreams(streams);
  return true;
}

void WexlTransportBaseClass::onSenderBye(void* self)
{
  WexlTransportBaseClass* s = static_cast<WexlTransportBaseClass*>(self);
  const unsigned senders = (s->m_videoSub != nullptr) + (s->m_audioSub != nullptr);
  if (++s->m_byes >= senders) s->m_watch = 1;
}

void WexlTransportBaseClass::unitLoop()
{
  auto last = std::chrono::steady_clock::now();
  bool flowing = false;
  H264KeyGate gate;  // after a lost picture, from the next key picture on
  bool pictures = !m_videoSub || !m_videoSub->rtpSource();  // the first key picture has been handed on
  // Sound that came before the first picture (a picture is whole only with
  // its last packet): kept until it, and the frames that end after it
  // begins handed on behind it.
  std::deque<std::pair<std::vector<uint8_t>, uint64_t>> early;
  const RTPSource* sound = m_audioSub ? m_audioSub->rtpSource() : nullptr;
  const uint64_t soundFrame = sound && sound->timestampFrequency() ? 1024u * 90000u / sound->timestampFrequency() : 0;
  UnitClock clocks[2];  // video, sound
  std::vector<FramePump*> pumps;
  for (MediaSubsession* sub : {m_videoSub, m_audioSub}) {
    if (!sub) continue;
    const bool video = sub == m_videoSub;
    RTPSource* rtp = sub->rtpSource();
    if (!rtp) continue;
    const H264VideoRTPSource* h264 = video ? dynamic_cast<const H264VideoRTPSource*>(rtp) : nullptr;
    const bool both = m_videoSub && m_audioSub;
    FramePump* pump = FramePump::createTimed(
        *m_env, video ? kVideoUnitBytes : kAudioUnitBytes,
        [this, video, both, rtp, h264, soundFrame, &gate, &pictures, &early, &clocks, &last,
         &flowing](const uint8_t* data, unsigned size, unsigned truncated, timeval t) {
          last = std::chrono::steady_clock::now();
          if (!flowing) {
            flowing = true;
            setNetState(kStreamIdentified);
          }
          m_bytes += size;
          if (truncated) {
            LogMessage("WARNING(wexlcodeBase): %s unit of %u bytes too large: dropped\n", video ? "video" : "audio",
                       size + truncated);
            return;
          }
          if (video && !gate.pass(h264)) return;
          // Pictures before the first key picture decode to nothing.
          if (video && !pictures && h264 && !h264->lastUnitIsIDR()) return;
          UnitClock& own = clocks[video ? 0 : 1];
          int64_t at = own.take(rtp->frameTimestamp(), rtp->timestampFrequency());
          own.synced = rtp->hasBeenSynchronizedUsingRTCP();
          if (own.synced)
            own.senderAhead = int64_t(uint64_t(t.tv_sec) * 90000 + (uint64_t(t.tv_usec) * 9 + 50) / 100) - at;
          if (!video && both) {
            const UnitClock& pics = clocks[0];
            if (own.synced && pics.synced) own.follow(own.senderAhead - pics.senderAhead, int64_t(soundFrame));
            at += own.shift;
          }
          const uint64_t pts = uint64_t(at) & kTimeWrap;
          own.delivered = true;
          if (!video && !pictures && !UnitsBeforeFirstPicture()) {
            // A recording begins with its first picture.
            early.emplace_back(std::vector<uint8_t>(data, data + size), pts);
            if (early.size() > kEarlySoundUnits) early.pop_front();
            return;
          }
          deliverUnit(video, data, size, pts);
          if (video && !pictures) {
            pictures = true;
            for (const auto& e : early)
              if (const uint64_t past = (e.second + soundFrame - pts) & kTimeWrap; past && past < kTimeWrap / 2)
                deliverUnit(false, e.first.data(), e.first.size(), e.second);
            early.clear();
          }
        });
    if (sub->rtcpInstance()) sub->rtcpInstance()->setByeHandler(onSenderBye, this, true);
    if (pump->startPlaying(*sub->readSource(), nullptr, nullptr)) pumps.push_back(pump);
    else Medium::close(pump);
  }
  if (m_sipClient) m_sipClient->setByeHandler([](void* self) {
      WexlTransportBaseClass* s = static_cast<WexlTransportBaseClass*>(self);
      s->m_byes = 2;
      s->m_watch = 1;
    }, this);
  {
    RepeatingTask watch(*m_scheduler, 100000, [&] {
      if (flowing && std::chrono::steady_clock::now() - last > std::chrono::seconds(2)) {
        flowing = false;
        setNetState(kReconnecting);
        LogMessage("WARNING(wexlcodeBase): no packets from %s; waiting for them again\n", m_masked.c_str());
      }
    });
    if (!pumps.empty()) m_scheduler->doEventLoop(&m_watch);
  }
  const bool ended = m_byes > 0;
  for (FramePump* p : pumps) {
    p->stopPlaying();
    Medium::close(p);
  }
  for (MediaSubsession* sub : {m_videoSub, m_audioSub})
    if (sub && sub->rtcpInstance()) sub->rtcpInstance()->setByeHandler(nullptr, nullptr);
  if (ended) {
    LogMessage("STATUS(wexlcodeBase): %s: the sender ended the session\n", m_masked.c_str());
    setNetState(kNoConnection);
  }
  // The far end is told unless it ended the call itself.
  if (m_rtspClient) {
    RTSPClient* client = m_rtspClient;
    RtspRequest(*m_scheduler,
                [&](RTSPClient::responseHandler* h) { return client->sendTeardownCommand(*m_mediaSession, h); },
                nullptr);
  } else if (m_sipClient && m_sipClient->state() == SIPClient::State::InCall) {
    m_sipClient->sendBYE();
  }
}

void WexlTransportBaseClass::releaseMediaSession()
{
  m_videoSub = m_audioSub = nullptr;
  Medium::close(m_mediaSession);
  m_mediaSession = nullptr;
  Medium::close(m_rtspClient);
  m_rtspClient = nullptr;
  Medium::close(m_sipClient);
  m_sipClient = nullptr;
  m_byes = 0;
}

}  // namespace wexl
