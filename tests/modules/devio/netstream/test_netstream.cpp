// The network-stream board against a fake transport library: binding,
// source names, formats, the stream thread and its commands.
#include <chrono>
#include <mutex>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <string>

#include "faketransport.h"
#include "fakeboard.h"
#include "framemem.h"
#include "netstream.h"
#include "tstools.h"
#include "wavevector.h"
#include "vclock.h"

namespace {

// Virtual time that moves by what the thread sleeps, with a real pause of
// at most a millisecond, so the thread's long waits pass quickly.
struct FastClock {
  std::atomic<uint32_t> now{1000};
  static uint32_t nowMs(void* c) { return static_cast<FastClock*>(c)->now.load(); }
  static void sleepMs(void* c, uint32_t ms)
  {
    static_cast<FastClock*>(c)->now += ms;
    kvOSSleep(ms ? 1 : 0);
  }
};

FakeWxtControl* control()
{
  void* lib = dlopen(FAKE_WXT_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return nullptr;
  auto fn = reinterpret_cast<FakeWxtControl* (*)()>(dlsym(lib, "fakewxtControl"));
  dlclose(lib);
  return fn ? fn() : nullptr;
}

template <class F>
bool waitFor(F cond)
{
  // Bounded by time, not by tries: under a sanitizer the board's threads
  // start several times slower.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    kvOSSleep(2);
  }
  return cond();
}

class NetStreamTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    StreamUnbindTransport();
    ASSERT_EQ(StreamSetTransportLibrary(FAKE_WXT_PATH), 0);
    ASSERT_EQ(BindWexlTransport(), 0);
    m_ctl = control();
    ASSERT_NE(m_ctl, nullptr);
    m_ctl->~FakeWxtControl();
    new (m_ctl) FakeWxtControl();
  }
  void TearDown() override
  {
    StreamUnbindTransport();
    DevioStoreTest::TearDown();
  }

  std::unique_ptr<CStreamClass> openBoard(const char* url)
  {
    std::unique_ptr<CStreamClass> b(new CStreamClass(0));
    b->SetClock({FastClock::nowMs, FastClock::sleepMs, &m_clock});
    EXPECT_EQ(b->Open(1, 0, 0, const_cast<char*>(url)), 0);
    return b;
  }

  int32_t command(CStreamClass& b, int32_t c)
  {
    MEDIACMD cmd;
    initMediaCmd(&cmd, c);
    return b.SetMode(&cmd);
  }

  // The transport word the stream thread reads, set as a caller's mode
  // command would leave it.
  static void setCommandWord(CStreamClass& b, int32_t c)
  {
    std::lock_guard<std::mutex> g(b.m_infoLock);
    b.m_state.command = c;
  }

  FakeWxtControl* m_ctl = nullptr;
  FastClock m_clock;
};

// ---------------------------------------------------------------------------
// Source names.

TEST(StreamUrl, Table)
{
  struct Row {
    const char* url;
    bool ok;
    int32_t protocol;
    const char* host;
    uint32_t port;
    const char* options;
  } rows[] = {
      {"srt://media.example:9000?latency=200", true, 8, "media.example", 9000, "latency=200"},
      {"SRT://h:1", true, 8, "h", 1, ""},
      {"omt://studio-a", true, 16, "studio-a", 0, ""},
      {"udp://@239.1.1.1:5000&pkt=1316", true, 2, "@239.1.1.1", 5000, "pkt=1316"},
      {"rist://10.0.0.1:7000", true, 11, "10.0.0.1", 7000, ""},
      {"tvas://x:443", true, 12, "x", 443, ""},
      {"webrtc://room:8443?a=b", true, 12, "room", 8443, "a=b"},
      {"ndi://PC:0", true, 13, "PC", 0, ""},
      {"sdi://card:1", true, 9, "card", 1, ""},
      {"tcp://h:65535", true, 15, "h", 65535, ""},
      {"tcp://h:65536", false, 0, "", 0, ""},       // out of range, not wrapped
      {"tcp://h:abc", false, 0, "", 0, ""},         // no port number
      {"rtp://host-without-port", false, 0, "", 0, ""},
      {"http://example/stream", false, 0, "", 0, ""},
      {"brx://studio:99", true, 12, "studio", 99, ""}, // the product's own scheme
  };
  for (const Row& r : rows) {
    StreamUrlParts p;
    EXPECT_EQ(ParseStreamUrl(r.url, "brx://", &p), r.ok) << r.url;
    EXPECT_EQ(p.protocol, r.protocol) << r.url;
    EXPECT_STREQ(p.host, r.host) << r.url;
    EXPECT_EQ(p.port, r.port) << r.url;
    EXPECT_STREQ(p.options, r.options) << r.url;
  }
  // A host longer than the buffers is refused, not cut.
  std::string longUrl = "srt://" + std::string(5000, 'h') + ":9000";
  StreamUrlParts p;
  EXPECT_FALSE(ParseStreamUrl(longUrl.c_str(), nullptr, &p));
  EXPECT_STREQ(p.host, "");
}

