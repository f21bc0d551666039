/*
 * Defines the scan tables and compiles the included kernels inside namespace intradec.
 */
#include "cavlc.h"

#include <string.h>

namespace intradec {

const int32_t IdentityScan16[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const int32_t ChromaDc422Scan[8] = {0, 2, 1, 4, 6, 3, 5, 7};

#include "cavlc_kernels.inc"

} // namespace intradec
