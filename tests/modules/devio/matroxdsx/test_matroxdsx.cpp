// The Matrox DSX back-end through avOpen and the av* calls on a simulated
// DSX card: formats and node units, the topologies the transport builds,
// 1080i29.97 v210 pictures with eight channels recorded field by field
// and played, checked against ffmpeg's framemd5 and sox's pairs, and
// captured drop-frame and non-drop timecodes against ffmpeg's counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boardsim.h"
#include "boardsimstore.h"
#include "capturetest.h"
#include "devio.h"
#include "deviocodec.h"
#include "dsx.h"
#include "fakeboard.h"
#include "framemem.h"
#include "kvconfigkeys.h"
#include "matroxdsx.h"
#include "devioloudness.h"
#include "displaymonitor.h"
#include "kvaudioremap.h"
#include "loudnessread.h"
#include "surroundref.h"
#include "udpport.h"

using namespace boardsim;

namespace {

long udpQueued(uint16_t port);

// ffmpeg (or any reader) taking one flow by an SDP file, on a thread of
// its own; joined and the file removed however the test ends.
class SdpReader {
public:
  SdpReader(const std::string& text, std::function<void(const std::string& sdp)> read)
  {
    char path[] = "/tmp/dsx2110XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    m_path = path;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (!written) return;
    m_thread = std::thread([this, read] {
      read(m_path);
      m_done = true;
    });
  }
  ~SdpReader()
  {
    join();
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  bool started() const { return m_thread.joinable() || m_done; }
  bool done() const { return m_done; }
  void join()
  {
    if (m_thread.joinable()) m_thread.join();
  }

private:
  std::string m_path;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
};

// A UDP socket of ours bound on the loopback at a port the system picks
// (0 when it could not be), with `room` bytes to receive in; closed however
// the test ends.
struct LoopbackSocket {
  explicit LoopbackSocket(int room = 0)
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    if (room) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0)
      port = ntohs(at.sin_port);
  }
  ~LoopbackSocket()
  {
    if (fd >= 0) close(fd);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  int fd = -1;
  uint16_t port = 0;
};

// The SDP lines before a flow's media line: one sender on the loopback.
const char* const kSdpHead = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=dsx\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";

class MatroxDsxTest : public BoardSimStoreTest {
protected:
  void TearDown() override
  {
    dsx::DsxSimReset();
    BoardSimStoreTest::TearDown();
  }
  // A card whose only connector is ST 2110, its transmit flows of the
  // uncompressed type at a 10-bit format; the flows' keys are the caller's.
  static std::shared_ptr<Device> addIpCard(uint32_t signalFormat)
  {
    DeviceDesc d;
    d.kit = Kit::Matrox;
    d.modelId = 41;
    d.sdiInputs = 0;
    d.sdiOutputs = 0;
    d.features["dsx.ip2110"] = 1;
    BoardSimAdd(d);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signalFormat);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(ipBranch().c_str(), "VideoType", 3);
    return BoardSimDevice(Kit::Matrox, 0);
  }
  static std::string ipBranch() { return std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH; }
  // Transmit flow `kind` ("" video, "Anc", "Aud" with `index` "0") on, sent to
  // the loopback's `port`.
  static void transmitTo(const std::string& kind, uint32_t port, const std::string& index = "")
  {
    const std::string ip = ipBranch(), key = "Transmit" + kind;
    setDword(ip.c_str(), (key + "Flags" + index).c_str(), 0xAu);
    setDword(ip.c_str(), (key + "RemotePort" + index).c_str(), port);
    setString(ip.c_str(), (key + "DestinationIp" + index).c_str(), "127.0.0.1");
  }
  // The card opened into *h; null when no DSX board opened.
  static CKVMatrox* openBoard(AvHandle** h)
  {
    *h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
    return mx(*h);
  }
  // Play frame f: picture f mod `pictures` of `raw` (`bytes` each) with
  // silent pairs; false when the card refused a buffer.
  static bool putLooped(AvHandle** h, const std::string& raw, size_t bytes, int pictures, int f)
  {
    DFRAME* v = nullptr;
    if (avGetPlayFrame(h, 1, 1, &v, uint32_t(bytes)) != 0 || !v) return false;
    memcpy(v->data, raw.data() + bytes * size_t(f % pictures), bytes);
    v->length = uint32_t(bytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    if (avPutPlayFrame(h, 1, 1, &v, 65520) != 0) return false;
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      if (avGetPlayFrame(h, 3u << (2 * p), 0, &a, 1602 * 8) != 0 || !a) return false;
      memset(a->data, 0, 1602 * 8);
      a->length = 1602 * 8;
      if (avPutPlayFrame(h, 3u << (2 * p), 0, &a, 65520) != 0) return false;
    }
    return true;
  }
  // The first `ahead` frames put, the play command, then a tick each once
  // the card holds what it was given and the reader's socket has been read
  // empty (it holds one picture at a time, never a burst), the list kept
  // filled by `put`, until `total` ticks or the reader ends.
  static void playPaced(AvHandle** h, Device& dev, uint16_t port, int ahead, int total,
                        const std::function<bool(int)>& put, const SdpReader& reader)
  {
    for (int f = 0; f < ahead; ++f) ASSERT_TRUE(put(f)) << f;
    command(h, 2);
    int next = ahead;
    for (int t = 0; t < total && !reader.done(); ++t) {
      ASSERT_TRUE(waitFor([&] {
        CircStatus st;
        return reader.done() ||
               (dev.CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(std::min(3 + t, total)));
      })) << t;
      ASSERT_TRUE(waitFor([&] { return reader.done() || udpQueued(port) <= 0; })) << t;
      if (next < total) {
        ASSERT_TRUE(put(next)) << next;
        ++next;
      }
      BoardSimTick();
    }
  }
  static std::shared_ptr<Device> addCard(uint32_t model = 41)
  {
    DeviceDesc d;
    d.kit = Kit::Matrox;
    d.modelId = model;
    d.serial = 7;
    d.sdiInputs = 2;
    d.sdiOutputs = 2;
    BoardSimAdd(d);
    uint32_t sf = 0x1380B21Du;   // 1080i29.97
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SignalFormat", &sf, 1);
    uint32_t bits = 10;   // v210
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Bits", &bits, 1);
    return BoardSimDevice(Kit::Matrox, 0);
  }
  // addCard() at another signal format; its vertical-blank setting written
  // when `vanc` is 0 or 1.
  static std::shared_ptr<Device> addCardAt(uint32_t signalFormat, int vanc = -1)
  {
    auto dev = addCard();
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signalFormat);
    if (vanc >= 0) setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", uint32_t(vanc));
    return dev;
  }
  static CKVMatrox* mx(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_MATROX) return nullptr;
    return dynamic_cast<CKVMatrox*>(h->videoBoards[0]);
  }
  template <class F> static bool waitFor(F done)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return done();
  }
  // Records from frame 0: command 4 with its position given.
  static void recordFromZero(AvHandle** h)
  {
    MEDIACMD rec;
    initMediaCmd(&rec, 4);
    rec.flags = 0x40;
    rec.value = 0;
    avSetMode(h, &rec);
  }
  // The card's input fed, the board opened into *h and recording from 0;
  // null when no DSX board opened.
  static CKVMatrox* recordFeed(Device& dev, const std::vector<SimFrame>& feed, AvHandle** h)
  {
    dev.FeedInput(1, feed);
    CKVMatrox* b = openBoard(h);
    if (b) recordFromZero(h);
    return b;
  }
  static void command(AvHandle** h, int32_t c)
  {
    MEDIACMD m;
    initMediaCmd(&m, c);
    if (c == 2) m.speed = 65520;
    avSetMode(h, &m);
  }
};

TEST_F(MatroxDsxTest, SignalFormatsAndUnits)
{
  struct Row {
    uint32_t code, width, height, rate, scale, aspect, frameRate, scan;
  } rows[] = {
      {0x2380B23Bu, 1920, 1080, 60000, 1001, 2, 10, 3}, {0x1380B219u, 1920, 1080, 25000, 1000, 2, 3, 1},
      {0x26410032u, 4096, 2160, 50000, 1000, 4, 8, 3},  {0x12345678u, 720, 486, 30000, 1001, 1, 5, 2},
      {0x2380C019u, 2048, 1080, 25000, 1000, 4, 3, 3},  {0x2510C019u, 2048, 1566, 25000, 1000, 4, 3, 3},
      {0x2380C01Du, 2048, 1080, 30000, 1001, 4, 5, 3},  {0x2641003Cu, 4096, 2160, 60000, 1000, 4, 9, 3},
      {0x2380C03Bu, 2048, 1080, 60000, 1001, 4, 10, 3}, {0x1380B21Du, 1920, 1080, 30000, 1001, 2, 5, 1},
      {0x22109032u, 1280, 720, 50000, 1000, 2, 8, 3},   {0x11A04219u, 720, 576, 25000, 1000, 1, 3, 1},
  };
  for (const Row& r : rows) {
    const MatroxFormat f = MatroxFormatOf(r.code);
    EXPECT_EQ(f.width, r.width) << std::hex << r.code;
    EXPECT_EQ(f.height, r.height) << std::hex << r.code;
    EXPECT_EQ(f.rate, r.rate) << std::hex << r.code;
    EXPECT_EQ(f.scale, r.scale) << std::hex << r.code;
    EXPECT_EQ(f.res.aspectRatio, r.aspect) << std::hex << r.code;
    EXPECT_EQ(f.res.frameRate, r.frameRate) << std::hex << r.code;
    EXPECT_EQ(f.res.scanMode, r.scan) << std::hex << r.code;
  }
  dsx::SMvResolutionInfo i = MatroxFormatOf(0x1380B21Du).res;
  EXPECT_EQ(MatroxUnitsToTime(2, i), 333667u);
  EXPECT_EQ(MatroxTimeToUnits(333667, i), 2u);
  dsx::SMvResolutionInfo p = MatroxFormatOf(0x2380B23Bu).res;
  EXPECT_EQ(MatroxUnitsToTime(1, p), 166834u);
  p.frameRate = 6;
  p.scanMode = 9;
  EXPECT_EQ(MatroxUnitsToTime(1, p), 0u);
}

// The audio record's buffer and the system record's largest frame hold one
// frame's sound (384,000 bytes a second over the frame rate), worked out
// in 64 bits: bytes a second times the rate does not fit 32 bits.
TEST_F(MatroxDsxTest, OpenAudioSizesOneFrameOfSound)
{
  struct Row {
    uint32_t signal, bytes;
  } rows[] = {{0x1380B21Du, 12812}, {0x1380B219u, 15360}, {0x2641003Cu, 6400}, {0x2380B23Bu, 6406}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.signal);
    BoardSimReset();
    dsx::DsxSimReset();
    addCard();
    uint32_t sf = row.signal;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SignalFormat", &sf, 1);
    AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
    CKVMatrox* b = mx(h);
    ASSERT_NE(b, nullptr);
    XJQAUDIO aud{};
    ASSERT_EQ(avGetInfo(&h, 3, 0, &aud), 0u);
    EXPECT_EQ(aud.wfx.avgBytesPerSec, 384000u);
    EXPECT_EQ(aud.suggestedBufferSize, row.bytes);
    EXPECT_EQ(b->m_sys.largestFrame, row.bytes + b->m_vid.suggestedBufferSize);
    EXPECT_GE(b->m_sys.largestFrame, b->m_vid.bmi.sizeImage + row.bytes);
    avClose(&h);
  }
}

// The topologies follow the transport state: stopped and recording the
// input topology (input, loop-through and transfer to the host, read
// callback), paused and playing the output topology (write callback).
TEST_F(MatroxDsxTest, TopologiesFollowTheTransport)
{
  auto dev = addCard();
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_isDsx, 1u);
  EXPECT_TRUE(dsx::DsxSimTopologies(dev->Id()).empty());
  struct Step {
    std::vector<int32_t> commands;
    const char* topology;
    std::vector<std::string> streams;
    int callback;
  } steps[] = {
      {{0}, kMatroxPassthrough, {"MyInput", "MyOutput", "MyTransferToHost"}, 1},
      {{2}, kMatroxPlayback, {"MyTransferToHost", "MyOutput"}, 2},
      {{4}, kMatroxPassthrough, {"MyInput", "MyOutput", "MyTransferToHost"}, 1},   // record while playing
      {{0}, kMatroxPassthrough, {"MyInput", "MyOutput", "MyTransferToHost"}, 1},   // stop while stopped
      {{1}, kMatroxPlayback, {"MyTransferToHost", "MyOutput"}, 2},                 // pause from stop
      {{2}, kMatroxPlayback, {"MyTransferToHost", "MyOutput"}, 2},
      {{3}, kMatroxPassthrough, {"MyInput", "MyOutput", "MyTransferToHost"}, 1},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    for (int32_t c : s.commands) command(&h, c);
    const auto topologies = dsx::DsxSimTopologies(dev->Id());
    ASSERT_EQ(topologies.size(), 1u);
    EXPECT_EQ(topologies[0].name, s.topology);
    EXPECT_EQ(topologies[0].nodes, (std::vector<std::string>{"MyCardNode", "MyHostNode"}));
    EXPECT_EQ(topologies[0].streams, s.streams);
    EXPECT_EQ(topologies[0].callback, s.callback);
  }
  avClose(&h);
  EXPECT_TRUE(dsx::DsxSimTopologies(dev->Id()).empty());
}

// Open's answers: each kit step that fails, the board number, and the
// card model deciding DSX or Xmio over the setting.
TEST_F(MatroxDsxTest, OpenFailuresAndCardModels)
{
  struct Row {
    const char* fail;
    uint32_t model, board;
    int32_t answer;
    uint32_t isDsx;
  } rows[] = {
      {nullptr, 41, 0, 0, 1},           {nullptr, 40, 0, 0, 0},
      {nullptr, 6, 0, 0, 0},            {nullptr, 41, 2, -1, 0},
      {"CoCreateInstance", 41, 0, -1, 0}, {"CreateCardEnumerator", 41, 0, -2, 0},
      {nullptr, 41, 1, -3, 0},          {"QueryInterfaceFlexEngine", 41, 0, -4, 0},
      {"GetSmpte2059Interface", 41, 0, int32_t(0xFFFFFFF9u), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fail ? r.fail : "none");
    SCOPED_TRACE(r.model);
    BoardSimReset();
    dsx::DsxSimReset();
    addCard(r.model);   // one card: board 1 finds none
    if (r.fail) dsx::DsxSimFailNext(r.fail, dsx::MV_E_FAIL);
    CKVMatrox b(0);
    EXPECT_EQ(b.Open(1, 0, r.board, nullptr), r.answer);
    EXPECT_EQ(b.m_isDsx, r.isDsx);
    b.Close();
  }
}

// A caption packet on a VANC line: the caption record of the frame.
TEST_F(MatroxDsxTest, CaptionPacketOfTheVanc)
{
  std::vector<uint16_t> vanc(2 * 64, 0x200);
  const uint16_t packet[] = {0x201, 0x161, 0x105, 0x296, 0x169, 0x105, 0x2AA, 0x1BB};
  memcpy(&vanc[64 + 10], packet, sizeof packet);
  DFRAME* f = nullptr;
  ASSERT_EQ(DFrameMem(DFM_ALLOC, 64, 0, &f), 0);
  f->captionLength = 0;
  ASSERT_TRUE(MatroxReadCaptions(vanc.data(), 2, 128, f));
  ASSERT_EQ(f->captionLength, 12u);
  EXPECT_EQ(f->captionFlags, 0x1000u);
  const uint8_t want[12] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 0x05, 0x96, 0x69, 0x05, 0xAA, 0xBB};
  EXPECT_EQ(memcmp(f->caption, want, 12), 0);
  std::vector<uint16_t> none(64, 0x200);
  EXPECT_FALSE(MatroxReadCaptions(none.data(), 1, 128, f));
  DFrameMem(DFM_FREE, 0, 0, &f);
}

// The kit's error reports are logged by their reporter's name and the
// result's name.
TEST_F(MatroxDsxTest, ErrorReportsAreLogged)
{
  dsx::SMvErrorInformation info;
  info.time = 1234;
  info.code = dsx::MV_E_NOT_FOUND;
  info.reporterKind = 5;
  EXPECT_EQ(CMvErrorCallbackHandler::Describe(info), "Error from <> 89998005 at this time 1234: MV_E_NOT_FOUND\n");
  info.secondTime = 99;
  EXPECT_EQ(CMvErrorCallbackHandler::Describe(info),
            "Error from <> 89998005 at this time 1234 during 99: MV_E_NOT_FOUND\n");
}

