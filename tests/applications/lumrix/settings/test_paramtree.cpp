// Parameter lists: look-ups and replacements by name ignoring case, and the
// list shown in a settings tree, read-only (grouped by title word) and
// editable (a check box, a rule and a value editor per parameter, reporting
// to the tree's parent); the default profile list; and the list of an
// ffmpeg-made MXF file read through the media host, against ffprobe.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTemporaryDir>

#include "kv_app_base/style/qsmartlabel.h"
#include "kv_ctrl_base/conformqc/qmetaconform.h"
#include "kv_ctrl_base/profileeditor/qprofileeditor.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "settings_support.h"
#include "ui_support.h"

namespace {

// Widgets need the application to exist first; the plain list tests use no fixture because they
// create none.
class ParamTree : public ::testing::Test {
protected:
  void SetUp() override { uitest::app(); }
};

// Reads key() and not the column text, because editable groups leave their text empty and show the
// title in a check box. The cast relies on every top-level row being a QSettingsTreeItem.
QStringList topNames(const QTreeWidget& tree)
{
  QStringList names;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    auto* row = static_cast<QSettingsTreeItem*>(tree.topLevelItem(i));
    names << row->key();
  }
  return names;
}

// Looks at direct children only, compares case-sensitively and returns the first match, or null,
// which some tests expect.
QSettingsTreeItem* child(QTreeWidgetItem* group, const QString& key)
{
  for (int i = 0; i < group->childCount(); ++i) {
    auto* row = static_cast<QSettingsTreeItem*>(group->child(i));
    if (row->key() == key) return row;
  }
  return nullptr;
}

// The same search among the top-level rows. When a group occurs twice, the earlier one is
// returned.
QSettingsTreeItem* group(const QTreeWidget& tree, const QString& key)
{
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    auto* row = static_cast<QSettingsTreeItem*>(tree.topLevelItem(i));
    if (row->key() == key) return row;
  }
  return nullptr;
}

// --- list operations

TEST(ParamList, LookupsIgnoreCaseAndNeverFindInvalid)
{
  // The first and last entries are the same name ignoring case, so a look-up must give index 0 and
  // not 3. The entries named "invalid" and "" are present but must not be found.
  QParamList list{QParam("video-width", 1920), QParam("invalid", 5), QParam("", 6), QParam("VIDEO-WIDTH", 720)};
  struct Case {
    const char* name;
    bool has;
    int index;
  };
  const Case cases[] = {
      {"Video-Width", true, 0}, {"video-widt", false, -1}, {"invalid", false, -1}, {"", false, -1},
      {"Invalid", true, 1}, // only the exact "invalid" marks an invalid name
  };
  for (const Case& c : cases) {
    // The rename has to wait for the last case: the earlier "invalid" case needs the entry to
    // carry the exact marker.
    if (QString(c.name) == "Invalid") list[1].name = "Invalid";
    EXPECT_EQ(hasParam(list, c.name), c.has) << c.name;
    EXPECT_EQ(indexOfParam(list, c.name), c.index) << c.name;
  }
  // An entry named exactly "invalid" is never found, not even by that name.
  list[1].name = "invalid";
  EXPECT_FALSE(hasParam(list, "invalid"));
  // A failed look-up returns a stand-alone entry named "invalid" with a null value and null text.
  // Callers can tell it by its name, but not by enabled, which is true.
  const QParam none = getParam(list, "invalid");
  EXPECT_EQ(none.name, "invalid");
  EXPECT_TRUE(none.value.isNull());
  EXPECT_TRUE(none.text().isNull());
  EXPECT_TRUE(none.enabled);
  EXPECT_EQ(getParam(list, "video-WIDTH").value, QVariant(1920));
  struct NameCase {
    const char* name;
    bool invalid;
  };
  for (const NameCase& c : {NameCase{"", true}, NameCase{"invalid", true}, NameCase{"Invalid", false},
                            NameCase{"invalid ", false}, NameCase{"x", false}})
    EXPECT_EQ(isInvalidParamName(c.name), c.invalid) << '"' << c.name << '"';
}

