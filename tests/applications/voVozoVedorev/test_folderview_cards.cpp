// The folder view on a P2 card, on the recent list, and on a folder where
// a recording is still being written.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <set>
#include <string>

#include <QApplication>
#include <QSettings>

#include "browserfixtures.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "maskoverlay.h"
#include "qtwait.h"
#include "viewrig.h"

namespace {

using browsertest::folder;
using browsertest::place;
using lumrixtest::waitPumping;

std::set<std::string> filesUnder(const std::string& dir)
{
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.insert(e.path().string());
  return out;
}

// A P2 card made by ffmpeg: OP-Atom clips, their clip XML and BMP icons.
TEST(FolderViewCards, AP2CardShowsItsClipsWithTheirIconsAndStaysUntouched)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string card = folder("p2card");
  namespace fs = std::filesystem;
  for (const char* sub : {"CLIP", "VIDEO", "ICON", "AUDIO"}) fs::create_directories(card + "/CONTENTS/" + sub);
  const std::string clip = browsertest::shared(
      "opatom.mxf", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 25 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -f mxf_opatom");
  const std::string icon = browsertest::shared("icon.bmp", "-f lavfi -i color=c=red:size=80x44 -frames:v 1 -update 1");
  for (const char* id : {"0001AB", "0002CD"}) {
    ASSERT_TRUE(place(clip, card + "/CONTENTS/VIDEO", std::string(id) + ".MXF"));
    ASSERT_TRUE(place(icon, card + "/CONTENTS/ICON", std::string(id) + ".BMP"));
    browsertest::touch(card + "/CONTENTS/CLIP/" + id + ".XML", "<P2Main/>\n");
  }
  const std::set<std::string> before = filesUnder(card);
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(card));
  EXPECT_EQ(rig.view->path().toStdString(), card + "/CONTENTS/VIDEO/");
  EXPECT_EQ(rig.names(), QStringList({"..", "0001AB.MXF", "0002CD.MXF"}));
  for (const char* id : {"0001AB", "0002CD"}) {
    SCOPED_TRACE(id);
    QMediaFileItem* t = rig.tileNamed(QString(id) + ".MXF");
    ASSERT_NE(t, nullptr);
    // The card's icon is the tile's picture (red), read at once.
    ASSERT_TRUE(t->metaData()->thumbnail());
    EXPECT_EQ(t->metaData()->previewFile().toStdString(), card + "/CONTENTS/ICON/" + id + ".BMP");
    const QImage th = t->metaData()->thumbnail()->toImage();
    EXPECT_GT(qRed(th.pixel(th.width() / 2, th.height() / 2)), 200);
    EXPECT_TRUE(waitPumping([&] { return t->metaData()->hasHandle(); }));
  }
  // Hovering reads frames, never writes: the card holds what it held.
  QMediaFileItem* t = rig.tileNamed("0001AB.MXF");
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(t, &enter);
  const int before2 = rig.pictures;
  rig.scanner.previewRequest(t->row(), t->column(), 10, 128, t->metaData());
  ASSERT_TRUE(waitPumping([&] { return rig.pictures > before2; }));
  rig.stop();
  EXPECT_EQ(filesUnder(card), before);
}

TEST(FolderViewCards, RemovingTheSecondOfFourRecentEntriesRenumbersTheRest)
{
  LUMRIX_NEED_TOOLS("python3");
  browsertest::app();
  const std::string d = folder("recent");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(d + "/config"));
  const QStringList files = {"a.mxf", "b.mxf", "c.mxf", "d.mxf"};
  {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("voVozoVedorev"));
    s.beginGroup(QStringLiteral("recent"));
    for (int i = 0; i < files.size(); ++i) {
      browsertest::touch(d + "/" + files[i].toStdString(), "x");
      s.setValue(QString::asprintf("%03i", i), QString::fromStdString(d + "/") + files[i]);
    }
    s.endGroup();
  }
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QStringLiteral("Recent"));
  EXPECT_EQ(rig.names(), files);
  EXPECT_EQ(rig.view->columns(), 1);
  QMediaFileItem* b = rig.tileNamed("b.mxf");
  ASSERT_NE(b, nullptr);
  rig.view->onRemove(b->row(), b->column());
  QApplication::processEvents();
  EXPECT_EQ(rig.names(), QStringList({"a.mxf", "c.mxf", "d.mxf"}));
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("voVozoVedorev"));
  s.beginGroup(QStringLiteral("recent"));
  EXPECT_EQ(s.childKeys(), QStringList({"000", "001", "002"}));
  EXPECT_EQ(s.value("001").toString().toStdString(), d + "/c.mxf");
  EXPECT_EQ(s.value("002").toString().toStdString(), d + "/d.mxf");
  s.endGroup();
  const std::string conf = lumrixtest::slurp(d + "/config/Corvane/voVozoVedorev.conf");
  EXPECT_EQ(conf.find("003="), std::string::npos) << conf;
  EXPECT_EQ(conf.find("b.mxf"), std::string::npos) << conf;
  // Other programs read the store as a plain INI file: python's reader
  // sees the same three keys in order, and nothing of the removed entry.
  const std::string reader = d + "/read_recent.py";
  ASSERT_TRUE(browsertest::touch(reader, "import configparser, sys\n"
                                         "c = configparser.ConfigParser(interpolation=None)\n"
                                         "c.read(sys.argv[1])\n"
                                         "for k in c['recent']: print(k + '=' + c['recent'][k])\n"));
  EXPECT_EQ(lumrixtest::run("python3 '" + reader + "' '" + d + "/config/Corvane/voVozoVedorev.conf' 2>&1"),
            "000=" + d + "/a.mxf\n001=" + d + "/c.mxf\n002=" + d + "/d.mxf");
}

