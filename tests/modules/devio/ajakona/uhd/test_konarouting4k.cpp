// The direction switch for 4K and 8K pictures on simulated cards: which
// crosspoints each layout sets (quad squares, two-sample interleave, two
// wires, dual link, HDMI), the frame layouts and SDI output levels, the
// skip rules, and the down-converter's monitor routes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ajastore.h"
#include "capturetest.h"
#include "devio.h"
#include "moviepackets.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr uint32_t kFbfYuv10 = 0, kFbfArgb = 2;
const long kNone = -1;

class KonaUhd : public AjaStoreTest {
protected:
  void open(uint32_t model, const std::map<std::string, int64_t>& features = {}, int height = 2160)
  {
    DeviceDesc s;
    s.modelId = model;
    s.serial = 7;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 5;
    s.inputSignals = {0x1380B21Du, 0x1380B21Du};
    s.features = features;
    BoardSimAdd(s);
    m_dev = BoardSimDevice(Kit::Aja, 0);
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    driveByHand(m_b);
    m_aja->m_vid.bmi.width = height >= 4320 ? 7680 : 3840;
    m_aja->m_vid.bmi.height = height;
    m_aja->EnableInputCheck = 0;
  }
  // A simulated card with four SDI inputs and outputs, its inputs carrying
  // the signal when asked.
  static void addUhdCard(uint32_t model, uint64_t serial, uint32_t signal, bool inputsCarryIt)
  {
    DeviceDesc s;
    s.modelId = model;
    s.serial = serial;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 4;
    if (inputsCarryIt) s.inputSignals = {signal, signal, signal, signal};
    s.features = {{"widget.4", 0}};
    BoardSimAdd(s);
  }
  // Channel 1's 10-bit UHD format and its link method in the store.
  static void setUhdFormat(uint32_t signal, uint32_t linkMethod)
  {
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signal);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "VideoLinkMethod", linkMethod);
  }
  void close()
  {
    if (m_h) avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  long route(uint32_t in) const
  {
    std::map<uint32_t, uint32_t> r = m_dev->Routes();
    auto it = r.find(in);
    return it == r.end() ? kNone : long(it->second);
  }
  ULWord outputBit(uint32_t channel, int bit) const
  {
    ULWord v = 9;
    EXPECT_TRUE(m_b->ReadRegister(NTV2SDIOutControlRegister(channel), v, 1u << bit, ULWord(bit)));
    return v;
  }
  bool layout(bool tsi, uint32_t channel) const
  {
    bool on = false;
    EXPECT_TRUE(tsi ? m_b->GetTsiFrameEnable(on, channel) : m_b->GetQuadFrameEnable(on, channel));
    return on;
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

struct Route {
  uint32_t in;
  long out;
};

// The output levels afterwards: 3G, level B, 12G.
struct Levels {
  ULWord g3, b, g12;
};

struct UhdCase {
  const char* name;
  uint32_t channel, input, linkMethod, fbf;
  bool record;
  std::vector<Route> routes;
  Levels levels;
  int layout;   // 1 interleave on, 2 quad squares on, 0 neither
  uint32_t compression = 0;
};

} // namespace

// Each 4K recipe's crosspoints on a KONA 4 (width 3840), by input, layout,
// frame buffer and direction.
TEST_F(KonaUhd, FourKRecipesConnectTheirCrosspoints)
{
  const long m1a = NTV2_Xpt425Mux1AInput, m1b = NTV2_Xpt425Mux1BInput, m2a = NTV2_Xpt425Mux2AInput,
             m2b = NTV2_Xpt425Mux2BInput;
  const std::vector<UhdCase> cases = {
      {"3G quad links, interleave, YUV capture: the muxes take SDI 1-4, the outputs loop them",
       0, 2048, 1, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1AYUV}, {NTV2_XptFrameBuffer2Input, NTV2_Xpt425Mux2AYUV},
        {uint32_t(m1a), NTV2_XptSDIIn1}, {uint32_t(m1b), NTV2_XptSDIIn2}, {uint32_t(m2a), NTV2_XptSDIIn3},
        {uint32_t(m2b), NTV2_XptSDIIn4}, {NTV2_XptSDIOut1Input, NTV2_XptSDIIn1}, {NTV2_XptSDIOut2Input, NTV2_XptSDIIn2},
        {NTV2_XptSDIOut3Input, NTV2_XptSDIIn3}, {NTV2_XptSDIOut4Input, NTV2_XptSDIIn4},
        {NTV2_XptCSC3VidInput, NTV2_XptSDIIn3}, {NTV2_XptLUT3Input, NTV2_XptCSC3VidRGB},
        {NTV2_XptHDMIOutQ4Input, NTV2_XptSDIIn4}},
       {0, 0, 1}, 1},
      {"3G quad links, interleave, RGB capture: the muxes take the LUTs", 0, 2048, 1, kFbfArgb, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1ARGB}, {NTV2_XptFrameBuffer2Input, NTV2_Xpt425Mux2ARGB},
        {NTV2_XptCSC1VidInput, NTV2_XptSDIIn1}, {NTV2_XptLUT1Input, NTV2_XptCSC1VidRGB},
        {uint32_t(m1a), NTV2_XptLUT1Out}, {uint32_t(m2b), NTV2_XptLUT4Out}},
       {0, 0, 1}, 1},
      {"3G quad links, squares, YUV capture on channel 1", 0, 2048, 0, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}, {NTV2_XptHDMIOutQ1Input, NTV2_XptSDIIn1}, {uint32_t(m1a), kNone},
        {NTV2_XptFrameBuffer2Input, kNone}},
       {0, 0, 1}, 2},
      {"3G quad links, squares, YUV capture on channel 3", 2, 2048, 0, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer3Input, NTV2_XptSDIIn3}, {NTV2_XptFrameBuffer1Input, kNone}},
       {0, 0, 1}, 2},
      {"3G quad links, squares, RGB capture: frame buffers 1 and 2 from LUTs 1 and 3", 0, 2048, 0, kFbfArgb, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptLUT1Out}, {NTV2_XptFrameBuffer2Input, NTV2_XptLUT3Out},
        {NTV2_XptCSC4VidInput, NTV2_XptSDIIn4}, {NTV2_XptSDIOut4Input, NTV2_XptSDIIn4}},
       {0, 0, 1}, 2},
      {"two wires, interleave, YUV capture: the second streams feed muxes 1B and 2B", 0, 8192, 1, kFbfYuv10, true,
       {{uint32_t(m1a), NTV2_XptSDIIn1}, {uint32_t(m1b), NTV2_XptSDIIn1DS2}, {uint32_t(m2a), NTV2_XptSDIIn2},
        {uint32_t(m2b), NTV2_XptSDIIn2DS2}, {NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1AYUV},
        {NTV2_XptSDIOut3InputDS2, NTV2_XptSDIIn1DS2}, {NTV2_XptSDIOut4Input, NTV2_XptSDIIn2},
        {NTV2_XptHDMIOutQ2Input, NTV2_XptSDIIn1DS2}},
       {1, 1, 0}, 1},
      {"two wires, squares, YUV capture: frame buffers take the four streams", 0, 8192, 0, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}, {NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn1DS2},
        {NTV2_XptFrameBuffer3Input, NTV2_XptSDIIn2}, {NTV2_XptFrameBuffer4Input, NTV2_XptSDIIn2DS2},
        {NTV2_XptCSC5VidInput, NTV2_Xpt4KDownConverterOut}, {NTV2_XptLUT5Input, NTV2_XptCSC5VidRGB},
        {NTV2_XptHDMIOutQ1Input, NTV2_Xpt4KDownConverterOut}, {NTV2_Xpt4KDCQ2Input, NTV2_XptSDIIn1DS2}},
       {1, 1, 0}, 2},
      {"3G level B, four links after a routing clear", 0, 0x1000000, 0, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer4Input, NTV2_XptSDIIn4}, {NTV2_Xpt4KDCQ3Input, NTV2_XptSDIIn3},
        {NTV2_XptSDIOut1Input, kNone}},
       {1, 0, 1}, 2},
      {"dual-link pairs, dual-link compression: interleave whatever the method", 0, 0x40000, 0, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, NTV2_Xpt425Mux1ARGB}, {NTV2_XptDualLinkIn3Input, NTV2_XptSDIIn3},
        {NTV2_XptDualLinkIn2DSInput, NTV2_XptSDIIn2DS2}, {NTV2_XptLUT2Input, NTV2_XptDuallinkIn2},
        {NTV2_XptCSC2VidInput, NTV2_XptLUT2Out}, {NTV2_XptSDIOut4Input, NTV2_XptDuallinkOut4},
        {NTV2_XptSDIOut4InputDS2, NTV2_XptDuallinkOut4DS2}, {uint32_t(m2b), NTV2_XptDuallinkIn4},
        {NTV2_XptHDMIOutQ3Input, NTV2_XptCSC3VidYUV}},
       {0, 0, 1}, 1, 0x40000},
      {"dual-link 4:4:4 pairs: level B, the down-converter from the LUTs", 0, 0x2000000, 0, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer2Input, NTV2_XptDuallinkIn2}, {NTV2_XptLUT5Input, NTV2_Xpt4KDownConverterOutRGB},
        {NTV2_XptCSC5VidInput, NTV2_XptLUT5Out}, {NTV2_XptHDMIOutQ1Input, NTV2_XptCSC5VidYUV},
        {NTV2_Xpt4KDCQ4Input, NTV2_XptLUT4Out}},
       {0, 1, 1}, 2},
      {"HDMI input on channel 2", 1, 0x400000, 0, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer2Input, NTV2_XptHDMIIn2}, {NTV2_XptFrameBuffer1Input, kNone}}, {0, 0, 1}, 1},
      {"single link: no multi-link routes", 0, 256, 0, kFbfYuv10, true,
       {{NTV2_XptFrameBuffer1Input, kNone}, {uint32_t(m1a), kNone}}, {0, 0, 1}, 0},
      {"two wires, interleave, playback: SDI 1 and 2 carry the muxes, 3 and 4 are freed", 0, 8192, 1, kFbfYuv10,
       false,
       {{uint32_t(m1a), NTV2_XptFrameBuffer1YUV}, {uint32_t(m2b), NTV2_XptFrameBuffer4YUV},
        {NTV2_XptSDIOut1Input, NTV2_Xpt425Mux1AYUV}, {NTV2_XptSDIOut1InputDS2, NTV2_Xpt425Mux1BYUV},
        {NTV2_XptSDIOut2Input, NTV2_Xpt425Mux2AYUV}, {NTV2_XptSDIOut2InputDS2, NTV2_Xpt425Mux2BYUV},
        {NTV2_XptSDIOut3Input, kNone}, {NTV2_XptSDIOut4InputDS2, kNone},
        {NTV2_XptHDMIOutQ3Input, NTV2_XptFrameBuffer3YUV}},
       {1, 1, 0}, 1},
      {"two wires, squares, playback: frame buffers on SDI 1 and 3, muxes black", 0, 8192, 0, kFbfYuv10, false,
       {{NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV}, {NTV2_XptSDIOut1InputDS2, NTV2_XptFrameBuffer2YUV},
        {NTV2_XptSDIOut3Input, NTV2_XptFrameBuffer3YUV}, {NTV2_XptSDIOut3InputDS2, NTV2_XptFrameBuffer4YUV},
        {uint32_t(m1a), NTV2_XptBlack}, {NTV2_XptSDIOut2Input, kNone}, {NTV2_XptSDIOut4Input, kNone}},
       {1, 1, 0}, 2},
      {"3G quad links, squares, YUV playback: SDI 1 from frame buffer 1, the muxes freed", 0, 2048, 0, kFbfYuv10,
       false, {{NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV}, {uint32_t(m1a), kNone}, {uint32_t(m2b), kNone}},
       {1, 0, 1}, 2},
      {"3G quad links, interleave, YUV playback: the muxes' four outputs on SDI 1-4", 0, 2048, 1, kFbfYuv10, false,
       {{uint32_t(m1a), NTV2_XptFrameBuffer1YUV}, {uint32_t(m2a), NTV2_XptFrameBuffer2YUV},
        {NTV2_XptSDIOut1Input, NTV2_Xpt425Mux1AYUV}, {NTV2_XptSDIOut2Input, NTV2_Xpt425Mux1BYUV},
        {NTV2_XptSDIOut3Input, NTV2_Xpt425Mux2AYUV}, {NTV2_XptSDIOut4Input, NTV2_Xpt425Mux2BYUV},
        {NTV2_XptCSC2VidInput, NTV2_Xpt425Mux1BYUV}, {NTV2_XptDualLinkOut3Input, NTV2_XptLUT3Out}},
       {1, 0, 1}, 1},
      {"3G quad links, RGB playback through the converters", 0, 2048, 0, kFbfArgb, false,
       {{NTV2_XptCSC3VidInput, NTV2_XptFrameBuffer3RGB}, {NTV2_XptSDIOut3Input, NTV2_XptCSC3VidYUV},
        {NTV2_XptHDMIOutQ4Input, NTV2_XptCSC4VidYUV}},
       {1, 0, 1}, 2},
      {"dual-link 4:4:4 playback: each frame buffer through its dual-link output", 0, 0x2000000, 1, kFbfArgb, false,
       {{NTV2_XptDualLinkOut3Input, NTV2_XptFrameBuffer3RGB}, {NTV2_XptSDIOut3Input, NTV2_XptDuallinkOut3},
        {NTV2_XptSDIOut3InputDS2, NTV2_XptDuallinkOut3DS2}},
       {1, 1, 1}, 1},
      {"single link playback on channel 3: squares off", 2, 256, 0, kFbfYuv10, false,
       {{NTV2_XptSDIOut3Input, NTV2_XptFrameBuffer3YUV}}, {0, 0, 1}, 0},
  };
  for (const UhdCase& c : cases) {
    SCOPED_TRACE(c.name);
    open(DEVICE_ID_KONA4, {{"widget.4", 0}});
    if (HasFailure()) return;
    m_aja->m_videoInputCurrent = c.input;
    m_aja->m_videoLinkMethod = c.linkMethod;
    m_aja->m_compression = c.compression;
    m_b->m_channel = c.channel;
    m_b->m_frameBufferFormat = c.fbf;
    // Squares left over from elsewhere: single-link playback turns them off.
    ASSERT_TRUE(m_b->SetQuadFrameEnable(c.layout == 0 && !c.record, c.channel));
    m_dev->ClearRoutes();
    ASSERT_TRUE(m_b->Connect(NTV2_XptSDIOut1Input, NTV2_XptSDIIn2));   // stale: a recipe that clears drops it
    EXPECT_EQ(m_b->SetChannelDirection(c.record ? 1 : 0, true), 0);
    for (const Route& r : c.routes) EXPECT_EQ(route(r.in), r.out) << "crosspoint 0x" << std::hex << r.in;
    ULWord mode = 9;
    ASSERT_TRUE(m_b->GetMode(c.channel, mode));
    EXPECT_EQ(mode, c.record ? NTV2_MODE_CAPTURE : NTV2_MODE_DISPLAY);
    EXPECT_EQ(m_b->m_recordState, c.record ? 1 : 0);
    EXPECT_EQ(outputBit(c.channel, 24), c.levels.g3);
    EXPECT_EQ(outputBit(c.channel, 25), c.levels.b);
    EXPECT_EQ(outputBit(c.channel, 17), c.levels.g12);
    EXPECT_EQ(layout(true, c.channel), c.layout == 1);
    EXPECT_EQ(layout(false, c.channel), c.layout == 2);
    close();
  }
}

