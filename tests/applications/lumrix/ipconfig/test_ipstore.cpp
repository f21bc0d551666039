// The store side of the IP settings: key access, the page mirror and the
// lock map over a private configuration store.
#include <gtest/gtest.h>

#include <memory>

#include "configscratch.h"
#include "kv_app_base/ipconfig/ipstore.h"
#include "kvcfg.h"

using namespace ipcfg;

namespace {
class IpStore : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_scratch = std::make_unique<lumrixtest::ConfigScratch>("ipstore"); }
  static void TearDownTestSuite() { s_scratch.reset(); }
  static std::unique_ptr<lumrixtest::ConfigScratch> s_scratch;
};
std::unique_ptr<lumrixtest::ConfigScratch> IpStore::s_scratch;
} // namespace

TEST_F(IpStore, KeysConvertAsTheKeySetSays)
{
  struct Case {
    const char* key;
    const char* written;
    bool asText;
    const char* read;
  } cases[] = {
      {"ReceiveSourceIp", "10.1.2.3", true, "10.1.2.3"},
      {"ReceiveDestinationPort", "5010", false, "5010"},
      {"ReceiveSourcePort", "port", false, "0"},        // not a number
      {"TransmitRemotePort", "4294967301", false, "5"}, // low 32 bits
      {"TransmitFlags", " 20 ", false, "20"},
      {"ClockGrandMaster", "", true, ""},
  };
  for (const Case& c : cases) {
    writeIpKey(c.key, c.written, c.asText, 2);
    EXPECT_EQ(readIpKey(c.key, c.asText, 2).toStdString(), c.read) << c.key;
  }
  EXPECT_EQ(readIpKey("ReceiveAncFlags", false, 5), "0");
  EXPECT_EQ(readIpKey("ReceiveAncIp", true, 5), "");
  EXPECT_EQ(ipConfigRoot(12), "XJQ\\Internal12\\IpConfig");

  // A long text reads back as its first 259 bytes.
  const QString longText(300, 'x');
  writeIpKey("SfpGateway", longText, true, 0);
  EXPECT_EQ(readIpKey("SfpGateway", true, 0), longText.left(259));

  // The hardware layer spells the branch its own way: one key for both.
  writeNmosOverride(1);
  uint32_t v = 0;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\Devio", "NmosOverride", &v, 0);
  EXPECT_EQ(v, 1u);
  writeNmosOverride(0);
  EXPECT_EQ(readNmosOverride(), 0u);
}

TEST_F(IpStore, PageMirrorWritesTheShownEssence)
{
  IpPageSettings video;
  video.receive = {"10.0.0.1", "4000", "239.1.1.1", "5010", "192.168.1.5",
                   useFlagsFrom(false, false, true, false, true)};
  video.transmit = {"10.0.0.2", "4001", "239.2.2.2", "5012", "192.168.1.6", 31};
  video.clockType = "65536";
  video.signalFormat = QString::number(0x2380B219);
  video.grandMaster = "00-11-22-ff-fe-33-44-55";
  video.domain = "127";
  video.nmosOverride = false;
  video.multicastAddress = "239.9.9.9";
  ASSERT_TRUE(storeIpPage(video, 1));
  EXPECT_EQ(readIpKey("ReceiveFlags", false, 1), "20");
  EXPECT_EQ(readIpKey("ReceiveDestinationPort", false, 1), "5010");
  EXPECT_EQ(readIpKey("TransmitIp", true, 1), "10.0.0.2");
  // With NMOS in charge the multicast field replaces the destination.
  EXPECT_EQ(readIpKey("TransmitDestinationIp", true, 1), "239.9.9.9");
  EXPECT_EQ(readIpKey("SignalFormat", false, 1), QString::number(0x2380B219));

  IpPageSettings audio = video;
  audio.essence = IpEssence::Audio;
  audio.audioFlow = 3;
  audio.nmosOverride = true;
  audio.receive.sourceIp = "10.0.3.1";
  audio.transmit.destinationPort = "6000";
  audio.receivePacketLength = "125";
  audio.transmitPacketLength = "1000";
  audio.audioChannels = "8";
  ASSERT_TRUE(storeIpPage(audio, 1));
  EXPECT_EQ(readIpKey("ReceiveAudSourceIp3", true, 1), "10.0.3.1");
  EXPECT_EQ(readIpKey("TransmitAudRemotePort3", false, 1), "6000");
  EXPECT_EQ(readIpKey("ReceiveAudSourceIp", true, 1), "");
  EXPECT_EQ(readIpKey("ReceiveAudPacketLength", false, 1), "125");
  EXPECT_EQ(readIpKey("TransmitAudChannels", false, 1), "8");
  // The video flow kept what the video page wrote.
  EXPECT_EQ(readIpKey("ReceiveSourceIp", true, 1), "10.0.0.1");

  // What the store holds reads back as the pages showed it, and lasts past
  // a reload of the store.
  kvCFGClose(KV_CFG_SHARED, 0);
  const IpPageSettings back = loadIpPage(1, IpEssence::Audio, 3);
  EXPECT_EQ(back.receive.sourceIp, "10.0.3.1");
  EXPECT_EQ(back.transmit.destinationPort, "6000");
  EXPECT_EQ(back.receive.flags, 20u);
  EXPECT_EQ(back.transmit.flags, 31u);
  EXPECT_EQ(back.receivePacketLength, "125");
  EXPECT_EQ(back.grandMaster, "00-11-22-ff-fe-33-44-55");
  const IpPageSettings v2 = loadIpPage(1, IpEssence::Video, -1);
  EXPECT_EQ(v2.receive.destinationIp, "239.1.1.1");
  EXPECT_EQ(v2.transmit.interfaceIp, "192.168.1.6");
}

TEST_F(IpStore, LockMapCountsUnknownKeysUnlocked)
{
  IpLockMap locks;
  locks["ReceiveDestinationPort0"] = true;
  locks["TransmitIp1"] = true;
  const std::array<bool, 10> ch0 = ipLockStates(locks, 0);
  const std::array<bool, 10> ch1 = ipLockStates(locks, 1);
  for (size_t i = 0; i < kLockKeys.size(); ++i) {
    EXPECT_EQ(ch0[i], std::string(kLockKeys[i]) == "ReceiveDestinationPort") << kLockKeys[i];
    EXPECT_EQ(ch1[i], std::string(kLockKeys[i]) == "TransmitIp") << kLockKeys[i];
  }
  EXPECT_EQ(locks.size(), 20);
  EXPECT_FALSE(locks.value("ReceiveInterface0", true));
}

TEST_F(IpStore, InstanceOrderFollowsScopeProgramAndStoreName)
{
  EXPECT_EQ(ipInstanceOrder("/nonexistent/CorvaneScope"), (QStringList{"CorvaneScope", "config"}));
  EXPECT_EQ(ipInstanceOrder("/bin/sh"), (QStringList{"config", "CorvaneScope"}));
}
