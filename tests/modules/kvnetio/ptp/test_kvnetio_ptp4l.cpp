// The PTP follower against linuxptp's ptp4l (software time stamps, the
// system clock as its own) across a veth pair: ptp4l in a network
// namespace of the test's own, the follower in another one made for its
// thread, so the host's network is left alone. The follower finds a PTPv2
// master of domain 0 and reads its time, the system clock, within 1 ms,
// also through the clock selector, and names the grandmaster that ptp4l's
// own management (pmc) names, with the clock quality and time properties
// its Announce carries.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvnetio.h"
#include "kvnetioptp.h"
#include "ptp4lpmc.h"
#include "toolrun.h"

namespace {

int64_t realtimeNs()
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

bool sh(const std::string& cmd) { return system(cmd.c_str()) == 0; }

}  // namespace

TEST(PtpFollowerPtp4l, FindsThePtp4lMasterAndReadsItsTime)
{
  LUMRIX_NEED_TOOLS("ptp4l", "pmc", "ip");
  const std::string tag = std::to_string(getpid() % 100000);
  const std::string ns = "lumrix-ptp-" + tag, ours = "lxa" + tag, theirs = "lxb" + tag;
  const std::string log = "/tmp/lumrix-ptp4l-" + tag + ".log";
  // A grandmaster unlike ptp4l's defaults (and unlike the follower's
  // "nothing known" answer) in every field the Announce carries.
  const std::string config = "/tmp/lumrix-ptp4l-" + tag + ".cfg";
  {
    std::ofstream cfg(config);
    cfg << "[global]\npriority1 100\npriority2 90\nclockClass 13\nclockAccuracy 0x22\n"
           "offsetScaledLogVariance 0x4E5D\ntimeSource 0x20\nutc_offset 37\n";
  }
  std::map<std::string, long> parent, times, current;
  int32_t info[3] = {0, 0, 0};
  PtpAnnounceInfo announce{};
  int32_t announced = -1;
  std::string failure;
  bool unshared = false, found = false;
  char status[64] = "", domain[16] = "", gm[64] = "";
  std::string pmcGm;
  int64_t off = 0, selectorOff = 0;
  // Everything on one thread of its own network namespace: the follower's
  // thread and the commands it starts are made there too.
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    unshared = true;
    if (!sh("ip netns add " + ns) || !sh("ip link add " + ours + " type veth peer name " + theirs) ||
        !sh("ip link set " + theirs + " netns " + ns) || !sh("ip addr add 10.80.0.1/24 dev " + ours) ||
        !sh("ip link set " + ours + " up") ||
        !sh("ip netns exec " + ns + " sh -c 'ip addr add 10.80.0.2/24 dev " + theirs + " && ip link set " + theirs +
            " up && ip link set lo up'")) {
      failure = "the veth pair could not be made";
      sh("ip netns del " + ns + " 2>/dev/null");
      return;
    }
    const pid_t master = fork();
    if (master == 0) {
      const std::string cmd = "exec ip netns exec " + ns + " ptp4l -4 -S -m -f " + config + " " +
                              lumrixtest::ptp4lSocketOption(tag) +
                              " -i " + theirs + " >" + log + " 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
      _exit(127);
    }
    PtpClockState* h = kvPTPStart("10.80.0.1");
    if (!h) {
      failure = "kvPTPStart failed";
    } else {
      // ptp4l takes the master's role after its announce time-out.
      found = lumrixtest::waitFor(
          [&] {
            return kvPTPGetStatus(h, status) == 0 && llabs(int64_t(kvPTPGetTime_Nano64(h)) - realtimeNs()) < 1000000 &&
                   [&] {
                     int64_t d = -1;
                     kvPTPGetOffset_Nano(h, &d);
                     return d != 0;
                   }();
          },
          std::chrono::seconds(30));
      kvPTPGetDomain(h, domain);
      // ptp4l announces every 2 s.
      lumrixtest::waitFor([&] { return kvPTPGetGrandmasterID(h, gm) == 0; }, std::chrono::seconds(30));
      pmcGm = lumrixtest::pmcGrandmaster(tag);
      parent = lumrixtest::pmcNumbers(tag, "GET PARENT_DATA_SET");
      times = lumrixtest::pmcNumbers(tag, "GET TIME_PROPERTIES_DATA_SET");
      current = lumrixtest::pmcNumbers(tag, "GET CURRENT_DATA_SET");
      kvPTPGetInfo(h, &info[0], &info[1], &info[2]);
      announced = kvPTPGetAnnounce(h, &announce);
      off = int64_t(kvPTPGetTime_Nano64(h)) - realtimeNs();
      kvnetioSetPtpClockType(NETIO_CLOCK_PTP);
      selectorOff = int64_t(kvnetioGetTimeNano()) - realtimeNs();
      kvnetioSetPtpClockType(NETIO_CLOCK_LOCAL);
      kvPTPEnd(h);
    }
    if (master > 0) {
      kill(master, SIGTERM);
      waitpid(master, nullptr, 0);
    }
    sh("ip netns del " + ns);
    unlink(lumrixtest::ptp4lSocket(tag).c_str());
  });
  t.join();
  if (!unshared) {
    if (lumrixtest::onCi()) FAIL() << "network namespaces are needed";
    GTEST_SKIP() << "no network namespaces here (needs root)";
  }
  ASSERT_TRUE(failure.empty()) << failure;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(log.c_str());
  unlink(config.c_str());
  EXPECT_TRUE(found) << status << " " << off << " ns off\n" << text;
  EXPECT_STREQ(status, "PTPv2 Found");
  EXPECT_STREQ(domain, "0");
  EXPECT_NE(pmcGm, "");
  EXPECT_EQ(std::string(gm), pmcGm);
  // What the follower read from the Announce is what ptp4l's management
  // says of its grandmaster and time.
  ASSERT_EQ(announced, 0);
  ASSERT_FALSE(parent.empty() || times.empty() || current.empty());
  const std::vector<std::pair<const char*, std::pair<long, long>>> fields = {
      {"grandmasterPriority1", {parent["grandmasterPriority1"], announce.priority1}},
      {"gm.ClockClass", {parent["gm.ClockClass"], announce.clockClass}},
      {"gm.ClockAccuracy", {parent["gm.ClockAccuracy"], announce.clockAccuracy}},
      {"gm.OffsetScaledLogVariance", {parent["gm.OffsetScaledLogVariance"], announce.offsetScaledLogVariance}},
      {"grandmasterPriority2", {parent["grandmasterPriority2"], announce.priority2}},
      {"stepsRemoved", {current["stepsRemoved"], announce.stepsRemoved}},
      {"currentUtcOffset", {times["currentUtcOffset"], announce.currentUtcOffset}},
      {"currentUtcOffsetValid", {times["currentUtcOffsetValid"], announce.utcOffsetValid}},
      {"ptpTimescale", {times["ptpTimescale"], announce.ptpTimescale}},
      {"timeTraceable", {times["timeTraceable"], announce.timeTraceable}},
      {"frequencyTraceable", {times["frequencyTraceable"], announce.frequencyTraceable}},
      {"timeSource", {times["timeSource"], announce.timeSource}},
  };
  for (const auto& [name, values] : fields) EXPECT_EQ(values.first, values.second) << name;
  EXPECT_EQ(parent["gm.ClockClass"], 13);  // the configured grandmaster, not a default
  EXPECT_EQ(std::vector<long>({info[0], info[1], info[2]}),
            std::vector<long>({times["timeSource"], parent["gm.ClockClass"], parent["gm.ClockAccuracy"]}));
  EXPECT_LT(llabs(off), 1000000ll);
  EXPECT_LT(llabs(selectorOff), 1000000ll);
}
