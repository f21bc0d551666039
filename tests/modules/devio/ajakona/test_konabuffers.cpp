// Formats, frame buffers and reference of an AJA channel on a simulated
// KONA 4: card formats as signal-format codes, the 4K layout, the fixed
// dual-link RGB arrangement, the circulations' frame ranges by the
// channel's share of the card and the genlock choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "konaboard.h"

using namespace boardsim;

namespace {

class KonaBuffers : public KonaChannelTest {
protected:
  // Reopens the channel on a fresh KONA 4 (with a reference input) with
  // these device-table answers.
  void reopen(std::map<std::string, int64_t> features)
  {
    if (m_h) avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
    DeviceDesc s;
    s.modelId = DEVICE_ID_KONA4;
    s.serial = 1;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 4;
    s.referenceInput = true;
    s.inputSignals = {0x1380B21Du};
    s.features = std::move(features);
    BoardSimAdd(s);
    m_dev = BoardSimDevice(Kit::Aja, 0);
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
  }
  MEDIACMD item(int32_t number, int32_t value)
  {
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.flags = 0x40;
    c.item = number;
    c.value = value;
    avSetMode(&m_h, &c);
    return c;
  }
  ULWord reference() const
  {
    ULWord r = 0xFFu;
    EXPECT_TRUE(m_b->GetReference(r));
    return r;
  }
};

} // namespace

TEST_F(KonaBuffers, CardFormatsMapToSignalFormatCodes)
{
  const uint32_t configured = m_aja->m_signalFormat;
  struct Row {
    uint32_t kit;
    bool fallBack;
    uint32_t code;
  } rows[] = {
      {1, true, 0x1380B219u},   {3, true, 0x1380B21Eu},   {10, true, 0x2380B219u},  {30, true, 0x2380B21Eu},
      {23, true, 0x2380B232u},  {33, false, 0x11A04219u}, {118, true, 0x2380C017u}, {300, true, 0x2640F032u},
      {265, true, 0x2641003Bu}, {414, true, 0x2650B83Cu}, {259, true, 0x4641001Eu}, {113, false, configured},
      {31, true, configured},   {31, false, 0xFFFFFFFFu}, {0, false, 0xFFFFFFFFu},
  };
  for (const Row& r : rows) EXPECT_EQ(m_b->MapInputFormat(r.kit, r.fallBack), r.code) << r.kit;

  // 1080i50 on two links: only while a dual input is selected and the
  // second SDI input carries the same format.
  m_aja->m_videoInputCurrent = 2048;
  m_dev->SetInputSignal(2, 1);
  EXPECT_EQ(m_b->MapInputFormat(1, true), 0x1380B232u);
  m_dev->SetInputSignal(2, 2);
  EXPECT_EQ(m_b->MapInputFormat(1, true), 0x1380B219u);
  EXPECT_EQ(m_b->MapInputFormat(2, true), 0x1380B23Bu);
  m_aja->m_videoInputCurrent = 0x100;
  EXPECT_EQ(m_b->MapInputFormat(2, true), 0x1380B21Du);

  // The channel's running format; a half-rate 720 signal keeps its code.
  ASSERT_TRUE(m_b->SetVideoFormat(17, false, false, 0));
  const uint32_t own = m_b->m_signalFormat;
  for (uint32_t board : {0x22109019u, 0x22109032u}) {
    m_b->m_signalFormat = board;
    EXPECT_EQ(m_b->GetChannelVideoFormat(), board);
  }
  m_b->m_signalFormat = own;
  ASSERT_TRUE(m_b->SetVideoFormat(24, false, false, 0));
  EXPECT_EQ(m_b->GetChannelVideoFormat(), 0x2380B23Bu);

  uint32_t f = 23;
  EXPECT_TRUE(CKonaBoard::ToQuadFormat(&f));
  EXPECT_EQ(f, 100u);
  EXPECT_FALSE(CKonaBoard::ToQuadQuadFormat(&f));
  EXPECT_EQ(f, 100u);
  f = 271;
  EXPECT_TRUE(CKonaBoard::ToQuadQuadFormat(&f));
  EXPECT_EQ(f, 414u);
  f = 28;
  EXPECT_FALSE(CKonaBoard::ToQuadFormat(&f));
  EXPECT_EQ(f, 28u);
  EXPECT_FALSE(CKonaBoard::ToQuadFormat(nullptr));
}