// ---------------------------------------------------------------------------
// Binding.

TEST_F(NetStreamTest, MissingLibraryOrEntryMeansUnavailable)
{
  StreamUnbindTransport();
  EXPECT_EQ(StreamSetTransportLibrary("relative/libwexltransport.so"), -1);
  ASSERT_EQ(StreamSetTransportLibrary("/nonexistent/libwexltransport.so"), 0);
  g_wexl.library = nullptr;
  CStreamClass b(0);
  EXPECT_EQ(b.Open(1, 0, 0, const_cast<char*>("srt://h:1")), -1);
  ASSERT_EQ(StreamSetTransportLibrary(FAKE_WXT_PARTIAL_PATH), 0);
  EXPECT_EQ(BindWexlTransport(), -1) << "one entry missing: nothing is bound";
  EXPECT_EQ(g_wexl.wxtOpen, nullptr);
  g_wexl.library = nullptr;
  ASSERT_EQ(StreamSetTransportLibrary(FAKE_WXT_PATH), 0);
  EXPECT_EQ(BindWexlTransport(), 0);
}

TEST_F(NetStreamTest, OverlongSourceNameIsRefused)
{
  std::string url = "srt://" + std::string(STREAM_URL_BYTES, 'a');
  CStreamClass b(0);
  EXPECT_EQ(b.Open(1, 0, 0, const_cast<char*>(url.c_str())), -1);
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
}

// ---------------------------------------------------------------------------
// Formats.

TEST_F(NetStreamTest, SignalFormatAndLayout)
{
  struct Row {
    uint32_t signalFormat, compression;
    int32_t width, height;
    uint32_t rate, scale, fourcc, bytesPerLine;
  } rows[] = {
      {0x2640F01D, 0x1000000, 3840, 2160, 30000, 1001, 0x32767579, 3840 * 2},
      {0x12345678, 0x1000000, 720, 486, 30000, 1001, 0x32767579, 720 * 2},
      {0x2210901D, 0x4000, 1280, 720, 30000, 1001, 0, 1280 * 4},
      {0x2210901D, 1, 1280, 720, 30000, 1001, 0x76323130, 1296 * 8 / 3},
  };
  for (const Row& r : rows) {
    setDword("XJQ\\Internal0", "SignalFormat", r.signalFormat);
    setDword("XJQ\\Internal0", "Compression", r.compression);
    auto b = openBoard("srt://h:1");
    ASSERT_EQ(b->OpenVideo(1), 0u);
    EXPECT_EQ(b->m_vid.bmi.width, r.width) << std::hex << r.signalFormat;
    EXPECT_EQ(b->m_vid.bmi.height, r.height);
    EXPECT_EQ(b->m_vid.rate, r.rate);
    EXPECT_EQ(b->m_vid.scale, r.scale);
    EXPECT_EQ(b->m_vid.bmi.compression, r.fourcc);
    EXPECT_EQ(b->m_vid.bytesPerLine, r.bytesPerLine);
    EXPECT_EQ(b->m_vid.bmi.sizeImage, r.bytesPerLine * uint32_t(r.height));
  }
}

