// Datagrams arriving on a free UDP port of 127.0.0.1, gathered by a thread
// of their own: the payloads (RTP headers taken off when asked), their
// count, the first and last arrival and the bytes of each 10 ms window
// from the first. Header only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumrixtest {

// Datagrams the kernel dropped for a full socket queue, all sockets of one
// network namespace: /proc/net/snmp is the process's, /proc/thread-self/net/snmp
// that of a thread which unshared its own.
inline uint64_t udpQueueDrops(const char* snmp = "/proc/net/snmp")
{
  std::ifstream in(snmp);
  std::string names, values, line;
  while (std::getline(in, line)) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (names.empty()) names = line;
    else values = line;
  }
  std::istringstream n(names), v(values);
  std::string name, value;
  while (n >> name && v >> value)
    if (name == "RcvbufErrors") return std::stoull(value);
  return 0;
}

class UdpCatcher {
public:
  explicit UdpCatcher(bool rtp) : m_rtp(rtp)
  {
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A stalled gathering thread (a loaded machine, a sanitizer) must not
    // lose datagrams: the system's cap on SO_RCVBUF (often 208 KiB, a few
    // ms of a fast stream) is passed over where the process may.
    int big = 16 << 20;
    if (setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
      setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    payload.reserve(size_t(8) << 20);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t len = sizeof a;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~UdpCatcher()
  {
    Stop();
    close(m_socket);
  }
  UdpCatcher(const UdpCatcher&) = delete;
  UdpCatcher& operator=(const UdpCatcher&) = delete;

  // Ends the gathering; the fields below are then stable.
  void Stop()
  {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  double Seconds() const { return std::chrono::duration<double>(last - first).count(); }
  // Whether nothing has come for `quiet` (also before anything came); safe
  // while gathering.
  bool QuietFor(std::chrono::milliseconds quiet) const
  {
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    return now - m_lastArrival.load() > std::chrono::duration_cast<std::chrono::steady_clock::duration>(quiet).count();
  }

  uint16_t port = 0;
  std::atomic<uint64_t> datagrams{0};
  uint64_t bytes = 0;
  uint64_t spanBytes = 0;  // bytes after the first datagram (for rates over first..last)
  uint64_t badRtp = 0;     // datagrams without an MP2T RTP header, when asked to strip one
  std::vector<uint8_t> payload;
  std::vector<uint64_t> windows;
  std::chrono::steady_clock::time_point first, last;

private:
  void run()
  {
    std::vector<uint8_t> d(65536);
    const size_t skip = m_rtp ? 12 : 0;
    while (!m_stop) {
      pollfd p{m_socket, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = recv(m_socket, d.data(), d.size(), 0);
      if (n <= 0 || size_t(n) <= skip) continue;
      const auto now = std::chrono::steady_clock::now();
      if (m_rtp && (d[0] != 0x80 || (d[1] & 0x7F) != 33)) ++badRtp;
      if (datagrams == 0) first = now;
      else spanBytes += uint64_t(n) - skip;
      last = now;
      m_lastArrival = now.time_since_epoch().count();
      bytes += uint64_t(n) - skip;
      payload.insert(payload.end(), d.begin() + long(skip), d.begin() + n);
      const size_t w = size_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - first).count() / 10);
      if (windows.size() <= w) windows.resize(w + 1);
      windows[w] += uint64_t(n) - skip;
      ++datagrams;
    }
  }
  const bool m_rtp;
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_lastArrival{0};
  std::thread m_thread;
};

}  // namespace lumrixtest
