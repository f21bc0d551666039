// The profile editor on profiles made from ffmpeg clips: rules survive a
// reopen, the export is well-formed XML, the store follows every edit and
// refuses what it cannot hold.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <string>

#include "kv_ctrl_base/conformqc/qcprofiles.h"
#include "kv_ctrl_base/filecheck/qflatbutton.h"
#include "kv_ctrl_base/profileeditor/qprofileeditor.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "toolrun.h"
#include "ui_support.h"

namespace {

// Collects what the command prints, trimmed. Error output is not captured and a failed start gives
// an empty string, so callers compare the text and not a status.
QString run(const QString& cmd)
{
  std::string out;
  if (FILE* p = popen(cmd.toLocal8Bit().constData(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return QString::fromUtf8(out.c_str()).trimmed();
}

// Clips made once for the program.
struct Clips {
  // Removes the folder and everything in it when destroyed, including the files that tests add
  // later.
  QTemporaryDir dir;
  QString hd, sd;
  // Without ffmpeg both names are still set but no clip stands behind them. A test that opens a
  // clip therefore has to ask for the tool first, while one that only needs the folder does not.
  Clips()
  {
    hd = dir.filePath("hd.mxf");
    sd = dir.filePath("sd.mxf");
    system(("ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=r=48000 -frames:v 5 "
            "-c:v mpeg2video -pix_fmt yuv422p -c:a pcm_s16le -ac 2 -shortest -f mxf '" + hd + "'")
               .toLocal8Bit()
               .constData());
    // Has no sound and is 720 wide against 1280, so a stored width tells which clip a profile was
    // made from.
    system(("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 5 -c:v mpeg2video "
            "-pix_fmt yuv420p -f mxf '" + sd + "'")
               .toLocal8Bit()
               .constData());
  }
};

// Built at the first call and shared from then on, so ffmpeg runs once for all the tests. Files
// that a test writes here are still there for later tests, so a reused name has to be written
// afresh.
Clips& clips()
{
  // Removed with its folder when the program ends.
  static Clips c;
  return c;
}

// The editor's questions answered from queues; an empty queue cancels.
struct Answers {
  std::deque<QString> files, saves, texts;
  QStringList asked;
  // The asker is set for the editor class as a whole and its functions hold `this`. Keep one
  // Answers alive for as long as an editor may ask, and no two at a time; the destructor puts an
  // empty asker in place.
  Answers()
  {
    QProfileEditor::Asker a;
    a.openFile = [this](QWidget*, const QString& c, const QString&, const QString&) { return next(files, c); };
    a.saveFile = [this](QWidget*, const QString& c, const QString&, const QString&) { return next(saves, c); };
    a.text = [this](QWidget*, const QString& t, const QString&, const QString&) { return next(texts, t); };
    QProfileEditor::setAsker(a);
  }
  ~Answers() { QProfileEditor::setAsker({}); }
  // Answers are used up front to back, one for each question. One that was queued but not asked
  // for stays and goes to the next question of its kind.
  QString next(std::deque<QString>& q, const QString& what)
  {
    asked << what;
    if (q.empty()) return QString();
    QString s = q.front();
    q.pop_front();
    return s;
  }
};

// Answers every message box with one button and keeps the texts shown.
struct PromptAnswer {
  QStringList texts;
  QTimer timer;
  // A message box blocks its caller in an event loop of its own, so the answer has to come from a
  // timer that goes on firing there. Create this before the step that raises the box. The name
  // must match one of the box's buttons, otherwise the box stays up and the test waits.
  explicit PromptAnswer(const char* button)
  {
    const QString name = QString::fromLatin1(button);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this, name] {
      // The active modal widget may be the editor or nothing at all. Then this tick does nothing
      // and the next one, 10 ms later, looks again.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      for (QAbstractButton* b : box->buttons()) {
        // A button's text may carry a shortcut mark, so "&Yes" has to match "Yes". The mark is
        // taken out of a copy and the button keeps its text.
        if (b->text().remove('&') != name) continue;
        // Kept before the click, because the click ends the box.
        texts << box->text();
        b->click();
        return;
      }
    });
    timer.start();
  }
};

// A missing key gives an invalid value that reads as 0 or as an empty string. Where absence itself
// matters, the tests ask contains() instead.
QVariant stored(const QString& key) { return kvSettings()->value(key); }

QTreeWidgetItem* row(QProfileEditor& e, const QString& name) { return e.rowForParam(name); }

// Column 1 holds the rule box. The result is null when the row has no widget there or one of
// another type.
QComboBox* ruleBox(QProfileEditor& e, QTreeWidgetItem* r)
{
  return qobject_cast<QComboBox*>(e.tree()->itemWidget(r, 1));
}

// The asserts leave only this function, so after a failure the calling test goes on with the rule
// unchanged.
void chooseRule(QProfileEditor& e, const QString& name, const char* rule)
{
  QTreeWidgetItem* r = row(e, name);
  ASSERT_NE(r, nullptr) << name.toStdString();
  QComboBox* box = ruleBox(e, r);
  ASSERT_NE(box, nullptr);
  // findText gives -1 for an unknown text, which the assert below stops before it could clear the
  // box.
  const int at = box->findText(rule);
  ASSERT_GE(at, 0) << rule;
  // The box sends its change signal only when the index differs, so choosing the rule a row
  // already shows sets nothing in motion.
  box->setCurrentIndex(at);
}

// Runs an action of the editor's menu the way a user does: the action
// button opens the menu, the action is chosen in it.
void runMenuAction(QProfileEditor& e, QAction* action)
{
  // The click below does not return while the menu is open, so the steps inside the menu must be
  // queued before it. They run in the menu's own event loop.
  QTimer::singleShot(0, [&e, action] {
    QMenu* menu = e.actionMenu();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(e.actionButton()->isHighlighted());
    menu->close();
    // Triggered while the click is still waiting, so the action and the dialogs it raises are
    // finished when runMenuAction returns. Callers can check the result right away.
    action->trigger();
  });
  QTest::mouseClick(e.actionButton(), Qt::LeftButton);
  EXPECT_FALSE(e.actionButton()->isHighlighted());
}

// Searches all descendants of the editor, so entries of the "new" submenu such as "from media" are
// found as well. Returns null when no text matches; runMenuAction does not check for that, so the
// text must be one the menu has.
QAction* action(QProfileEditor& e, const QString& text)
{
  for (QAction* a : e.findChildren<QAction*>())
    if (a->text() == text) return a;
  return nullptr;
}

// Both answers are queued first, because the file and the name are asked for while the action
// runs. An Answers object must be alive, and `answers` has to be that one.
void makeProfileFromMedia(QProfileEditor& e, Answers& answers, const QString& clip, const QString& name)
{
  answers.files.push_back(clip);
  answers.texts.push_back(name);
  runMenuAction(e, action(e, "from media"));
}

}  // namespace

