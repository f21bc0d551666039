// s2110:// sessions against ffmpeg: ffmpeg sends testsrc as RFC 4175 and an
// 8-channel L24 tone on loopback; the session opened from a description of
// both flows must queue ffmpeg's own v210 pictures (framemd5), in order, and
// sound that is ffmpeg's own 24-bit decode (its top 16 bits, pair by pair).
// Recorded into MOV and MXF; ST 2022-6 of our own making into MXF. A
// description edited during the capture is followed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "sdi2022sender.h"
#include "st2110loopback.h"
#include "stderrcapture.h"
#include "toolrun.h"
#include "wexlmovsink.h"
#include "wexlmxfsink.h"
#include "wexlsession.h"

using namespace lumrixtest;
using namespace st2110test;

namespace {

const char* const kTone8 =
    "aevalsrc='0.5*sin(2*PI*441*t)|0.5*sin(2*PI*553*t)|0.5*sin(2*PI*661*t)|0.5*sin(2*PI*773*t)|"
    "0.5*sin(2*PI*887*t)|0.5*sin(2*PI*997*t)|0.5*sin(2*PI*1109*t)|0.5*sin(2*PI*1223*t)':s=48000:d=2";

// Until the pictures still in the receiver have reached the sink: its
// count stands still between two looks (5 s at most).
template <class Sink> void waitForSinkToSettle(Sink& sink)
{
  uint64_t seen = 0;
  waitFor([&] {
    const uint64_t now = sink.Counters().videoFrames;
    const bool still = now == seen && now > 0;
    seen = now;
    return still;
  }, std::chrono::seconds(5));
}

// ffmpeg's v210 frame md5s of the first frames of a lavfi source.
std::vector<std::string> v210Md5s(const std::string& src, int frames)
{
  return framemd5("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " + std::to_string(frames) +
                  " -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
}

// ffmpeg's md5 of each picture a capture stored, as stored.
std::vector<std::string> storedMd5s(const std::string& file)
{
  return framemd5("ffmpeg -v error -i '" + file + "' -map 0:v -c:v copy -f framemd5 -");
}

// Our reader's md5 of each picture a capture stored, as stored (mfreadall
// -c lines "frame <n>: <size> bytes md5 <hex>").
std::vector<std::string> ourStoredMd5s(const std::string& file)
{
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string tool = "mfreadall";
  if (n > 0) {
    self[n] = 0;
    const std::string dir(self);
    tool = dir.substr(0, dir.rfind('/') + 1) + tool;
  }
  std::vector<std::string> out;
  std::istringstream in(run("'" + tool + "' -c '" + file + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" md5 ");
    if (line.compare(0, 6, "frame ") == 0 && at != std::string::npos) out.push_back(line.substr(at + 5, 32));
  }
  return out;
}

// Some stored, each one of the source's pictures (index: md5 to number),
// in order and none twice.
void expectSourcePicturesInOrder(const std::vector<std::string>& stored, const std::map<std::string, int>& index)
{
  ASSERT_GE(stored.size(), 1u);
  int last = -1;
  for (size_t i = 0; i < stored.size(); i++) {
    auto it = index.find(stored[i]);
    ASSERT_TRUE(it != index.end()) << "stored picture " << i << " of " << stored.size() << " is none of ffmpeg's";
    EXPECT_GT(it->second, last);
    last = it->second;
  }
}


std::string description(uint16_t vport, uint16_t aport)
{
  return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=video " + std::to_string(vport) + " RTP/AVP 96\r\na=rtpmap:96 raw/90000\r\n"
         "m=audio " + std::to_string(aport) + " RTP/AVP 97\r\na=rtpmap:97 L24/48000/8\r\n";
}

}  // namespace

TEST(WexlFlowDescription, FlowsAndRefusals)
{
  const struct {
    const char* sdp;
    bool ok;
    const char* videoAddr;
    uint16_t vport, aport;
    uint32_t channels;
  } rows[] = {
      {"v=0\nc=IN IP4 127.0.0.1\nm=video 5004 RTP/AVP 96\nm=audio 5006 RTP/AVP 97\na=rtpmap:97 L24/48000/8\n", true,
       "127.0.0.1", 5004, 5006, 8},
      // A section's own connection wins over the session's; a TTL is not
      // the address.
      {"v=0\nc=IN IP4 10.0.0.1\nm=video 6000 RTP/AVP 96\nc=IN IP4 239.1.2.3/64\n", true, "239.1.2.3", 6000, 0, 0},
      // Only the first section of a kind is taken.
      {"v=0\nc=IN IP4 1.2.3.4\nm=video 7000 RTP/AVP 96\nm=video 7002 RTP/AVP 96\n", true, "1.2.3.4", 7000, 0, 0},
      {"v=0\nc=IN IP4 1.2.3.4\nm=audio 5006 RTP/AVP 97\na=rtpmap:97 L24/48000/2\n", false, "", 0, 0, 0},
      {"v=0\nm=video 5004 RTP/AVP 96\n", false, "", 0, 0, 0},                                // no address
      {"v=0\nc=IN IP6 ::1\nm=video 5004 RTP/AVP 96\n", false, "", 0, 0, 0},                  // not IPv4
      {"v=0\nc=IN IP4 1.2.3.4\nm=video 70000 RTP/AVP 96\n", false, "", 0, 0, 0},             // port out of range
      {"v=0\nc=IN IP4 1.2.3.4\nm=video 5004 RTP/AVP 96\nm=audio 5006 RTP/AVP 97\na=rtpmap:97 L16/48000/2\n", false,
       "", 0, 0, 0},
      {"v=0\nc=IN IP4 1.2.3.4\nm=video 5004 RTP/AVP 96\nm=audio 5006 RTP/AVP 97\na=rtpmap:97 L24/44100/2\n", false,
       "", 0, 0, 0},
      {"v=0\nc=IN IP4 1.2.3.4\nm=video 5004 RTP/AVP 96\nm=audio 5006 RTP/AVP 97\na=rtpmap:97 L24/48000/17\n", false,
       "", 0, 0, 0},
      {"", false, "", 0, 0, 0},
      // ffmpeg's own description of its RFC 4175 flow; samplings and
      // depths the receiver does not assemble are refused at the open.
      {"v=0\no=- 0 0 IN IP4 127.0.0.1\ns=No Name\nc=IN IP4 127.0.0.1\nt=0 0\na=tool:libavformat\n"
       "m=video 41000 RTP/AVP 96\nb=AS:1024\na=rtpmap:96 raw/90000\n"
       "a=fmtp:96 sampling=YCbCr-4:2:2; width=64; height=32; depth=10; interlace\n",
       true, "127.0.0.1", 41000, 0, 0},
      {"v=0\nc=IN IP4 1.2.3.4\nm=video 5004 RTP/AVP 96\na=fmtp:96 sampling=YCbCr-4:2:2; width=64; height=32; depth=8\n",
       false, "", 0, 0, 0},
      {"v=0\nc=IN IP4 1.2.3.4\nm=video 5004 RTP/AVP 96\na=fmtp:96 sampling=RGB; width=64; height=32; depth=10\n", false,
       "", 0, 0, 0},
      {"v=0\nc=IN IP4 1.2.3.4\nm=video 5004 RTP/AVP 96\na=fmtp:96 sampling=YCbCr-4:2:0; depth=10\n", false, "", 0, 0,
       0},
  };
  for (const auto& r : rows) {
    wexl::FlowDescription d;
    std::string error;
    EXPECT_EQ(wexl::ParseFlowDescription(r.sdp, &d, &error), r.ok) << r.sdp;
    if (!r.ok) {
      EXPECT_FALSE(error.empty()) << r.sdp;
      continue;
    }
    EXPECT_EQ(d.video.address, r.videoAddr) << r.sdp;
    EXPECT_EQ(d.video.port, r.vport) << r.sdp;
    EXPECT_EQ(d.audio.port, r.aport) << r.sdp;
    EXPECT_EQ(d.audio.channels, r.channels) << r.sdp;
  }
}

class WexlS2110 : public ::testing::Test {
 protected:
  void SetUp() override
  {
    cfg_ = freshConfig("wexls2110");
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &one, 1);
  }
  void TearDown() override
  {
    if (!cfg_.empty()) removeConfig(cfg_);
  }
  std::string cfg_;
};

