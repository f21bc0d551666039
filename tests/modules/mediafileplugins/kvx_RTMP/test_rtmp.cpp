// kvx_RTMP through the host: mfcopy publishes an ffmpeg-made 720p clip with a
// 1 kHz stereo sine, in real time, to an nginx RTMP server this test starts
// on a free loopback port (its own prefix and configuration, recording
// what it receives). The recording is compared with the source by ffprobe
// and ffmpeg: codecs, format, frame count, PSNR of the pictures, level of
// the sound. Enhanced RTMP is checked in the recorded FLV tags; rtmpdump
// plays the stream back; rtmps goes through a TLS front (socat) with a test
// CA. A server that is not there, or says nothing, fails the copy with a
// message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <math.h>

#include <fstream>
#include <memory>
#include <thread>
#include <sstream>

#include "configscratch.h"
#include "kvcfg.h"
#include "loopbackport.h"
#include "madeonce.h"
#include "packet_md5.h"
#include "plugin_test_util.h"
#include "stderrcapture.h"
#include "testca.h"

namespace {

constexpr int kFrames = 90;
// The long clip: ten seconds, ProRes HQ (the v210 file would be 740 MB).
constexpr int kLongFrames = 300;
constexpr uint32_t kType = 208;

uint16_t freePort() { return lumrixtest::freeLoopbackPort(); }

// A program started in the background, stopped (SIGTERM) and reaped at the
// end.
class Child {
public:
  explicit Child(const std::vector<std::string>& argv)
  {
    m_pid = fork();
    if (m_pid == 0) {
      std::vector<char*> a;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      execvp(a[0], a.data());
      _exit(127);
    }
  }
  ~Child() { stop(); }
  bool alive()
  {
    int st = 0;
    if (m_pid > 0 && waitpid(m_pid, &st, WNOHANG) == m_pid) m_pid = -1;
    return m_pid > 0;
  }
  // Waits for the program to end by itself; its exit status.
  int wait()
  {
    int st = 0;
    if (m_pid <= 0 || waitpid(m_pid, &st, 0) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void stop()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }

private:
  pid_t m_pid = -1;
};

// Waits until a loopback port accepts, while the program behind it lives.
bool waitAccepting(Child& c, uint16_t port)
{
  for (int i = 0; i < 2000 && c.alive(); ++i) {
    if (lumrixtest::loopbackAccepts(port)) return true;
    usleep(5000);
  }
  return false;
}

// Output and standard error of a command, with its exit status.
int runAll(const std::string& cmd, std::string* text)
{
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text->append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Each picture of a recording against the source's of the same place (the
// recording's times are whole ms, so frames are numbered): at least 35 dB.
void expectPicturesNearTheSource(const std::string& rec, const std::string& src)
{
  std::string psnr;
  runAll("ffmpeg -nostdin -i '" + rec + "' -i '" + src +
           "' -lavfi '[0:v]format=yuv420p,settb=1/30,setpts=N[a];[1:v]format=yuv420p,settb=1/30,setpts=N[b];"
           "[a][b]psnr' -f null -",
         &psnr);
  const size_t p = psnr.find("min:");
  ASSERT_NE(p, std::string::npos) << psnr;
  EXPECT_GE(atof(psnr.c_str() + p + 4), 35.0) << psnr.substr(psnr.rfind("PSNR"));
}

std::string fileText(const std::string& path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An nginx with the RTMP module, in a folder of its own, recording every
// stream published to application "live". Its relay passes on pictures
// whatever their tag (wait_key off: Enhanced RTMP key pictures are not
// legacy ones) and the publisher's onMetaData as sent (meta copy), and
// tells players when a publisher stops (play_restart). Application
// "closed" refuses every publisher.
class RtmpServer {
public:
  explicit RtmpServer(const pt::TempDir& dir) : m_dir(dir.path())
  {
    port = freePort();
    const std::string conf = m_dir + "/nginx.conf";
    mkdir((m_dir + "/logs").c_str(), 0700);
    mkdir((m_dir + "/rec").c_str(), 0700);
    std::ofstream c(conf);
    c << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
         "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << m_dir << "/nginx.pid;\nerror_log " << m_dir << "/logs/error.log info;\n"
      << "events { worker_connections 64; }\n"
      << "rtmp { server { listen 127.0.0.1:" << port << ";\n"
      << "  application live { live on; wait_key off; play_restart on; meta copy; record all; record_unique off; record_path " << m_dir << "/rec; }\n"
      << "  application closed { live on; deny publish all; } } }\n";
    c.close();
    m_nginx.reset(new Child({"nginx", "-p", m_dir, "-c", conf, "-e", m_dir + "/logs/error.log"}));
    ready = waitAccepting(*m_nginx, port);
  }
  std::string recording(const std::string& name) const { return m_dir + "/rec/" + name + ".flv"; }
  std::string log() const { return fileText(m_dir + "/logs/error.log"); }
  // The recording is complete once nginx has seen the publisher go.
  bool waitDisconnect(size_t count) const
  {
    for (int i = 0; i < 2000; ++i) {
      const std::string l = log();
      size_t n = 0;
      for (size_t p = l.find(" disconnect,"); p != std::string::npos; p = l.find(" disconnect,", p + 1)) ++n;
      if (n >= count) return true;
      usleep(5000);
    }
    return false;
  }

  // Waits for a log line (a player's arrival, say).
  bool waitLog(const std::string& text) const
  {
    for (int i = 0; i < 2000; ++i) {
      if (log().find(text) != std::string::npos) return true;
      usleep(5000);
    }
    return false;
  }

  uint16_t port = 0;
  bool ready = false;

private:
  std::string m_dir;
  std::unique_ptr<Child> m_nginx;
};

// The tags of an FLV file: type (8 audio, 9 video, 18 data), time and body.
struct FlvTag {
  uint8_t type;
  uint32_t time;
  std::vector<uint8_t> body;
};

std::vector<FlvTag> flvTags(const std::string& path)
{
  std::vector<FlvTag> tags;
  const std::string d = fileText(path);
  if (d.size() < 13 || d.compare(0, 3, "FLV") != 0) return tags;
  auto b = [&](size_t i) { return uint32_t(uint8_t(d[i])); };
  size_t p = (b(5) << 24 | b(6) << 16 | b(7) << 8 | b(8)) + 4;
  while (p + 11 <= d.size()) {
    const uint32_t size = b(p + 1) << 16 | b(p + 2) << 8 | b(p + 3);
    if (p + 11 + size > d.size()) break;
    FlvTag t;
    t.type = uint8_t(b(p) & 0x1F);
    t.time = (b(p + 4) << 16 | b(p + 5) << 8 | b(p + 6)) | b(p + 7) << 24;
    t.body.assign(d.begin() + long(p + 11), d.begin() + long(p + 11 + size));
    tags.push_back(std::move(t));
    p += 11 + size + 4;
  }
  return tags;
}

// A number (or boolean) of the first onMetaData tag; NAN when absent.
double metaValue(const std::vector<FlvTag>& tags, const std::string& key)
{
  for (const FlvTag& t : tags) {
    if (t.type != 18) continue;
    const std::vector<uint8_t>& b = t.body;
    for (size_t i = 2; i + key.size() + 2 <= b.size(); ++i) {
      if (b[i - 2] != 0 || b[i - 1] != key.size() || memcmp(&b[i], key.data(), key.size()) != 0) continue;
      const size_t v = i + key.size();
      if (b[v] == 1 && v + 1 < b.size()) return b[v + 1];
      if (b[v] != 0 || v + 9 > b.size()) continue;
      uint64_t bits = 0;
      for (size_t k = 1; k <= 8; ++k) bits = bits << 8 | b[v + k];
      double d;
      memcpy(&d, &bits, 8);
      return d;
    }
    break;
  }
  return NAN;
}

// onMetaData as the publisher sent it for the test clip.
void expectMetadata(const std::vector<FlvTag>& tags, bool enhanced)
{
  EXPECT_EQ(metaValue(tags, "width"), 1280);
  EXPECT_EQ(metaValue(tags, "height"), 720);
  EXPECT_DOUBLE_EQ(metaValue(tags, "framerate"), 30000.0 / 1001);
  EXPECT_EQ(metaValue(tags, "videocodecid"), enhanced ? 1635148593.0 : 7.0);
  EXPECT_EQ(metaValue(tags, "audiocodecid"), enhanced ? 1836069985.0 : 10.0);
  EXPECT_EQ(metaValue(tags, "audiosamplerate"), 48000);
  EXPECT_EQ(metaValue(tags, "audiosamplesize"), 16);
  EXPECT_EQ(metaValue(tags, "stereo"), 1);
}

std::string fourCc(const FlvTag& t)
{
  return t.body.size() >= 5 ? std::string(t.body.begin() + 1, t.body.begin() + 5) : std::string();
}

bool haveNginxRtmp()
{
  return pt::haveFfmpeg() && pt::run("command -v nginx >/dev/null && test -f /usr/lib/nginx/modules/ngx_rtmp_module.so") == 0;
}

// A live publisher, at twice the pictures' rate: the stream's times are
// the clip's, and the server takes it as fast.
std::string mfcopy(const std::string& src, const std::string& url, const std::string& options = std::string())
{
  return "'" + pt::toolPath("mfcopy") + "' -re -speed 2 -i -u yuv2 -v X264 -b 16 " + options + " '" + src + "' '" + url + "' " +
         std::to_string(kType);
}

std::string probe(const std::string& file, const char* stream, const char* entries)
{
  return pt::runText("ffprobe -v error -select_streams " + std::string(stream) + " -count_packets -show_entries stream=" +
                     entries + " -of default=nw=1 '" + file + "'");
}

double firstTime(const std::string& file, const char* stream)
{
  const std::string t = pt::runText("ffprobe -v error -select_streams " + std::string(stream) +
                                    " -read_intervals %+#1 -show_entries packet=pts_time -of csv=p=0 '" + file + "'");
  return atof(t.c_str());
}

// RMS level (dB) of the first channel, by ffmpeg's astats.
double rmsLevel(const std::string& file)
{
  std::string text;
  runAll("ffmpeg -nostdin -i '" + file + "' -map 0:a -af astats=measure_overall=none:measure_perchannel=RMS_level -f null -",
         &text);
  const size_t p = text.find("RMS level dB:");
  return p == std::string::npos ? -1000 : atof(text.c_str() + p + 13);
}

class RtmpPublish : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!haveNginxRtmp()) return;
    // mfcopy takes the plug-in's settings from this store; its log comes
    // to its standard error.
    s_config = lumrixtest::freshConfig("lumrix_rtmp");
    setenv("LUMRIX_LOG_STDERR", "1", 1);
    s_dir = new pt::TempDir;
    s_src = s_dir->file("src.mov");
    if (!madeByFfmpeg("-f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -f lavfi -i "
                      "sine=frequency=1000:sample_rate=48000 -ac 2 -t " + std::to_string(kFrames * 1.001 / 30) +
                      " -c:v v210 -c:a pcm_s16le",
                      s_src))
      s_src.clear();
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
    lumrixtest::removeConfig(s_config);
  }
  void SetUp() override
  {
    if (!haveNginxRtmp() || s_src.empty()) PT_SKIP_WITHOUT_TOOL() << "nginx with the RTMP module, or ffmpeg";
  }

