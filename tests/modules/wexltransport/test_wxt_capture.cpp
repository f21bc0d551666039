// Captures through the transport library as its users make them: a host
// that records a network stream through the wxt* interface, and the
// capture sink fed a transport stream directly. ffmpeg makes the source
// once (H.264 -g 25 -bf 2 with AAC, 8 s) and sends it in real time over
// loopback. The recording's packets must be a contiguous run of ffmpeg's
// "-c copy" packets of the source from a key picture to its end; ffprobe
// must open the HLS playlist; the real-time index must give every picture's
// offset; xmllint must pass the acknowledgement; gaps a relay makes must
// be the ones the discontinuity log lists.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDate>
#include <QHostInfo>
#include <QSettings>

#include <atomic>
#include <cmath>
#include <regex>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <thread>

#include "background.h"
#include "framemem.h"
#include "kvos.h"
#include "madeonce.h"
#include "plugin_test_util.h"
#include "realtimeindex.h"
#include "stderrcapture.h"
#include "toolrun.h"
#include "udpsender.h"
#include "wexlack.h"
#include "wexlapi.h"
#include "wexlcapture.h"
#include "wexlcontrol.h"
#include "wexlmovsink.h"
#include "wexlmxfsink.h"
#include "wexlnames.h"
#include "wexltime.h"
#include "wexluncomp.h"
#include "decodecheck.h"

namespace {

std::string Ffmpeg(const std::string& args) { return "ffmpeg -nostdin -v error -y " + args; }

std::vector<std::string> Lines(const std::string& s)
{
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// ffmpeg's "-c copy" packets of each stream (their MD5s, in order).
std::map<int, std::vector<std::string>> PacketMd5(const std::string& path)
{
  std::map<int, std::vector<std::string>> out;
  for (const std::string& line : Lines(pt::runText(Ffmpeg("-i '" + path + "' -map 0 -c copy -f framemd5 -")))) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> c;
    size_t at = 0;
    while (at <= line.size()) {
      const size_t e = line.find(',', at);
      std::string f = line.substr(at, e == std::string::npos ? std::string::npos : e - at);
      f.erase(0, f.find_first_not_of(' '));
      c.push_back(f);
      if (e == std::string::npos) break;
      at = e + 1;
    }
    if (c.size() >= 6) out[std::stoi(c[0])].push_back(c[5]);
  }
  return out;
}

// ffmpeg's decoded pictures (their MD5s, in order).
std::vector<std::string> DecodedMd5(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& line : Lines(pt::runText(Ffmpeg("-i '" + path + "' -map 0:v:0 -f framemd5 -")))) {
    if (line.empty() || line[0] == '#') continue;
    const size_t at = line.rfind(',');
    if (at != std::string::npos) out.push_back(line.substr(line.find_first_not_of(' ', at + 1)));
  }
  return out;
}

// Where `run` starts in `ref` as one contiguous run; -1 when it is none.
long RunStart(const std::vector<std::string>& ref, const std::vector<std::string>& run)
{
  if (run.empty()) return -1;
  for (size_t i = 0; i + run.size() <= ref.size(); ++i)
    if (std::equal(run.begin(), run.end(), ref.begin() + long(i))) return long(i);
  return -1;
}

// A capture `out` of `src` that ffmpeg reads without a complaint: its
// pictures' checksums, where they start among the source's (one run, at
// least two seconds of it) and that picture's time in the source.
struct RecordedRun {
  std::vector<std::string> pictures;
  long at = -1;
  double from = 0;
};

void ReadRecordedRun(const std::string& src, const std::string& out, RecordedRun& r)
{
  EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
  r.pictures = PacketMd5(out)[0];
  ASSERT_GE(r.pictures.size(), 50u);
  r.at = RunStart(PacketMd5(src)[0], r.pictures);
  ASSERT_GE(r.at, 0) << "the recorded pictures are not one run of the source's";
  const std::vector<std::string> pts = Lines(pt::runText(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + src + "'"));
  ASSERT_GT(pts.size(), size_t(r.at));
  r.from = atof(pts[size_t(r.at)].c_str());
}

// An MPEG-2 source with MPEG audio (4 s at 25 pictures a second).
std::string MakeMpeg2Source(const pt::TempDir& dir, const char* name)
{
  const std::string path = dir.file(name);
  if (pt::run(Ffmpeg("-f lavfi -t 4 -i testsrc2=size=320x240:rate=25 -f lavfi -t 4 -i "
                     "sine=frequency=660:sample_rate=48000 -map 0:v -map 1:a -c:v mpeg2video -g 12 -bf 2 -b:v 4M "
                     "-c:a mp2 -b:a 192k -ac 2 -f mpegts '" + path + "'")) != 0)
    return std::string();
  return path;
}

// A transport stream handed to a sink as datagrams of seven packets.
void FeedInDatagrams(wexl::CaptureSink* sink, const std::vector<uint8_t>& ts)
{
  for (size_t at = 0; at < ts.size(); at += 1316) sink->AddData(ts.data() + at, std::min<size_t>(1316, ts.size() - at));
}

using lumrixtest::Background;

// Datagrams from one loopback port passed on to another; from the
// `keep`-th on, every `every`-th is dropped. The RTP payloads passed on
// are kept: the transport stream that really left.
class DropRelay {
public:
  DropRelay(int to, int keep, int every) : m_to(to), m_keep(keep), m_every(every)
  {
    m_in = socket(AF_INET, SOCK_DGRAM, 0);
    m_out = socket(AF_INET, SOCK_DGRAM, 0);
    m_port = lumrixtest::freeLoopbackUdpPort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(m_port));
    int big = 4 << 20;
    setsockopt(m_in, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (bind(m_in, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) m_port = 0;
    m_thread = std::thread([this] { loop(); });
  }
  ~DropRelay()
  {
    stop();
    close(m_in);
    close(m_out);
  }
  void stop()
  {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int port() const { return m_port; }
  int dropped() const { return m_dropped; }
  // The payloads passed on behind their 12-byte RTP headers; only after
  // stop().
  const std::vector<uint8_t>& passedPayloads() const { return m_passed; }

private:
  void loop()
  {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(m_to));
    uint8_t buf[65536];
    int n = 0;
    while (!m_stop) {
      pollfd p{m_in, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = recv(m_in, buf, sizeof buf, 0);
      if (got <= 0) continue;
      if (++n >= m_keep && n % m_every == 0) {
        ++m_dropped;
        continue;
      }
      sendto(m_out, buf, size_t(got), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (got > 12) m_passed.insert(m_passed.end(), buf + 12, buf + got);
    }
  }
  std::vector<uint8_t> m_passed;
  int m_in = -1, m_out = -1, m_port = 0, m_to, m_keep, m_every;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_dropped{0};
  std::thread m_thread;
};

struct Source {
  std::string ts;
  std::map<int, std::vector<std::string>> md5;  // stream 0 video, 1 audio
  std::vector<bool> key;                         // video packets
  std::vector<uint8_t> pat, pmt;                 // first sections
  size_t rtpPictures = 0;                        // whole ones ffmpeg's RTP sender delivers
};

// What ffmpeg's RTP sender delivers of `ts`: its datagrams taken in on
// loopback, their payloads joined behind the RTP headers into `joined` (a
// sender may keep its last, half-filled datagram, and the last picture
// with it).
bool JoinRtpPayloads(const std::string& ts, const std::string& joined)
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  int big = 16 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(fd);
    return false;
  }
  lumrixtest::Background sender("exec " + Ffmpeg("-i '" + ts + "' -map 0 -c copy -f rtp_mpegts rtp://127.0.0.1:" +
                                                 std::to_string(ntohs(a.sin_port))) + " >/dev/null 2>&1");
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    sender.waitExit();
    ended = true;
  });
  std::vector<uint8_t> payloads, buf(65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const bool over = ended;  // read before the poll: nothing is sent after it
    if (poll(&p, 1, 100) > 0) {
      const ssize_t got = recv(fd, buf.data(), buf.size(), 0);
      if (got > 12) payloads.insert(payloads.end(), buf.begin() + 12, buf.begin() + got);
    } else if (over) {
      break;
    }
  }
  waiter.join();
  close(fd);
  return pt::writeFile(joined, payloads.data(), payloads.size());
}

// The first whole PAT and PMT sections of a transport stream.
void TableSections(const std::vector<uint8_t>& ts, std::vector<uint8_t>* pat, std::vector<uint8_t>* pmt)
{
  int pmtPid = -1;
  for (size_t at = 0; at + 188 <= ts.size() && (pat->empty() || pmt->empty()); at += 188) {
    const uint8_t* p = ts.data() + at;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (!(p[1] & 0x40) || (pid != 0 && pid != pmtPid)) continue;
    const uint8_t* payload = p + 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    const uint8_t* s = payload + 1 + payload[0];
    const size_t len = 3 + (((s[1] & 0x0F) << 8) | s[2]);
    std::vector<uint8_t>* out = pid == 0 ? pat : pmt;
    out->assign(s, s + len);
    if (pid == 0) pmtPid = ((s[10] & 0x1F) << 8) | s[11];
  }
}

class WxtCapture : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir();
    s_src = new Source();
    // The source and what the RTP sender delivers of it are the same in
    // every process of the program: made once for all of them.
    const std::string make = Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                    "sine=frequency=440:sample_rate=48000 -t 8 -map 0:v -map 1:a -c:v libx264 -preset "
                                    "veryfast -pix_fmt yuv420p -g 25 -bf 2 -c:a aac -ac 2 -b:a 128k -f mpegts ");
    s_src->ts = lumrixtest::madeOnce(make, ".ts", [&](const std::string& p) { return pt::run(make + "'" + p + "'") == 0; });
    if (s_src->ts.empty()) return;
    s_src->md5 = PacketMd5(s_src->ts);
    for (const std::string& l : Lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                                                  "-of csv=p=0 '" + s_src->ts + "'")))
      if (!l.empty()) s_src->key.push_back(l[0] == 'K');
    TableSections(pt::readFile(s_src->ts), &s_src->pat, &s_src->pmt);
    const std::string joined = lumrixtest::madeOnce("RTP payloads of " + make, ".ts", [&](const std::string& p) {
      return JoinRtpPayloads(s_src->ts, p);
    });
    if (!joined.empty()) s_src->rtpPictures = PacketMd5(joined)[0].size();
  }
  static void TearDownTestSuite()
  {
    delete s_src;
    delete s_dir;
    s_src = nullptr;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
    ASSERT_TRUE(s_src && s_src->md5[0].size() == 200 && s_src->key.size() == 200 && !s_src->pat.empty())
        << "ffmpeg could not make the source";
    ASSERT_GE(s_src->rtpPictures, 199u) << "ffmpeg's RTP sender delivered too little of the source";
  }
  // Records the source ffmpeg sends over RTP to folder/clip<extension>
  // through wxtCapture, closing once the sender ended and the data stopped.
  static void RecordSentStream(const std::string& folder, const char* extension);
  static std::string Sender(const std::string& out)
  {
    // Paced at twice real time: the capture sees a steady stream, the
    // checks need only its packets, and each play takes 4 s rather than 8.
    return "exec " + Ffmpeg("-readrate 2 -i '" + s_src->ts + "' -map 0 -c copy " + out) + " >/dev/null 2>&1";
  }
  // The recording's packets of each stream: a contiguous run of the
  // source's; the video run starts at a key picture and, the capture
  // being stopped after the sender ended, reaches the source's end.
  static void ExpectRunOfSource(const std::string& path, size_t leastPictures, size_t sentPictures = 200)
  {
    auto got = PacketMd5(path);
    ASSERT_GE(got[0].size(), leastPictures) << path;
    const long at = RunStart(s_src->md5[0], got[0]);
    ASSERT_GE(at, 0) << "the recorded pictures are not one run of the source's";
    EXPECT_TRUE(s_src->key[size_t(at)]) << "the recording starts at picture " << at << ", not a key picture";
    EXPECT_EQ(size_t(at) + got[0].size(), sentPictures) << "the tail of the capture is missing";
    ASSERT_FALSE(got[1].empty());
    EXPECT_GE(RunStart(s_src->md5[1], got[1]), 0) << "the recorded sound is not one run of the source's";
  }
  // Every entry of the index points at the packet that starts its picture,
  // entries follow each other without a gap to the end of the file.
  static void ExpectIndexOfEveryPicture(const std::string& ts, size_t pictures)
  {
    const std::vector<uint8_t> bytes = pt::readFile(ts);
    const std::string rtin = ts.substr(0, ts.size() - 3) + ".rtin";
    RuZuvorFile* idx = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
    ASSERT_NE(idx, nullptr) << rtin;
    uint32_t version = 0, block = 0, tracks = 0, writing = 0, frames = 0;
    ruZuvorGetHeaderInfo(idx, &version, &block, &tracks, &writing, &frames, nullptr);
    EXPECT_EQ(frames, pictures);
    uint64_t expectOffset = 2 * 188;  // the tables written ahead of the first picture
    for (uint32_t i = 0; i < frames; ++i) {
      uint64_t off = 0, size = 0, pts = 0;
      uint32_t tc = 0, w1 = 0, flags = 0, w2 = 0, w3 = 0, tc2 = 0, w4 = 0;
      uint16_t reorder = 0;
      ASSERT_EQ(ruZuvorReadFrame(idx, 0, i, &off, &size, &tc, &w1, &flags, &w2, &w3, &tc2, &w4, &reorder, &pts), 0);
      ASSERT_EQ(off, expectOffset) << "entry " << i;
      ASSERT_LE(off + 188, bytes.size());
      const uint8_t* p = bytes.data() + off;
      EXPECT_EQ(p[0], 0x47);
      EXPECT_TRUE(p[1] & 0x40) << "entry " << i << " does not start a unit";
      if (i == 0) {
        EXPECT_EQ(flags & wexl::kPicMask, wexl::kPicI);
      }
      expectOffset = off + size;
    }
    EXPECT_EQ(expectOffset, bytes.size());
    ruZuvorClose(idx);
  }

  static pt::TempDir* s_dir;
  static Source* s_src;
};
pt::TempDir* WxtCapture::s_dir = nullptr;
Source* WxtCapture::s_src = nullptr;

wexl::CaptureSink* SinkOf(void* h)
{
  QTransportControl* c = static_cast<WexlTransportObject*>(h)->m_controller;
  return c ? c->sink() : nullptr;
}

// Records what reaches `port` (RTP, the capture's default input) to
// folder/name.ts, stopping once the sender ended and the data stopped.
void RecordRtp(void* h, const std::string& folder, const std::string& name, int port, Background* sender,
               const char* extension = ".ts")
{
  ASSERT_EQ(wxtCapture(h, 1, "127.0.0.1", port, folder.c_str(), name.c_str(), extension, "0", "-1", "-1", 0, 0, 1), 0);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return wxtState(h) == WexlSourcePending || wxtState(h) == WexlActive; },
                                  std::chrono::seconds(10)))
      << "state " << wxtState(h);
  (void)sender;
}

void WxtCapture::RecordSentStream(const std::string& folder, const char* extension)
{
  const int port = lumrixtest::freeLoopbackUdpPort();
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  RecordRtp(h, folder, "clip", port, nullptr, extension);
  Background sender(Sender("-f rtp_mpegts rtp://127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(sender.waitExit(), 0);
  wexl::CaptureSink* sink = SinkOf(h);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->LastDataMs() && kvOSGetMs() - sink->LastDataMs() > 400; }));
  ASSERT_EQ(wxtClose(&h), 0);
}

TEST_F(WxtCapture, RtpStreamRecordedToTsWithIndexPlaylistAndAcknowledgement)
{
  if (!lumrixtest::haveTool("xmllint")) PT_SKIP_WITHOUT_TOOL() << "no xmllint";
  pt::TempDir dir;
  const int port = lumrixtest::freeLoopbackUdpPort();
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  RecordRtp(h, dir.path(), "clip", port, nullptr);
  Background sender(Sender("-f rtp_mpegts rtp://127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(sender.waitExit(), 0);
  wexl::CaptureSink* sink = SinkOf(h);
  ASSERT_NE(sink, nullptr);
  // Until what was sent is taken in: no data for a while after the end.
  ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->LastDataMs() && kvOSGetMs() - sink->LastDataMs() > 400; }));
  EXPECT_EQ(wxtState(h), WexlActive);
  ASSERT_EQ(wxtStop(h), 0);
  ASSERT_EQ(wxtClose(&h), 0);
  EXPECT_EQ(h, nullptr);

  const std::string ts = dir.file("clip.ts");
  // To the last picture the RTP sender delivers whole.
  ExpectRunOfSource(ts, 150, s_src->rtpPictures);
  const size_t pictures = PacketMd5(ts)[0].size();
  ExpectIndexOfEveryPicture(ts, pictures);
  // The playlist plays: ffmpeg reads the same pictures through it.
  EXPECT_EQ(pt::run("ffprobe -v error -show_streams '" + dir.file("clip.m3u8") + "' >/dev/null"), 0);
  EXPECT_EQ(PacketMd5(dir.file("clip.m3u8"))[0], PacketMd5(ts)[0]);
  const std::string m3u8 = pt::runText("cat '" + dir.file("clip.m3u8") + "'");
  EXPECT_NE(m3u8.find("#EXT-X-ENDLIST"), std::string::npos);
  EXPECT_NE(m3u8.find("#EXT-X-BYTERANGE:"), std::string::npos);
  // The acknowledgement.
  const std::string ack = dir.file("clip.ackr");
  EXPECT_EQ(pt::run("xmllint --noout '" + ack + "'"), 0);
  const std::string doc = pt::runText("cat '" + ack + "'");
  EXPECT_NE(doc.find("<RESULT>0</RESULT>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<DSTPATH>" + ts + "</DSTPATH>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<TSRTINPATH>" + dir.file("clip.rtin") + "</TSRTINPATH>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<Width>320</Width>"), std::string::npos) << doc;
  EXPECT_EQ(access((ack + ".inprocess").c_str(), F_OK), -1);
}

