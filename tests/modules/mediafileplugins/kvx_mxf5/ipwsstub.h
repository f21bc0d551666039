// A loopback asset manager for the writers' tests: a python3 stub that
// keeps each request it answers, a private settings store, and the
// settings of a check-in at the stub's port.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <configscratch.h>
#include <gtest/gtest.h>
#include <toolrun.h>

#include <memory>
#include <string>

#include "kvcfg.h"

namespace ipwstest {

inline std::string q(const std::string& s) { return "'" + s + "'"; }

// COUNT requests answered with a small reply (the path, the content type and
// the body of each kept in OUT/request1, OUT/request2 ...), or, silent, one
// read and never answered. The port goes to standard output first.
const char* const kStub = R"(import http.server, socket, sys
out, silent = sys.argv[1], sys.argv[2] == 'silent'
count = 0 if silent else int(sys.argv[2])
if silent:
    s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
    print(s.getsockname()[1], flush=True)
    c, _ = s.accept()
    while c.recv(65536):
        pass
    sys.exit(0)
class H(http.server.BaseHTTPRequestHandler):
    # A stray connection (another test's client finding this port) that
    # sends no request is dropped, and only POSTs count as answered.
    timeout = 5
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        H.count += 1
        with open(out + '/request' + str(H.count), 'wb') as f:
            f.write((self.path + '\n' + self.headers.get('Content-Type', '') + '\n').encode() + body)
        reply = b'<ok>checked in</ok>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/xml')
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *a):
        pass
H.count = 0
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
while H.count < count:
    s.handle_request()
)";

class Stub {
 public:
  // `answers` requests answered, or none (0: silent).
  Stub(const std::string& dir, int answers)
  {
    const bool silent = answers == 0;
    // The stub answers a set number of requests: a sanitizer build's
    // wrapper must not run the program it serves a second time.
    setenv("LUMRIX_SANITIZER_ONCE", "1", 1);
    FILE* f = fopen((dir + "/stub.py").c_str(), "w");
    if (!f) return;
    fputs(kStub, f);
    fclose(f);
    m_pipe = popen(("python3 " + q(dir + "/stub.py") + " " + q(dir) + (silent ? std::string(" silent") : " " + std::to_string(answers))).c_str(), "r");
    char line[32] = "";
    if (m_pipe && fgets(line, sizeof line, m_pipe)) m_port = atoi(line);
  }
  ~Stub() { finish(); }
  int port() const { return m_port; }
  // Waits for the stub to end (it ends after its one request).
  void finish()
  {
    if (m_pipe) pclose(m_pipe);
    m_pipe = nullptr;
    unsetenv("LUMRIX_SANITIZER_ONCE");
  }

 private:
  FILE* m_pipe = nullptr;
  int m_port = 0;
};

// A private settings store for one test, and the environment put back
// afterwards: the programs later tests start must not find the removed
// folder (they would make it again).
class PrivateSettings {
 public:
  PrivateSettings()
  {
    for (size_t i = 0; i < 3; ++i) {
      const char* v = getenv(kNames[i]);
      m_had[i] = v != nullptr;
      if (v) m_values[i] = v;
    }
    m_scratch.reset(new lumrixtest::ConfigScratch("mxf5ipws"));
  }
  ~PrivateSettings()
  {
    m_scratch.reset();
    for (size_t i = 0; i < 3; ++i) {
      if (m_had[i])
        setenv(kNames[i], m_values[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
    kvCFGClose(KV_CFG_SHARED, 0);
  }
  const std::string& dir() const { return m_scratch->dir(); }

 private:
  static constexpr const char* kNames[3] = {"LUMRIX_CONFIG_DIR", "LUMRIX_LOG_DIR", "LUMRIX_LOG_STDERR"};
  bool m_had[3] = {};
  std::string m_values[3];
  std::unique_ptr<lumrixtest::ConfigScratch> m_scratch;
};

inline void setText(const char* key, const char* name, const std::string& value)
{
  std::string v = value;
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, key, name, &v[0], nullptr, 1), KV_CFG_OK);
}

// The settings of a check-in at the port, saved for the mfcopy the test
// starts; the password in its own file of mode 0600. A stub that answers
// gets a loaded machine's time to do so; a silent one is given up on soon.
inline void configure(const std::string& configDir, int port, uint32_t timeout = 30)
{
  const char* amt = "Brantor\\PlugIns\\AMT";
  setText(amt, "IPWS_Notify_EndPoint", "http://127.0.0.1:" + std::to_string(port));
  setText(amt, "IPWS_Notify_URI", "interplay://WG1/Projects");
  setText(amt, "IPWS_Notify_User", "edit&cut");
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVAvid", "IPWS_Notify_Enable", &on, 1), KV_CFG_OK);
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, amt, "IPWS_Notify_Timeout", &timeout, 1), KV_CFG_OK);
  setText("Brantor\\PlugIns\\KVAvid", "IPWS_DefaultProject", "News<1>");
  const std::string passFile = configDir + "/IPWS_Notify_Pass";
  setText(amt, "IPWS_Notify_PassFile", passFile);
  FILE* f = fopen(passFile.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("s3cr\"t\n", f);
  fclose(f);
  ASSERT_EQ(chmod(passFile.c_str(), 0600), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
}

// One request the stub kept: its path, content type and body (also
// written to OUT.xml for xmllint); the payload between `open` and
// `close` goes to OUT.b64.
struct Request {
  std::string path, type, body;
};
inline Request readRequest(const std::string& file, const std::string& open, const std::string& close)
{
  Request r;
  const std::string all = lumrixtest::slurp(file);
  const size_t pathEnd = all.find('\n'), typeEnd = pathEnd == std::string::npos ? pathEnd : all.find('\n', pathEnd + 1);
  if (typeEnd == std::string::npos) return r;
  r.path = all.substr(0, pathEnd);
  r.type = all.substr(pathEnd + 1, typeEnd - pathEnd - 1);
  r.body = all.substr(typeEnd + 1);
  auto save = [](const std::string& path, const char* p, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(p, 1, n, f);
    fclose(f);
  };
  save(file + ".xml", r.body.data(), r.body.size());
  const size_t from = r.body.find(open), to = r.body.find(close);
  if (from != std::string::npos && to != std::string::npos && to > from)
    save(file + ".b64", r.body.data() + from + open.size(), to - from - open.size());
  return r;
}

} // namespace ipwstest
