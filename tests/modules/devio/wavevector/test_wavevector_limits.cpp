// The signal limits as the application's event sensitivity dialog leaves
// them in the store: read when an engine is built and again on item 64022
// through the board, with the engine's defaults written back when missing.
#include <gtest/gtest.h>

#include <string>

#include "kvcc.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

// Checks that the process-wide g_wvLimits table and an engine's ancillary rules follow the
// configuration store. Building a CWaveVector reads the store and writes back missing limit
// values; tests that change keys afterwards send item 64022 through a board so that the same
// engine reads them again. Because the limits outlive an engine, the fixture resets them before
// each test, and the expected results depend on that known start.
const char kRoot[] = "XJQ\\Advanced\\Limits\\";

std::string keyOf(const char* event) { return std::string(kRoot) + event; }

class ScopeLimits : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
    // Each test starts from the limits' start values (they are process-wide).
    const double start[WV_LIMIT_COUNT] = {1.0, 1.0, 5.0, 3.0, -24.1, 100.0, 1.0, 1.0, 5.0};
    // The array is indexed by the WV_LIMIT_ constants, so its order has to follow theirs. The
    // switches go back to 0 because the tests expect untouched ones to read 0.
    for (int i = 0; i < WV_LIMIT_COUNT; ++i) {
      g_wvLimits[i].limit = start[i];
      g_wvLimits[i].on = 0;
    }
  }
  // Item 64022 as the dialog's owner sends it after a change.
  void reload(CWaveVector& e)
  {
    FakeBoard board(0, DEVIO_KIND_DECKLINK);
    board.m_scope = &e;
    Cmd c = item(14, 64022, 0);
    // The qualified call runs CDevio's own SetMode, even if the fake board's class overrides it.
    board.CDevio::SetMode(c.c());
    // The engine belongs to the caller, so the board lets go of it before its own destructor runs.
    board.m_scope = nullptr;
  }
};

TEST_F(ScopeLimits, EmptyStoreGetsTheEngineDefaults)
{
  CWaveVector e(nullptr);
  const struct {
    const char *event, *name, *text;
  } want[] = {{"GamutOver", "Max", "1.000000"},        {"GamutUnder", "Max", "1.000000"},
              {"OverSaturation", "Max", "5.000000"},   {"BroadcastIllegal", "BroadcastIllegal", "3.000000"},
              {"Loudness", "LKFS", "-24.100000"},      {"VerticalLineRepetition", "Lines", "100.000000"}};
  for (const auto& w : want) {
    EXPECT_EQ(getString(keyOf(w.event).c_str(), w.name), w.text) << w.event;
    // The 7 only gives the variable a value; the check is that the lookup fails.
    uint32_t on = 7;
    EXPECT_FALSE(getDword(keyOf(w.event).c_str(), "Enabled", &on)) << "no switch is written: " << w.event;
  }
  for (int i = 0; i < WV_LIMIT_COUNT; ++i) EXPECT_EQ(g_wvLimits[i].on.load(), 0) << i;
  EXPECT_DOUBLE_EQ(g_wvLimits[WV_LIMIT_LOUDNESS].limit.load(), -24.1);
}

TEST_F(ScopeLimits, ValuesAndSwitchesFromTheStoreOnReload)
{
  CWaveVector e(nullptr);
  // The text \"abc\" shows that a value without a number becomes 0 and does not leave the old
  // limit of 1 in force.
  const struct {
    const char *event, *name, *text;
    int limit;
    double want;
  } cases[] = {{"GamutOver", "Max", "2.5", WV_LIMIT_GAMUT_OVER, 2.5},
               {"GamutUnder", "Max", "abc", WV_LIMIT_GAMUT_UNDER, 0.0},
               {"OverSaturation", "Max", "0.75", WV_LIMIT_SATURATION, 0.75},
               {"Loudness", "LKFS", "-23", WV_LIMIT_LOUDNESS, -23.0},
               {"VerticalLineRepetition", "Lines", "12", WV_LIMIT_LINES, 12.0}};
  for (const auto& c : cases) setString(keyOf(c.event).c_str(), c.name, c.text);
  setDword(keyOf("GamutOver").c_str(), "Enabled", 1);
  setDword(keyOf("OverSaturation").c_str(), "Enabled", 0);
  setDword(keyOf("Loudness").c_str(), "Enabled", 1);
  // Set to 1 first, so that the stored 0 has something to turn off.
  g_wvLimits[WV_LIMIT_SATURATION].on = 1;
  reload(e);
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(g_wvLimits[c.limit].limit.load(), c.want) << c.event;
  EXPECT_EQ(g_wvLimits[WV_LIMIT_GAMUT_OVER].on.load(), 1);
  EXPECT_EQ(g_wvLimits[WV_LIMIT_SATURATION].on.load(), 0) << "an Enabled 0 turns it off";
  EXPECT_EQ(g_wvLimits[WV_LIMIT_GAMUT_UNDER].on.load(), 0) << "a missing switch stays as it was";
  EXPECT_EQ(g_wvLimits[WV_LIMIT_LOUDNESS].on.load(), 0) << "loudness keeps no switch";
  // A value removed later is written back with the value in force.
  ASSERT_EQ(kvCFGDeleteValue(KV_CFG_SHARED, keyOf("GamutOver").c_str(), "Max"), 0);
  reload(e);
  // The limit in force is 2.5 from the first reload. The six decimals show that the engine wrote
  // the text, since the test had stored \"2.5\".
  EXPECT_EQ(getString(keyOf("GamutOver").c_str(), "Max"), "2.500000");
}

TEST_F(ScopeLimits, AncillaryRulesFollowTheirKeys)
{
  // The DID is the high byte and the SDID the low one, and the same four hex digits end the key
  // name ANC4105.
  const uint32_t afd = 0x4105; // AFD and bar data
  const char* name = nullptr;
  const char* title = nullptr;
  ASSERT_EQ(DID_SDID_ToString(0x41, 0x05, &title, &name), 0u);
  CWaveVector e(nullptr);
  EXPECT_FALSE(e.GetAncRule(afd, nullptr)) << "no key, no rule";
  const std::string key = keyOf("ANC4105");
  setDword(key.c_str(), "EventType", 2);
  setString(key.c_str(), "Time", "1500");
  setDword(key.c_str(), "Critical", 1);
  setDword(key.c_str(), "Enabled", 1);
  reload(e);
  AncRule r{};
  ASSERT_TRUE(e.GetAncRule(afd, &r));
  EXPECT_STREQ(r.name, name);
  EXPECT_STREQ(r.title, title);
  EXPECT_EQ(r.eventType, 2u);
  EXPECT_EQ(r.interval, 1500);
  EXPECT_EQ(r.critical, 1);
  EXPECT_EQ(r.enabled, 1);
  // A reload with another interval keeps the tracker's state.
  ASSERT_TRUE(e.SetAncRuleState(afd, 77, 3, 99));
  // Only the interval changes, so the other fields must come through the second reload as they
  // were. The three state values differ from each other so that a mix-up between them would show.
  setString(key.c_str(), "Time", "250");
  reload(e);
  ASSERT_TRUE(e.GetAncRule(afd, &r));
  EXPECT_EQ(r.interval, 250);
  EXPECT_EQ(r.state, 77u);
  EXPECT_EQ(r.stateByte, 3);
  EXPECT_EQ(r.state2, 99u);
  EXPECT_EQ(r.eventType, 2u);
  EXPECT_FALSE(e.GetAncRule(0x4101, nullptr)) << "other types without keys stay out";
}

} // namespace
