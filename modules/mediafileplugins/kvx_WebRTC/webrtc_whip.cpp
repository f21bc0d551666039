#include "webrtc_whip.h"

#include <curl/curl.h>

#include <chrono>
#include <future>
#include <regex>

#include <string.h>
#include <strings.h>

#include "kvlog.h"

CKV_WHIP::CKV_WHIP(std::string fullUrl, std::string endpoint, std::string authToken, std::string account,
                   std::string streamName, std::string token, std::string videoFmtp, double frameRate,
                   int32_t audioRate)
    : CKV_ChannelBase(frameRate, audioRate), m_fullUrl(std::move(fullUrl)), m_endpoint(std::move(endpoint)),
      m_authToken(std::move(authToken)), m_account(std::move(account)), m_streamName(std::move(streamName)),
      m_token(std::move(token))
{
  m_videoFmtp = videoFmtp.empty() ? kDefaultVideoFmtp : videoFmtp;
}

CKV_WHIP::~CKV_WHIP()
{
  // The service frees what it made for this stream.
  if (!m_resource.empty()) {
    Response r = Request(m_resource, "DELETE", {}, "");
    ErrOut("\nWhip: resource deleted (status %ld)", r.status);
  }
  if (!m_roomMade.empty()) Request(m_endpoint, "DELETE", {"Content-Type: application/json"}, "");
  CloseAll();
  std::promise<void> drained;
  if (m_queue->Post([&drained] { drained.set_value(); })) drained.get_future().wait();
}

std::string CKV_WHIP::Masked(const std::string& url)
{
  static const std::regex secret("((?:^|[?&])(?:auth|p|token|t)=)[^&]*");
  return std::regex_replace(url, secret, "$1***");
}

namespace {

size_t collect(char* p, size_t size, size_t n, void* out)
{
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

size_t header(char* p, size_t size, size_t n, void* out)
{
  const std::string line(p, size * n);
  if (strncasecmp(line.c_str(), "Location:", 9) == 0) {
    std::string v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
    *static_cast<std::string*>(out) = v;
  }
  return size * n;
}

} // namespace

CKV_WHIP::Response CKV_WHIP::Request(const std::string& url, const char* method,
                                     const std::vector<std::string>& headers, const std::string& body)
{
  Response r;
  CURL* c = curl_easy_init();
  if (!c) return r;
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (strcmp(method, "POST") == 0) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.location);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Certificates and host names are checked (libcurl's defaults, kept).
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, m_caFile.c_str());
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    ErrOut("\nWhip: %s %s failed: %s", method, Masked(url).c_str(), curl_easy_strerror(rc));
    r.body.clear();
  } else {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  if (!r.location.empty() && r.location[0] == '/') {
    // A path: on the endpoint's scheme and host.
    const size_t host = url.find("://");
    const size_t path = host == std::string::npos ? std::string::npos : url.find('/', host + 3);
    r.location = (path == std::string::npos ? url : url.substr(0, path)) + r.location;
  }
  return r;
}

std::string CKV_WHIP::roomText(std::string* createUrl) const
{
  size_t at = m_endpoint.find("/endpoint/");
  size_t len = 10;
  if (at == std::string::npos) {
    at = m_endpoint.find("/live/");
    len = 6;
  }
  if (at == std::string::npos) {
    at = m_endpoint.size() > 8 ? m_endpoint.find('/', 8) : std::string::npos;
    len = 1;
  }
  if (at == std::string::npos) return "";
  *createUrl = m_endpoint.substr(0, at + 1) + "create";
  return m_endpoint.substr(at + len, 255);
}

bool CKV_WHIP::Connect()
{
  std::vector<std::string> headers = {"Content-Type: application/sdp"};
  if (m_endpoint.find("millicast") != std::string::npos || m_endpoint.find("dolby") != std::string::npos) {
    headers.insert(headers.begin(), "Authorization: Bearer " + m_authToken);
  } else if (m_endpoint.find("janus") != std::string::npos) {
    std::string createUrl;
    const std::string room = roomText(&createUrl);
    if (!room.empty()) {
      const std::string json = "{\"id\":\"" + room + "\",\"room\": \"" + room + "\"}";
      Response r = Request(createUrl, "POST", {"Content-Type: application/json"}, json);
      ErrOut("\nWhip CREATE Rtn: <%s> ", r.body.c_str());
      // Only a room this client made is removed again at close.
      if (r.status >= 200 && r.status < 300) m_roomMade = room;
    }
  }
  // An earlier attempt's peer and tracks make room for this one.
  Close(m_streamName);
  rtc::Configuration config;
  config.iceServers = m_iceServers;
  config.silenceMs = m_rtcConfig.silenceMs;
  auto pc = std::make_shared<rtc::PeerConnection>(config);
  auto client = std::make_shared<Client>(pc);
  client->peerId = m_streamName;
  AddSideChannels(*pc, *client, false);
  client->videoTrackData = addVideo(pc, 102, m_videoFmtp, 1, "video-stream", "stream1", m_streamName,
                                    TrackOpenTask(client, true));
  client->audioTrackData =
      addAudio(pc, 111, 2, "audio-stream", "stream1", m_streamName, TrackOpenTask(client, false));
  m_registry.Insert(m_streamName, client);
  // The offer goes with every candidate: WHIP sends no later ones.
  std::promise<void> gathered;
  auto done = gathered.get_future();
  pc->onGatheringComplete([&gathered] {
    try {
      gathered.set_value();
    } catch (...) {
    }
  });
  pc->setLocalDescription();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) ErrOut("\nWhip: ICE gathering incomplete");
  pc->onGatheringComplete(nullptr);
  std::optional<rtc::Description> offer = pc->localDescription();
  if (!offer) return false;
  ErrOut("\nWhip: POST %s (%s)", Masked(m_endpoint).c_str(), m_authToken.empty() ? "no token" : "bearer token");
  Response r = Request(m_endpoint, "POST", headers, offer->sdp);
  if (r.body.empty() && m_fullUrl != m_endpoint) r = Request(m_fullUrl, "POST", headers, offer->sdp);
  if (r.body.empty()) {
    ErrOut("\nRETURN= ERROR - no return from vORE server\n");
    return false;
  }
  // The answer is logged with its ICE password masked.
  ErrOut("\nRETURN= <%s>\n", std::regex_replace(r.body, std::regex("(a=ice-pwd:)[^\r\n]*"), "$1***").c_str());
  if (r.body.find("a=recvonly") == std::string::npos) {
    ErrOut("\nWhip: the answer (status %ld) is not receive-only; refused", r.status);
    return false;
  }
  if (!pc->setRemoteDescription(rtc::Description{r.body, "answer"})) {
    ErrOut("\nWhip: the answer does not parse");
    return false;
  }
  m_resource = r.location;
  return true;
}