// Without 12G on the output the down-converter's monitor picture leaves on
// SDI 5, from the inputs in capture and the frame buffers in playback; a
// capture repeated without force routes nothing else, and a first playback
// after the board opened routes nothing.
TEST_F(KonaUhd, SkipRulesAndTheDownConverterMonitor)
{
  open(DEVICE_ID_KONA4, {{"widget.4", 1}});
  m_aja->m_videoInputCurrent = 2048;
  m_aja->m_videoLinkMethod = 0;
  m_dev->ClearRoutes();
  ASSERT_TRUE(m_b->WriteRegister(NTV2SDIOutControlRegister(0), 0, 1u << 17, 17));
  m_b->m_recordState = -1;
  m_dev->ClearCalls();
  EXPECT_EQ(m_b->SetChannelDirection(0, false), 0);   // first playback: not routed
  EXPECT_EQ(m_b->m_recordState, -1);
  EXPECT_EQ(route(NTV2_XptSDIOut1Input), kNone);
  EXPECT_EQ(route(NTV2_XptSDIOut5Input), long(NTV2_Xpt4KDownConverterOut));
  EXPECT_EQ(route(NTV2_Xpt4KDCQ2Input), long(NTV2_XptFrameBuffer2YUV));
  EXPECT_EQ(m_dev->CountCalls("Connect"), 5);

  EXPECT_EQ(m_b->SetChannelDirection(1, false), 0);   // a first capture routes
  EXPECT_EQ(route(NTV2_XptFrameBuffer1Input), long(NTV2_XptSDIIn1));
  EXPECT_EQ(m_b->m_recordState, 1);
  // The tail turned 12G on: the down-converter is left alone now.
  EXPECT_EQ(outputBit(0, 17), 1u);
  EXPECT_EQ(route(NTV2_Xpt4KDCQ2Input), long(NTV2_XptSDIIn2));
  m_dev->ClearRoutes();
  m_dev->ClearCalls();
  EXPECT_EQ(m_b->SetChannelDirection(1, false), 0);   // again, unforced: nothing
  EXPECT_EQ(m_dev->CountCalls("Connect"), 0);
  // With 12G off again only the down-converter's five routes are made.
  ASSERT_TRUE(m_b->WriteRegister(NTV2SDIOutControlRegister(0), 0, 1u << 17, 17));
  EXPECT_EQ(m_b->SetChannelDirection(1, false), 0);
  EXPECT_EQ(m_dev->CountCalls("Connect"), 5);
  EXPECT_EQ(route(NTV2_Xpt4KDCQ3Input), long(NTV2_XptSDIIn3));
  EXPECT_EQ(route(NTV2_XptFrameBuffer1Input), kNone);
  // Playback now routes (the last direction was capture) and frees the
  // quadrant inputs nothing else.
  EXPECT_EQ(m_b->SetChannelDirection(0, false), 0);
  EXPECT_EQ(m_b->m_recordState, 0);
  EXPECT_EQ(route(NTV2_XptSDIOut1Input), long(NTV2_XptFrameBuffer1YUV));
}

