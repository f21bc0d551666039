// The frame preview on an ffmpeg-made MPEG-2 GOP-12 MXF through the real
// media host: the picture it shows at frame N against ffmpeg's decode of
// frame N (pixels, PSNR), fitted with its aspect kept; frames that do not
// decode, reopening, boxes of no height, clicks.
#include <gtest/gtest.h>

#include <math.h>

#include <QSignalSpy>
#include <QTest>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/mediapreview/qframepreview.h"
#include "mediafixtures.h"

namespace {

using mediatest::Fixtures;

// The preview only asks whether the player has an engine open.
struct PlayerOpen {
  PlayerOpen() { g_previewEngine = reinterpret_cast<KVPREVIEW>(&token); }
  ~PlayerOpen() { g_previewEngine = nullptr; }
  static inline char token = 0;
};

// ffmpeg's decode of frame n as BGRA, optionally scaled to w x h.
QImage ffmpegFrame(const std::string& file, int n, int w = 0, int h = 0, int srcW = 720, int srcH = 576)
{
  std::string vf = "select=eq(n\\," + std::to_string(n) + ")";
  if (w) vf += ",scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=bicubic";
  const int ow = w ? w : srcW, oh = h ? h : srcH;
  const std::string bytes = lumrixtest::runBytes("ffmpeg -v error -i '" + file + "' -vf \"" + vf +
                                                 "\" -frames:v 1 -pix_fmt bgra -f rawvideo -");
  if (bytes.size() != (size_t)ow * oh * 4) return QImage();
  QImage img(ow, oh, QImage::Format_RGB32);
  for (int y = 0; y < oh; ++y) memcpy(img.scanLine(y), bytes.data() + (size_t)y * ow * 4, (size_t)ow * 4);
  return img;
}

// PSNR over R, G and B of `a` and `b` inside `area`.
double psnr(const QImage& a, const QImage& b, QRect area)
{
  double se = 0;
  long n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) se += d * d;
      n += 3;
    }
  if (n == 0) return 0;
  if (se == 0) return 99;
  return 10 * log10(255.0 * 255.0 / (se / n));
}

QImage shot(QFramePreview& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

class FramePreview : public ::testing::Test {
protected:
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg");
    mediatest::app();
    m_file = Fixtures::get().mpeg2Mxf();
    ASSERT_FALSE(m_file.empty());
  }
  std::string m_file;
  PlayerOpen m_player;
};

TEST_F(FramePreview, ShowsFfmpegsPictureOfTheRequestedFrame)
{
  QFramePreview w;
  w.resize(720, 576);
  w.setFile(QString::fromStdString(m_file));
  ASSERT_TRUE(w.isOpen());
  EXPECT_EQ(w.pictureWidth(), 720u);
  EXPECT_EQ(w.pictureHeight(), 576u);
  EXPECT_EQ(w.currentFrame(), -1);
  for (int n : {0, 37, 95, 13}) {
    w.setFrame((uint32_t)n);
    ASSERT_EQ(w.currentFrame(), n);
    const QImage ref = ffmpegFrame(m_file, n);
    ASSERT_FALSE(ref.isNull()) << n;
    const QImage pic = w.picture();
    ASSERT_EQ(pic.size(), ref.size());
    EXPECT_GT(psnr(pic, ref, pic.rect()), 40.0) << "frame " << n;
    // What the widget paints: the picture over its whole box, inside the outline.
    const QImage s = shot(w);
    EXPECT_GT(psnr(s, ref, s.rect().adjusted(1, 1, -2, -2)), 40.0) << "frame " << n;
    EXPECT_EQ(s.pixel(0, 300), qRgb(180, 180, 180));
  }
  // Another frame looks different: the comparison sees frame numbers.
  EXPECT_LT(psnr(w.picture(), ffmpegFrame(m_file, 37), w.picture().rect()), 30.0);
}

// Jumps to the last frames of a file and back (random access near the end,
// where the last group's B-pictures are shown before their reference). The
// file has no sound: ffmpeg then keeps all 100 frames in it.
TEST_F(FramePreview, ShowsTheLastFramesAfterAJumpToThem)
{
  const std::string file = Fixtures::get().make(
      "gop12video.mxf", "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 100 -c:v mpeg2video -pix_fmt yuv422p "
                        "-b:v 30M -g 12 -bf 2 -flags +ildct+ilme -top 1");
  ASSERT_FALSE(file.empty());
  QFramePreview w;
  w.resize(720, 576);
  w.setFile(QString::fromStdString(file));
  ASSERT_TRUE(w.isOpen());
  for (int n : {0, 37, 99, 97, 98, 96, 99}) {
    w.setFrame((uint32_t)n);
    ASSERT_EQ(w.currentFrame(), n);
    const QImage ref = ffmpegFrame(file, n);
    ASSERT_FALSE(ref.isNull()) << n;
    EXPECT_GT(psnr(w.picture(), ref, w.picture().rect()), 40.0) << "frame " << n;
    const QImage s = shot(w);
    EXPECT_GT(psnr(s, ref, s.rect().adjusted(1, 1, -2, -2)), 40.0) << "frame " << n;
  }
}

