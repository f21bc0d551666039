// Writing MOV and MP4 files through the library: ffprobe and ffmpeg read them
// without complaint, with the samples, codec tags, sizes, rates and picture
// atoms that were set, and the library reads them back.
#include "kvqt_test_util.h"
#include "videomd5.h"
#include "skips.h"

#include <map>

using namespace kvqttest;

namespace {

struct WriteRecipe {
  const char* name;
  int file_type;           // 2 QuickTime, 16 MP4
  const char* video;       // ffmpeg arguments making the source picture samples
  const char* video_tag;
  const char* sound;       // built-in codec name
  int bits;
  const char* sound_tag;
  const char* ext;
};

constexpr WriteRecipe kWrite[] = {
    {"mov_2vuy_twos", 2, "-c:v rawvideo -pix_fmt uyvy422", "2vuy", "twos", 16, "twos", "mov"},
    {"mov_v210_sowt", 2, "-c:v v210", "v210", "sowt", 16, "sowt", "mov"},
    {"mov_h264_in24", 2, "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p", "avc1", "in24", 24, "in24", "mov"},
    {"mov_h264_fl32", 2, "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p", "avc1", "fl32", 32, "fl32", "mov"},
    {"mov_2vuy_ima4", 2, "-c:v rawvideo -pix_fmt uyvy422", "2vuy", "ima4", 16, "ima4", "mov"},
    {"mp4_h264_sowt", 16, "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p", "avc1", "sowt", 16, "sowt", "mp4"},
    {"mp4_h264_twos", 16, "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p", "avc1", "twos", 16, "twos", "mp4"},
    {"mp4_v210_in24", 16, "-c:v v210", "v210", "in24", 24, "in24", "mp4"},
};

constexpr int kRate = 48000;
constexpr int kFrames = 10;

std::map<std::string, std::string> StreamFacts(const std::string& path, const char* stream)
{
  std::map<std::string, std::string> facts;
  for (const std::string& line :
       Lines(Shell(std::string("ffprobe -v error -select_streams ") + stream + " -show_streams '" + path + "'"))) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

std::vector<std::string> FrameMd5s(const std::string& path, const char* map)
{
  std::vector<std::string> out;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map " + map + " -c copy -f framemd5 -")))
    if (line[0] != '#') out.push_back(Trim(Split(line, ',')[5]));
  return out;
}

lkvqt_codec_info_t* VideoDescription(const char* tag)
{
  // A description of the caller's own (no module): samples are written as given.
  auto* info = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
  info->name = strdup(tag);
  info->type = LKVQT_CODEC_VIDEO;
  info->direction = LKVQT_DIRECTION_ENCODE;
  info->num_fourccs = 1;
  info->fourccs = static_cast<char**>(calloc(2, sizeof(char*)));
  info->fourccs[0] = strdup(tag);
  return info;
}

class Write : public ::testing::TestWithParam<WriteRecipe> {};

TEST_P(Write, FfmpegReadsWhatWasWritten)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  const WriteRecipe& r = GetParam();
  TempDir dir;
  std::string source = dir.File("source.mov"), out = dir.File(std::string("out.") + r.ext), error;
  ASSERT_TRUE(Make(std::string("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v ") + std::to_string(kFrames) +
                       " " + r.video,
                   source, &error))
      << error;
  std::string pcm = dir.File("tone.raw");
  Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000 -f lavfi -i sine=f=1000:r=48000 -filter_complex "
        "amerge,volume=0.8 -t 0.4 -f s16le '" + pcm + "'");
  std::vector<uint8_t> tone = ReadAll(pcm);
  ASSERT_FALSE(tone.empty());
  int64_t sound_frames = (int64_t)tone.size() / 4;

