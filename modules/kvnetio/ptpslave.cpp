// PTPv2 follower. One round: Sync (and, from a two-step master, its
// Follow_Up) gives T1 at local T2; our Delay_Req leaves at local T3 and
// the master's Delay_Resp tells its arrival T4. The local clock runs
// offset = ((T2 - T1) - (T4 - T3)) / 2 ahead of the master. Follow_Up and
// Delay_Resp count only from the Sync's port identity, the Delay_Resp only
// when it answers our own identity. What it says of the grandmaster comes from
// that port's Announce messages (a boundary clock's Sync names itself, its
// Announce the grandmaster behind it).
#include "kvnetioptp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvutil.h"
#include "netiothread.h"

int64_t test_extra_offset_ns = 0;

namespace {

constexpr uint32_t kPtpGroup = 0xE0000181u;  // 224.0.1.129
constexpr uint32_t kWaitMs = 2000;
constexpr uint32_t kKeep = 54;

int64_t localNs() { return int64_t(kvOSGetNano()); }

uint64_t be(const uint8_t* p, int n)
{
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// A PTP timestamp (48-bit seconds, 32-bit nanoseconds) in ns.
int64_t stamp(const uint8_t* p) { return int64_t(be(p, 6) * 1000000000ull + be(p + 6, 4)); }

void putStamp(uint8_t* p, int64_t ns)
{
  const uint64_t s = uint64_t(ns) / 1000000000ull, n = uint64_t(ns) % 1000000000ull;
  for (int i = 0; i < 6; ++i) p[i] = uint8_t(s >> (8 * (5 - i)));
  for (int i = 0; i < 4; ++i) p[6 + i] = uint8_t(n >> (8 * (3 - i)));
}

// A stamp as the clock block keeps it: seconds-low x 2^32 + nanoseconds.
uint64_t blockStamp(int64_t ns)
{
  return (uint64_t(ns) / 1000000000ull & 0xFFFFFFFFull) << 32 | uint64_t(ns) % 1000000000ull;
}

// Delay_Req (44 bytes) answering Sync `seq` of `domain` from `identity`;
// `origin` (ns, 0 for none) is the Follow_Up's time.
void delayRequest(uint8_t* req, uint8_t domain, const uint8_t* identity, uint16_t seq, int64_t origin)
{
  memset(req, 0, 44);
  req[0] = 0x01;
  req[1] = 0x02;
  req[3] = 44;
  req[4] = domain;
  memcpy(req + 20, identity, 10);
  req[30] = uint8_t(seq >> 8);
  req[31] = uint8_t(seq);
  req[32] = 0x01;
  req[33] = 0x7F;
  if (origin) putStamp(req + 34, origin);
}

}  // namespace

struct PtpClockState {
  std::thread thread;
  std::atomic<bool> run{false};
  std::atomic<bool> running{false};
  std::atomic<int32_t> targetDomain{-1};
  std::string interfaceName;
  in_addr interfaceAddress{};
  uint8_t identity[10] = {};  // our clock identity (EUI-64 of the MAC) and port 1
  uint16_t eventPort = 319, generalPort = 320;

  // The model, read by any thread under the lock (never half of a round).
  mutable std::mutex lock;
  bool locked = false;
  int64_t offset = 0;  // local - master, ns
  int64_t delay = 0;   // filtered path delay
  uint8_t sync[kKeep] = {};
  bool syncSeen = false;
  uint8_t announce[64] = {};  // the last Announce of the Sync's port
  bool announceSeen = false;
  sockaddr_in sender{};
  PtpClockStats stats{};
  char targetMac[128] = {};

