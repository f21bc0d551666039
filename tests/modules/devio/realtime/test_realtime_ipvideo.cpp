// A minute of 576p25 through the IP video board, both ways. Record: ffmpeg
// sends 1500 pictures as RFC 4175 10-bit on loopback at the real rate; each
// recorded picture is one of ffmpeg's own v210 frames, in order, and its
// time is the RTP media time it was sent with: picture i stands i periods
// after the first, within one period, however the machine delayed its
// arrival. Play: 1500 numbered pictures given to avPutPlayFrame leave the
// board's sender; a socket of the test reads every RTP packet and checks
// each picture whole, in order, its RTP time 3600 on from the last and its
// first packet on the wire within a period of that time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "devio.h"
#include "fakeboard.h"
#include "../ipvideo/ipvideostore.h"
#include "ipvideo.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "realtimerun.h"
#include "rvmsender.h"
#include "st2110loopback.h"
#include "toolrun.h"
#include "vclock.h"

using namespace st2110test;

namespace {

constexpr uint32_t k576p25 = 0x21A04219u;

class RealTimeIpVideo : public IpVideoStoreTest {
protected:
  // The board's video receive flow on loopback at 576p25, 10-bit.
  static void receiveOn(uint16_t vport)
  {
    const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", k576p25);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(ip.c_str(), "VideoType", 1);
    setText(ip.c_str(), "ReceiveDestinationIp", "127.0.0.1");
    setDword(ip.c_str(), "ReceiveDestinationPort", vport);
    setDword(ip.c_str(), "ReceiveFlags", 10);
  }
  // The board's send flows on loopback at 576p25, 10-bit: video to vport,
  // a stereo pair to aport.
  static void sendOn(uint16_t vport, uint16_t aport) { IpVideoStoreTest::sendOn(k576p25, 10, vport, aport); }
  // The board opened on those flows with a stereo pair; null when no IP
  // video board opened.
  static CKVIPVideo* openSender(AvHandle*& h, uint16_t vport, uint16_t aport)
  {
    sendOn(vport, aport);
    h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_IPVIDEO) return nullptr;
    return static_cast<CKVIPVideo*>(h->videoBoards[0]);
  }
};

// Picture n of the play minute, 720 pixels a line: every luma sample
// 4 + n % 1000 and every chroma sample 4 + n / 1000, so that each RTP
// packet names the picture it belongs to.
constexpr uint32_t kWidth = 720, kHeight = 576;
constexpr uint32_t kV210Line = 1920;  // 120 blocks of 6 pixels

void numberedV210(int n, uint8_t* out)
{
  const uint32_t y = 4 + uint32_t(n) % 1000, c = 4 + uint32_t(n) / 1000;
  const uint32_t w[4] = {c | y << 10 | c << 20, y | c << 10 | y << 20, c | y << 10 | c << 20, y | c << 10 | y << 20};
  for (uint32_t i = 0; i < kV210Line * kHeight / 4; ++i) memcpy(out + 4 * i, &w[i % 4], 4);
}

// A picture as it arrived on the socket: its number (-1 when some packet
// carried another or none), its RTP time, the kernel's receive time of its
// first packet (CLOCK_REALTIME ns) and whether every pixel of every line
// came once, the last packet marked.
struct WirePicture {
  int number = -1;
  uint32_t rtp = 0;
  uint64_t firstNs = 0;
  bool whole = false;
};

