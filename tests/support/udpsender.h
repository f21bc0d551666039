// A live MPEG transport stream on the loopback interface: ffmpeg sends a
// lavfi source in real time to a free UDP port of 127.0.0.1 (or serves it
// there as an SRT listener) for a bounded time; the sender is ended when
// the object goes. Header only.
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

#include "udpport.h"

namespace lumrixtest {

// A UDP port of 127.0.0.1 that nothing is bound to now, leased to this
// process (0 when none).
inline int freeLoopbackUdpPort() { return leasedUdpPorts(); }

class UdpStreamSender {
public:
  // `source`: the lavfi graph ("smptebars=size=320x240:rate=25"); `codec`:
  // ffmpeg's output options before the muxer; `seconds`: how long it sends.
  // With `srtListener` ffmpeg listens as an SRT listener on the port and
  // url() is the caller's name for it.
  // `port`: the port to send to (0: a free one).
  UdpStreamSender(const std::string& source, const std::string& codec, int seconds, bool srtListener = false,
                  int port = 0)
  {
    m_port = port ? port : freeLoopbackUdpPort();
    if (!m_port) return;
    const std::string at = "127.0.0.1:" + std::to_string(m_port);
    m_url = srtListener ? "srt://" + at + "?mode=caller" : "udp://" + at;
    const std::string target = srtListener ? "srt://" + at + "?mode=listener" : m_url + "?pkt_size=1316";
    const std::string cmd = "exec ffmpeg -nostdin -v error -re -f lavfi -i '" + source + "' -t " +
                            std::to_string(seconds) + " " + codec + " -f mpegts '" + target + "'";
    m_pid = fork();
    if (m_pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Whether the sender's port is bound (an SRT listener is up).
  bool portBound() const
  {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(m_port));
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(s);
    return bound;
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