  // ffmpeg's file of `args` at `path`, made once a run (the long clip's
  // ProRes coding is some 18 processor-seconds).
  static bool madeByFfmpeg(const std::string& args, const std::string& path)
  {
    return lumrixtest::madeOnceAt("ffmpeg -nostdin -y " + args, path, [&](const std::string& to) {
      return pt::run("ffmpeg -nostdin -y " + args + " '" + to + "'") == 0;
    });
  }

  // The long clip, made for the tests that take it.
  static const std::string& longClip()
  {
    if (s_long.empty()) {
      const std::string path = s_dir->file("long.mov");
      if (madeByFfmpeg("-f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -f lavfi -i "
                       "sine=frequency=1000:sample_rate=48000 -ac 2 -t " + std::to_string(kLongFrames * 1.001 / 30) +
                       " -c:v prores_ks -profile:v 3 -c:a pcm_s16le",
                       path))
        s_long = path;
    }
    return s_long;
  }

  static void setting(const char* name, uint32_t on)
  {
    ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\RTMP", name, &on, 1), 0);
    ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  }
  static void setCaFile(const std::string& path)
  {
    ASSERT_EQ(kvCFGValueString(-1, "Brantor\\PlugIns\\RTMP", "RtmpsCaFile", const_cast<char*>(path.c_str()), nullptr, 1), 0);
    ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  }
  static void setForce44k(uint32_t on) { setting("dwForce44khzAudio", on); }

