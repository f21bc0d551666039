// AJA IP boards: the network, ST 2022 and J2K settings a user stores for a
// board land in the simulated card's IP records, through avOpen and the
// circulation starts; bad settings and a device that never gets ready are
// logged and leave the card unconfigured.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "fakeboard.h"
#include "konaboard.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "ntv2ipconfig.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

const char* const kSfpKey = "XJQ\\Internal0\\IpConfig";
const char* const kStreamKey = "XJQ\\Internal0\\IpConfig";

class KonaIpTest : public AjaStoreTest {
protected:
  // An SDI card of the model at the next index; its index.
  static int addSdiCard(uint32_t model, uint32_t serial, uint32_t sdi)
  {
    DeviceDesc k;
    k.modelId = model;
    k.serial = serial;
    k.driver[0] = 17;
    k.driver[1] = 5;
    k.sdiInputs = k.sdiOutputs = sdi;
    return BoardSimAdd(k);
  }
  // An IP device of the model at the next index (before it: `before` KONA 4s).
  static std::shared_ptr<Device> addIp(uint32_t model, std::map<std::string, int64_t> features = {}, int before = 0)
  {
    for (int i = 0; i < before; ++i) addSdiCard(DEVICE_ID_KONA1, 1, 1);
    DeviceDesc d;
    d.modelId = model;
    d.serial = 7;
    d.driver[0] = 17;
    d.driver[1] = 5;
    d.sdiInputs = d.sdiOutputs = 2;
    d.features = std::move(features);
    return BoardSimDevice(Kit::Aja, unsigned(BoardSimAdd(d)));
  }
  // The first channel of the first free device, 1080i 29.97 10-bit, its
  // task thread stopped so the test drives the starts.
  void openBoard(uint32_t nmos, uint32_t boardFlags = 0, bool storeVideoType = true)
  {
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "nmosoverride", nmos);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
    // A stored video type: the board base loads its IP keys instead of
    // making its first-open configuration.
    if (storeVideoType) setDword(kStreamKey, "VideoType", 1);
    m_h = avOpen(1, 0, boardFlags, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    m_aja = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    ASSERT_NE(m_aja, nullptr);
    m_b = m_aja->Board(0);
    ASSERT_NE(m_b, nullptr);
    driveByHand(m_b);
    m_b->m_suppressOppositeStop = true;
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  static bool has(const char* key, const char* name)
  {
    uint32_t v = 0;
    if (getDword(key, name, &v)) return true;
    return getString(key, name) != "<missing>";
  }
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

// Each network setting of the SFP key lands in its record field: both SFP
// ports, IGMP, the PTP domain and the preferred grandmaster (most
// significant byte first); without the override nothing is touched.
TEST_F(KonaIpTest, NetworkSettingsLandInTheCardsRecords)
{
  struct Row {
    uint32_t model, nmos;
    const char *top, *bottom, *mask, *gateway, *grandmaster;
    uint32_t domain, igmpBefore;
    bool sfpSet;
    uint32_t igmp, gm1, gm2, domainReg;
  } rows[] = {
      {DEVICE_ID_KONAIP_2022, 1, "10.0.1.5", "10.0.2.5", "255.255.255.0", "10.0.1.1", "", 0, 0, true, 3, 0, 0, 0},
      {DEVICE_ID_KONAIP_2022, 1, "", "", "", "", "", 0, 0, false, 3, 0, 0, 0},
      {DEVICE_ID_KONAIP_2110, 1, "192.168.7.20", "", "255.255.0.0", "192.168.0.1", "0A-1B", 44, 2, true, 3,
       0x0A1B0000u, 0, 44},
      {DEVICE_ID_KONAIP_2110, 1, "", "192.168.8.20", "255.255.0.0", "", "0A1B", 300, 3, true, 0, 0x0A1B0000u, 0,
       44},
      {DEVICE_ID_KONAIP_1RX_1TX_2110, 1, "172.16.0.9", "172.16.1.9", "255.240.0.0", "172.16.0.1",
       "00-11-22-33-44-55-66-77", 1, 0, true, 0, 0x00112233u, 0x44556677u, 1},
      // A last digit without its partner is the high half of its byte; a
      // character that is no digit ends the identity.
      {DEVICE_ID_KONAIP_2110, 1, "", "", "", "", "ABC", 0, 0, false, 0, 0xABC00000u, 0, 0},
      {DEVICE_ID_KONAIP_2110, 1, "", "", "", "", "12.34:56", 0, 0, false, 0, 0x12340000u, 0, 0},
      {DEVICE_ID_KONAIP_2110, 0, "192.168.7.20", "", "255.255.0.0", "", "0A-1B", 44, 2, false, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    auto dev = addIp(r.model);
    const std::string what = std::to_string(r.model) + " " + r.top + "/" + r.bottom + " gm " + r.grandmaster;
    setString(kSfpKey, "SfpTopIPAddress", r.top);
    setString(kSfpKey, "SfpBottomIPAddress", r.bottom);
    setString(kSfpKey, "SfpSubnetMask", r.mask);
    setString(kSfpKey, "SfpGateway", r.gateway);
    setString(kSfpKey, "ClockGrandMaster", r.grandmaster);
    setDword(kSfpKey, "ClockDomain", r.domain);
    if (r.igmpBefore) dev->Write(262153, r.igmpBefore);
    {
      LogCapture log;
      ASSERT_NO_FATAL_FAILURE(openBoard(r.nmos)) << what;
      const AjaIpState s = dev->IpState();
      EXPECT_EQ(s.sfp[0].set, r.sfpSet) << what;
      EXPECT_EQ(s.sfp[1].set, r.sfpSet) << what;
      if (r.sfpSet) {
        EXPECT_EQ(s.sfp[0].address, r.top) << what;
        EXPECT_EQ(s.sfp[1].address, r.bottom) << what;
        EXPECT_EQ(s.sfp[0].mask, r.mask) << what;
        EXPECT_EQ(s.sfp[1].mask, r.mask) << what;
        EXPECT_EQ(s.sfp[0].gateway, r.gateway) << what;
        EXPECT_EQ(s.sfp[1].gateway, r.gateway) << what;
      }
      EXPECT_EQ(s.igmpVersion, r.igmp) << what;
      if (r.nmos) {
        EXPECT_EQ(dev->CountCalls("WriteRegister 262174 0x0 "), 1) << what;
        EXPECT_EQ(dev->CountCalls("WriteRegister 262175 0x0 "), 1) << what;
        EXPECT_EQ(m_aja->m_ptpDomain, r.domain) << what;
      } else {
        EXPECT_EQ(dev->CountCalls("WriteRegister 262174"), 0) << what;
        EXPECT_EQ(log.count("SetNetworkConfiguration"), 0u) << what;
        EXPECT_EQ(dev->CountCalls("SetIGMPVersion"), 0) << what;
        EXPECT_EQ(dev->CountCalls("SetNetworkConfiguration"), 0) << what;
      }
      ULWord gm1 = 0, gm2 = 0, dom = 0;
      m_b->ReadRegister(270341, gm1);
      m_b->ReadRegister(270342, gm2);
      m_b->ReadRegister(270340, dom);
      EXPECT_EQ(gm1, r.gm1) << what;
      EXPECT_EQ(gm2, r.gm2) << what;
      EXPECT_EQ(dom, r.domainReg) << what;
    }
    avClose(&m_h);
  }
}

// A grandmaster and domain the card already holds are not written again.
TEST_F(KonaIpTest, PtpSettingsTheCardHoldsAreNotRewritten)
{
  auto dev = addIp(DEVICE_ID_KONAIP_2110);
  dev->Write(270340, 5);
  dev->Write(270341, 0x0A1B0000u);
  dev->Write(270342, 0);
  setString(kSfpKey, "ClockGrandMaster", "0a-1b");
  setDword(kSfpKey, "ClockDomain", 5);
  dev->ClearCalls();
  ASSERT_NO_FATAL_FAILURE(openBoard(1));
  EXPECT_EQ(dev->CountCalls("WriteRegister 27034"), 0);
  for (const auto& c : dev->Calls())
    if (c.find("27034") != std::string::npos) ADD_FAILURE() << c;
}

// The stream keys a board lacks get the channel's defaults (multicast group
// 239.100.20.2<channel>, ports 5004 + channel, the J2K coder defaults), and
// are saved.
TEST_F(KonaIpTest, MissingStreamKeysGetTheChannelsDefaults)
{
  addIp(DEVICE_ID_KONAIP_2022);
  ASSERT_NO_FATAL_FAILURE(openBoard(0));
  // The board base stores flow keys of its own under its key at open; a key
  // base nobody wrote stands for a board whose stream keys are missing.
  snprintf(m_aja->m_cfgKey, sizeof m_aja->m_cfgKey, "XJQ\\Internal9");
  const char* const kStreamKey = "XJQ\\Internal9\\IpConfig";
  ASSERT_FALSE(has(kStreamKey, "TransmitIp"));
  m_aja->m_nmosOverride = 1;
  EXPECT_EQ(m_b->ConfigureIpNetwork(0, 2), 0);
  EXPECT_EQ(getString(kStreamKey, "TransmitIp"), "239.100.20.22");
  EXPECT_EQ(getString(kStreamKey, "ReceiveDestinationIp"), "239.100.20.22");
  EXPECT_EQ(getString(kStreamKey, "ReceiveSourceIp"), "");
  struct Num {
    const char* name;
    uint32_t value;
  } nums[] = {{"TransmitRemotePort", 5006},  {"TransmitSourcePort", 5006},       {"ReceiveSourcePort", 5006},
              {"ReceiveDestinationPort", 5006}, {"J2KTransmitUllMode", 0},       {"J2KTransmitBitDepth", 10},
              {"J2KTransmitChromaSubSample", 2}, {"J2KTransmitDataRate", 200},   {"J2KTransmitPmtPid", 255},
              {"J2KTransmitVideoPid", 256},    {"J2KTransmitPcrPid", 257},       {"J2KTransmitAudioPid", 258},
              {"J2KReceiveSelectMode", 1},     {"J2kReceiveProgramNumber", 1},   {"J2kReceiveAudioNumber", 1}};
  for (const Num& n : nums) {
    uint32_t v = 0xDEADu;
    EXPECT_TRUE(getDword(kStreamKey, n.name, &v)) << n.name;
    EXPECT_EQ(v, n.value) << n.name;
  }
  // Saved: a fresh read of the store still has them.
  kvCFGClose(KV_CFG_SHARED, 0);
  EXPECT_EQ(getString(kStreamKey, "TransmitIp"), "239.100.20.22");
  // A key that is present is left as the user set it.
  setString(kStreamKey, "TransmitIp", "239.9.9.9");
  EXPECT_EQ(m_b->ConfigureIpNetwork(0, 1), 0);
  EXPECT_EQ(getString(kStreamKey, "TransmitIp"), "239.9.9.9");
}

// What the board base stores as its video source under "TransmitIp" at
// open ("1.0.0.0" on a first open, "0" when the key is missing, or a user's
// "0.0.0.0") is no ST 2022 destination: the channel's default group is
// written and the play start sends to it.
struct UnsetTransmitRow {
  const char* name;
  bool storeVideoType;
  const char* transmitIp; // null: missing
};
void PrintTo(const UnsetTransmitRow& r, std::ostream* os) { *os << r.name; }

class KonaIpUnsetTransmitTest : public KonaIpTest, public ::testing::WithParamInterface<UnsetTransmitRow> {};

TEST_P(KonaIpUnsetTransmitTest, PlayStartSendsToTheChannelsDefaultGroup)
{
  const UnsetTransmitRow& r = GetParam();
  auto dev = addIp(DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K);
  if (r.transmitIp) setString(kStreamKey, "TransmitIp", r.transmitIp);
  ASSERT_NO_FATAL_FAILURE(openBoard(1, 0, r.storeVideoType));
  EXPECT_EQ(getString(kStreamKey, "TransmitIp"), "239.100.20.20");
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  const AjaIpState s = dev->IpState();
  EXPECT_TRUE(s.tx2022[0].enabled);
  EXPECT_EQ(s.tx2022[0].destAddress, "239.100.20.20");
  EXPECT_EQ(s.tx2022[0].destPort, 5004u);
  EXPECT_EQ(s.tx2022[0].srcPort, 5004u);
}

INSTANTIATE_TEST_SUITE_P(BaseValues, KonaIpUnsetTransmitTest,
                         ::testing::Values(UnsetTransmitRow{"FirstOpen", false, nullptr},
                                           UnsetTransmitRow{"MissingKey", true, nullptr},
                                           UnsetTransmitRow{"ZeroAddress", true, "0.0.0.0"}),
                         [](const ::testing::TestParamInfo<UnsetTransmitRow>& i) { return std::string(i.param.name); });

// The stream keys are also the board base's ST 2110 flows, and the J2K
// keys the user's own: with "TransmitIp" unset the channel's defaults take
// only what the base wrote for a missing key, and a user's receive group,
// ports and data rate stay, through open, close and the next open's record
// start.
TEST_F(KonaIpTest, AnUnsetTransmitIpKeepsTheUsersStreamSettings)
{
  for (uint32_t model : {DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K, DEVICE_ID_KONAIP_2110}) {
    const std::string what = "device " + std::to_string(model);
    BoardSimReset();
    AjaRegistryReset();
    auto dev = addIp(model);
    setString(kStreamKey, "ReceiveDestinationIp", "239.30.0.1");
    setDword(kStreamKey, "ReceiveDestinationPort", 30000);
    setDword(kStreamKey, "TransmitRemotePort", 20000);
    setDword(kStreamKey, "J2KTransmitDataRate", 400);
    for (int open = 0; open < 2; ++open) {
      ASSERT_NO_FATAL_FAILURE(openBoard(1));
      struct Num {
        const char* name;
        uint32_t value;
      } nums[] = {{"ReceiveDestinationPort", 30000}, {"TransmitRemotePort", 20000}, {"J2KTransmitDataRate", 400},
                  {"ReceiveSourcePort", 5004},       {"TransmitSourcePort", 5004},  {"J2KTransmitBitDepth", 10}};
      for (const Num& n : nums) {
        uint32_t v = 0;
        EXPECT_TRUE(getDword(kStreamKey, n.name, &v)) << what << " " << n.name;
        EXPECT_EQ(v, n.value) << what << " " << n.name << " open " << open;
      }
      EXPECT_EQ(getString(kStreamKey, "ReceiveDestinationIp"), "239.30.0.1") << what << " open " << open;
      EXPECT_EQ(getString(kStreamKey, "TransmitIp"), "239.100.20.20") << what;
      ASSERT_EQ(m_b->RecStartCirc(), 0) << what;
      const AjaIpState s = dev->IpState();
      if (model == DEVICE_ID_KONAIP_2110) {
        EXPECT_EQ(s.rx2110[0][0].destAddress, "239.30.0.1") << what << " open " << open;
        EXPECT_EQ(s.rx2110[0][0].destPort, 30000u) << what << " open " << open;
      } else {
        EXPECT_EQ(s.rx2022[0].destAddress, "239.30.0.1") << what << " open " << open;
        EXPECT_EQ(s.rx2022[0].destPort, 30000u) << what << " open " << open;
        EXPECT_EQ(s.rx2022[0].srcPort, 5004u) << what;
      }
      avClose(&m_h);
      // What the next open finds is what was saved.
      kvCFGClose(KV_CFG_SHARED, 0);
    }
  }
}

// Play start configures the J2K transmitter from the stream keys (once),
// record start switches it off and configures the receiver and decoder.
TEST_F(KonaIpTest, J2kTransmitAndReceiveFollowTheStreamKeys)
{
  auto dev = addIp(DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K);
  setString(kStreamKey, "TransmitIp", "239.50.1.2");
  setDword(kStreamKey, "TransmitRemotePort", 6000);
  setDword(kStreamKey, "TransmitSourcePort", 6001);
  setDword(kStreamKey, "J2KTransmitUllMode", 1);
  setDword(kStreamKey, "J2KTransmitBitDepth", 8);
  setDword(kStreamKey, "J2KTransmitChromaSubSample", 1);
  setDword(kStreamKey, "J2KTransmitDataRate", 150);
  setDword(kStreamKey, "J2KTransmitStreamType", 1);
  setDword(kStreamKey, "J2KTransmitPmtPid", 301);
  setDword(kStreamKey, "J2KTransmitVideoPid", 302);
  setDword(kStreamKey, "J2KTransmitPcrPid", 303);
  setDword(kStreamKey, "J2KTransmitAudioPid", 304);
  dev->EditIp([](AjaIpState& s) {
    s.decoder[0].foundPrograms = {3, 5};
    s.decoder[0].foundProgramPids = {40, 41};
    s.decoder[0].foundAudioNumbers = {2, 4};
  });
  ASSERT_NO_FATAL_FAILURE(openBoard(1));
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  AjaIpState s = dev->IpState();
  EXPECT_TRUE(s.tx2022[0].enabled);
  EXPECT_EQ(s.tx2022[0].destAddress, "239.50.1.2");
  EXPECT_EQ(s.tx2022[0].destPort, 6000u);
  EXPECT_EQ(s.tx2022[0].srcPort, 6001u);
  EXPECT_FALSE(s.rx2022[0].enabled);
  const AjaIpJ2kEncoder& e = s.encoder[0];
  EXPECT_EQ(e.writes, 2);
  EXPECT_EQ(e.videoFormat, m_b->m_videoFormat);
  EXPECT_EQ(e.ullMode, 1u);
  EXPECT_EQ(e.bitDepth, 8u);
  EXPECT_EQ(e.chromaSubsample, 1u);
  EXPECT_EQ(e.mbps, 150u);
  EXPECT_EQ(e.streamType, 1u);
  EXPECT_EQ(e.audioChannels, 2u);
  EXPECT_EQ(e.pmtPid, 301u);
  EXPECT_EQ(e.videoPid, 302u);
  EXPECT_EQ(e.pcrPid, 303u);
  EXPECT_EQ(e.audioPid, 304u);
  EXPECT_EQ(m_b->m_2022TxConfigured, 1);
  // A second start leaves the transmitter alone.
  const int writes = s.tx2022[0].writes;
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  EXPECT_EQ(dev->IpState().tx2022[0].writes, writes);

  struct Row {
    const char *src, *dest;
    uint32_t srcPort, destPort, program;
    bool programSet;
    uint32_t flags, wantProgram;
  } rows[] = {
      // No program configured: the first the stream lists.
      {"10.1.1.1", "239.60.0.2", 7001, 7002, 0, false, 0x1E, 3},
      {"10.1.1.1", "", 7001, 0, 0, false, 0x0A, 3},
      {"", "239.60.0.1", 0, 7000, 5, true, 0x14, 5},
  };
  for (const Row& r : rows) {
    setString(kStreamKey, "ReceiveSourceIp", r.src);
    setString(kStreamKey, "ReceiveDestinationIp", r.dest);
    setDword(kStreamKey, "ReceiveSourcePort", r.srcPort);
    setDword(kStreamKey, "ReceiveDestinationPort", r.destPort);
    if (r.programSet) setDword(kStreamKey, "J2kReceiveProgramNumber", r.program);
    m_b->m_2022RxConfigured = 0;
    ASSERT_EQ(m_b->RecStartCirc(), 0);
    s = dev->IpState();
    const std::string what = std::string(r.src) + " -> " + r.dest;
    EXPECT_FALSE(s.tx2022[0].enabled) << what;
    EXPECT_TRUE(s.rx2022[0].enabled) << what;
    EXPECT_EQ(s.rx2022[0].matchFlags, r.flags) << what;
    EXPECT_EQ(s.rx2022[0].srcAddress, r.src) << what;
    EXPECT_EQ(s.rx2022[0].destAddress, r.dest) << what;
    EXPECT_EQ(s.rx2022[0].srcPort, r.srcPort) << what;
    EXPECT_EQ(s.rx2022[0].destPort, r.destPort) << what;
    EXPECT_EQ(s.decoder[0].programNumber, r.wantProgram) << what;
    EXPECT_EQ(m_b->m_2022RxConfigured, 1) << what;
  }
}

// The transmitter configured is that of the board's own device, not of the
// first device the driver lists.
TEST_F(KonaIpTest, J2kTransmitOpensTheBoardsOwnDevice)
{
  auto dev = addIp(DEVICE_ID_KONAIP_2TX_1SFP_J2K, {}, 1);
  auto first = BoardSimDevice(Kit::Aja, 0);
  ASSERT_NO_FATAL_FAILURE(openBoard(1, 1));
  ASSERT_EQ(m_b->GetDeviceID(), DEVICE_ID_KONAIP_2TX_1SFP_J2K);
  ASSERT_EQ(m_b->m_deviceIndex, 1u);
  const std::string key = std::string(m_aja->m_cfgKey) + "\\IpConfig";
  setString(key.c_str(), "TransmitIp", "239.50.1.9");
  setDword(key.c_str(), "TransmitRemotePort", 6010);
  setDword(key.c_str(), "TransmitSourcePort", 6010);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  EXPECT_TRUE(dev->IpState().tx2022[0].enabled);
  EXPECT_EQ(dev->IpState().tx2022[0].destAddress, "239.50.1.9");
  EXPECT_EQ(first->CountCalls("SetTxChannel"), 0);
}

// Item 800 reconfigures the streams of the board's own channel on its own
// device: a board on channel 2 of a four-channel card (board number 2,
// device 0) sets up channel 2's transmitter (output state) or receiver
// (input state), and channel 0 is left alone.
TEST_F(KonaIpTest, IpStreamItemReconfiguresTheBoardsChannel)
{
  auto dev = addIp(DEVICE_ID_KONAIP_4CH_2SFP);
  const char* const key = "XJQ\\Internal2\\IpConfig";
  setDword(key, "VideoType", 1);
  setString(key, "TransmitIp", "239.50.2.2");
  setDword(key, "TransmitRemotePort", 6020);
  setDword(key, "TransmitSourcePort", 6021);
  setString(key, "ReceiveSourceIp", "10.2.2.2");
  setString(key, "ReceiveDestinationIp", "239.60.2.2");
  setDword(key, "ReceiveSourcePort", 7020);
  setDword(key, "ReceiveDestinationPort", 7021);
  // One entry a channel: board 2 is the card's channel 2.
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", 1);
  ASSERT_NO_FATAL_FAILURE(openBoard(1, 2));
  ASSERT_EQ(m_b->m_channel, 2u);
  struct Row {
    int32_t state;
    bool output;
  } rows[] = {{1, true}, {0, false}};
  for (const Row& r : rows) {
    // A transmitter that is on with an older set-up is switched off first.
    dev->EditIp([](AjaIpState& st) {
      st.tx2022[2].enabled = true;
      st.tx2022[2].destAddress = "239.1.1.1";
    });
    const AjaIpState before = dev->IpState();
    m_b->m_transportMode = r.state;
    MEDIACMD c;
    initMediaCmd(&c, MCMD_SET_ITEM);
    c.flags = 0x40;
    c.item = 800;
    c.value = 1;
    avSetMode(&m_h, &c);
    const AjaIpState s = dev->IpState();
    const std::string what = "state " + std::to_string(r.state);
    if (r.output) {
      EXPECT_TRUE(s.tx2022[2].enabled) << what;
      EXPECT_EQ(s.tx2022[2].destAddress, "239.50.2.2") << what;
      EXPECT_EQ(s.tx2022[2].destPort, 6020u) << what;
      EXPECT_EQ(s.tx2022[2].srcPort, 6021u) << what;
    } else {
      EXPECT_TRUE(s.rx2022[2].enabled) << what;
      EXPECT_EQ(s.rx2022[2].srcAddress, "10.2.2.2") << what;
      EXPECT_EQ(s.rx2022[2].destAddress, "239.60.2.2") << what;
      EXPECT_EQ(s.rx2022[2].srcPort, 7020u) << what;
      EXPECT_EQ(s.rx2022[2].destPort, 7021u) << what;
    }
    EXPECT_EQ(s.tx2022[0].writes, before.tx2022[0].writes) << what;
    EXPECT_EQ(s.rx2022[0].writes, before.rx2022[0].writes) << what;
    EXPECT_FALSE(s.tx2022[0].enabled) << what;
    EXPECT_FALSE(s.rx2022[0].enabled) << what;
  }
}

// A device whose IP processor never reports ready is left unconfigured
// after the bounded wait; one that gets ready within it is configured.
TEST_F(KonaIpTest, ReadinessWaitIsBounded)
{
  struct Row {
    std::map<std::string, int64_t> features;
    bool configured;
  } rows[] = {
      {{{"ip.notReady", 1}}, false},
      {{{"ip.readyAfterMs", 250}}, true},
      {{{"ip.readyAfterMs", 6000}}, false},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    auto dev = addIp(DEVICE_ID_KONAIP_2022, r.features);
    setString(kStreamKey, "TransmitIp", "239.50.1.3");
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openBoard(1));
    // The task thread waited once at its start (it has ended by now).
    EXPECT_EQ(log.count("WaitIpDeviceReady: IP device 0 not ready after 5000 ms"), r.configured ? 0u : 1u);
    dev->EditIp([](AjaIpState& s) { s.upMs = 0; });
    ASSERT_EQ(m_b->PlayStartCirc(), 0);
    EXPECT_EQ(dev->IpState().tx2022[0].enabled, r.configured);
    EXPECT_EQ(m_b->m_2022TxConfigured, r.configured ? 1 : 0);
    EXPECT_EQ(log.count("ConfigureJ2kTransmit: IP device 0 not ready after 5000 ms, not configured"),
              r.configured ? 0u : 1u)
        << log.text();
    if (r.configured) {
      EXPECT_GE(dev->IpState().upMs, 250u);
    }
    avClose(&m_h);
  }
}

// Settings that are no IPv4 addresses or ports are refused with a log line
// and never reach the card.
TEST_F(KonaIpTest, BadAddressesAreLoggedAndNotApplied)
{
  struct Row {
    const char* transmitIp;
    uint32_t port;
    const char* sfpTop;
    const char* line;
  } rows[] = {
      {"239.50.1", 5004, "10.0.0.1", "ConfigureJ2kTransmit: \"239.50.1\" port 5004 from 5004 is no IPv4 destination"},
      {"239.50.1.2; reboot", 5004, "10.0.0.1", "is no IPv4 destination, not configured"},
      {"239.50.1.2", 70000, "10.0.0.1", "port 70000 from 5004 is no IPv4 destination"},
      {"", 5004, "10.0.0.1", "is no IPv4 destination"},
      {"239.50.1.2", 5004, "10.0.0.300", "are not IPv4 addresses, not applied"},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    auto dev = addIp(DEVICE_ID_KONAIP_2022);
    setString(kStreamKey, "TransmitIp", r.transmitIp);
    setDword(kStreamKey, "TransmitRemotePort", r.port);
    setDword(kStreamKey, "TransmitSourcePort", 5004);
    setString(kSfpKey, "SfpTopIPAddress", r.sfpTop);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openBoard(1));
    ASSERT_EQ(m_b->PlayStartCirc(), 0);
    const AjaIpState s = dev->IpState();
    const bool sfpBad = std::string(r.sfpTop) == "10.0.0.300";
    EXPECT_EQ(log.count(r.line), 1u) << r.transmitIp << "\n" << log.text();
    EXPECT_EQ(s.sfp[0].set, !sfpBad) << r.transmitIp;
    EXPECT_EQ(s.tx2022[0].enabled, sfpBad) << r.transmitIp;
    avClose(&m_h);
  }
}


// ---- ST 2110 ---------------------------------------------------------------

// The stream settings of the board key, as a user stores them.
void storeTxFlows(const char* key)
{
  auto text = [&](const char* n, const char* v) {
    kvCFGValueString(KV_CFG_SHARED, key, n, const_cast<char*>(v), nullptr, 1);
  };
  auto num = [&](const char* n, uint32_t v) { kvCFGValueDword(KV_CFG_SHARED, key, n, &v, 1); };
  text("TransmitDestinationIp", "239.20.0.1");
  num("TransmitRemotePort", 20000);
  num("TransmitSourcePort", 10000);
  text("TransmitAudDestinationIp0", "239.20.0.4");
  num("TransmitAudRemotePort0", 20004);
  num("TransmitAudSourcePort0", 10004);
  num("TransmitAudPacketLength", 1000);
  text("TransmitAncDestinationIp", "239.20.0.8");
  num("TransmitAncRemotePort", 20008);
  num("TransmitAncSourcePort", 10008);
}

// What ffmpeg's own session-description reader makes of an SDP text.
std::string ffmpegReads(const std::string& sdp)
{
  char path[] = "/tmp/konaip-sdp-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool ok = write(fd, sdp.data(), sdp.size()) == ssize_t(sdp.size());
  close(fd);
  std::string out;
  if (ok)
    out = lumrixtest::run(std::string("ffmpeg -hide_banner -nofind_stream_info -protocol_whitelist file,udp,rtp ") +
                          "-f sdp -i " + path + " 2>&1 | grep 'Stream #0:0'");
  unlink(path);
  return out;
}

class Kona2110Test : public KonaIpTest {
protected:
  void SetUp() override
  {
    KonaIpTest::SetUp();
    m_dev = addIp(DEVICE_ID_KONAIP_2110);
    setString(kSfpKey, "SfpTopIPAddress", "192.168.50.10");
    setString(kSfpKey, "SfpBottomIPAddress", "192.168.51.10");
    setString(kSfpKey, "SfpSubnetMask", "255.255.255.0");
    storeTxFlows(kStreamKey);
  }
  std::shared_ptr<Device> m_dev;
};

// Channel 0 transmits on SFP 1 (streams 0, 4, 8), channel 2 on SFP 2
// (streams 2, 6, 10): every setting lands in its stream record's field, and
// the session description the card publishes reads in ffmpeg as the
// channel's picture and sound.
TEST_F(Kona2110Test, TransmitStreamsTakeTheSettingsOfTheirChannel)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  ASSERT_NO_FATAL_FAILURE(openBoard(1));
  ASSERT_GT(m_b->m_audioChannels, 0u);
  struct Row {
    uint32_t channel;
    int sfp;
  } rows[] = {{0, 0}, {2, 1}, {uint32_t(-2), 1}};
  for (const Row& r : rows) {
    const uint32_t ch = r.channel & 3;
    const std::string what = "channel " + std::to_string(int32_t(r.channel));
    m_b->m_2110TxConfigured = 0;
    if (r.channel == 0) ASSERT_EQ(m_b->PlayStartCirc(), 0);
    else m_b->Configure2110Transmit(0, r.channel);
    const AjaIpState s = m_dev->IpState();
    struct Want {
      int stream;
      const char* dest;
      uint32_t destPort, srcPort, pt;
    } wants[] = {{int(ch), "239.20.0.1", 20000, 10000, 96},
                 {int(ch) + 4, "239.20.0.4", 20004, 10004, 97},
                 {int(ch) + 8, "239.20.0.8", 20008, 10008, 100}};
    for (const Want& w : wants) {
      const AjaIp2110Tx& t = s.tx2110[w.stream];
      const std::string at = what + " stream " + std::to_string(w.stream);
      EXPECT_TRUE(t.enabled[r.sfp]) << at;
      EXPECT_FALSE(t.enabled[1 - r.sfp]) << at;
      EXPECT_EQ(t.port[r.sfp].destAddress, w.dest) << at;
      EXPECT_EQ(t.port[r.sfp].destPort, w.destPort) << at;
      EXPECT_EQ(t.port[r.sfp].srcPort, w.srcPort) << at;
      EXPECT_EQ(t.port[1 - r.sfp].destAddress, "") << at;
      EXPECT_EQ(t.payloadType, w.pt) << at;
      EXPECT_EQ(t.ssrc, 1000u) << at;
      EXPECT_EQ(t.tos, 100u) << at;
      EXPECT_EQ(t.ttl, 64u) << at;
      EXPECT_EQ(t.channel, ch) << at;
    }
    EXPECT_EQ(s.tx2110[ch].videoFormat, m_b->m_videoFormat) << what;
    EXPECT_EQ(s.tx2110[ch].sampling, 0u) << what;
    EXPECT_EQ(s.tx2110[ch + 4].audioChannels, m_b->m_audioChannels) << what;
    EXPECT_EQ(s.tx2110[ch + 4].firstAudioChannel, 0u) << what;
    EXPECT_EQ(s.tx2110[ch + 4].audioPacketInterval, 1u) << what;
    EXPECT_FALSE(s.rx2110[0][ch].enabled) << what;
    EXPECT_FALSE(s.rx2110[1][ch].enabled) << what;
    EXPECT_EQ(m_b->m_2110TxConfigured, 1) << what;

    // The published descriptions, read by ffmpeg.
    CNTV2Card card(0);
    CNTV2Config2110 cfg(card);
    std::string video, audio;
    ASSERT_TRUE(cfg.GetTxSDP(NTV2Stream(ch), video)) << cfg.getLastError();
    ASSERT_TRUE(cfg.GetTxSDP(NTV2Stream(ch + 4), audio)) << cfg.getLastError();
    EXPECT_NE(video.find("m=video 20000 RTP/AVP 96\r\nc=IN IP4 239.20.0.1/64"), std::string::npos) << video;
    EXPECT_NE(video.find(r.sfp ? "192.168.51.10" : "192.168.50.10"), std::string::npos) << video;
    const std::string v = ffmpegReads(video), a = ffmpegReads(audio);
    EXPECT_NE(v.find("Video: bitpacked"), std::string::npos) << v << "\n" << video;
    EXPECT_NE(v.find("yuv422p10le(bt709, top first), 1920x1080"), std::string::npos) << v;
    EXPECT_NE(v.find("29.97 fps"), std::string::npos) << v;
    EXPECT_NE(a.find("Audio: pcm_s24be, 48000 Hz"), std::string::npos) << a << "\n" << audio;
    const std::string layout = m_b->m_audioChannels == 2 ? "stereo" : m_b->m_audioChannels == 8 ? "7.1" : "";
    if (!layout.empty()) {
      EXPECT_NE(a.find("48000 Hz, " + layout), std::string::npos) << a;
    }
  }
  // Once configured, a second play start leaves the streams alone.
  const int writes = m_dev->IpState().tx2110[0].writes;
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  EXPECT_EQ(m_dev->IpState().tx2110[0].writes, writes);
}

