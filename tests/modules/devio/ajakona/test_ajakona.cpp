// The AJA back-end through avOpen/avGetInfo with simulated cards.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "deviocodec.h"
#include "deviomode.h"
#include "fakeboard.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "konaboard.h"
#include "kvlist.h"
#include "kvos.h"
#include "toolrun.h"
#include "vclock.h"

using namespace boardsim;


// Every test of this program follows the boards' calls.
[[maybe_unused]] static const bool kHooksOn = (CKonaBoard::HookLog::enabled = true);

namespace {

const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

class AjaTest : public AjaStoreTest {
protected:
  static int addCard(uint32_t model, uint64_t serial, uint32_t driverMajor = 17,
                     std::map<std::string, int64_t> features = {})
  {
    DeviceDesc s;
    s.features = std::move(features);
    s.modelId = model;
    s.serial = serial;
    s.driver[0] = driverMajor;
    s.driver[1] = 5;
    s.driver[3] = 898;
    s.sdiInputs = s.sdiOutputs = 4;
    return BoardSimAdd(s);
  }

  // The AJA board behind a handle; null when the handle is not one.
  static CAjaKona* aja(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_AJA) return nullptr;
    return dynamic_cast<CAjaKona*>(h->videoBoards[0]);
  }

  static AvHandle* open(uint32_t board) { return avOpen(1, 0, board, nullptr, nullptr, 0, nullptr); }
  static void close(AvHandle*& h)
  {
    if (h) avClose(&h);
    h = nullptr;
  }

  // The signal format, compression and bit depth the next open asks for.
  static void request(uint32_t code, uint32_t compression, uint32_t bits)
  {
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", code);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", compression);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", bits);
  }

  // Board 0 opened, its AJA board and the picture it describes; closed when
  // it goes, so a failed assertion leaves no handle open.
  struct Opened {
    AvHandle* h = nullptr;
    CAjaKona* a = nullptr;
    XJQVIDEO v{};
    Opened() = default;
    Opened(const Opened&) = delete;
    ~Opened() { close(h); }
  };
  // False when the board is not an AJA one or describes no picture.
  static bool openBoard(Opened* o)
  {
    o->h = open(0);
    o->a = aja(o->h);
    return o->a && avGetInfo(&o->h, 1, 1, &o->v) == 0;
  }
};

TEST_F(AjaTest, NoCardWithoutSimulatedDevices)
{
  LogCapture log;
  CAjaKona k(0);
  EXPECT_EQ(k.Open(1, 0, 0, nullptr), -1);
  EXPECT_EQ(k.GetBoardCount(), 0u);
  EXPECT_EQ(log.count("No AJA video devices found"), 1u);
  AvHandle* h = open(0);
  EXPECT_EQ(aja(h), nullptr);
  close(h);
}

TEST_F(AjaTest, DevicesInSerialOrderAndChannelsAsBoards)
{
  const int k4 = addCard(DEVICE_ID_KONA4, 2);
  const int k1 = addCard(DEVICE_ID_KONA1, 1);  // the driver lists it second
  setDword(kUnc, "UseBothBoardChannels", 1);
  AvHandle* h[6] = {};
  struct Want {
    int device;
    uint32_t channelNumber;
  } want[5] = {{k1, 0}, {k4, 1}, {k4, 2}, {k4, 3}, {k4, 4}};
  for (uint32_t b = 0; b < 5; ++b) {
    h[b] = open(b);
    CAjaKona* a = aja(h[b]);
    ASSERT_NE(a, nullptr) << "board " << b;
    CKonaBoard* kb = a->Board(0);
    ASSERT_NE(kb, nullptr);
    auto dev = BoardSimDevice(Kit::Aja, unsigned(want[b].device));
    EXPECT_EQ(kb->GetDeviceID(), dev->Desc().modelId) << "board " << b;
    EXPECT_EQ(kb->m_channelNumber, want[b].channelNumber) << "board " << b;
    EXPECT_EQ(kb->m_channel, want[b].channelNumber ? want[b].channelNumber - 1 : 0);
  }
  // Found once: one scan opened each device a single time for its identity.
  EXPECT_EQ(g_ajaShared.m_entryCount, 5u);
  EXPECT_EQ(g_ajaShared.m_deviceCount, 2u);
  // Every device is claimed for this process under the back-end's code.
  for (int d : {k4, k1}) {
    uint32_t code = 0, pid = 0;
    auto dev = BoardSimDevice(Kit::Aja, unsigned(d));
    dev->Read(kVRegApplicationCode, &code);
    dev->Read(kVRegApplicationPID, &pid);
    EXPECT_EQ(code, kAjaAppCode);
    EXPECT_EQ(pid, uint32_t(getpid()));
  }
  {
    LogCapture log;
    CAjaKona past(5);
    EXPECT_EQ(past.Open(1, 0, 5, nullptr), -1);  // every entry is taken
    EXPECT_EQ(log.count("Kona: All boards used."), 1u);
  }
  for (auto& x : h) close(x);

  // A reopen finds the same hardware: board 2 is the KONA4's second channel.
  AvHandle* again = open(2);
  ASSERT_NE(aja(again), nullptr);
  EXPECT_EQ(aja(again)->Board(0)->GetDeviceID(), DEVICE_ID_KONA4);
  EXPECT_EQ(aja(again)->Board(0)->m_channelNumber, 2u);
  close(again);
}

TEST_F(AjaTest, BoardNumbersPastTheEntriesFail)
{
  addCard(DEVICE_ID_KONA1, 1);
  {
    LogCapture log;
    CAjaKona k(16);
    EXPECT_EQ(k.Open(1, 0, 16, nullptr), -1);
    EXPECT_EQ(log.count("No compatible Aja boards found (16) opened 0"), 1u);
  }
  {
    LogCapture log;
    CAjaKona k(3);
    EXPECT_EQ(k.Open(1, 0, 3, nullptr), -1);
    EXPECT_EQ(log.count("No compatible Aja boards found (3) opened 0"), 1u);
  }
  {
    LogCapture log;
    g_devioSettings.skipBoards = 1;
    CAjaKona k(0);
    EXPECT_EQ(k.Open(1, 0, 0, nullptr), -1);
    EXPECT_EQ(log.count("Kona: All boards used."), 1u);
    g_devioSettings.skipBoards = 0;
  }
}

// IP devices: the NMOS override applies the network settings first, and the
// PTP lock logged is that of the board's own device, not of the first one the
// driver lists.
TEST_F(AjaTest, IpDevicesConfigureTheirNetworkAndLogTheirOwnPtpLock)
{
  struct Row {
    int64_t state;  // -1: the device has no PTP status
    uint32_t nmos;
    bool refuse;
    const char* line;  // nullptr: no PTP line
    bool opens;
  } rows[] = {
      {0, 0, false, "PTP lock 00-11-22-33-44-55-66-77 88-99-AA-BB-CC-DD-EE-FF 0 no ptp", true},
      {1, 0, false, "PTP lock 00-11-22-33-44-55-66-77 88-99-AA-BB-CC-DD-EE-FF 1 ptp error", true},
      {2, 0, false, "PTP lock 00-11-22-33-44-55-66-77 88-99-AA-BB-CC-DD-EE-FF 2 ptp not locked", true},
      {3, 0, false, "PTP lock 00-11-22-33-44-55-66-77 88-99-AA-BB-CC-DD-EE-FF 3 ptp locking", true},
      {4, 1, false, "PTP lock 00-11-22-33-44-55-66-77 88-99-AA-BB-CC-DD-EE-FF 4 ptp locked", true},
      {7, 0, false, "PTP lock 00-11-22-33-44-55-66-77 88-99-AA-BB-CC-DD-EE-FF 7 ", true},
      {-1, 0, false, nullptr, true},
      // A refused network set-up is logged; the board still opens.
      {4, 1, true, "SetNetworkConfiguration: device 1 (open) Top FAILED: ", true},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(DEVICE_ID_KONA1, 1);  // listed first: index 0
    DeviceDesc d;
    d.modelId = DEVICE_ID_KONAIP_2110;
    d.serial = 2;
    d.driver[0] = 17;
    d.driver[1] = 5;
    d.sdiInputs = d.sdiOutputs = 2;
    if (r.state >= 0) {
      d.features["ptp.state"] = r.state;
      d.features["ptp.grandmaster"] = 0x0011223344556677ll;
      d.features["ptp.master"] = int64_t(0x8899AABBCCDDEEFFull);
    }
    if (r.refuse) d.features["fail.SetNetworkConfiguration"] = 1;
    auto ip = BoardSimDevice(Kit::Aja, unsigned(BoardSimAdd(d)));
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "nmosoverride", r.nmos);
    setString("XJQ\\Internal0\\IpConfig", "SfpTopIPAddress", "192.168.10.5");
    setDword("XJQ\\Internal0\\IpConfig", "ClockDomain", 127);
    const std::string what = "state " + std::to_string(r.state) + " nmos " + std::to_string(r.nmos);
    LogCapture log;
    AvHandle* h = open(1);
    CAjaKona* a = aja(h);
    EXPECT_EQ(a != nullptr, r.opens) << what;
    // With the override, the network set-up logs the lock once more.
    EXPECT_EQ(log.count("PTP lock "), r.state < 0 ? 0u : r.nmos ? 2u : 1u) << what;
    if (r.line) {
      EXPECT_EQ(log.count(r.line), 1u) << what << "\n" << log.text();
    }
    EXPECT_EQ(ip->CountCalls("SetNetworkConfiguration 0"), r.nmos ? 1 : 0) << what;
    if (r.nmos) {
      EXPECT_EQ(log.count("PTP lock 00112233 44556677 127 ptp locked"), 1u) << what << log.text();
    }
    if (a) {
      EXPECT_EQ(a->Board(0)->GetDeviceID(), DEVICE_ID_KONAIP_2110) << what;
      const auto& hk = a->Board(0)->m_hooks;
      EXPECT_EQ(std::count(hk.begin(), hk.end(), "ConfigureIpNetwork 1 0"), r.nmos ? 1 : 0) << what;
    }
    close(h);
  }
  // A device that is not an IP device is never asked.
  BoardSimReset();
  AjaRegistryReset();
  auto k1 = BoardSimDevice(Kit::Aja, unsigned(addCard(DEVICE_ID_KONA1, 1)));
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "nmosoverride", 1);
  AvHandle* h = open(0);
  ASSERT_NE(aja(h), nullptr);
  EXPECT_EQ(k1->CountCalls("GetPTPStatus"), 0);
  EXPECT_EQ(k1->CountCalls("SetNetworkConfiguration"), 0);
  close(h);
}

// What the board open leaves on the card: digital outputs and dual link,
// 64-bit transfers, the channel control bits, the timecode source; and what
// it leaves in the owner by device.
TEST_F(AjaTest, OpenSetsOutputsTransfersAndTimecodeSourceByDevice)
{
  struct Row {
    uint32_t model, compression, alpha, force64, ltcFromRef, dmaBefore;
    uint32_t out1, out2, inputSelect, dualOut, dmaAfter;
    size_t force64Log, is64Log;
    uint32_t ltcOnRef;
  } rows[] = {
      // Uncompressed 10-bit RGB as dual-link 4:4:4 on a multi-channel board.
      {DEVICE_ID_KONA4, 0x40000000u, 4, 0, 0, 0x30, 2, 2, 5, 1, 0x30, 1, 1, 0},
      // A compressed kind, or no dual-link source: two single links.
      {DEVICE_ID_KONA4, 0, 4, 0, 0, 0x20, 0, 1, 0, 0, 0x20, 0, 1, 0},
      {DEVICE_ID_KONA4, 0x40000000u, 1, 1, 1, 0x20, 0, 1, 0, 0, 0x30, 0, 0, 1},
      {DEVICE_ID_KONA3G, 0x40000000u, 4, 1, 0, 0, 2, 2, 5, 1, 0x10, 0, 0, 1},
      // No partner channel for a second link.
      {DEVICE_ID_KONA1, 0x40000000u, 4, 1, 0, 0, 0, 1, 0, 0, 0x10, 0, 0, 1},
      // Forcing 64 bits only on the devices that have them.
      {DEVICE_ID_CORVIDHBR, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
      {DEVICE_ID_KONA1, 0, 0, 0, 0, 0x10, 0, 1, 0, 0, 0x10, 1, 0, 1},
      // Large frames, and with them 64 bits, by their own device list.
      {DEVICE_ID_IO4KUFC, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0x10, 0, 0, 1},
      {DEVICE_ID_KONAIP_2110_RGB12, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    auto dev = BoardSimDevice(Kit::Aja, unsigned(addCard(r.model, 1)));
    dev->Write(kRegDMAControl, r.dmaBefore);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", r.compression ? r.compression : 0x1000000u);
    setDword(kUnc, "AlphaChromaSource", r.alpha ? r.alpha : 1);
    setDword(kUnc, "Force64", r.force64);
    setDword(kUnc, "LTCForceFromRef", r.ltcFromRef);
    const std::string what = std::to_string(r.model) + " " + std::to_string(r.compression) + " " +
                             std::to_string(r.alpha) + " " + std::to_string(r.force64);
    LogCapture log;
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << what;
    auto reg = [&](uint32_t n) {
      uint32_t v = 0xDEAD;
      dev->Read(n, &v);
      return v;
    };
    EXPECT_EQ(reg(kVRegDigitalOutput1Select), r.out1) << what;
    EXPECT_EQ(reg(kVRegDigitalOutput2Select), r.out2) << what;
    EXPECT_EQ(reg(kVRegInputSelect), r.inputSelect) << what;
    EXPECT_EQ(dev->CountCalls("SetDualLinkOutputEnable 1"), int(r.dualOut)) << what;
    EXPECT_EQ(dev->CountCalls("SetDualLinkInputEnable 1"), 0) << what;
    EXPECT_EQ(reg(kRegCh1Control) >> 31, 0u) << what;
    // Colour correction cleared on the channel, and on its pair partner
    // where the board has one.
    EXPECT_EQ(dev->CountCalls("SetColorCorrectionOutputBank 0 0"), 2) << what;
    EXPECT_EQ(dev->CountCalls("SetColorCorrectionOutputBank 1 0"),
              r.model == DEVICE_ID_KONA1 || r.model == DEVICE_ID_CORVIDHBR || r.model == DEVICE_ID_KONAIP_2110_RGB12
                  ? 0
                  : 2)
        << what;
    EXPECT_EQ(reg(kRegDMAControl), r.dmaAfter) << what;
    EXPECT_EQ(log.count("STATUS(DecIOKonaB): AJA-Force64 "), r.force64Log) << what;
    EXPECT_EQ(log.count("STATUS(DecIOKonaB): AJA-Is64 "), r.is64Log) << what;
    // Output 1 selected: bits 11 and 9 of the channel's audio control.
    EXPECT_EQ(reg(kRegAud1Control) & 0xA00u, 0xA00u) << what;
    EXPECT_EQ(a->Board(0)->m_outputSelect, 1u) << what;
    // The owner's timecode source starts as LTC: RP188 off (254), LTC from
    // the reference connector where the device has one LTC input or the
    // setting asks for it.
    EXPECT_EQ(reg(kVRegRP188SourceSelect), 254u) << what;
    EXPECT_EQ(reg(kVRegLTCOnReference), r.ltcOnRef) << what;
    close(h);
  }

  // By device: the IP video type (stored) and no blanking lines on IP
  // devices; the HDMI board's input defaults to its first HDMI input.
  struct Dev {
    uint32_t model, videoType;
    bool typeStored;
    uint32_t vbEnabled, videoInput;
  } devs[] = {
      {DEVICE_ID_KONAIP_2110, 1, true, 0, 256},
      {DEVICE_ID_KONAIP_2022, 2, false, 0, 256},
      {DEVICE_ID_KONAIP_2TX_1SFP_J2K, 8, false, 0, 256},
      {DEVICE_ID_KONAHDMI, 0, false, 1, 0x100000},
      {DEVICE_ID_KONA4, 0, false, 1, 256},
  };
  for (const Dev& d : devs) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(d.model, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
    setDword(KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", 256);
    setDword(KVCFG_XJQ_INTERNAL0, "VideoType", 0);
    // The close stores the IP settings with the video type the board found:
    // each row starts from none.
    setDword(KVCFG_XJQ_INTERNAL0 "\\" KVCFG_IPCONFIG_BRANCH, "VideoType", 0);
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << d.model;
    EXPECT_EQ(a->m_ipVideoType, d.videoType) << d.model;
    uint32_t stored = 0;
    EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "VideoType", &stored, 0) == 0 && stored == 1,
              d.typeStored)
        << d.model;
    EXPECT_EQ(a->m_vbEnabled, d.vbEnabled) << d.model;
    EXPECT_EQ(a->m_videoInputCurrent, d.videoInput) << d.model;
    uint32_t input = 0;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", &input, 0), 0);
    EXPECT_EQ(input, d.videoInput) << d.model;
    close(h);
  }
}

TEST_F(AjaTest, SettingsDefaultsAndClampsWrittenToTheStore)
{
  LUMRIX_NEED_TOOLS("xmllint");
  addCard(DEVICE_ID_KONA4, 7);
  setDword(kUnc, "MaxFramesQueue", 500);
  setDword(kUnc, "AudioSyncTolerance", 500);
  setDword(kUnc, "VerticalOffset", 5000);
  setDword(kUnc, "BoardTallLines1080", 1113);
  setDword(kUnc, "HD2K_Y_Offset", 1000);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 28);
  setDword(kUnc, "LimitSDI", 7);
  AvHandle* h = open(0);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  CKonaBoard* b = a->Board(0);
  EXPECT_EQ(b->m_maxFramesQueue, 200u);
  EXPECT_EQ(b->m_audioSyncTolerance, 1000u);
  EXPECT_EQ(b->m_verticalOffset, 2048u);
  EXPECT_EQ(b->m_tallLines1080, 1112u);
  EXPECT_EQ(a->HD2K_Y_Offset, 476u);
  EXPECT_EQ(b->m_limitSdi, 1u);
  EXPECT_EQ(b->m_videoLimiting, uint32_t(NTV2_VIDEOLIMITING_LEGALSDI));
  close(h);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  const std::string file = m_dir + "/config.xml";
  ASSERT_FALSE(lumrixtest::slurp(file).empty());
  auto value = [&](const std::string& key, const std::string& name) {
    return lumrixtest::run(std::string("xmllint --xpath 'string(") + "//Key[@name=\"" + key + "\"]/Value[@name=\"" +
                           name + "\"]/@value)' '" + file + "' 2>/dev/null");
  };
  struct Row {
    const char* key;
    const char* name;
    const char* want;
  } rows[] = {
      {"XJQUNC", "MaxCheckBoards", "16"},      {"XJQUNC", "UseBothBoardChannels", "0"},
      {"XJQUNC", "MultiBoardSyncTimeout", "200"}, {"XJQUNC", "EnableHighDef", "1"},
      {"XJQUNC", "HD2K_X_Offset", "64"},        {"XJQUNC", "AllowAJASharing", ""},
      {"XJQUNC", "UseFieldDup", ""},             {"XJQUNC", "AudioDMAChannel", "1"},
      {"XJQUNC", "RecordFrameDelay", "0"},      {"XJQUNC", "ForceHDMIProtocol", "0"},
      {"Internal0", "UseFieldDup", "1"},        {"Internal0", "AudioBits", "16"},
      {"Internal0", "Bits", "8"},               {"Internal0", "Compression", "16777216"},
      {"XJQUNC", "MaxFramesQueue", "500"},      {"XJQUNC", "AllowRetailMode", "0"},
  };
  for (const Row& r : rows) EXPECT_EQ(value(r.key, r.name), r.want) << r.key << "\\" << r.name;
}

