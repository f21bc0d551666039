// The exported interface: sender handles, receivers,
// the clock selector and the run-time binding of the hardware layer.
#include "kvnetio.h"
#include "kvnetioptp.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "kvutil.h"
#include "netiorecv.h"
#include "netiosend.h"
#include "streamsettings.h"

namespace {

// The hardware layer's entry points the local audio output uses; bound
// once, from the library beside this one.
struct DevioEntries {
  void* open = nullptr;
  void* close = nullptr;
  void* setInfo = nullptr;
  void* setMode = nullptr;
  void* putPlayFrame = nullptr;
};
DevioEntries g_devio;
std::mutex g_devioLock;

std::atomic<uint32_t> g_clockType{NETIO_CLOCK_UNSET};
std::mutex g_errorLock;
char g_lastError[128];
int32_t g_lastErrorCode;

// Full path of the hardware layer: the folder this library was loaded from,
// so no search path can put another library in its place.
std::string devioPath()
{
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&kvnetioCreateSender), &info) || !info.dli_fname) return {};
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + "libdevio.so";
}

void bindDevio()
{
  std::lock_guard<std::mutex> g(g_devioLock);
  if (g_devio.open) return;
  // The process's own devio when one is loaded (it links this library),
  // else the one beside this library; never one found on a search path.
  void* lib = dlopen("libdevio.so", RTLD_NOW | RTLD_NOLOAD);
  const std::string path = lib ? std::string() : devioPath();
  if (!lib && !path.empty()) lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    ErrOut("Library Not found kvnetioCreateSender %s %d", __FILE__, __LINE__);
    return;
  }
  g_devio.close = dlsym(lib, "avClose");
  g_devio.setInfo = dlsym(lib, "avSetInfo");
  g_devio.setMode = dlsym(lib, "avSetMode");
  g_devio.putPlayFrame = dlsym(lib, "avPutPlayFrame");
  g_devio.open = dlsym(lib, "avOpen");
}

uint64_t localNano()
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// Restarts a sender whose output has failed for more than two seconds.
void resetFailing(CNetIOSend* s)
{
  if (s->LastWriteResult() == 0) return;
  uint32_t failed = s->FailTimeMs();
  if (failed == 0xFFFFFFFFu || kvOSGetMs() - failed <= 2000) return;
  ErrOut("KVNetIO: Error writing, reseting output");
  s->Stop();
  // An output still unreachable is tried again two seconds later, not on
  // every frame.
  if (s->Start() != 0) s->NoteFailure();
}

template <typename Fn>
int32_t eachSender(NetIOSenderHandle* h, Fn fn)
{
  int32_t first = 0, last = 0;
  for (uint32_t i = 0; h && i < h->count && i < NETIO_MAX_SENDERS; ++i) {
    if (!h->sender[i]) continue;
    last = fn(h->sender[i]);
    if (!first) first = last;
  }
  return first ? first : last;
}

// The frame calls: an empty first slot frees a handed-over frame.
template <typename Fn>
int32_t feedSenders(NetIOSenderHandle* h, DFRAME* frame, uint32_t flags, Fn fn)
{
  if (!h) return -1;
  int32_t first = 0, last = 0;
  for (uint32_t i = 0; i < h->count && i < NETIO_MAX_SENDERS; ++i) {
    CNetIOSend* s = h->sender[i];
    if (!s) {
      if (i > 0) continue;
      if (flags & 1) netioFreeFrame(frame);
      return -1;
    }
    resetFailing(s);
    last = fn(s);
    if (!first) first = last;
  }
  return first ? first : last;
}

}  // namespace