// A UHD four-link format on channel 0 sends 1080p25 (format 10) on four
// video streams, links 1-3 taking their addresses from the keys of boards
// 1-3; register 545799 marks the four-link layout.
TEST_F(Kona2110Test, FourLinkUhdSendsEachLinkFromItsOwnKeys)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  for (uint32_t link = 1; link <= 3; ++link) {
    const std::string key = "XJQ\\Internal" + std::to_string(link) + "\\IpConfig";
    const std::string dest = "239.21.0." + std::to_string(link), aud = "239.21.1." + std::to_string(link);
    setString(key.c_str(), "TransmitDestinationIp", dest.c_str());
    setDword(key.c_str(), "TransmitRemotePort", 21000 + link);
    setDword(key.c_str(), "TransmitSourcePort", 11000 + link);
    setString(key.c_str(), "TransmitAudDestinationIp0", aud.c_str());
    setDword(key.c_str(), "TransmitAudRemotePort0", 21100 + link);
    setDword(key.c_str(), "TransmitAudSourcePort0", 11100 + link);
    setDword(key.c_str(), "TransmitAudPacketLength", 125);
    setDword(key.c_str(), "TransmitAudChannels", 4);
  }
  ASSERT_NO_FATAL_FAILURE(openBoard(1));
  m_b->m_videoFormat = 85;   // UHD 25p on four links
  m_b->Configure2110Transmit(0, 0);
  const AjaIpState s = m_dev->IpState();
  EXPECT_EQ(s.tx2110[0].videoFormat, 10u);
  EXPECT_EQ(s.tx2110[0].port[0].destAddress, "239.20.0.1");
  for (uint32_t link = 1; link <= 3; ++link) {
    const std::string at = "link " + std::to_string(link);
    const AjaIp2110Tx& v = s.tx2110[link];
    const AjaIp2110Tx& a = s.tx2110[link + 4];
    EXPECT_TRUE(v.enabled[0]) << at;
    EXPECT_EQ(v.videoFormat, 10u) << at;
    EXPECT_EQ(v.payloadType, 96u) << at;
    EXPECT_EQ(v.port[0].destAddress, "239.21.0." + std::to_string(link)) << at;
    EXPECT_EQ(v.port[0].destPort, 21000 + link) << at;
    EXPECT_EQ(v.port[0].srcPort, 11000 + link) << at;
    EXPECT_TRUE(a.enabled[0]) << at;
    EXPECT_EQ(a.payloadType, 97u) << at;
    EXPECT_EQ(a.port[0].destAddress, "239.21.1." + std::to_string(link)) << at;
    EXPECT_EQ(a.audioChannels, 4u) << at;
    EXPECT_EQ(a.firstAudioChannel, 4 * link) << at;
    EXPECT_EQ(a.audioPacketInterval, 0u) << at;
  }
  ULWord reg = 0;
  m_b->ReadRegister(545799, reg);
  EXPECT_EQ(reg & 0x11u, 0x10u);
  CNTV2Card card(0);
  CNTV2Config2110 cfg(card);
  std::string sdp;
  ASSERT_TRUE(cfg.GetTxSDP(NTV2Stream(2), sdp));
  const std::string v = ffmpegReads(sdp);
  EXPECT_NE(v.find("1920x1080"), std::string::npos) << v << "\n" << sdp;
  EXPECT_NE(v.find("25 fps"), std::string::npos) << v;
  EXPECT_EQ(v.find("top first"), std::string::npos) << v;
}