TEST(ProfileEditor, EmptyStoreMakesTheDefaultProfile)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  // An empty name on an empty store: the editor has nothing to show and creates "default" itself.
  QProfileEditor e("", nullptr);
  EXPECT_TRUE(profileExists("default"));
  EXPECT_EQ(e.selector()->label(), "default");
  EXPECT_EQ(e.size(), QSize(680, 640));
  EXPECT_EQ(e.tree()->objectName(), "list-conform-select");
  EXPECT_NE(row(e, "video-width"), nullptr);  // the default rows
  e.show();
  EXPECT_FALSE(e.firstRun());
  // The numbers fit together: the button ends at 2 + 60 = 62 and the selector starts at 63. The
  // tree starts at 29 and is 610 high, so it ends at 639, one short of the window's 640.
  EXPECT_EQ(e.actionButton()->geometry(), QRect(2, 2, 60, 26));
  EXPECT_EQ(e.selector()->geometry(), QRect(63, 4, 240, 22));
  EXPECT_EQ(e.tree()->geometry(), QRect(0, 29, 680, 610));
  // The menu: new (from media, from copy), rename, delete, export, import, close.
  QStringList texts;
  // Separators become "-" so that the grouping is checked as well. Only the top level is listed,
  // so "from media" and "from copy" do not appear here.
  for (QAction* a : e.actionMenu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts, QStringList({"new", "rename", "delete", "-", "export", "import", "-", "close"}));
  EXPECT_FALSE(e.modifyRuleAction()->isEnabled());
}

