// S3 objects through the file calls, against s3rver on loopback: size and
// ranged reads equal the bytes put with curl; a missing object, a wrong
// access key, a dead port and a stalling server fail with their codes; the
// recursive listing equals curl's own ListObjectsV2 (keys and sizes) and
// follows continuation tokens; kvOSAwsParse splits names.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "configscratch.h"
#include "kvutil.h"
#include "s3rver.h"
#include "s3sigv4.h"

using namespace lumrixtest;

namespace {

void useHttp()
{
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "S3DisableSSL", &on, 1);
}

class S3Files : public ::testing::Test {
protected:
  static S3Server* server;
  static ProgramTempDir* dir;
  static std::string payload;
  static ConfigScratch* cfg;
  static void SetUpTestSuite()
  {
    cfg = new ConfigScratch("kvutil-s3");
    dir = new ProgramTempDir("kvutil_s3", "KEEP_KVUTIL_S3");
    if (!haveTool("s3rver") || !haveTool("curl")) return;
    server = new S3Server("media");
    for (int i = 0; i < 300000; ++i) payload += char((i * 131) ^ (i >> 7));
    writeFile(*dir / "clip.bin", payload);
    writeFile(*dir / "small.txt", "small");
    server->put("clips/clip%20one.bin", *dir / "clip.bin");
    for (const char* k : {"clips/a.txt", "clips/sub/b.txt", "top.txt"}) server->put(k, *dir / "small.txt");
  }
  static void TearDownTestSuite()
  {
    delete server;
    server = nullptr;
    delete dir;
    delete cfg;
  }
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("s3rver", "curl");
    ASSERT_TRUE(server && server->ok()) << "s3rver did not start";
    useHttp();
  }
  KVHANDLE open(const std::string& name)
  {
    return kvOSCreateFile(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING,
                          KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};
S3Server* S3Files::server = nullptr;
ProgramTempDir* S3Files::dir = nullptr;
std::string S3Files::payload;
ConfigScratch* S3Files::cfg = nullptr;

TEST_F(S3Files, SizeAndRangedReadsEqualTheObject)
{
  KVHANDLE h = open(server->name("clips/clip one.bin"));
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE) << kvOSGetLastError();
  EXPECT_EQ(kvOSGetFileSizeEx(h, nullptr), int64_t(payload.size()));
  std::string got(70000, '\0');
  uint32_t done = 0;
  ASSERT_EQ(kvOSReadFile(h, got.data(), uint32_t(got.size()), &done, nullptr), 1);
  EXPECT_EQ(done, 70000u);
  EXPECT_EQ(got, payload.substr(0, 70000));
  EXPECT_EQ(kvOSSeek(h, 299990), 299990);
  ASSERT_EQ(kvOSReadFile(h, got.data(), 100, &done, nullptr), 1);
  EXPECT_EQ(done, 10u) << "the read stops at the end";
  EXPECT_EQ(got.substr(0, 10), payload.substr(299990));
  ASSERT_EQ(kvOSReadFile(h, got.data(), 100, &done, nullptr), 1);
  EXPECT_EQ(done, 0u);
  KV_OVERLAPPED ov = {};
  ov.Offset = 123457;
  ASSERT_EQ(kvOSReadFile(h, got.data(), 1000, &done, &ov), 1);
  EXPECT_EQ(got.substr(0, 1000), payload.substr(123457, 1000));
  EXPECT_EQ(kvOSTell(h), 300000) << "a positioned read leaves the position";
  EXPECT_EQ(kvOSWriteFile(h, "x", 1, nullptr, nullptr), 0);
  EXPECT_EQ(kvOSCloseFile(h), 1);
  // The whole object, compared with curl's download of it.
  h = open(server->name("clips\\clip one.bin"));
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE) << "backslashes are read as slashes";
  std::string all(payload.size(), '\0');
  ASSERT_EQ(kvOSReadFile(h, all.data(), uint32_t(all.size()), &done, nullptr), 1);
  kvOSCloseFile(h);
  EXPECT_EQ(all, runBytes(server->curl(shellQuote(server->http() + "/clips/clip%20one.bin"))));
}

TEST_F(S3Files, FailuresAnswerTheirCodes)
{
  struct Case {
    const char* what;
    std::string name;
    uint32_t error;
  } cases[] = {
    {"missing object", server->name("clips/none.bin"), KV_ERROR_FILE_NOT_FOUND},
    {"unknown access key", "s3://OTHER:S3RVER@" + server->host() + "/media/top.txt", KV_ERROR_ACCESS_DENIED},
    {"no object", server->name(""), KV_ERROR_INVALID_PARAMETER},
    {"no credentials", "s3://127.0.0.1/media/top.txt", KV_ERROR_INVALID_PARAMETER},
    {"dead port", "s3://S3RVER:S3RVER@127.0.0.1:9/media/top.txt", KV_ERROR_IO_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open(c.name), KV_INVALID_HANDLE_VALUE);
    EXPECT_EQ(kvOSGetLastError(), c.error);
  }
  EXPECT_EQ(kvOSCreateFile(server->name("top.txt").c_str(), KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0,
                           nullptr),
            KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_NOT_SUPPORTED);
}

