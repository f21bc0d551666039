// Live network sources read through the host as the preview engine reads
// them: ffmpeg makes a transport stream (H.264 -g 25 -bf 2, AAC) once; it
// is sent at real time over loopback by srt-live-transmit or ffmpeg into
// kvx_wexl. The stored pictures must be a contiguous run of ffmpeg's
// "-c copy" packets from a key picture, the sound ffmpeg's s16le decode
// within 1 LSB, the status texts those the application shows. The
// demultiplexer is also fed a damaged copy of the stream in process.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include <librist/librist.h>

#include <QSettings>

#include "background.h"
#include "gstrtspserver.h"
#include "kvcfg.h"
#include "loopbackport.h"
#include "madeonce.h"
#include "netns.h"
#include "opened.h"
#include "stderrcapture.h"
#include "toolrun.h"
#include "tsrordinary.h"
#include "tstools.h"
#include "udpsender.h"
#include "wexlsession.h"
#include "wexlsettings.h"
#include "wexlsink.h"
#include "wexlurl.h"

namespace {

using lumrixtest::Background;
using wexltest::Opened;
using tsrord::Ffmpeg;

const char kPass[] = "lumrixsecret77";


struct Reference {
  std::string ts;
  std::vector<std::string> stored;   // ffmpeg's -c copy packets (canonical MD5)
  std::vector<int16_t> pcm;          // ffmpeg's s16le stereo decode
};

class WexlLive : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir();
    s_ref = new Reference();
    // Made once for every process of the program.
    const std::string make = Ffmpeg(
        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-t 8 -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 -c:a aac -ac 2 -b:a 128k "
        "-f mpegts ");
    s_ref->ts = lumrixtest::madeOnce(make, ".ts", [&](const std::string& p) { return pt::run(make + "'" + p + "'") == 0; });
    if (s_ref->ts.empty()) return;
    s_ref->stored = tsrord::Probe(s_ref->ts, false).stored;
    std::vector<uint8_t> pcm;
    pt::run(Ffmpeg("-i '" + s_ref->ts + "' -map 0:a -f s16le -ac 2 -"), &pcm);
    s_ref->pcm.resize(pcm.size() / 2);
    memcpy(s_ref->pcm.data(), pcm.data(), s_ref->pcm.size() * 2);
  }
  static void TearDownTestSuite()
  {
    delete s_ref;
    delete s_dir;
    s_ref = nullptr;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
    ASSERT_TRUE(s_ref && !s_ref->stored.empty() && !s_ref->pcm.empty()) << "ffmpeg could not make the source";
  }
  // ffmpeg sending the source at its own pace (the command's tail: format
  // and address).
  static std::string Sender(const std::string& out)
  {
    return "exec " + Ffmpeg("-re -i '" + s_ref->ts + "' -map 0 -c copy " + out) + " >/dev/null 2>&1";
  }

  static pt::TempDir* s_dir;
  static Reference* s_ref;
};
pt::TempDir* WexlLive::s_dir = nullptr;
Reference* WexlLive::s_ref = nullptr;

std::string Status(MFHANDLE* h)
{
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 918);
  mfSetMode(h, &cmd);
  return std::string(reinterpret_cast<const char*>(cmd.data));
}

struct Received {
  std::vector<std::string> md5;
  std::vector<uint32_t> flags;
  std::vector<int16_t> pcm;
  std::vector<std::string> statuses;  // each change
};

// Reads pictures (and the sound beside them) until `frames` pictures came
// or `limit` passed; with `afterStreaming` reading starts once the status
// says the source streams.
bool Receive(MFHANDLE* h, Received* got, size_t frames, bool afterStreaming = true,
             std::chrono::milliseconds limit = std::chrono::seconds(40))
{
  bool streaming = !afterStreaming;
  const size_t want = got->md5.size() + frames;
  return lumrixtest::waitFor(
      [&] {
        const std::string s = Status(h);
        if (got->statuses.empty() || got->statuses.back() != s) got->statuses.push_back(s);
        if (!streaming) {
          streaming = s.rfind("Streaming V", 0) == 0;
          if (!streaming) return false;
        }
        // Whatever is queued is read out (a slow build polls less often).
        for (int k = 0; k < 100 && got->md5.size() < want; ++k) {
          const uint32_t size = mfReadFrame(h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
          pt::RawFrame v(size ? size : 1);
          v.rec.length = 0;
          if (mfReadFrame(h, 0, 1, 1, MF_READ_VIDEO, v.get(), nullptr) != 0 || !v.rec.length) break;
          got->md5.push_back(tsrord::Canonical(v.buf.data(), v.rec.length));
          got->flags.push_back(v.rec.flags);
          const uint32_t asize = mfReadFrame(h, 0, 1, 3, MF_READ_AUDIO, nullptr, nullptr);
          pt::RawFrame a(asize ? asize : 4);
          a.rec.length = 0;
          if (mfReadFrame(h, 0, 1, 3, MF_READ_AUDIO, a.get(), nullptr) == 0 && a.rec.length) {
            const int16_t* p = reinterpret_cast<const int16_t*>(a.buf.data());
            got->pcm.insert(got->pcm.end(), p, p + a.rec.length / 2);
          }
        }
        return got->md5.size() >= want;
      },
      limit);
}

bool IsKey(uint32_t flags) { return (flags & wexl::kPicMask) == wexl::kPicI; }

// Every picture is ffmpeg's, in runs that each begin at a key picture and
// follow the source without a gap; the number of runs.
int Runs(const Received& got, const std::vector<std::string>& ref)
{
  int runs = 0;
  size_t next = ref.size();
  for (size_t i = 0; i < got.md5.size(); ++i) {
    if (next < ref.size() && ref[next] == got.md5[i]) {
      ++next;
      continue;
    }
    const auto at = std::find(ref.begin(), ref.end(), got.md5[i]);
    EXPECT_NE(at, ref.end()) << "picture " << i << " is none of ffmpeg's";
    if (at == ref.end()) return -1;
    EXPECT_TRUE(IsKey(got.flags[i])) << "a run starts at picture " << i << " which is no key picture";
    next = size_t(at - ref.begin()) + 1;
    ++runs;
  }
  return runs;
}

// The sound, after the decoder's first frames, equals ffmpeg's within 1 LSB
// from where it lines up.
// `spread`: the share of samples allowed further off (AC-3's dither: the
// decoder seeds its noise from each frame, since a receiver that joins a
// stream cannot share the noise sequence of ffmpeg's decode from the start).
void ExpectSoundIsFfmpegs(const std::vector<int16_t>& got, const std::vector<int16_t>& ref, double spread = 0)
{
  const size_t skip = 4096 * 2, window = 960 * 2;
  ASSERT_GT(got.size(), skip + window) << "too little sound";
  auto close = [&](size_t o, size_t j) { return std::abs(int(got[skip + j]) - int(ref[o + j])) <= 1; };
  size_t found = ref.size();
  for (size_t o = 0; o + window <= ref.size() && found == ref.size(); o += 2) {
    size_t j = 0;
    while (j < window && close(o, j)) ++j;
    if (j == window) found = o;
  }
  ASSERT_LT(found, ref.size()) << "the sound is nowhere in ffmpeg's decode";
  size_t wrong = 0;
  const size_t n = std::min(got.size() - skip, ref.size() - found);
  for (size_t j = 0; j < n; ++j) wrong += close(found, j) ? 0 : 1;
  EXPECT_LE(double(wrong), spread * double(n)) << "of " << n << " samples";
}

// The statuses in their order: each `want` text begins a later one.
void ExpectStatusOrder(const std::vector<std::string>& seen, const std::vector<std::string>& want)
{
  size_t at = 0;
  for (const std::string& w : want) {
    while (at < seen.size() && seen[at].rfind(w, 0) != 0) ++at;
    EXPECT_LT(at, seen.size()) << "no status \"" << w << "\" in order";
  }
}


TEST_F(WexlLive, SrtListenerTakesPassphraseCallerFromSrtLiveTransmit)
{
  lumrixtest::StderrCapture log;
  LUMRIX_NEED_TOOLS("srt-live-transmit");
  const int port = lumrixtest::freeLoopbackUdpPort(), udp = lumrixtest::freeLoopbackUdpPort();
  ASSERT_GT(port, 0);
  const std::string secret = std::string("passphrase=") + kPass + "&pbkeylen=16";
  Opened f("srt://:" + std::to_string(port) + "?mode=listener&" + secret + "&framestobuffer=10");
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.fileType(), 205u) << "the host gave the type to another plug-in";
  Received got;
  got.statuses.push_back(Status(&f.h));
  Background relay("exec srt-live-transmit -q 'udp://127.0.0.1:" + std::to_string(udp) + "' 'srt://127.0.0.1:" +
                   std::to_string(port) + "?" + secret + "' >/dev/null 2>&1");
  Background sender(Sender("-f mpegts 'udp://127.0.0.1:" + std::to_string(udp) + "?pkt_size=1316'"));
  ASSERT_TRUE(Receive(&f.h, &got, 75)) << got.md5.size() << " pictures; last status " << got.statuses.back();
  EXPECT_EQ(Runs(got, s_ref->stored), 1);
  ExpectSoundIsFfmpegs(got.pcm, s_ref->pcm);
  const std::string text = log.text();
  // The texts as polled; buffering may last less than a poll on a loaded
  // machine, so its entering is also read from the plug-in's status line.
  const bool bufferingPolled =
      std::any_of(got.statuses.begin(), got.statuses.end(), [](const std::string& t) { return t.rfind("Stream Buffering", 0) == 0; });
  const size_t buffering = text.find("CMFWexl status StreamBuffering");
  EXPECT_TRUE(bufferingPolled || (buffering != std::string::npos &&
                                  buffering < text.find("CMFWexl status CONNECTED")))
      << "never buffering";
  ExpectStatusOrder(got.statuses, bufferingPolled
                                      ? std::vector<std::string>{"Opening Connection", "Stream Buffering", "Streaming V"}
                                      : std::vector<std::string>{"Opening Connection", "Streaming V"});
  EXPECT_EQ(text.find(kPass), std::string::npos) << "the passphrase is in the log";
  // The listener's lines: listening, the polled socket's state (3,
  // listening) before the accept, connected.
  size_t at = 0;
  for (const char* line : {"SRTS_LISTENING ", "R0=3 \n", "SRTS_CONNECTED took "}) {
    at = text.find(line, at);
    EXPECT_NE(at, std::string::npos) << "no line \"" << line << "\" in order";
    if (at == std::string::npos) break;
  }
  // The stream's format is the next open's until its stream shows its own.
  uint32_t width = 0, height = 0;
  kvCFGValueDword(KV_CFG_SHARED, wexl::kWexlSettingsKey, "LastWidth", &width, 0);
  kvCFGValueDword(KV_CFG_SHARED, wexl::kWexlSettingsKey, "LastHeight", &height, 0);
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 240u);
  EXPECT_NE(log.text().find("Format change 0x"), std::string::npos);
  EXPECT_NE(log.text().find("CMFWexl::Read Got a Frame"), std::string::npos);
}

TEST_F(WexlLive, SrtCallerReachesFfmpegListener)
{
  lumrixtest::StderrCapture log;
  const int port = lumrixtest::freeLoopbackUdpPort();
  const std::string secret = std::string("passphrase=") + kPass + "&pbkeylen=16";
  Background sender(Sender("-f mpegts 'srt://127.0.0.1:" + std::to_string(port) + "?mode=listener&" + secret + "'"));
  Opened f("srt://127.0.0.1:" + std::to_string(port) + "?mode=caller&" + secret);
  ASSERT_NE(f.h, nullptr);
  Received got;
  ASSERT_TRUE(Receive(&f.h, &got, 50)) << got.md5.size() << " pictures; last status " << got.statuses.back();
  EXPECT_EQ(Runs(got, s_ref->stored), 1);
  // A sound record too small for a frame period's samples is refused and
  // said so; the sound stays queued for the next read.
  const size_t queued = got.pcm.size();
  pt::RawFrame small(4);
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1, 3, MF_READ_AUDIO, small.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(small.rec.length, 0u);
  EXPECT_NE(log.text().find("WARNING(kvx_wexl): Unable to read audio frame - kvx_wexl: 1920 sample frames do not "
                            "fit a buffer of 4 bytes"),
            std::string::npos);
  ASSERT_TRUE(Receive(&f.h, &got, 5, false));
  EXPECT_GT(got.pcm.size(), queued);
  EXPECT_EQ(log.text().find(kPass), std::string::npos) << "the passphrase is in the log";
}

// Rendezvous over a veth pair: both sides call each other, each from its
// own address and port, the receiver in the test's own network on v0
// (10.77.0.1), srt-live-transmit (fed by ffmpeg) in a second network on v1
// (10.77.0.2), with a passphrase; the stored pictures a run of ffmpeg's.
// (ffmpeg's own rendezvous binds the address it calls, so it cannot be the
// other side itself.)
TEST_F(WexlLive, SrtRendezvousOverAVethPair)
{
  LUMRIX_IN_OWN_NETWORK("ffmpeg", "srt-live-transmit", "nsenter");
  // The far network: a process that holds it, and v1 moved into it.
  Background far("exec unshare -n sleep 600");
  ASSERT_GT(far.pid(), 0);
  auto netOf = [](const std::string& pid) {
    char link[256] = {0};
    return readlink(("/proc/" + pid + "/ns/net").c_str(), link, sizeof link - 1) > 0 ? std::string(link) : "";
  };
  const std::string pid = std::to_string(far.pid());
  ASSERT_TRUE(lumrixtest::waitFor([&] { return netOf(pid) != netOf("self"); }, std::chrono::seconds(10)));
  const std::string there = "nsenter -t " + pid + " -n ";
  ASSERT_EQ(system(("ip link set v1 netns " + pid + " && " + there + "ip link set lo up && " + there +
                    "ip addr add 10.77.0.2/24 dev v1 && " + there + "ip link set v1 up").c_str()),
            0);
  const std::string secret = std::string("passphrase=") + kPass + "&pbkeylen=16";
  Opened f("srt://10.77.0.2:9002?mode=rendezvous&localaddr=10.77.0.1&localport=9001&" + secret);
  ASSERT_NE(f.h, nullptr);
  Background relay("exec " + there + "srt-live-transmit -q 'udp://127.0.0.1:9100' 'srt://10.77.0.1:9001?mode=rendezvous&"
                   "adapter=10.77.0.2&port=9002&" + secret + "' >/dev/null 2>&1");
  Background sender("exec " + there + Ffmpeg("-re -i '" + s_ref->ts + "' -map 0 -c copy -f mpegts "
                                             "'udp://127.0.0.1:9100?pkt_size=1316'") + " >/dev/null 2>&1");
  Received got;
  ASSERT_TRUE(Receive(&f.h, &got, 50)) << got.md5.size() << " pictures; last status " << got.statuses.back();
  EXPECT_EQ(Runs(got, s_ref->stored), 1);
}

TEST_F(WexlLive, SrtWrongPassphraseIsReported)
{
  lumrixtest::StderrCapture log;
  LUMRIX_NEED_TOOLS("srt-live-transmit");
  const int port = lumrixtest::freeLoopbackUdpPort();
  // A listener that stays up after it rejected a caller.
  Background sender("exec " + Ffmpeg("-re -i '" + s_ref->ts + "' -map 0 -c copy -f mpegts -") +
                    " 2>/dev/null | srt-live-transmit -q file://con 'srt://:" + std::to_string(port) +
                    "?mode=listener&passphrase=" + kPass + "' >/dev/null 2>&1");
  Opened f("srt://127.0.0.1:" + std::to_string(port) + "?mode=caller&passphrase=notthesecret99");
  ASSERT_NE(f.h, nullptr);
  std::string last;
  EXPECT_TRUE(lumrixtest::waitFor([&] { return (last = Status(&f.h)) == "Stream Connection Error Incorrect passphrase"; },
                                  std::chrono::seconds(30)))
      << last << "\n" << log.text();
  EXPECT_EQ(log.text().find("notthesecret99"), std::string::npos) << "the passphrase is in the log";
}

