// A stand-in NDI runtime for the tests, named as the real one: it carries
// frames between processes over loopback TCP. A sender listens on a port of
// its own and names itself by a file in the folder TESTNDI_DIR ("LUMRIXTEST
// (<name>)", holding the port); finders list that folder. A sender's first
// frame waits (up to 20 s) for a receiver, so none is lost before one comes.
// Frames are a fixed header followed by the picture rows or the float planes.
// Receivers add the connection metadata they get to TESTNDI_DIR/.metadata.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ndi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Header {
  uint32_t type;
  int32_t xres, yres;
  uint32_t fourcc;
  int32_t rateN, rateD, format, stride;
  int64_t timecode;
  int32_t rate, channels, samples;
  uint32_t bytes;
  uint32_t metadataBytes; // a video frame's metadata text (NUL included) after its picture
};

std::string folder()
{
  const char* d = getenv("TESTNDI_DIR");
  return d ? d : "";
}

bool writeAll(int fd, const void* p, size_t n)
{
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n) {
    const ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= size_t(w);
  }
  return true;
}

bool readAll(int fd, void* p, size_t n)
{
  uint8_t* b = static_cast<uint8_t*>(p);
  while (n) {
    const ssize_t r = recv(fd, b, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

struct Sender {
  int listener = -1;
  int peer = -1;
  std::string file;
  std::string metadata;
  bool metadataSent = false;

  bool waited = false;

  // The first frame waits for a receiver; once one waited in vain, frames
  // without a receiver are dropped at once.
  bool connected()
  {
    if (peer >= 0) return true;
    pollfd p{listener, POLLIN, 0};
    const int wait = waited ? 0 : 20000;
    waited = true;
    if (poll(&p, 1, wait) != 1) return false;
    peer = accept(listener, nullptr, nullptr);
    if (peer < 0) return false;
    if (!metadata.empty()) {
      Header h{};
      h.type = NDIlib_frame_type_metadata;
      h.bytes = uint32_t(metadata.size() + 1);
      writeAll(peer, &h, sizeof h);
      writeAll(peer, metadata.c_str(), h.bytes);
    }
    return true;
  }
};

struct Finder {
  std::vector<std::string> shown;
  std::vector<std::string> names, urls;
  std::vector<NDIlib_source_t> sources;
};

// name -> url of every sender named in the folder.
void listSenders(std::vector<std::string>* names, std::vector<std::string>* urls)
{
  names->clear();
  urls->clear();
  DIR* d = opendir(folder().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = fopen((folder() + "/" + e->d_name).c_str(), "r");
    int port = 0;
    if (f) {
      if (fscanf(f, "%d", &port) != 1) port = 0;
      fclose(f);
    }
    if (port <= 0) continue;
    names->push_back(e->d_name);
    urls->push_back("127.0.0.1:" + std::to_string(port));
  }
  closedir(d);
}

struct Receiver {
  int fd = -1;
};

}  // namespace

EXPORT bool NDIlib_is_supported_CPU() { return true; }
EXPORT bool NDIlib_initialize() { return true; }

EXPORT void* NDIlib_find_create2(const NDIlib_find_create_t*) { return new Finder; }

EXPORT bool NDIlib_find_wait_for_sources(void* p, uint32_t timeoutMs)
{
  Finder* f = static_cast<Finder*>(p);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    std::vector<std::string> names, urls;
    listSenders(&names, &urls);
    if (names != f->shown) {
      f->shown = names;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

EXPORT const NDIlib_source_t* NDIlib_find_get_current_sources(void* p, uint32_t* count)
{
  Finder* f = static_cast<Finder*>(p);
  listSenders(&f->names, &f->urls);
  f->sources.clear();
  for (size_t i = 0; i < f->names.size(); ++i) f->sources.push_back({f->names[i].c_str(), f->urls[i].c_str()});
  *count = uint32_t(f->sources.size());
  return f->sources.data();
}

EXPORT void NDIlib_find_destroy(void* p) { delete static_cast<Finder*>(p); }

EXPORT void* NDIlib_send_create(const NDIlib_send_create_t* settings)
{
  if (!settings || !settings->p_ndi_name || folder().empty()) return nullptr;
  auto* s = new Sender;
  s->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s->listener, 1) != 0 ||
      getsockname(s->listener, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s->listener);
    delete s;
    return nullptr;
  }
  s->file = folder() + "/LUMRIXTEST (" + settings->p_ndi_name + ")";
  const std::string part = s->file + ".part";
  FILE* f = fopen(part.c_str(), "w");
  if (f) {
    fprintf(f, "%d\n", int(ntohs(a.sin_port)));
    fclose(f);
    rename(part.c_str(), s->file.c_str());
  }
  return s;
}

EXPORT void NDIlib_send_add_connection_metadata(void* p, const NDIlib_metadata_frame_t* m)
{
  if (m && m->p_data) static_cast<Sender*>(p)->metadata = m->p_data;
}

EXPORT void NDIlib_send_send_video_v2(void* p, const NDIlib_video_frame_v2_t* v)
{
  Sender* s = static_cast<Sender*>(p);
  if (!s->connected()) return;
  Header h{};
  h.type = NDIlib_frame_type_video;
  h.xres = v->xres;
  h.yres = v->yres;
  h.fourcc = v->FourCC;
  h.rateN = v->frame_rate_N;
  h.rateD = v->frame_rate_D;
  h.format = v->frame_format_type;
  h.stride = v->line_stride_in_bytes;
  h.timecode = v->timecode;
  h.bytes = uint32_t(v->line_stride_in_bytes) * uint32_t(v->yres);
  // 4:2:0 layouts carry their chroma behind the luma rows.
  if (v->FourCC == NDI_FOURCC('N', 'V', '1', '2') || v->FourCC == NDI_FOURCC('I', '4', '2', '0') ||
      v->FourCC == NDI_FOURCC('Y', 'V', '1', '2'))
    h.bytes = h.bytes * 3 / 2;
  // 16-bit 4:2:2 carries its chroma plane (and PA16 its alpha plane) at
  // the same stride; UYVA an 8-bit alpha plane of one byte a pixel.
  if (v->FourCC == NDI_FOURCC('P', '2', '1', '6')) h.bytes *= 2;
  if (v->FourCC == NDI_FOURCC('P', 'A', '1', '6')) h.bytes *= 3;
  if (v->FourCC == NDI_FOURCC('U', 'Y', 'V', 'A')) h.bytes += uint32_t(v->xres) * uint32_t(v->yres);
  h.metadataBytes = v->p_metadata ? uint32_t(strlen(v->p_metadata) + 1) : 0;
  if (!writeAll(s->peer, &h, sizeof h) || !writeAll(s->peer, v->p_data, h.bytes) ||
      (h.metadataBytes && !writeAll(s->peer, v->p_metadata, h.metadataBytes))) {
    close(s->peer);
    s->peer = -1;
  }
}

EXPORT void NDIlib_send_send_audio_v2(void* p, const NDIlib_audio_frame_v2_t* a)
{
  Sender* s = static_cast<Sender*>(p);
  if (!s->connected()) return;
  Header h{};
  h.type = NDIlib_frame_type_audio;
  h.rate = a->sample_rate;
  h.channels = a->no_channels;
  h.samples = a->no_samples;
  h.timecode = a->timecode;
  h.bytes = uint32_t(a->no_channels) * uint32_t(a->no_samples) * 4;
  bool ok = writeAll(s->peer, &h, sizeof h);
  for (int c = 0; ok && c < a->no_channels; ++c)
    ok = writeAll(s->peer, reinterpret_cast<const uint8_t*>(a->p_data) + size_t(c) * size_t(a->channel_stride_in_bytes),
                  size_t(a->no_samples) * 4);
  if (!ok) {
    close(s->peer);
    s->peer = -1;
  }
}

EXPORT void NDIlib_send_destroy(void* p)
{
  Sender* s = static_cast<Sender*>(p);
  unlink(s->file.c_str());
  if (s->peer >= 0) close(s->peer);
  close(s->listener);
  delete s;
}

EXPORT void* NDIlib_recv_create2(const NDIlib_recv_create_t* settings)
{
  const char* url = settings->source_to_connect_to.p_url_address;
  const char* colon = url ? strrchr(url, ':') : nullptr;
  if (!colon) return nullptr;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(atoi(colon + 1)));
  auto* r = new Receiver;
  r->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(r->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(r->fd);
    delete r;
    return nullptr;
  }
  return r;
}

EXPORT bool NDIlib_recv_set_tally(void*, const NDIlib_tally_t*) { return true; }

// The longest wait a capture was asked for since the last reset: the test
// reads how long a receiver's worker may keep its Close waiting.
std::atomic<uint32_t> g_longestCaptureWait{0};

EXPORT uint32_t testndi_longest_capture_wait(int reset)
{
  return reset ? g_longestCaptureWait.exchange(0) : g_longestCaptureWait.load();
}

EXPORT int NDIlib_recv_capture(void* p, NDIlib_video_frame_v2_t* v, NDIlib_audio_frame_v2_t* a,
                               NDIlib_metadata_frame_t* m, uint32_t timeoutMs)
{
  for (uint32_t was = g_longestCaptureWait.load(); timeoutMs > was && !g_longestCaptureWait.compare_exchange_weak(was, timeoutMs);) {
  }
  Receiver* r = static_cast<Receiver*>(p);
  if (r->fd < 0) {
    // The sender is gone: nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return NDIlib_frame_type_none;
  }
  pollfd pf{r->fd, POLLIN, 0};
  if (poll(&pf, 1, int(timeoutMs)) != 1) return NDIlib_frame_type_none;
  Header h{};
  std::vector<uint8_t> body;
  if (!readAll(r->fd, &h, sizeof h) || h.bytes > (256u << 20) || h.metadataBytes > (1u << 20) ||
      (body.resize(size_t(h.bytes) + h.metadataBytes), !readAll(r->fd, body.data(), body.size()))) {
    close(r->fd);
    r->fd = -1;
    return NDIlib_frame_type_none;
  }
  // The metadata text stays behind the picture, freed with it.
  uint8_t* data = new uint8_t[body.empty() ? 1 : body.size()];
  memcpy(data, body.data(), body.size());
  if (h.type == NDIlib_frame_type_video && v) {
    *v = NDIlib_video_frame_v2_t{};
    v->xres = h.xres;
    v->yres = h.yres;
    v->FourCC = h.fourcc;
    v->frame_rate_N = h.rateN;
    v->frame_rate_D = h.rateD;
    v->frame_format_type = h.format;
    v->timecode = h.timecode;
    v->p_data = data;
    v->line_stride_in_bytes = h.stride;
    if (h.metadataBytes) {
      data[body.size() - 1] = 0;
      v->p_metadata = reinterpret_cast<const char*>(data + h.bytes);
    }
    return NDIlib_frame_type_video;
  }
  if (h.type == NDIlib_frame_type_audio && a) {
    *a = NDIlib_audio_frame_v2_t{};
    a->sample_rate = h.rate;
    a->no_channels = h.channels;
    a->no_samples = h.samples;
    a->timecode = h.timecode;
    a->p_data = reinterpret_cast<float*>(data);
    a->channel_stride_in_bytes = h.samples * 4;
    return NDIlib_frame_type_audio;
  }
  if (h.type == NDIlib_frame_type_metadata && m) {
    data[h.bytes ? h.bytes - 1 : 0] = 0;
    // Kept for the tests: what senders said about themselves.
    if (FILE* f = fopen((folder() + "/.metadata").c_str(), "a")) {
      fprintf(f, "%s\n", reinterpret_cast<char*>(data));
      fclose(f);
    }
    *m = NDIlib_metadata_frame_t{0, h.timecode, reinterpret_cast<char*>(data)};
    return NDIlib_frame_type_metadata;
  }
  delete[] data;
  return NDIlib_frame_type_none;
}

EXPORT void NDIlib_recv_free_video_v2(void*, const NDIlib_video_frame_v2_t* v) { delete[] v->p_data; }
EXPORT void NDIlib_recv_free_audio_v2(void*, const NDIlib_audio_frame_v2_t* a)
{
  delete[] reinterpret_cast<uint8_t*>(a->p_data);
}
EXPORT void NDIlib_recv_free_metadata(void*, const NDIlib_metadata_frame_t* m) { delete[] m->p_data; }

EXPORT void NDIlib_recv_destroy(void* p)
{
  Receiver* r = static_cast<Receiver*>(p);
  if (r->fd >= 0) close(r->fd);
  delete r;
}
