// Loopback ports for tests whose product binds the port itself (a receiver
// given a port number, a URL, a flow, a server). A port the kernel picks for
// a bind to port 0 is free only until the next program asks for one: tests
// running side by side, and the senders they start, were handed the same
// port before its receiver bound it. These ports lie below the kernel's
// ephemeral range, so no bind to port 0 takes them, and each is leased to
// this process by an abstract Unix socket named after it: another test
// process skips it, and the lease goes with the process (no file is left).
// Abstract names belong to a network namespace as the ports do, so a test
// in a namespace of its own has its own set.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace lumrixtest {

namespace udpport_detail {

// The lowest port of the kernel's ephemeral range.
inline int ephemeralLow()
{
  int low = 32768, high = 60999;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    fclose(f);
  }
  return low;
}

// Leases one port of a protocol: false when another process holds its lease.
inline bool lease(uint16_t port, std::vector<int>& held, const char* proto = "udp")
{
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "lumrix-test-%s-%u", proto, unsigned(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
    close(s);
    return false;
  }
  held.push_back(s);
  return true;
}

// Whether nobody has the port bound now, on any address (TCP: nor a
// connection lingering on it).
inline bool unbound(uint16_t port, int type = SOCK_DGRAM)
{
  const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace udpport_detail

// The first of `count` consecutive ports of the socket type free now and
// leased to this process for the rest of its run, the first a multiple of
// `align`; 0 when none is left.
inline uint16_t leasedPorts(int type, int count, int align)
{
  static std::mutex lock;
  static std::vector<int> leases;  // kept to the end of the process
  static unsigned next = unsigned(getpid()) * 2654435761u;
  std::lock_guard<std::mutex> g(lock);
  const char* proto = type == SOCK_STREAM ? "tcp" : "udp";
  const int high = udpport_detail::ephemeralLow();
  const int low = high > 12000 ? high - 12000 : 1024;
  if (count < 1 || align < 1 || high - low < count + align) return 0;
  const unsigned span = unsigned(high - low - count) / unsigned(align);
  for (unsigned tries = 0; tries < span; ++tries) {
    const uint16_t first = uint16_t((low + align - 1) / align * align + (next++ % span) * unsigned(align));
    std::vector<int> held;
    bool ok = true;
    for (int k = 0; ok && k < count; ++k)
      ok = udpport_detail::lease(uint16_t(first + k), held, proto) &&
           udpport_detail::unbound(uint16_t(first + k), type);
    if (ok) {
      leases.insert(leases.end(), held.begin(), held.end());
      return first;
    }
    for (int s : held) close(s);
  }
  return 0;
}

// The first of `count` consecutive UDP ports (RTP and RTCP: 2) free on
// loopback now and leased to this process.
inline uint16_t leasedUdpPorts(int count = 1, int align = 1) { return leasedPorts(SOCK_DGRAM, count, align); }

// A TCP port for a server the product starts itself, leased the same way.
inline uint16_t leasedTcpPort() { return leasedPorts(SOCK_STREAM, 1, 1); }

}  // namespace lumrixtest