// Reads the RTP packets of one RFC 4175 flow into pictures; the kernel's
// count of packets the socket dropped comes with them.
class Rfc4175Reader {
public:
  explicit Rfc4175Reader(int fd) : m_fd(fd), m_rows(kHeight, 0)
  {
    m_thread = std::thread([this] { run(); });
  }
  ~Rfc4175Reader() { Stop(); }
  void Stop()
  {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // Read only once stopped.
  const std::vector<WirePicture>& Pictures() const { return m_pictures; }
  uint32_t KernelDrops() const { return m_drops; }
  uint64_t MissingPackets() const { return m_missing; }
  uint64_t BadPackets() const { return m_bad; }
  // The last whole picture's number (-1 before one), while running.
  int LastWhole() const { return m_lastWhole.load(); }

private:
  void run()
  {
    constexpr int kBatch = 64, kBytes = 2048;
    std::vector<uint8_t> data(size_t(kBatch) * kBytes);
    std::vector<uint8_t> control(size_t(kBatch) * 256);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = {data.data() + size_t(i) * kBytes, kBytes};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = control.data() + size_t(i) * 256;
        msgs[i].msg_hdr.msg_controllen = 256;
      }
      const int got = recvmmsg(m_fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
      for (int i = 0; i < got; ++i) {
        uint64_t ns = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
          if (c->cmsg_level != SOL_SOCKET) continue;
          if (c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t;
            memcpy(&t, CMSG_DATA(c), sizeof t);
            ns = uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
          } else if (c->cmsg_type == SO_RXQ_OVFL) {
            memcpy(&m_drops, CMSG_DATA(c), sizeof m_drops);
          }
        }
        packet(data.data() + size_t(i) * kBytes, msgs[i].msg_len, ns);
      }
    }
    finish();
  }
  static uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
  void packet(const uint8_t* h, uint32_t len, uint64_t ns)
  {
    if (len < 20 || (h[0] >> 6) != 2) {
      ++m_bad;
      return;
    }
    const uint32_t seq = be16(h + 12) << 16 | be16(h + 2);
    const uint32_t rtp = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
    if (m_haveSeq && seq != m_seq + 1) m_missing += uint32_t(seq - m_seq - 1);
    m_haveSeq = true;
    m_seq = seq;
    if (!m_open || rtp != m_cur.rtp) {
      finish();
      m_open = true;
      m_cur = WirePicture{};
      m_cur.rtp = rtp;
      m_cur.firstNs = ns;
      m_mixed = m_marked = false;
      m_first = true;
      std::fill(m_rows.begin(), m_rows.end(), 0);
    }
    const uint32_t bytes = be16(h + 14), row = be16(h + 16) & 0x7FFF, offset = be16(h + 18) & 0x7FFF;
    if (bytes % 5 || bytes > len - 20 || row >= kHeight || offset + bytes / 5 * 2 > kWidth) {
      ++m_bad;
      m_mixed = true;
      return;
    }
    int number = -1;
    const uint8_t* g = h + 20;
    for (uint32_t k = 0; k < bytes / 5; ++k, g += 5) {
      const uint32_t cb = uint32_t(g[0]) << 2 | g[1] >> 6, y0 = uint32_t(g[1] & 0x3F) << 4 | g[2] >> 4;
      const uint32_t cr = uint32_t(g[2] & 0x0F) << 6 | g[3] >> 2, y1 = uint32_t(g[3] & 3) << 8 | g[4];
      const int n = cb == cr && y0 == y1 && cb >= 4 && cb <= 5 && y0 >= 4 && y0 < 1004 ? int(cb - 4) * 1000 + int(y0 - 4) : -1;
      if (k == 0) number = n;
      else if (n != number) number = -1;
    }
    if (m_first) m_cur.number = number;
    else if (number != m_cur.number) m_mixed = true;
    m_first = false;
    m_rows[row] = uint16_t(m_rows[row] + bytes / 5 * 2);
    if (h[1] & 0x80) m_marked = true;
  }
  void finish()
  {
    if (!m_open) return;
    m_open = false;
    bool full = m_marked && !m_mixed && m_cur.number >= 0;
    for (uint32_t r = 0; full && r < kHeight; ++r) full = m_rows[r] == kWidth;
    m_cur.whole = full;
    if (m_mixed) m_cur.number = -1;
    m_pictures.push_back(m_cur);
    if (full) m_lastWhole = m_cur.number;
  }

  const int m_fd;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<WirePicture> m_pictures;
  std::atomic<int> m_lastWhole{-1};
  WirePicture m_cur;
  bool m_open = false, m_mixed = false, m_marked = false, m_first = true, m_haveSeq = false;
  uint32_t m_seq = 0;
  std::vector<uint16_t> m_rows;
  uint32_t m_drops = 0;
  uint64_t m_missing = 0, m_bad = 0;
};

uint64_t realtimeNs()
{
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// A socket on the loopback port that also tells each packet's receive time
// and the packets it dropped; its buffer as large as permitted.
int timedSocket(uint16_t port)
{
  const int fd = bindUdp(port);
  if (fd < 0) return -1;
  const int on = 1, buffer = 64 << 20;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  return fd;
}


} // namespace

