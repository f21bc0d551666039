// The settings panel and its property widget: what a fresh store shows, what
// an edit writes (store file, application settings, engine items), and the
// reopen of the media on Accept, with the real engine on an ffmpeg clip.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "kv_app_base/ipconfig/qipvideoconfig.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_ctrl_base/configqc/configqc.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/settings/qsettingstreeitems.h"
#include "kvcapture/qtpropertybrowser/kvconfigpropertywidget.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "settings_support.h"
#include "skips.h"
#include "toolrun.h"
#include "ui_support.h"

namespace {

// Runs a command through the shell and returns its standard output, read in pieces of up to 511
// characters. Trailing line ends are cut so the result compares equal to a bare value such as
// "9000". The exit status is not looked at, and a pipe that cannot be opened gives an empty
// string.
std::string run(const std::string& cmd)
{
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Copies byte by byte, so a path must be ASCII; the clip in the scratch folder meets that.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The store and log in a scratch folder, the memory renderer, empty Qt
// settings; the engine (when one was opened) closed at the end.
struct Scratch {
  // The folder is named in the environment before the shared store is closed, so that the next
  // access to the store opens it there and not where an earlier test left it.
  Scratch()
  {
    uitest::app();
    uitest::clearSettings();
    std::string d = "/tmp/lumrix-configpanel-XXXXXX";
    // mkdtemp replaces the X characters in place and so needs the writable buffer. If it fails,
    // dir stays empty and the destructor has nothing to remove.
    if (mkdtemp(d.data())) dir = d;
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_PROMPT_ANSWER", "Ok", 1);
    kvCFGClose(KV_CFG_SHARED, 0);
  }
  // The engine goes first and the store is closed before its folder is deleted. The error_code
  // form of remove_all reports failure without throwing, which a destructor must not do.
  ~Scratch()
  {
    closeEngine();
    setMediaFile(QString());
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // Must run before open() to have an effect on the engine being opened. The last argument 1
  // writes the value; storedDword passes 0 to read one.
  void forceMem()
  {
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  }
  // What the main window does: open, publish the handle and the path.
  bool open(const std::string& path)
  {
    // Expects no engine to be open, since the new handle simply replaces the published one.
    // Callers check g_previewEngine or call closeEngine first. The path is published only after
    // the open has succeeded.
    KVPREVIEW e = nullptr;
    if (KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &e) != 0 || !e)
      return false;
    PreviewEngineSwap swap;
    *swap.handle() = e;
    setMediaFile(QString::fromStdString(path));
    // Counts successful opens only, so a test can tell a reopen (2) from none (1).
    ++opens;
    return true;
  }
  void closeEngine()
  {
    // The handle is taken out and nulled inside the inner scope. The swap object is therefore
    // gone, and the published handle empty, before KVPreview_Close runs. With no engine open this
    // does nothing, so the destructor may call it at any time.
    KVPREVIEW e;
    {
      PreviewEngineSwap swap;
      e = *swap.handle();
      *swap.handle() = nullptr;
    }
    if (e) KVPreview_Close(e);
  }
  std::string clip()
  {
    // Twelve frames at 25 per second, about half a second of video, which is enough for a seek to
    // frame 5. An empty result means ffmpeg failed.
    const std::string c = dir + "/clip.mxf";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 12 "
                            "-c:v mpeg2video -pix_fmt yuv422p -b:v 8M -f mxf '" + c + "'";
    return system(cmd.c_str()) == 0 ? c : std::string();
  }
  std::string storeFile() const { return dir + "/config.xml"; }
  QString settingsFile() const
  {
    // The place where QSettings("Corvane", "lumrix") keeps its INI file on Linux. XDG_CONFIG_HOME
    // has to be set for the path to be right.
    return QString::fromLocal8Bit(getenv("XDG_CONFIG_HOME")) + "/Corvane/lumrix.conf";
  }

  std::string dir;
  int opens = 0;
};

// The preset is a number that no test expects, so a read that leaves v untouched cannot pass for a
// stored 0 or 1.
uint32_t storedDword(const char* key, const char* name, uint32_t preset = 0xDEAD)
{
  uint32_t v = preset;
  kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0);
  return v;
}

QSettingsTreeWidget* treeOf(QConfigToolWidget& panel) { return panel.propertyWidget()->tree(); }

// Looks at the panel's direct children only, so a button of the same text deeper in the property
// widget is not hit. A missing button is recorded as a failure but does not stop the test.
void clickButton(QConfigToolWidget& panel, const char* text)
{
  for (QPushButton* b : panel.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (b->text() == text) {
      QTest::mouseClick(b, Qt::LeftButton);
      return;
    }
  ADD_FAILURE() << "no button " << text;
}

// Clicks "IP Config" and, inside the dialog's own event loop, reads what
// opened and ends it with the button named `close`; the dialog's title and
// whether it had "Show URLs" (player mode), or empty when none opened.
struct IpDialogSeen {
  QString title;
  bool playerMode = false;
  bool closed = false;
};
IpDialogSeen openIpConfig(QConfigToolWidget& panel, const char* close)
{
  IpDialogSeen seen;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  poll.setInterval(5);
  // The click further down does not return while the dialog is open, so the dialog can only be
  // handled from a timer that fires in its event loop. The captures by reference hold because the
  // timer is a local of the same function. Ticks before the dialog is up find no QIPVideoConfig
  // and just wait for the next one.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = qobject_cast<QIPVideoConfig*>(QApplication::activeModalWidget());
    if (!d) {
      if (waited.elapsed() > 10000) poll.stop(); // nothing opened: the click returns by itself
      return;
    }
    // Stopped before the button is clicked, so the dialog is read and ended by one tick only.
    poll.stop();
    seen.title = d->windowTitle();
    for (QPushButton* b : d->findChildren<QPushButton*>()) {
      if (b->text() == "Show URLs") seen.playerMode = true;
    }
    // This search goes through all levels, so a hidden button with the same text has to be passed
    // over.
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == close && b->isVisible()) {
        b->click();
        seen.closed = true;
        break;
      }
  });
  poll.start();
  clickButton(panel, "IP Config");
  // Needed when the click came back without a dialog: the timer would still be running.
  poll.stop();
  return seen;
}

