// Our Rivermax stand-in: library set-up and clocks, paced output streams,
// split-header input streams, all over UDP sockets.
#include "rmaxudp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103  // older C library headers
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kTaiOffsetNs = 37000000000ull;
constexpr uint32_t kMaxQueued = 16;  // committed chunks waiting for their time

std::mutex g_clockLock;
rmx_user_clock_handler g_userClock = nullptr;
void* g_userContext = nullptr;
std::atomic<bool> g_ptpAsked{false};
std::atomic<bool> g_initialised{false};

uint64_t realtimeNs()
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t nowNs()
{
  rmx_user_clock_handler h;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(g_clockLock);
    h = g_userClock;
    ctx = g_userContext;
  }
  return h ? h(ctx) : realtimeNs() + kTaiOffsetNs;
}

// Reads the first number after key in text (e.g. "exactframerate=" then
// "30000/1001" or "25"); 0 when absent.
double sdpNumber(const std::string& text, const char* key)
{
  size_t p = text.find(key);
  if (p == std::string::npos) return 0;
  p += strlen(key);
  char* end = nullptr;
  double a = strtod(text.c_str() + p, &end);
  if (end && *end == '/') {
    double b = strtod(end + 1, nullptr);
    if (b > 0) a /= b;
  }
  return a;
}

struct Destination {
  sockaddr_in address{};
  double spacingNs = 0;  // between packets
  bool ok = false;
};

// Destination and pacing from the stream's session description.
Destination parseSdp(const char* sdp, uint32_t packetsPerFrame)
{
  Destination d;
  if (!sdp) return d;
  const std::string text = sdp;
  size_t c = text.find("c=IN IP4 ");
  size_t m = text.find("m=video ");
  bool audio = false;
  if (m == std::string::npos) {
    m = text.find("m=audio ");
    audio = m != std::string::npos;
  }
  if (c == std::string::npos || m == std::string::npos) return d;
  std::string addr = text.substr(c + 9);
  addr = addr.substr(0, addr.find_first_of("/ \r\n"));
  const long port = strtol(text.c_str() + m + 8, nullptr, 10);
  d.address.sin_family = AF_INET;
  if (inet_pton(AF_INET, addr.c_str(), &d.address.sin_addr) != 1 || port <= 0 || port > 65535) return d;
  d.address.sin_port = htons((uint16_t)port);
  if (audio) {
    const double ptimeMs = sdpNumber(text, "a=ptime:");
    d.spacingNs = (ptimeMs > 0 ? ptimeMs : 1.0) * 1e6;
  } else if (text.find("smpte291/") != std::string::npos) {
    // Ancillary data: a picture's few packets leave together at its time.
    d.spacingNs = 0;
  } else {
    double rate = sdpNumber(text, "exactframerate=");
    if (rate <= 0) rate = 25;
    // ST 2110-21 narrow senders spread a frame's packets over its active
    // part (96 % of the frame period).
    const double frameNs = 1e9 / rate;
    d.spacingNs = packetsPerFrame ? 0.96 * frameNs / packetsPerFrame : 0;
  }
  d.ok = true;
  return d;
}

struct Chunk {
  uint8_t* data = nullptr;
  uint16_t* sizes = nullptr;
  uint64_t time = 0;
};

// Whether output streams send with segmentation offload (a test seam).
std::atomic<bool> g_segmentOffload{true};

struct OutStream {
  int fd = -1;
  sockaddr_in destination{};
  sockaddr_in local{};
  double spacingNs = 0;
  uint32_t strides = 0;
  uint16_t stride = 0;
  std::vector<Chunk> chunks;  // every chunk of every block, in order

  std::mutex lock;
  std::condition_variable wake;
  size_t next = 0;            // the next chunk to hand out
  int filling = -1;           // the chunk handed out and not committed
  std::deque<size_t> queued;  // committed, in order
  bool sending = false;       // the front chunk is leaving
  bool stop = false;
  bool failed = false;
  std::vector<bool> busy;     // handed out, queued or leaving
  rmax_out_stats stats{};
  std::thread pacer;

  ~OutStream()
  {
    {
      std::lock_guard<std::mutex> g(lock);
      stop = true;
    }
    wake.notify_all();
    if (pacer.joinable()) pacer.join();
    if (fd >= 0) close(fd);
  }

  void run();
};

// Waits until the clock reads at least due (or the stream stops); false
// when stopped. Sleeps on the monotonic clock in pieces, since the chosen
// clock may be a user clock.
// How far ahead of its time a packet may leave, so that packets go out in
// batches rather than one a wake-up.
constexpr uint64_t kBatchWindowNs = 40000;

