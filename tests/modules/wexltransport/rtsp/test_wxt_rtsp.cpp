// RTSP capture through the wxt* interface: an rtsp:// address recorded into
// MOV and MP4 from a GStreamer RTSP server on loopback that serves an
// ffmpeg-made MP4 (H.264 GOP 25, AAC 48 kHz). The movie is read back by
// ffmpeg, ffprobe and mediainfo and compared with the source; the real-time
// index beside it names every packet. Digest credentials in the URL, a
// wrong password, a server that never answers and a missing server end as
// the operator must see them. The session class (rtsp:// and sip: names of
// setSession) hands the same stream to the media plug-in's reader: its
// pictures and sound against ffmpeg's decode of the source, a SIP call to
// sipp with ffmpeg sending what the answer describes; the ADTS header of the
// AAC units against ffmpeg's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../support/gstrtspserver.h"
#include "../../../support/loopbackport.h"
#include "../../../support/moviepackets.h"
#include "../../../support/stderrcapture.h"
#include "../../../support/toolrun.h"
#include "../../../platform/live555/sip_far.h"
#include "realtimeindex.h"
#include "tcconv.h"
#include "wexlapi.h"
#include "wexlcontrol.h"
#include "wexlesh.h"
#include "wexlmovsink.h"
#include "wexlqtfilesink.h"
#include "wexlsession.h"
#include "wexlurl.h"

namespace {

using lumrixtest::framemd5Digests;
using lumrixtest::runAt;
using lumrixtest::textLines;
using lumrixtest::videoPackets;
using Packet = lumrixtest::MoviePacket;

// The real-time index against the movie's pictures. The index keeps step
// with the frame clock: a burst of early pictures (a loaded machine) leaves
// non-key pictures without an entry and a late key picture may get several.
// So every entry names a picture, in order, with its size and key flag;
// every key picture has an entry; nearly every picture has one.
void ExpectIndexNamesThePictures(const std::string& rtin, const std::vector<Packet>& packets)
{
  RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr) << rtin;
  std::vector<unsigned> entriesOf(packets.size(), 0);
  size_t j = 0, entries = 0;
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
      ADD_FAILURE() << "entry " << i << " (offset " << offset << ") names no picture in order";
      break;
    }
    EXPECT_EQ(size, packets[j].size) << "entry " << i;
    EXPECT_EQ((flags & wexl::kQtFrameKey) != 0, packets[j].key) << "entry " << i;
    ++entriesOf[j];
  }
  ruZuvorClose(index);
  for (size_t k = 0; k < packets.size(); ++k)
    if (packets[k].key) {
      EXPECT_GE(entriesOf[k], 1u) << "key picture " << k << " has no entry";
    }
  EXPECT_GE(entries, packets.size() * 90 / 100);
}

std::string Probe(const std::string& file, const char* select, const char* entries)
{
  return lumrixtest::run(std::string("ffprobe -v error -select_streams ") + select + " -show_entries " + entries +
                         " -of default=nw=1:nk=1 '" + file + "'");
}

using Server = lumrixtest::GstRtspServer;

class WxtRtsp : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!lumrixtest::haveTool("ffmpeg") || !lumrixtest::haveGstRtspServer()) return;
    char dir[] = "/tmp/wxt-rtsp-XXXXXX";
    if (!mkdtemp(dir)) return;
    sDir = dir;
    sSource = sDir + "/src.mp4";
    if (system(("ffmpeg -v error -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
                "sine=frequency=440:sample_rate=48000 -t 6 -c:v libx264 -preset veryfast -g 25 -bf 0 "
                "-x264-params scenecut=0 -pix_fmt yuv420p -c:a aac -ar 48000 -ac 2 " + sSource).c_str()) != 0)
      return;
    sSourceVideo = framemd5Digests(lumrixtest::run("ffmpeg -v error -i " + sSource + " -map 0:v -f framemd5 -"));
    sSourceAudio = framemd5Digests(lumrixtest::run("ffmpeg -v error -i " + sSource + " -map 0:a -c copy -f framemd5 -"));
    for (const Packet& p : videoPackets(sSource)) sSourceKeys.push_back(p.key);
    sSourcePackets = framemd5Digests(lumrixtest::run("ffmpeg -v error -i " + sSource +
                                          " -map 0:v -c copy -bsf:v h264_mp4toannexb -f framemd5 -"));
  }
  static void TearDownTestSuite()
  {
    if (!sDir.empty() && !getenv("WXT_RTSP_KEEP")) system(("rm -rf " + sDir).c_str());
  }
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
    if (!lumrixtest::haveGstRtspServer()) {
      if (lumrixtest::onCi()) FAIL() << "python3 GstRtspServer is needed";
      GTEST_SKIP() << "python3 GstRtspServer is not installed";
    }
    ASSERT_FALSE(sSourceVideo.empty()) << "the source could not be made";
  }
  // Records `url` into folder/name.ext until the server's senders end (or
  // the movie has `stopAfterBytes`, when non-zero); the state then.
  static int32_t Record(const std::string& url, const std::string& name, const char* ext, uint64_t stopAfterBytes = 0)
  {
    void* h = wxtOpen();
    EXPECT_EQ(wxtCapture(h, 1, url.c_str(), 0, sDir.c_str(), name.c_str(), ext, "0", "-1", "-1", 0, 0, 1), 0);
    const std::string out = sDir + "/" + name + ext;
    // The senders' BYE at the file's end closes the session; the limit
    // only keeps a broken run from hanging.
    lumrixtest::waitFor(
        [&] {
          struct stat st{};
          const int32_t s = wxtState(h);
          return s == WexlDisconnected || s == WexlError ||
                 (stopAfterBytes && stat(out.c_str(), &st) == 0 && uint64_t(st.st_size) >= stopAfterBytes);
        },
        std::chrono::seconds(60));
    const int32_t state = wxtState(h);
    wxtStop(h);
    EXPECT_EQ(wxtClose(&h), 0);
    return state;
  }
  static std::string sDir, sSource;
  static std::vector<std::string> sSourceVideo, sSourceAudio, sSourcePackets;
  static std::vector<bool> sSourceKeys;
};
std::string WxtRtsp::sDir, WxtRtsp::sSource;
std::vector<std::string> WxtRtsp::sSourceVideo, WxtRtsp::sSourceAudio, WxtRtsp::sSourcePackets;
std::vector<bool> WxtRtsp::sSourceKeys;

