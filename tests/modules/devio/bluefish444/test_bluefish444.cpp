// The Bluefish back-end through avOpen and its board operations, with
// simulated cards.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <string>
#include <sstream>
#include <vector>

#include <openssl/evp.h>

#include "bluefish444.h"
#include "bluevelvet.h"
#include "boardsim.h"
#include "capturetest.h"
#include "previewthumb.h"
#include "codecdecode.h"
#include "devio.h"
#include "deviocodec.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "displaymonitor.h"
#include "fakescope.h"
#include "fakeboard.h"
#include "kvaudioltc.h"
#include "kvcaption.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvlist.h"
#include "mediacmd.h"
#include "programrun.h"
#include "tcconv.h"
#include "toolrun.h"
#include "vclock.h"
#include "vclockcmd.h"

using namespace boardsim;
using namespace lumrixtest;

namespace {

const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

// Picture n of ffmpeg's raw pictures, as the card is fed it (one block copy,
// not a checked call a byte).
FrameBytes pictureOf(const std::string& raw, size_t n, size_t bytes)
{
  const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + n * bytes;
  return std::vector<uint8_t>(p, p + bytes);
}

std::string md5Hex(const uint8_t* p, size_t n)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(p, n, d, &len, EVP_md5(), nullptr) != 1) return "";
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    snprintf(hex, sizeof hex, "%02x", d[i]);
    out += hex;
  }
  return out;
}

// Milliseconds of the farm's stepped clock at 29.97 frames a second.
uint32_t farmMs(void*) { return 1000000u + (uint32_t)(BoardSimNow() * 1001 / 30); }

class BlueFishTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    unsetenv("LUMRIX_BOARDSIM");
    BoardSimReset();
    BlueSimReset();
    BlueFishRegistryReset();
    g_devioSettings.skipBoards = 0;
    setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 16);
    m_handles = BlueSimLiveHandles();
  }
  void TearDown() override
  {
    EXPECT_EQ(BlueSimLiveHandles(), m_handles) << "driver objects left alive";
    for (uint32_t e = 0; e < kBlueUsageEntries; ++e) EXPECT_EQ(g_blueFishShared.usage[e], 0u) << "card " << e;
    BoardSimReset();
    BlueFishRegistryReset();
    DevioStoreTest::TearDown();
  }
  // reference: the signal on the card's reference input (0: none).
  static int addCard(uint32_t product, std::map<std::string, int64_t> features = {}, int in = 0, int out = 0,
                     uint32_t reference = 0)
  {
    DeviceDesc d;
    d.referenceInput = reference != 0;
    d.referenceSignal = reference;
    d.kit = Kit::Bluefish;
    d.modelId = product;
    d.serial = 1000 + product;
    d.driver[0] = 6;
    d.sdiInputs = in;
    d.sdiOutputs = out;
    // The farm clock is stepped by hand here: a worker's interval wait
    // gives up soon instead of holding Close for the default 2 s.
    features.emplace("sync.timeout.ms", 30);
    d.features = std::move(features);
    return BoardSimAdd(d);
  }
  static AvHandle* open(uint32_t board) { return avOpen(1, 0, board, nullptr, nullptr, 0, nullptr); }
  // A fresh card stepped by hand, 1080i29.97 10-bit with 32-bit sound,
  // opened with every sound channel.
  static AvHandle* openMappedCard(uint32_t product, int in, int out)
  {
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(product, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, in, out);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
    return avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  }
  // ffmpeg's rgb24 and bgr24 of one 1080 testsrc2 picture, and a card of
  // 24-bit RGB (memory format 9) at 1080i 29.97 opened with `audio`, its
  // threads stopped. *b stays null when either fails.
  static void openRgb24(uint32_t audio, std::string* rgb, std::string* bgr, AvHandle** h, CBlueFish444** b)
  {
    *b = nullptr;
    const std::string src = "ffmpeg -v error -f lavfi -i testsrc2=s=1920x1080:r=30 -frames:v 1 -f rawvideo -pix_fmt ";
    *rgb = runBytes(src + "rgb24 -"), *bgr = runBytes(src + "bgr24 -");
    ASSERT_EQ(rgb->size(), 1920u * 1080 * 3);
    ASSERT_EQ(bgr->size(), rgb->size());
    addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", 32);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 24);
    *h = avOpen(1, audio, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(bf(*h), nullptr);
    ASSERT_EQ(bf(*h)->m_memoryFormat, 9u);
    bf(*h)->StopThreads();
    *b = bf(*h);
  }
  // A fresh card stepped by hand, set up for a codec row.
  static void codecCard(uint32_t compression, uint32_t bits, uint32_t codec, uint32_t signalFormat)
  {
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "AvCodecCompression", codec);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signalFormat);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", bits);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", compression);
  }
  // A 10-bit board of the format and compression, every sound channel
  // opened, its worker threads held (the test steps it).
  static AvHandle* openHeld(uint32_t signalFormat, uint32_t compression)
  {
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signalFormat);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", compression);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    if (CBlueFish444* b = bf(h)) b->m_threadsHeld = true;
    return h;
  }
  static CBlueFish444* bf(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_BLUEFISH) return nullptr;
    return dynamic_cast<CBlueFish444*>(h->videoBoards[0]);
  }
  static void close(AvHandle*& h)
  {
    if (h) avClose(&h);
    h = nullptr;
  }
  // Record passes by hand, each one interval's frame.
  static void recordPasses(CBlueFish444* b, int passes, const std::function<void(int)>& beforePass = nullptr)
  {
    for (int pass = 0; pass < passes; ++pass) {
      if (beforePass) beforePass(pass);
      EXPECT_EQ(b->TransferRecordFrame(), 2) << "pass " << pass;
    }
  }
  // Feeds `count` 1080i frames to input 1 (picture bytes n + 1, samples
  // 16-channel sound of 32-bit samples that sound(n, samples) fills), starts
  // the capture in record and runs eight record passes by hand.
  // A picture callback fills frame n's picture instead.
  static void recordFedFrames(CBlueFish444* b, size_t count, uint32_t samples,
                              const std::function<void(size_t, std::vector<int32_t>&)>& sound,
                              const std::function<void(size_t, FrameBytes&)>& picture = nullptr, uint32_t mode = 9,
                              const std::function<void(int)>& beforePass = nullptr)
  {
    b->StopThreads();
    b->m_threadRun = 1;
    std::vector<SimFrame> frames(count);
    for (size_t n = 0; n < frames.size(); ++n) {
      if (picture) picture(n, frames[n].video);
      else frames[n].video.assign(5120 * 1080, (uint8_t)(n + 1));
      frames[n].audio.assign(samples * 16, 0);
      sound(n, frames[n].audio);
      frames[n].hasVpid = true;
      frames[n].vpid[0] = kBlueSimModeTag | mode;
    }
    BoardSimDevice(Kit::Bluefish, 0)->FeedInput(1, frames);
    ASSERT_EQ(b->HwStartRecord(), 0);
    b->m_transportMode = 3;
    recordPasses(b, 8, beforePass);
  }
  // Hands each recorded picture to check(v) and frees it; answers how many came.
  template <class Check>
  static size_t eachRecordedPicture(AvHandle*& h, Check check)
  {
    size_t pictures = 0;
    for (DFRAME* v = nullptr; avGetRecFrame(&h, 1, 1, &v) == 0 && v; v = nullptr) {
      ++pictures;
      check(v);
      avFreeFrame(&h, 1, 1, v);
    }
    return pictures;
  }
  // Eight frames of input (24-bit RGB, memory format 9) recorded in six
  // passes by hand: at least three pictures come, each want to the byte.
  static void recordsAs(AvHandle*& h, CBlueFish444* b, const FrameBytes& input, const std::string& want)
  {
    b->m_threadRun = 1;
    std::vector<SimFrame> frames(8);
    for (SimFrame& f : frames) {
      f.video = input;
      f.hasVpid = true;
      f.vpid[0] = kBlueSimModeTag | 9;
    }
    BoardSimDevice(Kit::Bluefish, 0)->FeedInput(1, frames);
    ASSERT_EQ(b->HwStartRecord(), 0);
    b->m_transportMode = 3;
    recordPasses(b, 6);
    EXPECT_GE(eachRecordedPicture(h,
                                  [&](const DFRAME* v) {
                                    ASSERT_EQ(v->length, want.size());
                                    EXPECT_TRUE(std::equal(want.begin(), want.end(),
                                                           reinterpret_cast<const char*>(v->data)));
                                  }),
              3u);
    b->m_threadRun = 0;
  }
  int m_handles = 0;
};

TEST_F(BlueFishTest, NoCardNoBoard)
{
  CBlueFish444 b(0);
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
  AvHandle* h = open(0);
  EXPECT_EQ(bf(h), nullptr);
  close(h);
}

// One 2-in 2-out card: boards 0 and 1 take its two channels, board 2 has no
// channel; closing one frees only its own channel.
TEST_F(BlueFishTest, ChannelsOfOneCard)
{
  addCard(6);
  AvHandle* h0 = open(0);
  AvHandle* h1 = open(1);
  ASSERT_NE(bf(h0), nullptr);
  ASSERT_NE(bf(h1), nullptr);
  EXPECT_EQ(bf(h0)->m_channelOnBoard, 0);
  EXPECT_EQ(bf(h1)->m_channelOnBoard, 1);
  EXPECT_EQ(bf(h0)->m_boardId, 1u);
  EXPECT_TRUE(bf(h0)->HasInput());
  EXPECT_NE(bf(h0)->OutputHandle(0), nullptr);
  EXPECT_EQ(g_blueFishShared.usage[0], 2u);

  CBlueFish444 third(2);
  EXPECT_EQ(third.Open(1, 0, 2, nullptr), -1);
  EXPECT_EQ(g_blueFishShared.usage[0], 2u);

  // Closing board 0 leaves board 1's channel counted: a new board takes
  // the freed channel, not a second hold of board 1's.
  close(h0);
  EXPECT_EQ(g_blueFishShared.usage[0], 1u);
  AvHandle* again = open(0);
  ASSERT_NE(bf(again), nullptr);
  EXPECT_EQ(bf(again)->m_channelOnBoard, 1);
  EXPECT_EQ(g_blueFishShared.usage[0], 2u);
  close(again);
  close(h1);
}

TEST_F(BlueFishTest, SecondCardOnlyWithUseBothBoardChannels)
{
  addCard(6);
  addCard(6);
  for (uint32_t both : {0u, 1u}) {
    SCOPED_TRACE(both);
    setDword(kUnc, "UseBothBoardChannels", both);
    AvHandle* h[3] = {open(0), open(1), nullptr};
    ASSERT_NE(bf(h[0]), nullptr);
    ASSERT_NE(bf(h[1]), nullptr);
    h[2] = open(2);
    if (both) {
      ASSERT_NE(bf(h[2]), nullptr);
      EXPECT_EQ(bf(h[2])->m_boardId, 2u);
      EXPECT_EQ(bf(h[2])->m_channelOnBoard, 0);
    } else {
      EXPECT_EQ(bf(h[2]), nullptr);
    }
    for (AvHandle*& x : h) close(x);
  }
}

// Channel counts by product id, or from property 113 for other products.
TEST_F(BlueFishTest, ChannelCountsByProduct)
{
  struct Case {
    uint32_t product;
    std::map<std::string, int64_t> features;
    int outputs, inputs;
  } cases[] = {{6, {}, 2, 2},   {9, {}, 4, 1},  {11, {}, 1, 3},           {27, {}, 0, 8},
               {28, {}, 8, 0},  {26, {}, 4, 4}, {40, {{"streaminfo", 0x24}}, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(c.product, c.features);
    CBlueFish444 b(0);
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    EXPECT_EQ(b.m_outputsCounted, c.outputs);
    EXPECT_EQ(b.m_inputsCounted, c.inputs);
    EXPECT_EQ(b.HasInput(), c.inputs > 0);
    EXPECT_EQ(b.OutputHandle(0) != nullptr, c.outputs > 0);
    // A missing direction locks its commands.
    EXPECT_EQ(b.IsPlayFlagsSet(), c.outputs > 0 ? 1 : 0);
    EXPECT_EQ(b.IsRecordFlagsSet(), c.inputs > 0 ? 1 : 0);
    b.Close();
  }
}

TEST_F(BlueFishTest, SettingsReadAndWrittenBack)
{
  addCard(6);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioOffsetMs", 300);
  setDword(KVCFG_XJQ_INTERNAL0 , "SignalFormat", 0xFFFFFFFFu);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  EXPECT_EQ(b.m_audioOffsetMs, 0);
  EXPECT_EQ(b.m_signalFormat, g_devioSettings.defaultSignalFormat ? g_devioSettings.defaultSignalFormat : 0x1120421Du);
  EXPECT_EQ(b.m_maxPlayBuffers, 0);
  struct Back {
    const char* key;
    const char* name;
    uint32_t value;
  } back[] = {{kUnc, "UseBothBoardChannels", 0}, {kUnc, "DisableTC", 0},  {kUnc, "FrameAtOnce", 1},
              {kUnc, "ForceSecondBoard", 0},     {KVCFG_XJQ_INTERNAL0, "AudioBits", 16},
              {KVCFG_XJQ_INTERNAL0, "UseFieldDup", 1}, {KVCFG_XJQ_INTERNAL0, "Eye3DConfig", 0x100000},
              {kUnc, "AlphaChromaSource", 1},    {KVCFG_XJQ_INTERNAL0, "AlphaChromaSource", 1},
              {kUnc, "DisableDualLinkOut", 0},   {kUnc, "ForceVTRTC", 1}};
  for (const Back& w : back) {
    uint32_t v = 0xDEAD;
    EXPECT_TRUE(getDword(w.key, w.name, &v)) << w.name;
    EXPECT_EQ(v, w.value) << w.name;
  }
  b.Close();

  setDword(KVCFG_XJQ_INTERNAL0, "AudioOffsetMs", (uint32_t)-250);
  CBlueFish444 c(0);
  ASSERT_EQ(c.Open(1, 0, 0, nullptr), 0);
  EXPECT_EQ(c.m_audioOffsetMs, -250);
  c.Close();
}

// A failed open gives its card's channel back.
TEST_F(BlueFishTest, FailedOpenGivesBackItsChannel)
{
  const int id = addCard(6);
  BoardSimDevice(Kit::Bluefish, 0)->Vanish();
  {
    CBlueFish444 b(0);
    EXPECT_NE(b.Open(1, 0, 0, nullptr), 0);
  }
  EXPECT_EQ(g_blueFishShared.usage[0], 0u);
  (void)id;
  // A card that answers the count but refuses every attach afterwards.
  BoardSimReset();
  BlueFishRegistryReset();
  addCard(6);
  BoardSimDevice(Kit::Bluefish, 0)->VanishAfterCalls(2);  // the two attach/detach of the count
  {
    LogCapture log;
    CBlueFish444 b(0);
    EXPECT_EQ(b.Open(1, 0, 0, nullptr), -4);
    EXPECT_EQ(log.count("No BlueFish 444 devices found"), 1u);
    EXPECT_EQ(g_blueFishShared.usage[0], 0u);
  }
}

TEST_F(BlueFishTest, CardNames)
{
  struct Case {
    int type;
    const char* name;
  } cases[] = {{9, "Epoch 2K"}, {26, "Epoch 2K Ultra"}, {33, "Super Nova"}, {39, "Kronos K8"}, {40, "unchanged"}};
  for (const Case& c : cases) {
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(6, {{"cardtype", c.type}});
    CBlueFish444 b(0);
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    char buf[64] = "unchanged";
    b.CardNameOf(buf);
    EXPECT_STREQ(buf, c.name) << c.type;
    EXPECT_EQ(b.m_cardClass, 2);
    b.Close();
  }
}

TEST_F(BlueFishTest, SerialPort)
{
  struct Case {
    int type;
    int opens;
    int port;
  } cases[] = {{7, 1, 2}, {8, 0, -1}, {33, 1, 3}, {26, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    BoardSimReset();
    BlueFishRegistryReset();
    const int id = addCard(6, {{"cardtype", c.type}});
    // A port above 3 reads as 0.
    setDword(KVCFG_XJQ_INTERNAL0, "onboardserialport", c.type == 26 ? 7 : 3);
    CBlueFish444 b(0);
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    EXPECT_EQ(b.ComOpen(), c.opens);
    EXPECT_EQ(b.m_serialPort, c.port);
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    EXPECT_EQ(dev->CountCalls("bfcSetCardProperty32 76="), c.type == 7 || !c.opens ? 0 : 1);
    if (c.opens) {
      const uint8_t cmd[] = {0x20, 0x01, 0x21};
      EXPECT_EQ(b.ComWrite(cmd, 3), 3);
      EXPECT_EQ(BlueSimSerialSent(id, (uint32_t)c.port), std::vector<uint8_t>(cmd, cmd + 3));
      std::vector<uint8_t> reply = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
      BlueSimSerialFeed(id, (uint32_t)c.port, reply);
      uint8_t buf[4] = {};
      EXPECT_EQ(b.ComRead(buf, 4, 0), 4);
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(reply.begin(), reply.begin() + 4));
      EXPECT_EQ(b.ComFlush(0, 0), 6);  // the rest discarded
      EXPECT_EQ(b.ComRead(buf, 4, 0), 0);
    }
    b.Close();
  }
}

// The card pulled while open: Close still gives everything back.
TEST_F(BlueFishTest, CardVanishingThenClose)
{
  addCard(26);
  AvHandle* h = open(0);
  ASSERT_NE(bf(h), nullptr);
  BoardSimDevice(Kit::Bluefish, 0)->Vanish();
  uint32_t mode = 0;
  EXPECT_NE(bf(h)->QueryInputMode(&mode, 0), 0);
  close(h);
}


// The raster, mode and picture layout of each signal format, through
// avOpen/avGetInfo; v210 lines as long as one of ffmpeg's v210 frames over
// its height, and the rate as ffprobe reads an ffmpeg clip of that rate.
TEST_F(BlueFishTest, RasterByFormat)
{
  if (!haveTool("ffmpeg") || !haveTool("ffprobe")) {
    if (onCi()) FAIL() << "ffmpeg missing";
    GTEST_SKIP() << "ffmpeg missing";
  }
  struct Case {
    uint32_t format;
    uint32_t mode, width, height, keptFormat, frameStep;
    const char* rate;  // as ffmpeg writes it
  } cases[] = {
      {0x1120421D, 1, 720, 486, 0x1120421D, 1, "30000/1001"},  {0x11A04219, 0, 720, 576, 0x11A04219, 1, "25/1"},
      {0x2210901E, 31, 1280, 720, 0x2210901E, 2, "30/1"},      {0x2210903B, 2, 1280, 720, 0x2210903B, 2, "60000/1001"},
      {0x1380B21D, 9, 1920, 1080, 0x1380B21D, 1, "30000/1001"}, {0x1380B218, 5, 1920, 1080, 0x4380B218, 1, "24/1"},
      {0x4380B219, 23, 1920, 1080, 0x4380B219, 1, "25/1"},     {0x4380B21D, 24, 1920, 1080, 0x4380B21D, 1, "30000/1001"},
      {0x2380B219, 11, 1920, 1080, 0x2380B219, 1, "25/1"},     {0x2380C018, 22, 2048, 1080, 0x2380C018, 1, "24/1"},
  };
  addCard(26);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.format);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", c.format);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", 0x1000000);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    AvHandle* h = open(0);
    ASSERT_NE(bf(h), nullptr);
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0);
    CBlueFish444* b = bf(h);
    EXPECT_EQ(b->m_outputMode, c.mode);
    EXPECT_EQ(b->m_signalFormat, c.keptFormat);
    EXPECT_EQ(b->m_frameStep, c.frameStep);
    EXPECT_EQ(b->m_memoryFormat, 3u);
    EXPECT_EQ((uint32_t)v.bmi.width, c.width);
    EXPECT_EQ((uint32_t)std::abs(v.bmi.height), c.height);
    EXPECT_EQ(v.bmi.compression, 0x76323130u);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string frame =
        runBytes("ffmpeg -v error -f lavfi -i color=s=" + size + " -frames:v 1 -c:v v210 -f rawvideo -");
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(v.bytesPerLine, frame.size() / c.height);
    EXPECT_EQ(v.bmi.sizeImage, frame.size());
    // The card was given the mode and the memory format.
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    EXPECT_GE(dev->CountCalls("bfcSetCardProperty32 7=" + std::to_string(c.mode)), 1);
    // Rate: ffprobe's reading of a clip at the rate.
    const std::string probe = run("ffmpeg -v error -f lavfi -i testsrc2=s=64x64:r=" + std::string(c.rate) +
                                  " -frames:v 2 -f nut - | ffprobe -v error -select_streams v -show_entries "
                                  "stream=r_frame_rate -of csv=p=0 -");
    ASSERT_EQ(probe, c.rate);
    const double want = std::stod(probe.substr(0, probe.find('/'))) / std::stod(probe.substr(probe.find('/') + 1));
    ASSERT_NE(v.scale, 0u);
    EXPECT_NEAR((double)v.rate / v.scale, want, 0.001);
    close(h);
    dev->ClearCalls();
  }
}

TEST_F(BlueFishTest, CompressionLayouts)
{
  addCard(26);
  struct Case {
    uint32_t format, compression, bits;
    uint32_t mf, code, bpl, image, compressionAfter;
    const char* log;
  } cases[] = {
      {0x2210901E, 0x1000000, 8, 8, 0x32767579, 2560, 1843200, 0x1000000, nullptr},
      {0x1380B21D, 0x1000000, 10, 3, 0x76323130, 5120, 5120 * 1080, 0x1000000, nullptr},
      {0x1380B21D, 8192, 8, 3, 0x76323130, 5120, 5120 * 1080, 8192, nullptr},
      {0x1380B21D, 64, 8, 3, 0x76323130, 5120, 5120 * 1080, 8192, "Invalid Compression...Using V210"},
      {0x1380B21D, 32, 24, 9, 0, 5760, 5760 * 1080, 32, nullptr},
      {0x1380B21D, 0x800000, 32, 6, 0, 7680, 7680 * 1080, 0x800000, nullptr},
      {0x1380B21D, 0x400000, 10, 7, 0x4C313052, 7680, 7680 * 1080, 0x400000, "Using RGB-10 (DPX/CIN) Compression"},
      {0x1380B21D, 32, 64, 11, 0x42473634, 15360, 15360 * 1080, 32, nullptr},
      {0x1380B21D, 0x40000, 10, 18, 0x42473438, 11520, 11520 * 1080, 0x40000, "Using RGB-12 Compression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.compression);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", c.format);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", c.compression);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", c.bits);
    LogCapture log;
    AvHandle* h = open(0);
    ASSERT_NE(bf(h), nullptr);
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0);
    EXPECT_EQ(bf(h)->m_memoryFormat, c.mf);
    EXPECT_EQ(v.bmi.compression, c.code);
    EXPECT_EQ(v.bytesPerLine, c.bpl);
    EXPECT_EQ(v.bmi.sizeImage, c.image);
    EXPECT_EQ(bf(h)->m_compression, c.compressionAfter);
    EXPECT_EQ(log.count("Invalid board setup"), c.compressionAfter != c.compression ? 1u : 0u);
    if (c.log) {
      EXPECT_EQ(log.count(c.log), 1u);
    }
    close(h);
  }
}

// The codec rows' records: the card's memory format, the code, raster and
// image the record names, and the samples a line DVCPRO HD's pictures are
// resampled to (DV at HD is DVCPRO HD); a coder that cannot take the
// card's raster (DVCPRO HD of a 2048-wide picture) or has no coder at all
// (JPEG XS) leaves the board uncompressed, saying why.
TEST_F(BlueFishTest, CodecRowRecords)
{
  DevioCodecRegister();
  addCard(26);
  struct Case {
    const char* what;
    uint32_t format, compression, bits;
    uint32_t mf, code, bitCount;
    int32_t height;
    uint32_t image, compressionAfter;
    const char* log;
    uint32_t dvHdWidth = 0;
  } cases[] = {
      {"DV25 of NTSC: 480 lines coded", 0x1120421D, 256, 8, 8, 0x64737664, 24, 480, 1440 * 480, 256, nullptr},
      {"DV50 of PAL", 0x11A04219, 512, 8, 8, 0x30357664, 24, 576, 1440 * 576, 512, nullptr},
      {"DVCPRO HD of 1080i 29.97", 0x1380B21D, 2048, 8, 8, 0x64687664, 24, 1080, 3840 * 1080, 2048, nullptr, 1280},
      {"DVCPRO HD of 1080i 25", 0x1380B219, 2048, 8, 8, 0x64687664, 24, 1080, 3840 * 1080, 2048, nullptr, 1440},
      {"DVCPRO HD of 1080p 23.98", 0x2380B217, 2048, 8, 8, 0x64687664, 24, 1080, 3840 * 1080, 2048, nullptr, 1280},
      {"DVCPRO HD of 1080psf 24", 0x4380B218, 2048, 8, 8, 0x64687664, 24, 1080, 3840 * 1080, 2048, nullptr, 1280},
      {"DVCPRO HD of 720p 59.94", 0x2210903C, 2048, 8, 8, 0x64687664, 24, 720, 2560 * 720, 2048, nullptr, 960},
      {"DV25 of 1080i is DVCPRO HD", 0x1380B21D, 256, 8, 8, 0x64687664, 24, 1080, 3840 * 1080, 256, nullptr, 1280},
      {"DVCPRO HD of 2048 x 1080", 0x2380C018, 2048, 8, 8, 0x32767579, 16, 1080, 4096 * 1080, 0x1000000,
       "no encoder for 0x64687664"},
      {"JPEG 2000 of 32-bit RGB, top-down", 0x11A04219, 8, 32, 4, 0x6D6A7032, 32, -576, 2880 * 576, 8, nullptr},
      {"CineForm of 10-bit log RGB", 0x1380B21D, 4096, 30, 7, 0x44484643, 24, 1080, 7680 * 1080, 4096, nullptr},
      {"CineForm at 8 bits is 10-bit", 0x1380B21D, 4096, 8, 3, 0x44484643, 24, 1080, 5120 * 1080, 4096, nullptr},
      {"I420", 0x1380B21D, 0x20000000, 8, 8, 0x30323449, 12, 1080, 1920 * 1080 * 3 / 2, 0x20000000, nullptr},
      {"JPEG XS: no coder", 0x1380B21D, 16, 10, 3, 0x76323130, 10, 1080, 5120 * 1080, 8192, "Invalid board setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", c.format);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", c.compression);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", c.bits);
    LogCapture log;
    AvHandle* h = open(0);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0);
    EXPECT_EQ(b->m_memoryFormat, c.mf);
    EXPECT_EQ(v.bmi.compression, c.code);
    EXPECT_EQ(v.bmi.bitCount, c.bitCount);
    EXPECT_EQ(v.bmi.height, c.height);
    EXPECT_EQ(v.bmi.sizeImage, c.image);
    EXPECT_EQ(b->m_compression, c.compressionAfter);
    EXPECT_EQ(b->CodecRunning(), c.compressionAfter == c.compression);
    EXPECT_EQ(b->m_dvHdWidth.load(), c.dvHdWidth);
    if (c.log) {
      EXPECT_EQ(log.count(c.log), 1u);
    }
    close(h);
  }
}

// The colour matrix has its own property: the RGB range set before it stays.
TEST_F(BlueFishTest, ColourMatrixKeepsRgbRange)
{
  addCard(26);
  setDword(kUnc, "ColorSpaceMatrix", 3);
  AvHandle* h = open(0);
  ASSERT_NE(bf(h), nullptr);
  uint32_t range = 0, matrix = 0;
  ASSERT_EQ(bfcQueryCardProperty32(bf(h)->OutputHandle(0), 13, &range), 0);
  ASSERT_EQ(bfcQueryCardProperty32(bf(h)->OutputHandle(0), 12, &matrix), 0);
  EXPECT_EQ(range, 1u);
  EXPECT_EQ(matrix, 3u);
  close(h);
}

TEST_F(BlueFishTest, ModeToSignalFormatEdges)
{
  EXPECT_EQ(CBlueFish444::ModeToSignalFormat(32), 0u);
  EXPECT_EQ(CBlueFish444::ModeToSignalFormat(46), 0xFFFFFFFFu);
  EXPECT_EQ(CBlueFish444::ModeToSignalFormat(44), 0u);
  EXPECT_EQ(CBlueFish444::ModeToSignalFormat(23), 0x4380B219u);
  EXPECT_EQ(CBlueFish444::ModeToSignalFormat(43), 0x2380C030u);
}

