// The PTP follower against a master of the test's own on loopback (its
// clock five seconds ahead of the system's): the follower finds it, takes
// its domain, identity and address, and reads its time within 1 ms, also
// through the clock selector; messages forged from another port identity,
// or answering another requester, change nothing; a follower of domain 3
// finds no master of domain 0. The clock block holds the last round the
// master answered; the date and time texts are date(1)'s.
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
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvnetio.h"
#include "kvnetioptp.h"
#include "kvos.h"
#include "toolrun.h"

namespace {

constexpr int64_t kAhead = 5000000000ll;  // the master's clock against the system's
const uint8_t kMasterId[10] = {0x00, 0x0C, 0x17, 0xFF, 0xFE, 0x88, 0x1A, 0x23, 0x00, 0x01};
const uint8_t kForgerId[10] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x66, 0x00, 0x01};
// The master is a boundary clock: its Announce names the grandmaster
// behind it, not its own identity.
const uint8_t kGrandmasterId[8] = {0xAC, 0xDE, 0x48, 0xFF, 0xFE, 0x12, 0x34, 0x56};
const uint8_t kForgedGrandmasterId[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x77};

// What the master and the forger announce of their grandmasters.
struct Announce {
  const uint8_t* grandmaster;
  uint8_t priority1, clockClass, accuracy;
  uint16_t variance;
  uint8_t priority2;
  uint16_t stepsRemoved;
  uint8_t timeSource;
  int16_t utcOffset;
  uint8_t flags;  // flagField's second byte
};
// GPS-locked, within 100 ns, UTC offset valid, PTP timescale, traceable.
const Announce kAnnounce{kGrandmasterId, 100, 6, 0x21, 0x4E5D, 90, 1, 0x20, 37, 0x3C};
const Announce kForgedAnnounce{kForgedGrandmasterId, 1, 7, 0x31, 0x1111, 2, 5, 0x50, 12, 0x00};

int64_t masterNow()
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec + kAhead;
}



void putStamp(uint8_t* p, int64_t ns)
{
  const uint64_t s = uint64_t(ns) / 1000000000ull;
  const uint32_t n = uint32_t(uint64_t(ns) % 1000000000ull);
  for (int i = 0; i < 6; ++i) p[i] = uint8_t(s >> (8 * (5 - i)));
  for (int i = 0; i < 4; ++i) p[6 + i] = uint8_t(n >> (8 * (3 - i)));
}

void header(uint8_t* m, uint8_t type, uint16_t length, uint8_t domain, bool twoStep, const uint8_t* id, uint16_t seq)
{
  memset(m, 0, length);
  m[0] = type;
  m[1] = 2;
  m[2] = uint8_t(length >> 8);
  m[3] = uint8_t(length);
  m[4] = domain;
  m[6] = twoStep ? 0x02 : 0x00;
  memcpy(m + 20, id, 10);
  m[30] = uint8_t(seq >> 8);
  m[31] = uint8_t(seq);
}

