#include "webrtc_wschannel.h"

#include <nlohmann/json.hpp>

#include <future>

#include "kvlog.h"

CKV_Channel_Interface::CKV_Channel_Interface(std::string videoFmtp, double frameRate, int32_t audioRate,
                                             unsigned maxPeers)
    : CKV_ChannelBase(frameRate, audioRate), m_maxPeers(maxPeers)
{
  m_videoFmtp = videoFmtp.empty() ? kDefaultVideoFmtp : videoFmtp;
}

CKV_Channel_Interface::~CKV_Channel_Interface()
{
  Disconnect();
  m_webSocket.reset();
  // Peers' callbacks reach this object: close them while it is whole.
  CloseAll();
  std::promise<void> drained;
  if (m_queue->Post([&drained] { drained.set_value(); })) drained.get_future().wait();
}

bool CKV_Channel_Interface::Connect(const std::string& url)
{
  Disconnect();
  auto ws = std::make_shared<rtc::WebSocket>();
  m_webSocket = ws;
  // The handler is in place before the socket opens: no early message is lost.
  ws->onMessage([this](std::string text) {
    m_queue->Post([this, text] { OnSignalMessage(text); });
  });
  ws->setCaFile(m_caFile);
  if (!ws->open(url)) return false;
  return ws->waitSettled(1000) != rtc::WebSocket::State::Closed;
}

void CKV_Channel_Interface::Disconnect()
{
  if (m_webSocket && m_webSocket->isOpen()) m_webSocket->close();
}

std::string CKV_Channel_Interface::OfferMessage(const std::string& id, const std::string& sdp)
{
  // Compact, members in the order of their names.
  nlohmann::json j = {{"id", id}, {"sdp", sdp}, {"type", "offer"}};
  return j.dump();
}

void CKV_Channel_Interface::OnSignalMessage(const std::string& text)
{
  nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return;
  auto id = m.find("id");
  auto type = m.find("type");
  if (id == m.end() || type == m.end() || !id->is_string() || !type->is_string()) return;
  const std::string who = id->get<std::string>();
  const std::string what = type->get<std::string>();
  if (what == "streamRequest") {
    if (m_registry.Has(who)) return;
    if (m_registry.Size() >= m_maxPeers) {
      ErrOut("\nWebRTC: stream request of %s refused, %u viewers connected", who.c_str(), m_maxPeers);
      return;
    }
    std::shared_ptr<Client> c = CreateTracks(who);
    if (c) m_registry.Insert(who, c);
  } else if (what == "answer") {
    auto sdp = m.find("sdp");
    if (sdp == m.end() || !sdp->is_string()) return;
    if (std::shared_ptr<Client> c = m_registry.Find(who))
      if (!c->connection->setRemoteDescription(rtc::Description{sdp->get<std::string>(), "answer"}))
        ErrOut("\nWebRTC: answer of %s does not parse", who.c_str());
  }
}

std::shared_ptr<Client> CKV_Channel_Interface::CreateTracks(const std::string& id)
{
  auto pc = std::make_shared<rtc::PeerConnection>(m_rtcConfig);
  auto client = std::make_shared<Client>(pc);
  client->peerId = id;
  pc->onStateChange([this, id](rtc::PeerConnection::State s) {
    if (s == rtc::PeerConnection::State::Disconnected || s == rtc::PeerConnection::State::Failed)
      m_queue->Post([this, id] { PeerGone(id); });
  });
  std::weak_ptr<rtc::PeerConnection> weakPc = pc;
  std::weak_ptr<rtc::WebSocket> weakWs = m_webSocket;
  pc->onGatheringComplete([weakPc, weakWs, id] {
    auto p = weakPc.lock();
    auto ws = weakWs.lock();
    if (!p || !ws) return;
    if (auto d = p->localDescription()) ws->send(OfferMessage(id, d->sdp));
  });
  client->videoTrackData = addVideo(pc, 102, m_videoFmtp, 1, "video-stream", "stream1", id, TrackOpenTask(client, true));
  client->audioTrackData = addAudio(pc, 111, 2, "audio-stream", "stream1", id, TrackOpenTask(client, false));
  pc->setLocalDescription();
  return client;
}