TEST_F(BlueFishTest, AudioRecord)
{
  addCard(26);
  struct Case {
    uint32_t bits, mask;
    uint16_t channels, blockAlign;
    uint32_t avg, handler;
  } cases[] = {{16, 0x3, 2, 4, 192000, 0x736F7774}, {32, 0x3, 2, 8, 384000, 0x696E3332},
               {16, 0xFFFF, 16, 32, 192000, 0x736F7774}};
  for (const Case& c : cases) {
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", c.bits);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x4380B219);
    CBlueFish444 b(0);
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    b.OpenVideo(1);
    EXPECT_EQ(b.OpenAudio(c.mask), c.mask);
    EXPECT_EQ(b.m_aud.wfx.channels, c.channels);
    EXPECT_EQ(b.m_aud.wfx.blockAlign, c.blockAlign);
    EXPECT_EQ(b.m_aud.wfx.avgBytesPerSec, c.avg);
    EXPECT_EQ(b.m_aud.fccHandler, c.handler);
    EXPECT_EQ(b.m_aud.wfx.samplesPerSec, 48000u);
    // 25 fps: 1920 samples a frame.
    EXPECT_EQ(b.m_audioBytesPerFrame, (int32_t)(c.blockAlign * 1920 * (c.channels / 2)));
    for (int p = 0; p < DEVIO_AUDIO_PAIRS; ++p) {
      EXPECT_NE(b.m_audioRecQ[p], nullptr);
      EXPECT_NE(b.m_audioPlayQ[p], nullptr);
    }
    b.Close();
  }
}


// Record lists by pair (all sixteen), their counts, and the play side held
// back by the card's own buffer.
TEST_F(BlueFishTest, FrameQueues)
{
  addCard(26);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x4380B219);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->OpenAudio(0xFFFFFFFFu);
  auto frame = [&](int number) {
    DFRAME* f = nullptr;
    EXPECT_EQ(b->CDevio::GetPlayFrame(&f, 4096, 0), 0);
    if (f) f->frameNumber = number;
    return f;
  };
  // Pair 2 (mask 0x30) and pair 9 (bits 18, 19) hold frames.
  ASSERT_NE(d_ListAddHead(b->m_audioRecQ[2], frame(2)), 0);
  ASSERT_NE(d_ListAddHead(b->m_audioRecQ[9], frame(9)), 0);
  EXPECT_EQ(b->BufsInRecQ(0, 0x30), 1u);
  EXPECT_EQ(b->BufsInRecQ(0, 0x30000), 0u);  // not a pair of 1 to 7: list 0
  DFRAME* got = nullptr;
  EXPECT_EQ(b->GetRecFrame(&got, 0, 0x30), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->frameNumber, 2);
  EXPECT_EQ(b->PutRecFrame(&got), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(b->PutRecFrame(&got), -2);
  EXPECT_EQ(b->GetRecFrame(&got, 0, 3u << 18), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->frameNumber, 9);
  b->PutRecFrame(&got);
  EXPECT_EQ(b->GetRecFrame(&got, 0, 0x30), -1);
  EXPECT_EQ(b->GetRecFrame(&got, 1, 0), -1);

  // The card's buffer: 10 frames is full at other speeds than normal only.
  BLUEVELVETC_HANDLE out = b->OutputHandle(0);
  struct Case {
    uint32_t onCard;
    int32_t speed;
    int full;
  } cases[] = {{10, 65520, 0}, {10, 32760, 1}, {12, 65520, 1}, {2, 65520, 0}};
  for (const Case& c : cases) {
    bfcSetCardProperty32(out, BLUE_PROP_PLAYBACK_FIFO_STATUS, c.onCard);
    b->m_state.speed = c.speed;
    EXPECT_EQ(b->IsPlayBufferFull(), c.full) << c.onCard << " " << c.speed;
  }
  b->m_state.speed = 65520;
  bfcSetCardProperty32(out, BLUE_PROP_PLAYBACK_FIFO_STATUS, 2);
  DFRAME* v = nullptr;
  ASSERT_EQ(b->GetPlayFrame(&v, 1000, 1), 0);
  ASSERT_NE(v, nullptr);
  // The frame holds at least two of the card's transfers.
  EXPECT_GE(v->capacity, 2 * b->m_transferBytes);
  // One video frame waiting: the next waits too.
  ASSERT_NE(d_ListAddHead(b->m_playQ, v), 0);
  DFRAME* w = nullptr;
  EXPECT_EQ(b->GetPlayFrame(&w, 1000, 1), 4);
  EXPECT_EQ(w, nullptr);
  close(h);
}


// 4K as four HD quadrants: on a card with four channels each way, on two
// cards ("ForceSecondBoard"), and halved on a card that cannot carry it.
TEST_F(BlueFishTest, QuadrantsFor4K)
{
  if (!haveTool("ffmpeg")) {
    if (onCi()) FAIL() << "ffmpeg missing";
    GTEST_SKIP() << "ffmpeg missing";
  }
  struct Case {
    uint32_t product;
    int cards;
    bool force;
    uint32_t width, height;
    bool quadrants;
  } cases[] = {{26, 1, false, 3840, 2160, true}, {6, 2, true, 3840, 2160, true}, {7, 1, false, 1920, 1080, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    BoardSimReset();
    BlueFishRegistryReset();
    for (int i = 0; i < c.cards; ++i) addCard(c.product, c.product == 7 ? std::map<std::string, int64_t>{{"streaminfo", 0x44}}
                                                                       : std::map<std::string, int64_t>{});
    setDword(kUnc, "ForceSecondBoard", c.force ? 1 : 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2640F019);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", 0x1000000);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    AvHandle* h = open(0);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0);
    EXPECT_EQ((uint32_t)v.bmi.width, c.width);
    EXPECT_EQ((uint32_t)std::abs(v.bmi.height), c.height);
    const std::string frame = runBytes("ffmpeg -v error -f lavfi -i color=s=" + std::to_string(c.width) + "x" +
                                       std::to_string(c.height) + " -frames:v 1 -c:v v210 -f rawvideo -");
    EXPECT_EQ(v.bytesPerLine, frame.size() / c.height);
    EXPECT_EQ(v.bmi.sizeImage, frame.size());
    for (int q = 1; q < 4; ++q) {
      EXPECT_EQ(b->OutputHandle(q) != nullptr, c.quadrants) << q;
      EXPECT_EQ(b->InputHandle(q) != nullptr, c.quadrants) << q;
    }
    if (c.cards == 2) {
      EXPECT_EQ(b->m_secondBoard, 1);
      EXPECT_EQ(g_blueFishShared.usage[1], 1u);
      EXPECT_GE(BoardSimDevice(Kit::Bluefish, 1)->CountCalls("bfcAttach"), 3);
    }
    close(h);
  }
}


// The farm's clock ticking on its own thread while a step waits for
// intervals.
class Ticker {
public:
  Ticker()
      : m_thread([this] {
          while (!m_stop) {
            BoardSimTick();
            std::this_thread::yield();
          }
        })
  {
  }
  ~Ticker()
  {
    m_stop = true;
    m_thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Capture start asks for the ring's first two buffers (the record step
// asks for the next and reads the one asked for two intervals before);
// fewer than three buffers are refused.
TEST_F(BlueFishTest, CaptureRingPriming)
{
  struct Case {
    uint32_t buffers;
    int32_t answer;
    int captures;
  } cases[] = {{4, 0, 2}, {6, 0, 2}, {3, 0, 2}, {2, -1, 0}, {0, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffers);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(6, {{"inputmode", 9}});
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    dev->SetInputSignal(1, 0x1380B21D);
    CBlueFish444 b(0);
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    b.OpenVideo(1);
    bfcSetCardProperty32(b.InputHandle(0), 73, c.buffers);
    dev->ClearCalls();
    {
      Ticker t;
      EXPECT_EQ(b.HwStartRecord(), c.answer);
    }
    EXPECT_EQ(dev->CountCalls("bfcRenderBufferCapture"), c.captures);
    if (c.answer == 0) {
      EXPECT_EQ(b.m_hwTransport, 2u);
      EXPECT_EQ(b.m_inputMode, 9u);
      EXPECT_EQ(b.m_readyCapture, 0u);
      EXPECT_EQ(b.m_capturing, 1u);
      EXPECT_EQ(b.m_nextCapture, 2u);
      for (uint32_t i = 0; i < c.buffers; ++i)
        EXPECT_EQ(dev->CountCalls("bfcRenderBufferCapture " + std::to_string(i)), i < 2 ? 1 : 0) << i;
      // Playback started while capture runs stops capture first.
      EXPECT_EQ(b.HwStartPlay(), 0);
      EXPECT_EQ(b.m_hwTransport, 1u);
      EXPECT_GE(dev->CountCalls("bfcSetCardProperty32 57=0"), 1);
    }
    b.Close();
  }
}

// Without a signal the channels are set up and nothing is captured.
TEST_F(BlueFishTest, CaptureWithoutSignal)
{
  addCard(6);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  b.OpenVideo(1);
  auto dev = BoardSimDevice(Kit::Bluefish, 0);
  dev->ClearCalls();
  EXPECT_EQ(b.HwStartRecord(), 0);
  EXPECT_EQ(dev->CountCalls("bfcRenderBufferCapture"), 0);
  // The channel is chosen before its signal mode is read, then set up.
  EXPECT_EQ(dev->CountCalls("bfcSetCardProperty32 45=2"), 2);
  b.Close();
}

TEST_F(BlueFishTest, QuadrantOutputChannels)
{
  addCard(26);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2640F019);
  AvHandle* h = open(0);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  auto dev = BoardSimDevice(Kit::Bluefish, 0);
  dev->ClearCalls();
  b->m_hwTransport = 5;
  EXPECT_EQ(b->HwStartPlay(), 0);
  for (uint32_t ch : {0u, 1u, 6u, 7u}) EXPECT_EQ(dev->CountCalls("bfcSetCardProperty32 44=" + std::to_string(ch)), 1) << ch;
  for (int q = 1; q <= 4; ++q) EXPECT_EQ(dev->CountCalls("bfcSetCardProperty32 119=" + std::to_string(q)), 1) << q;
  EXPECT_EQ(dev->CountCalls("bfcUtilsSetMR2Routing 24 11"), 1);
  EXPECT_EQ(b->HwStopPlay(), 0);
  EXPECT_EQ(b->m_hwTransport, 4u);
  close(h);
}

TEST_F(BlueFishTest, LoopLength)
{
  addCard(6);
  setDword("Brantor\\PlugIns\\KVLoop", "LoopLengthSec", 10);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  b.OpenVideo(1);
  b.m_streamFileType = 8;
  EXPECT_EQ(b.HwStartRecord(), 0);
  EXPECT_EQ(b.m_loopLength, 300u);
  b.Close();
}

// Black frames decode with ffmpeg to legal black everywhere.
TEST_F(BlueFishTest, FillBlackDecodesToBlack)
{
  if (!haveTool("ffmpeg")) {
    if (onCi()) FAIL() << "ffmpeg missing";
    GTEST_SKIP() << "ffmpeg missing";
  }
  addCard(6);
  struct Case {
    uint32_t memoryFormat;
    const char* input;
    uint32_t bytes;
    int y, c;
  } cases[] = {{3, "-f v210", 5120 * 1080, 64, 512}, {8, "-f rawvideo -pix_fmt uyvy422", 3840 * 1080, 16, 128}};
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memoryFormat);
    b.m_memoryFormat = c.memoryFormat;
    std::vector<uint8_t> frame(c.bytes, 0xEE);
    EXPECT_EQ(b.FillBlack(frame.data(), c.bytes), 0);
    char path[] = "/tmp/bf-black-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, frame.data(), frame.size()), (ssize_t)frame.size());
    ::close(fd);
    // 16-bit planes: Y then Cb then Cr.
    const std::string planes = runBytes(std::string("ffmpeg -v error ") + c.input + " -s 1920x1080 -i " + path +
                                        " -f rawvideo -pix_fmt yuv422p16le -");
    unlink(path);
    ASSERT_EQ(planes.size(), 1920u * 1080 * 2 * 2);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(planes.data());
    const size_t luma = 1920u * 1080;
    const int shift = c.memoryFormat == 3 ? 6 : 8;
    size_t bad = 0;
    for (size_t i = 0; i < planes.size() / 2; ++i)
      if ((p[i] >> shift) != (i < luma ? c.y : c.c)) ++bad;
    EXPECT_EQ(bad, 0u);
  }
  // A length that is not whole words: the 8-bit pattern byte by byte, the
  // 10-bit one in whole words only.
  uint8_t ten[12];
  memset(ten, 0xEE, sizeof ten);
  b.m_memoryFormat = 2;
  b.FillBlack(ten, 10);
  EXPECT_EQ(ten[8], 0x80);
  EXPECT_EQ(ten[9], 0x10);
  EXPECT_EQ(ten[10], 0xEE);
  memset(ten, 0xEE, sizeof ten);
  b.m_memoryFormat = 1;
  b.FillBlack(ten, 10);
  uint32_t w0, w1;
  memcpy(&w0, ten, 4);
  memcpy(&w1, ten + 4, 4);
  EXPECT_EQ(w0, 0x20010200u);
  EXPECT_EQ(w1, 0x04080040u);
  EXPECT_EQ(ten[8], 0xEE);
  b.Close();
}


std::vector<MEDIACMD> g_notified;
int32_t notify(int32_t, const MEDIACMD* m)
{
  g_notified.push_back(*m);
  return 0;
}

TEST_F(BlueFishTest, TimecodeTriggers)
{
  addCard(6);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  b.m_intSetState = notify;
  g_notified.clear();
  DFRAME f{};
  // Kinds 1 and 2: the first or second timecode at the start time.
  for (uint32_t kind : {1u, 2u}) {
    b.m_recordStartType = kind;
    b.m_recordStartTime = 900;
    b.m_transportMode = 0;
    f.tc1 = kind == 1 ? 899 : 0, f.tc2 = kind == 2 ? 899 : 0;
    b.CheckTimecodeTrigger(&f);
    EXPECT_EQ(b.m_transportMode.load(), 0);
    f.tc1 = kind == 1 ? 900 : 0, f.tc2 = kind == 2 ? 900 : 0;
    b.CheckTimecodeTrigger(&f);
    EXPECT_EQ(b.m_transportMode.load(), 3) << kind;
  }
  EXPECT_TRUE(g_notified.empty());

  // Kind 8: both user-bit words flagged start a named recording; a word
  // without the flag stops it (in record only, not while armed).
  struct Case {
    uint32_t a, b;
    const char* reel;
    const char* clip;
  } cases[] = {{0x8, 0x10008, "A00000AA", "A000_C000_0000AA"},
               {0x3A5C0F18, 0x91270A38, "T0_1_3JQ", "T0_1_C0_3_0526JQ"}};
  b.m_recordStartType = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reel);
    g_notified.clear();
    b.m_transportMode = 0;
    b.m_userBitsA = b.m_userBitsB = 0;
    f.ub2 = c.a;
    b.CheckTimecodeTrigger(&f);
    f.ub2 = c.b;
    b.CheckTimecodeTrigger(&f);
    ASSERT_EQ(g_notified.size(), 1u);
    EXPECT_EQ(g_notified[0].command, 3);
    EXPECT_EQ(g_notified[0].flags, 0x2000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(g_notified[0].data), c.reel);
    EXPECT_STREQ(reinterpret_cast<const char*>(g_notified[0].data + 9), c.clip);
    EXPECT_EQ(b.m_transportMode.load(), 3);
    EXPECT_EQ(b.m_recordTarget, -1);
    b.m_transportMode = 20;
    f.ub2 = 0x10000;
    b.CheckTimecodeTrigger(&f);
    EXPECT_EQ(g_notified.size(), 1u);
    EXPECT_EQ(b.m_transportMode.load(), 20);
    b.m_transportMode = 3;
    b.CheckTimecodeTrigger(&f);
    ASSERT_EQ(g_notified.size(), 2u);
    EXPECT_EQ(g_notified[1].command, 0);
    EXPECT_EQ(b.m_transportMode.load(), 0);
  }
  b.m_intSetState = nullptr;
  b.Close();
}


TEST_F(BlueFishTest, PlayReady)
{
  addCard(26);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x4380B219);
  AvHandle* h = avOpen(1, 0xF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->OpenAudio(0xF);  // pairs 0 and 1 required
  b->StopThreads();   // the readiness is asked here, not by the worker
  // A frame waiting in the play list counts as a full card while
  // "MaxPlayBuffers" is 0; allow a few so the readiness rules show.
  b->m_maxPlayBuffers = 5;
  auto frame = [&] {
    DFRAME* f = nullptr;
    EXPECT_EQ(b->CDevio::GetPlayFrame(&f, 4096, 0), 0);
    return f;
  };
  struct Case {
    bool video, pair0, pair1;
    int32_t mode, target, speed;
    uint32_t onCard;
    int ready;
  } cases[] = {
      {false, true, true, 20, 100, 65520, 0, 1},  {false, true, true, 2, 100, 65520, 0, 0},
      {true, false, false, 2, -1, 65520, 0, 1},   {true, false, false, 1, 100, 65520, 0, 1},
      {true, true, false, 2, 100, 65520, 0, 0},   {true, true, true, 2, 100, 65520, 0, 1},
      {true, true, false, 20, 100, 65520, 0, 1},  {true, true, false, 2, 100, 32760, 0, 1},
      {true, true, true, 2, 100, 65520, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.video << c.pair0 << c.pair1 << " mode " << c.mode << " speed " << c.speed);
    b->ClearPlayQ();
    if (c.video) {
      ASSERT_NE(d_ListAddHead(b->m_playQ, frame()), 0);
    }
    if (c.pair0) {
      ASSERT_NE(d_ListAddHead(b->m_audioPlayQ[0], frame()), 0);
    }
    if (c.pair1) {
      ASSERT_NE(d_ListAddHead(b->m_audioPlayQ[1], frame()), 0);
    }
    b->m_transportMode = c.mode;
    b->m_playTarget = c.target;
    b->m_state.speed = c.speed;
    bfcSetCardProperty32(b->OutputHandle(0), BLUE_PROP_PLAYBACK_FIFO_STATUS, c.onCard);
    EXPECT_EQ(b->GetPlayFifoLevel(), c.onCard);
    EXPECT_EQ(b->IsPlayReady(), c.ready);
  }
  // Record while playing at the "MaxPlayBuffers" of Open (0): a queued
  // picture with its sound is sent while the card has room.
  b->m_maxPlayBuffers = 0;
  for (uint32_t onCard : {0u, 11u, 12u}) {
    SCOPED_TRACE(onCard);
    b->ClearPlayQ();
    ASSERT_NE(d_ListAddHead(b->m_playQ, frame()), 0);
    ASSERT_NE(d_ListAddHead(b->m_audioPlayQ[0], frame()), 0);
    ASSERT_NE(d_ListAddHead(b->m_audioPlayQ[1], frame()), 0);
    b->m_transportMode = 20;
    b->m_playTarget = 100;
    b->m_state.speed = 65520;
    bfcSetCardProperty32(b->OutputHandle(0), BLUE_PROP_PLAYBACK_FIFO_STATUS, onCard);
    EXPECT_EQ(b->IsPlayReady(), onCard < 12 ? 1 : 0);
  }
  b->ClearPlayQ();
  close(h);
}

uint32_t g_fakeMs = 0;
uint32_t fakeClock(void*) { return g_fakeMs; }

// The blank clock: the last stamp moved on by whole frames; the 720 x 486
// raster's stamp carries 7 ms, the others answer 7 ms before theirs.
TEST_F(BlueFishTest, BlankClock)
{
  addCard(26);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  vsyncSetMsSource(fakeClock, nullptr);
  struct Case {
    double periodMs;
    uint32_t outputMode, stamp, now, blank;
  } cases[] = {
      {40.0, 1, 1007, 1000, 1007},          // right after a 720 x 486 stamp: the stamp
      {40.0, 9, 1000, 1000, 993},           // other rasters: 7 ms before it
      {40.0, 9, 1000, 993 + 96, 993 + 80},  // 2.4 frames missed: two whole frames on
      {40.0, 9, 1000, 993 + 39, 993},       // still inside the frame
      {1001.0 / 30, 9, 5000, 4993 + 100, 4993 + 66},
      {1001.0 / 30, 1, 5007, 5000 + 33, 5000 + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.periodMs << " mode " << c.outputMode << " now " << c.now);
    b.m_framePeriodMs = c.periodMs;
    b.m_outputMode = c.outputMode;
    b.m_lastBlankMs = c.stamp;
    g_fakeMs = c.now;
    EXPECT_EQ(b.CurrentBlankMs(), c.blank);
  }
  vsyncSetMsSource(nullptr, nullptr);
  b.Close();
}

// The sync pass waits for the card's interval and stamps it with the
// clock (plus 7 ms on the 720 x 486 raster).
TEST_F(BlueFishTest, SyncPassStampsIntervals)
{
  addCard(26);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  vsyncSetMsSource(fakeClock, nullptr);
  for (uint32_t mode : {1u, 9u}) {
    SCOPED_TRACE(mode);
    b.m_outputMode = mode;
    b.m_lastBlankMs = 0;
    g_fakeMs = 4000 + mode;
    uint32_t counter = 0xFFFFFFFFu;
    {
      Ticker t;
      EXPECT_EQ(b.SyncPass(&counter), 0);
    }
    EXPECT_NE(counter, 0xFFFFFFFFu);
    EXPECT_EQ(b.m_lastBlankMs.load(), 4000 + mode + (mode == 1 ? 7 : 0));
    // The counter has not moved (no tick): the stamp stays.
    b.m_lastBlankMs = 1;
    EXPECT_EQ(b.SyncPass(&counter), 25);
    EXPECT_EQ(b.m_lastBlankMs.load(), 1u);
  }
  vsyncSetMsSource(nullptr, nullptr);
  b.Close();
}

// One worker pass by transport mode: the record step in stop and record,
// the play step at its target (waiting while it is more than ten frames
// ahead), both in record while playing, only a sleep otherwise.
TEST_F(BlueFishTest, WorkerPassByMode)
{
  addCard(26, {}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x4380B219);
  AvHandle* h = avOpen(1, 0xF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->OpenAudio(0xF);
  b->StopThreads();  // passes are run here, one at a time
  vsyncSetMsSource(fakeClock, nullptr);
  g_fakeMs = 100000;
  b->m_framePeriodMs = 40.0;
  const int32_t frame = 40;
  struct Case {
    int32_t mode;
    int32_t target;  // from now; INT32_MIN: none
    uint32_t flags, videoMask;
    int32_t sleep, records, plays;
  } cases[] = {
      // Capture not started: the record step has no frame size (50).
      {0, INT32_MIN, 0, 0, 50, 1, 0},     {3, INT32_MIN, 0, 0, 50, 1, 0},    {4, INT32_MIN, 0, 0, 50, 1, 0},
      {2, INT32_MIN, 0, 0, frame, 0, 1},  {2, 500, 0, 0, 10, 0, 0},          {1, 401, 0, 0, 10, 0, 0},
      {2, 400, 0, 0, frame, 0, 1},        {2, -5, 0, 0, frame, 0, 1},        {20, INT32_MIN, 0x20, 1, 0, 1, 0},
      {20, INT32_MIN, 0, 1, 0, 0, 0},     {20, INT32_MIN, 0x20, 0, 0, 0, 0}, {7, INT32_MIN, 0, 0, 10, 0, 0},
      {21, INT32_MIN, 0, 0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " target " << c.target);
    b->m_transportMode = c.mode;
    b->m_playTarget = c.target == INT32_MIN ? -1 : (int32_t)(g_fakeMs + c.target);
    b->m_state.flags = c.flags;
    b->m_state.videoMask = c.videoMask;
    b->m_recordPasses = 0;
    b->m_playPasses = 0;
    EXPECT_EQ(b->WorkerPass(), c.sleep);
    EXPECT_EQ(b->m_recordPasses.load(), (uint32_t)c.records);
    EXPECT_EQ(b->m_playPasses.load(), (uint32_t)c.plays);
  }
  // Record while playing with sound queued for the opened pairs and no
  // picture: the play step runs.
  DFRAME* f0 = nullptr;
  DFRAME* f1 = nullptr;
  ASSERT_EQ(b->CDevio::GetPlayFrame(&f0, 4096, 0), 0);
  ASSERT_EQ(b->CDevio::GetPlayFrame(&f1, 4096, 0), 0);
  ASSERT_NE(d_ListAddHead(b->m_audioPlayQ[0], f0), 0);
  ASSERT_NE(d_ListAddHead(b->m_audioPlayQ[1], f1), 0);
  b->m_transportMode = 20;
  b->m_state.flags = 0;
  b->m_playPasses = 0;
  EXPECT_EQ(b->WorkerPass(), frame);
  EXPECT_EQ(b->m_playPasses.load(), 1u);
  b->ClearPlayQ();
  vsyncSetMsSource(nullptr, nullptr);
  close(h);
}

// Started by OpenAudio, the threads follow the card: the sync thread
// stamps intervals and the worker's stop-mode passes run the record step;
// Close ends both.
TEST_F(BlueFishTest, ThreadsRunUntilClose)
{
  addCard(26, {}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x4380B219);
  AvHandle* h = avOpen(1, 0xF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->m_transportMode = 0;
  b->OpenAudio(0xF);
  {
    Ticker t;
    // Bounded by the passes themselves, not by time.
    while (b->m_recordPasses.load() < 3 || b->m_lastBlankMs.load() == 0) std::this_thread::yield();
  }
  EXPECT_GE(b->m_recordPasses.load(), 3u);
  EXPECT_NE(b->m_lastBlankMs.load(), 0u);
  close(h);
}

// Card memory by selector: what is written reads back byte for byte, each
// area apart, a read never passes what the area holds, an oversized
// transfer moves nothing, and a vanished card refuses both.
TEST_F(BlueFishTest, CardMemoryTransfers)
{
  const int id = addCard(26, {}, 1, 1);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  BLUEVELVETC_HANDLE h = b.OutputHandle(0);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> picture(5529600), hanc(4096);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = (uint8_t)(i * 7 + 3);
  for (size_t i = 0; i < hanc.size(); ++i) hanc[i] = (uint8_t)(255 - i);
  ASSERT_EQ(bfcDmaWriteToCardAsync(h, picture.data(), (uint32_t)picture.size(), nullptr, 0x6002, 0), BLUE_OK);
  ASSERT_EQ(bfcDmaWriteToCardAsync(h, hanc.data(), (uint32_t)hanc.size(), nullptr, 0x46002, 0), BLUE_OK);
  struct Case {
    uint32_t selector, bytes;
    int answer;
    const std::vector<uint8_t>* expect;
  } cases[] = {
      {0x6002, (uint32_t)picture.size(), (int)picture.size(), &picture},
      {0x6002, 1000, 1000, &picture},
      {0x6002, (uint32_t)picture.size() + 4096, (int)picture.size(), &picture},
      {0x46002, 8192, 4096, &hanc},
      {0x31002, 4096, 0, nullptr},
      {0x6003, 4096, 0, nullptr},
      {0x6002, kBlueDmaMaxBytes + 1, BLUE_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.selector << " " << std::dec << c.bytes);
    std::vector<uint8_t> out(c.bytes > kBlueDmaMaxBytes ? 16 : c.bytes + 16, 0xEE);
    const int got = bfcDmaReadFromCardAsync(h, out.data(), c.bytes, nullptr, c.selector, 0);
    EXPECT_EQ(got, c.answer);
    if (c.expect && got > 0) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, c.expect->begin()));
    }
    // Nothing past what was copied is touched.
    if (got >= 0) {
      EXPECT_EQ(out[(size_t)got], 0xEE);
    }
  }
  EXPECT_EQ(bfcDmaWriteToCardAsync(h, picture.data(), kBlueDmaMaxBytes + 1, nullptr, 0x6004, 0), BLUE_FAIL);
  BoardSimDevice(Kit::Bluefish, id)->Vanish();
  EXPECT_EQ(bfcDmaWriteToCardAsync(h, hanc.data(), 16, nullptr, 0x6002, 0), BLUE_FAIL);
  EXPECT_EQ(bfcDmaReadFromCardAsync(h, hanc.data(), 16, nullptr, 0x6002, 0), BLUE_FAIL);
  b.Close();
}

