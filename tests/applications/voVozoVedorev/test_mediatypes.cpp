// What a folder shows as tiles, and the classification and side-file
// functions the program exports, on ffmpeg-made files and through the real
// media host's folder checks.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QDir>
#include <QFileInfo>

#include "browserfixtures.h"
#include "folderentries.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mediatypes.h"

namespace {

using browsertest::folder;
using browsertest::place;
using browsertest::touch;

// A flat copy of what describeEntry puts into a QMetaData, so that a whole listing can be compared
// with a literal table in one EXPECT_EQ.
struct Tile {
  std::string name;
  long kind;
  std::string label;
  int files;
};

// Vector comparison goes through this, so order counts as well as content. A field added to Tile
// takes no part in the tests until it is compared here.
bool operator==(const Tile& a, const Tile& b)
{
  return a.name == b.name && a.kind == b.kind && a.label == b.label && a.files == b.files;
}

// gtest finds this by argument lookup and prints differing tiles readably with it; otherwise a
// failure would show raw bytes.
std::ostream& operator<<(std::ostream& o, const Tile& t)
{
  return o << "{" << t.name << ", kind " << t.kind << ", \"" << t.label << "\", " << t.files << " files}";
}

// Keeps the listing's order and describes each entry into a fresh QMetaData, so nothing of one
// tile can carry over into the next.
std::vector<Tile> tilesOf(const browser::FolderListing& l)
{
  std::vector<Tile> out;
  for (const browser::FolderEntry& e : l.entries) {
    QMetaData meta;
    browser::describeEntry(&meta, e);
    out.push_back({meta.fileName().toStdString(), (long)meta.scanType(), meta.label().toStdString(), meta.fileCount()});
    meta.clearThumbnails();
  }
  return out;
}

// The folder of the browser's first look: a clip with its side files,
// media with odd names, stills, a run of 100 frames, a text file, folders.
std::string mixedFolder()
{
  const std::string d = folder("mixed");
  EXPECT_TRUE(place(browsertest::clipMxf(), d, "clip.mxf"));
  // These two share the clip's base name and must not get tiles of their own.
  touch(d + "/clip.qc.db");
  touch(d + "/clip.xml", "<clip/>\n");
  EXPECT_TRUE(place(browsertest::smallMov(), d, "a.b.mov"));
  // The complete base name here is "clip." with its dot, so this is a clip in its own right beside
  // clip.mxf.
  EXPECT_TRUE(place(browsertest::smallMov(), d, "clip..mov"));
  EXPECT_TRUE(place(browsertest::picture("png"), d, "still.png"));
  EXPECT_TRUE(place(browsertest::picture("tga"), d, "still.tga"));
  // One picture is placed a hundred times: only the numbers in the names make the run.
  const std::string tif = browsertest::picture("tif");
  for (int i = 1; i <= 100; ++i) {
    char name[32];
    snprintf(name, sizeof name, "frame_%04d.tif", i);
    EXPECT_TRUE(place(tif, d, name));
  }
  touch(d + "/notes.txt", "notes\n");
  std::filesystem::create_directory(d + "/sub");
  // A folder with a side file's suffix inside its name must still be shown as a folder.
  std::filesystem::create_directory(d + "/proj.xml.d");
  return d;
}

TEST(FolderTiles, AMixedFolderShowsEachEntryOnceWithoutItsSideFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string d = mixedFolder();
  const browser::FolderListing l = browser::listFolder(QString::fromStdString(d));
  // One run is enough to give the folder this type, though it also holds clips, stills and text.
  EXPECT_EQ(l.dirType, dkvHasSequences);
  EXPECT_EQ(l.path.toStdString(), d);
  // The parent comes first, then folders, then files, each group by name; "clip..mov" precedes
  // "clip.mxf" because a dot sorts before a letter. The hundred frames fold into one tile whose
  // file count is 1, not 100, while the two unnumbered stills keep a tile each.
  const std::vector<Tile> want = {
      {"..", scanParent, "", 1},
      {"proj.xml.d", scanFolder, "", 1},
      {"sub", scanFolder, "", 1},
      {"a.b.mov", scanMedia, "", 1},
      {"clip..mov", scanMedia, "", 1},
      {"clip.mxf", scanMedia, "", 1},
      {"frame_[*]", scanSequenceImage, "", 1},
      {"notes.txt", scanNone, "", 1},
      {"still.png", scanImageFile, "", 1},
      {"still.tga", scanImageFile, "", 1},
  };
  EXPECT_EQ(tilesOf(l), want);
  // The run's tile stands for its first picture.
  int runs = 0;
  // The count makes sure the name check ran at all: with no entry marked as a sequence the loop
  // would pass without testing anything.
  for (const browser::FolderEntry& e : l.entries) {
    if (!e.sequence) continue;
    ++runs;
    EXPECT_EQ(e.info.fileName().toStdString(), "frame_0001.tif");
  }
  EXPECT_EQ(runs, 1);
}

// Card and run folders inside a browsed folder, and a P2 card browsed at
// its root (the view lists its clip folder).
TEST(FolderTiles, CardAndRunFoldersCarryTheirLabelsAndFiles)
{
  browsertest::app();
  const std::string d = folder("cards");
  namespace fs = std::filesystem;
  const std::string card = d + "/CARD";
  fs::create_directories(card + "/CONTENTS/CLIP");
  fs::create_directories(card + "/CONTENTS/VIDEO");
  fs::create_directories(card + "/CONTENTS/ICON");
  // The clips and icons hold a single byte, so the label and the count below have to come from the
  // folder layout and the names, not from readable media.
  for (const char* id : {"0001AB", "0002CD"}) {
    touch(card + "/CONTENTS/CLIP/" + id + ".XML", "<P2Main/>\n");
    touch(card + "/CONTENTS/VIDEO/" + id + ".MXF", "x");
    touch(card + "/CONTENTS/ICON/" + id + ".BMP", "x");
  }
  fs::create_directories(d + "/shots");
  // Two runs of two pictures each and a text file: the tile's file count is 2 because it counts
  // runs, not the four pictures.
  for (const char* f : {"a_001.png", "a_002.png", "b_010.png", "b_011.png", "readme.txt"}) touch(d + "/shots/" + f, "x");
  fs::create_directories(d + "/plain");
  const browser::FolderListing l = browser::listFolder(QString::fromStdString(d));
  const std::vector<Tile> want = {
      {"..", scanParent, "", 1},
      {"CARD", scanMediaFolder, "Panasonic P2 Atom", 2},
      {"plain", scanFolder, "", 1},
      {"shots", scanSequenceFolder, "Sequence", 2},
  };
  EXPECT_EQ(tilesOf(l), want);
  QMetaData meta;
  // Index 1 is the card, directly after the parent tile in the order compared above.
  browser::describeEntry(&meta, l.entries[1]);
  // A card tile starts on its first clip, given with its full path, while fileNames holds bare
  // names.
  EXPECT_EQ(meta.currentFile().toStdString(), card + "/CONTENTS/VIDEO/0001AB.MXF");
  EXPECT_EQ(meta.fileNames(), QStringList({"0001AB.MXF", "0002CD.MXF"}));
  meta.clearThumbnails();

  const browser::FolderListing root = browser::listFolder(QString::fromStdString(card));
  EXPECT_EQ(root.dirType, dkvP2Atom);
  // The listing moves from the card's root to its clip folder and reports that path with a closing
  // slash; the icons and XML files lie in sibling folders and so get no tiles.
  EXPECT_EQ(root.path.toStdString(), card + "/CONTENTS/VIDEO/");
  const std::vector<Tile> clips = {
      {"..", scanParent, "", 1}, {"0001AB.MXF", scanMedia, "", 1}, {"0002CD.MXF", scanMedia, "", 1}};
  EXPECT_EQ(tilesOf(root), clips);
}

TEST(MediaTypes, ScanTypesOfFilesAndFolders)
{
  const std::string d = folder("types");
  const std::string seq = folder("types/seq");
  // The two numbered pictures make this a run folder, which also changes the unnumbered still:
  // still.PNG is a sequence image here but a plain image file in the parent folder.
  for (const char* f : {"s_0001.png", "s_0002.png", "still.PNG"}) touch(seq + "/" + f, "x");
  for (const char* f : {"CLIP.MXF", "clip.mxf", "still.PNG", "notes.txt", "x.GIF", "take.Mkv", "noext"}) touch(d + "/" + f, "x");
  // Suffixes match in either case. The folder type is written only for pictures and folders; for
  // media, unknown suffixes and names without one, the caller's value must survive. The last row
  // shows that a run in a subfolder does not make the parent a run folder.
  struct Case {
    std::string path;
    long kind;
    int dirType;  // -1: left as the caller set it
  } cases[] = {
      {d + "/CLIP.MXF", scanMedia, -1},
      {d + "/clip.mxf", scanMedia, -1},
      {d + "/take.Mkv", scanMedia, -1},
      {d + "/still.PNG", scanImageFile, dkvFileDir},
      {d + "/x.GIF", scanImageFile, dkvFileDir},
      {seq + "/still.PNG", scanSequenceImage, dkvHasSequences},
      {d + "/notes.txt", scanNone, -1},
      {d + "/noext", scanNone, -1},
      {seq, scanSequenceFolder, dkvHasSequences},
      {d, scanFolder, dkvFileDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // 99 marks "left alone": it is no value of the type, so it goes in and
    // out as the raw bytes.
    using Raw = std::underlying_type_t<detectDirType>;
    detectDirType t;
    const Raw untouched = 99;
    memcpy(&t, &untouched, sizeof t);
    EXPECT_EQ(mediaScanType(QString::fromStdString(c.path), &t), c.kind);
    Raw got;
    memcpy(&got, &t, sizeof got);
    EXPECT_EQ((int)got, c.dirType < 0 ? 99 : c.dirType);
    // The QFileInfo overload must agree on the kind and accept a null pointer from callers that
    // don't need the folder type.
    EXPECT_EQ(mediaScanType(QFileInfo(QString::fromStdString(c.path)), nullptr), c.kind);
  }
  // Adding or removing a suffix in either list means changing these counts too.
  EXPECT_EQ(browser::pictureSuffixes().size(), 12);
  EXPECT_EQ(browser::mediaSuffixes().size(), 89);
}

TEST(MediaTypes, SideFilesAreKnownByTheirOwnName)
{
  const std::string d = folder("side");
  // Made before the loop, since the last case puts a file inside it.
  std::filesystem::create_directories(d + "/proj.xml.d");
  // Only the end of a file's own name decides, in either case: clip.xml.mov is a clip because .xml
  // is not last. A folder is no side file, and a file inside proj.xml.d is not judged by its
  // folder's name.
  struct Case {
    std::string name;
    bool side;
  } cases[] = {
      {"clip.xml", true},       {"CLIP.XML", true},  {"clip.qc.db", true},   {"clip.picon.jpg", true},
      {"clip.PICON.JPG", true}, {"clip.picon", true}, {"clip.xml.mov", false}, {"clip..mov", false},
      {"clip.mxf", false},      {"proj.xml.d", false}, {"proj.xml.d/inner.mov", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder already exists and has to stay one, so only the other names are created as files.
    if (c.name != "proj.xml.d") touch(d + "/" + c.name, "x");
    EXPECT_EQ(browser::isSideFile(QFileInfo(QString::fromStdString(d + "/" + c.name))), c.side);
  }
}

TEST(MediaTypes, SideFileNamesAndCardFolders)
{
  // Only the last suffix is replaced: a.b.mov keeps "a.b", and clip..mov keeps "clip." and so ends
  // up with two dots before picon.
  EXPECT_EQ(rtinFile("/media/clips/take1.mov"), "/media/clips/take1.rtin");
  EXPECT_EQ(khdrFile("/media/clips/a.b.mov"), "/media/clips/a.b.khdr");
  EXPECT_EQ(piconFile("/media/clips/take1.mov"), "/media/clips/take1.picon.jpg");
  EXPECT_EQ(piconFile("/media/clips/a.b.mov"), "/media/clips/a.b.picon.jpg");
  EXPECT_EQ(piconFile("/media/clips/clip..mov"), "/media/clips/clip..picon.jpg");
  // Empty in gives empty out, not a bare ".picon.jpg".
  EXPECT_EQ(piconFile(""), "");
  // A path the file system cannot hold is refused, never cut.
  EXPECT_EQ(piconFile("/media/" + QString(5000, 'a') + ".mov"), "");

  const std::string d = folder("p2");
  const std::string card = d + "/CARD";
  std::filesystem::create_directories(card + "/CONTENTS/VIDEO");
  std::filesystem::create_directories(card + "/CONTENTS/ICON");
  std::filesystem::create_directories(d + "/lower/contents/VIDEO");
  std::filesystem::create_directories(d + "/lower/contents/ICON");
  // Only 0001AB gets an icon, so that 0002CD can show what happens on a card without one.
  touch(card + "/CONTENTS/ICON/0001AB.BMP", "x");
  touch(d + "/lower/contents/ICON/0001AB.BMP", "x");
  const QString q = QString::fromStdString(d);
  EXPECT_EQ(piconFile(q + "/CARD/CONTENTS/VIDEO/0001AB.MXF"), q + "/CARD/CONTENTS/ICON/0001AB.BMP");
  // The icon is found whatever the case of the clip's name, and the result carries the spelling on
  // disk.
  EXPECT_EQ(piconFile(q + "/CARD/CONTENTS/VIDEO/0001ab.mxf"), q + "/CARD/CONTENTS/ICON/0001AB.BMP");
  // With no BMP for the clip the answer falls back to a picon beside it.
  EXPECT_EQ(piconFile(q + "/CARD/CONTENTS/VIDEO/0002CD.MXF"), q + "/CARD/CONTENTS/VIDEO/0002CD.picon.jpg");
  // An icon does exist here, but the lower-case "contents" is not taken for a card, so the name
  // beside the clip is returned.
  EXPECT_EQ(piconFile(q + "/lower/contents/VIDEO/0001AB.MXF"), q + "/lower/contents/VIDEO/0001AB.picon.jpg");

  // The closing slash is optional on the way in and present on the way out.
  EXPECT_EQ(videoFolder(q + "/CARD/", dkvP2Atom), q + "/CARD/CONTENTS/VIDEO/");
  EXPECT_EQ(videoFolder(q + "/CARD", dkvP2Atom), q + "/CARD/CONTENTS/VIDEO/");
  // No AVCLIP folder was made on this card, so the path is built without needing the folder to
  // exist; types other than the two P2 ones give the folder back unchanged.
  EXPECT_EQ(videoFolder(q + "/CARD/", dkvP2OP1b), q + "/CARD/CONTENTS/AVCLIP/");
  EXPECT_EQ(videoFolder(q + "/CARD/", dkvHasSequences), q + "/CARD/");
  EXPECT_EQ(videoFolder(q + "/CARD/", dkvXDCam), q + "/CARD/");
  // The card's own spelling of its folders.
  std::filesystem::create_directories(d + "/low/Contents/Video");
  EXPECT_EQ(videoFolder(q + "/low/", dkvP2Atom), q + "/low/Contents/Video/");
}

TEST(MediaTypes, SizesForDisplay)
{
  // A size moves to the next unit from half of it on and is rounded to whole numbers: 511 stays in
  // bytes, 512 is half a KB and shows as 1 KB, 1536 is 1.5 KB and shows as 2 KB, 524288 is half a
  // MB and shows as 1 MB. TB is the last unit, so 5000 TB is not shortened, and zero has no unit.
  struct Case {
    quint64 bytes;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1 B"},
      {511, "511 B"},
      {512, "1 KB"},
      {600, "1 KB"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {524288, "1 MB"},
      {1073741824ull, "1 GB"},
      {3ull << 40, "3 TB"},
      {5000ull << 40, "5000 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSize(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(MediaTypes, SamePathComparesWithCase)
{
  // Doubled slashes, a closing slash and ".." are evened out before comparing, but case still
  // counts. An empty path equals another empty one and is not taken for the root.
  EXPECT_TRUE(browser::samePath("/media/a/clip.mov", "/media/a//clip.mov"));
  EXPECT_TRUE(browser::samePath("/media/a/", "/media/a"));
  EXPECT_TRUE(browser::samePath("/media/b/../a/clip.mov", "/media/a/clip.mov"));
  EXPECT_FALSE(browser::samePath("/media/a/Clip.mov", "/media/a/clip.mov"));
  EXPECT_FALSE(browser::samePath("", "/"));
  EXPECT_TRUE(browser::samePath("", ""));
}

// Python: keeps writing until the reader closes the pipe, then ends.
const std::string kUntilClosed = "import time\nwhile True: time.sleep(0.02); print(flush=True)";

// Runs a shell line in the background; its first output line says it holds
// the file. Closed (and so ended) by the destructor.
class Holder {
public:
  explicit Holder(const std::string& cmd)
  {
    // With exec the command replaces the shell, so the process that pclose waits for is the one
    // holding the file.
    m_pipe = popen(("exec " + cmd).c_str(), "r");
    char line[64] = {};
    // Blocks until the child reports that it has the file, so no sleep is needed. If the child
    // ends without printing, fgets returns null and ready() stays false.
    if (m_pipe) m_ready = fgets(line, sizeof line, m_pipe) != nullptr;
  }
  ~Holder()
  {
    // pclose closes the reading end and then waits. The child's next print, at most about 20 ms
    // later, fails on the broken pipe and ends it, so once the destructor returns the file and its
    // lock are released.
    if (m_pipe) pclose(m_pipe);
  }
  bool ready() const { return m_ready; }

private:
  FILE* m_pipe = nullptr;
  bool m_ready = false;
};

TEST(MediaTypes, AFileIsReadyOnlyWhenNobodyWritesIt)
{
  LUMRIX_NEED_TOOLS("python3");
  const std::string d = folder("ready");
  const std::string file = d + "/clip.mov";
  touch(file, std::string(4096, 'x'));
  const QString q = QString::fromStdString(file);
  EXPECT_TRUE(isReady(q));
  // A missing file and a folder both count as not ready.
  EXPECT_FALSE(isReady(QString::fromStdString(d + "/missing.mov")));
  EXPECT_FALSE(isReady(QString::fromStdString(d)));
  {
    // Another process holds it open for writing (a recorder between bursts).
    Holder writer("python3 -c \"import sys; f=open('" + file + "','ab'); print('open', flush=True); " + kUntilClosed + "\" 2>/dev/null");
    // Must hold before isReady is asked, or the child might not have opened the file yet. It opens
    // for appending but writes nothing, so the size stays at 4096 bytes and watching for growth
    // alone would miss it.
    ASSERT_TRUE(writer.ready());
    EXPECT_FALSE(isReady(q));
  }
  // The holder's destructor has waited for the child, so this can be checked at once.
  EXPECT_TRUE(isReady(q));
  {
    // Another process holds a write lock.
    Holder locker("python3 -c \"import fcntl,os,sys; fd=os.open('" + file +
                  "', os.O_RDWR); fcntl.lockf(fd, fcntl.LOCK_EX); print('locked', flush=True); " +
                  kUntilClosed + "\" 2>/dev/null");
    // The lock is taken in a separate process because lockf locks belong to a process and never
    // conflict with its own calls.
    ASSERT_TRUE(locker.ready());
    EXPECT_FALSE(isReady(q));
  }
  EXPECT_TRUE(isReady(q));
}

TEST(MediaTypes, TheProgramExportsTheClassificationFunctions)
{
  LUMRIX_NEED_TOOLS("nm");
  // -D lists the dynamic symbols, which are what a plug-in can link to, --defined-only drops those
  // the program merely imports, and -C demangles them. The names below include parameter types, so
  // a changed signature fails here as well as a missing export.
  const std::string syms = lumrixtest::run("nm -DC --defined-only '" LUMRIX_PROGRAM "'");
  for (const char* f : {"mediaScanType(QFileInfo const&, detectDirType*)", "mediaScanType(QString const&, detectDirType*)",
                        "isReady(QString const&)", "rtinFile(QString const&)", "khdrFile(QString const&)",
                        "piconFile(QString const&)", "videoFolder(QString const&, detectDirType)", "formatSize(unsigned long long)"})
    EXPECT_NE(syms.find(f), std::string::npos) << f;
}

} // namespace
