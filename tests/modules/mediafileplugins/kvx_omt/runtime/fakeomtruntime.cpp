// A stand-in Open Media Transport runtime for the tests, named as the real
// one. Senders listen on loopback and announce themselves as one file each in
// the folder FAKEOMT_DISCOVERY names (the file holds the port, its name is the
// address); receivers read those files and connect. Frames go over the
// socket as a fixed header, the data and the metadata text. A sender's first
// frame waits (at most 20 s) for a receiver, so a test sees every frame; after
// that a send goes to whoever is connected. A receiver's thread queues what
// arrives (a few pictures, more sound) and stops reading while a queue is
// full, so a slow reader slows the sender rather than losing frames.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "omt.h"

namespace {

std::string folder()
{
  const char* d = getenv("FAKEOMT_DISCOVERY");
  return d && *d ? d : "/tmp/fakeomt";
}

// The address file of a sender: '/' cannot be in a file name.
std::string fileOf(const std::string& address)
{
  std::string f = address;
  for (char& c : f)
    if (c == '/') c = '_';
  return folder() + "/" + f;
}

struct Header {
  int32_t type, codec, width, height, stride, flags, rateN, rateD;
  float aspect;
  int32_t colorSpace, sampleRate, channels, samples, dataLength, metaLength, reserved;
  int64_t timestamp;
};

bool sendAll(int s, const void* p, size_t n)
{
  const char* c = static_cast<const char*>(p);
  while (n) {
    const ssize_t k = ::send(s, c, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    c += k;
    n -= size_t(k);
  }
  return true;
}

bool recvAll(int s, void* p, size_t n, const std::atomic<bool>& stop)
{
  char* c = static_cast<char*>(p);
  while (n) {
    pollfd pf{s, POLLIN, 0};
    const int r = poll(&pf, 1, 50);
    if (stop) return false;
    if (r <= 0) continue;
    const ssize_t k = ::recv(s, c, n, 0);
    if (k <= 0) return false;
    c += k;
    n -= size_t(k);
  }
  return true;
}

struct Frame {
  OMTMediaFrame f{};
  std::vector<uint8_t> data;
  std::string meta;
};

struct Sender {
  std::string address;
  int listen = -1;
  std::mutex lock;
  std::condition_variable joined;
  std::vector<int> peers;
  std::thread acceptor;
  std::atomic<bool> stop{false};
  bool sentOnce = false;
  OMTSenderInfo info{};
};

struct Receiver {
  int socket = -1;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Frame*> video, audio;
  Frame* current = nullptr;
};

constexpr size_t kVideoQueue = 4, kAudioQueue = 64;

void readLoop(Receiver* r)
{
  for (;;) {
    Header h{};
    if (!recvAll(r->socket, &h, sizeof h, r->stop)) break;
    if (h.dataLength < 0 || h.metaLength < 0 || h.dataLength > (1 << 28) || h.metaLength > (1 << 20)) break;
    Frame* fr = new Frame;
    fr->data.resize(size_t(h.dataLength));
    fr->meta.resize(size_t(h.metaLength));
    if (!recvAll(r->socket, fr->data.data(), fr->data.size(), r->stop) ||
        !recvAll(r->socket, &fr->meta[0], fr->meta.size(), r->stop)) {
      delete fr;
      break;
    }
    OMTMediaFrame& f = fr->f;
    f.type = h.type;
    f.timestamp = h.timestamp;
    f.codec = h.codec;
    f.width = h.width;
    f.height = h.height;
    f.stride = h.stride;
    f.flags = h.flags;
    f.frameRateN = h.rateN;
    f.frameRateD = h.rateD;
    f.aspectRatio = h.aspect;
    f.colorSpace = h.colorSpace;
    f.sampleRate = h.sampleRate;
    f.channels = h.channels;
    f.samplesPerChannel = h.samples;
    f.data = fr->data.empty() ? nullptr : fr->data.data();
    f.dataLength = h.dataLength;
    f.frameMetadata = fr->meta.empty() ? nullptr : &fr->meta[0];
    f.frameMetadataLength = h.metaLength;
    std::unique_lock<std::mutex> g(r->lock);
    std::deque<Frame*>& q = h.type == OMT_FRAME_VIDEO ? r->video : r->audio;
    const size_t cap = h.type == OMT_FRAME_VIDEO ? kVideoQueue : kAudioQueue;
    r->changed.wait(g, [&] { return r->stop || q.size() < cap; });
    if (r->stop) {
      delete fr;
      break;
    }
    q.push_back(fr);
    r->changed.notify_all();
  }
}

std::mutex g_addressLock;
std::vector<std::string> g_addresses;
std::vector<char*> g_addressPointers;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void omt_settings_set_string(const char*, const char*) {}

__attribute__((visibility("default"))) char** omt_discovery_getaddresses(int* count)
{
  std::lock_guard<std::mutex> g(g_addressLock);
  g_addresses.clear();
  if (DIR* d = opendir(folder().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n[0] == '.' || (n.size() > 5 && n.compare(n.size() - 5, 5, ".info") == 0)) continue;
      std::ifstream in(folder() + "/" + e->d_name);
      std::string port, address;
      if (std::getline(in, port) && std::getline(in, address)) g_addresses.push_back(address);
    }
    closedir(d);
  }
  g_addressPointers.clear();
  for (std::string& a : g_addresses) g_addressPointers.push_back(&a[0]);
  *count = int(g_addressPointers.size());
  return g_addressPointers.empty() ? nullptr : g_addressPointers.data();
}

__attribute__((visibility("default"))) omt_receive_t omt_receive_create(const char* address, int, int, int)
{
  std::ifstream in(fileOf(address));
  int port = 0;
  if (!(in >> port) || port <= 0) return nullptr;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return nullptr;
  }
  Receiver* r = new Receiver;
  r->socket = s;
  r->reader = std::thread(readLoop, r);
  return r;
}

