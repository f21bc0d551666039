// The timecode mask editor: key scripts, modes, signals, and the timecode
// texts of clips open in the engine against libavutil's.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTest>

extern "C" {
#include <libavutil/timecode.h>
}

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "tcconv.h"
#include "uitestenv.h"

namespace {

struct Editor {
  uitest::AppFirst first;
  Editor()
  {
    edit.setMaskText(QObject::tr("##:##:##:##"), '_');
    edit.setTimecode(0);
    edit.resize(200, 30);
  }
  QMaskEdit edit;
};

// One step of a script: keys typed, or a caret set (keys empty).
struct Step {
  const char* keys; // digits as typed; "\b" Backspace, "<" Left, ">" Right, "^" Up, "v" Down
  int caret;        // -1: keep
};

void run(QMaskEdit& e, const std::vector<Step>& steps)
{
  for (const Step& s : steps) {
    if (s.caret >= 0) e.setCursorPosition(s.caret);
    for (const char* k = s.keys; *k; ++k) {
      switch (*k) {
      case '\b': QTest::keyClick(&e, Qt::Key_Backspace); break;
      case '<': QTest::keyClick(&e, Qt::Key_Left); break;
      case '>': QTest::keyClick(&e, Qt::Key_Right); break;
      case '^': QTest::keyClick(&e, Qt::Key_Up); break;
      case 'v': QTest::keyClick(&e, Qt::Key_Down); break;
      default: QTest::keyClick(&e, *k); break;
      }
    }
  }
}

TEST(MaskEdit, KeyScripts)
{
  const struct {
    const char* name;
    std::vector<Step> steps;
    const char* text;
    int caret;
  } cases[] = {
      {"digits overwrite and skip the separators", {{"1234", 0}}, "12:34:00:00", 6},
      {"typing at the end does nothing", {{"12345678", 0}, {"9", -1}}, "12:34:56:78", 11},
      {"backspace at 3 zeroes index 1", {{"123456", 0}, {"\b", 3}}, "10:34:56:00", 1},
      {"backspace at 9 steps over the separator", {{"12345678", 0}, {"\b", 9}}, "12:34:50:78", 7},
      {"backspace at 0 does nothing", {{"12", 0}, {"\b", 0}}, "12:00:00:00", 0},
      {"backspace in a field", {{"1234", 0}, {"\b", 4}}, "12:04:00:00", 3},
      {"a caret put on a separator from the right goes left", {{"1234", 0}, {"\b", 5}}, "12:04:00:00", 3},
      {"typing on a separator writes behind it", {{"7", 2}}, "00:70:00:00", 4},
      {"left skips a separator", {{"<", 3}}, "00:00:00:00", 1},
      {"right skips a separator", {{">", 1}}, "00:00:00:00", 3},
      {"down at 0 stays 0", {{"vv", 0}}, "00:00:00:00", 0},
      {"up steps one frame", {{"^^^", 0}}, "00:00:00:03", 0},
      {"up then down", {{"^^v", 0}}, "00:00:00:01", 0},
  };
  for (const auto& c : cases) {
    Editor e;
    run(e.edit, c.steps);
    EXPECT_EQ(e.edit.text().toStdString(), c.text) << c.name;
    EXPECT_EQ(e.edit.cursorPosition(), c.caret) << c.name;
  }
}

TEST(MaskEdit, SameDigitOnlyMovesTheCaret)
{
  Editor e;
  QSignalSpy changed(&e.edit, SIGNAL(textChanged(QString)));
  e.edit.setCursorPosition(0);
  QTest::keyClick(&e.edit, '0');
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(e.edit.cursorPosition(), 1);
  QTest::keyClick(&e.edit, '0');
  EXPECT_EQ(e.edit.cursorPosition(), 3);
  QTest::keyClick(&e.edit, '5');
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(e.edit.text(), QString("00:50:00:00"));
}

TEST(MaskEdit, TypedTimecodeReadsBack)
{
  Editor e; // no engine: 29.97 drop-frame (type 4)
  run(e.edit, {{"00010002", 0}});
  EXPECT_EQ(e.edit.getTimecode(), 1800);
  EXPECT_EQ(e.edit.text(), QString("00:01:00:02"));
  e.edit.setTimecode(1800);
  EXPECT_EQ(e.edit.text(), QString("00:01:00:02")); // the drop-frame ';' shows as the mask's ':'
}

TEST(MaskEdit, WheelStepsAndStopsAtZero)
{
  Editor e;
  auto wheel = [&](int delta) {
    QWheelEvent w(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&e.edit, &w);
  };
  wheel(-120);
  EXPECT_EQ(e.edit.getTimecode(), 0);
  wheel(120);
  wheel(120);
  EXPECT_EQ(e.edit.getTimecode(), 2);
  wheel(-120);
  EXPECT_EQ(e.edit.getTimecode(), 1);
  wheel(1); // a delta of 1 counts as down
  EXPECT_EQ(e.edit.getTimecode(), 0);
}

TEST(MaskEdit, ModeSwitchesKeepTheValue)
{
  Editor e;
  e.edit.setTimecode(1234);
  const QString absolute = e.edit.text();
  e.edit.setDisplayMode(QMaskEdit::Frames);
  EXPECT_EQ(e.edit.text(), QString("00001234"));
  EXPECT_EQ(e.edit.getTimecode(), 1234);
  e.edit.setDisplayMode(QMaskEdit::Absolute);
  EXPECT_EQ(e.edit.text(), absolute);
  EXPECT_EQ(e.edit.getTimecode(), 1234);

  e.edit.setLtcOffset(100);
  e.edit.setVitcOffset(7);
  EXPECT_EQ(e.edit.text(), absolute); // offsets show only in their modes
  e.edit.setDisplayMode(QMaskEdit::Ltc);
  QMaskEdit ref;
  ref.setTimecode(1334);
  EXPECT_EQ(e.edit.text(), ref.text());
  EXPECT_EQ(e.edit.getTimecode(), 1234);
  EXPECT_EQ(e.edit.ltcValue(), 1334);
  e.edit.setLtcOffset(200);
  EXPECT_EQ(e.edit.getTimecode(), 1234);
  e.edit.setDisplayMode(QMaskEdit::Vitc);
  ref.setTimecode(1241);
  EXPECT_EQ(e.edit.text(), ref.text());
  EXPECT_EQ(e.edit.vitcValue(), 1241);
  e.edit.setDisplayMode(QMaskEdit::Frames);
  EXPECT_EQ(e.edit.getTimecode(), 1234);
}

TEST(MaskEdit, FramesModeTypesWithinEightDigits)
{
  Editor e;
  e.edit.setTimecode(1234);
  e.edit.setDisplayMode(QMaskEdit::Frames);
  run(e.edit, {{"9", 3}});
  EXPECT_EQ(e.edit.text(), QString("00091234"));
  EXPECT_EQ(e.edit.cursorPosition(), 4);
  run(e.edit, {{"5", 8}});
  EXPECT_EQ(e.edit.text(), QString("00091234"));
  run(e.edit, {{"\b", 8}});
  EXPECT_EQ(e.edit.text(), QString("00091230"));
  EXPECT_EQ(e.edit.getTimecode(), 91230);
  // Typed digits become the value when the mode changes.
  e.edit.setDisplayMode(QMaskEdit::Absolute);
  e.edit.setDisplayMode(QMaskEdit::Frames);
  EXPECT_EQ(e.edit.getTimecode(), 91230);
}

TEST(MaskEdit, SelectionsAndEmptyText)
{
  Editor e;
  e.edit.setTimecode(50);
  e.edit.setSelection(0, 5);
  EXPECT_FALSE(e.edit.hasSelectedText());
  e.edit.setText(QString());
  EXPECT_EQ(e.edit.getTimecode(), 50);
  e.edit.setDisplayMode(QMaskEdit::Frames);
  e.edit.setSelection(0, 3);
  EXPECT_TRUE(e.edit.hasSelectedText());
}

TEST(MaskEdit, MaskTextAndMaskedTimecode)
{
  Editor e;
  e.edit.setMaskText(QObject::tr("##:##:##:##"), '_');
  EXPECT_EQ(e.edit.text(), QString("__:__:__:__"));
  EXPECT_EQ(e.edit.maskText(), QString("##:##:##:##"));
  e.edit.setTimecode(30 + 5); // 00:00:01:05 at type 2
  EXPECT_EQ(e.edit.maskedTimecode(2), QString("##:##:#1:#5"));
  EXPECT_EQ(e.edit.maskedTimecode(8), QString("##:##:#1:1#")); // 35 frames at 25
}

TEST(MaskEdit, SignalsOfTheKeysAndTheFocus)
{
  Editor e;
  QSignalSpy escape(&e.edit, SIGNAL(escapePressed()));
  QSignalSpy accept(&e.edit, SIGNAL(returnPressed()));
  QTest::keyClick(&e.edit, Qt::Key_Escape);
  QTest::keyClick(&e.edit, Qt::Key_Return);
  QTest::keyClick(&e.edit, Qt::Key_Enter);
  EXPECT_EQ(escape.count(), 1);
  EXPECT_EQ(accept.count(), 2);

  QWidget window;
  QMaskEdit* inner = new QMaskEdit(&window);
  QLineEdit* other = new QLineEdit(&window);
  other->move(0, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QApplication::setActiveWindow(&window);
  inner->setFocus();
  ASSERT_TRUE(inner->hasFocus());
  QSignalSpy innerEscape(inner, SIGNAL(escapePressed()));
  QSignalSpy innerAccept(inner, SIGNAL(returnPressed()));
  inner->setTimecode(0);
  QTest::keyClick(inner, '1'); // this Qt reports editing finished only after an edit
  other->setFocus();
  EXPECT_EQ(innerEscape.count(), 1);
  EXPECT_EQ(innerAccept.count(), 1);
  inner->setCancelOnFocusOut(false);
  inner->setFocus();
  other->setFocus();
  EXPECT_EQ(innerEscape.count(), 1);
}

TEST(MaskEdit, SendClickPutsTheCaret)
{
  Editor e;
  e.edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.edit));
  e.edit.setCursorPosition(0);
  sendClick(&e.edit, QPoint(e.edit.width() - 3, e.edit.height() / 2));
  EXPECT_EQ(e.edit.cursorPosition(), 11);
}