struct Probe {
  int width = 0, height = 0;
  double rate = 0;
};

// ffprobe's picture size and rate of an ffmpeg testsrc2 clip.
Probe probeClip(const std::string& dir, uint32_t w, uint32_t h, uint32_t rate, uint32_t scale)
{
  const std::string clip = dir + "/clip.nut";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                           std::to_string(h) + ":rate=" + std::to_string(rate) + "/" + std::to_string(scale) +
                           " -frames:v 1 -pix_fmt gray -c:v rawvideo '" + clip + "' 2>&1";
  Probe p;
  if (!lumrixtest::run(make).empty()) return p;
  const std::string out = lumrixtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate "
                                          "-of default=nw=1 '" + clip + "'");
  unsigned num = 0, den = 1;
  sscanf(out.c_str(), "width=%d\nheight=%d\nr_frame_rate=%u/%u", &p.width, &p.height, &num, &den);
  p.rate = den ? double(num) / den : 0;
  unlink(clip.c_str());
  return p;
}

TEST_F(AjaTest, EverySignalFormatGivesTheTablesPictureAndRate)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  addCard(DEVICE_ID_KONA4, 3);
  size_t n = 0;
  const KonaSignalRow* table = KonaSignalTable(&n);
  ASSERT_EQ(n, 102u);
  // One clip per picture size (at 25 fps) and one small clip per rate.
  std::map<std::pair<uint32_t, uint32_t>, Probe> sizes;
  std::map<std::pair<uint32_t, uint32_t>, Probe> rates;
  std::set<uint32_t> codes;
  for (size_t i = 0; i < n; ++i) {
    const KonaSignalRow& r = table[i];
    EXPECT_TRUE(codes.insert(r.code).second) << std::hex << r.code;
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", r.code);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", 0x1000000u);
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << std::hex << r.code;
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0u);
    // Film-scan rows (H) turn the request into 10-bit 4:4:4, the rest keep it.
    const uint32_t height = (r.family == 'A' && g_devioSettings.ntscIs480 && r.height == 486) ? 480 : r.height;
    EXPECT_EQ(uint32_t(v.bmi.width), r.width) << std::hex << r.code;
    EXPECT_EQ(uint32_t(v.bmi.height), height) << std::hex << r.code;
    EXPECT_EQ(v.frame.right - v.frame.left, int32_t(r.width));
    EXPECT_EQ(uint32_t(v.frame.top), r.top) << std::hex << r.code;
    ASSERT_NE(v.scale, 0u);
    const double fps = double(v.rate) / v.scale;
    EXPECT_NEAR(double(a->m_sys.framePeriodUs), 1e6 / fps, 1.0) << std::hex << r.code;
    ULWord fmt = 0;
    EXPECT_TRUE(a->Board(0)->GetVideoFormat(fmt, a->Board(0)->m_channel));
    EXPECT_EQ(fmt, a->Board(0)->m_videoFormat);
    const auto size = std::make_pair(r.width, height);
    if (!sizes.count(size)) sizes[size] = probeClip(m_dir, r.width, height, 25, 1);
    const auto rate = std::make_pair(v.rate, v.scale);
    if (!rates.count(rate)) rates[rate] = probeClip(m_dir, 64, 64, v.rate, v.scale);
    EXPECT_EQ(sizes[size].width, v.bmi.width) << std::hex << r.code;
    EXPECT_EQ(sizes[size].height, v.bmi.height) << std::hex << r.code;
    EXPECT_NEAR(rates[rate].rate, fps, 0.001) << std::hex << r.code;
    close(h);
  }
}

TEST_F(AjaTest, V210LinesMatchFfmpegsFrames)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  addCard(DEVICE_ID_KONA4, 3);
  struct Row {
    uint32_t code, width;
  } rows[] = {{0x1120421Du, 720}, {0x2210903Cu, 1280}, {0x2380B219u, 1920}, {0x26410018u, 4096}, {0x2640F019u, 3840}};
  for (const Row& r : rows) {
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", r.code);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    AvHandle* h = open(0);
    ASSERT_NE(aja(h), nullptr);
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0u);
    EXPECT_EQ(v.bmi.compression, 0x76323130u);  // 'v210'
    const std::string frame = lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(r.width) +
                                                   "x16 -frames:v 1 -c:v v210 -f rawvideo -");
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(v.bytesPerLine, frame.size() / 16) << r.width;
    EXPECT_EQ(v.bmi.sizeImage, v.bytesPerLine * uint32_t(v.bmi.height));
    close(h);
  }
  EXPECT_EQ((1920u + 47) / 48 * 128, 5120u);
  EXPECT_EQ((4096u + 47) / 48 * 128, 11008u);
}

TEST_F(AjaTest, AStreamHeldByALiveProcessIsNeverTaken)
{
  const int d = addCard(DEVICE_ID_KONA4, 9);
  auto dev = BoardSimDevice(Kit::Aja, unsigned(d));
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    pause();
    _exit(0);
  }
  dev->Write(kVRegApplicationCode, kAjaAppCode);
  dev->Write(kVRegApplicationPID, uint32_t(other));
  dev->Write(kVRegEveryFrameTaskFilter, 1);
  {
    LogCapture log;
    AvHandle* h = open(0);
    EXPECT_EQ(aja(h), nullptr);
    close(h);
    EXPECT_GE(log.count("AJA Board is in use by"), 1u);
    char line[80];
    snprintf(line, sizeof line, "Video Device Not Aquired QZXW pid %08X", unsigned(other));
    EXPECT_EQ(log.count(line), 1u);
    snprintf(line, sizeof line, "Streaming Application Not Aquired in use by 515A5857 %d", int(other));
    EXPECT_EQ(log.count(line), 1u);
  }
  uint32_t v = 0;
  dev->Read(kVRegApplicationPID, &v);
  EXPECT_EQ(v, uint32_t(other));
  dev->Read(kVRegEveryFrameTaskFilter, &v);
  EXPECT_EQ(v, 1u);  // task mode of the holder's device untouched
  EXPECT_EQ(dev->CountCalls("SetEveryFrameServices"), 0);
  EXPECT_EQ(dev->CountCalls("SetSuspendHostAudio"), 0);  // and its host audio

  kill(other, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  AvHandle* h = open(0);
  ASSERT_NE(aja(h), nullptr);
  dev->Read(kVRegApplicationPID, &v);
  EXPECT_EQ(v, uint32_t(getpid()));
  dev->Read(kVRegEveryFrameTaskFilter, &v);
  EXPECT_EQ(v, 2u);
  {
    // The release names the holder before and after, beside our own pid.
    LogCapture log;
    close(h);
    char line[96];
    snprintf(line, sizeof line, "Streaming Application is 515A5857 %d this %d", int(getpid()), int(getpid()));
    EXPECT_EQ(log.count(line), 1u);
    snprintf(line, sizeof line, "Streaming Application is 00000000 0 this %d", int(getpid()));
    EXPECT_EQ(log.count(line), 1u);
  }
  dev->Read(kVRegEveryFrameTaskFilter, &v);
  EXPECT_EQ(v, 1u);  // restored at the last board
  dev->Read(kVRegApplicationCode, &v);
  EXPECT_EQ(v, 0u);  // released
}

TEST_F(AjaTest, ADeviceVanishingDuringOpenFailsCleanly)
{
  const int d = addCard(DEVICE_ID_KONA4, 4);
  auto dev = BoardSimDevice(Kit::Aja, unsigned(d));
  // Pull the card after a growing number of calls into the open.
  int failures = 0;
  for (int after : {1, 2, 3, 5, 8, 13, 21, 34, 55}) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(DEVICE_ID_KONA4, 4);
    dev = BoardSimDevice(Kit::Aja, 0);
    dev->VanishAfterCalls(after);
    AvHandle* h = open(0);
    if (!aja(h)) ++failures;
    close(h);
  }
  EXPECT_GT(failures, 0);
  // A device that vanished before the open: no board.
  BoardSimReset();
  AjaRegistryReset();
  addCard(DEVICE_ID_KONA4, 4);
  BoardSimDevice(Kit::Aja, 0)->Vanish();
  AvHandle* h = open(0);
  EXPECT_EQ(aja(h), nullptr);
  close(h);
}

TEST_F(AjaTest, MoreThanSeventeenEntriesAreBounded)
{
  LogCapture log;
  setDword(kUnc, "UseBothBoardChannels", 1);
  for (uint64_t s = 1; s <= 5; ++s) addCard(DEVICE_ID_KONA4, s);
  AvHandle* h = open(0);
  ASSERT_NE(aja(h), nullptr);
  EXPECT_EQ(g_ajaShared.m_entryCount, 16u);
  EXPECT_EQ(g_ajaShared.m_deviceCount, 4u);
  EXPECT_EQ(log.count("more than 17 AJA device entries"), 1u);
  close(h);
}

TEST_F(AjaTest, AFailureInTheChannelLoopClosesTheBoardsOfThatCall)
{
  addCard(DEVICE_ID_KONA1, 1);
  addCard(DEVICE_ID_KONA1, 2);
  setDword(kUnc, "BoardsPerChannel", 3);
  {
    LogCapture log;
    CAjaKona k(0);
    EXPECT_EQ(k.Open(0x7, 0, 0, nullptr), -1);  // a third channel has no entry
    EXPECT_EQ(log.count("No compatible Aja boards found (2) opened 0"), 1u);
    for (uint32_t e = 0; e < kAjaMaxEntries; ++e) EXPECT_EQ(g_ajaShared.m_inUse[e], 0) << "entry " << e;
    EXPECT_EQ(KonaBoardStreamCount(), 0);
  }
  CAjaKona k(0);
  ASSERT_EQ(k.Open(0x3, 0, 0, nullptr), 0);
  EXPECT_EQ(k.m_boardsOpened, 2u);
  ASSERT_NE(k.Board(1), nullptr);
  ULWord64 s0 = 0, s1 = 0;
  k.Board(0)->GetSerialNumber(s0);
  k.Board(1)->GetSerialNumber(s1);
  EXPECT_EQ(s0, 1u);
  EXPECT_EQ(s1, 2u);
  k.Close();
}

// Each channel of a four-channel card takes the embedded audio of its own
// SDI input into its own audio system; the AES BNC switch clears bit 26 of
// that system's control register only.
TEST_F(AjaTest, EachChannelsAudioSystemTakesItsOwnInput)
{
  struct Row {
    uint32_t board, aesBnc, embeddedIn;
  } rows[] = {{0, 0, 1}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}};
  const ULWord kSel[4] = {kRegAud1SourceSelect, kRegAud2SourceSelect, kRegAud3SourceSelect, kRegAud4SourceSelect};
  const ULWord kCtl[4] = {kRegAud1Control, kRegAud2Control, kRegAud3Control, kRegAud4Control};
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(DEVICE_ID_KONA4, 1);
    auto dev = BoardSimDevice(Kit::Aja, 0);
    for (ULWord c : kCtl) dev->Write(c, 1u << 26);
    setDword(kUnc, "UseBothBoardChannels", 1);
    setDword(kUnc, "EmbeddedAudioIn", r.embeddedIn);
    AvHandle* h = open(r.board);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << r.board;
    CKonaBoard* b = a->Board(0);
    const uint32_t ch = r.board;  // a lone card: board n is channel n
    ASSERT_EQ(b->m_channel, ch);
    a->AudioAesEbuBnc = r.aesBnc;  // a per-board setting; the audio item sets it too
    ASSERT_EQ(b->EnableAudChan(0xFFFF, 0x3), 0) << r.board;
    EXPECT_EQ(b->IsEmbeddedAudioIn(), r.embeddedIn != 0) << r.board;
    for (uint32_t s = 0; s < 4; ++s) {
      uint32_t sel = 0, ctl = 0;
      dev->Read(kSel[s], &sel);
      dev->Read(kCtl[s], &ctl);
      if (s == ch) {
        EXPECT_EQ(sel & 7, 1u) << r.board;
        EXPECT_EQ((sel >> 16) & 1, ch & 1) << r.board;
        EXPECT_EQ((sel >> 23) & 1, (ch >> 1) & 1) << r.board;
      }
      EXPECT_EQ((ctl >> 26) & 1, s == ch && r.aesBnc ? 0u : 1u) << r.board << " system " << s;
    }
    close(h);
  }
}

