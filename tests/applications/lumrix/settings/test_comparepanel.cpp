// The compare panel in the main window's compare tool, over the real engine
// on ffmpeg clips (memory renderer): what the board offers and takes back,
// the stereo redirector it writes and reads, and the comparison tool it
// starts on the pair, whose database is checked against ffmpeg's own PSNR.
#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <system_error>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_ctrl_base/comparepanel/qsettingswidget.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/settings/qsettingstreeitems.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "shell/qcomparetoolwidget.h"
#include "settings_support.h"
#include "skips.h"
#include "toolrun.h"
#include "ui_support.h"

namespace {

std::wstring widen(const std::string& s)
{
  // The engine takes wide paths: UTF-8 decoded, as the window passes them.
  return QString::fromStdString(s).toStdWString();
}

std::string readText(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool haveTools() { return system("command -v ffmpeg >/dev/null && command -v xmllint >/dev/null") == 0; }

#define NEED_TOOLS()                                                           \
  do {                                                                         \
    if (!haveTools()) {                                                        \
      if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "ffmpeg and xmllint are needed"; \
      GTEST_SKIP() << "ffmpeg or xmllint not found";                           \
    }                                                                          \
  } while (0)

// Clips in a folder whose name is not ASCII, the store and log beside them,
// the memory renderer; the engine closed at the end.
struct Scratch {
  Scratch()
  {
    uitest::app();
    uitest::clearSettings();
    std::string d = "/tmp/lumrix-compare-XXXXXX";
    if (mkdtemp(d.data())) dir = d;
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_PROMPT_ANSWER", "Ok", 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
    media = dir + "/Prüfung ÄÖ";
    std::filesystem::create_directory(media);
  }
  ~Scratch()
  {
    closeEngine();
    setMediaFile(QString());
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string clip(const std::string& name, const std::string& source, int frames = 12)
  {
    const std::string path = media + "/" + name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + "=size=160x120:rate=25 -frames:v " +
                            std::to_string(frames) + " -pix_fmt yuv422p '" + path + "'";
    return system(cmd.c_str()) == 0 ? path : std::string();
  }
  // What the main window does: open, publish the handle and the path.
  bool open(const std::string& path)
  {
    closeEngine();
    KVPREVIEW e = nullptr;
    if (KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &e) != 0 || !e)
      return false;
    PreviewEngineSwap swap;
    *swap.handle() = e;
    setMediaFile(QString::fromStdString(path));
    return true;
  }
  void closeEngine()
  {
    KVPREVIEW e;
    {
      PreviewEngineSwap swap;
      e = *swap.handle();
      *swap.handle() = nullptr;
    }
    if (e) KVPreview_Close(e);
    setMediaFile(QString());
  }

  std::string dir, media;
};

int32_t boardValue(int32_t item, int32_t* start = nullptr, int32_t* end = nullptr)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = MCMDF_ITEM;
  c.item = item;
  KVPreview_SetMode(g_previewEngine, &c);
  if (start) *start = c.start;
  if (end) *end = c.end;
  return c.value;
}

// The panel as the main window holds it, shown.
struct Panel {
  KeyOwner window;
  QCompareToolWidget tool{"Compare", 0, &window};
  QSettingsWidget* s = tool.settings();
  QSettingsTreeWidget* tree = s->tree();
  Panel()
  {
    tool.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&tool, 2000));
  }
  void click(const char* row)
  {
    QSettingsTreeCheckBox* box = tree->findCheckBox(row);
    ASSERT_NE(box, nullptr) << row;
    box->setFocus();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }
  void type(const char* row, const QString& text)
  {
    QSettingsTreeLineEdit* e = tree->findLineEdit(row);
    ASSERT_NE(e, nullptr) << row;
    e->lineEdit()->setText(text);
    QTest::keyClick(e->lineEdit(), Qt::Key_Return);
  }
  void chooseOriginal(const std::string& path)
  {
    const auto paths = tree->findChildren<QSettingsTreePathWidget*>();
    ASSERT_EQ(paths.size(), 1); // the "Orig File" row's
    QSettingsTreePathWidget* w = paths.front();
    w->lineEdit()->setText(QString::fromStdString(path));
    QTest::keyClick(w->lineEdit(), Qt::Key_Return);
  }
};

