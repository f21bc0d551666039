// The loopback HTTPS media store of the tests (tests/support/tams_server.py):
// a test CA and a server certificate for 127.0.0.1 made with openssl, the
// server started with them, stopped and its folder removed at the end.
#pragma once

#include <string>

#include "scriptserver.h"
#include "testca.h"
#include "toolrun.h"

namespace lumrixtest {

class TamsServer {
public:
  TamsServer() : m_server("/tmp/tams-XXXXXX"), m_dir(m_server.dir())
  {
    if (m_dir.empty() || !makeLoopbackCertificates(m_dir)) return;
    writeFile(m_dir + "/flows.body", "[]");
    m_server.start(LUMRIX_TAMS_SERVER, {m_dir, m_dir + "/server.pem", m_dir + "/server.key"}, false);
  }

  bool ok() const { return m_server.port() != 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_server.port()); }
  std::string ca() const { return m_dir + "/ca.pem"; }
  void setFlows(const std::string& body) const { writeFile(m_dir + "/flows.body", body); }
  std::string requests() const { return readFile(m_dir + "/requests.log"); }

private:
  ScriptServer m_server;
  std::string m_dir;
};

}  // namespace lumrixtest
