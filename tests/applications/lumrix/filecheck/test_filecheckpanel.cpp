// The File Check panel on ffmpeg clips: validation of the open media with
// the profile chosen for the check, and the row by row comparison of two
// files or of a file and a profile.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <QDragEnterEvent>
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QFile>
#include <QMimeData>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <string>

#include "filecheck_support.h"
#include "kv_app_base/style/qsmartlabel.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_ctrl_base/conformqc/qcprofiles.h"
#include "kv_ctrl_base/filecheck/qfilecheckbasic.h"
#include "kv_ctrl_base/filecheck/qfilechecktoolwidget.h"
#include "kv_ctrl_base/filecheck/qfilechecktree.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "toolrun.h"
#include "ui_support.h"

namespace {

// Runs a shell command and returns what it prints, without blanks at either end. A line longer
// than the buffer arrives in pieces that are joined again. The exit status is dropped: a command
// that can't start or prints nothing gives an empty string.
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

// The folder is the first member, so it exists before the constructor's body writes clips into it.
struct Clips {
  QTemporaryDir dir;
  QString xdcam, h264, narrow;
  Clips()
  {
    // Twelve frames make one full group of pictures (-g 12). The sine source is mapped twice for
    // two audio tracks; it has no end of its own, so -shortest stops it with the video.
    xdcam = make("xdcam.mxf",
                 "-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=r=48000 -frames:v 12 -map 0:v -map 1:a "
                 "-map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 "
                 "-flags +ildct+ilme -top 1 -g 12 -bf 2 -c:a pcm_s24le -shortest -f mxf");
    // Has the frame size and the interlace flags of the XDCAM clip but another video coding, so a
    // width rule of 1920 holds and only the coding can fail it.
    h264 = make("h264.mxf",
                "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 5 -c:v libx264 -pix_fmt yuv422p -flags "
                "+ildct+ilme -f mxf");
    // Differs from the XDCAM clip in width (1440 against 1920) and has no audio, but keeps the
    // height of 1080. The comparison test needs one row that differs, one that agrees and a group
    // found on one side only.
    narrow = make("narrow.mxf",
                  "-f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 12 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M "
                  "-flags +ildct+ilme -top 1 -g 12 -bf 2 -f mxf");
  }
  QString make(const char* name, const char* args)
  {
    const QString path = dir.filePath(name);
    // Both places are filled by one arg() call, so a percent sign in the first text can't be taken
    // for a place of the second.
    const QString cmd = QString("ffmpeg -v error -y %1 '%2'").arg(args, path);
    // A failed ffmpeg run is recorded as a test failure but the path is still returned, so later
    // checks on that clip fail as well.
    if (system(cmd.toLocal8Bit().constData()) != 0) ADD_FAILURE() << cmd.toStdString();
    return path;
  }
};

// The clips are made at the first call, not at program start. Tests therefore ask for ffmpeg
// before they call this, and tests that don't use clips spend no time on them.
Clips& clips()
{
  // Removed with its folder when the program ends.
  static Clips c;
  return c;
}

// The open media is shared by the whole program. The destructor clears it even when an ASSERT
// leaves the test early, so the next test starts with none. Declared after the Panel, it goes
// before the panel does.
struct MediaScope {
  explicit MediaScope(const QString& path) { setMediaFile(path); }
  ~MediaScope() { setMediaFile(QString()); }
};

// Writes each rule twice: the plain value under the parameter's name, and the rule with its value
// under "rules/". For video-width equal to 1920 that gives video-width, rules/video-width/rule and
// rules/video-width/value below the profile's group.
void storeProfile(const QString& name, const QString& type, const QList<QParamRule>& rules)
{
  auto s = kvSettings();
  s->beginGroup("profiles/" + name);
  s->setValue("path", name);
  // Only a null type leaves the key out. An empty string is not null and is stored, which lets a
  // test tell a missing type from an empty one.
  if (!type.isNull()) s->setValue("type", type);
  for (const QParamRule& r : rules) {
    s->setValue(r.name, r.value);
    s->setValue("rules/" + r.name + "/rule", r.rule);
    s->setValue("rules/" + r.name + "/value", r.value);
  }
}

// The name is not looked up, so a test can also choose a profile that does not exist.
void chooseForCheck(const QString& name)
{
  auto s = kvSettings();
  s->setValue("File Check/profile", name);
  s->setValue("File Check/auto", false);
}

// Text of both levels of a tree for failure messages: a group as "title=value", its rows below it
// indented by two blanks.
QString dump(QSettingsTreeWidget* t)
{
  QString out;
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    QTreeWidgetItem* g = t->topLevelItem(i);
    out += g->text(0) + "=" + g->text(1) + "\n";
    for (int c = 0; c < g->childCount(); ++c) out += "  " + g->child(c)->text(0) + "=" + g->child(c)->text(1) + "\n";
  }
  return out;
}

