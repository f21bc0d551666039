// A WebSocket client for the signalling channels, over websocketpp and
// asio on a thread of its own: text frames out, text frames in through a
// callback (binary frames are dropped). wss:// checks the server's
// certificate against the CA file (else the system's CAs) and the URL's host.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace rtc {

class WebSocket {
public:
  enum class State { Connecting, Open, Closing, Closed };
  WebSocket();
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // CA certificates (PEM) for wss://; empty: the system's.
  void setCaFile(const std::string& path);
  // Starts connecting (once per object); false (logged) when the URL is refused at once.
  bool open(const std::string& url);
  // Waits until the socket is open or closed, at most `ms`; the state then.
  State waitSettled(unsigned ms);
  State readyState() const;
  bool isOpen() const { return readyState() == State::Open; }
  bool isClosed() const { return readyState() == State::Closed; }
  bool send(const std::string& text);
  void close();
  void onMessage(std::function<void(std::string)> cb);

  struct Impl;

private:
  std::shared_ptr<Impl> m_impl;
};

} // namespace rtc
