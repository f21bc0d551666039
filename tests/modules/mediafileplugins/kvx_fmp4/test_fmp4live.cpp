// The live output ("tva:/" names) through the host: WebSocket clients on
// loopback (a small RFC 6455 client here) get the description, 'ftyp',
// 'moov' and then fragments; their bytes laid end to end are a fragmented
// MP4 whose pictures ffmpeg decodes equal to the source's from where the
// client joined. A client that stops reading does not hold the writer up.
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "../../../support/configscratch.h"
#include "../../../support/wsclient.h"
#include "fmp4live.h"
#include "kvcfg.h"
#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

using fmp4::LiveName;
using fmp4::ParseLiveName;
using lumrixtest::FreeTcpPort;
using lumrixtest::WsClient;

// An HTTP/1.0 request; the whole answer (the server closes after it).
std::string HttpGet(int port, const std::string& path)
{
  const int s = lumrixtest::ConnectTcp("127.0.0.1", port);
  if (s < 0) return {};
  // The path goes out exactly as given, without the tidying of ".." that a browser does, so the
  // mount test can ask for names outside the folder.
  lumrixtest::SendAll(s, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  std::string out;
  char buf[65536];
  // An orderly close gives 0 and a failure gives -1. Both end the loop, so a broken connection
  // shows up as a short or empty answer that the caller's checks have to catch.
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  close(s);
  return out;
}

// The top-level box types of a message.
std::vector<std::string> Boxes(const std::vector<uint8_t>& b)
{
  std::vector<std::string> out;
  // Walks from box header to box header without entering a box. A header is a 32-bit big-endian
  // size, which counts the header itself, and then four type letters. A 500-byte 'moof' at 0
  // therefore puts the next header at 500. Fewer than 8 bytes left over end the walk.
  for (size_t at = 0; at + 8 <= b.size();) {
    const uint32_t size = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    out.emplace_back(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    // A size below 8 cannot be stepped over, and 0 would loop forever. The type is already in the
    // list by then, so a comparison with the expected boxes still sees it.
    if (size < 8) break;
    at += size;
  }
  return out;
}

// One MD5 for each decoded picture, in output order. Timestamps are left out of the comparison, so
// a stream joined in the middle can be matched with the tail of its source. If ffmpeg prints
// nothing the list is empty.
std::vector<std::string> Pictures(const std::string& input)
{
  std::vector<std::string> out;
  // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate, which would
  // shift the list against the source's. Lines starting with '#' are the framemd5 header.
  for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + input +
                                                    "' -map 0:v -vsync passthrough -f framemd5 -")))
    if (!l.empty() && l[0] != '#') out.push_back(pt::packetMd5(l));
  return out;
}

// The source: 25 fps H.264 with a key frame every 60 pictures, so of the
// writer's 30-picture fragments every other one starts with a key frame.
struct Source {
  std::string path;
  std::vector<std::string> pictures;
  // Set only when ffmpeg succeeded and the file decodes to exactly the number of pictures asked
  // for. The tests rely on that count for their fragment arithmetic.
  bool ok = false;
};

// One folder shared by all tests of this program run, made on first use. File names must differ
// between tests unless overwriting is meant.
pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

// Makes a source once and hands the same one to later callers. The name alone is the key: options,
// frame count and sound are ignored on a second call, so one name must go with one set of
// arguments. The returned reference stays valid because a map does not move its elements.
const Source& MakeSource(const char* name, const char* options, uint32_t frames, bool sound = false)
{
  static std::map<std::string, Source> made;
  Source& s = made[name];
  // The path is set before ffmpeg runs, so a failed attempt is remembered as well and not repeated
  // by the next test.
  if (!s.path.empty()) return s;
  s.path = Dir().file(std::string(name) + ".mp4");
  // Scene-cut detection is off, so key frames fall only at the fixed distance: 0, 60, 120 and so
  // on. The caller's options come after the defaults because ffmpeg takes the last value given,
  // which is how "-g 30" replaces "-g 60". The sine source has no end of its own; -shortest stops
  // it with the video.
  s.ok = pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 " +
                 std::string(sound ? "-f lavfi -i sine=frequency=440:sample_rate=48000 -c:a aac -ac 2 -shortest " : "") +
                 "-frames:v " + std::to_string(frames) +
                 " -c:v libx264 -preset ultrafast -g 60 -keyint_min 60 -sc_threshold 0 " + options +
                 " -pix_fmt yuv420p -y '" + s.path + "'") == 0;
  if (s.ok) s.pictures = Pictures(s.path);
  s.ok = s.ok && s.pictures.size() == frames;
  return s;
}