// Finds a row by the titles in column 0. Returns nullptr when the group or the row is not there,
// so callers assert the result before using it.
QTreeWidgetItem* child(QSettingsTreeWidget* t, const QString& group, const QString& name)
{
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    QTreeWidgetItem* g = t->topLevelItem(i);
    if (g->text(0) != group) continue;
    for (int c = 0; c < g->childCount(); ++c)
      if (g->child(c)->text(0) == name) return g->child(c);
  }
  return nullptr;
}

// The counters sit in a label placed over column 1 of the group's own row. A group without such a
// label gives nullptr, as does an unknown group.
QSmartLabel* badge(QSettingsTreeWidget* t, const QString& group)
{
  for (int i = 0; i < t->topLevelItemCount(); ++i)
    if (t->topLevelItem(i)->text(0) == group) return dynamic_cast<QSmartLabel*>(t->itemWidget(t->topLevelItem(i), 1));
  return nullptr;
}

// Asks ffprobe directly, so the expected values don't come from the code under test. The output
// options leave the bare value, such as "1920", and head keeps the first line if it is printed
// more than once.
QString probe(const QString& file, const char* stream, const char* entry)
{
  return run(QString("ffprobe -v error -select_streams %1 -show_entries stream=%2 -of default=nw=1:nk=1 '%3' | head -1")
                 .arg(stream, entry, file));
}

// The owner is declared first because the panel is given its address. Members are destroyed in
// reverse order, so the panel goes while its owner still exists.
struct Panel {
  filechecktest::Owner owner;
  QFileCheckToolWidget panel{"File Check", 0, &owner};
};

}  // namespace

TEST(FileCheckPanel, XdcamFileWithAnXdcamProfileIsValid)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  storeProfile("XDCAM HD", "XDCAM", {QParamRule("video-width", QParamRule::RuleEqual, 1920)});
  chooseForCheck("XDCAM HD");
  Panel p;
  p.panel.resize(800, 700);
  // The tiles' isVisible() is true only once the panel itself is shown, so without this line the
  // checks below would fail whatever the result.
  p.panel.show();
  MediaScope open(clips().xdcam);
  // An empty name together with true makes the panel take the media open now, which is why the
  // MediaScope comes before it; file() below returns that path.
  p.panel.setFile(QString(), true);
  QFileCheckBasic* basic = p.panel.basicView();
  // State 0 is a pass and a negative state is a failure. The fail text is printed so that a
  // failing run says why.
  EXPECT_EQ(basic->state(), 0) << basic->failText().toStdString();
  EXPECT_TRUE(basic->validTile()->isVisible());
  EXPECT_FALSE(basic->invalidTile()->isVisible() || basic->issueTile()->isVisible());
  // The tests here see four values: 0 when the chosen profile is missing, 1 with no media, 2 for
  // valid and 3 for invalid.
  EXPECT_EQ(p.panel.validationStatus(), 2);
  EXPECT_EQ(p.panel.file(), clips().xdcam);
  // The tile shows the validator's pass message.
  EXPECT_FALSE(basic->passText().isEmpty());
  EXPECT_EQ(basic->validTile()->detail(), basic->passText());
}

TEST(FileCheckPanel, H264FileIsInvalidWithTheValidatorsReason)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  storeProfile("XDCAM HD", "XDCAM", {QParamRule("video-width", QParamRule::RuleEqual, 1920)});
  chooseForCheck("XDCAM HD");
  // Makes sure that the clip really is H.264 before the validator's reason is checked, so a wrong
  // clip is not mistaken for a wrong message.
  ASSERT_EQ(probe(clips().h264, "v:0", "codec_name"), "h264");
  Panel p;
  p.panel.show();
  MediaScope open(clips().h264);
  p.panel.setFile(QString(), true);
  QFileCheckBasic* basic = p.panel.basicView();
  EXPECT_LT(basic->state(), 0);
  EXPECT_TRUE(basic->invalidTile()->isVisible());
  EXPECT_FALSE(basic->validTile()->isVisible());
  EXPECT_TRUE(basic->failText().contains("XDCAM: video coding is H.264, not MPEG-2")) << basic->failText().toStdString();
  EXPECT_EQ(basic->invalidTile()->detail(), basic->failText());
  EXPECT_EQ(p.panel.validationStatus(), 3);
}