TEST_F(NetStreamTest, RecordQueueDeliversNothingAndNullRecordIsSafe)
{
  auto b = openBoard("udp://h:5000");
  EXPECT_EQ(b->GetRecFrame(nullptr, 1, 0), 0);
  DFRAME* none = nullptr;
  EXPECT_EQ(b->GetRecFrame(&none, 1, 0), 0);
  EXPECT_EQ(none, nullptr);
  DFRAME* f = fakeFrame(1);
  m_clock.now = 4321;
  EXPECT_EQ(b->GetRecFrame(&f, 1, 0), 0);
  EXPECT_EQ(f->refSize, 4321u);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(NetStreamTest, StreamKindItem)
{
  struct Row {
    const char* url;
    int32_t bit;
  } rows[] = {{"udp://h:5000", 64}, {"srt://h:1", 256}, {"rist://h:1", 2048}, {"tcp://h:1", 32}};
  for (const Row& r : rows) {
    auto b = openBoard(r.url);
    MEDIACMD c;
    initMediaCmd(&c, 14);
    c.item = 800;
    EXPECT_EQ(b->SetMode(&c), r.bit) << r.url;
    EXPECT_EQ(c.value, r.bit);
    EXPECT_STREQ(reinterpret_cast<const char*>(c.data), r.url);
  }
}

TEST_F(NetStreamTest, DescriptionAndMonitorItems)
{
  setDword("XJQ\\Internal0", "SignalFormat", 0x2210901D);
  auto b = openBoard("srt://h:1");
  ASSERT_EQ(b->OpenVideo(1), 0u);
  struct Row {
    int32_t command, item;
    int32_t answer;
    const char* text; // prefix of the data text, null: not checked
  } rows[] = {
      {14, 60002, 1, "Stream Class"},
      {14, 60003, 1, "YCbCr8 v1a2, "},
      {14, 60004, -2, "Int. 0 "},
      {14, 64000, 0, nullptr},   // no monitor: 0
      {14, 400, 256, nullptr},
      {14, 200, -1, nullptr},
  };
  for (const Row& r : rows) {
    MEDIACMD c;
    initMediaCmd(&c, r.command);
    c.item = r.item;
    c.value = 77;
    const int32_t a = b->SetMode(&c);
    if (r.answer != -2) {
      EXPECT_EQ(a, r.answer) << r.item;
    }
    if (r.text) {
      EXPECT_EQ(strncmp(reinterpret_cast<const char*>(c.data), r.text, strlen(r.text)), 0)
          << r.item << ": " << reinterpret_cast<const char*>(c.data);
    }
  }
}

TEST_F(NetStreamTest, FrameByCommand)
{
  auto b = openBoard("srt://h:1");
  b->m_curStatus->frameNumber = 42;
  uint32_t ms = 1;
  AvFrameStatus* s = new AvFrameStatus;
  EXPECT_EQ(b->Frame(s, &ms, 0), 42) << "record: the frame number via the fourth and second words";
  EXPECT_EQ(b->m_curStatus->tc1, 42u);
  EXPECT_EQ(ms, 0u);
  b->m_state.command = 0;
  EXPECT_EQ(b->Frame(s, nullptr, 0), 42);
  EXPECT_EQ(s->frameNumber, 42);
  delete s;
}

// ---------------------------------------------------------------------------
// The stream thread.

TEST_F(NetStreamTest, ThreadConnectsRefreshesAndPullsFrames)
{
  m_ctl->activateAfter = 3;
  m_ctl->errorPolls = 5; // error answers are polled without spinning
  m_ctl->audioChannels = 20;
  m_ctl->videoFrames = 4;
  m_ctl->audioLoads = 100;
  m_ctl->eventQueued = 1;
  auto b = openBoard("srt://media.example:9000?latency=200");
  ASSERT_EQ(b->OpenVideo(1), 0u);
  EXPECT_EQ(command(*b, 3), command(*b, 3)); // starting twice keeps one thread
  // The stream thread writes the format under the board's info lock, after
  // it handed the transport its stream.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(b->m_infoLock);
    return b->m_vid.bmi.width == 1280;
  }));
  {
    std::lock_guard<std::mutex> g(b->m_infoLock);
    EXPECT_EQ(m_ctl->protocol, 8);
    EXPECT_STREQ(m_ctl->host, "media.example");
    EXPECT_EQ(m_ctl->port, 9000);
    EXPECT_STREQ(m_ctl->options, "latency=200");
    EXPECT_EQ(b->m_aud.wfx.channels, 16) << "more than 16 channels are cut to 16";
    EXPECT_EQ(b->m_aud.wfx.blockAlign, 32);
    EXPECT_EQ(b->m_vid.bmi.height, 720);
  }
  ASSERT_TRUE(waitFor([&] { return m_ctl->videoTaken.load() >= 4; }));
  EXPECT_TRUE(waitFor([&] { return m_ctl->eventsTaken.load() == 1; })) << "a queued event is taken";
  EXPECT_EQ(m_ctl->opens.load(), 1);
  b->Close();
  EXPECT_EQ(m_ctl->stops.load(), 1);
  EXPECT_EQ(m_ctl->closes.load(), 1);
  EXPECT_EQ(b->m_transport, nullptr);
}

