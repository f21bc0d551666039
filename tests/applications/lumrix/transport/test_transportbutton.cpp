// The transport button driven with QTest under the offscreen platform, read
// from the tests' own themes and checked on its pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "transport_support.h"

using transporttest::ThemeScope;

namespace {

// An owner with the relay signal the buttons connect to.
class Owner : public QWidget {
  Q_OBJECT
signals:
  void callReposition();
};

// What the button paints over black.
QImage paintedOverBlack(QWidget& widget)
{
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  // Only DrawChildren is passed, which leaves out the window background that render() draws by
  // default. Pixels the widget does not paint therefore stay black, and a colour read back is the
  // painted colour scaled by its opacity.
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Highest value of one channel over the whole image: 0 is red, 1 is green and any other number is
// blue. The text tests use it because the place of a glyph depends on the font, while its
// brightest pixel depends on alpha and opacity. An empty image gives 0.
int brightest(const QImage& image, int channel)
{
  int best = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c(image.pixel(x, y));
      const int v = channel == 0 ? c.red() : channel == 1 ? c.green() : c.blue();
      best = std::max(best, v);
    }
  return best;
}

// Counts the paint events of the widget it is installed on. The filter returns false so that the
// events still reach the widget. The count only grows, so a test sets it back to 0 itself.
class PaintCounter : public QObject {
public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override
  {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

TEST(TransportButton, ReadsItsLookFromTheTheme)
{
  // The scope is declared before the widgets, so it is destroyed after them and the test theme
  // outlasts every button.
  ThemeScope theme("tbtest");
  // The owner must be declared before its buttons. Locals are destroyed in reverse order, so each
  // button leaves its parent first; the other way round the owner would delete objects that live
  // on the stack.
  Owner owner;

  QTransportButton pic("pic", &owner);
  EXPECT_FALSE(pic.isTextOnly());
  EXPECT_EQ(pic.size(), QSize(20, 10));  // the idle picture's size
  EXPECT_EQ(QPoint(pic.layoutX(), pic.layoutY()), QPoint(5, 7));
  EXPECT_TRUE(pic.hasDisableImage());
  // The shape is the select picture's: its clear 4x4 corner is cut away.
  EXPECT_FALSE(pic.mask().contains(QPoint(1, 1)));
  EXPECT_TRUE(pic.mask().contains(QPoint(10, 5)));
  EXPECT_EQ(pic.currentOpacity(), 0.0);

  QTransportButton hidden("hidden_one", &owner);
  // A child counts as visible only once its parent is shown. Without this call the check on hidden
  // would pass whatever the theme says.
  owner.show();
  EXPECT_FALSE(hidden.isVisible());
  EXPECT_TRUE(pic.isVisible());

  QTransportButton info("track_info", &owner);
  EXPECT_TRUE(info.isTextOnly());
  // The label is the name with its underscore turned into a space.
  EXPECT_EQ(info.label(), QString("track info"));
  EXPECT_EQ(info.textAlignment(), int(Qt::AlignHCenter));
  EXPECT_EQ(QPoint(info.layoutX(), info.layoutY()), QPoint(3, 4));
  EXPECT_EQ(info.labelColor(), QColor(0, 0, 0, 255));  // no textColor: black
  // The width follows the text and so the font of the machine, which is why only a lower bound is
  // checked.
  EXPECT_GT(info.width(), 10);

  struct Case {
    const char* name;
    bool text;
    int align;
    QColor colour;
    bool dark;
  } cases[] = {
      {"left_keeper", true, Qt::AlignLeft, QColor(0, 0, 0), false},  // 2 keeps the alignment
      {"custom", true, Qt::AlignLeft, QColor(10, 200, 30), false},
      {"darkone", true, Qt::AlignLeft, QColor(40, 41, 42), true},
      {"almost", false, Qt::AlignLeft, QColor(), false},  // only exactly "1" makes a text button
      {"not_in_theme", false, Qt::AlignLeft, QColor(), false},
  };
  // The name picks the theme entry and also labels a failure. Each button lives for one round, so
  // the rows do not affect each other.
  for (const Case& c : cases) {
    QTransportButton button(c.name, &owner);
    EXPECT_EQ(button.isTextOnly(), c.text) << c.name;
    EXPECT_EQ(button.textAlignment(), c.align) << c.name;
    EXPECT_EQ(button.labelColor(), c.colour) << c.name;
    EXPECT_EQ(button.isDark(), c.dark) << c.name;
  }

  // The explicit text button reads nothing of the theme.
  QTransportButton plain(true, "play_list", &owner);
  EXPECT_TRUE(plain.isTextOnly());
  EXPECT_EQ(plain.label(), QString("play list"));
  EXPECT_EQ(plain.labelColor(), QColor(255, 255, 255, 255));
  EXPECT_EQ(plain.currentOpacity(), 1.0);
}

TEST(TransportButton, ThemeChangeTakesTheNewLookAndTellsTheOwner)
{
  ThemeScope theme("tbtest");
  Owner owner;
  QTransportButton pic("pic", &owner);
  QTransportButton hidden("hidden_one", &owner);
  QTransportButton info("track_info", &owner);
  QTransportButton custom("custom", &owner);
  QTransportButton darkone("darkone", &owner);
  owner.show();
  // Created after the buttons, so it counts only what the theme change emits and nothing from
  // construction.
  QSignalSpy reposition(&owner, SIGNAL(callReposition()));

  ckvTheme("tbtest2");
  // This owner has no theme signal to relay, so each button's handler is called by hand. The theme
  // has to be switched first, because the handlers read the current one.
  for (QTransportButton* b : {&pic, &hidden, &info, &custom, &darkone}) b->onBriscaThemeChanged();

  EXPECT_EQ(pic.size(), QSize(30, 12));
  EXPECT_EQ(QPoint(pic.layoutX(), pic.layoutY()), QPoint(-2, 1));
  EXPECT_FALSE(pic.hasDisableImage());  // the new theme has none
  EXPECT_EQ(reposition.count(), 2);     // the two image buttons, relayed
  EXPECT_FALSE(hidden.isVisible());     // visible is not read again
  EXPECT_EQ(info.labelColor(), QColor(250, 3, 4));  // highlight now
  EXPECT_EQ(info.textAlignment(), int(Qt::AlignHCenter));  // 2 keeps it
  EXPECT_EQ(custom.labelColor(), QColor(250, 3, 4));  // named colours are not looked up here
  EXPECT_EQ(darkone.labelColor(), QColor(9, 8, 7));
  EXPECT_TRUE(darkone.isDark());
  EXPECT_TRUE(info.mask().isEmpty());
}

// The rows build on each other: both buttons live through the whole table, and each setUp starts
// from the state the row before left behind. Moving or removing a row changes what the later ones
// see.
TEST(TransportButton, ImagePixelsFollowOpacityAndState)
{
  ThemeScope theme("tbtest");
  Owner owner;
  QTransportButton pic("pic", &owner);
  QTransportButton nodis("hidden_one", &owner);  // has no disable picture
  owner.show();

  struct Case {
    const char* what;
    std::function<void()> setUp;
    QTransportButton* button;
    // Full channel times opacity: 0.5 of 255 gives 128, the 0.9 cap gives 230 (229.5 rounded) and
    // 0.3 gives 77 (76.5 rounded).
    QColor expected;
  } cases[] = {
      {"theme-built: invisible", [] {}, &pic, QColor(0, 0, 0)},
      {"fixed 1.0: idle at full", [&] { pic.setFixedOpacity(1.0, true); }, &pic, QColor(255, 0, 0)},
      {"lowered to 0.5", [&] { pic.setOpacity(0.5); }, &pic, QColor(128, 0, 0)},
      {"selected: select picture", [&] { pic.setOpacity(1.0); pic.setSelected(true); }, &pic, QColor(0, 255, 0)},
      {"plain 1.0 caps at 0.9", [&] { pic.setSelected(false); pic.setFixedOpacity(0.8, false); pic.setOpacity(1.0); }, &pic,
       QColor(230, 0, 0)},
      {"disabled with a disable picture: that one at the enabled rules", [&] { pic.setEnabled(false); }, &pic,
       QColor(0, 0, 230)},
      {"disabled without: idle at 0.3", [&] { nodis.setOpacity(1.0); nodis.setEnabled(false); }, &nodis,
       QColor(77, 0, 0)},
  };
  for (const Case& c : cases) {
    c.setUp();
    const QImage image = paintedOverBlack(*c.button);
    // Samples near the bottom right corner, (18, 8) on the 20x10 button, well away from the top
    // left corner that the mask cuts off.
    const QColor got(image.pixel(c.button->width() - 2, c.button->height() - 2));
    // The tolerance of 2 absorbs rounding when the premultiplied colours are blended.
    EXPECT_NEAR(got.red(), c.expected.red(), 2) << c.what;
    EXPECT_NEAR(got.green(), c.expected.green(), 2) << c.what;
    EXPECT_NEAR(got.blue(), c.expected.blue(), 2) << c.what;
  }
}

TEST(TransportButton, TextPixelsFollowStateAndOpacity)
{
  ThemeScope theme("tbtest");
  QTransportButton label(true, "Waveform_view", nullptr);
  // The fixed size matters: the pixel positions read further down are worked out for 160x30.
  label.resize(160, 30);
  label.setOpacity(0.85);
  const QImage plain = paintedOverBlack(label);
  // White label, alpha 200, at 0.85: about 167 at its brightest.
  EXPECT_NEAR(brightest(plain, 0), 167, 6);
  // Selection alone must not change the picture here. The next check compares whole images, so a
  // single differing pixel fails it.
  label.setSelected(true);
  EXPECT_EQ(paintedOverBlack(label), plain);  // below the cap: neither bold nor boxed

  label.setOpacity(1.0);
  const QImage selected = paintedOverBlack(label);
  // 0.96 of 255 is about 245, so 235 leaves room for glyph edges while still ruling out the
  // unselected label at alpha 200.
  EXPECT_GT(brightest(selected, 0), 235);  // full alpha at the selected text opacity (0.96)

  label.setBoxHighlight(true);
  const QImage boxed = paintedOverBlack(label);
  // The filled box covers the middle of the button; the label on it is dark.
  EXPECT_GT(QColor(boxed.pixel(80, 2)).red(), 200);
  EXPECT_GT(QColor(boxed.pixel(150, 25)).red(), 200);
  // Columns run from 0 to 159. With the edge moved 2 left, columns 158 and 159 lie outside the box
  // and keep the black fill.
  EXPECT_LT(QColor(boxed.pixel(158, 15)).red(), 10);  // the right edge moved 2 left

  // Box and selection are taken off before disabling, so the next picture shows the disabled look
  // alone.
  label.setBoxHighlight(false);
  label.setSelected(false);
  label.setEnabled(false);
  const QImage disabled = paintedOverBlack(label);
  // alpha 128 at most at opacity 0.5: about 64.
  EXPECT_LE(brightest(disabled, 0), 68);
  // The floor is needed because a button that painted nothing would also pass the ceiling above.
  EXPECT_GT(brightest(disabled, 0), 40);

  label.setEnabled(true);
  label.setIndicator(true);
  label.setOpacity(1.0);
  const QImage dot = paintedOverBlack(label);
  // The dot: the right-end square shrunk by 12 and moved 6 right.
  const int cx = 160 - 30 + 15 + 6, cy = 15;
  // 160 - 30 = 130 is the left edge of the square, 15 more is its middle and 6 more the shift, so
  // x is 151. Shrinking keeps the middle in place, so the 12 does not enter.
  EXPECT_GT(QColor(dot.pixel(cx, cy)).red(), 150);
}

// Each row is one press at (5, 5) and one release at the row's own point, with the click count and
// the selection checked after both. The click comes with the release unless clickOnPress is set,
// and the selection toggles along with it only when boxHighlight is on.
TEST(TransportButton, MouseTable)
{
  ThemeScope theme("tbtest");
  struct Case {
    const char* what;
    bool boxHighlight, clickOnPress, mouseEnabled;
    Qt::MouseButton button;
    QPoint release;
    int clicksAfterPress, clicksAfterRelease;
    bool selectedAfterPress, selectedAfterRelease;
  } cases[] = {
      {"plain click", false, false, true, Qt::LeftButton, QPoint(5, 5), 0, 1, false, false},
      {"released outside still clicks", false, false, true, Qt::LeftButton, QPoint(500, 500), 0, 1, false, false},
      {"box toggles on release", true, false, true, Qt::LeftButton, QPoint(5, 5), 0, 1, false, true},
      {"box and press: on the press", true, true, true, Qt::LeftButton, QPoint(5, 5), 1, 1, true, true},
      {"right button ignored", true, false, true, Qt::RightButton, QPoint(5, 5), 0, 0, false, false},
      {"mouse off", true, false, false, Qt::LeftButton, QPoint(5, 5), 0, 0, false, false},
  };
  for (const Case& c : cases) {
    // A new button for each row, so selection and counts start clean. It has no parent and is
    // shown as a window of its own.
    QTransportButton button(true, "open", nullptr);
    button.setBoxHighlight(c.boxHighlight);
    button.setClickOnPress(c.clickOnPress);
    button.setMouseEnabled(c.mouseEnabled);
    button.show();
    QSignalSpy clicked(&button, SIGNAL(clicked(bool)));
    QSignalSpy pressed(&button, SIGNAL(pressed()));
    QSignalSpy released(&button, SIGNAL(released()));
    QTest::mousePress(&button, c.button, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), c.clicksAfterPress) << c.what;
    EXPECT_EQ(button.isSelected(), c.selectedAfterPress) << c.what;
    // The pressed state follows the left button and the mouse switch only; it does not depend on
    // when the click is sent.
    EXPECT_EQ(button.isPressedDown(), c.button == Qt::LeftButton && c.mouseEnabled) << c.what;
    QTest::mouseRelease(&button, c.button, Qt::NoModifier, c.release);
    EXPECT_EQ(clicked.count(), c.clicksAfterRelease) << c.what;
    EXPECT_EQ(button.isSelected(), c.selectedAfterRelease) << c.what;
    EXPECT_FALSE(button.isPressedDown()) << c.what;
    // The argument of clicked is not the selection: it is false even in the rows where the button
    // has just become selected.
    for (const QList<QVariant>& args : clicked) EXPECT_FALSE(args.at(0).toBool()) << c.what;
    // Counts cannot be negative, so a sum of 0 means that neither signal was sent.
    EXPECT_EQ(pressed.count() + released.count(), 0) << c.what;
  }
}

TEST(TransportButton, HoverAndRepaints)
{
  ThemeScope theme("tbtest");
  Owner owner;
  QTransportButton button(true, "open", &owner);
  button.setHint("Open File");
  owner.resize(200, 100);
  owner.show();
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  // Sent directly, so hover is tested without a real pointer. sendEvent delivers before it returns
  // and does not take ownership, so the same two stack events can be used again below.
  QApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.isHovered());
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  QApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.isHovered());
  EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
  button.setMouseEnabled(false);
  QApplication::sendEvent(&button, &enter);
  EXPECT_FALSE(button.isHovered());
  QApplication::sendEvent(&button, &leave);

  PaintCounter counter;
  button.installEventFilter(&counter);
  // Showing the owner and the hover changes may leave paints queued. They are delivered first and
  // the count is then cleared, so that only setOpacity is measured.
  QApplication::processEvents();
  counter.paints = 0;
  button.setOpacity(1.0);  // already held
  // A repaint asked for with update() waits in the event loop, so the count means something only
  // after the events have been processed.
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  button.setOpacity(0.4);
  QApplication::processEvents();
  // The number of paints for one change is not fixed, so one or more is accepted.
  EXPECT_GE(counter.paints, 1);
}

#include "test_transportbutton.moc"