TEST(FileCheckPanel, AFailingRuleFailsTheProfileSpecificTest)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  ASSERT_EQ(probe(clips().xdcam, "v:0", "width"), "1920");
  // The clip is exactly 1920 wide, so this tries the limit itself: 1920 is not greater than 1920
  // and the rule must fail, although the type XDCAM fits the file.
  storeProfile("wide", "XDCAM", {QParamRule("video-width", QParamRule::RuleGreater, 1920)});
  chooseForCheck("wide");
  Panel p;
  p.panel.show();
  MediaScope open(clips().xdcam);
  p.panel.setFile(QString(), true);
  QFileCheckBasic* basic = p.panel.basicView();
  EXPECT_EQ(basic->state(), -1);
  EXPECT_TRUE(basic->invalidTile()->isVisible());
  EXPECT_TRUE(basic->failText().startsWith("Failed profile specific test")) << basic->failText().toStdString();
  // The reason names the parameter by its title and gives the value found in the file, not the
  // limit set by the rule.
  EXPECT_TRUE(basic->failText().contains("Video Width: 1920")) << basic->failText().toStdString();
}

TEST(FileCheckPanel, NoUsableTypeIsNotValidatedNeverValid)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  struct Case {
    const char* type;
  };
  // Four ways to have no usable type: no key, a blank, the word "none" and an empty string. The
  // cast is needed because a bare nullptr has a type of its own, and the list must hold one type.
  for (const char* type : {(const char*)nullptr, " ", "none", ""}) {
    // Cleared in each round, since the profile keeps its name: a type stored in an earlier round
    // would still be there when the key is to be missing.
    uitest::clearSettings();
    storeProfile("typeless", type ? QString(type) : QString(), {QParamRule("video-width", QParamRule::RuleEqual, 1920)});
    chooseForCheck("typeless");
    Panel p;
    p.panel.show();
    MediaScope open(clips().h264);
    p.panel.setFile(QString(), true);
    QFileCheckBasic* basic = p.panel.basicView();
    EXPECT_FALSE(basic->validTile()->isVisible()) << (type ? type : "(none)");
    EXPECT_TRUE(basic->issueTile()->isVisible()) << (type ? type : "(none)");
    EXPECT_TRUE(basic->issueTile()->detail().startsWith("Not validated")) << basic->issueTile()->detail().toStdString();
    // The status must agree with the tiles: a file that was not validated may not count as valid
    // (2).
    EXPECT_NE(p.panel.validationStatus(), 2);
  }
}

TEST(FileCheckPanel, MissingProfileAndNoMediaAreSaidPlainly)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Panel p;
  p.panel.show();
  // Called with no media open, so the panel must ask for a file before it looks for a profile;
  // none is chosen yet either.
  p.panel.onValidateFile();
  EXPECT_TRUE(p.panel.basicView()->openTile()->isVisible());
  EXPECT_EQ(p.panel.basicView()->failText(), "No media currently loaded");
  EXPECT_EQ(p.panel.validationStatus(), 1);
  MediaScope open(clips().xdcam);
  p.panel.setFile(QString(), true);
  EXPECT_EQ(p.panel.basicView()->failText(), "Please select a profile to validate against");
  EXPECT_TRUE(p.panel.basicView()->invalidTile()->isVisible());
  // A name is chosen but nothing is stored under it. The message differs from the one for no
  // choice at all, and the status is 0.
  chooseForCheck("gone");
  p.panel.setFile(QString(), true);
  EXPECT_EQ(p.panel.basicView()->failText(), "Profile is missing.\nPlease select a profile to validate against");
  EXPECT_EQ(p.panel.validationStatus(), 0);
  EXPECT_TRUE(listProfiles().isEmpty());  // nothing made on the way
}

