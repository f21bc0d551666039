// Helpers of the ST 2110 receive tests over loopback: ffmpeg's frame
// digests, the receiver's flow records, free RTP ports, the test tone.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ipflowconfig.h"
#include "toolrun.h"
#include "udpport.h"

namespace st2110test {

using lumrixtest::run;

inline std::string md5Hex(const uint8_t* p, size_t n)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p, n, d, &len, EVP_md5(), nullptr);
  char hex[2 * EVP_MAX_MD_SIZE + 1];
  for (unsigned i = 0; i < len; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 2 * len);
}

// md5 of each frame as ffmpeg's framemd5 lists them.
inline std::vector<std::string> framemd5(const std::string& cmd)
{
  std::vector<std::string> out;
  std::istringstream in(run(cmd));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t c = line.rfind(',');
    if (c == std::string::npos) continue;
    std::string h = line.substr(c + 1);
    while (!h.empty() && h[0] == ' ') h.erase(0, 1);
    out.push_back(h);
  }
  return out;
}

inline IpFlowConfig flow(uint16_t port, uint32_t channels)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof(f.destinationIp), "127.0.0.1");
  f.destinationPort = port;
  f.flags = IPFLOW_F_DESTINATION_PORT | IPFLOW_F_DESTINATION_ADDRESS;
  f.channels = channels;
  f.totalChannels = channels;
  return f;
}

inline int bindUdp(uint16_t port)
{
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Two RTP ports free right now, each with the next one free too (ffmpeg's
// RTCP), all four told apart and leased to this process.
inline std::pair<uint16_t, uint16_t> freeUdpPorts()
{
  const uint16_t first = lumrixtest::leasedUdpPorts(2, 2);
  return {first, lumrixtest::leasedUdpPorts(2, 2)};
}

// RTP packets of our own to a loopback port.
class RtpOut {
 public:
  explicit RtpOut(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0))
  {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~RtpOut() { close(fd_); }
  // 12-byte RTP header, then the bytes given.
  void send(uint32_t timestamp, bool marker, const std::vector<uint8_t>& rest)
  {
    std::vector<uint8_t> p(12);
    p[0] = 0x80;
    p[1] = (uint8_t)((marker ? 0x80 : 0) | 96);
    p[2] = (uint8_t)(seq_ >> 8);
    p[3] = (uint8_t)seq_;
    seq_++;
    for (int i = 0; i < 4; i++) p[4 + i] = (uint8_t)(timestamp >> (24 - 8 * i));
    p.insert(p.end(), rest.begin(), rest.end());
    ASSERT_EQ(sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_), (ssize_t)p.size());
  }

 private:
  int fd_;
  sockaddr_in to_{};
  uint16_t seq_ = 0;
};

inline const char* const kTone =
    "aevalsrc='0.5*sin(2*PI*441*t)|0.5*sin(2*PI*553*t)|0.5*sin(2*PI*661*t)|0.5*sin(2*PI*773*t)|"
    "0.5*sin(2*PI*887*t)|0.5*sin(2*PI*997*t)|0.5*sin(2*PI*1109*t)|0.5*sin(2*PI*1223*t)':s=48000:d=3";

// The senders' pace: real time, or a tenth of it where a sanitizer slows
// the receiver (the pictures and samples are the same either way).
#ifdef LUMRIX_SANITIZER_RUN
inline const char* const kReadRate = " -readrate 0.1";
#else
inline const char* const kReadRate = " -readrate 1";
#endif

}  // namespace st2110test
