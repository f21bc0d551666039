/*
 * Joins a meeting room over a socket and gives other participants a send-only WebRTC peer, for
 * which this end makes the offer and takes the answer. An arrival event leads through
 * setNewConnections to CreatePeerConnections, which builds the peer and waits for its offer text,
 * and then to sendOffer. Answers and remote candidates come back through OnSdpProcess. The room
 * handlers run under g_roomLock, while local candidates arrive in peer callbacks and share only
 * the peer's Offer, whose lock keeps them behind the offer text. Handlers must be bound before the
 * join is sent, and the destructor shuts them off before it closes the peers.
 */
#include "webrtc_chat.h"

#include <chrono>
#include <future>

#include "kvlog.h"

using nlohmann::json;

namespace {

// The four room events run one at a time, across every chat channel.
std::mutex g_roomLock;

// A text member of an object, else empty (and false).
bool textOf(const json& o, const char* name, std::string* out)
{
  if (!o.is_object()) return false;
  auto it = o.find(name);
  // On false, *out keeps what it held, so a caller that ignores the result, as the sdpMid lookup
  // does, must pass an empty string. A number or null under the name counts as absent.
  if (it == o.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// Tests for the mark that OfferText, AnswerText and CandidateText put in their messages.
// Descriptions carry it as the string "true" and candidates as the boolean true, so only its
// presence counts, not its value. OnSdpProcess drops marked messages, so two senders of this kind
// in one room do not act on each other's.
bool hasAmbrel(const json& o)
{
  auto it = o.find("ambrel");
  return it != o.end() && !it->is_null();
}

// Lists the media ids in the order of their sections, so that an index into the result is the
// m-line index: "a=mid:video0" followed later by "a=mid:audio1" gives video0 at 0 and audio1 at 1.
std::vector<std::string> midsOf(const std::string& sdp)
{
  std::vector<std::string> mids;
  size_t at = 0;
  while ((at = sdp.find("a=mid:", at)) != std::string::npos) {
    at += 6;
    const size_t end = sdp.find_first_of("\r\n", at);
    // An id on a last line without a line end runs to the end of the text.
    mids.push_back(sdp.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return mids;
}

// Percent-escapes what may not stand in a URL's user part.
std::string userPart(const std::string& s)
{
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // The loop variable is unsigned because isalnum is undefined for negative values and the
    // shifts below need 0 to 255. For example '@' is 0x40 and becomes %40.
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += char(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

} // namespace

ChatIceServers ChatIceServers::Defaults()
{
  ChatIceServers s;
  s.stun = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"};
  return s;
}

CKV_Ambrel_Chat::CKV_Ambrel_Chat(std::shared_ptr<sio::Socket> room, const std::string&,
                                 const std::string& displayName, const std::string& meetingId,
                                 const std::string& videoFmtp, double frameRate, int32_t audioRate,
                                 const ChatIceServers& ice)
    : CKV_ChannelBase(frameRate, audioRate)
{
  // The ICE servers and the video format must be in place before the handlers are bound, since an
  // event may build a peer from them at once.
  IceServerList(ice);
  m_videoFmtp = videoFmtp.empty() ? kDefaultVideoFmtp : videoFmtp;
  m_room = std::move(room);
  if (!m_room) return;
  // Handlers first: nothing the server answers the join with is lost.
  bind_events();
  m_room->emit("userconnect", json{{"displayName", displayName}, {"meetingid", meetingId}});
  // The caller polls the connection; a second at most for the room to take us.
  m_room->wait_connected(1000);
}

CKV_Ambrel_Chat::~CKV_Ambrel_Chat()
{
  // The order matters here: first no new events, then the exclusive lock, which waits for handlers
  // still running under the shared one. A handler that starts later finds alive false and leaves
  // without touching this object.
  if (m_room) {
    m_room->off_all();
    m_room->close();
  }
  {
    std::unique_lock<std::shared_mutex> g(m_life->lock);
    m_life->alive = false;
  }
  m_room.reset();
  // Peers' callbacks reach this object: close them while it is whole.
  CloseAll();
  std::promise<void> drained;
  // The task signals a promise on this stack frame, so the wait must outlast it. If the queue
  // refuses the task nothing would ever signal, hence no wait in that case.
  if (m_queue->Post([&drained] { drained.set_value(); })) drained.get_future().wait();
}

void CKV_Ambrel_Chat::IceServerList(const ChatIceServers& ice)
{
  m_rtcConfig.iceServers.clear();
  for (const std::string& s : ice.stun)
    if (!s.empty()) m_rtcConfig.iceServers.push_back(s);
  if (!ice.turnHost.empty() && !ice.turnUser.empty() && !ice.turnPassword.empty()) {
    // User and password are escaped because a ':' or '@' in them would move the place where the
    // URL is split: user "a@b" goes in as "a%40b". A TURN server is added only when host, user and
    // password are all given.
    std::string url = "turn://" + userPart(ice.turnUser) + ":" + userPart(ice.turnPassword) + "@" + ice.turnHost +
                      ":" + std::to_string(ice.turnPort);
    if (!ice.turnTransport.empty()) url += "?transport=" + ice.turnTransport;
    m_rtcConfig.iceServers.push_back(url);
  }
}

std::string CKV_Ambrel_Chat::EscapeSdp(const std::string& sdp)
{
  // Line ends become \r\n; anything else JSON cannot hold in a string
  // (quotes, backslashes, control bytes) is escaped too, so the message
  // stays valid JSON whatever the description holds.
  const std::string quoted = json(sdp).dump(-1, ' ', false, json::error_handler_t::replace);
  // dump() returns the text with its surrounding quotes; they are cut off because the callers put
  // their own around it. Bytes that are not valid UTF-8 are replaced, where the default handling
  // would throw.
  return quoted.substr(1, quoted.size() - 2);
}

std::string CKV_Ambrel_Chat::OfferText(const std::string& sdp)
{
  return "{\"description\":{\"type\":\"offer\",\"sdp\":\"" + EscapeSdp(sdp) + "\",\"ambrel\": \"true\"}}";
}

std::string CKV_Ambrel_Chat::AnswerText(const std::string& sdp)
{
  return "{\"description\":{\"type\":\"answer\",\"sdp\":\"" + EscapeSdp(sdp) + "\",\"ambrel\": \"true\"}}";
}

std::string CKV_Ambrel_Chat::CandidateText(const std::string& candidate, const std::string& mid)
{
  return json{{"icecandidate", {{"candidate", candidate}, {"sdpMid", mid}, {"ambrel", true}}}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

void CKV_Ambrel_Chat::bind_events()
{
  // The handlers hold their own reference to the life record, so its lock and flag can still be
  // read after this object is gone. The object itself is touched only once alive has been seen
  // true under the shared lock.
  std::shared_ptr<Life> life = m_life;
  // Every handler checks its argument before it takes the room-event lock.
  auto bind = [this, life](const char* name, void (CKV_Ambrel_Chat::*fn)(const json&)) {
    m_room->on(name, [this, life, fn](const json& args) {
      if (!args.is_array() || args.empty()) return;
      std::shared_lock<std::shared_mutex> g(life->lock);
      if (!life->alive) return;
      (this->*fn)(args[0]);
    });
  };
  bind("SDPProcess", &CKV_Ambrel_Chat::OnSdpProcess);
  bind("inform_me_about_other_user", &CKV_Ambrel_Chat::OnOtherUsers);
  bind("inform_others_about_me", &CKV_Ambrel_Chat::OnUserArrived);
  bind("inform_other_about_disconnected_user", &CKV_Ambrel_Chat::OnUserLeft);
}

void CKV_Ambrel_Chat::OnOtherUsers(const json& arg)
{
  if (!arg.is_array()) return;
  // The ids are gathered before the lock is taken; entries without a usable connectionId are
  // skipped and the rest still get their peers.
  std::vector<std::string> ids;
  for (const json& e : arg) {
    std::string id;
    if (textOf(e, "connectionId", &id) && !id.empty()) ids.push_back(id);
  }
  std::lock_guard<std::mutex> g(g_roomLock);
  for (const std::string& id : ids) {
    ErrOut("\ninform_me_about_other_user(%s-%s) ", id.c_str(), "inform_me_about_other_user");
    setNewConnections(m_room, id);
  }
}

void CKV_Ambrel_Chat::OnUserArrived(const json& arg)
{
  std::string id;
  if (!textOf(arg, "connId", &id) || id.empty()) return;
  std::lock_guard<std::mutex> g(g_roomLock);
  ErrOut("\ninform_others_about_me(%s-%s) ", id.c_str(), "inform_others_about_me");
  setNewConnections(m_room, id);
}

void CKV_Ambrel_Chat::OnUserLeft(const json& arg)
{
  std::string id;
  if (!textOf(arg, "connId", &id)) return;
  std::lock_guard<std::mutex> g(g_roomLock);
  ErrOut("\ninform_other_about_disconnected_user(%s-%s) ", id.c_str(), "inform_other_about_disconnected_user");
  // Only this participant's peer goes; the stream stops when none is left.
  PeerGone(id);
  std::lock_guard<std::mutex> o(m_offersLock);
  // Erasing drops only the table's reference. The peer's candidate callback holds the Offer too,
  // so a late candidate still finds a valid one.
  m_offers.erase(id);
}

void CKV_Ambrel_Chat::OnSdpProcess(const json& arg)
{
  std::string text, from;
  if (!textOf(arg, "message", &text) || !textOf(arg, "from_connid", &from)) return;
  // The message is JSON text inside a JSON string and needs a parse of its own. With exceptions
  // off, malformed text yields a discarded value instead of a throw out of the handler.
  const json m = json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return;
  // The key is searched for in the whole text and every path in this branch returns, so a message
  // with both keys is handled as a description and its candidate is ignored.
  if (text.find("\"description\"") != std::string::npos) {
    auto d = m.find("description");
    if (d == m.end() || !d->is_object()) return;
    std::string sdp, type;
    if (!textOf(*d, "sdp", &sdp) || hasAmbrel(*d)) return;
    if (!textOf(*d, "type", &type)) return;
    std::lock_guard<std::mutex> g(g_roomLock);
      std::shared_ptr<Client> c = m_registry.Find(from);
    if (!c) return;
    ErrOut("\nbind_events(%s-%s) ", from.c_str(), "SDPProcess");
    if (type != "answer") {
      // Our peers only send: they make the offers, and take answers.
      ErrOut("\nWebRTC: %s description of %s not taken", type.c_str(), from.c_str());
      return;
    }
    if (!c->connection->setRemoteDescription(rtc::Description{sdp, type})) {
      ErrOut("\nWebRTC: answer of %s does not parse", from.c_str());
      return;
    }
    for (const rtc::Candidate& cand : c->pendingCandidates) c->connection->addRemoteCandidate(cand);
    c->pendingCandidates.clear();
    c->remoteReady = true;
    return;
  }
  if (text.find("\"icecandidate\"") == std::string::npos) return;
  auto ic = m.find("icecandidate");
  if (ic == m.end() || !ic->is_object() || hasAmbrel(*ic)) return;
  std::string candidate, mid;
  if (!textOf(*ic, "candidate", &candidate) || candidate.empty()) return;
  textOf(*ic, "sdpMid", &mid);
  std::lock_guard<std::mutex> g(g_roomLock);
  std::shared_ptr<Client> c = m_registry.Find(from);
  if (!c) return;
  // The m-line of the media id in our offer; a number names it directly.
  unsigned mline = 0;
  bool found = false;
  if (std::shared_ptr<Offer> o = offerOf(from)) {
    std::lock_guard<std::mutex> og(o->lock);
    for (size_t i = 0; i < o->mids.size(); ++i)
      if (o->mids[i] == mid) {
        mline = unsigned(i);
        found = true;
        break;
      }
  }
  if (!found && !mid.empty() && mid.find_first_not_of("0123456789") == std::string::npos && mid.size() < 4)
    mline = unsigned(std::stoul(mid));
  rtc::Candidate cand{candidate, mid, mline};
  if (c->remoteReady) c->connection->addRemoteCandidate(cand);
  else c->pendingCandidates.push_back(cand);
}

std::shared_ptr<CKV_Ambrel_Chat::Offer> CKV_Ambrel_Chat::offerOf(const std::string& id)
{
  std::lock_guard<std::mutex> g(m_offersLock);
  auto it = m_offers.find(id);
  return it == m_offers.end() ? nullptr : it->second;
}

void CKV_Ambrel_Chat::setNewConnections(const std::weak_ptr<sio::Socket>& room, const std::string& id)
{
  ErrOut("\nsetNewConnections(%s) ", id.c_str());
  // Callers hold g_roomLock, so no other room event can add the same id between this check and the
  // Insert below. The check comes before the limit, so a known participant is served even when the
  // room is full.
  if (m_registry.Has(id)) {
    // A second announcement: the first record stays, and its offer goes again.
    sendOffer(room, id);
    return;
  }
  if (m_registry.Size() >= m_maxPeers.load()) {
    ErrOut("\nWebRTC: participant %s refused, %u in the room already", id.c_str(), m_maxPeers.load());
    return;
  }
  std::shared_ptr<Client> client = CreatePeerConnections(room, id);
  if (!client) return;
  // The insert must precede sendOffer, which looks the client up by id and does nothing when it is
  // missing.
  m_registry.Insert(id, client);
  sendOffer(room, id);
}

std::shared_ptr<Client> CKV_Ambrel_Chat::CreatePeerConnections(const std::weak_ptr<sio::Socket>& room,
                                                              const std::string& id)
{
  ErrOut("\nCreatePeerConnections(%s) ", id.c_str());
  auto pc = std::make_shared<rtc::PeerConnection>(m_rtcConfig);
  auto client = std::make_shared<Client>(pc);
  client->peerId = id;
  auto offer = std::make_shared<Offer>();
  {
    std::lock_guard<std::mutex> g(m_offersLock);
    m_offers[id] = offer;
  }
  // The callbacks are set before setLocalDescription, which sets off the events they wait for.
  // This one captures the room weakly and the Offer by shared pointer, not this object, so it
  // keeps working without the channel's tables.
  pc->onLocalCandidate([room, offer, id](rtc::Candidate c) { sendCandidate(room, offer, c.mlineIndex, c.candidate, id); });
  pc->onStateChange([](rtc::PeerConnection::State s) { ErrOut("\nConnection state: %d", int(s)); });
  pc->onGatheringStateChange([](rtc::PeerConnection::GatheringState s) { ErrOut("\nGathering state : %d", int(s)); });
  pc->onSignalingStateChange([](rtc::PeerConnection::SignalingState s) { ErrOut("\nSignaling state : %d", int(s)); });
  auto described = std::make_shared<std::promise<std::string>>();
  auto once = std::make_shared<std::once_flag>();
  // Setting a promise twice throws, so only the first description counts. The callback must not
  // take g_roomLock: the thread waiting below holds it.
  pc->onLocalDescription([described, once](rtc::Description d) {
    std::call_once(*once, [&] { described->set_value(d.sdp); });
  });
  client->videoTrackData = addVideo(pc, 102, m_videoFmtp, 1, "video-stream", "stream1", id, TrackOpenTask(client, true));
  client->audioTrackData = addAudio(pc, 111, 2, "audio-stream", "stream1", id, TrackOpenTask(client, false));
  AddSideChannels(*pc, *client, true);
  pc->setLocalDescription();
  // The offer is made on GStreamer's thread; it is due right after this.
  std::future<std::string> sdp = described->get_future();
  // A description that came before this wait is not lost, as the promise keeps it. On a timeout
  // the Offer's text stays empty and sendOffer sends nothing.
  if (sdp.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ErrOut("\nWebRTC: no offer made for %s", id.c_str());
  } else {
    std::lock_guard<std::mutex> g(offer->lock);
    offer->sdp = sdp.get();
    offer->mids = midsOf(offer->sdp);
  }
  return client;
}

void CKV_Ambrel_Chat::sendOffer(const std::weak_ptr<sio::Socket>& room, const std::string& id)
{
  std::shared_ptr<Client> c = m_registry.Find(id);
  std::shared_ptr<Offer> offer = offerOf(id);
  if (!c || !offer) return;
  c->pendingCandidates.clear();
  c->remoteReady = true;
  // The offer as webrtcbin made it: its local description is set on its
  // own thread and may not be readable yet.
  std::lock_guard<std::mutex> g(offer->lock);
  if (offer->sdp.empty()) {
    ErrOut("\nWebRTC: no offer to send to %s", id.c_str());
    return;
  }
  // The offer, then the candidates found before it, in order; later ones
  // go out as they come.
  sendSDPProcess(room, OfferText(offer->sdp), id);
  // The offer text goes out on every call, the held candidates only on the first. The lock is kept
  // throughout, so a candidate arriving meanwhile waits in sendCandidate and cannot overtake the
  // offer.
  if (offer->sent) return;
  offer->sent = true;
  for (const auto& [mline, cand] : offer->held) {
    const std::string mid = mline < offer->mids.size() ? offer->mids[mline] : std::to_string(mline);
    const std::string text = CandidateText(cand, mid);
    ErrOut("\nice candidate: %s", text.c_str());
    sendSDPProcess(room, text, id);
  }
  offer->held.clear();
}

void CKV_Ambrel_Chat::sendCandidate(const std::weak_ptr<sio::Socket>& room, const std::shared_ptr<Offer>& offer,
                                    unsigned mline, const std::string& candidate, const std::string& id)
{
  std::lock_guard<std::mutex> g(offer->lock);
  if (!offer->sent) {
    offer->held.emplace_back(mline, candidate);
    return;
  }
  // Once sent is true the media ids are filled in, because sendOffer sets it only with an offer
  // text in hand. An index beyond the list is sent as its number, which the numeric case in
  // OnSdpProcess also understands.
  const std::string mid = mline < offer->mids.size() ? offer->mids[mline] : std::to_string(mline);
  const std::string text = CandidateText(candidate, mid);
  ErrOut("\nice candidate: %s", text.c_str());
  sendSDPProcess(room, text, id);
}

void CKV_Ambrel_Chat::sendSDPProcess(const std::weak_ptr<sio::Socket>& room, const std::string& text,
                                     const std::string& id)
{
  // Once the destructor has let go of the room, the weak pointer can come up empty; the message is
  // then dropped.
  if (auto s = room.lock()) s->emit("SDPProcess", json{{"message", text}, {"to_connid", id}});
}