// 8K: all four channels in interleave, capture sets only channel 1's mode,
// playback sends frame buffers 1-4 on SDI 1-4 with their inputs black.
TEST_F(KonaUhd, EightKTakesTheWholeBoard)
{
  open(DEVICE_ID_KONA5_8K, {{"widget.4", 0}}, 4320);
  m_aja->m_videoInputCurrent = 2048;
  for (NTV2Channel k = 1; k < 4; ++k) ASSERT_TRUE(m_b->SetMode(k, NTV2_MODE_DISPLAY));
  m_dev->ClearRoutes();
  m_dev->ClearCalls();
  EXPECT_EQ(m_b->SetChannelDirection(1, true), 0);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(route(boardsim::ajaxpt::FrameBufferInput(k)), long(boardsim::ajaxpt::SDIIn(k))) << k;
    EXPECT_EQ(route(boardsim::ajaxpt::SDIOutInput(k)), long(NTV2_XptBlack)) << k;
    EXPECT_TRUE(layout(true, NTV2Channel(k - 1))) << k;
    EXPECT_FALSE(layout(false, NTV2Channel(k - 1))) << k;
    bool tx = true;
    ASSERT_TRUE(m_b->GetSDITransmitEnable(NTV2Channel(k - 1), tx));
    EXPECT_FALSE(tx) << k;
    EXPECT_EQ(m_dev->CountCalls("EnableChannel " + std::to_string(k - 1)), 1) << k;
  }
  EXPECT_EQ(route(NTV2_XptHDMIOutQ1Input), long(NTV2_XptSDIIn1));
  ULWord mode = 9;
  ASSERT_TRUE(m_b->GetMode(0, mode));
  EXPECT_EQ(mode, NTV2_MODE_CAPTURE);
  for (NTV2Channel k = 1; k < 4; ++k) {
    ASSERT_TRUE(m_b->GetMode(k, mode));
    EXPECT_EQ(mode, NTV2_MODE_DISPLAY) << k;
  }
  EXPECT_EQ(m_b->m_recordState, 1);
  EXPECT_EQ(outputBit(0, 17), 0u);
  m_dev->ClearCalls();
  EXPECT_EQ(m_b->SetChannelDirection(1, false), 0);   // again: nothing routed
  EXPECT_EQ(m_dev->CountCalls("Connect"), 0);

  EXPECT_EQ(m_b->SetChannelDirection(0, false), 0);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(route(boardsim::ajaxpt::FrameBufferInput(k)), long(NTV2_XptBlack)) << k;
    EXPECT_EQ(route(boardsim::ajaxpt::SDIOutInput(k)), long(boardsim::ajaxpt::FrameBufferYUV(k))) << k;
    bool tx = false;
    ASSERT_TRUE(m_b->GetSDITransmitEnable(NTV2Channel(k - 1), tx));
    EXPECT_TRUE(tx) << k;
  }
  EXPECT_EQ(route(NTV2_XptHDMIOutQ1Input), long(NTV2_XptFrameBuffer1YUV));
  ASSERT_TRUE(m_b->GetMode(0, mode));
  EXPECT_EQ(mode, NTV2_MODE_DISPLAY);
  EXPECT_EQ(m_b->m_recordState, 0);
}

