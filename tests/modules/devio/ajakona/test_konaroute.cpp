// Channel direction of an AJA board on simulated cards: the crosspoints each
// recipe leaves for capture and playback, the reference, the input check and
// the guards; then the frame path over those routes, where a routed channel
// records what its routed input carries (ffmpeg's decode of the clip).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "ajastore.h"
#include "codecinfo.h"
#include "devio.h"
#include "programrun.h"
#include "simclip.h"
#include "wholeaccess.h"

using namespace boardsim;

namespace {

const int kFrames = 10;
const lumrixtest::SimClip* s_clip = nullptr;

constexpr uint32_t kFbfYuv10 = 0, kFbfArgb = 2;

class KonaRoute : public AjaStoreTest {
protected:
  // One device of the given model on the farm.
  void addDevice(uint32_t model)
  {
    DeviceDesc s;
    s.modelId = model;
    s.serial = 7;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 4;
    s.inputSignals = {0x1380B21Du, 0x1380B21Du};
    BoardSimAdd(s);
    m_dev = BoardSimDevice(Kit::Aja, 0);
  }
  // Opens the first channel of one device of the given model.
  void open(uint32_t model, bool bothChannels = false)
  {
    addDevice(model);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", bothChannels ? 1 : 0);
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    driveByHand(m_b);
  }
  // The same at 1080i 29.97 in a compression kind and depth of its own.
  void openKind(uint32_t model, uint32_t compression, uint32_t bits)
  {
    addDevice(model);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", compression);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", bits);
    ASSERT_NO_FATAL_FAILURE(reopen());
  }
  // The owner again on the device there is, with the settings as stored.
  void reopen()
  {
    ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    driveByHand(m_b);
  }
  // A transport command, or with item an item command (14 get, 15 set).
  int32_t command(int cmd, int32_t item = 0, int32_t value = -1)
  {
    MEDIACMD c;
    initMediaCmd(&c, cmd);
    if (item) {
      c.flags = 0x40;
      c.item = item;
      c.value = value;
    }
    return int32_t(avSetMode(&m_h, &c));
  }
  // Plays (from stop) and tells whether the key went out beside the fill.
  bool playKeyed()
  {
    command(0);
    command(2);
    const bool keyed = route(NTV2_XptSDIOut4Input) == long(NTV2_XptCSC1KeyYUV);
    EXPECT_EQ(route(NTV2_XptSDIOut3Input), long(NTV2_XptCSC1VidYUV));
    command(0);
    return keyed;
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    g_ajaShared.UseBothBoardChannels = 0;
    AjaStoreTest::TearDown();
  }
  // The route of an input crosspoint; -1 when nothing is connected.
  long route(uint32_t in) const
  {
    std::map<uint32_t, uint32_t> r = m_dev->Routes();
    auto it = r.find(in);
    return it == r.end() ? -1 : long(it->second);
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

struct Route {
  uint32_t in;
  long out;   // -1: not connected
};

struct RouteCase {
  const char* name;
  uint32_t model;
  bool both;
  uint32_t channel;
  uint32_t input;   // the owner's selected video input
  uint32_t fbf;
  bool record;
  std::vector<Route> routes;
  uint32_t levelB = 0;   // the output's level-B flag afterwards
  uint32_t alpha = 1;    // the owner's AlphaChromaSource (2 key, 4 dual-link 4:4:4)
};

const long kNone = -1;

} // namespace

// Each recipe's crosspoints, by board, channel, direction and frame buffer.
TEST_F(KonaRoute, RecipesConnectTheirCrosspoints)
{
  const std::vector<RouteCase> cases = {
      {"CORVID44 capture: E-E on SDI 3, not SDI 1", DEVICE_ID_CORVID44, false, 0, 256, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}, {NTV2_XptSDIOut3Input, NTV2_XptSDIIn1},
        {NTV2_XptSDIOut1Input, kNone}}},
      {"KONA 3G capture: E-E on SDI 1", DEVICE_ID_KONA3G, false, 0, 256, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}, {NTV2_XptSDIOut1Input, NTV2_XptSDIIn1},
        {NTV2_XptSDIOut3Input, kNone}}},
      {"KONA 4 channel 2 capture", DEVICE_ID_KONA4, false, 1, 256, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn2}, {NTV2_XptSDIOut2Input, NTV2_XptSDIIn2}}},
      {"KONA 4 RGB capture through CSC 1", DEVICE_ID_KONA4, false, 0, 256, kFbfArgb, true,
       {{NTV2_XptCSC1VidInput, NTV2_XptSDIIn1}, {NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidRGB},
        {NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn1}, {NTV2_XptCSC1KeyInput, NTV2_XptBlack},
        {NTV2_XptSDIOut3Input, NTV2_XptSDIIn1}}},
      {"KONA 4 analog capture", DEVICE_ID_KONA4, false, 0, 0x4000, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptAnalogIn}, {NTV2_XptSDIOut3Input, NTV2_XptAnalogIn}}},
      {"KONA 4 dual-link capture: both outputs carry both links", DEVICE_ID_KONA4, false, 0, 0x40000, kFbfYuv10,
       true,
       {{NTV2_XptDualLinkIn1Input, NTV2_XptSDIIn1}, {NTV2_XptDualLinkIn1DSInput, NTV2_XptSDIIn1DS2},
        {NTV2_XptFrameBuffer1Input, NTV2_XptDuallinkIn1}, {NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn1DS2},
        {NTV2_XptSDIOut3Input, NTV2_XptSDIIn1}, {NTV2_XptSDIOut3InputDS2, NTV2_XptSDIIn1DS2},
        {NTV2_XptSDIOut4Input, NTV2_XptSDIIn1}, {NTV2_XptSDIOut4InputDS2, NTV2_XptSDIIn1DS2}},
       1},
      {"KONA 3G dual-link capture on SDI 1 and 2", DEVICE_ID_KONA3G, false, 0, 0x2000000, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptDuallinkIn1}, {NTV2_XptSDIOut1Input, NTV2_XptSDIIn1},
        {NTV2_XptSDIOut1InputDS2, NTV2_XptSDIIn1DS2}, {NTV2_XptSDIOut2Input, NTV2_XptSDIIn1},
        {NTV2_XptSDIOut2InputDS2, NTV2_XptSDIIn1DS2}},
       1},
      {"KONA 4 3G level-B capture", DEVICE_ID_KONA4, false, 0, 2048, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}, {NTV2_XptSDIOut3Input, NTV2_XptSDIIn1},
        {NTV2_XptSDIOut4InputDS2, NTV2_XptSDIIn1DS2}}},
      {"KONA 4 playback on SDI 3", DEVICE_ID_KONA4, false, 0, 256, kFbfYuv10, false,
       {{NTV2_XptSDIOut3Input, NTV2_XptFrameBuffer1YUV}, {NTV2_XptDualLinkOut1Input, NTV2_XptBlack},
        {NTV2_XptFrameBuffer1Input, kNone}, {NTV2_XptSDIOut1Input, kNone}}},
      {"KONA 3G playback on SDI 1", DEVICE_ID_KONA3G, false, 0, 256, kFbfYuv10, false,
       {{NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV}}},
      {"KONA 4 RGB playback", DEVICE_ID_KONA4, false, 0, 256, kFbfArgb, false,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptBlack}, {NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1RGB},
        {NTV2_XptSDIOut3Input, NTV2_XptCSC1VidYUV}}},
      {"KONA 4 channel 2 RGB playback", DEVICE_ID_KONA4, false, 1, 256, kFbfArgb, false,
       {{NTV2_XptCSC2VidInput, NTV2_XptFrameBuffer2RGB}, {NTV2_XptSDIOut2Input, NTV2_XptCSC2VidYUV}}},
      {"both channels, channel 3 capture", DEVICE_ID_KONA4, true, 2, 256, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer3Input, NTV2_XptSDIIn3}, {NTV2_XptSDIOut3Input, NTV2_XptBlack}}},
      {"both channels, channel 3 RGB capture", DEVICE_ID_KONA4, true, 2, 256, kFbfArgb, true,
       {{NTV2_XptCSC3VidInput, NTV2_XptSDIIn3}, {NTV2_XptFrameBuffer3Input, NTV2_XptCSC3VidRGB}}},
      {"both channels, channel 3 playback", DEVICE_ID_KONA4, true, 2, 256, kFbfYuv10, false,
       {{NTV2_XptSDIOut3Input, NTV2_XptFrameBuffer3YUV}, {NTV2_XptFrameBuffer3Input, NTV2_XptBlack}}},
      {"both channels, channel 1 playback of a 3G input", DEVICE_ID_KONA4, true, 0, 2048, kFbfYuv10, false,
       {{NTV2_XptDualLinkOut1Input, NTV2_XptFrameBuffer1RGB}, {NTV2_XptSDIOut1Input, NTV2_XptDuallinkOut1},
        {NTV2_XptSDIOut1InputDS2, NTV2_XptDuallinkOut1DS2}},
       1},
      {"both channels, channel 2 capture of dual link", DEVICE_ID_KONA4, true, 0, 0x40000, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}, {NTV2_XptSDIOut1Input, NTV2_XptBlack},
        {NTV2_XptSDIOut2Input, NTV2_XptBlack}}},
      {"KONA LHi channel 2 playback: only the reset", DEVICE_ID_KONALHI, false, 1, 256, kFbfYuv10, false,
       {{NTV2_XptFrameBuffer2Input, kNone}, {NTV2_XptSDIOut2Input, kNone}, {NTV2_XptSDIOut2InputDS2, NTV2_XptBlack}}},
      {"KONA 3G key capture: fill from SDI 1, key from SDI 2, both passed on", DEVICE_ID_KONA3G, false, 0, 256,
       kFbfArgb, true,
       {{NTV2_XptCSC1VidInput, NTV2_XptSDIIn1}, {NTV2_XptCSC1KeyInput, NTV2_XptSDIIn2},
        {NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidRGB}, {NTV2_XptSDIOut1Input, NTV2_XptSDIIn1},
        {NTV2_XptSDIOut2Input, NTV2_XptSDIIn2}},
       0, 2},
      {"KONA 4 key capture passes on SDI 3 and 4", DEVICE_ID_KONA4, false, 0, 256, kFbfArgb, true,
       {{NTV2_XptCSC1KeyInput, NTV2_XptSDIIn2}, {NTV2_XptSDIOut3Input, NTV2_XptSDIIn1},
        {NTV2_XptSDIOut4Input, NTV2_XptSDIIn2}, {NTV2_XptSDIOut1Input, kNone}},
       0, 2},
      {"KONA 4 key with a YUV frame buffer takes the plain capture", DEVICE_ID_KONA4, false, 0, 256, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}, {NTV2_XptCSC1KeyInput, kNone}},
       0, 2},
      {"KONA 3G fill and key playback on SDI 1 and 2", DEVICE_ID_KONA3G, false, 0, 256, kFbfArgb, false,
       {{NTV2_XptDualLinkOut1Input, NTV2_XptBlack}, {NTV2_XptFrameBuffer1Input, NTV2_XptBlack},
        {NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1RGB}, {NTV2_XptSDIOut1Input, NTV2_XptCSC1VidYUV},
        {NTV2_XptSDIOut2Input, NTV2_XptCSC1KeyYUV}},
       0, 2},
      {"KONA 4 fill and key playback on SDI 3 and 4", DEVICE_ID_KONA4, false, 0, 256, kFbfArgb, false,
       {{NTV2_XptSDIOut3Input, NTV2_XptCSC1VidYUV}, {NTV2_XptSDIOut4Input, NTV2_XptCSC1KeyYUV},
        {NTV2_XptSDIOut1Input, kNone}},
       0, 2},
      {"KONA 4 key with a YUV frame buffer plays the fill alone", DEVICE_ID_KONA4, false, 0, 256, kFbfYuv10, false,
       {{NTV2_XptSDIOut3Input, NTV2_XptFrameBuffer1YUV}, {NTV2_XptSDIOut4Input, kNone},
        {NTV2_XptCSC1VidInput, kNone}},
       0, 2},
      {"KONA 3G dual-link 4:4:4 capture through LUT 1, the links passed on", DEVICE_ID_KONA3G, false, 0, 256,
       kFbfArgb, true,
       {{NTV2_XptDualLinkIn1Input, NTV2_XptSDIIn1}, {NTV2_XptDualLinkIn1DSInput, NTV2_XptSDIIn2},
        {NTV2_XptLUT1Input, NTV2_XptDuallinkIn1}, {NTV2_XptFrameBuffer1Input, NTV2_XptLUT1Out},
        {NTV2_XptDualLinkOut1Input, NTV2_XptDuallinkIn1}, {NTV2_XptSDIOut1Input, NTV2_XptDuallinkOut1},
        {NTV2_XptSDIOut2Input, NTV2_XptDuallinkOut1}, {NTV2_XptCSC1VidInput, NTV2_XptDuallinkIn1}},
       0, 4},
      {"KONA 4 dual-link 4:4:4 capture into a YUV frame buffer: the picture on SDI 3", DEVICE_ID_KONA4, false, 0,
       256, kFbfYuv10, true,
       {{NTV2_XptCSC1VidInput, NTV2_XptDuallinkIn1}, {NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidRGB},
        {NTV2_XptSDIOut3Input, NTV2_XptCSC1VidRGB}},
       0, 4},
      {"KONA 3G dual-link 4:4:4 capture into a YUV frame buffer: the picture on SDI 4", DEVICE_ID_KONA3G, false, 0,
       256, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptCSC1VidRGB}, {NTV2_XptSDIOut4Input, NTV2_XptCSC1VidRGB}},
       0, 4},
      {"KONA 3G dual-link 4:4:4 playback through LUT 1 on SDI 1 and 2", DEVICE_ID_KONA3G, false, 0, 256, kFbfArgb,
       false,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptBlack}, {NTV2_XptLUT1Input, NTV2_XptFrameBuffer1RGB},
        {NTV2_XptDualLinkOut1Input, NTV2_XptLUT1Out}, {NTV2_XptSDIOut1Input, NTV2_XptDuallinkOut1},
        {NTV2_XptSDIOut2Input, NTV2_XptDuallinkOut1}, {NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1RGB}},
       0, 4},
      {"KONA 4 dual-link 4:4:4 playback on SDI 3 and 4", DEVICE_ID_KONA4, false, 0, 256, kFbfArgb, false,
       {{NTV2_XptSDIOut3Input, NTV2_XptDuallinkOut1}, {NTV2_XptSDIOut4Input, NTV2_XptDuallinkOut1}},
       0, 4},
      {"KONA 3G dual-link 4:4:4 playback of a YUV frame buffer: one converted output", DEVICE_ID_KONA3G, false, 0,
       256, kFbfYuv10, false,
       {{NTV2_XptDualLinkOut1Input, NTV2_XptBlack}, {NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1RGB},
        {NTV2_XptSDIOut1Input, NTV2_XptCSC1VidYUV}, {NTV2_XptSDIOut2Input, kNone}},
       0, 4},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.model, c.both);
    if (HasFailure()) return;
    m_aja->m_videoInputCurrent = c.input;
    m_aja->EnableInputCheck = 0;
    m_aja->m_alphaChromaSourceMode = c.alpha;
    m_b->m_channel = c.channel;
    m_b->m_frameBufferFormat = c.fbf;
    m_b->m_recordState = -1;
    m_dev->ClearRoutes();
    EXPECT_EQ(m_b->SetChannelDirection(c.record ? 1 : 0, true), 0);
    for (const Route& r : c.routes) EXPECT_EQ(route(r.in), r.out) << "crosspoint 0x" << std::hex << r.in;
    ULWord mode = 9;
    ASSERT_TRUE(m_b->GetMode(c.channel, mode));
    if (c.model != DEVICE_ID_KONALHI) {
      EXPECT_EQ(mode, c.record ? NTV2_MODE_CAPTURE : NTV2_MODE_DISPLAY);
    }
    if (!c.both) {
      EXPECT_EQ(m_b->m_recordState, c.record ? 1 : 0);
    }
    if (!c.both && c.record && (c.input == 0x40000 || c.input == 0x2000000 || c.input == 2048)) {
      ULWord partner = 9;   // two links: the partner captures too
      ASSERT_TRUE(m_b->GetMode(KonaPartnerChannel(c.channel), partner));
      EXPECT_EQ(partner, NTV2_MODE_CAPTURE);
    }
    if (c.alpha == 4 || (c.alpha == 2 && c.fbf == kFbfArgb)) {
      ULWord partner = 9;   // key and 4:4:4 take the pair's second channel along
      ASSERT_TRUE(m_b->GetMode(KonaPartnerChannel(c.channel), partner));
      EXPECT_EQ(partner, c.record ? NTV2_MODE_CAPTURE : NTV2_MODE_DISPLAY);
    }
    if (c.alpha == 4) {
      ULWord dualIn = 9, dualOut = 9;   // the card's dual-link direction
      ASSERT_TRUE(m_b->ReadRegister(kRegGlobalControl, dualIn, 1u << 23, 23));
      ASSERT_TRUE(m_b->ReadRegister(kRegGlobalControl, dualOut, 1u << 27, 27));
      EXPECT_EQ(dualIn, c.record ? 1u : 0u);
      EXPECT_EQ(dualOut, c.record ? 0u : 1u);
    }
    if (c.model != DEVICE_ID_KONALHI) {
      ULWord level3g = 9, levelB = 9;
      ASSERT_TRUE(m_b->ReadRegister(NTV2SDIOutControlRegister(c.channel), level3g, 1u << 24, 24));
      ASSERT_TRUE(m_b->ReadRegister(NTV2SDIOutControlRegister(c.channel), levelB, 1u << 25, 25));
      EXPECT_EQ(level3g, 1u);
      EXPECT_EQ(levelB, c.levelB);
    }
    ULWord recordBit = 9;
    ASSERT_TRUE(m_b->ReadRegister(NTV2AudioControlRegister(m_b->m_audioSystem), recordBit, 0x8u, 3));
    if (c.model != DEVICE_ID_KONALHI) {
      EXPECT_EQ(recordBit, c.record ? 1u : 0u);
    }
    avClose(&m_h);
    g_ajaShared.UseBothBoardChannels = 0;
    BoardSimReset();
    AjaRegistryReset();
  }
}

