// KVQuickTimeFileSink: an RTP session that ffmpeg sends (H.264 and AAC to
// loopback, described by its -sdp_file) recorded into MOV and MP4, the
// files read back by ffprobe and ffmpeg and compared with the source, the
// real-time index followed while the file grows; the start timecode, the
// avcC of the description and the index clock as tables.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../support/loopbackport.h"
#include "../../../support/moviepackets.h"
#include "../../../support/toolrun.h"
#include "realtimeindex.h"
#include "sdp.h"
#include "tcconv.h"
#include "wexlqtfilesink.h"

using wexl::KVQuickTimeFileSink;

namespace {

// ---- Tables ----

struct TimecodeCase {
  unsigned fps, h, m, s, ms;
  uint32_t code;
  const char* text;  // the start timecode as the type counts it
};

TEST(QtSinkTimecode, TimeOfDayCountsAtTheTypesOwnFrameDuration)
{
  const TimecodeCase cases[] = {
      {24, 10, 0, 0, 500, TCCONV_TYPE_24, "10:00:00:12"},   {25, 0, 0, 1, 960, TCCONV_TYPE_25, "00:00:01:24"},
      {29, 0, 0, 1, 500, TCCONV_TYPE_2997DF, "00:00:01;15"}, {30, 0, 0, 10, 500, TCCONV_TYPE_30, "00:00:10:15"},
      {50, 0, 0, 1, 990, TCCONV_TYPE_50, "00:00:01:49"},   {59, 1, 2, 3, 500, TCCONV_TYPE_5994DF, "01:02:03;30"},
      {60, 23, 59, 59, 999, TCCONV_TYPE_60, "23:59:59:59"}, {0, 0, 0, 0, 100, TCCONV_TYPE_30, "00:00:00:03"},
      {23, 12, 0, 0, 0, TCCONV_TYPE_23976, "12:00:00:00"},
  };
  for (const TimecodeCase& c : cases) {
    uint32_t code = 0;
    const uint32_t frames = wexl::QtStartTimecode(c.fps, c.h, c.m, c.s, c.ms, &code);
    EXPECT_EQ(code, c.code) << c.fps << " fps";
    char text[16] = {};
    tcconvFramesToText(frames, TCCONV_FMT_TEXT | code, text);
    EXPECT_STREQ(text, c.text) << c.fps << " fps";
  }
}

std::string B64(const std::vector<uint8_t>& b)
{
  char out[256];
  size_t n = sizeof out;
  EXPECT_EQ(sdp_base64_encode(b.data(), b.size(), out, &n), 0);
  return std::string(out, n);
}

TEST(QtSinkAvcC, RecordOfTheDescriptionsFirstParameterSets)
{
  const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50}, sps2 = {0x67, 0x42, 0, 0x0A, 1},
                             pps = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  std::vector<uint8_t> both = {1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 8};
  both.insert(both.end(), sps.begin(), sps.end());
  both.insert(both.end(), {1, 0, 6});
  both.insert(both.end(), pps.begin(), pps.end());
  std::vector<uint8_t> spsOnly = {1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 8};
  spsOnly.insert(spsOnly.end(), sps.begin(), sps.end());
  spsOnly.push_back(0);
  struct Case {
    std::string sprop;
    std::vector<uint8_t> want;
  } cases[] = {
      {B64(sps) + "," + B64(pps), both},
      {B64(pps) + "," + B64(sps), both},                    // by NAL type, not by place
      {B64(sps) + "," + B64(pps) + "," + B64(sps2), both},  // the first of each
      {B64(sps), spsOnly},
      {"", {}},
      {"!!!,???", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(wexl::QtAvcCFromSprop(c.sprop.c_str()), c.want) << c.sprop;
}

TEST(QtSinkStsz, OneSizeForEqualSamplesIsThatSize)
{
  EXPECT_EQ(wexl::QtSingleSampleSize(true, 1400, 1), 1400u);
  EXPECT_EQ(wexl::QtSingleSampleSize(false, 1400, 1), 0u);
  EXPECT_EQ(wexl::QtSingleSampleSize(true, 0, 1), 1u);  // GSM: 33 bytes for 160 samples
  EXPECT_EQ(wexl::QtSingleSampleSize(true, 1, 1), 1u);  // mu-law
  EXPECT_EQ(wexl::QtSecondsOfUnix(0), 2082844800u);
}

TEST(QtSinkPascalString, TextsOf256BytesOrMoreAreRefusedNotWrapped)
{
  struct Case {
    size_t length;
    bool fits;
  } cases[] = {{0, true}, {5, true}, {255, true}, {256, false}, {300, false}, {511, false}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    std::vector<uint8_t> out = {9, 9};
    EXPECT_EQ(wexl::QtPascalString(text.c_str(), &out), c.fits) << c.length;
    const std::string want = c.fits ? std::string(1, char(c.length)) + text : std::string(1, '\0');
    EXPECT_EQ(std::string(out.begin(), out.end()), want) << c.length;
  }
}

// Frames at 40 ms: in step one entry each; a burst of early frames skips
// the entries of non-key frames; after a late stretch a key frame is
// entered again until the index is back in step, and the next frame is one
// entry again.
TEST(QtSinkIndexClock, EntriesKeepStepWithTheFramesClock)
{
  const uint32_t K = wexl::kQtFrameKey, O = wexl::kQtFrameOther, B = wexl::kQtFrameB;
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, uint32_t>> frames;  // ms, class
    std::vector<unsigned> want;
  } cases[] = {
      {"in step", {{0, K}, {40, O}, {80, B}, {120, O}, {160, K}}, {1, 1, 1, 1, 1}},
      {"early burst", {{0, K}, {1, O}, {2, O}, {3, B}, {4, K}, {5, O}}, {1, 1, 0, 1, 1, 0}},
      {"late then key", {{0, K}, {40, O}, {200, O}, {240, K}, {280, O}, {320, O}}, {1, 1, 1, 4, 1, 1}},
      {"late without key", {{0, K}, {40, O}, {200, O}, {240, O}, {280, O}}, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    wexl::QtIndexClock clock;
    clock.periodUs = 40000;
    std::vector<unsigned> got;
    for (const auto& f : c.frames) got.push_back(clock.entriesFor(f.first * 1000, f.second));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// ---- Recording what ffmpeg sends ----

struct Env {
  BasicTaskScheduler* scheduler = BasicTaskScheduler::createNew();
  UsageEnvironment* env = BasicUsageEnvironment::createNew(*scheduler);
  ~Env()
  {
    env->reclaim();
    delete scheduler;
  }
};

using lumrixtest::framemd5Digests;
using lumrixtest::runAt;
using lumrixtest::textLines;
using lumrixtest::videoPackets;
using Packet = lumrixtest::MoviePacket;

std::string Probe(const std::string& file, const char* select, const char* entries)
{
  return lumrixtest::run(std::string("ffprobe -v error -select_streams ") + select + " -show_entries " + entries +
                         " -of default=nw=1 '" + file + "'");
}

pid_t StartShell(const std::string& cmd)
{
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// One recording recipe: the file form, and whether streams are
// synchronised on the senders' reports (then the file has edit lists).
struct Form {
  const char* name;
  bool mp4, sync;
};

class QtFileSinkFromRtp : public ::testing::TestWithParam<Form> {
protected:
  static void SetUpTestSuite()
  {
    if (!lumrixtest::haveTool("ffmpeg") || !lumrixtest::haveTool("ffprobe")) return;
    char dir[] = "/tmp/qtfilesink-XXXXXX";
    if (!mkdtemp(dir)) return;
    sDir = dir;
    sSource = sDir + "/src.mp4";
    if (system(("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                "sine=frequency=440:sample_rate=48000 -t 4 -c:v libx264 -preset veryfast -g 25 -bf 0 "
                "-pix_fmt yuv420p -c:a aac -ar 48000 -ac 2 " + sSource).c_str()) != 0)
      return;
    sSourceVideo = framemd5Digests(lumrixtest::run("ffmpeg -v error -i " + sSource + " -map 0:v -f framemd5 -"));
    sSourceAudio = framemd5Digests(lumrixtest::run("ffmpeg -v error -i " + sSource + " -map 0:a -c copy -f framemd5 -"));
  }
  static void TearDownTestSuite()
  {
    if (!sDir.empty() && !getenv("QTSINK_KEEP")) system(("rm -rf " + sDir).c_str());
  }
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
    ASSERT_FALSE(sSourceVideo.empty()) << "the source could not be made";
  }
  static std::string sDir, sSource;
  static std::vector<std::string> sSourceVideo, sSourceAudio;
};
std::string QtFileSinkFromRtp::sDir, QtFileSinkFromRtp::sSource;
std::vector<std::string> QtFileSinkFromRtp::sSourceVideo, QtFileSinkFromRtp::sSourceAudio;

// What a follower of the growing file saw: the first block of index
// entries, each naming a length-prefixed slice already in the file.
struct Follower {
  KVQuickTimeFileSink* sink = nullptr;
  std::string movie, rtin;
  BasicTaskScheduler* scheduler = nullptr;
  EventLoopWatchVariable* done = nullptr;
  bool checked = false;
  size_t entriesSeen = 0, slicesFound = 0;
  static void poll(void* p)
  {
    Follower* f = static_cast<Follower*>(p);
    if (*f->done) return;
    if (!f->checked) f->look();
    f->scheduler->scheduleDelayedTask(50000, poll, p);
  }
  void look()
  {
    // The header, the track's block and a first block of entries.
    struct stat st{};
    if (stat(rtin.c_str(), &st) != 0 || st.st_size < 512 + 4096 + 64 * 64) return;
    RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
    if (!index) return;
    FILE* m = fopen(movie.c_str(), "rb");
    for (uint32_t i = 0; m; ++i) {
      uint64_t offset = 0, size = 0, pts = 0;
      uint32_t tc1, a, flags, b, c, tc2, d;
      uint16_t e;
      if (ruZuvorReadEntry(index, 0, i, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e, &pts) != 0) break;
      uint8_t head[5] = {};
      if (fseeko(m, off_t(offset), SEEK_SET) != 0 || fread(head, 1, 5, m) != 5) break;
      const uint32_t len = uint32_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
      const uint8_t type = head[4] & 0x1F;
      slicesFound += len + 4 <= size && (type == 1 || type == 5);
      ++entriesSeen;
    }
    if (m) fclose(m);
    ruZuvorClose(index);
    // Seen once a whole block had reached the index file mid-recording.
    checked = entriesSeen >= 64 && !sink->completed();
    if (!checked) entriesSeen = slicesFound = 0;
  }
};

TEST_P(QtFileSinkFromRtp, RecordedFileIsTheSentStreamAndItsIndexIsFollowedWhileItGrows)
{
  const bool mp4 = GetParam().mp4, sync = GetParam().sync;
  const std::string name = sDir + "/" + GetParam().name;
  const std::string out = name + (mp4 ? ".mp4" : ".mov");
  const std::string rtin = name + ".rtin";
  // The description first (sent to ports of our own that nobody reads).
  const int sinkV = lumrixtest::loopbackUdpSocket(), sinkA = lumrixtest::loopbackUdpSocket();
  auto portOf = [](int s) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return unsigned(ntohs(a.sin_port));
  };
  const std::string sdpFile = sDir + "/s.sdp";
  auto sendCommand = [&](unsigned pv, unsigned pa, const char* extra) {
    return "ffmpeg -v error " + std::string(extra) + " -i " + sSource + " -map 0:v -c copy -f rtp -rtpflags send_bye rtp://127.0.0.1:" +
           std::to_string(pv) + " -map 0:a -c copy -f rtp -rtpflags send_bye rtp://127.0.0.1:" + std::to_string(pa) +
           " -sdp_file " + sdpFile;
  };
  ASSERT_EQ(system((sendCommand(portOf(sinkV), portOf(sinkA), "-t 0.2") + " >/dev/null").c_str()), 0);
  close(sinkV);
  close(sinkA);
  const std::string sdp = lumrixtest::slurp(sdpFile);
  ASSERT_NE(sdp.find("H264"), std::string::npos) << sdp;

  Env e;
  MediaSession* session = MediaSession::createNew(*e.env, sdp.c_str());
  ASSERT_NE(session, nullptr) << e.env->getResultMsg();
  unsigned videoPort = 0, audioPort = 0;
  MediaSubsessionIterator iter(*session);
  for (MediaSubsession* s; (s = iter.next()) != nullptr;) {
    ASSERT_TRUE(s->initiate()) << e.env->getResultMsg();
    (std::string(s->mediumName()) == "video" ? videoPort : audioPort) = s->clientPortNum();
  }
  ASSERT_TRUE(videoPort && audioPort);
  KVQuickTimeFileSink* sink = KVQuickTimeFileSink::createNew(*e.env, *session, "streamDesc", out.c_str(), 6400000, 320,
                                                             240, 25, false, sync, false, mp4);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->indexFileName(), rtin);
  EXPECT_EQ(sink->numTracks(), 2u);
  EXPECT_EQ(sink->movieTimeScale(), 90000u);
  EventLoopWatchVariable done{0};
  ASSERT_TRUE(sink->startPlaying([](void* d) { *static_cast<EventLoopWatchVariable*>(d) = 1; }, &done));
  EXPECT_FALSE(sink->startPlaying(nullptr, nullptr));
  EXPECT_STREQ(e.env->getResultMsg(), "This sink has already been played");

  Follower follower;
  follower.sink = sink;
  follower.movie = out;
  follower.rtin = rtin;
  follower.scheduler = e.scheduler;
  follower.done = &done;
  e.scheduler->scheduleDelayedTask(50000, Follower::poll, &follower);
  // The senders' BYE ends the recording; the guard only keeps a broken run
  // from hanging.
  const pid_t sender = StartShell(sendCommand(videoPort, audioPort, "-re"));
  TaskToken guard =
      e.scheduler->scheduleDelayedTask(60000000, [](void* d) { *static_cast<EventLoopWatchVariable*>(d) = 2; }, &done);
  e.scheduler->doEventLoop(&done);
  e.scheduler->unscheduleDelayedTask(guard);
  int status = 0;
  if (done == 2) kill(sender, SIGTERM);
  waitpid(sender, &status, 0);
  ASSERT_EQ(int(done), 1) << "the recording never ended";
  EXPECT_TRUE(sink->completed());
  EXPECT_EQ(sink->timecodeRateCode(), TCCONV_TYPE_25);
  Medium::close(sink);
  Medium::close(session);

  EXPECT_TRUE(follower.checked) << "the index was not readable while the file grew";
  EXPECT_EQ(follower.slicesFound, follower.entriesSeen);

  const std::string bytes = lumrixtest::slurp(out);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(4, 4), mp4 ? "ftyp" : "mdat");
  EXPECT_EQ(lumrixtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
  EXPECT_EQ(Probe(out, "v", "stream=codec_name,width,height,time_base"),
            "codec_name=h264\nwidth=320\nheight=240\ntime_base=1/25");
  EXPECT_EQ(Probe(out, "a", "stream=codec_name,sample_rate,channels,time_base"),
            "codec_name=aac\nsample_rate=48000\nchannels=2\ntime_base=1/48000");

  // Pictures as ffmpeg decodes them: a run of the source's, nearly all.
  const std::vector<std::string> video = framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:v -f framemd5 -"));
  // Synchronised, the pictures start at the first IDR after both senders'
  // first reports.
  EXPECT_GE(video.size(), sSourceVideo.size() * (sync ? 60 : 95) / 100);
  EXPECT_GE(runAt(video, sSourceVideo), 0) << "the pictures are no run of the source's";
  const std::vector<std::string> audio =
      framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:a -c copy -f framemd5 -"));
  EXPECT_GE(audio.size(), sSourceAudio.size() * (sync ? 60 : 95) / 100);
  EXPECT_EQ(bytes.find("elst") != std::string::npos, sync);
  if (sync) {
    // Both tracks begin at the moment both senders' clocks were known.
    const double v = atof(Probe(out, "v", "stream=start_time").c_str() + 11),
                 a = atof(Probe(out, "a", "stream=start_time").c_str() + 11);
    EXPECT_NEAR(v, a, 0.05);
    EXPECT_LT(v, 0.05);
  }
  if (lumrixtest::haveTool("mediainfo"))
    EXPECT_EQ(lumrixtest::run("mediainfo --Inform='Audio;%Format% %SamplingRate% %Channel(s)%' '" + out + "'"),
              "AAC 48000 2");
  else if (lumrixtest::onCi())
    ADD_FAILURE() << "mediainfo is needed";
  EXPECT_GE(runAt(audio, sSourceAudio), 0) << "the AAC frames are no run of the source's";
  // Duration: frames at 1/25 s (the stream's frame count over its rate).
  const std::string duration = Probe(out, "v", "stream=duration");
  EXPECT_NEAR(atof(duration.c_str() + 9), video.size() / 25.0, 0.001) << duration;

  // Made now, counted from 1904.
  const std::string created = Probe(out, "v", "stream_tags=creation_time");
  tm t{};
  ASSERT_NE(strptime(created.c_str(), "TAG:creation_time=%Y-%m-%dT%H:%M:%S", &t), nullptr) << created;
  EXPECT_NEAR(double(timegm(&t)), double(time(nullptr)), 120) << created;

  // The index names the packets ffprobe finds, in order, with their sizes
  // and key flags. It keeps step with the frame clock: a burst of early
  // pictures (a loaded machine) leaves non-key pictures without an entry,
  // a late key picture may get several; every key picture has one.
  const std::vector<Packet> packets = videoPackets(out);
  RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr);
  size_t keys = 0, entries = 0, j = 0;
  std::vector<unsigned> entriesOf(packets.size(), 0);
  for (uint32_t i = 0;; ++i) {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc1, a, flags, b, c, tc2, d;
    uint16_t e16;
    if (ruZuvorReadEntry(index, 0, i, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e16, &pts) != 0 ||
        (offset == 0 && size == 0))  // past the last entry written
      break;
    ++entries;
    while (j < packets.size() && packets[j].pos != offset) ++j;
    if (j == packets.size()) {
      ADD_FAILURE() << "entry " << i << " (offset " << offset << ") names no packet in order";
      break;
    }
    EXPECT_EQ(size, packets[j].size) << i;
    EXPECT_EQ((flags & wexl::kQtFrameKey) != 0, packets[j].key) << i;
    EXPECT_EQ(flags & 0xFF, TCCONV_TYPE_25) << i;
    ++entriesOf[j];
  }
  for (size_t k = 0; k < packets.size(); ++k) {
    keys += packets[k].key;
    if (packets[k].key) {
      EXPECT_GE(entriesOf[k], 1u) << "key packet " << k << " has no entry";
    }
  }
  EXPECT_GE(entries, packets.size() * 90 / 100);
  EXPECT_GE(keys, 3u);
  uint8_t priv[512];
  uint32_t privLength = sizeof priv;
  ASSERT_EQ(ruZuvorGetPrivateData(index, 0, priv, &privLength), 0);
  ruZuvorClose(index);
  const size_t avcC = bytes.find("avcC", bytes.size() > 4096 ? bytes.size() - 4096 : 0);
  ASSERT_NE(avcC, std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(priv), privLength), bytes.substr(avcC - 4, privLength))
      << "the index's avcC is not the movie's";
}