TEST_F(WexlS2110, UnreadableOrEmptyDescriptionIsRefused)
{
  std::string error;
  EXPECT_EQ(wexl::WexlTransportReader::createNew((std::string("s2110://") + cfg_ + "/none.sdp").c_str(), &error),
            nullptr);
  EXPECT_FALSE(error.empty());
  const std::string path = cfg_ + "/audio-only.sdp";
  std::ofstream(path) << "v=0\nc=IN IP4 127.0.0.1\nm=audio 5006 RTP/AVP 97\na=rtpmap:97 L24/48000/2\n";
  EXPECT_EQ(wexl::WexlTransportReader::createNew(("s2110://" + path).c_str(), &error), nullptr);
  // A pipe named as the description is refused at once, not waited on
  // for a writer.
  const std::string pipe = cfg_ + "/pipe.sdp";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  wexl::WexlTransportReader* reader = nullptr;
  std::thread open([&] {
    reader = wexl::WexlTransportReader::createNew(("s2110://" + pipe).c_str(), &error);
    done = true;
  });
  const bool quick = waitFor([&] { return done.load(); }, std::chrono::seconds(5));
  if (!quick) {
    // A writer that closes at once lets a held open go on.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  open.join();
  EXPECT_TRUE(quick) << "the open waited for a writer to the pipe";
  EXPECT_EQ(reader, nullptr);
  delete reader;
}

TEST_F(WexlS2110, SessionQueuesFfmpegsPicturesAndSound)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  constexpr int kFrames = 25;
  const std::string src = "testsrc=size=1280x720:rate=25";
  const std::vector<std::string> ref = v210Md5s(src, kFrames);
  ASSERT_EQ(int(ref.size()), kFrames);
  const std::string s24 = runBytes(std::string("ffmpeg -v error -f lavfi -i \"") + kTone8 + "\" -f s24le -");
  ASSERT_EQ(s24.size(), 2u * 48000u * 8u * 3u);
  // ffmpeg's samples per stereo pair, as the session's 16-bit form: the
  // top 16 bits of each 24-bit sample.
  std::vector<std::vector<int16_t>> refPairs(4);
  for (size_t i = 0; i + 24 <= s24.size(); i += 24)
    for (int c = 0; c < 8; c++) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(s24.data()) + i + 3 * c;
      refPairs[c / 2].push_back(int16_t(p[1] | (p[2] << 8)));
    }

  const auto [vport, aport] = freeUdpPorts();
  const std::string sdpPath = cfg_ + "/flows.sdp";
  std::ofstream(sdpPath) << description(vport, aport);
  std::string error;
  std::unique_ptr<wexl::WexlTransportReader> reader(
      wexl::WexlTransportReader::createNew(("s2110://" + sdpPath).c_str(), &error));
  ASSERT_TRUE(reader) << error;

  Background vsend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src + "' -frames:v " +
                   std::to_string(kFrames) + " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" +
                   std::to_string(vport) + "?pkt_size=1220' >/dev/null");
  Background asend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i \"" + kTone8 +
                   "\" -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) + "?pkt_size=156' >/dev/null");

  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++) index[ref[i]] = i;
  std::vector<int> got;
  int unknown = 0;
  std::vector<std::vector<int16_t>> sound(4);
  auto drain = [&] {
    wexl::QueuedFrame f;
    while (reader->ReadFrameVideo(&f)) {
      auto it = index.find(md5Hex(f.data.data(), f.data.size()));
      if (it == index.end()) unknown++;
      else got.push_back(it->second);
    }
    int16_t buf[2 * 4800];
    for (uint32_t p = 0; p < 4; p++)
      for (uint32_t n; (n = reader->ReadAudio(buf, 4800, p)) > 0;) sound[p].insert(sound[p].end(), buf, buf + 2 * n);
  };
  std::atomic<int> vexit{-2}, aexit{-2};
  std::thread waiter([&] {
    vexit = vsend.waitExit();
    aexit = asend.waitExit();
  });
  // Paced by what arrived: until both senders ended, then briefly for the
  // last picture and sound still in the receiver.
  waitFor([&] { drain(); return vexit != -2 && aexit != -2; }, std::chrono::seconds(240));
  waiter.join();
  EXPECT_EQ(vexit.load(), 0);
  EXPECT_EQ(aexit.load(), 0);
  waitFor([&] { drain(); return !got.empty() && got.back() == kFrames - 1; }, std::chrono::seconds(5));
  drain();

  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  reader->GetRecords(&sys, &vid, &aud);
  reader->closeSession();

  EXPECT_EQ(vid.bmi.width, 1280);
  EXPECT_EQ(vid.bmi.height, 720);
  EXPECT_EQ(vid.bmi.compression, 0x76323130u);  // v210
  EXPECT_EQ(vid.rate / vid.scale, 25u);
  EXPECT_EQ(unknown, 0) << "pictures that are none of ffmpeg's";
  ASSERT_GE(got.size(), 1u);
  for (size_t i = 1; i < got.size(); i++) EXPECT_LT(got[i - 1], got[i]);
  printf("%zu of %d pictures; sound pairs of %zu %zu %zu %zu sample frames\n", got.size(), kFrames,
         sound[0].size() / 2, sound[1].size() / 2, sound[2].size() / 2, sound[3].size() / 2);

  // Each pair: past any silence that leads it (the sound is cut to the
  // first picture read, or led by silence up to it), a run of 20 ms that
  // is ffmpeg's, at one place of its decode.
  for (int p = 0; p < 4; p++) {
    const std::vector<int16_t>& s = sound[p];
    size_t first = 0;
    while (first + 1 < s.size() && s[first] == 0 && s[first + 1] == 0) first += 2;
    ASSERT_GE(s.size() - first, 2u * 960u) << "pair " << p;
    const std::vector<int16_t>& r = refPairs[p];
    const auto at = std::search(r.begin(), r.end(), s.begin() + ptrdiff_t(first), s.begin() + ptrdiff_t(first + 2 * 960));
    EXPECT_TRUE(at != r.end() && (at - r.begin()) % 2 == 0) << "pair " << p << " is not ffmpeg's sound";
  }
}

