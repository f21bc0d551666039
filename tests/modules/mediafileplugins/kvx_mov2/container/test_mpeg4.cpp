// MPEG-4 visual helpers: a stream whose own headers are replaced by the
// video object layer header written here decodes as ffmpeg decodes the
// original; the intra test agrees with ffprobe's key flags.
#include "kvqt_movie_util.h"

#include <algorithm>

using namespace kvqttest;

namespace {

// The writer's header is judged by an independent decoder: it is put in front of ffmpeg's coded
// pictures, and the decoded frames must hash the same as those of the untouched stream. DecodedMd5
// reduces a decode to one hash per line, and error text lands in the same string because both
// outputs are merged. The key test is checked on hand-made bytes first, then on a whole movie
// against ffprobe's flags.
std::string DecodedMd5(const std::string& path)
{
  std::string out;
  for (const std::string& line : Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -f framemd5 - 2>&1")))
    if (line[0] != '#') out += Trim(Split(line, ',').back()) + "\n";
  return out;
}

TEST(Mpeg4, VolHeaderDecodes)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string path = dir.File("in.m4v"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 -bf 0 -f m4v", path, &error))
      << error;
  std::vector<uint8_t> bytes = ReadAll(path);
  // Everything before the first picture start code, 00 00 01 B6, is the source's own header and is
  // dropped. If no code is found the scan stops with vop + 4 past the end, which the assertion
  // below catches.
  size_t vop = 0;
  while (vop + 4 <= bytes.size() && !(bytes[vop] == 0 && bytes[vop + 1] == 0 && bytes[vop + 2] == 1 && bytes[vop + 3] == 0xB6))
    vop++;
  ASSERT_LT(vop + 4, bytes.size());
  uint8_t header[64];
  int n = lkvqt_mpeg4_write_vol_header(header, 176, 144, 25, 25.0);
  ASSERT_GT(n, 8);
  EXPECT_EQ(lkvqt_mpeg4_is_vol_header(header), 1);
  std::vector<uint8_t> ours(header, header + n);
  ours.insert(ours.end(), bytes.begin() + (long)vop, bytes.end());
  std::string replaced = dir.File("ours.m4v");
  WriteAll(replaced, ours);
  std::string reference = DecodedMd5(path);
  // Without this count, two decodes that both failed with no output would compare equal.
  EXPECT_EQ(std::count(reference.begin(), reference.end(), '\n'), 10);
  EXPECT_EQ(DecodedMd5(replaced), reference);
  // The edge cases: 720 x 576 at 25 is 154 bits (20 bytes, with the two
  // version-2 flags that end the layer); widths round to 16.
  EXPECT_EQ(lkvqt_mpeg4_write_vol_header(header, 720, 576, 25, 25.0), 20);
  // 721 must give the same bytes as 720, which is 45 x 16, so the width is not rounded up to 736.
  uint8_t a[64], b[64];
  int na = lkvqt_mpeg4_write_vol_header(a, 721, 576, 25, 25.0), nb = lkvqt_mpeg4_write_vol_header(b, 720, 576, 25, 25.0);
  EXPECT_EQ(std::vector<uint8_t>(a, a + na), std::vector<uint8_t>(b, b + nb));
  // The top two bits after the start code hold the coding type: 0x00 gives 0, an intra picture,
  // and 0x40 gives 1, a predicted one. With four bytes there is no type to read, and the answer is
  // 0.
  const uint8_t intra[] = {0, 0, 1, 0xB6, 0x00}, inter[] = {0, 0, 1, 0xB6, 0x40}, cut[] = {0, 0, 1, 0xB6};
  EXPECT_EQ(lkvqt_mpeg4_is_keyframe(intra, 5), 1);
  EXPECT_EQ(lkvqt_mpeg4_is_keyframe(inter, 5), 0);
  EXPECT_EQ(lkvqt_mpeg4_is_keyframe(cut, 4), 0);
}

TEST(Mpeg4, KeyframesAsFfprobe)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string path = dir.File("in.mov"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 24 -c:v mpeg4 -bf 0 -g 6", path, &error)) << error;
  // One line comes back per packet, starting with K for a key packet, so line i belongs to sample
  // i. With -g 6 the 24 frames hold both kinds.
  std::vector<std::string> flags =
      Lines(Shell("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path + "'"));
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(kvquicktime_video_length(file, 0), (int64_t)flags.size());
  for (size_t i = 0; i < flags.size(); i++) {
    std::vector<uint8_t> frame((size_t)kvquicktime_frame_size(file, (int64_t)i, 0));
    kvquicktime_set_video_position(file, (int64_t)i, 0);
    ASSERT_EQ(kvquicktime_read_frame(file, frame.data(), 0), (int64_t)frame.size());
    EXPECT_EQ(lkvqt_mpeg4_is_keyframe(frame.data(), (int)frame.size()), flags[i][0] == 'K' ? 1 : 0) << "frame " << i;
  }
  kvquicktime_close(file);
}

}  // namespace
