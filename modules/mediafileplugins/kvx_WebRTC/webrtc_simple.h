// The WebRTC channel that needs no outside signalling service: its own
// HTTP server gives browsers a viewer page, a client id, the channel's
// complete offer (candidates inside), takes their complete answer, and
// serves static files from the web root. Client ids are random, clients
// are capped, and ones that never answer are dropped; a disconnect closes
// that viewer only.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "webrtc_channel.h"
#include "webrtc_http.h"
#include "mediacmd.h"

struct SimpleWebRTCSettings {
  // Folder of static files; empty: none served.
  std::string webRoot;
  unsigned maxClients = 16;
  // A client that has not posted its answer by then gives its place up.
  unsigned answerTimeoutMs = 30000;
  std::vector<std::string> iceServers = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"};
  webrtchttp::Settings http;
  // The transport status and command requests (/XJQXMLGetStatus,
  // /XJQXMLMediaCmd) drive the application: off unless enabled, and then
  // only with the access token of the application's web server
  // ("Authorization: Bearer <token>"), read from its token file at each
  // request. Empty tokenFile: xjqhttpd2.json beside the store.
  bool xmlRequests = false;
  std::string tokenFile;
  // From the store: "HTTPDirectory", "MaxClients", "ClientAnswerTimeoutMs"
  // and "StunServers" (comma-separated) under Brantor\PlugIns\WebRTC, the
  // web root else from "Path" under XJQ\NetServer\HttpDirs; "XmlRequests"
  // (dword, 0 or 1) enables the status and command requests.
  static SimpleWebRTCSettings FromStore();
};

class CKV_SimpleWebRTC : public CKV_ChannelBase {
public:
  CKV_SimpleWebRTC(const std::string& videoFmtp, int port, double frameRate, int32_t audioRate,
                   const SimpleWebRTCSettings& settings = SimpleWebRTCSettings::FromStore());
  ~CKV_SimpleWebRTC() override;

  // `status`: the HTTP status of the reply (403 refused, 404 unknown, 405
  // a method not taken there, 400 a bad answer, 500 a failure).
  virtual int httpCallback(const char* method, const char* target, char* rest, std::optional<std::string>* reply,
                           int* status);
  bool HttpRunning() const { return m_http.Running(); }
  uint16_t HttpPort() const { return m_http.Port(); }
  size_t ClientCount() const;
  static std::string queryValue(const std::string& target, const std::string& key);
  static const std::string& Page();
  // The application's command entry (found by name in the process, or set
  // by a test).
  using AppSetMode = int32_t (*)(void*, MEDIACMD*);
  void SetAppSetMode(AppSetMode f) { m_appSetMode.store(f); }
  // The XML text of a command record, positions as timecode of the type.
  static std::string MediaCmdXml(const MEDIACMD& cmd, uint32_t tcType);

private:
  struct Viewer {
    std::shared_ptr<Client> client;
    std::chrono::steady_clock::time_point created;
    bool answered = false;
  };
  std::string createClient();
  void removeClient(const std::string& id);
  void dropSilentClients();
  std::optional<std::string> fileReply(const std::string& target, bool root, int* status);
  bool tokenGiven(const char* rest) const;
  int32_t timecodeType();
  int32_t parsePosition(const std::string& value, int32_t* tcType, bool* relative);
  std::string statusRequest();
  std::string commandRequest(const std::string& target);

  SimpleWebRTCSettings m_settings;
  std::unordered_map<std::string, Viewer> m_clients;
  std::unordered_map<std::string, std::string> m_offers;
  std::string m_rootReal;
  std::atomic<AppSetMode> m_appSetMode{nullptr}; // set by the host while requests are served
  webrtchttp::Server m_http;
};