INSTANTIATE_TEST_SUITE_P(Forms, QtFileSinkFromRtp,
                         ::testing::Values(Form{"Mov", false, false}, Form{"Mp4", true, false},
                                           Form{"MovSynchronised", false, true}),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

std::vector<std::string> gLog;
void CollectLog(const char* line) { gLog.push_back(line); }

// A session without a medium the file can hold: the mdat header and a
// moov of its mvhd only, made now in seconds from 1904.
TEST(QtFileSinkSession, WithoutRecordableMediaTheFileHoldsAnEmptyMovie)
{
  char dir[] = "/tmp/qtfilesink-empty-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/data.mov";
  const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=data\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=application 0 RTP/AVP 96\r\na=rtpmap:96 X-DATA/90000\r\n";
  Env e;
  MediaSession* session = MediaSession::createNew(*e.env, sdp.c_str());
  ASSERT_NE(session, nullptr) << e.env->getResultMsg();
  ASSERT_TRUE(session->subsession(0)->initiate()) << e.env->getResultMsg();
  setLive555LogFunction(CollectLog);
  gLog.clear();
  KVQuickTimeFileSink* sink =
      KVQuickTimeFileSink::createNew(*e.env, *session, "streamDesc", out.c_str(), 20000, 1920, 1080, 30);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->numTracks(), 0u);
  EXPECT_FALSE(sink->startPlaying(nullptr, nullptr));
  EXPECT_STREQ(e.env->getResultMsg(), "No subsessions are currently active");
  const time_t made = time(nullptr);
  Medium::close(sink);
  setLive555LogFunction(nullptr);
  Medium::close(session);
  ASSERT_EQ(gLog.size(), 1u);
  EXPECT_EQ(gLog[0], "Warning: We don't implement a QuickTime Media Handler for media type \"application\", so a "
                     "track for the \"application/X-DATA\" subsession will not be included in the output QuickTime "
                     "file");
  const std::string bytes = lumrixtest::slurp(out);
  ASSERT_EQ(bytes.size(), 16u + 116u);
  EXPECT_EQ(bytes.substr(0, 16), std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\x10", 16));
  EXPECT_EQ(bytes.substr(16, 16), std::string("\0\0\0\x74moov\0\0\0\x6cmvhd", 16));
  auto word = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
  };
  EXPECT_NEAR(double(word(36)), double(made) + 2082844800.0, 5);  // creation
  EXPECT_EQ(word(36), word(40));                                  // modification
  system(("rm -rf " + std::string(dir)).c_str());
}

}  // namespace
