// Names as the log shows them: the secrets a network name may carry
// (passwords, keys and user names in its options, the user part of its
// address, an RTMP stream key) are replaced by "***".
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "clipcore.h"
#include "internal.h"

namespace clipcore {

std::string logName(const char* name)
{
  std::string s = name ? name : "";
  // The user part of scheme://user:password@host/...
  const size_t scheme = s.find("://");
  if (scheme != std::string::npos) {
    const size_t from = scheme + 3;
    const size_t end = s.find_first_of("/?#", from);
    const size_t at = s.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at != std::string::npos && at > from && at < (end == std::string::npos ? s.size() : end))
      s.replace(from, at - from, "***");
  }
  // An RTMP name's stream key (rtmp://host/app/KEY) is the publisher's
  // password: only the scheme, host and application are shown.
  if (scheme != std::string::npos && strncasecmp(s.c_str(), "rtmp", 4) == 0 && scheme <= 6) {
    const size_t app = s.find('/', scheme + 3);
    const size_t key = app == std::string::npos ? std::string::npos : s.find('/', app + 1);
    if (key != std::string::npos && key + 1 < s.size() && s[key + 1] != '?') {
      const size_t query = s.find('?', key + 1);
      s.replace(key + 1, (query == std::string::npos ? s.size() : query) - key - 1, "***");
    }
  }
  // Option values after '?', ';' or '&' whose key names a secret.
  static const char* const kSecrets[] = {"passphrase", "password", "passwd", "pass", "pwd",     "secret",
                                         "s",          "key",      "key_hex", "aes-key", "token", "auth",
                                         "user",       "username"};
  const size_t query = s.find_first_of("?;");
  if (query == std::string::npos) return s;
  for (size_t at = query + 1; at < s.size();) {
    size_t end = s.find_first_of("&;", at);
    if (end == std::string::npos) end = s.size();
    const size_t eq = s.find('=', at);
    if (eq != std::string::npos && eq < end) {
      const std::string key = s.substr(at, eq - at);
      for (const char* secret : kSecrets) {
        if (strcasecmp(key.c_str(), secret) == 0 && end > eq + 1) {
          s.replace(eq + 1, end - eq - 1, "***");
          end = eq + 4;
          break;
        }
      }
    }
    at = end + 1;
  }
  return s;
}

}  // namespace clipcore

extern "C" size_t mfLogName(const char* name, char* out, size_t capacity)
{
  try {
    const std::string s = clipcore::logName(name);
    if (out && capacity) {
      const size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
      memcpy(out, s.data(), n);
      out[n] = 0;
    }
    return s.size();
  } catch (...) {
    if (out && capacity) out[0] = 0;
    return 0;
  }
}
