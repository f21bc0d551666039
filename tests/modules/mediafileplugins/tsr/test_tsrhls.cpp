// Remote HLS presentations made by ffmpeg's hls muxer, served over loopback
// by a cpp-httplib server (byte ranges included) and read through the host:
// plain, AES-128, one file with byte ranges, and a master playlist of two
// variants read like the segments (decrypted with openssl) as one local
// file, the higher variant chosen. A missing playlist, a server error, a
// wrong key, a file:// segment, a self-signed https server and a server
// that never answers give clear errors within the set time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <thread>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "ffmpeg_sound.h"
#include "kvcfg.h"
#include "tsrfixtures.h"
#include "tsrhls.h"
#include "tsrtams.h"
#include "videomd5.h"

namespace {

template <class S>
struct Serving {
  S& svr;
  int port = -1;
  std::thread thread;
  explicit Serving(S& s) : svr(s)
  {
    port = svr.bind_to_any_port("127.0.0.1");
    if (port > 0) thread = std::thread([this] { svr.listen_after_bind(); });
    // Answered once it listens.
    for (int i = 0; i < 500 && port > 0 && !svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Serving()
  {
    svr.stop();
    if (thread.joinable()) thread.join();
  }
};

const std::string& Root()
{
  static const std::string r = [] {
    const std::string d = tsrfix::Folder() + "/hls";
    pt::run("mkdir -p '" + d + "'");
    return d;
  }();
  return r;
}

std::string Sources() { return tsrfix::Source(4) + " -f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=4\""; }

bool MakeHls(const std::string& name, const std::string& args)
{
  const std::string dir = Root() + "/" + name;
  pt::run("mkdir -p '" + dir + "'");
  return pt::run("cd '" + dir + "' && " + tsrfix::Ffmpeg(Sources() + " -map 0:v -map 1:a -t 4 -c:v libx264 -preset "
                                                                     "veryfast -g 25 -bf 2 -pix_fmt yuv420p -c:a aac " +
                                                     args)) == 0;
}

// The segments a media playlist names, in order, joined into one file.
std::string Join(const std::string& dir, const std::string& playlist, const std::string& out,
                 const std::string& keyHex = std::string())
{
  std::ifstream in(dir + "/" + playlist);
  std::string line, iv;
  std::vector<uint8_t> all;
  std::string lastFile;
  while (std::getline(in, line)) {
    if (line.rfind("#EXT-X-KEY:", 0) == 0) {
      const size_t at = line.find("IV=0x");
      if (at != std::string::npos) iv = line.substr(at + 5, 32);
    }
    if (line.empty() || line[0] == '#') continue;
    if (line == lastFile) continue;  // byte ranges of one file: joined once, whole
    lastFile = line;
    std::vector<uint8_t> seg;
    if (!keyHex.empty()) {
      pt::run("openssl aes-128-cbc -d -K " + keyHex + " -iv " + iv + " -in '" + dir + "/" + line + "'", &seg);
    } else {
      seg = pt::readFile(dir + "/" + line);
    }
    all.insert(all.end(), seg.begin(), seg.end());
  }
  const std::string path = tsrfix::Folder() + "/" + out;
  pt::writeFile(path, all.data(), all.size());
  return all.empty() ? std::string() : path;
}

// A presentation opened by the transport-stream reader itself (by its file
// type: other plug-ins that also take URLs get no turn).
struct Remote {
  MFHANDLE h = nullptr;
  XJQVIDEO vid{};
  explicit Remote(const std::string& url)
  {
    h = mfOpen(url.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 76);
    if (h) mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  }
  ~Remote()
  {
    if (h) mfClose(&h);
  }
  uint32_t read(uint32_t frame, std::vector<uint8_t>* out)
  {
    const uint32_t size = mfReadFrame(&h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    if (size == 0) return 0xE8024024u;
    pt::RawFrame f(size);
    const uint32_t r = mfReadFrame(&h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
    if (r == 0) out->assign(f.buf.begin(), f.buf.begin() + f.rec.length);
    return r;
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
};

// Every frame of `url` in order and at random positions equals the frame
// of `local`, and the first seconds of sound do too.
void SameAsFile(const std::string& url, const std::string& local)
{
  pt::OpenedFile a(local);
  ASSERT_NE(a.h, nullptr);
  Remote b(url);
  ASSERT_NE(b.h, nullptr) << url;
  ASSERT_GT(a.vid.length, 50u);
  EXPECT_EQ(b.vid.length, a.vid.length);
  EXPECT_EQ(b.vid.bmi.width, a.vid.bmi.width);
  std::vector<uint8_t> fa, fb;
  auto same = [&](uint32_t k) {
    ASSERT_EQ(a.read(k, &fa), 0u) << k;
    ASSERT_EQ(b.read(k, &fb), 0u) << k;
    ASSERT_EQ(vmd5::Hex(fb.data(), uint32_t(fb.size())), vmd5::Hex(fa.data(), uint32_t(fa.size()))) << "frame " << k;
  };
  for (uint32_t k = 0; k < a.vid.length && !::testing::Test::HasFatalFailure(); ++k) same(k);
  std::mt19937 rng(21);
  for (int i = 0; i < 12 && !::testing::Test::HasFatalFailure(); ++i) same(rng() % a.vid.length);
  pt::RawFrame ra(1920 * 4), rb(1920 * 4);
  for (uint32_t k : {0u, 1u, 30u, 31u}) {
    ASSERT_EQ(mfReadFrame(&a.h, k * 1920, 1920, 1, MF_READ_AUDIO, ra.get(), nullptr), 0u);
    ASSERT_EQ(mfReadFrame(&b.h, k * 1920, 1920, 1, MF_READ_AUDIO, rb.get(), nullptr), 0u);
    EXPECT_EQ(memcmp(ra.buf.data(), rb.buf.data(), ra.rec.length), 0) << "sound of frame " << k;
  }
}

// Every stored picture of `url` in order and 12 at random equal ffmpeg's
// framemd5 of `joined`, and all its sound ffmpeg's s16le decode of it laid
// against the pictures.
void SameAsFfmpeg(const std::string& url, const std::string& joined)
{
  const tsrfix::Facts facts = tsrfix::Probe(joined);
  ASSERT_GT(facts.packets.size(), 50u);
  Remote b(url);
  ASSERT_NE(b.h, nullptr) << url;
  ASSERT_EQ(b.vid.length, facts.packets.size());
  std::vector<uint8_t> f;
  auto same = [&](uint32_t k) {
    ASSERT_EQ(b.read(k, &f), 0u) << k;
    ASSERT_EQ(vmd5::Hex(f.data(), uint32_t(f.size())), facts.packets[k].md5) << "frame " << k;
  };
  for (uint32_t k = 0; k < b.vid.length && !::testing::Test::HasFatalFailure(); ++k) same(k);
  std::mt19937 rng(33);
  for (int i = 0; i < 12 && !::testing::Test::HasFatalFailure(); ++i) same(rng() % b.vid.length);
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&b.h, 1, nullptr, nullptr, &a, nullptr), 0u);
  ASSERT_GT(a.wfx.channels, 0u);
  const uint32_t bytes = 1920u * 2 * a.wfx.channels;
  const std::vector<uint8_t> want = pt::soundOfPictures(joined, facts.packets.size(), 1920, a.wfx.channels);
  ASSERT_FALSE(want.empty());
  pt::RawFrame r(bytes);
  for (uint32_t k = 0; k < b.vid.length; ++k) {
    ASSERT_EQ(mfReadFrame(&b.h, k * 1920, 1920, 1, MF_READ_AUDIO, r.get(), nullptr), 0u) << k;
    ASSERT_EQ(r.rec.length, bytes);
    ASSERT_EQ(memcmp(r.buf.data(), want.data() + size_t(k) * bytes, bytes), 0) << "sound of frame " << k;
  }
}

class TsrHls : public ::testing::Test {
protected:
  static void SetUpTestSuite() { setenv("LUMRIX_HLS_TIMEOUT_MS", "3000", 1); }
};

TEST_F(TsrHls, PlainAesByteRangesAndVariants)
{
  if (!pt::haveFfmpeg() || pt::run("openssl version >/dev/null") != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg or openssl missing";
  const char* keyHex = "00112233445566778899aabbccddeeff";
  const char* ivHex = "0f0e0d0c0b0a09080706050403020100";
  pt::run("mkdir -p '" + Root() + "/aes' '" + Root() + "/wrongkey'");
  const uint8_t keyBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  pt::writeFile(Root() + "/aes/key.bin", keyBytes, sizeof keyBytes);
  pt::writeFile(Root() + "/aes/keyinfo", "key.bin\n" + Root() + "/aes/key.bin\n" + ivHex + "\n");
  const std::string vod = "-f hls -hls_time 1 -hls_playlist_type vod ";
  ASSERT_TRUE(MakeHls("plain", vod + "-hls_segment_filename seg%03d.ts index.m3u8"));
  ASSERT_TRUE(MakeHls("aes", vod + "-hls_key_info_file keyinfo -hls_segment_filename seg%03d.ts index.m3u8"));
  ASSERT_TRUE(MakeHls("single", vod + "-hls_flags single_file index.m3u8"));
  const std::string dir = Root() + "/master";
  pt::run("mkdir -p '" + dir + "'");
  ASSERT_EQ(pt::run("cd '" + dir + "' && " +
                    tsrfix::Ffmpeg(tsrfix::Source(4) + " -map 0:v -map 0:v -t 4 -c:v libx264 -preset veryfast -g 25 "
                                   "-pix_fmt yuv420p -b:v:0 150k -b:v:1 900k -f hls -hls_time 1 -hls_playlist_type vod "
                                   "-var_stream_map 'v:0 v:1' -master_pl_name master.m3u8 -hls_segment_filename "
                                   "'v%v_%03d.ts' 'v%v.m3u8'")),
            0);
  // The wrong key: the same segments beside another key.
  pt::run("cp '" + Root() + "/aes/'*.ts '" + Root() + "/aes/index.m3u8' '" + Root() + "/wrongkey/'");
  pt::writeFile(Root() + "/wrongkey/key.bin", std::string("ABCDEFGHIJKLMNOP"));

  httplib::Server svr;
  svr.set_mount_point("/", Root());
  svr.Get("/fail/index.m3u8", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  Serving<httplib::Server> s(svr);
  ASSERT_GT(s.port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(s.port) + "/";
  {
    SCOPED_TRACE("plain");
    SameAsFile(base + "plain/index.m3u8", Join(Root() + "/plain", "index.m3u8", "plain_all.ts"));
  }
  {
    // A media-store address of the same presentation: "tams://" is its
    // server over http.
    SCOPED_TRACE("media store");
    SameAsFile("tams://127.0.0.1:" + std::to_string(s.port) + "/plain/index.m3u8", tsrfix::Folder() + "/plain_all.ts");
  }
  {
    SCOPED_TRACE("aes");
    SameAsFile(base + "aes/index.m3u8", Join(Root() + "/aes", "index.m3u8", "aes_all.ts", keyHex));
  }
  {
    SCOPED_TRACE("single file");
    SameAsFile(base + "single/index.m3u8", Join(Root() + "/single", "index.m3u8", "single_all.ts"));
  }
  {
    SCOPED_TRACE("master");
    const std::string high = Join(dir, "v1.m3u8", "v1_all.ts"), low = Join(dir, "v0.m3u8", "v0_all.ts");
    Remote h(base + "master/master.m3u8");
    ASSERT_NE(h.h, nullptr);
    std::vector<uint8_t> got, want, other;
    ASSERT_EQ(h.read(10, &got), 0u);
    pt::OpenedFile hf(high), lf(low);
    ASSERT_EQ(hf.read(10, &want), 0u);
    ASSERT_EQ(lf.read(10, &other), 0u);
    EXPECT_EQ(got, want);
    EXPECT_NE(got, other);
  }
  // The client itself: the stream's size is the segments' (decrypted) sizes.
  {
    tsr::CHLSClient c;
    ASSERT_TRUE(c.Open((base + "aes/index.m3u8").c_str()));
    const auto joined = pt::readFile(tsrfix::Folder() + "/aes_all.ts");
    EXPECT_EQ(c.FileSize(), joined.size());
    std::vector<uint8_t> buf(joined.size());
    uint32_t got = 0;
    c.Seek(0);
    ASSERT_TRUE(c.Read(buf.data(), uint32_t(buf.size()), &got));
    EXPECT_EQ(got, joined.size());
    EXPECT_EQ(buf, joined);
  }
  // Logged addresses leave out their query strings.
  EXPECT_EQ(tsr::HLSLogUrl(base + "a/index.m3u8?token=secret#t"), base + "a/index.m3u8");
  // Clear errors.
  pt::writeFile(Root() + "/plain/bad.m3u8",
                "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg000.ts\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n");
  for (const std::string& u : {base + "none/index.m3u8", base + "fail/index.m3u8", base + "wrongkey/index.m3u8",
                               base + "plain/bad.m3u8"}) {
    tsr::CHLSClient c;
    EXPECT_FALSE(c.Open(u.c_str())) << u;
    EXPECT_FALSE(c.LastError().empty()) << u;
    MFHANDLE h = mfOpen(u.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 76);
    EXPECT_EQ(h, nullptr) << u;
    if (h) mfClose(&h);
  }
}

// The segments of a media playlist with their durations, in order.
std::vector<std::pair<std::string, double>> PlaylistSegments(const std::string& file)
{
  std::ifstream in(file);
  std::string line;
  double duration = 0;
  std::vector<std::pair<std::string, double>> out;
  while (std::getline(in, line)) {
    if (line.rfind("#EXTINF:", 0) == 0) duration = strtod(line.c_str() + 8, nullptr);
    else if (!line.empty() && line[0] != '#') out.emplace_back(line, duration);
  }
  return out;
}

// A time range of TAMS text form from nanosecond times.
std::string Range(int64_t from, int64_t to)
{
  char b[96];
  snprintf(b, sizeof b, "[%lld:%lld_%lld:%lld)", (long long)(from / 1000000000), (long long)(from % 1000000000),
           (long long)(to / 1000000000), (long long)(to % 1000000000));
  return b;
}

// A flow's segment list on a media store (JSON, served over loopback)
// whose objects are ffmpeg's TS segments: read through the host as one
// stream equal to the joined segments, frame by frame and in sound, with
// "url" addresses or (a list without them) pre-signed ones. A list that is
// no JSON, one naming only a file:// object, an error status or message of
// the store and a dead store fail to open.
TEST_F(TsrHls, MediaStoreSegmentListPlaysItsObjectsInOrder)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  ASSERT_TRUE(MakeHls("flow", "-f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename seg%03d.ts index.m3u8"));
  const auto segments = PlaylistSegments(Root() + "/flow/index.m3u8");
  ASSERT_GE(segments.size(), 3u);
  const std::string joined = Join(Root() + "/flow", "index.m3u8", "flow_all.ts");
  ASSERT_FALSE(joined.empty());

  httplib::Server svr;
  svr.set_mount_point("/", Root());
  int port = 0;
  // One list per kind of address; times run on in nanoseconds.
  auto list = [&](const char* kind) {
    std::string j = "[";
    int64_t at = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
      const int64_t to = at + int64_t(segments[k].second * 1e9 + 0.5);
      const std::string url = "http:\\/\\/127.0.0.1:" + std::to_string(port) + "\\/flow\\/" + segments[k].first;
      j += std::string(k ? "," : "") + "{\"object_id\":\"o" + std::to_string(k) + "\",\"timerange\":\"" + Range(at, to) +
           "\",";
      if (std::string(kind) == "url") j += "\"get_urls\":[{\"label\":\"u\",\"url\":\"" + url + "\"}]}";
      else j += "\"s3_presigned\":[\"" + url + "\"]}";
      at = to;
    }
    return j + "]";
  };
  auto json = [](const std::string& body, int status = 200) {
    return [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  };
  svr.Get("/flows/plain/segments", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(list("url"), "application/json");
  });
  svr.Get("/flows/presigned/segments", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(list("presigned"), "application/json");
  });
  svr.Get("/flows/notjson/segments", json("[{\"timerange\": \"[0:0_1:0)\", \"url\": "));
  svr.Get("/flows/file/segments", json("[{\"timerange\":\"[0:0_1:0)\",\"get_urls\":[{\"url\":\"file:///etc/passwd\"}]}]"));
  svr.Get("/flows/status/segments", json("{\"statusCode\":403,\"message\":\"Forbidden\"}", 403));
  svr.Get("/flows/forbidden/segments", json("{\"message\":\"Forbidden\"}"));
  Serving<httplib::Server> s(svr);
  ASSERT_GT(s.port, 0);
  port = s.port;
  const std::string store = "tams://127.0.0.1:" + std::to_string(port) + "/flows/";
  {
    SCOPED_TRACE("url");
    SameAsFile(store + "plain/segments", joined);
    SameAsFfmpeg(store + "plain/segments", joined);
  }
  {
    SCOPED_TRACE("pre-signed");
    SameAsFile(store + "presigned/segments", joined);
    SameAsFfmpeg(store + "presigned/segments", joined);
  }
  for (const char* bad : {"notjson", "file", "status", "forbidden", "none"}) {
    Remote r(store + bad + "/segments");
    EXPECT_EQ(r.h, nullptr) << bad;
  }
  // A store that is not there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  Remote dead("tams://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/flows/plain/segments");
  EXPECT_EQ(dead.h, nullptr);
}

// A "tamss://" store: fetched over https, its certificate trusted only
// once its file is set as the trusted authority.
TEST_F(TsrHls, MediaStoreOverHttpsWithATrustedCertificate)
{
  if (!pt::haveFfmpeg() || pt::run("openssl version >/dev/null") != 0) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or openssl missing";
  ASSERT_TRUE(MakeHls("tlsflow", "-f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename seg%03d.ts index.m3u8"));
  const auto segments = PlaylistSegments(Root() + "/tlsflow/index.m3u8");
  ASSERT_GE(segments.size(), 3u);
  const std::string joined = Join(Root() + "/tlsflow", "index.m3u8", "tlsflow_all.ts");
  const std::string cert = tsrfix::Folder() + "/store_cert.pem", key = tsrfix::Folder() + "/store_key.pem";
  ASSERT_EQ(pt::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                    "' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null"),
            0);
  httplib::SSLServer svr(cert.c_str(), key.c_str());
  ASSERT_TRUE(svr.is_valid());
  svr.set_mount_point("/", Root());
  int port = 0;
  svr.Get("/flows/tls/segments", [&](const httplib::Request&, httplib::Response& res) {
    std::string j = "[";
    for (size_t k = 0; k < segments.size(); ++k)
      j += std::string(k ? "," : "") + "{\"timerange\":\"" + Range(int64_t(k) * 1000000000, int64_t(k + 1) * 1000000000) +
           "\",\"get_urls\":[{\"url\":\"https://127.0.0.1:" + std::to_string(port) + "/tlsflow/" + segments[k].first +
           "\"}]}";
    res.set_content(j + "]", "application/json");
  });
  Serving<httplib::SSLServer> s(svr);
  ASSERT_GT(s.port, 0);
  port = s.port;
  const std::string flow = "tamss://127.0.0.1:" + std::to_string(port) + "/flows/tls/segments";
  auto trust = [](const std::string& file) {
    uint32_t len = uint32_t(file.size() + 1);
    return kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\TSR", "TrustedCertificateFile",
                            const_cast<char*>(file.c_str()), &len, 1);
  };
  {
    Remote untrusted(flow);
    EXPECT_EQ(untrusted.h, nullptr);
  }
  // Cleared however the test ends, so later https requests trust only the system's authorities.
  struct Untrust {
    std::function<int(const std::string&)> set;
    ~Untrust() { set(""); }
  } untrust{trust};
  ASSERT_EQ(trust(cert), 0);
  SameAsFile(flow, joined);
  SameAsFfmpeg(flow, joined);
}

// Segment-list keys and time ranges as the store writes them.
TEST(TsrTams, KeysCompareWholeAndTimeRangesKeepTheirNanoseconds)
{
  double s = 0;
  ASSERT_TRUE(tsr::TamsRangeSeconds("[10:0_20:500000000)", &s));
  EXPECT_DOUBLE_EQ(s, 10.5);
  ASSERT_TRUE(tsr::TamsRangeSeconds("[0:0_10:960000000]", &s));
  EXPECT_DOUBLE_EQ(s, 10.96);
  ASSERT_TRUE(tsr::TamsRangeSeconds("(3_4)", &s));
  EXPECT_DOUBLE_EQ(s, 1.0);
  for (const char* bad : {"", "[", "[1:0]", "[2:0_1:0)", "[a:0_1:0)", "[0:1234567890_1:0)", "[0:0_11111111110:0)",
                          "[-11111111110:0_0:0)"})
    EXPECT_FALSE(tsr::TamsRangeSeconds(bad, &s)) << bad;
  std::vector<tsr::TamsObject> got;
  std::vector<std::string> refused;
  std::string error;
  ASSERT_TRUE(tsr::TamsParseSegments("[{\"timerange\":\"[0:0_2:0)\",\"ur\":\"http://h/x.ts\",\"URL\":\"http://h/a.ts\"},"
                                     "{\"timerange\":\"[2:0_3:250000000)\",\"s3_uri\":\"https://h/b.ts\"},"
                                     "{\"url\":\"ftp://h/c.ts\"}]",
                                     &got, &refused, &error))
      << error;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].url, "http://h/a.ts");
  EXPECT_DOUBLE_EQ(got[0].seconds, 2.0);
  EXPECT_EQ(got[1].url, "https://h/b.ts");
  EXPECT_DOUBLE_EQ(got[1].seconds, 1.25);
  EXPECT_EQ(refused, std::vector<std::string>{"ftp://h/c.ts"});
  // Pre-signed addresses only when the list has no other kind.
  ASSERT_TRUE(tsr::TamsParseSegments("[{\"url\":\"http://h/a.ts\",\"s3_presigned\":\"http://h/p.ts\"}]", &got, &refused,
                                     &error));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].url, "http://h/a.ts");
  for (const char* bad : {"", "{", "{\"statusCode\":500}", "{\"message\":\"unauthorized\"}", "[{\"uri\":\"http://h/a\"}]"})
    EXPECT_FALSE(tsr::TamsParseSegments(bad, &got, &refused, &error)) << bad;
}

