// TR-01 output: JPEG 2000 (or MPEG-2 / H.264) pictures and SMPTE 302M sound in one MPEG
// transport stream, to a file or paced over UDP / RTP.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "tstools.h"

class PacedOutput;

// Where a TR-01 destination goes: udp:// and rtp:// (also behind tr01://)
// or a bare IPv4 address, each as host[:port] (the flow's port when none)
// with the options ttl=1..255 and localaddr=<IPv4 interface>, to the
// network; an absolute path to a file. Any other text is refused, with the
// reason: a name that is no address is never taken for a file name.
struct Tr01Destination {
  enum Kind { Refused = 0, File = 2, Udp = 4 } kind = Refused;
  bool rtp = false;
  std::string host;  // Udp: host; File: the path
  uint16_t port = 0;
  uint8_t ttl = 0;             // 0: the system's (1 for multicast)
  std::string interfaceIp;     // localaddr=, else the flow's interface
  const char* refusal = "";    // Refused: why
};
Tr01Destination netioTr01Destination(const char* url, uint32_t defaultPort);

class Tr01Output {
public:
  struct Stream {
    uint16_t pid;
    uint8_t type;
    std::vector<uint8_t> descriptors;
  };
  Tr01Output();
  ~Tr01Output();
  // 0, or an errno-like code when the destination cannot be opened.
  int32_t Open(const Tr01Destination& where, const char* interfaceIp, uint64_t bitsPerSecond);
  void Close();
  int32_t Tables(const std::vector<Stream>& streams);
  // One PES on `pid`; with `pcr` the first packet carries it (90 kHz base).
  int32_t Pes(uint16_t pid, uint8_t streamId, const uint8_t* data, uint32_t length, uint64_t pts, bool withPcr,
              uint64_t pcrBase);
  int32_t Nulls(uint32_t count);
  uint64_t Packets() const { return m_writer.PacketsWritten(); }

private:
  static int32_t sink(void* self, const uint8_t* packet);
  tstools::PacketWriter m_writer;
  FILE* m_file = nullptr;
  int m_socket = -1;
  std::unique_ptr<PacedOutput> m_paced;
  std::vector<uint8_t> m_datagram;
};
