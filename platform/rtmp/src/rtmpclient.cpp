#include "rtmp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "src/amf0.h"

namespace {

int64_t nowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}

// Message types of the chunk stream.
enum : uint8_t {
  kSetChunkSize = 1,
  kAbort = 2,
  kAck = 3,
  kUserControl = 4,
  kWindowAckSize = 5,
  kPeerBandwidth = 6,
  kAudio = 8,
  kVideo = 9,
  kAmf3Command = 17,
  kData = 18,
  kCommand = 20,
};
// Chunk streams we send on.
enum : uint32_t { kCsControl = 2, kCsCommand = 3, kCsAudio = 4, kCsData = 5, kCsVideo = 6 };
constexpr uint32_t kOutChunkSize = 4096;
constexpr size_t kMaxMessage = 1u << 20;  // what a server may send us in one message: commands are small
constexpr uint32_t kAvc1 = 0x61766331u;    // 'avc1'
constexpr uint32_t kMp4a = 0x6d703461u;    // 'mp4a'

void put24(std::vector<uint8_t>& b, uint32_t v)
{
  b.push_back(uint8_t(v >> 16));
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
  b.push_back(uint8_t(v >> 24));
  put24(b, v);
}
uint32_t get24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | get24(p + 1); }

uint32_t startCodeAt(const uint8_t* p, const uint8_t* end)
{
  if (end - p >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  if (end - p >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}

struct InChunkStream {
  uint32_t timestamp = 0, length = 0, streamId = 0;
  uint8_t type = 0;
  bool extended = false;
  std::vector<uint8_t> body;  // the message being assembled
};

}  // namespace

struct RtmpClient {
  // From the URL.
  std::string url, host, app, stream, tcUrl;
  uint16_t port = 1935;
  bool tls = false;
  // Settings.
  int stepMs = 5000, sendMs = 10000;
  std::string caFile;
  bool enhanced = false;
  // Connection.
  int fd = -1;
  SSL_CTX* sslCtx = nullptr;
  SSL* ssl = nullptr;
  int64_t deadline = 0;
  std::string error;
  enum Stage { kNew, kShaken, kConnected, kPublishing } stage = kNew;
  uint32_t streamId = 0;
  double nextTxn = 1;
  // Incoming chunk stream.
  std::vector<uint8_t> in;
  size_t inPos = 0;
  uint32_t inChunkSize = 128;
  std::map<uint32_t, InChunkStream> inStreams;
  uint64_t received = 0, ackedAt = 0;
  uint32_t ackWindow = 0;
  // Outgoing codec state.
  std::vector<uint8_t> sps, pps;
  bool videoHeaderSent = false;
  uint8_t audioConfig[2] = {0, 0};
  bool audioHeaderSent = false;
  std::vector<uint8_t> out, body;

  int fail(int code, std::string text)
  {
    error = std::move(text);
    return code;
  }

  ~RtmpClient() { disconnect(); }

  void disconnect()
  {
    if (ssl) {
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (sslCtx) {
      SSL_CTX_free(sslCtx);
      sslCtx = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Ends our side and reads what the server still says until it closes
  // too: closing with unread bytes would reset the connection, and a reset
  // can discard the last media the server has not read yet.
  void closeGracefully()
  {
    if (ssl) {
      ERR_clear_error();
      SSL_shutdown(ssl);
    }
    ::shutdown(fd, SHUT_WR);
    uint8_t buf[4096];
    for (;;) {
      if (!waitFor(POLLIN)) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }

  int remaining() const
  {
    const int64_t left = deadline - nowMs();
    return left < 0 ? 0 : int(left);
  }

  // Waits until the socket is ready for `events` or the deadline passes.
  bool waitFor(short events)
  {
    for (;;) {
      pollfd p{fd, events, 0};
      const int n = ::poll(&p, 1, remaining());
      if (n > 0) return true;
      if (n == 0) return false;
      if (errno != EINTR) return false;
    }
  }

  std::string tlsText()
  {
    std::string t;
    while (unsigned long e = ERR_get_error()) {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      if (!t.empty()) t += "; ";
      t += buf;
    }
    return t.empty() ? std::string("TLS failure") : t;
  }

  // Sends all of data before the deadline.
  int sendAll(const uint8_t* data, size_t size)
  {
    while (size) {
      ssize_t n;
      if (ssl) {
        ERR_clear_error();
        const int r = SSL_write(ssl, data, int(size > 0x40000000 ? 0x40000000 : size));
        if (r <= 0) {
          const int e = SSL_get_error(ssl, r);
          if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
            if (!waitFor(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN))
              return fail(SRS_ERR_SOCKET_WRITE, "no room to send before the deadline");
            continue;
          }
          return fail(SRS_ERR_SOCKET_WRITE, "send failed: " + tlsText());
        }
        n = r;
      } else {
        n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLOUT)) return fail(SRS_ERR_SOCKET_WRITE, "no room to send before the deadline");
            continue;
          }
          return fail(SRS_ERR_SOCKET_WRITE, std::string("send failed: ") + strerror(errno));
        }
      }
      data += n;
      size -= size_t(n);
    }
    return 0;
  }

  // Reads what is there into `in`; with wait, waits (to the deadline) for
  // at least one byte.
  int receive(bool wait)
  {
    uint8_t buf[16384];
    for (;;) {
      ssize_t n;
      if (ssl) {
        ERR_clear_error();
        const int r = SSL_read(ssl, buf, sizeof buf);
        if (r <= 0) {
          const int e = SSL_get_error(ssl, r);
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (!wait) return 0;
            if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
              return fail(SRS_ERR_SOCKET_TIMEOUT, "no answer from the server before the deadline");
            continue;
          }
          if (e == SSL_ERROR_ZERO_RETURN) return fail(SRS_ERR_SOCKET_READ, "the server closed the connection");
          return fail(SRS_ERR_SOCKET_READ, "read failed: " + tlsText());
        }
        n = r;
      } else {
        n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait) return 0;
            if (!waitFor(POLLIN)) return fail(SRS_ERR_SOCKET_TIMEOUT, "no answer from the server before the deadline");
            continue;
          }
          return fail(SRS_ERR_SOCKET_READ, std::string("read failed: ") + strerror(errno));
        }
        if (n == 0) return fail(SRS_ERR_SOCKET_READ, "the server closed the connection");
      }
      if (inPos && inPos == in.size()) {
        in.clear();
        inPos = 0;
      }
      in.insert(in.end(), buf, buf + n);
      received += uint64_t(n);
      return 0;
    }
  }

  int readExactly(uint8_t* outBuf, size_t size)
  {
    while (in.size() - inPos < size)
      if (int r = receive(true)) return r;
    memcpy(outBuf, in.data() + inPos, size);
    inPos += size;
    return 0;
  }

  int openSocket()
  {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list))
      return fail(SRS_ERR_RESOLVE, "cannot resolve '" + host + "': " + gai_strerror(r));
    int code = SRS_ERR_SOCKET_CONNECT;
    std::string why = "no address";
    for (addrinfo* a = list; a; a = a->ai_next) {
      const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (s < 0) continue;
      fd = s;
      int r = ::connect(s, a->ai_addr, a->ai_addrlen);
      if (r != 0 && errno == EINPROGRESS) {
        if (!waitFor(POLLOUT)) {
          code = SRS_ERR_SOCKET_TIMEOUT;
          why = "no answer to the connection before the deadline";
          ::close(s);
          fd = -1;
          continue;
        }
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err;
        r = err ? -1 : 0;
      }
      if (r == 0) {
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        freeaddrinfo(list);
        return 0;
      }
      why = strerror(errno);
      ::close(s);
      fd = -1;
    }
    freeaddrinfo(list);
    return fail(code, "cannot connect to " + host + ":" + service + ": " + why);
  }

  int startTls()
  {
    sslCtx = SSL_CTX_new(TLS_client_method());
    if (!sslCtx) return fail(SRS_ERR_TLS, "TLS: " + tlsText());
    SSL_CTX_set_min_proto_version(sslCtx, TLS1_2_VERSION);
    SSL_CTX_set_verify(sslCtx, SSL_VERIFY_PEER, nullptr);
    const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(sslCtx)
                                      : SSL_CTX_load_verify_locations(sslCtx, caFile.c_str(), nullptr);
    if (loaded != 1)
      return fail(SRS_ERR_TLS, "TLS: cannot load the trusted certificates" +
                                 (caFile.empty() ? std::string() : " from '" + caFile + "'") + ": " + tlsText());
    ssl = SSL_new(sslCtx);
    if (!ssl) return fail(SRS_ERR_TLS, "TLS: " + tlsText());
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The certificate must name the host: an address or a DNS name.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    in6_addr probe6;
    in_addr probe4;
    const bool literal = inet_pton(AF_INET, host.c_str(), &probe4) == 1 || inet_pton(AF_INET6, host.c_str(), &probe6) == 1;
    if (literal) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
      SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    SSL_set_fd(ssl, fd);
    for (;;) {
      ERR_clear_error();
      const int r = SSL_connect(ssl);
      if (r == 1) return 0;
      const int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
          return fail(SRS_ERR_SOCKET_TIMEOUT, "TLS: no answer from the server before the deadline");
        continue;
      }
      const long v = SSL_get_verify_result(ssl);
      if (v != X509_V_OK)
        return fail(SRS_ERR_TLS, std::string("TLS: the server's certificate is not trusted: ") +
                                   X509_verify_cert_error_string(v));
      return fail(SRS_ERR_TLS, "TLS: handshake failed: " + tlsText());
    }
  }

  // --- outgoing messages ----------------------------------------------------

  int sendMessage(uint32_t csid, uint8_t type, uint32_t msid, uint32_t timestamp, const std::vector<uint8_t>& payload)
  {
    out.clear();
    const bool ext = timestamp >= 0xFFFFFF;
    const size_t n = payload.size();
    size_t done = 0;
    bool first = true;
    do {
      if (first) {
        out.push_back(uint8_t(csid));  // fmt 0
        put24(out, ext ? 0xFFFFFF : timestamp);
        put24(out, uint32_t(n));
        out.push_back(type);
        out.push_back(uint8_t(msid));  // little-endian
        out.push_back(uint8_t(msid >> 8));
        out.push_back(uint8_t(msid >> 16));
        out.push_back(uint8_t(msid >> 24));
      } else {
        out.push_back(uint8_t(0xC0 | csid));  // fmt 3
      }
      if (ext) put32(out, timestamp);
      const size_t take = std::min<size_t>(kOutChunkSize, n - done);
      out.insert(out.end(), payload.begin() + long(done), payload.begin() + long(done + take));
      done += take;
      first = false;
    } while (done < n);
    return sendAll(out.data(), out.size());
  }

  int sendControl(uint8_t type, uint32_t value)
  {
    std::vector<uint8_t> p;
    put32(p, value);
    return sendMessage(kCsControl, type, 0, 0, p);
  }

  // --- incoming messages ----------------------------------------------------

  // One complete message from the buffered input, when there is one.
  // Returns 0 with `got` false when more bytes are needed.
  int parseMessage(bool* got, uint8_t* type, uint32_t* msid, std::vector<uint8_t>* payload)
  {
    *got = false;
    for (;;) {
      const uint8_t* p = in.data() + inPos;
      const size_t avail = in.size() - inPos;
      if (avail < 1) return 0;
      const uint8_t fmt = p[0] >> 6;
      uint32_t csid = p[0] & 0x3F;
      size_t h = 1;
      if (csid == 0) {
        if (avail < 2) return 0;
        csid = 64u + p[1];
        h = 2;
      } else if (csid == 1) {
        if (avail < 3) return 0;
        csid = 64u + p[1] + 256u * p[2];
        h = 3;
      }
      static const size_t kHeader[] = {11, 7, 3, 0};
      if (avail < h + kHeader[fmt]) return 0;
      InChunkStream& cs = inStreams[csid];
      const uint8_t* m = p + h;
      uint32_t ts = 0;
      bool ext = cs.extended;
      if (fmt <= 2) {
        ts = get24(m);
        ext = ts == 0xFFFFFF;
      }
      size_t extBytes = ext ? 4 : 0;
      if (avail < h + kHeader[fmt] + extBytes) return 0;
      uint32_t length = cs.length;
      uint8_t mtype = cs.type;
      if (fmt <= 1) {
        length = get24(m + 3);
        mtype = m[6];
        if (length > kMaxMessage) return fail(SRS_ERR_PROTOCOL, "the server sent a message of " + std::to_string(length) + " bytes");
      }
      if (cs.body.empty() && fmt == 3 && cs.length == 0 && cs.type == 0)
        return fail(SRS_ERR_PROTOCOL, "the server continued a chunk stream it never started");
      const size_t have = cs.body.size();
      const size_t take = std::min<size_t>(inChunkSize, (fmt <= 1 ? length : cs.length) - (fmt == 3 ? have : 0));
      const size_t total = h + kHeader[fmt] + extBytes + take;
      if (avail < total) return 0;
      // The whole chunk is here: commit its header.
      if (fmt == 0) {
        cs.streamId = uint32_t(m[7]) | uint32_t(m[8]) << 8 | uint32_t(m[9]) << 16 | uint32_t(m[10]) << 24;
      }
      if (fmt <= 1) {
        cs.length = length;
        cs.type = mtype;
      }
      cs.extended = ext;
      if (fmt != 3) cs.body.clear();
      (void)ts;
      const uint8_t* data = p + h + kHeader[fmt] + extBytes;
      cs.body.insert(cs.body.end(), data, data + take);
      inPos += total;
      if (cs.body.size() >= cs.length) {
        *type = cs.type;
        *msid = cs.streamId;
        payload->swap(cs.body);
        cs.body.clear();
        *got = true;
        return 0;
      }
    }
  }

  // Answers the protocol control messages; hands back commands.
  int handleControl(uint8_t type, const std::vector<uint8_t>& p)
  {
    if (type == kSetChunkSize && p.size() >= 4) {
      const uint32_t size = get32(p.data()) & 0x7FFFFFFF;
      if (size < 1 || size > kMaxMessage) return fail(SRS_ERR_PROTOCOL, "the server set a chunk size of " + std::to_string(size));
      inChunkSize = size;
    } else if (type == kWindowAckSize && p.size() >= 4) {
      ackWindow = get32(p.data());
    } else if (type == kUserControl && p.size() >= 6 && p[0] == 0 && p[1] == 6) {
      // Ping request: the server drops publishers that do not answer.
      std::vector<uint8_t> pong = {0, 7, p[2], p[3], p[4], p[5]};
      if (int r = sendMessage(kCsControl, kUserControl, 0, 0, pong)) return r;
    } else if (type == kAbort && p.size() >= 4) {
      inStreams.erase(get32(p.data()));
    }
    if (ackWindow && received - ackedAt >= ackWindow) {
      ackedAt = received;
      if (int r = sendControl(kAck, uint32_t(received))) return r;
    }
    return 0;
  }

  // Reads messages until a command answers `txn` (or, for txn 0, an
  // onStatus arrives); its values into `values`.
  int awaitCommand(double txn, std::vector<amf0::Value>* values)
  {
    std::vector<uint8_t> payload;
    for (;;) {
      bool got = false;
      uint8_t type = 0;
      uint32_t msid = 0;
      if (int r = parseMessage(&got, &type, &msid, &payload)) return r;
      if (!got) {
        if (int r = receive(true)) return r;
        continue;
      }
      if (type != kCommand && type != kAmf3Command) {
        if (int r = handleControl(type, payload)) return r;
        continue;
      }
      size_t at = type == kAmf3Command ? 1 : 0;  // AMF3 commands hold AMF0 after a marker
      if (payload.size() <= at) return fail(SRS_ERR_PROTOCOL, "the server sent an empty command");
      std::vector<amf0::Value> v;
      // A command is its name, then (usually) a transaction number and values.
      if (!amf0::decodeAll(payload.data() + at, payload.size() - at, &v) || v.empty() ||
          v[0].type != amf0::Value::kString)
        return fail(SRS_ERR_PROTOCOL, "the server sent a malformed command");
      const std::string& name = v[0].text;
      if (name == "_result" || name == "_error") {
        if (v.size() >= 2 && v[1].number == txn) {
          *values = std::move(v);
          return 0;
        }
      } else if (name == "onStatus" && txn == 0) {
        *values = std::move(v);
        return 0;
      }
      // Other commands (onBWDone, onFCPublish, ...) need no answer.
    }
  }

  int command(uint32_t msid, const std::vector<uint8_t>& payload)
  {
    return sendMessage(kCsCommand, kCommand, msid, 0, payload);
  }

  static std::string statusText(const std::vector<amf0::Value>& v)
  {
    std::string code, description;
    for (const amf0::Value& x : v) {
      if (x.type != amf0::Value::kObject) continue;
      if (const amf0::Value* c = x.find("code")) code = c->text;
      if (const amf0::Value* d = x.find("description")) description = d->text;
    }
    if (description.empty()) return code;
    return code.empty() ? description : code + " (" + description + ")";
  }

  int sendVideoTag(bool key, uint8_t packetType, uint32_t dts, int32_t cts, const uint8_t* data, size_t size,
                   const std::vector<std::pair<const uint8_t*, size_t>>* nals)
  {
    body.clear();
    if (enhanced) {
      body.push_back(uint8_t(0x80 | (key ? 0x10 : 0x20) | packetType));  // IsExHeader, frame type, packet type
      put32(body, kAvc1);
      if (packetType == 1) put24(body, uint32_t(cts) & 0xFFFFFF);
    } else {
      body.push_back(uint8_t((key ? 0x10 : 0x20) | 7));  // AVC
      body.push_back(packetType);
      put24(body, uint32_t(cts) & 0xFFFFFF);
    }
    if (data) body.insert(body.end(), data, data + size);
    if (nals)
      for (const auto& n : *nals) {
        put32(body, uint32_t(n.second));
        body.insert(body.end(), n.first, n.first + n.second);
      }
    return sendMessage(kCsVideo, kVideo, streamId, dts, body);
  }

  int sendAudioTag(uint8_t legacyByte, uint8_t packetType, uint32_t ts, const uint8_t* data, size_t size)
  {
    body.clear();
    if (enhanced) {
      body.push_back(uint8_t(0x90 | packetType));  // sound format 9: extended header
      put32(body, kMp4a);
    } else {
      body.push_back(legacyByte);
      body.push_back(packetType);
    }
    body.insert(body.end(), data, data + size);
    return sendMessage(kCsAudio, kAudio, streamId, ts, body);
  }
};