TEST(ParamList, ReplacementsKeepTheOldFlags)
{
  QParamList list{QParam("a", 1), QParam("b", 2), QParam("A", 3)};
  // Each of these differs from what the replacement p carries, so the checks below show which side
  // a field came from: checked and enabled from the old entry, failed and key from the new one.
  list[0].checked = true;
  list[0].enabled = false;
  list[0].key = "old key";
  QParam p("a", 10);
  p.failed = true;
  setParam(list, p); // replaces the first "a" only
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].value, QVariant(10));
  EXPECT_TRUE(list[0].checked);
  EXPECT_FALSE(list[0].enabled);
  EXPECT_TRUE(list[0].failed);
  EXPECT_TRUE(list[0].key.isNull()); // the rest comes from the new one
  EXPECT_EQ(list[2].value, QVariant(3));
  // No entry has this name, so it is appended at index 3.
  setParam(list, QParam("c", 4));
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list[3].name, "c");

  // Unlike setParam, setParamValue touches the value alone. "B" finds the entry "b", whose
  // spelling, key and type 7 all stay.
  list[1].key = "kept";
  list[1].setType(7);
  setParamValue(list, "B", QString("two"));
  EXPECT_EQ(list[1].value, QVariant(QString("two")));
  EXPECT_EQ(list[1].key, "kept");
  EXPECT_EQ(list[1].type(), 7);
  EXPECT_EQ(list[1].name, "b");
  setParamValue(list, "d", 5);
  ASSERT_EQ(list.size(), 5);
  EXPECT_EQ(list[4].name, "d");
  // An entry appended by setParamValue has an empty text that isn't null, unlike the null text of
  // a failed look-up.
  EXPECT_TRUE(list[4].text().isEmpty() && !list[4].text().isNull());

  // With five entries the valid indexes are 0 to 4. Both -1 and 5 must be ignored, neither
  // appending nor overwriting.
  replaceParam(list, -1, QParam("x", 0));
  replaceParam(list, 5, QParam("x", 0));
  EXPECT_EQ(list.size(), 5);
  EXPECT_FALSE(hasParam(list, "x"));
}

TEST(ParamList, TitleOrder)
{
  // Hyphens and underscores both become spaces, and each word gets a capital.
  EXPECT_EQ(paramTitle("video-frame_rate"), "Video Frame Rate");
  EXPECT_EQ(paramTitle("width"), "Width");
  EXPECT_TRUE(paramTitleLess(QParam("audio-size", 0), QParam("video-width", 0)));
  // Names that differ only in case are less in neither direction, so the ordering treats them as
  // equal.
  EXPECT_FALSE(paramTitleLess(QParam("Video-Width", 0), QParam("video-width", 0)));
  EXPECT_FALSE(paramTitleLess(QParam("video-width", 0), QParam("Video-Width", 0)));
}

// --- read-only loading

