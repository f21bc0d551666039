// The WebSocket signalling channel: viewers ask a signalling server for the
// stream ("streamRequest" with their id); each gets a peer with the H.264
// and Opus tracks, the complete offer (candidates inside) goes back as
// {"id":…,"sdp":…,"type":"offer"}, and their "answer" completes it. Peers
// are capped; a peer that fails leaves alone, the others keep their media.
#pragma once

#include <memory>
#include <string>

#include "rtc/websocket.h"
#include "webrtc_channel.h"

class CKV_Channel_Interface : public CKV_ChannelBase {
public:
  CKV_Channel_Interface(std::string videoFmtp, double frameRate, int32_t audioRate, unsigned maxPeers = 16);
  ~CKV_Channel_Interface() override;

  // Connects the signalling socket: true when it is open, or still being
  // set up, after at most a second; false when it closed.
  // wss:// servers are checked against these CA certificates (PEM);
  // empty: the system's.
  void SetCaFile(std::string path) { m_caFile = std::move(path); }
  virtual bool Connect(const std::string& url);
  virtual void Disconnect();
  // One message, on the work queue.
  virtual void OnSignalMessage(const std::string& text);
  static std::string OfferMessage(const std::string& id, const std::string& sdp);

private:
  std::shared_ptr<Client> CreateTracks(const std::string& id);
  std::shared_ptr<rtc::WebSocket> m_webSocket;
  unsigned m_maxPeers;
  std::string m_caFile;
};