// --- the calls --------------------------------------------------------------

srs_rtmp_t srs_rtmp_create(const char* url)
{
  if (!url) return nullptr;
  std::string u = url;
  std::string rest;
  bool tls = false;
  auto starts = [&](const char* s) { return strncasecmp(u.c_str(), s, strlen(s)) == 0; };
  if (starts("rtmp://")) {
    rest = u.substr(7);
  } else if (starts("rtmps://")) {
    rest = u.substr(8);
    tls = true;
  } else {
    return nullptr;
  }
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || slash == 0) return nullptr;
  std::string authority = rest.substr(0, slash);
  const std::string path = rest.substr(slash + 1);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) return nullptr;  // credentials in the URL are not taken
  std::string host = authority;
  uint16_t port = tls ? 443 : 1935;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return nullptr;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return nullptr;
      const long p = strtol(authority.c_str() + close + 2, nullptr, 10);
      if (p <= 0 || p > 65535) return nullptr;
      port = uint16_t(p);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    char* end = nullptr;
    const long p = strtol(authority.c_str() + colon + 1, &end, 10);
    if (p <= 0 || p > 65535 || (end && *end)) return nullptr;
    port = uint16_t(p);
  }
  // app/stream: the application is the first segment, the stream name
  // (the key, with any query) the rest.
  const size_t split = path.find('/');
  if (host.empty() || split == std::string::npos || split == 0 || split + 1 >= path.size()) return nullptr;
  RtmpClient* c = new RtmpClient;
  c->url = u;
  c->tls = tls;
  c->host = host;
  c->port = port;
  c->app = path.substr(0, split);
  c->stream = path.substr(split + 1);
  c->tcUrl = u.substr(0, u.size() - c->stream.size() - 1);
  return c;
}

