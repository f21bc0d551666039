// The ST 2110 sender on PTP time, end to end: linuxptp's ptp4l (software
// time stamps, the system clock as its own) is the grandmaster across a
// veth pair in network namespaces of the test's own; the sender (clock
// selector PTP) follows it through our PTP follower, and a listener of our
// own sees each frame's RTP time be the PTP time of its frame boundary
// (the free-running clock would be 37 s off), one frame's step apart, the
// first packet at N x 40 ms + TRoffset of PTP time. A process of its own:
// Rivermax takes its clock once per process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ctype.h>
#include <math.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framemem.h"
#include "kvnetio.h"
#include "kvnetioptp.h"
#include "plugin_test_util.h"
#include "rvmsender.h"
#include "../ptp/ptp4lpmc.h"
#include "toolrun.h"
#include "udpcatch.h"

namespace {

constexpr uint32_t kW = 640, kH = 360, kFrames = 25, kPerFrame = 720;  // two 800-byte packets a line
#if defined(__SANITIZE_THREAD__)
constexpr bool kRealTime = false;
#else
constexpr bool kRealTime = true;
#endif

int64_t realtimeNs()
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

bool sh(const std::string& cmd) { return system(cmd.c_str()) == 0; }

DFRAME* frameOf(const uint8_t* data, uint32_t bytes, int32_t number)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, bytes, sizeof(DFRAME), &f) != 0 || !f) return nullptr;
  memcpy(f->data, data, bytes);
  f->length = bytes;
  f->frameNumber = number;
  return f;
}

// The frame md5s of an ffmpeg framemd5 listing, in order.
std::vector<std::string> md5Lines(const std::vector<uint8_t>& text)
{
  std::vector<std::string> out;
  std::string l;
  for (uint8_t c : text) {
    if (c != '\n') {
      l += (char)c;
      continue;
    }
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 1));
    l.clear();
  }
  return out;
}

// A UDP port some program has bound (this thread's network namespace).
bool portTaken(uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  close(fd);
  return taken;
}

struct Packet {
  int64_t arrival;  // CLOCK_REALTIME ns, the kernel's stamp
  uint16_t seq;
  uint32_t ts;
  bool marker;
};

}  // namespace

