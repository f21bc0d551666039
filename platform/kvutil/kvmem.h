// Memory calls of the utility library: general blocks (KVAlloc/KVFree) and
// the copy, clear and byte-order helpers the suite uses on them.
//
// KVAlloc hands out zero-filled blocks with 16-byte alignment. Every block
// carries a small header, so KVFree recognises its own blocks: a null
// pointer is ignored, and a pointer that KVAlloc did not hand out (or one
// freed already, as far as the header still says so) is left alone rather
// than handed to the C library.
#pragma once

#include "kvtypes.h"

KV_EXTERN_C_BEGIN

// A zero-filled block of `bytes` bytes (0 gives a valid, distinct block);
// null when memory is short.
void* KVAlloc(size_t bytes);
// Releases a block of KVAlloc; null is ignored.
void KVFree(void* block);
// Size asked for when the block was allocated; 0 for null or a foreign block.
size_t KVAllocSize(const void* block);

void kvOSZeroMemory(void* destination, size_t bytes);
// Copies like memmove: the areas may overlap.
void kvOSCopyMemory(void* destination, const void* source, size_t bytes);
// Copy and clear bounded by the destination's capacity: at most `capacity`
// bytes are touched. Answers the number of bytes copied or cleared.
size_t kvOSCopyMemorySafe(void* destination, const void* source, size_t bytes, size_t capacity);
size_t kvOSZeroMemorySafe(void* destination, size_t bytes, size_t capacity);
// Copies `rows` rows of min(|destinationPitch|, |sourcePitch|) bytes; a
// negative pitch walks the rows upwards (bottom-up pictures). Answers 0, or
// -1 for a null pointer with rows to copy.
int kvOSCopyWithPitch(void* destination, int32_t destinationPitch, const void* source, int32_t sourcePitch,
                      uint32_t rows);

// The fast variants of older code; same behaviour as the calls above.
void CopyMemoryFast(void* destination, const void* source, size_t bytes);
void ZeroMemoryFast(void* destination, size_t bytes);
// Fills `bytes` bytes with the 32-bit pattern as it lies in memory
// (little-endian); a trailing partial word takes the pattern's first bytes.
void SetMemoryFast(void* destination, uint32_t pattern, size_t bytes);

// Copy `count` 16-, 32- or 64-bit words from source to destination with the
// byte order of each word reversed; source and destination may be the same.
void EndianConvertWord(void* destination, const void* source, size_t count);
void EndianConvertDword(void* destination, const void* source, size_t count);
void EndianConvertQword(void* destination, const void* source, size_t count);

KV_EXTERN_C_END
