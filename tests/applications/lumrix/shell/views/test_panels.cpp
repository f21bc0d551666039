// Panel visibility and the interface forms as the user reaches them: the
// View menu's actions and the context menu's entry triggered on the window;
// the panels' visibility, the transport's form, the action texts and the
// stored "show_basic" compared with each request.
#include <functional>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSettings>
#include <QTest>

#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "placeholders/qaudiotoolwidget.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/settings/qsettingstreeitems.h"
#include "kv_app_base/util/mediafile.h"
#include "kvutil.h"
#include "placeholders/qdataviewtoolwidget.h"
#include "export/qexporttoolwidget.h"
#include "kv_ctrl_base/filecheck/qfilechecktoolwidget.h"
#include "kv_ctrl_base/scopeconfig/qshaderconfig.h"
#include "kv_ctrl_base/trackinfo/qtrackinfowidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "watch/qwatchtoolwidget.h"
#include "placeholders/qwavevectortoolwidget.h"
#include "shell/qcomparetoolwidget.h"

#include "../keys/windowclip.h"

namespace {

using namespace windowclip;
using ShellPanels = WindowClip;

bool storedBasic() { return QSettings("Corvane", "lumrix").value("show_basic").toBool(); }

// Without a source the tool panels wait for their first use: the first
// action makes them all, once, and shows its own.
TEST_F(ShellPanels, ViewMenuActionsShowAndHideTheirPanels)
{
  MainWindow& w = startedWindow();
  EXPECT_EQ(w.m_scopePanel, nullptr);
  EXPECT_EQ(w.m_routingPanel, nullptr);
  struct Row {
    QAction* action;
    std::function<QWidget*()> panel;
  };
  const Row rows[] = {{w.m_trackInfoAction, [&] { return (QWidget*)w.m_trackInfoPanel; }},
                      {w.m_scopeAction, [&] { return (QWidget*)w.m_scopePanel; }},
                      {w.m_exportAction, [&] { return (QWidget*)w.m_exportPanel; }},
                      {w.m_audioAction, [&] { return (QWidget*)w.m_audioPanel; }},
                      {w.m_routingAction, [&] { return (QWidget*)w.m_routingPanel; }},
                      {w.m_compareAction, [&] { return (QWidget*)w.m_comparePanel; }},
                      {w.m_conformAction, [&] { return (QWidget*)w.m_fileCheckPanel; }},
                      {w.m_dataViewAction, [&] { return (QWidget*)w.m_dataViewPanel; }},
                      {w.m_watchFolderAction, [&] { return (QWidget*)w.m_watchPanel; }}};
  for (const Row& r : rows) {
    ASSERT_NE(r.action, nullptr);
    SCOPED_TRACE(r.action->text().toStdString());
    if (!r.panel()) {
      r.action->trigger(); // its first use makes it, and shows it
      ASSERT_NE(r.panel(), nullptr);
      EXPECT_TRUE(r.panel()->isVisible());
    }
    QWidget* panel = r.panel();
    panel->hide();
    r.action->trigger();
    EXPECT_TRUE(panel->isVisible());
    r.action->trigger();
    EXPECT_FALSE(panel->isVisible());
  }
  // Made once: one scope panel among the window's panels.
  EXPECT_EQ(w.findChildren<QWaveVectorToolWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

  // QC Analysis has no panel of its own: nothing changes.
  QList<bool> before;
  for (const Row& r : rows) before << r.panel()->isVisible();
  w.m_framePlotAction->trigger();
  QList<bool> after;
  for (const Row& r : rows) after << r.panel()->isVisible();
  EXPECT_EQ(before, after);
}

// A start without a source (or whose open failed) makes the panels once
// the window is idle, so a panel left open at the last exit comes back.
TEST_F(ShellPanels, StartWithoutASourceMakesThePanelsWhenIdle)
{
  MainWindow& w = startedWindow();
  ASSERT_EQ(g_previewEngine, nullptr);
  EXPECT_EQ(w.m_scopePanel, nullptr);
  w.scheduleToolPanels();
  EXPECT_TRUE(waitPumping([&] { return w.m_scopePanel != nullptr && w.m_routingPanel != nullptr; }, 5000));
}

// The display colours stored by the settings panel reach the engine at an
// open made before the panel exists (a started program makes it after the
// first picture), as the panel made later sends them.
TEST_F(ShellPanels, StoredColoursReachAnOpenBeforeTheSettingsPanelIsMade)
{
  {
    QSettings s("Corvane", "lumrix");
    s.beginGroup("settings");
    s.setValue("Color Space", 16); // BT 2020 SMPTE
    s.setValue("Color Transfer", 1); // HDR10 PQ ST-2084
  }
  clip = shelltest::makeClip(scratch.dir(), "clip.y4m", 10, 64, 48);
  MainWindow& w = startedWindow();
  w.openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(w.m_configPanel, nullptr);
  auto view = [] {
    MEDIACMD get;
    initMediaCmd(&get, MCMD_GET_ITEM);
    get.item = 64016;
    KVPreview_SetMode(g_previewEngine, &get);
    return std::make_pair(get.value, get.start);
  };
  EXPECT_EQ(view(), std::make_pair(16, 1));
  w.ensureToolPanels();
  ASSERT_NE(w.m_configPanel, nullptr);
  EXPECT_EQ(getParam(w.m_configPanel->params(), "Color Space").key, QString("16"));
  w.m_configPanel->updateColorSettings();
  EXPECT_EQ(view(), std::make_pair(16, 1));
}

uint32_t storedPort()
{
  uint32_t v = 0;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\NetServer", "Port", &v, 0);
  return v;
}

QPushButton* panelButton(QWidget* panel, const char* text)
{
  for (QPushButton* b : panel->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (b->text() == text) return b;
  return nullptr;
}

TEST_F(ShellPanels, SettingsPanelAppliesPendingEditsBeforeItShows)
{
  MainWindow& w = window();
  ASSERT_NE(w.m_configPanel, nullptr);
  w.m_configPanel->hide();
  w.m_settingsAction->trigger();
  EXPECT_TRUE(w.m_configPanel->isVisible());
  w.m_configPanel->propertyWidget()->onValueChanged(QVariant(9000), QString("Port"));
  // Hiding applies nothing.
  w.m_settingsAction->trigger();
  EXPECT_FALSE(w.m_configPanel->isVisible());
  EXPECT_EQ(storedPort(), 0u);
  // The edit left pending is applied before the panel shows again.
  w.m_settingsAction->trigger();
  EXPECT_TRUE(w.m_configPanel->isVisible());
  EXPECT_EQ(storedPort(), 9000u);
}

TEST_F(ShellPanels, SettingsAcceptedReopensTheClipAtFrameZero)
{
  MainWindow& w = withClip(50);
  pauseAt(7);
  w.m_settingsAction->trigger();
  ASSERT_TRUE(w.m_configPanel->isVisible());
  QSignalSpy ndi(w.m_configPanel, SIGNAL(checkNDI()));
  QSignalSpy reopen(w.m_configPanel, SIGNAL(loadFile(QString)));
  QSettingsTreeLineEdit* port = w.m_configPanel->propertyWidget()->tree()->findLineEdit("Port");
  ASSERT_NE(port, nullptr);
  port->lineEdit()->setText("9000");
  QTest::keyClick(port->lineEdit(), Qt::Key_Return);
  QTest::mouseClick(panelButton(w.m_configPanel, "Accept"), Qt::LeftButton);
  EXPECT_FALSE(w.m_configPanel->isVisible());
  EXPECT_EQ(ndi.count(), 1);
  ASSERT_EQ(reopen.count(), 1);
  EXPECT_EQ(reopen.at(0).at(0).toString(), QString::fromStdString(clip));
  EXPECT_EQ(storedPort(), 9000u);
  // A new engine (its address may be the old one's, reused): the clip open
  // again, at frame 0.
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(getMediaFile(), QString::fromStdString(clip));
  expectPausedAt(0);
}

TEST_F(ShellPanels, OpenMediaPathFollowsOpenCloseAndFailedOpen)
{
  MainWindow& w = withClip(10);
  EXPECT_EQ(getMediaFile(), QString::fromStdString(clip));
  w.onCloseMedia();
  EXPECT_EQ(getMediaFile(), QString());
  w.openMedia({QString::fromStdString(clip)});
  EXPECT_EQ(getMediaFile(), QString::fromStdString(clip));
  // A file no plug-in takes: nothing is open afterwards, and nothing named.
  const std::string bad = scratch.dir() + "/bad.mxf";
  FILE* f = fopen(bad.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("not a clip", f);
  fclose(f);
  if (g_previewEngine) w.onCloseMedia();
  w.openMedia({QString::fromStdString(bad)});
  EXPECT_EQ(g_previewEngine, nullptr);
  EXPECT_EQ(getMediaFile(), QString());
}

TEST_F(ShellPanels, DisplayModeDialogNeedsASource)
{
  {
    MainWindow& w = window();
    ASSERT_NE(w.m_shaderConfig, nullptr);
    w.m_displayModeAction->trigger();
    EXPECT_FALSE(w.m_shaderConfig->isVisible());
  }
  MainWindow& w = withClip(10);
  ASSERT_NE(g_previewEngine, nullptr);
  w.m_displayModeAction->trigger();
  EXPECT_TRUE(w.m_shaderConfig->isVisible());
  w.m_displayModeAction->trigger();
  EXPECT_FALSE(w.m_shaderConfig->isVisible());
}

TEST_F(ShellPanels, InterfaceFormsSwapTheMenuActionAndAreStored)
{
  MainWindow& w = window();
  QTransport* t = w.transport();
  w.onShowBasic();
  EXPECT_TRUE(t->isMini());
  EXPECT_TRUE(storedBasic());
  EXPECT_EQ(w.m_interfaceModeAction->text(), "Advanced UI");
  EXPECT_EQ(w.m_showBasicAction->text(), "Show Full");

  // The View menu's action now leads to the full form, and back again.
  w.m_interfaceModeAction->trigger();
  EXPECT_FALSE(t->isMini());
  EXPECT_FALSE(storedBasic());
  EXPECT_EQ(w.m_interfaceModeAction->text(), "Basic UI");
  EXPECT_EQ(w.m_showBasicAction->text(), "Show Basic");
  w.m_interfaceModeAction->trigger();
  EXPECT_TRUE(t->isMini());
  EXPECT_EQ(w.m_interfaceModeAction->text(), "Advanced UI");
  // The action leads to one slot, connected once.
  EXPECT_FALSE(QObject::disconnect(w.m_interfaceModeAction, SIGNAL(triggered()), &w, SLOT(onShowBasic())));
  EXPECT_TRUE(QObject::disconnect(w.m_interfaceModeAction, SIGNAL(triggered()), &w, SLOT(onShowAdvanced())));
  EXPECT_FALSE(QObject::disconnect(w.m_interfaceModeAction, SIGNAL(triggered()), &w, SLOT(onShowAdvanced())));
}

TEST_F(ShellPanels, ContextMenuEntryTogglesTheMiniTransport)
{
  MainWindow& w = window();
  QTransport* t = w.transport();
  w.onShowAdvanced();
  ASSERT_FALSE(t->isMini());
  w.m_showBasicAction->trigger();
  EXPECT_TRUE(t->isMini());
  EXPECT_TRUE(storedBasic());
  EXPECT_EQ(w.m_showBasicAction->text(), "Show Full");
  w.m_showBasicAction->trigger();
  EXPECT_FALSE(t->isMini());
  EXPECT_FALSE(storedBasic());
  EXPECT_EQ(w.m_showBasicAction->text(), "Show Basic");
}

TEST_F(ShellPanels, ControlPanelToggleSwitchesTheTransportForm)
{
  MainWindow& w = window();
  QTransport* t = w.transport();
  ASSERT_NE(w.m_appControl, nullptr);
  // Labelled by the form a click switches to.
  QTransportButton* toggle = w.m_appControl->entry("basic ui");
  if (!toggle) toggle = w.m_appControl->entry("advanced ui");
  ASSERT_NE(toggle, nullptr);
  // From the full form, whose toggle names the basic one.
  if (toggle->label() != "basic ui") QTest::mouseClick(toggle, Qt::LeftButton);
  ASSERT_EQ(toggle->label(), QString("basic ui"));
  EXPECT_FALSE(t->isMini());
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(t->isMini());
  EXPECT_TRUE(storedBasic());
  EXPECT_EQ(toggle->label(), QString("advanced ui"));
  EXPECT_EQ(w.m_showBasicAction->text(), "Show Full");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(t->isMini());
  EXPECT_FALSE(storedBasic());
  EXPECT_EQ(toggle->label(), QString("basic ui"));
  EXPECT_EQ(w.m_showBasicAction->text(), "Show Basic");
}

// The "Media Info" panel after the window opens an MXF of eight PCM tracks:
// the rows read-only (no editors anywhere), Type first, the values as
// ffprobe gives them; closing the media empties it. Both when the panel is
// there before the open and when the first picture makes it.
TEST_F(ShellPanels, MediaInfoShowsTheOpenClipsParametersReadOnly)
{
  if (!haveTool("ffprobe")) {
    if (onCi()) FAIL() << "ffprobe is needed";
    GTEST_SKIP() << "ffprobe not found";
  }
  const std::string clip = scratch.dir() + "/eight.mxf";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -f lavfi -i "
                    "testsrc=size=720x576:rate=25 -frames:v 6 -map 1:v";
  for (int i = 0; i < 8; ++i) cmd += " -map 0:a";
  cmd += " -c:v mpeg2video -pix_fmt yuv422p -b:v 10M -c:a pcm_s24le -shortest '" + clip + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  for (const bool madeFirst : {true, false}) {
    SCOPED_TRACE(madeFirst ? "panel made before the open" : "panel made after the first picture");
    MainWindow& w = madeFirst ? window() : startedWindow();
    if (madeFirst) ASSERT_NE(w.m_trackInfoPanel, nullptr);
    else ASSERT_EQ(w.m_trackInfoPanel, nullptr);
    w.openMedia({QString::fromStdString(clip)});
    ASSERT_NE(g_previewEngine, nullptr);
    // The first picture makes the panels, which take the open clip then.
    ASSERT_TRUE(waitPumping([&] { return w.m_trackInfoPanel != nullptr; }, 10000));
    QTrackInfoWidget* panel = w.m_trackInfoPanel;
    QSettingsTreeWidget* tree = panel->tree();
    ASSERT_TRUE(waitPumping([&] { return tree->topLevelItemCount() > 3; }, 10000));
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Type");
    auto probe = [&](const char* stream, const char* entry) {
      std::string v = run("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries stream=" + entry +
                          " -of default=nw=1:nk=1 '" + clip + "' | head -1");
      while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
      return QString::fromStdString(v);
    };
    const struct {
      const char* key;
      QString want;
    } rows[] = {{"video-width", probe("v:0", "width")},
                {"video-height", probe("v:0", "height")},
                {"audio-samples-per-sec", probe("a:0", "sample_rate")},
                {"audio-bits-per-sample", probe("a:0", "bits_per_raw_sample")},
                {"audio-channels", "8"}};
    for (const auto& r : rows) {
      ASSERT_FALSE(r.want.isEmpty()) << r.key;
      EXPECT_EQ(panel->value(r.key), r.want) << r.key;
  }
  EXPECT_TRUE(tree->findChildren<QCheckBox*>().isEmpty()) << "check boxes in a read-only list";
  EXPECT_TRUE(tree->findChildren<QComboBox*>().isEmpty()) << "rule choices in a read-only list";
  EXPECT_TRUE(tree->findChildren<QLineEdit*>().isEmpty()) << "text editors in a read-only list";
  EXPECT_TRUE(tree->findChildren<QSpinBox*>().isEmpty()) << "number editors in a read-only list";
  w.onCloseMedia();
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  }
}

} // namespace
