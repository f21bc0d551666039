// What the tests of a command-line program share: a temporary folder per
// test, runs of the program (or of any shell line) with what they printed
// and their exit status, and small file helpers. Header only.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumrixtest {

inline std::string shellQuote(const std::string& s)
{
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string readFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline bool exists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A folder /tmp/<prefix>_XXXXXX, removed with what it holds unless the
// environment variable `keepVar` is set (to look at a failed test's files).
struct ProgramTempDir {
  std::string path;
  ProgramTempDir(const char* prefix, const char* keepVar) : m_keepVar(keepVar)
  {
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    const char* p = mkdtemp(&tmpl[0]);
    path = p ? p : "";
  }
  ~ProgramTempDir()
  {
    if (!path.empty() && !getenv(m_keepVar)) {
      const std::string cmd = "rm -rf " + shellQuote(path);
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
    }
  }
  ProgramTempDir(const ProgramTempDir&) = delete;
  ProgramTempDir& operator=(const ProgramTempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
  const char* m_keepVar;
};

struct RunResult {
  int status = -1; // exit status, 0-255; -1 when it did not exit
  std::string out;
  std::string err;
};

// Runs a shell command line in folder `cwd`, standard input from /dev/null;
// its standard output and error go through files named after `tmpPrefix`.
inline RunResult runShellIn(const char* tmpPrefix, const std::string& cwd, const std::string& cmd)
{
  static int serial = 0;
  const std::string base =
    std::string("/tmp/") + tmpPrefix + "_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  const std::string full =
    "cd " + shellQuote(cwd) + " && ( " + cmd + " ) </dev/null >" + base + ".out 2>" + base + ".err";
  RunResult r;
  const int st = system(full.c_str());
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = readFile(base + ".out");
  r.err = readFile(base + ".err");
  unlink((base + ".out").c_str());
  unlink((base + ".err").c_str());
  return r;
}

// The shell line that runs `program` with `args`, each quoted, with the
// variables `env` ("A=1 B=2") set when not empty.
inline std::string programLine(const std::string& program, const std::vector<std::string>& args,
                               const std::string& env = "")
{
  std::string cmd = env.empty() ? "" : "env " + env + " ";
#ifdef LUMRIX_SANITIZER_RUN
  // A sanitizer build's leak tracer now and then crashes at a program's
  // exit; the wrapper runs only that case again.
  cmd += shellQuote(LUMRIX_SANITIZER_RUN) + " ";
#endif
  cmd += shellQuote(program);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  return cmd;
}

} // namespace lumrixtest
