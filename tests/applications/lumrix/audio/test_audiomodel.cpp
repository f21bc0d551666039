// The head-less part of the audio panels: blocks, rows, groups, statistics,
// scenes in the Qt settings and the loudness set-up in the shared store.
#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>

#include <QSettings>

#include "audio_support.h"
#include "kvutil.h"
#include "kv_ctrl_base/audio/audiomodel.h"
#include "kv_ctrl_base/conformqc/qcprofiles.h"

using namespace audiomodel;

namespace {

// Checks the blocks field by field, first the plain initial form and then what each builder makes
// of it.
TEST(AudioBlocks, InitialFormAndEachBlock)
{
  MEDIACMD c;
  initCommand(&c);
  const uint8_t zero[24] = {};
  EXPECT_EQ(memcmp(c.reserved, zero, sizeof zero), 0);
  EXPECT_EQ(c.marker, 0xFA250200u);
  EXPECT_EQ(c.size, 4188u);
  EXPECT_EQ(c.channel, -1);
  EXPECT_EQ(c.speed, 0x7FFFFFFF);
  EXPECT_EQ(c.videoMask, 0xFFFFFFFFu);
  EXPECT_EQ(c.audioMask, 0xFFFFFFFFu);
  EXPECT_EQ(c.dataMask, 0xFFFFFFFFu);
  EXPECT_EQ(c.start, -1);
  EXPECT_EQ(c.end, -1);
  for (uint8_t b : c.data) ASSERT_EQ(b, 0);

  // One builder with the fields it must leave behind. In "routing 5" the first argument lands in
  // audioMask and the second in value, where 0x80000000 reads as INT32_MIN because the field is
  // signed. The arguments of the US row go to value, start, end and speed, in that order.
  struct Row {
    const char* name;
    void (*build)(MEDIACMD*);
    int32_t command, item;
    uint32_t flags, audioMask;
    int32_t value, start, end, speed;
  } rows[] = {
      {"routing 5", [](MEDIACMD* m) { routingBlock(m, 5, 0x80000000u); }, 15, 227, 0x12140, 5, INT32_MIN, -1, -1,
       0x7FFFFFFF},
      {"peak", [](MEDIACMD* m) { peakScaleBlock(m); }, 15, 232, 0x10040, 0xFFFFFFFFu, 0, -1, -1, 0x7FFFFFFF},
      {"US +18 short-term", [](MEDIACMD* m) { loudnessScaleBlock(m, 2, 2, 1, 0); }, 15, 232, 0x10550, 0xFFFFFFFFu, 2,
       2, 1, 0},
      {"poll", [](MEDIACMD* m) { loudnessPollBlock(m); }, 14, 232, 0x10550, 0xFFFFFFFFu, -1, -1, -1, 0},
      {"pair 15", [](MEDIACMD* m) { monitorPairBlock(m, 15); }, 15, 228, 0x10040, 0xFFFFFFFFu, 15, -1, -1,
       0x7FFFFFFF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MEDIACMD m;
    // Filled with a pattern first, so a field that a builder forgets to set shows up as 0x5A bytes
    // instead of passing by luck.
    memset(&m, 0x5A, sizeof m);
    r.build(&m);
    EXPECT_EQ(m.marker, 0xFA250200u);
    EXPECT_EQ(m.size, 4188u);
    EXPECT_EQ(m.command, r.command);
    EXPECT_EQ(m.item, r.item);
    EXPECT_EQ(m.flags, r.flags);
    EXPECT_EQ(m.audioMask, r.audioMask);
    EXPECT_EQ(m.videoMask, 0xFFFFFFFFu);
    EXPECT_EQ(m.value, r.value);
    EXPECT_EQ(m.start, r.start);
    EXPECT_EQ(m.end, r.end);
    EXPECT_EQ(m.speed, r.speed);
    EXPECT_EQ(m.data[0], 0);
    // The first and last byte stand for the whole data area, which must be cleared to its end.
    EXPECT_EQ(m.data[sizeof m.data - 1], 0);
  }
}

// Rows count down from the top of a column 200 high. The scale uses H - 3 = 197 rows for 41 steps,
// so full level gives 197 - 192 = row 5 and -20 dBFS gives 197 - 96 = row 101. Level 0 is a case
// apart and returns H itself.
TEST(AudioRows, PeakRowsFollowTheLogScale)
{
  const int H = 200;
  struct {
    // The level is linear, with 65536 as 0 dBFS; 6552 is about a tenth of that, hence -20.
    int level, row;
  } cases[] = {
      {0, H},
      {65536, (H - 3) - (int)((H - 3) * 40 / 41.0)},
      {65535, (H - 3) - (int)((H - 3) * 40 / 41.0)},  // the "0" mark's row
      {707, H - 3},                                    // d = 56: the scale's foot
      {6552, (H - 3) - (int)((H - 3) * 20 / 41.0)},   // -20 dBFS
  };
  for (const auto& c : cases) EXPECT_EQ(peakRow(c.level, H), c.row) << c.level;
  // Below 708 a bar's top (row + 4) lies below the column: no bar.
  EXPECT_GT(peakRow(707, H) + 4, H - 1);
  // One step of level decides whether there is a bar: 707 gives 197 + 4 = 201, below the last row
  // 199, while 708 still begins inside the column.
  EXPECT_LT(peakRow(708, H) + 4, H);
  // The marks sit where a bar of their level begins.
  const auto marks = peakMarks(H);
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[2].text, "-20");
  // Marks carry the same offset of 4 as bars, so this one lies at 101 + 4 = 105.
  EXPECT_EQ(marks[2].row, peakRow(6552, H) + 4);
  EXPECT_TRUE(marks[0].line);
}

// For each scale code a bar at the reference loudness must begin at the mark of that loudness: -23
// for 0x100 and 0x101, -24 for 0x200 and 0x201.
TEST(AudioRows, LoudnessBarsMeetTheirMarks)
{
  const int H = 270;
  struct {
    int code;
    double lufs;
    const char* reference;
  } cases[] = {{0x100, -23, "-23"}, {0x101, -23, "-23"}, {0x200, -24, "-24"}, {0x201, -24, "-24"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto marks = loudnessMarks(c.code, H);
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[1].text, c.reference);
    EXPECT_TRUE(marks[1].line);
    EXPECT_TRUE(marks[2].right);
    EXPECT_EQ(marks[3].row, H);
    int top = -1;
    ASSERT_TRUE(loudnessBarTop(c.lufs, c.code, H, &top));
    // One row of tolerance, as the bar and the mark may round differently.
    EXPECT_NEAR(top, marks[1].row, 1);
  }
  EXPECT_NEAR(loudnessFraction(-23, 0x101), 2.0 / 3.0, 1e-9);
  // Outside the scale: no bar, either way; unknown codes draw nothing.
  int top = 0;
  EXPECT_FALSE(loudnessBarTop(-10, 0x100, H, &top));
  EXPECT_FALSE(loudnessBarTop(-45, 0x100, H, &top));
  // The same -45 that lies below the scale of 0x100 is still on that of 0x101, which reaches
  // lower.
  EXPECT_TRUE(loudnessBarTop(-45, 0x101, H, &top));
  EXPECT_FALSE(loudnessBarTop(-23, 0x300, H, &top));
  EXPECT_TRUE(loudnessMarks(-1, H).empty());
  EXPECT_EQ(loudnessTitle(0x100, false), "EBU Loudness +9 scale");
  // With the flag true a code of the -23 family is titled US as well; 0x200 is titled so without
  // it.
  EXPECT_EQ(loudnessTitle(0x101, true), "US Loudness +18 scale");
  EXPECT_EQ(loudnessTitle(0x200, false), "US Loudness +9 scale");
  EXPECT_EQ(loudnessTitle(-1, false), "");
}

// Each group begins where the one before it ends, so counts 2, 6, 2 begin at channels 0, 2 and 8.
// With 8 channels the third group is left out, because channel 8 does not exist. Eight groups of 8
// in 32 channels stop after the one at 24.
TEST(AudioLoudness, GroupsFollowOneAnother)
{
  struct {
    std::array<int, 8> counts;
    int channels;
    std::vector<int> firsts;
  } cases[] = {
      {{2, 6, 2, 0, 0, 0, 0, 0}, 16, {0, 2, 8}},
      {{2, 6, 2, 0, 0, 0, 0, 0}, 8, {0, 2}},
      {{0, 2, 2, 0, 0, 0, 0, 0}, 16, {}},  // the first 0 ends the list
      {{8, 8, 8, 8, 8, 8, 8, 8}, 32, {0, 8, 16, 24}},
      {{2, 2, 2, 2, 2, 2, 2, 2}, 32, {0, 2, 4, 6, 8, 10, 12, 14}},
  };
  for (const auto& c : cases) {
    std::vector<int> got;
    for (const auto& g : loudnessGroups(c.counts, c.channels)) got.push_back(g.first);
    EXPECT_EQ(got, c.firsts);
  }
}

TEST(AudioLoudness, StatisticsSinceReset)
{
  LoudnessStats s;
  EXPECT_TRUE(s.empty());
  s.add(-23.0);
  // The first reading is its own average (not half of it).
  EXPECT_DOUBLE_EQ(s.average(), -23.0);
  EXPECT_DOUBLE_EQ(s.highest(), -23.0);
  s.add(-21.0);
  s.add(-25.0);
  // The plain mean of the readings in dB, (-23 - 21 - 25) / 3 = -23; a mean of their energies
  // would be higher.
  EXPECT_DOUBLE_EQ(s.average(), -23.0);
  EXPECT_DOUBLE_EQ(s.highest(), -21.0);
  s.reset();
  EXPECT_TRUE(s.empty());
  s.add(-30.0);
  EXPECT_DOUBLE_EQ(s.average(), -30.0);
  // Lower than everything before the reset, so a highest value left over from then would show.
  EXPECT_DOUBLE_EQ(s.highest(), -30.0);
}

// The tests share one settings store, so the scenes are removed before and after each. app() comes
// first because it turns the Qt settings to a scratch folder.
class AudioScenesTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    audiotest::app();
    kvSettings()->remove(QStringLiteral("scenes"));
  }
  void TearDown() override { kvSettings()->remove(QStringLiteral("scenes")); }
};