// The source read through the host and written to a live output.
class LiveWriter {
public:
  // Every failing step returns early and leaves m_ok false, so a test must check ok() before it
  // writes. Only system and video records are handed to the output, no sound.
  LiveWriter(const std::string& source, const std::string& target) : m_src(source)
  {
    if (!m_src.h) return;
    m_dst = mfOpen(target.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 147);
    if (!m_dst) return;
    // The calls take pointers to writable records, so copies are passed and m_src keeps what was
    // read from the file, on which frames() depends.
    XJQSYSTEM sys = m_src.sys;
    XJQVIDEO vid = m_src.vid;
    m_ok = mfSetFileInfo(&m_dst, 1, &sys, &vid, nullptr, nullptr) == 0;
  }
  // The output is closed here in the body, before the source member is destroyed. After an
  // explicit close() this does nothing.
  ~LiveWriter() { close(); }
  bool ok() const { return m_ok; }
  uint32_t frames() const { return m_src.vid.length; }
  // Pictures up to `end`; false when one is refused.
  bool writeTo(uint32_t end)
  {
    // m_next lives on between calls: writeTo(30) and then writeTo(60) write pictures 0 to 29 and
    // 30 to 59. An end beyond the source stops at its last picture. After a refusal m_next still
    // names the refused picture.
    for (; m_next < end && m_next < frames(); ++m_next) {
      // The first read has no buffer and returns the size needed; the second fills a buffer of
      // that size.
      const uint32_t need = mfReadFrame(&m_src.h, m_next, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      pt::RawFrame f(need);
      if (mfReadFrame(&m_src.h, m_next, 1, 1, MF_READ_VIDEO, f.get(), nullptr) != 0) return false;
      if (mfWriteFrame(&m_dst, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr) != 0) return false;
    }
    return true;
  }
  // Returns the host's result for the first close and 0 when nothing is open, so only the first
  // call's answer tells how the output ended.
  uint32_t close()
  {
    uint32_t r = 0;
    if (m_dst) r = mfClose(&m_dst);
    m_dst = nullptr;
    return r;
  }

private:
  pt::OpenedFile m_src;
  MFHANDLE m_dst = nullptr;
  bool m_ok = false;
  uint32_t m_next = 0;
};

std::string LiveUrl(int port, const std::string& rest = "/live") { return "tva://127.0.0.1:" + std::to_string(port) + rest; }

// A client's messages: the description (its 4-byte header holds the text's
// length), 'ftyp', 'moov', then whole fragments; their bytes from the
// second message on as a file.
std::string CheckedStream(const std::vector<std::vector<uint8_t>>& m, const std::string& file)
{
  // The expectation reports a short list and the return keeps the indexing below in range. The
  // caller then gets an empty path, which yields no pictures.
  EXPECT_GE(m.size(), 4u);
  if (m.size() < 4) return {};
  const std::string text(m[0].begin() + 4, m[0].end());
  // The length is stored low byte first. The text is expected to stay under 256 bytes, so the
  // first byte holds it all and the other three are zero.
  EXPECT_EQ(m[0][0], text.size());
  EXPECT_EQ(m[0][1] | m[0][2] | m[0][3], 0);
  EXPECT_EQ(text.rfind("video/mp4;codecs=\"avc1.", 0), 0u) << text;
  EXPECT_EQ(Boxes(m[1]), std::vector<std::string>{"ftyp"});
  EXPECT_EQ(Boxes(m[2]), std::vector<std::string>{"moov"});
  std::vector<uint8_t> all;
  for (size_t i = 1; i < m.size(); ++i) {
    // Messages 0 to 2 are the description and the two header boxes, so fragments begin at index 3.
    if (i >= 3) {
      EXPECT_EQ(Boxes(m[i]), (std::vector<std::string>{"moof", "mdat"})) << "message " << i;
    }
    all.insert(all.end(), m[i].begin(), m[i].end());
  }
  const std::string path = Dir().file(file);
  EXPECT_TRUE(pt::writeFile(path, all.data(), all.size()));
  // The order of the redirections matters: the error stream goes to the pipe first, then normal
  // output is thrown away. What is read is just ffprobe's complaints, and listing the packets
  // makes it go through the whole file.
  EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + path + "' 2>&1 >/dev/null; }"), "");
  return path;
}