// A model the kit no longer supports cannot carry 24-bit pictures: the open
// takes 32 bits instead; supported models and other depths keep theirs.
TEST_F(AjaTest, UnsupportedModelsSwitchTwentyFourBitsToThirtyTwo)
{
  struct Row {
    int64_t unsupported;
    uint32_t bits;
    size_t switched;  // log lines
  } rows[] = {{1, 24, 1}, {0, 24, 0}, {1, 10, 0}};
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(DEVICE_ID_KONA4, 1, 17, {{"unsupported", r.unsupported}});
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", r.bits);
    const std::string what = std::to_string(r.unsupported) + " " + std::to_string(r.bits);
    LogCapture log;
    AvHandle* h = open(0);
    ASSERT_NE(aja(h), nullptr) << what;
    EXPECT_EQ(log.count("24 Bits not allowed switching to 32"), r.switched) << what;
    EXPECT_EQ(log.count("AJA Open driver 17.5.0.898"), 1u) << what;
    EXPECT_EQ(aja(h)->Board(0)->IsSupportedDevice(), r.unsupported == 0) << what;
    close(h);
  }
}

TEST_F(AjaTest, ChannelAudioSetUp)
{
  struct Row {
    uint32_t model;
    int32_t first, second;  // results of the two pair requests
    uint32_t mask;          // m_audioMask after both
    const char* log;
  } rows[] = {
      {DEVICE_ID_KONA4, 0, 0, 0xF, "Aja supports 16 channel audio"},
      {DEVICE_ID_KONAHDMI, 0, 0, 0xF, "Aja supports 8 channel audio"},
      // The masks are taken before the device's channel count refuses.
      {DEVICE_ID_TTAP, -1, -1, 0xF, "Board does not have 8 channel indicator"},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(r.model, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 24);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioInputCurrent", 4);
    LogCapture log;
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << std::hex << r.model;
    CKonaBoard* b = a->Board(0);
    b->m_audioMask = 0;
    EXPECT_EQ(b->EnableAudChan(0xFFFF, 0x3), r.first) << std::hex << r.model;
    EXPECT_EQ(b->EnableAudChan(0xFFFF, 0xC), r.second) << std::hex << r.model;
    EXPECT_EQ(b->m_audioMask, r.mask) << std::hex << r.model;
    EXPECT_GE(log.count(r.log), 1u) << r.log;
    // The saved input selection is replayed through the board's mode items.
    if (r.first == 0) {
      const std::vector<std::string> tail(b->m_hooks.end() - 2, b->m_hooks.end());
      EXPECT_EQ(tail, (std::vector<std::string>{"SetMode 200 4", "SetMode 201 0"}));
    }
    if (r.first == 0) {
      EXPECT_EQ(a->m_aud.wfx.blockAlign, 8);
      EXPECT_EQ(a->m_aud.wfx.bitsPerSample, 24);
      EXPECT_EQ(a->m_aud.wfx.avgBytesPerSec, 192000u);
      EXPECT_EQ(a->m_aud.suggestedBufferSize, 192000u / 25);
      EXPECT_STREQ(a->m_aud.name, "XJQ5000 Direct 48k");
      // 48 kHz at 25 frames a second: 1920 samples a frame, board and owner.
      EXPECT_EQ(b->m_sampleCadence.lastStep, 1920);
      EXPECT_EQ(b->m_sampleCadence.remainder, 0);
      EXPECT_EQ(a->m_audioCadence.lastStep, 1920);
      uint32_t sel = 0;
      BoardSimDevice(Kit::Aja, 0)->Read(kRegAud1SourceSelect, &sel);
      EXPECT_EQ(sel & 7, 1u);  // embedded audio of the channel's own input
    }
    // A mask that leaves the wanted pair out keeps the old channels only.
    b->m_audioMask = 0xF;
    b->EnableAudChan(0x3, 0xC);
    EXPECT_EQ(b->m_audioMask, 0x3u);
    close(h);
  }
}

} // namespace

namespace {

// One frame of ffmpeg's raw encode of a width x height picture.
std::string ffmpegFrame(uint32_t width, uint32_t height, const std::string& encode)
{
  return lumrixtest::runBytes("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + " -frames:v 1 " + encode + " -f rawvideo -");
}

constexpr uint32_t fcc(const char s[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint8_t(s[3]);
}

} // namespace

TEST_F(AjaTest, EachCompressionKindGivesItsFrameBufferAndFfmpegsFrameSize)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  addCard(DEVICE_ID_KONA4, 3);
  struct Row {
    uint32_t compression, bits, forceYuy2;
    uint32_t fbf;         // on the simulated card
    uint32_t fourcc;      // biCompression
    uint32_t bitsAfter;   // "Bits" as the owner keeps it
    uint32_t bytesPerPixel;
    const char* encode;   // the equivalent ffmpeg encode
    uint32_t frames;      // ffmpeg frames in one picture (2: stereo pair)
  } rows[] = {
      {0x100000, 32, 0, 3, 3, 32, 4, "-pix_fmt rgba", 1},             // RGBA, bit fields
      {0x200000, 24, 0, 12, 3, 24, 3, "-pix_fmt rgb24", 1},
      {32, 32, 0, 13, 0, 24, 3, "-pix_fmt bgr24", 1},                 // 32 is not in {24, 48}
      {32, 48, 0, 16, fcc("BG48"), 48, 6, "-pix_fmt rgb48le", 1},
      {0x800000, 48, 0, 2, 0, 32, 4, "-pix_fmt argb", 1},             // 48 is not in {32, 64}
      {0x400000, 32, 0, 6, 3, 32, 4, "-pix_fmt abgr", 1},
      {0x400000, 64, 0, 22, fcc("AR64"), 64, 8, "-pix_fmt rgba64le", 1},
      {0x40000, 48, 0, 16, fcc("BG48"), 48, 6, "-pix_fmt rgb48le", 1},
      {0x40000000, 30, 0, 7, fcc("L10R"), 30, 5, "-pix_fmt x2rgb10le", 1},
      {0x20005, 32, 0, 2, fcc("ap4h"), 32, 4, "-pix_fmt argb", 1},     // ProRes 4444 through the codec
      {0x1000000, 8, 0, 1, fcc("2vuy"), 8, 2, "-pix_fmt uyvy422", 1},
      {0x1000000, 8, 1, 5, 0x32595559u, 8, 2, "-pix_fmt yuyv422", 1},  // YUY2
      {8192, 10, 0, 0, fcc("v210"), 10, 6, "-c:v v210", 1},
      {0x80000, 10, 0, 8, fcc("Y10g"), 10, 6, "-c:v v210", 1},
      {0x10000000, 8, 0, 1, fcc("3d08"), 8, 2, "-pix_fmt uyvy422", 2},
      {0x10000000, 10, 0, 0, fcc("3d10"), 10, 6, "-c:v v210", 2},
      {0x20000000, 8, 0, 1, 0x30323449u, 8, 2, "-pix_fmt yuv420p", 1},  // I420
  };
  std::map<std::pair<std::string, uint32_t>, std::string> frames;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "compression 0x" << r.compression << std::dec << " bits " << r.bits);
    request(0x2380B219u, r.compression, r.bits);  // 1920x1080
    setDword(kUnc, "ForceYUY2", r.forceYuy2);
    setDword(kUnc, "UseBothBoardChannels", 0);
    Opened o;
    ASSERT_TRUE(openBoard(&o));
    auto& [h, a, v] = o;
    CKonaBoard* b = a->Board(0);
    ASSERT_NE(b, nullptr);
    ULWord fbf = 0xFFFF;
    ASSERT_TRUE(b->GetFrameBufferFormat(b->m_channel, fbf));
    EXPECT_EQ(fbf, r.fbf);
    EXPECT_EQ(v.bmi.compression, r.fourcc);
    EXPECT_EQ(a->m_bits, r.bitsAfter);
    EXPECT_EQ(b->m_bytesPerPixel, r.bytesPerPixel);
    const uint32_t width = uint32_t(v.bmi.width), height = uint32_t(std::abs(v.bmi.height));
    ASSERT_EQ(width, 1920u);
    std::string& frame = frames[{r.encode, height}];
    if (frame.empty()) frame = ffmpegFrame(width, height, r.encode);
    ASSERT_FALSE(frame.empty());
    const uint32_t luma = r.compression == 0x20000000 ? uint32_t(frame.size() * 2 / 3) : uint32_t(frame.size());
    EXPECT_EQ(v.bytesPerLine, luma / height);
    EXPECT_EQ(v.bmi.sizeImage, frame.size() * r.frames);
    EXPECT_EQ(b->m_pictureBytes, r.compression == 0x20000000 ? width * height * 2 : uint32_t(frame.size()));
    close(h);
  }
}

TEST_F(AjaTest, TenBitRgbGoesThroughTheCodecOnlyWhereTheDeviceNeedsIt)
{
  addCard(0x10378800u, 4);  // IoXT: software conversion at SD sizes
  struct Row {
    uint32_t code, fbf, viaCodec;
  } rows[] = {{0x1120421Du, 2, 1}, {0x2380B219u, 7, 0}};
  for (const Row& r : rows) {
    request(r.code, 0x40000000u, 30);
    AvHandle* h = open(0);
    ASSERT_NE(aja(h), nullptr);
    CKonaBoard* b = aja(h)->Board(0);
    ULWord fbf = 0xFFFF;
    ASSERT_TRUE(b->GetFrameBufferFormat(b->m_channel, fbf));
    EXPECT_EQ(fbf, r.fbf) << std::hex << r.code;
    EXPECT_EQ(b->m_rgbViaCodec, r.viaCodec);
    close(h);
  }
}

TEST_F(AjaTest, OutputTablesComeOnlyFromTheConfigurationFolder)
{
  addCard(DEVICE_ID_KONA4, 5);
  request(0x2380B219u, 0x40000000u, 30);
  setDword(kUnc, "DefaultLUTEnable", 1);
  // Three 1024-entry tables of 10-bit values; anything larger is no table.
  const std::string notTable(12288, '\x01');
  auto write = [&](const std::string& path, const std::string& bytes = std::string(12288, '\0')) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  // A table in the working folder is not one of ours.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string work = m_dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  write(work + "/Default.lut");
  write(work + "/default.lut");
  AvHandle* h = open(0);
  ASSERT_NE(aja(h), nullptr);
  EXPECT_EQ(aja(h)->Board(0)->m_lutLoads, std::vector<std::string>{""});
  close(h);
  // The configuration folder's table, under its exact name; one that is not
  // a table is refused.
  write(m_dir + "/Default.lut");
  write(m_dir + "/Default.fccp", notTable);
  h = open(0);
  ASSERT_NE(aja(h), nullptr);
  EXPECT_EQ(aja(h)->Board(0)->m_lutLoads, (std::vector<std::string>{"", m_dir + "/Default.lut"}));
  close(h);
  ASSERT_EQ(chdir(cwd), 0);
  for (const char* bad : {"../Default.lut", "/etc/passwd", "sub/Default.lut", "..", ""})
    EXPECT_EQ(KonaLutFilePath(bad), "") << bad;
  EXPECT_EQ(KonaLutFilePath("Default.lut"), m_dir + "/Default.lut");
}

TEST(KonaVpid, StandardAndVersionTexts)
{
  const std::pair<uint32_t, const char*> rows[] = {
      {0x00, "Unknown"},           {0x81, "Standard Definition"},       {0x82, "SD Dual Link?"},
      {0x8A, "1080 Dual Link 3G Level B"}, {0x8E, "720_Stereo_3Gb"},    {0x9B, "2160_Stereo_Quad_3Gb"},
      {0xA6, "UHDTV2_MultiLink_10Gb"},     {0xB5, "FT_2048x1556_3Gb"},  {0xCF, "1080_10_12_AFR_Single_12Gb"},
      {0xD2, "4320_QuadLink_12Gb"},        {0x80, ""},                  {0x9C, ""},
      {0xFF, ""},                  {0x100, ""},                         {0xA3, ""}};
  for (const auto& r : rows) EXPECT_EQ(VpidStandardText(r.first), r.second) << std::hex << r.first;
  EXPECT_EQ(VpidVersionText(0), "0");
  EXPECT_EQ(VpidVersionText(1), "1");
  EXPECT_EQ(VpidVersionText(2), "");
}

TEST_F(AjaTest, CodecKindsPickTheirCodeFrameBufferAndCodec)
{
  addCard(DEVICE_ID_KONA4, 6);
  struct Row {
    uint32_t compression, bits;
    uint32_t fourcc, handler, fbf, useCodec, bitsAfter, bitCount;
  } rows[] = {
      {0x8001, 10, fcc("AVd2"), fcc("AVd2"), 0, 1, 10, 8},
      {0x8007, 10, fcc("dnrA"), fcc("dnrA"), 0, 1, 10, 10},
      {0x10000, 8, fcc("ai12"), fcc("ai12"), 0, 1, 10, 24},          // 1080 progressive at 25
      {0x20003, 10, fcc("apch"), fcc("apch"), 0, 1, 10, 24},
      {64, 10, fcc("HDSR"), fcc("HDSR"), 0, 1, 10, 16},
      {4, 12, fcc("2vuy"), fcc("avc1"), 1, 0, 8, 16},                // 12 bits is not an AVC depth
      {1, 8, fcc("2vuy"), fcc("hvc1"), 1, 0, 8, 16},
      {16, 12, fcc("jxym"), fcc("jxym"), 0, 1, 10, 16},              // no requested code: 10-bit 4:2:2
      {4096, 10, 0x44484643u, 0x44484643u, 0, 1, 10, 24},           // 'CFHD'
      {0x2000000, 8, 0x32767561u, 0x32767561u, 1, 0, 8, 16},         // 'auv2', 4:2:2 with alpha
      {0x2000000, 10, fcc("v21a"), fcc("v21a"), 0, 0, 10, 16},
      {0x10000000, 12, 0x33644742u, 0x33644742u, 0, 1, 12, 12},      // 'BGd3', 12-bit stereo raw
      {4096, 12, 0x44484643u, 0x44484643u, 0, 1, 12, 12},           // CineForm 12-bit raw
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "compression 0x" << r.compression << std::dec << " bits " << r.bits);
    request(0x2380B219u, r.compression, r.bits);
    Opened o;
    ASSERT_TRUE(openBoard(&o));
    auto& [h, a, v] = o;
    CKonaBoard* b = a->Board(0);
    ULWord fbf = 0xFFFF;
    ASSERT_TRUE(b->GetFrameBufferFormat(b->m_channel, fbf));
    EXPECT_EQ(v.bmi.compression, r.fourcc);
    EXPECT_EQ(v.fccHandler, r.handler);
    EXPECT_EQ(fbf, r.fbf);
    EXPECT_EQ(b->m_useCodec, r.useCodec);
    EXPECT_EQ(a->m_bits, r.bitsAfter);
    EXPECT_EQ(v.bmi.bitCount, r.bitCount);
    if (r.fourcc == fcc("v21a")) {  // the v210 picture and half as much again for the 10-bit alpha
      EXPECT_EQ(v.bmi.sizeImage, 5120u * uint32_t(std::abs(v.bmi.height)) * 3 / 2);
    }
    close(h);
  }
}