bool waitUntil(OutStream& s, std::unique_lock<std::mutex>& g, uint64_t due)
{
  for (;;) {
    if (s.stop) return false;
    const uint64_t now = nowNs();
    if (now >= due) return true;
    const uint64_t left = due - now;
    if (left > 200000) {
      s.wake.wait_for(g, std::chrono::nanoseconds(std::min<uint64_t>(left - 100000, 50000000)));
    } else {
      g.unlock();
      timespec ts{0, (long)(left > 60000 ? left - 50000 : 0)};
      if (ts.tv_nsec) nanosleep(&ts, nullptr);
      else std::this_thread::yield();
      g.lock();
    }
  }
}

// One message of a batch: a run of equal packets the kernel cuts apart
// (UDP_SEGMENT), or a single packet.
struct OutMessage {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))];
};

// The kernel takes at most 64 segments a send, and their sum must fit one
// IP datagram.
constexpr uint32_t kMaxSegments = 64;
constexpr size_t kMaxGsoBytes = 65000;

void OutStream::run()
{
  std::vector<mmsghdr> msgs(strides);
  std::vector<iovec> iov(strides);
  std::vector<OutMessage> control(strides);
  // Segmentation offload: on loopback it makes a 2160p frame's send four
  // times cheaper. Dropped for good when the socket refuses it.
  bool gso = true;
  std::unique_lock<std::mutex> g(lock);
  for (;;) {
    wake.wait(g, [&] { return stop || !queued.empty(); });
    if (stop) return;
    const size_t k = queued.front();
    const Chunk c = chunks[k];
    if (c.time && !waitUntil(*this, g, c.time)) return;
    if (queued.empty() || queued.front() != k) continue;  // cancelled meanwhile
    sending = true;
    // A chunk taken up late keeps its spacing, a little later, rather than
    // leaving in a burst.
    const uint64_t start = std::max(c.time, nowNs());
    uint32_t i = 0;
    bool error = false;
    while (i < strides && !stop) {
      // Every packet due within the next window leaves in one call: a
      // syscall and a wake-up a packet cannot keep 2160p's 432,000 packets
      // a second, and a window's early start is well inside the receivers'
      // buffers.
      const uint64_t horizon = nowNs() + kBatchWindowNs;
      uint32_t n = 0;
      while (i + n < strides && (spacingNs <= 0 || start + (uint64_t)((i + n) * spacingNs) <= horizon)) {
        const uint32_t p = i + n;
        if (c.sizes[p] == 0) break;
        iov[n].iov_base = c.data + (size_t)p * stride;
        iov[n].iov_len = c.sizes[p];
        ++n;
      }
      if (i + n < strides && n == 0 && c.sizes[i] == 0) break;  // a shorter chunk ends here
      if (n) {
        g.unlock();
        // Group the packets: a run of one size, ended by a shorter one,
        // goes as one message.
        uint32_t m = 0;
        for (uint32_t a = 0; a < n;) {
          uint32_t b = a + 1;
          const size_t size = iov[a].iov_len;
          size_t bytes = size;
          if (gso && g_segmentOffload.load(std::memory_order_relaxed)) {
            const uint32_t most = (uint32_t)std::min<size_t>(kMaxSegments, kMaxGsoBytes / size);
            while (b < n && b - a < most && iov[b].iov_len <= size && bytes + iov[b].iov_len <= kMaxGsoBytes) {
              bytes += iov[b].iov_len;
              if (iov[b++].iov_len < size) break;
            }
          }
          msghdr& h = msgs[m].msg_hdr;
          memset(&h, 0, sizeof(h));
          h.msg_name = &destination;
          h.msg_namelen = sizeof(destination);
          h.msg_iov = &iov[a];
          h.msg_iovlen = b - a;
          if (b - a > 1) {
            h.msg_control = control[m].control;
            h.msg_controllen = sizeof(control[m].control);
            cmsghdr* cm = CMSG_FIRSTHDR(&h);
            cm->cmsg_level = SOL_UDP;
            cm->cmsg_type = UDP_SEGMENT;
            cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const uint16_t segment = (uint16_t)size;
            memcpy(CMSG_DATA(cm), &segment, sizeof(segment));
          }
          ++m;
          a = b;
        }
        uint32_t sent = 0;
        while (sent < m) {
          const int r = sendmmsg(fd, msgs.data() + sent, m - sent, 0);
          if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS || errno == EAGAIN) {
              std::this_thread::yield();
              continue;
            }
            if (gso && msgs[sent].msg_hdr.msg_iovlen > 1 && (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT)) {
              // No offload here: the rest of this batch, and every later
              // one, a packet a message.
              gso = false;
              uint32_t rest = 0;
              for (uint32_t q = sent; q < m; ++q) rest += (uint32_t)msgs[q].msg_hdr.msg_iovlen;
              const iovec* first = msgs[sent].msg_hdr.msg_iov;
              for (uint32_t q = 0; q < rest; ++q) {
                msghdr& h = msgs[sent + q].msg_hdr;
                memset(&h, 0, sizeof(h));
                h.msg_name = &destination;
                h.msg_namelen = sizeof(destination);
                h.msg_iov = const_cast<iovec*>(first + q);
                h.msg_iovlen = 1;
              }
              m = sent + rest;
              continue;
            }
            error = true;
            break;
          }
          sent += (uint32_t)r;
        }
        g.lock();
        for (uint32_t q = 0; q < sent; ++q) stats.packets_sent += msgs[q].msg_hdr.msg_iovlen;
        i += n;
        if (error) break;
      } else {
        const uint64_t due = start + (uint64_t)(i * spacingNs);
        if (!waitUntil(*this, g, due)) break;
      }
    }
    sending = false;
    if (!queued.empty() && queued.front() == k) queued.pop_front();
    busy[k] = false;
    if (error) {
      failed = true;
      ++stats.send_errors;
    } else {
      ++stats.chunks_sent;
    }
    wake.notify_all();
  }
}

