// The browser window's tiles as its user sees them: a folder of clips, each
// tile drawing its own clip's picture (against ffmpeg's frame of that clip).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <QFileInfo>
#include <QImage>
#include <QSettings>

#include "browserfixtures.h"
#include "clipcore.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mediabrowser.h"
#include "mediafileitem.h"
#include "mediafiletable.h"
#include "qtwait.h"
#include "skips.h"
#include "toolrun.h"

namespace {

using lumrixtest::waitPumping;

// Twenty small opens and picons; the instrumented builds run each host
// call several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kAllPicturesWithin{120};
#else
constexpr std::chrono::seconds kAllPicturesWithin{30};
#endif

QMediaFileItem* tileNamed(QMediaFileSelect* view, const QString& name)
{
  for (int r = 0; r < view->rowCount(); ++r)
    for (int c = 0; c < view->columnCount(); ++c) {
      QMediaFileItem* t = view->tileAt(r, c);
      if (t && t->isValid() && t->fileName() == name) return t;
    }
  return nullptr;
}

// ffmpeg's frame `n` of `clip` at w x h, as RGB (averaged over areas, as
// the host makes its picons).
QImage ffmpegFrame(const std::string& clip, int n, int w, int h)
{
  const std::string raw = browsertest::scratch() + "/ref.rgb";
  const std::string cmd = "ffmpeg -v error -y -i '" + clip + "' -vf \"select=eq(n\\," + std::to_string(n) + "),scale=" +
                          std::to_string(w) + ":" + std::to_string(h) + ":flags=area\" -frames:v 1 -pix_fmt rgb24 -f rawvideo '" + raw +
                          "' </dev/null";
  if (system(cmd.c_str()) != 0) return QImage();
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) return QImage();
  QImage out(w, h, QImage::Format_RGB888);
  bool ok = true;
  for (int y = 0; y < h && ok; ++y) ok = fread(out.scanLine(y), 3, (size_t)w, f) == (size_t)w;
  fclose(f);
  return ok ? out : QImage();
}

double psnr(const QImage& a, const QImage& b)
{
  if (a.size() != b.size() || a.isNull()) return -1;
  double se = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const double d[3] = {double(qRed(p) - qRed(q)), double(qGreen(p) - qGreen(q)), double(qBlue(p) - qBlue(q))};
      se += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
  const double mse = se / (3.0 * a.width() * a.height());
  return mse <= 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Twenty clips of one (softened) pattern, each turned to a hue of its own:
// once the opens and picons are done every tile draws its own clip's
// picture (the first bright frame tried, frame 3, through a small JPEG
// picon), and no other clip's.
TEST(MediaBrowserPictures, TwentyClipsEachShowTheirOwnPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  browsertest::app();
  const std::string d = browsertest::folder("own-pictures");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(d + "/config"));
  const std::string media = d + "/media";
  std::filesystem::create_directories(media);
  constexpr int kClips = 20;
  std::vector<std::string> clips;
  for (int i = 0; i < kClips; ++i) {
    clips.push_back(media + "/c" + std::to_string(100 + i) + ".mxf");
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=512x288:rate=25 -vf hue=h=" + std::to_string(i * 18) + ",gblur=sigma=3" +
                      " -frames:v 10 -c:v mpeg2video -q:v 2 '" + clips.back() + "' </dev/null")
                         .c_str()),
              0);
  }
  const uint32_t handles = mfOpenHandles();
  {
    QMediaBrowser b(QString(), 0, nullptr);
    b.resize(QMediaBrowser::minimumBrowserSize());
    b.show();
    b.setFolder(QString::fromStdString(media));
    QMediaFileSelect* view = b.folderView();
    std::vector<QMediaFileItem*> tiles(kClips, nullptr);
    const bool all = waitPumping(
        [&] {
          for (int i = 0; i < kClips; ++i) {
            tiles[i] = tileNamed(view, QFileInfo(QString::fromStdString(clips[i])).fileName());
            const QPixmap* t = tiles[i] ? tiles[i]->metaData()->thumbnail() : nullptr;
            if (!t || t->width() != 128) return false;
          }
          return true;
        },
        kAllPicturesWithin);
    ASSERT_TRUE(all) << "not every tile shows a picture";
    std::vector<QImage> shown(kClips), refs(kClips);
    for (int i = 0; i < kClips; ++i) {
      const QRect target = tiles[i]->thumbnailTarget();
      const QPixmap* t = tiles[i]->metaData()->thumbnail();
      shown[i] = tiles[i]->grab(QRect(target.topLeft(), t->size())).toImage().convertToFormat(QImage::Format_RGB888);
      refs[i] = ffmpegFrame(clips[i], 3, t->width(), t->height());
      ASSERT_FALSE(refs[i].isNull());
    }
    for (int i = 0; i < kClips; ++i) {
      SCOPED_TRACE(clips[i]);
      const double own = psnr(shown[i], refs[i]);
      EXPECT_GE(own, 27.0) << "the tile's picture against ffmpeg's frame 3";
      for (int j = 0; j < kClips; ++j)
        if (j != i) {
          EXPECT_GT(own, psnr(shown[i], refs[j]) + 1.0) << "the tile looks like clip " << j;
        }
    }
    b.stopThreads();
  }
  EXPECT_EQ(mfOpenHandles(), handles);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(d + "/unused"));
}

}  // namespace
