// Basic types shared by the calls of the utility library layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KV_EXTERN_C_BEGIN extern "C" {
#define KV_EXTERN_C_END }
#else
#define KV_EXTERN_C_BEGIN
#define KV_EXTERN_C_END
#endif

// Opaque handle of an OS object (file, thread, event, library).
typedef void* KVHANDLE;

// Exit code a thread reports while it still runs.
#define KV_STILL_ACTIVE 259u

// Severity words of ErrFmtOut.
#define KV_SEV_STATUS 0x00000000u
#define KV_SEV_CAUTION 0x40000000u
#define KV_SEV_WARNING 0x80000000u
#define KV_SEV_ERROR 0xC0000000u

// Channel of the shared configuration store.
#define KV_CFG_SHARED (-1)