TEST_F(FramePreview, FitsThePictureIntoItsBoxWithTheAspectKept)
{
  struct Case {
    int w, h;
    QRect picture;
  } cases[] = {
      {360, 288, QRect(0, 0, 360, 288)},  // same shape, half size
      {400, 150, QRect(106, 0, 187, 150)}, // wide box: full height, centred
      {320, 400, QRect(0, 72, 320, 256)},  // tall box: full width, centred
  };
  for (const Case& c : cases) {
    QFramePreview w;
    w.resize(c.w, c.h);
    w.setFile(QString::fromStdString(m_file));
    w.setFrame(37);
    ASSERT_EQ(w.currentFrame(), 37);
    EXPECT_EQ(w.pictureRect(), c.picture) << c.w << "x" << c.h;
    const QImage s = shot(w);
    const QRect r = w.pictureRect();
    const QImage ref = ffmpegFrame(m_file, 37, r.width(), r.height());
    ASSERT_FALSE(ref.isNull());
    const QImage inner = s.copy(r);
    EXPECT_GT(psnr(inner, ref, inner.rect().adjusted(2, 2, -3, -3)), 25.0) << c.w << "x" << c.h;
    // Outside the picture the box is black.
    if (r.left() > 2) {
      EXPECT_EQ(s.pixel(r.left() / 2, c.h / 2), qRgb(0, 0, 0));
    }
    if (r.top() > 2) {
      EXPECT_EQ(s.pixel(c.w / 2, r.top() / 2), qRgb(0, 0, 0));
    }
  }
}

TEST_F(FramePreview, AFrameThatDoesNotDecodeLeavesTheShownOne)
{
  QFramePreview w;
  w.resize(180, 144);
  w.setFile(QString::fromStdString(m_file));
  w.setFrame(5);
  ASSERT_EQ(w.currentFrame(), 5);
  const QImage five = w.picture();
  // Past the end: neither the frame nor one from its key frame on is shown.
  w.setFrame(150);
  EXPECT_EQ(w.currentFrame(), 5);
  EXPECT_EQ(w.picture(), five);
  w.setFrame(0xFFFFFFFFu);
  EXPECT_EQ(w.currentFrame(), 5);
}

TEST_F(FramePreview, ReopensAFileItClosed)
{
  QFramePreview w;
  w.resize(180, 144);
  const QString path = QString::fromStdString(m_file);
  w.setFile(path);
  w.setFrame(3);
  w.closeFile();
  EXPECT_FALSE(w.isOpen());
  EXPECT_TRUE(w.picture().isNull());
  w.setFile(path);
  ASSERT_TRUE(w.isOpen());
  w.setFrame(4);
  EXPECT_EQ(w.currentFrame(), 4);
  EXPECT_GT(psnr(w.picture(), ffmpegFrame(m_file, 4), w.picture().rect()), 40.0);
  // An empty path releases it all.
  w.setFile(QString());
  EXPECT_FALSE(w.isOpen());
  EXPECT_EQ(w.currentFrame(), -1);
  EXPECT_EQ(shot(w).pixel(90, 72), qRgb(0, 0, 0));
}

TEST_F(FramePreview, BoxesWithoutHeightAndFilesWithoutPicturesAreSafe)
{
  QFramePreview w;
  w.resize(320, 0);
  w.setFile(QString::fromStdString(m_file));
  w.setFrame(2);
  EXPECT_EQ(w.currentFrame(), 2);
  EXPECT_TRUE(w.pictureRect().isEmpty());
  w.grab();
  w.resize(0, 0);
  w.grab();

  const std::string wav = Fixtures::get().make("tone2.wav", "-f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a pcm_s24le");
  ASSERT_FALSE(wav.empty());
  QFramePreview a;
  a.resize(100, 80);
  a.setFile(QString::fromStdString(wav));
  EXPECT_FALSE(a.isOpen());
  a.setFrame(0);
  EXPECT_EQ(a.currentFrame(), -1);
  const QImage s = shot(a);
  EXPECT_EQ(s.pixel(50, 40), qRgb(0, 0, 0));
  EXPECT_EQ(s.pixel(0, 40), qRgb(180, 180, 180));

  QFramePreview missing;
  missing.setFile(QString::fromStdString(Fixtures::get().path("absent.mxf")));
  EXPECT_FALSE(missing.isOpen());
  missing.setFrame(0);
  EXPECT_EQ(missing.currentFrame(), -1);
}

TEST_F(FramePreview, WithoutAnEngineNothingIsDecoded)
{
  QFramePreview w;
  w.resize(180, 144);
  w.setFile(QString::fromStdString(m_file));
  g_previewEngine = nullptr;
  w.setFrame(7);
  EXPECT_EQ(w.currentFrame(), -1);
  EXPECT_TRUE(w.picture().isNull());
}

TEST_F(FramePreview, ALeftClickEmitsClicked)
{
  QFramePreview w;
  w.resize(100, 80);
  QSignalSpy clicked(&w, &QFramePreview::clicked);
  QTest::mouseClick(&w, Qt::RightButton);
  EXPECT_EQ(clicked.count(), 0);
  QTest::mouseClick(&w, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
}

} // namespace
