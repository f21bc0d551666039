// The event sensitivity dialog: its presets are plain INI files that
// Python's configparser reads with the table's events and parameters, Load
// brings a preset back, OK writes the configuration store as well-formed
// XML.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <string>

#include "eventlimitdefs.h"
#include "kv_app_base/least/qshaderrange.h"
#include "kv_ctrl_base/conformqc/eventlimits.h"
#include "kv_ctrl_base/eventsensitivity/qeventsensitivity.h"
#include "kvutil.h"
#include "qctestenv.h"
#include "toolrun.h"
#include "ui_support.h"

namespace {

// Runs a shell command and returns its standard output as trimmed UTF-8. The exit status from
// pclose is dropped and a failed popen gives an empty string, so callers can judge a command by
// its text alone.
QString run(const QString& cmd)
{
  std::string out;
  if (FILE* p = popen(cmd.toLocal8Bit().constData(), "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return QString::fromUtf8(out.c_str()).trimmed();
}

// What a python3 script prints of `ini`, read by configparser as `c`
// (keys as written); `body` follows the reading lines.
QString readIni(const QString& script, const QString& ini, const char* body)
{
  QFile f(script);
  // An unwritable script gives a null string, which the caller sees as a failed comparison.
  if (!f.open(QIODevice::WriteOnly)) return QString();
  // Without the optionxform line configparser would lower-case the keys it lists, and they would
  // no longer match the table's labels. With interpolation off, a percent sign in a value is read
  // as it stands.
  f.write("import configparser, sys\n"
          "c = configparser.ConfigParser(interpolation=None)\n"
          "c.optionxform = str\n"
          "c.read(sys.argv[1])\n");
  f.write(body);
  // Closing flushes the script to disk before python3 opens it.
  f.close();
  return run("python3 '" + script + "' '" + ini + "'");
}

// The dialog's file questions answered with fixed paths.
struct Files {
  // The answers given to the next open or save question; a test changes them between clicks. An
  // empty path acts as a cancelled question.
  QString open, save;
  // The start path of each save question, in the order asked.
  QStringList proposed;
  Files()
  {
    // The askers are set for the class, not for one dialog, and they capture this. The object
    // therefore has to outlive the dialogs that may ask, which the tests ensure by declaring it
    // before them.
    QEventSensitivity::setFileAskers(
        [this](QWidget*, const QString&, const QString&, const QString&) { return open; },
        [this](QWidget*, const QString&, const QString& start, const QString&) {
          proposed << start;
          return save;
        });
  }
  // Empty functions replace the two lambdas, which would otherwise keep a pointer to a destroyed
  // object.
  ~Files() { QEventSensitivity::setFileAskers({}, {}); }
};

// Makes the named event current and ticks Enable. ASSERT_NE needs a void function and returns from
// this helper alone, so the calling test goes on after an unknown name.
void select(QEventSensitivity& d, const char* text)
{
  QTreeWidgetItem* item = d.eventItem(text);
  ASSERT_NE(item, nullptr) << text;
  d.tree()->setCurrentItem(item);
  // The editors of a disabled event take no input.
  d.enableBox()->setChecked(true);
}

// Replaces the editor's text through key events, so the input passes through the line edit's own
// key handling as a user's would, which setText would bypass.
void type(QShaderRange* r, const QString& text)
{
  QLineEdit* e = r->edit();
  e->selectAll();
  e->clear();
  QTest::keyClicks(e, text);
}

// The path at which the tests expect the configuration store when this scratch folder is in use.
QString storeFile(const qctest::Scratch& s) { return s.qdir() + "/config.xml"; }

}  // namespace

// One dialog saves two changed limits and is destroyed, then a second one loads them, so the
// values can only travel through the preset file. In between, configparser checks the file's
// layout without the dialog's help.
TEST(EventSensitivity, PresetIsPlainIniWithTheTablesEventsAndLoadRestoresIt)
{
  LUMRIX_NEED_TOOLS("python3");
  qctest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  uitest::app();
  Files files;
  files.save = scratch.qdir() + "/mine.evt";
  {
    QEventSensitivity d;
    d.show();
    select(d, "StillFrames");
    QShaderRange* psnr = d.range(2);
    ASSERT_TRUE(psnr->isVisible());
    EXPECT_EQ(d.rangeLabel(2)->text(), "PSNRCheckY");
    // 40.5 is exact in binary and differs from the reset value 38, so neither rounding nor a
    // default can imitate it.
    type(psnr, "40.5");
    EXPECT_FLOAT_EQ(psnr->floatValue(), 40.5f);
    select(d, "Silence");
    type(d.range(0), "1200");
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(files.save));
    EXPECT_EQ(d.lastPresetPath(), files.save);
    // The next save proposes the file saved last.
    files.save.clear();
    // This save is answered with an empty path. It still has to propose mine.evt, and the
    // remembered path must stay as it was.
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
    EXPECT_EQ(files.proposed.last(), scratch.qdir() + "/mine.evt");
    EXPECT_EQ(d.lastPresetPath(), scratch.qdir() + "/mine.evt");
  }
  const QString preset = scratch.qdir() + "/mine.evt";
  // configparser: one section per event, "enabled" and one key per
  // parameter of the table.
  const QStringList lines = readIni(scratch.qdir() + "/read.py", preset,
                                      "for s in c.sections():\n"
                                      "    print(s + ':' + ','.join(c[s].keys()))\n"
                                      "print('value=' + c['StillFrames']['PSNRCheckY'] + ',' + c['Silence']['Limit'])\n")
                                  .split('\n');
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), "value=40.5,1200");
  QMap<QString, QStringList> sections;
  // The value line holds no colon and is passed over here; the other lines map a section name to
  // its list of keys.
  for (const QString& l : lines)
    if (l.contains(':')) sections[l.section(':', 0, 0)] = l.section(':', 1).split(',');
  for (const eventlimits::EventDef& e : eventlimits::kStandardEvents) {
    ASSERT_TRUE(sections.contains(e.key)) << e.key;
    QStringList keys{"enabled"};
    // A parameter's key is its label up to the first blank, so "Lines (10)" is stored as "Lines".
    for (int i = 0; i < e.count; ++i) keys << QString(e.params[i].label).section(' ', 0, 0);
    QStringList got = sections[e.key];
    // Both lists are sorted because the order of keys within a section is not part of the check.
    got.sort();
    keys.sort();
    EXPECT_EQ(got, keys) << e.key;
  }

  // Load brings the preset back into a dialog that starts from the store.
  {
    QEventSensitivity d;
    d.show();
    select(d, "StillFrames");
    // OK was never clicked in the first dialog, so the store must not hold 40.5. Without this
    // check the comparison after Load would prove nothing.
    EXPECT_NE(d.range(2)->floatValue(), 40.5f);
    files.open = preset;
    QTest::mouseClick(d.loadButton(), Qt::LeftButton);
    // StillFrames is still selected while the preset loads, so Load has to refresh the visible
    // editor, its number as well as its text, without a new selection.
    EXPECT_FLOAT_EQ(d.range(2)->floatValue(), 40.5f);
    EXPECT_EQ(d.range(2)->edit()->text(), "40.5");
    select(d, "Silence");
    EXPECT_EQ(d.range(0)->floatValue(), 1200.0f);
    EXPECT_EQ(d.lastPresetPath(), preset);
    // A file that is no preset changes nothing.
    const QString junk = scratch.qdir() + "/junk.evt";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02 no preset");
    f.close();
    files.open = junk;
    // 77 differs from the preset's 1200, so a junk file that reset the dialog or reloaded the old
    // preset would be noticed.
    type(d.range(0), "77");
    QTest::mouseClick(d.loadButton(), Qt::LeftButton);
    EXPECT_EQ(d.range(0)->floatValue(), 77.0f);
    EXPECT_EQ(d.lastPresetPath(), preset);
  }
}