TEST_F(KonaBuffers, FourKLayoutFollowsTheLinkMethodAndHeight)
{
  struct Row {
    int32_t height;
    uint32_t method;
    ULWord sdiOut;       // the channel's SDI output control word
    bool quad0, tsi0;    // layouts before
    bool quad, tsi;      // and after
    std::vector<std::string> calls;
  } rows[] = {
      {2160, 1, 0, true, false, false, true, {"SetTsiFrameEnable 1", "SetQuadSquaresEnable 0"}},
      {-2160, 0, 0, false, true, true, false, {"SetQuadSquaresEnable 1", "SetTsiFrameEnable 0"}},
      {1080, 0, 0, true, true, true, false, {"SetTsiFrameEnable 0"}},
      {1080, 1, 0, false, false, false, false, {}},
      {2160, 1, 1u << 17, true, false, true, false, {}},   // 3G level B: its own layout
      {2160, 0, 1u << 16, false, true, false, true, {}},   // 3G level A
  };
  for (const Row& r : rows) {
    m_aja->m_vid.bmi.height = r.height;
    ASSERT_TRUE(m_b->WriteRegister(NTV2SDIOutControlRegister(m_b->m_channel), r.sdiOut));
    ASSERT_TRUE(m_b->SetQuadSquaresEnable(r.quad0));
    ASSERT_TRUE(m_b->SetTsiFrameEnable(r.tsi0));
    m_dev->ClearCalls();
    m_b->Set4kLayout(r.method);
    bool quad = !r.quad, tsi = !r.tsi;
    ASSERT_TRUE(m_b->GetQuadSquaresEnable(quad));
    ASSERT_TRUE(m_b->GetTsiFrameEnable(tsi));
    EXPECT_EQ(quad, r.quad) << r.height << " " << r.method;
    EXPECT_EQ(tsi, r.tsi) << r.height << " " << r.method;
    std::vector<std::string> layoutCalls;
    for (const std::string& c : m_dev->Calls())
      if (c.rfind("SetQuad", 0) == 0 || c.rfind("SetTsi", 0) == 0) layoutCalls.push_back(c);
    EXPECT_EQ(layoutCalls, r.calls) << r.height << " " << r.method;
  }
}

TEST_F(KonaBuffers, DualLinkRgbRunsTheFixed1080p5994Arrangement)
{
  struct Row {
    uint32_t format, kept;
    ULWord standard;
  } rows[] = {{8, 19, NTV2_STANDARD_1080}, {24, 24, NTV2_STANDARD_1080p}, {19, 19, NTV2_STANDARD_1080}};
  for (const Row& r : rows) {
    m_b->m_videoFormat = r.format;
    m_b->m_frameGeometry = 3;
    m_b->m_dither8Bit = 1;
    ASSERT_TRUE(m_b->WriteRegister(NTV2ChannelControlRegister(m_b->m_channel), 1, 0x10000u, 16));
    EXPECT_EQ(m_b->ResetFrameBufferFormat(), 0);
    EXPECT_EQ(m_b->m_videoFormat, r.kept);
    EXPECT_EQ(m_b->m_frameGeometry, 0u);
    EXPECT_EQ(m_b->m_dither8Bit, 0u);
    EXPECT_EQ(m_b->m_videoStandard, r.standard);
    ULWord v = 0xFFu;
    ASSERT_TRUE(m_b->GetVideoFormat(v, m_b->m_channel));
    EXPECT_EQ(v, r.kept);
    ASSERT_TRUE(m_b->ReadRegister(kVRegSecondaryFormatSelect, v));
    EXPECT_EQ(v, r.kept);
    ASSERT_TRUE(m_b->GetFrameGeometry(v, m_b->m_channel));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(m_b->GetStandard(v, m_b->m_channel));
    EXPECT_EQ(v, r.standard);
    for (ULWord out = 0; out < 4; ++out) {
      ASSERT_TRUE(m_b->ReadRegister(kVRegSDIOutStandardCh1 + out, v));
      EXPECT_EQ(v, r.standard) << "output " << out;
    }
    ASSERT_TRUE(m_b->ReadRegister(NTV2ChannelControlRegister(m_b->m_channel), v, 0x10000u, 16));
    EXPECT_EQ(v, 0u);
  }
}