// The tables the dual-link 4:4:4 routes load, by direction, SDI limit and
// dual-link range (range conversions and limits, not identities); with the dual-link output off the capture's
// outputs carry the converted picture and frame buffer 1 takes the links.
TEST_F(KonaRoute, DualLink444LoadsItsLutsAndHonoursTheOutputSwitch)
{
  using Loads = std::vector<std::pair<int, uint32_t>>;
  const struct {
    bool record;
    uint32_t limitSdi, rangeDualLink, disableOut;
    Loads luts;
    std::vector<Route> routes;
  } cases[] = {
      {true, 2, 1, 0, {{0, 0x22010}, {1, 0x22010}, {2, 0x23010}, {3, 0x23010}},
       {{NTV2_XptCSC1VidInput, NTV2_XptLUT1Out}, {NTV2_XptFrameBuffer1Input, NTV2_XptLUT1Out}}},
      {true, 1, 0, 0, {{0, 0x10010}, {1, 0x10010}, {2, 0x11010}, {3, 0x11010}}, {}},
      {true, 1, 0, 1, {{0, 0x10010}, {1, 0x10010}, {2, 0x11010}, {3, 0x11010}},
       {{NTV2_XptFrameBuffer1Input, NTV2_XptDuallinkIn1}, {NTV2_XptCSC1KeyInput, NTV2_XptBlack},
        {NTV2_XptSDIOut1Input, NTV2_XptCSC1VidRGB}, {NTV2_XptSDIOut2Input, NTV2_XptCSC1VidRGB},
        {NTV2_XptDualLinkOut1Input, NTV2_XptBlack}}},
      {false, 0, 1, 0, {{0, 0x3010}, {1, 0x3010}, {2, 0x3010}, {3, 0x3010}},
       {{NTV2_XptCSC1VidInput, NTV2_XptLUT1Out}}},
      {false, 1, 0, 1, {{0, 0x11010}, {1, 0x11010}, {2, 0x11010}, {3, 0x11010}},
       {{NTV2_XptDualLinkOut1Input, NTV2_XptBlack}, {NTV2_XptCSC1VidInput, NTV2_XptFrameBuffer1RGB}}},
  };
  // The table of a type on the card (the tables themselves are pinned in
  // CodecInfoTables): two 10-bit entries a word, each left-aligned in its
  // 16-bit half.
  const auto onCard = [](uint32_t type) {
    std::vector<uint32_t> t(KVLUT_BYTES / 4), words(Device::kLutWords);
    EXPECT_EQ(kvLUT_Linear(t.data(), type), 0);
    for (uint32_t k = 0; k < words.size(); ++k) words[k] = t[2 * k] << 6 | t[2 * k + 1] << 22;
    return words;
  };
  std::vector<uint32_t> linear(Device::kLutWords);
  for (uint32_t k = 0; k < linear.size(); ++k) linear[k] = (2 * k) << 6 | (2 * k + 1) << 22;
  const std::vector<uint32_t> stale(Device::kLutWords, 0xFFC0FFC0u);
  open(DEVICE_ID_KONA3G);
  m_aja->EnableInputCheck = 0;
  m_aja->m_alphaChromaSourceMode = 4;
  m_b->m_frameBufferFormat = kFbfArgb;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.record << " limit " << c.limitSdi << " range "
                                    << c.rangeDualLink << " output off " << c.disableOut);
    m_b->m_limitSdi = c.limitSdi;
    m_b->m_rgbRangeDualLink = c.rangeDualLink;
    m_b->m_disableDualLinkOut = c.disableOut;
    m_b->m_dualLinkLutLoads.clear();
    for (int lut = 0; lut < 4; ++lut) {
      ASSERT_TRUE(m_dev->SetLutHostBank(lut));
      ASSERT_TRUE(m_dev->WriteLut(stale.data(), stale.data(), stale.data()));
    }
    m_dev->ClearRoutes();
    m_b->m_recordState = -1;
    ASSERT_EQ(m_b->SetChannelDirection(c.record ? 1 : 0, true), 0);
    EXPECT_EQ(m_b->m_dualLinkLutLoads, c.luts);
    for (const auto& l : c.luts) {
      const std::vector<uint32_t> want = onCard(l.second);
      // A range conversion or a limit is no identity.
      EXPECT_EQ(want == linear, (l.second & 0x2000u) == 0 && ((l.second & 0x1000u) == 0 || l.second < 0x10000u));
      for (int colour = 0; colour < 3; ++colour)
        EXPECT_EQ(m_dev->LutWords(l.first, colour), want) << "LUT " << l.first << " colour " << colour;
    }
    for (const Route& r : c.routes) EXPECT_EQ(route(r.in), r.out) << "crosspoint 0x" << std::hex << r.in;
  }
}

