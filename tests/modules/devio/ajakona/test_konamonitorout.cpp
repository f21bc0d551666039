// The board's monitoring outputs on simulated cards: the analog output
// standard by monitor type and picture class, the analog monitor's source
// and converter as the channel's direction changes, the HDMI output's
// set-up, the channel routing reset and record-while-playing.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ajastore.h"
#include "devio.h"
#include "kvcfg.h"

using namespace boardsim;

namespace {

const long kNone = -1, kUnchecked = -2;

class KonaMonitorOut : public AjaStoreTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    for (int32_t item = 307; item <= 311; ++item) m_saved[item] = KonaAnalogMonitorSetting(item);
  }
  void TearDown() override
  {
    for (const auto& [item, value] : m_saved) KonaSetAnalogMonitorSetting(item, value);
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  void open(uint32_t model)
  {
    DeviceDesc s;
    s.modelId = model;
    s.serial = 7;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 4;
    s.inputSignals = {0x1380B21Du, 0x1380B21Du};
    BoardSimAdd(s);
    m_dev = BoardSimDevice(Kit::Aja, 0);
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    driveByHand(m_b);
    m_aja->EnableInputCheck = 0;
    m_aja->m_alphaChromaSource = 1;
  }
  void close()
  {
    if (m_h) avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
  }
  long route(uint32_t in) const
  {
    std::map<uint32_t, uint32_t> r = m_dev->Routes();
    auto it = r.find(in);
    return it == r.end() ? kNone : long(it->second);
  }
  ULWord reg(ULWord r, ULWord mask = 0xFFFFFFFFu, ULWord shift = 0) const
  {
    ULWord v = 0xDEAD;
    EXPECT_TRUE(m_b->ReadRegister(r, v, mask, shift));
    return v;
  }
  std::map<int32_t, uint32_t> m_saved;
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

} // namespace

// Each standard writer's code by the SD or HD monitor type; the LHi boards
// take it through their own call and leave the register alone.
TEST_F(KonaMonitorOut, AnalogStandardByMonitorTypeAndPictureClass)
{
  // Plain functions: GCC's alignment check misreads a call through a
  // member-function pointer taken from a table.
  using Writer = int32_t (*)(CKonaBoard*);
  const Writer sd525 = [](CKonaBoard* b) { return b->SetAnalogOutSd525(); };
  const Writer sd625 = [](CKonaBoard* b) { return b->SetAnalogOutSd625(); };
  const Writer hd720 = [](CKonaBoard* b) { return b->SetAnalogOut720(); };
  const Writer hd1080 = [](CKonaBoard* b) { return b->SetAnalogOut1080(); };
  struct Case {
    const char* name;
    uint32_t model;
    Writer writer;
    uint32_t sdType, hdType, signalFormat;
    ULWord code;
  };
  const uint32_t i1080 = 0x1380B21Du, p1080 = 0x2380B21Du, psf1080 = 0x4380B21Du;
  const Case cases[] = {
      {"525 component", DEVICE_ID_KONA4, sd525, 16, 0, i1080, 2},
      {"525 type 128", DEVICE_ID_KONA4, sd525, 128, 0, i1080, 0},
      {"525 type 1", DEVICE_ID_KONA4, sd525, 1, 0, i1080, 4},
      {"625 component", DEVICE_ID_KONA4, sd625, 64, 0, i1080, 7},
      {"625 type 128", DEVICE_ID_KONA4, sd625, 128, 0, i1080, 6},
      {"625 other", DEVICE_ID_KONA4, sd625, 1, 0, i1080, 8},
      {"720 component", DEVICE_ID_KONA4, hd720, 1, 32, i1080, 14},
      {"720 type 128", DEVICE_ID_KONA4, hd720, 1, 128, i1080, 11},
      {"720 other", DEVICE_ID_KONA4, hd720, 1, 0x80000, i1080, 17},
      {"1080 interlaced, 0x80000", DEVICE_ID_KONA4, hd1080, 1, 0x80000, i1080, 15},
      {"1080 interlaced component", DEVICE_ID_KONA4, hd1080, 1, 16, i1080, 12},
      {"1080 interlaced type 128", DEVICE_ID_KONA4, hd1080, 1, 128, i1080, 9},
      {"1080 progressive component", DEVICE_ID_KONA4, hd1080, 1, 16, p1080, 13},
      {"1080 segmented frames, type 128", DEVICE_ID_KONA4, hd1080, 1, 128, psf1080, 10},
      {"1080 progressive other", DEVICE_ID_KONA4, hd1080, 1, 0x80000, p1080, 16},
      {"LHi: its own call", DEVICE_ID_KONALHI, hd1080, 1, 16, i1080, 12},
      {"LHi DVI: its own call", DEVICE_ID_LHI_DVI, sd525, 16, 0, i1080, 2},
  };
  open(DEVICE_ID_KONA4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_b->m_deviceId = c.model;
    m_b->m_signalFormat = c.signalFormat;
    KonaSetAnalogMonitorSetting(307, c.sdType);
    KonaSetAnalogMonitorSetting(308, c.hdType);
    ASSERT_TRUE(m_b->WriteRegister(kRegAnalogOutControl, 0x3E0u));   // bits above the field stay
    ASSERT_TRUE(m_b->WriteRegister(kVRegAnalogOutStandard, 31));
    EXPECT_EQ(c.writer(m_b), 0);
    const bool lhi = c.model == DEVICE_ID_KONALHI || c.model == DEVICE_ID_LHI_DVI;
    EXPECT_EQ(reg(kRegAnalogOutControl), lhi ? 0x3E0u : 0x3E0u | c.code);
    EXPECT_EQ(reg(kVRegAnalogOutStandard), lhi ? c.code : 31u);
  }
}