// --- Clips open in the engine ---------------------------------------------

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string digitsOf(const std::string& tc)
{
  std::string d;
  for (char ch : tc)
    if (ch >= '0' && ch <= '9') d += ch;
  return d;
}

TEST(MaskEdit, EngineTimecodesMatchLibavutil)
{
  if (!uitest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  uitest::Scratch s;
  ASSERT_TRUE(s.ok());
  const struct {
    const char* rate;
    AVRational avRate;
    bool drop;
    int type;
  } clips[] = {
      {"24", {24, 1}, false, 1},
      {"25", {25, 1}, false, 8},
      {"30000/1001", {30000, 1001}, true, 4},
      {"60000/1001", {60000, 1001}, true, 32},
  };
  for (const auto& c : clips) {
    const std::string path = uitest::makeClip(s.dir(), std::string("tc") + std::to_string(c.type) + ".y4m", c.rate, 2);
    ASSERT_FALSE(path.empty()) << c.rate;
    // The memory renderer: no window for the display board.
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
    KVPREVIEW engine = nullptr;
    ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine), 0)
        << c.rate;
    g_previewEngine = engine;
    // The engine settles once it shows its first frame.
    int32_t shown = -1;
    for (int i = 0; i < 2000 && shown < 0; ++i) {
      QCoreApplication::processEvents();
      if (KVPreview_SourceMetaDataDWORD(engine, -20, &shown) != 0) shown = -1;
      if (shown < 0) QTest::qWait(10);
    }
    EXPECT_GE(shown, 0) << c.rate;
    EXPECT_EQ(getTcType(), c.type) << c.rate;

    AVTimecode tc;
    const int flags = AV_TIMECODE_FLAG_24HOURSMAX | (c.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0);
    ASSERT_EQ(av_timecode_init(&tc, c.avRate, flags, 0, nullptr), 0) << c.rate;
    const int last = (int)tcconvDayLastFrame((uint32_t)c.type);
    const int fps = (int)tc.fps;
    const int perMinute = fps * 60, perTenMinutes = perMinute * 10 - (c.drop ? 9 * (fps / 30) * 2 : 0);
    for (int frame : {0, 1, fps - 1, fps, perMinute - 1, perMinute, perTenMinutes, perTenMinutes + 1,
                      1234567 % (last + 1), last - 1, last}) {
      char avText[AV_TIMECODE_STR_SIZE] = {};
      av_timecode_make_string(&tc, avText, frame);
      const std::string digits = digitsOf(avText);
      Editor e;
      e.edit.setTimecode(frame);
      EXPECT_EQ(e.edit.enteredText().toStdString(), digits) << c.rate << " frame " << frame << " " << avText;

      // Typed back digit by digit, as the user types it.
      AVTimecode back;
      ASSERT_EQ(av_timecode_init_from_string(&back, c.avRate, avText, nullptr), 0) << avText;
      ASSERT_EQ(back.start, frame) << avText;
      e.edit.setTimecode(0);
      e.edit.setCursorPosition(0);
      QTest::keyClicks(&e.edit, QString::fromStdString(digits));
      EXPECT_EQ(e.edit.getTimecode(), back.start) << c.rate << " typed " << digits;
    }
    g_previewEngine = nullptr;
    KVPreview_Close(engine);
  }
  EXPECT_EQ(getTcType(), 4); // no engine open
}

} // namespace
