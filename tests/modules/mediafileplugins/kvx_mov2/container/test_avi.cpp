// AVI reading: ffmpeg's AVI files give the packets, key flags and sound
// ffmpeg reads;
// INFO texts fill the movie texts; damaged files fail cleanly.
#include "kvqt_movie_util.h"
#include "videomd5.h"

using namespace kvqttest;

namespace {

// One row of the read test: the ffmpeg options that make the file, and the form in which its sound
// is expected back. The sound member names the raw format ffmpeg decodes to and sample_format the
// library's own; both must describe the same byte layout, since the results are compared with
// memcmp.
struct AviCase {
  const char* name;
  const char* args;
  const char* sound;   // ffmpeg raw format of the sound, or null
  int sample_format;
};
// The 24-bit sound is compared as 32-bit samples and the mu-law sound as 16-bit ones, the forms
// the library is expected to decode them to. The MPEG-4 rows switch B-frames off with -bf 0, so
// stored order and display order agree.
constexpr AviCase kAvi[] = {
    {"mpeg4_s16", "-c:v mpeg4 -g 7 -bf 0 -c:a pcm_s16le", "s16le", LKVQT_SAMPLE_INT16},
    {"mjpeg_u8", "-c:v mjpeg -c:a pcm_u8", "u8", LKVQT_SAMPLE_UINT8},
    {"mjpeg_s24", "-c:v mjpeg -c:a pcm_s24le", "s32le", LKVQT_SAMPLE_INT32},
    {"mpeg4_mulaw", "-c:v mpeg4 -g 5 -bf 0 -c:a pcm_mulaw -ac 1", "s16le", LKVQT_SAMPLE_INT16},
};

struct Packet {
  std::string md5;
  bool key;
};

// Gets the reference from two tool runs. With -c copy, framemd5 hashes the stored packets without
// decoding them, and the sixth comma-separated field is the hash; the flags of ffprobe come one
// line a packet and start with K for a key frame. The two lists are paired by position, and a
// packet without a flags line stays marked as not key.
std::vector<Packet> FfmpegVideoPackets(const std::string& path)
{
  std::vector<Packet> out;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
    if (line[0] != '#') out.push_back({Trim(Split(line, ',')[5]), false});
  std::vector<std::string> flags =
      Lines(Shell("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path + "'"));
  for (size_t i = 0; i < out.size() && i < flags.size(); i++) out[i].key = flags[i][0] == 'K';
  return out;
}

// Returns void because the ASSERT macros leave the function with a plain return. The fixed numbers
// for size and rate match the testsrc options of the calling test, so both must change together.
void ExpectSameAsFfmpeg(const std::string& path, const AviCase& c, int expected_type)
{
  std::vector<Packet> packets = FfmpegVideoPackets(path);
  ASSERT_FALSE(packets.empty());
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(kvquicktime_get_filetype(file), expected_type);
  ASSERT_EQ(kvquicktime_count_video_tracks(file), 1);
  EXPECT_EQ(kvquicktime_video_width(file, 0), 96);
  EXPECT_EQ(kvquicktime_video_height(file, 0), 64);
  EXPECT_NEAR(kvquicktime_frame_rate(file, 0), 25.0, 1e-9);
  ASSERT_EQ(kvquicktime_video_length(file, 0), (int64_t)packets.size());
  for (size_t n = 0; n < packets.size(); n++) {
    std::vector<uint8_t> frame((size_t)kvquicktime_frame_size(file, (int64_t)n, 0));
    kvquicktime_set_video_position(file, (int64_t)n, 0);
    ASSERT_EQ(kvquicktime_read_frame(file, frame.data(), 0), (int64_t)frame.size());
    EXPECT_EQ(vmd5::Hex(frame.data(), frame.size()), packets[n].md5) << "frame " << n;
    EXPECT_EQ(kvquicktime_is_keyframe(file, (int64_t)n, 0) != 0, packets[n].key) << "frame " << n;
  }
  ASSERT_EQ(kvquicktime_count_audio_tracks(file), 1);
  ASSERT_EQ(kvquicktime_audio_sample_format(file, 0), c.sample_format);
  std::string raw = path + ".raw";
  // The raw sound is written beside the input, so the caller's temporary folder takes it away too.
  Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a -f " + c.sound + " '" + raw + "'");
  std::vector<uint8_t> expected = ReadAll(raw);
  int channels = kvquicktime_track_channels(file, 0);
  int bytes = lkvqt_sample_format_bytes(c.sample_format) * channels;
  // Length in frames, one sample of each channel: mono 16-bit sound has 2 bytes a frame, so 2000
  // bytes are 1000 frames.
  int64_t frames = (int64_t)expected.size() / bytes;
  ASSERT_GT(frames, 0);
  EXPECT_EQ(kvquicktime_audio_length(file, 0), frames);
  std::vector<uint8_t> got((size_t)(frames + 4096) * bytes);
  int64_t done = 0;
  while (done < frames) {
    // The request size changes from call to call, so reads begin and end at shifting places in the
    // stored sound: 700 frames at 0, then 700 + 700 % 91 = 763, then 707 at frame 1463. The cap at
    // the frames left lets the check below demand the full count even for the last read.
    long want = (long)std::min<int64_t>(700 + done % 91, frames - done);
    int n = kvquicktime_decode_audio_track(file, got.data() + done * bytes, want, 0);
    ASSERT_EQ(n, want) << "at frame " << done;
    done += n;
  }
  EXPECT_EQ(0, memcmp(got.data(), expected.data(), expected.size()));
  kvquicktime_close(file);
}

class AviRead : public ::testing::TestWithParam<AviCase> {};

TEST_P(AviRead, PacketsAndSoundEqualFfmpeg)
{
  KVQT_NEED_TOOL("ffmpeg");
  const AviCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("in.avi"), error;
  // 1.2 seconds at 25 frames a second are 30 pictures, more than the key frame distances of 7 and
  // 5 in the MPEG-4 rows, so the key flag check meets both kinds of frame there.
  ASSERT_TRUE(Make(std::string("-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=f=500:r=44100 -t 1.2 ") +
                       c.args,
                   path, &error))
      << error;
  // ffmpeg writes its OpenDML indexes only past the first RIFF: a short
  // file has the legacy index alone.
  ExpectSameAsFfmpeg(path, c, KVQT_FILETYPE_AVI);
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Avi, AviRead, ::testing::ValuesIn(kAvi),
                         [](const ::testing::TestParamInfo<AviCase>& i) { return std::string(i.param.name); });

TEST(Avi, InfoTexts)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string path = dir.File("info.avi"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=96x64:rate=25 -t 0.2 -c:v mjpeg -metadata title='Ein Titel' "
                   "-metadata artist='Jörg' -metadata comment='odd' -metadata copyright='(c) 2026' -metadata genre=Rock",
                   path, &error))
      << error;
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  std::map<std::string, std::string> tags = ProbeFacts(path, "-show_format");
  // The title is compared with ffprobe and with the literal: a tag that ffprobe does not report
  // reads as an empty string from the map, and the literal rules out that both are empty.
  EXPECT_STREQ(kvquicktime_get_name(file), tags["TAG:title"].c_str());
  EXPECT_STREQ(kvquicktime_get_name(file), "Ein Titel");
  EXPECT_STREQ(kvquicktime_get_artist(file), tags["TAG:artist"].c_str());
  EXPECT_STREQ(kvquicktime_get_comment(file), "odd");
  EXPECT_STREQ(kvquicktime_get_copyright(file), "(c) 2026");
  EXPECT_STREQ(kvquicktime_get_genre(file), "Rock");
  kvquicktime_close(file);
}

// Damaged AVI files: cut at many places, sizes and counts made huge, index
// offsets sent outside the file. Each opens as null or reads only what is
// there; nothing reads outside a buffer (the sanitizer run checks that).
TEST(Avi, DamagedFiles)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string path = dir.File("in.avi"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=32x24:rate=25 -f lavfi -i sine=r=8000 -t 0.4 -c:v mjpeg -c:a pcm_s16le",
                   path, &error))
      << error;
  const std::vector<uint8_t> original = ReadAll(path);
  std::string bad = dir.File("bad.avi");
  // Writes one damaged variant and reads it through. No result is checked, as failing to open and
  // reading less are both allowed; the limits on frame count and frame size keep a huge claimed
  // value from costing time or memory.
  auto exercise = [&](const std::vector<uint8_t>& bytes) {
    WriteAll(bad, bytes);
    kvquicktime_t* file = kvquicktime_open(bad.c_str(), 0);
    if (!file) return;
    for (int64_t n = 0; n < kvquicktime_video_length(file, 0) && n < 64; n++) {
      int64_t size = kvquicktime_frame_size(file, n, 0);
      if (size <= 0 || size > (1 << 22)) continue;
      std::vector<uint8_t> frame((size_t)size);
      kvquicktime_set_video_position(file, n, 0);
      kvquicktime_read_frame(file, frame.data(), 0);
    }
    // 8192 values of 16 bits are 16384 bytes, enough for the 2048 frames asked for below in stereo
    // with samples of up to 4 bytes. This is why more than two channels are not decoded.
    std::vector<int16_t> sound(4096 * 2);
    if (kvquicktime_count_audio_tracks(file) && kvquicktime_track_channels(file, 0) > 0 &&
        kvquicktime_track_channels(file, 0) <= 2)
      kvquicktime_decode_audio_track(file, sound.data(), 2048, 0);
    kvquicktime_close(file);
  };
  // Starts after the 12 bytes of the RIFF header and steps by a 97th of the file, at least one
  // byte: 9700 bytes are cut at 12, 112, 212 and so on, 97 cuts in all.
  for (size_t cut = 12; cut < original.size(); cut += std::max<size_t>(original.size() / 97, 1))
    exercise(std::vector<uint8_t>(original.begin(), original.begin() + (long)cut));
  for (const char* tag : {"LIST", "strh", "strf", "indx", "ix00", "ix01", "idx1", "movi", "avih"}) {
    // The search goes byte by byte without following the chunk structure, so it finds a tag at any
    // depth, and also where the same four bytes stand in an index entry or in sample data. A tag
    // the file lacks adds no case.
    for (size_t i = 0; i + 8 <= original.size(); i++) {
      if (memcmp(&original[i], tag, 4) != 0) continue;
      for (uint32_t value : {0xFFFFFFF0u, 0x7FFFFFFFu, 3u}) {
        std::vector<uint8_t> bytes = original;
        // Overwrites the size after the tag, low byte first as RIFF stores it: 0x7FFFFFFF becomes
        // FF FF FF 7F. The value 3 tests the other end, a chunk too short for its own fields.
        for (int k = 0; k < 4; k++) bytes[i + 4 + k] = (uint8_t)(value >> (8 * k));
        exercise(bytes);
        // The counts and offsets inside the chunk too.
        if (i + 40 <= bytes.size()) {
          // Starting again from the original restores the size field, so only the 32 bytes after
          // the chunk header are damaged and the reader gets as far as those fields.
          bytes = original;
          for (size_t k = 8; k < 40; k++) bytes[i + k] = 0xFF;
          exercise(bytes);
        }
      }
    }
  }
}

}  // namespace
