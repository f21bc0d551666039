// The conversion page's drop panel: grey, and it collects the plain files
// of a drag (not folders, programs or missing files).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "browserfixtures.h"
#include "export/qconversiongroups.h"

namespace {

// Without a drag in progress Qt does not route a drop to a widget: the
// handlers are called as the drag manager calls them.
struct Panel : QConversionGroups {
  using QConversionGroups::dragEnterEvent;
  using QConversionGroups::dragLeaveEvent;
  using QConversionGroups::dropEvent;
};

TEST(ConversionGroups, CollectsTheDraggedFilesOnAGreyPanel)
{
  browsertest::app();
  const QString dir = QString::fromStdString(browsertest::scratch()) + "/drop";
  QDir().mkpath(dir + "/folder");
  QFile(dir + "/clip.mov").open(QIODevice::WriteOnly);
  QFile(dir + "/tool").open(QIODevice::WriteOnly);
  chmod((dir + "/tool").toUtf8().constData(), 0755);
  Panel panel;
  panel.resize(200, 100);
  EXPECT_TRUE(panel.acceptDrops());
  const QImage img = panel.grab().toImage();
  EXPECT_EQ(img.pixelColor(10, 10), QColor(127, 127, 127));
  EXPECT_EQ(img.pixelColor(199, 99), QColor(127, 127, 127));

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(dir + "/clip.mov"), QUrl::fromLocalFile(dir + "/folder"),
                QUrl::fromLocalFile(dir + "/tool"), QUrl::fromLocalFile(dir + "/missing.mov"),
                QUrl("http://example.invalid/x.mov")});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  enter.ignore();
  panel.dragEnterEvent(&enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(panel.droppedPaths(), QStringList({dir + "/clip.mov"}));
  QDropEvent outside(QPoint(500, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  outside.ignore();
  panel.dropEvent(&outside);
  EXPECT_FALSE(outside.isAccepted());
  QDropEvent drop(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  drop.ignore();
  panel.dropEvent(&drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(panel.droppedPaths(), QStringList({dir + "/clip.mov"}));

  // Nothing useful in the drag: refused; a leave empties the list.
  QMimeData none;
  none.setUrls({QUrl::fromLocalFile(dir + "/folder")});
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &none, Qt::LeftButton, Qt::NoModifier);
  refused.ignore();
  panel.dragEnterEvent(&refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_TRUE(panel.droppedPaths().isEmpty());
  QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  panel.dragEnterEvent(&again);
  QDragLeaveEvent leave;
  panel.dragLeaveEvent(&leave);
  EXPECT_TRUE(panel.droppedPaths().isEmpty());
  panel.closing();
}

} // namespace
