// The loopback UDP ports the receiver tests lease: consecutive and aligned
// as asked, unbound, out of the kernel's reach for port-0 binds (the
// senders' source ports), and refused to every other process while leased.
#include <gtest/gtest.h>

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>

#include "udpport.h"

namespace {

// Whether another process could lease the port now.
bool leaseFree(uint16_t port)
{
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "lumrix-test-udp-%u", unsigned(port));
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) == 0;
  const int err = errno;
  close(s);
  EXPECT_TRUE(ok || err == EADDRINUSE) << strerror(err);
  return ok;
}

TEST(LeasedUdpPorts, ConsecutiveFreeBelowTheEphemeralRangeAndHeldFromOtherProcesses)
{
  const int ephemeral = lumrixtest::udpport_detail::ephemeralLow();
  struct Case {
    int count, align;
  } cases[] = {{1, 1}, {2, 2}, {4, 4}, {1, 1}, {2, 2}};
  std::set<int> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " aligned " << c.align);
    const uint16_t first = lumrixtest::leasedUdpPorts(c.count, c.align);
    ASSERT_NE(first, 0);
    EXPECT_EQ(first % c.align, 0);
    EXPECT_GE(first, 1024);
    EXPECT_LT(first + c.count - 1, ephemeral);
    for (int k = 0; k < c.count; ++k) {
      const uint16_t p = uint16_t(first + k);
      EXPECT_TRUE(seen.insert(p).second) << p << " leased twice";
      EXPECT_TRUE(lumrixtest::udpport_detail::unbound(p)) << p;
      EXPECT_FALSE(leaseFree(p)) << p;
    }
  }
  EXPECT_EQ(lumrixtest::leasedUdpPorts(0), 0) << "no ports asked for";
}

}  // namespace