extern "C" {

NetIOSenderHandle* kvnetioCreateSender(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc,
                                       uint32_t protocol, const XJQVIDEO* vid, const XJQAUDIO* aud,
                                       const XJQINFO* info)
{
  if (!g_devio.open) bindDevio();
  if (!vid || !aud) return nullptr;
  CNetIOSend* s = new (std::nothrow) CNetIOSend(video, audio, anc, protocol, vid, aud, info);
  if (!s) return nullptr;
  if (!s->IsActive()) {
    delete s;
    ErrOut("Sender Not active kvnetioCreateSender %s %d", __FILE__, __LINE__);
    return nullptr;
  }
  auto* h = new (std::nothrow) NetIOSenderHandle{};
  if (!h) {
    delete s;
    return nullptr;
  }
  h->count = 1;
  h->sender[0] = s;
  s->m_handle = h;
  s->m_index = 0;
  s->m_settingsNumber = 0;
  eachSender(h, [&](CNetIOSend* x) { return x->SetUncompressedType(vid->fccHandler, aud->wfx.bitsPerSample); });
  return h;
}

int32_t kvnetioCloseSender(NetIOSenderHandle* h)
{
  if (!h) return -1;
  for (uint32_t i = 0; i < NETIO_MAX_SENDERS; ++i) {
    try {
      delete h->sender[i];
    } catch (...) {
    }
    h->sender[i] = nullptr;
  }
  delete h;
  return 0;
}

int32_t kvnetioAddVideo(NetIOSenderHandle* h, DFRAME* frame, uint32_t flags)
{
  return feedSenders(h, frame, flags, [&](CNetIOSend* s) { return s->AddVideo(frame, flags); });
}

int32_t kvnetioAddAudio(NetIOSenderHandle* h, DFRAME* frame, uint32_t pair, uint32_t flags)
{
  return feedSenders(h, frame, flags, [&](CNetIOSend* s) { return s->AddAudio(frame, pair, flags); });
}

int32_t kvnetioAddAudioFlowSender(NetIOSenderHandle* h, const IpFlowConfig* audio)
{
  if (!h) return -1;
  return eachSender(h, [&](CNetIOSend* s) { return s->AddAudioFlow(audio); });
}

int32_t kvnetioSetUncompressedType(NetIOSenderHandle* h, uint32_t fourcc, uint32_t bits)
{
  if (!h) return -1;
  return eachSender(h, [&](CNetIOSend* s) { return s->SetUncompressedType(fourcc, bits); });
}

int32_t kvnetioSetWatermark(NetIOSenderHandle* h, const char* path, int32_t x, int32_t y)
{
  if (!h) return -1;
  return eachSender(h, [&](CNetIOSend* s) { return s->SetWatermark(path, x, y); });
}

int32_t kvnetioSetTCBurnIn(NetIOSenderHandle* h, int32_t on, int32_t x, int32_t y)
{
  if (!h) return -1;
  eachSender(h, [&](CNetIOSend* s) { return s->SetTCBurnIn(on, x, y); });
  return 0;
}

int32_t kvnetioSetCCBurnIn(NetIOSenderHandle* h, int32_t type)
{
  if (!h) return -1;
  eachSender(h, [&](CNetIOSend* s) { return s->SetCCBurnIn(type); });
  return 0;
}

NetIOSenderHandle* KVNetIO_AmbrelOpen(uint32_t settingsNumber, const XJQVIDEO* vidIn, const XJQAUDIO* audIn,
                                      const XJQINFO* info, uint32_t uncompressed, char* errorText)
{
  if (errorText) errorText[0] = 0;
  if (!vidIn || !audIn) {
    if (errorText) snprintf(errorText, 256, "%s", "Unable to open output\nCheck your settings");
    return nullptr;
  }
  XJQVIDEO vid = *vidIn;
  XJQAUDIO aud = *audIn;
  IpFlowConfig flow{};
  NetIOStreamSettings* st = new (std::nothrow) NetIOStreamSettings;
  if (!st) return nullptr;
  st->first = 0;
  kvnetioReadStreamSettings(st, settingsNumber ? settingsNumber : 0, "");

  uint32_t protocol = 0;
  char url[IPFLOW_TEXT];
  int32_t built = kvnetioBuildOutputUrl(st, vid.name, url, sizeof(url), &protocol, errorText);

  vid.bmi.compression = st->compression;
  vid.fccHandler = st->compression;
  vid.quality = 0;
  vid.sampleSize = st->dataRate;
  switch (st->ibp) {
  case 0: flow.gopLength = 15, flow.bFrames = 2, flow.gopFlags = 1; break;
  case 1: flow.gopLength = 15, flow.bFrames = 1, flow.gopFlags = 0x8000; break;
  case 2: flow.gopLength = 1, flow.bFrames = 0, flow.gopFlags = 0x8000; break;
  default: break;
  }
  vid.start = flow.gopFlags;
  vid.initialFrames = flow.bFrames;
  vid.editCount = flow.gopLength;
  aud.fccHandler = 0x61616320;  // "aac "
  flow.latency = st->latency;
  flow.dataRate = st->dataRate;
  if (built != 0) {
    delete st;
    return nullptr;
  }
  snprintf(flow.destinationIp, sizeof(flow.destinationIp), "%s", url);

  NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, protocol, &vid, &aud, info);
  if (!h) {
    if (errorText) snprintf(errorText, 256, "%s", "Unable to open output\nCheck your settings");
    delete st;
    return nullptr;
  }
  if (st->watermark[0]) kvnetioSetWatermark(h, st->watermark, (int32_t)st->watermarkX, (int32_t)st->watermarkY);
  kvnetioSetTCBurnIn(h, (int32_t)st->tcBurnIn, (int32_t)st->tcBurnInX, (int32_t)st->tcBurnInY);
  kvnetioSetCCBurnIn(h, (int32_t)st->ccType);
  kvnetioSetUncompressedType(h, uncompressed, aud.wfx.bitsPerSample);
  if (errorText) errorText[0] = 0;
  delete st;
  return h;
}

