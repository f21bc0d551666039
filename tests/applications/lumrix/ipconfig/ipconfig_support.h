// Helpers of the IP settings tests: a private configuration store per
// suite, a map standing in for the store, and free RTP ports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "kv_app_base/ipconfig/ipkeys.h"

namespace iptest {

// A channel branch held in memory: "<channel>/<key>" -> value text.
struct MapStore {
  std::map<std::string, std::string> values;
  void set(const std::string& key, const std::string& v, int channel = 0)
  {
    values[std::to_string(channel) + "/" + key] = v;
  }
  ipcfg::IpKeyReader reader() const
  {
    return [this](const std::string& key, bool asText, int channel) {
      auto it = values.find(std::to_string(channel) + "/" + key);
      if (it == values.end()) return std::string(asText ? "" : "0");
      return it->second;
    };
  }
};

// A shell command run in a network namespace of its own (unshare -rn) with
// loopback up and the multicast range routed to it, so multicast sends never
// reach the host's network. The command must not hold single quotes.
inline std::string inPrivateNetwork(const std::string& cmd)
{
  return "unshare -rn sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && " + cmd + "'";
}

// An even UDP port the kernel handed out free, whose next one is free too
// (RTP and RTCP); 0 when none was found.
inline int freeRtpPorts()
{
  for (int tries = 0; tries < 100; ++tries) {
    const int a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in x{};
    x.sin_family = AF_INET;
    x.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof x;
    if (bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x) != 0 ||
        getsockname(a, reinterpret_cast<sockaddr*>(&x), &n) != 0) {
      close(a);
      continue;
    }
    const int port = ntohs(x.sin_port);
    if (port % 2 || port > 65534) {
      close(a);
      continue;
    }
    const int b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    x.sin_port = htons(uint16_t(port + 1));
    const bool ok = bind(b, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0;
    close(a);
    close(b);
    if (ok) return port;
  }
  return 0;
}

} // namespace iptest