// A master sending Sync every 50 ms to the follower's event port and
// answering its Delay_Req, and an Announce every eighth Sync, with a forger
// that sends the same messages from another port identity (and to another
// requester), 100 s off and naming another grandmaster.
struct Master {
  Master(uint16_t port, uint8_t domain, bool twoStep) : port(port), domain(domain), twoStep(twoStep)
  {
    event = lumrixtest::loopbackUdpSocket(0);
    general = lumrixtest::loopbackUdpSocket(0);
    thread = std::thread([this] { run(); });
  }
  ~Master()
  {
    halt();
    close(event);
    close(general);
  }
  // Sends no more; what it sent last is then read without a lock.
  void halt()
  {
    stop = true;
    if (thread.joinable()) thread.join();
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
    uint16_t seq = 1;
    while (!stop) {
      uint8_t m[64];
      const int64_t forged = -100000000000ll;
      if (seq % 8 == 1) {
        // Announce (64 bytes): the forger's names other values in every
        // field.
        for (const auto& [id, a] : {std::pair{kForgerId, &kForgedAnnounce}, std::pair{kMasterId, &kAnnounce}}) {
          header(m, 0x0B, 64, domain, false, id, seq);
          m[7] = uint8_t(a->flags);
          m[44] = uint8_t(a->utcOffset >> 8);
          m[45] = uint8_t(a->utcOffset);
          m[47] = a->priority1;
          m[48] = a->clockClass;
          m[49] = a->accuracy;
          m[50] = uint8_t(a->variance >> 8);
          m[51] = uint8_t(a->variance);
          m[52] = a->priority2;
          memcpy(m + 53, a->grandmaster, 8);
          m[61] = uint8_t(a->stepsRemoved >> 8);
          m[62] = uint8_t(a->stepsRemoved);
          m[63] = a->timeSource;
          sendTo(general, m, 64, uint16_t(port + 1));
        }
      }
      // One-step Syncs carry the time themselves; a forged one goes first.
      header(m, 0x00, 44, domain, twoStep, kForgerId, seq);
      putStamp(m + 34, masterNow() + forged);
      if (twoStep) sendTo(general, m, 44, uint16_t(port + 1));  // a Follow_Up-less stray on the general port
      header(m, 0x00, 44, domain, twoStep, kMasterId, seq);
      const int64_t t1 = masterNow();
      putStamp(m + 34, t1);
      syncTimes[seq % 64] = t1;
      sendTo(event, m, 44, port);
      ++syncs;
      if (twoStep) {
        header(m, 0x08, 44, domain, false, kForgerId, seq);
        putStamp(m + 34, t1 + forged);
        sendTo(general, m, 44, uint16_t(port + 1));
        header(m, 0x08, 44, domain, false, kMasterId, seq);
        putStamp(m + 34, t1);
        sendTo(general, m, 44, uint16_t(port + 1));
      }
      // The Delay_Req, within the period.
      pollfd p{event, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        uint8_t req[128];
        const ssize_t n = recv(event, req, sizeof req, 0);
        const int64_t t4 = masterNow();
        if (n >= 44 && (req[0] & 0x0F) == 1) {
          ++requests;
          const uint16_t rseq = uint16_t(req[30] << 8 | req[31]);
          // Forged answers: from another identity, and to another requester.
          header(m, 0x09, 54, domain, false, kForgerId, rseq);
          putStamp(m + 34, t4 + forged);
          memcpy(m + 44, req + 20, 10);
          sendTo(general, m, 54, uint16_t(port + 1));
          header(m, 0x09, 54, domain, false, kMasterId, rseq);
          putStamp(m + 34, t4 + forged);
          memcpy(m + 44, kForgerId, 10);
          sendTo(general, m, 54, uint16_t(port + 1));
          header(m, 0x09, 54, domain, false, kMasterId, rseq);
          putStamp(m + 34, t4);
          memcpy(m + 44, req + 20, 10);
          sendTo(general, m, 54, uint16_t(port + 1));
          lastSeq = rseq;
          lastT1 = syncTimes[rseq % 64];
          lastT4 = t4;
          memcpy(lastRequest, req, 44);
          // Wait out the period.
          pollfd none{-1, 0, 0};
          poll(&none, 0, 40);
        }
      }
      ++seq;
    }
  }
  uint16_t port;
  uint8_t domain;
  bool twoStep;
  int event = -1, general = -1;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> syncs{0}, requests{0};
  // The last round answered (read after halt()).
  int64_t syncTimes[64] = {};
  uint16_t lastSeq = 0;
  int64_t lastT1 = 0, lastT4 = 0;
  uint8_t lastRequest[44] = {};
  std::thread thread;
};

int64_t offFromMaster(uint64_t t) { return int64_t(t) - masterNow(); }

// The smallest offset of a few readings: a reader preempted between the two
// clocks (common under the thread checker) must not count as the clock's.
template <class Clock>
int64_t settledOffset(Clock clock)
{
  int64_t best = INT64_MAX;
  for (int i = 0; i < 5; ++i) {
    const int64_t off = offFromMaster(clock());
    if (std::llabs(off) < std::llabs(best)) best = off;
  }
  return best;
}

// Whether `clock` comes within 1 ms of the master while the master goes on
// (30 s at most). Each round's stamps are taken in user space, so a round
// preempted on a loaded machine leaves the follower off by that delay until
// the next round: the follower must get there, not be there at one given
// reading. Every reading meanwhile stays within 1 s, so a forgery (100 s
// off) taken even for one round shows; `worst` is the largest offset read.
template <class Clock>
bool reachesTheMaster(Clock clock, int64_t* worst)
{
  *worst = 0;
  return lumrixtest::waitFor(
      [&] {
        const int64_t off = settledOffset(clock);
        if (std::llabs(off) > std::llabs(*worst)) *worst = off;
        return std::llabs(*worst) < 1000000000ll && std::llabs(off) < 1000000ll;
      },
      std::chrono::seconds(30)) && std::llabs(*worst) < 1000000000ll;
}