// In an identity scene output i takes source i alone, so entry i is the bit 1 << i. Array and key
// have the same name, which is why `name` serves for both below.
TEST_F(AudioScenesTest, FirstStartWritesNineIdentityScenes)
{
  AudioScenes t;
  auto s = kvSettings();
  EXPECT_EQ(t.load(*s), 9);
  s->sync();
  for (int n = 1; n <= 9; ++n) {
    const QString name = QStringLiteral("scene%1").arg(n);
    s->beginGroup("scenes");
    ASSERT_EQ(s->beginReadArray(name), 32) << n;
    for (int i = 0; i < 32; ++i) {
      s->setArrayIndex(i);
      EXPECT_EQ(s->value(name).toULongLong(), 1ull << i);
      EXPECT_EQ(t.mask(n, i), 1u << i);
    }
    s->endArray();
    s->endGroup();
  }
  EXPECT_EQ(t.mask(0, 0), 0u);  // Default is built when applied
}

// Read without writing, an empty store gives the very scenes the writing
// read stores and reads back, and stays empty; a stored scene is read as
// stored and reported present.
TEST_F(AudioScenesTest, DefaultsReadWithoutWritingMatchTheWrittenOnes)
{
  auto s = kvSettings();
  AudioScenes unwritten;
  bool missing = false;
  EXPECT_EQ(unwritten.load(*s, false, &missing), 9);
  EXPECT_TRUE(missing);
  // Synced before the groups are listed, so that a scene written by the load would be seen.
  s->sync();
  EXPECT_FALSE(s->childGroups().contains("scenes"));
  AudioScenes written;
  EXPECT_EQ(written.load(*s, true, &missing), 9);
  EXPECT_TRUE(missing);
  for (int n = 0; n < AudioScenes::kRows; ++n)
    for (int i = 0; i < AudioScenes::kOutputs; ++i)
      ASSERT_EQ(unwritten.mask(n, i), written.mask(n, i)) << n << " " << i;
  // setMask changes the object alone; the store has the new mask only after save.
  written.setMask(3, 0, 1u << 5);
  written.save(*s, 3);
  AudioScenes again;
  EXPECT_EQ(again.load(*s, false, &missing), 9);
  EXPECT_FALSE(missing);
  EXPECT_EQ(again.mask(3, 0), 1u << 5);
  // Saving scene 3 has left its neighbour as it was.
  EXPECT_EQ(again.mask(4, 4), 1u << 4);
}

