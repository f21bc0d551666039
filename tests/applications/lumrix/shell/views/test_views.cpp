// View menus and modes as the user picks them: menu actions triggered and
// keys sent to the window over the real engine playing an ffmpeg clip; the
// play-mode word and the picture width read back from the engine, the menus,
// select bar and transport compared with the choice.
#include <QAction>
#include <QSettings>
#include <QSignalSpy>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "placeholders/qwavevectortoolwidget.h"

#include "../keys/windowclip.h"

// googletest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace that
// holds QString. The macros open that namespace when Qt is built inside one and expand to nothing
// otherwise. It gives failed QString comparisons a quoted, readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using namespace windowclip;
using ShellViews = WindowClip;

// The texts come out in the order of the list. Comparing the result with a one-element list
// therefore checks two things at once: the choice is marked, and nothing else in the group is.
QStringList checkedTexts(const QList<QAction*>& actions)
{
  QStringList out;
  for (QAction* a : actions)
    if (a->isChecked()) out << a->text();
  return out;
}

// The match is exact, including case and spaces, and the first hit wins. An unknown text gives
// null, so tests driven by a table assert on the result before they trigger it.
QAction* byText(const QList<QAction*>& actions, const QString& text)
{
  for (QAction* a : actions)
    if (a->text() == text) return a;
  return nullptr;
}

// False has three causes: no select bar, no button of that name, or a button that is not selected.
// A misspelt name therefore reads as "not selected".
bool selected(MainWindow& w, const char* button)
{
  QTransportButton* b = w.m_modeSelect ? w.m_modeSelect->findButton(button) : nullptr;
  return b && b->isSelected();
}

// Only the given names are looked at, and the result keeps their order. A selected button outside
// the list goes unnoticed, so each group below lists its buttons in full for the comparison.
QStringList selectedOf(MainWindow& w, const QStringList& names)
{
  QStringList out;
  for (const QString& n : names)
    if (selected(w, n.toUtf8().constData())) out << n;
  return out;
}

// These names are the bar's, which can differ from the menu's: the menu entry "Video and Audio"
// belongs to the button "Audio and Video". The aspect "1:1" has no entry among the aspect buttons.
const QStringList kLoopButtons = {"Normal", "Loop", "Palindrome"};
const QStringList kTrackButtons = {"Audio and Video", "Audio Only", "Video Only"};
const QStringList kAspectButtons = {"Default Aspect", "16:9", "4:3", "16:10", "2.21:1", "2.25:1", "2.39:1", "5:4"};

