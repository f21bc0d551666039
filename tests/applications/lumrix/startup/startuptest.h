// What the start-up tests share: a scratch folder holding the store, the
// log and the Qt settings of the program under test, runs of the real
// program with their exit status and output, and ffmpeg-made clips.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QSettings>
#include <QString>

#include "kvutil.h"
#include "startup/kvqapplication.h"

namespace starttest {

// The program's own application object, so its events can be tested.
inline KVQApplication* app()
{
  static int argc = 1;
  static char name[] = "test_lumrix_startup";
  static char* argv[] = {name, nullptr};
  static KVQApplication* a = new KVQApplication(argc, argv);
  return a;
}

inline std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

inline std::string quoted(const std::string& s)
{
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

inline bool haveTool(const char* tool)
{
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline int shell(const std::string& cmd)
{
  const int s = system(cmd.c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// Five 352x288 4:2:2 pictures of testsrc2 as a y4m clip: the start-up
// tests' small clip. Answers ffmpeg's exit status.
inline int makeSmallClip(const std::string& path)
{
  return shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 5 -pix_fmt yuv422p " +
               quoted(path));
}

// The output of a shell command (its standard output), trailing line end cut.
inline std::string capture(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct Run {
  int status = -1; // exit status; 128 + n after signal n
  std::string out, err;
};

// A scratch folder with the program's store (cfg/), log (log/) and Qt
// settings (xdg/); this process's QSettings read and write the same files.
class Scratch {
public:
  Scratch()
  {
    app();
    std::string d = "/tmp/lumrix-startup-XXXXXX";
    if (mkdtemp(d.data())) m_dir = d;
    for (const char* sub : {"/cfg", "/log", "/xdg"}) std::filesystem::create_directories(m_dir + sub);
    // The runtime folder of the runs (where a windowed run listens for later
    // starts): private, as the session's own is.
    mkdir(runtimeDir().c_str(), 0700);
    setenv("LUMRIX_CONFIG_DIR", cfg().c_str(), 1);
    setenv("LUMRIX_LOG_DIR", (m_dir + "/testlog").c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(xdg()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(xdg()));
  }
  ~Scratch()
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return !m_dir.empty(); }
  const std::string& dir() const { return m_dir; }
  std::string cfg() const { return m_dir + "/cfg"; }
  std::string xdg() const { return m_dir + "/xdg"; }
  std::string runtimeDir() const { return m_dir + "/run"; }
  std::string storeFile() const { return cfg() + "/config.xml"; }
  std::string logText() const { return readFile(m_dir + "/log/lumrix.log"); }

  // The environment of a run of the program, beside this process's own.
  std::map<std::string, std::string> env() const
  {
    return {{"LUMRIX_CONFIG_DIR", cfg()},
            {"LUMRIX_LOG_DIR", m_dir + "/log"},
            {"LUMRIX_LOG_STDERR", "0"},
            {"XDG_CONFIG_HOME", xdg()},
            {"XDG_RUNTIME_DIR", runtimeDir()},
            {"HOME", m_dir}};
  }

  // Runs the program to its end.
  Run run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) const
  {
    std::map<std::string, std::string> e = env();
    for (auto& kv : extra) e[kv.first] = kv.second;
    std::string cmd = "cd " + quoted(m_dir) + " && env";
    for (auto& kv : e) cmd += " " + quoted(kv.first + "=" + kv.second);
    cmd += " " + quoted(LUMRIX_PROGRAM);
    for (const std::string& a : args) cmd += " " + quoted(a);
    const std::string outFile = m_dir + "/run.out", errFile = m_dir + "/run.err";
    cmd += " >" + quoted(outFile) + " 2>" + quoted(errFile);
    Run r;
    const int s = system(cmd.c_str());
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
  }

private:
  std::string m_dir;
};

// The program started in the background; killed (SIGKILL) by the destructor
// when still running.
class Started {
public:
  // errors: a file the program's standard error goes to (else /dev/null);
  // wrapper: a program (full path) and its arguments that run the program.
  Started(const Scratch& s, const std::vector<std::string>& args, std::map<std::string, std::string> extra = {},
          const std::string& errors = std::string(), const std::vector<std::string>& wrapper = {})
  {
    // Everything the child needs is made before the fork: between fork and
    // exec a threaded process may only make async-signal-safe calls.
    std::map<std::string, std::string> e;
    for (char** v = environ; v && *v; ++v) {
      const std::string item(*v);
      const size_t eq = item.find('=');
      if (eq != std::string::npos) e[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (auto& kv : s.env()) e[kv.first] = kv.second;
    for (auto& kv : extra) e[kv.first] = kv.second;
    std::vector<std::string> envText;
    for (auto& kv : e) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp, argv;
    for (std::string& t : envText) envp.push_back(&t[0]);
    envp.push_back(nullptr);
    for (const std::string& w : wrapper) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(LUMRIX_PROGRAM));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string dir = s.dir();
    // Without a file of the caller's, standard error goes beside the scratch
    // folder: a sanitizer's report is the only account of some exits. One
    // file per start: a later start of the same scratch must neither empty
    // nor, at its end, remove the file a still running one writes to.
    static std::atomic<unsigned> starts{0};
    m_ownErrors = errors.empty();
    m_errorsPath = m_ownErrors ? dir + ".stderr." + std::to_string(++starts) : errors;
    const char* errorsPath = m_errorsPath.c_str();
    m_pid = fork();
    if (m_pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      const int err = errorsPath ? open(errorsPath, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
      if (err >= 0) dup2(err, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Started()
  {
    if (m_pid > 0 && !m_done) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_ownErrors) unlink(m_errorsPath.c_str());
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool ok() const { return m_pid > 0; }
  void signal(int sig) const
  {
    if (m_pid > 0 && !m_done) kill(m_pid, sig);
  }
  // Waits for the end (at most the given time); the exit status, 128 + n
  // after signal n, -1 when it did not end in time.
  int wait(int seconds = 120)
  {
    if (m_done) return m_status;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      const pid_t r = waitpid(m_pid, &st, WNOHANG);
      if (r == m_pid) {
        m_done = true;
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
        reportErrors();
        return m_status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool finished()
  {
    if (m_done) return true;
    int st = 0;
    if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
      m_done = true;
      m_status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
      reportErrors();
    }
    return m_done;
  }

private:
  // A failed exit prints the end of the program's standard error with the
  // test's output (the log file does not hold a sanitizer's report).
  void reportErrors() const
  {
    if (m_status == 0 || !m_ownErrors) return;
    std::ifstream in(m_errorsPath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return;
    if (text.size() > 8000) text = "...\n" + text.substr(text.size() - 8000);
    std::fprintf(stderr, "lumrix exited with %d; its standard error:\n%s\n", m_status, text.c_str());
  }

  std::string m_errorsPath;
  bool m_ownErrors = false;
  pid_t m_pid = -1;
  bool m_done = false;
  int m_status = -1;
};

// Waits until the scratch's program log holds the text (or the program
// ended); true when it does.
inline bool waitForLog(const Scratch& s, const std::string& text, Started* p = nullptr, int seconds = 120)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (s.logText().find(text) != std::string::npos) return true;
    if (p && p->finished()) return s.logText().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A y4m clip of testsrc by ffmpeg; empty on failure.
inline std::string makeY4m(const std::string& dir, const std::string& name, int frames = 5)
{
  const std::string path = dir + "/" + name;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v " +
                          std::to_string(frames) + " -pix_fmt yuv420p " + quoted(path);
  return shell(cmd) == 0 ? path : std::string();
}

} // namespace starttest