void srs_rtmp_destroy(srs_rtmp_t rtmp)
{
  if (!rtmp) return;
  if (rtmp->stage == RtmpClient::kPublishing) {
    // Tell the server the stream ends, briefly: a dead peer is not waited for.
    rtmp->deadline = nowMs() + 1000;
    std::vector<uint8_t> p;
    amf0::putString(p, "deleteStream");
    amf0::putNumber(p, 0);
    amf0::putNull(p);
    amf0::putNumber(p, rtmp->streamId);
    if (rtmp->command(0, p) == 0) rtmp->closeGracefully();
  }
  delete rtmp;
}

void srs_rtmp_set_timeout(srs_rtmp_t rtmp, int stepMs, int sendMs)
{
  if (!rtmp) return;
  if (stepMs > 0) rtmp->stepMs = stepMs;
  if (sendMs > 0) rtmp->sendMs = sendMs;
}

void srs_rtmp_set_ca_file(srs_rtmp_t rtmp, const char* path)
{
  if (rtmp) rtmp->caFile = path ? path : "";
}

void srs_rtmp_set_enhanced(srs_rtmp_t rtmp, int enhanced)
{
  if (rtmp) rtmp->enhanced = enhanced != 0;
}

const char* srs_rtmp_last_error(srs_rtmp_t rtmp) { return rtmp ? rtmp->error.c_str() : "no RTMP context"; }

