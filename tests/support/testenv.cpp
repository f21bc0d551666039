// Sets the environment a test program needs (plug-in folder, test data)
// before any test runs, without overriding what the caller already set.
// Done here rather than through CTest, whose test discovery cannot carry a
// list of variables. Under CI=true it also turns skips into failures
// (tests/support/skips.h).
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "skips.h"

#ifndef LUMRIX_TEST_ENV
#define LUMRIX_TEST_ENV ""
#endif

namespace {

// A skip under CI=true means that the machine lacks a tool the tests use
// (scripts/install-deps installs them all): the case fails, naming why it
// would have skipped.
class SkipsFailOnCi : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override
  {
    const testing::TestResult* r = info.result();
    if (!r || !r->Skipped()) return;
    std::string why;
    for (int i = 0; i < r->total_part_count(); ++i) {
      const testing::TestPartResult& p = r->GetTestPartResult(i);
      if (!p.skipped()) continue;
      why = p.message() ? p.message() : "";
      if (why.compare(0, strlen(lumrixtest::kNotApplicable), lumrixtest::kNotApplicable) == 0) return;
      break;
    }
    ADD_FAILURE() << "skipped under CI=true, where every tool the tests use must be installed (scripts/install-deps): "
                  << (why.empty() ? std::string("no reason given") : why);
  }
};

bool onCi()
{
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

// Programs run in parallel by CTest would otherwise share the user's
// configuration store and log: each gets a folder of its own, unless the
// caller named one. Children it starts inherit it; only the process that
// made it removes it.
std::string g_ownFolder;
pid_t g_ownFolderPid = 0;

void removeOwnFolder()
{
  if (g_ownFolder.empty() || getpid() != g_ownFolderPid) return;
  std::error_code ec;
  std::filesystem::remove_all(g_ownFolder, ec);
}

// The folder, made on first use; empty when none can be made.
const std::string& ownFolder()
{
  if (g_ownFolder.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumrix-test-store-XXXXXX";
    if (!mkdtemp(&dir[0])) return g_ownFolder;
    g_ownFolder = dir;
    g_ownFolderPid = getpid();
    atexit(removeOwnFolder);
  }
  return g_ownFolder;
}

void privateStore()
{
  if (getenv("LUMRIX_CONFIG_DIR") && getenv("LUMRIX_LOG_DIR")) return;
  const std::string& dir = ownFolder();
  if (dir.empty()) return;
  setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 0);
  setenv("LUMRIX_LOG_DIR", dir.c_str(), 0);
}

// Loading the ALSA configuration runs its PulseAudio hook, which asks
// whether a server runs. With no runtime folder named, libpulse keeps one
// behind a link in the settings folder, and a process with settings of its
// own (most tests give their programs one) makes a fresh /tmp/pulse-* and
// leaves it there. This process and its children use one inside the own
// folder instead, removed with it.
void privatePulseRuntime()
{
  if (getenv("PULSE_RUNTIME_PATH") || getenv("XDG_RUNTIME_DIR")) return;
  const std::string& dir = ownFolder();
  if (!dir.empty()) setenv("PULSE_RUNTIME_PATH", (dir + "/pulse").c_str(), 0);
}

// Scratch folders of test processes that never reached their exit (killed
// at a time limit or with their session, or crashed) would stay for good:
// those of this user not changed for a day go. Only names the test
// fixtures make (a prefix and mkdtemp's six characters) are touched.
void removeStaleScratch()
{
  static const char* const kPrefixes[] = {"lumrix-test-store-", "lumrix_mxf_", "lumrix_mfp_", "lumrix_mfp_env_",
                                          "devio-test-", "devio-log-", "idectest-"};
  const char* tmp = getenv("TMPDIR");
  const std::string base = tmp && *tmp ? tmp : "/tmp";
  DIR* d = opendir(base.c_str());
  if (!d) return;
  const time_t dayAgo = time(nullptr) - 24 * 3600;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    bool ours = false;
    for (const char* p : kPrefixes) {
      const size_t n = strlen(p);
      if (name.size() == n + 6 && name.compare(0, n, p) == 0) ours = true;
    }
    if (!ours) continue;
    const std::string path = base + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || st.st_mtime > dayAgo) continue;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  closedir(d);
}

// The encoders a test runs (ffmpeg, x264) see four processors wherever
// the tests run, through tests/support/fixedcpus/run: a folder of the own
// folder, first on PATH, names it for each of them that PATH has.
void fixedCpuTools()
{
  const char* run = getenv("LUMRIX_FIXED_CPUS_RUN");
  const char* path = getenv("PATH");
  // A test's child (a case run again in a namespace) keeps its parent's.
  if (!run || !*run || access(run, X_OK) != 0 || !path || getenv("LUMRIX_FIXED_CPUS_ON")) return;
  std::string bin;
  for (const char* tool : {"ffmpeg", "x264"}) {
    bool found = false;
    std::string all = path;
    for (size_t pos = 0; pos <= all.size() && !found;) {
      size_t end = all.find(':', pos);
      if (end == std::string::npos) end = all.size();
      const std::string dir = all.substr(pos, end - pos);
      found = !dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0;
      pos = end + 1;
    }
    if (!found) continue;
    if (bin.empty()) {
      const std::string& own = ownFolder();
      if (own.empty()) return;
      bin = own + "/fixedcpus";
      if (mkdir(bin.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
    const std::string link = bin + "/" + tool;
    if (symlink(run, link.c_str()) != 0 && errno != EEXIST) return;
  }
  if (bin.empty()) return;
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  setenv("LUMRIX_FIXED_CPUS_ON", "1", 1);
}

struct TestEnvironment {
  TestEnvironment()
  {
    std::string all = LUMRIX_TEST_ENV;
    size_t pos = 0;
    while (pos <= all.size()) {
      size_t end = all.find('|', pos);
      if (end == std::string::npos) end = all.size();
      std::string item = all.substr(pos, end - pos);
      size_t eq = item.find('=');
      if (eq != std::string::npos && eq > 0) setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 0);
      pos = end + 1;
    }
    removeStaleScratch();
    privateStore();
    privatePulseRuntime();
    fixedCpuTools();
    // Appended behind the result printer, whose end-of-test line then
    // already counts the failure.
    if (onCi()) testing::UnitTest::GetInstance()->listeners().Append(new SkipsFailOnCi);
  }
} g_testEnvironment;

} // namespace
