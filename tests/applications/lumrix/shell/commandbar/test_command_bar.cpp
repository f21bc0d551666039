// The command bar as the main window builds it, in each of the three
// themes: every button shows its own picture and names its function in a
// tool tip, the status panel shows its timecode inside the bar, and the
// buttons a theme places are there to be clicked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QStringList>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kv_ctrl_base/transportslider/qtransportslider.h"
#include "placeholders/qtimeoutthread.h"
#include "shell/mainwindow.h"
#include "startup/qpluginloadthread.h"

#include "../window/shelltestenv.h"
#include "barlook.h"

namespace {

using bartest::barButtons;
using bartest::shownRect;
using bartest::unlike;

struct Theme {
  const char* name;
  bool qc;
};
const Theme kThemes[] = {{"default", false}, {"corvaneqc", true}, {"corvaneqcgen2", true}};

class CommandBar : public ::testing::TestWithParam<Theme> {
protected:
  void SetUp() override
  {
    shelltest::app();
    ASSERT_TRUE(scratch.ok());
    QSettings s("Corvane", "lumrix");
    s.setValue("theme", GetParam().name);
    s.setValue("show_basic", false);  // the full command bar, not the mini strip
    s.sync();
    win.reset(new MainWindow);
    win->resize(1600, 1000);
    win->show();
    QApplication::processEvents();
    bar = win->transport()->commandBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(ckvTheme(), QString(GetParam().name));
    // The window lays its bar out over a few turns of the event loop (many
    // more on a loaded machine): until no two shown buttons stand in the
    // same place and the places held still from one look to the next (a bar caught mid-layout
    // paints its buttons at a passing size).
    std::vector<QRect> last;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      std::vector<QRect> places;
      for (const auto& b : buttons())
        if (b.second->isVisibleTo(bar)) places.push_back(shownRect(b.second));
      for (size_t i = 0; i < places.size(); ++i)
        for (size_t j = i + 1; j < places.size(); ++j)
          if (places[i] == places[j]) return false;
      const bool still = places == last && !places.empty();
      last = places;
      return still;
    }, 10000)) << "the command bar's buttons never took their places";
  }
  void TearDown() override
  {
    win.reset();
    QPluginLoadThread::finishPreload();
  }

  // The buttons of the bar's variant.
  std::vector<std::pair<QString, QTransportButton*>> buttons() const
  {
    std::vector<std::pair<QString, QTransportButton*>> out;
    for (const auto& b : barButtons())
      if (QTransportButton* w = bar->button(QString::fromStdString(b.id))) out.emplace_back(QString::fromStdString(b.id), w);
    return out;
  }

  // The bar as painted, fully opaque, over black.
  QImage shown() const
  {
    bar->setOpacity(1.0);
    QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }

  shelltest::Scratch scratch;
  std::unique_ptr<MainWindow> win;
  QTransportCommand* bar = nullptr;
};

TEST_P(CommandBar, EveryTwoButtonsShowDifferentPictures)
{
  const auto all = buttons();
  ASSERT_EQ(all.size(), GetParam().qc ? 18u : 24u);
  for (size_t i = 0; i < all.size(); ++i) {
    const QTransportButton* a = all[i].second;
    ASSERT_NE(a->idlePicture(), nullptr) << all[i].first.toStdString();
    EXPECT_FALSE(a->idlePicture()->isNull()) << all[i].first.toStdString();
    if (a->selectPicture() == nullptr) continue;  // the safe-markers button has one picture
    // Selected is told apart from idle.
    EXPECT_GT(unlike(a->idlePicture()->toImage(), a->selectPicture()->toImage()), 10) << all[i].first.toStdString();
  }
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) {
      const std::string pair = all[i].first.toStdString() + " / " + all[j].first.toStdString();
      EXPECT_GT(unlike(all[i].second->idlePicture()->toImage(), all[j].second->idlePicture()->toImage()), 10)
          << pair << " (idle)";
      if (all[i].second->selectPicture() && all[j].second->selectPicture()) {
        EXPECT_GT(unlike(all[i].second->selectPicture()->toImage(), all[j].second->selectPicture()->toImage()), 10)
            << pair << " (selected)";
      }
    }
}

TEST_P(CommandBar, ButtonsAsPaintedInTheBarDiffer)
{
  const QImage image = shown();
  std::vector<std::pair<std::string, QImage>> painted;
  for (const auto& b : buttons()) {
    if (!b.second->isVisibleTo(bar)) continue;
    painted.emplace_back(b.first.toStdString(), image.copy(shownRect(b.second)));
  }
  ASSERT_GE(painted.size(), GetParam().qc ? 14u : 20u);
  for (size_t i = 0; i < painted.size(); ++i) {
    // Something is drawn: a symbol that stands out of its plate.
    int lo = 255, hi = 0;
    for (int y = 0; y < painted[i].second.height(); ++y)
      for (int x = 0; x < painted[i].second.width(); ++x) {
        lo = std::min(lo, qGray(painted[i].second.pixel(x, y)));
        hi = std::max(hi, qGray(painted[i].second.pixel(x, y)));
      }
    EXPECT_GT(hi - lo, 40) << painted[i].first;
    for (size_t j = i + 1; j < painted.size(); ++j)
      EXPECT_GT(unlike(painted[i].second, painted[j].second), 10) << painted[i].first << " / " << painted[j].first;
  }
}

