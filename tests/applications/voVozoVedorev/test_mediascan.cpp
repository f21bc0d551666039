// Background opens and tile pictures through the real media host and
// plug-ins, wired as the browser window wires them, against ffmpeg's own
// frames and ffprobe's facts.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

#include <QFileInfo>
#include <QImage>

#include "browserfixtures.h"
#include "browserrig.h"
#include "clipcore.h"
#include "mediaopener.h"
#include "mediascanner.h"
#include "qtwait.h"

namespace {

using browsertest::folder;
using browsertest::place;
using lumrixtest::waitPumping;

// PSNR of the picture against ffmpeg's frame `n` of `clip` after `filter`
// over their whole area, through ffmpeg's psnr filter, compared where the
// clip's pictures live: the picture taken back to 4:2:0 with the matrix the
// host decodes SD pictures with (BT.601, video range).
double psnrAgainst(const std::string& picture, const std::string& clip, int n, const std::string& filter)
{
  const std::string cmd = "ffmpeg -v info -nostats -i '" + picture + "' -i '" + clip +
                          "' -filter_complex \"[1:v]select=eq(n\\," + std::to_string(n) + ")" +
                          (filter.empty() ? "" : "," + filter) +
                          ",format=yuv420p[r];[0:v]scale=out_color_matrix=bt601:out_range=tv,format=yuv420p[p];[p][r]psnr\" "
                          "-frames:v 1 -f null - 2>&1";
  const std::string out = lumrixtest::run(cmd);
  const size_t at = out.find("average:");
  if (at == std::string::npos) return -1;
  const std::string v = out.substr(at + 8, out.find(' ', at + 8) - at - 8);
  return v == "inf" ? 100.0 : atof(v.c_str());
}

double psnrOfImage(const QImage& img, const std::string& clip, int n)
{
  const std::string png = browsertest::scratch() + "/frame_" + std::to_string(n) + ".png";
  if (!img.save(QString::fromStdString(png), "PNG")) return -1;
  return psnrAgainst(png, clip, n, "");
}

int widthOf(const std::string& file)
{
  return atoi(lumrixtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=width -of csv=p=0 '" + file + "'").c_str());
}

TEST(MediaScan, AClipGetsThePiconOfItsFirstBrightFrame)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  browsertest::app();
  const std::string d = folder("bright");
  ASSERT_TRUE(place(browsertest::clipMxf(), d, "clip.mxf"));
  browsertest::Rig rig;
  rig.show(QString::fromStdString(d));
  const int row = rig.rowOf("clip.mxf");
  ASSERT_GE(row, 0);
  ASSERT_TRUE(waitPumping([&] { return rig.pictureCount[row] > 0; }));
  const std::string picon = d + "/clip.picon.jpg";
  ASSERT_TRUE(std::filesystem::exists(picon));
  EXPECT_EQ(rig.previews[row].toStdString(), picon);
  EXPECT_EQ(rig.pictures[row].width(), 80);
  EXPECT_EQ(widthOf(picon), 320 / 4);
  // Frames 10, 20 and 30 are black; 40 is the first bright one tried.
  const double p40 = psnrAgainst(picon, d + "/clip.mxf", 40, "scale=iw/4:-1");
  EXPECT_GE(p40, 30.0);
  EXPECT_GT(p40, psnrAgainst(picon, d + "/clip.mxf", 30, "scale=iw/4:-1") + 10);

  // A hover at half the thumbnail's width (128 of a 72-high thumbnail)
  // delivers frame L/2 decoded.
  const int before = rig.pictureCount[row];
  rig.scanner.previewRequest(row, 0, 64, 128, rig.metas[row]);
  ASSERT_TRUE(waitPumping([&] { return rig.pictureCount[row] > before; }));
  ASSERT_EQ(rig.pictures[row].width(), 320);
  ASSERT_EQ(rig.pictures[row].height(), 180);
  EXPECT_GE(psnrOfImage(rig.pictures[row], d + "/clip.mxf", 640), 35.0);

  // Shown again, the picon is read as it is: no second open needed.
  rig.show(QString::fromStdString(d));
  const int again = rig.rowOf("clip.mxf");
  ASSERT_TRUE(waitPumping([&] { return rig.pictureCount[again] > 0; }));
  EXPECT_EQ(rig.previews[again].toStdString(), picon);
}

TEST(MediaScan, OneFrameAndAllBlackClips)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  browsertest::app();
  const std::string d = folder("short");
  ASSERT_TRUE(place(browsertest::shared("one.mxf", "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 1 -c:v mpeg2video -q:v 4"),
                    d, "one.mxf"));
  ASSERT_TRUE(place(browsertest::shared("black.mxf", "-f lavfi -i color=c=black:size=320x180:rate=25 -frames:v 300 "
                                                     "-c:v mpeg2video -q:v 4 -g 25"),
                    d, "black.mxf"));
  browsertest::Rig rig;
  rig.show(QString::fromStdString(d));
  const int one = rig.rowOf("one.mxf"), black = rig.rowOf("black.mxf");
  ASSERT_GE(one, 0);
  ASSERT_GE(black, 0);
  ASSERT_TRUE(waitPumping([&] { return rig.pictureCount[one] > 0 && rig.pictureCount[black] > 0; }));
  EXPECT_GE(psnrAgainst(d + "/one.picon.jpg", d + "/one.mxf", 0, "scale=iw/4:-1"), 30.0);
  // All black: the last frame tried stays (black, a quarter wide).
  ASSERT_TRUE(std::filesystem::exists(d + "/black.picon.jpg"));
  EXPECT_EQ(widthOf(d + "/black.picon.jpg"), 80);
  const QImage b = rig.pictures[black];
  ASSERT_FALSE(b.isNull());
  int brightest = 0;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) brightest = std::max(brightest, qGray(b.pixel(x, y)));
  EXPECT_LE(brightest, 24);
}

