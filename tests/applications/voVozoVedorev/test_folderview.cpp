// The folder view with its tiles, wired to the real opener, scanner and
// media host as the browser window wires them (offscreen): the tiles a
// folder shows, the change watch, hover frames against ffmpeg's, and a
// view rebuilt while a tile handles the pointer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QApplication>
#include <QMouseEvent>

#include "browserfixtures.h"
#include "clipcore.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "maskoverlay.h"
#include "qtwait.h"
#include "viewrig.h"

namespace {

using browsertest::folder;
using browsertest::place;
using lumrixtest::waitPumping;

// Returns the average PSNR in dB between the image and frame n of the clip, or -1 if the image
// can't be saved or ffmpeg prints no average, which fails a minimum check. The psnr filter needs
// inputs of equal size, so the image must have the clip's own dimensions.
double psnrOfFrame(const QImage& img, const std::string& clip, int n)
{
  const std::string png = browsertest::scratch() + "/hover_" + std::to_string(n) + ".png";
  if (!img.save(QString::fromStdString(png), "PNG")) return -1;
  // Both inputs are brought to yuv420p before the comparison. The result is a log line at info
  // level on stderr, hence "-v info" and the redirect.
  const std::string out = lumrixtest::run(
      "ffmpeg -v info -nostats -i '" + png + "' -i '" + clip + "' -filter_complex \"[1:v]select=eq(n\\," + std::to_string(n) +
      "),format=yuv420p[r];[0:v]scale=out_color_matrix=bt601:out_range=tv,format=yuv420p[p];[p][r]psnr\" -frames:v 1 "
      "-f null - 2>&1");
  const size_t at = out.find("average:");
  // The 8 skips the length of "average:".
  return at == std::string::npos ? -1 : atof(out.c_str() + at + 8);
}

// Delivers the move straight to the widget and returns once it is handled; the real cursor stays
// put. Without buttons it is a hover, with the left button held it is a drag.
void moveTo(QWidget* w, QPoint at, Qt::MouseButtons buttons = Qt::NoButton)
{
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

TEST(FolderView, ShowsTheFolderAndFollowsClipsThatComeAndGo)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string d = folder("watch");
  const std::string clip = browsertest::shared("short.mxf", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 50 -c:v mpeg2video -q:v 6");
  ASSERT_TRUE(place(clip, d, "a.mxf"));
  browsertest::touch(d + "/a.xml", "<clip/>\n");
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(d));
  // The a.xml beside the clip gets no tile of its own.
  EXPECT_EQ(rig.names(), QStringList({"..", "a.mxf"}));
  EXPECT_EQ(rig.view->watchedFolders(), QStringList({QString::fromStdString(d)}));
  QMediaFileItem* a = rig.tileNamed("a.mxf");
  ASSERT_NE(a, nullptr);
  // Everything the first scan produces has to be there before the checks below, or a late picture
  // or open could be mistaken for a rebuild.
  ASSERT_TRUE(waitPumping([&] { return a->metaData() && a->metaData()->thumbnail() && a->metaData()->hasHandle() &&
                                       std::filesystem::exists(d + "/a.picon.jpg") && rig.pictures > 0; }));
  // The scanner's new picon rebuilt nothing: the same tile, one open.
  lumrixtest::pump(300);
  EXPECT_EQ(rig.tileNamed("a.mxf"), a);
  EXPECT_EQ(rig.opens, 1);

  ASSERT_EQ(system(("cp '" + d + "/a.mxf' '" + d + "/b.mxf'").c_str()), 0);
  ASSERT_TRUE(waitPumping([&] { return rig.tileNamed("b.mxf") != nullptr; }));
  EXPECT_EQ(rig.names(), QStringList({"..", "a.mxf", "b.mxf"}));
  // Tiles are looked up by name after a change, since a rebuilt view may have replaced the earlier
  // ones.
  QMediaFileItem* b = rig.tileNamed("b.mxf");
  ASSERT_TRUE(waitPumping([&] { return b->metaData() && b->metaData()->hasHandle() && std::filesystem::exists(d + "/b.picon.jpg"); }));
  // Removes the clip alone; the picon awaited above must not show as a tile afterwards.
  ASSERT_EQ(system(("rm '" + d + "/b.mxf'").c_str()), 0);
  ASSERT_TRUE(waitPumping([&] { return rig.tileNamed("b.mxf") == nullptr && rig.tileNamed("a.mxf") != nullptr; }));
  EXPECT_EQ(rig.names(), QStringList({"..", "a.mxf"}));

  // Stopped, every handle is closed.
  rig.stop();
  EXPECT_EQ(mfOpenHandles(), 0u);
}

TEST(FolderView, AHoverAtHalfTheThumbnailShowsTheMiddleFrame)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string d = folder("hover");
  ASSERT_TRUE(place(browsertest::clipMxf(), d, "clip.mxf"));
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(d));
  QMediaFileItem* t = rig.tileNamed("clip.mxf");
  ASSERT_NE(t, nullptr);
  // Waits until the scan has finished, so that a picture counted after the hover comes from the
  // hover.
  ASSERT_TRUE(waitPumping([&] {
    return t->metaData()->hasHandle() && t->metaData()->thumbnail() && t->metaData()->thumbnail()->height() == 72 &&
           std::filesystem::exists(d + "/clip.picon.jpg");
  }));
  const int tw = t->metaData()->thumbnail()->width();
  EXPECT_EQ(tw, 128);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(t, &enter);
  // Taken after the enter event and before the move, so the wait below needs a picture that
  // arrived since.
  const int before = rig.pictures;
  const QRect target = t->thumbnailTarget();
  moveTo(t, QPoint(target.left() + tw / 2, target.center().y()));
  ASSERT_TRUE(waitPumping([&] { return rig.pictures > before && t->metaData()->icon() && t->metaData()->icon()->width() == 320; }));
  // pos 64 of 128 over 1280 frames: frame 640.
  EXPECT_GE(psnrOfFrame(t->metaData()->icon()->toImage(), d + "/clip.mxf", 640), 35.0);
}