// The bar made active while out of view (it animates in and out) shows
// its seek buttons on when it comes back; a source that cannot seek keeps
// them off.
TEST_P(CommandBar, SeekButtonsFollowTheTransportWhileTheBarIsOutOfView)
{
  const char* seekIds[] = {"reverse_fast", "reverse_five", "reverse_one", "forward_one", "forward_five", "forward_fast"};
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "cannot seek");
    bar->setSeekDisabled(!seekable);
    bar->setActive(false, false);
    bar->hide();
    bar->setActive(true, false);
    bar->show();
    for (const char* id : seekIds) {
      QTransportButton* b = bar->button(id);
      ASSERT_NE(b, nullptr) << id;
      EXPECT_EQ(b->isEnabled(), seekable) << id;
    }
  }
  bar->setSeekDisabled(false);
}

TEST_P(CommandBar, ToolTipsNameTheFunction)
{
  for (const auto& b : barButtons()) {
    QTransportButton* w = bar->button(QString::fromStdString(b.id));
    if (!w) continue;
    if (b.id == "cc") continue;
    EXPECT_EQ(w->hintText(), b.hint) << b.id;
  }
  // The captions button names the caption service the window chose.
  EXPECT_FALSE(bar->button("cc")->hintText().isEmpty());
  // Each tip names one function: none empty, no two alike.
  QStringList hints;
  for (const auto& b : barButtons()) {
    EXPECT_FALSE(b.hint.isEmpty()) << b.id;
    EXPECT_FALSE(hints.contains(b.hint)) << b.id << ": " << b.hint.toStdString();
    hints << b.hint;
  }
  EXPECT_GE(hints.size(), 25);
}

TEST_P(CommandBar, StatusReadoutsLieInsideTheBar)
{
  QStatusWidget* status = bar->statusWidget();
  ASSERT_TRUE(status->isVisibleTo(bar));
  const QRect panel = status->geometry();
  EXPECT_TRUE(bar->rect().contains(panel)) << "panel " << panel.x() << "," << panel.y() << " " << panel.width()
                                           << "x" << panel.height();
  struct Part {
    const char* name;
    QWidget* w;
  } parts[] = {{"timecode", status->timecodeLabel()}, {"ltc", status->ltcLabel()},   {"vitc", status->vitcLabel()},
               {"type", status->typeItem()},          {"source", status->sourceItem()}, {"speed", status->speedItem()},
               {"mode", status->modeItem()}};
  for (const Part& p : parts) {
    ASSERT_NE(p.w, nullptr) << p.name;
    EXPECT_TRUE(p.w->isVisibleTo(bar)) << p.name;
    EXPECT_TRUE(status->rect().contains(p.w->geometry())) << p.name;
  }
  // Nothing in the panel lies over the timecode: the meters, where the
  // panel holds them, sit to its right.
  const QRect tcInPanel = status->timecodeLabel()->geometry();
  if (status->meters()->isVisibleTo(bar)) {
    EXPECT_FALSE(status->meters()->geometry().intersects(tcInPanel)) << "meters over the timecode";
  }
  EXPECT_EQ(status->meters()->isVisibleTo(bar), QString(GetParam().name) != "default")
      << "the meters where the panel holds them";
  // No button of the bar lies over the timecode.
  const QRect tc(status->timecodeLabel()->mapTo(bar, QPoint(0, 0)), status->timecodeLabel()->size());
  for (const auto& b : buttons())
    if (b.second->isVisibleTo(bar)) {
      EXPECT_FALSE(shownRect(b.second).intersects(tc)) << b.first.toStdString();
    }

  // The digits are painted where the timecode label is.
  bar->setTcText("10:00:00:00");
  const QImage image = shown();
  int light = 0;
  for (int y = tc.top(); y <= tc.bottom(); ++y)
    for (int x = tc.left(); x <= tc.right(); ++x)
      if (qGray(image.pixel(x, y)) > 180) ++light;
  EXPECT_GT(light, 200) << "timecode digits in the bar";
}

TEST_P(CommandBar, PlacedButtonsAreShownInsideTheBarApart)
{
  std::vector<const char*> shownIds = {"open", "mode", "cc"};
  if (GetParam().qc)
    shownIds.push_back("display");
  else
    for (const char* id : {"safe_markers", "picture", "vector", "wave", "wave_rgb", "histogram", "data"})
      shownIds.push_back(id);
  for (const char* id : {"reverse_fast", "reverse_five", "reverse_one", "reverse_play", "pause", "stop",
                         "forward_play", "forward_one", "forward_five", "forward_fast"})
    shownIds.push_back(id);
  const QRect panel = bar->statusWidget()->geometry();
  for (const char* id : shownIds) {
    QTransportButton* b = bar->button(id);
    ASSERT_NE(b, nullptr) << id;
    EXPECT_TRUE(b->isVisibleTo(bar)) << id;
    EXPECT_TRUE(bar->rect().contains(shownRect(b))) << id;
    EXPECT_FALSE(shownRect(b).intersects(panel)) << id << " under the status panel";
  }
  // The upper buttons keep apart from each other and, where the bar places
  // it, from the position slider.
  std::vector<const char*> upper(shownIds.begin(), shownIds.end() - 10);
  for (size_t i = 0; i < upper.size(); ++i) {
    const QRect a = shownRect(bar->button(upper[i]));
    if (QString(upper[i]) == "safe_markers") continue;  // sits on the picture button by design
    for (size_t j = i + 1; j < upper.size(); ++j) {
      if (QString(upper[j]) == "safe_markers") continue;
      EXPECT_FALSE(a.intersects(shownRect(bar->button(upper[j])))) << upper[i] << " / " << upper[j];
    }
    int relative = 0;
    getLayoutValue("align", "relative", "value", relative);
    if (relative) {
      EXPECT_FALSE(a.intersects(bar->findChild<QTransportSlider*>()->geometry())) << upper[i] << " / slider";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, CommandBar, ::testing::ValuesIn(kThemes),
                         [](const ::testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

}  // namespace
