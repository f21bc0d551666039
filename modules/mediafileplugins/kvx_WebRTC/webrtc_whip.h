// The WHIP client: the offer (H.264, Opus and the "rttimecode" data
// channel, candidates inside) is POSTed to the service's endpoint over
// HTTPS with certificates checked; the answer must be receive-only. The
// resource the service made is deleted at close, and a "janus" room only
// when this client created it. Tokens never reach the log.
#pragma once

#include <string>

#include "webrtc_channel.h"

class CKV_WHIP : public CKV_ChannelBase {
public:
  CKV_WHIP(std::string fullUrl, std::string endpoint, std::string authToken, std::string account,
           std::string streamName, std::string token, std::string videoFmtp, double frameRate, int32_t audioRate);
  ~CKV_WHIP() override;

  // One WHIP exchange: true when the answer was applied.
  bool Connect();
  // Trusted CA file instead of the system's (tests, private services).
  void SetCaFile(std::string path) { m_caFile = std::move(path); }
  void SetIceServers(std::vector<std::string> servers) { m_iceServers = std::move(servers); }
  // A URL with the values of auth=, p=, token=, t= masked.
  static std::string Masked(const std::string& url);
  const std::string& Resource() const { return m_resource; }

  // One HTTP request: the response body ("" for none), its status and
  // Location header.
  struct Response {
    long status = 0;
    std::string body, location;
  };
  Response Request(const std::string& url, const char* method, const std::vector<std::string>& headers,
                   const std::string& body);

private:
  std::string roomText(std::string* createUrl) const;
  std::string m_fullUrl, m_endpoint, m_authToken, m_account, m_streamName, m_token;
  std::string m_caFile, m_resource, m_roomMade;
  std::vector<std::string> m_iceServers = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"};
};