TEST_F(WxtCapture, GapsOfADroppingRelayAreTheDiscontinuitiesLogged)
{
  pt::TempDir dir;
  const int port = lumrixtest::freeLoopbackUdpPort();
  // UDP (input type 2) through the relay: 1 % of the datagrams (every
  // 100th) lost once the capture has written its first pictures.
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  DropRelay relay(port, 60, 100);
  ASSERT_NE(relay.port(), 0);
  // A receiving handle shows the input; a recording one is made by the
  // capture sink itself with a UDP name.
  std::unique_ptr<wexl::CaptureSink> sink(new wexl::CaptureSink(dir.file("clip.ts")));
  ASSERT_TRUE(sink->setSession(("udp://127.0.0.1:" + std::to_string(port)).c_str()));
  sink->initiateSession();
  Background sender(Sender("-f mpegts 'udp://127.0.0.1:" + std::to_string(relay.port()) + "?pkt_size=1316'"));
  EXPECT_EQ(sender.waitExit(), 0);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->LastDataMs() && kvOSGetMs() - sink->LastDataMs() > 400; }));
  sink->CloseCapture();
  wxtClose(&h);
  ASSERT_GT(relay.dropped(), 3);

  const std::string ts = dir.file("clip.ts");
  // The continuity breaks in the recording's own bytes, on the
  // programme's video and audio streams (a repeated counter is a
  // duplicate, not a break).
  int fileGaps = 0;
  {
    const std::vector<uint8_t> bytes = pt::readFile(ts);
    std::map<int, int> last;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
      const uint8_t* p = bytes.data() + at;
      const int pid = ((p[1] & 0x1F) << 8) | p[2], cc = p[3] & 15;
      if ((pid != 256 && pid != 257) || !(p[3] & 0x10)) continue;
      auto it = last.find(pid);
      if (it != last.end() && cc != ((it->second + 1) & 15) && cc != it->second) ++fileGaps;
      last[pid] = cc;
    }
  }
  // ffmpeg's count of them: the recording read once from its start (no
  // probe pass, no read of its end for the duration), every line shown.
  int ffmpegGaps = 0;
  for (const std::string& l :
       Lines(pt::runText("(ffmpeg -nostdin -loglevel repeat+debug -probesize 32 -analyzeduration 0 "
                         "-skip_estimate_duration_from_pts 1 -i '" + ts + "' -map 0:v -c copy -f null - 2>&1)")))
    if (l.find("Continuity check failed for pid 256 ") != std::string::npos ||
        l.find("Continuity check failed for pid 257 ") != std::string::npos)
      ++ffmpegGaps;
  const std::vector<std::string> logged = Lines(pt::runText("cat '" + dir.file("clip.discontinuities") + "'"));
  ASSERT_GT(fileGaps, 0);
  EXPECT_EQ(ffmpegGaps, fileGaps);
  EXPECT_EQ(int(logged.size()), ffmpegGaps);
  for (const std::string& l : logged) {
    EXPECT_TRUE(l.rfind("        <Discontinuity type=\"video\"", 0) == 0 ||
                l.rfind("        <Discontinuity type=\"audio\"", 0) == 0)
        << l;
    EXPECT_NE(l.find("</Discontinuity>"), std::string::npos) << l;
  }
  // The acknowledgement carries them.
  const std::string doc = pt::runText("cat '" + dir.file("clip.ackr") + "'");
  EXPECT_NE(doc.find("<DISCONTINUITIES>"), std::string::npos);
  if (lumrixtest::haveTool("xmllint")) {
    EXPECT_EQ(pt::run("xmllint --noout '" + dir.file("clip.ackr") + "'"), 0);
  }
}

// SRT from srt-live-transmit (a caller with a passphrase) recorded by the
// session class listening for it.
TEST_F(WxtCapture, SrtFromSrtLiveTransmitRecordedBySessionClass)
{
  LUMRIX_NEED_TOOLS("srt-live-transmit", "xmllint");
  pt::TempDir dir;
  const int port = lumrixtest::freeLoopbackUdpPort(), udp = lumrixtest::freeLoopbackUdpPort();
  const std::string secret = "passphrase=lumrixsecret78&pbkeylen=16";
  wexl::CaptureSink sink(dir.file("srt.ts"));
  ASSERT_TRUE(sink.setSession(("srt://:" + std::to_string(port) + "?mode=listener&" + secret).c_str()));
  sink.initiateSession();
  Background relay("exec srt-live-transmit -q 'udp://127.0.0.1:" + std::to_string(udp) + "' 'srt://127.0.0.1:" +
                   std::to_string(port) + "?" + secret + "' >/dev/null 2>&1");
  int32_t detail = 0;
  ASSERT_TRUE(lumrixtest::waitFor([&] { return sink.netState(&detail) == wexl::kStreamIdentified; },
                                  std::chrono::seconds(20)));
  Background sender(Sender("-f mpegts 'udp://127.0.0.1:" + std::to_string(udp) + "?pkt_size=1316'"));
  EXPECT_EQ(sender.waitExit(), 0);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return sink.LastDataMs() && kvOSGetMs() - sink.LastDataMs() > 400; }));
  sink.CloseCapture();
  relay.stop();
  ExpectRunOfSource(dir.file("srt.ts"), 150);
  ExpectIndexOfEveryPicture(dir.file("srt.ts"), PacketMd5(dir.file("srt.ts"))[0].size());
  EXPECT_EQ(pt::run("ffprobe -v error -show_streams '" + dir.file("srt.m3u8") + "' >/dev/null"), 0);
  const std::string ack = dir.file("srt.ackr");
  EXPECT_EQ(pt::run("xmllint --noout '" + ack + "'"), 0);
  const std::string doc = pt::runText("cat '" + ack + "'");
  EXPECT_NE(doc.find("<RESULT>0</RESULT>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<DSTPATH>" + dir.file("srt.ts") + "</DSTPATH>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<TSRTINPATH>" + dir.file("srt.rtin") + "</TSRTINPATH>"), std::string::npos) << doc;
  // The passphrase is the link's secret: never written to the record.
  EXPECT_EQ(doc.find("lumrixsecret78"), std::string::npos) << doc;
}

// The sink fed the whole file at once, then closed: every packet from the
// first key picture to the last is in the recording, the last one too.
TEST_F(WxtCapture, ClosedCaptureHoldsTheStreamToItsLastPacket)
{
  pt::TempDir dir;
  const std::vector<uint8_t> src = pt::readFile(s_src->ts);
  {
    wexl::CaptureSink sink(dir.file("whole.ts"));
    // Splits that cut packets, as datagrams of a sender do.
    for (size_t at = 0; at < src.size(); at += 1000) sink.AddData(src.data() + at, std::min<size_t>(1000, src.size() - at));
    sink.CloseCapture();
    EXPECT_EQ(sink.FramesWritten(), 200u);
  }
  EXPECT_EQ(PacketMd5(dir.file("whole.ts")), s_src->md5);
  ExpectIndexOfEveryPicture(dir.file("whole.ts"), 200);
}

// MOV and MP4 captures through the host's QuickTime writer, and a
// fragmented MP4 (".mp4-fmp4", written as ".mp4") through its own: ffmpeg
// decodes them without a word, their pictures are the source's packets,
// the sound 48 kHz stereo (PCM in the MOV, AAC in the MP4s).
TEST_F(WxtCapture, MovAndMp4CapturesThroughTheQuickTimeWriter)
{
  if (!lumrixtest::haveTool("mediainfo")) PT_SKIP_WITHOUT_TOOL() << "no mediainfo";
  const std::vector<uint8_t> src = pt::readFile(s_src->ts);
  const struct {
    const char* name;
    const char* written;
    const char* audio;  // mediainfo's format
    bool fragments;
  } rows[] = {{"clip.mov", "clip.mov", "PCM", false},
              {"clip.mp4", "clip.mp4", "AAC", false},
              {"clip.mp4-fmp4", "clip.mp4", "AAC", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    pt::TempDir dir;
    const std::string out = dir.file(r.written);
    {
      wexl::QuickTimeCaptureSink sink(dir.file(r.name));
      FeedInDatagrams(&sink, src);
      sink.CloseCapture();
      EXPECT_EQ(sink.ErrorCode(), 0);
    }
    EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                          "-of csv=p=0 '" + out + "'"),
              "h264,320,240,25/1\n");
    // The pictures decode as the source's do (the packets are the source's
    // units with length prefixes instead of start codes), from the first.
    const std::vector<std::string> ref = DecodedMd5(s_src->ts), got = DecodedMd5(out);
    // Every picture, the last one too (handed on when the capture closes).
    EXPECT_EQ(got, ref);
    EXPECT_EQ(pt::runText("mediainfo --Inform='Audio;%Format%,%SamplingRate%,%Channels%' '" + out + "'"),
              std::string(r.audio) + ",48000,2\n");
    // A fragmented file: its pictures in movie fragments.
    const std::vector<uint8_t> bytes = pt::readFile(out);
    const char kMoof[] = {'m', 'o', 'o', 'f'};
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), kMoof, kMoof + 4) != bytes.end(), r.fragments);
    const std::string doc = pt::runText("cat '" + dir.file("clip.ackr") + "'");
    EXPECT_NE(doc.find("<RESULT>0</RESULT>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<DSTPATH>" + out + "</DSTPATH>"), std::string::npos) << doc;
  }
}

// MXF captures through the host's OP1a writer, fed the source directly:
// every picture decodes as ffmpeg decodes the source's (the last one too),
// and each picture's edit unit carries its 1,920 samples of sound, the
// source's decoded sound at the picture's time.
TEST_F(WxtCapture, MxfCapturesThroughTheOp1aWriterKeepPicturesWithTheirSound)
{
  if (!lumrixtest::haveTool("mediainfo")) PT_SKIP_WITHOUT_TOOL() << "no mediainfo";
  pt::TempDir dir;
  // An MPEG-2 source with MPEG audio beside the fixture's H.264 and AAC.
  const std::string m2 = MakeMpeg2Source(dir, "m2.ts");
  ASSERT_FALSE(m2.empty());
  const struct {
    const char* name;     // asked for
    const char* written;  // the file made
    std::string src;
    const char* codec;
  } rows[] = {{"clip.mxf", "clip.mxf", s_src->ts, "h264"},
              {"op1a.mxf-op1a", "op1a.mxf", s_src->ts, "h264"},
              {"m2.mxf", "m2.mxf", m2, "mpeg2video"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string out = dir.file(r.written);
    const std::vector<uint8_t> src = pt::readFile(r.src);
    {
      wexl::MxfCaptureSink sink(dir.file(r.name));
      EXPECT_EQ(sink.FileType(), 172u);
      FeedInDatagrams(&sink, src);
      sink.CloseCapture();
      EXPECT_EQ(sink.ErrorCode(), 0);
      EXPECT_EQ(sink.WrittenPath(), out);
    }
    EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
    const std::vector<std::string> probe = Lines(pt::runText(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
        "-of csv=p=0 '" + out + "'"));
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(probe[0].substr(0, probe[0].find_last_not_of(',') + 1), std::string(r.codec) + ",320,240,25/1");
    // The stored pictures are the source's units; they decode as its do.
    EXPECT_EQ(PacketMd5(out)[0], PacketMd5(r.src)[0]);
    const std::vector<std::string> ref = DecodedMd5(r.src), got = DecodedMd5(out);
    EXPECT_EQ(got, ref);
    EXPECT_EQ(pt::runText("mediainfo --Inform='Audio;%Format%,%SamplingRate%,%Channels%' '" + out + "'"),
              "PCM,48000,2\n");
    // The sound: as many samples as the pictures' share, the source's
    // decoded sound shifted by the first picture's time.
    const std::vector<int16_t> refSound = DecodedSound(r.src), gotSound = DecodedSound(out);
    EXPECT_EQ(gotSound.size(), ref.size() * 1920 * 2);
    const long shift = lround((StartTime(r.src, "v:0") - StartTime(r.src, "a:0")) * 48000);
    const size_t tail = std::min(gotSound.size() / 2, refSound.size() / 2 - size_t(std::max(shift, 0L)));
    ASSERT_GT(tail, 48000u);
    EXPECT_EQ(FirstSoundDifference(refSound, gotSound, shift, 1920, tail - 1920 - 4800), -1)
        << "shifted by " << shift;
    const std::string doc = pt::runText("cat '" + dir.file(std::string(r.written).replace(strlen(r.written) - 3, 3, "ackr")) + "'");
    EXPECT_NE(doc.find("<RESULT>0</RESULT>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<DSTPATH>" + out + "</DSTPATH>"), std::string::npos) << doc;
  }
}

// Sources whose sound stops (after 2 of 16 s: pictures beyond the held
// bound are written with silence as they come, not dropped) or which carry
// none: every picture is in the file, each with its share of sound when
// the stream declares sound.
TEST_F(WxtCapture, MxfCaptureKeepsEveryPictureWhenTheSoundStopsOrIsAbsent)
{
  pt::TempDir dir;
  const struct {
    const char* name;
    const char* audio;  // ffmpeg's sound input and map, empty for none
    size_t soundFrames;    // sample frames of sound the source has
  } rows[] = {{"stops", " -f lavfi -t 2 -i sine=frequency=440:sample_rate=48000 -pes_payload_size 0", 96000},
              {"silent", "", 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string src = dir.file(std::string(r.name) + ".ts"), out = dir.file(std::string(r.name) + ".mxf");
    ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 16 -i testsrc2=size=160x120:rate=25" + std::string(r.audio) +
                             " -map 0:v" + (r.soundFrames ? " -map 1:a -c:a aac -ac 2" : "") +
                             " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 -f mpegts '" + src +
                             "'")),
              0);

    const std::vector<uint8_t> bytes = pt::readFile(src);
    {
      wexl::MxfCaptureSink sink(out);
      FeedInDatagrams(&sink, bytes);
      // Before the close, no more than the bound waits.
      EXPECT_GE(sink.FramesWritten() + wexl::MxfCaptureSink::kMaxHeldPictures + 1, 400u);
      sink.CloseCapture();
      EXPECT_EQ(sink.ErrorCode(), 0);
    }
    EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
    const std::vector<std::string> got = PacketMd5(out)[0];
    EXPECT_EQ(got.size(), 400u);
    EXPECT_EQ(got, PacketMd5(src)[0]);
    const std::vector<int16_t> sound = DecodedSound(out);
    if (!r.soundFrames) {
      EXPECT_TRUE(sound.empty());
      continue;
    }
    ASSERT_EQ(sound.size(), 400u * 1920 * 2);
    // The source's sound first, silence after it.
    const std::vector<int16_t> ref = DecodedSound(src);
    const long shift = lround((StartTime(src, "v:0") - StartTime(src, "a:0")) * 48000);
    EXPECT_EQ(FirstSoundDifference(ref, sound, shift, 0, r.soundFrames - size_t(shift) - 2048), -1) << "shift " << shift;
    EXPECT_TRUE(std::all_of(sound.begin() + long(r.soundFrames) * 2, sound.end(), [](int16_t v) { return v == 0; }));
  }
}

// A programme with three sound streams (AAC, MPEG audio, AAC): each is a
// stereo pair of the file, its own track, the stream's decoded sound from
// the first picture's time on.
TEST_F(WxtCapture, MxfCaptureWritesEachSoundStreamAsItsPair)
{
  if (!lumrixtest::haveTool("mediainfo")) PT_SKIP_WITHOUT_TOOL() << "no mediainfo";
  pt::TempDir dir;
  const std::string src = dir.file("pairs.ts"), out = dir.file("pairs.mxf");
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 4 -i testsrc2=size=160x120:rate=25 "
                           "-f lavfi -t 4 -i sine=frequency=440:sample_rate=48000 "
                           "-f lavfi -t 4 -i sine=frequency=660:sample_rate=48000 "
                           "-f lavfi -t 4 -i sine=frequency=990:sample_rate=48000 "
                           "-map 0:v -map 1:a -map 2:a -map 3:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 "
                           "-c:a:0 aac -c:a:1 mp2 -c:a:2 aac -ac 2 -f mpegts '" + src + "'")),
            0);
  const std::vector<uint8_t> bytes = pt::readFile(src);
  {
    wexl::MxfCaptureSink sink(out);
    FeedInDatagrams(&sink, bytes);
    sink.CloseCapture();
    EXPECT_EQ(sink.ErrorCode(), 0);
  }
  EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
  EXPECT_EQ(PacketMd5(out)[0], PacketMd5(src)[0]);
  EXPECT_EQ(pt::runText("mediainfo --Inform='Audio;%Format%,%SamplingRate%,%Channels%|' '" + out + "'"),
            "PCM,48000,2|PCM,48000,2|PCM,48000,2|\n");
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::vector<int16_t> ref = DecodedSound(src, k), got = DecodedSound(out, k);
    ASSERT_EQ(got.size(), 100u * 1920 * 2);
    const std::string a = "a:" + std::to_string(k);
    const long shift = lround((StartTime(src, "v:0") - StartTime(src, a.c_str())) * 48000);
    const size_t overlap = std::min(got.size() / 2, ref.size() / 2 - size_t(std::max(shift, 0L)));
    ASSERT_GT(overlap, 48000u);
    EXPECT_EQ(FirstSoundDifference(ref, got, shift, 0, overlap - 2048), -1) << "shift " << shift;
  }
}

// Tones of 200, 300, ... Hz, one a channel, for `layout` (its channel count).
std::string ToneChannels(int channels, const char* layout)
{
  std::string e;
  for (int c = 0; c < channels; ++c) e += (c ? "|" : "") + std::string("0.3*sin(2*PI*") + std::to_string(200 + 100 * c) + "*t)";
  return "-f lavfi -t 4 -i 'aevalsrc=" + e + ":s=48000:c=" + layout + "' ";
}

// The first packet time of `selector` in `path` ("dts_time" or "pts_time")
// at or after `from` seconds.
double FirstPacketTime(const std::string& path, const char* selector, const char* field, double from = -1e9)
{
  for (const std::string& l : Lines(pt::runText("ffprobe -v error -select_streams " + std::string(selector) +
                                                " -show_entries packet=" + field + " -of csv=p=0 '" + path + "'")))
    if (!l.empty() && atof(l.c_str()) >= from - 1e-6) return atof(l.c_str());
  return -1;
}

