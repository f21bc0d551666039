// SrtOutput: the SRT connection of a network output. Set up without
// blocking the writer (caller, listener or rendezvous), checked through an
// SRT event poll at most every 200 ms, set up again after a break. While
// it is down the writes drop what they are given and answer kNotConnected.
// Used only by the writing thread.
#pragma once

#include <stdint.h>

#include <string>

class SrtOutput {
public:
  static constexpr int kSent = 0, kNotConnected = 100, kSendFailed = 1;

  struct Options {
    std::string host;
    char mode = 'C';
    std::string passphrase, streamId, interfaceAddress;
    int latencyMs = 120;
  };
  // srt://host:port?options; false when the host is not followed by ':'
  // or an option is longer than its field.
  static bool Parse(const char* url, Options* out, std::string* port);

  SrtOutput();
  ~SrtOutput();
  SrtOutput(const SrtOutput&) = delete;
  SrtOutput& operator=(const SrtOutput&) = delete;

  // Resolves the host and sets up the connection; false when that fails.
  bool Open(const Options& options, uint16_t port);
  int Write(const uint8_t* data, uint32_t length);
  // Waits (bounded) until the library's send queue is empty, then closes.
  void Close();
  bool Connected() const { return m_connected; }

private:
  int setUp();
  // Binds the SRT socket to a UDP socket with the multicast time-to-live
  // and, when given, the interface; false (logged) when that fails.
  bool multicastSocket();
  void check();
  void drop();
  void logLibraryError(const char* fmt);

  Options m_options;
  int m_socket = -1;
  int m_poll = -1;
  bool m_multicastBound = false;  // the socket runs over our multicast UDP socket
  bool m_connected = false;
  int64_t m_lastCheckMs = -1000000;
  uint32_t m_peerAddress = 0;  // network order
  uint16_t m_peerPort = 0;
  bool m_started = false;
};