  void loop();
  // Both sockets, or false with both closed (-1).
  bool openSockets(in_addr address, int* event, int* general);
  // One message from `fd` within `ms` (0 when none), its local arrival time.
  int receive(int fd, uint8_t* buf, int size, uint32_t ms, int64_t* at, sockaddr_in* from);
};

namespace {

std::atomic<PtpClockState*> g_default{nullptr};
std::atomic<int32_t> g_targetDomain{-1};

PtpClockState* pick(PtpClockState* h) { return h ? h : g_default.load(); }

// A follower's handle stays valid after kvPTPEnd (its status then says it
// is not running), so every follower started is kept here for the life of
// the process.
std::mutex g_allLock;
std::vector<PtpClockState*>* g_all = new std::vector<PtpClockState*>;
char g_targetMac[128] = {};  // under g_allLock

// The interface's IPv4 address and MAC (for the clock identity).
bool resolveInterface(const std::string& name, in_addr* address, uint8_t mac[6])
{
  memset(mac, 0, 6);
  address->s_addr = htonl(INADDR_ANY);
  in_addr given{};
  const bool numeric = inet_pton(AF_INET, name.c_str(), &given) == 1;
  if (numeric) *address = given;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return numeric;
  std::string ifname;
  bool found = numeric;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((numeric && a.s_addr == given.s_addr && given.s_addr != htonl(INADDR_ANY)) || (!numeric && name == i->ifa_name)) {
      *address = a;
      ifname = i->ifa_name;
      found = true;
      break;
    }
  }
  freeifaddrs(list);
  if (ifname.empty()) {
    // Any interface: the first one with a hardware address names us.
    if (!(list = nullptr, getifaddrs(&list) == 0)) return found;
    for (ifaddrs* i = list; i && ifname.empty(); i = i->ifa_next)
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && !(i->ifa_flags & IFF_LOOPBACK)) ifname = i->ifa_name;
    freeifaddrs(list);
  }
  if (!ifname.empty()) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", ifname.c_str());
    if (s >= 0 && ioctl(s, SIOCGIFHWADDR, &r) == 0) memcpy(mac, r.ifr_hwaddr.sa_data, 6);
    if (s >= 0) close(s);
  }
  return found;
}

}  // namespace

int PtpClockState::receive(int fd, uint8_t* buf, int size, uint32_t ms, int64_t* at, sockaddr_in* from)
{
  const uint64_t until = kvOSGetNano() + uint64_t(ms) * 1000000ull;
  while (run) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, 3);
    if (r > 0) {
      socklen_t len = sizeof *from;
      const ssize_t n = recvfrom(fd, buf, size_t(size), 0, reinterpret_cast<sockaddr*>(from), &len);
      *at = localNs();
      if (n > 0) {
        std::lock_guard<std::mutex> g(lock);
        sender = *from;
        return int(n);
      }
    }
    if (kvOSGetNano() >= until) return 0;
  }
  return 0;
}

