// Standard error taken into a file for the life of the object (the media
// host and the Qt message handler write their log lines there while no log
// file is named), to be read back by the test.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace lumrixtest {

class StderrCapture {
public:
  StderrCapture()
  {
    path_ = testing::TempDir() + "stderr_capture_XXXXXX";
    fd_ = mkstemp(&path_[0]);
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    if (fd_ >= 0) dup2(fd_, STDERR_FILENO);
  }
  ~StderrCapture()
  {
    restore();
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text()
  {
    fflush(stderr);
    std::string s;
    FILE* f = fopen(path_.c_str(), "r");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  }
  // Standard error goes back where it went before; the text stays readable.
  void restore()
  {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

private:
  std::string path_;
  int fd_ = -1;
  int saved_ = -1;
};

} // namespace lumrixtest