struct InFlow {
  int fd = -1;
  rmax_in_flow_attr attr{};
  // The kernel's arrival time of the oldest datagram waiting (looked at,
  // not taken): the flows are read in arrival order by it.
  bool headKnown = false;
  uint64_t headNs = 0;
};

// Looks at the flow's oldest waiting datagram for its arrival time; false
// when none waits.
bool peekHead(InFlow& f)
{
  if (f.headKnown) return true;
  uint8_t byte;
  iovec v{&byte, 1};
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(timespec))];
  msghdr m{};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  if (recvmsg(f.fd, &m, MSG_PEEK | MSG_DONTWAIT) < 0) return false;
  f.headNs = 0;  // no stamp: taken first
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec t;
      memcpy(&t, CMSG_DATA(c), sizeof t);
      f.headNs = (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
    }
  f.headKnown = true;
  return true;
}

struct InStream {
  uint32_t elements = 0;
  uint16_t dataStride = 0, hdrStride = 0, hdrSize = 0, dataMax = 0;
  std::vector<uint8_t> data, hdr;  // only when the caller gave no memory
  uint8_t* dataBase = nullptr;
  uint8_t* hdrBase = nullptr;
  std::vector<rmax_in_packet_info> info;
  std::vector<InFlow> flows;
  size_t pos = 0;
  std::mutex lock;
  ~InStream()
  {
    for (InFlow& f : flows)
      if (f.fd >= 0) close(f.fd);
  }
};

std::mutex g_streamsLock;
std::map<rmax_stream_id, std::shared_ptr<OutStream>> g_out;
std::map<rmax_stream_id, std::shared_ptr<InStream>> g_in;
rmax_stream_id g_nextId = 1;

std::shared_ptr<OutStream> findOut(rmax_stream_id id)
{
  std::lock_guard<std::mutex> g(g_streamsLock);
  auto it = g_out.find(id);
  return it == g_out.end() ? nullptr : it->second;
}

std::shared_ptr<InStream> findIn(rmax_stream_id id)
{
  std::lock_guard<std::mutex> g(g_streamsLock);
  auto it = g_in.find(id);
  return it == g_in.end() ? nullptr : it->second;
}

void bigBuffers(int fd, int option)
{
  // As large as the system lets us: a 2160p frame is 17,280 packets.
  // Past the system's limit when we may (SO_*BUFFORCE needs CAP_NET_ADMIN).
  int size = 64 << 20;
  const int force = option == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
  if (setsockopt(fd, SOL_SOCKET, force, &size, sizeof(size)) != 0)
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size));
}

bool isMulticast(in_addr a) { return (ntohl(a.s_addr) & 0xF0000000u) == 0xE0000000u; }

}  // namespace