TEST_F(WexlLive, SrtSenderKilledAndRestartedStreamsAgainFromKeyPicture)
{
  lumrixtest::StderrCapture log;
  LUMRIX_NEED_TOOLS("srt-live-transmit");
  const int port = lumrixtest::freeLoopbackUdpPort();
  Opened f("srt://:" + std::to_string(port) + "?mode=listener");
  ASSERT_NE(f.h, nullptr);
  Received got;
  auto start = [&] {
    return std::make_unique<Background>("exec " + Ffmpeg("-re -i '" + s_ref->ts + "' -map 0 -c copy -f mpegts -") +
                                        " 2>/dev/null | srt-live-transmit -q file://con 'srt://127.0.0.1:" +
                                        std::to_string(port) + "' >/dev/null 2>&1");
  };
  auto first = start();
  ASSERT_TRUE(Receive(&f.h, &got, 30)) << got.statuses.back();
  first->stop();
  EXPECT_TRUE(lumrixtest::waitFor([&] { return Status(&f.h).rfind("Reconnecting", 0) == 0; }, std::chrono::seconds(20)));
  // What was queued before the break is read out first.
  Received rest;
  Receive(&f.h, &rest, 1000, false, std::chrono::milliseconds(300));
  auto second = start();
  ASSERT_TRUE(Receive(&f.h, &rest, 30, false)) << rest.statuses.back();
  got.md5.insert(got.md5.end(), rest.md5.begin(), rest.md5.end());
  got.flags.insert(got.flags.end(), rest.flags.begin(), rest.flags.end());
  EXPECT_EQ(Runs(got, s_ref->stored), 2);
  EXPECT_NE(log.text().find("takes any caller: no passphrase is set"), std::string::npos);
}

// An even port (RIST's data port; the one above it carries RTCP).
int EvenPort()
{
  for (int i = 0; i < 50; ++i) {
    const int p = lumrixtest::freeLoopbackUdpPort();
    if (p > 0 && p % 2 == 0) return p;
  }
  return 0;
}

TEST_F(WexlLive, RistMainProfileFromRistsender)
{
  lumrixtest::StderrCapture log;
  LUMRIX_NEED_TOOLS("ristsender");
  const int port = EvenPort(), udp = lumrixtest::freeLoopbackUdpPort();
  ASSERT_GT(port, 0);
  Opened f("rist://127.0.0.1:" + std::to_string(port) + "?rist_profile=main&secret=" + kPass + "&aes-type=128");
  ASSERT_NE(f.h, nullptr);
  Background relay("exec ristsender -p 1 -i 'udp://@127.0.0.1:" + std::to_string(udp) + "' -o 'rist://127.0.0.1:" +
                   std::to_string(port) + "?secret=" + kPass + "&aes-type=128' >/dev/null 2>&1");
  Background sender(Sender("-f mpegts 'udp://127.0.0.1:" + std::to_string(udp) + "?pkt_size=1316'"));
  Received got;
  ASSERT_TRUE(Receive(&f.h, &got, 50)) << got.md5.size() << " pictures; last status " << got.statuses.back();
  EXPECT_EQ(Runs(got, s_ref->stored), 1);
  EXPECT_EQ(log.text().find(kPass), std::string::npos) << "the secret is in the log";
  // The sender authenticated: the answer names it and this side.
  EXPECT_NE(log.text().find("Peer has been authenticated, sending oob/api message: auth,127.0.0.1:"),
            std::string::npos);
}

// A RIST sender this side cannot decrypt: the status says why, as for a
// wrong SRT passphrase, instead of staying at "Opening Connection"; no
// secret reaches the log.
TEST_F(WexlLive, RistWrongSecretIsReported)
{
  LUMRIX_NEED_TOOLS("ristsender");
  struct Row {
    const char* ours;    // the receiving name's secret options
    const char* theirs;  // ristsender's
    const char* status;
  } rows[] = {
      {"&secret=notthesecret99&aes-type=128", "?secret=thesendersown77&aes-type=128",
       "Stream Connection Error Incorrect secret"},
      {"", "?secret=thesendersown77&aes-type=128", "Stream Connection Error Secret required"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    lumrixtest::StderrCapture log;
    const int port = EvenPort(), udp = lumrixtest::freeLoopbackUdpPort();
    ASSERT_GT(port, 0);
    Opened f("rist://127.0.0.1:" + std::to_string(port) + "?rist_profile=main" + row.ours);
    ASSERT_NE(f.h, nullptr);
    Background relay("exec ristsender -p 1 -i 'udp://@127.0.0.1:" + std::to_string(udp) + "' -o 'rist://127.0.0.1:" +
                     std::to_string(port) + row.theirs + "' >/dev/null 2>&1");
    Background sender(Sender("-f mpegts 'udp://127.0.0.1:" + std::to_string(udp) + "?pkt_size=1316'"));
    std::string last;
    EXPECT_TRUE(lumrixtest::waitFor([&] { return (last = Status(&f.h)) == row.status; }, std::chrono::seconds(30)))
        << last << "\n" << log.text();
    EXPECT_EQ(log.text().find("notthesecret99"), std::string::npos) << "the secret is in the log";
    EXPECT_EQ(log.text().find("thesendersown77"), std::string::npos) << "the sender's secret is in the log";
  }
}

// The out-of-band answer: header fields and the peers' checksum rule,
// worked out by hand for a short text; a received one is logged, anything
// else is not.
TEST(WexlRistAuth, AnswerPacketAndReceivedMessages)
{
  const std::vector<uint8_t> m =
      wexl::WexlTransportBaseClass::RistAuthMessage("auth,a:1,b:2", 0x7F000001u, 0x0A000002u);
  const std::vector<uint8_t> head = {0x45, 0, 0, 32, 0xD4, 0x31, 0x40, 0, 64, 252};
  ASSERT_EQ(m.size(), 32u);
  EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 10), head);
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 12, m.begin() + 20), (std::vector<uint8_t>{127, 0, 0, 1, 10, 0, 0, 2}));
  EXPECT_EQ(std::string(m.begin() + 20, m.end()), "auth,a:1,b:2");
  // Bytes as signed: 0xD4 = -44, 252 = -4; the text sums to 932.
  const int32_t sum = 0x45 + 32 - 44 + 0x31 + 0x40 + 64 - 4 + 127 + 1 + 10 + 2 + 932;
  EXPECT_EQ(uint32_t(m[10]) << 8 | m[11], uint32_t(uint16_t(~uint32_t(sum))));
  EXPECT_EQ(wexl::WexlTransportBaseClass::RistAuthMessage(std::string(300, 'x'), 0, 0).size(), 219u);
  lumrixtest::StderrCapture log;
  rist_oob_block block{};
  block.payload = m.data();
  block.payload_len = m.size();
  wexl::WexlTransportBaseClass::RistOobCallback(nullptr, &block);
  std::vector<uint8_t> other = m;
  other[9] = 17;
  block.payload = other.data();
  wexl::WexlTransportBaseClass::RistOobCallback(nullptr, &block);
  const std::string text = log.text();
  EXPECT_NE(text.find("Out-of-band api data received: auth,a:1,b:2"), std::string::npos);
  EXPECT_EQ(text.find("Out-of-band api data received:"), text.rfind("Out-of-band api data received:"));
}

struct DatagramRow {
  const char* name;
  const char* scheme;
  const char* format;  // ffmpeg's output format and options
  const char* host;
  bool ownNetwork;
  const char* coding = nullptr;  // another source than the suite's (ffmpeg's coding options)
  double soundSpread = 0;        // share of samples more than 1 LSB off that is allowed
  const char* query = "";        // options of the receiving name
};

// A source of another coding, made once per coding and folder (each
// suite has a folder of its own, removed after it).
const Reference& CodedSource(const pt::TempDir& dir, const std::string& coding)
{
  static std::map<std::string, Reference> made;
  const std::string key = dir.path() + "\n" + coding;
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  Reference& r = made[key];
  // Made once for every process of the program.
  const std::string make = Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=48000 -t 8 -map 0:v -map 1:a -pix_fmt yuv420p " +
                                  coding + " -f mpegts ");
  r.ts = lumrixtest::madeOnce(make, ".ts", [&](const std::string& p) { return pt::run(make + "'" + p + "'") == 0; });
  if (r.ts.empty()) return r;
  r.stored = tsrord::Probe(r.ts, false).stored;
  std::vector<uint8_t> pcm;
  pt::run(Ffmpeg("-i '" + r.ts + "' -map 0:a -f s16le -ac 2 -"), &pcm);
  r.pcm.resize(pcm.size() / 2);
  // A coding without sound ("-an") has none to copy.
  if (!r.pcm.empty()) memcpy(r.pcm.data(), pcm.data(), r.pcm.size() * 2);
  return r;
}

void ExpectDecodedRunOf(Opened& f, const std::vector<std::string>& want);

void ExpectDecodedRun(const Reference& src)
{
  const std::vector<std::string> want = tsrord::Probe(src.ts, true).decoded;
  ASSERT_FALSE(want.empty());
  const int port = lumrixtest::freeLoopbackUdpPort();
  Opened f("udp://127.0.0.1:" + std::to_string(port));
  ASSERT_NE(f.h, nullptr);
  Background sender("exec " + Ffmpeg("-re -i '" + src.ts + "' -map 0 -c copy -f mpegts 'udp://127.0.0.1:" +
                                     std::to_string(port) + "?pkt_size=1316'") + " >/dev/null 2>&1");
  ExpectDecodedRunOf(f, want);
}

// 50 decoded pictures of an opened source: one contiguous run of `want`
// (ffmpeg's uyvy422 decode of the source).
void ExpectDecodedRunOf(Opened& f, const std::vector<std::string>& want)
{
  std::vector<std::string> got;
  std::string last;
  int32_t lastNumber = -1;
  EXPECT_TRUE(lumrixtest::waitFor(
      [&] {
        last = Status(&f.h);
        const uint32_t bytes = mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
        if (bytes == 0 || bytes == 0xFFFFFFFFu) return false;
        pt::RawFrame r(bytes);
        r.rec.length = 0;
        // A read before the next picture has come shows the last one again,
        // under its number.
        if (mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0) == 0 && r.rec.length == bytes &&
            r.rec.frameNumber != lastNumber) {
          lastNumber = r.rec.frameNumber;
          got.push_back(vmd5::Hex(r.buf.data(), bytes));
        }
        return got.size() >= 50;
      },
      std::chrono::seconds(40)))
      << got.size() << " pictures; last status " << last;
  ASSERT_FALSE(got.empty());
  // One contiguous run of ffmpeg's pictures (the decode starts at a key picture).
  const auto at = std::find(want.begin(), want.end(), got.front());
  ASSERT_NE(at, want.end()) << "the first picture is none of ffmpeg's";
  size_t wrong = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (size_t(at - want.begin()) + i >= want.size() || got[i] != at[ptrdiff_t(i)]) ++wrong;
  EXPECT_EQ(wrong, 0u) << "of " << got.size() << " pictures";
}

// A reader that reads back to back, as the engine's read-ahead does, is
// paced by the stream: each read waits for the next picture rather than
// showing the last one again, and the pictures are a contiguous run of
// ffmpeg's decode of the sender's source (none skipped).
TEST_F(WexlLive, SteadyReadsTakeEachPictureOnceAndInOrder)
{
  // Video only, encoded as it is sent: the pictures leave at the rate.
  const Reference& src = CodedSource(*s_dir, "-an -c:v mpeg2video -g 12 -bf 0 -b:v 2M");
  ASSERT_FALSE(src.stored.empty());
  const std::vector<std::string> want = tsrord::Probe(src.ts, true).decoded;
  ASSERT_FALSE(want.empty());
  const int port = lumrixtest::freeLoopbackUdpPort();
  Opened f("udp://127.0.0.1:" + std::to_string(port));
  ASSERT_NE(f.h, nullptr);
  Background sender("exec " + Ffmpeg("-re -i '" + src.ts + "' -map 0 -c copy -f mpegts 'udp://127.0.0.1:" +
                                     std::to_string(port) + "?pkt_size=1316'") + " >/dev/null 2>&1");
  uint32_t bytes = 0;
  ASSERT_TRUE(lumrixtest::waitFor(
      [&] {
        Status(&f.h);
        bytes = mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
        if (bytes == 0 || bytes == 0xFFFFFFFFu) return false;
        pt::RawFrame r(bytes);
        r.rec.length = 0;
        return mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0) == 0 && r.rec.length == bytes;
      },
      std::chrono::seconds(40)))
      << "no picture came";
  // The sender's start is no steady stream: the run begins after a dozen.
  std::vector<int32_t> numbers;
  std::vector<std::string> got;
  for (int i = -12; i < 60; ++i) {
    pt::RawFrame r(bytes);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
    ASSERT_EQ(r.rec.length, bytes);
    if (i < 0) continue;
    numbers.push_back(r.rec.frameNumber);
    got.push_back(vmd5::Hex(r.buf.data(), bytes));
  }
  // A read shows the last picture again only when the next one is more
  // than a frame period late; loopback jitter allows that now and then, not
  // for every other read (a read that does not wait repeats half of them).
  std::string seen;
  size_t repeats = 0;
  std::vector<std::string> distinct;
  for (size_t i = 0; i < numbers.size(); ++i) {
    seen += std::to_string(numbers[i]) + " ";
    if (i > 0 && numbers[i] == numbers[i - 1]) {
      ++repeats;
      EXPECT_EQ(got[i], got[i - 1]) << "a picture read again under its number changed";
      continue;
    }
    distinct.push_back(got[i]);
  }
  EXPECT_LE(repeats, 3u) << "picture numbers read: " << seen;
  RecordProperty("repeats", int(repeats));
  EXPECT_EQ(std::set<int32_t>(numbers.begin(), numbers.end()).size(), numbers.size() - repeats)
      << "a picture came back after another: " << seen;
  // None skipped: the pictures are one contiguous run of ffmpeg's.
  const auto at = std::find(want.begin(), want.end(), distinct.front());
  ASSERT_NE(at, want.end()) << "the first picture is none of ffmpeg's";
  size_t wrong = 0;
  for (size_t i = 0; i < distinct.size(); ++i)
    if (size_t(at - want.begin()) + i >= want.size() || distinct[i] != at[ptrdiff_t(i)]) ++wrong;
  EXPECT_EQ(wrong, 0u) << "of " << distinct.size() << " pictures";
}