// The frame ranges by the channel's share of the card: N frame buffers for
// the geometry, M in the store (the card's count less its four channels).
TEST_F(KonaBuffers, FrameRangesFollowTheChannelsShareOfTheCard)
{
  struct Row {
    int64_t n, current, memory, reserved;
    uint32_t slot, limit, preRead;
    uint32_t inFirst, inLast, outFirst, outLast, answer;
    uint32_t usable, store;
  } rows[] = {
      {40, 104, 0, 0, 0, 0, 1, 1, 20, 21, 40, 40, 40, 40},   // split for pre-read
      {40, 104, 0, 0, 0, 0, 0, 1, 40, 1, 40, 40, 40, 40},
      {40, 104, 0, 0, 0, 20, 1, 1, 20, 1, 20, 20, 40, 40},   // the limit first: 20 is no split
      {150, 204, 0, 0, 0, 0, 0, 1, 95, 1, 95, 95, 95, 95},   // both limited to 95
      {40, 104, 0, 0, 1, 0, 0, 1, 9, 1, 9, 9, 40, 40},       // quarters on a KONA 4
      {40, 104, 0, 0, 1, 4, 0, 1, 5, 1, 5, 5, 40, 40},
      {40, 104, 0, 0, 2, 0, 0, 10, 19, 10, 19, 19, 40, 40},
      {40, 104, 0, 0, 3, 0, 0, 20, 29, 20, 29, 29, 40, 40},
      {40, 104, 0, 0, 4, 0, 0, 30, 39, 30, 39, 39, 40, 40},
      {40, 30, 0, 0, 4, 0, 0, 18, 23, 18, 23, 23, 25, 26},   // N at least M: N = M - 1
      // Memory the table gives: 8 MB frames of 34 blocks less 2 reserved.
      {40, 104, 34 * 8 * 1048576ll, 2, 0, 0, 0, 1, 31, 1, 31, 31, 31, 32},
  };
  for (const Row& r : rows) {
    std::map<std::string, int64_t> f = {{"frameBuffers", r.n}, {"frameBuffers.current", r.current}};
    if (r.memory) f["memory.bytes"] = r.memory, f["memory.reservedBlocks"] = r.reserved;
    ASSERT_NO_FATAL_FAILURE(reopen(f));
    ASSERT_TRUE(m_b->WriteRegister(kRegCh1Control, 0, 0x300000u, 20));   // 2 MB frames: counted as 8
    const uint32_t slot = m_b->m_channelNumber;
    m_b->m_channelNumber = r.slot;
    m_b->m_maxFrameBuffers = r.limit;
    m_b->m_enablePreRead = r.preRead;
    const std::string what = "N " + std::to_string(r.n) + " slot " + std::to_string(r.slot);
    EXPECT_EQ(m_b->SetupChannelBuffers(), r.answer) << what;
    EXPECT_EQ(m_b->m_inStartFrame, r.inFirst) << what;
    EXPECT_EQ(m_b->m_inEndFrame, r.inLast) << what;
    EXPECT_EQ(m_b->m_outStartFrame, r.outFirst) << what;
    EXPECT_EQ(m_b->m_outEndFrame, r.outLast) << what;
    EXPECT_EQ(m_b->m_inStartCopy, r.inFirst) << what;
    EXPECT_EQ(m_b->m_usableFrames, r.usable) << what;
    EXPECT_EQ(m_b->m_storeFrames, r.store) << what;
    if (r.slot) {
      EXPECT_EQ(m_b->m_useDvcProHwScale, 0u) << what;
    }
    // The circulations start on these ranges.
    driveByHand(m_b);
    m_dev->ClearCalls();
    ASSERT_EQ(m_b->RecStartCirc(), 0);
    const std::string init = "AutoCirculateInitForInput " + std::to_string(m_b->m_channel) + " " +
                             std::to_string(r.inFirst) + " " + std::to_string(r.inLast);
    std::vector<std::string> inits;
    for (const std::string& c : m_dev->Calls())
      if (c.rfind("AutoCirculateInitForInput", 0) == 0) inits.push_back(c);
    ASSERT_FALSE(inits.empty()) << what;
    for (const std::string& c : inits) EXPECT_EQ(c, init) << what;
    m_b->RecStopCirc();
    m_b->m_channelNumber = slot;
    // The audio buffers are wide unless limited.
    ULWord wide = 0;
    ASSERT_TRUE(m_b->ReadRegister(kRegAud2Control, wide, 0x80000000u, 31));
    EXPECT_EQ(wide, 1u);
  }
  m_b->m_limitAudioBuffer = 1;
  m_b->SetupChannelBuffers();
  ULWord wide = 1;
  ASSERT_TRUE(m_b->ReadRegister(kRegAud1Control, wide, 0x80000000u, 31));
  EXPECT_EQ(wide, 0u);

  // UHD from four inputs as one: input and output share the whole store.
  const uint32_t input = m_aja->m_videoInputCurrent, signal = m_b->m_signalFormat;
  m_aja->m_videoInputCurrent = 0x1000000;
  m_b->m_signalFormat = 0x2640F019u;
  EXPECT_EQ(m_b->SetupChannelBuffers(), 0u);
  EXPECT_EQ(m_b->m_inStartFrame, 0u);
  EXPECT_EQ(m_b->m_outEndFrame, m_b->m_usableFrames);
  m_aja->m_videoInputCurrent = input;
  m_b->m_signalFormat = signal;
}

