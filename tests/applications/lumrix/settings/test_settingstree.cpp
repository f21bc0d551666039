// The settings tree and its row editors, offscreen: lookups by the exact name
// of a top-level row, values by editor kind, and the one report each user
// change makes (none for changes made from code).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "kv_app_base/style/qsmartlabel.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "settings_support.h"
#include "ui_support.h"

namespace {

// The tests share the application and one static file chooser, which its test puts back; each test
// builds its own tree and recorders on the stack, so no rows or reports carry over. A Recorder's
// slots turn every call into one line of text, such as "int 43 77" for value 43 from the row with
// id 77. Comparing the whole list therefore checks the number of reports, their order and their
// arguments at once.
class SettingsTree : public ::testing::Test {
protected:
  // Qt needs an application object before the first widget is built. Asking for it here, before
  // each test body, lets a single test run by itself.
  void SetUp() override { uitest::app(); }
};

// --- lookups

TEST_F(SettingsTree, FirstRowOfANameWhoseKindFitsDecides)
{
  QSettingsTreeWidget tree;
  // The order of these calls is what the index checks below rest on: row 0 is the check row, 1 and
  // 2 the plain rows, 3 and 4 the "Level" rows, 5 the group.
  tree.addCheckItem("Comp File", 1, nullptr, nullptr);
  tree.addItem("Comp File", "plain");
  tree.addItem("Comp File", "second");
  tree.addIntItem("Level", 2, nullptr, nullptr)->setText("5");
  tree.addIntItem("Level", 3, nullptr, nullptr)->setText("6");
  QTreeWidgetItem* group = tree.addItem("Group", "");
  // "Child" and "Hidden" exist only under the group, so a lookup that went below the top level
  // would find them and fail the cases below.
  tree.addItem("Child", "under", group);
  tree.addIntItem("Hidden", 4, nullptr, nullptr, nullptr, group)->setText("9");

  struct Case {
    const char* what;
    bool found;
    QString text;
  };
  QSettingsTreeItem* plain = tree.findItem("Comp File");
  // This must stop the test on null: the table below reads plain->text(1) while it is being built,
  // before any case is checked.
  ASSERT_NE(plain, nullptr);
  const Case cases[] = {
      {"findItem skips the check row", plain == tree.topLevelItem(1), plain->text(1)},
      {"findCheckBox takes the check row", tree.findCheckBox("Comp File") == tree.itemWidget(tree.topLevelItem(0), 1),
       ""},
      {"findLineEdit takes the first of two", tree.findLineEdit("Level") != nullptr,
       tree.findLineEdit("Level") ? tree.findLineEdit("Level")->text() : ""},
      {"a child row is not found", tree.findItem("Child") == nullptr, ""},
      {"a child editor is not found", tree.findLineEdit("Hidden") == nullptr, ""},
      {"names are case-sensitive", tree.findItem("comp file") == nullptr, ""},
      {"the whole name must match", tree.findItem("Comp") == nullptr, ""},
      {"no choice row", tree.findComboBox("Comp File") == nullptr, ""},
      {"no slider row", tree.findSlider("Level") == nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.found) << c.what;
  // The two texts are picked by position in the table, so a case inserted above either of them
  // shifts these indexes.
  EXPECT_EQ(cases[0].text, "plain");
  EXPECT_EQ(cases[2].text, "5");
  // itemValue takes the first row of the name whatever its kind: the check
  // row, unchecked.
  EXPECT_EQ(tree.itemValue("Comp File"), QVariant(false));
  EXPECT_FALSE(tree.itemValue("Child").isValid());
  EXPECT_FALSE(tree.itemValue("nothing").isValid());
  // Row 3 is the first "Level" row. A number row gives its text "5" as an int, not as a string.
  EXPECT_EQ(tree.itemValueAt(3), QVariant(5));
  // The indexes just outside both ends, -1 and the row count, must give an invalid value.
  EXPECT_FALSE(tree.itemValueAt(-1).isValid());
  EXPECT_FALSE(tree.itemValueAt(tree.topLevelItemCount()).isValid());
}

TEST_F(SettingsTree, ValueByKind)
{
  QSettingsTreeWidget tree;
  tree.addItem("Plain", "text");
  tree.addCheckItem("Check", 0, nullptr, nullptr)->setValue(true);
  // "12a" is not a number as a whole, so the value expected below is 0, not the leading 12.
  tree.addIntItem("Int", 0, nullptr, nullptr)->setText("12a");
  tree.addIntItem("Int2", 0, nullptr, nullptr)->setText("-40");
  tree.addStringItem("String", 0, nullptr, nullptr)->setText("abc");
  // With no entries there is no current choice, so the expected value is an invalid QVariant
  // rather than 0 or an empty text.
  tree.addDataComboItem("Empty", 0, nullptr, nullptr);
  QDataComboBox* choice = tree.addDataComboItem("Choice", 0, nullptr, nullptr);
  choice->addItem("a", 7u);
  choice->addItem("b", QString("text data"));
  // Selects "b". The row's value is that entry's data, "text data", with its own type kept, and
  // not the label.
  choice->setCurrentIndex(1);
  tree.addSliderItem("Slider", 0, nullptr, nullptr, nullptr)->setValue(33);
  tree.addPathItem("Path", nullptr, nullptr)->setPath("/media/a.mov");
  // The text passed here does not become the row's name: the row is looked up below under "" and
  // its name column is checked to be empty.
  tree.addEmptyItem("ignored");
  struct Case {
    const char* name;
    QVariant value;
  };
  const Case cases[] = {
      {"Plain", QVariant(QString("text"))},     {"Check", QVariant(true)},
      {"Int", QVariant(0)},                     {"Int2", QVariant(-40)},
      {"String", QVariant(QString("abc"))},     {"Empty", QVariant()},
      {"Choice", QVariant(QString("text data"))}, {"Slider", QVariant(33)},
      {"Path", QVariant(QString("/media/a.mov"))}, {"", QVariant(QString(""))},
  };
  for (const Case& c : cases) {
    const QVariant v = tree.itemValue(c.name);
    // Validity and type are compared separately because QVariant equality can convert between
    // types: the text "33" could pass for the number 33.
    EXPECT_EQ(v.isValid(), c.value.isValid()) << c.name;
    EXPECT_EQ(v.type(), c.value.type()) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
  ASSERT_EQ(tree.topLevelItemCount(), 10);
  EXPECT_EQ(tree.topLevelItem(9)->text(0), "");
}

TEST_F(SettingsTree, InsertItemPlacesAfterTheRowBefore)
{
  QSettingsTreeWidget tree;
  tree.addItem("a", "1");
  tree.addItem("b", "2");
  // Index 1 puts the row behind "a", giving a, after a, b. Index 0 on the next line also lands
  // behind "a", not in front of it, giving a, after a too, after a, b. The first row stays first.
  tree.insertItem(1, "after a", "x");
  tree.insertItem(0, "after a too", "y");
  // Indexes outside the rows, -1 and 9 with four rows present, add nothing.
  tree.insertItem(-1, "never", "");
  tree.insertItem(9, "never", "");
  QStringList names;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) names << tree.topLevelItem(i)->text(0);
  EXPECT_EQ(names, QStringList({"a", "after a too", "after a", "b"}));
  EXPECT_EQ(tree.itemValue("after a"), QVariant(QString("x")));
}

TEST_F(SettingsTree, SettersActSilentlyOnTheFirstFittingRow)
{
  QSettingsTreeWidget tree;
  Recorder r;
  QSettingsTreeCheckBox* box = tree.addCheckItem("On", 5, &r, SLOT(onBool(bool, quint32)));
  QSettingsTreeLineEdit* n1 = tree.addIntItem("N", 1, &r, SLOT(onInt(int, quint32)));
  QSettingsTreeLineEdit* n2 = tree.addIntItem("N", 2, &r, SLOT(onInt(int, quint32)));
  QSettingsTreeLineEdit* s = tree.addStringItem("S", 3, &r, SLOT(onString(QString, quint32)));
  EXPECT_EQ(box->text(), "Disabled");
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(box->font().pointSize(), 10);
  tree.setCheckItem("On", true);
  tree.setItemNumber("N", 42);
  tree.setItemString("S", "hello");
  // "N" names only number rows, so the string setter finds no row that fits and "42" must survive.
  // The next call does the same with a name that no row has.
  tree.setItemString("N", "not a string row");
  tree.setItemNumber("Missing", 1);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(box->text(), "Enabled");
  EXPECT_EQ(n1->text(), "42");
  // The second "N" row stays empty: a setter stops at the first row that fits.
  EXPECT_EQ(n2->text(), "");
  EXPECT_EQ(s->text(), "hello");
  // All four editors report to this one recorder, so an empty list shows that none of the setters
  // caused a report.
  EXPECT_TRUE(r.calls.isEmpty()) << r.calls.join(", ").toStdString();
}

TEST_F(SettingsTree, BadgeSettersOnLabelRows)
{
  QSettingsTreeWidget tree;
  QSettingsTreeItem* video = tree.addLabelItem("Video");
  auto* label = dynamic_cast<QSmartLabel*>(tree.itemWidget(video, 1));
  ASSERT_NE(label, nullptr);
  // -1 is the count of a badge that has not been set. Setting -1 further down brings the label
  // back to this state.
  EXPECT_EQ(label->infoCount(), -1);
  // The setter names do not tell which badge they drive: setItemInt sets the info count,
  // setItemIndex the warnings, setItemChecked the errors. The values 3, 2 and 1 differ so that a
  // mix-up would show.
  tree.setItemInt("Video", 3);
  tree.setItemIndex("Video", 2);
  tree.setItemChecked("Video", 1);
  EXPECT_EQ(label->infoCount(), 3);
  EXPECT_EQ(label->warningCount(), 2);
  EXPECT_EQ(label->errorCount(), 1);
  tree.setItemInt("Video", -1);
  EXPECT_EQ(label->infoCount(), -1);
  tree.setItemInt("video", 9); // names are exact
  EXPECT_EQ(label->infoCount(), -1);
}

TEST_F(SettingsTree, ClearComboItemsByName)
{
  QSettingsTreeWidget tree;
  QDataComboBox* mode = tree.addDataComboItem("Mode", 0, nullptr, nullptr);
  // A second row of the same name but of another editor kind. Clearing by name has to empty both,
  // unlike the lookups, which stop at the first row that fits.
  QSettingsComboBox* mode2 = tree.addSettingsComboItem("Mode", 0, nullptr, nullptr);
  QDataComboBox* wipe = tree.addDataComboItem("Wipe Type", 0, nullptr, nullptr);
  // The casts give the braced list one element type; without them the loop over two different
  // classes would not compile.
  for (QComboBox* b : {static_cast<QComboBox*>(mode), static_cast<QComboBox*>(mode2), static_cast<QComboBox*>(wipe)})
    b->addItems({"a", "b"});
  tree.clearComboItems("Mode");
  EXPECT_EQ(mode->count(), 0);
  EXPECT_EQ(mode2->count(), 0);
  EXPECT_EQ(wipe->count(), 2);
  // Without a name, the choice rows are cleared whatever they are called.
  tree.clearComboItems();
  EXPECT_EQ(wipe->count(), 0);
}

TEST_F(SettingsTree, OnEnableNeverTouchesTheFirstRow)
{
  QSettingsTreeWidget tree;
  QSettingsTreeCheckBox* enable = tree.addCheckItem("Enable", 0, nullptr, nullptr);
  QSettingsTreeItem* label = tree.addLabelItem("Badges");
  QDataSlider* mix = tree.addSliderItem("Mix", 0, nullptr, nullptr, nullptr);
  tree.addItem("Plain", "x");
  tree.onEnable(false);
  // Row 0 keeps its state, so a check box placed there can still be clicked to switch the other
  // rows back on.
  EXPECT_TRUE(enable->isEnabled());
  EXPECT_FALSE(tree.itemWidget(label, 1)->isEnabled());
  EXPECT_FALSE(mix->isEnabled());
  tree.onEnable(true);
  EXPECT_TRUE(mix->isEnabled());
  EXPECT_TRUE(tree.itemWidget(label, 1)->isEnabled());
}

TEST_F(SettingsTree, ViewSetUp)
{
  QSettingsTreeWidget tree;
  EXPECT_EQ(tree.headerItem()->text(0), "name");
  EXPECT_EQ(tree.headerItem()->text(1), "value");
  EXPECT_TRUE(tree.isHeaderHidden());
  EXPECT_FALSE(tree.rootIsDecorated());
  EXPECT_TRUE(tree.alternatingRowColors());
  EXPECT_EQ(tree.focusPolicy(), Qt::WheelFocus);
  QSettingsTreeWidget three({"name", "value", "rule"});
  EXPECT_EQ(three.columnCount(), 3);
  EXPECT_EQ(three.headerItem()->text(2), "rule");
}

// --- editors

TEST_F(SettingsTree, CheckEditorReportsThenRelabels)
{
  QSettingsTreeWidget tree;
  tree.show();
  Recorder r;
  QSettingsTreeCheckBox* box = tree.addCheckItem("On", 0xFB02, &r, SLOT(onBool(bool, quint32)));
  // Holds the label as it was while the signal was being delivered, to show that receivers run
  // before the text changes to "Enabled".
  QString labelAtReport;
  // clicked is overloaded, with the button's own one-argument form beside this one, so the cast is
  // needed to pick the form that carries the id.
  QObject::connect(box, static_cast<void (QSettingsTreeCheckBox::*)(bool, quint32)>(&QSettingsTreeCheckBox::clicked),
                   [&](bool, quint32) { labelAtReport = box->text(); });
  box->click();
  // The line holds the new state and then the id: 0xFB02 is 64258.
  EXPECT_EQ(r.calls, QStringList({"bool 1 64258"}));
  EXPECT_EQ(labelAtReport, "Disabled");
  EXPECT_EQ(box->text(), "Enabled");
  // Both forms given: only the name form reports.
  Recorder both;
  QSettingsTreeCheckBox* named =
      tree.addCheckItem("Named", 9, &both, SLOT(onBool(bool, quint32)), SLOT(onNamed(QVariant, QString)));
  named->click();
  EXPECT_EQ(both.calls, QStringList({"named bool true Named"}));
  // A receiver without a slot reports to nobody and still works.
  QSettingsTreeCheckBox* mute = tree.addCheckItem("Mute", 1, &r, nullptr);
  mute->click();
  EXPECT_TRUE(mute->isChecked());
  // The one call is still the first box's click; the row without a slot added none.
  EXPECT_EQ(r.calls.size(), 1);
}

TEST_F(SettingsTree, LineEditorCommitsAChangeOnce)
{
  QWidget window;
  // The tree sits in a shown window because the steps below depend on keyboard focus really moving
  // between editors. The window owns the tree and deletes it.
  auto* tree = new QSettingsTreeWidget(&window);
  tree->resize(400, 300);
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Recorder r;
  QSettingsTreeLineEdit* edit = tree->addIntItem("Level", 77, &r, SLOT(onInt(int, quint32)));
  // Gives the focus somewhere to go. It has no receiver, so it cannot add lines to the recorder.
  QSettingsTreeLineEdit* other = tree->addStringItem("Other", 0, nullptr, nullptr);
  edit->setText("42");
  QLineEdit* inner = edit->lineEdit();

  // Focus in, change to 43, Tab away: one report.
  inner->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inner->hasFocus(); }));
  // Focus-in selects the whole text, so the typed "43" replaces "42" instead of being inserted
  // into it.
  EXPECT_EQ(inner->selectedText(), "42");
  QTest::keyClicks(inner, "43");
  other->lineEdit()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return other->lineEdit()->hasFocus(); }));
  // No Return was pressed: losing the focus is enough to commit, and it does so once.
  EXPECT_EQ(r.calls, QStringList({"int 43 77"}));

  // Focus in again, Return without a change: nothing.
  inner->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inner->hasFocus(); }));
  // The text is still the "43" that was there at focus-in, so there is no change to commit.
  QTest::keyClick(inner, Qt::Key_Return);
  EXPECT_EQ(r.calls.size(), 1);

  // setText while focused, then Return: the text differs from the one at
  // focus-in, so it is reported.
  edit->setText("7");
  QTest::keyClick(inner, Qt::Key_Return);
  EXPECT_EQ(r.calls, QStringList({"int 43 77", "int 7 77"}));

  // Text that is no number reports 0.
  edit->setText("x1");
  QTest::keyClick(inner, Qt::Key_Return);
  EXPECT_EQ(r.calls.last(), "int 0 77");
}

