// Media-store flows through the playlist plug-in: a store on loopback
// (cpp-httplib) answers flow documents and segment lists whose media
// objects are ffmpeg's TS segments. A multi-essence flow plays its video
// flow (and its audio flow's sound when it names one); a flow without one
// plays its own segments through one handle handed from segment to
// segment. Pictures equal ffmpeg's framemd5 of the joined segments, sound
// its s16le decode of each segment laid against the pictures (an audio
// flow's, of its joined segments). Error answers of the
// store and documents that are no JSON fail the open.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "ffmpeg_sound.h"
#include "kvcfg.h"
#include "plugin_test_util.h"
#include "scriptserver.h"
#include "testca.h"

namespace {

pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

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
    for (int i = 0; i < 500 && port > 0 && !svr.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Serving()
  {
    svr.stop();
    if (thread.joinable()) thread.join();
  }
};

uint32_t ReadVideo(MFHANDLE* h, uint32_t frame, std::vector<uint8_t>* out)
{
  const uint32_t size = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  if (size == 0 || size > (64u << 20)) return 0xE8024024u;
  pt::RawFrame f(size);
  const uint32_t r = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
  if (r == 0) out->assign(f.buf.begin(), f.buf.begin() + f.rec.length);
  return r;
}

// All the sound of a file through the host, as 16-bit pairs.
std::vector<uint8_t> AllSound(MFHANDLE* h)
{
  XJQAUDIO a{};
  std::vector<uint8_t> out;
  if (mfGetFileInfo(h, 1, nullptr, nullptr, &a, nullptr) != 0) return out;
  pt::RawFrame r(1920 * 4);
  for (uint32_t at = 0; at < a.length; at += 1920) {
    if (mfReadFrame(h, at, std::min(1920u, a.length - at), 1, MF_READ_AUDIO, r.get(), nullptr) != 0) break;
    out.insert(out.end(), r.buf.begin(), r.buf.begin() + r.rec.length);
  }
  return out;
}

MFHANDLE OpenFlow(const std::string& name)
{
  return mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 80);
}

// ffmpeg's HLS segments of one picture and sound set, their EXTINF
// lengths and the segments joined into one file.
struct Segmented {
  std::vector<std::string> segs;
  std::vector<double> seconds;
  std::string joined;
  // ffmpeg's view of them: the stored pictures of the joined segments
  // (framemd5 of a stream copy), and each segment's sound decoded to s16le
  // laid against its pictures, one after the other (none without pictures).
  std::vector<std::string> md5;
  std::vector<uint8_t> segSound;
};