  // Publishes the clip while rtmpdump plays what the server relays into an
  // FLV file of its own (in dir). rtmpdump has asked for the stream before
  // the publisher connects, and ends at the NetStream.Play.Stop the server
  // sends when the publisher goes (play_restart). The file, or empty when
  // a step failed (said in *out).
  static std::string publishAndPlay(const pt::TempDir& dir, const std::string& key, std::string* out)
  {
    RtmpServer server(dir);
    if (!server.ready) {
      *out = server.log();
      return std::string();
    }
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live/" + key;
    const std::string file = dir.file("played.flv");
    Child player({"timeout", "60", "rtmpdump", "-q", "-v", "-r", url, "-o", file});
    if (!server.waitLog("play: name='" + key + "'")) {
      *out = "rtmpdump did not ask for the stream\n" + server.log();
      return std::string();
    }
    const int status = runAll(mfcopy(s_src, url), out);
    const int played = player.wait();
    *out += "\nrtmpdump exit status " + std::to_string(played);
    return status == 0 ? file : std::string();
  }

  static pt::TempDir* s_dir;
  static std::string s_src, s_long;
  static std::string s_config;
};
pt::TempDir* RtmpPublish::s_dir = nullptr;
std::string RtmpPublish::s_src;
std::string RtmpPublish::s_long;
std::string RtmpPublish::s_config;

TEST_F(RtmpPublish, RecordingMatchesTheSource)
{
  const std::string& clip = longClip();
  ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the long clip";
  pt::TempDir dir;
  RtmpServer server(dir);
  ASSERT_TRUE(server.ready) << server.log();
  std::string out;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live/k";
  ASSERT_EQ(runAll(mfcopy(clip, url), &out), 0) << out;
  ASSERT_TRUE(server.waitDisconnect(1)) << server.log();
  // The stream key is not logged.
  EXPECT_EQ(out.find("/live/k"), std::string::npos) << out;
  EXPECT_NE(out.find("/live/****"), std::string::npos) << out;

  const std::string rec = server.recording("k");
  EXPECT_EQ(probe(rec, "v", "codec_name,profile,width,height,r_frame_rate,nb_read_packets"),
            "codec_name=h264\nprofile=High\nwidth=1280\nheight=720\nr_frame_rate=30000/1001\nnb_read_packets=" +
              std::to_string(kLongFrames) + "\n");
  EXPECT_EQ(probe(rec, "a", "codec_name,profile,sample_rate,channels"),
            "codec_name=aac\nprofile=LC\nsample_rate=48000\nchannels=2\n");
  // Sound starts with the pictures and lasts as long: what the encoder
  // held at the close went out too.
  EXPECT_NEAR(firstTime(rec, "a"), firstTime(rec, "v"), 0.05);
  const double soundSeconds = atof(probe(rec, "a", "nb_read_packets").substr(16).c_str()) * 1024 / 48000;
  EXPECT_GE(soundSeconds, kLongFrames * 1.001 / 30 - 0.025);

  ASSERT_NO_FATAL_FAILURE(expectPicturesNearTheSource(rec, clip));
  // The sine arrives at its level.
  const double want = rmsLevel(clip), got = rmsLevel(rec);
  EXPECT_GT(want, -30.0);
  EXPECT_NEAR(got, want, 1.0);
}

// dwForce44khzAudio: the sound is converted to 44.1 kHz, so the tone keeps
// its pitch and the sound its length.
TEST_F(RtmpPublish, Force44kConvertsTheSound)
{
  pt::TempDir dir;
  RtmpServer server(dir);
  ASSERT_TRUE(server.ready) << server.log();
  setForce44k(1);
  std::string out;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live/k44";
  const int status = runAll(mfcopy(s_src, url), &out);
  setForce44k(0);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(server.waitDisconnect(1)) << server.log();
  const std::string rec = server.recording("k44");
  EXPECT_EQ(probe(rec, "a", "codec_name,sample_rate,channels"), "codec_name=aac\nsample_rate=44100\nchannels=2\n");
  // The tone's period in samples at 44.1 kHz: 44.1 samples for 1 kHz, so
  // zero crossings of one channel number about 2000 a second.
  std::vector<uint8_t> pcm;
  pt::run("ffmpeg -nostdin -i '" + rec + "' -map 0:a -ac 1 -f s16le -", &pcm);
  ASSERT_GT(pcm.size(), 44100u * 2);
  const size_t samples = pcm.size() / 2;
  size_t crossings = 0;
  int16_t prev = 0;
  for (size_t i = 0; i < samples; ++i) {
    int16_t v;
    memcpy(&v, &pcm[i * 2], 2);
    if (i && ((prev < 0) != (v < 0))) ++crossings;
    prev = v;
  }
  const double seconds = double(samples) / 44100.0;
  EXPECT_NEAR(seconds, kFrames * 1.001 / 30, 0.15);
  EXPECT_NEAR(crossings / seconds, 2000.0, 40.0);
}

TEST_F(RtmpPublish, NoServerFailsTheCopyWithAMessage)
{
  std::string out;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(freePort()) + "/live/secret";
  EXPECT_NE(runAll(mfcopy(s_src, url), &out), 0);
  EXPECT_NE(out.find("RTMP: failed to connect and publish to 'rtmp://127.0.0.1:"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

// A server that takes the connection and never answers: the handshake
// gives up after its deadline and the copy fails instead of hanging.
TEST_F(RtmpPublish, SilentServerFailsTheCopy)
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 4), 0);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  std::string out;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live/k";
  // The connection step's deadline at its least, not the default 5 s.
  setting("dwConnectTimeoutMs", 1000);
  EXPECT_NE(runAll("timeout 60 " + mfcopy(s_src, url), &out), 0);
  setting("dwConnectTimeoutMs", 0);
  close(s);
  EXPECT_NE(out.find("RTMP: failed to connect and publish to"), std::string::npos) << out;
  EXPECT_NE(out.find("no answer"), std::string::npos) << out;
}

}  // namespace