const int kFrames = 10;
const size_t kLine = 5120, kFrameBytes = kLine * 1080;
const size_t kTotalSamples = 16016;   // ten frames at 29.97

std::string source()
{
  return "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 10 -c:v v210";
}

// The source's pictures as ffmpeg makes them, and their framemd5 sums.
std::string sourceRaw() { return lumrixtest::runBytes("ffmpeg -nostdin -v error " + source() + " -f rawvideo -"); }
auto sourceSums() { return capturetest::framemd5("ffmpeg -nostdin -v error " + source() + " -f framemd5 -"); }
// The input's first `frames` frames carrying the pictures of `raw`, `bytes`
// each, and no sound; a frame past the end of `raw` stays empty.
std::vector<SimFrame> pictureFeed(const std::string& raw, int frames, size_t bytes = kFrameBytes)
{
  std::vector<SimFrame> feed(size_t(std::max(frames, 0)));
  for (size_t f = 0; f < feed.size() && raw.size() >= bytes * (f + 1); ++f)
    feed[f].video.assign(raw.begin() + long(bytes * f), raw.begin() + long(bytes * (f + 1)));
  return feed;
}
// sox's eight-channel tones for the ten frames; pair p as sox's remix.
std::string tones(const std::string& remix)
{
  const std::string synth = "synth 16016s sine 300 sine 400 sine 500 sine 600 sine 700 sine 800 sine 900 sine 1000 gain -3";
  if (remix.empty())
    return lumrixtest::runBytes("sox -n -r 48000 -b 32 -e signed-integer -c 8 -t s32 - " + synth);
  return lumrixtest::runBytes("sox -n -r 48000 -b 32 -e signed-integer -c 8 -t s32 - " + synth +
                              " | sox -r 48000 -b 32 -e signed-integer -c 8 -t s32 - -t s32 - " + remix);
}
size_t frameFrom(int f) { return size_t(f) * kTotalSamples / kFrames; }

// Timecodes from the cable's RP-188 words (SMPTE 12M codeword, low word
// bits 0-31, high 32-63; user-bits group 1 lowest).
void rp188Words(uint32_t h, uint32_t m, uint32_t s, uint32_t f, bool drop, uint32_t ub, uint32_t out[3])
{
  uint32_t lo = (f % 10) | (f / 10) << 8 | (s % 10) << 16 | (s / 10) << 24;
  uint32_t hi = (m % 10) | (m / 10) << 8 | (h % 10) << 16 | (h / 10) << 24;
  if (drop) lo |= 1u << 10;
  for (uint32_t g = 0; g < 8; ++g) {
    const uint32_t nibble = ((ub >> (4 * g)) & 15) << (4 + 8 * (g % 4));
    if (g < 4) lo |= nibble;
    else hi |= nibble;
  }
  out[0] = 0;   // present
  out[1] = lo;
  out[2] = hi;
}

struct Hmsf {
  uint32_t h, m, s, f;
};
// The next timecode: drop-frame counting skips frames 0 and 1 (0 to 3
// above 30 frames) of every minute but the tenth ones (SMPTE 12M).
Hmsf nextTimecode(Hmsf t, uint32_t fps, bool drop)
{
  if (++t.f == fps) {
    t.f = 0;
    if (++t.s == 60) {
      t.s = 0;
      if (++t.m == 60) {
        t.m = 0;
        t.h = (t.h + 1) % 24;
      }
    }
  }
  const uint32_t skipped = fps > 30 ? 4 : 2;
  if (drop && t.s == 0 && t.f < skipped && t.m % 10 != 0) t.f = skipped;
  return t;
}
std::string timecodeText(Hmsf t, bool drop)
{
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", t.h, t.m, t.s, drop ? ';' : ':', t.f);
  return text;
}
std::string timecodeOfWords(const uint32_t atc[3])
{
  const uint32_t lo = atc[1], hi = atc[2];
  const Hmsf t = {((hi >> 16) & 15) + 10 * ((hi >> 24) & 3), (hi & 15) + 10 * ((hi >> 8) & 7),
                  ((lo >> 16) & 15) + 10 * ((lo >> 24) & 7), (lo & 15) + 10 * ((lo >> 8) & 3)};
  return timecodeText(t, (lo >> 10) & 1);
}
uint32_t userBitsOfWords(const uint32_t atc[3])
{
  uint32_t ub = 0;
  for (uint32_t g = 0; g < 8; ++g) ub |= (((g < 4 ? atc[1] : atc[2]) >> (4 + 8 * (g % 4))) & 15) << (4 * g);
  return ub;
}
// ffmpeg's counts (timecode track of a 30000/1001 clip) of 00:09:59;28 and
// 00:10:59;28.
const uint32_t kPlayVitc = 17980, kPlayLtc = 19780;


// Also with host buffers whose rows are padded (a pitch other than the
// record's bytes per line): copied row by row, never queued uncopied; and
// as 1080p29.97 (one buffer a frame).
struct RecordCase {
  int pad;
  uint32_t signalFormat;
};
class MatroxDsxRecord : public MatroxDsxTest, public ::testing::WithParamInterface<RecordCase> {};
INSTANTIATE_TEST_SUITE_P(Pitch, MatroxDsxRecord,
                         ::testing::Values(RecordCase{0, 0x1380B21Du}, RecordCase{256, 0x1380B21Du},
                                           RecordCase{256, 0x2380B21Du}));

TEST_P(MatroxDsxRecord, Records1080i2997V210EightChannels)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  ASSERT_EQ(sums.size(), size_t(kFrames));
  const std::string all = tones("");
  ASSERT_EQ(all.size(), kTotalSamples * 32);
  std::vector<std::string> pairs;
  for (int p = 0; p < 4; ++p) pairs.push_back(tones("remix " + std::to_string(2 * p + 1) + " " + std::to_string(2 * p + 2)));
  DeviceDesc d;
  d.kit = Kit::Matrox;
  d.modelId = 41;
  d.sdiInputs = 2;
  d.sdiOutputs = 2;
  d.features["dsx.pitchpad"] = GetParam().pad;
  BoardSimAdd(d);
  auto dev = addCard();   // the second card: board 0 records from the first
  dev = BoardSimDevice(Kit::Matrox, 0);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", GetParam().signalFormat);
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_vid.bytesPerLine, kLine);
  std::vector<SimFrame> feed = pictureFeed(raw, kFrames);
  for (int f = 0; f < kFrames; ++f) {
    feed[f].audioChannels = 8;
    feed[f].audio.resize((frameFrom(f + 1) - frameFrom(f)) * 8);
    memcpy(feed[f].audio.data(), all.data() + frameFrom(f) * 32, feed[f].audio.size() * 4);
    feed[f].rp188[0] = 0x80000000u | uint32_t(1000 + f);
  }
  dev->FeedInput(1, feed);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  rec.flags = 0x40;
  rec.value = 10;
  avSetMode(&h, &rec);
  for (int f = 0; f < kFrames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesCaptured.load() >= uint32_t(f + 1); })) << f;
  }
  for (int f = 0; f < kFrames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u) << f;
    EXPECT_EQ(v->frameNumber, 10 + f);
    EXPECT_EQ(v->tc1, uint32_t(1000 + f));
    ASSERT_EQ(v->length, kFrameBytes);
    EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]) << f;
    avPutRecFrame(&h, 1, 1, v);
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * p), 0, &a), 0u) << f << " pair " << p;
      ASSERT_EQ(a->length, (frameFrom(f + 1) - frameFrom(f)) * 8) << f;
      EXPECT_EQ(memcmp(a->data, pairs[size_t(p)].data() + frameFrom(f) * 8, a->length), 0) << f << " pair " << p;
      avPutRecFrame(&h, 3u << (2 * p), 0, a);
    }
  }
  avClose(&h);
}

// A CEA-708 caption data packet of n bytes (header, three cc triplets,
// footer), its sequence number `seq`.
std::vector<uint8_t> cdp(uint16_t seq, uint8_t cc)
{
  std::vector<uint8_t> d = {0x96, 0x69, 0, 0x4F, 0x43, uint8_t(seq >> 8), uint8_t(seq), 0x72, 0xE3,
                            0xFC, cc, 0x80, 0xFD, 0x80, 0x80, 0xFA, 0x00, 0x00,
                            0x74, uint8_t(seq >> 8), uint8_t(seq)};
  d[2] = uint8_t(d.size() + 1);
  uint8_t sum = 0;
  for (uint8_t b : d) sum = uint8_t(sum + b);
  d.push_back(uint8_t(0x100 - sum));
  return d;
}

// With the ancillary-data setting ("VerticalBlankEnabled") on, the host
// node carries VANC and each frame's CEA-708 packet becomes its caption
// record as the input path packs it (0x80 x 4, 0x61 0x01, the count, the
// packet), beside another packet on an earlier line; a frame without one
// has none. Off, the node carries no VANC and no frame a caption. Pictures
// stay ffmpeg's. 1080i and 1080p29.97.
struct AncCase {
  uint32_t signalFormat;
  uint32_t setting;
};
class MatroxDsxAnc : public MatroxDsxTest, public ::testing::WithParamInterface<AncCase> {};
INSTANTIATE_TEST_SUITE_P(Vanc, MatroxDsxAnc,
                         ::testing::Values(AncCase{0x1380B21Du, 1}, AncCase{0x2380B21Du, 1}, AncCase{0x1380B21Du, 0}));

TEST_P(MatroxDsxAnc, CaptionsComeWithThePictures)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 3;
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  const uint32_t on = GetParam().setting;
  auto dev = addCardAt(GetParam().signalFormat, int(on));
  const std::vector<uint8_t> cdp0 = cdp(0x1234, 0x94), cdp2 = cdp(0x1236, 0x2C);
  const dsx::DsxSimAncPacket afd{0x41, 0x05, {0x08, 0, 0, 0, 0, 0, 0, 0}};
  dsx::DsxSimFeedAnc(dev->Id(), {{{0x61, 0x01, cdp0}}, {}, {afd, {0x61, 0x01, cdp2}}});
  std::vector<SimFrame> feed = pictureFeed(raw, frames);
  for (int f = 0; f < frames; ++f) {
    feed[f].audioChannels = 8;
    feed[f].audio.assign(1601 * 8, 0);
  }
  dev->FeedInput(1, feed);
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  command(&h, 3);
  const auto topologies = dsx::DsxSimTopologies(dev->Id());
  ASSERT_EQ(topologies.size(), 1u);
  EXPECT_EQ(topologies[0].hostContent, on ? 7u : 3u);
  for (int f = 0; f < frames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesCaptured.load() >= uint32_t(f + 1); })) << f;
  }
  const std::vector<uint8_t>* packets[frames] = {&cdp0, nullptr, &cdp2};
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(f);
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
    EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]);
    if (on && packets[f]) {
      std::vector<uint8_t> want = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(packets[f]->size())};
      want.insert(want.end(), packets[f]->begin(), packets[f]->end());
      ASSERT_EQ(v->captionLength, want.size());
      EXPECT_EQ(v->captionFlags, 0x1000u);
      EXPECT_EQ(std::vector<uint8_t>(v->caption, v->caption + want.size()), want);
    } else {
      EXPECT_EQ(v->captionLength, 0u);
    }
    avPutRecFrame(&h, 1, 1, v);
  }
  avClose(&h);
}

// A caption record written into VANC lines reads back as the same record;
// the lines are blanked first. Records that are none of this board's form,
// or that a line cannot hold, write no packet.
TEST_F(MatroxDsxTest, CaptionRecordWrittenAsAVancPacket)
{
  const std::vector<uint8_t> packet = cdp(0x4321, 0x94);
  struct Row {
    const char* what;
    uint32_t flags;
    std::vector<uint8_t> record;
    uint32_t lineBytes;
    bool written;
  } rows[] = {
      {"CEA-708 record", 0x1000u, {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(packet.size())}, 128, true},
      {"no digital flag", 0x100u, {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(packet.size())}, 128, false},
      {"another DID", 0x1000u, {0x80, 0x80, 0x80, 0x80, 0x62, 0x01, uint8_t(packet.size())}, 128, false},
      {"line too short", 0x1000u, {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(packet.size())}, 2 * 28, false},
      {"count beyond the record", 0x1000u, {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 0xF0}, 1024, false},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.record.size() == 7 && row.record[6] == packet.size()) row.record.insert(row.record.end(), packet.begin(), packet.end());
    DFRAME* f = nullptr;
    ASSERT_EQ(DFrameMem(DFM_ALLOC, 64, 0, &f), 0);
    f->captionFlags = row.flags;
    f->captionLength = uint32_t(row.record.size());
    memcpy(f->caption, row.record.data(), row.record.size());
    std::vector<uint16_t> vanc(2 * row.lineBytes / 2, 0x3FF);
    EXPECT_EQ(MatroxWriteCaptions(f, vanc.data(), 2, row.lineBytes), row.written);
    if (row.written) {
      EXPECT_EQ(vanc[0], 0x000);
      EXPECT_EQ(vanc[3], 0x101);   // SDID 1 with its parity bits
      EXPECT_EQ(vanc[4], 0x161);   // DID 0x61
    } else {
      EXPECT_TRUE(std::all_of(vanc.begin(), vanc.end(), [](uint16_t w) { return w == 0x040; }));
    }
    DFRAME* back = nullptr;
    ASSERT_EQ(DFrameMem(DFM_ALLOC, 64, 0, &back), 0);
    back->captionLength = 0;
    EXPECT_EQ(MatroxReadCaptions(vanc.data(), 2, row.lineBytes, back), row.written);
    if (row.written) {
      ASSERT_EQ(back->captionLength, row.record.size());
      EXPECT_EQ(std::vector<uint8_t>(back->caption, back->caption + back->captionLength), row.record);
    }
    DFrameMem(DFM_FREE, 0, 0, &back);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
}

// With the ancillary-data setting on, the playback node carries VANC and
// each played frame's caption record leaves in the VANC of its own frame
// (of its first field when interlaced) as the CEA-708 packet the caller
// put, read back off the card's output; a frame without captions, and the
// silent repeat of a frame, send none. Off, the node carries no VANC and
// nothing is sent. The pictures stay ffmpeg's.
class MatroxDsxPlayAnc : public MatroxDsxTest, public ::testing::WithParamInterface<AncCase> {};
INSTANTIATE_TEST_SUITE_P(Vanc, MatroxDsxPlayAnc,
                         ::testing::Values(AncCase{0x1380B21Du, 1}, AncCase{0x2380B21Du, 1}, AncCase{0x1380B21Du, 0}));

TEST_P(MatroxDsxPlayAnc, PlayedCaptionsLeaveInTheVanc)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 3;
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  const uint32_t on = GetParam().setting;
  auto dev = addCardAt(GetParam().signalFormat, int(on));
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  // Frame 0 and frame 2 carry captions; frame 2 is shown twice.
  const std::vector<uint8_t> cdp0 = cdp(0x0100, 0x94), cdp2 = cdp(0x0102, 0x2C);
  const std::vector<uint8_t>* captions[frames] = {&cdp0, nullptr, &cdp2};
  for (int f = 0; f < frames; ++f) {
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, 1601 * 8), 0u);
      memset(a->data, 0, 1601 * 8);
      a->length = 1601 * 8;
      a->frameNumber = f;
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
    }
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(f), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = f == 2 ? 2 : 1;
    v->frameNumber = f;
    v->captionFlags = v->captionLength = 0;
    if (captions[f]) {
      std::vector<uint8_t> record = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(captions[f]->size())};
      record.insert(record.end(), captions[f]->begin(), captions[f]->end());
      ASSERT_TRUE(dframeSetCaptions(v, 0x1000u, record.data(), uint32_t(record.size())));
    }
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  }
  command(&h, 2);
  const auto topologies = dsx::DsxSimTopologies(dev->Id());
  ASSERT_EQ(topologies.size(), 1u);
  EXPECT_EQ(topologies[0].hostContent, on ? 7u : 3u);
  const int sent = frames + 1;   // the repeat of frame 2 included
  for (int t = 0; t < sent; ++t) {
    ASSERT_TRUE(waitFor([&] {
      CircStatus st;
      return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(std::min(3 + t, sent));
    })) << t;
    BoardSimTick();
  }
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), size_t(sent));
  const auto anc = dsx::DsxSimSentAnc(dev->Id());
  ASSERT_GE(anc.size(), size_t(sent));
  const std::vector<uint8_t>* want[sent] = {&cdp0, nullptr, &cdp2, nullptr};
  for (int t = 0; t < sent; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(capturetest::md5Hex(out[size_t(t)].video.data(), kFrameBytes), sums[size_t(std::min(t, 2))]);
    if (on && want[t]) {
      ASSERT_EQ(anc[size_t(t)].size(), 1u);
      EXPECT_EQ(anc[size_t(t)][0].did, 0x61);
      EXPECT_EQ(anc[size_t(t)][0].sdid, 0x01);
      EXPECT_EQ(anc[size_t(t)][0].data, *want[t]);
    } else {
      EXPECT_TRUE(anc[size_t(t)].empty());
    }
  }
  avClose(&h);
}

