// With the PTP follower running, the sender's clock line names the
// grandmaster that the master the follower locked to announces (a boundary
// clock here: not its own identity) and the domain.
#include "loopbackport.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kvnetioptp.h"
#include "rvmsdp.h"
#include "stderrcapture.h"
#include "toolrun.h"

namespace {

// Eight bytes of clock identity, then port number 1 in the last two. The identity differs from
// kGrandmaster, so a clock line that named the sending clock instead of its grandmaster would fail
// the test.
const uint8_t kMaster[10] = {0x00, 0x1B, 0x21, 0xFF, 0xFE, 0x12, 0x34, 0x56, 0x00, 0x01};
const uint8_t kGrandmaster[8] = {0xAC, 0xDE, 0x48, 0xFF, 0xFE, 0x65, 0x43, 0x21};
constexpr uint8_t kDomain = 0;  // the follower's default

int64_t nowNs()
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}



// Writes the PTP header fields and the big-endian timestamp at offset 34; whatever is not set here
// stays zero. The buffer must hold length bytes, and length must be at least 44 because the
// timestamp ends there.
void message(uint8_t* m, uint8_t type, uint16_t length, uint16_t seq, int64_t stamp)
{
  memset(m, 0, length);
  m[0] = type;
  m[1] = 2;
  m[2] = uint8_t(length >> 8);
  m[3] = uint8_t(length);
  m[4] = kDomain;
  memcpy(m + 20, kMaster, 10);
  m[30] = uint8_t(seq >> 8);
  m[31] = uint8_t(seq);
  // Six bytes of seconds and four of nanoseconds: a stamp of 1500000000 gives s = 1 and n =
  // 500000000.
  const uint64_t s = uint64_t(stamp) / 1000000000ull;
  const uint32_t n = uint32_t(uint64_t(stamp) % 1000000000ull);
  for (int i = 0; i < 6; ++i) m[34 + i] = uint8_t(s >> (8 * (5 - i)));
  for (int i = 0; i < 4; ++i) m[40 + i] = uint8_t(n >> (8 * (3 - i)));
}

// One-step Syncs every 20 ms, each Delay_Req answered, an Announce every
// tenth Sync.
struct Master {
  explicit Master(uint16_t port) : port(port)
  {
    event = lumrixtest::loopbackUdpSocket();
    general = lumrixtest::loopbackUdpSocket();
    // Started last, since run() uses both sockets at once.
    thread = std::thread([this] { run(); });
  }
  ~Master()
  {
    // The thread must be joined before the sockets close, as run() may still be polling or sending
    // on them.
    stop = true;
    thread.join();
    close(event);
    close(general);
  }
  void sendTo(int s, const uint8_t* m, size_t n, uint16_t p)
  {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(p);
    sendto(s, m, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void run()
  {
    for (uint16_t seq = 1; !stop; ++seq) {
      uint8_t m[64];
      // True for 1, 11, 21 and so on, so an Announce precedes the very first Sync.
      if (seq % 10 == 1) {
        message(m, 0x0B, 64, seq, 0);
        // The Announce body starts at 44 and its grandmaster identity lies nine bytes in, at 53.
        memcpy(m + 53, kGrandmaster, 8);
        m[62] = 1;  // stepsRemoved
        sendTo(general, m, 64, uint16_t(port + 1));
      }
      // The flags stay zero, so no Follow_Up is promised and the Sync's own timestamp counts; it
      // is read just before sending.
      message(m, 0x00, 44, seq, nowNs());
      sendTo(event, m, 44, port);
      pollfd p{event, POLLIN, 0};
      // Also paces the loop: a request ends the wait early and the next Sync follows at once.
      if (poll(&p, 1, 20) > 0) {
        uint8_t req[128];
        const ssize_t n = recv(event, req, sizeof req, 0);
        // The length check also covers the reads of req up to byte 31 below.
        if (n >= 44 && (req[0] & 0x0F) == 1) {
          // Echoes the request's sequence number, and line by line with the copied port identity
          // lets the requester match the answer to its request.
          message(m, 0x09, 54, uint16_t(req[30] << 8 | req[31]), nowNs());
          memcpy(m + 44, req + 20, 10);
          sendTo(general, m, 54, uint16_t(port + 1));
        }
      }
    }
  }
  uint16_t port;
  int event = -1, general = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
};

}  // namespace

TEST(RvmSenderSdpPtp, RefClockNamesTheFollowedMaster)
{
  const uint16_t port = lumrixtest::freeUdpPortPair();
  ASSERT_NE(port, 0);
  setenv("LUMRIX_PTP_EVENT_PORT", std::to_string(port).c_str(), 1);
  PtpClockState* h = kvPTPStart("127.0.0.1");
  ASSERT_TRUE(h);
  {
    // Before any Sync: no master to name.
    EXPECT_EQ(RvmTsRefClkValue(RvmCurrentClockReference(2, "127.0.0.1")), "ptp=IEEE1588-2008:traceable");
    // Created only after the check above, and scoped so that its thread ends before the follower
    // is stopped.
    Master master(port);
    char gm[32] = "";
    ASSERT_TRUE(lumrixtest::waitFor(
        [&] { return kvPTPGetStatus(h, nullptr) == 0 && kvPTPGetGrandmasterID(h, gm) == 0; }, std::chrono::seconds(60)));
    EXPECT_STREQ(gm, "AC-DE-48-FF-FE-65-43-21");
    IpFlowConfig flow{};
    snprintf(flow.destinationIp, sizeof flow.destinationIp, "127.0.0.1");
    snprintf(flow.interfaceIp, sizeof flow.interfaceIp, "127.0.0.1");
    flow.flags = IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_INTERFACE;
    for (bool audio : {false, true}) {
      RvmStreamSettings s;
      s.mediaKind = audio ? RVM_MEDIA_AUDIO : RVM_MEDIA_VIDEO_IN;
      s.width = 1920;
      s.height = 1080;
      s.frameRate = 25;
      s.scan = audio ? RVM_SCAN_NONE : RVM_SCAN_PROGRESSIVE;
      s.fieldsPerFrame = 1;
      s.clockRate = 48000;
      s.sampleBits = 24;
      s.channels = 8;
      s.packetTime = 125;
      lumrixtest::StderrCapture err;
      ASSERT_EQ(RvmParseSenderSdp(2, flow, s), 0) << err.text();
      EXPECT_NE(s.sdp.find("a=ts-refclk:ptp=IEEE1588-2008:AC-DE-48-FF-FE-65-43-21:0\r\n"), std::string::npos)
          << s.sdp;
      EXPECT_NE(RvmPreparedStreamSdp(s).find("a=ts-refclk:ptp=IEEE1588-2008:AC-DE-48-FF-FE-65-43-21:0\r\n"),
                std::string::npos);
    }
  }
  EXPECT_EQ(kvPTPEnd(h), 0);
  // The environment is process-wide, so later tests would otherwise inherit this port.
  unsetenv("LUMRIX_PTP_EVENT_PORT");
}