TEST(FileCheckPanel, TwoFilesLineUpRowByRowWithColoursAndCounters)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Panel p;
  p.panel.resize(900, 700);
  p.panel.show();
  p.panel.onShowDetails();
  p.panel.setFile(clips().xdcam, false);
  p.panel.setCompareFile(clips().narrow);
  QSettingsTreeWidget* l = p.panel.leftTree();
  QSettingsTreeWidget* r = p.panel.rightTree();
  ASSERT_GT(l->topLevelItemCount(), 2) << dump(l).toStdString();
  // The loop below uses one index for both trees, so unequal counts must end the test here;
  // topLevelItem() returns null past the end.
  ASSERT_EQ(l->topLevelItemCount(), r->topLevelItemCount()) << dump(l).toStdString() << "--\n" << dump(r).toStdString();
  // Row by row: the same groups and titles on both sides.
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    QTreeWidgetItem* a = l->topLevelItem(i);
    QTreeWidgetItem* b = r->topLevelItem(i);
    ASSERT_EQ(a->text(0), b->text(0));
    ASSERT_EQ(a->childCount(), b->childCount()) << a->text(0).toStdString();
    for (int c = 0; c < a->childCount(); ++c) EXPECT_EQ(a->child(c)->text(0), b->child(c)->text(0));
  }
  QTreeWidgetItem* lw = child(l, "Video", "Width");
  QTreeWidgetItem* rw = child(r, "Video", "Width");
  ASSERT_TRUE(lw && rw) << dump(l).toStdString();
  // Both sides are checked against ffprobe: 1920 on the left, 1440 on the right.
  EXPECT_EQ(lw->text(1), probe(clips().xdcam, "v:0", "width"));
  EXPECT_EQ(rw->text(1), probe(clips().narrow, "v:0", "width"));
  // Rows that differ are yellow on both sides. Column 0 is looked at on the left and column 1 on
  // the right, so both columns are covered.
  EXPECT_EQ(lw->background(0).color(), QColor(255, 255, 150));
  EXPECT_EQ(rw->background(1).color(), QColor(255, 255, 150));
  QTreeWidgetItem* lh = child(l, "Video", "Height");
  ASSERT_NE(lh, nullptr);
  // The left value is compared with the height of the right file: both are 1080, so the row agrees
  // and must not be yellow.
  EXPECT_EQ(lh->text(1), probe(clips().narrow, "v:0", "height"));
  EXPECT_NE(lh->background(0).color(), QColor(255, 255, 150));
  // The audio of the left file has no counterpart on the right: grey rows,
  // counted on the right.
  QTreeWidgetItem* la = child(l, "Audio", "Channels");
  QTreeWidgetItem* ra = child(r, "Audio", "Channels");
  ASSERT_TRUE(la && ra) << dump(l).toStdString() << "--\n" << dump(r).toStdString();
  EXPECT_FALSE(la->text(1).isEmpty());
  // The right row exists only to keep the two trees level, so it has a title but no value.
  EXPECT_TRUE(ra->text(1).isEmpty());
  EXPECT_EQ(la->background(0).color(), QColor(235, 235, 235));
  EXPECT_EQ(ra->background(0).color(), QColor(235, 235, 235));
  // The expected counters are counted from the rows as shown, so the test does not depend on how
  // many parameters a clip yields.
  int audioRows = 0, videoDifferent = 0;
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    QTreeWidgetItem* g = l->topLevelItem(i);
    for (int c = 0; c < g->childCount(); ++c) {
      // Only rows with a value on the left count, as these are the ones the right file lacks.
      if (g->text(0) == "Audio" && !g->child(c)->text(1).isEmpty()) ++audioRows;
      if (g->text(0) == "Video" && g->child(c)->background(0).color() == QColor(255, 255, 150)) ++videoDifferent;
    }
  }
  QSmartLabel* lv = badge(l, "Video");
  QSmartLabel* rv = badge(r, "Video");
  QSmartLabel* laud = badge(l, "Audio");
  QSmartLabel* raud = badge(r, "Audio");
  ASSERT_TRUE(lv && rv && laud && raud);
  EXPECT_GE(videoDifferent, 1);
  // A differing row counts as a warning on both sides. A missing row counts as information only on
  // the side that lacks it: audioRows on the right, 0 on the left.
  EXPECT_EQ(lv->warningCount(), videoDifferent);
  EXPECT_EQ(rv->warningCount(), videoDifferent);
  EXPECT_EQ(lv->errorCount(), 0);
  EXPECT_EQ(laud->infoCount(), 0);
  EXPECT_EQ(raud->infoCount(), audioRows);
  EXPECT_EQ(laud->warningCount(), 0);
  // The trees follow each other.
  QTreeWidgetItem* lvideo = l->findItems("Video", Qt::MatchExactly).value(0);
  QTreeWidgetItem* rvideo = r->findItems("Video", Qt::MatchExactly).value(0);
  ASSERT_TRUE(lvideo && rvideo);
  // Only the left tree is changed here; the right one must follow by itself.
  lvideo->setExpanded(false);
  EXPECT_FALSE(rvideo->isExpanded());
  lvideo->setExpanded(true);
  EXPECT_TRUE(rvideo->isExpanded());
  l->setCurrentItem(lw);
  EXPECT_TRUE(rw->isSelected());
}

