// The rules of the main window's open and drop paths that need no window:
// the walk over a list of names (titles, what is opened, what goes to the
// play list), the engine's wide name, hand-over messages, recent network
// addresses, the data a drop gives (files written byte for byte into a
// private folder, custom data of a web view read in bounds at every cut
// length) and the areas of the transport strip and the video.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include "shell/dropdata.h"
#include "shell/openwalk.h"
#include "shell/windowareas.h"

namespace {

// The debug lines of the drop path, kept instead of printed.
QStringList& logLines()
{
  // The list is built on first use and shared by the whole program; a case that reads it relies on
  // its Scratch having emptied it first.
  static QStringList lines;
  return lines;
}
void keepLine(QtMsgType, const QMessageLogContext&, const QString& text) { logLines() << text; }

// Makes the one application object on the first call and returns the same one later; it is never
// deleted and so lives until the process exits.
QCoreApplication* app()
{
  // QCoreApplication takes argc by reference and goes on using argv, so both need static storage
  // to outlive this call.
  static int argc = 1;
  static char name[] = "test_shell_media";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = [] {
    // Installed before the constructor runs, so that messages from the application's own start are
    // kept too.
    qInstallMessageHandler(keepLine);
    return new QCoreApplication(argc, argv);
  }();
  return a;
}

// A temporary folder that lives as long as one case. Cases declare it before their DropFolder:
// TMPDIR is then set when the drop folder is made, and as locals are destroyed in reverse order,
// the drop folder goes first.
class Scratch {
public:
  Scratch()
  {
    // The message handler must be in place, and the lines of earlier cases gone, before the case
    // logs anything.
    app();
    logLines().clear();
    std::string d = "/tmp/lumrix-shellmedia-XXXXXX";
    // mkdtemp replaces the X's in place, so d holds the real name afterwards. On failure m_dir
    // stays empty and the destructor removes nothing.
    if (mkdtemp(d.data())) m_dir = d;
    // Dropped data goes below the temporary folder: keep it in the scratch.
    setenv("TMPDIR", m_dir.c_str(), 1);
  }
  ~Scratch()
  {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  QString q() const { return QString::fromStdString(m_dir); }
  QString file(const char* name, const char* text = "x") const
  {
    const std::string p = m_dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // its path is returned.
    std::ofstream(p) << text;
    return QString::fromStdString(p);
  }

private:
  std::string m_dir;
};

// ---------------------------------------------------------------------------
// Name walks

TEST(OpenWalk, EachNameSetsItsTitleAndOnlyTheFirstValidOneOpens)
{
  Scratch s;
  const QString a = s.file("a.mxf"), b = s.file("b.mxf"), c = s.file("c.mxf");
  const QString missing = s.q() + "/missing.mxf";
  const QString web = "https://example.com/clip.mp4"; // a network source, no live stream
  const QString live = "srt://192.0.2.1:9000";
  // The part before the filler has 23 characters, so this name has 4096 in all and liveLongest,
  // one shorter, has 4095: the two sides of the limit.
  const QString liveTooLong = "srt://192.0.2.1:9000?x=" + QString(4096 - 23, 'a');
  const QString liveLongest = liveTooLong.left(4095);
  using V = NameVerdict;
  using A = WalkStep::Action;
  // The three lists run in parallel, one entry for each name. A refused name does not use up the
  // opening: in {missing, a} the second name still gets Open, and names that are valid after that
  // go to the play list.
  struct Row {
    QStringList names;
    std::vector<V> verdicts;
    std::vector<A> actions;
  } rows[] = {
      {{}, {}, {}},
      {{a, b, c}, {V::Valid, V::Valid, V::Valid}, {A::Open, A::PlayList, A::PlayList}},
      {{missing, a}, {V::NotFound, V::Valid}, {A::None, A::Open}},
      {{web, live, a}, {V::DoesNotExist, V::Valid, V::Valid}, {A::None, A::Open, A::PlayList}},
      {{liveTooLong, liveLongest}, {V::TooLong, V::Valid}, {A::None, A::Open}},
  };
  for (const Row& r : rows) {
    const auto steps = walkNames(r.names, "x64", "v8.0.154", NameTests::system());
    // Has to stop the case on a mismatch, since the loop below indexes the verdicts and actions by
    // the steps' count.
    ASSERT_EQ(steps.size(), r.verdicts.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      // Cut to 80 characters so that a failure does not print a name of 4096.
      SCOPED_TRACE(r.names[(int)i].left(80).toStdString());
      EXPECT_EQ(steps[i].verdict, r.verdicts[i]);
      EXPECT_EQ(steps[i].action, r.actions[i]);
      // This ties each step's title to walkTitle for its verdict; the wording itself is pinned by
      // the literal texts further down.
      EXPECT_EQ(steps[i].title, walkTitle(r.verdicts[i], "x64", "v8.0.154", r.names[(int)i]));
    }
  }
  // The texts of the titles.
  EXPECT_EQ(walkTitle(V::NotFound, "x64", "v8.0.154", missing), "lumrix (x64 v8.0.154) <" + missing + "> not found");
  EXPECT_EQ(walkTitle(V::DoesNotExist, "x64", "v8.0.154", web), "lumrix (x64 v8.0.154) <" + web + "> does not exist");
  EXPECT_EQ(walkTitle(V::Valid, "x64", "v8.0.154", c), "lumrix (x64 v8.0.154) opening " + c);
  EXPECT_EQ(openedTitle("x64", "v8.0.154", "c.mxf"), "lumrix (x64 v8.0.154) - c.mxf");
  // The code lies above the largest int32_t, so the cast makes it negative; the title must still
  // show it as eight hex digits without a sign.
  EXPECT_EQ(failedTitle("x64", "v8.0.154", c, (int32_t)0xE802300C),
            "lumrix (x64 v8.0.154) <" + c + "> could not be opened (0xE802300C)");
  // Three files: the last later name's "opening" title is what stays.
  const auto three = walkNames({a, b, c}, "x64", "v8.0.154", NameTests::system());
  EXPECT_EQ(three.back().title, "lumrix (x64 v8.0.154) opening " + c);
}

TEST(OpenWalk, WideNameFitsItsBufferOrIsRefused)
{
  // One buffer serves all the calls, so the check for an empty one after a refusal shows that the
  // earlier name was cleared.
  std::vector<wchar_t> w;
  // The literal is split after \xa9 because a hex escape takes in all hex digits that follow, and
  // the d of "dia" is one.
  const QString umlaut = QString::fromUtf8("/m\xc3\xa9" "dia/\xf0\x9f\x8e\xac clip.mxf"); // é and a clapper board
  ASSERT_TRUE(toWideName(umlaut, w));
  EXPECT_EQ(QString::fromWCharArray(w.data()), umlaut);
  EXPECT_EQ(w.back(), L'\0');
  // 4095 units and the terminator fill the buffer; one more is refused.
  ASSERT_TRUE(toWideName(QString(4095, 'a'), w));
  EXPECT_EQ(wcslen(w.data()), 4095u);
  EXPECT_FALSE(toWideName(QString(4096, 'a'), w));
  EXPECT_TRUE(w.empty());
  // A character outside the first plane takes two units of the buffer.
  EXPECT_FALSE(toWideName(QString(4094, 'a') + QString::fromUtf8("\xf0\x9f\x8e\xac"), w));
}

TEST(OpenWalk, DatabasePathAndPollInterval)
{
  // Just the last extension is replaced: the ".v2" within the name stays.
  EXPECT_EQ(qcDatabasePathFor("/media/day one/clip.v2.mxf"), "/media/day one/clip.v2.qc.db");
  const QString rel = qcDatabasePathFor("rel.mxf");
  EXPECT_TRUE(QFileInfo(rel).isAbsolute());
  EXPECT_TRUE(rel.endsWith("/rel.qc.db"));
  // The interval is one frame's length in whole milliseconds, 1000 * scale / rate, cut and not
  // rounded: 60000/1001 gives 16.68 and so 16. A zero or negative rate or a zero scale gives 250,
  // which also avoids a division by zero.
  struct {
    int32_t rate, scale;
    uint32_t ms;
  } rows[] = {{25, 1, 40}, {30000, 1001, 33}, {60000, 1001, 16}, {50, 1, 20}, {1, 2, 2000},
              {0, 1, 250}, {25, 0, 250},     {-25, 1, 250}};
  for (const auto& r : rows) EXPECT_EQ(pollIntervalFor(r.rate, r.scale), r.ms) << r.rate << "/" << r.scale;
}

TEST(OpenWalk, HandOverMessages)
{
  // The rows fix these rules: keys and the hello word are case-sensitive, empty parts between '&'
  // are skipped, a start frame that is no number counts as not given, and a switch is on for 1 or
  // 7 but off for 0 or an empty value.
  struct Row {
    const char* message;
    bool hello;
    const char* file;
    const char* tc;
    bool hasFrame;
    int frame;
    bool full, notc, nohw;
  } rows[] = {
      {"hello?", true, "", "", false, 0, false, false, false},
      {"Hello?", false, "", "", false, 0, false, false, false},
      {"file=/m/a.mxf&startframe=100", false, "/m/a.mxf", "", true, 100, false, false, false},
      {"&&file=/m/a.mxf&&starttc=10:00:00:00&", false, "/m/a.mxf", "10:00:00:00", false, 0, false, false, false},
      {"fullscreen=1&notcoverlay=0&disablehardware=7", false, "", "", false, 0, true, false, true},
      {"File=/x.mxf&startframe=abc&fullscreen=&=5", false, "", "", false, 0, false, false, false},
      // A value keeps every '=' after the first.
      {"file=/m/a=b.mxf", false, "/m/a=b.mxf", "", false, 0, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    const HandOver h = parseHandOver(r.message);
    EXPECT_EQ(h.hello, r.hello);
    EXPECT_EQ(h.file, r.file);
    EXPECT_EQ(h.startTc, r.tc);
    EXPECT_EQ(h.hasStartFrame, r.hasFrame);
    // The frame number is compared only where the message gave one; the other rows make no claim
    // about it.
    if (r.hasFrame) {
      EXPECT_EQ(h.startFrame, r.frame);
    }
    EXPECT_EQ(h.fullScreen, r.full);
    EXPECT_EQ(h.noTcOverlay, r.notc);
    EXPECT_EQ(h.disableHardware, r.nohw);
  }
}

TEST(OpenWalk, RecentAddresses)
{
  QStringList twenty;
  for (int i = 0; i < 20; ++i) twenty << QString("srt://host:%1").arg(i);
  // The new address takes the front and the last of the twenty falls off, so the list stays at 20
  // entries.
  QStringList expect = twenty.mid(0, 19);
  expect.prepend("udp://new:1");
  EXPECT_EQ(recentAfterChoice(twenty, "udp://new:1"), expect);
  QStringList moved = twenty;
  // Choosing an address already in the list moves it to the front: nothing is dropped and the
  // others keep their order.
  moved.move(7, 0);
  EXPECT_EQ(recentAfterChoice(twenty, "srt://host:7"), moved);
  EXPECT_EQ(recentAfterChoice({"srt://a:1"}, "srt://b:2"), QStringList({"srt://b:2", "srt://a:1"}));
  EXPECT_EQ(recentAfterChoice({}, "srt://b:2"), QStringList({"srt://b:2"}));
}

TEST(OpenWalk, DialogFilterListsEveryEntryThenAllFiles)
{
  const QString f = openDialogFilter();
  EXPECT_TRUE(f.startsWith("All Files (*.*);;AVI ODML (*.avi);;QuickTime (*.mov *.qt);;"));
  EXPECT_TRUE(f.contains(";;MXF Sony/Avid/P2/Omneon/Pinnacle/DCP (*.mxf);;"));
  EXPECT_TRUE(f.endsWith("*.voc *.wve)\nAll Files (*.*)"));
  // The closing "All Files" entry follows a line break and not a ";;", so it adds nothing to this
  // count.
  EXPECT_EQ(f.count(";;"), 32);
}

// ---------------------------------------------------------------------------
// Drops

QByteArray fileBytes(const QString& path)
{
  QFile f(path);
  // A text no case writes, so an unreadable file fails the comparison visibly instead of passing
  // for an empty one.
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
  return f.readAll();
}

TEST(Drop, UrlsAndTextGiveTheirNames)
{
  Scratch s;
  DropFolder folder;
  {
    QMimeData d;
    d.setUrls({QUrl::fromLocalFile("/media/one.mxf"), QUrl::fromLocalFile("/media/two words.mov"),
               QUrl("https://example.com/page.html")});
    d.setText("ignored when there are URLs");
    ASSERT_TRUE(canAcceptDropData(&d));
    // A URL that is no local file gives an empty name but keeps its place, so names and URLs still
    // match by position.
    EXPECT_EQ(dropNames(&d, folder), QStringList({"/media/one.mxf", "/media/two words.mov", ""}));
  }
  {
    QMimeData d;
    d.setText("/media/one.mxf\n/media/two.mxf");
    // Text is taken as a single name; the line break does not split it in two.
    EXPECT_EQ(dropNames(&d, folder), QStringList({"/media/one.mxf\n/media/two.mxf"}));
  }
  {
    QMimeData d;
    d.setData("image/png", "\x89PNG");
    EXPECT_FALSE(canAcceptDropData(&d));
    EXPECT_TRUE(dropNames(&d, folder).isEmpty());
    EXPECT_TRUE(logLines().isEmpty()) << "a drop that is not taken leaves no trace";
  }
  EXPECT_FALSE(canAcceptDropData(nullptr));
  // The folder is made when the first file has to be written, so its path stays empty until then.
  EXPECT_TRUE(folder.path().isEmpty()) << "no file was needed";
}

TEST(Drop, DataFormatsAreWrittenByteForByteIntoAPrivateFolder)
{
  Scratch s;
  // The length is given because the text holds a zero byte, at which a plain C string would end:
  // 10 bytes before it, the zero and the 4 of "tail" make 15.
  const QByteArray bytes("a,b\r\n1,\"2\"\0tail", 15);
  struct Row {
    QStringList formats; // all set; the first is the one taken
    const char* extension;
  } rows[] = {
      {{"text/csv", "application/json"}, ".csv"},
      {{"application/json", "text/json"}, ".json"},
      {{"text/json"}, ".json"},
      {{"application/xml", "text/xml", "text/edl"}, ".xml"},
      {{"text/xml"}, ".xml"},
      {{"text/edl"}, ".edl"},
  };
  // Declared outside the inner block so that the path is still known once the DropFolder has been
  // destroyed.
  QString folderPath;
  QStringList written;
  {
    DropFolder folder;
    for (const Row& r : rows) {
      SCOPED_TRACE(r.formats.join(",").toStdString());
      QMimeData d;
      // The first format alone carries the real bytes, so comparing the written file's content
      // also shows which format was taken.
      for (int i = 0; i < r.formats.size(); ++i) d.setData(r.formats[i], i == 0 ? bytes : QByteArray("other"));
      ASSERT_TRUE(canAcceptDropData(&d));
      const QStringList names = dropNames(&d, folder);
      ASSERT_EQ(names.size(), 1);
      const QFileInfo fi(names[0]);
      EXPECT_EQ(fi.absolutePath(), folder.path());
      EXPECT_TRUE(fi.fileName().endsWith(QString(" - (temp) ") + r.extension)) << names[0].toStdString();
      EXPECT_EQ(fileBytes(names[0]), bytes);
      EXPECT_TRUE(logLines().contains("File: " + names[0]));
      written << names[0];
    }
    // removeDuplicates returns how many entries it removed; 0 means that all the names differ,
    // even those with the same extension.
    EXPECT_EQ(written.removeDuplicates(), 0) << "every drop has its own file";
    folderPath = folder.path();
    // Holds because Scratch pointed TMPDIR at its own folder.
    ASSERT_TRUE(folderPath.startsWith(s.q() + "/"));
    struct stat st{};
    ASSERT_EQ(stat(folderPath.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(written[0].toUtf8().constData(), &st), 0);
    // Group and others must have no rights at all; the owner's bits are left open.
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
  EXPECT_FALSE(QFileInfo::exists(folderPath)) << "the folder goes with its owner";
}

// Custom data of a web view's drag as the drop reads it: a 12-byte header,
// the entry's type in UTF-16 at 12, its text length at 40 (60 for the
// editor's file type) and the text after it.
QByteArray customData(const QString& type, const QString& text, int lengthAt)
{
  QByteArray d(12, '\x01');
  for (QChar c : type) {
    // Low byte first: the type and the text are both UTF-16 in little-endian order.
    d.append((char)(c.unicode() & 0xFF));
    d.append((char)(c.unicode() >> 8));
  }
  while (d.size() < lengthAt) d.append('\0');
  // The types used here all end before the length word, at 12 + 2 * 13 = 38 for 40 and at most 12
  // + 2 * 23 = 58 for 60, so this cuts nothing from them.
  d.resize(lengthAt);
  // The length counts UTF-16 units, not bytes; the text after it takes twice as many bytes.
  const uint32_t n = (uint32_t)text.size();
  for (int i = 0; i < 4; ++i) d.append((char)((n >> (8 * i)) & 0xFF));
  for (QChar c : text) {
    d.append((char)(c.unicode() & 0xFF));
    d.append((char)(c.unicode() >> 8));
  }
  return d;
}

QStringList dropCustom(const QByteArray& data, DropFolder& folder)
{
  QMimeData d;
  d.setData(kWebCustomDataFormat, data);
  // Acceptance must not depend on the content: the cut case also sends data of length 0 through
  // here.
  EXPECT_TRUE(canAcceptDropData(&d));
  return dropNames(&d, folder);
}

TEST(Drop, CustomDataOfEachTypeGivesItsNames)
{
  Scratch s;
  DropFolder folder;
  const QString path = QString::fromUtf8("/media/Cl\xc3\xadp 1.mxf");
  // The editor's file type: the path itself, no file written.
  EXPECT_EQ(dropCustom(customData("com.adobe.cep.dnd.file", path, 60), folder), QStringList({path}));
  EXPECT_TRUE(folder.path().isEmpty());
  // A longer type that begins with a known one matches it.
  EXPECT_EQ(dropCustom(customData("com.adobe.cep.dnd.files", path, 60), folder), QStringList({path}));

  const QString proto = "{\"name\":\"clip\",\"in\":10}";
  QStringList names = dropCustom(customData("clipprototype", proto, 40), folder);
  ASSERT_EQ(names.size(), 1);
  EXPECT_TRUE(QFileInfo(names[0]).fileName().endsWith(" - (temp) .json"));
  // The text came in as UTF-16 but is written to the file as UTF-8.
  EXPECT_EQ(fileBytes(names[0]), proto.toUtf8());

  const QString video = "{\"label\":\"News/at 6?\",\"path\":\"/media/n.mxf\"}";
  names = dropCustom(customData("videofilepath", video, 40), folder);
  ASSERT_EQ(names.size(), 1);
  const QString name = QFileInfo(names[0]).fileName();
  // The label becomes part of a file name, so its '/' and '?' are each replaced by an underscore.
  EXPECT_TRUE(name.startsWith("News_at 6_ - (temp) -")) << name.toStdString();
  EXPECT_TRUE(name.endsWith(".json"));
  EXPECT_EQ(fileBytes(names[0]), video.toUtf8());
  EXPECT_EQ(QFileInfo(names[0]).absolutePath(), folder.path());
  EXPECT_TRUE(logLines().contains("6. " + names[0]));

  // Without a label: named like the other data files.
  names = dropCustom(customData("videofilepath", "{\"path\":\"/m.mxf\"}", 40), folder);
  ASSERT_EQ(names.size(), 1);
  EXPECT_TRUE(QFileInfo(names[0]).fileName().endsWith(" - (temp) .json"));

  // Another type: the whole data unchanged.
  const QByteArray other = customData("text/uri-list", "whatever", 40);
  // Emptied so that the first line below is the hex dump of this drop and not a line of an earlier
  // one.
  logLines().clear();
  names = dropCustom(other, folder);
  ASSERT_FALSE(logLines().isEmpty());
  EXPECT_EQ(logLines()[0], "Hex: " + QString::fromLatin1(other.toHex(' ')));
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(fileBytes(names[0]), other);

  // The JSON holds two backslashes here. The label is not unescaped first, so each of them becomes
  // an underscore.
  EXPECT_EQ(videoFileLabel("{\"label\": \"a\\\\b\"}"), "a__b");
  EXPECT_EQ(videoFileLabel("{\"label\":"), "");
  EXPECT_EQ(videoFileLabel("{\"name\":\"x\"}"), "");
}

TEST(Drop, CustomDataCutAtEveryLengthIsReadInBounds)
{
  Scratch s;
  DropFolder folder;
  const QString text = "{\"label\":\"cut\",\"path\":\"/media/a.mxf\"}";
  struct {
    const char* type;
    int lengthAt;
    CustomDropEntry::Kind kind;
  } types[] = {{"com.adobe.cep.dnd.file", 60, CustomDropEntry::EditorFile},
               {"clipprototype", 40, CustomDropEntry::ClipPrototype},
               {"videofilepath", 40, CustomDropEntry::VideoFilePath}};
  for (const auto& t : types) {
    const QByteArray whole = customData(t.type, text, t.lengthAt);
    // Runs up to and including the full size, so the uncut data is checked as well.
    for (int len = 0; len <= whole.size(); ++len) {
      SCOPED_TRACE(std::string(t.type) + " cut at " + std::to_string(len));
      // A copy of exactly len bytes: the sanitizer sees any read past it.
      QByteArray cut(whole.constData(), len);
      const CustomDropEntry e = parseCustomDropData(cut);
      // End of the type's UTF-16 text: 56 for the editor's file type, 38 for the other two. With
      // fewer bytes the type cannot be recognised yet.
      const int typeEnd = 12 + 2 * (int)strlen(t.type);
      if (len < typeEnd) {
        EXPECT_EQ(e.kind, CustomDropEntry::Other);
      } else if (len < t.lengthAt + 4) {
        // The type is complete but the 4-byte length word is not: 38 to 43 bytes for the types
        // with their length at 40, 56 to 63 for the editor's.
        EXPECT_EQ(e.kind, CustomDropEntry::Cut);
        EXPECT_TRUE(e.text.isEmpty());
      } else {
        EXPECT_EQ(e.kind, t.kind);
        EXPECT_EQ(e.declared, (uint32_t)text.size());
        // The division drops half a unit: clipprototype cut at 47 has 3 bytes of text and gives
        // one character. The declared length stays that of the whole text.
        EXPECT_EQ(QString::fromUtf8(e.text), text.left((len - t.lengthAt - 4) / 2));
      }
      // The whole drop path copes too: a cut entry loads nothing.
      const QStringList names = dropCustom(cut, folder);
      // Cut is the one kind without a name. Unrecognised data is written out as it is, and a
      // complete length word with no text behind it still gives a name.
      EXPECT_EQ(names.isEmpty(), e.kind == CustomDropEntry::Cut);
    }
  }
  // A length word far beyond the data is cut to what follows it.
  QByteArray huge = customData("clipprototype", "abc", 40);
  // The four bytes, low one first, make 0x7fffffff. Twice that, the size in bytes, no longer fits
  // a signed 32-bit integer, so a bounds check must not compute it in one.
  huge[40] = '\xff';
  huge[41] = '\xff';
  huge[42] = '\xff';
  huge[43] = '\x7f';
  const CustomDropEntry e = parseCustomDropData(huge);
  // The declared length is reported as it was read, while the text holds just the three characters
  // present.
  EXPECT_EQ(e.declared, 0x7fffffffu);
  EXPECT_EQ(e.text, "abc");
}

// ---------------------------------------------------------------------------
// Areas of the window

TEST(Areas, TransportStripAndVideo)
{
  const QRect win(0, 0, 1280, 800);
  // With a strip of 132 the transport starts at 800 - 132 = 668. The second flag fixes its height
  // at 54, so it starts at 746 even when 150 is given. The third flag ends the video where the
  // strip begins; without it the video fills the window. The first flag empties the transport
  // area, yet in the last row the video still leaves the 132 free.
  struct Row {
    TransportPlacement t;
    QRect transport, video;
  } rows[] = {
      {{false, false, false, 132}, QRect(0, 668, 1280, 132), QRect(0, 0, 1280, 800)},
      {{false, false, true, 132}, QRect(0, 668, 1280, 132), QRect(0, 0, 1280, 668)},
      {{false, true, true, 132}, QRect(0, 746, 1280, 54), QRect(0, 0, 1280, 746)},
      {{false, true, false, 150}, QRect(0, 746, 1280, 54), QRect(0, 0, 1280, 800)},
      {{true, false, true, 132}, QRect(0, 0, 0, 0), QRect(0, 0, 1280, 668)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(transportArea(win, r.t), r.transport);
    EXPECT_EQ(videoArea(win, r.t), r.video);
  }
}

} // namespace
