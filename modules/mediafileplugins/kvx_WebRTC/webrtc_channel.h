// The common base of the WebRTC signalling channels: every peer's send-only
// H.264 and Opus tracks, the send paths that stamp RTP times and hand each
// frame to every open track, the peers' track-open states, the media
// clocks, and the channel's work queue. Each channel has a registry of
// peers of its own, so a second output never takes over the first's peers,
// and a peer that fails leaves only its own tracks.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dframe.h"
#include "rtc/peer.h"
#include "rtc/rtp.h"
#include "webrtc_stream.h"
#include "webrtc_workqueue.h"

// Logging of the channels, on while not 0 (the plug-in's EnableExtraDebug).
void SetWebRTCDebug(uint32_t on);
uint32_t WebRTCDebug();

struct ClientTrackData {
  std::shared_ptr<rtc::Track> track;
  std::shared_ptr<rtc::RtcpSrReporter> srReporter;
  // One of the two, by the track's kind.
  std::shared_ptr<rtc::H264RtpPacketizer> h264;
  std::shared_ptr<rtc::OpusRtpPacketizer> opus;
};

class Client {
public:
  enum State : int32_t { StateNew = 0, StateAudioOpen = 1, StateVideoOpen = 2, StateReady = 3 };

  explicit Client(std::shared_ptr<rtc::PeerConnection> pc) : connection(std::move(pc)) {}
  int32_t GetState() const
  {
    std::shared_lock<std::shared_mutex> g(stateLock);
    return state;
  }
  void SetState(int32_t s)
  {
    std::unique_lock<std::shared_mutex> g(stateLock);
    state = s;
  }

  std::optional<std::shared_ptr<ClientTrackData>> videoTrackData;
  std::optional<std::shared_ptr<ClientTrackData>> audioTrackData;
  std::shared_ptr<rtc::DataChannel> timecodeChannel, captionChannel, afdChannel, levelChannel, extraChannel;
  bool remoteReady = false;
  std::vector<rtc::Candidate> pendingCandidates;
  std::string peerId;
  const std::shared_ptr<rtc::PeerConnection> connection;

private:
  mutable std::shared_mutex stateLock;
  int32_t state = StateNew;
};

// The peers of one channel by id; every call takes its lock.
class ClientRegistry {
public:
  // Stores the client under the id; the one it replaces, if any.
  std::shared_ptr<Client> Insert(const std::string& id, std::shared_ptr<Client> c);
  std::shared_ptr<Client> Find(const std::string& id) const;
  std::shared_ptr<Client> Remove(const std::string& id);
  // Takes out any one entry; false when empty.
  bool TakeAny(std::string* id, std::shared_ptr<Client>* c);
  // A copy of the entries, for walks that send.
  std::vector<std::pair<std::string, std::shared_ptr<Client>>> Snapshot() const;
  size_t Size() const;
  bool Has(const std::string& id) const { return Find(id) != nullptr; }

private:
  mutable std::mutex m_lock;
  std::unordered_map<std::string, std::shared_ptr<Client>> m_clients;
};

class CKV_ChannelBase {
public:
  static constexpr uint32_t kNoPresentation = 0xFFFFFFFFu;
  static constexpr const char* kDefaultVideoFmtp =
      "profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1";
  // The payload type of a video track's second format.
  static constexpr uint8_t kSecondVideoPayloadType = 103;

  // The video format offered second, for receivers that lack the stream's
  // own profile: `fmtp` with the profile-level-id of the narrowest profile
  // receivers commonly have (Constrained Baseline 42e0, Main 4d00, High
  // 4:4:4 Predictive f400) whose decoders must decode the stream, at its
  // level. Empty when that is the stream's own, when none decodes it, or
  // when `fmtp` names no profile.
  static std::string SecondVideoFmtp(const std::string& fmtp);

  CKV_ChannelBase(double frameRate, int32_t audioRate);
  virtual ~CKV_ChannelBase();
  CKV_ChannelBase(const CKV_ChannelBase&) = delete;
  CKV_ChannelBase& operator=(const CKV_ChannelBase&) = delete;

