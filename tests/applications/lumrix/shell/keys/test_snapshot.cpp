// Snapshots from the keyboard over the real engine: Ctrl+0 on a paused
// 1080p frame writes <name>-<frame>.jpg beside the clip, which ffprobe reads
// at the clip's size and which matches ffmpeg's decode of that frame; a
// second snapshot replaces the first.
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "kvpreview.h"
#include "kv_app_base/least/appengine.h"
#include "shell/mainwindow.h"

#include "windowclip.h"

namespace {

using namespace windowclip;
using ShellSnapshot = WindowClip;

// The file is there and has stopped growing.
bool written(const std::string& path, long atLeast = 1)
{
  return waitPumping([&] {
    const long a = fileSize(path);
    if (a < atLeast) return false;
    pump(100);
    return fileSize(path) == a;
  });
}

const int kW = 1920, kH = 1080;

TEST_F(ShellSnapshot, CtrlZeroWritesTheShownFrameAsJpeg)
{
  if (!shelltest::haveTool("ffprobe")) {
    if (onCi()) FAIL() << "ffprobe is needed";
    GTEST_SKIP() << "ffprobe not found";
  }
  withClip(8, kW, kH, "take1.y4m");
  ASSERT_NE(g_previewEngine, nullptr);
  pauseAt(6);
  pauseAt(5);
  const std::string jpg = scratch.dir() + "/take1-5.jpg";
  key(Qt::Key_0, Qt::ControlModifier);
  ASSERT_TRUE(written(jpg)) << jpg;
  // Back on the frame it was taken from.
  expectPausedAt(5);

  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                jpg + "'"),
            "mjpeg," + std::to_string(kW) + "," + std::to_string(kH) + "\n");
  const std::string got = run("ffmpeg -v error -i '" + jpg + "' -f rawvideo -pix_fmt rgb24 -");
  // An HD picture is shown (and grabbed) with the BT.709 matrix.
  const std::string want = run("ffmpeg -v error -i '" + clip +
                               "' -vf \"select=eq(n\\,5),scale=in_color_matrix=bt709:in_range=tv:out_range=pc\" "
                               "-frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(want.size(), (size_t)kW * kH * 3);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_GE(psnr(got, want), 35.0);

  // A second snapshot of the frame replaces the first file.
  { std::ofstream(jpg, std::ios::trunc) << "not a picture"; }
  key(Qt::Key_0, Qt::ControlModifier);
  ASSERT_TRUE(written(jpg, 1000)) << "the older file is deleted and written again";
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + jpg + "'"),
            std::to_string(kW) + "," + std::to_string(kH) + "\n");
}

TEST_F(ShellSnapshot, NoSourceNoFile)
{
  MainWindow& w = window();
  ASSERT_EQ(g_previewEngine, nullptr);
  EXPECT_FALSE(w.handleKey(Qt::Key_0, Qt::ControlModifier, &w));
  w.snapShot(100);
}

} // namespace