bool PtpClockState::openSockets(in_addr address, int* event, int* general)
{
  const auto fail = [&] {
    if (*event >= 0) close(*event);
    if (*general >= 0) close(*general);
    *event = *general = -1;
    return false;
  };
  *event = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  *general = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (*event < 0 || *general < 0) {
    ErrOut("Failed to create sockets %d 0x%08X", errno, errno);
    return fail();
  }
  const int one = 1;
  const unsigned char ttl = 1, loop = 1;
  setsockopt(*general, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(*event, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(*event, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  setsockopt(*event, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  if (address.s_addr != htonl(INADDR_ANY)) {
    setsockopt(*event, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address);
    setsockopt(*general, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(eventPort);
  if (bind(*event, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ErrOut("sock_event bind error: %d 0x%08X %s\n", errno, errno, strerror(errno));
    return fail();
  }
  a.sin_port = htons(generalPort);
  if (bind(*general, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ErrOut("sock_general bind error: %d 0x%08X %s\n", errno, errno, strerror(errno));
    return fail();
  }
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(kPtpGroup);
  m.imr_interface = address;
  // Without the group (an interface with no multicast route) a master that
  // sends to us directly is still followed.
  if (setsockopt(*general, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
    ErrOut("setsockopt sock_general IP_ADD_MEMBERSHIP FAILED %d 0x%08X\n", errno, errno);
  if (setsockopt(*event, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
    ErrOut("setsockopt sock_event IP_ADD_MEMBERSHIP FAILED %d 0x%08X\n", errno, errno);
  return true;
}

void PtpClockState::loop()
{
  pthread_setname_np(pthread_self(), "kvnetioPTP");
  NetIONormalThreadPolicy();
  int event = -1, general = -1;
  if (!openSockets(interfaceAddress, &event, &general)) {
    running = false;
    return;
  }
  int64_t filtered = 0;
  uint8_t buf[256];
  uint16_t followSeq = 0;
  int64_t followTime = 0;
  uint8_t followId[10] = {};
  while (run) {
    // 1. Sync: the newest of what is queued, of the domain we follow.
    int64_t t2 = 0;
    sockaddr_in from{};
    int n = receive(event, buf, sizeof buf, 1000, &t2, &from);
    int queued = 0;
    while (n > 0 && ioctl(event, FIONREAD, &queued) == 0 && queued > 10) {
      const int more = receive(event, buf, sizeof buf, 0, &t2, &from);
      if (more <= 0) break;
      n = more;
    }
    if (n < 44 || (buf[0] & 0x0F) != 0 || (buf[1] & 0x0F) != 2) continue;
    const int32_t domain = targetDomain.load();
    if (domain != -1 && buf[4] != uint8_t(domain)) continue;
    uint8_t sync[kKeep] = {};
    memcpy(sync, buf, size_t(n) < kKeep ? size_t(n) : kKeep);
    {
      std::lock_guard<std::mutex> g(lock);
      memcpy(this->sync, sync, kKeep);
      syncSeen = true;
    }
    const uint16_t seq = uint16_t(be(sync + 30, 2));
    const sockaddr_in master = from;
    // General messages of the Sync's domain and port identity until
    // `take` answers 1 (taken) or -1 (the Sync is given up), or 2000 ms
    // pass (`late` logged).
    int64_t generalAt = 0;
    const auto awaitGeneral = [&](uint32_t least, uint8_t type, const char* late, const auto& take) {
      const uint64_t start = kvOSGetMs();
      while (run) {
        const uint32_t spent = uint32_t(kvOSGetMs() - start);
        if (spent >= kWaitMs) {
          ErrOut("%s", late);
          return false;
        }
        sockaddr_in f{};
        const int k = receive(general, buf, sizeof buf, kWaitMs - spent, &generalAt, &f);
        if (k < int(least) || buf[4] != sync[4] || memcmp(buf + 20, sync + 20, 10) != 0) continue;
        if ((buf[0] & 0x0F) == 0x0B && k >= 64) {
          std::lock_guard<std::mutex> g(lock);
          memcpy(announce, buf, sizeof announce);
          announceSeen = true;
        }
        if ((buf[0] & 0x0F) == 8) {
          // A Follow_Up read while waiting for something else still
          // belongs to its Sync (which may be the next one taken).
          followSeq = uint16_t(be(buf + 30, 2));
          followTime = stamp(buf + 34);
          memcpy(followId, buf + 20, 10);
        }
        if ((buf[0] & 0x0F) != type) continue;
        const int r = take(uint16_t(be(buf + 30, 2)));
        if (r) return r > 0;
      }
      return false;
    };
    // 2. T1: the Sync's own time, or that of its Follow_Up: the one with
    // its number only (the next one's time is a Sync interval later); a
    // later number gives the Sync up.
    int64_t t1 = 0;
    if (sync[6] & 0x02) {
      if (followTime && followSeq == seq && memcmp(followId, sync + 20, 10) == 0) {
        t1 = followTime;
      } else {
        awaitGeneral(44, 8, "PTP T1a Failed to receive follow up packet in time\n", [&](uint16_t fseq) {
          if (fseq == seq) {
            t1 = stamp(buf + 34);
            return 1;
          }
          return int16_t(fseq - seq) > 0 ? -1 : 0;
        });
      }
    } else {
      t1 = stamp(sync + 34);
    }
    if (!t1 || !run) continue;
    // 3. Delay_Req to the master that sent the Sync.
    uint8_t req[44];
    delayRequest(req, sync[4], identity, seq, (sync[6] & 0x02) ? t1 : 0);
    sockaddr_in to = master;
    // T3 just before the send: never after the request left, so the master's
    // T4 is never before it (stamped after, a preemption between the send
    // and the stamp made the path delay negative and the offset wrong).
    const int64_t t3 = localNs();
    if (sendto(event, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != ssize_t(sizeof req)) {
      ErrOut("Error sending delay request\n");
      break;
    }
    // 4. Delay_Resp to our request (its number, never 0, and our identity).
    int64_t t4 = 0, t4Local = 0;
    uint8_t t4Stamp[10] = {};
    awaitGeneral(54, 9, "PTP T4 Failed to receive delay request packet in time\n", [&](uint16_t rseq) {
      if (rseq != seq || seq == 0 || memcmp(buf + 44, identity, 10) != 0) return 0;
      t4 = stamp(buf + 34);
      t4Local = generalAt;
      memcpy(t4Stamp, buf + 34, 10);
      return 1;
    });
    if (!t4) continue;
    // 5. The model.
    const int64_t offset = ((t2 - t1) - (t4 - t3)) / 2;
    int64_t d = ((t2 - t1) + (t4 - t3)) / 2;
    if (filtered != 0) d = (filtered + d) / 2;
    filtered = d;
    std::lock_guard<std::mutex> g(lock);
    this->offset = offset;
    delay = d;
    locked = true;
    stats.refSecondsHigh = uint16_t(be(t4Stamp, 2));
    stats.refSecondsLow = uint32_t(be(t4Stamp + 2, 4));
    stats.refNanoseconds = uint32_t(be(t4Stamp + 6, 4));
    stats.pathDelay = d;
    stats.localReference = (t4Local + t3) / 2;
    stats.t1 = blockStamp(t1);
    stats.t2Local = t2;
    stats.t3Local = t3;
    stats.t4 = blockStamp(t4);
  }
  close(event);
  close(general);
  running = false;
}

extern "C" {

uint64_t ptp_get_time(uint64_t* out)
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const uint64_t v = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec) + uint64_t(test_extra_offset_ns);
  if (out) *out = v;
  return v;
}

uint64_t kvGetTime_Nano64(void) { return ptp_get_time(nullptr); }

PtpClockState* kvPTPStart(const char* interfaceName)
{
  PtpClockState* h = new (std::nothrow) PtpClockState;
  if (!h) return nullptr;
  h->interfaceName = interfaceName && interfaceName[0] ? std::string(interfaceName).substr(0, 127) : "0.0.0.0";
  uint8_t mac[6];
  if (!resolveInterface(h->interfaceName, &h->interfaceAddress, mac)) {
    ErrOut("PTP interface %s not found\n", h->interfaceName.c_str());
    delete h;
    return nullptr;
  }
  const uint8_t id[10] = {mac[0], mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5], 0x00, 0x01};
  memcpy(h->identity, id, 10);
  if (const char* p = getenv("LUMRIX_PTP_EVENT_PORT")) {
    const long v = strtol(p, nullptr, 10);
    if (v > 0 && v < 65535) h->eventPort = uint16_t(v), h->generalPort = uint16_t(v + 1);
  }
  h->targetDomain = g_targetDomain.load();
  {
    std::lock_guard<std::mutex> g(g_allLock);
    memcpy(h->targetMac, g_targetMac, sizeof h->targetMac);
  }
  h->run = true;
  h->running = true;
  try {
    h->thread = std::thread(&PtpClockState::loop, h);
  } catch (...) {
    delete h;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(g_allLock);
    g_all->push_back(h);
  }
  g_default = h;
  return h;
}

int32_t kvPTPEnd(PtpClockState* h)
{
  h = pick(h);
  if (!h) return -1;
  h->run = false;
  if (h->thread.joinable()) h->thread.join();
  h->running = false;
  {
    std::lock_guard<std::mutex> g(h->lock);
    h->locked = false;
    h->syncSeen = false;
    h->announceSeen = false;
    memset(h->announce, 0, sizeof h->announce);
    h->offset = h->delay = 0;
    memset(h->sync, 0, sizeof h->sync);
    memset(&h->sender, 0, sizeof h->sender);
    h->stats = PtpClockStats{};
  }
  PtpClockState* expected = h;
  g_default.compare_exchange_strong(expected, nullptr);
  return 0;
}

int32_t kvPTPIsRunning(PtpClockState* h)
{
  h = pick(h);
  return h && h->run && h->thread.joinable() ? 1 : 0;
}

uint64_t kvPTPGetTime_Nano64(PtpClockState* h)
{
  h = pick(h);
  if (!h) return 0;
  std::lock_guard<std::mutex> g(h->lock);
  if (!h->locked) return ptp_get_time(nullptr);
  return uint64_t(localNs() - h->offset);
}

int32_t kvPTPGetTime_Nano(PtpClockState* h, uint64_t* seconds, uint64_t* nanoseconds)
{
  h = pick(h);
  if (!h || !seconds || !nanoseconds) return -1;
  const uint64_t t = kvPTPGetTime_Nano64(h);
  *seconds = t / 1000000000ull;
  *nanoseconds = t % 1000000000ull;
  return 0;
}

int32_t kvPTPGetTime_MS(PtpClockState* h, uint64_t* seconds, int32_t* milliseconds)
{
  uint64_t s = 0, n = 0;
  if (!milliseconds || kvPTPGetTime_Nano(h, seconds ? seconds : &s, &n) != 0) return -1;
  *milliseconds = int32_t(n / 1000000ull);
  return 0;
}

int32_t kvPTPGetTime_Micro(PtpClockState* h, uint64_t* seconds, int32_t* microseconds)
{
  uint64_t s = 0, n = 0;
  if (!microseconds || kvPTPGetTime_Nano(h, seconds ? seconds : &s, &n) != 0) return -1;
  *microseconds = int32_t(n / 1000ull);
  return 0;
}

uint32_t kvPTPGetFrame_Nano(PtpClockState* h, uint64_t* seconds, uint64_t* nanoseconds, int64_t frameDuration)
{
  h = pick(h);
  if (!h || !seconds || !nanoseconds || frameDuration <= 0) return 0;
  // Whole frames since the epoch, so that 1000/1001 rates (whose frames do
  // not divide a second) stay on their grid; nanoseconds stay below 10^9.
  const uint64_t t = kvPTPGetTime_Nano64(h);
  const uint64_t start = t - t % uint64_t(frameDuration);
  *seconds = start / 1000000000ull;
  *nanoseconds = start % 1000000000ull;
  return kvSecNanoToMs(uint32_t(*seconds), *nanoseconds);
}

int32_t kvPTPGetOffset_Nano(PtpClockState* h, int64_t* delay)
{
  h = pick(h);
  if (!h || !delay) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  *delay = h->delay;
  return 0;
}

int32_t kvPTPGetStatus(PtpClockState* h, char* text)
{
  h = pick(h);
  if (!h) return -1;
  if (!h->running) return -100;
  std::lock_guard<std::mutex> g(h->lock);
  if (!h->syncSeen) {
    if (text) strcpy(text, "PTP NOT Found");
    return -1;
  }
  if (text) sprintf(text, "PTPv%d Found", h->sync[1] & 0x0F);
  return 0;
}

int32_t kvPTPGetVersion(PtpClockState* h, char* text)
{
  h = pick(h);
  if (!h || !text) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  sprintf(text, "PTPv%d", h->sync[1] & 0x0F);
  return 0;
}

int32_t kvPTPGetDomain(PtpClockState* h, char* text)
{
  h = pick(h);
  if (!h || !text) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  sprintf(text, "%d", h->sync[4]);
  return 0;
}

int32_t kvPTPGetSourcePortID(PtpClockState* h, char* text)
{
  h = pick(h);
  if (!h || !text) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  const uint8_t* p = h->sync + 20;
  sprintf(text, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X.%03X%02X", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
          p[8], p[9]);
  return 0;
}

int32_t kvPTPGetIPAddress(PtpClockState* h, char* text)
{
  h = pick(h);
  if (!h || !text) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  const uint32_t a = ntohl(h->sender.sin_addr.s_addr);
  sprintf(text, "%d.%d.%d.%d", int(a >> 24), int(a >> 16 & 255), int(a >> 8 & 255), int(a & 255));
  return 0;
}

int32_t kvPTPSetTargetDomain(PtpClockState* h, int32_t domain)
{
  g_targetDomain = domain;
  if ((h = pick(h))) h->targetDomain = domain;
  return domain;
}

int32_t kvPTPGetTargetDomain(PtpClockState* h)
{
  h = pick(h);
  return h ? h->targetDomain.load() : g_targetDomain.load();
}

int32_t kvPTPCalcClock_Offset(PtpClockState* h, int64_t a, int64_t b, int64_t c, int64_t d)
{
  if (!pick(h)) return 0;
  return int32_t((b + d - a - c) / 2);
}

uint32_t kvSecNanoToMs(uint32_t seconds, uint64_t nanoseconds)
{
  return uint32_t(uint64_t(seconds) * 1000ull + nanoseconds / 1000000ull);
}

int32_t kvPTPGetStats(PtpClockState* h, void* block)
{
  static_assert(sizeof(PtpClockStats) == 80, "the clock block is 80 bytes");
  h = pick(h);
  if (!h || !block) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  memcpy(block, &h->stats, sizeof h->stats);
  return 0;
}

int32_t kvPTPGetTime_DateTimeString(PtpClockState* h, char* date, char* time)
{
  uint64_t s = 0, n = 0;
  if (kvPTPGetTime_Nano(h, &s, &n) != 0) return -1;
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  const time_t t = time_t(s);
  tm local{};
  if (!localtime_r(&t, &local)) return -1;
  // Two digits of the second's fraction: its hundredths (all nine digits
  // of the nanoseconds behind a point would misread 0.05 s as 0.5).
  if (time)
    sprintf(time, "%02d:%02d:%02d.%02d ", local.tm_hour, local.tm_min, local.tm_sec, int(n / 10000000ull));
  if (date) sprintf(date, "%s, %s %d, %d ", kDays[local.tm_wday], kMonths[local.tm_mon], local.tm_mday, local.tm_year + 1900);
  return 0;
}

int32_t kvPTPGetGrandmasterID(PtpClockState* h, char* text)
{
  h = pick(h);
  if (!h || !text) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  // Before an Announce the grandmaster is not known: no identity rather
  // than one of some other clock.
  text[0] = 0;
  if (!h->announceSeen) return -1;
  const uint8_t* p = h->announce + 53;
  sprintf(text, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  return 0;
}

int32_t kvPTPGetAnnounce(PtpClockState* h, PtpAnnounceInfo* info)
{
  h = pick(h);
  if (!h || !info) return -1;
  std::lock_guard<std::mutex> g(h->lock);
  if (!h->announceSeen) return -1;
  // Announce body after the 34-byte header and the 10-byte origin time.
  const uint8_t* m = h->announce;
  info->currentUtcOffset = int16_t(be(m + 44, 2));
  info->priority1 = m[47];
  info->clockClass = m[48];
  info->clockAccuracy = m[49];
  info->offsetScaledLogVariance = int32_t(be(m + 50, 2));
  info->priority2 = m[52];
  memcpy(info->grandmaster, m + 53, 8);
  info->stepsRemoved = int32_t(be(m + 61, 2));
  info->timeSource = m[63];
  // flagField's second byte: leap61, leap59, UTC offset valid, PTP
  // timescale, time traceable, frequency traceable.
  info->utcOffsetValid = m[7] >> 2 & 1;
  info->ptpTimescale = m[7] >> 3 & 1;
  info->timeTraceable = m[7] >> 4 & 1;
  info->frequencyTraceable = m[7] >> 5 & 1;
  return 0;
}

int32_t kvPTPGetInfo(PtpClockState* h, int32_t* a, int32_t* b, int32_t* c)
{
  if (!pick(h) || !a || !b || !c) return -1;
  PtpAnnounceInfo info{};
  if (kvPTPGetAnnounce(h, &info) != 0) {
    *a = 160;
    *b = 255;
    *c = 254;
    return -1;
  }
  *a = info.timeSource;
  *b = info.clockClass;
  *c = info.clockAccuracy;
  return 0;
}

int32_t kvPTPSetTargetMacAddress(PtpClockState* h, const char* text)
{
  std::lock_guard<std::mutex> g(g_allLock);
  snprintf(g_targetMac, sizeof g_targetMac, "%s", text ? text : "");
  if ((h = pick(h))) memcpy(h->targetMac, g_targetMac, sizeof h->targetMac);
  return 0;
}

const char* kvPTPGetTargetMacAddress(PtpClockState* h)
{
  h = pick(h);
  return h ? h->targetMac : g_targetMac;
}

uint8_t* kvPTPInit_DelayRequestPacket(PtpClockState* h, uint16_t sequenceId, uint8_t* buffer)
{
  h = pick(h);
  if (!h || !buffer) return nullptr;
  memset(buffer, 0, kKeep);
  uint8_t domain = 0;
  {
    std::lock_guard<std::mutex> g(h->lock);
    domain = h->sync[4];
  }
  delayRequest(buffer, domain, h->identity, sequenceId, 0);
  return buffer;
}

int32_t kvPTPInit_Net(PtpClockState* h, int* event, int* general, const char* interfaceName)
{
  h = pick(h);
  if (!h || !event || !general) return -1;
  *event = *general = -1;
  in_addr address{};
  uint8_t mac[6];
  const std::string name = interfaceName && interfaceName[0] ? interfaceName : "0.0.0.0";
  if (!resolveInterface(name, &address, mac)) {
    ErrOut("PTP interface %s not found\n", name.c_str());
    return -1;
  }
  ptp_init_socket();
  return h->openSockets(address, event, general) ? 0 : -1;
}

uint32_t kvPTPGetFrameLocal_Nano(PtpClockState* h, uint64_t* seconds, uint64_t* nanoseconds, int64_t frameDuration)
{
  return kvPTPGetFrame_Nano(h, seconds, nanoseconds, frameDuration);
}

// Sockets need no start-up here, and the follower's receive times come
// from a normal-priority thread.
int32_t ptp_init_socket(void) { return 0; }

}  // extern "C"