int srs_rtmp_handshake(srs_rtmp_t c)
{
  if (!c) return SRS_ERR_STATE;
  c->disconnect();
  c->stage = RtmpClient::kNew;
  c->in.clear();
  c->inPos = 0;
  c->inChunkSize = 128;
  c->inStreams.clear();
  c->deadline = nowMs() + c->stepMs;
  if (int r = c->openSocket()) return r;
  if (c->tls)
    if (int r = c->startTls()) return r;
  // C0 and C1: version 3, our time, zero, random bytes.
  std::vector<uint8_t> c01(1 + 1536);
  c01[0] = 3;
  std::mt19937 rng{uint32_t(nowMs())};
  for (size_t i = 9; i < c01.size(); ++i) c01[i] = uint8_t(rng());
  if (int r = c->sendAll(c01.data(), c01.size())) return r;
  std::vector<uint8_t> s01(1 + 1536);
  if (int r = c->readExactly(s01.data(), s01.size())) return r;
  if (s01[0] != 3) return c->fail(SRS_ERR_HANDSHAKE, "the server does not speak RTMP (version " + std::to_string(s01[0]) + ")");
  // C2 echoes S1.
  if (int r = c->sendAll(s01.data() + 1, 1536)) return r;
  std::vector<uint8_t> s2(1536);
  if (int r = c->readExactly(s2.data(), s2.size())) return r;
  c->stage = RtmpClient::kShaken;
  return 0;
}