TEST_F(TsrHls, SelfSignedHttpsAndSilentServerFail)
{
  if (pt::run("openssl version >/dev/null") != 0) PT_SKIP_WITHOUT_TOOL() << "openssl missing";
  const std::string cert = tsrfix::Folder() + "/cert.pem", key = tsrfix::Folder() + "/key.pem";
  ASSERT_EQ(pt::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                    "' -days 1 -subj /CN=127.0.0.1"),
            0);
  pt::run("mkdir -p '" + Root() + "/tls'");
  pt::writeFile(Root() + "/tls/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
  httplib::SSLServer svr(cert.c_str(), key.c_str());
  ASSERT_TRUE(svr.is_valid());
  svr.set_mount_point("/", Root());
  Serving<httplib::SSLServer> s(svr);
  ASSERT_GT(s.port, 0);
  tsr::CHLSClient c;
  EXPECT_FALSE(c.Open(("https://127.0.0.1:" + std::to_string(s.port) + "/tls/index.m3u8").c_str()));
  EXPECT_NE(c.LastError().find("failed"), std::string::npos) << c.LastError();
  // A server that takes the connection and never answers: the time-out
  // ends the request.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x/index.m3u8";
  MFHANDLE h = mfOpen(silent.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 76);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
  close(fd);
}