TEST(St2110Ptp, FramesCarryThePtpTimeOfTheGrandmaster)
{
  LUMRIX_NEED_TOOLS("ptp4l", "pmc", "ip", "ffmpeg");
  pt::TempDir dir;
  const std::string raw = dir.file("src.v210");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=640x360:rate=25 -frames:v " + std::to_string(kFrames) +
                    " -pix_fmt yuv422p10le -c:v v210 -f rawvideo '" + raw + "'"),
            0);
  const std::vector<uint8_t> pictures = pt::readFile(raw);
  const uint32_t line = (kW + 47) / 48 * 128, picture = line * kH;
  ASSERT_EQ(pictures.size(), (size_t)picture * kFrames);
  std::vector<uint8_t> md5Text;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -f v210 -s 640x360 -r 25 -i '" + raw + "' -pix_fmt yuv422p10le -f framemd5 -",
                    &md5Text),
            0);
  const std::vector<std::string> md5s = md5Lines(md5Text);
  ASSERT_EQ(md5s.size(), (size_t)kFrames);

  const std::string tag = std::to_string(getpid() % 100000);
  const std::string ns = "lumrix-ptps-" + tag, ours = "lxs" + tag, theirs = "lxt" + tag;
  const std::string log = "/tmp/lumrix-ptp4l-send-" + tag + ".log";
  const std::string ip = "10.81." + std::to_string(getpid() % 200 + 20) + ".1";
  const std::string master = ip.substr(0, ip.size() - 1) + "2";
  std::string failure, status;
  bool unshared = false, found = false;
  std::vector<Packet> packets;
  uint32_t dropped = 0;
  std::vector<std::string> ffmpegMd5s;
  std::string ffmpegLog, ffmpegFailure, ffmpegSdp, grandmaster, followed;
  uint64_t ffmpegKernelDrops = 0;  // datagrams of ffmpeg's sockets the namespace dropped
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    unshared = true;
    if (!sh("ip link set lo up") || !sh("ip netns add " + ns) ||
        !sh("ip link add " + ours + " type veth peer name " + theirs) || !sh("ip link set " + theirs + " netns " + ns) ||
        !sh("ip addr add " + ip + "/24 dev " + ours) || !sh("ip link set " + ours + " up") ||
        !sh("ip netns exec " + ns + " sh -c 'ip addr add " + master + "/24 dev " + theirs + " && ip link set " + theirs +
            " up && ip link set lo up'")) {
      failure = "the veth pair could not be made";
      sh("ip netns del " + ns + " 2>/dev/null");
      return;
    }
    const pid_t gm = fork();
    if (gm == 0) {
      const std::string cmd = "exec ip netns exec " + ns + " ptp4l -4 -S -m " + lumrixtest::ptp4lSocketOption(tag) +
                              " -i " + theirs + " >" + log + " 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
      _exit(127);
    }
    // The listener, in this namespace.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 16 << 20, on = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    const uint16_t port = ntohs(a.sin_port);

    IpFlowConfig v{}, au{};
    for (IpFlowConfig* f : {&v, &au}) {
      snprintf(f->destinationIp, sizeof f->destinationIp, "%s", ip.c_str());
      snprintf(f->interfaceIp, sizeof f->interfaceIp, "%s", ip.c_str());
      f->flags = IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_DESTINATION_PORT | IPFLOW_F_INTERFACE;
      f->clockType = NETIO_CLOCK_PTP;
      f->packetLength = 125;
      f->channels = 8;
    }
    v.destinationPort = port;
    au.destinationPort = (uint16_t)(port == 65535 ? port - 7 : port + 1);
    XJQVIDEO vid{};
    vid.bmi.size = sizeof(vid.bmi);
    vid.bmi.width = (int32_t)kW;
    vid.bmi.height = (int32_t)kH;
    vid.bmi.compression = vid.fccHandler = XJQ_FCC('v', '2', '1', '0');
    vid.rate = 25;
    vid.scale = 1;
    vid.bytesPerLine = line;
    XJQAUDIO aud{};
    aud.wfx.formatTag = 1;
    aud.wfx.channels = 8;
    aud.wfx.samplesPerSec = 48000;
    aud.wfx.bitsPerSample = 16;
    // A second sender on the same PTP time, to ports ffmpeg reads by our
    // SDP (a namespace of our own: the ports are free).
    auto readByFfmpeg = [&] {
      IpFlowConfig fv = v, fa = au;
      fv.destinationPort = 5004;
      fa.destinationPort = 5008;
      NetIOSenderHandle* s = kvnetioCreateSender(&fv, &fa, nullptr, NETIO_S2110, &vid, &aud, nullptr);
      if (!s) {
        ffmpegFailure = "no sender for ffmpeg";
        return;
      }
      char sdp[4096] = "";
      if (kvnetioGetSenderSdp(s, 0, sdp, sizeof sdp) != 0 || !pt::writeFile(dir.file("v.sdp"), std::string(sdp))) {
        ffmpegFailure = "no SDP";
        kvnetioCloseSender(s);
        return;
      }
      ffmpegSdp = sdp;
      std::atomic<int> rc{-2};
      // ffmpeg's RTP reader keeps no reorder queue here, so a datagram the
      // kernel drops for its full socket leaves a picture short silently.
      const uint64_t dropsBefore = lumrixtest::udpQueueDrops("/proc/thread-self/net/snmp");
      std::thread ff([&] {
        rc = pt::run("timeout 120 ffmpeg -nostdin -y -protocol_whitelist file,udp,rtp -buffer_size 4194304 -i '" +
                     dir.file("v.sdp") + "' -frames:v " + std::to_string(kFrames + 10) +
                     " -fps_mode passthrough -f framemd5 '" + dir.file("got.md5") + "' 2>'" + dir.file("v.log") + "'");
      });
      if (lumrixtest::waitFor([&] { return portTaken(5004) || rc != -2; }, std::chrono::seconds(60))) {
        std::vector<int16_t> silence(1920 * 2, 0);
        for (uint32_t i = 0; i < kFrames && rc == -2; ++i) {
          for (int waited = 0; waited < 5000; ++waited) {
            uint32_t qv = 0, qa = 0;
            kvnetioGetQueueLevels(s, 0, &qv, &qa);
            if (qv < 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          kvnetioAddVideo(s, frameOf(pictures.data() + (size_t)i * picture, picture, (int32_t)i), 1);
          for (uint32_t p = 0; p < 4; ++p)
            kvnetioAddAudio(s, frameOf(reinterpret_cast<uint8_t*>(silence.data()), 1920 * 4, (int32_t)i), p, 1);
        }
      }
      // The sender repeats its last picture until ffmpeg has its count.
      ff.join();
      ffmpegKernelDrops = lumrixtest::udpQueueDrops("/proc/thread-self/net/snmp") - dropsBefore;
      kvnetioCloseSender(s);
      if (rc != 0) ffmpegFailure = "ffmpeg ended with " + std::to_string(rc.load());
      ffmpegMd5s = md5Lines(pt::readFile(dir.file("got.md5")));
      const std::vector<uint8_t> l = pt::readFile(dir.file("v.log"));
      ffmpegLog.assign(l.begin(), l.end());
    };
    NetIOSenderHandle* h = kvnetioCreateSender(&v, &au, nullptr, NETIO_S2110, &vid, &aud, nullptr);
    if (!h) {
      failure = "no sender";
    } else {
      // ptp4l takes the master's role after its announce time-out.
      char text[64] = "";
      found = lumrixtest::waitFor(
          [&] {
            return kvPTPGetStatus(nullptr, text) == 0 && strcmp(text, "PTPv2 Found") == 0 &&
                   llabs(int64_t(kvPTPGetTime_Nano64(nullptr)) - realtimeNs()) < 1000000;
          },
          std::chrono::seconds(30));
      status = text;
      std::atomic<bool> stop{false};
      std::atomic<size_t> caught{0};  // packets.size(), for the waits off the reader
      std::thread reader([&] {
        uint8_t buf[2048];
        alignas(cmsghdr) char control[256];
        while (!stop && packets.size() < (size_t)kPerFrame * 20) {
          iovec iov{buf, sizeof buf};
          msghdr m{};
          m.msg_iov = &iov;
          m.msg_iovlen = 1;
          m.msg_control = control;
          m.msg_controllen = sizeof control;
          const ssize_t r = recvmsg(fd, &m, 0);
          if (r < 20) continue;
          timespec ts{};
          for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
              memcpy(&ts, CMSG_DATA(c), sizeof ts);
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
              uint32_t d;
              memcpy(&d, CMSG_DATA(c), sizeof d);
              dropped = std::max(dropped, d);
            }
          if (ts.tv_sec == 0) clock_gettime(CLOCK_REALTIME, &ts);
          packets.push_back({int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec, (uint16_t)(buf[2] << 8 | buf[3]),
                             (uint32_t)buf[4] << 24 | (uint32_t)buf[5] << 16 | (uint32_t)buf[6] << 8 | buf[7],
                             (buf[1] & 0x80) != 0});
          caught = packets.size();
        }
      });
      if (found) {
        std::vector<int16_t> silence(1920 * 2, 0);
        for (uint32_t i = 0; i < kFrames; ++i) {
          for (int waited = 0; waited < 5000; ++waited) {
            uint32_t qv = 0, qa = 0;
            kvnetioGetQueueLevels(h, 0, &qv, &qa);
            if (qv < 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          kvnetioAddVideo(h, frameOf(pictures.data() + (size_t)i * picture, picture, (int32_t)i), 1);
          for (uint32_t p = 0; p < 4; ++p)
            kvnetioAddAudio(h, frameOf(reinterpret_cast<uint8_t*>(silence.data()), 1920 * 4, (int32_t)i), p, 1);
        }
        lumrixtest::waitFor([&] { return caught >= (size_t)kPerFrame * 20; }, std::chrono::seconds(30));
      }
      stop = true;
      reader.join();
      kvnetioCloseSender(h);
      if (found) {
        // The grandmaster as ptp4l's management names it, and as the
        // follower took it from the Announce (every 2 s from ptp4l).
        grandmaster = lumrixtest::pmcGrandmaster(tag);
        char gm[64] = "";
        lumrixtest::waitFor([&] { return kvPTPGetGrandmasterID(nullptr, gm) == 0; }, std::chrono::seconds(30));
        followed = gm;
        readByFfmpeg();
      }
    }
    close(fd);
    if (gm > 0) {
      kill(gm, SIGTERM);
      waitpid(gm, nullptr, 0);
    }
    sh("ip netns del " + ns);
    unlink(lumrixtest::ptp4lSocket(tag).c_str());
  });
  t.join();
  if (!unshared) {
    if (lumrixtest::onCi()) FAIL() << "network namespaces are needed";
    GTEST_SKIP() << "no network namespaces here (needs root)";
  }
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(log.c_str());
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_TRUE(found) << status << "\n" << text;
  ASSERT_GE(packets.size(), (size_t)kPerFrame * 10);

  // Whole frames as the markers cut them (the first, maybe partial, skipped).
  const double T = 40e6, tro = 28.0 / 750 * T;  // the read point below 1080 lines
  uint32_t frames = 0, badSteps = 0, offClock = 0, late = 0;
  size_t f = 0;
  while (f < packets.size() && !packets[f].marker) ++f;
  ++f;
  uint32_t prevTs = 0;
  bool prevWhole = false;
  while (f < packets.size()) {
    size_t e = f;
    bool whole = true;
    while (e < packets.size() && !packets[e].marker) {
      if (e + 1 < packets.size() && (uint16_t)(packets[e].seq + 1) != packets[e + 1].seq) whole = false;
      ++e;
    }
    if (e >= packets.size()) break;
    whole = whole && e - f + 1 == kPerFrame && (uint16_t)(packets[f - 1].seq + 1) == packets[f].seq;
    if (whole) {
      ++frames;
      for (size_t k = f; k <= e; ++k) badSteps += packets[k].ts != packets[f].ts;
      // A whole number of frames on from the last whole frame: more than
      // one when the sender, behind real time, skipped a slot (its time on
      // the wire is judged below).
      if (prevWhole && (packets[f].ts - prevTs == 0 || (packets[f].ts - prevTs) % 3600 != 0)) ++badSteps;
      // The frame's time: its boundary, TRoffset before its first packet.
      const double boundary = (double)packets[f].arrival - tro;
      const uint32_t want = (uint32_t)(uint64_t)fmod(floor(boundary * 9e-5 + 0.5), 4294967296.0);
      if (std::abs((int32_t)(packets[f].ts - want)) > 900) ++offClock;  // 10 ms
      const double phase = fmod(boundary, T);
      if (std::min(phase, T - phase) > 1e6) ++late;
    }
    prevWhole = whole;
    prevTs = packets[f].ts;
    f = e + 1;
  }
  printf("%u whole frames (listener dropped %u), %u off the PTP time, %u late\n", frames, dropped, offClock, late);
  EXPECT_GE(frames, 5u);
  EXPECT_EQ(badSteps, 0u);

  // ffmpeg reading our SDP of the PTP-timed send: the source's pictures,
  // each once and in order, then the last one repeated. A picture it could
  // not make whole is allowed only where it or the kernel says packets were lost.
  EXPECT_TRUE(ffmpegFailure.empty()) << ffmpegFailure << "\n" << ffmpegLog;
  // The SDP names the grandmaster the sender's clock follows.
  EXPECT_NE(grandmaster, "");
  EXPECT_EQ(followed, grandmaster);
  EXPECT_NE(ffmpegSdp.find("a=ts-refclk:ptp=IEEE1588-2008:" + grandmaster + ":0\r\n"), std::string::npos)
      << "grandmaster " << grandmaster << "\n" << ffmpegSdp;
  uint32_t missed = 0;
  for (size_t at = ffmpegLog.find("missed"); at != std::string::npos; at = ffmpegLog.find("missed", at + 1)) ++missed;
  std::string which;
  int last = -1, unknown = 0;
  uint32_t equal = 0;
  for (const std::string& m : ffmpegMd5s) {
    int idx = -1;
    for (uint32_t i = 0; i < kFrames; ++i)
      if (md5s[i] == m) idx = (int)i;
    which += std::to_string(idx) + " ";
    if (idx < 0) {
      ++unknown;
      continue;
    }
    EXPECT_GE(idx, last) << "pictures out of order: " << which;
    EXPECT_TRUE(idx > last || idx == (int)kFrames - 1) << "a picture twice: " << which;
    if (idx > last) ++equal;
    last = idx;
  }
  printf("ffmpeg: %zu pictures, %u of %u equal to the source's, %d none of them (missed packets %u times, "
         "%llu datagrams dropped by the kernel)\n",
         ffmpegMd5s.size(), equal, kFrames, unknown, missed, (unsigned long long)ffmpegKernelDrops);
  EXPECT_EQ(ffmpegMd5s.size(), (size_t)kFrames + 10) << which;
  if (missed == 0 && ffmpegKernelDrops == 0) {
    EXPECT_EQ(equal, kFrames) << which;
    EXPECT_EQ(unknown, 0) << which;
  } else {
    EXPECT_GE(equal, 1u) << which;
  }
  // The times are judged by when the packets arrive: under the thread
  // checker's instrumentation the sender cannot keep real time.
  if (!kRealTime) return;
  EXPECT_EQ(offClock, 0u) << "RTP times not the grandmaster's";
  EXPECT_LE(late, frames / 4) << "first packets near N x 40 ms + TRoffset of PTP time";
}