int srs_rtmp_connect_app(srs_rtmp_t c)
{
  if (!c || c->stage != RtmpClient::kShaken) return c ? c->fail(SRS_ERR_STATE, "connect before the handshake") : SRS_ERR_STATE;
  c->deadline = nowMs() + c->stepMs;
  if (int r = c->sendControl(kSetChunkSize, kOutChunkSize)) return r;
  std::vector<uint8_t> p;
  amf0::putString(p, "connect");
  amf0::putNumber(p, 1);
  amf0::beginObject(p);
  amf0::putKey(p, "app");
  amf0::putString(p, c->app);
  amf0::putKey(p, "type");
  amf0::putString(p, "nonprivate");
  amf0::putKey(p, "flashVer");
  amf0::putString(p, "FMLE/3.0 (compatible; Lumrix)");
  amf0::putKey(p, "tcUrl");
  amf0::putString(p, c->tcUrl);
  if (c->enhanced) {
    // Enhanced RTMP: the codecs this client sends.
    amf0::putKey(p, "fourCcList");
    amf0::beginStrictArray(p, 2);
    amf0::putString(p, "avc1");
    amf0::putString(p, "mp4a");
  }
  amf0::endObject(p);
  c->nextTxn = 2;
  if (int r = c->command(0, p)) return r;
  std::vector<amf0::Value> v;
  if (int r = c->awaitCommand(1, &v)) return r;
  if (v[0].text != "_result") return c->fail(SRS_ERR_REFUSED, "connect refused: " + RtmpClient::statusText(v));
  c->stage = RtmpClient::kConnected;
  return 0;
}

