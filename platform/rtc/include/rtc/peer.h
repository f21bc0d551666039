// A send-side WebRTC peer connection over GStreamer's webrtcbin: ICE
// (libnice), DTLS-SRTP, RTCP sender reports and NACK answers come from
// webrtcbin's RTP session; our packetizers (rtc/rtp.h) feed each send
// track RTP packets. Callbacks run on GStreamer's threads.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/rtp.h"

namespace rtc {

struct Configuration {
  // "stun:host:port" entries; the first STUN one is used, TURN ones
  // ("turn://user:pass@host:port") are all added.
  std::vector<std::string> iceServers;
  // A connected peer from which no RTCP report came for this long is
  // taken as Failed: a viewer that vanished (killed, unplugged) closes
  // nothing, and ICE here makes no consent checks. 0: never.
  unsigned silenceMs = 15000;
};

struct Description {
  std::string sdp;
  std::string type; // "offer" or "answer"
};

struct Candidate {
  std::string candidate;
  std::string mid;
  unsigned mlineIndex = 0;
};

// A further format of a send track: its payload type and format
// parameters (the codec and clock are the track's).
struct TrackFormat {
  uint8_t payloadType = 0;
  std::string fmtp;
};

// What a send track carries: codec, payload type and RTP clock, and the
// SDP fields of its stream.
struct TrackInit {
  bool video = true;
  std::string mid;
  uint8_t payloadType = 0;
  std::string codec;      // "H264", "OPUS"
  uint32_t clockRate = 0; // 90000, 48000
  std::string fmtp;       // "profile-level-id=...;packetization-mode=1"
  uint32_t ssrc = 0;
  std::string cname;
  std::string msid;
};

class PeerConnection;

class Track {
public:
  bool isOpen() const;
  bool isClosed() const;
  // One RTP packet out; false when the track is not open.
  bool send(const binary& rtpPacket);
  void onOpen(std::function<void()> cb);
  void close();
  const TrackInit& init() const { return m_init; }
  // The payload type the packets must carry: the first format the answer
  // names among those offered (init's own until an answer came).
  uint8_t payloadType() const;
  ~Track();

private:
  friend class PeerConnection;
  Track(TrackInit init, std::vector<TrackFormat> alternatives)
      : m_init(std::move(init)), m_alternatives(std::move(alternatives)), m_payloadType(m_init.payloadType)
  {
  }
  void markOpen();
  // Takes the format the answer's media section of this track names first.
  void choose(const void* sdpMessage);
  TrackInit m_init;
  const std::vector<TrackFormat> m_alternatives;
  mutable std::mutex m_lock;
  bool m_open = false, m_closed = false;
  uint8_t m_payloadType;
  int m_capsPayloadType = -1; // the format the source's caps name
  std::function<void()> m_onOpen;
  void* m_appsrc = nullptr;      // GstElement, owned by the pipeline
  void* m_transceiver = nullptr; // GstWebRTCRTPTransceiver, referenced
};

// A data channel of a peer connection (SCTP over the DTLS transport);
// text messages out, nothing read.
class DataChannel {
public:
  ~DataChannel();
  const std::string& label() const { return m_label; }
  bool isOpen() const;
  // One text message; false when the channel is not open.
  bool send(const std::string& text);
  // Runs at once when the channel is open already.
  void onOpen(std::function<void()> cb);
  void close();

private:
  friend class PeerConnection;
  explicit DataChannel(std::string label) : m_label(std::move(label)) {}
  static void opened(void* gstChannel, void* self);
  std::string m_label;
  mutable std::mutex m_lock;
  bool m_open = false;
  std::function<void()> m_onOpen;
  void* m_channel = nullptr; // GstWebRTCDataChannel, referenced
  unsigned long m_handler = 0;
};

class PeerConnection {
public:
  enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };
  enum class GatheringState { New, InProgress, Complete };
  enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, HaveLocalPranswer, HaveRemotePranswer };

  explicit PeerConnection(const Configuration& config = {});
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // A send-only track; add them all before setLocalDescription.
  // `alternatives` are offered after the init's own format, for receivers
  // that lack it; the answer chooses which one the packets go out in.
  std::shared_ptr<Track> addTrack(const TrackInit& init, const std::vector<TrackFormat>& alternatives = {});
  // A data channel with default settings; create them before
  // setLocalDescription. Null when webrtcbin refuses.
  std::shared_ptr<DataChannel> createDataChannel(const std::string& label);
  // Makes the offer; it arrives through onLocalDescription.
  void setLocalDescription();
  // The peer's answer; false when the SDP does not parse.
  bool setRemoteDescription(const Description& d);
  void addRemoteCandidate(const Candidate& c);
  void onLocalDescription(std::function<void(Description)> cb);
  void onLocalCandidate(std::function<void(Candidate)> cb);
  void onStateChange(std::function<void(State)> cb);
  // Called once ICE gathering is complete: the local description then
  // holds every candidate.
  void onGatheringComplete(std::function<void()> cb);
  // Every change of the ICE gathering and the signalling state, on a
  // thread of the library.
  void onGatheringStateChange(std::function<void(GatheringState)> cb);
  void onSignalingStateChange(std::function<void(SignalingState)> cb);
  bool gatheringComplete() const;
  // The current local description with its candidates, if any.
  std::optional<Description> localDescription() const;
  State state() const;
  void close();

  // Lower-case names of the states, for log lines.
  static const char* name(State s);
  static const char* name(GatheringState s);

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

} // namespace rtc