// The reference a capture chooses, by board, channel, input and what the
// card held.
TEST_F(KonaRoute, CaptureReferenceFollowsBoardChannelAndInput)
{
  struct Case {
    uint32_t model, channel, input, before, after;
  };
  const Case cases[] = {
      {DEVICE_ID_KONA4, 0, 256, 3, 1},        {DEVICE_ID_KONA4, 0, 0x4000, 3, 2},
      {DEVICE_ID_KONA4, 0, 0x4000, 2, 2},     {DEVICE_ID_KONA4, 2, 256, 3, 4},
      {DEVICE_ID_KONA4, 2, 256, 0, 0},        {DEVICE_ID_CORVID44, 2, 256, 3, 2},
      {DEVICE_ID_CORVID44, 2, 256, 4, 2},     {DEVICE_ID_KONALHI, 1, 256, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.model << " channel " << c.channel << " input " << c.input);
    open(c.model);
    if (HasFailure()) return;
    m_aja->m_videoInputCurrent = c.input;
    m_aja->EnableInputCheck = 0;
    m_b->m_channel = c.channel;
    ASSERT_TRUE(m_b->SetReference(c.before));
    ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
    ULWord ref = 99;
    ASSERT_TRUE(m_b->GetReference(ref));
    EXPECT_EQ(ref, c.after);
    avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
  }
}

// Outside the boards that skip it, a capture checks its input: no signal
// status fails, a status without a format the card can name fails; neither
// routes anything.
TEST_F(KonaRoute, InputCheckRefusesAMissingOrUnknownSignal)
{
  open(DEVICE_ID_KONA3G);
  m_aja->m_videoInputCurrent = 256;
  m_aja->EnableInputCheck = 1;
  struct Case {
    ULWord status;
    uint32_t signal;
    int32_t result;
    const char* warning;
  };
  const Case cases[] = {
      {0, 0x1380B21Du, -1, "Illegal video input, aborting "},
      {0x01, 0, -1, "Bad video input, aborting "},
      {0x01, 0x1380B21Du, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    m_dev->SetInputSignal(1, c.signal);
    ASSERT_TRUE(m_b->WriteRegister(kRegInputStatus, c.status));
    m_dev->ClearRoutes();
    m_b->m_warnings.clear();
    EXPECT_EQ(m_b->SetChannelDirection(1, true), c.result);
    EXPECT_EQ(m_b->m_recordState, 1);
    if (c.warning) {
      ASSERT_EQ(m_b->m_warnings.size(), 1u);
      EXPECT_EQ(m_b->m_warnings[0], c.warning);
      EXPECT_EQ(route(NTV2_XptFrameBuffer1Input), kNone);
    } else {
      EXPECT_TRUE(m_b->m_warnings.empty());
      EXPECT_EQ(route(NTV2_XptFrameBuffer1Input), long(NTV2_XptSDIIn1));
    }
  }
}

// What the switch leaves alone: a channel already capturing is not routed
// again without force; with no format set up nothing is written.
TEST_F(KonaRoute, RepeatedCaptureAndNoFormatTouchNothing)
{
  open(DEVICE_ID_KONA4);
  m_aja->EnableInputCheck = 0;
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  m_dev->ClearCalls();
  EXPECT_EQ(m_b->SetChannelDirection(1, false), 0);
  EXPECT_EQ(m_dev->CountCalls("Connect"), 0);
  EXPECT_EQ(m_dev->CountCalls("SetReference"), 0);
  EXPECT_EQ(m_b->SetChannelDirection(1, true), 0);   // forced: routed again
  EXPECT_GT(m_dev->CountCalls("Connect"), 0);
  m_dev->ClearCalls();
  m_aja->m_vid.bmi.height = 0;
  EXPECT_EQ(m_b->SetChannelDirection(0, true), 0);
  EXPECT_TRUE(m_dev->Calls().empty());
}

// Video limiting from "LimitSDI"; a value out of range is put back to 1.
TEST_F(KonaRoute, LimitSdiOutOfRangeBecomesLegalSdi)
{
  open(DEVICE_ID_KONA4);
  m_aja->EnableInputCheck = 0;
  const struct {
    uint32_t setting, limiting, kept;
  } cases[] = {{0, NTV2_VIDEOLIMITING_OFF, 0},
               {1, NTV2_VIDEOLIMITING_LEGALSDI, 1},
               {2, NTV2_VIDEOLIMITING_LEGALBROADCAST, 2},
               {7, NTV2_VIDEOLIMITING_LEGALSDI, 1}};
  for (const auto& c : cases) {
    m_b->m_limitSdi = c.setting;
    ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
    EXPECT_EQ(m_b->m_videoLimiting, c.limiting) << c.setting;
    EXPECT_EQ(m_b->m_limitSdi, c.kept) << c.setting;
  }
}

// Loop recording: "LoopLengthSec" at the owner's rate, rounded to frames;
// a channel that is not routed again still takes the new length.
TEST_F(KonaRoute, LoopLengthInFramesAtTheOwnersRate)
{
  open(DEVICE_ID_KONA4);
  m_aja->EnableInputCheck = 0;
  m_aja->m_compressionFlags = 8;
  const struct {
    uint32_t seconds, rate, scale, frames;
  } cases[] = {{10, 30000, 1001, 300}, {10, 25, 1, 250}, {3, 60000, 1001, 180}, {0, 25, 1, 0}, {10, 25, 0, 0}};
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  for (const auto& c : cases) {
    setDword("Brantor\\PlugIns\\KVLoop", "LoopLengthSec", c.seconds);
    m_aja->m_vid.rate = c.rate;
    m_aja->m_vid.scale = c.scale;
    m_aja->m_loopFrames = 12345;
    EXPECT_EQ(m_b->SetChannelDirection(1, false), 0);
    EXPECT_EQ(m_aja->m_loopFrames, c.frames) << c.seconds << " s at " << c.rate << "/" << c.scale;
  }
  m_aja->m_compressionFlags = 0;
  m_aja->m_loopFrames = 7;
  EXPECT_EQ(m_b->SetChannelDirection(1, false), 0);
  EXPECT_EQ(m_aja->m_loopFrames, 7u);
}

// "AllowRetailMode": the AJA control software keeps the routing; the card
// is not even spoken to.
TEST_F(KonaRoute, RetailModeLeavesTheCardAlone)
{
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "AllowRetailMode", 1);
  open(DEVICE_ID_KONA4);
  ASSERT_NE(KonaAllowRetailMode(), 0u);
  m_dev->ClearCalls();
  EXPECT_EQ(m_b->SetChannelDirection(1, true), 0);
  EXPECT_EQ(m_b->SetChannelDirection(0, true), 0);
  EXPECT_TRUE(m_dev->Calls().empty());
  avClose(&m_h);
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "AllowRetailMode", 0);
  BoardSimReset();
  AjaRegistryReset();
  open(DEVICE_ID_KONA4);   // the setting is read again at the next open
  EXPECT_EQ(KonaAllowRetailMode(), 0u);
}