// The window polls the status (item 918) and the records while the
// engine's threads read: a stream whose picture size changes midway (one
// sender after another on the same port) rewrites the records under both.
// Each answer must be whole (the system record's size that of the video
// record), the refresh told once the size changed, and every picture read
// one of ffmpeg's decodes of the sender's source of that size.
TEST_F(WexlLive, RecordsPolledWhileTheStreamChangesSizeStayWhole)
{
  const char* const coding = "-an -c:v mpeg2video -g 12 -bf 0 -b:v 2M";
  // The first size plays 2 s (50 pictures): enough to be seen before the
  // change, without waiting out the whole 8 s source.
  const Reference& small = CodedSource(*s_dir, std::string(coding) + " -t 2");
  const Reference& large = CodedSource(*s_dir, std::string(coding) + " -s 352x288 -t 4");
  ASSERT_FALSE(small.stored.empty());
  ASSERT_FALSE(large.stored.empty());
  std::map<uint32_t, std::set<std::string>> want;  // ffmpeg's decodes by picture bytes
  for (const Reference* r : {&small, &large}) {
    const std::vector<std::string> d = tsrord::Probe(r->ts, true).decoded;
    ASSERT_FALSE(d.empty());
    want[r == &small ? 320u * 240 * 2 : 352u * 288 * 2].insert(d.begin(), d.end());
  }
  const int port = lumrixtest::freeLoopbackUdpPort();
  Opened f("udp://127.0.0.1:" + std::to_string(port));
  ASSERT_NE(f.h, nullptr);
  auto send = [&](const Reference& r) {
    return Ffmpeg("-re -i '" + r.ts + "' -map 0 -c copy -f mpegts 'udp://127.0.0.1:" + std::to_string(port) +
                  "?pkt_size=1316'") + " >/dev/null 2>&1";
  };
  Background sender(send(small) + "; " + send(large));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<int32_t> told;  // the width at each refresh (the status poll's)
  std::atomic<uint32_t> lastWidth{0};
  auto poll = [&](bool status) {  // told is the status poll's own until joined
    while (!done) {
      bool refreshed = false;
      if (status) {
        MEDIACMD cmd;
        mcmdBuildGetItem(&cmd, 918);
        refreshed = mfSetMode(&f.h, &cmd) == 1 && cmd.value == 1;
      }
      XJQSYSTEM s{};
      XJQVIDEO v{};
      mfGetFileInfo(&f.h, 1, &s, &v, nullptr, nullptr);
      if (refreshed) told.push_back(v.bmi.width);
      if (s.width != v.bmi.width || s.height != std::abs(v.bmi.height) || s.rate != v.rate) ++torn;
      lastWidth = uint32_t(v.bmi.width);
      std::this_thread::yield();
    }
  };
  std::thread statusPoll(poll, true), infoPoll(poll, false);
  std::map<uint32_t, size_t> got;
  std::vector<std::string> strangers;
  const bool sawBoth = lumrixtest::waitFor(
      [&] {
        const uint32_t bytes = mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
        if (bytes == 0 || bytes == 0xFFFFFFFFu) return false;
        pt::RawFrame r(bytes);
        r.rec.length = 0;
        // A read between a size change and the size asked sees a buffer too small.
        if (mfReadFrameUnc(&f.h, 0, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0) == 0 && r.rec.length == bytes) {
          const std::string md5 = vmd5::Hex(r.buf.data(), bytes);
          if (want[bytes].count(md5)) ++got[bytes];
          else if (strangers.size() < 4) strangers.push_back(std::to_string(bytes) + " " + md5);
        }
        return got[352u * 288 * 2] >= 20;
      },
      std::chrono::seconds(60));
  done = true;
  statusPoll.join();
  infoPoll.join();
  EXPECT_TRUE(sawBoth) << got[320u * 240 * 2] << " small and " << got[352u * 288 * 2] << " large pictures";
  EXPECT_GE(got[320u * 240 * 2], 1u) << "no picture before the change";
  EXPECT_EQ(torn.load(), 0) << "records answered half old, half new";
  // Told when the stream began (the open came before it), then at the change.
  EXPECT_EQ(std::count(told.begin(), told.end(), 352), 1) << "the change of size is told once";
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 352);
  EXPECT_EQ(lastWidth.load(), 352u);
  EXPECT_TRUE(strangers.empty()) << "pictures none of ffmpeg's: " << strangers.front();
}

// A unicast port has one receiver: a second open of the same udp:// name
// (another panel of the application) fails, and the first goes on
// receiving every datagram.
TEST_F(WexlLive, SecondOpenOfAUnicastPortFailsAndTheFirstKeepsReceiving)
{
  const std::string name = "udp://127.0.0.1:" + std::to_string(lumrixtest::freeLoopbackUdpPort());
  Opened first(name);
  ASSERT_NE(first.h, nullptr);
  Background sender(Sender("-f mpegts '" + name + "?pkt_size=1316'"));
  Received got;
  ASSERT_TRUE(Receive(&first.h, &got, 10)) << got.md5.size() << " pictures";
  Opened second(name);
  EXPECT_EQ(second.h, nullptr) << "a second receiver bound the port";
  EXPECT_TRUE(Receive(&first.h, &got, 40, false, std::chrono::seconds(20)))
      << "the first receiver got " << got.md5.size() << " pictures with a second one open";
}

TEST_F(WexlLive, DecodedPicturesAreFfmpegsUyvy)
{
  for (const char* coding : {static_cast<const char*>(nullptr),
                             "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25:bframes=2 -c:a aac"}) {
    SCOPED_TRACE(coding ? coding : "H.264");
    const Reference& src = coding ? CodedSource(*s_dir, coding) : *s_ref;
    ASSERT_FALSE(src.stored.empty());
    ExpectDecodedRun(src);
  }
}

using RtspServer = lumrixtest::GstRtspServer;

// An rtsp:// name opened through the host: the GStreamer server serves an
// ffmpeg MP4 (H.264 GOP 25, AAC), with and without Digest credentials in
// the name; the decoded pictures are a run of ffmpeg's decode. A wrong
// password opens nothing and no log line holds it.
TEST_F(WexlLive, RtspSessionsOpenThroughTheHostAndDecodeAsFfmpeg)
{
  if (!lumrixtest::haveGstRtspServer()) {
    if (lumrixtest::onCi()) FAIL() << "python3 GstRtspServer is needed";
    GTEST_SKIP() << "python3 GstRtspServer is not installed";
  }
  const Reference& src = CodedSource(*s_dir, "-c:v libx264 -preset veryfast -g 25 -bf 0 -c:a aac -ac 2 -ar 48000");
  ASSERT_FALSE(src.stored.empty()) << "ffmpeg could not make the source";
  const std::string mp4 = s_dir->file("served.mp4");
  ASSERT_EQ(pt::run(Ffmpeg("-i '" + src.ts + "' -map 0 -c copy -y '" + mp4 + "'")), 0);
  const std::vector<std::string> want = tsrord::Probe(src.ts, true).decoded;
  ASSERT_FALSE(want.empty());
  const struct {
    const char* name;
    const char* user;
    const char* pass;
    const char* given;  // the credentials in the name
    bool opens;
  } rows[] = {
      {"open server", nullptr, nullptr, "", true},
      {"digest", "oper", "s3cret-pw", "oper:s3cret-pw@", true},
      {"digest, wrong password", "oper", "s3cret-pw", "oper:wrong-pw@", false},
      {"digest, no credentials", "oper", "s3cret-pw", "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    RtspServer server(mp4, r.user, r.pass);
    ASSERT_GT(server.port, 0) << "the RTSP server did not start";
    lumrixtest::StderrCapture log;
    {
      Opened f(server.url(r.given));
      EXPECT_EQ(f.h != nullptr, r.opens);
      if (f.h) {
        EXPECT_EQ(f.fileType(), 205u);
        ExpectDecodedRunOf(f, want);
      }
    }
    const std::string text = log.text();
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;
    if (!r.opens) {
      EXPECT_NE(text.find("401"), std::string::npos) << text;
    }
  }
}

class WexlDatagram : public WexlLive, public ::testing::WithParamInterface<DatagramRow> {};

TEST_P(WexlDatagram, StoredPicturesAndSoundAreFfmpegs)
{
  const DatagramRow& row = GetParam();
  if (row.ownNetwork) LUMRIX_IN_OWN_NETWORK();
  const Reference& src = row.coding ? CodedSource(*s_dir, row.coding) : *s_ref;
  ASSERT_FALSE(src.stored.empty()) << "ffmpeg could not make the source";
  const int port = std::string(row.scheme) == "rist" ? EvenPort() : lumrixtest::freeLoopbackUdpPort();
  const std::string address = std::string(row.host) + ":" + std::to_string(port);
  Opened f(std::string(row.scheme) + "://" + address + row.query);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.fileType(), 205u);
  Background sender("exec " + Ffmpeg("-re -i '" + src.ts + "' -map 0 -c copy " + row.format + " '" + row.scheme +
                                     "://" + address + (std::string(row.scheme) == "udp" ? "?pkt_size=1316" : "") +
                                     "'") + " >/dev/null 2>&1");
  Received got;
  ASSERT_TRUE(Receive(&f.h, &got, 50)) << got.md5.size() << " pictures; last status " << got.statuses.back();
  EXPECT_EQ(Runs(got, src.stored), 1);
  ExpectSoundIsFfmpegs(got.pcm, src.pcm, row.soundSpread);
}

