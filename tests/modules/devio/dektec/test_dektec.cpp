// The DekTec back-end through avOpen and the av* calls on a simulated
// DekTec device: discovery and the port set-up from the detected IO
// standard, the raster it gives, and 1080i29.97 v210 capture with 16
// channels compared with ffmpeg's own v210 frames.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "boardsim.h"
#include "boardsimstore.h"
#include "capturetest.h"
#include "devio.h"
#include "displaymonitor.h"
#include "dektec.h"
#include "fakeboard.h"
#include "framemem.h"
#include "kvconfigkeys.h"
#include "kvaudioremap.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

class DekTecTest : public BoardSimStoreTest {
protected:
  // The device the back-end's process-wide scan found first: the same
  // serial in every test.
  static std::shared_ptr<Device> addDevice(uint32_t sub)
  {
    DeviceDesc d;
    d.kit = Kit::DekTec;
    d.modelId = 2154;
    d.serial = 4321;
    d.sdiInputs = 1;
    d.sdiOutputs = 1;
    d.inputSignals = {sub};
    BoardSimAdd(d);
    return BoardSimDevice(Kit::DekTec, 0);
  }
  static CDekTec* dek(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_DEKTEC) return nullptr;
    return dynamic_cast<CDekTec*>(h->videoBoards[0]);
  }
};

TEST_F(DekTecTest, SubValueTable)
{
  EXPECT_EQ(DekTecSignalOfSubValue(68), 0x1380B21Du);
  EXPECT_EQ(DekTecSignalOfSubValue(86), 0x2210903Bu);
  EXPECT_EQ(DekTecSignalOfSubValue(51), 0u);
  int sub = 0;
  EXPECT_TRUE(DekTecSubValueOfSignal(0x11A04219u, &sub));
  EXPECT_EQ(sub, 89);
  EXPECT_FALSE(DekTecSubValueOfSignal(0x12345678u, &sub));
  EXPECT_STREQ(DekTecResultName(0x1016), "DTAPI_E_NOT_FOUND");
}