TEST(ProfileEditor, LessThanOnVideoWidthSurvivesReopenAndExportsWellFormed)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Answers answers;
  const QString width = run("ffprobe -v error -select_streams v:0 -show_entries stream=width -of default=nw=1:nk=1 '" +
                            clips().hd + "' | head -1");
  // Stops here if the clip is not what the later checks expect, one of which compares with the
  // plain number 1280.
  ASSERT_EQ(width, "1280");
  int saves = 0;
  // editProfiles runs the editor as a modal dialog and returns only when it is closed. The steps
  // are queued beforehand and find the editor as the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* e = qobject_cast<QProfileEditor*>(QApplication::activeModalWidget());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->windowTitle(), "Edit Profiles");
    QObject::connect(e, &QProfileEditor::reflectOnParent, [&] { ++saves; });
    makeProfileFromMedia(*e, answers, clips().hd, "HD clip");
    EXPECT_EQ(e->selector()->label(), "HD clip");
    chooseRule(*e, "video-width", "Less Than");
    runMenuAction(*e, action(*e, "close"));
  });
  // Starts as true so that the false below shows that editProfiles wrote to it.
  bool accepted = true;
  editProfiles("default", nullptr, nullptr, &accepted);
  EXPECT_FALSE(accepted);
  // Making the profile and choosing the rule should each be reported to the parent. More reports
  // are allowed.
  EXPECT_GE(saves, 2);
  EXPECT_EQ(stored("profiles/HD clip/video-width").toString(), width);
  // Rules are stored by number. The tests here fix Equals as 1, Not Equal To as 2, Greater Than as
  // 3, Less Than as 4, Greater Or Equal as 5 and Less Or Equal as 6. Changing these numbers would
  // change the meaning of profiles already stored.
  EXPECT_EQ(stored("profiles/HD clip/rules/video-width/rule").toInt(), 4);
  EXPECT_EQ(stored("profiles/HD clip/rules/video-width/value").toString(), width);
  // The folder of the chosen clip is remembered, not the clip itself.
  EXPECT_EQ(stored("profiles/last_path").toString(), QFileInfo(clips().hd).absolutePath());

  const QString out = clips().dir.filePath("hd.kvq");
  QTimer::singleShot(0, [&] {
    auto* e = qobject_cast<QProfileEditor*>(QApplication::activeModalWidget());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->selector()->label(), "HD clip");
    QTreeWidgetItem* r = row(*e, "video-width");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ruleBox(*e, r)->currentText(), "Less Than");
    EXPECT_TRUE(e->isRowChecked(r));
    // A number stays a number after the store's round trip.
    auto* spin = qobject_cast<QSpinBox*>(e->tree()->itemWidget(r, 2));
    // Column 2 holds the value's editor. A null here would mean the number came back from the
    // store as something other than a spin box can edit.
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(QString::number(spin->value()), width);
    EXPECT_EQ(e->rowValue(r), QVariant(1280));
    answers.saves.push_back(out);
    runMenuAction(*e, action(*e, "export"));
    // Needed to end the modal run, otherwise the editProfiles call below would not return.
    e->close();
  });
  editProfiles("HD clip", nullptr, nullptr);
  ASSERT_TRUE(QFile::exists(out));
  // With --noout xmllint prints no document and its status alone tells whether the file parses.
  EXPECT_EQ(system(("xmllint --noout '" + out + "'").toLocal8Bit().constData()), 0);
  QcProfile back;
  QString why;
  // Read back with readKvq as well, since well-formed XML could still lack the rule or its value.
  ASSERT_TRUE(readKvq(out, back, &why)) << why.toStdString();
  EXPECT_EQ(back.name, "HD clip");
  bool found = false;
  for (const QcProfileRow& r : back.rows) {
    if (r.key != "video-width") continue;
    found = true;
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.rule, 4);
    EXPECT_EQ(r.value, width);
  }
  EXPECT_TRUE(found);
  // One element per parameter, none lost.
  auto st = kvSettings();
  st->beginGroup("profiles/HD clip");
  // childKeys lists only the keys directly in the group, so what is stored below "rules/" does not
  // count as a parameter. "path" is taken out as it names the source of the profile.
  QStringList keys = st->childKeys();
  keys.removeAll("path");
  EXPECT_EQ(back.rows.size(), keys.size());
}