// One RTP packet of an ST 2110-40 flow read by RFC 8331: its header words
// and its ancillary packets (DID, SDID, the user words' low bytes), each
// packet's parity bits and checksum checked on the way.
struct Rfc8331Packet {
  bool ok = false;
  uint32_t marker = 0, payloadType = 0, sequence = 0, timestamp = 0, field = 0;
  struct Anc {
    uint32_t line = 0, offset = 0;
    uint8_t did = 0, sdid = 0;
    std::vector<uint8_t> data;
  };
  std::vector<Anc> anc;
};
Rfc8331Packet readRfc8331(const std::vector<uint8_t>& b)
{
  Rfc8331Packet r;
  if (b.size() < 20 || (b[0] >> 6) != 2) return r;
  r.marker = b[1] >> 7;
  r.payloadType = b[1] & 0x7F;
  r.sequence = uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[2]) << 8 | b[3];
  r.timestamp = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
  const size_t length = size_t(b[14]) << 8 | b[15];
  const size_t count = b[16];
  r.field = b[17] >> 6;
  if (20 + length != b.size()) return r;
  size_t bit = 20 * 8;
  auto get = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1u);
    return v;
  };
  auto word = [](uint32_t w, uint8_t* v) {
    *v = uint8_t(w);
    const uint32_t p = __builtin_parity(*v) ? 1u : 0u;
    return ((w >> 8) & 1u) == p && ((w >> 9) & 1u) == 1u - p;
  };
  for (size_t i = 0; i < count; ++i) {
    if (bit + 62 > b.size() * 8) return r;
    Rfc8331Packet::Anc a;
    get(1);
    a.line = get(11);
    a.offset = get(12);
    get(8);
    uint8_t dc = 0;
    const uint32_t did = get(10), sdid = get(10), n = get(10);
    uint32_t sum = (did + sdid + n) & 0x1FFu;
    if (!word(did, &a.did) || !word(sdid, &a.sdid) || !word(n, &dc)) return r;
    if (bit + 10u * (dc + 1u) > b.size() * 8) return r;
    for (uint32_t k = 0; k < dc; ++k) {
      uint8_t v = 0;
      const uint32_t w = get(10);
      if (!word(w, &v)) return r;
      sum += w & 0x1FFu;
      a.data.push_back(v);
    }
    sum &= 0x1FFu;
    const uint32_t check = get(10);
    if ((check & 0x1FFu) != sum || ((check >> 9) & 1u) == ((check >> 8) & 1u)) return r;
    bit = (bit + 31) / 32 * 32;   // word_align
    r.anc.push_back(std::move(a));
  }
  r.ok = true;
  return r;
}

// The timecode of a SMPTE 12M-2 ATC packet (DID 0x60, SDID 0x60): its
// 64-bit codeword as the cable's word pair, the kind its first distributed
// byte gives (0 LTC, 1 and 2 VITC of the first and second field), the
// second byte (VITC line select in bits 0-4, then the line-duplication,
// validity and process flags), and whether every word keeps bits 0-2 clear.
struct Atc {
  bool ok = false;
  uint32_t words[3] = {0, 0, 0};
  uint32_t kind = 0, second = 0;
};
Atc readAtc(const std::vector<uint8_t>& udw)
{
  Atc a;
  if (udw.size() != 16) return a;
  a.ok = true;
  for (uint32_t i = 0; i < 16; ++i) {
    a.words[1 + i / 8] |= uint32_t(udw[i] >> 4) << (4 * (i % 8));
    (i < 8 ? a.kind : a.second) |= uint32_t((udw[i] >> 3) & 1u) << (i % 8);
    a.ok = a.ok && (udw[i] & 7u) == 0;
  }
  return a;
}
// A timecode as ffmpeg reads it from a clip of the rate it made with
// `-timecode`.
std::string ffmpegTimecode(const std::string& text, const std::string& rate)
{
  std::string t = lumrixtest::runBytes("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x64:rate=" + rate +
                                       " -frames:v 1 -timecode '" + text + "' -f nut - | ffprobe -v error -show_entries "
                                       "format_tags=timecode -of default=nw=1:nk=1 -");
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// Over ST 2110 the played frames' captions and timecodes leave as the
// ancillary flow's packets: each field (frame) one RTP packet (RFC 8331)
// to transmit flow 9's address and port, a caption the caller put on a
// frame as the CEA-708 packet of that frame's first field, on line 9; the
// other packets carry none. Each packet also carries the frame's VITC as
// ATC on line 9 (571 in the second field; kind 2 and the field mark
// there), and the first field's (frame's) its LTC on line 10: drop-frame
// digits and user bits of the counts played, as ffmpeg reads clips made
// with those timecodes (non-drop at 25, the field mark then bit 59). Above
// 30 frames the digits count frame pairs and the same bit marks a pair's
// second frame, in VITC and LTC alike. VITC names its line within the
// field (9) for a reader; LTC names none; nothing else is flagged. Read
// back from a socket on the destination.
struct IpAncCase {
  uint32_t signalFormat;
  const char* rate;
  uint32_t fps;
  bool drop;
  Hmsf vitc, ltc;   // the first frame's timecodes
  uint32_t vitcCount, ltcCount;   // ... as the frame counts played
};
class MatroxDsxIpAnc : public MatroxDsxTest, public ::testing::WithParamInterface<IpAncCase> {};
INSTANTIATE_TEST_SUITE_P(Scan, MatroxDsxIpAnc,
                         ::testing::Values(IpAncCase{0x2380B21Du, "30000/1001", 30, true, {0, 9, 59, 28}, {0, 10, 59, 28},
                                                     kPlayVitc, kPlayLtc},
                                           IpAncCase{0x1380B21Du, "30000/1001", 30, true, {0, 9, 59, 28}, {0, 10, 59, 28},
                                                     kPlayVitc, kPlayLtc},
                                           IpAncCase{0x1380B219u, "25", 25, false, {0, 9, 59, 23}, {0, 10, 59, 23},
                                                     14998, 16498},
                                           // ffmpeg's counts of 00:09:59;56 and 00:10:59;56 at 59.94.
                                           IpAncCase{0x2380B23Bu, "60000/1001", 60, true, {0, 9, 59, 56},
                                                     {0, 10, 59, 56}, 35960, 39560}),
                         [](const ::testing::TestParamInfo<IpAncCase>& i) {
                           return std::string(i.param.signalFormat >> 28 == 1 ? "I" : "P") + std::to_string(i.param.fps);
                         });

TEST_P(MatroxDsxIpAnc, PlayedCaptionsAndTimecodesLeaveAsSt2110AncPackets)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 3;
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  // The flow's destination: a socket of ours on the loopback.
  const LoopbackSocket sock;
  ASSERT_NE(sock.port, 0);
  const IpAncCase c = GetParam();
  auto dev = addIpCard(c.signalFormat);
  const bool fields = c.signalFormat >> 28 == 1;
  setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
  ASSERT_NO_FATAL_FAILURE(transmitTo("", 7002));
  ASSERT_NO_FATAL_FAILURE(transmitTo("Anc", sock.port));
  AvHandle* h = nullptr;
  ASSERT_NE(openBoard(&h), nullptr);
  const std::vector<uint8_t> cdp0 = cdp(0x0200, 0x94), cdp1 = cdp(0x0201, 0x2C);
  const std::vector<uint8_t>* captions[frames] = {&cdp0, &cdp1, nullptr};
  for (int f = 0; f < frames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(f), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    v->tc2 = c.vitcCount + uint32_t(f);
    v->ub2 = 0xC0DE0000u + uint32_t(f);
    v->tc1 = c.ltcCount + uint32_t(f);
    v->ub1 = 0x5EED0000u + uint32_t(f);
    v->captionFlags = v->captionLength = 0;
    if (captions[f]) {
      std::vector<uint8_t> record = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(captions[f]->size())};
      record.insert(record.end(), captions[f]->begin(), captions[f]->end());
      ASSERT_TRUE(dframeSetCaptions(v, 0x1000u, record.data(), uint32_t(record.size())));
    }
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, 1601 * 8), 0u);
      memset(a->data, 0, 1601 * 8);
      a->length = 1601 * 8;
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
    }
  }
  command(&h, 2);
  for (int t = 0; t < frames; ++t) {
    ASSERT_TRUE(waitFor([&] {
      CircStatus st;
      return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(frames);
    })) << t;
    BoardSimTick();
  }
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), size_t(frames));
  for (int t = 0; t < frames; ++t)
    EXPECT_EQ(capturetest::md5Hex(out[size_t(t)].video.data(), kFrameBytes), sums[size_t(t)]) << t;
  // A packet is sent before its frame goes out: all are in the socket now.
  std::vector<Rfc8331Packet> got;
  std::vector<uint8_t> buf(65536);
  for (ssize_t n; (n = recv(sock.fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;)
    got.push_back(readRfc8331(std::vector<uint8_t>(buf.begin(), buf.begin() + n)));
  const size_t perFrame = fields ? 2 : 1;
  ASSERT_EQ(got.size(), frames * perFrame);
  ASSERT_EQ(ffmpegTimecode(timecodeText(c.vitc, c.drop), c.rate), timecodeText(c.vitc, c.drop));
  ASSERT_EQ(ffmpegTimecode(timecodeText(c.ltc, c.drop), c.rate), timecodeText(c.ltc, c.drop));
  // The digits a packet carries: above 30 frames the pair count (the frame
  // digits halved).
  std::vector<std::string> vitcText, ltcText;
  std::vector<uint32_t> vitcFrame, ltcFrame;
  const auto digits = [&](Hmsf t) {
    if (c.fps > 30) t.f /= 2;
    return timecodeText(t, c.drop);
  };
  for (Hmsf v = c.vitc, l = c.ltc; vitcText.size() < size_t(frames);
       v = nextTimecode(v, c.fps, c.drop), l = nextTimecode(l, c.fps, c.drop)) {
    vitcText.push_back(digits(v));
    ltcText.push_back(digits(l));
    vitcFrame.push_back(v.f);
    ltcFrame.push_back(l.f);
  }
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const Rfc8331Packet& r = got[i];
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.payloadType, 100u);
    EXPECT_EQ(r.marker, 1u);
    EXPECT_EQ(r.sequence, got[0].sequence + i);
    EXPECT_EQ(r.field, fields ? 2u + uint32_t(i % 2) : 0u);
    if (i) {
      EXPECT_GT(r.timestamp, got[i - 1].timestamp);
    }
    const size_t frame = i / perFrame, field = i % perFrame;
    std::vector<Rfc8331Packet::Anc> cc;
    std::vector<std::pair<Rfc8331Packet::Anc, Atc>> atc;
    for (const auto& a : r.anc) {
      if (a.did == 0x60 && a.sdid == 0x60) atc.push_back({a, readAtc(a.data)});
      else cc.push_back(a);
    }
    // VITC in every field, LTC once a frame.
    ASSERT_EQ(atc.size(), field ? 1u : 2u);
    for (const auto& t : atc) {
      ASSERT_TRUE(t.second.ok);
      const bool ltc = t.second.kind == 0;
      EXPECT_EQ(t.first.line, ltc ? 10u : field ? 571u : 9u);
      EXPECT_EQ(t.second.kind, ltc ? 0u : 1u + uint32_t(field));
      EXPECT_EQ(t.second.second, ltc ? 0u : 9u);
      EXPECT_EQ(timecodeOfWords(t.second.words), ltc ? ltcText[frame] : vitcText[frame]);
      EXPECT_EQ(userBitsOfWords(t.second.words), (ltc ? 0x5EED0000u : 0xC0DE0000u) + uint32_t(frame));
      const uint32_t mark = (t.second.words[c.fps % 25 == 0 ? 2 : 1] >> 27) & 1u;
      if (c.fps > 30)
        EXPECT_EQ(mark, (ltc ? ltcFrame : vitcFrame)[frame] & 1u) << "frame-pair mark";
      else
        EXPECT_EQ(mark, ltc ? 0u : uint32_t(field)) << "field mark";
    }
    const std::vector<uint8_t>* want = field == 0 ? captions[frame] : nullptr;
    if (!want) {
      EXPECT_TRUE(cc.empty());
      continue;
    }
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0].line, 9u);
    EXPECT_EQ(cc[0].did, 0x61);
    EXPECT_EQ(cc[0].sdid, 0x01);
    EXPECT_EQ(cc[0].data, *want);
  }
  avClose(&h);
}

// Whether a UDP port of the loopback is bound, and how many bytes wait in
// its receive queue (/proc/net/udp); -1 when it is not bound.
long udpQueued(uint16_t port)
{
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    unsigned slot = 0, local = 0, lport = 0, remote = 0, rport = 0, state = 0;
    unsigned long tx = 0, rx = 0;
    if (sscanf(line.c_str(), " %u: %x:%x %x:%x %x %lx:%lx", &slot, &local, &lport, &remote, &rport, &state, &tx, &rx) == 8 &&
        lport == port)
      return long(rx);
  }
  return -1;
}

// An even port of the loopback whose odd neighbour is free too (RTP and
// its RTCP), both leased to this process for the receiver.
uint16_t freeRtpPort() { return lumrixtest::leasedUdpPorts(2, 2); }

// Over ST 2110 the played pictures leave as the video flow: ffmpeg reading
// an SDP of transmit flow 0 (RFC 4175, 720 x 486 4:2:2 at 29.97, 10-bit
// v210 or 8-bit UYVY records) decodes the pictures the board played,
// MD5-equal to ffmpeg's own source in the record's layout, frame after
// frame from wherever its reading began.
struct VideoFlowCase {
  uint32_t bits, lineBytes;
  const char* layout;   // ffmpeg's output options for the record's layout
};
class MatroxDsxIpVideo : public MatroxDsxTest, public ::testing::WithParamInterface<VideoFlowCase> {};
INSTANTIATE_TEST_SUITE_P(Depth, MatroxDsxIpVideo,
                         ::testing::Values(VideoFlowCase{10, 1920, "-c:v v210"},
                                           VideoFlowCase{8, 1440, "-c:v rawvideo -pix_fmt uyvy422"}),
                         [](const ::testing::TestParamInfo<VideoFlowCase>& i) { return "Bits" + std::to_string(i.param.bits); });

TEST_P(MatroxDsxIpVideo, PlayedPicturesLeaveAsSt2110Video)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("timeout");
  const VideoFlowCase c = GetParam();
  const int pictures = 6, ahead = 16, total = 90, wanted = 8;
  const std::string src = "-f lavfi -i testsrc2=size=720x486:rate=30000/1001 -frames:v " + std::to_string(pictures) + " " +
                          c.layout;
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -f rawvideo -");
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + src + " -f framemd5 -");
  const size_t bytes = size_t(c.lineBytes) * 486u;
  ASSERT_EQ(raw.size(), bytes * pictures);
  ASSERT_EQ(sums.size(), size_t(pictures));
  const uint16_t port = freeRtpPort();
  ASSERT_NE(port, 0);
  const std::string text = std::string(kSdpHead) + "m=video " +
                           std::to_string(port) +
                           " RTP/AVP 96\r\na=rtpmap:96 raw/90000\r\na=fmtp:96 sampling=YCbCr-4:2:2; width=720; "
                           "height=486; depth=" + std::to_string(c.bits) +
                           "; colorimetry=BT601-5; exactframerate=30000/1001\r\n";
  std::vector<std::string> got;
  SdpReader reader(text, [&](const std::string& sdp) {
    got = capturetest::framemd5("timeout 120 ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -buffer_size 4000000 "
                                "-f sdp -i " + sdp + " -frames:v " + std::to_string(wanted) + " " + c.layout +
                                " -f framemd5 -");
  });
  ASSERT_TRUE(reader.started());
  ASSERT_TRUE(waitFor([&] { return udpQueued(port) >= 0 || reader.done(); }));
  auto dev = addIpCard(0x2110421Du);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", c.bits);
  ASSERT_NO_FATAL_FAILURE(transmitTo("", port));
  AvHandle* h = nullptr;
  ASSERT_NE(openBoard(&h), nullptr);
  auto put = [&](int f) { return putLooped(&h, raw, bytes, pictures, f); };
  ASSERT_NO_FATAL_FAILURE(playPaced(&h, *dev, port, ahead, total, put, reader));
  avClose(&h);
  reader.join();
  ASSERT_EQ(got.size(), size_t(wanted));
  const auto first = std::find(sums.begin(), sums.end(), got[0]);
  ASSERT_NE(first, sums.end()) << "ffmpeg's first picture is none of the source's";
  const size_t from = size_t(first - sums.begin());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], sums[(from + i) % pictures]) << i;
}

