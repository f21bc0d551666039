// A WebSocket client for tests and benchmarks on loopback (RFC 6455, the
// client side only as far as a server's binary stream needs): the
// handshake with a subprotocol, then a thread that gathers whole messages.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumrixtest {

// A TCP port of loopback free just now.
inline int FreeTcpPort()
{
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

inline int ConnectTcp(const char* host, int port, int receiveBuffer = 0)
{
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  if (receiveBuffer) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, host, &a.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline bool SendAll(int s, const std::string& text)
{
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = send(s, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// A WebSocket client of one subprotocol: the handshake, then a thread
// that gathers the server's binary messages (unmasked frames) until the
// connection ends. A paused client reads nothing until resumed.
class WsClient {
public:
  WsClient(int port, bool paused = false, int receiveBuffer = 0, const std::string& protocol = "browser-live-stream")
      : m_paused(paused)
  {
    m_socket = ConnectTcp("127.0.0.1", port, receiveBuffer);
    if (m_socket < 0) return;
    SendAll(m_socket, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Protocol: " + protocol + "\r\n\r\n");
    // The answer's header, byte by byte so no frame byte is taken.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(m_socket, &c, 1, 0) == 1) head += c;
    m_upgraded = head.rfind("HTTP/1.1 101", 0) == 0 &&
                 head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos;
    m_reader = std::thread([this] { read(); });
  }
  ~WsClient()
  {
    resume();
    drop();
    if (m_socket >= 0) close(m_socket);
  }
  bool upgraded() const { return m_upgraded; }
  // A text message, masked as clients must.
  bool sendText(const std::string& text)
  {
    if (text.size() > 125) return false;
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame{char(0x81), char(0x80 | text.size())};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < text.size(); ++i) frame += char(text[i] ^ mask[i % 4]);
    return SendAll(m_socket, frame);
  }
  // Goes away without a closing handshake.
  void drop()
  {
    if (m_socket >= 0) shutdown(m_socket, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
  }
  void resume()
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_paused = false;
    m_changed.notify_all();
  }
  // Waits for `n` messages or the end; the count then.
  size_t waitFor(size_t n)
  {
    std::unique_lock<std::mutex> l(m_lock);
    // A bound against a hang only: the server sends as soon as it can.
    m_changed.wait_for(l, std::chrono::seconds(60), [&] { return m_messages.size() >= n || m_ended; });
    return m_messages.size();
  }
  void waitEnd()
  {
    std::unique_lock<std::mutex> l(m_lock);
    m_changed.wait_for(l, std::chrono::seconds(60), [&] { return m_ended; });
  }
  std::vector<std::vector<uint8_t>> messages()
  {
    std::lock_guard<std::mutex> l(m_lock);
    return m_messages;
  }

private:
  bool readExactly(uint8_t* p, size_t n)
  {
    for (size_t at = 0; at < n;) {
      const ssize_t got = recv(m_socket, p + at, n - at, 0);
      if (got <= 0) return false;
      at += size_t(got);
    }
    return true;
  }
  void read()
  {
    {
      std::unique_lock<std::mutex> l(m_lock);
      m_changed.wait(l, [&] { return !m_paused; });
    }
    std::vector<uint8_t> message;
    for (;;) {
      uint8_t h[2];
      if (!readExactly(h, 2)) break;
      uint64_t len = h[1] & 0x7F;
      if (len == 126 || len == 127) {
        uint8_t x[8];
        const size_t k = len == 126 ? 2 : 8;
        if (!readExactly(x, k)) break;
        len = 0;
        for (size_t i = 0; i < k; ++i) len = len << 8 | x[i];
      }
      if ((h[1] & 0x80) || len > (1u << 30)) break; // servers do not mask
      std::vector<uint8_t> payload(len);
      if (len && !readExactly(payload.data(), len)) break;
      const int opcode = h[0] & 0x0F;
      if (opcode == 8) break;
      if (opcode != 0 && opcode != 1 && opcode != 2) continue; // ping, pong
      message.insert(message.end(), payload.begin(), payload.end());
      if (!(h[0] & 0x80)) continue; // more of the message follows
      std::lock_guard<std::mutex> l(m_lock);
      m_messages.push_back(std::move(message));
      message.clear();
      m_changed.notify_all();
    }
    std::lock_guard<std::mutex> l(m_lock);
    m_ended = true;
    m_changed.notify_all();
  }

  int m_socket = -1;
  bool m_upgraded = false;
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_paused;
  bool m_ended = false;
  std::vector<std::vector<uint8_t>> m_messages;
};

} // namespace lumrixtest
