// The decoded record's range rule lives beside libavcodec's pixel formats in the
// decoder library, which the target does not link: the parse paths fuzzed here
// only copy its answer into the record.
#include "codecinfo.h"

int32_t kvdecNarrowsFullRange(uint32_t, int32_t, int32_t) { return 0; }