TEST(FileCheckPanel, ProfileModeMarksTheRowsOfAFailedRuleRed)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  // The clip is 1920x1080, so the first rule fails (1920 is not less than 1000) and the second
  // holds. One red row and one error are therefore expected.
  storeProfile("SD only", "XDCAM", {QParamRule("video-width", QParamRule::RuleLess, 1000),
                                    QParamRule("video-height", QParamRule::RuleEqual, 1080)});
  Panel p;
  p.panel.resize(900, 700);
  p.panel.show();
  p.panel.setFile(clips().xdcam, false);
  // The selector gets its profile before the mode is switched on, because with an empty one the
  // panel would pick a stored profile itself.
  p.panel.profileSelector()->setLabel("SD only", false);
  p.panel.onShowDetails();
  // The point lies near the left end of the button. A radio button takes clicks only on its mark
  // and text, and the centre used by default can lie beyond them.
  QTest::mouseClick(p.panel.profileRadio(), Qt::LeftButton, {}, QPoint(10, 16));
  EXPECT_TRUE(p.panel.profileMode());
  EXPECT_EQ(p.panel.compareFile(), "SD only");
  QSettingsTreeWidget* l = p.panel.leftTree();
  QSettingsTreeWidget* r = p.panel.rightTree();
  QTreeWidgetItem* lw = child(l, "Video", "Width");
  QTreeWidgetItem* rw = child(r, "Video", "Width");
  QTreeWidgetItem* lh = child(l, "Video", "Height");
  ASSERT_TRUE(lw && rw && lh) << dump(l).toStdString() << "--\n" << dump(r).toStdString();
  EXPECT_EQ(lw->background(0).color(), QColor(255, 150, 150));
  EXPECT_EQ(rw->background(1).color(), QColor(255, 150, 150));
  EXPECT_NE(lh->background(0).color(), QColor(255, 150, 150));
  // A failed rule counts as an error on both sides, whereas a plain difference between two files
  // counts as a warning.
  EXPECT_EQ(badge(l, "Video")->errorCount(), 1);
  EXPECT_EQ(badge(r, "Video")->errorCount(), 1);
  EXPECT_EQ(p.panel.ruleStatus(), 3);
  // The choice of profile mode is kept in the settings, not just in the panel.
  EXPECT_TRUE(kvSettings()->value("profiles/profile").toBool());
}

TEST(FileCheckPanel, DropsTakeLocalExistingNonExecutableFilesAsTheyAre)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Panel p;
  p.panel.resize(900, 700);
  p.panel.show();
  p.panel.onShowDetails();
  const QString program = clips().dir.filePath("tool.sh");
  {
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    // The owner's execute bit is what makes this a program for the panel; the file must exist too,
    // or it would be refused for that reason instead.
    f.setPermissions(f.permissions() | QFile::ExeOwner);
  }
  // Sends the drag and then the drop, even when the drag was refused, so a refused list is also
  // shown to change nothing when it is dropped. The result is the answer to the drag.
  auto drop = [&](QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    const bool accepted = enter.isAccepted();
    QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return accepted;
  };
  // Drags over an item view arrive at its viewport, not at the view itself, so the events are sent
  // there.
  QWidget* left = p.panel.leftTree()->viewport();
  QWidget* right = p.panel.rightTree()->viewport();
  // Four kinds that must be refused: a web address, a folder, a program and a file that does not
  // exist.
  EXPECT_FALSE(drop(left, {QUrl("http://example.com/a.mxf"), QUrl::fromLocalFile(clips().dir.path()),
                           QUrl::fromLocalFile(program), QUrl::fromLocalFile(clips().dir.filePath("none.mxf"))}));
  EXPECT_TRUE(p.panel.file().isEmpty());
  // One usable file is enough to accept the list: the program is passed over and the clip after it
  // is taken.
  EXPECT_TRUE(drop(left, {QUrl::fromLocalFile(program), QUrl::fromLocalFile(clips().xdcam)}));
  EXPECT_EQ(p.panel.file(), clips().xdcam);  // no separator rewriting
  EXPECT_GT(p.panel.leftTree()->topLevelItemCount(), 2);
  EXPECT_TRUE(drop(right, {QUrl::fromLocalFile(clips().narrow)}));
  EXPECT_EQ(p.panel.compareFile(), clips().narrow);
  // The same file on both sides is refused.
  EXPECT_TRUE(drop(right, {QUrl::fromLocalFile(clips().xdcam)}));
  // The drag is still accepted, as the file itself is usable; the refusal comes with the drop,
  // which leaves the earlier file in place.
  EXPECT_EQ(p.panel.compareFile(), clips().narrow);
}

TEST(FileCheckPanel, ProfileModeWithAnEmptySelectorTakesAStoredProfile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  storeProfile("only", "XDCAM", {QParamRule("video-width", QParamRule::RuleEqual, 1920)});
  Panel p;
  p.panel.show();
  p.panel.onShowDetails();
  // The test means something only with an empty selector: with a label already set, the click
  // would have nothing to look up.
  ASSERT_TRUE(p.panel.profileSelector()->label().isEmpty());
  // No "No profiles exist" box: the stored profile is taken.
  QTest::mouseClick(p.panel.profileRadio(), Qt::LeftButton, {}, QPoint(10, 16));
  EXPECT_TRUE(p.panel.profileMode());
  EXPECT_EQ(p.panel.profileSelector()->label(), "only");
  EXPECT_EQ(p.panel.compareFile(), "only");
  // The profile taken by the panel itself is remembered as the recent one, just like one chosen
  // from the menu.
  EXPECT_EQ(kvSettings()->value("profiles/recent").toString(), "only");
  // The name reads dark on the light selector.
  QCoreApplication::processEvents();
  // The label is judged by its pixels: grey below 90 counts as dark, above 200 as light. Text
  // covers little of the area, so there must be some dark pixels and more light ones.
  const QImage img = p.panel.profileSelector()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int dark = 0, light = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const int v = qGray(img.pixel(x, y));
      dark += v < 90;
      light += v > 200;
    }
  EXPECT_GT(dark, 20);
  EXPECT_GT(light, dark);
}

