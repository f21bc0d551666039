// The shared-board client as a scope program uses it: another program owns
// an AJA channel and captures into its frame buffers; our program opens
// the board through avOpen, is given the shared client, and the frames it
// hands to the monitor paths are the owner's frames in the record's pixel
// order, byte for byte what ffmpeg makes of the same picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "kvcaption.h"
#include "kvcaptionaja.h"
#include "kvconfigkeys.h"
#include "konamonitor.h"
#include "konaslave.h"
#include "ntv2simowner.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr const char* kDevio = "XJQ\\Advanced\\DevIO";
constexpr int kW = 720, kH = 486;

// What the monitor paths were handed, through a stand-in scope engine.
struct MonitorTap {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<DFRAME> records;   // the descriptions, data pointers cleared
};
MonitorTap* g_tap = nullptr;
int g_scopeObject;

class KonaSlave : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    m_savedMonitor = g_devioMonitorServices;
    g_devioMonitorServices.scopeAddAudio = nullptr;
    g_devioMonitorServices.scopeSetMode = nullptr;
    g_devioServices.scopeCreate = [](CDevio*) { return reinterpret_cast<CWaveVector*>(&g_scopeObject); };
    g_devioServices.scopeDelete = [](CWaveVector*) {};
    g_devioServices.scopeSetVideoInfo = [](CWaveVector*, XJQVIDEO*) {};
    g_devioMonitorServices.scopeAddVideo = [](CWaveVector*, DFRAME* f) {
      std::lock_guard<std::mutex> g(g_tap->lock);
      // DFRAME is packed: its data pointer is copied out, never bound by reference.
      const uint8_t* data = f->data;
      g_tap->frames.emplace_back(data, data + f->length);
      DFRAME d = *f;
      d.data = nullptr;
      g_tap->records.push_back(d);
      g_tap->changed.notify_all();
      return 0;
    };
    g_tap = &m_tap;
    addKona4();
    m_dev = BoardSimDevice(Kit::Aja, 0);
    // The owner is a live process other than ours.
    m_ownerSetup.pid = int32_t(getppid());
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    m_owner.reset();
    g_devioMonitorServices = m_savedMonitor;
    g_tap = nullptr;
    AjaStoreTest::TearDown();
  }
  bool startOwner(ULWord fbf, bool capture = true)
  {
    m_owner.reset(new NTV2SimOwner(0));
    m_ownerSetup.capture = capture;
    m_ownerSetup.videoFormat = 32;   // 525i 29.97
    m_ownerSetup.geometry = NTV2_FG_720x486;
    m_ownerSetup.standard = NTV2_STANDARD_525;
    m_ownerSetup.frameBufferFormat = fbf;
    return m_owner->Start(m_ownerSetup);
  }
  CAjaSlave* openShared()
  {
    m_h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    if (!m_h || !m_h->videoBoards[0]) return nullptr;
    return dynamic_cast<CAjaSlave*>(m_h->videoBoards[0]);
  }
  // Waits (bounded) until the monitor was handed a frame equal to want.
  bool monitorGets(const std::vector<uint8_t>& want)
  {
    std::unique_lock<std::mutex> g(m_tap.lock);
    return m_tap.changed.wait_for(g, std::chrono::seconds(10), [&] {
      return !m_tap.frames.empty() && m_tap.frames.back() == want;
    });
  }
  // testsrc2 frames in one of ffmpeg's pixel formats, one picture each.
  static std::vector<std::vector<uint8_t>> pictures(const char* pixFmt, int count, size_t bytesPerPixel)
  {
    const std::string raw = lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc2=s=720x486:r=30000/1001 -frames:v " +
                                                 std::to_string(count) + " -pix_fmt " + pixFmt + " -f rawvideo -");
    const size_t one = size_t(kW) * kH * bytesPerPixel;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + one <= raw.size(); at += one)
      out.emplace_back(reinterpret_cast<const uint8_t*>(raw.data()) + at,
                       reinterpret_cast<const uint8_t*>(raw.data()) + at + one);
    return out;
  }

  // ffmpeg's conversion of raw pictures from one pixel format to another.
  std::vector<std::vector<uint8_t>> converted(const std::vector<std::vector<uint8_t>>& in, const char* from,
                                              const char* to, size_t bytesPerPixel)
  {
    const std::string path = m_dir + "/pictures.raw";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return {};
    for (const auto& p : in) fwrite(p.data(), 1, p.size(), f);
    fclose(f);
    const std::string raw = lumrixtest::runBytes(std::string("ffmpeg -v error -f rawvideo -pix_fmt ") + from +
                                                 " -s 720x486 -i " + path + " -pix_fmt " + to + " -f rawvideo -");
    const size_t one = size_t(kW) * kH * bytesPerPixel;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + one <= raw.size(); at += one)
      out.emplace_back(reinterpret_cast<const uint8_t*>(raw.data()) + at,
                       reinterpret_cast<const uint8_t*>(raw.data()) + at + one);
    return out;
  }

  std::shared_ptr<Device> m_dev;
  std::unique_ptr<NTV2SimOwner> m_owner;
  NTV2SimOwner::Setup m_ownerSetup;
  AvHandle* m_h = nullptr;
  MonitorTap m_tap;
  DevioMonitorServices m_savedMonitor{};
};

} // namespace