// Runs the modal dialog twice against one store: the first run is accepted and must change it, the
// second is cancelled and must leave it alone.
TEST(EventSensitivity, OkWritesTheStoreAsWellFormedXmlCancelDoesNot)
{
  LUMRIX_NEED_TOOLS("xmllint");
  qctest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  uitest::app();
  // showEventSensitivity blocks in its own event loop until the dialog closes. The timer has to be
  // queued before the call, so that it fires inside that loop and can fill in the dialog and click
  // OK.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<QEventSensitivity*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Event Sensitivity");
    select(*d, "Loudness");
    type(d->range(0), "23.5");
    select(*d, "MissingLines");
    type(d->range(0), "17");
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  EXPECT_TRUE(showEventSensitivity(nullptr, "Event Sensitivity"));
  // The shared store is closed before its file is examined from outside.
  kvCFGClose(KV_CFG_SHARED, 1);
  ASSERT_TRUE(QFile::exists(storeFile(scratch)));
  EXPECT_EQ(system(("xmllint --noout '" + storeFile(scratch) + "'").toLocal8Bit().constData()), 0);
  // The typed 23.5 and 17 differ from the 24.0 and 10 in the labels, so a value that was never
  // stored cannot pass by falling back to the label's number.
  EXPECT_DOUBLE_EQ(readLimit("Loudness", "LKFS (24.0)", 0.0, 1).toDouble(), 23.5);
  EXPECT_EQ(readLimit("MissingLines", "Lines (10)", 0, 0).toInt(), 17);
  // Counts all elements in the file, since a nearly empty document would be well-formed too.
  EXPECT_TRUE(run("xmllint --xpath 'count(//*)' '" + storeFile(scratch) + "'").toInt() > 10);

  // The second run first proves that it starts from the stored 17, then types 99 and cancels; the
  // 17 read afterwards shows that the edit was dropped.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<QEventSensitivity*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    select(*d, "MissingLines");
    EXPECT_EQ(d->range(0)->floatValue(), 17.0f);  // from the store
    type(d->range(0), "99");
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
  });
  EXPECT_FALSE(showEventSensitivity(nullptr, "Event Sensitivity"));
  EXPECT_EQ(readLimit("MissingLines", "Lines (10)", 0, 0).toInt(), 17);
}