int srs_rtmp_publish_stream(srs_rtmp_t c)
{
  if (!c || c->stage != RtmpClient::kConnected)
    return c ? c->fail(SRS_ERR_STATE, "publish before connect") : SRS_ERR_STATE;
  c->deadline = nowMs() + c->stepMs;
  auto call = [&](const char* name, double txn, bool withName) {
    std::vector<uint8_t> p;
    amf0::putString(p, name);
    amf0::putNumber(p, txn);
    amf0::putNull(p);
    if (withName) amf0::putString(p, c->stream);
    return c->command(0, p);
  };
  // Servers that ingest from encoders expect these two first.
  if (int r = call("releaseStream", c->nextTxn++, true)) return r;
  if (int r = call("FCPublish", c->nextTxn++, true)) return r;
  const double txn = c->nextTxn++;
  if (int r = call("createStream", txn, false)) return r;
  std::vector<amf0::Value> v;
  if (int r = c->awaitCommand(txn, &v)) return r;
  if (v[0].text != "_result" || v.size() < 4 || v[3].type != amf0::Value::kNumber)
    return c->fail(SRS_ERR_REFUSED, "createStream refused: " + RtmpClient::statusText(v));
  c->streamId = uint32_t(v[3].number);
  std::vector<uint8_t> p;
  amf0::putString(p, "publish");
  amf0::putNumber(p, 0);
  amf0::putNull(p);
  amf0::putString(p, c->stream);
  amf0::putString(p, "live");
  if (int r = c->sendMessage(kCsData, kCommand, c->streamId, 0, p)) return r;
  for (;;) {
    if (int r = c->awaitCommand(0, &v)) return r;
    std::string code;
    for (const amf0::Value& x : v)
      if (const amf0::Value* k = x.type == amf0::Value::kObject ? x.find("code") : nullptr) code = k->text;
    if (code == "NetStream.Publish.Start") break;
    const amf0::Value* level = nullptr;
    for (const amf0::Value& x : v)
      if (x.type == amf0::Value::kObject && (level = x.find("level"))) break;
    if (level && level->text == "error")
      return c->fail(SRS_ERR_REFUSED, "publish refused: " + RtmpClient::statusText(v));
  }
  c->stage = RtmpClient::kPublishing;
  c->videoHeaderSent = c->audioHeaderSent = false;
  c->sps.clear();
  c->pps.clear();
  return 0;
}