TEST_F(NetStreamTest, StopCommandJoinsAndAStartMakesOneThread)
{
  m_ctl->activateAfter = 0;
  auto b = openBoard("udp://h:5000");
  ASSERT_EQ(b->OpenVideo(1), 0u);
  command(*b, 0);
  ASSERT_TRUE(b->StreamThreadRunning());
  ASSERT_TRUE(waitFor([&] { return m_ctl->stateCalls.load() > 0; }));
  command(*b, 19);
  EXPECT_FALSE(b->StreamThreadRunning()) << "the thread was waited for";
  const int32_t calls = m_ctl->stateCalls.load();
  kvOSSleep(20);
  EXPECT_EQ(m_ctl->stateCalls.load(), calls) << "nothing polls the transport after the stop";
  command(*b, 0);
  EXPECT_TRUE(b->StreamThreadRunning());
  EXPECT_EQ(m_ctl->opens.load(), 1) << "the transport is kept, not opened again";
}

TEST_F(NetStreamTest, FramesFlowOnlyInTransportStates)
{
  m_ctl->activateAfter = 0;
  m_ctl->videoFrames = 1000;
  m_ctl->audioLoads = 1000;
  auto b = openBoard("srt://h:1");
  ASSERT_EQ(b->OpenVideo(1), 0u);
  command(*b, 3);
  ASSERT_TRUE(waitFor([&] { return m_ctl->videoTaken.load() > 0; }));
  setCommandWord(*b, 7); // no transport command in force
  // Let one refresh pass so that a frame pass under way has ended.
  int32_t calls = m_ctl->stateCalls.load();
  ASSERT_TRUE(waitFor([&] { return m_ctl->stateCalls.load() > calls; }));
  const int32_t taken = m_ctl->videoTaken.load();
  calls = m_ctl->stateCalls.load();
  ASSERT_TRUE(waitFor([&] { return m_ctl->stateCalls.load() >= calls + 3; }));
  EXPECT_EQ(m_ctl->videoTaken.load(), taken);
  setCommandWord(*b, 20);
  EXPECT_TRUE(waitFor([&] { return m_ctl->videoTaken.load() > taken; }));
}

TEST_F(NetStreamTest, ShorterPairFramesAreNotReadPastTheirEnd)
{
  m_ctl->activateAfter = 0;
  m_ctl->audioChannels = 4;
  m_ctl->videoFrames = 2;
  m_ctl->audioLoads = 2;
  m_ctl->audioBytes[0] = 1920 * 4;
  m_ctl->audioBytes[1] = 100 * 4; // far shorter than pair 0
  auto b = openBoard("srt://h:1");
  ASSERT_EQ(b->OpenVideo(1), 0u);
  command(*b, 3);
  ASSERT_TRUE(waitFor([&] { return m_ctl->audioTaken.load() >= 2; }));
  b->Close();
}

TEST_F(NetStreamTest, InputMapAppliedAndPairLevelsArePeakAndRms)
{
  m_ctl->activateAfter = 0;
  m_ctl->audioChannels = 4;
  m_ctl->videoFrames = 2;
  m_ctl->audioLoads = 2;
  auto b = openBoard("srt://h:1");
  ASSERT_EQ(b->OpenVideo(1), 0u);
  b->m_audioMapIn[0] = 0;             // left of pair 0 silenced
  b->m_audioMapIn[3] = (1u << 2) | 1; // right of pair 1: two sources, saturating
  command(*b, 3);
  ASSERT_TRUE(waitFor([&] { return m_ctl->audioTaken.load() >= 2; }));
  b->Close();
  const int32_t full = 0x8080; // every sample of the fake holds 0x40 bytes: 0x4040, as a level word
  EXPECT_EQ(b->m_pairLevelA[0], full << 16);
  EXPECT_EQ(b->m_pairLevelB[0], full << 16); // constant signal: RMS = peak
  EXPECT_EQ(b->m_pairLevelA[1], full | (65534 << 16)); // saturated at 32767
  EXPECT_EQ(b->m_pairLevelB[1], full | (65534 << 16));
}