namespace {

class KonaRoutedFrames : public KonaRoute {
protected:
  static void SetUpTestSuite() { s_clip = lumrixtest::sharedSimClip(kFrames); }
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_NE(s_clip, nullptr);
    KonaRoute::SetUp();
  }
  // Other pictures for the input that must not be recorded.
  static std::vector<SimFrame> otherFrames()
  {
    std::vector<SimFrame> f = s_clip->cableFrames();
    for (SimFrame& x : f) x.video.assign(x.video.size(), uint8_t(0x5A));
    return f;
  }
  // A KONA 4 channel opened for a 4:2:2 picture with its alpha over two
  // links (`bits` deep), routed for capture, and the links' frames: link
  // A's picture (ffmpeg's), link B the alpha (ffmpeg's gray) as its luma,
  // and what the record should hold (the picture, then the alpha plane).
  struct DualLinks {
    std::vector<SimFrame> a, b, want;
  };
  // Link B of alpha plane `a` (w x h, 10-bit samples or bytes): the alpha
  // as luma, chroma at its middle, into `b` (lines of `line` bytes); the
  // alpha samples as the record packs them into `packed`. A loop a sample:
  // unchecked sample by sample, each buffer told to the thread checker whole.
  LUMRIX_WHOLE_ACCESS static void alphaAsLinkB(const uint8_t* a, int w, int h, bool ten, size_t line,
                                               std::vector<uint8_t>& b, std::vector<uint8_t>& packed)
  {
    const size_t alphaBytes = size_t(w) * size_t(h) * (ten ? 2 : 1);
    packed.resize(ten ? size_t(h) * (size_t(w) / 6) * 8 : alphaBytes);
    uint8_t *link = b.data(), *out = packed.data();
    lumrixtest::wholeRead(a, alphaBytes);
    lumrixtest::wholeWrite(link, b.size());
    lumrixtest::wholeWrite(out, packed.size());
    if (ten) {
      auto sample = [&](size_t y, size_t x) LUMRIX_WHOLE_ACCESS_LAMBDA {
        uint16_t s;
        memcpy(&s, a + 2 * (y * size_t(w) + x), 2);
        return uint32_t(s);
      };
      for (size_t y = 0; y < size_t(h); ++y)
        for (size_t g = 0; g < size_t(w) / 6; ++g) {
          uint32_t Y[6];
          for (size_t k = 0; k < 6; ++k) Y[k] = sample(y, 6 * g + k);
          const uint32_t words[4] = {512u | Y[0] << 10 | 512u << 20, Y[1] | 512u << 10 | Y[2] << 20,
                                     512u | Y[3] << 10 | 512u << 20, Y[4] | 512u << 10 | Y[5] << 20};
          memcpy(link + y * line + 16 * g, words, 16);
          const uint32_t three[2] = {Y[0] | Y[1] << 10 | Y[2] << 20, Y[3] | Y[4] << 10 | Y[5] << 20};
          memcpy(out, three, 8);
          out += 8;
        }
    } else {
      for (size_t i = 0; i < alphaBytes; ++i) link[2 * i] = 0x80, link[2 * i + 1] = a[i];
      memcpy(out, a, alphaBytes);
    }
  }
  // With `vanc` each link's frames bring the interval lines (not kept)
  // ahead of the picture.
  void openDualLinks(uint32_t bits, DualLinks& links, uint32_t transferType = 1, bool vanc = false)
  {
    // Transfer type 1 is also the board's own dual-link mode; 0 is not.
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "HDSDITransferType", transferType);
    setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", vanc ? 1 : 0);
    ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x2000000u, bits));
    ASSERT_EQ(m_b->IsVancEnabled(), vanc);
    ASSERT_FALSE(m_b->IsVancActive());
    const size_t interval = size_t(m_b->m_vancLines) * m_b->m_bytesPerLine;
    ASSERT_EQ(interval != 0, vanc);
    ASSERT_TRUE(m_b->IsDualCapture());
    ASSERT_EQ(m_b->IsDualLinkMode(), transferType == 1);
    const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height);
    const bool ten = bits == 10;
    ASSERT_EQ(m_aja->m_vid.bmi.compression, ten ? 0x76323161u : 0x32767561u);
    const std::string size = std::to_string(w) + "x" + std::to_string(h), frames = std::to_string(kFrames);
    const std::string picture = lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc2=s=" + size +
                                                     ":r=30000/1001 -frames:v " + frames + " -pix_fmt " +
                                                     (ten ? "yuv422p10le -c:v v210" : "uyvy422") + " -f rawvideo -");
    const std::string alpha = lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc=s=" + size +
                                                   ":r=30000/1001 -frames:v " + frames + " -pix_fmt " +
                                                   (ten ? "gray10le" : "gray") + " -f rawvideo -");
    const size_t linkBytes = m_b->m_pictureBytes, line = m_aja->m_vid.bytesPerLine;
    const size_t alphaBytes = size_t(w) * size_t(h) * (ten ? 2 : 1);
    ASSERT_EQ(picture.size(), linkBytes * kFrames);
    ASSERT_EQ(alpha.size(), alphaBytes * kFrames);
    ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
    ASSERT_EQ(m_dev->CaptureSource(0), 1);
    ASSERT_EQ(m_dev->CaptureSource(1), 2);
    std::vector<SimFrame>&linkA = links.a, &linkB = links.b, &want = links.want;
    linkA = linkB = want = s_clip->cableFrames();
    for (size_t n = 0; n < size_t(kFrames); ++n) {
      const uint8_t* a = reinterpret_cast<const uint8_t*>(alpha.data()) + alphaBytes * n;
      linkA[n].video = lumrixtest::bytesOf(picture, linkBytes * n, linkBytes);
      // Link B: the alpha as luma, chroma at its middle.
      std::vector<uint8_t> b(linkBytes), packed;
      alphaAsLinkB(a, w, h, ten, line, b, packed);
      std::vector<uint8_t> whole(linkA[n].video.begin(), linkA[n].video.end());
      // The interval lines: words no ancillary packet starts in.
      std::vector<uint8_t> withInterval(interval, uint8_t(0x40));
      withInterval.insert(withInterval.end(), linkA[n].video.begin(), linkA[n].video.end());
      linkA[n].video = withInterval;
      b.insert(b.begin(), interval, uint8_t(0x40));
      linkB[n].video = b;
      whole.insert(whole.end(), packed.begin(), packed.end());
      ASSERT_EQ(whole.size(), linkBytes * 3 / 2);
      want[n].video = whole;
  }
  }
  // A dual-link 4:2:2:4 record whose frames (the owner's size) must equal
  // links.want; the channel is closed after it.
  void recordDualLinks(uint32_t bits, DualLinks& links, uint32_t transferType = 1, bool vanc = false)
  {
    ASSERT_NO_FATAL_FAILURE(openDualLinks(bits, links, transferType, vanc));
    ASSERT_NO_FATAL_FAILURE(expectRecordedClip(1, links.a, links.b, links.want));
    EXPECT_EQ(links.want[0].video.size(), m_aja->m_vid.bmi.sizeImage) << "a recorded frame is the owner's size";
    avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
  }
  // The output stopped, then `frames` pictures of `picture` bytes off
  // `pictures` queued for play, each with its transfer characteristic
  // (none: left unset).
  void queuePictures(const std::string& pictures, size_t picture, int frames,
                     const std::vector<uint32_t>& transfers = {})
  {
    MEDIACMD c;
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    for (int n = 0; n < frames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(picture)), 0u);
      memcpy(f->data, pictures.data() + picture * size_t(n), picture);
      f->length = uint32_t(picture);
      if (size_t(n) < transfers.size()) avFrameStatusOf(f)->colourTransfer = transfers[size_t(n)];
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    }
  }
  // Play: the frames queued go out, stepped by hand a tick at a time.
  void playQueued(int frames)
  {
    MEDIACMD c;
    initMediaCmd(&c, 2);
    avSetMode(&m_h, &c);
    for (int t = 0; t < frames + 4; ++t) {
      BoardSimTick();
      m_b->PlayStep();
    }
  }
  // A record command, the capture started and the clock stepped to the
  // record's start.
  void startRecord()
  {
    stepTimingClock(m_b->m_framePeriodUs);
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&m_h, &c);
    ASSERT_EQ(m_b->RecStartCirc(), 0);
    tickToRecordStart(m_b, false);
  }
  // Records with the clip (or `clip`, frames with the clip's sound) fed to
  // SDI input clipInput and the other pictures (or `other`) to the other
  // input, both from the record's start on: the record is the fed pictures
  // (or `want`).
  void expectRecordedClip(int clipInput, std::vector<SimFrame> clip = {}, std::vector<SimFrame> other = {},
                          std::vector<SimFrame> want = {})
  {
    if (clip.empty()) clip = s_clip->cableFrames();
    if (other.empty()) other = otherFrames();
    if (want.empty()) want = clip;
    ASSERT_NO_FATAL_FAILURE(startRecord());
    m_dev->FeedInput(clipInput, clip);
    m_dev->FeedInput(3 - clipInput, other);
    for (int n = 0; n < kFrames; ++n) {
      BoardSimTick();
      ASSERT_EQ(m_b->RecordStep(), 0) << n;
    }
    for (int n = 0; n < kFrames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
      const FrameBytes& picture = want[size_t(n)].video;
      ASSERT_EQ(f->length, picture.size());
      EXPECT_EQ(memcmp(f->data, picture.data(), picture.size()), 0) << "frame " << n;
      avFreeFrame(&m_h, 1, 1, f);
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 3, 0, &a), 0u) << n;
      EXPECT_EQ(int(a->length / 8), s_clip->cadence[size_t(n)]);
      avFreeFrame(&m_h, 3, 0, a);
    }
    m_b->RecStopCirc();
  }
};

} // namespace

// A KONA 4 channel 1 routed for capture records SDI input 1 (not the other
// pictures on input 2), equal to ffmpeg's decode, and loops it through to
// SDI output 3.
TEST_F(KonaRoutedFrames, CaptureRecordsItsRoutedInputAndLoopsItThrough)
{
  open(DEVICE_ID_KONA4);
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  EXPECT_EQ(m_dev->CaptureSource(0), 1);
  expectRecordedClip(1);
  const std::vector<SimFrame> ee = m_dev->OutputDump(3);
  ASSERT_EQ(ee.size(), size_t(kFrames));
  for (int n = 0; n < kFrames; ++n) EXPECT_TRUE(ee[size_t(n)].video == s_clip->video[size_t(n)]) << n;
  EXPECT_TRUE(m_dev->OutputDump(1).empty());
}

// The frame buffer follows its crosspoint: routed from SDI input 2 it
// records input 2's pictures; routed to black it records nothing.
TEST_F(KonaRoutedFrames, ReroutedFrameBufferRecordsTheOtherInput)
{
  open(DEVICE_ID_KONA4);
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  ASSERT_TRUE(m_b->Connect(NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn2));
  EXPECT_EQ(m_dev->CaptureSource(0), 2);
  expectRecordedClip(2);
  ASSERT_TRUE(m_b->Connect(NTV2_XptFrameBuffer1Input, NTV2_XptBlack));
  EXPECT_EQ(m_dev->CaptureSource(0), 0);
}