std::vector<std::string> Framemd5(const std::string& file)
{
  std::vector<std::string> out;
  for (const std::string& line :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -c copy -f framemd5 -")))
    if (line[0] != '#') out.push_back(pt::packetMd5(line));
  return out;
}

void Segment(const std::string& dir, const std::string& prefix, const std::string& streams, Segmented* out)
{
  ASSERT_EQ(pt::run("mkdir -p '" + dir + "' && cd '" + dir +
                    "' && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                    "'sine=frequency=440:sample_rate=48000' -t 4 " + streams + " -f hls "
                    "-hls_time 1 -hls_playlist_type vod -hls_segment_filename " + prefix + "%03d.ts " + prefix + ".m3u8"),
            0);
  for (const std::string& line : pt::lines(pt::runText("cat '" + dir + "/" + prefix + ".m3u8'")))
    if (line.rfind("#EXTINF:", 0) == 0) out->seconds.push_back(atof(line.c_str() + 8));
    else if (!line.empty() && line[0] != '#') out->segs.push_back(line);
  ASSERT_EQ(out->seconds.size(), out->segs.size());
  ASSERT_GE(out->segs.size(), 3u);
  std::vector<uint8_t> all;
  for (const std::string& s : out->segs) {
    const auto b = pt::readFile(dir + "/" + s);
    all.insert(all.end(), b.begin(), b.end());
  }
  out->joined = Dir().file(prefix + "_joined.ts");
  ASSERT_TRUE(pt::writeFile(out->joined, all.data(), all.size()));
  out->md5 = Framemd5(out->joined);
  if (out->md5.empty()) return;
  for (const std::string& s : out->segs) {
    const std::string seg = dir + "/" + s;
    const auto b = pt::soundOfPictures(seg, Framemd5(seg).size(), 1920);
    out->segSound.insert(out->segSound.end(), b.begin(), b.end());
  }
}

// Every picture in order and 20 at random equal ffmpeg's of the joined
// segments.
void SameAsFfmpeg(MFHANDLE* flow, const Segmented& set)
{
  XJQVIDEO v{};
  ASSERT_EQ(mfGetFileInfo(flow, 1, nullptr, &v, nullptr, nullptr), 0u);
  ASSERT_GT(set.md5.size(), 50u);
  ASSERT_EQ(v.length, set.md5.size());
  std::vector<uint8_t> f;
  auto same = [&](uint32_t k) {
    ASSERT_EQ(ReadVideo(flow, k, &f), 0u) << k;
    ASSERT_EQ(pt::md5Hex(f.data(), f.size()), set.md5[k]) << "frame " << k;
  };
  for (uint32_t k = 0; k < v.length && !::testing::Test::HasFatalFailure(); ++k) same(k);
  std::mt19937 rng(9);
  for (int i = 0; i < 20 && !::testing::Test::HasFatalFailure(); ++i) same(rng() % v.length);
}

// A segment list of the store: the segments' own time ranges, in
// nanoseconds, and their addresses under /media.
// A store object's identifier for segment k: a UUID, no extension.
std::string ObjectId(size_t k)
{
  char id[64];
  snprintf(id, sizeof id, "5f1c0a8e-3b7d-4c21-9e6a-%012zx", k % 0x1000000);
  return id;
}

std::string SegmentList(const Segmented& set, const std::string& scheme, int port, bool byId = false)
{
  std::string j = "[";
  int64_t from = 0;
  auto tams = [](int64_t ns) { return std::to_string(ns / 1000000000) + ":" + std::to_string(ns % 1000000000); };
  for (size_t k = 0; k < set.segs.size(); ++k) {
    const int64_t to = from + int64_t(set.seconds[k] * 1e9 + 0.5);
    j += std::string(k ? "," : "") + "{\"timerange\":\"[" + tams(from) + "_" + tams(to) +
         ")\",\"get_urls\":[{\"url\":\"" + scheme + "://127.0.0.1:" + std::to_string(port) + (byId ? "/objects/" + ObjectId(k) : "/media/" + set.segs[k]) + "\"}]}";
    from = to;
  }
  return j + "]";
}

// The store's media, made once: picture and sound in one set of segments,
// and each in a set of its own.
struct Media {
  std::string dir;
  Segmented av, vo, ao;
  bool ok = false;
};

const Media& MakeMedia()
{
  static Media m;
  static bool made = false;
  if (made) return m;
  made = true;
  m.dir = Dir().file("store");
  Segment(m.dir, "seg", "-c:v mpeg2video -g 12 -bf 2 -b:v 4M -c:a mp2 -ac 2", &m.av);
  Segment(m.dir, "vid", "-map 0:v -c:v mpeg2video -g 12 -bf 2 -b:v 4M", &m.vo);
  Segment(m.dir, "aud", "-map 1:a -c:a mp2 -ac 2", &m.ao);
  m.ok = !::testing::Test::HasFatalFailure() && !m.av.md5.empty() && !m.av.segSound.empty() && !m.vo.md5.empty();
  return m;
}

// A store document: its path, JSON text and status.
struct Document {
  std::string path, body;
  int status;
};

// The store's flows and segment lists (media objects under
// `scheme`://127.0.0.1:`port`/media/) and its error answers.
std::vector<Document> StoreDocuments(const Media& m, const std::string& scheme, int port)
{
  // One object, named by a local file's address.
  const std::string local = "[{\"timerange\":\"[0:0_1:0)\",\"get_urls\":[{\"url\":\"file://" + m.dir + "/" +
                            m.av.segs[0] + "\"}]}]";
  return {
      // A multi-essence flow: the role stands before the identifier of its
      // own object, and "i" is no identifier; its audio flow a1 has no
      // segments, so the video flow's sound plays.
      {"/flows/multi",
       "{\"id\":\"multi\",\"i\":\"x\",\"flow_collection\":[{\"role\":\"video\",\"id\":\"v1\"},"
       "{\"id\":\"a1\",\"role\":\"audio\"}]}",
       200},
      {"/flows/v1/segments", SegmentList(m.av, scheme, port), 200},
      // Picture and sound in flows of their own.
      {"/flows/sep",
       "{\"id\":\"sep\",\"flow_collection\":[{\"id\":\"vo\",\"role\":\"video\"},"
       "{\"id\":\"ao\",\"role\":\"audio\"}]}",
       200},
      {"/flows/vo/segments", SegmentList(m.vo, scheme, port), 200},
      {"/flows/ao/segments", SegmentList(m.ao, scheme, port), 200},
      {"/flows/own", "{\"id\":\"own\",\"container\":\"video/mp2t\"}", 200},
      {"/flows/own/segments", SegmentList(m.av, scheme, port), 200},
      // The same flow with its objects named by identifier only.
      {"/flows/byid", "{\"id\":\"byid\",\"container\":\"video/mp2t\"}", 200},
      {"/flows/byid/segments", SegmentList(m.av, scheme, port, true), 200},
      {"/flows/denied", "{\"statusCode\":403,\"message\":\"Access denied\"}", 403},
      {"/flows/forbidden", "{\"message\":\"Forbidden\"}", 200},
      {"/flows/unauthorized", "{\"message\":\"unauthorized\"}", 200},
      {"/flows/fileown", "{\"id\":\"fileown\",\"container\":\"video/mp2t\"}", 200},
      {"/flows/fileown/segments", local, 200},
      {"/flows/filemulti", "{\"id\":\"filemulti\",\"flow_collection\":[{\"id\":\"fv\",\"role\":\"video\"}]}", 200},
      {"/flows/fv/segments", local, 200},
      {"/flows/notjson", "{\"id\": ", 200},
      {"/flows/nosegments", "{\"id\":\"nosegments\"}", 200},
  };
}

// The store's answers on a cpp-httplib server: its documents, made at each
// request for the port in *port, and the media.
template <class S>
void Routes(S& svr, const Media& m, const std::string& scheme, const int* port)
{
  svr.set_mount_point("/media", m.dir);
  for (const Document& d : StoreDocuments(m, scheme, 0)) {
    svr.Get(d.path, [&m, scheme, port, path = d.path](const httplib::Request&, httplib::Response& res) {
      for (const Document& now : StoreDocuments(m, scheme, *port))
        if (now.path == path) {
          res.status = now.status;
          res.set_content(now.body, "application/json");
        }
    });
  }
  svr.Get("/objects/([0-9a-f-]+)", [&m](const httplib::Request& req, httplib::Response& res) {
    for (size_t k = 0; k < m.av.segs.size(); ++k)
      if (req.matches[1] == ObjectId(k)) {
        const std::vector<uint8_t> b = pt::readFile(m.dir + "/" + m.av.segs[k]);
        res.set_content(std::string(b.begin(), b.end()), "application/octet-stream");
        return;
      }
    res.status = 404;
  });
}

// The same 16-bit stereo sound, told by the first pair that differs.
void ExpectSameSound(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got.size(), want.size());
  const size_t n = std::min(got.size(), want.size()) / 4;
  for (size_t k = 0; k < n; ++k)
    ASSERT_EQ(memcmp(got.data() + 4 * k, want.data() + 4 * k, 4), 0) << "sample pair " << k << " of " << n;
}

