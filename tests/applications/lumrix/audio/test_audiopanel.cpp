// The audio panel and its meters under QTest: the context menu's check
// marks, the blocks the hardware layer receives (a recording output), the
// answers of its polls (a scripted output) and what the meters draw.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "engine_support.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/audio/qaudiotoolwidget.h"
#include "kv_ctrl_base/audio/qaudiowidget.h"
#include "kv_ctrl_base/audio/qloudnessmeterconfig.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"

namespace {

// Lists the ticked scale entries in this loop's order, not in the order they were triggered.
// Callers compare the whole list, so a stale second tick fails a test just as a missing one does.
std::vector<QString> checkedModes(QAudioWidget& w)
{
  std::vector<QString> v;
  for (const char* t : {"Peak", "EBU +9", "EBU +18", "US +9", "US +18"})
    if (w.action(t)->isChecked()) v.push_back(t);
  return v;
}

// Tries sixteen labels, from "Audio 1/2" (k = 0) to "Audio 31/32" (k = 15), so the panel must own
// an action for each, hidden or not. The visibility read is the action's own flag, which doesn't
// need the menu to be open.
std::vector<QString> visiblePairs(QAudioWidget& w)
{
  std::vector<QString> v;
  for (int k = 0; k < 16; ++k) {
    const QString t = QStringLiteral("Audio %1/%2").arg(2 * k + 1).arg(2 * k + 2);
    if (w.action(t)->isVisible()) v.push_back(t);
  }
  return v;
}

// Asks the engine rather than the panel, so a check mark that moved without reaching the engine
// shows up. The query goes through KVPreview_SetMode with a get command, and the answer comes back
// in cmd.value, counted from zero: "Audio 5/6" is 2.
int32_t monitoredPair(KVPREVIEW engine)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = 228;
  KVPreview_SetMode(engine, &cmd);
  return cmd.value;
}

class AudioPanel : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The application object has to exist before any widget is built. Hold Max and the loudness
    // window are static in QAudioMeters, so a value left by an earlier test would carry over
    // without these resets.
    audiotest::app();
    QAudioMeters::setHoldMax(false);
    QAudioMeters::setLoudnessWindow(3);
  }
};

TEST_F(AudioPanel, WithoutEngine)
{
  QAudioWidget panel(nullptr);
  panel.resize(400, 200);
  EXPECT_EQ(checkedModes(panel), std::vector<QString>{"EBU +9"});
  QTest::mouseClick(panel.meters(), Qt::LeftButton);
  EXPECT_FALSE(panel.contextMenu()->isVisible());
  panel.action("Audio 7/8")->trigger();
  EXPECT_TRUE(panel.action("Audio 7/8")->isChecked());
  EXPECT_FALSE(panel.action("Audio 1/2")->isChecked());
  panel.checkAudioSource();  // no answer: peak
  EXPECT_EQ(checkedModes(panel), std::vector<QString>{"Peak"});
  // Peak is already ticked here, so the test moves to another scale first; otherwise triggering
  // Peak would show nothing.
  panel.action("US +18")->trigger();
  panel.action("Peak")->trigger();
  EXPECT_EQ(checkedModes(panel), std::vector<QString>{"Peak"});
  EXPECT_EQ(panel.meters()->meterMode(), 0);
  // Compares with the value found rather than a fixed one; the second trigger puts the shared
  // static setting back.
  const bool hold = QAudioMeters::holdMax();
  panel.action("Hold Max")->trigger();
  EXPECT_NE(QAudioMeters::holdMax(), hold);
  panel.action("Hold Max")->trigger();
  EXPECT_EQ(QAudioMeters::holdMax(), hold);
  // "Audio 7/8" was chosen above, so this shows the refresh falling back to the first pair, even
  // with no engine to ask.
  panel.updatePairActions();
  EXPECT_TRUE(panel.action("Audio 1/2")->isChecked());
  EXPECT_FALSE(panel.action("Audio 7/8")->isChecked());
  // The menu's entries in order.
  QStringList top;
  for (QAction* a : panel.contextMenu()->actions()) top << (a->isSeparator() ? QStringLiteral("|") : a->text());
  EXPECT_EQ(top, QStringList({"Peak", "Loudness", "Select Audio", "|", "Hold Max", "Reset"}));
}