TEST(ComparePanel, TheBoardOffersAllTwentyModesInOrder)
{
  NEED_TOOLS();
  Scratch s;
  const std::string clip = s.clip("clip.y4m", "testsrc2");
  ASSERT_TRUE(s.open(clip));
  Panel p;
  p.s->loadCompare();
  EXPECT_EQ(p.tree->itemValue("Comp File").toString().toStdString(), clip);
  // The button's text is whole.
  EXPECT_GE(p.s->launchButton()->width(), p.s->launchButton()->sizeHint().width());
  QComboBox* mode = p.tree->findComboBox("Mode");
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(mode->count(), 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(mode->itemText(i), kStereoModes[i].name);
    EXPECT_EQ(mode->itemData(i).toUInt(), kStereoModes[i].bit);
  }
  // The board's own mode (side by side) is the one selected, quietly.
  EXPECT_EQ(mode->currentData().toUInt(), 0x400u);
  EXPECT_EQ(boardValue(64256), 0x400);
  // Emptied and refilled: no report reaches the board.
  p.s->clear();
  EXPECT_EQ(boardValue(64256), 0x400);
  p.s->load3D();
  EXPECT_EQ(mode->count(), 20);
  EXPECT_EQ(p.tree->findComboBox("Wipe Type")->count(), 0);
}

TEST(ComparePanel, ModeMixAndGridReachTheBoard)
{
  NEED_TOOLS();
  Scratch s;
  ASSERT_TRUE(s.open(s.clip("clip.y4m", "testsrc2")));
  Panel p;
  p.s->loadCompare();
  p.click("Enable");
  QComboBox* mode = p.tree->findComboBox("Mode");
  mode->setCurrentIndex(mode->findText("Over under"));
  EXPECT_EQ(boardValue(64256), 0x200);
  p.tree->findSlider("Mix Value")->slider()->setValue(40);
  EXPECT_EQ(boardValue(64258), 26214);
  p.tree->findSlider("Mix Value")->slider()->setValue(50);
  EXPECT_EQ(boardValue(64258), 32767);
  p.type("Grid Pixel X", "12");
  p.type("Grid Percent", "7");
  int32_t x = 0, y = 0;
  EXPECT_EQ(boardValue(64262, &x, &y), 7000);
  EXPECT_EQ(x, 12);
  // Read back as the board holds them.
  p.s->load3D();
  EXPECT_EQ(mode->currentData().toUInt(), 0x200u);
  EXPECT_EQ(p.tree->findSlider("Mix Value")->value(), 49); // 32767 of 65536
  EXPECT_EQ(p.tree->itemValue("Grid Percent").toInt(), 7);
}

// Return commits a row and Escape hides the panel; the main window, which
// quits on both, never gets them.
TEST(ComparePanel, ReturnAndEscapeStayInThePanel)
{
  NEED_TOOLS();
  Scratch s;
  ASSERT_TRUE(s.open(s.clip("clip.y4m", "testsrc2")));
  Panel p;
  p.s->loadCompare();
  p.click("Enable");
  p.type("Grid Percent", "9");
  EXPECT_EQ(boardValue(64262), 9000);
  QTest::keyClick(p.tree->findLineEdit("Grid Percent")->lineEdit(), Qt::Key_Escape);
  EXPECT_FALSE(p.tool.isVisible());
  EXPECT_FALSE(p.window.keys.contains(Qt::Key_Return));
  EXPECT_FALSE(p.window.keys.contains(Qt::Key_Escape));
  // Other keys still reach the window (its transport keys work from here).
  p.tool.show();
  QTest::keyClick(&p.tool, Qt::Key_F5);
  EXPECT_TRUE(p.window.keys.contains(Qt::Key_F5));
}