// Record start switches the transmit streams off and sets the receive
// records from the settings: a value counts when given and flagged; audio
// with nothing to match on is logged and left unconfigured.
TEST_F(Kona2110Test, ReceiveStreamsMatchOnWhatIsGivenAndFlagged)
{
  struct Row {
    const char *vSrc, *vDest;
    uint32_t vSrcPort, vDestPort, vFlags, vMatch;
    const char *aDest;
    uint32_t aDestPort, aFlags;
    bool audio;
  } rows[] = {
      {"0", "239.30.0.1", 0, 30000, 10, 0x14, "239.30.0.4", 30004, 10, true},
      {"10.9.9.9", "239.30.0.1", 30001, 30000, 15, 0x1E, "", 0, 10, false},
      {"10.9.9.9", "239.30.0.1", 30001, 30000, 4, 0x02, "239.30.0.4", 30004, 0, false},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    m_dev = addIp(DEVICE_ID_KONAIP_2110);
    setString(kStreamKey, "ReceiveSourceIp", r.vSrc);
    setString(kStreamKey, "ReceiveDestinationIp", r.vDest);
    setDword(kStreamKey, "ReceiveSourcePort", r.vSrcPort);
    setDword(kStreamKey, "ReceiveDestinationPort", r.vDestPort);
    setDword(kStreamKey, "ReceiveFlags", r.vFlags);
    setString(kStreamKey, "ReceiveAudDestinationIp0", r.aDest);
    setString(kStreamKey, "ReceiveAudSourceIp0", "0");
    setDword(kStreamKey, "ReceiveAudDestinationPort0", r.aDestPort);
    setDword(kStreamKey, "ReceiveAudSourcePort0", 0);
    setDword(kStreamKey, "ReceiveAudFlags0", r.aFlags);
    setDword(kStreamKey, "ReceiveAudPacketLength", 1);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openBoard(1));
    m_b->m_2110TxConfigured = 1;
    ASSERT_EQ(m_b->RecStartCirc(), 0);
    const AjaIpState s = m_dev->IpState();
    const std::string what = std::string(r.vSrc) + " flags " + std::to_string(r.vFlags);
    EXPECT_FALSE(s.tx2110[0].enabled[0]) << what;
    EXPECT_EQ(m_b->m_2110TxConfigured, 0) << what;
    const AjaIp2110Rx& v = s.rx2110[0][0];
    EXPECT_TRUE(v.enabled) << what;
    EXPECT_EQ(v.matchFlags, r.vMatch) << what;
    EXPECT_EQ(v.destAddress, r.vDest) << what;
    EXPECT_EQ(v.destPort, r.vDestPort) << what;
    EXPECT_EQ(v.srcPort, r.vSrcPort) << what;
    EXPECT_EQ(v.payloadType, 96u) << what;
    EXPECT_EQ(v.ssrc, 1000u) << what;
    EXPECT_EQ(v.videoFormat, m_b->m_videoFormat) << what;
    const AjaIp2110Rx& a = s.rx2110[0][4];
    EXPECT_EQ(a.writes, r.audio ? 1 : 0) << what;
    EXPECT_EQ(a.enabled, r.audio) << what;
    EXPECT_EQ(log.count("SetRxStreamConfiguration: Audio is disbaled."), r.audio ? 0u : 1u) << what;
    if (r.audio) {
      EXPECT_EQ(a.matchFlags, 0x14u) << what;
      EXPECT_EQ(a.payloadType, 97u) << what;
      EXPECT_EQ(a.audioPacketInterval, 1u) << what;
      EXPECT_EQ(a.audioChannels, m_b->m_audioChannels) << what;
    }
    EXPECT_EQ(m_b->m_2110RxConfigured, 1) << what;
    avClose(&m_h);
  }
}

