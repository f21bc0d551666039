// The chat-room signalling channel: joins a meeting of the streaming
// application's room server over socket.io ("userconnect"), makes one peer
// (H.264, Opus and the four side channels) for every participant the
// server reports, present or arriving, offers to it and trickles its ICE
// candidates as "SDPProcess" events; the participant's answer and
// candidates come back the same way; a participant the server reports
// gone leaves alone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sioclient/sioclient.h"
#include "webrtc_channel.h"

// The ICE servers the chat room's peers use: STUN servers as
// "stun:host:port"; a TURN server only when host, user and password are
// all given (there is no built-in credential).
struct ChatIceServers {
  std::vector<std::string> stun;
  std::string turnHost;
  unsigned turnPort = 3478;
  std::string turnTransport = "tcp";
  std::string turnUser, turnPassword;
  // The defaults: two public STUN servers, no TURN server.
  static ChatIceServers Defaults();
};

class CKV_Ambrel_Chat : public CKV_ChannelBase {
public:
  CKV_Ambrel_Chat(std::shared_ptr<sio::Socket> room, const std::string& chatServerUrl, const std::string& displayName,
                  const std::string& meetingId, const std::string& videoFmtp, double frameRate, int32_t audioRate,
                  const ChatIceServers& ice = ChatIceServers::Defaults());
  ~CKV_Ambrel_Chat() override;
  // Participants given a peer at most (16 unless set); announcements past
  // it are logged and refused, so no room event can make peers unbounded.
  void SetMaxPeers(unsigned n) { m_maxPeers = n; }

  virtual void setNewConnections(const std::weak_ptr<sio::Socket>& room, const std::string& id);
  virtual std::shared_ptr<Client> CreatePeerConnections(const std::weak_ptr<sio::Socket>& room,
                                                        const std::string& id);
  virtual void bind_events();
  virtual void IceServerList(const ChatIceServers& ice);

  // The message texts of "SDPProcess": descriptions with their SDP's line
  // ends escaped, and compact candidate objects.
  static std::string OfferText(const std::string& sdp);
  static std::string AnswerText(const std::string& sdp);
  static std::string CandidateText(const std::string& candidate, const std::string& mid);
  static std::string EscapeSdp(const std::string& sdp);

  // Room events, as the socket's handlers call them (arguments as sent).
  void OnOtherUsers(const nlohmann::json& arg);
  void OnUserArrived(const nlohmann::json& arg);
  void OnUserLeft(const nlohmann::json& arg);
  void OnSdpProcess(const nlohmann::json& arg);

private:
  // Per participant: the offer's media ids, and the local candidates
  // that came before the offer went out (they follow it, in order).
  struct Offer {
    std::mutex lock;
    bool sent = false;
    std::vector<std::pair<unsigned, std::string>> held; // m-line, candidate
    std::vector<std::string> mids;
    std::string sdp; // the offer webrtcbin made
  };
  void sendOffer(const std::weak_ptr<sio::Socket>& room, const std::string& id);
  static void sendSDPProcess(const std::weak_ptr<sio::Socket>& room, const std::string& text, const std::string& id);
  static void sendCandidate(const std::weak_ptr<sio::Socket>& room, const std::shared_ptr<Offer>& offer,
                            unsigned mline, const std::string& candidate, const std::string& id);
  std::shared_ptr<Offer> offerOf(const std::string& id);

  std::shared_ptr<sio::Socket> m_room;
  // The handlers run under a shared hold of it; the destructor clears
  // `alive` under the exclusive one, so it waits for a handler already
  // running on the socket's thread and later ones do nothing.
  struct Life {
    std::shared_mutex lock;
    bool alive = true;
  };
  std::shared_ptr<Life> m_life = std::make_shared<Life>();
  std::mutex m_offersLock;
  std::atomic<unsigned> m_maxPeers{16};
  std::unordered_map<std::string, std::shared_ptr<Offer>> m_offers;
};