uint64_t blockStamp(int64_t ns)
{
  return (uint64_t(ns) / 1000000000ull & 0xFFFFFFFFull) << 32 | uint64_t(ns) % 1000000000ull;
}

int64_t fromBlockStamp(uint64_t v) { return int64_t((v >> 32) * 1000000000ull + (v & 0xFFFFFFFFull)); }

// The follower's clock block against the last round the master answered:
// its stamps are that round's, and the master's time read from the block
// (Delay_Req arrival plus the local time since the round's midpoint) is
// within half the round trip of the master's clock.
void expectBlockOfLastRound(PtpClockState* h, Master& master, bool twoStep)
{
  master.halt();
  ASSERT_NE(master.lastT4, 0);
  PtpClockStats st{};
  const bool caught = lumrixtest::waitFor(
      [&] { return kvPTPGetStats(h, &st) == 0 && st.t4 == blockStamp(master.lastT4); }, std::chrono::seconds(10));
  ASSERT_TRUE(caught) << "block T4 " << st.t4 << ", the master's last " << blockStamp(master.lastT4);
  EXPECT_EQ(st.t1, blockStamp(master.lastT1));
  const uint64_t sec = uint64_t(master.lastT4) / 1000000000ull;
  EXPECT_EQ(st.refSecondsHigh, uint16_t(sec >> 32));
  EXPECT_EQ(st.refSecondsLow, uint32_t(sec));
  EXPECT_EQ(st.refNanoseconds, uint32_t(uint64_t(master.lastT4) % 1000000000ull));
  EXPECT_EQ(st.spare, 0);
  EXPECT_EQ(st.secondsCorrection, 0);
  int64_t delay = -1;
  EXPECT_EQ(kvPTPGetOffset_Nano(h, &delay), 0);
  EXPECT_EQ(st.pathDelay, delay);
  EXPECT_GE(delay, 0);
  EXPECT_LT(delay, 1000000000ll);
  EXPECT_LT(st.t2Local, st.t3Local);
  EXPECT_LT(st.t3Local, st.localReference);
  const int64_t before = int64_t(kvOSGetNano());
  const int64_t m = masterNow();
  const int64_t after = int64_t(kvOSGetNano());
  const int64_t fromBlock = fromBlockStamp(st.t4) + (before - st.localReference);
  EXPECT_LE(std::llabs(fromBlock - m), (st.localReference - st.t3Local) + (after - before) + 1000000)
      << "half round trip " << st.localReference - st.t3Local;
  // The Delay_Req sent is the one the call builds, with the Follow_Up's
  // time from a two-step master; it names us, not the master.
  uint8_t built[54];
  ASSERT_EQ(kvPTPInit_DelayRequestPacket(h, master.lastSeq, built), built);
  EXPECT_EQ(memcmp(built, master.lastRequest, 34), 0);
  EXPECT_NE(memcmp(master.lastRequest + 20, kMasterId, 10), 0);
  uint8_t origin[10] = {};
  if (twoStep) putStamp(origin, master.lastT1);
  EXPECT_EQ(memcmp(master.lastRequest + 34, origin, 10), 0);
}

// The date and time texts of the follower's time equal date(1)'s of the
// same second, the hundredths between those read around the call.
void expectDateAndTimeTexts(PtpClockState* h)
{
  uint64_t s0 = 0, n0 = 0, s1 = 1, n1 = 0;
  char date[64] = "", time[64] = "";
  ASSERT_TRUE(lumrixtest::waitFor([&] {
    kvPTPGetTime_Nano(h, &s0, &n0);
    EXPECT_EQ(kvPTPGetTime_DateTimeString(h, date, time), 0);
    kvPTPGetTime_Nano(h, &s1, &n1);
    return s0 == s1;
  }));
  const std::string want = lumrixtest::run("date -d @" + std::to_string(s0) + " '+%A, %B %-d, %Y |%H:%M:%S'");
  const size_t bar = want.find('|');
  ASSERT_NE(bar, std::string::npos) << want;
  EXPECT_EQ(std::string(date), want.substr(0, bar - 1) + " ");
  const std::string t(time);
  ASSERT_EQ(t.size(), 12u) << t;
  EXPECT_EQ(t.substr(0, 8), want.substr(bar + 1, 8));
  EXPECT_EQ(t[8], '.');
  EXPECT_EQ(t[11], ' ');
  const int hundredths = atoi(t.substr(9, 2).c_str());
  EXPECT_GE(hundredths, int(n0 / 10000000ull)) << t;
  EXPECT_LE(hundredths, int(n1 / 10000000ull)) << t;
}