TEST(ProfileEditor, BlankRuleRemovesTheStoredRuleAndRowsNotHeldAreStored)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  QProfileEditor e("", nullptr);  // "default": the default rows, no parameters held
  ASSERT_TRUE(e.params().isEmpty());
  // The row is not held by the profile yet. Choosing a rule stores both the rule and the parameter
  // it applies to.
  chooseRule(e, "video-height", "Greater Than");
  EXPECT_EQ(stored("profiles/default/rules/video-height/rule").toInt(), 3);
  EXPECT_TRUE(kvSettings()->contains("profiles/default/video-height"));
  // The blank choice is a single space. It removes the rule but leaves the parameter in the
  // profile, as the two checks below show.
  chooseRule(e, "video-height", " ");
  EXPECT_FALSE(kvSettings()->contains("profiles/default/rules/video-height/rule"));
  EXPECT_TRUE(kvSettings()->contains("profiles/default/video-height"));
  // Unticking a ruled row removes its rule as well.
  chooseRule(e, "video-height", "Equals");
  QTreeWidgetItem* r = row(e, "video-height");
  auto* box = qobject_cast<QTreeWidgetCheckBox*>(e.tree()->itemWidget(r, 0));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  // Shown and scrolled to first, so that the check box has its real place and size when the click
  // is aimed at it.
  e.show();
  e.tree()->scrollToItem(r);
  // Aimed 6 pixels from the left edge at half height, where the tick mark is, not at the middle of
  // the widget.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(kvSettings()->contains("profiles/default/rules/video-height/rule"));
  // The file type is kept too.
  QTreeWidgetItem* type = e.findRow(7, QString());
  ASSERT_NE(type, nullptr);
  auto* types = qobject_cast<QComboBox*>(e.tree()->itemWidget(type, 1));
  ASSERT_NE(types, nullptr);
  types->setCurrentIndex(types->findText("XDCAM"));
  // Checked as a plain key and through profileFileType, so that the writer and the reader agree on
  // where the type is kept.
  EXPECT_EQ(stored("profiles/default/type").toString(), "XDCAM");
  EXPECT_EQ(profileFileType("default"), "XDCAM");
}

TEST(ProfileEditor, NothingIsSavedWithoutAProfileName)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  QProfileEditor e("", nullptr);
  PromptAnswer yes("Yes");
  runMenuAction(e, action(e, "delete"));
  // "default" was the only profile. Deleting it leaves the store empty, and the running editor
  // does not create it again.
  EXPECT_FALSE(profileExists("default"));
  EXPECT_TRUE(e.selector()->label().isEmpty());
  // With no name there is no group to save to, so the call must report failure and leave no trace.
  EXPECT_FALSE(e.saveProfile());
  EXPECT_TRUE(listProfiles().isEmpty());
  auto s = kvSettings();
  s->beginGroup("profiles");
  // Looks for groups as well as for loose keys, since a save with an empty name could leave its
  // values directly under "profiles".
  EXPECT_TRUE(s->childGroups().isEmpty());
  EXPECT_TRUE(s->childKeys().isEmpty());
}

TEST(ProfileEditor, FromMediaWarnsBeforeReplacingAndRefusesForeignFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Answers answers;
  QProfileEditor e("", nullptr);
  makeProfileFromMedia(e, answers, clips().hd, "clip");
  ASSERT_EQ(stored("profiles/clip/video-width").toInt(), 1280);
  {
    // Each answer lives in its own block, so that no two timers are alive to compete for the same
    // box.
    PromptAnswer no("No");
    makeProfileFromMedia(e, answers, clips().sd, "clip");
    EXPECT_EQ(stored("profiles/clip/video-width").toInt(), 1280);
  }
  {
    PromptAnswer yes("Yes");
    makeProfileFromMedia(e, answers, clips().sd, "clip");
    // The width tells the outcome: 1280 is still the first clip after "No", and 720 is the second
    // one after "Yes".
    EXPECT_EQ(stored("profiles/clip/video-width").toInt(), 720);
    // A replaced profile keeps its one place in the list and is not added a second time.
    EXPECT_EQ(e.profileNames().count("clip"), 1);
  }
  // A file the host cannot read: a message, nothing stored.
  const QString junk = clips().dir.filePath("junk.mxf");
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'j'));
  }
  PromptAnswer ok("OK");
  makeProfileFromMedia(e, answers, junk, "junk");
  EXPECT_FALSE(profileExists("junk"));
  // After the refusal the editor still shows the earlier profile, and its values are as they were.
  EXPECT_EQ(e.selector()->label(), "clip");
  EXPECT_EQ(stored("profiles/clip/video-width").toInt(), 720);
}

