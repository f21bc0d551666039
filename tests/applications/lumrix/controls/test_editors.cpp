// The IPv4 address editor and the line number editor, typed into as a user
// types: keys go to the field that has the focus, the event loop runs
// between them.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include "kv_ctrl_base/controls/qlineaddress.h"
#include "kv_ctrl_base/controls/qlineselectedit.h"
#include "kv_ctrl_base/controls/qspinbutton.h"
#include "uitestenv.h"

namespace {

struct AddressWindow {
  uitest::AppFirst first;
  QWidget window;
  QLineAddress* address = new QLineAddress(&window);
  QLineEdit* other = new QLineEdit(&window);
  AddressWindow()
  {
    address->setGeometry(0, 0, 300, 30);
    other->setGeometry(0, 40, 100, 30);
    window.resize(320, 80);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
  }
  int focusedOctet() const
  {
    for (int i = 0; i < 4; ++i)
      if (address->octet(i)->hasFocus()) return i;
    return -1;
  }
  // Each character to the focused widget, with the event loop between.
  void type(const QString& keys)
  {
    for (QChar k : keys) {
      QWidget* w = QApplication::focusWidget();
      ASSERT_NE(w, nullptr);
      if (k == QLatin1Char('\b')) QTest::keyClick(w, Qt::Key_Backspace);
      else if (k == QLatin1Char('<')) QTest::keyClick(w, Qt::Key_Left);
      else if (k == QLatin1Char('>')) QTest::keyClick(w, Qt::Key_Right);
      else if (k == QLatin1Char('\n')) QTest::keyClick(w, Qt::Key_Return);
      else QTest::keyClick(w, k.toLatin1());
      QCoreApplication::processEvents();
    }
  }
  void clickOctet(int i)
  {
    QTest::mouseClick(address->octet(i), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
  }
};

TEST(LineAddress, TypingAddresses)
{
  const struct {
    const char* keys;
    const char* address;
    int focus; // octet with the caret afterwards
  } cases[] = {
      {"192.168.1.10", "192.168.1.10", 3},
      {"10.0.0.1", "10.0.0.1", 3},
      {"255255255255", "255.255.255.255", 3},
      {"1.2.3.4", "1.2.3.4", 3},
      {"0", "0.0.0.0", 1},
      {"00", "0.0.0.0", 2},
      {"7..", "7.0.0.0", 2},
      {"256", "25.0.0.0", 0},  // 256 is refused
      {"12.\b", "12..0.0", 1},    // Backspace clears the selected octet
      {"12.\b\b", "12.0.0.0", 0}, // then goes back, leaving 0
      {"12<", "12.0.0.0", 0},   // Left inside an octet only moves the caret
      {"12>", "12.0.0.0", 1},   // Right at the end goes on
  };
  for (const auto& c : cases) {
    AddressWindow w;
    w.clickOctet(0);
    ASSERT_EQ(w.focusedOctet(), 0);
    w.type(QString::fromLatin1(c.keys));
    EXPECT_EQ(w.address->address().toStdString(), c.address) << c.keys;
    EXPECT_EQ(w.focusedOctet(), c.focus) << c.keys;
  }
}

TEST(LineAddress, ZeroMovesOnAndDoubleZeroIsRefused)
{
  AddressWindow w;
  w.address->setAddress("1.2.3.4");
  w.clickOctet(1);
  w.address->octet(1)->clear();
  w.type("0");
  EXPECT_EQ(w.address->octet(1)->text(), QString("0"));
  EXPECT_EQ(w.focusedOctet(), 2);
  w.clickOctet(1);
  w.address->octet(1)->setCursorPosition(1);
  w.address->octet(1)->deselect();
  QTest::keyClick(w.address->octet(1), '0');
  EXPECT_EQ(w.address->octet(1)->text(), QString("0"));
}

TEST(LineAddress, LeftAndBackspaceGoBack)
{
  AddressWindow w;
  w.address->setAddress("1.22.3.4");
  w.clickOctet(1); // whole octet selected
  w.type("<");
  EXPECT_EQ(w.focusedOctet(), 0);
  w.clickOctet(2);
  w.address->octet(2)->setCursorPosition(0);
  w.type("\b");
  EXPECT_EQ(w.focusedOctet(), 1);
  w.address->octet(1)->setCursorPosition(1);
  w.type("<"); // caret inside: stays
  EXPECT_EQ(w.focusedOctet(), 1);
  w.clickOctet(0);
  w.address->octet(0)->setCursorPosition(0);
  w.type("\b"); // nothing before the first octet
  EXPECT_EQ(w.focusedOctet(), 0);
  EXPECT_EQ(w.address->address(), QString("1.22.3.4"));
}

TEST(LineAddress, ReturnAndFocusLeaving)
{
  AddressWindow w;
  QSignalSpy left(w.address, SIGNAL(processReturn()));
  w.clickOctet(0);
  w.clickOctet(2);
  EXPECT_EQ(left.count(), 0); // the focus stayed inside
  w.address->octet(2)->clear();
  w.type("\n"); // an empty octet becomes 0; the focus goes to the parent
  EXPECT_EQ(w.address->address(), QString("1.0.0.0"));
  EXPECT_FALSE(w.address->octet(2)->hasFocus());
  EXPECT_EQ(left.count(), 1);
}

TEST(LineAddress, SetAddress)
{
  uitest::AppFirst first;
  QLineAddress a;
  EXPECT_EQ(a.address(), QString("1.0.0.0"));
  a.setAddress("10.20.30.40.50");
  EXPECT_EQ(a.address(), QString("10.20.30.40"));
  a.setAddress("9..7");
  EXPECT_EQ(a.address(), QString("9..7.40"));
  a.setAddress(QString());
  EXPECT_EQ(a.address(), QString("1.0.0.0"));
  a.setMulticast(1);
  a.setAddress(QString());
  EXPECT_EQ(a.address(), QString("239.0.0.0"));
}

// addressChanged: once per setAddress that changes the address, and once
// per typed character that does; not for a setAddress to the same address.
TEST(LineAddress, AddressChangedOncePerChange)
{
  AddressWindow w;
  QSignalSpy changed(w.address, SIGNAL(addressChanged()));
  w.address->setAddress("10.1.2.3");
  EXPECT_EQ(changed.count(), 1);
  w.address->setAddress("10.1.2.3");
  EXPECT_EQ(changed.count(), 1);
  w.address->setAddress("192.168.7.21");
  EXPECT_EQ(changed.count(), 2);
  w.clickOctet(3);
  w.address->octet(3)->selectAll();
  w.type("5");
  EXPECT_EQ(w.address->address(), QString("192.168.7.5"));
  EXPECT_GE(changed.count(), 3);
  const int typed = changed.count();
  w.type("\n");
  EXPECT_EQ(changed.count(), typed); // Return alone changes nothing
}

struct NumberEditor {
  uitest::AppFirst first;
  QLineSelectEdit edit;
  NumberEditor(int lo, int hi, int v)
  {
    edit.setRange(lo, hi);
    edit.setValue(v);
    edit.resize(80, 24);
  }
  void wheel(int delta, Qt::KeyboardModifiers m = Qt::NoModifier)
  {
    // As the window system delivers it: on the field, passed on from there.
    QWheelEvent w(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, m, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&w);
    QApplication::sendEvent(edit.field(), &w);
  }
};

TEST(LineSelectEdit, ClampAndSetValue)
{
  NumberEditor n(1, 625, 10);
  EXPECT_FALSE(n.edit.setValue(700));
  EXPECT_EQ(n.edit.field()->text(), QString("625"));
  EXPECT_FALSE(n.edit.setValue(0));
  EXPECT_EQ(n.edit.value(), 1);
  EXPECT_TRUE(n.edit.setValue(300));
  n.edit.setRange(1, 100);
  EXPECT_EQ(n.edit.value(), 100);
  n.edit.field()->setText("abc");
  EXPECT_EQ(n.edit.value(), 0);
}

TEST(LineSelectEdit, KeysOnTheField)
{
  NumberEditor n(1, 625, 10);
  QSignalSpy changed(&n.edit, SIGNAL(valueChanged(int)));
  n.edit.field()->setText("007");
  QTest::keyRelease(n.edit.field(), Qt::Key_7);
  EXPECT_EQ(n.edit.field()->text(), QString("7"));
  n.edit.field()->setText("000");
  QTest::keyRelease(n.edit.field(), Qt::Key_0);
  EXPECT_EQ(n.edit.field()->text(), QString("1")); // "0", then clamped
  EXPECT_EQ(changed.count(), 0);

  const struct {
    Qt::Key key;
    int start, result;
  } steps[] = {
      {Qt::Key_Up, 7, 8}, {Qt::Key_Down, 7, 6}, {Qt::Key_PageUp, 7, 17}, {Qt::Key_PageDown, 17, 7},
      {Qt::Key_PageDown, 5, 1}, {Qt::Key_PageUp, 620, 625},
  };
  for (const auto& s : steps) {
    n.edit.setValue(s.start);
    changed.clear();
    QTest::keyRelease(n.edit.field(), s.key);
    EXPECT_EQ(n.edit.value(), s.result) << s.key;
    ASSERT_EQ(changed.count(), 1) << s.key;
    EXPECT_EQ(changed.at(0).at(0).toInt(), s.result);
  }
  n.edit.field()->setText("900");
  changed.clear();
  QTest::keyRelease(n.edit.field(), Qt::Key_Return);
  EXPECT_EQ(n.edit.value(), 625);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toInt(), 625);
  EXPECT_EQ(n.edit.field()->selectedText(), QString("625"));
}

TEST(LineSelectEdit, WheelSteps)
{
  NumberEditor n(0, 1000, 500);
  QSignalSpy changed(&n.edit, SIGNAL(valueChanged(int)));
  const struct {
    int delta;
    Qt::KeyboardModifiers mods;
    int result;
  } turns[] = {
      {120, Qt::NoModifier, 501}, {-120, Qt::NoModifier, 500}, {120, Qt::ShiftModifier, 505},
      {120, Qt::AltModifier, 515}, {120, Qt::ControlModifier, 540}, {-120, Qt::ControlModifier, 515},
      {0, Qt::NoModifier, 514}, {120, Qt::ShiftModifier | Qt::ControlModifier, 519},
  };
  for (const auto& t : turns) {
    n.wheel(t.delta, t.mods);
    EXPECT_EQ(n.edit.value(), t.result) << t.delta << " " << int(t.mods);
  }
  EXPECT_EQ(changed.count(), 8);
  // At a bound the step changes nothing and reports nothing.
  n.edit.setValue(1000);
  changed.clear();
  n.wheel(120, Qt::ControlModifier);
  EXPECT_EQ(n.edit.value(), 1000);
  EXPECT_EQ(changed.count(), 0);
  n.edit.setEnabled(false);
  n.edit.setValue(10);
  n.wheel(120);
  EXPECT_EQ(n.edit.value(), 10);
}

TEST(LineSelectEdit, SpinButtonsClickOnlyWhenReleasedPressed)
{
  NumberEditor n(0, 10, 5);
  QSignalSpy changed(&n.edit, SIGNAL(valueChanged(int)));
  QTest::mouseClick(n.edit.plusButton(), Qt::LeftButton);
  EXPECT_EQ(n.edit.value(), 6);
  QTest::mouseClick(n.edit.minusButton(), Qt::LeftButton);
  QTest::mouseClick(n.edit.minusButton(), Qt::LeftButton);
  EXPECT_EQ(n.edit.value(), 4);
  EXPECT_EQ(changed.count(), 3);

  QTest::mousePress(n.edit.plusButton(), Qt::LeftButton);
  EXPECT_TRUE(n.edit.plusButton()->isPressedDown());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(n.edit.plusButton(), &leave);
  QTest::mouseRelease(n.edit.plusButton(), Qt::LeftButton);
  EXPECT_EQ(n.edit.value(), 4);
  EXPECT_EQ(changed.count(), 3);
}

TEST(LineSelectEdit, LayoutAndButtonPaint)
{
  NumberEditor n(0, 10, 5);
  n.edit.resize(100, 30);
  n.edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&n.edit));
  EXPECT_EQ(n.edit.field()->geometry(), QRect(0, 0, 84, 30));
  EXPECT_EQ(n.edit.plusButton()->geometry(), QRect(84, 0, 16, 15));
  EXPECT_EQ(n.edit.minusButton()->geometry(), QRect(84, 15, 16, 15));
  // Black with a white label; pressed the colours swap.
  QImage up = n.edit.plusButton()->grab().toImage();
  EXPECT_EQ(QColor(up.pixel(1, 1)), QColor(Qt::black));
  EXPECT_TRUE(up.allGray());
  QTest::mousePress(n.edit.plusButton(), Qt::LeftButton);
  QImage down = n.edit.plusButton()->grab().toImage();
  EXPECT_EQ(QColor(down.pixel(1, 1)), QColor(Qt::white));
  int dark = 0;
  for (int y = 0; y < down.height(); ++y)
    for (int x = 0; x < down.width(); ++x) dark += qGray(down.pixel(x, y)) < 128;
  EXPECT_GT(dark, 0); // the label
  QTest::mouseRelease(n.edit.plusButton(), Qt::LeftButton);
}

} // namespace
