// kvnetioGetFrame against ffmpeg: ffmpeg sends testsrc as RFC 4175 and an
// 8-channel L24 tone over RTP on loopback; the receiver's v210 pictures
// must be ffmpeg's own v210 encoding of the same frames (framemd5) and its
// samples ffmpeg's own 24-bit decode.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "background.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "kvnetio.h"
#include "netiorecv.h"
#include "netiorecvframe.h"
#include "sdi2022sender.h"
#include "st2110loopback.h"
#include "toolrun.h"

using namespace lumrixtest;
using namespace st2110test;

namespace {

struct Picture {
  const char* name;
  const char* size;
  const char* rate;
  int frames;
  const char* opts;  // output options of both the reference and the sender
  uint32_t width;
  uint32_t interlaced;
};

}  // namespace

// ffmpeg there and a configuration of the test's own that keeps the
// receivers on the sockets path.
template <class Row>
class LoopbackTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override
  {
    if (!haveTool("ffmpeg")) {
      if (onCi()) FAIL() << "ffmpeg is missing";
      GTEST_SKIP() << "ffmpeg is missing";
    }
    cfg_ = freshConfig("st2110recv");
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &one, 1);
  }
  void TearDown() override
  {
    if (!cfg_.empty()) removeConfig(cfg_);
  }
  std::string cfg_;
};

class St2110Loopback : public LoopbackTest<Picture> {};

TEST_P(St2110Loopback, PicturesAndSamplesAreFfmpegs)
{
  const Picture& pic = GetParam();
  const std::string src = std::string("testsrc=size=") + pic.size + ":rate=" + pic.rate;
  const std::vector<std::string> ref =
      framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " + std::to_string(pic.frames) +
               " " + pic.opts + " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ((int)ref.size(), pic.frames);
  const std::string refAudio = runBytes(std::string("ffmpeg -v error -f lavfi -i \"") + kTone + "\" -f s24le -");
  ASSERT_EQ(refAudio.size(), 3u * 48000u * 8u * 3u);

  const auto [vport, aport] = freeUdpPorts();
  IpFlowConfig v = flow(vport, 0), a = flow(aport, 8);
  void* rx = kvnetioCreateReceiver(&v, &a, nullptr, NETIO_S2110);
  ASSERT_NE(rx, nullptr);

  Background vsend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src + "' -frames:v " + std::to_string(pic.frames) +
                   " " + pic.opts + " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" + std::to_string(vport) +
                   "?pkt_size=1220' >/dev/null");
  Background asend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i \"" + kTone +
                   "\" -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) + "?pkt_size=156' >/dev/null");

  std::map<std::string, int> index;
  for (int i = 0; i < (int)ref.size(); i++) index[ref[i]] = i;
  std::vector<int> got;
  int unknown = 0, chunks = 0, chunksFound = 0, silentChunks = 0;
  size_t samplesGot = 0;
  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO | NETIO_RF_AUDIO;
  rec->videoCode = NETIO_FCC_V210;
  auto poll = [&] {
    int r = kvnetioGetFrame(rx, &rec);
    if (r == 0) {
      auto it = index.find(md5Hex(rec->video, rec->videoBytes));
      if (it == index.end())
        unknown++;
      else
        got.push_back(it->second);
      EXPECT_EQ(rec->width, pic.width);
      EXPECT_EQ(rec->interlaced, pic.interlaced);
      EXPECT_EQ(rec->rate / rec->scale, 25u);
    }
    if (rec->audioBytes) {
      // 32-bit samples back to ffmpeg's 24-bit little-endian form.
      std::string s24;
      for (uint32_t i = 0; i < rec->audioBytes / 4; i++) {
        uint32_t w;
        memcpy(&w, rec->audio + 4 * i, 4);
        s24.push_back((char)(w >> 8));
        s24.push_back((char)(w >> 16));
        s24.push_back((char)(w >> 24));
      }
      EXPECT_EQ(rec->audioChannels, 8u);
      // Silence stands in for a picture whose sound has not come (before
      // the sound sender starts); it is no sample of the tone.
      if (s24.find_first_not_of('\0') == std::string::npos) {
        silentChunks++;
      } else {
        chunks++;
        if (refAudio.find(s24) != std::string::npos) chunksFound++;
        samplesGot += rec->audioBytes / 32;
      }
      rec->audioBytes = 0;
    }
    return false;
  };
  // The senders end after their last packet; the receiver then has it all
  // but for what it dropped, so the last picture is awaited only briefly.
  std::atomic<int> vexit{-2}, aexit{-2};
  std::thread waiter([&] {
    vexit = vsend.waitExit();
    aexit = asend.waitExit();
  });
  auto lastSeen = [&] { return !got.empty() && got.back() == pic.frames - 1; };
  waitFor([&] { poll(); return (lastSeen() && aexit != -2) || (vexit != -2 && aexit != -2); },
          std::chrono::seconds(240));
  waiter.join();
  EXPECT_EQ(vexit.load(), 0);
  EXPECT_EQ(aexit.load(), 0);
  waitFor([&] { poll(); return lastSeen(); }, std::chrono::seconds(5));
  for (int i = 0; i < 20; i++) poll();
  kvnetioReleaseFrame(rx, &rec);
  const int32_t droppedPackets = static_cast<CNetIORecv*>(rx)->LostPackets();
  const int32_t missed = static_cast<CNetIORecv*>(rx)->MissedPictures();
  const bool wholeToTheEnd = lastSeen();
  // Stopped first: the module's counts as it closed.
  static_cast<CNetIORecv*>(rx)->Stop();
  const St2110Counters seq = static_cast<CNetIORecv*>(rx)->ModuleCounters();
  kvnetioCloseReceiver(rx);

  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  // ffmpeg numbers its packets on 16 bits (2160p wraps them many times);
  // loopback neither reorders nor duplicates, and a picture is dropped as
  // damaged only for packets the module saw go missing.
  printf("%s: by sequence %llu lost, %llu reordered, %llu duplicates, %llu damaged pictures\n", pic.name,
         (unsigned long long)seq.lost, (unsigned long long)seq.reordered, (unsigned long long)seq.duplicates,
         (unsigned long long)seq.damaged);
  EXPECT_EQ(seq.reordered, 0u);
  EXPECT_EQ(seq.duplicates, 0u);
  EXPECT_LE(seq.damaged, uint64_t(pic.frames) - got.size());
  if (droppedPackets == 0 && wholeToTheEnd) {
    EXPECT_EQ(seq.damaged, 0u);
  }
  for (size_t i = 1; i < got.size(); i++) EXPECT_LT(got[i - 1], got[i]);
  // The receive module learns the picture from the first frame and the
  // receiver drops the first frame after its start.
  // Beyond those, pictures are lost only with packets the module counted
  // as dropped (the kernel's socket buffer overflowing: ffmpeg sends each
  // picture in one burst, net.core.rmem_max caps the buffer, and a
  // sanitizer slows the reader) or as pictures the receiver dropped
  // because this test had not read the one before (a sanitizer slows the
  // conversion and the hashing of 2160p pictures below the sender's rate).
  const int lost = pic.frames - (int)got.size();
  printf("%s: %zu of %d pictures, %d packets dropped, %d pictures not read in time, %d audio chunks (%d equal "
         "to ffmpeg's), %zu sample frames, %d chunks of silence\n",
         pic.name, got.size(), pic.frames, droppedPackets, missed, chunks, chunksFound, samplesGot, silentChunks);
  if (droppedPackets == 0) {
    EXPECT_LE(lost, 3 + missed);
  }
  EXPECT_GE(got.size(), 1u);
  EXPECT_GT(chunks, 4);
  EXPECT_EQ(chunksFound, chunks);
  // One sound record a picture, each the picture's share (1920 sample
  // frames at 25 fps), of the tone but for the few pictures before its
  // sender got going (silence stands in there).
  EXPECT_EQ(size_t(chunks + silentChunks), got.size());
  EXPECT_EQ(samplesGot, size_t(chunks) * 1920u);
  EXPECT_GE(samplesGot + 5 * 1920u, got.size() * 1920u);
}

