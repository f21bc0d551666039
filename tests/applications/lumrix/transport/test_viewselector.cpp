// The transport view selector as its user meets it: clicks announce the
// view kinds, the owner's choice is highlighted, the buttons stack from the
// theme's offsets and a theme change asks the owner for a new layout.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportviewselector/qtransportviewselector.h"
#include "transport_support.h"

using transporttest::ThemeScope;

// Lets a QVariant hold the view kind, which is how the signal spy stores it and value<>() reads it
// back. The spy also needs the type registered by name at run time, so the first test does that
// before making its spy.
Q_DECLARE_METATYPE(QTransportView::ViewType)

namespace {

class Owner : public QWidget {
  Q_OBJECT
signals:
  void briscaThemeChanged();
  void callReposition();
};

// In the order the buttons are stacked; the tables of tops and kinds in the first test run
// parallel to it.
const char* const kIds[] = {"track_info", "meta_data", "play_list", "setup", "export", "audio"};

}  // namespace

TEST(ViewSelector, ClicksAnnounceTheirKindsAndTheChoiceIsHighlighted)
{
  ThemeScope theme("tbview");
  qRegisterMetaType<QTransportView::ViewType>("QTransportView::ViewType");
  Owner owner;
  QTransportViewSelector selector("tab_base", &owner);
  owner.show();
  EXPECT_EQ(selector.size(), QSize(60, 160)) << "the background's size";
  EXPECT_EQ(selector.panelPoint(), QPoint(34, 0));
  EXPECT_TRUE(selector.button("track_info")->isSelected());
  ASSERT_NE(selector.button("export"), nullptr) << "the QC build has the export button";

  // Stacked from the track information button, 20 pixels high, 4 apart.
  const int tops[] = {0, 23, 46, 69, 92, 115};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(selector.button(kIds[i])->pos(), QPoint(10, tops[i])) << kIds[i];

  QSignalSpy chosen(&selector, SIGNAL(typeSelected(QTransportView::ViewType)));
  // Kind 1, the real-time view, is left out because none of these buttons stands for it; it is
  // reached through onClickedRealTime below.
  const int kinds[] = {0, 2, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kIds[i]);
    QTest::mouseClick(selector.button(kIds[i]), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), i + 1);
    EXPECT_EQ(int(chosen.last().at(0).value<QTransportView::ViewType>()), kinds[i]);
    // The test answers as the owner would, handing the announced kind back, and then exactly one
    // button may be selected. The ids are compared as pointers, which works because both sides
    // come from kIds.
    selector.setSelectedType(QTransportView::ViewType(kinds[i]));
    for (const char* id : kIds) EXPECT_EQ(selector.button(id)->isSelected(), id == kIds[i]) << id;
  }
  selector.onClickedRealTime();
  EXPECT_EQ(int(chosen.last().at(0).value<QTransportView::ViewType>()), 1);
  selector.setSelectedType(QTransportView::RealTime);
  // With no button for the real-time view, choosing it must also clear the highlight of the one
  // chosen before.
  for (const char* id : kIds) EXPECT_FALSE(selector.button(id)->isSelected()) << id;

  selector.setPlayListEnabled(false);
  EXPECT_FALSE(selector.button("play_list")->isEnabled());
}

TEST(ViewSelector, OpacityPaintsTheBackgroundAndReachesTheButtons)
{
  ThemeScope theme("tbview");
  Owner owner;
  QTransportViewSelector selector("tab_base", &owner);
  // Nothing is painted before an opacity arrives.
  QImage img = selector.grab().toImage();
  // Pixel (50, 150) is inside the 60 by 160 background but below the last button, which starts at
  // 115 and is 20 high, so it shows the background alone.
  EXPECT_NE(img.pixelColor(50, 150).rgb(), QColor(0, 0, 255).rgb());
  selector.setOpacity(1.0);
  EXPECT_EQ(selector.opacity(), 1.0);
  img = selector.grab().toImage();
  EXPECT_EQ(img.pixelColor(50, 150).rgb(), QColor(0, 0, 255).rgb()) << "background";
  // Row 5 falls in the first button, from 0 to 19, which is selected at the start; row 30 falls in
  // the second, which begins at 23.
  const QColor selected = img.pixelColor(20, 5), idle = img.pixelColor(20, 30);
  EXPECT_TRUE(selected.green() > 200 && selected.red() < 60) << "the selected button's picture";
  EXPECT_TRUE(idle.red() > 150 && idle.green() < 60) << "an idle button's picture";
}

TEST(ViewSelector, ThemeChangesAskForALayoutWhenTheThemeSaysSo)
{
  ThemeScope theme("tbview2");
  Owner owner;
  // Attached before the selector is made, or a request sent from its constructor would go
  // uncounted.
  QSignalSpy ownerRepos(&owner, SIGNAL(callReposition()));
  QTransportViewSelector selector("tab_base", &owner);
  EXPECT_EQ(ownerRepos.count(), 0) << "no x2 in the theme: the first load asks nothing";
  EXPECT_EQ(selector.panelPoint(), QPoint(5, 6));
  QSignalSpy themed(&selector, SIGNAL(briscaThemeChanged()));
  ckvTheme(QString("tbview"));
  // Switching the theme and announcing it are separate steps: the owner's signal is what makes the
  // selector load the new one. The selector passes it on once through its own signal of that name,
  // while requests for a layout may come from the buttons too, hence "at least one" below.
  emit owner.briscaThemeChanged();
  EXPECT_GE(ownerRepos.count(), 1) << "the selector (and its buttons) ask";
  EXPECT_EQ(themed.count(), 1);
  EXPECT_EQ(selector.panelPoint(), QPoint(34, 0));
  EXPECT_EQ(selector.button("audio")->pos(), QPoint(10, 115));
  // Its own first load comes before it is connected to the owner.
  const int before = ownerRepos.count();
  QTransportViewSelector second("tab_base", &owner);
  EXPECT_EQ(ownerRepos.count(), before);
}

TEST(ViewSelector, RotatedTextIsCentredOnTheRectangle)
{
  transporttest::app();
  QImage img(100, 100, QImage::Format_ARGB32);
  img.fill(Qt::black);
  {
    QPainter painter(&img);
    // Eight narrow letters make a long flat line, which a quarter turn stands up as a slim column
    // around x = 50. The painter's block closes before the image is read.
    QTransportViewSelector::drawRotatedText(&painter, QFont(), QRect(0, 0, 100, 100), "IIIIIIII", 90);
  }
  // Turned upright: white near the centre column, none at the left and right.
  int centre = 0, side = 0;
  for (int y = 0; y < 100; ++y) {
    // Each comparison adds 0 or 1, so the sums count pixels brighter than half. The middle band
    // has 20 x 100 = 2000 pixels, of which more than 20 must be lit.
    for (int x = 40; x < 60; ++x) centre += qRed(img.pixel(x, y)) > 128;
    for (int x = 0; x < 20; ++x) side += qRed(img.pixel(x, y)) > 128;
  }
  EXPECT_GT(centre, 20);
  EXPECT_EQ(side, 0);
}

#include "test_viewselector.moc"
