// RistOutput: a RIST sender (librist) for a network output. The library's
// own threads run the connection; an authentication message goes out of
// band to every peer that connects, and each peer is logged.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

struct rist_ctx;
struct rist_logging_settings;
struct rist_peer;

class RistOutput {
public:
  RistOutput() = default;
  ~RistOutput();
  RistOutput(const RistOutput&) = delete;
  RistOutput& operator=(const RistOutput&) = delete;

  // rist://host:port[?options]: "profile=simple|main|advanced" (simple by
  // default); the rest goes to the library's own parser. False on failure,
  // logged.
  bool Open(const char* url);
  // True when the library took all of the bytes.
  bool Write(const uint8_t* data, uint32_t length);
  void Close();

  // The out-of-band message for a peer that connects: an IPv4 header
  // (protocol 252) in front of "auth,<from>:<port>,<to>:<port>". Empty when
  // an address is not dotted IPv4.
  static std::string AuthMessage(const char* fromIp, uint16_t fromPort, const char* toIp, uint16_t toPort);

private:
  static int onConnect(void* arg, const char* ip, uint16_t port, const char* localIp, uint16_t localPort,
                       rist_peer* peer);
  static int onDisconnect(void* arg, rist_peer* peer);
  static void onStatus(void* arg, rist_peer* peer, int status);

  rist_ctx* m_sender = nullptr;
  rist_logging_settings* m_logging = nullptr;
  std::atomic<bool> m_established{false};  // set by the library's thread
};