// Source 32 is bit 31, the sign bit of a 32-bit number. The stored text must be 2147483648 and not
// the negative number a signed conversion would write.
TEST_F(AudioScenesTest, SourceThirtyTwoIsStoredUnsigned)
{
  AudioScenes t;
  auto s = kvSettings();
  t.load(*s);
  // Clears the identity bit of output 0, so that source 32 is the only one left.
  t.setMask(2, 0, 0);
  t.toggle(2, 0, 31, true);
  t.save(*s, 2);
  s->sync();
  // A second QSettings on the same file shows the stored text itself, without the conversion that
  // load would apply.
  QSettings raw(s->fileName(), s->format());
  raw.beginGroup("scenes");
  raw.beginReadArray("scene2");
  raw.setArrayIndex(0);
  EXPECT_EQ(raw.value("scene2").toString(), "2147483648");
  raw.endArray();
  raw.endGroup();
  AudioScenes back;
  back.load(*kvSettings());
  EXPECT_EQ(back.mask(2, 0), 0x80000000u);
  // Default is never written.
  t.save(*s, 0);
  s->sync();
  EXPECT_FALSE(s->childGroups().contains("scene0"));
}

// The store holds 12 scenes of 40 entries, more than the nine scenes of 32 that load takes. Each
// value tells where it came from: scene 3, entry 31 is 3031. Sorted by name scene10 comes before
// scene2, so rows filled by position in such a list would get the wrong numbers.
TEST_F(AudioScenesTest, SurplusGroupsAndEntriesAreIgnored)
{
  auto s = kvSettings();
  s->beginGroup("scenes");
  for (int n = 1; n <= 12; ++n) {
    const QString name = QStringLiteral("scene%1").arg(n);
    s->beginWriteArray(name, 40);
    for (int i = 0; i < 40; ++i) {
      s->setArrayIndex(i);
      s->setValue(name, (qulonglong)(n * 1000 + i));
    }
    s->endArray();
  }
  s->endGroup();
  s->sync();
  AudioScenes t;
  EXPECT_EQ(t.load(*s), 9);
  for (int n = 1; n <= 9; ++n) {
    EXPECT_EQ(t.mask(n, 0), uint32_t(n * 1000)) << n;  // scene<n> in row n, scene10 nowhere
    EXPECT_EQ(t.mask(n, 31), uint32_t(n * 1000 + 31)) << n;
  }
  // A row or an output outside the table reads as 0.
  EXPECT_EQ(t.mask(10, 0), 0u);
  EXPECT_EQ(t.mask(1, 32), 0u);
}

