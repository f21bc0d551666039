// The test chat-room server (chat_room_server.js, npm socket.io 4) on a
// loopback port of its own, for the socket.io client and the chat-room
// channel tests. Missing node or socket.io skips a test, and fails it
// under CI=true.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>

#include "background.h"
#include "loopbackport.h"
#include "toolrun.h"

namespace siotest {

// The folder npm installs global packages in ("" when npm is missing).
inline std::string npmRoot()
{
  std::string r = lumrixtest::runBytes("npm root -g 2>/dev/null");
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

inline bool haveSocketIo()
{
  const std::string root = npmRoot();
  return lumrixtest::haveTool("node") && !root.empty() && access((root + "/socket.io/package.json").c_str(), R_OK) == 0;
}

#define SIOTEST_NEED_SERVER()                                                          \
  do {                                                                                 \
    if (!siotest::haveSocketIo()) {                                                    \
      if (lumrixtest::onCi()) FAIL() << "node and the npm socket.io package are needed"; \
      GTEST_SKIP() << "node or the npm socket.io package is not installed";            \
    }                                                                                  \
  } while (0)

struct ChatServer {
  uint16_t port;
  lumrixtest::Background proc;
  // With a certificate and key (quoted paths): https and wss.
  // fixedPort 0: any free loopback port.
  explicit ChatServer(unsigned pingIntervalMs = 25000, const std::string& tls = "", uint16_t fixedPort = 0)
      : port(fixedPort ? fixedPort : lumrixtest::freeLoopbackPort()),
        proc("NODE_PATH='" + npmRoot() + "' exec node '" + std::string(CHAT_ROOM_SERVER) + "' " +
             std::to_string(port) + " " + std::to_string(pingIntervalMs) + " " + tls)
  {
  }
  // 60 s for node to start on a loaded machine.
  bool up() { return lumrixtest::waitFor([&] { return lumrixtest::loopbackAccepts(port); }, std::chrono::seconds(60)); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

} // namespace siotest
