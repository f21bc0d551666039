// The main window on the offscreen platform: what a first start shows and
// checks, what stored settings change, and that every signal the window
// wires reaches the slot it names.
#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "placeholders/calllog.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "kv_ctrl_base/controlselect/qcontrolselect.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "placeholders/qdataviewtoolwidget.h"
#include "kv_ctrl_base/filecheck/qfilechecktoolwidget.h"
#include "kv_ctrl_base/framedataview/qframeancview.h"
#include "kv_ctrl_base/framedataview/qframedatawidget.h"
#include "kv_ctrl_base/controls/qglassbutton.h"
#include <QTableWidget>
#include "mediabrowser.h"
#include "placeholders/qtimeoutthread.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "shell/qsocketnotify.h"
#include "shell/qcomparetoolwidget.h"
#include "shelltestenv.h"
#include "startup/qpluginloadthread.h"
#include "startup/qmonkeyrunner.h"
#include "startup/qsplashframe.h"

namespace {

// Every case in this file runs on this fixture. The order is fixed: SetUp prepares the application
// and scratch area, the case writes settings with store(), and open() then builds the window that
// reads them. A value stored after open() comes too late for that window's start.
class Window : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The application object has to exist before a widget is built, so it is requested ahead of
    // everything else.
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
    // The call log outlives a single case, so it is emptied here. Counts such as the zero
    // constructor calls in FirstStartDefaults then cover this case alone.
    calllog::clear();
  }
  void TearDown() override
  {
    // The window goes first and the preload is finished after it, so the wait happens when no
    // window is left. Resetting is harmless if the case never opened one, because the pointer is
    // then null.
    win.reset();
    // The window started the plug-in preload; no thread outlives the case.
    QPluginLoadThread::finishPreload();
  }

  // Stored settings first, then the window.
  void store(const char* key, const QVariant& value)
  {
    // The settings object lives only for this call. QSettings objects for the same organisation
    // and application share their data within a process, so the window's own object sees the value
    // at once.
    QSettings s("Corvane", "lumrix");
    s.setValue(key, value);
  }
  // The window with its tool panels made (a started program makes them
  // after its first picture or at their first use).
  MainWindow& open(bool panels = true)
  {
    // The new window is constructed before reset() deletes the old one, so calling open() twice
    // would have two windows alive for a moment. A case that needs a second window calls
    // win.reset() first. The returned reference is valid until the next reset.
    win.reset(new MainWindow);
    if (panels) win->ensureToolPanels();
    return *win;
  }
  // Returns the texts of the checked actions in list order. Comparing the result with a one-entry
  // list proves two things at once: that action is checked, and no other in the group is.
  static QStringList checkedTexts(const QList<QAction*>& actions)
  {
    QStringList out;
    for (QAction* a : actions)
      if (a->isChecked()) out << a->text();
    return out;
  }
  // The same idea for a select bar. One bar can hold several groups, so the result may have one
  // label per group, in the order of the buttons.
  static QStringList selectedButtons(QControlSelect* bar)
  {
    QStringList out;
    for (QTransportButton* b : bar->buttons())
      if (b->isSelected()) out << b->label();
    return out;
  }
  // Separators come out as "-", so a comparison also fixes where the dividing lines of a menu
  // stand.
  static QStringList texts(const QList<QAction*>& actions)
  {
    QStringList out;
    for (QAction* a : actions) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
  }

  // Declared before the window because members are destroyed in reverse order: even without
  // TearDown the window would go before its scratch area.
  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
};