TEST_F(ParamTree, ReadOnlyFillsAnEmptySystemFileType)
{
  QSettingsTreeWidget tree;
  QParamList list{QParam("video-file-type-string", QString("MXF OP1a")),
                  QParam("system-file-type-string", QString("")), QParam("video-width", 1920),
                  QParam("audio-channels", 8), QParam("video-hidden", 1), QParam("type", QString("IMF")),
                  QParam("other-only-text", 1)};
  // An entry given a text here gets no row: "Hidden" is missing from Video below, and Other stays
  // without children.
  list[4].setText("306");
  list[6].setText("x"); // no row, but its group is still made
  tree.loadParams(list, false);
  // loadParams writes to the caller's list: the empty system file type takes the value of the
  // video one. Later code that uses the list sees the change.
  EXPECT_EQ(getParam(list, "system-file-type-string").value, QVariant(QString("MXF OP1a")));
  // Groups come in the order their first parameter appears, except Type, which leads although its
  // entry is sixth in the list.
  EXPECT_EQ(topNames(tree), QStringList({"Type", "Video", "System", "Audio", "Other"}));
  EXPECT_EQ(tree.topLevelItem(0)->text(1), "IMF");
  EXPECT_TRUE(dynamic_cast<QSmartLabel*>(tree.itemWidget(group(tree, "Video"), 1)));
  QSettingsTreeItem* fileType = child(group(tree, "System"), "File Type String");
  ASSERT_NE(fileType, nullptr);
  EXPECT_EQ(fileType->text(1), "MXF OP1a");
  EXPECT_EQ(child(group(tree, "Video"), "Width")->text(1), "1920");
  EXPECT_EQ(child(group(tree, "Video"), "Hidden"), nullptr);
  EXPECT_EQ(group(tree, "Other")->childCount(), 0);
  // Group rows take the badge counts by their names.
  tree.setItemChecked("Video", 2);
  // The group is found by its name, and the 2 arrives as the error count on the label in column 1.
  EXPECT_EQ(dynamic_cast<QSmartLabel*>(tree.itemWidget(group(tree, "Video"), 1))->errorCount(), 2);
}

TEST_F(ParamTree, ReadOnlyDefaultsGroupByTheFirstMatchingWord)
{
  RuleOwner owner;
  // Belongs to owner, its parent, which is why nothing here deletes it.
  auto* tree = new QSettingsTreeWidget(&owner);
  QProfileEditor::defaultParams(tree); // editable; the row order is that of read-only too
  QSettingsTreeWidget plain;
  QParamList list;
  // "meta-video-width" holds two group words and goes to Video, not Meta. Taking "Video" out of
  // "Meta Video Width" leaves both spaces, hence the key "Meta  Width". "meta" alone leaves an
  // empty key.
  for (const char* k : {"video-width", "audio-channels", "system-rate", "meta-file-name", "meta-video-width",
                        "meta", "meta-time-code"})
    list << QParam(k, 0);
  plain.loadParams(list, false);
  // The Type row is made even though this list has no type entry.
  EXPECT_EQ(topNames(plain), QStringList({"Type", "Video", "Audio", "System", "Meta"}));
  EXPECT_EQ(topNames(*tree), topNames(plain));
  QSettingsTreeItem* metaWidth = child(group(plain, "Video"), "Meta  Width");
  ASSERT_NE(metaWidth, nullptr);
  EXPECT_EQ(metaWidth->text(0), "Meta  Width");
  EXPECT_NE(child(group(plain, "Meta"), "File Name"), nullptr);
  EXPECT_NE(child(group(plain, "Meta"), ""), nullptr); // "meta" alone
  EXPECT_EQ(owner.calls, QStringList());
}

// --- editable loading