// Recorded into each form: a movie players decode without a word, of the
// source's size and frames (a run of its pictures, key flags exactly at its
// IDRs), its AAC frames, and an index naming every picture.
TEST_F(WxtRtsp, SessionRecordedIntoMovAndMp4IsTheServedStream)
{
  Server server(sSource);
  ASSERT_GT(server.port, 0) << "the RTSP server did not start";
  for (const char* ext : {".mov", ".mp4"}) {
    SCOPED_TRACE(ext);
    const std::string name = std::string("cam") + (ext + 1);
    const std::string out = sDir + "/" + name + ext, rtin = sDir + "/" + name + ".rtin";
    EXPECT_EQ(Record(server.url(), name, ext), WexlDisconnected) << "the session did not end with its senders";
    const std::string bytes = lumrixtest::slurp(out);
    ASSERT_GT(bytes.size(), 1000u) << out;
    EXPECT_EQ(bytes.substr(4, 4), std::string(ext) == ".mp4" ? "ftyp" : "mdat");
    EXPECT_EQ(lumrixtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
    EXPECT_EQ(Probe(out, "v", "stream=codec_name,width,height"), "h264\n352\n288");
    EXPECT_EQ(Probe(out, "a", "stream=codec_name,sample_rate,channels"), "aac\n48000\n2");

    const std::vector<std::string> video =
        framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:v -f framemd5 -"));
    EXPECT_GE(video.size(), sSourceVideo.size() * 90 / 100);
    const long at = runAt(video, sSourceVideo);
    EXPECT_GE(at, 0) << "the pictures are no run of the source's";
    const double duration = atof(Probe(out, "v", "stream=duration").c_str());
    EXPECT_NEAR(double(video.size()), duration * 25, video.size() * 0.02) << duration;

    // The packets themselves, as Annex B: the source's run. The first one
    // differs only by the encoder's SEI, which the recorder leaves out.
    const std::vector<std::string> stored =
        framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:v -c copy -bsf:v h264_mp4toannexb -f framemd5 -"));
    ASSERT_EQ(stored.size(), video.size());
    EXPECT_EQ(runAt(std::vector<std::string>(stored.begin() + 1, stored.end()), sSourcePackets), at + 1)
        << "the stored packets are no run of the source's";

    const std::vector<Packet> packets = videoPackets(out);
    ASSERT_EQ(packets.size(), video.size());
    for (size_t i = 0; at >= 0 && i < packets.size(); ++i)
      EXPECT_EQ(packets[i].key, bool(sSourceKeys[size_t(at) + i])) << "packet " << i;

    const std::vector<std::string> audio =
        framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:a -c copy -f framemd5 -"));
    EXPECT_GE(audio.size(), sSourceAudio.size() * 90 / 100);
    EXPECT_GE(runAt(audio, sSourceAudio), 0) << "the AAC frames are no run of the source's";
    if (lumrixtest::haveTool("mediainfo"))
      EXPECT_EQ(lumrixtest::run("mediainfo --Inform='Audio;%Format% %SamplingRate%' '" + out + "'"), "AAC 48000");
    else if (lumrixtest::onCi())
      ADD_FAILURE() << "mediainfo is needed";

    ExpectIndexNamesThePictures(rtin, packets);
  }
}

// Two times of the 33-bit 90 kHz clock apart, across its wrap.
int64_t TicksAfter(int64_t later, int64_t earlier)
{
  const int64_t d = (later - earlier) & 0x1FFFFFFFFll;
  return d >= (1ll << 32) ? d - (1ll << 33) : d;
}

// Recorded into a transport stream as the other sources are: the session
// ends with its senders, ffmpeg decodes the file without a word, its
// pictures are the source's from the first key picture the server sent to
// its last and its AAC frames a run of the source's frames, in step with
// the pictures as in the source; mediainfo sees the sound.
TEST_F(WxtRtsp, SessionRecordedIntoTsIsTheServedStream)
{
  Server server(sSource);
  ASSERT_GT(server.port, 0) << "the RTSP server did not start";
  const std::string out = sDir + "/camts.ts";
  EXPECT_EQ(Record(server.url(), "camts", ".ts"), WexlDisconnected) << "the session did not end with its senders";
  const std::string bytes = lumrixtest::slurp(out);
  ASSERT_GT(bytes.size(), 1000u) << out;
  EXPECT_EQ(bytes.size() % 188, 0u);
  EXPECT_EQ(bytes[0], 0x47);
  EXPECT_EQ(lumrixtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
  // (ffprobe names each stream twice: in its programme and alone.)
  EXPECT_EQ(Probe(out, "v", "stream=codec_name,width,height").substr(0, 13), "h264\n352\n288\n");
  EXPECT_EQ(Probe(out, "a", "stream=codec_name,sample_rate,channels").substr(0, 12), "aac\n48000\n2\n");
  // The stream is recorded from the first key picture the server sent (it
  // serves from the file's start; its first sender report comes some
  // seconds in), to the end, none lost.
  const std::vector<std::string> video =
      framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:v -f framemd5 -"));
  const long at = runAt(video, sSourceVideo);
  ASSERT_GE(at, 0) << "the pictures are no run of the source's";
  EXPECT_LT(at, 25) << "the recording began after the session's first second";
  EXPECT_TRUE(sSourceKeys[size_t(at)]) << "the recording began at picture " << at << ", no key picture";
  EXPECT_EQ(at + long(video.size()), long(sSourceVideo.size())) << "pictures lost before the end";
  // Pictures a frame apart and sound an AAC frame apart, to the rounding of
  // the senders' clock.
  std::vector<int64_t> times[2];
  for (int v = 0; v < 2; ++v) {
    const char* s = v ? "v" : "a";
    for (const std::string& l : textLines(lumrixtest::run("ffprobe -v error -select_streams " + std::string(s) +
                                                          " -show_entries packet=pts -of csv=p=0 '" + out +
                                                          "' | tr -d ,")))
      times[v].push_back(atoll(l.c_str()));
    const long step = v ? 3600 : 1920;
    for (size_t i = 1; i < times[v].size(); ++i) {
      EXPECT_NEAR(TicksAfter(times[v][i], times[v][i - 1]), step, 2) << s << " packet " << i;
      if (HasFailure()) break;
    }
  }
  ASSERT_EQ(times[1].size(), video.size());
  const std::vector<std::string> audio = framemd5Digests(
      lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:a -c copy -bsf:a aac_adtstoasc -f framemd5 -"));
  EXPECT_GE(audio.size(), sSourceAudio.size() * 90 / 100);
  const long soundAt = runAt(audio, sSourceAudio);
  ASSERT_GE(soundAt, 0) << "the AAC frames are no run of the source's";
  ASSERT_EQ(times[0].size(), audio.size());
  // The sound begins with the pictures, and sound and pictures keep the
  // source's relation (its packets' times) within one AAC frame at both
  // ends.
  std::vector<double> source[2];
  for (int v = 0; v < 2; ++v)
    for (const std::string& l : textLines(lumrixtest::run(std::string("ffprobe -v error -select_streams ") +
                                                          (v ? "v" : "a") + " -show_entries packet=pts_time "
                                                          "-of csv=p=0 '" + sSource + "' | tr -d ,")))
      source[v].push_back(atof(l.c_str()));
  ASSERT_EQ(source[1].size(), sSourceVideo.size());
  ASSERT_EQ(source[0].size(), sSourceAudio.size());
  const double frame = 1024.0 / 48000;
  EXPECT_NEAR(source[0][size_t(soundAt)], source[1][size_t(at)], frame) << "the sound does not begin with the pictures";
  const struct {
    size_t sound, picture;
  } ends[] = {{0, 0}, {audio.size() - 1, video.size() - 1}};
  for (const auto& e : ends) {
    const double recorded = double(TicksAfter(times[0][e.sound], times[1][e.picture])) / 90000;
    const double served = source[0][size_t(soundAt) + e.sound] - source[1][size_t(at) + e.picture];
    EXPECT_NEAR(recorded, served, frame) << "sound " << e.sound << " against picture " << e.picture;
  }
  if (lumrixtest::haveTool("mediainfo"))
    EXPECT_EQ(lumrixtest::run("mediainfo --Inform='Audio;%Format% %SamplingRate%' '" + out + "'"), "AAC 48000");
  else if (lumrixtest::onCi())
    ADD_FAILURE() << "mediainfo is needed";
}

// Digest credentials in the URL open the session; a wrong password ends in
// Error, and no log line holds either password.
TEST_F(WxtRtsp, DigestCredentialsWorkAndAWrongPasswordIsAnErrorNeverLogged)
{
  Server server(sSource, "oper", "s3cret-pw");
  ASSERT_GT(server.port, 0) << "the RTSP server did not start";
  lumrixtest::StderrCapture log;
  const int32_t recording = Record(server.url("oper:s3cret-pw@"), "auth", ".mov", 200000);
  EXPECT_TRUE(recording == WexlSourcePending || recording == WexlActive) << recording;
  EXPECT_EQ(lumrixtest::run("ffmpeg -v error -i '" + sDir + "/auth.mov' -f null - 2>&1"), "");
  EXPECT_GE(framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + sDir + "/auth.mov' -map 0:v -f framemd5 -")).size(), 10u);
  EXPECT_EQ(Record(server.url("oper:wrong-pw@"), "denied", ".mov"), WexlError);
  EXPECT_EQ(Record(server.url(), "anonymous", ".mov"), WexlError);
  const std::string text = log.text();
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
  EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;
  EXPECT_NE(text.find("401"), std::string::npos) << text;
}

// A server of the test's own that answers every request "200 OK" with a
// web page instead of a session description.
struct PageServer {
  int fd = -1, port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  PageServer()
  {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return;
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    thread = std::thread([this] { serve(); });
  }
  ~PageServer()
  {
    stop = true;
    if (thread.joinable()) thread.join();
    close(fd);
  }
  void serve()
  {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[2048];
      while (!stop) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        const ssize_t got = recv(c, buf, sizeof buf, 0);
        if (got <= 0) break;
        request.append(buf, size_t(got));
        size_t end;
        while ((end = request.find("\r\n\r\n")) != std::string::npos) {
          std::string cseq = "1";
          const size_t at = request.find("CSeq:");
          if (at < end) cseq = request.substr(at + 5, request.find("\r\n", at) - at - 5);
          const std::string body = "<html><body>camera</body></html>\n";
          const std::string answer = "RTSP/1.0 200 OK\r\nCSeq:" + cseq + "\r\nContent-Type: text/html\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body;
          if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
          request.erase(0, end + 4);
        }
      }
      close(c);
    }
  }
};