TEST_F(SettingsTree, TextLineEditorNameFormWins)
{
  QSettingsTreeWidget tree;
  tree.show();
  Recorder r;
  QSettingsTreeLineEdit* edit =
      tree.addStringItem("Log Name", 5, &r, SLOT(onString(QString, quint32)), SLOT(onNamed(QVariant, QString)));
  edit->setText("abc");
  QTest::keyClick(edit->lineEdit(), Qt::Key_Return);
  // With both slots given, only the name form is called, and its report carries the value's type,
  // the value and the row's name, but not the id 5.
  EXPECT_EQ(r.calls, QStringList({"named QString abc Log Name"}));
  QSettingsTreeLineEdit* num = tree.addIntItem("Port", 5, &r, nullptr, SLOT(onNamed(QVariant, QString)));
  num->setText("9000");
  QTest::keyClick(num->lineEdit(), Qt::Key_Return);
  // The id-form slot is null here and the name form still works. A number row hands over an int,
  // not the typed text.
  EXPECT_EQ(r.calls.last(), "named int 9000 Port");
}

TEST_F(SettingsTree, PathEditorStartsInTheFolderOfItsText)
{
  QSettingsTreeWidget tree;
  tree.show();
  Recorder r;
  QSettingsTreePathWidget* path = tree.addPathItem("Comp File", &r, SLOT(onNamed(QVariant, QString)));
  struct Asked {
    QString caption, folder, filter;
  } asked;
  QString answer;
  // Stands in for the file dialog, so that a click on the browse button returns at once. The
  // lambda holds references to locals: each case sets answer before the click and reads asked
  // after it.
  QSettingsTreePathWidget::setFileChooser([&](const QString& c, const QString& f, const QString& filter) {
    asked = {c, f, filter};
    return answer;
  });
  struct Case {
    const char* text;
    const char* answer;
    const char* folder;
    const char* after;
    int reports;
  };
  // An empty answer means the dialog was cancelled: the text stays and nothing is reported. An
  // accepted file replaces the text and is reported once. The starting folder is the text without
  // its last part, or empty when there is no text.
  const Case cases[] = {
      {"/media/clips/a.mov", "", "/media/clips", "/media/clips/a.mov", 0},
      {"", "", "", "", 0},
      {"/media/clips/a.mov", "/srv/b.mxf", "/media/clips", "/srv/b.mxf", 1},
  };
  for (const Case& c : cases) {
    r.calls.clear();
    // Runs after the list is cleared, so the cases expecting 0 reports also show that setting the
    // path from code is silent.
    path->setPath(c.text);
    answer = c.answer;
    path->browseButton()->click();
    EXPECT_EQ(asked.folder, QString(c.folder)) << c.text;
    EXPECT_EQ(asked.caption, "Profile Location");
    EXPECT_EQ(asked.filter, "All Files (*)");
    EXPECT_EQ(path->path(), QString(c.after));
    EXPECT_EQ(r.calls.size(), c.reports) << c.text;
  }
  EXPECT_EQ(r.calls.last(), "named QString /srv/b.mxf Comp File");
  // The chooser is static and would outlive this test, while the lambda refers to its locals, so
  // it has to be replaced before they go out of scope.
  QSettingsTreePathWidget::setFileChooser(nullptr);
  // Return reports each time, changed or not.
  r.calls.clear();
  QTest::keyClick(path->lineEdit(), Qt::Key_Return);
  QTest::keyClick(path->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(r.calls.size(), 2);
  // Layout: the button first, the text after it.
  path->resize(200, 24);
  EXPECT_EQ(path->browseButton()->geometry(), QRect(0, 0, 20, 24));
  // The text starts at x 19 and so overlaps the last column of the 20 pixel wide button. At width
  // 200 it gets 180 pixels, columns 19 to 198.
  EXPECT_EQ(path->lineEdit()->geometry(), QRect(19, 0, 180, 24));
}

TEST_F(SettingsTree, ChoiceEditorsReportData)
{
  QSettingsTreeWidget tree;
  Recorder r;
  QDataComboBox* mode = tree.addDataComboItem("Mode", 0xFB00, &r, SLOT(onIndex(int, quint32, quint32)));
  QSettingsComboBox* colour =
      tree.addSettingsComboItem("Color Space", 3, &r, SLOT(onChoice(QString, quint32, quint32)));
  mode->addItem("Off", 0u);
  mode->addItem("Over under", 0x200u);
  mode->addItem("Side by side", 0x100u);
  mode->addItem("Plain"); // no data
  colour->addItem("CCIR 601 SMPTE", 0x40000008u);
  colour->addItem("Rec 709 SMPTE", 0x40000009u);
  r.calls.clear(); // the first entries were selected on insertion
  mode->setCurrentIndex(1);
  mode->setCurrentIndex(3);
  colour->setCurrentIndex(1);
  // The two kinds report differently: the data choice sends index, id and data, the settings
  // choice sends row name, id and data. So 0x200 arrives as 512 and 0x40000009 as 1073741833, and
  // the entry without data reports 0.
  EXPECT_EQ(r.calls, QStringList({"index 1 64256 512", "index 3 64256 0", "choice Color Space 3 1073741833"}));
  // Selecting by data from code is silent.
  r.calls.clear();
  mode->setCurrentData(0x100);
  EXPECT_EQ(mode->currentIndex(), 2);
  colour->setCurrentData(0x40000008u);
  EXPECT_EQ(colour->currentIndex(), 0);
  mode->setCurrentData(0xDEAD); // no such entry: the selection stays
  EXPECT_EQ(mode->currentIndex(), 2);
  EXPECT_TRUE(r.calls.isEmpty()) << r.calls.join(", ").toStdString();
  // The reports still flow after a silent selection.
  mode->setCurrentIndex(0);
  // Had setCurrentData left its silencing on, including after the 0xDEAD call that matched
  // nothing, this change would go unreported.
  EXPECT_EQ(r.calls, QStringList({"index 0 64256 0"}));
}

TEST_F(SettingsTree, LabelsSharingACodeShowTheFirst)
{
  QSettingsTreeWidget tree;
  QSettingsComboBox* box = tree.addSettingsComboItem("Deinterlace", 1, nullptr, nullptr);
  const struct {
    const char* label;
    quint32 code;
  } choices[] = {{"None", 0}, {"Yadif", 3}, {"Yadif (field)", 3}, {"Blend", 4}};
  for (const auto& c : choices) box->addItem(c.label, c.code);
  // Starts from "Blend" so that the call below has to move the selection. Code 3 belongs to
  // entries 1 and 2, and the first one is chosen.
  box->setCurrentIndex(3);
  box->setCurrentData(3);
  EXPECT_EQ(box->currentText(), "Yadif");
  QStringList order;
  for (int i = 0; i < box->count(); ++i) order << box->itemText(i);
  // Entries that share a code are neither merged nor reordered; both labels stay in the list.
  EXPECT_EQ(order, QStringList({"None", "Yadif", "Yadif (field)", "Blend"}));
}

TEST_F(SettingsTree, SliderReportsUserMovesOnly)
{
  QSettingsTreeWidget tree;
  tree.show();
  Recorder r;
  // The caller names the signal to connect, so the same row could report on release instead of on
  // every value change. 0xFB05 shows up as 64261 in the reports.
  QDataSlider* mix = tree.addSliderItem("Mix", 0xFB05, SIGNAL(valueChanged(int, quint32)), &r,
                                        SLOT(onInt(int, quint32)));
  // A separate recorder for the release, so that its report cannot be confused with the one for
  // the value change.
  Recorder released;
  QObject::connect(mix, SIGNAL(sliderReleased(int, quint32)), &released, SLOT(onInt(int, quint32)));
  EXPECT_EQ(mix->maximum(), 100);
  EXPECT_EQ(mix->value(), 0);
  EXPECT_EQ(mix->valueText()->text(), "0");
  EXPECT_TRUE(mix->valueText()->isReadOnly());
  EXPECT_FALSE(mix->valueText()->hasFrame());
  EXPECT_TRUE(mix->valueText()->styleSheet().contains("background-color:rgba(74,74,74,0);"));
  // Setting the value from code updates the text beside the slider but reports nothing.
  mix->setValue(40);
  EXPECT_EQ(mix->valueText()->text(), "40");
  EXPECT_TRUE(r.calls.isEmpty());
  // A drag to 41 and the release: two reports.
  mix->slider()->setSliderDown(true);
  // Moves the inner slider directly, as a user's drag does. Going through mix->setValue would be
  // silent, as shown above.
  mix->slider()->setValue(41);
  mix->slider()->setSliderDown(false);
  EXPECT_EQ(r.calls, QStringList({"int 41 64261"}));
  EXPECT_EQ(released.calls, QStringList({"int 41 64261"}));
  // A new maximum below the value clamps it, and that is reported.
  mix->setValue(50);
  r.calls.clear();
  // The value drops from 50 to 10. Unlike setValue, a change forced by the limits is reported
  // although it comes from code.
  mix->setMaximum(10);
  EXPECT_EQ(mix->value(), 10);
  EXPECT_EQ(mix->valueText()->text(), "10");
  EXPECT_EQ(r.calls, QStringList({"int 10 64261"}));
  // The same from below: 10 lies under the new minimum, so it rises to 20 and is reported.
  mix->setRange(20, 30);
  EXPECT_EQ(r.calls.last(), "int 20 64261");
  // Of the 136 pixels the text takes the first 36 and the slider the remaining 100.
  mix->resize(136, 20);
  EXPECT_EQ(mix->valueText()->geometry(), QRect(0, 0, 36, 20));
  EXPECT_EQ(mix->slider()->geometry(), QRect(36, 0, 100, 20));
}

} // namespace
