// The plane coding of KRW frames: Huffman-coded differences of 16-bit
// samples, 13 categories (category c carries c extra bits), MSB first,
// the predictor restarting at each row from the first sample of the row
// above.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace krw {

// Decodes `count` samples in rows of `rowLength` from `data` (`bytes`
// long) into `samples`, each then shifted left by `shift`. lengths[c] and
// codes[c] give the code of category c (length 0: unused). Answers the
// number of samples decoded; fewer than `count` when the data ends or holds
// a code no category has (the rest is left as it was).
size_t decodePlane(const uint16_t lengths[16], const uint16_t codes[16], const uint8_t* data, size_t bytes,
                   uint16_t* samples, size_t count, uint32_t shift, size_t rowLength);

} // namespace krw
