// What the QC core tests share: a scratch folder holding the settings, the
// configuration store and the log; outside tools run through the shell.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <QSettings>
#include <QString>

#include "kvutil.h"

namespace qctest {

class Scratch {
public:
  Scratch()
  {
    std::string d = "/tmp/lumrix-qc-XXXXXX";
    if (mkdtemp(d.data())) m_dir = d;
    setenv("LUMRIX_CONFIG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_dir.c_str(), 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_dir + "/settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir + "/settings"));
  }
  ~Scratch()
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& dir() const { return m_dir; }
  QString qdir() const { return QString::fromStdString(m_dir); }
  std::string path(const std::string& name) const { return m_dir + "/" + name; }
  bool ok() const { return !m_dir.empty(); }

private:
  std::string m_dir;
};

inline bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// A missing outside tool skips the case, but fails it under CI=true.
#define QC_NEED_TOOL(tool)                                                      \
  do {                                                                          \
    if (!qctest::haveTool(tool)) {                                              \
      const char* ci = getenv("CI");                                            \
      if (ci && std::string(ci) == "true") FAIL() << tool << " is not installed"; \
      GTEST_SKIP() << tool << " is not installed";                              \
    }                                                                           \
  } while (0)

// Standard output of a shell command; `status` gets its exit status.
inline std::string run(const std::string& cmd, int* status = nullptr)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string trimmed(std::string s)
{
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

} // namespace qctest

namespace qctest {

// A program built beside the test programs (qccheck ...).
inline std::string toolPath(const char* name)
{
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / name).string();
}

// "key=value" lines of qccheck's list as a map (the first of a key wins).
inline std::map<std::string, std::string> keyValues(const std::string& text)
{
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

inline std::string quoted(const std::string& s)
{
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The command that starts a program built beside the tests; in a sanitizer
// build through its runner, which runs a program again when LeakSanitizer's
// tracer crashed at its exit (the program's own result is kept otherwise).
inline std::string toolCommand(const char* name)
{
#ifdef LUMRIX_SANITIZER_RUN
  return quoted(LUMRIX_SANITIZER_RUN) + " " + quoted(toolPath(name));
#else
  return quoted(toolPath(name));
#endif
}

} // namespace qctest