TEST_F(ParamTree, EditableRowsByValueType)
{
  RuleOwner owner;
  auto* tree = new QSettingsTreeWidget({"name", "value", "rule"}, &owner);
  // One parameter per kind of value: a string gets a line edit, while numbers and the boolean get
  // a spin box.
  QParamList list{QParam("video-name", QString("cam a")), QParam("video-width", 1920),
                  QParam("video-progressive", true),
                  QParam("video-rate", 5000), QParam("video-offset", -12), QParam("type", QString("IMF"))};
  tree->loadParams(list, true);
  // The type row's choice reported its selection of "IMF"; nothing else
  // reached the owner while the rows were built.
  EXPECT_EQ(owner.calls, QStringList({"rule 1 0"}));
  auto* type = qobject_cast<QComboBox*>(tree->itemWidget(tree->topLevelItem(0), 1));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->currentText(), "IMF");
  QSettingsTreeItem* video = group(*tree, "Video");
  ASSERT_NE(video, nullptr);
  // The column text stays empty because the check box laid over it shows the title.
  EXPECT_EQ(video->text(0), "");
  auto* groupBox = qobject_cast<QCheckBox*>(tree->itemWidget(video, 0));
  ASSERT_NE(groupBox, nullptr);
  EXPECT_EQ(groupBox->text(), "Video");

  struct Case {
    const char* key;
    bool line;
    int rules;
    int value;
    int min, max;
    const char* text;
  };
  // Text rows offer 5 rules, number rows 9. A spin box runs from 0 to 2048 and is widened just
  // enough to hold its value: 5000 raises the maximum to 5000, -12 lowers the minimum to -12.
  // Without that, Qt would clamp the value. True is shown as 1.
  const Case cases[] = {
      {"Name", true, 5, 0, 0, 0, "cam a"},     {"Width", false, 9, 1920, 0, 2048, nullptr},
      {"Progressive", false, 9, 1, 0, 2048, nullptr}, {"Rate", false, 9, 5000, 0, 5000, nullptr},
      {"Offset", false, 9, -12, -12, 2048, nullptr},
  };
  for (const Case& c : cases) {
    QSettingsTreeItem* row = child(video, c.key);
    ASSERT_NE(row, nullptr) << c.key;
    auto* check = qobject_cast<QCheckBox*>(tree->itemWidget(row, 0));
    ASSERT_NE(check, nullptr) << c.key;
    EXPECT_EQ(check->text(), c.key);
    EXPECT_FALSE(check->isChecked());
    auto* rule = qobject_cast<QComboBox*>(tree->itemWidget(row, 1));
    ASSERT_NE(rule, nullptr) << c.key;
    EXPECT_EQ(rule->count(), c.rules) << c.key;
    EXPECT_EQ(rule->currentIndex(), 0);
    // Both rule lists end with this entry, although their lengths differ.
    EXPECT_EQ(rule->itemText(rule->count() - 1), "Doesn't Exist");
    QWidget* editor = tree->itemWidget(row, 2);
    if (c.line) {
      auto* line = qobject_cast<QLineEdit*>(editor);
      ASSERT_NE(line, nullptr) << c.key;
      EXPECT_EQ(line->objectName(), "QTreeWidgetLineEdit");
      EXPECT_EQ(line->text(), c.text);
    } else {
      auto* spin = qobject_cast<QSpinBox*>(editor);
      ASSERT_NE(spin, nullptr) << c.key;
      EXPECT_EQ(spin->objectName(), "QTreeWidgetSpinBox");
      EXPECT_EQ(spin->value(), c.value) << c.key;
      EXPECT_EQ(spin->minimum(), c.min) << c.key;
      EXPECT_EQ(spin->maximum(), c.max) << c.key;
    }
  }
  // The rule codes of a number row, in list order.
  auto* rule = qobject_cast<QComboBox*>(tree->itemWidget(child(video, "Width"), 1));
  // Codes don't follow the positions: index 4 holds code 5 and index 5 holds code 4. Code that
  // stores or compares rules has to use the item data, not the index.
  QList<int> codes;
  for (int i = 0; i < rule->count(); ++i) codes << rule->itemData(i).toInt();
  EXPECT_EQ(codes, QList<int>({0, 1, 2, 3, 5, 4, 6, 7, 8}));

  // User changes reach the owner's slot of their signature.
  owner.calls.clear();
  // Position 4 is chosen because its code differs; the owner must be told 5.
  rule->setCurrentIndex(4);
  qobject_cast<QSpinBox*>(tree->itemWidget(child(video, "Width"), 2))->setValue(1280);
  qobject_cast<QLineEdit*>(tree->itemWidget(child(video, "Name"), 2))->setText("cam b");
  qobject_cast<QCheckBox*>(tree->itemWidget(child(video, "Width"), 0))->click();
  groupBox->click();
  // Each entry is the kind of change, the column and the new value, in the order of the actions
  // above. The 2 of a check is Qt::Checked. Clicking the group box adds a single call, with none
  // for the rows under it.
  EXPECT_EQ(owner.calls, QStringList({"rule 1 5", "int 2 1280", "text 2 cam b", "check 0 2", "check 0 2"}));
}

