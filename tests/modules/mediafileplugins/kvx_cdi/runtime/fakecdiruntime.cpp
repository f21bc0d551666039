// A stand-in CDI runtime for the tests, named as the real one. A receiver
// listens on its address and port over TCP, a transmitter connects (trying
// again until the receiver is there); each payload travels as a header, the
// stream's configuration and the bytes, and is handed to the receive
// callback on the connection's thread. Configurations are the baseline
// profile texts ("sampling=YCbCr422; depth=10; ..."). fakecdiCoreUsers()
// tells the tests how many initialisations are not shut down.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "cdi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_users{0};

struct Wire {
  uint32_t stream, hasConfig, size, reserved;
  CdiPtpTimestamp timestamp;
};

struct Connection {
  bool receiver = false;
  int listen = -1, socket = -1;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex sendLock;
  CdiCoreConnectionCallback connectionCb = nullptr;
  void* connectionParam = nullptr;
  CdiAvmRxCallback rx = nullptr;
  CdiAvmTxCallback tx = nullptr;
  void* userParam = nullptr;
  sockaddr_in peer{};
};

bool recvAll(Connection* c, void* p, size_t n)
{
  char* b = static_cast<char*>(p);
  while (n) {
    pollfd pf{c->socket, POLLIN, 0};
    const int r = poll(&pf, 1, 50);
    if (c->stop) return false;
    if (r <= 0) continue;
    const ssize_t k = recv(c->socket, b, n, 0);
    if (k <= 0) return false;
    b += k;
    n -= size_t(k);
  }
  return true;
}

bool sendAll(int s, const void* p, size_t n)
{
  const char* b = static_cast<const char*>(p);
  while (n) {
    const ssize_t k = send(s, b, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    b += k;
    n -= size_t(k);
  }
  return true;
}

void announce(Connection* c, int status)
{
  if (!c->connectionCb) return;
  CdiCoreConnectionCbData d{status, c->connectionParam};
  c->connectionCb(&d);
}

void receiveLoop(Connection* c)
{
  while (!c->stop) {
    pollfd p{c->listen, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    c->socket = accept4(c->listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c->socket < 0) continue;
    announce(c, 1);
    for (;;) {
      Wire w{};
      if (!recvAll(c, &w, sizeof w)) break;
      CdiAvmConfig config{};
      if (w.hasConfig && !recvAll(c, &config, sizeof config)) break;
      if (w.size > (1u << 28)) break;
      uint8_t* bytes = static_cast<uint8_t*>(malloc(w.size ? w.size : 1));
      if (!recvAll(c, bytes, w.size)) {
        free(bytes);
        break;
      }
      CdiSglEntry* e = new CdiSglEntry{bytes, int(w.size), nullptr};
      CdiAvmRxCbData d{};
      d.status = kCdiStatusOk;
      d.param = c->userParam;
      d.streamIdentifier = uint16_t(w.stream);
      d.config = w.hasConfig ? &config : nullptr;
      d.sgl.totalSize = int(w.size);
      d.sgl.head = d.sgl.tail = e;
      d.sgl.internal = e;
      c->rx(&d);
    }
    close(c->socket);
    c->socket = -1;
    announce(c, 0);
  }
}

void connectLoop(Connection* c)
{
  while (!c->stop) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&c->peer), sizeof c->peer) == 0) {
      {
        std::lock_guard<std::mutex> g(c->sendLock);
        c->socket = s;
      }
      announce(c, 1);
      return;
    }
    close(s);
    usleep(20000);
  }
}

std::string field(const std::string& text, const char* name)
{
  const size_t at = text.find(std::string(name) + "=");
  if (at == std::string::npos) return std::string();
  const size_t from = at + strlen(name) + 1;
  return text.substr(from, text.find(';', from) - from);
}

}  // namespace

EXPORT int fakecdiCoreUsers() { return g_users; }

