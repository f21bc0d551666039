// kvx_RTMP through the host: mfcopy publishes an ffmpeg-made 720p clip with a
// 1 kHz stereo sine, in real time, to an nginx RTMP server this test starts
// on a free loopback port (its own prefix and configuration, recording
// what it receives). The recording is compared with the source by ffprobe
// and ffmpeg: codecs, format, frame count, PSNR of the pictures, level of
// the sound. A server that is not there, or says nothing, fails the copy
// with a message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "configscratch.h"
#include "kvcfg.h"
#include "plugin_test_util.h"

namespace {

constexpr int kFrames = 90;
constexpr uint32_t kType = 208;

uint16_t freePort()
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

bool accepts(uint16_t port)
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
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

std::string fileText(const std::string& path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An nginx with the RTMP module, in a folder of its own, recording every
// stream published to application "live".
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
      << "  application live { live on; record all; record_unique off; record_path " << m_dir << "/rec; } } }\n";
    c.close();
    m_pid = fork();
    if (m_pid == 0) {
      execlp("nginx", "nginx", "-p", m_dir.c_str(), "-c", conf.c_str(), "-e", (m_dir + "/logs/error.log").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready when it accepts; an nginx that died says so by its status.
    for (int i = 0; i < 2000 && m_pid > 0; ++i) {
      if (accepts(port)) {
        ready = true;
        break;
      }
      int st = 0;
      if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      usleep(5000);
    }
  }
  ~RtmpServer()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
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

  uint16_t port = 0;
  bool ready = false;

private:
  std::string m_dir;
  pid_t m_pid = -1;
};

bool haveNginxRtmp()
{
  return pt::haveFfmpeg() && pt::run("command -v nginx >/dev/null && test -f /usr/lib/nginx/modules/ngx_rtmp_module.so") == 0;
}

std::string mfcopy(const std::string& src, const std::string& url)
{
  return "'" + pt::toolPath("mfcopy") + "' -re -i -u yuv2 -v X264 -b 16 '" + src + "' '" + url + "' " +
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
    const std::string make =
      "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -f lavfi -i "
      "sine=frequency=1000:sample_rate=48000 -ac 2"
      " -t " + std::to_string(kFrames * 1.001 / 30) + " -c:v v210 -c:a pcm_s16le '" + s_src + "'";
    if (pt::run(make) != 0) s_src.clear();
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

  static void setForce44k(uint32_t on)
  {
    ASSERT_EQ(kvCFGValueDword(-1, "Brantor\\PlugIns\\RTMP", "dwForce44khzAudio", &on, 1), 0);
    ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  }

  static pt::TempDir* s_dir;
  static std::string s_src;
  static std::string s_config;
};
pt::TempDir* RtmpPublish::s_dir = nullptr;
std::string RtmpPublish::s_src;
std::string RtmpPublish::s_config;

TEST_F(RtmpPublish, RecordingMatchesTheSource)
{
  pt::TempDir dir;
  RtmpServer server(dir);
  ASSERT_TRUE(server.ready) << server.log();
  std::string out;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live/k";
  ASSERT_EQ(runAll(mfcopy(s_src, url), &out), 0) << out;
  ASSERT_TRUE(server.waitDisconnect(1)) << server.log();
  // The stream key is not logged.
  EXPECT_EQ(out.find("/live/k"), std::string::npos) << out;
  EXPECT_NE(out.find("/live/****"), std::string::npos) << out;

  const std::string rec = server.recording("k");
  EXPECT_EQ(probe(rec, "v", "codec_name,profile,width,height,r_frame_rate,nb_read_packets"),
            "codec_name=h264\nprofile=High\nwidth=1280\nheight=720\nr_frame_rate=30000/1001\nnb_read_packets=" +
              std::to_string(kFrames) + "\n");
  EXPECT_EQ(probe(rec, "a", "codec_name,profile,sample_rate,channels"),
            "codec_name=aac\nprofile=LC\nsample_rate=48000\nchannels=2\n");
  // Sound starts with the pictures and lasts as long: what the encoder
  // held at the close went out too.
  EXPECT_NEAR(firstTime(rec, "a"), firstTime(rec, "v"), 0.05);
  const double soundSeconds = atof(probe(rec, "a", "nb_read_packets").substr(16).c_str()) * 1024 / 48000;
  EXPECT_GE(soundSeconds, kFrames * 1.001 / 30 - 0.025);

  // Pictures, frame by frame (the recording's times are whole ms).
  std::string psnr;
  runAll("ffmpeg -nostdin -i '" + rec + "' -i '" + s_src +
           "' -lavfi '[0:v]format=yuv420p,settb=1/30,setpts=N[a];[1:v]format=yuv420p,settb=1/30,setpts=N[b];"
           "[a][b]psnr' -f null -",
         &psnr);
  const size_t p = psnr.find("min:");
  ASSERT_NE(p, std::string::npos) << psnr;
  EXPECT_GE(atof(psnr.c_str() + p + 4), 35.0) << psnr.substr(psnr.rfind("PSNR"));
  // The sine arrives at its level.
  const double want = rmsLevel(s_src), got = rmsLevel(rec);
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
  EXPECT_NE(runAll("timeout 60 " + mfcopy(s_src, url), &out), 0);
  close(s);
  EXPECT_NE(out.find("RTMP: failed to connect and publish to"), std::string::npos) << out;
  EXPECT_NE(out.find("no answer"), std::string::npos) << out;
}

}  // namespace
