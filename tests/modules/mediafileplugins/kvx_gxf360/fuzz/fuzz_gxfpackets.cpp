// libFuzzer target over the GXF packet parsers: the input is walked as a
// GXF file, packet by packet, each header packet's payload going to its
// parser and every media payload to the preamble, timecode and ancillary
// readers, as the reader does.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "gxfformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  size_t pos = 0;
  unsigned packets = 0;
  while (pos + gxf::kHeaderBytes <= size && packets++ < 100000) {
    uint8_t type = 0;
    uint32_t length = 0;
    if (!gxf::readPacketHeader(data + pos, &type, &length)) break;
    if (length < gxf::kHeaderBytes || length > size - pos) break;
    const uint8_t* p = data + pos + gxf::kHeaderBytes;
    const size_t n = length - gxf::kHeaderBytes;
    std::string why;
    switch (type) {
    case gxf::kMap: {
      gxf::MapInfo m;
      gxf::parseMap(p, n, &m, &why);
      break;
    }
    case gxf::kFieldLocator: {
      gxf::Flt f;
      bool cut = false;
      gxf::parseFlt(p, n, &f, &cut, &why);
      break;
    }
    case gxf::kUmf: {
      gxf::Umf u;
      gxf::parseUmf(p, n, &u, &why);
      break;
    }
    case gxf::kMedia:
      if (n >= gxf::kPreambleBytes) {
        const gxf::Preamble pre = gxf::parsePreamble(p);
        const uint8_t* payload = p + gxf::kPreambleBytes;
        const size_t left = n - gxf::kPreambleBytes;
        if (gxf::kindOfMediaType(pre.mediaType) == gxf::MediaKind::Timecode && left >= 8)
          gxf::parseTimecodePayload(payload);
        if (gxf::kindOfMediaType(pre.mediaType) == gxf::MediaKind::Ancillary) {
          unsigned kept = 0;
          gxf::walkAncillary(payload, left, [&](const gxf::Caption& c) { kept += c.length; });
          (void)kept;
        }
      }
      break;
    default: break;
    }
    pos += length;
  }
  return 0;
}