TEST_F(Window, FirstStartDefaults)
{
  // Only this case passes false, so it can look at the window before its tool panels exist. From
  // the ensureToolPanels() calls onward it checks the complete window.
  MainWindow& w = open(false);
  // The panels the first picture does not need are not made yet.
  EXPECT_EQ(w.m_trackInfoPanel, nullptr);
  EXPECT_EQ(w.m_audioPanel, nullptr);
  EXPECT_EQ(w.m_scopePanel, nullptr);
  EXPECT_EQ(w.m_dataViewPanel, nullptr);
  EXPECT_EQ(w.m_routingPanel, nullptr);
  EXPECT_EQ(w.m_comparePanel, nullptr);
  EXPECT_EQ(w.m_fileCheckPanel, nullptr);
  EXPECT_EQ(w.m_configPanel, nullptr);
  EXPECT_EQ(w.m_exportPanel, nullptr);
  EXPECT_EQ(w.m_watchPanel, nullptr);
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::QWaveVectorToolWidget"), 0);
  EXPECT_EQ(calllog::count("QWatchToolWidget::QWatchToolWidget"), 0);
  EXPECT_EQ(w.m_splashScreen, nullptr);
  EXPECT_EQ(w.m_splashFrame, nullptr);
  w.ensureToolPanels();
  // The second call must add nothing. The list of ten panel titles and the single logged
  // constructor call further down would both show a duplicate.
  w.ensureToolPanels(); // once
  EXPECT_EQ(g_mainWindow, &w);
  EXPECT_EQ(w.windowTitle(), QString("lumrix (x64 %1)").arg(appVersionString()));
  // The line above builds its expected text from the same version string the program has, so it
  // would pass even with an empty one. This literal prefix pins the major version independently.
  EXPECT_TRUE(w.windowTitle().startsWith("lumrix (x64 v8."));
  // Theme: the default, its action checked and the other not.
  EXPECT_EQ(ckvTheme(), QString("corvaneqcgen2"));
  EXPECT_TRUE(w.m_themeDefaultAction->isChecked());
  EXPECT_FALSE(w.m_themeMachineAction->isChecked());
  // Basic interface: the transport is mini, the actions read so.
  EXPECT_TRUE(w.m_transport->isMini());
  // Both texts name what a click would switch to, not the present state. A basic start therefore
  // offers "Advanced UI", and a mini transport offers "Show Full".
  EXPECT_EQ(w.m_interfaceModeAction->text(), QString("Advanced UI"));
  EXPECT_EQ(w.m_showBasicAction->text(), QString("Show Full"));
  // The one value a first start writes; no media browser.
  QSettings s("Corvane", "lumrix");
  EXPECT_EQ(s.value("systembrowse").toInt(), 1);
  // Falling back to the default theme must not store it, so the key stays absent until something
  // else writes it.
  EXPECT_FALSE(s.contains("theme"));
  EXPECT_EQ(w.m_mediaBrowser, nullptr);
  // Menu bar built, hidden, in its order.
  EXPECT_FALSE(w.menuBar()->isVisible());
  EXPECT_EQ(texts(w.menuBar()->actions()),
            QStringList({"File", "View", "Mode", "Aspect Ratio", "Captions", "About"}));
  EXPECT_FALSE(w.m_modeMenu->isEnabled());
  EXPECT_FALSE(w.m_captionsMenu->isEnabled());
  EXPECT_FALSE(w.m_closeMediaAction->isEnabled());
  // Each of these three groups starts with exactly one entry checked. An empty result would fail
  // just as two checked entries would.
  EXPECT_EQ(checkedTexts(w.m_playModeActions), QStringList({"Normal"}));
  EXPECT_EQ(checkedTexts(w.m_trackModeActions), QStringList({"Video and Audio"}));
  EXPECT_EQ(checkedTexts(w.m_captionMenuActions), QStringList({"Disabled"}));
  EXPECT_EQ(texts(w.m_fileMenu->actions()),
            QStringList({"Open File", "Open Network", "Close Media", "-", "Watch Folder", "-", "Settings", "Event Sensitivity", "-", "Quit"}));
  EXPECT_EQ(texts(w.m_viewMenu->actions()),
            QStringList({"Advanced UI", "-", "Media Track Info", "Wave/Vectorscope", "Export Media", "Audio Meters",
                         "Audio Routing", "Compare Files", "QC Analysis", "QC File Check", "Data View", "Display Mode",
                         "-", "Update"}));
  // The loop also visits the separators. They pass, since a separator is neither checked nor has a
  // shortcut.
  for (QAction* a : w.m_viewMenu->actions()) {
    EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
  }
  // Pop-up actions: Picture, Default Aspect; the caption menu moved to CC1;
  // no safe area.
  EXPECT_EQ(checkedTexts(w.m_displayActions), QStringList({"Picture"}));
  EXPECT_EQ(checkedTexts(w.m_aspectActions), QStringList({"Default Aspect"}));
  // The two caption lists start differently: the menu bar's list has "Disabled" checked, while
  // this pop-up list stands on CC1. They are separate actions and must not be assumed to mirror
  // each other here.
  EXPECT_EQ(checkedTexts(w.m_ccActions), QStringList({"CC1 (608)/Subtitle"}));
  // The trailing "-" is part of the expected result: the safe area menu ends in a separator.
  EXPECT_EQ(texts(w.m_safeAreaMenu->actions()),
            QStringList({"Title Safe", "Action Safe", "SD 4x3 HD Inner", "SD 4x3 HD Outer", "-"}));
  for (QAction* a : {w.m_titleSafeAction, w.m_actionSafeAction, w.m_sdInnerAction, w.m_sdOuterAction})
    EXPECT_FALSE(a->isChecked());
  EXPECT_EQ(texts(w.m_contextMenu->actions()), QStringList({"Show Full"}));
  EXPECT_EQ(texts(w.m_aspectMenu->actions()),
            QStringList({"Default Aspect", "16:9", "4:3", "1:1", "16:10", "2.21:1", "2.25:1", "2.39:1", "5:4"}));
  EXPECT_FALSE(w.m_contextMenu->styleSheet().isEmpty());
  EXPECT_FALSE(w.m_ccMenu->styleSheet().isEmpty());
  // Select bars: one selection per group.
  EXPECT_EQ(selectedButtons(w.m_modeSelect), QStringList({"Normal", "Audio and Video", "Default Aspect"}));
  // The captions bar holds a single group and agrees with the menu bar's "Disabled", not with the
  // CC1 mark in the pop-up menu.
  EXPECT_EQ(selectedButtons(w.m_ccSelect), QStringList({"Disabled"}));
  EXPECT_TRUE(w.isDefaultAspectSelected());
  EXPECT_EQ(w.m_transport->commandBar()->button("cc")->hintText(), QString("CC1/Subtitle"))
      << "the caption channel is named on the captions button";
  // Threads and timers run.
  EXPECT_TRUE(w.m_timeoutThread->isRunning());
  EXPECT_EQ(w.m_timeoutThread->interval(), 250u);
  EXPECT_TRUE(w.m_signalTimer->isActive());
  EXPECT_EQ(w.m_signalTimer->interval(), 300);
  // A coarse timer may be off by up to 5 percent, so the 300 ms period can vary by about 15 ms
  // either way.
  EXPECT_EQ(w.m_signalTimer->timerType(), Qt::CoarseTimer);
  EXPECT_TRUE(w.m_trackTimer->isActive());
  EXPECT_EQ(w.m_trackTimer->interval(), 100);
  EXPECT_TRUE(w.m_animateTimer->isActive());
  EXPECT_EQ(w.m_animateTimer->interval(), 1000);
  EXPECT_EQ(w.minimumSize(), QSize(1080, 720));
  EXPECT_NE(w.m_presence, nullptr);
  EXPECT_TRUE(w.m_appControl->rssHidden());
  // State fields.
  EXPECT_EQ(w.m_displayMode, -1);
  // With nothing stored, -1 marks the scope mode and the meter type as not set.
  // StoredSettingsChangeTheStart shows the same fields taking 3 and 1 from the settings.
  EXPECT_EQ(w.m_savedScopeMode, -1);
  EXPECT_EQ(w.m_savedMeterType, -1);
  EXPECT_EQ(w.m_ccType, 1);
  EXPECT_EQ(w.m_ccValue, 0);
  EXPECT_EQ(w.m_controlWidth, 150);
  // The theme's layout file places the transport (else 0, 132).
  QPoint transport(0, 132);
  // The point goes in holding the fallback and is overwritten if the layout has an entry. Using
  // the same lookup as the expected value keeps the check valid when the theme's layout file
  // changes.
  getLayoutPoint("panel", "transport", transport);
  EXPECT_EQ(w.m_transportOffset, transport);
  EXPECT_FALSE(w.m_closed);
  // The panels, in creation order, with their titles and numbers.
  QStringList panels;
  // Only direct children are searched, so a tool widget nested inside another panel would not
  // appear in the list.
  for (QToolWidget* panel : w.findChildren<QToolWidget*>(QString(), Qt::FindDirectChildrenOnly))
    panels << panel->windowTitle();
  EXPECT_EQ(panels, QStringList({"settings", "Export Media", "Watch Folder", "Media Info", "Audio Meters",
                                 "Wave/Vectorscope", "Data View", "Audio Routing", "Compare", "File Check"}));
  // The logged text includes the arguments, so this checks the title and the number 1 as well as
  // the single creation. The pointer argument is logged as the word ptr and does not vary between
  // runs.
  EXPECT_EQ(calllog::count("QWaveVectorToolWidget::QWaveVectorToolWidget(\"Wave/Vectorscope\", 1, ptr)"), 1);
  // ASSERT ends the case on a null pointer, which keeps the lines below from dereferencing it. The
  // same pattern guards the config panel, presence, splash and script objects.
  ASSERT_NE(w.m_dataViewPanel, nullptr);
  EXPECT_EQ(w.m_dataViewPanel->windowTitle(), QString("Data View"));
  EXPECT_NE(w.m_dataViewPanel->dataWidget(), nullptr);
  ASSERT_NE(w.m_configPanel, nullptr);
  EXPECT_EQ(w.m_configPanel->parent(), &w);
  // The number is exact, so adding or removing a parameter row in the panel means changing it here
  // too.
  EXPECT_EQ(w.m_configPanel->params().size(), 37);  // with the DekTec, Deltacast and Magewell board rows
  EXPECT_FALSE(w.m_configPanel->isVisible());
  ASSERT_NE(w.m_presence, nullptr);
  EXPECT_EQ(w.m_presence->parent(), &w);
  EXPECT_EQ(w.m_presence->interfaceName(), "lo");
  // Splash objects, with the build line.
  ASSERT_NE(w.m_splashFrame, nullptr);
  ASSERT_NE(w.m_splashScreen, nullptr);
  // The quotation marks around the build number belong to the message itself.
  EXPECT_EQ(w.m_splashFrame->message(), QString("Build Version \"154\""));
  // Without a monkey file the run is not loose: the notifier exists.
  ASSERT_NE(w.m_script, nullptr);
  EXPECT_FALSE(w.m_script->isLoose());
  // No panel is shown.
  EXPECT_FALSE(w.m_comparePanel->isVisible());
  EXPECT_FALSE(w.m_fileCheckPanel->isVisible());
}