__attribute__((visibility("default"))) OMTMediaFrame* omt_receive(omt_receive_t handle, int types, int ms)
{
  Receiver* r = static_cast<Receiver*>(handle);
  std::unique_lock<std::mutex> g(r->lock);
  delete r->current;
  r->current = nullptr;
  auto ready = [&] { return ((types & OMT_FRAME_VIDEO) && !r->video.empty()) || ((types & OMT_FRAME_AUDIO) && !r->audio.empty()); };
  if (!ready()) r->changed.wait_for(g, std::chrono::milliseconds(ms), ready);
  if (!ready()) return nullptr;
  std::deque<Frame*>& q = (types & OMT_FRAME_VIDEO) && !r->video.empty() ? r->video : r->audio;
  r->current = q.front();
  q.pop_front();
  r->changed.notify_all();
  return &r->current->f;
}

__attribute__((visibility("default"))) void omt_receive_destroy(omt_receive_t handle)
{
  Receiver* r = static_cast<Receiver*>(handle);
  if (!r) return;
  {
    std::lock_guard<std::mutex> g(r->lock);
    r->stop = true;
    r->changed.notify_all();
  }
  r->reader.join();
  close(r->socket);
  for (Frame* f : r->video) delete f;
  for (Frame* f : r->audio) delete f;
  delete r->current;
  delete r;
}

__attribute__((visibility("default"))) omt_send_t omt_send_create(const char* name, int)
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    return nullptr;
  }
  Sender* snd = new Sender;
  snd->listen = s;
  snd->address = "LOOPBACK (" + std::string(name) + " " + std::to_string(getpid()) + ")";
  {
    std::ofstream out(fileOf(snd->address));
    out << ntohs(a.sin_port) << "\n" << snd->address << "\n";
  }
  snd->acceptor = std::thread([snd] {
    while (!snd->stop) {
      pollfd p{snd->listen, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept4(snd->listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard<std::mutex> g(snd->lock);
      snd->peers.push_back(c);
      snd->joined.notify_all();
    }
  });
  return snd;
}

__attribute__((visibility("default"))) void omt_send_setsenderinformation(omt_send_t handle, OMTSenderInfo* info)
{
  Sender* s = static_cast<Sender*>(handle);
  s->info = *info;
  // What a receiver would be told: kept beside the address for the tests.
  std::ofstream out(fileOf(s->address) + ".info");
  if (!out) return;
  out << s->info.productName << "\n" << s->info.manufacturer << "\n" << s->info.version << "\n";
}

__attribute__((visibility("default"))) int omt_send(omt_send_t handle, OMTMediaFrame* f)
{
  Sender* s = static_cast<Sender*>(handle);
  std::unique_lock<std::mutex> g(s->lock);
  if (!s->sentOnce) {
    s->joined.wait_for(g, std::chrono::seconds(20), [&] { return !s->peers.empty(); });
    s->sentOnce = true;
  }
  Header h{};
  h.type = f->type;
  h.codec = f->codec;
  h.width = f->width;
  h.height = f->height;
  h.stride = f->stride;
  h.flags = f->flags;
  h.rateN = f->frameRateN;
  h.rateD = f->frameRateD;
  h.aspect = f->aspectRatio;
  h.colorSpace = f->colorSpace;
  h.sampleRate = f->sampleRate;
  h.channels = f->channels;
  h.samples = f->samplesPerChannel;
  h.dataLength = f->data ? f->dataLength : 0;
  h.metaLength = f->frameMetadata ? f->frameMetadataLength : 0;
  h.timestamp = f->timestamp;
  for (size_t i = 0; i < s->peers.size();) {
    const int p = s->peers[i];
    if (sendAll(p, &h, sizeof h) && sendAll(p, f->data, size_t(h.dataLength)) &&
        sendAll(p, f->frameMetadata, size_t(h.metaLength))) {
      ++i;
      continue;
    }
    close(p);
    s->peers.erase(s->peers.begin() + long(i));
  }
  return h.dataLength;
}

__attribute__((visibility("default"))) int omt_send_getaddress(omt_send_t handle, char* out, int capacity)
{
  Sender* s = static_cast<Sender*>(handle);
  snprintf(out, size_t(capacity), "%s", s->address.c_str());
  return int(s->address.size());
}

__attribute__((visibility("default"))) void omt_send_destroy(omt_send_t handle)
{
  Sender* s = static_cast<Sender*>(handle);
  if (!s) return;
  s->stop = true;
  s->acceptor.join();
  close(s->listen);
  for (int p : s->peers) close(p);
  unlink(fileOf(s->address).c_str());
  unlink((fileOf(s->address) + ".info").c_str());
  delete s;
}

}  // extern "C"
