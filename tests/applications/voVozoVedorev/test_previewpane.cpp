// The browser's right-hand column: the preview pane's facts against stat
// and ffprobe, its layout on a 400 x 600 pane read from its pixels, and the
// options bar's tabs.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "browserfixtures.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mediapreview.h"
#include "mediatypes.h"
#include "placeholders/kvmediapropertywidget.h"
#include "qtwait.h"
#include "viewrig.h"

namespace {

using lumrixtest::waitPumping;

// The bounding box of the pure red pixels of a picture.
QRect redBox(const QImage& img)
{
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) box |= QRect(x, y, 1, 1);
    }
  return box;
}

TEST(PreviewPane, TheFactsOfAClipAgreeWithStatAndFfprobe)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "stat");
  browsertest::app();
  const std::string d = browsertest::folder("preview");
  ASSERT_TRUE(browsertest::place(browsertest::clipMxf(), d, "clip.mxf"));
  const std::string clip = d + "/clip.mxf";
  browsertest::ViewRig rig;
  rig.show();
  rig.showFolder(QString::fromStdString(d));
  QMediaFileItem* t = rig.tileNamed("clip.mxf");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(waitPumping([&] { return t->metaData()->hasHandle() && !t->infoText().isEmpty(); }));
  QMediaPreview pane;
  pane.resize(400, 600);
  pane.show();
  pane.showItem(t);
  const quint64 size = std::stoull(lumrixtest::run("stat -c %s '" + clip + "'"));
  const std::string probe = lumrixtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                            "stream=width,height,nb_read_frames -of csv=p=0 '" + clip + "'");
  unsigned w = 0, h = 0, n = 0;
  ASSERT_EQ(sscanf(probe.c_str(), "%u,%u,%u", &w, &h, &n), 3) << probe;
  EXPECT_EQ(pane.info(), QStringLiteral("clip.mxf\nfile size: %1\nframe size: %2 x %3\nframes: %4")
                             .arg(formatSize(size))
                             .arg(w)
                             .arg(h)
                             .arg(n));
  EXPECT_EQ(pane.itemPath(), QString::fromStdString(clip));
  ASSERT_NE(pane.picture(), nullptr);
  EXPECT_FALSE(pane.picture()->isNull()); // the tile's picon
  EXPECT_TRUE(pane.editor()->isVisible());
  // The picture is drawn centred above the facts.
  const QImage shot = pane.grab().toImage();
  const QPoint at = pane.picturePos();
  EXPECT_NE(shot.pixelColor(at.x() + pane.picture()->width() / 2, at.y() + pane.picture()->height() / 2),
            QColor(36, 36, 36));
  // A folder tile empties the pane.
  pane.clear();
  EXPECT_EQ(pane.picture(), nullptr);
  EXPECT_FALSE(pane.editor()->isVisible());
  rig.stop();
}

TEST(PreviewPane, APictureFitsAboveTheFactsOfA400By600Pane)
{
  browsertest::app();
  QMediaPreview pane;
  pane.resize(400, 600);
  pane.show();
  // The editor: the lower half less 8 at the sides and bottom, from 24
  // above the middle.
  EXPECT_EQ(pane.editor()->geometry(), QRect(QPoint(8, 276), QPoint(391, 591)));
  EXPECT_EQ(pane.infoTop(), 196);
  QImage red(1920, 1080, QImage::Format_RGB32);
  red.fill(Qt::red);
  pane.setImage(red);
  ASSERT_NE(pane.picture(), nullptr);
  // 384 wide would be 216 high and run 20 pixels into the facts, its top
  // cut off; it is fitted to the 180 above them instead.
  EXPECT_EQ(pane.picture()->size(), QSize(320, 180));
  const QRect box = redBox(pane.grab().toImage());
  EXPECT_EQ(box, QRect(40, 8, 320, 180));
  EXPECT_LT(box.bottom(), pane.infoTop());
  // A picture that cannot be read: nothing drawn, the facts still are.
  pane.setImage(QImage());
  ASSERT_NE(pane.picture(), nullptr);
  EXPECT_TRUE(pane.picture()->isNull());
  EXPECT_TRUE(redBox(pane.grab().toImage()).isEmpty());
}

TEST(PreviewPane, TheOptionTabs)
{
  browsertest::app();
  QWidget host;
  QMediaOptions bar(false, &host);
  bar.resize(100, 24);
  host.show();
  const QList<QMediaOption*> t = bar.tabs();
  ASSERT_EQ(t.size(), 3);
  EXPECT_EQ(t[0]->text(), "Preview");
  EXPECT_EQ(t[1]->text(), "Conversion");
  EXPECT_EQ(t[2]->text(), "Profiles");
  EXPECT_EQ(t[0]->width(), 33);
  EXPECT_EQ(t[1]->width(), 33);
  EXPECT_EQ(t[2]->width(), 34);
  EXPECT_TRUE(t[0]->isSelected());
  QSignalSpy conversions(&bar, &QMediaOptions::showConversions);
  QSignalSpy previews(&bar, &QMediaOptions::showPreview);
  // A right press on a tab never pressed with the left selects nothing.
  QTest::mouseClick(t[2], Qt::RightButton);
  EXPECT_FALSE(t[2]->isSelected());
  QTest::mouseClick(t[1], Qt::LeftButton);
  EXPECT_TRUE(t[1]->isSelected());
  EXPECT_FALSE(t[0]->isSelected());
  EXPECT_EQ(conversions.size(), 1);
  // Clicking the selected tab again reports it again.
  QTest::mouseClick(t[1], Qt::LeftButton);
  EXPECT_EQ(conversions.size(), 2);
  EXPECT_TRUE(t[1]->isSelected());
  QTest::mouseClick(t[0], Qt::LeftButton);
  EXPECT_EQ(previews.size(), 1);
  bar.selectConversion();
  EXPECT_TRUE(bar.isConversionSelected());
  EXPECT_FALSE(t[0]->isSelected());
  EXPECT_FALSE(t[2]->isSelected());
  EXPECT_EQ(conversions.size(), 2); // nothing emitted
  // The selected tab is drawn dark with white text on the light bar.
  const QImage img = t[1]->grab().toImage();
  EXPECT_EQ(img.pixelColor(2, 20), QColor(36, 36, 36));
  EXPECT_EQ(t[0]->grab().toImage().pixelColor(2, 20), QColor(Qt::white));
  QMediaProfiles profiles;
  profiles.resize(50, 50);
  EXPECT_EQ(profiles.grab().toImage().pixelColor(25, 25), QColor(127, 127, 127));
}

} // namespace
