// Opening AJA boards through avOpen as a user does: board numbers, the
// skipped-boards setting, and cards that vanish or refuse a call in the
// middle of the open.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "kvconfigkeys.h"

using namespace boardsim;

namespace {

class KonaOpen : public AjaStoreTest {
protected:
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
  static int addCard(uint32_t model, uint64_t serial)
  {
    DeviceDesc s;
    s.modelId = model;
    s.serial = serial;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 4;
    return BoardSimAdd(s);
  }
  // A fresh farm of one KONA 4, changed by how before the open.
  template <typename F> static std::shared_ptr<Device> freshKona4(F how)
  {
    BoardSimReset();
    AjaRegistryReset();
    DeviceDesc s;
    s.modelId = DEVICE_ID_KONA4;
    s.serial = 1;
    s.driver[0] = 17;
    s.sdiInputs = s.sdiOutputs = 4;
    how(s);
    return BoardSimDevice(Kit::Aja, unsigned(BoardSimAdd(s)));
  }
  // The calls a whole open and close of board 0 make on the card.
  static std::vector<std::string> callsOfAGoodOpen()
  {
    auto dev = freshKona4([](DeviceDesc&) {});
    AvHandle* h = open(0);
    EXPECT_NE(aja(h), nullptr);
    std::vector<std::string> calls = dev->Calls();
    close(h);
    return calls;
  }
  // An open that failed says so, with its reason, in whole lines.
  static void expectClearFailure(const LogCapture& log, const std::string& what)
  {
    const std::string t = log.text();
    EXPECT_EQ(t.find('\0'), std::string::npos) << what;
    EXPECT_EQ(log.count("WARNING(DevIOkona): Unable to open requested Kona hardware"), 1u) << what << "\n" << t;
  }
};

} // namespace

TEST_F(KonaOpen, BoardNumbersAndSkippedBoardsFailWithTheirLog)
{
  addCard(DEVICE_ID_KONA4, 2);
  addCard(DEVICE_ID_KONA1, 1);
  struct Row {
    uint32_t board, skip;
    const char* line;     // the failure's line, or null: the board opens
    uint32_t model;       // what opens
  } rows[] = {
      {16, 0, "No compatible Aja boards found (16) opened 0", 0},
      {2, 0, "No compatible Aja boards found (2) opened 0", 0},
      {0, 2, "Kona: All boards used.", 0},
      {0, 1, nullptr, DEVICE_ID_KONA4},  // position 0, the KONA 1, is skipped
      {1, 0, nullptr, DEVICE_ID_KONA4},
      {0, 0, nullptr, DEVICE_ID_KONA1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "board " << r.board << " skip " << r.skip);
    setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SkipBoards", r.skip);
    LogCapture log;
    AvHandle* h = open(r.board);
    CAjaKona* a = aja(h);
    if (r.line) {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(log.count(r.line), 1u) << log.text();
    } else {
      ASSERT_NE(a, nullptr) << log.text();
      EXPECT_EQ(a->Board(0)->GetDeviceID(), r.model);
    }
    close(h);
  }
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SkipBoards", 0);
}

// The card is pulled after each number of calls of the open in turn: the
// open either finishes or fails with the warning and the reason, and leaves
// no entry, claim or memory behind (the fixture and ASan check).
TEST_F(KonaOpen, ACardVanishingAtAnyCallOfTheOpenFailsWithItsReason)
{
  const size_t n = callsOfAGoodOpen().size();
  ASSERT_GT(n, 20u);
  size_t failed = 0;
  for (size_t after = 1; after <= n; ++after) {
    auto dev = freshKona4([](DeviceDesc&) {});
    dev->VanishAfterCalls(int(after));
    LogCapture log;
    AvHandle* h = open(0);
    const std::string what = "vanished after " + std::to_string(after) + " calls";
    if (!aja(h)) {
      ++failed;
      expectClearFailure(log, what);
      // "does not answer" or "went away", by where the open was.
      EXPECT_GE(log.count("Board-0: the AJA device "), 1u) << what << "\n" << log.text();
    }
    close(h);
  }
  EXPECT_GT(failed, 0u);
}