// The same flows recorded by the QuickTime and the MXF capture sinks: a
// .mov and an OP1a .mxf of v210 pictures whose size and rate ffprobe reads,
// whose stored pictures are ffmpeg's own v210 frames, in order, and whose
// 24-bit tracks (one a stereo pair) are ffmpeg's own samples, exactly.
TEST_F(WexlS2110, CaptureIntoMovAndMxfKeepsTheReceivedPicturesAndSound)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  constexpr int kFrames = 25;
  const std::string src = "testsrc=size=1280x720:rate=25";
  const std::vector<std::string> ref = v210Md5s(src, kFrames);
  ASSERT_EQ(int(ref.size()), kFrames);
  const std::string s24 = runBytes(std::string("ffmpeg -v error -f lavfi -i \"") + kTone8 + "\" -f s24le -");
  const struct {
    const char* name;
    const char* video;  // ffprobe's codec_tag_string or codec_name of the pictures
    const char* probe;
    const char* sound;  // each track's codec
    bool rivermax;      // the receiver's Rivermax path, else its receive modules
  } rows[] = {{"flows.mov", "codec_tag_string", "v210,1280,720,25/1", "pcm_s24be", false},
              {"flows.mxf", "codec_name", "v210,1280,720,25/1", "pcm_s24le", false},
              {"flows_rivermax.mov", "codec_tag_string", "v210,1280,720,25/1", "pcm_s24be", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t ignore = r.rivermax ? 0 : 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &ignore, 1);
    const auto [vport, aport] = freeUdpPorts();
    const std::string sdpPath = cfg_ + "/flows.sdp", out = cfg_ + "/" + r.name;
    std::ofstream(sdpPath) << description(vport, aport);
    {
      std::unique_ptr<wexl::HostWriterSink> sink;
      if (strstr(r.name, ".mxf")) sink.reset(new wexl::MxfCaptureSink(out));
      else sink.reset(new wexl::QuickTimeCaptureSink(out));
      ASSERT_TRUE(sink->setSession(("s2110://" + sdpPath).c_str()));
      EXPECT_EQ(sink->flowsOverRivermax(), r.rivermax);
      sink->initiateSession();
      Background vsend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src + "' -frames:v " +
                       std::to_string(kFrames) + " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" +
                       std::to_string(vport) + "?pkt_size=1220' >/dev/null");
      Background asend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i \"" + kTone8 +
                       "\" -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) + "?pkt_size=156' >/dev/null");
      EXPECT_EQ(vsend.waitExit(), 0);
      EXPECT_EQ(asend.waitExit(), 0);
      waitForSinkToSettle(*sink);
      sink->closeSession();
      sink->CloseCapture();
      EXPECT_EQ(sink->ErrorCode(), 0);
      EXPECT_EQ(sink->WrittenPath(), out);
    }
    EXPECT_EQ(run(std::string("ffprobe -v error -select_streams v:0 -show_entries stream=") + r.video +
                  ",width,height,r_frame_rate -of csv=p=0 '" + out + "'"),
              r.probe);
    std::map<std::string, int> index;
    for (int i = 0; i < kFrames; i++) index[ref[i]] = i;
    const std::vector<std::string> stored = storedMd5s(out);
    ASSERT_NO_FATAL_FAILURE(expectSourcePicturesInOrder(stored, index));
    // Our reader hands out the same pictures.
    if (strstr(r.name, ".mxf")) {
      EXPECT_EQ(ourStoredMd5s(out), stored);
    }
    printf("%s: %zu of %d pictures stored\n", r.name, stored.size(), kFrames);
    // The sound: a 24-bit track a stereo pair, each ffmpeg's own samples of
    // its two channels, exactly.
    const std::string track = std::string(r.sound) + ",48000,2";
    EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                  "-of csv=p=0 '" + out + "'"),
              track + "\n" + track + "\n" + track + "\n" + track);
    for (int p = 0; p < 4; p++) {
      std::string refPair;
      for (size_t i = 0; i + 24 <= s24.size(); i += 24) refPair.append(s24, i + 6 * p, 6);
      const std::string got = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:" + std::to_string(p) + " -f s24le -");
      size_t first = 0;
      while (first + 6 <= got.size() && got.compare(first, 6, std::string(6, '\0')) == 0) first += 6;
      ASSERT_GE(got.size() - first, 6u * 960u) << "track " << p;
      const size_t at = refPair.find(got.substr(first, 6 * 960));
      EXPECT_TRUE(at != std::string::npos && at % 6 == 0) << "track " << p << " is not ffmpeg's sound";
    }
  }
}

