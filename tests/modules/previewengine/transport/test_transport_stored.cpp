// The engine on a clip whose plug-in hands out only stored compressed
// frames (an MPEG-2 GXF with B pictures in open GOPs) and on a playlist of
// two H.264 movies with B pictures (an OpenClip file): the pictures are
// decoded, and what the display shows after each seek carries the number
// of the frame sought.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../memoryboardtest.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "madeonce.h"
#include "numberedclip.h"
#include "toolrun.h"

using lumrixtest::Shown;
using lumrixtest::waitFor;
using lumrixtest::widen;

namespace {

// Ten columns of 72 pixels across the 720 of the picture.
constexpr int kBits = 10, kW = 720, kH = 576, kThumbW = 40;

class StoredPictures : public pe_env::MemoryBoardTest {
protected:
  StoredPictures() : MemoryBoardTest("pe-stored") {}
  // A clip of ffmpeg's with `frames` pictures numbered from `first`.
  static std::string numbered(int frames, int first, const std::string& codec, const char* suffix)
  {
    std::string luma = lumrixtest::numberedLuma(kW / kBits, kH / 2);
    for (size_t at = luma.find("N/"); at != std::string::npos; at = luma.find("N/", at + 1))
      luma.replace(at, 1, "(N+" + std::to_string(first) + ")");
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=black:size=" + std::to_string(kW) + "x" +
                            std::to_string(kH) + ":rate=25 -frames:v " + std::to_string(frames) +
                            " -vf \"format=yuv420p,geq=lum='" + luma + "':cb=128:cr=128\" " + codec +
                            " -threads 1 -fflags +bitexact ";
    return lumrixtest::madeOnce(cmd, suffix, [&](const std::string& p) {
      return system((cmd + "'" + p + "'").c_str()) == 0;
    });
  }
  void openReady(const std::string& path)
  {
    ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
    ASSERT_NE(m_engine, nullptr);
    ASSERT_EQ(KVPreview_HasOutput(m_engine), 1);
    look();
    KVPreview_Seek(m_engine, 0);
    expectDrawn(0);
  }
  Shown look() { return lumrixtest::lookShown(m_engine, m_turn, {kBits, kThumbW}); }
  void expectDrawn(int32_t n)
  {
    Shown s;
    ASSERT_TRUE(waitFor([&] {
      s = look();
      return s.frame == n;
    })) << "frame " << n << " is never shown (last " << s.frame << ")";
    EXPECT_EQ(s.drawn, n) << "the picture of frame " << n << " shows another number";
  }
  int m_turn = 0;
};

TEST_F(StoredPictures, SeeksInAnMpeg2GxfShowTheFrameSought)
{
  if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is missing";
  const std::string clip = numbered(48, 0, "-c:v mpeg2video -g 12 -bf 2 -b:v 8M -f gxf", ".gxf");
  ASSERT_FALSE(clip.empty()) << "ffmpeg failed";
  openReady(clip);
  // Forwards, backwards, into the leading B pictures of open GOPs, the end.
  for (int32_t n : {5, 13, 10, 11, 47, 22, 1, 36, 35, 24}) {
    SCOPED_TRACE(n);
    KVPreview_Seek(m_engine, n);
    expectDrawn(n);
  }
}

TEST_F(StoredPictures, SeeksInAPlaylistOfH264MoviesShowTheFrameSought)
{
  if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is missing";
  const char* h264 = "-c:v libx264 -preset veryfast -g 12 -bf 2 -pix_fmt yuv420p -f mov";
  const std::string a = numbered(28, 0, h264, ".mov"), b = numbered(25, 28, h264, ".mov");
  ASSERT_FALSE(a.empty() || b.empty()) << "ffmpeg failed";
  // The playlist names the movies made once through links beside it.
  ASSERT_EQ(symlink(a.c_str(), (m_dir + "/a.mov").c_str()), 0);
  ASSERT_EQ(symlink(b.c_str(), (m_dir + "/b.mov").c_str()), 0);
  auto track = [](const char* file) {
    return std::string("  <track><trackType>video</trackType><feeds><feed><spans><span><path>") + file +
           "</path></span></spans></feed></feeds></track>\n";
  };
  const std::string list = m_dir + "/take.clip";
  FILE* f = fopen(list.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(("<?xml version=\"1.0\"?>\n<clip version=\"5\">\n <tracks>\n" + track("a.mov") + track("b.mov") +
         " </tracks>\n</clip>\n").c_str(),
        f);
  ASSERT_EQ(fclose(f), 0);
  openReady(list);
  // Across the members' join both ways, into B pictures, the end.
  for (int32_t n : {5, 30, 27, 28, 52, 14, 3, 40, 29}) {
    SCOPED_TRACE(n);
    KVPreview_Seek(m_engine, n);
    expectDrawn(n);
  }
}

} // namespace
