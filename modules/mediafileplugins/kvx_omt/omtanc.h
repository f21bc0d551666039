// Ancillary packets of a frame record's ancillary area and their XML form
// on Open Media Transport frames.
//
// Block (numbers big-endian): 80 80 80 80, 16-bit length of what follows
// the length field, 16-bit packet count, then packets: line (2), wrapping
// type (1), sample coding (1), sample count (2) = data count + 3, array
// header (8), DID, SDID, data count, user data, zero padding of the
// sample count to a multiple of 4.
#pragma once

#include <stdint.h>

#include <string>

namespace omtanc {

constexpr uint32_t kBlockBytes = 8192;

// The XML document of the block's packets, compact, as TinyXML prints it.
// Only packets lying wholly inside the `length` bytes are taken.
std::string blockToXml(const uint8_t* block, uint32_t length);

// Parses the XML into a block of at most kBlockBytes; answers its length
// (4 for a document without packets), or -1 when the text is not XML, has
// no anc:AncillaryCapture root, or its packets cannot fit.
int32_t xmlToBlock(const char* xml, uint8_t* block);

}  // namespace omtanc