// A flow whose picture and sound are flows of their own: pictures as
// ffmpeg's of the video flow's joined segments, and under them ffmpeg's
// decode of the audio flow's joined segments from its first sample (both
// flows' segments begin at the same time).
void ExpectSeparateFlows(const std::string& name, const Media& m)
{
  MFHANDLE h = OpenFlow(name);
  ASSERT_NE(h, nullptr);
  SameAsFfmpeg(&h, m.vo);
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a.wfx.channels, 2u);
  const std::vector<uint8_t> want = pt::soundOfPictures(m.ao.joined, m.vo.md5.size(), 1920);
  std::vector<uint8_t> got = AllSound(&h);
  // The flow's sound lasts at least as long as its pictures.
  ASSERT_GE(got.size(), want.size());
  got.resize(want.size());
  ExpectSameSound(got, want);
  mfClose(&h);
}

// Stderr (where the program log goes too) while `body` runs.
std::string Logged(const std::function<void()>& body)
{
  const std::string file = Dir().file("captured.log");
  fflush(stderr);
  const int saved = dup(2), into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (into >= 0) dup2(into, 2);
  body();
  fflush(stderr);
  dup2(saved, 2);
  ::close(saved);
  if (into >= 0) ::close(into);
  return pt::runText("cat '" + file + "'");
}