// Playback routed on a KONA 4 leaves SDI output 3, which a cable brings to
// input 2; the second channel, routed for capture, records ffmpeg's decode.
TEST_F(KonaRoutedFrames, PlaybackOnOutputThreeCabledToChannelTwo)
{
  open(DEVICE_ID_KONA4, true);
  AvHandle* rec = avOpen(1, 0xFFFF, 1, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(rec, nullptr);
  CKonaBoard* player = m_b;
  CKonaBoard* recorder = dynamic_cast<CAjaKona*>(rec->videoBoards[0])->Board(0);
  ASSERT_EQ(recorder->m_channel, 1u);
  // The player uses the single-channel recipe: its picture leaves SDI 3.
  g_ajaShared.UseBothBoardChannels = 0;
  ASSERT_EQ(player->SetChannelDirection(0, true), 0);
  g_ajaShared.UseBothBoardChannels = 1;
  ASSERT_EQ(recorder->SetChannelDirection(1, true), 0);
  EXPECT_EQ(route(NTV2_XptSDIOut3Input), long(NTV2_XptFrameBuffer1YUV));
  EXPECT_EQ(route(NTV2_XptFrameBuffer2Input), long(NTV2_XptSDIIn2));
  BoardSimCable(0, 3, 0, 2);
  m_dev->FeedInput(1, otherFrames());
  startPlayAndRecord(player, recorder, &rec);
  if (HasFatalFailure()) return;
  const std::vector<SimFrame> clip = s_clip->cableFrames();
  for (const SimFrame& fr : clip) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(s_clip->frameBytes)), 0u);
    memcpy(f->data, fr.video.data(), s_clip->frameBytes);
    f->length = uint32_t(s_clip->frameBytes);
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
  }
  int recorded = 0;
  for (int t = 0; t < kFrames + 3; ++t) {
    player->PlayStep();
    BoardSimTick();
    if (recorder->RecordStep() == 0) ++recorded;
  }
  ASSERT_EQ(recorded, kFrames);
  for (int n = 0; n < kFrames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&rec, 1, 1, &f), 0u) << n;
    EXPECT_EQ(memcmp(f->data, s_clip->video[size_t(n)].data(), s_clip->frameBytes), 0) << "frame " << n;
    avFreeFrame(&rec, 1, 1, f);
  }
  player->PlayStopCirc();
  recorder->RecStopCirc();
  avClose(&rec);
}

namespace {

// ffmpeg's testsrc2 with an alpha ramp that moves each frame, in `pixfmt`,
// or its alpha plane alone as gray ("alpha").
std::string alphaPictures(int w, int h, int frames, const std::string& pixfmt)
{
  // "alpha" / "alpha10": the alpha plane alone, 8-bit or 10-bit gray;
  // "v210" by ffmpeg's v210 encoder; other names a raw pixel format.
  const bool plane = pixfmt == "alpha" || pixfmt == "alpha10", ten = pixfmt == "alpha10";
  const std::string out = plane              ? std::string(ten ? "-pix_fmt gray10le" : "-pix_fmt gray")
                          : pixfmt == "v210" ? std::string("-c:v v210")
                                             : "-pix_fmt " + pixfmt;
  const std::string extract = plane ? std::string(ten ? ",format=yuva444p10le" : ",format=yuva444p") + ",alphaextract"
                                    : std::string();
  return lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":r=30000/1001 -frames:v " + std::to_string(frames) +
                              " -vf \"format=argb,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X+2*Y+40*N,256)'" +
                              extract + "\" " + out + " -f rawvideo -");
}

} // namespace

// 4:2:2:4 recorded, then played: the frames a dual-link record gives
// (ffmpeg's picture, then its alpha plane) go back out as they are, at the
// owner's frame size, on a KONA 4 in key output. SDI 3 carries ffmpeg's
// picture and SDI 4 ffmpeg's alpha as luma, byte for byte, in 8 and 10 bits.
TEST_F(KonaRoutedFrames, RecordedPictureAndAlphaPlayBackAsFillAndKey)
{
  for (const uint32_t bits : {8u, 10u}) {
    SCOPED_TRACE(testing::Message() << bits << "-bit");
    DualLinks links;
    ASSERT_NO_FATAL_FAILURE(recordDualLinks(bits, links));
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "HDSDITransferType", 0);
    ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x2000000u, bits));
    ASSERT_TRUE(m_b->KeyOutputMode());
    const uint32_t size = m_aja->m_vid.bmi.sizeImage;
    MEDIACMD c;
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    const int frames = 3;
    for (int n = 0; n < frames; ++n) {
      const FrameBytes& recorded = links.want[size_t(n)].video;
      ASSERT_EQ(recorded.size(), size_t(size));
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, size), 0u);
      memcpy(f->data, recorded.data(), size);
      f->length = size;
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    }
    playQueued(frames);
    const std::vector<SimFrame> fills = m_dev->OutputDump(3), keys = m_dev->OutputDump(4);
    int next = 0;
    for (size_t i = 0; i < fills.size() && i < keys.size() && next < frames; ++i) {
      const FrameBytes& picture = links.a[size_t(next)].video;
      if (fills[i].video.size() != picture.size() ||
          memcmp(fills[i].video.data(), picture.data(), picture.size()) != 0)
        continue;   // the still ahead of the play
      const FrameBytes& key = links.b[size_t(next)].video;
      ASSERT_EQ(keys[i].video.size(), key.size()) << "picture " << next;
      EXPECT_EQ(memcmp(keys[i].video.data(), key.data(), key.size()), 0) << "key of picture " << next;
      ++next;
    }
    EXPECT_EQ(next, frames) << "every recorded picture leaves with its key, in order";
    m_b->PlayStopCirc();
    avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
  }
}

// HDR: each frame played through avPutPlayFrame leaves SDI 3 with the HDR
// metadata of its transfer characteristic (PQ, HLG or SDR gamma) and the
// owner's mastering display and light levels (x265's notation), beside
// ffmpeg's picture in order. Without an owner record an SDR frame sends none.
TEST_F(KonaRoutedFrames, PlayedFramesCarryTheirHdrMetadata)
{
  struct Row {
    const char* name;
    const char* owner;   // the owner's HDR text ("" none)
    std::vector<uint32_t> transfers;
    std::vector<uint8_t> eotfs;
  } const rows[] = {
      {"frames alone", "", {1, 16, 16, 18, 0, 14, 17}, {0, 2, 2, 3, 0, 3, 2}},
      {"owner's mastering display", "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)CLL(1000,400)",
       {1, 16, 18}, {0, 2, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (m_h) avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
    ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x1000000u, 8));
    XJQ_HDR owner{};
    if (*r.owner) {
      ASSERT_NE(xjqutilParseHdr(r.owner, &owner), 0u);
    }
    m_aja->SetPlayHdr(owner);
    const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height);
    const int frames = int(r.transfers.size());
    const size_t picture = m_b->m_pictureBytes;
    const std::string pictures = alphaPictures(w, h, frames, "uyvy422");
    ASSERT_EQ(pictures.size(), picture * size_t(frames));
    ASSERT_NO_FATAL_FAILURE(queuePictures(pictures, picture, frames, r.transfers));
    playQueued(frames);
    int next = 0;
    for (const SimFrame& f : m_dev->OutputDump(3)) {
      if (next < frames && f.video.size() == picture &&
          memcmp(f.video.data(), pictures.data() + picture * size_t(next), picture) == 0) {
        SCOPED_TRACE(testing::Message() << "picture " << next);
        const uint8_t eotf = r.eotfs[size_t(next)];
        EXPECT_EQ(f.hdr.enabled, eotf != 0 || *r.owner);
        EXPECT_EQ(int(f.hdr.eotf), int(eotf));
        if (*r.owner) {
          const uint16_t primaries[3][2] = {{13250, 34500}, {7500, 3000}, {34000, 16000}};
          EXPECT_EQ(memcmp(f.hdr.primaries, primaries, sizeof primaries), 0);
          EXPECT_EQ(f.hdr.whitePoint[0], 15635);
          EXPECT_EQ(f.hdr.whitePoint[1], 16450);
          EXPECT_EQ(f.hdr.maxMasteringLuminance, 1000) << "cd/m2";
          EXPECT_EQ(f.hdr.minMasteringLuminance, 50) << "0.0001 cd/m2";
          EXPECT_EQ(f.hdr.maxContentLight, 1000);
          EXPECT_EQ(f.hdr.maxFrameAverageLight, 400);
        } else {
          EXPECT_EQ(f.hdr.maxMasteringLuminance, 0);
          EXPECT_EQ(f.hdr.maxContentLight, 0);
        }
        ++next;
      }
    }
    EXPECT_EQ(next, frames) << "every picture leaves, in order";
    m_b->PlayStopCirc();
  }
}

namespace {

// ffprobe's word on a clip's first picture, "key=value" per line (flat
// form, the section prefix dropped).
std::map<std::string, std::string> probeFirstPicture(const std::string& clip)
{
  std::map<std::string, std::string> out;
  std::istringstream in(lumrixtest::run("ffprobe -v error -select_streams v:0 -show_frames -read_intervals %+#1 "
                                        "-of flat=s=_ " + clip));
  for (std::string l; std::getline(in, l);) {
    const size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string v = l.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    const std::string name = l.substr(0, eq);
    // side_data_list_side_data_0_red_x -> red_x; frames_frame_0_color_transfer -> color_transfer
    static const char* const kHeads[] = {"side_data_", "frame_0_"};
    size_t at = std::string::npos;
    for (const char* h : kHeads) {
      const size_t f = name.rfind(h);
      if (f == std::string::npos) continue;
      at = f + strlen(h);
      if (h[0] == 's') at = name.find('_', at) + 1;   // past the side data's index
      break;
    }
    if (at != std::string::npos && at < name.size()) out[name.substr(at)] = v;
  }
  return out;
}

// "num/den" (or a plain number) in units of 1/scale, rounded.
long probeUnits(const std::map<std::string, std::string>& p, const char* key, double scale)
{
  auto it = p.find(key);
  if (it == p.end()) return 0;
  double num = 0, den = 1;
  if (sscanf(it->second.c_str(), "%lf/%lf", &num, &den) < 1 || den == 0) return -1;
  return std::lround(num / den * scale);
}

} // namespace

