#include "rtspanswer.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rtsp.h"

namespace rtspanswer {

bool StartsWithNoCase(const std::string& s, const char* prefix)
{
  return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

std::string Trim(const std::string& s)
{
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

std::string ParamOf(const std::string& list, const char* name)
{
  const size_t n = strlen(name);
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && (list[at] == ' ' || list[at] == ',')) ++at;
    const size_t eq = list.find('=', at);
    if (eq == std::string::npos) break;
    const std::string key = Trim(list.substr(at, eq - at));
    size_t v = eq + 1;
    std::string value;
    if (v < list.size() && list[v] == '"') {
      const size_t close = list.find('"', v + 1);
      value = list.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
      at = close == std::string::npos ? list.size() : close + 1;
    } else {
      const size_t comma = list.find(',', v);
      value = Trim(list.substr(v, comma == std::string::npos ? std::string::npos : comma - v));
      at = comma == std::string::npos ? list.size() : comma;
    }
    if (key.size() == n && strncasecmp(key.c_str(), name, n) == 0) return value;
  }
  return "";
}

namespace {

// The Content-Length a head names (0 without one; past kMaxBody for a
// number that does not fit).
size_t ContentLength(const std::string& head)
{
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
    at += 2;
    const size_t eol = head.find("\r\n", at);
    const std::string h = head.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol;
    const size_t colon = h.find(':');
    if (colon != std::string::npos && !strcasecmp(Trim(h.substr(0, colon)).c_str(), "Content-Length"))
      return size_t(strtoul(Trim(h.substr(colon + 1)).c_str(), nullptr, 10));
  }
  return 0;
}

}  // namespace

Take TakeAnswer(std::string& input, RTSPAnswer& r, std::string& error, std::string* headOut)
{
  for (;;) {
    // Skip what is not an answer (an interleaved frame, a request of the
    // server's own) up to the next status line.
    const size_t end = input.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (input.size() > kMaxHeader) {
        error = "The server's answer header is too long";
        return Take::kRefused;
      }
      return Take::kNeedMore;
    }
    const std::string head = input.substr(0, end + 2);
    const size_t bodyStart = end + 4;
    if (!StartsWithNoCase(head, "RTSP/")) {
      // A request from the server: its body (if any) is skipped, it is not
      // answered.
      const size_t length = ContentLength(head);
      if (length > kMaxBody) {
        error = "The server's request body is too large";
        return Take::kRefused;
      }
      if (input.size() - bodyStart < length) return Take::kNeedMore;
      input.erase(0, bodyStart + length);
      continue;
    }
    r = RTSPAnswer{};
    const size_t line = head.find("\r\n");
    const std::string status = head.substr(0, line);
    const size_t sp = status.find(' ');
    r.status = sp == std::string::npos ? 0 : atoi(status.c_str() + sp + 1);
    const size_t sp2 = sp == std::string::npos ? std::string::npos : status.find(' ', sp + 1);
    r.reason = sp2 == std::string::npos ? "" : status.substr(sp2 + 1);
    size_t contentLength = 0;
    for (size_t at = line + 2; at < head.size();) {
      const size_t eol = head.find("\r\n", at);
      const std::string h = head.substr(at, eol - at);
      at = eol + 2;
      const size_t colon = h.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = Trim(h.substr(0, colon));
      const std::string value = Trim(h.substr(colon + 1));
      if (!strcasecmp(name.c_str(), "Content-Length")) {
        contentLength = size_t(strtoul(value.c_str(), nullptr, 10));
      } else if (!strcasecmp(name.c_str(), "Content-Type")) {
        r.contentType = value;
      } else if (!strcasecmp(name.c_str(), "Content-Base")) {
        r.contentBase = value;
      } else if (!strcasecmp(name.c_str(), "Session")) {
        const size_t semi = value.find(';');
        r.session = Trim(value.substr(0, semi));
        const size_t t = value.find("timeout=");
        if (t != std::string::npos) r.sessionTimeout = unsigned(atoi(value.c_str() + t + 8));
      } else if (!strcasecmp(name.c_str(), "Transport")) {
        r.transport = value;
      } else if (!strcasecmp(name.c_str(), "WWW-Authenticate")) {
        r.challenges.push_back(value);
      }
    }
    if (contentLength > kMaxBody) {
      error = "The server's answer body is too large";
      return Take::kRefused;
    }
    if (input.size() < bodyStart + contentLength) return Take::kNeedMore;
    r.body = input.substr(bodyStart, contentLength);
    if (headOut) *headOut = head;
    input.erase(0, bodyStart + contentLength);
    return Take::kAnswer;
  }
}

}  // namespace rtspanswer

using rtspanswer::ParamOf;
using rtspanswer::StartsWithNoCase;
using rtspanswer::Trim;

bool Authenticator::takeChallenge(const std::string& value)
{
  const std::string v = Trim(value);
  if (StartsWithNoCase(v, "Digest ")) {
    fDigest = true;
    fRealm = ParamOf(v.substr(7), "realm");
    fNonce = ParamOf(v.substr(7), "nonce");
    fOpaque = ParamOf(v.substr(7), "opaque");
    fQop = ParamOf(v.substr(7), "qop");
    fNonceCount = 0;
    fHaveChallenge = !fNonce.empty();
    return fHaveChallenge;
  }
  if (StartsWithNoCase(v, "Basic")) {
    fDigest = false;
    fRealm = ParamOf(v.substr(5), "realm");
    fHaveChallenge = true;
    return true;
  }
  return false;
}