size_t Count(const std::string& text, const std::string& what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Flows the store refuses, or whose only media object is a local file:
// the open fails, the host's line names the plug-in's result code and the
// plug-in says why. `store` ends in "/flows/"; `local` is the file the
// local objects name.
void ExpectRefused(const std::string& store, const std::string& local)
{
  const struct {
    const char* flow;
    uint32_t code;
    std::vector<std::string> lines;
  } kRows[] = {
      {"denied", uint32_t(-403), {"\nError: opening file, response code = 403 "}},
      {"forbidden",
       0xE8023012u,
       {"\nError: opening file,  <" + store + "forbidden> response message = Forbidden ", "CMFXml::Open(0xE8023012)"}},
      {"unauthorized",
       0xE8023012u,
       {"\nError: opening file, <" + store + "unauthorized> response message = unauthorized ",
        "CMFXml::Open(0xE8023012)"}},
      // The segments are local files: refused by scheme, never read.
      {"fileown", 0xFFFFFFFFu, {"A media object is not http or https and is left out: file://" + local}},
      {"filemulti", 0xFFFFFFFFu, {"A media object is not http or https and is left out: file://" + local}},
  };
  for (const auto& row : kRows) {
    const std::string name = store + row.flow;
    MFHANDLE h = nullptr;
    const std::string log = Logged([&] { h = OpenFlow(name); });
    EXPECT_EQ(h, nullptr) << row.flow;
    if (h) mfClose(&h);
    char host[64];
    snprintf(host, sizeof host, " (0x%08X)", row.code);
    EXPECT_NE(log.find("plug-in kvx_xml.k3q could not open " + name + host), std::string::npos) << row.flow << "\n" << log;
    for (const std::string& line : row.lines) {
      // The log writes each line of a message on a line of its own.
      const std::string want = line.substr(line.find_first_not_of('\n'));
      EXPECT_NE(log.find(want + "\n"), std::string::npos) << row.flow << ": " << want << "\n" << log;
    }
  }
}

// A flow of its own segments. Pictures and sound each follow the reads
// through a handle of their own, handed from segment to segment: a player's
// interleaved reads move each on once per segment end. Pictures equal the
// joined segments' as ffmpeg copies them (in order and at random jumps,
// which take the handle open), the sound ffmpeg's decode of each segment in
// order; no segment is opened anew.
void ExpectOwnSegments(const std::string& name, const Media& m)
{
  MFHANDLE h = nullptr;
  const size_t ends = m.av.segs.size() - 1;
  const std::vector<uint8_t>& sound = m.av.segSound;
  std::string log = Logged([&] {
    h = OpenFlow(name);
    if (!h) return;
    XJQVIDEO v{};
    ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
    ASSERT_EQ(v.length, m.av.md5.size());
    std::vector<uint8_t> f;
    pt::RawFrame r(1920 * 4);
    const uint32_t samples = uint32_t(sound.size() / 4);
    for (uint32_t k = 0; k < v.length; ++k) {
      ASSERT_EQ(ReadVideo(&h, k, &f), 0u) << k;
      ASSERT_EQ(pt::md5Hex(f.data(), f.size()), m.av.md5[k]) << "frame " << k;
      if (k * 1920 >= samples) continue;
      const uint32_t n = std::min(1920u, samples - k * 1920);
      ASSERT_EQ(mfReadFrame(&h, k * 1920, n, 1, MF_READ_AUDIO, r.get(), nullptr), 0u) << k;
      ASSERT_EQ(r.rec.length, n * 4);
      ASSERT_EQ(memcmp(r.buf.data(), sound.data() + size_t(k) * 1920 * 4, n * 4), 0) << "sound of frame " << k;
    }
  });
  ASSERT_NE(h, nullptr);
  if (::testing::Test::HasFatalFailure()) {
    mfClose(&h);
    return;
  }
  EXPECT_EQ(Count(log, "SwitchMedia("), 2 * ends);
  EXPECT_EQ(Count(log, "doing full open"), 0u);
  log = Logged([&] {
    SameAsFfmpeg(&h, m.av);
    ExpectSameSound(AllSound(&h), sound);
  });
  EXPECT_GE(Count(log, "SwitchMedia("), ends);
  EXPECT_EQ(Count(log, "doing full open"), 0u);
  mfClose(&h);
}

// A secure store's flows do not open while `authority` is not trusted;
// `play` runs while TrustedCertificateFile names it.
void PlayOnceTrusted(const std::string& store, const std::string& authority, const std::function<void()>& play)
{
  auto trust = [](const std::string& file) {
    uint32_t len = uint32_t(file.size() + 1);
    return kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\TSR", "TrustedCertificateFile",
                            const_cast<char*>(file.c_str()), &len, 1);
  };
  for (const char* flow : {"own", "multi", "sep"}) {
    MFHANDLE h = OpenFlow(store + flow);
    EXPECT_EQ(h, nullptr) << flow;
    if (h) mfClose(&h);
  }
  // Cleared however the test ends, so later https requests trust only the
  // system's authorities.
  struct Untrust {
    std::function<int(const std::string&)> set;
    ~Untrust() { set(""); }
  } untrust{trust};
  ASSERT_EQ(trust(authority), 0);
  play();
}

