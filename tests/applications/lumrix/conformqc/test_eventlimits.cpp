// Event sensitivity limits: the table's defaults written to an empty store
// in their text forms, read back after the store is reloaded from disk,
// ancillary events from the packet register, and .evt presets saved and
// loaded back (missing events kept, values clamped, hostile files refused).
#include <gtest/gtest.h>

#include <QFile>

#include "eventlimits.h"
#include "kvcc.h"
#include "kvutil.h"
#include "qctestenv.h"

namespace {

std::string storeText(const char* event, const char* name)
{
  char buf[64] = {};
  uint32_t len = sizeof buf;
  const std::string key = std::string("XJQ\\Advanced\\Limits\\") + event;
  if (kvCFGValueString(KV_CFG_SHARED, key.c_str(), name, buf, &len, 0) != 0) return "<none>";
  return buf;
}

// The wider return type keeps -1 apart from every stored 32-bit value: 0xFFFFFFFF comes back as
// 4294967295.
int64_t storeNumber(const char* event, const char* name)
{
  // A start value that no test expects: a read that reported success without filling it in would
  // show as 57005, not as a believable 0.
  uint32_t v = 0xDEAD;
  const std::string key = std::string("XJQ\\Advanced\\Limits\\") + event;
  if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), name, &v, 0) != 0) return -1;
  return v;
}

class Limits : public ::testing::Test {
protected:
  // By now the Scratch constructor has pointed the configuration folder at a new directory and
  // closed the shared store, so values from an earlier test cannot leak in.
  void SetUp() override { ASSERT_TRUE(m_scratch.ok()); }
  // Drops the store from memory: the next read loads the file.
  void reload() { kvCFGClose(KV_CFG_SHARED, 0); }
  qctest::Scratch m_scratch;
};

TEST_F(Limits, DefaultsGoToTheStoreInTheirTextForms)
{
  QList<EventLimits> events = buildEventLimits();
  ASSERT_TRUE(saveEventLimits(events));
  reload();
  // The texts pin down two forms: fractional values are written with six decimals (38 as
  // "38.000000"), whole ones plainly ("5").
  const struct {
    const char *event, *name, *text;
  } texts[] = {{"OverSaturation", "Max", "0.990000"}, {"OverSaturation", "FrameDur", "1"},
               {"VerticalLineRepetition", "Lines", "5"}, {"StillFrames", "PSNRCheckY", "38.000000"},
               {"Loudness", "LKFS", "24.000000"},        {"Silence", "Limit", "900"},
               {"ANC4105", "Time", "1000"}};
  for (const auto& t : texts) EXPECT_EQ(storeText(t.event, t.name), t.text) << t.event << " " << t.name;
  // These are stored as numbers, not as texts. A result of 0 also proves that the value was
  // written, as a missing one would give -1.
  EXPECT_EQ(storeNumber("GamutOver", "Enabled"), 0);
  EXPECT_EQ(storeNumber("ANC4105", "EventType"), 0);
  EXPECT_EQ(storeNumber("ANC4105", "Critical"), 0);
  EXPECT_EQ(storeNumber("ANC6101", "Enabled"), 0);
  // Sixteen standard events, then one per packet type the register describes.
  ASSERT_EQ(standardEventKeys().size(), 16);
  // The standard events take indexes 0 to 15 and the ancillary ones start at 16, so the check of
  // their order below begins by comparing 16 with 17.
  EXPECT_EQ(events.size(), 16 + ancillaryCodes().size());
  EXPECT_EQ(events.at(0).key, QString("VerticalLineRepetition"));
  // An ancillary event is looked up by its full text, while its key in the store is just ANC and
  // the four hex digits of its code.
  const EventLimits* afd = findEvent(events, "4105 - AFD and Bar Data (SMPTE ST 2016-3)");
  ASSERT_NE(afd, nullptr);
  EXPECT_EQ(afd->key, QString("ANC4105"));
  // The ancillary events sorted by their texts.
  for (int i = 17; i < events.size(); ++i) EXPECT_LT(events.at(i - 1).text, events.at(i).text);
}

