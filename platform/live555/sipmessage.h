/* sipmessage: the SIP client's reading of a datagram, over memory only: the
 * start line and headers of a request or a response, its body, and the
 * URIs and media ports it names.
 */
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include <string>
#include <vector>

struct SIPMessage {
  bool isRequest = false;
  std::string method;  // requests
  int status = 0;      // responses
  std::string reason, cseqMethod, to, contact, contentType, body;
  unsigned cseq = 0;
  std::vector<std::string> vias;
  std::string from, callId;
  sockaddr_in source{};
};

namespace sipmessage {

// One whole message (a datagram); false when it is not one.
bool Parse(const std::string& text, SIPMessage& m);
// The URI inside <...>, or the value up to its parameters.
std::string UriOf(const std::string& value);
// host and port of sip:[user@]host[:port][;params].
bool HostPort(const std::string& uri, std::string& host, uint16_t& port);
// The port of each media line of a description, in order.
std::vector<uint16_t> MediaPorts(const std::string& sdp);

}  // namespace sipmessage