// A clip on a camera card: nothing is written there, the tile gets the
// decoded frame.
TEST(MediaScan, NoPiconIsWrittenOnACard)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  browsertest::app();
  const std::string card = folder("xdcam");
  std::filesystem::create_directories(card + "/Clip");
  ASSERT_TRUE(place(browsertest::clipMxf(), card + "/Clip", "C0001.MXF"));
  ASSERT_EQ(browser::checkDir(QString::fromStdString(card)), dkvXDCam);
  browsertest::Rig rig;
  rig.show(QString::fromStdString(card + "/Clip"));
  const int row = rig.rowOf("C0001.MXF");
  ASSERT_GE(row, 0);
  ASSERT_TRUE(waitPumping([&] { return rig.pictureCount[row] > 0; }));
  EXPECT_FALSE(std::filesystem::exists(card + "/Clip/C0001.picon.jpg"));
  EXPECT_EQ(rig.pictures[row].width(), 320);
  EXPECT_GE(psnrOfImage(rig.pictures[row], card + "/Clip/C0001.MXF", 40), 35.0);
}

// A folder whose one subfolder holds JPEG 2000 frames counts as a clip
// folder: a clip in another of its subfolders is not on that card and gets
// its picon; a clip beside the frames gets none.
TEST(MediaScan, AFolderBesideCardLikeFramesStillGetsPicons)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  browsertest::app();
  const std::string parent = folder("beside-frames");
  std::filesystem::create_directories(parent + "/frames");
  std::filesystem::create_directories(parent + "/clips");
  for (const char* f : {"f0001.j2c", "f0002.j2c", "f0003.j2c"}) ASSERT_TRUE(browsertest::touch(parent + "/frames/" + f, "x"));
  ASSERT_EQ(browser::checkDir(QString::fromStdString(parent)), dkvGVJpeg2000);
  ASSERT_TRUE(place(browsertest::clipMxf(), parent + "/clips", "clip.mxf"));
  ASSERT_TRUE(place(browsertest::clipMxf(), parent + "/frames", "take.mxf"));
  struct Case {
    const char* folder;
    const char* clip;
    bool picon;
  } cases[] = {{"clips", "clip.mxf", true}, {"frames", "take.mxf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string d = parent + "/" + c.folder;
    browsertest::Rig rig;
    rig.show(QString::fromStdString(d));
    const int row = rig.rowOf(c.clip);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(waitPumping([&] { return rig.pictureCount[row] > 0; }));
    const std::string picon = d + "/" + QFileInfo(c.clip).completeBaseName().toStdString() + ".picon.jpg";
    EXPECT_EQ(std::filesystem::exists(picon), c.picon);
    if (c.picon) {
      EXPECT_EQ(rig.previews[row].toStdString(), picon);
      EXPECT_GE(psnrAgainst(picon, d + "/" + c.clip, 40, "scale=iw/4:-1"), 30.0);
    } else {
      EXPECT_EQ(rig.pictures[row].width(), 320);
      EXPECT_GE(psnrOfImage(rig.pictures[row], d + "/" + c.clip, 40), 35.0);
    }
  }
}

// Twenty opens two at a time and twenty picons (about 2 s on a quiet
// machine); the instrumented builds slow every host call several times over.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kTwentyPicturesWithin{120};
#else
constexpr std::chrono::seconds kTwentyPicturesWithin{30};
#endif

TEST(MediaScan, TwentyClipsOpenTwoAtATimeAndLeaveNoHandleOpen)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  browsertest::app();
  const std::string d = folder("twenty");
  const std::string src = browsertest::shared("short.mxf", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 50 -c:v mpeg2video -q:v 6");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(place(src, d, "c" + std::to_string(100 + i) + ".mxf"));
  const uint32_t handles = mfOpenHandles();
  QOpenRequest::resetMostInFlight();
  {
    browsertest::Rig rig;
    rig.show(QString::fromStdString(d));
    ASSERT_TRUE(waitPumping(
        [&] {
          int n = 0;
          for (auto& p : rig.pictureCount) n += p.second > 0;
          return n == 20;
        },
        kTwentyPicturesWithin));
    EXPECT_LE(QOpenRequest::mostInFlight(), 2);
    EXPECT_GE(QOpenRequest::mostInFlight(), 1);
    EXPECT_EQ(mfOpenHandles(), handles + 20);  // each tile holds its clip
    rig.stopWatching();
    EXPECT_EQ(mfOpenHandles(), handles);
    // Shown again and left at once, in the middle of the opens.
    rig.show(QString::fromStdString(d));
    rig.stopWatching();
    rig.show(QString::fromStdString(d));
    ASSERT_TRUE(waitPumping([&] { return rig.pictureCount.size() >= 1; }));
  }
  EXPECT_EQ(mfOpenHandles(), handles);
}