// s2022:// into MXF: ST 2022-6 of our own making (ffmpeg's 1080p25 pictures
// in an HD-SDI raster, each sent again until the capture has taken it: a
// picture the receiver missed part of is dropped whole) recorded as an OP1a
// file of v210 pictures: every sent picture, each ffmpeg's own v210 frame,
// in order.
TEST_F(WexlS2110, S2022CaptureIntoMxfKeepsTheSentPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  constexpr int kFrames = 6;
  const std::string src = "testsrc=size=1920x1080:rate=25";
  const std::vector<std::string> ref = v210Md5s(src, kFrames);
  ASSERT_EQ(int(ref.size()), kFrames);
  uint32_t rivermax = 0;  // there, and not taken
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &rivermax, 1);
  const std::string planar = runBytes("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " + std::to_string(kFrames) +
                                      " -pix_fmt yuv422p10le -f rawvideo -");
  constexpr size_t kPicture = 1920 * 1080 * 2 * 2;
  ASSERT_EQ(planar.size(), kPicture * kFrames);
  const uint16_t port = freeUdpPorts().first;
  const std::string sdpPath = cfg_ + "/sdi.sdp", out = cfg_ + "/sdi.mxf";
  std::ofstream(sdpPath) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=sdi\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=video " + std::to_string(port) + " RTP/AVP 98\r\na=rtpmap:98 SMPTE2022-6/27000000\r\n";
  uint64_t captured = 0;
  {
    wexl::MxfCaptureSink sink(out);
    ASSERT_TRUE(sink.setSession(("s2022://" + sdpPath).c_str()));
    EXPECT_FALSE(sink.flowsOverRivermax()) << "ST 2022-6 is the receive modules' even with Rivermax there";
    sink.initiateSession();
    Sdi2022Sender sender(port, false);
    // The receiver keeps one picture at a time and joins the flow at its
    // second picture: the next is sent once the capture has taken this one.
    uint32_t sent = 0;
    for (int i = 0; i < kFrames; i++) {
      const uint64_t before = sink.Counters().videoFrames;
      bool taken = false;
      for (int tries = 0; tries < 40 && !taken; ++tries) {
        sender.send(reinterpret_cast<const uint16_t*>(planar.data() + size_t(i) * kPicture), sent++);
        taken = waitFor([&] { return sink.Counters().videoFrames > before; }, std::chrono::milliseconds(500));
      }
      EXPECT_TRUE(taken) << "picture " << i << " never reached the capture";
    }
    sink.closeSession();
    sink.CloseCapture();
    EXPECT_EQ(sink.ErrorCode(), 0);
    // With any late copy of the last picture.
    captured = sink.Counters().videoFrames;
  }
  EXPECT_GE(captured, uint64_t(kFrames));
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                "-of csv=p=0 '" + out + "'"),
            "v210,1920,1080,25/1");
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 '" + out + "'"), "");
  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++) index[ref[i]] = i;
  const std::vector<std::string> stored = storedMd5s(out);
  EXPECT_EQ(stored.size(), captured);
  EXPECT_EQ(ourStoredMd5s(out), stored) << "our reader's pictures are not ffmpeg's";
  // A copy sent again may be stored twice; none is missing or out of order.
  std::vector<int> order;
  for (const std::string& m : stored) {
    auto it = index.find(m);
    ASSERT_TRUE(it != index.end()) << "a stored picture that is none of the sent ones";
    EXPECT_TRUE(order.empty() || it->second >= order.back()) << "picture " << it->second << " after " << order.back();
    if (order.empty() || it->second != order.back()) order.push_back(it->second);
  }
  std::vector<int> all(kFrames);
  for (int i = 0; i < kFrames; i++) all[size_t(i)] = i;
  EXPECT_EQ(order, all);
}

