// The receiver's construction: receive types, the module initialisation
// string of each flow layout, and the release of records the caller owns.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "configscratch.h"
#include "kvcfg.h"
#include "netiorecv.h"

using namespace lumrixtest;

namespace {

IpFlowConfig flowOf(const char* ip, uint32_t port, const char* iface)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof(f.destinationIp), "%s", ip);
  snprintf(f.interfaceIp, sizeof(f.interfaceIp), "%s", iface);
  f.destinationPort = port;
  f.flags = IPFLOW_F_DESTINATION_PORT | IPFLOW_F_DESTINATION_ADDRESS;
  f.channels = 8;
  return f;
}

struct InitCase {
  const char* name;
  const char* videoIp;  // null: no video flow
  const char* videoIface;
  const char* audioIp;  // null: no audio flow
  const char* audioIface;
  uint32_t type;
  const char* want;
};

}  // namespace

class NetIORecvSetup : public ::testing::Test {
 protected:
  void SetUp() override
  {
    cfg_ = freshConfig("netiorecv");
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &one, 1);
  }
  void TearDown() override
  {
    if (!cfg_.empty()) removeConfig(cfg_);
  }
  std::string cfg_;
};

TEST_F(NetIORecvSetup, ModuleInitialisationStrings)
{
  // Ports no one listens on; the modules' sockets open and close with each case.
  const InitCase cases[] = {
      {"video and audio, unicast", "127.0.0.1", "", "127.0.0.1", "", 1,
       "id=0,name=corvane,loglevel=2,in_type=tr03,port=47001,ip=127.0.0.1,in_type=aes67,port=47003,ip=127.0.0.1"},
      {"ST 2022-6 is smpte", "127.0.0.1", "", nullptr, "", 2, "id=0,name=corvane,loglevel=2,in_type=smpte,port=47001,ip=127.0.0.1"},
      {"type 3 becomes 1", "127.0.0.1", "", nullptr, "", 3, "id=0,name=corvane,loglevel=2,in_type=tr03,port=47001,ip=127.0.0.1"},
      {"audio only", "", "", "127.0.0.1", "", 1, "id=0,name=corvane,loglevel=2,in_type=aes67,port=47003,ip=127.0.0.1"},
      {"unicast audio keeps the interface", nullptr, "", "127.0.0.1", "127.0.0.1", 1,
       "id=0,name=corvane,loglevel=2,in_type=aes67,port=47003,ip=127.0.0.1,interface=127.0.0.1"},
      {"unicast video leaves the interface out", "127.0.0.1", "127.0.0.1", nullptr, "", 1,
       "id=0,name=corvane,loglevel=2,in_type=tr03,port=47001,ip=127.0.0.1"},
      {"multicast video with its interface", "239.1.2.3", "127.0.0.1", nullptr, "", 1,
       "id=0,name=corvane,loglevel=2,in_type=tr03,port=47001,mcastgroup=239.1.2.3,interface=127.0.0.1"},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    IpFlowConfig v = flowOf(c.videoIp ? c.videoIp : "", 47001, c.videoIface);
    IpFlowConfig a = flowOf(c.audioIp ? c.audioIp : "", 47003, c.audioIface);
    CNetIORecv rx(c.videoIp ? &v : nullptr, c.audioIp ? &a : nullptr, nullptr, c.type);
    EXPECT_EQ(rx.ModuleInitString(), c.want);
    EXPECT_EQ(rx.ReceiveType(), c.type == 3 ? 1u : c.type);
    EXPECT_FALSE(rx.RivermaxInUse());
  }
}

TEST_F(NetIORecvSetup, NoPortOrAddressBuildsNothingAndFramesRefuse)
{
  IpFlowConfig v{};
  CNetIORecv rx(&v, nullptr, nullptr, 1);
  EXPECT_TRUE(rx.ModuleInitString().empty());
  NetIORecvFrame* r = nullptr;
  EXPECT_EQ(rx.GetVideoFrame(&r), -1);
  EXPECT_EQ(rx.GetFrame(&r), -1) << "a null record";
  EXPECT_EQ(rx.AddFlow(&v), -1) << "no Rivermax reception";
  CNetIORecv tcp(&v, nullptr, nullptr, 0x40000);
  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO;
  EXPECT_EQ(tcp.GetFrame(&rec), -1) << "other receive types give nothing";
  // A record the caller owns is left alone.
  rec->flags = NETIO_RF_CALLER_OWNS;
  NetIORecvFrame* keep = rec;
  EXPECT_EQ(tcp.ReleaseFrame(&rec), 0);
  EXPECT_EQ(rec, keep);
  rec->flags = 0;
  EXPECT_EQ(tcp.ReleaseFrame(&rec), 0);
  EXPECT_EQ(rec, nullptr);
}

// The module path's header tables: the record's rate from each frame-rate
// code (a code naming none leaves the rate as it was) and the 90 kHz stamp
// from each clock-frequency code.
TEST(NetIORecvModuleHeaders, FrameRateCodesAndClockStamps)
{
  struct RateCase {
    int32_t code;
    bool known;
    uint32_t rate, scale;
  };
  const RateCase rates[] = {
      {16, true, 60, 1},    {17, true, 60000, 1001}, {18, true, 50, 1},         {19, false, 0, 0},
      {20, true, 24, 1},    {21, true, 24000, 1001}, {22, true, 30, 1},         {23, true, 30000, 1001},
      {24, true, 25, 1},    {25, false, 0, 0},       {26, true, 24, 1},         {27, true, 24000, 1001},
      {0, false, 0, 0},     {0x13, false, 0, 0},
  };
  for (const RateCase& c : rates) {
    SCOPED_TRACE(c.code);
    uint32_t rate = 7, scale = 3;  // the previous rate
    EXPECT_EQ(NetIORateOfFrameRateCode(c.code, &rate, &scale), c.known);
    EXPECT_EQ(rate, c.known ? c.rate : 7u);
    EXPECT_EQ(scale, c.known ? c.scale : 3u);
  }

  struct StampCase {
    uint64_t timestamp;
    uint32_t clockCode;
    uint64_t stamp;
  };
  constexpr uint64_t k33 = 1ull << 33;
  const StampCase stamps[] = {
      {1650, 2, 1},                   // 148.5 MHz
      {300, 1, 1},                    // 27 MHz
      {1080000, 1, 3600},             // a 25-frame picture at 27 MHz
      {6187500, 3, 3753},             // a 23.98 picture at 148.5/1.001 MHz (3753.75)
      {3300, 4, 1},                   // 297 MHz
      {6187500 * 2, 5, 3753},         // 297/1.001 MHz
      {123456, 0, 123456},            // 90 kHz RTP time as it came
      {123456, 6, 123456},            // a code naming no clock
      {k33 - 1, 0, k33 - 1},          // the last 33-bit stamp
      {k33, 0, 0},                    // wraps after it
      {k33 * 1650 + 1650 * 5, 2, 5},  // wraps after scaling
  };
  for (const StampCase& c : stamps) {
    SCOPED_TRACE(std::to_string(c.timestamp) + " code " + std::to_string(c.clockCode));
    EXPECT_EQ(NetIOModuleFrameStamp(c.timestamp, c.clockCode), c.stamp);
  }
}
