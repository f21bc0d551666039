// The Rivermax receive path (our UDP layer under it) through kvnetioGetFrame:
// ffmpeg sends testsrc as RFC 4175 and an 8-channel L24 tone on loopback;
// every v210 picture must be ffmpeg's own v210 encoding of a source frame,
// in order, and the 24-bit samples runs of ffmpeg's own decode, one
// picture's cadence a call. Beside it: flows attached and refused, the
// cadence table, and two stereo flows interleaved from packets of our own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "kvnetio.h"
#include "netiorecv.h"
#include "netiorecvframe.h"
#include "rfc8331.h"
#include "st2110loopback.h"
#include "toolrun.h"

using namespace lumrixtest;
using namespace st2110test;

namespace {

IpFlowConfig rivermaxFlow(uint16_t port, uint32_t channels)
{
  IpFlowConfig f = flow(port, channels);
  snprintf(f.interfaceIp, sizeof(f.interfaceIp), "127.0.0.1");
  return f;
}

// 24-bit big-endian samples as ffmpeg's s24le decode writes them.
std::string toS24le(const uint8_t* p, size_t n)
{
  std::string s(n, '\0');
  for (size_t i = 0; i + 2 < n; i += 3) {
    s[i] = (char)p[i + 2];
    s[i + 1] = (char)p[i + 1];
    s[i + 2] = (char)p[i];
  }
  return s;
}

struct Flow {
  const char* name;
  const char* size;
  const char* rate;
  int frames;
  const char* opts;
  uint32_t width, height, interlaced, rate_, scale, rtpStep;
  std::vector<int> cadence;  // sample frames per picture, repeating
};

class RvmTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    cfg_ = freshConfig("rvmreceiver");
    uint32_t zero = 0;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &zero, 1);
  }
  void TearDown() override
  {
    if (!cfg_.empty()) removeConfig(cfg_);
  }
  std::string cfg_;
};

}  // namespace

class RvmLoopback : public RvmTest, public ::testing::WithParamInterface<Flow> {};

