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

TEST_F(ShellRawGrab, AltZeroWritesTheFrameAsV210)
{
  const int kW = 1920, kH = 1080;
  withClip(8, kW, kH, "raw.y4m");
  ASSERT_NE(g_previewEngine, nullptr);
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
