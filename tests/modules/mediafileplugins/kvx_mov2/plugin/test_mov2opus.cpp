// Opus sound tracks written through the host from 16-bit PCM: ffprobe reads
// them without complaint, ffmpeg's decode of the file equals the tones given
// within the codec's own loss, starts on the first sample given (the
// pre-skip of 'dOps' and the edit) and ends after the last one. AAC tracks
// given a second of sound in one write keep all of it.
#include <cmath>

#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using m2t::facts;
using m2t::quoted;
using m2t::uyvyRecord;

constexpr uint32_t kPerFrame = 1920;  // samples a picture at 25 fps, 48 kHz

struct OpusCase {
  const char* name;
  const char* ext;
  uint32_t type;     // file type created
  int channels;
  uint32_t rate;     // of the samples given
  uint32_t perCall;  // samples a write
  uint32_t typeFlags;
  const char* handler = "Opus";
  const char* codec = "opus";  // ffprobe's name of the tracks' coding
};

const OpusCase kOpusCases[] = {
    {"stereo_mp4", "mp4", 197, 2, 48000, kPerFrame, 0},
    {"stereo_mov", "mov", 164, 2, 48000, kPerFrame, 0},
    // Two pairs: two stereo tracks; one second given in a single write.
    {"quad_mp4_one_write", "mp4", 197, 4, 48000, 48000, 0},
    // One track a channel.
    {"mono_tracks_mp4", "mp4", 197, 2, 48000, kPerFrame, 0x10000},
    // 44.1 kHz sound resampled to the 48 kHz of the track.
    {"stereo_44k_mp4", "mp4", 197, 2, 44100, 1764, 0},
    {"aac_mov_one_write", "mov", 164, 2, 48000, 48000, 0, "aac ", "aac"},
    {"aac_quad_mp4_one_write", "mp4", 197, 4, 48000, 48000, 0, "aac ", "aac"},
};

void PrintTo(const OpusCase& c, std::ostream* os) { *os << c.name; }

// Channel c's tone at sample i of rate r.
double toneOf(int c, double i, double r) { return 0.5 * std::sin(2 * M_PI * (330.0 + 110.0 * c) * i / r); }

class Mov2Opus : public ::testing::TestWithParam<OpusCase> {};

