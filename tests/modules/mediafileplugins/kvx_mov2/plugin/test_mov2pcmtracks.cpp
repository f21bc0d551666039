// PCM sound tracks of written movies: 32-bit sound stays 32-bit (in32, its
// byte order by the movie), sample-exact against ffmpeg's decode and when
// read back here; the channel layout ffprobe reports comes from the
// record's channel-assignment bytes (deep stereo sound: left and right
// without them); AudioSampleChunkSize below one unit of the frame rate
// leaves the chunk size as it was.
#include <algorithm>

#include "kvcfg.h"
#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using m2t::facts;
using m2t::quoted;
using m2t::toolPath;
using m2t::uyvyRecord;

MFHANDLE createMovie(const std::string& path, uint32_t type)
{
  return mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, type);
}

// ---------------------------------------------------------------------------
// 32-bit sound copied through mfcopy.

struct WideCase {
  const char* name;
  const char* video;  // ffmpeg video options of the source
  const char* ext;
  const char* codec;  // ffmpeg's name of the copy's sound
};

const WideCase kWideCases[] = {
    {"v210_mov", "-c:v v210", "mov", "pcm_s32le"},
    {"prores_mov", "-c:v prores_ks -profile:v 2", "mov", "pcm_s32be"},
    {"v210_avi", "-c:v v210", "avi", "pcm_s32le"},
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class Mov2WideSound : public ::testing::TestWithParam<WideCase> {
protected:
  static void SetUpTestSuite() { s_dir = new pt::TempDir; }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  // The source of one kind of video, made once: 1 s of two tones at full
  // 32-bit precision (every low byte in use).
  static std::string source(const WideCase& c)
  {
    const std::string file = s_dir->file(std::string("src_") + c.name + ".mov");
    if (access(file.c_str(), F_OK) != 0 &&
        pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                "'sine=frequency=440:sample_rate=48000:duration=1' -filter_complex "
                "'[1:a]aformat=sample_fmts=dbl,volume=0.93,pan=stereo|c0=c0|c1=-0.61*c0[a]' -map 0:v -map '[a]' -t 1 " +
                std::string(c.video) + " -c:a pcm_s32le -y " + quoted(file)) != 0)
      return "";
    return file;
  }
  static pt::TempDir* s_dir;
};

pt::TempDir* Mov2WideSound::s_dir = nullptr;

