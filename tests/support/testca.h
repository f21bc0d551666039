// A test CA and a server certificate for 127.0.0.1 signed by it, made with
// openssl in dir: ca.pem (what a client trusts), server.pem and server.key.
#pragma once

#include <string>

#include "programrun.h"
#include "toolrun.h"

namespace lumrixtest {

// san: the server certificate's subjectAltName entries.
inline bool makeLoopbackCertificates(const std::string& dir, const std::string& san = "IP:127.0.0.1")
{
  const std::string q = shellQuote(dir);
  return run("cd " + q + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=LumrixTestCA "
             "-keyout ca.key -out ca.pem 2>/dev/null && "
             "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr 2>/dev/null && "
             "printf 'subjectAltName=" + san + "\\n' > san.ext && "
             "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
             "-out server.pem 2>/dev/null && echo made") == "made";
}

}  // namespace lumrixtest
