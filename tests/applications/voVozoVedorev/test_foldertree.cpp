// The drive tiles' folder trees: every folder, a drive root included, has
// the browser's folder picture; files keep the platform's icon and type.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTest>
#include <QTreeView>

#include "browserfixtures.h"
#include "browserpictures.h"
#include "foldertree.h"
#include "mediadriveitem.h"

namespace {

QImage imageOf(const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

TEST(FolderTree, FoldersGetTheFolderPictureFilesKeepTheirs)
{
  browsertest::app();
  const QString dir = QString::fromStdString(browsertest::scratch()) + "/tree";
  QDir().mkpath(dir + "/clips");
  QFile(dir + "/notes.txt").open(QIODevice::WriteOnly);
  kvIconProvider ours;
  QFileIconProvider plain;
  const QImage folder = browser::picture(":/images/folder32.png").toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(folder.isNull());
  struct Case {
    QString path;
    bool folderPicture;
    QString type;
  } cases[] = {
      {dir + "/clips", true, "Verzeichniss"},
      {"/", true, "Verzeichniss"},
      {dir + "/notes.txt", false, plain.type(QFileInfo(dir + "/notes.txt"))},
  };
  for (const Case& c : cases) {
    const QFileInfo info(c.path);
    EXPECT_EQ(imageOf(ours.icon(info)) == folder, c.folderPicture) << c.path.toStdString();
    EXPECT_EQ(ours.type(info), c.type) << c.path.toStdString();
  }
  EXPECT_EQ(imageOf(ours.icon(QFileIconProvider::Folder)), folder);
  EXPECT_EQ(imageOf(ours.icon(QFileIconProvider::File)), imageOf(plain.icon(QFileIconProvider::File)));

  // Through a drive tile's tree: the folder row shows the folder picture.
  QMediaDriveItem tile(0, 0, QSize(360, 38));
  tile.setMode(2, QSize(336, 316));
  tile.setDrive(dir, nullptr, nullptr);
  QAbstractItemModel* m = tile.tree()->model();
  // The proxy re-sorts as the folder fills: its indexes are taken afresh
  // (the tree keeps its root index persistent).
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->rowCount(tile.tree()->rootIndex()) == 1; }, 10000));
  const QModelIndex row = m->index(0, 0, tile.tree()->rootIndex());
  EXPECT_EQ(row.data().toString(), "clips"); // folders only
  EXPECT_EQ(imageOf(row.data(Qt::DecorationRole).value<QIcon>()), folder);
  EXPECT_STREQ(QKvFileSystemModel().metaObject()->className(), "QKvFileSystemModel");
}

TEST(FolderTree, TheStripArrowsAndDrivesAreDifferentPictures)
{
  browsertest::app();
  QList<QImage> seen;
  for (const char* n : {":/images/up.png", ":/images/down.png", ":/images/left.png", ":/images/right.png",
                        ":/images/drive_normal.png", ":/images/drive_windows.png", ":/images/drive_removable.png",
                        ":/images/drive_floppy.png", ":/images/drive_dvd.png", ":/images/drive_video.png"}) {
    const QImage img = browser::picture(n).toImage();
    ASSERT_FALSE(img.isNull()) << n;
    for (const QImage& o : seen) EXPECT_NE(img, o) << n;
    seen.append(img);
  }
  if (const char* grab = getenv("BROWSER_GRAB")) {
    QImage sheet(48 * seen.size(), 48, QImage::Format_ARGB32);
    sheet.fill(QColor(36, 36, 36));
    QPainter p(&sheet);
    for (int i = 0; i < seen.size(); ++i) p.drawImage(48 * i, 0, seen[i]);
    p.end();
    sheet.save(QString(grab) + "/pictures.png");
  }
  // The tile of "/" carries the system drive's picture.
  QMediaDriveItem tile(0, 0, QSize(360, 38));
  tile.setDriveIcon("/");
  EXPECT_EQ(tile.driveIconName(), ":/images/drive_windows.png");
  EXPECT_FALSE(tile.drivePicture().isNull());
}

} // namespace