TEST_F(DekTecTest, OpenConfiguresThePortFromTheDetectedStandard)
{
  struct Case {
    uint32_t sub;
    uint32_t bits;
    int32_t width, height;
    uint32_t bytesPerLine, rate, scale;
  } cases[] = {
      {68, 10, 1920, 1080, 5120, 30000, 1001},
      {86, 10, 1280, 720, 3456, 60000, 1001},
      {72, 8, 1920, 1080, 3840, 25, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    BoardSimReset();
    auto dev = addDevice(c.sub);
    uint32_t bits = c.bits;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Internal0", "Bits", &bits, 1);
    AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    CDekTec* b = dek(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_signalFormat, DekTecSignalOfSubValue(int(c.sub)));
    EXPECT_EQ(b->m_vid.bmi.width, c.width);
    EXPECT_EQ(b->m_vid.bmi.height, c.height);
    EXPECT_EQ(b->m_vid.bytesPerLine, c.bytesPerLine);
    EXPECT_EQ(b->m_vid.rate, c.rate);
    EXPECT_EQ(b->m_vid.scale, c.scale);
    EXPECT_EQ(b->m_frameRepeat, c.width == 1280 ? 2 : 1);
    EXPECT_EQ(dev->CountCalls("SetRxMode 4352"), 1);
    EXPECT_EQ(dev->CountCalls("SetIoConfig 1 1 47 " + std::to_string(c.sub)), 1);
    MEDIACMD n;
    initMediaCmd(&n, MCMD_GET_ITEM);
    n.item = 60002;
    avSetMode(&h, &n);
    EXPECT_STREQ(reinterpret_cast<const char*>(n.data), "DekTec ");
    avClose(&h);
    EXPECT_EQ(dev->CountCalls("Detach"), 1);
  }
}

// The items this board answers itself, as avSetMode gives them to a
// caller: one block per row, the fields the row names checked.
TEST_F(DekTecTest, ItemsAnswerAsTheBoardDefinesThem)
{
  auto dev = addDevice(68);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CDekTec* b = dek(h);
  ASSERT_NE(b, nullptr);
  b->m_audioMonitor = 5;
  b->m_loudValue[7] = 1234;
  b->m_curStatus->tc1 = 11;
  b->m_curStatus->ub1 = 12;
  b->m_curStatus->tc2 = 13;
  b->m_curStatus->ub2 = 14;
  const int32_t none = 0x7EEEEEEE;   // "left as the caller gave it"
  struct Case {
    const char* what;
    int32_t command, item;
    uint32_t flags, audioMask;
    int32_t speed, value, start;
    int32_t answer, wantValue, wantStart, wantEnd;
    uint32_t wantAudioMask;
    const char* text;
  } cases[] = {
      {"214 level by speed", 14, 214, 0, 0, 7, 0, 0, 1234, 1234, none, none, 3, nullptr},
      {"214 past the table: start", 14, 214, 0, 0, 40, 0, 77, 77, 77, 77, none, 3, nullptr},
      {"214 past the table, no start", 14, 214, 0, 0, 40, 0, -1, int32_t(0xEFFFEFFFu), int32_t(0xEFFFEFFFu), -1, none,
       3, nullptr},
      {"225 masks", 14, 225, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 5, 0xFFFF, nullptr},
      {"228 monitor pair", 14, 228, 0, 0, 0, 0, 0, 5, 5, 0xFFFF, none, 0, nullptr},
      {"602 reference", 14, 602, 0, 0, 0, 0, 0, 2, 2, 3, none, 0, "Unknown"},
      {"730", 14, 730, 0, 0, 0, 9, 0, 1, 1, 5, none, 0, nullptr},
      {"900 signal", 14, 900, 0, 0, 0, 0, 0, int32_t(0x1380B21Du), int32_t(0x1380B21Du), 83, none, 0, nullptr},
      {"1028", 14, 1028, 0, 0, 0, 0, 0, 1, 1, int32_t(0x1380B21Du), none, 0, nullptr},
      {"1029", 14, 1029, 0, 0, 0, 0, 0, 0, 0, int32_t(0x1380B21Du), none, 0, nullptr},
      {"1039 timecodes", 14, 1039, 0, 0, 0, 0, 0, 11, 11, 12, int32_t(b->tcType()), 14, nullptr},
      {"1041 none", 14, 1041, 0x570, 0, 0, 5, 5, -1, -1, -1, -1, 0xFFFFFFFFu, nullptr},
      {"60002 name", 14, 60002, 0, 0, 0, 0, 0, 1, 1, none, none, 0, "DekTec "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEDIACMD m;
    initMediaCmd(&m, c.command);
    m.item = c.item;
    m.flags = c.flags;
    m.audioMask = c.audioMask;
    m.speed = c.speed;
    m.value = c.value;
    m.start = c.start;
    m.end = none;
    if (c.wantStart == none) m.start = none;
    if (c.start == 77 || c.start == -1) m.start = c.start;
    EXPECT_EQ(int32_t(avSetMode(&h, &m)), c.answer);
    EXPECT_EQ(m.value, c.wantValue);
    if (c.wantStart != none) {
      EXPECT_EQ(m.start, c.wantStart);
    }
    if (c.wantEnd != none) {
      EXPECT_EQ(m.end, c.wantEnd);
    }
    if (c.wantAudioMask) {
      EXPECT_EQ(m.audioMask, c.wantAudioMask);
    }
    if (c.text) {
      EXPECT_STREQ(reinterpret_cast<const char*>(m.data), c.text);
    }
  }
  // 727 before the library's own limit on what callers see.
  {
    MEDIACMD m;
    initMediaCmd(&m, 14);
    m.item = 727;
    b->SetMode(&m);
    EXPECT_EQ(m.value, int32_t(b->m_encodeFormat));
    EXPECT_EQ(m.start, 0x124E21F7);
  }
  // 731: the record format's offer, the selection set, the depth's word.
  MEDIACMD m;
  initMediaCmd(&m, 15);
  m.item = 731;
  m.value = 0x8000;
  b->m_encodeFormat = 4;
  avSetMode(&h, &m);
  EXPECT_EQ(m.value, 0x8000);
  EXPECT_EQ(m.start, 0x8080);
  EXPECT_EQ(m.speed, b->m_bits == 10 ? 8192 : 0x1000000);
  initMediaCmd(&m, 15);
  m.item = 731;
  m.value = 1;
  avSetMode(&h, &m);
  EXPECT_EQ(m.value, 0x8000) << "type 4 selects its own compression when none of its own is chosen";
  b->m_encodeFormat = 0x400000;
  initMediaCmd(&m, 14);
  m.item = 731;
  avSetMode(&h, &m);
  EXPECT_EQ(uint32_t(m.start), 0x1010B90u & ~0x300u);
  // 722: the layout choice of 10-bit v210 rows.
  b->m_encodeFormat = 0x10000000;
  b->m_bits = 8;
  initMediaCmd(&m, 14);
  m.item = 722;
  avSetMode(&h, &m);
  EXPECT_EQ(m.start, 2);
  EXPECT_EQ(b->m_bits, 10u);
  // Frame hands the status out with the answer's number and no pointer of ours.
  AvFrameStatus st{};
  b->m_curStatus->ancillary = reinterpret_cast<uint8_t*>(b);
  b->m_curStatus->ancillaryLength = 9;
  const int32_t n = b->Frame(&st, nullptr, 0);
  EXPECT_EQ(st.frameNumber, n);
  EXPECT_EQ(st.tc1, 11u);
  const uint8_t* anc = st.ancillary;   // a packed member: read, not bound
  EXPECT_EQ(anc, nullptr);
  EXPECT_EQ(st.ancillaryLength, 0u);
  b->m_curStatus->ancillary = nullptr;
  b->m_curStatus->ancillaryLength = 0;
  avClose(&h);
}

TEST_F(DekTecTest, NoDeviceLeftAfterSkipBoards)
{
  addDevice(68);
  g_devioSettings.skipBoards = 1;
  CDekTec b(0);
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
  CDekTec high(16);
  EXPECT_EQ(high.Open(1, 0, 16, nullptr), -1);
}

dtapi::DtMxAncPacket packet(uint8_t did, uint8_t sdid, uint8_t dc, int line)
{
  dtapi::DtMxAncPacket p;
  p.did = did;
  p.sdid = sdid;
  p.dc = dc;
  p.line = line;
  for (int k = 0; k < dc; ++k) p.udw[k] = uint16_t(0x200 | (k + 1));
  return p;
}

// The audio record's buffer and the system record's largest frame hold one
// frame's sound (bytes a second over the frame rate), worked out in 64
// bits: bytes a second times the rate does not fit 32 bits.
TEST_F(DekTecTest, OpenAudioSizesOneFrameOfSound)
{
  // 32-bit samples of a pair: 384,000 bytes a second.
  struct Row {
    uint32_t sub, bytes;
  } rows[] = {{68, 12812}, {67, 15360}, {54, 6400}, {58, 6406}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sub);
    BoardSimReset();
    addDevice(row.sub);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CDekTec* b = dek(h);
    ASSERT_NE(b, nullptr);
    XJQAUDIO aud{};
    ASSERT_EQ(avGetInfo(&h, 3, 0, &aud), 0u);
    EXPECT_EQ(aud.wfx.avgBytesPerSec, 384000u);
    EXPECT_EQ(aud.wfx.channels, 16);
    EXPECT_EQ(aud.suggestedBufferSize, row.bytes);
    EXPECT_EQ(b->m_sys.largestFrame, row.bytes + b->m_vid.suggestedBufferSize);
    avClose(&h);
  }
}

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The caption area: the chosen caption with its data bytes, then the ST 436
// element of each packet with its padding.
TEST_F(DekTecTest, CaptionAreaLayout)
{
  struct Case {
    uint8_t did, sdid, dc;
    int line;
    size_t length;
    uint32_t flags;
    uint8_t wrap;
    size_t pad;
  } cases[] = {
      {0x61, 1, 71, 9, 78, 0x21000, 1, 2},
      {0x61, 1, 73, 9, 80, 0x21000, 1, 0},
      {0x43, 2, 10, 600, 17, 0x22000, 2, 3},
      {0x41, 5, 4, 9, 4, 0x20000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.dc));
    const dtapi::DtMxAncPacket p = packet(c.did, c.sdid, c.dc, c.line);
    std::vector<uint8_t> area(8192, 0xEE);
    uint32_t flags = 0;
    const dtapi::DtMxAncPacket* chosen = nullptr;
    const size_t L = DekTecCaptionArea(&p, 1, 1080, area.data(), area.size(), &flags, &chosen);
    EXPECT_EQ(L, c.length);
    EXPECT_EQ(flags, c.flags);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(area[size_t(k)], 0x80);
    if (c.length > 4) {
      EXPECT_EQ(area[4], c.did);
      EXPECT_EQ(area[6], c.dc);
      EXPECT_EQ(area[7], 1);
      EXPECT_EQ(area[6 + c.dc], c.dc);
    }
    const uint8_t* b = area.data() + L;
    const size_t payload = size_t(c.dc) + 3;
    EXPECT_EQ(be16(b), 2 + 14 + payload + c.pad);
    EXPECT_EQ(be16(b + 2), 1u);
    const uint8_t* e = b + 4;
    EXPECT_EQ(be16(e), uint32_t(c.line));
    EXPECT_EQ(e[2], c.wrap);
    EXPECT_EQ(e[3], 7);
    EXPECT_EQ(be16(e + 4), payload);
    EXPECT_EQ(e[14], c.did);
    EXPECT_EQ(e[15], c.sdid);
    EXPECT_EQ(e[16], c.dc);
    EXPECT_EQ(e[17], 1);
    for (size_t k = 0; k < c.pad; ++k) EXPECT_EQ(e[17 + c.dc + k], 0) << k;
    EXPECT_EQ(e[17 + c.dc + c.pad], 0xEE);
  }
}