// Types a number into a row and commits it with Return.
void typeInto(QSettingsTreeWidget* tree, const QString& row, const QString& text)
{
  // setText alone commits nothing; the Return key does. The assertion leaves only this helper when
  // the row is missing, and the calling test goes on.
  QSettingsTreeLineEdit* edit = tree->findLineEdit(row);
  ASSERT_NE(edit, nullptr) << row.toStdString();
  edit->lineEdit()->setText(text);
  QTest::keyClick(edit->lineEdit(), Qt::Key_Return);
}

// Store value names that have to survive the way to a parameter name and back. A name that
// converts with loss would be read from one value and written to another.
const char* const kValueNames[] = {
    "DisableHardwareForLumrix", "DisableAjaKona",        "DisableBlueFish444",    "DisableDecklink",
    "DisableDekTec",            "DisableDeltaCast",      "DisableMagewell",
    "DisableIPVideo",           "DisableMatrox",         "EnableAmbrelOut",       "DefaultLogName",
    "NoInternalAudioVideo",     "ProductionMode",        "ShowVITCLines",         "SkipBoards",
    "Superimpose",              "AllowAspectRatioChanges", "AllowFrequencyChanges", "AllowResolutionChanges",
    "OP47DefaultCharacterSet",  "Audio12Encoded",        "Dither8Bit",            "GenlockEnabled",
    "UseBothBoardChannels",     "EnableNDISearch",       "IgnoreHTTP",            "IgnoreCTL",
    "IgnoreNet",                "SDAspectRatio16by9",    "HTTPPort",              "Port",
    "AutoSelectProxy",          "CheckForUpdatesOnStartup",
};

} // namespace

