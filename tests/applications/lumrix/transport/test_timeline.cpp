// The timeline panel as its user meets it: first start place and size, the
// rows laid out under the bar, its greys kept under the dim level, and its
// place kept across a restart.
#include <gtest/gtest.h>

#include <QImage>
#include <QSettings>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/timeline/qtimelinetoolwidget.h"
#include "transport_support.h"

namespace {

// The window's slots a panel frame connects to.
class PanelOwner : public QWidget {
  Q_OBJECT
public slots:
  void onTrackVisible(QString, bool) {}
  void onKeyEvent(QObject*, QEvent*) {}
  void onDelayedLoad(const QStringList&) {}
};

void forget(const char* title)
{
  QSettings s("Corvane", "lumrix");
  s.remove(title);
}

}  // namespace

TEST(Timeline, FirstStartLaysOutTheBarAndFourRows)
{
  transporttest::app();
  forget("Timeline Test");
  PanelOwner owner;
  QTimeLineToolWidget panel("Timeline Test", &owner);
  EXPECT_TRUE(panel.isWindow());
  EXPECT_FALSE(panel.isVisible());
  EXPECT_TRUE(panel.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(panel.pos(), QPoint(100, 100));
  EXPECT_EQ(panel.size(), QSize(640 + dpiPadding(), 540));
  EXPECT_EQ(panel.minimumSize(), QSize(640 + dpiPadding(), 480));

  panel.resize(700, 500);
  panel.show();
  QCoreApplication::processEvents();
  QTimeLineViewPortQC* view = panel.viewPort();
  EXPECT_EQ(view->geometry(), QRect(0, 0, 700, 500));
  QTimeLineQC* line = view->timeLine();
  EXPECT_EQ(line->geometry(), QRect(0, 0, 1400, 500));
  EXPECT_EQ(line->bar()->geometry(), QRect(0, 0, 1400, 32));
  ASSERT_EQ(line->channels().size(), 4);
  const int tops[] = {32, 65, 98, 131};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(line->channels()[i]->geometry(), QRect(0, tops[i], 1400, 32)) << i;
    EXPECT_TRUE(line->channels()[i]->clips().isEmpty());
  }

  // Pixels, at a dim level that would darken other panels.
  setDim(120);
  const QImage img = panel.grab().toImage();
  setDim(0);
  EXPECT_EQ(img.pixelColor(10, 10).rgb(), QColor(65, 65, 65).rgb()) << "bar";
  EXPECT_EQ(img.pixelColor(10, 40).rgb(), QColor(85, 85, 85).rgb()) << "first row";
  EXPECT_EQ(img.pixelColor(10, 64).rgb(), QColor(95, 95, 95).rgb()) << "the gap shows the timeline";
  EXPECT_EQ(img.pixelColor(10, 300).rgb(), QColor(95, 95, 95).rgb()) << "below the rows";
  panel.closing();
  panel.hide();
}

TEST(Timeline, PlaceAndVisibilitySurviveARestart)
{
  transporttest::app();
  forget("Timeline Keep");
  PanelOwner owner;
  {
    QTimeLineToolWidget panel("Timeline Keep", &owner);
    panel.setGeometry(150, 160, 800, 600);
    panel.show();
    QCoreApplication::processEvents();
    panel.closing();
    panel.hide();
  }
  QTimeLineToolWidget again("Timeline Keep", &owner);
  EXPECT_TRUE(again.isVisible()) << "it was shown at the last shutdown";
  EXPECT_EQ(again.size(), QSize(800, 600));
  again.hide();
}

#include "test_timeline.moc"