// ffmpeg's v210 frames of a 1080i29.97 source fed to the input with 16
// channels of sound: the recorded pictures have ffmpeg's framemd5 sums and
// every pair holds its two channels bit for bit.
TEST_F(DekTecTest, RecordsV210And16Channels)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 5;
  const std::string src = "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v " + std::to_string(frames) +
                          " -c:v v210";
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -f rawvideo -");
  const std::vector<std::string> sums = capturetest::framemd5("ffmpeg -nostdin -v error " + src + " -f framemd5 -");
  const size_t frameBytes = 5120u * 1080u;
  ASSERT_EQ(raw.size(), frameBytes * frames);
  ASSERT_EQ(sums.size(), size_t(frames));

  auto dev = addDevice(68);
  uint32_t bits = 10;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Internal0", "Bits", &bits, 1);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CDekTec* b = dek(h);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bmi.compression, 0x76323130u);

  const size_t samples = 1601;
  std::vector<SimFrame> feed(frames);
  for (int f = 0; f < frames; ++f) {
    feed[f].video.assign(raw.begin() + long(frameBytes * f), raw.begin() + long(frameBytes * (f + 1)));
    feed[f].audioChannels = 16;
    feed[f].audio.resize(samples * 16);
    for (size_t i = 0; i < samples; ++i)
      for (int ch = 0; ch < 16; ++ch) feed[f].audio[i * 16 + ch] = int32_t((f * 100000 + int(i) * 16 + ch) << 8);
  }
  dev->FeedInput(1, feed);
  // CEA-708 on line 9 of the first frame.
  dtapi::DtapiSimFeedAnc(4321, {{packet(0x61, 1, 71, 9)}});

  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  rec.flags = 0x40;
  rec.value = 100;
  avSetMode(&h, &rec);
  EXPECT_EQ(b->m_startFrame, 100);
  for (int f = 0; f < frames; ++f) {
    const uint32_t before = b->m_framesReceived.load();
    BoardSimTick();
    // The matrix thread hands each tick's frame over; bounded wait.
    ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_framesReceived.load() != before; }, std::chrono::seconds(30)))
        << f;
    // Once counted, the picture and all its sound are already queued.
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u) << f;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->frameNumber, 100 + f);
    EXPECT_EQ(v->captionLength, f == 0 ? 78u : 0u);
    EXPECT_EQ(v->captionFlags, f == 0 ? 0x21000u : 0u);
    EXPECT_EQ(capturetest::md5Hex(v->data, v->length), sums[size_t(f)]) << f;
    avPutRecFrame(&h, 1, 1, v);
    for (int p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * p), 0, &a), 0u) << p;
      ASSERT_EQ(a->length, samples * 8);
      const int32_t* s = reinterpret_cast<const int32_t*>(a->data);
      bool exact = true;
      for (size_t i = 0; i < samples && exact; ++i)
        exact = s[2 * i] == feed[f].audio[i * 16 + size_t(2 * p)] && s[2 * i + 1] == feed[f].audio[i * 16 + size_t(2 * p + 1)];
      EXPECT_TRUE(exact) << "frame " << f << " pair " << p;
      avPutRecFrame(&h, 3u << (2 * p), 0, a);
    }
  }
  avClose(&h);
}