int32_t kvnetioGetQueueLevels(void* object, uint8_t isReceiver, uint32_t* video, uint32_t* audio)
{
  if (isReceiver || !object) return -1;
  auto* h = static_cast<NetIOSenderHandle*>(object);
  if (!h->sender[0]) return -1;
  h->sender[0]->QueueLevels(video, audio, 50);
  return 0;
}

namespace {

// The receivers made here: an object handed in as a receiver that is not
// one (a sender's handle, a closed receiver) is refused, not used.
std::mutex g_receiversLock;
std::set<const void*> g_receivers;

CNetIORecv* asReceiver(void* object)
{
  std::lock_guard<std::mutex> lock(g_receiversLock);
  return g_receivers.count(object) ? static_cast<CNetIORecv*>(object) : nullptr;
}

}  // namespace

uint32_t kvnetioGetLastFrameMs(void* object, uint8_t isReceiver)
{
  if (!object) return 0xFFFFFFFFu;
  if (isReceiver) {
    CNetIORecv* r = asReceiver(object);
    return r ? r->GetLastFrameMs() : 0xFFFFFFFFu;
  }
  auto* h = static_cast<NetIOSenderHandle*>(object);
  return h->sender[0] ? h->sender[0]->LastFrameMs() : 0xFFFFFFFFu;
}

void* kvnetioCreateReceiver(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc,
                            uint32_t type)
{
  CNetIORecv* r = new (std::nothrow) CNetIORecv(video, audio, anc, type);
  if (r) {
    std::lock_guard<std::mutex> lock(g_receiversLock);
    g_receivers.insert(r);
  }
  return r;
}

int32_t kvnetioCloseReceiver(void* receiver)
{
  if (!receiver) return 0;
  {
    std::lock_guard<std::mutex> lock(g_receiversLock);
    if (!g_receivers.erase(receiver)) return -1;
  }
  delete static_cast<CNetIORecv*>(receiver);
  return 0;
}

int32_t kvnetioAddAudioFlowReciever(void* receiver, const IpFlowConfig* audio)
{
  CNetIORecv* r = asReceiver(receiver);
  return r ? r->AddFlow(audio) : -1;
}

int32_t kvnetioGetFrame(void* receiver, NetIORecvFrame** frame)
{
  CNetIORecv* r = asReceiver(receiver);
  return r ? r->GetFrame(frame) : -1;
}

int32_t kvnetioGetVideoFrame(void* receiver, NetIORecvFrame** frame)
{
  CNetIORecv* r = asReceiver(receiver);
  return r ? r->GetVideoFrame(frame) : -1;
}

int32_t kvnetioGetAudioFrame(void* receiver, NetIORecvFrame** frame)
{
  CNetIORecv* r = asReceiver(receiver);
  return r ? r->GetAudioFrame(frame) : -1;
}

int32_t kvnetioReleaseFrame(void* receiver, NetIORecvFrame** frame)
{
  CNetIORecv* r = asReceiver(receiver);
  return r ? r->ReleaseFrame(frame) : -1;
}

int32_t kvnetioSetPtpClockType(uint32_t selector)
{
  if (selector != NETIO_CLOCK_LOCAL && selector != NETIO_CLOCK_PTP && selector != NETIO_CLOCK_RIVERMAX &&
      selector != NETIO_CLOCK_LOCAL_FREERUN) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvnetio): %s\n", "Bad PTP clock set - does not exist");
    return -1;
  }
  g_clockType = selector;
  return 0;
}

uint32_t kvnetioGetPtpClockType(void) { return g_clockType.load(); }

// The PTP selector follows the running PTP follower (the system time
// until it has completed a round); Rivermax comes with its own layer.
uint64_t kvnetioGetTimeNano(void)
{
  if (g_clockType.load() == NETIO_CLOCK_PTP && kvPTPIsRunning(nullptr)) return kvPTPGetTime_Nano64(nullptr);
  return localNano();
}

int64_t kvnetioGetPtpClock(void) { return (int64_t)localNano(); }

int32_t kvnetioGetLastError(char* text)
{
  std::lock_guard<std::mutex> g(g_errorLock);
  if (text) snprintf(text, 128, "%s", g_lastError);
  return g_lastErrorCode;
}

uint8_t kvnetioIsMulticastAddress(uint32_t addressNetworkOrder)
{
  uint32_t a = ntohl(addressNetworkOrder);
  return a >= 0xE0000100u && a <= 0xEFFFFFFFu;
}

int32_t kvnetioSignalConfigChange(void) { return 0; }
uint32_t kvnetioWaitForConfigChange(void) { return NETIO_WAIT_TIMEOUT; }

}  // extern "C"

void netioSetLastError(const char* text, int32_t code)
{
  std::lock_guard<std::mutex> g(g_errorLock);
  snprintf(g_lastError, sizeof(g_lastError), "%s", text ? text : "");
  g_lastErrorCode = code;
}
