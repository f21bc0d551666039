// SNTP client: queries, the client thread and NTP-corrected time.
#include "kvnetiontp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "kvutil.h"
#include "netiothread.h"

namespace {

constexpr int kMaxServers = 4;
constexpr uint32_t kQueryTimeoutMs = 1200;
constexpr uint64_t kNtpEpochOffset = 2208988800ull;  // 1900 to 1970
constexpr size_t kPacket = 48;

double systemSeconds()
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int64_t monotonicNano()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

void put32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void putTimestamp(uint8_t* p, double seconds1970)
{
  const double whole = (double)(uint64_t)seconds1970;
  put32(p, (uint32_t)((uint64_t)whole + kNtpEpochOffset));
  put32(p + 4, (uint32_t)((seconds1970 - whole) * 4294967296.0));
}
double getTimestamp(const uint8_t* p)
{
  return (double)get32(p) - (double)kNtpEpochOffset + (double)get32(p + 4) / 4294967296.0;
}

// "host", "host:port", "[v6]" or "[v6]:port".
void splitServer(const std::string& s, std::string* host, std::string* port)
{
  *port = "123";
  if (!s.empty() && s[0] == '[') {
    size_t close = s.find(']');
    *host = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == ':') *port = s.substr(close + 2);
    return;
  }
  size_t colon = s.find(':');
  if (colon != std::string::npos && s.find(':', colon + 1) == std::string::npos) {
    *host = s.substr(0, colon);
    *port = s.substr(colon + 1);
  } else {
    *host = s;
  }
}

bool sameAddress(const sockaddr_storage& a, socklen_t alen, const addrinfo* b)
{
  return alen == b->ai_addrlen && memcmp(&a, b->ai_addr, alen) == 0;
}

// A reply counts only when it answers our request from the server asked:
// 48 bytes or more, mode 4 (server), leap indicator not 3 (unsynchronised),
// stratum 1 to 15, origin timestamp equal to the transmit time we sent.
bool replyValid(const uint8_t* r, ssize_t n, const uint8_t* sentTransmit)
{
  if (n < (ssize_t)kPacket) return false;
  const uint8_t leap = r[0] >> 6, mode = r[0] & 7, stratum = r[1];
  if (mode != 4 || leap == 3 || stratum < 1 || stratum > 15) return false;
  return memcmp(r + 24, sentTransmit, 8) == 0;
}

}  // namespace

struct NtpClientState {
  std::thread thread;
  std::atomic<bool> run{false};
  std::mutex serverLock;
  char servers[kMaxServers][256] = {};
  int32_t serverCount = 0;
  std::mutex lock;  // the statistics
  double offset = 0;
  double delay = 0;
  int64_t localTimeOfSample = 0;
  double ntpTimeOfSample = 0;
  int32_t samples = 0;
  std::mutex wakeLock;
  std::condition_variable wake;
};