TEST_P(Mov2WideSound, CopiedSampleExact)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const WideCase& c = GetParam();
  const std::string src = source(c);
  ASSERT_FALSE(src.empty());
  const std::string dst = s_dir->file(std::string("copy_") + c.name + "." + c.ext);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + " 164"), 0);
  EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(dst) + " 2>&1"), "");
  EXPECT_EQ(facts(dst, "a:0", "stream=codec_name,bits_per_sample"), std::string(c.codec) + ",32\n");
  std::vector<uint8_t> want, got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:a:0 -f s32le -", &want), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(dst) + " -map 0:a:0 -f s32le -", &got), 0);
  ASSERT_EQ(want.size(), 48000u * 8);
  size_t lowBytes = 0;
  for (size_t i = 0; i < want.size(); i += 4) lowBytes += want[i] != 0;
  ASSERT_GT(lowBytes, want.size() / 8) << "the source has no 32-bit detail";
  EXPECT_TRUE(got == want) << got.size() << " against " << want.size() << " bytes";
  // Read back here: 32-bit pairs equal to the source's (AVI files are the
  // FFmpeg bridge's to read).
  if (!strcmp(c.ext, "avi")) return;
  pt::OpenedFile f(dst);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr);
  EXPECT_EQ(aud.wfx.bitsPerSample, 32u);
  EXPECT_EQ(aud.wfx.channels, 2u);
  for (uint32_t at : {0u, 1919u, 20000u, 48000u - 1920u}) {
    pt::RawFrame r(1920 * 8);
    ASSERT_EQ(mfReadFrame(&f.h, at, 1920, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << at;
    ASSERT_EQ(r.rec.length, 1920u * 8);
    EXPECT_EQ(memcmp(r.buf.data(), want.data() + size_t(at) * 8, 1920 * 8), 0) << "at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2WideSound, ::testing::ValuesIn(kWideCases),
                         [](const ::testing::TestParamInfo<WideCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Movies written here through the host, one second of 25 pictures and
// 48 kHz sound.

struct Written {
  int channels = 2;
  int bits = 24;
  uint32_t typeFlags = 0;   // output type of the record
  uint8_t assign[16] = {};  // channel-assignment bytes
};

// Channel c of sample i: a tone of its own, in the top bits of 32 (all of
// them for 32-bit sound).
int32_t sampleOf(int c, uint32_t i, int bits = 24)
{
  const int32_t v = int32_t(std::lround(std::sin(double(i) * (0.02 + 0.01 * c)) * 0.8 * 2147483647.0));
  return bits == 32 ? v : bits == 16 ? int32_t(uint32_t(v) & 0xFFFF0000u) : int32_t(uint32_t(v) & 0xFFFFFF00u);
}

uint32_t writeMovie(const std::string& out, const Written& w)
{
  MFHANDLE h = createMovie(out, 164);
  if (!h) return 1;
  XJQVIDEO v = uyvyRecord(64, 32);
  XJQAUDIO a{};
  a.wfx.formatTag = 1;
  a.wfx.channels = uint16_t(w.channels);
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = uint16_t(w.bits);
  a.wfx.blockAlign = uint16_t(w.channels * (w.bits == 16 ? 2 : 4));
  a.wfx.avgBytesPerSec = 48000u * a.wfx.blockAlign;
  a.audioTypeFlags = w.typeFlags;
  // The rectangle that sound does not use holds the assignment bytes.
  memcpy(&a.frame, w.assign, sizeof w.assign);
  const uint32_t mask = w.channels >= 32 ? 0xFFFFFFFFu : (1u << w.channels) - 1;
  uint32_t r = mfSetFileInfo(&h, 1 | mask << 16, nullptr, &v, &a, nullptr);
  pt::Frame picture(64 * 32 * 2);
  memset(picture->data, 0x80, 64 * 32 * 2);
  const uint32_t bytes = w.bits == 16 ? 2 : 4;
  for (uint32_t f = 0; f < 25 && r == 0; ++f) {
    picture->length = 64 * 32 * 2;
    r = mfWriteFrame(&h, f, 1, 1, MF_READ_VIDEO, picture.get(), nullptr);
    pt::RawFrame s(1920 * uint32_t(w.channels) * bytes);
    for (uint32_t i = 0; i < 1920; ++i)
      for (int c = 0; c < w.channels; ++c) {
        const int32_t v32 = sampleOf(c, f * 1920 + i, w.bits);
        if (bytes == 2) {
          const int16_t v16 = int16_t(v32 >> 16);
          memcpy(&s.buf[(size_t(i) * size_t(w.channels) + size_t(c)) * 2], &v16, 2);
        } else {
          memcpy(&s.buf[(size_t(i) * size_t(w.channels) + size_t(c)) * 4], &v32, 4);
        }
      }
    if (r == 0) r = mfWriteFrame(&h, f * 1920, 1920, mask, MF_READ_AUDIO, s.get(), nullptr);
  }
  const uint32_t closed = mfClose(&h);
  return r ? r : closed;
}

struct LayoutCase {
  const char* name;
  Written w;
  const char* layouts;  // ffprobe's channel_layout of every sound track
};

const LayoutCase kLayouts[] = {
    {"stereo24_unassigned", {2, 24, 0, {}}, "stereo\n"},
    {"stereo24_assigned", {2, 24, 0, {1, 2}}, "stereo\n"},
    {"stereo16_assigned", {2, 16, 0, {1, 2}}, "stereo\n"},
    // Stereo as two tracks of one channel: left, then right.
    {"stereo24_mono_tracks", {2, 24, 0x10000, {}}, "1 channels (FL)\n1 channels (FR)\n"},
    // One channel alone says nothing of its place.
    {"mono24", {1, 24, 0, {}}, "unknown\n"},
    // A first byte of 255: the bytes go as they are, the first naming no
    // channel.
    {"stereo24_raw_codes", {2, 24, 0, {255, 2}}, "unknown\n"},
    {"quad24_mono_tracks_assigned", {4, 24, 0x10000, {3, 4, 35, 36}},
     "mono\n1 channels (LFE)\n1 channels (SL)\n1 channels (SR)\n"},
    {"fivepointone_block", {6, 24, 0x7F0000, {1, 2, 3, 4, 33, 34}}, "5.1\n"},
    {"fivepointone_block16", {6, 16, 0x7F0000, {1, 2, 3, 4, 33, 34}}, "5.1\n"},
    {"fivepointone_pairs", {6, 24, 0x20000, {1, 2, 3, 4, 33, 34}},
     "stereo\n2 channels (FC+LFE)\n2 channels (BL+BR)\n"},
    // The mapping's aliases: 42 is a centre, 37 a second LFE; 35/36 side.
    {"sides_and_aliases_block", {6, 24, 0x7F0000, {1, 2, 42, 37, 35, 36}}, "5.1(side)\n"},
    {"sevenpointone_block", {8, 24, 0x7F0000, {1, 2, 3, 4, 33, 34, 35, 36}}, "7.1\n"},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Mov2ChannelLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Mov2ChannelLayout, FfprobeNamesTheLayout)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const LayoutCase& c = GetParam();
  pt::TempDir dir;
  const std::string out = dir.file(std::string(c.name) + ".mov");
  ASSERT_EQ(writeMovie(out, c.w), 0u);
  EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(out) + " 2>&1"), "");
  EXPECT_EQ(facts(out, "a", "stream=channel_layout"), c.layouts);
  // The samples stay where they were given.
  std::vector<uint8_t> got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(out) + " -map 0:a:0 -f s32le -", &got), 0);
  const int first = c.w.typeFlags == 0x7F0000 ? c.w.channels : c.w.typeFlags == 0x10000 ? 1 : std::min(c.w.channels, 2);
  ASSERT_EQ(got.size(), 48000u * 4 * size_t(first));
  for (uint32_t i = 0; i < 48000; i += 997)
    for (int ch = 0; ch < first; ++ch) {
      int32_t v = 0;
      memcpy(&v, &got[(size_t(i) * size_t(first) + size_t(ch)) * 4], 4);
      const int32_t want = sampleOf(ch, i, c.w.bits);
      ASSERT_EQ(v, want) << "sample " << i << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2ChannelLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The sample code by depth and byte order: the output type's 0x800000 asks
// for big-endian samples; 32-bit sound is 'in32' either way, little-endian
// with its 'enda'.

struct CodeCase {
  const char* name;
  int bits;
  uint32_t typeFlags;
  const char* facts;  // ffprobe's codec_name,codec_tag_string,bits_per_sample
};

const CodeCase kCodes[] = {
    {"s16_little", 16, 0, "pcm_s16le,sowt,16\n"},
    {"s16_big", 16, 0x800000, "pcm_s16be,twos,16\n"},
    {"s24_little", 24, 0, "pcm_s24le,in24,24\n"},
    {"s24_big", 24, 0x800000, "pcm_s24be,in24,24\n"},
    {"s32_little", 32, 0, "pcm_s32le,in32,32\n"},
    {"s32_big", 32, 0x800000, "pcm_s32be,in32,32\n"},
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class Mov2SampleCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(Mov2SampleCode, DepthAndOrderAsAsked)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const CodeCase& c = GetParam();
  pt::TempDir dir;
  const std::string out = dir.file(std::string(c.name) + ".mov");
  Written w;
  w.bits = c.bits;
  w.typeFlags = c.typeFlags;
  ASSERT_EQ(writeMovie(out, w), 0u);
  EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(out) + " 2>&1"), "");
  EXPECT_EQ(facts(out, "a:0", "stream=codec_name,codec_tag_string,bits_per_sample"), c.facts);
  std::vector<uint8_t> got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(out) + " -map 0:a:0 -f s32le -", &got), 0);
  ASSERT_EQ(got.size(), 48000u * 8);
  for (uint32_t i = 0; i < 48000; ++i)
    for (int ch = 0; ch < 2; ++ch) {
      int32_t v = 0;
      memcpy(&v, &got[(size_t(i) * 2 + size_t(ch)) * 4], 4);
      ASSERT_EQ(v, sampleOf(ch, i, c.bits)) << "sample " << i << " channel " << ch;
    }
  // Read back here the same.
  pt::OpenedFile f(out);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr);
  EXPECT_EQ(aud.wfx.bitsPerSample, uint32_t(c.bits));
  const uint32_t unit = c.bits == 16 ? 2 : 4;
  pt::RawFrame r(1920 * 2 * unit);
  ASSERT_EQ(mfReadFrame(&f.h, 4000, 1920, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
  ASSERT_EQ(r.rec.length, 1920u * 2 * unit);
  for (uint32_t i = 0; i < 1920 * 2; ++i) {
    int32_t v = 0;
    if (unit == 2) {
      int16_t v16 = 0;
      memcpy(&v16, &r.buf[size_t(i) * 2], 2);
      v = int32_t(uint32_t(uint16_t(v16)) << 16);
    } else {
      memcpy(&v, &r.buf[size_t(i) * 4], 4);
    }
    ASSERT_EQ(v, sampleOf(int(i & 1), 4000 + i / 2, c.bits)) << "sample " << 4000 + i / 2;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2SampleCode, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// AudioSampleChunkSize.

// Samples per chunk of the first run of the sound track's 'stsc' (the
// sound track follows the picture track).
uint32_t soundSamplesPerChunk(const std::vector<uint8_t>& b)
{
  const auto find = [&](const char* tag, size_t from) {
    for (size_t i = from; i + 4 <= b.size(); ++i)
      if (!memcmp(&b[i], tag, 4)) return i;
    return b.size();
  };
  const size_t soun = find("soun", 0);
  const size_t stsc = find("stsc", soun);
  if (stsc + 20 > b.size()) return 0;
  const uint8_t* p = &b[stsc + 16];  // version/flags, count, first chunk
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(Mov2ChunkSize, SettingRoundedToTheRateOrKept)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const char* key = "Brantor\\PlugIns\\QTMovie";
  // At 25 fps the unit is 9600 samples: 10000 rounds down to it, 20000 to
  // 19200; 9000 (below one unit) keeps what the movie had (8008 at first).
  const struct {
    uint32_t setting;
    uint32_t chunk;
  } kCases[] = {{10000, 9600}, {20000, 19200}, {9000, 8008}};
  for (const auto& k : kCases) {
    uint32_t value = k.setting;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, key, "AudioSampleChunkSize", &value, 1), 0);
    const std::string out = dir.file("chunk" + std::to_string(k.setting) + ".mov");
    Written w;
    const uint32_t r = writeMovie(out, w);
    kvCFGDeleteValue(KV_CFG_SHARED, key, "AudioSampleChunkSize");
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(out) + " 2>&1"), "");
    EXPECT_EQ(soundSamplesPerChunk(pt::readFile(out)), k.chunk) << "setting " << k.setting;
  }
}

} // namespace