TEST_F(AjaTest, CodecFrameLayoutsFollowTheChannelsLines)
{
  addCard(DEVICE_ID_KONA4, 7);
  struct Row {
    uint32_t code, compression, bits;
    uint32_t fourcc, width, height, bytesPerLine, pictureBytes;
  } rows[] = {
      {0x2210903Cu, 2048, 8, 0x64687664u, 1280, 720, 2560, 1843200},   // DVCPRO HD at 720 lines
      {0x2380B219u, 256, 8, 0x64687664u, 1920, 1080, 3840, 1920 * 1080 * 2},  // DV25 at 1080 becomes 'dvhd'
      {0x2380B219u, 64, 30, fcc("HDSR"), 1920, 1080, 3840, 1920 * 1080 * 2},
      {0x2380B219u, 0x8001, 8, fcc("AVd2"), 1920, 1080, 3840, 1920 * 1080 * 2},
      {0x1120421Du, 256, 10, 0x64737664u, 720, 480, 1440, 0},         // DV25 in SD keeps 'dvsd' at 480 lines
      {0x11A04219u, 512, 8, 0x30357664u, 720, 576, 1440, 720 * 576 * 2},  // DV50 at 576
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "compression 0x" << r.compression << " code 0x" << r.code);
    request(r.code, r.compression, r.bits);
    Opened o;
    ASSERT_TRUE(openBoard(&o));
    auto& [h, a, v] = o;
    CKonaBoard* b = a->Board(0);
    EXPECT_EQ(v.bmi.compression, r.fourcc);
    EXPECT_EQ(v.fccHandler, r.fourcc);
    EXPECT_EQ(uint32_t(v.bmi.width), r.width);
    EXPECT_EQ(uint32_t(std::abs(v.bmi.height)), r.height);
    EXPECT_EQ(v.bytesPerLine, r.bytesPerLine);
    EXPECT_EQ(v.bmi.sizeImage, r.bytesPerLine * r.height);
    if (r.pictureBytes) {
      EXPECT_EQ(b->m_pictureBytes, r.pictureBytes);
    }
    EXPECT_EQ(b->m_useCodec, 1u);
    close(h);
  }
}

TEST_F(AjaTest, CameraRawLayoutsByTransferType)
{
  addCard(DEVICE_ID_KONA4, 8);
  struct Row {
    uint32_t transferType, fourcc, width, height, rate, scale, bitCount;
  } rows[] = {
      {1024, 0x47524247u, 2048, 1536, 25, 1, 12},        // 'GBRG'
      {0x10000400u, 0x47524247u, 2048, 1536, 50, 1, 12},
      {0x10000100u, 0x47524247u, 1920, 1080, 50, 1, 12},  // the rate doubles
      {1, 0x47524247u, 2880, 2160, 25, 1, 12},
      {16, 0x67726267u, 1920, 1080, 25, 1, 10},            // 'gbrg'
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "transfer type 0x" << r.transferType);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);  // 1920x1080 at 25
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", 2);
    setDword(kUnc, "HDSDITransferType", r.transferType);
    Opened o;
    ASSERT_TRUE(openBoard(&o));
    auto& [h, a, v] = o;
    CKonaBoard* b = a->Board(0);
    ULWord fbf = 0xFFFF;
    ASSERT_TRUE(b->GetFrameBufferFormat(b->m_channel, fbf));
    EXPECT_EQ(fbf, 0u);
    EXPECT_EQ(v.bmi.compression, r.fourcc);
    EXPECT_EQ(uint32_t(v.bmi.width), r.width);
    EXPECT_EQ(uint32_t(v.bmi.height), r.height);
    EXPECT_EQ(v.rate, r.rate);
    EXPECT_EQ(v.scale, r.scale);
    EXPECT_EQ(v.bmi.bitCount, r.bitCount);
    EXPECT_EQ(v.bytesPerLine, r.width * 3 / 2);
    EXPECT_EQ(v.bmi.sizeImage, r.width * r.height * r.bitCount / 8);
    EXPECT_EQ(b->m_bytesPerLine, (r.width + 47) / 48 * 128);
    EXPECT_EQ(b->m_useCodec, 1u);
    close(h);
  }
}

namespace {

uint32_t reg(uint32_t device, uint32_t r)
{
  uint32_t v = 0xFFFFFFFFu;
  BoardSimDevice(Kit::Aja, device)->Read(r, &v);
  return v;
}

} // namespace

TEST_F(AjaTest, VideoFormatApplicationAndLineNumbers)
{
  const uint32_t kNone = 0;  // never written
  struct Row {
    uint32_t model, driverMajor, code, videoInput;
    uint32_t format, defaultFormat, dma2;  // on the card; DisableDMAChannel2 after (preset 1)
    const char* log;                       // message of the fallback, null: none
    uint32_t first, second, standard;
  } rows[] = {
      // 1080p 59.94 on a 3G device: level A, level B by the input selection.
      {DEVICE_ID_KONA1, 17, 0x2380B23Bu, 256, 24, 24, 0, nullptr, 42, 43, 4},
      {DEVICE_ID_KONA1, 17, 0x2380B23Bu, 0x2000000u, 19, 19, 0, nullptr, 42, 43, 4},
      {DEVICE_ID_KONA1, 17, 0x2380B23Bu, 0x1000000u, 24, 24, 1, nullptr, 42, 43, 4},
      // Without 3G: the half rate, DisableDMAChannel2 kept.
      {DEVICE_ID_IOIP_2110, 17, 0x2380B23Bu, 256, 8, 8, 1, nullptr, 42, 43, 4},
      // Quad 29.97/30 on old drivers: the 25 fps format of the same width.
      {DEVICE_ID_KONA4, 7, 0x2640F01Du, 256, 85, kNone, 1, "4x1920x1080psf > 25 fps is not supported", 42, 43, 8},
      {DEVICE_ID_KONA4, 7, 0x2641001Eu, 256, 91, kNone, 1, "4x1920x1080psf > 25 fps is not supported", 42, 43, 9},
      {DEVICE_ID_KONA4, 17, 0x2641001Eu, 256, 97, kNone, 1, nullptr, 42, 43, 9},
      {DEVICE_ID_KONA4, 17, 0x1380B21Du, 256, 2, kNone, 1, nullptr, 21, 584, 0},
      {DEVICE_ID_KONA4, 17, 0x1120421Du, 256, 32, kNone, 1, nullptr, 283, 21, 2},
      {DEVICE_ID_KONA4, 17, 0x11A04219u, 256, 33, kNone, 1, nullptr, 23, 336, 3},
      {DEVICE_ID_KONA4, 17, 0x2210903Cu, 256, 5, kNone, 1, nullptr, 26, 27, 1},
      // 8K geometries leave the line numbers as they were.
      {DEVICE_ID_KONA5, 17, 0x2650B617u, 256, 350, kNone, 1, nullptr, 0, 0, NTV2_STANDARD_7680},
      {DEVICE_ID_KONA5, 17, 0x2650B83Cu, 256, 409, kNone, 1, nullptr, 0, 0, NTV2_STANDARD_8192},
      // Quad rasters: segmented frames, high frame rates, and 2K DCI at 60.
      {DEVICE_ID_KONA5, 17, 0x4640F019u, 256, 82, kNone, 1, nullptr, 42, 43, NTV2_STANDARD_3840i},
      {DEVICE_ID_KONA5, 17, 0x46410018u, 256, 87, kNone, 1, nullptr, 42, 43, NTV2_STANDARD_4096i},
      {DEVICE_ID_KONA5, 17, 0x2640F032u, 256, 100, kNone, 1, nullptr, 42, 43, NTV2_STANDARD_3840HFR},
      {DEVICE_ID_KONA5, 17, 0x2641003Cu, 256, 264, kNone, 1, nullptr, 42, 43, NTV2_STANDARD_4096HFR},
      {DEVICE_ID_KONA4, 17, 0x2380C03Cu, 256, 110, kNone, 1, nullptr, 42, 43, NTV2_STANDARD_2Kx1080p},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(r.model, 1, r.driverMajor);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", r.code);
    setDword(KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", r.videoInput);
    setDword(kUnc, "DisableDMAChannel2", 1);
    LogCapture log;
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << std::hex << r.code;
    CKonaBoard* b = a->Board(0);
    const std::string what = std::to_string(r.model) + " " + std::to_string(r.code);
    EXPECT_EQ(reg(0, kVRegVideoFormatCh1 + b->m_channel), r.format) << what;
    EXPECT_EQ(reg(0, kVRegDefaultVideoFormat), r.defaultFormat) << what;
    EXPECT_EQ(BoardSimDevice(Kit::Aja, 0)->CountCalls("SetDefaultVideoFormat"), r.defaultFormat ? 1 : 0) << what;
    EXPECT_EQ(a->DisableDMAChannel2, r.dma2) << what;
    EXPECT_EQ(reg(0, kVRegStandardCh1 + b->m_channel), r.standard) << what;
    EXPECT_EQ(reg(0, kVRegSDIOutStandardCh1 + b->m_channel), r.standard) << what;
    EXPECT_EQ(log.count("fps is not supported reverting to 25fps"), r.log ? 1u : 0u) << what;
    if (r.log) {
      EXPECT_EQ(log.count(r.log), 1u) << what;
    }
    EXPECT_EQ(a->m_firstLineNumber, r.first) << what;
    EXPECT_EQ(a->m_secondLineNumber, r.second) << what;
    // The owner still describes the requested picture.
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0u);
    EXPECT_EQ(v.bmi.width, int32_t(KonaFindSignalRow(r.code)->width)) << what;
    close(h);
  }
}

// 1080p60 goes out and comes in as one 3G link on the 3G devices (a KONA 4
// took it as SMPTE 372 over two links and recorded nothing from a single
// 3G source); over two links when the device has no 3G choice, the owner
// records a compressed HD kind, or it asks for both channels.
TEST_F(AjaTest, Progressive1080At60IsOneLinkOn3GDevicesUnlessTheOwnerAsksForTwo)
{
  struct Row {
    uint32_t model, compression, forceDualChannel;
    uint32_t format, smpte372, dualLink;
  } rows[] = {
      {DEVICE_ID_KONA4, 0, 0, 25, 1, 0},
      {DEVICE_ID_KONA3G, 0, 0, 25, 1, 0},
      {DEVICE_ID_CORVID44, 0, 0, 25, 1, 0},
      {DEVICE_ID_KONA5, 0, 0, 25, 1, 0},
      {DEVICE_ID_KONA4, 0, 1, 9, 0, 1},
      {DEVICE_ID_KONA4, 0x100000u, 0, 9, 0, 1},
      {DEVICE_ID_KONA4, 0x800000u, 0, 9, 0, 1},
      {DEVICE_ID_CORVID22, 0, 0, 9, 0, 1},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(r.model, 1, 17);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B23Cu);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", r.compression);
    setDword(kUnc, "ForceDualChannelIO", r.forceDualChannel);
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    const std::string what = std::to_string(r.model) + " " + std::to_string(r.compression) + " " +
                             std::to_string(r.forceDualChannel);
    ASSERT_NE(a, nullptr) << what;
    CKonaBoard* b = a->Board(0);
    EXPECT_EQ(reg(0, kVRegVideoFormatCh1 + b->m_channel), r.format) << what;
    EXPECT_EQ(reg(0, kVRegSmpte372Ch1), r.smpte372) << what;
    EXPECT_EQ(uint32_t(a->IsDualLinkMode()), r.dualLink) << what;
    close(h);
  }
}

TEST_F(AjaTest, RastersAndRatesTheDeviceCannotCarry)
{
  struct Row {
    uint32_t model, code, allowQuad30;
    uint32_t width, height, rate, scale;  // of the picture the channel carries
    uint32_t signalFormat;                // the channel's code afterwards
    const char* log;
  } rows[] = {
      // No quad rasters on this device: HD of the same scan and rate.
      {DEVICE_ID_CORVID1, 0x2640F018u, 1, 1920, 1080, 24, 1, 0x2380B218u, "Quad HD is not supported on this board"},
      {DEVICE_ID_CORVID1, 0x2641003Cu, 1, 2048, 1080, 60, 1, 0x2380C03Cu, "4k is not supported on this board"},
      // Quad rasters above 30 fps run at a lower input rate; the code stays.
      {DEVICE_ID_IO4K, 0x2640F03Cu, 1, 3840, 2160, 30, 1, 0x2640F03Cu, nullptr},
      {DEVICE_ID_IO4K, 0x2640F03Cu, 0, 3840, 2160, 24, 1, 0x2640F03Cu, nullptr},
      {DEVICE_ID_IO4K, 0x26410032u, 1, 4096, 2160, 25, 1, 0x26410032u, nullptr},
      {DEVICE_ID_KONA1, 0x2641003Bu, 1, 4096, 2160, 30000, 1001, 0x2641003Bu, nullptr},
      // Devices that carry them keep the rate.
      {DEVICE_ID_KONA4, 0x2640F03Cu, 1, 3840, 2160, 60, 1, 0x2640F03Cu, nullptr},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(r.model, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", r.code);
    setDword(KVCFG_XJQ_INTERNAL0, "AllowQuad30Fps", r.allowQuad30);
    LogCapture log;
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << std::hex << r.code;
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0u);
    const std::string what = std::to_string(r.model) + " " + std::to_string(r.code);
    EXPECT_EQ(uint32_t(v.bmi.width), r.width) << what;
    EXPECT_EQ(uint32_t(v.bmi.height), r.height) << what;
    EXPECT_EQ(uint64_t(v.rate) * r.scale, uint64_t(r.rate) * v.scale) << what;
    EXPECT_EQ(a->Board(0)->m_signalFormat, r.signalFormat) << what;
    if (r.log) {
      EXPECT_EQ(log.count(r.log), 1u) << what;
    }
    close(h);
  }
}

// A request for no particular format, or one the table lacks, follows what
// the channel runs; the driver is compared with the kit on every pass.
TEST_F(AjaTest, UnknownRequestsFollowTheChannelAndTheDriverIsChecked)
{
  struct Row {
    uint32_t model, driverMajor, driverMinor, code, current;
    bool videoFormatFails;
    uint32_t width, height, rate, scale, signalFormat;
    const char* caution;
    const char* driverText;
    size_t passes;
  } rows[] = {
      {DEVICE_ID_KONA4, 17, 5, 0xFFFFFFFFu, 13, false, 2048, 1080, 24000, 1001, 0x2380C017u,
       "Input 1080x2048p@23.98 overriding requested signal format", "AJA Driver version (17.5.0.898) SDK version (17.5.0.898)", 1},
      {DEVICE_ID_KONA4, 17, 5, 0, 65, false, 2048, 1556, 15, 1, 0x2510C00Fu,
       "Input 1556x2048psf@15 overriding requested signal format", nullptr, 1},
      {DEVICE_ID_KONA4, 17, 5, 0xFFFFFFFFu, 10, false, 1920, 1080, 25, 1, 0x2380B219u, nullptr, nullptr, 1},
      // 3840x2160p47.95 is not a row: the second pass runs the channel's format.
      {DEVICE_ID_KONA4, 17, 5, 0x2640F02Fu, 9, false, 1920, 1080, 30, 1, 0x2380B21Eu, nullptr, nullptr, 2},
      // Scaled first to 1080p47.95, which is a row.
      {DEVICE_ID_KONA3G, 17, 5, 0x2640F02Fu, 9, false, 1920, 1080, 48000, 1001, 0x2380B22Fu, nullptr, nullptr, 1},
      // An unreadable format follows as 0 does: 1080i 29.97.
      {DEVICE_ID_KONA4, 17, 5, 0xFFFFFFFFu, 13, true, 1920, 1080, 30000, 1001, 0x1380B21Du, nullptr, nullptr, 1},
      {DEVICE_ID_KONA4, 16, 2, 0x2380B218u, 0, false, 1920, 1080, 24, 1, 0x2380B218u, nullptr,
       "AJA Driver version (16.2.0.898) is not compatible with SDK version (17.5.0.898)", 1},
      {DEVICE_ID_KONA4, 17, 1, 0x2380B218u, 0, false, 1920, 1080, 24, 1, 0x2380B218u, nullptr,
       "AJA Driver version (17.1.0.898) is not matched with SDK version (17.5.0.898)", 1},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    DeviceDesc d;
    d.modelId = r.model;
    d.serial = 1;
    d.driver[0] = r.driverMajor;
    d.driver[1] = r.driverMinor;
    d.driver[3] = 898;
    d.sdiInputs = d.sdiOutputs = 4;
    if (r.videoFormatFails) d.features["fail.GetVideoFormat"] = 1;
    const int id = BoardSimAdd(d);
    BoardSimDevice(Kit::Aja, unsigned(id))->Write(kVRegVideoFormatCh1, r.current);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", r.code);
    const std::string what = std::to_string(r.model) + " " + std::to_string(r.code) + " " + std::to_string(r.current);
    LogCapture log;
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << what;
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0u) << what;
    EXPECT_EQ(uint32_t(v.bmi.width), r.width) << what;
    EXPECT_EQ(uint32_t(v.bmi.height), r.height) << what;
    EXPECT_EQ(uint64_t(v.rate) * r.scale, uint64_t(r.rate) * v.scale) << what;
    EXPECT_EQ(a->Board(0)->m_signalFormat, r.signalFormat) << what;
    EXPECT_EQ(a->m_signalFormat, r.signalFormat) << what;
    if (r.caution) {
      EXPECT_EQ(log.count(r.caution), 1u) << what;
    }
    EXPECT_EQ(log.count("overriding requested signal format"), r.caution ? 1u : 0u) << what;
    if (r.driverText) {
      EXPECT_EQ(log.count(r.driverText), r.passes) << what;
    }
    EXPECT_EQ(log.count("AJA Driver version ("), r.passes) << what;
    EXPECT_EQ(log.count("WARNING(KonaB-0): AjaError - 0 (GetVideoFormat()): 0x00000005"), r.videoFormatFails ? 1u : 0u)
        << what;
    close(h);
  }
}

