// Real-time scheduling on the IP video board: with real time allowed (the
// DisableRealTime setting 0) only the board's own named threads ask for it;
// where the system refuses it they keep the normal policy and the log says
// so once; no thread of the process that was there before changes its
// policy (the process is never made real-time).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "devio.h"
#include "fakeboard.h"
#include "../ipvideo/ipvideostore.h"
#include "kvconfigkeys.h"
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

class IpVideoPriority : public IpVideoStoreTest {};

TEST_F(IpVideoPriority, OnlyTheBoardsNamedThreadsAskForRealTime)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableRealTime", 0);
  const HeldPort video, audio;
  ASSERT_NE(video.port, 0);
  ASSERT_NE(audio.port, 0);
  sendOn(0x21A04219u, 10, video.port, audio.port);
  LogCapture log;
  const std::map<pid_t, Task> before = tasks();
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  HandleCloser closer{h};
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->videoBoards[0], nullptr);
  ASSERT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_IPVIDEO);
  // Each board thread has asked once it runs: real time granted, or the
  // refusal logged.
  const char* const refused = "real-time priority not permitted";
  std::map<pid_t, Task> now;
  ASSERT_TRUE(lumrixtest::waitFor([&] {
    now = tasks();
    size_t named = 0;
    for (const auto& t : now) {
      if (!boardThread(t.second.name)) continue;
      ++named;
      if (t.second.policy != SCHED_RR && log.count(refused) == 0) return false;
    }
    return named >= 1;
  })) << log.text();
  for (const auto& t : now) {
    SCOPED_TRACE(t.second.name + " " + std::to_string(t.first) + (before.count(t.first) ? " (before)" : " (new)"));
    if (boardThread(t.second.name)) {
      EXPECT_TRUE(t.second.policy == SCHED_RR || t.second.policy == SCHED_OTHER);
    } else if (before.count(t.first)) {
      // The test's own threads and every other thread of the process keep
      // their policy. (Threads a board thread starts, such as the network
      // receiver's, inherit its policy: not looked at here.)
      EXPECT_EQ(t.second.policy, before.at(t.first).policy);
      EXPECT_EQ(t.second.nice, before.at(t.first).nice);
    }
  }
  EXPECT_EQ(sched_getscheduler(0), before.at(gettid()).policy);
  EXPECT_LE(log.count(refused), 1u);
  avClose(&h);
}

}  // namespace