// Every stereo pair of every sound stream becomes a track of its own, in
// stream order, in MXF and MOV: 5.1 AAC beside stereo MP2, 7.1 AAC
// (channel configuration 7), 5.1 AC-3, SMPTE 302M of 4 and 8 channels. ffprobe gives the file's layout; each track
// equals ffmpeg's decode of its pair of the source (302M bit for bit): in
// MXF from the first picture's time, in MOV from the first sound unit at
// or after the first picture's decoding time. An MP4 has the same tracks,
// in AAC.
TEST_F(WxtCapture, CapturesWriteEveryPairOfEachSoundStream)
{
  struct Row {
    const char* name;
    std::string sound;
    const char* codecs;
    std::vector<int> channels;  // of each sound stream
    int tolerance;
  };
  const Row rows[] = {
      {"aac51", ToneChannels(6, "5.1") + "-f lavfi -t 4 -i sine=frequency=990:sample_rate=48000 ",
       "-map 1:a -map 2:a -c:a:0 aac -c:a:1 mp2 -ac:a:1 2", {6, 2}, 1},
      {"aac71", ToneChannels(8, "7.1"), "-map 1:a -c:a aac", {8}, 1},
      {"ac3", ToneChannels(6, "5.1"), "-map 1:a -c:a ac3 -b:a 448k", {6}, 1},
      {"s302m4", ToneChannels(4, "quad"), "-map 1:a -c:a s302m -strict -2 -sample_fmt s16", {4}, 0},
      {"s302m8", ToneChannels(8, "7.1"), "-map 1:a -c:a s302m -strict -2 -sample_fmt s16", {8}, 0},
  };
  // The channels of each sound stream (not those a transport stream's
  // programme lists again).
  const auto channels = [](const std::string& f) {
    return pt::runText("ffprobe -v error -select_streams a -show_entries stream=channels -of flat '" + f +
                       "' | sed -n 's/^streams\\.stream\\.[0-9]*\\.channels=//p'");
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pt::TempDir dir;
    const std::string src = dir.file(std::string(r.name) + ".ts");
    ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 4 -i testsrc2=size=160x120:rate=25 " + r.sound +
                             "-map 0:v -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 " + r.codecs +
                             " -f mpegts '" + src + "'")),
              0);
    std::string srcLayout, fileLayout;
    for (int c : r.channels) {
      srcLayout += std::to_string(c) + "\n";
      for (int p = 0; p < c / 2; ++p) fileLayout += "2\n";
    }
    ASSERT_EQ(channels(src), srcLayout);
    const std::vector<uint8_t> bytes = pt::readFile(src);
    // ffmpeg's reading of the source, taken once for the three files.
    const std::vector<std::string> srcDecoded = DecodedMd5(src);
    std::map<int, std::vector<int16_t>> srcPairs;  // by stream * 8 + pair
    const auto srcPair = [&](int stream, int pair) -> const std::vector<int16_t>& {
      auto it = srcPairs.find(stream * 8 + pair);
      if (it == srcPairs.end()) it = srcPairs.emplace(stream * 8 + pair, DecodedPair(src, stream, pair)).first;
      return it->second;
    };
    for (const char* ext : {".mxf", ".mov", ".mp4"}) {
      SCOPED_TRACE(ext);
      const std::string out = dir.file(std::string(r.name) + ext);
      {
        std::unique_ptr<wexl::HostWriterSink> sink;
        if (ext == std::string(".mxf")) {
          sink.reset(new wexl::MxfCaptureSink(out));
        } else {
          sink.reset(new wexl::QuickTimeCaptureSink(out));
        }
        FeedInDatagrams(sink.get(), bytes);
        sink->CloseCapture();
        EXPECT_EQ(sink->ErrorCode(), 0);
      }
      EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
      // MXF keeps the pictures' bytes; a movie stores them with length
      // prefixes, so its pictures decode as the source's.
      const bool mxf = ext == std::string(".mxf");
      if (mxf) {
        EXPECT_EQ(PacketMd5(out)[0], PacketMd5(src)[0]);
      } else {
        EXPECT_EQ(DecodedMd5(out), srcDecoded);
      }
      EXPECT_EQ(channels(out), fileLayout);
      if (ext == std::string(".mp4")) continue;  // AAC of the pairs
      int track = 0;
      for (size_t k = 0; k < r.channels.size(); ++k) {
        const std::string a = "a:" + std::to_string(k);
        const double soundStart = StartTime(src, a.c_str());
        const double from = mxf ? StartTime(src, "v:0")
                                : FirstPacketTime(src, a.c_str(), "pts_time", FirstPacketTime(src, "v:0", "dts_time"));
        const long shift = lround((from - soundStart) * 48000);
        for (int p = 0; p < r.channels[k] / 2; ++p, ++track) {
          SCOPED_TRACE("stream " + std::to_string(k) + " pair " + std::to_string(p));
          const std::vector<int16_t>& ref = srcPair(int(k), p);
          const std::vector<int16_t> got = DecodedSound(out, track);
          if (mxf) {
            EXPECT_EQ(got.size(), 100u * 1920 * 2);
          }
          const size_t overlap = std::min(got.size() / 2, ref.size() / 2 - size_t(std::max(shift, 0L)));
          ASSERT_GT(overlap, 48000u);
          EXPECT_EQ(FirstSoundDifference(ref, got, shift, 0, overlap - 2048, r.tolerance), -1) << "shift " << shift;
        }
      }
    }
  }
}

// The operator's road: an RTP stream from ffmpeg with 8-channel SMPTE 302M
// and 5.1 AAC recorded by wxtCapture to MXF. Seven stereo tracks; each is
// ffmpeg's decode of its pair of the source from the first recorded
// picture's time on (302M bit for bit, AAC within 1 LSB).
TEST_F(WxtCapture, RtpStreamOf302mAndSurroundAacRecordedToMxfThroughWxtCapture)
{
  pt::TempDir dir;
  const std::string src = dir.file("src.ts");
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 4 -i testsrc2=size=160x120:rate=25 " + ToneChannels(8, "7.1") +
                           ToneChannels(6, "5.1") +
                           "-map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 "
                           "-c:a:0 s302m -strict -2 -sample_fmt:a:0 s16 -c:a:1 aac -f mpegts '" + src + "'")),
            0);
  const int port = lumrixtest::freeLoopbackUdpPort();
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  ASSERT_NO_FATAL_FAILURE(RecordRtp(h, dir.path(), "clip", port, nullptr, ".mxf"));
  Background sender("exec " + Ffmpeg("-readrate 2 -i '" + src + "' -map 0 -c copy -f rtp_mpegts rtp://127.0.0.1:" +
                                     std::to_string(port)) + " >/dev/null 2>&1");
  EXPECT_EQ(sender.waitExit(), 0);
  wexl::CaptureSink* sink = SinkOf(h);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->LastDataMs() && kvOSGetMs() - sink->LastDataMs() > 400; }));
  ASSERT_EQ(wxtStop(h), 0);
  ASSERT_EQ(wxtClose(&h), 0);

  const std::string out = dir.file("clip.mxf");
  RecordedRun run;
  ASSERT_NO_FATAL_FAILURE(ReadRecordedRun(src, out, run));
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + out + "'"),
            "2\n2\n2\n2\n2\n2\n2\n");
  const std::vector<std::string>& got = run.pictures;
  const double from = run.from;
  const int pairs[2] = {4, 3}, tolerance[2] = {0, 1};
  int track = 0;
  for (int k = 0; k < 2; ++k) {
    const std::string a = "a:" + std::to_string(k);
    const long shift = lround((from - StartTime(src, a.c_str())) * 48000);
    for (int p = 0; p < pairs[k]; ++p, ++track) {
      SCOPED_TRACE("stream " + std::to_string(k) + " pair " + std::to_string(p));
      const std::vector<int16_t> ref = DecodedPair(src, k, p), sound = DecodedSound(out, track);
      EXPECT_EQ(sound.size(), got.size() * 1920 * 2);
      const size_t overlap = std::min(sound.size() / 2, ref.size() / 2 - size_t(std::max(shift, 0L)));
      ASSERT_GT(overlap, 48000u);
      // The sender's last datagram, and so the sound of the last
      // picture, never leaves it: written as silence.
      EXPECT_EQ(FirstSoundDifference(ref, sound, shift, 0, overlap - 4800, tolerance[k]), -1) << "shift " << shift;
    }
  }
  EXPECT_NE(pt::runText("cat '" + dir.file("clip.ackr") + "'").find("<RESULT>0</RESULT>"), std::string::npos);
}

// A flavour whose writer this installation lacks (AS-02, type 201) fails
// at open: the error is the capture's, its event says so, the
// acknowledgement carries a non-zero result, and nothing is left half made.
TEST_F(WxtCapture, MxfFlavourWithoutItsWriterFailsAtOpenAndIsAcknowledged)
{
  if (!lumrixtest::haveTool("xmllint")) PT_SKIP_WITHOUT_TOOL() << "no xmllint";
  pt::TempDir dir;
  const std::vector<uint8_t> src = pt::readFile(s_src->ts);
  wexl::MxfCaptureSink sink(dir.file("clip.mxf-as02"));
  EXPECT_EQ(sink.FileType(), 201u);
  sink.AddData(src.data(), src.size());
  sink.CloseCapture();
  EXPECT_NE(sink.ErrorCode(), 0);
  EXPECT_EQ(sink.FramesWritten(), 0u);
  int64_t seq = 0, ms = 0;
  int32_t value = 0;
  char text[wexl::kEventTextBytes];
  bool said = false;
  while (sink.GetEventInfo(&seq, &ms, text, &value) == 1) said = said || strstr(text, "Unable to open the output file");
  EXPECT_TRUE(said);
  const std::string ack = dir.file("clip.ackr");
  EXPECT_EQ(pt::run("xmllint --noout '" + ack + "'"), 0);
  const std::string doc = pt::runText("cat '" + ack + "'");
  EXPECT_EQ(doc.find("<RESULT>0</RESULT>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("file type 201"), std::string::npos) << doc;
}

// MPEG-2 pictures asked for as an MP4 are a movie beside an existing one:
// "m2_000.mov" holds the source's packets and the MPEG audio decoded to
// PCM; the acknowledgement names it.
TEST_F(WxtCapture, Mpeg2AskedAsMp4BecomesAMovBesideAnExistingOne)
{
  if (!lumrixtest::haveTool("mediainfo")) PT_SKIP_WITHOUT_TOOL() << "no mediainfo";
  pt::TempDir dir;
  const std::string src = MakeMpeg2Source(dir, "m2.ts");
  ASSERT_FALSE(src.empty());
  pt::writeFile(dir.file("m2.mov"), "kept");
  const std::vector<uint8_t> bytes = pt::readFile(src);
  {
    wexl::QuickTimeCaptureSink sink(dir.file("m2.mp4"));
    FeedInDatagrams(&sink, bytes);
    sink.CloseCapture();
    EXPECT_EQ(sink.ErrorCode(), 0);
    EXPECT_EQ(sink.WrittenPath(), dir.file("m2_000.mov"));
  }
  const std::string out = dir.file("m2_000.mov");
  EXPECT_EQ(pt::runText("cat '" + dir.file("m2.mov") + "'"), "kept");
  EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
  EXPECT_EQ(PacketMd5(out)[0], PacketMd5(src)[0]);
  EXPECT_EQ(DecodedMd5(out), DecodedMd5(src));
  EXPECT_EQ(pt::runText("mediainfo --Inform='Audio;%Format%,%SamplingRate%,%Channels%' '" + out + "'"), "PCM,48000,2\n");
  const std::string doc = pt::runText("cat '" + dir.file("m2_000.ackr") + "'");
  EXPECT_NE(doc.find("<DSTPATH>" + out + "</DSTPATH>"), std::string::npos) << doc;
}

// The controller's road to MXF: an RTP stream recorded by wxtCapture into
// ".mxf" beside an existing file of that name, which is kept: the capture
// is "clip_000.mxf", a run of the source's pictures from a key picture.
TEST_F(WxtCapture, RtpStreamRecordedToMxfThroughWxtCaptureBesideAnExistingFile)
{
  pt::TempDir dir;
  pt::writeFile(dir.file("clip.mxf"), "kept");
  ASSERT_NO_FATAL_FAILURE(RecordSentStream(dir.path(), ".mxf"));
  EXPECT_EQ(pt::runText("cat '" + dir.file("clip.mxf") + "'"), "kept");
  const std::string out = dir.file("clip_000.mxf");
  EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
  // The stored pictures are the source's units in their order, to the
  // last the RTP sender delivers whole.
  const std::vector<std::string> got = PacketMd5(out)[0];
  ASSERT_GE(got.size(), 150u);
  const long at = RunStart(s_src->md5[0], got);
  EXPECT_GE(at, 0) << "the recorded pictures are not one run of the source's";
  EXPECT_TRUE(at >= 0 && s_src->key[size_t(at)]) << "the recording starts at picture " << at;
  EXPECT_EQ(at + long(got.size()), long(s_src->rtpPictures)) << "the tail of the capture is missing";
  EXPECT_EQ(DecodedSound(out).size(), got.size() * 1920 * 2);
  const std::string doc = pt::runText("cat '" + dir.file("clip_000.ackr") + "'");
  EXPECT_NE(doc.find("<RESULT>0</RESULT>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<DSTPATH>" + out + "</DSTPATH>"), std::string::npos) << doc;
}

// What a capture shows while it records: TS, MOV and MXF captures of an RTP
// stream through wxtCapture, the preview asked for through the session
// class while the sender runs, every other request with previews off.
// Each preview is one of ffmpeg's pictures of the source (RGB32 against
// its bgra decode), and previews turned off give none.
TEST_F(WxtCapture, PreviewWhileRecordingIsAPictureOfTheStream)
{
  const std::vector<uint8_t> bgra = DecodedPictures(s_src->ts, "bgra");
  const size_t size = size_t(320) * 240 * 4;
  ASSERT_EQ(bgra.size(), size * 200);
  for (const char* ext : {".ts", ".mov", ".mxf"}) {
    SCOPED_TRACE(ext);
    pt::TempDir dir;
    const int port = lumrixtest::freeLoopbackUdpPort();
    void* h = wxtOpen();
    ASSERT_NE(h, nullptr);
    RecordRtp(h, dir.path(), "clip", port, nullptr, ext);
    wexl::CaptureSink* sink = SinkOf(h);
    ASSERT_NE(sink, nullptr);
    // Half the source (2 s at twice real time) holds some eight preview
    // decodes: more than the two distinct pictures asked for.
    Background sender(Sender("-t 4 -f rtp_mpegts rtp://127.0.0.1:" + std::to_string(port)));
    std::atomic<bool> sent{false};
    std::thread waiter([&] {
      sender.waitExit();
      sent = true;
    });
    uint32_t lastMs = 0, requests = 0, delivered = 0, offRequests = 0, offDelivered = 0;
    double worst = 99;
    std::set<size_t> shown;  // the source's pictures the previews were
    std::vector<uint8_t> last;
    while (!sent) {
      std::vector<uint8_t> rgb;
      int32_t w = 0, ht = 0;
      // Every other request with previews turned off.
      const bool off = requests++ % 2 == 1;
      sink->setPreviewEnabled(!off);
      const uint32_t n = sink->getFramePreview(&lastMs, &rgb, &w, &ht);
      if (off) {
        ++offRequests;
        offDelivered += n ? 1 : 0;
      } else if (n) {
        ++delivered;
        EXPECT_EQ(n, size);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(ht, 240);
        // A preview repeated between decodes is compared once.
        if (rgb.size() == size && rgb != last) {
          double psnr = 0;
          shown.insert(Closest(bgra, rgb.data(), size, &psnr));
          worst = std::min(worst, psnr);
          last = rgb;
        }
      }
      kvOSSleep(20);
    }
    sink->setPreviewEnabled(true);
    waiter.join();
    ASSERT_EQ(wxtClose(&h), 0);
    // However slowly the requests come (a sanitizer build), each one with
    // previews on once the first picture came gets a picture.
    EXPECT_GE(delivered, 2u);
    EXPECT_GE(worst, 40.0) << "a preview is not one of the source's pictures";
    EXPECT_GE(shown.size(), 2u) << "the preview does not follow the stream";
    EXPECT_GT(offRequests, 0u);
    EXPECT_EQ(offDelivered, 0u) << "previews turned off";
  }
}

// The controller's road: an MP4 capture of an RTP stream through wxtCapture.
TEST_F(WxtCapture, RtpStreamRecordedToMp4ThroughWxtCapture)
{
  pt::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(RecordSentStream(dir.path(), ".mp4"));
  const std::string out = dir.file("clip.mp4");
  EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
  const std::vector<std::string> ref = DecodedMd5(s_src->ts), got = DecodedMd5(out);
  ASSERT_GE(got.size(), 150u);
  EXPECT_GE(RunStart(ref, got), 0) << "the recorded pictures are not one run of the source's";
  if (lumrixtest::haveTool("mediainfo")) {
    EXPECT_EQ(pt::runText("mediainfo --Inform='Audio;%Format%,%SamplingRate%' '" + out + "'"), "AAC,48000\n");
  }
  EXPECT_NE(pt::runText("cat '" + dir.file("clip.ackr") + "'").find("<RESULT>0</RESULT>"), std::string::npos);
}

// A capture continued at the end of a transport stream past 4 GB (a
// sparse file): the index keeps the whole offsets, the playlist's byte
// range starts where this capture's bytes do.
TEST_F(WxtCapture, IndexOffsetsBeyondFourGigabytes)
{
  pt::TempDir dir;
  const std::string ts = dir.file("long.ts");
  const uint64_t start = 4500000000ull;  // a multiple of 188 is not needed
  ASSERT_TRUE(pt::writeFile(ts, ""));
  ASSERT_EQ(truncate(ts.c_str(), off_t(start)), 0);
  {
    wexl::CaptureSink sink(ts);
    const std::vector<uint8_t> src = pt::readFile(s_src->ts);
    sink.AddData(src.data(), src.size());
    sink.CloseCapture();
  }
  RuZuvorFile* idx = ruZuvorOpen(dir.file("long.rtin").c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(idx, nullptr);
  uint64_t off = 0, size = 0, pts = 0;
  uint32_t tc = 0, w1 = 0, flags = 0, w2 = 0, w3 = 0, tc2 = 0, w4 = 0;
  uint16_t reorder = 0;
  ASSERT_EQ(ruZuvorReadFrame(idx, 0, 199, &off, &size, &tc, &w1, &flags, &w2, &w3, &tc2, &w4, &reorder, &pts), 0);
  ruZuvorClose(idx);
  EXPECT_GT(off, start);
  FILE* f = fopen(ts.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t p[188] = {};
  ASSERT_EQ(fseeko(f, off_t(off), SEEK_SET), 0);
  ASSERT_EQ(fread(p, 1, 188, f), 188u);
  fclose(f);
  EXPECT_EQ(p[0], 0x47);
  EXPECT_TRUE(p[1] & 0x40) << "the last entry does not point at its picture";
  EXPECT_NE(pt::runText("cat '" + dir.file("long.m3u8") + "'").find("@" + std::to_string(start) + "\n"),
            std::string::npos);
}

// A disk that fills mid-capture (a file-size limit in a child process):
// what was received before is in the file as one run from its start, the
// acknowledgement reports the failure.
TEST_F(WxtCapture, FullDiskKeepsWhatWasWrittenAndAcknowledgesTheFailure)
{
  if (!lumrixtest::haveTool("xmllint")) PT_SKIP_WITHOUT_TOOL() << "no xmllint";
  pt::TempDir dir;
  const std::vector<uint8_t> src = pt::readFile(s_src->ts);
  const rlim_t limit = 300 * 1024;
  lumrixtest::StderrCapture log;
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    wexl::CaptureSink sink(dir.file("full.ts"));
    FeedInDatagrams(&sink, src);
    sink.CloseCapture();
    _exit(sink.ErrorCode() == EFBIG ? 0 : 3);
  }
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the short write was not reported as the file's error";
  // The picture the limit cut, with the bytes that still went in.
  EXPECT_NE(log.text().find("### Error writing VIDEO TS packet - units written = "), std::string::npos) << log.text();
  const auto got = PacketMd5(dir.file("full.ts"));
  ASSERT_GT(got.at(0).size(), 20u);
  std::vector<std::string> head(s_src->md5[0].begin(), s_src->md5[0].begin() + long(got.at(0).size()) - 1);
  // All but the picture the limit cut are the source's first ones.
  EXPECT_TRUE(std::equal(head.begin(), head.end(), got.at(0).begin()));
  const std::string ack = dir.file("full.ackr");
  EXPECT_EQ(pt::run("xmllint --noout '" + ack + "'"), 0);
  const std::string doc = pt::runText("cat '" + ack + "'");
  EXPECT_NE(doc.find("<RESULT>" + std::to_string(EFBIG) + "</RESULT>"), std::string::npos) << doc;
}

// A test clock that follows the stream: each picture arrives 40 ms after
// the one before it in the stream, the first at `startMs` of the day.
struct StreamClock {
  uint32_t ms = 0;
  static uint32_t Now(void* c) { return static_cast<StreamClock*>(c)->ms; }
};

void FeedAtPictureTimes(wexl::CaptureSink* sink, const std::vector<uint8_t>& ts, uint32_t startMs, StreamClock* clock)
{
  sink->SetClock(&StreamClock::Now, clock);
  int pictures = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 256 && (p[1] & 0x40)) clock->ms = startMs + 40u * uint32_t(pictures++);
    sink->AddData(p, 188);
  }
}

std::vector<uint32_t> IndexTimecodes(const std::string& rtin)
{
  std::vector<uint32_t> out;
  RuZuvorFile* idx = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  if (!idx) return out;
  uint32_t version = 0, block = 0, tracks = 0, writing = 0, frames = 0;
  ruZuvorGetHeaderInfo(idx, &version, &block, &tracks, &writing, &frames, nullptr);
  for (uint32_t i = 0; i < frames; ++i) {
    uint64_t off = 0, size = 0, pts = 0;
    uint32_t tc = 0, w1 = 0, flags = 0, w2 = 0, w3 = 0, tc2 = 0, w4 = 0;
    uint16_t reorder = 0;
    if (ruZuvorReadFrame(idx, 0, i, &off, &size, &tc, &w1, &flags, &w2, &w3, &tc2, &w4, &reorder, &pts) == 0)
      out.push_back(tc);
  }
  ruZuvorClose(idx);
  return out;
}

// Start 10:00:01:00 and stop 10:00:03:00 by the time of day (timecode
// source 4): the recording is the source's second and third seconds, its
// index timecodes run from the start to the frame before the stop.
TEST_F(WxtCapture, ScheduledStartAndStopByTimeOfDay)
{
  ASSERT_TRUE(s_src->key[25]);
  pt::TempDir dir;
  StreamClock clock;
  {
    wexl::CaptureSink sink(dir.file("sched.ts"));
    sink.SetTimecodeSource(4);
    sink.SetSchedule(WexlParseTimeOfDay("10:00:01:00"), WexlParseTimeOfDay("10:00:03:00"));
    FeedAtPictureTimes(&sink, pt::readFile(s_src->ts), 10u * 3600u * 1000u, &clock);
    sink.CloseCapture();
  }
  const auto got = PacketMd5(dir.file("sched.ts"));
  ASSERT_EQ(got.at(0).size(), 50u);
  EXPECT_EQ(RunStart(s_src->md5[0], got.at(0)), 25);
  const std::vector<uint32_t> tcs = IndexTimecodes(dir.file("sched.rtin"));
  ASSERT_EQ(tcs.size(), 50u);
  EXPECT_EQ(tcs.front(), 0x10000100u);
  EXPECT_EQ(tcs.back(), 0x10000224u);
  for (size_t i = 1; i < tcs.size(); ++i) ASSERT_NE(tcs[i], tcs[i - 1]);
}

// The same schedule for MXF and MP4 captures: the pictures of the second
// and third seconds, from the key picture at the start; in the MXF file
// each with its 1,920 samples.
TEST_F(WxtCapture, ScheduledStartAndStopOfMxfAndMp4Captures)
{
  pt::TempDir dir;
  for (const char* name : {"sched.mxf", "sched.mp4"}) {
    SCOPED_TRACE(name);
    StreamClock clock;
    std::unique_ptr<wexl::CaptureSink> sink;
    if (strstr(name, ".mxf")) sink.reset(new wexl::MxfCaptureSink(dir.file(name)));
    else sink.reset(new wexl::QuickTimeCaptureSink(dir.file(name)));
    sink->SetTimecodeSource(4);
    sink->SetSchedule(WexlParseTimeOfDay("10:00:01:00"), WexlParseTimeOfDay("10:00:03:00"));
    FeedAtPictureTimes(sink.get(), pt::readFile(s_src->ts), 10u * 3600u * 1000u, &clock);
    sink->CloseCapture();
    EXPECT_EQ(sink->ErrorCode(), 0);
    const auto got = PacketMd5(dir.file(name));
    ASSERT_EQ(got.count(0), 1u);
    EXPECT_EQ(got.at(0).size(), 50u);
    if (strstr(name, ".mxf")) {
      EXPECT_EQ(RunStart(s_src->md5[0], got.at(0)), 25);
      EXPECT_EQ(DecodedSound(dir.file(name)).size(), 50u * 1920 * 2);
      // The file starts at the time of day of its first picture.
      EXPECT_EQ(pt::runText("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + dir.file(name) + "'"),
                "10:00:01:00\n");
    } else {
      // The movie's pictures are the units with length prefixes: they
      // decode as the source's second and third seconds.
      const std::vector<std::string> ref = DecodedMd5(s_src->ts), pics = DecodedMd5(dir.file(name));
      EXPECT_EQ(RunStart(ref, pics), 25);
    }
  }
}

// An MPEG-2 source made with -timecode 01:00:00:00 keeps its timecode in
// the index of a transport-stream capture, at the start of an MXF capture,
// and in both acknowledgements.
TEST_F(WxtCapture, Mpeg2TimecodeReachesIndexMxfAndAcknowledgements)
{
  pt::TempDir dir;
  const std::string src = dir.file("m2v.ts");
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v mpeg2video -g 12 -bf 2 "
                           "-timecode 01:00:00:00 -f mpegts '" + src + "'")),
            0);
  const std::vector<uint8_t> bytes = pt::readFile(src);
  for (const char* name : {"m2.ts", "m2.mxf", "m2.mov"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<wexl::CaptureSink> sink;
    if (strstr(name, ".mxf")) sink.reset(new wexl::MxfCaptureSink(dir.file(name)));
    else if (strstr(name, ".mov")) sink.reset(new wexl::QuickTimeCaptureSink(dir.file(name)));
    else sink.reset(new wexl::CaptureSink(dir.file(name)));
    sink->AddData(bytes.data(), bytes.size());
    sink->CloseCapture();
    EXPECT_EQ(sink->ErrorCode(), 0);
    const std::string doc = pt::runText("cat '" + dir.file("m2.ackr") + "'");
    EXPECT_NE(doc.find("<Timecode>01:00:00:00</Timecode>"), std::string::npos) << doc;
    ::remove(dir.file("m2.ackr").c_str());  // each capture leaves its own
  }
  const std::vector<uint32_t> tcs = IndexTimecodes(dir.file("m2.rtin"));
  ASSERT_EQ(tcs.size(), 75u);
  EXPECT_EQ(tcs.front(), 0x01000000u);
  EXPECT_EQ(tcs.back(), 0x01000224u);
  EXPECT_EQ(pt::runText("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + dir.file("m2.mxf") + "'"),
            "01:00:00:00\n");
  // The movie's tmcd track starts at the stream's time code.
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams d -show_entries stream=codec_tag_string:stream_tags=timecode "
                        "-of csv=p=0 '" + dir.file("m2.mov") + "'"),
            "tmcd,01:00:00:00\n");
}