TEST(ComparePanel, FlagRowsFollowTheirBoxesAndTheModeKeepsThem)
{
  NEED_TOOLS();
  Scratch s;
  ASSERT_TRUE(s.open(s.clip("clip.y4m", "testsrc2")));
  Panel p;
  p.s->loadCompare();
  p.click("Enable");
  p.click("Add Guide");
  EXPECT_EQ(boardValue(64256), int32_t(0x08000400u));
  // The mode list still shows the mode under the flag.
  p.s->load3D();
  EXPECT_EQ(p.tree->findComboBox("Mode")->currentData().toUInt(), 0x400u);
  EXPECT_TRUE(p.tree->itemValue("Add Guide").toBool());
  EXPECT_FALSE(p.tree->itemValue("Invert").toBool());
  // A box already checked that is checked again (the board lost the flag)
  // sets the flag, it does not flip it off.
  p.s->on3DConfigChanged(true, 0x08000000u);
  EXPECT_EQ(boardValue(64256), int32_t(0x08000400u));
  p.click("Add Guide");
  EXPECT_EQ(boardValue(64256), 0x400);
}

TEST(ComparePanel, EnableAndOriginalWriteTheRedirectorThatOpensAsThePair)
{
  NEED_TOOLS();
  Scratch s;
  const std::string clip = s.clip("clip.y4m", "testsrc2");
  const std::string orig = s.clip("orig.y4m", "testsrc");
  ASSERT_TRUE(s.open(clip));
  Panel p;
  QSignalSpy load(&p.tool, SIGNAL(loadFile(QString)));
  p.s->loadCompare();
  p.click("Enable");
  p.chooseOriginal(orig);
  const std::string kv3d = s.media + "/clip.kv3d";
  ASSERT_TRUE(std::filesystem::exists(kv3d));
  EXPECT_EQ(system(("xmllint --noout '" + kv3d + "'").c_str()), 0);
  ASSERT_EQ(load.count(), 1);
  EXPECT_EQ(load.at(0).at(0).toString().toStdString(), kv3d);
  // What the window then does: the pair opens as one media of both eyes.
  ASSERT_TRUE(s.open(kv3d));
  EXPECT_EQ(KVPreview_Duration(g_previewEngine), 12);
  p.s->loadCompare();
  EXPECT_EQ(p.s->pair().comparePath.toStdString(), clip);
  EXPECT_EQ(p.s->pair().originalPath.toStdString(), orig);
  // Unchecking goes back to the compare file alone.
  p.click("Enable");
  ASSERT_EQ(load.count(), 2);
  EXPECT_EQ(load.at(1).at(0).toString().toStdString(), clip);
}

TEST(ComparePanel, ANonExistentOriginalOpensNothing)
{
  NEED_TOOLS();
  Scratch s;
  ASSERT_TRUE(s.open(s.clip("clip.y4m", "testsrc2")));
  Panel p;
  QSignalSpy load(&p.tool, SIGNAL(loadFile(QString)));
  p.s->loadCompare();
  // Enable unchecked: nothing may be written, so nothing is opened.
  const std::string orig = s.clip("orig.y4m", "testsrc");
  p.chooseOriginal(orig);
  EXPECT_EQ(load.count(), 0);
  EXPECT_FALSE(std::filesystem::exists(s.media + "/clip.kv3d"));
}

TEST(ComparePanel, AHandWrittenNegativeOffsetReadsBack)
{
  NEED_TOOLS();
  Scratch s;
  const std::string clip = s.clip("clip.y4m", "testsrc2");
  const std::string orig = s.clip("orig.y4m", "testsrc");
  std::ofstream(s.media + "/clip.kv3d") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stereo>\n"
                                        << "  <File0><Dir>" << s.media << "/</Dir><Name>clip.y4m</Name>"
                                        << "<Offset>-12</Offset></File0>\n"
                                        << "  <File1><Dir>" << s.media << "/</Dir><Name>orig.y4m</Name>"
                                        << "<Offset>2500</Offset></File1>\n</Stereo>\n";
  ASSERT_TRUE(s.open(clip));
  Panel p;
  p.s->loadCompare();
  EXPECT_EQ(p.s->pair().compareOffset, -12);
  EXPECT_EQ(p.s->pair().originalOffset, 2500);
  EXPECT_EQ(p.s->pair().originalPath.toStdString(), orig);
  QDataSlider* comp = p.tree->findSlider("Comp Offset");
  QDataSlider* org = p.tree->findSlider("Orig Offset");
  EXPECT_EQ(comp->value(), -12);
  EXPECT_EQ(org->value(), 2500);
  EXPECT_EQ(org->maximum(), 2500);
  // A move keeps the wider range, and the offset above 1000 is stored.
  p.click("Enable");
  org->slider()->setValue(2400);
  EXPECT_EQ(org->maximum(), 2500);
  EXPECT_EQ(p.s->pair().originalOffset, 2400);
  EXPECT_NE(readText(s.media + "/clip.kv3d").find("<Offset>2400</Offset>"), std::string::npos);
}