TEST_F(AjaTest, ChannelFinishingSizesAndNativeRecord)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  struct Row {
    const char* name;
    uint32_t code, bits, compression;
    std::vector<std::tuple<const char*, const char*, uint32_t>> settings;
    uint32_t nativeWidth;  // 0: the record's
    uint32_t geometry;     // written last on the channel
    uint32_t spareLines;   // lines before the picture in a frame buffer
  } rows[] = {
      {"1080 v210 with 1114 buffer lines", 0x2380B219u, 10, 0x1000000u,
       {{KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1}, {kUnc, "BoardTallLines1080", 1114}}, 0, 4, 34},
      {"1080 without blanking", 0x2380B219u, 10, 0x1000000u, {}, 0, 0, 0},
      {"PAL anamorphic, field 2 first", 0x11A04219u, 8, 0x1000000u,
       {{KVCFG_XJQ_INTERNAL0, "AnamorphicSD", 1}, {kUnc, "F2Dominant", 1}}, 960, 3, 0},
      {"NTSC shown 16:9", 0x1120421Du, 8, 0x1000000u, {{KVCFG_XJQ_INTERNAL0, "SDAspectRatio16by9", 1}}, 486 / 9 * 16,
       2, 0},
      // 1588 buffer lines, 20 of the 52 spare ones dropped in this film mode.
      {"2K film 1536 lines", 0x2500C00Eu, 10, 0x40000000u, {{kUnc, "Film2KMode", 2}}, 0, 12, 1588 - 1536 - 20},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(DEVICE_ID_KONA4, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", r.code);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", r.bits);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", r.compression);
    const std::tuple<const char*, const char*, uint32_t> defaults[] = {
        {KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 0}, {kUnc, "BoardTallLines1080", 1112},
        {KVCFG_XJQ_INTERNAL0, "AnamorphicSD", 0},         {kUnc, "F2Dominant", 0},
        {KVCFG_XJQ_INTERNAL0, "SDAspectRatio16by9", 0},   {kUnc, "Film2KMode", 1}};
    for (const auto& s : defaults) setDword(std::get<0>(s), std::get<1>(s), std::get<2>(s));
    for (const auto& s : r.settings) setDword(std::get<0>(s), std::get<1>(s), std::get<2>(s));
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << r.name;
    CKonaBoard* b = a->Board(0);
    XJQVIDEO v{};
    ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0u);
    const uint32_t width = uint32_t(v.bmi.width);
    EXPECT_EQ(a->m_frameOffsetBytes, r.spareLines * b->m_bytesPerLine) << r.name;
    EXPECT_EQ(b->m_frameBufferBytes % 4096, 0u) << r.name;
    EXPECT_GE(b->m_frameBufferBytes, b->m_bufferLines * b->m_bytesPerLine) << r.name;
    EXPECT_LT(b->m_frameBufferBytes, b->m_bufferLines * b->m_bytesPerLine + 4096) << r.name;
    EXPECT_EQ(a->m_frameAllocBytes, std::max(b->m_pictureBytes, b->m_frameBufferBytes)) << r.name;
    EXPECT_EQ(b->m_boardFrameSize, 0x800000u);
    EXPECT_EQ(reg(0, kVRegFrameGeometryCh1 + b->m_channel), r.geometry) << r.name;
    const XJQVIDEO& n = a->m_nativeVideo;
    EXPECT_EQ(uint32_t(n.bmi.width), r.nativeWidth ? r.nativeWidth : width) << r.name;
    EXPECT_EQ(n.bytesPerLine, r.nativeWidth ? v.bytesPerLine / width * r.nativeWidth : v.bytesPerLine) << r.name;
    EXPECT_EQ(n.bmi.sizeImage, n.bytesPerLine * uint32_t(std::abs(n.bmi.height))) << r.name;
    EXPECT_EQ(a->m_displayHeader.bmi.height, -n.bmi.height) << r.name;
    EXPECT_EQ(b->m_f2LineOffset, (a->m_f2Dominant && v.bmi.height <= 625) ? b->m_bytesPerLine : 0u) << r.name;
    // Colour primaries, transfer and matrix codes: 709 for HD, 601 for SD.
    uint32_t colour[3];
    memcpy(colour, v.reserved + 4, sizeof colour);
    const bool hd = v.bmi.width > 720;
    EXPECT_EQ(colour[0], hd ? 1u : (v.bmi.height >= 576 ? 5u : 6u)) << r.name;
    EXPECT_EQ(colour[2], hd ? 1u : 6u) << r.name;
    if (v.bmi.compression == 0x76323130u) {
      // A whole buffer of ffmpeg's v210 lines: the card's frame of the channel.
      const std::string frame = ffmpegFrame(width, b->m_bufferLines, "-c:v v210");
      EXPECT_EQ(frame.size(), size_t(b->m_bufferLines) * b->m_bytesPerLine) << r.name;
    }
    close(h);
  }
}

struct ClockCall {
  uint32_t code;
  MEDIACMD cmd;
};
static std::vector<ClockCall> g_clockCalls;

TEST_F(AjaTest, ChannelFinishingHandsTheSelectionsToTheBoard)
{
  addCard(DEVICE_ID_KONA4, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
  setDword(KVCFG_XJQ_INTERNAL0, "VideoInputCurrent", 8);
  setDword(kUnc, "OverrideBufferLevel", 6);
  LogCapture log;
  AvHandle* h = open(0);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  CKonaBoard* b = a->Board(0);
  EXPECT_EQ(b->m_playRangeEnd, 6u);
  EXPECT_EQ(log.count("Overide Buffer Level 6"), 1u);
  EXPECT_EQ(b->m_videoChannelMask, 1u);
  // The set-up once more, on its own.
  auto dev = BoardSimDevice(Kit::Aja, 0);
  dev->ClearCalls();
  b->m_hooks.clear();
  g_clockCalls.clear();
  g_devioModeHooks.clockCmd = [](uint32_t code, MEDIACMD* cmd) -> int32_t {
    g_clockCalls.push_back({code, *cmd});
    return 0;
  };
  ASSERT_EQ(b->EnableVidChan(1), 0);
  std::vector<std::string> hooks;
  for (const std::string& s : b->m_hooks)
    if (s.rfind("Set", 0) == 0) hooks.push_back(s);
  const std::vector<std::string> want = {
      "SetupChannelBuffers",
      "SetMode 400 " + std::to_string(a->m_videoInputAnalog),
      "SetMode 600 " + std::to_string(a->m_videoOutputAnalog),
      "SetMode 400 8",
      "SetMode 600 " + std::to_string(a->m_videoOutputCurrent),
      "SetChannelDirection 0",
      "SetSyncSource 0 64",     // the playback routing's reference
      "SetupAnalogMonitor",     // channel 1's monitors follow its direction
      "SetupHdmiOutput 0",
      "Set4kLayout " + std::to_string(a->m_videoLinkMethod),
      "SetSyncSource 0 64",
      "Set4kLayout " + std::to_string(a->m_videoLinkMethod),
      "SetChannelDirection 0",  // the last direction again: playback
      "SetSyncSource 0 64",
      "SetupAnalogMonitor",
      "SetupHdmiOutput 0",
      "Set4kLayout " + std::to_string(a->m_videoLinkMethod),
  };
  EXPECT_EQ(hooks, want);
  // Last, the clock library is told the board's timecode type.
  ASSERT_EQ(g_clockCalls.size(), 1u);
  EXPECT_EQ(g_clockCalls[0].code, 65537u);
  EXPECT_EQ(g_clockCalls[0].cmd.command, MCMD_SET_ITEM);
  EXPECT_EQ(g_clockCalls[0].cmd.flags, 0x10040u);
  EXPECT_EQ(g_clockCalls[0].cmd.item, 8);
  EXPECT_EQ(g_clockCalls[0].cmd.value, (int32_t)a->tcType());
  EXPECT_EQ(g_clockCalls[0].cmd.speed, 0x7FFFFFFF);
  EXPECT_EQ(g_clockCalls[0].cmd.channel, -1);
  EXPECT_EQ(g_clockCalls[0].cmd.videoMask, 0xFFFFFFFFu);
  EXPECT_EQ(g_clockCalls[0].cmd.start, -1);
  EXPECT_EQ(g_clockCalls[0].cmd.end, -1);
  g_devioModeHooks.clockCmd = nullptr;
  EXPECT_EQ(dev->CountCalls("AutoCirculateStop 0"), 1);
  EXPECT_EQ(dev->CountCalls("SetVideoHOffset 0 0"), 1);
  EXPECT_EQ(dev->CountCalls("SetVideoVOffset 0 0"), 1);
  close(h);
  // Absent, the override is written back as 0 and leaves the range alone.
  setDword(kUnc, "OverrideBufferLevel", 0);
  h = open(0);
  ASSERT_NE(aja(h), nullptr);
  EXPECT_EQ(aja(h)->Board(0)->m_playRangeEnd, 0u);
  close(h);
}

TEST_F(AjaTest, KeptBlankingLinesArePartOfThePicture)
{
  addCard(DEVICE_ID_KONA4, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
  setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
  setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankSaveRawData", 1);
  setDword(kUnc, "BoardTallLines1080", 1114);
  AvHandle* h = open(0);
  ASSERT_NE(aja(h), nullptr);
  XJQVIDEO v{};
  ASSERT_EQ(avGetInfo(&h, 1, 1, &v), 0u);
  EXPECT_EQ(v.bmi.height, 1114);
  EXPECT_EQ(v.frame.top, 10);
  EXPECT_EQ(aja(h)->m_vbiBytes, 0u);  // nothing before the picture: it holds the blanking
  close(h);
}

TEST_F(AjaTest, VancShiftFollowsBlankingAndBits)
{
  struct Row {
    uint32_t vbEnabled, bits, shift;
  } rows[] = {{1, 8, 1}, {1, 10, 0}, {0, 8, 0}};
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(DEVICE_ID_KONA4, 1);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
    setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", r.vbEnabled);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", r.bits);
    AvHandle* h = open(0);
    ASSERT_NE(aja(h), nullptr);
    EXPECT_EQ(reg(0, kVRegVancShiftCh1), r.shift) << r.vbEnabled << " " << r.bits;
    close(h);
  }
}

namespace {

// The hooks of a board from the given one on, of the kind given.
std::vector<std::string> hooksFrom(CKonaBoard* b, size_t from, const std::string& kind)
{
  std::vector<std::string> out;
  for (size_t i = from; i < b->m_hooks.size(); ++i)
    if (b->m_hooks[i].rfind(kind, 0) == 0) out.push_back(b->m_hooks[i]);
  return out;
}

} // namespace

TEST_F(AjaTest, FramesAndQueueCountsGoToTheBoardOfTheirChannel)
{
  addCard(DEVICE_ID_KONA1, 1);
  addCard(DEVICE_ID_KONA1, 2);
  setDword(kUnc, "BoardsPerChannel", 2);
  AvHandle* h = avOpen(3, 0, 0, nullptr, nullptr, 0, nullptr);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->m_boardsOpened, 2u);
  CKonaBoard* b0 = a->Board(0);
  CKonaBoard* b1 = a->Board(1);
  ASSERT_FALSE(b0->HasPartnerChannel());

  // Video through the interface: channel 2 is the second board's first.
  size_t n1 = b1->m_hooks.size();
  DFRAME* f = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 2, 1, &f, 0), 0u);
  ASSERT_NE(f, nullptr);
  // No codec: the SD frame buffer and 8 KiB.
  EXPECT_GE(f->capacity, a->m_sdFrameBufferBytes + 8192);
  f->framesLeft = 1;
  ASSERT_EQ(avPutPlayFrame(&h, 2, 1, &f, 0), 0u);
  EXPECT_EQ(avBufsInPlayQ(&h, 2, 1), 1u);
  EXPECT_EQ(hooksFrom(b1, n1, "GetPlayFrame"), std::vector<std::string>{"GetPlayFrame 708608 1"});
  EXPECT_EQ(hooksFrom(b1, n1, "PutPlayFrame"), std::vector<std::string>{"PutPlayFrame 1"});
  EXPECT_EQ(hooksFrom(b1, n1, "BufsInPlayQ"), std::vector<std::string>{"BufsInPlayQ 1 1"});
  EXPECT_EQ(a->GetPlayQueue(), a->BasePlayQueue());

  // Audio: the second pair is the second board's first, for counts and frames alike.
  n1 = b1->m_hooks.size();
  a->BufsInRecQ(0, 0xC);
  DFRAME* r = nullptr;
  a->GetRecFrame(&r, 0, 0xC);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(hooksFrom(b1, n1, "BufsInRecQ"), std::vector<std::string>{"BufsInRecQ 3 1"});
  EXPECT_EQ(hooksFrom(b1, n1, "GetRecFrame"), std::vector<std::string>{"GetRecFrame 3"});

  // Audio play frames go to the first board with room for the mask.
  struct Choice {
    uint32_t capacity0, signal0, mask;
    int board;
    uint32_t boardMask;
  } choices[] = {
      {0xFF, 0x2380B219u, 0x300, 1, 0x3},  // 0xFF < 0x300: eight channels on
      {0xFF, 0x2380B219u, 0xC, 0, 0xC},
      {0xFF, 0x2500C00Eu, 0xC, 1, 0x3},    // a film scan carries one pair
  };
  for (const Choice& c : choices) {
    b0->m_audioChannelMask = c.capacity0;
    b1->m_audioChannelMask = 0xFF;
    const uint32_t saved = b0->m_signalFormat;
    b0->m_signalFormat = c.signal0;
    CKonaBoard* want = c.board ? b1 : b0;
    const size_t n = want->m_hooks.size();
    DFRAME* af = nullptr;
    ASSERT_EQ(a->GetPlayFrameFor(&af, 4096, 0, c.mask), 0);
    ASSERT_NE(af, nullptr);
    a->PutPlayFrame(&af, 0, 0, c.mask);
    b0->m_signalFormat = saved;
    const std::string m = std::to_string(c.boardMask);
    EXPECT_EQ(hooksFrom(want, n, "GetPlayFrame"), std::vector<std::string>{"GetPlayFrame 4096 " + m}) << c.mask;
    EXPECT_EQ(hooksFrom(want, n, "PutPlayFrame"), std::vector<std::string>{"PutPlayFrame " + m}) << c.mask;
  }

  // A channel no board owns: a clear failure and its log line.
  {
    LogCapture log;
    DFRAME* none = nullptr;
    EXPECT_EQ(a->GetPlayFrameFor(&none, 0, 1, 4), -1);
    EXPECT_EQ(a->PutPlayFrame(&none, 1, 0, 4), -1);
    EXPECT_EQ(a->GetRecFrame(&none, 1, 4), -1);
    EXPECT_EQ(a->BufsInRecQ(1, 4), 0u);
    EXPECT_EQ(log.count("CAUTION(DevIOkonaF): Kona:GetPlayFrame Bad Channel"), 1u);
    EXPECT_EQ(log.count("CAUTION(DevIOkonaF): Kona:PutPlayFrame Bad Channel"), 1u);
    EXPECT_EQ(log.count("Kona: GetRecFrame: no board owns channel mask 0x4"), 1u);
  }
  close(h);

  // One board: every count is its own, the mask as given.
  h = open(0);
  a = aja(h);
  ASSERT_NE(a, nullptr);
  const size_t n0 = a->Board(0)->m_hooks.size();
  a->BufsInRecQ(0, 0xC);
  a->BufsInPlayQ(1, 2);
  EXPECT_EQ(hooksFrom(a->Board(0), n0, "BufsIn"), (std::vector<std::string>{"BufsInRecQ 12 0", "BufsInPlayQ 2 0"}));
  close(h);
}