// The HANC records as the card layer reads them: sixteen channels of
// samples and both timecode words survive encode and decode, 16-bit
// samples keep their value, and a buffer without HANC decodes to nothing.
TEST_F(BlueFishTest, HancRecordsRoundTrip)
{
  addCard(26, {}, 1, 1);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  BLUEVELVETC_HANDLE h = b.OutputHandle(0);
  std::vector<uint8_t> hanc(512 * 1024, 0);
  struct Case {
    uint32_t channels, samples, type;
  } cases[] = {{16, 1602, 0}, {16, 1601, 8}, {2, 1920, 0}, {8, 2002, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " " << c.samples << " " << c.type);
    const size_t n = (size_t)c.channels * c.samples;
    std::vector<int32_t> in32(n);
    std::vector<int16_t> in16(n);
    for (size_t i = 0; i < n; ++i) {
      in32[i] = (int32_t)(0x9E3779B9u * (uint32_t)(i + 1));
      in16[i] = (int16_t)(in32[i] >> 16);
    }
    uint8_t enc[kBlueHancEncodeRecordBytes] = {};
    void* p = hanc.data();
    const uint64_t w1 = 0x0123456701234567ull, w2 = 0x0000110000221100ull;
    memcpy(enc + kBlueHancEncHanc, &p, sizeof p);
    memcpy(enc + kBlueHancEncTc1, &w1, 8);
    memcpy(enc + kBlueHancEncTc2, &w2, 8);
    const void* src = c.type == 8 ? (const void*)in16.data() : (const void*)in32.data();
    ASSERT_EQ(bfcEncodeHancFrameEx(h, 33, enc, src, c.channels, c.samples, c.type, 0x7D), BLUE_OK);
    std::vector<int32_t> out(2002 * 16, 0x55555555);
    uint8_t dec[kBlueHancDecodeRecordBytes] = {};
    void* o = out.data();
    const uint32_t mask = 0x3FCFF, most = 2002;
    memcpy(dec + kBlueHancDecBuffer, &o, sizeof o);
    memcpy(dec + kBlueHancDecMask, &mask, 4);
    memcpy(dec + kBlueHancDecSampleType, &c.type, 4);
    memcpy(dec + kBlueHancDecMaxSamples, &most, 4);
    ASSERT_EQ(bfcDecodeHancFrameEx(h, 33, hanc.data(), dec), 1);
    uint32_t count = 0;
    uint64_t t1 = 0, t2 = 0;
    memcpy(&count, dec + kBlueHancDecCount, 4);
    memcpy(&t1, dec + kBlueHancDecTc1, 8);
    memcpy(&t2, dec + kBlueHancDecTc2, 8);
    EXPECT_EQ(count, 16 * c.samples);
    EXPECT_EQ(t1, w1);
    EXPECT_EQ(t2, w2);
    // Sixteen interleaved channels; the ones not sent are silent.
    bool same = true;
    for (uint32_t i = 0; i < c.samples && same; ++i)
      for (uint32_t k = 0; k < 16 && same; ++k) {
        const int32_t want = k < c.channels ? (c.type == 8 ? in16[i * c.channels + k] : in32[i * c.channels + k]) : 0;
        const int32_t got = c.type == 8 ? reinterpret_cast<const int16_t*>(out.data())[i * 16 + k] : out[i * 16 + k];
        same = want == got;
        EXPECT_EQ(got, want) << "sample " << i << " channel " << k;
      }
  }
  // More than the card carries is refused; a buffer without HANC is none.
  uint8_t enc[kBlueHancEncodeRecordBytes] = {};
  void* p = hanc.data();
  memcpy(enc + kBlueHancEncHanc, &p, sizeof p);
  std::vector<int32_t> big(17 * 2003);
  EXPECT_EQ(bfcEncodeHancFrameEx(h, 33, enc, big.data(), 17, 10, 0, 0), BLUE_FAIL);
  EXPECT_EQ(bfcEncodeHancFrameEx(h, 33, enc, big.data(), 2, 2003, 0, 0), BLUE_FAIL);
  std::fill(hanc.begin(), hanc.end(), 0);
  uint8_t dec[kBlueHancDecodeRecordBytes] = {};
  void* o = big.data();
  memcpy(dec + kBlueHancDecBuffer, &o, sizeof o);
  EXPECT_EQ(bfcDecodeHancFrameEx(h, 33, hanc.data(), dec), 0);
  b.Close();
}

// The card's timecode word: TCConv's digits in their SMPTE 12M fields, the
// drop-frame bit by the timecode type (not the rate).
TEST_F(BlueFishTest, TimecodeToHancWord)
{
  addCard(26, {}, 1, 1);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  struct Case {
    uint32_t type, count, fps;
    uint64_t word;
  } cases[] = {
      // 01:00:00;00 drop frame at 29.97 (107892), and the same count non-drop.
      {4, 107892, 29, 0x0001000000000000ull | 1ull << 10},
      {2, 107892, 29, 0x0000050905060102ull},   // 00:59:56:12
      // 23:59:59:24 at 25.
      {8, 2159999, 25, 0x0203050905090204ull},
      {8, 2159999, 30, 0x0203050905090204ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.count);
    b.m_tcType = c.type;
    char text[16] = {};
    tcconvFramesToText(c.count, c.type | 0x100, text);
    const uint64_t w = b.TimecodeToHancWord(c.count, c.fps);
    EXPECT_EQ(w, c.word) << std::hex << w << " " << text;
    uint32_t ub = 1;
    EXPECT_EQ(b.HancWordToFrames(w, &ub), c.count);
    EXPECT_EQ(ub, 0u);
  }
  b.Close();
}

// A clip played out of one channel of a card comes back through the other
// channel's input, cabled from the first's output: every recorded picture
// is ffmpeg's v210 frame of the clip, every pair sox's remix of its tones
// bit for bit in the clip's cadence, and every frame carries the timecode
// it was played with. The farm steps with the cards' interval waits.
TEST_F(BlueFishTest, LoopThroughTheCardIsFfmpegsAndSoxs)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "sox");
  ProgramTempDir dir("bfloop", "BFLOOP_KEEP");
  constexpr int kFrames = 30;
  constexpr long long kSamples = kFrames * 48000LL * 1001 / 30000;
  std::string synth = "sox -n -r 48000 -b 24 -c 16 tones.wav synth " + std::to_string(kSamples) + "s";
  for (int ch = 0; ch < 16; ++ch) synth += " sine " + std::to_string(100 * (ch + 1) + 17);
  synth += " gain -3";
  RunResult r = runShellIn("bfloop", dir.path, synth);
  ASSERT_EQ(r.status, 0) << r.err;
  char duration[32];
  snprintf(duration, sizeof duration, "%.6f", kFrames * 1001.0 / 30000);
  r = runShellIn("bfloop", dir.path,
                 std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001:duration=") +
                     duration + " -i tones.wav -map 0:v -map 1:a -c:v v210 -flags +ildct+ilme -top 1 -c:a pcm_s32le "
                                "-timecode 01:00:00\\;00 src.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  // What the host plays: the clip's pictures and sound as ffmpeg reads them.
  r = runShellIn("bfloop", dir.path,
                 "ffmpeg -v error -i src.mov -map 0:v -c:v copy -f rawvideo pictures.v210 && "
                 "ffmpeg -v error -i src.mov -map 0:a -c:a pcm_s32le -f s32le sound.s32");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pictures = readFile(dir.path + "/pictures.v210");
  const std::string sound = readFile(dir.path + "/sound.s32");
  constexpr size_t kPicture = 5120 * 1080;
  ASSERT_EQ(pictures.size(), kPicture * kFrames);
  ASSERT_EQ(sound.size(), (size_t)kSamples * 16 * 4);
  r = runShellIn("bfloop", dir.path,
                 "ffmpeg -v error -i src.mov -map 0:v -c:v v210 -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  {
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) want.push_back(l);
  }
  ASSERT_EQ(want.size(), (size_t)kFrames);

  // One 2-in 2-out card: channel A plays, channel B records; A's output
  // (SDI 5) is cabled into B's input (SDI 2).
  const int id = addCard(6, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 2, 2);
  BoardSimCable(id, 5, id, 2);
  for (const char* key : {KVCFG_XJQ_INTERNAL0, "XJQ\\Internal1"}) {
    setDword(key, "SignalFormat", 0x1380B21D);
    setDword(key, "Bits", 10);
    setDword(key, "AudioBits", 32);
  }
  AvHandle* hp = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  AvHandle* hr = avOpen(1, 0xFFFF, 1, nullptr, nullptr, 0, nullptr);
  CBlueFish444* player = bf(hp);
  CBlueFish444* recorder = bf(hr);
  ASSERT_NE(player, nullptr);
  ASSERT_NE(recorder, nullptr);
  ASSERT_EQ(player->m_memoryFormat, 3u);
  // The passes run here one at a time; the run flag stays up for the sound.
  for (CBlueFish444* b : {player, recorder}) {
    b->m_threadsHeld = true;
    b->StopThreads();
    b->m_threadRun = 1;
    b->m_tcType = 4;
  }
  // The blank clock follows the farm's ticks: the targets the mode
  // commands set fall on the intervals the passes step through.
  struct FarmClock {
    FarmClock() { vsyncSetMsSource(farmMs, nullptr); }
    ~FarmClock() { vsyncSetMsSource(nullptr, nullptr); }
  } farmClock;
  uint32_t tcStart = 0;
  ASSERT_NE(tcconvTextToFrames("01:00:00;00", 4 | 0x100, &tcStart), TCCONV_ERROR);
  // The host's play: normal speed, its first frame held on the output
  // until the play delay's target.
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_PLAY);
  cmd.flags = MCMDF_SPEED;
  cmd.speed = MEDIACMD_SPEED_UNIT;
  ASSERT_EQ(avSetMode(&hp, &cmd), 0u);
  EXPECT_EQ(player->m_transportMode.load(), 2);
  EXPECT_EQ(player->m_hwTransport, 1u);
  EXPECT_NE(player->m_playTarget.load(), -1);

  // What the recorder got, frame by frame.
  struct Got {
    std::string md5;
    uint32_t tc;
    std::string pairs[8];
  };
  std::vector<Got> got;
  // The host plays a black, silent pre-roll and then the clip: each frame
  // its picture and one frame a pair in the cadence, queued and sent to the
  // card by the play step. The recorder's first intervals (its capture
  // ring filling) fall in the pre-roll.
  constexpr int kPreroll = 24;
  int played = 0;
  long long offset = 0;   // clip samples played
  std::vector<uint8_t> black(kPicture);
  player->FillBlack(black.data(), (uint32_t)kPicture);
  auto playOne = [&]() {
    if (played >= kPreroll + kFrames) return;
    const int clip = played - kPreroll;
    const long long i = played;
    const long long n = (i + 1) * 48000LL * 1001 / 30000 - i * 48000LL * 1001 / 30000;
    for (int k = 0; k < 8; ++k) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&hp, 3u << (2 * k), 0, &a, (uint32_t)(n * 8)), 0u);
      memset(a->data, 0, (size_t)n * 8);
      if (clip >= 0)
        for (long long j = 0; j < n; ++j) memcpy(a->data + j * 8, sound.data() + ((offset + j) * 16 + 2 * k) * 4, 8);
      a->length = (uint32_t)(n * 8);
      a->frameNumber = played;
      ASSERT_EQ(avPutPlayFrame(&hp, 3u << (2 * k), 0, &a, 65520), 0u);
    }
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&hp, 1, 1, &v, (uint32_t)kPicture), 0u);
    memcpy(v->data, clip >= 0 ? (const uint8_t*)pictures.data() + (size_t)clip * kPicture : black.data(), kPicture);
    v->length = (uint32_t)kPicture;
    v->frameNumber = played;
    v->framesLeft = 1;
    v->tc1 = v->tc2 = tcStart - kPreroll + (uint32_t)played;
    v->ub1 = v->ub2 = 0;
    ASSERT_EQ(avPutPlayFrame(&hp, 1, 1, &v, 65520), 0u);
    if (clip >= 0) offset += n;
    ++played;
    player->TransferPlayFrame();
  };
  // A few frames ahead on the card, then the first is on the cable and the
  // recorder starts on its signal (its start waits five intervals).
  for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(playOne());
  BoardSimTick();
  auto dev = BoardSimDevice(Kit::Bluefish, 0);
  ASSERT_GT(dev->InputBacklog(2), 0u);
  // The host's record: from the next half second on.
  initMediaCmd(&cmd, MCMD_RECORD);
  ASSERT_EQ(avSetMode(&hr, &cmd), 0u);
  EXPECT_EQ(recorder->m_inputMode, 9u);
  EXPECT_EQ(recorder->m_transportMode.load(), 3);
  EXPECT_NE(recorder->m_recordTarget, -1);
  // Until the clip's last frame is in (the record starts at its target,
  // inside the pre-roll).
  auto clipIn = [&]() {
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].md5 == want[0]) return got.size() >= i + kFrames;
    return false;
  };
  for (int pass = 0; pass < 3 * (kPreroll + kFrames) && !clipIn(); ++pass) {
    ASSERT_NO_FATAL_FAILURE(playOne());
    // One input interval a pass: the farm ticks in the recorder's wait.
    EXPECT_EQ(recorder->TransferRecordFrame(), 2);
    DFRAME* v = nullptr;
    while (avGetRecFrame(&hr, 1, 1, &v) == 0 && v) {
      Got g;
      g.md5 = md5Hex(v->data, v->length);
      g.tc = v->tc1;
      EXPECT_EQ(v->ub1, 0u);
      for (int k = 0; k < 8; ++k) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&hr, 3u << (2 * k), 0, &a), 0u) << "pair " << k + 1 << " of frame " << got.size();
        g.pairs[k].assign(reinterpret_cast<const char*>(a->data), a->length);
        avFreeFrame(&hr, 3u << (2 * k), 0, a);
      }
      got.push_back(std::move(g));
      avFreeFrame(&hr, 1, 1, v);
      v = nullptr;
    }
  }
  // From the recorder's first frame on, each capture is read once, in
  // order: the timecodes (the pre-roll's too) run on by one.
  for (size_t n = 1; n < got.size(); ++n) EXPECT_EQ(got[n].tc, got[n - 1].tc + 1) << "recorded frame " << n;
  // The clip starts after the pre-roll; from there every frame in order.
  size_t first = 0;
  while (first < got.size() && got[first].md5 != want[0]) ++first;
  ASSERT_LE(first, (size_t)kPreroll) << "the clip's first picture was not recorded";
  ASSERT_GE(got.size(), first + kFrames);
  std::vector<std::string> pairs(8);
  long long total = 0;
  for (size_t n = 0; n < (size_t)kFrames; ++n) {
    const Got& g = got[first + n];
    EXPECT_EQ(g.md5, want[n]) << "picture " << n;
    char text[16] = {};
    tcconvFramesToText(g.tc, 4 | 0x100, text);
    EXPECT_EQ(std::string(text), addFrames("01:00:00;00", (long)n, 30, true)) << "frame " << n;
    const size_t samples = g.pairs[0].size() / 8;
    EXPECT_TRUE(samples == 1601 || samples == 1602) << "frame " << n << ": " << samples;
    total += (long long)samples;
    for (int k = 0; k < 8; ++k) pairs[(size_t)k] += g.pairs[k];
  }
  EXPECT_EQ(total, kSamples);
  for (int p = 1; p <= 8; ++p) {
    r = runShellIn("bfloop", dir.path,
                   "sox tones.wav -t s32 -e signed - remix " + std::to_string(2 * p - 1) + " " + std::to_string(2 * p));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pairs[(size_t)p - 1].size(), (size_t)kSamples * 8) << "pair " << p;
    EXPECT_TRUE(pairs[(size_t)p - 1] == r.out) << "pair " << p;
  }
  for (CBlueFish444* b : {player, recorder}) b->m_threadRun = 0;
  close(hp);
  close(hr);
}

// The play step never reads past a host frame shorter than the picture:
// the rest goes out black.
TEST_F(BlueFishTest, ShortPlayFramePaddedWithBlack)
{
  const int id = addCard(6, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 2, 2);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  AvHandle* hp = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(hp);
  ASSERT_NE(b, nullptr);
  b->StopThreads();
  ASSERT_EQ(b->HwStartPlay(), 0);
  b->m_transportMode = 2;
  constexpr uint32_t kPicture = 5120 * 1080, kShort = 5120 * 100;
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetPlayFrame(&hp, 1, 1, &v, kShort), 0u);
  // Only the short frame's own bytes are the host's.
  v->capacity = kShort;
  memset(v->data, 0x5A, kShort);
  v->length = kShort;
  v->framesLeft = 1;
  ASSERT_EQ(avPutPlayFrame(&hp, 1, 1, &v, 65520), 0u);
  EXPECT_EQ(b->TransferPlayFrame(), 0);
  BoardSimTick();
  auto dev = BoardSimDevice(Kit::Bluefish, 0);
  const std::vector<SimFrame> sent = dev->OutputDump(5);
  EXPECT_EQ(sent.size(), 1u);
  if (!sent.empty()) {
    const std::vector<uint8_t>& pic = sent[0].video;
    EXPECT_EQ(pic.size(), kPicture);
    if (pic.size() == kPicture) {
      EXPECT_TRUE(std::all_of(pic.begin(), pic.begin() + kShort, [](uint8_t x) { return x == 0x5A; }));
      std::vector<uint8_t> black(kPicture - kShort);
      b->FillBlack(black.data(), (uint32_t)black.size());
      EXPECT_TRUE(std::equal(black.begin(), black.end(), pic.begin() + kShort));
    }
  }
  (void)id;
  close(hp);
}

// The record step by transport and signal, with frames fed straight into
// the card's input: no signal answers 101; stopped, frames are only shown;
// recording with a frame count records that many with all eight pairs and
// stops, the start position moved on; a signal larger than the board's
// own mode is read whole into a frame sized for it.
TEST_F(BlueFishTest, RecordStepByTransportAndSignal)
{
  struct Case {
    const char* name;
    uint32_t boardMode;   // the board's input mode before the record start
    int32_t mode;
    uint32_t framesToRecord;
    bool signal;
    int32_t answer;
    size_t recorded;
  } cases[] = {
      {"no signal", 9, 3, 0, false, 101, 0},
      {"stopped: shown only", 9, 0, 0, true, 2, 0},
      {"five frames", 9, 3, 5, true, 2, 5},
      {"signal larger than the board's mode", 2, 3, 3, true, 2, 3},
  };
  constexpr uint32_t kLine = 5120, kLines = 1080, kSamples = 1601;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    BlueFishRegistryReset();
    const int id = addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->StopThreads();
    b->m_threadRun = 1;
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    if (c.signal) {
      std::vector<SimFrame> frames(16);
      for (size_t n = 0; n < frames.size(); ++n) {
        SimFrame& f = frames[n];
        f.video.assign(kLine * kLines, (uint8_t)(n + 1));
        f.audio.assign(kSamples * 16, 0);
        for (uint32_t i = 0; i < kSamples * 16; ++i) f.audio[i] = (int32_t)(n << 24 | i);
        f.hasVpid = true;
        f.vpid[0] = kBlueSimModeTag | 9;
        f.rp188[0] = 0x00000000u | (uint32_t)(n % 10);   // 00:00:00:0n
        f.cookie = kBlueSimTimecodeCarried;
      }
      dev->FeedInput(1, frames);
    }
    ASSERT_EQ(b->HwStartRecord(), 0);
    if (!c.signal) b->m_inputMode = c.boardMode;   // as a start on an earlier signal left it
    else {
      EXPECT_EQ(b->m_inputMode, 9u);
      b->m_inputMode = c.boardMode;
    }
    b->m_transportMode = c.mode;
    b->m_framesToRecord = c.framesToRecord;
    b->m_recordStartPos = 100;
    for (int pass = 0; pass < 12; ++pass) EXPECT_EQ(b->TransferRecordFrame(), c.answer) << "pass " << pass;
    std::vector<DFRAME*> got;
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      got.push_back(v);
      v = nullptr;
    }
    EXPECT_EQ(got.size(), c.recorded);
    for (size_t n = 0; n < got.size(); ++n) {
      EXPECT_EQ(got[n]->frameNumber, 100 + (int32_t)n);
      EXPECT_EQ(got[n]->length, kLine * kLines);
      // One fed frame whole: every byte its number.
      const uint8_t first = got[n]->data[0];
      EXPECT_TRUE(std::all_of(got[n]->data, got[n]->data + got[n]->length, [&](uint8_t x) { return x == first; }));
      for (int k = 0; k < 8; ++k) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * k), 0, &a), 0u) << "pair " << k + 1;
        EXPECT_EQ(a->length, kSamples * 8);
        int32_t s[2];
        memcpy(s, a->data + 8, 8);   // the second sample of the pair
        EXPECT_EQ(s[0], (int32_t)((uint32_t)(first - 1) << 24 | (16 + 2 * k)));
        EXPECT_EQ(s[1], (int32_t)((uint32_t)(first - 1) << 24 | (17 + 2 * k)));
        avFreeFrame(&h, 3u << (2 * k), 0, a);
      }
      avFreeFrame(&h, 1, 1, got[n]);
    }
    DFRAME* a = nullptr;
    EXPECT_NE(avGetRecFrame(&h, 3, 0, &a), 0u) << "sound without its picture";
    if (c.framesToRecord) {
      EXPECT_EQ(b->m_transportMode.load(), 0);
      EXPECT_EQ(b->m_recordStartPos, 100 + (int32_t)c.framesToRecord);
    }
    b->m_threadRun = 0;
    (void)id;
    close(h);
  }
}

// The board whose record queues the monitor hooks below look at, and what
// they saw: frames handed to the monitors, and those already on the host's
// queue by then (which the host may have taken and freed).
CBlueFish444* g_watched = nullptr;
int g_monitored = 0, g_queuedFirst = 0;
int32_t watchVideo(CWaveVector*, DFRAME* f)
{
  ++g_monitored;
  if (g_watched->m_recQ && d_ListContains(g_watched->m_recQ, f)) ++g_queuedFirst;
  return 0;
}
int32_t watchAudio(CWaveVector*, DFRAME* f, int32_t pair)
{
  ++g_monitored;
  if (pair >= 0 && pair < 8 && g_watched->m_audioRecQ[pair] && d_ListContains(g_watched->m_audioRecQ[pair], f))
    ++g_queuedFirst;
  return 0;
}

// While recording, the record step hands each picture and each pair to the
// monitors before it puts it on the host's queue (from there the host may
// take and free it at once).
TEST_F(BlueFishTest, RecordedFramesReachTheMonitorsBeforeTheirQueue)
{
  constexpr uint32_t kLine = 5120, kLines = 1080, kSamples = 1601;
  addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->StopThreads();
  b->m_threadRun = 1;
  std::vector<SimFrame> frames(8);
  for (size_t n = 0; n < frames.size(); ++n) {
    frames[n].video.assign(kLine * kLines, (uint8_t)(n + 1));
    frames[n].audio.assign(kSamples * 16, (int32_t)(n << 24));
    frames[n].hasVpid = true;
    frames[n].vpid[0] = kBlueSimModeTag | 9;
  }
  BoardSimDevice(Kit::Bluefish, 0)->FeedInput(1, frames);
  ASSERT_EQ(b->HwStartRecord(), 0);
  b->m_transportMode = 3;
  const DevioMonitorServices saved = g_devioMonitorServices;
  g_devioMonitorServices.scopeAddVideo = watchVideo;
  g_devioMonitorServices.scopeAddAudio = watchAudio;
  g_watched = b;
  g_monitored = g_queuedFirst = 0;
  int dummy = 0;
  b->m_scope = reinterpret_cast<CWaveVector*>(&dummy);   // never used: the hooks stand for the scope
  for (int pass = 0; pass < 6; ++pass) EXPECT_EQ(b->TransferRecordFrame(), 2) << "pass " << pass;
  b->m_scope = nullptr;
  g_devioMonitorServices = saved;
  g_watched = nullptr;
  size_t pictures = 0;
  DFRAME* v = nullptr;
  while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
    ++pictures;
    for (int k = 0; k < 8; ++k) {
      DFRAME* a = nullptr;
      if (avGetRecFrame(&h, 3u << (2 * k), 0, &a) == 0 && a) avFreeFrame(&h, 3u << (2 * k), 0, a);
    }
    avFreeFrame(&h, 1, 1, v);
    v = nullptr;
  }
  EXPECT_GE(pictures, 3u);
  EXPECT_GE(g_monitored, (int)pictures * 9);   // each picture and its eight pairs
  EXPECT_EQ(g_queuedFirst, 0);
  b->m_threadRun = 0;
  close(h);
}

// Recorded frames' times: each picture's is its interval's, after the one
// before, and each pass's sound is timed with the picture before (how a
// host pairs sound and picture on this board). Under a clock that runs the
// times step by one frame; under a blank clock that stands (stamps the sync
// thread made late, or intervals that came closer than a frame) two
// pictures still never share a time.
TEST_F(BlueFishTest, RecordedFrameTimesKeepTheirOrder)
{
  // Intervals a little over a frame apart: the blank clock's whole frames
  // from the last stamp come out one a tick.
  const VClockMsSource ticking = [](void*) { return 1000000u + (uint32_t)BoardSimNow() * 34u; };
  struct Case {
    const char* name;
    VClockMsSource clock;
    uint32_t minStep, maxStep;   // ms from one picture to the next
  } cases[] = {
      {"clock runs", ticking, 33, 34},
      {"blank clock stands", fakeClock, 1, 5},
  };
  constexpr uint32_t kLine = 5120, kLines = 1080, kSamples = 1601, kRecord = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->StopThreads();
    b->m_threadRun = 1;
    std::vector<SimFrame> frames(16);
    for (size_t n = 0; n < frames.size(); ++n) {
      frames[n].video.assign(kLine * kLines, (uint8_t)(n + 1));
      frames[n].audio.assign(kSamples * 16, (int32_t)n);
      frames[n].hasVpid = true;
      frames[n].vpid[0] = kBlueSimModeTag | 9;
    }
    BoardSimDevice(Kit::Bluefish, 0)->FeedInput(1, frames);
    ASSERT_EQ(b->HwStartRecord(), 0);
    vsyncSetMsSource(c.clock, nullptr);
    // The sync thread is stopped: its last stamp stays, and the blank clock
    // reckons whole frames from it.
    g_fakeMs = c.clock(nullptr);
    b->m_lastBlankMs = g_fakeMs + 7;
    b->m_transportMode = 3;
    b->m_framesToRecord = kRecord;
    for (int pass = 0; pass < 12; ++pass) EXPECT_EQ(b->TransferRecordFrame(), 2) << "pass " << pass;
    vsyncSetMsSource(nullptr, nullptr);
    std::vector<uint32_t> times;
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      const uint32_t n = (uint32_t)times.size();
      if (n) {
        EXPECT_GE(v->ms - times.back(), c.minStep) << "picture " << n;
        EXPECT_LE(v->ms - times.back(), c.maxStep) << "picture " << n;
      }
      for (int k = 0; k < 8; ++k) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * k), 0, &a), 0u) << "pair " << k + 1 << " of picture " << n;
        // The sound of the picture before's pass, or of this one's.
        EXPECT_LT((int32_t)(a->ms - v->ms), 0) << "pair " << k + 1 << " of picture " << n;
        if (n) {
          EXPECT_EQ(a->ms, times.back()) << "pair " << k + 1 << " of picture " << n;
        }
        avFreeFrame(&h, 3u << (2 * k), 0, a);
      }
      times.push_back(v->ms);
      avFreeFrame(&h, 1, 1, v);
      v = nullptr;
    }
    EXPECT_EQ(times.size(), (size_t)kRecord);
    b->m_threadRun = 0;
    close(h);
  }
}

// A pass that caught up (the card two intervals on from the one it took)
// times its frame with its own interval, whole frames before the boundary
// in progress; past the latch no interval count is trusted.
TEST_F(BlueFishTest, CaughtUpPassTakesItsIntervalsTime)
{
  addCard(26);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  vsyncSetMsSource(fakeClock, nullptr);
  b.m_framePeriodMs = 40.0;
  b.m_outputMode = 9;
  struct Case {
    uint32_t back, now, blank;
  } cases[] = {
      {0, 1000, 993}, {1, 1040, 993}, {2, 1080, 993}, {3, 1120, 1113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.back);
    b.m_recordBlankValid = false;
    b.m_lastBlankMs = 1000;
    g_fakeMs = c.now;
    EXPECT_EQ(b.RecordBlankMs(c.back), c.blank);
  }
  vsyncSetMsSource(nullptr, nullptr);
  b.Close();
}

