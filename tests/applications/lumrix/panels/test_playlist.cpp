// The play list manager driven as the play-list page drives it: lists made
// by ffmpeg and by hand loaded, lists written and read back by outside
// readers (python3-m3u8, xmllint), the dialogs and the unsaved prompt.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <string>

#include "kv_ctrl_base/playlistmanager/qplaylistmanager.h"
#include "modal_answer.h"
#include "panels_support.h"

using panelstest::answers;
using panelstest::ModalAnswer;

namespace {

// Runs the play list manager on real files in a temporary folder and checks its entries, type,
// error text, modified flag and the files it writes. Small helpers write and read those files and
// run shell commands, so lists can be made or checked by outside programs. Where a dialog is
// expected, a ModalAnswer is created before the call that opens it, since that call does not
// return until the dialog is answered. Tests that need a missing program skip themselves.
bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Collects the standard output of a shell command in pieces of up to 511 bytes and trims the ends.
// The exit status is not looked at, so a failed command shows up as empty or wrong text in the
// caller's comparison.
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

// Creates missing folders and replaces an existing file. The QFile closes on return, so the data
// is complete before a manager reads it. A failed ASSERT leaves just this helper; the calling test
// runs on.
void writeFile(const QString& path, const QByteArray& data)
{
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// Empty parts are kept, so a file that ends in a newline yields one more element than it has
// lines: "a\n" gives two. A file that cannot be opened gives an empty list.
QStringList lines(const QString& path)
{
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::KeepEmptyParts);
}

// GoogleTest builds a new fixture for each test, so each one starts with cleared settings and its
// own folder, which QTemporaryDir removes again at the end. The one-byte files only have to exist,
// since entries are checked for existence and not for content.
class PlayList : public ::testing::Test, panelstest::AppFirst {
protected:
  void SetUp() override
  {
    panelstest::clearSettings();
    ASSERT_TRUE(dir.isValid());
    root = dir.path();
    // The same name in several folders shows which folder an entry was resolved against, and the
    // names with spaces exercise percent-decoding and quoting.
    for (const char* f : {"p/q/a.mov", "p/q/b.mov", "p/media/a.mov", "a.mov", "My Clips/a.mov", "p/q/c d.mxf"})
      writeFile(root + "/" + f, "x");
  }
  QString at(const char* rel) const { return root + "/" + rel; }
  QTemporaryDir dir;
  QString root;
};

}  // namespace

TEST_F(PlayList, TypesFromNameAndContent)
{
  writeFile(at("plist.xml"), "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//apple computer//DTD PLIST 1.0//EN\" "
                             "\"x\">\n<plist/>\n");
  writeFile(at("cpl.xml"), "<CompositionPlaylist/>");
  const struct {
    QString name;
    int type;
  } cases[] = {{"a.edl", 0},  {"a.LOG", 1},  {"a.cls", 1},     {"a.ale", 2},   {"a.alg", 2},
               {at("plist.xml"), 3}, {at("cpl.xml"), 4}, {at("missing.xml"), 4}, {"a.htm", 5},
               {"a.html", 5}, {"a.stl", 6},  {"a.wpl", 8},     {"a.qtl", 9},   {"a.asx", 10},
               {"a.m3u", 11}, {"a.M3U8", 11}, {"a.txt", 12},   {"clip.MOV", 13}, {"noext", 13}};
  for (const auto& c : cases) EXPECT_EQ(QPlayListManager::detectType(c.name), c.type) << c.name.toStdString();
}

