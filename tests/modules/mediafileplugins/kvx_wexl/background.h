// A shell command run in a process group of its own, ended with it (the
// senders of the live-source tests).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace lumrixtest {

class Background {
public:
  explicit Background(const std::string& cmd)
  {
    m_pid = fork();
    if (m_pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (m_pid > 0) setpgid(m_pid, m_pid);
  }
  ~Background() { stop(); }
  void stop()
  {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    int st = 0;
    waitpid(m_pid, &st, 0);
    m_pid = -1;
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return m_pid; }

private:
  pid_t m_pid = -1;
};

}  // namespace lumrixtest