std::vector<std::string> From(const std::vector<std::string>& v, size_t at)
{
  // A start beyond the end gives an empty list instead of an invalid iterator.
  return std::vector<std::string>(v.begin() + ptrdiff_t(std::min(at, v.size())), v.end());
}


// python3-websockets clients, one a file: each connects (retrying while
// nothing listens yet), keeps `count` messages (0: all until the end) and
// writes them length-prefixed.
const char* kPythonClients = R"(
import asyncio, ssl, sys, websockets
async def client(url, out, count):
    ctx = None
    if url.startswith('wss'):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    ws = None
    for _ in range(400):
        try:
            ws = await websockets.connect(url, subprotocols=['browser-live-stream'], ssl=ctx, max_size=None)
            break
        except OSError:
            await asyncio.sleep(0.05)
    if ws is None:
        sys.exit('no server at ' + url)
    n = 0
    with open(out, 'wb') as f:
        try:
            async for m in ws:
                f.write(len(m).to_bytes(4, 'big') + m)
                n += 1
                if count and n >= count:
                    break
        except websockets.ConnectionClosed:
            pass
    await ws.close()
async def main():
    await asyncio.gather(*(client(sys.argv[1], o, int(sys.argv[2])) for o in sys.argv[3:]))
asyncio.run(main())
)";

bool HavePythonWebsockets()
{
  // The same interpreter path as in PythonClients, so that the answer holds for the python that
  // will run the script.
  return pt::run("/usr/bin/python3 -c 'import websockets' 2>/dev/null") == 0;
}

// Undoes the script's framing: four big-endian length bytes, then the message, so a 5-byte message
// takes 9 bytes. A last record that is cut off is dropped.
std::vector<std::vector<uint8_t>> ReadMessages(const std::string& path)
{
  const std::vector<uint8_t> b = pt::readFile(path);
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 4 <= b.size();) {
    const size_t n = size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
    if (at + 4 + n > b.size()) break;
    out.emplace_back(b.begin() + ptrdiff_t(at + 4), b.begin() + ptrdiff_t(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

// Writes the script and returns the command line without running it, so a caller can run it alone
// or beside another program. Arguments are put in single quotes and must not contain any
// themselves.
std::string PythonClients(const std::string& url, int count, const std::vector<std::string>& outs)
{
  const std::string script = Dir().file("clients.py");
  pt::writeFile(script, kPythonClients);
  std::string cmd = "/usr/bin/python3 '" + script + "' '" + url + "' " + std::to_string(count);
  for (const std::string& o : outs) cmd += " '" + o + "'";
  return cmd;
}

class Fmp4Live : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) {
      PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    }
  }
  lumrixtest::ConfigScratch m_config{"fmp4live"};
};

TEST_F(Fmp4Live, TwoClientsFromTheStartGetEveryPicture)
{
  const Source& src = MakeSource("gop60", "", 300);
  ASSERT_TRUE(src.ok);
  const int port = FreeTcpPort();
  LiveWriter w(src.path, LiveUrl(port));
  ASSERT_TRUE(w.ok());
  WsClient a(port), b(port);
  ASSERT_TRUE(a.upgraded());
  ASSERT_TRUE(b.upgraded());
  // Fragment by fragment, each taken by both before the next: nothing is
  // dropped for clients that keep up.
  for (uint32_t k = 1; k * 30 <= w.frames(); ++k) {
    // 30 pictures fill one fragment, so after round k a client that was there from the start holds
    // the three opening messages and k fragments: 4 messages after the first round, 13 after the
    // tenth.
    ASSERT_TRUE(w.writeTo(k * 30));
    ASSERT_EQ(a.waitFor(3 + k), 3 + k);
    ASSERT_EQ(b.waitFor(3 + k), 3 + k);
  }
  EXPECT_EQ(w.close(), 0u);
  // The lists are final only once the connections have ended, so both ends are awaited before the
  // messages are taken.
  a.waitEnd();
  b.waitEnd();
  const auto ma = a.messages(), mb = b.messages();
  EXPECT_EQ(ma.size(), 3 + 10u);
  EXPECT_EQ(ma, mb);
  EXPECT_EQ(Pictures(CheckedStream(ma, "two_a.mp4")), src.pictures);
}

