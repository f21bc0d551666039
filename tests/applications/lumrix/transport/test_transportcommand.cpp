// The command bar under the offscreen platform: variants, placement per
// theme, theme change, the state, display-mode and activation rules, and
// clicks driven with QTest.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kv_ctrl_base/transportslider/qtransportslider.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#include "transport_support.h"

using transporttest::ThemeScope;

namespace {

// The owner the bar expects: the relay signals and the seek slot.
class Facade : public QWidget {
  Q_OBJECT
public:
  // Counts the calls to the slot below whatever position they carry.
  int seeks = 0;
signals:
  void briscaThemeChanged();
  void callReposition();
  void viewMode(int mode);
public slots:
  void onSliderMoved(int) { ++seeks; }
};

// Top left corner of a button in the coordinates of the bar. The id must exist in the current
// variant: button() gives null for an absent one, such as "picture" in the qc variant, and that is
// not checked here.
QPoint at(QTransportCommand& bar, const char* id) { return bar.button(id)->geometry().topLeft(); }

// The ten transport buttons from left to right. The tables of expected points and of click signals
// are matched to this list by index, so all three must keep the same order and length.
const char* const kTransport[] = {"reverse_fast", "reverse_five", "reverse_one", "reverse_play", "pause",
                                  "stop",         "forward_play", "forward_one", "forward_five", "forward_fast"};

}  // namespace

TEST(TransportCommand, QcThemePlacesTheRowOneAfterAnother)
{
  ThemeScope theme("corvaneqc");
  Facade facade;
  QTransportCommand bar(&facade);
  facade.show();
  EXPECT_TRUE(bar.isQcVariant());
  EXPECT_EQ(bar.size(), QSize(648, 219));
  // An ASSERT rather than an EXPECT where the pointer matters: it ends the test instead of letting
  // later lines go through null.
  ASSERT_NE(bar.button("display"), nullptr);
  EXPECT_EQ(bar.button("safe_markers"), nullptr);
  EXPECT_EQ(bar.button("picture"), nullptr);
  ASSERT_NE(bar.volumeSliderWidget(), nullptr);
  EXPECT_EQ(bar.volumeSliderWidget()->value(), 100);
  EXPECT_EQ(bar.volumeSliderWidget()->styleSheet(), QTransportCommand::volumeStyleSheet());

  EXPECT_EQ(bar.statusWidget()->pos(), QPoint(0, 22));
  // A small button advances the row by 57 and a large one, reverse_play or forward_play, by 64:
  // 146 + 57 = 203, then 203 + 64 = 267. The large ones also sit 4 higher, at 154 instead of 158.
  const QPoint expected[] = {{32, 158},  {89, 158},  {146, 158}, {203, 154}, {267, 158},
                             {324, 158}, {381, 154}, {445, 158}, {502, 158}, {559, 158}};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(at(bar, kTransport[i]), expected[i]) << kTransport[i];
  EXPECT_EQ(bar.positionSliderWidget()->geometry(), QRect(28, 132, 453, 16));
  // The position slider covers x 28 to 480, so the volume slider at 484 starts 3 clear pixels
  // after it.
  EXPECT_EQ(bar.volumeSliderWidget()->geometry(), QRect(484, 132, 128, 16));
  // The shared masks give the small and large buttons their outline.
  EXPECT_FALSE(bar.button("pause")->mask().isEmpty());
  EXPECT_FALSE(bar.button("reverse_play")->mask().isEmpty());
  // Unlock shares lock's place shifted by its own point; the four stay hidden.
  EXPECT_EQ(at(bar, "unlock"), at(bar, "lock") + QPoint(-8, 0));
  // The facade is shown by now, so these are invisible because they are hidden themselves and not
  // because of their parent.
  for (const char* id : {"lock", "unlock", "full", "restore"}) EXPECT_FALSE(bar.button(id)->isVisible()) << id;
}

TEST(TransportCommand, DefaultThemeUsesTheAbsoluteRuleAndTheStandardRow)
{
  ThemeScope theme("default");
  Facade facade;
  QTransportCommand bar(&facade);
  facade.show();
  EXPECT_FALSE(bar.isQcVariant());
  EXPECT_EQ(bar.size(), QSize(647, 219));
  // Both are parts of the qc variant; here the getters return null.
  EXPECT_EQ(bar.button("display"), nullptr);
  EXPECT_EQ(bar.volumeSliderWidget(), nullptr);
  QTransportButton* pause = bar.button("pause");
  QTransportButton* stop = bar.button("stop");
  EXPECT_EQ(stop->x(), pause->x() + 50);
  // bottom() is y + height - 1. With pause at y 134 this puts stop at 75 plus the height of pause.
  // Stop is placed from pause, so it is left out of the loop below.
  EXPECT_EQ(stop->y(), pause->geometry().bottom() - 58);
  for (const char* id : {"reverse_five", "reverse_one", "pause", "forward_one", "forward_five", "forward_fast"})
    EXPECT_EQ(bar.button(id)->y(), 134) << id;
  EXPECT_EQ(bar.button("forward_play")->y(), 131);
  EXPECT_EQ(at(bar, "picture"), QPoint(142, 192));
  EXPECT_EQ(at(bar, "safe_markers"), QPoint(142 - 22, 192 + 4));
  // right() is the last column of the picture button, so adding 12 leaves 11 clear pixels between
  // the two.
  EXPECT_EQ(at(bar, "vector"), QPoint(bar.button("picture")->geometry().right() + 12, 192));
  // Before any call to the bar, picture is the selected display mode and stop the selected
  // transport button.
  EXPECT_TRUE(bar.button("picture")->isSelected());
  EXPECT_TRUE(bar.button("stop")->isSelected());
}