#define REQUIRE_MEDIA()                                      \
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg"; \
  const Media& m = MakeMedia();                              \
  ASSERT_TRUE(m.ok)

TEST(XmlTams, FlowsPlayTheirSegmentsAndStoreErrorsFailTheOpen)
{
  REQUIRE_MEDIA();
  httplib::Server svr;
  int port = 0;
  Routes(svr, m, "http", &port);
  std::mutex lock;
  std::set<std::string> fetched; // media objects asked for
  svr.set_logger([&](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard<std::mutex> l(lock);
    if (req.path.rfind("/media/", 0) == 0) fetched.insert(req.path);
  });
  Serving<httplib::Server> s(svr);
  ASSERT_GT(s.port, 0);
  port = s.port;
  const std::string store = "tams://127.0.0.1:" + std::to_string(port) + "/flows/";
  {
    // Opening a multi-essence flow fetches its first segment only.
    MFHANDLE h = OpenFlow(store + "multi");
    ASSERT_NE(h, nullptr);
    std::lock_guard<std::mutex> l(lock);
    ASSERT_GT(m.av.segs.size(), 2u);
    EXPECT_EQ(fetched, std::set<std::string>{"/media/" + m.av.segs[0]});
    mfClose(&h);
  }
  // The video flow's segments are handed on one to the next as a flow's
  // own are; its audio flow has none, so the segments' sound plays.
  ExpectOwnSegments(store + "multi", m);
  ExpectSeparateFlows(store + "sep", m);
  {
    // DisableAudio keeps the audio flow closed: the video flow has no sound.
    auto disable = [](uint32_t v) {
      return kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\XML", "DisableAudio", &v, 1);
    };
    struct Enable {
      std::function<int(uint32_t)> set;
      ~Enable() { set(0); }
    } enable{disable};
    ASSERT_EQ(disable(1), 0);
    MFHANDLE h = OpenFlow(store + "sep");
    ASSERT_NE(h, nullptr);
    uint32_t video = 0, audio = 0;
    mfChannels(&h, &video, &audio, nullptr);
    EXPECT_EQ(video, 1u);
    EXPECT_EQ(audio, 0u);
    mfClose(&h);
  }
  ExpectOwnSegments(store + "own", m);
  // Objects without a file extension open by the flow's container type.
  ExpectOwnSegments(store + "byid", m);
  ExpectRefused(store, m.dir + "/" + m.av.segs[0]);
  for (const char* bad : {"notjson", "nosegments", "missing"}) {
    MFHANDLE h = OpenFlow(store + bad);
    EXPECT_EQ(h, nullptr) << bad;
    if (h) mfClose(&h);
  }
}