// Each call the open makes, refused by the card in turn: no crash, and an
// open that fails says so.
TEST_F(KonaOpen, ACardRefusingAnyCallOfTheOpenNeverLeavesItHalfOpen)
{
  std::set<std::string> names;
  for (const std::string& c : callsOfAGoodOpen()) names.insert(c.substr(0, c.find(' ')));
  ASSERT_GT(names.size(), 5u);
  for (const std::string& name : names) {
    freshKona4([&](DeviceDesc& s) { s.features["fail." + name] = 1; });
    LogCapture log;
    AvHandle* h = open(0);
    if (aja(h)) {
      XJQVIDEO v{};
      EXPECT_EQ(avGetInfo(&h, 1, 1, &v), 0u) << name;
      EXPECT_GT(v.bmi.width, 0) << name;
    } else {
      expectClearFailure(log, "refused " + name);
    }
    close(h);
  }
}

// A kit exception while the scan looks at a device skips that device whole:
// none of its channel entries is kept, and the next device is still found.
TEST_F(KonaOpen, AKitExceptionDuringTheScanSkipsItsDevice)
{
  DeviceDesc s;
  s.modelId = DEVICE_ID_KONA4;
  s.serial = 1;
  s.driver[0] = 17;
  s.sdiInputs = s.sdiOutputs = 4;
  s.features["throw.SetMultiFormatMode"] = 1;
  BoardSimAdd(s);
  addCard(DEVICE_ID_KONA1, 2);
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", 1);
  LogCapture log;
  AvHandle* h = open(0);
  ASSERT_NE(aja(h), nullptr) << log.text();
  EXPECT_EQ(aja(h)->Board(0)->GetDeviceID(), DEVICE_ID_KONA1);
  EXPECT_EQ(g_ajaShared.m_entryCount, 1u);
  EXPECT_EQ(g_ajaShared.m_deviceCount, 1u);
  EXPECT_EQ(log.count("ERROR: Exception CAjaKona\n"), 1u) << log.text();
  close(h);
  // Board 1 would be a channel of the skipped card.
  h = open(1);
  EXPECT_EQ(aja(h), nullptr);
  close(h);
}

// Each call the open and close make, ending in a kit exception in turn: an
// open that fails names the exception (whichever layer caught it), and the
// board keeps no claim or entry once closed.
TEST_F(KonaOpen, AKitExceptionInAnyCallOfTheOpenLeavesNothingHeld)
{
  std::set<std::string> names;
  for (const std::string& c : callsOfAGoodOpen()) names.insert(c.substr(0, c.find(' ')));
  ASSERT_GT(names.size(), 5u);
  for (const std::string& name : names) {
    freshKona4([&](DeviceDesc& s) { s.features["throw." + name] = 1; });
    LogCapture log;
    AvHandle* h = open(0);
    if (!aja(h)) {
      EXPECT_GE(log.count("kit exception in " + name), 1u) << name << "\n" << log.text();
      EXPECT_EQ(log.text().find('\0'), std::string::npos) << name;
    }
    close(h);
    EXPECT_EQ(KonaBoardStreamCount(), 0) << name;
    for (uint32_t e = 0; e < kAjaMaxEntries; ++e) EXPECT_EQ(g_ajaShared.m_inUse[e], 0) << name << " entry " << e;
  }
}