// Servers that are not there, never answer, answer with no description or
// with a page that is none: the state Error, never a hang.
TEST_F(WxtRtsp, ServersThatFailEndInError)
{
  // A listener that accepts (the kernel does) and never answers.
  const int mute = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(mute, 4), 0);
  socklen_t n = sizeof a;
  getsockname(mute, reinterpret_cast<sockaddr*>(&a), &n);
  const std::string muteUrl = "rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/stream";
  // A closed port: the same address once the listener is gone.
  const int gone = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in g{};
  g.sin_family = AF_INET;
  g.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(gone, reinterpret_cast<sockaddr*>(&g), sizeof g), 0);
  n = sizeof g;
  getsockname(gone, reinterpret_cast<sockaddr*>(&g), &n);
  const std::string goneUrl = "rtsp://127.0.0.1:" + std::to_string(ntohs(g.sin_port)) + "/stream";
  close(gone);
  Server server(sSource);
  ASSERT_GT(server.port, 0);
  PageServer page;
  ASSERT_GT(page.port, 0);
  const std::string pageUrl = "rtsp://127.0.0.1:" + std::to_string(page.port) + "/stream";
  lumrixtest::StderrCapture log;
  struct Case {
    std::string url;
    const char* name;
    const char* ext;
    uint32_t answerLimitMs;  // 0: the sessions' own
  } cases[] = {
      {goneUrl, "gone", ".mov", 0},
      // The silence is the same whether waited 10 s or 1.
      {muteUrl, "mute", ".mov", 1000},
      {server.url().substr(0, server.url().size() - 7) + "/nothing", "notfound", ".mov", 0},
      {server.url(), "wrongform", ".mxf", 0},
      {pageUrl, "page", ".mov", 0},
  };
  for (const Case& c : cases) {
    wexl::WexlTransportBaseClass::setRtspAnswerLimitMs(c.answerLimitMs);
    EXPECT_EQ(Record(c.url, c.name, c.ext), WexlError) << c.name;
  }
  wexl::WexlTransportBaseClass::setRtspAnswerLimitMs(0);
  close(mute);
  const std::string text = log.text();
  EXPECT_NE(text.find("not a session description (Content-Type \"text/html\")"), std::string::npos) << text;
  EXPECT_NE(text.find("No answer to"), std::string::npos) << text;
}