namespace {

// A 2160- or 4320-line clip by ffmpeg (3 pictures of testsrc2 at a size and
// rate): its v210 pictures and ffmpeg's framemd5 of them.
struct UhdClip {
  size_t lines = 0;
  size_t frameBytes = 0;
  std::vector<std::vector<uint8_t>> video;
  std::vector<std::string> md5;
};

std::unique_ptr<UhdClip> makeUhdClip(int width, const char* rate, int height)
{
  auto c = std::make_unique<UhdClip>();
  c->lines = size_t(height);
  // v210 lines hold 48 pixels in each 128 bytes.
  c->frameBytes = size_t(width + 47) / 48 * 128 * c->lines;
  char dir[] = "/tmp/uhdclipXXXXXX";
  if (!mkdtemp(dir)) return c;
  const std::string src = std::string(dir) + "/src.mov";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + rate +
                           " -frames:v 3 -c:v v210 " + src;
  if (system(make.c_str()) == 0) {
    const std::string v = lumrixtest::runBytes("ffmpeg -v error -i " + src + " -c:v copy -f rawvideo -");
    for (size_t off = 0; off + c->frameBytes <= v.size(); off += c->frameBytes)
      c->video.push_back(lumrixtest::bytesOf(v, off, c->frameBytes));
    c->md5 = lumrixtest::framemd5Digests(lumrixtest::run("ffmpeg -v error -i " + src + " -c:v v210 -f framemd5 -"));
  }
  if (system(("rm -rf " + std::string(dir)).c_str()) != 0) {
    // A folder left in /tmp is no fault of the clip.
  }
  return c;
}

// 2160-line clips are made once a run.
const UhdClip* uhdClip(int width = 3840, const char* rate = "25")
{
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<UhdClip>> clips;
  std::lock_guard<std::mutex> g(lock);
  std::unique_ptr<UhdClip>& c = clips[std::to_string(width) + "@" + rate];
  if (!c) c = makeUhdClip(width, rate, 2160);
  return c.get();
}

} // namespace