namespace {

// Enhanced RTMP: every media tag carries its FourCC, 'avc1' for the
// pictures, 'mp4a' for the sound; the pictures are all there, the first a
// key picture after one sequence start. nginx's recorder waits for a
// legacy key picture and so keeps none of these; its live relay passes
// them on untouched, so the tags are read from what rtmpdump plays.
TEST_F(RtmpPublish, EnhancedRecordingHoldsFourCcTags)
{
  if (!lumrixtest::haveTool("rtmpdump")) PT_SKIP_WITHOUT_TOOL() << "rtmpdump";
  setting("dwEnhancedRTMP", 1);
  std::string out;
  pt::TempDir dir;
  const std::string file = publishAndPlay(dir, "ke", &out);
  setting("dwEnhancedRTMP", 0);
  ASSERT_FALSE(file.empty()) << out;
  EXPECT_NE(out.find("using Enhanced RTMP AVC/AAC signaling"), std::string::npos) << out;
  const std::vector<FlvTag> tags = flvTags(file);
  int videoStarts = 0, pictures = 0, soundStarts = 0, sounds = 0, legacy = 0;
  bool firstKey = false;
  for (const FlvTag& t : tags) {
    if (t.type == 9 && !t.body.empty()) {
      const uint8_t b = t.body[0];
      if (!(b & 0x80) || fourCc(t) != "avc1") {
        ++legacy;
        continue;
      }
      if ((b & 0x0F) == 0) ++videoStarts;
      if ((b & 0x0F) == 1) {
        if (!pictures) firstKey = ((b >> 4) & 7) == 1;
        ++pictures;
      }
    } else if (t.type == 8 && !t.body.empty()) {
      if ((t.body[0] >> 4) != 9 || fourCc(t) != "mp4a") {
        ++legacy;
        continue;
      }
      if ((t.body[0] & 0x0F) == 0) ++soundStarts;
      if ((t.body[0] & 0x0F) == 1) ++sounds;
    }
  }
  EXPECT_EQ(legacy, 0);
  EXPECT_EQ(videoStarts, 1);
  EXPECT_EQ(pictures, kFrames);
  EXPECT_TRUE(firstKey);
  EXPECT_EQ(soundStarts, 1);
  expectMetadata(tags, true);
  // Sound through to the last picture: 1024 samples a frame at 48 kHz.
  EXPECT_GE(sounds * 1024.0 / 48000, (kFrames - 1) * 1.001 / 30);
}

}  // namespace