TEST(KonaSlaveList, ProgramNamesMatchTheFileNameOnly)
{
  struct Row {
    const char* list;
    const char* path;
    bool allowed;
  } rows[] = {
      {"lumrix;lumrixscope", "/opt/corvane/bin/lumrix", true},
      {"lumrix", "/opt/LUMRIX/bin/ScopeView", false},    // a folder admits nothing
      {" ScopeView , other", "/usr/bin/scopeview-2", true},
      {"", "/usr/bin/lumrix", false},
      {";;", "/usr/bin/lumrix", false},
      {"capture", "/usr/bin/lumrix", false},
  };
  for (const Row& r : rows) EXPECT_EQ(AjaSharedProgramAllowed(r.list, r.path), r.allowed) << r.list << " " << r.path;
}

TEST_F(KonaSlave, ListedProgramGetsTheOwnersFramesInRecordOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  setString(kDevio, kAjaSharedProgramsSetting, "lumrixscope;test_ajakona");
  // The board layout the owner captures in, and ffmpeg's picture in the
  // record's order that the monitor must get.
  struct Row {
    ULWord fbf;
    const char* board;
    const char* record;
    size_t bytesPerPixel;
    uint32_t compression, bits;
    bool capture;   // else the owner plays out: its output frame register
  } rows[] = {
      {NTV2_FBF_RGBA, "rgba", "abgr", 4, 3, 32, true},
      {NTV2_FBF_ABGR, "rgba", "bgra", 4, 3, 32, true},
      {NTV2_FBF_48BIT_RGB, "rgb48le", "bgr48le", 6, 0, 48, true},
      {NTV2_FBF_ABGR, "rgba", "bgra", 4, 3, 32, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.record) + (r.capture ? " capture" : " playout"));
    const auto board = pictures(r.board, 3, r.bytesPerPixel);
    const auto want = converted(board, r.board, r.record, r.bytesPerPixel);
    ASSERT_EQ(board.size(), 3u);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_TRUE(startOwner(r.fbf, r.capture));
    // The owner is already capturing when the scope program opens the board.
    ASSERT_NE(m_owner->Show(board[0], 0, 0x00010000u), 0xFFFFFFFFu);
    CAjaSlave* s = openShared();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_vid.bmi.width, kW);
    EXPECT_EQ(s->m_vid.bmi.height, kH);
    EXPECT_EQ(s->m_vid.bmi.compression, r.compression);
    EXPECT_EQ(s->m_vid.bmi.bitCount, r.bits);
    EXPECT_EQ(s->m_vid.bytesPerLine, kW * r.bytesPerPixel);
    EXPECT_EQ(s->m_vid.rate, 30000u);
    EXPECT_EQ(s->m_vid.scale, 1001u);
    EXPECT_TRUE(monitorGets(want[0])) << "picture 0";
    for (int i = 1; i < 3; ++i) {
      // 01:00:00:0i in RP-188 digits on the owner's input.
      ASSERT_NE(m_owner->Show(board[size_t(i)], ULWord(i), 0x00010000u), 0xFFFFFFFFu);
      BoardSimTick();
      EXPECT_TRUE(monitorGets(want[size_t(i)])) << "picture " << i;
    }
    {
      std::lock_guard<std::mutex> g(m_tap.lock);
      // Every frame handed on is one of the owner's, in order; the last
      // carries its timecode.
      size_t next = 0;
      for (const auto& f : m_tap.frames) {
        while (next < want.size() && f != want[next]) ++next;
        EXPECT_LT(next, want.size());
      }
      const DFRAME& last = m_tap.records.back();
      EXPECT_EQ(last.ub1, 0x01000002u);
      EXPECT_EQ(last.tc1, 108002u);
      m_tap.frames.clear();
      m_tap.records.clear();
    }
    // The frame query answers the newest frame's number and timecode; a
    // query for the next frame while the thread runs answers 3.
    EXPECT_EQ(s->Frame(nullptr, nullptr, 0x20), 3);
    AvFrameStatus st{};
    uint32_t ms = 0;
    EXPECT_GE(s->Frame(&st, &ms, 0), 2);
    EXPECT_EQ(st.ub1, 0x01000002u);
    EXPECT_NE(ms, 0u);
    // The owner's channel is never changed by the watcher.
    EXPECT_EQ(m_dev->CountCalls("SetMode "), 1) << "only the owner's";
    ULWord code = 0;
    int32_t pid = 0;
    ASSERT_TRUE(m_owner->Card().GetStreamingApplication(code, pid));
    EXPECT_EQ(code, m_ownerSetup.appCode);
    EXPECT_EQ(pid, m_ownerSetup.pid);
    avClose(&m_h);
    m_owner.reset();
    m_dev->ClearCalls();
  }
}

