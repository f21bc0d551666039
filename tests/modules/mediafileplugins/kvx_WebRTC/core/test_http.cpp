// The channels' HTTP server over loopback: the exact preflight, empty and
// not-found replies, heads chosen by extension, target and body, a body
// that comes in two segments, a silent client that blocks nobody, the
// connection cap, the time-out, a busy port; and the request-line split,
// percent decoding and extensions as tables. curl is the outside client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolrun.h"
#include "webrtc_http.h"

namespace {

using namespace webrtchttp;

int connectTo(uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes.
std::string readAll(int fd)
{
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  return out;
}

std::string exchange(uint16_t port, const std::vector<std::string>& segments)
{
  const int fd = connectTo(port);
  if (fd < 0) return "no connection";
  for (const std::string& s : segments) send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  std::string r = readAll(fd);
  close(fd);
  return r;
}

struct Recorded {
  std::string method, target, rest;
};

Server::Callback echoing(Recorded* last)
{
  return [last](const char* m, const char* t, char* rest, std::optional<std::string>* reply, int* status) {
    last->method = m;
    last->target = t ? t : "";
    last->rest = rest ? rest : "";
    const std::string target = last->target;
    if (target == "/none") return 0;
    // /status/N: refused with status N.
    if (target.rfind("/status/", 0) == 0) {
      *status = std::stoi(target.substr(8));
      *reply = "refused " + target.substr(8);
      return int(reply->value().size());
    }
    if (target == "/empty") {
      *reply = "ignored";
      return 0;
    }
    if (target == "/missing") return 1;
    if (target.rfind("/sdp", 0) == 0) *reply = "V=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n";
    else if (target.rfind("/echo", 0) == 0) *reply = "body:" + last->rest.substr(last->rest.find("\r\n\r\n") + 4);
    else *reply = "<p>page</p>";
    return int(reply->value().size());
  };
}

TEST(WebRTCHttp, RepliesByteForByte)
{
  Recorded last;
  Server s(echoing(&last));
  ASSERT_TRUE(s.Start(0));
  const uint16_t p = s.Port();
  EXPECT_EQ(std::string(kPreflight).size(), 203u);
  EXPECT_EQ(std::string(kEmpty).size(), 89u);
  EXPECT_EQ(std::string(kNotFound).size(), 116u);
  last = {};
  EXPECT_EQ(exchange(p, {"OPTIONS /webrtc HTTP/1.1\r\nHost: x\r\n\r\n"}), kPreflight);
  EXPECT_EQ(last.method, "") << "preflight never reaches the callback";
  EXPECT_EQ(exchange(p, {"GET /empty HTTP/1.1\r\n\r\n"}), kEmpty);
  EXPECT_EQ(exchange(p, {"GET /none HTTP/1.1\r\n\r\n"}), "");
  EXPECT_EQ(exchange(p, {"GET /missing HTTP/1.1\r\n\r\n"}), kNotFound);
  EXPECT_EQ(exchange(p, {"GET / HTTP/1.1\r\n\r\n"}), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>page</p>");
  EXPECT_EQ(exchange(p, {"GET /page HTTP/1.1\r\n\r\n"}), std::string(kHtmlHead) + "<p>page</p>");
  EXPECT_EQ(exchange(p, {"GET /XJQXML?x=1 HTTP/1.1\r\n\r\n"}), std::string(kXmlHead) + "<p>page</p>");
  EXPECT_EQ(std::string(kXmlHead).find("Access-Control-Allow-Origin"), std::string::npos);
  // A '.' in the query names the extension.
  EXPECT_EQ(exchange(p, {"GET /page?f=a.JSON HTTP/1.1\r\n\r\n"}),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n<p>page</p>");
  EXPECT_EQ(exchange(p, {"GET /sdp HTTP/1.1\r\n\r\n"}),
            std::string(kSdpHead) + "V=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n");
  // The body after the headers, however the client cuts it up.
  const std::string body = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\n";
  EXPECT_EQ(exchange(p, {"POST /echo HTTP/1.1\r\nContent-Type: application/sdp\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 7),
                         body.substr(7)}),
            std::string(kPlainHead) + "body:" + body);
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.target, "/echo");
}

// A refusal goes out under its own status, as plain text whatever the
// target's extension; the status and command answers keep no cross-origin
// reading; a 405 names the methods taken.
TEST(WebRTCHttp, RefusalsGoOutUnderTheirStatus)
{
  Recorded last;
  Server s(echoing(&last));
  ASSERT_TRUE(s.Start(0));
  const std::string plain = "Content-Type: text/plain\r\nConnection: close\r\n\r\n";
  const std::string cors = "Access-Control-Allow-Origin: *\r\n";
  struct Case {
    const char* target;
    std::string want;
  } cases[] = {
      {"/status/403", "HTTP/1.1 403 Forbidden\r\n" + cors + plain + "refused 403"},
      {"/status/404/a.html", "HTTP/1.1 404 Not Found\r\n" + cors + plain + "refused 404/a.html"},
      {"/status/405", "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, POST, OPTIONS\r\n" + cors + plain + "refused 405"},
      {"/status/400", "HTTP/1.1 400 Bad Request\r\n" + cors + plain + "refused 400"},
      {"/status/500", "HTTP/1.1 500 Internal Server Error\r\n" + cors + plain + "refused 500"},
      {"/status/403/XJQXMLGetStatus", "HTTP/1.1 403 Forbidden\r\n" + plain + "refused 403/XJQXMLGetStatus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(exchange(s.Port(), {std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n"}), c.want);
  }
}

TEST(WebRTCHttp, CurlGetsThePreflightAndPages)
{
  LUMRIX_NEED_TOOLS("curl");
  Recorded last;
  Server s(echoing(&last));
  ASSERT_TRUE(s.Start(0));
  const std::string url = "http://127.0.0.1:" + std::to_string(s.Port());
  EXPECT_EQ(lumrixtest::runBytes("curl -s -i -X OPTIONS " + url + "/webrtc"), kPreflight);
  EXPECT_EQ(lumrixtest::runBytes("curl -s " + url + "/page"), "<p>page</p>");
  EXPECT_EQ(lumrixtest::runBytes("curl -s -o /dev/null -w '%{http_code}' " + url + "/missing"), "404");
  EXPECT_EQ(lumrixtest::runBytes("curl -s --data-binary 'a=b&c=d' -H 'Content-Type: text/plain' " + url + "/echo"),
            "body:a=b&c=d");
}

TEST(WebRTCHttp, ASilentClientBlocksNobodyAndClientsAreCappedAndTimedOut)
{
  Recorded last;
  Settings set;
  set.maxClients = 2;
  set.timeoutMs = 60000;
  {
    // A silent client holds no one up: others are served while it waits.
    Server s(echoing(&last), set);
    ASSERT_TRUE(s.Start(0));
    const int silent = connectTo(s.Port());
    ASSERT_GE(silent, 0);
    EXPECT_EQ(exchange(s.Port(), {"GET /page HTTP/1.1\r\n\r\n"}), std::string(kHtmlHead) + "<p>page</p>");
    s.Stop();
    EXPECT_EQ(readAll(silent), "");
    close(silent);
  }
  {
    // Its time-out closes it without a reply.
    Settings quick = set;
    quick.timeoutMs = 50;
    Server s(echoing(&last), quick);
    ASSERT_TRUE(s.Start(0));
    const int silent = connectTo(s.Port());
    EXPECT_EQ(readAll(silent), "");
    close(silent);
  }

  Server capped(echoing(&last), set);
  ASSERT_TRUE(capped.Start(0));
  const int a = connectTo(capped.Port()), b = connectTo(capped.Port());
  send(a, "G", 1, 0);
  send(b, "G", 1, 0);
  // A third is closed at once while two are open.
  EXPECT_EQ(exchange(capped.Port(), {"GET /page HTTP/1.1\r\n\r\n"}), "");
  close(a);
  close(b);
  // Stopping with a request half read finishes at once.
  const int c = connectTo(capped.Port());
  send(c, "GET /pa", 7, 0);
  capped.Stop();
  EXPECT_EQ(readAll(c), "");
  close(c);
}

TEST(WebRTCHttp, ABusyPortIsRefused)
{
  Server first(nullptr), second(nullptr);
  ASSERT_TRUE(first.Start(0));
  EXPECT_FALSE(second.Start(first.Port()));
  EXPECT_FALSE(second.Running());
}

TEST(WebRTCHttp, RequestLinesPercentEscapesAndExtensions)
{
  struct Case {
    const char* text;
    bool known;
    const char* method;
    const char* target;
    const char* rest; // nullptr: none
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n", true, "GET", "/a", "Host: h\r\n\r\n"},
      {"POST /b HTTP/1.1\r\n\r\nbody", true, "POST", "/b", "body"},
      {"PUT /c HTTP/1.1\r\n", true, "PUT", "/c", ""},
      {"PATCH /d HTTP/1.0\r\nX: 1\r\n", true, "PATCH", "/d", "X: 1\r\n"},
      {"DELETE /e HTTP/1.1\r\n\r\n", true, "DELETE", "/e", ""},
      {"GOT /f HTTP/1.1\r\n\r\n", true, "GOT", "/f", ""},
      {"GET /nohttp", true, "GET", "/nohttp", nullptr},
      {"TRACE / HTTP/1.1\r\n\r\n", false, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf = c.text;
    char* m = &buf[0];
    char* t = &buf[0];
    char* r = &buf[0];
    EXPECT_EQ(ParseHttpRequest(&buf[0], &m, &t, &r), c.known);
    if (!c.known) {
      EXPECT_EQ(m, &buf[0]);
      continue;
    }
    EXPECT_STREQ(m, c.method);
    EXPECT_STREQ(t, c.target);
    if (c.rest) EXPECT_STREQ(r, c.rest);
    else EXPECT_EQ(r, nullptr);
  }
  EXPECT_EQ(percentDecode("/a%20b%2Fc%4"), "/a b/c%4");
  EXPECT_EQ(percentDecode("/x+y%zz"), "/x+y%zz");
  EXPECT_EQ(pathExtension("/"), "html");
  EXPECT_EQ(pathExtension("/webrtc"), "");
  EXPECT_EQ(pathExtension(".hidden"), "");
  EXPECT_EQ(pathExtension("/a/b.CSS"), "CSS");
  EXPECT_EQ(headerForExtension("CSS"), "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n\r\n");
  EXPECT_EQ(headerForExtension("mjs"), "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n\r\n");
  EXPECT_EQ(headerForExtension("exe"), "");
}

} // namespace
