#include "ndi.h"

#include <stdlib.h>

#include <string>

#include "rtload.h"

namespace {

constexpr const char* kRuntime = "libndi.so.5";

struct Runtime {
  void* handle = nullptr;
  bool (*supported)() = nullptr;
  bool (*initialize)() = nullptr;
  NDIlib_find_instance_t (*create)(const NDIlib_find_create_t*) = nullptr;
  bool (*wait)(NDIlib_find_instance_t, uint32_t) = nullptr;
  const NDIlib_source_t* (*sources)(NDIlib_find_instance_t, uint32_t*) = nullptr;
  void (*destroy)(NDIlib_find_instance_t) = nullptr;
  // Receiving and sending: all or none.
  bool media = false;
  NDIlib_recv_instance_t (*recvCreate)(const NDIlib_recv_create_t*) = nullptr;
  bool (*recvTally)(NDIlib_recv_instance_t, const NDIlib_tally_t*) = nullptr;
  int (*recvCapture)(NDIlib_recv_instance_t, NDIlib_video_frame_v2_t*, NDIlib_audio_frame_v2_t*,
                     NDIlib_metadata_frame_t*, uint32_t) = nullptr;
  void (*recvFreeVideo)(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t*) = nullptr;
  void (*recvFreeAudio)(NDIlib_recv_instance_t, const NDIlib_audio_frame_v2_t*) = nullptr;
  void (*recvFreeMetadata)(NDIlib_recv_instance_t, const NDIlib_metadata_frame_t*) = nullptr;
  void (*recvDestroy)(NDIlib_recv_instance_t) = nullptr;
  NDIlib_send_instance_t (*sendCreate)(const NDIlib_send_create_t*) = nullptr;
  void (*sendMetadata)(NDIlib_send_instance_t, const NDIlib_metadata_frame_t*) = nullptr;
  void (*sendVideo)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*) = nullptr;
  void (*sendAudio)(NDIlib_send_instance_t, const NDIlib_audio_frame_v2_t*) = nullptr;
  void (*sendDestroy)(NDIlib_send_instance_t) = nullptr;
};

// Binds one opened candidate; a library lacking a discovery call is let go.
bool bind(rtload::Symbols& s, Runtime* r)
{
  if (!s.need("NDIlib_is_supported_CPU", &r->supported) || !s.need("NDIlib_initialize", &r->initialize) ||
      !s.need("NDIlib_find_create2", &r->create) || !s.need("NDIlib_find_wait_for_sources", &r->wait) ||
      !s.need("NDIlib_find_get_current_sources", &r->sources) || !s.need("NDIlib_find_destroy", &r->destroy))
    return false;
  r->media = s.want("NDIlib_recv_create2", &r->recvCreate) && s.want("NDIlib_recv_set_tally", &r->recvTally) &&
             s.want("NDIlib_recv_capture", &r->recvCapture) &&
             s.want("NDIlib_recv_free_video_v2", &r->recvFreeVideo) &&
             s.want("NDIlib_recv_free_audio_v2", &r->recvFreeAudio) &&
             s.want("NDIlib_recv_free_metadata", &r->recvFreeMetadata) &&
             s.want("NDIlib_recv_destroy", &r->recvDestroy) && s.want("NDIlib_send_create", &r->sendCreate) &&
             s.want("NDIlib_send_add_connection_metadata", &r->sendMetadata) &&
             s.want("NDIlib_send_send_video_v2", &r->sendVideo) &&
             s.want("NDIlib_send_send_audio_v2", &r->sendAudio) && s.want("NDIlib_send_destroy", &r->sendDestroy);
  return true;
}

rtload::Once<Runtime> g_runtime(bind);

// The runtime, searched once: in the folder the runtime's installer names
// (NDI_RUNTIME_DIR_V5), by full path in the program's folders, then by name
// in the system's library folders.
const Runtime& runtime()
{
  return g_runtime.get([] {
    const char* installed = getenv("NDI_RUNTIME_DIR_V5");
    return rtload::candidates(installed && *installed == '/' ? std::string(installed) + "/" + kRuntime : std::string(),
                              kRuntime);
  });
}

const Runtime* media()
{
  const Runtime& r = runtime();
  return r.handle && r.media ? &r : nullptr;
}

}  // namespace

