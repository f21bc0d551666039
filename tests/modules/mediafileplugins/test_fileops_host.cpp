// The host's file operations on a YUV4MPEG2 clip made by ffmpeg, through the
// mf* calls: the copy decodes as the original does, the open handle reads
// on after a rename and a move, a copy onto the clip itself is refused and
// the clip stays whole, and a delete removes it.
#include "kvresult.h"
#include "plugin_test_util.h"

namespace {

TEST(HostFileOps, CopyRenameMoveDeleteAClipOpenThroughTheHost)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  pt::TempDir dir;
  const std::string clip = dir.file("clip.y4m");
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -pix_fmt yuv422p '" + clip + "'"),
            0);
  const std::string md5 = pt::runText("ffmpeg -v error -i '" + clip + "' -f framemd5 -");
  ASSERT_NE(md5.find("0,          4,"), std::string::npos) << md5;
  auto md5Of = [](const std::string& p) { return pt::runText("ffmpeg -v error -i '" + p + "' -f framemd5 -"); };
  std::vector<uint8_t> frame3;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + clip + "' -vf 'select=eq(n\\,3)' -f rawvideo -pix_fmt uyvy422 -", &frame3), 0);

  MFHANDLE h = mfOpen(clip.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  auto readsFrame3 = [&] {
    pt::Frame f(64 * 48 * 2 + 4096);
    if (mfReadFrameUnc(&h, 3, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0) != 0) return false;
    return f->length == frame3.size() && memcmp(f->data, frame3.data(), frame3.size()) == 0;
  };
  ASSERT_TRUE(readsFrame3());

  ASSERT_EQ(mkdir(dir.file("copies").c_str(), 0755), 0);
  ASSERT_EQ(mfCopy(&h, dir.file("copies").c_str(), 0), 0u);
  EXPECT_EQ(md5Of(dir.file("copies/clip.y4m")), md5);
  // Onto itself, by any name, even with the replace flag: refused, whole.
  EXPECT_EQ(mfCopy(&h, clip.c_str(), MF_FILEOP_REPLACE), KVERR_MF_CANNOT_OPEN);
  EXPECT_EQ(mfCopy(&h, dir.file("copies/../clip.y4m").c_str(), MF_FILEOP_REPLACE), KVERR_MF_CANNOT_OPEN);
  EXPECT_EQ(md5Of(clip), md5);

  ASSERT_EQ(mfRename(&h, "take1.y4m", 0), 0u);
  EXPECT_EQ(md5Of(dir.file("take1.y4m")), md5);
  EXPECT_TRUE(readsFrame3());
  ASSERT_EQ(mkdir(dir.file("archive").c_str(), 0755), 0);
  ASSERT_EQ(mfMove(&h, dir.file("archive").c_str(), 0), 0u);
  EXPECT_EQ(md5Of(dir.file("archive/take1.y4m")), md5);
  EXPECT_TRUE(readsFrame3());
  // The object answers its new name.
  ASSERT_NE(mfGetObject(&h), nullptr);
  EXPECT_EQ(std::string(mfGetObject(&h)->fileName()), dir.file("archive/take1.y4m"));

  ASSERT_EQ(mfDelete(&h, 0), 0u);
  struct stat st;
  EXPECT_NE(stat(dir.file("archive/take1.y4m").c_str(), &st), 0);
  EXPECT_EQ(mfClose(&h), 0u);
  // Operations on a handle that is not open fail cleanly.
  EXPECT_EQ(mfDelete(&h, 0), 0xFFFFFFFFu);
}

} // namespace
