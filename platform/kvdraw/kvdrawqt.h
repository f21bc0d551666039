// The drawing library's calls as the application's scope view makes them:
// a 32-bit canvas over the caller's pixel buffer whose handle is handed to
// the scope engine (it is a KVDrawSurface: the engine takes its own
// reference and draws under the canvas lock), the canvas lock, and the
// change event one viewer waits on.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A canvas of type 1 (32-bit BGRA, top row first) of width x height pixels
// over buffer with rows of stride bytes (buffer may be null: bind one with
// qtKVPixelSetCanvas). Null for another type, sizes outside 1..16384 or a
// stride shorter than the row.
void* qtGetDraw(int32_t type, int32_t width, int32_t height, int32_t stride, void* buffer);
// Drops the caller's reference; the last reference frees the canvas.
void qtReleaseDraw(void* handle);
// Binds pixel memory (null detaches it); 0, or -1 for bad sizes.
int32_t qtKVPixelSetCanvas(void* handle, void* buffer, int32_t height, int32_t width, int32_t stride);
// The canvas lock the drawing side takes too; timeout in ms, -1 without
// limit. 0 held, -1 not.
int32_t qtKVPixelLock(void* handle, int32_t timeout);
void qtKVPixelUnlock(void* handle);
// Waits at most timeoutMs for a change the viewer has not taken yet;
// 1 when there is one, 0 on time-out or for a null handle.
int32_t qtKVPixelWaitForChangeEvent(void* handle, int32_t timeoutMs);
// Non-zero when the canvas changed since the last call (the region -1 is
// the whole canvas; every region answers for the whole); the change is
// taken, so the next call answers 0 until the drawing side signals again.
int32_t qtKVPixelLastChange(void* handle, int32_t region);

#ifdef __cplusplus
}
#endif