int srs_rtmp_write_metadata(srs_rtmp_t c, double width, double height, double frameRate, double videoDataRate,
                            double audioCodecId, double audioSampleRate, double audioSampleSize,
                            double audioDataRate, double duration)
{
  if (!c || c->stage != RtmpClient::kPublishing)
    return c ? c->fail(SRS_ERR_STATE, "onMetaData before publish") : SRS_ERR_STATE;
  c->deadline = nowMs() + c->sendMs;
  std::vector<uint8_t> p;
  amf0::putString(p, "@setDataFrame");
  amf0::putString(p, "onMetaData");
  amf0::beginEcmaArray(p, 12);
  const std::pair<const char*, double> numbers[] = {
    {"width", width},
    {"height", height},
    {"framerate", frameRate},
    {"videodatarate", videoDataRate},
    {"videocodecid", c->enhanced ? double(kAvc1) : 7.0},
    {"audiocodecid", c->enhanced ? double(kMp4a) : audioCodecId},
    {"audiosamplerate", audioSampleRate},
    {"audiosamplesize", audioSampleSize},
    {"audiodatarate", audioDataRate},
  };
  for (const auto& n : numbers) {
    amf0::putKey(p, n.first);
    amf0::putNumber(p, n.second);
  }
  amf0::putKey(p, "stereo");
  amf0::putBool(p, true);
  amf0::putKey(p, "duration");
  amf0::putNumber(p, duration);
  amf0::putKey(p, "filesize");
  amf0::putNumber(p, 0);
  amf0::endObject(p);
  return c->sendMessage(kCsData, kData, c->streamId, 0, p);
}

int srs_h264_startswith_annexb(const uint8_t* data, int size, int* startCode)
{
  if (!data || size <= 0) return 0;
  const uint32_t n = startCodeAt(data, data + size);
  if (startCode) *startCode = int(n);
  return n != 0;
}

namespace {

// Answers the server's pings and acknowledgements while publishing,
// without waiting.
int pump(RtmpClient* c)
{
  pollfd p{c->fd, POLLIN, 0};
  if (!c->ssl && ::poll(&p, 1, 0) <= 0) return 0;
  if (int r = c->receive(false)) return r == SRS_ERR_SOCKET_READ ? SRS_ERR_SOCKET_WRITE : r;
  std::vector<uint8_t> payload;
  for (;;) {
    bool got = false;
    uint8_t type = 0;
    uint32_t msid = 0;
    if (int r = c->parseMessage(&got, &type, &msid, &payload)) return r;
    if (!got) return 0;
    if (type != kCommand && type != kAmf3Command)
      if (int r = c->handleControl(type, payload)) return r;
  }
}

}  // namespace

