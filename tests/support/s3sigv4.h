// An S3 service on loopback that checks V4 signatures
// (tests/support/s3_sigv4_server.py): one bucket whose objects are files in
// a temporary folder, one access key and secret, plain http or TLS with a
// test CA. The server ends with this object (its stdin pipe closes).
#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "programrun.h"
#include "testca.h"
#include "toolrun.h"

namespace lumrixtest {

class S3SigV4Server {
public:
  static constexpr const char* kKey = "SIGKEY";
  static constexpr const char* kSecret = "SIGSECRET1";

  S3SigV4Server(const std::string& bucket, bool tls) : m_bucket(bucket), m_tls(tls)
  {
    std::string d = "/tmp/s3sig-XXXXXX";
    if (!mkdtemp(d.data())) return;
    m_dir = d;
    if (mkdir((m_dir + "/" + bucket).c_str(), 0755) != 0) return;
    if (tls && !makeLoopbackCertificates(m_dir)) return;
    int out[2], in[2];
    if (pipe(out) != 0) return;
    if (pipe(in) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      dup2(in[0], 0);
      close(out[0]);
      close(in[1]);
      const std::string cert = m_dir + "/server.pem", key = m_dir + "/server.key";
      if (tls)
        execlp("python3", "python3", LUMRIX_S3_SIGV4_SERVER, m_dir.c_str(), kKey, kSecret, cert.c_str(), key.c_str(),
               (char*)nullptr);
      else
        execlp("python3", "python3", LUMRIX_S3_SIGV4_SERVER, m_dir.c_str(), kKey, kSecret, (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    m_stdin = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f && fgets(line, sizeof line, f)) sscanf(line, "PORT %d", &m_port);
    if (f) fclose(f);
  }
  ~S3SigV4Server()
  {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty()) {
      const std::string cmd = "rm -rf " + shellQuote(m_dir);
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", m_dir.c_str());
    }
  }
  S3SigV4Server(const S3SigV4Server&) = delete;
  S3SigV4Server& operator=(const S3SigV4Server&) = delete;

  bool ok() const { return m_port != 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string ca() const { return m_dir + "/ca.pem"; }
  // Lays an object (its key may hold '/').
  void lay(const std::string& key, const std::string& bytes) const
  {
    const std::string path = m_dir + "/" + m_bucket + "/" + key;
    for (size_t at = path.find('/', m_dir.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    writeFile(path, bytes);
  }
  // s3:// name of an object with the given secret.
  std::string name(const std::string& key, const std::string& secret = kSecret) const
  {
    return std::string("s3://") + kKey + ":" + secret + "@" + host() + "/" + m_bucket + "/" + key;
  }
  // "METHOD PATH VERDICT" lines, one a request.
  std::string requests() const { return readFile(m_dir + "/requests.log"); }

private:
  std::string m_bucket, m_dir;
  bool m_tls;
  pid_t m_pid = -1;
  int m_port = 0;
  int m_stdin = -1;
};

}  // namespace lumrixtest