TEST_P(RvmLoopback, PicturesAndSamplesAreFfmpegs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const Flow& fl = GetParam();
  const std::string src = std::string("testsrc=size=") + fl.size + ":rate=" + fl.rate;
  const std::vector<std::string> ref =
      framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " + std::to_string(fl.frames) + " " + fl.opts +
               " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ((int)ref.size(), fl.frames);
  const std::string refAudio = runBytes(std::string("ffmpeg -v error -f lavfi -i \"") + kTone + "\" -f s24le -");
  ASSERT_EQ(refAudio.size(), 3u * 48000u * 8u * 3u);

  const auto [vport, aport] = freeUdpPorts();
  IpFlowConfig v = rivermaxFlow(vport, 0), a = rivermaxFlow(aport, 8);
  void* rx = kvnetioCreateReceiver(&v, &a, nullptr, NETIO_S2110);
  ASSERT_NE(rx, nullptr);
  CNetIORecv* recv = static_cast<CNetIORecv*>(rx);
  ASSERT_TRUE(recv->RivermaxInUse());

  std::map<std::string, int> index;
  for (int i = 0; i < (int)ref.size(); i++) index[ref[i]] = i;
  std::vector<int> got;
  std::vector<uint64_t> stamps;
  std::vector<int> counts;  // sample frames of each call
  int unknown = 0, found = 0, silent = 0, other = 0;
  std::string pattern;  // F found, S silent, O other, by call
  uint64_t joins = 0;    // places a run of samples leaves ffmpeg's order
  // How many runs of ffmpeg's samples, back to back, make up run (each as
  // long as it can be, in whole sample frames); 0 if some sample frame is
  // none of ffmpeg's.
  auto pieces = [&](const std::string& run) {
    int n = 0;
    for (size_t at = 0; at + 24 <= run.size(); n++) {
      size_t lo = 0, hi = (run.size() - at) / 24;
      while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (refAudio.find(run.data() + at, 0, 24 * mid) != std::string::npos)
          lo = mid;
        else
          hi = mid - 1;
      }
      if (!lo) return 0;
      at += 24 * lo;
    }
    return n;
  };
  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO | NETIO_RF_AUDIO;
  rec->videoCode = NETIO_FCC_V210;
  auto poll = [&] {
    rec->audioBytes = 0;
    if (kvnetioGetFrame(rx, &rec) == 0) {
      auto it = index.find(md5Hex(rec->video, rec->videoBytes));
      if (it == index.end()) {
        unknown++;
      } else {
        got.push_back(it->second);
        stamps.push_back(rec->frameStamp);
      }
      EXPECT_EQ(rec->width, fl.width);
      EXPECT_EQ(rec->height, fl.height);
      EXPECT_EQ(rec->interlaced, fl.interlaced);
      EXPECT_EQ(rec->rate, fl.rate_);
      EXPECT_EQ(rec->scale, fl.scale);
    }
    if (rec->audioBytes) {
      EXPECT_TRUE(rec->flags & NETIO_RF_AUDIO24);
      EXPECT_EQ(rec->audioChannels, 8u);
      counts.push_back((int)(rec->audioBytes / 24));
      const std::string s = toS24le(rec->audio, rec->audioBytes);
      if (s.find_first_not_of('\0') == std::string::npos) {
        silent++;
        pattern += 'S';
      } else if (refAudio.find(s) != std::string::npos) {
        found++;
        pattern += 'F';
      } else {
        // Samples that came late beside the silence put in their place:
        // each run of samples between silences must still be ffmpeg's.
        // Where the receiver counted sound dropped (a picture's sound
        // frame full before its picture came: the 2160-line sender runs
        // slower than real time), a run may join two of ffmpeg's runs.
        other++;
        pattern += 'O';
        const std::string silence(24, '\0');
        for (size_t at = 0; at < s.size();) {
          size_t gap = s.find(silence, at);
          while (gap != std::string::npos && gap % 24) gap = s.find(silence, gap + 1);
          const size_t end = gap == std::string::npos ? s.size() : gap;
          if (end > at) {
            const int n = pieces(s.substr(at, end - at));
            EXPECT_GT(n, 0) << "call " << pattern.size() << ": samples that are none of ffmpeg's";
            if (n > 1) joins += n - 1;
          }
          if (gap == std::string::npos) break;
          at = s.find_first_not_of('\0', gap);
          if (at == std::string::npos) break;
          at -= at % 24;
        }
      }
    }
  };

  Background vsend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src + "' -frames:v " +
                   std::to_string(fl.frames) + " " + fl.opts + " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" +
                   std::to_string(vport) + "?pkt_size=1220' >/dev/null");
  // The sound starts once pictures come, so that none of it waits for the
  // first picture's end.
  ASSERT_TRUE(waitFor([&] { poll(); return !got.empty(); }, std::chrono::seconds(60)));
  // Six sample frames an ffmpeg frame: one packet each 125 us, paced as a
  // 2110-30 sender paces them (not in bursts of ffmpeg's 1024-sample frames).
  const std::string tone = std::string(kTone) + ":n=6";
  Background asend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i \"" + tone +
                   "\" -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) + "?pkt_size=156' >/dev/null");
  std::atomic<int> vexit{-2};
  std::thread waiter([&] { vexit = vsend.waitExit(); });
  auto lastSeen = [&] { return !got.empty() && got.back() == fl.frames - 1; };
  waitFor([&] { poll(); return lastSeen() || vexit != -2; }, std::chrono::seconds(240));
  waiter.join();
  EXPECT_EQ(vexit.load(), 0);
  // The pictures already complete are taken however slowly this test reads
  // them (a thread checker slows the conversion of 2160 lines to seconds).
  waitFor([&] { poll(); return lastSeen() || recv->Rivermax()->Assembly().VideoQueued() == 0; },
          std::chrono::seconds(240));
  waitFor([&] { poll(); return lastSeen(); }, std::chrono::seconds(5));
  const St2110Counters k = recv->Rivermax()->AssemblyCounters();
  asend.stop();
  kvnetioReleaseFrame(rx, &rec);
  kvnetioCloseReceiver(rx);

  printf("%s: %zu of %d pictures (%llu completed, %llu resized, %llu joined, %llu half, %llu damaged, %llu unread, "
         "%llu packets lost), audio %d found, %d silent, %d other\n",
         fl.name, got.size(), fl.frames, (unsigned long long)k.completed, (unsigned long long)k.resized,
         (unsigned long long)k.joined, (unsigned long long)k.halfFrames, (unsigned long long)k.damaged,
         (unsigned long long)k.unread, (unsigned long long)k.lost, found, silent, other);
  printf("sound by call: %s (%llu packets, %llu past their frame)\n", pattern.c_str(),
         (unsigned long long)k.audioPackets, (unsigned long long)k.audioOverflow);
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  for (size_t i = 1; i < got.size(); i++) {
    EXPECT_LT(got[i - 1], got[i]);
    EXPECT_EQ((uint32_t)(stamps[i] - stamps[i - 1]), fl.rtpStep * (uint32_t)(got[i] - got[i - 1]));
  }
  // The first pictures teach the receiver the size (and the fields); after
  // them none is lost on loopback but those the receiver counted: damaged
  // by packets the kernel dropped, or dropped unread.
  std::string which;
  for (int g : got) which += std::to_string(g) + " ";
  EXPECT_GE((int)got.size(), fl.frames - (int)(k.resized + k.joined + k.damaged + k.unread) - 1) << which;
  if (k.damaged) {
    EXPECT_GT(k.lost, 0u);
  }
  EXPECT_EQ(k.halfFrames, 0u);
  // Every join of two of ffmpeg's runs is sound the receiver counted lost;
  // then calls of joined runs (each checked above) count beside whole ones.
  const uint64_t soundDropped = k.audioOverflow + k.lost;
  EXPECT_GT(found + (soundDropped ? other : 0), 10) << pattern;
  printf("%llu joins in the sound, %llu sound packets counted dropped\n", (unsigned long long)joins,
         (unsigned long long)soundDropped);
  EXPECT_LE(joins, soundDropped) << pattern;
  // Most calls are one run of ffmpeg's samples; where the sound came later
  // than the 40 waits (ffmpeg's pictures leave at uneven times, so a
  // picture's share of sound varies by a quarter) silence was put in.
  // Sound the receiver dropped makes calls of joined runs besides.
  if (soundDropped == 0) {
    EXPECT_GT(found, 2 * (other + silent)) << pattern;
  }
  // One picture's worth a call, in the cadence of the rate.
  ASSERT_FALSE(fl.cadence.empty());
  bool inCadence = false;
  for (size_t phase = 0; phase < fl.cadence.size() && !inCadence; phase++) {
    inCadence = true;
    for (size_t i = 0; i < counts.size(); i++) inCadence &= counts[i] == fl.cadence[(phase + i) % fl.cadence.size()];
  }
  EXPECT_TRUE(inCadence);
}