// The analog monitor follows the channel: its input in capture, what the
// channel plays out in playback; a conversion method puts the converter
// between, in the mode the picture's rate and size choose.
TEST_F(KonaMonitorOut, AnalogMonitorFollowsTheChannel)
{
  struct Case {
    const char* name;
    uint32_t model, method, input, rate;
    bool record;
    long analogOut, converterIn;
    ULWord conversion, code;   // conversion 99: not written
  };
  const long conv = NTV2_XptConversionModule;
  const Case cases[] = {
      {"capture: the SDI input at 1080i", DEVICE_ID_KONA4, 1, 256, 30000, true, NTV2_XptSDIIn1, kUnchecked, 99, 15},
      {"capture of the analog input", DEVICE_ID_KONA4, 1, 0x4000, 30000, true, NTV2_XptAnalogIn, kUnchecked, 99, 15},
      {"KONA 4 playback: what leaves on SDI 3", DEVICE_ID_KONA4, 1, 256, 30000, false, NTV2_XptFrameBuffer1YUV,
       kUnchecked, 99, 15},
      {"KONA 3G playback: what leaves on SDI 1", DEVICE_ID_KONA3G, 1, 256, 30000, false, NTV2_XptFrameBuffer1YUV,
       kUnchecked, 99, 15},
      {"down-conversion at 29.97: 525", DEVICE_ID_KONA4, 2, 256, 30000, true, conv, NTV2_XptSDIIn1, 0, 4},
      {"down-conversion at 25: 625", DEVICE_ID_KONA4, 2, 256, 25, true, conv, NTV2_XptSDIIn1, 1, 8},
      {"down-conversion of 23.98 by pulldown", DEVICE_ID_KONA4, 2, 256, 24000, true, conv, NTV2_XptSDIIn1, 12, 4},
      {"down-conversion in playback takes SDI 1's picture", DEVICE_ID_KONA3G, 2, 256, 30000, false, conv,
       NTV2_XptFrameBuffer1YUV, 0, 4},
      {"1080 to 720 at 25, width 1920", DEVICE_ID_KONA4, 4, 256, 25, true, conv, NTV2_XptSDIIn1, 17, 17},
      {"1080 to 720 at 30", DEVICE_ID_KONA4, 16, 256, 30, true, conv, NTV2_XptSDIIn1, 19, 17},
      {"up-conversion of a 1080 picture: the plain monitor", DEVICE_ID_KONA4, 8, 256, 30000, true,
       NTV2_XptSDIIn1, kUnchecked, 99, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.model);
    if (HasFailure()) return;
    KonaSetAnalogMonitorSetting(307, 1);
    KonaSetAnalogMonitorSetting(308, 0x80000);
    KonaSetAnalogMonitorSetting(309, c.method);
    m_aja->m_videoInputCurrent = c.input;
    m_aja->m_vid.rate = c.rate;
    m_dev->ClearRoutes();
    ASSERT_TRUE(m_b->WriteRegister(kVRegConversionMode, 99));
    EXPECT_EQ(m_b->SetChannelDirection(c.record ? 1 : 0, true), 0);
    EXPECT_EQ(route(NTV2_XptAnalogOutInput), c.analogOut);
    if (c.converterIn != kUnchecked) {
      EXPECT_EQ(route(NTV2_XptConversionModInput), c.converterIn);
    }
    EXPECT_EQ(reg(kVRegConversionMode), c.conversion);
    EXPECT_EQ(reg(kRegAnalogOutControl, 0x1F, 0), c.code);
    close();
  }
}

