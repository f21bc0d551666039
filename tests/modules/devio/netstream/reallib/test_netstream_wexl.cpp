// The network-stream board over the real transport library: an ffmpeg RTP
// or SRT stream on loopback, the frames the board's stream thread pulls out
// reach its monitor path (the scope's feeds) as ffmpeg's decode of the same
// stream, and its PAT and PMT reach the scope's transport-stream listing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
#include "tstools.h"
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

// The first whole PAT and PMT sections of a transport-stream file.
bool TablesOf(const std::string& path, std::vector<uint8_t>* pat, std::vector<uint8_t>* pmt)
{
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> ts((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  tstools::SectionBuffer patBuf, pmtBuf;
  uint32_t pmtPid = 0x2000;
  for (size_t at = 0; at + 188 <= ts.size() && (pat->empty() || pmt->empty()); at += 188) {
    tstools::Packet p;
    if (tstools::SplitPacket(&ts[at], 188, &p) != tstools::kSplitOk || !p.payload) continue;
    if (p.pid == 0 && pat->empty() && patBuf.Add(p.payload, p.payloadLength, p.unitStart) == 0) {
      pat->assign(patBuf.Data(), patBuf.Data() + patBuf.Size());
      tstools::ProgramList list;
      if (tstools::ExtractProgramList(pat->data(), uint32_t(pat->size()), &list) && !list.empty())
        pmtPid = list[0].pmtPid;
    } else if (p.pid == pmtPid && pmt->empty() && pmtBuf.Add(p.payload, p.payloadLength, p.unitStart) == 0) {
      pmt->assign(pmtBuf.Data(), pmtBuf.Data() + pmtBuf.Size());
    }
  }
  return !pat->empty() && !pmt->empty();
}

// The listing's program and stream rows as tsinfo reports the file:
// "Program N PID p" then "  k. type   pid " for each stream of it.
std::vector<std::string> TsinfoRows(const std::string& path)
{
  std::vector<std::string> rows;
  FILE* f = popen(("tsinfo '" + path + "'").c_str(), "r");
  if (!f) return rows;
  char line[512];
  bool inStreams = false;
  int k = 0;
  while (fgets(line, sizeof(line), f)) {
    int num, pid, type;
    char hex[16];
    if (sscanf(line, " Program %d -> PID %15s (%d)", &num, hex, &pid) == 3)
      rows.push_back("Program " + std::to_string(num) + " PID " + std::to_string(pid));
    if (strstr(line, "Program streams:")) inStreams = true;
    if (inStreams && sscanf(line, " PID %15s ( %d) -> Stream type %15s ( %d)", hex, &pid, hex, &type) == 4) {
      char row[64];
      snprintf(row, sizeof(row), "%3d. %5d %5d ", ++k, type, pid);
      rows.push_back(row);
    }
    if (strstr(line, "EOF") || strstr(line, "Found ")) inStreams = false;
  }
  pclose(f);
  return rows;
}

// Whether a socket of this host is bound to the UDP port (a listener up).
bool UdpPortBound(int port)
{
  char tail[16];
  snprintf(tail, sizeof(tail), ":%04X", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream f(table);
    std::string line;
    while (std::getline(f, line)) {
      char local[64] = {};
      if (sscanf(line.c_str(), "%*s %63s", local) == 1 && strlen(local) > 5 &&
          strcmp(local + strlen(local) - 5, tail) == 0)
        return true;
    }
  }
  return false;
}

}  // namespace

// The board's source name and ffmpeg's sending muxer and address.
struct BoardSource {
  const char* name;
  const char* boardUrl;  // the port follows
  const char* boardOptions;
  const char* ffmpegOutput;  // the port follows
  const char* ffmpegOptions;
};

void PrintTo(const BoardSource& s, std::ostream* o) { *o << s.name; }

class NetStreamWexl : public DevioStoreTest, public ::testing::WithParamInterface<BoardSource> {};

INSTANTIATE_TEST_SUITE_P(Sources, NetStreamWexl,
                         ::testing::Values(BoardSource{"Rtp", "rtp://127.0.0.1:", "", "-f rtp_mpegts rtp://127.0.0.1:", ""},
                                           BoardSource{"Srt", "srt://:", "?mode=listener",
                                                       "-f mpegts srt://127.0.0.1:", "?pkt_size=1316"}),
                         [](const ::testing::TestParamInfo<BoardSource>& i) { return std::string(i.param.name); });

TEST_P(NetStreamWexl, StreamsFramesReachTheMonitorAsFfmpegDecodesThemAndItsTablesTheListing)
{
  if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  if (!lumrixtest::haveTool("tsinfo")) GTEST_SKIP() << "no tsinfo";
  const BoardSource& src = GetParam();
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
  std::vector<uint8_t> pat, pmt;
  ASSERT_TRUE(TablesOf(ts, &pat, &pmt));
  const std::vector<std::string> rows = TsinfoRows(ts);
  ASSERT_EQ(rows.size(), 3u) << "one program of a picture and a sound stream";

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
    const std::string url = src.boardUrl + std::to_string(port) + src.boardOptions;
    ASSERT_EQ(b->Open(1, 0, 0, const_cast<char*>(url.c_str())), 0);
    ASSERT_NE(b->m_scope, nullptr);
    ASSERT_EQ(b->OpenVideo(1), 0u);
    MEDIACMD cmd;
    initMediaCmd(&cmd, 3);
    b->SetMode(&cmd);
    // A datagram stream may start before the board listens (the run is
    // checked from its first key picture); an SRT caller needs the board's
    // listener up.
    ASSERT_TRUE(lumrixtest::waitFor([&] { return UdpPortBound(port); }, std::chrono::seconds(20)))
        << "the board does not listen on " << url;
    ASSERT_EQ(Sh("ffmpeg -nostdin -v error -re -i '" + ts + "' -map 0 -c copy " + src.ffmpegOutput +
                 std::to_string(port) + src.ffmpegOptions),
              0);
    // The pictures still on their way through the library.
    size_t last = 0;
    for (int idle = 0; idle < 50; ++idle) {
      kvOSSleep(20);
      std::lock_guard<std::mutex> l(feed.lock);
      if (feed.pictures.size() != last) idle = 0;
      last = feed.pictures.size();
    }
    // The tables the transport read reach the scope as the stream's own
    // sections; its listing page shows tsinfo's program and streams.
    CWaveVector& e = *b->m_scope;
    {
      std::lock_guard<std::mutex> g(e.m_tsLock);
      EXPECT_EQ(e.m_tsPat, pat);
      EXPECT_EQ(e.m_tsPmt, pmt);
    }
    initMediaCmd(&cmd, 19);
    b->SetMode(&cmd);
    std::vector<uint8_t> px(size_t(800) * 600 * 4);
    KVDrawSurface* d = nullptr;
    ASSERT_EQ(GetDrawType(1, 800, 600, 3200, px.data(), &d), 0);
    e.DrawTsListing(800, 600, d);
    ReleaseDraw(d);
    const std::vector<std::string> lines = e.m_tsLines;
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], rows[0]);
    EXPECT_EQ(lines[1], "  #   Type   PID      Info");
    for (size_t r = 1; r < rows.size(); ++r)
      EXPECT_EQ(lines[1 + r].compare(0, rows[r].size(), rows[r]), 0) << lines[1 + r] << " against " << rows[r];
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