// A live playlist that the server extends: the frames it holds are read,
// a frame past its edge answers "not yet", and once it is extended and
// ends every frame reads like the joined segments.
TEST_F(TsrHls, LivePlaylistTheServerExtends)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg missing";
  const std::string dir = Root() + "/live";
  pt::run("mkdir -p '" + dir + "'");
  ASSERT_EQ(pt::run("cd '" + dir + "' && " +
                    tsrfix::Ffmpeg(tsrfix::Source(10) + " -t 10 -c:v libx264 -preset veryfast -g 25 -bf 2 "
                                   "-pix_fmt yuv420p -f hls -hls_time 1 -hls_playlist_type vod "
                                   "-hls_segment_filename seg%03d.ts full.m3u8")),
            0);
  const std::string joined = Join(dir, "full.m3u8", "live_all.ts");
  ASSERT_FALSE(joined.empty());
  // The first six segments, the playlist still open.
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
  std::vector<std::string> entries;
  {
    std::ifstream in(dir + "/full.m3u8");
    std::string line, pending;
    while (std::getline(in, line)) {
      if (line.rfind("#EXTINF", 0) == 0) pending = line;
      else if (!line.empty() && line[0] != '#') entries.push_back(pending + "\n" + line + "\n");
    }
  }
  ASSERT_GE(entries.size(), 9u);
  for (size_t i = 0; i < 6; ++i) text += entries[i];
  ASSERT_TRUE(pt::writeFile(dir + "/index.m3u8", text));
  httplib::Server svr;
  svr.set_mount_point("/", Root());
  Serving<httplib::Server> s(svr);
  ASSERT_GT(s.port, 0);
  Remote f("http://127.0.0.1:" + std::to_string(s.port) + "/live/index.m3u8");
  ASSERT_NE(f.h, nullptr);
  pt::OpenedFile ref(joined);
  ASSERT_NE(ref.h, nullptr);
  std::vector<uint8_t> a, b;
  for (uint32_t k = 0; k < 20; ++k) {
    ASSERT_EQ(f.read(k, &a), 0u) << k;
    ASSERT_EQ(ref.read(k, &b), 0u) << k;
    ASSERT_EQ(a, b) << k;
  }
  // Past the edge the size query has no frame; the read says "not yet".
  pt::RawFrame rec(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
  EXPECT_EQ(mfReadFrame(&f.h, 200, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 997u);
  for (size_t i = 6; i < entries.size(); ++i) text += entries[i];
  text += "#EXT-X-ENDLIST\n";
  ASSERT_TRUE(pt::writeFile(dir + "/index.m3u8", text));
  // The client looks again at most twice a target duration.
  uint32_t r = 997;
  for (int tries = 0; tries < 200 && r == 997; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r = mfReadFrame(&f.h, 200, 1, 1, MF_READ_VIDEO, rec.get(), nullptr);
  }
  ASSERT_EQ(r, 0u);
  ASSERT_EQ(f.read(200, &a), 0u);
  ASSERT_EQ(ref.read(200, &b), 0u);
  EXPECT_EQ(a, b);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  mfGetFileInfo(&f.h, 1, &sys, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.length, ref.vid.length);
}

}  // namespace
