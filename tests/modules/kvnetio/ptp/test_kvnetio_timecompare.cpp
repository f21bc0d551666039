// The time-comparison master and slave: their walk through START, TIMES
// and the SYNC / DELAY / NEXT rounds packet by packet (restarts on
// unexpected or bad replies, the slave's echo), and whole runs between
// two processes on loopback, where both share the system clock so the
// offset found is the slave's compensation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "kvnetioptp.h"

namespace {

int loopbackSocket(sockaddr_in* bound)
{
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof *bound;
  getsockname(s, reinterpret_cast<sockaddr*>(bound), &len);
  return s;
}

std::vector<uint8_t> packet(int type, int64_t t, int64_t t2)
{
  std::vector<uint8_t> p(20);
  memcpy(p.data(), "PTP", 3);
  p[3] = uint8_t(type);
  memcpy(p.data() + 4, &t, 8);
  memcpy(p.data() + 12, &t2, 8);
  return p;
}

int64_t t2Of(const std::vector<uint8_t>& p)
{
  int64_t v = 0;
  memcpy(&v, p.data() + 12, 8);
  return v;
}

// What the context's peer got since the last call (loopback datagrams are
// queued by the time sendto returns); type -1 when nothing.
struct Peer {
  Peer() { fd = loopbackSocket(&address); }
  ~Peer() { close(fd); }
  std::vector<uint8_t> take()
  {
    std::vector<uint8_t> p(64);
    const ssize_t n = recv(fd, p.data(), p.size(), MSG_DONTWAIT);
    p.resize(n > 0 ? size_t(n) : 0);
    return p;
  }
  int takeType()
  {
    const std::vector<uint8_t> p = take();
    return p.size() == 20 ? p[3] : -1;
  }
  int fd;
  sockaddr_in address{};
};

// A context with a socket of its own, sending to `to`.
template <class Context>
bool aim(Context& c, const sockaddr_in& to)
{
  sockaddr_in own{};
  c.socket = loopbackSocket(&own);
  c.peer = reinterpret_cast<const sockaddr*>(&to);
  c.peerLength = sizeof to;
  return c.socket >= 0;
}

}  // namespace

TEST(TimeCompareMaster, WalksTheRoundsAndRestartsOnUnexpectedReplies)
{
  Peer peer;
  PtpMasterContext c{};
  ASSERT_TRUE(aim(c, peer.address));
  c.roundsWanted = 1;
  const auto feed = [&](const std::vector<uint8_t>& p) { return ptp_master_sm(&c, PTP_SM_PACKET, p.data(), int32_t(p.size())); };
  // The state a reply leaves and what the master sends for it.
  struct Step {
    std::vector<uint8_t> reply;
    int state;
    int sent;
  };
  const int64_t now = int64_t(ptp_get_time(nullptr));
  std::vector<uint8_t> bad = packet(PTPM_TIMES, 0, 0);
  bad.pop_back();
  const Step steps[] = {
      {packet(PTPM_START, 0, 0), 2, PTPM_TIMES},
      {packet(PTPM_TIMES, 1, 0), 4, PTPM_SYNC},
      {packet(PTPM_DELAY, 0, now), 1, PTPM_START},  // DELAY where SYNC is due: from the start
      {bad, 1, PTPM_START},                         // 19 bytes
      {packet(PTPM_TIMES, 0, 0), 1, PTPM_START},    // TIMES where START is due
      {packet(PTPM_START, 0, 0), 2, PTPM_TIMES},
      {packet(PTPM_TIMES, 1, 0), 4, PTPM_SYNC},
      {packet(PTPM_SYNC, 0, now), 6, PTPM_DELAY},
  };
  EXPECT_EQ(ptp_master_sm(&c, PTP_SM_RESET, nullptr, 0), 0);
  EXPECT_EQ(c.state, 1);
  EXPECT_EQ(peer.takeType(), PTPM_START);
  EXPECT_EQ(ptp_master_sm(&c, 0, nullptr, 0), 0);  // a tick while waiting: nothing
  EXPECT_EQ(peer.takeType(), -1);
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    EXPECT_EQ(feed(steps[i].reply), 0) << i;
    EXPECT_EQ(c.state, steps[i].state) << i;
    const std::vector<uint8_t> sent = peer.take();
    ASSERT_EQ(sent.size(), 20u) << i;
    EXPECT_EQ(sent[3], steps[i].sent) << i;
    if (sent[3] == PTPM_TIMES) {
      int64_t t = 0;
      memcpy(&t, sent.data() + 4, 8);
      EXPECT_EQ(t, 1) << "TIMES carries the rounds wanted";
    }
  }
  // The one round wanted completes on the DELAY reply; then nothing moves.
  EXPECT_EQ(feed(packet(PTPM_DELAY, 0, now)), 1);
  EXPECT_EQ(c.state, 8);
  EXPECT_EQ(c.roundsDone, 1);
  EXPECT_EQ(c.sumOffset, c.maxOffset);
  EXPECT_EQ(c.sumDelay, c.minDelay);
  EXPECT_EQ(c.sumOffset, (c.masterToSlave - c.slaveToMaster) / 2);
  EXPECT_EQ(c.sumDelay, (c.masterToSlave + c.slaveToMaster) / 2);
  EXPECT_EQ(feed(packet(PTPM_SYNC, 0, now)), 0);
  EXPECT_EQ(c.state, 8);
  EXPECT_EQ(peer.takeType(), -1);
  close(c.socket);
}