// A deck on the serial line, speaking the 9-pin protocol: a command whose
// length its first byte gives (low nibble + 3) is acknowledged when its
// checksum holds, refused with a checksum error otherwise.
std::vector<uint8_t> nineBitDeck(const std::vector<uint8_t>& m)
{
  if (m.empty() || m.size() < size_t((m[0] & 0x0F) + 3)) return {};
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < m.size(); ++i) sum = uint8_t(sum + m[i]);
  if (sum == m.back()) return {0x10, 0x01, 0x11};
  return {0x11, 0x12, 0x04, 0x27};
}

// A millisecond clock that moves one step a reading and puts the deck's
// late bytes on the line when their time comes.
struct SerialClock {
  std::mutex lock;
  uint32_t now = 1000;
  std::shared_ptr<Device> dev;
  std::map<uint32_t, std::vector<uint8_t>> arrivals;   // by time
  uint32_t readings = 0;
  static uint32_t tick(void* c)
  {
    SerialClock* k = static_cast<SerialClock*>(c);
    std::lock_guard<std::mutex> g(k->lock);
    ++k->readings;
    const uint32_t t = k->now++;
    auto it = k->arrivals.find(t);
    if (it != k->arrivals.end() && k->dev) k->dev->SerialFeed(it->second);
    return t;
  }
};

std::vector<std::string> callsFrom(const std::shared_ptr<Device>& d, const std::string& prefix)
{
  std::vector<std::string> out;
  for (const std::string& c : d->Calls())
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// The serial (RS-422 deck control) port is the first board's: commands
// written through av* reach the deck on that card's line byte for byte and
// its answers come back; the other board's line stays silent. Without a
// board every call answers 0.
TEST_F(AjaTest, SerialPortTalksToADeckOnTheFirstBoard)
{
  CAjaKona none(0);
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(none.ComExists(), 1);
  EXPECT_EQ(none.ComOpen(), 0);
  EXPECT_EQ(none.ComWrite(bytes, 5), 0);
  EXPECT_EQ(none.ComRead(bytes, 8, 40), 0);
  EXPECT_EQ(none.ComFlush(1, 0), 0);
  EXPECT_EQ(none.ComClose(), 0);

  const int d0 = addCard(DEVICE_ID_KONA1, 1);
  const int d1 = addCard(DEVICE_ID_KONA1, 2);
  auto dev0 = BoardSimDevice(Kit::Aja, unsigned(d0)), dev1 = BoardSimDevice(Kit::Aja, unsigned(d1));
  dev0->SetSerialPeer(nineBitDeck);
  setDword(kUnc, "BoardsPerChannel", 2);
  AvHandle* h = avOpen(3, 0, 0, nullptr, nullptr, 0, nullptr);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->m_boardsOpened, 2u);
  dev0->ClearCalls();

  EXPECT_EQ(avComExists(), 1u);
  ASSERT_EQ(avComOpen(), 1u);
  uint32_t control = 0;
  dev0->Read(kRegRS422Control, &control);
  EXPECT_EQ(control, 0xC9u);   // the open bits; present and waiting are the line's
  EXPECT_EQ(callsFrom(dev0, "Configure"),
            (std::vector<std::string>{"ConfigureInterrupt 1 15", "ConfigureSubscription 1 15 15",
                                      "ConfigureInterrupt 1 14", "ConfigureSubscription 1 14 14"}));

  const uint8_t play[3] = {0x20, 0x01, 0x21}, badSum[4] = {0x61, 0x20, 0x0F, 0x00};
  struct Exchange {
    const uint8_t* cmd;
    uint32_t len;
    std::vector<uint8_t> answer;
  } exchanges[] = {{play, 3, {0x10, 0x01, 0x11}}, {badSum, 4, {0x11, 0x12, 0x04, 0x27}}};
  std::vector<uint8_t> sent;
  for (const Exchange& e : exchanges) {
    EXPECT_EQ(avComWrite(const_cast<uint8_t*>(e.cmd), e.len, 0), e.len);
    sent.insert(sent.end(), e.cmd, e.cmd + e.len);
    uint8_t in[16] = {};
    ASSERT_EQ(avComRead(in, sizeof in, 0), uint32_t(e.answer.size()));
    EXPECT_EQ(std::vector<uint8_t>(in, in + e.answer.size()), e.answer);
  }
  EXPECT_EQ(dev0->SerialSent(), sent);
  EXPECT_TRUE(dev1->SerialSent().empty());
  EXPECT_TRUE(callsFrom(dev1, "Configure").empty());

  // A read takes what fits and leaves the rest waiting; with nothing
  // waiting it gives up 8 ms after its start, and takes a byte that comes
  // within them but not one that comes later.
  SerialClock clock;
  clock.dev = dev0;
  struct Restore {
    ~Restore() { vsyncSetMsSource(nullptr, nullptr); }
  } restore;
  vsyncSetMsSource(SerialClock::tick, &clock);
  dev0->SerialFeed({0x74, 0x20, 0x94});
  uint8_t in[8] = {};
  EXPECT_EQ(avComRead(in, 2, 0), 2u);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 2), (std::vector<uint8_t>{0x74, 0x20}));
  EXPECT_EQ(avComRead(in, sizeof in, 0), 1u);
  EXPECT_EQ(in[0], 0x94);
  {
    std::lock_guard<std::mutex> g(clock.lock);
    clock.readings = 0;
    clock.arrivals[clock.now + 3] = {0x10, 0x01, 0x11};
    clock.arrivals[clock.now + 20] = {0x55};
  }
  EXPECT_EQ(avComRead(in, sizeof in, 0), 3u);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0x10, 0x01, 0x11}));
  EXPECT_LE(clock.readings, 9u);
  EXPECT_EQ(avComRead(in, sizeof in, 0), 0u);   // 0x55 comes after this read's 8 ms
  EXPECT_EQ(avComRead(in, sizeof in, 0), 1u);
  EXPECT_EQ(in[0], 0x55);

  // A flush sets the flush bits; with its first value it drains the line.
  dev0->SerialFeed({1, 2, 3});
  EXPECT_EQ(avComFlush(0, 1), 1u);
  EXPECT_EQ(dev0->SerialWaiting(), 3u);
  dev0->Read(kRegRS422Control, &control);
  EXPECT_EQ(control, 0xC9u);
  EXPECT_EQ(avComFlush(1, 0), 1u);
  EXPECT_EQ(dev0->SerialWaiting(), 0u);
  // A line that never stops talking is drained for 120 ms, not forever.
  dev0->SerialFeed(std::vector<uint8_t>(1000, 0xAA));
  EXPECT_EQ(avComFlush(1, 0), 1u);
  EXPECT_GE(dev0->SerialWaiting(), 1000u - 120u);
  vsyncSetMsSource(nullptr, nullptr);

  dev0->ClearCalls();
  EXPECT_EQ(avComClose(), 1u);
  dev0->Read(kRegRS422Control, &control);
  EXPECT_EQ(control, 0u);
  EXPECT_EQ(callsFrom(dev0, "Configure"),
            (std::vector<std::string>{"ConfigureInterrupt 0 15", "ConfigureInterrupt 0 14"}));
  close(h);
}

// A card without a usable port, one that is gone, a kit exception and bad
// arguments: each a clear 0, nothing written where nothing may be.
TEST_F(AjaTest, SerialPortRefusals)
{
  struct Case {
    const char* what;
    std::map<std::string, int64_t> features;
    bool opens, closes;
    bool untouched;   // the control register never written
    const char* log;
    size_t logs;
  } cases[] = {
      {"no port", {{"serial.ports", 0}}, false, false, true, nullptr, 0},
      {"port not usable", {{"serial.ready", 0}}, false, false, true, nullptr, 0},
      // Open and close each end in the kit's exception after the register.
      {"kit exception", {{"throw.ConfigureInterrupt", 1}}, false, false, false,
       "modules/devio/ajakona/ajakona(", 2},
      {"interrupt refused", {{"fail.ConfigureInterrupt", 1}}, true, true, false, "serial port interrupt 15 not set up", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardSimReset();
    AjaRegistryReset();
    const int d = addCard(DEVICE_ID_KONA1, 1, 17, c.features);
    auto dev = BoardSimDevice(Kit::Aja, unsigned(d));
    LogCapture log;
    AvHandle* h = open(0);
    ASSERT_NE(aja(h), nullptr);
    dev->ClearCalls();
    EXPECT_EQ(avComOpen(), c.opens ? 1u : 0u);
    EXPECT_EQ(avComClose(), c.closes ? 1u : 0u);
    if (c.untouched) {
      EXPECT_EQ(dev->CountCalls("WriteRegister 72"), 0);
    }
    if (c.log) {
      EXPECT_EQ(log.count(c.log), c.logs) << log.text();
    }
    close(h);
  }

  BoardSimReset();
  AjaRegistryReset();
  const int d = addCard(DEVICE_ID_KONA1, 1);
  auto dev = BoardSimDevice(Kit::Aja, unsigned(d));
  LogCapture log;
  AvHandle* h = open(0);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(avComOpen(), 1u);
  // A write carries at most 65535 bytes; no data, nothing sent.
  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  EXPECT_EQ(avComWrite(big.data(), uint32_t(big.size()), 0), 65535u);
  EXPECT_EQ(dev->SerialSent(), std::vector<uint8_t>(big.begin(), big.begin() + 65535));
  EXPECT_EQ(log.count("serial write of 70000 bytes cut to 65535"), 1u);
  EXPECT_EQ(avComWrite(nullptr, 4, 0), 0u);
  EXPECT_EQ(log.count("serial write of 4 bytes without data"), 1u);
  EXPECT_EQ(avComWrite(big.data(), 0, 0), 0u);
  dev->SerialFeed({9});
  EXPECT_EQ(avComRead(nullptr, 4, 0), 0u);
  EXPECT_EQ(dev->SerialWaiting(), 1u);
  // The card pulled: writes and reads stop at once with 0.
  dev->Vanish();
  const uint8_t cmd[3] = {0x20, 0x00, 0x20};
  EXPECT_EQ(avComWrite(const_cast<uint8_t*>(cmd), 3, 0), 0u);
  EXPECT_EQ(log.count("serial write stopped after 0 of 3 bytes"), 1u);
  uint8_t in[4];
  EXPECT_EQ(avComRead(in, sizeof in, 0), 0u);
  EXPECT_EQ(avComFlush(1, 0), 0u);
  EXPECT_EQ(avComClose(), 0u);
  EXPECT_EQ(dev->SerialSent().size(), 65535u);
  close(h);
}

// The accessors answer from the back-end's members; the two-link test follows
// the transfer type, compression and input in their order.
TEST_F(AjaTest, AccessorsAndTheTwoLinkTest)
{
  addCard(DEVICE_ID_KONA4, 1);
  setDword(kUnc, "UseBothBoardChannels", 1);
  AvHandle* h = open(0);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetBoardCount(), 4u);  // registry entries: the four channels
  EXPECT_EQ(a->SupportsFrameStatus(), 1);
  EXPECT_EQ(a->GetCompression(), a->m_compression);
  EXPECT_EQ(a->GetFourCC(), a->m_vid.bmi.compression);
  EXPECT_EQ(a->GetNativeFourCC(), a->m_nativeVideo.bmi.compression);

  struct Row {
    uint32_t force, transfer, compression, input;
    int32_t dual;
  } rows[] = {
      {1, 0, 0x1000000u, 0, 1},
      {0x100, 0, 0x1000000u, 0, 0},  // only the low byte of the flag counts
      {0, 0x20100000u, 64, 0x2000000u, 0},
      {0, 0x20100000u, 64, 0x1000000u, 0},
      {0, 0x20100000u, 64, 0x100u, 1},
      {0, 0x20100000u, 64, 0, 1},
      {0, 0, 0x2000000u, 0, 1},
      {0, 0, 0x10000000u, 0, 1},
      {0, 1, 2, 0, 1},
      {0, 2, 2, 0, 1},
      {0, 0x10000400u, 2, 0, 1},
      {0, 0x30000100u, 2, 0, 1},
      {0, 0x10000100u, 2, 0, 0},
      {0, 0x20100000u, 2, 0, 0},
      {0, 1, 0x1000000u, 0, 0},
      {0, 0x20100000u, 8, 0, 0},
  };
  const uint32_t keepT = a->m_transferType, keepC = a->m_compression, keepI = a->m_videoInputCurrent;
  for (const Row& r : rows) {
    a->SetForceDualLink(r.force);
    a->m_transferType = r.transfer;
    a->m_compression = r.compression;
    a->m_videoInputCurrent = r.input;
    EXPECT_EQ(a->IsDualLinkMode(), r.dual)
        << std::hex << r.force << " " << r.transfer << " " << r.compression << " " << r.input;
  }
  a->SetForceDualLink(0);
  a->m_transferType = keepT;
  a->m_compression = keepC;
  a->m_videoInputCurrent = keepI;
  close(h);
}

namespace {

uint32_t endsAtOnce(void*) { return 0; }

// Gives a board's translator a thread of its own (one that ends at once), so
// that it counts as running without converting anything.
void markRunning(CAVCodec* c)
{
  std::lock_guard<std::mutex> l(c->m_instanceLock);
  c->m_thread = kvOSCreateThread(nullptr, 0, endsAtOnce, nullptr, 0, nullptr, "test-codec");
}

} // namespace