// Walks one dialog through events with different numbers of parameters and checks which editors
// show, how they are labelled and what the two kinds of reset restore.
TEST(EventSensitivity, EditorsFollowTheSelectedEvent)
{
  qctest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  uitest::app();
  QEventSensitivity d;
  d.show();
  EXPECT_EQ(d.size(), QSize(700, 440));
  // The first top-level item brings up no editors: all twelve stay hidden and the Enable box
  // shrinks to an empty rectangle.
  d.tree()->setCurrentItem(d.tree()->topLevelItem(0));
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(d.range(i)->isVisible());
  EXPECT_EQ(d.enableBox()->geometry(), QRect(0, 0, 0, 0));
  select(d, "MissingEdges");
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(d.range(i)->isVisible()) << i;
    // Index 2 relies on MissingEdges being the third entry of kStandardEvents; reordering that
    // table breaks this comparison.
    EXPECT_EQ(d.rangeLabel(i)->text(),
              QString(eventlimits::kStandardEvents[2].params[i].label).section(' ', 0, 0));
  }
  // QRect::bottom() is the last row inside the rectangle, so an offset of 3 leaves two free rows
  // between the labels.
  EXPECT_EQ(d.rangeLabel(1)->y(), d.rangeLabel(0)->geometry().bottom() + 3);
  select(d, "Silence");
  EXPECT_EQ(d.range(0)->toolTip(), "0 - 65535");
  EXPECT_FALSE(d.range(2)->isVisible());
  // Reset puts the label's number back; Reset All every one of them.
  select(d, "StillFrames");
  type(d.range(2), "12");
  QTest::mouseClick(d.resetButton(2), Qt::LeftButton);
  EXPECT_FLOAT_EQ(d.range(2)->floatValue(), 38.0f);
  // Two editors are changed before Reset All, so a reset that reached just one of them would fail.
  type(d.range(0), "9");
  type(d.range(3), "9");
  QTest::mouseClick(d.resetAllButton(), Qt::LeftButton);
  EXPECT_EQ(d.range(0)->floatValue(), 3.0f);
  EXPECT_EQ(d.range(3)->floatValue(), 2.0f);
  // Unticking Enable disables the editors.
  EXPECT_TRUE(d.range(0)->isEnabled());
  d.enableBox()->setChecked(false);
  EXPECT_FALSE(d.range(0)->isEnabled());
  // findEvent takes a mutable list, hence the cast; the entry is only read. It shows that the tick
  // reaches the dialog's event list and not just the editors.
  EXPECT_FALSE(findEvent(const_cast<QList<EventLimits>&>(d.events()), "StillFrames")->enabled);
}

