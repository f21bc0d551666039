// The media fabric client: the calls a back-end makes to exchange video and
// sound with the fabric. Every call answers 0 (AMF_OK) or an AMF_* code and
// leaves the calling thread's last error (AMF_GetLastError). Handles are
// reference counted: each create/addRef is matched by one release.
//
// Fabric: the first farm device of the Matrox kit whose feature "fabric" is
// not 0. A source name is a port of it: feature "source.NAME" (default 1).
// An input track list reads SDI input PORT (capture channel PORT-1), an
// output track list feeds SDI output PORT (display channel PORT-1). Frame
// numbers are the farm's ticks; with an interlaced video track (scan code
// 2 or 3) they count fields: a frame captured at tick T is fields 2T (its
// even rows, with the frame's sound) and 2T+1 (its odd rows, no sound), and
// an output frame is delivered as one woven picture under frame number 2T.
// A video track carries the picture in the fabric's layout (pixel code 4:
// v210 rows; 2: 8-bit 4:2:2 as Y0 U Y1 V; 1: 32-bit B G R A); an
// audio track one stereo pair of 32-bit samples, interleaved; a track
// list's n-th audio track is pair n of the frame.
//
// feature.fail.CALL=1 on the fabric device makes that call fail.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>

enum : uint32_t {
  AMF_OK = 0,
  AMF_E_INVALID_ARG = 0x80A10001u,
  AMF_E_NO_FABRIC = 0x80A10002u,
  AMF_E_NOT_FOUND = 0x80A10003u,
  AMF_E_NOT_READY = 0x80A10004u,
  AMF_E_FAILED = 0x80A10005u,
  AMF_E_TOO_LARGE = 0x80A10006u,
  AMF_E_STOPPED = 0x80A10007u,
};

struct OF_Api;
struct OF_MediaFormat;
struct OF_TrackList;
struct OF_Clock;
struct OF_ReadBuffer;
struct OF_WriteBuffer;
typedef OF_Api* OF_ApiHandle;
typedef OF_MediaFormat* OF_MediaFormatHandle;
typedef OF_TrackList* OF_TrackListHandle;
typedef OF_Clock* OF_ClockHandle;
typedef OF_ReadBuffer* OF_ReadBufferHandle;
typedef OF_WriteBuffer* OF_WriteBufferHandle;

// Width, height (of a field when interlaced), pixel code (1 UYVY, 2 YUYV,
// 4 v210), colour code, scan code (1 progressive, 2 interlaced, 3
// interlaced SD), frame-rate code (1 24, 2 25, 3 29.97, 4 30, 5 50 or 25i,
// 6 59.94 or 29.97i, 7 60).
struct OF_VideoFormatDesc {
  uint32_t width, height, pixel, colour, scan, rate;
};
// Sample format (1: 32-bit), layout (1: interleaved), channels (2), rate code.
struct OF_AudioFormatDesc {
  uint32_t sampleFormat, layout, channels, rate;
};
// A text that is not terminated.
struct OF_StringRef {
  uint32_t length;
  const char* data;
};
struct OF_TrackDefinition {
  OF_StringRef name;
  OF_StringRef kind;   // "Video" or "Audio"
  OF_MediaFormatHandle format;
};
struct OF_TrackDefinitionList {
  const OF_TrackDefinition* tracks;
  uint32_t count;
};
// Words 12, 2, frame-rate code, 0.
struct OF_ClockConfig {
  uint32_t kind, mode, rate, flags;
};
struct OF_Time {
  uint8_t bytes[16];
};

// The clock's callback record: a context and nine entries. The clock calls
// entry 1 (input ready: context, clock value, frame number) for each frame
// number whose input is ready on any input track list of its API, and
// entry 2 (output due: context, clock value, frame number, lateness) once
// a frame period for the frame number to deliver; entry 6 is asked before
// each period (health; false stops the calls); entry 8 follows each output
// call. The others are notifications (3 dropped frames, 4 thread start,
// 5 thread end, 7 late).
struct OF_ClockCallbackRecord {
  void* context;
  void (*input)(void* ctx, const OF_Time* now, uint64_t frame);
  void (*output)(void* ctx, const OF_Time* now, uint64_t frame, int64_t lateness);
  void (*dropped)(void* ctx, const OF_Time* now, uint64_t frames);
  void (*threadStart)(void* ctx, const OF_Time* now);
  void (*threadEnd)(void* ctx);
  bool (*healthy)(void* ctx);
  void (*late)(void* ctx, uint64_t frame);
  void (*timing)(void* ctx, uint64_t frame, int64_t micros);
  void (*reserved)(void* ctx);
};

