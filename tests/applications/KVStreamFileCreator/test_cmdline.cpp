// KVStreamFileCreator's command line, run as a program: a table of option
// sets with the exact text printed, the exit code and the stream file left
// (bytes compared with the source's path, or decoded with kvXCDecode); a
// source that cannot be opened and a target that cannot be written leave no
// file; the log never holds the arguments.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvutil.h"
#include "programrun.h"
#include "s3rver.h"
#include "s3sigv4.h"
#include "toolrun.h"
#include "streamfile.h"

using namespace lumrixtest;

namespace {

const std::string kUsage =
  "\nKVStreamFileCreator: Create and Encrypt .stream files from local and cloud stored files\n"
  "\t-u <sourceurl> - The source url name and path\n"
  "\t-f <sourcefile> - The source file name\n"
  "\t-t <targetfile> - The target file name and path\n"
  "\t-k <key> - The Amazon S3 cloud storage connection key\n"
  "\t-s <secret> - The Amazon S3 cloud storage connection secret\n"
  "\t-r <region> - The Amazon S3 cloud storage connection region\n"
  "\t-b <bucket> - The Amazon S3 cloud storage source bucket\n"
  "\t-e <encrypt> - Encrypt output stream file\n"
  "Sourceurl may contain a partial path, supplemented by a bucket and/or sourcefile, or a full path to a file. "
  "Sourceurl may also be replaced by specifying a key and secret.\n"
  "Targetfile may specify a full path and file name or a directory and KVStreamFileCreator will attempt to create "
  "a stream file named after the source file.\n";

std::string decodeStream(const std::string& bytes)
{
  if (bytes.compare(0, 2, ":x") != 0) return "(not encoded)";
  const char* key = streamfile::kDefaultStreamKey;
  unsigned char* out = nullptr;
  uint32_t len = 0;
  if (kvXCDecode(key, uint32_t(strlen(key) + 1), bytes.data() + 2, uint32_t(bytes.size() - 2), nullptr, 0, &out,
                 &len) != KV_XC_OK)
    return "(not decodable)";
  std::string s(reinterpret_cast<char*>(out), len);
  kvXCFree(out);
  return s;
}

std::vector<std::string> filesIn(const std::string& dir)
{
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StreamCmdline : public ::testing::Test {
protected:
  ProgramTempDir dir{"kvsfc_cmd", "KEEP_KVSFC_TEST"};
  std::string src, out, cfg;
  void SetUp() override
  {
    src = dir / "media";
    out = dir / "out";
    cfg = dir / "cfg";
    mkdir(src.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    mkdir(cfg.c_str(), 0755);
    writeFile(src + "/clip.mxf", "not really MXF");
  }
  RunResult run(const std::vector<std::string>& args)
  {
    return runShellIn("kvsfc", dir.path,
                      programLine(KVSFC_PROGRAM, args, "LUMRIX_CONFIG_DIR=" + cfg + " LUMRIX_LOG_DIR=" + cfg));
  }
};

TEST_F(StreamCmdline, TableOfOptionSets)
{
  const std::string clip = src + "/clip.mxf";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string printed;
    int code;
    std::string file;      // stream file expected in out/ (empty: none)
    std::string contents;  // its bytes; "@" + location for the encoded form
  } cases[] = {
    {"? prints the usage and succeeds", {"?"}, kUsage, 0, "", ""},
    {"a lone - is a usage error", {"-"}, kUsage, 1, "", ""},
    {"an unknown letter is a usage error", {"-x", "1"}, kUsage, 1, "", ""},
    {"-t without its value", {"-u", clip, "-t"}, "Missing value for -t\n" + kUsage, 1, "", ""},
    {"no target", {"-u", clip}, kUsage, 1, "", ""},
    {"key without secret", {"-k", "K", "-b", "b", "-f", "f", "-t", out}, kUsage, 1, "", ""},
    {"key and secret without bucket or file", {"-k", "K", "-s", "S", "-t", out}, kUsage, 1, "", ""},
    {"folder and file into a target folder", {"-u", src, "-f", "clip.mxf", "-t", out}, "", 0, "clip.mxf.stream",
     clip},
    {"-ufoo counts as -u; -r enters nothing", {"-ufoo", clip, "-r", "eu-west-1", "-t", out}, "", 0,
     "clip.mxf.stream", clip},
    {"a later -u replaces the earlier", {"-u", "/nonexistent/x", "-t", out, "-u", clip}, "", 0, "clip.mxf.stream",
     clip},
    {"a target naming .stream is kept as given", {"-u", clip, "-t", out + "/a.stream.bak"}, "", 0, "a.stream.bak",
     clip},
    {"a target that is no folder gets .stream", {"-u", clip, "-t", out + "/named"}, "", 0, "named.stream", clip},
    {"-e writes the encoded form", {"-e", "-u", clip, "-t", out}, "", 0, "clip.mxf.stream", "@" + clip},
    {"with -u, key and secret are ignored", {"-k", "K", "-s", "S", "-u", src, "-f", "clip.mxf", "-t", out}, "", 0,
     "clip.mxf.stream", clip},
    {"a missing source", {"-u", src + "/none.mxf", "-t", out}, "Could not open source url\n", 1, "", ""},
    {"a target folder that does not exist", {"-u", clip, "-t", dir / "no/such/x.stream"}, "Could not open target\n",
     1, "", ""},
    {"no file name can be formed in a target folder", {"-u", src + "/", "-t", out}, "Could not open target\n", 1,
     "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : filesIn(out)) unlink((out + "/" + f).c_str());
    RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.status, c.code);
    const std::vector<std::string> files = filesIn(out);
    if (c.file.empty()) {
      EXPECT_TRUE(files.empty()) << files.size() << " files left";
      continue;
    }
    ASSERT_EQ(files, std::vector<std::string>{c.file});
    const std::string bytes = readFile(out + "/" + c.file);
    if (c.contents[0] == '@') EXPECT_EQ(decodeStream(bytes), c.contents.substr(1));
    else EXPECT_EQ(bytes, c.contents) << "exactly the path, no line end";
  }
}

TEST_F(StreamCmdline, SecretsStayOutOfTheLogAndTheFileIsPrivate)
{
  // No storage service answers on this port: the source check fails, and
  // neither the log nor the output shows the secret.
  writeFile(cfg + "/config.xml",
            "<LumrixConfig version=\"1\"><Key name=\"Brantor\"><Key name=\"KVStreamFileCreator\">"
            "<Value name=\"S3Endpoint\" type=\"string\" value=\"127.0.0.1:9\"/></Key></Key></LumrixConfig>");
  RunResult r = run({"-k", "AKID", "-s", "TopSecretValue", "-b", "bucket", "-f", "clip.mxf", "-t", out});
  EXPECT_EQ(r.out, "Could not open source url\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(filesIn(out).empty());
  std::string logs;
  for (const std::string& f : filesIn(cfg)) logs += readFile(cfg + "/" + f);
  EXPECT_EQ(logs.find("TopSecretValue"), std::string::npos);
  EXPECT_EQ(r.err.find("TopSecretValue"), std::string::npos);
}

TEST_F(StreamCmdline, S3SourcesAgainstALocalService)
{
  LUMRIX_NEED_TOOLS("s3rver", "curl");
  S3Server s3("media");
  ASSERT_TRUE(s3.ok());
  ASSERT_EQ(s3.put("dir/clip.mxf", src + "/clip.mxf"), 200);
  writeFile(cfg + "/config.xml",
            "<LumrixConfig version=\"1\"><Key name=\"Brantor\"><Key name=\"KVStreamFileCreator\">"
            "<Value name=\"S3Endpoint\" type=\"string\" value=\"" + s3.host() + "\"/></Key>"
            "<Key name=\"Default\"><Value name=\"S3DisableSSL\" type=\"dword\" value=\"1\"/></Key></Key>"
            "</LumrixConfig>");
  const std::string location = s3.name("dir/clip.mxf");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string printed;
    int code;
  } cases[] = {
    {"key, secret, bucket and file; encoded without -e",
     {"-k", "S3RVER", "-s", "S3RVER", "-b", "\\media", "-f", "dir\\clip.mxf", "-t", out}, "", 0},
    {"a full s3:// url", {"-u", location, "-t", out}, "", 0},
    {"a missing object", {"-k", "S3RVER", "-s", "S3RVER", "-b", "media", "-f", "none.mxf", "-t", out},
     "Could not open source url\n", 1},
    {"an unknown access key (403)", {"-k", "NOBODY", "-s", "S3RVER", "-b", "media", "-f", "dir/clip.mxf", "-t", out},
     "Could not open source url\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : filesIn(out)) unlink((out + "/" + f).c_str());
    RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.status, c.code);
    if (c.code != 0) {
      EXPECT_TRUE(filesIn(out).empty());
      continue;
    }
    ASSERT_EQ(filesIn(out), std::vector<std::string>{"clip.mxf.stream"});
    const std::string bytes = readFile(out + "/clip.mxf.stream");
    EXPECT_EQ(bytes.find("S3RVER:S3RVER"), std::string::npos);
    EXPECT_EQ(decodeStream(bytes), location);
    struct stat st;
    ASSERT_EQ(stat((out + "/clip.mxf.stream").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it names a secret";
  }
}

// A service that checks V4 signatures: the right secret makes the stream
// file, a wrong one is refused with 403 and leaves no target.
TEST_F(StreamCmdline, WrongSecretIsRefusedBySigningService)
{
  LUMRIX_NEED_TOOLS("python3");
  S3SigV4Server s3("media", false);
  ASSERT_TRUE(s3.ok());
  s3.lay("dir/clip.mxf", readFile(src + "/clip.mxf"));
  writeFile(cfg + "/config.xml",
            "<LumrixConfig version=\"1\"><Key name=\"Brantor\"><Key name=\"KVStreamFileCreator\">"
            "<Value name=\"S3Endpoint\" type=\"string\" value=\"" + s3.host() + "\"/></Key>"
            "<Key name=\"Default\"><Value name=\"S3DisableSSL\" type=\"dword\" value=\"1\"/></Key></Key>"
            "</LumrixConfig>");
  struct Case {
    const char* what;
    const char* secret;
    std::string printed;
    int code;
    const char* verdict;
  } cases[] = {
    {"the right secret", S3SigV4Server::kSecret, "", 0, "HEAD /media/dir/clip.mxf sig-ok\n"},
    {"a wrong secret (403)", "WRONG", "Could not open source url\n", 1,
     "HEAD /media/dir/clip.mxf SignatureDoesNotMatch\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : filesIn(out)) unlink((out + "/" + f).c_str());
    const std::string before = s3.requests();
    RunResult r = run({"-k", S3SigV4Server::kKey, "-s", c.secret, "-b", "media", "-f", "dir/clip.mxf", "-t", out});
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(s3.requests().substr(before.size()), c.verdict);
    if (c.code != 0) {
      EXPECT_TRUE(filesIn(out).empty());
      continue;
    }
    ASSERT_EQ(filesIn(out), std::vector<std::string>{"clip.mxf.stream"});
    EXPECT_EQ(decodeStream(readFile(out + "/clip.mxf.stream")), s3.name("dir/clip.mxf"));
  }
}

TEST(StreamJoin, SeparatorsAsTyped)
{
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  } cases[] = {
    {"C:\\media", "clip.mxf", "C:\\media\\clip.mxf"},
    {"C:\\media\\", "clip.mxf", "C:\\media\\clip.mxf"},
    {"C:\\media\\", "\\clip.mxf", "C:\\media\\\\clip.mxf"},
    {"/srv/media", "clip.mxf", "/srv/media/clip.mxf"},
    {"/srv/media/", "clip.mxf", "/srv/media/clip.mxf"},
    {"s3://k:s@host/bucket", "dir\\clip.mxf", "s3://k:s@host/bucket/dir/clip.mxf"},
  };
  for (const Case& c : cases) EXPECT_EQ(streamfile::joinPath(c.left, c.right), c.joined) << c.left << " + " << c.right;
  EXPECT_EQ(streamfile::lastComponent("s3://k:s@h/b/dir/clip.mov"), "clip.mov");
  EXPECT_EQ(streamfile::lastComponent("/srv/media/.."), "");
  EXPECT_EQ(streamfile::lastComponent("/srv/media/"), "");
}

}  // namespace
