/*
 * Fans encoded H.264 pictures and Opus packets out to the peers of a WebRTC channel. Each peer's
 * tracks are filed under its peer id together with their packetizer and RTCP reporter. When both
 * tracks of a peer have opened, a task on the work queue gives them a common start time, marks the
 * client ready and starts the stream. That creates the clocks without which send() drops its
 * input. m_tracksLock guards the track tables, the clocks and the stream pointer, while the client
 * registry has a lock of its own.
 */
#include "webrtc_channel.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <exception>

#include "kvcfg.h"
#include "kvlog.h"

namespace {
// Shared by all channels of the process; atomic because the sending thread and the queue's tasks
// read it without a lock.
std::atomic<uint32_t> g_debug{0};
}

void SetWebRTCDebug(uint32_t on) { g_debug = on; }
uint32_t WebRTCDebug() { return g_debug.load(); }

// Hands back the client that held this id before, or null for a new id, so that the caller decides
// its end and it is not destroyed under m_lock.
std::shared_ptr<Client> ClientRegistry::Insert(const std::string& id, std::shared_ptr<Client> c)
{
  std::lock_guard<std::mutex> g(m_lock);
  std::shared_ptr<Client>& slot = m_clients[id];
  std::shared_ptr<Client> old = std::move(slot);
  slot = std::move(c);
  return old;
}

std::shared_ptr<Client> ClientRegistry::Find(const std::string& id) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_clients.find(id);
  return it == m_clients.end() ? nullptr : it->second;
}

std::shared_ptr<Client> ClientRegistry::Remove(const std::string& id)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_clients.find(id);
  if (it == m_clients.end()) return nullptr;
  std::shared_ptr<Client> c = std::move(it->second);
  m_clients.erase(it);
  return c;
}

// Moves one client out per call and leaves the outputs untouched when the registry is empty.
// CloseAll() can thus close each peer without holding m_lock.
bool ClientRegistry::TakeAny(std::string* id, std::shared_ptr<Client>* c)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_clients.empty()) return false;
  auto it = m_clients.begin();
  *id = it->first;
  *c = std::move(it->second);
  m_clients.erase(it);
  return true;
}

// The copy shares ownership, so a caller can walk it without the lock; a client removed meanwhile
// stays alive but is no longer registered.
std::vector<std::pair<std::string, std::shared_ptr<Client>>> ClientRegistry::Snapshot() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return {m_clients.begin(), m_clients.end()};
}

size_t ClientRegistry::Size() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_clients.size();
}

CKV_ChannelBase::CKV_ChannelBase(double frameRate, int32_t audioRate)
    : m_queue(std::make_unique<WorkQueue>("WebRTCThread", 1)), m_frameRate(frameRate), m_audioRate(audioRate)
{
  // Read once, when the channel is made; a later change of the setting reaches only channels made
  // after it.
  m_rtcConfig.silenceMs = ViewerSilenceMs();
}

unsigned CKV_ChannelBase::ViewerSilenceMs()
{
  // How long a connected peer may send no RTCP report before it is taken
  // as gone; 0 keeps silent peers.
  uint32_t ms = rtc::Configuration{}.silenceMs;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\WebRTC", "ViewerSilenceMs", &ms, 0);
  return ms;
}

// Queued tasks capture this and use the track tables and the stream, so the queue is released
// here, while the other members still exist.
CKV_ChannelBase::~CKV_ChannelBase()
{
  CloseAll();
  DropStream();
  m_queue.reset();
}

// Wall-clock time since 1970, as the kEpoch1970 start time in OnTrackOpen() needs. It jumps when
// the system time is set, so it does not suit measuring intervals.
uint64_t CKV_ChannelBase::NowMicros()
{
  timeval tv;
  gettimeofday(&tv, nullptr);
  return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
}