// The reference as the operator sets it through the mode item: the
// reference input when it carries a signal (set twice when it was not the
// reference before), else SDI input 1; free run for source 1.
TEST_F(KonaBuffers, GenlockFollowsTheReferenceSignal)
{
  ASSERT_NO_FATAL_FAILURE(reopen({}));
  m_b->m_referenceSettleMs = 0;
  ASSERT_TRUE(m_b->SetReference(3));
  int before = m_dev->CountCalls("SetReference");
  item(602, 2);
  EXPECT_EQ(reference(), 1u);
  EXPECT_EQ(m_dev->CountCalls("SetReference") - before, 1);

  m_dev->SetReferenceSignal(1);
  before = m_dev->CountCalls("SetReference");
  item(602, 2);
  EXPECT_EQ(reference(), 0u);
  EXPECT_EQ(m_dev->CountCalls("SetReference") - before, 2);
  before = m_dev->CountCalls("SetReference");
  item(602, 2);
  EXPECT_EQ(m_dev->CountCalls("SetReference") - before, 1);

  item(602, 1);
  EXPECT_EQ(reference(), 3u);

  // An IP device without the override leaves the reference alone.
  const NTV2DeviceID id = m_b->m_deviceId;
  m_b->m_deviceId = DEVICE_ID_KONAIP_2022;
  m_aja->m_nmosOverride = 0;
  before = m_dev->CountCalls("SetReference");
  m_b->SetSyncSource(1, 2, 0);
  EXPECT_EQ(m_dev->CountCalls("SetReference"), before);
  m_b->m_deviceId = id;

  // A video-input source locks to the channel's SDI input when it carries
  // a signal and genlock is on, unless that connector transmits.
  m_aja->m_videoInputCurrent = 0x100;
  m_b->m_genlockEnable = 1;
  m_b->m_boardNumber = 0;
  ASSERT_TRUE(m_b->SetReference(3));
  ASSERT_TRUE(m_b->SetSDITransmitEnable(0, true));
  m_b->SetSyncSource(1, 64, 0);
  EXPECT_EQ(reference(), 3u);
  ASSERT_TRUE(m_b->SetSDITransmitEnable(0, false));
  m_b->SetSyncSource(1, 64, 0);
  EXPECT_EQ(reference(), 1u);
  // Input without a signal: the reference input, when it has one.
  m_dev->SetInputSignal(1, 0);
  m_dev->SetInputSignal(2, 0);
  m_b->SetSyncSource(1, 64, 0);
  EXPECT_EQ(reference(), 0u);
}

