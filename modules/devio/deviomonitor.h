// Services the monitor paths reach through function pointers: the av*
// interface (for the process-wide display monitor handle), the scope
// engine's frame intake and mode part and the picture effects of the still modes. Every entry may be null; the monitor
// paths then act as without that service (no monitor handle is opened, the
// scope and network output get nothing, the still effect is skipped).
#pragma once

#include <stdint.h>

#include "deviobase.h"

struct DevioMonitorServices {
  // avOpen(videoMask, audioMask, flags, video, audio, value, window).
  AvHandle* (*open)(uint32_t videoMask, uint32_t audioMask, uint32_t flags, XJQVIDEO* video, XJQAUDIO* audio,
                    uint32_t value, void* window);
  // avSetInfo(handle, mask, kind, record) and avSetMode(handle, cmd).
  uint32_t (*setInfo)(AvHandle* handle, uint32_t mask, uint32_t kind, void* record);
  uint32_t (*setMode)(AvHandle* handle, MEDIACMD* cmd);
  // Non-zero while a window handle still names a live window.
  int32_t (*windowExists)(void* window);
  // Scope engine: takes a copy of a video or audio frame (the caller keeps
  // its frame); its part of a mode command.
  int32_t (*scopeAddVideo)(CWaveVector* scope, DFRAME* frame);
  int32_t (*scopeAddAudio)(CWaveVector* scope, DFRAME* frame, int32_t index);
  // A received picture's packet records (video, audio, then ancillary;
  // their byte counts in the three words from pictureFlags on), copied.
  int32_t (*scopeAddPackets)(CWaveVector* scope, const DFRAME* frame);
  uint32_t (*scopeSetMode)(CWaveVector* scope, MEDIACMD* cmd);
  // Still effects: field change (ccnvt_change_field_yuv) and dissolve
  // (ccnvt_copy_dissolve; non-zero answer: the still is copied over).
  int32_t (*changeField)(uint8_t* data, int32_t mode, uint32_t width, uint32_t height, uint32_t bytesPerLine,
                         const uint8_t* still);
  int32_t (*dissolve)(uint8_t* data, const uint8_t* still, uint32_t bytesPerLine, uint32_t width, uint32_t fourcc,
                      uint32_t height);
};
extern DevioMonitorServices g_devioMonitorServices;

// A monitor board opened outside g_devio.monitorLock becomes the process's
// display monitor unless another board's came first: the handle not taken
// is answered, for the caller to close once the lock is let go. Called with
// the lock held.
struct AvHandle;
AvHandle* DevioAdoptMonitorLocked(AvHandle* opened);

// Process-wide process-default audio values of item 738/739 live in g_devio.

// Logo tables: entries of six words {column, row, red, green, blue, opacity}.
struct DevioLogoPixel {
  int32_t dx, dy;
  uint8_t r, g, b, a;
};
// The built-in logo for pictures up to 625 lines (small) or taller (large).
const DevioLogoPixel* DevioLogoTable(bool large, uint32_t* count);