TEST(TransportCommand, ThemeChangeKeepsTheVariantAndDropsUnusedMasks)
{
  ThemeScope theme("corvaneqc");
  Facade facade;
  QTransportCommand bar(&facade);
  facade.show();
  QSignalSpy reposition(&facade, SIGNAL(callReposition()));
  ckvTheme("corvaneqcgen2");
  // The bar learns of the change through its owner's signal. The theme has to be switched before
  // this, since placement is worked out again from the new one.
  emit facade.briscaThemeChanged();
  EXPECT_TRUE(bar.isQcVariant());
  EXPECT_EQ(bar.size(), QSize(1080, 133));
  // Several buttons can relay the signal for one theme change, so the exact number is left open.
  EXPECT_GE(reposition.count(), 1);
  EXPECT_EQ(bar.button("reverse_play")->size(), QSize(76, 76));
  // Placement re-ran with the new sizes: reverse_five after reverse_fast (58 wide) by 3.
  EXPECT_EQ(at(bar, "reverse_fast"), QPoint(8, 40));
  // 57 is the width less one: a 58 wide button at 8 ends at column 65, and 3 more gives 68.
  EXPECT_EQ(at(bar, "reverse_five"), QPoint(8 + 57 + 3, 40));
  // 132 is the last row of the 133 high bar, which gives y 1.
  EXPECT_EQ(bar.statusWidget()->pos(), QPoint(432, 132 - 131));

  ckvTheme("default");  // a standard application id does not change the variant
  emit facade.briscaThemeChanged();
  EXPECT_TRUE(bar.isQcVariant());
}

TEST(TransportCommand, StateDisplayModeAndActivation)
{
  ThemeScope theme("default");
  Facade facade;
  QTransportCommand bar(&facade);
  facade.show();
  // The selection checks below hold only without an engine, so the test stops here if one is set.
  ASSERT_EQ(g_previewEngine, nullptr);
  for (int state : {3, 6, 42, 0}) {
    bar.setState(state);
    // The number is kept as given, even though the buttons show stop for each of the four.
    EXPECT_EQ(bar.state(), state);
    // QByteArray compares the text; comparing the two char pointers would compare addresses.
    for (const char* id : kTransport)  // no engine: stop whatever the state
      EXPECT_EQ(bar.button(id)->isSelected(), QByteArray(id) == "stop") << state << id;
  }

  QSignalSpy modes(&facade, SIGNAL(viewMode(int)));
  // The result tells whether the mode changed: true here, and false when the same mode is set
  // again below.
  EXPECT_TRUE(bar.setDisplayMode(2));
  EXPECT_TRUE(bar.button("wave")->isSelected());
  EXPECT_FALSE(bar.button("picture")->isSelected());
  EXPECT_FALSE(bar.setDisplayMode(2));
  // The controls are enabled first, so that the silent click on wave comes from its being selected
  // already and not from a disabled button.
  bar.setControlsEnabled(true);
  QTest::mouseClick(bar.button("wave"), Qt::LeftButton);
  EXPECT_EQ(modes.count(), 0);  // already selected
  QTest::mouseClick(bar.button("histogram"), Qt::LeftButton);
  ASSERT_EQ(modes.count(), 1);
  EXPECT_EQ(modes.at(0).at(0).toInt(), 4);
  // 7 has no button of its own in this check: picture is selected, yet displayMode() still returns
  // 7.
  EXPECT_TRUE(bar.setDisplayMode(7));
  EXPECT_EQ(bar.displayMode(), 7);
  EXPECT_TRUE(bar.button("picture")->isSelected());

  bar.setControlsEnabled(false);
  // safe_markers stays enabled when the display controls are switched off, unlike the six buttons
  // in the loop.
  EXPECT_TRUE(bar.button("safe_markers")->isEnabled());
  for (const char* id : {"picture", "vector", "wave", "wave_rgb", "histogram", "data"})
    EXPECT_FALSE(bar.button(id)->isEnabled()) << id;

  // Construction leaves everything enabled; go inactive first.
  bar.setActive(false, false);
  EXPECT_FALSE(bar.isActive());
  // Set while the bar is inactive; activating it next must respect this and leave the six seek
  // buttons disabled.
  bar.setSeekDisabled(true);
  bar.setActive(true, true);
  EXPECT_TRUE(bar.isActive());
  for (const char* id : {"reverse_one", "reverse_five", "reverse_fast", "forward_one", "forward_five", "forward_fast"})
    EXPECT_FALSE(bar.button(id)->isEnabled()) << id;
  for (const char* id : {"pause", "stop", "reverse_play", "forward_play", "cc"})
    EXPECT_TRUE(bar.button(id)->isEnabled()) << id;
  EXPECT_FALSE(bar.button("mode")->isEnabled());
  bar.setActive(true, false);  // the pause button is enabled already: nothing changes
  EXPECT_FALSE(bar.button("mode")->isEnabled());
  // Lifting the block brings the seek buttons back at once, with no further setActive call.
  bar.setSeekDisabled(false);
  EXPECT_TRUE(bar.positionSliderWidget()->isVisible());
  EXPECT_TRUE(bar.button("forward_five")->isEnabled());
}