  virtual void CloseAll();
  virtual void Close(const std::string& peerId);
  virtual std::shared_ptr<ClientTrackData> addVideo(const std::shared_ptr<rtc::PeerConnection>& pc,
                                                    uint8_t payloadType, const std::string& fmtp, uint32_t ssrc,
                                                    const std::string& cname, const std::string& msid,
                                                    const std::string& peerId, std::function<void()> onOpen);
  virtual std::shared_ptr<ClientTrackData> addAudio(const std::shared_ptr<rtc::PeerConnection>& pc,
                                                    uint8_t payloadType, uint32_t ssrc, const std::string& cname,
                                                    const std::string& msid, const std::string& peerId,
                                                    std::function<void()> onOpen);
  // One H.264 access unit (start codes) or one 20 ms Opus packet to every
  // track; presentationMs from the first frame written, or kNoPresentation
  // to take the clock's time.
  virtual void SendVideo(const uint8_t* data, uint32_t size, uint32_t presentationMs);
  virtual void SendAudio(const uint8_t* data, uint32_t size, uint32_t presentationMs);
  // The clocks and their pair; null when the frame rate is below 1.
  virtual std::shared_ptr<Stream> MakeStream();
  virtual void EnsureStreamRunning();
  virtual void DropStream();
  virtual void OnTrackOpen(const std::shared_ptr<Client>& client, bool video);

  // A departed or failed peer: its tracks and entry go; the stream stops
  // only when no peer is left, so the other viewers keep their media.
  void PeerGone(const std::string& peerId);
  // The track-open callback the channels pass to addVideo/addAudio: posts
  // OnTrackOpen on the queue, holding the client weakly.
  std::function<void()> TrackOpenTask(const std::weak_ptr<Client>& client, bool video);

  // Side messages to every ready peer that has the kind's data channel:
  // the frame's timecodes (type codes absolute, LTC, VITC), its first two
  // caption bytes, the levels of its 16-bit stereo samples.
  void SendTimecode(const DFRAME* frame, uint32_t absType, uint32_t ltcType, uint32_t vitcType);
  void SendCaptions(const DFRAME* frame);
  void SendAudioLevels(const DFRAME* frame);
  // The side channels of a peer, each sending its open-time text once
  // open: "rttimecode" alone, or all four (captions, AFD, audio levels).
  static void AddSideChannels(rtc::PeerConnection& pc, Client& client, bool allFour);
  static std::string TimecodeMessage(const DFRAME& f, uint32_t absType, uint32_t ltcType, uint32_t vitcType);
  static std::string CaptionMessage(const DFRAME& f);
  static std::string AudioLevelMessage(const DFRAME& f);
  static const char* TimecodeTypeName(uint32_t type);
  static const char* const kTimecodeOpenText;
  static const char* const kCaptionOpenText;
  static const char* const kAfdOpenText;
  static const char* const kAudioOpenText;

  ClientRegistry& Registry() { return m_registry; }
  WorkQueue& Queue() { return *m_queue; }
  bool HasVideoClock() const;
  bool HasAudioClock() const;
  size_t VideoTrackCount() const;
  size_t AudioTrackCount() const;
  // The microseconds since 1970 of the system's precise clock.
  static uint64_t NowMicros();
  // The "ViewerSilenceMs" setting: the silence after which a peer is gone.
  static unsigned ViewerSilenceMs();

protected:
  // Guards the track tables and the clock pointers: the send paths read
  // both under it, so a stream dropped on the signalling side never leaves
  // them a freed clock.
  mutable std::mutex m_tracksLock;
  std::shared_ptr<StreamSource> m_videoClock;
  std::shared_ptr<StreamSource> m_audioClock;
  std::shared_ptr<Stream> m_stream;
  std::unordered_map<std::string, std::shared_ptr<ClientTrackData>> m_videoTracks;
  std::unordered_map<std::string, std::shared_ptr<ClientTrackData>> m_audioTracks;
  rtc::Configuration m_rtcConfig;
  std::unique_ptr<WorkQueue> m_queue;
  std::string m_videoFmtp = kDefaultVideoFmtp;
  std::string m_webRoot;
  double m_frameRate;
  int32_t m_audioRate;
  ClientRegistry m_registry;

private:
  void sendSide(std::shared_ptr<rtc::DataChannel> Client::*field, const std::string& text);
  void send(bool video, const uint8_t* data, uint32_t size, uint32_t presentationMs);
};