// A described sound flow that never sends (ffmpeg sends the pictures only):
// the capture, on either of the receiver's paths, is not held up by the
// silent flow, and the .mov keeps ffmpeg's pictures, in order, each with
// its share of silence (1,920 sample frames at 25) on the four stereo
// tracks.
TEST_F(WexlS2110, SilentSoundFlowIsCapturedAsSilenceBesideThePictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  constexpr int kFrames = 25;
  const std::string src = "testsrc=size=1280x720:rate=25";
  const std::vector<std::string> ref = v210Md5s(src, kFrames);
  ASSERT_EQ(int(ref.size()), kFrames);
  std::map<std::string, int> index;
  for (int i = 0; i < kFrames; i++) index[ref[i]] = i;
  // The receive modules' path, then Rivermax's.
  for (const bool rivermax : {false, true}) {
    SCOPED_TRACE(rivermax ? "rivermax" : "modules");
    uint32_t ignore = rivermax ? 0 : 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &ignore, 1);
    const auto [vport, aport] = freeUdpPorts();
    const std::string sdpPath = cfg_ + "/silent.sdp", out = cfg_ + (rivermax ? "/silent_rivermax.mov" : "/silent.mov");
    std::ofstream(sdpPath) << description(vport, aport);
    {
      wexl::QuickTimeCaptureSink sink(out);
      ASSERT_TRUE(sink.setSession(("s2110://" + sdpPath).c_str()));
      EXPECT_EQ(sink.flowsOverRivermax(), rivermax);
      sink.initiateSession();
      Background vsend(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src + "' -frames:v " +
                       std::to_string(kFrames) + " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" +
                       std::to_string(vport) + "?pkt_size=1220' >/dev/null");
      EXPECT_EQ(vsend.waitExit(), 0);
      waitForSinkToSettle(sink);
      sink.closeSession();
      sink.CloseCapture();
      EXPECT_EQ(sink.ErrorCode(), 0);
    }
    const std::vector<std::string> stored = storedMd5s(out);
    ASSERT_NO_FATAL_FAILURE(expectSourcePicturesInOrder(stored, index));
    EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                  "-of csv=p=0 '" + out + "'"),
              "pcm_s24be,48000,2\npcm_s24be,48000,2\npcm_s24be,48000,2\npcm_s24be,48000,2");
    for (int p = 0; p < 4; p++) {
      const std::string got = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:" + std::to_string(p) + " -f s24le -");
      EXPECT_EQ(got.size(), stored.size() * 1920u * 6u) << "track " << p << ": a picture's share of sound each";
      EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos) << "track " << p << " is not silence";
    }
    printf("%s: %zu of %d pictures stored, each with silence\n", rivermax ? "rivermax" : "modules", stored.size(),
           kFrames);
  }
}

// A source whose format changes (one ffmpeg sender after another, as a
// source that changed its signal): the MXF capture ends its file at the
// change and continues in "<name>_000.mxf". Each file holds pictures of
// its own sender only, in order, in its size and rate as ffprobe reads
// them and as our reader hands them out; the first file's acknowledgement
// says it was cut short by the restart.
TEST_F(WexlS2110, FormatChangeContinuesTheMxfCaptureInANewFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  constexpr int kFrames = 12;
  const struct {
    const char* name;
    const char* first;
    const char* second;
    const char* probes[2];  // ffprobe's codec, size and rate of each file
    bool rivermax;
    bool sound = false;  // an 8-channel L24 flow beside the pictures
  } rows[] = {
      {"smaller", "testsrc=size=640x360:rate=25", "testsrc=size=320x180:rate=25",
       {"v210,640,360,25/1", "v210,320,180,25/1"}, false},
      {"larger", "testsrc=size=320x180:rate=25", "testsrc=size=640x360:rate=25",
       {"v210,320,180,25/1", "v210,640,360,25/1"}, false},
      {"rate", "testsrc=size=320x180:rate=25", "testsrc=size=320x180:rate=50",
       {"v210,320,180,25/1", "v210,320,180,50/1"}, false},
      {"smaller_rivermax", "testsrc=size=640x360:rate=25", "testsrc=size=320x180:rate=25",
       {"v210,640,360,25/1", "v210,320,180,25/1"}, true},
      {"rate_rivermax", "testsrc=size=320x180:rate=25", "testsrc=size=320x180:rate=50",
       {"v210,320,180,25/1", "v210,320,180,50/1"}, true},
      {"smaller_with_sound", "testsrc=size=640x360:rate=25", "testsrc=size=320x180:rate=25",
       {"v210,640,360,25/1", "v210,320,180,25/1"}, false, true},
  };
  const std::string s24 = runBytes(std::string("ffmpeg -v error -f lavfi -i \"") + kTone8 + "\" -f s24le -");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t ignore = r.rivermax ? 0 : 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &ignore, 1);
    const std::string srcs[2] = {r.first, r.second};
    std::map<std::string, int> index[2];
    for (int k = 0; k < 2; k++) {
      const std::vector<std::string> ref = v210Md5s(srcs[k], kFrames);
      ASSERT_EQ(int(ref.size()), kFrames);
      for (int i = 0; i < kFrames; i++) index[k][ref[size_t(i)]] = i;
    }
    const std::string dir = cfg_ + "/" + r.name;
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    const auto [vport, aport] = freeUdpPorts();
    const std::string sdpPath = dir + "/video.sdp", out = dir + "/cap.mxf", next = dir + "/cap_000.mxf";
    if (r.sound)
      std::ofstream(sdpPath) << description(vport, aport);
    else
      std::ofstream(sdpPath) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=video " + std::to_string(vport) + " RTP/AVP 96\r\na=rtpmap:96 raw/90000\r\n";
    {
      // The tone runs through both senders' pictures.
      std::unique_ptr<Background> asend;
      wexl::MxfCaptureSink sink(out);
      ASSERT_TRUE(sink.setSession(("s2110://" + sdpPath).c_str()));
      EXPECT_EQ(sink.flowsOverRivermax(), r.rivermax);
      sink.initiateSession();
      if (r.sound)
        asend.reset(new Background(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i \"" + kTone8 +
                                   "\" -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(aport) +
                                   "?pkt_size=156' >/dev/null"));
      for (const std::string& src : srcs) {
        Background send(std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src + "' -frames:v " +
                        std::to_string(kFrames) + " -c:v bitpacked -pix_fmt yuv422p10le -f rtp 'rtp://127.0.0.1:" +
                        std::to_string(vport) + "?pkt_size=1220' >/dev/null");
        EXPECT_EQ(send.waitExit(), 0);
        waitForSinkToSettle(sink);
      }
      sink.closeSession();
      sink.CloseCapture();
      EXPECT_EQ(sink.ErrorCode(), 0);
      EXPECT_EQ(sink.WrittenPath(), next);
    }
    const std::string files[2] = {out, next};
    for (int k = 0; k < 2; k++) {
      SCOPED_TRACE(files[k]);
      EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                    "-of csv=p=0 '" + files[k] + "'"),
                r.probes[k]);
      const std::vector<std::string> stored = storedMd5s(files[k]);
      ASSERT_NO_FATAL_FAILURE(expectSourcePicturesInOrder(stored, index[k]));
      // The second sender's pictures all reach the new file, but one that
      // served to learn a new size.
      if (k == 1) {
        EXPECT_GE(stored.size(), size_t(kFrames - 2));
      }
      EXPECT_EQ(ourStoredMd5s(files[k]), stored) << "our reader's pictures are not ffmpeg's";
      printf("%s: %s holds %zu of %d pictures\n", r.name, files[k].c_str(), stored.size(), kFrames);
      if (!r.sound) continue;
      // Each file's four pairs: a picture's share each (1,920 sample
      // frames at 25), past any silence that leads them ffmpeg's own tone.
      EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                    "-of csv=p=0 '" + files[k] + "'"),
                "pcm_s24le,48000,2\npcm_s24le,48000,2\npcm_s24le,48000,2\npcm_s24le,48000,2");
      for (int p = 0; p < 4; p++) {
        std::string refPair;
        for (size_t i = 0; i + 24 <= s24.size(); i += 24) refPair.append(s24, i + 6 * p, 6);
        const std::string got =
            runBytes("ffmpeg -v error -i '" + files[k] + "' -map 0:a:" + std::to_string(p) + " -f s24le -");
        EXPECT_EQ(got.size(), stored.size() * 1920u * 6u) << "pair " << p;
        size_t first = 0;
        while (first + 6 <= got.size() && got.compare(first, 6, std::string(6, '\0')) == 0) first += 6;
        ASSERT_GE(got.size() - first, 6u * 960u) << "pair " << p;
        const size_t at = refPair.find(got.substr(first, 6 * 960));
        EXPECT_TRUE(at != std::string::npos && at % 6 == 0) << "pair " << p << " is not ffmpeg's sound";
      }
    }
    EXPECT_NE(access((dir + "/cap_001.mxf").c_str(), F_OK), 0);
    const std::string ack = dir + "/cap.ack";
    EXPECT_EQ(run("xmllint --noout '" + ack + "' 2>&1; echo $?"), "0");
    const std::string doc = slurp(ack);
    EXPECT_NE(doc.find("<RESULT>100</RESULT>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("Incomplete capture due to restart"), std::string::npos) << doc;
  }
}