namespace {

// The H.264 profiles receivers commonly decode, narrowest first, each with
// the streams its decoders must decode (profile_idc and the constraint
// flags, ISO/IEC 14496-10 Annex A): Constrained Baseline, Main, and High
// 4:4:4 Predictive, which Chromium's software decoder receives in place
// of High, High 10 and High 4:2:2.
struct ReceiverProfile {
  uint8_t profileIdc, constraints;
  bool baselineLevels; // level 1b is level 11 with constraint_set3
  bool (*decodes)(uint8_t idc, uint8_t flags);
};
constexpr uint8_t kSet0 = 0x80, kSet1 = 0x40, kSet3 = 0x10;
constexpr ReceiverProfile kReceiverProfiles[] = {
    {0x42, 0xE0, true, [](uint8_t idc, uint8_t f) { return (idc == 66 || (f & kSet0)) && (f & kSet1); }},
    {0x4D, 0x00, true, [](uint8_t idc, uint8_t f) { return idc == 77 || (f & kSet1); }},
    {0xF4, 0x00, false,
     [](uint8_t idc, uint8_t f) {
       return idc == 77 || (f & kSet1) || idc == 44 || idc == 100 || idc == 110 || idc == 122 || idc == 244;
     }},
};

std::shared_ptr<ClientTrackData> makeTrack(const std::shared_ptr<rtc::PeerConnection>& pc, bool video,
                                           uint8_t payloadType, const std::string& fmtp, uint32_t ssrc,
                                           const std::string& cname, const std::string& msid,
                                           std::function<void()> onOpen)
{
  rtc::TrackInit init{video, cname, payloadType, video ? "H264" : "OPUS", video ? 90000u : 48000u, fmtp,
                      ssrc, cname, msid};
  std::vector<rtc::TrackFormat> more;
  if (video) {
    // The offer carries a second H.264 format where one can be derived; the peer's answer picks
    // one, and send() reads the choice back from the track.
    const std::string second = CKV_ChannelBase::SecondVideoFmtp(fmtp);
    if (!second.empty()) more.push_back({CKV_ChannelBase::kSecondVideoPayloadType, second});
  }
  auto data = std::make_shared<ClientTrackData>();
  data->track = pc->addTrack(init, more);
  // The reporter and the packetizer work on this one config: what send() writes through
  // srReporter->rtpConfig shows up in the packets. The packetizers get only a raw pointer, so the
  // reporter has to live as long as they do.
  auto config = std::make_shared<rtc::RtpPacketizationConfig>(ssrc, cname, payloadType, init.clockRate);
  data->srReporter = std::make_shared<rtc::RtcpSrReporter>(config);
  if (video)
    data->h264 = std::make_shared<rtc::H264RtpPacketizer>(rtc::H264RtpPacketizer::Separator::StartSequence,
                                                          config.get());
  else
    data->opus = std::make_shared<rtc::OpusRtpPacketizer>(config.get());
  // Set last, so that the record is complete before the callback can fire.
  data->track->onOpen(std::move(onOpen));
  return data;
}

} // namespace