// The engine's road: a clip's information record (avSetInfo, board record)
// gives the owner's HDR record, its pictures' transfer the EOTF. Clips made
// by ffmpeg (x265 with their mastering display and light levels as SEI)
// play one after another through the board; every picture on SDI 3 is
// ffmpeg's decode and carries what ffprobe reads from that clip. A clip
// without HDR values after one with them plays without them, and a text
// the board does not understand is refused and plays without them.
TEST_F(KonaRoutedFrames, ClipsInformationRecordGivesThePlayedPicturesItsHdrValues)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  struct Row {
    const char* name;
    const char* trc;       // ffmpeg's -color_trc
    uint32_t transfer;     // its ISO/IEC 23091-2 code point, as a reader sets it on the frames
    const char* x265;      // the clip's SEI values ("" none)
    const char* text;      // the clip's HDR text in its information record (nullptr none)
    uint32_t answer;       // avSetInfo's
  } const rows[] = {
      {"PQ with mastering display and light levels", "smpte2084", 16,
       "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400",
       "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)CLL(1000,400)", 0},
      {"HLG with light levels only", "arib-std-b67", 18, "max-cll=600,200", "CLL(600,200)", 0},
      {"SDR without HDR values after HDR clips", "bt709", 1, "", nullptr, 0},
      {"HLG with mastering display, after SDR", "arib-std-b67", 18,
       "master-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(40000000,1)",
       "G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(40000000,1)", 0},
      {"a text not understood is refused", "bt709", 1, "", "G(60000,1)B(1,1)R(1,1)WP(1,1)L(10,1)", uint32_t(-1)},
  };
  ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x1000000u, 8));
  const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height), frames = 2;
  const size_t picture = m_b->m_pictureBytes;
  lumrixtest::ProgramTempDir dir("konahdr", "LUMRIX_KEEP_TEST_FILES");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string clip = dir.path + "/clip.mkv";
    const std::string x265 = std::string("log-level=error") + (*r.x265 ? ":" : "") + r.x265;
    ASSERT_EQ(lumrixtest::runShellIn("konahdr", dir.path,
                                     "ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" +
                                         std::to_string(h) + ":r=30000/1001 -frames:v " + std::to_string(frames) +
                                         " -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -x265-params '" +
                                         x265 + "' -color_trc " + r.trc +
                                         " -color_primaries bt2020 -colorspace bt2020nc clip.mkv")
                  .status,
              0);
    const std::map<std::string, std::string> probe = probeFirstPicture(clip);
    ASSERT_EQ(probe.count("color_transfer"), 1u);
    EXPECT_EQ(probe.at("color_transfer"), r.trc);
    const std::string pictures = lumrixtest::runBytes("ffmpeg -v error -i " + clip + " -pix_fmt uyvy422 -f rawvideo -");
    ASSERT_EQ(pictures.size(), picture * size_t(frames));

    // What the engine does at a clip's open.
    XJQINFO info;
    DevioInfoReset(&info);
    std::string text = r.text ? r.text : "";
    info.text[XJQID_HDR] = r.text ? &text[0] : nullptr;
    EXPECT_EQ(avSetInfo(&m_h, 1, AV_FLAG_BOARD_INFO, &info), r.answer);

    m_dev->ClearOutputDumps();
    ASSERT_NO_FATAL_FAILURE(queuePictures(pictures, picture, frames, std::vector<uint32_t>(size_t(frames), r.transfer)));
    playQueued(frames);
    const bool mastering = probe.count("red_x") != 0, light = probe.count("max_content") != 0;
    const bool values = r.answer == 0 && (mastering || light);
    const uint8_t eotf = r.transfer == 16 ? 2 : r.transfer == 18 ? 3 : 0;
    int next = 0;
    for (const SimFrame& f : m_dev->OutputDump(3)) {
      if (next >= frames || f.video.size() != picture ||
          memcmp(f.video.data(), pictures.data() + picture * size_t(next), picture) != 0)
        continue;
      SCOPED_TRACE(testing::Message() << "picture " << next);
      EXPECT_EQ(f.hdr.enabled, eotf != 0 || values);
      EXPECT_EQ(int(f.hdr.eotf), int(eotf));
      const bool m = values && mastering;
      EXPECT_EQ(f.hdr.primaries[0][0], m ? probeUnits(probe, "green_x", 50000) : 0);
      EXPECT_EQ(f.hdr.primaries[0][1], m ? probeUnits(probe, "green_y", 50000) : 0);
      EXPECT_EQ(f.hdr.primaries[1][0], m ? probeUnits(probe, "blue_x", 50000) : 0);
      EXPECT_EQ(f.hdr.primaries[1][1], m ? probeUnits(probe, "blue_y", 50000) : 0);
      EXPECT_EQ(f.hdr.primaries[2][0], m ? probeUnits(probe, "red_x", 50000) : 0);
      EXPECT_EQ(f.hdr.primaries[2][1], m ? probeUnits(probe, "red_y", 50000) : 0);
      EXPECT_EQ(f.hdr.whitePoint[0], m ? probeUnits(probe, "white_point_x", 50000) : 0);
      EXPECT_EQ(f.hdr.whitePoint[1], m ? probeUnits(probe, "white_point_y", 50000) : 0);
      EXPECT_EQ(f.hdr.maxMasteringLuminance, m ? probeUnits(probe, "max_luminance", 1) : 0) << "cd/m2";
      EXPECT_EQ(f.hdr.minMasteringLuminance, m ? probeUnits(probe, "min_luminance", 10000) : 0) << "0.0001 cd/m2";
      const bool l = values && light;
      EXPECT_EQ(f.hdr.maxContentLight, l ? probeUnits(probe, "max_content", 1) : 0);
      EXPECT_EQ(f.hdr.maxFrameAverageLight, l ? probeUnits(probe, "max_average", 1) : 0);
      ++next;
    }
    EXPECT_EQ(next, frames) << "every picture leaves, in order";
    m_b->PlayStopCirc();
  }
}

// Fill and key: an ARGB play through avPutPlayFrame leaves a KONA 4 with
// the picture on SDI 3 and its key on SDI 4, the key's luma being ffmpeg's
// alpha plane of the source (chroma neutral).
TEST_F(KonaRoutedFrames, KeyPlaybackSendsTheAlphaPlaneAsLumaBesideTheFill)
{
  ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x800000u, 32));
  ASSERT_EQ(m_b->m_frameBufferFormat, kFbfArgb);
  m_aja->m_alphaChromaSourceMode = 2;   // what the alpha-carrying kinds choose
  const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height), frames = 3;
  const size_t picture = size_t(w) * size_t(h) * 4, pixels = size_t(w) * size_t(h);
  const std::string fill = alphaPictures(w, h, frames, "argb"), alpha = alphaPictures(w, h, frames, "alpha");
  ASSERT_EQ(fill.size(), picture * frames);
  ASSERT_EQ(alpha.size(), pixels * frames);
  MEDIACMD c;
  initMediaCmd(&c, 0);   // the stop routes for capture: the play then routes again
  avSetMode(&m_h, &c);
  for (int n = 0; n < frames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(picture)), 0u);
    memcpy(f->data, fill.data() + picture * size_t(n), picture);
    f->length = uint32_t(picture);
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
  }
  initMediaCmd(&c, 2);
  avSetMode(&m_h, &c);
  EXPECT_EQ(route(NTV2_XptSDIOut4Input), long(NTV2_XptCSC1KeyYUV));
  for (int k = 0; k < frames + 4; ++k) {
    BoardSimTick();
    m_b->PlayStep();
  }
  const std::vector<SimFrame> fills = m_dev->OutputDump(3), keys = m_dev->OutputDump(4);
  ASSERT_EQ(fills.size(), keys.size());
  int next = 0;   // the source picture due next
  for (size_t i = 0; i < fills.size() && next < frames; ++i) {
    const SimFrame& f = fills[i];
    if (f.video.size() < picture || memcmp(f.video.data() + f.video.size() - picture,
                                           fill.data() + picture * size_t(next), picture) != 0)
      continue;   // the still ahead of the play
    SCOPED_TRACE(testing::Message() << "picture " << next);
    const std::vector<uint8_t>& key = keys[i].video.bytes();
    ASSERT_EQ(key.size(), f.video.size() / 2);
    const uint8_t* k = key.data() + key.size() - pixels * 2;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(alpha.data()) + pixels * size_t(next);
    size_t lumaOff = 0, chromaOff = 0;
    for (size_t p = 0; p < pixels; ++p) {
      lumaOff += k[2 * p + 1] != a[p];
      chromaOff += k[2 * p] != 0x80;
    }
    EXPECT_EQ(lumaOff, 0u);
    EXPECT_EQ(chromaOff, 0u);
    ++next;
  }
  EXPECT_EQ(next, frames) << "every picture leaves with its key, in order";
  m_b->PlayStopCirc();
}

// Key output of the 4:2:2-with-alpha kind (8-bit UYVY and 10-bit v210,
// each frame its picture and the alpha plane behind it), played through
// avPutPlayFrame on a KONA 4: SDI 3 carries ffmpeg's picture, SDI 4 the key
// from the partner channel, its luma ffmpeg's alpha plane of the source
// pixel for pixel and its chroma neutral, frame for frame beside the fill.
TEST_F(KonaRoutedFrames, KeyOutputSendsTheAlphaPlaneAsLumaOnTheNextOutput)
{
  struct Case {
    const char* name;
    uint32_t bits;
  } const cases[] = {{"8-bit", 8}, {"10-bit", 10}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool ten = k.bits == 10;
    if (m_h) avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
    ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x2000000u, k.bits));
    ASSERT_TRUE(m_b->KeyOutputMode());
    const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height), frames = 3;
    const size_t line = m_b->m_bytesPerLine, picture = line * size_t(h), pixels = size_t(w) * size_t(h);
    const size_t alphaLine = ten ? line / 2 : size_t(w), frameBytes = picture + alphaLine * size_t(h);
    // The owner's frame size holds the picture and the whole plane.
    ASSERT_EQ(m_aja->m_vid.bmi.sizeImage, frameBytes);
    const std::string fill = alphaPictures(w, h, frames, ten ? "v210" : "uyvy422");
    const std::string alpha = alphaPictures(w, h, frames, ten ? "alpha10" : "alpha");
    ASSERT_EQ(fill.size(), picture * frames);
    ASSERT_EQ(alpha.size(), pixels * frames * (ten ? 2 : 1));
    auto alphaAt = [&](int n, size_t p) -> uint32_t {
      if (!ten) return uint8_t(alpha[pixels * size_t(n) + p]);
      uint16_t a;
      memcpy(&a, alpha.data() + 2 * (pixels * size_t(n) + p), 2);
      return a;
    };
    MEDIACMD c;
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    for (int n = 0; n < frames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, m_aja->m_vid.bmi.sizeImage), 0u);
      memcpy(f->data, fill.data() + picture * size_t(n), picture);
      // The alpha plane: bytes, or three 10-bit values to a word.
      uint8_t* plane = f->data + picture;
      memset(plane, 0, alphaLine * size_t(h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t a = alphaAt(n, size_t(y) * size_t(w) + size_t(x));
          if (!ten) {
            plane[size_t(y) * alphaLine + size_t(x)] = uint8_t(a);
            continue;
          }
          uint32_t word;
          uint8_t* at = plane + size_t(y) * alphaLine + size_t(x / 3) * 4;
          memcpy(&word, at, 4);
          word |= a << (10 * (x % 3));
          memcpy(at, &word, 4);
        }
      f->length = uint32_t(frameBytes);
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    }
    initMediaCmd(&c, 2);
    avSetMode(&m_h, &c);
    EXPECT_EQ(route(NTV2_XptSDIOut4Input), long(NTV2_XptFrameBuffer2YUV));
    for (int t = 0; t < frames + 4; ++t) {
      BoardSimTick();
      m_b->PlayStep();
    }
    const std::vector<SimFrame> fills = m_dev->OutputDump(3), keys = m_dev->OutputDump(4);
    int next = 0;
    for (size_t i = 0; i < fills.size() && i < keys.size() && next < frames; ++i) {
      const SimFrame& f = fills[i];
      if (f.video.size() != picture || memcmp(f.video.data(), fill.data() + picture * size_t(next), picture) != 0)
        continue;   // the still ahead of the play
      SCOPED_TRACE(testing::Message() << "picture " << next);
      const std::vector<uint8_t>& key = keys[i].video.bytes();
      ASSERT_EQ(key.size(), picture);
      size_t lumaOff = 0, chromaOff = 0;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = key.data() + line * size_t(y);
        for (int x = 0; x < w; ++x) {
          uint32_t luma, chroma;
          if (!ten) {
            luma = row[2 * x + 1];
            chroma = row[2 * x];
          } else {
            // v210, six pixels to four words: where each luma sits, and
            // one of the chroma values beside it.
            static const int kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
            static const int kCWord[6] = {0, 1, 2, 2, 3, 0}, kCShift[6] = {0, 10, 0, 20, 10, 20};
            uint32_t word, cword;
            const uint8_t* group = row + size_t(x / 6) * 16;
            memcpy(&word, group + 4 * kWord[x % 6], 4);
            memcpy(&cword, group + 4 * kCWord[x % 6], 4);
            luma = word >> kShift[x % 6] & 0x3FF;
            chroma = cword >> kCShift[x % 6] & 0x3FF;
          }
          lumaOff += luma != alphaAt(next, size_t(y) * size_t(w) + size_t(x));
          chromaOff += chroma != (ten ? 0x200u : 0x80u);
        }
      }
      EXPECT_EQ(lumaOff, 0u);
      EXPECT_EQ(chromaOff, 0u);
      ++next;
    }
    EXPECT_EQ(next, frames) << "every picture leaves with its key, in order";
    m_b->PlayStopCirc();
  }
}