// A capture whose file cannot be made (its folder is a file) reports the
// error, and what it receives is queued within a bound, not without end.
TEST_F(WxtCapture, UnwritableFolderIsAnErrorAndTheQueueStaysBounded)
{
  pt::TempDir dir;
  pt::writeFile(dir.file("notafolder"), "x");
  const std::vector<uint8_t> src = pt::readFile(s_src->ts);
  wexl::CaptureSink sink(dir.file("notafolder/clip.ts"));
  size_t most = 0;
  for (int pass = 0; pass < 25; ++pass) {
    sink.AddData(src.data(), src.size());
    most = std::max(most, sink.QueuedChunks());
  }
  EXPECT_NE(sink.ErrorCode(), 0);
  EXPECT_EQ(most, wexl::CaptureSink::kMaxQueuedChunks);
  int64_t seq = 0, t = 0;
  char text[4096] = "";
  int32_t value = 0;
  ASSERT_EQ(sink.GetEventInfo(&seq, &t, text, &value), 1);
  EXPECT_STREQ(text, "Unable to open the output file");
  sink.CloseCapture();
  EXPECT_EQ(sink.QueuedChunks(), 0u);
}

TEST_F(WxtCapture, TablesAndEventsStopAtTheRoomTheCallerGave)
{
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  // A file source (input type 4): read at once.
  ASSERT_EQ(wxtSetInputStream(h, 4, s_src->ts.c_str(), 0, ""), 0);
  int32_t size = 0;
  ASSERT_TRUE(lumrixtest::waitFor([&] {
    size = 0;
    return wxtGetPMT(h, nullptr, &size) == 0 && size > 0;
  }, std::chrono::seconds(10)));
  EXPECT_EQ(size, int32_t(s_src->pmt.size()));
  size = 0;
  EXPECT_EQ(wxtGetPAT(h, nullptr, &size), 0);
  EXPECT_EQ(size, int32_t(s_src->pat.size()) + 64);
  std::vector<uint8_t> buf(512, 0xEE);
  size = int32_t(buf.size());
  EXPECT_EQ(wxtGetPAT(h, buf.data(), &size), 0);
  ASSERT_EQ(size, int32_t(s_src->pat.size()));
  EXPECT_TRUE(std::equal(s_src->pat.begin(), s_src->pat.end(), buf.begin()));
  size = int32_t(buf.size());
  EXPECT_EQ(wxtGetPMT(h, buf.data(), &size), 0);
  ASSERT_EQ(size, int32_t(s_src->pmt.size()));
  EXPECT_TRUE(std::equal(s_src->pmt.begin(), s_src->pmt.end(), buf.begin()));
  // Four bytes of room: four bytes, nothing past them.
  std::fill(buf.begin(), buf.end(), 0xEE);
  size = 4;
  EXPECT_EQ(wxtGetPMT(h, buf.data(), &size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(buf[4], 0xEE);
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  XJQSYSTEM sys{};
  ASSERT_TRUE(lumrixtest::waitFor([&] { return wxtGetInfo(h, &vid, &aud, &sys, 0) == 0 && vid.bmi.width == 320; }));
  EXPECT_EQ(vid.bmi.height, 240);
  EXPECT_EQ(vid.rate / std::max(1u, vid.scale), 25u);
  EXPECT_EQ(wxtClose(&h), 0);
}

TEST(WxtState, EdgeCases)
{
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  // Before any input: not running.
  EXPECT_EQ(wxtState(h), -1);
  int32_t a = 7, b = 7, c = 7, d = 7;
  EXPECT_EQ(wxtGetBufferLevels(h, &a, &b, &c, &d), -1);
  EXPECT_EQ(a + b + c + d, 0);
  DFRAME* f = nullptr;
  EXPECT_EQ(wxtGetFrame(h, 1, 0, &f), -1);
  // The default address stands for none: set-up waits.
  EXPECT_EQ(wxtSetInputStream(h, 2, "239.0.0.0", 5000, ""), 0);
  EXPECT_EQ(wxtState(h), WexlConnectionPending);
  EXPECT_EQ(wxtSetOutput(h, 0x79757632, 24), 0);  // ignored while running
  EXPECT_EQ(static_cast<WexlTransportObject*>(h)->m_controller->videoFourcc(), 0u);
  EXPECT_EQ(wxtStop(h), 0);
  EXPECT_EQ(wxtStop(h), 0);
  EXPECT_EQ(wxtState(h), -1);
  EXPECT_EQ(wxtClose(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(wxtClose(&h), -1);
  EXPECT_EQ(wxtClose(nullptr), -1);
  EXPECT_EQ(wxtState(nullptr), -1);

  // A running input with nothing received: empty answers.
  h = wxtOpen();
  const int port = lumrixtest::freeLoopbackUdpPort();
  ASSERT_EQ(wxtSetInputStream(h, 2, "127.0.0.1", port, ""), 0);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return wxtState(h) == WexlSourcePending; }, std::chrono::seconds(10)));
  DFRAME* mine = reinterpret_cast<DFRAME*>(&a);
  EXPECT_EQ(wxtGetFrame(h, 1, 0, &mine), 0);
  EXPECT_EQ(mine, reinterpret_cast<DFRAME*>(&a));
  int32_t size = 99;
  EXPECT_EQ(wxtGetPAT(h, nullptr, &size), 0);
  EXPECT_EQ(size, 0);
  int64_t seq = 0, t = 0;
  char text[4096];
  int32_t value = 0;
  EXPECT_EQ(wxtGetEventInfo(h, &seq, &t, text, &value), 0);
  EXPECT_EQ(wxtGetBufferLevels(h, &a, &b, &c, &d), 0);
  EXPECT_EQ(wxtClose(&h), 0);
}

// Inputs and outputs this version does not handle are refused with the
// state Error, never left pending (TCP and OMT, 15 and 16, wait for their
// sender: their own tests).
TEST(WxtState, RefusedInputsAndOutputsEndInError)
{
  for (int type : {3, 42}) {
    void* h = wxtOpen();
    ASSERT_EQ(wxtSetInputStream(h, type, "127.0.0.1", 5000, ""), 0);
    EXPECT_TRUE(lumrixtest::waitFor([&] { return wxtState(h) == WexlError; }, std::chrono::seconds(10)))
        << "type " << type << " state " << wxtState(h);
    wxtClose(&h);
  }
  pt::TempDir dir;
  for (const char* ext : {".mxf-hdcam", ".mp4-dash", ".264"}) {
    void* h = wxtOpen();
    ASSERT_EQ(wxtCapture(h, 1, "127.0.0.1", lumrixtest::freeLoopbackUdpPort(), dir.path().c_str(), "cap", ext, "0",
                         "-1", "-1", 0, 0, 1),
              0);
    EXPECT_TRUE(lumrixtest::waitFor([&] { return wxtState(h) == WexlError; }, std::chrono::seconds(10)))
        << ext << " state " << wxtState(h);
    wxtClose(&h);
  }
}

// The acknowledgement: well formed whatever the comment holds, written
// once, a working file of a dead run replaced only once it is stale.
TEST(WxtAcknowledgement, WrittenOnceWellFormedAndPastStaleWorkingFiles)
{
  if (!lumrixtest::haveTool("xmllint")) PT_SKIP_WITHOUT_TOOL() << "no xmllint";
  pt::TempDir dir;
  struct Row {
    const char* name;
    const char* comment;
    int workingAgeSeconds;  // -1: no working file left behind
    bool written;
  };
  const Row rows[] = {
      {"plain", "done", -1, true},
      {"markup", "cut at <frame> & \"quoted\" 'text'", -1, true},
      {"fresh", "done", 60, false},   // another run may be writing it
      {"stale", "done", 700, true},   // left by a run that died
  };
  for (const Row& r : rows) {
    const std::string media = dir.file(std::string(r.name) + ".ts"), ack = dir.file(std::string(r.name) + ".ackr");
    pt::writeFile(media, "x");
    if (r.workingAgeSeconds >= 0) {
      pt::writeFile(ack + ".inprocess", "partial");
      const time_t t = time(nullptr) - r.workingAgeSeconds;
      timeval tv[2] = {{t, 0}, {t, 0}};
      utimes((ack + ".inprocess").c_str(), tv);
    }
    wexl::writeAckFile(ack.c_str(), "", media.c_str(), media.c_str(), 0, r.comment, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(access(ack.c_str(), F_OK) == 0, r.written) << r.name;
    if (!r.written) continue;
    EXPECT_EQ(pt::run("xmllint --noout '" + ack + "'"), 0) << r.name;
    EXPECT_EQ(pt::runText("xmllint --xpath 'string(//COMMENT)' '" + ack + "'"), std::string(r.comment) + "\n") << r.name;
    EXPECT_EQ(access((ack + ".inprocess").c_str(), F_OK), -1) << r.name;
  }
  // An acknowledgement once written stays as it is.
  const std::string ack = dir.file("plain.ackr");
  const std::string before = pt::runText("cat '" + ack + "'");
  wexl::writeAckFile(ack.c_str(), "", dir.file("plain.ts").c_str(), nullptr, 5, "again", nullptr, nullptr, nullptr,
                     nullptr);
  EXPECT_EQ(pt::runText("cat '" + ack + "'"), before);
  // A destination with an MXF flavour is its .mxf file; an MP4 one sets
  // the file type.
  XJQSYSTEM sys{};
  sys.fileType = 155;
  pt::writeFile(dir.file("show.mp4"), "x");
  wexl::writeAckFile("", "", dir.file("show.mp4").c_str(), nullptr, 0, "", &sys, nullptr, nullptr, nullptr);
  EXPECT_EQ(sys.fileType, 197u);
  wexl::writeAckFile("", "", dir.file("clip.mxf-xyz").c_str(), nullptr, 0, "", nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(pt::runText("cat '" + dir.file("clip.ack") + "'").find("<DSTPATH>" + dir.file("clip.mxf") + "</DSTPATH>"),
            std::string::npos);
}

// The real offset from UTC, in decimal digits, "+00:00" for UTC.
TEST(WxtNames, UtcOffsetTexts)
{
  const char* old = getenv("TZ");
  const std::string keep = old ? old : "";
  const struct {
    const char* zone;
    const char* text;
    const char* logText;  // the discontinuity log's
  } rows[] = {{"UTC", "+00:00", "000:00"},
              {"Asia/Kolkata", "+05:30", "+05:30"},
              {"America/Caracas", "-04:00", "-04:00"},
              {"Asia/Kathmandu", "+05:45", "+05:45"}};
  const time_t when = 1767052800;  // 2026-01-30, no summer time in these zones
  for (const auto& r : rows) {
    setenv("TZ", r.zone, 1);
    tzset();
    EXPECT_EQ(wexl::UtcOffsetText(when), r.text) << r.zone;
    EXPECT_EQ(wexl::LogUtcOffsetText(when), r.logText) << r.zone;
    EXPECT_NE(wexl::ProgramDateTime(when).find(r.text), std::string::npos) << r.zone;
  }
  if (old) setenv("TZ", keep.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Date, time and computer-name wildcards, only with the setting on and
// only as written in capitals.
TEST(WxtNames, FileNameWildcardsFollowTheSetting)
{
  pt::TempDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
  char name[4096];
  const char* given = "rec_%DATE%_%TIME%_%COMPUTERID%_%date%.mov";
  strcpy(name, given);
  EXPECT_EQ(wexl::ExpandFileNameWildcards(name), 0);
  EXPECT_STREQ(name, given) << "expanded without the setting";
  {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("WexlCmd"));
    s.setValue(QStringLiteral("allowwildcardfilename"), true);
    s.sync();
  }
  strcpy(name, given);
  EXPECT_EQ(wexl::ExpandFileNameWildcards(name), 0);
  const std::string date = QDate::currentDate().toString(QStringLiteral("yyyy-MMMMd")).toStdString();
  const std::string host = QHostInfo::localHostName().toStdString();
  EXPECT_TRUE(std::regex_match(std::string(name), std::regex("rec_" + date + "_[0-2][0-9]_[0-5][0-9]_[0-5][0-9]_" +
                                                                  host + "_%date%\\.mov")))
      << name;
  // A name that would not fit is cut, never run past its buffer.
  char small[12];
  strcpy(small, "%DATE%.ts");
  wexl::ExpandFileNameWildcards(small, sizeof small);
  EXPECT_EQ(strlen(small), sizeof small - 1);
  EXPECT_EQ(std::string(small), (date + ".ts").substr(0, sizeof small - 1));
  {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("WexlCmd"));
    s.remove(QStringLiteral("allowwildcardfilename"));
  }
}

TEST(WxtNames, TimesAndSrtNames)
{
  EXPECT_EQ(WexlParseTimeOfDay("10:20:30:15"), 0x10203015u);
  EXPECT_EQ(WexlParseTimeOfDay("-1"), wexl::kNoTime);
  EXPECT_EQ(WexlParseTimeOfDay("10:2x:30:15"), wexl::kNoTime);
  int mode = -1;
  std::string cred;
  EXPECT_EQ(WexlSrtUrl("10.0.0.1", 9000, "mode=caller&user=cam1", &mode, &cred),
            "srt://10.0.0.1:9000?mode=caller&user=cam1");
  EXPECT_EQ(cred, "&user=cam1");
  EXPECT_EQ(mode, 513);
  EXPECT_EQ(WexlSrtUrl("10.0.0.1", 9000, "", &mode, &cred), "10.0.0.1");
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(WexlSrtUrl("srt://:9000", 9000, "mode=listener&passphrase=abcdefghij", &mode, &cred),
            "srt://:9000?mode=listener&passphrase=abcdefghij");
  EXPECT_EQ(mode, 514);
  EXPECT_EQ(cred, "&passphrase=abcdefghij");
  // The port goes after the host however short its name, an empty one (a
  // listener's) too, and a host's own port is kept.
  const struct {
    const char* address;
    const char* options;
    const char* url;
  } rows[] = {
      {"", "mode=listener", "srt://:9000?mode=listener"},
      {"ab", "latency=200", "srt://ab:9000?latency=200"},
      {"srt://ab", "latency=200", "srt://ab:9000?latency=200"},
      {"srt://host:7000", "latency=200", "srt://host:7000?latency=200"},
      {"[::1]", "mode=caller", "srt://[::1]:9000?mode=caller"},
      {"[::1]:7000", "mode=caller", "srt://[::1]:7000?mode=caller"},
  };
  for (const auto& r : rows) {
    const std::string url = WexlSrtUrl(r.address, 9000, r.options, &mode, &cred);
    EXPECT_EQ(url, r.url) << r.address;
    EXPECT_EQ(WexlSrtWithPort(url, 9000), r.url) << r.address;
  }
  EXPECT_EQ(WexlSrtWithPort("10.0.0.1", 9000), "srt://10.0.0.1:9000");
  EXPECT_EQ(WexlSrtWithPort("srt://?mode=listener", 9000), "srt://:9000?mode=listener");
}

}  // namespace

// ---------------------------------------------------------------------------
// Uncompressed delivery: wxtSetOutput then wxtSetInputStream, the frames
// taken with wxtGetFrame as a host's stream thread takes them.

namespace {

struct VirtualMs {
  std::atomic<uint32_t> now{5000};
  static uint32_t read(void* c) { return static_cast<VirtualMs*>(c)->now.load(); }
};

}  // namespace

class WxtFrames : public ::testing::Test {
protected:
  static constexpr int kW = 320, kH = 240, kPictures = 150;
  static void SetUpTestSuite()
  {
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir();
    s_ts = s_dir->file("src.ts");
    // A sweep in each channel: no stretch of the sound repeats, so where a
    // run of it starts is unambiguous.
    if (pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                       "\"aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.4*sin(2*PI*(900-100*t)*t):s=48000\" -t 6 -map 0:v "
                       "-map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 -c:a aac -b:a 192k "
                       "-f mpegts '" + s_ts + "'")) != 0)
      return;
    s_uyvy = new std::vector<uint8_t>(DecodedPictures(s_ts, "uyvy422"));
    s_bgra = new std::vector<uint8_t>(DecodedPictures(s_ts, "bgra"));
    s_sound = new std::vector<int16_t>(DecodedSound(s_ts));
  }
  static void TearDownTestSuite()
  {
    delete s_uyvy;
    delete s_bgra;
    delete s_sound;
    delete s_dir;
    s_uyvy = s_bgra = nullptr;
    s_sound = nullptr;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
    ASSERT_TRUE(s_uyvy && s_uyvy->size() == size_t(kW) * kH * 2 * kPictures && s_sound && !s_sound->empty())
        << "ffmpeg could not make the source";
  }
  static std::string Sender(int port)
  {
    return "exec " + Ffmpeg("-re -i '" + s_ts + "' -map 0 -c copy -f rtp_mpegts rtp://127.0.0.1:" +
                            std::to_string(port)) + " >/dev/null 2>&1";
  }
  static pt::TempDir* s_dir;
  static std::string s_ts;
  static std::vector<uint8_t>* s_uyvy;
  static std::vector<uint8_t>* s_bgra;
  static std::vector<int16_t>* s_sound;
};
pt::TempDir* WxtFrames::s_dir = nullptr;
std::string WxtFrames::s_ts;
std::vector<uint8_t>* WxtFrames::s_uyvy = nullptr;
std::vector<uint8_t>* WxtFrames::s_bgra = nullptr;
std::vector<int16_t>* WxtFrames::s_sound = nullptr;

