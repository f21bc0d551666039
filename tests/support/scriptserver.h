// A loopback server the tests run as a python3 script in a temporary folder
// of its own: it prints "PORT n" on its first line once it listens, and is
// stopped, and its folder removed, with this object.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "programrun.h"

namespace lumrixtest {

class ScriptServer {
public:
  // `pattern` is mkdtemp's ("/tmp/name-XXXXXX").
  explicit ScriptServer(const char* pattern)
  {
    std::string d = pattern;
    if (mkdtemp(&d[0])) m_dir = d;
  }
  ~ScriptServer()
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
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Starts `python3 script args...` and waits for its port. With `stdinPipe`
  // the script's stdin is a pipe that closes with this object (servers
  // that end when it does).
  bool start(const char* script, const std::vector<std::string>& args, bool stdinPipe)
  {
    if (m_dir.empty()) return false;
    int out[2], in[2] = {-1, -1};
    if (pipe(out) != 0) return false;
    if (stdinPipe && pipe(in) != 0) {
      close(out[0]);
      close(out[1]);
      return false;
    }
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      if (stdinPipe) {
        dup2(in[0], 0);
        close(in[1]);
      }
      execvp("python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    if (stdinPipe) {
      close(in[0]);
      m_stdin = in[1];
    }
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f && fgets(line, sizeof line, f)) sscanf(line, "PORT %d", &m_port);
    if (f) fclose(f);
    return m_port != 0;
  }

  const std::string& dir() const { return m_dir; }
  int port() const { return m_port; }

private:
  std::string m_dir;
  pid_t m_pid = -1;
  int m_port = 0;
  int m_stdin = -1;
};

}  // namespace lumrixtest
