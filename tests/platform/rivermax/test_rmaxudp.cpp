// Our Rivermax layer on loopback: output chunks leave at their time, spread
// over the frame; the statuses callers act on; input packets split at 20
// bytes with the flow of their destination and an arrival time; the clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopbackport.h"
#include "rmaxudp.h"

namespace {

uint64_t tai()
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec + 37000000000ull;
}

sockaddr_in loopback(uint16_t port)
{
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

struct Listener {
  explicit Listener(uint16_t p) : port(p)
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~Listener() { close(fd); }
  // One datagram and its arrival time (TAI), or length -1.
  std::pair<int, uint64_t> next(uint8_t* buf, size_t n)
  {
    const ssize_t r = recv(fd, buf, n, 0);
    return {(int)r, tai()};
  }
  uint16_t port;
  int fd = -1;
  bool bound = false;
};

// A stream of 10-packet chunks (5 of them) to a loopback port, paced as
// 25 frames a second.
struct Out {
  explicit Out(uint16_t port, const char* media = "video", const char* host = "127.0.0.1")
  {
    sdp = std::string("v=0\r\nm=") + media + " " + std::to_string(port) + " RTP/AVP 96\r\nc=IN IP4 " + host +
          "/64\r\na=fmtp:96 sampling=YCbCr-4:2:2; width=8; height=10; exactframerate=25; depth=10;\r\n";
    data.assign(5 * 10 * 64, 0);
    sizes.assign(5 * 10, 0);
    for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = (uint16_t)(20 + i % 10);
    for (int b = 0; b < 5; ++b) {
      blocks[b].data_ptr = data.data() + b * 10 * 64;
      blocks[b].data_size_arr = sizes.data() + b * 10;
      blocks[b].chunks_num = 1;
    }
    attr.chunk_size_in_strides = 10;
    attr.mem_block_array = blocks;
    attr.mem_block_array_len = 5;
    attr.data_stride_size = 64;
    rmax_out_stream_params p{};
    p.sdp_chr = sdp.c_str();
    p.buffer_attr = &attr;
    p.num_packets_per_frame = 10;
    status = rmax_out_create_stream_ex(&p, &id);
  }
  ~Out()
  {
    if (status == 0) {
      rmax_out_cancel_unsent_chunks(id);
      for (int i = 0; i < 1000 && rmax_out_destroy_stream(id) == RMAX_ERR_BUSY; ++i) rmax_out_cancel_unsent_chunks(id);
    }
  }
  std::string sdp;
  std::vector<uint8_t> data;
  std::vector<uint16_t> sizes;
  rmax_mem_block blocks[5]{};
  rmax_buffer_attr attr{};
  rmax_stream_id id = 0;
  int status = -1;
};

TEST(RmaxClock, TaiUnlessAUserClockIsUsed)
{
  uint64_t t = 0;
  ASSERT_EQ(rmax_get_time(0, &t), 0);
  EXPECT_NEAR((double)t, (double)tai(), 50e6);
  rmx_user_clock_params u{};
  ASSERT_EQ(rmx_init_user_clock_v1(&u), 0);
  ASSERT_EQ(rmx_set_user_clock_handler_v1(&u, [](void*) -> uint64_t { return 123456789; }), 0);
  ASSERT_EQ(rmx_use_user_clock_v1(&u), 0);
  ASSERT_EQ(rmax_get_time(0, &t), 0);
  EXPECT_EQ(t, 123456789u);
  ASSERT_EQ(rmx_set_user_clock_handler_v1(&u, [](void*) -> uint64_t { return tai(); }), 0);
  ASSERT_EQ(rmx_use_user_clock_v1(&u), 0);
  EXPECT_EQ(rmx_check_clock_steady_v1(), 0);
}

TEST(RmaxOut, ChunkLeavesAtItsTimeSpreadOverTheFrame)
{
  Listener l(lumrixtest::leasedUdpPorts());
  ASSERT_TRUE(l.bound);
  Out o(l.port);
  ASSERT_EQ(o.status, 0);
  void* chunk = nullptr;
  ASSERT_EQ(rmax_out_get_next_chunk(o.id, &chunk, nullptr), 0);
  for (int i = 0; i < 10; ++i) memset(static_cast<uint8_t*>(chunk) + i * 64, 'a' + i, 64);
  const uint64_t at = tai() + 100000000;  // 100 ms from now
  ASSERT_EQ(rmax_out_commit(o.id, at, 0), 0);
  uint8_t buf[256];
  uint64_t first = 0, last = 0;
  for (int i = 0; i < 10; ++i) {
    auto r = l.next(buf, sizeof(buf));
    ASSERT_EQ(r.first, 20 + i) << "packet " << i << " with its own length";
    EXPECT_EQ(buf[0], 'a' + i);
    if (i == 0) first = r.second;
    last = r.second;
  }
  EXPECT_GE(first + 200000, at) << "not before its time";
  // 10 packets over 96 % of 40 ms: the last one 9/10 of 38.4 ms after the first.
  EXPECT_GE((double)(last - first), 0.8 * 0.9 * 38.4e6);
  // The counters follow the last send call: a bounded wait for them.
  rmax_out_stats st{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rmax_out_get_stats(o.id, &st) == 0 && st.chunks_sent == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(st.chunks_sent, 1u);
  EXPECT_EQ(st.packets_sent, 10u);
}

TEST(RmaxOut, StatusesCallersActOn)
{
  Listener l(lumrixtest::leasedUdpPorts());
  Out o(l.port);
  ASSERT_EQ(o.status, 0);
  void* chunk = nullptr;
  // Commit without a chunk taken: 23.
  EXPECT_EQ(rmax_out_commit(o.id, 0, 0), RMAX_ERR_NO_CHUNK_TO_SEND);
  // A time already past: 352, and the chunk stays ours.
  ASSERT_EQ(rmax_out_get_next_chunk(o.id, &chunk, nullptr), 0);
  EXPECT_EQ(rmax_out_commit(o.id, tai() - 50000000, 0), RMAX_ERR_INVALID_PARAM_2);
  // Every chunk waiting for a time far ahead: the sixth is not free (22).
  for (int i = 0; i < 5; ++i) {
    if (i) {
      ASSERT_EQ(rmax_out_get_next_chunk(o.id, &chunk, nullptr), 0);
    }
    ASSERT_EQ(rmax_out_commit(o.id, tai() + 60000000000ull, 0), 0);
  }
  EXPECT_EQ(rmax_out_get_next_chunk(o.id, &chunk, nullptr), RMAX_ERR_NO_FREE_CHUNK);
  // Destroying with chunks queued: busy (29) until they are cancelled.
  EXPECT_EQ(rmax_out_destroy_stream(o.id), RMAX_ERR_BUSY);
  EXPECT_EQ(rmax_out_cancel_unsent_chunks(o.id), 0);
  EXPECT_EQ(rmax_out_get_next_chunk(o.id, &chunk, nullptr), 0);
  // Bad descriptions are refused.
  rmax_out_stream_params p{};
  rmax_stream_id id;
  EXPECT_EQ(rmax_out_create_stream_ex(&p, &id), RMAX_ERR_INVALID_PARAM_2);
  p.buffer_attr = &o.attr;
  p.sdp_chr = "v=0\r\nm=video 5004 RTP/AVP 96\r\n";
  EXPECT_EQ(rmax_out_create_stream_ex(&p, &id), RMAX_ERR_INVALID_PARAM_1);
}

TEST(RmaxOut, RefusedSendStopsTheStream)
{
  // A broadcast destination without the broadcast option: the socket
  // refuses, the stream answers 31 from then on.
  Out o(9, "audio", "255.255.255.255");
  ASSERT_EQ(o.status, 0);
  void* chunk = nullptr;
  ASSERT_EQ(rmax_out_get_next_chunk(o.id, &chunk, nullptr), 0);
  ASSERT_EQ(rmax_out_commit(o.id, 0, 0), 0);
  int st = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (st == 0 && std::chrono::steady_clock::now() < end) {
    rmax_out_stats s{};
    rmax_out_get_stats(o.id, &s);
    if (s.send_errors) st = rmax_out_get_next_chunk(o.id, &chunk, nullptr);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(st, RMAX_ERR_HW_COMPLETION_ISSUE);
}

// The socket under a stream, found among this process's descriptors by
// the stream's local port; -1 when none is.
int streamSocket(rmax_stream_id id)
{
  sockaddr_in local{}, dest{};
  if (rmax_out_query_address(id, 0, &local, &dest) != 0) return -1;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    int type = 0;
    socklen_t tn = sizeof type;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) continue;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tn) != 0 || type != SOCK_DGRAM) continue;
    if (a.sin_port == local.sin_port) return fd;
  }
  return -1;
}