TEST_F(RealTimeIpVideo, RecordsAMinuteAtItsRtpTimes)
{
  if (!lumrixtest::haveTool("ffmpeg")) {
    if (lumrixtest::onCi()) FAIL() << "ffmpeg is missing";
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr int kFrames = realtime::kFrames;
  const std::string src = "testsrc=size=720x576:rate=25";
  const std::vector<std::string> ref = framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " +
                                                std::to_string(kFrames) + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ(int(ref.size()), kFrames);
  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++) index.emplace(ref[size_t(i)], i);
  ASSERT_EQ(int(index.size()), kFrames) << "the source repeats a picture";

  const auto [vport, spare] = freeUdpPorts();
  (void)spare;
  receiveOn(vport);
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->videoBoards[0] && h->videoBoards[0]->m_boardKind == DEVIO_KIND_IPVIDEO);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);

  // The real rate in every build: the times checked are the sender's, and a
  // slow receiver costs pictures, not their times.
  lumrixtest::Background vsend("exec ffmpeg -v error -readrate 1 -f lavfi -i '" + src + "' -frames:v " +
                               std::to_string(kFrames) +
                               " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" + std::to_string(vport) +
                               "?pkt_size=1220' >/dev/null");
  struct Got {
    int index;
    uint32_t ms;
  };
  std::vector<Got> got;
  int unknown = 0;
  auto take = [&] {
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      auto it = index.find(md5Hex(v->data, v->length));
      if (it == index.end()) unknown++;
      else got.push_back({it->second, v->ms});
      avPutRecFrame(&h, 1, 1, v);
      v = nullptr;
    }
  };
  std::atomic<int> vexit{-2};
  std::thread waiter([&] { vexit = vsend.waitExit(); });
  auto lastSeen = [&] { return !got.empty() && got.back().index == kFrames - 1; };
  lumrixtest::waitFor([&] { take(); return lastSeen() || vexit != -2; }, std::chrono::seconds(240));
  waiter.join();
  lumrixtest::waitFor([&] { take(); return lastSeen(); }, std::chrono::seconds(5));
  take();
  avClose(&h);
  EXPECT_EQ(vexit.load(), 0);
  printf("%zu of %d pictures recorded\n", got.size(), kFrames);
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  // A loaded machine may cost pictures; most arrive. A sanitizer build's
  // receiver runs many times slower beside the other minutes: three in four.
#ifdef LUMRIX_SANITIZER_RUN
  EXPECT_GE(got.size() * 4, size_t(kFrames) * 3);
#else
  EXPECT_GE(got.size() * 10, size_t(kFrames) * 9);
#endif
  ASSERT_FALSE(got.empty());
  const Got first = got[0];
  for (size_t k = 1; k < got.size(); ++k) {
    EXPECT_LT(got[k - 1].index, got[k].index) << "picture " << k << " repeated or out of order";
    const int64_t want = int64_t(got[k].index - first.index) * realtime::kPeriodUs / 1000;
    const int64_t off = int64_t(int32_t(got[k].ms - first.ms)) - want;
    ASSERT_LT(std::llabs(off) * 1000, int64_t(realtime::kPeriodUs))
        << "picture " << got[k].index << " timed " << off << " ms off its slot";
  }
}