struct Step {
  const char* name;
  bool twoStep;
};
void PrintTo(const Step& s, std::ostream* os) { *os << s.name; }

class PtpFollower : public ::testing::TestWithParam<Step> {};

}  // namespace

TEST_P(PtpFollower, FollowsTheMasterWithinOneMillisecondIgnoringForgeries)
{
  const uint16_t port = lumrixtest::freeUdpPortPair();
  ASSERT_NE(port, 0);
  setenv("LUMRIX_PTP_EVENT_PORT", std::to_string(port).c_str(), 1);
  kvPTPSetTargetDomain(nullptr, -1);
  PtpClockState* h = kvPTPStart("127.0.0.1");
  ASSERT_TRUE(h);
  char text[64] = "";
  EXPECT_EQ(kvPTPGetStatus(h, text), -1);
  EXPECT_STREQ(text, "PTP NOT Found");
  EXPECT_EQ(kvPTPGetGrandmasterID(h, text), -1);  // none announced yet
  EXPECT_STREQ(text, "");
  int32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(kvPTPGetInfo(h, &a, &b, &c), -1);  // nothing known yet
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({160, 255, 254}));
  PtpAnnounceInfo info{};
  EXPECT_EQ(kvPTPGetAnnounce(h, &info), -1);
  EXPECT_LT(std::llabs(settledOffset([&] { return kvPTPGetTime_Nano64(h); }) + kAhead), 50000000ll);  // system time before
  Master master(port, 0, GetParam().twoStep);
  const bool close = lumrixtest::waitFor(
      [&] { return master.requests > 3 && std::llabs(settledOffset([&] { return kvPTPGetTime_Nano64(h); })) < 1000000; },
      std::chrono::seconds(30));
  EXPECT_TRUE(close) << offFromMaster(kvPTPGetTime_Nano64(h)) << " ns off";
  EXPECT_EQ(kvPTPGetStatus(nullptr, text), 0);
  EXPECT_STREQ(text, "PTPv2 Found");
  kvPTPGetDomain(h, text);
  EXPECT_STREQ(text, "0");
  kvPTPGetSourcePortID(h, text);
  EXPECT_STREQ(text, "00-0C-17-FF-FE-88-1A-23.00001");
  kvPTPGetIPAddress(h, text);
  EXPECT_STREQ(text, "127.0.0.1");
  // The grandmaster the followed port announces, never the forger's.
  EXPECT_TRUE(lumrixtest::waitFor([&] { return kvPTPGetGrandmasterID(nullptr, text) == 0; }, std::chrono::seconds(30)));
  EXPECT_STREQ(text, "AC-DE-48-FF-FE-12-34-56");
  // The rest of that port's Announce, never the forger's.
  EXPECT_EQ(kvPTPGetInfo(nullptr, &a, &b, &c), 0);
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({0x20, 6, 0x21}));
  ASSERT_EQ(kvPTPGetAnnounce(h, &info), 0);
  EXPECT_EQ(std::vector<int32_t>({info.priority1, info.clockClass, info.clockAccuracy, info.offsetScaledLogVariance,
                                  info.priority2, info.stepsRemoved, info.timeSource, info.currentUtcOffset,
                                  info.utcOffsetValid, info.ptpTimescale, info.timeTraceable, info.frequencyTraceable}),
            std::vector<int32_t>({100, 6, 0x21, 0x4E5D, 90, 1, 0x20, 37, 1, 1, 1, 1}));
  EXPECT_EQ(memcmp(info.grandmaster, kGrandmasterId, 8), 0);
  // More rounds, forgeries among them, keep it there: no reading strays
  // while ten more rounds go, and it is within 1 ms again after them.
  const uint32_t seen = master.requests;
  int64_t worst = 0;
  const auto stays = [&] {
    const int64_t off = settledOffset([&] { return kvPTPGetTime_Nano64(h); });
    if (std::llabs(off) > std::llabs(worst)) worst = off;
    return master.requests > seen + 10;
  };
  EXPECT_TRUE(lumrixtest::waitFor(stays, std::chrono::seconds(30))) << "the master's rounds stopped";
  EXPECT_LT(std::llabs(worst), 1000000000ll) << "a forged round was taken";
  EXPECT_TRUE(reachesTheMaster([&] { return kvPTPGetTime_Nano64(h); }, &worst)) << worst << " ns off at worst";
  uint64_t s = 0, n = 0;
  EXPECT_EQ(kvPTPGetTime_Nano(h, &s, &n), 0);
  EXPECT_LT(n, 1000000000ull);
  EXPECT_TRUE(reachesTheMaster(
      [&] {
        kvPTPGetTime_Nano(h, &s, &n);
        EXPECT_LT(n, 1000000000ull);
        return s * 1000000000ull + n;
      },
      &worst))
      << worst << " ns off at worst";
  // The selector follows.
  ASSERT_EQ(kvnetioSetPtpClockType(NETIO_CLOCK_PTP), 0);
  EXPECT_TRUE(reachesTheMaster([] { return kvnetioGetTimeNano(); }, &worst)) << worst << " ns off at worst";
  ASSERT_EQ(kvnetioSetPtpClockType(NETIO_CLOCK_LOCAL), 0);
  expectDateAndTimeTexts(h);
  expectBlockOfLastRound(h, master, GetParam().twoStep);
  EXPECT_EQ(kvPTPEnd(h), 0);
  EXPECT_EQ(kvPTPGetStatus(h, text), -100);
  EXPECT_EQ(kvPTPGetStatus(nullptr, text), -1);  // the default went with it
  EXPECT_EQ(kvPTPGetGrandmasterID(h, text), -1);
  EXPECT_EQ(kvPTPGetInfo(h, &a, &b, &c), -1);
  EXPECT_EQ(kvPTPGetAnnounce(h, &info), -1);
  unsetenv("LUMRIX_PTP_EVENT_PORT");
}

