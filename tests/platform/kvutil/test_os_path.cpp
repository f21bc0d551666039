// Path texts, folders, network names, URL decoding and identifiers.
#include "kvos.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The folder keeps its closing slash and the extension its dot, so the parts put end to end are
// the path again.
struct SplitCase {
  const char* path;
  const char* folder;
  const char* name;
  const char* ext;
};

// The extension starts at the last dot after the last slash. "clip.tar.gz" gives "clip.tar" and
// ".gz", while the dot in "dir.v2/file" belongs to the folder. A dot that opens the name, as in
// ".profile", starts no extension, and a lone final dot is kept as one so that joining restores
// it.
constexpr SplitCase kSplits[] = {
    {"/media/clips/A001.mxf", "/media/clips/", "A001", ".mxf"},
    {"clip.tar.gz", "", "clip.tar", ".gz"},
    {"/media/clips/", "/media/clips/", "", ""},
    {"/", "/", "", ""},
    {"", "", "", ""},
    {"noext", "", "noext", ""},
    {".profile", "", ".profile", ""},
    {"/home/u/.hidden.txt", "/home/u/", ".hidden", ".txt"},
    {"dir.v2/file", "dir.v2/", "file", ""},
    {"file.", "", "file", "."},
    {"http://host/live/seg_17.ts", "http://host/live/", "seg_17", ".ts"},
    {"C:\\media\\x.mov", "", "C:\\media\\x", ".mov"},  // backslashes are not separators here
};

TEST(KvOsPath, SplitTableAndJoiningGivesThePathBack)
{
  for (const SplitCase& c : kSplits) {
    SCOPED_TRACE(c.path);
    // Each output starts as "x", so a part that should be empty but was never written shows up as
    // a mismatch.
    char drive[KV_MAX_DRIVE] = "x", folder[KV_MAX_DIR] = "x", name[KV_MAX_FNAME] = "x", ext[KV_MAX_EXT] = "x";
    ASSERT_EQ(kvOSSplitPath(c.path, drive, folder, name, ext), 0);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(folder, c.folder);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
    char out[KV_MAX_PATH];
    ASSERT_EQ(kvOSMakePath(out, drive, folder, name, ext), 0);
    EXPECT_STREQ(out, c.path);
  }
}

TEST(KvOsPath, SplitFillsOnlyTheOutputsGiven)
{
  char name[KV_MAX_FNAME];
  EXPECT_EQ(kvOSSplitPath("/a/b/c.d", nullptr, nullptr, name, nullptr), 0);
  EXPECT_STREQ(name, "c");
  // The buffer still holds "c" from the call above, so the empty string proves that a failed split
  // clears its outputs.
  EXPECT_EQ(kvOSSplitPath(nullptr, nullptr, nullptr, name, nullptr), -1);
  EXPECT_STREQ(name, "");
}

TEST(KvOsPath, PartsThatDoNotFitAreRefusedNotCut)
{
  // Only the folder is too long; "x" and ".mxf" would fit. The name comes back empty all the same,
  // so a caller never sees half of a split.
  std::string longFolder = "/" + std::string(5000, 'f') + "/x.mxf";
  char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], name[KV_MAX_FNAME], ext[KV_MAX_EXT];
  EXPECT_EQ(kvOSSplitPath(longFolder.c_str(), drive, folder, name, ext), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILENAME_EXCED_RANGE);
  EXPECT_STREQ(folder, "");
  EXPECT_STREQ(name, "");
  // A folder buffer of 260 bytes, as some callers pass.
  std::string medium = "/" + std::string(300, 'm') + "/clip.mov";
  // Four bytes more than the capacity passed on, filled with 'S' to show a write beyond the limit.
  char shortFolder[KV_SHORT_PATH + 4];
  std::memset(shortFolder, 'S', sizeof shortFolder);
  EXPECT_EQ(kvOSSplitPathEx(medium.c_str(), nullptr, 0, shortFolder, KV_SHORT_PATH, name, sizeof name, nullptr, 0),
            -1);
  EXPECT_STREQ(shortFolder, "");
  EXPECT_EQ(shortFolder[KV_SHORT_PATH], 'S');  // nothing written past the capacity
  char out[16];
  std::memset(out, 'S', sizeof out);
  // "/abc/defgh.mxf" has 14 characters and needs 15 bytes with its terminator. 12 is refused and
  // leaves an empty string; 15 fits exactly.
  EXPECT_EQ(kvOSMakePathEx(out, 12, "", "/abc", "defgh", "mxf"), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(out[12], 'S');
  EXPECT_EQ(kvOSMakePathEx(out, 15, "", "/abc", "defgh", "mxf"), 0);
  EXPECT_STREQ(out, "/abc/defgh.mxf");
}