// The fields of an interlaced RFC 4175 flow as a receiver puts them
// together (ffmpeg's demuxer here reads progressive flows only): 10-bit
// pixel groups of one field's segments, by the F bit and the line number
// of the field, written back as v210 lines; a field is whole when its
// marker comes with every line's bytes there. Each whole field's MD5 and
// its F bit, in the order they came.
class FieldAssembler {
public:
  FieldAssembler(uint32_t width, uint32_t fieldLines)
      : m_width(width), m_lines(fieldLines), m_lineBytes((width + 47) / 48 * 128), m_field(size_t(m_lineBytes) * fieldLines)
  {
  }
  struct Field {
    uint32_t f = 0, timestamp = 0;
    std::string md5;
  };
  void Packet(const uint8_t* b, size_t n)
  {
    if (n < 20 || (b[0] >> 6) != 2 || (b[1] & 0x7F) != 96) return;
    const uint32_t ts = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
    const uint32_t length = uint32_t(b[14]) << 8 | b[15], f = b[16] >> 7;
    const uint32_t line = uint32_t(b[16] & 0x7F) << 8 | b[17];
    const uint32_t offset = uint32_t(b[18] & 0x7F) << 8 | b[19];
    if (ts != m_ts || f != m_f) Restart(ts, f);
    if ((b[18] & 0x80) || 20 + length != n || length % 5 || line >= m_lines || offset + length / 5 * 2 > m_width) {
      m_bad = true;
    } else {
      uint8_t* out = &m_field[size_t(line) * m_lineBytes];
      uint64_t acc = 0;
      int bits = 0;
      uint32_t c = offset * 2;   // the first component of the segment
      for (size_t i = 0; i < length; ++i) {
        acc = (acc << 8) | b[20 + i];
        bits += 8;
        while (bits >= 10) {
          const uint32_t v = uint32_t(acc >> (bits - 10)) & 0x3FFu;
          bits -= 10;
          uint32_t word;
          memcpy(&word, out + (c / 3) * 4, 4);
          word |= v << (10 * (c % 3));
          memcpy(out + (c / 3) * 4, &word, 4);
          ++c;
        }
      }
      m_got += length;
    }
    if (b[1] & 0x80) {
      if (!m_bad && m_got == size_t(m_width) / 2 * 5 * m_lines)
        fields.push_back({f, ts, capturetest::md5Hex(m_field.data(), m_field.size())});
      Restart(ts + 1, 2);
    }
  }
  std::vector<Field> fields;

private:
  void Restart(uint32_t ts, uint32_t f)
  {
    std::fill(m_field.begin(), m_field.end(), 0);
    m_ts = ts;
    m_f = f;
    m_got = 0;
    m_bad = false;
  }
  uint32_t m_width, m_lines, m_lineBytes;
  std::vector<uint8_t> m_field;
  uint32_t m_ts = 0, m_f = 2;
  size_t m_got = 0;
  bool m_bad = false;
};

// Over ST 2110 an interlaced picture leaves as its two fields: each
// field's lines, put together by the F bit and line numbers of its
// packets, MD5-equal to ffmpeg's `field` filter of the source (top field
// first), the fields of one frame of the same picture, frame after frame
// in the order played.
struct InterlacedCase {
  uint32_t signalFormat, width, height;
};
class MatroxDsxIpFields : public MatroxDsxTest, public ::testing::WithParamInterface<InterlacedCase> {};
INSTANTIATE_TEST_SUITE_P(Formats, MatroxDsxIpFields,
                         ::testing::Values(InterlacedCase{0x1120421Du, 720, 486}, InterlacedCase{0x1380B21Du, 1920, 1080}),
                         [](const ::testing::TestParamInfo<InterlacedCase>& i) { return std::to_string(i.param.height) + "i"; });

TEST_P(MatroxDsxIpFields, PlayedFieldsLeaveAsSt2110Video)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const InterlacedCase c = GetParam();
  const int pictures = 3, ahead = 8, total = 40;
  const size_t wanted = 8;   // fields
  const std::string src = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                          std::to_string(c.height) + ":rate=30000/1001 -frames:v " + std::to_string(pictures) +
                          " -vf format=yuv422p10";
  const std::string raw = lumrixtest::runBytes(src + " -c:v v210 -f rawvideo -");
  const auto top = capturetest::framemd5(src + ",field=top -c:v v210 -f framemd5 -");
  const auto bottom = capturetest::framemd5(src + ",field=bottom -c:v v210 -f framemd5 -");
  const size_t lineBytes = (c.width + 47) / 48 * 128, bytes = lineBytes * c.height;
  ASSERT_EQ(raw.size(), bytes * pictures);
  ASSERT_EQ(top.size(), size_t(pictures));
  ASSERT_EQ(bottom.size(), size_t(pictures));
  // The flow's destination: a socket of ours on the loopback, read on the
  // reader's thread.
  const LoopbackSocket sock(4 << 20);
  const uint16_t port = sock.port;
  ASSERT_NE(port, 0);
  const std::string text = std::string(kSdpHead) + "m=video " +
                           std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 raw/90000\r\na=fmtp:96 sampling=YCbCr-4:2:2; width=" +
                           std::to_string(c.width) + "; height=" + std::to_string(c.height) +
                           "; depth=10; interlace; exactframerate=30000/1001\r\n";
  FieldAssembler fields(c.width, c.height / 2);
  std::atomic<bool> stop{false};
  SdpReader reader(text, [&](const std::string&) {
    std::vector<uint8_t> buf(65536);
    while (!stop && fields.fields.size() < wanted) {
      pollfd pf = {sock.fd, POLLIN, 0};
      if (poll(&pf, 1, 200) <= 0) continue;
      for (ssize_t n; (n = recv(sock.fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;) fields.Packet(buf.data(), size_t(n));
    }
  });
  ASSERT_TRUE(reader.started());
  auto dev = addIpCard(c.signalFormat);
  ASSERT_NO_FATAL_FAILURE(transmitTo("", port));
  AvHandle* h = nullptr;
  ASSERT_NE(openBoard(&h), nullptr);
  auto put = [&](int f) { return putLooped(&h, raw, bytes, pictures, f); };
  ASSERT_NO_FATAL_FAILURE(playPaced(&h, *dev, port, ahead, total, put, reader));
  stop = true;
  reader.join();
  avClose(&h);
  const auto& got = fields.fields;
  ASSERT_GE(got.size(), wanted);
#if defined(__SANITIZE_THREAD__)
  // Under the thread checker the sender and this reader fall behind real
  // time and a late field may be lost (a picture refused for a past time,
  // the socket's queue full): each field that came must still be the
  // source's field of its parity, in time order.
  for (size_t i = 0; i < wanted; ++i) {
    SCOPED_TRACE(i);
    const auto& want = got[i].f ? bottom : top;
    EXPECT_NE(std::find(want.begin(), want.end(), got[i].md5), want.end()) << "not a source field of its parity";
    if (i) {
      EXPECT_GT(got[i].timestamp, got[i - 1].timestamp);
    }
  }
  return;
#endif
  // The first whole field is the top of picture p; then bottom of p, top
  // of p + 1 ..., every field its successor's predecessor in time.
  ASSERT_EQ(got[0].f, 0u);
  const auto first = std::find(top.begin(), top.end(), got[0].md5);
  ASSERT_NE(first, top.end()) << "the first field is none of the source's top fields";
  const size_t from = size_t(first - top.begin());
  for (size_t i = 0; i < wanted; ++i) {
    SCOPED_TRACE(i);
    const size_t picture = (from + i / 2) % pictures;
    EXPECT_EQ(got[i].f, uint32_t(i % 2));
    EXPECT_EQ(got[i].md5, i % 2 ? bottom[picture] : top[picture]);
    if (i) {
      EXPECT_GT(got[i].timestamp, got[i - 1].timestamp);
    }
  }
}

// Over ST 2110 the played sound leaves as the audio flow: ffmpeg reading an
// SDP of transmit flow 1 (L24, eight channels, 1 ms packets) decodes sox's
// tones as the board played them pair by pair, the top 24 bits of each
// sample, one continuous run from wherever its reading began.
TEST_F(MatroxDsxTest, PlayedSoundLeavesAsSt2110Audio)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  CAPTURE_SKIP_WITHOUT("timeout");
  const int ahead = 8, total = 90, wanted = 300;   // 300 packets of 1 ms
  auto at = [](int f) { return size_t(f) * 8008 / 5; };   // 29.97's 48 kHz cadence
  const std::string tone = lumrixtest::runBytes(
      "sox -n -r 48000 -b 32 -e signed-integer -c 8 -t s32 - synth " + std::to_string(at(total)) +
      "s sine 300 sine 410 sine 520 sine 630 sine 740 sine 850 sine 960 sine 1070 gain -3");
  ASSERT_EQ(tone.size(), at(total) * 32);
  const int32_t* all = reinterpret_cast<const int32_t*>(tone.data());
  const uint16_t port = freeRtpPort();
  ASSERT_NE(port, 0);
  const std::string text = std::string(kSdpHead) + "m=audio " +
                           std::to_string(port) + " RTP/AVP 97\r\na=rtpmap:97 L24/48000/8\r\na=ptime:1\r\n";
  std::string got;
  SdpReader reader(text, [&](const std::string& sdp) {
    got = lumrixtest::runBytes("timeout 120 ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -f sdp -i " + sdp +
                               " -frames:a " + std::to_string(wanted) + " -f s32le -");
  });
  ASSERT_TRUE(reader.started());
  ASSERT_TRUE(waitFor([&] { return udpQueued(port) >= 0 || reader.done(); }));
  auto dev = addIpCard(0x2110421Du);
  ASSERT_NO_FATAL_FAILURE(transmitTo("Aud", port, "0"));
  AvHandle* h = nullptr;
  ASSERT_NE(openBoard(&h), nullptr);
  const size_t bytes = 1920u * 486u;
  // Frame f: a black picture and its samples of the tones, pair by pair.
  auto put = [&](int f) {
    DFRAME* v = nullptr;
    if (avGetPlayFrame(&h, 1, 1, &v, uint32_t(bytes)) != 0 || !v) return false;
    memset(v->data, 0, bytes);
    v->length = uint32_t(bytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    if (avPutPlayFrame(&h, 1, 1, &v, 65520) != 0) return false;
    const size_t n = at(f + 1) - at(f);
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      if (avGetPlayFrame(&h, 3u << (2 * p), 0, &a, uint32_t(n * 8)) != 0 || !a) return false;
      int32_t* s = reinterpret_cast<int32_t*>(a->data);
      for (size_t i = 0; i < n; ++i) {
        s[2 * i] = all[(at(f) + i) * 8 + size_t(2 * p)];
        s[2 * i + 1] = all[(at(f) + i) * 8 + size_t(2 * p) + 1];
      }
      a->length = uint32_t(n * 8);
      a->frameNumber = f;
      if (avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520) != 0) return false;
    }
    return true;
  };
  ASSERT_NO_FATAL_FAILURE(playPaced(&h, *dev, port, ahead, total, put, reader));
  avClose(&h);
  reader.join();
  ASSERT_EQ(got.size(), size_t(wanted) * 48 * 32);
  // Where ffmpeg's first sample stands in the tones, then every sample on.
  const int32_t* s = reinterpret_cast<const int32_t*>(got.data());
  const size_t n = got.size() / 32, frames = at(total);
  auto top = [](int32_t v) { return int32_t(uint32_t(v) & 0xFFFFFF00u); };
  size_t from = frames;
  for (size_t i = 0; i + n <= frames && from == frames; ++i) {
    bool same = true;
    for (size_t k = 0; k < 48 * 8 && same; ++k) same = s[k] == top(all[i * 8 + k]);
    if (same) from = i;
  }
  ASSERT_LT(from, frames) << "ffmpeg's first samples are none of the tones'";
  size_t differ = 0;
  for (size_t i = 0; i < n * 8; ++i) differ += s[i] != top(all[from * 8 + i]);
  EXPECT_EQ(differ, 0u);
}

// Played pictures leave the card field by field as ffmpeg's frames; each
// frame's eight channels as sox's pairs of that frame, its VITC and LTC as
// drop-frame timecodes. The output stands on the last frame once the list
// runs dry.
TEST_F(MatroxDsxTest, Plays1080i2997V210EightChannels)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  ASSERT_EQ(sums.size(), size_t(kFrames));
  std::vector<std::string> pairs;
  for (int p = 0; p < 4; ++p) pairs.push_back(tones("remix " + std::to_string(2 * p + 1) + " " + std::to_string(2 * p + 2)));
  TestDisplayMonitor display(kFrameBytes);
  setDword("XJQ\\Advanced\\DevIO", "VideoMonitor", 1);
  auto dev = addCard();
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  for (int f = 0; f < kFrames; ++f) {
    const size_t samples = frameFrom(f + 1) - frameFrom(f);
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, uint32_t(samples * 8)), 0u);
      memcpy(a->data, pairs[size_t(p)].data() + frameFrom(f) * 8, samples * 8);
      a->length = uint32_t(samples * 8);
      a->frameNumber = f;
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
    }
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(f), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    v->tc2 = kPlayVitc + uint32_t(f);
    v->ub2 = 0xC0DE0000u + uint32_t(f);
    v->tc1 = kPlayLtc + uint32_t(f);
    v->ub1 = 0x5EED0000u + uint32_t(f);
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  }
  DFRAME* none = nullptr;
  b->PreviewQueueRemove(&none);   // the preview is wanted: it shows what goes out
  command(&h, 2);
  // The card holds three frames ahead; each tick sends one and frees room.
  // Past the last frame the output stands on it (under-runs, nothing sent).
  const int ticks = kFrames + 2;
  for (int t = 0; t < ticks; ++t) {
    // Sent and on the card (the callback's count runs ahead of the card).
    ASSERT_TRUE(waitFor([&] {
      CircStatus st;
      return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(std::min(3 + t, kFrames));
    })) << t;
    BoardSimTick();
  }
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), size_t(kFrames));
  EXPECT_EQ(dev->UnderrunTicks(0).size(), 2u);
  Hmsf ltc = {0, 10, 59, 28};
  for (int t = 0; t < kFrames; ++t) {
    const int f = t;
    ASSERT_EQ(out[size_t(t)].video.size(), kFrameBytes);
    EXPECT_EQ(capturetest::md5Hex(out[size_t(t)].video.data(), kFrameBytes), sums[size_t(f)]) << t;
    const size_t samples = frameFrom(f + 1) - frameFrom(f);
    ASSERT_EQ(out[size_t(t)].audio.size(), samples * 8) << t;
    for (int p = 0; p < 4; ++p) {
      std::vector<int32_t> pair(samples * 2);
      for (size_t s = 0; s < samples; ++s) {
        pair[2 * s] = out[size_t(t)].audio[s * 8 + 2 * size_t(p)];
        pair[2 * s + 1] = out[size_t(t)].audio[s * 8 + 2 * size_t(p) + 1];
      }
      EXPECT_EQ(memcmp(pair.data(), pairs[size_t(p)].data() + frameFrom(f) * 8, samples * 8), 0) << t << " pair " << p;
    }
    // VITC as the card's count, LTC as drop-frame digits on the cable.
    EXPECT_EQ(out[size_t(t)].rp188[0], 0x80000000u | (kPlayVitc + uint32_t(f))) << t;
    EXPECT_EQ(out[size_t(t)].atc[0][1] & (1u << 10), 1u << 10) << t;
    EXPECT_EQ(timecodeOfWords(out[size_t(t)].atc[0]), timecodeText(ltc, true)) << t;
    EXPECT_EQ(userBitsOfWords(out[size_t(t)].atc[0]), 0x5EED0000u + uint32_t(f)) << t;
    ltc = nextTimecode(ltc, 30, true);
  }
  // The readers hold the last played frame's VITC and LTC, drop-frame.
  const struct {
    int32_t item;
    uint32_t value, userBits;
  } readers[] = {{1037, kPlayVitc + kFrames - 1, 0xC0DE0000u + kFrames - 1},
                 {1038, kPlayLtc + kFrames - 1, 0x5EED0000u + kFrames - 1}};
  for (const auto& want : readers) {
    MEDIACMD get;
    mcmdBuildGetItem(&get, want.item);
    avSetMode(&h, &get);
    EXPECT_EQ(uint32_t(get.value), want.value) << want.item;
    EXPECT_EQ(uint32_t(get.start), want.userBits) << want.item;
    EXPECT_EQ(get.end, 4) << want.item;
  }
  DFRAME* shown = nullptr;
  ASSERT_EQ(b->PreviewQueueRemove(&shown), 0);
  ASSERT_NE(shown, nullptr);
  ASSERT_GE(shown->length, kFrameBytes);
  EXPECT_EQ(capturetest::md5Hex(shown->data, kFrameBytes), sums[size_t(kFrames - 1)]);
  DFrameMem(DFM_FREE, 0, 0, &shown);
  // The display monitor saw each played picture once (both fields of a
  // frame, and the output standing on the last, add none), and each pair's
  // level table holds the last frame's peaks of sox's channels.
  EXPECT_EQ(display.board.shown(), sums);
  for (int p = 0; p < 4; ++p) {
    const int32_t* s = reinterpret_cast<const int32_t*>(pairs[size_t(p)].data());
    uint32_t peak[2] = {0, 0};
    for (size_t i = frameFrom(kFrames - 1); i < frameFrom(kFrames); ++i)
      for (int c = 0; c < 2; ++c) {
        const int32_t v = s[2 * i + size_t(c)] >> 16;
        peak[c] = std::max(peak[c], uint32_t(v < 0 ? -v : v));
      }
    EXPECT_EQ(uint32_t(b->m_pairLevelA[p]), KvAudioLevelWord(peak[0]) | (KvAudioLevelWord(peak[1]) << 16)) << p;
  }
  avClose(&h);
}