  // Source picture samples through the reader.
  kvquicktime_t* in = kvquicktime_open_read(source.c_str(), 1, 0, 0);
  ASSERT_NE(in, nullptr);
  std::vector<std::vector<uint8_t>> samples;
  for (int64_t n = 0; n < kvquicktime_video_length(in, 0); n++) {
    std::vector<uint8_t> s((size_t)kvquicktime_frame_size(in, n, 0));
    ASSERT_EQ(kvquicktime_read_frame(in, s.data(), 0), (int64_t)s.size());
    samples.push_back(s);
  }
  std::vector<uint8_t> avcc;
  uint32_t avcc_size = 0;
  if (uint8_t* a = kvquicktime_get_avcc(in, 0, &avcc_size)) avcc.assign(a + 8, a + avcc_size);

  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), r.file_type, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_codec_info_t* video = VideoDescription(r.video_tag);
  ASSERT_EQ(lkvqt_add_video_tracks(file, 1, 320, 240, 1, 25, video), 0);
  lkvqt_codec_info_free(video);
  if (!avcc.empty()) kvquicktime_set_avcc(file, 0, avcc.data(), (uint32_t)avcc.size());
  kvquicktime_colr_t colr = {0, 1, 1, 1, 0, 0};
  colr.colorParamType = r.file_type == 16 ? 0x6E636C78u : 0x6E636C63u;
  EXPECT_EQ(kvquicktime_set_colr(file, 0, &colr), 1);
  EXPECT_EQ(kvquicktime_set_fiel(file, 0, 2, 9), 1);
  EXPECT_EQ(kvquicktime_set_pasp_ratio(file, 0, 4, 3), 1);
  kvquicktime_clap_t clap = {320, 1, 240, 1, 0, 1, 0, 1};
  EXPECT_EQ(kvquicktime_set_clap(file, 0, &clap), 1);
  lkvqt_codec_info_t** sound = lkvqt_find_audio_codec(r.sound);
  ASSERT_NE(sound, nullptr);
  ASSERT_EQ(lkvqt_add_audio_track(file, 2, kRate, r.bits, sound[0]), 0);
  lkvqt_codec_info_list_free(sound);

  std::vector<int16_t> left((size_t)sound_frames), right((size_t)sound_frames);
  const int16_t* t = reinterpret_cast<const int16_t*>(tone.data());
  for (int64_t i = 0; i < sound_frames; i++) left[(size_t)i] = t[2 * i], right[(size_t)i] = t[2 * i + 1];
  int64_t per_frame = sound_frames / kFrames;
  for (int n = 0; n < kFrames; n++) {
    uint8_t dependency = (r.video_tag == std::string("avc1") && n % 10) ? 0 : 32;
    ASSERT_EQ(kvquicktime_write_frame(file, samples[(size_t)n].data(), (int64_t)samples[(size_t)n].size(), 0, dependency), 0);
    int64_t count = n + 1 == kFrames ? sound_frames - n * per_frame : per_frame;
    int16_t* channels[2] = {left.data() + n * per_frame, right.data() + n * per_frame};
    ASSERT_EQ(kvquicktime_encode_audio_track(file, channels, nullptr, nullptr, (long)count, 0), 0);
  }
  ASSERT_EQ(kvquicktime_close(file), 0);
  kvquicktime_close(in);

  // ffprobe and a full ffmpeg decode have nothing to say about the file.
  EXPECT_EQ(Shell("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>&1"), "");

  std::map<std::string, std::string> v = StreamFacts(out, "v:0");
  EXPECT_EQ(v["codec_tag_string"], r.video_tag);
  EXPECT_EQ(v["width"], "320");
  EXPECT_EQ(v["height"], "240");
  EXPECT_EQ(v["r_frame_rate"], "25/1");
  EXPECT_EQ(v["nb_frames"], std::to_string(kFrames));
  EXPECT_EQ(v["sample_aspect_ratio"], "4:3");
  EXPECT_EQ(v["color_primaries"], "bt709");
  EXPECT_EQ(v["field_order"], "tb");
  std::map<std::string, std::string> a = StreamFacts(out, "a:0");
  EXPECT_EQ(a["codec_tag_string"], r.sound_tag);
  EXPECT_EQ(a["sample_rate"], std::to_string(kRate));
  EXPECT_EQ(a["channels"], "2");

  // The picture samples are those written, byte for byte.
  std::vector<std::string> md5s = FrameMd5s(out, "0:v:0");
  ASSERT_EQ(md5s.size(), samples.size());
  for (size_t n = 0; n < samples.size(); n++) EXPECT_EQ(md5s[n], vmd5::Hex(samples[n].data(), samples[n].size()));

  // ffmpeg's decode of the sound is what was written (IMA4: what our decoder
  // makes of it, and close to the input).
  std::string decoded = dir.File("decoded.raw");
  const char* fmt = r.bits == 32 ? "f32le" : r.bits == 24 ? "s32le" : "s16le";
  Shell("ffmpeg -nostdin -v error -y -i '" + out + "' -map 0:a:0 -f " + fmt + " '" + decoded + "'");
  std::vector<uint8_t> got = ReadAll(decoded);
  if (r.bits == 32) {
    ASSERT_EQ(got.size(), (size_t)sound_frames * 8);
    const float* f = reinterpret_cast<const float*>(got.data());
    for (int64_t i = 0; i < sound_frames * 2; i++) ASSERT_EQ(f[i], (float)t[i] / 32767.0f) << "sample " << i;
  } else if (r.bits == 24) {
    // 16-bit input widened as v * 65537, stored in its top 24 bits.
    ASSERT_EQ(got.size(), (size_t)sound_frames * 8);
    const int32_t* w = reinterpret_cast<const int32_t*>(got.data());
    for (int64_t i = 0; i < sound_frames * 2; i++)
      ASSERT_EQ(w[i], (int32_t)(((uint32_t)(int32_t)t[i] * 65537u) & 0xFFFFFF00u)) << "sample " << i;
  } else if (std::string(r.sound) == "ima4") {
    ASSERT_GE(got.size(), tone.size());
    const int16_t* g = reinterpret_cast<const int16_t*>(got.data());
    for (int64_t i = 64; i < sound_frames * 2; i++) ASSERT_NEAR(g[i], t[i], 2048) << "sample " << i;
    kvquicktime_t* back = kvquicktime_open_read(out.c_str(), 1, 0, 0);
    ASSERT_NE(back, nullptr);
    std::vector<int16_t> ours((size_t)sound_frames * 2);
    ASSERT_EQ(kvquicktime_decode_audio_track(back, ours.data(), (long)sound_frames, 0), sound_frames);
    EXPECT_EQ(0, memcmp(ours.data(), g, ours.size() * 2));
    kvquicktime_close(back);
  } else {
    ASSERT_EQ(got.size(), tone.size());
    EXPECT_EQ(0, memcmp(got.data(), tone.data(), tone.size()));
  }

  // The library reads its own file back with the same samples and facts.
  kvquicktime_t* back = kvquicktime_open_read(out.c_str(), 1, 0, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(kvquicktime_video_length(back, 0), kFrames);
  EXPECT_EQ(kvquicktime_video_width(back, 0), 320);
  EXPECT_EQ(kvquicktime_sample_rate(back, 0), kRate);
  EXPECT_EQ(kvquicktime_track_channels(back, 0), 2);
  EXPECT_EQ(kvquicktime_audio_length(back, 0), sound_frames);
  kvquicktime_colr_t colr_back;
  ASSERT_EQ(kvquicktime_get_colr(back, 0, &colr_back), 1);
  EXPECT_EQ(colr_back.primaries, 1);
  int fields = 0, dominance = 0;
  EXPECT_EQ(kvquicktime_get_fiel(back, 0, &fields, &dominance), 1);
  EXPECT_EQ(fields, 2);
  EXPECT_EQ(dominance, 9);
  kvquicktime_clap_t clap_back;
  EXPECT_EQ(kvquicktime_get_clap(back, 0, &clap_back), 1);
  for (int64_t n = 0; n < kFrames; n++) {
    std::vector<uint8_t> s((size_t)kvquicktime_frame_size(back, n, 0));
    ASSERT_EQ(kvquicktime_read_frame(back, s.data(), 0), (int64_t)s.size());
    EXPECT_EQ(s, samples[(size_t)n]);
  }
  kvquicktime_close(back);

  if (HaveTool("mediainfo")) {
    std::string info = Shell("mediainfo '" + out + "'");
    EXPECT_NE(info.find("Color primaries"), std::string::npos) << info;
    EXPECT_NE(info.find("Interlaced"), std::string::npos) << info;
    // 320x240 pictures of 4:3 pixels show as 16:9.
    EXPECT_NE(info.find("Display aspect ratio                     : 16:9"), std::string::npos) << info;
  }
}