TEST_F(Fmp4Live, ALateClientStartsAtTheNewestKeyFragment)
{
  const Source& src = MakeSource("gop60", "", 300);
  ASSERT_TRUE(src.ok);
  const int port = FreeTcpPort();
  LiveWriter w(src.path, LiveUrl(port));
  ASSERT_TRUE(w.ok());
  WsClient first(port);
  for (uint32_t k = 1; k <= 6; ++k) {
    ASSERT_TRUE(w.writeTo(k * 30));
    // Waiting here makes sure that fragment 6 has gone out before the late client connects.
    // Otherwise the queue it finds would depend on timing.
    ASSERT_EQ(first.waitFor(3 + k), 3 + k);
  }
  // Queued now: fragments 3 to 6; 5 is the newest that starts with a key
  // frame (picture 120).
  WsClient late(port);
  ASSERT_TRUE(late.upgraded());
  // The three opening messages and fragments 5 and 6.
  ASSERT_EQ(late.waitFor(5), 5u);
  for (uint32_t k = 7; k * 30 <= w.frames(); ++k) {
    ASSERT_TRUE(w.writeTo(k * 30));
    ASSERT_EQ(first.waitFor(3 + k), 3 + k);
    // The late client lacks fragments 1 to 4, so it holds 3 + (k - 4) messages, which is k - 1. At
    // the end that is 3 + 6.
    ASSERT_EQ(late.waitFor(k - 1), k - 1);
  }
  EXPECT_EQ(w.close(), 0u);
  late.waitEnd();
  const auto m = late.messages();
  EXPECT_EQ(m.size(), 3 + 6u);
  EXPECT_EQ(Pictures(CheckedStream(m, "late.mp4")), From(src.pictures, 120));
  EXPECT_EQ(Pictures(CheckedStream(first.messages(), "first.mp4")), src.pictures);
}

TEST_F(Fmp4Live, AClientThatStopsReadingDoesNotHoldTheWriterUp)
{
  // Lossless pictures: megabytes, more than the sockets hold.
  const Source& src = MakeSource("lossless", "-qp 0", 300);
  ASSERT_TRUE(src.ok);
  const int port = FreeTcpPort();
  LiveWriter w(src.path, LiveUrl(port));
  ASSERT_TRUE(w.ok());
  WsClient stalled(port, true, 4096), reader(port);
  ASSERT_TRUE(stalled.upgraded());
  for (uint32_t k = 1; k * 30 <= w.frames(); ++k) {
    ASSERT_TRUE(w.writeTo(k * 30));
    // Only the reading client is waited for. Its count can go on rising only while the writer and
    // the other connection are independent of the stalled one.
    ASSERT_EQ(reader.waitFor(3 + k), 3 + k);
  }
  EXPECT_EQ(w.close(), 0u);
  reader.waitEnd();
  EXPECT_EQ(Pictures(CheckedStream(reader.messages(), "reader.mp4")), src.pictures);
  // The stalled client gets what the sockets held, a valid beginning.
  stalled.resume();
  stalled.waitEnd();
  const auto m = stalled.messages();
  ASSERT_GE(m.size(), 3u);
  // Fewer than all 13 messages shows that the stalled client really missed something. Had the
  // sockets held the whole stream, the test would prove nothing.
  EXPECT_LT(m.size(), 3 + 10u);
  // CheckedStream demands at least one fragment, but a client that got just the three opening
  // messages is fine here.
  if (m.size() >= 4) {
    const std::vector<std::string> got = Pictures(CheckedStream(m, "stalled.mp4"));
    EXPECT_EQ(got, std::vector<std::string>(src.pictures.begin(), src.pictures.begin() + ptrdiff_t(got.size())));
  }
}

