// An S3 service on loopback for the tests: s3rver (npm) started on
// 127.0.0.1 with a port of its choosing and one bucket, objects put with
// curl's own SigV4 signing, stopped and its folder removed at the end. The
// service knows one access key, S3RVER (secret S3RVER), and refuses others
// with 403; it does not check the V4 signature itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "programrun.h"
#include "toolrun.h"

namespace lumrixtest {

class S3Server {
public:
  static constexpr const char* kKey = "S3RVER";
  static constexpr const char* kSecret = "S3RVER";

  explicit S3Server(const std::string& bucket) : m_bucket(bucket)
  {
    std::string d = "/tmp/s3rver-XXXXXX";
    if (!mkdtemp(d.data())) return;
    m_dir = d;
    int out[2];
    if (pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      close(out[0]);
      // Its continuation tokens use DES, a legacy cipher of OpenSSL 3.
      setenv("NODE_OPTIONS", "--openssl-legacy-provider", 1);
      execlp("s3rver", "s3rver", "-d", m_dir.c_str(), "-a", "127.0.0.1", "-p", "0", "--configure-bucket",
             bucket.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    // The service names its port on its first line; 60 s for node to start
    // on a loaded machine.
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_port == 0 && std::chrono::steady_clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[512];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, size_t(n));
      const size_t at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        m_port = atoi(text.c_str() + at + 23);
    }
    // The service logs every request: the rest is read and dropped, so a
    // full pipe never stalls it.
    m_pipe = out[0];
    m_drain = std::thread([fd = m_pipe] {
      char buf[4096];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~S3Server()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_drain.joinable()) m_drain.join();
    if (m_pipe >= 0) close(m_pipe);
    if (!m_dir.empty()) {
      const std::string cmd = "rm -rf " + shellQuote(m_dir);
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", m_dir.c_str());
    }
  }
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  bool ok() const { return m_port != 0; }
  int port() const { return m_port; }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string http() const { return "http://" + host() + "/" + m_bucket; }
  // The s3:// name of an object (object path as is, not encoded).
  std::string name(const std::string& object, const std::string& secret = kSecret) const
  {
    return std::string("s3://") + kKey + ":" + secret + "@" + host() + "/" + m_bucket + "/" + object;
  }
  // curl's signed request: its options after the fixed ones.
  std::string curl(const std::string& rest, const std::string& secret = kSecret) const
  {
    return std::string("curl -s --no-progress-meter -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' --aws-sigv4 aws:amz:us-east-1:s3 -u ") +
           kKey + ":" + secret + " " + rest;
  }
  // Lays objects straight into the service's folder, as its file store
  // keeps them (object, MD5 and metadata files): thousands in well under a
  // second, where PUTs would take minutes.
  void lay(const std::string& object, const std::string& bytes) const
  {
    const std::string path = m_dir + "/" + m_bucket + "/" + object;
    const size_t slash = path.rfind('/');
    const std::string mk = "mkdir -p " + shellQuote(path.substr(0, slash));
    if (path.compare(0, slash, m_lastFolder) != 0) {
      if (system(mk.c_str()) != 0) return;
      m_lastFolder = path.substr(0, slash);
    }
    writeFile(path + "._S3rver_object", bytes);
    writeFile(path + "._S3rver_object.md5", md5(bytes));
    writeFile(path + "._S3rver_metadata.json", "{\n  \"content-type\": \"binary/octet-stream\"\n}");
  }
  const std::string& folder() const { return m_dir; }

  // Puts a file as an object (the object path percent-encoded by the
  // caller); answers the HTTP status.
  int put(const std::string& encodedObject, const std::string& file) const
  {
    return atoi(run(curl("-o /dev/null -w '%{http_code}' -T " + shellQuote(file) + " " +
                         shellQuote(http() + "/" + encodedObject)))
                  .c_str());
  }

private:
  static std::string md5(const std::string& bytes)
  {
    // The bytes laid are small and few kinds: the digest of each is asked of
    // md5sum once.
    static std::map<std::string, std::string> known;
    auto it = known.find(bytes);
    if (it != known.end()) return it->second;
    const std::string tmp = "/tmp/s3rver-md5-" + std::to_string(getpid());
    writeFile(tmp, bytes);
    std::string sum = run("md5sum " + tmp).substr(0, 32);
    unlink(tmp.c_str());
    return known[bytes] = sum;
  }
  std::string m_bucket, m_dir;
  mutable std::string m_lastFolder;
  pid_t m_pid = -1;
  int m_pipe = -1;
  std::thread m_drain;
  int m_port = 0;
};

}  // namespace lumrixtest
