// Frames gathered into chunks of several frames: the chunk table holds one
// entry per gathered chunk and every frame keeps its bytes.
#include "kvqt_test_util.h"
#include "videomd5.h"

using namespace kvqttest;

namespace {

// Ten flat-coloured frames are written with a gathering size of four, then the closed movie is
// checked twice: through the library's own reader and through ffmpeg's packet hashes. The second
// check matters because a writer and reader sharing one mistake would still agree with each other.
TEST(Gathering, FourFramesAChunk)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string out = dir.File("gathered.mov");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 2, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_codec_info_t* info = BareVideoDescription("2vuy");
  ASSERT_EQ(lkvqt_add_video_tracks(file, 1, 8, 8, 1, 25, info), 0);
  lkvqt_codec_info_free(info);
  kvquicktime_set_chunk_frames(file, 4, 0);
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < 10; n++) {
    // The fill value grows by 20 a frame, from 16 to 196, so two swapped frames cannot compare
    // equal.
    frames.emplace_back(8 * 8 * 2, (uint8_t)(16 + n * 20));
    ASSERT_EQ(kvquicktime_write_frame(file, frames.back().data(), (int64_t)frames.back().size(), 0, 32), 0);
  }
  ASSERT_EQ(kvquicktime_close(file), 0);

  file = kvquicktime_open(out.c_str(), 0);
  ASSERT_NE(file, nullptr);
  kvquicktime_trak_t* trak = kvquicktime_video_trak(file, 0);
  // Ten frames at four a chunk make 4 + 4 + 2, so the short last group needs its own entry.
  EXPECT_EQ(trak->mdia.minf.stbl.stco.total_entries, 3);
  ASSERT_EQ(kvquicktime_video_length(file, 0), 10);
  for (int n = 0; n < 10; n++) {
    std::vector<uint8_t> got(frames[(size_t)n].size());
    ASSERT_EQ(kvquicktime_read_frame(file, got.data(), 0), (int64_t)got.size());
    EXPECT_EQ(got, frames[(size_t)n]) << "frame " << n;
  }
  kvquicktime_close(file);
  std::vector<std::string> md5s;
  for (const std::string& line : Lines(Shell("ffmpeg -nostdin -v error -i '" + out + "' -map 0:v -c copy -f framemd5 -")))
    if (line[0] != '#') md5s.push_back(Trim(Split(line, ',')[5]));
  ASSERT_EQ(md5s.size(), 10u);
  for (int n = 0; n < 10; n++) EXPECT_EQ(md5s[(size_t)n], vmd5::Hex(frames[(size_t)n].data(), frames[(size_t)n].size()));
}

}  // namespace
