#include "webrtc_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <list>

#include "kvlog.h"
#include "webrtc_channel.h"

namespace webrtchttp {

const char kPreflight[] =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
    "OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 86400\r\nConnection: "
    "close\r\n\r\n";
const char kEmpty[] = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: "
                         "text/plain\r\nConnection: close\r\n\r\n404 Not Found";
// Status and command answers are for the operator's own pages: no
// cross-origin reading of them.
const char kXmlHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n";
const char kHtmlHead[] =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
const char kPlainHead[] =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
const char kSdpHead[] = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: "
                        "application/sdp\r\nConnection: close\r\n\r\n";

bool ParseHttpRequest(char* text, char** method, char** target, char** rest)
{
  size_t verb = 0, offset = 0;
  switch (text[0]) {
  case 'G': verb = 3; break;
  case 'H': verb = 4; break;
  case 'D': verb = 6; break;
  case 'C': verb = 7; break;
  case 'O': verb = 7; break;
  case 'P':
    if (text[1] == 'O') verb = 4;
    else if (text[1] == 'U') verb = 3;
    else if (text[1] == 'A') verb = 5;
    break;
  default: break;
  }
  if (!verb) {
    ErrOut("Error: unknown HTTP verb <%.200s>", text);
    return false;
  }
  const size_t len = strlen(text);
  if (len < verb) return false;
  offset = std::min(verb + 1, len);
  text[verb] = 0;
  char* t = text + offset;
  char* http = offset < len ? strstr(t, "HTTP/") : nullptr;
  char* r = nullptr;
  if (http) {
    if (http > t) http[-1] = 0;
    char* p = http;
    char* end = text + len;
    p = std::min(p + 6, end);
    while (p < end && (unsigned char)*p >= 32) ++p;
    while (p < end && (unsigned char)*p < 32) ++p;
    r = p;
  }
  *method = text;
  *target = t;
  *rest = r;
  return true;
}

std::string percentDecode(const std::string& s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string hex = s.substr(i + 1, 2);
      if (isxdigit((unsigned char)hex[0]) && isxdigit((unsigned char)hex[1])) {
        out.push_back(char(strtol(hex.c_str(), nullptr, 16)));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string pathExtension(const std::string& t)
{
  if (t == "/") return "html";
  const size_t dot = t.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return t.substr(dot + 1);
}

std::string headerForExtension(const std::string& ext)
{
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"}, {"htm", "text/html"},   {"xhtml", "text/xhtml+html"}, {"css", "text/css"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"xml", "text/xml"}, {"txt", "text/plain"},
      {"ini", "text/plain"}, {"log", "text/plain"},  {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"png", "image/png"},  {"bmp", "image/bmp"},   {"gif", "image/gif"},   {"ico", "image/x-icon"},
      {"bin", "application/octet-stream"}, {"json", "application/json"}};
  for (const auto& t : types)
    if (strcasecmp(ext.c_str(), t.first) == 0) return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + t.second + "\r\n\r\n";
  return "";
}

std::string errorHead(int status, bool cors)
{
  static const std::pair<int, const char*> reasons[] = {{400, "Bad Request"},
                                                        {403, "Forbidden"},
                                                        {404, "Not Found"},
                                                        {405, "Method Not Allowed"},
                                                        {500, "Internal Server Error"}};
  const char* reason = "Error";
  for (const auto& r : reasons)
    if (r.first == status) reason = r.second;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (status == 405) head += "Allow: GET, POST, OPTIONS\r\n";
  if (cors) head += "Access-Control-Allow-Origin: *\r\n";
  return head + "Content-Type: text/plain\r\nConnection: close\r\n\r\n";
}

std::string Server::Answer(std::string request)
{
  std::vector<char> buf(request.begin(), request.end());
  buf.push_back(0);
  char* method = buf.data();
  char* target = buf.data();
  char* rest = buf.data();
  ParseHttpRequest(buf.data(), &method, &target, &rest);
  std::string extHead;
  const std::string rawTarget = target ? target : "";
  if (target) extHead = headerForExtension(pathExtension(percentDecode(rawTarget)));
  if (strcmp(method, "OPTIONS") == 0) return kPreflight;
  std::optional<std::string> reply;
  int status = 200;
  const int n = m_cb ? m_cb(method, target, rest, &reply, &status) : 0;
  // The status and command answers keep their no-cross-origin rule when refused.
  const bool refused = status < 200 || status > 299;
  const bool xml = rawTarget.find("XJQXML") != std::string::npos;
  if (n == 0) return !reply ? "" : refused ? errorHead(status, !xml) : kEmpty;
  if (!reply) return kNotFound;
  const std::string body = reply->substr(0, std::min<size_t>(size_t(std::max(n, 0)), reply->size()));
  std::string head;
  if (refused) head = errorHead(status, !xml);
  else if (!extHead.empty()) head = extHead;
  else if (xml) head = kXmlHead;
  else if (!body.empty() && body[0] == '<') head = kHtmlHead;
  else if (strncasecmp(body.c_str(), "v=0", 3) == 0) {
    if (WebRTCDebug()) ErrOut("\nSDP=%s", body.c_str());
    head = kSdpHead;
  } else head = kPlainHead;
  return head + body;
}

bool Server::Start(uint16_t port)
{
  Stop();
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_listener < 0) {
    ErrOut("webrtc: error socket failed");
    return false;
  }
  const int one = 1;
  setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    ErrOut("webrtc: error bind failed");
    close(m_listener);
    m_listener = -1;
    return false;
  }
  if (listen(m_listener, 10) < 0) {
    ErrOut("webrtc: error listen failed");
    close(m_listener);
    m_listener = -1;
    return false;
  }
  socklen_t al = sizeof a;
  getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &al);
  m_port = ntohs(a.sin_port);
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ErrOut("WebRTC Server listening on port %d\n", int(m_port));
  m_thread = std::thread([this] { loop(); });
  return true;
}

