// The Rivermax receive path (our UDP layer under it) through kvnetioGetFrame:
// ffmpeg sends testsrc as RFC 4175 and an 8-channel L24 tone on loopback;
// every v210 picture must be ffmpeg's own v210 encoding of a source frame,
// in order, and the 24-bit samples runs of ffmpeg's own decode, one
// picture's cadence a call. Beside it: flows attached and refused, the
// cadence table, and two stereo flows interleaved from packets of our own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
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
        other++;
        pattern += 'O';
        const std::string silence(24, '\0');
        for (size_t at = 0; at < s.size();) {
          size_t gap = s.find(silence, at);
          while (gap != std::string::npos && gap % 24) gap = s.find(silence, gap + 1);
          const size_t end = gap == std::string::npos ? s.size() : gap;
          if (end > at) EXPECT_NE(refAudio.find(s.substr(at, end - at)), std::string::npos) << "call " << pattern.size();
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
  waitFor([&] { poll(); return lastSeen(); }, std::chrono::seconds(5));
  const St2110Counters k = recv->Rivermax()->Assembly().Counters();
  asend.stop();
  kvnetioReleaseFrame(rx, &rec);
  kvnetioCloseReceiver(rx);

  printf("%s: %zu of %d pictures (%llu completed, %llu resized, %llu joined, %llu half), audio %d found, %d silent, "
         "%d other\n",
         fl.name, got.size(), fl.frames, (unsigned long long)k.completed, (unsigned long long)k.resized,
         (unsigned long long)k.joined, (unsigned long long)k.halfFrames, found, silent, other);
  printf("sound by call: %s (%llu packets, %llu past their frame)\n", pattern.c_str(),
         (unsigned long long)k.audioPackets, (unsigned long long)k.audioOverflow);
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  for (size_t i = 1; i < got.size(); i++) {
    EXPECT_LT(got[i - 1], got[i]);
    EXPECT_EQ((uint32_t)(stamps[i] - stamps[i - 1]), fl.rtpStep * (uint32_t)(got[i] - got[i - 1]));
  }
  // The first pictures teach the receiver the size (and the fields); after
  // them none is lost on loopback.
  EXPECT_GE((int)got.size(), fl.frames - (int)(k.resized + k.joined) - 1);
  EXPECT_EQ(k.halfFrames, 0u);
  EXPECT_GT(found, 10);
  // Most calls are one run of ffmpeg's samples; where the sound came later
  // than the 40 waits (ffmpeg's pictures leave at uneven times, so a
  // picture's share of sound varies by a quarter) silence was put in.
  EXPECT_GT(found, 2 * (other + silent)) << pattern;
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
                           {1920}}),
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