// One stored theme name and the action it should check. The flag covers both actions, because the
// machine action is expected to hold the opposite value.
struct ThemeCase {
  const char* stored;
  bool defaultChecked;
};

// Adds the parameter to the ordinary fixture, so each theme case gets its own scratch area,
// cleared log and window.
class WindowTheme : public Window, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(WindowTheme, StoredThemeChecksItsAction)
{
  store("theme", GetParam().stored);
  MainWindow& w = open();
  // The stored name comes back unchanged, even when it is only one of the names that check the
  // default action.
  EXPECT_EQ(ckvTheme(), QString(GetParam().stored));
  EXPECT_EQ(w.m_themeDefaultAction->isChecked(), GetParam().defaultChecked);
  EXPECT_EQ(w.m_themeMachineAction->isChecked(), !GetParam().defaultChecked);
}

// The names are compared with regard to case: "corvaneqc" checks the default action, while
// "CorvaneQC" checks the other one, just as "mech" does.
INSTANTIATE_TEST_SUITE_P(Themes, WindowTheme,
                         ::testing::Values(ThemeCase{"corvaneqcgen2", true}, ThemeCase{"corvaneqc", true},
                                           ThemeCase{"mech", false}, ThemeCase{"CorvaneQC", false}));

TEST_F(Window, StoredSettingsChangeTheStart)
{
  store("show_basic", false);
  store("newmediabrowser", false);
  // The value 2 tells a test for exactly 1 from a test for non-zero. The action stays unchecked
  // with 2, whereas title safe and the inner SD area, stored as 1, come up checked.
  store("actionsafe", 2);
  store("titlesafe", 1);
  store("sdsafe", 1);
  store("sdoutersafe", 0);
  store("scopemode", 3);
  store("metertype", 1);
  // A first start writes 1 under this key. Storing 0 beforehand shows that an existing value is
  // kept, which the last line of the case reads back.
  store("systembrowse", 0);
  MainWindow& w = open();
  EXPECT_EQ(w.m_interfaceModeAction->text(), QString("Basic UI"));
  EXPECT_FALSE(w.m_transport->isMini());
  EXPECT_EQ(w.m_showBasicAction->text(), QString("Show Basic"));
  // The key's presence makes the browser, whatever its value.
  ASSERT_NE(w.m_mediaBrowser, nullptr);
  EXPECT_FALSE(w.m_mediaBrowser->isVisible());
  EXPECT_FALSE(w.m_actionSafeAction->isChecked());
  // Each safe area is checked twice, on its menu action and on the video container, because the
  // mark and the drawn overlay are separate states that must agree after the start.
  EXPECT_FALSE(w.m_container->isActionSafe());
  EXPECT_TRUE(w.m_titleSafeAction->isChecked());
  EXPECT_TRUE(w.m_container->isTitleSafe());
  EXPECT_TRUE(w.m_sdInnerAction->isChecked());
  EXPECT_TRUE(w.m_container->isSafeSD());
  EXPECT_FALSE(w.m_sdOuterAction->isChecked());
  EXPECT_FALSE(w.m_container->isSafeSDOuter());
  EXPECT_EQ(w.m_savedScopeMode, 3);
  EXPECT_EQ(w.m_savedMeterType, 1);
  QSettings s("Corvane", "lumrix");
  EXPECT_EQ(s.value("systembrowse").toInt(), 0);
}