EXPORT CdiReturnStatus CdiCoreInitialize(void)
{
  ++g_users;
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiCoreShutdown(void)
{
  --g_users;
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiCoreNetworkAdapterInitialize(CdiAdapterData* data, CdiAdapterHandle* adapter)
{
  *adapter = new int(data->adapterType);
  data->retTxBuffer = nullptr;
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiCoreNetworkAdapterDestroy(CdiAdapterHandle adapter)
{
  delete static_cast<int*>(adapter);
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiAvmRxCreate(CdiRxConfigData* config, CdiAvmRxCallback received, CdiConnectionHandle* out)
{
  if (g_users <= 0) return 3;
  Connection* c = new Connection;
  c->receiver = true;
  c->rx = received;
  c->userParam = config->userParam;
  c->connectionCb = config->connectionCb;
  c->connectionParam = config->connectionParam;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(config->destPort));
  inet_pton(AF_INET, config->bindIpAddr && *config->bindIpAddr ? config->bindIpAddr : "0.0.0.0", &a.sin_addr);
  c->listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(c->listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(c->listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(c->listen, 1) != 0) {
    close(c->listen);
    delete c;
    return 4;
  }
  c->thread = std::thread(receiveLoop, c);
  *out = c;
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiAvmTxCreate(CdiTxConfigData* config, CdiAvmTxCallback done, CdiConnectionHandle* out)
{
  if (g_users <= 0) return 3;
  Connection* c = new Connection;
  c->tx = done;
  c->connectionCb = config->connectionCb;
  c->connectionParam = config->connectionParam;
  c->peer.sin_family = AF_INET;
  c->peer.sin_port = htons(uint16_t(config->destPort));
  if (inet_pton(AF_INET, config->destIpAddr, &c->peer.sin_addr) != 1) {
    delete c;
    return 5;
  }
  c->thread = std::thread(connectLoop, c);
  *out = c;
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiCoreConnectionDestroy(CdiConnectionHandle handle)
{
  Connection* c = static_cast<Connection*>(handle);
  c->stop = true;
  if (c->thread.joinable()) c->thread.join();
  if (c->listen >= 0) close(c->listen);
  if (c->socket >= 0) close(c->socket);
  delete c;
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiAvmTxPayload(CdiConnectionHandle handle, const CdiAvmTxPayloadConfig* payload,
                                       const CdiAvmConfig* config, const CdiSgList* sgl, int)
{
  Connection* c = static_cast<Connection*>(handle);
  if (g_users <= 0) return 3;
  std::lock_guard<std::mutex> g(c->sendLock);
  if (c->socket < 0) return 6;
  Wire w{payload->streamIdentifier, config ? 1u : 0u, uint32_t(sgl->totalSize), 0, payload->timestamp};
  bool ok = sendAll(c->socket, &w, sizeof w) && (!config || sendAll(c->socket, config, sizeof *config));
  for (const CdiSglEntry* e = sgl->head; ok && e; e = e->next) ok = sendAll(c->socket, e->address, size_t(e->size));
  if (!ok) return 7;
  CdiAvmTxCbData d{kCdiStatusOk, payload->userData, 0};
  c->tx(&d);
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiCoreRxFreeBuffer(const CdiSgList* sgl)
{
  CdiSglEntry* e = static_cast<CdiSglEntry*>(sgl->internal);
  if (!e) return 9;
  free(e->address);
  delete e;
  return kCdiStatusOk;
}

EXPORT int CdiCoreGather(const CdiSgList* sgl, int offset, void* dest, int size)
{
  int copied = 0, skip = offset;
  for (const CdiSglEntry* e = sgl->head; e && copied < size; e = e->next) {
    if (skip >= e->size) {
      skip -= e->size;
      continue;
    }
    const int n = std::min(e->size - skip, size - copied);
    memcpy(static_cast<char*>(dest) + copied, static_cast<const char*>(e->address) + skip, size_t(n));
    copied += n;
    skip = 0;
  }
  return copied;
}

EXPORT CdiReturnStatus CdiAvmParseBaselineConfiguration(const CdiAvmConfig* config, CdiAvmBaselineConfig* b)
{
  const std::string text(reinterpret_cast<const char*>(config->data), size_t(std::max(0, config->dataSize)));
  memset(b, 0, sizeof *b);
  if (strncmp(config->profileId, CDI_BASELINE_VIDEO, strlen(CDI_BASELINE_VIDEO)) == 0) {
    b->payloadType = kCdiAvmVideo;
    CdiAvmVideoConfig& v = b->video;
    v.width = atoi(field(text, "width").c_str());
    v.height = atoi(field(text, "height").c_str());
    const std::string s = field(text, "sampling");
    v.sampling = s == "YCbCr422" ? kCdiAvmVidYCbCr422 : s == "RGB" ? kCdiAvmVidRGB : kCdiAvmVidYCbCr444;
    const int depth = atoi(field(text, "depth").c_str());
    v.depth = depth == 8 ? kCdiAvmVidBitDepth8 : depth == 12 ? kCdiAvmVidBitDepth12 : kCdiAvmVidBitDepth10;
    const std::string rate = field(text, "exactframerate");
    v.frameRateNum = uint32_t(strtoul(rate.c_str(), nullptr, 10));
    v.frameRateDen = rate.find('/') == std::string::npos ? 1 : uint32_t(strtoul(rate.c_str() + rate.find('/') + 1, nullptr, 10));
    v.interlace = text.find("; interlace") != std::string::npos;
    v.alphaChannel = field(text, "alpha_included") == "enabled";
    v.colorimetry = 1;
    return kCdiStatusOk;
  }
  if (strncmp(config->profileId, CDI_BASELINE_AUDIO, strlen(CDI_BASELINE_AUDIO)) == 0) {
    b->payloadType = kCdiAvmAudio;
    b->audio.grouping = 2;
    return kCdiStatusOk;
  }
  return 10;
}

EXPORT CdiReturnStatus CdiAvmMakeBaselineConfiguration(const CdiAvmBaselineConfig* b, CdiAvmConfig* config, int* unit)
{
  memset(config, 0, sizeof *config);
  std::string text;
  if (b->payloadType == kCdiAvmVideo) {
    const CdiAvmVideoConfig& v = b->video;
    snprintf(config->profileId, sizeof config->profileId, "%s", CDI_BASELINE_VIDEO);
    const char* sampling = v.sampling == kCdiAvmVidYCbCr422 ? "YCbCr422" : v.sampling == kCdiAvmVidRGB ? "RGB" : "YCbCr444";
    const int depth = v.depth == kCdiAvmVidBitDepth8 ? 8 : v.depth == kCdiAvmVidBitDepth12 ? 12 : 10;
    text = "cdi_profile_version=01.00; sampling=" + std::string(sampling) + "; depth=" + std::to_string(depth) +
           "; width=" + std::to_string(v.width) + "; height=" + std::to_string(v.height) + "; exactframerate=" +
           std::to_string(v.frameRateNum) + "/" + std::to_string(v.frameRateDen) + "; colorimetry=BT709" +
           (v.interlace ? "; interlace" : "") + "; TCS=SDR; RANGE=Narrow; PAR=1:1; alpha_included=" +
           (v.alphaChannel ? "enabled" : "disabled");
    if (unit) *unit = 40;
  } else if (b->payloadType == kCdiAvmAudio) {
    snprintf(config->profileId, sizeof config->profileId, "%s", CDI_BASELINE_AUDIO);
    text = "cdi_profile_version=01.00; order=ST; rate=48kHz; language=" + std::string(b->audio.language);
    if (unit) *unit = 48;
  } else {
    return 10;
  }
  config->dataSize = int(std::min(text.size(), sizeof config->data));
  memcpy(config->data, text.data(), size_t(config->dataSize));
  return kCdiStatusOk;
}

EXPORT CdiReturnStatus CdiCoreGetPtpTimestamp(CdiPtpTimestamp* t)
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  t->seconds = uint32_t(ts.tv_sec);
  t->nanoseconds = uint32_t(ts.tv_nsec);
  return kCdiStatusOk;
}

EXPORT const char* CdiCoreStatusToString(CdiReturnStatus status)
{
  switch (status) {
  case kCdiStatusOk: return "OK";
  case 3: return "core not initialized";
  case 4: return "cannot bind the port";
  case 6: return "not connected";
  case 7: return "connection lost";
  default: return "failed";
  }
}