// The genlock choice by device, mode, input selection and source.
TEST_F(KonaBuffers, GenlockChoiceByDeviceModeAndSource)
{
  ASSERT_NO_FATAL_FAILURE(reopen({}));
  m_b->m_referenceSettleMs = 0;
  const NTV2DeviceID kona4 = m_b->m_deviceId;
  struct Row {
    const char* what;
    NTV2DeviceID id;
    int32_t nmos;
    ULWord mode;
    uint32_t input, enable, source;
    ULWord before, want;
    ULWord corvidBits;   // bits 4-5 of register 95 after
  } rows[] = {
      {"off in playback: free run", kona4, 0, NTV2_MODE_DISPLAY, 0x100, 0, 64, 1, 3, 0},
      {"off in capture: unchanged", kona4, 0, NTV2_MODE_CAPTURE, 0x100, 0, 64, 1, 1, 0},
      {"PTP with the override", kona4, 1, NTV2_MODE_DISPLAY, 0x100, 1, 256, 3, 12, 0},
      {"PTP without it", kona4, 0, NTV2_MODE_DISPLAY, 0x100, 1, 256, 3, 3, 0},
      {"HDMI with a signal: SDI In 2", kona4, 0, NTV2_MODE_DISPLAY, 0x100000, 1, 64, 3, 2, 0},
      {"analog on an Io4K: Analog In", DEVICE_ID_IO4K, 0, NTV2_MODE_DISPLAY, 0, 1, 64, 3, 4, 0},
      {"Corvid: free run and its reference bits", DEVICE_ID_CORVID24, 0, NTV2_MODE_DISPLAY, 0x100, 0, 1, 1, 3, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(m_b->WriteRegister(95, 0, 0x30u, 4));
    ASSERT_TRUE(m_b->SetReference(r.before));
    ASSERT_TRUE(m_b->SetMode(m_b->m_channel, r.mode));
    m_b->m_deviceId = r.id;
    m_aja->m_nmosOverride = r.nmos;
    m_aja->m_videoInputCurrent = r.input;
    m_b->m_genlockSource = 64;
    m_b->SetSyncSource(r.enable, r.source, 0);
    m_b->m_deviceId = kona4;
    EXPECT_EQ(reference(), r.want);
    ULWord bits = 9;
    ASSERT_TRUE(m_b->ReadRegister(95, bits, 0x30u, 4));
    EXPECT_EQ(bits, r.corvidBits);
  }
  m_aja->m_nmosOverride = 0;
}

// A card that reports its inputs in its own video formats: the format
// description names the signal the format maps to.
TEST_F(KonaBuffers, InputFormatsInTheCardsNumbersAreMapped)
{
  auto describe = [&](uint32_t input) {
    m_dev->SetInputSignal(1, input);
    MEDIACMD c;
    initMediaCmd(&c, 14);
    c.flags = 0xA80 | 0x100;
    c.item = 60003;
    c.value = -1;
    avSetMode(&m_h, &c);
    return std::string(reinterpret_cast<const char*>(c.data));
  };
  struct Row {
    uint32_t kit, code;
  } rows[] = {{10, 0x2380B219u}, {22, 0x22109019u}, {33, 0x11A04219u}, {300, 0x2640F032u}};
  for (const Row& r : rows) {
    EXPECT_EQ(describe(r.kit), describe(r.code)) << r.kit;
    EXPECT_NE(describe(r.kit), describe(0)) << r.kit;
  }
  // A format the table does not hold names the channel's own signal.
  EXPECT_EQ(describe(31), describe(0));
}

// With no signal format set, the open takes the input's and stores its code.
TEST_F(KonaBuffers, AnOpenWithoutASignalFormatStoresTheInputsCode)
{
  struct Row {
    uint32_t input, code;
  } rows[] = {{10, 0x2380B219u}, {0x1380B21Du, 0x1380B21Du}};
  for (const Row& r : rows) {
    if (m_h) avClose(&m_h);
    m_dev->SetInputSignal(1, r.input);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0xFFFFFFFFu);
    m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    CAjaKona* a = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_signalFormat, r.code) << r.input;
    uint32_t stored = 0;
    EXPECT_TRUE(getDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", &stored));
    EXPECT_EQ(stored, r.code) << r.input;
  }
}