TEST_F(Window, StoredViewModeSelectsTheTransportView)
{
  store("viewmode", 3);
  MainWindow& w = open();
  EXPECT_EQ(w.m_transport->viewType(), 3);
}

// One row of the window's connection table.
struct Wire {
  const char* sender;
  // Signal and slot are held as text in Qt's string form: one code digit followed by the
  // normalised signature, as made by the S and L macros below.
  const char* signal;
  const char* receiver;
  const char* slot;
};

// Turns a name from the table into the live object. The panel names give null until
// ensureToolPanels() has run, so the window must be opened with its panels first.
QObject* part(MainWindow& w, const char* name)
{
  const QString n = name;
  if (n == "window") return &w;
  if (n == "container") return w.m_container;
  if (n == "transport") return w.m_transport;
  if (n == "appControl") return w.m_appControl;
  if (n == "ccMonitor") return reinterpret_cast<QObject*>(w.m_ccMonitor);
  if (n == "configPanel") return w.m_configPanel;
  if (n == "dataViewPanel") return w.m_dataViewPanel;
  if (n == "comparePanel") return w.m_comparePanel;
  if (n == "fileCheckPanel") return w.m_fileCheckPanel;
  if (n == "animateTimer") return w.m_animateTimer;
  if (n == "trackTimer") return w.m_trackTimer;
  if (n == "ndiThread") return reinterpret_cast<QObject*>(w.m_ndiThread);
  if (n == "scopePanel") return w.m_scopePanel;
  if (n == "timeoutThread") return w.m_timeoutThread;
  if (n == "signalTimer") return w.m_signalTimer;
  if (n == "mediaBrowser") return w.m_mediaBrowser;
  // An unknown name gives null, which the ASSERT_NE checks in the table test report as a failure,
  // so a misspelt row cannot pass unnoticed.
  return nullptr;
}

