// The live555 layer: the event loop ending on its watch byte, groupsocks
// joining a group (source-specific, falling back to an ordinary join,
// on an interface, with a time to live), the file source's blocks, and the
// receiver reports an RTCP instance sends to a test sender's socket.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "live555.h"
#include "netns.h"

namespace {

// Set by a case: the system refuses source-specific joins, as one without
// IGMPv3 does.
std::atomic<bool> g_refuseSourceJoin{false};
// The layer's many-datagram reads: calls, and the datagrams they took.
std::atomic<int> g_recvmmsgCalls{0}, g_recvmmsgDatagrams{0};

}  // namespace

// The layer's joins go through the process's setsockopt; this one refuses
// source-specific joins when asked and hands everything else on.
extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
  using Real = int (*)(int, int, int, const void*, socklen_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setsockopt"));
  if (g_refuseSourceJoin && level == IPPROTO_IP && name == IP_ADD_SOURCE_MEMBERSHIP) {
    errno = ENOPROTOOPT;
    return -1;
  }
  return real(fd, level, name, value, length);
}

// Counted, then handed on.
extern "C" int recvmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags, struct timespec* timeout)
{
  using Real = int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvmmsg"));
  const int n = real(fd, messages, count, flags, timeout);
  ++g_recvmmsgCalls;
  if (n > 0) g_recvmmsgDatagrams += n;
  return n;
}