TEST(TimeCompareSlave, EchoesWithItsTimeInTheSecondField)
{
  Peer peer;
  PtpSlaveContext c{};
  ASSERT_TRUE(aim(c, peer.address));
  c.compensation = 77;
  const int64_t before = int64_t(ptp_get_time(nullptr));
  EXPECT_EQ(ptp_slave_sm(&c, PTP_SM_RESET, nullptr, 0), 0);
  EXPECT_EQ(c.compensation, 0);
  std::vector<uint8_t> hello = peer.take();
  ASSERT_EQ(hello.size(), 20u);
  EXPECT_EQ(hello[3], PPTS_HELLO);
  EXPECT_GE(t2Of(hello), before);
  EXPECT_LE(t2Of(hello), int64_t(ptp_get_time(nullptr)));
  // Software time, then a hardware time with a compensation.
  const std::vector<uint8_t> sync = packet(PTPM_SYNC, 123456789, -5);
  const int64_t t0 = int64_t(ptp_get_time(nullptr));
  EXPECT_EQ(ptp_slave_sm(&c, PTP_SM_PACKET, sync.data(), 20), 0);
  const int64_t t1 = int64_t(ptp_get_time(nullptr));
  std::vector<uint8_t> echo = peer.take();
  ASSERT_EQ(echo.size(), 20u);
  EXPECT_EQ(memcmp(echo.data(), sync.data(), 12), 0);
  EXPECT_GE(t2Of(echo), t0);
  EXPECT_LE(t2Of(echo), t1);
  EXPECT_EQ(c.lastReply, t2Of(echo));
  const int64_t syncReply = c.lastReply;
  c.hwReceiveTime = 1000000;
  c.compensation = 400;
  const std::vector<uint8_t> next = packet(PTPM_NEXT, 9, 9);
  EXPECT_EQ(ptp_slave_sm(&c, PTP_SM_PACKET, next.data(), 20), 0);
  echo = peer.take();
  ASSERT_EQ(echo.size(), 20u);
  EXPECT_EQ(memcmp(echo.data(), next.data(), 12), 0);
  EXPECT_EQ(t2Of(echo), 999600);
  EXPECT_EQ(c.lastReply, syncReply);  // only SYNC and DELAY replies are remembered
  // Not ours: no answer.
  std::vector<uint8_t> wrong = sync;
  wrong[0] = 'Q';
  EXPECT_EQ(ptp_slave_sm(&c, PTP_SM_PACKET, wrong.data(), 20), 0);
  EXPECT_EQ(peer.take().size(), 0u);
  close(c.socket);
}

