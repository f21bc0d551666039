// tcp:// sources: a transport stream over one TCP connection. A name
// without a host, or with "listen" (or mode=listener), listens on its port
// (bound by setSession, so a sender may connect as soon as it is set up)
// and takes one caller at a time; otherwise the session calls the host,
// again each second while it cannot connect. A connection that ends is
// waited for again and the stream restarts from a key picture.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "wexlsession.h"

namespace wexl {

bool WexlTransportBaseClass::tcpListens() const
{
  const std::string mode = m_url.Option("mode");
  return m_url.host.empty() || m_url.Has("listen") || mode == "listener" || mode == "server";
}

bool WexlTransportBaseClass::openTcpSource()
{
  if (!tcpListens()) return true;  // the caller connects from its loop
  sockaddr_in a{};
  if (!ResolveIpv4(m_url.host, m_url.port, &a)) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "the address to listen on is not an IPv4 address");
    return false;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    LogMessage("ERROR(wexlcodeBase): %s: cannot listen (%s)\n", m_masked.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  m_tcpListen = fd;
  return true;
}

void WexlTransportBaseClass::closeTcpSource()
{
  if (m_tcpListen >= 0) close(m_tcpListen);
  m_tcpListen = -1;
}

// Waits up to 100 ms for `fd` to be readable (or writable); -1 on an
// error, 0 when nothing came.
static int WaitFd(int fd, short events)
{
  pollfd p{fd, events, 0};
  const int r = poll(&p, 1, 100);
  if (r < 0) return errno == EINTR ? 0 : -1;
  return r;
}

void WexlTransportBaseClass::tcpLoop()
{
  const bool listener = tcpListens();
  std::vector<uint8_t> buf(65536);
  while (!m_stop.load()) {
    int conn = -1;
    if (listener) {
      const int r = WaitFd(m_tcpListen, POLLIN);
      if (r < 0) {
        LogMessage("ERROR(wexlcodeBase): %s: the listening socket failed (%s)\n", m_masked.c_str(), strerror(errno));
        setNetState(kConnectError, errno);
        return;
      }
      if (r == 0) continue;
      sockaddr_in peer{};
      socklen_t n = sizeof peer;
      conn = accept4(m_tcpListen, reinterpret_cast<sockaddr*>(&peer), &n, SOCK_CLOEXEC);
      if (conn < 0) continue;
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      LogMessage("STATUS(wexlcodeBase): %s: connection from %s:%d\n", m_masked.c_str(), text, int(ntohs(peer.sin_port)));
    } else {
      sockaddr_in a{};
      if (!ResolveIpv4(m_url.host, m_url.port, &a)) {
        LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "the host does not resolve to an IPv4 address");
        setNetState(kConnectError, 0);
        return;
      }
      conn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (conn < 0 || connect(conn, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (conn >= 0) close(conn);
        setNetState(m_everConnected ? kReconnecting : kOpeningConnection);
        if (!pause(1000)) return;
        continue;
      }
    }
    if (m_everConnected) deliverRestart();
    m_everConnected = true;
    setNetState(kStreamIdentified);
    while (!m_stop.load()) {
      const int r = WaitFd(conn, POLLIN);
      if (r < 0) break;
      if (r == 0) continue;
      const ssize_t got = recv(conn, buf.data(), buf.size(), 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;  // the sender closed, or the connection broke
      m_bytes += uint64_t(got);
      deliver(buf.data(), size_t(got));
    }
    close(conn);
    if (!m_stop.load()) {
      setNetState(kReconnecting);
      LogMessage("WARNING(wexlcodeBase): %s: the connection ended; waiting for the next one\n", m_masked.c_str());
      if (!listener && !pause(1000)) return;
    }
  }
}

}  // namespace wexl