namespace {

// rtmpdump plays the published stream back: H.264 and AAC, and every
// picture decodes to what the server's own recording decodes to.
TEST_F(RtmpPublish, RtmpdumpPlaysTheStreamBack)
{
  if (!lumrixtest::haveTool("rtmpdump")) PT_SKIP_WITHOUT_TOOL() << "rtmpdump";
  pt::TempDir dir;
  std::string out;
  const std::string file = publishAndPlay(dir, "kp", &out);
  ASSERT_FALSE(file.empty()) << out;
  EXPECT_EQ(probe(file, "v", "codec_name,width,height,nb_read_packets"),
            "codec_name=h264\nwidth=1280\nheight=720\nnb_read_packets=" + std::to_string(kFrames) + "\n");
  EXPECT_EQ(probe(file, "a", "codec_name,sample_rate,channels"), "codec_name=aac\nsample_rate=48000\nchannels=2\n");
  const std::string rec = dir.path() + "/rec/kp.flv";
  const auto md5s = [](const std::string& f) {
    return pt::runText("ffmpeg -nostdin -v error -i '" + f + "' -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6");
  };
  const std::string played = md5s(file), recorded = md5s(rec);
  EXPECT_EQ(std::count(played.begin(), played.end(), '\n'), kFrames);
  EXPECT_EQ(played, recorded);
  expectMetadata(flvTags(file), false);
}

}  // namespace

namespace {

// rtmps through a TLS front (socat) before the server, its certificate
// signed by a test CA: trusting that CA (RtmpsCaFile) publishes; without it
// the certificate is refused with a clear message and nothing is sent.
TEST_F(RtmpPublish, RtmpsPublishesOnlyToATrustedServer)
{
  if (!lumrixtest::haveTool("socat") || !lumrixtest::haveTool("openssl"))
    PT_SKIP_WITHOUT_TOOL() << "socat and openssl";
  pt::TempDir dir;
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(dir.path()));
  RtmpServer server(dir);
  ASSERT_TRUE(server.ready) << server.log();
  const uint16_t tlsPort = freePort();
  Child front({"socat", "OPENSSL-LISTEN:" + std::to_string(tlsPort) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                          dir.file("server.pem") + ",key=" + dir.file("server.key") + ",verify=0",
               "TCP:127.0.0.1:" + std::to_string(server.port)});
  ASSERT_TRUE(waitAccepting(front, tlsPort));
  struct Row {
    const char* key;
    bool trusted;
  };
  for (const Row& row : {Row{"untrusted", false}, Row{"trusted", true}}) {
    SCOPED_TRACE(row.key);
    setCaFile(row.trusted ? dir.file("ca.pem") : std::string());
    std::string out;
    const std::string url = "rtmps://127.0.0.1:" + std::to_string(tlsPort) + "/live/" + row.key;
    const int status = runAll(mfcopy(s_src, url), &out);
    if (!row.trusted) {
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find("RTMP: failed to connect and publish to 'rtmps://127.0.0.1:"), std::string::npos) << out;
      EXPECT_NE(out.find("certificate is not trusted"), std::string::npos) << out;
      EXPECT_FALSE(lumrixtest::exists(server.recording(row.key)));
      continue;
    }
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(server.waitDisconnect(1)) << server.log();
    const std::string rec = server.recording(row.key);
    EXPECT_EQ(probe(rec, "v", "codec_name,width,height,nb_read_packets"),
              "codec_name=h264\nwidth=1280\nheight=720\nnb_read_packets=" + std::to_string(kFrames) + "\n");
    EXPECT_EQ(probe(rec, "a", "codec_name,sample_rate,channels"), "codec_name=aac\nsample_rate=48000\nchannels=2\n");
  }
  setCaFile(std::string());
}

}  // namespace

namespace {

// The reading side through the host: mfOpen of an rtmp:// name plays the
// stream (ffmpeg publishes an H.264 FLV to the server in real time) and
// every picture read equals ffmpeg's decode of that FLV, as 4:2:2 UYVY
// whose chroma lines each repeat a line of the 4:2:0 decode.
TEST_F(RtmpPublish, ReadingThroughTheHostGivesFfmpegsPictures)
{
  constexpr int kW = 640, kH = 360, kRead = 60;
  pt::TempDir dir;
  const std::string flv = dir.file("src.flv");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=30000/1001 -frames:v " +
                    std::to_string(kRead) + " -c:v libx264 -g 30 -pix_fmt yuv420p -f flv '" + flv + "'"),
            0);
  std::vector<uint8_t> yuv;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + flv + "' -f rawvideo -pix_fmt yuv420p -", &yuv), 0);
  const size_t frameBytes = size_t(kW) * kH * 3 / 2;
  ASSERT_EQ(yuv.size(), frameBytes * kRead);

  RtmpServer server(dir);
  ASSERT_TRUE(server.ready) << server.log();
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live/kr";
  MFHANDLE h = nullptr;
  // Open plays the stream and waits for its first picture.
  std::thread opener(
    [&] { h = mfOpen(url.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType); });
  const bool playing = server.waitLog("play: name='kr'");
  Child publisher({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", flv, "-c", "copy", "-f", "flv", url});
  opener.join();
  ASSERT_TRUE(playing) << server.log();
  ASSERT_NE(h, nullptr);
  XJQVIDEO vid{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr), 0u);
  EXPECT_EQ(vid.bmi.width, kW);
  EXPECT_EQ(abs(vid.bmi.height), kH);
  EXPECT_EQ(vid.bmi.compression, 0x32767579u) << "the system's '2vuy'";
  EXPECT_EQ(vid.rate, 30000u);
  EXPECT_EQ(vid.scale, 1001u);
  int equal = 0;
  for (int n = 0; n < kRead; ++n) {
    pt::RawFrame v(uint32_t(kW) * kH * 2);
    ASSERT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr), 0u) << "picture " << n;
    ASSERT_EQ(v.rec.length, uint32_t(kW) * kH * 2);
    const uint8_t* Y = yuv.data() + frameBytes * size_t(n);
    const uint8_t* U = Y + kW * kH;
    const uint8_t* V = U + kW * kH / 4;
    bool same = true;
    for (int y = 0; y < kH && same; ++y)
      for (int x = 0; x < kW; x += 2) {
        const uint8_t* p = v.rec.data + (size_t(y) * kW + x) * 2;
        const size_t c = size_t(y / 2) * (kW / 2) + x / 2;
        if (p[0] != U[c] || p[1] != Y[y * kW + x] || p[2] != V[c] || p[3] != Y[y * kW + x + 1]) {
          same = false;
          break;
        }
      }
    EXPECT_TRUE(same) << "picture " << n;
    equal += same;
  }
  EXPECT_EQ(equal, kRead);
  EXPECT_EQ(mfClose(&h), 0u);
  publisher.wait();
}