// What the session class the media plug-in reads through queued: the
// pictures in order (Annex B access units), whether each was a key
// picture, and stereo pair 0's sound from the first picture on.
struct ReaderTake {
  std::string annexB;
  std::vector<bool> keys;
  std::vector<int16_t> sound;
  size_t pictures = 0;
};

// Reads `r` until `done` says the session ended and nothing is left queued
// (or the limit, which only keeps a broken run from hanging).
ReaderTake ReadAll(wexl::WexlTransportReader& r, const std::function<bool()>& done, size_t maxPictures = 0)
{
  ReaderTake t;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit && (!maxPictures || t.pictures < maxPictures)) {
    wexl::QueuedFrame f;
    const bool got = r.ReadFrameVideo(&f);
    if (got) {
      t.annexB.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
      t.keys.push_back((f.flags & wexl::kPicMask) == wexl::kPicI);
      ++t.pictures;
    }
    int16_t pcm[2 * 2048];
    for (uint32_t n; (n = r.ReadAudio(pcm, 2048)) > 0;) t.sound.insert(t.sound.end(), pcm, pcm + 2 * n);
    if (!got) {
      if (done() && r.videoFrameCount() == 0) break;
      r.WaitFrameVideo(100);
    }
  }
  return t;
}

// The framemd5 of decoded pictures of an H.264 elementary stream.
std::vector<std::string> DecodedPictures(const std::string& annexB, const std::string& file)
{
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) return {};
  fwrite(annexB.data(), 1, annexB.size(), f);
  fclose(f);
  return framemd5Digests(lumrixtest::run("ffmpeg -v error -f h264 -i '" + file + "' -map 0:v -f framemd5 -"));
}