// A socket with UDP checksums off refuses segmentation offload (the
// kernel's own rule): the stream sends the batch, and every later one, a
// packet a message, nothing lost. Beside it the same chunks with offload.
TEST(RmaxOut, SocketRefusingSegmentationSendsPacketByPacket)
{
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "offload refused" : "offload taken");
    Listener l(lumrixtest::leasedUdpPorts());
    ASSERT_TRUE(l.bound);
    // Ancillary pacing: a chunk's packets leave together, so equal ones
    // go as one segmented message where the socket takes it.
    Out o(l.port);
    ASSERT_EQ(o.status, 0);
    rmax_out_cancel_unsent_chunks(o.id);
    for (int i = 0; i < 1000 && rmax_out_destroy_stream(o.id) == RMAX_ERR_BUSY; ++i) rmax_out_cancel_unsent_chunks(o.id);
    o.sdp = "v=0\r\nm=video " + std::to_string(l.port) + " RTP/AVP 100\r\nc=IN IP4 127.0.0.1\r\n"
            "a=rtpmap:100 smpte291/90000\r\n";
    for (uint16_t& s : o.sizes) s = 60;
    rmax_out_stream_params p{};
    p.sdp_chr = o.sdp.c_str();
    p.buffer_attr = &o.attr;
    p.num_packets_per_frame = 10;
    ASSERT_EQ(rmax_out_create_stream_ex(&p, &o.id), 0);
    if (refuse) {
      const int fd = streamSocket(o.id);
      ASSERT_GE(fd, 0);
      const int one = 1;
      ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
      // The kernel's refusal itself, on a socket of the same kind.
      const int probe = socket(AF_INET, SOCK_DGRAM, 0);
      setsockopt(probe, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one);
      uint8_t two[120] = {};
      iovec v{two, sizeof two};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
      sockaddr_in to = loopback(l.port);
      msghdr m{};
      m.msg_name = &to;
      m.msg_namelen = sizeof to;
      m.msg_iov = &v;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = IPPROTO_UDP;
      c->cmsg_type = 103;  // UDP_SEGMENT
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t seg = 60;
      memcpy(CMSG_DATA(c), &seg, sizeof seg);
      EXPECT_LT(sendmsg(probe, &m, 0), 0) << "this kernel sends segments without checksums";
      close(probe);
    }
    uint8_t buf[256];
    for (int chunk = 0; chunk < 2; ++chunk) {
      void* data = nullptr;
      ASSERT_EQ(rmax_out_get_next_chunk(o.id, &data, nullptr), 0);
      for (int i = 0; i < 10; ++i) memset(static_cast<uint8_t*>(data) + i * 64, 'a' + 10 * chunk + i, 64);
      ASSERT_EQ(rmax_out_commit(o.id, 0, 0), 0);
      for (int i = 0; i < 10; ++i) {
        const auto r = l.next(buf, sizeof buf);
        ASSERT_EQ(r.first, 60) << "chunk " << chunk << " packet " << i;
        EXPECT_EQ(buf[0], 'a' + 10 * chunk + i);
        EXPECT_EQ(buf[59], 'a' + 10 * chunk + i);
      }
    }
    rmax_out_stats st{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rmax_out_get_stats(o.id, &st) == 0 && st.chunks_sent < 2 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(st.chunks_sent, 2u);
    EXPECT_EQ(st.packets_sent, 20u);
    EXPECT_EQ(st.send_errors, 0u);
  }
}