INSTANTIATE_TEST_SUITE_P(Masters, PtpFollower, ::testing::Values(Step{"two_step", true}, Step{"one_step", false}),
                         [](const ::testing::TestParamInfo<Step>& i) { return std::string(i.param.name); });

TEST(PtpFollowerDomain, AnotherDomainIsNotFound)
{
  const uint16_t port = lumrixtest::freeUdpPortPair();
  ASSERT_NE(port, 0);
  setenv("LUMRIX_PTP_EVENT_PORT", std::to_string(port).c_str(), 1);
  kvPTPSetTargetDomain(nullptr, 3);
  PtpClockState* h = kvPTPStart("127.0.0.1");
  ASSERT_TRUE(h);
  EXPECT_EQ(kvPTPGetTargetDomain(h), 3);
  {
    Master master(port, 0, true);
    lumrixtest::waitFor([&] { return master.syncs > 20; }, std::chrono::seconds(10));
    char text[64] = "";
    EXPECT_EQ(kvPTPGetStatus(h, text), -1);
    EXPECT_STREQ(text, "PTP NOT Found");
    EXPECT_EQ(master.requests, 0u);
    EXPECT_LT(std::llabs(settledOffset([&] { return kvPTPGetTime_Nano64(h); }) + kAhead), 50000000ll);
  }
  EXPECT_EQ(kvPTPEnd(h), 0);
  kvPTPSetTargetDomain(nullptr, -1);
  unsetenv("LUMRIX_PTP_EVENT_PORT");
}

TEST(PtpArithmetic, ExamplesAndFrameAlignment)
{
  EXPECT_EQ(kvSecNanoToMs(5, 250000000), 5250u);
  EXPECT_EQ(kvPTPEnd(nullptr), -1);
  EXPECT_EQ(kvPTPCalcClock_Offset(nullptr, 1, 4, 2, 7), 0);  // no follower at all
  PtpClockState* h = kvPTPStart("127.0.0.1");
  ASSERT_TRUE(h);
  EXPECT_EQ(kvPTPCalcClock_Offset(h, 1, 4, 2, 7), 4);
  // Frame starts stay on their grid with nanoseconds below a second, also
  // for 1000/1001 rates.
  for (int64_t duration : {40000000ll, 33366667ll, 16683333ll, 20000000ll}) {
    uint64_t s = 0, n = 0;
    // The clock read before the call: a preemption after it (a loaded
    // machine) cannot make the frame start look older than it is.
    const uint64_t before = kvGetTime_Nano64();
    const uint32_t ms = kvPTPGetFrame_Nano(h, &s, &n, duration);
    EXPECT_LT(n, 1000000000ull) << duration;
    EXPECT_EQ((s * 1000000000ull + n) % uint64_t(duration), 0u) << duration;
    EXPECT_EQ(ms, kvSecNanoToMs(uint32_t(s), n)) << duration;
    EXPECT_LE(int64_t(before - (s * 1000000000ull + n)), duration + 5000000) << duration;
  }
  EXPECT_EQ(kvPTPEnd(h), 0);
}

