// NDI source finder: the calls of the NDI runtime's finder the application
// uses, bound at run time to an installed runtime (libndi.so.5) found in the
// program's own folder, its ../lib, or the system's library folders. Without
// a runtime no finder can be made and the calls answer "nothing".
#ifndef NDIFIND_H
#define NDIFIND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The runtime's own layouts.
typedef struct NDIlib_find_create_t {
  bool show_local_sources;
  const char* p_groups;     // null: the default groups
  const char* p_extra_ips;  // null: none
} NDIlib_find_create_t;

typedef struct NDIlib_source_t {
  const char* p_ndi_name;
  const char* p_url_address;
} NDIlib_source_t;

typedef void* NDIlib_find_instance_t;

bool NDIlib_is_supported_CPU(void);
bool NDIlib_initialize(void);
// Null without a runtime, or when the runtime makes none.
NDIlib_find_instance_t NDIlib_find_create2(const NDIlib_find_create_t* settings);
// True when the list of sources changed within timeoutMs.
bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t finder, uint32_t timeoutMs);
// The finder's current sources (owned by the finder), *count set.
const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t finder, uint32_t* count);
void NDIlib_find_destroy(NDIlib_find_instance_t finder);

// Binds the runtime at path instead of searching for it (before the first
// call; an installation in a place of its own, and tests). 0 when it loads
// and offers every call above.
int ndifindUseRuntime(const char* path);
// Non-zero once a runtime is bound.
int ndifindHasRuntime(void);

#ifdef __cplusplus
}
#endif

#endif
