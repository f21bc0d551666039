// The per-frame consumer of an exported track: mono deliveries interleaved
// into pairs and written with each frame, and the deliveries it refuses;
// the export file's records for rasters and formats it cannot write.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "AMAMediaFile.h"
#include "SampleFrames.h"
#include "plugin_test_util.h"
#include "stderrcapture.h"

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

constexpr int kW = 320, kH = 240, kFrames = 10;
constexpr uint32_t kSamples = 1920;

// Packed 24-bit little-endian sample of channel ch at i.
uint32_t sample24(int ch, uint32_t i) { return ((i + 7) * 2654435761u ^ uint32_t(ch + 1) * 977u) & 0xFFFFFFu; }

std::vector<int32_t> decodeChannel(const std::string& file, int channel, const pt::TempDir& dir)
{
  const std::string pcm = dir.file("ch" + std::to_string(channel) + ".s32");
  // Every channel of every track, merged in order.
  if (pt::run("ffmpeg -nostdin -v error -i " + quoted(file) +
              " -filter_complex amerge=inputs=$(ffprobe -v error -select_streams a -show_entries stream=index -of "
              "csv=p=0 " + quoted(file) + " | wc -l) -f s32le -y " + quoted(pcm) + " 2>/dev/null") != 0 &&
      pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:0 -f s32le -y " + quoted(pcm)) != 0)
    return {};
  const int channels = atoi(pt::runText("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " +
                                        quoted(file) + " | paste -sd+ | bc").c_str());
  std::ifstream in(pcm, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int32_t> out;
  if (channels <= channel) return out;
  for (size_t at = size_t(channel) * 4; at + 4 <= b.size(); at += size_t(channels) * 4) {
    int32_t v;
    memcpy(&v, &b[at], 4);
    out.push_back(v);
  }
  return out;
}

TEST(AmaSampleFrames, ThreeMonoChannelsArriveWholeTheThirdPairedWithSilence)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string base = dir.file("three");
  AMA::AMAMediaFile file;
  ASSERT_EQ(file.OpenOutput(base.c_str(), 8, 0, 6, 3, 48000, 1, 24, kFrames, kFrames * kSamples, 0, 0, 0, kH, kW, true),
            0u);
  AMA::SampleFrames frames;
  frames.setFile(&file);
  std::vector<uint8_t> picture(size_t(kW) * kH * 4, 0x80), mono(kSamples * 3);
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_EQ(frames.consume(false, uint32_t(n), AMA::SampleFrames::kSampleBuffer, picture.data(), picture.size()), 0u);
    for (int ch = 0; ch < 3; ++ch) {
      for (uint32_t i = 0; i < kSamples; ++i) {
        const uint32_t v = sample24(ch, uint32_t(n) * kSamples + i);
        mono[3 * i] = uint8_t(v), mono[3 * i + 1] = uint8_t(v >> 8), mono[3 * i + 2] = uint8_t(v >> 16);
      }
      ASSERT_EQ(frames.consume(true, uint32_t(n), AMA::SampleFrames::kSampleBuffer, mono.data(), mono.size()), 0u);
    }
    ASSERT_EQ(frames.flush(), 0u);
  }
  frames.releaseFile();
  ASSERT_EQ(file.CloseOutput(), 0u);
  const std::string mov = base + ".mov";
  // The movie keeps its sound in pairs: the third channel's partner, when
  // stored, is silence.
  const int stored = atoi(pt::runText("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " +
                                      quoted(mov) + " | paste -sd+ | bc").c_str());
  ASSERT_TRUE(stored == 3 || stored == 4) << stored;
  if (stored == 4) {
    const std::vector<int32_t> partner = decodeChannel(mov, 3, dir);
    ASSERT_EQ(partner.size(), size_t(kFrames) * kSamples);
    EXPECT_EQ(std::count(partner.begin(), partner.end(), 0), long(partner.size()));
  }
  for (int ch = 0; ch < 3; ++ch) {
    const std::vector<int32_t> got = decodeChannel(mov, ch, dir);
    ASSERT_EQ(got.size(), size_t(kFrames) * kSamples) << "channel " << ch;
    size_t bad = 0;
    for (uint32_t i = 0; i < got.size(); ++i) bad += got[i] != int32_t(sample24(ch, i) << 8);
    EXPECT_EQ(bad, 0u) << "channel " << ch;
  }
}