// Nothing to play: the open fails within its limit, with a message.
TEST_F(RtmpPublish, ReadingFromNoServerFailsTheOpen)
{
  const std::string server = "rtmp://127.0.0.1:" + std::to_string(freePort()) + "/live/";
  const std::string url = server + "secretkey";
  lumrixtest::StderrCapture log;
  MFHANDLE h = mfOpen(url.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
  log.restore();
  EXPECT_EQ(h, nullptr);
  mfClose(&h);
  // The operator's line, with the stream key masked.
  EXPECT_NE(log.text().find("Couldn't connect to URL: " + server + "****"), std::string::npos) << log.text();
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("librtmp: ") != std::string::npos || line.find("RTMP: ") != std::string::npos) {
      EXPECT_EQ(line.find("secretkey"), std::string::npos) << line;
    }
  }
}

}  // namespace

namespace {

// Another server: FFmpeg's own RTMP listener, copying what it receives into
// an FLV file.
class FfmpegListener {
public:
  explicit FfmpegListener(const pt::TempDir& dir)
      : port(freePort()), url("rtmp://127.0.0.1:" + std::to_string(port) + "/live/k"), rec(dir.file("out.flv")),
        m_server({"timeout", "60", "ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-f", "flv", "-i", url, "-c",
                  "copy", "-y", rec})
  {
    // It takes one connection only: seen listening, not tried.
    for (int i = 0; i < 2000 && !listening && m_server.alive(); ++i) {
      listening = !pt::runText("ss -Hltn 'sport = :" + std::to_string(port) + "'").empty();
      if (!listening) usleep(5000);
    }
  }
  int wait() { return m_server.wait(); }

  const uint16_t port;
  const std::string url, rec;
  bool listening = false;

private:
  Child m_server;
};

TEST_F(RtmpPublish, FfmpegServerRecordsTheStream)
{
  const std::string& clip = longClip();
  ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the long clip";
  pt::TempDir dir;
  FfmpegListener server(dir);
  ASSERT_TRUE(server.listening);
  const std::string& rec = server.rec;
  std::string out;
  ASSERT_EQ(runAll(mfcopy(clip, server.url), &out), 0) << out;
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(probe(rec, "v", "codec_name,profile,width,height,nb_read_packets"),
            "codec_name=h264\nprofile=High\nwidth=1280\nheight=720\nnb_read_packets=" + std::to_string(kLongFrames) + "\n");
  EXPECT_EQ(probe(rec, "a", "codec_name,profile,sample_rate,channels"),
            "codec_name=aac\nprofile=LC\nsample_rate=48000\nchannels=2\n");
  EXPECT_NEAR(firstTime(rec, "a"), firstTime(rec, "v"), 0.05);
  const double want = rmsLevel(clip), got = rmsLevel(rec);
  EXPECT_NEAR(got, want, 1.0);
}

// The stream's codec options (mfcopy -o, through the host to its encoder):
// what FFmpeg's listener receives has the profile asked for, a key picture
// exactly every interval and nowhere else, no B pictures (decoding order is
// showing order) and about the data rate asked for.
struct EncoderOptions {
  const char* name;
  uint32_t kbits, keyInterval, profile;
  const char* probedProfile;
};

void PrintTo(const EncoderOptions& o, std::ostream* os) { *os << o.name; }

class RtmpCodecOptions : public RtmpPublish, public ::testing::WithParamInterface<EncoderOptions> {};

TEST_P(RtmpCodecOptions, TheReceivedStreamFollowsThem)
{
  const EncoderOptions& o = GetParam();
  pt::TempDir dir;
  FfmpegListener server(dir);
  ASSERT_TRUE(server.listening);
  const std::string options = "-o 7=" + std::to_string(o.kbits) + " -o 8=" + std::to_string(o.keyInterval) +
                              " -o 34=" + std::to_string(o.profile) + " -o 21=0 -o 33=32768";
  std::string out;
  ASSERT_EQ(runAll(mfcopy(s_src, server.url, options), &out), 0) << out;
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(probe(server.rec, "v", "codec_name,profile,has_b_frames,nb_read_packets"),
            "codec_name=h264\nprofile=" + std::string(o.probedProfile) + "\nhas_b_frames=0\nnb_read_packets=" +
                std::to_string(kFrames) + "\n");
  // Packets: flags, size, dts and pts.
  const std::vector<std::string> packets = pt::lines(pt::runText(
      "ffprobe -v error -select_streams v -show_entries packet=flags,size,dts,pts -of csv=p=0 '" + server.rec + "'"));
  ASSERT_EQ(packets.size(), size_t(kFrames));
  uint64_t bytes = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    std::stringstream line(packets[i]);
    std::string pts, dts, size, flags;
    std::getline(line, pts, ',');
    std::getline(line, dts, ',');
    std::getline(line, size, ',');
    std::getline(line, flags, ',');
    EXPECT_EQ(flags[0] == 'K', i % o.keyInterval == 0) << "packet " << i << ": " << packets[i];
    EXPECT_EQ(pts, dts) << "packet " << i;
    bytes += std::stoull(size);
  }
  const double kbits = double(bytes) * 8 / 1000 / (kFrames * 1001.0 / 30000);
  EXPECT_GT(kbits, o.kbits * 0.6) << kbits;
  EXPECT_LT(kbits, o.kbits * 1.4) << kbits;
}

