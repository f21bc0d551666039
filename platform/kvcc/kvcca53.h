// ATSC A/53 captions in coded pictures, and the caption area of a frame
// record that carries them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace kvcc {

// The ATSC A/53 cc_data triplets a coded picture carries in its own bytes
// (start-code form): H.264 (`codec` 0x1B) and HEVC (0x24) SEI messages of
// registered user data, MPEG-1/2 (0x01, 0x02) picture user data, "GA94"
// type 3 with its process flag set, appended to `out` in the picture's
// order. Every length is bounded by the bytes there are.
void A53CcData(const uint8_t* data, size_t size, uint8_t codec, std::vector<uint8_t>* out);

// The caption area of a frame record (flag 0x1000) for cc_data triplets
// (at most 31 taken): the field-1 and field-2 pairs (0x80 when absent),
// DID 0x61, SDID 0x01, the count, then a caption distribution packet of
// the frame rate `rate`/`scale`, numbered `sequence`. False (`area`
// emptied) without triplets or for a rate the packet has no code for.
bool CdpArea(const std::vector<uint8_t>& triplets, uint32_t rate, uint32_t scale, uint16_t sequence,
             std::vector<uint8_t>* area);

} // namespace kvcc
