// Plug-in discovery and loading, and the choice of a plug-in for a name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "hosttest.h"
#include "internal.h"
#include "skips.h"

namespace {

using hosttest::LogCapture;

const char* kMissingFolder = "/nonexistent/lumrix-test-plugins";

// Runs in a fresh process started by MissingFolderFailsCleanly, so that the
// host's first open really loads from the folder the environment names.
TEST(HostLoader, ChildOfMissingFolderTest)
{
  if (!getenv("CLIPCORE_TEST_CHILD")) LUMRIX_SKIP_NOT_APPLICABLE("runs in the child process of MissingFolderFailsCleanly");
  std::string name = hosttest::writeFile("child.tfk", "TFK1\n");
  MFHANDLE h = hosttest::openRead(name);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(mfPluginCount(), 0u);
  EXPECT_EQ(hosttest::openRead(name), nullptr);  // a second open fails as cleanly
  mfCloseAll();
}

TEST(HostLoader, MissingFolderFailsCleanly)
{
  const std::string log = hosttest::tempDir() + "clipcore_child.log";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("CLIPCORE_TEST_CHILD", "1", 1);
    setenv("LUMRIX_PLUGIN_DIR", kMissingFolder, 1);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    execl("/proc/self/exe", "test_clipcore", "--gtest_filter=HostLoader.ChildOfMissingFolderTest", (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  FILE* f = fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  unlink(log.c_str());
  EXPECT_NE(text.find(std::string("ERROR(clipcore): plug-in folder ") + kMissingFolder + " does not exist"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("no media plug-ins are loaded"), std::string::npos) << text;

  // The explicit load of a missing folder says so too.
  LogCapture cap;
  EXPECT_EQ(mfLoadPlugins(kMissingFolder), KVERR_MF_CANNOT_OPEN);
  EXPECT_NE(cap.text().find("does not exist"), std::string::npos);
}

TEST(HostLoader, LoadsTestPluginsAndLeavesOutAWrongVersion)
{
  hosttest::useTestPlugins();
  LogCapture cap;
  EXPECT_EQ(mfLoadPlugins(TESTPLUGIN_DIR), 0u);
  EXPECT_NE(cap.text().find("kvx_testfake22.k3q has interface version 22, 23 is needed"), std::string::npos)
      << cap.text();
  EXPECT_GE(mfPluginCount(), 2u);

  std::set<uint32_t> codes;
  FILETYPEINFO rec;
  uint32_t i = 0;
  for (; mfGetFileTypeRecord(i, &rec) == 0; ++i) {
    codes.insert(rec.fileType);
    ASSERT_NE(rec.patterns, nullptr);
    ASSERT_NE(rec.shortName, nullptr);
  }
  EXPECT_EQ(mfGetFileTypeRecord(i, &rec), KVERR_MF_INDEX_RANGE);
  EXPECT_EQ(mfGetFileTypeRecord(0, nullptr), KVERR_MF_INDEX_RANGE);
  for (uint32_t c : {9001u, 9002u, 9003u, 9004u, 9101u}) EXPECT_EQ(codes.count(c), 1u) << c;
  EXPECT_EQ(codes.count(9201u), 0u);

  char patterns[256], shortName[256], longName[256];
  uint32_t flags1 = 0, flags2 = 0;
  ASSERT_EQ(mfGetFileTypeInfo(9001, patterns, shortName, longName, &flags1, &flags2), 0u);
  EXPECT_STREQ(patterns, "*.tfk;*.TFKX;.tfz");
  EXPECT_STREQ(shortName, "tfk - test fake");
  EXPECT_STREQ(longName, "tfk - test fake reader");
  EXPECT_EQ(flags1, 0x61u);
  EXPECT_EQ(FTI_PREFERENCE(flags2), 100u);
  EXPECT_NE(mfGetFileTypeInfo(9201, patterns, shortName, longName, &flags1, &flags2), 0u);

  LogCapture cap2;
  EXPECT_EQ(hosttest::openRead(hosttest::writeFile("old.t22", "TFK1\n")), nullptr);
  EXPECT_NE(cap2.text().find("ERROR(clipcore): no plug-in serves"), std::string::npos) << cap2.text();
}

TEST(HostLoader, BrokenLibrariesAreLoggedAndSkipped)
{
  const std::string dir = hosttest::tempDir() + "clipcore_broken/";
  mkdir(dir.c_str(), 0700);
  hosttest::writeFile("clipcore_broken/kvx_garbage.k3q", "this is not a library");
  hosttest::writeFile("clipcore_broken/notaplugin.so", "ignored");
  LogCapture cap;
  EXPECT_EQ(mfLoadPlugins(dir.c_str()), KVERR_MF_CANNOT_OPEN);
  const std::string text = cap.text();
  EXPECT_NE(text.find("cannot load plug-in"), std::string::npos) << text;
  EXPECT_NE(text.find("kvx_garbage.k3q"), std::string::npos) << text;
  EXPECT_EQ(text.find("notaplugin"), std::string::npos) << text;
}

TEST(HostChoice, PatternTable)
{
  struct Row {
    const char* patterns;
    const char* name;
    bool match;
  };
  const Row rows[] = {
    {"*.mxf;*.aaf", "/media/clip.mxf", true},
    {"*.mxf;*.aaf", "/media/clip.AAF", true},
    {"*.mxf", "/media/clip.mxf.bak", false},
    {"*.mxf", "/media/clip", false},
    {"*.mxf", "/media/dir.mxf/clip", false},
    {"*.NULLYCBCR;*.NULLRGBA", "x.nullrgba", true},
    {"*.3gp;.3g2", "/m/a.3G2", true},
    {"*.RTMP", "live.rtmp", true},
    {"ndi://", "NDI://Studio (Cam 1)", true},
    {"ndi://", "/media/ndi://x", false},
    {"udp://;rtp://;srt://", "srt://10.0.0.1:9000", true},
    {"*", "/any/thing", true},
    {"*.*", "noext", true},
    {"*_M01.xml", "/card/C0001_M01.xml", true},
    {"*_M01.xml", "/card/C0001_m01.xml", false},  // wildcards other than "*.ext" keep the case
    {" *.tfk ; *.x ", "a.x", true},
    {"", "a.x", false},
    {";;", "a.x", false},
    {"*.mpg;*.mpeg;", "a.mpeg", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(clipcore::patternsMatch(r.patterns, r.name), r.match) << r.patterns << " / " << r.name;
  EXPECT_FALSE(clipcore::patternsMatch(nullptr, "a.mxf"));
  EXPECT_FALSE(clipcore::patternsMatch("*.mxf", nullptr));
}

// Which plug-in and type serve a name: the type code the host handed on
// comes back as the system record's file type.
TEST(HostChoice, ByPatternPreferenceProbeAndCode)
{
  hosttest::useTestPlugins();
  TestFakeCounters* one = hosttest::counters("kvx_testfake.k3q");
  TestFakeCounters* two = hosttest::counters("kvx_testfake2.k3q");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  const std::string content = "TFK1 w=16 h=4 frames=2\n";
  struct Row {
    const char* name;      // created in the temp folder unless it has "://" or is empty
    uint32_t fileType;
    uint32_t expected;     // 0: the open fails
  };
  const Row rows[] = {
    {"choice.tfk", MF_TYPE_HOST_PICKS, 9101},         // the higher preference
    {"choice2.TFK", MF_TYPE_HOST_PICKS, 9101},        // extension case does not matter
    {"choice.tfk", 0, 9101},                          // type 0 lets the host pick too
    {"choice.tfk", 0x00010000, 9101},                 // so do open options without a code
    {"choice_lowpref.tfk", MF_TYPE_HOST_PICKS, 9001}, // the preferred probe refuses
    {"choice_fail2.tfk", MF_TYPE_HOST_PICKS, 9001},   // the preferred open fails
    {"choice.tfkx", MF_TYPE_HOST_PICKS, 9001},
    {"choice.tfz", MF_TYPE_HOST_PICKS, 9001},         // ".tfz" without the star
    {"choice.tfk", 9001, 9001},                       // a code chooses the plug-in
    {"choice.tfk", MF_TYPE_HOST_PICKS | 9001, 9001},  // a code beside the host bit goes first
    {"choice.xyz", 9001, 9001},                       // a code ignores the patterns
    {"choice.xyz", MF_TYPE_HOST_PICKS, 0},            // patterns that do not match are not tried
    {"choice.tfk.bak", MF_TYPE_HOST_PICKS, 0},
    {"choice_refuse1_lowpref.tfk", MF_TYPE_HOST_PICKS, 0},
    {"choice_failopen.tfk", MF_TYPE_HOST_PICKS, 0},
    {"choice.tfk", 9999, 0},
    {"fake://stream", MF_TYPE_HOST_PICKS, 9004},
    {"FAKE://Other", MF_TYPE_HOST_PICKS, 9004},
    {"clip.NULLYCBCR", MF_TYPE_HOST_PICKS, 9003},
    {"", MF_TYPE_HOST_PICKS, 0},
  };
  for (const Row& r : rows) {
    std::string name = r.name;
    if (!name.empty() && name.find("://") == std::string::npos && name.find("NULLYCBCR") == std::string::npos)
      name = hosttest::writeFile(name, content);
    LogCapture cap;
    MFHANDLE h = hosttest::openRead(name, r.fileType);
    if (!r.expected) {
      EXPECT_EQ(h, nullptr) << r.name;
      EXPECT_NE(cap.text().find("ERROR(clipcore): no plug-in"), std::string::npos) << r.name << ": " << cap.text();
      mfClose(&h);
      continue;
    }
    ASSERT_NE(h, nullptr) << r.name << " " << std::hex << r.fileType << ": " << cap.text();
    XJQSYSTEM sys;
    ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(sys.fileType, r.expected) << r.name << " " << std::hex << r.fileType;
    EXPECT_EQ(mfClose(&h), 0u);
    EXPECT_EQ(h, nullptr);
  }
  // The option bits above the code reach the plug-in's Open.
  MFHANDLE h = hosttest::openRead(hosttest::writeFile("choice.tfk", content), MF_TYPE_HOST_PICKS | 0x00050000);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(two->lastOpenFileType.load(), 0x00050000u | 9101u);
  EXPECT_EQ(two->lastProbeFlags.load(), MF_ACCESS_READ);
  mfClose(&h);

  // Every object made for a failed open was deleted once.
  EXPECT_EQ(one->constructed.load(), one->destroyed.load());
  EXPECT_EQ(two->constructed.load(), two->destroyed.load());
}

TEST(HostChoice, CreatesGoToWriters)
{
  hosttest::useTestPlugins();
  TestFakeCounters* one = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(one, nullptr);
  const std::string out = hosttest::tempDir() + "choice_out.tfw";
  MFHANDLE h = mfOpen(out.c_str(), MF_ACCESS_WRITE, 1, nullptr, KV_CREATE_NEW, 0x80, MF_TYPE_HOST_PICKS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(one->lastProbeFlags.load(), MF_ACCESS_WRITE | MF_CHECK_CREATE);
  EXPECT_EQ(one->lastOpenFileType.load(), 9002u);
  mfClose(&h);
  // Creation alone marks a create for the probe.
  h = mfOpen(out.c_str(), MF_ACCESS_READ, 1, nullptr, KV_CREATE_ALWAYS, 0x80, MF_TYPE_HOST_PICKS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(one->lastProbeFlags.load(), MF_ACCESS_READ | MF_CHECK_CREATE);
  mfClose(&h);
}

} // namespace