INSTANTIATE_TEST_SUITE_P(
    Flows, RvmLoopback,
    ::testing::Values(Flow{"p720_25", "1280x720", "25", 50, "", 1280, 720, 0, 25, 1, 3600, {1920}},
                      Flow{"p720_2997", "1280x720", "30000/1001", 60, "", 1280, 720, 0, 30000, 1001, 3003,
                           {1601, 1602, 1601, 1602, 1602}},
                      Flow{"i576_25", "720x576", "25", 50, "-vf setfield=tff -field_order tt", 720, 576, 1, 25, 1, 3600,
                           {1920}},
                      Flow{"i1080_25", "1920x1080", "25", 50, "-vf setfield=tff -field_order tt", 1920, 1080, 1, 25, 1,
                           3600, {1920}},
                      Flow{"p2160_25", "3840x2160", "25", 20, "", 3840, 2160, 0, 25, 1, 3600, {1920}}),
    [](const ::testing::TestParamInfo<Flow>& i) { return std::string(i.param.name); });

TEST(SampleCadence, CountsFollowTheRate)
{
  struct Case {
    uint32_t rate, scale;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {30000, 1001, {1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602}},
      {25, 1, {1920, 1920, 1920}},
      {24000, 1001, {2002, 2002, 2002}},
      {60000, 1001, {800, 801, 801, 801, 801, 800}},
      {50, 1, {960, 960}},
      {0, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale));
    SampleCadence s;
    s.SetFromRate(c.rate, c.scale, 48000);
    int64_t total = 0;
    for (int64_t w : c.want) {
      EXPECT_EQ(s.Next(), w);
      total += w;
    }
    EXPECT_EQ(s.total, total);
  }
}

namespace {

using rfc8331test::Bits;

// A sample's three bytes: flow and channel, then the sample's number.
uint8_t sampleByte(uint32_t flow, uint32_t channel, uint32_t sample, int k)
{
  return k == 0 ? (uint8_t)(0x10 * (flow + 1) + channel) : k == 1 ? (uint8_t)(sample >> 8) : (uint8_t)sample;
}

}  // namespace

class RvmReceiverFlows : public RvmTest {};