TEST(ProfileEditor, RenameTakesANewUnusedName)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Answers answers;
  QProfileEditor e("", nullptr);
  makeProfileFromMedia(e, answers, clips().hd, "first");
  // Gives the profile a rule, so the test can see that a rename moves the rules along with the
  // parameters.
  chooseRule(e, "video-width", "Equals");
  // Each refused name raises a message box, which would block the rename if nothing pressed OK.
  PromptAnswer ok("OK");
  // "default" is taken and "a/b" cannot be a name: both asked again.
  answers.texts = {"default", "a/b", "second"};
  runMenuAction(e, action(e, "rename"));
  // All three names were used: two refusals and then "second". A name left over would mean that
  // one was taken too early or that the asking stopped.
  EXPECT_EQ(answers.texts.size(), 0u);
  EXPECT_EQ(e.selector()->label(), "second");
  EXPECT_FALSE(profileExists("first"));
  EXPECT_TRUE(profileExists("default"));
  EXPECT_EQ(stored("profiles/second/video-width").toInt(), 1280);
  EXPECT_EQ(stored("profiles/second/rules/video-width/rule").toInt(), 1);
  EXPECT_TRUE(e.profileNames().contains("second"));
  EXPECT_FALSE(e.profileNames().contains("first"));
  // Cancelled: nothing changes.
  runMenuAction(e, action(e, "rename"));
  // The queue is empty by now, so the name question got an empty answer, which the editor takes as
  // a cancel.
  EXPECT_EQ(e.selector()->label(), "second");
  EXPECT_TRUE(profileExists("second"));
}

TEST(ProfileEditor, FromCopyStartsAsTheShownProfileAndRefusesATakenName)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Answers answers;
  QProfileEditor e("", nullptr);
  makeProfileFromMedia(e, answers, clips().hd, "hd");
  chooseRule(e, "video-width", "Greater Or Equal");
  PromptAnswer ok("OK");
  answers.texts = {"hd", "copy"};
  // Asks twice: "hd" is taken and raises a box, then "copy" is accepted.
  runMenuAction(e, action(e, "from copy"));
  EXPECT_EQ(e.selector()->label(), "copy");
  EXPECT_EQ(stored("profiles/copy/video-width").toInt(), 1280);
  EXPECT_EQ(stored("profiles/copy/rules/video-width/rule").toInt(), 5);
  EXPECT_EQ(stored("profiles/hd/rules/video-width/rule").toInt(), 5);
  // Editing the copy leaves the original alone.
  chooseRule(e, "video-width", "Less Or Equal");
  // Only the copy goes from 5 to 6. If the two shared their rules, the original would change with
  // it.
  EXPECT_EQ(stored("profiles/copy/rules/video-width/rule").toInt(), 6);
  EXPECT_EQ(stored("profiles/hd/rules/video-width/rule").toInt(), 5);
}