// For an ancillary event, parameter 0 holds the type and the critical mark, and editor 1 takes the
// time. The type chosen switches the time editor and its reset button on or off together.
TEST(EventSensitivity, AnAncillaryEventsTypeDecidesWhetherItsTimeCounts)
{
  qctest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  uitest::app();
  QEventSensitivity d;
  d.show();
  QTreeWidgetItem* anc = d.tree()->topLevelItem(1);
  ASSERT_EQ(anc->text(0), "Ancillary");
  ASSERT_GT(anc->childCount(), 0);
  // Neighbours are compared pairwise: the ancillary texts must be in ascending order, with equal
  // texts allowed.
  for (int c = 1; c < anc->childCount(); ++c) EXPECT_LE(anc->child(c - 1)->text(0), anc->child(c)->text(0));
  d.tree()->setCurrentItem(anc->child(0));
  d.enableBox()->setChecked(true);
  ASSERT_TRUE(d.typeBox()->isVisible());
  EXPECT_TRUE(d.range(1)->isVisible());
  d.typeBox()->setCurrentIndex(2);  // Appeared: no time
  EXPECT_FALSE(d.range(1)->isEnabled());
  EXPECT_FALSE(d.resetButton(1)->isEnabled());
  d.typeBox()->setCurrentIndex(0);  // Missing
  EXPECT_TRUE(d.range(1)->isEnabled());
  // Reset All restores numbers, but the Critical tick has to survive it, both in the box and in
  // the event list.
  d.criticalBox()->setChecked(true);
  QTest::mouseClick(d.resetAllButton(), Qt::LeftButton);
  EXPECT_EQ(d.typeBox()->currentIndex(), 0);
  EXPECT_TRUE(d.criticalBox()->isChecked());
  const EventLimits* e = findEvent(const_cast<QList<EventLimits>&>(d.events()), anc->child(0)->text(0));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->params[0].value.toInt(), 0);
  EXPECT_TRUE(e->params[0].critical);
}