TEST_F(AudioPanel, PairActionsFollowTheSourceChannels)
{
  if (!audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // Declared ahead of the engine and therefore destroyed after it, so the scratch store outlives
  // the engine playing a clip from it.
  audiotest::StoreScratch store;
  struct {
    int channels;
    size_t pairs;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {8, 4}, {16, 8}};
  // An odd channel count rounds up to a whole pair: 3 channels give (3 + 1) / 2 = 2 visible
  // entries, and a mono clip still offers "Audio 1/2".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    const std::string clip = audiotest::makeClip(store.dir, c.channels);
    ASSERT_FALSE(clip.empty());
    audiotest::RecordedEngine engine(clip, c.channels);
    ASSERT_TRUE(engine.ok());
    QAudioWidget panel(nullptr);
    // Leaves the first pair on purpose, so that the later checks for "Audio 1/2" and engine pair 0
    // test the reset and not just the starting state.
    panel.action("Audio 3/4")->trigger();
    engine.clear();
    panel.updatePairActions();
    panel.updateChannelCount();
    EXPECT_EQ(visiblePairs(panel).size(), c.pairs);
    EXPECT_TRUE(panel.action("Audio 1/2")->isChecked());
    EXPECT_EQ(monitoredPair(engine.engine()), 0);
    EXPECT_EQ(panel.meters()->channelCount(), c.channels);
  }
}