TEST(ProfileEditor, ExportErrorsAreShownAndAnExistingFileStaysWhole)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Answers answers;
  {
    // A hand-edited store: a key no element can be named after.
    auto s = kvSettings();
    // Written before the editor is built, so that it finds the profile under the name it is given.
    s->setValue("profiles/edited/video-width", 1920);
    // An XML element name cannot start with a digit, so this key makes the export fail.
    s->setValue("profiles/edited/9lives", 1);
  }
  QProfileEditor e("edited", nullptr);
  ASSERT_EQ(e.selector()->label(), "edited");
  const QString target = clips().dir.filePath("old.kvq");
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("old");
  }
  PromptAnswer ok("OK");
  answers.saves.push_back(target);
  runMenuAction(e, action(e, "export"));
  // Exactly one message, and it names the key at fault so the user can find it.
  ASSERT_EQ(ok.texts.size(), 1);
  EXPECT_TRUE(ok.texts[0].contains("9lives")) << ok.texts[0].toStdString();
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The old content must still be there: a failed export may not empty or cut short the file it
  // was going to replace.
  EXPECT_EQ(f.readAll(), QByteArray("old"));
  // A folder that cannot be made: shown too.
  {
    auto s = kvSettings();
    // With the bad key gone, the second failure can only come from the path.
    s->remove("profiles/edited/9lives");
  }
  QProfileEditor again("edited", nullptr);
  // `target` is a plain file, so no folder of that name can be made to hold "inside.kvq".
  answers.saves.push_back(target + "/inside.kvq");
  runMenuAction(again, action(again, "export"));
  // The texts add up over the test, so the second message is at index 1.
  ASSERT_EQ(ok.texts.size(), 2);
  EXPECT_TRUE(ok.texts[1].contains("could not be exported")) << ok.texts[1].toStdString();
  // The pattern ends in a star to catch a half-written file left beside the target under a longer
  // name.
  EXPECT_EQ(QDir(clips().dir.path()).entryList({"old.kvq*"}, QDir::Files), QStringList({"old.kvq"}));
}

TEST(ProfileEditor, ImportAsksForAFreeNameAndRefusesForeignFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Answers answers;
  QProfileEditor e("", nullptr);
  makeProfileFromMedia(e, answers, clips().hd, "hd");
  chooseRule(e, "video-width", "Not Equal To");
  const QString out = clips().dir.filePath("again.kvq");
  answers.saves.push_back(out);
  // The export is the source for the import below, and its rule has to come through both steps:
  // "Not Equal To" goes out and comes back as 2.
  runMenuAction(e, action(e, "export"));
  ASSERT_TRUE(QFile::exists(out));
  PromptAnswer ok("OK");
  // The same store holds "hd": a new name is asked.
  answers.files.push_back(out);
  answers.texts.push_back("hd again");
  runMenuAction(e, action(e, "import"));
  EXPECT_EQ(e.selector()->label(), "hd again");
  EXPECT_EQ(stored("profiles/hd again/rules/video-width/rule").toInt(), 2);
  EXPECT_EQ(stored("profiles/hd again/video-width").toInt(), 1280);
  QTreeWidgetItem* r = row(e, "video-width");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ruleBox(e, r)->currentText(), "Not Equal To");

  // A file that is no profile: a message, the store unchanged.
  const QStringList before = listProfiles();
  // Three ways to be no profile: well-formed XML with another root, text that does not parse, and
  // a file with the expected root that declares an entity of its own. All three must leave the
  // list as it was.
  for (const QByteArray& text : {QByteArray("<html><body/></html>"), QByteArray("not xml at all <"),
                                 QByteArray("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"y\">]>"
                                            "<qcprofile profile=\"evil\"><a value=\"&e;\"/></qcprofile>")}) {
    const QString bad = clips().dir.filePath("bad.kvq");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    // Closed before the import, so the editor reads the complete text.
    f.close();
    answers.files.push_back(bad);
    // A name is ready, so an import that went too far would succeed and show up in the list
    // instead of ending as a cancel.
    answers.texts.push_back("bad");
    runMenuAction(e, action(e, "import"));
    EXPECT_EQ(listProfiles(), before) << text.constData();
    EXPECT_EQ(e.selector()->label(), "hd again");
  }
}

TEST(ProfileEditor, SectionTickAddsItsRowsAndDeleteShowsTheFirstLeft)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Answers answers;
  QProfileEditor e("", nullptr);
  e.show();
  // "default" with the default rows: ticking Audio takes all its rows in.
  QTreeWidgetItem* audio = e.findRow(5, QString());
  ASSERT_NE(audio, nullptr);
  auto* box = qobject_cast<QTreeWidgetCheckBox*>(e.tree()->itemWidget(audio, 0));
  ASSERT_NE(box, nullptr);
  e.tree()->scrollToItem(audio);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  EXPECT_EQ(box->checkState(), Qt::Checked);
  // The tick on the section has to reach each of its rows, and the next check shows that they are
  // stored as well.
  for (int c = 0; c < audio->childCount(); ++c) EXPECT_TRUE(e.isRowChecked(audio->child(c)));
  EXPECT_TRUE(kvSettings()->contains("profiles/default/audio-channels"));
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  // Taking the tick off the section removes the parameters from the store, whereas a blank rule
  // leaves its parameter in.
  EXPECT_FALSE(kvSettings()->contains("profiles/default/audio-channels"));
  // One row of a section ticked: the section shows partly ticked.
  chooseRule(e, "audio-channels", "Equals");
  // Choosing a rule ticks its row, and with the other rows unticked the section can be neither on
  // nor off.
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);

  makeProfileFromMedia(e, answers, clips().sd, "sd");
  EXPECT_EQ(e.selector()->label(), "sd");
  PromptAnswer yes("Yes");
  runMenuAction(e, action(e, "delete"));
  EXPECT_FALSE(profileExists("sd"));
  // Two profiles were left before the delete. Once "sd" is gone the editor moves to the first one
  // remaining and shows it.
  EXPECT_EQ(e.selector()->label(), "default");
  EXPECT_EQ(e.profileNames(), QStringList({"default"}));
}