void Server::Stop()
{
  if (m_thread.joinable()) {
    const uint64_t v = 1;
    if (write(m_wake, &v, sizeof v) < 0) {
    }
    m_thread.join();
  }
  if (m_listener >= 0) close(m_listener);
  if (m_wake >= 0) close(m_wake);
  m_listener = m_wake = -1;
}

namespace {

using Clock = std::chrono::steady_clock;

struct Conn {
  int fd;
  std::string in;
  Clock::time_point deadline;
};

// The request is whole: its header lines, then Content-Length bytes.
bool whole(const std::string& in, size_t max)
{
  if (in.size() >= max) return true;
  size_t end = in.find("\r\n\r\n");
  size_t skip = 4;
  if (end == std::string::npos) {
    end = in.find("\n\n");
    skip = 2;
  }
  if (end == std::string::npos) return false;
  size_t length = 0;
  for (size_t at = 0; at < end;) {
    size_t eol = in.find('\n', at);
    if (eol == std::string::npos || eol > end) eol = end;
    const std::string line = in.substr(at, eol - at);
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = size_t(strtoull(line.c_str() + 15, nullptr, 10));
    at = eol + 1;
  }
  return in.size() >= end + skip + length || end + skip + length > max;
}

// Writes all bytes unless the peer is gone or the deadline passes; a gone
// peer never raises SIGPIPE.
void sendAll(int fd, const std::string& s, Clock::time_point deadline)
{
  size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, int(left)) <= 0) return;
      continue;
    }
    return;
  }
}

} // namespace

void Server::loop()
{
  pthread_setname_np(pthread_self(), "webRTC::Http");
  std::list<Conn> conns;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({m_wake, POLLIN, 0});
    fds.push_back({m_listener, POLLIN, 0});
    int wait = -1;
    const auto now = Clock::now();
    for (const Conn& c : conns) {
      fds.push_back({c.fd, POLLIN, 0});
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
      wait = wait < 0 ? int(std::max<long long>(ms, 0)) : std::min(wait, int(std::max<long long>(ms, 0)));
    }
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      for (;;) {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conns.size() >= m_settings.maxClients) {
          ErrOut("\nWebRTC: HTTP client refused, %u connections open", m_settings.maxClients);
          close(fd);
          continue;
        }
        conns.push_back({fd, {}, Clock::now() + std::chrono::milliseconds(m_settings.timeoutMs)});
      }
    }
    size_t k = 2;
    for (auto it = conns.begin(); it != conns.end(); ++k) {
      Conn& c = *it;
      bool done = false, reply = false;
      if (k < fds.size() && fds[k].revents) {
        char buf[65536];
        const ssize_t n = recv(c.fd, buf, std::min(sizeof buf, m_settings.maxRequest - c.in.size()), 0);
        if (n > 0) {
          c.in.append(buf, size_t(n));
          if (whole(c.in, m_settings.maxRequest)) done = reply = true;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          // The peer went: what it sent, if anything, is the request.
          done = true;
          reply = !c.in.empty();
        }
      }
      if (!done && Clock::now() >= c.deadline) {
        ErrOut("\nWebRTC: HTTP client closed, no whole request in %u ms", m_settings.timeoutMs);
        done = true;
      }
      if (reply) {
        try {
          sendAll(c.fd, Answer(c.in), Clock::now() + std::chrono::milliseconds(m_settings.timeoutMs));
        } catch (const std::exception& e) {
          ErrOut("webrtc: httpHandleRequest crashed, closing client socket (%s)", e.what());
        } catch (...) {
          ErrOut("webrtc: httpHandleRequest crashed, closing client socket");
        }
      }
      if (done) {
        close(c.fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Conn& c : conns) close(c.fd);
}

} // namespace webrtchttp