// Closing stores what the channel's commands may have changed, each in its
// folder (the board's key or the back-end's), read back from the store.
TEST_F(KonaOpen, CloseStoresTheSettingsTheChannelChanged)
{
  addCard(DEVICE_ID_KONA4, 1);
  AvHandle* h = open(0);
  CAjaKona* a = aja(h);
  ASSERT_NE(a, nullptr);
  const char* const board = KVCFG_XJQ_INTERNAL0;
  const char* const unc = KVCFG_XJQ_ADVANCED_XJQUNC;
  struct Row {
    const char* key;
    const char* name;
    uint32_t* member;
    uint32_t value;
  } rows[] = {
      {board, "VideoInputCurrent", &a->m_videoInputCurrent, 3},
      {board, "VideoLinkMethod", &a->m_videoLinkMethod, 2},
      // Not the base's default (2): a default is not stored as a choice.
      {board, "AlphaChromaSource", &a->m_alphaChromaSource, 4},
      {board, "VideoOutputCurrent", &a->m_videoOutputCurrent, 5},
      {board, "AudioInputCurrent", &a->m_audioInputCurrent, 7},
      {board, "AudioOutputCurrent", &a->m_audioOutputCurrent, 9},
      {board, "VideoInputAnalog", &a->m_videoInputAnalog, 11},
      {board, "VideoOutputAnalog", &a->m_videoOutputAnalog, 13},
      {unc, "AudioMonitorPair", &a->AudioMonitorPair, 3},
      {unc, "HDSDITransferType", &a->m_transferType, 1},
      {board, "AudioAesEbuBnc", &a->AudioAesEbuBnc, 1},
      {unc, "Audio12Encoded", &a->Audio12Encoded, 1},
      {board, "AvCodecCompression", &a->m_codecFourCC, 0x43555643u},
      {board, "AllowAltCompression", &a->m_allowAltCompression, 1},
      {board, "Eye3DConfig", &a->Eye3DConfig, 0x200000u},
  };
  for (const Row& r : rows) *r.member = r.value;
  for (uint32_t i = 0; i < 16; ++i) {
    a->m_audioMapIn[i] = 100 + i;
    a->m_audioMapOut[i] = 200 + i;
  }
  // Read, not changed: written only when missing.
  setDword(unc, "Use8ChannelHDMIAudio", 0);
  a->Use8ChannelHDMIAudio = 1;
  close(h);
  for (const Row& r : rows) {
    uint32_t v = 0xDEADu;
    EXPECT_TRUE(getDword(r.key, r.name, &v)) << r.key << "\\" << r.name;
    EXPECT_EQ(v, r.value) << r.key << "\\" << r.name;
  }
  uint32_t v = 0xDEADu;
  EXPECT_TRUE(getDword(unc, "AlphaChromaSource", &v));
  EXPECT_EQ(v, 4u);
  EXPECT_TRUE(getDword(unc, "Use8ChannelHDMIAudio", &v));
  EXPECT_EQ(v, 0u);
  for (const char* name : {"AudioMappingInput", "AudioMappingOutput"}) {
    uint32_t map[16] = {};
    uint32_t len = sizeof map;
    ASSERT_EQ(kvCFGValueBinary(KV_CFG_SHARED, board, name, map, &len, 0), 0) << name;
    EXPECT_EQ(len, sizeof map) << name;
    const uint32_t first = name[12] == 'I' ? 100 : 200;
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(map[i], first + i) << name << " " << i;
  }
  // The next open reads the maps back.
  h = open(0);
  a = aja(h);
  ASSERT_NE(a, nullptr);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(a->m_audioMapIn[i], 100 + i) << i;
    EXPECT_EQ(a->m_audioMapOut[i], 200 + i) << i;
  }
  close(h);
}

namespace {
int g_monitorCloses = 0;
uint32_t countMonitorClose(AvHandle** h)
{
  ++g_monitorCloses;
  *h = nullptr;
  return 0;
}
} // namespace

// The process's audio monitor ends with the last handle open beside its
// own, whichever board it was bound to; while another one is open it stays.
TEST_F(KonaOpen, CloseEndsTheAudioMonitorWithTheLastHandle)
{
  addCard(DEVICE_ID_KONA4, 1);
  g_devioServices.closeHandle = countMonitorClose;
  struct Row {
    bool bound;       // the monitor was this board's
    int otherHandles; // handles open beside the board's, the monitor's own one of them
    bool closed;
  } rows[] = {{true, 1, true}, {false, 1, true}, {true, 2, false}, {false, 2, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "bound " << r.bound << " others " << r.otherHandles);
    AvHandle monitor{};
    AvHandle* h = open(0);
    CAjaKona* a = aja(h);
    ASSERT_NE(a, nullptr);
    g_devio.audioMonitor = &monitor;
    if (r.bound) a->m_audioMonitorHandle = &monitor;
    g_devio.openHandles += r.otherHandles;
    g_monitorCloses = 0;
    close(h);
    EXPECT_EQ(g_monitorCloses, r.closed ? 1 : 0);
    EXPECT_EQ(g_devio.audioMonitor, r.closed ? nullptr : &monitor);
    g_devio.openHandles -= r.otherHandles;
    g_devio.audioMonitor = nullptr;
  }
}
