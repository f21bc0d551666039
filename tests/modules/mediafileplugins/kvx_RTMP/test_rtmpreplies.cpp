// The RTMP client against a scripted server on loopback: after a real
// handshake the server answers connect with the bytes of a case, and the
// client must refuse what is malformed with a protocol error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rtmp.h"

namespace {

bool readAll(int fd, size_t n)
{
  std::vector<uint8_t> b(n);
  for (size_t got = 0; got < n;) {
    const ssize_t r = recv(fd, b.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// Runs connect against a server that sends `reply` after the handshake;
// the client's result and its last error.
int connectAgainst(const std::vector<uint8_t>& reply, std::string* why)
{
  const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  std::thread server([&] {
    const int s = accept(ls, nullptr, nullptr);
    if (s < 0) return;
    std::vector<uint8_t> s012(1 + 1536 * 2, 0);
    s012[0] = 3;
    if (readAll(s, 1 + 1536) && send(s, s012.data(), s012.size(), MSG_NOSIGNAL) > 0 && readAll(s, 1536))
      send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Held open until the client is done with it.
    uint8_t b[4096];
    while (recv(s, b, sizeof b, 0) > 0) {
    }
    close(s);
  });
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live/key";
  srs_rtmp_t c = srs_rtmp_create(url.c_str());
  srs_rtmp_set_timeout(c, 3000, 3000);
  int r = srs_rtmp_handshake(c);
  if (r == 0) r = srs_rtmp_connect_app(c);
  *why = srs_rtmp_last_error(c);
  srs_rtmp_destroy(c);
  server.join();
  close(ls);
  return r;
}

}  // namespace

// An AMF3 command message with no bytes at all: there is no marker to
// skip and nothing to decode.
TEST(RtmpReplies, EmptyAmf3CommandIsRefused)
{
  // Chunk stream 2, type 0 header: time 0, length 0, type 17, stream 0.
  const std::vector<uint8_t> reply = {0x02, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 0};
  std::string why;
  EXPECT_EQ(connectAgainst(reply, &why), SRS_ERR_PROTOCOL);
  EXPECT_NE(why.find("empty command"), std::string::npos) << why;
}

// The connect answer nginx sends, for contrast: accepted.
TEST(RtmpReplies, NginxConnectAnswerIsAccepted)
{
  const uint8_t result[] = {0x03, 0, 0, 0, 0, 0, 0x22, 0x14, 0, 0, 0, 0,
                            0x02, 0, 7, '_', 'r', 'e', 's', 'u', 'l', 't', 0, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0,
                            0x03, 0, 4, 'c', 'o', 'd', 'e', 0x02, 0, 2, 'o', 'k', 0, 0, 9};
  std::string why;
  EXPECT_EQ(connectAgainst(std::vector<uint8_t>(result, result + sizeof result), &why), 0) << why;
}
