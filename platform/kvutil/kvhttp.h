// One HTTP request of a client that sends a body and wants the reply's
// (web-service calls): http and https only (https with the peer's
// certificate and host name checked), no redirects, bounded in time.
#pragma once

#include <cstdint>
#include <string>

struct KvHttpResult {
  long status = 0;     // HTTP status, 0 when no answer came
  std::string body;    // the reply's body
  std::string error;   // why there is no answer (empty with one)
};

// `method` "POST" or "PUT"; the whole request may take `timeoutSeconds`
// (0: 30). True when a 2xx answer came.
bool kvOSHTTPCommand(const std::string& url, const char* method, const std::string& contentType, const std::string& body,
                     uint32_t timeoutSeconds, KvHttpResult* result);
