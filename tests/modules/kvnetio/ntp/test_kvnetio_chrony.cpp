// The SNTP client against chronyd serving its own clock (local stratum 1,
// never setting the machine's) two seconds ahead under faketime, on a
// loopback port of the test's own: offset +2.000 s within 5 ms, status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "kvnetiontp.h"
#include "loopbackport.h"
#include "toolrun.h"

TEST(NtpClientChrony, ChronydTwoSecondsAheadGivesPlusTwoSeconds)
{
  LUMRIX_NEED_TOOLS("chronyd", "faketime");
  char dir[] = "/tmp/lumrix-chrony.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string d = dir;
  const uint16_t port = lumrixtest::freeLoopbackPort();
  {
    std::ofstream conf(d + "/chrony.conf");
    conf << "port " << port << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 1\ncmdport 0\n"
         << "pidfile " << d << "/chronyd.pid\ndriftfile " << d << "/drift\n";
  }
  const pid_t server = fork();
  if (server == 0) {
    setpgid(0, 0);  // faketime runs chronyd as its child: both end with the group
    const std::string cmd = "exec faketime -f +2s chronyd -x -d -u root -f '" + d + "/chrony.conf' >'" + d +
                            "/chronyd.log' 2>&1";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(server, 0);
  const std::string name = "127.0.0.1:" + std::to_string(port);
  double offset = 0, delay = 0;
  // chronyd answers once its own clock is its reference.
  const bool answered =
      lumrixtest::waitFor([&] { return kvNTPQuery(name.c_str(), 300, &offset, &delay) == 0; }, std::chrono::seconds(20));
  NtpClientState* h = answered ? kvNTPStart(name.c_str()) : nullptr;
  char text[300] = "";
  if (h) lumrixtest::waitFor([&] { return kvNTPGetStatus(h, text) == 0; }, std::chrono::seconds(10));
  double clientOffset = 0;
  const int32_t status = h ? kvNTPGetStatus(h, text) : -1;
  if (h) {
    kvNTPGetOffset(h, &clientOffset);
    kvNTPEnd(h);
  }
  kill(-server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::ifstream in(d + "/chronyd.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  system(("rm -rf '" + d + "'").c_str());
  ASSERT_TRUE(answered) << log;
  EXPECT_NEAR(offset, 2.0, 0.005);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NEAR(clientOffset, 2.0, 0.005) << text;
}
