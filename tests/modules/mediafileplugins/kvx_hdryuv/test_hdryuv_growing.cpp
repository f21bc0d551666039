// A raw picture file read while another program still records it: the
// descriptor says so, the length is provisional, a frame not yet written
// answers "not yet" (never old bytes), frames appended later read, and the
// finished descriptor gives the real length.
#include "plugin_test_util.h"

namespace {

std::string descriptor(uint32_t frames, bool recording)
{
  return "% Color Format\nYUV422\n% Image Size (NbRows,NbCols)\n120 160\n% Number of Image\n" +
         std::to_string(frames) + "\n% Frame per second\n25\n% Video Name\nclip.yuv\n% Is Recording\n" +
         (recording ? "1" : "0") + "\n";
}

TEST(HdrYuvGrowing, AFileBeingRecordedReadsAsItGrows)
{
  pt::TempDir dir;
  const size_t frame = 160 * 120 * 2;
  std::vector<uint8_t> frames(frame * 10);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = uint8_t(i * 13 + i / frame);
  const std::string video = dir.file("clip.yuv"), khdr = dir.file("clip.khdr");
  ASSERT_TRUE(pt::writeFile(video, frames.data(), frame * 5));
  ASSERT_TRUE(pt::writeFile(khdr, descriptor(0, true)));

  pt::OpenedFile f(video);
  ASSERT_NE(f.h, nullptr);
  EXPECT_GE(f.vid.length, 10u);  // provisional
  std::vector<uint8_t> got;
  ASSERT_EQ(f.read(4, &got), 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), frames.begin() + ptrdiff_t(4 * frame)));
  EXPECT_EQ(f.read(7, &got), 0x80u);
  // A reference into the recording says it is still being recorded.
  auto referenceFlags = [&f](uint32_t n) {
    DFRAME ref;
    memset(&ref, 0, sizeof ref);
    ref.version = DFRAME_VERSION;
    return mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr) == 0 ? ref.flags : 0u;
  };
  EXPECT_EQ(referenceFlags(2), 0x10000005u);

  // The recorder writes five more frames.
  FILE* out = fopen(video.c_str(), "ab");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(fwrite(frames.data() + 5 * frame, 1, 5 * frame, out), 5 * frame);
  fclose(out);
  ASSERT_EQ(f.read(7, &got), 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), frames.begin() + ptrdiff_t(7 * frame)));

  // It finishes: the descriptor gives the count, and so does the host.
  ASSERT_TRUE(pt::writeFile(khdr, descriptor(10, false)));
  XJQVIDEO vid{};
  XJQSYSTEM sys{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, &sys, &vid, nullptr, nullptr), 0u);
  EXPECT_EQ(vid.length, 10u);
  EXPECT_EQ(sys.totalFrames, 10u);
  EXPECT_EQ(referenceFlags(2), 0x10000001u);
  ASSERT_EQ(f.read(9, &got), 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), frames.begin() + ptrdiff_t(9 * frame)));
}

// Asked twice in a row, the file's information is given both times.
TEST(HdrYuvGrowing, InformationIsGivenEveryTimeItIsAsked)
{
  pt::TempDir dir;
  std::vector<uint8_t> frames(160 * 120 * 2 * 3, 0x80);
  ASSERT_TRUE(pt::writeFile(dir.file("clip.yuv"), frames.data(), frames.size()));
  ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"), descriptor(3, false)));
  pt::OpenedFile f(dir.file("clip.yuv"));
  ASSERT_NE(f.h, nullptr);
  for (int i = 0; i < 3; ++i) {
    XJQVIDEO vid{};
    EXPECT_EQ(mfGetFileInfo(&f.h, 1, nullptr, &vid, nullptr, nullptr), 0u);
    EXPECT_EQ(vid.length, 3u);
  }
}

} // namespace