namespace {

in_addr Ip(const char* text)
{
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

struct Env {
  BasicTaskScheduler* scheduler = BasicTaskScheduler::createNew(10000);
  UsageEnvironment* env = BasicUsageEnvironment::createNew(*scheduler);
  ~Env()
  {
    EXPECT_TRUE(env->reclaim()) << "something was left attached to the environment";
    delete scheduler;
  }
};

int UdpSocket(const char* bindAddress, uint16_t port)
{
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = Ip(bindAddress);
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

uint16_t BoundPort(int s)
{
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

void SendTo(int s, const char* address, uint16_t port, const void* data, size_t size)
{
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = Ip(address);
  ASSERT_EQ(sendto(s, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), ssize_t(size)) << strerror(errno);
}

// The datagram waiting on `fd` within `ms`, or empty.
std::string Take(int fd, int ms)
{
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return std::string();
  char buf[2048];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Two free consecutive loopback ports (RTP and RTCP).
uint16_t FreePortPair()
{
  std::mt19937 random{std::random_device{}()};
  for (int tries = 0; tries < 200; ++tries) {
    const uint16_t p = uint16_t(20000 + 2 * std::uniform_int_distribution<int>(0, 19000)(random));
    const int a = UdpSocket("127.0.0.1", p), b = UdpSocket("127.0.0.1", uint16_t(p + 1));
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    if (a >= 0 && b >= 0) return p;
  }
  return 0;
}

uint32_t Get32(const std::string& s, size_t at)
{
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void Put32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

std::string RtpPacket(uint8_t type, uint16_t seq, uint32_t ssrc, const std::string& payload)
{
  uint8_t h[12] = {0x80, type, uint8_t(seq >> 8), uint8_t(seq)};
  Put32(h + 4, uint32_t(seq) * 3600);
  Put32(h + 8, ssrc);
  return std::string(reinterpret_cast<const char*>(h), sizeof h) + payload;
}

// Frames of a source kept as texts; the loop ends when `stopAfter` came.
class Collector : public MediaSink {
public:
  Collector(UsageEnvironment& env, size_t stopAfter, EventLoopWatchVariable* watch)
      : MediaSink(env), m_stopAfter(stopAfter), m_watch(watch)
  {
  }
  std::vector<std::string> frames;

private:
  bool continuePlaying() override
  {
    fSource->getNextFrame(m_buf, sizeof m_buf, after, this, onSourceClosure, this);
    return true;
  }
  static void after(void* self, unsigned size, unsigned, timeval, unsigned)
  {
    Collector* c = static_cast<Collector*>(self);
    c->frames.emplace_back(reinterpret_cast<const char*>(c->m_buf), size);
    if (c->frames.size() >= c->m_stopAfter) *c->m_watch = 1;
    else c->continuePlaying();
  }
  size_t m_stopAfter;
  EventLoopWatchVariable* m_watch;
  uint8_t m_buf[300000];
};

}  // namespace

TEST(Live555Scheduler, WatchByteSetByAnotherThreadEndsTheLoop)
{
  Env e;
  EventLoopWatchVariable watch{0};
  std::promise<void> running;
  // A task due in an hour must not keep the loop waiting: the byte is
  // looked at once per maximum delay.
  TaskToken late = e.scheduler->scheduleDelayedTask(3600LL * 1000000, [](void*) { ADD_FAILURE() << "ran"; }, nullptr);
  e.scheduler->scheduleDelayedTask(0, [](void* p) { static_cast<std::promise<void>*>(p)->set_value(); }, &running);
  std::thread loop([&] { e.scheduler->doEventLoop(&watch); });
  running.get_future().wait();
  watch = 1;
  loop.join();
  e.scheduler->unscheduleDelayedTask(late);
  EXPECT_EQ(late, nullptr);
}

TEST(Live555Scheduler, TasksRunInDueOrderAndUnscheduledOnesNever)
{
  Env e;
  EventLoopWatchVariable watch{0};
  struct Ctx {
    std::string order;
    EventLoopWatchVariable* watch;
  } ctx{"", &watch};
  e.scheduler->scheduleDelayedTask(30000, [](void* c) { static_cast<Ctx*>(c)->order += "b"; }, &ctx);
  e.scheduler->scheduleDelayedTask(0, [](void* c) { static_cast<Ctx*>(c)->order += "a"; }, &ctx);
  TaskToken gone = e.scheduler->scheduleDelayedTask(10000, [](void* c) { static_cast<Ctx*>(c)->order += "x"; }, &ctx);
  e.scheduler->scheduleDelayedTask(60000, [](void* c) {
    static_cast<Ctx*>(c)->order += "c";
    *static_cast<Ctx*>(c)->watch = 1;
  }, &ctx);
  e.scheduler->unscheduleDelayedTask(gone);
  e.scheduler->doEventLoop(&watch);
  EXPECT_EQ(ctx.order, "abc");
}

TEST(Live555Groupsock, UnicastPortHasOneReceiverAndDatagramsArriveWhole)
{
  Env e;
  const int probe = UdpSocket("127.0.0.1", 0);
  const uint16_t port = BoundPort(probe);
  close(probe);
  {
    Groupsock gs(*e.env, Ip("127.0.0.1"), Port(port), 0);
    ASSERT_GE(gs.socketNum(), 0) << e.env->getResultMsg();
    Groupsock second(*e.env, Ip("127.0.0.1"), Port(port), 0);
    EXPECT_LT(second.socketNum(), 0);
    EXPECT_NE(std::string(e.env->getResultMsg()).find("bind"), std::string::npos) << e.env->getResultMsg();
    EXPECT_GE(increaseReceiveBufferTo(*e.env, gs.socketNum(), 100000), 100000u);

    BasicUDPSource* source = BasicUDPSource::createNew(*e.env, &gs);
    ASSERT_NE(source, nullptr);
    EventLoopWatchVariable watch{0};
    Collector sink(*e.env, 2, &watch);
    const int tx = UdpSocket("127.0.0.1", 0);
    const std::string big(1316 * 7, 'G');
    SendTo(tx, "127.0.0.1", port, "first", 5);
    SendTo(tx, "127.0.0.1", port, big.data(), big.size());
    ASSERT_TRUE(sink.startPlaying(*source, nullptr, nullptr));
    e.scheduler->doEventLoop(&watch);
    sink.stopPlaying();
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[0], "first");
    EXPECT_EQ(sink.frames[1], big);
    close(tx);
    Medium::close(source);
  }
  EXPECT_TRUE(BasicUDPSource::createNew(*e.env, nullptr) == nullptr);
}

namespace {

// A reader that stops asking after every `pauseEvery` frames and asks
// again from a task of the loop a millisecond later: what the groupsock
// already took from the socket then waits in its batch, with the socket
// empty. The loop ends when `want` frames came.
class PausingReader : public MediaSink {
public:
  PausingReader(UsageEnvironment& env, size_t want, size_t pauseEvery, EventLoopWatchVariable* watch)
      : MediaSink(env), m_want(want), m_pauseEvery(pauseEvery), m_watch(watch)
  {
  }
  ~PausingReader() override { envir().taskScheduler().unscheduleDelayedTask(m_task); }
  std::vector<std::string> frames;

private:
  bool continuePlaying() override
  {
    fSource->getNextFrame(m_buf, sizeof m_buf, after, this, onSourceClosure, this);
    return true;
  }
  static void after(void* self, unsigned size, unsigned, timeval, unsigned)
  {
    PausingReader* r = static_cast<PausingReader*>(self);
    r->frames.emplace_back(reinterpret_cast<const char*>(r->m_buf), size);
    if (r->frames.size() >= r->m_want) *r->m_watch = 1;
    else if (r->frames.size() % r->m_pauseEvery == 0)
      r->m_task = r->envir().taskScheduler().scheduleDelayedTask(1000, [](void* c) {
        PausingReader* rr = static_cast<PausingReader*>(c);
        rr->m_task = nullptr;
        rr->continuePlaying();
      }, r);
    else r->continuePlaying();
  }
  size_t m_want, m_pauseEvery;
  EventLoopWatchVariable* m_watch;
  TaskToken m_task = nullptr;
  uint8_t m_buf[65536];
};

struct BatchRow {
  const char* name;
  bool rtp;
  size_t pauseEvery;  // the reader's pause; larger than the batch: none
};

class Live555Batch : public ::testing::TestWithParam<BatchRow> {};

}  // namespace

// Datagrams waiting in the socket are taken many to a system call and
// handed out one by one, whole and in their order (the smallest, the
// usual 1316 bytes and the largest IPv4 one); a reader that stops in the
// middle of a batch, the socket empty behind it, still gets the rest.
TEST_P(Live555Batch, ManyDatagramsToACallEachHandedOutWholeInOrder)
{
  const BatchRow& row = GetParam();
  Env e;
  const uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  std::vector<std::string> sent;
  {
    Groupsock gs(*e.env, Ip("127.0.0.1"), Port(port), 0);
    ASSERT_GE(gs.socketNum(), 0) << e.env->getResultMsg();
    increaseReceiveBufferTo(*e.env, gs.socketNum(), 4000000);
    gs.setBatchedReads(true);
    FramedSource* source = row.rtp ? static_cast<FramedSource*>(SimpleRTPSource::createNew(*e.env, &gs, 33, 90000, "video/MP2T"))
                                   : BasicUDPSource::createNew(*e.env, &gs);
    ASSERT_NE(source, nullptr);
    const int tx = UdpSocket("127.0.0.1", 0);
    // All of them wait in the socket before the first read.
    const size_t count = 150;
    for (size_t i = 0; i < count; ++i) {
      const size_t size = i == 7 ? 1 : i == 70 ? 65507 - 12 : 1316;
      std::string payload(size, char('A' + i % 26));
      payload[0] = char(i);
      const std::string datagram = row.rtp ? RtpPacket(33, uint16_t(i), 0x1234, payload) : payload;
      SendTo(tx, "127.0.0.1", port, datagram.data(), datagram.size());
      sent.push_back(payload);
    }
    close(tx);
    const int calls0 = g_recvmmsgCalls, taken0 = g_recvmmsgDatagrams;
    EventLoopWatchVariable watch{0};
    PausingReader reader(*e.env, count, row.pauseEvery, &watch);
    // The deadline: a reader left waiting would wait for ever.
    TaskToken deadline = e.scheduler->scheduleDelayedTask(10000000, [](void* w) {
      *static_cast<EventLoopWatchVariable*>(w) = 1;
    }, &watch);
    ASSERT_TRUE(reader.startPlaying(*source, nullptr, nullptr));
    e.scheduler->doEventLoop(&watch);
    e.scheduler->unscheduleDelayedTask(deadline);
    reader.stopPlaying();
    ASSERT_EQ(reader.frames.size(), count);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(reader.frames[i].size(), sent[i].size()) << i;
      EXPECT_EQ(reader.frames[i], sent[i]) << i;
    }
    EXPECT_EQ(g_recvmmsgDatagrams - taken0, int(count));
    EXPECT_LE(g_recvmmsgCalls - calls0, int((count + Groupsock::kBatchDatagrams - 1) / Groupsock::kBatchDatagrams) + 1);
    EXPECT_FALSE(gs.hasPending());
    Medium::close(source);
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, Live555Batch,
                         ::testing::Values(BatchRow{"udp", false, 1000}, BatchRow{"rtp", true, 1000},
                                           BatchRow{"udpPausing", false, 10}, BatchRow{"rtpPausing", true, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Live555Groupsock, MulticastJoinsSourceSpecificFallsBackAndKeepsItsTtl)
{
  LUMRIX_IN_OWN_NETWORK();
  // The namespace's sender is 10.77.0.1 (its veth address); 10.77.0.9
  // sends nothing.
  struct Row {
    const char* name;
    const char* source;  // null: any-source join
    bool refuseSourceJoin;
    const char* interface;
    bool received, ssm;
  };
  const Row rows[] = {
    {"any source", nullptr, false, "0.0.0.0", true, false},
    {"source-specific, the sender", "10.77.0.1", false, "0.0.0.0", true, true},
    {"source-specific, another source", "10.77.0.9", false, "0.0.0.0", false, true},
    {"source-specific refused: ordinary join", "10.77.0.9", true, "0.0.0.0", true, false},
    {"on the sender's interface", nullptr, false, "10.77.0.1", true, false},
  };
  Env e;
  uint16_t port = 6100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++port;
    g_refuseSourceJoin = r.refuseSourceJoin;
    const in_addr group = Ip("239.1.1.7");
    Groupsock gs = r.source ? Groupsock(*e.env, group, Ip(r.source), Port(port), 7, Ip(r.interface))
                            : Groupsock(*e.env, group, Port(port), 7, Ip(r.interface));
    g_refuseSourceJoin = false;
    ASSERT_GE(gs.socketNum(), 0) << e.env->getResultMsg();
    EXPECT_EQ(gs.isSSM(), r.ssm);
    EXPECT_EQ(gs.port().hostOrder(), port);
    int ttl = 0;
    socklen_t n = sizeof ttl;
    ASSERT_EQ(getsockopt(gs.socketNum(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &n), 0);
    EXPECT_EQ(ttl, 7);
    // A witness joined to the same group and port takes every sender: when
    // it has the datagram, the groupsock has it too unless filtered.
    Groupsock witness(*e.env, group, Port(port), 1);
    ASSERT_GE(witness.socketNum(), 0) << e.env->getResultMsg();
    const int tx = UdpSocket("10.77.0.1", 0);
    ASSERT_GE(tx, 0);
    SendTo(tx, "239.1.1.7", port, "hello group", 11);
    EXPECT_EQ(Take(witness.socketNum(), 5000), "hello group");
    EXPECT_EQ(Take(gs.socketNum(), r.received ? 5000 : 0), r.received ? "hello group" : "");
    close(tx);
  }
}

TEST(Live555FileSource, BlocksOfTheAskedSizeMakeUpTheFile)
{
  char dir[] = "/tmp/live555-file-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/f.bin";
  std::string bytes(215517 * 2 + 1234, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = char(random());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  Env e;
  {
    ByteStreamFileSource* source = ByteStreamFileSource::createNew(*e.env, path.c_str(), 215517, 33);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->fileSize(), bytes.size());
    EventLoopWatchVariable watch{0};
    Collector sink(*e.env, 1000, &watch);
    ASSERT_TRUE(sink.startPlaying(*source, [](void* w) { *static_cast<EventLoopWatchVariable*>(w) = 1; }, &watch));
    e.scheduler->doEventLoop(&watch);
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[0].size(), 215517u);
    EXPECT_EQ(sink.frames[1].size(), 215517u);
    EXPECT_EQ(sink.frames[0] + sink.frames[1] + sink.frames[2], bytes);
    EXPECT_FALSE(source->readError());
    Medium::close(source);
  }
  EXPECT_EQ(ByteStreamFileSource::createNew(*e.env, (std::string(dir) + "/missing").c_str(), 215517), nullptr);
  EXPECT_NE(std::string(e.env->getResultMsg()).find("No such file"), std::string::npos) << e.env->getResultMsg();
  std::filesystem::remove_all(dir);
}

// A test sender's RTP and RTCP sockets: RTP packets of payload type 33 (and
// one of another type, dropped) reach a simple RTP source; its RTCP
// instance's receiver report names the sender's SSRC and is sent to the
// port the sender report came from, or, before any, to the RTP port + 1.
TEST(Live555Rtcp, ReceiverReportsNameTheSendersSsrcAtItsRtcpPort)
{
  struct Row {
    const char* name;
    bool sendSenderReport;
  };
  for (const Row& r : {Row{"after a sender report", true}, Row{"without one", false}}) {
    SCOPED_TRACE(r.name);
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    // The sender's RTP socket on an even port, its RTCP socket on the next.
    int txRtp = -1, txRtcp = -1;
    for (uint16_t p = uint16_t(port + 2); txRtcp < 0 && p < 60000; p = uint16_t(p + 2)) {
      txRtp = UdpSocket("127.0.0.1", p);
      txRtcp = txRtp >= 0 ? UdpSocket("127.0.0.1", uint16_t(p + 1)) : -1;
      if (txRtcp < 0 && txRtp >= 0) close(txRtp);
    }
    ASSERT_GE(txRtcp, 0);
    Env e;
    Groupsock rtpGs(*e.env, Ip("127.0.0.1"), Port(port), 1);
    Groupsock rtcpGs(*e.env, Ip("127.0.0.1"), Port(uint16_t(port + 1)), 1);
    ASSERT_GE(rtpGs.socketNum(), 0);
    ASSERT_GE(rtcpGs.socketNum(), 0);
    SimpleRTPSource* source = SimpleRTPSource::createNew(*e.env, &rtpGs, 33, 90000, "video/MP2T");
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->MIMEtype(), "video/MP2T");
    const std::string cname = HostNameForCNAME(100);
    RTCPInstance* rtcp = RTCPInstance::createNew(*e.env, &rtcpGs, 160, reinterpret_cast<const unsigned char*>(cname.c_str()),
                                                 nullptr, source);
    ASSERT_NE(rtcp, nullptr);
    EXPECT_EQ(rtcp->totSessionBW(), 160u);
    EXPECT_EQ(rtcp->reportInterval(), 5000000);

    const uint32_t senderSsrc = 0x5EEDF00D;
    const std::string ts(188 * 7, 'T');
    for (const auto& p : {RtpPacket(96, 1, senderSsrc, "not a transport stream"), RtpPacket(33, 2, senderSsrc, ts),
                          RtpPacket(33, 4, senderSsrc, ts)})
      SendTo(txRtp, "127.0.0.1", port, p.data(), p.size());
    uint8_t sr[28] = {0x80, 200, 0, 6};
    Put32(sr + 4, senderSsrc);
    Put32(sr + 8, 0xE0000001);   // NTP seconds
    Put32(sr + 12, 0x23450000);  // NTP fraction
    if (r.sendSenderReport) SendTo(txRtcp, "127.0.0.1", uint16_t(port + 1), sr, sizeof sr);

    EventLoopWatchVariable watch{0};
    Collector sink(*e.env, 2, &watch);
    ASSERT_TRUE(sink.startPlaying(*source, nullptr, nullptr));
    std::thread loop([&] { e.scheduler->doEventLoop(&watch); });
    // The two transport-stream payloads end the first loop; the report
    // comes from a second one.
    loop.join();
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[0], ts);
    EXPECT_EQ(source->droppedPackets(), 1u);
    EXPECT_EQ(source->lastDroppedPayloadType(), 96);
    EXPECT_EQ(source->lastReceivedSSRC(), senderSsrc);
    watch = 0;
    std::thread loop2([&] { e.scheduler->doEventLoop(&watch); });
    // The first report comes within 1.5 times half the minimum interval,
    // compensated: under 3.1 s.
    const std::string rr = Take(txRtcp, 10000);
    watch = 1;
    loop2.join();
    ASSERT_GE(rr.size(), 32u + 8u) << "no receiver report at the sender's RTCP port";
    EXPECT_EQ(uint8_t(rr[0]), 0x81);  // one report block
    EXPECT_EQ(uint8_t(rr[1]), 201);
    EXPECT_EQ(Get32(rr, 4), source->SSRC());
    EXPECT_EQ(Get32(rr, 8), senderSsrc);
    EXPECT_EQ(Get32(rr, 12) & 0xFFFFFF, 1u) << "packet 3 of 2..4 was lost";
    EXPECT_EQ(Get32(rr, 16), 4u);           // highest sequence number
    EXPECT_EQ(Get32(rr, 24), r.sendSenderReport ? 0x00012345u : 0u);  // middle of the NTP time
    // The source description with this host's name.
    const size_t sdes = 4 * ((size_t(uint8_t(rr[2])) << 8 | uint8_t(rr[3])) + 1);
    ASSERT_GE(rr.size(), sdes + 10 + cname.size());
    EXPECT_EQ(uint8_t(rr[sdes + 1]), 202);
    EXPECT_EQ(uint8_t(rr[sdes + 8]), 1);  // CNAME
    EXPECT_EQ(rr.substr(sdes + 10, uint8_t(rr[sdes + 9])), cname);
    sink.stopPlaying();
    Medium::close(rtcp);  // says goodbye
    const std::string bye = Take(txRtcp, 5000);
    EXPECT_NE(bye.find(std::string("\x81\xCB", 2)), std::string::npos) << "no goodbye";
    Medium::close(source);
    close(txRtp);
    close(txRtcp);
  }
}

TEST(Live555Rtcp, HostNameIsCutToTheCnameLength)
{
  EXPECT_LE(HostNameForCNAME(100).size(), 100u);
  EXPECT_EQ(HostNameForCNAME(3), HostNameForCNAME(100).substr(0, 3));
}