INSTANTIATE_TEST_SUITE_P(Options, RtmpCodecOptions,
                         ::testing::Values(EncoderOptions{"main_1500k_gop30", 1500, 30, 77, "Main"},
                                           EncoderOptions{"baseline_600k_gop45", 600, 45, 66, "Constrained Baseline"},
                                           EncoderOptions{"high_4000k_gop10", 4000, 10, 100, "High"},
                                           EncoderOptions{"high10_2000k_gop30", 2000, 30, 110, "High 10"},
                                           EncoderOptions{"high422_2000k_gop30", 2000, 30, 122, "High 4:2:2"}),
                         [](const ::testing::TestParamInfo<EncoderOptions>& i) { return std::string(i.param.name); });

// Option 21: up to that many B pictures in a row. What FFmpeg's listener
// receives decodes to every source picture in showing order, each close to
// the source's; without the option no picture is a B one.
struct BPictureCase {
  const char* name;
  uint32_t bPictures;
  bool expectB;
};

void PrintTo(const BPictureCase& c, std::ostream* os) { *os << c.name; }

class RtmpBPictures : public RtmpPublish, public ::testing::WithParamInterface<BPictureCase> {};

TEST_P(RtmpBPictures, DecodeInShowingOrderNearTheSource)
{
  const BPictureCase& c = GetParam();
  ASSERT_FALSE(s_src.empty()) << "ffmpeg could not make the clip";
  pt::TempDir dir;
  FfmpegListener server(dir);
  ASSERT_TRUE(server.listening);
  std::string out;
  ASSERT_EQ(runAll(mfcopy(s_src, server.url, "-o 21=" + std::to_string(c.bPictures)), &out), 0) << out;
  EXPECT_EQ(server.wait(), 0);
  const std::string hasB = probe(server.rec, "v", "has_b_frames");
  EXPECT_EQ(hasB != "has_b_frames=0\n", c.expectB) << hasB;
  // Decoded frames: picture type and showing time, in output order.
  const std::vector<std::string> frames = pt::lines(pt::runText(
      "ffprobe -v error -select_streams v -show_entries frame=pict_type,pts -of csv=p=0 '" + server.rec + "'"));
  ASSERT_EQ(frames.size(), size_t(kFrames));
  size_t bCount = 0;
  long long last = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    const long long pts = atoll(frames[i].c_str());
    EXPECT_GT(pts, last) << "frame " << i << ": " << frames[i];
    last = pts;
    if (frames[i].find(",B") != std::string::npos) ++bCount;
  }
  EXPECT_EQ(bCount > 0, c.expectB) << bCount;
  ASSERT_NO_FATAL_FAILURE(expectPicturesNearTheSource(server.rec, s_src));
  // The sound keeps with the pictures: it starts with them and none of it
  // (the sound of the pictures the encoder held) is lost.
  EXPECT_NEAR(firstTime(server.rec, "a"), firstTime(server.rec, "v"), 0.05);
  const double soundSeconds = atof(probe(server.rec, "a", "nb_read_packets").substr(16).c_str()) * 1024 / 48000;
  EXPECT_GE(soundSeconds, kFrames * 1.001 / 30 - 0.025);
  const double want = rmsLevel(s_src), got = rmsLevel(server.rec);
  EXPECT_NEAR(got, want, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Option21, RtmpBPictures,
                         ::testing::Values(BPictureCase{"none", 0, false}, BPictureCase{"two", 2, true},
                                           BPictureCase{"one", 1, true}),
                         [](const ::testing::TestParamInfo<BPictureCase>& i) { return std::string(i.param.name); });

