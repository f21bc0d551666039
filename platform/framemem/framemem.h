// Own layer standing in for the maker's frame-memory library FrameMem: one
// entry, DFrameMem, that allocates, shares, copies and frees DFRAME records.
// Records are reference-counted; data buffers are pooled by size class and
// may be shared between records (duplicates). Not provided: physical
// (page-locked) memory and the vendor diagnostics beyond the counters below.
#pragma once

#include <stdint.h>

#include "dframe.h"

// Operation codes.
enum {
  DFM_POOL_AVAIL = 0,      // bytes left in the pool (result, signed 32-bit)
  DFM_MEM_AVAIL = 1,       // free memory figure (result, signed 32-bit, saturated)
  DFM_SET_POOL = 5,        // pool size in bytes = size (size 0: no limit)
  DFM_LOCK = 9,            // lock a frame's data before a full copy (no-op here)
  DFM_ALLOC = 10,          // allocate from the pool: fails when the pool is exhausted
  DFM_FREE = 11,           // drop one reference of *frame, *frame cleared
  DFM_ADDREF = 12,         // one more reference to the same record
  DFM_COPY = 13,           // new record holding a full copy of **extra
  DFM_SHARE = 14,          // new record sharing the data of **extra
  DFM_LIKE = 15,           // new record made like **extra (or *frame, which it replaces)
  DFM_GROW = 16,           // grow the data buffer of *frame to size bytes
  DFM_MAY_RELEASE = 18,    // non-zero when *frame is a live record of ours that may be freed
  DFM_POOL_FREE32 = 20,    // free bytes of the pool as a 32-bit figure
};
#define DFM_ALLOC_HEAP 0x8000000Au // allocate outside the pool limit

// Failure results (0 is success for every operation but the queries).
#define DFM_ERR_ARG 1        // null or foreign record pointer, bad operation
#define DFM_ERR_NOMEM 2      // allocation failed or the pool is exhausted
#define DFM_ERR_UNKNOWN_OP 3

#ifdef __cplusplus
extern "C" {
#endif

// operation, data bytes, extra (record size for allocations; address of the
// source's pointer, a DFRAME**, for copy, share and like), frame pointer.
int32_t DFrameMem(uint32_t operation, uint32_t size, uintptr_t extra, DFRAME** frame);

// Frees an engine video frame: every audio frame it points to first (and
// clears those pointers), then the video record.
int32_t DFrameMemFreeEngineFrame(DFRAME** frame);

// Hands the data buffers of two records to each other: a's picture becomes
// b's and b's a's, without copying them. Each record keeps its capacity,
// its length and the bytes ahead of its data pointer (a lead-in it wrote).
// Refused with DFM_ERR_ARG, nothing changed, unless both are live records
// with buffers of their own (not shared), data pointers at the same offset
// into them, and each buffer holds the other record's capacity.
int32_t DFrameMemExchangeData(DFRAME* a, DFRAME* b);

// Bytes of the record's own data buffer ahead of its data pointer (a
// lead-in its maker left there); 0 for anything that is not a live record
// of ours or whose data lies outside its buffer.
uint32_t DFrameMemBytesAhead(DFRAME* f);

// Counters for tests and diagnostics.
typedef struct DFRAMEMEM_STATS {
  uint64_t liveRecords;   // records allocated and not yet freed
  uint64_t liveBuffers;   // data buffers in use (shared buffers once)
  uint64_t bytesInUse;    // bytes of data buffers in use
  uint64_t bytesCached;   // bytes of freed buffers kept for reuse
  uint64_t poolSize;      // 0 = unlimited
  uint64_t allocations;   // records ever allocated
  uint64_t badFrees;      // frees of pointers that were not live records
} DFRAMEMEM_STATS;
void DFrameMemGetStats(DFRAMEMEM_STATS* stats);

// Drops every cached buffer (tests, low-memory handling).
void DFrameMemTrim(void);

#ifdef __cplusplus
}
#endif