// A drag starting on a tile lets pending events run; one of them rebuilds
// the view. The tile the pointer is on is released, not deleted under it.
TEST(FolderView, ARebuildWhileATileHandlesThePointerLeavesItSafe)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string d = folder("drag");
  ASSERT_TRUE(place(browsertest::shared("short.mxf", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 50 -c:v mpeg2video -q:v 6"), d,
                    "a.mxf"));
  browsertest::ViewRig rig;
  rig.view->setDragEnabled(true);
  rig.show();
  rig.showFolder(QString::fromStdString(d));
  // A QPointer turns null when its object is deleted, which lets the test tell a released tile
  // from a deleted one.
  QPointer<QMediaFileItem> t = rig.tileNamed("a.mxf");
  ASSERT_TRUE(t);
  ASSERT_TRUE(waitPumping([&] { return t->metaData()->thumbnail() && t->metaData()->thumbnail()->height() == 72; }));
  // The queued call doesn't rebuild inside the signal; it waits for the event loop, which here
  // runs while the tile is still handling the move.
  QObject::connect(rig.view, &QMediaFileSelect::showConversions, rig.view,
                   [&] { QMetaObject::invokeMethod(rig.view, "onResetPath", Qt::QueuedConnection); });
  QMouseEvent press(QEvent::MouseButtonPress, QPoint(70, 60), t->mapToGlobal(QPoint(70, 60)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(t, &press);
  moveTo(t, QPoint(82, 60), Qt::LeftButton);  // 12 pixels: a drag starts
  // The old tile still exists (released, empty) until the loop deletes it.
  ASSERT_TRUE(t);
  // No events are pumped between the move and this check, so an invalid tile shows that the
  // rebuild ran inside the tile's own mouse handling.
  EXPECT_FALSE(t->isValid());
  // Deletion of the old tile and the arrival of a new one for the same clip are awaited together.
  ASSERT_TRUE(waitPumping([&] { return !t && rig.tileNamed("a.mxf") != nullptr; }));
}

TEST(FolderView, ColumnsFollowTheWidth)
{
  browsertest::app();
  const std::string d = folder("columns");
  for (int i = 0; i < 7; ++i) browsertest::touch(d + "/n" + std::to_string(i) + ".txt", "x");
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(d));
  struct Case {
    int width, columns;
  } cases[] = {{148 * 15 + 60, 15}, {148 * 2, 2}, {148 * 20, 16}, {148 * 4 + 10, 4}};
  for (const Case& c : cases) {
    rig.view->QWidget::resize(c.width, 500);
    QApplication::processEvents();
    EXPECT_EQ(rig.view->columns(), c.columns) << c.width;
    // Seven files and ".." make eight tiles, whatever the number of columns.
    EXPECT_EQ(rig.names().size(), 8);
  }
}

TEST(FolderView, MaskRegionAndCounter)
{
  browsertest::app();
  QPixmap flat(20, 10);
  flat.fill(QColor(40, 40, 40));
  // Start values that no pixel can have: a flat picture must leave x as it was.
  int x = -1, y = -1;
  EXPECT_TRUE(maskRegion(flat, &x, &y).isEmpty());
  EXPECT_EQ(x, -1);
  QImage img(20, 10, QImage::Format_RGB32);
  img.fill(qRgb(40, 40, 40));
  img.setPixel(3, 5, qRgb(40 + 27, 40, 40));  // 9 on average: background
  img.setPixel(7, 2, qRgb(40 + 30, 40, 40));  // 10: drawn
  img.setPixel(7, 8, qRgb(200, 200, 200));
  const QRegion r = maskRegion(QPixmap::fromImage(img), &x, &y);
  // The pixel at (3, 5) would give x = 3 if it counted as drawn, so 7 confirms that it was taken
  // as background.
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 2);
  EXPECT_FALSE(r.contains(QPoint(3, 5)));
  EXPECT_TRUE(r.contains(QPoint(7, 2)));
  EXPECT_TRUE(r.contains(QPoint(7, 8)));
  EXPECT_EQ(IconProxyStyle().pixelMetric(QStyle::PM_SmallIconSize), 48);
}


