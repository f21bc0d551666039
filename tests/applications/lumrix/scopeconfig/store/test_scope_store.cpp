// The scope dialog's settings store as the wave/vector panel's dialog uses
// it: the keys its reads create and where, the exclusive groups, the tile
// lists and their positions, and what each option change stores and sends.
#include <gtest/gtest.h>

#include <memory>

#include <QPoint>
#include <QSettings>
#include <QSignalSpy>

#include "kv_ctrl_base/scopeconfig/qscopeconfig.h"
#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"
#include "uitestenv.h"

namespace {

// Each call makes a new object, but QSettings objects for the same store within one process see
// each other's changes at once, so no sync is needed between the dialog's writes and these checks.
QSettings store() { return QSettings("Corvane", "lumrix"); }

// Every test gets its own scratch and starts without a panel, so panel() must come before
// dialog(), which dereferences p. Since p is declared after scratch, the panel is destroyed first.
class ScopeStore : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(scratch.ok()); }
  // A panel as the window makes it at start-up: a new one is a restart.
  QWaveVectorToolWidget& panel()
  {
    // The old panel has to be gone before the new one is built, as in a real restart. A single
    // reset(new ...) would construct the new panel while the old one still lives. References to
    // the old panel or its dialog dangle after this.
    p.reset();
    p.reset(new QWaveVectorToolWidget("Wave/Vectorscope", 1, nullptr));
    return *p;
  }
  QScopeConfig& dialog() { return *p->config(); }
  uitest::Scratch scratch;
  std::unique_ptr<QWaveVectorToolWidget> p;
};

TEST_F(ScopeStore, FirstStartDefaultsAreInTheApplicationsStore)
{
  panel();
  QSettings s = store();
  s.beginGroup("quadrants");
  EXPECT_EQ(s.value("count_quad").toInt(), 2);
  EXPECT_EQ(s.value("last_quad").toString(), "00");
  // Indexed by row, then column, while the group name puts the column first: types[0][2] is 4 and
  // belongs to quad20.
  const int types[2][3] = {{2, 1, 4}, {2, 4, 10}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      SCOPED_TRACE(x * 10 + y);
      s.beginGroup(QString("quad%1%2").arg(x).arg(y));
      EXPECT_EQ(s.value("type").toInt(), types[y][x]);
      EXPECT_EQ(s.value("nitsscale").toInt(), 2560);
      EXPECT_EQ(s.value("quality").toInt(), 100);
      EXPECT_EQ(s.value("intensity").toInt(), 50);
      EXPECT_DOUBLE_EQ(s.value("panx").toDouble(), 0.5);
      EXPECT_TRUE(s.value("xylissajous").toBool());
      EXPECT_EQ(s.value("hilox2").toInt(), 0);
      s.endGroup();
    }
}

TEST_F(ScopeStore, ReadsCreateMissingKeysWhereTheyBelong)
{
  panel();
  // The asked tile and the stored one can differ: actionsafe asked for tile (2, 1) lands in
  // quad00, while the other two keys land in the tile they were asked for.
  const struct {
    const char* key;
    int x, y;
    const char* storedAt;
    int value;
  } reads[] = {
      {"actionsafe", 2, 1, "quadrants/quad00/actionsafe", 0},
      {"rgbhistogram", 1, 1, "quadrants/quad11/rgbhistogram", 0},
      {"wavechannel", 2, 0, "quadrants/quad20/wavechannel", 0},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.key);
    // The panel's start-up reads may have made it already.
    store().remove(r.storedAt);
    EXPECT_EQ(dialog().readSetting(r.key, r.x, r.y).toInt(), r.value);
    EXPECT_TRUE(store().contains(r.storedAt));
  }
  // The other half of the actionsafe rule: the read must not leave a second copy in the tile it
  // was asked for.
  store().remove("quadrants/quad21/actionsafe");
  dialog().readSetting("actionsafe", 2, 1);
  EXPECT_FALSE(store().contains("quadrants/quad21/actionsafe"));
  // A missing quality reads and stays 100.
  store().remove("quadrants/quad11/quality");
  EXPECT_EQ(dialog().readSetting("quality", 1, 1).toInt(), 100);
  EXPECT_EQ(store().value("quadrants/quad11/quality").toInt(), 100);
  // Outside the grid: nothing read, nothing written.
  EXPECT_TRUE(dialog().readSetting("type", 3, 0).isNull());
  // The arguments are key, value, column, row, so this aims at row 2, one past the last of the two
  // rows.
  dialog().writeSetting("type", 5, 0, 2);
  EXPECT_FALSE(store().contains("quadrants/quad02/type"));
}

