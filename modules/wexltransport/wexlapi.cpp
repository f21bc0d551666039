#include "wexlcapture.h"
#include "wexlapi.h"

#include <string.h>

#include <algorithm>

#include <QAbstractEventDispatcher>
#include <QTimer>

#include "framemem.h"
#include "wexlcontrol.h"
#include "wexluncomp.h"

namespace {

WexlTransportObject* Handle(void* h) { return static_cast<WexlTransportObject*>(h); }

// The controller of a live handle whose thread runs; null otherwise.
QTransportControl* Running(void* h)
{
  WexlTransportObject* o = Handle(h);
  return o && o->m_controller && o->m_controller->isRunning() ? o->m_controller : nullptr;
}

}  // namespace

WexlTransportObject::WexlTransportObject() = default;

WexlTransportObject::~WexlTransportObject() { stop(); }

void WexlTransportObject::stop()
{
  disconnect();
  if (m_controller) {
    QTransportControl* c = m_controller;
    m_controller = nullptr;
    c->disconnect();
    // Stop, join, then end the capture and free the controller, all here:
    // nothing of the capture outlives this call.
    c->requestStop();
    c->wait();
    c->closeCapture();
    delete c;
  }
  if (m_timer) {
    m_timer->disconnect();
    m_timer->stop();
    delete m_timer;
    m_timer = nullptr;
  }
}

void WexlTransportObject::onTimerUpdate()
{
  if (!m_controller || !m_controller->isRunning()) return;
  m_controller->byteCountStep(&m_bytesCaptured);
  emit update_bytescaptured(m_bytesCaptured);
  m_controller->millisecondsStep(&m_msCaptured);
  emit update_mscaptured(m_msCaptured);
}

void* wxtOpen(void)
{
  WexlTransportObject* o = new (std::nothrow) WexlTransportObject();
  if (!o) return nullptr;
  o->m_controller = new QTransportControl();
  QObject::connect(o->m_controller, &QTransportControl::stateChanged, o, &WexlTransportObject::update_state);
  o->m_timer = new QTimer(o);
  o->m_timer->setInterval(33);
  QObject::connect(o->m_timer, &QTimer::timeout, o, &WexlTransportObject::onTimerUpdate);
  // Only a thread with an event loop can run the timer; elsewhere wxtState
  // refreshes the counters.
  if (QAbstractEventDispatcher::instance()) o->m_timer->start();
  return o;
}

int32_t wxtClose(void** handle)
{
  if (!handle || !*handle) return -1;
  WexlTransportObject* o = Handle(*handle);
  o->stop();
  *handle = nullptr;
  delete o;
  return 0;
}

int32_t wxtConnect(void* handle, QObject* receiver)
{
  WexlTransportObject* o = Handle(handle);
  if (!o) return -1;
  if (!receiver) return 0;
  QObject::connect(o, SIGNAL(update_mscaptured(uint64_t)), receiver, SLOT(onUpdateMsCaptured(uint64_t)));
  QObject::connect(o, SIGNAL(update_bytescaptured(uint64_t)), receiver, SLOT(onUpdateBytesCaptured(uint64_t)));
  QObject::connect(o, SIGNAL(update_state(QString)), receiver, SLOT(onUpdateState(QString)));
  return 0;
}

int32_t wxtSetInputStream(void* handle, int32_t type, const char* address, int32_t port, const char* options)
{
  WexlTransportObject* o = Handle(handle);
  if (!o || !o->m_controller) return -1;
  o->m_controller->requestInputStream(type, address, port, options);
  return 0;
}

int32_t wxtSetOutput(void* handle, uint32_t videoFourcc, int32_t audioBits)
{
  WexlTransportObject* o = Handle(handle);
  if (!o || !o->m_controller) return -1;
  o->m_controller->requestOutput(videoFourcc, audioBits);
  return 0;
}

int32_t wxtCapture(void* handle, int32_t enable, const char* address, int32_t port, const char* folder,
                   const char* name, const char* extension, const char* timecodeSource, const char* startTime,
                   const char* stopTime, int32_t spare, int32_t flag, int32_t streamIndex)
{
  WexlTransportObject* o = Handle(handle);
  if (!o || !o->m_controller) return -1;
  QTransportControl* c = o->m_controller;
  if (c->isRunning()) {
    // The capture under way ends (its files finished) before the next.
    c->requestStop();
    c->wait();
    c->closeCapture();
  }
  if (!c->isRunning())
    c->requestCapture(enable, address, port, folder, name, extension, timecodeSource, startTime, stopTime, spare, flag,
                      streamIndex);
  return 0;
}