// The mixed folder through the view: its tiles, each picture arriving.
// BROWSER_GRAB names a PNG to save the view into (run under a real X
// server to look at it).
TEST(FolderView, TheMixedFolderShowsItsTilesWithPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string d = folder("look");
  ASSERT_TRUE(place(browsertest::clipMxf(), d, "clip.mxf"));
  browsertest::touch(d + "/clip.qc.db");
  browsertest::touch(d + "/clip.xml", "<clip/>\n");
  ASSERT_TRUE(place(browsertest::smallMov(), d, "a.b.mov"));
  ASSERT_TRUE(place(browsertest::smallMov(), d, "clip..mov"));
  ASSERT_TRUE(place(browsertest::picture("png"), d, "still.png"));
  ASSERT_TRUE(place(browsertest::picture("tga"), d, "still.tga"));
  // A hundred numbered stills must collapse into the single tile "frame_[*]".
  for (int i = 1; i <= 100; ++i) {
    char name[32];
    snprintf(name, sizeof name, "frame_%04d.tif", i);
    ASSERT_TRUE(place(browsertest::picture("tif"), d, name));
  }
  browsertest::touch(d + "/notes.txt", "notes\n");
  std::filesystem::create_directory(d + "/sub");
  std::filesystem::create_directory(d + "/proj.xml.d");
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(d));
  // Folders come before files, even one whose name contains ".xml". The clip's .qc.db and .xml
  // companions are not listed, while notes.txt is.
  EXPECT_EQ(rig.names(), QStringList({"..", "proj.xml.d", "sub", "a.b.mov", "clip..mov", "clip.mxf", "frame_[*]", "notes.txt",
                                      "still.png", "still.tga"}));
  // Every media tile gets its picture: a 72-high thumbnail.
  for (const char* n : {"a.b.mov", "clip..mov", "clip.mxf", "frame_[*]", "still.png", "still.tga"}) {
    SCOPED_TRACE(n);
    QMediaFileItem* t = rig.tileNamed(n);
    // A missing tile ends the test because it is dereferenced next; a missing picture is recorded
    // and the other tiles are still checked.
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(waitPumping([&] { return t->metaData()->thumbnail() && t->metaData()->thumbnail()->height() == 72; }));
  }
  if (const char* grab = getenv("BROWSER_GRAB")) {
    lumrixtest::pump(500);
    rig.grab().save(QString::fromLocal8Bit(grab));
    // Keeps the event loop running for that many milliseconds, so the window stays up to be looked
    // at. It has an effect only together with BROWSER_GRAB.
    if (const char* hold = getenv("BROWSER_HOLD_MS")) lumrixtest::pump(atoi(hold));
  }
}

} // namespace
