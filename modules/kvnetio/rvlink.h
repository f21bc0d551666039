// The Rivermax calls, bound once per process from the library a setting
// names ("XJQ\\Config" "RivermaxLibrary"; our UDP layer by default).
#pragma once

#include <stdint.h>

#include "kvnetio.h"
#include "rmaxudp.h"

struct RmaxEntries {
#define RMAX_ENTRY(name) decltype(&::name) name = nullptr;
#include "rvlinknames.h"
#undef RMAX_ENTRY
};

// The bound calls; valid once kvnetioRVLink answered 0.
extern RmaxEntries g_rmax;

extern "C" {
// 0 bound, -1 a call missing, -2 the library does not load.
KVNETIO_API int32_t kvnetioRVLink(void);
}