// Where `got` (interleaved stereo) lies in `ref` within `tolerance` per
// sample from its sample frame `skip` to its end; -1 when nowhere. (A
// decoder that starts mid-stream has no overlap for its first AAC frame:
// those samples differ from a decode from the start.)
long SoundAt(const std::vector<int16_t>& got, const std::vector<int16_t>& ref, int tolerance, size_t skip)
{
  if (got.size() < 2 * (skip + 4800) || got.size() > ref.size() + 2 * skip) return -1;
  auto near = [&](size_t at, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
      if (std::abs(int(got[i]) - int(ref[at + i - 2 * skip])) > tolerance) return false;
    return true;
  };
  const size_t rest = got.size() - 2 * skip;
  for (size_t at = 0; at + rest <= ref.size(); at += 2)
    if (near(at, 2 * (skip + 2400), 2 * 480) && near(at, 2 * skip, rest)) return long(at / 2);
  return -1;
}

std::vector<int16_t> Pcm(const std::string& file)
{
  const std::string raw = lumrixtest::run("ffmpeg -v error -i '" + file + "' -map 0:a -f s16le -ac 2 -ar 48000 -");
  std::vector<int16_t> out(raw.size() / 2);
  memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// An rtsp:// name set up by the session class that the media plug-in
// reads through (DESCRIBE, SETUP of the H.264 and AAC levels, PLAY):
// pictures that ffmpeg decodes into a run of the source's, key pictures
// exactly at its IDRs, sound equal to ffmpeg's decode of the source's AAC
// (after the first frame) to its end;
// the senders' BYE ends the session and it is torn down and released.
TEST_F(WxtRtsp, SessionClassReadsTheServedPicturesAndSound)
{
  Server server(sSource);
  ASSERT_GT(server.port, 0) << "the RTSP server did not start";
  std::string error;
  std::unique_ptr<wexl::WexlTransportReader> r(wexl::WexlTransportReader::createNew(server.url().c_str(), &error));
  ASSERT_NE(r, nullptr) << error;
  EXPECT_EQ(r->kind(), wexl::kKindRtsp);
  const ReaderTake t = ReadAll(*r, [&] { return r->netState(nullptr) == wexl::kNoConnection; });
  EXPECT_EQ(r->netState(nullptr), wexl::kNoConnection) << "the senders' BYE did not end the session";
  EXPECT_GT(r->bytesReceived(), 100000u);
  r.reset();

  const std::vector<std::string> pictures = DecodedPictures(t.annexB, sDir + "/session.h264");
  EXPECT_EQ(pictures.size(), t.pictures);
  EXPECT_GE(pictures.size(), sSourceVideo.size() * 90 / 100);
  const long at = runAt(pictures, sSourceVideo);
  ASSERT_GE(at, 0) << "the pictures are no run of the source's";
  for (size_t i = 0; i < t.keys.size() && size_t(at) + i < sSourceKeys.size(); ++i)
    EXPECT_EQ(t.keys[i], bool(sSourceKeys[size_t(at) + i])) << "picture " << i;

  const std::vector<int16_t> ref = Pcm(sSource);
  EXPECT_GE(t.sound.size(), ref.size() * 80 / 100);
  EXPECT_GE(SoundAt(t.sound, ref, 1, 1024), 0) << "the sound is nowhere in ffmpeg's decode of the source";
}

// A SIP call to sipp (the far end answering INVITE with an H.264 level):
// ffmpeg sends the RTP the answer describes to the port this side offered
// (port=); the pictures queued decode into a run of the source's. Closing
// the session says BYE, which completes sipp's scenario.
TEST_F(WxtRtsp, SipSessionToSippReadsThePicturesSentAndEndsWithBye)
{
  LUMRIX_NEED_TOOLS("sipp");
  const std::string es = sDir + "/sip.h264";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v libx264 -preset veryfast "
                    "-g 25 -bf 0 -x264-params repeat-headers=1 -pix_fmt yuv420p -f h264 '" + es + "'").c_str()),
            0);
  const std::vector<std::string> source = framemd5Digests(lumrixtest::run("ffmpeg -v error -f h264 -i '" + es + "' -f framemd5 -"));
  // sipp binds its port and the reader its RTP and RTCP pair themselves.
  const uint16_t sipPort = lumrixtest::leasedUdpPorts(1), rtpPort = lumrixtest::leasedUdpPorts(2, 2);
  ASSERT_TRUE(sipPort && rtpPort);
  const pid_t sipp = fork();
  if (sipp == 0) {
    const std::string scenario = std::string(SIP_SCENARIO_DIR) + "/sip_uas.xml", port = std::to_string(sipPort);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execlp("sipp", "sipp", "-sf", scenario.c_str(), "-i", "127.0.0.1", "-p", port.c_str(), "-m", "1", "-nostdin",
           "-timeout", "30s", "-timeout_error", (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(sipp, 0);
  lumrixtest::StderrCapture log;
  std::string error;
  // INVITE is sent again until sipp listens.
  std::unique_ptr<wexl::WexlTransportReader> r(wexl::WexlTransportReader::createNew(
      ("sip:far@127.0.0.1:" + std::to_string(sipPort) + "?port=" + std::to_string(rtpPort)).c_str(), &error));
  ASSERT_NE(r, nullptr) << error << log.text();
  EXPECT_EQ(r->kind(), wexl::kKindSip);
  const pid_t tx = fork();
  if (tx == 0) {
    const std::string send = "exec ffmpeg -v error -re -f h264 -framerate 25 -i '" + es +
                             "' -c copy -f rtp rtp://127.0.0.1:" + std::to_string(rtpPort) + " >/dev/null";
    execl("/bin/sh", "sh", "-c", send.c_str(), (char*)nullptr);
    _exit(127);
  }
  int txStatus = -1;
  bool sent = false;
  const ReaderTake t = ReadAll(*r, [&] {
    if (!sent && waitpid(tx, &txStatus, WNOHANG) == tx) sent = true;
    // Once the sender is done, the last packets are in within the wait.
    return sent && r->videoFrameCount() == 0 && r->netState(nullptr) == wexl::kReconnecting;
  });
  if (!sent) {
    kill(tx, SIGTERM);
    waitpid(tx, &txStatus, 0);
  }
  r.reset();
  int status = -1;
  waitpid(sipp, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sipp's scenario did not complete (no BYE)";
  const std::vector<std::string> pictures = DecodedPictures(t.annexB, sDir + "/sip-got.h264");
  EXPECT_GE(pictures.size(), source.size() * 90 / 100);
  EXPECT_GE(runAt(pictures, source), 0) << "the pictures are no run of the source's";
}

// Names that cannot become a session: false from the set-up, the reason
// logged with the credentials masked, nothing left open.
TEST_F(WxtRtsp, SessionNamesThatCannotBeReceivedAreRefused)
{
  Server server(sSource, "oper", "s3cret-pw");
  ASSERT_GT(server.port, 0);
  lumrixtest::StderrCapture log;
  const std::string cases[] = {
      server.url("oper:wrong-pw@"),
      server.url(),
      "sip:far@host.invalid",
      "sip:far@127.0.0.1:5060?port=1001",
  };
  for (const std::string& url : cases) {
    std::string error;
    std::unique_ptr<wexl::WexlTransportReader> r(wexl::WexlTransportReader::createNew(url.c_str(), &error));
    EXPECT_EQ(r, nullptr) << url;
    EXPECT_EQ(error, "cannot be received") << url;
  }
  const std::string text = log.text();
  EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;
  EXPECT_NE(text.find("401"), std::string::npos) << text;
  EXPECT_NE(text.find("port= is an even number"), std::string::npos) << text;
}

// The ADTS header put in front of each AAC unit of a session comes from
// the description's config, clock rate and channels: it equals the header
// ffmpeg's ADTS muxer writes for the same stream (its first frame), and a
// description without config gives the same from its rate and channels.
TEST(WxtRtspUnits, AdtsHeaderOfTheDescriptionEqualsFfmpegs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  char dir[] = "/tmp/wxt-adts-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // The RTP goes to a socket of our own that nobody reads (a closed port
  // would answer with errors).
  const int sink = lumrixtest::loopbackUdpSocket();
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  getsockname(sink, reinterpret_cast<sockaddr*>(&bound), &boundSize);
  const std::string rtp = "rtp://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
  struct Recipe {
    uint32_t rate, channels;
  } recipes[] = {{48000, 2}, {44100, 1}, {32000, 6}, {22050, 2}, {96000, 2}, {16000, 1}};
  for (const Recipe& r : recipes) {
    SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) + " channels");
    const std::string mp4 = d + "/a.mp4", adts = d + "/a.aac", sdp = d + "/a.sdp";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(r.rate) +
                      " -t 0.3 -ac " + std::to_string(r.channels) + " -c:a aac '" + mp4 + "' && ffmpeg -v error -y -i '" +
                      mp4 + "' -c copy -f adts '" + adts + "' && ffmpeg -v error -y -i '" + mp4 +
                      "' -c copy -f rtp " + rtp + " -sdp_file '" + sdp + "' >/dev/null")
                         .c_str()),
              0);
    const std::string want = lumrixtest::slurp(adts).substr(0, 7);
    ASSERT_EQ(want.size(), 7u);
    const size_t frame = size_t(uint8_t(want[3]) & 3) << 11 | size_t(uint8_t(want[4])) << 3 | uint8_t(want[5]) >> 5;
    const std::string text = lumrixtest::slurp(sdp);
    const size_t at = text.find("config=");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string hex = text.substr(at + 7, text.find_first_of(";\r\n", at) - at - 7);
    wexl::TransportTranslateSink::UnitStreams s;
    s.audio = true;
    s.audioRate = r.rate;
    s.audioChannels = r.channels;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) s.aacConfig.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    uint8_t got[7];
    wexl::TransportTranslateSink::AdtsHeader(s, frame - 7, got);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 7), want) << hex;
    s.aacConfig.clear();
    wexl::TransportTranslateSink::AdtsHeader(s, frame - 7, got);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 7), want) << "without config";
  }
  // An explicit rate (index 15) keeps the clock's index; the channels
  // follow the 24-bit rate.
  wexl::TransportTranslateSink::UnitStreams s;
  s.audioRate = 48000;
  s.audioChannels = 1;
  s.aacConfig = {0x17, 0x80, 0x5D, 0xC0, 0x10};  // LC, index 15, 48000, 2 channels
  uint8_t got[7];
  wexl::TransportTranslateSink::AdtsHeader(s, 100, got);
  EXPECT_EQ(got[2], 0x40 | 3 << 2);
  EXPECT_EQ(got[3] >> 6, 2);
  close(sink);
  system(("rm -rf " + d).c_str());
}