// Derives a second format from the first table entry whose decoders can take the stream, keeping
// the other parameters. For 64001f, only the third entry accepts idc 100, which gives f4001f.
// 42e01f matches the first entry unchanged, so there is nothing to add and the result is empty.
// 42001f fits no entry and also gives an empty result.
std::string CKV_ChannelBase::SecondVideoFmtp(const std::string& fmtp)
{
  static const char kKey[] = "profile-level-id=";
  const size_t at = fmtp.find(kKey);
  // The key counts only at the start or right after a semicolon, so a longer name that ends in the
  // same text is not mistaken for it.
  if (at == std::string::npos || (at > 0 && fmtp[at - 1] != ';')) return {};
  const size_t from = at + sizeof kKey - 1;
  unsigned id = 0;
  for (size_t k = from; k < from + 6; ++k) {
    const char c = k < fmtp.size() ? fmtp[k] : '\0';
    const char* digits = "0123456789abcdef";
    // strchr() also finds the terminating zero, so without the test of c a text that ends early
    // would pass as a digit.
    const char* d = c ? strchr(digits, tolower(static_cast<unsigned char>(c))) : nullptr;
    if (!d) return {};
    id = id << 4 | unsigned(d - digits);
  }
  // Exactly six digits are accepted; a seventh character other than a semicolon makes the value
  // invalid.
  if (from + 6 < fmtp.size() && fmtp[from + 6] != ';') return {};
  const uint8_t idc = uint8_t(id >> 16), flags = uint8_t(id >> 8), level = uint8_t(id);
  // Level 1b: level 11 with constraint_set3 in the profiles of baseline
  // levels, level 9 in the others.
  const bool baselineLevels = idc == 66 || idc == 77 || idc == 88;
  const bool level1b = baselineLevels ? level == 11 && (flags & kSet3) : level == 9;
  for (const ReceiverProfile& p : kReceiverProfiles) {
    if (!p.decodes(idc, flags)) continue;
    uint8_t constraints = p.constraints, lvl = level;
    // Level 1b has to be rewritten when the profile family changes: 644009 is accepted by the Main
    // entry through constraint_set1 and becomes 4d100b, level 11 with constraint_set3.
    if (level1b) {
      lvl = p.baselineLevels ? 11 : 9;
      if (p.baselineLevels) constraints |= kSet3;
    } else if (lvl == 9) {
      return {}; // no level of the baseline profiles
    }
    if (p.profileIdc == idc && constraints == flags && lvl == level) return {};
    char text[8];
    snprintf(text, sizeof text, "%02x%02x%02x", p.profileIdc, constraints, lvl);
    return fmtp.substr(0, from) + text + fmtp.substr(from + 6);
  }
  return {};
}

std::shared_ptr<ClientTrackData> CKV_ChannelBase::addVideo(const std::shared_ptr<rtc::PeerConnection>& pc,
                                                           uint8_t payloadType, const std::string& fmtp,
                                                           uint32_t ssrc, const std::string& cname,
                                                           const std::string& msid, const std::string& peerId,
                                                           std::function<void()> onOpen)
{
  if (WebRTCDebug()) ErrOut("\nWebRTC:addVideo(%s)", peerId.c_str());
  auto data = makeTrack(pc, true, payloadType, fmtp, ssrc, cname, msid, std::move(onOpen));
  std::lock_guard<std::mutex> g(m_tracksLock);
  m_videoTracks.emplace(peerId, data);
  return data;
}

std::shared_ptr<ClientTrackData> CKV_ChannelBase::addAudio(const std::shared_ptr<rtc::PeerConnection>& pc,
                                                           uint8_t payloadType, uint32_t ssrc,
                                                           const std::string& cname, const std::string& msid,
                                                           const std::string& peerId, std::function<void()> onOpen)
{
  if (WebRTCDebug()) ErrOut("\nWebRTC:addAudio(%s)", peerId.c_str());
  // Opus receivers assume mono unless told otherwise; the two parameters announce stereo for both
  // directions.
  auto data = makeTrack(pc, false, payloadType, "stereo=1;sprop-stereo=1", ssrc, cname, msid, std::move(onOpen));
  std::lock_guard<std::mutex> g(m_tracksLock);
  m_audioTracks.emplace(peerId, data);
  return data;
}

void CKV_ChannelBase::SendVideo(const uint8_t* data, uint32_t size, uint32_t presentationMs)
{
  if (WebRTCDebug()) ErrOut("(VidPres=%ums) ", presentationMs);
  send(true, data, size, presentationMs);
}

void CKV_ChannelBase::SendAudio(const uint8_t* data, uint32_t size, uint32_t presentationMs)
{
  if (WebRTCDebug()) ErrOut("(AudPres=%ums) ", presentationMs);
  send(false, data, size, presentationMs);
}