// Builds the string that Qt's SIGNAL macro stands for, without the source location debug builds
// can append. S(lock()) becomes "2lock()". Commas inside the signature's parentheses do not split
// the macro argument.
#define S(x) "2" #x
// The same for slots, whose code digit is 1: L(onTimeOut()) becomes "1onTimeOut()".
#define L(x) "1" #x

// Names do not always pair up, so read each row as a whole. loadFile from the config and compare
// panels reaches onLoadFile, but from the file check panel it reaches onFileSubmitted. The
// fileLoad row has S on both sides because it connects a signal to another signal.
const Wire kWires[] = {
    {"container", S(clickDisplay()), "window", L(onClickDisplay())},
    {"window", S(delayedLoad(const QStringList&)), "window", L(onDelayedLoad(const QStringList&))},
    {"window", S(delayedClose()), "window", L(onDelayedClose())},
    {"window", S(briscaThemeChanged()), "transport", L(onBriscaThemeChanged())},
    {"ccMonitor", S(ccDetected(bool,unsigned long)), "window", L(ccControlMonitor(bool,unsigned long))},
    {"appControl", S(shaderOptions()), "window", L(onShaderOptions())},
    {"appControl", S(openFile()), "window", L(onOpenFile())},
    {"appControl", S(openNetwork()), "window", L(onOpenNetwork())},
    {"appControl", S(closeMedia()), "window", L(onCloseMedia())},
    {"appControl", S(watchConfig()), "window", L(onWatchConfig())},
    {"appControl", S(openConfig()), "window", L(onOpenConfig())},
    {"appControl", S(setCCType()), "window", L(onSetCCType())},
    {"appControl", S(showBasic()), "window", L(onShowBasic())},
    {"appControl", S(showAdvanced()), "window", L(onShowAdvanced())},
    {"appControl", S(showTrackInfo()), "window", L(onShowTrackInfo())},
    {"appControl", S(showScope()), "window", L(onShowScope())},
    {"appControl", S(showExport()), "window", L(onShowExport())},
    {"appControl", S(showAudio()), "window", L(onShowAudio())},
    {"appControl", S(showChannelRouting()), "window", L(onShowRouting())},
    {"appControl", S(showConform()), "window", L(onShowConform())},
    {"appControl", S(showFramePlot()), "window", L(onShowFramePlot())},
    {"appControl", S(showCompare()), "window", L(onShowCompare())},
    {"appControl", S(setPlaybackMode()), "window", L(onPlaybackMode())},
    {"appControl", S(showRss()), "window", L(onShowRss())},
    {"appControl", S(showDataView()), "window", L(onShowDataView())},
    {"configPanel", S(loadFile(QString)), "window", L(onLoadFile(QString))},
    {"configPanel", S(checkNDI()), "window", L(onCheckNDI())},
    {"window", S(fileLoad()), "dataViewPanel", S(fileLoad())},
    {"comparePanel", S(loadFile(QString)), "window", L(onLoadFile(QString))},
    {"fileCheckPanel", S(loadFile(QString)), "window", L(onFileSubmitted(QString))},
    {"fileCheckPanel", S(processQuit()), "window", L(onProcessQuit())},
    {"animateTimer", S(timeout()), "window", L(onAnimateControl())},
    {"trackTimer", S(timeout()), "window", L(trackPosition())},
    {"ndiThread", S(newNdiStrings(const QStringList&)), "window", L(onNewNdiStrings(const QStringList&))},
    {"scopePanel", S(showScope()), "window", L(onShowScopeView())},
    {"scopePanel", S(showData()), "window", L(onShowData())},
    {"scopePanel", S(snapShot(int)), "window", L(onSnapShot(int))},
    {"scopePanel", S(requestFile(bool,bool)), "window", L(onRequestFile(bool,bool))},
    {"window", S(submitFile(QString)), "window", L(onFileSubmitted(QString))},
    {"window", S(activateOther(QString)), "window", L(onActivateOther(QString))},
    {"transport", S(lock()), "window", L(onLockTransport())},
    {"transport", S(opacityZero(bool)), "window", L(onOpacityZero(bool))},
    {"transport", S(mouseRelease(QMouseEvent*)), "window", L(onMouseRelease(QMouseEvent*))},
    {"transport", S(briscaThemeChanged()), "window", L(onBriscaThemeChanged())},
    {"transport", S(tcSourceChanged(QString)), "window", L(onTcSourceChanged(QString))},
    {"transport", S(stateSpeedChanged()), "window", L(onStateSpeedChanged())},
    {"transport", S(callReposition()), "window", L(onReposition())},
    {"container", S(hoverPoint(QMouseEvent*)), "window", L(processMouseEvent(QMouseEvent*))},
    {"container", S(toggleFull()), "window", L(onToggleFull())},
    {"timeoutThread", S(timeout()), "window", L(onTimeOut())},
    {"signalTimer", S(timeout()), "window", L(onDetectSignalChange())},
    {"window", S(clickOpen()), "window", L(onClickOpen())},
    // Made by the children themselves.
    {"container", S(processVolume(bool)), "window", L(onProcessVolume(bool))},
    {"container", S(resetVolume()), "window", L(onResetVolume())},
    {"configPanel", S(trackVisible(QString,bool)), "window", L(onTrackVisible(QString,bool))},
    {"configPanel", S(postKeyEvent(QObject*,QEvent*)), "window", L(onKeyEvent(QObject*,QEvent*))},
    {"scopePanel", S(filesDropped(const QStringList&)), "window", L(onDelayedLoad(const QStringList&))},
};