TEST(FileCheckPanel, ListsLineUpByNameTitleOrKeyAndKeepTheLastOfTwins)
{
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Panel p;
  struct Case {
    QParamList source, compare;
    QStringList sourceNames, compareNames;
  };
  const Case cases[] = {
      // The title form and the key form are one parameter: no padding.
      {{QParam("video-width", 1920)}, {QParam("Video Width", 1280)}, {"video-width"}, {"Video Width"}},
      // Only on the left: a placeholder on the right, then title order.
      {{QParam("video-width", 1920), QParam("audio-size", 4)},
       {QParam("video-width", 720)},
       {"audio-size", "video-width"},
       {"audio-size", "video-width"}},
      // An empty side is not padded.
      {{QParam("video-width", 1920)}, {}, {"video-width"}, {}},
  };
  for (const Case& c : cases) {
    // padAndSort() changes both lists in place, so each case works on copies of its constant
    // lists.
    QParamList a = c.source, b = c.compare;
    p.panel.padAndSort(&a, &b);
    QStringList an, bn;
    for (const QParam& x : a) an << x.name;
    for (const QParam& x : b) bn << x.name;
    EXPECT_EQ(an, c.sourceNames);
    EXPECT_EQ(bn, c.compareNames);
  }
  // Twins: the last of each name stays, in its place.
  QParamList twins{QParam("a", 1), QParam("b", 2), QParam("a", 3), QParam("A", 4)};
  // Traced: a=1 goes because a=3 comes later, b=2 stays, a=3 stays, and A=4 stays because names
  // are compared with their case. The result is b, a, A.
  QFileCheckToolWidget::removeDuplicates(&twins);
  ASSERT_EQ(twins.size(), 3);
  EXPECT_EQ(twins[0].name, "b");
  EXPECT_EQ(twins[1].value.toInt(), 3);
  EXPECT_EQ(twins[2].name, "A");
  // The load dialog's filter: 33 entries, the last one carrying "All Files".
  const QStringList filters = QFileCheckToolWidget::mediaFilter().split(";;");
  // Entries are separated by two semicolons. The last "All Files" follows a line break instead, so
  // it belongs to the entry before it and does not make a 34th.
  ASSERT_EQ(filters.size(), 33);
  EXPECT_EQ(filters.first(), "All Files (*.*)");
  EXPECT_TRUE(filters.last().endsWith("*.wve)\nAll Files (*.*)"));
}

// Escape closes the panel, as in the other panels; it does not end the
// program.
TEST(FileCheckPanel, EscapeClosesThePanelAndThePlayButtonsAskForTheirFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  Panel p;
  // The owner writes down each file the panel asks to load, so the play buttons can be checked
  // without a player. Names given as SIGNAL and SLOT are matched only at run time.
  QObject::connect(&p.panel, SIGNAL(loadFile(QString)), &p.owner, SLOT(onFileSubmitted(QString)));
  QSignalSpy quit(&p.panel, &QFileCheckToolWidget::processQuit);
  p.panel.show();
  QTest::keyClick(&p.panel, Qt::Key_Escape);
  // processQuit must stay silent: Escape only hides the panel, which can then be shown again
  // below.
  EXPECT_EQ(quit.count(), 0);
  EXPECT_FALSE(p.panel.isVisible());
  p.panel.show();
  MediaScope open(clips().xdcam);
  p.panel.setFile(clips().xdcam, false);
  p.panel.setCompareFile(clips().narrow);
  p.panel.onPlayLeft();  // the left file is the media open now
  // Nothing is asked for, because the left file is already the open media. The right file is
  // another one, so its button does ask.
  EXPECT_TRUE(p.owner.loads.isEmpty());
  p.panel.onPlayRight();
  EXPECT_EQ(p.owner.loads, QStringList{clips().narrow});
  p.panel.setCompareFile(clips().xdcam);  // the left file: refused
  EXPECT_EQ(p.panel.compareFile(), clips().narrow);
  // The basic view's open tile asks the owner to open a file.
  p.panel.onHideDetails();
  p.panel.setFile(QString(), true);
  // The media is closed while the panel still shows it. The second setFile() makes the panel look
  // again, and only then does the open tile appear.
  setMediaFile(QString());
  p.panel.setFile(QString(), true);
  p.panel.resize(800, 700);
  // The new size has to reach the tiles before the click, or the point could miss the open tile.
  QCoreApplication::processEvents();
  ASSERT_TRUE(p.panel.basicView()->openTile()->isVisible());
  QTest::mouseClick(p.panel.basicView()->openTile(), Qt::LeftButton, {}, QPoint(300, 80));
  EXPECT_EQ(p.owner.opens, 1);
}

