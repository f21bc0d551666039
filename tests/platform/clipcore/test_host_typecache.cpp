// The plug-in type cache: a second start lists the plug-ins from it and opens
// only the plug-in a file needs; a plug-in file replaced since is loaded
// again and its entry written anew. Each start is a fresh process (the host
// keeps its plug-ins for the process's life).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hosttest.h"
#include "skips.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the library file is mapped into this process.
bool mapped(const std::string& path) { return readAll("/proc/self/maps").find(path) != std::string::npos; }

std::set<uint32_t> recordCodes()
{
  std::set<uint32_t> codes;
  FILETYPEINFO rec;
  for (uint32_t i = 0; mfGetFileTypeRecord(i, &rec) == 0; ++i) codes.insert(rec.fileType);
  return codes;
}

// One start of the host, in the child process: CLIPCORE_TYPECACHE_STEP says
// what it is to find.
TEST(HostTypeCache, ChildStart)
{
  const char* step = getenv("CLIPCORE_TYPECACHE_STEP");
  if (!step) LUMRIX_SKIP_NOT_APPLICABLE("runs in the child processes of StaleEntriesAreRebuiltAndOpensLoadOnlyTheirPlugin");
  const std::string dir = getenv("LUMRIX_PLUGIN_DIR");
  const std::string a = dir + "/kvx_a.k3q", b = dir + "/kvx_b.k3q";
  const std::string tfz = getenv("CLIPCORE_TYPECACHE_FILE");
  const std::string s = step;
  if (s == "first") {
    // No cache: every plug-in is loaded to learn its records.
    EXPECT_EQ(mfPluginCount(), 2u);
    EXPECT_TRUE(mapped(a));
    EXPECT_TRUE(mapped(b));
    EXPECT_EQ(recordCodes(), (std::set<uint32_t>{9001, 9002, 9003, 9004, 9101}));
  } else if (s == "second") {
    // Listed from the cache: the same records, no library opened yet.
    EXPECT_EQ(mfPluginCount(), 2u);
    EXPECT_EQ(recordCodes(), (std::set<uint32_t>{9001, 9002, 9003, 9004, 9101}));
    char patterns[256], shortName[256], longName[256];
    uint32_t flags1 = 0, flags2 = 0;
    ASSERT_EQ(mfGetFileTypeInfo(9001, patterns, shortName, longName, &flags1, &flags2), 0u);
    EXPECT_STREQ(patterns, "*.tfk;*.TFKX;.tfz");
    EXPECT_STREQ(longName, "tfk - test fake reader");
    EXPECT_EQ(flags1, 0x61u);
    EXPECT_EQ(FTI_PREFERENCE(flags2), 100u);
    EXPECT_FALSE(mapped(a));
    EXPECT_FALSE(mapped(b));
    // A .tfz file is the first plug-in's alone: only that one is opened.
    MFHANDLE h = hosttest::openRead(tfz);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(mapped(a));
    EXPECT_FALSE(mapped(b));
    mfClose(&h);
    mfCloseAll();
  } else if (s == "loadfor") {
    // Loading a name's plug-ins ahead of its open maps the plug-in its open
    // tries first and no other, opens nothing, and the open then finds it
    // loaded.
    hosttest::LogCapture cap;
    EXPECT_EQ(mfLoadPluginsFor("/nowhere/clip.unknown", 2), 0u);
    EXPECT_EQ(mfLoadPluginsFor(tfz.c_str(), 0), 0u);
    EXPECT_EQ(mfLoadPluginsFor(nullptr, 1), 0u);
    EXPECT_FALSE(mapped(a));
    EXPECT_FALSE(mapped(b));
    EXPECT_EQ(mfLoadPluginsFor(tfz.c_str(), 1), 1u);
    EXPECT_TRUE(mapped(a));
    EXPECT_FALSE(mapped(b));
    EXPECT_EQ(mfOpenHandles(), 0u);
    EXPECT_EQ(mfLoadPluginsFor(tfz.c_str(), 1), 1u) << "already loaded";
    MFHANDLE h = hosttest::openRead(tfz);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(mapped(b));
    mfClose(&h);
    mfCloseAll();
    const std::string text = cap.text();
    EXPECT_NE(text.find("kvx_a.k3q loaded on first use"), std::string::npos) << text;
    EXPECT_EQ(text.find("loaded on first use"), text.rfind("loaded on first use")) << text;
  } else if (s == "replaced") {
    // kvx_a.k3q is now the rival plug-in: its records are what it answers,
    // not the stale entry's.
    EXPECT_EQ(mfPluginCount(), 2u);
    EXPECT_EQ(recordCodes(), (std::set<uint32_t>{9101}));
    EXPECT_TRUE(mapped(a));
    EXPECT_EQ(hosttest::openRead(tfz), nullptr);
    mfCloseAll();
  } else if (s == "vanished") {
    // Listed, then taken away before its first use: the open fails with a
    // log line and the plug-in is not tried again.
    EXPECT_EQ(mfPluginCount(), 2u);
    ASSERT_EQ(rename(a.c_str(), (a + ".away").c_str()), 0);
    hosttest::LogCapture cap;
    EXPECT_EQ(hosttest::openRead(tfz), nullptr);
    EXPECT_EQ(hosttest::openRead(tfz), nullptr);
    const std::string text = cap.text();
    EXPECT_NE(text.find("kvx_a.k3q listed from its type cache cannot be used now"), std::string::npos) << text;
    EXPECT_EQ(text.find("cannot be used now"), text.rfind("cannot be used now")) << text;
    EXPECT_FALSE(mapped(a));
    ASSERT_EQ(rename((a + ".away").c_str(), a.c_str()), 0);
    mfCloseAll();
  } else if (s == "relearnt") {
    // The plug-in whose entry was dropped is loaded to learn its types; the
    // other is still listed from its entry.
    EXPECT_EQ(mfPluginCount(), 2u);
    EXPECT_TRUE(mapped(a));
    EXPECT_FALSE(mapped(b));
    EXPECT_EQ(recordCodes(), (std::set<uint32_t>{9001, 9002, 9003, 9004, 9101}));
  } else {
    ADD_FAILURE() << "unknown step " << s;
  }
}