TEST_P(Mov2Opus, DecodesToTheTonesGiven)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const OpusCase& c = GetParam();
  pt::TempDir dir;
  const std::string out = dir.file(std::string(c.name) + "." + c.ext);
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, c.type);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = uyvyRecord(64, 32);
  XJQAUDIO a{};
  a.wfx.formatTag = 1;
  a.wfx.channels = uint16_t(c.channels);
  a.wfx.samplesPerSec = c.rate;
  a.wfx.bitsPerSample = 16;
  a.wfx.blockAlign = uint16_t(2 * c.channels);
  a.wfx.avgBytesPerSec = c.rate * a.wfx.blockAlign;
  a.audioTypeFlags = c.typeFlags;
  memcpy(&a.fccHandler, c.handler, 4);
  // Channel-assignment bytes (in the record's rectangle): front left and
  // right, then centre and LFE.
  const uint8_t assign[16] = {1, 2, 3, 4};
  memcpy(&a.frame, assign, sizeof assign);
  const uint32_t mask = (1u << c.channels) - 1;
  ASSERT_EQ(mfSetFileInfo(&h, 1 | mask << 16, nullptr, &v, &a, nullptr), 0u);
  pt::Frame picture(64 * 32 * 2);
  memset(picture->data, 0x80, 64 * 32 * 2);
  const uint32_t total = c.rate;  // one second
  for (uint32_t f = 0; f < 25; ++f) {
    picture->length = 64 * 32 * 2;
    ASSERT_EQ(mfWriteFrame(&h, f, 1, 1, MF_READ_VIDEO, picture.get(), nullptr), 0u) << f;
  }
  for (uint32_t at = 0; at < total; at += c.perCall) {
    const uint32_t n = std::min(c.perCall, total - at);
    pt::RawFrame s(n * uint32_t(c.channels) * 2);
    for (uint32_t i = 0; i < n; ++i)
      for (int ch = 0; ch < c.channels; ++ch) {
        const int16_t v16 = int16_t(std::lround(toneOf(ch, at + i, c.rate) * 32767));
        memcpy(&s.buf[(size_t(i) * size_t(c.channels) + size_t(ch)) * 2], &v16, 2);
      }
    ASSERT_EQ(mfWriteFrame(&h, at, n, mask, MF_READ_AUDIO, s.get(), nullptr), 0u) << at;
  }
  ASSERT_EQ(mfClose(&h), 0u);

  EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(out) + " 2>&1"), "");
  const int perTrack = c.typeFlags == 0x10000 ? 1 : 2;
  const int tracks = c.channels / perTrack;
  std::string want;
  for (int t = 0; t < tracks; ++t) want += std::string(c.codec) + ",48000," + std::to_string(perTrack) + "\n";
  EXPECT_EQ(facts(out, "a", "stream=codec_name,sample_rate,channels"), want);
  // The coding's own set-up names the channels.
  std::string layouts;
  for (int t = 0; t < tracks; ++t) layouts += perTrack == 2 ? "stereo\n" : "mono\n";
  EXPECT_EQ(facts(out, "a", "stream=channel_layout"), layouts);
  for (int t = 0; t < tracks; ++t) {
    // Packets of 20 ms: as many as the samples and the pre-skip need.
    const std::string packets = facts(out, "a:" + std::to_string(t), "packet=duration");
    const size_t count = m2t::lines(packets).size();
    std::vector<uint8_t> pcm;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(out) + " -map 0:a:" + std::to_string(t) +
                          " -f s16le -ar 48000 -",
                      &pcm),
              0);
    const size_t got = pcm.size() / (2 * size_t(perTrack));
    // ffmpeg drops the pre-skip and keeps the padding after the last sample.
    ASSERT_GE(got, 48000u) << "track " << t;
    if (!strcmp(c.codec, "opus")) {
      EXPECT_LT(got, 48000u + 960 + 400) << "track " << t;
      EXPECT_GT(count * 960, got) << "track " << t;
      EXPECT_LE(count * 960 - got, 400u) << "track " << t << ": the pre-skip is the encoder's look-ahead";
    } else {
      EXPECT_LT(got, 48000u + 3 * 1024) << "track " << t;
    }
    // The signal against the error, from the start (no shift), over the
    // whole second.
    for (int side = 0; side < perTrack; ++side) {
      const int ch = t * perTrack + side;
      double sig = 0, err = 0;
      for (uint32_t i = 0; i < 48000; ++i) {
        int16_t s16 = 0;
        memcpy(&s16, &pcm[(size_t(i) * size_t(perTrack) + size_t(side)) * 2], 2);
        const double ref = toneOf(ch, i, 48000) * 32767;
        sig += ref * ref;
        err += (s16 - ref) * (s16 - ref);
      }
      const double snr = 10 * std::log10(sig / std::max(err, 1.0));
      EXPECT_GT(snr, 20.0) << "track " << t << " channel " << side;
    }
  }
  // Read back through the host (the FFmpeg bridge reads them, the first
  // sound track): the first pair's tones from the first sample on.
  if (perTrack != 2) return;
  pt::OpenedFile f(out);
  ASSERT_NE(f.h, nullptr);
  for (int pair = 0; pair < 1; ++pair) {
    double sig = 0, err = 0;
    for (uint32_t at = 0; at + kPerFrame <= 48000; at += kPerFrame) {
      pt::RawFrame r(kPerFrame * 4);
      ASSERT_EQ(mfReadFrame(&f.h, at, kPerFrame, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u) << at;
      ASSERT_EQ(r.rec.length, kPerFrame * 4);
      for (uint32_t i = 0; i < kPerFrame * 2; ++i) {
        int16_t s16 = 0;
        memcpy(&s16, &r.buf[size_t(i) * 2], 2);
        const double ref = toneOf(pair * 2 + int(i & 1), at + i / 2, 48000) * 32767;
        sig += ref * ref;
        err += (s16 - ref) * (s16 - ref);
      }
    }
    EXPECT_GT(10 * std::log10(sig / std::max(err, 1.0)), 20.0) << "pair " << pair;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Opus, ::testing::ValuesIn(kOpusCases),
                         [](const ::testing::TestParamInfo<OpusCase>& i) { return std::string(i.param.name); });

// The length the host reports for Opus files, and the samples it hands out
// to the end, are ffmpeg's decoded sample count (the pre-skip is not part
// of it): ffmpeg's own MP4 files, and this plug-in's copies of PCM movies
// asked for as Opus (mfcopy -a Opus).
struct OpusLengthCase {
  const char* name;
  const char* make;  // ffmpeg's options making the file, "" a copy of a PCM movie
  const char* ext;
  uint32_t type;     // of the copy
  int channels;
};

const OpusLengthCase kOpusLengths[] = {
    {"ffmpeg_stereo_mp4", "-c:a libopus -ac 2", "mp4", 0, 2},
    {"ffmpeg_mono_mp4", "-c:a libopus -ac 1", "mp4", 0, 1},
    {"copy_stereo_mp4", "", "mp4", 197, 2},
    {"copy_stereo_mov", "", "mov", 164, 2},
};

void PrintTo(const OpusLengthCase& c, std::ostream* os) { *os << c.name; }

class Mov2OpusLength : public ::testing::TestWithParam<OpusLengthCase> {};

TEST_P(Mov2OpusLength, TheHostCountsFfmpegsDecodedSamples)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const OpusLengthCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(std::string(c.name) + "." + c.ext);
  const std::string input = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000:duration=1.3 -t 1.3 -c:v libx264 -preset ultrafast ";
  if (*c.make) {
    ASSERT_EQ(pt::run(input + c.make + " -y " + quoted(file)), 0);
  } else {
    const std::string src = dir.file("pcm.mov");
    ASSERT_EQ(pt::run(input + "-c:a pcm_s16le -ac " + std::to_string(c.channels) + " -y " + quoted(src)), 0);
    ASSERT_EQ(pt::run(m2t::toolPath("mfcopy") + " -a Opus " + quoted(src) + " " + quoted(file) + " " +
                      std::to_string(c.type)),
              0);
  }
  ASSERT_EQ(facts(file, "a", "stream=codec_name"), "opus\n");
  // ffmpeg's decoded samples at the file's rate (48 kHz: Opus decodes at it).
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:0 -f s16le -", &pcm), 0);
  const uint32_t decoded = uint32_t(pcm.size() / (2 * size_t(c.channels)));
  ASSERT_GT(decoded, 60000u);

  MFHANDLE h = mfOpen(file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&h, 3, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(aud.length, decoded);
  // Read to the end in picture-sized steps: the samples handed out are as many.
  uint32_t read = 0;
  for (uint32_t at = 0; at < decoded + 4 * kPerFrame; at += kPerFrame) {
    pt::RawFrame r(kPerFrame * 4);
    const uint32_t e = mfReadFrame(&h, at, kPerFrame, 3, MF_READ_AUDIO, r.get(), nullptr);
    if (e != 0 || r.rec.length == 0) break;
    read += r.rec.length / 4;
    if (r.rec.length < kPerFrame * 4) break;
  }
  EXPECT_EQ(read, decoded);
  mfClose(&h);
}

INSTANTIATE_TEST_SUITE_P(Files, Mov2OpusLength, ::testing::ValuesIn(kOpusLengths),
                         [](const ::testing::TestParamInfo<OpusLengthCase>& i) { return std::string(i.param.name); });

} // namespace