// VLC as the server (cvlc --sout '#rtp{sdp=rtsp://...}' playing an ffmpeg
// MP4 once, H.264 GOP 25 and AAC 48 kHz): the movie recorded from it until
// VLC has ended decodes without a word, its pictures a run of the source's
// with key flags at its IDRs, its AAC frames a run of the source's.
TEST_F(WxtRtsp, VlcServedSessionRecordedIntoAMovie)
{
  LUMRIX_NEED_TOOLS("cvlc");
  const std::string file = sDir + "/vlc-src.mp4", out = sDir + "/vlc.mov";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "sine=frequency=660:sample_rate=48000 -t 12 -c:v libx264 -preset veryfast -g 25 -bf 0 "
                    "-x264-params scenecut=0 -pix_fmt yuv420p -c:a aac -ar 48000 -ac 2 '" + file + "'").c_str()),
            0);
  const std::vector<std::string> sourceVideo =
      framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + file + "' -map 0:v -f framemd5 -"));
  const std::vector<std::string> sourceAudio =
      framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + file + "' -map 0:a -c copy -f framemd5 -"));
  std::vector<bool> sourceKeys;
  for (const Packet& p : videoPackets(file)) sourceKeys.push_back(p.key);
  // VLC refuses to run as root: then it runs as nobody, which must read
  // the file.
  ASSERT_EQ(chmod(sDir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const uint16_t port = lumrixtest::freeLoopbackPort();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
  const std::string sout = "#rtp{sdp=" + url + "}";
  const pid_t vlc = fork();
  if (vlc == 0) {
    setenv("HOME", sDir.c_str(), 1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (geteuid() == 0)
      execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "cvlc", "-I", "dummy",
             file.c_str(), "vlc://quit", "--sout", sout.c_str(), (char*)nullptr);
    else
      execlp("cvlc", "cvlc", "-I", "dummy", file.c_str(), "vlc://quit", "--sout", sout.c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(vlc, 0);
  bool vlcEnded = false;
  // VLC listens a moment after it starts and answers DESCRIBE with 500
  // until its stream is set up; it adds each elementary stream to the
  // description as it sets that one up, so on a busy machine the first
  // description can hold the sound alone: one without the pictures (whose
  // parameter sets give the size) is asked again.
  std::unique_ptr<wexl::RtspMovieRecorder> session;
  bool up = false;
  for (int tries = 0; tries < 200 && !up && !vlcEnded; ++tries) {
    session.reset(new wexl::RtspMovieRecorder);
    up = session->setUp(url, out, false) && session->width() == 320 && session->height() == 240;
    if (!up) {
      vlcEnded = waitpid(vlc, nullptr, WNOHANG) == vlc;
      usleep(50 * 1000);
    }
  }
  if (!up && !vlcEnded) {
    kill(vlc, SIGTERM);
    waitpid(vlc, nullptr, 0);
  }
  ASSERT_TRUE(up) << "VLC's session could not be set up";
  wexl::RtspMovieRecorder& recorder = *session;
  std::atomic<bool> stop{false};
  std::thread recording([&] { recorder.run(stop); });
  waitpid(vlc, nullptr, 0);
  stop = true;
  recording.join();

  EXPECT_EQ(lumrixtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
  EXPECT_EQ(Probe(out, "v", "stream=codec_name,width,height"), "h264\n320\n240");
  EXPECT_EQ(Probe(out, "a", "stream=codec_name,sample_rate,channels"), "aac\n48000\n2");
  const std::vector<std::string> video = framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:v -f framemd5 -"));
  EXPECT_GE(video.size(), 50u);
  const long at = runAt(video, sourceVideo);
  ASSERT_GE(at, 0) << "the pictures are no run of the source's";
  const std::vector<Packet> packets = videoPackets(out);
  ASSERT_EQ(packets.size(), video.size());
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(packets[i].key, bool(sourceKeys[size_t(at) + i])) << "packet " << i;
  const std::vector<std::string> audio =
      framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + out + "' -map 0:a -c copy -f framemd5 -"));
  EXPECT_GE(audio.size(), 50u);
  EXPECT_GE(runAt(audio, sourceAudio), 0) << "the AAC frames are no run of the source's";
}

// A SIP call recorded into a MOV by the capture sink: the far end (our own
// SIP socket) answers the INVITE with ffmpeg's description of H.264 and AAC,
// ffmpeg sends both to the ports this side offered; once pictures are
// written the far end says BYE, which ends the session. The movie is then
// complete (ffmpeg decodes it without a word, its pictures a run of the
// source's, its sound there) and the acknowledgement says success.
TEST_F(WxtRtsp, SipCallEndedByTheFarEndLeavesACompleteMovieAndItsAcknowledgement)
{
  const std::string src = sDir + "/sipcall.mp4", dir = sDir + "/sipcall", sdpFile = sDir + "/sipcall.sdp";
  ASSERT_EQ(system(("mkdir -p '" + dir + "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "sine=frequency=550:sample_rate=48000 -t 8 -c:v libx264 -preset veryfast -g 25 -bf 0 "
                    "-x264-params repeat-headers=1 -pix_fmt yuv420p -c:a aac -ar 48000 -ac 2 '" + src + "'")
                       .c_str()),
            0);
  const std::vector<std::string> sourceVideo =
      framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + src + "' -map 0:v -f framemd5 -"));
  // ffmpeg's description of the two streams (sent once to a socket nobody
  // reads) is the far end's answer.
  const int dummy = lumrixtest::loopbackUdpSocket();
  sockaddr_in d{};
  socklen_t dn = sizeof d;
  getsockname(dummy, reinterpret_cast<sockaddr*>(&d), &dn);
  const std::string dummyRtp = "rtp://127.0.0.1:" + std::to_string(ntohs(d.sin_port));
  ASSERT_EQ(system(("ffmpeg -v error -y -t 0.2 -i '" + src + "' -map 0:v -c copy -f rtp " + dummyRtp +
                    " -map 0:a -c copy -f rtp " + dummyRtp + " -sdp_file '" + sdpFile + "' >/dev/null")
                       .c_str()),
            0);
  close(dummy);
  std::string answerSdp;
  for (const std::string& l : textLines(lumrixtest::slurp(sdpFile))) answerSdp += l + "\r\n";
  ASSERT_NE(answerSdp.find("MPEG4-GENERIC"), std::string::npos) << answerSdp;

  SipFarEnd far;
  std::mutex m;
  std::condition_variable cv;
  bool sayBye = false;
  std::string ack, byeAnswer;
  std::thread farEnd([&] {
    const std::string inv = far.receive(20000);
    if (inv.empty()) return;
    far.send(SipFarEnd::answer(inv, "100 Trying", ""));
    far.send(SipFarEnd::answer(inv, "200 OK", "f1", "Content-Type: application/sdp\r\n", answerSdp));
    ack = far.receive(10000);
    {
      std::unique_lock<std::mutex> l(m);
      cv.wait_for(l, std::chrono::seconds(60), [&] { return sayBye; });
    }
    far.send("BYE sip:lumrix@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(far.port) +
             ";branch=z9hG4bKfar1\r\nFrom: " + SipFarEnd::header(inv, "To").substr(4) + ";tag=f1\r\nTo: " +
             SipFarEnd::header(inv, "From").substr(6) + "\r\n" + SipFarEnd::header(inv, "Call-ID") +
             "\r\nCSeq: 1 BYE\r\nContent-Length: 0\r\n\r\n");
    byeAnswer = far.receive(10000);
  });
  auto bye = [&] {
    std::lock_guard<std::mutex> l(m);
    sayBye = true;
    cv.notify_all();
  };
  // Media ports: a free even pair and the pair after it.
  const uint16_t mediaPort = lumrixtest::leasedUdpPorts(4, 4);
  ASSERT_GT(mediaPort, 0);
  const std::string movie = dir + "/call.mov";
  {
    wexl::QuickTimeCaptureSink sink(movie);
    ASSERT_TRUE(sink.setSession(("sip:far@127.0.0.1:" + std::to_string(far.port) +
                                 "?port=" + std::to_string(mediaPort)).c_str()));
    sink.initiateSession();
    const pid_t tx = fork();
    if (tx == 0) {
      const std::string send = "exec ffmpeg -v error -re -i '" + src + "' -map 0:v -c copy -f rtp rtp://127.0.0.1:" +
                               std::to_string(mediaPort) + " -map 0:a -c copy -f rtp rtp://127.0.0.1:" +
                               std::to_string(mediaPort + 2) + " >/dev/null";
      execl("/bin/sh", "sh", "-c", send.c_str(), (char*)nullptr);
      _exit(127);
    }
    // Some seconds of pictures in, the far end hangs up.
    EXPECT_TRUE(lumrixtest::waitFor([&] { return sink.bytesReceived() > 300000; }, std::chrono::seconds(30)));
    bye();
    EXPECT_TRUE(lumrixtest::waitFor([&] { return sink.netState(nullptr) == wexl::kNoConnection; },
                                    std::chrono::seconds(10)))
        << "the far end's BYE did not end the session";
    kill(tx, SIGTERM);
    waitpid(tx, nullptr, 0);
    sink.CloseCapture();
    EXPECT_EQ(sink.ErrorCode(), 0);
  }
  bye();
  farEnd.join();
  EXPECT_EQ(ack.compare(0, 4, "ACK "), 0) << ack;
  EXPECT_EQ(byeAnswer.compare(0, 14, "SIP/2.0 200 OK"), 0) << byeAnswer;
  EXPECT_EQ(lumrixtest::run("ffmpeg -v error -i '" + movie + "' -f null - 2>&1"), "");
  const std::vector<std::string> video =
      framemd5Digests(lumrixtest::run("ffmpeg -v error -i '" + movie + "' -map 0:v -f framemd5 -"));
  EXPECT_GE(video.size(), 25u);
  EXPECT_GE(runAt(video, sourceVideo), 0) << "the pictures are no run of the source's";
  EXPECT_EQ(Probe(movie, "a", "stream=sample_rate,channels"), "48000\n2");
  const std::string ackr = lumrixtest::slurp(dir + "/call.ackr");
  EXPECT_NE(ackr.find("<RESULT>0</RESULT>"), std::string::npos) << ackr;
}

}  // namespace