TEST_F(RealTimeIpVideo, PlaysAMinuteOnItsRtpClock)
{
  constexpr int kFrames = realtime::kFrames;
  constexpr uint32_t kStep = 3600;  // 90 kHz ticks a frame at 25 fps
  const auto [vport, aport] = freeUdpPorts();
  const int vfd = timedSocket(vport), afd = bindUdp(aport);  // the sound is not checked here
  ASSERT_GE(vfd, 0);
  ASSERT_GE(afd, 0);
  struct Closer {
    int a, b;
    ~Closer() { close(a), close(b); }
  } closer{vfd, afd};
  AvHandle* h = nullptr;
  const HandleCloser handleCloser{h};
  CKVIPVideo* const b = openSender(h, vport, aport);
  ASSERT_NE(b, nullptr);
  const uint32_t bytes = b->m_vid.bmi.sizeImage;
  ASSERT_EQ(bytes, kV210Line * kHeight);
  const std::vector<int32_t> silence(1920 * 2, 0);
  int given = 0;
  // As many pictures as the board takes, each with its frame of sound.
  auto give = [&] {
    while (given < kFrames) {
      DFRAME* v = nullptr;
      if (avGetPlayFrame(&h, 1, 1, &v, bytes) != 0 || !v) return;
      numberedV210(given, v->data);
      v->length = bytes;
      v->frameNumber = given;
      EXPECT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << given;
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, uint32_t(silence.size() * 4)), 0u) << given;
      memcpy(a->data, silence.data(), silence.size() * 4);
      a->length = uint32_t(silence.size() * 4);
      EXPECT_EQ(avPutPlayFrame(&h, 3, 0, &a, 0), 0u) << given;
      ++given;
    }
  };
  // Parked, the board queues the first pictures; then it plays.
  MEDIACMD pause;
  initMediaCmd(&pause, 1);
  avSetMode(&h, &pause);
  give();
  ASSERT_GT(given, 0);
  Rfc4175Reader reader(vfd);
  MEDIACMD play;
  initMediaCmd(&play, 2);
  avSetMode(&h, &play);
  EXPECT_TRUE(lumrixtest::waitFor([&] { give(); return reader.LastWhole() == kFrames - 1; }, std::chrono::seconds(240)))
      << given << " pictures given, the last whole one on the wire " << reader.LastWhole();
  // How the sender's clock (TAI, or the PTP time it follows) stands to the
  // kernel's receive times.
  const uint64_t before = realtimeNs(), tai = RvmTimeNow(), after = realtimeNs();
  const int64_t clockOffset = int64_t(tai) - int64_t(before / 2 + after / 2);
  reader.Stop();
  avClose(&h);
  ASSERT_NE(tai, 0u) << "the sender's clock never started";

  // The minute: from the first numbered picture on the wire to the first
  // whole last one. Before it the sender may send its idle picture; after
  // it, repeats of the last.
  const std::vector<WirePicture>& wire = reader.Pictures();
  size_t from = 0, to = wire.size();
  while (from < wire.size() && wire[from].number < 0) ++from;
  for (size_t k = from; k < wire.size(); ++k)
    if (wire[k].whole && wire[k].number == kFrames - 1) {
      to = k + 1;
      break;
    }
  ASSERT_LT(from, to);
  const uint32_t drops = reader.KernelDrops();
  printf("%zu pictures on the wire in the minute; %llu packets missing, %u dropped by the socket\n", to - from,
         (unsigned long long)reader.MissingPackets(), drops);
  EXPECT_EQ(reader.BadPackets(), 0u) << "packets that are not RFC 4175 of this raster";
  EXPECT_LE(reader.MissingPackets(), uint64_t(drops)) << "packets lost that the socket did not drop";
  int whole = 0, lastNumber = -1;
  uint32_t lastRtp = 0;
  // Pictures the sender repeated because the next was not there in time:
  // none, while the machine runs the board's and the sender's threads
  // within the frames they hold ahead. A sanitizer build runs them many
  // times slower and may hold them longer, so there one in fifty may go
  // twice (still on the RTP step, never out of order).
  std::vector<int> repeats;
  // Slots the sender passed over: a picture it took up too late leaves at
  // the next slot with that slot's RTP time (and says so in the log). None
  // in a release build; under a sanitizer as often as the repeats.
  std::vector<int> skips;
  // Pictures the sender threw away to catch up: it does so when more than
  // six pictures wait for it, which only a machine holding its thread back
  // for a quarter of a second does. Never in a release build; under a
  // sanitizer they count with the skips. A thread held back that long
  // also sends a few pictures late by more than the usual bound.
  size_t caughtUp = 0;
#ifdef LUMRIX_SANITIZER_RUN
  constexpr size_t kRepeatsAllowed = kFrames / 50;
  constexpr bool kCatchUpAllowed = true;
#else
  constexpr size_t kRepeatsAllowed = 0;
  constexpr bool kCatchUpAllowed = false;
