// Reading ffmpeg-made MOV and MP4 files through the library: every video
// sample's place, size, times and key flag against ffprobe's packet list,
// every sample's bytes against ffmpeg's framemd5, and decoded sound against
// ffmpeg's decode.
#include "kvqt_test_util.h"
#include "videomd5.h"

#include <map>

using namespace kvqttest;

namespace {

// ffmpeg makes a small movie for each recipe, and the library's view of it is compared with what
// ffprobe and ffmpeg report for the same file. Picture samples are compared one by one in file
// order, so entry n of the packet list, the hash list and the library's sample table must mean the
// same sample. Sound is checked in two ways: decoded samples against ffmpeg's decode in the same
// sample format, and compressed packets against its hashes. The recipe tables drive the
// parameterised tests, so a new row is a new test.
struct VideoRecipe {
  const char* name;
  const char* args;   // ffmpeg arguments before the output
  const char* ext;
  const char* tool;   // encoder that must exist
};

// 2 s of test pattern, with a sound track beside the picture in some.
constexpr VideoRecipe kVideo[] = {
    {"h264_bframes_mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", "mp4", "libx264"},
    {"h264_bframes_mov_sound",
     "-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=f=440:r=48000 -t 2 -c:v libx264 -bf 3 -g 15 "
     "-pix_fmt yuv420p -c:a pcm_s16le",
     "mov", "libx264"},
    {"hevc_mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p", "mp4", "libx265"},
    {"prores_mov", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v prores_ks", "mov", "prores_ks"},
    {"dnxhr_mov", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p", "mov", "dnxhd"},
    {"v210_mov", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 -c:v v210", "mov", "v210"},
    {"2vuy_mov", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 -c:v rawvideo -pix_fmt uyvy422", "mov", "rawvideo"},
    {"mpeg4_mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v mpeg4 -bf 1", "mp4", "mpeg4"},
    {"mjpeg_mov_sound", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=44100 -t 1 -c:v mjpeg -c:a pcm_s24le", "mov", "mjpeg"},
};

// The encoder list is fetched once and kept for later calls. The spaces around the name force a
// whole-word match: without them libx264 would also be found inside libx264rgb.
bool HaveEncoder(const char* name)
{
  static std::string list = Shell("ffmpeg -hide_banner -encoders 2>/dev/null");
  return list.find(std::string(" ") + name + " ") != std::string::npos;
}

// Composition offset of each sample, from the track's runs.
std::vector<int64_t> CompositionOffsets(kvquicktime_trak_t* trak, int64_t samples)
{
  // Offsets start at zero, which is also the answer for a track without a composition table.
  std::vector<int64_t> out((size_t)samples, 0);
  const kvquicktime_ctts_t& ctts = trak->mdia.minf.stbl.ctts;
  if (!trak->mdia.minf.stbl.has_ctts) return out;
  int64_t n = 0;
  // Each run is spread over its samples, so a run of 3 with offset 1024 fills three entries. The
  // test on n keeps a table that covers more samples than the track has from writing past the end.
  for (int32_t i = 0; i < ctts.total_entries; i++)
    for (int32_t k = 0; k < ctts.table[i].sample_count && n < samples; k++) out[(size_t)n++] = ctts.table[i].sample_offset;
  return out;
}

// The empty fixture only carries the recipe.
class VideoRead : public ::testing::TestWithParam<VideoRecipe> {};

TEST_P(VideoRead, SamplesEqualFfprobeAndFramemd5)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  const VideoRecipe& r = GetParam();
  // An encoder missing from this ffmpeg build skips the recipe, because no input can be made
  // without it.
  if (!HaveEncoder(r.tool)) GTEST_SKIP() << "ffmpeg has no " << r.tool;
  TempDir dir;
  std::string path = dir.File(std::string(r.name) + "." + r.ext), error;
  ASSERT_TRUE(Make(r.args, path, &error)) << error;

  // The columns arrive as pts, dts, duration, size, position and flags, and are used below by
  // index, f[0] to f[5].
  std::vector<std::string> packets = Lines(Shell("ffprobe -v error -select_streams v:0 -show_entries "
                                               "packet=pts,dts,duration,size,pos,flags -of csv=p=0 '" + path + "'"));
  std::vector<std::string> md5s;
  for (const std::string& line : Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -c copy -f framemd5 -")))
    if (line[0] != '#') md5s.push_back(Trim(Split(line, ',')[5]));
  ASSERT_FALSE(packets.empty());
  // Equal counts are required before the loop, which indexes both lists with the same n.
  ASSERT_EQ(packets.size(), md5s.size());

  kvquicktime_t* file = kvquicktime_open_read(path.c_str(), 1, 0, 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(kvquicktime_count_video_tracks(file), 1);
  int64_t frames = kvquicktime_video_length(file, 0);
  ASSERT_EQ(frames, (int64_t)packets.size());
  kvquicktime_trak_t* trak = kvquicktime_video_trak(file, 0);
  std::vector<int64_t> cts = CompositionOffsets(trak, frames);
  // ffprobe applies the edit list to its times, while the library's frame times start at the
  // media's own zero. With an edit offset of 1024, sample 0 at time 0 has to be compared as dts
  // -1024.
  int64_t shift = kvquicktime_get_video_edit_offset(file, 0);
  std::vector<uint8_t> buffer;
  // The position is set once, and each read moves on to the next sample. The lookups in the loop
  // take the sample number themselves, so the reads must stay in order, one per pass.
  kvquicktime_set_video_position(file, 0, 0);
  for (int64_t n = 0; n < frames; n++) {
    std::vector<std::string> f = Split(packets[(size_t)n], ',');
    ASSERT_GE(f.size(), 6u) << packets[(size_t)n];
    int64_t size = kvquicktime_frame_size(file, n, 0);
    int64_t dts = kvquicktime_frame_time(file, 0, n) - shift;
    // The last sample has no successor to measure against, so its duration is left unchecked.
    int64_t next = n + 1 < frames ? kvquicktime_frame_time(file, 0, n + 1) - shift : dts;
    EXPECT_EQ(std::to_string(dts + cts[(size_t)n]), f[0]) << "pts of sample " << n;
    EXPECT_EQ(std::to_string(dts), f[1]) << "dts of sample " << n;
    if (n + 1 < frames) {
      EXPECT_EQ(std::to_string(next - dts), f[2]) << "duration of sample " << n;
    }
    EXPECT_EQ(std::to_string(size), f[3]) << "size of sample " << n;
    int64_t offset = kvquicktime_sample_to_offset(file, trak, n);
    EXPECT_EQ(std::to_string(offset), f[4]) << "offset of sample " << n;
    // The flags field starts with K for a key packet and an underscore otherwise.
    EXPECT_EQ(kvquicktime_is_keyframe(file, n, 0) ? 'K' : '_', f[5][0]) << "key flag of sample " << n;
    buffer.assign((size_t)size, 0);
    ASSERT_EQ(kvquicktime_read_frame(file, buffer.data(), 0), size) << "sample " << n;
    EXPECT_EQ(vmd5::Hex(buffer.data(), buffer.size()), md5s[(size_t)n]) << "bytes of sample " << n;
  }
  EXPECT_EQ(kvquicktime_close(file), 0);
}

// The recipe name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Recipes, VideoRead, ::testing::ValuesIn(kVideo),
                         [](const ::testing::TestParamInfo<VideoRecipe>& info) { return std::string(info.param.name); });

// The format field has two uses: it is what the library must report for the track, and it selects
// the raw format that ffmpeg decodes to. A wrong value therefore fails at the format check before
// any samples are compared.
struct SoundRecipe {
  const char* name;
  const char* codec;    // ffmpeg encoder
  const char* fourcc;   // expected sample description format
  int format;           // expected sample format of the decode
  const char* ext;
};

// The decoded format is not always the stored one: 24-bit sound comes out as 32-bit integers, and
// ulaw, alaw and ima4 as 16-bit. The two in24 rows share a fourcc but differ in byte order, so the
// fourcc alone cannot tell the decoder how to read them.
constexpr SoundRecipe kSound[] = {
    {"twos", "pcm_s16be", "twos", LKVQT_SAMPLE_INT16, "mov"},
    {"sowt", "pcm_s16le", "sowt", LKVQT_SAMPLE_INT16, "mov"},
    {"in24_be", "pcm_s24be", "in24", LKVQT_SAMPLE_INT32, "mov"},
    {"in24_le", "pcm_s24le", "in24", LKVQT_SAMPLE_INT32, "mov"},
    {"in32", "pcm_s32be", "in32", LKVQT_SAMPLE_INT32, "mov"},
    {"fl32", "pcm_f32be", "fl32", LKVQT_SAMPLE_FLOAT, "mov"},
    {"fl64", "pcm_f64be", "fl64", LKVQT_SAMPLE_DOUBLE, "mov"},
    {"ulaw", "pcm_mulaw", "ulaw", LKVQT_SAMPLE_INT16, "mov"},
    {"alaw", "pcm_alaw", "alaw", LKVQT_SAMPLE_INT16, "mov"},
    {"raw8", "pcm_u8", "raw ", LKVQT_SAMPLE_UINT8, "mov"},
    {"ima4", "adpcm_ima_qt", "ima4", LKVQT_SAMPLE_INT16, "mov"},
};

// The names are the little-endian forms, so the byte comparison presumes a little-endian host. A
// format without a case here is treated as double.
const char* FfmpegFormat(int format)
{
  switch (format) {
    case LKVQT_SAMPLE_INT8: return "s8";
    case LKVQT_SAMPLE_UINT8: return "u8";
    case LKVQT_SAMPLE_INT16: return "s16le";
    case LKVQT_SAMPLE_INT32: return "s32le";
    case LKVQT_SAMPLE_FLOAT: return "f32le";
    default: return "f64le";
  }
}

class SoundRead : public ::testing::TestWithParam<SoundRecipe> {};

// The whole track is decoded in uneven steps and compared byte for byte, then a short stretch is
// decoded again after a seek.
TEST_P(SoundRead, DecodeEqualsFfmpeg)
{
  KVQT_NEED_TOOL("ffmpeg");
  const SoundRecipe& r = GetParam();
  TempDir dir;
  std::string path = dir.File(std::string(r.name) + "." + r.ext), error;
  // Stereo, two tones, 1.3 s at 44.1 kHz: several chunks and a short last one.
  ASSERT_TRUE(Make(std::string("-f lavfi -i sine=f=440:r=44100 -f lavfi -i sine=f=1000:r=44100 -filter_complex "
                               "amerge,volume=0.9 -t 1.3 -c:a ") + r.codec,
                   path, &error))
      << error;
  // ffmpeg writes headerless samples in the format the library should produce, so the two buffers
  // can be compared directly.
  std::vector<uint8_t> expected = [&] {
    std::string raw = dir.File("ref.raw");
    Shell(std::string("ffmpeg -nostdin -v error -y -i '") + path + "' -f " + FfmpegFormat(r.format) + " '" + raw + "'");
    return ReadAll(raw);
  }();
  ASSERT_FALSE(expected.empty());

  kvquicktime_t* file = kvquicktime_open_read(path.c_str(), 1, 0, 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(kvquicktime_count_audio_tracks(file), 1);
  EXPECT_EQ(kvquicktime_track_channels(file, 0), 2);
  EXPECT_EQ(kvquicktime_sample_rate(file, 0), 44100);
  EXPECT_EQ(std::string(kvquicktime_audio_stsd_table(file, 0)->format, 4), r.fourcc);
  ASSERT_EQ(kvquicktime_audio_sample_format(file, 0), r.format);
  // This is the size of one stereo frame, for example 2 x 2 = 4 bytes for 16-bit samples. The byte
  // offsets below are frame numbers times this value.
  int bytes = lkvqt_sample_format_bytes(r.format) * 2;
  int64_t frames = (int64_t)expected.size() / bytes;
  // The library may count more frames than ffmpeg decodes, but not fewer, since the loop asks for
  // all the frames in the reference.
  EXPECT_EQ(kvquicktime_audio_length(file, 0) >= frames, true);
  std::vector<uint8_t> got((size_t)frames * bytes + 4096 * bytes, 0);
  int64_t done = 0;
  // Odd-sized requests cross the chunk boundaries.
  while (done < frames) {
    // The first request is 1000 frames and the second 1000 + 1000 % 77 = 1076. The minimum makes
    // the last one stop exactly at the end of the reference.
    long want = (long)std::min<int64_t>(1000 + done % 77, frames - done);
    int n = kvquicktime_decode_audio_track(file, got.data() + done * bytes, want, 0);
    // Stopping on a short count also prevents an endless loop if the decoder returns 0.
    ASSERT_EQ(n, want) << "at frame " << done;
    done += n;
  }
  // The spare 4096 frames are cut off so that only decoded samples are compared.
  got.resize((size_t)frames * bytes);
  size_t mismatch = 0;
  while (mismatch < got.size() && got[mismatch] == expected[mismatch]) mismatch++;
  EXPECT_EQ(mismatch, got.size()) << "first difference at frame " << mismatch / bytes;
  // A seek back to frame 12345 decodes the same samples again (IMA4 starts
  // afresh from the block's header there, so it may differ by a few steps).
  kvquicktime_set_audio_position(file, 12345, 0);
  std::vector<uint8_t> again(100 * (size_t)bytes);
  ASSERT_EQ(kvquicktime_decode_audio_track(file, again.data(), 100, 0), 100);
  // An IMA4 block holds 64 samples, and 12345 is 192 x 64 + 57, so the seek lands inside a block.
  // The 200 values are 100 frames of two channels, each allowed to differ by 128.
  if (std::string(r.fourcc) == "ima4") {
    const int16_t* a = reinterpret_cast<const int16_t*>(again.data());
    const int16_t* e = reinterpret_cast<const int16_t*>(expected.data() + 12345 * bytes);
    for (int i = 0; i < 200; i++) EXPECT_NEAR(a[i], e[i], 128) << "sample " << i;
  } else {
    EXPECT_EQ(0, memcmp(again.data(), expected.data() + 12345 * bytes, again.size()));
  }
  EXPECT_EQ(kvquicktime_close(file), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SoundRead, ::testing::ValuesIn(kSound),
                         [](const ::testing::TestParamInfo<SoundRecipe>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Compressed sound read packet by packet, chunk by chunk: the packets are
// ffmpeg's, byte for byte, with their durations.
TEST(PacketRead, AacPacketsEqualFramemd5)
{
  // Both containers are tried because the decoder configuration may stand directly in the sample
  // description or inside its wave atom, and either place is accepted below.
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  for (const char* ext : {"mp4", "mov"}) {
    TempDir dir;
    std::string path = dir.File(std::string("aac.") + ext), error;
    ASSERT_TRUE(Make("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=48000 -t 1.5 -c:v mpeg4 -c:a aac",
                     path, &error))
        << error;
    std::vector<std::string> md5s, durations;
    for (const std::string& line :
         Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c copy -f framemd5 -")))
      if (line[0] != '#') md5s.push_back(Trim(Split(line, ',')[5]));
    for (const std::string& line : Lines(Shell("ffprobe -v error -select_streams a:0 -show_entries packet=duration "
                                               "-of csv=p=0 '" + path + "'")))
      durations.push_back(Trim(Split(line, ',')[0]));
    ASSERT_FALSE(md5s.empty());
    kvquicktime_t* file = kvquicktime_open_read(path.c_str(), 1, 0, 0);
    ASSERT_NE(file, nullptr);
    kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(file, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->format, 4), "mp4a");
    EXPECT_EQ(t->has_esds || t->wave.has_esds, 1);
    // The reader gets the addresses of the buffer and its capacity, so one buffer serves all the
    // packets. It belongs to the caller, which frees it at the end.
    uint8_t* buffer = nullptr;
    int32_t capacity = 0;
    size_t n = 0;
    // The number of chunks is not asked for: a chunk with no packets ends the loop. k restarts in
    // each chunk while n runs on, because ffmpeg's lists are flat.
    for (int64_t chunk = 0;; chunk++) {
      int32_t chunk_duration = 0;
      int64_t packets = kvquicktime_audio_chunk_samples(file, 0, chunk, &chunk_duration);
      if (packets == 0) break;
      for (int k = 0; k < packets; k++, n++) {
        int32_t duration = 0;
        int32_t size = kvquicktime_read_audio_packet(file, 0, chunk, k, &buffer, &capacity, &duration);
        ASSERT_GT(size, 0) << ext << " chunk " << chunk << " packet " << k;
        ASSERT_LT(n, md5s.size());
        EXPECT_EQ(vmd5::Hex(buffer, (size_t)size), md5s[n]) << ext << " packet " << n;
        // The last packet's duration is not compared, and the test also keeps the index inside the
        // list.
        if (n + 1 < durations.size()) {
          EXPECT_EQ(std::to_string(duration), durations[n]) << ext << " packet " << n;
        }
      }
    }
    // This catches packets missing at the end, which the comparisons inside the loop would not
    // notice.
    EXPECT_EQ(n, md5s.size()) << ext;
    // Past the last chunk there is nothing to read.
    int32_t duration = 0;
    // 1.5 s at 48 kHz is about 70 packets of 1024 samples, so chunk 1048576 is far past the end.
    EXPECT_EQ(kvquicktime_read_audio_packet(file, 0, 1 << 20, 0, &buffer, &capacity, &duration), 0);
    free(buffer);
    kvquicktime_close(file);
  }
}

}  // namespace
