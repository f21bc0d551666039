// The step dialog and the export group editor as the user drives them; the
// editor's store is read back by Python's configparser.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>

#include "export/qexportselection.h"
#include "export/qexportview.h"
#include "kv_app_base/style/kvtheme.h"
#include "exportgroup.h"
#include "exportui.h"
#include "qtwait.h"
#include "toolrun.h"

using exportui::Modals;
using lumrixtest::waitPumping;

namespace {

// The tests choose a process by its index here: 0 is the wrap clip, 1 is "create md5", 2 is "MP4
// h264". Another order would break the rows they expect.
const QStringList kProcesses{"Wrap clip - Same as source", "create md5", "MP4 h264"};

TEST(StepDialog, ClientsAddressesAndEditing)
{
  exportui::app();
  {
    QExportSelection d;
    d.setValues({"Direct Local Process"}, kProcesses, 1, "/out", true);
    EXPECT_FALSE(d.clientBox()->isEnabled()) << "one client: nothing to choose";
    EXPECT_EQ(d.process(), "create md5");
    // The width is worked out with dpiPadding() because a fixed 360 would hold only where that
    // padding is zero.
    EXPECT_EQ(d.size(), QSize(360 + dpiPadding(), 240));
    Modals m;
    // Refused, each with its warning, then one accepted with leading zeros.
    for (const char* bad : {"10.0.0.256", "10.0.0", "10.0.0.1 ", "a.b.c.d"}) m.type(bad);
    // The answers are queued before onNewClient() runs. It asks again after a refusal, so one call
    // uses up the four bad addresses and this good one.
    m.type("010.000.000.007");
    d.onNewClient();
    EXPECT_EQ(m.warnings.size(), 4);
    for (const QString& w : m.warnings) EXPECT_EQ(w, "Address entered has an invalid ip v4 format.");
    EXPECT_TRUE(d.clientBox()->isEnabled());
    // The address stays as typed: the zeros are accepted but not shortened to 10.0.0.7.
    EXPECT_EQ(d.client(), "010.000.000.007");
    // The same address again: added twice, the first selected.
    d.clientBox()->setCurrentIndex(0);
    m.type("010.000.000.007");
    d.onNewClient();
    // Three entries are the local process and the same address twice. Index 1 is the first of the
    // two, so the new entry at index 2 is not the one selected.
    EXPECT_EQ(d.clientBox()->count(), 3);
    EXPECT_EQ(d.clientBox()->currentIndex(), 1);
    m.type("");
    d.onNewClient();
    EXPECT_EQ(d.clientBox()->count(), 3) << "an empty answer changes nothing";
  }
  {
    QExportSelection d;
    d.setValues({"Direct Local Process", "10.0.0.5"}, kProcesses, 2, "", false);
    d.setSelection("10.0.0.9", "no such process", "/srv/x", true);
    EXPECT_EQ(d.client(), "10.0.0.9") << "a server not in the list is added and selected";
    EXPECT_EQ(d.clientBox()->count(), 3);
    // Index 2 was given to setValues(), and the unknown name does not reset it to 0.
    EXPECT_EQ(d.process(), "MP4 h264") << "an unknown process leaves the given index";
    EXPECT_EQ(d.location(), "/srv/x");
    EXPECT_TRUE(d.verify());
  }
  // Run modally: OK hands back the choice; the window's close does not.
  Modals m;
  // The action must be queued before execStepDialog(), which does not return until the dialog is
  // closed. The ASSERT inside leaves only the lambda, not the test.
  m.then([](QWidget* w) {
    auto* d = qobject_cast<QExportSelection*>(w);
    ASSERT_NE(d, nullptr);
    d->processBox()->setCurrentIndex(1);
    d->locationEdit()->setText("/srv/out");
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  ExportStepChoice c;
  ASSERT_TRUE(execStepDialog(nullptr, "Export Options", {"Direct Local Process"}, kProcesses, 0, "", true, c));
  EXPECT_EQ(c.client, "Direct Local Process");
  EXPECT_EQ(c.process, "create md5");
  EXPECT_EQ(c.location, "/srv/out");
  EXPECT_TRUE(c.verify);
  m.then([](QWidget* w) { w->close(); });
  EXPECT_FALSE(execStepDialogForEdit(nullptr, "Export Options", "Direct Local Process", "create md5",
                                     {"Direct Local Process"}, kProcesses, 0, "/a", false, c));
  EXPECT_TRUE(m.done());
}

// The rows of the step list as "server|process|target".
QStringList rows(QExportView& v)
{
  // Each call also checks the tooltips of the target column, which repeat the three cells on three
  // lines. These checks are EXPECTs because ASSERT can't be used in a function that returns a
  // value.
  QStringList out;
  QTreeWidget* t = v.summary()->tree();
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    QTreeWidgetItem* r = t->topLevelItem(i);
    out << r->text(0) + "|" + r->text(1) + "|" + r->text(2);
    EXPECT_EQ(r->toolTip(2), r->text(0) + "\n" + r->text(1) + "\n" + r->text(2));
  }
  return out;
}

// The stored steps of one group as configparser reads the store file:
// "server|profile|target|wexlProfile" in item order.
QStringList storedSteps(const QString& group)
{
  const QString file = QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")).fileName();
  // Values set through other QSettings objects may still be in memory. Python reads the file
  // itself, so they have to be written out first.
  QSettings("Corvane", "lumrix").sync();
  const QString py = exportui::store().filePath("steps.py");
  QFile f(py);
  f.open(QIODevice::WriteOnly);
  // The script reads item000, item001 and so on, and stops at the first number without a server,
  // so a gap in the numbering shows up as lost steps. Setting optionxform to str keeps the case of
  // the keys; by default configparser lowers it and wexlProfile would not be found. chr(92) is the
  // backslash that Qt puts between the parts of a key, written so that neither C++ nor Python has
  // to escape it.
  f.write("import configparser,sys\n"
          "c=configparser.RawConfigParser()\n"
          "c.optionxform=str\n"
          "c.read(sys.argv[1])\n"
          "s=dict(c.items('ExportProfiles')) if c.has_section('ExportProfiles') else {}\n"
          "i=0\n"
          "while True:\n"
          "  k=sys.argv[2]+chr(92)+'item%03i'%i+chr(92)\n"
          "  if k+'server' not in s: break\n"
          "  print('|'.join(s[k+n] for n in ('server','profile','target','wexlProfile')))\n"
          "  i+=1\n");
  // Closing writes out the buffered text; before that Python could find an empty script.
  f.close();
  const std::string out = lumrixtest::run("python3 '" + py.toStdString() + "' '" + file.toStdString() + "' '" +
                                          group.toStdString() + "'");
  // Splitting an empty string gives one empty item, not an empty list, so a group without stored
  // steps is handled apart.
  return out.empty() ? QStringList() : QString::fromStdString(out).split('\n');
}

// Adds the fourth stored field, which the view does not show: "a|b|c" with "md5" becomes
// "a|b|c|md5". If wexl is shorter than the rows, value(i) gives an empty string instead of reading
// past the end.
QStringList asStored(QStringList shown, const QStringList& wexl)
{
  for (int i = 0; i < shown.size(); ++i) shown[i] += "|" + wexl.value(i);
  return shown;
}

void addStep(Modals& m, QExportView& v, int process, const QString& target)
{
  // Queued before the click below, because the click opens the dialog and comes back only when OK
  // has closed it. In the action buttons 0 adds, 1 deletes, 2 moves up and 3 moves down.
  m.then([process, target](QWidget* w) {
    auto* d = qobject_cast<QExportSelection*>(w);
    ASSERT_NE(d, nullptr);
    d->processBox()->setCurrentIndex(process);
    d->locationEdit()->setText(target);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  QTest::mouseClick(v.summary()->actions()->button(0), Qt::LeftButton);
}

// The tests share one settings store, so each starts by clearing the groups; a group left over
// would stop the first name prompt from coming.
class ExportEditor : public ::testing::Test {
protected:
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("python3");
    exportui::app();
    exportui::clearGroups();
    m_folder = exportui::store().filePath("master");
    QDir().mkpath(m_folder);
  }
  QString m_folder;
};

TEST_F(ExportEditor, NamesAreCheckedAndAnEmptyFirstPromptClosesTheDialog)
{
  QDialog dialog;
  Modals m;
  m.type("");
  // The dialog owns the view and deletes it, so there is no delete here. The empty answer is
  // queued first because the prompt comes without a click.
  auto* v = new QExportView(&dialog);
  dialog.show();
  ASSERT_TRUE(waitPumping([&] { return !dialog.isVisible(); }, std::chrono::seconds(10)))
      << "no stored group: the name prompt comes, and cancelling it closes the dialog";

  QDialog d2;
  // Accepted first, then refused: a trailing blank, a full stop, the same name in other case.
  m.type("Two words");
  QExportView v2(&d2);
  // The prompt is answered while events are pumped, so the group is in the box only some time
  // after the constructor has returned.
  ASSERT_TRUE(waitPumping([&] { return v2.groupBox()->count() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(v2.groupBox()->currentText(), "Two words");
  for (const char* n : {"Two words ", "a.b", "TWO WORDS"}) m.type(n);
  m.type("");
  // One call takes four answers: three names are refused with a warning each, then the empty one
  // ends the asking without a warning.
  v2.onCreateClicked();
  EXPECT_EQ(m.warnings, QStringList({"The specified name contains illegal characters.",
                                     "The specified name contains illegal characters.",
                                     "A profile with the specified name already exists."}));
  EXPECT_TRUE(storedSteps("Two words").isEmpty()) << "a group without steps is not stored";
  for (QString n : {"`", "~", "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "+", "=", "|", "\\", "[", "]", "{",
                    "}", ";", ":", "'", "\"", ",", ".", "<", ">", "/", "?"})
    EXPECT_TRUE(QExportView::hasIllegalCharacters("a" + n + "b")) << n.toStdString();
  // A blank inside a name is allowed, while "Two words " above is refused for the blank at its
  // end. Letters outside ASCII pass too.
  for (QString n : {"a b", "a-b_c9", "ünï"}) EXPECT_FALSE(QExportView::hasIllegalCharacters(n)) << n.toStdString();
  (void)v;
}

TEST_F(ExportEditor, TheStoreAgreesWithTheViewThroughEveryEdit)
{
  QDialog dialog;
  Modals m;
  m.type("Deliver");
  QExportView v(&dialog);
  v.setLists({"Direct Local Process", "10.0.0.5"}, kProcesses);
  ASSERT_TRUE(waitPumping([&] { return v.groupBox()->count() == 1; }, std::chrono::seconds(10)));
  // Compares the view's rows with the file as Python reads it, then the step count of a freshly
  // loaded group with the one the view holds. The caller passes the fourth field in row order, as
  // the view has no column for it.
  const auto agree = [&](const QStringList& wexl) {
    EXPECT_EQ(storedSteps("Deliver"), asStored(rows(v), wexl));
    QExportGroup g;
    g.load("Deliver");
    EXPECT_EQ(g.steps.size(), v.currentGroup().steps.size());
  };
  addStep(m, v, 1, "/srv/md5");
  addStep(m, v, 0, "/srv/wrap");
  EXPECT_EQ(rows(v), QStringList({"Direct Local Process|create md5|/srv/md5",
                                  "Direct Local Process|Wrap clip - Same as source|/srv/wrap"}));
  // The fourth field follows from the process: "md5" for "create md5", "wrap" for the wrap clip.
  // It has to travel with its step when rows move.
  agree({"md5", "wrap"});

  // Down, then up again.
  v.summary()->tree()->setCurrentItem(v.summary()->tree()->topLevelItem(0));
  QTest::mouseClick(v.summary()->actions()->button(3), Qt::LeftButton);
  agree({"wrap", "md5"});
  // No row is chosen again before this click, so the current row must have followed the step down
  // to row 1; otherwise moving up would not restore the order.
  QTest::mouseClick(v.summary()->actions()->button(2), Qt::LeftButton);
  agree({"md5", "wrap"});

  // The master copy goes first; nothing moves above it and nothing is deleted.
  m.folder(m_folder);
  v.masterBox()->click();
  ASSERT_TRUE(v.masterBox()->isChecked());
  EXPECT_EQ(rows(v).value(0), "Direct Local Process|Copy|" + m_folder);
  // The master copy is stored as item 0 with an empty fourth field, and the other steps move down
  // by one.
  agree({"", "md5", "wrap"});
  v.summary()->tree()->setCurrentItem(v.summary()->tree()->topLevelItem(1));
  // Three clicks that must change nothing: up and delete on row 1, just below the master copy,
  // then down on the master copy itself.
  QTest::mouseClick(v.summary()->actions()->button(2), Qt::LeftButton);
  QTest::mouseClick(v.summary()->actions()->button(1), Qt::LeftButton);
  v.summary()->tree()->setCurrentItem(v.summary()->tree()->topLevelItem(0));
  QTest::mouseClick(v.summary()->actions()->button(3), Qt::LeftButton);
  EXPECT_EQ(rows(v).size(), 3);
  agree({"", "md5", "wrap"});

  // A double-click on a step row opens the step dialog with its values.
  m.then([](QWidget* w) {
    auto* d = qobject_cast<QExportSelection*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->process(), "create md5");
    EXPECT_EQ(d->location(), "/srv/md5");
    d->clientBox()->setCurrentIndex(1);
    d->locationEdit()->setText("/srv/remote");
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  // Row 1 is the md5 step because the master copy holds row 0. The checks in the queued action
  // show that the row number led to the right step.
  v.onProcessEdit(1);
  EXPECT_EQ(rows(v).value(1), "10.0.0.5|create md5|/srv/remote");
  agree({"", "md5", "wrap"});

  // Unchecked: the master copy's step and row go.
  v.masterBox()->click();
  EXPECT_FALSE(v.masterBox()->isChecked());
  agree({"md5", "wrap"});

  // Deleting the first row of a group without master copy removes its step
  // from the group and the store too (it stayed there, and ran again).
  v.summary()->tree()->setCurrentItem(v.summary()->tree()->topLevelItem(0));
  QTest::mouseClick(v.summary()->actions()->button(1), Qt::LeftButton);
  EXPECT_EQ(rows(v), QStringList({"Direct Local Process|Wrap clip - Same as source|/srv/wrap"}));
  agree({"wrap"});
  // The last step gone: the group leaves the store but stays in the box.
  QTest::mouseClick(v.summary()->actions()->button(1), Qt::LeftButton);
  // The second delete was clicked without choosing a row, so the remaining row had become the
  // current one.
  EXPECT_TRUE(storedSteps("Deliver").isEmpty());
  EXPECT_EQ(v.groupBox()->count(), 1);
  EXPECT_TRUE(m.done());
}

TEST_F(ExportEditor, AGroupOfOnlyItsMasterCopyLeavesTheStoreWhenItIsUnchecked)
{
  QExportGroup g;
  g.name = "Only";
  QExportValues master;
  master.master = true;
  master.server = "Direct Local Process";
  master.profile = "Copy";
  master.target = m_folder;
  g.steps << master;
  // Saved before the view is made, so the view finds a group at once and asks for no name.
  ASSERT_TRUE(g.save());
  QDialog dialog;
  QExportView v(&dialog);
  ASSERT_TRUE(v.masterBox()->isChecked());
  Modals m;
  // A folder other than m_folder, so that the edit can be seen in the store.
  m.folder(exportui::store().path());
  v.onProcessEdit(0); // the master row asks only for a folder
  // The bar at the end is the empty fourth field of the master copy.
  EXPECT_EQ(storedSteps("Only"), QStringList({"Direct Local Process|Copy|" + exportui::store().path() + "|"}));
  v.masterBox()->click();
  EXPECT_TRUE(storedSteps("Only").isEmpty());
  EXPECT_EQ(v.groupBox()->currentText(), "Only");
  // Checked again: the folder is asked for again; declined, the box stays clear.
  m.folder("");
  v.masterBox()->click();
  EXPECT_FALSE(v.masterBox()->isChecked());
  EXPECT_TRUE(m.done());
}

} // namespace