TEST_F(Fmp4Live, AClientGoingAwayLeavesTheOthersTheirStream)
{
  const Source& src = MakeSource("gop60", "", 300);
  ASSERT_TRUE(src.ok);
  const int port = FreeTcpPort();
  LiveWriter w(src.path, LiveUrl(port));
  ASSERT_TRUE(w.ok());
  WsClient stays(port);
  // Held by pointer so that the client can be destroyed in the middle of the loop while the other
  // one lives on.
  auto leaves = std::make_unique<WsClient>(port);
  ASSERT_TRUE(leaves->upgraded());
  for (uint32_t k = 1; k * 30 <= w.frames(); ++k) {
    ASSERT_TRUE(w.writeTo(k * 30));
    ASSERT_EQ(stays.waitFor(3 + k), 3 + k);
    if (k == 2) {
      // What a browser says is only logged; then it is gone mid-stream.
      ASSERT_EQ(leaves->waitFor(5), 5u);
      EXPECT_TRUE(leaves->sendText("hello"));
      leaves.reset();
    }
  }
  EXPECT_EQ(w.close(), 0u);
  stays.waitEnd();
  EXPECT_EQ(Pictures(CheckedStream(stays.messages(), "stays.mp4")), src.pictures);
}

TEST_F(Fmp4Live, TheQueueKeepsAtMostFourFragmentsDroppingTwoAtATime)
{
  // Nobody connected: after the fifth fragment three wait, after the sixth
  // four, after the seventh three again.
  fmp4::LiveOutput o;
  const uint8_t bytes[16] = {};
  const size_t want[] = {1, 2, 3, 4, 3, 4, 3, 4, 3};
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
    // Even indexes are key fragments, as with the 60-picture sources. The fifth fragment makes
    // five, two are dropped and 3, 4 and 5 remain, so the oldest one left is again a key fragment
    // that a client can start at.
    o.addFragment(bytes, sizeof bytes, i % 2 == 0);
    EXPECT_EQ(o.queued(), want[i]) << "after fragment " << i + 1;
  }
}

TEST_F(Fmp4Live, NamesGiveHostPortFileAndMount)
{
  struct Row {
    const char* name;
    bool secure;
    const char* host;
    int port;
    const char* file;
    const char* mount;
  };
  // The rows cover these rules: the scheme ignores case and may be followed by one or two slashes;
  // brackets come off an IPv6 host; the file is the last part of the path, or "live" when there is
  // none; a port that is absent or above 65535 gives -1; other query parameters do not end up in
  // the mount.
  const Row rows[] = {
      {"tva://127.0.0.1:9000/live", false, "127.0.0.1", 9000, "live", ""},
      {"TVA:/somehost:9000/a/b", false, "somehost", 9000, "b", ""},
      {"tvas://:9443/cam?mount=/srv/www&x=1", true, "", 9443, "cam", "/srv/www"},
      {"tva://[::1]:8080/v6", false, "::1", 8080, "v6", ""},
      {"tva:/stream", false, "stream", -1, "live", ""},
      {"tva://127.0.0.1:99999/x", false, "127.0.0.1", -1, "x", ""},
  };
  for (const Row& r : rows) {
    const LiveName n = ParseLiveName(r.name);
    EXPECT_EQ(n.secure, r.secure) << r.name;
    EXPECT_EQ(n.host, r.host) << r.name;
    EXPECT_EQ(n.port, r.port) << r.name;
    EXPECT_EQ(n.file, r.file) << r.name;
    EXPECT_EQ(n.mount, r.mount) << r.name;
  }
}

TEST_F(Fmp4Live, TheServerListensOnTheNamesHostElseLoopbackOnly)
{
  if (pt::run("command -v ss >/dev/null") != 0) PT_SKIP_WITHOUT_TOOL() << "ss";
  const Source& src = MakeSource("gop60", "", 300);
  ASSERT_TRUE(src.ok);
  struct Row {
    const char* host; // in the name
    const char* listens;
  };
  for (const Row& r : {Row{"", "127.0.0.1"}, Row{"127.0.0.2", "127.0.0.2"}}) {
    const int port = FreeTcpPort();
    LiveWriter w(src.path, "tva://" + std::string(r.host) + ":" + std::to_string(port) + "/live");
    ASSERT_TRUE(w.ok()) << r.host;
    // Without header line and name lookup, the fourth column is the local address and port. The
    // comparison covers the whole text, so a second listener or a wildcard address fails it too.
    const std::string listening =
        pt::runText("ss -Hltn 'sport = :" + std::to_string(port) + "' | awk '{print $4}'");
    EXPECT_EQ(listening, std::string(r.listens) + ":" + std::to_string(port) + "\n") << r.host;
  }
}