namespace {

void clearStats(NtpClientState* h)
{
  std::lock_guard<std::mutex> g(h->lock);
  h->offset = h->delay = h->ntpTimeOfSample = 0;
  h->localTimeOfSample = 0;
  h->samples = 0;
}

bool waitOrStop(NtpClientState* h, uint32_t ms)
{
  std::unique_lock<std::mutex> lk(h->wakeLock);
  return !h->wake.wait_for(lk, std::chrono::milliseconds(ms), [h] { return !h->run.load(); });
}

void clientLoop(NtpClientState* h)
{
  pthread_setname_np(pthread_self(), "kvnetioNTP");
  NetIONormalThreadPolicy();
  clearStats(h);
  while (h->run) {
    double bestDelay = 1e9, bestOffset = 0;
    int good = 0;
    for (int s = 0; h->run; ++s) {
      char server[256];
      {
        std::lock_guard<std::mutex> g(h->serverLock);
        if (s >= h->serverCount) break;
        memcpy(server, h->servers[s], sizeof(server));
      }
      for (int q = 0; q < 3 && h->run; ++q) {
        double off = 0, del = 0;
        if (kvNTPQuery(server, kQueryTimeoutMs, &off, &del) == 0) {
          ++good;
          if (del < bestDelay) bestDelay = del, bestOffset = off;
        }
        waitOrStop(h, 50);
      }
    }
    if (good > 0) {
      const int64_t local = monotonicNano();
      const double now = systemSeconds();
      std::lock_guard<std::mutex> g(h->lock);
      h->offset = h->samples == 0 ? bestOffset : (bestOffset + h->offset) / 2;
      h->delay = bestDelay;
      h->localTimeOfSample = local;
      h->ntpTimeOfSample = now + bestOffset;
      ++h->samples;
    }
    if (!waitOrStop(h, 8000)) break;
  }
}

double ntpNow(NtpClientState* h)
{
  int64_t local;
  double ntp;
  int32_t samples;
  {
    std::lock_guard<std::mutex> g(h->lock);
    local = h->localTimeOfSample;
    ntp = h->ntpTimeOfSample;
    samples = h->samples;
  }
  if (samples > 0 && local != 0) return (double)(monotonicNano() - local) * 1e-9 + ntp;
  return systemSeconds();
}

}  // namespace

extern "C" {

int32_t kvNTPQuery(const char* server, uint32_t timeoutMs, double* offset, double* delay)
{
  if (!server || !server[0]) return -1;
  std::string host, port;
  splitServer(server, &host, &port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* ai = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &ai) != 0 || !ai) return -1;
  int fd = socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(ai);
    return -1;
  }
  uint8_t req[kPacket] = {};
  req[0] = 0x23;  // leap 0, version 4, mode 3 (client)
  const double t1 = systemSeconds();
  putTimestamp(req + 40, t1);
  int32_t result = -1;
  if (sendto(fd, req, sizeof(req), 0, ai->ai_addr, ai->ai_addrlen) == (ssize_t)sizeof(req)) {
    const int64_t deadline = monotonicNano() + (int64_t)timeoutMs * 1000000ll;
    for (;;) {
      const int64_t left = (deadline - monotonicNano()) / 1000000ll;
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, (int)left) <= 0) break;
      uint8_t reply[512];
      sockaddr_storage from{};
      socklen_t fromLen = sizeof(from);
      ssize_t n = recvfrom(fd, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      const double t4 = systemSeconds();
      // Anything else (another sender, a stale or forged reply) is ignored.
      if (!sameAddress(from, fromLen, ai) || !replyValid(reply, n, req + 40)) continue;
      const double T2 = getTimestamp(reply + 32), T3 = getTimestamp(reply + 40);
      if (offset) *offset = ((T2 - t1) + (T3 - t4)) / 2;
      if (delay) *delay = (t4 - t1) - (T3 - T2);
      result = 0;
      break;
    }
  }
  close(fd);
  freeaddrinfo(ai);
  return result;
}

NtpClientState* kvNTPStart(const char* server)
{
  auto* h = new (std::nothrow) NtpClientState;
  if (!h) return nullptr;
  if (server && server[0]) {
    snprintf(h->servers[0], sizeof(h->servers[0]), "%s", server);
  } else {
    uint32_t len = sizeof(h->servers[0]);
    snprintf(h->servers[0], sizeof(h->servers[0]), "%s", "pool.ntp.org");
    kvCFGValueString(KV_CFG_SHARED, "XJQ\\Config", "NtpServer", h->servers[0], &len, 0);
  }
  h->serverCount = 1;
  if (kvNTPQuery(h->servers[0], kQueryTimeoutMs, nullptr, nullptr) != 0) {
    delete h;
    return nullptr;
  }
  h->run = true;
  try {
    h->thread = std::thread(clientLoop, h);
  } catch (...) {
    delete h;
    return nullptr;
  }
  return h;
}