// The play step's edges: in play, a picture waits for the sound of every
// opened pair; a picture with no intervals to show is dropped unsent; a
// cued start holds the first picture on the card for the time to its
// target less what the card already holds, or not at all when the card
// holds more than that.
TEST_F(BlueFishTest, PlayStepEdges)
{
  constexpr uint32_t kPicture = 5120 * 1080;
  struct Case {
    const char* name;
    uint32_t audio;        // opened channel mask
    int pairsQueued;       // pairs given sound with the picture
    int32_t repeat;        // the picture's count word
    int ahead;             // frames presented before it (the card's level)
    int32_t targetMs;      // cued start this far ahead; INT32_MIN none
    int32_t answer;
    // The repeat counts presented: a cued start's still (silent) ahead of
    // the picture itself.
    std::vector<uint32_t> repeats;
  } cases[] = {
      {"sound of pairs 1-3 of 8", 0xFFFF, 3, 1, 0, INT32_MIN, 0, {}},
      {"no intervals to show", 0, 0, 0, 0, INT32_MIN, 5, {}},
      // The card then holds ten intervals: the step answers 5.
      {"cued 400 ms ahead, 2 on the card", 0, 0, 1, 2, 400, 5, {7, 1}},
      {"cued 40 ms ahead, 2 on the card", 0, 0, 1, 2, 40, 0, {1}},
  };
  vsyncSetMsSource(fakeClock, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x4380B219);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    AvHandle* h = avOpen(1, c.audio, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->StopThreads();
    g_fakeMs = 200000;
    b->m_framePeriodMs = 40.0;
    ASSERT_EQ(b->HwStartPlay(), 0);
    b->m_transportMode = 2;
    b->m_state.speed = 65520;
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    auto queue = [&](int32_t repeat, int pairs) {
      for (int k = 0; k < pairs; ++k) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * k), 0, &a, 1920 * 8), 0u);
        memset(a->data, 0, 1920 * 8);
        a->length = 1920 * 8;
        ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * k), 0, &a, 65520), 0u);
      }
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u);
      memset(v->data, 0x40, kPicture);
      v->length = kPicture;
      v->framesLeft = repeat;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    };
    for (int i = 0; i < c.ahead; ++i) {
      ASSERT_NO_FATAL_FAILURE(queue(1, 0));
      b->TransferPlayFrame();
    }
    uint32_t level = 0;
    bfcQueryCardProperty32(b->OutputHandle(0), BLUE_PROP_PLAYBACK_FIFO_STATUS, &level);
    EXPECT_EQ(level, (uint32_t)c.ahead);
    dev->ClearCalls();
    ASSERT_NO_FATAL_FAILURE(queue(c.repeat, c.pairsQueued));
    b->m_playTarget = c.targetMs == INT32_MIN ? -1 : (int32_t)(g_fakeMs + (uint32_t)c.targetMs);
    EXPECT_EQ(b->TransferPlayFrame(), c.answer);
    EXPECT_EQ(dev->CountCalls("bfcVideoPlaybackPresent"), (int)c.repeats.size());
    if (!c.repeats.empty()) {
      std::vector<uint32_t> sent;
      for (const std::string& l : dev->Calls())
        if (l.compare(0, 24, "bfcVideoPlaybackPresent ") == 0) {
          std::istringstream in(l.substr(24));
          uint32_t buffer = 0, repeat = 0;
          in >> buffer >> repeat;
          sent.push_back(repeat);
        }
      EXPECT_EQ(sent, c.repeats);
      EXPECT_EQ(b->m_playTarget.load(), -1);
      EXPECT_EQ(b->m_transportMode.load(), 2);
    }
    // A picture held back for its sound stays queued; one sent or dropped
    // leaves the queue.
    EXPECT_EQ(avBufsInPlayQ(&h, 1, 1), c.answer == 0 && c.repeats.empty() ? 1u : 0u);
    b->ClearPlayQ();
    close(h);
  }
  vsyncSetMsSource(nullptr, nullptr);
}

// The play FIFO ran empty (the card counted under-runs while nothing was
// queued): in production mode the next play step pauses the transport and
// stops the output; otherwise play goes on. A run without under-runs never
// pauses.
TEST_F(BlueFishTest, EmptyPlayFifoPausesInProductionMode)
{
  constexpr uint32_t kPicture = 5120 * 1080;
  struct Case {
    const char* name;
    uint32_t productionMode;   // the process's setting
    bool transcoder;           // the host is a transcoding program
    int dryTicks;   // intervals the card runs with nothing queued
    int32_t mode;   // the transport after the next step
  } cases[] = {
      {"production mode, FIFO ran dry", 1, false, 3, 1},
      {"default production mode, FIFO ran dry", 3, false, 3, 1},
      {"not production mode, FIFO ran dry", 0, false, 3, 2},
      {"production mode in a transcoder, FIFO ran dry", 3, true, 3, 2},
      {"production mode, never dry", 1, false, 0, 2},
  };
  // The monitor is told of the pause with the board's state block.
  static std::vector<MEDIACMD>* s_toMonitor = nullptr;
  std::vector<MEDIACMD> toMonitor;
  s_toMonitor = &toMonitor;
  const DevioModeHooks savedHooks = g_devioModeHooks;
  g_devioModeHooks.handleSetMode = [](AvHandle*, MEDIACMD* c) {
    s_toMonitor->push_back(*c);
    return 0;
  };
  static AvHandle monitor;
  const uint32_t savedTranscode = g_devio.transcodeHost;
  vsyncSetMsSource(fakeClock, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword("XJQ\\Advanced\\DevIO", "ProductionMode", c.productionMode);
    AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->StopThreads();
    g_fakeMs = 200000;
    g_devio.transcodeHost = c.transcoder ? 1 : 0;
    toMonitor.clear();
    b->m_videoMonitorHandle = &monitor;
    ASSERT_EQ(b->HwStartPlay(), 0);
    b->m_transportMode = 2;
    b->m_state.speed = 65520;
    b->m_playTarget = -1;
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    auto queue = [&](int n) {
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u);
      memset(v->data, 0x40 + n, kPicture);
      v->length = kPicture;
      v->frameNumber = n;
      v->framesLeft = 1;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    };
    ASSERT_NO_FATAL_FAILURE(queue(0));
    b->TransferPlayFrame();
    EXPECT_EQ(b->m_transportMode.load(), 2);
    for (int t = 0; t < c.dryTicks; ++t) BoardSimTick();
    size_t underruns = 0;
    for (int ch = 0; ch < 8; ++ch) underruns += dev->UnderrunTicks(ch).size();
    EXPECT_EQ(underruns > 0, c.dryTicks > 0) << underruns << " under-runs";
    ASSERT_NO_FATAL_FAILURE(queue(1));
    b->TransferPlayFrame();
    EXPECT_EQ(b->m_transportMode.load(), c.mode);
    if (c.mode == 1) {
      EXPECT_EQ(b->m_state.command, 1);
      ASSERT_EQ(toMonitor.size(), 1u);
      EXPECT_EQ(toMonitor[0].command, 1);
    } else {
      EXPECT_TRUE(toMonitor.empty());
    }
    b->m_videoMonitorHandle = nullptr;
    b->ClearPlayQ();
    close(h);
  }
  vsyncSetMsSource(nullptr, nullptr);
  g_devio.transcodeHost = savedTranscode;
  g_devioModeHooks = savedHooks;
  s_toMonitor = nullptr;
}

// An output that drops frames mid-play pauses the board (production mode)
// on the frame it shows, several behind the newest one sent: the stop drops
// the queued ones. The board's position, which the engine's transport
// reads, and the frame the monitor is told name that one, also once a
// caller's pause follows: one that came after, or one that found the board
// still playing and waited for the pass (it goes on as a pause from play,
// over an output the stop left with no frame to name).
TEST_F(BlueFishTest, OutputDropsPauseOnTheFrameTheOutputShows)
{
  constexpr uint32_t kPicture = 5120 * 1080;
  static std::vector<MEDIACMD>* s_toMonitor = nullptr;
  std::vector<MEDIACMD> toMonitor;
  s_toMonitor = &toMonitor;
  const DevioModeHooks savedHooks = g_devioModeHooks;
  g_devioModeHooks.handleSetMode = [](AvHandle*, MEDIACMD* c) {
    s_toMonitor->push_back(*c);
    return 0;
  };
  static AvHandle monitor;
  vsyncSetMsSource(fakeClock, nullptr);
  struct Case {
    const char* name;
    int32_t pauseFound;   // the transport the caller's pause found
  } cases[] = {{"a pause after the board paused", 1}, {"a pause that found the board playing", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword("XJQ\\Advanced\\DevIO", "ProductionMode", 1);
    AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->StopThreads();
    g_fakeMs = 200000;
    toMonitor.clear();
    b->m_videoMonitorHandle = &monitor;
    ASSERT_EQ(b->HwStartPlay(), 0);
    b->m_transportMode = 2;
    b->m_state.speed = 65520;
    b->m_playTarget = -1;
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    auto send = [&](int n) {
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u);
      memset(v->data, 0x40 + n, kPicture);
      v->length = kPicture;
      v->frameNumber = n;
      v->framesLeft = 1;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
      b->TransferPlayFrame();
    };
    // Frames 0 to 7 sent, 0 to 2 shown: frame 2 stands on the output.
    for (int n = 0; n < 8; ++n) ASSERT_NO_FATAL_FAILURE(send(n));
    for (int t = 0; t < 3; ++t) BoardSimTick();
    ASSERT_EQ(b->Frame(nullptr, nullptr, 0), 2);
    // The output misses a queued frame; the next pass hears of the drop.
    for (int ch = 0; ch < 8; ++ch) dev->DropOutputFrames(ch, 1);
    BoardSimTick();
    ASSERT_EQ(b->Frame(nullptr, nullptr, 0), 2) << "the missed tick keeps frame 2 up";
    ASSERT_NO_FATAL_FAILURE(send(8));
    EXPECT_EQ(b->m_transportMode.load(), 1) << "production mode pauses on the drop";
    EXPECT_EQ(b->Frame(nullptr, nullptr, 0), 2) << "the paused board names the frame its output stands on";
    ASSERT_EQ(toMonitor.size(), 1u);
    EXPECT_EQ(toMonitor[0].command, 1);
    EXPECT_TRUE(toMonitor[0].flags & 0x40u);
    EXPECT_EQ(toMonitor[0].value, 2) << "the monitor stands on the output's frame";
    b->m_transportMode = c.pauseFound;
    MEDIACMD pause;
    initMediaCmd(&pause, 1);
    EXPECT_EQ(b->SetMode(&pause), 0);
    EXPECT_EQ(b->Frame(nullptr, nullptr, 0), 2) << "after the caller's pause";
    b->m_videoMonitorHandle = nullptr;
    b->ClearPlayQ();
    close(h);
  }
  vsyncSetMsSource(nullptr, nullptr);
  g_devioModeHooks = savedHooks;
  s_toMonitor = nullptr;
}

// A picture the step took while paused stays a still when play comes
// during its pass (the pass waits an interval on the card): it takes none
// of play's sound and leaves the play target to the play's first picture.
// Taken as the cued first picture, the still would start play with the
// first picture's sound, each later picture would go out with the sound of
// the one after, and the last would wait for sound forever.
TEST_F(BlueFishTest, PlayDuringAPausedStepLeavesTheStillAStill)
{
  constexpr uint32_t kPicture = 5120 * 1080;
  vsyncSetMsSource(fakeClock, nullptr);
  BoardSimReset();
  BlueFishRegistryReset();
  // No stepped waits: the step's interval wait ends when this test ticks.
  addCard(26, {{"sync.timeout.ms", 60000}}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x4380B219);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  {
    // The sync thread ends after its interval wait: the card ticks until then.
    std::atomic<bool> stopped{false};
    std::thread ticker([&] {
      while (!stopped.load()) {
        BoardSimTick();
        std::this_thread::yield();
      }
    });
    b->StopThreads();
    stopped = true;
    ticker.join();
  }
  g_fakeMs = 200000;
  b->m_framePeriodMs = 40.0;
  ASSERT_EQ(b->HwStartPlay(), 0);
  b->m_state.speed = 65520;
  b->m_transportMode = 1;
  auto dev = BoardSimDevice(Kit::Bluefish, 0);
  auto picture = [&](uint8_t fill) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u);
    memset(v->data, fill, kPicture);
    v->length = kPicture;
    v->framesLeft = 1;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  };
  ASSERT_NO_FATAL_FAILURE(picture(0x10));
  dev->ClearCalls();
  std::atomic<bool> done{false};
  std::thread step([&] {
    b->TransferPlayFrame();
    done = true;
  });
  // The paused step shows its picture for an interval first.
  for (int i = 0; i < 2000000 && dev->CountCalls("bfcVideoPlaybackStart") == 0; ++i) std::this_thread::yield();
  ASSERT_EQ(dev->CountCalls("bfcVideoPlaybackStart"), 1);
  // Play comes: its target, then its first picture with all eight pairs.
  const int32_t target = (int32_t)(g_fakeMs + 400);
  b->m_playTarget = target;
  b->m_transportMode = 2;
  for (int k = 0; k < 8; ++k) {
    DFRAME* a = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * k), 0, &a, 1601 * 8), 0u);
    memset(a->data, 0x22, 1601 * 8);
    a->length = 1601 * 8;
    ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * k), 0, &a, 65520), 0u);
  }
  ASSERT_NO_FATAL_FAILURE(picture(0x40));
  for (int i = 0; i < 100000 && !done.load(); ++i) {
    BoardSimTick();
    std::this_thread::yield();
  }
  step.join();
  EXPECT_EQ(dev->CountCalls("bfcVideoPlaybackPresent"), 1);
  EXPECT_EQ(b->m_playTarget.load(), target);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(avBufsInPlayQ(&h, 3u << (2 * k), 0), 1u) << "pair " << k + 1;
  EXPECT_EQ(avBufsInPlayQ(&h, 1, 1), 1u);
  b->ClearPlayQ();
  close(h);
  vsyncSetMsSource(nullptr, nullptr);
}

// A still the pause queued (put at speed 0, with its sound) is not part of
// the play that follows, also where the target rule does not empty the
// queue: a play at a clock time already past (no target), and a play
// while an earlier play's target is still pending (a pause came before
// it). The output sends ffmpeg's pictures of the clip in order, its first
// sound frame the clip's, and never the still with sound.
TEST_F(BlueFishTest, StillQueuedBeforePlayIsNotPlayed)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("bfstill", "BFSTILL_KEEP");
  constexpr int kFrames = 4;
  constexpr size_t kPicture = 5120 * 1080;
  RunResult r = runShellIn("bfstill", dir.path,
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 4 "
                           "-c:v v210 -f rawvideo pictures.v210 && "
                           "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 4 -c:v v210 "
                           "-f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  {
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) want.push_back(l);
  }
  ASSERT_EQ(want.size(), (size_t)kFrames);
  const std::string pictures = readFile(dir.path + "/pictures.v210");
  ASSERT_EQ(pictures.size(), kPicture * kFrames);

  struct Case {
    const char* name;
    bool pendingTarget;   // play, pause, then the play under test
  } cases[] = {{"a play at a time already past", false}, {"a play with a target pending", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(6, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 2, 2);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->m_threadsHeld = true;
    b->StopThreads();
    b->m_threadRun = 1;
    struct Closer {
      AvHandle*& h;
      ~Closer()
      {
        bf(h)->m_threadRun = 0;
        close(h);
      }
    } closer{h};
    struct FarmClock {
      FarmClock() { vsyncSetMsSource(farmMs, nullptr); }
      ~FarmClock() { vsyncSetMsSource(nullptr, nullptr); }
    } farmClock;
    MEDIACMD cmd;
    auto command = [&](int32_t which, uint32_t flags, int32_t item) {
      initMediaCmd(&cmd, which);
      cmd.flags = flags;
      cmd.speed = MEDIACMD_SPEED_UNIT;
      cmd.item = item;
      ASSERT_EQ(avSetMode(&h, &cmd), 0u);
    };
    // Frame n of the clip (or the still: the clip's last picture with
    // loud pairs) put at a speed.
    auto put = [&](int n, uint8_t loud, uint64_t speed) {
      const long long samples = (n + 1) * 48000LL * 1001 / 30000 - n * 48000LL * 1001 / 30000;
      for (int k = 0; k < 8; ++k) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * k), 0, &a, (uint32_t)(samples * 8)), 0u);
        for (long long j = 0; j < samples * 2; ++j) {
          const int32_t v = loud ? 0x7F000000 : (int32_t)((j + 2 * k + 1) << 8);
          memcpy(a->data + j * 4, &v, 4);
        }
        a->length = (uint32_t)(samples * 8);
        a->frameNumber = n;
        ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * k), 0, &a, speed), 0u);
      }
      DFRAME* v = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)kPicture), 0u);
      memcpy(v->data, pictures.data() + (size_t)n * kPicture, kPicture);
      v->length = (uint32_t)kPicture;
      v->frameNumber = n;
      v->framesLeft = 1;
      ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, speed), 0u);
    };
    ASSERT_NO_FATAL_FAILURE(command(MCMD_PAUSE, 0, 0));
    if (c.pendingTarget) {
      ASSERT_NO_FATAL_FAILURE(command(MCMD_PLAY, 0x10, 0));
      ASSERT_NE(b->m_playTarget.load(), -1);
      ASSERT_NO_FATAL_FAILURE(command(MCMD_PAUSE, 0, 0));
    }
    ASSERT_NO_FATAL_FAILURE(put(kFrames - 1, 1, 0));
    ASSERT_EQ(avBufsInPlayQ(&h, 1, 1), 1u);
    // The play: at a time a second ago, or the pending target's.
    if (c.pendingTarget) ASSERT_NO_FATAL_FAILURE(command(MCMD_PLAY, 0x10, 0));
    else ASSERT_NO_FATAL_FAILURE(command(MCMD_PLAY, 0x10 | 0x10006, (int32_t)(vsyncGetCurMs() - 1000)));
    EXPECT_EQ(avBufsInPlayQ(&h, 1, 1), 0u) << "the still is queued after the play";
    for (int k = 0; k < 8; ++k) EXPECT_EQ(avBufsInPlayQ(&h, 3u << (2 * k), 0), 0u) << "pair " << k + 1;
    // The host queues the clip a frame a pass, as the card takes them.
    for (int n = 0; n < kFrames; ++n) {
      ASSERT_NO_FATAL_FAILURE(put(n, 0, 65520));
      for (int pass = 0; pass < 100 && avBufsInPlayQ(&h, 1, 1); ++pass) {
        b->TransferPlayFrame();
        BoardSimTick();
      }
    }
    for (int t = 0; t < 20; ++t) BoardSimTick();
    // What channel A's output (SDI 5) sent: the silent stills that stand
    // until the target, then the clip.
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    std::vector<std::string> sent;
    bool firstSound = true;
    for (const SimFrame& f : dev->OutputDump(5)) {
      if (f.audio.empty()) continue;
      sent.push_back(md5Hex(f.video.data(), f.video.size()));
      if (firstSound) {
        firstSound = false;
        // Pair 1 of the clip's frame 0 as put (left j + 1, right j + 2, in
        // the top 24 bits), not the still's loud pairs.
        ASSERT_GE(f.audio.size(), (size_t)16 * 2);
        ASSERT_EQ(f.audioChannels, 16);
        EXPECT_EQ(f.audio[0], 1 << 8);
        EXPECT_EQ(f.audio[1], 2 << 8);
      }
    }
    // Repeats at the end (the last picture held) are the output's.
    while (sent.size() > (size_t)kFrames && sent.back() == sent[sent.size() - 2]) sent.pop_back();
    ASSERT_EQ(sent.size(), (size_t)kFrames);
    for (int n = 0; n < kFrames; ++n) EXPECT_EQ(sent[(size_t)n], want[(size_t)n]) << "picture " << n;
  }
}

// The position in fields: 2n, or 2n + 1 with the time half a frame on,
// by how long ago the card's last interval was (a 40 ms raster).
TEST_F(BlueFishTest, SyncGetLocalCountsFields)
{
  struct Case {
    const char* name;
    uint32_t fields;
    uint32_t sinceBlank;   // ms since the last interval
    int32_t times;         // answer = times x n + plus
    int32_t plus;
    uint32_t addMs;        // added to the interval's time
  } cases[] = {
      {"frames", 0, 10, 1, 0, 0},
      {"fields, 10 ms on", 1, 10, 2, 1, 20},
      {"fields, 19 ms on", 1, 19, 2, 1, 20},
      {"fields, 20 ms on", 1, 20, 2, 0, 0},
      {"fields, 30 ms on", 1, 30, 2, 0, 0},
  };
  vsyncSetMsSource(fakeClock, nullptr);
  BoardSimReset();
  BlueFishRegistryReset();
  addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->StopThreads();
  b->m_framePeriodMs = 40.0;
  b->m_transportMode = 1;
  ASSERT_NE(b->m_curStatus, nullptr);
  b->m_curStatus->frameNumber = 12;
  b->m_curStatus->tc1 = 12;
  b->m_curStatus->tc2 = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b->m_lastBlankMs = 500000;
    g_fakeMs = 500000 + c.sinceBlank;
    uint32_t frameMs = 0, ms = 0;
    const int32_t n = b->Frame(nullptr, &frameMs, 1);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(b->SyncGetLocal(&ms, c.fields, 0), c.times * n + c.plus);
    EXPECT_EQ(ms, frameMs + c.addMs);
    EXPECT_EQ(b->SyncGetLocal(nullptr, c.fields, 0), c.times * n + c.plus);
  }
  close(h);
  vsyncSetMsSource(nullptr, nullptr);
}

// 608 captions of an NTSC frame go into the VANC area in front of its
// picture: field 1's line is written and repeated on the next line, the
// rest of the area black; an area too small for the line is left alone
// and nothing in front of it or in the picture is touched.
TEST_F(BlueFishTest, PlayCaptionsStayInTheVancArea)
{
  addCard(26, {}, 1, 1);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  b.m_signalFormat = 0x1100401D;
  b.m_memoryFormat = 3;
  b.m_vbEnabled = 1;
  struct Case {
    uint32_t vancBytes;
    bool written;
  } cases[] = {{30 * 1920, true}, {20 * 1920, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vancBytes);
    const uint32_t guard = 4096, picture = 1920 * 486;
    std::vector<uint8_t> mem(guard + c.vancBytes + picture, 0xA5);
    DFRAME f{};
    f.data = mem.data() + guard + c.vancBytes;
    f.length = picture;
    f.captionFlags = DFRAME_CC_FIELD1;
    f.caption[0] = 0x94;
    f.caption[1] = 0x2C;
    b.m_baseVancBytes = c.vancBytes;
    EXPECT_EQ(b.InsertPlayCaptions(&f), 0);
    EXPECT_TRUE(std::all_of(mem.begin(), mem.begin() + guard, [](uint8_t x) { return x == 0xA5; }));
    EXPECT_TRUE(std::all_of(mem.begin() + guard + c.vancBytes, mem.end(), [](uint8_t x) { return x == 0xA5; }));
    std::vector<uint8_t> black(c.vancBytes);
    b.FillBlack(black.data(), c.vancBytes);
    const uint8_t* vanc = mem.data() + guard;
    const uint32_t a = 42240;
    if (c.written) {
      EXPECT_FALSE(std::equal(vanc + a, vanc + a + 1440, black.begin() + a)) << "no caption line";
      EXPECT_TRUE(std::equal(vanc + a, vanc + a + 1920, vanc + a + 1920)) << "line not repeated";
      EXPECT_TRUE(std::equal(vanc, vanc + a, black.begin()));
    } else {
      EXPECT_TRUE(std::equal(vanc, vanc + c.vancBytes, black.begin()));
    }
  }
  b.Close();
}

// The card pulled while it plays and records: the steps go on without it
// (no buffer, no signal), the queued picture is dropped, and Close gives
// back every driver object.
TEST_F(BlueFishTest, CardVanishingMidPlayAndRecord)
{
  const int id = addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->StopThreads();
  ASSERT_EQ(b->HwStartPlay(), 0);
  b->m_transportMode = 2;
  b->m_inputMode = 9;
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, 5120 * 1080), 0u);
  v->length = 5120 * 1080;
  v->framesLeft = 1;
  ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  BoardSimDevice(Kit::Bluefish, (unsigned)id)->Vanish();
  EXPECT_EQ(b->TransferPlayFrame(), 0);   // no buffer: dropped, engines restarted
  EXPECT_EQ(avBufsInPlayQ(&h, 1, 1), 0u);
  EXPECT_EQ(b->TransferRecordFrame(), 101);
  close(h);
}

} // namespace

// The mode commands through avSetMode on a stepped clock: the play target
// from the play delay (one frame earlier on 576 lines) or the command's own
// time (refused past ten seconds), other speeds start the outputs without
// a target; the record target half a second on or at the command's time
// (dropped when past), less the audio offset for the sound; the locks of a
// missing direction; the transport word and the card engines each command
// leaves behind.
TEST_F(BlueFishTest, ModeCommandsSetTargetsAndEngines)
{
  constexpr uint32_t kNow = 500000;
  struct Case {
    const char* name;
    uint32_t signal;
    int fromMode;          // transport before the command (-1: none given)
    int command;
    uint32_t flags;
    int32_t speed;
    int32_t itemAfterNow;  // the command's clock time, from now
    int32_t audioOffset;
    int32_t playTarget;    // from now; INT32_MIN: none
    int32_t recordTarget;  // from now; INT32_MIN: none
    int32_t audioTarget;   // from now; INT32_MIN: none
    int mode;              // transport word after
    uint32_t hw;           // hardware transport state after
  } cases[] = {
      {"play from stop, 40 ms frames", 0x1380B219, 0, 2, 0x10, 65520, 0, 0, 240, INT32_MIN, INT32_MIN, 2, 1},
      {"play from stop on 576 lines", 0x11A04219, 0, 2, 0x10, 65520, 0, 0, 200, INT32_MIN, INT32_MIN, 2, 1},
      {"play without a speed is normal play", 0x1380B219, 0, 2, 0, 0, 0, 0, 240, INT32_MIN, INT32_MIN, 2, 1},
      {"play at a time 9967 ms on", 0x1380B21D, 0, 2, 0x10016, 65520, 9967, 0, 10000, INT32_MIN, INT32_MIN, 2, 1},
      {"play at a time 9968 ms on: too late", 0x1380B21D, 0, 2, 0x10016, 65520, 9968, 0, INT32_MIN, INT32_MIN,
       INT32_MIN, 2, 1},
      {"half speed from pause", 0x1380B219, 1, 2, 0x10, 32760, 0, 0, INT32_MIN, INT32_MIN, INT32_MIN, 2, 1},
      {"record half a second on", 0x1380B219, 0, 3, 0, 0, 0, 40, INT32_MIN, 500, 460, 3, 2},
      {"record at a time", 0x1380B219, 0, 3, 0x10006, 0, 120, 0, INT32_MIN, 120, 120, 3, 2},
      {"record at a time past", 0x1380B219, 0, 3, 0x10006, 0, -40, 0, INT32_MIN, INT32_MIN, INT32_MIN, 3, 2},
      {"stop after play", 0x1380B219, 2, 0, 0, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MIN, 0, 2},
      {"pause after record", 0x1380B219, 3, 1, 0, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MIN, 1, 1},
      {"record while playing", 0x1380B219, 2, 20, 0x20, 0, 0, 0, INT32_MIN, 500, 500, 20, 2},
  };
  vsyncSetMsSource(fakeClock, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, {{"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", c.signal);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioOffsetMs", (uint32_t)c.audioOffset);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->m_threadsHeld = true;
    b->StopThreads();
    g_fakeMs = kNow;
    // The blank clock stands on now.
    b->m_lastBlankMs = kNow + (b->m_outputMode == 1 ? 0 : 7);
    ASSERT_EQ(b->CurrentBlankMs(), kNow);
    MEDIACMD cmd;
    if (c.fromMode >= 0) {
      initMediaCmd(&cmd, c.fromMode);
      if (c.fromMode == 2) {
        cmd.flags = MCMDF_SPEED;
        cmd.speed = 65520;
      }
      ASSERT_EQ(avSetMode(&h, &cmd), 0u);
      ASSERT_EQ(b->m_transportMode.load(), c.fromMode);
      b->m_playTarget = -1;
    }
    initMediaCmd(&cmd, c.command);
    cmd.flags = c.flags;
    if (c.flags & MCMDF_SPEED) cmd.speed = c.speed;
    if (c.flags & MCMDF_MASKS) cmd.videoMask = cmd.audioMask = 0xFFFFFFFFu;
    cmd.item = (int32_t)(kNow + (uint32_t)c.itemAfterNow);
    EXPECT_EQ(avSetMode(&h, &cmd), 0u);
    auto at = [](int32_t v) { return v == INT32_MIN ? -1 : (int32_t)(kNow + (uint32_t)v); };
    EXPECT_EQ(b->m_playTarget.load(), at(c.playTarget));
    if (c.command == 2 && (c.speed == 65520 || !(c.flags & MCMDF_SPEED))) {
      EXPECT_EQ(cmd.item, at(c.playTarget)) << "the target answered";
    }
    if (c.command >= 3) {
      EXPECT_EQ(b->m_recordTarget, at(c.recordTarget));
      EXPECT_EQ(b->m_recordTargetAudio, c.audioTarget == INT32_MIN ? -1 - c.audioOffset : at(c.audioTarget));
    }
    EXPECT_EQ(b->m_transportMode.load(), c.mode);
    EXPECT_EQ(b->m_hwTransport, c.hw);
    if (c.command == 2) {
      EXPECT_EQ(b->m_state.speed, (c.flags & MCMDF_SPEED) ? c.speed : 65520);
    }
    // The status answer is the state block the command left.
    MEDIACMD st;
    initMediaCmd(&st, MCMD_STATUS);
    avSetMode(&h, &st);
    EXPECT_EQ(st.command, 12);
    EXPECT_EQ(st.speed, b->m_state.speed);
    close(h);
  }
  vsyncSetMsSource(nullptr, nullptr);
}

// A board with an output only refuses the record commands and stop; one
// with an input only refuses play and pause; the refused command changes
// nothing.
TEST_F(BlueFishTest, ModeCommandsOfAMissingDirection)
{
  for (int outputOnly = 0; outputOnly < 2; ++outputOnly) {
    SCOPED_TRACE(outputOnly ? "output only" : "input only");
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(outputOnly ? 28 : 27);
    AvHandle* h = open(0);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    for (int command : {0, 1, 2, 3, 4, 20}) {
      const int before = b->m_transportMode.load();
      const bool needsInput = command == 0 || command == 3 || command == 4 || command == 20;
      MEDIACMD cmd;
      initMediaCmd(&cmd, command);
      const uint32_t r = avSetMode(&h, &cmd);
      if (needsInput == (outputOnly == 1)) {
        EXPECT_EQ(r, 0xFFFFFFFFu) << "command " << command;
        EXPECT_EQ(b->m_transportMode.load(), before) << "command " << command;
      }
    }
    close(h);
  }
}

// Items the board answers itself, and the texts it writes kept inside the
// block the caller gave (a short block's bytes past its size untouched).
TEST_F(BlueFishTest, ModeItems)
{
  addCard(26, {}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  struct Case {
    int command, item;
    int32_t value;
    int32_t wantValue;
  } cases[] = {
      {15, -3, 0x2008, 0x2008}, {15, -3, 0x8000, 0}, {15, 64256, 0x400000, 0x100000}, {15, 64256, 0x800000, 0x800000},
      {14, 307, 0, 256},        {14, 800, 5, 0},     {14, 901, 0, 0x1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("item " + std::to_string(c.item) + " value " + std::to_string(c.value));
    MEDIACMD cmd;
    if (c.command == 15) mcmdBuildSetItem(&cmd, c.item, c.value);
    else mcmdBuildGetItem(&cmd, c.item);
    cmd.value = c.value;
    avSetMode(&h, &cmd);
    EXPECT_EQ(cmd.value, c.wantValue);
    if (c.item == -3) {
      EXPECT_EQ(b->m_frameOffset, c.value == 0x2008 ? 0x4000 : 0);
    }
  }
  // Texts: the board name (60002), the format (60003), the status line
  // (60004), each bounded by a block 16 bytes into its data area.
  for (int item : {60002, 60003, 60004}) {
    SCOPED_TRACE("item " + std::to_string(item));
    MEDIACMD full;
    mcmdBuildGetItem(&full, item);
    avSetMode(&h, &full);
    const std::string text(reinterpret_cast<const char*>(full.data));
    EXPECT_GT(text.size(), 15u) << text;
    if (item == 60003) { EXPECT_NE(text.find(" 1 of 1"), std::string::npos) << text; }
    MEDIACMD shortBlock;
    mcmdBuildGetItem(&shortBlock, item);
    memset(shortBlock.data, 0xAB, sizeof shortBlock.data);
    shortBlock.size = MEDIACMD_HEADER_SIZE + 16;
    avSetMode(&h, &shortBlock);
    for (size_t i = 16; i < sizeof shortBlock.data; ++i)
      ASSERT_EQ(shortBlock.data[i], 0xAB) << "byte " << i << " past the block written";
    if (item != 60002) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(shortBlock.data), 15), text.substr(0, 15));
    }
  }
  close(h);
}