TEST_F(Fmp4Live, TheBuiltInPageIsServedForAnyPath)
{
  const Source& src = MakeSource("gop60", "", 300);
  ASSERT_TRUE(src.ok);
  const int port = FreeTcpPort();
  LiveWriter w(src.path, LiveUrl(port));
  ASSERT_TRUE(w.ok());
  const std::string& page = fmp4::LiveOutput::Page();
  for (const char* path : {"/", "/anything/at/all.html"}) {
    const std::string answer = HttpGet(port, path);
    EXPECT_EQ(answer.rfind("HTTP/1.", 0), 0u) << path;
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << path;
    // The header name is searched in lower case, letter for letter.
    EXPECT_NE(answer.find("content-length: " + std::to_string(page.size())), std::string::npos) << answer.substr(0, 300);
    const size_t body = answer.find("\r\n\r\n");
    // Must stop the test: without the blank line the offset of the body below would be
    // meaningless.
    ASSERT_NE(body, std::string::npos) << path;
    EXPECT_EQ(answer.substr(body + 4), page) << path;
  }
  EXPECT_NE(page.find("<title>Browser Live Stream</title>"), std::string::npos);
}

TEST_F(Fmp4Live, AMountServesItsFolderOnlyAndBadMountsAreRefused)
{
  const Source& src = MakeSource("gop60", "", 300);
  ASSERT_TRUE(src.ok);
  const std::string www = Dir().file("www");
  // printf adds no newline, so the body can be compared exactly. The secret lies right beside the
  // mounted folder, where one step up would find it.
  ASSERT_EQ(pt::run("mkdir -p '" + www + "/sub' && printf 'index page' > '" + www + "/index.html' && printf secret > '" +
                    Dir().file("secret.txt") + "'"),
            0);
  {
    const int port = FreeTcpPort();
    LiveWriter w(src.path, LiveUrl(port, "/live?mount=" + www));
    ASSERT_TRUE(w.ok());
    const std::string index = HttpGet(port, "/");
    EXPECT_NE(index.find(" 200 "), std::string::npos) << index;
    EXPECT_EQ(index.substr(index.find("\r\n\r\n") + 4), "index page");
    // A plain step up, one that first goes through an existing subfolder, and one with the dots
    // percent-encoded, which must not slip past a check made before decoding.
    for (const char* outside : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt"})
      EXPECT_EQ(HttpGet(port, outside).find("secret"), std::string::npos) << outside;
  }
  // This resolves to the www folder itself, which the block above mounts successfully, so it is
  // the ".." in the name that gets it refused.
  const std::string up = www + "/sub/..";
  for (const std::string& mount : {Dir().file("nowhere"), Dir().file("secret.txt"), up}) {
    const int port = FreeTcpPort();
    MFHANDLE h = mfOpen(LiveUrl(port, "/live?mount=" + mount).c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr,
                        KV_CREATE_ALWAYS, 0, 147);
    EXPECT_EQ(h, nullptr) << mount;
    // The check above does not stop the test, so a handle opened against expectation is still
    // closed.
    if (h) mfClose(&h);
  }
}

TEST_F(Fmp4Live, ASecureNameWithoutCertificateIsRefusedAndNoPortOnlyWrites)
{
  const Source& src = MakeSource("gop60", "", 300);
  ASSERT_TRUE(src.ok);
  const int port = FreeTcpPort();
  MFHANDLE h = mfOpen(("tvas://127.0.0.1:" + std::to_string(port) + "/live").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE,
                      0, nullptr, KV_CREATE_ALWAYS, 0, 147);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
  // No port: logged, nothing listens, the pictures are still taken.
  LiveWriter w(src.path, "tva://127.0.0.1/live");
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(w.writeTo(90));
  EXPECT_EQ(w.close(), 0u);
}


TEST_F(Fmp4Live, MfcopyInRealTimeFeedsTwoPythonClients)
{
  if (!HavePythonWebsockets()) {
    PT_SKIP_WITHOUT_TOOL() << "python3-websockets";
  }
  // A key frame every 30 pictures: every fragment can be joined at; the
  // sound rides in the same fragments.
  const Source& src = MakeSource("gop30", "-g 30 -keyint_min 30", 150, true);
  ASSERT_TRUE(src.ok);
  const int port = FreeTcpPort();
  const std::string a = Dir().file("py_a.bin"), b = Dir().file("py_b.bin");
  const std::string clients = PythonClients("ws://127.0.0.1:" + std::to_string(port) + "/", 0, {a, b});
  // The clients start beside the copy and read until the server closes.
  const std::string cmd = "{ " + clients + " & } ; " + pt::toolPath("mfcopy") + " -i -re '" + src.path + "' '" +
                          LiveUrl(port) + "' 147; status=$?; wait; exit $status";
  ASSERT_EQ(pt::run("bash -c \"" + cmd + "\""), 0);
  for (const std::string& out : {a, b}) {
    const auto m = ReadMessages(out);
    ASSERT_GE(m.size(), 4u) << out;
    // Both rounds write the same py.mp4, so the sound check below has to stay in this round to
    // look at this client's file.
    const std::vector<std::string> got = Pictures(CheckedStream(m, "py.mp4"));
    // From the fragment the client joined at to the end.
    ASSERT_FALSE(got.empty()) << out;
    EXPECT_EQ(got.size() % 30, 0u) << out;
    // With 120 pictures received, the source is compared from picture 30 on. More pictures than
    // the source has would wrap the subtraction to a huge start, which From turns into an empty
    // list, and the comparison fails.
    EXPECT_EQ(got, From(src.pictures, src.pictures.size() - got.size())) << out;
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels -of csv=p=0 "
                          "'" + Dir().file("py.mp4") + "'"),
              "aac,2\n")
        << out;
  }
}

