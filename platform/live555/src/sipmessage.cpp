#include "sipmessage.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rtspanswer.h"

namespace sipmessage {

using rtspanswer::Trim;

std::string UriOf(const std::string& value)
{
  const size_t lt = value.find('<');
  if (lt != std::string::npos) {
    const size_t gt = value.find('>', lt);
    if (gt != std::string::npos) return value.substr(lt + 1, gt - lt - 1);
  }
  return Trim(value.substr(0, value.find(';')));
}

bool HostPort(const std::string& uri, std::string& host, uint16_t& port)
{
  if (strncasecmp(uri.c_str(), "sip:", 4) != 0) return false;
  std::string rest = uri.substr(4);
  rest = rest.substr(0, rest.find_first_of(";?>"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  port = 5060;
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    char* end = nullptr;
    const long p = strtol(rest.c_str() + colon + 1, &end, 10);
    if (!end || *end || p <= 0 || p > 65535) return false;
    port = uint16_t(p);
    rest.resize(colon);
  }
  host = rest;
  return !host.empty();
}

std::vector<uint16_t> MediaPorts(const std::string& sdp)
{
  std::vector<uint16_t> ports;
  size_t at = 0;
  while (at < sdp.size()) {
    const size_t eol = sdp.find('\n', at);
    const std::string line = sdp.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? sdp.size() : eol + 1;
    if (line.compare(0, 2, "m=") != 0) continue;
    const size_t sp = line.find(' ');
    ports.push_back(sp == std::string::npos ? 0 : uint16_t(strtoul(line.c_str() + sp + 1, nullptr, 10)));
  }
  return ports;
}

bool Parse(const std::string& text, SIPMessage& m)
{
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const size_t first = text.find("\r\n");
  const std::string start = text.substr(0, first);
  m = SIPMessage{};
  if (start.compare(0, 8, "SIP/2.0 ") == 0) {
    m.status = atoi(start.c_str() + 8);
    const size_t sp = start.find(' ', 8);
    m.reason = sp == std::string::npos ? "" : start.substr(sp + 1);
    if (m.status < 100 || m.status > 699) return false;
  } else {
    const size_t sp = start.find(' ');
    if (sp == std::string::npos || start.find(" SIP/2.0") == std::string::npos) return false;
    m.isRequest = true;
    m.method = start.substr(0, sp);
  }
  size_t contentLength = std::string::npos;
  for (size_t at = first + 2; at < end + 2;) {
    const size_t eol = text.find("\r\n", at);
    const std::string h = text.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Trim(h.substr(0, colon));
    const std::string value = Trim(h.substr(colon + 1));
    auto is = [&](const char* longName, const char* shortName) {
      return !strcasecmp(name.c_str(), longName) || (shortName && !strcasecmp(name.c_str(), shortName));
    };
    if (is("Via", "v")) {
      m.vias.push_back(value);
    } else if (is("To", "t")) {
      m.to = value;
    } else if (is("From", "f")) {
      m.from = value;
    } else if (is("Call-ID", "i")) {
      m.callId = value;
    } else if (is("Contact", "m")) {
      m.contact = value;
    } else if (is("Content-Type", "c")) {
      m.contentType = value;
    } else if (is("Content-Length", "l")) {
      contentLength = size_t(strtoul(value.c_str(), nullptr, 10));
    } else if (is("CSeq", nullptr)) {
      m.cseq = unsigned(strtoul(value.c_str(), nullptr, 10));
      const size_t sp = value.find(' ');
      m.cseqMethod = sp == std::string::npos ? "" : Trim(value.substr(sp + 1));
    }
  }
  const size_t bodyStart = end + 4;
  const size_t have = text.size() - bodyStart;
  // A datagram holds the whole message: a body longer than what came is
  // a damaged message, not one to read past.
  if (contentLength != std::string::npos && contentLength > have) return false;
  m.body = text.substr(bodyStart, contentLength == std::string::npos ? have : contentLength);
  return true;
}

}  // namespace sipmessage