// A call the card refuses is logged with its text and the set-up goes on;
// the side still counts as configured.
TEST_F(Kona2110Test, RefusedCallsAreLoggedAndTheRestGoesOn)
{
  struct Row {
    const char* feature;
    const char* line;
    bool configured;
  } rows[] = {
      {"fail.SetTxStreamEnable", "SetTxStreamEnable: Video FAILED: SetTxStreamEnable: the device refused", true},
      {"fail.SetTxStreamConfiguration", "SetTxStreamConfiguration: Audio FAILED: ", false},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    m_dev = addIp(DEVICE_ID_KONAIP_2110, {{r.feature, 1}});
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(openBoard(1));
    ASSERT_EQ(m_b->PlayStartCirc(), 0);
    const AjaIpState s = m_dev->IpState();
    EXPECT_EQ(log.count(r.line), 1u) << r.feature << "\n" << log.text();
    EXPECT_EQ(s.tx2110[0].writes, r.configured ? 1 : 0) << r.feature;
    EXPECT_EQ(s.tx2110[4].port[0].destAddress, r.configured ? "239.20.0.4" : "") << r.feature;
    EXPECT_EQ(m_b->m_2110TxConfigured, 1) << r.feature;
    avClose(&m_h);
  }
}

// Without the override another manager owns the streams: only the video
// format is brought up to date and the streams switched on; the settings
// are not applied. An unusable destination is logged and not applied.
TEST_F(Kona2110Test, WithoutTheOverrideOnlyTheFormatIsKeptCurrent)
{
  m_dev->EditIp([](AjaIpState& s) {
    s.tx2110[0].writes = 1;
    s.tx2110[0].port[0].destAddress = "239.99.0.1";
  });
  ASSERT_NO_FATAL_FAILURE(openBoard(0));
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  AjaIpState s = m_dev->IpState();
  EXPECT_EQ(s.tx2110[0].port[0].destAddress, "239.99.0.1");
  EXPECT_EQ(s.tx2110[0].videoFormat, m_b->m_videoFormat);
  EXPECT_TRUE(s.tx2110[0].enabled[0]);
  EXPECT_TRUE(s.tx2110[4].enabled[0]);
  EXPECT_TRUE(s.tx2110[8].enabled[0]);
  EXPECT_EQ(s.tx2110[4].writes, 0);
  EXPECT_FALSE(s.sfp[0].set);

  avClose(&m_h);
  setString(kStreamKey, "TransmitDestinationIp", "239.20.0");
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(openBoard(1));
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  s = m_dev->IpState();
  EXPECT_EQ(log.count("SetTxStreamConfiguration: Video \"239.20.0\" port 20000 from 10000 is no IPv4 destination"), 1u)
      << log.text();
  EXPECT_EQ(s.tx2110[0].port[0].destAddress, "239.99.0.1");
  EXPECT_EQ(s.tx2110[4].port[0].destAddress, "239.20.0.4");
}