TEST_F(KonaSlave, ProgramOffTheListIsRefused)
{
  setString(kDevio, kAjaSharedProgramsSetting, "lumrixscope");
  ASSERT_TRUE(startOwner(NTV2_FBF_RGBA));
  LogCapture log;
  CAjaSlave* s = openShared();
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(log.count("CAUTION(DevIOAjaShared): This program may not watch a shared AJA board"), 1u) << log.text();
  EXPECT_EQ(m_dev->CountCalls("DMAReadFrame"), 0);
}

TEST_F(KonaSlave, HeldPictureIsSentEveryTenthRoundAndTheCopyStaysInTheRecord)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  setString(kDevio, kAjaSharedProgramsSetting, "test_ajakona");
  ASSERT_TRUE(startOwner(NTV2_FBF_RGBA));
  const auto board = pictures("rgba", 1, 4);
  ASSERT_EQ(board.size(), 1u);
  ASSERT_NE(m_owner->Show(board[0]), 0xFFFFFFFFu);
  // Video formats whose transfer the kit sizes past the picture: 525 lines
  // (rounded to 4 KiB) and 1080 lines on a 486-line geometry (an owner
  // whose format and geometry disagree), far past the record.
  for (ULWord format : {ULWord(32), ULWord(2)}) {
    SCOPED_TRACE(format);
    ASSERT_GT(GetVideoWriteSize(format, NTV2_FBF_RGBA, 0), uint32_t(kW * kH * 4));
    // A client without its thread: the rounds run here, one a tick.
    CAjaSlave c(0);
    ASSERT_EQ(c.Open(1, 0, 0, nullptr), 0);
    c.SetupFormat(NTV2_FG_720x486, NTV2_FBF_RGBA, 4, false);
    c.m_geometry = NTV2_FG_720x486, c.m_fbf = NTV2_FBF_RGBA, c.m_rateCode = 4;
    c.m_videoFormat = format;
    c.Card()->ArmVerticalInterrupt();
    std::vector<int> handedAt;
    for (int round = 1; round <= 21; ++round) {
      BoardSimTick();
      if (round == 1) m_owner->Reformat(format, NTV2_FG_720x486, NTV2_STANDARD_525, NTV2_FBF_RGBA);
      if (c.CaptureRound()) handedAt.push_back(round);
    }
    // A held buffer goes out when first seen, then every tenth round.
    EXPECT_EQ(handedAt, (std::vector<int>{1, 11, 21}));
    // The owner's new layout is taken up at the next set-up read (round 26).
    m_owner->Reformat(format, NTV2_FG_720x486, NTV2_STANDARD_525, NTV2_FBF_ABGR);
    for (int round = 22; round <= 26; ++round) {
      EXPECT_EQ(c.m_fbf, uint32_t(NTV2_FBF_RGBA)) << round;
      BoardSimTick();
      c.CaptureRound();
    }
    EXPECT_EQ(c.m_fbf, uint32_t(NTV2_FBF_ABGR));
    uint32_t masks[4];
    memcpy(masks, c.m_vid.palette, sizeof masks);
    EXPECT_EQ(masks[0], 0xFF0000u);   // red
    EXPECT_EQ(masks[3], 0xFF000000u); // alpha
    m_owner->Reformat(format, NTV2_FG_720x486, NTV2_STANDARD_525, NTV2_FBF_RGBA);
    std::lock_guard<std::mutex> g(m_tap.lock);
    ASSERT_EQ(m_tap.records.size(), 3u);
    for (const DFRAME& r : m_tap.records) EXPECT_EQ(r.length, uint32_t(kW * kH * 4));
    m_tap.frames.clear();
    m_tap.records.clear();
    c.Close();
  }
}