TEST(NetStreamDescription, FormatWordChannelsAndSignalFormat)
{
  struct Row {
    uint32_t compression;
    uint16_t bits;
    uint32_t red, alpha;
    uint32_t signalFormat;
    const char* text;
  } rows[] = {
      {0, 32, 0xFF0000u, 0, 0x1120421Du, "ABGR32 v1a2, NTSC 525i"},
      {0, 32, 0xFF00u, 0, 0x11A04219u, "RGBA32 v1a2, PAL 625i"},
      {0, 32, 0xFFu, 0, 0x1120501Du, "BGRA32 v1a2, NTSC HR"},
      {0, 30, 0, 0, 0x1160501Du, "RGBLog10 v1a2, HD360"},
      {3, 24, 0, 0, 0x11A05019u, "TIFF24-BGR v1a2, PAL HR"},
      {3, 32, 0xFF0000u, 255, 0x2120421Eu, "TIFF32-ABGR v1a2, NTSC 525P@30"},
      {3, 32, 0xFFu, 0, 0x21A04219u, "RGBA-MAC v1a2, NTSC 625P@25"},
      {0x3267706Du, 0, 0, 0, 0x1120421Du, "MPEG v1a2, "},
      {0x76323161u, 0, 0, 0, 0x1120421Du, "4:2:2:4-10b v1a2, "},
      {0x5230314Cu, 0, 0, 0, 0x1120421Du, "RGB10LE v1a2, "},
      {0x1234u, 0, 0, 0, 0x1120421Du, "[0x00001234] v1a2, "},
      {0x41424344u, 0, 0, 0, 0x1120421Du, "[DCBA] v1a2, "},
      {0x0141424Cu, 0, 0, 0, 0x1120421Du, "[0x0141424C] v1a2, "},
      {0x7F414243u, 0, 0, 0, 0x1120421Du, "[CBA?] v1a2, "}, // unprintable bytes stay out of the text
  };
  for (const Row& r : rows) {
    XJQVIDEO v{};
    v.bmi.compression = r.compression;
    v.bmi.bitCount = r.bits;
    const uint32_t masks[4] = {r.red, 0, 0, r.alpha};
    memcpy(v.palette, masks, sizeof masks);
    const std::string t = CStreamClass::DescribeBoard(v, 0x1, 0x3, r.signalFormat);
    EXPECT_EQ(t.compare(0, strlen(r.text), r.text), 0) << t;
  }
  XJQVIDEO v{};
  EXPECT_EQ(CStreamClass::DescribeBoard(v, 0xF, 0xFFFF, 0x1120421Du).substr(0, 20), "BGRA0 v4a16, NTSC 52");
}

} // namespace

// ---------------------------------------------------------------------------
// The tables and events the stream carries, on the scope engine's
// transport-stream listing.

namespace {

// The first whole PAT section and the first whole PMT section of a file.
bool tablesOf(const std::string& path, std::vector<uint8_t>* pat, std::vector<uint8_t>* pmt)
{
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> ts;
  uint8_t buf[188 * 64];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) ts.insert(ts.end(), buf, buf + n);
  fclose(f);
  tstools::SectionBuffer patBuf, pmtBuf;
  uint32_t pmtPid = 0x2000;
  for (size_t at = 0; at + 188 <= ts.size() && (pat->empty() || pmt->empty()); at += 188) {
    tstools::Packet p;
    if (tstools::SplitPacket(&ts[at], 188, &p) != tstools::kSplitOk || !p.payload) continue;
    if (p.pid == 0 && pat->empty() && patBuf.Add(p.payload, p.payloadLength, p.unitStart) == 0) {
      pat->assign(patBuf.Data(), patBuf.Data() + patBuf.Size());
      tstools::ProgramList list;
      if (tstools::ExtractProgramList(pat->data(), uint32_t(pat->size()), &list) && !list.empty())
        pmtPid = list[0].pmtPid;
    } else if (p.pid == pmtPid && pmt->empty() && pmtBuf.Add(p.payload, p.payloadLength, p.unitStart) == 0) {
      pmt->assign(pmtBuf.Data(), pmtBuf.Data() + pmtBuf.Size());
    }
  }
  return !pat->empty() && !pmt->empty();
}

} // namespace

