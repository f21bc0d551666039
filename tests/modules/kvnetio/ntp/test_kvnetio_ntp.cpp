// The SNTP client against an NTP responder written here, on loopback: its
// clock runs 2 s ahead of the system's, and before every true reply it
// sends the forgeries and broken replies a client must not take (wrong
// origin, wrong mode, stratum 0, unsynchronised, cut short, another
// sender), each claiming a clock 100 s off.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <cmath>
#include <thread>

#include "kvnetiontp.h"

namespace {

double nowSeconds()
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void putTimestamp(uint8_t* p, double t)
{
  const uint64_t whole = (uint64_t)t;
  const uint32_t sec = (uint32_t)(whole + 2208988800ull);
  const uint32_t frac = (uint32_t)((t - (double)whole) * 4294967296.0);
  const uint32_t be[2] = {htonl(sec), htonl(frac)};
  memcpy(p, be, 8);
}

int udpSocket(uint16_t* port)
{
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

class Responder {
public:
  Responder(double ahead, bool answer) : m_ahead(ahead), m_answer(answer)
  {
    m_fd = udpSocket(&m_port);
    m_other = udpSocket(nullptr);
    m_thread = std::thread([this] { serve(); });
  }
  ~Responder()
  {
    m_stop = true;
    m_thread.join();
    close(m_fd);
    close(m_other);
  }
  std::string name() const { return "127.0.0.1:" + std::to_string(m_port); }
  int requests() const { return m_requests; }

private:
  void reply(int fd, const uint8_t* req, const sockaddr_in& to, double ahead, uint8_t first, uint8_t stratum,
             bool ownOrigin, size_t length)
  {
    uint8_t r[48] = {};
    r[0] = first;
    r[1] = stratum;
    if (ownOrigin) memcpy(r + 24, req + 40, 8);
    else r[31] ^= 0x5A;
    putTimestamp(r + 32, nowSeconds() + ahead);
    putTimestamp(r + 40, nowSeconds() + ahead);
    sendto(fd, r, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void serve()
  {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t req[64];
      sockaddr_in from{};
      socklen_t n = sizeof from;
      if (recvfrom(m_fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &n) < 48) continue;
      ++m_requests;
      if (!m_answer) continue;
      const double wrong = 100.0;
      reply(m_fd, req, from, wrong, 0x1C, 1, false, 48);   // origin not ours
      reply(m_fd, req, from, wrong, 0x1B, 1, true, 48);    // mode 3, not a server
      reply(m_fd, req, from, wrong, 0x1C, 0, true, 48);    // stratum 0 (kiss-o'-death)
      reply(m_fd, req, from, wrong, 0xDC, 1, true, 48);    // leap 3: unsynchronised
      reply(m_fd, req, from, wrong, 0x1C, 1, true, 40);    // cut short
      reply(m_other, req, from, wrong, 0x1C, 1, true, 48); // from another address
      reply(m_fd, req, from, m_ahead, 0x24, 1, true, 48);  // the true one (version 4, mode 4)
    }
  }
  double m_ahead;
  bool m_answer;
  int m_fd = -1, m_other = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

}  // namespace

TEST(NtpClient, FollowsTheServerAndIgnoresForgedReplies)
{
  Responder server(2.0, true);
  double offset = 0, delay = 1;
  ASSERT_EQ(kvNTPQuery(server.name().c_str(), 1200, &offset, &delay), 0);
  // The server's clock is ours plus 2 s, so an exchange's error is at most
  // half its round trip (however a loaded machine splits the delay between
  // the two ways); the few microseconds are the timestamps' rounding.
  EXPECT_GE(delay, 0.0);
  EXPECT_LT(delay, 1.0);
  EXPECT_LE(std::fabs(offset - 2.0), delay / 2 + 1e-5) << "delay " << delay;

  NtpClientState* h = kvNTPStart(server.name().c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kvNTPIsRunning(h), 1);
  char text[300];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (kvNTPGetStatus(h, text) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(kvNTPGetStatus(h, text), 0) << text;
  // The offset as the status prints it.
  const std::string status(text);
  const std::string head = "NTP Running: offset=";
  ASSERT_EQ(status.rfind(head, 0), 0u) << text;
  const double shown = std::strtod(status.c_str() + head.size(), nullptr);
  const size_t at = status.find("delay=");
  ASSERT_NE(at, std::string::npos) << text;
  const double sampleDelay = std::strtod(status.c_str() + at + 6, nullptr);
  EXPECT_GE(sampleDelay, 0.0) << text;
  EXPECT_LT(sampleDelay, 1.0) << text;
  // Within half the sample's round trip (the text rounds to microseconds).
  const double within = sampleDelay / 2 + 1e-5;
  EXPECT_LE(std::fabs(shown - 2.0), within) << text;
  EXPECT_NE(std::string(text).find("samples=1"), std::string::npos) << text;
  ASSERT_EQ(kvNTPGetOffset(h, &offset), 0);
  EXPECT_LE(std::fabs(offset - 2.0), within) << text;
  // The clock read between two readings of ours: a preemption between the
  // calls only widens the window.
  const double before = nowSeconds();
  const double ntp = (double)kvNTPGetTime_Nano64(h) * 1e-9;
  const double after = nowSeconds();
  EXPECT_GE(ntp - 2.0, before - within - 1e-5);
  EXPECT_LE(ntp - 2.0, after + within + 1e-5);
  uint64_t s = 0;
  int64_t ns = -1;
  ASSERT_EQ(kvNTPGetTime_Nano(h, &s, &ns), 0);
  EXPECT_GE(ns, 0);
  EXPECT_LT(ns, 1000000000);
  int32_t ms = -1;
  ASSERT_EQ(kvNTPGetTime_MS(h, &s, &ms), 0);
  EXPECT_LT(ms, 1000);
  // Start query and one round of three.
  EXPECT_GE(server.requests(), 4);

  ASSERT_EQ(kvNTPGetServerInfo(h, text), 0);
  EXPECT_EQ(std::string(text), server.name() + " (+ 0 servers)");
  EXPECT_EQ(kvNTPAddServer(h, ""), -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kvNTPAddServer(h, server.name().c_str()), 0);
  EXPECT_EQ(kvNTPAddServer(h, server.name().c_str()), -2);
  ASSERT_EQ(kvNTPGetServerInfo(h, text), 0);
  EXPECT_EQ(std::string(text), server.name() + " (+ 3 servers)");
  // The stop ends the thread at once, in the middle of its 8 s wait.
  EXPECT_EQ(kvNTPEnd(h), 0);
}

TEST(NtpClient, SilentServerAndNullHandles)
{
  Responder silent(0, false);
  EXPECT_EQ(kvNTPStart(silent.name().c_str()), nullptr);
  EXPECT_GE(silent.requests(), 1);
  char text[128];
  EXPECT_EQ(kvNTPGetStatus(nullptr, text), -1);
  EXPECT_STREQ(text, "NTP HANDLE INVALID");
  EXPECT_EQ(kvNTPEnd(nullptr), -1);
  EXPECT_EQ(kvNTPAddServer(nullptr, "x"), -1);
  double o;
  EXPECT_EQ(kvNTPGetOffset(nullptr, &o), -1);
  EXPECT_EQ(kvNTPGetTime_Nano64(nullptr), 0u);
  EXPECT_EQ(kvNTPQuery("", 10, nullptr, nullptr), -1);
}