TEST_F(ShellViews, DisplayActionsSetTheModeAndKeepMenusAndTransportInStep)
{
  MainWindow& w = withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  const struct {
    const char* action;
    // The transport numbers its modes one higher than m_displayMode: Wave is 2 here and 1 there,
    // and Picture is 0 here and -1 there.
    int transport;
    int mode;
  } cases[] = {{"Wave", 2, 1},      {"Vector", 1, 0},    {"Wave RGB", 3, 2},
               {"Histogram", 4, 3}, {"Picture", 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    calllog::clear();
    QAction* a = byText(w.m_displayActions, c.action);
    ASSERT_NE(a, nullptr);
    a->trigger();
    EXPECT_EQ(w.m_displayMode, c.mode);
    EXPECT_EQ(w.m_savedScopeMode, c.mode);
    EXPECT_EQ(checkedTexts(w.m_displayActions), QStringList{c.action});
    EXPECT_EQ(w.transport()->displayMode(), c.transport);
  }

  // The data view is set up once, for the source's size; a second choice
  // only copies the mode.
  calllog::clear();
  QAction* data = byText(w.m_displayActions, "Data");
  data->trigger();
  data->trigger();
  EXPECT_EQ(w.m_displayMode, 4);
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::ensureDataShown"), 1);
  // Comparing the whole list also proves that the two triggers sent a single resize.
  EXPECT_EQ(calllog::matching("QWaveVectorToolWidget::resizeVideo"),
            QStringList{"QWaveVectorToolWidget::resizeVideo(64, 48)"});

  // The transport's numbering: 0 and anything past 5 give the picture.
  for (int mode : {0, 7, 6, -3}) {
    // Each round starts from the transport's 3, which is display mode 2. A number that was merely
    // ignored would leave 2 behind and fail, instead of passing on a -1 left by the round before.
    w.onViewMode(3);
    ASSERT_EQ(w.m_displayMode, 2);
    w.onViewMode(mode);
    EXPECT_EQ(w.m_displayMode, -1) << mode;
  }
}

// Without an engine the choice is still shown in the menu and the transport, but m_displayMode
// stays at -1 and the scope widget receives no call.
TEST_F(ShellViews, DisplayChoicesWithNoSourceMarkTheMenusOnly)
{
  MainWindow& w = window();
  ASSERT_EQ(g_previewEngine, nullptr);
  calllog::clear();
  byText(w.m_displayActions, "Wave")->trigger();
  EXPECT_EQ(w.m_displayMode, -1);
  EXPECT_EQ(checkedTexts(w.m_displayActions), QStringList{"Wave"});
  EXPECT_EQ(w.transport()->displayMode(), 2);
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::"), 0);
}

TEST_F(ShellViews, PlayAndTrackChoicesMergeIntoTheEnginesWord)
{
  MainWindow& w = withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  const struct {
    // A pointer to member lets one table drive both menu groups, and tells the loop below which
    // set of buttons to compare.
    QList<QAction*> MainWindow::*group;
    const char* action;
    const char* button;
    // The word joins two independent parts. The low digit is 1 for normal, 2 for loop and 4 for
    // palindrome; 0x01000000 marks audio only and 0x10000000 video only. The steps build on each
    // other, so their order matters: after Loop, "Audio Only" gives 0x01000002, and Palindrome
    // then replaces the 2 with 4 and keeps the audio bit.
    int32_t word;
  } steps[] = {
      {&MainWindow::m_trackModeActions, "Video and Audio", "Audio and Video", 1},
      {&MainWindow::m_playModeActions, "Loop", "Loop", 2},
      {&MainWindow::m_trackModeActions, "Audio Only", "Audio Only", 0x01000002},
      {&MainWindow::m_playModeActions, "Palindrome", "Palindrome", 0x01000004},
      {&MainWindow::m_trackModeActions, "Video and Audio", "Audio and Video", 4},
      {&MainWindow::m_trackModeActions, "Video Only", "Video Only", 0x10000004},
      {&MainWindow::m_playModeActions, "Normal", "Normal", 0x10000001},
      {&MainWindow::m_trackModeActions, "Video and Audio", "Audio and Video", 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.action);
    const QList<QAction*>& group = w.*(s.group);
    QAction* a = byText(group, s.action);
    ASSERT_NE(a, nullptr);
    a->trigger();
    EXPECT_EQ(KVPreview_PlayMode(g_previewEngine), s.word);
    EXPECT_EQ(checkedTexts(group), QStringList{s.action});
    const QStringList& buttons = s.group == &MainWindow::m_playModeActions ? kLoopButtons : kTrackButtons;
    EXPECT_EQ(selectedOf(w, buttons), QStringList{s.button});
  }

  // Track "Audio and Video" while the engine loops gives the word 2.
  w.onModeLoop();
  // Audio only is set first so that the return to both tracks has a bit to clear: 2, then
  // 0x01000002, then 2 again.
  w.onTrackAudio();
  w.onTrackNormal();
  EXPECT_EQ(KVPreview_PlayMode(g_previewEngine), 2);
}

TEST_F(ShellViews, PlayModeKeysSetTheLoopModeAndKeepTheTrackMode)
{
  MainWindow& w = withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  // The track bit is set before any key is sent. A key that overwrote the whole word would lose
  // 0x01000000 and fail each case.
  w.onTrackAudio();
  const struct {
    Qt::KeyboardModifiers mods;
    int32_t word;
  } cases[] = {{Qt::ControlModifier | Qt::AltModifier, 0x01000002},
               {Qt::ControlModifier | Qt::ShiftModifier, 0x01000004},
               {Qt::ControlModifier, 0x01000001}};
  for (const auto& c : cases) {
    key(Qt::Key_Backslash, c.mods);
    EXPECT_EQ(KVPreview_PlayMode(g_previewEngine), c.word) << std::hex << c.word;
  }
}

TEST_F(ShellViews, LoopModeChosenInTheMenuLoopsThePlay)
{
  // 30 frames looped: playing on past the end comes back to the start.
  MainWindow& w = withClip(30);
  ASSERT_NE(g_previewEngine, nullptr);
  byText(w.m_playModeActions, "Loop")->trigger();
  // The mask keeps the loop part of the word and leaves the track bits out of the check.
  ASSERT_EQ(KVPreview_PlayMode(g_previewEngine) & 0xF, 2);
  pauseAt(25);
  KVPreview_Play(g_previewEngine);
  // Play starts at frame 25, so a position below 20 while still playing can only come from
  // wrapping round the end.
  EXPECT_TRUE(waitPumping([] { return state() == KVPREVIEW_STATE_PLAY && position() < 20; }))
      << "at " << position() << " state " << state();
  KVPreview_Pause(g_previewEngine);
}

TEST_F(ShellViews, AspectChoicesSendTheirCodeAndMarkOneChoice)
{
  // A 1280 x 720 source: the picture width the engine answers follows the
  // aspect code sent.
  MainWindow& w = withClip(5, 1280, 720, "hd.y4m");
  ASSERT_NE(g_previewEngine, nullptr);
  const struct {
    const char* action;
    // Widths follow from the height of 720: 4:3 gives 960, 5:4 gives 900 and 16:10 gives 1152. The
    // film ratios are not plainly truncated or rounded: 720 x 2.39 is 1720.8 and 1720 is expected,
    // while 720 x 2.21 is 1591.2 and 1592 is expected. "1:1" keeps the source's 1280.
    int32_t width;
    const char* button; // selected on the bar; null: none
  } cases[] = {
      {"4:3", 960, "4:3"},       {"2.39:1", 1720, "2.39:1"}, {"5:4", 900, "5:4"},
      {"1:1", 1280, nullptr},    {"16:10", 1152, "16:10"},   {"2.21:1", 1592, "2.21:1"},
      {"2.25:1", 1620, "2.25:1"}, {"16:9", 1280, "16:9"},    {"Default Aspect", 1280, "Default Aspect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    QAction* a = byText(w.m_aspectActions, c.action);
    ASSERT_NE(a, nullptr);
    a->trigger();
    EXPECT_EQ(checkedTexts(w.m_aspectActions), QStringList{c.action});
    // For "1:1" the expected list is empty, which also proves that the 5:4 button chosen just
    // before was released.
    EXPECT_EQ(selectedOf(w, kAspectButtons), c.button ? QStringList{c.button} : QStringList{});
    EXPECT_EQ(KVPreview_SourceWidth(g_previewEngine), c.width);
    EXPECT_EQ(KVPreview_SourceHeight(g_previewEngine), 720);
  }
}

TEST_F(ShellViews, NarrowSourceAspectKeepsTheUsersDefaultChoiceShown)
{
  MainWindow& w = withClip(5, 1280, 720, "hd.y4m");
  ASSERT_NE(g_previewEngine, nullptr);
  w.aspectDefault();
  ASSERT_TRUE(selected(w, "Default Aspect"));
  // With false, the picture narrows to 960 while the menu and bar stay on the default choice. The
  // same call after 2.39:1 marks 4:3 instead, so the outcome depends on the choice shown
  // beforehand.
  w.aspect43(false);
  EXPECT_EQ(checkedTexts(w.m_aspectActions), QStringList{"Default Aspect"});
  EXPECT_EQ(selectedOf(w, kAspectButtons), QStringList{"Default Aspect"});
  EXPECT_EQ(KVPreview_SourceWidth(g_previewEngine), 960);
  // Another aspect chosen: the narrow form now marks its own.
  w.aspect2391();
  w.aspect43(false);
  EXPECT_EQ(checkedTexts(w.m_aspectActions), QStringList{"4:3"});
  EXPECT_EQ(selectedOf(w, kAspectButtons), QStringList{"4:3"});
  EXPECT_EQ(KVPreview_SourceWidth(g_previewEngine), 960);
}

TEST_F(ShellViews, SafeAreasRepaintAPausedPictureOnly)
{
  MainWindow& w = withClip();
  ASSERT_NE(g_previewEngine, nullptr);
  const struct {
    QAction* MainWindow::*action;
    const char* op;
  } rows[] = {{&MainWindow::m_titleSafeAction, "GLVideo::setTitleSafe"},
              {&MainWindow::m_actionSafeAction, "GLVideo::setActionSafe"},
              {&MainWindow::m_sdInnerAction, "GLVideo::setSafeSD"},
              {&MainWindow::m_sdOuterAction, "GLVideo::setSafeSDOuter"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.op);
    calllog::clear();
    (w.*(r.action))->trigger();
    // The first trigger has to send true, so the four marks must start switched off.
    EXPECT_EQ(calllog::matching(r.op), QStringList{QString(r.op) + "(true)"});
    EXPECT_EQ(calllog::count("GLVideo::updateGL"), 1);
  }
  KVPreview_Play(g_previewEngine);
  // The play state is awaited before the log is cleared, so that the repaint count below covers
  // playing time only.
  ASSERT_TRUE(waitPumping([] { return state() == KVPREVIEW_STATE_PLAY; }));
  calllog::clear();
  // This is the second trigger of the title safe action, hence the false.
  w.m_titleSafeAction->trigger();
  EXPECT_EQ(calllog::matching("GLVideo::setTitleSafe"), QStringList{"GLVideo::setTitleSafe(false)"});
  EXPECT_EQ(calllog::count("GLVideo::updateGL"), 0);
  KVPreview_Pause(g_previewEngine);
}

TEST_F(ShellViews, ThemesAreStoredMarkedAndAnnounced)
{
  MainWindow& w = window();
  // Both spies are connected before the first theme is chosen, and their counts add up over the
  // test: 1 after the first choice, 2 after the second.
  QSignalSpy themed(&w, SIGNAL(briscaThemeChanged()));
  QSignalSpy transportThemed(w.transport(), SIGNAL(briscaThemeChanged()));
  calllog::clear();
  w.m_themeMachineAction->trigger();
  EXPECT_EQ(QSettings("Corvane", "lumrix").value("theme").toString(), "mech");
  EXPECT_EQ(ckvTheme(), "mech");
  EXPECT_TRUE(w.m_themeMachineAction->isChecked());
  EXPECT_FALSE(w.m_themeDefaultAction->isChecked());
  EXPECT_EQ(themed.count(), 1);
  EXPECT_EQ(transportThemed.count(), 1) << "the transport takes the theme once";
  // The theme's layout (or its absence) gives the transport's height.
  EXPECT_EQ(w.m_transportOffset.x(), 0);
  EXPECT_GT(w.m_transportOffset.y(), 0);

  w.m_themeDefaultAction->trigger();
  EXPECT_EQ(QSettings("Corvane", "lumrix").value("theme").toString(), "corvaneqc");
  EXPECT_TRUE(w.m_themeDefaultAction->isChecked());
  EXPECT_FALSE(w.m_themeMachineAction->isChecked());
  EXPECT_EQ(themed.count(), 2);

  // The flag is read before the toggle, so the checks hold whichever value the window starts with.
  const bool tips = w.m_showTips;
  w.thmActToggleTips();
  EXPECT_EQ(QSettings("Corvane", "lumrix").value("show_tips").toBool(), !tips);
  // The log has not been cleared since before the first theme, so last() picks the newest call.
  EXPECT_EQ(calllog::matching("GLVideo::setShowTips").last(), QString("GLVideo::setShowTips(%1)").arg(!tips ? "true" : "false"));
}

TEST_F(ShellViews, StandardFlagReachesTheSurfaceWhenASourceOpens)
{
  MainWindow& w = window();
  EXPECT_FALSE(w.standardFlag());
  calllog::clear();
  clip = shelltest::makeClip(scratch.dir(), "std.y4m", 10, 64, 48);
  w.openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  // Comparing the whole list requires the flag to be sent exactly once during the open, with the
  // value the window reports.
  EXPECT_EQ(calllog::matching("GLVideo::setStandardFlag"),
            QStringList{QString("GLVideo::setStandardFlag(%1)").arg(w.standardFlag() ? "true" : "false")});
}

} // namespace
