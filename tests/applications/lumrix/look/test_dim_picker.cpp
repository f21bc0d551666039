// The dim dialog behind openDim, and the on-video colour picker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <functional>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/style/qdimselect.h"
#include "kv_ctrl_base/controls/qcolorpicker.h"
#include "look_support.h"

using looktest::LookScope;

namespace {

// Answers the next dim dialog as the operator would: notes the percentage
// it shows, moves its slider to `choose` (unless negative) and presses
// "Done" (or Escape when `escape`).
struct DimAnswer {
  int shown = -1;
  bool answered = false;
  QSize size;
  QRect done;
};

void answerDim(DimAnswer& answer, int choose, bool escape = false)
{
  QTimer::singleShot(0, [&answer, choose, escape] {
    auto* dialog = qobject_cast<QDimSelect*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* slider = dialog->findChild<QSlider*>();
    if (!slider) return;
    answer.answered = true;
    answer.shown = slider->value();
    answer.size = dialog->size();
    answer.done = dialog->doneButton()->geometry();
    if (choose >= 0) slider->setValue(choose);
    if (escape)
      QTest::keyClick(dialog, Qt::Key_Escape);
    else
      QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
  });
}

}  // namespace

TEST(DimDialog, OpenDimStoresTheChoiceTable)
{
  LookScope look("corvaneqcgen2");
  struct Step {
    int choose;
    bool escape;
    int shown;
    bool result;
    int level;
  } steps[] = {
      {20, false, 0, true, 46},     // 20 % is level 46
      {20, false, 20, false, 46},   // the same choice changes nothing
      {-1, false, 20, false, 46},   // nor does pressing Done at once
      {50, false, 20, true, 115},
      {-1, false, 50, false, 115},
      {100, false, 50, true, 230},
      {0, false, 100, true, 0},
      {33, true, 0, true, 75},      // closed with Escape: the level picked still counts
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "choose " << s.choose);
    DimAnswer answer;
    answerDim(answer, s.choose, s.escape);
    EXPECT_EQ(openDim(), s.result);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.shown, s.shown);
    EXPECT_EQ(getDim(), s.level);
    EXPECT_EQ(answer.size, QSize(240, 60));
    EXPECT_EQ(answer.done, QRect(156, 32, 80, 24));
  }
}

TEST(DimDialog, ShowsTheLevelAsAPercentage)
{
  const int cases[][2] = {{115, 50}, {46, 20}, {230, 100}, {1, 0}, {229, 99}};
  for (const auto& c : cases) {
    LookScope look("corvaneqcgen2", c[0]);
    DimAnswer answer;
    answerDim(answer, -1);
    EXPECT_EQ(runDimDialog(nullptr), c[1]) << c[0];
    EXPECT_EQ(answer.shown, c[1]) << c[0];
  }
}

namespace {

// An engine handle for the picker to see; it never calls the engine.
struct FakeEngine {
  FakeEngine() { g_previewEngine = reinterpret_cast<KVPREVIEW>(&storage); }
  ~FakeEngine() { g_previewEngine = nullptr; }
  int storage = 0;
};

struct Pointer {
  explicit Pointer(QPoint p) : at(p)
  {
    QColorPicker::setPointerSource([this] { return at; });
  }
  ~Pointer() { QColorPicker::setPointerSource({}); }
  QPoint at;
};

void tick(QColorPicker& picker) { QMetaObject::invokeMethod(&picker, "checkPosition"); }

// A 640 x 360 picture: red left half, blue right half, one green column at x = 400.
QImage testPicture(int alpha = 255)
{
  QImage image(640, 360, QImage::Format_ARGB32);
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x)
      image.setPixel(x, y, qRgba(x < 320 ? 255 : 0, x == 400 ? 255 : 0, x < 320 ? 0 : 255, alpha));
  return image;
}

// The video area: a window at the desktop's corner, the picture in its upper part.
struct VideoArea {
  VideoArea()
  {
    area.setGeometry(0, 0, 1000, 800);
    picture.setGeometry(0, 0, 640, 360);
    area.show();
  }
  QWidget area;
  QWidget picture{&area};
};

}  // namespace

TEST(ColorPicker, NothingHappensWithoutAnEngine)
{
  LookScope look("corvaneqcgen2");
  g_previewEngine = nullptr;
  Pointer pointer(QPoint(100, 100));
  QColorPicker picker;
  picker.start(testPicture());
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(picker.picture(), nullptr);
  picker.updateFrame(testPicture());
  picker.showAtCursor();
  tick(picker);
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(picker.picture(), nullptr);
  EXPECT_EQ(picker.size(), QSize(364, 364));
}

