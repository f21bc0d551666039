// Folder copy and the name-list helpers of the utility unit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "kv_app_base/util/apputil.h"
#include "uitestenv.h"

namespace {

// Checks how parameter names are shown, sorted, stripped of repeats and merged, and how a folder
// tree is copied. The name tests turn string lists into QVariant lists, let the helpers change
// them in place, and turn them back so that contents and order are compared together. The copy
// test builds a small tree in a scratch folder and reads the files back from the target.
QList<QVariant> names(const QStringList& l)
{
  QList<QVariant> v;
  for (const QString& s : l) v.append(s);
  return v;
}

QStringList texts(const QList<QVariant>& l)
{
  QStringList s;
  for (const QVariant& v : l) s.append(v.toString());
  return s;
}

// Creates the parent folders first, since opening a file for writing does not. True only if every
// byte was accepted.
bool writeFile(const QString& path, const QByteArray& bytes)
{
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The "<missing>" text tells a file that cannot be opened from an empty one.
QByteArray readFile(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(NameLists, DisplayNames)
{
  // An underscore becomes a blank only in the name that also has a hyphen: "audio_peak" just gets
  // its capital. Each hyphen gives its own blank, so two in a row give two.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"audio_peak-level", "Audio Peak Level"},
      {"audio_peak", "Audio_peak"},
      {"black-frame", "Black Frame"},
      {"video--width", "Video  Width"},
      {"width", "Width"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(displayName(c.in), QString(c.out)) << c.in;
}

TEST(NameLists, OrderByDisplayFormIgnoringCase)
{
  EXPECT_TRUE(displayNameLess("audio-peak", "Black Frame"));
  // Neither spelling is less than the other, so a sort treats both as equal.
  EXPECT_FALSE(displayNameLess("black-frame", "Black Frame"));
  EXPECT_FALSE(displayNameLess("Black Frame", "black-frame"));
  EXPECT_TRUE(displayNameLess(" zebra", "zulu")); // one leading blank dropped
  EXPECT_TRUE(displayNameLess("alpha", "Beta"));
}

TEST(NameLists, DuplicatesKeepTheLastPlace)
{
  // The first case tells the rule apart: keeping the first place would give a, b instead of b, a.
  const struct {
    QStringList in, out;
  } cases[] = {
      {{"a", "b", "a"}, {"b", "a"}},
      {{"a"}, {"a"}},
      {{}, {}},
      {{"a", "a", "a"}, {"a"}},
      {{"x", "y", "x", "y", "z"}, {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    QList<QVariant> l = names(c.in);
    removeDuplicateNames(l);
    EXPECT_EQ(texts(l), c.out) << c.in.join(",").toStdString();
  }
}

TEST(NameLists, MergeCountsKeyAndDisplayFormsAsOneName)
{
  uitest::Scratch s;
  ASSERT_TRUE(s.ok());
  const QString fileA = s.qdir() + "/a.mov";
  ASSERT_TRUE(writeFile(fileA, "x"));

  // "black-frame" and "Black Frame" match by display form, so each list keeps its own spelling and
  // gains no second one. Only Silence goes to a; freeze and audio-peak go to b.
  QList<QVariant> a = names({"black-frame", "freeze", "freeze", "audio-peak"});
  QList<QVariant> b = names({"Black Frame", "Silence"});
  mergeNameLists(fileA, QString(), a, b);
  // a's file exists, so its repeat went; b gained what it lacked, a too.
  EXPECT_EQ(texts(a), QStringList({"audio-peak", "black-frame", "freeze", "Silence"}));
  EXPECT_EQ(texts(b), QStringList({"audio-peak", "Black Frame", "freeze", "Silence"}));

  // Without an existing file the lists keep their repeats; an empty list
  // receives nothing but is still sorted.
  QList<QVariant> c = names({"zz", "aa", "zz"});
  QList<QVariant> empty;
  mergeNameLists(s.qdir() + "/missing.mov", QString(), c, empty);
  EXPECT_EQ(texts(c), QStringList({"aa", "zz", "zz"}));
  EXPECT_TRUE(empty.isEmpty());
}

TEST(FolderCopy, CopiesTheTreeAndKeepsExistingFiles)
{
  uitest::Scratch s;
  ASSERT_TRUE(s.ok());
  const QString src = s.qdir() + "/src", dst = s.qdir() + "/dst/deeper";
  ASSERT_TRUE(writeFile(src + "/top.txt", "top"));
  ASSERT_TRUE(writeFile(src + "/css/style.css", "css"));
  ASSERT_TRUE(writeFile(src + "/js/lib/player.js", "js"));
  ASSERT_TRUE(QDir().mkpath(src + "/empty"));
  // Different bytes under the same name, so an overwrite by the copy would show.
  ASSERT_TRUE(writeFile(dst + "/top.txt", "mine"));

  copyFolder(src, dst);
  EXPECT_EQ(readFile(dst + "/top.txt"), QByteArray("mine"));
  EXPECT_EQ(readFile(dst + "/css/style.css"), QByteArray("css"));
  EXPECT_EQ(readFile(dst + "/js/lib/player.js"), QByteArray("js"));
  EXPECT_TRUE(QDir(dst + "/empty").exists());

  // A missing source does nothing, not even the target folder.
  copyFolder(s.qdir() + "/nothing", s.qdir() + "/never");
  EXPECT_FALSE(QDir(s.qdir() + "/never").exists());
}

} // namespace