// Flow documents kept as files play from the store each names as "store"
// (a web or store address): the same as when opened at the store. One that
// names none, or something that is no store, is refused with a message and
// sends nothing anywhere; its own folder is never taken for a store.
TEST(XmlTams, LocalFlowDocumentsPlayFromTheStoreTheyName)
{
  REQUIRE_MEDIA();
  httplib::Server svr;
  int port = 0;
  Routes(svr, m, "http", &port);
  std::atomic<int> asked{0};
  svr.set_logger([&](const httplib::Request&, const httplib::Response&) { ++asked; });
  Serving<httplib::Server> s(svr);
  ASSERT_GT(s.port, 0);
  port = s.port;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto doc = [&](const std::string& name, const std::string& json) {
    const std::string p = Dir().file("local/" + name);
    pt::run("mkdir -p '" + Dir().file("local") + "'");
    EXPECT_TRUE(pt::writeFile(p, json));
    return p;
  };
  ExpectOwnSegments(doc("multi.tams", "{\"id\":\"multi\",\"store\":\"http://" + host +
                                          "/flows\",\"flow_collection\":[{\"role\":\"video\",\"id\":\"v1\"},"
                                          "{\"id\":\"a1\",\"role\":\"audio\"}]}"),
                    m);
  ExpectSeparateFlows(doc("sep.tams", "{\"id\":\"sep\",\"store\":\"tams://" + host +
                                          "/flows/\",\"flow_collection\":[{\"id\":\"vo\",\"role\":\"video\"},"
                                          "{\"id\":\"ao\",\"role\":\"audio\"}]}"),
                      m);
  ExpectOwnSegments(doc("own.tams", "{\"id\":\"own\",\"container\":\"video/mp2t\",\"store\":\"tams://" + host +
                                        "/flows\"}"),
                    m);
  // Without an identifier the document's name is the flow's.
  ExpectOwnSegments(doc("byid.tams", "{\"container\":\"video/mp2t\",\"store\":\"http://" + host + "/flows\"}"), m);
  const int before = asked.load();
  const std::string kNoStore[] = {
      "{\"id\":\"own\",\"container\":\"video/mp2t\"}",
      "{\"id\":\"own\",\"store\":\"file:///tmp/flows\"}",
      "{\"id\":\"own\",\"store\":\"flows\"}",
      "{\"id\":\"own\",\"store\":\"ftp://" + host + "/flows\"}",
      "{\"id\":\"own\",\"store\":\"http:///flows\"}",
      "{\"id\":\"own\",\"store\":\"http://" + host + "/flows?x=1\"}",
      "{\"id\":\"own\",\"store\":7}",
  };
  int n = 0;
  for (const std::string& json : kNoStore) {
    const std::string p = doc("bad" + std::to_string(n++) + ".tams", json);
    MFHANDLE h = nullptr;
    const std::string log = Logged([&] { h = OpenFlow(p); });
    EXPECT_EQ(h, nullptr) << json;
    if (h) mfClose(&h);
    EXPECT_NE(log.find("names no media store"), std::string::npos) << json << "\n" << log;
    EXPECT_EQ(log.find("http://" + Dir().file("local")), std::string::npos) << log;
  }
  EXPECT_EQ(asked.load(), before) << "a document without a store sent requests";
}