// Item 730 chooses what the playback routes: 2 on an ARGB owner sends fill
// and key on SDI 3/4, 1 the fill alone; an owner left alone plays fill only.
TEST_F(KonaRoute, ItemAlphaChromaSourceChoosesThePlaybackRoutes)
{
  ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x800000u, 32));
  ASSERT_EQ(m_b->m_frameBufferFormat, kFbfArgb);
  EXPECT_FALSE(playKeyed()) << "the default is the fill alone";
  EXPECT_EQ(command(15, 730, 2), 2);
  EXPECT_EQ(m_aja->m_alphaChromaSourceMode, 2u);
  EXPECT_EQ(command(14, 730), 2) << "the item answers the value the routing reads";
  EXPECT_TRUE(playKeyed());
  EXPECT_EQ(command(15, 730, 1), 1);
  EXPECT_FALSE(playKeyed());
  EXPECT_EQ(m_aja->m_alphaChromaSource, 1u) << "Close stores the same value";
}

// Two sessions of a plain ARGB play over one settings store, in one process
// or (the store saved to its file and read again) in the next: a session
// plays the fill alone unless the user's store, item 730 or a settings file
// chose the key, and only a choice is stored for the sessions after it.
TEST_F(KonaRoute, OnlyAChosenAlphaSourceOutlivesItsSession)
{
  const char* const unc = KVCFG_XJQ_ADVANCED_XJQUNC;
  const std::string project = m_dir + "/project.xml";
  using Step = std::function<void()>;
  struct Case {
    const char* name;
    bool nextProcess;
    uint32_t storedBefore;   // the user's "AlphaChromaSource" (0: none)
    Step first, second;      // each session's steps after its open
    bool keyedFirst, keyedSecond;
  };
  const Step commit = [this] { command(15, 733, int32_t(0xA5A5A5A5u)); };
  const Step chooseKey = [this] { EXPECT_EQ(command(15, 730, 2), 2); };
  // mode 6 saves the project file, any other mode loads it (answering the mode).
  const auto projectFile = [&](uint32_t mode) {
    return [this, &project, mode] {
      std::vector<char> path(project.begin(), project.end());
      path.push_back('\0');
      EXPECT_EQ(avSetXMLFile(&m_h, path.data(), nullptr, nullptr, nullptr, mode, 0, nullptr), mode == 6 ? 0 : mode);
    };
  };
  const Step keyProject = [&] {
    KVCFGHANDLE f = kvCFGOpen(project.c_str(), 0);
    ASSERT_NE(f, 0);
    uint32_t two = 2;
    EXPECT_EQ(kvCFGValueDword(f, "Project", "AlphaChromaSource", &two, 1), 0);
    EXPECT_EQ(kvCFGSave(f, nullptr, 0), 0);
    kvCFGClose(f, 0);
    projectFile(1)();
  };
  const std::vector<Case> cases = {
      {"nothing chosen", false, 0, nullptr, nullptr, false, false},
      {"nothing chosen, next process", true, 0, nullptr, nullptr, false, false},
      {"the video settings committed", true, 0, commit, nullptr, false, false},
      {"a project saved, then loaded", true, 0, projectFile(6), projectFile(1), false, false},
      {"item 730 chose the key", false, 0, chooseKey, nullptr, true, true},
      {"item 730 chose the key, committed, next process", true, 0,
       [&] {
         chooseKey();
         commit();
       },
       nullptr, true, true},
      {"the user's store names the key", true, 2, nullptr, nullptr, true, true},
      {"the user's store names the fill", true, 1, nullptr, nullptr, false, false},
      // The file sets the copy Close stores; the routing takes it at the next open.
      {"a project file names the key", true, 0, keyProject, nullptr, false, true},
  };
  addDevice(DEVICE_ID_KONA4);
  auto session = [&](const Step& steps, bool keyed, const char* which) {
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_EQ(m_b->m_frameBufferFormat, kFbfArgb) << which;
    if (steps) {
      ASSERT_NO_FATAL_FAILURE(steps()) << which;
    }
    EXPECT_EQ(playKeyed(), keyed) << which;
    avClose(&m_h);
    m_h = nullptr;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kvCFGClose(KV_CFG_SHARED, 0);
    remove((m_dir + "/config.xml").c_str());
    remove(project.c_str());
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", 0x800000u);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 32);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 32);
    if (k.storedBefore) setDword(unc, "AlphaChromaSource", k.storedBefore);
    ASSERT_NO_FATAL_FAILURE(session(k.first, k.keyedFirst, "first session"));
    uint32_t stored = 0;
    EXPECT_TRUE(getDword(unc, "AlphaChromaSource", &stored));
    EXPECT_EQ(stored, k.keyedSecond ? 2u : 1u) << "stored by the first session";
    if (k.nextProcess) {
      ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
      kvCFGClose(KV_CFG_SHARED, 0);
      AjaRegistryReset();
      g_devio.defaultChromaSource = 2;
    }
    ASSERT_NO_FATAL_FAILURE(session(k.second, k.keyedSecond, "second session"));
    EXPECT_TRUE(getDword(unc, "AlphaChromaSource", &stored));
    EXPECT_EQ(stored, k.keyedSecond ? 2u : 1u) << "stored by the second session";
  }
}

// Dual-link 4:4:4: a 48-bit RGB record on a KONA 4 takes the pair's signal
// at SDI input 1 through the dual-link input and LUT 1 (avGetRecFrame gives
// ffmpeg's rgb48le pictures of the source) and loops the links through to
// SDI outputs 3 and 4.
TEST_F(KonaRoutedFrames, DualLink444RecordsTheRgbPicturesAndLoopsTheLinks)
{
  ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x40000u, 48));
  ASSERT_EQ(m_b->m_frameBufferFormat, uint32_t(NTV2_FBF_48BIT_RGB));
  m_aja->m_alphaChromaSourceMode = 4;
  const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height);
  const size_t picture = size_t(w) * size_t(h) * 6;
  const std::string rgb = lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" +
                                               std::to_string(h) + ":r=30000/1001 -frames:v " +
                                               std::to_string(kFrames) + " -pix_fmt rgb48le -f rawvideo -");
  ASSERT_EQ(rgb.size(), picture * kFrames);
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  EXPECT_EQ(route(NTV2_XptFrameBuffer1Input), long(NTV2_XptLUT1Out));
  EXPECT_EQ(m_dev->CaptureSource(0), 1);
  std::vector<SimFrame> signal = s_clip->cableFrames();
  for (size_t n = 0; n < signal.size(); ++n)
    signal[n].video = lumrixtest::bytesOf(rgb, picture * n, picture);
  ASSERT_NO_FATAL_FAILURE(expectRecordedClip(1, signal));
  for (int out : {3, 4}) {
    const std::vector<SimFrame> ee = m_dev->OutputDump(out);
    ASSERT_EQ(ee.size(), size_t(kFrames)) << "SDI output " << out;
    for (int n = 0; n < kFrames; ++n)
      EXPECT_EQ(memcmp(ee[size_t(n)].video.data(), rgb.data() + picture * size_t(n), picture), 0) << out << " " << n;
  }
}

// The same with "RGBRangeDualLink" 1: the links carry SMPTE-range RGB and
// LUT 1 (loaded by the route) makes it full range on its way to the frame
// buffer. Each recorded frame equals ffmpeg's lutrgb of the picture by the
// range formula (the 10-bit code c of each sample becomes (c - 64) x
// 1023 / 876 rounded and clamped; the low 6 bits pass), not the picture.
TEST_F(KonaRoutedFrames, DualLink444RangeLutMakesTheRecordFullRange)
{
  ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x40000u, 48));
  ASSERT_EQ(m_b->m_frameBufferFormat, uint32_t(NTV2_FBF_48BIT_RGB));
  m_aja->m_alphaChromaSourceMode = 4;
  m_b->m_rgbRangeDualLink = 1;
  const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height);
  const size_t picture = size_t(w) * size_t(h) * 6;
  const std::string source = "ffmpeg -v error -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) +
                             ":r=30000/1001 -frames:v " + std::to_string(kFrames);
  const std::string e = "clip(round((floor(val/64)-64)*1023/876)\\,0\\,1023)*64+mod(val\\,64)";
  const std::string rgb = lumrixtest::runBytes(source + " -pix_fmt rgb48le -f rawvideo -");
  const std::string full = lumrixtest::runBytes(source + " -vf \"format=rgb48le,lutrgb=r=" + e + ":g=" + e + ":b=" + e +
                                                "\" -pix_fmt rgb48le -f rawvideo -");
  ASSERT_EQ(rgb.size(), picture * kFrames);
  ASSERT_EQ(full.size(), picture * kFrames);
  ASSERT_NE(rgb, full);
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  EXPECT_EQ(route(NTV2_XptFrameBuffer1Input), long(NTV2_XptLUT1Out));
  ASSERT_FALSE(m_b->m_dualLinkLutLoads.empty());
  EXPECT_EQ(m_b->m_dualLinkLutLoads.front().first, 0);
  EXPECT_EQ(m_b->m_dualLinkLutLoads.front().second & 0x3000u, 0x2000u) << "into the picture, with the range";
  std::vector<SimFrame> signal = s_clip->cableFrames(), want = signal;
  for (size_t n = 0; n < signal.size(); ++n) {
    signal[n].video = lumrixtest::bytesOf(rgb, picture * n, picture);
    want[n].video = lumrixtest::bytesOf(full, picture * n, picture);
  }
  ASSERT_NO_FATAL_FAILURE(expectRecordedClip(1, signal, {}, want));
}