namespace {

struct Run {
  const char* name;
  int64_t compensation;
};
void PrintTo(const Run& r, std::ostream* os) { *os << r.name; }
class TimeCompareProcesses : public ::testing::TestWithParam<Run> {};

// The slave in a child process: answers whatever comes until killed.
[[noreturn]] void slaveProcess(const sockaddr_in& master, int64_t compensation)
{
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  PtpSlaveContext c{};
  if (!aim(c, master)) _exit(2);
  const int s = c.socket;
  ptp_slave_sm(&c, PTP_SM_RESET, nullptr, 0);
  c.compensation = compensation;
  uint8_t buf[64];
  for (;;) {
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n > 0) ptp_slave_sm(&c, PTP_SM_PACKET, buf, int32_t(n));
  }
}

}  // namespace

TEST_P(TimeCompareProcesses, MasterCompletesItsRoundsAndFindsTheSlavesCompensation)
{
  constexpr int kRounds = 20;
  sockaddr_in own{};
  const int s = loopbackSocket(&own);
  ASSERT_GE(s, 0);
  fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) slaveProcess(own, GetParam().compensation);
  struct Reap {
    pid_t pid;
    ~Reap()
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{child};
  // Each reply within 30 s: a guard against a hang, not a pace.
  uint8_t buf[64];
  sockaddr_in from{};
  const auto receive = [&] {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return ssize_t(-1);
    socklen_t len = sizeof from;
    return recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  };
  ASSERT_EQ(receive(), 20);
  ASSERT_EQ(buf[3], PPTS_HELLO);
  const sockaddr_in slave = from;
  PtpMasterContext c{};
  c.socket = s;
  c.peer = reinterpret_cast<const sockaddr*>(&slave);
  c.peerLength = sizeof slave;
  c.roundsWanted = kRounds;
  ptp_master_sm(&c, PTP_SM_RESET, nullptr, 0);
  int replies = 0, done = 0;
  while (!done) {
    const ssize_t n = receive();
    ASSERT_GT(n, 0) << "no reply after " << replies;
    ++replies;
    done = ptp_master_sm(&c, PTP_SM_PACKET, buf, int32_t(n));
  }
  // START, TIMES, then each round's SYNC and DELAY and all but the last's NEXT.
  EXPECT_EQ(replies, 2 + 3 * kRounds - 1);
  EXPECT_EQ(c.roundsDone, kRounds);
  EXPECT_EQ(c.state, 8);
  EXPECT_LE(c.minOffset, c.sumOffset / kRounds);
  EXPECT_GE(c.maxOffset, c.sumOffset / kRounds);
  EXPECT_LE(c.minDelay, c.maxDelay);
  // One clock on both ends: each offset is the compensation, taken with
  // the opposite sign, give or take the path (slack for the moment
  // between a send and its stamp).
  const int64_t meanOffset = c.sumOffset / kRounds, meanDelay = c.sumDelay / kRounds;
  EXPECT_LE(std::llabs(meanOffset + GetParam().compensation), std::max<int64_t>(c.maxDelay, 0) + 5000000)
      << "mean offset " << meanOffset << ", mean delay " << meanDelay;
  EXPECT_GT(meanDelay, -5000000);
  close(s);
}

INSTANTIATE_TEST_SUITE_P(Slaves, TimeCompareProcesses,
                         ::testing::Values(Run{"same_clock", 0}, Run{"one_second_compensated", 1000000000ll},
                                           Run{"minus_250ms", -250000000ll}),
                         [](const ::testing::TestParamInfo<Run>& i) { return std::string(i.param.name); });