TEST_F(S3Files, StallingServerTimesOut)
{
  // A listener that accepts and never answers.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 4), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  kvOSSetNetworkStallSeconds(1);
  const std::string name = "s3://S3RVER:S3RVER@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/media/top.txt";
  EXPECT_EQ(open(name), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_TIMEOUT);
  kvOSSetNetworkStallSeconds(0);
  close(s);
}

int collect(void* user, const char* name, int64_t size)
{
  (*static_cast<std::map<std::string, int64_t>*>(user))[name] = size;
  return 0;
}

TEST_F(S3Files, ListingEqualsCurlsListObjects)
{
  std::map<std::string, int64_t> got;
  EXPECT_EQ(kvOSRecurseDirectory(server->name("").c_str(), collect, &got), 4);
  // curl's ListObjectsV2: keys and sizes.
  const std::string xml = run(server->curl(shellQuote(server->http() + "?list-type=2")));
  std::map<std::string, int64_t> want;
  for (size_t at = 0; (at = xml.find("<Key>", at)) != std::string::npos;) {
    const size_t end = xml.find("</Key>", at);
    const std::string key = xml.substr(at + 5, end - at - 5);
    const size_t sz = xml.find("<Size>", end);
    want[server->name(key)] = atoll(xml.c_str() + sz + 6);
    at = end;
  }
  EXPECT_EQ(want.size(), 4u);
  EXPECT_EQ(got, want);
  got.clear();
  EXPECT_EQ(kvOSRecurseDirectory(server->name("clips/sub").c_str(), collect, &got), 1);
  EXPECT_EQ(got.begin()->first, server->name("clips/sub/b.txt"));
}

TEST_F(S3Files, ListingFollowsContinuationTokens)
{
  // More than one page of 1,000 keys.
  S3Server big("many");
  ASSERT_TRUE(big.ok());
  // s3rver keeps objects as files: lay 1,050 of them down with one curl run
  // of many transfers.
  std::string cfgText;
  for (int i = 0; i < 1050; ++i) {
    char k[32];
    snprintf(k, sizeof k, "f/%04d.txt", i);
    cfgText += "upload-file = \"" + (*dir / "small.txt") + "\"\nurl = \"" + big.http() + "/" + k + "\"\n";
  }
  writeFile(*dir / "many.cfg", cfgText);
  run(big.curl("--parallel --parallel-max 16 -o /dev/null -K " + shellQuote(*dir / "many.cfg")));
  std::map<std::string, int64_t> got;
  EXPECT_EQ(kvOSRecurseDirectory(big.name("").c_str(), collect, &got), 1050);
  EXPECT_EQ(got.size(), 1050u);
  EXPECT_EQ(got.count(big.name("f/1049.txt")), 1u);
}

// s3rver takes any secret; this service checks each V4 signature, so the
// signing itself is tested: HEAD, ranged GET and every ListObjectsV2 page
// signed with the right secret pass, and a wrong secret is refused.
TEST(S3Signatures, RightSecretReadsAndListsWrongSecretIsRefused)
{
  LUMRIX_NEED_TOOLS("python3");
  ConfigScratch cfg("kvutil-s3sig");
  S3SigV4Server s3("media", false);
  ASSERT_TRUE(s3.ok());
  useHttp();
  std::string payload;
  for (int i = 0; i < 200000; ++i) payload += char((i * 29) ^ (i >> 5));
  s3.lay("clips/clip one.bin", payload);
  for (int i = 0; i < 1050; ++i) {
    char k[32];
    snprintf(k, sizeof k, "f/%04d.txt", i);
    s3.lay(k, k);
  }

  KVHANDLE h = kvOSCreateFile(s3.name("clips/clip one.bin").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr,
                              KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE) << kvOSGetLastError();
  EXPECT_EQ(kvOSGetFileSizeEx(h, nullptr), int64_t(payload.size()));
  std::string got(5000, '\0');
  uint32_t done = 0;
  EXPECT_EQ(kvOSSeek(h, 150001), 150001);
  ASSERT_EQ(kvOSReadFile(h, got.data(), uint32_t(got.size()), &done, nullptr), 1);
  EXPECT_EQ(got.substr(0, done), payload.substr(150001, 5000));
  kvOSCloseFile(h);
  std::map<std::string, int64_t> listed;
  EXPECT_EQ(kvOSRecurseDirectory(s3.name("").c_str(), collect, &listed), 1051);
  EXPECT_EQ(listed[s3.name("f/1049.txt")], 10);
  EXPECT_EQ(listed[s3.name("clips/clip one.bin")], int64_t(payload.size()));
  const std::string log = s3.requests();
  EXPECT_NE(log.find("HEAD /media/clips/clip%20one.bin sig-ok"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /media/clips/clip%20one.bin sig-ok"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /media?continuation-token=1000&list-type=2 sig-ok"), std::string::npos) << log;
  EXPECT_EQ(log.find("SignatureDoesNotMatch"), std::string::npos) << log;

  EXPECT_EQ(kvOSCreateFile(s3.name("clips/clip one.bin", "WRONG").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ,
                           nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr),
            KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_ACCESS_DENIED);
  EXPECT_EQ(kvOSRecurseDirectory(s3.name("", "WRONG").c_str(), collect, &listed), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_ACCESS_DENIED);
  const std::string after = s3.requests().substr(log.size());
  EXPECT_EQ(after,
            "HEAD /media/clips/clip%20one.bin SignatureDoesNotMatch\nGET /media?list-type=2 SignatureDoesNotMatch\n");
}

