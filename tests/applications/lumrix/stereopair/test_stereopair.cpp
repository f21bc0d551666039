// The pair's .kv3d redirector: what is written reads back the same (also
// with non-ASCII folders and negative offsets), is well-formed UTF-8 XML,
// hostile documents read without harm, and an unreadable redirector that is
// the open media is never replaced.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "stereopair.h"
#include "toolrun.h"

namespace {

// Makes the parent folders first, so a case can name a folder that is not there yet, and replaces
// the content of a file that is. The file is closed when f goes out of scope, so the bytes are on
// disk before a caller opens the returned path.
QString writeBytes(const QString& path, const QByteArray& bytes)
{
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
  return path;
}

// A file that cannot be opened gives an empty array, the same as an empty file; callers compare
// the content and so notice either.
QByteArray readBytes(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// For the shell: keeps spaces and & in a path literal. The path must hold no single quote itself.
std::string quoted(const QString& path)
{
  return "'" + path.toStdString() + "'";
}

struct PathCase {
  const char* compare;
  const char* redirector;
};

TEST(StereoPair, RedirectorPathBesideTheCompareFile)
{
  // Only the last suffix is replaced, so clip.take2.mov keeps its .take2, and a name without one
  // gets .kv3d appended. The literals are split after \xa9 because the d of "dia" is a hex digit
  // and would be taken into the escape.
  const PathCase cases[] = {
      {"/media/clip.take2.mov", "/media/clip.take2.kv3d"},
      {"/media/clip.mov", "/media/clip.kv3d"},
      {"/media/clip", "/media/clip.kv3d"},
      {"/m\xc3\xa9" "dia/\xe6\x97\xa5.mxf", "/m\xc3\xa9" "dia/\xe6\x97\xa5.kv3d"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stereoRedirectorPathFor(QString::fromUtf8(c.compare)), QString::fromUtf8(c.redirector)) << c.compare;
}

// One pair to write and read back. The texts are UTF-8, and the offsets cover the whole int32_t
// range.
struct RoundTrip {
  const char* folder;     // below the scratch folder
  const char* compare;    // file names
  const char* original;
  int32_t compareOffset;
  int32_t originalOffset;
};

TEST(StereoPair, WrittenRedirectorReadsBackTheSamePair)
{
  const RoundTrip cases[] = {
      {"plain", "clip.mov", "orig.mov", 0, 0},
      {"neg", "clip.take2.mov", "orig.y4m", -12, 10},
      {"limits", "a.mxf", "b.mxf", INT32_MIN, INT32_MAX},
      {"nosuffix", "clip", "orig", 5, -5},
      {"non-ascii/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\xc3\xa9t\xc3\xa9.mov", "\xd0\xbe\xd1\x80.mov", 3, -4},
      {"xml chars", "a&b<c>.mov", "'q\".mov", 1, 2},
  };
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const QString dir = tmp.path() + "/" + QString::fromUtf8(c.folder);
    StereoPairModel w;
    w.pair.comparePath = writeBytes(dir + "/" + QString::fromUtf8(c.compare), "c");
    // The original lies in a folder below the compare file's, so its path comes back right only if
    // the folder is stored along with the name.
    w.pair.originalPath = writeBytes(dir + "/orig/" + QString::fromUtf8(c.original), "o");
    w.pair.compareOffset = c.compareOffset;
    w.pair.originalOffset = c.originalOffset;
    int32_t sent[2] = {0, 0};
    w.sendOffsets = [&](int32_t a, int32_t b) { sent[0] = a, sent[1] = b; };
    ASSERT_TRUE(w.write3D());
    EXPECT_EQ(sent[0], c.compareOffset);
    EXPECT_EQ(sent[1], c.originalOffset);
    // Nothing above sets redirectorPath; write3D() derives it from the compare path.
    EXPECT_EQ(w.pair.redirectorPath, stereoRedirectorPathFor(w.pair.comparePath));
    const QByteArray bytes = readBytes(w.pair.redirectorPath);
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << bytes.constData();
    // The name must stand in the file as UTF-8 text, either escaped or as it is; for a name
    // without special characters both forms are the same.
    EXPECT_TRUE(bytes.contains(QString::fromUtf8(c.compare).toHtmlEscaped().toUtf8()) ||
                bytes.contains(QString::fromUtf8(c.compare).toUtf8()))
        << bytes.constData();

    StereoPairModel r;
    // read3D() can rewrite a redirector whose second file has moved. Refusing writes here keeps
    // this a plain read of what w wrote.
    r.mayWrite = [] { return false; };
    r.pair.redirectorPath = w.pair.redirectorPath;
    ASSERT_TRUE(r.read3D());
    EXPECT_EQ(r.pair.comparePath, w.pair.comparePath);
    EXPECT_EQ(r.pair.originalPath, w.pair.originalPath);
    EXPECT_EQ(r.pair.compareOffset, c.compareOffset);
    EXPECT_EQ(r.pair.originalOffset, c.originalOffset);
  }
}

// An independent parser reads the file, so a mistake shared by the program's own writer and reader
// would still show. File0 is the compare file and File1 the original; string() gives the decoded
// text, hence the bare & in the expected name.
TEST(StereoPair, WrittenRedirectorIsWellFormedXml)
{
  LUMRIX_NEED_TOOLS("xmllint");
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  StereoPairModel w;
  const QString dir = tmp.path() + QString::fromUtf8("/d\xc3\xa9j\xc3\xa0 vu");
  w.pair.comparePath = writeBytes(dir + QString::fromUtf8("/\xe6\x97\xa5&.mov"), "c");
  w.pair.originalPath = writeBytes(dir + "/b.mov", "o");
  w.pair.compareOffset = -12;
  ASSERT_TRUE(w.write3D());
  const std::string path = quoted(w.pair.redirectorPath);
  EXPECT_EQ(system(("xmllint --noout " + path).c_str()), 0);
  EXPECT_EQ(lumrixtest::run("xmllint --xpath 'string(/Stereo/File0/Offset)' " + path), "-12");
  EXPECT_EQ(lumrixtest::run("xmllint --xpath 'string(/Stereo/File0/Name)' " + path), "\xe6\x97\xa5&.mov");
  EXPECT_EQ(lumrixtest::run("xmllint --xpath 'string(/Stereo/File1/Dir)' " + path),
            (dir + "/").toStdString());
}

// The name is also the file name of the case. A null name0 means the text is not fixed, only
// bounded in length.
struct HostileCase {
  const char* name;
  const char* xml;
  const char* name0;  // expected names; "" = empty
  const char* name1;
  int32_t offset0;
  int32_t offset1;
};

TEST(StereoPair, HostileDocumentsReadWithoutHarm)
{
  // These fix the reader's tolerance: the root's name does not matter, element names are
  // case-sensitive, and a File1 ahead of File0 is passed over. A bad or too large offset reads as
  // 0, while spaces and a plus sign are accepted. In "entities", a is 10 characters and each
  // further entity is ten of the one before, so h would expand to 100,000,000.
  const HostileCase cases[] = {
      {"offsets", "<Stereo><File0><Name>a</Name><Offset>12</Offset></File0>"
                  "<File1><Name>b</Name><Offset>x</Offset></File1></Stereo>", "a", "b", 12, 0},
      {"signed", "<Stereo><File0><Offset>-12</Offset></File0><File1><Offset> +7 </Offset></File1></Stereo>",
       "", "", -12, 7},
      {"too big", "<Stereo><File0><Offset>99999999999</Offset></File0></Stereo>", "", "", 0, 0},
      {"other root", "<Pair><File0><Name>a</Name></File0><File1><Name>b</Name></File1></Pair>", "a", "b", 0, 0},
      {"lower case", "<Stereo><file0><Name>a</Name></file0><file1><Name>b</Name></file1></Stereo>", "", "", 0, 0},
      {"File0 after File1", "<Stereo><File1><Name>b</Name></File1><File0><Name>c</Name></File0></Stereo>",
       "", "c", 0, 0},
      {"empty and nested", "<Stereo><File0><Name/><Offset><b>5</b></Offset></File0></Stereo>", "", "", 0, 0},
      {"nested field", "<Stereo><File0><Dir><Name>n</Name></Dir></File0></Stereo>", "n", "", 0, 0},
      {"truncated", "<Stereo><File0><Name>a</Name><Offset>3</Offset></File0><File1><Na", "a", "", 3, 0},
      {"not xml", "\x01\x02\xff\xfe garbage", "", "", 0, 0},
      {"empty", "", "", "", 0, 0},
      {"entities", "<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                   "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                   "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
                   "<Stereo><File0><Name>&h;</Name></File0></Stereo>", nullptr, "", 0, 0},
      {"external entity", "<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<Stereo><File0><Name>&x;</Name></File0></Stereo>", nullptr, "", 0, 0},
  };
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString own = tmp.path() + "/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeBytes(tmp.path() + "/" + c.name + ".kv3d", c.xml);
    StereoRedirectorContent got;
    // Succeeds even for empty or malformed content, keeping what was read before the error; the
    // missing file at the end is what gives false.
    ASSERT_TRUE(parseStereoRedirector(path, &got));
    if (c.name0) EXPECT_EQ(got.name[0].toStdString(), c.name0);
    else EXPECT_LT(got.name[0].size(), 100000) << "entities were expanded without bound";
    EXPECT_FALSE(got.name[0].contains("root:")) << "an outside file was read";
    EXPECT_EQ(got.name[1].toStdString(), c.name1);
    EXPECT_EQ(got.offset[0], c.offset0);
    EXPECT_EQ(got.offset[1], c.offset1);
    // No case gives File1 a Dir, so it falls back to the redirector's own folder, with a closing
    // slash.
    EXPECT_EQ(got.dir[1], own);
  }
  StereoRedirectorContent none;
  EXPECT_FALSE(parseStereoRedirector(tmp.path() + "/missing.kv3d", &none));
}

TEST(StereoPair, SecondFileMovedBesideTheRedirectorIsFoundAndRewritten)
{
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString a = writeBytes(tmp.path() + "/clip.mov", "c");
  writeBytes(tmp.path() + "/orig.mov", "o");
  const QString kv3d = writeBytes(tmp.path() + "/clip.kv3d",
                                  "<Stereo><File0><Name>clip.mov</Name><Offset>2</Offset></File0>"
                                  "<File1><Dir>/nowhere/gone</Dir><Name>orig.mov</Name>"
                                  "<Offset>-3</Offset></File1></Stereo>");
  // With no mayWrite set the model may write, which lets read3D() store the folder where it found
  // orig.mov.
  StereoPairModel m;
  m.pair.redirectorPath = kv3d;
  ASSERT_TRUE(m.read3D());
  EXPECT_EQ(m.pair.comparePath, a);
  EXPECT_EQ(m.pair.originalPath, tmp.path() + "/orig.mov");
  EXPECT_EQ(m.pair.compareOffset, 2);
  EXPECT_EQ(m.pair.originalOffset, -3);
  StereoRedirectorContent c;
  ASSERT_TRUE(parseStereoRedirector(kv3d, &c));
  // Parsing the file again shows that /nowhere/gone was replaced on disk, not just in the model.
  // The doubled slash names the same folder, but the comparison is of the exact text.
  EXPECT_EQ(c.dir[1], tmp.path() + "//");
  EXPECT_EQ(c.offset[1], -3);
}

TEST(StereoPair, UnreadableRedirectorThatIsTheOpenMediaIsNeverReplaced)
{
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // Neither named file exists and the document breaks off, so no pair can be read from it.
  const QByteArray broken = "<Stereo><File0><Name>gone.mov</Name></File0><File1><Name>lost.mov</Name>";
  const QString kv3d = writeBytes(tmp.path() + "/pair.kv3d", broken);
  StereoPairModel m;
  m.pair.originalPath = writeBytes(tmp.path() + "/orig.mov", "o");
  int sent = 0;
  m.sendOffsets = [&](int32_t, int32_t) { ++sent; };
  m.selectStereoPair(kv3d);
  // The redirector itself becomes the compare file. Replacing its .kv3d suffix with .kv3d gives
  // the same path, so an ordinary write would land on the open media.
  EXPECT_EQ(m.pair.comparePath, kv3d);
  EXPECT_FALSE(m.write3D());
  m.pair.compareOffset = 4; // an offset slot of the panel
  EXPECT_FALSE(m.write3D());
  EXPECT_EQ(readBytes(kv3d), broken);
  EXPECT_EQ(sent, 0);
  // The file writer refuses by itself too, without write3D() in front of it.
  EXPECT_FALSE(writeStereoRedirectorFile(kv3d, m.pair));
  EXPECT_EQ(readBytes(kv3d), broken);
}

TEST(StereoPair, WritesOnlyWhenThePanelMayAndReplacesTheOldFileWhole)
{
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  StereoPairModel m;
  bool may = false;
  int sent = 0;
  m.mayWrite = [&] { return may; };
  m.sendOffsets = [&](int32_t, int32_t) { ++sent; };
  m.pair.originalPath = writeBytes(tmp.path() + "/orig.mov", "o");
  const QString clip = writeBytes(tmp.path() + "/clip.mov", "c");
  const QString kv3d = tmp.path() + "/clip.kv3d";
  // No redirector exists yet and writing is refused, so the selection neither creates one nor
  // sends offsets.
  m.selectStereoPair(clip);
  EXPECT_FALSE(QFile::exists(kv3d));
  EXPECT_EQ(sent, 0);
  may = true;
  writeBytes(kv3d, "<Stereo><!-- by hand --><File0><Name>clip.mov</Name></File0>"
                   "<File1><Name>orig.mov</Name><Offset>9</Offset></File1></Stereo>");
  // Another clip with no redirector of its own gets one for the pair.
  m.selectStereoPair(writeBytes(tmp.path() + "/x.mov", "x"));
  // One write, one send. Selecting clip next only reads, so the count stays at 1 until the
  // explicit write3D().
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(QFile::exists(tmp.path() + "/x.kv3d"));
  m.selectStereoPair(clip); // reads the hand-written one
  EXPECT_EQ(m.pair.originalOffset, 9);
  EXPECT_EQ(sent, 1);
  m.pair.originalOffset = 1;
  ASSERT_TRUE(m.write3D());
  EXPECT_EQ(sent, 2);
  // The old document is not edited in place, so its comment is gone. The five files counted below
  // are orig.mov, clip.mov, x.mov and the two redirectors.
  EXPECT_FALSE(readBytes(kv3d).contains("by hand"));
  // No temporary file is left beside them.
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

} // namespace