// A caller that watches the transport asks its state over and over: none of
// those queries reaches the display monitor as a command (taken as the play
// it answers, each put the monitor's start off and emptied its queue). A
// pause reaches the monitor once the output stands, with the frame it stands
// on.
TEST_F(MatroxDsxTest, MonitorHearsThePauseOnceTheOutputStandsAndNoStateQuery)
{
  TestDisplayMonitor display(kFrameBytes);
  setDword("XJQ\\Advanced\\DevIO", "VideoMonitor", 1);
  auto dev = addCard();
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  display.watched = b;
  for (int f = 0; f < kFrames; ++f) {
    // Each picture goes out with its (silent) sound.
    const size_t samples = frameFrom(f + 1) - frameFrom(f);
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, uint32_t(samples * 8)), 0u);
      memset(a->data, 0, samples * 8);
      a->length = uint32_t(samples * 8);
      a->frameNumber = f;
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
    }
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memset(v->data, 0x40 + f, kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  }
  command(&h, 2);
  for (int t = 0; t < 4; ++t) {
    ASSERT_TRUE(waitFor([&] {
      CircStatus st;
      return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(3 + t);
    })) << t;
    BoardSimTick();
  }
  expectQueriesQuietThenPauseOnce(
      h, display, [&] { command(&h, 1); }, [&] { return b->Frame(nullptr, nullptr, 0); });
  avClose(&h);
}

// DVCPRO HD (Compression 2048) on 8-bit 1080i: the translator codes 1280
// samples a line at 29.97 and 1440 at 25 (which the card gives as
// 25000/1000), the card carries 1920. Recorded frames are DV that ffmpeg
// decodes, widened to 1920, to the fed pictures; ffmpeg's own DVCPRO HD
// frames played go out as ffmpeg's decodes widened to 1920.
struct DvHdCase {
  const char* name;
  uint32_t signalFormat;
  const char* rate;
  int coded;
};
void PrintTo(const DvHdCase& c, std::ostream* o) { *o << c.name; }
class MatroxDsxDvHd : public MatroxDsxTest, public ::testing::WithParamInterface<DvHdCase> {};
INSTANTIATE_TEST_SUITE_P(Rows, MatroxDsxDvHd,
                         ::testing::Values(DvHdCase{"i2997", 0x1380B21Du, "30000/1001", 1280},
                                           DvHdCase{"i25", 0x1380B219u, "25", 1440}),
                         [](const ::testing::TestParamInfo<DvHdCase>& i) { return std::string(i.param.name); });

TEST_P(MatroxDsxDvHd, RecordsAndPlaysThroughTheTranslator)
{
  const DvHdCase& row = GetParam();
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("ffprobe");
  DevioCodecRegister();   // the fixture starts without the library's services
  constexpr int kN = 3;
  const size_t picture = 1920u * 1080u * 2u;
  char dir[] = "/tmp/dsxdvhdXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  struct Cleanup {
    std::string d;
    ~Cleanup() { (void)!system(("rm -rf '" + d + "'").c_str()); }
  } cleanup{d};
  auto psnr = [](const uint8_t* a, const uint8_t* b, size_t n) {
    const double se = double(lumrixtest::squaredError8(a, b, n));
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
  };
  const std::string src = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=") + row.rate +
                          " -frames:v " + std::to_string(kN);
  const std::string fed = lumrixtest::runBytes(src + " -pix_fmt uyvy422 -f rawvideo -");
  ASSERT_EQ(fed.size(), picture * kN);
  const std::string played = d + "/play.dv";
  ASSERT_EQ(system((src + " -vf scale=" + std::to_string(row.coded) + ":1080 -c:v dvvideo -pix_fmt yuv422p -f dv -y " + played).c_str()), 0);
  const std::string ref = lumrixtest::runBytes("ffmpeg -nostdin -v error -f dv -i " + played +
                                               " -vf scale=1920:1080 -pix_fmt uyvy422 -f rawvideo -");
  ASSERT_EQ(ref.size(), picture * kN);

  auto dev = addCard();
  dev = BoardSimDevice(Kit::Matrox, 0);
  for (const auto& kv : {std::make_pair("Bits", 8u), std::make_pair("Compression", 2048u),
                         std::make_pair("SignalFormat", row.signalFormat)}) {
    uint32_t v = kv.second;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, kv.first, &v, 1);
  }
  TestDisplayMonitor display(picture);
  display.board.keepPictures = true;
  setDword("XJQ\\Advanced\\DevIO", "VideoMonitor", 1);
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bmi.compression, 0x64687664u);

  // Record.
  std::vector<SimFrame> feed(kN);
  for (int f = 0; f < kN; ++f) feed[size_t(f)].video.assign(fed.begin() + long(picture * f), fed.begin() + long(picture * (f + 1)));
  dev->FeedInput(1, feed);
  command(&h, 4);
  std::string stream;
  for (int f = 0; f < kN; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesCaptured.load() >= uint32_t(f + 1); })) << f;
    DFRAME* v = nullptr;
    // Asked until a frame comes; the last ask is not repeated.
    ASSERT_TRUE(waitFor([&] {
      DFRAME* got = nullptr;
      if (!v && avGetRecFrame(&h, 1, 1, &got) == 0) v = got;
      return v != nullptr;
    }))
        << "frame " << f << ": translator failed " << b->m_codec->m_failed.load();
    EXPECT_LT(v->length, picture) << "compressed";
    stream.append(reinterpret_cast<const char*>(v->data), v->length);
    avPutRecFrame(&h, 1, 1, v);
  }
  command(&h, 0);
  // Every picture the monitor got while recording is at the card's raster
  // and one of the fed pictures: the translator's coded ones widened back.
  // Shown once each: by the translator, not by the card's capture as well.
  const std::vector<std::string> recShown = display.board.pictures();
  EXPECT_FALSE(recShown.empty());
  EXPECT_LE(recShown.size(), size_t(kN)) << "recorded pictures shown twice";
  for (size_t k = 0; k < recShown.size(); ++k) {
    EXPECT_EQ(recShown[k].size(), picture) << "monitor picture " << k;
    if (recShown[k].size() != picture) continue;
    double best = 0;
    for (int f = 0; f < kN; ++f)
      best = std::max(best, psnr(reinterpret_cast<const uint8_t*>(recShown[k].data()),
                                 reinterpret_cast<const uint8_t*>(fed.data()) + picture * size_t(f), picture));
    EXPECT_GE(best, 30.0) << "monitor picture " << k;
  }
  std::ofstream(d + "/rec.dv", std::ios::binary).write(stream.data(), std::streamsize(stream.size()));
  const std::string decoded = lumrixtest::runBytes("ffmpeg -nostdin -v error -f dv -i " + d +
                                                   "/rec.dv -vf scale=1920:1080 -pix_fmt uyvy422 -f rawvideo -");
  ASSERT_EQ(decoded.size(), picture * kN);
  for (int f = 0; f < kN; ++f)
    EXPECT_GE(psnr(reinterpret_cast<const uint8_t*>(decoded.data()) + picture * size_t(f),
                   reinterpret_cast<const uint8_t*>(fed.data()) + picture * size_t(f), picture),
              30.0)
        << "recorded frame " << f;

  // Play ffmpeg's frames, split by ffprobe's packets.
  std::string dv;
  {
    std::ifstream in(played, std::ios::binary);
    dv.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::istringstream sizes(
      lumrixtest::runBytes("ffprobe -v error -f dv -i " + played + " -show_entries packet=size -of csv=p=0"));
  std::vector<size_t> starts{0};
  for (size_t n = 0; sizes >> n;) starts.push_back(starts.back() + n);
  ASSERT_EQ(starts.size(), size_t(kN) + 1);
  ASSERT_EQ(starts.back(), dv.size());
  auto putPlay = [&] {
    for (int f = 0; f < kN; ++f) {
      const size_t bytes = starts[size_t(f) + 1] - starts[size_t(f)];
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(bytes)), 0u) << f;
      memcpy(v->data, dv.data() + starts[size_t(f)], bytes);
      v->length = uint32_t(bytes);
      v->framesLeft = 1;
      v->frameNumber = f;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
      // Each frame goes out with its sound: silence on the four pairs.
      const size_t samples = row.coded == 1440 ? 1920 : frameFrom(f + 1) - frameFrom(f);
      for (int p = 0; p < 4; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, uint32_t(samples * 8)), 0u);
        memset(a->data, 0, samples * 8);
        a->length = uint32_t(samples * 8);
        a->frameNumber = f;
        ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
      }
    }
  };
  const size_t shownBefore = display.board.shown().size();
  ASSERT_NO_FATAL_FAILURE(putPlay());
  // All decoded first; the card sent the input on while it stood, the
  // play's pictures follow, one a tick.
  ASSERT_TRUE(waitFor([&] { return d_ListCount(b->m_playQ) >= uint32_t(kN); }))
      << "translator failed " << b->m_codec->m_failed.load();
  const size_t before = dev->OutputDump(1).size();
  command(&h, 2);
  for (int t = 0; t < 4 * kN && dev->OutputDump(1).size() < before + size_t(kN); ++t) {
    // Sent and on the card (the card holds three ahead).
    ASSERT_TRUE(waitFor([&] {
      CircStatus st;
      return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(std::min(3 + t, kN));
    })) << t;
    BoardSimTick();
  }
  const auto dump = dev->OutputDump(1);
  ASSERT_EQ(dump.size(), before + size_t(kN)) << "before " << before << " played " << b->m_framesPlayed.load() << " underruns " << dev->UnderrunTicks(0).size();
  // The display monitor got each played picture once (the translator's),
  // at the card's raster: ffmpeg's decode scaled to 1920, not the coder's
  // narrower picture.
  EXPECT_EQ(display.board.shown().size() - shownBefore, size_t(kN));
  {
    const std::vector<std::string> mon = display.board.pictures();
    ASSERT_EQ(mon.size() - shownBefore, size_t(kN));
    for (int f = 0; f < kN; ++f) {
      const std::string& p = mon[shownBefore + size_t(f)];
      ASSERT_EQ(p.size(), picture) << "monitor picture " << f;
      EXPECT_GE(psnr(reinterpret_cast<const uint8_t*>(p.data()), reinterpret_cast<const uint8_t*>(ref.data()) + picture * size_t(f),
                     picture),
                45.0)
          << "monitor picture " << f << " against ffmpeg's decode";
    }
  }
  const SimFrame* out = dump.data() + before;
  for (int f = 0; f < kN; ++f) {
    ASSERT_EQ(out[size_t(f)].video.size(), picture) << f;
    EXPECT_GE(psnr(out[size_t(f)].video.data(), reinterpret_cast<const uint8_t*>(ref.data()) + picture * size_t(f),
                   picture),
              45.0)
        << "played frame " << f << " against ffmpeg's decode";
  }

  // Paused: ffmpeg's second frame put as a still goes out widened as the
  // play's frames are.
  command(&h, 1);
  auto sent = [&] {
    CircStatus st;
    return dev->CircStatusOf(0, &st) ? st.framesProcessed + st.bufferLevel : 0u;
  };
  const uint32_t sentBefore = sent();
  {
    const size_t bytes = starts[2] - starts[1];
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(bytes)), 0u);
    memcpy(v->data, dv.data() + starts[1], bytes);
    v->length = uint32_t(bytes);
    v->framesLeft = 1;
    v->frameNumber = 1;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  }
  const size_t shown = dev->OutputDump(1).size();
  ASSERT_TRUE(waitFor([&] { return b->m_stillsShown.load() >= 1 && sent() > sentBefore; }))
      << "translator failed " << b->m_codec->m_failed.load();
  for (int t = 0; t < 6 && dev->OutputDump(1).size() <= shown; ++t) BoardSimTick();
  const auto still = dev->OutputDump(1);
  ASSERT_GT(still.size(), shown);
  ASSERT_EQ(still.back().video.size(), picture);
  EXPECT_GE(psnr(still.back().video.data(), reinterpret_cast<const uint8_t*>(ref.data()) + picture, picture), 45.0)
      << "the still against ffmpeg's decode";

  // A still put just before the play (its picture still in the translator
  // or already decoded) is not a frame of the play: the play's frames go
  // out alone, in order.
  {
    const size_t bytes = starts[3] - starts[2];
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(bytes)), 0u);
    memcpy(v->data, dv.data() + starts[2], bytes);
    v->length = uint32_t(bytes);
    v->framesLeft = 1;
    v->frameNumber = 7;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  }
  command(&h, 2);
  ASSERT_NO_FATAL_FAILURE(putPlay());
  const size_t again = dev->OutputDump(1).size(), sentAgain = sent();
  for (int t = 0; t < kN + 2; ++t) {
    ASSERT_TRUE(waitFor([&] { return sent() >= sentAgain + uint32_t(std::min(t + 1, kN)); })) << t;
    BoardSimTick();
  }
  for (int t = 0; t < 3; ++t) BoardSimTick();
  const auto replay = dev->OutputDump(1);
  ASSERT_EQ(replay.size(), again + size_t(kN)) << "the still went out with the play";
  for (int f = 0; f < kN; ++f)
    EXPECT_GE(psnr(replay[again + size_t(f)].video.data(), reinterpret_cast<const uint8_t*>(ref.data()) + picture * size_t(f),
                   picture),
              45.0)
        << "replayed frame " << f;
  avClose(&h);
}

// JPEG XS (row 16) has no coder here (Debian's FFmpeg has none): the row
// is refused with its line and the card's v210 pictures are recorded,
// equal to ffmpeg's framemd5 of the source.
TEST_F(MatroxDsxTest, RowWithoutCoderRecordsTheCardPictures)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  DevioCodecRegister();
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  LogCapture log;
  auto dev = addCard();
  uint32_t row = 16;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &row, 1);
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(log.count("CAUTION(DevIOMatrox): No encoder for compression 0x10 (myxj); 4:2:2 used"), 1u);
  EXPECT_EQ(b->m_vid.bmi.compression, 0x76323130u);
  constexpr int kN = 2;
  const std::vector<SimFrame> feed = pictureFeed(raw, kN);
  dev->FeedInput(1, feed);
  command(&h, 4);
  for (int f = 0; f < kN; ++f) {
    BoardSimTick();
    DFRAME* v = nullptr;
    ASSERT_TRUE(waitFor([&] {
      DFRAME* got = nullptr;
      if (!v && avGetRecFrame(&h, 1, 1, &got) == 0) v = got;
      return v != nullptr;
    })) << f;
    ASSERT_EQ(v->length, kFrameBytes) << f;
    EXPECT_EQ(capturetest::md5Hex(v->data, kFrameBytes), sums[size_t(f)]) << f;
    avPutRecFrame(&h, 1, 1, v);
  }
  command(&h, 0);
  avClose(&h);
}