TEST_F(PlayList, EntriesAreUniqueAcrossSlashForms)
{
  QPlayListManager list(nullptr);
  // Slash and backslash count as equal when entries are compared, so the second form is not added.
  // The stored text is left as given: the entries() check below still expects backslashes.
  list.addEntry("C:/Clips/a.mov");
  EXPECT_TRUE(list.isModified());
  list.addEntry("C:\\Clips\\a.mov");
  EXPECT_EQ(list.count(), 1);
  QPlayListManager other(nullptr);
  other.addEntry("C:\\Clips\\a.mov");
  EXPECT_TRUE(other.contains("C:/Clips/a.mov"));
  // Folder and name are joined with the separator the folder already uses, and a folder that ends
  // in a slash does not get a second one.
  other.addEntry("C:\\Clips", "b.mov");
  other.addEntry("/media", "c.mov");
  other.addEntry("/media/", "d.mov");
  EXPECT_EQ(other.entries(), QStringList({"C:\\Clips\\a.mov", "C:\\Clips\\b.mov", "/media/c.mov", "/media/d.mov"}));
  other.removeEntry("/media/c.mov");
  EXPECT_EQ(other.count(), 3);
  // reset drops the entries together with the modified mark.
  other.reset();
  EXPECT_TRUE(other.isEmpty());
  EXPECT_FALSE(other.isModified());
  other.clearEntries();
  EXPECT_FALSE(other.isModified());  // nothing to clear
}

TEST_F(PlayList, EntriesResolveAgainstTheListFolder)
{
  // The list has no entries of its own; loading it gives the manager the folder p/q as the base
  // for relative names. "..\..\a.mov" therefore climbs two levels to the a.mov in the root.
  writeFile(at("p/q/list.m3u"), "#EXTM3U\n");
  QPlayListManager list(nullptr);
  list.load(at("p/q/list.m3u"));
  const struct {
    QString in;
    bool ok;
    QString out;
  } cases[] = {
      {"../media/a.mov", true, at("p/media/a.mov")},
      {"..\\..\\a.mov", true, at("a.mov")},
      {"./a.mov", true, at("p/q/a.mov")},
      {"a.mov", true, at("p/q/a.mov")},
      {"\"" + at("p/q/b.mov") + "\"", true, at("p/q/b.mov")},
      {"file://" + QString(at("My Clips/a.mov")).replace(" ", "%20"), true, at("My Clips/a.mov")},
      {"file://localhost" + at("a.mov"), true, at("a.mov")},
      {"c%20d.mxf", true, at("p/q/c d.mxf")},
      {"HTTPS://example.com/a.mov", false, {}},
      {"http://example.com/a.mov", false, {}},
      {"missing.mov", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // resolveEntry rewrites its argument, hence the copy. Web addresses, missing files and the
    // empty string are refused, and what the argument holds after a refusal is not checked.
    QString p = c.in;
    EXPECT_EQ(list.resolveEntry(p), c.ok) << c.in.toStdString();
    if (c.ok) {
      EXPECT_EQ(p, c.out) << c.in.toStdString();
    }
  }
}

TEST_F(PlayList, M3uAndTextListsLoadEveryExistingEntry)
{
  const QByteArray body = "#EXTM3U\n#EXTINF:10,clip\n../media/a.mov\n#EXTINF:-1,b\nb.mov\nfile://" +
                          at("My Clips/a.mov").replace(" ", "%20").toUtf8() +
                          "\nhttp://example.com/x.mov\nmissing.mov\n./a.mov\n\"c d.mxf\"\n";
  const QStringList expected = {at("p/media/a.mov"), at("p/q/b.mov"), at("My Clips/a.mov"), at("p/q/a.mov"),
                                at("p/q/c d.mxf")};
  for (const char* name : {"p/q/list.m3u", "p/q/list.m3u8", "p/q/list.txt"}) {
    writeFile(at(name), body);
    QPlayListManager list(nullptr);
    // The spy has to be connected before load, because the signal is emitted during that call.
    QSignalSpy loaded(&list, SIGNAL(playListLoaded(QStringList)));
    list.load(at(name));
    EXPECT_EQ(list.entries(), expected) << name;
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded.at(0).at(0).toStringList(), expected);
    // Loading is not a change, and skipped entries are not an error as long as others were found.
    EXPECT_FALSE(list.isModified());
    EXPECT_TRUE(list.lastError().isEmpty());
  }
}