TEST_F(RvmReceiverFlows, TwoStereoFlowsInterleaveAndTheCaptionComesFirst)
{
  uint16_t ports[4];
  {
    const auto [p0, p1] = freeUdpPorts();
    const auto [p2, p3] = freeUdpPorts();
    ports[0] = p0, ports[1] = p1, ports[2] = p2, ports[3] = p3;
  }
  IpFlowConfig v = rivermaxFlow(ports[0], 0), a0 = rivermaxFlow(ports[1], 2), a1 = rivermaxFlow(ports[2], 2),
               anc = rivermaxFlow(ports[3], 0);
  a0.totalChannels = a1.totalChannels = 4;
  void* rx = kvnetioCreateReceiver(&v, &a0, &anc, NETIO_S2110);
  ASSERT_NE(rx, nullptr);
  CNetIORecv* recv = static_cast<CNetIORecv*>(rx);
  ASSERT_TRUE(recv->RivermaxInUse());
  ASSERT_EQ(kvnetioAddAudioFlowReciever(rx, &a1), 0);
  EXPECT_EQ(recv->TotalAudioChannels(), 4u);

  RtpOut video(ports[0]), audio0(ports[1]), audio1(ports[2]), caption(ports[3]);
  // A 48 x 2 picture, one row a packet; rows of two values.
  constexpr uint32_t kW = 48, kRow = kW * 5 / 2;
  auto sendPicture = [&](uint32_t n) {
    const uint32_t ts = 3600 * n;
    // 1920 sample frames a flow a picture, six a packet: the next picture's
    // sound (its RTP time at 48 kHz, 1920 a picture beside the video's
    // 3600) goes out ahead of this picture.
    for (uint32_t p = 0; p < 320; p++)
      for (uint32_t f = 0; f < 2; f++) {
        std::vector<uint8_t> s;
        for (uint32_t k = 0; k < 6; k++)
          for (uint32_t c = 0; c < 2; c++)
            for (int b = 0; b < 3; b++) s.push_back(sampleByte(f, c, (n * 1920 + p * 6 + k) & 0xFFFF, b));
        (f ? audio1 : audio0).send((n + 1) * 1920 + p * 6, false, s);
      }
    // The receiver reads each flow's socket in turn: the sound is in before
    // the picture's packets go, so that the picture's packet records hold it.
    const uint64_t sent = 640ull * n;
    ASSERT_TRUE(waitFor([&] { return recv->Rivermax()->AssemblyCounters().audioPackets >= sent; },
                        std::chrono::seconds(20)));
    // RFC 8331: sequence, length, one ANC packet, fields; then the
    // caption packet (DID 0x61, SDID 0x01, three words) on line 9.
    Bits b;
    b.put(1, 1), b.put(9, 11), b.put(0, 12), b.put(0, 1), b.put(0, 7);
    const uint32_t words[] = {0x161, 0x101, 0x203, 0x196, 0x269, 0x155, 0x200};
    for (uint32_t w : words) b.put(w, 10);
    while (b.bit % 32) b.put(0, 1);
    std::vector<uint8_t> rest = {0, 0, (uint8_t)(b.bytes.size() >> 8), (uint8_t)b.bytes.size(), 1, 0, 0, 0};
    rest.insert(rest.end(), b.bytes.begin(), b.bytes.end());
    caption.send(ts, true, rest);
    for (uint16_t r = 0; r < 2; r++) {
      std::vector<uint8_t> row = {0, 0, (uint8_t)(kRow >> 8), (uint8_t)kRow, 0, (uint8_t)r, 0, 0};
      row.insert(row.end(), kRow, (uint8_t)(0x40 + 0x10 * r + n));
      video.send(ts, r == 1, row);
    }
  };
  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO | NETIO_RF_AUDIO | NETIO_RF_ANC | NETIO_RF_VIDEO_INFO | NETIO_RF_AUDIO_INFO |
               NETIO_RF_ANC_INFO;
  rec->videoCode = NETIO_FCC_PACKED10;
  rec->anc = static_cast<uint8_t*>(malloc(1024));
  rec->ancCapacity = 1024;
  rec->packetInfo = static_cast<uint8_t*>(malloc(128 * 1024));
  rec->packetInfoCapacity = 128 * 1024;
  // The first picture teaches the size and is dropped; then one a picture.
  sendPicture(1);
  uint32_t nextSample = 0;
  for (uint32_t n = 2; n <= 6; n++) {
    SCOPED_TRACE("picture " + std::to_string(n));
    sendPicture(n);
    ASSERT_TRUE(waitFor([&] { return kvnetioGetFrame(rx, &rec) == 0; }, std::chrono::seconds(20)));
    ASSERT_EQ(rec->videoBytes, kRow * 2);
    EXPECT_EQ(rec->video[0], 0x40 + n);
    EXPECT_EQ(rec->video[kRow], 0x50 + n);
    EXPECT_EQ(rec->width, kW);
    EXPECT_EQ(rec->height, 2u);
    EXPECT_EQ(rec->rate, 25u);
    EXPECT_EQ(rec->frameStamp, 3600u * n);
    // Flow 0 in bytes 0-5 of each 12-byte sample frame, flow 1 in 6-11.
    ASSERT_EQ(rec->audioBytes, 1920u * 12u);
    EXPECT_EQ(rec->audioChannels, 4u);
    EXPECT_TRUE(rec->flags & NETIO_RF_AUDIO24);
    int wrong = 0;
    for (uint32_t s = 0; s < 1920; s++, nextSample++)
      for (uint32_t f = 0; f < 2; f++)
        for (uint32_t c = 0; c < 2; c++)
          for (int k = 0; k < 3; k++)
            wrong += rec->audio[12 * s + 6 * f + 3 * c + k] != sampleByte(f, c, (1920 + nextSample) & 0xFFFF, k);
    EXPECT_EQ(wrong, 0);
    const uint8_t wantAnc[] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 0x03, 0x96, 0x69, 0x55};
    ASSERT_EQ(rec->ancBytes, sizeof wantAnc);
    EXPECT_EQ(rec->ancFlags, 0x21000u);
    EXPECT_EQ(memcmp(rec->anc, wantAnc, sizeof wantAnc), 0);
    // The packet capture of the picture: its two row packets, each a header
    // slot (the 20 bytes as sent, then zeros) and the arrival time; then the
    // first sound flow's packets; then the caption's one.
    ASSERT_GT(rec->videoInfoBytes, 0u);
    ASSERT_EQ(rec->videoInfoBytes % 2, 0u);
    const uint32_t record = rec->videoInfoBytes / 2;
    ASSERT_GE(record, 28u);
    const uint32_t slot = record - 8;
    uint64_t arrived[2] = {};
    for (uint16_t r = 0; r < 2; r++) {
      const uint8_t* at = rec->packetInfo + r * record;
      const uint8_t want[20] = {0x80, (uint8_t)((r == 1 ? 0x80 : 0) | 96), at[2], at[3],
                                (uint8_t)(3600 * n >> 24), (uint8_t)(3600 * n >> 16), (uint8_t)(3600 * n >> 8),
                                (uint8_t)(3600 * n), 0, 0, 0, 0, 0, 0, (uint8_t)(kRow >> 8), (uint8_t)kRow, 0,
                                (uint8_t)r, 0, 0};
      EXPECT_EQ(memcmp(at, want, 20), 0) << "row " << r;
      EXPECT_EQ(std::count(at + 20, at + slot, 0), (long)(slot - 20)) << "row " << r;
      memcpy(&arrived[r], at + slot, 8);
    }
    EXPECT_EQ((uint16_t)((rec->packetInfo[record + 2] << 8 | rec->packetInfo[record + 3]) -
                         (rec->packetInfo[2] << 8 | rec->packetInfo[3])),
              1u);
    EXPECT_GT(arrived[0], 0u);
    EXPECT_GE(arrived[1], arrived[0]);
    ASSERT_GT(rec->audioInfoBytes, 0u);
    ASSERT_EQ(rec->audioInfoBytes % record, 0u);
    const uint8_t* sound = rec->packetInfo + rec->videoInfoBytes;
    for (uint32_t k = 1; k < rec->audioInfoBytes / record; k++) {
      const uint8_t* a = sound + (k - 1) * record;
      const uint8_t* b = sound + k * record;
      EXPECT_EQ(b[0], 0x80);
      EXPECT_EQ((uint16_t)((b[2] << 8 | b[3]) - (a[2] << 8 | a[3])), 1u) << "sound record " << k;
    }
    ASSERT_EQ(rec->ancInfoBytes, record);
    const uint8_t* cc = sound + rec->audioInfoBytes;
    EXPECT_EQ(cc[0], 0x80);
    EXPECT_EQ(cc[1], 0x80 | 96);
    EXPECT_EQ((uint32_t)(cc[4] << 24 | cc[5] << 16 | cc[6] << 8 | cc[7]), 3600u * n);
  }
  kvnetioReleaseFrame(rx, &rec);
  kvnetioCloseReceiver(rx);
}