// Boards of kind T open in place of the plain one until the guard ends.
template <class T>
struct MatroxKindInPlace {
  MatroxKindInPlace()
  {
    DevioRegisterBoardKind(DEVIO_SLOT_MATROX, [](uint32_t f) -> CDevio* { return new T(f); }, nullptr);
  }
  ~MatroxKindInPlace()
  {
    DevioRegisterBoardKind(DEVIO_SLOT_MATROX, [](uint32_t f) -> CDevio* { return new CKVMatrox(f); }, nullptr);
  }
  MatroxKindInPlace(const MatroxKindInPlace&) = delete;
  MatroxKindInPlace& operator=(const MatroxKindInPlace&) = delete;
};

// A board on which the kit serves the old topology's buffers until the
// topology is destroyed: while the probe is armed, each destroy of the
// playback first asks the board to fill one output frame (both fields),
// as the kit's thread would in that window.
class RacingMatrox : public CKVMatrox {
public:
  using CKVMatrox::CKVMatrox;
  static std::atomic<bool> s_armed;
  static std::atomic<int> s_written;
  void DestroyTopology(const char* name) override
  {
    if (s_armed && strcmp(name, kMatroxPlayback) == 0) {
      std::vector<uint8_t> video(kLine * 540), audio(1602 * 32);
      for (uint64_t unit = 0; unit < 2; ++unit) {
        dsx::SMvNodeNotificationCallbackParameters p;
        p.timeStamp = MatroxUnitsToTime(unit, m_res);
        p.videoLines = 540;
        p.videoPitch = uint32_t(kLine);
        p.video = video.data();
        p.audio = audio.data();
        p.audioBytes = uint32_t(audio.size());
        OnNodeNotification(p);
        if (p.written) ++s_written;
      }
    }
    CKVMatrox::DestroyTopology(name);
  }
};
std::atomic<bool> RacingMatrox::s_armed{false};
std::atomic<int> RacingMatrox::s_written{0};

// Play from a pause after stop (state 18): the buffer callback stays
// paused until the new playback is built, so the old playback, still
// served while it is destroyed, takes no frame of the play. Every queued
// frame then goes out, in order, equal to ffmpeg's framemd5.
TEST_F(MatroxDsxTest, PlayFromPauseAfterStopLosesNoFrame)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  constexpr int kN = 3;
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  MatroxKindInPlace<RacingMatrox> kind;
  struct Disarm {
    ~Disarm() { RacingMatrox::s_armed = false; }
  } disarm;
  RacingMatrox::s_written = 0;
  auto dev = addCard();
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(dynamic_cast<RacingMatrox*>(b), nullptr);
  command(&h, 0);
  command(&h, 1);
  ASSERT_EQ(b->m_state.command, 18);
  for (int f = 0; f < kN; ++f) {
    const size_t samples = frameFrom(f + 1) - frameFrom(f);
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, uint32_t(samples * 8)), 0u);
      memset(a->data, 0, samples * 8);
      a->length = uint32_t(samples * 8);
      a->frameNumber = f;
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
    }
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(f), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  }
  RacingMatrox::s_armed = true;
  command(&h, 2);
  RacingMatrox::s_armed = false;
  EXPECT_EQ(RacingMatrox::s_written.load(), 0) << "the old playback was given frames of the play";
  EXPECT_EQ(b->m_state.command, 2);
  EXPECT_EQ(d_ListCount(b->m_playQ), uint32_t(kN));
  for (int t = 0; t < kN + 1 && dev->OutputDump(1).size() < size_t(kN); ++t) {
    ASSERT_TRUE(waitFor([&] {
      CircStatus st;
      return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(std::min(3 + t, kN));
    })) << t;
    BoardSimTick();
  }
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), size_t(kN));
  for (int f = 0; f < kN; ++f) {
    ASSERT_EQ(out[size_t(f)].video.size(), kFrameBytes) << f;
    EXPECT_EQ(capturetest::md5Hex(out[size_t(f)].video.data(), kFrameBytes), sums[size_t(f)]) << f;
  }
  avClose(&h);
}

// The card pulled out mid-record and mid-play: the frames stop (nothing
// more captured or sent), the worker and the streams end at the close
// and the next open finds no card.
TEST_F(MatroxDsxTest, VanishedCardStopsTheFramesAndClosesClean)
{
  for (const bool play : {false, true}) {
    SCOPED_TRACE(play ? "play" : "record");
    BoardSimReset();
    dsx::DsxSimReset();
    auto dev = addCard();
    AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
    CKVMatrox* b = mx(h);
    ASSERT_NE(b, nullptr);
    const size_t bytes = size_t(b->m_vid.bytesPerLine) * size_t(b->m_vid.bmi.height);
    const auto done = [&] { return play ? dev->OutputDump(1).size() : size_t(b->m_framesCaptured.load()); };
    if (play) {
      for (int f = 0; f < 4; ++f) {
        for (int p = 0; p < 4; ++p) {
          DFRAME* a = nullptr;
          ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, 1602u * 8u), 0u);
          memset(a->data, 0, 1602u * 8u);
          a->length = 1602u * 8u;
          a->frameNumber = f;
          ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
        }
        DFRAME* v = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(bytes)), 0u) << f;
        memset(v->data, 0x40, bytes);
        v->length = uint32_t(bytes);
        v->framesLeft = 1;
        v->frameNumber = f;
        ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
      }
      command(&h, 2);
      ASSERT_TRUE(waitFor([&] {
        CircStatus st;
        return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= 3u;
      }));
    } else {
      SimFrame f;
      f.video.assign(bytes, 0x40);
      f.audioChannels = 8;
      f.audio.assign(1602u * 8u, 0);
      dev->FeedInput(1, std::vector<SimFrame>(4, f));
      command(&h, 4);
    }
    for (int t = 0; t < 8 && done() < 1u; ++t) {
      BoardSimTick();
      waitFor([&] { return done() >= 1u; });
    }
    ASSERT_GE(done(), 1u);
    dev->Vanish();
    // The card's thread has begun a pass at tick t or later: what it took
    // or sent before is handed over (a thread no longer running takes
    // nothing more).
    const auto passedTick = [&](int64_t t) {
      for (const auto& v : dsx::DsxSimTopologies(0))
        if (v.pumpTick != -1 && v.pumpTick < t) return false;
      return true;
    };
    // A frame taken just before the vanish lands first; then four ticks,
    // each passed by the card's thread, bring nothing.
    ASSERT_TRUE(waitFor([&] { return passedTick(BoardSimNow()); }));
    const size_t before = done();
    for (int t = 0; t < 4; ++t) {
      const int64_t now = BoardSimTick();
      ASSERT_TRUE(waitFor([&] { return passedTick(now); })) << "tick " << now;
    }
    EXPECT_EQ(done(), before);
    command(&h, 0);
    EXPECT_EQ(done(), before);
    avClose(&h);
    EXPECT_EQ(h, nullptr);
    h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(mx(h), nullptr);
    if (h) avClose(&h);
  }
}

// The engine's paused still (a frame put at speed 0 with its sound, the
// card paused) may still be queued when play comes: it is no frame of the
// play. The card sends exactly the clip, queued before or after the play
// command: ffmpeg's pictures, each with its own sound.
TEST_F(MatroxDsxTest, StillQueuedBeforePlayIsNotPlayed)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  ASSERT_EQ(sums.size(), size_t(kFrames));
  // Sample s of sound n, channel c: a number that says where it came from.
  auto value = [](int n, size_t s, int c) { return int32_t((n << 24) | int32_t(s << 4) | c); };
  const struct {
    const char* name;
    std::vector<int> before;   // transport commands before the still
    bool clipAfterPlay;        // the engine's order: still, play, clip
  } rows[] = {{"paused, clip before play", {1}, false},
              {"paused, clip after play", {1}, true},
              {"played, stopped and paused, clip after play", {2, 0, 1}, true},
              {"played, stopped and paused, clip before play", {2, 0, 1}, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BoardSimReset();
    dsx::DsxSimReset();
    auto dev = addCard();
    AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
    CKVMatrox* b = mx(h);
    ASSERT_NE(b, nullptr);
    // Picture `picture` with sound `sound` on the four pairs.
    auto put = [&](int picture, int sound, uint32_t speed) {
      const size_t samples = frameFrom(picture + 1) - frameFrom(picture);
      for (int p = 0; p < 4; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, uint32_t(samples * 8)), 0u);
        int32_t* w = reinterpret_cast<int32_t*>(a->data);
        for (size_t i = 0; i < samples; ++i) {
          w[2 * i] = value(sound, i, 2 * p);
          w[2 * i + 1] = value(sound, i, 2 * p + 1);
        }
        a->length = uint32_t(samples * 8);
        a->frameNumber = picture;
        ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, speed), 0u);
      }
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
      memcpy(v->data, raw.data() + kFrameBytes * size_t(picture), kFrameBytes);
      v->length = uint32_t(kFrameBytes);
      v->framesLeft = 1;
      v->frameNumber = picture;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, speed), 0u);
    };
    for (int c : row.before) command(&h, c);
    // The still: the clip's last picture with a sound of its own.
    ASSERT_NO_FATAL_FAILURE(put(kFrames - 1, 99, 0));
    if (row.clipAfterPlay) command(&h, 2);
    for (int f = 0; f < kFrames; ++f) ASSERT_NO_FATAL_FAILURE(put(f, f, 65520));
    if (!row.clipAfterPlay) command(&h, 2);
    // The card holds three frames ahead; each tick sends one. Two ticks
    // past the clip: an extra frame would show.
    for (int t = 0; t < kFrames + 2; ++t) {
      ASSERT_TRUE(waitFor([&] {
        CircStatus st;
        return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(std::min(3 + t, kFrames));
      })) << t;
      BoardSimTick();
    }
    const auto out = dev->OutputDump(1);
    ASSERT_EQ(out.size(), size_t(kFrames)) << "the still went out with the clip";
    for (int f = 0; f < kFrames; ++f) {
      const SimFrame& o = out[size_t(f)];
      EXPECT_EQ(capturetest::md5Hex(o.video.data(), o.video.size()), sums[size_t(f)]) << f;
      const size_t samples = frameFrom(f + 1) - frameFrom(f);
      ASSERT_EQ(o.audio.size(), samples * 8) << f;
      bool own = true;
      for (size_t s = 0; s < samples && own; ++s)
        for (int c = 0; c < 8; ++c) own = own && o.audio[s * 8 + size_t(c)] == value(f, s, c);
      EXPECT_TRUE(own) << "frame " << f << " left without its own sound";
    }
    avClose(&h);
  }
}

// The carry between buffers: a pair frame 10 samples longer than its
// buffer leaves its last 10 samples to open the next buffer; a frame whose
// enabled pair has no sound holds the output (nothing sent, the card
// under-runs) until its sound comes.
TEST_F(MatroxDsxTest, SoundCarriesAndHoldsTheOutput)
{
  auto dev = addCard();
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  // Sample s of frame f, channel c: a number that says where it came from.
  auto value = [](int f, size_t s, int c) { return int32_t((f << 24) | int32_t(s << 4) | c); };
  const size_t lengths[2] = {1611, 1602};   // the output's cadence: 1601, 1602
  auto putFrame = [&](int f, int pairsWithSound) {
    for (int p = 0; p < pairsWithSound; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, uint32_t(lengths[f] * 8)), 0u);
      int32_t* w = reinterpret_cast<int32_t*>(a->data);
      for (size_t i = 0; i < lengths[f]; ++i) {
        w[2 * i] = value(f, i, 2 * p);
        w[2 * i + 1] = value(f, i, 2 * p + 1);
      }
      a->length = uint32_t(lengths[f] * 8);
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
    }
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memset(v->data, 0x40 + f, kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  };
  ASSERT_NO_FATAL_FAILURE(putFrame(0, 4));
  ASSERT_NO_FATAL_FAILURE(putFrame(1, 1));   // pairs 2 to 4 missing
  command(&h, 2);
  ASSERT_TRUE(waitFor([&] {
    CircStatus st;
    return dev->CircStatusOf(0, &st) && st.bufferLevel >= 1;
  }));
  for (int t = 0; t < 3; ++t) BoardSimTick();
  // Frame 0 went; frame 1 waits for its sound.
  EXPECT_EQ(dev->OutputDump(1).size(), 1u);
  EXPECT_EQ(dev->UnderrunTicks(0).size(), 2u);
  EXPECT_EQ(b->m_framesPlayed.load(), 1u);
  for (int p = 1; p < 4; ++p) {
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, uint32_t(lengths[1] * 8)), 0u);
    int32_t* w = reinterpret_cast<int32_t*>(a->data);
    for (size_t i = 0; i < lengths[1]; ++i) {
      w[2 * i] = value(1, i, 2 * p);
      w[2 * i + 1] = value(1, i, 2 * p + 1);
    }
    a->length = uint32_t(lengths[1] * 8);
    ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
  }
  ASSERT_TRUE(waitFor([&] { return b->m_framesPlayed.load() >= 2u; }));
  ASSERT_TRUE(waitFor([&] {
    CircStatus st;
    return dev->CircStatusOf(0, &st) && st.bufferLevel >= 1;
  }));
  BoardSimTick();
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].video[0], 0x41);
  const size_t n0 = out[0].audio.size() / 8, n1 = out[1].audio.size() / 8;
  ASSERT_EQ(n0, 1601u);
  ASSERT_EQ(n1, 1602u);
  for (int c = 0; c < 8; ++c) {
    SCOPED_TRACE(c);
    for (size_t s = 0; s < n0; ++s) ASSERT_EQ(out[0].audio[s * 8 + size_t(c)], value(0, s, c)) << s;
    // The carried ten open frame 1, then frame 1's own from its start.
    for (size_t s = 0; s < 10; ++s) ASSERT_EQ(out[1].audio[s * 8 + size_t(c)], value(0, 1601 + s, c)) << s;
    for (size_t s = 10; s < n1; ++s) ASSERT_EQ(out[1].audio[s * 8 + size_t(c)], value(1, s - 10, c)) << s;
  }
  avClose(&h);
}

// ffmpeg's frame numbers of timecodes at their rates: the start each
// one-frame clip made with -timecode carries in its timecode track (the
// clips made side by side, read back in order).
std::vector<uint32_t> ffmpegFrames(const std::vector<std::pair<std::string, std::string>>& rateAndTimecode)
{
  std::string cmd = "d=$(mktemp -d) && {";
  for (size_t i = 0; i < rateAndTimecode.size(); ++i)
    cmd += " (ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x36:rate=" + rateAndTimecode[i].first +
           " -frames:v 1 -timecode '" + rateAndTimecode[i].second +
           "' -movflags frag_keyframe+empty_moov -f mov - | ffmpeg -nostdin -v error -f mov -i - -map 0:d -c copy -f data"
           " - > $d/" + std::to_string(i) + ") &";
  cmd += " wait; }; for i in $(seq 0 " + std::to_string(int(rateAndTimecode.size()) - 1) +
         "); do head -c 4 $d/$i; done; rm -r $d";
  const std::string data = lumrixtest::runBytes(cmd);
  std::vector<uint32_t> out;
  if (data.size() != 4 * rateAndTimecode.size()) return out;
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i < rateAndTimecode.size(); ++i, b += 4)
    out.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
  return out;
}

