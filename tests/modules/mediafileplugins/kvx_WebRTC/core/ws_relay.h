// The WebSocket signalling relay of the tests (ws_relay.py, Debian's
// python3-websockets) on a loopback port of its own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "background.h"
#include "loopbackport.h"
#include "toolrun.h"

namespace rtctest {

// Debian's python, which has the Debian python3-websockets.
inline std::string python()
{
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline bool haveWebsockets() { return system((python() + " -c 'import websockets' 2>/dev/null").c_str()) == 0; }

struct Relay {
  uint16_t port = lumrixtest::freeLoopbackPort();
  lumrixtest::Background proc;
  // With a certificate and key: a wss:// relay.
  explicit Relay(const std::string& tls = "")
      : proc("exec " + python() + " '" + std::string(WS_RELAY) + "' " + std::to_string(port) + " " + tls)
  {
  }
  bool up() { return lumrixtest::waitFor([&] { return lumrixtest::loopbackAccepts(port); }, std::chrono::seconds(20)); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
};

} // namespace rtctest