// ---- The board's own device ------------------------------------------------

// A two-channel KONA 3G at device 0 (boards 0 and 1), the IP card at
// device 1 (board 2 its first channel): the board number is no device
// index, and no rule of the device kind turns it into one.
class KonaIpBehindTest : public KonaIpTest {
protected:
  static constexpr const char* kKey = "XJQ\\Internal2\\IpConfig";
  void addCards(uint32_t ipModel)
  {
    m_first = BoardSimDevice(Kit::Aja, unsigned(addSdiCard(DEVICE_ID_KONA3G, 3, 2)));
    m_dev = addIp(ipModel);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", 1);
    setDword(kKey, "VideoType", 1);
    storeTxFlows(kKey);
    setString(kKey, "ReceiveSourceIp", "0");
    setString(kKey, "ReceiveDestinationIp", "239.30.0.1");
    setDword(kKey, "ReceiveSourcePort", 0);
    setDword(kKey, "ReceiveDestinationPort", 30000);
    setDword(kKey, "ReceiveFlags", 10);
  }
  void openBehind()
  {
    ASSERT_NO_FATAL_FAILURE(openBoard(1, 2));
    ASSERT_EQ(m_b->m_boardNumber, 2u);
    ASSERT_EQ(m_b->m_deviceIndex, 1u);
    ASSERT_EQ(m_b->m_channel, 0u);
  }
  std::shared_ptr<Device> m_first, m_dev;
};