TEST(ComparePanel, AFailedWriteKeepsTheOldRedirector)
{
  NEED_TOOLS();
  Scratch s;
  const std::string clip = s.clip("clip.y4m", "testsrc2");
  const std::string orig = s.clip("orig.y4m", "testsrc");
  ASSERT_TRUE(s.open(clip));
  Panel p;
  p.s->loadCompare();
  p.click("Enable");
  p.chooseOriginal(orig);
  const std::string kv3d = s.media + "/clip.kv3d";
  const std::string before = readText(kv3d);
  ASSERT_FALSE(before.empty());
  // Files may grow no larger than 64 bytes (even for root): the next write fails.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &tiny);
  p.tree->findSlider("Comp Offset")->slider()->setValue(7);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(readText(kv3d), before);
  EXPECT_EQ(system(("xmllint --noout '" + kv3d + "'").c_str()), 0);
  // Writes again once it can.
  p.tree->findSlider("Comp Offset")->slider()->setValue(8);
  EXPECT_NE(readText(kv3d).find("<Offset>8</Offset>"), std::string::npos);
}

#ifdef BRANALYZE_FOLDER
// The tool started as the button starts it, waited for here; its arguments
// kept.
struct ToolRun {
  QStringList args;
  int runs = 0;
  ToolRun()
  {
    QSettingsWidget::setToolFolder(BRANALYZE_FOLDER);
    QSettingsWidget::setStarter([this](const QString& program, const QStringList& a) {
      args = a;
      ++runs;
      return QProcess::execute(program, a) == 0;
    });
  }
  ~ToolRun()
  {
    QSettingsWidget::setStarter(nullptr);
    QSettingsWidget::setToolFolder(QString());
  }
};