// Each delivery that cannot be taken gets its own answer and leaves the
// frame as it was.
TEST(AmaSampleFrames, RefusedDeliveriesAnswerClearly)
{
  pt::TempDir dir;
  AMA::SampleFrames orphan;
  uint8_t byte = 0;
  EXPECT_EQ(orphan.consume(false, 0, AMA::SampleFrames::kSampleBuffer, &byte, 1), AMA::kNotOpen);
  EXPECT_EQ(orphan.flush(), AMA::kNotOpen);

  AMA::AMAMediaFile silent;
  ASSERT_EQ(silent.OpenOutput(dir.file("silent").c_str(), 8, 0, 6, 0, 48000, 1, 16, 1, 0, 0, 0, 0, kH, kW, true), 0u);
  AMA::SampleFrames frames;
  frames.setFile(&silent);
  // A flush before anything came writes nothing.
  EXPECT_EQ(frames.flush(), 0u);
  std::vector<uint8_t> big(size_t(AMA::SampleFrames::kMinPictureBytes) + 1, 1), mono(600, 2);
  EXPECT_EQ(frames.consume(false, 0, AMA::SampleFrames::kSampleBuffer, big.data(), big.size()), AMA::kInvalidArg);
  EXPECT_EQ(frames.consume(false, 0, 2, big.data(), 16), AMA::kWrongBufferKind);
  EXPECT_EQ(frames.consume(true, 0, AMA::SampleFrames::kSampleBuffer, mono.data(), mono.size()), AMA::kInvalidArg);
  EXPECT_EQ(frames.deliveries(), 0u);
  frames.releaseFile();
  EXPECT_EQ(silent.CloseOutput(), 0u);

  AMA::AMAMediaFile stereo;
  ASSERT_EQ(stereo.OpenOutput(dir.file("stereo").c_str(), 8, 0, 6, 2, 48000, 1, 16, 1, 1920, 0, 0, 0, kH, kW, true),
            0u);
  AMA::SampleFrames two;
  two.setFile(&stereo);
  std::vector<uint8_t> huge(AMA::SampleFrames::kPairBytes / 2 + 4, 3);
  // 80001 16-bit samples do not fit a pair frame; a third channel is not in the file.
  EXPECT_EQ(two.consume(true, 0, AMA::SampleFrames::kSampleBuffer, huge.data(), huge.size()), AMA::kInvalidArg);
  EXPECT_EQ(two.consume(true, 0, AMA::SampleFrames::kSampleBuffer, mono.data(), mono.size()), 0u);
  EXPECT_EQ(two.consume(true, 0, AMA::SampleFrames::kSampleBuffer, mono.data(), mono.size()), 0u);
  EXPECT_EQ(two.consume(true, 0, AMA::SampleFrames::kSampleBuffer, mono.data(), mono.size()), AMA::kInvalidArg);
  EXPECT_EQ(two.deliveries(), 2u);
  two.releaseFile();
}

struct RecordCase {
  const char* name;
  int format, size, rate;
  int32_t width, height;  // for size index 0
  bool progressive;
  int32_t fileWidth, fileHeight;
  uint32_t bytesPerLine, framePeriod, flags, conversion;
};

// The records follow the raster and rate opened, whatever the writer.
const RecordCase kRecords[] = {
    {"uhd4096_60", 3, 1, 1, 0, 0, true, 4096, 2160, 8192, 16666, 0, 0},
    {"v210_1920", 9, 6, 6, 0, 0, true, 1920, 1080, 5120, 40000, 0, 0},
    {"v210_1280", 9, 8, 3, 0, 0, true, 1280, 720, 3456, 20000, 0, 0},
    {"own_interlaced", 8, 0, 5, 1000, 500, false, 1000, 500, 2000, 33366, 0x100, 0},
    {"p2_1080_25", 11, 6, 6, 0, 0, true, 1440, 1080, 2880, 40000, 0, 0xFFFFFFFFu},
    {"p2_1080_2997", 11, 6, 5, 0, 0, true, 1280, 1080, 2560, 33366, 0, 0xFFFFFFFFu},
    {"p2_720", 11, 8, 3, 0, 0, true, 960, 720, 1920, 20000, 0, 0xFFFFFFFFu},
};

class AmaRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(AmaRecords, FollowTheRasterAndRate)
{
  const RecordCase& c = GetParam();
  pt::TempDir dir;
  AMA::AMAMediaFile f;
  lumrixtest::StderrCapture err;
  const uint32_t r = f.OpenOutput(dir.file(c.name).c_str(), c.format, c.size, c.rate, 8, 48000, 1, 24, 10, 19200, 25,
                                  30, 2, c.height, c.width, c.progressive);
  const std::string text = err.text();
  EXPECT_EQ(f.fileVideo().bmi.width, c.fileWidth);
  EXPECT_EQ(f.fileVideo().bmi.height, c.fileHeight);
  EXPECT_EQ(f.fileVideo().bytesPerLine, c.bytesPerLine);
  EXPECT_EQ(f.fileVideo().bmi.sizeImage, c.bytesPerLine * uint32_t(c.fileHeight));
  EXPECT_EQ(f.fileVideo().pictureFlags, c.flags);
  EXPECT_EQ(f.fileSystem().framePeriodUs, c.framePeriod);
  EXPECT_EQ(f.conversion(), c.conversion);
  // The largest frame holds the source picture and the sound.
  const uint32_t source = uint32_t(f.sourceVideo().bmi.width) * uint32_t(f.sourceVideo().bmi.height) * 4;
  EXPECT_GE(f.fileSystem().largestFrame, source + f.fileAudio().suggestedBufferSize);
  EXPECT_EQ(f.fileVideo().frame.right, c.fileWidth);
  EXPECT_EQ(r, 0u) << text;
  EXPECT_TRUE(f.isOpen());
  // A second open of an open file is refused and leaves it open.
  EXPECT_EQ(f.OpenOutput(dir.file("again").c_str(), 8, 6, 6, 2, 48000, 1, 16, 1, 1, 0, 0, 0, 0, 0, true),
            AMA::AMAMediaFile::kFailed);
  EXPECT_TRUE(f.isOpen());
  EXPECT_EQ(f.CloseOutput(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Export, AmaRecords, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

TEST(AmaChannelMask, PairsOfTheChannelCount)
{
  const uint32_t want[] = {0, 3, 3, 0xF, 0xF, 0x3F, 0x3F, 0xFF, 0xFF, 0x3FF, 0x3FF, 0xFFF, 0xFFF, 0x3FFF, 0x3FFF, 0xFFFF, 0xFFFF, 0};
  for (uint32_t n = 0; n < 18; ++n) EXPECT_EQ(AMA::AudioChannelMask(n), want[n]) << n;
  EXPECT_EQ(AMA::AudioChannelMask(40), 0u);
}

} // namespace

namespace {

// H.264 and XAVC-S files open (the host encodes the pictures into them)
// with the encoder settings in the file's record.
TEST(AmaLongGop, H264FormatsOpenWithTheEncoderSettings)
{
  pt::TempDir dir;
  for (int format : {0, 1, 2, 7}) {
    AMA::AMAMediaFile f;
    EXPECT_EQ(f.OpenOutput(dir.file("gop" + std::to_string(format)).c_str(), format, 6, 6, 2, 48000, 1, 16, 2, 3840,
                           25, 30, 2, 1080, 1920, true),
              0u)
        << format;
    // The encoder settings travel in the file's record.
    EXPECT_EQ(f.fileVideo().quality, 0);
    EXPECT_EQ(f.fileVideo().sampleSize, 25000u);
    EXPECT_EQ(f.fileVideo().editCount, 30u);
    EXPECT_EQ(f.fileVideo().initialFrames, 1u);
    EXPECT_EQ(f.CloseOutput(), 0u) << format;
  }
}

} // namespace