// Captured VITC, LTC (an hour later) and the second field's VITC reach the
// frames and the board's timecode readers counted drop or non-drop as each
// source's flag says: the frame numbers ffmpeg's timecode arithmetic gives.
// 1080i29.97 drop-frame through the tenth minute (which keeps ;00 and ;01)
// and through the eleventh (which skips them), 1080i29.97 non-drop, and 25p
// over the hour.
TEST_F(MatroxDsxTest, TimecodesCountDropOrNonDropByTheirFlag)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  struct Row {
    uint32_t signalFormat;
    const char* rate;
    uint32_t fps;
    bool drop;
    Hmsf start;
    int frames;
    int32_t type;   // the readers' type
  } rows[] = {
      {0x1380B21Du, "30000/1001", 30, true, {0, 9, 59, 28}, 4, 4},
      {0x1380B21Du, "30000/1001", 30, true, {0, 10, 59, 28}, 4, 4},
      {0x1380B21Du, "30000/1001", 30, false, {0, 10, 59, 28}, 4, 2},
      {0x2380B219u, "25", 25, false, {0, 59, 59, 23}, 4, 8},
  };
  // Per row: ffmpeg's counts of the first VITC, the first LTC and the last
  // VITC (our own stepping of the digits must agree with ffmpeg's count).
  std::vector<std::vector<Hmsf>> vitcs;
  std::vector<std::pair<std::string, std::string>> asks;
  for (const Row& r : rows) {
    std::vector<Hmsf> vitc{r.start};
    for (int f = 1; f < r.frames; ++f) vitc.push_back(nextTimecode(vitc.back(), r.fps, r.drop));
    const Hmsf ltcStart = {r.start.h + 1, r.start.m, r.start.s, r.start.f};
    asks.push_back({r.rate, timecodeText(vitc.front(), r.drop)});
    asks.push_back({r.rate, timecodeText(ltcStart, r.drop)});
    asks.push_back({r.rate, timecodeText(vitc.back(), r.drop)});
    vitcs.push_back(vitc);
  }
  const std::vector<uint32_t> counts = ffmpegFrames(asks);
  ASSERT_EQ(counts.size(), asks.size());
  size_t row = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(timecodeText(r.start, r.drop) + " at " + r.rate);
    const std::vector<Hmsf>& vitc = vitcs[row];
    const uint32_t first = counts[3 * row], ltcFirst = counts[3 * row + 1];
    ASSERT_EQ(counts[3 * row + 2], first + uint32_t(r.frames - 1));
    ++row;
    BoardSimReset();
    dsx::DsxSimReset();
    auto dev = addCardAt(r.signalFormat);
    std::vector<SimFrame> feed(size_t(r.frames));
    for (int f = 0; f < r.frames; ++f) {
      const Hmsf& t = vitc[size_t(f)];
      rp188Words(t.h, t.m, t.s, t.f, r.drop, 0xA1B2C300u + uint32_t(f), feed[size_t(f)].atc[1]);
      rp188Words(t.h + 1, t.m, t.s, t.f, r.drop, 0x12345600u + uint32_t(f), feed[size_t(f)].atc[0]);
      rp188Words(t.h, t.m, t.s, t.f, r.drop, 0xFEDCBA00u + uint32_t(f), feed[size_t(f)].atc[2]);
      feed[size_t(f)].audioChannels = 8;
    }
    AvHandle* h = nullptr;
    CKVMatrox* b = recordFeed(*dev, feed, &h);
    ASSERT_NE(b, nullptr);
    for (int f = 0; f < r.frames; ++f) {
      BoardSimTick();
      ASSERT_TRUE(waitFor([&] { return b->m_framesCaptured.load() >= uint32_t(f + 1); })) << f;
    }
    for (int f = 0; f < r.frames; ++f) {
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u) << f;
      EXPECT_EQ(v->tc2, first + uint32_t(f)) << "VITC of frame " << f;
      EXPECT_EQ(v->ub2, 0xA1B2C300u + uint32_t(f)) << f;
      EXPECT_EQ(v->tc1, ltcFirst + uint32_t(f)) << "LTC of frame " << f;
      EXPECT_EQ(v->ub1, 0x12345600u + uint32_t(f)) << f;
      avPutRecFrame(&h, 1, 1, v);
    }
    // The readers hold the last frame's: VITC, LTC, the second field's VITC.
    const uint32_t last = uint32_t(r.frames - 1);
    const struct {
      int32_t item, value, userBits;
    } readers[] = {{1037, int32_t(first + last), int32_t(0xA1B2C300u + last)},
                   {1038, int32_t(ltcFirst + last), int32_t(0x12345600u + last)},
                   {1039, int32_t(first + last), int32_t(0xFEDCBA00u + last)}};
    for (const auto& want : readers) {
      MEDIACMD get;
      mcmdBuildGetItem(&get, want.item);
      avSetMode(&h, &get);
      EXPECT_EQ(get.value, want.value) << want.item;
      EXPECT_EQ(get.start, want.userBits) << want.item;
      EXPECT_EQ(get.end, r.type) << want.item;
    }
    avClose(&h);
  }
}

// The type a source counts in follows its drop-frame flag within the rate's
// family; rates without a drop-frame form keep theirs; digits that are no
// timecode of the rate are refused.
TEST_F(MatroxDsxTest, TimecodeTypeOfTheDropFrameFlag)
{
  const struct {
    uint32_t type;
    bool drop;
    uint32_t want;
  } rows[] = {{4, true, 4},  {4, false, 2},  {2, true, 4},   {2, false, 2},  {32, true, 32}, {32, false, 64},
              {64, true, 32}, {34, false, 64}, {8, true, 8},  {8, false, 8},  {16, true, 16}, {128, true, 128},
              {1, false, 1}};
  for (const auto& r : rows) EXPECT_EQ(MatroxTimecodeType(r.type, r.drop), r.want) << r.type << " " << r.drop;
  uint32_t frames = 0, type = 0;
  auto word = [](uint32_t h, uint32_t m, uint32_t s, uint32_t f, bool drop) {
    return f | s << 6 | m << 13 | h << 20 | uint32_t(drop) << 26;
  };
  ASSERT_TRUE(MatroxTimecodeFrames(word(0, 11, 0, 2, true), 4, &frames, &type));
  EXPECT_EQ(frames, 19782u);   // ffmpeg: 00:11:00;02
  EXPECT_EQ(type, 4u);
  ASSERT_TRUE(MatroxTimecodeFrames(word(0, 11, 0, 2, false), 4, &frames, &type));
  EXPECT_EQ(frames, 19802u);   // 00:11:00:02 non-drop
  EXPECT_EQ(type, 2u);
  EXPECT_FALSE(MatroxTimecodeFrames(word(0, 0, 0, 25, false), 8, &frames, &type));   // frame 25 at 25 fps
  EXPECT_FALSE(MatroxTimecodeFrames(word(24, 0, 0, 0, false), 8, &frames, &type));
}

// The buffer callback rewrites the timecode records while the translator's
// thread (the board information) and a caller (items 1037, 1038) read
// them: each read is one frame's whole record. The frames alternate drop
// and non-drop, so a record torn between two frames shows its user bits
// with the other frame's type.
TEST_F(MatroxDsxTest, TimecodeReadersSeeWholeRecordsWhileCapturing)
{
  auto dev = addCard();
  constexpr int kTicks = 24;
  std::vector<SimFrame> feed(kTicks);
  for (int f = 0; f < kTicks; ++f) {
    const bool drop = f % 2 == 0;
    rp188Words(0, 10, 0, uint32_t(f), drop, 0xA1B2C300u + uint32_t(f), feed[size_t(f)].atc[1]);
    rp188Words(1, 10, 0, uint32_t(f), drop, 0x12345600u + uint32_t(f), feed[size_t(f)].atc[0]);
    feed[size_t(f)].audioChannels = 8;
  }
  AvHandle* h = nullptr;
  CKVMatrox* b = recordFeed(*dev, feed, &h);
  ASSERT_NE(b, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, wholeReads{0};
  auto wholeRecord = [](int32_t type, int32_t userBits, uint32_t base) {
    const uint32_t f = uint32_t(userBits) - base;
    if (f >= uint32_t(kTicks)) return type == 4 || type == 2;   // before the first frame
    return type == (f % 2 == 0 ? 4 : 2);
  };
  std::thread translator([&] {
    while (!done) {
      XJQINFO info{};
      avGetInfo(&h, 1, AV_FLAG_BOARD_INFO, &info);
      if (info.number[28] != 4 && info.number[28] != 2 && info.number[28] != 0) ++torn;
      DevioInfoDelete(&info);
    }
  });
  std::thread caller([&] {
    while (!done) {
      for (const auto& item : {std::make_pair(1037, 0xA1B2C300u), std::make_pair(1038, 0x12345600u)}) {
        MEDIACMD get;
        mcmdBuildGetItem(&get, item.first);
        avSetMode(&h, &get);
        if (!wholeRecord(get.end, get.start, item.second)) ++torn;
        else if (uint32_t(get.start) - item.second < uint32_t(kTicks)) ++wholeReads;
      }
    }
  });
  int captured = 0;
  for (; captured < kTicks; ++captured) {
    BoardSimTick();
    if (!waitFor([&] { return b->m_framesCaptured.load() >= uint32_t(captured + 1); })) break;
  }
  const bool read = waitFor([&] { return wholeReads.load() > 0; });
  done = true;
  translator.join();
  caller.join();
  EXPECT_EQ(captured, kTicks);
  EXPECT_TRUE(read);
  EXPECT_EQ(torn.load(), 0);
  avClose(&h);
}

} // namespace

// The meters, the preview and the level tables of the input, stopped and
// recording: 576p25 v210 pictures of ffmpeg with ffmpeg's 7.1 tones on the
// eight channels. The loudness group over all four pairs reads integrated
// loudness (item 214) and true peak as ffmpeg's ebur128; the preview's
// picture is ffmpeg's last frame; while recording the reader still gets
// every frame.
class MatroxDsxMonitor : public MatroxDsxTest, public ::testing::WithParamInterface<int32_t> {};
INSTANTIATE_TEST_SUITE_P(Transport, MatroxDsxMonitor, ::testing::Values(0, 4));

TEST_P(MatroxDsxMonitor, InputFeedsTheMetersAndThePreview)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 25;   // one second at 25
  const size_t line = 1920, bytes = line * 576;
  const std::string src = "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 25 -c:v v210";
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -f rawvideo -");
  const auto sums = capturetest::framemd5("ffmpeg -nostdin -v error " + src + " -f framemd5 -");
  ASSERT_EQ(raw.size(), bytes * frames);
  ASSERT_EQ(sums.size(), size_t(frames));
  const surroundref::Surround sig = surroundref::make(m_dir, 8, 1);
  ASSERT_FALSE(std::isnan(sig.integrated));
  ASSERT_EQ(surroundref::frames(sig), frames);
  auto dev = addCardAt(0x21A04219u);   // 576p25
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterFormat1", const_cast<char*>("7.1"),
                             nullptr, 1), 0);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterMode1",
                             const_cast<char*>("integrated"), nullptr, 1), 0);
  g_devioServices.meterDelete = devioLoudnessMeterDelete;
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bytesPerLine, line);
  b->InitLoudness();
  ASSERT_NE(b->m_loudMeterB[0], nullptr);
  DFRAME* none = nullptr;
  b->PreviewQueueRemove(&none);   // a viewer asks: the preview is wanted from now on
  std::vector<SimFrame> feed = pictureFeed(raw, frames, bytes);
  for (int f = 0; f < frames; ++f) {
    feed[f].audioChannels = 8;
    for (size_t i = size_t(f) * surroundref::kFrameSamples; i < size_t(f + 1) * surroundref::kFrameSamples; ++i)
      for (size_t c = 0; c < 8; ++c) feed[f].audio.push_back(int32_t(uint32_t(uint16_t(sig.pcm[i * 8 + c])) << 16));
  }
  dev->FeedInput(1, feed);
  const int32_t transport = GetParam();
  MEDIACMD m;
  initMediaCmd(&m, transport);
  avSetMode(&h, &m);
  for (int f = 0; f < frames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesCaptured.load() >= uint32_t(f + 1); })) << f;
    if (transport == 4) {
      DFRAME* v = nullptr;
      ASSERT_TRUE(waitFor([&] { return avBufsInRecQ(&h, 1, 1) > 0; })) << f;
      ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u) << f;
      EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]) << f;
      avPutRecFrame(&h, 1, 1, v);
    } else {
      ASSERT_TRUE(waitFor([&] { return b->m_framesPreviewed.load() >= uint32_t(f + 1); })) << f;
    }
  }
  ExpectLoudnessOf(&h, b, sig, 0.1);
  DFRAME* shown = nullptr;
  ASSERT_EQ(b->PreviewQueueRemove(&shown), 0);
  ASSERT_NE(shown, nullptr);
  ASSERT_GE(shown->length, bytes);
  EXPECT_EQ(capturetest::md5Hex(shown->data, bytes), sums[size_t(frames - 1)]);
  DFrameMem(DFM_FREE, 0, 0, &shown);
  avClose(&h);
}

// A board whose preview throws once, as a fault inside the worker's pass.
class FaultingMatrox : public CKVMatrox {
public:
  using CKVMatrox::CKVMatrox;
  static std::atomic<int> s_throws;
  void* PreviewQueueAdd(DFRAME** frame, uint32_t kind) override
  {
    if (s_throws.fetch_sub(1) > 0) {
      if ((kind & 1u) && frame && *frame) DFrameMem(DFM_FREE, 0, 0, frame);   // handed over: ours to free
      throw std::runtime_error("preview fault");
    }
    return CKVMatrox::PreviewQueueAdd(frame, kind);
  }
};
std::atomic<int> FaultingMatrox::s_throws{0};

// An exception in the worker's pass is logged with its two lines and the
// worker goes on: the frames after it still reach the preview, which
// shows ffmpeg's last frame.
TEST_F(MatroxDsxTest, WorkerLogsAnExceptionAndGoesOn)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 3;
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  LogCapture log;
  MatroxKindInPlace<FaultingMatrox> kind;
  FaultingMatrox::s_throws = 1;
  auto dev = addCard();
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(dynamic_cast<FaultingMatrox*>(b), nullptr);
  DFRAME* none = nullptr;
  b->PreviewQueueRemove(&none);
  const std::vector<SimFrame> feed = pictureFeed(raw, frames);
  dev->FeedInput(1, feed);
  command(&h, 0);
  for (int f = 0; f < frames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesPreviewed.load() >= uint32_t(f + 1); })) << f;
  }
  EXPECT_EQ(b->m_workerFaults.load(), 1u);
  DFRAME* shown = nullptr;
  ASSERT_EQ(b->PreviewQueueRemove(&shown), 0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(capturetest::md5Hex(shown->data, kFrameBytes), sums[size_t(frames - 1)]);
  DFrameMem(DFM_FREE, 0, 0, &shown);
  avClose(&h);
  EXPECT_EQ(log.count("ERROR: Exception\n"), 1u);
  EXPECT_EQ(log.count("preview fault"), 1u);
  EXPECT_EQ(log.count("WARNING(DevIOMatroxThread): Exception in Matrox driver loop\n"), 1u);
}

// Open selects the video input the settings hold through item 400, which
// answers it; Close writes the board's settings back and saves the store
// (what a store closed without saving still holds afterwards), the SFP
// addresses the card's defaults where none was stored.
TEST_F(MatroxDsxTest, InputItemAndSettingsWrittenBack)
{
  addCard();
  setDword(KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", 512);
  const std::string ip = std::string(KVCFG_XJQ_INTERNAL0) + "\\" KVCFG_IPCONFIG_BRANCH;
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, ip.c_str(), "SfpTopIPAddress", const_cast<char*>("10.1.2.3"), nullptr, 1), 0);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(mx(h), nullptr);
  MEDIACMD get;
  mcmdBuildGetItem(&get, 400);
  avSetMode(&h, &get);
  EXPECT_EQ(get.value, 512);
  EXPECT_EQ(get.start, 0x3002100);
  MEDIACMD set;
  mcmdBuildSetItem(&set, 400, 256);
  avSetMode(&h, &set);
  mcmdBuildGetItem(&get, 400);
  avSetMode(&h, &get);
  EXPECT_EQ(get.value, 256);
  mcmdBuildSetItem(&set, 200, 3);   // audio input
  avSetMode(&h, &set);
  avClose(&h);
  kvCFGClose(KV_CFG_SHARED, 0);   // unsaved changes are lost here
  struct Dword {
    const char* key;
    const char* name;
    uint32_t value;
  } dwords[] = {
      {KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", 256},  {KVCFG_XJQ_INTERNAL0, "VideoOutputCurrent", 256},
      {KVCFG_XJQ_INTERNAL0, "AudioInputCurrent", 3},    {KVCFG_XJQ_INTERNAL0, "AudioOutputCurrent", 1024},
      {KVCFG_XJQ_INTERNAL0, "VideoInputAnalog", 1},     {KVCFG_XJQ_INTERNAL0, "VideoOutputAnalog", 1},
      {KVCFG_XJQ_INTERNAL0, "AllowAltCompression", 0},  {KVCFG_XJQ_ADVANCED_XJQUNC, "HDSDITransferType", 256},
      {KVCFG_XJQ_ADVANCED_XJQUNC, "UseTimeOfDayTimeCode", 0},
  };
  for (const Dword& d : dwords) {
    uint32_t v = 0xDEADu;
    EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, d.key, d.name, &v, 0), 0) << d.name;
    EXPECT_EQ(v, d.value) << d.name;
  }
  uint32_t v = 0;
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AvCodecCompression", &v, 0), 0);
  const struct {
    const char* name;
    const char* value;
  } texts[] = {{"SfpTopIPAddress", "10.1.2.3"},
               {"SfpBottomIPAddress", "10.168.100.11"},
               {"SfpSubnetMask", "255.255.255.0"},
               {"SfpGateway", ""}};
  for (const auto& t : texts) {
    char text[64] = "unset";
    uint32_t len = sizeof text;
    EXPECT_EQ(kvCFGValueString(KV_CFG_SHARED, ip.c_str(), t.name, text, &len, 0), 0) << t.name;
    EXPECT_STREQ(text, t.value) << t.name;
  }
}