TEST_F(KonaSlave, SetupFormatTable)
{
  setString(kDevio, kAjaSharedProgramsSetting, "test_ajakona");
  CAjaSlave s(0);
  ASSERT_EQ(s.Open(1, 0, 0, nullptr), 0);
  struct Row {
    uint32_t geometry, fbf, rate;
    bool vb;
    int32_t width, height;
    uint32_t bpl, rateNum, scale;
  } rows[] = {
      {NTV2_FG_1920x1080, NTV2_FBF_10BIT_YCBCR, 4, false, 1920, 1080, 5120, 30000, 1001},
      {NTV2_FG_1920x1112, NTV2_FBF_8BIT_YCBCR, 4, true, 1920, 1114, 3840, 30000, 1001},
      {NTV2_FG_1280x720, NTV2_FBF_24BIT_RGB, 2, false, 1280, 720, 3840, 60000, 1001},
      {NTV2_FG_720x576, NTV2_FBF_ARGB, 5, false, 720, 576, 2880, 25, 1},
      {NTV2_FG_4x1920x1080, NTV2_FBF_48BIT_RGB, 10, false, 3840, 2160, 23040, 48000, 1001},
  };
  for (const Row& r : rows) {
    s.m_vbEnabled = r.vb ? 1 : 0;
    EXPECT_EQ(s.SetupFormat(r.geometry, r.fbf, r.rate, true), 0);
    EXPECT_EQ(s.m_vid.bmi.width, r.width) << r.geometry;
    EXPECT_EQ(s.m_vid.bmi.height, r.height) << r.geometry;
    EXPECT_EQ(s.m_vid.bytesPerLine, r.bpl) << r.geometry;
    EXPECT_EQ(s.m_vid.rate, r.rateNum) << r.geometry;
    EXPECT_EQ(s.m_vid.scale, r.scale) << r.geometry;
    EXPECT_EQ(s.m_vid.bmi.sizeImage, r.bpl * uint32_t(r.height)) << r.geometry;
  }
  // The 720-wide display switch widens the monitor's picture to 16:9.
  s.m_vbEnabled = 0;
  s.m_sd16by9 = 1;
  s.SetupFormat(NTV2_FG_720x486, NTV2_FBF_8BIT_YCBCR, 4, false);
  EXPECT_EQ(s.m_monitorVid.bmi.width, 864);
  EXPECT_EQ(s.m_vid.pictureFlags & 0x300u, 0x100u);
  s.Close();
}