struct In {
  In()
  {
    data.max_size = data.min_size = 1500;
    hdr.max_size = hdr.min_size = 20;
    attr.num_of_elements = 1024;
    attr.attr_data = &data;
    attr.attr_hdr = &hdr;
    sockaddr_in local = loopback(0);
    status = rmax_in_create_stream(RMAX_APP_PROTOCOL_PACKET, &local, &attr, RMAX_PACKET_TIMESTAMP_SYNCED,
                                   RMAX_IN_CREATE_STREAM_INFO_PER_PACKET, &id);
  }
  ~In() { rmax_in_destroy_stream(id); }
  int attach(uint16_t port, uint32_t flow)
  {
    rmax_in_flow_attr f{};
    f.local_addr = loopback(port);
    f.flow_id = flow;
    return rmax_in_attach_flow(id, &f);
  }
  rmax_in_memblock data{}, hdr{};
  rmax_in_buffer_attr attr{};
  rmax_stream_id id = 0;
  int status = -1;
};

void sendTo(uint16_t port, const std::vector<uint8_t>& bytes)
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(port);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  close(fd);
}

TEST(RmaxIn, HeaderSplitFlowsAndArrivalTimes)
{
  In in;
  ASSERT_EQ(in.status, 0);
  const uint16_t p1 = lumrixtest::leasedUdpPorts(), p2 = lumrixtest::leasedUdpPorts();
  ASSERT_EQ(in.attach(p1, 3), 0);
  ASSERT_EQ(in.attach(p2, 4), 0);
  struct Case {
    uint16_t port;
    size_t bytes;
    uint32_t flow;
    uint16_t hdr, data;
  } cases[] = {{p1, 100, 3, 20, 80}, {p2, 1220, 4, 20, 1200}, {p1, 12, 3, 12, 0}};
  const uint64_t before = tai();
  for (const Case& c : cases) {
    std::vector<uint8_t> b(c.bytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)i;
    sendTo(c.port, b);
  }
  std::vector<rmax_in_packet_info> got;
  std::vector<std::vector<uint8_t>> payloads, headers;
  for (int tries = 0; tries < 100 && got.size() < 3; ++tries) {
    rmax_in_completion c{};
    ASSERT_EQ(rmax_in_get_next_chunk(in.id, 0, 5000, 100000, 0, &c), 0);
    for (uint32_t k = 0; k < c.chunk_size; ++k) {
      got.push_back(c.packet_info_arr[k]);
      const uint8_t* d = static_cast<uint8_t*>(c.data_ptr) + (size_t)k * in.data.stride_size;
      const uint8_t* h = static_cast<uint8_t*>(c.hdr_ptr) + (size_t)k * in.hdr.stride_size;
      payloads.emplace_back(d, d + c.packet_info_arr[k].data_size);
      headers.emplace_back(h, h + c.packet_info_arr[k].hdr_size);
    }
  }
  ASSERT_EQ(got.size(), 3u);
  for (const Case& c : cases) {
    bool found = false;
    for (size_t k = 0; k < got.size(); ++k) {
      if (got[k].flow_id != c.flow || got[k].hdr_size + got[k].data_size != c.bytes) continue;
      found = true;
      EXPECT_EQ(got[k].hdr_size, c.hdr);
      EXPECT_EQ(got[k].data_size, c.data);
      for (size_t i = 0; i < headers[k].size(); ++i) EXPECT_EQ(headers[k][i], (uint8_t)i);
      for (size_t i = 0; i < payloads[k].size(); ++i) ASSERT_EQ(payloads[k][i], (uint8_t)(i + c.hdr));
      EXPECT_GE(got[k].timestamp + 1000000, before);
      EXPECT_LE(got[k].timestamp, tai());
    }
    EXPECT_TRUE(found) << c.bytes << " bytes to flow " << c.flow;
  }
}