TEST_F(Limits, ValuesRoundTripThroughTheStore)
{
  QList<EventLimits> events = buildEventLimits();
  // findEvent points into the list itself, so edits made through the pointer are what gets saved.
  // The list must not grow or shrink while such pointers are in use.
  EventLimits* lines = findEvent(events, "MissingLines");
  ASSERT_NE(lines, nullptr);
  lines->enabled = true;
  lines->params[0].value = 42;
  EventLimits* sat = findEvent(events, "OverSaturation");
  sat->params[0].value = 0.5;
  EventLimits* anc = findEvent(events, "6101 - EIA-708 Caption Distribution Packet (SMPTE ST 334-1)");
  ASSERT_NE(anc, nullptr);
  anc->params[0].value = 3;
  anc->params[0].critical = true;
  anc->params[1].value = 250;
  anc->enabled = true;
  ASSERT_TRUE(saveEventLimits(events));
  reload();
  QList<EventLimits> back = buildEventLimits();
  ASSERT_EQ(back.size(), events.size());
  for (int i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(events.at(i).text.toStdString());
    EXPECT_EQ(back.at(i).text, events.at(i).text);
    EXPECT_EQ(back.at(i).enabled, events.at(i).enabled);
    for (int j = 0; j < events.at(i).params.size(); ++j) {
      // Compared as doubles, since a value read from the store may have another variant type than
      // the one set here: 42 and 42.0 count as equal.
      EXPECT_DOUBLE_EQ(back.at(i).params.at(j).value.toDouble(), events.at(i).params.at(j).value.toDouble());
      EXPECT_EQ(back.at(i).params.at(j).critical, events.at(i).params.at(j).critical);
    }
  }
  // Integer parameters read "%f" text; the ancillary time does not.
  const QByteArray key = "XJQ\\Advanced\\Limits\\MissingLines";
  // A writable array, as this parameter doubles as the output buffer when reading. The final 1
  // makes the call a write; the helpers at the top pass 0 to read.
  char five[] = "5.000000";
  kvCFGValueString(KV_CFG_SHARED, key.constData(), "Lines", five, nullptr, 1);
  char time[] = "1000.000000";
  kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\Limits\\ANC6101", "Time", time, nullptr, 1);
  back = buildEventLimits();
  EXPECT_EQ(findEvent(back, "MissingLines")->params[0].value.toInt(), 5);
  // "1000.000000" is no whole number as text, so the result is 0, neither the 250 saved before nor
  // the default 1000.
  EXPECT_EQ(findEvent(back, anc->text)->params[1].value.toInt(), 0);
}

TEST_F(Limits, LabelsAndTheRegister)
{
  // The number in brackets after the name supplies the reset default and is cut from the name. A
  // label without one, as below, leaves the reset default invalid.
  const LimitParam psnr("PSNRCheckY (38.0)", 38.0, 1, 0, 144);
  EXPECT_EQ(psnr.name, QString("PSNRCheckY"));
  EXPECT_DOUBLE_EQ(psnr.resetDefault.toDouble(), 38.0);
  const LimitParam type("EventType", 0, 0, 0, 0);
  EXPECT_EQ(type.name, QString("EventType"));
  EXPECT_FALSE(type.resetDefault.isValid());
  // A code carries the DID in its high byte and the SDID in its low byte: 0x4101 is 0x41 and 0x01.
  EXPECT_EQ(DID_SDID_GetList(0), 0x4101u);
  const char* name = nullptr;
  const char* description = nullptr;
  EXPECT_EQ(DID_SDID_ToString(0x61, 0x02, &description, &name), 0u);
  EXPECT_STREQ(name, "CEA-608");
  EXPECT_EQ(DID_SDID_ToString(0x12, 0x34, &description, &name), 0xFFFFFFFFu);
  uint32_t n = 0;
  // 0xFFFFFFFF marks the end of the list. The index moves on inside the body, so n ends as the
  // number of codes, each of which must also have a description.
  while (DID_SDID_GetList(n) != 0xFFFFFFFFu) {
    const uint32_t c = DID_SDID_GetList(n++);
    EXPECT_EQ(DID_SDID_ToString(c >> 8, c & 0xFF, &description, &name), 0u) << std::hex << c;
  }
  EXPECT_EQ((int)n, ancillaryCodes().size());
}