// The card captures each interval into the buffer asked for last before
// it. A host that asks twice in one interval gets that interval's frame in
// the second buffer only (the first reads empty) and, from the next
// interval on, one frame an interval again: the requests never queue up
// behind each other (which left every later read a buffer still waiting).
TEST_F(BlueFishTest, CaptureFillsTheBufferAskedForLast)
{
  constexpr uint32_t kLine = 5120, kLines = 1080;
  addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->StopThreads();
  b->m_threadRun = 1;
  auto dev = BoardSimDevice(Kit::Bluefish, 0);
  std::vector<SimFrame> frames(8);
  for (size_t n = 0; n < frames.size(); ++n) {
    frames[n].video.assign(kLine * kLines, (uint8_t)(n + 1));
    frames[n].hasVpid = true;
    frames[n].vpid[0] = kBlueSimModeTag | 9;
  }
  dev->FeedInput(1, frames);
  // Priming asks for buffer 0, waits an interval, asks for buffer 1.
  ASSERT_EQ(b->HwStartRecord(), 0);
  BLUEVELVETC_HANDLE in = b->InputHandle(0);
  ASSERT_NE(in, nullptr);
  uint32_t counter = 0;
  auto ask = [&](uint32_t buffer) { ASSERT_EQ(bfcRenderBufferCapture(in, buffer | 0x1000u), BLUE_OK); };
  auto wait = [&] { bfcWaitVideoInputSync(in, b->m_updateFormat, &counter); };
  // The first byte of a buffer's picture: the frame's number + 1, 0 empty.
  auto read = [&](uint32_t buffer) {
    uint8_t first[16] = {};
    const int got = bfcDmaReadFromCardAsync(in, first, sizeof first, nullptr, buffer | 0x6000u, 0);
    return got > 0 ? int(first[0]) : 0;
  };
  ask(2);
  ask(3);   // in the same interval as buffers 1 and 2
  wait();
  ask(4);
  wait();
  ask(5);
  wait();
  struct Case {
    uint32_t buffer;
    int frame;   // + 1; 0: empty
  } cases[] = {{0, 1}, {1, 0}, {2, 0}, {3, 2}, {4, 3}, {5, 4}};
  for (const Case& c : cases) EXPECT_EQ(read(c.buffer), c.frame) << "buffer " << c.buffer;
  close(h);
}

namespace {

// 10-bit ancillary word: the low byte with its even-parity bit 8 and its
// inverse in bit 9.
uint32_t ancWord(uint32_t b)
{
  const uint32_t p = (uint32_t)__builtin_popcount(b & 0xFFu) & 1u;
  return (b & 0xFFu) | p << 8 | (p ^ 1u) << 9;
}

// An HD v210 line of `width` pixels whose luma carries one ancillary packet
// (DID, SDID, payload) from pixel `at`.
std::vector<uint8_t> vancLine(uint32_t width, uint32_t at, uint32_t did, uint32_t sdid, const std::vector<uint8_t>& data)
{
  std::vector<uint32_t> luma(width, 64);
  std::vector<uint32_t> w = {0, 0x3FF, 0x3FF, ancWord(did), ancWord(sdid), ancWord((uint32_t)data.size())};
  for (uint8_t b : data) w.push_back(ancWord(b));
  uint32_t sum = 0;
  for (size_t k = 3; k < w.size(); ++k) sum += w[k] & 0x1FFu;
  sum &= 0x1FFu;
  w.push_back(sum | (((sum >> 8) & 1u) ^ 1u) << 9);
  for (size_t k = 0; k < w.size(); ++k) luma[at + k] = w[k];
  std::vector<uint8_t> line(width / 6 * 16, 0);
  for (uint32_t i = 0; i < width * 2; ++i) {
    const uint32_t sample = i & 1 ? luma[i / 2] : 512;
    uint32_t word;
    memcpy(&word, line.data() + (i / 3) * 4, 4);
    word |= sample << (10 * (i % 3));
    memcpy(line.data() + (i / 3) * 4, &word, 4);
  }
  return line;
}

} // namespace

// Film data (RP 215) in the card's vertical ancillary lines reaches each
// recorded frame's caption area: the first line that holds a packet wins,
// other packets and lines without one are passed over, and with vertical
// blanking off the frames carry none.
TEST_F(BlueFishTest, RecordedFramesCarryTheVancFilmData)
{
  constexpr uint32_t kLine = 5120, kLines = 1080, kWidth = 1920;
  const std::vector<uint8_t> film = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x7F};
  const std::vector<uint8_t> later = {0xEE, 0xDD};
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "vertical blanking on" : "off");
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->StopThreads();
    b->m_threadRun = 1;
    b->m_vbEnabled = enabled ? 1 : 0;
    std::vector<SimFrame> frames(10);
    for (size_t n = 0; n < frames.size(); ++n) {
      frames[n].video.assign(kLine * kLines, (uint8_t)(n + 1));
      frames[n].hasVpid = true;
      frames[n].vpid[0] = kBlueSimModeTag | 9;
    }
    BoardSimDevice(Kit::Bluefish, 0)->FeedInput(1, frames);
    ASSERT_EQ(b->HwStartRecord(), 0);
    // The card's VANC memory of every capture buffer: a caption packet on
    // line 1, the film data on line 3, another film packet on line 5.
    uint32_t vancLines = 0;
    ASSERT_EQ(bfcGetVancHeight(9, 1, &vancLines), BLUE_OK);
    ASSERT_GT(vancLines, 6u);
    std::vector<uint8_t> vanc(vancLines * kLine, 0);
    const auto put = [&](uint32_t line, const std::vector<uint8_t>& l) { std::copy(l.begin(), l.end(), vanc.begin() + line * kLine); };
    put(1, vancLine(kWidth, 40, 0x61, 0x01, {0x96, 0x69, 0x10}));
    put(3, vancLine(kWidth, 100, 0x51, 0x01, film));
    put(5, vancLine(kWidth, 8, 0x51, 0x01, later));
    for (uint32_t buffer = 0; buffer < 16; ++buffer)
      ASSERT_EQ(bfcDmaWriteToCardAsync(b->InputHandle(0), vanc.data(), (uint32_t)vanc.size(), nullptr, buffer | 0x31000u, 0),
                BLUE_OK);
    b->m_transportMode = 3;
    recordPasses(b, 8);
    EXPECT_GE(eachRecordedPicture(h,
                                  [&](const DFRAME* v) {
                                    if (enabled) {
                                      ASSERT_EQ(v->captionLength, film.size());
                                      EXPECT_TRUE(std::equal(film.begin(), film.end(), v->caption));
                                    } else {
                                      EXPECT_EQ(v->captionLength, 0u);
                                    }
                                  }),
              3u);
    b->m_threadRun = 0;
    close(h);
  }
}

namespace {

// The network output hook of a routed handle: frames handed to it.
std::vector<int32_t> g_netFrames;
int32_t netAdd(void*, DFRAME* f, uint32_t flags)
{
  g_netFrames.push_back(flags == 0 ? f->frameNumber : -1);
  return 0;
}

} // namespace

// 24-bit RGB (memory format 9, "Bits" 24): the card's byte order is turned
// round, so the recorded picture is ffmpeg's bgr24 of the rgb24 the card
// took in.
TEST_F(BlueFishTest, RecordedRgb24IsFfmpegsOtherByteOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  std::string rgb, bgr;
  AvHandle* h = nullptr;
  CBlueFish444* b = nullptr;
  openRgb24(0xFFFF, &rgb, &bgr, &h, &b);
  ASSERT_NE(b, nullptr);
  FrameBytes input;
  input.assign(rgb.begin(), rgb.end());
  ASSERT_NO_FATAL_FAILURE(recordsAs(h, b, input, bgr));
  close(h);
}

// Played 24-bit RGB is the inverse of the record: the host's picture
// (ffmpeg's bgr24) leaves the card as ffmpeg's rgb24 of the same source,
// and that output cabled back to the input records as the host's picture
// again.
TEST_F(BlueFishTest, PlayedRgb24LeavesInTheCardsByteOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  std::string rgb, bgr;
  AvHandle* h = nullptr;
  CBlueFish444* b = nullptr;
  // Pictures only: the play step waits for no sound.
  openRgb24(0, &rgb, &bgr, &h, &b);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->HwStartPlay(), 0);
  b->m_transportMode = 2;
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)bgr.size()), 0u);
  ASSERT_GE(v->capacity, bgr.size());
  memcpy(v->data, bgr.data(), bgr.size());
  v->length = (uint32_t)bgr.size();
  v->framesLeft = 1;
  ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  EXPECT_EQ(b->TransferPlayFrame(), 0);
  BoardSimTick();
  const std::vector<SimFrame> sent = BoardSimDevice(Kit::Bluefish, 0)->OutputDump(5);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].video.size(), rgb.size());
  EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), reinterpret_cast<const char*>(sent[0].video.data())));
  // Cabled back: the card's output as its input.
  ASSERT_NO_FATAL_FAILURE(recordsAs(h, b, sent[0].video, bgr));
  close(h);
}

// The record-to-play route table: a copy of each recorded picture goes to
// the play list of the handle an entry names for this board (and to that
// handle's network output); an entry naming no open handle routes nothing
// and says so once; the recording itself is unchanged either way.
TEST_F(BlueFishTest, RoutedRecordFramesReachTheNamedHandlesPlayList)
{
  constexpr uint32_t kLine = 5120, kLines = 1080;
  struct Case {
    const char* name;
    bool open;   // the entry names an open handle
  } cases[] = {{"open handle", true}, {"no such handle", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimReset();
    BlueFishRegistryReset();
    LogCapture log;
    addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->StopThreads();
    b->m_threadRun = 1;
    // The destination: a handle whose first video board takes channel 1.
    AvHandle* dest = DevioHandleNew();
    ASSERT_NE(dest, nullptr);
    FakeBoard* play = new FakeBoard();
    int sender = 0;
    play->m_netSender = &sender;
    dest->videoBoards[0] = play;
    dest->videoChannels[0] = 1;
    DevioHandleCount(dest, false);
    const DevioNetIOServices savedNet = g_devioNetIO;
    g_devioNetIO.addVideo = netAdd;
    g_netFrames.clear();
    int stranger = 0;
    kvOSEnterCriticalSection(g_devio.routingLock);
    g_devio.routes[1].key = 0;   // board 0
    g_devio.routes[1].value = c.open ? (int64_t)(intptr_t)dest : (int64_t)(intptr_t)&stranger;
    kvOSLeaveCriticalSection(g_devio.routingLock);
    std::vector<SimFrame> frames(10);
    for (size_t n = 0; n < frames.size(); ++n) {
      frames[n].video.assign(kLine * kLines, (uint8_t)(n + 1));
      frames[n].hasVpid = true;
      frames[n].vpid[0] = kBlueSimModeTag | 9;
    }
    BoardSimDevice(Kit::Bluefish, 0)->FeedInput(1, frames);
    ASSERT_EQ(b->HwStartRecord(), 0);
    b->m_transportMode = 3;
    b->m_recordStartPos = 500;
    for (int pass = 0; pass < 8; ++pass) EXPECT_EQ(b->TransferRecordFrame(), 2) << "pass " << pass;
    std::vector<std::pair<int32_t, uint8_t>> recorded;
    DFRAME* v = nullptr;
    while (avGetRecFrame(&h, 1, 1, &v) == 0 && v) {
      recorded.push_back({v->frameNumber, v->data[0]});
      avFreeFrame(&h, 1, 1, v);
      v = nullptr;
    }
    EXPECT_GE(recorded.size(), 3u);
    std::vector<std::pair<int32_t, uint8_t>> routed;
    while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(play->m_playQ))) {
      EXPECT_EQ(f->length, kLine * kLines);
      EXPECT_TRUE(std::all_of(f->data, f->data + f->length, [&](uint8_t x) { return x == f->data[0]; }));
      EXPECT_EQ(f->flags & 0x30008u, 0x20008u);
      EXPECT_TRUE(f->positionFlags & 0x40000000u);
      routed.push_back({f->frameNumber, f->data[0]});
      DFrameMem(DFM_FREE, 0, 0, &f);
    }
    if (c.open) {
      // Every recorded picture routed, shown-only ones too (they come first).
      ASSERT_GE(routed.size(), recorded.size());
      EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), routed.end() - recorded.size()));
      EXPECT_EQ(dest->lastVideoFrame, (uint32_t)routed.back().first);
      ASSERT_EQ(g_netFrames.size(), routed.size());
      for (size_t i = 0; i < routed.size(); ++i) EXPECT_EQ(g_netFrames[i], routed[i].first);
      EXPECT_EQ(log.count("names no open device handle"), 0u);
    } else {
      EXPECT_TRUE(routed.empty());
      EXPECT_TRUE(g_netFrames.empty());
      EXPECT_EQ(log.count("names no open device handle"), 1u);
    }
    kvOSEnterCriticalSection(g_devio.routingLock);
    g_devio.routes[1] = DevioRoute{};
    kvOSLeaveCriticalSection(g_devio.routingLock);
    g_devioNetIO = savedNet;
    play->m_netSender = nullptr;
    b->m_threadRun = 0;
    close(h);
    avClose(&dest);
  }
}

namespace {

// sox's sixteen sine tones (channel c at step x (c + 1) + offset Hz), 32-bit
// interleaved, `samples` sample frames: the command, so a remix can follow.
std::string sixteenTones(uint32_t samples, int step, int offset)
{
  std::string synth = "sox -n -r 48000 -b 32 -e signed -c 16 -t s32 - synth " + std::to_string(samples) + "s";
  for (int ch = 0; ch < 16; ++ch) synth += " sine " + std::to_string(step * (ch + 1) + offset);
  return synth + " gain -3";
}

// A channel map: (channel, source mask) entries sent as one item each, and
// the sox remix that does the same.
struct ChannelMapCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  const char* remix;
};

void sendChannelMap(AvHandle*& h, uint32_t item, const ChannelMapCase& c)
{
  for (const auto& e : c.entries) {
    MEDIACMD cmd;
    initMediaCmd(&cmd, MCMD_SET_ITEM);
    cmd.item = item;
    cmd.value = (int32_t)e.second;
    cmd.audioMask = e.first;
    avSetMode(&h, &cmd);
  }
}

} // namespace

// The input channel map (item 226) over the sixteen channels the card
// decoded: every recorded pair is that pair of sox's remix of the fed tones
// by the same map, sample for sample.
TEST_F(BlueFishTest, RecordChannelMapIsSoxsRemix)
{
  if (!haveTool("sox")) {
    if (onCi()) FAIL() << "sox missing";
    GTEST_SKIP() << "sox missing";
  }
  constexpr uint32_t kSamples = 1600, kFrames = 10;
  const std::string sine = sixteenTones(kSamples * kFrames, 190, 3);
  const std::string sound = runBytes(sine);
  ASSERT_EQ(sound.size(), (size_t)kSamples * kFrames * 64);
  const ChannelMapCase cases[] = {
      {"identity", {}, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
      {"pairs 1 and 8 exchanged, channel 4 from 11", {{0, 1u << 14}, {1, 1u << 15}, {14, 1u << 0}, {15, 1u << 1}, {3, 1u << 10}},
       "15 16 3 11 5 6 7 8 9 10 11 12 13 14 1 2"},
      {"channel 6 silenced", {{5, 0}}, "1 2 3 4 5 0 7 8 9 10 11 12 13 14 15 16"},
  };
  for (const ChannelMapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = runBytes(sine + " remix " + c.remix);
    ASSERT_EQ(want.size(), sound.size());
    AvHandle* h = openMappedCard(26, 1, 1);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    sendChannelMap(h, 226, c);
    ASSERT_NO_FATAL_FAILURE(recordFedFrames(b, kFrames, kSamples, [&](size_t n, std::vector<int32_t>& audio) {
      memcpy(audio.data(), sound.data() + n * kSamples * 64, kSamples * 64);
    }));
    const size_t pictures = eachRecordedPicture(h, [&](const DFRAME* v) {
      const size_t fed = (size_t)v->data[0] - 1;   // the fed frame it is
      ASSERT_LT(fed, (size_t)kFrames);
      for (int k = 0; k < 8; ++k) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&h, 3u << (2 * k), 0, &a), 0u) << "pair " << k + 1;
        ASSERT_EQ(a->length, kSamples * 8);
        size_t bad = 0;
        for (uint32_t i = 0; i < kSamples; ++i)
          bad += memcmp(a->data + i * 8, want.data() + ((fed * kSamples + i) * 16 + 2 * k) * 4, 8) != 0;
        EXPECT_EQ(bad, 0u) << "pair " << k + 1 << " of fed frame " << fed;
        avFreeFrame(&h, 3u << (2 * k), 0, a);
      }
    });
    EXPECT_GE(pictures, 3u);
    b->m_threadRun = 0;
    close(h);
  }
}

// The output channel map (item 227): the sound the card sends is sox's
// remix of the played pairs by the same map.
TEST_F(BlueFishTest, PlayChannelMapIsSoxsRemix)
{
  if (!haveTool("sox")) {
    if (onCi()) FAIL() << "sox missing";
    GTEST_SKIP() << "sox missing";
  }
  constexpr uint32_t kPicture = 5120 * 1080, kSamples = 1601;
  const std::string sine = sixteenTones(kSamples, 210, 9);
  const std::string sound = runBytes(sine);
  ASSERT_EQ(sound.size(), (size_t)kSamples * 64);
  const ChannelMapCase cases[] = {
      {"identity", {}, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
      {"pair 2 exchanged, channel 16 from 1", {{2, 1u << 3}, {3, 1u << 2}, {15, 1u << 0}},
       "1 2 4 3 5 6 7 8 9 10 11 12 13 14 15 1"},
      {"channel 9 silenced", {{8, 0}}, "1 2 3 4 5 6 7 8 0 10 11 12 13 14 15 16"},
  };
  for (const ChannelMapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = runBytes(sine + " remix " + c.remix);
    ASSERT_EQ(want.size(), sound.size());
    AvHandle* h = openMappedCard(6, 2, 2);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_aud.wfx.channels, 16u);
    sendChannelMap(h, 227, c);
    b->StopThreads();
    ASSERT_EQ(b->HwStartPlay(), 0);
    b->m_transportMode = 2;
    b->m_state.speed = 65520;   // playing at speed: the pairs go out
    for (int k = 0; k < 8; ++k) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&h, 3u << (2 * k), 0, &a, kSamples * 8), 0u);
      for (uint32_t i = 0; i < kSamples; ++i) memcpy(a->data + i * 8, sound.data() + (i * 16 + 2 * k) * 4, 8);
      a->length = kSamples * 8;
      ASSERT_EQ(avPutPlayFrame(&h, 3u << (2 * k), 0, &a, 65520), 0u);
    }
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u);
    memset(v->data, 0x40, kPicture);
    v->length = kPicture;
    v->framesLeft = 1;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    EXPECT_EQ(b->TransferPlayFrame(), 0);
    BoardSimTick();
    const std::vector<SimFrame> sent = BoardSimDevice(Kit::Bluefish, 0)->OutputDump(5);
    ASSERT_FALSE(sent.empty());
    const SimFrame& f = sent[0];
    ASSERT_EQ(f.audioChannels, 16);
    ASSERT_EQ(f.audio.size(), (size_t)kSamples * 16);
    EXPECT_EQ(memcmp(f.audio.data(), want.data(), want.size()), 0);
    close(h);
  }
}

// Interlaced play pictures on the card: in pause the field kept still
// follows the frame the card shows (the other field's rows become copies
// of it); a picture held two frames goes out as two field frames, first
// field frame first at normal speed, second first in reverse. Each row of
// the source carries its own byte, so the card's rows show which source
// row each came from.
TEST_F(BlueFishTest, InterlacedPlayFramesFieldsOnTheCard)
{
  constexpr uint32_t kBpl = 5120, kRows = 1080, kPicture = kBpl * kRows;
  auto rowByte = [](uint32_t row) { return (uint8_t)(row * 7 + 1); };
  // Source row shown on card row y: "second" keeps rows 1, 3 ... (each
  // first-field row a copy of the row below), "first" keeps rows 0, 2 ...
  enum Keep { Second, First };
  auto sourceRow = [](Keep k, uint32_t y) { return k == Second ? (y | 1u) : (y & ~1u); };
  struct Case {
    const char* name;
    int32_t mode;            // transport mode when the picture is put
    int32_t speed;
    int32_t count;
    int32_t shownDelta;      // the ring's frame number minus the picture's
    std::vector<Keep> sent;  // the card's pictures, in order
    int32_t fieldAnswer;     // Frame(0x20) after the put
  } cases[] = {
      {"pause, the same frame shown", 1, 0, 1, 0, {Second}, 1},
      {"pause, the next frame shown", 1, 0, 1, 1, {First}, 0},
      {"pause, the frame before shown", 1, 0, 1, -1, {Second}, 1},
      {"play, two frames", 2, 65520, 2, 0, {Second, First}, 1},
      {"reverse, two frames", 2, -65520, 2, 0, {First, Second}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AvHandle* h = nullptr;
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(6, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 2, 2);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->StopThreads();
    ASSERT_EQ(b->HwStartPlay(), 0);
    constexpr int32_t kNumber = 40;
    b->m_playRing[b->m_ringIndex % 30].frameNumber = kNumber + c.shownDelta;
    b->m_transportMode = c.mode;
    b->m_state.speed = c.speed;
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u);
    for (uint32_t y = 0; y < kRows; ++y) memset(v->data + (size_t)y * kBpl, rowByte(y), kBpl);
    v->length = kPicture;
    v->framesLeft = c.count;
    v->frameNumber = kNumber;
    // Put as a played picture (a still put at speed 0 is dropped when play
    // starts, and this test plays it).
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(avBufsInPlayQ(&h, 1, 1), (uint32_t)c.sent.size());
    EXPECT_EQ(b->Frame(nullptr, nullptr, 0x20), c.fieldAnswer);
    // Sent at normal speed one by one, as a play step would.
    b->m_transportMode = 2;
    b->m_state.speed = 65520;
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(b->TransferPlayFrame(), 0) << i;
      BoardSimTick();
    }
    const std::vector<SimFrame> out = dev->OutputDump(5);
    ASSERT_EQ(out.size(), c.sent.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const std::vector<uint8_t>& pic = out[i].video;
      ASSERT_EQ(pic.size(), kPicture) << i;
      uint32_t wrongRows = 0, firstWrong = kRows;
      for (uint32_t y = 0; y < kRows; ++y) {
        const uint8_t want = rowByte(sourceRow(c.sent[i], y));
        const uint8_t* row = pic.data() + (size_t)y * kBpl;
        if (!std::all_of(row, row + kBpl, [&](uint8_t x) { return x == want; })) {
          if (!wrongRows++) firstWrong = y;
        }
      }
      EXPECT_EQ(wrongRows, 0u) << "picture " << i << " first wrong row " << firstWrong;
    }
    close(h);
  }
}

// A picture held two frames when the frame pool has room for one more
// frame only: it goes out once, de-interlaced. The first field (0x40) stays;
// second-field rows (0x48, a still detail within the thresholds) stay too,
// except where the picture moved between the fields: a block whose second
// field is far off, and rows 500 to 599 whose second field is off
// throughout; those take the row above.
TEST_F(BlueFishTest, HeldInterlacedPictureWithoutRoomForTwoFieldsIsDeinterlaced)
{
  constexpr uint32_t kBpl = 5120, kRows = 1080, kPicture = kBpl * kRows;
  constexpr uint32_t kBlockFrom = 400, kBlockTo = 800; // bytes, whole 32-bit units
  BoardSimReset();
  BlueFishRegistryReset();
  addCard(6, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 2, 2);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->StopThreads();
  ASSERT_EQ(b->HwStartPlay(), 0);
  b->m_transportMode = 2;
  b->m_state.speed = 65520;
  DFRAME* v = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, kPicture), 0u);
  for (uint32_t y = 0; y < kRows; ++y) {
    uint8_t* row = v->data + (size_t)y * kBpl;
    if (y % 2 == 0) {
      memset(row, 0x40, kBpl);
      continue;
    }
    memset(row, y >= 500 && y < 600 ? 0x90 : 0x48, kBpl);
    memset(row + kBlockFrom, 0xC0, kBlockTo - kBlockFrom);
  }
  v->length = kPicture;
  v->framesLeft = 2;
  v->frameNumber = 40;
  // Room in the pool for one frame of the picture's size and no second.
  constexpr uint32_t kPool = 1u << 30;
  DFrameMem(DFM_SET_POOL, kPool, 0, nullptr);
  const int64_t before = DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);
  DFRAME* probe = nullptr;
  ASSERT_EQ(b->CDevio::GetPlayFrame(&probe, v->capacity, 1), 0);
  const int64_t one = before - DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);
  DFrameMem(DFM_FREE, 0, 0, &probe);
  ASSERT_GT(one, 0);
  DFrameMem(DFM_SET_POOL, uint32_t(kPool - before + one + one / 2), 0, nullptr);
  ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  DFrameMem(DFM_SET_POOL, kPool, 0, nullptr);
  EXPECT_EQ(v, nullptr);
  ASSERT_EQ(avBufsInPlayQ(&h, 1, 1), 1u);
  EXPECT_EQ(b->Frame(nullptr, nullptr, 0x20), 1);
  auto dev = BoardSimDevice(Kit::Bluefish, 0);
  EXPECT_EQ(b->TransferPlayFrame(), 0);
  BoardSimTick();
  const std::vector<SimFrame> out = dev->OutputDump(5);
  ASSERT_EQ(out.size(), 1u);
  const std::vector<uint8_t>& pic = out[0].video;
  ASSERT_EQ(pic.size(), kPicture);
  uint32_t wrong = 0, firstWrong = kPicture;
  for (uint32_t i = 0; i < kPicture; ++i) {
    const uint32_t y = i / kBpl, x = i % kBpl;
    uint8_t want = 0x40;
    if (y % 2 == 1 && !(y >= 500 && y < 600) && !(x >= kBlockFrom && x < kBlockTo)) want = 0x48;
    if (pic[i] != want && !wrong++) firstWrong = i;
  }
  EXPECT_EQ(wrong, 0u) << "first wrong byte " << firstWrong << " (row " << firstWrong / kBpl << ")";
  close(h);
}

