// The byte order of the compression codes plug-ins hand over, so that every
// text of a code (format summary, Media Info, parameter lists) reads alike.
#ifndef LUMRIX_CODEORDER_H
#define LUMRIX_CODEORDER_H

#include <stdint.h>

// Most plug-ins hand a code in memory order (XJQ_FCC: the first character
// is the lowest byte); some hand QuickTime sample-entry codes as the number
// the name makes with its first character in the highest byte (0x78643539
// for "xd59"). True for those codes whose memory order is no name.
bool codeReadsFromTopByte(uint32_t code);
// The code in memory order, whichever order its plug-in used.
uint32_t codeInMemoryOrder(uint32_t code);

#endif