TEST_F(RvmReceiverFlows, NinthAudioFlowIsRefusedAndNoAdapterAddressTakesTheModules)
{
  IpFlowConfig v = rivermaxFlow(freeUdpPorts().first, 0);
  CNetIORecv rx(&v, nullptr, nullptr, NETIO_S2110);
  ASSERT_TRUE(rx.RivermaxInUse());
  IpFlowConfig none{};
  EXPECT_EQ(rx.AddFlow(&none), 0) << "a flow without a port is nothing to attach";
  for (int i = 0; i < 8; i++) {
    IpFlowConfig a = rivermaxFlow(freeUdpPorts().first, 2);
    EXPECT_EQ(rx.AddFlow(&a), 0) << i;
  }
  IpFlowConfig ninth = rivermaxFlow(freeUdpPorts().first, 2);
  EXPECT_EQ(rx.AddFlow(&ninth), -1);
  EXPECT_EQ(rx.TotalAudioChannels(), 18u) << "counted even when the attach fails";

  IpFlowConfig noAdapter = flow(v.destinationPort, 0);
  CNetIORecv modules(&noAdapter, nullptr, nullptr, NETIO_S2110);
  EXPECT_FALSE(modules.RivermaxInUse());
  EXPECT_FALSE(modules.ModuleInitString().empty());
}