extern "C" {

int ndifindUseRuntime(const char* path)
{
  if (!path || !*path) return -1;
  return g_runtime.use(path) ? 0 : -1;
}

const char* ndifindRuntimeError(void)
{
  runtime();
  return g_runtime.error();
}

int ndifindHasRuntime(void) { return runtime().handle != nullptr; }
int ndiHasMedia(void) { return media() != nullptr; }

bool NDIlib_is_supported_CPU(void)
{
  const Runtime& r = runtime();
  return r.handle && r.supported();
}

bool NDIlib_initialize(void)
{
  const Runtime& r = runtime();
  return r.handle && r.initialize();
}

NDIlib_find_instance_t NDIlib_find_create2(const NDIlib_find_create_t* settings)
{
  const Runtime& r = runtime();
  return r.handle ? r.create(settings) : nullptr;
}

bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t finder, uint32_t timeoutMs)
{
  const Runtime& r = runtime();
  return r.handle && finder && r.wait(finder, timeoutMs);
}

const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t finder, uint32_t* count)
{
  if (count) *count = 0;
  const Runtime& r = runtime();
  if (!r.handle || !finder) return nullptr;
  uint32_t n = 0;
  const NDIlib_source_t* s = r.sources(finder, &n);
  if (!s) n = 0;
  if (count) *count = n;
  return s;
}

void NDIlib_find_destroy(NDIlib_find_instance_t finder)
{
  const Runtime& r = runtime();
  if (r.handle && finder) r.destroy(finder);
}

NDIlib_recv_instance_t NDIlib_recv_create2(const NDIlib_recv_create_t* settings)
{
  const Runtime* r = media();
  return r && settings ? r->recvCreate(settings) : nullptr;
}

bool NDIlib_recv_set_tally(NDIlib_recv_instance_t recv, const NDIlib_tally_t* tally)
{
  const Runtime* r = media();
  return r && recv && r->recvTally(recv, tally);
}

int NDIlib_recv_capture(NDIlib_recv_instance_t recv, NDIlib_video_frame_v2_t* video, NDIlib_audio_frame_v2_t* audio,
                        NDIlib_metadata_frame_t* metadata, uint32_t timeoutMs)
{
  const Runtime* r = media();
  return r && recv ? r->recvCapture(recv, video, audio, metadata, timeoutMs) : NDIlib_frame_type_none;
}

void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t recv, const NDIlib_video_frame_v2_t* video)
{
  if (const Runtime* r = media())
    if (recv && video) r->recvFreeVideo(recv, video);
}

void NDIlib_recv_free_audio_v2(NDIlib_recv_instance_t recv, const NDIlib_audio_frame_v2_t* audio)
{
  if (const Runtime* r = media())
    if (recv && audio) r->recvFreeAudio(recv, audio);
}

void NDIlib_recv_free_metadata(NDIlib_recv_instance_t recv, const NDIlib_metadata_frame_t* metadata)
{
  if (const Runtime* r = media())
    if (recv && metadata) r->recvFreeMetadata(recv, metadata);
}

void NDIlib_recv_destroy(NDIlib_recv_instance_t recv)
{
  if (const Runtime* r = media())
    if (recv) r->recvDestroy(recv);
}

NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* settings)
{
  const Runtime* r = media();
  return r && settings ? r->sendCreate(settings) : nullptr;
}

void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t send, const NDIlib_metadata_frame_t* metadata)
{
  if (const Runtime* r = media())
    if (send && metadata) r->sendMetadata(send, metadata);
}

void NDIlib_send_send_video_v2(NDIlib_send_instance_t send, const NDIlib_video_frame_v2_t* video)
{
  if (const Runtime* r = media())
    if (send && video) r->sendVideo(send, video);
}

void NDIlib_send_send_audio_v2(NDIlib_send_instance_t send, const NDIlib_audio_frame_v2_t* audio)
{
  if (const Runtime* r = media())
    if (send && audio) r->sendAudio(send, audio);
}

void NDIlib_send_destroy(NDIlib_send_instance_t send)
{
  if (const Runtime* r = media())
    if (send) r->sendDestroy(send);
}

}  // extern "C"