TEST(ConfigPanelNames, ValueAndParameterNamesRoundTrip)
{
  // In these pairs a capital followed by a small letter starts a word: it gets a dash before it
  // and becomes small. Capitals of an abbreviation stay as they are, with no dash before them. So
  // in "DisableIPVideo" only the V starts a new word, which gives "disableIP-video".
  const struct {
    const char* value;
    const char* param;
  } fixed[] = {
      {"SDAspectRatio16by9", "SD-aspect-ratio16by9"},
      {"DisableIPVideo", "disableIP-video"},
      {"OP47DefaultCharacterSet", "OP47-default-character-set"},
      {"CheckForUpdatesOnStartup", "check-for-updates-on-startup"},
      {"ShowVITCLines", "showVITC-lines"},
      {"IgnoreHTTP", "ignoreHTTP"},
  };
  for (const auto& f : fixed) EXPECT_EQ(QConfigToolWidget::toParamName(f.value), QString(f.param)) << f.value;
  for (const char* v : kValueNames)
    EXPECT_EQ(QConfigToolWidget::toValueName(QConfigToolWidget::toParamName(v)), QString(v)) << v;
  // Titles split as a reader reads them.
  const struct {
    const char* param;
    const char* title;
  } titles[] = {
      {"disableIP-video", "Disable IP Video"},     {"SD-aspect-ratio16by9", "SD Aspect Ratio 16:9"},
      {"dither8-bit", "Dither 8-Bit"},             {"audio12-encoded", "Audio 12 Encoded"},
      {"disable-dek-tec", "Disable DekTec"},       {"disable-delta-cast", "Disable Deltacast"},
      {"disable-blue-fish444", "Disable Bluefish444"}, {"showVITC-lines", "Show VITC Lines"},
      {"HTTP-port", "HTTP Port"},                  {"Color Space", "Color Space"},
  };
  // Here abbreviations and digits do get their own space, and some names are joined again, as
  // "dek-tec" to "DekTec". A title that already has spaces comes back unchanged.
  for (const auto& t : titles) EXPECT_EQ(kvConfigPropertyWidget::titleFromParts(t.param), QString(t.title)) << t.param;
  // Small letters with dashes for spaces: the key differs in case from the parameter name
  // "disableIP-video".
  EXPECT_EQ(kvConfigPropertyWidget::keyFromTitle("DisableIP Video"), QString("disableip-video"));
}

TEST(ConfigPanel, FreshStoresGiveDefaultsAndWriteTheColourCodes)
{
  Scratch s;
  QConfigToolWidget panel("settings", 0, nullptr);
  const QParamList params = panel.params();
  // The 33 names in kValueNames and the four choices listed below add up to 37.
  ASSERT_EQ(params.size(), 37);
  QStringList choices;
  for (const QParam& p : params) {
    // A choice keeps its list of options in value and the code of the selected one in key, so it
    // is compared as name=key. The other parameters must start out empty or zero.
    if (isConfigChoice(p.value)) {
      choices << p.name + "=" + p.key;
    } else if (p.type() == 17) {
      EXPECT_EQ(p.value.toString(), QString()) << p.name.toStdString();
    } else {
      EXPECT_EQ(p.value.toInt(), 0) << p.name.toStdString();
    }
  }
  // 1073741832 is 0x40000008. "BT 2020 Full" in the later tests is 0x40000010, or 1073741840.
  EXPECT_EQ(choices, QStringList({"Superimpose Type=0", "De Interlace Type=0", "Color Space=1073741832",
                                  "Color Transfer=0"}));
  panel.show();
  QSettingsTreeWidget* tree = treeOf(panel);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->topLevelItemCount(), 37);
  // "Default/Auto" and "Rec 709 Full" share a code: the first shows.
  EXPECT_EQ(tree->findComboBox("Color Space")->currentText(), QString("Default/Auto"));
  EXPECT_EQ(tree->findComboBox("Superimpose Type")->currentText(), QString("Vtr Style"));
  EXPECT_EQ(tree->findComboBox("De Interlace Type")->currentText(), QString("Default"));
  // The choices are offered in their own order.
  QStringList offered;
  for (int i = 0; i < tree->findComboBox("Color Space")->count(); ++i)
    offered << tree->findComboBox("Color Space")->itemText(i);
  EXPECT_EQ(offered, QStringList({"Default/Auto", "CCIR 601 SMPTE", "CCIR 601 Full", "Rec 709 SMPTE", "Rec 709 Full",
                                  "BT 2020 SMPTE", "BT 2020 Full"}));
  // QSettings writes to disk with a delay; without the sync, the separate python process could
  // read an old file or none.
  QSettings().sync();
  QSettings("Corvane", "lumrix").sync();
  // Skips only here, so the checks above have already run on a machine without python.
  if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  // QSettings writes the space in a key as %20. The raw parser is used because the ordinary one
  // treats a percent sign as interpolation.
  const std::string py = "python3 -c \"import configparser,sys; c=configparser.RawConfigParser(); "
                         "c.read(sys.argv[1]); print(c['settings']['Color%20Space'], c['settings']['Color%20Transfer'])\" '" +
                         s.settingsFile().toStdString() + "'";
  EXPECT_EQ(run(py), "1073741832 0");
}