TEST_F(Fmp4Live, ASecureNameServesTlsWithTheConfiguredCertificate)
{
  if (pt::run("command -v openssl curl >/dev/null") != 0) {
    PT_SKIP_WITHOUT_TOOL() << "openssl, curl";
  }
  if (!HavePythonWebsockets()) {
    PT_SKIP_WITHOUT_TOOL() << "python3-websockets";
  }
  const Source& src = MakeSource("gop60", "", 300);
  ASSERT_TRUE(src.ok);
  const std::string cert = Dir().file("cert.pem"), key = Dir().file("key.pem");
  // The certificate is self-signed, which is why curl runs with -k and the python client turns
  // verification off.
  ASSERT_EQ(pt::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" + key +
                    "' -out '" + cert + "' 2>/dev/null"),
            0);
  // The settings have to be in place before the secure name is opened below. The length passed
  // includes the terminating zero.
  for (const auto& setting : {std::make_pair("LiveCertificateFile", cert), std::make_pair("LivePrivateKeyFile", key)}) {
    uint32_t len = uint32_t(setting.second.size() + 1);
    ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\fMP4", setting.first,
                               const_cast<char*>(setting.second.c_str()), &len, 1),
              0);
  }
  const int port = FreeTcpPort();
  LiveWriter w(src.path, "tvas://127.0.0.1:" + std::to_string(port) + "/live");
  ASSERT_TRUE(w.ok());
  const std::string page = pt::runText("curl -sk --http1.1 https://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(page, fmp4::LiveOutput::Page());
  // One fragment queued; a client joining gets it after the headers.
  ASSERT_TRUE(w.writeTo(30));
  const std::string out = Dir().file("wss.bin");
  // Four messages are the three opening ones and the queued fragment, after which the client
  // leaves by itself. A count of 0 would wait for the end of the stream, which comes only with the
  // close() further down, and this call would not return.
  ASSERT_EQ(pt::run(PythonClients("wss://127.0.0.1:" + std::to_string(port) + "/", 4, {out})), 0);
  EXPECT_EQ(Pictures(CheckedStream(ReadMessages(out), "wss.mp4")),
            std::vector<std::string>(src.pictures.begin(), src.pictures.begin() + 30));
  EXPECT_EQ(w.close(), 0u);
}

} // namespace
