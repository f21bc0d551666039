// The radio group as the scope options panel uses it: buttons wired to the
// receiver's slots and clicked as the user clicks them, the edit boxes
// beside them, look-ups by text, and the rows at 96 and 144 dpi.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controlgroup/qradiogroup.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "dpiscreen.h"
#include "uitestenv.h"

// Logs slot calls in order, so a test can compare both which slots ran and their sequence.
// Q_OBJECT is required because SLOT names are looked up at run time, and in a source file it needs
// the moc include at the end.
class RadioReceiver : public QObject {
  Q_OBJECT
public:
  QStringList calls;
public slots:
  // The bool is written as a number, so a button switched on logs "linear 1".
  void linear(bool on) { calls << QString("linear %1").arg(on); }
  void log(bool on) { calls << QString("log %1").arg(on); }
  void zoom() { calls << "zoom"; }
  void custom() { calls << "custom"; }
  void edited() { calls << "edited"; }
};

namespace {

class RadioGroup : public ::testing::Test {
protected:
  uitest::AppFirst first;
};

TEST_F(RadioGroup, RadioButtonsCallTheirSlotsAndSitInTheLeftHalf)
{
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    Dpi screen(dpi);
    // Declared before the group, so the receiver outlives the buttons connected to it.
    RadioReceiver r;
    QRadioGroup g;
    g.addItem("Amp Linear", true, SLOT(linear(bool)), &r);
    g.addItem("Amp Log", false, SLOT(log(bool)), &r);
    // An empty slot name leaves the button unconnected, yet it still takes part in the exclusive
    // choice.
    g.addItem("Unwired", false, "", &r);
    g.resize(200, 100);
    g.show();
    ASSERT_EQ(g.radios().size(), 3);
    EXPECT_EQ(g.radios().at(0)->objectName(), "radio_button");
    EXPECT_EQ(g.radios().at(0)->font().pointSize(), scaleForDpi(12, true));
    // Point sizes shrink as the dpi grows: 12 * 96 / 144 = 8, which keeps the text at the same
    // pixel height.
    EXPECT_EQ(g.radios().at(0)->font().pointSize(), dpi == 96 ? 12 : 8);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.radios().at(i)->geometry(), QRect(0, 25 * i, 100, 18)) << i;
    EXPECT_TRUE(g.radios().at(0)->isChecked());
    QTest::mouseClick(g.radios().at(1), Qt::LeftButton, {}, QPoint(6, 9));
    QTest::mouseClick(g.radios().at(2), Qt::LeftButton, {}, QPoint(6, 9));
    // One entry after two clicks: neither the button checked at the start nor a button switched
    // off by another's click calls its slot.
    EXPECT_EQ(r.calls, QStringList({"log 1"}));
    EXPECT_TRUE(g.radios().at(2)->isChecked());
    EXPECT_FALSE(g.radios().at(0)->isChecked());
    // Look-ups by text: the first match only; unknown or empty texts change nothing.
    g.checkItem("Amp Linear");
    EXPECT_TRUE(g.radios().at(0)->isChecked());
    g.checkItem("");
    // Matching is case-sensitive, so this text finds no item.
    g.checkItem("amp log");
    EXPECT_TRUE(g.radios().at(0)->isChecked());
    g.setItemChecked("Amp Log", true);
    EXPECT_TRUE(g.radios().at(1)->isChecked());
    EXPECT_FALSE(g.radios().at(0)->isChecked());
    // An item without an edit box has no value, and the result is as invalid as for an unknown
    // text.
    EXPECT_FALSE(g.itemValue("Amp Log").isValid());
    EXPECT_FALSE(g.itemValue("Nothing").isValid());
  }
}

