// Loopback ports for tests that start servers: a port free right now, and
// whether something accepts on one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumrixtest {

inline uint16_t freeLoopbackPort()
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

inline bool loopbackAccepts(uint16_t port)
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A UDP socket bound on loopback (port 0: any), or -1.
inline int loopbackUdpSocket(uint16_t port = 0)
{
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// An even UDP port whose next one is free too (a PTP follower's event and
// general ports, RTP and RTCP), started from the process id so that tests
// running side by side pick apart; 0 when none is found.
inline uint16_t freeUdpPortPair()
{
  for (int tries = 0; tries < 200; ++tries) {
    const uint16_t p = uint16_t(20000 + (getpid() * 7 + tries * 2) % 40000) & ~1u;
    const int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in x{};
    x.sin_family = AF_INET;
    x.sin_port = htons(p);
    bool ok = bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0;
    x.sin_port = htons(uint16_t(p + 1));
    ok = ok && bind(b, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0;
    close(a);
    close(b);
    if (ok) return p;
  }
  return 0;
}

}  // namespace lumrixtest