#endif
  // RTP time from the last picture on: whole frame steps, at least `frames`
  // of them; more are slots skipped.
  auto onTheStep = [&](uint32_t rtp, uint32_t frames, int number) {
    const uint32_t gap = rtp - lastRtp;
    EXPECT_EQ(gap % kStep, 0u) << "RTP time off the frame step";
    EXPECT_GE(gap, frames * kStep) << "RTP time behind the pictures";
    if (gap > frames * kStep) skips.push_back(number);
  };
  // Pictures whose first packet left a period or more off their slot. The
  // packets leave from a thread of ours, not a network card: a machine
  // that holds it back makes a few pictures late, which then catch up a
  // little each frame. So one in 25 may be late, none by ten periods;
  // a wrong mapping of the RTP time or a sender pacing by another clock
  // puts nearly every picture off.
  std::vector<int> late;
  constexpr uint32_t kLateBound = (kCatchUpAllowed ? 25 : 10) * kStep;
  int64_t worst = 0;
  for (size_t k = from; k < to; ++k) {
    const WirePicture& p = wire[k];
    if (p.number < 0) {
      EXPECT_GT(drops, 0u) << "picture " << k - from << " on the wire is none of those played";
      continue;
    }
    SCOPED_TRACE("picture " + std::to_string(p.number));
    EXPECT_GE(p.number, lastNumber) << "out of order";
    if (lastNumber >= 0 && p.number <= lastNumber) {
      // The sender ran dry and sent its last picture again.
      repeats.push_back(p.number);
      onTheStep(p.rtp, 1, p.number);
      lastRtp = p.rtp;
      continue;
    }
    if (lastNumber >= 0) {
      if (p.number != lastNumber + 1 && drops == 0 && kCatchUpAllowed) {
        // Thrown away by the sender, not lost: they took no slot.
        caughtUp += size_t(p.number - lastNumber - 1);
        skips.push_back(p.number);
        onTheStep(p.rtp, 1, p.number);
      } else {
        if (p.number != lastNumber + 1) {
          EXPECT_GT(drops, 0u) << "pictures " << lastNumber + 1 << " on missing";
        }
        onTheStep(p.rtp, uint32_t(p.number - lastNumber), p.number);
      }
    }
    lastNumber = p.number;
    lastRtp = p.rtp;
    if (!p.whole) {
      EXPECT_GT(drops, 0u) << "a picture incomplete without packets dropped";
      continue;
    }
    ++whole;
    // The first packet against the picture's RTP slot on the sender's
    // clock: ahead or behind by less than a period.
    const uint64_t ns = uint64_t(int64_t(p.firstNs) + clockOffset);
    const uint32_t ticks = uint32_t(ns / 100000 * 9 + ns % 100000 * 9 / 100000);
    const int64_t off = int32_t(ticks - p.rtp);
    if (std::llabs(off) > std::llabs(worst)) worst = off;
    if (std::llabs(off) >= int64_t(kStep)) late.push_back(p.number);
    EXPECT_LT(std::llabs(off), int64_t(kLateBound)) << "first packet " << off / 90.0 << " ms off its RTP slot";
  }
  printf("%d of %d pictures whole; %zu first packets a period or more off their slots, the worst %.2f ms\n", whole,
         kFrames, late.size(), worst / 90.0);
  std::string lateOnes;
  for (size_t k = 0; k < late.size() && k < 20; ++k) lateOnes += " " + std::to_string(late[k]);
  EXPECT_LE(late.size() * 25, size_t(whole)) << late.size() << " pictures a period or more off their slots:" << lateOnes;
  std::string again;
  for (size_t k = 0; k < repeats.size() && k < 20; ++k) again += " " + std::to_string(repeats[k]);
  EXPECT_LE(repeats.size(), kRepeatsAllowed) << repeats.size() << " pictures repeated:" << again;
  std::string skipped;
  for (size_t k = 0; k < skips.size() && k < 20; ++k) skipped += " " + std::to_string(skips[k]);
  EXPECT_LE(skips.size(), kRepeatsAllowed) << skips.size() << " pictures sent after skipped slots:" << skipped;
  if (kCatchUpAllowed && drops == 0) caughtUp += size_t(wire[from].number);
  EXPECT_EQ(wire[from].number == 0 || drops > 0 || kCatchUpAllowed, true)
      << "the first picture on the wire is " << wire[from].number;
  EXPECT_LE(caughtUp, kRepeatsAllowed) << caughtUp << " pictures thrown away to catch up";
  if (drops == 0) {
    EXPECT_EQ(size_t(whole) + caughtUp, size_t(kFrames));
  }
  // The loopback may drop packets on a loaded machine; most pictures arrive.
  EXPECT_GE(whole * 10, kFrames * 9);
}

namespace {

// The board's millisecond clock held by the test.
std::atomic<uint32_t> g_steppedMs{0};
uint32_t steppedMs(void*) { return g_steppedMs.load(); }

struct SteppedClock {
  explicit SteppedClock(uint32_t start)
  {
    g_steppedMs = start;
    vsyncSetMsSource(&steppedMs, nullptr);
  }
  ~SteppedClock() { vsyncSetMsSource(nullptr, nullptr); }
};

}  // namespace