// Played the other way: 48-bit RGB frames queued with avPutPlayFrame leave
// on the dual links through LUT 1, which the play route loads by the SDI
// limit and the dual-link range. Each picture on the links equals ffmpeg's
// lutrgb of the frame by that table's formula (10-bit code c of each
// sample; the low 6 bits pass): the identity, c to SMPTE range
// (64 + c x 876 / 1023 rounded), or c clamped to the legal 64-940.
TEST_F(KonaRoutedFrames, DualLink444PlayedPicturesLeaveThroughTheOutputLut)
{
  struct Row {
    const char* name;
    uint32_t limitSdi, rangeDualLink;
    const char* lut;   // lutrgb's expression of the table ("" none: the frames as they are)
  } const rows[] = {
      {"identity", 0, 0, ""},
      {"full to SMPTE range", 0, 1, "clip(round(64+floor(val/64)*876/1023)\\,0\\,1023)*64+mod(val\\,64)"},
      {"legal limit", 2, 0, "clip(floor(val/64)\\,64\\,940)*64+mod(val\\,64)"},
  };
  const int frames = 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (m_h) avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
    ASSERT_NO_FATAL_FAILURE(openKind(DEVICE_ID_KONA4, 0x40000u, 48));
    ASSERT_EQ(m_b->m_frameBufferFormat, uint32_t(NTV2_FBF_48BIT_RGB));
    m_aja->m_alphaChromaSourceMode = 4;
    m_b->m_limitSdi = r.limitSdi;
    m_b->m_rgbRangeDualLink = r.rangeDualLink;
    const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height);
    const size_t picture = size_t(w) * size_t(h) * 6;
    const std::string source = "ffmpeg -v error -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" +
                               std::to_string(h) + ":r=30000/1001 -frames:v " + std::to_string(frames);
    const std::string rgb = lumrixtest::runBytes(source + " -pix_fmt rgb48le -f rawvideo -");
    const std::string want =
        *r.lut ? lumrixtest::runBytes(source + " -vf \"format=rgb48le,lutrgb=r=" + r.lut + ":g=" + r.lut + ":b=" +
                                      r.lut + "\" -pix_fmt rgb48le -f rawvideo -")
               : rgb;
    ASSERT_EQ(rgb.size(), picture * frames);
    ASSERT_EQ(want.size(), picture * frames);
    EXPECT_EQ(want == rgb, !*r.lut) << "a table that changes the picture";
    ASSERT_NO_FATAL_FAILURE(queuePictures(rgb, picture, frames));
    playQueued(frames);
    EXPECT_EQ(route(NTV2_XptDualLinkOut1Input), long(NTV2_XptLUT1Out));
    EXPECT_EQ(route(NTV2_XptSDIOut3Input), long(NTV2_XptDuallinkOut1));
    ASSERT_FALSE(m_b->m_dualLinkLutLoads.empty());
    EXPECT_EQ(m_b->m_dualLinkLutLoads.back().second & 0x1000u, 0x1000u) << "the play's, towards the signal";
    for (int out : {3, 4}) {   // the KONA 4's dual links
      SCOPED_TRACE(testing::Message() << "SDI output " << out);
      int next = 0;
      for (const SimFrame& f : m_dev->OutputDump(out)) {
        if (next >= frames || f.video.size() != picture) continue;
        if (memcmp(f.video.data(), want.data() + picture * size_t(next), picture) == 0) ++next;
        else if (next > 0) ADD_FAILURE() << "picture " << next << " is not ffmpeg's";
      }
      EXPECT_EQ(next, frames) << "every picture leaves through the table, in order";
    }
    m_b->PlayStopCirc();
  }
}

// A 4:2:2 picture with its alpha over two links (compression 0x2000000):
// SDI input 1 carries ffmpeg's picture, input 2 the alpha as its luma.
// Each frame avGetRecFrame gives is the picture followed by the alpha plane
// (8-bit: ffmpeg's gray bytes; 10-bit 'v21a': ffmpeg's gray10le samples,
// three to a little-endian word), byte for byte. The partner channel
// circulates whether or not the transfer type is a board dual-link one.
TEST_F(KonaRoutedFrames, DualLinkPictureAndAlphaRecordsThePictureThenTheAlphaPlane)
{
  struct Row {
    uint32_t bits, transferType;
    bool vanc;
  };
  for (const Row row : {Row{8, 1, false}, Row{10, 1, false}, Row{8, 0, false}, Row{10, 0, false}, Row{10, 1, true},
                        Row{8, 0, true}}) {
    SCOPED_TRACE(testing::Message() << row.bits << "-bit, transfer type " << row.transferType
                                    << (row.vanc ? ", interval lines" : ""));
    DualLinks links;
    ASSERT_NO_FATAL_FAILURE(recordDualLinks(row.bits, links, row.transferType, row.vanc));
  }
}

// The two links a frame apart. Link B a frame behind, with link A's next
// frame waiting: link A's next frame is taken. Link B a frame ahead, with
// its next frame waiting: its first frame has no partner and is dropped
// (counted). Either way the take is the frames of both links from the
// second on, and the record goes on.
TEST_F(KonaRoutedFrames, DualLinksAFrameApartAreMatched)
{
  for (const bool bBehind : {true, false}) {
    SCOPED_TRACE(bBehind ? "link B behind" : "link B ahead");
    DualLinks links;
    ASSERT_NO_FATAL_FAILURE(openDualLinks(8, links));
    ASSERT_NO_FATAL_FAILURE(startRecord());
    // The link behind starts a tick later, with the clip's second frame.
    std::vector<SimFrame>& later = bBehind ? links.b : links.a;
    later.erase(later.begin());
    m_dev->FeedInput(bBehind ? 1 : 2, bBehind ? links.a : links.b);
    BoardSimTick();
    m_dev->FeedInput(bBehind ? 2 : 1, later);
    for (int n = 1; n < kFrames; ++n) {
      BoardSimTick();
      ASSERT_EQ(m_b->RecordStep(), 0) << n;
    }
    EXPECT_EQ(m_b->m_transportMode.load(), 3);
    EXPECT_EQ(m_b->m_secondLinkEarlyDrops.load(), bBehind ? 0u : 1u);
    for (int n = 1; n < kFrames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
      const FrameBytes& picture = links.want[size_t(n)].video;
      ASSERT_EQ(f->length, picture.size());
      EXPECT_EQ(memcmp(f->data, picture.data(), picture.size()), 0) << "frame " << n;
      avFreeFrame(&m_h, 1, 1, f);
    }
    DFRAME* none = nullptr;
    EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u) << "more pictures recorded";
    m_b->RecStopCirc();
    avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
  }
}

// A dual-link owner of neither the 4:2:2:4 kind nor a board dual-link type
// (here the 10-bit picture with dual link forced): each recorded frame is
// link A's picture (ffmpeg's clip), then link B's first 32 lines (ffmpeg's
// testsrc as v210) at the owner's second-buffer offset, zeros between.
// An offset inside link A's picture is refused, not written over it.
TEST_F(KonaRoutedFrames, DualLinkOtherKindsRecordLinkBsFirstLinesAtTheSecondBufferOffset)
{
  struct Row {
    const char* name;
    int64_t offsetPastPicture;
  };
  for (const Row& row : {Row{"right after the picture", 0}, Row{"two pages further", 8192},
                         Row{"inside the picture", -4096}}) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(open(DEVICE_ID_KONA4));
    m_aja->SetForceDualLink(1);
    ASSERT_TRUE(m_b->IsDualCapture());
    ASSERT_FALSE(m_b->SecondLinkWhole());
    const int w = m_aja->m_vid.bmi.width, h = std::abs(m_aja->m_vid.bmi.height);
    const size_t picture = m_b->m_pictureBytes, lines = size_t((w + 47) / 48) * 128 * 32;
    ASSERT_EQ(m_b->SecondLinkLineBytes(), lines);
    const uint32_t offset = uint32_t(int64_t(picture) + row.offsetPastPicture);
    m_aja->m_sizeCopies[CAjaKona::kSecondBufferOffset] = offset;
    const std::string b = lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc=s=" + std::to_string(w) + "x" +
                                               std::to_string(h) + ":r=30000/1001 -frames:v " +
                                               std::to_string(kFrames) + " -pix_fmt yuv422p10le -c:v v210 -f rawvideo -");
    ASSERT_EQ(b.size(), picture * kFrames);
    ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
    ASSERT_EQ(m_dev->CaptureSource(0), 1);
    ASSERT_EQ(m_dev->CaptureSource(1), 2);
    std::vector<SimFrame> linkA = s_clip->cableFrames(), linkB = linkA, want = linkA;
    for (size_t n = 0; n < size_t(kFrames); ++n) {
      ASSERT_EQ(linkA[n].video.size(), picture);
      linkB[n].video.assign(b.begin() + long(picture * n), b.begin() + long(picture * (n + 1)));
      std::vector<uint8_t>& frame = want[n].video.edit();
      frame.resize(offset, 0);
      frame.insert(frame.end(), linkB[n].video.begin(), linkB[n].video.begin() + long(lines));
    }
    if (row.offsetPastPicture >= 0) {
      ASSERT_NO_FATAL_FAILURE(expectRecordedClip(1, linkA, linkB, want));
    } else {
      ASSERT_NO_FATAL_FAILURE(startRecord());
      m_dev->FeedInput(1, linkA);
      m_dev->FeedInput(2, linkB);
      const uint32_t fails = m_b->m_transferFails;
      BoardSimTick();
      EXPECT_EQ(m_b->RecordStep(), -1);
      EXPECT_EQ(m_b->m_transferFails, fails + 1);
      DFRAME* none = nullptr;
      EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u) << "a frame recorded over link A's picture";
      m_b->RecStopCirc();
    }
    avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
  }
}