// "tamss://" flows over https: refused while the store's certificate (made
// by openssl here) is not trusted, played once TrustedCertificateFile
// names it.
TEST(XmlTams, SecureStoreFlowsPlayOnceItsCertificateIsTrusted)
{
  if (pt::run("openssl version >/dev/null") != 0) PT_SKIP_WITHOUT_TOOL() << "openssl";
  REQUIRE_MEDIA();
  const std::string cert = Dir().file("store_cert.pem"), key = Dir().file("store_key.pem");
  ASSERT_EQ(pt::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                    "' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null"),
            0);
  httplib::SSLServer svr(cert.c_str(), key.c_str());
  ASSERT_TRUE(svr.is_valid());
  int port = 0;
  Routes(svr, m, "https", &port);
  Serving<httplib::SSLServer> s(svr);
  ASSERT_GT(s.port, 0);
  port = s.port;
  const std::string store = "tamss://127.0.0.1:" + std::to_string(port) + "/flows/";
  PlayOnceTrusted(store, cert, [&] {
    ExpectOwnSegments(store + "own", m);
    ExpectSeparateFlows(store + "sep", m);
  });
}

// The store as a python3 server over https (tests/support/tams_store.py),
// its certificate signed by a test authority made with openssl: refused
// while that authority is not trusted; once TrustedCertificateFile names
// it, multi-essence, separate and own-segment flows play as ffmpeg reads
// their segments, and its refusals give their result codes and lines.
TEST(XmlTams, StoreOfATestAuthorityPlaysFlowsAndGivesItsRefusals)
{
  if (pt::run("openssl version >/dev/null && python3 --version >/dev/null") != 0)
    PT_SKIP_WITHOUT_TOOL() << "openssl or python3";
  REQUIRE_MEDIA();
  lumrixtest::ScriptServer server("/tmp/tams-store-XXXXXX");
  const std::string dir = server.dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(dir));
  ASSERT_EQ(pt::run("mkdir -p '" + dir + "/media' && cp '" + m.dir + "'/*.ts '" + dir + "/media/'"), 0);
  ASSERT_TRUE(server.start(LUMRIX_TAMS_STORE, {dir, dir + "/server.pem", dir + "/server.key"}, false));
  for (const Document& d : StoreDocuments(m, "https", server.port())) {
    // A flow document stands in its folder, beside its segment list.
    const bool list = d.path.size() > 9 && d.path.compare(d.path.size() - 9, 9, "/segments") == 0;
    const std::string file = dir + d.path + (list ? "" : "/index.json");
    ASSERT_EQ(pt::run("mkdir -p \"$(dirname '" + file + "')\""), 0);
    ASSERT_TRUE(pt::writeFile(file, d.body));
    if (d.status != 200) {
      ASSERT_TRUE(pt::writeFile(file + ".status", std::to_string(d.status)));
    }
  }
  const std::string store = "tamss://127.0.0.1:" + std::to_string(server.port()) + "/flows/";
  PlayOnceTrusted(store, dir + "/ca.pem", [&] {
    ExpectOwnSegments(store + "multi", m);
    ExpectSeparateFlows(store + "sep", m);
    ExpectOwnSegments(store + "own", m);
    ExpectRefused(store, m.dir + "/" + m.av.segs[0]);
  });
}