TEST(PtpFixedTexts, GrandmasterInfoTargetTextAndSockets)
{
  char text[64] = "";
  int32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(kvPTPGetGrandmasterID(nullptr, text), -1);  // no follower at all
  EXPECT_EQ(kvPTPGetInfo(nullptr, &a, &b, &c), -1);
  const std::string longText(200, 'm');
  EXPECT_EQ(kvPTPSetTargetMacAddress(nullptr, longText.c_str()), 0);
  EXPECT_EQ(std::string(kvPTPGetTargetMacAddress(nullptr)), longText.substr(0, 127));  // the remembered one
  const uint16_t port = lumrixtest::freeUdpPortPair();
  ASSERT_NE(port, 0);
  setenv("LUMRIX_PTP_EVENT_PORT", std::to_string(port).c_str(), 1);
  PtpClockState* h = kvPTPStart("127.0.0.1");
  ASSERT_TRUE(h);
  EXPECT_EQ(std::string(kvPTPGetTargetMacAddress(h)), longText.substr(0, 127));  // given to the new follower
  EXPECT_EQ(kvPTPSetTargetMacAddress(h, nullptr), 0);
  EXPECT_STREQ(kvPTPGetTargetMacAddress(h), "");
  EXPECT_EQ(kvPTPGetGrandmasterID(h, text), -1);  // no master: no grandmaster
  EXPECT_STREQ(text, "");
  EXPECT_EQ(kvPTPGetInfo(h, &a, &b, &c), -1);  // no master: nothing known
  EXPECT_EQ(a, 160);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(c, 254);
  EXPECT_EQ(kvPTPGetVersion(h, text), 0);
  EXPECT_STREQ(text, "PTPv0");  // no Sync yet
  PtpClockStats st{};
  st.t1 = 1;
  EXPECT_EQ(kvPTPGetStats(h, &st), 0);
  EXPECT_EQ(st.t1, 0u);
  EXPECT_EQ(st.localReference, 0);
  EXPECT_EQ(kvPTPGetStats(h, nullptr), -1);
  // The set-up call opens a pair of its own (the follower's sockets share
  // the ports); an unknown interface opens none.
  int event = -1, general = -1;
  ASSERT_EQ(kvPTPInit_Net(h, &event, &general, "127.0.0.1"), 0);
  sockaddr_in e{}, g{};
  socklen_t len = sizeof e;
  getsockname(event, reinterpret_cast<sockaddr*>(&e), &len);
  len = sizeof g;
  getsockname(general, reinterpret_cast<sockaddr*>(&g), &len);
  EXPECT_EQ(ntohs(e.sin_port), port);
  EXPECT_EQ(ntohs(g.sin_port), port + 1);
  close(event);
  close(general);
  EXPECT_EQ(kvPTPInit_Net(h, &event, &general, "nosuch-if0"), -1);
  EXPECT_EQ(event, -1);
  EXPECT_EQ(general, -1);
  uint64_t s = 0, n = 0;
  const uint32_t ms = kvPTPGetFrameLocal_Nano(h, &s, &n, 40000000);
  EXPECT_EQ(ms, kvSecNanoToMs(uint32_t(s), n));
  EXPECT_EQ(n % 40000000ull, 0u);
  EXPECT_EQ(kvPTPEnd(h), 0);
  EXPECT_EQ(kvPTPInit_DelayRequestPacket(nullptr, 1, reinterpret_cast<uint8_t*>(text)), nullptr);
  kvPTPSetTargetMacAddress(nullptr, "");
  unsetenv("LUMRIX_PTP_EVENT_PORT");
}