// GStreamer's RFC 4175 payloader (UYVP, 10-bit 4:2:2) packs rows across
// packets: a packet ends one row and begins the next under a second row
// header (the continuation bit). Every packed picture received, through
// Rivermax or through the receive modules, is one of GStreamer's own UYVP
// pictures of the same source, byte for byte, in order.
TEST_F(RvmReceiverFlows, GstreamerUyvpRowsAcrossPacketsArePicturesOfItsOwn)
{
  LUMRIX_NEED_TOOLS("gst-launch-1.0");
  constexpr int kFrames = 30;
  constexpr uint32_t kW = 1280, kH = 720, kPicture = kW * kH * 5 / 2;
  const std::string src = "videotestsrc pattern=ball animation-mode=frames num-buffers=" + std::to_string(kFrames);
  const std::string caps = " ! video/x-raw,format=UYVP,width=1280,height=720,framerate=25/1";
  const std::string ref = runBytes("gst-launch-1.0 -q " + src + caps + " ! fdsink fd=1");
  ASSERT_EQ(ref.size(), (size_t)kPicture * kFrames);
  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++)
    index.emplace(md5Hex(reinterpret_cast<const uint8_t*>(ref.data()) + (size_t)i * kPicture, kPicture), i);
  ASSERT_GT(index.size(), (size_t)kFrames / 2) << "the source's pictures must differ";

  for (const bool rivermax : {true, false}) {
    SCOPED_TRACE(rivermax ? "Rivermax" : "receive modules");
    uint32_t ignore = rivermax ? 0 : 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &ignore, 1);
    const uint16_t port = freeUdpPorts().first;
    IpFlowConfig v = rivermax ? rivermaxFlow(port, 0) : flow(port, 0);
    void* rx = kvnetioCreateReceiver(&v, nullptr, nullptr, NETIO_S2110);
    ASSERT_NE(rx, nullptr);
    CNetIORecv* recv = static_cast<CNetIORecv*>(rx);
    ASSERT_EQ(recv->RivermaxInUse(), rivermax);
    auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
    rec->flags = NETIO_RF_VIDEO;
    rec->videoCode = NETIO_FCC_PACKED10;
    std::vector<int> got;
    int unknown = 0;
    auto poll = [&] {
      if (kvnetioGetFrame(rx, &rec) != 0) return;
      EXPECT_EQ(rec->width, kW);
      EXPECT_EQ(rec->height, kH);
      EXPECT_EQ(rec->interlaced, 0u);
      ASSERT_EQ(rec->videoBytes, kPicture);
      auto it = index.find(md5Hex(rec->video, rec->videoBytes));
      if (it == index.end())
        unknown++;
      else
        got.push_back(it->second);
    };
    Background send("exec gst-launch-1.0 -q " + src + " is-live=true" + caps +
                    " ! rtpvrawpay ! udpsink host=127.0.0.1 port=" + std::to_string(v.destinationPort) + " >/dev/null 2>&1");
    std::atomic<int> exitCode{-2};
    std::thread waiter([&] { exitCode = send.waitExit(); });
    waitFor([&] { poll(); return (!got.empty() && got.back() == kFrames - 1) || exitCode != -2; }, std::chrono::seconds(120));
    waiter.join();
    waitFor([&] { poll(); return !got.empty() && got.back() == kFrames - 1; }, std::chrono::seconds(3));
    St2110Counters k{};
    if (rivermax) k = recv->Rivermax()->AssemblyCounters();
    const int32_t lostPackets = recv->LostPackets();
    kvnetioReleaseFrame(rx, &rec);
    kvnetioCloseReceiver(rx);
    printf("UYVP: %zu of %d pictures (%llu resized, %llu joined, %llu half, %llu past the frame, %llu bad lengths, "
           "%d lost by the modules)\n",
           got.size(), kFrames, (unsigned long long)k.resized, (unsigned long long)k.joined,
           (unsigned long long)k.halfFrames, (unsigned long long)k.outsideFrame, (unsigned long long)k.badLength,
           lostPackets);
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_EQ(unknown, 0) << "pictures that are none of GStreamer's";
    for (size_t i = 1; i < got.size(); i++) EXPECT_LT(got[i - 1], got[i]);
    EXPECT_EQ(k.badLength, 0u);
    EXPECT_EQ(k.outsideFrame, 0u);
    // The first pictures teach the size (the modules also drop the first
    // after their start); after them none is lost on loopback.
    EXPECT_GE((int)got.size(), kFrames - (int)(k.resized + k.joined) - (rivermax ? 1 : 3));
  }
}

