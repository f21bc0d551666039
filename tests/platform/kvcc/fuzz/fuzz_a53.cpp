// libFuzzer target over the A/53 caption parse of a coded picture's bytes
// (H.264/HEVC SEI, MPEG-2 user data) and the caption area built from what
// it finds, seeded with pictures of ffmpeg-made captioned streams. The
// first byte picks the coding (0 MPEG-1, 1 MPEG-2, 2 H.264, 3 HEVC).
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "kvcca53.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  static const uint8_t kCodecs[] = {0x01, 0x02, 0x1B, 0x24};
  const uint8_t codec = kCodecs[data[0] & 3];
  std::vector<uint8_t> triplets;
  kvcc::A53CcData(data + 1, size - 1, codec, &triplets);
  if (triplets.size() % 3 || triplets.size() > 3 * (size - 1)) __builtin_trap();
  std::vector<uint8_t> area;
  if (kvcc::CdpArea(triplets, 30000, 1001, uint16_t(size), &area)) {
    // Pairs, the packet's header and the packet, whose length byte says its size.
    if (area.size() < 7 || area[6] != area.size() - 7) __builtin_trap();
    uint8_t sum = 0;
    for (size_t i = 7; i < area.size(); ++i) sum = uint8_t(sum + area[i]);
    if (sum != 0) __builtin_trap();
  } else if (!area.empty()) {
    __builtin_trap();
  }
  return 0;
}