namespace {

class KonaUhdLoop : public KonaUhd {
protected:
  // Checks a recording whose link `cut` (1-4) had no cable against clip
  // picture n: in two-sample interleave link 1 is the even lines' even
  // sample pairs, 2 their odd pairs, 3 and 4 the same of the odd lines; in
  // quad squares links 1-4 are the top left, top right, bottom left and
  // bottom right quarters. The cut link's samples must be black (Y 64,
  // C 512), all others the clip's.
  // Returns the first difference, or "". (A check a sample: unchecked
  // sample by sample, both pictures told to the thread checker whole.)
  LUMRIX_WHOLE_ACCESS static std::string linkBlack(const uint8_t* got, const UhdClip& clip, size_t n, int cut,
                                                   bool squares)
  {
    const size_t lineBytes = clip.frameBytes / clip.lines;
    const uint8_t* want = clip.video[n].data();
    lumrixtest::wholeRead(got, clip.frameBytes);
    lumrixtest::wholeRead(want, clip.frameBytes);
    auto sample = [&](const uint8_t* p, size_t y, size_t i) LUMRIX_WHOLE_ACCESS_LAMBDA {
      uint32_t v;
      memcpy(&v, p + y * lineBytes + i / 3 * 4, 4);
      return (v >> (10 * (i % 3))) & 0x3FFu;
    };
    for (size_t y = 0; y < clip.lines; ++y)
      for (size_t i = 0; i < lineBytes / 4 * 3; ++i) {
        const size_t samples = lineBytes / 4 * 3;
        const int link = squares ? int((y >= clip.lines / 2) * 2 + (i >= samples / 2)) + 1 : int((y & 1) * 2 + ((i >> 2) & 1)) + 1;
        const uint32_t expect = link == cut ? ((i & 1) ? 64u : 512u) : sample(want, y, i);
        if (sample(got, y, i) != expect)
          return "line " + std::to_string(y) + " sample " + std::to_string(i) + " (link " + std::to_string(link) +
                 "): " + std::to_string(sample(got, y, i)) + ", want " + std::to_string(expect);
      }
    return "";
  }

  // cables: the links cabled output n -> input n; cut: a link (1-4) left
  // uncabled, whose samples the recording must have black (link 1: no
  // signal, nothing recorded). A 4320-line clip plays between two KONA 5
  // 8K cards, a 2160-line one between two KONA 4.
  void loopOnce(const UhdClip& clip, uint32_t signal, uint32_t linkMethod, uint32_t playedFrom, uint32_t recordedFrom,
                int cables, int cut = 0)
  {
    const bool eightK = clip.lines >= 4320;
    for (uint64_t serial : {7u, 8u}) addUhdCard(eightK ? DEVICE_ID_KONA5_8K : DEVICE_ID_KONA4, serial, signal, true);
    setUhdFormat(signal, linkMethod);
    m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    AvHandle* rec = avOpen(1, 0xFFFF, 1, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(rec, nullptr);
    CAjaKona* playOwner = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    CAjaKona* recOwner = dynamic_cast<CAjaKona*>(rec->videoBoards[0]);
    ASSERT_TRUE(playOwner && recOwner);
    CKonaBoard* player = playOwner->Board(0);
    CKonaBoard* recorder = recOwner->Board(0);
    ASSERT_NE(player->m_boardNumber, recorder->m_boardNumber);
    ASSERT_EQ(size_t(std::abs(playOwner->m_vid.bmi.height)), clip.lines);
    for (CAjaKona* o : {playOwner, recOwner}) {
      o->m_videoInputCurrent = 2048;
      o->m_videoLinkMethod = linkMethod;
      o->EnableInputCheck = 0;
    }
    ASSERT_EQ(player->SetChannelDirection(0, true), 0);
    ASSERT_EQ(recorder->SetChannelDirection(1, true), 0);
    std::shared_ptr<Device> playDev = BoardSimDevice(Kit::Aja, 0), recDev = BoardSimDevice(Kit::Aja, 1);
    EXPECT_EQ(playDev->Routes()[NTV2_XptSDIOut1Input], playedFrom);
    EXPECT_EQ(recDev->Routes()[NTV2_XptFrameBuffer1Input], recordedFrom);
    EXPECT_EQ(recDev->CaptureSource(0), 1);
    if (linkMethod == 0 && cables == 4 && !eightK) {
      // Quad squares: channels 1-3 route the other three quarters (output
      // and frame buffer k+1), as the owner sets each channel of the card.
      for (uint32_t k = 1; k <= 3; ++k) {
        player->m_channel = recorder->m_channel = k;
        ASSERT_EQ(player->SetChannelDirection(0, true), 0) << k;
        ASSERT_EQ(recorder->SetChannelDirection(1, true), 0) << k;
        EXPECT_EQ(playDev->Routes()[boardsim::ajaxpt::SDIOutInput(int(k) + 1)],
                  boardsim::ajaxpt::FrameBufferYUV(int(k) + 1));
        EXPECT_EQ(recDev->Routes()[boardsim::ajaxpt::FrameBufferInput(int(k) + 1)], boardsim::ajaxpt::SDIIn(int(k) + 1));
      }
      player->m_channel = recorder->m_channel = 0;
    }
    for (int k = 1; k <= cables; ++k)
      if (k != cut) BoardSimCable(0, k, 1, k);
    startPlayAndRecord(player, recorder, &rec);
    if (HasFatalFailure()) return;
    for (const std::vector<uint8_t>& picture : clip.video) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(clip.frameBytes)), 0u);
      memcpy(f->data, picture.data(), clip.frameBytes);
      f->length = uint32_t(clip.frameBytes);
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    }
    int recorded = 0;
    for (int t = 0; t < 8 && recorded < 3; ++t) {
      player->PlayStep();
      BoardSimTick();
      playDev->ClearOutputDumps();   // unread here; 8K links are 133 MB a tick
      if (recorder->RecordStep() == 0) ++recorded;
    }
    ASSERT_EQ(recorded, cut == 1 ? 0 : 3);
    for (int n = 0; n < recorded; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&rec, 1, 1, &f), 0u) << n;
      ASSERT_GE(f->length, clip.frameBytes);
      if (cut) {
        EXPECT_EQ(linkBlack(f->data, clip, size_t(n), cut, linkMethod == 0), "") << "frame " << n;
      } else {
        EXPECT_EQ(capturetest::md5Hex(f->data, clip.frameBytes), clip.md5[size_t(n)]) << "frame " << n;
      }
      avFreeFrame(&rec, 1, 1, f);
    }
    player->PlayStopCirc();
    recorder->RecStopCirc();
    avClose(&rec);
    avClose(&m_h);
  }
};

} // namespace