class HostTypeCacheRun : public ::testing::Test {
protected:
  void SetUp() override
  {
    root = hosttest::tempDir() + "typecache";
    plugins = root + "/plugins";
    cache = root + "/cache";
    // Each case starts from an empty folder (all cases of one run share
    // the process's temporary folder).
    fs::remove_all(root);
    fs::create_directories(plugins);
    fs::create_directories(cache);
    tfz = hosttest::writeFile("typecache/clip.tfz", "TFK1\n");
  }
  // Starts the host in a child process; its exit status.
  int start(const char* step)
  {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      setenv("CLIPCORE_TYPECACHE_STEP", step, 1);
      setenv("CLIPCORE_TYPECACHE_FILE", tfz.c_str(), 1);
      setenv("LUMRIX_PLUGIN_DIR", plugins.c_str(), 1);
      setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
      execl("/proc/self/exe", "test_clipcore", "--gtest_filter=HostTypeCache.ChildStart", (char*)nullptr);
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::vector<std::string> entries() const
  {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(cache, ec))
      if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
  }
  std::string root, plugins, cache, tfz;
};

TEST_F(HostTypeCacheRun, StaleEntriesAreRebuiltAndOpensLoadOnlyTheirPlugin)
{
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake.k3q", plugins + "/kvx_a.k3q");
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake2.k3q", plugins + "/kvx_b.k3q");

  ASSERT_EQ(start("first"), 0);
  std::vector<std::string> written = entries();
  ASSERT_EQ(written.size(), 2u);
  std::string entryA;
  for (const std::string& e : written)
    if (readAll(e).find(plugins + "/kvx_a.k3q\n") != std::string::npos) entryA = e;
  ASSERT_FALSE(entryA.empty());
  EXPECT_NE(readAll(entryA).find("tfk - test fake reader"), std::string::npos);

  ASSERT_EQ(start("second"), 0);
  EXPECT_EQ(entries().size(), 2u);

  // Replaced by another build (another size, a later time).
  fs::remove(plugins + "/kvx_a.k3q");
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake2.k3q", plugins + "/kvx_a.k3q");
  ASSERT_EQ(start("replaced"), 0);
  const std::string rebuilt = readAll(entryA);
  EXPECT_EQ(rebuilt.find("tfk - test fake reader"), std::string::npos) << rebuilt;
  EXPECT_NE(rebuilt.find("tfk2 - rival test fake reader"), std::string::npos) << rebuilt;
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(HostTypeCacheRun, LoadingANamesPluginsAheadMapsOnlyTheOneItsOpenTriesFirst)
{
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake.k3q", plugins + "/kvx_a.k3q");
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake2.k3q", plugins + "/kvx_b.k3q");
  ASSERT_EQ(start("first"), 0);
  ASSERT_EQ(start("loadfor"), 0);
}

TEST_F(HostTypeCacheRun, APluginGoneBeforeItsFirstUseFailsItsOpenCleanly)
{
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake.k3q", plugins + "/kvx_a.k3q");
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake2.k3q", plugins + "/kvx_b.k3q");
  ASSERT_EQ(start("first"), 0);
  ASSERT_EQ(entries().size(), 2u);
  ASSERT_EQ(start("vanished"), 0);
  // Its entry is dropped: the next start loads it to learn its types again.
  EXPECT_EQ(entries().size(), 1u);
  ASSERT_EQ(start("relearnt"), 0);
  EXPECT_EQ(entries().size(), 2u);
}

// An entry that does not read back (cut, or not ours) is not trusted: the
// plug-in is loaded and the entry written whole again.
TEST_F(HostTypeCacheRun, ACutEntryIsLoadedAgainAndRewritten)
{
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake.k3q", plugins + "/kvx_a.k3q");
  fs::copy_file(TESTPLUGIN_DIR "/kvx_testfake2.k3q", plugins + "/kvx_b.k3q");
  ASSERT_EQ(start("first"), 0);
  std::vector<std::string> written = entries();
  ASSERT_EQ(written.size(), 2u);
  for (const std::string& e : written) {
    const std::string whole = readAll(e);
    std::ofstream(e, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  }
  // Both loaded as at the first start, records whole.
  ASSERT_EQ(start("first"), 0);
  for (const std::string& e : entries()) EXPECT_EQ(readAll(e).substr(readAll(e).size() - 4), "end\n") << e;
  ASSERT_EQ(start("second"), 0);
}

} // namespace