// Each row exists exactly once: disconnecting it succeeds, a second time not.
TEST_F(Window, EveryRowOfTheConnectionTableIsWired)
{
  MainWindow& w = open();
  for (const Wire& r : kWires) {
    // Adding 1 to signal and slot skips the code digit, so a failure prints readable signatures.
    SCOPED_TRACE(std::string(r.sender) + " " + (r.signal + 1) + " -> " + r.receiver + " " + (r.slot + 1));
    QObject* from = part(w, r.sender);
    QObject* to = part(w, r.receiver);
    // A missing object stops the whole case, not just this row, so later rows stay unchecked until
    // it is mended.
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    // disconnect() returns true only if it found such a connection. That proves the wiring without
    // emitting the signal, so no slot runs and no dialog or file load is started.
    EXPECT_TRUE(QObject::disconnect(from, r.signal, to, r.slot));
    EXPECT_FALSE(QObject::disconnect(from, r.signal, to, r.slot)) << "connected twice";
  }
}

TEST_F(Window, MenuActionsTriggerTheirSlots)
{
  MainWindow& w = open();
  struct Row {
    QAction* action;
    const char* slot;
  };
  // The receiver is the window in every row, so a row needs only the action and its slot. Some
  // slots are named differently from their actions: the interface mode action calls
  // onShowAdvanced(), and the show basic action calls onToggleMini().
  const Row rows[] = {
      {w.m_openFileAction, L(onOpenFile())},        {w.m_openNetworkAction, L(onOpenNetwork())},
      {w.m_closeMediaAction, L(onCloseMedia())},    {w.m_watchFolderAction, L(onWatchConfig())},
      {w.m_settingsAction, L(onOpenConfig())},      {w.m_quitAction, L(close())},
      {w.m_eventSensitivityAction, L(onEventSensitivity())},
      {w.m_interfaceModeAction, L(onShowAdvanced())}, {w.m_trackInfoAction, L(onShowTrackInfo())},
      {w.m_scopeAction, L(onShowScope())},          {w.m_exportAction, L(onShowExport())},
      {w.m_audioAction, L(onShowAudio())},          {w.m_routingAction, L(onShowRouting())},
      {w.m_compareAction, L(onShowCompare())},      {w.m_framePlotAction, L(onShowFramePlot())},
      {w.m_conformAction, L(onShowConform())},      {w.m_dataViewAction, L(onShowDataView())},
      {w.m_displayModeAction, L(onShaderOptions())}, {w.m_updateAction, L(checkForUpdates())},
      {w.m_playModeActions[0], L(onModeNormal())},  {w.m_playModeActions[1], L(onModeLoop())},
      {w.m_playModeActions[2], L(onModePalindrome())}, {w.m_trackModeActions[0], L(onTrackNormal())},
      {w.m_trackModeActions[1], L(onTrackAudio())}, {w.m_trackModeActions[2], L(onTrackVideo())},
      {w.m_versionAction, L(showVersion())},        {w.m_themeDefaultAction, L(thmActDefault())},
      {w.m_themeMachineAction, L(thmActMech())},    {w.m_showBasicAction, L(onToggleMini())},
      {w.m_titleSafeAction, L(safeTitle())},        {w.m_actionSafeAction, L(safeAction())},
      {w.m_sdInnerAction, L(safeSD())},             {w.m_sdOuterAction, L(safeSDOuter())},
      {w.m_ccBrowseAction, L(ccOnBrowse())},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action->text().toStdString());
    // The connection is removed rather than triggered. Triggering would really run the slots,
    // among them close() and checkForUpdates().
    EXPECT_TRUE(QObject::disconnect(r.action, SIGNAL(triggered()), &w, r.slot));
  }
  // Position links slot and action: entry 0 belongs to the first display action, entry 5 to the
  // last. Reordering the actions in the window means reordering this array as well.
  const char* display[] = {L(displayPicture()), L(displayVector()), L(displayWave()),
                           L(displayWaveRgb()), L(displayHisto()), L(displayData())};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(QObject::disconnect(w.m_displayActions[i], SIGNAL(triggered()), &w, display[i]));
  // This follows the order of the aspect menu, so index 3 is "1:1" with aspect11() and index 5 is
  // "2.21:1" with aspect2211().
  const char* aspects[] = {L(aspectDefault()), L(aspect169()),  L(aspect43()),   L(aspect11()),  L(aspect1610()),
                           L(aspect2211()),    L(aspect2251()), L(aspect2391()), L(aspect54())};
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(QObject::disconnect(w.m_aspectActions[i], SIGNAL(triggered()), &w, aspects[i]));
  // Index 0 is Disabled, 1 to 4 the caption channels, 5 to 8 the text channels and 9 is OP-47.
  // Both caption lists are checked against this one array because they share their slots.
  const char* captions[] = {L(ccActDisabled()), L(ccAct1()),     L(ccAct2()),     L(ccAct3()),     L(ccAct4()),
                            L(ccActText1()),    L(ccActText2()), L(ccActText3()), L(ccActText4()), L(ccActOP47())};
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(QObject::disconnect(w.m_ccActions[i], SIGNAL(triggered()), &w, captions[i]));
    EXPECT_TRUE(QObject::disconnect(w.m_captionMenuActions[i], SIGNAL(triggered()), &w, captions[i]));
    // The service actions carry the detection icon, hidden in the menu.
    EXPECT_EQ(w.m_captionMenuActions[i]->icon().isNull(), i == 0);
    // The Disabled entry has no icon, so the check that icons stay out of the menu applies to
    // entries 1 to 9 only.
    if (i > 0) {
      EXPECT_FALSE(w.m_captionMenuActions[i]->isIconVisibleInMenu());
    }
  }
  // The menu bar's list has an eleventh entry, index 10, for browsing. The pop-up menu's
  // counterpart is the separate m_ccBrowseAction in the rows above.
  EXPECT_TRUE(QObject::disconnect(w.m_captionMenuActions[10], SIGNAL(triggered()), &w, L(ccOnBrowse())));
  // Select-bar buttons call the window's slots on click.
  const QStringList modeTexts = {"Normal",     "Loop",       "Palindrome", "Audio and Video", "Audio Only",
                                 "Video Only", "Default Aspect", "4:3",    "16:9",            "16:10",
                                 "2.21:1",     "2.25:1",     "2.39:1",     "5:4"};
  QStringList got;
  for (QTransportButton* b : w.m_modeSelect->buttons()) got << b->label();
  // The bar does not match the aspect menu: it has no "1:1" button and puts "4:3" before "16:9".
  // For that reason the buttons below are looked up by label and not by index.
  EXPECT_EQ(got, modeTexts);
  EXPECT_TRUE(QObject::disconnect(w.m_modeSelect->findButton("Palindrome"), SIGNAL(clicked()), &w, L(onModePalindrome())));
  EXPECT_TRUE(QObject::disconnect(w.m_modeSelect->findButton("16:9"), SIGNAL(clicked()), &w, L(aspect169())));
  EXPECT_TRUE(QObject::disconnect(w.m_ccSelect->findButton("OP-47"), SIGNAL(clicked()), &w, L(ccActOP47())));
  EXPECT_EQ(w.m_ccSelect->buttons().size(), 11);
}