namespace {

// Forwards ffmpeg's RTP packets to the receiver with RTP times of one epoch,
// as 2110 senders keep them (ffmpeg begins each stream at a random time):
// the sound's at 48 kHz from its first sample, the pictures' at 90 kHz from
// `videoStart` (their first picture's time). Sequence numbers and payloads
// stay ffmpeg's. Sound packets whose time falls in [dropFrom, dropTo) are
// lost on the way, or with `late` held back until the pictures have gone
// three pictures past their time (a sound sender held up).
class EpochRelay {
 public:
  EpochRelay(uint16_t videoIn, uint16_t audioIn, uint16_t videoOut, uint16_t audioOut, uint32_t videoStart,
             uint32_t dropFrom = 0, uint32_t dropTo = 0, bool late = false)
      : videoStart_(videoStart), dropFrom_(dropFrom), dropTo_(dropTo), late_(late)
  {
    in_[0] = bindUdp(videoIn), in_[1] = bindUdp(audioIn);
    const int room = 8 << 20;
    for (int fd : in_) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    out_ = socket(AF_INET, SOCK_DGRAM, 0);
    const uint16_t ports[2] = {videoOut, audioOut};
    for (int i = 0; i < 2; i++) {
      to_[i].sin_family = AF_INET;
      to_[i].sin_port = htons(ports[i]);
      to_[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~EpochRelay()
  {
    stop_ = true;
    thread_.join();
    for (int fd : in_) close(fd);
    close(out_);
  }
  bool ready() const { return in_[0] >= 0 && in_[1] >= 0 && out_ >= 0; }
  uint64_t audioPackets() const { return audioPackets_.load(); }
  uint64_t dropped() const { return dropped_.load(); }

 private:
  void run()
  {
    uint8_t p[2048];
    bool seen[2] = {};
    uint32_t first[2] = {};
    while (!stop_) {
      pollfd fds[2] = {{in_[0], POLLIN, 0}, {in_[1], POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; i++) {
        ssize_t n;
        while ((fds[i].revents & POLLIN) && (n = recv(in_[i], p, sizeof p, MSG_DONTWAIT)) > 0) {
        if (n < 12) continue;
        const uint32_t ts = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
        if (!seen[i]) seen[i] = true, first[i] = ts;
        const uint32_t t = ts - first[i] + (i == 0 ? videoStart_ : 0);
        for (int k = 0; k < 4; k++) p[4 + k] = (uint8_t)(t >> (24 - 8 * k));
        if (i == 1 && t >= dropFrom_ && t < dropTo_) {
          dropped_++;
          if (late_) held_.emplace_back(p, p + n);
          continue;
        }
        if (i == 0 && !held_.empty() && t >= (uint64_t)(dropTo_ + 3 * 1920) * 90000 / 48000) {
          for (const std::vector<uint8_t>& h : held_)
            sendto(out_, h.data(), h.size(), 0, reinterpret_cast<const sockaddr*>(&to_[1]), sizeof to_[1]);
          held_.clear();
        }
        sendto(out_, p, (size_t)n, 0, reinterpret_cast<const sockaddr*>(&to_[i]), sizeof to_[i]);
        if (i == 1) audioPackets_++;
        }
      }
    }
  }
  uint32_t videoStart_, dropFrom_, dropTo_;
  bool late_;
  std::vector<std::vector<uint8_t>> held_;
  int in_[2] = {-1, -1};
  int out_ = -1;
  sockaddr_in to_[2]{};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> audioPackets_{0}, dropped_{0};
  std::thread thread_;
};

}  // namespace

// Sound packets the relay loses (or, late, holds back): samples [from, to)
// of the sine.
struct SoundGap {
  const char* name;
  uint32_t from, to;
  bool late;
};

class RvmReceiverSound : public RvmTest, public ::testing::WithParamInterface<SoundGap> {};

// ffmpeg's sine goes out half a second of sound before its first picture:
// the sound of the pictures before the first one handed on is dropped, and
// each picture handed on (one of ffmpeg's) carries, whole, ffmpeg's samples
// of its own time (by RTP time, 1920 sample frames a 25 fps picture). Where
// a run of sound packets is lost, their samples are silence counted as
// stand-in (audioPadFrames, from the first of them to the block's end), and
// the pictures after it have their own sound again. Sound that comes late
// is its picture's where it came in time and otherwise stand-in silence:
// it never moves the sound of later pictures.
TEST_P(RvmReceiverSound, SoundStartedBeforeThePicturesGoesWithEachPictureOfItsTime)
{
  const SoundGap gap = GetParam();
  LUMRIX_NEED_TOOLS("ffmpeg");
  constexpr int kFrames = 25;
  constexpr uint32_t kLeadSamples = 24000;  // the first picture's time, in samples of the sound
  const std::string src = "testsrc=size=320x180:rate=25";
  const std::string sine = "aevalsrc='0.5*sin(2*PI*441*t)|0.5*sin(2*PI*661*t)':s=48000:d=3:n=48";
  const std::vector<std::string> ref = framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " +
                                                std::to_string(kFrames) + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ((int)ref.size(), kFrames);
  const std::string samples = runBytes("ffmpeg -v error -f lavfi -i \"" + sine + "\" -f s24le -");
  ASSERT_EQ(samples.size(), 6u * 48000u * 3u);

  const auto [vport, aport] = freeUdpPorts();
  const auto [vin, ain] = freeUdpPorts();
  IpFlowConfig v = rivermaxFlow(vport, 0), a = rivermaxFlow(aport, 2);
  void* rx = kvnetioCreateReceiver(&v, &a, nullptr, NETIO_S2110);
  ASSERT_NE(rx, nullptr);
  CNetIORecv* recv = static_cast<CNetIORecv*>(rx);
  ASSERT_TRUE(recv->RivermaxInUse());
  EpochRelay relay(vin, ain, vport, aport, kLeadSamples * 90000 / 48000, gap.from, gap.to, gap.late);
  ASSERT_TRUE(relay.ready());

  Background asend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i \"" + sine +
                   "\" -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(ain) + "?pkt_size=300' >/dev/null");
  // Half a second of sound (48 sample frames a packet) before the pictures.
  ASSERT_TRUE(waitFor([&] { return relay.audioPackets() >= kLeadSamples / 48; }, std::chrono::seconds(60)));
  Background vsend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src + "' -frames:v " +
                   std::to_string(kFrames) + " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" +
                   std::to_string(vin) + "?pkt_size=1220' >/dev/null");

  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO | NETIO_RF_AUDIO;
  rec->videoCode = NETIO_FCC_V210;
  std::vector<int> pictures;
  std::string wrong;  // pictures whose pixels or sound are not ffmpeg's for their time
  uint64_t padded = 0, heardLate = 0;
  auto poll = [&] {
    rec->audioBytes = 0;
    if (kvnetioGetFrame(rx, &rec) != 0) return;
    const int k = (int)((rec->rtpTimestamp - kLeadSamples * 90000 / 48000) / 3600);
    pictures.push_back(k);
    if (k < 0 || k >= kFrames || md5Hex(rec->video, rec->videoBytes) != ref[k]) {
      wrong += " picture " + std::to_string(k);
      return;
    }
    const uint32_t first = kLeadSamples + 1920 * (uint32_t)k;
    const size_t at = (size_t)first * 6;
    // ffmpeg's samples of the picture's time, silence where they were lost
    // (or, late, where the stand-in took their place: in its tail only).
    std::string want = samples.substr(at, 1920 * 6);
    const uint32_t lostFrom = std::max(gap.from, first), lostTo = std::min(gap.to, first + 1920);
    const std::string got = toS24le(rec->audio, rec->audioBytes);
    for (uint32_t s = lostFrom; s < lostTo; s++) {
      const size_t o = (size_t)(s - first) * 6;
      const bool standIn = s - first >= 1920 - std::min(rec->audioPadFrames, 1920u);
      if (!gap.late || (standIn && o + 6 <= got.size() && got.compare(o, 6, std::string(6, '\0')) == 0))
        want.replace(o, 6, 6, '\0');
      else
        heardLate++;
    }
    if (rec->audioBytes != 1920u * 6u || rec->audioChannels != 2u || got != want) {
      const size_t found = samples.find(got);
      wrong += " sound of " + std::to_string(k) + " (" + std::to_string(rec->audioBytes) + " bytes, " +
               (found == std::string::npos ? "none of ffmpeg's" : std::to_string(((long)found - (long)at) / 6) + " samples off") +
               ")";
    }
    // The stand-in covers the lost samples up to the block's end.
    if (!gap.late && lostFrom < lostTo && rec->audioPadFrames < first + 1920 - lostFrom)
      wrong += " stand-in of " + std::to_string(k) + " " + std::to_string(rec->audioPadFrames);
    padded += rec->audioPadFrames;
  };
  std::atomic<int> vexit{-2};
  std::thread waiter([&] { vexit = vsend.waitExit(); });
  waitFor([&] { poll(); return (!pictures.empty() && pictures.back() == kFrames - 1) || vexit != -2; },
          std::chrono::seconds(240));
  waiter.join();
  waitFor([&] { poll(); return !pictures.empty() && pictures.back() == kFrames - 1; }, std::chrono::seconds(10));
  const St2110Counters k = recv->Rivermax()->AssemblyCounters();
  asend.stop();
  const uint32_t waits = recv->SilentSoundWaits();
  const uint64_t past = recv->SoundDroppedAsPast();
  kvnetioReleaseFrame(rx, &rec);
  kvnetioCloseReceiver(rx);

  std::string which;
  for (int n : pictures) which += std::to_string(n) + " ";
  printf("pictures %s(%llu completed, %llu joined, %llu damaged, %llu unread); sound: %llu packets, %llu early, "
         "%llu past their frame, %u waits, %llu lost, %llu relay-dropped, %llu stand-in, %llu dropped as past\n",
         which.c_str(), (unsigned long long)k.completed, (unsigned long long)k.joined, (unsigned long long)k.damaged,
         (unsigned long long)k.unread, (unsigned long long)k.audioPackets, (unsigned long long)k.audioEarly,
         (unsigned long long)k.audioOverflow, waits, (unsigned long long)k.lost, (unsigned long long)relay.dropped(),
         (unsigned long long)padded, (unsigned long long)past);
  EXPECT_EQ(vexit.load(), 0);
  EXPECT_EQ(wrong, "");
  // The first picture teaches the size; after it, none is lost on loopback
  // but those the receiver counted damaged or dropped unread.
  EXPECT_GE((int)pictures.size(), kFrames - 1 - (int)(k.damaged + k.unread + k.joined + k.resized)) << pictures.size();
  for (size_t i = 1; i < pictures.size(); i++) EXPECT_LT(pictures[i - 1], pictures[i]);
  EXPECT_GT(k.audioEarly, 0u) << "the sound before the first picture handed on was not dropped";
  EXPECT_EQ(k.audioOverflow, 0u);
  if (gap.to > gap.from) {
    EXPECT_EQ(relay.dropped(), (gap.to - gap.from) / 48u);
    if (!gap.late) {
      EXPECT_GE(k.lost, relay.dropped()) << "the receiver did not count the lost packets";
    } else {
      // Each late sample went to its place in time, or was counted dropped.
      EXPECT_GE(heardLate + past, (uint64_t)(gap.to - gap.from)) << heardLate << " heard late";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Gaps, RvmReceiverSound,
                         ::testing::Values(SoundGap{"Whole", 0, 0, false},
                                           // 100 packets, from the middle of picture 12 to the start of 15
                                           SoundGap{"LostRun", 48000, 52800, false},
                                           SoundGap{"LateRun", 48000, 52800, true}),
                         [](const ::testing::TestParamInfo<SoundGap>& i) { return std::string(i.param.name); });
