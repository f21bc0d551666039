// A SIP far end of the test's own, on a loopback UDP socket.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

struct SipFarEnd {
  int fd = -1;
  uint16_t port = 0;
  sockaddr_in peer{};
  SipFarEnd()
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SipFarEnd() { close(fd); }
  // The next datagram within `waitMs` ("" when none came).
  std::string receive(int waitMs)
  {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, waitMs) <= 0) return "";
    std::string buf(65535, '\0');
    socklen_t len = sizeof peer;
    const ssize_t n = recvfrom(fd, &buf[0], buf.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
  }
  void send(const std::string& text)
  {
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  }
  // The header line `name: ...` of a message, without its end.
  static std::string header(const std::string& msg, const char* name)
  {
    const std::string key = std::string("\r\n") + name + ":";
    const size_t at = msg.find(key);
    if (at == std::string::npos) return "";
    const size_t eol = msg.find("\r\n", at + 2);
    return msg.substr(at + 2, eol - at - 2);
  }
  // A response to `request` with its dialogue headers copied.
  static std::string answer(const std::string& request, const std::string& status, const std::string& toTag,
                            const std::string& extra = "", const std::string& body = "")
  {
    std::string to = header(request, "To");
    if (!toTag.empty()) to += ";tag=" + toTag;
    return "SIP/2.0 " + status + "\r\n" + header(request, "Via") + "\r\n" + header(request, "From") + "\r\n" + to +
           "\r\n" + header(request, "Call-ID") + "\r\n" + header(request, "CSeq") + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};