TEST_F(PlayList, HlsListMadeByFfmpegLoadsEverySegment)
{
  if (!haveTool("ffmpeg") || !QFile::exists("/usr/bin/python3")) GTEST_SKIP() << "ffmpeg or python3 not installed";
  const QString hls = at("hls/stream.m3u8");
  QDir().mkpath(at("hls"));
  // A list size of 0 makes ffmpeg keep all segments in the list instead of just the latest ones.
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 3 -c:v mpeg2video -f hls "
                    "-hls_time 1 -hls_list_size 0 '" + hls + "'").toLocal8Bit().constData()),
            0);
  // The segments as python3-m3u8 reads the list, made absolute.
  const QStringList segments =
      run("/usr/bin/python3 -c \"import m3u8,sys; [print(s.uri) for s in m3u8.load(sys.argv[1]).segments]\" '" + hls +
          "'").split('\n', Qt::SkipEmptyParts);
  // Without this check a failed python run would leave the expected list nearly empty, and the
  // comparison would prove little.
  ASSERT_GE(segments.size(), 2);
  QStringList expected;
  // The list names its segments relative to itself, while the manager returns absolute paths.
  for (const QString& s : segments) expected << QDir::cleanPath(at("hls") + "/" + s);
  // Constructing with a file name loads it at once, so no call to load is needed.
  QPlayListManager list(hls, nullptr);
  EXPECT_EQ(list.entries(), expected);
  EXPECT_EQ(list.type(), int(QPlayListManager::M3u));
}