// On the stepped clock the board hands the sender one frame a slot, the
// frame after the slot's first one ahead, and a few frames of lead when it
// starts; a pass held back catches up what it owes. Also where the 32-bit
// millisecond clock reads 2^31 and more (after 24.8 days of uptime), and
// after the clock stepped back, which starts the slots again from there.
using IpVideoPlaySlots = RealTimeIpVideo;

TEST_F(IpVideoPlaySlots, OneFrameASlotOnASteppedClock)
{
  constexpr uint32_t kPeriod = 40;
  struct Case {
    const char* name;
    uint32_t start;  // a slot's first millisecond
  };
  constexpr Case kCases[] = {
      {"ten seconds after boot", 10000},
      {"just before 2^31", 0x80000000u / kPeriod * kPeriod - 5 * kPeriod},  // crosses it on its steps
      {"past 2^31", (0x80000000u + 3000000u) / kPeriod * kPeriod},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.start % kPeriod, 0u);
    const auto [vport, aport] = freeUdpPorts();
    const int vfd = bindUdp(vport), afd = bindUdp(aport);  // sinks: the pictures are not read here
    struct Closer {
      int a, b;
      ~Closer() { close(a), close(b); }
    } closer{vfd, afd};
    AvHandle* h = nullptr;
    const HandleCloser handleCloser{h};
    CKVIPVideo* const b = openSender(h, vport, aport);
    ASSERT_NE(b, nullptr);
    const uint32_t bytes = b->m_vid.bmi.sizeImage;
    MEDIACMD pause;
    initMediaCmd(&pause, 1);
    avSetMode(&h, &pause);
    constexpr int kQueued = 24;
    for (int n = 0; n < kQueued; ++n) {
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, bytes), 0u) << n;
      numberedV210(n, v->data);
      v->length = bytes;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u) << n;
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3, 0, &a, 1920 * 8), 0u) << n;
      memset(a->data, 0, 1920 * 8);
      a->length = 1920 * 8;
      ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 0), 0u) << n;
    }
    {
      SteppedClock clock(c.start);
      auto sentReaches = [&](uint32_t n) {
        return lumrixtest::waitFor([&] { return b->m_framesSent.load() >= n; }, std::chrono::seconds(30));
      };
      MEDIACMD play;
      initMediaCmd(&play, 2);
      avSetMode(&h, &play);
      // Starting, the sender gets its lead: the slot's own frame and the
      // two before it. The next waits for the slot's half.
      uint32_t want = 3;
      ASSERT_TRUE(sentReaches(want));
      uint32_t now = c.start + kPeriod / 2;
      for (int k = 0; k < 8; ++k, now += kPeriod) {
        g_steppedMs = now;
        ASSERT_TRUE(sentReaches(++want)) << "step " << k;
        EXPECT_EQ(b->m_framesSent.load(), want) << "step " << k << ": more than a frame in the slot";
      }
      // A pass three slots late catches up the three frames it owes.
      now += 2 * kPeriod;
      g_steppedMs = now;
      want += 3;
      ASSERT_TRUE(sentReaches(want)) << "a late pass left frames owed";
      EXPECT_EQ(b->m_framesSent.load(), want);
      // Held back longer than that, the pass starts again with the lead:
      // the two frames before the slot, its own and (past its half) the next.
      now += 20 * kPeriod;
      g_steppedMs = now;
      want += 4;
      ASSERT_TRUE(sentReaches(want)) << "no lead after a long gap";
      EXPECT_EQ(b->m_framesSent.load(), want);
      // The clock held: nothing more goes however long the machine runs
      // (a second here: a board pacing itself by anything else is out by then).
      EXPECT_FALSE(lumrixtest::waitFor([&] { return b->m_framesSent.load() > want; }, std::chrono::seconds(1)))
          << "frames sent while the clock stood";
      // Ten seconds back: the slots start again from the new time.
      const uint32_t back = c.start - 10000;
      g_steppedMs = back;
      ASSERT_TRUE(sentReaches(++want)) << "no frame after the clock stepped back";
      EXPECT_EQ(b->m_framesSent.load(), want);
      for (int k = 0; k < 4; ++k) {
        g_steppedMs = back + kPeriod / 2 + uint32_t(k) * kPeriod;
        ASSERT_TRUE(sentReaches(++want)) << "step back " << k;
        EXPECT_EQ(b->m_framesSent.load(), want) << "step back " << k;
      }
    }
    avClose(&h);
  }
}