INSTANTIATE_TEST_SUITE_P(Pictures, St2110Loopback,
                         ::testing::Values(Picture{"p1080_25", "1920x1080", "25", 50, "", 1920, 0},
                                           Picture{"i1080_25", "1920x1080", "25", 50, "-vf setfield=tff -field_order tt", 1920, 1},
                                           Picture{"p2160_25", "3840x2160", "25", 20, "", 3840, 0}),
                         [](const ::testing::TestParamInfo<Picture>& i) { return std::string(i.param.name); });

// An ST 2022-6 raster sent by the test's own sender; `lost` frames never
// leave it (their sequence numbers go by), as pictures lost on the way.
// The frame-rate and clock-frequency codes of its media header must give
// the record's rate and a 90 kHz frame stamp of `stampStep` a frame.
struct Raster {
  const char* name;
  bool interlaced;
  std::vector<int> lost;
  uint32_t frameRateCode = 0x18, clockCode = 1, ticksPerFrame = 1080000;  // 25 frames, 27 MHz
  const char* rate = "25";
  uint32_t rateNum = 25, rateDen = 1;
  double stampStep = 3600;
};
void PrintTo(const Raster& r, std::ostream* os) { *os << r.name; }

class St2022Loopback : public LoopbackTest<Raster> {};

