// Board IP settings: the key of a configuration, a fresh store's defaults,
// load and store of the flow keys, and bad values read from the store.
#include <string>

#include "deviomode.h"
#include "fakeboard.h"

namespace {

using IpTest = DevioStoreTest;

// Sets by hand the open flags and the key that the IP settings are stored under, so the tests can
// call LoadIpConfig without opening the board.
static void board2(FakeBoard& b)
{
  b.m_openFlags = 2;
  strcpy(b.m_cfgKey, "XJQ\\Internal2");
}

TEST_F(IpTest, KeyCarriesTheIndexOnlyWhenBelowTheCount)
{
  FakeBoard b(2);
  board2(b);
  // Index 2 is below the count of 3, so the key is "IpConfig2". With the count lowered to 2 the
  // same index no longer qualifies and the plain "IpConfig" is used.
  b.m_ipConfigCount = 3;
  b.m_ipVideoType = 1;
  b.LoadIpConfig(true, 2);
  uint32_t v;
  EXPECT_TRUE(getDword("XJQ\\Internal2\\IpConfig2", "VideoType", &v));
  b.m_ipConfigCount = 2;
  b.LoadIpConfig(true, 2);
  EXPECT_TRUE(getDword("XJQ\\Internal2\\IpConfig", "VideoType", &v));
}

TEST_F(IpTest, FreshStoreGetsTheDefaults)
{
  FakeBoard b(2);
  board2(b);
  // Eight bits are set in this mask, which matches the 8 channels expected of the first transmit
  // audio flow.
  b.m_audioChannels = 0xFF;
  EXPECT_EQ(b.LoadIpConfig(false, 0), 0);
  const char* k = "XJQ\\Internal2\\IpConfig";
  // Starts at 1 so that the 0 checked below must have been read from the store.
  uint32_t v = 1;
  EXPECT_TRUE(getDword(k, "VideoType", &v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(getString(k, "ReceiveSourceIp"), "239.200.100.20");
  EXPECT_TRUE(getDword(k, "TransmitSourcePort", &v));
  EXPECT_EQ(v, 5000u);
  EXPECT_TRUE(getDword(k, "ClockDomain", &v)); // the fresh configuration is stored whole
  EXPECT_EQ(b.m_ipConfig.flow[DEVIO_IP_TX_AUDIO0].channels, 8u);
  EXPECT_EQ(b.m_ipConfig.flow[DEVIO_IP_RX_VIDEO].channel, 2u);
  EXPECT_EQ(b.m_ipConfigLoaded, 1);
}

// The first open of a board (no "VideoType") writes its fresh configuration
// only where a key is missing: what the user set stays and is used.
TEST_F(IpTest, FreshStoreKeepsWhatTheUserSet)
{
  const char* k = "XJQ\\Internal2\\IpConfig";
  // None of these names is "VideoType", so the load still treats the store as fresh. The values
  // differ from the defaults, which shows whether a key was overwritten.
  struct Number {
    const char* name;
    uint32_t value;
  } const numbers[] = {{"ClockDomain", 5}, {"ReceiveSourcePort", 6000}, {"TransmitFlags", 3},
                       {"TransmitAudChannels", 2}, {"ClockType", 1}};
  struct Text {
    const char* name;
    const char* value;
  } const texts[] = {{"TransmitDestinationIp", "239.9.9.9"}, {"SfpGateway", "10.0.0.1"},
                     {"ReceiveInterface", "192.168.7.7"}};
  for (const Number& n : numbers) setDword(k, n.name, n.value);
  for (const Text& t : texts) setString(k, t.name, t.value);
  FakeBoard b(2);
  board2(b);
  b.m_audioChannels = 0xFF;
  ASSERT_EQ(b.LoadIpConfig(false, 0), 0);
  for (const Number& n : numbers) {
    uint32_t v = 0;
    EXPECT_TRUE(getDword(k, n.name, &v)) << n.name;
    EXPECT_EQ(v, n.value) << n.name;
  }
  for (const Text& t : texts) EXPECT_EQ(getString(k, t.name), t.value) << t.name;
  const DevioIpConfig& c = b.m_ipConfig;
  EXPECT_EQ(b.m_clockDomain, 5);
  EXPECT_STREQ(c.flow[DEVIO_IP_TX_VIDEO].destinationIp, "239.9.9.9");
  EXPECT_EQ(c.flow[DEVIO_IP_RX_VIDEO].sourcePort, 6000u);
  EXPECT_EQ(c.flow[DEVIO_IP_TX_VIDEO].flags, 3u);
  // One store key serves the whole group of audio flows, so the value must reach the last of the
  // eight as well.
  EXPECT_EQ(c.flow[DEVIO_IP_TX_AUDIO0 + 7].channels, 2u);
  EXPECT_EQ(c.flow[DEVIO_IP_TX_ANC].clockType, 1u);
  EXPECT_STREQ(c.sfpGateway, "10.0.0.1");
  EXPECT_STREQ(c.flow[DEVIO_IP_RX_VIDEO].interfaceIp, "192.168.7.7");
  // The keys the user left out still get the fresh configuration.
  EXPECT_EQ(getString(k, "ReceiveSourceIp"), "239.200.100.20");
  EXPECT_EQ(getString(k, "TransmitIp"), "1.0.0.0");
  uint32_t v = 1;
  EXPECT_TRUE(getDword(k, "VideoType", &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(getDword(k, "TransmitSourcePort", &v));
  EXPECT_EQ(v, 5000u);
}

TEST_F(IpTest, StoreSkipsEmptyTextsAndZeroNumbers)
{
  FakeBoard b(0);
  // An empty address and a zero port must write no key, while the destination next to them is
  // stored as usual.
  b.m_ipConfig.flow[DEVIO_IP_TX_VIDEO].sourceIp[0] = 0;
  b.m_ipConfig.flow[DEVIO_IP_TX_VIDEO].sourcePort = 0;
  strcpy(b.m_ipConfig.flow[DEVIO_IP_TX_VIDEO].destinationIp, "239.1.1.1");
  b.LoadIpConfig(true, 0);
  const char* k = "XJQ\\Internal0\\IpConfig";
  EXPECT_EQ(getString(k, "TransmitIp"), "<missing>");
  uint32_t v;
  EXPECT_FALSE(getDword(k, "TransmitSourcePort", &v));
  EXPECT_EQ(getString(k, "TransmitDestinationIp"), "239.1.1.1");
  EXPECT_TRUE(getDword(k, "TransmitFlags", &v)); // flags are always written
}

TEST_F(IpTest, BadValuesFromTheStoreAreBounded)
{
  const char* k = "XJQ\\Internal0\\IpConfig";
  // With "VideoType" present the store is not fresh, so the load reads the values below and does
  // not fill in defaults.
  setDword(k, "VideoType", 1);
  // 20 and 1000 are both cut to the limit of 16. The check on the last audio flow shows that the
  // bound holds beyond the first.
  setDword(k, "ReceiveAudTotalChannels", 20);
  setDword(k, "ReceiveAudChannels", 1000);
  // 2000 characters must be cut to 255 plus the terminator, or the copy would run past the address
  // field.
  std::string longText(2000, '9');
  setString(k, "ReceiveDestinationIp", longText.c_str());
  setString(k, "ClockGrandMaster", "00-11-22-FF-FE-33-44-55");
  FakeBoard b(0);
  b.LoadIpConfig(false, 0);
  EXPECT_EQ(b.m_ipConfig.flow[DEVIO_IP_RX_AUDIO0].totalChannels, 16u);
  EXPECT_EQ(b.m_ipConfig.flow[DEVIO_IP_RX_AUDIO0 + 7].totalChannels, 16u);
  EXPECT_EQ(b.m_ipConfig.flow[DEVIO_IP_RX_AUDIO0].channels, 16u);
  EXPECT_EQ(strlen(b.m_ipConfig.flow[DEVIO_IP_RX_VIDEO].destinationIp), 255u);
  EXPECT_STREQ(b.m_clockGrandMaster, "00-11-22-FF-FE-33-44-55"); // a full PTP identity
  EXPECT_EQ(b.m_ipVideoType, 1u);
}

TEST_F(IpTest, Item801RoundTripAndRefusals)
{
  FakeBoard b(0);
  setDword("XJQ\\Internal0\\IpConfig", "VideoType", 1);
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  // Item 801 reads or writes one flow. The value picks the flow (0x10000 is receive video), the
  // start field carries the port, and the data field holds the texts.
  cmd.item = 801;
  cmd.value = 0x10000;
  cmd.flags = 0x40 | 0x2000 | 0x100;
  cmd.start = 6000;
  // Source, destination and interface follow one another, each ended by a zero byte; sizeof takes
  // in the last one. The literal is split after each \0 because the digits that follow would
  // otherwise join the octal escape: "\0239" would begin with the character \023.
  const char texts[] = "10.0.0.1\0" "239.9.9.9\0" "10.0.0.2";
  memcpy(cmd.data, texts, sizeof(texts));
  b.SetMode(&cmd);
  EXPECT_STREQ(b.m_ipConfig.flow[DEVIO_IP_RX_VIDEO].sourceIp, "10.0.0.1");
  EXPECT_STREQ(b.m_ipConfig.flow[DEVIO_IP_RX_VIDEO].interfaceIp, "10.0.0.2");

  // The command is cleared before reading back, so the address and the port can only come from the
  // board.
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = 801;
  cmd.value = 0x10000;
  b.SetMode(&cmd);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data), "10.0.0.1");
  EXPECT_EQ(cmd.start, 6000);

  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = 801;
  cmd.value = 0x20000;
  cmd.flags = 0x10;
  cmd.speed = 8; // there are eight audio flows: 0 to 7
  EXPECT_EQ(b.SetMode(&cmd), -1);
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = 801;
  // 12 names no flow, so the request is refused with -1.
  cmd.value = 12;
  EXPECT_EQ(b.SetMode(&cmd), -1);
}

TEST_F(IpTest, ClockSettingsItem)
{
  FakeBoard b(0);
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = 802;
  cmd.flags = 0x40 | 0x400 | 0x2000;
  // The clock item hands this value back as the result of the get call, while 44 returns in the
  // end field and the name in the data.
  cmd.value = 2;
  cmd.end = 44;
  cmd.speed = 0;
  strcpy(reinterpret_cast<char*>(cmd.data), "gm-1");
  b.SetMode(&cmd);
  EXPECT_STREQ(b.m_clockGrandMaster, "gm-1");
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = 802;
  cmd.speed = 0;
  EXPECT_EQ(b.SetMode(&cmd), 2);
  EXPECT_EQ(cmd.end, 44);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data), "gm-1");
}

} // namespace