TEST_F(WxtFrames, PicturesAndSoundEqualFfmpegsDecodeAndPreviewsAreThrottled)
{
  const int port = lumrixtest::freeLoopbackUdpPort();
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(wxtSetOutput(h, 0x32767579u /* yuv2 */, 16), 0);
  ASSERT_EQ(wxtSetInputStream(h, 1, "127.0.0.1", port, ""), 0);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return SinkOf(h) != nullptr; }, std::chrono::seconds(10)));
  auto* sink = dynamic_cast<wexl::UncompressedSink*>(SinkOf(h));
  ASSERT_NE(sink, nullptr);
  VirtualMs clock;
  sink->SetPreviewClock(VirtualMs::read, &clock);

  Background sender(Sender(port));
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int32_t> numbers;  // of the pictures
  std::vector<int16_t> sound;
  int32_t firstSoundNumber = -1;
  uint32_t requests = 0, lastPreview = 0;
  std::vector<uint8_t> preview;
  double previewPsnr = -1;
  std::atomic<bool> sent{false};
  std::thread waiter([&] {
    sender.waitExit();
    sent = true;
  });
  auto take = [&] {
    bool any = false;
    DFRAME* f = nullptr;
    EXPECT_EQ(wxtGetFrame(h, 1, 1, &f), 0);
    if (f) {
      EXPECT_EQ(f->length, uint32_t(kW * kH * 2));
      const uint8_t* d = f->data;  // a packed field: no reference to it
      pictures.emplace_back(d, d + f->length);
      numbers.push_back(f->frameNumber);
      DFrameMem(DFM_FREE, 0, 0, &f);
      any = true;
    }
    EXPECT_EQ(wxtGetFrame(h, 0, 0, &f), 0);
    if (f) {
      const int16_t* s = reinterpret_cast<const int16_t*>(f->data);
      if (firstSoundNumber < 0) firstSoundNumber = f->frameNumber;
      sound.insert(sound.end(), s, s + f->length / 2);
      DFrameMem(DFM_FREE, 0, 0, &f);
      any = true;
    }
    return any;
  };
  uint32_t idleAfterSend = 0;
  while (idleAfterSend < 500) {
    // A preview asked for every 50 ms of the (virtual) clock.
    clock.now += 50;
    ++requests;
    int32_t w = 0, ht = 0;
    if (sink->GetPreviewFrame(&lastPreview, &preview, &w, &ht) && previewPsnr < 0 && s_bgra) {
      EXPECT_EQ(preview.size(), size_t(kW) * kH * 4);
      if (preview.size() == size_t(kW) * kH * 4) Closest(*s_bgra, preview.data(), preview.size(), &previewPsnr);
    }
    if (!take()) {
      kvOSSleep(2);
      if (sent) ++idleAfterSend;
    }
  }
  waiter.join();
  const uint32_t decodes = sink->PreviewDecodes();
  int32_t levels[4] = {-1, -1, -1, -1};
  EXPECT_EQ(wxtGetBufferLevels(h, &levels[0], &levels[1], &levels[2], &levels[3]), 0);
  EXPECT_EQ(levels[0], 0) << "every decoded picture was taken";
  EXPECT_EQ(wxtStop(h), 0);
  wxtClose(&h);

  // Pictures: ffmpeg's decode from a key picture (the source's are every
  // 25th), each within 45 dB of it, in order. A taker slower than the
  // stream (a sanitizer build) loses the oldest pictures: the frame numbers
  // say which.
  ASSERT_GE(pictures.size(), size_t(kPictures / 3));
  const size_t size = size_t(kW) * kH * 2;
  double psnr = 0;
  const long origin = long(Closest(*s_uyvy, pictures[0].data(), size, &psnr)) - numbers[0];
  EXPECT_EQ(origin % 25, 0) << "the first picture is not a key picture";
  double worst = 99;
  long lastIndex = -1;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const long index = origin + numbers[i];
    ASSERT_GT(index, lastIndex) << "picture " << i << " out of order";
    ASSERT_LT(index, kPictures);
    worst = std::min(worst, Psnr(s_uyvy->data() + size_t(index) * size, pictures[i].data(), size));
    lastIndex = index;
  }
  EXPECT_GE(worst, 45.0) << "pictures from " << origin + numbers[0] << " are not ffmpeg's";
  // The stream reaches its end but for ffmpeg's RTP muxer's held-back last
  // datagram and the few pictures a live decoder of B pictures still holds.
  EXPECT_GE(lastIndex, long(kPictures - 7));

  // Sound: one picture's worth (1,920 stereo samples at 25/1) per picture,
  // and, where it is not the silence of a picture whose sound never came,
  // ffmpeg's decode from the first picture's time, within 1 LSB.
  ASSERT_GE(sound.size(), size_t(1920) * 2 * 10);
  const std::vector<int16_t>& ref = *s_sound;
  const long at = SoundStart(ref, sound, 1920 * 2);
  ASSERT_GE(at, 0) << "the first picture's sound is not in ffmpeg's decode";
  EXPECT_NEAR(double(at / 2), double(origin + firstSoundNumber) * 1920, 1920)
      << "the sound does not start with its picture";
  size_t compared = 0, off = 0;
  for (size_t i = 0; i < sound.size() && size_t(at) + i < ref.size(); ++i) {
    ++compared;
    if (abs(ref[size_t(at) + i] - sound[i]) > 1) ++off;
  }
  EXPECT_EQ(off, 0u) << "of " << compared << " samples";
  EXPECT_GE(compared, sound.size() - 1920 * 2 * 3);

  // Previews: decoded only when asked for, at most once per 250 ms of
  // requests, and each is a picture of the stream.
  EXPECT_GE(previewPsnr, 40.0);
  EXPECT_GE(decodes, 2u);
  EXPECT_LE(decodes, requests / 5 + 1) << requests << " requests";
}

TEST(WxtCadence, SamplesPerPictureOfCommonRates)
{
  struct Case {
    uint32_t sampleRate, rate, scale;
    int64_t numerator, denominator;
    std::vector<uint32_t> first;  // samples of the first pictures
  };
  const Case cases[] = {
      {48000, 25, 1, 48000, 25, {1920, 1920, 1920}},
      {48000, 30000, 1001, 48048, 30, {1601, 1602, 1601, 1602, 1602}},
      {48000, 24000, 1001, 48048, 24, {2002, 2002, 2002}},
      {48000, 50, 1, 4800, 5, {960, 960}},
      {44100, 25, 1, 44100, 25, {1764}},
      {48000, 0, 1, 0, 0, {0}},  // no picture rate: no samples, not a division by zero
  };
  for (const Case& c : cases) {
    wexl::SampleCadence cadence;
    wexl::SetSamplesPerFrame(&cadence, c.sampleRate, c.rate, c.scale);
    EXPECT_EQ(cadence.numerator, c.numerator) << c.rate << "/" << c.scale;
    EXPECT_EQ(cadence.denominator, c.denominator) << c.rate << "/" << c.scale;
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(cadence.Next(), c.first[i]) << c.rate << " picture " << i;
  }
  // Over 30,000 pictures at 30000/1001 the count is exact: 1001 s of sound.
  wexl::SampleCadence ntsc;
  wexl::SetSamplesPerFrame(&ntsc, 48000, 30000, 1001);
  uint64_t total = 0;
  for (int i = 0; i < 30000; ++i) total += ntsc.Next();
  EXPECT_EQ(total, 48048000u);
}

// `ts` fed to `sink` picture by picture (each piece starts where a video
// unit starts), one preview asked for after each, 50 ms apart: every
// request gets a picture (the last one again between decodes), each one of
// ffmpeg's pictures, decoded at most every 250 ms.
template <class Sink>
void ExpectPreviewEvery250Ms(Sink* sink, const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& bgra)
{
  VirtualMs clock;
  sink->SetPreviewClock(VirtualMs::read, &clock);
  uint32_t requests = 0, lastMs = 0, delivered = 0;
  double worst = 99;
  size_t from = 0;
  for (size_t at = 188; at <= bytes.size(); at += 188) {
    const bool cut = at == bytes.size() ||
                     ((bytes[at + 1] & 0x40) && (((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2]) == 0x100);
    if (!cut) continue;
    sink->AddData(bytes.data() + from, at - from);
    from = at;
    clock.now += 50;
    ++requests;
    std::vector<uint8_t> rgb;
    int32_t w = 0, h = 0;
    // As the session class asks for it.
    wexl::TransportTranslateSink* session = sink;
    if (session->getFramePreview(&lastMs, &rgb, &w, &h)) {
      ++delivered;
      EXPECT_EQ(w, 320);
      EXPECT_EQ(h, 240);
      ASSERT_EQ(rgb.size(), size_t(320) * 240 * 4);
      double psnr = 0;
      Closest(bgra, rgb.data(), rgb.size(), &psnr);
      worst = std::min(worst, psnr);
    }
  }
  sink->CloseCapture();
  ASSERT_GE(requests, 22u);
  EXPECT_GE(delivered, requests - 2) << "a request between decodes gets the last preview again";
  EXPECT_GE(worst, 40.0) << "a preview is not one of ffmpeg's pictures";
  EXPECT_GE(sink->PreviewDecodes(), requests / 5 - 1);
  EXPECT_LE(sink->PreviewDecodes(), requests / 5 + 1) << requests << " requests";
}

// The uncompressed road and the captures to MXF and MOV have the same
// preview.
TEST(WxtPreview, AskedForEvery50MsDecodedAtMostEvery250Ms)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  // Every picture a key picture: each one could make a new preview.
  const std::string ts = dir.file("intra.ts");
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -preset veryfast -g 1 "
                           "-pix_fmt yuv420p -f mpegts '" + ts + "'")),
            0);
  const std::vector<uint8_t> bytes = pt::readFile(ts);
  const std::vector<uint8_t> bgra = DecodedPictures(ts, "bgra");
  ASSERT_EQ(bgra.size(), size_t(320) * 240 * 4 * 25);
  {
    SCOPED_TRACE("uncompressed");
    wexl::UncompressedSink sink(0x32767579u, 16);
    ExpectPreviewEvery250Ms(&sink, bytes, bgra);
  }
  {
    SCOPED_TRACE("mxf");
    wexl::MxfCaptureSink sink(dir.file("preview.mxf"));
    ExpectPreviewEvery250Ms(&sink, bytes, bgra);
    EXPECT_EQ(sink.FramesWritten(), 25u);
  }
  {
    SCOPED_TRACE("mov");
    wexl::QuickTimeCaptureSink sink(dir.file("preview.mov"));
    ExpectPreviewEvery250Ms(&sink, bytes, bgra);
    EXPECT_EQ(DecodedMd5(dir.file("preview.mov")), DecodedMd5(ts));
  }
}