// Flows opened by their names alone, as the window and mfreadall open what
// the user names: the host finds the plug-in by the scheme, and the
// pictures are ffmpeg's of the joined segments; a store's refusal still
// ends the open.
TEST(XmlTams, FlowsOpenedByNameAlonePlay)
{
  REQUIRE_MEDIA();
  httplib::Server svr;
  int port = 0;
  Routes(svr, m, "http", &port);
  Serving<httplib::Server> s(svr);
  ASSERT_GT(s.port, 0);
  port = s.port;
  const std::string store = "tams://127.0.0.1:" + std::to_string(port) + "/flows/";
  for (const char* flow : {"own", "multi"}) {
    SCOPED_TRACE(flow);
    const std::string name = store + flow;
    MFHANDLE h = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, nullptr);
    SameAsFfmpeg(&h, m.av);
    mfClose(&h);
    std::vector<std::string> frames;
    const std::string out = pt::runText(pt::toolPath("mfreadall") + " -c '" + name + "'");
    for (const std::string& line : pt::lines(out))
      if (line.rfind("frame ", 0) == 0) frames.push_back(line.substr(line.rfind(' ') + 1));
    ASSERT_EQ(frames.size(), m.av.md5.size()) << out.substr(0, 4000);
    for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k], m.av.md5[k]) << "frame " << k;
  }
  MFHANDLE h = nullptr;
  const std::string log = Logged([&] {
    h = mfOpen((store + "denied").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  });
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
  EXPECT_NE(log.find("plug-in kvx_xml.k3q could not open " + store + "denied"), std::string::npos) << log;
}

// A playlist of mono TS members: its one channel plays as each member's,
// in order, across the member ends.
TEST(XmlPlaylist, MonoMembersPlayTheirSound)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string dir = Dir().file("mono");
  ASSERT_EQ(pt::run("mkdir -p '" + dir + "' && cd '" + dir +
                    "' && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i "
                    "'sine=frequency=330:sample_rate=48000' -t 3 -c:v mpeg2video -g 25 -c:a mp2 -ac 1 -f hls "
                    "-hls_time 1 -hls_playlist_type vod -hls_segment_filename m%03d.ts mono.m3u8"),
            0);
  std::vector<uint8_t> sound;
  uint32_t frames = 0;
  for (const std::string& line : pt::lines(pt::runText("cat '" + dir + "/mono.m3u8'"))) {
    if (line.empty() || line[0] == '#') continue;
    pt::OpenedFile f(dir + "/" + line);
    ASSERT_NE(f.h, nullptr);
    XJQAUDIO a{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &a, nullptr), 0u);
    ASSERT_EQ(a.wfx.channels, 1u);
    const auto b = AllSound(&f.h);
    ASSERT_FALSE(b.empty()) << line;
    sound.insert(sound.end(), b.begin(), b.end());
    frames += f.vid.length;
  }
  const std::string list = dir + "/mono.m3u8";
  MFHANDLE h = mfOpen(list.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 80);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v{};
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, &v, &a, nullptr), 0u);
  EXPECT_EQ(v.length, frames);
  EXPECT_EQ(a.wfx.channels, 1u);
  const auto played = AllSound(&h);
  ASSERT_EQ(played.size(), sound.size());
  EXPECT_EQ(pt::md5Hex(played.data(), played.size()), pt::md5Hex(sound.data(), sound.size()));
  mfClose(&h);
}

} // namespace
