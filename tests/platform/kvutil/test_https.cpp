// https locations through the file calls, against a loopback HTTPS server
// whose certificate a test CA signs: the client-credentials token is asked
// for once with the client's id and secret and sent as the bearer; the body
// reads back whole; an untrusted server, a wrong client, a missing flow
// list and a body over 1 MiB fail with their codes.
#include <string>

#include <gtest/gtest.h>

#include "configscratch.h"
#include "kvutil.h"
#include "scriptserver.h"
#include "tamsserver.h"

using namespace lumrixtest;

namespace {

void setText(const char* key, const char* name, const std::string& value)
{
  uint32_t len = 0;
  kvCFGValueString(KV_CFG_SHARED, key, name, const_cast<char*>(value.c_str()), &len, 1);
}

std::string readAll(const std::string& location, uint32_t* error)
{
  KVHANDLE h = kvOSCreateFile(location.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0,
                              nullptr);
  *error = kvOSGetLastError();
  if (h == KV_INVALID_HANDLE_VALUE) return "(failed)";
  const int64_t size = kvOSGetFileSizeEx(h, nullptr);
  std::string body(size_t(size), '\0');
  uint32_t done = 0;
  kvOSSeek(h, 0);
  kvOSReadFile(h, body.data(), uint32_t(size), &done, nullptr);
  kvOSCloseFile(h);
  body.resize(done);
  return body;
}

TEST(HttpsFiles, OAuthBearerAndFailures)
{
  LUMRIX_NEED_TOOLS("python3", "openssl");
  ConfigScratch cfg("kvutil-https");
  TamsServer tams;
  ASSERT_TRUE(tams.ok());
  const std::string url = "https://" + tams.host() + "/Prod/flows?limit=300";
  writeFile(cfg.dir() + "/" + tams.host() + ".json",
            "{\"client_id\": \"tams-client\", \"client_secret\": \"tams-secret\", \"grant_type\": "
            "\"client_credentials\", \"scope\": [\"tams-api/read\", \"tams-api/write\", \"tams-api/delete\"]}");
  setText(("Brantor\\OAuth2\\" + tams.host()).c_str(), "oauth2server", "https://" + tams.host() + "/token");

  uint32_t error = 0;
  EXPECT_EQ(readAll(url, &error), "(failed)") << "the test CA is not trusted yet";
  setText("Brantor\\Default", "CABundle", tams.ca());

  const std::string flows = "[{\"id\": \"f1\", \"label\": \"camera \\u00e9\"}]";
  tams.setFlows(flows);
  EXPECT_EQ(readAll(url, &error), flows);
  EXPECT_EQ(readAll(url, &error), flows);
  const std::string log = tams.requests();
  size_t tokens = 0;
  for (size_t at = 0; (at = log.find("basic-ok", at)) != std::string::npos; ++at) ++tokens;
  EXPECT_EQ(tokens, 1u) << "the token is kept until it expires:\n" << log;
  EXPECT_NE(log.find("GET /Prod/flows?limit=300 bearer:tok-1"), std::string::npos) << log;

  readAll("https://" + tams.host() + "/Prod/other", &error);
  EXPECT_EQ(error, KV_ERROR_FILE_NOT_FOUND);
  tams.setFlows("[" + std::string(1100000, ' ') + "]");
  EXPECT_EQ(readAll(url, &error), "(failed)");
  EXPECT_EQ(error, KV_ERROR_FILE_TOO_LARGE);

  kvOSSetNetworkStallSeconds(1);
  EXPECT_EQ(readAll("https://" + tams.host() + "/stall/flows?limit=300", &error), "(failed)");
  EXPECT_EQ(error, KV_ERROR_TIMEOUT);
  kvOSSetNetworkStallSeconds(0);

  // Another host (the same server by name) with a wrong secret.
  const std::string other = "localhost:" + tams.host().substr(tams.host().find(':') + 1);
  writeFile(cfg.dir() + "/" + other + ".json", "{\"client_id\": \"tams-client\", \"client_secret\": \"nope\"}");
  setText(("Brantor\\OAuth2\\" + other).c_str(), "oauth2server", "https://" + tams.host() + "/token");
  readAll("https://" + other + "/Prod/flows?limit=300", &error);
  EXPECT_NE(error, KV_ERROR_SUCCESS);
}

}  // namespace

namespace {

// The media store's own schemes read as the web names they stand for:
// tamss:// as https (the certificate checked as for https), tams:// as
// plain http, and http:// itself.
TEST(HttpsFiles, StoreSchemesReadAsTheirWebNames)
{
  LUMRIX_NEED_TOOLS("python3", "openssl");
  ConfigScratch cfg("kvutil-webnames");
  TamsServer tams;
  ASSERT_TRUE(tams.ok());
  setText("Brantor\\Default", "CABundle", tams.ca());
  writeFile(cfg.dir() + "/" + tams.host() + ".json",
            "{\"client_id\": \"tams-client\", \"client_secret\": \"tams-secret\", \"scope\": [\"tams-api/read\"]}");
  setText(("Brantor\\OAuth2\\" + tams.host()).c_str(), "oauth2server", "https://" + tams.host() + "/token");
  const std::string flows = "[{\"id\": \"f2\"}]";
  tams.setFlows(flows);
  uint32_t error = 0;
  EXPECT_EQ(readAll("tamss://" + tams.host() + "/Prod/flows?limit=300", &error), flows);
  EXPECT_EQ(readAll("https://" + tams.host() + "/Prod/flows?limit=300", &error), flows);

  // A plain http server on loopback with one file.
  ScriptServer http("/tmp/kvutil-http-XXXXXX");
  writeFile(http.dir() + "/doc.json", "{\"plain\": 1}");
  writeFile(http.dir() + "/serve.py",
            "import http.server, os, sys\n"
            "os.chdir(sys.argv[1])\n"
            "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
            "    def log_message(self, *a): pass\n"
            "s = http.server.HTTPServer(('127.0.0.1', 0), Quiet)\n"
            "print('PORT %d' % s.server_address[1], flush=True)\n"
            "s.serve_forever()\n");
  ASSERT_TRUE(http.start((http.dir() + "/serve.py").c_str(), {http.dir()}, false));
  const std::string host = "127.0.0.1:" + std::to_string(http.port());
  EXPECT_EQ(readAll("http://" + host + "/doc.json", &error), "{\"plain\": 1}");
  EXPECT_EQ(readAll("tams://" + host + "/doc.json", &error), "{\"plain\": 1}");
  EXPECT_EQ(readAll("tams://" + host + "/missing.json", &error), "(failed)");
  EXPECT_EQ(error, KV_ERROR_FILE_NOT_FOUND);
  // Plain http is never used for a secure name.
  EXPECT_EQ(readAll("tamss://" + host + "/doc.json", &error), "(failed)");
}

}  // namespace