TEST_F(NetStreamTest, TablesAndEventsReachTheScopeListing)
{
  // An ffmpeg transport stream of two programs; its PAT and first PMT as
  // the transport hands them over, and one stream event.
  if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0 || std::system("which tsinfo > /dev/null") != 0)
    GTEST_SKIP() << "ffmpeg or tsinfo not installed";
  const std::string ts = m_dir + "/two.ts", info = m_dir + "/info.txt", probe = m_dir + "/probe.txt";
  const std::string make = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=160x120:d=0.5 -f lavfi -i sine=d=0.5 "
                           "-f lavfi -i testsrc=s=160x120:d=0.5 -map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 "
                           "-program title=A:st=0:st=1 -program title=B:st=2 -f mpegts " + ts;
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(std::system(("tsinfo " + ts + " > " + info).c_str()), 0);
  ASSERT_EQ(std::system(("ffprobe -v error -show_programs -of compact " + ts + " > " + probe).c_str()), 0);
  std::vector<uint8_t> pat, pmt;
  ASSERT_TRUE(tablesOf(ts, &pat, &pmt));
  memcpy(m_ctl->pat, pat.data(), pat.size());
  m_ctl->patLength = int32_t(pat.size());
  memcpy(m_ctl->pmt, pmt.data(), pmt.size());
  m_ctl->pmtLength = int32_t(pmt.size());
  m_ctl->activateAfter = 0;
  m_ctl->eventQueued = 1;
  g_devioServices = m_savedServices; // the board gets its scope engine
  auto b = openBoard("udp://h:5000");
  ASSERT_NE(b->m_scope, nullptr);
  CWaveVector& e = *b->m_scope;
  ASSERT_EQ(b->OpenVideo(1), 0u);
  command(*b, 3);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(e.m_tsLock);
    return !e.m_tsPat.empty() && !e.m_tsPmt.empty() && e.StreamEventCount() == 1;
  }));
  command(*b, 19);
  // The listing page, drawn on an 800 x 600 surface.
  std::vector<uint8_t> px(size_t(800) * 600 * 4);
  KVDrawSurface* d = nullptr;
  ASSERT_EQ(GetDrawType(1, 800, 600, 3200, px.data(), &d), 0);
  e.DrawTsListing(800, 600, d);
  ReleaseDraw(d);
  const std::vector<std::string> lines = e.m_tsLines;
  // Programs: ffprobe's program_num and pmt_pid, in the order of tsinfo's
  // "Program N -> PID hhhh (dddd)".
  std::vector<std::string> want;
  FILE* f = fopen(info.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[512];
  std::vector<std::pair<int, int>> streams;
  bool inStreams = false;
  while (fgets(line, sizeof(line), f)) {
    int num, pid, type;
    char hex[16];
    if (sscanf(line, " Program %d -> PID %15s (%d)", &num, hex, &pid) == 3)
      want.push_back("Program " + std::to_string(num) + " PID " + std::to_string(pid));
    if (strstr(line, "Program streams:")) inStreams = true;
    if (inStreams && sscanf(line, " PID %15s ( %d) -> Stream type %15s ( %d)", hex, &pid, hex, &type) == 4)
      streams.emplace_back(type, pid);
    if (strstr(line, "EOF") || strstr(line, "Found ")) inStreams = false;
  }
  fclose(f);
  ASSERT_EQ(want.size(), 2u);
  const std::string p = [&] {
    std::string s;
    FILE* g = fopen(probe.c_str(), "r");
    if (!g) return s;
    while (fgets(line, sizeof(line), g)) s += line;
    fclose(g);
    return s;
  }();
  for (int prog = 1; prog <= 2; ++prog)
    EXPECT_NE(p.find("program_num=" + std::to_string(prog) + "|"), std::string::npos);
  EXPECT_NE(p.find("pmt_pid=4096"), std::string::npos);
  EXPECT_NE(p.find("pmt_pid=4097"), std::string::npos);
  ASSERT_GE(lines.size(), 2u + 1 + streams.size() + 1 + 1);
  EXPECT_EQ(lines[0], want[0]);
  EXPECT_EQ(lines[1], want[1]);
  EXPECT_EQ(lines[2], "  #   Type   PID      Info");
  ASSERT_EQ(streams.size(), 2u); // program 1: the MPEG-2 video and the MPEG-1 audio
  for (size_t r = 0; r < streams.size(); ++r) {
    char head[64];
    snprintf(head, sizeof(head), "%3d. %5d %5d ", int(r + 1), streams[r].first, streams[r].second);
    EXPECT_EQ(lines[3 + r].compare(0, strlen(head), head), 0) << lines[3 + r];
  }
  EXPECT_EQ(lines[3 + streams.size()], "Event List");
  // The event row: its number plus 1, local time and text, cut to the ten
  // characters the width estimate of "Event List" leaves.
  char when[32];
  const time_t t = 1700000000;
  struct tm lt;
  ASSERT_NE(localtime_r(&t, &lt), nullptr);
  strftime(when, sizeof(when), "%H:%M:%S", &lt);
  const std::string full = std::string("  8 ") + when + " source changed";
  EXPECT_EQ(lines.back(), full.substr(0, 7) + "...");
  b->Close();
}
