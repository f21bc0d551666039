// The transport tests use the window-side tests' shared set-up, and those
// over the real engine one strip fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <QTest>
#include <QWidget>

#include "../uisupport/ui_support.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/transportcommand/qtransportcommand.h"
#include "kv_ctrl_base/transportmini/qtransportmini.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "numberedclip.h"
#include "qtwait.h"
#include "toolrun.h"

namespace transporttest {
using uitest::app;
using uitest::clearSettings;
using uitest::ThemeScope;

// The transport strip over the real engine as its user drives it: the
// engine open on a clip whose pictures carry their number, made the
// application's engine, and the strip of an owner window over it.
class EngineStripTest : public ::testing::Test {
protected:
  // Opens the clip with the display board drawing into memory, waits for
  // its first frame on the display and shows the strip in `owner` (named
  // after the clip when `named`).
  void openStrip(const std::string& clip, QWidget* owner, const lumrixtest::NumberLayout& numbers, bool named = false)
  {
    layout = numbers;
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
    ASSERT_EQ(KVPreview_Open(lumrixtest::widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT,
                             &engine),
              0);
    {
      PreviewEngineSwap swap;
      *swap.handle() = engine;
    }
    look();
    KVPreview_Seek(engine, 0);
    ASSERT_TRUE(lumrixtest::waitPumping([&] { return look().frame == 0; })) << "the first frame is never shown";
    owner->resize(900, 300);
    bar = new QTransport(owner);
    bar->setGeometry(0, 0, 900, 200);
    owner->show();
    bar->setActive(true);
    if (named) bar->setMediaName(QString::fromStdString(clip));
    bar->updateStatus();
  }
  // The strip, then the engine.
  void closeStrip()
  {
    delete bar;
    bar = nullptr;
    {
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    if (engine) KVPreview_Close(engine);
    engine = nullptr;
  }

  lumrixtest::Shown look() { return lumrixtest::lookShown(engine, turn, layout); }
  void click(QWidget* w, Qt::KeyboardModifiers mods = Qt::NoModifier)
  {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton, mods, QPoint(w->width() / 2, w->height() / 2));
  }
  QWidget* button(const char* id) { return bar->commandBar()->button(id); }
  QWidget* mini(const char* id) { return bar->miniTransport()->button(id); }
  int position() { return KVPreview_CurTC(engine, 4, nullptr); }
  // Paused at a frame, shown on the display.
  void pauseAt(int frame)
  {
    // A pause that reaches the engine after play has started but before its
    // first new frame is lost (the engine keeps playing): let play move on.
    if (KVPreview_CurState(engine) == KVPREVIEW_STATE_PLAY) {
      const int at = position();
      lumrixtest::waitPumping([&] { return position() != at; }, std::chrono::seconds(5));
    }
    KVPreview_Pause(engine);
    ASSERT_TRUE(lumrixtest::waitPumping([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PAUSE; }));
    KVPreview_Seek(engine, frame);
    ASSERT_TRUE(lumrixtest::waitPumping([&] { return look().frame == frame; })) << frame;
  }
  // The display shows the frame now sought, and its pixels carry its number.
  void expectDrawn(int frame)
  {
    lumrixtest::Shown s;
    ASSERT_TRUE(lumrixtest::waitPumping([&] { return (s = look()).frame == frame; }))
        << "frame " << frame << " is never shown (last " << s.frame << ")";
    EXPECT_EQ(s.drawn, frame) << "the picture shown is not frame " << frame;
  }

  KVPREVIEW engine = nullptr;
  QTransport* bar = nullptr;
  int turn = 0;
  lumrixtest::NumberLayout layout{1, 1};
};

}  // namespace transporttest