TEST(ConfigPanel, PortOutsideItsRangeAndNegativeSkipBoardsAreRefused)
{
  Scratch s;
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.show();
  // Both sides of the upper limit are tried: 65535 is taken and 65536 refused. 99999999999 does
  // not fit in 32 bits, so it must be refused and not wrapped into the valid range.
  const struct {
    const char* row;
    const char* text;
    bool taken;
  } cases[] = {
      {"Port", "70000", false}, {"Port", "-1", false},         {"Port", "99999999999", false},
      {"HTTP Port", "65536", false}, {"Skip Boards", "-1", false}, {"Port", "65535", true},
      {"HTTP Port", "0", true},      {"Skip Boards", "3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.text);
    // Loads the unedited parameters again for each case, so isChanged starts false and an accepted
    // number does not carry over to the next row.
    panel.propertyWidget()->setParams(panel.params());
    typeInto(treeOf(panel), c.row, c.text);
    const QString key = kvConfigPropertyWidget::keyFromTitle(c.row);
    const QParam edited = getParam(panel.propertyWidget()->editedParams(), key);
    EXPECT_EQ(panel.propertyWidget()->isChanged(), c.taken);
    // A refused entry leaves the old value 0 in the parameters, and the row shows 0 again instead
    // of the typed text.
    EXPECT_EQ(edited.value.toInt(), c.taken ? QString(c.text).toInt() : 0);
    EXPECT_EQ(treeOf(panel)->findLineEdit(c.row)->text(), c.taken ? QString(c.text) : QString("0"));
  }
}

TEST(ConfigPanel, LongNonAsciiLogNameSurvivesTheStore)
{
  Scratch s;
  // The prefix has 9 characters and each round adds 2, so the loop ends at 301 and the cut makes
  // it 300. In UTF-8 that is 736 bytes, so a limit counted in bytes would show up as well.
  QString name = "/var/log/";
  while (name.size() < 300) name += QString::fromUtf8("ü日");
  name.truncate(300);
  {
    QConfigToolWidget panel("settings", 0, nullptr);
    panel.show();
    QSettingsTreePathWidget* path = nullptr;
    for (auto* w : treeOf(panel)->findChildren<QSettingsTreePathWidget*>()) path = w;
    ASSERT_NE(path, nullptr);
    path->lineEdit()->setText(name);
    QTest::keyClick(path->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(panel.propertyWidget()->isChanged());
    clickButton(panel, "Close");  // apply, no reopen
    EXPECT_FALSE(panel.isVisible());
  }
  kvCFGClose(KV_CFG_SHARED, 0);  // read back from the file
  QConfigToolWidget again("settings", 0, nullptr);
  const QParam p = getParam(again.params(), "default-log-name");
  EXPECT_EQ(p.value.toString().size(), 300);
  EXPECT_EQ(p.value.toString(), name);
}

TEST(ConfigPanel, ChoicesWithoutAnEngineGoToTheStoreAndLeaveChangedAlone)
{
  Scratch s;
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.show();
  QSettingsTreeWidget* tree = treeOf(panel);
  tree->findComboBox("Superimpose Type")->setCurrentText("Film Style");
  // Read without Accept or Close: these two choices are stored as soon as they are selected.
  EXPECT_EQ(storedDword("XJQ\\Advanced\\DevIO", "SuperimposeType"), 1u);
  tree->findComboBox("De Interlace Type")->setCurrentText("Yadif");
  EXPECT_EQ(storedDword("XJQ\\Advanced\\VGA", "DeInterlaceType"), 8u);
  tree->findComboBox("Color Space")->setCurrentText("BT 2020 Full");
  EXPECT_EQ(getParam(panel.propertyWidget()->editedParams(), "Color Space").key, QString("1073741840"));
  // With no engine there is no media to reopen, so the choices leave the flag alone.
  // ColourCodesReachTheBoard shows the other case, where a choice with an open engine sets it.
  EXPECT_FALSE(panel.propertyWidget()->isChanged());
  // SD aspect goes to the application settings at once.
  ASSERT_NE(tree->findCheckBox("SD Aspect Ratio 16:9"), nullptr);
  tree->findCheckBox("SD Aspect Ratio 16:9")->click();
  EXPECT_EQ(QSettings("Corvane", "lumrix").value("SDAspectRatio16by9").toInt(), 1);
  EXPECT_TRUE(panel.propertyWidget()->isChanged());
  // Close applies: the colour code and the aspect reach their stores.
  panel.onCancel();
  QSettings settings("Corvane", "lumrix");
  EXPECT_EQ(settings.value("settings/Color Space").toLongLong(), 0x40000010LL);
  // The shared store is checked only after onCancel, while the application settings already held
  // the new aspect right after the click.
  EXPECT_EQ(storedDword("XJQ\\Config", "SDAspectRatio16by9"), 1u);
  // This row was not edited in the test, yet its value must be in the settings too.
  EXPECT_TRUE(settings.contains("CheckForUpdatesOnStartup"));
}

TEST(ConfigPropertyWidget, BuildingSendsNothingAndAnEmptyListGivesAnEmptyTree)
{
  uitest::app();
  kvConfigPropertyWidget w;
  // B and C share code 2 on purpose. The first match is shown, and the key stays "2".
  QParam choice("Color Space", QVariant::fromValue(QConfigChoices{{"A", 1}, {"B", 2}, {"C", 2}}));
  choice.setText("64016");
  choice.key = "2";
  QParam flag("ignore-net", QVariant(true));
  w.setParams(QParamList{choice, flag});
  EXPECT_FALSE(w.isChanged());
  EXPECT_EQ(w.tree()->findComboBox("Color Space")->currentText(), QString("B"));
  EXPECT_TRUE(w.tree()->findCheckBox("Ignore Net")->isChecked());
  EXPECT_EQ(getParam(w.editedParams(), "Color Space").key, QString("2"));
  // Loaded over a filled tree, so the old rows have to go.
  w.setParams(QParamList());
  EXPECT_EQ(w.tree()->topLevelItemCount(), 0);
  EXPECT_FALSE(w.isChanged());
}

class ConfigPanelEngine : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The tools are checked first because clip() needs ffmpeg. ForceMem is stored here, before a
    // test opens the engine.
    LUMRIX_NEED_TOOLS("ffmpeg", "xmllint");
    s.forceMem();
    path = s.clip();
    ASSERT_FALSE(path.empty());
  }
  Scratch s;
  std::string path;
};