TEST(ProfileEditor, AMediaInformationReportAsSourceAddsItsFields)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "mediainfo");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  const QString report = clips().dir.filePath("hd.xml");
  ASSERT_EQ(system(("mediainfo --Output=OLDXML '" + clips().hd + "' > '" + report + "'").toLocal8Bit().constData()),
            0);
  // Makes sure that the report has the field the checks below look for, so a missing row points at
  // the editor and not at the report.
  ASSERT_TRUE(run("grep -c '<Frame_rate>' '" + report + "'").toInt() >= 1);
  {
    auto s = kvSettings();
    // The path makes the report the source of the rows. The parameter is stored under the report's
    // wording, "Video Width", not under "video-width".
    s->setValue("profiles/from report/path", report);
    s->setValue("profiles/from report/Video Width", 1280);
  }
  QProfileEditor e("from report", nullptr);
  EXPECT_EQ(e.source(), report);
  QTreeWidgetItem* rate = e.findRow(4, "Frame Rate");
  ASSERT_NE(rate, nullptr);
  // An empty name makes findRow return the section's own row, so this says that the new row hangs
  // under that section.
  EXPECT_EQ(rate->parent(), e.findRow(4, QString()));
  EXPECT_EQ(e.rowLabel(rate), "Frame Rate");
  // The report offers this row but the stored profile does not name it, so it appears unticked.
  EXPECT_FALSE(e.isRowChecked(rate));
  // A field the default rows hold takes that row; the stored profile
  // checks the rows it names.
  QTreeWidgetItem* width = e.findRow(4, "Width");
  ASSERT_NE(width, nullptr);
  // Ticked because the store holds "Video Width".
  EXPECT_TRUE(e.isRowChecked(width));
  // The General track's fields go under Meta, which holds no General rows.
  QTreeWidgetItem* meta = e.findRow(0, QString());
  ASSERT_NE(meta, nullptr);
  bool generalRate = false;
  // Any one row with this label is enough, so the results are joined over all the children.
  for (int c = 0; c < meta->childCount(); ++c) generalRate |= e.rowLabel(meta->child(c)) == "Frame Rate";
  EXPECT_TRUE(generalRate);
  // Not a report: said so, the default rows stay, the store is untouched.
  PromptAnswer ok("OK");
  for (const QByteArray& text : {QByteArray("plain text, no XML"), QByteArray("<html><body><p>x</p></body></html>")}) {
    const QString bad = clips().dir.filePath("bad.xml");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    {
      auto s = kvSettings();
      s->setValue("profiles/from report/path", bad);
    }
    // Messages add up from case to case, so the count is taken just before the editor opens. The
    // constructor itself raises the box, and the timer of `ok` answers it.
    const int shown = ok.texts.size();
    QProfileEditor other("from report", nullptr);
    EXPECT_EQ(ok.texts.size(), shown + 1) << text.constData();
    // A row that only a report can supply is missing, while the default "Width" row is there.
    EXPECT_EQ(other.findRow(4, "Frame Rate"), nullptr);
    EXPECT_NE(other.findRow(4, "Width"), nullptr);
    // Opening the editor on a bad source changes nothing in the store, neither the path nor the
    // parameter.
    EXPECT_EQ(stored("profiles/from report/path").toString(), bad);
    EXPECT_EQ(stored("profiles/from report/Video Width").toInt(), 1280);
  }
}