TEST_F(ParamTree, TypeChoiceMatchesExactly)
{
  struct Case {
    const char* value;
    int index;
  };
  // Case and trailing spaces count here, unlike in parameter names. A value with no exact match
  // leaves the box without a selection, index -1.
  for (const Case& c : {Case{"IMF", 2}, Case{"imf", -1}, Case{"XDCAM", 3}, Case{"DCP ", -1}}) {
    RuleOwner owner;
    auto* tree = new QSettingsTreeWidget(&owner);
    QParamList list{QParam("type", QString(c.value))};
    tree->loadParams(list, true);
    auto* type = qobject_cast<QComboBox*>(tree->itemWidget(tree->topLevelItem(0), 1));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->currentIndex(), c.index) << c.value;
  }
}

TEST_F(ParamTree, WithoutAParentTheEditorsReportToNobody)
{
  QSettingsTreeWidget tree;
  QParamList list{QParam("video-width", 1)};
  tree.loadParams(list, true);
  auto* spin = qobject_cast<QSpinBox*>(tree.itemWidget(child(group(tree, "Video"), "Width"), 2));
  ASSERT_NE(spin, nullptr);
  spin->setValue(3); // nothing to check but that nothing breaks
  EXPECT_EQ(spin->value(), 3);
}

// --- the default profile list

TEST_F(ParamTree, DefaultProfileParameters)
{
  RuleOwner owner;
  auto* tree = new QSettingsTreeWidget({"name", "value", "rule"}, &owner);
  QProfileEditor::defaultParams(tree);
  ASSERT_EQ(topNames(*tree), QStringList({"Type", "Video", "Audio", "System", "Meta"}));
  int rows = 0;
  // Counts children only, so the five top-level rows themselves aren't part of the 243.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) rows += tree->topLevelItem(i)->childCount();
  // 243 parameters; "video-file-type" and "system-type" have the titles
  // that hold their group word, so all land in a group.
  EXPECT_EQ(rows, 243);
  QSettingsTreeItem* meta = group(*tree, "Meta");
  QSettingsTreeItem* video = group(*tree, "Video");
  // A key is what remains of the title once the group word is taken out, so it can be empty and
  // shared by many rows. child() with an empty key would return only the first of them.
  int unnamed = 0;
  for (int i = 0; i < meta->childCount(); ++i)
    if (static_cast<QSettingsTreeItem*>(meta->child(i))->key().isEmpty()) ++unnamed;
  EXPECT_EQ(unnamed, 21);
  struct Case {
    QSettingsTreeItem* group;
    const char* key;
    bool text;
  };
  // Shows the editor each default gets: a line edit for text, otherwise a spin box at 0 with the
  // usual limit of 2048.
  const Case cases[] = {
      {meta, "File Name", true}, {meta, "Time Code", false}, {video, "Meta  Width", false},
      {video, "Compression String", true}, {group(*tree, "Audio"), "Format Tag", true},
      {group(*tree, "System"), "File Type String", true},
  };
  for (const Case& c : cases) {
    QSettingsTreeItem* row = child(c.group, c.key);
    ASSERT_NE(row, nullptr) << c.key;
    QWidget* editor = tree->itemWidget(row, 2);
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor) != nullptr, c.text) << c.key;
    if (!c.text) {
      auto* spin = qobject_cast<QSpinBox*>(editor);
      ASSERT_NE(spin, nullptr);
      EXPECT_EQ(spin->value(), 0);
      EXPECT_EQ(spin->maximum(), 2048);
    }
  }
  // The width named under meta went to Video as "Meta  Width", so Meta must not have one as well.
  EXPECT_EQ(child(meta, "Width"), nullptr);
  EXPECT_TRUE(owner.calls.isEmpty()) << owner.calls.join(", ").toStdString();
  // A second call adds every row again.
  QProfileEditor::defaultParams(tree);
  // Existing groups aren't reused: five more are appended after the first five.
  EXPECT_EQ(tree->topLevelItemCount(), 10);
  EXPECT_EQ(meta->childCount() * 2, group(*tree, "Meta")->childCount() + meta->childCount());
}

