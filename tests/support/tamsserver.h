// The loopback HTTPS media store of the tests (tests/support/tams_server.py):
// a test CA and a server certificate for 127.0.0.1 made with openssl, the
// server started with them, stopped and its folder removed at the end.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "programrun.h"
#include "testca.h"
#include "toolrun.h"

namespace lumrixtest {

class TamsServer {
public:
  TamsServer()
  {
    std::string d = "/tmp/tams-XXXXXX";
    if (!mkdtemp(d.data())) return;
    m_dir = d;
    if (!makeLoopbackCertificates(m_dir)) return;
    writeFile(m_dir + "/flows.body", "[]");
    int out[2];
    if (pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("python3", "python3", LUMRIX_TAMS_SERVER, m_dir.c_str(), (m_dir + "/server.pem").c_str(),
             (m_dir + "/server.key").c_str(), (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f && fgets(line, sizeof line, f)) sscanf(line, "PORT %d", &m_port);
    if (f) fclose(f);
  }
  ~TamsServer()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty()) {
      const std::string cmd = "rm -rf " + shellQuote(m_dir);
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", m_dir.c_str());
    }
  }
  TamsServer(const TamsServer&) = delete;
  TamsServer& operator=(const TamsServer&) = delete;

  bool ok() const { return m_port != 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string ca() const { return m_dir + "/ca.pem"; }
  void setFlows(const std::string& body) const { writeFile(m_dir + "/flows.body", body); }
  std::string requests() const { return readFile(m_dir + "/requests.log"); }

private:
  std::string m_dir;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace lumrixtest