// The tEXt chunks of a PNG file, by keyword.
std::map<std::string, std::string> PngTexts(const QByteArray& png)
{
  std::map<std::string, std::string> out;
  const auto be32 = [&](int at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  for (int at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(at);
    if (length > uint32_t(png.size() - at - 12)) break;
    if (png.mid(at + 4, 4) == "tEXt") {
      const QByteArray data = png.mid(at + 8, int(length));
      const int nul = data.indexOf('\0');
      if (nul > 0) out[data.left(nul).toStdString()] = data.mid(nul + 1).toStdString();
    }
    at += int(length) + 12;
  }
  return out;
}

// The session's PNG preview: ffmpeg's decode of it is the newest picture
// received a quarter as wide and high (a 1280-wide stream), as ffmpeg
// scales ffmpeg's own decode; its texts are that picture's stamp (as
// ffprobe reads it) and timecode and the preview's time. Asked again with
// no newer picture it is the same picture; with previews off nothing is
// given and the array is left as it was.
TEST(WxtPreview, PngOfTheNewestPictureIsItsSmallerCopyWithItsTexts)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string ts = dir.file("intra720.ts");
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 5 -c:v libx264 -preset veryfast "
                           "-g 1 -pix_fmt yuv420p -f mpegts '" + ts + "'")),
            0);
  const std::string small = lumrixtest::runBytes(
      "ffmpeg -nostdin -v error -i '" + ts + "' -vf format=bgra,scale=320:180:flags=area -f rawvideo -");
  const size_t size = size_t(320) * 180 * 4;
  ASSERT_EQ(small.size(), size * 5);
  const std::vector<uint8_t> ref(small.begin(), small.end());
  const std::string pts = lumrixtest::run("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" +
                                          ts + "' | sort -n | tail -n 1");
  ASSERT_FALSE(pts.empty());
  const std::vector<uint8_t> bytes = pt::readFile(ts);
  wexl::UncompressedSink sink(0x32767579u, 16);
  VirtualMs clock;
  sink.SetPreviewClock(VirtualMs::read, &clock);
  QByteArray png("untouched");
  int32_t w = 0, h = 0;
  EXPECT_FALSE(sink.preview(&png, &w, &h)) << "no picture yet";
  sink.AddData(bytes.data(), bytes.size());
  sink.FlushStream();
  sink.setPreviewEnabled(false);
  EXPECT_FALSE(sink.preview(&png, &w, &h));
  EXPECT_EQ(png, QByteArray("untouched"));
  sink.setPreviewEnabled(true);
  const auto decoded = [&](const QByteArray& picture, const char* name) {
    const std::string path = dir.file(name);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return std::string();
    fwrite(picture.constData(), 1, size_t(picture.size()), f);
    fclose(f);
    return lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + path + "' -pix_fmt bgra -f rawvideo -");
  };
  ASSERT_TRUE(sink.preview(&png, &w, &h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 180);
  const std::string first = decoded(png, "first.png");
  ASSERT_EQ(first.size(), size);
  double psnr = 0;
  EXPECT_EQ(Closest(ref, reinterpret_cast<const uint8_t*>(first.data()), size, &psnr), 4u) << "not the newest picture";
  EXPECT_GE(psnr, 30.0) << "not ffmpeg's picture made smaller";
  const std::map<std::string, std::string> texts = PngTexts(png);
  EXPECT_EQ(texts.count("pts") ? texts.at("pts") : "", pts);
  EXPECT_TRUE(texts.count("tc") && !texts.at("tc").empty());
  EXPECT_EQ(texts.count("preview-ms") ? texts.at("preview-ms") : "", std::to_string(clock.now.load()));
  QByteArray again;
  ASSERT_TRUE(sink.preview(&again, &w, &h));
  EXPECT_EQ(decoded(again, "again.png"), first);
  sink.CloseCapture();
}

// Sound that no picture takes is staged for ten seconds at most: past
// that the oldest goes, said once while the staging stays full.
TEST(WxtSoundStaging, OverflowIsSaidOnce)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const struct {
    int seconds;
    size_t warnings;
  } rows[] = {{6, 0}, {14, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.seconds);
    const std::string ts = dir.file("sound" + std::to_string(r.seconds) + ".ts");
    ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(r.seconds) +
                             " -ac 2 -c:a aac -f mpegts '" + ts + "'")),
              0);
    const std::vector<uint8_t> bytes = pt::readFile(ts);
    lumrixtest::StderrCapture log;
    {
      wexl::UncompressedSink sink(0x32767579u, 16);
      for (size_t at = 0; at < bytes.size(); at += 1316) sink.AddData(bytes.data() + at, std::min<size_t>(1316, bytes.size() - at));
      sink.CloseCapture();
    }
    const std::string text = log.text();
    size_t n = 0;
    for (size_t at = 0; (at = text.find("Warning: BufferBlock pair=0 overflow. Bytes ", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, r.warnings) << text;
    if (r.warnings) {
      EXPECT_NE(text.find("Maximum 1920000"), std::string::npos) << text;
    }
  }
}

// Every pair of every sound stream through both of the library's readers:
// wxtGetFrame (a host's stream thread) and kvx_wexl through the host
// (mfOpen and mfReadFrame with the pair's channel mask). ffmpeg sends a UDP
// stream with two sound streams of four channels, each channel its own
// sweep (no stretch repeats, so where a run starts is unambiguous). Pairs
// 0 and 1 are stream 0's channels 0-1 and 2-3, pairs 2 and 3 stream 1's;
// each equals ffmpeg's decode of that stream's channels (AAC within 1 LSB,
// SMPTE 302M bit for bit), all pairs of a stream from the same sample on.
namespace {

std::string SweepChannels(int channels, int base, const char* layout)
{
  std::string e;
  for (int c = 0; c < channels; ++c)
    e += (c ? "|" : "") + std::string("0.3*sin(2*PI*(") + std::to_string(base + 150 * c) + "+" +
         std::to_string(40 + 25 * c) + "*t)*t)";
  return "-f lavfi -t 6 -i 'aevalsrc=" + e + ":s=48000:c=" + layout + "' ";
}

struct PairRun {
  std::vector<int16_t> sound;  // the pair's sound as handed out, in order
  std::vector<int32_t> numbers;  // the picture number of each 1,920-sample frame (wxtGetFrame)
};

// Where each pair's sound starts in ffmpeg's decode of its channels (sample
// frames), and that every sample from there on is ffmpeg's; -1 when the
// start is nowhere.
template <typename Sample>
long ExpectPairIsFfmpegs(const std::vector<Sample>& ref, const std::vector<Sample>& got, int tolerance)
{
  const auto near = [tolerance](Sample a, Sample b) { return std::llabs(int64_t(a) - int64_t(b)) <= tolerance; };
  // Leading silence (a pair whose first sound came after its picture).
  size_t lead = 0;
  while (lead < got.size() && got[lead] == 0) ++lead;
  lead &= ~size_t(1);
  // The run is found by a window a second in, clear of the quiet start of
  // a coded stream's decode.
  const size_t window = 1920 * 2, probe = 48000 * 2;
  if (got.size() < lead + probe + window) return -1;
  const std::vector<Sample> run(got.begin() + long(lead), got.end());
  long at = -1;
  for (size_t o = 0; o + window <= ref.size() && at < 0; o += 2) {
    bool same = true;
    for (size_t i = 0; i < window && same; ++i) same = near(ref[o + i], run[probe + i]);
    if (same) at = long(o) - long(probe);
  }
  if (at < 0) return -1;
  const size_t n = std::min(run.size(), ref.size() - size_t(at));
  size_t off = 0, first = n;
  for (size_t i = 0; i < n; ++i)
    if (!near(ref[size_t(at) + i], run[i]) && !off++) first = i;
  EXPECT_EQ(off, 0u) << "of " << n << " samples, the first at sample frame " << first / 2;
  EXPECT_GE(n, size_t(48000) * 2 * 3) << "too little sound compared";
  return at / 2 - long(lead / 2);
}

}  // namespace

TEST(WxtPairs, EveryPairOfEachSoundStreamThroughWxtGetFrameAndTheReader)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  struct Row {
    const char* name;
    const char* codec;
    int tolerance;
  };
  const Row rows[] = {{"aac", "-c:a aac -b:a 256k", 1}, {"s302m", "-c:a s302m -strict -2 -sample_fmt s16", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pt::TempDir dir;
    const std::string src = dir.file(std::string(r.name) + ".ts");
    ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 6 -i testsrc2=size=160x120:rate=25 " + SweepChannels(4, 200, "quad") +
                             SweepChannels(4, 260, "quad") +
                             "-map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 " +
                             r.codec + " -f mpegts '" + src + "'")),
              0);
    std::vector<int16_t> ref[4];
    for (int g = 0; g < 4; ++g) {
      ref[g] = DecodedPair(src, g / 2, g % 2);
      ASSERT_GT(ref[g].size(), size_t(48000) * 2 * 5) << "pair " << g;
    }
    for (const bool host : {false, true}) {
      SCOPED_TRACE(host ? "kvx_wexl" : "wxtGetFrame");
      const int port = lumrixtest::freeLoopbackUdpPort();
      const std::string send = "exec " + Ffmpeg("-readrate 2 -i '" + src + "' -map 0 -c copy -f mpegts 'udp://127.0.0.1:" +
                                               std::to_string(port) + "?pkt_size=1316'") +
                               " >/dev/null 2>&1";
      PairRun got[4];
      uint32_t channels = 0;
      if (!host) {
        void* h = wxtOpen();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(wxtSetOutput(h, 0x32767579u /* yuv2 */, 16), 0);
        ASSERT_EQ(wxtSetInputStream(h, 2, "127.0.0.1", port, ""), 0);
        ASSERT_TRUE(lumrixtest::waitFor([&] { return SinkOf(h) != nullptr; }, std::chrono::seconds(10)));
        Background sender(send);
        std::atomic<bool> sent{false};
        std::thread waiter([&] {
          sender.waitExit();
          sent = true;
        });
        uint32_t idle = 0;
        while (idle < 500) {
          bool any = false;
          DFRAME* f = nullptr;
          EXPECT_EQ(wxtGetFrame(h, 1, 0, &f), 0);
          if (f) {
            DFrameMem(DFM_FREE, 0, 0, &f);
            any = true;
          }
          for (int g = 0; g < 4; ++g) {
            EXPECT_EQ(wxtGetFrame(h, 0, g, &f), 0);
            if (!f) continue;
            EXPECT_EQ(f->length, 1920u * 4);
            const int16_t* s = reinterpret_cast<const int16_t*>(f->data);
            got[g].sound.insert(got[g].sound.end(), s, s + f->length / 2);
            got[g].numbers.push_back(f->frameNumber);
            DFrameMem(DFM_FREE, 0, 0, &f);
            any = true;
          }
          DFRAME* none = nullptr;
          EXPECT_EQ(wxtGetFrame(h, 0, 4, &none), 0);
          EXPECT_EQ(none, nullptr) << "a fifth pair";
          if (none) DFrameMem(DFM_FREE, 0, 0, &none);
          if (!any) {
            kvOSSleep(2);
            if (sent) ++idle;
          }
        }
        waiter.join();
        XJQVIDEO vid{};
        XJQAUDIO aud{};
        XJQSYSTEM sys{};
        EXPECT_EQ(wxtGetInfo(h, &vid, &aud, &sys, 0), 0);
        channels = aud.wfx.channels;
        EXPECT_EQ(wxtStop(h), 0);
        wxtClose(&h);
        // A slow taker loses the oldest frames; what it took are whole
        // pictures' worth in picture order.
        for (int g = 0; g < 4; ++g) {
          SCOPED_TRACE("pair " + std::to_string(g));
          ASSERT_GT(got[g].numbers.size(), 50u);
          for (size_t i = 1; i < got[g].numbers.size(); ++i)
            ASSERT_EQ(got[g].numbers[i], got[g].numbers[i - 1] + 1) << "frame " << i << " lost";
        }
      } else {
        const std::string name = "udp://127.0.0.1:" + std::to_string(port);
        MFHANDLE f = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 205);
        ASSERT_NE(f, nullptr);
        Background sender(send);
        std::atomic<bool> sent{false};
        std::thread waiter([&] {
          sender.waitExit();
          sent = true;
        });
        uint32_t idle = 0;
        while (idle < 500) {
          const uint32_t size = mfReadFrame(&f, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
          pt::RawFrame v(size ? size : 1);
          v.rec.length = 0;
          if (mfReadFrame(&f, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr) != 0 || !v.rec.length) {
            kvOSSleep(2);
            if (sent) ++idle;
            continue;
          }
          for (int g = 0; g < 4; ++g) {
            const uint32_t mask = 3u << (2 * g);
            const uint32_t asize = mfReadFrame(&f, 0, 1, mask, MF_READ_AUDIO, nullptr, nullptr);
            pt::RawFrame a(asize ? asize : 4);
            a.rec.length = 0;
            if (mfReadFrame(&f, 0, 1, mask, MF_READ_AUDIO, a.get(), nullptr) == 0 && a.rec.length) {
              const int16_t* s = reinterpret_cast<const int16_t*>(a.buf.data());
              got[g].sound.insert(got[g].sound.end(), s, s + a.rec.length / 2);
            }
          }
        }
        waiter.join();
        // What is left queued once the stream ended.
        for (int g = 0; g < 4; ++g)
          for (int k = 0; k < 50; ++k) {
            const uint32_t mask = 3u << (2 * g);
            pt::RawFrame a(1920 * 4 + 256);
            a.rec.length = 0;
            if (mfReadFrame(&f, 0, 1, mask, MF_READ_AUDIO, a.get(), nullptr) != 0 || !a.rec.length) break;
            const int16_t* s = reinterpret_cast<const int16_t*>(a.buf.data());
            got[g].sound.insert(got[g].sound.end(), s, s + a.rec.length / 2);
          }
        XJQAUDIO aud{};
        mfGetFileInfo(&f, 1, nullptr, nullptr, &aud, nullptr);
        channels = aud.wfx.channels;
        uint32_t video = 0, audio = 0, info = 0;
        mfChannels(&f, &video, &audio, &info);
        EXPECT_EQ(audio, 0xFFu) << "the channel mask of four pairs";
        mfClose(&f);
      }
      EXPECT_EQ(channels, 8u) << "the sound record's channels";
      long start[4];
      for (int g = 0; g < 4; ++g) {
        SCOPED_TRACE("pair " + std::to_string(g));
        start[g] = ExpectPairIsFfmpegs(ref[g], got[g].sound, r.tolerance);
        EXPECT_GE(start[g], 0) << "the pair's sound is nowhere in ffmpeg's decode of its channels";
      }
      // A stream's pairs begin at the same sample.
      EXPECT_EQ(start[0], start[1]);
      EXPECT_EQ(start[2], start[3]);
    }
  }
}

// AAC whose layout is a program config element (channel configuration 0:
// ffmpeg writes one, in the first frame only, for layouts such as quad):
// the stream's pairs are its own channels two by two, each equal to
// ffmpeg's decode of them within 1 LSB (an odd channel is a pair's left
// side beside silence).
TEST(WxtPairs, LayoutsOfAProgramConfigElementGiveEveryPair)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  const struct {
    const char* layout;
    int channels;
  } rows[] = {{"quad", 4}, {"2.1", 3}, {"hexagonal", 6}, {"octagonal", 8}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.layout);
    pt::TempDir dir;
    const std::string src = dir.file("pce.ts");
    ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 6 -i testsrc2=size=160x120:rate=25 " +
                             SweepChannels(r.channels, 200, r.layout) +
                             "-map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac "
                             "-b:a 384k -f mpegts '" + src + "'")),
              0);
    const std::vector<uint8_t> bytes = pt::readFile(src);
    std::vector<int16_t> got[4];
    uint32_t pairs = 0;
    {
      wexl::UncompressedSink sink(0x32767579u, 16);
      for (size_t at = 0; at < bytes.size(); at += 1316)
        sink.AddData(bytes.data() + at, std::min<size_t>(1316, bytes.size() - at));
      sink.CloseCapture();
      pairs = sink.NumberedPairs();
      // The newest 100 frames of each pair wait; they follow each other.
      // The last picture's is left out: the decoder still held the end of
      // the stream's sound when it ended, and the rest of it is silence.
      for (int g = 0; g < 4; ++g) {
        DFRAME* f = nullptr;
        while (sink.GetLastFrame(0, g, &f) == 0) {
          const int16_t* d = reinterpret_cast<const int16_t*>(f->data);
          got[g].insert(got[g].end(), d, d + f->length / 2);
          DFrameMem(DFM_FREE, 0, 0, &f);
          f = nullptr;
        }
        got[g].resize(got[g].size() - std::min<size_t>(got[g].size(), 1920 * 2));
      }
    }
    ASSERT_EQ(pairs, uint32_t(r.channels + 1) / 2);
    for (int g = 0; g < 4; ++g) {
      SCOPED_TRACE("pair " + std::to_string(g));
      if (g >= int(pairs)) {
        EXPECT_TRUE(got[g].empty());
        continue;
      }
      ASSERT_FALSE(got[g].empty());
      if (2 * g + 2 > r.channels) {
        // The odd channel: its right side is silence.
        bool silent = true;
        for (size_t i = 1; i < got[g].size(); i += 2) silent = silent && got[g][i] == 0;
        EXPECT_TRUE(silent);
        continue;
      }
      EXPECT_GE(ExpectPairIsFfmpegs(DecodedPair(src, 0, g), got[g], 1), 0)
          << "the pair is not ffmpeg's decode of its channels";
    }
  }
}