// Each IP call of a board behind a multi-channel card reaches the IP card's
// records and leaves the card before it alone.
TEST_F(KonaIpBehindTest, EachCallReachesTheBoardsOwnDevice)
{
  enum class Start { Open, Play, Record };
  struct Row {
    const char* call;
    uint32_t model;
    Start start;
    void (*arm)(AjaIpState&, CKonaBoard&);
    bool (*reached)(const AjaIpState&, const Device&);
  } rows[] = {
      {"WaitIpDeviceReady", DEVICE_ID_KONAIP_2022, Start::Open, nullptr,
       [](const AjaIpState&, const Device& d) {
         return d.CountCalls("GetTxChannelConfiguration 0") == 1 && d.CountCalls("GetJ2KEncoderConfiguration 0") == 1;
       }},
      {"Set2022RxEnable", DEVICE_ID_KONAIP_2022, Start::Play,
       [](AjaIpState& s, CKonaBoard&) { s.rx2022[0].enabled = true; },
       [](const AjaIpState& s, const Device&) { return !s.rx2022[0].enabled; }},
      {"Set2110RxEnable", DEVICE_ID_KONAIP_2110, Start::Play,
       [](AjaIpState& s, CKonaBoard& b) {
         s.rx2110[0][0].enabled = s.rx2110[0][4].enabled = s.rx2110[0][8].enabled = true;
         b.m_2110TxConfigured = 1;   // only the switch-off runs
       },
       [](const AjaIpState& s, const Device&) {
         return !s.rx2110[0][0].enabled && !s.rx2110[0][4].enabled && !s.rx2110[0][8].enabled;
       }},
      {"Configure2110Transmit", DEVICE_ID_KONAIP_2110, Start::Play, nullptr,
       [](const AjaIpState& s, const Device&) {
         return s.tx2110[0].enabled[0] && s.tx2110[0].port[0].destAddress == "239.20.0.1" &&
                s.tx2110[0].port[0].destPort == 20000 && s.tx2110[4].port[0].destAddress == "239.20.0.4";
       }},
      {"Set2110TxEnable", DEVICE_ID_KONAIP_2110, Start::Record,
       [](AjaIpState& s, CKonaBoard& b) {
         s.tx2110[0].enabled[0] = s.tx2110[4].enabled[0] = s.tx2110[8].enabled[0] = true;
         b.m_2110RxConfigured = 1;   // only the switch-off runs
       },
       [](const AjaIpState& s, const Device&) {
         return !s.tx2110[0].enabled[0] && !s.tx2110[4].enabled[0] && !s.tx2110[8].enabled[0];
       }},
      {"Configure2110Receive", DEVICE_ID_KONAIP_2110, Start::Record, nullptr,
       [](const AjaIpState& s, const Device&) {
         const AjaIp2110Rx& r = s.rx2110[0][0];
         return r.enabled && r.destAddress == "239.30.0.1" && r.destPort == 30000 && r.matchFlags == 0x14u;
       }},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCards(r.model);
    LogCapture log;
    if (r.start != Start::Open) {
      ASSERT_NO_FATAL_FAILURE(openBehind());
      if (r.arm) m_dev->EditIp([&](AjaIpState& s) { r.arm(s, *m_b); });
      m_first->ClearCalls();
      ASSERT_EQ(r.start == Start::Play ? m_b->PlayStartCirc() : m_b->RecStartCirc(), 0) << r.call;
      EXPECT_EQ(m_first->Calls(), std::vector<std::string>()) << r.call;
    } else {
      // The task thread waits for the device at its start, once.
      ASSERT_NO_FATAL_FAILURE(openBehind());
    }
    EXPECT_TRUE(r.reached(m_dev->IpState(), *m_dev)) << r.call;
    EXPECT_EQ(log.count("does not open"), 0u) << r.call << "\n" << log.text();
    avClose(&m_h);
  }
}