// Codec information comes from the boards whose translator runs: the first
// one decides whether it is needed, the last one's record is handed out, and
// a set reaches the translators of the record's FourCC.
TEST_F(AjaTest, CodecInformationFromTheBoardsWhoseTranslatorRuns)
{
  addCard(DEVICE_ID_KONA1, 1);
  addCard(DEVICE_ID_KONA1, 2);
  setDword(kUnc, "BoardsPerChannel", 2);
  AvHandle* h = avOpen(3, 0, 0, nullptr, nullptr, 0, nullptr);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->m_boardsOpened, 2u);
  CAVCodec* c0 = a->Board(0)->m_codec;
  CAVCodec* c1 = a->Board(1)->m_codec;
  ASSERT_NE(c0, nullptr);  // each open board has its translator, idle
  ASSERT_NE(c1, nullptr);
  EXPECT_FALSE(c0->IsRunning());
  XJQVIDEO v{};
  v.bmi.width = 77;
  EXPECT_EQ(avNeedCodecInfoSet(&h, 1), 0u);
  EXPECT_EQ(avGetAVCodecInfo(&h, 1, AV_FLAG_VIDEO, &v), 0u);
  EXPECT_EQ(v.bmi.width, 77u);  // nothing runs: the record is left alone

  const uint32_t cuvc = 0x43565543u;
  c0->m_vid.bmi.compression = 0x32767579u;
  c0->m_vid.bmi.width = 1920;
  c1->m_vid.bmi.compression = cuvc;
  c1->m_vid.bmi.width = 3840;
  // Only the second runs: it decides and its record is handed out.
  markRunning(c1);
  EXPECT_EQ(avNeedCodecInfoSet(&h, 1), 1u);
  EXPECT_EQ(avGetAVCodecInfo(&h, 1, AV_FLAG_VIDEO, &v), 0u);
  EXPECT_EQ(v.bmi.width, 3840u);
  EXPECT_EQ(v.bmi.compression, cuvc);
  // Both run: the first decides, the last one's record stays.
  markRunning(c0);
  EXPECT_EQ(avNeedCodecInfoSet(&h, 1), 0u);
  v = XJQVIDEO{};
  EXPECT_EQ(avGetAVCodecInfo(&h, 1, AV_FLAG_VIDEO, &v), 0u);
  EXPECT_EQ(v.bmi.width, 3840u);
  // A set answers 0, and a record too short for its own FourCC changes nothing.
  uint32_t record[8] = {4, 0, 0, 0, cuvc};
  EXPECT_EQ(a->SetAVCodecInfo(record), nullptr);
  EXPECT_EQ(a->SetAVCodecInfo(nullptr), nullptr);
  close(h);
}

TEST_F(AjaTest, BoardPredicatesAndAudioCadence)
{
  addCard(DEVICE_ID_KONA4, 1);
  AvHandle* h = open(0);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  CKonaBoard* b = a->Board(0);

  // Other sample sizes are refused and change nothing.
  b->m_zxDetect = {44100, 3};
  b->m_audioCadence.samples = 77;
  EXPECT_EQ(b->SetAudioCadence(48000, 24, 2), 10u);
  EXPECT_EQ(b->m_zxDetect.sampleRate, 44100u);
  EXPECT_EQ(b->m_audioCadence.samples, 77u);
  // The LTC reader follows rate and sample size: 16-bit mono at 44.1 kHz,
  // then 8-bit mono at 48 kHz.
  EXPECT_EQ(b->SetAudioCadence(44100, 16, 8), 0u);
  EXPECT_EQ(b->m_ltcReader.SampleRate(), 44100u);
  EXPECT_EQ(b->m_ltcReader.Active(), b->m_ltcReader.Detector(3));
  EXPECT_EQ(b->m_ltcReader.Period(), 20);
  EXPECT_EQ(b->SetAudioCadence(48000, 8, 8), 0u);
  EXPECT_EQ(b->m_ltcReader.Active(), b->m_ltcReader.Detector(0));
  EXPECT_EQ(b->m_ltcReader.Period(), 22);
  b->m_zxDetect = {44100, 3};
  b->m_audioCadence.samples = 77;
  // Same rate: the detector stays, the cadence starts over.
  b->m_zxDetect = {48000, 0};
  EXPECT_EQ(b->SetAudioCadence(48000, 16, 2), 0u);
  EXPECT_EQ(b->m_zxDetect.selected, 0u);
  EXPECT_EQ(b->m_audioCadence.samples, 0u);
  EXPECT_EQ(b->m_audioCadence.is16, 1u);
  // 29.97 fps: five frames hold 8008 samples, none more than one apart.
  ASSERT_EQ(b->m_audioCadence.length, 5u);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(b->m_audioCadence.counts[i] == 1601 || b->m_audioCadence.counts[i] == 1602) << i;
    sum += b->m_audioCadence.counts[i];
  }
  EXPECT_EQ(sum, 8008u);
  // A new rate selects the detector of the sample size.
  b->m_zxDetect = {44100, 3};
  EXPECT_EQ(b->SetAudioCadence(48000, 8, 8), 0u);  // 25 fps
  EXPECT_EQ(b->m_zxDetect.selected, 0u);
  EXPECT_EQ(b->m_zxDetect.sampleRate, 48000u);
  EXPECT_EQ(b->m_audioCadence.length, 1u);
  EXPECT_EQ(b->m_audioCadence.counts[0], 1920u);

  struct Row {
    uint32_t signal, aesEbu;
    uint32_t aes, sd, p720, highRate;
  } rows[] = {
      {0x2500C00Eu, 0, 1, 0, 0, 0},  // film scan: AES whatever the setting
      {0x2380B219u, 0, 0, 0, 0, 0},
      {0x2380B219u, 1, 1, 0, 0, 0},
      {0x1120421Du, 0, 0, 1, 0, 0},
      {0x22109017u, 0, 0, 0, 0, 0},  // 720p 23.98 is not among the 720p rates
      {0x2210903Cu, 0, 0, 0, 1, 0},
      {0x2380B23Cu, 0, 0, 0, 0, 1},
  };
  const uint32_t saved = b->m_signalFormat;
  for (const Row& r : rows) {
    b->m_signalFormat = r.signal;
    b->m_aesEbu = r.aesEbu;
    EXPECT_EQ(b->UsesAesAudio(), r.aes) << std::hex << r.signal;
    EXPECT_EQ(b->IsSdSignalFormat(), r.sd != 0) << std::hex << r.signal;
    EXPECT_EQ(b->Is720pSignalFormat(), r.p720 != 0) << std::hex << r.signal;
    EXPECT_EQ(b->IsHighFrameRateFormat(), r.highRate != 0) << std::hex << r.signal;
  }
  b->m_signalFormat = saved;
  // Blanking handed out as picture: raw blanking kept, never for codec 2048.
  struct Vanc {
    uint32_t enabled, saveRaw, compression, active;
  } vanc[] = {{1, 1, 0x1000000u, 1}, {1, 1, 2048, 0}, {1, 0, 0x1000000u, 0}, {0, 1, 0x1000000u, 0}};
  const uint32_t c = a->m_compression;
  for (const Vanc& v : vanc) {
    a->m_vbEnabled = v.enabled;
    a->m_vbSaveRaw = v.saveRaw;
    a->m_compression = v.compression;
    EXPECT_EQ(b->IsVancActive(), v.active != 0) << v.enabled << v.saveRaw << " " << v.compression;
  }
  a->m_compression = c;
  EXPECT_TRUE(b->CanDo16ChAudio());
  EXPECT_TRUE(b->CanDo3G());
  EXPECT_FALSE(b->CanDo12G());
  EXPECT_FALSE(b->IsKonaLhi());
  EXPECT_FALSE(b->HasHwDvcProScale());

  // RGB in the frame buffer by the owner's compression and bit depth; the
  // audio offset goes to the owner, the first value unread.
  struct RgbRow {
    uint32_t compression, depth;
    bool rgb;
  } rgbRows[] = {{1, 32, false},       {0x1000000u, 32, false}, {0x8003u, 32, false}, {0x20005u, 24, false},
              {8, 24, true},        {8, 10, false},          {16, 32, true},       {0x1000, 30, true},
              {0x1000, 10, false},  {0x10000000u, 32, true}, {0x40000000u, 10, true}, {0x18000u, 8, true}};
  const uint32_t keepC = a->m_compression, keepD = a->m_bitDepth;
  for (const RgbRow& r : rgbRows) {
    a->m_compression = r.compression;
    a->m_bitDepth = r.depth;
    EXPECT_EQ(b->IsRgbFrameBuffer(), r.rgb) << std::hex << r.compression << " " << std::dec << r.depth;
  }
  a->m_compression = keepC;
  a->m_bitDepth = keepD;
  EXPECT_EQ(b->SetAudioOffset(7, -1600), 0);
  EXPECT_EQ(a->m_audioOffset, -1600);
  close(h);
}

TEST_F(AjaTest, TheLogoFrameGoesToBoardFrameSeven)
{
  // The drawing library the program registers.
  g_devioServices.drawGet = m_savedServices.drawGet;
  g_devioServices.drawRelease = m_savedServices.drawRelease;
  ASSERT_NE(g_devioServices.drawGet, nullptr);
  addCard(DEVICE_ID_KONA4, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
  AvHandle* h = open(0);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  CKonaBoard* b = a->Board(0);
  ASSERT_NE(a->m_markDraw, nullptr);
  auto dev = BoardSimDevice(Kit::Aja, 0);
  EXPECT_EQ(dev->CountCalls("DMAWriteFrame 7 " + std::to_string(b->m_frameBufferBytes)), 1);
  const std::vector<uint8_t> frame = dev->FrameData(7);
  ASSERT_EQ(frame.size(), b->m_frameBufferBytes);
  // The logo stands out of the cleared picture: 4:2:2 pixel pairs unlike the first.
  size_t marked = 0;
  for (size_t i = 4; i + 4 <= size_t(b->m_pictureLines) * b->m_bytesPerLine; i += 4)
    marked += memcmp(&frame[i], &frame[0], 4) != 0;
  EXPECT_GT(marked, 100u);
  close(h);
}

TEST_F(AjaTest, NativeThirtyTwoBitRecordsGiveEachChannelItsByte)
{
  addCard(DEVICE_ID_KONA4, 1);
  struct Row {
    uint32_t compression, factor;  // size factor: a stereo pair holds two pictures
  } rows[] = {{4096, 1}, {0x10000000u, 2}, {0x20000u, 1}};
  for (const Row& r : rows) {
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 32);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", r.compression);
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << r.compression;
    const XJQVIDEO& n = a->m_nativeVideo;
    if (n.bmi.bitCount == 32) {
      const uint32_t* m = reinterpret_cast<const uint32_t*>(n.palette);
      uint32_t all = 0;
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(all & m[i], 0u) << r.compression << " mask " << i;
        EXPECT_TRUE(m[i] == 0xFFu || m[i] == 0xFF00u || m[i] == 0xFF0000u || m[i] == 0xFF000000u)
            << r.compression << " mask " << i << " " << std::hex << m[i];
        all |= m[i];
      }
      EXPECT_EQ(n.bmi.sizeImage, uint32_t(n.bmi.width) * uint32_t(std::abs(n.bmi.height)) * 4 * r.factor);
    } else {
      ADD_FAILURE() << r.compression << ": native " << n.bmi.bitCount << " bits";
    }
    close(h);
  }
}

TEST_F(AjaTest, AnAlwaysShownOverlayTakesOnePlayFrame)
{
  addCard(DEVICE_ID_KONA4, 1);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x2380B219u);
  setDword(KVCFG_XJQ_INTERNAL0, "AlwaysOverlay", 1);
  AvHandle* h = open(0);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  CKonaBoard* b = a->Board(0);
  auto dev = BoardSimDevice(Kit::Aja, 0);
  EXPECT_EQ(dev->CountCalls("SetOutputFrame 1 0"), 1);
  EXPECT_EQ(dev->CountCalls("DMAWriteFrame 7 " + std::to_string(b->m_frameBufferBytes)), 1);
  EXPECT_EQ(dev->FrameData(7).size(), b->m_frameBufferBytes);
  // The frame went back: nothing is left queued for play.
  EXPECT_EQ(avBufsInPlayQ(&h, 1, 1), 0u);
  // Once for the overlay's frame, once at each HDMI output set-up.
  EXPECT_EQ(hooksFrom(b, 0, "Set4kLayout").size(), 1u + hooksFrom(b, 0, "SetupHdmiOutput").size());
  close(h);
}

// Overlays are keyed into SDI output 1 while the owner lists overlay texts
// (avSetMode item 315), when forced, or once more after the list empties.
TEST_F(AjaTest, OverlaysAreKeyedIntoTheOutputWhileWanted)
{
  struct Row {
    uint32_t disableAll, always, texts, overlayCount;
    bool wanted;
  } rows[] = {
      {0, 0, 0, 0, false},  // nothing asked for
      {0, 0, 1, 0, true},   // a text in the owner's list
      {0, 0, 0, 1, true},   // the list emptied: the last overlay is taken down
      {1, 0, 1, 1, false},  // disabled wins over everything
      {1, 1, 0, 0, false},
      {0, 1, 0, 0, true},   // always shown
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    auto dev = BoardSimDevice(Kit::Aja, unsigned(addCard(DEVICE_ID_KONA1, 1)));
    setDword(KVCFG_XJQ_INTERNAL0, "DisableAllOverlays", r.disableAll);
    setDword(KVCFG_XJQ_INTERNAL0, "AlwaysOverlay", r.always);
    const std::string what = std::to_string(r.disableAll) + std::to_string(r.always) + std::to_string(r.texts) +
                             std::to_string(r.overlayCount);
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << what;
    CKonaBoard* b = a->Board(0);
    MEDIACMD c;
    initMediaCmd(&c, MCMD_SET_ITEM);
    c.item = 315;
    c.value = r.texts ? DEVIO_OVERLAY_TIMECODE : 0;
    c.flags = 0x40;
    avSetMode(&h, &c);
    ASSERT_EQ(d_ListCount(a->m_overlayTexts), r.texts) << what;
    b->m_overlayCount = r.overlayCount;
    EXPECT_EQ(b->IsOverlayWanted(), r.wanted) << what;
    // Capture keys over the input, playback over frame buffer 1.
    for (bool capture : {true, false}) {
      ASSERT_EQ(b->SetChannelDirection(capture ? 1 : 0, true), 0) << what;
      ULWord out = 0xDEAD, bg = 0xDEAD, fg = 0xDEAD;
      b->GetConnectedOutput(NTV2_XptSDIOut1Input, out);
      b->GetConnectedOutput(NTV2_XptMixer1BGVidInput, bg);
      b->GetConnectedOutput(NTV2_XptMixer1FGKeyInput, fg);
      const ULWord picture = capture ? NTV2_XptSDIIn1 : NTV2_XptFrameBuffer1YUV;
      EXPECT_EQ(out, r.wanted ? ULWord(NTV2_XptMixer1VidYUV) : picture) << what << " " << capture;
      if (r.wanted) {
        EXPECT_EQ(bg, picture) << what << " " << capture;
        EXPECT_EQ(fg, ULWord(NTV2_XptFrameBuffer2YUV)) << what << " " << capture;
      } else if (capture) {
        EXPECT_EQ(fg, ULWord(NTV2_XptBlack)) << what;  // the auxiliary clear ran
      }
    }
    (void)dev;
    close(h);
  }
}

// LTC from the reference connector by the device's LTC inputs: at the open
// (the owner's timecode source starts as LTC) and switched off and on again.
TEST_F(AjaTest, LtcFromTheReferenceConnectorByTheDevicesLtcInputs)
{
  constexpr uint32_t kUntouched = 7;
  struct Row {
    uint32_t model;
    int64_t ltcInputs;  // -1: the device table's answer
    uint32_t forceFromRef;
    uint32_t on;        // the switch with 1
  } rows[] = {
      {DEVICE_ID_KONA1, -1, 0, 1},           // one LTC input
      {DEVICE_ID_KONA4, -1, 0, 0},           // two: LTC stays on its own input
      {DEVICE_ID_KONA4, -1, 1, 1},           // unless forced
      {DEVICE_ID_KONA1, 2, 0, 0},
      {DEVICE_ID_KONAHDMI, -1, 1, kUntouched},  // no LTC input: left alone
      {DEVICE_ID_KONA1, 0, 0, kUntouched},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    std::map<std::string, int64_t> features;
    if (r.ltcInputs >= 0) features["ltc.inputs"] = r.ltcInputs;
    auto dev = BoardSimDevice(Kit::Aja, unsigned(addCard(r.model, 1, 17, features)));
    dev->Write(kVRegLTCOnReference, kUntouched);
    setDword(kUnc, "LTCForceFromRef", r.forceFromRef);
    const std::string what = std::to_string(r.model) + " " + std::to_string(r.ltcInputs) + " " +
                             std::to_string(r.forceFromRef);
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << what;
    CKonaBoard* b = a->Board(0);
    auto ltc = [&] {
      uint32_t v = 0xDEAD;
      dev->Read(kVRegLTCOnReference, &v);
      return v;
    };
    EXPECT_EQ(ltc(), r.on) << what;
    EXPECT_EQ(b->SetLtcFromReference(0), 1) << what;
    EXPECT_EQ(ltc(), 0u) << what;  // off on every device
    dev->Write(kVRegLTCOnReference, kUntouched);
    EXPECT_EQ(b->SetLtcFromReference(1), 1) << what;
    EXPECT_EQ(ltc(), r.on) << what;
    close(h);
  }
}