// With a clip open the button opens the dialog on the player; Cancel ends
// it. A board whose IP type is not the stored one is closed after the
// dialog and its media asked to be opened again (loadFile with its path);
// with the stored type the clip stays open.
TEST_F(ConfigPanelEngine, IpConfigOpensThePlayerDialog)
{
  for (bool storedType : {true, false}) {
    if (storedType) {
      uint32_t one = 1;
      kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Internal0\\IpConfig", "VideoType", &one, 1);
    } else {
      kvCFGDeleteValue(KV_CFG_SHARED, "XJQ\\Internal0\\IpConfig", "VideoType");
    }
    // Only the first round opens the clip. With the stored type it stays open, and the second
    // round uses it again after the value has been deleted.
    if (!g_previewEngine) {
      ASSERT_TRUE(s.open(path));
    }
    QConfigToolWidget panel("settings", 0, nullptr);
    QSignalSpy reopen(&panel, SIGNAL(loadFile(QString)));
    panel.show();
    const IpDialogSeen seen = openIpConfig(panel, "Cancel");
    EXPECT_EQ(seen.title, "IP Video Setup");
    EXPECT_TRUE(seen.playerMode);
    EXPECT_TRUE(seen.closed);
    EXPECT_FALSE(QIPVideoConfig::storeMode());
    if (storedType) {
      EXPECT_NE(g_previewEngine, nullptr);
      EXPECT_EQ(reopen.count(), 0);
    } else {
      EXPECT_EQ(g_previewEngine, nullptr);
      ASSERT_EQ(reopen.count(), 1);
      EXPECT_EQ(reopen.at(0).at(0).toString().toStdString(), path);
    }
  }
}