TEST_F(KonaSlave, ItemsAnswerAsTheSharedBoard)
{
  setString(kDevio, kAjaSharedProgramsSetting, "test_ajakona");
  BoardSimReset();
  DeviceDesc d;
  d.modelId = DEVICE_ID_CORVID44;
  d.driver[0] = 17, d.driver[1] = 5, d.driver[2] = 0, d.driver[3] = 898;
  BoardSimAdd(d);
  CAjaSlave s(0);
  EXPECT_EQ(s.Open(1, 0, 17, nullptr), -1);   // no device index above 16
  ASSERT_EQ(s.Open(1, 0, 0, nullptr), 0);
  MEDIACMD c;
  initMediaCmd(&c, 14);
  c.item = 60002;
  EXPECT_EQ(s.SetMode(&c), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(c.data), "Aja Unknown (0x10565400) AJA 10565400 - 0 shared 17.5.0.898");
  initMediaCmd(&c, 15);
  c.item = 64257;
  EXPECT_EQ(s.SetMode(&c), 0);   // no monitor: answered, not refused
  initMediaCmd(&c, 14);
  c.item = 200;
  EXPECT_EQ(s.SetMode(&c), 0);
  EXPECT_EQ(c.value, 1024);
  s.m_audioBits = 28;
  EXPECT_EQ(s.OpenAudio(3), uint32_t(-1));
  EXPECT_EQ(s.m_aud.wfx.bitsPerSample, 16);
  s.m_audioBits = 24;
  s.OpenAudio(3);
  EXPECT_EQ(s.m_aud.wfx.bitsPerSample, 32);
  EXPECT_EQ(s.OpenData(1), uint32_t(-1));
  s.Close();
}