// Each channel's crosspoints, and its frame stamp read from the play side
// while paused or playing, else from the record side, as milliseconds of the
// owner's clock.
TEST_F(AjaTest, FrameStampsComeFromTheChannelsPlayOrRecordSide)
{
  const int k4 = addCard(DEVICE_ID_KONA4, 2);
  addCard(DEVICE_ID_KONA1, 1);
  setDword(kUnc, "UseBothBoardChannels", 1);
  auto dev = BoardSimDevice(Kit::Aja, unsigned(k4));
  const uint32_t play[4] = {0, 1, 6, 7}, record[4] = {2, 3, 8, 9};
  for (uint32_t ch = 0; ch < 4; ++ch) {
    AvHandle* h = open(ch + 1);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << ch;
    CKonaBoard* b = a->Board(0);
    ASSERT_EQ(b->m_channel, ch);
    EXPECT_EQ(b->m_outCrosspoint, play[ch]);
    EXPECT_EQ(b->m_recCrosspoint, record[ch]);
    for (int32_t state : {0, 1, 2, 3, 4, 20}) {
      b->m_transportMode = state;
      const std::string side = "GetFrameStamp " + std::to_string(state == 1 || state == 2 ? play[ch] : record[ch]);
      const int before = dev->CountCalls(side);
      const uint32_t from = uint32_t(vsyncGetCounter() / 1000000u);
      const uint32_t ms = b->GetFrameStampMs();
      const uint32_t to = uint32_t(vsyncGetCounter() / 1000000u);
      EXPECT_EQ(dev->CountCalls(side), before + 1) << ch << " " << state;
      EXPECT_GE(ms, from) << ch << " " << state;
      EXPECT_LE(ms, to) << ch << " " << state;
    }
    b->m_transportMode = 0;
    close(h);
  }
}

// A record command's start time through avSetMode: the time the command
// names (flags 0x10002, the time in the item word) less the channel's
// offset, half a frame earlier for the 25-frame formats and a whole frame
// more with "ShiftPALOneFrame"; without a named time, three frames after
// the channel's frame stamp, read from the side the channel was running
// (the play side when the record starts from play). The owner names a time
// in every record it passes on, so the channel's rule is driven through the
// channel's own command entry.
TEST_F(AjaTest, RecordStartTimeIsTheNamedTimeOrThreeFramesAfterTheFrameStamp)
{
  constexpr uint32_t kFromStamp = 0xFFFFFFFFu;
  struct Row {
    uint32_t code, periodUs;
    uint32_t flags;
    int32_t offsetMs;
    uint32_t shiftPal;
    int fromCommand;       // the state the record starts from
    uint32_t target;       // kFromStamp: frame stamp + 3 frames + offset
  } rows[] = {
      {0x1380B21Du, 33367, 0x10002, 0, 0, 0, 50000},
      {0x1380B21Du, 33367, 0x10002, 9, 0, 0, 49991},
      {0x1380B219u, 40000, 0x10002, 0, 0, 0, 49980},    // half a frame earlier
      {0x1380B219u, 40000, 0x10002, 0, 1, 0, 49940},    // and one more
      {0x11A04219u, 40000, 0x10002, 7, 0, 0, 49973},
      {0x2380B219u, 40000, 0x10002, 0, 1, 0, 50000},    // progressive 25: as named
      {0x1380B21Du, 33367, 0x10000, 0, 0, 0, kFromStamp},  // no time named
      {0x1380B21Du, 33367, 0, 5, 0, 0, kFromStamp},
      {0x1380B219u, 40000, 0, 0, 1, 2, kFromStamp},       // from play
  };
  const int k1 = addCard(DEVICE_ID_KONA1, 1);
  auto dev = BoardSimDevice(Kit::Aja, unsigned(k1));
  const uint32_t shiftWas = g_devioSettings.shiftPALOneFrame;
  for (const Row& r : rows) {
    const std::string what = std::to_string(r.code) + " " + std::to_string(r.flags) + " " +
                             std::to_string(r.offsetMs) + " " + std::to_string(r.shiftPal);
    request(r.code, 0x40000000u, 10);
    Opened o;
    o.h = open(0);
    AvHandle*& h = o.h;
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << what;
    CKonaBoard* b = a->Board(0);
    ASSERT_EQ(b->m_framePeriodUs, r.periodUs) << what;
    b->m_recStartOffsetMs = r.offsetMs;
    g_devioSettings.shiftPALOneFrame = r.shiftPal;
    MEDIACMD c;
    if (r.fromCommand != 0) {
      initMediaCmd(&c, r.fromCommand);
      avSetMode(&h, &c);
      ASSERT_EQ(b->m_transportMode.load(), r.fromCommand) << what;
    }
    initMediaCmd(&c, MCMD_RECORD);
    c.flags = r.flags;
    // Named 5 s ahead (the rows' times are for a time named 50000): a time
    // more than 12.5 s off is not kept.
    const uint32_t named = vsyncGetCurMs() + 5000;
    c.item = int32_t(named);
    const std::string side = "GetFrameStamp " + std::to_string(r.fromCommand == 2 ? b->m_outCrosspoint
                                                                                   : b->m_recCrosspoint);
    const int stamps = dev->CountCalls("GetFrameStamp ");
    const int sideStamps = dev->CountCalls(side);
    const uint32_t from = uint32_t(vsyncGetCounter() / 1000000u);
    b->SetMode(&c);
    const uint32_t to = uint32_t(vsyncGetCounter() / 1000000u);
    g_devioSettings.shiftPALOneFrame = shiftWas;
    EXPECT_EQ(b->m_transportMode.load(), 3) << what;
    if (r.target != kFromStamp) {
      EXPECT_EQ(b->m_recStartTargetMs, named - (50000u - r.target)) << what;
      EXPECT_EQ(b->m_recStartRequestMs, named) << what;
      EXPECT_EQ(dev->CountCalls("GetFrameStamp "), stamps) << what;
    } else {
      const uint32_t ahead = 3 * r.periodUs / 1000 + uint32_t(r.offsetMs);
      EXPECT_GE(b->m_recStartTargetMs, from + ahead) << what;
      EXPECT_LE(b->m_recStartTargetMs, to + ahead) << what;
      EXPECT_EQ(b->m_recStartRequestMs, b->m_recStartTargetMs) << what;
      EXPECT_EQ(dev->CountCalls(side), sideStamps + 1) << what;
    }
  }
}

// Setting item 33 or 34 through avSetMode keeps the owner's VITC or LTC
// precedence and applies the source at its top to the first channel: the
// RP188 source register and LTC from the reference connector, read back
// from the card. A get changes neither.
TEST_F(AjaTest, TimecodePrecedenceItemsChooseTheRp188AndLtcSource)
{
  constexpr uint32_t kUntouched = 7;
  struct Row {
    uint32_t model;
    int32_t item, source;
    uint32_t rp188, ltcOnRef;
  } rows[] = {
      {DEVICE_ID_KONA1, 33, 1, 1, 0},
      {DEVICE_ID_KONA1, 33, 16, 1, 0},
      {DEVICE_ID_KONA1, 34, 2, 0, 0},
      {DEVICE_ID_KONA1, 33, 4, 254, 1},          // one LTC input: from the reference
      {DEVICE_ID_KONA4, 34, 4, 254, 0},          // two: LTC keeps its own input
      {DEVICE_ID_KONA1, 34, 8, kUntouched, 0},
      {DEVICE_ID_KONA1, 33, 32, kUntouched, 0},
      {DEVICE_ID_KONA1, 34, 64, kUntouched, 0},
      {DEVICE_ID_KONA1, 33, 0x10000000, kUntouched, 0},
      {DEVICE_ID_KONA1, 33, 5, kUntouched, kUntouched},  // no source of this kind
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    const std::string what = std::to_string(r.model) + " " + std::to_string(r.item) + " " + std::to_string(r.source);
    auto dev = BoardSimDevice(Kit::Aja, unsigned(addCard(r.model, 1)));  // device 0
    Opened o;
    o.h = open(0);
    AvHandle*& h = o.h;
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr) << what;
    auto preset = [&] {
      dev->Write(kVRegRP188SourceSelect, kUntouched);
      dev->Write(kVRegLTCOnReference, kUntouched);
    };
    MEDIACMD c;
    initMediaCmd(&c, MCMD_GET_ITEM);
    c.item = r.item;
    preset();
    avSetMode(&h, &c);
    EXPECT_EQ(reg(0, kVRegRP188SourceSelect), kUntouched) << what;
    EXPECT_EQ(reg(0, kVRegLTCOnReference), kUntouched) << what;

    initMediaCmd(&c, MCMD_SET_ITEM);
    c.item = r.item;
    c.value = r.source;
    c.start = c.end = -1;
    c.videoMask = c.audioMask = c.dataMask = 0xFFFFFFFFu;
    c.speed = -1;
    avSetMode(&h, &c);
    const uint32_t* order = r.item == 33 ? a->m_vitcPrecedence : a->m_ltcPrecedence;
    EXPECT_EQ(order[0], uint32_t(r.source)) << what;
    EXPECT_EQ(reg(0, kVRegRP188SourceSelect), r.rp188) << what;
    EXPECT_EQ(reg(0, kVRegLTCOnReference), r.ltcOnRef) << what;

    // The other item reads its own table: 33 after a 34 of source 2 (or 34
    // after a 33) still applies its own top entry.
    const int32_t other = r.item == 33 ? 34 : 33;
    c.item = other;
    c.value = 2;
    avSetMode(&h, &c);
    EXPECT_EQ(reg(0, kVRegRP188SourceSelect), 0u) << what;
    c.item = r.item;
    c.value = -1;   // the table stays as it is
    preset();
    avSetMode(&h, &c);
    EXPECT_EQ(order[0], uint32_t(r.source)) << what;
    EXPECT_EQ(reg(0, kVRegRP188SourceSelect), r.rp188) << what;
    EXPECT_EQ(reg(0, kVRegLTCOnReference), r.ltcOnRef) << what;
  }
}

// The end of the format resolution through avOpen: the VITC line from
// "VITCLine0", the caption line by the frame geometry and scan, the card's
// frame-buffer size (read back from the card) by device, picture and
// "UseBothBoardChannels", the blanking settings the compression keeps, and
// no 2K film mode outside the 2K film formats.
TEST_F(AjaTest, FormatResolutionEndsWithTheCaptionLineBufferSizeAndBlanking)
{
  struct Row {
    const char* what;
    uint32_t model, code, compression, vbEnabled, vbSaveRaw, tall, useBoth, vitcLine0, film2K;
    uint32_t vitcLine, geometry, ancLine, bufferSize, ownerEnabled, ownerSaveRaw, ownerFilm2K;
  } rows[] = {
      {"1080i", DEVICE_ID_KONA4, 0x1380B21Du, 0x40000000u, 0, 0, 1112, 0, 12, 2, 9, NTV2_FG_1920x1080, 0, 2, 0, 0, 0},
      {"1080i blanking", DEVICE_ID_KONA4, 0x1380B21Du, 0x40000000u, 1, 0, 1112, 0, 3, 1, 0, NTV2_FG_1920x1112, 8, 8, 1,
       0, 0},
      {"1080i 1114", DEVICE_ID_KONA4, 0x1380B21Du, 0x40000000u, 1, 0, 1114, 0, 0, 1, 0, NTV2_FG_1920x1114, 10, 8, 1, 0,
       0},
      {"1080p 1114", DEVICE_ID_KONA4, 0x2380B219u, 0x40000000u, 1, 0, 1114, 0, 0xFFFFFFFFu, 1, 0, NTV2_FG_1920x1114, 1,
       8, 1, 0, 0},
      {"720p", DEVICE_ID_KONA4, 0x2210903Bu, 0x40000000u, 1, 0, 1112, 0, 4, 1, 1, NTV2_FG_1280x740, 3, 2, 1, 0, 0},
      {"525", DEVICE_ID_KONA4, 0x1120421Du, 0x40000000u, 1, 0, 1112, 0, 0, 1, 0, NTV2_FG_720x508, 23, 2, 1, 0, 0},
      {"625", DEVICE_ID_KONA4, 0x11A04219u, 0x40000000u, 1, 0, 1112, 0, 0, 1, 0, NTV2_FG_720x598, 22, 2, 1, 0, 0},
      {"both channels", DEVICE_ID_KONA4, 0x1380B21Du, 0x40000000u, 0, 0, 1112, 1, 0, 1, 0, NTV2_FG_1920x1080, 0, 8, 0,
       0, 0},
      {"LHi both channels", DEVICE_ID_KONALHI, 0x1380B21Du, 0x40000000u, 0, 0, 1112, 1, 0, 1, 0, NTV2_FG_1920x1080, 0,
       2, 0, 0, 0},
      {"no blanking kind", DEVICE_ID_KONA4, 0x1380B21Du, 0x200000u, 1, 1, 1112, 0, 0, 1, 0, NTV2_FG_1920x1080, 0, 2, 0,
       0, 0},
      {"no raw kind", DEVICE_ID_KONA4, 0x1380B21Du, 2048u, 1, 1, 1112, 0, 0, 1, 0, NTV2_FG_1920x1112, 8, 8, 1, 0, 0},
      {"SD codec", DEVICE_ID_KONA4, 0x1120421Du, 128u, 1, 0, 1112, 0, 0, 1, 0, NTV2_FG_720x508, 23, 2, 1, 1, 0},
      {"2K film", DEVICE_ID_KONA4, 0x2500C00Eu, 0x40000000u, 0, 0, 1112, 0, 0, 2, 0, NTV2_FG_2048x1588, 0, 8, 0, 0,
       2},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCard(r.model, 1);
    request(r.code, r.compression, 10);
    setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", r.vbEnabled);
    setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankSaveRawData", r.vbSaveRaw);
    setDword(kUnc, "BoardTallLines1080", r.tall);
    setDword(kUnc, "UseBothBoardChannels", r.useBoth);
    setDword(kUnc, "VITCLine0", r.vitcLine0);
    setDword(kUnc, "Film2KMode", r.film2K);
    Opened o;
    o.h = open(0);
    CAjaKona* a = aja(o.h);
    ASSERT_NE(a, nullptr) << r.what;
    CKonaBoard* b = a->Board(0);
    EXPECT_EQ(b->m_vitcLine, r.vitcLine) << r.what;
    EXPECT_EQ(b->m_frameGeometry, r.geometry) << r.what;
    EXPECT_EQ(a->m_ancInsertLine, r.ancLine) << r.what;
    EXPECT_EQ(reg(0, kVRegFrameBufferSizeCh1 + b->m_channel), r.bufferSize) << r.what;
    EXPECT_EQ(a->m_vbEnabled, r.ownerEnabled) << r.what;
    EXPECT_EQ(a->m_vbSaveRaw, r.ownerSaveRaw) << r.what;
    EXPECT_EQ(a->m_film2KMode, r.ownerFilm2K) << r.what;
    // Each set-up starts the record without a start-time offset.
    b->m_recStartOffsetMs = 40;
    EXPECT_EQ(b->EnableVidChan(1), 0) << r.what;
    EXPECT_EQ(b->m_recStartOffsetMs, 0) << r.what;
  }
}