// The details view at every width from the panel's smallest up: nothing
// lies past an edge and nothing on the top row covers its neighbour; where
// the right half has room the row starts over the right-hand tree with the
// selector at full width.
TEST(FileCheckPanel, DetailsViewFitsThePanelFromItsSmallestWidthUp)
{
  uitest::clearSettings();
  Panel p;
  p.panel.show();
  p.panel.onShowDetails();
  const int smallest = p.panel.minimumWidth();
  ASSERT_GE(smallest, 640);
  // Besides the smallest width, the list holds neighbours such as 900 and 901, and 993 and 994,
  // where the layout could change. From 994 on the row is expected to start over the right tree.
  for (int w : {smallest, smallest + 1, 800, 900, 901, 993, 994, 1000, 1400}) {
    SCOPED_TRACE(w);
    p.panel.resize(w, 600);
    QCoreApplication::processEvents();
    // A width below the panel's minimum would be raised without a word, and the checks would then
    // run on another width than the trace says.
    ASSERT_EQ(p.panel.width(), w);
    QList<QWidget*> row;
    for (QObject* o : p.panel.children()) {
      auto* c = qobject_cast<QWidget*>(o);
      // Children that are not widgets, open windows of their own or are hidden take no room in the
      // panel, so they can't overlap.
      if (!c || c->isWindow() || !c->isVisible()) continue;
      EXPECT_TRUE(p.panel.rect().contains(c->geometry()))
          << c->metaObject()->className() << " " << c->geometry().x() << "," << c->geometry().y() << " "
          << c->width() << "x" << c->height();
      // Widgets that end within the top 32 pixels form the top row; the trees reach further down
      // and are left out.
      if (c->geometry().bottom() < 32) row << c;
    }
    // Without enough widgets the loops below would pass with nothing compared.
    ASSERT_GE(row.size(), 9);
    // Each pair is looked at once, since j starts after i; a widget is not compared with itself.
    for (int i = 0; i < row.size(); ++i)
      for (int j = i + 1; j < row.size(); ++j)
        EXPECT_FALSE(row[i]->geometry().intersects(row[j]->geometry()))
            << row[i]->metaObject()->className() << " / " << row[j]->metaObject()->className();
    EXPECT_GE(p.panel.profileSelector()->width(), 200);
    EXPECT_TRUE(p.panel.leftView()->isVisible());
    // In Qt the right edge of a rectangle is x + width - 1, so the last column of a panel w wide
    // is w - 1.
    EXPECT_EQ(p.panel.rightView()->geometry().right(), w - 1);
    if (w >= 994) {
      EXPECT_EQ(p.panel.mediaRadio()->x(), p.panel.rightView()->x());
      EXPECT_EQ(p.panel.profileSelector()->width(), 240);
    }
  }
}