// s2022:// whose SDI signal changes under a running RTP stream (a gateway
// whose input went from 1080p25 to 1080i25, or to 1080p50): the MXF
// capture continues in "<name>_000.mxf" at the change; each file holds
// the pictures sent in its format, each ffmpeg's own v210 frame, in
// order, as ffmpeg and our reader read them.
TEST_F(WexlS2110, S2022SignalChangeContinuesTheMxfCaptureInANewFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  constexpr int kFrames = 3;
  const std::string src = "testsrc=size=1920x1080:rate=25";
  const std::vector<std::string> ref = v210Md5s(src, 2 * kFrames);
  ASSERT_EQ(int(ref.size()), 2 * kFrames);
  std::map<std::string, int> index;
  for (int i = 0; i < 2 * kFrames; i++) index[ref[size_t(i)]] = i;
  const std::string planar = runBytes("ffmpeg -v error -f lavfi -i '" + src + "' -frames:v " +
                                      std::to_string(2 * kFrames) + " -pix_fmt yuv422p10le -f rawvideo -");
  constexpr size_t kPicture = 1920 * 1080 * 2 * 2;
  ASSERT_EQ(planar.size(), kPicture * 2 * kFrames);
  const struct {
    const char* name;
    bool interlaced;  // of the second format
    uint32_t frameRateCode, ticksPerFrame;
    const char* probe;  // of the second file
  } rows[] = {{"scan", true, 0x18, 1080000, "v210,1920,1080,tt,25/1"},
              {"rate", false, 0x12, 540000, "v210,1920,1080,progressive,50/1"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = cfg_ + "/" + r.name;
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    const uint16_t port = freeUdpPorts().first;
    const std::string sdpPath = dir + "/sdi.sdp", out = dir + "/sdi.mxf", next = dir + "/sdi_000.mxf";
    std::ofstream(sdpPath) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=sdi\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                              "m=video " + std::to_string(port) + " RTP/AVP 98\r\na=rtpmap:98 SMPTE2022-6/27000000\r\n";
    {
      wexl::MxfCaptureSink sink(out);
      ASSERT_TRUE(sink.setSession(("s2022://" + sdpPath).c_str()));
      sink.initiateSession();
      Sdi2022Sender sender(port, false);
      uint32_t sent = 0;
      for (int i = 0; i < 2 * kFrames; i++) {
        if (i == kFrames) sender.setFormat(r.interlaced, r.frameRateCode, r.ticksPerFrame);
        // Each picture again until the capture has taken it (the receiver
        // keeps one at a time and joins at the second).
        const uint64_t before = sink.Counters().videoFrames;
        bool taken = false;
        for (int tries = 0; tries < 40 && !taken; ++tries) {
          sender.send(reinterpret_cast<const uint16_t*>(planar.data() + size_t(i) * kPicture), sent++);
          taken = waitFor([&] { return sink.Counters().videoFrames > before; }, std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(taken) << "picture " << i << " never reached the capture";
      }
      sink.closeSession();
      sink.CloseCapture();
      EXPECT_EQ(sink.ErrorCode(), 0);
      EXPECT_EQ(sink.WrittenPath(), next);
    }
    const std::string files[2] = {out, next};
    const char* probes[2] = {"v210,1920,1080,progressive,25/1", r.probe};
    for (int k = 0; k < 2; k++) {
      SCOPED_TRACE(files[k]);
      // An interlaced file says so: both fields in each picture, the top first.
      EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries "
                    "stream=codec_name,width,height,field_order,r_frame_rate "
                    "-of csv=p=0 '" + files[k] + "'"),
                probes[k]);
      const std::vector<std::string> stored = storedMd5s(files[k]);
      EXPECT_EQ(ourStoredMd5s(files[k]), stored) << "our reader's pictures are not ffmpeg's";
      // Every picture sent in the file's format, in order (a copy sent
      // again may be stored twice).
      std::vector<int> order;
      for (const std::string& m : stored) {
        auto it = index.find(m);
        ASSERT_TRUE(it != index.end()) << "a stored picture that is none of the sent ones";
        if (order.empty() || it->second != order.back()) order.push_back(it->second);
      }
      std::vector<int> all;
      for (int i = 0; i < kFrames; i++) all.push_back(k * kFrames + i);
      EXPECT_EQ(order, all);
    }
    EXPECT_NE(access((dir + "/sdi_001.mxf").c_str(), F_OK), 0);
    const std::string doc = slurp(dir + "/sdi.ack");
    EXPECT_NE(doc.find("<RESULT>100</RESULT>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("Incomplete capture due to restart"), std::string::npos) << doc;
  }
}

// A description edited while the capture runs, as ffmpeg writes its own
// (-sdp_file): the session follows it. A second sender's description saved
// over the first's (another port) brings that sender's pictures into the
// same file, every one after the change its own, none of the first's
// (which still sends); with another raster as well they go on in
// "<name>_000.mxf", as they do when the new description adds a sound flow
// (its tone there, ffmpeg's samples). A description saved broken, or
// naming what cannot be received, is logged with the file's name and the
// capture keeps the flows it has, to the first sender's last picture.
TEST_F(WexlS2110, EditedDescriptionIsFollowedDuringTheCapture)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  constexpr int kFirst = 100, kSecond = 50;
  const std::string first = "testsrc=size=320x180:rate=25";
  const struct {
    const char* name;
    const char* second;  // the second sender's pictures; null: `broken` is saved instead
    const char* broken;
    const char* probes[2];  // ffprobe's codec, size and rate of each file; null: no such file
    bool rivermax = false;
    bool sound = false;  // the second description adds an 8-channel L24 flow
  } rows[] = {
      {"port", "testsrc=size=320x180:rate=25,hflip", nullptr, {"v210,320,180,25/1", nullptr}},
      {"port_rivermax", "testsrc=size=320x180:rate=25,hflip", nullptr, {"v210,320,180,25/1", nullptr}, true},
      {"raster", "testsrc=size=640x360:rate=25", nullptr, {"v210,320,180,25/1", "v210,640,360,25/1"}},
      {"sound", "testsrc=size=320x180:rate=25,hflip", nullptr, {"v210,320,180,25/1", "v210,320,180,25/1"}, false,
       true},
      {"garbage", nullptr, "\x89PNG\r\n\x1a\n\xff\xfe not a description at all\n", {"v210,320,180,25/1", nullptr}},
      {"unsupported", nullptr,
       "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 5004 RTP/AVP 96\r\n"
       "a=rtpmap:96 raw/90000\r\na=fmtp:96 sampling=YCbCr-4:2:0; width=320; height=180; depth=10\r\n",
       {"v210,320,180,25/1", nullptr}},
  };
  // One description for the pictures and, with a sound port, the tone.
  const auto sender = [](const std::string& src, int frames, const std::string& sdp, uint16_t port,
                         uint16_t soundPort = 0) {
    std::string cmd = std::string("exec ffmpeg -v error") + kReadRate + " -f lavfi -i '" + src + "'";
    if (soundPort) cmd += std::string(kReadRate) + " -f lavfi -i \"" + kTone8 + "\"";
    cmd += " -map 0:v -frames:v " + std::to_string(frames) + " -c:v bitpacked -pix_fmt yuv422p10le -f rtp "
           "'rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1220'";
    if (soundPort)
      cmd += " -map 1:a -c:a pcm_s24be -f rtp 'rtp://127.0.0.1:" + std::to_string(soundPort) + "?pkt_size=156'";
    return cmd + " -sdp_file '" + sdp + "' >/dev/null";
  };
  const std::string s24 = runBytes(std::string("ffmpeg -v error -f lavfi -i \"") + kTone8 + "\" -f s24le -");
  // ffmpeg writes its description whole once it starts sending.
  const auto written = [](const std::string& path) {
    const std::string t = slurp(path);
    return t.find("m=video") != std::string::npos && t.size() > 2 && t.compare(t.size() - 2, 2, "\r\n") == 0;
  };
  std::map<std::string, int> firstIndex;
  {
    const std::vector<std::string> ref = v210Md5s(first, kFirst);
    ASSERT_EQ(int(ref.size()), kFirst);
    for (int i = 0; i < kFirst; i++) firstIndex[ref[size_t(i)]] = i;
  }
  // One row; a row that cannot go on ends alone.
  const auto check = [&](const auto& r) {
    uint32_t ignore = r.rivermax ? 0 : 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &ignore, 1);
    std::map<std::string, int> secondIndex;
    if (r.second) {
      const std::vector<std::string> ref = v210Md5s(r.second, kSecond);
      ASSERT_EQ(int(ref.size()), kSecond);
      for (int i = 0; i < kSecond; i++) secondIndex[ref[size_t(i)]] = i;
    }
    const std::string dir = cfg_ + "/edit_" + r.name;
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    const auto [portA, portB] = freeUdpPorts();
    const uint16_t portC = r.sound ? freeUdpPorts().first : 0;
    const std::string sdpPath = dir + "/flows.sdp", out = dir + "/cap.mxf", next = dir + "/cap_000.mxf";
    lumrixtest::StderrCapture log;
    {
      Background send1(sender(first, kFirst, sdpPath, portA));
      ASSERT_TRUE(waitFor([&] { return written(sdpPath); }, std::chrono::seconds(30)));
      wexl::MxfCaptureSink sink(out);
      ASSERT_TRUE(sink.setSession(("s2110://" + sdpPath).c_str()));
      EXPECT_EQ(sink.flowsOverRivermax(), r.rivermax);
      sink.initiateSession();
      ASSERT_TRUE(waitFor([&] { return sink.Counters().videoFrames >= 5; }, std::chrono::seconds(60)));
      if (r.second) {
        // Written beside it and saved over it, as an editor saves.
        const std::string staged = dir + "/second.sdp";
        Background send2(sender(r.second, kSecond, staged, portB, portC));
        ASSERT_TRUE(waitFor([&] { return written(staged); }, std::chrono::seconds(30)));
        ASSERT_EQ(rename(staged.c_str(), sdpPath.c_str()), 0);
        EXPECT_EQ(send2.waitExit(), 0);
        send1.stop();
      } else {
        std::ofstream(sdpPath, std::ios::binary | std::ios::trunc) << r.broken;
        EXPECT_TRUE(waitFor([&] { return log.text().find("the edited session description " + sdpPath) !=
                                         std::string::npos; }, std::chrono::seconds(20)));
        EXPECT_EQ(send1.waitExit(), 0);
      }
      waitForSinkToSettle(sink);
      sink.closeSession();
      sink.CloseCapture();
      EXPECT_EQ(sink.ErrorCode(), 0);
      EXPECT_EQ(sink.WrittenPath(), r.probes[1] ? next : out);
    }
    const std::string text = log.text();
    log.restore();
    if (r.second)
      EXPECT_NE(text.find("the session description " + sdpPath + " changed"), std::string::npos) << text;
    else
      EXPECT_NE(text.find("the edited session description " + sdpPath + " is not taken"), std::string::npos) << text;
    for (int k = 0; k < 2; k++) [&] {
      const std::string file = k ? next : out;
      SCOPED_TRACE(file);
      if (!r.probes[k]) {
        EXPECT_NE(access(file.c_str(), F_OK), 0);
        return;
      }
      EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                    "-of csv=p=0 '" + file + "'"),
                r.probes[k]);
      const std::vector<std::string> stored = storedMd5s(file);
      ASSERT_FALSE(stored.empty());
      EXPECT_EQ(ourStoredMd5s(file), stored) << "our reader's pictures are not ffmpeg's";
      // The first sender's pictures in order, then (in the same file, or
      // alone in the next) the second's, in order, to its end.
      size_t at = 0;
      int last = -1;
      for (; at < stored.size() && firstIndex.count(stored[at]); at++) {
        EXPECT_GT(firstIndex[stored[at]], last);
        last = firstIndex[stored[at]];
      }
      const size_t firsts = at;
      last = -1;
      for (; at < stored.size() && secondIndex.count(stored[at]); at++) {
        EXPECT_GT(secondIndex[stored[at]], last);
        last = secondIndex[stored[at]];
      }
      const size_t seconds = at - firsts;
      EXPECT_EQ(at, stored.size()) << "stored picture " << at << " is neither sender's, or the first's after the "
                                                                 "second's";
      printf("%s: %s holds %zu of the first sender's pictures, then %zu of the second's\n", r.name, file.c_str(),
             firsts, seconds);
      const bool secondsFile = r.second && (k == 1 || !r.probes[1]);
      const bool firstsFile = k == 0;
      EXPECT_EQ(firsts > 0, firstsFile);
      if (secondsFile) {
        EXPECT_GE(seconds, size_t(kSecond / 2));
        EXPECT_GE(last, kSecond - 2);
      } else {
        EXPECT_EQ(seconds, 0u);
      }
      // The flow the edit added: each of the new file's four pairs its
      // share of every picture, past any silence that leads it ffmpeg's
      // own tone; the first file has none.
      EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                    "-of csv=p=0 '" + file + "'"),
                r.sound && k == 1 ? "pcm_s24le,48000,2\npcm_s24le,48000,2\npcm_s24le,48000,2\npcm_s24le,48000,2"
                                  : "");
      if (r.sound && k == 1) {
        for (int p = 0; p < 4; p++) {
          std::string refPair;
          for (size_t i = 0; i + 24 <= s24.size(); i += 24) refPair.append(s24, i + 6 * p, 6);
          const std::string got =
              runBytes("ffmpeg -v error -i '" + file + "' -map 0:a:" + std::to_string(p) + " -f s24le -");
          EXPECT_EQ(got.size(), stored.size() * 1920u * 6u) << "pair " << p;
          size_t lead = 0;
          while (lead + 6 <= got.size() && got.compare(lead, 6, std::string(6, '\0')) == 0) lead += 6;
          ASSERT_GE(got.size() - lead, 6u * 960u) << "pair " << p;
          const size_t at = refPair.find(got.substr(lead, 6 * 960));
          EXPECT_TRUE(at != std::string::npos && at % 6 == 0) << "pair " << p << " is not ffmpeg's sound";
        }
      }
      // A broken edit changes nothing: the first sender to its end (the
      // last picture but one, as a capture that stops may keep it).
      if (!r.second) {
        EXPECT_GE(firstIndex[stored.back()], kFirst - 2);
      }
    }();
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    check(r);
  }
}
