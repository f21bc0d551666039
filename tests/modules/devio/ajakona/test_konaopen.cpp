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
