/* What the library's sources share and do not export: the failure check
 * that logs the failed expression, and the growth of their item arrays. */
#ifndef LUMRIX_LIBMXF_INTERNAL_H
#define LUMRIX_LIBMXF_INTERNAL_H

#include <stddef.h>

#include "mxf.h"

#define CHK(x)                                                        \
  do {                                                                \
    if (!(x)) {                                                       \
      mxf_log_error("'%s' failed, in %s:%d\n", #x, __FILE__, __LINE__); \
      return 0;                                                       \
    }                                                                 \
  } while (0)

/* Room for one more of an array of `count` pointers: the array itself, or
 * a larger one (twice the capacity, `first` to begin with) with the
 * capacity updated; null when no memory is left (the old array stands). */
void* mxf_grow_pointers(void* items, size_t count, size_t* capacity, size_t first);

#endif