TEST_F(ConfigPanelEngine, ConstructionReadsTheEngineWithoutChangingIt)
{
  uint32_t one = 1;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "Superimpose", &one, 1);
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "SuperimposeType", &one, 1);
  ASSERT_TRUE(s.open(path));
  QConfigToolWidget panel("settings", 0, nullptr);
  EXPECT_TRUE(getParam(panel.params(), "superimpose").value.toBool());
  EXPECT_EQ(getParam(panel.params(), "Superimpose Type").key, QString("1"));
  // Asking is not telling: the board's switch is as it was.
  EXPECT_EQ(storedDword("XJQ\\Advanced\\DevIO", "Superimpose"), 1u);
  EXPECT_EQ(storedDword("XJQ\\Advanced\\DevIO", "SuperimposeType"), 1u);
  // The open kept the board's value too.
  uint32_t off = 0;
  // The switch is turned off between the two opens. If opening wrote back the 1 from before, the
  // last check would see it.
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\DevIO", "Superimpose", &off, 1);
  s.closeEngine();
  ASSERT_TRUE(s.open(path));
  EXPECT_EQ(storedDword("XJQ\\Advanced\\DevIO", "Superimpose"), 0u);
}

TEST_F(ConfigPanelEngine, SuperimposeRowSwitchesTheBoardAtOnce)
{
  ASSERT_TRUE(s.open(path));
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.show();
  treeOf(panel)->findCheckBox("Superimpose")->click();
  // No button is pressed in between, so the store shows what the click alone did.
  EXPECT_EQ(storedDword("XJQ\\Advanced\\DevIO", "Superimpose"), 1u);
  EXPECT_TRUE(panel.propertyWidget()->isChanged());
  treeOf(panel)->findComboBox("Superimpose Type")->setCurrentText("Film Style");
  EXPECT_EQ(storedDword("XJQ\\Advanced\\DevIO", "SuperimposeType"), 1u);
}