TEST(TransportCommand, TransportButtonsClickOnThePress)
{
  ThemeScope theme("corvaneqc");
  Facade facade;
  QTransportCommand bar(&facade);
  facade.show();
  const char* const signalsOf[] = {SIGNAL(clickRevFast()), SIGNAL(clickRevFive()), SIGNAL(clickRevOne()),
                                   SIGNAL(clickRevPlay()), SIGNAL(clickPause()),   SIGNAL(clickStop()),
                                   SIGNAL(clickFwdPlay()), SIGNAL(clickFwdOne()),  SIGNAL(clickFwdFive()),
                                   SIGNAL(clickFwdFast())};
  for (int i = 0; i < 10; ++i) {
    QTransportButton* b = bar.button(kTransport[i]);
    // A spy for each round listens to the one signal that belongs to this button, so a button
    // wired to another signal gives 0 here.
    QSignalSpy spy(&bar, signalsOf[i]);
    const QPoint middle(b->width() / 2, b->height() / 2);
    QTest::mousePress(b, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_EQ(spy.count(), 1) << kTransport[i];  // before the release
    // The release lands far outside the button. The count must stay at 1, so the release adds no
    // second click.
    QTest::mouseRelease(b, Qt::LeftButton, Qt::NoModifier, middle + QPoint(300, 300));
    EXPECT_EQ(spy.count(), 1) << kTransport[i];
  }
  QSignalSpy open(&bar, SIGNAL(clickOpen()));
  QTest::mousePress(bar.button("open"), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(open.count(), 0);  // the others click on the release
  QTest::mouseRelease(bar.button("open"), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(open.count(), 1);

  // The slider's seeks reach the owner.
  QTest::mousePress(bar.positionSliderWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 8));
  QTest::mouseRelease(bar.positionSliderWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 8));
  // The press and the release together make exactly one seek, not one each.
  EXPECT_EQ(facade.seeks, 1);
}

TEST(TransportCommand, OpacityReachesTheChildrenAndThePixels)
{
  ThemeScope theme("corvaneqc");
  Facade facade;
  QTransportCommand bar(&facade);
  facade.show();
  QSignalSpy changed(&bar, SIGNAL(opacityChanged(qreal)));
  // The count stays 0 because the bar already holds this opacity; only a real change is announced.
  bar.setOpacity(0.0);
  EXPECT_EQ(changed.count(), 0);
  QImage hidden(bar.size(), QImage::Format_ARGB32_Premultiplied);
  // White makes any painting visible: a bar that drew something at opacity 0 would alter the
  // sampled pixel.
  hidden.fill(Qt::white);
  bar.render(&hidden, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(QColor(hidden.pixel(5, 5)), QColor(Qt::white));  // nothing shows at 0

  bar.setOpacity(1.0);
  EXPECT_EQ(changed.count(), 1);
  // The opacity set on the bar is passed on to its buttons and to the status widget.
  EXPECT_EQ(bar.button("pause")->currentOpacity(), 1.0);
  EXPECT_EQ(bar.statusWidget()->opacity(), 1.0);
  QImage shown(bar.size(), QImage::Format_ARGB32_Premultiplied);
  shown.fill(Qt::white);
  bar.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
  const QImage base = QImage(":/images/corvaneqc/fill/transport_base.png").convertToFormat(QImage::Format_ARGB32);
  // The exact match relies on the base picture being opaque at this point, since otherwise the
  // white fill would mix in.
  EXPECT_EQ(QColor(shown.pixel(5, 5)), QColor(base.pixel(5, 5)));  // the base picture at full opacity
}

#include "test_transportcommand.moc"