// The theme's announcement goes to the transport and back once, then stops.
TEST_F(Window, ThemeChangeRoundTripEndsAtTheWindow)
{
  MainWindow& w = open();
  // The spy must be attached before the signal is emitted. It watches the transport, so it counts
  // the answer and not the window's own announcement.
  QSignalSpy back(w.m_transport, SIGNAL(briscaThemeChanged()));
  // The path is window, transport, then back to the window, as listed in the connection table. If
  // the window's slot announced the change again, the two would keep calling each other. One
  // recorded answer shows that it does not.
  emit w.briscaThemeChanged();
  EXPECT_EQ(back.count(), 1);
}

TEST_F(Window, AspectWithoutEngineDoesNothing)
{
  MainWindow& w = open();
  // Clears what opening the window logged, so that only the two calls below are judged.
  calllog::clear();
  // The value packs width into the high 16 bits and height into the low 16: 0x10 is 16 and 0x0009
  // is 9, giving 16:9.
  w.sendAspect(0x100009);
  w.applyCheckedAspect();
  EXPECT_EQ(calllog::count("GLVideo::SetVideoSize"), 0);
}

TEST_F(Window, CheckAspectActionKeepsOneChecked)
{
  MainWindow& w = open();
  // "Default Aspect" is checked at the start, so selecting index 3 must also clear that mark for
  // the result to hold a single entry.
  w.checkAspectAction(w.m_aspectActions[3]);
  EXPECT_EQ(checkedTexts(w.m_aspectActions), QStringList({"1:1"}));
  EXPECT_EQ(w.m_aspectActions[3]->data().toUInt(), 0x10001u);
  // The same packing as for 1:1, scaled by 100 to keep whole numbers: 0xDD is 221 and 0x64 is 100,
  // which gives 2.21.
  EXPECT_EQ(w.m_aspectActions[5]->data().toUInt(), 0xDD0064u);
}

TEST_F(Window, ScreenSlotsOnlyLog)
{
  MainWindow& w = open();
  // The slots are called directly with made-up screens, such as an available area of 10 x 10.
  // Comparing with this saved rectangle shows that none of them moves or resizes the window.
  const QRect before = w.geometry();
  w.screenCountChanged(3);
  w.workAreaResized(1);
  w.availableGeometryChanged(QRect(0, 0, 10, 10));
  w.virtualGeometryChanged(QRect(1, 2, 3, 4));
  EXPECT_EQ(w.geometry(), before);
}

} // namespace