INSTANTIATE_TEST_SUITE_P(Recipes, Write, ::testing::ValuesIn(kWrite),
                         [](const ::testing::TestParamInfo<WriteRecipe>& info) { return std::string(info.param.name); });

// A write that fails (the disk is full) fails the close.
TEST(WriteFailure, FullDiskFailsTheClose)
{
  if (access("/dev/full", W_OK) != 0) LUMRIX_SKIP_NOT_APPLICABLE("no /dev/full");
  kvquicktime_t* file = kvquicktime_open_write("/dev/full", 16, 0);
  if (!file) SUCCEED() << "the open already failed";
  if (!file) return;
  lkvqt_codec_info_t** sound = lkvqt_find_audio_codec("twos");
  ASSERT_NE(sound, nullptr);
  lkvqt_add_audio_track(file, 1, 48000, 16, sound[0]);
  lkvqt_codec_info_list_free(sound);
  std::vector<int16_t> samples(48000, 1000);
  int16_t* channels[1] = {samples.data()};
  kvquicktime_encode_audio_track(file, channels, nullptr, nullptr, 48000, 0);
  EXPECT_EQ(kvquicktime_close(file), 1);
}

// The movie atom goes after the media: a closed file's moov follows its
// mdat, and the mdat's size covers every chunk.
TEST(WriteLayout, MoovFollowsTheMedia)
{
  TempDir dir;
  std::string out = dir.File("layout.mp4");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 16, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_codec_info_t** sound = lkvqt_find_audio_codec("sowt");
  ASSERT_EQ(lkvqt_add_audio_track(file, 1, 8000, 16, sound[0]), 0);
  lkvqt_codec_info_list_free(sound);
  std::vector<int16_t> samples(8000, 7);
  int16_t* channels[1] = {samples.data()};
  ASSERT_EQ(kvquicktime_encode_audio_track(file, channels, nullptr, nullptr, 8000, 0), 0);
  ASSERT_EQ(kvquicktime_close(file), 0);
  std::vector<uint8_t> bytes = ReadAll(out);
  ASSERT_GT(bytes.size(), 16000u + 40u);
  // ftyp (24 bytes), then mdat with a 64-bit size.
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "ftyp");
  EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 32), "mdat");
  uint64_t size = 0;
  for (int i = 0; i < 8; i++) size = size << 8 | bytes[32 + i];
  EXPECT_EQ(size, 16u + 16000u);
  EXPECT_EQ(std::string(bytes.begin() + 24 + 16016 + 4, bytes.begin() + 24 + 16016 + 8), "moov");
}

}  // namespace