// A store with one scene of three entries is taken as it is. load returns 1, the scenes it found,
// and entry 3 stays 0 where the identity scene would have 8, so defaults are not mixed into stored
// data.
TEST_F(AudioScenesTest, ShortArrayFillsOnlyItsEntries)
{
  auto s = kvSettings();
  s->beginGroup("scenes");
  s->beginWriteArray("scene1", 3);
  for (int i = 0; i < 3; ++i) {
    s->setArrayIndex(i);
    s->setValue("scene1", 7);
  }
  s->endArray();
  s->endGroup();
  AudioScenes t;
  EXPECT_EQ(t.load(*s), 1);
  EXPECT_EQ(t.mask(1, 2), 7u);
  EXPECT_EQ(t.mask(1, 3), 0u);
}

// The count follows from the stored value, with letter case counting: "stereo1" has two channels
// and "Stereo1" none. Unknown values give 0.
TEST(AudioLoudnessSetup, ChannelsOfEachFormat)
{
  struct {
    const char* value;
    int channels;
  } cases[] = {{"stereo2", 2}, {"7.1-dolby", 8}, {"5.1-dts", 6}, {"none", 0}, {"5.1", 6},
               {"7.1", 8},     {"stereo1", 2},   {"Stereo1", 0}, {"mono", 0}};
  for (const auto& c : cases) EXPECT_EQ(loudnessChannelsOf(c.value), c.channels) << c.value;
  // Every entry of the format list derives the count its text names.
  for (const auto& f : kLoudnessFormats) {
    const QString text = QString::fromLatin1(f.text);
    // The texts begin with a capital "Stereo" where the values are in small letters, so the
    // expected count is worked out from the text on its own.
    const int want = text.startsWith("5.1") ? 6 : text.startsWith("7.1") ? 8 : text.startsWith("Stereo") ? 2 : 0;
    EXPECT_EQ(loudnessChannelsOf(QString::fromLatin1(f.value)), want) << f.text;
  }
}

// Writes two meters, saves, and reads them again after closing the store. The scratch object comes
// first, so the store begins empty and the user's own is not touched.
TEST(AudioLoudnessSetup, StoreRoundTrip)
{
  audiotest::StoreScratch scratch;
  EXPECT_EQ(storedMeterFormat(1), "");
  ASSERT_TRUE(storeMeter(1, "5.1-dts", "integrated"));
  ASSERT_TRUE(storeMeter(8, "none", "momentary"));
  // Saved before the close below, which would otherwise leave nothing in the file to read back.
  ASSERT_TRUE(saveMeterStore());
  kvCFGClose(KV_CFG_SHARED, 0);  // read back from the file
  EXPECT_EQ(storedMeterFormat(1), "5.1-dts");
  EXPECT_EQ(storedMeterMode(1), "integrated");
  EXPECT_EQ(storedMeterFormat(8), "none");
  // Meter 2 was not written, so it must not pick up a neighbour's setting.
  EXPECT_EQ(storedMeterMode(2), "");
}

}  // namespace