// Waits (bounded) until the kernel stamps datagrams as they arrive: it
// turns stamping on some time after the first socket asks for it (the
// stream's flows do), and until then stamps a datagram when it is read.
bool arrivalStampsLive()
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self = loopback(0);
  socklen_t len = sizeof self;
  bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
  getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
  bool live = false;
  for (int tries = 0; tries < 100000 && !live; tries++) {
    uint8_t b = 0;
    sendto(fd, &b, 1, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    timespec t{};
    if (recv(fd, &b, 1, 0) < 0 || ioctl(fd, SIOCGSTAMPNS, &t) != 0) break;
    live = t.tv_sec < before.tv_sec || (t.tv_sec == before.tv_sec && t.tv_nsec < before.tv_nsec);
    if (!live) std::this_thread::yield();
  }
  close(fd);
  return live;
}

// A reader held up while pictures and sound keep coming: the layer hands the
// backlog on in the order it arrived, so the sound flow never runs more than
// one batch of its own (16 datagrams) ahead of the pictures' oldest waiting
// datagram, nor the pictures ahead of the sound; every datagram comes, each
// flow's in its order.
TEST(RmaxIn, BacklogIsReadInArrivalOrder)
{
  struct Case {
    const char* name;
    int video, audio;  // datagrams a round, in this order
    size_t chunk;      // the reader's chunk size
  } cases[] = {{"pictures' backlog", 24, 1, 5000}, {"small chunks", 24, 1, 100}, {"sound-heavy", 2, 6, 5000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    In in;
    ASSERT_EQ(in.status, 0);
    const uint16_t pv = lumrixtest::leasedUdpPorts(), pa = lumrixtest::leasedUdpPorts();
    ASSERT_EQ(in.attach(pv, 1), 0);
    ASSERT_EQ(in.attach(pa, 2), 0);
    ASSERT_TRUE(arrivalStampsLive());
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to[2] = {loopback(pv), loopback(pa)};
    // Each datagram carries its place in the sending order.
    uint32_t sent = 0, sentOf[2] = {};
    for (int round = 0; round < 1400 / (k.video + k.audio); round++)
      for (int f = 0; f < 2; f++)
        for (int i = 0; i < (f ? k.audio : k.video); i++, sent++, sentOf[f]++) {
          uint8_t b[60] = {};
          memcpy(b, &sent, sizeof sent);
          sendto(fd, b, sizeof b, 0, reinterpret_cast<const sockaddr*>(&to[f]), sizeof to[f]);
        }
    close(fd);
    // Read: the packets' sending places, in the order handed on.
    std::vector<std::pair<uint32_t, uint32_t>> order;  // flow, place
    for (int idle = 0; order.size() < sent && idle < 200;) {
      rmax_in_completion c{};
      ASSERT_EQ(rmax_in_get_next_chunk(in.id, 0, k.chunk, 100000, 0, &c), 0);
      if (!c.chunk_size) idle++;
      for (uint32_t j = 0; j < c.chunk_size; j++) {
        const uint8_t* h = static_cast<uint8_t*>(c.hdr_ptr) + (size_t)j * in.hdr.stride_size;
        uint32_t place;
        memcpy(&place, h, sizeof place);
        order.push_back({c.packet_info_arr[j].flow_id - 1, place});
      }
    }
    ASSERT_EQ(order.size(), sent) << "datagrams lost";
    // Each flow complete and in order; how far one ran ahead of the other's
    // oldest unread datagram.
    std::vector<uint32_t> places[2];
    for (const auto& [f, place] : order) places[f].push_back(place);
    for (int f = 0; f < 2; f++) {
      ASSERT_EQ(places[f].size(), sentOf[f]);
      EXPECT_TRUE(std::is_sorted(places[f].begin(), places[f].end())) << "flow " << f;
    }
    size_t taken[2] = {};
    uint32_t ahead[2] = {}, worst[2] = {};
    for (const auto& [f, place] : order) {
      const uint32_t other = 1 - f;
      taken[f]++;
      // Past the other flow's oldest unread datagram: one more run ahead.
      const bool past = taken[other] < places[other].size() && place > places[other][taken[other]];
      ahead[f] = past ? ahead[f] + 1 : 0;
      ahead[other] = 0;
      worst[f] = std::max(worst[f], ahead[f]);
    }
    EXPECT_LE(worst[0], 16u) << "pictures ran ahead of the sound";
    EXPECT_LE(worst[1], 16u) << "sound ran ahead of the pictures";
  }
}

TEST(RmaxIn, BlockingReceiveWakesOnAPacket)
{
  In in;
  const uint16_t port = lumrixtest::leasedUdpPorts();
  ASSERT_EQ(in.attach(port, 7), 0);
  std::atomic<uint32_t> packets{0};
  std::thread t([&] {
    rmax_in_completion c{};
    // Up to 30 s: the packet below ends the wait.
    if (rmax_in_get_next_chunk(in.id, 1, 16, 30000000, 0, &c) == 0) packets = c.chunk_size;
  });
  sendTo(port, std::vector<uint8_t>(60, 1));
  t.join();
  EXPECT_EQ(packets.load(), 1u);
  // Polling with nothing there answers at once with no packets.
  rmax_in_completion c{};
  EXPECT_EQ(rmax_in_get_next_chunk(in.id, 0, 16, 0, 0, &c), 0);
  EXPECT_EQ(c.chunk_size, 0u);
}

}  // namespace