TEST_F(Limits, PresetsSaveAndLoadBack)
{
  QList<EventLimits> events = buildEventLimits();
  findEvent(events, "StillFrames")->params[2].value = 40.5;
  findEvent(events, "StillFrames")->enabled = true;
  EventLimits* anc = findEvent(events, "6102 - EIA-608 Caption Data (SMPTE ST 334-1)");
  ASSERT_NE(anc, nullptr);
  anc->params[1].value = 77;
  anc->params[0].critical = true;
  const QString file = m_scratch.qdir() + "/mine.evt";
  QString error;
  ASSERT_TRUE(savePreset(events, file, &error)) << error.toStdString();
  // Read with plain QSettings to see the file's own form: "40.5" here, where the store would hold
  // six decimals. The section of an ancillary event is named by its text, not by its key.
  QSettings ini(file, QSettings::IniFormat);
  EXPECT_EQ(ini.value("StillFrames/PSNRCheckY").toString(), QString("40.5"));
  EXPECT_EQ(ini.value("VerticalLineRepetition/Lines").toString(), QString("5"));
  EXPECT_EQ(ini.value(anc->text + "/critical").toInt(), 1);

  // The edits were not saved to the store, so this list starts from the defaults and 40.5 can only
  // come from the preset.
  QList<EventLimits> fresh = buildEventLimits();
  ASSERT_TRUE(loadPreset(fresh, file, &error)) << error.toStdString();
  EXPECT_DOUBLE_EQ(findEvent(fresh, "StillFrames")->params[2].value.toDouble(), 40.5);
  EXPECT_TRUE(findEvent(fresh, "StillFrames")->enabled);
  EXPECT_EQ(findEvent(fresh, anc->text)->params[1].value.toInt(), 77);
  EXPECT_TRUE(findEvent(fresh, anc->text)->params[0].critical); // the Critical mark comes back
  // Loading changes the value but leaves the default it can be reset to.
  EXPECT_DOUBLE_EQ(findEvent(fresh, "StillFrames")->params[2].resetDefault.toDouble(), 38.0);
}

TEST_F(Limits, PresetsMissingEventsKeepValuesAndAreClamped)
{
  const std::string file = m_scratch.path("old.evt");
  // Lines is above its range, FrameDur is no number, and Min=3 comes back as 16. The unknown
  // section [Nobody] does not make the load fail, because other sections are known.
  qctest::writeFile(file,
                    "[MissingLines]\nenabled=1\nLines=5000\nFrameDur=abc\n"
                    "[YComponent]\nMin=3\n"
                    "[Nobody]\nenabled=1\n");
  QList<EventLimits> events = buildEventLimits();
  // Moved away from its defaults first, so that a kept value can be told from one that was reset.
  findEvent(events, "GamutOver")->params[0].value = 1.5;
  findEvent(events, "GamutOver")->enabled = true;
  QString error;
  ASSERT_TRUE(loadPreset(events, QString::fromStdString(file), &error)) << error.toStdString();
  const EventLimits* lines = findEvent(events, "MissingLines");
  EXPECT_TRUE(lines->enabled);
  EXPECT_EQ(lines->params[0].value.toInt(), 1000); // clamped to its range
  EXPECT_EQ(lines->params[1].value.toInt(), 1);    // no number: kept
  EXPECT_EQ(findEvent(events, "YComponent")->params[2].value.toInt(), 16);
  // Not named by the file: kept as it was.
  EXPECT_TRUE(findEvent(events, "GamutOver")->enabled);
  EXPECT_DOUBLE_EQ(findEvent(events, "GamutOver")->params[0].value.toDouble(), 1.5);
}

TEST_F(Limits, HostilePresetsAreRefused)
{
  // The binary case states its length because its first byte is zero, where a string built from
  // the bare literal would end; 14 covers thirteen bytes and the literal's closing zero. The
  // second case is well-formed INI and is refused only because none of its sections names an
  // event.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"binary", std::string("\x00\x01\x02\xff\xfe MXF\x06\x0e\x2b\x34", 14)},
      {"no event of ours", "[General]\nsize=3\n[Other]\nx=1\n"},
      {"cut", "[MissingLi"},
      {"empty", ""},
  };
  const QList<EventLimits> before = buildEventLimits();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = m_scratch.path("bad.evt");
    qctest::writeFile(file, c.bytes);
    // A fresh copy for each case, so that changes from one refused file could not hide in the next
    // comparison.
    QList<EventLimits> events = before;
    QString error;
    EXPECT_FALSE(loadPreset(events, QString::fromStdString(file), &error));
    EXPECT_FALSE(error.isEmpty());
    // Ends the test if the sizes differ, as the loop below indexes both lists together.
    ASSERT_EQ(events.size(), before.size());
    for (int i = 0; i < events.size(); ++i) EXPECT_EQ(events.at(i).enabled, before.at(i).enabled);
  }
  QList<EventLimits> events = before;
  QString error;
  EXPECT_FALSE(loadPreset(events, m_scratch.qdir() + "/none.evt", &error));
  EXPECT_TRUE(error.contains("cannot open"));
  // Saving does not create the missing folder; it fails.
  EXPECT_FALSE(savePreset(events, "/nonexistent-dir/x.evt", &error));
}

} // namespace
