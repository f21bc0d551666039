// Where the video surface puts the picture and its marker frames: letterbox
// and pillarbox pads, the lines below a standard picture, the stored insets
// with their defaults, and the display width of non-square sources.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <QString>

#include <string>

#include "kv_ctrl_base/videosurface/safeareas.h"

using namespace safeareas;

namespace {

// Gives a test its own new directory, so the store starts with no keys and tests share nothing.
// Declare it before the QSettings that uses it: locals are destroyed in reverse order, so the
// store can still write its file before the directory is removed.
struct ScratchIni {
  ScratchIni()
  {
    char t[] = "/tmp/views-safe-XXXXXX";
    // mkdtemp fills in the X's in place, so t has to be a writable array. On failure dir stays
    // empty, which the destructor and the tests check.
    dir = mkdtemp(t) ? t : "";
  }
  ~ScratchIni()
  {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  QString file() const { return QString::fromStdString(dir + "/lumrix.ini"); }
  std::string dir;
};

TEST(SafeAreas, FreshStoreGetsDefaultsAndHdFramesTheirInsets)
{
  ScratchIni scratch;
  // With an empty dir, file() would name a file in the root directory, so the test ends here.
  ASSERT_FALSE(scratch.dir.empty());
  QSettings s(scratch.file(), QSettings::IniFormat);
  Insets g, a, t;
  readInsets(s, &g, &a, &t);
  EXPECT_EQ(s.value("SafeGraphic/left").toString(), "0.035");
  EXPECT_EQ(s.value("SafeAction/bottom").toString(), "0.05");
  EXPECT_EQ(s.value("TitleAction/top").toString(), "0.01");
  const Layout L = compute(1920, 1080, 1920, 1080, g, a, t);
  // Insets are fractions of the picture, cut to whole pixels: title 0.01 gives 19.2 -> 19 and 10.8
  // -> 10, graphic 0.035 gives 67.2 -> 67 and 37.8 -> 37. Each is taken off both sides, hence 38
  // and 20.
  EXPECT_EQ(L.titleSafeRect, QRect(19, 10, 1920 - 38, 1080 - 20));
  EXPECT_EQ(L.actionSafeRect, QRect(96, 54, 1920 - 192, 1080 - 108));
  EXPECT_EQ(L.graphicSafeRect, QRect(67, 37, 1920 - 134, 1080 - 74));
  EXPECT_EQ(L.frameRect, QRect(0, 0, 1920, 1080));
  // A group whose "left" exists but whose "top" is missing has no top inset.
  s.remove("SafeAction/top");
  readInsets(s, &g, &a, &t);
  EXPECT_EQ(a.top, 0);
  EXPECT_FLOAT_EQ(float(a.left), 0.05f);
}

TEST(SafeAreas, DefaultsReadWithoutWritingMatchTheWrittenOnes)
{
  ScratchIni scratch;
  ASSERT_FALSE(scratch.dir.empty());
  QSettings s(scratch.file(), QSettings::IniFormat);
  Insets g, a, t;
  // The result says that values were missing; the false argument keeps the defaults out of the
  // store.
  EXPECT_TRUE(readInsets(s, &g, &a, &t, false));
  EXPECT_TRUE(s.allKeys().isEmpty()) << s.allKeys().join(',').toStdString();
  Insets wg, wa, wt;
  EXPECT_TRUE(readInsets(s, &wg, &wa, &wt));
  // Three groups with four edges each.
  EXPECT_EQ(s.allKeys().size(), 12);
  const struct {
    const char* name;
    const Insets &read, &written;
  } cases[] = {{"graphic", g, wg}, {"action", a, wa}, {"title", t, wt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read.left, c.written.left);
    EXPECT_EQ(c.read.top, c.written.top);
    EXPECT_EQ(c.read.right, c.written.right);
    EXPECT_EQ(c.read.bottom, c.written.bottom);
  }
  EXPECT_EQ(compute(1920, 1080, 1920, 1080, g, a, t).graphicSafeRect,
            compute(1920, 1080, 1920, 1080, wg, wa, wt).graphicSafeRect);
  // Once stored, nothing is missing and a user's value is what is read.
  s.setValue("SafeAction/left", "0.1");
  EXPECT_FALSE(readInsets(s, &g, &a, &t, false));
  EXPECT_FLOAT_EQ(float(a.left), 0.1f);
}

TEST(SafeAreas, PadsAndExtraLinesFollowBufferAndWindow)
{
  const Insets none;
  // Row 1: 1000 wide needs 562.5 -> 562 lines, and half of the 438 left over is 219. Row 3: the 8
  // lines past 1080 scale to 4 of the 545 window rows, leaving 541. Buffers or windows without a
  // size give an empty rectangle.
  const struct {
    int bw, bh, ww, wh;
    int padLeft, padTop, extra;
    QRect picture;
  } cases[] = {
      {1920, 1080, 1000, 1000, 0, 219, 0, QRect(0, 219, 1000, 562)},
      {720, 486, 800, 500, 30, 0, 0, QRect(30, 0, 740, 500)},
      {1920, 1088, 960, 545, 0, 0, 4, QRect(0, 0, 960, 541)},
      {720, 480, 720, 480, 0, 0, 0, QRect(0, 0, 720, 480)},
      {720, 512, 720, 512, 0, 0, 26, QRect(0, 0, 720, 486)},
      {1000, 1000, 0, 500, 0, 0, 0, QRect()},
      {0, 1080, 500, 500, 0, 0, 0, QRect()},
      {-1, -1, 500, 500, 0, 0, 0, QRect()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bw) + "x" + std::to_string(c.bh) + " in " + std::to_string(c.ww) + "x" +
                 std::to_string(c.wh));
    const Layout L = compute(c.bw, c.bh, c.ww, c.wh, none, none, none);
    EXPECT_EQ(L.padLeft, c.padLeft);
    EXPECT_EQ(L.padTop, c.padTop);
    EXPECT_EQ(L.extraLines, c.extra);
    EXPECT_EQ(L.pictureRect, c.picture);
  }
  // The 4:3 frames inside a 1920 x 1080 picture.
  const Layout L = compute(1920, 1080, 1920, 1080, none, none, none);
  // A 4:3 frame 1080 high is 1440 wide, so 288 remain on each side; the safe one is 80% of it,
  // 1152 x 864.
  EXPECT_EQ(L.sdSafeRect, QRect(384, 108, 1920 - 768, 1080 - 216));
  EXPECT_EQ(L.sdOuterRect, QRect(288, 0, 1920 - 576, 1080));
}

TEST(SafeAreas, DisplayWidthOfNonSquareSources)
{
  // The same size can give two widths: 1440 x 1080 widens to 1920 when the source is 1440 wide,
  // but stays 1440 when the source width is 0.
  const struct {
    int w, h, source, want;
  } cases[] = {
      {720, 486, 720, 720},   {352, 480, 352, 704},   {360, 576, 360, 720},   {400, 486, 400, 720},
      {320, 480, 320, 640},   {1440, 1080, 1440, 1920}, {1440, 1080, 0, 1440}, {1280, 1080, 1280, 1920},
      {960, 720, 960, 1280},  {960, 720, 0, 960},     {1920, 1080, 1920, 1920}, {640, 480, 640, 640},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.w, c.h, c.source), c.want) << c.w << "x" << c.h << " " << c.source;
}

}  // namespace