// A recording ffmpeg still writes waits for its open; the clips beside it
// get their pictures meanwhile, and it gets its own once finished.
TEST(FolderViewCards, AClipStillBeingWrittenWaitsWhileTheOthersFill)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string d = folder("growing");
  const std::string src = browsertest::shared("short.mxf", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 50 -c:v mpeg2video -q:v 6");
  for (const char* n : {"a.mxf", "b.mxf", "c.mxf"}) ASSERT_TRUE(place(src, d, n));
  const std::string pidFile = d + "/../growing.pid";
  ASSERT_EQ(system(("ffmpeg -v error -y -re -f lavfi -i testsrc2=size=160x90:rate=25 -t 6 -c:v mpeg2video '" + d +
                    "/rec.mxf' </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile + "'")
                       .c_str()),
            0);
  const int pid = atoi(lumrixtest::slurp(pidFile).c_str());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitPumping([&] { return std::filesystem::exists(d + "/rec.mxf"); }));
  auto writing = [pid] { return kill(pid, 0) == 0 && std::filesystem::exists("/proc/" + std::to_string(pid)); };
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(d));
  ASSERT_TRUE(waitPumping([&] {
    for (const char* n : {"a.mxf", "b.mxf", "c.mxf"}) {
      QMediaFileItem* t = rig.tileNamed(n);
      if (!t || !t->metaData()->hasHandle() || !std::filesystem::exists(d + "/" + QFileInfo(n).completeBaseName().toStdString() + ".picon.jpg"))
        return false;
    }
    return true;
  }));
  QMediaFileItem* rec = rig.tileNamed("rec.mxf");
  ASSERT_NE(rec, nullptr);
  // Whether ffmpeg still holds the file open: its process outlives the
  // file's close by a moment, which a loaded machine stretches.
  auto holdsFile = [pid] {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec).filename() == "rec.mxf") return true;
    return false;
  };
  // Read in this order, a handle seen while the file is still held was
  // taken while ffmpeg wrote it.
  const bool opened = rec->metaData()->hasHandle();
  if (holdsFile()) {
    EXPECT_FALSE(opened) << "opened while ffmpeg still writes";
  }
  ASSERT_TRUE(waitPumping([&] { return !writing(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(waitPumping([&] {
    QMediaFileItem* t = rig.tileNamed("rec.mxf");
    return t && t->metaData()->hasHandle() && std::filesystem::exists(d + "/rec.picon.jpg");
  }));
  const std::string frames = lumrixtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" + d + "/rec.mxf'");
  EXPECT_EQ(rig.tileNamed("rec.mxf")->metaData()->videoFrames(), (uint32_t)atoi(frames.c_str()));
}


// The card seen from its parent: one tile for the card, its clips stepped
// through the overlay's buttons and listed in its menu.
TEST(FolderViewCards, ACardTileStepsThroughItsClips)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string parent = folder("p2parent");
  const std::string card = parent + "/CARD";
  namespace fs = std::filesystem;
  for (const char* sub : {"CLIP", "VIDEO", "ICON"}) fs::create_directories(card + "/CONTENTS/" + sub);
  const std::string clip = browsertest::shared(
      "opatom.mxf", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 25 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -f mxf_opatom");
  const std::string icon = browsertest::shared("icon.bmp", "-f lavfi -i color=c=red:size=80x44 -frames:v 1 -update 1");
  for (const char* id : {"0001AB", "0002CD", "0003EF"}) {
    ASSERT_TRUE(place(clip, card + "/CONTENTS/VIDEO", std::string(id) + ".MXF"));
    ASSERT_TRUE(place(icon, card + "/CONTENTS/ICON", std::string(id) + ".BMP"));
    browsertest::touch(card + "/CONTENTS/CLIP/" + id + ".XML", "<P2Main/>\n");
  }
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(parent));
  QMediaFileItem* t = rig.tileNamed("CARD");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->isMediaFolder());
  EXPECT_EQ(t->metaData()->label(), "Panasonic P2 Atom");
  EXPECT_EQ(t->metaData()->fileCount(), 3);
  // The first clip's icon arrived: the overlay shows it with its buttons.
  ASSERT_TRUE(t->overlay()->isVisible());
  EXPECT_TRUE(t->overlay()->buttonsShown());
  EXPECT_EQ(t->overlay()->count(), 3);
  EXPECT_EQ(t->currentFile().toStdString(), card + "/CONTENTS/VIDEO/0001AB.MXF");
  t->onNext();
  EXPECT_EQ(t->overlay()->current(), 1);
  EXPECT_EQ(t->currentFile().toStdString(), card + "/CONTENTS/VIDEO/0002CD.MXF");
  t->onPrev();
  t->onPrev();
  EXPECT_EQ(t->overlay()->current(), 2);
  EXPECT_EQ(t->currentFile().toStdString(), card + "/CONTENTS/VIDEO/0003EF.MXF");
  t->onNext();
  EXPECT_EQ(t->overlay()->current(), 0);
  // The stepped-to clip is opened for the tile.
  ASSERT_TRUE(waitPumping([&] { return t->metaData()->hasHandle(); }));
  // Double click: a card of several clips is entered.
  rig.view->onCellDoubleClicked(t->row(), t->column());
  EXPECT_EQ(rig.folders.last().toStdString(), card);
}

} // namespace