// Every picture is one of ffmpeg's, in order; a frame lost whole is never
// handed on and is counted, its packets lost and the frame damaged, in
// the receiver's counters.
TEST_P(St2022Loopback, Sdi2022RastersGiveFfmpegsPictures)
{
  const bool interlaced = GetParam().interlaced;
  const std::vector<int>& dropped = GetParam().lost;
  const auto isLost = [&](int i) { return std::find(dropped.begin(), dropped.end(), i) != dropped.end(); };
  constexpr int kFrames = 8;
  const Raster& row = GetParam();
  const std::string src = std::string("testsrc=size=1920x1080:rate=") + row.rate;
  const std::string opts = interlaced ? " -vf setfield=tff -field_order tt" : "";
  const std::vector<std::string> ref = framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " +
                                                std::to_string(kFrames) + opts +
                                                " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ((int)ref.size(), kFrames);
  const std::string planar = runBytes("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " + std::to_string(kFrames) +
                                      " -pix_fmt yuv422p10le -f rawvideo -");
  constexpr size_t kPicture = 1920 * 1080 * 2 * 2;
  ASSERT_EQ(planar.size(), kPicture * kFrames);

  const uint16_t port = freeUdpPorts().first;
  IpFlowConfig v = flow(port, 0);
  void* rx = kvnetioCreateReceiver(&v, nullptr, nullptr, NETIO_S2022);
  ASSERT_NE(rx, nullptr);
  auto* receiver = static_cast<CNetIORecv*>(rx);
  EXPECT_NE(receiver->ModuleInitString().find("in_type=smpte"), std::string::npos);
  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO;
  rec->videoCode = NETIO_FCC_V210;
  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++) index[ref[i]] = i;
  std::vector<int> got;
  int unknown = 0;
  auto poll = [&] {
    if (kvnetioGetFrame(rx, &rec) != 0) return;
    auto it = index.find(md5Hex(rec->video, rec->videoBytes));
    if (it == index.end()) {
      unknown++;
    } else {
      got.push_back(it->second);
      // The sender's RTP time is frame number x a frame's clock ticks.
      EXPECT_EQ(rec->rtpTimestamp, (uint64_t)row.ticksPerFrame * (uint32_t)it->second);
      EXPECT_NEAR((double)rec->frameStamp, row.stampStep * it->second, 1.0) << "frame " << it->second;
    }
    EXPECT_EQ(rec->width, 1920u);
    EXPECT_EQ(rec->height, 1080u);
    EXPECT_EQ(rec->interlaced, interlaced ? 1u : 0u);
    EXPECT_EQ(rec->rate, row.rateNum);
    EXPECT_EQ(rec->scale, row.rateDen);
  };
  Sdi2022Sender sender(port, interlaced, row.frameRateCode, row.clockCode, row.ticksPerFrame);
  // Each picture is taken before the next is sent: the module keeps one
  // signalled picture at a time. The first is joined part-way and the
  // first whole one is dropped after the start; from the third on each
  // must come. A lost frame is told only by the next one's packets.
  for (int i = 0; i < kFrames; i++) {
    sender.send(reinterpret_cast<const uint16_t*>(planar.data() + (size_t)i * kPicture), (uint32_t)i, isLost(i));
    if (i >= 2 && !isLost(i)) waitFor([&] { poll(); return !got.empty() && got.back() == i; }, std::chrono::seconds(30));
    poll();
  }
  waitFor([&] { poll(); return !got.empty() && got.back() == kFrames - 1; }, std::chrono::seconds(30));
  const int32_t lost = receiver->LostPackets();
  const St2110Counters during = receiver->ModuleCounters();
  kvnetioReleaseFrame(rx, &rec);
  kvnetioCloseReceiver(rx);
  printf("ST 2022-6 %s: %zu of %d pictures, %d packets dropped; %llu lost by sequence, %llu damaged\n",
         row.name, got.size(), kFrames, lost, (unsigned long long)during.lost,
         (unsigned long long)during.damaged);
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  for (size_t i = 1; i < got.size(); i++) EXPECT_LT(got[i - 1], got[i]);
  for (int f : got) EXPECT_FALSE(isLost(f)) << "frame " << f << " was never sent";
  // Counted whole: every packet of a lost frame by sequence, the frame
  // damaged; the kernel may drop more under load, never fewer.
  const uint64_t lostPackets = sender.packets() * dropped.size();
  EXPECT_GE(during.lost, lostPackets);
  EXPECT_GE(during.damaged, dropped.size());
  EXPECT_EQ(during.reordered, 0u);
  EXPECT_EQ(during.duplicates, 0u);
  // Nothing lost beyond the test's own: exactly those frames are missing
  // (the first is joined part-way, the module drops the first after its
  // start).
  if (during.lost == lostPackets) {
    EXPECT_EQ(during.damaged, dropped.size());
    std::vector<int> want;
    for (int i = 2; i < kFrames; i++)
      if (!isLost(i)) want.push_back(i);
    EXPECT_EQ(got, want);
  }
  EXPECT_GE(got.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rasters, St2022Loopback,
                         ::testing::Values(Raster{"p1080_25", false, {}}, Raster{"i1080_25", true, {}},
                                           Raster{"p1080_25_first_delivered_lost", false, {2}},
                                           Raster{"i1080_25_two_lost", true, {4, 5}},
                                           // 148.5 MHz and 148.5/1.001 MHz clocks at 24 and 23.98 frames.
                                           Raster{"p1080_24_cf2", false, {}, 0x14, 2, 6187500, "24", 24, 1, 3750},
                                           Raster{"p1080_2398_cf3", false, {}, 0x15, 3, 6187500, "24000/1001", 24000,
                                                  1001, 3753.75}),
                         [](const ::testing::TestParamInfo<Raster>& i) { return std::string(i.param.name); });