namespace {

void houseClockDay(void*, VClockTimeOfDay* out) { *out = {2027, 1, 2, 10, 2, 30, 600}; }

} // namespace

// Timecode source 8: each recorded frame's first timecode and user bits
// are the house clock's time of day and date. Opening the board handed
// the clock the timecode type of its signal format (29.97 drop frame), so
// 10:02:30.600 counts as 10:02:30;18.
TEST_F(BlueFishTest, HouseClockTimecodeOnRecordedFrames)
{
  BoardSimReset();
  BlueFishRegistryReset();
  addCard(26, {{"sync.step", 1}, {"sync.timeout.ms", 0}}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  vclockSetTcType(8);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  // The passes run here one at a time: a command starts the workers unless
  // they are held, and a running worker takes the card's frames first.
  b->m_threadsHeld = true;
  b->StopThreads();
  b->m_threadRun = 1;
  MEDIACMD cmd;
  vclockBlock(&cmd, MCMD_GET_ITEM, -1);
  ASSERT_EQ(vclockCmd(VCLOCK_CMD_BLOCK, &cmd), 0);
  EXPECT_EQ((uint32_t)cmd.value, b->tcType());
  EXPECT_EQ(b->tcType(), 4u);
  vclockSetTimeOfDaySource(houseClockDay, nullptr);
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = 7;
  cmd.value = 8;
  avSetMode(&h, &cmd);
  ASSERT_EQ(b->m_tcSource, 8u);
  std::vector<SimFrame> frames(10);
  for (size_t n = 0; n < frames.size(); ++n) {
    frames[n].video.assign(5120 * 1080, (uint8_t)(n + 1));
    frames[n].hasVpid = true;
    frames[n].vpid[0] = kBlueSimModeTag | 9;
  }
  BoardSimDevice(Kit::Bluefish, 0)->FeedInput(1, frames);
  ASSERT_EQ(b->HwStartRecord(), 0);
  b->m_transportMode = 3;
  recordPasses(b, 8);
  uint32_t wantTc = 0;
  ASSERT_NE(tcconvTextToFrames("10:02:30;18", 4 | 0x100, &wantTc), TCCONV_ERROR);
  constexpr uint32_t kDate = 2u << 24 | 1u << 16 | 2027u;
  constexpr size_t kRecorded = 8; // one a pass
  EXPECT_EQ(eachRecordedPicture(h,
                                [&](const DFRAME* v) {
                                  EXPECT_EQ(v->tc1, wantTc);
                                  EXPECT_EQ(v->ub1, kDate);
                                }),
            kRecorded);
  // A clock of another timecode type (25 fps) is told to the host's state
  // callback with every frame that asks it: a set-item of item 8 carrying
  // the clock's type, the block as the clock answered it otherwise.
  g_notified.clear();
  b->m_intSetState = notify;
  vclockSetTcType(8);
  BoardSimDevice(Kit::Bluefish, 0)->FeedInput(1, frames);
  recordPasses(b, 8);
  const size_t asked = eachRecordedPicture(h, [](const DFRAME*) {});
  b->m_intSetState = nullptr;
  EXPECT_EQ(asked, kRecorded);
  EXPECT_EQ(g_notified.size(), asked);
  for (const MEDIACMD& m : g_notified) {
    EXPECT_EQ(m.marker, MEDIACMD_MARKER);
    EXPECT_EQ(m.size, 4188u);
    EXPECT_EQ(m.command, MCMD_SET_ITEM);
    EXPECT_EQ(m.flags, 0x10040u);
    EXPECT_EQ(m.item, 8);
    EXPECT_EQ(m.value, 8);
    EXPECT_EQ(m.speed, 0x7FFFFFFF);
    EXPECT_EQ(m.start, -1);
    EXPECT_EQ(m.end, -1);
  }
  g_notified.clear();
  vclockSetTimeOfDaySource(nullptr, nullptr);
  b->m_threadRun = 0;
  close(h);
}

// The board's own items through avSetMode as a host asks them, one board a
// row: the genlock source and reference the card reports (property 35),
// the sound levels by pair, the channels, the dual-link setting, the VANC
// word, and the compressions a stream file type allows.
TEST_F(BlueFishTest, BoardItemsThroughSetMode)
{
  constexpr int32_t kAny = INT32_MIN;
  constexpr uint32_t kHd = 0x1380B21D;
  struct Row {
    const char* what;
    uint32_t signalFormat;
    std::map<std::string, int64_t> features;
    uint32_t reference;   // the farm's reference signal, 0 none
    std::function<void(AvHandle*&, CBlueFish444*)> before;
    int command, item;
    int32_t value;
    uint32_t flags, audioMask;
    int32_t speed, end;
    int32_t answer, wantValue, wantStart, wantEnd;
    std::function<void(AvHandle*&, CBlueFish444*, const MEDIACMD&)> after;
  };
  auto item = [](AvHandle*& h, int command, int32_t it, int32_t value, int32_t end = -1) {
    MEDIACMD c;
    if (command == 15) mcmdBuildSetItem(&c, it, value);
    else mcmdBuildGetItem(&c, it);
    c.end = end;
    return (int32_t)avSetMode(&h, &c);
  };
  auto genlockSource = [](CBlueFish444* b) {
    uint32_t v = 0;
    EXPECT_EQ(bfcQueryCardProperty32(b->OutputHandle(0), BLUE_PROP_VIDEO_GENLOCK_SIGNAL, &v), BLUE_OK);
    return v & 0xFFFF0000u;
  };
  auto dataText = [](const MEDIACMD& c) { return std::string(reinterpret_cast<const char*>(c.data)); };
  auto levels = [](AvHandle*&, CBlueFish444* b) {
    const int32_t a[4] = {100, 200, 300, 400}, bb[4] = {150, 50, 350, 10};
    for (int p = 0; p < 4; ++p) b->m_pairLevelA[p] = a[p], b->m_pairLevelB[p] = bb[p];
    b->m_loudValue[2] = -23;
  };
  auto fileType = [&](uint32_t type) {
    return [&item, type](AvHandle*& h, CBlueFish444*) { item(h, 15, 727, (int32_t)type); };
  };
  auto compression = [](uint32_t want) {
    return [want](AvHandle*&, CBlueFish444* b, const MEDIACMD&) { EXPECT_EQ(b->m_compression, want); };
  };
  char pal[32];
  DevioSignalFormatName(0x11A04219, pal, 21);
  const Row rows[] = {
      // Locked: a reference source word of 0x100000 or 0x110000, 0x40000,
      // or a word below 0x30000.
      {"locked without a source", kHd, {}, 0, nullptr, 14, 601, 0, 0, 0, 0, 0, 1, 1, kAny, kAny,
       [](AvHandle*&, CBlueFish444* b, const MEDIACMD& c) {
         EXPECT_EQ(b->m_genlockProbed, 1);
         EXPECT_TRUE(c.flags & 0x40u);
       }},
      {"locked 0x40000", kHd, {{"genlock.source", 0x40000}}, 0, nullptr, 14, 601, 0, 0, 0, 0, 0, 1, 1, kAny, kAny, nullptr},
      {"locked 0x100000", kHd, {{"genlock.source", 0x100000}}, 0, nullptr, 14, 601, 0, 0, 0, 0, 0, 1, 1, kAny, kAny, nullptr},
      {"unlocked 0x80000", kHd, {{"genlock.source", 0x80000}}, 0, nullptr, 14, 601, 0, 0, 0, 0, 0, 0, 0, kAny, kAny, nullptr},
      {"unlocked 0x30000", kHd, {{"genlock.source", 0x30000}}, 0, nullptr, 14, 601, 0, 0, 0, 0, 0, 0, 0, kAny, kAny, nullptr},
      // The source: 2 free running, 1 the reference input, 64 an SDI input.
      {"source free", kHd, {}, 0, nullptr, 14, 602, 0, 0, 0, 0, 0, 2, 2, 67, kAny, nullptr},
      {"source 0x30000", kHd, {{"genlock.source", 0x30000}}, 0, nullptr, 14, 602, 0, 0, 0, 0, 0, 1, 1, 67, kAny, nullptr},
      {"source 0x80000", kHd, {{"genlock.source", 0x80000}}, 0, nullptr, 14, 602, 0, 0, 0, 0, 0, 1, 1, 67, kAny, nullptr},
      {"source 0x20000", kHd, {{"genlock.source", 0x20000}}, 0, nullptr, 14, 602, 0, 0, 0, 0, 0, 64, 64, 67, kAny, nullptr},
      {"set reference", kHd, {}, 0, nullptr, 15, 602, 1, 0, 0, 0, 0, 1, 1, kAny, kAny,
       [&](AvHandle*& h, CBlueFish444* b, const MEDIACMD&) {
         EXPECT_EQ(genlockSource(b), 0x80000u);
         EXPECT_EQ(item(h, 14, 602, 0), 1);
       }},
      {"set free", kHd, {{"genlock.source", 0x80000}}, 0, nullptr, 15, 602, 2, 0, 0, 0, 0, 2, 2, kAny, kAny,
       [&](AvHandle*& h, CBlueFish444* b, const MEDIACMD&) {
         EXPECT_EQ(genlockSource(b), 0u);
         EXPECT_EQ(item(h, 14, 602, 0), 2);
       }},
      {"set SDI", kHd, {}, 0, nullptr, 15, 602, 64, 0, 0, 0, 0, 64, 64, kAny, kAny,
       [&](AvHandle*& h, CBlueFish444* b, const MEDIACMD&) {
         EXPECT_EQ(genlockSource(b), 0x20000u);
         EXPECT_EQ(item(h, 14, 602, 0), 64);
       }},
      {"set SDI the card refuses", kHd, {{"genlock.refuse", 0x20000}}, 0, nullptr, 15, 602, 64, 0, 0, 0, 0, 64, 64, kAny,
       kAny, [&](AvHandle*&, CBlueFish444* b, const MEDIACMD&) { EXPECT_EQ(genlockSource(b), 0x10000u); }},
      {"set other", kHd, {}, 0, nullptr, 15, 602, 7, 0, 0, 0, 0, 7, 7, kAny, kAny,
       [&](AvHandle*&, CBlueFish444* b, const MEDIACMD&) { EXPECT_EQ(genlockSource(b), 0x40000u); }},
      // The reference's format: mode 9 is 1080i 29.97.
      {"reference present", kHd, {}, 9, nullptr, 14, 1029, 0, 0xA80, 0, 0, 0, 1, 1, (int32_t)kHd, kAny,
       [](AvHandle*&, CBlueFish444*, const MEDIACMD& c) { EXPECT_EQ(c.flags & 0x2AC0u, 0x2040u); }},
      {"no reference", kHd, {}, 0, nullptr, 14, 1029, 0, 0, 0, 0, 0, 0, 0, -1, kAny, nullptr},
      {"PAL reference", kHd, {}, 0x10000, nullptr, 14, 1029, 0, 0, 0, 0, 0, 1, 1, 0x11A04219, kAny, nullptr},
      // The lock format: with no source the card locks to mode 0.
      {"lock format without a source", kHd, {}, 0, nullptr, 14, 611, 0, 0, 0, 0, 0, 0x11A04219, 0x11A04219, kAny, kAny,
       [&](AvHandle*&, CBlueFish444*, const MEDIACMD& c) { EXPECT_EQ(dataText(c), pal); }},
      {"lock format, nothing on the input", kHd, {{"genlock.source", 0x40000}}, 0, nullptr, 14, 611, 5, 0, 0, 0, 0, 0, 0,
       kAny, kAny, [&](AvHandle*&, CBlueFish444*, const MEDIACMD& c) { EXPECT_EQ(dataText(c), "Not Connected"); }},
      // Levels: the larger of the two tables' entries of the pair the mask
      // names first; the speed field picks a loudness value.
      {"level pair 1 by default", kHd, {}, 0, levels, 14, 214, 0, 0, 0, MEDIACMD_SPEED_UNSET, 0, 150, 150, 150, 150, nullptr},
      {"level pair 2", kHd, {}, 0, levels, 14, 214, 0, 0x20, 0xC, MEDIACMD_SPEED_UNSET, 0, 200, 200, 200, 200, nullptr},
      {"level pair 3", kHd, {}, 0, levels, 14, 214, 0, 0x20, 0x30, MEDIACMD_SPEED_UNSET, 0, 350, 350, 350, 350, nullptr},
      {"level pair 4", kHd, {}, 0, levels, 14, 214, 0, 0x20, 0xC0, MEDIACMD_SPEED_UNSET, 0, 400, 400, 400, 400, nullptr},
      {"level of a pair not opened", kHd, {}, 0, levels, 14, 214, 0, 0x20, 0x30000, MEDIACMD_SPEED_UNSET, 0, -1, -1, 0, 0,
       nullptr},
      {"loudness by the speed field", kHd, {}, 0, levels, 14, 214, 0, 0x20, 3, 2, 0, -23, -23, 150, 150, nullptr},
      {"no level yet", kHd, {}, 0,
       [](AvHandle*&, CBlueFish444* b) { b->m_pairLevelA[0] = b->m_pairLevelB[0] = -1; }, 14, 214, 0, 0, 0,
       MEDIACMD_SPEED_UNSET, 0, (int32_t)0xEFFFEFFFu, (int32_t)0xEFFFEFFFu, -1, -1, nullptr},
      {"level in pause", kHd, {}, 0,
       [&](AvHandle*& h, CBlueFish444* b) {
         levels(h, b);
         b->m_transportMode = 1;
       },
       14, 214, 0, 0, 0, MEDIACMD_SPEED_UNSET, 0, 0, 0, 0, 0, [](AvHandle*&, CBlueFish444* b, const MEDIACMD&) {
         b->m_transportMode = 0;
       }},
      {"channels", kHd, {}, 0, nullptr, 14, 225, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 3,
       [](AvHandle*&, CBlueFish444*, const MEDIACMD& c) {
         EXPECT_EQ(c.videoMask, 0xFFFFu);
         EXPECT_EQ(c.flags & 0x560u, 0x560u);
       }},
      // Dual link: the film rasters stay on both links.
      {"dual link off", kHd, {}, 0, nullptr, 15, 612, 1, 0, 0, 0, 0, 1, 1, kAny, kAny,
       [&](AvHandle*& h, CBlueFish444*, const MEDIACMD&) {
         uint32_t stored = 0;
         EXPECT_TRUE(getDword(kUnc, "DisableDualLinkOut", &stored));
         EXPECT_EQ(stored, 1u);
         MEDIACMD c;
         mcmdBuildGetItem(&c, 612);
         EXPECT_EQ((int32_t)avSetMode(&h, &c), 1);
         EXPECT_EQ(c.start, 1);
       }},
      {"dual link on 2048 x 1556", 0x2510C00E, {}, 0, nullptr, 15, 612, 1, 0, 0, 0, 0, 1, 1, kAny, kAny,
       [&](AvHandle*& h, CBlueFish444*, const MEDIACMD&) { EXPECT_EQ(item(h, 14, 612, 0), 0); }},
      {"VANC word", kHd, {}, 0, nullptr, 15, 735, 3, 0, 0, 0, 0, 3, 3, kAny, kAny,
       [&](AvHandle*& h, CBlueFish444*, const MEDIACMD&) {
         MEDIACMD c;
         mcmdBuildGetItem(&c, 735);
         EXPECT_EQ((int32_t)avSetMode(&h, &c), 3);
         EXPECT_EQ(c.start, 3);
       }},
      // Compressions: the type's row may change the reading; a reading the
      // type cannot carry becomes its highest allowed compression.
      {"8-bit file type keeps the value", kHd, {}, 0, fileType(0x100000), 15, 731, 0x1000000, 0, 0, 0, 0, 0x1000000,
       0x1000000, 2, 0, compression(2)},
      {"10-bit board", kHd, {}, 0, nullptr, 14, 731, 0, 0, 0, 0, 0, 8192, 8192, 0x21803820, 0,
       [&](AvHandle*& h, CBlueFish444* b, const MEDIACMD& c) {
         compression(8192)(h, b, c);
         EXPECT_EQ(c.speed, 8192);
       }},
      {"DNxHD code's value", kHd, {}, 0, fileType(4), 15, 731, 0x1000000, 0, 0, 0, 0x646E7268, 0x8003, 0x8003, 0x8000,
       0x646E7268, compression(0x8000)},
      {"other file type", kHd, {}, 0, fileType(77), 15, 731, 0x40000000, 0, 0, 0, 0, 0x20000000, 0x20000000, 0x21803820,
       0, [&](AvHandle*& h, CBlueFish444* b, const MEDIACMD& c) {
         compression(0x20000000)(h, b, c);
         EXPECT_EQ(item(h, 14, 727, 0), 1);
       }},
      {"file type 2", kHd, {}, 0, fileType(2), 15, 731, 0x1000000, 0, 0, 0, 0, 0x1000000, 0x1000000, 0x7127B825, 0,
       compression(0x1000000)},
      {"file type 2 read back", kHd, {}, 0,
       [&](AvHandle*& h, CBlueFish444*) {
         item(h, 15, 727, 2);
         item(h, 15, 731, 0x1000000, 0);
       },
       14, 731, 0, 0, 0, 0, 0, 0x1000000, 0x1000000, 0x7127B825, 0, compression(0x1000000)},
  };
  // No process limit on the compressions offered (each open reads it).
  const uint32_t limit = g_devioSettings.limitCompressionType;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, r.features, 1, 1, r.reference);
    AvHandle* h = openHeld(r.signalFormat, 8192);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    g_devioSettings.limitCompressionType = 0xFFFFFFFFu;
    if (r.signalFormat != kHd) { ASSERT_EQ(b->m_signalFormat, r.signalFormat); }
    if (r.before) r.before(h, b);
    MEDIACMD c;
    if (r.command == 15) mcmdBuildSetItem(&c, r.item, r.value);
    else mcmdBuildGetItem(&c, r.item);
    c.flags |= r.flags;
    c.audioMask = r.audioMask;
    c.speed = r.speed;
    c.end = r.end;
    EXPECT_EQ((int32_t)avSetMode(&h, &c), r.answer);
    EXPECT_EQ(c.value, r.wantValue);
    if (r.wantStart != kAny) { EXPECT_EQ(c.start, r.wantStart); }
    if (r.wantEnd != kAny) { EXPECT_EQ(c.end, r.wantEnd); }
    if (r.after) r.after(h, b, c);
    close(h);
  }
  g_devioSettings.limitCompressionType = limit;
}

// The monitor items through avSetMode: without a monitor the board answers
// them; with one each block reaches the monitor once, as the caller gave
// it (the base handler would pass some on a second time).
namespace {
struct MonitorSeen {
  std::vector<MEDIACMD> toMonitor;
  int baseCopies = 0, scopeCalls = 0;
  int32_t scopeAnswer = 0;
};
MonitorSeen* g_monitorSeen = nullptr;
AvHandle g_fakeMonitor;
} // namespace

TEST_F(BlueFishTest, MonitorItemsReachTheMonitorOnce)
{
  MonitorSeen seen;
  g_monitorSeen = &seen;
  const DevioModeHooks savedHooks = g_devioModeHooks;
  const DevioMonitorServices savedServices = g_devioMonitorServices;
  g_devioModeHooks.handleSetMode = [](AvHandle*, MEDIACMD* c) {
    g_monitorSeen->toMonitor.push_back(*c);
    return 77;
  };
  g_devioModeHooks.scopeSetMode = [](CWaveVector*, CDevio*, MEDIACMD*) {
    ++g_monitorSeen->scopeCalls;
    return g_monitorSeen->scopeAnswer;
  };
  g_devioMonitorServices.setMode = [](AvHandle*, MEDIACMD*) {
    ++g_monitorSeen->baseCopies;
    return 0u;
  };
  setString("XJQ\\Advanced\\DevIO", "KnownHostPrograms", "HostProg");
  addCard(26, {}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->m_threadsHeld = true;
  auto ask = [&](int command, int32_t item, int32_t value, const char* text, MEDIACMD* out) {
    MEDIACMD c;
    if (command == 15) mcmdBuildSetItem(&c, item, value);
    else mcmdBuildGetItem(&c, item);
    c.value = value;
    c.start = c.end = 5;
    if (text) DevioModeCopyText(&c, 0, text);
    const int32_t r = (int32_t)avSetMode(&h, &c);
    *out = c;
    return r;
  };
  struct Row {
    bool monitor, scope;
    int32_t scopeAnswer;
    int command, item;
    int32_t value;
    const char* text;
    int32_t answer, wantValue, wantStart;
    size_t passed;   // blocks the monitor got
  } rows[] = {
      {false, false, 0, 14, 31, 0, nullptr, -1, 0, 5, 0},
      {false, false, 0, 14, 64001, 0, nullptr, 1, 1, 5, 0},
      {false, false, 0, 14, 64018, 0, nullptr, 1, 1, 5, 0},
      {false, false, 0, 14, 64257, 3, nullptr, -1, -1, 5, 0},
      {false, false, 0, 14, 64266, 3, nullptr, -1, -1, 5, 0},
      {false, false, 0, 14, 64256, 0, nullptr, 0x100000, 0x100000, 0x3DDFFF, 0},
      {false, false, 0, 15, 64256, 0x400000, nullptr, 0x100000, 0x100000, 0x3DDFFF, 0},
      {false, false, 0, 14, 64000, 9, nullptr, 0, 0, 5, 0},
      {true, false, 0, 14, 31, 4, nullptr, 77, 4, 5, 1},
      {true, false, 0, 15, 64001, 4, "Viewer", 77, 4, 5, 1},
      // A host program's own monitor window: no size from the board.
      {true, false, 0, 15, 64001, 4, "HostProg panel", 77, 4, -1, 1},
      {true, false, 0, 15, 64018, 4, "HostProg panel", 77, 4, -1, 1},
      {true, false, 0, 15, 64257, 6, nullptr, 77, 6, 5, 1},
      {true, false, 0, 15, 64263, 6, nullptr, 77, 6, 5, 1},
      {true, false, 0, 15, 64266, 6, nullptr, 77, 6, 5, 1},
      {true, false, 0, 15, 64256, 0x800000, nullptr, 77, 0x800000, 5, 1},
      {true, false, 0, 14, 64010, 2, nullptr, 77, 2, 5, 1},
      // The scope engine draws the item itself (1) or leaves it to the monitor.
      {true, true, 1, 14, 64010, 2, nullptr, 1, 2, 5, 0},
      {true, true, 0, 14, 64010, 2, nullptr, 77, 2, 5, 1},
  };
  int scopeDummy = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE("item " + std::to_string(r.item) + (r.monitor ? " with a monitor" : "") + (r.scope ? " and scope" : ""));
    seen.toMonitor.clear();
    seen.baseCopies = seen.scopeCalls = 0;
    seen.scopeAnswer = r.scopeAnswer;
    b->m_videoMonitorHandle = r.monitor ? &g_fakeMonitor : nullptr;
    b->m_scope = r.scope ? reinterpret_cast<CWaveVector*>(&scopeDummy) : nullptr;
    MEDIACMD c;
    EXPECT_EQ(ask(r.command, r.item, r.value, r.text, &c), r.answer);
    EXPECT_EQ(c.value, r.wantValue);
    EXPECT_EQ(c.start, r.wantStart);
    EXPECT_EQ(seen.toMonitor.size(), r.passed);
    EXPECT_EQ(seen.baseCopies, 0) << "passed on by the base as well";
    EXPECT_EQ(seen.scopeCalls, r.scope ? 1 : 0);
    if (r.passed == 1) { EXPECT_EQ(seen.toMonitor[0].item, r.item); }
  }
  EXPECT_EQ(b->m_eye3DConfig, 0x800000u);
  b->m_videoMonitorHandle = nullptr;
  b->m_scope = nullptr;
  close(h);
  g_devioModeHooks = savedHooks;
  g_devioMonitorServices = savedServices;
  g_monitorSeen = nullptr;
}

// 708 captions of a played HD frame: its CDP goes as one caption packet
// into its line of the VANC area in front of the picture (line 21 of a
// 1080-line raster with 45 VANC lines), read back by the caption library's
// line search with the same 608 pairs and the picture's rate; nothing is
// written without "VerticalBlankEnabled", for the film formats, for a
// frame whose CDP cannot be read, or where the line lies past the area.
TEST_F(BlueFishTest, Play708CaptionsGoIntoTheirVancLine)
{
  addCard(26, {}, 1, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21D);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  ASSERT_EQ(b.m_vid.bmi.width, 1920);
  const uint32_t pitch = 1920 * 16 / 6, line = 21;
  b.m_vancLines = 45;
  b.m_videoLines = 1080;
  b.m_vid.rate = 30000;
  b.m_vid.scale = 1001;
  const KvCCTriple sent[] = {{1, 0, 0x94, 0x2C}, {1, 1, 0x80, 0x80}, {1, 2, 0x03, 0x42}};
  uint8_t cdp[255];
  const size_t cdpBytes = kvBuildCdp(sent, 3, 4, 7, cdp, sizeof cdp);
  ASSERT_GT(cdpBytes, 0u);
  struct Case {
    const char* what;
    uint32_t signalFormat, vbEnabled, vancLines;
    bool garbled, written;
  } cases[] = {
      {"1080i", 0x1380B21D, 1, 45, false, true},
      {"no vertical blank", 0x1380B21D, 0, 45, false, false},
      {"film format", 0x2510C018, 1, 45, false, false},
      {"unreadable packet", 0x1380B21D, 1, 45, true, false},
      {"area ends before the line", 0x1380B21D, 1, 21, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.m_signalFormat = c.signalFormat;
    b.m_vbEnabled = c.vbEnabled;
    b.m_baseVancBytes = c.vancLines * pitch;
    const uint32_t guard = 4096, picture = pitch * 1080;
    std::vector<uint8_t> mem(guard + b.m_baseVancBytes + picture, 0xA5);
    DFRAME f{};
    f.data = mem.data() + guard + b.m_baseVancBytes;
    f.length = picture;
    uint8_t part[7 + sizeof cdp] = {};
    memcpy(part + 7, cdp, cdpBytes);
    if (c.garbled) part[7 + 2] ^= 0x5A;
    ASSERT_TRUE(dframeSetCaptions(&f, DFRAME_CC_DIGITAL, part, uint32_t(7 + cdpBytes)));
    EXPECT_EQ(b.InsertPlayCaptions(&f), 0);
    const uint8_t* vanc = mem.data() + guard;
    const uint8_t* at = vanc + line * pitch;
    auto untouched = [](const uint8_t* from, const uint8_t* to) {
      return std::all_of(from, to, [](uint8_t x) { return x == 0xA5; });
    };
    if (!c.written) {
      EXPECT_TRUE(untouched(mem.data(), mem.data() + mem.size()));
      continue;
    }
    EXPECT_TRUE(untouched(mem.data(), at));
    EXPECT_TRUE(untouched(at + pitch, mem.data() + mem.size()));
    CNTV2SMPTEAncData anc;
    uint16_t words[512];
    uint32_t n = 0, position = 0;
    ASSERT_TRUE(anc.FindAnc(0x61, 0x01, at, 0, words, 512, &n, pitch, false, 1, &position));
    ASSERT_GT(n, 7u);
    std::vector<uint8_t> got;
    for (uint32_t i = 6; i + 1 < n; ++i) got.push_back(uint8_t(words[i] & 0xFF));
    KvCCTriple back[31];
    size_t count = 0;
    uint8_t rate = 0;
    ASSERT_TRUE(kvParseCdp(got.data(), got.size(), back, 31, &count, &rate, nullptr));
    EXPECT_EQ(rate, 4) << "29.97";
    ASSERT_EQ(count, 3u);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(back[i].type, sent[i].type);
      EXPECT_EQ(back[i].b1, sent[i].b1);
      EXPECT_EQ(back[i].b2, sent[i].b2);
    }
  }
  b.Close();
}

