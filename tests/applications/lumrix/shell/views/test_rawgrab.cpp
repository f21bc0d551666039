// Alt+0 on a paused 8-bit 1080p frame: a v210 still beside the clip, of the
// size v210 gives, which ffmpeg's v210 reader decodes to the frame ffmpeg
// decodes from the clip.
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "../keys/windowclip.h"

namespace {

using namespace windowclip;
using ShellRawGrab = WindowClip;

std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

long fileSize(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

double psnr(const std::string& a, const std::string& b)
{
  if (a.empty() || a.size() != b.size()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = (double)(uint8_t)a[i] - (uint8_t)b[i];
    se += d * d;
  }
  const double mse = se / a.size();
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ShellRawGrab, AltZeroWritesTheFrameAsV210)
{
  const int kW = 1920, kH = 1080;
  withClip(8, kW, kH, "raw.y4m");
  ASSERT_NE(g_previewEngine, nullptr);
  key(Qt::Key_S, kCAS); // the superimposed texts off
  pauseAt(6);
  pauseAt(5);
  const std::string v210 = scratch.dir() + "/raw-5.v210";
  const long want = (long)((kW + 47) / 48 * 128) * kH;
  key(Qt::Key_0, Qt::AltModifier);
  ASSERT_TRUE(waitPumping([&] {
    const long a = fileSize(v210);
    if (a < want) return false;
    pump(100);
    return fileSize(v210) == a;
  })) << v210 << " " << fileSize(v210);
  EXPECT_EQ(fileSize(v210), want);
  expectPausedAt(5);

  const std::string got = run("ffmpeg -v error -f v210 -video_size " + std::to_string(kW) + "x" + std::to_string(kH) +
                              " -i '" + v210 + "' -f rawvideo -pix_fmt yuv422p -");
  const std::string ref = run("ffmpeg -v error -i '" + clip +
                              "' -vf \"select=eq(n\\,5)\" -frames:v 1 -f rawvideo -pix_fmt yuv422p -");
  ASSERT_EQ(ref.size(), (size_t)kW * kH * 2);
  ASSERT_EQ(got.size(), ref.size());
  EXPECT_GE(psnr(got, ref), 40.0);
}

} // namespace