TEST_F(PlayList, WrittenM3uReadsBackWithPythonM3u8)
{
  if (!QFile::exists("/usr/bin/python3") || system("/usr/bin/python3 -c 'import m3u8' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-m3u8 not installed";
  QPlayListManager list(nullptr);
  const QStringList entries = {at("p/q/a.mov"), at("My Clips/a.mov"), at("p/q/c d.mxf")};
  for (const QString& e : entries) list.addEntry(e);
  {
    // The answer supplies the file name for the save dialog. It lives in its own scope so that it
    // does not reach into later steps.
    ModalAnswer answer(answers(QMessageBox::Ok, at("out/list.m3u")));
    QDir().mkpath(at("out"));
    list.saveAs();
    EXPECT_EQ(answer.seen(), 1);  // the save dialog only
  }
  EXPECT_FALSE(list.isModified());
  EXPECT_EQ(list.type(), int(QPlayListManager::M3u));
  const QStringList written = lines(at("out/list.m3u"));
  // One header plus two lines for each of three entries makes 7, and the newline at the end adds
  // an empty eighth element.
  EXPECT_EQ(written.size(), 8);  // seven lines and the end of the last
  EXPECT_EQ(written.value(0), QString("#EXTM3U"));
  EXPECT_EQ(written.value(1), QString("#EXTINF:-1,a.mov"));
  const QString py = "import m3u8,sys\nm=m3u8.load(sys.argv[1])\nfor s in m.segments: print(s.uri + '|' + "
                     "str(s.title) + '|' + str(int(s.duration)))";
  writeFile(at("read.py"), py.toUtf8());
  // The script prints address, title and whole seconds for each segment. run() trims the last
  // newline, so the split gives exactly one element per segment.
  const QStringList read = run("/usr/bin/python3 '" + at("read.py") + "' '" + at("out/list.m3u") + "'").split('\n');
  ASSERT_EQ(read.size(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(read[i], entries[i] + "|" + QFileInfo(entries[i]).fileName() + "|-1") << i;
  // And our own reader takes it back.
  QPlayListManager again(at("out/list.m3u"), nullptr);
  EXPECT_EQ(again.entries(), entries);
}

TEST_F(PlayList, WplAndAsxReadBackWithXmllint)
{
  if (!haveTool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const QStringList entries = {at("p/q/a.mov"), at("p/q/c d.mxf")};
  // The space in the list's name shows that the title written into the WPL comes from its base
  // name, "my list".
  for (const char* name : {"out/my list.wpl", "out/my list.asx"}) {
    QDir().mkpath(at("out"));
    QPlayListManager list(nullptr);
    for (const QString& e : entries) list.addEntry(e);
    {
      ModalAnswer answer(answers(QMessageBox::Ok, at(name)));
      list.saveAs();
    }
    const QString file = at(name);
    const QString q = "xmllint --xpath ";
    if (QString(name).endsWith("wpl")) {
      EXPECT_EQ(lines(file).value(0), QString("<?wpl version=\"1.0\"?>"));
      // XPath counts from 1, so media[2] below is entries[1].
      EXPECT_EQ(run(q + "'string(/smil/head/meta[@name=\"ItemCount\"]/@content)' '" + file + "'"), QString("2"));
      EXPECT_EQ(run(q + "'string(/smil/head/title)' '" + file + "'"), QString("my list"));
      EXPECT_EQ(run(q + "'string(/smil/body/seq/media[2]/@src)' '" + file + "'"), entries[1]);
    } else {
      EXPECT_EQ(lines(file).value(0), QString());
      EXPECT_EQ(run(q + "'string(/asx/@version)' '" + file + "'"), QString("3.0"));
      EXPECT_EQ(run(q + "'string(/asx/entry[2]/title)' '" + file + "'"), QString("c d"));
      EXPECT_EQ(run(q + "'string(/asx/entry[1]/ref/@href)' '" + file + "'"), "file:///" + entries[0]);
    }
    QPlayListManager again(file, nullptr);
    EXPECT_EQ(again.entries(), entries) << name;
  }
}

TEST_F(PlayList, FixturesOfTheOtherFormatsGiveTheirPaths)
{
  const QString a = at("p/q/a.mov"), b = at("p/q/b.mov"), m = at("p/media/a.mov");
  struct Fixture {
    const char* name;
    QByteArray text;
    QStringList paths;
  };
  // In the EDL the first event names its file twice and must give one entry, taken from the full
  // SOURCE FILE path; the BL event gives none. The ALE path loses its leading "; ". The plist
  // yields just its Location values, also from a nested dict, and the WPL yields media inside an
  // unknown element.
  const Fixture fixtures[] = {
      {"f/list.edl",
       "TITLE: CUT\nFCM: NON-DROP FRAME\n\n001  AX       V     C        00:00:00:00 00:00:01:00 01:00:00:00 "
       "01:00:01:00\n* FROM CLIP NAME: a.mov\n* SOURCE FILE: " + a.toUtf8() +
           "\n\n002  AX       AA/V  C        00:00:00:00 00:00:02:00 01:00:01:00 01:00:03:00\n* FROM CLIP NAME: " +
           b.toUtf8() + "\n003  BL       V     C        00:00:00:00 00:00:01:00 01:00:03:00 01:00:04:00\n",
       {a, b}},
      {"f/list.ale",
       "Heading\nFIELD_DELIM\tTABS\nVIDEO_FORMAT\t1080\nFPS\t25\n\nColumn\nName\tTracks\tStart\tEnd\tSource "
       "File\n\nData\nclip a\tV\t10:00:00:00\t10:00:01:00\t; " + a.toUtf8() + "\nclip m\tVA1\t10:00:00:00\t10:00:01:00\t" +
           m.toUtf8() + "\n",
       {a, m}},
      {"f/list.xml",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" \"x\">\n<plist><dict>\n"
       "<key>Location</key><string>" + a.toUtf8() + "</string>\n<key>Other</key><string>x</string>\n"
       "<dict><key>Location</key><string>file://" + m.toUtf8() + "</string></dict>\n</dict></plist>\n",
       {a, m}},
      {"f/list.qtl",
       "<?xml version=\"1.0\"?>\n<?quicktime type=\"application/x-quicktime-media-link\"?>\n<embed src=\"" + b.toUtf8() +
           "\" autoplay=\"true\"/>\n",
       {b}},
      {"f/nested.wpl",
       "<?wpl version=\"1.0\"?>\n<smil><body><seq><media src=\"" + a.toUtf8() + "\"/><x><media src=\"" + b.toUtf8() +
           "\"/></x></seq></body></smil>\n",
       {a, b}},
      {"f/upper.asx", "<asx version=\"3.0\"><entry><REF HREF=\"file:///" + a.toUtf8() + "\"/></entry></asx>\n", {}},
  };
  for (const Fixture& f : fixtures) {
    writeFile(at(f.name), f.text);
    QPlayListManager list(at(f.name), nullptr);
    EXPECT_EQ(list.entries(), f.paths) << f.name;
    // An upper-case REF element is not recognised, so that list stays empty, and a list that
    // yields no entry must set an error text.
    EXPECT_EQ(list.lastError().isEmpty(), !f.paths.isEmpty()) << f.name;
  }
}

TEST_F(PlayList, CompositionAndAssetMapGiveThePictureTracks)
{
  // The map ties each id to a file and the composition names ids. The picture id 1111-aaaa
  // therefore leads to pic_1111-AAAA.mxf, while the sound id 2222 must be left out even though its
  // file exists.
  const QByteArray map =
      "<?xml version=\"1.0\"?>\n<AssetMap xmlns:am=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\"><am:AssetList>\n"
      "<am:Asset><am:Id>urn:uuid:pkl</am:Id><am:PackingList>true</am:PackingList><am:ChunkList><am:Chunk>"
      "<am:Path>pkl.xml</am:Path></am:Chunk></am:ChunkList></am:Asset>\n"
      "<am:Asset><am:Id>urn:uuid:cpl</am:Id><am:ChunkList><am:Chunk><am:Path>cpl.xml</am:Path></am:Chunk>"
      "</am:ChunkList></am:Asset>\n"
      "<am:Asset><am:Id>urn:uuid:1111-aaaa</am:Id><am:ChunkList><am:Chunk><am:Path>pic_1111-AAAA.mxf</am:Path>"
      "</am:Chunk></am:ChunkList></am:Asset>\n"
      "<am:Asset><am:Id>urn:uuid:2222</am:Id><am:ChunkList><am:Chunk><am:Path>snd_2222.mxf</am:Path></am:Chunk>"
      "</am:ChunkList></am:Asset>\n</am:AssetList></AssetMap>\n";
  const QByteArray cpl = "<?xml version=\"1.0\"?>\n<CompositionPlaylist><ReelList><Reel><AssetList><MainPicture>"
                         "<Id>urn:uuid:1111-aaaa</Id></MainPicture><MainSound><Id>urn:uuid:2222</Id></MainSound>"
                         "</AssetList></Reel></ReelList></CompositionPlaylist>\n";
  writeFile(at("dcp/ASSETMAP.xml"), map);
  writeFile(at("dcp/cpl.xml"), cpl);
  writeFile(at("dcp/pkl.xml"), "<PackingList/>");
  writeFile(at("dcp/pic_1111-AAAA.mxf"), "x");
  writeFile(at("dcp/snd_2222.mxf"), "x");
  // Starting from the composition or from the map must lead to the same picture file.
  for (const char* start : {"dcp/cpl.xml", "dcp/ASSETMAP.xml"}) {
    QPlayListManager list(at(start), nullptr);
    EXPECT_EQ(list.type(), int(QPlayListManager::DCinema));
    EXPECT_EQ(list.entries(), QStringList({at("dcp/pic_1111-AAAA.mxf")})) << start;
  }
  // A composition whose picture matches no asset: nothing, but read.
  writeFile(at("dcp2/cpl.xml"), QByteArray(cpl).replace("1111-aaaa", "9999"));
  writeFile(at("dcp2/ASSETMAP.xml"), map);
  QPlayListManager none(nullptr);
  none.load(at("dcp2/cpl.xml"));
  // The return value tells "understood" from "found something": true with an empty list here,
  // because id 9999 is not in the map, and false below for XML that is neither kind of document.
  EXPECT_TRUE(none.loadDCinema());
  EXPECT_TRUE(none.isEmpty());
  // Neither a map nor a composition.
  writeFile(at("dcp3/other.xml"), "<Other/>");
  QPlayListManager other(nullptr);
  other.load(at("dcp3/other.xml"));
  EXPECT_FALSE(other.loadDCinema());
  EXPECT_FALSE(other.lastError().isEmpty());
}

TEST_F(PlayList, ClipLogAndAleRoundTripWithReelNumbers)
{
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const QString clip = at("media/clip.y4m");
  QDir().mkpath(at("media"));
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 7 -pix_fmt yuv420p '" +
                    clip + "'").toLocal8Bit().constData()),
            0);
  // Eleven entries take the reel number past one digit. Reels count from 0 and are padded to three
  // digits, so the eleventh is "010".
  QStringList entries = {clip};
  for (int i = 1; i < 11; ++i) {
    const QString f = at("media") + QString("/other%1.bin").arg(i);
    writeFile(f, "not media");
    entries << f;
  }
  for (const char* name : {"out/list.log", "out/list.ale"}) {
    QDir().mkpath(at("out"));
    QPlayListManager list(nullptr);
    for (const QString& e : entries) list.addEntry(e);
    {
      ModalAnswer answer(answers(QMessageBox::Ok, at(name)));
      list.saveAs();
    }
    EXPECT_FALSE(list.isModified()) << name;
    const QStringList text = lines(at(name));
    if (QString(name).endsWith("log")) {
      // Reel, total frames, channel counts, flags, path.
      const QStringList first = text.value(1).split('\t');
      ASSERT_EQ(first.size(), 7) << text.value(1).toStdString();
      EXPECT_EQ(first[0], QString("000"));
      EXPECT_EQ(first[1], QString("7"));
      EXPECT_EQ(first[2], QString("1"));
      EXPECT_EQ(first[6], clip);
      const QStringList eleventh = text.value(11).split('\t');
      EXPECT_EQ(eleventh.value(0), QString("010"));
      EXPECT_EQ(eleventh.value(1), QString("0"));  // media that does not open counts nothing
      EXPECT_EQ(eleventh.value(2), QString("0"));
    } else {
      EXPECT_EQ(text.value(0), QString("Heading"));
      EXPECT_TRUE(text.contains("Data"));
    }
    // Files that are not media still come back as entries, since reading the list asks for
    // existence alone.
    QPlayListManager again(at(name), nullptr);
    EXPECT_EQ(again.entries(), entries) << name;
  }
}

TEST_F(PlayList, SavingFollowsTheTypeAndRefusesWhatItCannotWrite)
{
  QDir().mkpath(at("out"));
  writeFile(at("out/list.txt"), (at("p/q/a.mov") + "\n").toUtf8());
  QPlayListManager list(at("out/list.txt"), nullptr);
  list.addEntry(at("p/q/b.mov"));
  {
    // The list was loaded as plain text; the chosen .m3u name switches the format.
    ModalAnswer answer(answers(QMessageBox::Ok, at("out/b.m3u")));
    list.saveAs();
  }
  EXPECT_EQ(lines(at("out/b.m3u")).value(0), QString("#EXTM3U"));
  // The new name's format holds for the next save too.
  list.addEntry(at("p/media/a.mov"));
  {
    ModalAnswer answer(answers(QMessageBox::Ok));
    list.save();
    // A list with a known name and a writable type is saved without any dialog. With three entries
    // the file has 1 + 3 * 2 = 7 lines, so lines() returns 8 elements.
    EXPECT_EQ(answer.seen(), 0);
  }
  EXPECT_EQ(lines(at("out/b.m3u")).value(0), QString("#EXTM3U"));
  EXPECT_EQ(lines(at("out/b.m3u")).size(), 8);
  // Names the manager cannot write are refused with a warning.
  for (const char* refused : {"out/x.edl", "out/x.htm", "out/x.stl", "out/x.qtl"}) {
    list.addEntry(at(refused));  // any change
    ModalAnswer answer(answers(QMessageBox::Ok, at(refused)));
    list.saveAs();
    EXPECT_EQ(answer.seen(), 2) << refused;  // the dialog, then the warning
    EXPECT_TRUE(answer.texts().value(1).contains("unsupported for saving")) << refused;
    EXPECT_FALSE(QFile::exists(at(refused))) << refused;
    // A refused name must not replace the current one, or the next save would go to a file that
    // cannot be written.
    EXPECT_EQ(list.fileName(), at("out/b.m3u"));
  }
  // An EDL-typed list warns, then offers the save dialog.
  writeFile(at("f/cut.edl"), "001  AX  V  C  00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00\n* SOURCE FILE: " +
                                 at("p/q/a.mov").toUtf8() + "\n");
  QPlayListManager edl(at("f/cut.edl"), nullptr);
  ASSERT_EQ(edl.count(), 1);
  edl.addEntry(at("p/q/b.mov"));
  {
    ModalAnswer answer(answers(QMessageBox::Ok, at("out/from-edl.txt")));
    // The order is the reverse of the refused saveAs above: the warning comes first, then the save
    // dialog, which takes the .txt name.
    edl.save();
    ASSERT_EQ(answer.seen(), 2);
    EXPECT_EQ(answer.texts().value(0),
              QString("EDL play list type remains unsupported for saving, please choose a different format."));
  }
  EXPECT_EQ(lines(at("out/from-edl.txt")).mid(0, 2), QStringList({at("p/q/a.mov"), at("p/q/b.mov")}));
  // A write that fails says so and keeps the list modified.
  writeFile(at("out/fail.txt"), (at("p/q/a.mov") + "\n").toUtf8());
  QPlayListManager failing(at("out/fail.txt"), nullptr);
  failing.addEntry(at("p/q/b.mov"));
  // The list is loaded before its file is swapped for a folder of the same name. Opening a folder
  // for writing fails whatever rights the test runs with, so the failure is dependable.
  QFile::remove(at("out/fail.txt"));
  QDir().mkpath(at("out/fail.txt"));  // a folder where the file should go
  {
    ModalAnswer answer(answers(QMessageBox::Ok));
    failing.save();
    EXPECT_EQ(answer.seen(), 1);
    EXPECT_TRUE(answer.texts().value(0).contains("could not be written"));
  }
  EXPECT_TRUE(failing.isModified());
  EXPECT_FALSE(failing.lastError().isEmpty());
}

TEST_F(PlayList, UnsavedPromptKeepsOrDropsTheList)
{
  writeFile(at("out/list.txt"), (at("p/q/a.mov") + "\n").toUtf8());
  const struct {
    QMessageBox::StandardButton button;
    bool kept;
    // Cancel keeps the list and the file, No empties the list and leaves the file at one line, and
    // Yes writes the second entry before emptying.
    int fileLines;  // lines in the file afterwards
  } cases[] = {{QMessageBox::Cancel, true, 1}, {QMessageBox::No, false, 1}, {QMessageBox::Yes, false, 2}};
  for (const auto& c : cases) {
    // Written anew for each case, because Yes makes the file grow.
    writeFile(at("out/list.txt"), (at("p/q/a.mov") + "\n").toUtf8());
    QPlayListManager list(at("out/list.txt"), nullptr);
    list.addEntry(at("p/q/b.mov"));
    ModalAnswer answer(answers(c.button));
    list.closeList();
    EXPECT_EQ(answer.seen(), 1);
    EXPECT_EQ(answer.texts().value(0),
              QString("The current play list remains unsaved, do you wish to save these changes now?"));
    EXPECT_EQ(list.isEmpty(), !c.kept) << c.button;
    // One is taken off for the empty element after the last newline.
    EXPECT_EQ(lines(at("out/list.txt")).size() - 1, c.fileLines) << c.button;
  }
  // No file yet, or unmodified: emptied without a question.
  QPlayListManager fresh(nullptr);
  fresh.addEntry(at("p/q/a.mov"));
  // Set to Cancel, so an unexpected question would both be counted and keep the entry. The list is
  // modified here but has no file, and closing drops it without asking.
  ModalAnswer none(answers(QMessageBox::Cancel));
  fresh.closeList();
  fresh.closeIfModified();
  EXPECT_TRUE(fresh.isEmpty());
  EXPECT_EQ(none.seen(), 0);
}

TEST_F(PlayList, CutBinaryAndUnknownListsAddNothingAndSaySo)
{
  QByteArray binary(600, '\0');
  // 37 is odd, so the bytes run through all 256 values before repeating (0, 37, 74 and so on),
  // with zeros and newlines among them. The pattern is the same on each run.
  for (int i = 0; i < binary.size(); ++i) binary[i] = char((i * 37) & 0xFF);
  writeFile(at("bad/binary.m3u"), binary);
  // The text ends inside the src value, and p/q/a is not an existing file, so the broken element
  // must not become an entry.
  writeFile(at("bad/cut.wpl"), "<?wpl version=\"1.0\"?>\n<smil><body><seq><media src=\"" + at("p/q/a").toUtf8());
  writeFile(at("bad/binary.ale"), binary);
  writeFile(at("bad/binary.edl"), binary);
  // bad/none.txt is never written and covers the missing file. In each case the list stays empty,
  // no signal is sent and an error text is set.
  for (const char* name : {"bad/binary.m3u", "bad/cut.wpl", "bad/binary.ale", "bad/binary.edl", "bad/none.txt"}) {
    QPlayListManager list(nullptr);
    QSignalSpy loaded(&list, SIGNAL(playListLoaded(QStringList)));
    list.load(at(name));
    EXPECT_TRUE(list.isEmpty()) << name;
    EXPECT_EQ(loaded.count(), 0) << name;
    EXPECT_FALSE(list.lastError().isEmpty()) << name;
  }
  // A name of no list type: nothing read, the file kept, the type 13.
  writeFile(at("out/list.txt"), (at("p/q/a.mov") + "\n").toUtf8());
  QPlayListManager list(at("out/list.txt"), nullptr);
  list.load(at("clip.MOV"));
  EXPECT_EQ(list.type(), int(QPlayListManager::None));
  EXPECT_EQ(list.fileName(), at("out/list.txt"));
  EXPECT_EQ(list.count(), 1);
}

TEST_F(PlayList, OpenDialogRemembersFolderAndFilter)
{
  writeFile(at("lists/list.m3u"), (at("p/q/a.mov") + "\n").toUtf8());
  QPlayListManager list(nullptr);
  // This entry must be replaced, not added to. The list has no file yet, so the open dialog is the
  // one dialog expected and no question about unsaved changes comes before it.
  list.addEntry(at("p/q/b.mov"));
  {
    ModalAnswer answer(answers(QMessageBox::Ok, at("lists/list.m3u")));
    list.openDialog();
    EXPECT_EQ(answer.seen(), 1);
  }
  EXPECT_EQ(list.entries(), QStringList({at("p/q/a.mov")}));
  QSettings settings("Corvane", "lumrix");
  // The stored folder is that of the chosen list, not of its entries.
  EXPECT_EQ(settings.value("loadpathlist").toString(), at("lists"));
  EXPECT_FALSE(settings.value("filterlistload").toString().isEmpty());
  // A cancelled dialog changes nothing.
  ModalAnswer cancel(answers(QMessageBox::Cancel));
  list.openDialog();
  EXPECT_EQ(list.entries(), QStringList({at("p/q/a.mov")}));
}