// The selector's menu lists every stored profile; with media open, each
// profile the media fails carries the critical mark; choosing one makes
// it the selector's profile and the one remembered.
TEST(FileCheckPanel, ProfileMenuMarksTheProfilesTheMediaFails)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  // The clip is 1920x1080: "full width" holds, "narrow" fails as 1920 is not 1440, and "short"
  // fails as 1080 is not less than 720.
  storeProfile("full width", "XDCAM", {QParamRule("video-width", QParamRule::RuleEqual, 1920)});
  storeProfile("narrow", "XDCAM", {QParamRule("video-width", QParamRule::RuleEqual, 1440)});
  storeProfile("short", "XDCAM", {QParamRule("video-height", QParamRule::RuleLess, 720)});
  Panel p;
  p.panel.resize(900, 700);
  p.panel.show();
  p.panel.setFile(clips().xdcam, false);
  p.panel.onShowDetails();
  QTest::mouseClick(p.panel.profileRadio(), Qt::LeftButton, {}, QPoint(10, 16));
  ASSERT_TRUE(p.panel.profileMode());
  ASSERT_FALSE(p.panel.profileSelector()->label().isEmpty());
  ASSERT_GT(p.panel.leftTree()->topLevelItemCount(), 0);

  const QImage crit = QImage(":/images/crit.png").convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(crit.isNull());
  QStringList texts;
  QMap<QString, bool> marked;
  bool markLooksRight = true;
  // The menu runs its own event loop inside the click below, so the code that looks at it must be
  // queued first. The references it captures stay valid, because the click returns before the
  // test's variables go.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // With no menu open the list of texts stays empty, and the comparison after the click reports
    // it.
    if (!menu) return;
    for (QAction* a : menu->actions()) {
      texts << a->text();
      marked[a->text()] = !a->icon().isNull();
      if (!a->icon().isNull()) {
        // The mark's pixels are the picture's (compared premultiplied: the
        // icon's pixmap keeps its pixels that way).
        const QImage got = a->icon().pixmap(crit.size()).toImage().convertToFormat(QImage::Format_ARGB32);
        // The sizes are compared first; the pixel loops then run only when no position can lie
        // outside the smaller picture.
        bool same = got.size() == crit.size();
        for (int y = 0; same && y < crit.height(); ++y)
          for (int x = 0; same && x < crit.width(); ++x) {
            // Multiplying by alpha makes the colour of a fully transparent pixel irrelevant. A
            // difference of up to 2 per channel is allowed for rounding.
            const QRgb g = qPremultiply(got.pixel(x, y)), c = qPremultiply(crit.pixel(x, y));
            same = qAbs(qAlpha(g) - qAlpha(c)) <= 2 && qAbs(qRed(g) - qRed(c)) <= 2 &&
                   qAbs(qGreen(g) - qGreen(c)) <= 2 && qAbs(qBlue(g) - qBlue(c)) <= 2;
            if (!same) ADD_FAILURE() << x << "," << y << std::hex << " " << got.pixel(x, y) << " " << crit.pixel(x, y);
          }
        markLooksRight = markLooksRight && same;
      }
    }
    for (QAction* a : menu->actions())
      if (a->text() == "narrow") menu->setActiveAction(a);
    // Return picks the active entry and closes the menu. If it stayed open, the click that opened
    // it would not return.
    QTest::keyClick(menu, Qt::Key_Return);
  });
  QTest::mouseClick(p.panel.profileSelector(), Qt::LeftButton);
  // Compared before the marks, because value() gives false for an entry that is not there and
  // would hide a missing one.
  EXPECT_EQ(texts, QStringList({"full width", "narrow", "short", "(new profile)"}));
  EXPECT_FALSE(marked.value("full width"));
  EXPECT_TRUE(marked.value("narrow"));
  EXPECT_TRUE(marked.value("short"));
  EXPECT_FALSE(marked.value("(new profile)"));
  EXPECT_TRUE(markLooksRight);
  EXPECT_EQ(p.panel.profileSelector()->label(), "narrow");
  EXPECT_EQ(p.panel.compareFile(), "narrow");
  EXPECT_EQ(kvSettings()->value("profiles/recent").toString(), "narrow");
}

// A refresh keeps the groups the user had open: the first 260 by position
// (the panel's expansion memory holds no more), in both trees.
TEST(FileCheckPanel, RefreshReopensTheFirst260ExpandedGroups)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  uitest::ThemeScope theme("corvaneqc");
  uitest::clearSettings();
  {
    auto s = kvSettings();
    s->beginGroup("profiles/many");
    s->setValue("path", "many");
    s->setValue("type", "XDCAM");
    // The number is padded to three digits, so 7 gives "q007-value". Each name makes a group of
    // its own, and with the clip's own groups there are more than 300.
    for (int i = 0; i < 300; ++i) s->setValue(QString("q%1-value").arg(i, 3, 10, QChar('0')), i);
  }
  Panel p;
  p.panel.resize(900, 700);
  p.panel.show();
  p.panel.setFile(clips().xdcam, false);
  p.panel.profileSelector()->setLabel("many", false);
  p.panel.onShowDetails();
  QTest::mouseClick(p.panel.profileRadio(), Qt::LeftButton, {}, QPoint(10, 16));
  ASSERT_TRUE(p.panel.profileMode());
  QSettingsTreeWidget* l = p.panel.leftTree();
  QSettingsTreeWidget* r = p.panel.rightTree();
  const int groups = l->topLevelItemCount();
  ASSERT_GT(groups, 300) << dump(l).toStdString();
  ASSERT_EQ(r->topLevelItemCount(), groups);
  // Only the left tree is opened here; the loop below shows that the right one followed in each
  // group, so both start the refresh fully open.
  for (int i = 0; i < groups; ++i) l->topLevelItem(i)->setExpanded(true);
  for (int i = 0; i < groups; ++i) ASSERT_TRUE(r->topLevelItem(i)->isExpanded()) << i;

  p.panel.refresh();
  ASSERT_EQ(l->topLevelItemCount(), groups);
  for (int i = 0; i < groups; ++i) {
    SCOPED_TRACE(i);
    // Group 259 is the last one opened again and group 260 the first that stays closed. The items
    // are fetched anew by position, not kept from before the refresh.
    EXPECT_EQ(l->topLevelItem(i)->isExpanded(), i < 260);
    EXPECT_EQ(r->topLevelItem(i)->isExpanded(), i < 260);
  }
}