extern "C" {
uint32_t OF_Api_create(OF_ApiHandle* api);
uint32_t OF_Api_addRef(OF_ApiHandle api);
uint32_t OF_Api_release(OF_ApiHandle api);
uint32_t OF_MediaFormat_createVideoFormat(const OF_VideoFormatDesc* desc, OF_MediaFormatHandle* format);
uint32_t OF_MediaFormat_createAudioFormat(const OF_AudioFormatDesc* desc, OF_MediaFormatHandle* format);
uint32_t OF_MediaFormat_addRef(OF_MediaFormatHandle format);
uint32_t OF_MediaFormat_release(OF_MediaFormatHandle format);
uint32_t OF_Api_createInputTrackList(OF_ApiHandle api, const OF_TrackDefinitionList* defs, OF_TrackListHandle* list);
uint32_t OF_Api_createOutputTrackList(OF_ApiHandle api, const OF_TrackDefinitionList* defs, OF_TrackListHandle* list);
uint32_t OF_TrackList_addRef(OF_TrackListHandle list);
uint32_t OF_TrackList_release(OF_TrackListHandle list);
uint32_t OF_TrackList_getMediaTrackCount(OF_TrackListHandle list, uint32_t* count);
// One handle a track, in definition order; the caller releases each
// non-null one. A track without data for the frame gets a buffer whose
// result is AMF_E_NOT_FOUND.
uint32_t OF_TrackList_getReadBuffers(OF_TrackListHandle list, uint64_t frame, OF_ReadBufferHandle* buffers, void* reserved);
uint32_t OF_TrackList_getWriteBuffers(OF_TrackListHandle list, uint64_t frame, OF_WriteBufferHandle* buffers, void* reserved);
uint32_t OF_ReadBuffer_getResult(OF_ReadBufferHandle buffer, uint32_t* result);
uint32_t OF_ReadBuffer_getData(OF_ReadBufferHandle buffer, const uint8_t** data, uint64_t* size);
uint32_t OF_ReadBuffer_release(OF_ReadBufferHandle buffer);
uint32_t OF_WriteBuffer_getResult(OF_WriteBufferHandle buffer, uint32_t* result);
uint32_t OF_WriteBuffer_getData(OF_WriteBufferHandle buffer, uint8_t** data, uint64_t* capacity);
uint32_t OF_WriteBuffer_commit(OF_WriteBufferHandle buffer, uint64_t frame, uint64_t length, uint32_t, uint32_t);
uint32_t OF_WriteBuffer_release(OF_WriteBufferHandle buffer);
uint32_t OF_Api_createClock(OF_ApiHandle api, const OF_ClockConfig* config, const OF_ClockCallbackRecord* callbacks,
                            OF_ClockHandle* clock);
uint32_t OF_Clock_now(OF_ClockHandle clock, OF_Time* now);
// Stops the calls; when it answers, no callback of this clock runs (unless
// called from one, which then is the last). The last release of a clock
// must not come from one of its own callbacks.
uint32_t OF_Clock_stop(OF_ClockHandle clock);
uint32_t OF_Clock_addRef(OF_ClockHandle clock);
uint32_t OF_Clock_release(OF_ClockHandle clock);

// The calling thread's last error: its code, text (valid until the
// thread's next failing call) and 16-byte detail.
uint32_t AMF_GetLastError(const char** text, uint8_t detail[16]);
const char* AMF_errorCodeToString(uint32_t code);
}

namespace ofsim {
// Tests on a stepped farm clock: waits until every running fabric clock has
// made the calls of tick `tick` (false when timeoutMs went by first).
bool WaitTickHandled(int64_t tick, int timeoutMs);
} // namespace ofsim

namespace AMF {
// A fabric failure: text, 16-byte detail and code.
class Exception : public std::runtime_error {
public:
  Exception(const std::string& text, const uint8_t detail[16], uint32_t code);
  uint32_t code() const { return m_code; }
  const uint8_t* detail() const { return m_detail; }

private:
  uint8_t m_detail[16];
  uint32_t m_code;
};
} // namespace AMF

namespace OF {
// The callback class a fabric clock calls; a back-end derives from it and
// hands FillRecord's record to OF_Api_createClock.
class ClockCallbacks {
public:
  ClockCallbacks();
  virtual ~ClockCallbacks();
  virtual void InputReady(const OF_Time& now, uint64_t frame);
  virtual void OutputDue(const OF_Time& now, uint64_t frame, int64_t lateness);
  virtual void Dropped(const OF_Time& now, uint64_t frames);
  virtual void ThreadStart(const OF_Time& now);
  virtual void ThreadEnd();
  virtual void Late(uint64_t frame);
  virtual void Reserved();
  virtual bool Healthy();
  virtual void Timing(uint64_t frame, int64_t micros);
  const OF_ClockCallbackRecord* Record() const { return &m_record; }

private:
  OF_ClockCallbackRecord m_record;
};
} // namespace OF
