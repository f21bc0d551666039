// Smaller parts of the browser: the frame a hover position stands for, the
// roll-over button's opacity, and what activating each kind of tile asks.
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QKeyEvent>

#include "browserbuttons.h"
#include "browserfixtures.h"
#include "mediascanner.h"
#include "viewrig.h"

namespace {

TEST(BrowserParts, HoverPositionsChooseTheirFrames)
{
  struct Case {
    uint32_t length;
    long pos, max;
    uint32_t frame;
    long posAfter;
  } cases[] = {
      {1000, 50, 100, 500, 50},  // plain share
      {100, 3, 200, 1, 1},       // a scale finer than the clip: percent
      {1280, 64, 128, 640, 64},  // half the thumbnail
      {1280, 128, 128, 1279, 128},  // the right edge: the last frame
      {1280, 0, 128, 0, 0},      // the tile's own picture
      {1280, 10, 0, 0, 0},       // no scale: the tile's own picture
      {1280, 200, 128, 1279, 128},  // past the edge: clamped
      {1, 5, 10, 0, 50},
  };
  for (const Case& c : cases) {
    long pos = c.pos;
    EXPECT_EQ(QMediaScanner::frameFor(c.length, &pos, c.max), c.frame) << c.length << " " << c.pos << "/" << c.max;
    EXPECT_EQ(pos, c.posAfter) << c.length << " " << c.pos << "/" << c.max;
  }
}

TEST(BrowserParts, RollOverButtonOpacityShowsAndHidesIt)
{
  browsertest::app();
  QWidget parent;
  QRollOverButton b(&parent);
  parent.show();
  b.setOpacity(0.7);
  EXPECT_DOUBLE_EQ(b.opacity(), 0.4);
  EXPECT_TRUE(b.isVisible());
  b.setOpacity(-0.1);
  EXPECT_DOUBLE_EQ(b.opacity(), 0.0);
  EXPECT_FALSE(b.isVisible());
  EXPECT_TRUE(b.testAttribute(Qt::WA_TransparentForMouseEvents));
  QFolderButton empty;
  EXPECT_EQ(empty.picture(), nullptr);
}

TEST(BrowserParts, ActivatingEachKindOfTile)
{
  browsertest::app();
  const std::string d = browsertest::folder("activate");
  std::filesystem::create_directories(d + "/sub");
  browsertest::touch(d + "/a.mxf", "not media");
  browsertest::touch(d + "/notes.txt", "x");
  browsertest::touch(d + "/more.txt", "x");
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(d));
  ASSERT_EQ(rig.names(), QStringList({"..", "sub", "a.mxf", "more.txt", "notes.txt"}));
  auto activate = [&](const QString& name) {
    QMediaFileItem* t = rig.tileNamed(name);
    rig.view->setCurrentCell(t->row(), t->column());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(rig.view, &enter);
  };
  activate("..");
  activate("sub");
  EXPECT_EQ(rig.folders, QStringList({QFileInfo(QString::fromStdString(d)).absolutePath(), QString::fromStdString(d + "/sub")}));
  activate("a.mxf");
  activate("notes.txt");
  EXPECT_EQ(rig.activated, QStringList({QString::fromStdString(d + "/a.mxf"), QString::fromStdString(d + "/notes.txt")}));
  // An empty cell: nothing to select, and a double click asks with no path.
  const int cells = rig.view->rowCount() * rig.view->columnCount();
  ASSERT_GT(cells, 5);
  const int last = rig.view->rowCount() - 1, col = rig.view->columnCount() - 1;
  const int current = rig.view->currentRow() * 100 + rig.view->currentColumn();
  rig.view->onCellClicked(last, col);
  EXPECT_EQ(rig.view->currentRow() * 100 + rig.view->currentColumn(), current);
  rig.view->onCellDoubleClicked(last, col);
  EXPECT_EQ(rig.activated.last(), QString());
  // Ctrl+Up: the folder above.
  rig.folders.clear();
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::ControlModifier);
  QApplication::sendEvent(rig.view, &up);
  EXPECT_EQ(rig.folders, QStringList({QFileInfo(QString::fromStdString(d)).path()}));
}

} // namespace