// --- an ffmpeg MXF through the media host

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

TEST_F(ParamTree, MxfListReadOnlyShowsFfprobeValues)
{
  if (system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0) {
    // FAIL returns from the test, so a machine with CI set to "true" never reaches the skip;
    // elsewhere missing tools only skip the test.
    if (getenv("CI") && QString(getenv("CI")) == "true") FAIL() << "ffmpeg and ffprobe are needed";
    GTEST_SKIP() << "ffmpeg and ffprobe not installed";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString clip = dir.filePath("eight.mxf");
  QString cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -f lavfi -i "
                "testsrc=size=720x576:rate=25 -frames:v 6 -map 1:v";
  // Input 0 is the sine and input 1 the picture. Mapping the same mono sine eight times gives
  // eight separate one-channel tracks. The sources have no end of their own, so the six video
  // frames and -shortest bound the clip.
  for (int i = 0; i < 8; ++i) cmd += " -map 0:a";
  cmd += " -c:v mpeg2video -pix_fmt yuv422p -b:v 10M -c:a pcm_s24le -shortest '" + clip + "'";
  ASSERT_EQ(system(cmd.toLocal8Bit().constData()), 0);

  QMetaConform conform;
  // Not const, because loadParams may fill in an entry of the list it is given.
  QParamList list = conform.checkFile(clip);
  ASSERT_FALSE(list.isEmpty()) << "the host did not open the clip";
  QSettingsTreeWidget tree;
  tree.loadParams(list, false);
  // Asks ffprobe for one bare value of one stream; head keeps a single line should the value be
  // printed more than once.
  const auto probe = [&](const char* stream, const char* entry) {
    return run(QString("ffprobe -v error -select_streams %1 -show_entries stream=%2 -of default=nw=1:nk=1 '%3' | "
                       "head -1")
                   .arg(stream, entry, clip));
  };
  const QString audioTracks =
      run(QString("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '%1' | wc -l").arg(clip));
  // Confirms the clip itself first, so a wrong Channels row below can't be blamed on the mapping.
  ASSERT_EQ(audioTracks, "8");
  struct Case {
    const char* group;
    const char* row;
    QString expected;
  };
  // The expected values come from ffprobe and not from the ffmpeg command, so both readers are
  // judged on the finished file. The frame rate arrives as a fraction, and section() keeps the
  // part before the slash: "25/1" becomes "25".
  const Case cases[] = {
      {"Video", "Width", probe("v:0", "width")},
      {"Video", "Height", probe("v:0", "height")},
      {"Audio", "Samples Per Sec", probe("a:0", "sample_rate")},
      {"Audio", "Bits Per Sample", probe("a:0", "bits_per_raw_sample")},
      // Eight mono tracks: eight channels.
      {"Audio", "Channels", audioTracks},
      {"Video", "Rate", probe("v:0", "r_frame_rate").section('/', 0, 0)},
  };
  for (const Case& c : cases) {
    QSettingsTreeItem* g = group(tree, c.group);
    ASSERT_NE(g, nullptr) << c.group;
    QSettingsTreeItem* row = child(g, c.row);
    ASSERT_NE(row, nullptr) << c.group << " " << c.row;
    // An empty value means ffprobe gave no answer; stopping here keeps a blank row from matching
    // it.
    ASSERT_FALSE(c.expected.isEmpty()) << c.row;
    EXPECT_EQ(row->text(1), c.expected) << c.group << " " << c.row;
  }
}

} // namespace