int32_t kvNTPEnd(NtpClientState* h)
{
  if (!h) return -1;
  const bool running = h->thread.joinable();
  h->run = false;
  {
    std::lock_guard<std::mutex> g(h->wakeLock);
  }
  h->wake.notify_all();
  if (running) h->thread.join();
  clearStats(h);
  delete h;
  return running ? 0 : -1;
}

int32_t kvNTPIsRunning(NtpClientState* h) { return h && h->run && h->thread.joinable() ? 1 : 0; }

int32_t kvNTPAddServer(NtpClientState* h, const char* server)
{
  if (!h || !server || !server[0]) return -1;
  std::lock_guard<std::mutex> g(h->serverLock);
  if (h->serverCount >= kMaxServers) return -2;
  snprintf(h->servers[h->serverCount], sizeof(h->servers[0]), "%s", server);
  ++h->serverCount;
  return 0;
}

int32_t kvNTPGetTime_Nano(NtpClientState* h, uint64_t* seconds, int64_t* nanoseconds)
{
  if (!h || !seconds || !nanoseconds) return -1;
  const double t = ntpNow(h);
  uint64_t s = (uint64_t)t;
  int64_t ns = (int64_t)((t - (double)s) * 1e9);
  if (ns > 999999999) ++s, ns -= 1000000000;
  if (ns < 0) --s, ns += 1000000000;
  *seconds = s;
  *nanoseconds = ns;
  return 0;
}

int32_t kvNTPGetTime_MS(NtpClientState* h, uint64_t* seconds, int32_t* milliseconds)
{
  int64_t ns = 0;
  if (!milliseconds || kvNTPGetTime_Nano(h, seconds, &ns) != 0) return -1;
  *milliseconds = (int32_t)(ns / 1000000);
  return 0;
}

int32_t kvNTPGetTime_Micro(NtpClientState* h, uint64_t* seconds, int32_t* microseconds)
{
  int64_t ns = 0;
  if (!microseconds || kvNTPGetTime_Nano(h, seconds, &ns) != 0) return -1;
  *microseconds = (int32_t)(ns / 1000);
  return 0;
}

uint64_t kvNTPGetTime_Nano64(NtpClientState* h)
{
  uint64_t s = 0;
  int64_t ns = 0;
  if (kvNTPGetTime_Nano(h, &s, &ns) != 0) return 0;
  return s * 1000000000ull + (uint64_t)ns;
}

int32_t kvNTPGetOffset(NtpClientState* h, double* offset)
{
  if (!h || !offset) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  *offset = h->offset;
  return 0;
}

int32_t kvNTPGetServerInfo(NtpClientState* h, char* text)
{
  if (!h || !text) return -1;
  std::lock_guard<std::mutex> g(h->serverLock);
  if (h->serverCount == 0)
    snprintf(text, 300, "No NTP servers configured");
  else
    snprintf(text, 300, "%s (+ %d servers)", h->servers[0], h->serverCount - 1);
  return 0;
}

int32_t kvNTPGetStatus(NtpClientState* h, char* text)
{
  char buf[128];
  int32_t r;
  if (!h) {
    snprintf(buf, sizeof(buf), "NTP HANDLE INVALID");
    r = -1;
  } else if (!kvNTPIsRunning(h)) {
    snprintf(buf, sizeof(buf), "NTP NOT Running");
    r = -100;
  } else {
    std::lock_guard<std::mutex> g(h->lock);
    if (h->samples > 0) {
      snprintf(buf, sizeof(buf), "NTP Running: offset=%.6fs, delay=%.6fs, samples=%d", h->offset, h->delay,
               h->samples);
      r = 0;
    } else {
      snprintf(buf, sizeof(buf), "NTP Running: No samples yet");
      r = -1;
    }
  }
  if (text) memcpy(text, buf, strlen(buf) + 1);
  return r;
}

}  // extern "C"
