// An S3 service on loopback that checks V4 signatures
// (tests/support/s3_sigv4_server.py): one bucket whose objects are files in
// a temporary folder, one access key and secret, plain http or TLS with a
// test CA. The server ends with this object (its stdin pipe closes).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "scriptserver.h"
#include "testca.h"
#include "toolrun.h"

namespace lumrixtest {

class S3SigV4Server {
public:
  static constexpr const char* kKey = "SIGKEY";
  static constexpr const char* kSecret = "SIGSECRET1";

  S3SigV4Server(const std::string& bucket, bool tls) : m_bucket(bucket), m_server("/tmp/s3sig-XXXXXX"), m_dir(m_server.dir())
  {
    if (m_dir.empty() || mkdir((m_dir + "/" + bucket).c_str(), 0755) != 0) return;
    if (tls && !makeLoopbackCertificates(m_dir)) return;
    std::vector<std::string> args{m_dir, kKey, kSecret};
    if (tls) args.insert(args.end(), {m_dir + "/server.pem", m_dir + "/server.key"});
    m_server.start(LUMRIX_S3_SIGV4_SERVER, args, true);
  }

  bool ok() const { return m_server.port() != 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_server.port()); }
  std::string ca() const { return m_dir + "/ca.pem"; }
  // Lays an object (its key may hold '/').
  void lay(const std::string& key, const std::string& bytes) const
  {
    const std::string path = m_dir + "/" + m_bucket + "/" + key;
    for (size_t at = path.find('/', m_dir.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    writeFile(path, bytes);
  }
  // s3:// name of an object with the given secret.
  std::string name(const std::string& key, const std::string& secret = kSecret) const
  {
    return std::string("s3://") + kKey + ":" + secret + "@" + host() + "/" + m_bucket + "/" + key;
  }
  // "METHOD PATH VERDICT" lines, one a request.
  std::string requests() const { return readFile(m_dir + "/requests.log"); }

private:
  std::string m_bucket;
  ScriptServer m_server;
  std::string m_dir;
};

}  // namespace lumrixtest
