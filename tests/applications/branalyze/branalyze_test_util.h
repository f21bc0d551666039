// Helpers of the branalyze tests: a temporary folder, program runs with
// their output, and a sqlite3 session kept open beside a run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "programrun.h"

extern char** environ;

namespace bt {

using lumrixtest::exists;
using lumrixtest::readFile;
using lumrixtest::shellQuote;
using Result = lumrixtest::RunResult;

struct TempDir : lumrixtest::ProgramTempDir {
  TempDir() : ProgramTempDir("branalyze_test", "BRANALYZE_KEEP_TEST_FILES") {}
};

// Runs a shell command line in folder `cwd`, standard input from /dev/null.
inline Result runShell(const std::string& cwd, const std::string& cmd)
{
  return lumrixtest::runShellIn("branalyze_run", cwd, cmd);
}

inline Result runProgram(const std::string& cwd, const std::vector<std::string>& args, const std::string& env = "")
{
  return runShell(cwd, lumrixtest::programLine(BRANALYZE_PROGRAM, args, env));
}

inline std::vector<std::string> splitLines(const std::string& text)
{
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

inline std::vector<std::string> splitFields(const std::string& line)
{
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == ',') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

// One query through the sqlite3 program; its output, rows as "a|b".
inline std::string sql(const std::string& db, const std::string& query)
{
  Result r = runShell("/", "sqlite3 -batch " + shellQuote(db) + " " + shellQuote(query));
  return r.status == 0 ? r.out : "ERROR: " + r.err;
}

// A sqlite3 program kept running: statements go in, and send() waits for
// them to be done by asking it to print a marker after them.
class Sqlite3Session {
public:
  explicit Sqlite3Session(const std::string& db)
  {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string dbCopy = db;
    char arg0[] = "sqlite3", arg1[] = "-batch";
    char* argv[] = {arg0, arg1, dbCopy.data(), nullptr};
    if (posix_spawnp(&m_pid, "sqlite3", &fa, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Sqlite3Session()
  {
    if (m_in >= 0) close(m_in);
    if (m_pid > 0) {
      int st = 0;
      waitpid(m_pid, &st, 0);
    }
    if (m_out >= 0) close(m_out);
  }
  bool running() const { return m_pid > 0; }

  // Runs the statements; answers what they printed.
  std::string send(const std::string& statements)
  {
    const std::string marker = "__done_" + std::to_string(m_serial++) + "__";
    const std::string text = statements + "\n.print " + marker + "\n";
    if (write(m_in, text.data(), text.size()) != (ssize_t)text.size()) return "write failed";
    std::string got;
    char buf[4096];
    while (got.find(marker + "\n") == std::string::npos) {
      const ssize_t n = read(m_out, buf, sizeof buf);
      if (n <= 0) return got + "[session ended]";
      got.append(buf, (size_t)n);
    }
    return got.substr(0, got.find(marker));
  }

private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_serial = 0;
};

} // namespace bt
