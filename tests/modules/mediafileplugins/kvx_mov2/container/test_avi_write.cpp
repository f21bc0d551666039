// AVI writing: plain AVI and OpenDML files written through the library read
// in ffprobe and ffmpeg with every frame, key flag and sound sample, and
// back in the library; limits the format cannot state fail the write.
#include "kvqt_movie_util.h"
#include "videomd5.h"

using namespace kvqttest;

namespace {

// ffmpeg encodes noise to MPEG-4, MakeSource keeps the packets with their key flags and the tools'
// view of them, and the parameterised test writes those packets with generated stereo sound in
// three AVI layouts. The closed file is judged by ffprobe and ffmpeg against the source's hashes
// and flags, then read back through the library. A second test writes too many RIFF chunks and
// looks for the failure in the result of close and in the log.
struct AviWrite {
  // Also the suffix of the gtest case name, so it must be unique and hold just letters, digits and
  // underscores.
  const char* name;
  bool odml;
  int riff_mib;   // 0: default
};
constexpr AviWrite kAviWrite[] = {
    {"plain", false, 0},
    {"odml_one_riff", true, 0},
    // 60 MPEG-4 frames of noise hold some 5.5 MiB: several RIFF chunks of
    // 1 MiB.
    {"odml_many_riffs", true, 1},
};

// The four vectors run in parallel by frame number. Frames and keys come through the library, md5s
// and flags from the tools, so the two views stay independent.
struct Source {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<bool> keys;
  std::vector<std::string> md5s;   // ffmpeg's framemd5 of the source packets
  std::vector<std::string> flags;  // ffprobe's packet flags
};

// Keeps the first character of the flags, K for a key frame and _ otherwise: K__ becomes K, and
// the other positions play no part.
std::vector<std::string> PacketFlags(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& line :
       Lines(Shell("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path + "'")))
    out.push_back(line.substr(0, 1));
  return out;
}

// Stream copy hashes the compressed packets, not decoded pictures, so equal lists mean the same
// packet bytes in the same order. The hash is the sixth comma-separated field; lines starting with
// # are framemd5's header.
std::vector<std::string> VideoMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
    if (line[0] != '#') out.push_back(Trim(Split(line, ',')[5]));
  return out;
}

// MPEG-4 packets made by ffmpeg (a key frame every fifth), read through the
// library's own AVI reader.
bool MakeSource(const TempDir& dir, Source* s)
{
  std::string path = dir.File("source.avi"), error;
  if (!Make("-f lavfi -i \"nullsrc=s=320x240:r=25,geq=lum='random(1)*255':cb=128:cr=128\" -frames:v 60 -c:v mpeg4 "
            "-q:v 1 -g 5",
            path, &error))
    return false;
  kvquicktime_t* in = kvquicktime_open(path.c_str(), 0);
  if (!in) return false;
  for (int64_t n = 0; n < kvquicktime_video_length(in, 0); n++) {
    std::vector<uint8_t> f((size_t)kvquicktime_frame_size(in, n, 0));
    // frame_size and is_keyframe take the frame number, but read_frame reads at the track's
    // position, which is therefore set first.
    kvquicktime_set_video_position(in, n, 0);
    kvquicktime_read_frame(in, f.data(), 0);
    s->frames.push_back(f);
    s->keys.push_back(kvquicktime_is_keyframe(in, n, 0) != 0);
  }
  kvquicktime_close(in);
  s->md5s = VideoMd5s(path);
  s->flags = PacketFlags(path);
  return !s->frames.empty();
}

class AviWriteTest : public ::testing::TestWithParam<AviWrite> {};

TEST_P(AviWriteTest, FfprobeReadsEveryFrame)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  const AviWrite& c = GetParam();
  TempDir dir;
  Source source;
  ASSERT_TRUE(MakeSource(dir, &source));
  const int frames = (int)source.frames.size();
  std::string path = dir.File("out.avi");
  // The three cases open with the same type; set_avi_odml makes the difference, and the type read
  // back below must show it.
  kvquicktime_t* file = kvquicktime_open_write(path.c_str(), KVQT_FILETYPE_AVI, 0);
  ASSERT_NE(file, nullptr);
  if (c.odml) kvquicktime_set_avi_odml(file, 1);
  if (c.riff_mib) kvquicktime_set_max_riff_size(file, c.riff_mib);
  lkvqt_codec_info_t* video = OwnVideoDescription("FMP4");
  ASSERT_EQ(lkvqt_add_video_tracks(file, 1, 320, 240, 1, 25, video), 0);
  lkvqt_codec_info_free(video);
  lkvqt_codec_info_t** sound = lkvqt_find_audio_codec("sowt");
  ASSERT_NE(sound, nullptr);
  ASSERT_EQ(lkvqt_add_audio_track(file, 2, 48000, 16, sound[0]), 0);
  lkvqt_codec_info_list_free(sound);
  kvquicktime_set_name(file, "AVI title");
  // One video frame's worth of sound: 48000 / 25 = 1920 samples per channel.
  std::vector<int16_t> left(1920), right(1920);
  std::vector<int16_t> all;
  for (int n = 0; n < frames; n++) {
    const std::vector<uint8_t>& f = source.frames[(size_t)n];
    ASSERT_EQ(kvquicktime_write_frame(file, f.data(), (int64_t)f.size(), 0, source.keys[(size_t)n] ? 32 : 0), 0);
    for (int i = 0; i < 1920; i++) {
      // The two ramps differ in slope and sign, so swapped channels would show. The cast wraps
      // them through the 16-bit range: sample 4681 gives 32767, and sample 4682 gives 32774,
      // stored as -32762.
      left[(size_t)i] = (int16_t)((n * 1920 + i) * 7);
      right[(size_t)i] = (int16_t)(-(n * 1920 + i) * 3);
      all.push_back(left[(size_t)i]);
      all.push_back(right[(size_t)i]);
    }
    int16_t* ch[2] = {left.data(), right.data()};
    ASSERT_EQ(kvquicktime_encode_audio_track(file, ch, nullptr, nullptr, 1920, 0), 0);
  }
  ASSERT_EQ(kvquicktime_close(file), 0);

  // Index warnings show at the warning level of ffprobe.
  EXPECT_EQ(Shell("ffprobe -v warning '" + path + "' 2>&1"), "");
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -i '" + path + "' -map 0 -f null - 2>&1"), "");
  EXPECT_EQ(VideoMd5s(path), source.md5s);
  EXPECT_EQ(PacketFlags(path), source.flags);
  std::string raw = dir.File("sound.raw");
  Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a -f s16le '" + raw + "'");
  std::vector<uint8_t> decoded = ReadAll(raw);
  ASSERT_EQ(decoded.size(), all.size() * 2);
  EXPECT_EQ(0, memcmp(decoded.data(), all.data(), decoded.size()));
  EXPECT_EQ(ProbeFacts(path, "-show_format")["TAG:title"], "AVI title");
  // The OpenDML file of many RIFF chunks holds them all.
  std::vector<uint8_t> bytes = ReadAll(path);
  size_t avix = 0;
  // AVIX is the form type of the RIFF chunks after the first, so four of them go with five chunks
  // in all. Writing the bound as i + 4 keeps the unsigned size from wrapping on a file shorter
  // than four bytes.
  for (size_t i = 0; i + 4 <= bytes.size(); i++) avix += memcmp(&bytes[i], "AVIX", 4) == 0;
  if (c.riff_mib) {
    EXPECT_GE(avix, 4u);
  }
  if (!c.odml) {
    EXPECT_EQ(avix, 0u);
  }

  // The library reads its own file back.
  kvquicktime_t* back = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(kvquicktime_get_filetype(back), c.odml ? KVQT_FILETYPE_AVI_ODML : KVQT_FILETYPE_AVI);
  ASSERT_EQ(kvquicktime_video_length(back, 0), frames);
  for (int n = 0; n < frames; n++) {
    std::vector<uint8_t> f((size_t)kvquicktime_frame_size(back, n, 0));
    kvquicktime_set_video_position(back, n, 0);
    ASSERT_EQ(kvquicktime_read_frame(back, f.data(), 0), (int64_t)f.size());
    EXPECT_EQ(f, source.frames[(size_t)n]) << "frame " << n;
    EXPECT_EQ(kvquicktime_is_keyframe(back, n, 0) != 0, source.keys[(size_t)n]) << "frame " << n;
  }
  EXPECT_STREQ(kvquicktime_get_name(back), "AVI title");
  std::vector<int16_t> ours(all.size());
  // The count is in samples per channel while the buffer is interleaved: 60 frames give 230400
  // values, which are 115200 samples.
  ASSERT_EQ(kvquicktime_decode_audio_track(back, ours.data(), (long)(all.size() / 2), 0), (long)(all.size() / 2));
  EXPECT_EQ(ours, all);
  kvquicktime_close(back);
}

INSTANTIATE_TEST_SUITE_P(AviWrite, AviWriteTest, ::testing::ValuesIn(kAviWrite),
                         [](const ::testing::TestParamInfo<AviWrite>& i) { return std::string(i.param.name); });

// More RIFF chunks than a stream's super index can name: the write fails
// with an error instead of overrunning the reserve.
TEST(AviWriteLimits, TooManyRiffs)
{
  TempDir dir;
  std::string path = dir.File("many.avi");
  std::vector<std::string> log;
  // The lambda captures nothing so that it converts to a plain function pointer. The log travels
  // through the data pointer and must outlive the file.
  auto sink = [](int32_t, const char* domain, const char* message, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::string(domain) + ": " + message);
  };
  kvquicktime_t* file = kvquicktime_open_write_with_log(path.c_str(), KVQT_FILETYPE_AVI, sink, &log, 0);
  ASSERT_NE(file, nullptr);
  kvquicktime_set_avi_odml(file, 1);
  kvquicktime_set_max_riff_size(file, 1);
  lkvqt_codec_info_t* video = OwnVideoDescription("2vuy");
  ASSERT_EQ(lkvqt_add_video_tracks(file, 1, 1024, 512, 1, 25, video), 0);
  lkvqt_codec_info_free(video);
  std::vector<uint8_t> frame = GreyFrame(1024, 512, 1);   // 1 MiB: one RIFF chunk each
  // 130 frames at one RIFF chunk each pass the limit of 126. The results of the single writes are
  // not checked; close has to report the failure.
  for (int n = 0; n < 130; n++) kvquicktime_write_frame(file, frame.data(), (int64_t)frame.size(), 0, 32);
  EXPECT_EQ(kvquicktime_close(file), 1);
  bool said = false;
  for (const std::string& line : log) said |= line == "avi_riff: More than 126 RIFF chunks for one stream's super index";
  EXPECT_TRUE(said);
}

}  // namespace
