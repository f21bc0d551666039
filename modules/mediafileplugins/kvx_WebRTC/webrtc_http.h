// The small HTTP/1.1 server a WebRTC channel answers browsers with: one
// thread, one request per connection ("Connection: close"), CORS preflight
// answered here, everything else handed to the channel's callback. A
// request is its header lines and then Content-Length bytes of body, read
// from every open connection at once, so a silent client only holds its
// own slot until its time-out; connections are capped.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace webrtchttp {

extern const char kPreflight[];  // 203 bytes
extern const char kEmpty[];      // 89
extern const char kNotFound[];   // 116
extern const char kXmlHead[];    // without a CORS header
extern const char kHtmlHead[];
extern const char kPlainHead[];
extern const char kSdpHead[];

// Splits a request text in place: method, target and the header lines
// (null when the request line has no "HTTP/"); false for an unknown verb,
// which leaves the outputs as they were.
bool ParseHttpRequest(char* text, char** method, char** target, char** rest);
std::string percentDecode(const std::string& s);
std::string pathExtension(const std::string& decodedTarget);
// The head for a file extension (any case), empty for none.
std::string headerForExtension(const std::string& ext);
// The plain-text head of a refusal (403, 404, 405 naming the methods
// taken, 400, 500); `cors` adds the header that lets any page read it.
std::string errorHead(int status, bool cors);

struct Settings {
  // Connections served at once; more are closed at accept.
  unsigned maxClients = 32;
  // A connection that has not sent its whole request by then is closed.
  unsigned timeoutMs = 10000;
  // Largest request, headers and body.
  size_t maxRequest = 1048575;
};

class Server {
public:
  // The answer for one request: result n and an optional reply, as the
  // channels' callback gives them (n 0 with a reply: the empty reply; n 0
  // without: nothing; n != 0 without: not found; else the reply's n bytes
  // behind the head its target or text selects). `status` starts at 200;
  // a callback refusing the request sets 403, 404, 405 ..., and the reply
  // then goes out as plain text under that status.
  using Callback = std::function<int(const char* method, const char* target, char* rest,
                                     std::optional<std::string>* reply, int* status)>;

  Server(Callback cb, Settings s = {}) : m_cb(std::move(cb)), m_settings(s) {}
  ~Server() { Stop(); }
  // Listens on all addresses at the port (0: any free one) and serves on a
  // thread named "webRTC::Http"; false, logged, when the port cannot be
  // bound.
  bool Start(uint16_t port);
  // Ends the thread; a request in progress is finished first.
  void Stop();
  uint16_t Port() const { return m_port; }
  bool Running() const { return m_thread.joinable(); }
  // The reply bytes for one whole request text (for the serving loop).
  std::string Answer(std::string request);

private:
  void loop();
  Callback m_cb;
  Settings m_settings;
  int m_listener = -1;
  int m_wake = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
};

} // namespace webrtchttp