TEST_F(KonaSlave, CaptionPacketIsCopiedWithinThePacketAndTheArea)
{
  setString(kDevio, kAjaSharedProgramsSetting, "test_ajakona");
  CAjaSlave s(0);
  ASSERT_EQ(s.Open(1, 0, 0, nullptr), 0);
  s.m_vbEnabled = 1;
  s.SetupFormat(NTV2_FG_1920x1112, NTV2_FBF_10BIT_YCBCR, 4, false);
  ASSERT_EQ(s.m_vid.bmi.height, 1114);
  // A 708 packet (DID 0x61, SDID 0x01) of 20 data bytes on stored line 9.
  std::vector<uint8_t> frame(size_t(s.m_vid.bytesPerLine) * 1114 + 8192, 0);
  std::vector<uint16_t> words = {0x000, 0x3FF, 0x3FF};
  std::vector<uint16_t> body = {CNTV2SMPTEAncData::AddParity(0x61), CNTV2SMPTEAncData::AddParity(0x01),
                                CNTV2SMPTEAncData::AddParity(20)};
  for (int i = 0; i < 20; ++i) body.push_back(CNTV2SMPTEAncData::AddParity(uint8_t(0x30 + i)));
  body.push_back(CNTV2SMPTEAncData::Checksum(body.data(), body.size()));
  words.insert(words.end(), body.begin(), body.end());
  CNTV2SMPTEAncData anc;
  ASSERT_TRUE(anc.InsertAnc(words.data(), uint32_t(words.size()), 9, 0, frame.data(), kAncFormat1080i, kAncPixelV210));
  DFRAME f{};
  f.data = frame.data();
  f.capacity = f.length = uint32_t(frame.size());
  EXPECT_EQ(s.DecodeCaptions(&f), 0);
  EXPECT_EQ(f.captionFlags, DFRAME_CC_DIGITAL);
  EXPECT_EQ(f.caption[6], 20);
  EXPECT_EQ(f.captionLength, 27u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(f.caption[7 + i], 0x30 + i);
  EXPECT_EQ(f.caption[27], 0) << "nothing past the packet";
  EXPECT_EQ(s.m_captionLine, 9);
  s.Close();
}

TEST_F(KonaSlave, LineTwentyOneGivesBothFieldsPairs)
{
  setString(kDevio, kAjaSharedProgramsSetting, "test_ajakona");
  CAjaSlave s(0);
  ASSERT_EQ(s.Open(1, 0, 0, nullptr), 0);
  s.m_vbEnabled = 1;
  s.SetupFormat(NTV2_FG_720x508, NTV2_FBF_8BIT_YCBCR, 4, false);
  ASSERT_EQ(s.m_vid.bytesPerLine, 1440u);
  s.m_signalFormat = 0x1120421Du;   // 525 lines at 29.97
  // The stored lines from 22 on: field 1's pair on the first, field 2's on
  // the next, as a line-21 waveform.
  std::vector<uint8_t> frame(size_t(1440) * 508, 0);
  for (size_t i = 0; i < frame.size(); i += 2) frame[i] = 0x80, frame[i + 1] = 0x10;
  AjaCC608Encode enc;
  ASSERT_EQ(enc.EncodeLine(0x94, 0x2C, frame.data() + 22 * 1440, 1), kCaptionOk);
  ASSERT_EQ(enc.EncodeLine(0x15, 0x2F, frame.data() + 23 * 1440, 1), kCaptionOk);
  DFRAME f{};
  f.data = frame.data();
  f.capacity = f.length = uint32_t(frame.size());
  EXPECT_EQ(s.DecodeCaptions(&f), 0);
  EXPECT_EQ(f.captionFlags, DFRAME_CC_FIELD2);
  EXPECT_EQ(f.captionLength, 4u);
  EXPECT_EQ(std::vector<uint8_t>(f.caption, f.caption + 4), (std::vector<uint8_t>{0x94, 0x2C, 0x15, 0x2F}));
  EXPECT_EQ(s.m_captionLine, 22);
  EXPECT_EQ(s.m_captionKind, 0xFu);
  // A record cut short of the lines holds no caption: nothing is read past it.
  DFRAME cut{};
  cut.data = frame.data();
  cut.capacity = cut.length = 31680 + 100;
  EXPECT_EQ(s.DecodeCaptions(&cut), 0);
  EXPECT_EQ(cut.captionLength, 0u);
  EXPECT_EQ(s.m_captionLine, -1);
  s.Close();
}

namespace {
std::vector<void*> g_openedWith;
AvHandle g_slaveMonitor;
int g_hostWindow;
}

TEST_F(KonaSlave, MonitorWindowIsNamedByItsIdInTheBoardsTable)
{
  setString(kDevio, kAjaSharedProgramsSetting, "test_ajakona");
  setString(kDevio, "KnownHostPrograms", "HostProg");
  const DevioModeHooks savedHooks = g_devioModeHooks;
  g_devioMonitorServices.open = [](uint32_t, uint32_t, uint32_t, XJQVIDEO*, XJQAUDIO*, uint32_t, void* window) {
    g_openedWith.push_back(window);
    return &g_slaveMonitor;
  };
  g_devioMonitorServices.setInfo = [](AvHandle*, uint32_t, uint32_t, void*) { return 0u; };
  g_devioMonitorServices.setMode = [](AvHandle*, MEDIACMD*) { return 0u; };
  g_devioMonitorServices.windowExists = nullptr;
  g_devioModeHooks.handleSetMode = [](AvHandle*, MEDIACMD* c) { return c->value; };
  KonaMonitorTablesReset();
  ASSERT_TRUE(KonaMonitorSetWindow(0, 7, &g_hostWindow, "Host"));
  CAjaSlave s(0);
  ASSERT_EQ(s.Open(1, 0, 0, nullptr), 0);
  struct Row {
    int32_t speed;
    bool opens;
  } rows[] = {{7, true}, {8, false}, {int32_t(reinterpret_cast<uintptr_t>(&g_hostWindow)), false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.speed);
    g_openedWith.clear();
    g_devio.monitorWindow = nullptr;
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = 64000;
    c.value = 1;
    c.flags = 0x40;   // the speed word counts without flag 0x10
    c.speed = r.speed;
    DevioModeCopyText(&c, 0, "HostProg scope");
    LogCapture log;
    EXPECT_EQ(s.SetMode(&c), 1);
    if (r.opens) {
      ASSERT_EQ(g_openedWith.size(), 1u);
      EXPECT_EQ(g_openedWith[0], &g_hostWindow);
      EXPECT_EQ(s.m_videoMonitorHandle, &g_slaveMonitor);
    } else {
      EXPECT_TRUE(g_openedWith.empty());
      EXPECT_EQ(log.count("VideoMon Open failed."), 1u);
    }
    initMediaCmd(&c, 15);
    c.item = 64000;
    c.value = 0;
    s.SetMode(&c);
    EXPECT_EQ(s.m_videoMonitorHandle, nullptr);
    g_devio.displayMonitor = nullptr;
  }
  s.Close();
  g_devio.monitorWindow = nullptr;
  g_devioModeHooks = savedHooks;
  KonaMonitorTablesReset();
}

// Item 1042 answers the shared board's timecode, which its thread keeps
// for each frame it hands on, while callers on other threads ask for it
// (with items 1043 and 1045, the valid-type words the thread reads): every
// answer is one frame's whole record, its count and its packed digits of
// the same frame. The thread waits for a read of each frame through
// relaxed counts only, so no ordering comes from the wait itself.
TEST_F(KonaSlave, TimecodeItemIsOneFramesWholeRecordWhileTheThreadRuns)
{
  setString(kDevio, kAjaSharedProgramsSetting, "test_ajakona");
  ASSERT_TRUE(startOwner(NTV2_FBF_RGBA));
  const std::vector<uint8_t> picture(size_t(kW) * kH * 4, 0x40);
  ASSERT_NE(m_owner->Show(picture, 0, 0x00010000u), 0xFFFFFFFFu);
  CAjaSlave* s = openShared();
  ASSERT_NE(s, nullptr);
  constexpr int32_t kHour = 108000;        // 01:00:00:00 in frames
  constexpr int32_t kDigits = 0x01000000;  // its packed digits
  auto ask = [this](int32_t item) {
    MEDIACMD get;
    mcmdBuildGetItem(&get, item);
    avSetMode(&m_h, &get);
    return get;
  };
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const MEDIACMD t = ask(1042);
      // Before the first frame the record holds no count (-1).
      if (t.value != -1 && (t.value - kHour != t.start - kDigits || t.value < kHour || t.value > kHour + 9)) ++torn;
      ask(1043);
      ask(1045);
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  // Waits (bounded) until the thread has kept frame n's timecode.
  auto kept = [&](int32_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ask(1042).value != kHour + n)
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::yield();
    return true;
  };
  int frames = 0;
  for (int i = 1; i <= 30; ++i, ++frames) {
    // 01:00:00:0d in RP-188 digits, d counting 1 to 9 and round again.
    const ULWord d = ULWord(i % 10);
    ASSERT_NE(m_owner->Show(picture, d, 0x00010000u), 0xFFFFFFFFu);
    BoardSimTick();
    if (!kept(int32_t(d)) || !readsMoveOn(reads)) break;
  }
  done = true;
  reader.join();
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(torn.load(), 0);
  const MEDIACMD last = ask(1042);
  EXPECT_EQ(last.value, kHour);
  EXPECT_EQ(last.start, kDigits);
}