int32_t wxtStop(void* handle)
{
  WexlTransportObject* o = Handle(handle);
  if (!o) return -1;
  o->stop();
  return 0;
}

int32_t wxtState(void* handle)
{
  WexlTransportObject* o = Handle(handle);
  QTransportControl* c = Running(handle);
  if (!c) return -1;
  if (wexl::CaptureSink* s = c->sink()) {
    o->m_bytesCaptured = s->Counters().bytes;
    o->m_msCaptured = s->LastDataMs();
  } else {
    c->byteCountStep(&o->m_bytesCaptured);
  }
  const int32_t st = c->state();
  // A capture whose file cannot be written says so.
  if (c->sink() && c->sink()->ErrorCode() != 0 && st != WexlClosing && st != WexlDisconnected) c->setState(WexlError);
  else if (o->m_bytesCaptured && (st == WexlCapturePending || st == WexlSourcePending)) c->setState(WexlActive);
  return c->state();
}

int32_t wxtGetFrame(void* handle, int32_t kind, int32_t audioStream, DFRAME** frame)
{
  QTransportControl* c = Running(handle);
  if (!c) return -1;
  if (!frame || audioStream < 0 || audioStream >= 16 || (kind != 0 && kind != 1)) return 0;
  // A capture to a file makes no uncompressed frames: the caller's pointer stays.
  auto* s = dynamic_cast<wexl::UncompressedSink*>(c->sink());
  if (!s) return 0;
  s->GetLastFrame(kind, audioStream, frame);
  return 0;
}

int32_t wxtGetBufferLevels(void* handle, int32_t* videoOut, int32_t* videoList, int32_t* audioOut, int32_t* captions)
{
  QTransportControl* c = Running(handle);
  if (!c || !c->sink()) {
    for (int32_t* p : {videoOut, videoList, audioOut, captions})
      if (p) *p = 0;
    return -1;
  }
  c->sink()->GetBufferLevels(videoOut, videoList, audioOut, captions);
  return 0;
}

int32_t wxtGetInfo(void* handle, XJQVIDEO* vid, XJQAUDIO* aud, XJQSYSTEM* sys, int32_t)
{
  QTransportControl* c = Running(handle);
  if (!c || !c->sink()) return -1;
  c->sink()->GetRecords(sys, vid, aud);
  // Uncompressed sound is handed out in the sample size asked for, as one
  // interleaved stream of every pair that wxtGetFrame hands out.
  if (auto* u = dynamic_cast<wexl::UncompressedSink*>(c->sink()); u && aud && aud->wfx.channels) {
    if (const uint32_t pairs = std::min<uint32_t>(u->NumberedPairs(), 16)) aud->wfx.channels = uint16_t(pairs * 2);
    aud->wfx.formatTag = 1;
    aud->wfx.bitsPerSample = uint16_t(u->OutputSampleBits());
    aud->wfx.blockAlign = uint16_t(aud->wfx.channels * aud->wfx.bitsPerSample / 8);
    aud->wfx.avgBytesPerSec = aud->wfx.blockAlign * aud->wfx.samplesPerSec;
  }
  return 0;
}

int32_t wxtGetEventInfo(void* handle, int64_t* sequence, int64_t* timeMs, char* text, int32_t* value)
{
  QTransportControl* c = Running(handle);
  if (!c) return -1;
  if (!c->sink()) return -1;
  return c->sink()->GetEventInfo(sequence, timeMs, text, value);
}

int32_t wxtGetPAT(void* handle, uint8_t* buffer, int32_t* size)
{
  QTransportControl* c = Running(handle);
  if (!c) return -1;
  if (!c->sink()) {
    if (size) *size = -1;
    return 0;
  }
  return c->sink()->GetPAT(buffer, size);
}

int32_t wxtGetPMT(void* handle, uint8_t* buffer, int32_t* size)
{
  QTransportControl* c = Running(handle);
  if (!c) return -1;
  if (!c->sink()) {
    if (size) *size = -1;
    return 0;
  }
  return c->sink()->GetPMT(buffer, size);
}
