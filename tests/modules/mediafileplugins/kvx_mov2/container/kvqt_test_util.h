// Helpers of the container library tests: a temporary folder, outside tools
// (ffmpeg, ffprobe) run through the shell, and file bytes.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvqt.h"
#include "../../../../support/filebytes.h"

namespace kvqttest {

inline std::string Shell(const std::string& command, int* status = nullptr)
{
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool HaveTool(const char* tool)
{
  int status = 0;
  Shell(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

#define KVQT_NEED_TOOL(tool) \
  if (!kvqttest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed"

class TempDir {
 public:
  TempDir()
  {
    char pattern[] = "/tmp/kvqt-test-XXXXXX";
    char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() { Shell("rm -rf '" + path_ + "'"); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The description of a video format of the test's own, naming only `tag`
// (no codec module: samples are written as given); freed with
// lkvqt_codec_info_free.
inline lkvqt_codec_info_t* BareVideoDescription(const char* tag)
{
  auto* info = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
  info->name = strdup(tag);
  info->type = LKVQT_CODEC_VIDEO;
  info->num_fourccs = 1;
  info->fourccs = static_cast<char**>(calloc(2, sizeof(char*)));
  info->fourccs[0] = strdup(tag);
  return info;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) { return lumrixtest::fileBytes<std::vector<uint8_t>>(path); }

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

inline std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> Split(const std::string& line, char separator)
{
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

inline std::string Trim(const std::string& s)
{
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Makes a file with ffmpeg; false (with the tool's messages) when it fails.
inline bool Make(const std::string& args, const std::string& out, std::string* error)
{
  int status = 0;
  *error = Shell("ffmpeg -nostdin -v error -y " + args + " '" + out + "' 2>&1", &status);
  return status == 0;
}

}  // namespace kvqttest