// With the display monitor open (item 64000), every received frame reaches
// it, stopped or recording, and the latest picture waits in the preview;
// only recorded frames are queued for avGetRecFrame. Each pair's peak word
// follows its received sound. Pictures are ffmpeg's 1080i29.97 v210
// frames, compared by framemd5.
TEST_F(DekTecTest, MonitorPreviewAndMetersSeeEveryFrame)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const int frames = 4, stopped = 2;
  const std::string src = "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v " + std::to_string(frames) +
                          " -c:v v210";
  const std::string raw = lumrixtest::runBytes("ffmpeg -nostdin -v error " + src + " -f rawvideo -");
  const std::vector<std::string> sums = capturetest::framemd5("ffmpeg -nostdin -v error " + src + " -f framemd5 -");
  const size_t frameBytes = 5120u * 1080u;
  ASSERT_EQ(raw.size(), frameBytes * frames);
  ASSERT_EQ(sums.size(), size_t(frames));

  TestDisplayMonitor display(frameBytes);
  auto dev = addDevice(68);
  uint32_t bits = 10;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Internal0", "Bits", &bits, 1);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CDekTec* b = dek(h);
  ASSERT_NE(b, nullptr);
  openDisplayMonitor(h);
  ASSERT_EQ(b->m_videoMonitorHandle, &display.handle);
  EXPECT_EQ(display.openedWidth, 1920);
  DFRAME* none = nullptr;
  b->PreviewQueueRemove(&none);   // a viewer asks: the preview is wanted from now on

  const size_t samples = 1601;
  std::vector<SimFrame> feed(frames);
  for (int f = 0; f < frames; ++f) {
    feed[f].video.assign(raw.begin() + long(frameBytes * f), raw.begin() + long(frameBytes * (f + 1)));
    feed[f].audioChannels = 16;
    feed[f].audio.resize(samples * 16);
    // Each channel at its own level, rising by frame, sign alternating.
    for (size_t i = 0; i < samples; ++i)
      for (int ch = 0; ch < 16; ++ch)
        feed[f].audio[i * 16 + size_t(ch)] =
            int32_t(((i & 1) ? -1 : 1) * (500 * (f + 1) + 700 * ch + int(i % 89))) * 65536;
  }
  dev->FeedInput(1, feed);

  MEDIACMD m;
  initMediaCmd(&m, 0);
  avSetMode(&h, &m);
  std::vector<std::string> recorded;
  auto tickOne = [&](int f) {
    const uint32_t before = b->m_framesReceived.load();
    BoardSimTick();
    ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_framesReceived.load() != before; }, std::chrono::seconds(30)))
        << f;
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      recorded.push_back(capturetest::md5Hex(v->data, v->length));
      avPutRecFrame(&h, 1, 1, v);
    }
    for (int p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      while (avGetRecFrame(&h, 3u << (2 * p), 0, &a) == 0 && a) avPutRecFrame(&h, 3u << (2 * p), 0, a);
    }
  };
  for (int f = 0; f < stopped; ++f) ASSERT_NO_FATAL_FAILURE(tickOne(f));
  EXPECT_TRUE(recorded.empty()) << "stopped: nothing queued for the caller";
  DFRAME* last = nullptr;
  ASSERT_EQ(b->PreviewQueueRemove(&last), 0);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(capturetest::md5Hex(last->data, frameBytes), sums[size_t(stopped - 1)]);
  DFrameMem(DFM_FREE, 0, 0, &last);

  initMediaCmd(&m, 4);
  avSetMode(&h, &m);
  for (int f = stopped; f < frames; ++f) ASSERT_NO_FATAL_FAILURE(tickOne(f));
  EXPECT_EQ(display.board.shown(), sums);
  EXPECT_EQ(recorded, std::vector<std::string>(sums.begin() + stopped, sums.end()));
  ASSERT_EQ(b->PreviewQueueRemove(&last), 0);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(capturetest::md5Hex(last->data, frameBytes), sums.back());
  DFrameMem(DFM_FREE, 0, 0, &last);
  for (int p = 0; p < 8; ++p) {
    uint32_t peak[2] = {0, 0};
    for (size_t i = 0; i < samples; ++i)
      for (int c = 0; c < 2; ++c) {
        const int32_t s = feed.back().audio[i * 16 + size_t(2 * p + c)] >> 16;
        peak[c] = std::max(peak[c], uint32_t(s < 0 ? -s : s));
      }
    EXPECT_EQ(uint32_t(b->m_pairLevelA[p]), KvAudioLevelWord(peak[0]) | (KvAudioLevelWord(peak[1]) << 16)) << p;
  }
  openDisplayMonitor(h, 0);
  avClose(&h);
}