// Sends one access unit or Opus packet to each open track of its kind. Input is dropped while
// there is no clock, that is, before the first peer is ready and after DropStream().
void CKV_ChannelBase::send(bool video, const uint8_t* data, uint32_t size, uint32_t presentationMs)
{
  if (!data || !size) return;
  std::lock_guard<std::mutex> g(m_tracksLock);
  const std::shared_ptr<StreamSource>& clock = video ? m_videoClock : m_audioClock;
  auto& tracks = video ? m_videoTracks : m_audioTracks;
  if (!clock || tracks.empty()) return;
  clock->Advance();
  // Seconds since the start of the stream: a presentation time of 1500 ms is 1.5 s, or 135000
  // ticks of the 90 kHz video clock on top of startTimestamp. Without a presentation time the
  // clock's own time is used.
  double x = presentationMs != kNoPresentation ? presentationMs / 1000.0 : double(clock->TimeUs()) / 1000000.0;
  // At 48 kHz this is about 0.0005 of a tick, so it matters only for a value lying right at the
  // edge of a tick.
  if (!video) x += 0.00000001;
  for (auto& entry : tracks) {
    // Caught per peer, so that one failing connection does not keep the data from the rest.
    try {
      ClientTrackData& t = *entry.second;
      rtc::RtpPacketizationConfig& c = *t.srReporter->rtpConfig;
      c.timestamp = c.startTimestamp + c.secondsToTimestamp(x);
      if (WebRTCDebug()) ErrOut(video ? "\nVid=%ums " : "Aud=%ums ", c.timestamp);
      // Asks for a sender report once more than a second of media time has passed since the last.
      // The unsigned difference stays right when the 32-bit timestamp wraps.
      if (c.timestampToSeconds(c.timestamp - t.srReporter->lastReportedTimestamp()) > 1.0)
        t.srReporter->setNeedsToReport();
      if (!t.track->isOpen()) continue;
      // The format the peer's answer chose.
      c.payloadType = t.track->payloadType();
      if (video) {
        for (const rtc::binary& p : t.h264->packetize(data, size)) t.track->send(p);
      } else {
        t.track->send(t.opus->packetize(data, size));
      }
    } catch (const std::exception& e) {
      if (WebRTCDebug()) ErrOut("\nWebRTC:send(%s) failed: %s", entry.first.c_str(), e.what());
    }
  }
}

// Replaces both clocks under one lock. A refused frame rate returns null and leaves the old clocks
// alone; storing the stream is up to the caller.
std::shared_ptr<Stream> CKV_ChannelBase::MakeStream()
{
  uint32_t num = 0, den = 0;
  if (!CWebRTC_Stream::RateOf(m_frameRate, &num, &den)) {
    ErrOut("\nWebRTC: frame rate %g refused (below 1 frame a second)", m_frameRate);
    return nullptr;
  }
  auto video = std::make_shared<H264_Stream>(num, den);
  auto audio = std::make_shared<Opus_Stream>();
  std::lock_guard<std::mutex> g(m_tracksLock);
  m_videoClock = video;
  m_audioClock = audio;
  return std::make_shared<Stream>(video, audio);
}

void CKV_ChannelBase::EnsureStreamRunning()
{
  try {
    std::shared_ptr<Stream> s;
    {
      std::lock_guard<std::mutex> g(m_tracksLock);
      s = m_stream;
    }
    if (s && s->Running()) return;
    if (!s) {
      s = MakeStream();
      if (!s) return;
      std::lock_guard<std::mutex> g(m_tracksLock);
      m_stream = s;
    }
    s->Start();
  } catch (const std::exception& e) {
    ErrOut("\nWebRTC: stream start failed: %s", e.what());
  }
}

// Drops clocks and tracks along with a running stream, so the next peer to become ready starts
// with a new stream and new clocks.
void CKV_ChannelBase::DropStream()
{
  try {
    std::lock_guard<std::mutex> g(m_tracksLock);
    if (!m_stream || !m_stream->Running()) return;
    m_stream->Stop();
    m_stream.reset();
    m_videoClock.reset();
    m_audioClock.reset();
    m_videoTracks.clear();
    m_audioTracks.clear();
  } catch (const std::exception& e) {
    ErrOut("\nWebRTC: stream stop failed: %s", e.what());
  }
}