int srs_h264_write_raw_frames(srs_rtmp_t c, const uint8_t* frames, int size, uint32_t dts, uint32_t pts)
{
  if (!c || c->stage != RtmpClient::kPublishing)
    return c ? c->fail(SRS_ERR_STATE, "video before publish") : SRS_ERR_STATE;
  if (!srs_h264_startswith_annexb(frames, size, nullptr)) return c->fail(SRS_ERR_H264_BAD, "not an Annex-B unit");
  c->deadline = nowMs() + c->sendMs;
  if (int r = pump(c)) return r;
  const uint8_t* end = frames + size;
  std::vector<std::pair<const uint8_t*, size_t>> nals;
  const uint8_t *sps = nullptr, *pps = nullptr;
  size_t spsSize = 0, ppsSize = 0;
  bool key = false;
  for (const uint8_t* p = frames; p < end;) {
    const uint32_t sc = startCodeAt(p, end);
    if (!sc) {
      ++p;
      continue;
    }
    const uint8_t* nal = p + sc;
    const uint8_t* next = nal;
    while (next < end && !startCodeAt(next, end)) ++next;
    // Trailing zero bytes belong to the next start code.
    const uint8_t* last = next;
    while (last > nal && next < end && last[-1] == 0) --last;
    if (last > nal) {
      const int type = nal[0] & 0x1F;
      if (type == 7) {
        sps = nal;
        spsSize = size_t(last - nal);
      } else if (type == 8) {
        pps = nal;
        ppsSize = size_t(last - nal);
      } else if (type != 9) {  // access unit delimiters are not carried in FLV
        if (type == 5) key = true;
        nals.emplace_back(nal, size_t(last - nal));
      }
    }
    p = next;
  }
  if (sps && pps && spsSize >= 4) {
    const bool same = c->videoHeaderSent && c->sps.size() == spsSize && c->pps.size() == ppsSize &&
                      memcmp(c->sps.data(), sps, spsSize) == 0 && memcmp(c->pps.data(), pps, ppsSize) == 0;
    if (!same) {
      c->sps.assign(sps, sps + spsSize);
      c->pps.assign(pps, pps + ppsSize);
      // AVCDecoderConfigurationRecord.
      std::vector<uint8_t> rec = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
      rec.push_back(uint8_t(spsSize >> 8));
      rec.push_back(uint8_t(spsSize));
      rec.insert(rec.end(), sps, sps + spsSize);
      rec.push_back(1);
      rec.push_back(uint8_t(ppsSize >> 8));
      rec.push_back(uint8_t(ppsSize));
      rec.insert(rec.end(), pps, pps + ppsSize);
      if (int r = c->sendVideoTag(true, 0, dts, 0, rec.data(), rec.size(), nullptr)) return r;
      c->videoHeaderSent = true;
    }
  }
  if (nals.empty()) {
    if (sps || pps) return sps ? SRS_ERR_H264_DUPLICATED_SPS : SRS_ERR_H264_DUPLICATED_PPS;
    return c->fail(SRS_ERR_H264_BAD, "the unit holds no picture");
  }
  if (!c->videoHeaderSent) return c->fail(SRS_ERR_H264_NO_SETS, "a picture before the first SPS and PPS");
  const int64_t cts = int64_t(pts) - int64_t(dts);
  return c->sendVideoTag(key, 1, dts, int32_t(cts < 0 ? 0 : cts), nullptr, 0, &nals);
}

int srs_aac_is_adts(const uint8_t* data, int size)
{
  return data && size >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

int srs_audio_write_raw_frame(srs_rtmp_t c, char soundFormat, char soundRate, char soundSize, char soundType,
                              const uint8_t* frame, int size, uint32_t timestamp)
{
  if (!c || c->stage != RtmpClient::kPublishing)
    return c ? c->fail(SRS_ERR_STATE, "audio before publish") : SRS_ERR_STATE;
  if (soundFormat != 10 || !srs_aac_is_adts(frame, size)) return c->fail(SRS_ERR_AAC_BAD, "not an ADTS AAC frame");
  c->deadline = nowMs() + c->sendMs;
  if (int r = pump(c)) return r;
  const uint8_t legacy = uint8_t((10 << 4) | ((soundRate & 3) << 2) | ((soundSize & 1) << 1) | (soundType & 1));
  const uint8_t* p = frame;
  const uint8_t* end = frame + size;
  while (end - p >= 7 && srs_aac_is_adts(p, int(end - p))) {
    const uint32_t length = (uint32_t(p[3] & 3) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    const uint32_t header = (p[1] & 1) ? 7 : 9;
    if (length <= header || length > uint32_t(end - p)) return c->fail(SRS_ERR_AAC_BAD, "a cut ADTS frame");
    // AudioSpecificConfig from the ADTS header: object type, rate index,
    // channel configuration.
    const uint32_t object = uint32_t(p[2] >> 6) + 1, rateIndex = (p[2] >> 2) & 0xF;
    const uint32_t channels = (uint32_t(p[2] & 1) << 2) | (p[3] >> 6);
    const uint8_t config[2] = {uint8_t(object << 3 | rateIndex >> 1), uint8_t((rateIndex & 1) << 7 | channels << 3)};
    if (!c->audioHeaderSent || memcmp(config, c->audioConfig, 2) != 0) {
      memcpy(c->audioConfig, config, 2);
      if (int r = c->sendAudioTag(legacy, 0, timestamp, config, 2)) return r;
      c->audioHeaderSent = true;
    }
    if (int r = c->sendAudioTag(legacy, 1, timestamp, p + header, length - header)) return r;
    p += length;
  }
  return 0;
}