// Closing switches off both directions of the board's own IP channel, on
// its own device: channel 0 of the IP card, not channel 2 (the board
// number), whose streams stay as they were.
TEST_F(KonaIpBehindTest, CloseSwitchesTheChannelsStreamsOff)
{
  enum class Start { Play, Record };
  struct Row {
    const char* what;
    uint32_t model;
    Start start;
    bool (*started)(const AjaIpState&);
    void (*arm)(AjaIpState&, int ch);
    bool (*anyOn)(const AjaIpState&, int ch);
    bool (*allOn)(const AjaIpState&, int ch);
  };
  auto arm2022 = [](AjaIpState& s, int ch) { s.tx2022[ch].enabled = s.rx2022[ch].enabled = true; };
  auto any2022 = [](const AjaIpState& s, int ch) { return s.tx2022[ch].enabled || s.rx2022[ch].enabled; };
  auto all2022 = [](const AjaIpState& s, int ch) { return s.tx2022[ch].enabled && s.rx2022[ch].enabled; };
  // ST 2110 channel ch: video, audio and ancillary streams ch, ch + 4, ch + 8
  // (channels 0 and 1 on SFP 1, 2 and 3 on SFP 2).
  auto arm2110 = [](AjaIpState& s, int ch) {
    const int sfp = ch < 2 ? 0 : 1;
    for (int st : {ch, ch + 4, ch + 8}) s.tx2110[st].enabled[sfp] = s.rx2110[sfp][st].enabled = true;
  };
  auto any2110 = [](const AjaIpState& s, int ch) {
    const int sfp = ch < 2 ? 0 : 1;
    bool on = false;
    for (int st : {ch, ch + 4, ch + 8}) on = on || s.tx2110[st].enabled[sfp] || s.rx2110[sfp][st].enabled;
    return on;
  };
  auto all2110 = [](const AjaIpState& s, int ch) {
    const int sfp = ch < 2 ? 0 : 1;
    bool on = true;
    for (int st : {ch, ch + 4, ch + 8}) on = on && s.tx2110[st].enabled[sfp] && s.rx2110[sfp][st].enabled;
    return on;
  };
  const Row rows[] = {
      {"2022 play", DEVICE_ID_KONAIP_2022, Start::Play, nullptr, arm2022, any2022, all2022},
      {"2110 play", DEVICE_ID_KONAIP_2110, Start::Play, [](const AjaIpState& s) { return s.tx2110[0].enabled[0]; },
       arm2110, any2110, all2110},
      {"2110 record", DEVICE_ID_KONAIP_2110, Start::Record,
       [](const AjaIpState& s) { return s.rx2110[0][0].enabled; }, arm2110, any2110, all2110},
  };
  for (const Row& r : rows) {
    BoardSimReset();
    AjaRegistryReset();
    addCards(r.model);
    ASSERT_NO_FATAL_FAILURE(openBehind());
    ASSERT_EQ(r.start == Start::Play ? m_b->PlayStartCirc() : m_b->RecStartCirc(), 0) << r.what;
    if (r.started) {
      EXPECT_TRUE(r.started(m_dev->IpState())) << r.what;
    }
    // The other direction of the channel, and channel 2 as a bystander.
    m_dev->EditIp([&](AjaIpState& s) {
      r.arm(s, 0);
      r.arm(s, 2);
    });
    m_first->ClearCalls();
    LogCapture log;
    avClose(&m_h);
    const AjaIpState s = m_dev->IpState();
    EXPECT_FALSE(r.anyOn(s, 0)) << r.what;
    EXPECT_TRUE(r.allOn(s, 2)) << r.what;
    EXPECT_EQ(m_first->Calls(), std::vector<std::string>()) << r.what;
    EXPECT_EQ(log.count("does not open"), 0u) << r.what << "\n" << log.text();
  }
}