INSTANTIATE_TEST_SUITE_P(Loopback, WexlDatagram,
                         ::testing::Values(DatagramRow{"udp", "udp", "-f mpegts", "127.0.0.1", false},
                                           DatagramRow{"rtp", "rtp", "-f rtp_mpegts", "127.0.0.1", false},
                                           DatagramRow{"udp_multicast", "udp", "-f mpegts", "239.1.1.1", true},
                                           // The namespace's sender is 10.77.0.1.
                                           DatagramRow{"udp_multicast_source_specific", "udp", "-f mpegts", "239.1.1.1", true,
                                                       nullptr, 0, "?source=10.77.0.1"},
                                           DatagramRow{"rtp_multicast", "rtp", "-f rtp_mpegts", "239.1.1.1", true},
                                           DatagramRow{"udp_mpeg2_mp2", "udp", "-f mpegts", "127.0.0.1", false,
                                                       "-c:v mpeg2video -g 12 -bf 2 -b:v 2M -c:a mp2 -ac 2"},
                                           DatagramRow{"udp_mpeg2_s302m", "udp", "-f mpegts", "127.0.0.1", false,
                                                       "-c:v mpeg2video -g 12 -bf 2 -b:v 2M -c:a s302m -strict -2 -ac 2"},
                                           DatagramRow{"rtp_hevc_ac3", "rtp", "-f rtp_mpegts", "127.0.0.1", false,
                                                       "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25:bframes=2 "
                                                       "-c:a ac3 -ac 2", 1e-4},
                                           DatagramRow{"rist_simple", "rist", "-rist_profile simple -f mpegts", "127.0.0.1", false, nullptr,
                                                       0, "?rist_profile=simple"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream that ends: its last picture, which only the next one's start
// would close, is read too once the sender has gone (silent, or its
// connection closed). Every picture ffmpeg sent is read, in order, each
// ffmpeg's own packet, as many as ffprobe counts in the sent clip.
struct EndRow {
  const char* name;
  const char* receive;  // the name opened, after the scheme; %d the port
  const char* send;     // ffmpeg's output; %d the port
  const char* pace;     // ffmpeg's reading pace
};

class WexlStreamEnd : public WexlLive, public ::testing::WithParamInterface<EndRow> {};

TEST_P(WexlStreamEnd, EveryPictureSentIsRead)
{
  const EndRow& row = GetParam();
  const tsrord::Facts sent = tsrord::Probe(s_ref->ts, false);
  ASSERT_EQ(sent.stored.size(), sent.countPackets);
  const int port = lumrixtest::freeLoopbackUdpPort();
  ASSERT_GT(port, 0);
  char receive[200], send[200];
  snprintf(receive, sizeof receive, row.receive, port);
  snprintf(send, sizeof send, row.send, port);
  Opened f(receive);
  ASSERT_NE(f.h, nullptr);
  Background sender("exec " + Ffmpeg(std::string(row.pace) + " -i '" + s_ref->ts + "' -map 0 -c copy " + send) + " >/dev/null 2>&1");
  Received got;
  const bool all = Receive(&f.h, &got, sent.countPackets, false);
  EXPECT_EQ(sender.waitExit(), 0);
  ASSERT_TRUE(all) << got.md5.size() << " of " << sent.countPackets << " pictures; last status "
                   << got.statuses.back();
  EXPECT_EQ(got.md5, sent.stored);
}

INSTANTIATE_TEST_SUITE_P(Loopback, WexlStreamEnd,
                         ::testing::Values(EndRow{"udp", "udp://127.0.0.1:%d", "-f mpegts 'udp://127.0.0.1:%d?pkt_size=1316'", "-readrate 4"},
                                           EndRow{"rtp", "rtp://127.0.0.1:%d", "-f rtp_mpegts 'rtp://127.0.0.1:%d'", "-readrate 4"},
                                           EndRow{"srt", "srt://:%d?mode=listener",
                                                  "-f mpegts 'srt://127.0.0.1:%d?mode=caller&linger=5'", "-re"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The datagrams the receiving session's reads took, and the reads.
std::atomic<int> g_batchReads{0}, g_batchDatagrams{0};

}  // namespace

// Counted, then handed on.
extern "C" int recvmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags, struct timespec* timeout)
{
  using Real = int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvmmsg"));
  const int n = real(fd, messages, count, flags, timeout);
  if (n > 0) {
    ++g_batchReads;
    g_batchDatagrams += n;
  }
  return n;
}

namespace {

struct BurstRow {
  const char* name;
  const char* receive;  // the source's name, %d the port
  bool rtp;             // each datagram an RTP packet of payload type 33
};

class WexlBurst : public WexlLive, public ::testing::WithParamInterface<BurstRow> {};

// A sender that sends in bursts (about 64 datagrams back to back, then 5 ms),
// its last burst cut short by the stream's end: the session takes them
// many to a read, and every picture sent is read, the last ones once the
// sender has stood silent.
TEST_P(WexlBurst, DatagramsTakenManyToAReadEveryPictureRead)
{
  const BurstRow& row = GetParam();
  const tsrord::Facts sent = tsrord::Probe(s_ref->ts, false);
  ASSERT_EQ(sent.stored.size(), sent.countPackets);
  std::ifstream in(s_ref->ts, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  // Bursts of about the reads' batch, the last one cut short.
  const size_t count = (bytes.size() + 1315) / 1316;
  size_t burst = 64;
  while (count % burst == 0) --burst;
  const int port = lumrixtest::freeLoopbackUdpPort();
  ASSERT_GT(port, 0);
  char receive[200];
  snprintf(receive, sizeof receive, row.receive, port);
  Opened f(receive);
  ASSERT_NE(f.h, nullptr);
  const int reads0 = g_batchReads, taken0 = g_batchDatagrams;
  const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(tx, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t datagrams = 0;
  for (size_t at = 0; at < bytes.size(); at += 1316, ++datagrams) {
    std::string d;
    if (row.rtp) {
      const uint16_t seq = uint16_t(datagrams);
      const uint32_t ts = uint32_t(datagrams * 900), ssrc = 0x5eed;
      const uint8_t h[12] = {0x80, 33, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
                             uint8_t(ts >> 8), uint8_t(ts), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
                             uint8_t(ssrc >> 8), uint8_t(ssrc)};
      d.assign(reinterpret_cast<const char*>(h), sizeof h);
    }
    d.append(bytes, at, 1316);
    ASSERT_EQ(sendto(tx, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), ssize_t(d.size()))
        << strerror(errno);
    if (datagrams % burst == burst - 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(tx);
  Received got;
  const bool all = Receive(&f.h, &got, sent.countPackets, false);
  ASSERT_TRUE(all) << got.md5.size() << " of " << sent.countPackets << " pictures; last status " << got.statuses.back();
  EXPECT_EQ(got.md5, sent.stored);
  const int reads = g_batchReads - reads0, taken = g_batchDatagrams - taken0;
  EXPECT_EQ(taken, int(datagrams));
  // A burst's datagrams wait for the loop's next wake and go in few reads.
  EXPECT_GE(taken, 4 * std::max(reads, 1)) << reads << " reads for " << taken << " datagrams";
}

INSTANTIATE_TEST_SUITE_P(Loopback, WexlBurst,
                         ::testing::Values(BurstRow{"udp", "udp://127.0.0.1:%d", false},
                                           BurstRow{"rtp", "rtp://127.0.0.1:%d", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The library without the host ----

// The plug-in's two file-type records as the host reads them, and the
// names its probe takes: a transport-stream file is listed but left to
// the file readers, names of sources the library does not receive to the
// readers that can open them.
TEST(WexlEntries, RecordsAndProbe)
{
  pt::Plugin p("kvx_wexl.k3q");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, nullptr), 23u);
  uint32_t count = 0;
  p.check(nullptr, 0xFFFFFFFFu, &count);
  EXPECT_EQ(count, 2u);
  const struct {
    const char* patterns;
    const char* name;
    uint32_t rank;
  } records[] = {{"udp://;rtp://;srt://;rist://;rtsp://;sip:", "WEXL - wexlcode rtp, udp stream reader", 220},
                 {"*.ts", "WEXL - wexlcode ts stream reader", 120}};
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    FILETYPEINFO fti{};
    ASSERT_EQ(p.check(nullptr, i, &fti), 0u);
    EXPECT_EQ(fti.fileType, 205u);
    EXPECT_STREQ(fti.patterns, records[i].patterns);
    EXPECT_STREQ(fti.shortName, records[i].name);
    EXPECT_STREQ(fti.longName, records[i].name);
    EXPECT_EQ(fti.flags1, 0x00500061u);
    EXPECT_EQ(fti.flags2 >> 24, records[i].rank);
  }
  FILETYPEINFO none{};
  EXPECT_EQ(p.check(nullptr, 2, &none), 0xE8023026u);
  const struct {
    const char* name;
    uint32_t flags;
    bool taken;
  } names[] = {{"udp://127.0.0.1:5000", MF_ACCESS_READ, true},
               {"srt://:9000?mode=listener", MF_ACCESS_READ, true},
               {"rist://127.0.0.1:5000", MF_ACCESS_READ, true},
               {"/media/clip.ts", MF_ACCESS_READ, false},
               {"udp://127.0.0.1:5000", 0, false},
               {"UDP://127.0.0.1:5000", MF_ACCESS_READ, false},
               {"http://127.0.0.1:8080/live.ts", MF_ACCESS_READ, true},
               {"tcp://127.0.0.1:5000", MF_ACCESS_READ, true},
               {"rtmp://127.0.0.1/app/live.ts", MF_ACCESS_READ, true},
               {"s2110://239.1.1.1:5000", MF_ACCESS_READ, true},
               {"omt://studio", MF_ACCESS_READ, false},
               {"rtsp://127.0.0.1:8554/stream", MF_ACCESS_READ, true},
               {"sip:cam@127.0.0.1", MF_ACCESS_READ, true},
               {"rtsp://127.0.0.1:8554/stream", MF_ACCESS_READ | MF_CHECK_CREATE, false}};
  for (const auto& n : names)
    EXPECT_EQ(p.check(n.name, n.flags, nullptr) == 0, n.taken) << n.name << " " << n.flags;
}

// An HTTP name the probe now answers for still plays through the FFmpeg
// bridge when opened by name (its "*.ts" record outranks ours; our first
// record does not list http://); asked as this reader's own type it opens
// nothing and says why in one line.
TEST_F(WexlLive, HttpNamesStayWithTheFfmpegBridge)
{
  LUMRIX_NEED_TOOLS("python3");
  const uint16_t port = lumrixtest::freeLoopbackPort();
  ASSERT_NE(port, 0);
  const size_t slash = s_ref->ts.rfind('/');
  Background server("exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" +
                    s_ref->ts.substr(0, slash) + "' >/dev/null 2>&1");
  ASSERT_TRUE(lumrixtest::waitFor([&] { return lumrixtest::loopbackAccepts(port); }, std::chrono::seconds(20)));
  const std::string name = "http://127.0.0.1:" + std::to_string(port) + s_ref->ts.substr(slash);
  {
    lumrixtest::StderrCapture log;
    MFHANDLE h = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, nullptr) << log.text();
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
    EXPECT_EQ(sys.fileType, 84u) << "not the FFmpeg bridge's transport-stream reader";
    EXPECT_EQ(vid.bmi.width, 320);
    const uint32_t size = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    EXPECT_GT(size, 0u);
    mfClose(&h);
    EXPECT_EQ(log.text().find("kvx_wexl: opening"), std::string::npos) << log.text();
  }
  lumrixtest::StderrCapture log;
  Opened f(name);
  EXPECT_EQ(f.h, nullptr);
  EXPECT_NE(log.text().find("kvx_wexl: " + name + " cannot be opened: HTTP sources are not received by this version"),
            std::string::npos)
      << log.text();
}

// Names of sources this version does not receive open nothing and say
// why in one line, their secrets masked; names without an address to
// receive on are refused too.
TEST(WexlSession, NamesNotReceivedAreRefusedWithTheirReason)
{
  const struct {
    const char* name;
    const char* line;
  } rows[] = {
      // ST 2110 and ST 2022 names carry the path of their session description.
      {"s2110://239.1.1.1:5000", "s2110://239.1.1.1:5000: the session description cannot be read: No such file or directory"},
      {"s2022://239.1.1.1:5000", "s2022://239.1.1.1:5000: the session description cannot be read: No such file or directory"},
      {"tcp://127.0.0.1:5000?password=pw", "tcp://127.0.0.1:5000?password=****: TCP sources are not received by this version"},
      {"omt://studio", "omt://studio: OMT sources are not received by this version"},
      {"ndi://studio", "ndi://studio: NDI sources are not received by this version"},
      {"http://127.0.0.1:8080/live.ts", "http://127.0.0.1:8080/live.ts: HTTP sources are not received by this version"},
      {"udp://:5000", "udp://:5000: no address to receive on"},
      {"udp://239.0.0.0:5000", "udp://239.0.0.0:5000: 239.0.0.0 is no group to join"},
      {"udp://127.0.0.1:70000", "udp://127.0.0.1:70000: the port is not a number from 1 to 65535"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    lumrixtest::StderrCapture log;
    std::string error;
    wexl::WexlTransportReader* reader = wexl::WexlTransportReader::createNew(r.name, &error);
    EXPECT_EQ(reader, nullptr);
    delete reader;
    const std::string text = log.text();
    const std::string want = std::string("ERROR(wexlcodeBase): ") + r.line + "\n";
    EXPECT_NE(text.find(want), std::string::npos) << text;
    EXPECT_EQ(text.find(want), text.rfind("ERROR(wexlcodeBase)")) << "more than one line: " << text;
    EXPECT_EQ(text.find("pw"), text.find("pw@") == std::string::npos ? std::string::npos : text.find("pw@")) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(WexlUrl, SecretsAreMaskedAndSchemesTold)
{
  struct Row {
    const char* in;
    const char* masked;
  };
  const Row rows[] = {
    {"srt://:9000?mode=listener&passphrase=abcdefghijk&pbkeylen=16", "srt://:9000?mode=listener&passphrase=****&pbkeylen=16"},
    {"rist://1.2.3.4:5000?secret=xyz&aes-type=128", "rist://1.2.3.4:5000?secret=****&aes-type=128"},
    {"srt://h:1?streamid=a&user=bob&password=pw", "srt://h:1?streamid=a&user=****&password=****"},
    {"rtsp://bob:pw@cam/stream", "rtsp://****@cam/stream"},
    {"udp://239.1.1.1:5000", "udp://239.1.1.1:5000"},
  };
  for (const Row& r : rows) EXPECT_EQ(wexl::MaskSecrets(r.in), r.masked) << r.in;
  EXPECT_EQ(wexl::KindOfUrl("srt://host:1?x=rtsp://y"), wexl::kKindSrt);
  wexl::SourceUrl u;
  std::string error;
  ASSERT_TRUE(wexl::ParseSourceUrl("srt://:9000", &u, &error));
  EXPECT_TRUE(u.host.empty());
  EXPECT_EQ(u.port, 9000);
  for (const char* name : {"tcp://1.2.3.4:5000", "omt://host:1", "ndi://source"}) {
    std::string why;
    std::unique_ptr<wexl::WexlTransportReader> r(wexl::WexlTransportReader::createNew(name, &why));
    EXPECT_EQ(r, nullptr) << name;
    EXPECT_NE(why.find("not received"), std::string::npos) << name << ": " << why;
  }
  EXPECT_FALSE(wexl::ParseSourceUrl("udp://239.0.0.0:5000", &u, &error));
}

// A session whose sink notes the thread each picture and sound unit is
// handed on by.
class ThreadNotingSession : public wexl::WexlTransportBaseClass {
public:
  ~ThreadNotingSession() override { closeSession(); }
  std::mutex lock;
  std::vector<std::string> md5;
  std::vector<uint32_t> flags;
  std::set<std::string> threads;

protected:
  int32_t SendFrameVideo(const uint8_t* d, uint32_t n, uint32_t f, uint64_t, uint64_t) override
  {
    std::lock_guard<std::mutex> l(lock);
    md5.push_back(tsrord::Canonical(d, n));
    flags.push_back(f);
    threads.insert(ThreadName());
    return 0;
  }
  int32_t SendFrameAudioPcm(const int16_t*, uint32_t, uint32_t, uint64_t) override
  {
    std::lock_guard<std::mutex> l(lock);
    threads.insert(ThreadName());
    return 0;
  }

private:
  static std::string ThreadName()
  {
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }
};

// The received bytes are taken apart on the add-data thread, not on the
// receiving one, in their order: over SRT (a listener fed by
// srt-live-transmit) and UDP the pictures are a run of ffmpeg's "-c copy"
// packets from a key picture; closing hands on what was received.
TEST_F(WexlLive, ReceivedBytesAreTakenApartOnTheAddDataThread)
{
  LUMRIX_NEED_TOOLS("srt-live-transmit");
  const struct {
    const char* scheme;
  } rows[] = {{"udp"}, {"srt"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.scheme);
    lumrixtest::StderrCapture log;
    const int port = lumrixtest::freeLoopbackUdpPort();
    const std::string p = std::to_string(port);
    ThreadNotingSession session;
    const bool srt = std::string(r.scheme) == "srt";
    ASSERT_TRUE(session.setSession(srt ? ("srt://:" + p + "?mode=listener").c_str() : ("udp://127.0.0.1:" + p).c_str()));
    session.initiateSession();
    Background sender(srt ? "exec " + Ffmpeg("-re -i '" + s_ref->ts + "' -map 0 -c copy -f mpegts -") +
                                " 2>/dev/null | srt-live-transmit -q file://con 'srt://127.0.0.1:" + p +
                                "?mode=caller' >/dev/null 2>&1"
                          : Sender("-f mpegts 'udp://127.0.0.1:" + p + "?pkt_size=1316'"));
    ASSERT_TRUE(lumrixtest::waitFor(
        [&] {
          std::lock_guard<std::mutex> l(session.lock);
          return session.md5.size() >= 60;
        },
        std::chrono::seconds(40)));
    session.closeSession();
    std::lock_guard<std::mutex> l(session.lock);
    EXPECT_EQ(session.threads, std::set<std::string>{"WexlCode::AddDa"});
    Received got;
    got.md5 = session.md5;
    got.flags = session.flags;
    EXPECT_GT(Runs(got, s_ref->stored), 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("Using threaded data processing"), std::string::npos) << text;
  }
}

// A sink that keeps what it is handed.
class KeepingSink : public wexl::TransportTranslateSink {
public:
  std::vector<std::string> md5;
  std::vector<uint32_t> flags;
  size_t pcmFrames = 0;

protected:
  int32_t SendFrameVideo(const uint8_t* d, uint32_t n, uint32_t f, uint64_t, uint64_t) override
  {
    md5.push_back(tsrord::Canonical(d, n));
    flags.push_back(f);
    return 0;
  }
  int32_t SendFrameAudioPcm(const int16_t*, uint32_t frames, uint32_t, uint64_t) override
  {
    pcmFrames += frames;
    return 0;
  }
};

// A stream that ends hands on its last picture when its last packet ended
// it (stuffing pads a unit's last packet only); one cut off after its
// first packet is dropped, never handed on cut.
TEST_F(WexlLive, AStreamEndingInsideAPictureHandsOnOnlyWholeOnes)
{
  const std::vector<uint8_t> ts = pt::readFile(s_ref->ts);
  ASSERT_EQ(ts.size() % 188, 0u);
  // ffmpeg's video PID; the last picture's first packet.
  size_t lastStart = 0;
  for (size_t at = 0; at < ts.size(); at += 188)
    if ((((ts[at + 1] & 0x1F) << 8) | ts[at + 2]) == 0x100 && (ts[at + 1] & 0x40)) lastStart = at;
  ASSERT_GT(lastStart, 0u);
  const struct {
    const char* name;
    size_t bytes;
    size_t pictures;
  } cases[] = {{"whole", ts.size(), s_ref->stored.size()}, {"cut inside the last", lastStart + 188, s_ref->stored.size() - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeepingSink sink;
    sink.AddData(ts.data(), c.bytes);
    EXPECT_EQ(sink.md5.size(), s_ref->stored.size() - 1) << "the last picture went before the stream ended";
    sink.FlushStream();
    ASSERT_EQ(sink.md5.size(), c.pictures);
    EXPECT_EQ(sink.md5, std::vector<std::string>(s_ref->stored.begin(), s_ref->stored.begin() + ptrdiff_t(c.pictures)));
  }
}

TEST_F(WexlLive, DemultiplexerKeepsEveryFrameAfterLossDuplicatesAndDamage)
{
  const std::vector<uint8_t> ts = pt::readFile(s_ref->ts);
  ASSERT_EQ(ts.size() % 188, 0u);
  struct Case {
    const char* name;
    double drop, repeat, damage, garbage;
    bool allFrames;  // nothing may be lost
  };
  const Case cases[] = {
    {"clean, odd splits", 0, 0, 0, 0, true},
    {"every packet a chance of repeating", 0, 0.05, 0, 0, true},
    {"1 % lost, repeats, damage and garbage", 0.01, 0.02, 0.005, 0.002, false},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> p(0, 1);
    std::vector<uint8_t> relayed;
    for (size_t at = 0; at < ts.size(); at += 188) {
      if (p(rng) < c.drop) continue;
      std::vector<uint8_t> pk(ts.begin() + ptrdiff_t(at), ts.begin() + ptrdiff_t(at + 188));
      if (p(rng) < c.damage) pk[4 + rng() % 184] ^= uint8_t(1 + rng() % 255);
      relayed.insert(relayed.end(), pk.begin(), pk.end());
      if (p(rng) < c.repeat) relayed.insert(relayed.end(), pk.begin(), pk.end());
      if (p(rng) < c.garbage)
        for (int k = 0; k < 50; ++k) relayed.push_back(uint8_t(rng()));
    }
    KeepingSink sink;
    for (size_t at = 0; at < relayed.size();) {
      const size_t n = std::min<size_t>(relayed.size() - at, 1 + rng() % 2000);
      sink.AddData(relayed.data() + at, n);
      at += n;
    }
    const auto& ref = s_ref->stored;
    if (c.allFrames) {
      // The last picture waits for a unit start that never comes.
      ASSERT_EQ(sink.md5.size() + 1, ref.size()) << c.name;
      EXPECT_TRUE(std::equal(sink.md5.begin(), sink.md5.end(), ref.begin())) << c.name;
      EXPECT_GT(sink.pcmFrames, 48000u * 7) << c.name;
      continue;
    }
    // Lost pictures are left out, never handed on damaged: each one handed
    // on is ffmpeg's (a flipped bit inside a picture's payload cannot be
    // told and is not counted).
    size_t foreign = 0;
    for (const std::string& m : sink.md5) foreign += std::find(ref.begin(), ref.end(), m) == ref.end() ? 1 : 0;
    EXPECT_LE(foreign, size_t(0.005 * double(ts.size() / 188)) + 1) << c.name;
    EXPECT_GT(sink.md5.size(), ref.size() / 3) << c.name;
    EXPECT_GT(sink.Counters().continuityGaps, 0u) << c.name;
  }
}

// A relay between two loopback UDP ports that loses, repeats, reorders and
// cuts datagrams on their way, as a poor network does; ended by its flag.
class DamagingRelay {
public:
  DamagingRelay(int from, int to) : m_to(to)
  {
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(from);
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    timeval tv{0, 100 * 1000};
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    m_thread = std::thread([this] { run(); });
  }
  ~DamagingRelay()
  {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_socket >= 0) close(m_socket);
  }
  bool ok() const { return m_thread.joinable(); }
  // Datagrams relayed, and those lost, repeated, reordered and cut.
  std::atomic<int> passed{0}, lost{0}, repeated{0}, reordered{0}, cut{0};

private:
  static sockaddr_in Loopback(int port)
  {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
  }
  void send(const std::vector<uint8_t>& d)
  {
    const sockaddr_in to = Loopback(m_to);
    sendto(m_socket, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void run()
  {
    std::mt19937 rng(918);
    std::uniform_real_distribution<double> p(0, 1);
    std::vector<uint8_t> buf(65536), held;
    while (!m_stop) {
      const ssize_t n = recv(m_socket, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      std::vector<uint8_t> d(buf.begin(), buf.begin() + n);
      const double r = p(rng);
      if (r < 0.01) {
        ++lost;
        continue;
      }
      if (r < 0.015) {
        d.resize(1 + rng() % d.size());
        ++cut;
      }
      if (held.empty() && r >= 0.015 && r < 0.025) {
        held = d;  // sent after the next one
        ++reordered;
        continue;
      }
      send(d);
      ++passed;
      if (r >= 0.025 && r < 0.035) {
        send(d);
        ++repeated;
      }
      if (!held.empty()) {
        send(held);
        held.clear();
      }
    }
  }

  int m_socket = -1, m_to = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The stream through that relay into the host over real sockets: a picture
// that lost or got packets it does not own is left out, so every picture
// read is ffmpeg's, in the source's order (runs that each follow it without
// a gap), and the sound goes on.
TEST_F(WexlLive, StreamThroughALossyRelayHandsOnOnlyWholePictures)
{
  const int in = lumrixtest::freeLoopbackUdpPort(), out = lumrixtest::freeLoopbackUdpPort();
  ASSERT_NE(in, out);
  Opened f("udp://127.0.0.1:" + std::to_string(out));
  ASSERT_NE(f.h, nullptr);
  DamagingRelay relay(in, out);
  ASSERT_TRUE(relay.ok());
  Background sender(Sender("-f mpegts 'udp://127.0.0.1:" + std::to_string(in) + "?pkt_size=1316'"));
  Received got;
  ASSERT_TRUE(Receive(&f.h, &got, 80, false)) << got.md5.size() << " pictures; relayed " << relay.passed;
  EXPECT_GT(relay.lost + relay.cut + relay.reordered + relay.repeated, 0) << "the relay damaged nothing";
  const auto& ref = s_ref->stored;
  int runs = 0;
  size_t next = ref.size();
  for (size_t i = 0; i < got.md5.size(); ++i) {
    const auto at = std::find(ref.begin(), ref.end(), got.md5[i]);
    ASSERT_NE(at, ref.end()) << "picture " << i << " is none of ffmpeg's";
    const size_t index = size_t(at - ref.begin());
    EXPECT_TRUE(next == ref.size() || index >= next) << "picture " << i << " came back out of order";
    runs += index != next;
    next = index + 1;
  }
  EXPECT_GE(runs, 1);
  RecordProperty("runs", runs);
  RecordProperty("damaged", relay.lost + relay.cut + relay.reordered + relay.repeated);
  EXPECT_GT(got.pcm.size(), size_t(48000)) << "the sound stopped";
}

TEST(WexlSrtLibrary, StartedOnceWhileSessionsLive)
{
  const int before = wexl::SrtLibraryUsers();
  {
    std::unique_ptr<wexl::WexlTransportReader> a(wexl::WexlTransportReader::createNew(
        ("srt://:" + std::to_string(lumrixtest::freeLoopbackUdpPort()) + "?mode=listener").c_str()));
    std::unique_ptr<wexl::WexlTransportReader> b(wexl::WexlTransportReader::createNew(
        ("srt://:" + std::to_string(lumrixtest::freeLoopbackUdpPort()) + "?mode=listener").c_str()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(wexl::SrtLibraryUsers(), before + 2);
  }
  EXPECT_EQ(wexl::SrtLibraryUsers(), before);
}

// Per-user settings of the capture (organisation Corvane, application
// WexlCmd), kept in a folder of the test's own and removed after use.
class CmdSettings {
public:
  CmdSettings()
  {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir.path()));
  }
  ~CmdSettings()
  {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("WexlCmd"));
    s.clear();
    s.sync();
  }
  void set(const char* name, const char* value)
  {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("WexlCmd"));
    if (value) s.setValue(QString::fromLatin1(name), QString::fromLatin1(value));
    else s.remove(QString::fromLatin1(name));
    s.sync();
  }

private:
  pt::TempDir m_dir;
};

// A sink that keeps each picture's bytes and the sound of every stream.
class AllStreamsSink : public wexl::TransportTranslateSink {
public:
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> flags;
  std::map<uint32_t, std::vector<int16_t>> pcm;

protected:
  int32_t SendFrameVideo(const uint8_t* d, uint32_t n, uint32_t f, uint64_t, uint64_t) override
  {
    pictures.emplace_back(d, d + n);
    flags.push_back(f);
    return 0;
  }
  int32_t SendFrameAudioPcm(const int16_t* p, uint32_t frames, uint32_t stream, uint64_t) override
  {
    pcm[stream].insert(pcm[stream].end(), p, p + size_t(frames) * 2);
    return 0;
  }
  bool WantsAudioStream(uint32_t) const override { return true; }
};

void FeedAll(wexl::TransportTranslateSink* sink, const std::vector<uint8_t>& ts)
{
  for (size_t at = 0; at < ts.size(); at += 1316) sink->AddData(ts.data() + at, std::min<size_t>(1316, ts.size() - at));
  sink->FlushStream();
}

// A stream ffmpeg makes from `args` (inputs and codings) into `dir`; empty
// when it could not.
std::string MadeByFfmpeg(const pt::TempDir& dir, const char* name, const std::string& args)
{
  const std::string path = dir.file(name);
  return pt::run(Ffmpeg(args + " -f mpegts '" + path + "'")) == 0 ? path : std::string();
}

// "LimitNumberOfAudioStreams": the sound streams taken from the programme
// map, each of them ffmpeg's decode.
TEST(WexlSettings, LimitNumberOfAudioStreamsBoundsTheSoundStreamsTaken)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string ts = MadeByFfmpeg(
      dir, "three.ts",
      "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-f lavfi -i sine=frequency=660:sample_rate=48000 -f lavfi -i sine=frequency=880:sample_rate=48000 "
      "-t 3 -map 0:v -map 1:a -map 2:a -map 3:a -c:v libx264 -preset veryfast -g 25 -c:a aac -b:a 128k -ac 2");
  ASSERT_FALSE(ts.empty());
  std::vector<std::vector<int16_t>> ref(3);
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> raw;
    pt::run(Ffmpeg("-i '" + ts + "' -map 0:a:" + std::to_string(k) + " -f s16le -ac 2 -"), &raw);
    ref[k].resize(raw.size() / 2);
    memcpy(ref[k].data(), raw.data(), ref[k].size() * 2);
  }
  const std::vector<uint8_t> bytes = pt::readFile(ts);
  const struct {
    const char* value;  // null: not set
    uint32_t streams;
  } rows[] = {{nullptr, 3}, {"2", 2}, {"1", 1}, {"0", 0}};
  CmdSettings settings;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "unset");
    settings.set("LimitNumberOfAudioStreams", r.value);
    AllStreamsSink sink;
    FeedAll(&sink, bytes);
    EXPECT_EQ(sink.AudioStreams(), r.streams);
    EXPECT_EQ(sink.pcm.size(), size_t(r.streams));
    for (const auto& s : sink.pcm) {
      ASSERT_LT(s.first, r.streams);
      SCOPED_TRACE(s.first);
      ExpectSoundIsFfmpegs(s.second, ref[s.first]);
    }
  }
}

// Programmes of several sound streams of MPEG audio beside AAC: every
// stream's sound, sample for sample, within 1 LSB of ffmpeg's decode of it.
TEST(WexlSound, EachStreamOfSeveralIsFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  const struct {
    const char* name;
    const char* codings;
    int streams;
  } rows[] = {
      {"aac_mp2_mp2", "-c:a:0 aac -c:a:1 mp2 -c:a:2 mp2 -b:a:2 192k", 3},
      {"mp2_mp2_mp2", "-c:a mp2", 3},
      {"aac_mp2_aac", "-c:a:0 aac -c:a:1 mp2 -c:a:2 aac", 3},
      {"mp2_44k", "-c:a mp2 -ar 44100", 2},
  };
  pt::TempDir dir;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string inputs = "-f lavfi -i testsrc2=size=160x120:rate=25 ", maps = "-map 0:v ";
    for (int k = 0; k < r.streams; ++k) {
      inputs += "-f lavfi -i sine=frequency=" + std::to_string(440 + 220 * k) + ":sample_rate=48000 ";
      maps += "-map " + std::to_string(k + 1) + ":a ";
    }
    const std::string ts = MadeByFfmpeg(dir, (std::string(r.name) + ".ts").c_str(),
                                        inputs + "-t 4 " + maps + "-c:v libx264 -preset veryfast -g 25 -ac 2 " + r.codings);
    ASSERT_FALSE(ts.empty());
    AllStreamsSink sink;
    FeedAll(&sink, pt::readFile(ts));
    ASSERT_EQ(sink.pcm.size(), size_t(r.streams));
    for (int k = 0; k < r.streams; ++k) {
      SCOPED_TRACE(k);
      std::vector<uint8_t> raw;
      pt::run(Ffmpeg("-i '" + ts + "' -map 0:a:" + std::to_string(k) + " -f s16le -ac 2 -"), &raw);
      std::vector<int16_t> ref(raw.size() / 2);
      ASSERT_FALSE(ref.empty());
      memcpy(ref.data(), raw.data(), ref.size() * 2);
      const std::vector<int16_t>& got = sink.pcm[uint32_t(k)];
      // From the stream's start: the same length and every sample.
      EXPECT_EQ(got.size(), ref.size());
      size_t wrong = 0, first = ref.size();
      for (size_t i = 0; i < std::min(got.size(), ref.size()); ++i)
        if (std::abs(int(got[i]) - int(ref[i])) > 1 && wrong++ == 0) first = i;
      EXPECT_EQ(wrong, 0u) << "of " << ref.size() << " samples, the first at sample frame " << first / 2;
    }
  }
}

// One PES packet of `es` on `pid`, cut into transport packets.
void AppendPes(std::vector<uint8_t>* ts, uint16_t pid, const std::vector<uint8_t>& es, uint64_t pts, uint8_t* cc,
               uint8_t streamId = 0xE0)
{
  std::vector<uint8_t> pes = {0, 0, 1, streamId, 0, 0, 0x80, 0x80, 5,
                              uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22), uint8_t(((pts >> 14) & 0xFE) | 1),
                              uint8_t(pts >> 7), uint8_t(((pts << 1) & 0xFE) | 1)};
  pes.insert(pes.end(), es.begin(), es.end());
  for (size_t at = 0; at < pes.size();) {
    const size_t left = pes.size() - at, take = std::min<size_t>(184, left);
    uint8_t p[188];
    p[0] = 0x47;
    p[1] = uint8_t((at == 0 ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid);
    size_t head = 4;
    if (take < 184) {
      p[3] = uint8_t(0x30 | (*cc & 15));
      const size_t af = 183 - take;
      p[4] = uint8_t(af);
      if (af > 0) {
        p[5] = 0;
        memset(p + 6, 0xFF, af - 1);
      }
      head = 5 + af;
    } else {
      p[3] = uint8_t(0x10 | (*cc & 15));
    }
    memcpy(p + head, pes.data() + at, take);
    ts->insert(ts->end(), p, p + 188);
    at += take;
    ++*cc;
  }
}

// The tables of an ffmpeg-made stream (the PAT and the PMT at 0x1000).
std::vector<uint8_t> TablesOf(const std::vector<uint8_t>& bytes)
{
  std::vector<uint8_t> ts;
  for (size_t at = 0; at + 188 <= bytes.size() && at < 188 * 20; at += 188) {
    const uint16_t pid = uint16_t(((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2]);
    if (pid == 0 || pid == 0x1000) ts.insert(ts.end(), bytes.begin() + long(at), bytes.begin() + long(at + 188));
  }
  return ts;
}

// SMPTE 302M units past 4 MiB of sample frames are refused with their
// line; one just below is taken (its header's 100 silent stereo frames).
TEST(WexlAes3, UnitsPastTheirBufferAreRefused)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string src =
      MadeByFfmpeg(dir, "s302m.ts", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a s302m -strict -2");
  ASSERT_FALSE(src.empty());
  const std::vector<uint8_t> tables = TablesOf(pt::readFile(src));
  ASSERT_EQ(tables.size(), 2u * 188);
  const struct {
    size_t size;
    bool refused;
  } rows[] = {{524293, true}, {524292, false}, {600000, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    // Header: 500 payload bytes, two channels, 16 bits (five bytes a frame).
    std::vector<uint8_t> unit(r.size, 0);
    unit[0] = 500 >> 8;
    unit[1] = 500 & 0xFF;
    std::vector<uint8_t> ts = tables;
    uint8_t cc = 0;
    AppendPes(&ts, 0x100, unit, 90000, &cc, 0xBD);
    lumrixtest::StderrCapture log;
    AllStreamsSink sink;
    FeedAll(&sink, ts);
    const bool said = log.text().find("Error: AES3 Incoming audio buffer too large samples " +
                                      std::to_string(r.size - 4) + " bytes") != std::string::npos;
    EXPECT_EQ(said, r.refused) << log.text();
    EXPECT_EQ(sink.pcm[0].size(), r.refused ? 0u : 200u);
  }
}

// Tables made by hand, each section in one packet with its CRC.
class TableStream {
public:
  void Pat(const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t version)
  {
    const size_t length = 5 + 4 * programs.size() + 4;
    std::vector<uint8_t> s = {0x00, uint8_t(0xB0 | (length >> 8)), uint8_t(length), 0, 1, uint8_t(0xC1 | (version << 1)),
                              0, 0};
    for (const auto& p : programs)
      s.insert(s.end(), {uint8_t(p.first >> 8), uint8_t(p.first), uint8_t(0xE0 | (p.second >> 8)), uint8_t(p.second)});
    Section(0, std::move(s));
  }
  // Streams as (stream type, PID), none with descriptors.
  void Pmt(uint16_t pid, const std::vector<std::pair<uint8_t, uint16_t>>& streams)
  {
    const size_t length = 9 + 5 * streams.size() + 4;
    std::vector<uint8_t> s = {0x02, uint8_t(0xB0 | (length >> 8)), uint8_t(length), 0, 1, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0};
    for (const auto& e : streams) s.insert(s.end(), {e.first, uint8_t(0xE0 | (e.second >> 8)), uint8_t(e.second), 0xF0, 0});
    Section(pid, std::move(s));
  }
  // One packet of `pid` carrying `payload` (stuffed with 0xFF).
  void Raw(uint16_t pid, bool unitStart, const std::vector<uint8_t>& payload)
  {
    uint8_t p[188];
    memset(p, 0xFF, sizeof p);
    p[0] = 0x47;
    p[1] = uint8_t((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | (m_cc[pid]++ & 15));
    memcpy(p + 4, payload.data(), std::min<size_t>(184, payload.size()));
    bytes.insert(bytes.end(), p, p + 188);
  }
  std::vector<uint8_t> bytes;

private:
  void Section(uint16_t pid, std::vector<uint8_t> s)
  {
    const uint32_t crc = tstools::Crc32Mpeg(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(crc >> shift));
    s.insert(s.begin(), 0);  // pointer field
    Raw(pid, true, s);
  }
  std::map<uint16_t, uint8_t> m_cc;
};

// Program lists and programme maps that cannot be received as they are:
// every changed list told once (two programs: the first is taken; none:
// nothing is), and a programme map of nothing the sink takes (an SCTE 35
// entry alone) said to be ignored.
TEST(WexlTables, UnusualProgramListsAndEmptyProgramsAreTold)
{
  const char* const kTwo = "Warning: Multiple programs in PAT - using the first";
  const char* const kNone = "Warning: No programs defined in PAT";
  const char* const kChanged = "STATUS(wexlcodeBase): PMT table had changed";
  const char* const kEmpty = "Found PAT/PMT pair that included no audio or video or metadata, ignoring";
  const char* const kCut = "Error: !!! Discarding previous (uncompleted) PMT data";
  const char* const kRest = "Warning: !!! Discarding PMT continuation, no PMT started";
  // The start of a programme map whose length says 400 bytes.
  const std::vector<uint8_t> longStart = {0, 0x02, 0xB1, 0x8D, 0, 1, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0};
  struct Row {
    const char* name;
    std::function<void(TableStream&)> send;
    std::vector<std::pair<const char*, size_t>> lines;  // line, times told
  };
  const Row rows[] = {
    {"two programs, sent twice",
     [](TableStream& t) {
       for (int i = 0; i < 2; ++i) t.Pat({{1, 0x1000}, {2, 0x1100}}, 0);
       t.Pmt(0x1000, {{0x1B, 0x100}});
     },
     {{kTwo, 1}, {"FoundPAT", 1}, {"FoundPMT(4096)", 1}, {kNone, 0}, {kChanged, 0}, {kEmpty, 0}}},
    {"no program",
     [](TableStream& t) { t.Pat({}, 0); },
     {{kNone, 1}, {"FoundPAT", 0}, {kTwo, 0}, {kChanged, 0}}},
    {"a list that changes once",
     [](TableStream& t) {
       t.Pat({{1, 0x1000}}, 0);
       t.Pat({{1, 0x1000}}, 0);
       t.Pat({{1, 0x1200}}, 1);
       t.Pat({{1, 0x1200}}, 1);
     },
     {{kChanged, 1}, {"FoundPAT", 2}, {kTwo, 0}, {kNone, 0}}},
    {"a programme of SCTE 35 alone",
     [](TableStream& t) {
       t.Pat({{1, 0x1000}}, 0);
       t.Pmt(0x1000, {{134, 0x101}});
       t.Pmt(0x1000, {{134, 0x101}});
     },
     {{kEmpty, 1}, {"and is SCTE 35", 1}}},
    {"a programme of video and sound",
     [](TableStream& t) {
       t.Pat({{1, 0x1000}}, 0);
       t.Pmt(0x1000, {{0x1B, 0x100}, {0x0F, 0x101}});
     },
     {{kEmpty, 0}, {kCut, 0}, {kRest, 0}, {"FoundPMT(4096)", 1}}},
    {"a programme map cut, then whole",
     [&](TableStream& t) {
       t.Pat({{1, 0x1000}}, 0);
       t.Raw(0x1000, false, {0x02, 0xB0, 0x12});  // a rest without its start
       t.Raw(0x1000, true, longStart);            // a start without its rest
       t.Pmt(0x1000, {{0x1B, 0x100}});
     },
     {{kRest, 1}, {kCut, 1}, {"FoundPMT(4096)", 1}, {kEmpty, 0}}},
  };
  const auto count = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TableStream t;
    r.send(t);
    lumrixtest::StderrCapture log;
    AllStreamsSink sink;
    FeedAll(&sink, t.bytes);
    const std::string text = log.text();
    for (const auto& l : r.lines) EXPECT_EQ(count(text, l.first), l.second) << l.first << "\n" << text;
    EXPECT_TRUE(sink.pictures.empty());
  }
}

// "searchforaud": a unit whose first picture is no key picture but which
// carries one after it (an encoder that puts two access units into one PES
// packet). Waiting for a key picture, the capture starts at that picture's
// delimiter only with the setting; the pictures are then ffmpeg's own.
TEST(WexlSettings, SearchForAudStartsAtAKeyPictureInsideAUnit)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string src = MadeByFfmpeg(
      dir, "aud.ts", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -c:v libx264 -preset veryfast -g 25 -bf 2 -x264-params aud=1");
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> ref = tsrord::Probe(src, false).stored;
  const std::vector<uint8_t> bytes = pt::readFile(src);
  CmdSettings settings;
  AllStreamsSink units;
  FeedAll(&units, bytes);
  size_t key = 1;
  while (key < units.flags.size() && !IsKey(units.flags[key])) ++key;
  ASSERT_LT(key + 11, units.pictures.size()) << "no second key picture";
  // The tables of the source, then the unit before the key picture joined
  // with it, then the ten pictures after it, one a PES packet.
  std::vector<uint8_t> ts = TablesOf(bytes);
  uint8_t cc = 0;
  std::vector<uint8_t> joined = units.pictures[key - 1];
  joined.insert(joined.end(), units.pictures[key].begin(), units.pictures[key].end());
  AppendPes(&ts, 0x100, joined, 90000, &cc);
  for (size_t k = 1; k <= 10; ++k) AppendPes(&ts, 0x100, units.pictures[key + k], 90000 + 3600 * k, &cc);
  const struct {
    const char* value;
    size_t pictures;  // handed on
  } rows[] = {{nullptr, 0}, {"0", 0}, {"1", 10}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "unset");
    settings.set("searchforaud", r.value);
    lumrixtest::StderrCapture log;
    AllStreamsSink sink;
    FeedAll(&sink, ts);
    // The last one waits for the start of a next unit.
    ASSERT_GE(sink.pictures.size(), r.pictures);
    EXPECT_LE(sink.pictures.size(), r.pictures + 1);
    const bool found = log.text().find("Found IFrame AUD in last Data") != std::string::npos;
    EXPECT_EQ(found, r.pictures > 0) << log.text();
    if (sink.pictures.empty()) continue;
    EXPECT_TRUE(IsKey(sink.flags[0]));
    const std::string first = tsrord::Canonical(sink.pictures[0].data(), sink.pictures[0].size());
    const auto at = std::find(ref.begin(), ref.end(), first);
    ASSERT_NE(at, ref.end()) << "the first picture is none of ffmpeg's";
    for (size_t k = 0; k < sink.pictures.size() && at + long(k) < ref.end(); ++k)
      EXPECT_EQ(tsrord::Canonical(sink.pictures[k].data(), sink.pictures[k].size()), *(at + long(k))) << k;
  }
}

// "srtdebuglevel" onto libsrt's levels, and its effect: libsrt's debug
// lines (binding the listener) reach the log only when asked for.
TEST(WexlSettings, SrtDebugLevelSetsLibsrtsLogLevel)
{
  const struct {
    bool present;
    int32_t value, level;
  } map[] = {{false, 0, 3}, {true, 0, 2}, {true, 1, 2}, {true, 2, 2}, {true, 3, 3}, {true, 4, 4},
             {true, 5, 5},  {true, 6, 7}, {true, 7, 7}, {true, 8, 3}, {true, -1, 3}};
  for (const auto& m : map) EXPECT_EQ(wexl::SrtLogLevelOf(m.present, m.value), m.level) << m.present << " " << m.value;
  CmdSettings settings;
  const struct {
    const char* value;
    bool debugLines;
  } rows[] = {{"7", true}, {nullptr, false}, {"4", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "unset");
    settings.set("srtdebuglevel", r.value);
    lumrixtest::StderrCapture log;
    {
      std::unique_ptr<wexl::WexlTransportReader> rd(wexl::WexlTransportReader::createNew(
          ("srt://:" + std::to_string(lumrixtest::freeLoopbackUdpPort()) + "?mode=listener").c_str()));
      ASSERT_NE(rd, nullptr);
      // The listener is up once it warned that it takes any caller.
      ASSERT_TRUE(lumrixtest::waitFor([&] { return log.text().find("takes any caller") != std::string::npos; },
                                      std::chrono::seconds(30)));
      // libsrt's debug lines (its bind among them) reach the session as
      // events, never the log; below debug a plain listener says nothing.
      EXPECT_EQ(rd->libraryLines() > 0, r.debugLines) << rd->lastLibraryLine();
    }
    EXPECT_EQ(log.text().find("Bound to local address"), std::string::npos) << log.text();
  }
}

// The RIST opening's refusals, each with its own line and the error state.
TEST(WexlRist, RefusedOpeningsSayWhy)
{
  const int port = lumrixtest::freeLoopbackUdpPort();
  const std::string base = "rist://127.0.0.1:" + std::to_string(port);
  const struct {
    std::string url;
    const char* line;
  } rows[] = {
    {base + "?profile=bogus", "RIST must proivide a profile (simple/main/advanced)"},
    {base + "?rist_profile=7", "RIST must proivide a profile (simple/main/advanced)"},
    // The port is taken by the test's own socket.
    {base + "?profile=simple&secret=lumrixsecret77", "Could not add peer connector to receiver"},
  };
  const int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    lumrixtest::StderrCapture log;
    std::unique_ptr<wexl::WexlTransportReader> rd(wexl::WexlTransportReader::createNew(r.url.c_str()));
    ASSERT_NE(rd, nullptr);
    EXPECT_TRUE(lumrixtest::waitFor([&] { return rd->netState(nullptr) == wexl::kConnectError; },
                                    std::chrono::seconds(30)));
    EXPECT_NE(log.text().find(r.line), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("lumrixsecret77"), std::string::npos) << "the secret is in the log";
  }
  close(taken);
}

// An SRT host given by name is resolved once at the open (its first IPv4
// address); a name that does not resolve opens nothing and says so in one
// line, its secrets masked.
TEST(WexlSrt, HostNamesAreResolvedOnceAtTheOpen)
{
  const struct {
    const char* host;
    bool resolves;
    const char* address;
  } rows[] = {{"127.0.0.1", true, "127.0.0.1"},
              {"localhost", true, "127.0.0.1"},
              {"", true, "0.0.0.0"},
              {"a..b", false, ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host);
    sockaddr_in a{};
    int error = 0;
    EXPECT_EQ(wexl::ResolveIpv4(r.host, 9000, &a, &error), r.resolves);
    if (!r.resolves) continue;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, r.address);
    EXPECT_EQ(ntohs(a.sin_port), 9000);
  }
  lumrixtest::StderrCapture log;
  std::unique_ptr<wexl::WexlTransportReader> rd(
      wexl::WexlTransportReader::createNew("srt://a..b:9000?mode=caller&passphrase=lumrixsecret77"));
  ASSERT_NE(rd, nullptr);
  EXPECT_TRUE(
      lumrixtest::waitFor([&] { return rd->netState(nullptr) == wexl::kConnectError; }, std::chrono::seconds(30)));
  rd.reset();
  const std::string text = log.text();
  const std::string want = "### Unable to resolve host srt://a..b:9000?mode=caller&passphrase=****:  ";
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_EQ(text.find(want), text.rfind("### Unable to resolve host")) << "told more than once: " << text;
  EXPECT_EQ(text.find("lumrixsecret77"), std::string::npos) << "the passphrase is in the log";
}

// A stored setting of the network sources for the length of a test.
class Setting {
public:
  Setting(const char* name, uint32_t value) : m_name(name)
  {
    m_had = kvCFGValueDword(KV_CFG_SHARED, wexl::kWexlSettingsKey, name, &m_old, 0) == 0;
    kvCFGValueDword(KV_CFG_SHARED, wexl::kWexlSettingsKey, name, &value, 1);
  }
  ~Setting()
  {
    if (m_had) kvCFGValueDword(KV_CFG_SHARED, wexl::kWexlSettingsKey, m_name, &m_old, 1);
  }

private:
  const char* m_name;
  uint32_t m_old = 0;
  bool m_had = false;
};

// libsrt's lines go to the session opened last that is still open: after it
// closed, to the one before it, after both, to the process log (a session
// freed while the library logs is never reached).
TEST(WexlLibraryLog, LinesReachTheLiveSessionOpenedLast)
{
  lumrixtest::StderrCapture log;
  auto listener = [] {
    return std::unique_ptr<wexl::WexlTransportReader>(wexl::WexlTransportReader::createNew(
        ("srt://:" + std::to_string(lumrixtest::freeLoopbackUdpPort()) + "?mode=listener").c_str()));
  };
  std::unique_ptr<wexl::WexlTransportReader> a = listener(), b = listener();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const uint32_t a0 = a->libraryLines(), b0 = b->libraryLines();
  wexl::WexlTransportBaseClass::SrtLogHandler(nullptr, 3, "core.cpp", 11, "SRT.cn", "first");
  EXPECT_EQ(b->libraryLines(), b0 + 1);
  EXPECT_EQ(a->libraryLines(), a0);
  EXPECT_EQ(b->lastLibraryLine(), "ERROR(wexlcodeBase): SRT: SRT.cn first core.cpp 11\n");
  b.reset();
  wexl::WexlTransportBaseClass::SrtLogHandler(nullptr, 2, "core.cpp", 12, "SRT.cn", "second");
  EXPECT_EQ(a->libraryLines(), a0 + 1);
  EXPECT_EQ(a->lastLibraryLine(), "ERROR(wexlcodeBase): SRT will exit : SRT.cn second core.cpp 12\n");
  a.reset();
  wexl::WexlTransportBaseClass::SrtLogHandler(nullptr, 4, "core.cpp", 13, "SRT.cn", "third");
  EXPECT_NE(log.text().find("WARNING(wexlcodeBase): SRT: SRT.cn third core.cpp 13"), std::string::npos) << log.text();
}

// A session whose pictures are "written" until a write fails at picture
// `failAt` (-1: never).
class FailingWriter : public wexl::WexlTransportBaseClass {
public:
  explicit FailingWriter(int at = 10) : failAt(at) {}
  const int failAt;
  std::atomic<int> pictures{0};
  std::vector<std::string> md5;  // receive thread until it ended
  ~FailingWriter() override { closeSession(); }

protected:
  int32_t SendFrameVideo(const uint8_t* d, uint32_t n, uint32_t, uint64_t, uint64_t) override
  {
    md5.push_back(tsrord::Canonical(d, n));
    ++pictures;
    return 0;
  }
  int32_t SendFrameAudioPcm(const int16_t*, uint32_t, uint32_t, uint64_t) override { return 0; }
  int32_t WriteErrorCode() const override { return failAt >= 0 && pictures.load() >= failAt ? 28 : 0; }
};

// The setting decides whether the SRT loop ends on a write error (the state
// an error) or the stream goes on; every picture received is ffmpeg's.
TEST_F(WexlLive, SrtWriteErrorEndsTheLoopUnlessTheSettingKeepsReceiving)
{
  LUMRIX_NEED_TOOLS("srt-live-transmit");
  for (const uint32_t keep : {0u, 1u}) {
    SCOPED_TRACE(keep ? "keep receiving" : "end on a write error");
    lumrixtest::StderrCapture log;
    Setting setting("SrtKeepReceivingOnWriteError", keep);
    const int port = lumrixtest::freeLoopbackUdpPort(), udp = lumrixtest::freeLoopbackUdpPort();
    FailingWriter w;
    ASSERT_TRUE(w.setSession(("srt://:" + std::to_string(port) + "?mode=listener").c_str()));
    w.initiateSession();
    Background relay("exec srt-live-transmit -q 'udp://127.0.0.1:" + std::to_string(udp) + "' 'srt://127.0.0.1:" +
                     std::to_string(port) + "' >/dev/null 2>&1");
    Background sender(Sender("-f mpegts 'udp://127.0.0.1:" + std::to_string(udp) + "?pkt_size=1316'"));
    int32_t code = 0;
    if (keep) {
      EXPECT_TRUE(lumrixtest::waitFor([&] { return w.pictures.load() >= 40; }, std::chrono::seconds(60)));
      EXPECT_NE(w.netState(&code), wexl::kStreamError);
    } else {
      EXPECT_TRUE(lumrixtest::waitFor([&] { return w.netState(&code) == wexl::kStreamError; }, std::chrono::seconds(60)))
          << w.pictures.load() << " pictures";
      EXPECT_EQ(code, 28);
      EXPECT_NE(log.text().find("SRT: write error 28"), std::string::npos);
    }
    w.closeSession();
    ASSERT_GE(w.md5.size(), 10u);
    for (const std::string& m : w.md5)
      EXPECT_NE(std::find(s_ref->stored.begin(), s_ref->stored.end(), m), s_ref->stored.end());
  }
}

// An SRT source that never comes, or goes and stays away, ends the loop
// after the connect limit with the state StreamError and its code.
TEST_F(WexlLive, SrtGivesUpAfterTheConnectLimit)
{
  LUMRIX_NEED_TOOLS("srt-live-transmit");
  for (const bool cameOnce : {false, true}) {
    SCOPED_TRACE(cameOnce ? "sender gone" : "no sender");
    lumrixtest::StderrCapture log;
    const int port = lumrixtest::freeLoopbackUdpPort(), udp = lumrixtest::freeLoopbackUdpPort();
    FailingWriter w(-1);
    ASSERT_TRUE(w.setSession(("srt://:" + std::to_string(port) + "?mode=listener").c_str()));
    // With a sender the limit starts once it came (its start may be slow).
    w.setConnectLimitMs(cameOnce ? 0 : 1500);
    w.initiateSession();
    int32_t code = 0;
    if (cameOnce) {
      // The session listens on a thread of its own: a caller that comes
      // before it listens may give up before the sender ever sends.
      ASSERT_TRUE(lumrixtest::waitFor([&] { return log.text().find("SRTS_LISTENING ") != std::string::npos; },
                                      std::chrono::seconds(60)));
      Background relay("exec srt-live-transmit -q 'udp://127.0.0.1:" + std::to_string(udp) + "' 'srt://127.0.0.1:" +
                       std::to_string(port) + "' >/dev/null 2>&1");
      Background sender(Sender("-f mpegts 'udp://127.0.0.1:" + std::to_string(udp) + "?pkt_size=1316'"));
      ASSERT_TRUE(lumrixtest::waitFor([&] { return w.pictures.load() >= 10; }, std::chrono::seconds(60)));
      w.setConnectLimitMs(1500);
    }  // both gone
    EXPECT_TRUE(lumrixtest::waitFor([&] { return w.netState(&code) == wexl::kStreamError; }, std::chrono::seconds(90)));
    EXPECT_EQ(uint32_t(code), cameOnce ? wexl::WexlTransportBaseClass::kSrtDisconnectedTooLong
                                       : wexl::WexlTransportBaseClass::kSrtUnableToConnect);
    EXPECT_NE(log.text().find(cameOnce ? "Aborting capture, disconnected since" : "Aborting capture, unable to connect since"),
              std::string::npos);
    EXPECT_NE(log.text().find("SRTS_LISTENING "), std::string::npos);
    if (cameOnce) {
      EXPECT_NE(log.text().find("SRTS_CONNECTED took "), std::string::npos);
      EXPECT_NE(log.text().find("SRTS_BROKEN "), std::string::npos);
      EXPECT_NE(log.text().find("SRT Lost Connection - will reconnect and re align A/V"), std::string::npos);
    }
    w.closeSession();
    for (const std::string& m : w.md5)
      EXPECT_NE(std::find(s_ref->stored.begin(), s_ref->stored.end(), m), s_ref->stored.end());
  }
}

// Each entry of the PMT is logged once with its PID, as ffprobe numbers the
// streams, and what it carries.
TEST_F(WexlLive, PmtEntriesAreLoggedWithFfprobesPids)
{
  struct Row {
    const char* coding;  // null: the suite's source
    const char* video;
    const char* audio;
  };
  const Row rows[] = {
    {nullptr, "avc video", "audio adts ("},
    {"-c:v mpeg2video -g 12 -bf 2 -b:v 2M -c:a mp2 -ac 2", "mpeg2 video", "audio mpeg1"},
    {"-c:v mpeg2video -g 12 -bf 2 -b:v 2M -c:a s302m -strict -2 -ac 2", "mpeg2 video", "audio s302m"},
    {"-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25:bframes=2 -c:a ac3 -ac 2", "HEVC video",
     "audio ac3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.video);
    const std::string ts = row.coding ? CodedSource(*s_dir, row.coding).ts : s_ref->ts;
    std::vector<uint8_t> ids;
    ASSERT_EQ(pt::run("ffprobe -v error -show_entries stream=id -of csv=p=0 '" + ts + "'", &ids), 0);
    std::vector<int> pid;
    std::istringstream lines(std::string(ids.begin(), ids.end()));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) {
        // ffprobe tells the program's streams and then the file's: each once.
        const int id = int(strtol(line.c_str(), nullptr, 0));
        if (std::find(pid.begin(), pid.end(), id) == pid.end()) pid.push_back(id);
      }
    ASSERT_EQ(pid.size(), 2u);
    lumrixtest::StderrCapture log;
    KeepingSink sink;
    const std::vector<uint8_t> bytes = pt::readFile(ts);
    sink.AddData(bytes.data(), bytes.size());
    const std::string text = log.text();
    const std::string video = "0 PMT has pid " + std::to_string(pid[0]) + " of " + row.video;
    const std::string audio = "1 PMT has pid " + std::to_string(pid[1]) + " of " + row.audio;
    EXPECT_NE(text.find(video), std::string::npos) << text;
    EXPECT_NE(text.find(audio), std::string::npos) << text;
    EXPECT_EQ(text.find("PMT - associated PIDs:"), text.rfind("PMT - associated PIDs:")) << "the same PMT told again";
    EXPECT_EQ(sink.VideoPid(), pid[0]);
    EXPECT_EQ(sink.AudioPid(), pid[1]);
  }
}

// Sound units whose payload is garbage do not decode: they are counted, and
// logged only with the setting on; the pictures stay ffmpeg's.
TEST_F(WexlLive, UndecodableSoundIsLoggedOnlyWithTheSetting)
{
  std::vector<uint8_t> ts = pt::readFile(s_ref->ts);
  uint16_t audioPid = 0xFFFF;
  {
    KeepingSink probe;
    probe.AddData(ts.data(), ts.size());
    audioPid = probe.AudioPid();
  }
  ASSERT_NE(audioPid, 0xFFFF);
  std::mt19937 rng(77);
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    uint8_t* p = &ts[at];
    if ((((p[1] & 0x1F) << 8) | p[2]) != audioPid) continue;
    // The PES header of a unit's first packet stays; the coded bytes go.
    for (size_t k = (p[1] & 0x40) ? 40 : 4; k < 188; ++k) p[k] = uint8_t(rng());
  }
  for (const uint32_t logIt : {0u, 1u}) {
    SCOPED_TRACE(logIt ? "logged" : "counted only");
    Setting setting("LogAudioDecodeErrors", logIt);
    lumrixtest::StderrCapture log;
    KeepingSink sink;
    sink.AddData(ts.data(), ts.size());
    ASSERT_GT(sink.Counters().audioDecodeErrors, 0u);
    EXPECT_EQ(log.text().find("KVAudioDecode Error") != std::string::npos, logIt != 0);
    ASSERT_FALSE(sink.md5.empty());
    for (const std::string& m : sink.md5)
      EXPECT_NE(std::find(s_ref->stored.begin(), s_ref->stored.end(), m), s_ref->stored.end());
  }
}

// The reader's queues, filled as the capture loop fills them.
class FeedingReader : public wexl::WexlTransportReader {
public:
  using wexl::WexlTransportReader::QueueFrameVideo;
  using wexl::WexlTransportReader::SendFrameAudioPcm;
};

TEST(WexlReaderQueue, AFrameWithReadsLeftStaysTheOldest)
{
  struct Row {
    uint32_t framesLeft, reads;
  };
  for (const Row row : {Row{0, 1}, Row{1, 1}, Row{2, 2}, Row{3, 3}, Row{4, 4}, Row{5, 1}}) {
    SCOPED_TRACE(row.framesLeft);
    FeedingReader r;
    wexl::QueuedFrame a, b;
    a.data = {1, 2, 3};
    a.pts = 3600;
    a.framesLeft = row.framesLeft;
    b.data = {4, 5};
    b.pts = 7200;
    r.QueueFrameVideo(std::move(a));
    r.QueueFrameVideo(std::move(b));
    std::vector<std::vector<uint8_t>> got;
    for (wexl::QueuedFrame f; r.ReadFrameVideo(&f);) got.push_back(f.data);
    ASSERT_EQ(got.size(), size_t(row.reads) + 1);
    for (uint32_t k = 0; k < row.reads; ++k) EXPECT_EQ(got[k], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(got.back(), (std::vector<uint8_t>{4, 5}));
  }
}

// A trim cuts whole groups of pictures from the oldest end and says what
// went; a queue without a key picture to cut at stays as it is and says why.
TEST(WexlReaderQueue, TrimCutsWholeGroupsOrTellsWhyNot)
{
  struct Row {
    const char* keys;  // one letter a frame, oldest first: K key, - other
    size_t keep, left;
    const char* line;
  };
  const Row rows[] = {
    {"------------", 4, 12, " No I Frames Found (12 remain)"},
    {"K-----------", 4, 12, "only one Iframe found (12 remain)"},
    {"K---K---K---", 4, 4, "ClearFramesVideo 0 to 7 (8 frames)"},
    {"K---K---K---", 8, 8, "ClearFramesVideo 0 to 3 (4 frames)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    lumrixtest::StderrCapture log;
    FeedingReader r;
    for (size_t i = 0; row.keys[i]; ++i) {
      wexl::QueuedFrame f;
      f.data = {uint8_t(i)};
      f.flags = row.keys[i] == 'K' ? wexl::kPicI : 0;
      f.pts = i * 90;  // i ms
      r.QueueFrameVideo(std::move(f));
    }
    EXPECT_EQ(r.ClearFramesVideo(row.keep), row.left);
    EXPECT_NE(log.text().find(row.line), std::string::npos) << log.text();
    wexl::QueuedFrame oldest;
    ASSERT_TRUE(r.ReadFrameVideo(&oldest));
    EXPECT_EQ(oldest.data[0], uint8_t(strlen(row.keys) - row.left));
  }
}

// Sound matches the oldest picture within 1.25 frame periods (59.94 frames
// a second until a stream tells: 20 ms); a queue that does not says which
// way the pictures are off.
TEST(WexlReaderQueue, SoundForTheOldestPictureWithinItsTolerance)
{
  struct Row {
    uint64_t soundMs;
    bool match;
    const char* line;
  };
  for (const Row row : {Row{1000, true, ""}, Row{1019, true, ""}, Row{1020, false, "Video behind by 1 frames"},
                        Row{2000, false, "Video behind by 50 frames"}, Row{900, false, "Video ahead by 5 frames"}}) {
    SCOPED_TRACE(row.soundMs);
    lumrixtest::StderrCapture log;
    FeedingReader r;
    EXPECT_FALSE(r.HaveAudioForVideo());
    wexl::QueuedFrame v;
    v.data = {0};
    v.pts = 90000;  // 1000 ms
    r.QueueFrameVideo(std::move(v));
    const std::vector<int16_t> pcm(960 * 2, 0);
    r.SendFrameAudioPcm(pcm.data(), 960, 0, row.soundMs * 90);
    EXPECT_EQ(r.HaveAudioForVideo(), row.match);
    if (!row.match) {
      EXPECT_NE(log.text().find(row.line), std::string::npos) << log.text();
    }
  }
}

TEST(WexlReaderQueue, SoundOfPairsAboveFifteenIsRefusedAndTheQueueWalked)
{
  lumrixtest::StderrCapture log;
  FeedingReader r;
  const std::vector<int16_t> pcm(1920 * 2, 100);
  r.SendFrameAudioPcm(pcm.data(), 1920, 16, 0);
  r.SendFrameAudioPcm(pcm.data(), 1920, 200, 0);
  EXPECT_EQ(r.audioFrameCount(), 0u);
  EXPECT_NE(log.text().find("Audio rejected 16"), std::string::npos);
  r.SendFrameAudioPcm(pcm.data(), 1920, 0, 90000);
  r.SendFrameAudioPcm(pcm.data(), 1920, 0, 93600);
  r.SendFrameAudioPcm(pcm.data(), 1920, 1, 93600);  // another pair: not in pair 0's queue
  r.SendFrameAudioPcm(pcm.data(), 1920, 0, 108000);  // 4 periods on: a gap
  EXPECT_EQ(r.audioFrameCount(), 3u * 1920);
  uint64_t first = 0, last = 0;
  int32_t count = 0;
  ASSERT_TRUE(r.GetQInfo(0, &first, &last, &count, 3600));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(first, 108000u);
  EXPECT_EQ(last, 108000u);
  EXPECT_NE(log.text().find("Audio Duration not equal to video 93600 108000"), std::string::npos);
  EXPECT_NE(log.text().find("GetQInfo Chan 0  90000 93600 108000"), std::string::npos);
  EXPECT_FALSE(r.GetQInfo(16, &first, &last, &count, 3600));
  wexl::QueuedFrame v;
  v.data = {0};
  v.pts = 500;
  r.QueueFrameVideo(wexl::QueuedFrame(v));
  v.pts = 200;
  r.QueueFrameVideo(wexl::QueuedFrame(v));
  int32_t videos = 0, sounds = 0;
  uint64_t hi = 0, lo = 0;
  EXPECT_TRUE(r.GetStreamStats(&videos, &sounds, &hi, &lo));
  EXPECT_EQ(videos, 2);
  EXPECT_EQ(sounds, 3);
  EXPECT_EQ(hi, 500u);
  EXPECT_EQ(lo, 200u);
}

// The buffer counts and the last stream's format come from the store (the
// stored count is lowered to the minimum), the name's options replace them.
TEST(WexlSettings, StoredBufferCountsAndLastFormatAtTheOpen)
{
  Setting frames("FramesToBuffer", 10), least("MinFramesToBuffer", 4), width("LastWidth", 640),
      height("LastHeight", 360), pitch("LastPitch", 1920), rate("LastRate", 25), scale("LastScale", 1);
  struct Row {
    const char* options;
    int32_t frames, least;
  };
  for (const Row row : {Row{"", 4, 4}, Row{"&framestobuffer=3&minframestobuffer=8", 3, 8},
                        Row{"&minframestobuffer=8", 4, 8}}) {
    SCOPED_TRACE(row.options);
    const std::string name =
        "udp://127.0.0.1:" + std::to_string(lumrixtest::freeLoopbackUdpPort()) + "?openwait=0" + row.options;
    Opened f(name);
    ASSERT_NE(f.h, nullptr);
    MEDIACMD cmd;
    mcmdBuildGetItem(&cmd, 20000);
    mfSetMode(&f.h, &cmd);
    EXPECT_EQ(cmd.start, row.frames);
    EXPECT_EQ(cmd.end, row.least);
    XJQVIDEO v{};
    XJQSYSTEM sys{};
    mfGetFileInfo(&f.h, 1, &sys, &v, nullptr, nullptr);
    EXPECT_EQ(v.bmi.width, 640);
    EXPECT_EQ(std::abs(v.bmi.height), 360);
    EXPECT_EQ(v.rate, 25u);
    EXPECT_EQ(v.scale, 1u);
    EXPECT_EQ(Status(&f.h).rfind("Opening Connection", 0), 0u);
  }
}

}  // namespace

// ---- The capture loop's log on streams received over loopback ----

namespace {

// ffprobe's answer to `query` (its -show_entries and -select_streams) on
// `ts`, one value a line.
std::vector<std::string> Probed(const std::string& ts, const std::string& query)
{
  std::vector<uint8_t> out;
  pt::run("ffprobe -v error " + query + " -of csv=p=0 '" + ts + "'", &out);
  std::vector<std::string> lines;
  std::istringstream in(std::string(out.begin(), out.end()));
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The log of a session receiving `ts` over UDP loopback, sent in real time
// by ffmpeg (`copyOptions` after "-c copy"), through the damaging relay
// when `damaged`; until `done` holds for the log and the pictures taken.
std::string LogOfStream(const std::string& ts, const char* copyOptions, bool damaged,
                        const std::function<bool(const std::string&, size_t)>& done)
{
  lumrixtest::StderrCapture log;
  const int out = lumrixtest::freeLoopbackUdpPort();
  const int in = damaged ? lumrixtest::freeLoopbackUdpPort() : out;
  std::unique_ptr<DamagingRelay> relay;
  if (damaged) relay.reset(new DamagingRelay(in, out));
  ThreadNotingSession session;
  EXPECT_TRUE(session.setSession(("udp://127.0.0.1:" + std::to_string(out)).c_str()));
  session.initiateSession();
  Background sender("exec " + Ffmpeg("-re -i '" + ts + "' -map 0 -c copy " + copyOptions +
                                     " -f mpegts 'udp://127.0.0.1:" + std::to_string(in) + "?pkt_size=1316'") +
                    " >/dev/null 2>&1");
  const bool met = lumrixtest::waitFor(
      [&] {
        size_t pictures = 0;
        {
          std::lock_guard<std::mutex> l(session.lock);
          pictures = session.md5.size();
        }
        return done(log.text(), pictures);
      },
      std::chrono::seconds(40));
  session.closeSession();
  const std::string text = log.text();
  EXPECT_TRUE(met) << text;
  return text;
}

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

}  // namespace

// Parameter sets and the scan the slices tell are logged as they come:
// the H.264 sets once each, an H.264 stream that may be interlaced (x264's
// MBAFF, coded as frames) from its slice header, and an HEVC stream's
// size and rate as ffprobe gives them.
TEST_F(WexlLive, VideoHeadersAreLoggedAsFound)
{
  struct Row {
    const char* coding;  // null: the suite's source
    std::vector<std::string> want, never;
  };
  const Row rows[] = {
    {nullptr, {"H264 Found SPS", "H264 Found PPS"}, {"found in slice header", "HEVC Video"}},
    {"-c:v libx264 -preset veryfast -g 25 -flags +ildct+ilme -x264-params tff=1 -c:a aac",
     {"H264 Found SPS", "Progressive Video found in slice header"}, {"Interlaced Video found in slice header"}},
    {"-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25 -c:a aac", {"HEVC Video is progressive frame"},
     {"H264 Found SPS", "interlaced field"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.coding ? row.coding : "suite");
    const Reference& src = row.coding ? CodedSource(*s_dir, row.coding) : *s_ref;
    ASSERT_FALSE(src.stored.empty());
    const std::vector<std::string> v = Probed(src.ts, "-select_streams v -show_entries stream=width,height,r_frame_rate");
    ASSERT_FALSE(v.empty());
    int w = 0, h = 0, num = 0, den = 1;
    ASSERT_EQ(sscanf(v[0].c_str(), "%d,%d,%d/%d", &w, &h, &num, &den), 4);
    const std::string text = LogOfStream(src.ts, "", false, [](const std::string&, size_t n) { return n >= 30; });
    for (const std::string& line : row.want) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
    for (const std::string& line : row.never) EXPECT_FALSE(Has(text, line)) << line << "\n" << text;
    if (Has(text, "HEVC Video is progressive frame")) {
      char size[80];
      snprintf(size, sizeof size, "HEVC Video is progressive frame %dx%d@%.2f", w, h, double(num) / den);
      EXPECT_TRUE(Has(text, size)) << size << "\n" << text;
    }
    // Each set is told when it is new, not with every key picture.
    if (Has(text, "H264 Found SPS")) {
      EXPECT_EQ(text.find("H264 Found SPS"), text.rfind("H264 Found SPS"));
    }
  }
}

// The tables and what the network loses: the PAT and the PMT (on ffprobe's
// PMT PID) are told once; through a relay that loses, cuts and repeats
// datagrams, a lost video packet is told with ffprobe's video PID and a
// packet cut short with the bytes where the sync was lost.
TEST_F(WexlLive, TablesAndLossesAreLogged)
{
  const std::vector<std::string> pmt = Probed(s_ref->ts, "-show_entries program=pmt_pid");
  const std::vector<std::string> ids = Probed(s_ref->ts, "-select_streams v -show_entries stream=id");
  ASSERT_FALSE(pmt.empty());
  ASSERT_FALSE(ids.empty());
  const std::string videoPid = std::to_string(strtol(ids[0].c_str(), nullptr, 0));
  struct Row {
    const char* name;
    bool damaged;
    std::vector<std::string> want, never;
  };
  const Row rows[] = {
    {"clean", false, {"FoundPAT", "FoundPMT(" + pmt[0] + ")"}, {"missed packet discontinuity", "TSPacketSplit"}},
    {"through the damaging relay", true,
     {"FoundPMT(" + pmt[0] + ")", "Video missed packet discontinuity pid=" + videoPid + " last=",
      "Warning: TSPacketSplit("},
     {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = LogOfStream(s_ref->ts, "", row.damaged, [&](const std::string& log, size_t n) {
      if (n < 30) return false;
      for (const std::string& line : row.want)
        if (!Has(log, line)) return false;
      return true;
    });
    for (const std::string& line : row.want) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
    for (const std::string& line : row.never) EXPECT_FALSE(Has(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("FoundPAT"), text.rfind("FoundPAT")) << "the same PAT told again";
  }
}

// The wait for the first key picture: a stream sent from its start tells
// its first picture with ffprobe's first key PTS; one that starts 3 s
// before its next key picture tells every 30th picture it refused, then
// that key picture; stamps that pass the 33-bit wrap (about 1 s in) are a
// rollover.
TEST_F(WexlLive, TheFirstPictureAndTheWaitForItAreLogged)
{
  const Reference& longGop = CodedSource(*s_dir, "-c:v libx264 -preset veryfast -g 100 -bf 2 -c:a aac");
  ASSERT_FALSE(longGop.stored.empty());
  // The long-GOP stream from a packet a second into its first group.
  const std::string cut = s_dir->file("cut.ts");
  {
    const std::vector<uint8_t> bytes = pt::readFile(longGop.ts);
    std::vector<uint8_t> part;
    size_t from = 0;
    for (size_t at = 0, video = 0; at + 188 <= bytes.size(); at += 188)
      if ((((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2]) == 256 && (bytes[at + 1] & 0x40) && ++video == 26) {
        from = at;
        break;
      }
    ASSERT_GT(from, 0u);
    // The tables first, then the stream from there.
    for (size_t at = 0; at < from; at += 188) {
      const int pid = ((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2];
      if (pid == 0 || pid == 4096) part.insert(part.end(), bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + 188));
    }
    part.insert(part.end(), bytes.begin() + ptrdiff_t(from), bytes.end());
    FILE* f = fopen(cut.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(part.data(), 1, part.size(), f);
    fclose(f);
  }
  // ffprobe's first key picture of what the sender sends (ffmpeg's copy
  // moves the stamps of a stream it starts inside).
  const auto keyPts = [&](const std::string& ts, const char* options) {
    const std::string sent = s_dir->file("sent.ts");
    if (pt::run(Ffmpeg("-i '" + ts + "' -map 0 -c copy " + options + " -f mpegts -y '" + sent + "'") + " 2>/dev/null") != 0)
      return std::string();
    for (const std::string& p : Probed(sent, "-select_streams v -show_entries packet=pts,flags"))
      if (p.find(",K") != std::string::npos) return p.substr(0, p.find(','));
    return std::string();
  };
  struct Row {
    const char* name;
    std::string ts;
    const char* options;
    std::vector<std::string> want;
    bool firstAtKeyPts;
  };
  const Row rows[] = {
    {"from the start", s_ref->ts, "", {"wait for I = true Need packet start = false Frame Type = 0x10000000 PTS "}, true},
    {"from inside a group", cut, "-copyinkf",
     {"Waiting for I Frame.....(elapsed ms = ", "waiting for i)", "Found first frame wait for start = false"}, true},
    {"across the stamp wrap", s_ref->ts, "-output_ts_offset 95441.3", {"PCR Rollover 9544", "Found first frame"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = LogOfStream(row.ts, row.options, false, [&](const std::string& log, size_t n) {
      if (n < 20) return false;
      for (const std::string& line : row.want)
        if (!Has(log, line)) return false;
      return true;
    });
    for (const std::string& line : row.want) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("Found first frame"), text.rfind("Found first frame"));
    if (row.firstAtKeyPts) {
      // ffprobe's PTS of the first key picture the receiver could see.
      const std::string pts = keyPts(row.ts, row.options);
      ASSERT_FALSE(pts.empty());
      EXPECT_TRUE(Has(text, "Frame Type = 0x10000000 PTS " + pts + " bytes ")) << pts << "\n" << text;
    }
  }
}

// Each sound stream is told from its first unit, with ffprobe's PID and
// channels (and for AC-3 its rate and frame bytes from ffprobe's bit
// rate), then the channels of all of them once.
TEST_F(WexlLive, SoundTracksAreLoggedAsFound)
{
  struct Row {
    const char* coding;
    const char* line;  // the track line up to "chans="
  };
  const Row rows[] = {
    {nullptr, "Audio Track 0 MPEG4 AAC audio chans="},
    {"-c:v mpeg2video -g 12 -bf 2 -b:v 2M -c:a mp2 -ac 2", "Audio Track 0 mpeg1 audio chans="},
    {"-c:v mpeg2video -g 12 -bf 2 -b:v 2M -c:a s302m -strict -2 -ac 2", "Audio Track 0 dolby audio chans="},
    {"-c:v libx264 -preset veryfast -g 25 -c:a ac3 -ac 6", "Audio Track 0 AC3 audio chans="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const Reference& src = row.coding ? CodedSource(*s_dir, row.coding) : *s_ref;
    ASSERT_FALSE(src.stored.empty());
    const auto value = [&](const char* field) {
      const std::vector<std::string> v = Probed(src.ts, std::string("-select_streams a -show_entries stream=") + field);
      return v.empty() ? -1L : strtol(v[0].c_str(), nullptr, 0);
    };
    const long id = value("id"), rate = value("sample_rate"), channels = value("channels"), bitRate = value("bit_rate");
    ASSERT_GT(id, 0);
    ASSERT_GT(rate, 0);
    std::string want = std::string(row.line) + std::to_string(channels) + " pid " + std::to_string(id);
    if (Has(row.line, "AC3"))
      want += " " + std::to_string(rate) + " samples/second " + std::to_string(bitRate * 1536 / rate / 8) +
              " bytes per frame";
    const std::string found = "FOUND audio channels " + std::to_string(channels) + "-0-0-0-0-0-0-0  ";
    const std::string text = LogOfStream(src.ts, "", false, [&](const std::string& log, size_t) {
      return Has(log, found);
    });
    EXPECT_TRUE(Has(text, want)) << want << "\n" << text;
    EXPECT_TRUE(Has(text, found)) << text;
    EXPECT_EQ(text.find("Audio Track 0 "), text.rfind("Audio Track 0 ")) << "the track told again";
    EXPECT_FALSE(Has(text, "Wrong Audio PTS")) << text;
  }
}

namespace {

// A sink that keeps the sound of the first stream.
class SoundKeepingSink : public wexl::TransportTranslateSink {
public:
  std::vector<int16_t> pcm;

protected:
  int32_t SendFrameVideo(const uint8_t*, uint32_t, uint32_t, uint64_t, uint64_t) override { return 0; }
  int32_t SendFrameAudioPcm(const int16_t* p, uint32_t frames, uint32_t stream, uint64_t) override
  {
    if (stream == 0) pcm.insert(pcm.end(), p, p + size_t(frames) * 2);
    return 0;
  }
};

}  // namespace

// A sound unit lost whole (its packets gone, a continuity gap) is logged
// and made good: PCM by silence, coded sound by its last unit again, so
// the sound after it stays in time with ffmpeg's decode of the whole
// stream (only the time lost differs) and is as long as without the loss.
TEST_F(WexlLive, SoundAfterALostUnitStaysInTime)
{
  struct Row {
    const char* coding;  // null: the suite's source (AAC)
    const char* line;
  };
  const Row rows[] = {
    {nullptr, "Audio missed compressed packet discontinuity pid="},
    {"-c:v mpeg2video -g 12 -bf 2 -b:v 2M -c:a s302m -strict -2 -ac 2",
     "Audio missed uncompressed packet discontinuity pid="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const Reference& src = row.coding ? CodedSource(*s_dir, row.coding) : *s_ref;
    ASSERT_FALSE(src.pcm.empty());
    const std::vector<uint8_t> ts = pt::readFile(src.ts);
    SoundKeepingSink whole;
    whole.AddData(ts.data(), ts.size());
    const uint16_t pid = whole.AudioPid();
    ASSERT_NE(pid, 0xFFFF);
    // The sound's 20th unit loses every packet but its first (a whole unit
    // of 16 packets lost would leave the counters continuous).
    std::vector<uint8_t> lossy;
    int unit = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
      const uint8_t* p = &ts[at];
      const bool mine = (((p[1] & 0x1F) << 8) | p[2]) == pid, start = (p[1] & 0x40) != 0;
      if (mine && start) ++unit;
      if (!(mine && unit == 20 && !start)) lossy.insert(lossy.end(), p, p + 188);
    }
    ASSERT_LT(lossy.size(), ts.size());
    lumrixtest::StderrCapture log;
    SoundKeepingSink sink;
    sink.AddData(lossy.data(), lossy.size());
    const std::string text = log.text();
    EXPECT_TRUE(Has(text, std::string(row.line) + std::to_string(pid) + " ")) << text;
    EXPECT_NEAR(double(sink.pcm.size()), double(whole.pcm.size()), 2 * 48.0);
    // The lost time is at most a few of ffmpeg's units of the whole 8 s.
    ExpectSoundIsFfmpegs(sink.pcm, src.pcm, 0.03);
  }
}