// The user's road at 2160p25, 3840x2160p50 and 4096x2160p59.94, each in
// two-sample interleave and in quad squares: a KONA 4 plays an ffmpeg clip
// through av*. Interleave: frame buffer 1 -> muxes -> SDI outputs 1-4, four
// cables (output n -> input n) to a second KONA 4, whose capture routing
// (SDI 1-4 -> muxes 1A-2B -> frame buffer 1) rebuilds the picture; with
// one cable cut, that link's samples are black. Squares: channels 0-3 route
// frame buffer k -> SDI k, four cables, SDI k -> frame buffer k; the
// recording is channel 0's whole picture, a cut cable's quarter black. Each
// whole recorded picture's md5 is ffmpeg's framemd5.
TEST_F(KonaUhdLoop, UhdLoopIsFfmpegsFramemd5InBothLayouts)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  struct Format {
    const char* name;
    uint32_t signal;
    int width;
    const char* rate;
  };
  const Format formats[] = {{"3840x2160p25", 0x2640F019u, 3840, "25"},
                            {"3840x2160p50", 0x2640F032u, 3840, "50"},
                            {"4096x2160p59.94", 0x2641003Bu, 4096, "60000/1001"}};
  struct Layout {
    const char* name;
    uint32_t linkMethod, playedFrom, recordedFrom;
    int cables, cut;
  };
  const Layout layouts[] = {{"interleave", 1, NTV2_Xpt425Mux1AYUV, NTV2_Xpt425Mux1AYUV, 4, 0},
                            {"interleave, link 3 cut", 1, NTV2_Xpt425Mux1AYUV, NTV2_Xpt425Mux1AYUV, 4, 3},
                            {"quad squares", 0, NTV2_XptFrameBuffer1YUV, NTV2_XptSDIIn1, 4, 0},
                            {"quad squares, link 2 cut", 0, NTV2_XptFrameBuffer1YUV, NTV2_XptSDIIn1, 4, 2}};
  for (const Format& f : formats) {
    const UhdClip* clip = uhdClip(f.width, f.rate);
    ASSERT_EQ(clip->video.size(), 3u) << f.name;
    ASSERT_EQ(clip->md5.size(), 3u) << f.name;
    for (const Layout& l : layouts) {
      SCOPED_TRACE(std::string(f.name) + " " + l.name);
      loopOnce(*clip, f.signal, l.linkMethod, l.playedFrom, l.recordedFrom, l.cables, l.cut);
      if (HasFatalFailure()) return;
      BoardSimReset();
      AjaRegistryReset();
    }
  }
}

// 8K on the user's road: a KONA 5 8K plays an ffmpeg clip through av*
// with all four channels interleaved, frame buffers 1-4 -> SDI outputs 1-4
// carrying the four 12G links (ST 2082-12 two-sample interleave); four
// cables (output n -> input n) to a second KONA 5 8K, whose capture routing
// (SDI k -> frame buffer k) rebuilds the picture on channel 1. Each whole
// recorded picture's md5 is ffmpeg's framemd5; a cut link's samples are
// black; without link 1 there is no signal and nothing is recorded.
// Three pictures a format (an 8K v210 picture is 88-95 MB), each clip
// freed after its rows. Under the thread checker, which slows every sample
// of the split and join about tenfold, only the first format runs: the
// second is the same path at another width.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kEightKFormats = 1;
#else
constexpr size_t kEightKFormats = 2;
#endif
TEST_F(KonaUhdLoop, EightKLoopIsFfmpegsFramemd5OverFourLinks)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  struct Format {
    const char* name;
    uint32_t signal;
    int width;
    const char* rate;
    int cuts[2];   // 0: every cable
  };
  const Format formats[] = {{"7680x4320p25", 0x2650B619u, 7680, "25", {0, 3}},
                            {"8192x4320p59.94", 0x2650B83Bu, 8192, "60000/1001", {0, 1}}};
  for (size_t i = 0; i < kEightKFormats; ++i) {
    const Format& f = formats[i];
    const std::unique_ptr<UhdClip> clip = makeUhdClip(f.width, f.rate, 4320);
    ASSERT_EQ(clip->video.size(), 3u) << f.name;
    ASSERT_EQ(clip->md5.size(), 3u) << f.name;
    for (int cut : f.cuts) {
      SCOPED_TRACE(std::string(f.name) + (cut ? ", link " + std::to_string(cut) + " cut" : ""));
      loopOnce(*clip, f.signal, 1, NTV2_XptFrameBuffer1YUV, NTV2_XptSDIIn1, 4, cut);
      if (HasFatalFailure()) return;
      BoardSimReset();
      AjaRegistryReset();
    }
  }
}

// Back from 4K to HD: the interleave layout and 12G of the 4K picture do
// not linger (the HDMI set-up's layout step sees the HD output levels).
TEST_F(KonaUhd, HdAfterUhdLeavesNoUhdLayout)
{
  open(DEVICE_ID_KONA4, {{"widget.4", 0}});
  m_aja->m_videoInputCurrent = 2048;
  m_aja->m_videoLinkMethod = 1;
  ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
  ASSERT_TRUE(layout(true, 0));
  ASSERT_EQ(outputBit(0, 17), 1u);
  m_aja->m_vid.bmi.width = 1920;
  m_aja->m_vid.bmi.height = 1080;
  m_aja->m_videoInputCurrent = 256;
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  bool tsi = true, quad = true;
  ASSERT_TRUE(m_b->GetTsiFrameEnable(tsi));
  ASSERT_TRUE(m_b->GetQuadSquaresEnable(quad));
  EXPECT_FALSE(tsi);
  EXPECT_FALSE(quad);
  EXPECT_EQ(outputBit(0, 17), 0u);
  EXPECT_EQ(route(NTV2_Xpt425Mux1AInput), kNone);
}

