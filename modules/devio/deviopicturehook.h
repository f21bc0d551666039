// The application's hook for a display board's first picture of a new
// source: a surface that takes its pictures from the board (item 64010)
// otherwise learns of it only at its frame clock's next tick, up to a
// tick's step later. One hook for the process; the board calls it on its
// own thread, so it must only wake something and return.
#pragma once

// Called with the context it was registered with.
typedef void (*DevioPictureReadyFn)(void* context);

// Registers fn (null: none), replacing any hook before it.
void devioSetPictureReadyHook(DevioPictureReadyFn fn, void* context);
// Removes the hook registered with context, if it is still the one; once
// this returns no call of it runs or follows.
void devioClearPictureReadyHook(void* context);
// Calls the hook, if any (the boards' side).
void devioAnnouncePictureReady();