TEST(ColorPicker, FollowsThePointerInsideTheArea)
{
  LookScope look("corvaneqcgen2");
  FakeEngine engine;
  VideoArea video;
  video.picture.setGeometry(0, 0, 1000, 700);  // the area ends at y = 700
  struct Case {
    QPoint pointer;
    QPoint corner;
  } cases[] = {
      {{500, 400}, {318, 218}},
      {{50, 50}, {0, 0}},
      {{990, 690}, {635, 336}},
      {{999, 700}, {635, 336}},
      {{10, 600}, {0, 336}},
  };
  // Where the window system put the area: the cases count from there.
  const QPoint o = video.area.geometry().topLeft();
  Pointer pointer(QPoint(-1, -1));
  QColorPicker picker;
  picker.setTargets(&video.area, &video.picture);
  for (const Case& c : cases) {
    pointer.at = o + c.pointer;
    picker.start(testPicture());
    EXPECT_TRUE(picker.isVisible()) << c.pointer.x() << "," << c.pointer.y();
    EXPECT_EQ(picker.pos(), o + c.corner) << c.pointer.x() << "," << c.pointer.y();
  }
  // A pointer that stays put moves nothing.
  picker.move(7, 7);
  tick(picker);
  EXPECT_EQ(picker.pos(), QPoint(7, 7));
  pointer.at = o + QPoint(500, 400);
  tick(picker);
  EXPECT_EQ(picker.pos(), o + QPoint(318, 218));
  EXPECT_EQ(picker.cursor().shape(), Qt::CrossCursor);
  // Leaving the area ends picking.
  for (QPoint outside : {QPoint(1000, 400), QPoint(500, 701), QPoint(-1, 10), QPoint(10, -1)}) {
    picker.showAtCursor();
    pointer.at = o + outside;
    tick(picker);
    EXPECT_FALSE(picker.isVisible()) << outside.x() << "," << outside.y();
    EXPECT_EQ(picker.picture(), nullptr);
    EXPECT_EQ(picker.cursor().shape(), Qt::ArrowCursor);
    pointer.at = o + QPoint(500, 400);
    picker.start(testPicture());
  }
  // Started with the pointer already outside: nothing shows.
  picker.stopPicking();
  for (QPoint outside : {QPoint(1200, 10), QPoint(10, 750)}) {
    pointer.at = o + outside;
    picker.start(testPicture());
    EXPECT_FALSE(picker.isVisible()) << outside.x() << "," << outside.y();
    EXPECT_EQ(picker.picture(), nullptr);
    picker.showAtCursor();
    EXPECT_FALSE(picker.isVisible());
  }
}

TEST(ColorPicker, MagnifiedSquareStaysInsideThePicture)
{
  LookScope look("corvaneqcgen2");
  FakeEngine engine;
  VideoArea video;
  const QPoint o = video.picture.mapToGlobal(QPoint(0, 0));
  Pointer pointer(o + QPoint(320, 180));
  QColorPicker picker;
  picker.setTargets(&video.area, &video.picture);
  picker.start(testPicture());
  struct Case {
    QPoint pointer;
    QRect square;
  } cases[] = {
      {{320, 180}, {260, 120, 121, 121}},
      {{630, 350}, {519, 239, 121, 121}},
      {{639, 359}, {519, 239, 121, 121}},
      {{5, 5}, {0, 0, 121, 121}},
      {{700, 300}, {519, 239, 121, 121}},  // inside the area, right of the picture
  };
  for (const Case& c : cases) {
    pointer.at = o + c.pointer;
    EXPECT_EQ(picker.sourceSquare(), c.square) << c.pointer.x() << "," << c.pointer.y();
  }
}

TEST(ColorPicker, ShowsAndPicksTheColourUnderTheClick)
{
  LookScope look("corvaneqcgen2");
  FakeEngine engine;
  VideoArea video;
  const QPoint o = video.picture.mapToGlobal(QPoint(0, 0));
  Pointer pointer(o + QPoint(400, 180));
  QColorPicker picker;
  picker.setTargets(&video.area, &video.picture);
  picker.start(testPicture(0));  // transparent pixels: the copy is made opaque
  ASSERT_NE(picker.picture(), nullptr);
  EXPECT_EQ(qAlpha(picker.picture()->pixel(10, 10)), 255);
  const QImage shown = looktest::grabOn(&picker, Qt::gray);
  EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(0, 0, 0));      // black frame
  EXPECT_EQ(QColor(shown.pixel(1, 1)), QColor(255, 255, 255)); // white frame inside
  // The source square is x 340..460, all blue but for the green column in
  // the middle of the view.
  EXPECT_EQ(QColor(shown.pixel(180, 180)).name(), "#00ffff");
  EXPECT_EQ(QColor(shown.pixel(10, 180)).name(), "#0000ff");
  pointer.at = o + QPoint(330, 180);
  picker.updateFrame(testPicture());
  // Now x 270..390: red up to 319.
  const QImage left = looktest::grabOn(&picker, Qt::gray);
  EXPECT_EQ(QColor(left.pixel(10, 180)).name(), "#ff0000");
  EXPECT_EQ(QColor(left.pixel(350, 180)).name(), "#0000ff");

  QList<QColor> picked;
  QObject::connect(&picker, &QColorPicker::colorPicked, [&picked](QColor& c) { picked.append(c); });
  QTest::mousePress(&picker, Qt::LeftButton, Qt::NoModifier, QPoint(10, 180));
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(picked.at(0), QColor(255, 0, 0, 255));
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(picker.picture(), nullptr);
  // Another button only stops picking.
  picker.start(testPicture());
  QTest::mousePress(&picker, Qt::RightButton, Qt::NoModifier, QPoint(10, 180));
  EXPECT_EQ(picked.count(), 1);
  EXPECT_FALSE(picker.isVisible());
}

TEST(ColorPicker, ZoomStaysWithinFourAndTwentyFour)
{
  looktest::app();
  QColorPicker picker;
  auto wheel = [&picker](int delta) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&picker, &e);
  };
  EXPECT_EQ(picker.zoom(), 6);
  const struct {
    int delta, times, zoom;
  } cases[] = {{120, 1, 8}, {120, 20, 24}, {-120, 1, 22}, {0, 1, 20}, {-120, 30, 4}, {120, 1, 6}};
  for (const auto& c : cases) {
    for (int i = 0; i < c.times; ++i) wheel(c.delta);
    EXPECT_EQ(picker.zoom(), c.zoom) << c.delta << " x" << c.times;
  }
}
