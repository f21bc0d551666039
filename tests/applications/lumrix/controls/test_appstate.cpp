// Application-wide state: the open file path, the line numbering of the
// open source, the active area, the web player export and the small
// object-tree helpers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "uitestenv.h"

namespace {

QByteArray readFile(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(AppState, OpenFilePathAndVersion)
{
  EXPECT_TRUE(getOpenFilePath().isEmpty());
  setOpenFilePath("/media/clip.mxf");
  EXPECT_EQ(getOpenFilePath(), QString("/media/clip.mxf"));
  setOpenFilePath(QString());
  EXPECT_TRUE(getOpenFilePath().isEmpty());
  EXPECT_TRUE(isQcBuild());
  EXPECT_TRUE(QRegularExpression("^v8\\.[0-9]+\\.[0-9]+$").match(appVersionString()).hasMatch())
      << appVersionString().toStdString();
}

TEST(AppState, ActiveAreaKeepsEachEdge)
{
  EXPECT_TRUE(getActiveArea().isNull());
  setActiveArea(10, 5, 3, 9); // left beyond right is kept as given
  const QRect r = getActiveArea();
  EXPECT_EQ(r.left(), 10);
  EXPECT_EQ(r.right(), 5);
  EXPECT_EQ(r.top(), 3);
  EXPECT_EQ(r.bottom(), 9);
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(AppState, LineNumberingFollowsTheEngineAndSurvivesItsClose)
{
  ASSERT_EQ(g_previewEngine, nullptr);
  EXPECT_FALSE(updateLineNumbering()); // no engine: unchanged
  EXPECT_EQ(getField1StartLine(), 0);
  EXPECT_EQ(getField2StartLine(), 0);
  EXPECT_FALSE(isLineNumberingInterlaced());
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, MCMD_ITEM_FIELD_LINES);
  const MEDIACMD before = cmd;
  EXPECT_EQ(mcmdSetMode(nullptr, &cmd), 0);
  EXPECT_EQ(memcmp(&cmd, &before, sizeof cmd), 0);

  if (!uitest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  uitest::Scratch s;
  ASSERT_TRUE(s.ok());
  const std::string clip = s.dir() + "/sd.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 2 -vf setfield=tff "
                    "-flags +ildct+ilme -pix_fmt yuv420p '" + clip + "'").c_str()),
            0);
  uint32_t one = 1;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  KVPREVIEW engine = nullptr;
  ASSERT_EQ(KVPreview_Open(widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine), 0);
  int32_t shown = -1;
  for (int i = 0; i < 2000 && shown < 0; ++i) {
    if (KVPreview_SourceMetaDataDWORD(engine, -20, &shown) != 0) shown = -1;
    if (shown < 0) QTest::qWait(10);
  }
  g_previewEngine = engine;
  updateLineNumbering();
  const int f1 = getField1StartLine(), f2 = getField2StartLine();
  const bool interlaced = isLineNumberingInterlaced();
  // What the engine answers for the source, unchanged when asked again.
  mcmdBuildGetItem(&cmd, MCMD_ITEM_FIELD_LINES);
  KVPreview_SetMode(engine, &cmd);
  EXPECT_EQ(f1, cmd.start);
  EXPECT_EQ(f2, cmd.end);
  EXPECT_EQ(interlaced, (cmd.videoMask & 0x100u) != 0);
  EXPECT_FALSE(updateLineNumbering());
  EXPECT_EQ(getFirstVideoLine(), std::min(f1, f2));
  EXPECT_EQ(getLastStartLine(), std::max(f1, f2));

  g_previewEngine = nullptr;
  KVPreview_Close(engine);
  EXPECT_FALSE(updateLineNumbering());
  EXPECT_EQ(getField1StartLine(), f1);
  EXPECT_EQ(getField2StartLine(), f2);
  EXPECT_EQ(isLineNumberingInterlaced(), interlaced);
}

TEST(AppState, WebPlayerExport)
{
  uitest::Scratch s;
  ASSERT_TRUE(s.ok());
  const QString report = s.qdir() + "/report";
  exportWebPlayer(report, 5);
  for (const char* f : {"css/wexlplayer5.css", "js/wexlplayer5.js", "images/play.svg", "images/pause.svg",
                        "images/step.svg"}) {
    const QByteArray got = readFile(report + "/" + f);
    EXPECT_FALSE(got.isEmpty()) << f;
    EXPECT_EQ(got, readFile(QString(":/wexlplayer5/") + f)) << f;
  }
  // The script is a player of its own: it builds on every .wexlplayer box.
  EXPECT_TRUE(readFile(report + "/js/wexlplayer5.js").contains(".wexlplayer[data-src]"));
  // A second export keeps what the report folder already holds.
  {
    QFile f(report + "/css/wexlplayer5.css");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << "exported files stay writable";
    f.write("mine");
  }
  exportWebPlayer(report, 5);
  EXPECT_EQ(readFile(report + "/css/wexlplayer5.css"), QByteArray("mine"));
  exportWebPlayer(s.qdir() + "/other", 4); // no such version: nothing
  EXPECT_FALSE(QDir(s.qdir() + "/other").exists());
}

TEST(AppState, ObjectTreeHelpers)
{
  uitest::AppFirst first;
  QWidget top;
  top.setGeometry(100, 50, 400, 300);
  QWidget* mid = new QWidget(&top);
  mid->setGeometry(10, 20, 200, 200);
  QWidget* leaf = new QWidget(mid);
  leaf->setGeometry(3, 4, 50, 50);
  QObject loose;
  EXPECT_EQ(rootObject(&top), &top);
  EXPECT_EQ(rootObject(leaf), &top);
  EXPECT_EQ(rootObject(&loose), &loose);
  QPoint p(-1, -1);
  accumulatedPosition(leaf, p);
  EXPECT_EQ(p, QPoint(113, 74));
}

} // namespace
