// The network-stream board over the real transport library: an ffmpeg RTP
// stream on loopback, the frames the board's stream thread pulls out reach
// its monitor path (the scope's feeds), and they are ffmpeg's decode of the
// same stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decodecheck.h"
#include "deviomonitor.h"
#include "fakeboard.h"
#include "kvos.h"
#include "framemem.h"
#include "netstream.h"
#include "toolrun.h"
#include "udpsender.h"
#include "wavevector.h"

namespace {

// Virtual time that moves by what the thread sleeps. The thread's long
// idle waits (no monitor open) only yield, so it pulls frames at least as
// fast as the stream brings them; short waits pause a millisecond.
struct FastClock {
  std::atomic<uint32_t> now{1000};
  static uint32_t nowMs(void* c) { return static_cast<FastClock*>(c)->now.load(); }
  static void sleepMs(void* c, uint32_t ms)
  {
    static_cast<FastClock*>(c)->now += ms;
    kvOSSleep(ms >= 25 ? 0 : 1);
  }
};

// What the board hands its monitor path.
struct MonitorFeed {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int32_t> numbers;  // the pictures' frame numbers
  std::vector<int16_t> sound;    // pair 0, 16-bit
  int32_t firstSoundNumber = -1;
  static MonitorFeed* s_feed;
  static int32_t video(CWaveVector*, DFRAME* f)
  {
    std::lock_guard<std::mutex> l(s_feed->lock);
    const uint8_t* d = f->data;  // a packed field: no reference to it
    s_feed->pictures.emplace_back(d, d + f->length);
    s_feed->numbers.push_back(f->frameNumber);
    return 0;
  }
  static int32_t audio(CWaveVector*, DFRAME* f, int32_t index)
  {
    if (index != 0) return 0;
    std::lock_guard<std::mutex> l(s_feed->lock);
    // The board asks for 32-bit samples: the 16-bit value is the high half.
    const int32_t* s = reinterpret_cast<const int32_t*>(f->data);
    if (s_feed->firstSoundNumber < 0) s_feed->firstSoundNumber = f->frameNumber;
    for (uint32_t i = 0; i < f->length / 4; ++i) s_feed->sound.push_back(int16_t(s[i] >> 16));
    return 0;
  }
};
MonitorFeed* MonitorFeed::s_feed = nullptr;

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

class NetStreamWexl : public DevioStoreTest {};

TEST_F(NetStreamWexl, RtpStreamsFramesReachTheMonitorAsFfmpegDecodesThem)
{
  if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string ts = m_dir + "/src.ts";
  constexpr int kW = 320, kH = 240, kPictures = 100;
  ASSERT_EQ(Sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "\"aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.4*sin(2*PI*(900-100*t)*t):s=48000\" -t 4 -map 0:v "
                    "-map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 -c:a aac -b:a 192k "
                    "-f mpegts '" + ts + "'"),
            0);
  const std::vector<uint8_t> uyvy = DecodedPictures(ts, "uyvy422");
  const std::vector<int16_t> ref = DecodedSound(ts);
  ASSERT_EQ(uyvy.size(), size_t(kW) * kH * 2 * kPictures);

  StreamUnbindTransport();
  ASSERT_EQ(StreamSetTransportLibrary(REAL_WXT_PATH), 0);
  ASSERT_EQ(BindWexlTransport(), 0) << "all fourteen entries of the real library";
  MonitorFeed feed;
  MonitorFeed::s_feed = &feed;
  const DevioMonitorServices savedMonitor = g_devioMonitorServices;
  g_devioMonitorServices.scopeAddVideo = MonitorFeed::video;
  g_devioMonitorServices.scopeAddAudio = MonitorFeed::audio;
  g_devioServices = m_savedServices;  // the board gets its scope

  const int port = lumrixtest::freeLoopbackUdpPort();
  FastClock clock;
  {
    std::unique_ptr<CStreamClass> b(new CStreamClass(0));
    b->SetClock({FastClock::nowMs, FastClock::sleepMs, &clock});
    const std::string url = "rtp://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(b->Open(1, 0, 0, const_cast<char*>(url.c_str())), 0);
    ASSERT_NE(b->m_scope, nullptr);
    ASSERT_EQ(b->OpenVideo(1), 0u);
    MEDIACMD cmd;
    initMediaCmd(&cmd, 3);
    b->SetMode(&cmd);
    // The stream may start before the board listens: the run is checked from
    // its first key picture.
    ASSERT_EQ(Sh("ffmpeg -nostdin -v error -re -i '" + ts + "' -map 0 -c copy -f rtp_mpegts rtp://127.0.0.1:" +
                      std::to_string(port)),
              0);
    // The pictures still on their way through the library.
    size_t last = 0;
    for (int idle = 0; idle < 50; ++idle) {
      kvOSSleep(20);
      std::lock_guard<std::mutex> l(feed.lock);
      if (feed.pictures.size() != last) idle = 0;
      last = feed.pictures.size();
    }
    b->Close();
  }
  g_devioMonitorServices = savedMonitor;
  MonitorFeed::s_feed = nullptr;

  // Pictures: ffmpeg's decoded pictures (45 dB or more) in the stream's
  // order, numbered from a key picture on. Without a sound device to pace it
  // the board takes three sound frames a pass to catch up and may skip
  // pictures (their numbers say which); its sound below has no gap.
  const size_t size = size_t(kW) * kH * 2;
  ASSERT_GE(feed.pictures.size(), size_t(kPictures / 3));
  double psnr = 0;
  const long origin = long(Closest(uyvy, feed.pictures[0].data(), size, &psnr)) - feed.numbers[0];
  EXPECT_EQ(origin % 25, 0) << "the pictures are not numbered from a key picture";
  long previous = -1;
  double worst = 99;
  for (size_t i = 0; i < feed.pictures.size(); ++i) {
    ASSERT_EQ(feed.pictures[i].size(), size);
    const long index = origin + feed.numbers[i];
    ASSERT_GT(index, previous) << "board picture " << i << " out of order";
    ASSERT_LT(index, kPictures);
    worst = std::min(worst, Psnr(uyvy.data() + size_t(index) * size, feed.pictures[i].data(), size));
    previous = index;
  }
  EXPECT_GE(worst, 45.0) << "the board's pictures are not ffmpeg's";
  // Sound: ffmpeg's decode from the first picture's time, within 1 LSB.
  ASSERT_GE(feed.sound.size(), size_t(1920) * 2 * 10);
  const long at = SoundStart(ref, feed.sound, 1920 * 2);
  ASSERT_GE(at, 0) << "the board's first sound is not in ffmpeg's decode";
  EXPECT_NEAR(double(at / 2), double(origin + feed.firstSoundNumber) * 1920, 1920) << "the sound is not its picture's";
  size_t off = 0, compared = 0;
  for (size_t i = 0; i < feed.sound.size() && size_t(at) + i < ref.size(); ++i, ++compared)
    if (abs(ref[size_t(at) + i] - feed.sound[i]) > 1) ++off;
  EXPECT_EQ(off, 0u) << "of " << compared << " samples";
  EXPECT_GE(compared, feed.sound.size() - 1920 * 2 * 3);
  StreamUnbindTransport();
}