extern "C" {

int rmax_get_version(uint32_t* major, uint32_t* minor, uint32_t* release, uint32_t* build)
{
  if (!major || !minor || !release || !build) return RMAX_ERR_INVALID_PARAM_1;
  *major = 1;
  *minor = 61;
  *release = 23;
  *build = 0;
  return RMAX_OK;
}

const char* rmax_get_version_string(void) { return "1.61.23 (UDP sockets)"; }

int rmax_init_version(uint32_t major, uint32_t minor, rmax_init_config*)
{
  if (major != 1 || minor > 61) return RMAX_ERR_INVALID_PARAM_1;
  g_initialised = true;
  return RMAX_OK;
}

int rmax_init(const rmax_lib_version* version)
{
  if (!version) return RMAX_ERR_INVALID_PARAM_1;
  return rmax_init_version(version->major, version->minor, version->config);
}

int rmax_cleanup(void)
{
  g_initialised = false;
  return RMAX_OK;
}

int rmax_device_get_caps(const struct in_addr*, uint64_t* caps)
{
  if (caps) *caps = 0;
  return RMAX_OK;
}

int rmx_init_user_clock_v1(rmx_user_clock_params* params)
{
  if (!params) return RMAX_ERR_INVALID_PARAM_1;
  params->handler = nullptr;
  params->context = nullptr;
  return RMAX_OK;
}

int rmx_set_user_clock_handler_v1(rmx_user_clock_params* params, rmx_user_clock_handler handler)
{
  if (!params || !handler) return RMAX_ERR_INVALID_PARAM_1;
  params->handler = handler;
  return RMAX_OK;
}

int rmx_use_user_clock_v1(rmx_user_clock_params* params)
{
  if (!params || !params->handler) return RMAX_ERR_INVALID_PARAM_1;
  std::lock_guard<std::mutex> g(g_clockLock);
  g_userClock = params->handler;
  g_userContext = params->context;
  g_ptpAsked = false;
  return RMAX_OK;
}

int rmx_retrieve_device_iface_v1(rmx_device_iface* device, const rmx_ip_address* address)
{
  if (!device || !address || address->family != AF_INET) return RMAX_ERR_INVALID_PARAM_1;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return RMAX_ERR_NO_MEMORY;
  int r = 28;  // no device
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (a->sin_addr.s_addr != address->address.s_addr) continue;
    snprintf(device->name, sizeof(device->name), "%s", i->ifa_name);
    device->address = a->sin_addr;
    r = RMAX_OK;
    break;
  }
  freeifaddrs(list);
  return r;
}

int rmx_init_ptp_clock_v1(rmx_ptp_clock_params* params)
{
  if (!params) return RMAX_ERR_INVALID_PARAM_1;
  memset(params, 0, sizeof(*params));
  return RMAX_OK;
}

int rmx_set_ptp_clock_device_v1(rmx_ptp_clock_params* params, const rmx_device_iface* device)
{
  if (!params || !device) return RMAX_ERR_INVALID_PARAM_1;
  params->device = *device;
  params->set = 1;
  return RMAX_OK;
}

// No adapter here keeps a PTP clock: the request is noted and the clock
// check reports it.
int rmx_use_ptp_clock_v1(rmx_ptp_clock_params* params)
{
  if (!params || !params->set) return RMAX_ERR_INVALID_PARAM_1;
  g_ptpAsked = true;
  return RMAX_OK;
}

int rmx_check_clock_steady_v1(void) { return g_ptpAsked ? RMAX_ERR_UNSUPPORTED_PTP_RT_CLOCK_DEVICE : RMAX_OK; }

int rmax_get_time(int, uint64_t* ns)
{
  if (!ns) return RMAX_ERR_INVALID_PARAM_2;
  *ns = nowNs();
  return RMAX_OK;
}