// The presentation time in seconds of the last PES packet that begins on
// `pid` in `ts`; -1 when none does.
double LastUnitTime(const std::vector<uint8_t>& ts, int pid)
{
  double t = -1;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    if (p[0] != 0x47 || !(p[1] & 0x40) || (((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10)) continue;
    const size_t head = 4 + ((p[3] & 0x20) ? 1 + size_t(p[4]) : 0);
    if (head + 14 > 188) continue;
    const uint8_t* e = p + head;
    if (e[0] || e[1] || e[2] != 1 || !(e[7] & 0x80)) continue;
    const uint64_t pts = (uint64_t(e[9] & 0x0E) << 29) | (uint64_t(e[10]) << 22) | (uint64_t(e[11] & 0xFE) << 14) |
                         (uint64_t(e[12]) << 7) | (e[13] >> 1);
    t = double(pts) / 90000.0;
  }
  return t;
}

// The sample frames of the whole sound frames (ADTS, or MPEG-1 audio
// layer II) in the last PES unit on `pid` of `ts`, as far as its bytes
// came; a frame cut off by the end of the bytes is not counted.
size_t LastUnitWholeFrames(const std::vector<uint8_t>& ts, int pid)
{
  std::vector<uint8_t> pes;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10)) continue;
    const size_t head = 4 + ((p[3] & 0x20) ? 1 + size_t(p[4]) : 0);
    if (head >= 188) continue;
    if (p[1] & 0x40) pes.clear();
    pes.insert(pes.end(), p + head, p + 188);
  }
  if (pes.size() < 9) return 0;
  static const uint32_t kKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  size_t at = 9 + size_t(pes[8]), frames = 0;
  while (at + 7 <= pes.size()) {
    const uint8_t* f = pes.data() + at;
    size_t len = 0, n = 0;
    if (f[0] == 0xFF && (f[1] & 0xF6) == 0xF0) {
      len = (size_t(f[3] & 3) << 11) | (size_t(f[4]) << 3) | (f[5] >> 5);
      n = 1024;
    } else if (f[0] == 0xFF && (f[1] & 0xFE) == 0xFC && (f[2] >> 4) && (f[2] >> 4) < 15 && ((f[2] >> 2) & 3) < 3) {
      len = 144000 * kKbps[f[2] >> 4] / kRates[(f[2] >> 2) & 3] + ((f[2] >> 1) & 1);
      n = 1152;
    }
    if (len < 7 || at + len > pes.size()) break;
    frames += n;
    at += len;
  }
  return frames;
}

// A live programme of AAC and two MPEG audio streams recorded by wxtCapture
// to MXF: each track is ffmpeg's decode of what the sender sent, within
// 1 LSB, from the first recorded picture's time on. ffmpeg's rtp_mpegts
// output never sends its last datagrams, so the reference is the stream
// that passed the relay, not the source file, and a stream's last unit
// may arrive cut: its whole frames are ffmpeg's too, its partial frame is
// either silence or ffmpeg's; pictures after the sent sound are silent.
TEST_F(WxtCapture, RtpStreamOfAacAndTwoMpegAudioStreamsRecordedToMxfIsWhatWasSent)
{
  pt::TempDir dir;
  const std::string src = dir.file("src.ts"), sent = dir.file("sent.ts");
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 4 -i testsrc2=size=160x120:rate=25 "
                           "-f lavfi -t 4 -i sine=frequency=440:sample_rate=48000 "
                           "-f lavfi -t 4 -i sine=frequency=660:sample_rate=48000 "
                           "-f lavfi -t 4 -i sine=frequency=990:sample_rate=48000 "
                           "-map 0:v -map 1:a -map 2:a -map 3:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 "
                           "-c:a:0 aac -c:a:1 mp2 -c:a:2 mp2 -b:a:2 192k -ac 2 -f mpegts '" + src + "'")),
            0);
  const int port = lumrixtest::freeLoopbackUdpPort();
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  ASSERT_NO_FATAL_FAILURE(RecordRtp(h, dir.path(), "clip", port, nullptr, ".mxf"));
  DropRelay relay(port, std::numeric_limits<int>::max(), 1);
  ASSERT_GT(relay.port(), 0);
  Background sender("exec " + Ffmpeg("-readrate 2 -i '" + src + "' -map 0 -c copy -f rtp_mpegts rtp://127.0.0.1:" +
                                     std::to_string(relay.port())) + " >/dev/null 2>&1");
  EXPECT_EQ(sender.waitExit(), 0);
  wexl::CaptureSink* sink = SinkOf(h);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->LastDataMs() && kvOSGetMs() - sink->LastDataMs() > 400; }));
  ASSERT_EQ(wxtStop(h), 0);
  ASSERT_EQ(wxtClose(&h), 0);
  relay.stop();
  EXPECT_EQ(relay.dropped(), 0);
  const std::vector<uint8_t>& passed = relay.passedPayloads();
  ASSERT_TRUE(pt::writeFile(sent, passed.data(), passed.size()));

  const std::string out = dir.file("clip.mxf");
  RecordedRun run;
  ASSERT_NO_FATAL_FAILURE(ReadRecordedRun(src, out, run));
  const std::vector<std::string>& got = run.pictures;
  const double from = run.from;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("stream " + std::to_string(k));
    const std::string a = "a:" + std::to_string(k);
    const long shift = lround((from - StartTime(sent, a.c_str())) * 48000);
    const std::vector<int16_t> ref = DecodedSound(sent, k), sound = DecodedSound(out, k);
    EXPECT_EQ(sound.size(), got.size() * 1920 * 2);
    ASSERT_GT(ref.size() / 2, size_t(std::max(shift, 0L)) + 48000);
    const size_t overlap = std::min(sound.size() / 2, ref.size() / 2 - size_t(std::max(shift, 0L)));
    // ffprobe names the PID in hexadecimal ("0x102").
    const int pid = int(strtol(pt::runText("ffprobe -v error -select_streams " + a +
                                           " -show_entries stream=id -of csv=p=0 '" + sent + "'").c_str(), nullptr, 16));
    const double lastUnit = LastUnitTime(passed, pid);
    ASSERT_GT(lastUnit, from);
    const size_t whole = std::min(overlap, size_t(lround((lastUnit - from) * 48000)));
    EXPECT_EQ(FirstSoundDifference(ref, sound, shift, 0, whole), -1) << "shift " << shift;
    // The last unit's whole frames.
    const size_t kept = std::min(overlap, whole + LastUnitWholeFrames(passed, pid));
    EXPECT_EQ(FirstSoundDifference(ref, sound, shift, whole, kept - whole), -1)
        << "of the last unit's " << kept - whole << " sample frames in whole frames";
    size_t wrong = 0;
    for (size_t i = kept * 2; i < overlap * 2; ++i)
      if (sound[i] != 0 && abs(sound[i] - ref[i + size_t(shift) * 2]) > 1) ++wrong;
    EXPECT_EQ(wrong, 0u) << "of the last unit's partial frame's " << (overlap - kept) * 2 << " samples";
    EXPECT_TRUE(std::all_of(sound.begin() + long(overlap) * 2, sound.end(), [](int16_t v) { return v == 0; }));
  }
}

// MPEG audio and AC-3 at 44.1 kHz sent over UDP and taken through
// wxtGetFrame keep their own rate: the sound record says 44,100 Hz, each 25 fps picture has
// 1,764 sample frames, and the sound is ffmpeg's decode of the stream
// within 1 LSB (not 44.1 kHz samples timed as 48 kHz ones).
TEST(WxtPairs, SoundAt44kHzKeepsItsOwnRate)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  const struct {
    const char* codec;
    const char* args;
  } rows[] = {{"mp2", "-c:a mp2 -b:a 256k"}, {"ac3", "-c:a ac3 -b:a 192k"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.codec);
    pt::TempDir dir;
    const std::string src = dir.file(std::string(r.codec) + ".ts");
    // A sweep, so that where the run starts is unambiguous.
    ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 6 -i testsrc2=size=160x120:rate=25 "
                             "-f lavfi -t 6 -i 'aevalsrc=0.3*sin(2*PI*(200+40*t)*t)|0.3*sin(2*PI*(350+65*t)*t)"
                             ":s=44100:c=stereo' -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                             "-g 25 " + std::string(r.args) + " -f mpegts '" + src + "'")),
              0);
    // (ffprobe lists a transport stream's streams under its program too.)
    const std::vector<std::string> probe = Lines(pt::runText(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate -of csv=p=0 '" + src + "'"));
    ASSERT_FALSE(probe.empty());
    ASSERT_EQ(probe[0], std::string(r.codec) + ",44100");
    const std::vector<int16_t> ref = DecodedPair(src, 0, 0);
    ASSERT_GT(ref.size(), size_t(44100) * 2 * 5);
    const int port = lumrixtest::freeLoopbackUdpPort();
    void* h = wxtOpen();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(wxtSetOutput(h, 0x32767579u /* yuv2 */, 16), 0);
    ASSERT_EQ(wxtSetInputStream(h, 2, "127.0.0.1", port, ""), 0);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return SinkOf(h) != nullptr; }, std::chrono::seconds(10)));
    Background sender("exec " + Ffmpeg("-readrate 2 -i '" + src + "' -map 0 -c copy -f mpegts 'udp://127.0.0.1:" +
                                       std::to_string(port) + "?pkt_size=1316'") + " >/dev/null 2>&1");
    std::atomic<bool> sent{false};
    std::thread waiter([&] {
      sender.waitExit();
      sent = true;
    });
    std::vector<int16_t> got;
    std::vector<uint32_t> lengths;
    uint32_t idle = 0;
    while (idle < 500) {
      bool any = false;
      DFRAME* f = nullptr;
      EXPECT_EQ(wxtGetFrame(h, 1, 0, &f), 0);
      if (f) {
        DFrameMem(DFM_FREE, 0, 0, &f);
        any = true;
      }
      EXPECT_EQ(wxtGetFrame(h, 0, 0, &f), 0);
      if (f) {
        const int16_t* s = reinterpret_cast<const int16_t*>(f->data);
        got.insert(got.end(), s, s + f->length / 2);
        lengths.push_back(f->length);
        DFrameMem(DFM_FREE, 0, 0, &f);
        any = true;
      }
      if (!any) {
        kvOSSleep(2);
        if (sent) ++idle;
      }
    }
    waiter.join();
    XJQVIDEO vid{};
    XJQAUDIO aud{};
    XJQSYSTEM sys{};
    EXPECT_EQ(wxtGetInfo(h, &vid, &aud, &sys, 0), 0);
    EXPECT_EQ(wxtStop(h), 0);
    wxtClose(&h);
    EXPECT_EQ(aud.wfx.samplesPerSec, 44100u);
    ASSERT_GT(lengths.size(), 100u);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 1764u * 4), long(lengths.size()))
        << "frames not of 1,764 sample frames (first " << lengths[0] << " bytes)";
    EXPECT_GE(ExpectPairIsFfmpegs(ref, got, 1), 0) << "the sound is nowhere in ffmpeg's decode of the stream";
  }
}

// The capture loop's lines about the pictures it assembles, on ffmpeg
// streams fed to the sink: a stream cut in the middle of a group waits
// for its key picture (and the pictures handed on decode as ffmpeg decodes
// the source from that key picture on), a time stamp jump of a minute is
// a discontinuity, a picture larger than the room kept for it grows the
// room, a key picture that comes while a start is awaited is named.
namespace {

class LoggedPicturesSink : public wexl::TransportTranslateSink {
public:
  bool awaitStart = false;
  std::string pictures;  // every picture handed on, in order
  uint32_t firstFlags = 0;

protected:
  bool AwaitingStart() const override { return awaitStart; }
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t, uint64_t) override
  {
    if (pictures.empty()) firstFlags = pictureFlags;
    pictures.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  int32_t SendFrameAudioPcm(const int16_t*, uint32_t, uint32_t, uint64_t) override { return 0; }
};

}  // namespace

TEST_F(WxtCapture, CaptureLoopTellsWaitsJumpsAndGrowthOfThePictures)
{
  // Two seconds from 20 s on, made again one minute later, the second run
  // after the first.
  const std::string a = s_dir->file("jump_a.ts"), b = s_dir->file("jump_b.ts"), intra = s_dir->file("intra.ts");
  const std::string make = "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -preset veryfast "
                           "-pix_fmt yuv420p -g 25 -bf 2 -f mpegts ";
  ASSERT_EQ(pt::run(Ffmpeg(make + "-output_ts_offset 20 '" + a + "'")), 0);
  ASSERT_EQ(pt::run(Ffmpeg(make + "-output_ts_offset 80 '" + b + "'")), 0);
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -preset veryfast "
                           "-pix_fmt yuv420p -g 1 -f mpegts '" + intra + "'")),
            0);
  const std::vector<uint8_t> whole = pt::readFile(s_src->ts);
  // A third into the source, on a packet boundary: inside a group.
  const std::vector<uint8_t> midGop(whole.begin() + long(whole.size() / 3 / 188 * 188), whole.end());
  std::vector<uint8_t> jumped = pt::readFile(a);
  const std::vector<uint8_t> second = pt::readFile(b);
  jumped.insert(jumped.end(), second.begin(), second.end());
  const std::vector<uint8_t> intraBytes = pt::readFile(intra);
  const struct {
    const char* name;
    const std::vector<uint8_t>* ts;
    size_t room;
    bool awaitStart;
    const char* wanted;    // a line of the log (a regular expression)
    const char* unwanted;  // one that must not be there (empty: none)
  } rows[] = {
      {"from the start", &whole, 0, false, "Wait for I = false I-frame 0", "Pts discontinuity"},
      {"in the middle of a group", &midGop, 0, false, "Wait for I = false I-frame [1-9][0-9]*", "Resize buffer"},
      {"time stamps a minute on", &jumped, 0, false,
       "Pts discontinuity -  Video \\(2[1-3]\\.[0-9]{4} - 8[1-3]\\.[0-9]{4}\\) Audio", ""},
      {"a picture larger than the room", &whole, 4096, false, "Resize buffer 4096 to [0-9]+ "
                                                              "wexlcode/capture/TransportTranslateSink [0-9]+", ""},
      {"a key picture while a start is awaited", &intraBytes, 0, true,
       "Frame Type \\(I-frame   0\\) \\(", "Found first frame"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text, pictures;
    uint32_t firstFlags = 0;
    {
      lumrixtest::StderrCapture log;
      LoggedPicturesSink sink;
      sink.awaitStart = r.awaitStart;
      if (r.room) sink.SetVideoRoom(r.room);
      const std::vector<uint8_t>& ts = *r.ts;
      for (size_t at = 0; at < ts.size(); at += 1316) sink.AddData(ts.data() + at, std::min<size_t>(1316, ts.size() - at));
      sink.FlushStream();
      text = log.text();
      pictures.swap(sink.pictures);
      firstFlags = sink.firstFlags;
      if (r.room) {
        EXPECT_GT(sink.VideoRoom(), r.room);
      }
    }
    EXPECT_TRUE(std::regex_search(text, std::regex(r.wanted))) << text.substr(0, 20000);
    if (*r.unwanted) {
      EXPECT_EQ(text.find(r.unwanted), std::string::npos) << text.substr(0, 20000);
    }
    if (r.awaitStart) {
      EXPECT_TRUE(pictures.empty());
      continue;
    }
    // The picture cut by the splice is left out: the rest is checked.
    if (r.ts == &jumped) {
      EXPECT_NE(text.find("******* Pts Wrap! Frames behind : "), std::string::npos);
      continue;
    }
    // The pictures handed on decode as the source's from a key picture on.
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(firstFlags & wexl::kPicMask, wexl::kPicI);
    pt::TempDir dir;
    const std::string raw = dir.file("pictures.h264"), source = dir.file("source.ts");
    pt::writeFile(raw, pictures);
    // A cut stream is compared with the whole one it was cut from.
    if (r.ts != &midGop) pt::writeFile(source, std::string(r.ts->begin(), r.ts->end()));
    const std::vector<std::string> ref = DecodedMd5(r.ts == &midGop ? s_src->ts : source), got = DecodedMd5(raw);
    ASSERT_GE(got.size(), 40u);
    const long at = RunStart(ref, got);
    EXPECT_GE(at, 0) << "the pictures handed on are not one run of ffmpeg's decode";
  }
}