TEST_F(AudioPanel, BlocksAndPollAnswers)
{
  if (!audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  audiotest::StoreScratch store;
  const std::string clip = audiotest::makeClip(store.dir, 8);
  ASSERT_FALSE(clip.empty());
  audiotest::RecordedEngine engine(clip, 8, true);
  ASSERT_TRUE(engine.ok());
  QAudioWidget panel(nullptr);
  engine.clear();
  panel.action("EBU +18")->trigger();
  panel.action("Peak")->trigger();
  panel.action("US +9")->trigger();
  panel.action("Audio 5/6")->trigger();
  // One block per scale action, carrying the mode only: 1 for EBU, 0 for Peak, 2 for US. The +9 or
  // +18 range isn't in the value, and choosing a pair adds no block of this item.
  EXPECT_EQ(engine.setValues(232), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_EQ(monitoredPair(engine.engine()), 2);  // the engine keeps the monitored pair
  EXPECT_EQ(panel.meters()->meterMode(), 2);
  EXPECT_TRUE(panel.meters()->getLoudnessMode());

  struct {
    int mode, range;
    std::vector<QString> checked;
  } answers[] = {{1, 1, {"EBU +18"}}, {2, 0, {"US +9"}}, {1, 0x101, {"EBU +18"}}, {2, 1, {"US +18"}},
                 {0, 0, {"Peak"}},    {1, 0, {"EBU +9"}}};
  // Neighbouring rows expect different ticks, so each poll has to move the mark. Mode picks Peak,
  // EBU or US; the range's low bit picks +18 over +9, which is why 1 and 0x101 both tick "EBU
  // +18".
  for (const auto& a : answers) {
    audiotest::answers().mode = a.mode;
    audiotest::answers().range = a.range;
    audiotest::answers().window = 2;
    panel.checkAudioSource();
    EXPECT_EQ(checkedModes(panel), a.checked) << a.mode << " " << a.range;
    // The mode sits above the low byte and the range is or-ed in: mode 2 with range 1 gives 0x201.
    // For mode 1, ranges 1 and 0x101 both end up as 0x101.
    EXPECT_EQ(panel.meters()->loudnessMode(), (a.mode << 8) | a.range);
    // The same answer again touches no check mark.
    panel.action("Peak")->setChecked(true);
    // setChecked() doesn't emit triggered(), so the tick set by hand sends no command. If the poll
    // rewrote the marks on an unchanged answer, this tick would be lost.
    panel.checkAudioSource();
    EXPECT_TRUE(panel.action("Peak")->isChecked());
  }
  // A window slot sends the new window and polls.
  engine.clear();
  // The last row left the panel in mode 1, which is the value the new block carries.
  panel.action("Momentary")->trigger();
  EXPECT_EQ(QAudioMeters::loudnessWindow(), 1);
  EXPECT_EQ(engine.setValues(232), std::vector<int32_t>{1});
}

TEST_F(AudioPanel, AcceptHandsTheCountsToTheMetersAndTheEngine)
{
  if (!audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  audiotest::StoreScratch store;
  const std::string clip = audiotest::makeClip(store.dir, 8);
  ASSERT_FALSE(clip.empty());
  audiotest::RecordedEngine engine(clip, 8);
  ASSERT_TRUE(engine.ok());
  QAudioWidget panel(nullptr);
  panel.action("EBU +9")->trigger();
  panel.action("Config")->trigger();
  QLoudnessMeterConfig* dialog = panel.loudnessConfig();
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  dialog->formatCombo(0)->setCurrentIndex(1);   // 5.1
  dialog->formatCombo(1)->setCurrentIndex(6);   // stereo1
  // Drops the block that "EBU +9" sent earlier, so the single 1 expected below can come only from
  // accepting the dialog.
  engine.clear();
  QTest::mouseClick(dialog->acceptButton(), Qt::LeftButton);
  const auto counts = panel.meters()->loudnessChannels();
  EXPECT_EQ(counts[0], 6);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(engine.setValues(232), std::vector<int32_t>{1});
}

// The column rows of a meter's picture: the topmost row of bar colour and
// of the green hold line in the middle of channel k's column.
struct ColumnRows {
  // Rows are image coordinates, not offsets within the column; -1 means that nothing was found.
  int hold = -1, barTop = -1;
};
// Scans the middle of the column downwards, skipping near-white and near-black pixels. The first
// bright green row is the hold line and the row right after it is ignored: with the hold at 50, a
// bar can start at 52 at the earliest. A bar reaching up to the hold line is thus reported a
// little low.
ColumnRows rowsOf(const QImage& img, const QRect& column)
{
  ColumnRows r;
  const int x = column.left() + column.width() / 2;
  for (int y = column.top(); y <= column.bottom(); ++y) {
    const QColor c = img.pixelColor(x, y);
    const bool white = c.red() > 200 && c.green() > 200 && c.blue() > 200;
    const bool dark = c.red() < 30 && c.green() < 30 && c.blue() < 30;
    if (white || dark) continue;
    const bool holdGreen = c.green() > 200 && c.red() < 40 && c.blue() < 40;
    if (r.hold < 0 && holdGreen) {
      r.hold = y;
      continue;
    }
    if (r.barTop < 0 && (r.hold < 0 || y > r.hold + 1)) r.barTop = y;
  }
  return r;
}

TEST_F(AudioPanel, MetersDrawLevelsAndLoudnessGroups)
{
  if (!audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  audiotest::StoreScratch store;
  const std::string clip = audiotest::makeClip(store.dir, 16);
  ASSERT_FALSE(clip.empty());
  audiotest::RecordedEngine engine(clip, 16, true);
  ASSERT_TRUE(engine.ok());
  QAudioMeters meters(nullptr);
  // Full opacity keeps the drawn colours unblended, which the fixed thresholds in rowsOf() rely
  // on.
  meters.setOpacity(1.0);
  meters.resize(640, 300);
  meters.updateChannelCount();
  ASSERT_EQ(meters.channelCount(), 16);
  // Peak scale: pair 0 at -20 dBFS level, -17 dBFS peak.
  const int level = (int)lround(65536 * pow(10, -20 / 20.0)), peak = (int)lround(65536 * pow(10, -17 / 20.0));
  // One answer word holds a pair: the first channel in the low 16 bits, the second in the high 16.
  // At -20 dBFS the level is 65536 * 0.1, rounded to 6554; the -17 dBFS peak is 9257.
  audiotest::answers().level[0] = level | (level << 16);
  audiotest::answers().peak[0] = peak | (peak << 16);
  meters.setAudioPeakRms();
  EXPECT_EQ(meters.barLevel(0), level);
  EXPECT_EQ(meters.holdLevel(1), peak);
  QImage img = meters.grab().toImage();
  const QRect col = meters.columnRect(0);
  const ColumnRows rows = rowsOf(img, col);
  // peakRow() gives an offset within the scale, which starts 4 rows below the column's top. One
  // row of tolerance absorbs rounding.
  EXPECT_NEAR(rows.barTop, col.top() + audiomodel::peakRow(level, col.height()) + 4, 1);
  EXPECT_NEAR(rows.hold, col.top() + audiomodel::peakRow(peak, col.height()) + 4, 1);
  EXPECT_EQ(meters.titleText(), "Peak");
  EXPECT_EQ(rowsOf(img, meters.columnRect(2)).barTop, -1);  // a silent pair draws nothing

  // Loudness groups of 2, 6 and 2 channels: bars in columns 1, 3 and 9 only.
  const int counts[8] = {2, 6, 2, 0, 0, 0, 0, 0};
  meters.setLoudnessChannels(counts);
  meters.setMeterMode(1);
  meters.setLoudnessMode(1, 0x101, 3);
  // Loudness answers are hundredths: -2300 reads as -23.00.
  audiotest::answers().loud[0] = -2300;
  audiotest::answers().loud[1] = -3000;
  audiotest::answers().loud[2] = -2000;
  // Clears the levels left from the peak half, so that a bar found below can only come from a
  // loudness reading.
  for (int p = 0; p < 8; ++p) audiotest::answers().level[p] = audiotest::answers().peak[p] = 0;
  meters.setAudioPeakRms();
  img = meters.grab().toImage();
  for (int k = 0; k < 16; ++k) {
    // Each group draws in its first column, and the starts are running sums of the counts: 0, then
    // 2, then 2 + 6 = 8.
    const bool bar = k == 0 || k == 2 || k == 8;
    EXPECT_EQ(rowsOf(img, meters.columnRect(k)).barTop >= 0, bar) << k;
  }
  int top = 0;
  ASSERT_TRUE(audiomodel::loudnessBarTop(-23.0, 0x101, meters.columnRect(0).height(), &top));
  EXPECT_NEAR(rowsOf(img, meters.columnRect(0)).barTop, meters.columnRect(0).top() + top, 1);
  EXPECT_EQ(meters.titleText(), "EBU Loudness +18 scale");
  EXPECT_EQ(meters.valueText(), "-20.00");  // the last group's reading
  EXPECT_EQ(meters.maximumText(), "Max: -20.00");
  EXPECT_EQ(meters.averageText(), "Avg: -20.00");
  // The average is taken over the readings themselves: (-20 + -22) / 2 = -21.00, where averaging
  // powers would give about -20.89. The maximum stays at the louder, earlier reading.
  audiotest::answers().loud[2] = -2200;
  meters.setAudioPeakRms();
  meters.grab();
  EXPECT_EQ(meters.averageText(), "Avg: -21.00");
  EXPECT_EQ(meters.maximumText(), "Max: -20.00");
  // Resetting forgets the average's history as well as the maximum, so the next reading of -22.00
  // stands alone in both texts.
  meters.resetMaxLoudness();
  meters.setAudioPeakRms();
  meters.grab();
  EXPECT_EQ(meters.averageText(), "Avg: -22.00");
  EXPECT_EQ(meters.maximumText(), "Max: -22.00");
  // No reading yet: no bar, empty texts.
  audiotest::answers().loud[2] = -20000;
  meters.setAudioPeakRms();
  img = meters.grab().toImage();
  EXPECT_EQ(rowsOf(img, meters.columnRect(8)).barTop, -1);
  EXPECT_EQ(meters.valueText(), "");
  // The same mode twice keeps the hold levels.
  EXPECT_FALSE(meters.setLoudnessMode(1, 0x101, 3));
}

// Paint events a widget takes.
struct Paints : QObject {
  int count = 0;
  // Returning false lets the event go on to the meter; returning true would swallow it and nothing
  // would be painted.
  bool eventFilter(QObject*, QEvent* e) override
  {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

TEST_F(AudioPanel, MetersRepaintOnlyWhenAReadingMovesABarOrAMark)
{
  if (!audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  audiotest::StoreScratch store;
  const std::string clip = audiotest::makeClip(store.dir, 2);
  ASSERT_FALSE(clip.empty());
  audiotest::RecordedEngine engine(clip, 2, true);
  ASSERT_TRUE(engine.ok());
  QAudioMeters meters(nullptr);
  meters.setOpacity(1.0);
  meters.resize(168, 46);
  meters.updateChannelCount();
  ASSERT_EQ(meters.channelCount(), 2);
  meters.show();
  // A window that isn't exposed gets no ordinary paint events, so counting has to wait for this.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&meters));
  Paints paints;
  meters.installEventFilter(&paints);
  const int H = meters.columnRect(0).height();
  ASSERT_GT(H, 8);
  auto amplitude = [](double db) { return (int)lround(65536 * pow(10, db / 20.0)); };
  auto answer = [](int level, int peak) {
    audiotest::answers().level[0] = level | (level << 16);
    audiotest::answers().peak[0] = peak | (peak << 16);
  };
  // The level poll (display refresh and the owners' 50 ms timer) runs in
  // the event loop all along; each row says what a new answer repaints.
  const int a = amplitude(-20), b = amplitude(-6);
  // Finds a different amplitude that lands on the same pixel row: one below a, or one above if a -
  // 1 crosses a row edge. The assertion after it confirms the choice for this height.
  const int same = audiomodel::peakRow(a - 1, H) == audiomodel::peakRow(a, H) ? a - 1 : a + 1;
  ASSERT_EQ(audiomodel::peakRow(same, H), audiomodel::peakRow(a, H));
  const struct {
    const char* what;
    int level, peak;
    bool repaints;
  } rows[] = {
      {"first reading", a, a, true},
      {"the same reading", a, a, false},
      {"a reading on the same rows", same, same, false},
      {"a louder reading", b, b, true},
      {"steady again", b, b, false},
      {"a quieter reading (the mark holds)", a, a, true},
      {"steady again", a, a, false},
  };
  // The rows depend on their order, since each is judged against what the previous one left drawn.
  for (const auto& r : rows) {
    answer(r.level, r.peak);
    paints.count = 0;
    meters.setAudioPeakRms();
    // Runs the event loop long enough for a requested repaint to arrive and for the polls to
    // repeat the same answer, which must not add paints in the steady rows.
    QTest::qWait(150);
    EXPECT_EQ(paints.count > 0, r.repaints) << r.what << ": " << paints.count << " paints";
    // The stored level follows the answer even when no repaint was due.
    EXPECT_EQ(meters.barLevel(0), r.level) << r.what;
  }
}

TEST_F(AudioPanel, CompactLayoutAndToolPanelSizes)
{
  QAudioMeters meters(nullptr);
  // 281 is the widest compact layout: the second item has 20 points here and 30 at a width of 282.
  meters.resize(281, 100);
  meters.setMeterMode(1);
  meters.setLoudnessMode(1, 0x100, 3);
  meters.setOpacity(1.0);
  // A hidden widget's resize event is held back; grab() delivers it, so the font sizes are up to
  // date when read.
  meters.grab();
  auto items = meters.findChildren<QStatusItem*>();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[1]->pointSize(), 20);
  EXPECT_EQ(items[2]->pointSize(), 11);
  meters.resize(282, 100);
  meters.grab();
  EXPECT_EQ(items[1]->pointSize(), 30);

  QWidget owner;
  QAudioToolWidget tool(QStringLiteral("Audio Meters test"), 0, &owner);
  EXPECT_EQ(tool.size(), QSize(640, 400));  // 640 x 540 at most 400 high
  EXPECT_FALSE(tool.waveForm()->isVisible());
  EXPECT_EQ(tool.waveForm()->channelCount(), 1);
  tool.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tool));
  tool.audioWidget()->meters()->grab();  // every resize delivered
  tool.closing();
  // After closing the meter paints nothing (no frame, no scale) until it is
  // resized: the row of the frame's foot stays empty.
  QAudioMeters* m = tool.audioWidget()->meters();
  QImage blank = m->grab().toImage();
  EXPECT_TRUE(m->columnRect(0).isNull());
  bool any = false;  // anything but the background on the rows of the frame's foot
  // Looks at three rows, for example 395 to 397 in a picture 400 high, leaving out the last two.
  // The top left pixel serves as the background colour.
  for (int y = blank.height() - 5; y < blank.height() - 2; ++y)
    for (int x = 0; x < blank.width(); ++x) any = any || blank.pixel(x, y) != blank.pixel(0, 0);
  EXPECT_FALSE(any);
}

}  // namespace
