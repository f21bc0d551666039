// Real-time scheduling on the IP video board: with real time allowed (the
// DisableRealTime setting 0) only the board's own named threads ask for it;
// where the system refuses it they keep the normal policy and the log says
// so once; no thread of the process that was there before changes its
// policy (the process is never made real-time), and threads the board's
// threads start do not inherit theirs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "devio.h"
#include "fakeboard.h"
#include "../ipvideo/ipvideostore.h"
#include "kvconfigkeys.h"
#include "st2110loopback.h"
#include "toolrun.h"

namespace {

// Each thread of the process: its name and scheduling policy.
struct Task {
  std::string name;
  int policy;
  int nice;
};
std::map<pid_t, Task> tasks()
{
  std::map<pid_t, Task> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const pid_t tid = pid_t(atoi(e->d_name));
    if (tid <= 0) continue;
    std::ifstream comm("/proc/self/task/" + std::string(e->d_name) + "/comm");
    Task t;
    std::getline(comm, t.name);
    t.policy = sched_getscheduler(tid);
    errno = 0;
    t.nice = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno) continue;
    if (t.policy >= 0) out[tid] = t;
  }
  closedir(d);
  return out;
}
bool boardThread(const std::string& name) { return name.rfind("Devio::IPVideo", 0) == 0 || name.rfind("Devio::videoip", 0) == 0; }

// A UDP port of the loopback held for the test (the board's flows go there).
struct HeldPort {
  HeldPort()
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~HeldPort()
  {
    if (fd >= 0) close(fd);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int fd = -1;
  uint16_t port = 0;
};

class IpVideoPriority : public IpVideoStoreTest {
protected:
  // The board's video receive flow on loopback, in the format sendOn set.
  static void receiveOn(uint16_t vport)
  {
    const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
    setDword(ip.c_str(), "VideoType", 1);
    setText(ip.c_str(), "ReceiveDestinationIp", "127.0.0.1");
    setDword(ip.c_str(), "ReceiveDestinationPort", vport);
    setDword(ip.c_str(), "ReceiveFlags", 10);
  }
};

bool realTime(int policy) { return policy == SCHED_RR || policy == SCHED_FIFO; }
bool netThread(const std::string& name) { return name.rfind("kvnetio", 0) == 0; }
// The Rivermax senders raise themselves to their streams' thread priority.
bool raisedByItsSettings(const std::string& name) { return name == "kvnetioSend-riv"; }

// Recording starts the network receiver and playing the sender, each from a
// real-time board thread: their threads (and anything they start) run under
// the normal policy, as does every thread not named for real time.
TEST_F(IpVideoPriority, OnlyTheBoardsNamedThreadsAskForRealTime)
{
  struct Case {
    const char* name;
    uint32_t openFlags;
    bool play;
  };
  constexpr Case kCases[] = {{"record", 0, false}, {"play", 3, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableRealTime", 0);
    const HeldPort video, audio;
    ASSERT_NE(video.port, 0);
    ASSERT_NE(audio.port, 0);
    // The receiver binds its port itself: one free, not held.
    const uint16_t incoming = st2110test::freeUdpPorts().first;
    ASSERT_NE(incoming, 0);
    sendOn(0x21A04219u, 10, video.port, audio.port);
    receiveOn(incoming);
    LogCapture log;
    const std::map<pid_t, Task> before = tasks();
    AvHandle* h = avOpen(1, c.openFlags, 0, nullptr, nullptr, 0, nullptr);
    HandleCloser closer{h};
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->videoBoards[0], nullptr);
    ASSERT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_IPVIDEO);
    if (c.play) {
      const uint32_t bytes = h->videoBoards[0]->m_vid.bmi.sizeImage;
      for (int n = 0; n < 4; ++n) {
        DFRAME* v = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, bytes), 0u) << n;
        memset(v->data, 0x40, bytes);
        v->length = bytes;
        ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << n;
      }
    }
    MEDIACMD run;
    initMediaCmd(&run, c.play ? 2 : 4);
    avSetMode(&h, &run);
    // Each board thread has asked once it runs (real time granted, or the
    // refusal logged) and the network threads have started and settled.
    const char* const refused = "real-time priority not permitted";
    std::map<pid_t, Task> now;
    std::string raised;
    const bool settled = lumrixtest::waitFor(
        [&] {
          now = tasks();
          size_t named = 0, net = 0;
          raised.clear();
          for (const auto& t : now) {
            if (boardThread(t.second.name)) {
              ++named;
              if (t.second.policy != SCHED_RR && log.count(refused) == 0) return false;
            } else if (realTime(t.second.policy) && !raisedByItsSettings(t.second.name)) {
              raised += " " + t.second.name + "(" + std::to_string(t.first) + ")";
            }
            if (netThread(t.second.name)) ++net;
          }
          return named >= 1 && net >= 1 && raised.empty();
        },
        std::chrono::seconds(10));
    std::string seen;
    for (const auto& t : now) seen += " " + t.second.name + "/" + std::to_string(t.second.policy);
    EXPECT_TRUE(settled) << "real-time threads not named for it:" << (raised.empty() ? " none" : raised)
                         << "\nthreads (name/policy):" << seen << "\n"
                         << log.text();
    for (const auto& t : now) {
      SCOPED_TRACE(t.second.name + " " + std::to_string(t.first) + (before.count(t.first) ? " (before)" : " (new)"));
      if (boardThread(t.second.name)) {
        EXPECT_TRUE(t.second.policy == SCHED_RR || t.second.policy == SCHED_OTHER);
        continue;
      }
      if (!raisedByItsSettings(t.second.name)) {
        EXPECT_FALSE(realTime(t.second.policy));
      }
      if (before.count(t.first)) {
        // The test's own threads and every other thread of the process
        // keep their policy.
        EXPECT_EQ(t.second.policy, before.at(t.first).policy);
        EXPECT_EQ(t.second.nice, before.at(t.first).nice);
      }
    }
    EXPECT_EQ(sched_getscheduler(0), before.at(gettid()).policy);
    EXPECT_LE(log.count(refused), 1u);
    avClose(&h);
  }
}

}  // namespace
