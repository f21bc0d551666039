// The CAVLC block kernels built for processors with AVX2, BMI2 and LZCNT:
// the variable shifts and leading-zero counts of the bit reading are single
// instructions there.
#include <string.h>

#include "dispatch.h"

namespace intradec {
namespace bmi2 {

#include "cavlc_kernels.inc"

} // namespace bmi2
} // namespace intradec
