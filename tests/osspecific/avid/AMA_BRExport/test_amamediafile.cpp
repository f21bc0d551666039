// Export files written the way the container writer drives them: one
// top-down-flipped BGRA picture and the sound of each stereo pair per step,
// read back beside ffprobe and ffmpeg (codec, raster, rate, counts, the
// pictures' PSNR against the source, every sample of every channel).
#include <math.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "AMAMediaFile.h"
#include "plugin_test_util.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 50, kChannels = 8, kRate = 48000;
constexpr uint32_t kSamplesPerFrame = kRate / 25;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The sample the test delivers on channel `ch` at `i`: 24 bits in the top
// of a 32-bit word, different on every channel.
int32_t sampleAt(int ch, uint32_t i)
{
  uint32_t x = (i + 1) * 2654435761u ^ uint32_t(ch + 1) * 40503u;
  x ^= x >> 13;
  return int32_t(x << 8);
}

// Source pictures: ffmpeg's test pattern as raw BGRA, made once.
class AmaExport : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!pt::haveFfmpeg()) return;
    dir_ = new pt::TempDir;
    const std::string raw = dir_->file("src.bgra");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -pix_fmt bgra "
                      "-f rawvideo -y " + quoted(raw)),
              0);
    std::ifstream in(raw, std::ios::binary);
    pictures_ = new std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(pictures_->size(), size_t(kWidth) * kHeight * 4 * kFrames);
  }
  static void TearDownTestSuite()
  {
    delete pictures_;
    delete dir_;
    pictures_ = nullptr;
    dir_ = nullptr;
  }
  static pt::TempDir* dir_;
  static std::vector<uint8_t>* pictures_;
};
pt::TempDir* AmaExport::dir_ = nullptr;
std::vector<uint8_t>* AmaExport::pictures_ = nullptr;

// Pushes the 2 s of pictures and 8 channels into an opened file.
void pushAll(AMA::AMAMediaFile& f, const std::vector<uint8_t>& pictures)
{
  const size_t line = size_t(kWidth) * 4, picture = line * kHeight;
  std::vector<uint8_t> buf(picture);
  DFRAME v{};
  v.data = buf.data();
  v.capacity = uint32_t(buf.size());
  std::vector<int32_t> pair(kSamplesPerFrame * 2);
  DFRAME a{};
  for (int n = 0; n < kFrames; ++n) {
    // The host's records are bottom-up: the last line first.
    const uint8_t* src = pictures.data() + picture * size_t(n);
    for (int y = 0; y < kHeight; ++y) memcpy(&buf[line * size_t(y)], src + line * size_t(kHeight - 1 - y), line);
    v.length = uint32_t(picture);
    ASSERT_EQ(f.WriteFrame(1, 1, 1, &v), 0u) << "picture " << n;
    for (int p = 0; p < kChannels / 2; ++p) {
      for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
        pair[2 * i] = sampleAt(2 * p, uint32_t(n) * kSamplesPerFrame + i);
        pair[2 * i + 1] = sampleAt(2 * p + 1, uint32_t(n) * kSamplesPerFrame + i);
      }
      a.data = reinterpret_cast<uint8_t*>(pair.data());
      a.capacity = a.length = uint32_t(pair.size() * 4);
      ASSERT_EQ(f.WriteFrame(kSamplesPerFrame, 3u << (2 * p), 0, &a), 0u) << "pair " << p << " at " << n;
      EXPECT_EQ(a.length, 0u);
    }
  }
}

// Every channel of the file's audio streams in order, decoded to s32le.
std::vector<std::vector<int32_t>> channelsOf(const std::string& file, const pt::TempDir& dir)
{
  std::vector<std::vector<int32_t>> out;
  const std::string streams =
      pt::runText("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " + quoted(file));
  std::istringstream ls(streams);
  int index = 0;
  for (std::string l; std::getline(ls, l); ++index) {
    const int n = atoi(l.c_str());
    const std::string pcm = dir.file("a" + std::to_string(index) + ".s32");
    if (pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:" + std::to_string(index) +
                " -f s32le -y " + quoted(pcm)) != 0)
      return {};
    std::ifstream in(pcm, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frames = b.size() / 4 / size_t(n);
    for (int c = 0; c < n; ++c) {
      std::vector<int32_t> ch(frames);
      for (size_t i = 0; i < frames; ++i) memcpy(&ch[i], &b[(i * size_t(n) + size_t(c)) * 4], 4);
      out.push_back(std::move(ch));
    }
  }
  return out;
}

// How the file's sound compares with what was delivered.
enum class Sound {
  kExact,  // every sample
  kTop16,  // 16-bit PCM: the top 16 bits of every sample
  kAac,    // AAC: codec, channels and length
};

struct ExportCase {
  const char* name;
  int format;
  const char* codec;    // ffprobe codec_name
  const char* profile;  // ffprobe profile, or ""
  const char* tag;      // ffprobe codec_tag_string
  double minPsnr;
  const char* ext = ".mov";
  Sound sound = Sound::kExact;
};