// The device pulled out while recording: the matrix process reports it
// once (the skip line), no frame follows, item 417 falls back to the
// stored format, the frames already queued are still read, the close is
// clean and the next open finds no DekTec device.
TEST_F(DekTecTest, VanishedDeviceStopsTheFramesAndClosesClean)
{
  LogCapture log;
  auto dev = addDevice(68);
  AvHandle* h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  CDekTec* b = dek(h);
  ASSERT_NE(b, nullptr);
  const size_t frameBytes = size_t(b->m_vid.bytesPerLine) * size_t(b->m_vid.bmi.height);
  std::vector<SimFrame> feed(3);
  for (SimFrame& f : feed) {
    f.video.assign(frameBytes, 0x10);
    f.audioChannels = 2;
    f.audio.assign(1601 * 2, 0);
  }
  dev->FeedInput(1, feed);
  MEDIACMD rec;
  initMediaCmd(&rec, 4);
  avSetMode(&h, &rec);
  BoardSimTick();
  ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_framesReceived.load() >= 1u; }, std::chrono::seconds(30)));
  dev->Vanish();
  BoardSimTick();
  const std::string skipped = "frame status (7=DEV_DISCONNECTED) is not OK => skipping frame";
  ASSERT_TRUE(lumrixtest::waitFor([&] { return log.count(skipped) == 1; }, std::chrono::seconds(30)));
  BoardSimTick();
  MEDIACMD g;
  initMediaCmd(&g, MCMD_GET_ITEM);
  g.item = 417;
  avSetMode(&h, &g);
  EXPECT_EQ(uint32_t(g.value), 0x1380B21Du);
  EXPECT_GE(log.count("DecTecError: DTAPI_E_DEVICE"), 1u);
  EXPECT_EQ(b->m_framesReceived.load(), 1u);
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetRecFrame(&h, 1, 1, &v), 0u);
  avPutRecFrame(&h, 1, 1, v);
  EXPECT_NE(avGetRecFrame(&h, 1, 1, &v), 0u);
  avClose(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(dev->CountCalls("Detach"), 1);
  EXPECT_EQ(log.count(skipped), 1u);
  h = avOpen(1, 3, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(dek(h), nullptr);
  if (h) avClose(&h);
}

} // namespace