// HEVC sent by ffmpeg as RTP over UDP (loopback) and recorded by wxtCapture to
// .mov and .mp4: an 'hvc1' track that ffprobe reads as the source's size
// and rate, decoding without a complaint to the source's pictures (one
// run of ffmpeg's decode of the source, from a key picture), with the
// source's key pictures where they were.
TEST_F(WxtCapture, HevcOverUdpRecordedToMovAndMp4ThroughWxtCapture)
{
  const std::string src = s_dir->file("hevc.ts");
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                           "-t 6 -map 0:v -map 1:a -c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=25:"
                           "min-keyint=25:bframes=2 -pix_fmt yuv420p -c:a aac -ac 2 -f mpegts '" + src + "'")),
            0);
  const std::vector<std::string> ref = DecodedMd5(src);
  ASSERT_EQ(ref.size(), 150u);
  std::vector<bool> key;
  for (const std::string& l : Lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                                                "-of csv=p=0 '" + src + "'")))
    if (!l.empty()) key.push_back(l[0] == 'K');
  for (const char* ext : {".mov", ".mp4"}) {
    SCOPED_TRACE(ext);
    pt::TempDir dir;
    const int port = lumrixtest::freeLoopbackUdpPort();
    void* h = wxtOpen();
    ASSERT_NE(h, nullptr);
    // The capture's input: RTP over UDP, its default.
    ASSERT_EQ(wxtCapture(h, 1, "127.0.0.1", port, dir.path().c_str(), "clip", ext, "0", "-1", "-1", 0, 0, 1), 0);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return wxtState(h) == WexlSourcePending || wxtState(h) == WexlActive; },
                                    std::chrono::seconds(10)));
    {
      Background sender("exec " + Ffmpeg("-readrate 2 -i '" + src + "' -map 0 -c copy -f rtp_mpegts rtp://127.0.0.1:" +
                                         std::to_string(port)) +
                        " >/dev/null 2>&1");
      EXPECT_EQ(sender.waitExit(), 0);
    }
    wexl::CaptureSink* sink = SinkOf(h);
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->LastDataMs() && kvOSGetMs() - sink->LastDataMs() > 400; }));
    EXPECT_EQ(sink->ErrorCode(), 0);
    ASSERT_EQ(wxtClose(&h), 0);
    const std::string out = dir.file(std::string("clip") + ext);
    EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries "
                          "stream=codec_name,codec_tag_string,width,height,r_frame_rate -of csv=p=0 '" + out + "'"),
              "hevc,hvc1,320,240,25/1\n");
    const std::vector<std::string> got = DecodedMd5(out);
    ASSERT_GE(got.size(), 100u);
    const long at = RunStart(ref, got);
    ASSERT_GE(at, 0) << "the recorded pictures are not one run of the source's decode";
    EXPECT_TRUE(key[size_t(at)]) << "the recording starts at picture " << at << ", not a key picture";
    std::vector<bool> gotKey;
    for (const std::string& l : Lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                                                  "-of csv=p=0 '" + out + "'")))
      if (!l.empty()) gotKey.push_back(l[0] == 'K');
    ASSERT_EQ(gotKey.size(), got.size());
    EXPECT_TRUE(std::equal(gotKey.begin(), gotKey.end(), key.begin() + at)) << "key pictures moved";
    EXPECT_NE(pt::runText("cat '" + dir.file("clip.ackr") + "'").find("<RESULT>0</RESULT>"), std::string::npos);
  }
}

// A capture of each rate with one video packet lost: the discontinuity
// log's timecode type and text follow the rate ffprobe finds, drop-frame
// (';' before the frames) only for 29.97 and 59.94.
TEST_F(WxtCapture, DiscontinuityTimecodesFollowTheStreamsRate)
{
  // HEVC without timing in its parameter sets: only its pictures' times
  // tell the rate, from the second picture on.
  const std::string x264 = "-c:v libx264 -threads 1 -preset veryfast";
  const std::string x265 = "-c:v libx265 -threads 1 -preset ultrafast "
                           "-x265-params vui-timing-info=0:frame-threads=1:pools=none:log-level=error";
  struct Row {
    const char* rate;  // ffmpeg's and ffprobe's
    const std::string& coding;
    char letter;
    char separator;
  } rows[] = {{"25/1", x264, 'P', ':'},       {"30000/1001", x264, 'D', ';'}, {"50/1", x264, 'p', ':'},
              {"60000/1001", x264, 'd', ';'}, {"25/1", x265, 'P', ':'},       {"30000/1001", x265, 'D', ';'},
              {"50/1", x265, 'p', ':'}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.rate) + " " + row.coding);
    const std::string make = Ffmpeg(std::string("-f lavfi -i testsrc2=size=320x240:rate=") + row.rate + " -t 3 " +
                                    row.coding + " -pix_fmt yuv420p -g 25 -bf 0 -fflags +bitexact -f mpegts ");
    const std::string src =
        lumrixtest::madeOnce(make, ".ts", [&](const std::string& p) { return pt::run(make + "'" + p + "'") == 0; });
    ASSERT_FALSE(src.empty());
    // (A transport stream's programme lists its stream too: the first line.)
    ASSERT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" +
                          src + "' | head -1"),
              std::string(row.rate) + "\n");
    const std::vector<uint8_t> ts = pt::readFile(src);
    pt::TempDir dir;
    std::unique_ptr<wexl::CaptureSink> sink(new wexl::CaptureSink(dir.file("clip.ts")));
    // As a network brings them: each picture once the writer took the one
    // before; one video packet that starts no unit is lost halfway.
    const auto pid = [&](size_t at) { return (ts[at + 1] & 0x1F) << 8 | ts[at + 2]; };
    size_t lost = ts.size() / 188 / 2 * 188;
    while (lost + 188 <= ts.size() && (pid(lost) != 256 || (ts[lost + 1] & 0x40) || !(ts[lost + 3] & 0x10)))
      lost += 188;
    ASSERT_LT(lost + 188, ts.size());
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
      if (at == lost) continue;
      sink->AddData(ts.data() + at, 188);
      if (pid(at) == 256 && (ts[at + 1] & 0x40)) {
        ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->QueuedChunks() == 0; }, std::chrono::seconds(20)));
      }
    }
    sink->FlushStream();
    sink->CloseCapture();
    const std::string log = pt::runText("cat '" + dir.file("clip.discontinuities") + "' 2>/dev/null");
    const std::vector<std::string> logged = Lines(log);
    ASSERT_FALSE(logged.empty()) << "no discontinuity logged";
    const std::regex tc(std::string("timecodetype=\"") + row.letter + "\".*>[0-9]{2}:[0-9]{2}:[0-9]{2}" +
                        (row.separator == ';' ? ";" : ":") + "[0-9]{2}</Discontinuity>$");
    for (const std::string& l : logged) EXPECT_TRUE(std::regex_search(l, tc)) << l;
  }
}

// A source whose time stamps jump a minute on (two ffmpeg runs spliced)
// recorded by each capture sink: the jump is an event and a video break in
// the capture's discontinuity log, which the acknowledgement carries, and
// the file holds both runs (ffprobe's picture times before and after it).
TEST_F(WxtCapture, TimeJumpIsAVideoBreakInEveryCapturesLog)
{
  pt::TempDir src;
  const std::string a = src.file("a.ts"), b = src.file("b.ts");
  const std::string make = "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -preset veryfast "
                           "-pix_fmt yuv420p -g 25 -bf 2 -f mpegts ";
  ASSERT_EQ(pt::run(Ffmpeg(make + "-output_ts_offset 20 '" + a + "'")), 0);
  ASSERT_EQ(pt::run(Ffmpeg(make + "-output_ts_offset 80 '" + b + "'")), 0);
  const std::vector<uint8_t> first = pt::readFile(a), second = pt::readFile(b);
  const struct {
    const char* ext;
    const char* written;  // the file the sink writes
    bool decodesSilently;
  } rows[] = {{".ts", "clip.ts", true}, {".mov", "clip.mov", true}, {".mxf", "clip.mxf", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ext);
    pt::TempDir dir;
    const std::string path = dir.file(std::string("clip") + r.ext);
    std::unique_ptr<wexl::CaptureSink> sink;
    if (!strcmp(r.ext, ".ts")) sink.reset(new wexl::CaptureSink(path));
    else if (!strcmp(r.ext, ".mov")) sink.reset(new wexl::QuickTimeCaptureSink(path));
    else sink.reset(new wexl::MxfCaptureSink(path));
    const auto feed = [&](const std::vector<uint8_t>& ts) {
      for (size_t at = 0; at < ts.size(); at += 1316) sink->AddData(ts.data() + at, std::min<size_t>(1316, ts.size() - at));
    };
    feed(first);
    // The log keeps records once a capture has pictures in its file.
    ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->FramesWritten() >= 40; }, std::chrono::seconds(60)));
    feed(second);
    sink->FlushStream();
    sink->CloseCapture();
    EXPECT_EQ(sink->ErrorCode(), 0);
    bool told = false;
    int64_t seq = 0, ms = 0;
    int32_t value = 0;
    char text[wexl::kEventTextBytes];
    while (sink->GetEventInfo(&seq, &ms, text, &value) == 1) told = told || strstr(text, "Pts discontinuity -  Video (");
    EXPECT_TRUE(told) << "no event of the jump";
    const std::vector<std::string> logged = Lines(pt::runText("cat '" + dir.file("clip.discontinuities") + "' 2>/dev/null"));
    // The splice also breaks the packets' continuity: that is a record of
    // its own.
    const std::regex jump("^       <Discontinuity type=\"video\" duration=\"[0-9]+ms\" .* "
                          "comment=\"Pts discontinuity -  Video \\(2[1-3]\\.[0-9]{4} - 8[0-3]\\.[0-9]{4}\\) Audio");
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [&](const std::string& l) { return std::regex_search(l, jump); }),
              1L)
        << pt::runText("cat '" + dir.file("clip.discontinuities") + "' 2>/dev/null");
    const std::string doc = pt::runText("cat '" + dir.file("clip.ackr") + "'");
    EXPECT_NE(doc.find("<DISCONTINUITIES>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<RESULT>0</RESULT>"), std::string::npos) << doc;
    if (lumrixtest::haveTool("xmllint")) {
      EXPECT_EQ(pt::run("xmllint --noout '" + dir.file("clip.ackr") + "'"), 0);
    }
    // Both runs are in the file: ffprobe reads pictures from each.
    const std::string out = dir.file(r.written);
    // (A movie times its pictures by their count: the picture before the
    // break is held, or the new run's key picture would share its time
    // with the old run's last reordered one.)
    if (r.decodesSilently) {
      EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
    }
    EXPECT_GE(DecodedMd5(out).size(), 90u);
  }
}

// SMPTE 302M of 20 and 24 bits recorded to MOV and MXF keeps every bit: the
// pairs' tracks are "in24" in the movie (ffprobe: pcm_s24be), 24-bit AES3
// in the MXF file (pcm_s24le), and each equals ffmpeg's 32-bit decode of
// its pair of the source exactly (a 20-bit source's low four bits stay 0,
// as ffmpeg's): in the movie from the first sound unit at or after the
// first picture's decoding time, in MXF from the first picture's time. A
// 16-bit AAC stream beside it sits exactly in its 24-bit track (within 1
// LSB of ffmpeg's 16-bit decode).
namespace {

std::vector<int32_t> DecodedPair32(const std::string& path, int stream, int pair)
{
  const std::string a = "a:" + std::to_string(stream);
  const int channels = atoi(pt::runText("ffprobe -v error -select_streams " + a +
                                        " -show_entries stream=channels -of csv=p=0 '" + path + "'")
                                .c_str());
  if (channels < 2 * pair + 2) return {};
  const std::string b = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + a + " -f s32le -");
  const size_t frames = b.size() / (4 * size_t(channels));
  std::vector<int32_t> all(frames * size_t(channels)), s(frames * 2);
  if (!all.empty()) memcpy(all.data(), b.data(), all.size() * 4);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) s[2 * i + size_t(c)] = all[i * size_t(channels) + size_t(2 * pair + c)];
  return s;
}

}  // namespace

TEST_F(WxtCapture, Deep302mSoundIsRecordedWholeToMovAndMxf)
{
  const struct {
    const char* name;
    const char* codec;
    uint32_t bits;
  } rows[] = {{"s302m24", "-c:a:0 s302m -strict -2 -sample_fmt:a:0 s32", 24},
              {"s302m20", "-c:a:0 s302m -strict -2 -sample_fmt:a:0 s32 -bits_per_raw_sample:a:0 20", 20}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    pt::TempDir dir;
    const std::string src = dir.file(std::string(r.name) + ".ts");
    // Sweeps at levels that use the low bits, four channels; AAC beside.
    ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 4 -i testsrc2=size=160x120:rate=25 -f lavfi -t 4 -i "
                             "'aevalsrc=0.31*sin(2*PI*(200+40*t)*t)|0.27*sin(2*PI*(350+65*t)*t)|"
                             "0.0007*sin(2*PI*(500+30*t)*t)|0.19*sin(2*PI*(90+20*t)*t):s=48000:c=quad' " +
                             ToneChannels(2, "stereo") +
                             "-map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 " +
                             r.codec + " -c:a:1 aac -f mpegts '" + src + "'")),
              0);
    ASSERT_EQ(pt::runText("ffprobe -v error -select_streams a:0 -show_entries stream=bits_per_raw_sample -of "
                          "csv=p=0 '" + src + "' | head -1"),
              std::to_string(r.bits) + "\n");
    for (const bool mxf : {false, true}) {
    SCOPED_TRACE(mxf ? "mxf" : "mov");
    const std::string out = dir.file(std::string(r.name) + (mxf ? ".mxf" : ".mov"));
    {
      std::unique_ptr<wexl::CaptureSink> sink;
      if (mxf) sink.reset(new wexl::MxfCaptureSink(out));
      else sink.reset(new wexl::QuickTimeCaptureSink(out));
      FeedInDatagrams(sink.get(), pt::readFile(src));
      sink->CloseCapture();
      EXPECT_EQ(sink->ErrorCode(), 0);
      EXPECT_EQ(sink->AudioStreamBits(0), r.bits);
    }
    EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels "
                          "-of csv=p=0 '" + out + "'"),
              mxf ? "pcm_s24le,2\npcm_s24le,2\npcm_s24le,2\n" : "pcm_s24be,2\npcm_s24be,2\npcm_s24be,2\n");
    if (!mxf) {
      EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=codec_tag_string -of csv=p=0 '" +
                            out + "'"),
                "in24\nin24\nin24\n");
    }
    for (int k = 0; k < 2; ++k) {
      const std::string a = "a:" + std::to_string(k);
      const double from = mxf ? StartTime(src, "v:0")
                              : FirstPacketTime(src, a.c_str(), "pts_time", FirstPacketTime(src, "v:0", "dts_time"));
      const long shift = lround((from - StartTime(src, a.c_str())) * 48000);
      for (int p = 0; p < (k == 0 ? 2 : 1); ++p) {
        const int track = k == 0 ? p : 2;
        SCOPED_TRACE("stream " + std::to_string(k) + " pair " + std::to_string(p));
        if (k == 0) {
          const std::vector<int32_t> ref = DecodedPair32(src, 0, p), got = DecodedPair32(out, track, 0);
          const size_t overlap = std::min(got.size() / 2, ref.size() / 2 - size_t(std::max(shift, 0L)));
          ASSERT_GT(overlap, 48000u);
          long first = -1;
          for (size_t i = 0; i < overlap * 2 && first < 0; ++i)
            if (got[i] != ref[i + size_t(shift) * 2]) first = long(i / 2);
          EXPECT_EQ(first, -1) << "shift " << shift;
          // The low bits are there (a 16-bit track would hold none).
          EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](int32_t v) { return (v & 0xFF00) != 0; }));
          if (r.bits == 20) {
            EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int32_t v) { return (v & 0xFFF) == 0; }));
          }
        } else {
          const std::vector<int16_t> ref = DecodedPair(src, 1, 0), got = DecodedSound(out, track);
          const size_t overlap = std::min(got.size() / 2, ref.size() / 2 - size_t(std::max(shift, 0L)));
          ASSERT_GT(overlap, 48000u);
          EXPECT_EQ(FirstSoundDifference(ref, got, shift, 0, overlap - 2048, 1), -1) << "shift " << shift;
        }
      }
    }
    }
  }
}

// 20- and 24-bit SMPTE 302M through wxtGetFrame with 32-bit output: each
// pair's samples are ffmpeg's 32-bit decode of its channels bit for bit
// (the low bits there), as the host's stream thread takes them.
TEST(WxtPairs, DeepPcmThroughWxtGetFrameIsWholeIn32BitSamples)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("s302m24.ts");
  ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -t 6 -i testsrc2=size=160x120:rate=25 " + SweepChannels(4, 200, "quad") +
                           "-map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 "
                           "-c:a s302m -strict -2 -sample_fmt s32 -f mpegts '" + src + "'")),
            0);
  std::vector<int32_t> ref[2];
  for (int g = 0; g < 2; ++g) {
    ref[g] = DecodedPair32(src, 0, g);
    ASSERT_GT(ref[g].size(), size_t(48000) * 2 * 5) << "pair " << g;
  }
  const int port = lumrixtest::freeLoopbackUdpPort();
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(wxtSetOutput(h, 0x32767579u /* yuv2 */, 32), 0);
  ASSERT_EQ(wxtSetInputStream(h, 2, "127.0.0.1", port, ""), 0);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return SinkOf(h) != nullptr; }, std::chrono::seconds(10)));
  Background sender("exec " + Ffmpeg("-readrate 2 -i '" + src + "' -map 0 -c copy -f mpegts 'udp://127.0.0.1:" +
                                     std::to_string(port) + "?pkt_size=1316'") + " >/dev/null 2>&1");
  std::atomic<bool> sent{false};
  std::thread waiter([&] {
    sender.waitExit();
    sent = true;
  });
  std::vector<int32_t> got[2];
  uint32_t idle = 0;
  while (idle < 500) {
    bool any = false;
    DFRAME* f = nullptr;
    if (wxtGetFrame(h, 1, 0, &f) == 0 && f) {
      DFrameMem(DFM_FREE, 0, 0, &f);
      any = true;
    }
    for (int g = 0; g < 2; ++g) {
      f = nullptr;
      if (wxtGetFrame(h, 0, g, &f) != 0 || !f) continue;
      EXPECT_EQ(f->length, 1920u * 8);
      const int32_t* s = reinterpret_cast<const int32_t*>(f->data);
      got[g].insert(got[g].end(), s, s + f->length / 4);
      DFrameMem(DFM_FREE, 0, 0, &f);
      any = true;
    }
    if (!any) {
      kvOSSleep(2);
      if (sent) ++idle;
    }
  }
  waiter.join();
  EXPECT_EQ(SinkOf(h)->AudioStreamBits(0), 24u);
  EXPECT_EQ(wxtStop(h), 0);
  wxtClose(&h);
  long start[2];
  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE("pair " + std::to_string(g));
    start[g] = ExpectPairIsFfmpegs(ref[g], got[g], 0);
    EXPECT_GE(start[g], 0) << "the pair's sound is nowhere in ffmpeg's decode of its channels";
    // The low bits are there (16-bit sound widened would hold none).
    EXPECT_TRUE(std::any_of(got[g].begin(), got[g].end(), [](int32_t v) { return (v & 0xFF00) != 0; }));
  }
  EXPECT_EQ(start[0], start[1]);
}