// An https service with a certificate of a CA the system does not know:
// refused while S3VerifySSL stands at its default (absent) or 1, reached
// once the CA is trusted through CABundle or verification is turned off.
TEST(S3Signatures, SelfSignedHttpsNeedsTrustOrVerificationOff)
{
  LUMRIX_NEED_TOOLS("python3", "openssl");
  ConfigScratch cfg("kvutil-s3tls");
  S3SigV4Server s3("media", true);
  ASSERT_TRUE(s3.ok());
  s3.lay("top.txt", "over tls");
  struct Case {
    const char* what;
    const char* caBundle;  // nullptr: not written
    int verify;            // -1: not written
    bool opens;
  } cases[] = {
    {"default: verified, CA unknown", nullptr, -1, false},
    {"the test CA trusted", "ca", -1, true},
    {"verification off", "", 0, true},
    {"verification on again", "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.caBundle) {
      std::string ca = *c.caBundle ? s3.ca() : "";
      uint32_t len = uint32_t(ca.size() + 1);
      kvCFGValueString(KV_CFG_SHARED, "Brantor\\Default", "CABundle", ca.data(), &len, 1);
    }
    if (c.verify >= 0) {
      uint32_t v = uint32_t(c.verify);
      kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "S3VerifySSL", &v, 1);
    }
    KVHANDLE h = kvOSCreateFile(s3.name("top.txt").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr,
                                KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!c.opens) {
      EXPECT_EQ(h, KV_INVALID_HANDLE_VALUE);
      EXPECT_EQ(kvOSGetLastError(), KV_ERROR_IO_DEVICE);
      continue;
    }
    ASSERT_NE(h, KV_INVALID_HANDLE_VALUE) << kvOSGetLastError();
    char buf[16] = {};
    uint32_t done = 0;
    EXPECT_EQ(kvOSReadFile(h, buf, sizeof buf, &done, nullptr), 1);
    EXPECT_EQ(std::string(buf, done), "over tls");
    kvOSCloseFile(h);
  }
  std::map<std::string, int64_t> listed;
  EXPECT_EQ(kvOSRecurseDirectory(s3.name("").c_str(), collect, &listed), -1) << "the listing is verified too";
}

TEST(AwsParse, SplitsNames)
{
  char key[KV_S3_TEXT_MAX], secret[KV_S3_TEXT_MAX], host[KV_S3_TEXT_MAX], bucket[KV_S3_TEXT_MAX],
    object[KV_S3_TEXT_MAX];
  ASSERT_EQ(kvOSAwsParse("s3://AKID:se/cr+et@s3.example.com:9000/bkt/dir\\clip.mxf", key, secret, host, bucket,
                         object),
            0);
  EXPECT_STREQ(key, "AKID");
  EXPECT_STREQ(secret, "se/cr+et");
  EXPECT_STREQ(host, "s3.example.com:9000");
  EXPECT_STREQ(bucket, "bkt");
  EXPECT_STREQ(object, "dir/clip.mxf");
  EXPECT_EQ(kvOSAwsParse("s3://k:s@host/bkt", nullptr, nullptr, nullptr, bucket, object), 0);
  EXPECT_STREQ(object, "");
  for (const char* bad : {"s3://host/bkt/o", "https://k:s@host/bkt/o", "s3://k:s@/bkt/o", "s3://k:s@host", ""})
    EXPECT_EQ(kvOSAwsParse(bad, key, nullptr, nullptr, nullptr, nullptr), -1) << bad;
}

}  // namespace