// The Data View panel as the window makes it: hidden, 640 x 540, with a
// maximise button, its refresh stopped; a file load empties its packet
// table while it is hidden; its start line reaches the scopes; a line
// select with a negative max asks the engine once; hiding it reports the
// panel hidden, except during shutdown.
TEST_F(Window, DataViewPanelAsTheWindowMakesIt)
{
  MainWindow& w = open();
  QDataViewToolWidget* p = w.m_dataViewPanel;
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->isVisible());
  EXPECT_EQ(p->size(), QSize(640, 540));
  EXPECT_TRUE(p->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_GE(p->minimumSize().width(), 250);
  // The minimum height is checked exactly, while the minimum width only has to reach 250.
  EXPECT_EQ(p->minimumSize().height(), 325);
  QFrameDataWidget* d = p->dataWidget();
  EXPECT_EQ(d->parentWidget(), p);
  EXPECT_EQ(d->geometry(), QRect(0, 0, 640, 540));
  EXPECT_FALSE(d->isActive());
  EXPECT_TRUE(d->freezeButton()->isHidden());

  const unsigned short block[] = {0x80, 0x80, 0x80, 0x80, 0x41, 0x05, 1, 7, 0, 0, 0};
  // The length 11 matches the number of words in the block, which the view lists as one packet.
  // The row has to be there first, or the empty table after the file load would prove nothing.
  d->ancView()->setData(block, 11, 9, 0x1000);
  ASSERT_EQ(d->ancView()->table()->rowCount(), 1);
  // The window's signal is connected straight to the panel's signal of the same name, so emitting
  // it here takes the route a real file load takes.
  emit w.fileLoad();
  EXPECT_EQ(d->ancView()->table()->rowCount(), 0);

  QSignalSpy scope(p, SIGNAL(reflectOnScope(bool, int, int)));
  emit d->dataLineChanged(300);
  ASSERT_EQ(scope.count(), 1);
  EXPECT_EQ(scope.at(0).at(0).toBool(), true);
  EXPECT_EQ(scope.at(0).at(1).toInt(), 300);
  EXPECT_EQ(scope.at(0).at(2).toInt(), -1);

  // A last argument of 0 makes no request. The next call differs only in passing -1 and raises the
  // counter to 1, so the sign of that argument decides.
  p->updateLineSelect(true, 10, 0);
  EXPECT_EQ(p->lineSelectRequests(), 0);
  p->updateLineSelect(true, 10, -1);
  EXPECT_EQ(p->lineSelectRequests(), 1);

  QSignalSpy shown(p, SIGNAL(trackVisible(QString, bool)));
  p->show();
  p->resize(800, 600);
  // The child is resized while events are processed, so the check is repeated for a while instead
  // of being made once.
  QTRY_COMPARE(d->geometry(), QRect(0, 0, 800, 600));
  p->hide();
  // Two reports are expected, one for show() and one for hide(). The resize in between adds none.
  ASSERT_EQ(shown.count(), 2);
  EXPECT_EQ(shown.at(1).at(1).toBool(), false);
  p->show();
  // Cleared after the second show() so that its report is not counted. Anything recorded from here
  // on could only come from closing() or the hide() after it.
  shown.clear();
  p->closing();
  p->hide();
  EXPECT_EQ(shown.count(), 0);
  EXPECT_EQ(d->request(), nullptr); // shut down: no more requests
}

// Closed in full-screen state, the Data View panel keeps the geometry
// stored before; closed windowed, it stores its own.
TEST_F(Window, DataViewClosedFullScreenKeepsItsStoredGeometry)
{
  // The panel's title is the prefix of its settings keys, so renaming the panel would lose the
  // stored place and visibility.
  store("Data View/geometry", QRect(30, 40, 700, 560));
  store("Data View/visible", false);
  MainWindow& w = open();
  QDataViewToolWidget* p = w.m_dataViewPanel;
  EXPECT_EQ(p->geometry(), QRect(30, 40, 700, 560));
  EXPECT_FALSE(p->isVisible());
  // The panel must be in full-screen state when closing() runs, since that state decides whether
  // the geometry is written. The assertion below makes sure the platform really entered it.
  p->showFullScreen();
  ASSERT_TRUE(p->isFullScreen());
  p->closing();
  QSettings s("Corvane", "lumrix");
  EXPECT_EQ(s.value("Data View/geometry").toRect(), QRect(30, 40, 700, 560));
  // The first window is destroyed before the next setting is stored and the second window is
  // built, so the two never exist side by side.
  win.reset();
  store("Data View/visible", true);
  MainWindow& again = open();
  QDataViewToolWidget* q = again.m_dataViewPanel;
  // The stored visibility alone brings the panel up; the case never calls show() on it.
  EXPECT_TRUE(q->isVisible());
  q->setGeometry(50, 60, 720, 580);
  q->closing();
  QSettings t("Corvane", "lumrix");
  EXPECT_EQ(t.value("Data View/visible").toBool(), true);
  // Only the size is compared, so the stored position is left open here.
  EXPECT_EQ(t.value("Data View/geometry").toRect().size(), QSize(720, 580));
}
