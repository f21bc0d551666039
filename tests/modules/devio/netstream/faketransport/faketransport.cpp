// A stand-in for the network transport library: the wxt* entries the
// stream board binds, answering from a control block the tests set.
#include "faketransport.h"

#include <algorithm>

#include <string.h>

#include "framemem.h"
#include "xjqrecords.h"

namespace {
FakeWxtControl g_ctl;
struct Handle {
  bool running = false;
  int32_t polls = 0;
};

DFRAME* frameOf(uint32_t bytes)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, bytes, DFRAME_RECORD_SIZE, &f) != 0) return nullptr;
  memset(f->data, 0x40, bytes);
  f->length = bytes;
  return f;
}
} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT FakeWxtControl* fakewxtControl() { return &g_ctl; }

EXPORT void* wxtOpen()
{
  ++g_ctl.opens;
  return new Handle;
}

EXPORT int32_t wxtClose(void** h)
{
  if (!h || !*h) return -1;
  ++g_ctl.closes;
  delete static_cast<Handle*>(*h);
  *h = nullptr;
  return 0;
}

EXPORT int32_t wxtConnect(void*, void*) { return 0; }
#ifndef FAKE_WXT_NO_CAPTURE
EXPORT int32_t wxtCapture(void*, int32_t, const char*, int32_t, const char*, const char*, const char*, const char*,
                          const char*, const char*, int32_t, int32_t, int32_t)
{
  return 0;
}
#endif

EXPORT int32_t wxtStop(void* h)
{
  if (!h) return -1;
  ++g_ctl.stops;
  static_cast<Handle*>(h)->running = false;
  return 0;
}

EXPORT int32_t wxtSetOutput(void* h, uint32_t, uint32_t)
{
  if (!h) return -1;
  ++g_ctl.setOutputs;
  return 0;
}

EXPORT int32_t wxtSetInputStream(void* h, int32_t protocol, const char* host, int32_t port, const char* options)
{
  if (!h) return -1;
  Handle* t = static_cast<Handle*>(h);
  if (t->running) return 0;
  ++g_ctl.setInputs;
  g_ctl.protocol = protocol;
  g_ctl.port = port;
  strncpy(g_ctl.host, host ? host : "", sizeof(g_ctl.host) - 1);
  strncpy(g_ctl.options, options ? options : "", sizeof(g_ctl.options) - 1);
  t->running = true;
  return 0;
}

EXPORT int32_t wxtState(void* h)
{
  Handle* t = static_cast<Handle*>(h);
  if (!t || !t->running) return -1;
  ++g_ctl.stateCalls;
  const int32_t n = t->polls++;
  if (n < g_ctl.activateAfter) return 2;
  if (n < g_ctl.activateAfter + g_ctl.errorPolls) return 7;
  return 1;
}

EXPORT int32_t wxtGetFrame(void* h, int32_t kind, int32_t index, DFRAME** frame)
{
  Handle* t = static_cast<Handle*>(h);
  if (!t || !t->running || !frame) return -1;
  if (kind == 1) {
    if (g_ctl.videoFrames.fetch_sub(1) <= 0) {
      ++g_ctl.videoFrames;
      return 0;
    }
    *frame = frameOf(g_ctl.width * g_ctl.height * 2);
    ++g_ctl.videoTaken;
  } else if (kind == 0 && index >= 0 && index < 16) {
    if (g_ctl.audioLoads.load() <= 0) return 0;
    if (index == 0) --g_ctl.audioLoads;
    const uint32_t bytes = g_ctl.audioBytes[index] ? g_ctl.audioBytes[index] : 1920 * 4;
    *frame = frameOf(bytes);
    ++g_ctl.audioTaken;
  }
  return 0;
}

EXPORT int32_t wxtGetInfo(void* h, XJQVIDEO* vid, XJQAUDIO* aud, XJQSYSTEM* sys, int32_t)
{
  Handle* t = static_cast<Handle*>(h);
  if (!t || !t->running) return -1;
  vid->bmi.size = 40;
  vid->bmi.width = int32_t(g_ctl.width);
  vid->bmi.height = int32_t(g_ctl.height);
  vid->bmi.compression = 0x32767579u;
  vid->rate = g_ctl.rate;
  vid->scale = g_ctl.scale;
  aud->wfx.formatTag = 1;
  aud->wfx.channels = uint16_t(g_ctl.audioChannels);
  aud->wfx.bitsPerSample = uint16_t(g_ctl.audioBits);
  aud->wfx.samplesPerSec = 48000;
  aud->wfx.blockAlign = uint16_t(g_ctl.audioChannels * ((g_ctl.audioBits + 7) / 8));
  sys->width = int32_t(g_ctl.width);
  sys->height = int32_t(g_ctl.height);
  return 0;
}

EXPORT int32_t wxtGetBufferLevels(void* h, int32_t* video, int32_t* compressed, uint32_t* audio, int32_t* anc)
{
  Handle* t = static_cast<Handle*>(h);
  const bool on = t && t->running;
  if (video) *video = on ? g_ctl.videoFrames.load() : 0;
  if (compressed) *compressed = 0;
  if (audio) *audio = on ? uint32_t(g_ctl.audioLoads.load() > 0 ? g_ctl.audioLoads.load() : 0) : 0;
  if (anc) *anc = 0;
  return on ? 0 : -1;
}

// A table: its length without a buffer, else as much as the buffer holds.
static int32_t table(const uint8_t* t, int32_t length, uint8_t* buf, int32_t* size)
{
  if (!size) return -1;
  if (!buf) {
    *size = length;
    return 0;
  }
  const int32_t n = std::min(*size, length);
  if (n > 0) memcpy(buf, t, size_t(n));
  *size = std::max(n, 0);
  return 0;
}

EXPORT int32_t wxtGetPAT(void* h, uint8_t* buf, int32_t* size)
{
  if (!h) return -1;
  return table(g_ctl.pat, g_ctl.patLength, buf, size);
}

EXPORT int32_t wxtGetPMT(void* h, uint8_t* buf, int32_t* size)
{
  if (!h) return -1;
  return table(g_ctl.pmt, g_ctl.pmtLength, buf, size);
}

EXPORT int32_t wxtGetEventInfo(void* h, int64_t* value, int64_t* time, char* text, int32_t*)
{
  if (!h) return -1;
  ++g_ctl.eventCalls;
  if (g_ctl.eventQueued.load() <= 0) return 0;
  --g_ctl.eventQueued;
  ++g_ctl.eventsTaken;
  *value = 7;
  *time = 1700000000;
  strcpy(text, "source changed");
  return 1;
}