TEST_F(ConfigPanelEngine, PortAcceptedReopensTheMediaAndWritesTheStore)
{
  ASSERT_TRUE(s.open(path));
  // Moves off the start, so that position 0 after the reopen proves a fresh open and not a kept
  // place.
  ASSERT_EQ(KVPreview_Seek(g_previewEngine, 5), 5);
  QConfigToolWidget panel("settings", 0, nullptr);
  QStringList asked;
  int ndi = 0;
  // -2 remains if the slot does not run or its open fails, so neither can pass for position 0.
  int64_t positionAfter = -2;
  // Plays the main window's part. The lambda is called directly when the signal is emitted, so the
  // reopen is complete by the time clickButton returns.
  QObject::connect(&panel, &QConfigToolWidget::loadFile, [&](QString file) {
    asked << file;
    EXPECT_EQ(g_previewEngine, nullptr);  // closed before the reopen is asked for
    if (s.open(file.toStdString())) positionAfter = KVPreview_CurPosition(g_previewEngine, nullptr);
  });
  QObject::connect(&panel, &QConfigToolWidget::checkNDI, [&] { ++ndi; });
  panel.show();
  typeInto(treeOf(panel), "Port", "9000");
  clickButton(panel, "Accept");
  EXPECT_EQ(asked, QStringList{QString::fromStdString(path)});
  EXPECT_EQ(ndi, 1);
  EXPECT_EQ(s.opens, 2);
  EXPECT_EQ(positionAfter, 0);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(getParam(panel.params(), "port").value.toInt(), 9000);
  EXPECT_EQ(getMediaFile(), QString::fromStdString(path));
  // Reads the file itself and not the store's own functions, which could answer from memory. Each
  // part of a key path is a nested Key element. Error output is included, so a failed query shows
  // up in the comparison.
  const std::string x =
      run("xmllint --xpath 'string(/LumrixConfig/Key[@name=\"XJQ\"]/Key[@name=\"NetServer\"]/Value[@name=\"Port\"]/@value)' '" +
          s.storeFile() + "' 2>&1");
  EXPECT_EQ(x, "9000") << run("cat '" + s.storeFile() + "'");

  // Accept with nothing edited: no reopen, no search restart.
  panel.show();
  clickButton(panel, "Accept");
  EXPECT_EQ(s.opens, 2);
  EXPECT_EQ(ndi, 1);
  EXPECT_FALSE(panel.isVisible());
}

// Without a player the button opens the dialog on the store; Accept ends
// the dialog only, and the panel stays.
TEST(ConfigPanel, IpConfigOpensTheStoreDialog)
{
  Scratch s;
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.show();
  const IpDialogSeen seen = openIpConfig(panel, "Accept");
  EXPECT_EQ(seen.title, "IP Video Setup");
  EXPECT_FALSE(seen.playerMode);
  EXPECT_TRUE(seen.closed);
  EXPECT_TRUE(QIPVideoConfig::storeMode());
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ConfigPanel, ButtonsAboveTheTreeWithoutOverlap)
{
  Scratch s;
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.resize(540, 600);
  panel.show();
  QApplication::processEvents();
  QPushButton* ip = nullptr;
  QPushButton* accept = nullptr;
  QPushButton* close = nullptr;
  for (QPushButton* b : panel.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (b->text() == "IP Config") ip = b;
    if (b->text() == "Accept") accept = b;
    if (b->text() == "Close") close = b;
  }
  ASSERT_TRUE(ip && accept && close);
  const int w = panel.width();
  // With a width of 540, "Close" starts at 458 and "Accept" covers 376 to 455, which leaves 2
  // pixels between them. The buttons end at 30, and the property widget begins at 32.
  EXPECT_EQ(ip->geometry(), QRect(2, 2, 80, 28));
  EXPECT_EQ(close->geometry(), QRect(w - 82, 2, 80, 28));
  EXPECT_EQ(accept->geometry(), QRect(w - 164, 2, 80, 28));
  EXPECT_EQ(panel.propertyWidget()->geometry(), QRect(0, 32, w, panel.height() - 32));
  EXPECT_FALSE(accept->geometry().intersects(close->geometry()));
  EXPECT_FALSE(ip->geometry().intersects(accept->geometry()));
  const QImage shot = panel.grab().toImage();
  // Equal only at a device pixel ratio of 1, since grab() returns an image in device pixels.
  EXPECT_EQ(shot.size(), panel.size());
  // The tree paints its rows: the area under the buttons is not one colour.
  const QImage tree = shot.copy(0, 40, w, 200);
  const QRgb first = tree.pixel(0, 0);
  bool varied = false;
  // Samples every third pixel in both directions and stops at the first one that differs from the
  // corner.
  for (int y = 0; y < tree.height() && !varied; y += 3)
    for (int x = 0; x < tree.width() && !varied; x += 3) varied = tree.pixel(x, y) != first;
  EXPECT_TRUE(varied);
  if (const char* dir = getenv("LUMRIX_SHOT_DIR")) shot.save(QString::fromLocal8Bit(dir) + "/configpanel.png");
}