struct MakeCase {
  const char* drive;
  const char* folder;
  const char* name;
  const char* ext;
  const char* expected;
};

// A slash is added only after a folder that lacks one, and a dot only before an extension that
// lacks one. Null parts count as empty. With no folder there is no slash either, so a bare name
// stays relative.
constexpr MakeCase kMakes[] = {
    {"", "/a", "b", "txt", "/a/b.txt"},
    {"", "/a/", "b", ".txt", "/a/b.txt"},
    {"", "", "", "ack", ".ack"},
    {nullptr, "/tmp/", nullptr, nullptr, "/tmp/"},
    {nullptr, nullptr, "name", nullptr, "name"},
    {"C:", "/media", "x", "mov", "C:/media/x.mov"},
    {"", "", "clip", "", "clip"},
};

TEST(KvOsPath, MakePathAddsSeparatorAndDotAsNeeded)
{
  for (const MakeCase& c : kMakes) {
    char out[KV_MAX_PATH];
    ASSERT_EQ(kvOSMakePath(out, c.drive, c.folder, c.name, c.ext), 0);
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(KvOsPath, FixSeparatorsFullPathAndLegalize)
{
  char p[] = "media\\clips\\A001.mxf";
  EXPECT_STREQ(kvOSFixSeparators(p), "media/clips/A001.mxf");

  char cwd[KV_MAX_PATH];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char full[KV_MAX_PATH];
  ASSERT_NE(kvOSFullPath(full, "a/./b/../c.mxf", sizeof full), nullptr);
  // When the test runs in "/", the folder is left out of the expected text, which would otherwise
  // begin with two slashes. The ".." removes "b", and "./" vanishes.
  EXPECT_EQ(std::string(full), (std::string(cwd) == "/" ? "" : std::string(cwd)) + "/a/c.mxf");
  // The first ".." removes "x", the second has nothing left to remove and stays at the root. The
  // doubled slash shrinks to one, but the closing slash is kept.
  ASSERT_NE(kvOSFullPath(full, "/x/../../y//z/", sizeof full), nullptr);
  EXPECT_STREQ(full, "/y/z/");
  EXPECT_EQ(kvOSFullPath(full, "/a/long/enough/path", 8), nullptr);

  char name[] = "/tmp/a:b/report <1>: \"x\"|?*.csv";
  // With 1 only the last component is changed, so the colon in the folder "a:b" survives. The
  // eight replacements are both angle brackets, the colon, both quotes, the bar, the question mark
  // and the star.
  EXPECT_EQ(kvOSLegalizePath(name, 1), 8);
  EXPECT_STREQ(name, "/tmp/a:b/report _1__ _x____.csv");
  char whole[] = "/tmp/a:b/c?d";
  // With 0 the folders are treated as well: the colon and the question mark make two. Slashes stay
  // in both modes.
  EXPECT_EQ(kvOSLegalizePath(whole, 0), 2);
  EXPECT_STREQ(whole, "/tmp/a_b/c_d");
}

struct UrlCase {
  const char* in;
  const char* out;
};

// A percent sign without two hex digits after it is copied as it stands. In "%%41" the first one
// stays and "%41" becomes "A"; the result isn't decoded a second time. "+" is no space here, and
// "%00" stays as text because a zero byte would end the string early.
constexpr UrlCase kUrls[] = {
    {"file:///media/My%20Clip.mxf", "file:///media/My Clip.mxf"},
    {"%41%62%7e", "Ab~"},
    {"%e2%82%AC", "\xE2\x82\xAC"},
    {"a+b", "a+b"},
    {"%4", "%4"},
    {"%G1x", "%G1x"},
    {"100%", "100%"},
    {"%%41", "%A"},
    {"%00end", "%00end"},
    {"", ""},
};

TEST(KvOsPath, UrlDecodingTable)
{
  for (const UrlCase& c : kUrls) {
    SCOPED_TRACE(c.in);
    char out[64];
    // The return value is the decoded length without the terminator, which is why it can be
    // compared with strlen.
    EXPECT_EQ(kvDecodeURLString(c.in, out, sizeof out), static_cast<int>(strlen(c.out)));
    EXPECT_STREQ(out, c.out);
  }
}

TEST(KvOsPath, UrlDecodingIsBounded)
{
  char out[8];
  std::memset(out, 'S', sizeof out);
  // The limit applies to the decoded text: five characters come in, but only three and a
  // terminator go out.
  EXPECT_EQ(kvDecodeURLString("a%20b", out, 4), 3);  // "a b" fits exactly
  EXPECT_STREQ(out, "a b");
  std::memset(out, 'S', sizeof out);
  // Four characters need five bytes, so the text is refused as a whole and not cut to "abc".
  EXPECT_EQ(kvDecodeURLString("abcd", out, 4), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(out[4], 'S');
  EXPECT_EQ(kvDecodeURLString(nullptr, out, 4), -1);
  EXPECT_EQ(kvDecodeURLString("x", nullptr, 4), -1);
}

struct NetCase {
  const char* name;
  int source;
  int stream;
};

constexpr NetCase kNames[] = {
    {"srt://10.0.0.1:9000?mode=caller", 1, 1},
    {"SRT://host:1", 1, 1},
    {"udp://239.1.1.1:1234", 1, 1},
    {"rtp://h:5004", 1, 1},
    {"rist://h:5000", 1, 1},
    {"rtsp://cam/stream", 1, 1},
    {"rtmp://server/app", 1, 1},
    {"tcp://h:9", 1, 1},
    {"ndi://MACHINE (Source)", 1, 1},
    {"sdi://0", 1, 1},
    {"s2110://a", 1, 1},
    {"s2022://a", 1, 1},
    {"cdi://a", 1, 1},
    {"webrtc://room", 1, 1},
    {"whip://h/x", 1, 1},
    {"omt://h", 1, 1},
    {"mtx://src", 1, 1},
    {"tva:/out", 1, 1},
    {"hlslive://out", 1, 1},
    {"http://host/file.mxf", 1, 0},
    {"https://host/playlist.m3u8", 1, 0},
    {"s3://key:secret@host/bucket", 1, 0},
    {"tams://host/flow", 1, 0},
    {"hlsvod://out", 1, 0},
    {"\\\\server\\share\\a.mxf", 1, 0},
    {"file:///media/a.mxf", 0, 0},
    {"lumrix://open", 0, 0},
    {"/media/srt.ts", 0, 0},
    {"C:\\media\\a.mxf", 0, 0},
    {"srt", 0, 0},
    {"", 0, 0},
};

TEST(KvOsPath, NetworkNamesByScheme)
{
  for (const NetCase& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kvOSIsNetworkSource(c.name), c.source);
    EXPECT_EQ(kvOSIsNetworkStream(c.name), c.stream);
  }
  EXPECT_EQ(kvOSIsNetworkSource(nullptr), 0);
  EXPECT_EQ(kvOSIsNetworkStream(nullptr), 0);
}

TEST(KvOsPath, GuidsAreNewVersion4Identifiers)
{
  uint8_t a[16], b[16];
  ASSERT_EQ(kvOSMakeGUID(a), 0);
  ASSERT_EQ(kvOSMakeGUID(b), 0);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
  // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the variant,
  // binary 10. The other bits are free to differ.
  EXPECT_EQ(a[6] >> 4, 4);
  EXPECT_EQ(a[8] & 0xC0, 0x80);
  EXPECT_EQ(kvOSMakeGUID(nullptr), -1);
}

// Sets environment values for one test and puts the old ones back.
class EnvGuard {
 public:
  void set(const char* name, const std::string& value)
  {
    const char* old = std::getenv(name);
    // The old value is copied before setenv runs, since getenv's pointer may not survive the
    // change. The flag keeps a variable that was unset apart from one that was empty.
    saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
    setenv(name, value.c_str(), 1);
  }
  ~EnvGuard()
  {
    // Undone last to first, so a name set twice ends with the value it had before the first call.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
      else unsetenv(it->name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved_;
};

class KvOsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    std::string tmpl = (fs::temp_directory_path() / "kvdirs-XXXXXX").string();
    // mkdtemp writes the real name over the X's, so the string must be writable and is read only
    // afterwards.
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }
  std::string root;
};

TEST_F(KvOsFolderTest, ProgramFoldersEndWithASeparator)
{
  char app[KV_MAX_PATH];
  ASSERT_EQ(kvOSGetAppDir(app, sizeof app), 0);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  // Linux links /proc/self/exe to the running program; everything up to and including the last
  // slash is its folder.
  EXPECT_EQ(std::string(app), exe.substr(0, exe.rfind('/') + 1));
  char lib[KV_MAX_PATH];
  ASSERT_EQ(kvOSGetDynaLibDir(lib, sizeof lib), 0);  // called from the test program itself
  EXPECT_STREQ(lib, app);
  char tiny[4] = "xyz";
  EXPECT_EQ(kvOSGetAppDir(tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "");
  char cwd[KV_MAX_PATH];
  ASSERT_EQ(kvOSGetCWD(cwd, sizeof cwd), 0);
  EXPECT_EQ(cwd[strlen(cwd) - 1], '/');
}

TEST_F(KvOsFolderTest, TempConfigAndUserFoldersFollowTheEnvironment)
{
  // Restoring happens in the destructor, so a failed ASSERT that leaves the test early still puts
  // the environment back.
  EnvGuard env;
  env.set("TMPDIR", root + "/tmp");
  char buf[KV_MAX_PATH];
  ASSERT_EQ(kvOSGetTempPath(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), root + "/tmp/");

  env.set("LUMRIX_CONFIG_DIR", root + "/cfg/deep");
  // A size of 0 is not taken as an empty buffer here: the path is still written in full, so the
  // buffer must have room for it.
  ASSERT_EQ(kvOSGetConfigDir(buf, 0), 0);
  EXPECT_EQ(std::string(buf), root + "/cfg/deep/");
  // Neither "cfg" nor "deep" existed before, so asking for the folder created both levels.
  EXPECT_TRUE(fs::is_directory(root + "/cfg/deep"));

  env.set("HOME", root + "/home");
  env.set("XDG_CONFIG_HOME", root + "/xdg");
  fs::create_directories(root + "/xdg");
  // The file covers three cases: a comment line to skip, a value with $HOME to expand, and an
  // absolute path to take as it is.
  std::ofstream(root + "/xdg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                 "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                                 "XDG_DOCUMENTS_DIR=\"/data/docs\"\n";
  ASSERT_EQ(kvOSGetPicturesDir(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), root + "/home/Bilder/");
  ASSERT_EQ(kvOSGetDocumentsDir(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/data/docs/");
  fs::remove(root + "/xdg/user-dirs.dirs");
  // The same question gets a new answer once the file is gone, so the earlier result must not be
  // cached; the fallback is "Documents" under HOME.
  ASSERT_EQ(kvOSGetDocumentsDir(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), root + "/home/Documents/");
}

}  // namespace
