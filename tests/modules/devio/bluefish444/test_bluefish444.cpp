// The Bluefish back-end through avOpen and its board operations, with
// simulated cards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "bluefish444.h"
#include "bluevelvet.h"
#include "boardsim.h"
#include "devio.h"
#include "fakeboard.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"

using namespace boardsim;

namespace {

const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;

class BlueFishTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    unsetenv("LUMRIX_BOARDSIM");
    BoardSimReset();
    BlueSimReset();
    BlueFishRegistryReset();
    g_devioSettings.skipBoards = 0;
    setDword(KVCFG_XJQ_CONFIG, "MaxIntChannels", 16);
    m_handles = BlueSimLiveHandles();
  }
  void TearDown() override
  {
    EXPECT_EQ(BlueSimLiveHandles(), m_handles) << "driver objects left alive";
    for (uint32_t e = 0; e < kBlueUsageEntries; ++e) EXPECT_EQ(g_blueFishShared.usage[e], 0u) << "card " << e;
    BoardSimReset();
    BlueFishRegistryReset();
    DevioStoreTest::TearDown();
  }
  static int addCard(uint32_t product, std::map<std::string, int64_t> features = {}, int in = 0, int out = 0)
  {
    DeviceDesc d;
    d.kit = Kit::Bluefish;
    d.modelId = product;
    d.serial = 1000 + product;
    d.driver[0] = 6;
    d.sdiInputs = in;
    d.sdiOutputs = out;
    d.features = std::move(features);
    return BoardSimAdd(d);
  }
  static AvHandle* open(uint32_t board) { return avOpen(1, 0, board, nullptr, nullptr, 0, nullptr); }
  static CBlueFish444* bf(AvHandle* h)
  {
    if (!h || !h->videoBoards[0] || h->videoBoards[0]->m_boardKind != DEVIO_KIND_BLUEFISH) return nullptr;
    return dynamic_cast<CBlueFish444*>(h->videoBoards[0]);
  }
  static void close(AvHandle*& h)
  {
    if (h) avClose(&h);
    h = nullptr;
  }
  int m_handles = 0;
};

TEST_F(BlueFishTest, NoCardNoBoard)
{
  CBlueFish444 b(0);
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
  AvHandle* h = open(0);
  EXPECT_EQ(bf(h), nullptr);
  close(h);
}

// One 2-in 2-out card: boards 0 and 1 take its two channels, board 2 has no
// channel; closing one frees only its own channel.
TEST_F(BlueFishTest, ChannelsOfOneCard)
{
  addCard(6);
  AvHandle* h0 = open(0);
  AvHandle* h1 = open(1);
  ASSERT_NE(bf(h0), nullptr);
  ASSERT_NE(bf(h1), nullptr);
  EXPECT_EQ(bf(h0)->m_channelOnBoard, 0);
  EXPECT_EQ(bf(h1)->m_channelOnBoard, 1);
  EXPECT_EQ(bf(h0)->m_boardId, 1u);
  EXPECT_TRUE(bf(h0)->HasInput());
  EXPECT_NE(bf(h0)->OutputHandle(0), nullptr);
  EXPECT_EQ(g_blueFishShared.usage[0], 2u);

  CBlueFish444 third(2);
  EXPECT_EQ(third.Open(1, 0, 2, nullptr), -1);
  EXPECT_EQ(g_blueFishShared.usage[0], 2u);

  // Closing board 0 leaves board 1's channel counted: a new board takes
  // the freed channel, not a second hold of board 1's.
  close(h0);
  EXPECT_EQ(g_blueFishShared.usage[0], 1u);
  AvHandle* again = open(0);
  ASSERT_NE(bf(again), nullptr);
  EXPECT_EQ(bf(again)->m_channelOnBoard, 1);
  EXPECT_EQ(g_blueFishShared.usage[0], 2u);
  close(again);
  close(h1);
}

