// Running one test case again inside a network namespace of its own
// (unshare -rn: loopback up with multicast, and a veth pair v0/v1 with
// 10.77.0.1 on v0 and the default route), so that no datagram leaves the
// machine and no other program's datagrams come in.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "toolrun.h"

namespace lumrixtest {

inline bool inNamespace() { return getenv("LUMRIX_TEST_NETNS") && std::string(getenv("LUMRIX_TEST_NETNS")) == "1"; }

inline std::string selfExe()
{
  char path[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Outside the namespace: runs the current case inside one and reports how it went.
inline void runInNamespace()
{
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  char dir[] = "/tmp/lumrix-netns-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/inner.txt";
  const std::string setup = "ip link set lo up && ip link set lo multicast on && "
                            "ip link add v0 type veth peer name v1 && "
                            "echo 1 > /proc/sys/net/ipv6/conf/v0/disable_ipv6 && "
                            "echo 1 > /proc/sys/net/ipv6/conf/v1/disable_ipv6 && ip addr add 10.77.0.1/24 dev v0 && "
                            "ip link set v0 up && ip link set v1 up && ip route add default dev v0";
  const std::string cmd = "unshare -rn sh -c '" + setup + " && LUMRIX_TEST_NETNS=1 exec \"$0\" --gtest_filter=\"$1\"' '" +
                          selfExe() + "' '" + name + "' > '" + out + "' 2>&1";
  const int rc = system(cmd.c_str());
  const std::string text = slurp(out);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

} // namespace lumrixtest

// First line of a case that runs in its own network namespace: outside it,
// the case is run again inside one (with the tools it names) and returns.
#define LUMRIX_IN_OWN_NETWORK(...)                                   \
  do {                                                               \
    if (!lumrixtest::inNamespace()) {                                \
      LUMRIX_NEED_TOOLS("unshare", "ip", ##__VA_ARGS__);             \
      lumrixtest::runInNamespace();                                  \
      return;                                                        \
    }                                                                \
  } while (0)
