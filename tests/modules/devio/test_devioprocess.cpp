// Process settings read from a store in a temporary LUMRIX_CONFIG_DIR.
#include "fakeboard.h"
#include "kvconfigkeys.h"

namespace {

class ProcessSettingsTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    // g_devioSettings and g_devio are globals that outlive a test, so both parts used here go back
    // to a known state. Without this, a value read by one test could pass for the result of the
    // next.
    g_devioSettings = DevioProcessSettings{};
    g_devio.toolHost = 0;
  }
};

TEST_F(ProcessSettingsTest, MissingValuesTakeTheirDefaultsAndAreStored)
{
  ReadProcessSettings();
  struct {
    const char* key;
    const char* name;
    uint32_t def;
  } const rows[] = {
    {KVCFG_XJQ_ADVANCED_DEVIO, "DisableIPVideo", 1},        {KVCFG_XJQ_ADVANCED_DEVIO, "DisableASIO", 1},
    {KVCFG_XJQ_ADVANCED_DEVIO, "DisableRealTime", 1},       {KVCFG_XJQ_ADVANCED_DEVIO, "ProductionMode", 3},
    {KVCFG_XJQ_ADVANCED_DEVIO, "LimitVideoEncodeFormat", 0xF74A811Eu},
    {KVCFG_XJQ_ADVANCED_DEVIO, "LimitCompressionType", 0x81F3EF95u},
    {KVCFG_XJQ_ADVANCED_DEVIO, "AnalogMonitorHDType", 0x80000u},
    {KVCFG_XJQ_ADVANCED_DEVIO, "DisableDigiServer", 1},     {KVCFG_XJQ_CONFIG, "LiveFrames", 4},
    {KVCFG_XJQ_CONFIG, "DefaultSignalFormat", 0x1120421Du}, {KVCFG_XJQ_CONFIG, "DefaultAudioFrequency", 48000},
    {KVCFG_XJQ_CONFIG, "DefaultVert", 486},                 {"XJQ\\Advanced\\Debug", "InstrumentDevio", 0},
    {"XJQ\\Advanced\\MediaFile", "DisableProcBits", 0},     {KVCFG_XJQ_ADVANCED_DEVIO, "DisableBlueFish444", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The seed 12345 equals none of the defaults in the table, so a match can come only from the
    // store. That getDword succeeds at all shows that ReadProcessSettings wrote the missing value
    // back.
    uint32_t v = 12345;
    ASSERT_TRUE(getDword(r.key, r.name, &v));
    EXPECT_EQ(v, r.def);
  }
  uint32_t v = 0;
  EXPECT_FALSE(getDword(KVCFG_XJQ_ADVANCED, "DebugLevels", &v)) << "read only";
  EXPECT_EQ(g_devioSettings.disableIPVideo, 1u);
  EXPECT_EQ(g_devio.defaultSignalFormat, 0x1120421Du);
}

TEST_F(ProcessSettingsTest, StoredValuesAndTheirRules)
{
  // Several stored values are overruled when read: 22050 Hz becomes 48000, 12 bits become 32, and
  // DisableUltrascope 0 still reads as 1. NTSCIs480 changes another setting, moving defaultVert
  // from 486 to 480. DefaultBits 10 and DebugLevels 100 pass through unchanged.
  setDword(KVCFG_XJQ_CONFIG, "DefaultAudioFrequency", 22050);
  setDword(KVCFG_XJQ_CONFIG, "DefaultAudioBits", 12);
  setDword(KVCFG_XJQ_CONFIG, "NTSCIs480", 1);
  setDword(KVCFG_XJQ_CONFIG, "DefaultBits", 10);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableUltrascope", 0);
  setDword(KVCFG_XJQ_ADVANCED, "DebugLevels", 100);
  ReadProcessSettings();
  const DevioProcessSettings& s = g_devioSettings;
  EXPECT_EQ(s.defaultAudioFrequency, 48000u);
  EXPECT_EQ(s.defaultAudioBits, 32u);
  EXPECT_EQ(s.defaultVert, 480u);
  EXPECT_EQ(s.disableUltrascope, 1u);
  EXPECT_EQ(g_devio.defaultBits, 10u);
  EXPECT_EQ(g_devio.debugLevel, 100u);
  uint32_t v = 0;
  ASSERT_TRUE(getDword(KVCFG_XJQ_CONFIG, "DefaultAudioFrequency", &v));
  EXPECT_EQ(v, 22050u) << "the store keeps what the user wrote";

  // A change in the store takes effect at the next read.
  setDword(KVCFG_XJQ_CONFIG, "DefaultAudioFrequency", 96000);
  ReadProcessSettings();
  EXPECT_EQ(g_devioSettings.defaultAudioFrequency, 96000u);
  setDword(KVCFG_XJQ_ADVANCED, "DebugLevels", 0);
}

TEST_F(ProcessSettingsTest, BluefishHeldOffOnceOff)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableBlueFish444", 1);
  ReadProcessSettings();
  EXPECT_EQ(g_devioSettings.disableBlueFish444, 1u);
  // The order matters: a 1 must have been read before the 0 is stored. The second read then finds
  // 0 in the store, yet the setting stays at 1.
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableBlueFish444", 0);
  ReadProcessSettings();
  EXPECT_EQ(g_devioSettings.disableBlueFish444, 1u) << "held for the process";
}

TEST_F(ProcessSettingsTest, ToolHostTurnsProductionModeOff)
{
  // With nothing stored, productionMode would read as its default of 3; the tool host forces it to
  // 0.
  g_devio.hostOptionsRead = 1;
  g_devio.toolHost = 1;
  ReadProcessSettings();
  EXPECT_EQ(g_devioSettings.productionMode, 0u);
  g_devio.toolHost = 0;
  // SetUp resets toolHost but not hostOptionsRead, so this flag has to be put back here or later
  // tests would start with it set.
  g_devio.hostOptionsRead = 0;
}

} // namespace
