// libFuzzer target over the reading of a received compound RTCP packet: its
// parts, sender reports and goodbyes, as the RTCP instance reads them.
#include <stddef.h>
#include <stdint.h>

#include "src/rtcpparts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The receiver reads a datagram into 2048 bytes.
  if (size > 2048) size = 2048;
  size_t total = 0;
  for (const rtcpparts::Part& part : rtcpparts::Split(data, size)) {
    if (part.bytes < data || part.bytes + part.length > data + size) __builtin_trap();
    total += part.length;
    rtcpparts::SenderReport sr;
    rtcpparts::ReadSenderReport(part, &sr);
    (void)rtcpparts::ByeSources(part);
  }
  if (total > size) __builtin_trap();
  return 0;
}
