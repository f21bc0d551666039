/*
 * Classifies stream names by the scheme text they hold and takes them apart into host, port and
 * options. ParseSourceUrl gets the kind from KindOfUrl, refuses the kinds KindReceived does not
 * list, and fills a SourceUrl that Option and Has then search. The host it leaves suits
 * ResolveIpv4, where an empty one means every local interface. MaskSecrets works on the raw text
 * instead, so a name that fails to parse can still be masked for display. The functions share only
 * constant tables and keep no state between calls.
 */
#include "wexlurl.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace wexl {

namespace {

struct SchemeKind {
  const char* text;
  int32_t kind;
};
// The order of the tests decides for names that hold two schemes.
const SchemeKind kSchemes[] = {
  {"rtp://", kKindRtp},     {"srt://", kKindSrt},   {"rist://", kKindRist}, {"rtsp://", kKindRtsp},
  {"sip:", kKindSip},       {"udp://", kKindUdp},   {"http://", kKindHttp}, {"s2022://", kKindS2022},
  {"s2110://", kKindS2110}, {"tcp://", kKindTcp},   {"omt://", kKindOmt},   {"ndi://", kKindNdi},
};

// Compares the whole key without regard to case: "PassPhrase" matches, "passphrase2" does not.
bool IsSecretKey(const std::string& key)
{
  static const char* const kSecret[] = {"passphrase", "password", "pass", "secret", "user", "username", "pwd"};
  for (const char* k : kSecret)
    if (strcasecmp(key.c_str(), k) == 0) return true;
  return false;
}

// Returns -1 for a character that is no hex digit, which Decode uses to tell an escape from a
// plain percent sign.
int Hex(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns %XX escapes into bytes: "a%20b" becomes "a b". An incomplete or malformed escape such as
// "%2" or "%zz" is copied as it stands, and '+' stays a plus.
std::string Decode(const std::string& s)
{
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += char(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

int32_t KindOfUrl(const char* url)
{
  if (!url) return kKindNone;
  for (const SchemeKind& s : kSchemes)
    if (strstr(url, s.text)) return s.kind;
  return kKindNone;
}

bool KindReceived(int32_t kind)
{
  return kind == kKindSrt || kind == kKindRist || kind == kKindRtp || kind == kKindUdp || kind == kKindS2110 ||
         kind == kKindS2022;
}

namespace {

// Rows with kKindNone count only when every transport is asked for, because KindReceived refuses
// that kind. The result is a plain yes or no, so the order of rows has no effect here.
const SchemeKind kProbed[] = {
  {"srt://", kKindSrt},   {"rist://", kKindRist}, {"rtp://", kKindRtp},       {"udp://", kKindUdp},
  {"tcp://", kKindTcp},   {"cdi://", kKindNone},  {"http://", kKindHttp},     {"rtsp://", kKindRtsp},
  {"s2110://", kKindS2110}, {"s2022://", kKindS2022}, {"rtmp://", kKindNone},
};

// The last test applies whatever receivedOnly says, so RTSP and SIP names pass for
// NamesReceivedScheme too, although KindReceived refuses both kinds.
bool NamesProbed(const char* name, bool receivedOnly)
{
  if (!name) return false;
  for (const SchemeKind& s : kProbed)
    if ((!receivedOnly || KindReceived(s.kind)) && strstr(name, s.text)) return true;
  // Sessions set up by their own signalling; a SIP address is a name that
  // begins with its scheme (a file path may hold "sip:").
  return strstr(name, "rtsp://") != nullptr || strncmp(name, "sip:", 4) == 0;
}

}  // namespace

bool NamesReceivedScheme(const char* name) { return NamesProbed(name, true); }

bool NamesTransportScheme(const char* name) { return NamesProbed(name, false); }

std::string TcpOmtHostText(const char* url, uint16_t port, int32_t* kind)
{
  std::string s = url ? url : "";
  const auto withPort = [&](std::string text) {
    // A port is appended only to a name that names none.
    const size_t host = text.find("://") == std::string::npos ? 0 : text.find("://") + 3;
    const size_t colon = text.find(':', host);
    if (colon == std::string::npos) text += ":" + std::to_string(port);
    return text;
  };
  if (s.compare(0, 6, "tcp://") == 0) {
    // The cast matters: tolower is undefined for negative values, which a plain char may hold for
    // bytes above 127.
    for (char& c : s) c = char(tolower(uint8_t(c)));
    *kind = kKindTcp;
    return withPort(s);
  }
  if (s.compare(0, 6, "omt://") == 0) {
    *kind = kKindOmt;
    return s;
  }
  if (s.compare(0, 6, "ndi://") == 0) {
    *kind = kKindNdi;
    return s;
  }
  if (*kind == kKindTcp) return withPort("tcp://" + s);
  *kind = kKindOmt;
  return "omt://" + s;
}

const char* KindName(int32_t kind)
{
  switch (kind) {
    case kKindHttp: return "HTTP";
    case kKindRtp: return "RTP";
    case kKindUdp: return "UDP";
    case kKindRtsp: return "RTSP";
    case kKindFile: return "file";
    case kKindSip: return "SIP";
    case kKindS2022: return "SMPTE ST 2022";
    case kKindS2110: return "SMPTE ST 2110";
    case kKindSrt: return "SRT";
    case kKindRist: return "RIST";
    case kKindNdi: return "NDI";
    case kKindTcp: return "TCP";
    case kKindOmt: return "OMT";
    default: return "unknown";
  }
}

// The first of duplicate keys wins. A key given without a value returns an empty string, not the
// fallback; Has tells whether it was there. Keys are stored in lower case, so `key` must be lower
// case as well.
std::string SourceUrl::Option(const char* key, const char* fallback) const
{
  for (const auto& o : options)
    if (o.first == key) return o.second;
  return fallback;
}

bool SourceUrl::Has(const char* key) const
{
  for (const auto& o : options)
    if (o.first == key) return true;
  return false;
}

// *out is reset first and filled step by step, so after a false return it may hold a kind or host
// but must not be used as a whole. *error is written only on failure.
bool ParseSourceUrl(const char* url, SourceUrl* out, std::string* error)
{
  *out = SourceUrl();
  out->kind = KindOfUrl(url);
  if (out->kind == kKindNone) {
    *error = "not a network source name";
    return false;
  }
  if (!KindReceived(out->kind)) {
    *error = std::string(KindName(out->kind)) + " sources are not received by this version";
    return false;
  }
  const std::string s(url);
  const size_t at = s.find("://");
  std::string rest = s.substr(at + 3);
  std::string query;
  // The query is cut off before the host is examined, so that a '/', '@' or ':' inside an option
  // value cannot be taken for part of the address.
  const size_t q = rest.find('?');
  if (q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) rest.resize(slash);
  // A user:password@ part is dropped (its secrets are never kept).
  const size_t user = rest.rfind('@');
  if (user != std::string::npos) rest = rest.substr(user + 1);
  // The last colon separates the port, so "[::1]:5000" splits into "[::1]" and "5000", and the
  // brackets are removed below.
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    *error = "no port in the name";
    return false;
  }
  std::string host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  out->host = host == "0.0.0.0" ? std::string() : host;
  const std::string port = rest.substr(colon + 1);
  char* stop = nullptr;
  const long p = strtol(port.c_str(), &stop, 10);
  // An overlong number is caught too: strtol returns LONG_MAX, which is above 65535.
  if (port.empty() || *stop || p <= 0 || p > 65535) {
    *error = "the port is not a number from 1 to 65535";
    return false;
  }
  out->port = uint16_t(p);
  // "a=1&b" gives a with value "1" and b with an empty value. Stepping to end + 1 moves past the
  // '&', or past the end of the query, which ends the loop.
  for (size_t i = 0; i <= query.size() && !query.empty();) {
    size_t end = query.find('&', i);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(i, end - i);
    i = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    for (char& c : key) c = char(tolower(uint8_t(c)));
    out->options.emplace_back(key, eq == std::string::npos ? std::string() : Decode(item.substr(eq + 1)));
  }
  if (out->host == "239.0.0.0") {
    *error = "239.0.0.0 is no group to join";
    return false;
  }
  return true;
}

// `error` may be null; otherwise it gets the getaddrinfo code, or 0. A numeric address skips the
// lookup, which can block on the name service.
bool ResolveIpv4(const std::string& host, uint16_t port, sockaddr_in* out, int* error)
{
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (error) *error = 0;
  if (host.empty()) {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
  addrinfo hints{};
  // Restricting the family to IPv4 is what makes the cast to sockaddr_in below valid. Only the
  // address of the first result is copied, so the port set above remains.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int r = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (r != 0 || !found) {
    if (error) *error = r;
    if (found) freeaddrinfo(found);
    return false;
  }
  out->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

std::string MaskSecrets(const char* url)
{
  if (!url) return std::string();
  std::string s(url);
  // user:password@host
  const size_t scheme = s.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t end = s.find_first_of("/?", start);
    const size_t atSign = s.rfind('@', end == std::string::npos ? s.size() : end);
    if (atSign != std::string::npos && atSign >= start) s.replace(start, atSign - start, "****");
  }
  // Searched only after the replacement above, which can shift the position of the '?'.
  const size_t q = s.find('?');
  if (q == std::string::npos) return s;
  std::string out = s.substr(0, q + 1);
  const std::string query = s.substr(q + 1);
  for (size_t i = 0; i <= query.size();) {
    size_t end = query.find('&', i);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(i, end - i);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && IsSecretKey(item.substr(0, eq)))
      out += item.substr(0, eq + 1) + "****";
    else
      out += item;
    // The separator is written back only where one stood, so empty items and a trailing '&' come
    // out unchanged.
    if (end < query.size()) out += '&';
    i = end + 1;
  }
  return out;
}

}  // namespace wexl