// LTC read from the sound of recorded frames ("SmpteAudioEnabled",
// "SmpteAudioDecodeChannel" set through avSetMode): the LTC of 01:00:00:00
// on, bi-phase coded into one channel (80 bits of 20 samples, one LTC frame
// a card frame), comes back as the first pair's second timecode, and the
// record start position follows it. No tool at hand writes LTC: the frames
// are those of the LTC library's own frame builder, the decode its decoder.
TEST_F(BlueFishTest, RecordedSoundsLtcNumbersTheRecord)
{
  constexpr uint32_t kSamples = 1600, kFrames = 10, kStart = 108000;   // 01:00:00:00 at 30
  auto ltc = [](uint32_t frames) {
    SMPTE_FRAME f;
    EXPECT_EQ(f.SetFrame((int32_t)frames, 0x12345678, 2), 0);
    std::vector<int32_t> out(kSamples);
    static int32_t level = 1;
    for (int bit = 0; bit < 80; ++bit) {
      level = -level;   // every bit starts with a transition
      for (int i = 0; i < 20; ++i) {
        if (i == 10 && f.Bit(bit)) level = -level;   // a one has a second one mid-bit
        out[bit * 20 + i] = level * (20000 << 16);
      }
    }
    return out;
  };
  struct Case {
    const char* what;
    int32_t enabled, channel;
    int ltcChannel;   // 0-based channel carrying the LTC
    bool decoded;
  } cases[] = {
      {"channel 2", 1, 2, 1, true},
      {"channel 1", 1, 1, 0, true},
      {"the other channel of the pair", 1, 1, 1, false},
      {"channel 3", 1, 3, 2, false},
      {"timecode from sound off", 0, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AvHandle* h = openMappedCard(26, 1, 1);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    // The LTC counts 30 frames a second non-drop on the 29.97 board.
    for (auto item : {std::make_pair(8, 2), std::make_pair(208, c.enabled), std::make_pair(209, c.channel)}) {
      MEDIACMD cmd;
      mcmdBuildSetItem(&cmd, item.first, item.second);
      avSetMode(&h, &cmd);
    }
    ASSERT_NO_FATAL_FAILURE(recordFedFrames(b, kFrames, kSamples, [&](size_t n, std::vector<int32_t>& audio) {
      const std::vector<int32_t> code = ltc(kStart + (uint32_t)n);
      for (uint32_t i = 0; i < kSamples; ++i) audio[i * 16 + c.ltcChannel] = code[i];
    }));
    // An LTC frame ends with its card frame: its last bit is known at the
    // next transition, so each pair frame carries the timecode of the card
    // frame before it (the first one none).
    size_t decoded = 0;
    uint32_t last = 0;
    eachRecordedPicture(h, [&](const DFRAME* v) {
      const uint32_t fed = (uint32_t)v->data[0] - 1;
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&h, 3u, 0, &a), 0u);
      if (a->tc2 >= kStart) {
        ++decoded;
        last = a->tc2;
        EXPECT_EQ(a->tc2 + 1, kStart + fed);
        EXPECT_EQ(a->ub2, 0x12345678u);
      }
      avFreeFrame(&h, 3u, 0, a);
    });
    if (c.decoded) {
      EXPECT_GE(decoded, 5u);
      EXPECT_EQ((uint32_t)b->m_recordStartPos.load(), last);
    } else {
      EXPECT_EQ(decoded, 0u);
      EXPECT_LT((uint32_t)b->m_recordStartPos.load(), kStart);
    }
    b->m_threadRun = 0;
    close(h);
  }
}

// The reference's format (item 1029) on a board of another format: the
// inputs are looked at for four quadrants of the reference's mode, and the
// answer stands for 10 s of the clock for that mode.
TEST_F(BlueFishTest, ReferenceFormatLooksFor4KQuadrants)
{
  constexpr uint32_t k1080p2997 = 0x2380B21D, k2160p2997 = 0x2640F01D;
  struct Row {
    const char* what;
    uint32_t signalFormat;
    int inputs;             // -1: a card of one input (product 8)
    uint32_t reference;     // the farm's reference signal (its mode), 0 none
    uint32_t modes[4];      // mode each input carries, 0 none
    int32_t wantValue;
    uint32_t wantStart;
    int wantAttaches;       // driver objects the look made for quadrants without a handle
    // A later look: input 4's mode, the clock moved on by ms, and its answer.
    uint32_t laterMode, laterMs, laterStart;
    int laterAttaches;
  };
  const Row rows[] = {
      {"4K board, four quadrants of the mode", k2160p2997, 4, 12, {12, 12, 12, 12}, 1, k2160p2997, 0, 0, 0, 0, 0},
      {"a quadrant of another rate", k2160p2997, 4, 12, {12, 12, 12, 13}, 1, k1080p2997, 0, 0, 0, 0, 0},
      {"a quadrant without signal", k2160p2997, 4, 12, {12, 0, 12, 12}, 1, k1080p2997, 0, 0, 0, 0, 0},
      {"first input without the mode", k2160p2997, 4, 12, {0, 12, 12, 12}, 1, k1080p2997, 0, 0, 0, 0, 0},
      {"59.94 4K of 1080i quadrants", 0x2640F03B, 4, 9, {9, 9, 9, 9}, 1, 0x2640F03B, 0, 0, 0, 0, 0},
      // An HD board has no quadrant handles: each is probed by an object of
      // its own, detached and destroyed again.
      {"HD board probes three quadrants", 0x1380B21D, 4, 12, {12, 12, 12, 12}, 1, k2160p2997, 3, 0, 0, 0, 0},
      {"HD board, a card of one input", 0x1380B21D, -1, 12, {12, 0, 0, 0}, 1, k1080p2997, 0, 0, 0, 0, 0},
      {"reference of the board's own format", k1080p2997, 4, 12, {12, 12, 12, 12}, 1, k1080p2997, 0, 0, 0, 0, 0},
      {"a mode no 4K raster is made of", 0x1380B21D, 4, 0x10000, {0, 0, 0, 0}, 1, 0x11A04219, 0, 0, 0, 0, 0},
      {"no reference", k2160p2997, 4, 0, {12, 12, 12, 12}, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0},
      // The answer within 10 s does not touch the card; after them the
      // inputs are looked at again.
      {"answer kept 9.999 s", 0x1380B21D, 4, 12, {12, 12, 12, 12}, 1, k2160p2997, 3, 13, 9999, k2160p2997, 0},
      {"looked at again after 10 s", 0x1380B21D, 4, 12, {12, 12, 12, 12}, 1, k2160p2997, 3, 13, 10000, k1080p2997, 3},
  };
  auto reference = [](AvHandle*& h) {
    MEDIACMD c;
    mcmdBuildGetItem(&c, 1029);
    c.flags |= 0xA80u;
    const int32_t answer = (int32_t)avSetMode(&h, &c);
    EXPECT_EQ(c.value, answer);
    EXPECT_EQ(c.flags & 0x2AC0u, 0x2040u);
    return c;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BoardSimReset();
    BlueFishRegistryReset();
    if (r.inputs < 0) addCard(8, {}, 1, 3, r.reference);
    else addCard(26, {}, r.inputs, 4, r.reference);
    AvHandle* h = openHeld(r.signalFormat, 0x1000000);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_signalFormat, r.signalFormat);
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    for (int q = 0; q < 4; ++q)
      if (r.modes[q]) dev->SetInputVpid(q + 1, kBlueSimModeTag | r.modes[q], 0);
    dev->ClearCalls();
    g_fakeMs = 5000000;
    vsyncSetMsSource(fakeClock, nullptr);
    const MEDIACMD c = reference(h);
    EXPECT_EQ(c.value, r.wantValue);
    EXPECT_EQ((uint32_t)c.start, r.wantStart);
    EXPECT_EQ(dev->CountCalls("bfcAttach"), r.wantAttaches);
    EXPECT_EQ(dev->CountCalls("bfcDetach"), r.wantAttaches);
    if (r.laterMode) {
      dev->SetInputVpid(4, kBlueSimModeTag | r.laterMode, 0);
      dev->ClearCalls();
      g_fakeMs += r.laterMs;
      EXPECT_EQ((uint32_t)reference(h).start, r.laterStart);
      EXPECT_EQ(dev->CountCalls("bfcAttach"), r.laterAttaches);
    }
    vsyncSetMsSource(nullptr, nullptr);
    close(h);
  }
}

// Four inputs carrying the quadrants of ffmpeg's 2160p 29.97 clip: each
// quadrant is ffmpeg's own crop of the picture, and the reference's format
// is the 4K one, whose raster and rate are ffprobe's reading of the clip.
TEST_F(BlueFishTest, QuadrantsOfA2160pClipAreDetectedAs4K)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  ProgramTempDir dir("bfquad", "BFQUAD_KEEP");
  // One run: the clip, its v210 picture and ffmpeg's crop of each quadrant.
  std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=3840x2160:r=30000/1001 "
                     "-filter_complex \"trim=end_frame=1,format=yuv422p10le,split=5[c][q0][q1][q2][q3];[c]null[clip]";
  for (int q = 0; q < 4; ++q)
    make += ";[q" + std::to_string(q) + "]crop=1920:1080:" + std::to_string((q & 1) * 1920) + ":" +
            std::to_string((q >> 1) * 1080) + "[o" + std::to_string(q) + "]";
  make += "\" -map [clip] -c:v ffv1 uhd.nut";
  for (int q = 0; q < 4; ++q)
    make += " -map [o" + std::to_string(q) + "] -c:v v210 -f rawvideo q" + std::to_string(q) + ".v210";
  make += " && ffmpeg -v error -i uhd.nut -c:v v210 -f rawvideo uhd.v210";
  RunResult made = runShellIn("bfquad", dir.path, make);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string probe = run("ffprobe -v error -select_streams v -show_entries stream=width,height,r_frame_rate "
                                "-of csv=p=0 " + dir.path + "/uhd.nut");
  ASSERT_EQ(probe, "3840,2160,30000/1001");
  const std::string picture = readFile(dir.path + "/uhd.v210");
  constexpr size_t kLine = 10240, kHalf = 5120;   // v210 bytes of 3840 and of 1920 pixels
  ASSERT_EQ(picture.size(), kLine * 2160);

  BoardSimReset();
  BlueFishRegistryReset();
  addCard(26, {}, 4, 4, 12);   // the house reference: 1080p 29.97
  AvHandle* h = openHeld(0x2640F01D, 0x1000000);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  auto dev = BoardSimDevice(Kit::Bluefish, 0);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    const size_t y = (size_t)(q >> 1) * 1080;
    std::vector<uint8_t> quadrant;
    quadrant.reserve(kHalf * 1080);
    for (size_t line = 0; line < 1080; ++line) {
      const auto from = picture.begin() + (long)((y + line) * kLine + (q & 1) * kHalf);
      quadrant.insert(quadrant.end(), from, from + (long)kHalf);
    }
    SimFrame f;
    f.video = std::move(quadrant);
    const std::string crop = readFile(dir.path + "/q" + std::to_string(q) + ".v210");
    ASSERT_EQ(crop.size(), f.video.size());
    EXPECT_EQ(memcmp(crop.data(), f.video.data(), crop.size()), 0);
    // Each quadrant goes as 1080p 29.97 (mode 12).
    f.hasVpid = true;
    f.vpid[0] = kBlueSimModeTag | 12;
    dev->FeedInput(q + 1, {f});
  }
  MEDIACMD c;
  mcmdBuildGetItem(&c, 1029);
  EXPECT_EQ((int32_t)avSetMode(&h, &c), 1);
  const uint32_t detected = (uint32_t)c.start;
  EXPECT_EQ(detected, 0x2640F01Du);
  EXPECT_EQ(detected, b->m_signalFormat);
  // The detected format's raster and rate are the clip's.
  XJQVIDEO v{};
  ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0);
  EXPECT_EQ((uint32_t)v.bmi.width, 3840u);
  EXPECT_EQ((uint32_t)std::abs(v.bmi.height), 2160u);
  ASSERT_NE(v.scale, 0u);
  EXPECT_NEAR((double)v.rate / v.scale, 30000.0 / 1001, 0.001);
  close(h);
}

// The timecode type follows the board's signal format: the type item, the
// timecode records of items 1037 and 1039, the board information's type
// words, and the drop-frame flag of the timecode word the card plays.
TEST_F(BlueFishTest, TimecodeTypeFollowsTheSignalFormat)
{
  struct Row {
    const char* what;
    uint32_t signalFormat, type;
    bool drop;
  } rows[] = {
      {"1080p 25", 0x2380B219, 8, false},
      {"1080i 29.97 drop frame", 0x1380B21D, 4, true},
      {"1080i 50", 0x1380B219, 8, false},
      {"720p 59.94", 0x2210903B, 32, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(26, {}, 1, 1);
    AvHandle* h = openHeld(r.signalFormat, 8192);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_signalFormat, r.signalFormat);
    EXPECT_EQ(b->tcType(), r.type);
    MEDIACMD c;
    mcmdBuildGetItem(&c, 8);
    avSetMode(&h, &c);
    EXPECT_EQ((uint32_t)c.value, r.type);
    for (int item : {1037, 1039}) {
      mcmdBuildGetItem(&c, item);
      avSetMode(&h, &c);
      EXPECT_EQ((uint32_t)c.end, r.type) << item;
    }
    EXPECT_EQ(c.dataMask, r.type);
    XJQINFO info{};
    ASSERT_EQ(avGetInfo(&h, 1, AV_FLAG_BOARD_INFO, &info), 0u);
    for (int i = 27; i < 30; ++i) EXPECT_EQ((uint32_t)info.number[i], r.type) << i;
    EXPECT_EQ((b->TimecodeToHancWord(1000, 25) >> 10 & 1u) != 0, r.drop);
    // The host's own type stands until the next open.
    mcmdBuildSetItem(&c, 8, 2);
    avSetMode(&h, &c);
    EXPECT_EQ(b->tcType(), 2u);
    close(h);
  }
}

// Item 900: the format on the card's output now (its video mode, property
// 7), the 4K format its quadrants make on a 4K board, the host's format
// where the output's mode names none; the formats offered by the card.
TEST_F(BlueFishTest, SignalFormatItemByOutputMode)
{
  struct Row {
    const char* what;
    uint32_t product, signalFormat;
    std::map<std::string, int64_t> features;
    int32_t standardDef;         // "EnableStandardDef"
    int32_t outputMode;          // set on the output before the item; -1 none
    uint32_t value, start;
  } rows[] = {
      {"HD output", 26, 0x1380B21D, {}, 1, -1, 0x1380B21D, 1619 + 0x20003040},
      {"without standard definition", 26, 0x1380B21D, {}, 0, -1, 0x1380B21D, 1616 + 0x20003040},
      {"card type 9", 26, 0x1380B21D, {{"cardtype", 9}}, 1, -1, 0x1380B21D, 1619 + 0x20000040},
      {"other card type", 26, 0x1380B21D, {{"cardtype", 7}}, 1, -1, 0x1380B21D, 1619},
      {"output moved to PAL", 26, 0x1380B21D, {}, 1, 0, 0x11A04219, 1619 + 0x20003040},
      {"output without a mode", 26, 0x1380B21D, {}, 1, 46, 0x2380B219, 1619 + 0x20003040},
      {"4K quadrants", 26, 0x2640F019, {}, 1, -1, 0x2640F019, 1619 + 0x20003040},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(r.product, r.features);
    setDword(kUnc, "EnableStandardDef", (uint32_t)r.standardDef);
    AvHandle* h = openHeld(r.signalFormat, 8192);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    MEDIACMD c;
    // The host's next format: taken by the base, not yet on the card.
    mcmdBuildSetItem(&c, 900, 0x2380B219);
    avSetMode(&h, &c);
    if (r.outputMode >= 0) {
      ASSERT_EQ(bfcSetCardProperty32(b->OutputHandle(0), BLUE_PROP_VIDEO_MODE, (uint32_t)r.outputMode), BLUE_OK);
    }
    mcmdBuildGetItem(&c, 900);
    EXPECT_EQ((uint32_t)avSetMode(&h, &c), r.value);
    EXPECT_EQ((uint32_t)c.value, r.value);
    EXPECT_EQ((uint32_t)c.start, r.start);
    EXPECT_EQ(c.flags & 0x2540u, 0x2540u);
    char name[64];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data)), DevioSignalFormatName(r.value, name, sizeof name));
    close(h);
  }
}

namespace {

// A codec row of the board: "Compression", "Bits", "AvCodecCompression",
// the code the record names and the decoder of its frames, on a raster.
enum class CardPicture { V210, Uyvy, Rgb24, Bgra };
struct CodecRow {
  const char* name;
  uint32_t compression, codec, code;
  AVCodecID id;
  double minPsnr;
  const char* encode;   // ffmpeg's coder of the played frames (null: record only)
  CardPicture card = CardPicture::V210;
  uint32_t bits = 10;
  uint32_t signalFormat = 0x1380B21D, width = 1920, height = 1080, mode = 9;
  const char* rate = "30000/1001";
  // A long-GOP coder: a coded frame lags its picture and the frames decode
  // only as one stream.
  bool stream = false;
  // Lines the coded frames carry (0: the card's), the card's first ones.
  uint32_t codedLines = 0;
  // ffmpeg's coder options of the record's reference: the card's pictures
  // (cut to the coded lines) coded and decoded by ffmpeg. Null: the source
  // itself is the reference.
  const char* reference = nullptr;
};

const char* const kPal = "25";
const CodecRow kCodecRows[] = {
    {"ProRes 422 HQ", 0x20000, 0x61706368u, 0x61706368u, AV_CODEC_ID_PRORES, 45,
     "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le"},
    {"ProRes 422", 0x20001, 0x6170636Eu, 0x6170636Eu, AV_CODEC_ID_PRORES, 40,
     "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le"},
    // The DNx code of the raster: 10-bit 1080i is 'AV10'.
    {"DNxHD 10-bit", 0x8006, 0x646E7271u, 0x41563130u, AV_CODEC_ID_DNXHD, 45,
     "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le"},
    {"AVC-Intra 100", 0x10000, 0, 0x61693136u, AV_CODEC_ID_H264, 40,
     "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -flags +ildct+ilme"},
    // A codec code of its own: MPEG-2 4:2:2 from the card's 8-bit pictures.
    {"MPEG-2 by its codec code", 0x80000000u, 0x3130676Du, 0x3130676Du, AV_CODEC_ID_MPEG2VIDEO, 35,
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -q:v 2", CardPicture::Uyvy, 10, 0x1380B21D, 1920, 1080, 9, "30000/1001",
     true},
    // JPEG 2000 by the bit depth (PAL: the coder is slow at HD).
    {"JPEG 2000 8-bit", 8, 0, 0x5647324Au, AV_CODEC_ID_JPEG2000, 45, "-c:v jpeg2000 -pix_fmt yuv422p", CardPicture::Uyvy,
     8, 0x11A04219, 720, 576, 0, kPal},
    {"JPEG 2000 10-bit", 8, 0, 0x5F47324Au, AV_CODEC_ID_JPEG2000, 45, "-c:v jpeg2000 -pix_fmt yuv422p10le",
     CardPicture::V210, 10, 0x11A04219, 720, 576, 0, kPal},
    {"JPEG 2000 of 24-bit RGB", 8, 0, 0x6D6A7032u, AV_CODEC_ID_JPEG2000, 35, "-c:v jpeg2000 -pix_fmt rgb24", CardPicture::Rgb24, 24,
     0x11A04219, 720, 576, 0, kPal},
    {"DV25", 256, 0, 0x64737664u, AV_CODEC_ID_DVVIDEO, 35, "-c:v dvvideo -pix_fmt yuv420p", CardPicture::Uyvy, 8,
     0x11A04219, 720, 576, 0, kPal},
    {"DV50", 512, 0, 0x30357664u, AV_CODEC_ID_DVVIDEO, 40, "-c:v dvvideo -pix_fmt yuv422p", CardPicture::Uyvy, 8,
     0x11A04219, 720, 576, 0, kPal},
    // DV25 of NTSC codes 480 of the card's 486 lines in 4:1:1 (about 34 dB
    // from the source): compared with ffmpeg's own DV coding of the same
    // card pictures. Played, the decoded 480 lines are the card's first,
    // the last six black.
    {"DV25 NTSC", 256, 0, 0x64737664u, AV_CODEC_ID_DVVIDEO, 45, "-vf crop=720:480:0:0 -c:v dvvideo -pix_fmt yuv411p",
     CardPicture::Uyvy, 8, 0x1120421D, 720, 486, 1, "30000/1001", false, 480, "-c:v dvvideo -pix_fmt yuv411p"},
    // DVCPRO HD codes 1280 samples a line at 1080i 29.97 (1440 at 25): the
    // card's 1920 are narrowed before coding and the decode widened after;
    // the references are widened by ffmpeg's scaler.
    {"DVCPRO HD", 2048, 0, 0x64687664u, AV_CODEC_ID_DVVIDEO, 35, "-vf scale=1280:1080 -c:v dvvideo -pix_fmt yuv422p",
     CardPicture::Uyvy, 8},
    {"DVCPRO HD 1080i 25", 2048, 0, 0x64687664u, AV_CODEC_ID_DVVIDEO, 35,
     "-vf scale=1440:1080 -c:v dvvideo -pix_fmt yuv422p", CardPicture::Uyvy, 8, 0x1380B219, 1920, 1080, 8, kPal},
    // 1080p and psf at 24 and 23.98 have no DVCPRO HD profile of their own:
    // coded 1280 wide, as at 29.97.
    {"DVCPRO HD 1080p 23.98", 2048, 0, 0x64687664u, AV_CODEC_ID_DVVIDEO, 35,
     "-vf scale=1280:1080 -c:v dvvideo -pix_fmt yuv422p", CardPicture::Uyvy, 8, 0x2380B217, 1920, 1080, 6, "24000/1001"},
    {"DVCPRO HD 1080psf 24", 2048, 0, 0x64687664u, AV_CODEC_ID_DVVIDEO, 35,
     "-vf scale=1280:1080 -c:v dvvideo -pix_fmt yuv422p", CardPicture::Uyvy, 8, 0x4380B218, 1920, 1080, 5, "24"},
    {"CineForm", 4096, 0, 0x44484643u, AV_CODEC_ID_CFHD, 40, "-c:v cfhd -pix_fmt yuv422p10le"},
    {"I420", 0x20000000u, 0, 0x30323449u, AV_CODEC_ID_NONE, 40, "-pix_fmt yuv420p -c:v rawvideo", CardPicture::Uyvy, 8},
    // The codec code's RGB form: CineForm from the card's 32-bit pictures.
    {"CineForm by its codec code from 32-bit RGB", 0x80000000u, 0x44484643u, 0x44484643u, AV_CODEC_ID_CFHD, 35,
     "-c:v cfhd -pix_fmt gbrp12le", CardPicture::Bgra, 32},
};

DFRAME* codedRecFrame(AvHandle*& h) { return capturetest::codedRecFrame(h, 60); }

// Takes and frees the translator's coded frame of each of `recorded` pictures.
void takeCodedFrames(AvHandle*& h, uint32_t recorded)
{
  for (uint32_t i = 0; i < recorded; ++i) {
    DFRAME* v = codedRecFrame(h);
    ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
    avFreeFrame(&h, 1, 1, v);
  }
}

size_t cardLineBytes(CardPicture c, uint32_t w)
{
  switch (c) {
  case CardPicture::V210: return (w + 47) / 48 * 128;
  case CardPicture::Uyvy: return 2 * w;
  case CardPicture::Rgb24: return 3 * w;
  default: return 4 * w;
  }
}

// ffmpeg's output options of a picture as the card carries it.
const char* cardFfmpeg(CardPicture c)
{
  switch (c) {
  case CardPicture::V210: return "-c:v v210";
  case CardPicture::Uyvy: return "-pix_fmt uyvy422";
  case CardPicture::Rgb24: return "-pix_fmt rgb24";   // the card's order; record and play turn it round
  default: return "-pix_fmt bgra";
  }
}

// A card picture as 8-bit 4:2:2 planes.
std::string cardAs422(CardPicture c, const std::string& picture, int w, int h)
{
  switch (c) {
  case CardPicture::V210: return capturetest::decodedAs422(AV_CODEC_ID_V210, picture, w, h);
  case CardPicture::Uyvy: return capturetest::uyvyAs422(picture, w, h);
  case CardPicture::Rgb24: return capturetest::packedAs422(AV_PIX_FMT_RGB24, picture, w, h);
  default: return capturetest::packedAs422(AV_PIX_FMT_BGRA, picture, w, h);
  }
}

// The source picture a decoded one is: the closest of `count` (PSNR over
// 8-bit 4:2:2 planes of `planes` bytes), -1 when none comes near.
std::pair<int, double> closestSource(const std::string& got, const std::string& sources, size_t planes, size_t count)
{
  std::pair<int, double> best{-1, 0};
  for (size_t n = 0; n < count; ++n) {
    const double p = capturetest::psnr((const uint8_t*)got.data(), (const uint8_t*)sources.data() + planes * n, planes);
    if (p > best.second) best = {(int)n, p};
  }
  return best;
}

} // namespace

// One codec row a process, so CTest runs the rows side by side.
static std::string codecRowName(const ::testing::TestParamInfo<CodecRow>& i)
{
  std::string n;
  for (const char* c = i.param.name; *c; ++c)
    if (isalnum((unsigned char)*c)) n += *c;
  return n;
}

class BlueFishCodecRow : public BlueFishTest, public ::testing::WithParamInterface<CodecRow> {};

// Codec rows on record: the card captures the row's plain pictures and the
// translator codes each recorded one. Decoded by libavcodec, every coded
// frame is one of ffmpeg's source pictures (PSNR over 8-bit 4:2:2 planes),
// in the order they were fed. A long-GOP coder holds a picture back: its
// frames decode as one stream, the last picture recorded coming only when
// the stream ends.
TEST_P(BlueFishCodecRow, RecordsTheSourcePictureCoded)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("bfcodec", "BFCODEC_KEEP");
  constexpr size_t kFed = 8;
  const CodecRow& r = GetParam();
  SCOPED_TRACE(r.name);
  const int w = (int)r.width, hgt = (int)(r.codedLines ? r.codedLines : r.height);
  const size_t planes = size_t(w) * hgt * 2, picture = cardLineBytes(r.card, r.width) * r.height;
  const std::string card = std::to_string(w) + "x" + std::to_string(r.height);
  const std::string src = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + card + ":rate=" + r.rate +
                          " -frames:v " + std::to_string(kFed);
  std::string reference = src + " -pix_fmt yuv422p -f rawvideo pictures.422";
  if (r.reference) {
    ASSERT_EQ(r.card, CardPicture::Uyvy);
    reference = "ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s " + card + " -r " + r.rate +
                " -i pictures.card -vf crop=" + std::to_string(w) + ":" + std::to_string(hgt) + ":0:0 " + r.reference +
                " -f nut reference.nut && ffmpeg -v error -y -i reference.nut -pix_fmt yuv422p -f rawvideo pictures.422";
  }
  RunResult run = runShellIn("bfcodec", dir.path,
                             src + " " + cardFfmpeg(r.card) + " -f rawvideo pictures.card && " + reference);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string raw = readFile(dir.path + "/pictures.card"), want = readFile(dir.path + "/pictures.422");
  ASSERT_EQ(raw.size(), picture * kFed);
  ASSERT_EQ(want.size(), planes * kFed);
  codecCard(r.compression, r.bits, r.codec, r.signalFormat);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->m_threadsHeld = true;
  XJQVIDEO info{};
  ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
  EXPECT_EQ(info.bmi.compression, r.code);
  EXPECT_EQ(b->m_memoryFormat, r.card == CardPicture::V210 ? 3u : r.card == CardPicture::Uyvy ? 8u
                               : r.card == CardPicture::Rgb24 ? 9u : 4u);
  ASSERT_TRUE(b->CodecRunning()) << "no translator";
  ASSERT_NO_FATAL_FAILURE(recordFedFrames(
      b, kFed, 1920, [](size_t, std::vector<int32_t>&) {},
      [&](size_t n, FrameBytes& v) { v = pictureOf(raw, n, picture); },
      r.mode));
  const uint32_t recorded = b->m_framesRecorded;
  ASSERT_GE(recorded, 3u);
  // The coded frames: one a recorded picture, the long-GOP coder's one
  // short (it holds the newest back until the next comes).
  const uint32_t coded = r.stream ? recorded - 1 : recorded;
  std::vector<std::string> frames;
  for (uint32_t i = 0; i < coded; ++i) {
    DFRAME* v = codedRecFrame(h);
    ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
    frames.emplace_back((const char*)v->data, v->length);
    avFreeFrame(&h, 1, 1, v);
  }
  std::vector<std::string> got;
  if (r.stream) {
    got = capturetest::decodedStreamAs422(r.id, frames, w, hgt);
    EXPECT_EQ(got.size(), frames.size()) << "a picture a coded frame";
  } else {
    for (const std::string& f : frames) got.push_back(capturetest::decodedAs422(r.id, f, w, hgt));
  }
  int last = -1;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), planes) << i << ": the frame does not decode";
    // The source picture it is: the closest of those fed.
    const auto [best, bestPsnr] = closestSource(got[i], want, planes, kFed);
    EXPECT_GE(bestPsnr, r.minPsnr) << i;
    EXPECT_GT(best, last) << i;
    last = best;
  }
  b->m_threadRun = 0;
  close(h);
}