// Takes a client from new through one open track to ready, in either order: video then audio goes
// StateNew, StateVideoOpen, StateReady. A repeated opening of the same track changes nothing.
void CKV_ChannelBase::OnTrackOpen(const std::shared_ptr<Client>& client, bool video)
{
  if (!client) return;
  const int32_t s = client->GetState();
  if (s == Client::StateNew) {
    client->SetState(video ? Client::StateVideoOpen : Client::StateAudioOpen);
  } else if ((s == Client::StateVideoOpen && !video) || (s == Client::StateAudioOpen && video)) {
    // Both tracks need their records; a peer without them stays where it is.
    if (!client->videoTrackData || !client->audioTrackData || !*client->videoTrackData ||
        !*client->audioTrackData) {
      ErrOut("\nWebRTC: peer %s opened its tracks without track records", client->peerId.c_str());
      return;
    }
    // Both reporters get the same instant, which lets the receiver line up sound and picture from
    // the sender reports.
    const double now = double(NowMicros()) / 1000000.0;
    // send() uses the same configs from the writing side under this lock.
    std::lock_guard<std::mutex> g(m_tracksLock);
    for (auto* t : {&*client->videoTrackData, &*client->audioTrackData}) {
      (*t)->srReporter->rtpConfig->setStartTime(now, rtc::kEpoch1970);
      (*t)->srReporter->startRecording();
    }
    client->SetState(Client::StateReady);
  }
  if (client->GetState() == Client::StateReady) EnsureStreamRunning();
}

// The callback is kept by the track, which the client's records hold; a shared pointer here would
// form a cycle and keep the client alive. If the client is gone when the task runs, nothing
// happens.
std::function<void()> CKV_ChannelBase::TrackOpenTask(const std::weak_ptr<Client>& client, bool video)
{
  return [this, client, video] {
    m_queue->Post([this, client, video] {
      if (auto c = client.lock()) OnTrackOpen(c, video);
    });
  };
}

void CKV_ChannelBase::Close(const std::string& peerId)
{
  if (WebRTCDebug()) ErrOut("\nWebRTC:Close(%s)", peerId.c_str());
  try {
    std::lock_guard<std::mutex> g(m_tracksLock);
    for (auto* table : {&m_videoTracks, &m_audioTracks}) {
      auto it = table->find(peerId);
      if (it == table->end()) continue;
      it->second->track->close();
      table->erase(it);
    }
  } catch (const std::exception&) {
  }
  // Runs even if closing a track threw. Remove() yields the client to one caller only, so a
  // repeated Close() does not close the connection again.
  if (std::shared_ptr<Client> c = m_registry.Remove(peerId)) c->connection->close();
}

void CKV_ChannelBase::CloseAll()
{
  std::string id;
  std::shared_ptr<Client> c;
  while (m_registry.TakeAny(&id, &c)) {
    // The client has already left the registry, so Close() finds only its tracks and the
    // connection is closed separately.
    Close(id);
    c->connection->close();
    c.reset();
  }
}

// Unlike Close(), also stops the stream when the last track is gone. The lock is released first
// because DropStream() takes it itself.
void CKV_ChannelBase::PeerGone(const std::string& peerId)
{
  Close(peerId);
  bool none;
  {
    std::lock_guard<std::mutex> g(m_tracksLock);
    none = m_videoTracks.empty() && m_audioTracks.empty();
  }
  if (none) DropStream();
}

bool CKV_ChannelBase::HasVideoClock() const
{
  std::lock_guard<std::mutex> g(m_tracksLock);
  return m_videoClock != nullptr;
}

bool CKV_ChannelBase::HasAudioClock() const
{
  std::lock_guard<std::mutex> g(m_tracksLock);
  return m_audioClock != nullptr;
}

// Counts filed tracks, including those that have not opened yet.
size_t CKV_ChannelBase::VideoTrackCount() const
{
  std::lock_guard<std::mutex> g(m_tracksLock);
  return m_videoTracks.size();
}

size_t CKV_ChannelBase::AudioTrackCount() const
{
  std::lock_guard<std::mutex> g(m_tracksLock);
  return m_audioTracks.size();
}