// A folder left and shown again before the opener's loop has let go of
// the opens the leaving cancelled (the loop held meanwhile, as a busy
// machine leaves it): the new tiles' opens are made, not taken for the
// cancelled ones, and their pictures come; no handle is left open.
TEST(MediaScan, AFolderShownAgainBeforeItsCancelledOpensAreGoneGetsItsPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  browsertest::app();
  const std::string d = folder("again");
  const std::string src = browsertest::shared("short.mxf", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 50 -c:v mpeg2video -q:v 6");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(place(src, d, "c" + std::to_string(i) + ".mxf"));
  const uint32_t handles = mfOpenHandles();
  {
    browsertest::Rig rig;
    rig.opener.holdLoop(true);
    rig.show(QString::fromStdString(d));
    rig.stopWatching();
    rig.show(QString::fromStdString(d));
    rig.opener.holdLoop(false);
    ASSERT_TRUE(waitPumping([&] {
      int n = 0;
      for (auto& p : rig.pictureCount) n += p.second > 0;
      return n == 2;
    }));
  }
  EXPECT_EQ(mfOpenHandles(), handles);
}

// Headers claiming pictures beyond what a tile shows: one the plug-in
// refuses, and ones it opens (the last with a whole frame behind it).
TEST(MediaScan, AHugeClaimedPictureGetsNoPictureAndNoAllocation)
{
  browsertest::app();
  struct Claim {
    const char* name;
    int width, height;
    size_t body;
  } claims[] = {
      {"huge.y4m", 40000, 40000, 4096},
      {"big.y4m", 16384, 16384, 4096},
      {"wide.y4m", 16384, 2048, (size_t)16384 * 2048 * 3 / 2},
  };
  const std::string d = folder("huge");
  for (const Claim& c : claims) {
    std::string body = "YUV4MPEG2 W" + std::to_string(c.width) + " H" + std::to_string(c.height) +
                       " F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    body += std::string(c.body, '\x80');
    ASSERT_TRUE(browsertest::touch(d + "/" + c.name, body));
  }
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  browsertest::Rig rig;
  rig.show(QString::fromStdString(d));
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(waitPumping([&] { return rig.wasOffered(QString::fromStdString(d + "/" + c.name)); }));
  }
  // Whatever the host made of them, the scanner finishes with no picture.
  // The two the plug-in opens reach their tiles.
  int opened = 0;
  waitPumping([&] {
    opened = 0;
    for (QMetaData* m : rig.metas) opened += m->hasHandle();
    return opened == 2;
  });
  ASSERT_TRUE(waitPumping([&] { return rig.scanner.requestCount() == 0 && rig.scanner.handledCount() >= opened; }));
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.pictureCount[rig.rowOf(c.name)], 0);
    EXPECT_FALSE(std::filesystem::exists(d + "/" + QFileInfo(c.name).completeBaseName().toStdString() + ".picon.jpg"));
  }
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 150 * 1024) << "kB";
  EXPECT_EQ(opened, 2);
}

TEST(MediaScan, AMissingFileFailsItsOpen)
{
  browsertest::app();
  const std::string d = folder("missing");
  ASSERT_TRUE(browsertest::touch(d + "/gone.mxf", "x"));
  browsertest::Rig rig;
  rig.show(QString::fromStdString(d));
  std::filesystem::remove(d + "/gone.mxf");
  rig.opener.openRequest(7, 0, rig.metas[rig.rowOf("gone.mxf")]);
  ASSERT_TRUE(waitPumping([&] { return rig.wasOffered(QString::fromStdString(d + "/gone.mxf")); }));
  ASSERT_TRUE(waitPumping([&] { return rig.opener.requestCount() == 0; }));
}

// A dialog opened and closed at once starts and ends both workers before
// their threads have run: each end is final and returns with its thread gone.
TEST(MediaScan, WorkersEndedRightAfterTheirStartStopAtOnce)
{
  browsertest::app();
  for (int i = 0; i < 20; ++i) {
    QMediaScanner scanner;
    QMediaOpener opener;
    scanner.getReady();
    opener.getReady();
    scanner.end();
    opener.end();
    EXPECT_FALSE(scanner.isRunning()) << "round " << i;
    EXPECT_FALSE(opener.isRunning()) << "round " << i;
  }
}

} // namespace
