// A live MPEG transport stream on the loopback interface: ffmpeg sends a
// lavfi source in real time to a free UDP port of 127.0.0.1 for a bounded
// time; the sender is ended when the object goes. Header only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace lumrixtest {

// A UDP port of 127.0.0.1 that nothing is bound to now (0 when none).
inline int freeLoopbackUdpPort()
{
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 0;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

class UdpStreamSender {
public:
  // `source`: the lavfi graph ("smptebars=size=320x240:rate=25"); `codec`:
  // ffmpeg's output options before the muxer; `seconds`: how long it sends.
  UdpStreamSender(const std::string& source, const std::string& codec, int seconds)
  {
    m_port = freeLoopbackUdpPort();
    if (!m_port) return;
    m_url = "udp://127.0.0.1:" + std::to_string(m_port);
    const std::string cmd = "exec ffmpeg -nostdin -v error -re -f lavfi -i '" + source + "' -t " +
                            std::to_string(seconds) + " " + codec + " -f mpegts '" + m_url + "?pkt_size=1316'";
    m_pid = fork();
    if (m_pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~UdpStreamSender() { stop(); }
  UdpStreamSender(const UdpStreamSender&) = delete;
  UdpStreamSender& operator=(const UdpStreamSender&) = delete;

  bool started() const { return m_pid > 0; }
  const std::string& url() const { return m_url; }
  // Whether the sender still runs.
  bool running()
  {
    if (m_pid <= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_pid = -1;
    return m_pid > 0;
  }
  void stop()
  {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

private:
  int m_port = 0;
  pid_t m_pid = -1;
  std::string m_url;
};

} // namespace lumrixtest