TEST_F(RadioGroup, EditBoxesBesideTheirButtons)
{
  RadioReceiver r;
  QRadioGroup g;
  g.addItem("Scale x1", true, SLOT(linear(bool)), &r);
  g.addItem("Custom", false, SLOT(log(bool)), &r, true, SLOT(edited()));
  // A second item with the same text shows which calls stop at the first match and which reach
  // both.
  g.addItem("Custom", false, nullptr, &r, true);
  g.resize(300, 80);
  g.show();
  // The list has an entry for each item, null where there is no box, so its indices match those of
  // the buttons.
  ASSERT_EQ(g.edits().size(), 3);
  EXPECT_EQ(g.edits().at(0), nullptr);
  QLineEdit* e = g.edits().at(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->geometry(), QRect(150, 25, 150, 18));
  EXPECT_EQ(e->text(), "1.0");
  EXPECT_FALSE(e->isEnabled()) << "radio edit boxes wait to be enabled";
  EXPECT_TRUE(e->styleSheet().startsWith("color: rgb(0, 0, 0);\nbackground-color: rgb(170, 170, 170);"));
  EXPECT_TRUE(e->styleSheet().endsWith(QString("font: %1pt \"Tahoma\";").arg(scaleForDpi(12, true))));
  g.setItemEditEnabled("Custom", true);
  EXPECT_TRUE(e->isEnabled());
  EXPECT_FALSE(g.edits().at(2)->isEnabled()) << "only the first match";
  // Values are written with six significant digits, switching to exponent form when needed:
  // 1234567 becomes 1.23457e+06.
  const struct {
    double value;
    const char* text;
  } values[] = {{1.5, "1.5"}, {0.1, "0.1"}, {0.0000001, "1e-07"}, {1234567, "1.23457e+06"}, {2.5, "2.5"}};
  for (const auto& v : values) {
    g.setItemValue("Custom", v.value);
    EXPECT_EQ(e->text(), v.text);
    EXPECT_EQ(g.edits().at(2)->text(), v.text) << "every match";
    EXPECT_EQ(g.itemValue("Custom").toString(), v.text);
  }
  // The user's edit reaches the edit slot when finished.
  e->setFocus();
  QTest::keyClicks(e, "7");
  // Return finishes the edit. The single logged call also shows that the values set from code
  // above did not trigger the edit slot.
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_EQ(r.calls, QStringList({"edited"}));
  EXPECT_TRUE(g.itemValue("Custom").toString().endsWith("7"));
}

TEST_F(RadioGroup, FontButtonsSizeToTheirLabelsAndStandInTallerRows)
{
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    Dpi screen(dpi);
    RadioReceiver r;
    QRadioGroup g;
    // Called before the items are added, so both become font buttons and the radio list stays
    // empty.
    g.setFontButtons(true);
    g.addItem("Scale x1", false, SLOT(zoom()), &r);
    g.addItem("Custom", true, SLOT(custom()), &r, true);
    g.resize(240, 60);
    g.show();
    ASSERT_EQ(g.buttons().size(), 2);
    EXPECT_TRUE(g.radios().isEmpty());
    for (int i = 0; i < 2; ++i) {
      // Buttons take the left half, 120 of 240; rows start 25 apart and are 24 high, leaving one
      // pixel between them.
      EXPECT_EQ(g.buttons().at(i)->geometry(), QRect(0, 25 * i, 120, 24)) << i;
      // Both read as selected although the first was added with false.
      EXPECT_TRUE(g.buttons().at(i)->isSelected());
    }
    QLineEdit* e = g.edits().at(1);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->isEnabled()) << "font-button edit boxes start enabled";
    EXPECT_EQ(e->geometry(), QRect(120, 25, 120, 24));
    EXPECT_TRUE(g.buttons().at(0)->styleSheet().contains("\"Times New Roman\""));
    // The label's width as Qt measures it, before the group places the button
    // (its points by the screen rules).
    QFont f("Tahoma", scaleForDpi(12, true));
    f.setBold(true);
    QFontButton probe;
    probe.setLabel("Custom");
    // A button outside a group keeps the width of its own label: the bold text's bounding box plus
    // 31 pixels. Inside the group, the half-row width replaces it.
    EXPECT_EQ(probe.width(), QFontMetrics(f).boundingRect("Custom").width() + 24 + 7);
    QTest::mouseClick(g.buttons().at(1), Qt::LeftButton);
    QTest::mouseClick(g.buttons().at(0), Qt::LeftButton);
    EXPECT_EQ(r.calls, QStringList({"custom", "zoom"}));
    // Font buttons carry no checked state of the group's.
    g.checkItem("Custom");
    // In font-button mode this call leaves the box enabled, while setting and reading its value
    // still work by text.
    g.setItemEditEnabled("Custom", false);
    EXPECT_TRUE(e->isEnabled());
    g.setItemValue("Custom", 3);
    EXPECT_EQ(g.itemValue("Custom").toString(), "3");
  }
}

TEST_F(RadioGroup, PaintsBlack)
{
  QRadioGroup g;
  g.resize(40, 30);
  // grab renders the widget although it was never shown, so the empty group's background can be
  // checked directly.
  const QImage img = g.grab().toImage();
  EXPECT_EQ(img.pixel(20, 15), qRgb(0, 0, 0));
}

} // namespace

#include "test_radiogroup.moc"