// A board without an IP card makes no IP call at close.
TEST_F(KonaIpBehindTest, CloseOfABoardWithoutIpMakesNoIpCall)
{
  addCards(DEVICE_ID_KONAIP_2110);
  ASSERT_NO_FATAL_FAILURE(openBoard(1));
  ASSERT_EQ(m_b->m_deviceIndex, 0u);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  m_first->ClearCalls();
  m_dev->ClearCalls();
  avClose(&m_h);
  for (const std::string& c : m_first->Calls()) {
    for (const char* ip : {"SetRxChannelEnable", "SetTxChannelEnable", "SetRxStreamEnable", "SetTxStreamEnable", "Open"}) {
      EXPECT_NE(c.compare(0, strlen(ip), ip), 0) << c;
    }
  }
  EXPECT_EQ(m_dev->Calls(), std::vector<std::string>());
}

// A device that no longer opens is logged by each call, never passed over.
TEST_F(KonaIpBehindTest, ADeviceThatDoesNotOpenIsLogged)
{
  addCards(DEVICE_ID_KONAIP_2110);
  ASSERT_NO_FATAL_FAILURE(openBehind());
  m_dev->Vanish();
  m_first->ClearCalls();
  CKonaBoard& b = *m_b;
  const uint32_t n = b.m_boardNumber, c = b.m_channel;
  struct Row {
    std::function<void()> call;
    const char* line;
  } rows[] = {
      {[&] { b.WaitIpDeviceReady(n, b.m_channelNumber); }, "WaitIpDeviceReady: device 1 does not open, not waited for"},
      {[&] { b.Set2022TxEnable(n, c); }, "Set2022TxEnable: device 1 does not open, transmitter not switched off"},
      {[&] { b.Set2022RxEnable(n, c); }, "Set2022RxEnable: device 1 does not open, receiver not switched off"},
      {[&] { b.Set2110TxEnable(n, c); }, "Set2110TxEnable: device 1 does not open, transmit streams not switched off"},
      {[&] { b.Set2110RxEnable(n, c); }, "Set2110RxEnable: device 1 does not open, receive streams not switched off"},
      {[&] { b.Configure2110Transmit(n, c); }, "Configure2110Transmit: device 1 does not open, not configured"},
      {[&] { b.Configure2110Receive(n, c); }, "Configure2110Receive: device 1 does not open, not configured"},
  };
  for (const Row& r : rows) {
    LogCapture log;
    b.m_2110TxConfigured = b.m_2110RxConfigured = 0;
    r.call();
    EXPECT_EQ(log.count(r.line), 1u) << r.line << "\n" << log.text();
    EXPECT_EQ(b.m_2110TxConfigured, 0);
    EXPECT_EQ(b.m_2110RxConfigured, 0);
  }
  EXPECT_EQ(m_first->CountCalls("Open"), 0);
}

} // namespace

namespace {

// Closing stores the IP settings an item changed without storing them
// (item 801 with its keep-in-memory flag), read back from the store.
TEST_F(KonaIpTest, CloseStoresTheIpSettingsAnItemChanged)
{
  addIp(DEVICE_ID_KONAIP_2110);
  ASSERT_NO_FATAL_FAILURE(openBoard(0));
  MEDIACMD c;
  initMediaCmd(&c, MCMD_SET_ITEM);
  c.item = 801;
  c.value = 0x10000; // receive video
  c.flags = 0x40 | 0x2000 | 0x100 | 0x400 | 1;
  c.start = 7100;
  c.end = 7200;
  const char texts[] = "10.1.1.1\0" "239.7.7.7\0" "10.1.1.2";
  memcpy(c.data, texts, sizeof texts);
  avSetMode(&m_h, &c);
  EXPECT_NE(getString(kStreamKey, "ReceiveSourceIp"), "10.1.1.1");
  avClose(&m_h);
  EXPECT_EQ(getString(kStreamKey, "ReceiveSourceIp"), "10.1.1.1");
  EXPECT_EQ(getString(kStreamKey, "ReceiveDestinationIp"), "239.7.7.7");
  EXPECT_EQ(getString(kStreamKey, "ReceiveInterface"), "10.1.1.2");
  uint32_t v = 0;
  EXPECT_TRUE(getDword(kStreamKey, "ReceiveSourcePort", &v));
  EXPECT_EQ(v, 7100u);
  EXPECT_TRUE(getDword(kStreamKey, "ReceiveDestinationPort", &v));
  EXPECT_EQ(v, 7200u);
}

// The channel defaults an open wrote for an unset "TransmitIp" are what
// the close leaves in the store (the close stores the board base's IP
// members, which must hold them), and the next open sends to them.
TEST_F(KonaIpTest, CloseKeepsTheChannelsStreamDefaults)
{
  auto dev = addIp(DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K);
  ASSERT_NO_FATAL_FAILURE(openBoard(1));
  avClose(&m_h);
  EXPECT_EQ(getString(kStreamKey, "TransmitIp"), "239.100.20.20");
  EXPECT_EQ(getString(kStreamKey, "ReceiveDestinationIp"), "239.100.20.20");
  for (const char* name : {"TransmitRemotePort", "TransmitSourcePort", "ReceiveSourcePort", "ReceiveDestinationPort"}) {
    uint32_t v = 0;
    EXPECT_TRUE(getDword(kStreamKey, name, &v)) << name;
    EXPECT_EQ(v, 5004u) << name;
  }
}

// An open that ended before it read the IP settings stores none at its
// close: a user's clock domain stays.
TEST_F(KonaIpTest, AnOpenThatFailedEarlyStoresNoIpSettings)
{
  addIp(DEVICE_ID_KONAIP_2110);
  const char* const key = "XJQ\\Internal16\\IpConfig";
  setDword(key, "ClockDomain", 44);
  AvHandle* h = avOpen(1, 0, 16, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(h, nullptr);
  if (h) avClose(&h);
  uint32_t v = 0;
  EXPECT_TRUE(getDword(key, "ClockDomain", &v));
  EXPECT_EQ(v, 44u);
  EXPECT_EQ(getString(key, "TransmitIp"), "<missing>");
}

} // namespace