namespace {

// The simulated card's crosspoint names, the kit's less their "NTV2_Xpt".
std::map<uint32_t, std::string> crosspointNames()
{
  using namespace boardsim::ajaxpt;
  std::map<uint32_t, std::string> m;
  auto add = [&](uint32_t id, std::string name) { m.emplace(id, std::move(name)); };
  for (int n = 1; n <= 5; ++n) {
    const std::string k = std::to_string(n);
    if (n <= 4) {
      add(FrameBufferInput(n), "FrameBuffer" + k + "Input");
      add(CSCKeyInput(n), "CSC" + k + "KeyInput");
      add(SDIOutInputDS2(n), "SDIOut" + k + "InputDS2");
      add(SDIIn(n), "SDIIn" + k);
      add(SDIInDS2(n), "SDIIn" + k + "DS2");
      add(FrameBufferYUV(n), "FrameBuffer" + k + "YUV");
      add(FrameBufferRGB(n), "FrameBuffer" + k + "RGB");
      add(CSCKeyYUV(n), "CSC" + k + "KeyYUV");
      add(HDMIIn(n), "HDMIIn" + k);
      add(HDMIInRGB(n), "HDMIIn" + k + "RGB");
      add(HDMIOutQInput(n), "HDMIOutQ" + k + "Input");
      add(DC4KQInput(n), "4KDCQ" + k + "Input");
      add(DualLinkInInput(n), "DualLinkIn" + k + "Input");
      add(DualLinkInDSInput(n), "DualLinkIn" + k + "DSInput");
      add(DualLinkOutInput(n), "DualLinkOut" + k + "Input");
      add(DuallinkIn(n), "DuallinkIn" + k);
      add(DuallinkOut(n), "DuallinkOut" + k);
      add(DuallinkOutDS2(n), "DuallinkOut" + k + "DS2");
    }
    add(CSCVidInput(n), "CSC" + k + "VidInput");
    add(SDIOutInput(n), "SDIOut" + k + "Input");
    add(LUTInput(n), "LUT" + k + "Input");
    add(CSCVidYUV(n), "CSC" + k + "VidYUV");
    add(CSCVidRGB(n), "CSC" + k + "VidRGB");
    add(LUTOut(n), "LUT" + k + "Out");
  }
  const char* mux[4] = {"1A", "1B", "2A", "2B"};
  for (int q = 1; q <= 4; ++q) {
    add(Mux425Input(q), std::string("425Mux") + mux[q - 1] + "Input");
    add(Mux425YUV(q), std::string("425Mux") + mux[q - 1] + "YUV");
    add(Mux425RGB(q), std::string("425Mux") + mux[q - 1] + "RGB");
  }
  add(kBlack, "Black");
  add(kCompressionModInput, "CompressionModInput");
  add(kConversionModInput, "ConversionModInput");
  add(kFrameSync1Input, "FrameSync1Input");
  add(kFrameSync2Input, "FrameSync2Input");
  add(kMixer1BGKeyInput, "Mixer1BGKeyInput");
  add(kMixer1BGVidInput, "Mixer1BGVidInput");
  add(kMixer1FGKeyInput, "Mixer1FGKeyInput");
  add(kMixer1FGVidInput, "Mixer1FGVidInput");
  add(kAnalogOutInput, "AnalogOutInput");
  add(kAnalogIn, "AnalogIn");
  add(kMixer1VidYUV, "Mixer1VidYUV");
  add(k4KDownConverterOut, "4KDownConverterOut");
  add(k4KDownConverterOutRGB, "4KDownConverterOutRGB");
  add(kConversionModule, "ConversionModule");
  return m;
}

std::string crosspointName(uint32_t id)
{
  static const std::map<uint32_t, std::string> names = crosspointNames();
  auto it = names.find(id);
  if (it != names.end()) return it->second;
  char hex[16];
  snprintf(hex, sizeof hex, "0x%X", unsigned(id));
  return hex;
}

// A route table as "<input> <- <output>" lines, sorted by name.
std::vector<std::string> routeLines(const std::map<uint32_t, uint32_t>& routes)
{
  std::vector<std::string> lines;
  for (const auto& r : routes) lines.push_back(crosspointName(r.first) + " <- " + crosspointName(r.second));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A golden route file: its "<input> <- <output>" lines, sorted; blank
// lines and lines from '#' are skipped.
std::vector<std::string> goldenLines(const std::string& name, bool& found)
{
  std::ifstream in(std::string(getenv("LUMRIX_TEST_DATA")) + "/ajaroutes/" + name);
  found = bool(in);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
    if (l.empty() || l[0] == '#') continue;
    lines.push_back(l);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What one table has that the other lacks, line by line.
std::string routeDiff(const std::vector<std::string>& want, const std::vector<std::string>& got)
{
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::string d;
  for (const std::string& l : missing) d += "- " + l + "\n";
  for (const std::string& l : extra) d += "+ " + l + "\n";
  return d;
}

} // namespace

// The user's road at 4K and 8K: avOpen at the format, then the stop
// command (the channel on its input) and the play command. After each the
// card's whole crosspoint table, cleared before the command, equals the
// layout's file.
TEST_F(KonaUhd, RouteTablesAreTheRecipesFiles)
{
  struct Case {
    const char* name;
    uint32_t model, signal, linkMethod;
    const char* captureFile;
    const char* playFile;
  };
  const Case cases[] = {
      {"3840x2160p50 interleave", DEVICE_ID_KONA4, 0x2640F032u, 1, "4k-interleave-capture.txt",
       "4k-interleave-play.txt"},
      {"4096x2160p59.94 interleave", DEVICE_ID_KONA4, 0x2641003Bu, 1, "4k-interleave-capture.txt",
       "4k-interleave-play.txt"},
      {"3840x2160p50 quad squares", DEVICE_ID_KONA4, 0x2640F032u, 0, "4k-squares-capture.txt",
       "4k-squares-play.txt"},
      {"4096x2160p59.94 quad squares", DEVICE_ID_KONA4, 0x2641003Bu, 0, "4k-squares-capture.txt",
       "4k-squares-play.txt"},
      {"7680x4320p25", DEVICE_ID_KONA5_8K, 0x2650B619u, 1, "8k-capture.txt", "8k-play.txt"},
      {"8192x4320p59.94", DEVICE_ID_KONA5_8K, 0x2650B83Bu, 1, "8k-capture.txt", "8k-play.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addUhdCard(c.model, 7, c.signal, true);
    setUhdFormat(c.signal, c.linkMethod);
    setDword(KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", 2048);
    m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    m_dev = BoardSimDevice(Kit::Aja, 0);
    // Stop (the channel back on its input), then play.
    for (uint32_t command : {0u, 2u}) {
      const char* file = command == 0 ? c.captureFile : c.playFile;
      SCOPED_TRACE(file);
      ASSERT_TRUE(m_dev->ClearRoutes());
      MEDIACMD cmd;
      initMediaCmd(&cmd, command);
      avSetMode(&m_h, &cmd);
      bool found = false;
      const std::vector<std::string> want = goldenLines(file, found);
      ASSERT_TRUE(found) << file;
      const std::vector<std::string> got = routeLines(m_dev->Routes());
      EXPECT_TRUE(want == got) << "golden - / card +\n" << routeDiff(want, got);
    }
    close();
  }
}

// A 4K or 8K channel that plays puts its format's payload identifier on its
// SDI output; cabled back into its own input, items 1049, 417 and 419 name
// it: four 3G level A links at 2160 lines, four interleaved 12G links at
// 4320, the 16:9 bit telling 3840 and 7680 from 4096 and 8192.
TEST_F(KonaUhd, InputReportsNameTheUhdPayloadIdentifier)
{
  struct Case {
    const char* name;
    uint32_t model, signal, linkMethod;
    uint32_t vpid;
    const char* text;   // item 1049
    const char* input;  // item 419
  };
  const Case cases[] = {
      {"3840x2160p50", DEVICE_ID_KONA4, 0x2640F032u, 0, 0x97C98001u,
       "Version: 1\n 2160 Quad Link 3Ga\n 3840x2160p50\n Rate=50.00\n Samp=YCbCr 4:2:2\n Channel=1\n BitDepth=10\n"
       " 3Ga=Y\n Tsi=N\n 16x9=Y\n XferChars=SDR\n Colorimetry=Rec709\n Luminance=YCbCr",
       "SDI 6G/12Ga DSQ "},
      {"4096x2160p59.94", DEVICE_ID_KONA4, 0x2641003Bu, 1, 0x97CA0001u,
       "Version: 1\n 2160 Quad Link 3Ga\n 4096x2160p59.94\n Rate=59.94\n Samp=YCbCr 4:2:2\n Channel=1\n BitDepth=10\n"
       " 3Ga=Y\n Tsi=N\n 16x9=N\n XferChars=SDR\n Colorimetry=Rec709\n Luminance=YCbCr",
       "SDI 6G/12Ga 2SI "},
      {"7680x4320p25", DEVICE_ID_KONA5_8K, 0x2650B619u, 1, 0xD2C5C001u,
       "Version: 1\n 4320_QuadLink_12Gb\n 7680x4320p25\n Rate=25.00\n Samp=YCbCr 4:2:2\n Channel=1\n BitDepth=10\n"
       " 3Ga=N\n Tsi=Y\n 16x9=Y\n XferChars=SDR\n Colorimetry=Rec709\n Luminance=YCbCr",
       "SDI 6G/12Ga 2SI "},
      {"8192x4320p59.94", DEVICE_ID_KONA5_8K, 0x2650B83Bu, 1, 0xD2CA4001u,
       "Version: 1\n 4320_QuadLink_12Gb\n 8192x4320p59.94\n Rate=59.94\n Samp=YCbCr 4:2:2\n Channel=1\n BitDepth=10\n"
       " 3Ga=N\n Tsi=Y\n 16x9=N\n XferChars=SDR\n Colorimetry=Rec709\n Luminance=YCbCr",
       "SDI 6G/12Ga 2SI "},
  };
  auto ask = [&](int32_t item) {
    MEDIACMD c;
    initMediaCmd(&c, 14);
    c.item = item;
    avSetMode(&m_h, &c);
    return c;
  };
  auto text = [](const MEDIACMD& c) { return std::string(reinterpret_cast<const char*>(c.data)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addUhdCard(c.model, 7, c.signal, false);
    setUhdFormat(c.signal, c.linkMethod);
    setDword(KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", 2048);
    m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    m_dev = BoardSimDevice(Kit::Aja, 0);
    m_b = dynamic_cast<CAjaKona*>(m_h->videoBoards[0])->Board(0);
    ASSERT_NE(m_b, nullptr);
    driveByHand(m_b);
    ASSERT_EQ(m_b->SetChannelDirection(1, true), 0);
    ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
    ASSERT_TRUE(m_b->SetSDITransmitEnable(0, false));
    // SDI output 1 back into input 1 carries the output's identifier.
    BoardSimCable(m_dev->Id(), 1, m_dev->Id(), 1);
    ASSERT_TRUE(m_dev->CircInit(0, false, 0, 3));
    ASSERT_TRUE(m_dev->CircStart(0));
    SimFrame f;
    f.video.assign(64, 0x40);
    ASSERT_TRUE(m_dev->CircPut(0, f));
    for (int i = 0; i < 3 && m_dev->OutputDump(1).empty(); ++i) BoardSimTick();
    ASSERT_FALSE(m_dev->OutputDump(1).empty());

    const MEDIACMD id = ask(1049);
    EXPECT_EQ(uint32_t(id.start), c.vpid) << std::hex << id.start;
    EXPECT_NE(id.flags & 0x2000u, 0u);
    EXPECT_EQ(text(id), c.text);
    const MEDIACMD in = ask(417);
    EXPECT_EQ(uint32_t(in.value), c.signal) << std::hex << in.value;
    EXPECT_EQ(uint32_t(in.videoMask), c.vpid) << std::hex << in.videoMask;
    EXPECT_EQ(text(in), c.name);
    const MEDIACMD sel = ask(419);
    EXPECT_EQ(sel.value, 1025);
    EXPECT_EQ(text(sel), c.input);
    close();
  }
}