int rmax_out_create_stream_ex(rmax_out_stream_params* p, rmax_stream_id* id)
{
  if (!p || !id) return RMAX_ERR_INVALID_PARAM_1;
  const rmax_buffer_attr* b = p->buffer_attr;
  if (!b || !b->mem_block_array || !b->mem_block_array_len || !b->chunk_size_in_strides || !b->data_stride_size)
    return RMAX_ERR_INVALID_PARAM_2;
  const Destination d = parseSdp(p->sdp_chr, p->num_packets_per_frame ? p->num_packets_per_frame
                                                                      : b->chunk_size_in_strides);
  if (!d.ok) return RMAX_ERR_INVALID_PARAM_1;
  auto s = std::make_shared<OutStream>();
  s->destination = d.address;
  s->spacingNs = d.spacingNs;
  s->strides = b->chunk_size_in_strides;
  s->stride = b->data_stride_size;
  for (size_t k = 0; k < b->mem_block_array_len; ++k) {
    const rmax_mem_block& m = b->mem_block_array[k];
    if (!m.data_ptr || !m.data_size_arr || !m.chunks_num) return RMAX_ERR_INVALID_PARAM_2;
    for (size_t c = 0; c < m.chunks_num; ++c) {
      Chunk ch;
      ch.data = static_cast<uint8_t*>(m.data_ptr) + c * (size_t)s->strides * s->stride;
      ch.sizes = m.data_size_arr + c * s->strides;
      for (uint32_t i = 0; i < s->strides; ++i)
        if (ch.sizes[i] > s->stride) return RMAX_ERR_INVALID_PARAM_2;
      s->chunks.push_back(ch);
    }
  }
  s->busy.assign(s->chunks.size(), false);
  s->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s->fd < 0) return RMAX_ERR_NO_MEMORY;
  bigBuffers(s->fd, SO_SNDBUF);
  if (p->qos && p->qos->dscp) {
    int tos = p->qos->dscp << 2;
    setsockopt(s->fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
  }
  if (isMulticast(d.address.sin_addr)) {
    unsigned char ttl = 64, loop = 1;
    setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(p->source_port_arr && p->source_port_arr_sz ? p->source_port_arr[0] : 0);
  if (bind(s->fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return RMAX_ERR_INVALID_PARAM_3;
  socklen_t len = sizeof(s->local);
  getsockname(s->fd, reinterpret_cast<sockaddr*>(&s->local), &len);
  s->pacer = std::thread(&OutStream::run, s.get());
  std::lock_guard<std::mutex> g(g_streamsLock);
  *id = g_nextId++;
  g_out[*id] = s;
  return RMAX_OK;
}

int rmax_out_create_stream(const char* sdp, rmax_buffer_attr* buffer, rmax_qos_attr* qos, uint64_t packets,
                           uint32_t index, rmax_stream_id* id)
{
  rmax_out_stream_params p{};
  p.sdp_chr = sdp;
  p.buffer_attr = buffer;
  p.qos = qos;
  p.num_packets_per_frame = (uint32_t)packets;
  p.media_block_index = index;
  return rmax_out_create_stream_ex(&p, id);
}

int rmax_out_query_address(rmax_stream_id id, uint32_t, struct sockaddr_in* local, struct sockaddr_in* destination)
{
  auto s = findOut(id);
  if (!s) return RMAX_ERR_INVALID_PARAM_1;
  if (local) *local = s->local;
  if (destination) *destination = s->destination;
  return RMAX_OK;
}

int rmax_out_get_next_chunk(rmax_stream_id id, void** data, void** header)
{
  auto s = findOut(id);
  if (!s || !data) return RMAX_ERR_INVALID_PARAM_1;
  std::lock_guard<std::mutex> g(s->lock);
  if (s->failed) return RMAX_ERR_HW_COMPLETION_ISSUE;
  if (s->filling >= 0) {  // taken again without a commit: the same chunk
    *data = s->chunks[(size_t)s->filling].data;
    if (header) *header = nullptr;
    return RMAX_OK;
  }
  const size_t k = s->next;
  if (s->busy[k]) return RMAX_ERR_NO_FREE_CHUNK;
  s->busy[k] = true;
  s->filling = (int)k;
  s->next = (k + 1) % s->chunks.size();
  *data = s->chunks[k].data;
  if (header) *header = nullptr;
  return RMAX_OK;
}

int rmax_out_get_next_chunk_dynamic(rmax_stream_id id, void** data, void** header, size_t strides, uint16_t*,
                                    uint16_t*)
{
  auto s = findOut(id);
  if (s && strides > s->strides) return RMAX_ERR_INVALID_PARAM_3;
  return rmax_out_get_next_chunk(id, data, header);
}

namespace {
// Timed commits to refuse as late, by destination port (a test seam).
std::mutex g_lateLock;
std::map<uint16_t, uint32_t> g_late;

bool takeLate(const sockaddr_in& destination)
{
  std::lock_guard<std::mutex> g(g_lateLock);
  auto it = g_late.find(ntohs(destination.sin_port));
  if (it == g_late.end() || it->second == 0) return false;
  if (--it->second == 0) g_late.erase(it);
  return true;
}
}  // namespace

int rmax_test_refuse_commits(uint16_t destination_port, uint32_t count)
{
  std::lock_guard<std::mutex> g(g_lateLock);
  if (count) g_late[destination_port] = count;
  else g_late.erase(destination_port);
  return RMAX_OK;
}

int rmax_test_segment_offload(int on)
{
  g_segmentOffload = on != 0;
  return RMAX_OK;
}

int rmax_test_refusals_left(uint16_t destination_port)
{
  std::lock_guard<std::mutex> g(g_lateLock);
  auto it = g_late.find(destination_port);
  return it == g_late.end() ? 0 : (int)it->second;
}

int rmax_out_commit(rmax_stream_id id, uint64_t time_ns, int)
{
  auto s = findOut(id);
  if (!s) return RMAX_ERR_INVALID_PARAM_1;
  std::lock_guard<std::mutex> g(s->lock);
  if (s->failed) return RMAX_ERR_HW_COMPLETION_ISSUE;
  if (s->filling < 0) return RMAX_ERR_NO_CHUNK_TO_SEND;
  // A time more than a millisecond past cannot be kept.
  if (time_ns && (time_ns + 1000000 < nowNs() || takeLate(s->destination))) return RMAX_ERR_INVALID_PARAM_2;
  if (s->queued.size() >= kMaxQueued) return RMAX_ERR_HW_SEND_QUEUE_FULL;
  s->chunks[(size_t)s->filling].time = time_ns;
  s->queued.push_back((size_t)s->filling);
  s->filling = -1;
  s->wake.notify_all();
  return RMAX_OK;
}

int rmax_out_skip_chunks(rmax_stream_id id, uint64_t chunks)
{
  auto s = findOut(id);
  if (!s) return RMAX_ERR_INVALID_PARAM_1;
  std::lock_guard<std::mutex> g(s->lock);
  if (s->filling >= 0) {
    s->busy[(size_t)s->filling] = false;
    s->filling = -1;
  }
  // Moves the hand-out point on, over chunks not in use.
  for (uint64_t i = 0; i < chunks % s->chunks.size(); ++i) s->next = (s->next + 1) % s->chunks.size();
  return RMAX_OK;
}

int rmax_out_cancel_unsent_chunks(rmax_stream_id id)
{
  auto s = findOut(id);
  if (!s) return RMAX_ERR_INVALID_PARAM_1;
  std::lock_guard<std::mutex> g(s->lock);
  while (!s->queued.empty()) {
    const size_t k = s->queued.back();
    if (s->sending && s->queued.size() == 1) break;  // the one leaving goes on
    s->busy[k] = false;
    s->queued.pop_back();
    ++s->stats.chunks_cancelled;
  }
  if (s->filling >= 0) {
    s->busy[(size_t)s->filling] = false;
    s->filling = -1;
  }
  s->wake.notify_all();
  return RMAX_OK;
}

int rmax_out_destroy_stream(rmax_stream_id id)
{
  std::shared_ptr<OutStream> s;
  {
    std::lock_guard<std::mutex> g(g_streamsLock);
    auto it = g_out.find(id);
    if (it == g_out.end()) return RMAX_ERR_INVALID_PARAM_1;
    {
      std::lock_guard<std::mutex> sg(it->second->lock);
      if (!it->second->queued.empty()) return RMAX_ERR_BUSY;
    }
    s = it->second;
    g_out.erase(it);
  }
  s.reset();  // stops and joins the pacer
  return RMAX_OK;
}

int rmax_out_get_stats(rmax_stream_id id, rmax_out_stats* stats)
{
  auto s = findOut(id);
  if (!s || !stats) return RMAX_ERR_INVALID_PARAM_1;
  std::lock_guard<std::mutex> g(s->lock);
  *stats = s->stats;
  return RMAX_OK;
}

int rmax_in_query_buffer_size(int, const struct sockaddr_in*, rmax_in_buffer_attr* b, size_t* payload, size_t* header)
{
  if (!b || !b->attr_data || !b->num_of_elements || !b->attr_data->max_size) return RMAX_ERR_INVALID_PARAM_3;
  b->attr_data->stride_size = (uint16_t)((b->attr_data->max_size + 63) / 64 * 64);
  if (payload) *payload = (size_t)b->attr_data->stride_size * b->num_of_elements;
  size_t h = 0;
  if (b->attr_hdr && b->attr_hdr->max_size) {
    b->attr_hdr->stride_size = (uint16_t)((b->attr_hdr->max_size + 63) / 64 * 64);
    h = (size_t)b->attr_hdr->stride_size * b->num_of_elements;
  }
  if (header) *header = h;
  return RMAX_OK;
}

int rmax_in_create_stream(int, const struct sockaddr_in*, rmax_in_buffer_attr* b, int, uint64_t, rmax_stream_id* id)
{
  if (!id) return RMAX_ERR_INVALID_PARAM_1;
  size_t payload = 0, header = 0;
  const int r = rmax_in_query_buffer_size(0, nullptr, b, &payload, &header);
  if (r) return r;
  auto s = std::make_shared<InStream>();
  s->elements = b->num_of_elements;
  s->dataStride = b->attr_data->stride_size;
  s->dataMax = b->attr_data->max_size;
  if (header) {
    s->hdrStride = b->attr_hdr->stride_size;
    s->hdrSize = b->attr_hdr->max_size;
  }
  // The caller's blocks when it gave them large enough, as Rivermax does.
  if (b->attr_data->ptr && b->attr_data->sz >= payload) {
    s->dataBase = static_cast<uint8_t*>(b->attr_data->ptr);
  } else {
    s->data.resize(payload);
    s->dataBase = s->data.data();
    b->attr_data->ptr = s->dataBase;
    b->attr_data->sz = payload;
  }
  if (header) {
    if (b->attr_hdr->ptr && b->attr_hdr->sz >= header) {
      s->hdrBase = static_cast<uint8_t*>(b->attr_hdr->ptr);
    } else {
      s->hdr.resize(header);
      s->hdrBase = s->hdr.data();
      b->attr_hdr->ptr = s->hdrBase;
      b->attr_hdr->sz = header;
    }
  }
  s->info.resize(s->elements);
  std::lock_guard<std::mutex> g(g_streamsLock);
  *id = g_nextId++;
  g_in[*id] = s;
  return RMAX_OK;
}

int rmax_in_attach_flow(rmax_stream_id id, const rmax_in_flow_attr* flow)
{
  auto s = findIn(id);
  if (!s || !flow) return RMAX_ERR_INVALID_PARAM_1;
  InFlow f;
  f.attr = *flow;
  f.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (f.fd < 0) return RMAX_ERR_NO_MEMORY;
  int one = 1;
  setsockopt(f.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  setsockopt(f.fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
  bigBuffers(f.fd, SO_RCVBUF);
  sockaddr_in bindTo{};
  bindTo.sin_family = AF_INET;
  bindTo.sin_port = flow->local_addr.sin_port;
  bindTo.sin_addr = flow->local_addr.sin_addr;
  if (bind(f.fd, reinterpret_cast<sockaddr*>(&bindTo), sizeof(bindTo)) != 0) {
    close(f.fd);
    return RMAX_ERR_INVALID_PARAM_2;
  }
  if (isMulticast(flow->local_addr.sin_addr)) {
    ip_mreq m{};
    m.imr_multiaddr = flow->local_addr.sin_addr;
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    setsockopt(f.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));
  }
  if (flow->remote_addr.sin_addr.s_addr || flow->remote_addr.sin_port) {
    // Only the named source's packets.
    sockaddr_in peer = flow->remote_addr;
    peer.sin_family = AF_INET;
    if (peer.sin_port && connect(f.fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
      close(f.fd);
      return RMAX_ERR_INVALID_PARAM_2;
    }
  }
  std::lock_guard<std::mutex> g(s->lock);
  s->flows.push_back(f);
  return RMAX_OK;
}

int rmax_in_detach_flow(rmax_stream_id id, const rmax_in_flow_attr* flow)
{
  auto s = findIn(id);
  if (!s || !flow) return RMAX_ERR_INVALID_PARAM_1;
  std::lock_guard<std::mutex> g(s->lock);
  for (size_t i = 0; i < s->flows.size(); ++i) {
    const rmax_in_flow_attr& a = s->flows[i].attr;
    if (a.flow_id == flow->flow_id && a.local_addr.sin_port == flow->local_addr.sin_port &&
        a.local_addr.sin_addr.s_addr == flow->local_addr.sin_addr.s_addr) {
      close(s->flows[i].fd);
      s->flows.erase(s->flows.begin() + (long)i);
      return RMAX_OK;
    }
  }
  return RMAX_ERR_INVALID_PARAM_2;
}

// Datagrams read from one flow a call; while another flow has some waiting.
constexpr size_t kBatch = 64, kBatchBehind = 16;

int rmax_in_get_next_chunk(rmax_stream_id id, size_t minPackets, size_t maxPackets, int timeoutUs, int,
                           rmax_in_completion* out)
{
  auto s = findIn(id);
  if (!s || !out) return RMAX_ERR_INVALID_PARAM_1;
  std::lock_guard<std::mutex> g(s->lock);
  memset(out, 0, sizeof(*out));
  if (maxPackets == 0 || maxPackets > s->elements) maxPackets = s->elements;
  if (minPackets > maxPackets) minPackets = maxPackets;
  if (s->pos + maxPackets > s->elements) s->pos = 0;
  const size_t base = s->pos;
  const uint32_t split = s->hdrStride ? s->hdrSize : 0;
  size_t got = 0;
  bool waited = false;
  for (;;) {
    // In arrival order across the flows, as one adapter queue hands them:
    // the flow whose oldest datagram came first is read next, a few at a
    // time while another flow waits, so no flow runs ahead of the others
    // (sound of a backlog of pictures) by more than one such batch.
    while (got < maxPackets) {
      InFlow* next = nullptr;
      bool others = false;
      for (InFlow& f : s->flows) {
        if (!peekHead(f)) continue;
        if (next) others = true;
        if (!next || f.headNs < next->headNs) next = &f;
      }
      if (!next) break;
      const InFlow& f = *next;
      next->headKnown = false;
      const size_t want = std::min<size_t>(others ? kBatchBehind : kBatch, maxPackets - got);
      mmsghdr msgs[kBatch];
      iovec iov[kBatch][2];
      memset(msgs, 0, sizeof(msgs[0]) * want);
      for (size_t k = 0; k < want; ++k) {
        const size_t slot = base + got + k;
        // With a split the first bytes go to the header area, the rest to
        // the payload area, directly.
        int n = 0;
        if (split) iov[k][n++] = {s->hdrBase + slot * s->hdrStride, split};
        iov[k][n++] = {s->dataBase + slot * s->dataStride, s->dataMax};
        msgs[k].msg_hdr.msg_iov = iov[k];
        msgs[k].msg_hdr.msg_iovlen = (size_t)n;
      }
      const int r = recvmmsg(f.fd, msgs, (unsigned)want, MSG_DONTWAIT, nullptr);
      if (r <= 0) break;  // a socket error: the next call looks again
      const uint64_t now = nowNs();
      for (int k = 0; k < r; ++k) {
        rmax_in_packet_info& pi = s->info[base + got];
        const uint32_t len = msgs[k].msg_len;
        // A packet longer than its stride comes with no bytes at all.
        const bool cut = (msgs[k].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        pi.hdr_size = (uint16_t)(cut ? 0 : split ? std::min<uint32_t>(len, split) : 0);
        pi.data_size = (uint16_t)(cut || len <= pi.hdr_size ? 0 : len - pi.hdr_size);
        pi.flow_id = f.attr.flow_id;
        pi.timestamp = now;
        ++got;
      }
    }
    if (got >= std::max<size_t>(minPackets, 1) || got >= maxPackets) break;
    if (timeoutUs <= 0 || waited || s->flows.empty()) break;
    std::vector<pollfd> fds;
    for (const InFlow& f : s->flows) fds.push_back({f.fd, POLLIN, 0});
    const int r = poll(fds.data(), fds.size(), std::max(1, timeoutUs / 1000));
    if (r < 0 && errno == EINTR) return RMAX_SIGNAL;
    waited = true;
    if (r <= 0) break;
  }
  out->chunk_size = (uint32_t)got;
  out->data_ptr = s->dataBase + base * s->dataStride;
  out->hdr_ptr = split ? s->hdrBase + base * s->hdrStride : nullptr;
  out->packet_info_arr = s->info.data() + base;
  if (got) {
    out->timestamp_first = s->info[base].timestamp;
    out->timestamp_last = s->info[base + got - 1].timestamp;
  }
  s->pos = base + got;
  return RMAX_OK;
}

int rmax_in_destroy_stream(rmax_stream_id id)
{
  std::lock_guard<std::mutex> g(g_streamsLock);
  return g_in.erase(id) ? RMAX_OK : RMAX_ERR_INVALID_PARAM_1;
}

int rmax_register_memory(void*, size_t, struct in_addr, uint32_t*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmax_deregister_memory(void*, struct in_addr) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmax_out_create_gen_stream(void*, rmax_stream_id*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmax_out_modify_gen_stream_rate(rmax_stream_id, void*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmax_out_query_chunk_num(rmax_stream_id, size_t*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmax_out_commit_chunk(rmax_stream_id, uint64_t, void*, uint64_t) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmax_out_commit_chunk_to(rmax_stream_id, uint64_t, void*, uint64_t, void*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmax_get_event_channel(rmax_stream_id, int*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmax_request_notification(rmax_stream_id, void*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmx_input_init_chunk_handle_v1(void*, rmax_stream_id) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmx_input_get_next_chunk_v1(void*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmx_input_get_chunk_completion_v1(void*) { return RMAX_ERR_NOT_IMPLEMENTED; }
int rmx_input_get_packet_info_v1(void*, size_t) { return RMAX_ERR_NOT_IMPLEMENTED; }

}  // extern "C"
