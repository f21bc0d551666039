// Loopback ports for tests that start servers: a port leased to the test, and
// whether something accepts on one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "udpport.h"

namespace lumrixtest {

// A TCP port nobody else takes while this process runs (see udpport.h).
inline uint16_t freeLoopbackPort() { return leasedTcpPort(); }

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
// general ports, RTP and RTCP), both leased to this process; 0 when none is
// found.
inline uint16_t freeUdpPortPair() { return leasedUdpPorts(2, 2); }

}  // namespace lumrixtest