INSTANTIATE_TEST_SUITE_P(Rows, BlueFishCodecRow, ::testing::ValuesIn(kCodecRows), codecRowName);

// The rows with a coder for the played frames.
static std::vector<CodecRow> playedCodecRows()
{
  std::vector<CodecRow> rows;
  for (const CodecRow& r : kCodecRows)
    if (r.encode) rows.push_back(r);
  return rows;
}

class BlueFishCodecPlay : public BlueFishTest, public ::testing::WithParamInterface<CodecRow> {};

// Coded frames played: each frame ffmpeg coded goes through the
// translator and leaves the card as its plain picture, ffmpeg's own
// decode of the frame (PSNR over 8-bit 4:2:2 planes: the translator and
// ffmpeg round the 10-bit samples apart).
TEST_P(BlueFishCodecPlay, CodedFramesLeaveTheCardDecoded)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("bfcodecplay", "BFCODECPLAY_KEEP");
  constexpr int kFrames = 3;
  const CodecRow& r = GetParam();
  SCOPED_TRACE(r.name);
  const int w = (int)r.width, hgt = (int)r.height;
  const size_t planes = size_t(w) * hgt * 2, picture = cardLineBytes(r.card, r.width) * r.height;
  const std::string size = std::to_string(w) + "x" + std::to_string(hgt);
  // Raw I420 frames are decoded as the raw pictures they are.
  const std::string decode = r.id == AV_CODEC_ID_NONE ? std::string("-f rawvideo -pix_fmt yuv420p -s ") + size
                                                      : std::string("-f image2 -c:v ") + avcodec_get_name(r.id);
  RunResult run = runShellIn("bfcodecplay", dir.path,
                             "rm -f f*.bin && ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + r.rate +
                                 " -frames:v " + std::to_string(kFrames) + " " + r.encode +
                                 " -f image2 f%d.bin && " +
                                 (r.id == AV_CODEC_ID_NONE ? "cat f1.bin f2.bin f3.bin > all.bin && " : "") +
                                 "ffmpeg -v error -y " + decode + " -i " +
                                 (r.id == AV_CODEC_ID_NONE ? "all.bin" : "f%d.bin") +
                                 (r.code == 0x64687664u ? " -vf scale=" + size
                                  : r.codedLines ? " -vf pad=" + std::to_string(w) + ":" + std::to_string(hgt) + ":0:0:black"
                                                       : std::string()) +
                                 " -pix_fmt yuv422p -f rawvideo want.422");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string want = readFile(dir.path + "/want.422");
  ASSERT_EQ(want.size(), planes * kFrames);
  codecCard(r.compression, r.bits, r.codec, r.signalFormat);
  // Pictures only: the play step waits for no sound.
  AvHandle* h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  struct Closer {
    AvHandle*& h;
    ~Closer() { close(h); }
  } closer{h};
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->CodecRunning()) << "no translator";
  b->m_threadsHeld = true;
  b->StopThreads();
  ASSERT_EQ(b->HwStartPlay(), 0);
  b->m_transportMode = 2;
  // The host queues each coded frame when the board takes one (it holds
  // the next back while a decoded picture waits for the card); the play
  // step sends one decoded picture a pass, and the card one an interval.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int queued = 0, played = 0;
  auto playWaiting = [&]() {
    if (!d_ListCount(b->GetPlayQueue())) return false;
    EXPECT_EQ(b->TransferPlayFrame(), 0) << played;
    BoardSimTick();
    ++played;
    return true;
  };
  while (queued < kFrames && std::chrono::steady_clock::now() < until) {
    DFRAME* v = nullptr;
    const std::string coded = readFile(dir.path + "/f" + std::to_string(queued + 1) + ".bin");
    ASSERT_FALSE(coded.empty());
    const uint32_t rc = avGetPlayFrame(&h, 1, 1, &v, (uint32_t)coded.size());
    if (rc == 4) {
      if (!playWaiting()) std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(rc, 0u);
    ASSERT_GE(v->capacity, coded.size());
    memcpy(v->data, coded.data(), coded.size());
    v->length = (uint32_t)coded.size();
    v->frameNumber = queued++;
    v->framesLeft = 1;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
  }
  while (played < kFrames && std::chrono::steady_clock::now() < until)
    if (!playWaiting()) std::this_thread::yield();
  ASSERT_EQ(played, kFrames) << "frames not decoded";
  const std::vector<SimFrame> sent = BoardSimDevice(Kit::Bluefish, 0)->OutputDump(5);
  ASSERT_EQ(sent.size(), (size_t)kFrames);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(sent[i].video.size(), picture) << i;
    const std::string got = cardAs422(r.card, std::string((const char*)sent[i].video.data(), sent[i].video.size()), w, hgt);
    ASSERT_EQ(got.size(), planes) << i;
    EXPECT_GE(capturetest::psnr((const uint8_t*)got.data(), (const uint8_t*)want.data() + planes * i, planes), r.minPsnr)
        << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BlueFishCodecPlay, ::testing::ValuesIn(playedCodecRows()), codecRowName);

// The genlock source at open: one on the card stays; with none chosen the
// SDI input with a signal on it, else the reference input with a
// reference on it, else free running. A source the user set with item 602
// survives the next open.
TEST_F(BlueFishTest, GenlockSourceAtOpenKeepsTheUsersChoice)
{
  struct Row {
    const char* what;
    std::map<std::string, int64_t> features;
    uint32_t reference;   // the farm's reference signal, 0 none
    bool inputSignal;
    uint32_t source;      // property 35's source word after the open
  } rows[] = {
      {"a source on the card", {{"genlock.source", 0x40000}, {"inputmode", 9}}, 9, true, 0x40000},
      {"the SDI input's signal", {{"inputmode", 9}}, 9, true, 0x20000},
      {"the SDI input refused", {{"genlock.refuse", 0x20000}, {"inputmode", 9}}, 0, true, 0x10000},
      {"the reference", {}, 9, false, 0x80000},
      {"nothing to lock to", {}, 0, false, 0},
  };
  auto openRow = [&](const Row& r) {
    BoardSimReset();
    BlueFishRegistryReset();
    const int id = addCard(26, r.features, 1, 1, r.reference);
    if (r.inputSignal) BoardSimDevice(Kit::Bluefish, 0)->SetInputSignal(1, 0x1380B21D);
    (void)id;
    return openHeld(0x1380B21D, 8192);
  };
  auto source = [](CBlueFish444* b) {
    uint32_t v = 0;
    EXPECT_EQ(bfcQueryCardProperty32(b->OutputHandle(0), BLUE_PROP_VIDEO_GENLOCK_SIGNAL, &v), BLUE_OK);
    return v & 0xFFFF0000u;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    AvHandle* h = openRow(r);
    ASSERT_NE(bf(h), nullptr);
    EXPECT_EQ(source(bf(h)), r.source);
    close(h);
  }
  // Free running chosen: the next open, with a signal on the input, keeps it.
  AvHandle* h = openRow(rows[1]);
  ASSERT_NE(bf(h), nullptr);
  ASSERT_EQ(source(bf(h)), 0x20000u);
  MEDIACMD c;
  mcmdBuildSetItem(&c, 602, 2);
  avSetMode(&h, &c);
  EXPECT_EQ(source(bf(h)), 0u);
  close(h);
  h = openRow(rows[1]);
  ASSERT_NE(bf(h), nullptr);
  EXPECT_EQ(source(bf(h)), 0u);
  close(h);
}

// The computer-display monitor of a board is opened for the pictures it is
// handed, at the card's raster: the board's record for plain pictures, the
// card's picture for a codec row and for DVCPRO HD, whose narrower lines are
// widened back for it; bound at open when the monitor is on and by item
// 64000 later. Every picture it gets is the size its record says: while
// stopped the card's picture itself (ffmpeg's source), while recording the
// translator's (DVCPRO HD's as ffmpeg's narrowing of the source widened).
TEST_F(BlueFishTest, MonitorIsOpenedForThePicturesItShows)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("bfmon", "BFMON_KEEP");
  struct Row {
    const char* name;
    uint32_t compression, bits, codec;
    uint32_t coded;         // the coder's samples a line, 0 the card's
    double minPsnr;         // of the recorded pictures against ffmpeg's
  } rows[] = {
      {"8-bit 4:2:2", 0x1000000, 8, 0, 0, 99},
      {"DV25 of the HD raster is DVCPRO HD", 256, 8, 0, 1280, 35},
      {"DVCPRO HD", 2048, 8, 0, 1280, 35},
      // The record's line is the luma plane's; the monitor's the card's.
      {"I420", 0x20000000, 8, 0, 0, 99},
  };
  constexpr size_t kFed = 4;
  constexpr uint32_t kWidth = 1920, kLines = 1080, kCode = 0x32767579u;
  constexpr size_t picture = size_t(kWidth) * kLines * 2;
  g_devio.displayBoard = 0;
  g_devio.reduceVga[0] = g_devio.reduceVga[1] = 0;
  RunResult run = runShellIn("bfmon", dir.path,
                             "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 4 "
                             "-pix_fmt uyvy422 -f rawvideo src.uyvy && ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 "
                             "-s 1920x1080 -i src.uyvy -pix_fmt yuv422p -f rawvideo src.422 && ffmpeg -v error -y "
                             "-f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i src.uyvy -vf scale=1280:1080,scale=1920:1080 "
                             "-pix_fmt yuv422p -f rawvideo dvhd.422");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string raw = readFile(dir.path + "/src.uyvy"), source = readFile(dir.path + "/src.422"),
                    dvHd = readFile(dir.path + "/dvhd.422");
  ASSERT_EQ(raw.size(), picture * kFed);
  ASSERT_EQ(source.size(), picture * kFed);
  ASSERT_EQ(dvHd.size(), picture * kFed);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const bool atOpen : {true, false}) {
      SCOPED_TRACE(atOpen ? "monitor on at open, stopped" : "item 64000, recording");
      // Room for more than the record's picture, so a wrong-size one shows.
      TestDisplayMonitor monitor(picture * 2);
      monitor.board.keepPictures = true;
      codecCard(r.compression, r.bits, r.codec, 0x1380B21D);
      setDword(KVCFG_XJQ_ADVANCED_DEVIO, "VideoMonitor", atOpen ? 1 : 0);
      AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
      CBlueFish444* b = bf(h);
      ASSERT_NE(b, nullptr);
      b->m_threadsHeld = true;
      EXPECT_EQ(b->m_dvHdWidth, r.coded);
      if (!atOpen) {
        EXPECT_EQ(b->m_videoMonitorHandle, nullptr);
        openDisplayMonitor(h);
      }
      ASSERT_EQ(b->m_videoMonitorHandle, &monitor.handle) << "no monitor bound";
      EXPECT_EQ(monitor.openedWidth, (int32_t)kWidth);
      EXPECT_EQ((uint32_t)abs(monitor.openedHeight), kLines);
      EXPECT_EQ(monitor.openedCode, kCode);
      EXPECT_EQ(monitor.openedLineBytes, kWidth * 2);
      EXPECT_EQ(monitor.openedImageSize, picture);
      const auto feed = [&](size_t n, FrameBytes& v) {
        v = pictureOf(raw, n, picture);
      };
      // Stopped, the record passes show the card's pictures.
      const auto stopped = [&](int) { b->m_transportMode = 0; };
      ASSERT_NO_FATAL_FAILURE(recordFedFrames(
          b, kFed, 1920, [](size_t, std::vector<int32_t>&) {}, feed, 9,
          atOpen ? std::function<void(int)>(stopped) : std::function<void(int)>()));
      if (!atOpen) {
        ASSERT_GE(b->m_framesRecorded, 3u);
        if (b->CodecRunning()) {
          ASSERT_NO_FATAL_FAILURE(takeCodedFrames(h, b->m_framesRecorded));
        }
      }
      const std::string& want = atOpen || !r.coded ? source : dvHd;
      const double bound = atOpen ? 99 : r.minPsnr;
      const std::vector<std::string> shown = monitor.board.pictures();
      ASSERT_GE(shown.size(), 3u);
      for (size_t i = 0; i < shown.size(); ++i) {
        ASSERT_EQ(shown[i].size(), (size_t)monitor.openedImageSize) << "picture " << i << " is not the record's size";
        const std::string got = capturetest::uyvyAs422(shown[i], (int)kWidth, (int)kLines);
        EXPECT_GE(closestSource(got, want, picture, kFed).second, bound) << "picture " << i;
      }
      b->m_threadRun = 0;
      close(h);
    }
  }
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "VideoMonitor", 0);
}

using previewthumb::askForPreview;
using previewthumb::thumbnailOf;

// The thumbnail of the card's pictures: ffmpeg's scaled picture of one fed
// (BT.709 at 1080 lines), for the plain 4:2:2 row and the I420 row, whose
// record's line is the luma plane's while the preview keeps the card's
// '2vuy' pictures (the scalers and conversions differ a little; a picture
// read by another line or layout is noise).
TEST_F(BlueFishTest, ThumbnailIsTheScaledCardPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("bfthumb", "BFTHUMB_KEEP");
  constexpr size_t kFed = 4, kPicture = size_t(1920) * 1080 * 2, kThumb = size_t(240) * 136 * 4;
  RunResult run = runShellIn("bfthumb", dir.path,
                             "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 4 "
                             "-pix_fmt uyvy422 -f rawvideo src.uyvy && ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 "
                             "-s 1920x1080 -i src.uyvy -vf scale=240:136:in_color_matrix=bt709 -pix_fmt bgra "
                             "-f rawvideo thumb.bgra");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string raw = readFile(dir.path + "/src.uyvy"), thumbs = readFile(dir.path + "/thumb.bgra");
  ASSERT_EQ(raw.size(), kPicture * kFed);
  ASSERT_EQ(thumbs.size(), kThumb * kFed);
  struct Row {
    const char* name;
    uint32_t compression, code, lineBytes;
  } rows[] = {{"8-bit 4:2:2", 0x1000000, 0x32767579u, 3840}, {"I420", 0x20000000, 0x30323449u, 1920}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    codecCard(r.compression, 8, 0, 0x1380B21D);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->m_threadsHeld = true;
    XJQVIDEO info{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &info), 0u);
    EXPECT_EQ(info.bmi.compression, r.code);
    EXPECT_EQ(info.bytesPerLine, r.lineBytes);
    askForPreview(h);
    ASSERT_NO_FATAL_FAILURE(recordFedFrames(
        b, kFed, 1920, [](size_t, std::vector<int32_t>&) {},
        [&](size_t n, FrameBytes& v) { v = pictureOf(raw, n, kPicture); },
        9, [&](int) { b->m_transportMode = 0; }));
    LogCapture log;
    const std::vector<uint8_t> got = thumbnailOf(h, 240, 136);
    EXPECT_EQ(got.size(), kThumb) << "no thumbnail answered";
    if (got.size() == kThumb) {
      double best = 0;
      for (size_t n = 0; n < kFed; ++n)
        best = std::max(best, capturetest::psnr(got.data(), (const uint8_t*)thumbs.data() + kThumb * n, kThumb));
      EXPECT_GE(best, 27.0);
    }
    EXPECT_EQ(log.text().find("WARNING"), std::string::npos) << log.text();
    b->m_threadRun = 0;
    close(h);
  }
}

// The scope is given the record the board's pictures are read by when the
// video opens (the monitor's: the card's picture, not the codec the record
// names, and DVCPRO HD at the card's raster) and the sound record when the
// audio opens. Every recorded picture it is handed is that record's size
// and ffmpeg's source picture (DVCPRO HD's ffmpeg's narrowing of it
// widened back).
TEST_F(BlueFishTest, ScopeIsGivenTheRecordOfThePicturesItIsHanded)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("bfscope", "BFSCOPE_KEEP");
  TestScope seen;
  struct Row {
    const char* name;
    uint32_t compression, bits, codec;
    uint32_t layout, lineBytes;   // of the scope's record
    const char* card;             // ffmpeg's output options of the card's pictures
    const char* reference;        // ffmpeg's filter of the scope's pictures, nullptr: the card's bytes
    double minPsnr;
  } rows[] = {
      {"8-bit 4:2:2", 0x1000000, 8, 0, 0x32767579u, 3840, "-pix_fmt uyvy422", nullptr, 0},
      {"ProRes 422 HQ of 10-bit 4:2:2", 0x20000, 10, 0x61706368u, 0x76323130u, 5120, "-pix_fmt yuv422p10le -c:v v210",
       nullptr, 0},
      {"DVCPRO HD", 2048, 8, 0, 0x32767579u, 3840, "-pix_fmt uyvy422", "scale=1280:1080,scale=1920:1080", 35},
  };
  constexpr size_t kFed = 4;
  constexpr int kWidth = 1920, kLines = 1080;
  const std::string source =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 4 ";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t picture = size_t(r.lineBytes) * kLines, planes = size_t(kWidth) * kLines * 2;
    std::string cmd = source + r.card + " -f rawvideo card.raw";
    if (r.reference)
      cmd += " && ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i card.raw -vf " +
             std::string(r.reference) + " -pix_fmt yuv422p -f rawvideo want.422";
    RunResult run = runShellIn("bfscope", dir.path, cmd);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string raw = readFile(dir.path + "/card.raw");
    ASSERT_EQ(raw.size(), picture * kFed);
    const std::string want = r.reference ? readFile(dir.path + "/want.422") : std::string();
    if (r.reference) {
      ASSERT_EQ(want.size(), planes * kFed);
    }
    seen.Clear();
    codecCard(r.compression, r.bits, r.codec, 0x1380B21D);
    AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    CBlueFish444* b = bf(h);
    ASSERT_NE(b, nullptr);
    b->m_threadsHeld = true;
    ASSERT_EQ(b->m_scope, TestScope::engine());
    XJQVIDEO info{};
    XJQAUDIO sound{};
    {
      std::lock_guard<std::mutex> g(seen.lock);
      ASSERT_GE(seen.videoInfos, 1) << "the scope was given no picture record";
      ASSERT_GE(seen.audioInfos, 1) << "the scope was given no sound record";
      info = seen.video;
      sound = seen.audio;
    }
    EXPECT_EQ(info.bmi.compression, r.layout);
    EXPECT_EQ(info.bmi.width, kWidth);
    EXPECT_EQ(abs(info.bmi.height), kLines);
    EXPECT_EQ(info.bytesPerLine, r.lineBytes);
    EXPECT_EQ(info.bmi.sizeImage, picture);
    EXPECT_EQ(sound.wfx.channels, b->m_aud.wfx.channels);
    EXPECT_EQ(sound.wfx.samplesPerSec, 48000u);
    EXPECT_EQ(sound.wfx.bitsPerSample, b->m_aud.wfx.bitsPerSample);
    ASSERT_NO_FATAL_FAILURE(recordFedFrames(
        b, kFed, 1920, [](size_t, std::vector<int32_t>&) {},
        [&](size_t n, FrameBytes& v) { v = pictureOf(raw, n, picture); }));
    ASSERT_GE(b->m_framesRecorded, 3u);
    if (b->CodecRunning()) {
      ASSERT_NO_FATAL_FAILURE(takeCodedFrames(h, b->m_framesRecorded));
    }
    std::vector<std::string> pictures;
    {
      std::lock_guard<std::mutex> g(seen.lock);
      pictures = seen.pictures;
    }
    ASSERT_GE(pictures.size(), (size_t)b->m_framesRecorded);
    for (size_t i = 0; i < pictures.size(); ++i) {
      ASSERT_EQ(pictures[i].size(), picture) << "picture " << i << " is not the record's size";
      if (r.reference) {
        const std::string got = capturetest::uyvyAs422(pictures[i], kWidth, kLines);
        EXPECT_GE(closestSource(got, want, planes, kFed).second, r.minPsnr) << "picture " << i;
      } else {
        bool fed = false;
        for (size_t n = 0; n < kFed && !fed; ++n) fed = raw.compare(n * picture, picture, pictures[i]) == 0;
        EXPECT_TRUE(fed) << "picture " << i << " is none of ffmpeg's";
      }
    }
    b->m_threadRun = 0;
    close(h);
  }
}

// DVCPRO HD frames the narrowing cannot take (the card's picture no longer
// the raster it narrows: a wrong size) are lost frames: each is logged,
// neither counted nor coded, and the record goes on with the next. Every
// coded frame is one of ffmpeg's source pictures narrowed, the lost ones
// missing from the run.
TEST_F(BlueFishTest, DvHdFrameTheNarrowingCannotTakeIsDropped)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  DevioCodecRegister();
  ProgramTempDir dir("bfdvhddrop", "BFDVHDDROP_KEEP");
  constexpr size_t kFed = 8;
  constexpr int w = 1280, kLines = 1080;
  const size_t picture = size_t(1920) * kLines * 2, planes = size_t(w) * kLines * 2;
  RunResult run = runShellIn("bfdvhddrop", dir.path,
                             "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 8 "
                             "-pix_fmt uyvy422 -f rawvideo src.uyvy && ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 "
                             "-s 1920x1080 -i src.uyvy -vf scale=1280:1080 -pix_fmt yuv422p -f rawvideo src.422");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string raw = readFile(dir.path + "/src.uyvy"), want = readFile(dir.path + "/src.422");
  ASSERT_EQ(raw.size(), picture * kFed);
  ASSERT_EQ(want.size(), planes * kFed);
  codecCard(2048, 8, 0, 0x1380B21D);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->m_threadsHeld = true;
  ASSERT_TRUE(b->CodecRunning()) << "no translator";
  ASSERT_EQ(b->m_dvHdWidth, (uint32_t)w);
  const int32_t cardWidth = b->m_hostVid.bmi.width;
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(recordFedFrames(
      b, kFed, 1920, [](size_t, std::vector<int32_t>&) {},
      [&](size_t n, FrameBytes& v) { v = pictureOf(raw, n, picture); },
      9, [&](int pass) { b->m_hostVid.bmi.width = pass == 4 || pass == 5 ? 1440 : cardWidth; }));
  b->m_hostVid.bmi.width = cardWidth;
  const size_t dropped = log.count("frame dropped");
  const uint32_t recorded = b->m_framesRecorded;
  EXPECT_GE(dropped, 1u);
  ASSERT_GE(recorded, 2u);
  int first = -1, last = -1;
  for (uint32_t i = 0; i < recorded; ++i) {
    DFRAME* v = codedRecFrame(h);
    ASSERT_NE(v, nullptr) << "frame " << i << " was not coded";
    const std::string got = capturetest::decodedAs422(AV_CODEC_ID_DVVIDEO, std::string((const char*)v->data, v->length), w, kLines);
    avFreeFrame(&h, 1, 1, v);
    ASSERT_EQ(got.size(), planes) << i << ": the frame does not decode";
    const auto [best, bestPsnr] = closestSource(got, want, planes, kFed);
    EXPECT_GE(bestPsnr, 35) << i;
    EXPECT_GT(best, last) << i;
    if (first < 0) first = best;
    last = best;
  }
  // The pictures of the run, less the lost ones.
  EXPECT_EQ(size_t(last - first + 1), recorded + dropped);
  b->m_threadRun = 0;
  close(h);
}

// Records set from outside (avSetInfo) only reach the scope: both answer -1,
// the board keeps its own records and stays open, and a record and a play
// session running across the calls keep ffmpeg's pictures byte for byte.
TEST_F(BlueFishTest, RecordsSetFromOutsideOnlyReachTheScope)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ProgramTempDir dir("bfsetinfo", "BFSETINFO_KEEP");
  TestScope seen;
  constexpr size_t kFed = 8, kPicture = size_t(1920) * 1080 * 2;
  RunResult run = runShellIn("bfsetinfo", dir.path,
                             "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 8 "
                             "-pix_fmt uyvy422 -f rawvideo card.raw");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string raw = readFile(dir.path + "/card.raw");
  ASSERT_EQ(raw.size(), kPicture * kFed);
  const auto sourceOf = [&](const DFRAME* f) {
    for (size_t n = 0; n < kFed; ++n)
      if (f->length == kPicture && raw.compare(n * kPicture, kPicture, (const char*)f->data, kPicture) == 0) return int(n);
    return -1;
  };
  // Hands the board records unlike its own; checks the answers and what the
  // scope and the board hold afterwards.
  const auto setRecords = [&](AvHandle*& h, CBlueFish444* b, bool sound) {
    const XJQVIDEO vid = b->m_vid;
    const XJQAUDIO aud = b->m_aud;
    XJQVIDEO otherVid = vid;
    otherVid.bmi.width = 1280;
    otherVid.bmi.height = 720;
    otherVid.bytesPerLine = 2560;
    otherVid.bmi.sizeImage = 2560 * 720;
    XJQAUDIO otherAud = aud;
    otherAud.wfx.samplesPerSec = 44100;
    otherAud.wfx.bitsPerSample = 16;
    seen.Clear();
    EXPECT_EQ(avSetInfo(&h, 1, 1, &otherVid), 0xFFFFFFFFu);
    if (sound) {
      EXPECT_EQ(avSetInfo(&h, 3, 0, &otherAud), 0xFFFFFFFFu);
    }
    {
      std::lock_guard<std::mutex> g(seen.lock);
      EXPECT_EQ(seen.videoInfos, 1);
      EXPECT_EQ(memcmp(&seen.video, &otherVid, sizeof otherVid), 0) << "the scope's picture record is not the one set";
      EXPECT_EQ(seen.audioInfos, sound ? 1 : 0);
      if (sound) {
        EXPECT_EQ(memcmp(&seen.audio, &otherAud, sizeof otherAud), 0) << "the scope's sound record is not the one set";
      }
    }
    EXPECT_EQ(bf(h), b);
    EXPECT_EQ(b->m_scope, TestScope::engine());
    EXPECT_EQ(memcmp(&b->m_vid, &vid, sizeof vid), 0) << "the board took the picture record";
    EXPECT_EQ(memcmp(&b->m_aud, &aud, sizeof aud), 0) << "the board took the sound record";
  };

  // Record: the records are set halfway through the passes.
  codecCard(0x1000000, 8, 0, 0x1380B21D);
  AvHandle* h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  CBlueFish444* b = bf(h);
  ASSERT_NE(b, nullptr);
  b->m_threadsHeld = true;
  uint32_t recordedBefore = 0;
  ASSERT_NO_FATAL_FAILURE(recordFedFrames(
      b, kFed, 1920, [](size_t, std::vector<int32_t>&) {},
      [&](size_t n, FrameBytes& v) { v = pictureOf(raw, n, kPicture); },
      9, [&](int pass) {
        if (pass != 4) return;
        recordedBefore = b->m_framesRecorded;
        setRecords(h, b, true);
      }));
  EXPECT_GE(recordedBefore, 1u);
  EXPECT_GE(b->m_framesRecorded, recordedBefore + 3) << "the record stopped at the new records";
  int last = -1;
  const size_t pictures = eachRecordedPicture(h, [&](const DFRAME* v) {
    const int n = sourceOf(v);
    EXPECT_GT(n, last) << "a recorded picture is none of ffmpeg's, or out of order";
    last = n;
  });
  EXPECT_EQ(pictures, (size_t)b->m_framesRecorded);
  b->m_threadRun = 0;
  close(h);

  // Play (pictures only: the play step waits for no sound): one picture
  // before the records are set, one after; the card sends both as queued.
  codecCard(0x1000000, 8, 0, 0x1380B21D);
  h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
  b = bf(h);
  ASSERT_NE(b, nullptr);
  b->StopThreads();
  ASSERT_EQ(b->HwStartPlay(), 0);
  b->m_transportMode = 2;
  for (size_t n = 0; n < 2; ++n) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &v, (uint32_t)kPicture), 0u);
    ASSERT_GE(v->capacity, kPicture);
    memcpy(v->data, raw.data() + n * kPicture, kPicture);
    v->length = (uint32_t)kPicture;
    v->framesLeft = 1;
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 65520), 0u);
    if (n == 0) setRecords(h, b, false);
    EXPECT_EQ(b->TransferPlayFrame(), 0) << "picture " << n;
    BoardSimTick();
  }
  const std::vector<SimFrame> sent = BoardSimDevice(Kit::Bluefish, 0)->OutputDump(5);
  ASSERT_EQ(sent.size(), 2u);
  for (size_t n = 0; n < sent.size(); ++n) {
    ASSERT_EQ(sent[n].video.size(), kPicture) << n;
    EXPECT_EQ(raw.compare(n * kPicture, kPicture, (const char*)sent[n].video.data(), kPicture), 0)
        << "played picture " << n << " is not ffmpeg's";
  }
  close(h);
}