// Escape in the panel closes it as Close does (edits not applied); the
// main window, which quits on Escape and Return, gets neither.
TEST(ConfigPanel, EscapeClosesThePanelNotTheApplication)
{
  Scratch s;
  // Declared before the panel so that it outlives it.
  KeyOwner window;
  QConfigToolWidget panel("settings", 0, &window);
  panel.show();
  QSettingsTreeLineEdit* skip = treeOf(panel)->findLineEdit("Skip Boards");
  ASSERT_NE(skip, nullptr);
  skip->lineEdit()->setFocus();
  QTest::keyClick(skip->lineEdit(), Qt::Key_Return);
  QTest::keyClick(skip->lineEdit(), Qt::Key_Escape);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(window.keys.contains(Qt::Key_Escape));
  EXPECT_FALSE(window.keys.contains(Qt::Key_Return));
}

TEST_F(ConfigPanelEngine, ColourCodesReachTheBoard)
{
  {
    // Stored before the open and before the panel is built, so both start from these codes.
    QSettings settings("Corvane", "lumrix");
    settings.setValue("settings/Color Space", 0x40000010);
    settings.setValue("settings/Color Transfer", 0x4000);
  }
  ASSERT_TRUE(s.open(path));
  QConfigToolWidget panel("settings", 0, nullptr);
  panel.updateColorSettings();
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 64016);
  mcmdSetMode(nullptr, &cmd);
  // The reply holds the colour space in value and end, and the transfer in start.
  EXPECT_EQ((uint32_t)cmd.value, 0x40000010u);
  EXPECT_EQ(cmd.start, 0x4000);
  EXPECT_EQ((uint32_t)cmd.end, 0x40000010u);
  // A choice made in the panel goes to the board at once and asks for a reopen.
  panel.show();
  treeOf(panel)->findComboBox("Color Space")->setCurrentText("Rec 709 SMPTE");
  // The reply was written into cmd, so the request is built again before the second read.
  mcmdBuildGetItem(&cmd, 64016);
  mcmdSetMode(nullptr, &cmd);
  EXPECT_EQ(cmd.value, 8);
  EXPECT_EQ(cmd.end, 8);
  // Changing the colour space must not touch the transfer.
  EXPECT_EQ(cmd.start, 0x4000);
  EXPECT_TRUE(panel.propertyWidget()->isChanged());
}

TEST(ConfigPropertyDialog, AcceptSetsTheResultAndClosingReleasesTheTree)
{
  uitest::app();
  QParam flag("ignore-net", QVariant(false));
  // A new dialog for each button, because closing it gives up its tree.
  for (const char* button : {"Accept", "Close"}) {
    SCOPED_TRACE(button);
    kvConfigPropertyDialog dialog(QParamList{flag});
    dialog.show();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(dialog.size(), QSize(400, 400));
    ASSERT_NE(dialog.widget()->tree(), nullptr);
    EXPECT_EQ(dialog.widget()->geometry(), QRect(0, 0, 400, 376));
    QPushButton* b = nullptr;
    for (QPushButton* p : dialog.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
      if (p->text() == button) b = p;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->geometry().y(), 377);
    QTest::mouseClick(b, Qt::LeftButton);
    // Only "Accept" sets 1. "Close" leaves the initial 0, which is how a caller tells the two
    // apart.
    EXPECT_EQ(dialog.result(), QString(button) == "Accept" ? 1 : 0);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.widget()->tree(), nullptr);
  }
}