TEST_F(ScopeStore, ExclusiveKeysClearTheirGroupInTheirTileOnly)
{
  panel();
  // Setting one member of a group to true clears the others in tile (1, 0). Tile (0, 0) keeps its
  // start-up value, which shows that the clearing stays within the tile.
  dialog().writeSetting("polar", true, 1, 0);
  EXPECT_FALSE(store().value("quadrants/quad10/xylissajous").toBool());
  EXPECT_FALSE(store().value("quadrants/quad10/lissajous").toBool());
  EXPECT_TRUE(store().value("quadrants/quad10/polar").toBool());
  EXPECT_TRUE(store().value("quadrants/quad00/xylissajous").toBool());
  // Writing false clears the group too, so the tile can end up with neither amplog nor amplinear
  // set.
  dialog().writeSetting("amplog", false, 1, 0);
  EXPECT_FALSE(store().value("quadrants/quad10/amplinear").toBool());
  EXPECT_TRUE(store().value("quadrants/quad00/amplinear").toBool());
}

TEST_F(ScopeStore, ListsAndPositionsFollowTheLayout)
{
  panel();
  dialog().setLayout(4);
  int pos = -1;
  QScopeConfig::SettingsList list = dialog().quadSettings(1, 1, &pos);
  // With four scopes shown, tile (1, 1) is the last position, counted from 0: row 1 times 2
  // columns plus column 1 gives 3.
  EXPECT_EQ(pos, 3);
  ASSERT_EQ(list.size(), 62);
  EXPECT_EQ(list.at(0).first, "quad");
  EXPECT_EQ(list.at(0).second.toPoint(), QPoint(1, 1));
  EXPECT_EQ(list.at(1).first, "type");
  EXPECT_EQ(list.at(61).first, "audmeteroffset");
  EXPECT_TRUE(dialog().scopeSettings(5).isEmpty());
  dialog().setLayout(2);
  // The marker value shows that pos is left untouched for a tile the two-scope layout doesn't
  // show. The tile's list is still returned, so callers must preset pos to tell the cases apart.
  pos = -7;
  list = dialog().quadSettings(1, 1, &pos);
  EXPECT_EQ(pos, -7);
  EXPECT_EQ(list.at(0).second.toPoint(), QPoint(1, 1));
  // This goes the other way, from position to tile: position 1 of two scopes is tile (1, 0). This
  // list is shorter than the one from quadSettings, 51 entries against 62.
  list = dialog().scopeSettings(1, &pos);
  EXPECT_EQ(pos, 1);
  ASSERT_EQ(list.size(), 51);
  EXPECT_EQ(list.at(0).second.toPoint(), QPoint(1, 0));
  EXPECT_EQ(list.at(50).first, "overlap");
  // Building a list stores every key it lacked.
  EXPECT_TRUE(store().contains("quadrants/quad11/audmeteroffset"));
}

// Each option change of the selected tile: what the store keeps and what
// the panel is told.
TEST_F(ScopeStore, EveryStoredListChoiceLoadsBackAsItsEntry)
{
  panel();
  dialog().selectQuad(1, 0);
  const struct {
    const char* key;
    int entries;
  } lists[] = {{"histogramtype", 5}, {"mvscale", 3},  {"nitsscale", 7},     {"hilox2", 3},
               {"wavechannel", 16},  {"wavewindow", 4}, {"wavefunction", 11}, {"wavescale", 3},
               {"audvtype", 2},      {"audmeterconfig", 4}, {"audmeteroffset", 10}};
  for (const auto& l : lists)
    for (int i = 0; i < l.entries; ++i) {
      SCOPED_TRACE(std::string(l.key) + " entry " + std::to_string(i));
      // The choice goes to the selected tile, which is why the read below asks for (1, 0). The
      // stored number need not be the entry's index, so listPosition has to undo the mapping.
      dialog().chooseOption(l.key, i);
      const int stored = dialog().readSetting(l.key, 1, 0).toInt();
      EXPECT_EQ(QScopeConfig::listPosition(l.key, stored), i) << "stored " << stored;
    }
  // The first-start values: "10K NITS Max" and "DIGITAL".
  EXPECT_EQ(QScopeConfig::listPosition("nitsscale", 2560), 0);
  EXPECT_EQ(QScopeConfig::listPosition("mvscale", 2), 2) << "IRE";
  // Values no entry gives, and keys that are no list.
  for (const auto& bad : {std::make_pair("nitsscale", 1), std::make_pair("mvscale", 3), std::make_pair("wavechannel", -1),
                          std::make_pair("wavewindow", 256), std::make_pair("graticule", 1)})
    EXPECT_EQ(QScopeConfig::listPosition(bad.first, bad.second), -1) << bad.first << " " << bad.second;
}