// The option rows a host reads back, and a profile the encoder cannot make
// refused by the host before it reaches the plug-in.
TEST(RtmpOptionRows, AnsweredAsTheHostSetsThem)
{
  MFHANDLE h = mfOpen("rtmp://127.0.0.1:9/live/k", KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kType);
  ASSERT_TRUE(h);
  CAMediaFile* object = mfGetObject(&h);
  ASSERT_TRUE(object);
  const struct {
    uint32_t option, minimum, maximum;
    const char* name;
  } rows[] = {{7, 100, 200000, "Data Rate"}, {8, 0, 65535, "KeyFrame Interval"}, {21, 0, 0, "B-Frames"},
              {34, 66, 122, "H.264 Profile"}, {35, 8000, 512000, "Audio Bit Rate"}};
  for (const auto& r : rows) {
    uint32_t type = 0, minimum = 0, maximum = 0, supported = 0;
    char name[64] = {}, units[64] = {};
    EXPECT_EQ(object->GetCodecOptions(0, 0, r.option, &type, &minimum, &maximum, name, units, &supported), r.option);
    EXPECT_EQ(type, 32u);
    EXPECT_EQ(minimum, r.minimum) << r.option;
    EXPECT_EQ(maximum, r.maximum) << r.option;
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(supported, 1u);
  }
  EXPECT_EQ(object->GetCodecOptions(0, 0, 6, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  CODEC_DESCRIPTION desc{};
  EXPECT_EQ(mfSetCodecOption(&h, 0x7FFFFFFFu, 8, 8, 60, &desc), 60u);
  EXPECT_STREQ(desc.name, "KeyFrame Interval");
  EXPECT_EQ(mfSetCodecOption(&h, 0x7FFFFFFFu, 34, 34, 88, &desc), 0xFFFFFFFFu);
  mfClose(&h);
}

// The plug-in's own option call takes the profiles it offers, those the
// host's encoder makes (0: the encoder's choice), and refuses every other
// number in or out of the row's range with a line saying so, leaving the
// caller's description as it was.
TEST(RtmpOptionRows, ProfilesNotOfferedAreRefused)
{
  MFHANDLE h = mfOpen("rtmp://127.0.0.1:9/live/k", KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kType);
  ASSERT_TRUE(h);
  CAMediaFile* object = mfGetObject(&h);
  ASSERT_TRUE(object);
  const struct {
    uint32_t value;
    bool taken;
  } cases[] = {{0, true},   {66, true},  {77, true},   {100, true},  {110, true},          {122, true},
               {65, false}, {88, false}, {99, false},  {101, false}, {123, false},
               {144, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) {
    CODEC_DESCRIPTION desc{};
    lumrixtest::StderrCapture log;
    const uint32_t r = object->SetCodecOption(0, 0, 34, c.value, &desc);
    log.restore();
    const bool said = log.text().find("RTMP: H.264 profile " + std::to_string(c.value) + " refused") != std::string::npos;
    if (c.taken) {
      EXPECT_EQ(r, c.value);
      EXPECT_EQ(desc.value, c.value);
      EXPECT_STREQ(desc.name, "H.264 Profile");
      EXPECT_FALSE(said) << log.text();
    } else {
      EXPECT_EQ(r, 0xFFFFFFFFu) << c.value;
      EXPECT_EQ(desc.option, 0u) << c.value;
      EXPECT_TRUE(said) << c.value << ": " << log.text();
    }
  }
  mfClose(&h);
}

}  // namespace

namespace {

// The server refuses the publisher (nginx answers the publish and then
// drops the connection): the copy fails with a message, the key unsaid.
TEST_F(RtmpPublish, RefusedPublishFailsTheCopy)
{
  pt::TempDir dir;
  RtmpServer server(dir);
  ASSERT_TRUE(server.ready) << server.log();
  std::string out;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/closed/secret";
  EXPECT_NE(runAll("timeout 60 " + mfcopy(s_src, url), &out), 0);
  // Whichever write first meets the dropped connection says so: the
  // picture's or, when the sound goes first, the sound's.
  const bool said = out.find("RTMP: failed to connect and publish to") != std::string::npos ||
                    out.find("RTMP: video socket write failed") != std::string::npos ||
                    out.find("RTMP: audio socket write failed") != std::string::npos;
  EXPECT_TRUE(said) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

// Hostile servers: each answers the handshake (or not) and then sends
// something no RTMP server may. The copy fails with a message naming the
// fault, well before any deadline, and nothing crashes.
TEST_F(RtmpPublish, HostileServerFailsTheCopyWithAMessage)
{
  struct Row {
    const char* name;
    bool rtmp;                   // a proper handshake first
    std::vector<uint8_t> bytes;  // then these
    const char* message;
  };
  const std::vector<Row> rows = {
    {"not RTMP", false, {}, "the server does not speak RTMP"},
    {"chunk size 0", true, {0x02, 0, 0, 0, 0, 0, 4, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, "the server set a chunk size of 0"},
    {"oversized message", true, {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x14, 0, 0, 0, 0}, "the server sent a message of 16777215 bytes"},
    {"malformed command", true, {0x03, 0, 0, 0, 0, 0, 4, 0x14, 0, 0, 0, 0, 0x02, 0x00, 0x50, 'a'}, "the server sent a malformed command"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    std::thread peer([&] {
      const int c = accept(s, nullptr, nullptr);
      if (c < 0) return;
      auto readN = [&](size_t want) {
        std::vector<uint8_t> b(want);
        size_t got = 0;
        while (got < want) {
          const ssize_t r = recv(c, b.data() + got, want - got, 0);
          if (r <= 0) return false;
          got += size_t(r);
        }
        return true;
      };
      if (readN(1537)) {
        std::vector<uint8_t> reply(3073, 0);
        if (!row.rtmp) memcpy(reply.data(), "HTTP/1.1 400 Bad Request\r\n\r\n", 28);
        else reply[0] = 3;
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (row.rtmp && readN(1536)) {
          uint8_t b[256];
          recv(c, b, sizeof b, 0);  // the client's first messages
          send(c, row.bytes.data(), row.bytes.size(), MSG_NOSIGNAL);
        }
      }
      // Until the client hangs up.
      uint8_t b[4096];
      while (recv(c, b, sizeof b, 0) > 0) {
      }
      close(c);
    });
    std::string out;
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live/k";
    EXPECT_NE(runAll("timeout 60 " + mfcopy(s_src, url), &out), 0);
    peer.join();
    close(s);
    EXPECT_NE(out.find(std::string("RTMP: failed to connect and publish to")), std::string::npos) << out;
    EXPECT_NE(out.find(row.message), std::string::npos) << out;
  }
}

}  // namespace
