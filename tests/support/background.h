// A shell command run in a process group of its own, ended with it (senders and
// relays of the network tests).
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
  // Waits for the command's end: its exit status, -1 when it was killed or
  // never ran.
  int waitExit()
  {
    if (m_pid <= 0) return -1;
    int st = 0;
    waitpid(m_pid, &st, 0);
    m_pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void stop()
  {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    waitExit();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return m_pid; }

private:
  pid_t m_pid = -1;
};

}  // namespace lumrixtest
