// The SRT connection of a network output (libsrt).
#include "tswsrt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <srt/srt.h>

#include <algorithm>

#include "kvlog.h"
#include "kvos.h"

namespace {

int64_t nowMs()
{
  // The monotonic clock does not jump when the system time is set, so the intervals and deadlines
  // built on it hold.
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int seconds() { return int(nowMs() / 1000); }

bool hasPrefix(const std::string& s, const char* p) { return strncasecmp(s.c_str(), p, strlen(p)) == 0; }

}  // namespace

bool SrtOutput::Parse(const char* url, Options* out, std::string* port)
{
  std::string s = url ? url : "";
  if (hasPrefix(s, "srt://")) s = s.substr(6);
  const size_t query = s.find('?');
  const std::string address = s.substr(0, query);
  const size_t colon = address.find(':');
  // Refuses an address without a colon or with an empty host. `out` and `port` have not been
  // touched up to here.
  if (colon == std::string::npos || colon == 0) return false;
  *out = Options();
  // Without a '/', the length for the port wraps to a huge value and substr takes the rest:
  // "host:9000" and "host:9000/x" both give "9000". The port stays text here and is not checked.
  out->host = address.substr(0, colon);
  *port = address.substr(colon + 1, address.find('/', colon) - colon - 1);
  if (query == std::string::npos) return true;
  const std::string options = s.substr(query + 1);
  // `<=` lets an empty option string through once; its empty item has no '=' and is skipped. After
  // the last item `at` is past the size and the loop ends.
  for (size_t at = 0; at <= options.size();) {
    size_t end = options.find('&', at);
    if (end == std::string::npos) end = options.size();
    const std::string item = options.substr(at, end - at);
    at = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    // The key keeps its '=', which is why the names compared below end in one. Unknown keys are
    // ignored, and of a repeated key the last one counts.
    const std::string key = item.substr(0, eq + 1), value = item.substr(eq + 1);
    auto is = [&](const char* k) { return strcasecmp(key.c_str(), k) == 0; };
    if (is("mode=")) {
      // Only the first letter counts, in either case: "mode=listener" and "mode=L" both give 'L'.
      // Other letters are stored too and end in the default case of setUp.
      if (!value.empty()) out->mode = char(toupper(uint8_t(value[0])));
    } else if (is("password=") || is("passphrase=") || is("secret=") || is("s=")) {
      // A value that is too long fails the whole URL instead of being cut, since a shortened
      // passphrase would only fail later at the peer.
      if (value.size() > 79) return false;
      out->passphrase = value;
    } else if (is("streamid=") || is("user=")) {
      // The limit applies to the text before URL decoding.
      if (value.size() > 254) return false;
      char decoded[512];
      if (kvDecodeURLString(value.c_str(), decoded, sizeof decoded) < 0) return false;
      out->streamId = decoded;
    } else if (is("interface=")) {
      if (value.size() > 63) return false;
      out->interfaceAddress = value;
    } else if (is("latency=")) {
      char* stop = nullptr;
      const long v = strtol(value.c_str(), &stop, 10);
      // The whole value must be a number from 0 to 60000: "120" passes, "120ms" stops at the 'm'
      // and fails the URL.
      if (value.empty() || *stop || v < 0 || v > 60000) return false;
      out->latencyMs = int(v);
    }
  }
  // 'S' is treated as a caller, so "mode=sender" connects out like "mode=caller".
  if (out->mode == 'S') out->mode = 'C';
  return true;
}

SrtOutput::SrtOutput() = default;

SrtOutput::~SrtOutput()
{
  // Close still calls the library, so it has to come before srt_cleanup, which runs only if
  // srt_startup succeeded.
  Close();
  if (m_started) srt_cleanup();
}

// `fmt` must take an unsigned code and then a string, in that order. Call it before any other
// library call that could replace the last error.
void SrtOutput::logLibraryError(const char* fmt)
{
  int sys = 0;
  const int code = srt_getlasterror(&sys);
  ErrOut(fmt, unsigned(code), srt_getlasterror_str());
}

bool SrtOutput::Open(const Options& options, uint16_t port)
{
  m_options = options;
  // The library is started once per object; a later Open finds it running.
  if (!m_started) {
    if (srt_startup() < 0) return false;
    m_started = true;
  }
  in_addr a{};
  // A dotted address is used directly; only something else goes to the resolver. The lookup is
  // limited to IPv4 because the result is read as a sockaddr_in.
  if (inet_pton(AF_INET, options.host.c_str(), &a) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(options.host.c_str(), nullptr, &hints, &found);
    if (r != 0 || !found) {
      ErrOut("### Unable to resolve host %s: %s\n", options.host.c_str(), gai_strerror(r));
      return false;
    }
    a = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  // The address is kept in network order, the port in host order. A reconnect in setUp uses these
  // stored values, so the name is not looked up again.
  m_peerAddress = a.s_addr;
  m_peerPort = port;
  return setUp() == 0;
}

bool SrtOutput::multicastSocket()
{
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  if (udp < 0) return false;
  // Prints errno before close(), which may change it.
  const auto failed = [udp](const char* what) {
    ErrOut(what, unsigned(errno), strerror(errno));
    close(udp);
    return false;
  };
  const int ttl = 16, yes = 1;
  // The only option here whose failure is just logged: the socket then goes on with the system's
  // time-to-live.
  if (setsockopt(udp, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0)
    ErrOut("SRT (reconnect) setsockopt IPPROTO_IP IP_MULTICAST_TTL FAILED (0x%08X, %s) \n", unsigned(errno),
           strerror(errno));
  const std::string& itf = m_options.interfaceAddress;
  if (!itf.empty() && itf != "0.0.0.0") {
    in_addr a{};
    if (inet_pton(AF_INET, itf.c_str(), &a) != 1) {
      ErrOut("### Error translating '%s' as a dotted IP address: %s\n", itf.c_str(), "not an IPv4 address");
      close(udp);
      return false;
    }
    if (setsockopt(udp, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) < 0)
      return failed("SRT (reconnect) setsockopt IPPROTO_IP IP_MULTICAST_IF FAILED (0x%08X, %s) \n");
  }
  if (setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) < 0)
    return failed("SRT (reconnect) setsockopt SO_REUSEADDR FAILED (0x%08X, %s) \n");
  // Rendezvous answers on the peer's port; a caller takes any.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(m_options.mode == 'R' ? m_peerPort : 0);
  if (bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0)
    return failed("SRT (reconnect) bind 0.0.0.0 FAILED (0x%08X, %s) \n");
  // From here the library owns the socket and closes it with its own.
  if (srt_bind_acquire(m_socket, udp) < 0) {
    logLibraryError("SRT (reconnect) srt_bind_acquire FAILED (0x%08X, %s) ");
    close(udp);
    return false;
  }
  // Tells setUp that the port is bound already, so rendezvous must not call srt_bind a second
  // time.
  m_multicastBound = true;
  return true;
}

void SrtOutput::drop()
{
  if (m_socket >= 0) {
    // The socket leaves the poll set before it is closed. The poll set itself is kept: Write sees
    // a missing socket with a live poll set and sets up a new connection on it.
    if (m_poll >= 0) srt_epoll_remove_usock(m_poll, m_socket);
    srt_close(m_socket);
  }
  m_socket = -1;
  m_connected = false;
}

int SrtOutput::setUp()
{
  // Logs first, because closing the socket may replace the library's last error. Unlike drop
  // alone, this gives up the poll set too, and the next setUp creates a new one.
  auto fail = [this](const char* fmt) {
    logLibraryError(fmt);
    drop();
    if (m_poll >= 0) srt_epoll_release(m_poll);
    m_poll = -1;
    return -1;
  };
  m_connected = false;
  m_multicastBound = false;
  m_socket = srt_create_socket();
  if (m_socket < 0) return fail("SRT (reconnect) srt_create_socket FAILED (0x%08X, %s) ");
  const int no = 0, yes = 1;
  // Makes srt_connect and srt_accept return at once; check later learns from the poll set whether
  // the connection came about.
  if (srt_setsockflag(m_socket, SRTO_RCVSYN, &no, sizeof no) < 0)
    return fail("SRT (reconnect) setsockopt SRTO_RCVSYN FAILED (0x%08X, %s) ");
  if (srt_setsockflag(m_socket, SRTO_SENDER, &yes, sizeof yes) < 0)
    return fail("SRT (reconnect) setsockopt SRTO_SENDER FAILED (0x%08X, %s) ");
  if (srt_setsockflag(m_socket, SRTO_REUSEADDR, &yes, sizeof yes) < 0)
    return fail("SRT (reconnect) setsockopt SO_REUSEADDR FAILED (0x%08X, %s) ");
  // The stream id, passphrase and latency are part of the handshake, so they must be set before
  // connecting or listening.
  if (!m_options.streamId.empty() &&
      srt_setsockflag(m_socket, SRTO_STREAMID, m_options.streamId.data(), int(m_options.streamId.size())) < 0)
    return fail("SRT (reconnect) setsockopt SRTO_STREAMID FAILED (0x%08X, %s) ");
  if (!m_options.passphrase.empty()) {
    if (srt_setsockflag(m_socket, SRTO_PASSPHRASE, m_options.passphrase.data(), int(m_options.passphrase.size())) <
        0)
      return fail("SRT (reconnect) setsockopt SRTO_PASSPHRASE FAILED (0x%08X, %s) ");
    // A passphrase means encrypted or nothing.
    if (srt_setsockflag(m_socket, SRTO_ENFORCEDENCRYPTION, &yes, sizeof yes) < 0)
      logLibraryError("SRT (reconnect) setsockopt SRTO_ENFORCEDENCRYPTION FAILED (0x%08X, %s) ");
    // 16 bytes select AES-128. If this fails, it is logged and the set-up goes on.
    const int keyLength = 16;
    if (srt_setsockflag(m_socket, SRTO_PBKEYLEN, &keyLength, sizeof keyLength) < 0)
      logLibraryError("SRT (reconnect) setsockopt SRTO_PBKEYLEN FAILED (0x%08X, %s) ");
  }
  srt_setsockflag(m_socket, SRTO_LATENCY, &m_options.latencyMs, sizeof m_options.latencyMs);
  int buffer = 0, size = sizeof buffer;
  if (srt_getsockflag(m_socket, SRTO_SNDBUF, &buffer, &size) < 0)
    return fail("SRT (reconnect) getsockopt SRTO_SNDBUF FAILED (0x%08X, %s) ");
  // Doubles whatever size the library reports for the new socket, so the result follows the
  // library's default.
  buffer *= 2;
  if (srt_setsockflag(m_socket, SRTO_SNDBUF, &buffer, sizeof buffer) < 0)
    return fail("SRT (reconnect) setsockopt SRTO_SNDBUF FAILED (0x%08X, %s) ");

  // A multicast peer (caller or rendezvous): SRT runs over a socket of
  // our own that carries the group's time-to-live and interface.
  const bool connects = m_options.mode == 'C' || m_options.mode == 'S' || m_options.mode == 'R';
  if (connects && (ntohl(m_peerAddress) >> 28) == 0xE && !multicastSocket()) {
    drop();
    if (m_poll >= 0) srt_epoll_release(m_poll);
    m_poll = -1;
    return -1;
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(m_peerPort);
  peer.sin_addr.s_addr = m_peerAddress;
  // The address is in network order, so ip[0] is the first number of the dotted form.
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(&m_peerAddress);
  int events = SRT_EPOLL_ERR;
  auto connectPeer = [&](const char* fmt) {
    if (srt_connect(m_socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0) {
      int sys = 0;
      ErrOut(fmt, ip[0], ip[1], ip[2], ip[3], int(m_peerPort), unsigned(srt_getlasterror(&sys)),
             srt_getlasterror_str());
      return false;
    }
    // A caller or rendezvous socket turns writable once the handshake is through, which is what
    // check looks for.
    events |= SRT_EPOLL_OUT;
    return true;
  };
  switch (m_options.mode) {
  case 'C':
  case 'S':
    if (srt_setsockflag(m_socket, SRTO_RENDEZVOUS, &no, sizeof no) < 0)
      logLibraryError("SRT (reconnect-caller/r) setsockopt SRTO_RENDEZVOUS false FAILED (0x%08X, %s) ");
    if (!connectPeer("SRT (reconnect-caller/r) srt_connect %d.%d.%d.%d:%d FAILED (0x%08X, %s) ")) {
      // Only the socket is given up and the poll set stays; fail would release both. The error has
      // been logged with the peer's address.
      drop();
      return -1;
    }
    break;
  case 'R': {
    if (srt_setsockflag(m_socket, SRTO_RENDEZVOUS, &yes, sizeof yes) < 0)
      logLibraryError("SRT (reconnect-rendezvous) setsockopt SRTO_RENDEZVOUS yes FAILED (0x%08X, %s) ");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(m_peerPort);
    if (!m_multicastBound && srt_bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0)
      return fail("SRT (reconnect-rendezvous) srt_bind 0.0.0.0 FAILED (0x%08X, %s) ");
    if (!connectPeer("SRT (reconnect-caller/r) srt_connect %d.%d.%d.%d:%d FAILED (0x%08X, %s) ")) {
      drop();
      return -1;
    }
    break;
  }
  case 'L': {
    if (srt_setsockflag(m_socket, SRTO_RENDEZVOUS, &no, sizeof no) < 0)
      logLibraryError("SRT (reconnect-caller/r) setsockopt SRTO_RENDEZVOUS false FAILED (0x%08X, %s) ");
    int sys = 0;
    // For a listener the configured host and port are the local address to bind, not a remote one.
    if (srt_bind(m_socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0) {
      ErrOut("SRT (reconnect-listener) srt_bind %d.%d.%d.%d:%d FAILED (0x%08X, %s) ", ip[0], ip[1], ip[2], ip[3],
             int(m_peerPort), unsigned(srt_getlasterror(&sys)), srt_getlasterror_str());
      drop();
      return -1;
    }
    if (srt_listen(m_socket, 5) < 0) {
      ErrOut("SRT (reconnect-listener) srt_listen %d.%d.%d.%d:%d FAILED (0x%08X, %s) ", ip[0], ip[1], ip[2], ip[3],
             int(m_peerPort), unsigned(srt_getlasterror(&sys)), srt_getlasterror_str());
      drop();
      return -1;
    }
    // A listening socket turns readable when a caller is waiting to be accepted.
    events |= SRT_EPOLL_IN;
    break;
  }
  default:
    break;  // no connection: the writes drop everything
  }
  // On a reconnect the poll set of the former connection is used again.
  if (m_poll < 0) {
    m_poll = srt_epoll_create();
    if (m_poll < 0) logLibraryError("SRT (reconnect) srt_epoll_create return 0/FAILED (0x%08X, %s) ");
  }
  if (m_poll < 0 || srt_epoll_add_usock(m_poll, m_socket, &events) < 0)
    return fail("SRT (reconnect) srt_epoll_add_usock unable to add usock 0/FAILED (0x%08X, %s) ");
  // Puts the last check far in the past, so the 200 ms limit in Write does not hold back the first
  // check of the new socket.
  m_lastCheckMs = -1000000;
  return 0;
}

void SrtOutput::check()
{
  // Stamped before the wait, so the 200 ms between checks include the up to 50 ms spent waiting
  // here.
  m_lastCheckMs = nowMs();
  SRTSOCKET readable[2], writable[2];
  // The counts go in as the room in the arrays and come back as the number of ready sockets.
  int readCount = 2, writeCount = 2;
  const int r = srt_epoll_wait(m_poll, readable, &readCount, writable, &writeCount, 50, nullptr, nullptr, nullptr,
                               nullptr);
  if (r < 0) {
    int sys = 0;
    const int code = srt_getlasterror(&sys);
    // A timeout only means that nothing has happened yet; the next check looks again.
    if (code == SRT_ETIMEOUT) return;
    // No socket is left in the poll set, so waiting on it would be pointless. Dropping the socket
    // makes a later Write set up a new one.
    if (code == SRT_EPOLLEMPTY) {
      drop();
      return;
    }
    ErrOut("SRT (write) epoll wait (%d, %s) ", code, srt_getlasterror_str());
    m_connected = false;
    return;
  }
  // A listener waits for an incoming caller (readable), the other modes for their own handshake to
  // finish (writable).
  const bool listener = m_options.mode == 'L';
  const SRTSOCKET* list = listener ? readable : writable;
  const int count = listener ? readCount : writeCount;
  for (int i = 0; i < count && i < 2; ++i) {
    const SRTSOCKET s = list[i];
    switch (srt_getsockstate(s)) {
    case SRTS_LISTENING: {
      ErrOut("\nSRT:srt_epoll_wait::SRTS_LISTENING %d", seconds());
      if (!listener) {
        srt_epoll_remove_usock(m_poll, s);
        break;
      }
      sockaddr_storage from{};
      int fromLength = sizeof from;
      const SRTSOCKET accepted = srt_accept(s, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (accepted < 0) break;
      // The listening socket is closed after the first caller, so one receiver is served at a
      // time. When that connection breaks, setUp opens a new listener.
      srt_epoll_remove_usock(m_poll, s);
      srt_close(s);
      m_socket = accepted;
      char peer[64] = "?";
      if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, peer, sizeof peer);
      ErrOut("\nSRT: peer %s:%d connected", peer,
             from.ss_family == AF_INET ? int(ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port)) : 0);
      const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
      m_connected = srt_epoll_add_usock(m_poll, accepted, &events) == 0;
      break;
    }
    case SRTS_CONNECTED: {
      ErrOut("\nSRT:srt_epoll_wait::SRTS_CONNECTED %d", seconds());
      const uint8_t* ip = reinterpret_cast<const uint8_t*>(&m_peerAddress);
      ErrOut("\nSRT: peer %d.%d.%d.%d:%d connected", ip[0], ip[1], ip[2], ip[3], int(m_peerPort));
      // Stops watching for writability, which a connected socket would report nearly all the time;
      // only errors are left.
      const int events = SRT_EPOLL_ERR;
      m_connected = srt_epoll_update_usock(m_poll, s, &events) == 0;
      break;
    }
    case SRTS_BROKEN:
    case SRTS_CLOSED:
    case SRTS_NONEXIST:
      ErrOut("\nSRT:srt_epoll_wait::SRTS_BROKEN %d", seconds());
      // The next Write finds no socket and sets up again, once 200 ms have passed since this
      // check.
      drop();
      break;
    default:
      break;
    }
  }
}

int SrtOutput::Write(const uint8_t* data, uint32_t length)
{
  if (!m_started) return kNotConnected;
  if (m_socket < 0 || m_poll < 0) {
    // Limits set-up attempts to one per 200 ms; the data handed in meanwhile is not kept.
    if (nowMs() - m_lastCheckMs <= 200) return kNotConnected;
    if (m_socket < 0 && m_poll >= 0) {
      // A set-up after a break: one try per check.
      m_lastCheckMs = nowMs();
      if (setUp() != 0) return kNotConnected;
    } else if (setUp() != 0) {
      m_lastCheckMs = nowMs();
      return kNotConnected;
    }
  }
  // Runs only while there is no connection, so a working one is not slowed down by polling. A
  // break is then noticed by a failing send.
  if (!m_connected && nowMs() - m_lastCheckMs > 200) check();
  if (!m_connected || m_socket < 0) return kNotConnected;
  for (uint32_t at = 0; at < length;) {
    // 1316 bytes are seven packets of 188, the usual payload of an SRT live message. A buffer of
    // 3000 bytes goes out as 1316, 1316 and 368.
    const int piece = int(length - at < 1316 ? length - at : 1316);
    int sent = srt_sendmsg2(m_socket, reinterpret_cast<const char*>(data + at), piece, nullptr);
    if (sent < 0) {
      ErrOut("\nSRTError:  %s ", srt_getlasterror_str());
      int sys = 0;
      srt_getlasterror(&sys);
      // Without a system error behind the failure the same piece is tried once more, after giving
      // other threads a turn.
      if (sys == 0) {
        sched_yield();
        sent = srt_sendmsg2(m_socket, reinterpret_cast<const char*>(data + at), piece, nullptr);
      }
      if (sent < 0) {
        srt_getlasterror(&sys);
        // After a failed send the connection is not used again. Pieces sent before this one are
        // not taken back, so the receiver may have part of the buffer.
        drop();
        if (sys == ENOBUFS) {
          // The rest of this buffer is dropped; the next write sets up again.
          ErrOut("!!! Warning: 'no buffer space available' writing out TS packet data - retrying (%d)\n", seconds());
          return kNotConnected;
        }
        // If no system error is known, the text for EPIPE is printed.
        ErrOut("### Error writing out TS packet data:(%d)%s\n", seconds(), strerror(sys ? sys : EPIPE));
        return kSendFailed;
      }
    }
    at += uint32_t(piece);
  }
  return kSent;
}

void SrtOutput::Close()
{
  // Without a connection nothing can be delivered, so the waiting is skipped.
  if (m_socket >= 0 && m_connected) {
    // What libsrt still holds goes out first (for at most two seconds),
    // then the receiver is given its latency to hand the last packets on:
    // a broken connection drops what it still holds back.
    int64_t until = nowMs() + 2000;
    size_t bytes = 0, blocks = 0;
    auto pause = [] {
      const timespec t{0, 5 * 1000 * 1000};
      nanosleep(&t, nullptr);
    };
    // Ends early when the buffer is empty, the query fails or the peer goes away, so a dead
    // connection does not use up the two seconds.
    while (srt_getsndbuffer(m_socket, &blocks, &bytes) == 0 && blocks > 0 && nowMs() < until &&
           srt_getsockstate(m_socket) == SRTS_CONNECTED)
      pause();
    int latency = m_options.latencyMs, size = sizeof latency;
    int peer = 0;
    // The larger of our latency and the peer's decides. With 120 ms here and 200 ms there the wait
    // is 240 ms; the cap of 5000 keeps it to 5040 ms at most.
    if (srt_getsockflag(m_socket, SRTO_PEERLATENCY, &peer, &size) == 0 && peer > latency) latency = peer;
    until = nowMs() + std::min(latency, 5000) + 40;
    while (nowMs() < until && srt_getsockstate(m_socket) == SRTS_CONNECTED) pause();
  }
  // drop takes the socket out of the poll set, so it has to come before the release. The library
  // stays started, and Open can be called again.
  drop();
  if (m_poll >= 0) srt_epoll_release(m_poll);
  m_poll = -1;
}
