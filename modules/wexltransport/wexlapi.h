// The C interface of the transport library: fourteen plain functions over
// an opaque handle (a WexlTransportObject). A host opens a handle, points it
// at a network input (wxtSetInputStream) or asks it to record
// (wxtCapture), reads its state, buffer levels, stream records, capture
// events and the stream's PAT and PMT, and closes it. 0 is success, -1
// failure; a null handle always fails.
#pragma once

#include <stdint.h>

#include <QObject>

#include "dframe.h"
#include "xjqrecords.h"

class QTimer;
class QTransportControl;

class WexlTransportObject : public QObject {
  Q_OBJECT
public:
  WexlTransportObject();
  ~WexlTransportObject() override;

  uint64_t m_bytesCaptured = 0;
  uint64_t m_msCaptured = 0;
  QTransportControl* m_controller = nullptr;
  QTimer* m_timer = nullptr;

  // Stop flag set, controller joined, capture closed and controller freed,
  // all on the calling thread.
  void stop();

signals:
  void update_state(QString text);
  void update_mscaptured(uint64_t ms);
  void update_bytescaptured(uint64_t bytes);

public slots:
  void onTimerUpdate();
};

#define WXT_API extern "C" __attribute__((visibility("default")))

WXT_API void* wxtOpen(void);
WXT_API int32_t wxtClose(void** handle);
WXT_API int32_t wxtConnect(void* handle, QObject* receiver);
WXT_API int32_t wxtSetInputStream(void* handle, int32_t type, const char* address, int32_t port, const char* options);
WXT_API int32_t wxtSetOutput(void* handle, uint32_t videoFourcc, int32_t audioBits);
WXT_API int32_t wxtCapture(void* handle, int32_t enable, const char* address, int32_t port, const char* folder,
                           const char* name, const char* extension, const char* timecodeSource, const char* startTime,
                           const char* stopTime, int32_t spare, int32_t flag, int32_t streamIndex);
WXT_API int32_t wxtStop(void* handle);
WXT_API int32_t wxtState(void* handle);
WXT_API int32_t wxtGetFrame(void* handle, int32_t kind, int32_t audioStream, DFRAME** frame);
WXT_API int32_t wxtGetBufferLevels(void* handle, int32_t* videoOut, int32_t* videoList, int32_t* audioOut,
                                   int32_t* captions);
WXT_API int32_t wxtGetInfo(void* handle, XJQVIDEO* vid, XJQAUDIO* aud, XJQSYSTEM* sys, int32_t unused);
// text: 4096 bytes.
WXT_API int32_t wxtGetEventInfo(void* handle, int64_t* sequence, int64_t* timeMs, char* text, int32_t* value);
// *size on entry: the buffer's room; on return the bytes copied (a null
// buffer asks for the room needed).
WXT_API int32_t wxtGetPAT(void* handle, uint8_t* buffer, int32_t* size);
WXT_API int32_t wxtGetPMT(void* handle, uint8_t* buffer, int32_t* size);
