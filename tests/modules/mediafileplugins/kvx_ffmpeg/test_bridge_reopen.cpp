// A network file the bridge indexes by opening it again: when a later open
// is refused (an HTTP server that serves only so many requests), the open
// of the name fails with its error; it never reads through a demuxer that
// is not there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bridge_util.h"

namespace {

// Serves one file over HTTP/1.0 (with byte ranges) to the first `limit`
// requests and answers 503 to the ones after them.
class OneFileServer {
public:
  OneFileServer(std::vector<uint8_t> data, int limit) : m_data(std::move(data)), m_limit(limit)
  {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_socket, 8) == 0 &&
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~OneFileServer()
  {
    m_stop = true;
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_thread.join();
  }
  int port() const { return m_port; }
  int requests() const { return m_requests; }

private:
  void serve()
  {
    while (!m_stop) {
      const int c = accept(m_socket, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char b[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        head.append(b, size_t(n));
      }
      const int k = ++m_requests;
      size_t start = 0;
      const size_t r = head.find("Range: bytes=");
      if (r != std::string::npos) start = std::min(m_data.size(), size_t(strtoull(head.c_str() + r + 13, nullptr, 10)));
      std::string answer;
      if (k > m_limit) {
        answer = "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
      } else {
        answer = std::string(r != std::string::npos ? "HTTP/1.0 206 Partial Content\r\n" : "HTTP/1.0 200 OK\r\n") +
                 "Content-Type: video/mp2t\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                 std::to_string(m_data.size() - start) + "\r\n";
        if (r != std::string::npos)
          answer += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(m_data.size() - 1) + "/" +
                    std::to_string(m_data.size()) + "\r\n";
        answer += "\r\n";
      }
      bool ok = send(c, answer.data(), answer.size(), MSG_NOSIGNAL) == ssize_t(answer.size());
      if (k <= m_limit)
        for (size_t at = start; ok && at < m_data.size(); at += 65536)
          ok = send(c, m_data.data() + at, std::min<size_t>(65536, m_data.size() - at), MSG_NOSIGNAL) > 0;
      close(c);
    }
  }
  std::vector<uint8_t> m_data;
  int m_limit;
  int m_socket = -1, m_port = 0;
  std::atomic<int> m_requests{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(BridgeReopen, RefusedReopenWhileIndexingIsAnOpenError)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string ts = dir.file("a.ts");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine -t 3 "
                    "-map 0:v -map 1:a -c:v libx264 -c:a aac -f mpegts '" + ts + "'"),
            0);
  const std::vector<uint8_t> data = pt::readFile(ts);
  // Every number of requests the server grants, from too few for the first
  // open to enough for the whole index pass.
  bool opened = false;
  for (int limit = 1; limit <= 24 && !opened; ++limit) {
    OneFileServer server(data, limit);
    ASSERT_GT(server.port(), 0);
    const std::string name = "http://127.0.0.1:" + std::to_string(server.port()) + "/a.ts";
    MFHANDLE h = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) continue;
    // An open that succeeds has its pictures.
    XJQVIDEO vid{};
    mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    EXPECT_EQ(vid.bmi.width, 160) << "granted " << limit;
    opened = true;
    mfClose(&h);
  }
  EXPECT_TRUE(opened) << "no number of requests let the name open";
}

}  // namespace