std::string sql(const std::string& db, const std::string& query)
{
  std::string out;
  if (FILE* p = popen(("sqlite3 '" + db + "' \"" + query + "\"").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// ffmpeg's per-frame luma PSNR of compare against original (graph over [c]
// and [o]).
std::vector<double> ffmpegPsnr(const std::string& compare, const std::string& original, const std::string& pre)
{
  const std::string meta = compare + ".psnr.txt";
  const std::string cmd = "ffmpeg -v error -i '" + compare + "' -i '" + original + "' -lavfi \"[0:v]null[c];[1:v]" + pre +
                          "[o];[c][o]psnr=shortest=1,metadata=mode=print:file='" + meta + "'\" -f null -";
  std::vector<double> v;
  if (system(cmd.c_str()) != 0) return v;
  std::ifstream f(meta);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("lavfi.psnr.psnr.y=", 0) == 0) v.push_back(strtod(line.c_str() + 18, nullptr));
  return v;
}

struct LaunchCase {
  const char* name;
  int originalOffset;
  const char* pre; // ffmpeg's pairing of the original's frames
};
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class CompareLaunch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(CompareLaunch, TheToolWritesTheDatabaseWithFfmpegsPsnr)
{
  NEED_TOOLS();
  if (system("command -v sqlite3 >/dev/null") != 0) {
    if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "sqlite3 is needed";
    GTEST_SKIP() << "sqlite3 not found";
  }
  const LaunchCase& c = GetParam();
  Scratch s;
  const std::string orig = s.clip("orig.y4m", "testsrc2", 20);
  const std::string clip = s.media + "/clip.y4m";
  // The compare file: the original with noise, 20 frames.
  ASSERT_EQ(system(("ffmpeg -v error -y -i '" + orig + "' -vf noise=alls=12 -pix_fmt yuv422p '" + clip + "'").c_str()),
            0);
  ASSERT_TRUE(s.open(clip));
  ToolRun tool;
  Panel p;
  p.s->loadCompare();
  p.click("Enable");
  p.chooseOriginal(orig);
  if (c.originalOffset) p.tree->findSlider("Orig Offset")->slider()->setValue(c.originalOffset);
  p.click("PSNR");
  p.click("SSIM");
  const std::string kv3d = s.media + "/clip.kv3d";
  const std::string pairBefore = readText(kv3d);
  ASSERT_FALSE(pairBefore.empty());
  QTest::mouseClick(p.s->launchButton(), Qt::LeftButton);
  ASSERT_EQ(tool.runs, 1);
  // The pair stays as the user set it: reopened, the panel shows the same
  // files in the same rows, and a second launch compares the same way.
  EXPECT_EQ(readText(kv3d), pairBefore);
  ASSERT_TRUE(s.open(kv3d));
  p.s->loadCompare();
  EXPECT_EQ(p.s->pair().comparePath.toStdString(), clip);
  EXPECT_EQ(p.s->pair().originalPath.toStdString(), orig);
  EXPECT_EQ(p.s->pair().compareOffset, 0);
  EXPECT_EQ(p.s->pair().originalOffset, c.originalOffset);
  const QStringList first = tool.args;
  QTest::mouseClick(p.s->launchButton(), Qt::LeftButton);
  ASSERT_EQ(tool.runs, 2);
  EXPECT_EQ(tool.args, first);
  EXPECT_EQ(readText(kv3d), pairBefore);
  const std::string db = s.media + "/clip.qc.db";
  ASSERT_TRUE(std::filesystem::exists(db)) << tool.args.join(' ').toStdString();
  EXPECT_EQ(tool.args.at(0), "-a");
  EXPECT_EQ(tool.args.at(1).toStdString(), orig);
  EXPECT_EQ(tool.args.at(3).toStdString(), clip);
  const std::vector<double> want = ffmpegPsnr(clip, orig, c.pre);
  ASSERT_EQ(want.size(), size_t(20 - c.originalOffset));
  std::istringstream rows(sql(db, "SELECT PSNR_Y FROM qc_fr_data ORDER BY id"));
  std::vector<double> got;
  for (std::string line; std::getline(rows, line);) got.push_back(strtod(line.c_str(), nullptr));
  ASSERT_EQ(got.size(), want.size()) << tool.args.join(QLatin1Char(' ')).toStdString();
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "pair " << i;
  EXPECT_EQ(sql(db, "SELECT count(*) FROM qc_fr_data WHERE SSIM_Y > 0.1 AND SSIM_Y <= 1"),
            std::to_string(want.size()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Pairs, CompareLaunch,
                         ::testing::Values(LaunchCase{"no_offset", 0, "null"},
                                           LaunchCase{"original_offset_5", 5, "trim=start_frame=5,setpts=PTS-STARTPTS"}),
                         [](const ::testing::TestParamInfo<LaunchCase>& i) { return std::string(i.param.name); });

TEST(ComparePanel, LaunchWithoutOriginalOrMetricIsRefused)
{
  NEED_TOOLS();
  Scratch s;
  const std::string clip = s.clip("clip.y4m", "testsrc2");
  ASSERT_TRUE(s.open(clip));
  ToolRun tool;
  Panel p;
  p.s->loadCompare();
  p.click("Enable");
  QString why;
  EXPECT_TRUE(p.s->launchArguments(&why).isEmpty());
  EXPECT_EQ(why, "Original file is not specified");
  QTest::mouseClick(p.s->launchButton(), Qt::LeftButton); // answered Ok by the prompt layer
  EXPECT_EQ(tool.runs, 0);
  p.chooseOriginal(s.clip("orig.y4m", "testsrc"));
  EXPECT_TRUE(p.s->launchArguments(&why).isEmpty());
  EXPECT_EQ(why, "Please select at least one of PSNR, SSIM, MS-SSIM");
  p.click("MS-SSIM");
  const QStringList args = p.s->launchArguments(&why);
  ASSERT_EQ(args.size(), 8);
  EXPECT_EQ(args.mid(4).join(' ').toStdString(), "-o " + s.media + "/clip.qc.db -m 0");
}
#endif

} // namespace