TEST_F(BlueFishTest, SecondCardOnlyWithUseBothBoardChannels)
{
  addCard(6);
  addCard(6);
  for (uint32_t both : {0u, 1u}) {
    SCOPED_TRACE(both);
    setDword(kUnc, "UseBothBoardChannels", both);
    AvHandle* h[3] = {open(0), open(1), nullptr};
    ASSERT_NE(bf(h[0]), nullptr);
    ASSERT_NE(bf(h[1]), nullptr);
    h[2] = open(2);
    if (both) {
      ASSERT_NE(bf(h[2]), nullptr);
      EXPECT_EQ(bf(h[2])->m_boardId, 2u);
      EXPECT_EQ(bf(h[2])->m_channelOnBoard, 0);
    } else {
      EXPECT_EQ(bf(h[2]), nullptr);
    }
    for (AvHandle*& x : h) close(x);
  }
}

// Channel counts by product id, or from property 113 for other products.
TEST_F(BlueFishTest, ChannelCountsByProduct)
{
  struct Case {
    uint32_t product;
    std::map<std::string, int64_t> features;
    int outputs, inputs;
  } cases[] = {{6, {}, 2, 2},   {9, {}, 4, 1},  {11, {}, 1, 3},           {27, {}, 0, 8},
               {28, {}, 8, 0},  {26, {}, 4, 4}, {40, {{"streaminfo", 0x24}}, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(c.product, c.features);
    CBlueFish444 b(0);
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    EXPECT_EQ(b.m_outputsCounted, c.outputs);
    EXPECT_EQ(b.m_inputsCounted, c.inputs);
    EXPECT_EQ(b.HasInput(), c.inputs > 0);
    EXPECT_EQ(b.OutputHandle(0) != nullptr, c.outputs > 0);
    // A missing direction locks its commands.
    EXPECT_EQ(b.IsPlayFlagsSet(), c.outputs > 0 ? 1 : 0);
    EXPECT_EQ(b.IsRecordFlagsSet(), c.inputs > 0 ? 1 : 0);
    b.Close();
  }
}

TEST_F(BlueFishTest, SettingsReadAndWrittenBack)
{
  addCard(6);
  setDword(KVCFG_XJQ_INTERNAL0, "AudioOffsetMs", 300);
  setDword(KVCFG_XJQ_INTERNAL0 , "SignalFormat", 0xFFFFFFFFu);
  CBlueFish444 b(0);
  ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
  EXPECT_EQ(b.m_audioOffsetMs, 0);
  EXPECT_EQ(b.m_signalFormat, g_devioSettings.defaultSignalFormat ? g_devioSettings.defaultSignalFormat : 0x1120421Du);
  EXPECT_EQ(b.m_maxPlayBuffers, 0);
  struct Back {
    const char* key;
    const char* name;
    uint32_t value;
  } back[] = {{kUnc, "UseBothBoardChannels", 0}, {kUnc, "DisableTC", 0},  {kUnc, "FrameAtOnce", 1},
              {kUnc, "ForceSecondBoard", 0},     {KVCFG_XJQ_INTERNAL0, "AudioBits", 16},
              {KVCFG_XJQ_INTERNAL0, "UseFieldDup", 1}, {KVCFG_XJQ_INTERNAL0, "Eye3DConfig", 0x100000},
              {kUnc, "AlphaChromaSource", 1},    {KVCFG_XJQ_INTERNAL0, "AlphaChromaSource", 1},
              {kUnc, "DisableDualLinkOut", 0},   {kUnc, "ForceVTRTC", 1}};
  for (const Back& w : back) {
    uint32_t v = 0xDEAD;
    EXPECT_TRUE(getDword(w.key, w.name, &v)) << w.name;
    EXPECT_EQ(v, w.value) << w.name;
  }
  b.Close();

  setDword(KVCFG_XJQ_INTERNAL0, "AudioOffsetMs", (uint32_t)-250);
  CBlueFish444 c(0);
  ASSERT_EQ(c.Open(1, 0, 0, nullptr), 0);
  EXPECT_EQ(c.m_audioOffsetMs, -250);
  c.Close();
}

// A failed open gives its card's channel back.
TEST_F(BlueFishTest, FailedOpenGivesBackItsChannel)
{
  const int id = addCard(6);
  BoardSimDevice(Kit::Bluefish, 0)->Vanish();
  {
    CBlueFish444 b(0);
    EXPECT_NE(b.Open(1, 0, 0, nullptr), 0);
  }
  EXPECT_EQ(g_blueFishShared.usage[0], 0u);
  (void)id;
  // A card that answers the count but refuses every attach afterwards.
  BoardSimReset();
  BlueFishRegistryReset();
  addCard(6);
  BoardSimDevice(Kit::Bluefish, 0)->VanishAfterCalls(2);  // the two attach/detach of the count
  {
    LogCapture log;
    CBlueFish444 b(0);
    EXPECT_EQ(b.Open(1, 0, 0, nullptr), -4);
    EXPECT_EQ(log.count("No BlueFish 444 devices found"), 1u);
    EXPECT_EQ(g_blueFishShared.usage[0], 0u);
  }
}

TEST_F(BlueFishTest, CardNames)
{
  struct Case {
    int type;
    const char* name;
  } cases[] = {{9, "Epoch 2K"}, {26, "Epoch 2K Ultra"}, {33, "Super Nova"}, {39, "Kronos K8"}, {40, "unchanged"}};
  for (const Case& c : cases) {
    BoardSimReset();
    BlueFishRegistryReset();
    addCard(6, {{"cardtype", c.type}});
    CBlueFish444 b(0);
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    char buf[64] = "unchanged";
    b.CardNameOf(buf);
    EXPECT_STREQ(buf, c.name) << c.type;
    EXPECT_EQ(b.m_cardClass, 2);
    b.Close();
  }
}

TEST_F(BlueFishTest, SerialPort)
{
  struct Case {
    int type;
    int opens;
    int port;
  } cases[] = {{7, 1, 2}, {8, 0, -1}, {33, 1, 3}, {26, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    BoardSimReset();
    BlueFishRegistryReset();
    const int id = addCard(6, {{"cardtype", c.type}});
    // A port above 3 reads as 0.
    setDword(KVCFG_XJQ_INTERNAL0, "onboardserialport", c.type == 26 ? 7 : 3);
    CBlueFish444 b(0);
    ASSERT_EQ(b.Open(1, 0, 0, nullptr), 0);
    EXPECT_EQ(b.ComOpen(), c.opens);
    EXPECT_EQ(b.m_serialPort, c.port);
    auto dev = BoardSimDevice(Kit::Bluefish, 0);
    EXPECT_EQ(dev->CountCalls("bfcSetCardProperty32 76="), c.type == 7 || !c.opens ? 0 : 1);
    if (c.opens) {
      const uint8_t cmd[] = {0x20, 0x01, 0x21};
      EXPECT_EQ(b.ComWrite(cmd, 3), 3);
      EXPECT_EQ(BlueSimSerialSent(id, (uint32_t)c.port), std::vector<uint8_t>(cmd, cmd + 3));
      std::vector<uint8_t> reply = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
      BlueSimSerialFeed(id, (uint32_t)c.port, reply);
      uint8_t buf[4] = {};
      EXPECT_EQ(b.ComRead(buf, 4, 0), 4);
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(reply.begin(), reply.begin() + 4));
      EXPECT_EQ(b.ComFlush(0, 0), 6);  // the rest discarded
      EXPECT_EQ(b.ComRead(buf, 4, 0), 0);
    }
    b.Close();
  }
}

// The card pulled while open: Close still gives everything back.
TEST_F(BlueFishTest, CardVanishingThenClose)
{
  addCard(26);
  AvHandle* h = open(0);
  ASSERT_NE(bf(h), nullptr);
  BoardSimDevice(Kit::Bluefish, 0)->Vanish();
  uint32_t mode = 0;
  EXPECT_NE(bf(h)->QueryInputMode(&mode, 0), 0);
  close(h);
}

} // namespace
