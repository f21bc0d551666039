// libFuzzer target: any text through the description parser, then every
// line written back.
#include "sdp.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 65535) return 0;
  static sdp_config* config = [] {
    sdp_config* c = sdp_config_new();
    for (uint32_t i = 0; i < 13; ++i) sdp_config_allow_media(c, i, 1);
    sdp_config_allow_network(c, 0, 1);
    sdp_config_allow_address(c, 0, 1);
    sdp_config_allow_address(c, 1, 1);
    sdp_config_allow_transport(c, 0, 1);
    return c;
  }();
  // The parser reads only inside the given length: no terminator added.
  std::vector<char> text(data, data + size);
  sdp_description* d = sdp_description_new(config);
  const char* cursor = text.data();
  sdp_description_parse(d, &cursor, uint16_t(size));
  std::vector<char> out(65535);
  char* p = out.data();
  for (uint16_t level = 0; level <= sdp_level_count(d); ++level)
    for (uint32_t line = 0; line < 15; ++line) {
      const uint16_t room = uint16_t(out.size() - size_t(p - out.data()));
      sdp_build_line(d, line, level == 0 ? 0xFFFF : level, &p, room);
    }
  sdp_description_delete(d);
  return 0;
}
