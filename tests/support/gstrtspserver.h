// The GStreamer RTSP server (tests/platform/live555/rtsp_server.py) of one
// file on a free loopback port, optionally with Digest credentials and a
// session timeout; ended with the object. Header only: the target defines
// RTSP_SERVER_SCRIPT as the script's path.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#ifndef RTSP_SERVER_SCRIPT
#error "RTSP_SERVER_SCRIPT must name tests/platform/live555/rtsp_server.py"
#endif

namespace lumrixtest {

inline bool haveGstRtspServer()
{
  return system("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer','1.0')\" >/dev/null 2>&1") == 0;
}

struct GstRtspServer {
  pid_t pid = -1;
  int port = 0;  // 0 when the server did not start
  explicit GstRtspServer(const std::string& file, const char* user = nullptr, const char* pass = nullptr,
                         unsigned sessionTimeout = 0)
  {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      if (sessionTimeout) setenv("RTSP_SESSION_TIMEOUT", std::to_string(sessionTimeout).c_str(), 1);
      dup2(fds[1], 1);
      close(fds[0]);
      // The full path as argv[0] too: a bare "python3" is looked up on
      // PATH for the interpreter's home, so a pyenv's python3 first on PATH
      // (make bench under it) would lend its own library, without gi.
      if (user)
        execl("/usr/bin/python3", "/usr/bin/python3", RTSP_SERVER_SCRIPT, file.c_str(), user, pass, (char*)nullptr);
      else
        execl("/usr/bin/python3", "/usr/bin/python3", RTSP_SERVER_SCRIPT, file.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char line[128];
    if (f && fgets(line, sizeof line, f)) sscanf(line, "PORT %d", &port);
    if (f) fclose(f);
  }
  ~GstRtspServer()
  {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  GstRtspServer(const GstRtspServer&) = delete;
  GstRtspServer& operator=(const GstRtspServer&) = delete;
  std::string url(const std::string& credentials = "") const
  {
    return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(port) + "/stream";
  }
};

}  // namespace lumrixtest
