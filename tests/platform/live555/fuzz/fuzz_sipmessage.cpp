// libFuzzer target over the SIP client's reading of a datagram: the
// message, then what the client takes from an answer (the far end's
// contact and its host and port, the media ports of the description).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sipmessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  SIPMessage m;
  if (!sipmessage::Parse(text, m)) return 0;
  if (m.body.size() > text.size()) __builtin_trap();
  std::string host;
  uint16_t port = 0;
  sipmessage::HostPort(sipmessage::UriOf(m.contact), host, port);
  sipmessage::HostPort(sipmessage::UriOf(m.to), host, port);
  (void)sipmessage::MediaPorts(m.body);
  return 0;
}