// The converters' modes from their settings; a stray setting writes mode
// 0 and is put back (2 up, 1 down) for the next set-up, not stored.
TEST_F(KonaMonitorOut, ConverterModesAndStraySettings)
{
  open(DEVICE_ID_KONA4);
  struct Case {
    uint32_t up, down;
    ULWord upMode, downMode;
    uint32_t upAfter, downAfter;
  };
  const Case cases[] = {{1, 1, 0, 0, 1, 1}, {16, 8, 4, 3, 16, 8}, {4, 2, 2, 1, 4, 2}, {3, 5, 0, 0, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.up << " " << c.down);
    KonaSetAnalogMonitorSetting(309, 1);
    KonaSetAnalogMonitorSetting(310, c.up);
    KonaSetAnalogMonitorSetting(311, c.down);
    ASSERT_TRUE(m_b->WriteRegister(kVRegUpConvertMode, 9));
    ASSERT_TRUE(m_b->WriteRegister(kVRegDownConvertMode, 9));
    m_b->SetupAnalogMonitor();
    EXPECT_EQ(reg(kVRegUpConvertMode), c.upMode);
    EXPECT_EQ(reg(kVRegDownConvertMode), c.downMode);
    EXPECT_EQ(KonaAnalogMonitorSetting(310), c.upAfter);
    EXPECT_EQ(KonaAnalogMonitorSetting(311), c.downAfter);
  }
  uint32_t stored = 77;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "AnalogMonitorUpMode", &stored, 0);
  EXPECT_NE(stored, 2u);
  // Method -1 turns the monitor off: nothing is written.
  KonaSetAnalogMonitorSetting(309, 0xFFFFFFFFu);
  m_dev->ClearCalls();
  m_b->SetupAnalogMonitor();
  EXPECT_TRUE(m_dev->Calls().empty());
  // A board without an analog monitor output is not spoken to either.
  KonaSetAnalogMonitorSetting(309, 1);
  m_b->m_deviceId = DEVICE_ID_CORVID1;
  m_b->SetupAnalogMonitor();
  EXPECT_TRUE(m_dev->Calls().empty());
}