// The input topology's loop-through: while stopped or recording, SDI output
// 1 sends each input frame as it arrives (ffmpeg's pictures with all eight
// channels, the pairs the board gave the output) while the host captures it
// as well; the output topology ends it.
TEST_F(MatroxDsxTest, LoopThroughSendsTheInput)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  auto dev = addCard();
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  std::vector<SimFrame> feed = pictureFeed(raw, kFrames);
  for (int f = 0; f < kFrames; ++f) {
    feed[f].audioChannels = 8;
    for (size_t s = 0; s < 1601; ++s)
      for (int c = 0; c < 8; ++c) feed[f].audio.push_back(int32_t((f << 24) | int32_t(s << 4) | c));
  }
  dev->FeedInput(1, feed);
  struct Step {
    int32_t command;
    size_t sent;   // frames output 1 has sent after the step's ticks
  } steps[] = {{0, 1}, {4, 2}, {2, 2}, {0, 3}};
  uint32_t captured = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    command(&h, s.command);
    BoardSimTick();
    if (s.command != 2) {
      ASSERT_TRUE(waitFor([&] { return b->m_framesCaptured.load() > captured; }));
      captured = b->m_framesCaptured.load();
    }
    EXPECT_EQ(dev->OutputDump(1).size(), s.sent);
  }
  EXPECT_EQ(captured, 3u);
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), 3u);
  // The input frames in order (the simulated input waits while nothing
  // captures it).
  const int fed[3] = {0, 1, 2};
  for (int t = 0; t < 3; ++t) {
    ASSERT_EQ(out[size_t(t)].video.size(), kFrameBytes);
    EXPECT_EQ(capturetest::md5Hex(out[size_t(t)].video.data(), kFrameBytes), sums[size_t(fed[t])]) << t;
    EXPECT_EQ(out[size_t(t)].audio, feed[size_t(fed[t])].audio) << t;
  }
  avClose(&h);
}

// A card with only ST 2110 connectors: the input topology reads the IP
// input, set from the stored receive flows (IGMP version of the video
// flow, each port and address its flag bits name), with no loop-through;
// the output topology sends through the IP output set from the transmit
// flows (audio with its eight channels; an address that is no IPv4 address
// is refused with a caution). Pictures flow both ways as ffmpeg's frames.
TEST_F(MatroxDsxTest, St2110ConnectorsFromTheIpFlows)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 2;
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  LogCapture log;
  auto dev = addIpCard(0x1380B21Du);
  const std::string ip = ipBranch();
  const struct {
    const char* name;
    uint32_t value;
  } numbers[] = {{"ReceiveFlags", (4u << 20) | 0xFu},
                 {"ReceiveSourcePort", 6000},
                 {"ReceiveDestinationPort", 6002},
                 {"ReceiveAudFlags0", 0xAu},
                 {"ReceiveAudDestinationPort0", 6004},
                 {"TransmitFlags", 0xFu},
                 {"TransmitSourcePort", 7000},
                 {"TransmitRemotePort", 7002},
                 {"TransmitAudFlags0", 0xAu},
                 {"TransmitAudRemotePort0", 7004},
                 {"TransmitAncFlags", 0xAu},
                 {"TransmitAncRemotePort", 7006}};
  for (const auto& n : numbers) setDword(ip.c_str(), n.name, n.value);
  const struct {
    const char* name;
    const char* value;
  } texts[] = {{"ReceiveSourceIp", "10.0.0.5"},          {"ReceiveDestinationIp", "239.1.1.1"},
               {"ReceiveAudDestinationIp0", "239.1.1.2"}, {"TransmitIp", "10.0.0.9"},
               {"TransmitDestinationIp", "239.2.2.1"},     {"TransmitAudDestinationIp0", "239.2.2.2"},
               {"TransmitAncDestinationIp", "239.2.2.3;reboot"}};
  for (const auto& t : texts)
    ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, ip.c_str(), t.name, const_cast<char*>(t.value), nullptr, 1), 0) << t.name;
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  auto topologies = dsx::DsxSimTopologies(dev->Id());
  ASSERT_EQ(topologies.size(), 1u);
  EXPECT_EQ(topologies[0].name, kMatroxPassthrough);
  EXPECT_EQ(topologies[0].streams, (std::vector<std::string>{"MyIpInput", "MyTransferToHost"}));
  EXPECT_EQ(topologies[0].callback, 1);
  struct Want {
    dsx::DsxIpConnector which;
    uint32_t igmp, sourcePort, destinationPort;
    const char *source, *destination;
    uint32_t audioFlag, channels;
  };
  auto expectSettings = [&](const Want& w) {
    SCOPED_TRACE(int(w.which));
    dsx::SMvIpConnectorSettings s;
    ASSERT_TRUE(dsx::DsxSimIpSettings(dev->Id(), w.which, &s));
    EXPECT_EQ(s.igmpMode, w.igmp);
    EXPECT_EQ(s.sourcePort, w.sourcePort);
    EXPECT_EQ(s.destinationPort, w.destinationPort);
    EXPECT_STREQ(s.sourceAddress, w.source);
    EXPECT_STREQ(s.destinationAddress, w.destination);
    EXPECT_EQ(s.audioFlag, w.audioFlag);
    EXPECT_EQ(s.channelCount, w.channels);
  };
  expectSettings({dsx::kDsxIpVideoIn, 3, 6000, 6002, "10.0.0.5", "239.1.1.1", 0, 0});
  expectSettings({dsx::kDsxIpAudioIn, 3, 0, 6004, "", "239.1.1.2", 0, 0});
  EXPECT_FALSE(dsx::DsxSimIpSettings(dev->Id(), dsx::kDsxIpAncIn, nullptr));   // no ancillary data carried
  const std::vector<SimFrame> feed = pictureFeed(raw, frames);
  dev->FeedInput(1, feed);
  for (int f = 0; f < frames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesCaptured.load() >= uint32_t(f + 1); })) << f;
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u) << f;
    EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]) << f;
    avPutRecFrame(&h, 1, 1, v);
  }
  for (int f = 0; f < frames; ++f) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, uint32_t(kFrameBytes)), 0u);
    memcpy(v->data, raw.data() + kFrameBytes * size_t(f + 2), kFrameBytes);
    v->length = uint32_t(kFrameBytes);
    v->framesLeft = 1;
    v->frameNumber = f;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    for (int p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * p), 0, &a, 1602 * 8), 0u);
      memset(a->data, 0, 1602 * 8);
      a->length = 1602 * 8;
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * p), 0, &a, 65520), 0u);
    }
  }
  command(&h, 2);
  topologies = dsx::DsxSimTopologies(dev->Id());
  ASSERT_EQ(topologies.size(), 1u);
  EXPECT_EQ(topologies[0].name, kMatroxPlayback);
  EXPECT_EQ(topologies[0].streams, (std::vector<std::string>{"MyTransferToHost", "MyIpVideoOutput"}));
  EXPECT_EQ(topologies[0].callback, 2);
  expectSettings({dsx::kDsxIpVideoOut, 0, 7000, 7002, "", "239.2.2.1", 0, 0});
  expectSettings({dsx::kDsxIpAudioOut, 0, 0, 7004, "", "239.2.2.2", 1, 8});
  expectSettings({dsx::kDsxIpAncOut, 0, 0, 7006, "", "", 0, 0});
  EXPECT_EQ(log.count("is no IPv4 address; not set"), 1u);
  for (int t = 0; t < frames; ++t) {
    ASSERT_TRUE(waitFor([&] {
      CircStatus st;
      return dev->CircStatusOf(0, &st) && st.framesProcessed + st.bufferLevel >= uint32_t(frames);
    })) << t;
    BoardSimTick();
  }
  const auto out = dev->OutputDump(1);
  ASSERT_EQ(out.size(), size_t(frames));
  for (int t = 0; t < frames; ++t)
    EXPECT_EQ(capturetest::md5Hex(out[size_t(t)].video.data(), kFrameBytes), sums[size_t(t + 2)]) << t;
  avClose(&h);
  // With the ancillary-data setting on, the input's node carries VANC and
  // its ancillary connector takes receive flow 9.
  setDword(ip.c_str(), "ReceiveAncDestinationPort", 6006);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, ip.c_str(), "ReceiveAncDestinationIp", const_cast<char*>("239.1.1.3"),
                             nullptr, 1), 0);
  setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
  h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(mx(h), nullptr);
  avSetMode(&h, &rec);
  topologies = dsx::DsxSimTopologies(dev->Id());
  ASSERT_EQ(topologies.size(), 1u);
  EXPECT_EQ(topologies[0].hostContent, 7u);
  expectSettings({dsx::kDsxIpAncIn, 3, 0, 6006, "", "239.1.1.3", 0, 0});
  avClose(&h);
}

// With the video monitor on, OpenVideo opens the display monitor for the
// board's record and every captured frame reaches it: ffmpeg's pictures.
TEST_F(MatroxDsxTest, DisplayMonitorShowsTheInput)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 3;
  const std::string raw = sourceRaw();
  const auto sums = sourceSums();
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  TestDisplayMonitor display(kFrameBytes);
  setDword("XJQ\\Advanced\\DevIO", "VideoMonitor", 1);
  auto dev = addCard();
  AvHandle* h = avOpen(1, 255, 0, nullptr, nullptr, 0, nullptr);
  CKVMatrox* b = mx(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  EXPECT_EQ(display.openedWidth, 1920);
  const std::vector<SimFrame> feed = pictureFeed(raw, frames);
  dev->FeedInput(1, feed);
  command(&h, 0);
  for (int f = 0; f < frames; ++f) {
    BoardSimTick();
    ASSERT_TRUE(waitFor([&] { return b->m_framesCaptured.load() >= uint32_t(f + 1); })) << f;
  }
  avClose(&h);
  const auto shown = display.board.shown();
  ASSERT_EQ(shown.size(), size_t(frames));
  for (int f = 0; f < frames; ++f) EXPECT_EQ(shown[size_t(f)], sums[size_t(f)]) << f;
}

namespace {

// The record each "Compression" setting gives the board, at 1920 x 1080.
TEST(MatroxDsxCompression, RowsGiveTheirRecord)
{
  constexpr uint32_t kV210 = 0x76323130u, kYuv2 = 0x32767579u, kCfhd = 0x44484643u;
  constexpr uint32_t kV210Line = 5120;   // 1920 rounded to 48, times 8/3
  const struct Case {
    uint32_t compression, bits, depth, flags, codecCode;
    uint32_t setting, code, handler, bitsAfter, depthAfter, pixelBits, lineBytes;
    int codec;
  } cases[] = {
      // CineForm: 30 and 32 are RGB depths, any other depth becomes 10.
      {4096, 8, 0, 0, 0, 4096, kCfhd, kCfhd, 8, 10, 24, kV210Line, 1},
      {4096, 10, 10, 0, 0, 4096, kCfhd, kCfhd, 10, 10, 24, kV210Line, 1},
      {4096, 8, 24, 0, 0, 4096, kCfhd, kCfhd, 8, 10, 24, kV210Line, 1},
      {4096, 8, 30, 0, 0, 4096, kCfhd, kCfhd, 8, 30, 30, 1920 * 4, 1},
      {4096, 8, 32, 0, 0, 4096, kCfhd, kCfhd, 8, 32, 32, 1920 * 4, 1},
      // 1 and 4 keep the previous code as their handler.
      {1, 10, 8, 0, 0, 1, 0x68766361u, 0x11111111u, 10, 10, 10, kV210Line, 0},
      {4, 8, 8, 0, 0, 4, 0x61766331u, 0x11111111u, 8, 8, 8, 1920 * 2, 0},
      {8, 8, 10, 0, 0, 8, 0x5F47324Au, 0x6D6A7032u, 8, 10, 10, kV210Line, 1},
      {8, 8, 8, 0, 0, 8, 0x5647324Au, 0x6D6A7032u, 8, 8, 8, 1920 * 2, 1},
      {8, 8, 32, 0, 0, 8, 0x6D6A7032u, 0x6D6A7032u, 8, 32, 32, 1920 * 4, 1},
      {16, 8, 8, 0, 0, 16, 0x6A78796Du, 0x6A78796Du, 8, 10, 16, kV210Line, 1},
      {128, 10, 10, 0x80000, 0, 128, kYuv2, 0x3130374Du, 8, 8, 24, 1920 * 2, 0},
      {128, 10, 10, 2, 0, 128, kYuv2, 0x6D706732u, 8, 8, 24, 1920 * 2, 0},
      {256, 10, 10, 0, 0, 256, 0x35327664u, 0x35327664u, 8, 8, 24, 1920 * 2, 1},
      {2048, 10, 10, 0, 0, 2048, 0x64687664u, 0x64687664u, 8, 8, 24, 1920 * 2, 1},
      {8192, 8, 8, 0, 0, 8192, kV210, kV210, 8, 10, 16, kV210Line, -1},
      // Avid codes: 10-bit ones and the 8-bit fallback; lines stay.
      {0x8003, 8, 8, 0, 0x41563130u, 0x8003, 0x41566436u, 0x41566436u, 10, 10, 24, 1234, 1},
      {0x8000, 10, 10, 0, 0x41566432u, 0x8000, 0x41566435u, 0x41566435u, 8, 8, 24, 1234, 1},
      {0x8000, 10, 10, 0, 0x12345678u, 0x8000, 0x41566436u, 0x41566436u, 8, 8, 24, 1234, 1},
      {0x20001, 8, 8, 0, 0x61703468u, 0x20001, 0x61703468u, 0x61703468u, 10, 10, 24, kV210Line, 1},
      {0x20000, 8, 8, 0, 0x12345678u, 0x20000, 0x61706368u, 0x61706368u, 10, 10, 24, kV210Line, 1},
      {0x10000, 8, 8, 0, 0, 0x10000, 0x61693136u, 0x61693136u, 10, 10, 24, kV210Line, 1},
      {0x4000, 24, 8, 0, 0, 0x4000, 0, 0, 24, 8, 24, 1920 * 3, -1},
      {0x100000, 8, 8, 0, 0, 0x100000, 0, 0, 8, 8, 32, 1920 * 4, -1},
      {0x40000, 8, 8, 0, 0, 0x40000, 0x5243464Cu, 0x5243464Cu, 8, 8, 36, 1920 * 5, -1},
      {0x40000000, 8, 8, 0, 0, 0x40000000, 0x4C313052u, 0x4C313052u, 8, 8, 32, 1920 * 4, -1},
      {0x20000000, 10, 10, 0, 0, 0x20000000, 0x30323449u, 0x30323449u, 8, 8, 12, 1920, 1},
      {0x80000000u, 8, 8, 0, 0x31637661u, 0x80000000u, 0x31637661u, 0x31637661u, 32, 32, 32, 1920 * 39 / 8, 1},
      // The depth correction of the codec file types comes first.
      {0x1000000, 10, 10, 0x80000, 0, 0x1000000, kYuv2, kYuv2, 8, 8, 16, 1920 * 2, -1},
      {8192, 8, 8, 0x10, 0, 8192, kV210, kV210, 10, 10, 16, kV210Line, -1},
      {0x7777, 8, 8, 0, 0, 0x1000000, kYuv2, kYuv2, 8, 8, 16, 1920 * 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "compression 0x" << c.compression << " depth " << std::dec
                                    << c.depth);
    const MatroxCompression r =
        MatroxCompressionOf(c.compression, c.bits, c.depth, 0x11111111u, 1234, 1920, 1080, c.flags, c.codecCode);
    EXPECT_EQ(r.setting, c.setting);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.handler, c.handler);
    EXPECT_EQ(r.bits, c.bitsAfter);
    EXPECT_EQ(r.depth, c.depthAfter);
    EXPECT_EQ(r.pixelBits, c.pixelBits);
    EXPECT_EQ(r.lineBytes, c.lineBytes);
    EXPECT_EQ(r.codec, c.codec);
  }
  // Height below 626 lines: the SD MPEG handler of row 128.
  EXPECT_EQ(MatroxCompressionOf(128, 8, 8, 0, 0, 720, 576, 0x80000, 0).handler, 0x3031446Du);
  EXPECT_TRUE(MatroxCompressionOf(2048, 8, 8, 0, 0, 1920, 1080, 0, 0).hdDvSize);
  const MatroxCompression rgb = MatroxCompressionOf(0x800000, 8, 8, 0, 0, 1920, 1080, 0, 0);
  ASSERT_TRUE(rgb.masks);
  EXPECT_EQ(rgb.mask[0], 0xFF0000u);
  EXPECT_EQ(rgb.mask[3], 0xFF000000u);
}

} // namespace