TEST_F(ScopeStore, OptionChangesStoreAndSendTheirValues)
{
  panel();
  dialog().selectQuad(1, 0);
  // Both signals carry column, row, key and value in that order, which the at(0) to at(3) checks
  // below rely on.
  QSignalSpy flags(&dialog(), &QScopeConfig::setScopeFlag);
  QSignalSpy settings(&dialog(), &QScopeConfig::setScopeSetting);
  // What is stored and what is sent can differ for the same tick: tri601 ticked is stored as true
  // but sent as false, and fullscale unticked is stored as false but sent as true.
  const struct {
    const char* key;
    bool e;
    bool stored, sent;
  } boxes[] = {
      {"lines", true, false, false},    {"tri601", true, true, false}, {"trianglep3", true, true, true},
      {"fullscale", false, false, true}, {"graticule", false, false, false},
  };
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.key);
    flags.clear();
    dialog().toggleOption(b.key, b.e);
    EXPECT_EQ(store().value(QString("quadrants/quad10/") + b.key).toBool(), b.stored);
    ASSERT_EQ(flags.count(), 1);
    EXPECT_EQ(flags.at(0).at(0).toInt(), 1);
    EXPECT_EQ(flags.at(0).at(1).toInt(), 0);
    EXPECT_EQ(flags.at(0).at(2).toString(), b.key);
    EXPECT_EQ(flags.at(0).at(3).toBool(), b.sent);
  }
  // The stored value and the sent one are separate here too: hilox2 entry 1 is stored as 1 and
  // sent as 0x2000000. Index 9 lies past the seven nitsscale entries and is then stored and sent
  // as it is.
  const struct {
    const char* key;
    int index;
    int stored, sent;
  } lists[] = {
      {"nitsscale", 0, 2560, 2560}, {"nitsscale", 9, 9, 9},        {"histogramtype", 4, 4, 0x10000002},
      {"mvscale", 2, 2, 0x08000000}, {"hilox2", 0, 0, 0},          {"hilox2", 1, 1, 0x2000000},
      {"hilox2", 2, 2, 0x4000000},  {"wavefunction", 3, 768, 768}, {"wavewindow", 3, 0x4000000, 0x4000000},
  };
  // Cleared once before the loop and not inside it, so the count after the loop covers every list
  // change.
  flags.clear();
  for (const auto& l : lists) {
    SCOPED_TRACE(std::string(l.key) + " " + std::to_string(l.index));
    settings.clear();
    dialog().chooseOption(l.key, l.index);
    EXPECT_EQ(store().value(QString("quadrants/quad10/") + l.key).toInt(), l.stored);
    ASSERT_EQ(settings.count(), 1);
    EXPECT_EQ(settings.at(0).at(2).toString(), l.key);
    EXPECT_EQ(settings.at(0).at(3).toInt(), l.sent);
  }
  EXPECT_EQ(flags.count(), 0) << "the lists send settings, not flags";
  // The value is cut to three decimals, not rounded: 1.23456 is stored as 1.234, where rounding
  // would give 1.235.
  dialog().changeValue("mag", 1.23456);
  EXPECT_DOUBLE_EQ(store().value("quadrants/quad10/mag").toDouble(), 1.234);
}

TEST_F(ScopeStore, UntickingInvertLeavesTheBlackBackgroundAsItWas)
{
  panel();
  dialog().selectQuad(1, 0);
  QSignalSpy flags(&dialog(), &QScopeConfig::setScopeFlag);
  // Both starting states are needed: with black already false, an untick that wrongly cleared it
  // would go unseen.
  for (bool black : {false, true}) {
    SCOPED_TRACE(black);
    dialog().writeSetting("chromaticityblack", black, 1, 0);
    flags.clear();
    dialog().toggleOption("chromaticityinvert", false);
    EXPECT_EQ(store().value("quadrants/quad10/chromaticityblack").toBool(), black);
    ASSERT_EQ(flags.count(), 1);
    EXPECT_EQ(flags.at(0).at(2).toString(), "chromaticityinvert");
  }
  // Ticking invert over a ticked black background unticks it.
  dialog().writeSetting("chromaticityblack", true, 1, 0);
  // The write above is setup, so the spy is emptied to count just the signals of the tick: first
  // the invert flag itself, then the black background it turned off.
  flags.clear();
  dialog().toggleOption("chromaticityinvert", true);
  EXPECT_FALSE(store().value("quadrants/quad10/chromaticityblack").toBool());
  ASSERT_EQ(flags.count(), 2);
  EXPECT_EQ(flags.at(1).at(2).toString(), "chromaticityblack");
}

// The waveform's zoom list: the bits the live change leaves are the bits
// the restart restores from the stored choice.
TEST_F(ScopeStore, HiLoZoomIsTheSameLiveAndAfterARestart)
{
  // The scratch store lives through all three passes, so each pass starts with the choice the
  // previous one stored.
  for (int index : {1, 2, 0}) {
    SCOPED_TRACE(index);
    QWaveVectorToolWidget& w = panel();
    ASSERT_EQ(w.scopeSlot(0).type & 0xFFFFFFu, 3u);
    dialog().selectQuad(0, 0);
    // Choosing a different entry first makes the next choice a real change, so bits left over from
    // the earlier entry would show up in live.
    dialog().chooseOption("hilox2", index == 0 ? 1 : 0);
    dialog().chooseOption("hilox2", index);
    // Copied by value because the next panel() call destroys the panel that w refers to.
    const uint32_t live = w.scopeSlot(0).flags;
    EXPECT_EQ(live & 0x06000000u, uint32_t(index == 1 ? 0x2000000 : index == 2 ? 0x4000000 : 0));
    panel();
    // The whole flags word is compared, not just the two zoom bits, so any other bit that a
    // restart restores differently fails as well.
    EXPECT_EQ(p->scopeSlot(0).flags, live);
  }
}

} // namespace