// Saves two marked ancillary events, reads the file with configparser, loads it into a fresh
// dialog, and finally loads a preset that lacks the mark.
TEST(EventSensitivity, PresetKeepsAnAncillaryEventsCriticalMark)
{
  LUMRIX_NEED_TOOLS("python3");
  qctest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  uitest::app();
  Files files;
  const QString preset = scratch.qdir() + "/critical.evt";
  files.save = preset;
  // One plain event text and one with a "/" in it ("DVB/SCTE VBI Data").
  QString text, slashText;
  int ancCount = 0;
  {
    QEventSensitivity d;
    d.show();
    QTreeWidgetItem* anc = d.tree()->topLevelItem(1);
    ancCount = anc->childCount();
    // Picks the first text of each kind from the tree, so the test does not depend on particular
    // event names.
    for (int c = 0; c < ancCount; ++c) {
      const QString t = anc->child(c)->text(0);
      if (t.contains('/') && slashText.isEmpty()) slashText = t;
      if (!t.contains('/') && text.isEmpty()) text = t;
    }
    ASSERT_FALSE(text.isEmpty());
    ASSERT_FALSE(slashText.isEmpty());
    select(d, text.toUtf8().constData());
    // The two events get different types, 3 here and 1 below, so the script's output tells them
    // apart.
    d.typeBox()->setCurrentIndex(3);  // Disappeared
    d.criticalBox()->setChecked(true);
    select(d, slashText.toUtf8().constData());
    d.typeBox()->setCurrentIndex(1);  // Present
    d.criticalBox()->setChecked(true);
    type(d.range(1), "4321");
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(preset));
  }
  // configparser: every ancillary event carries the mark (Qt nests the part
  // of a text after "/" into the key); the two set are the two typed.
  EXPECT_EQ(readIni(scratch.qdir() + "/critical.py", preset,
                    "marks = [(s, k[:-len('critical')]) for s in c.sections() for k in c[s]\n"
                    "         if k == 'critical' or k.endswith('\\\\critical')]\n"
                    "on = sorted(c[s][p + 'EventType'] for s, p in marks if c[s][p + 'critical'] == '1')\n"
                    "print('%d %s' % (len(marks), ','.join(on)))\n"),
            QString("%1 1,3").arg(ancCount));

  // A dialog from the store (nothing was accepted) shows the marks cleared;
  // Load brings them back with the types and the time.
  {
    QEventSensitivity d;
    d.show();
    select(d, slashText.toUtf8().constData());
    EXPECT_FALSE(d.criticalBox()->isChecked());
    EXPECT_NE(d.range(1)->floatValue(), 4321.0f);
    // The plain event stays selected for the Load below, which therefore has to update both the
    // visible editors and the event that is not shown.
    select(d, text.toUtf8().constData());
    EXPECT_FALSE(d.criticalBox()->isChecked());
    EXPECT_EQ(d.typeBox()->currentIndex(), 0);
    files.open = preset;
    QTest::mouseClick(d.loadButton(), Qt::LeftButton);
    EXPECT_TRUE(d.criticalBox()->isChecked());
    EXPECT_EQ(d.typeBox()->currentIndex(), 3);
    select(d, slashText.toUtf8().constData());
    EXPECT_TRUE(d.criticalBox()->isChecked());
    EXPECT_EQ(d.typeBox()->currentIndex(), 1);
    EXPECT_EQ(d.range(1)->floatValue(), 4321.0f);

    // A preset written without the mark keeps the flag; a type out of the
    // list is brought into it.
    const QString older = scratch.qdir() + "/older.evt";
    {
      // The inner block matters: QSettings writes its file when it is destroyed, and that must
      // happen before Load reads it.
      QSettings s(older, QSettings::IniFormat);
      s.setValue(text + "/enabled", 1);
      s.setValue(text + "/EventType", 99);
      s.setValue(text + "/Time", 500);
    }
    files.open = older;
    QTest::mouseClick(d.loadButton(), Qt::LeftButton);
    select(d, text.toUtf8().constData());
    // The tick comes from the preset loaded before, as this file has no critical key. Its type 99
    // is brought back to index 5, while its time of 500 replaces the former one.
    EXPECT_TRUE(d.criticalBox()->isChecked());
    EXPECT_EQ(d.typeBox()->currentIndex(), 5);
    EXPECT_EQ(d.range(1)->floatValue(), 500.0f);
  }
}

// Checks the layout for a standard event with twelve editors, for Loudness and for an ancillary
// event with its type and Critical boxes.
TEST(EventSensitivity, EveryEditorShowsWholeInsideTheDialog)
{
  qctest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  uitest::app();
  QEventSensitivity d;
  d.show();
  QTreeWidgetItem* anc = d.tree()->topLevelItem(1);
  ASSERT_GT(anc->childCount(), 0);
  for (QTreeWidgetItem* item : {d.eventItem("MissingEdges"), d.eventItem("Loudness"), anc->child(0)}) {
    ASSERT_NE(item, nullptr);
    SCOPED_TRACE(item->text(0).toStdString());
    d.tree()->setCurrentItem(item);
    for (QObject* o : d.children()) {
      auto* w = qobject_cast<QWidget*>(o);
      // children() also returns objects that are not widgets, for which the cast gives null.
      // Separate windows have their own coordinates, and hidden widgets may lie anywhere.
      if (!w || w->isWindow() || !w->isVisible()) continue;
      EXPECT_TRUE(d.rect().contains(w->geometry())) << w->metaObject()->className();
    }
  }
  // The ancillary row: the Critical box shows its whole text, beside the
  // type box, not over it.
  ASSERT_TRUE(d.criticalBox()->isVisible());
  EXPECT_GE(d.criticalBox()->width(), d.criticalBox()->sizeHint().width());
  // QRect::right() is the last column inside the rectangle, so a greater x means that the boxes
  // share no column.
  EXPECT_GT(d.criticalBox()->x(), d.typeBox()->geometry().right());
  EXPECT_LE(d.criticalBox()->geometry().right(), d.width() - 1);
}