const ExportCase kExports[] = {
    {"prores_hq", 3, "prores", "HQ", "apch", 40},
    {"prores_lt", 4, "prores", "LT", "apcs", 40},
    {"prores_proxy", 5, "prores", "Proxy", "apco", 35},
    {"prores", 6, "prores", "Standard", "apcn", 40},
    {"ycbcr_8bit", 8, "rawvideo", "", "2vuy", 40},
    {"ycbcr_10bit", 9, "v210", "", "v210", 40},
    {"mxf_op1a_ycbcr", 10, "rawvideo", "", "UYVY", 40, ".mxf"},
    {"h264_aac_default", 0, "h264", "", "avc1", 40, ".mov", Sound::kAac},
    {"xavc_s", 1, "h264", "", "avc1", 40, ".mp4", Sound::kTop16},
    {"h264_aac_mp4", 2, "h264", "", "avc1", 40, ".mp4", Sound::kAac},
    {"h264_aac_mov", 7, "h264", "", "avc1", 40, ".mov", Sound::kAac},
};

class AmaFormats : public AmaExport, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(AmaFormats, TwoSecondsOf1080p25With8ChannelsReadBackAsDelivered)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const ExportCase& c = GetParam();
  const std::string base = dir_->file(c.name);
  const std::string file = base + c.ext;
  {
    AMA::AMAMediaFile f;
    ASSERT_EQ(f.OpenOutput(base.c_str(), c.format, 6, 6, kChannels, kRate, 1, 24, kFrames, kFrames * kSamplesPerFrame,
                           0, 0, 0, kHeight, kWidth, true),
              0u);
    EXPECT_EQ(std::string(f.path()), file);
    EXPECT_EQ(f.conversion(), 0u);
    EXPECT_EQ(f.audioMask(), 0xFFu);
    // The system record follows the raster and rate opened.
    EXPECT_EQ(f.fileSystem().framePeriodUs, 40000u);
    EXPECT_EQ(f.fileSystem().width, kWidth);
    EXPECT_GE(f.fileSystem().largestFrame, uint32_t(kWidth) * kHeight * 4);
    pushAll(f, *pictures_);
    if (HasFatalFailure()) return;
    EXPECT_EQ(f.FinishOutput(), 0u);
    EXPECT_EQ(f.CloseOutput(), 0u);
  }
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries "
                        "stream=codec_name,codec_tag_string,width,height,r_frame_rate -of csv=p=0 " +
                        quoted(file)),
            std::string(c.codec) + "," + c.tag + ",1920,1080,25/1\n");
  // Pictures counted by decoding (MXF carries no frame count ffprobe shows).
  EXPECT_EQ(pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                        "csv=p=0 " + quoted(file)),
            "50\n");
  if (*c.profile) {
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=profile -of csv=p=0 " + quoted(file)),
              std::string(c.profile) + "\n");
  }
  if (pt::run("mediainfo --Version >/dev/null 2>&1") != 0) PT_SKIP_WITHOUT_TOOL() << "mediainfo";
  {
    const std::string mi = pt::runText("mediainfo --Inform='Video;%Width%x%Height% %FrameRate% %FrameCount%' " + quoted(file));
    EXPECT_EQ(mi, "1920x1080 25.000 50\n");
  }
  const std::string psnr = pt::runText(
      "ffmpeg -nostdin -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i " + quoted(dir_->file("src.bgra")) + " -i " +
      quoted(file) +
      " -lavfi '[0:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv422p[a];[1:v]format=yuv422p[b];[a][b]psnr' -f null - 2>&1 | grep -o "
      "'average:[0-9.inf]*' | cut -d: -f2");
  ASSERT_FALSE(psnr.empty());
  EXPECT_GE(psnr.rfind("inf", 0) == 0 ? 99.0 : std::stod(psnr), c.minPsnr) << psnr;

  const auto channels = channelsOf(file, *dir_);
  ASSERT_EQ(channels.size(), size_t(kChannels));
  if (c.sound == Sound::kAac) {
    std::string want;
    for (int ch = 0; ch < kChannels; ch += 2) want += "aac\n";
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + quoted(file)),
              want);
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    const std::vector<int32_t>& got = channels[size_t(ch)];
    const size_t want = size_t(kFrames) * kSamplesPerFrame;
    // AAC too decodes to the samples delivered, not to a whole last unit.
    ASSERT_EQ(got.size(), want) << "channel " << ch;
    if (c.sound == Sound::kAac) {
      // Lossy: the channel is the one delivered (its noise, not another
      // channel's), well above chance.
      double signal = 0, noise = 0;
      for (uint32_t i = 0; i < want; ++i) {
        const double sent = double(sampleAt(ch, i)), d = double(got[i]) - sent;
        signal += sent * sent;
        noise += d * d;
      }
      EXPECT_GE(10 * log10(signal / (noise + 1)), 6.0) << "channel " << ch;
      continue;
    }
    const uint32_t mask = c.sound == Sound::kTop16 ? 0xFFFF0000u : 0xFFFFFFFFu;
    size_t bad = 0, first = 0;
    for (uint32_t i = 0; i < got.size(); ++i)
      if ((uint32_t(got[i]) & mask) != (uint32_t(sampleAt(ch, i)) & mask) && !bad++) first = i;
    EXPECT_EQ(bad, 0u) << "channel " << ch << " differs first at " << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Export, AmaFormats, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<ExportCase>& i) { return std::string(i.param.name); });

} // namespace