// The HDMI output: its picture by direction and channel, its colour space,
// its 8-channel audio bit by channel count, and no 4K quadrant left behind
// at an HD size; a board without the set-up shows the mixer's picture.
TEST_F(KonaMonitorOut, HdmiOutputSetUp)
{
  open(DEVICE_ID_KONA4);
  struct Case {
    const char* name;
    uint32_t channel;
    uint8_t record;
    uint32_t input, audioChannels, forceColor;
    long source;
    ULWord colorSpace, rgbBit, eightBitBefore, eightBitAfter;
  };
  const Case cases[] = {
      {"record on channel 1", 0, 1, 256, 2, 0, NTV2_XptSDIIn1, 0, 0, 1, 0},
      {"record on channel 2 takes SDI 2", 1, 1, 256, 8, 0, NTV2_XptSDIIn2, 0, 0, 0, 1},
      {"record of an HDMI input", 0, 1, 0x100000, 16, 0, NTV2_XptHDMIIn1, 0, 0, 1, 1},
      {"record of an RGB HDMI input", 0, 1, 0x200000, 16, 0, NTV2_XptHDMIIn1, 1, 1, 0, 0},
      {"playback", 0, 0, 256, 16, 0, NTV2_XptFrameBuffer1YUV, 0, 0, 0, 0},
      {"playback, YCbCr forced", 0, 0, 256, 2, 1, NTV2_XptFrameBuffer1YUV, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_b->m_channel = c.channel;
    m_aja->m_videoInputCurrent = c.input;
    m_b->m_audioChannels = c.audioChannels;
    m_b->m_forceHdmiColorSpace = c.forceColor;
    m_dev->ClearRoutes();
    for (ULWord q : {NTV2_XptHDMIOutQ2Input, NTV2_XptHDMIOutQ3Input, NTV2_XptHDMIOutQ4Input, NTV2_Xpt4KDCQ1Input,
                     NTV2_Xpt4KDCQ4Input})
      ASSERT_TRUE(m_b->Connect(q, NTV2_XptSDIIn3));
    ASSERT_TRUE(m_b->WriteRegister(kRegHDMIOutControl, c.eightBitBefore, 0x20000000u, 29));
    m_b->SetupHdmiOutput(c.record);
    EXPECT_EQ(route(NTV2_XptHDMIOutInput), c.source);
    EXPECT_EQ(reg(kVRegHDMIOutColorSpace), c.colorSpace);
    EXPECT_EQ(reg(kRegHDMIOutControl, 0x100u, 8), c.rgbBit);
    EXPECT_EQ(reg(kRegHDMIOutControl, 0x20000000u, 29), c.eightBitAfter);
    for (ULWord q : {NTV2_XptHDMIOutQ2Input, NTV2_XptHDMIOutQ3Input, NTV2_XptHDMIOutQ4Input, NTV2_Xpt4KDCQ1Input,
                     NTV2_Xpt4KDCQ4Input})
      EXPECT_EQ(route(q), long(NTV2_XptBlack)) << std::hex << q;
    EXPECT_EQ(reg(kVRegHDMIOutStandard), NTV2VideoFormatStandard(m_b->m_videoFormat));
  }
  m_b->m_deviceId = DEVICE_ID_CORVID1;
  m_dev->ClearRoutes();
  m_b->SetupHdmiOutput(0);
  EXPECT_EQ(route(NTV2_XptHDMIOutInput), long(NTV2_XptMixer1VidYUV));
}

// The routing reset frees every widget input a direction recipe routes
// afresh (capture's routes do not linger into playback); other channels'
// routes stay, and a channel past 4 changes nothing.
TEST_F(KonaMonitorOut, RoutingResetLeavesNoStaleRoute)
{
  open(DEVICE_ID_KONA4);
  const std::vector<ULWord> channel1 = {
      NTV2_XptLUT1Input,       NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidInput,   NTV2_XptFrameSync1Input,
      NTV2_XptFrameSync2Input, NTV2_XptConversionModInput, NTV2_Xpt425Mux1AInput, NTV2_Xpt425Mux1BInput,
      NTV2_XptSDIOut1Input,    NTV2_XptDualLinkOut1Input, NTV2_XptHDMIOutInput,   NTV2_XptHDMIOutQ2Input};
  struct Case {
    uint32_t channel;
    std::vector<ULWord> freed;
    ULWord blackDs2;
  };
  const Case cases[] = {{0, channel1, NTV2_XptSDIOut1InputDS2},
                        {1, {NTV2_XptFrameBuffer2Input}, NTV2_XptSDIOut2InputDS2},
                        {2, {NTV2_XptFrameBuffer3Input}, NTV2_XptSDIOut3InputDS2},
                        {3, {NTV2_XptFrameBuffer4Input}, NTV2_XptSDIOut4InputDS2}};
  auto routeAll = [&] {
    m_dev->ClearRoutes();
    for (ULWord in : channel1) ASSERT_TRUE(m_b->Connect(in, NTV2_XptSDIIn4));
    for (ULWord in : {NTV2_XptFrameBuffer2Input, NTV2_XptFrameBuffer3Input, NTV2_XptFrameBuffer4Input,
                      NTV2_XptSDIOut1InputDS2, NTV2_XptSDIOut2InputDS2, NTV2_XptSDIOut3InputDS2,
                      NTV2_XptSDIOut4InputDS2, NTV2_Xpt425Mux2AInput})
      ASSERT_TRUE(m_b->Connect(in, NTV2_XptSDIIn4));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    routeAll();
    const std::map<uint32_t, uint32_t> before = m_dev->Routes();
    m_b->m_channel = c.channel;
    m_dev->ClearCalls();
    EXPECT_EQ(m_b->ResetChannelRouting(), 0);
    EXPECT_EQ(m_dev->CountCalls("EnableChannel " + std::to_string(c.channel)), 1);
    std::map<uint32_t, uint32_t> want = before;
    if (c.channel == 0) want.erase(NTV2_XptSDIOut1InputDS2);   // its black is undone by its disconnect
    else want[c.blackDs2] = NTV2_XptBlack;
    for (ULWord in : c.freed) want.erase(in);
    EXPECT_EQ(m_dev->Routes(), want);
  }
  routeAll();
  const std::map<uint32_t, uint32_t> before = m_dev->Routes();
  m_b->m_channel = 5;
  m_dev->ClearCalls();
  EXPECT_EQ(m_b->ResetChannelRouting(), 0);
  EXPECT_EQ(m_dev->Routes(), before);
  EXPECT_TRUE(m_dev->Calls().empty());
}

// Record while playing: with a mask the channel records input 1 with the
// audio loop-back off; without one it plays, records input 1 into frame
// buffer 2 and loops the audio back. A reference above 1 becomes 1.
TEST_F(KonaMonitorOut, SimultaneousRecordAndPlay)
{
  open(DEVICE_ID_KONA3G);
  struct Case {
    uint32_t mask;
    ULWord referenceBefore, referenceAfter;
    uint32_t crosspoint;
    ULWord mode, loopBack;
    long frameBuffer2;
  };
  // (The playback's own genlock setting chooses its reference afterwards.)
  const Case cases[] = {{1, 3, 1, 2, NTV2_MODE_CAPTURE, 0, NTV2_XptBlack},
                        {0, 0, 3, 3, NTV2_MODE_DISPLAY, 1, NTV2_XptSDIIn1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    ASSERT_TRUE(m_b->SetReference(c.referenceBefore));
    m_b->m_recordState = -1;
    m_dev->ClearRoutes();
    EXPECT_EQ(m_b->SimultaneousSetup(c.mask, 0xFFFF), 0);
    ULWord ref = 9, mode = 9;
    ASSERT_TRUE(m_b->GetReference(ref));
    ASSERT_TRUE(m_b->GetMode(0, mode));
    EXPECT_EQ(m_b->m_recCrosspoint, c.crosspoint);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(reg(kVRegAudioLoopBackSys1 + m_b->m_audioSystem), c.loopBack);
    if (c.mask) {
      EXPECT_EQ(route(NTV2_XptFrameBuffer1Input), long(NTV2_XptSDIIn1));
      EXPECT_EQ(ref, 1u);   // the capture's own reference rule, SDI input 1
    } else {
      EXPECT_EQ(ref, c.referenceAfter);
    }
    EXPECT_EQ(route(NTV2_XptFrameBuffer2Input), c.frameBuffer2);
  }
}

// The process's monitor settings change through an item on one thread
// while another reads them, as a board's direction switch does: every read
// is a value the item accepted (the thread checker sees the accesses
// ordered).
TEST_F(KonaMonitorOut, SettingsChangedWhileAnotherThreadReadsThem)
{
  ASSERT_NO_FATAL_FAILURE(open(DEVICE_ID_KONA4));
  KonaSetAnalogMonitorSetting(307, 1);
  constexpr int kSets = 200;
  std::atomic<int> done{0};
  std::thread setter([&] {
    for (int i = 0; i < kSets; ++i) {
      MEDIACMD c;
      initMediaCmd(&c, 15);
      c.item = 307;
      c.value = (i & 1) ? 1 : 16;
      avSetMode(&m_h, &c);
      done.store(i + 1, std::memory_order_release);
    }
  });
  int reads = 0;
  bool stray = false;
  while (done.load(std::memory_order_acquire) < kSets || reads == 0) {
    const uint32_t v = KonaAnalogMonitorSetting(307);
    stray = stray || (v != 1 && v != 16);
    ++reads;
  }
  setter.join();
  EXPECT_FALSE(stray);
  EXPECT_EQ(KonaAnalogMonitorSetting(307), 1u);
  uint32_t stored = 0;
  EXPECT_TRUE(getDword(KVCFG_XJQ_ADVANCED_DEVIO, "AnalogMonitorSDType", &stored));
  EXPECT_EQ(stored, 1u);
}
