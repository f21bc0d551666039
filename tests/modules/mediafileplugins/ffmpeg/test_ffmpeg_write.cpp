// Files written through the FFmpeg bridge (mfOpen with the container's
// type, mfSetFileInfo, mfWriteFrame of 2vuy pictures and PCM pairs):
// ffprobe reads them without a word, ffmpeg decodes the pictures and the
// samples that were given.
#include <random>

#include "../plugin_test_util.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

struct WriteCase {
  const char* ext;
  uint32_t type;
  uint32_t channels, bits;
};

class BridgeWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BridgeWrite, Ffv1AndPcmReadBackByFfmpeg)
{
  const WriteCase& c = GetParam();
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const int w = 320, h = 240, frames = 20;
  // Pictures to give: ffmpeg's test pattern as packed 4:2:2.
  std::vector<uint8_t> pictures;
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=s=320x240:r=25 -frames:v 20 -f rawvideo -pix_fmt uyvy422 -",
                    &pictures),
            0);
  ASSERT_EQ(pictures.size(), size_t(w) * h * 2 * frames);
  const std::string path = dir.file(std::string("out.") + c.ext);
  MFHANDLE hd = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, c.type);
  ASSERT_NE(hd, nullptr) << c.ext;
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = w;
  vid.bmi.height = h;
  vid.bmi.bitCount = 16;
  vid.bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
  vid.bmi.sizeImage = uint32_t(w * h * 2);
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud;
  xjqAudioInitPcm(&aud, 48000, uint16_t(c.channels), uint16_t(c.bits));
  ASSERT_EQ(mfSetFileInfo(&hd, 1, nullptr, &vid, &aud, nullptr), 0u);
  // Sound: 1920 samples a frame, pair by pair, random values in the
  // handed-out layout (16-bit, or 32-bit whose low byte 24 bits drop).
  const uint32_t bytes = c.bits > 16 ? 4 : 2, pairs = (c.channels + 1) / 2;
  std::mt19937 rng(c.channels);
  std::vector<uint8_t> given(size_t(1920) * frames * c.channels * bytes);
  for (size_t i = 0; i < given.size(); i += bytes) {
    const uint32_t v = bytes == 4 ? rng() & 0xFFFFFF00u : rng() & 0xFFFFu;
    memcpy(&given[i], &v, bytes);
  }
  for (int f = 0; f < frames; ++f) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = &pictures[size_t(f) * w * h * 2];
    rec.capacity = rec.length = uint32_t(w * h * 2);
    ASSERT_EQ(mfWriteFrame(&hd, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
    for (uint32_t p = 0; p < pairs; ++p) {
      std::vector<uint8_t> block(size_t(1920) * 2 * bytes, 0);
      for (size_t i = 0; i < 1920; ++i)
        for (uint32_t k = 0; k < 2 && 2 * p + k < c.channels; ++k)
          memcpy(&block[(i * 2 + k) * bytes], &given[((size_t(f) * 1920 + i) * c.channels + 2 * p + k) * bytes], bytes);
      rec.data = block.data();
      rec.capacity = rec.length = uint32_t(block.size());
      ASSERT_EQ(mfWriteFrame(&hd, uint32_t(f * 1920), 1920, 3u << (2 * p), MF_READ_AUDIO, &rec, nullptr), 0u);
    }
  }
  EXPECT_EQ(mfClose(&hd), 0u);

  EXPECT_EQ(pt::runText("(ffprobe -v error " + q(path) + " 2>&1 >/dev/null)"), "") << c.ext;
  EXPECT_EQ(pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " + q(path)),
            "ffv1,320,240,yuv422p10le,25/1,20\n");
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 " + q(path)),
            "48000," + std::to_string(c.channels) + "\n");
  // The 10-bit pictures are the 8-bit ones given, two bits up.
  std::vector<uint8_t> back;
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:v -f rawvideo -pix_fmt yuv422p10le -", &back);
  ASSERT_EQ(back.size(), size_t(w) * h * 4 * frames);
  bool same = true;
  for (int f = 0; f < frames && same; ++f) {
    const uint8_t* src = &pictures[size_t(f) * w * h * 2];
    const uint16_t* Y = reinterpret_cast<const uint16_t*>(&back[size_t(f) * w * h * 4]);
    const uint16_t* U = Y + w * h;
    const uint16_t* V = U + w * h / 2;
    for (int i = 0; i < w * h / 2 && same; ++i) {
      const uint8_t* s = src + i * 4;
      same = U[i] == s[0] << 2 && Y[2 * i] == s[1] << 2 && V[i] == s[2] << 2 && Y[2 * i + 1] == s[3] << 2;
    }
    EXPECT_TRUE(same) << "frame " << f;
  }
  std::vector<uint8_t> sound;
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:a -f " + (bytes == 4 ? "s32le" : "s16le") + " -", &sound);
  EXPECT_EQ(sound, given) << c.ext;
}

INSTANTIATE_TEST_SUITE_P(Containers, BridgeWrite,
                         ::testing::Values(WriteCase{"mkv", 187, 2, 16}, WriteCase{"mkv", 187, 8, 24},
                                           WriteCase{"avi", 88, 2, 16}, WriteCase{"mov", 86, 8, 24}),
                         [](const ::testing::TestParamInfo<WriteCase>& i) {
                           return std::string(i.param.ext) + "_" + std::to_string(i.param.channels) + "ch_" +
                                  std::to_string(i.param.bits);
                         });

} // namespace

namespace {

// The copy tool with a video handler: a Matroska file copied into a new
// one through the bridge keeps pictures and sound.
TEST(BridgeWriteTool, MfcopyCopiesIntoFfv1)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const char* tools = getenv("LUMRIX_TOOLS");
  ASSERT_TRUE(tools && *tools);
  pt::TempDir dir;
  const std::string src = dir.file("src.mkv"), dst = dir.file("dst.mkv");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=1 -f lavfi -i "
                    "'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=1' -c:v ffv1 -pix_fmt yuv422p "
                    "-c:a pcm_s16le " + q(src)),
            0);
  ASSERT_EQ(pt::run(std::string(tools) + "/mfcopy -v FFV1 " + q(src) + " " + q(dst) + " 187"), 0);
  std::vector<uint8_t> a, b;
  pt::run("ffmpeg -v error -i " + q(src) + " -map 0:v -f rawvideo -pix_fmt yuv422p -", &a);
  pt::run("ffmpeg -v error -i " + q(dst) + " -map 0:v -f rawvideo -pix_fmt yuv422p -", &b);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  a.clear(), b.clear();
  pt::run("ffmpeg -v error -i " + q(src) + " -map 0:a -f s16le -", &a);
  pt::run("ffmpeg -v error -i " + q(dst) + " -map 0:a -f s16le -", &b);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

} // namespace

namespace {

// What one written file is made of.
struct Material {
  int w, h;
  uint32_t rate, scale;
  bool v210;                  // pictures given as 012v, else 2vuy
  bool interlaced;
  uint32_t handler;           // video record's handler: a codec code or "FFV1"
  uint32_t channels, bits;    // 0 channels: no sound
  uint32_t audioHandler;      // an FFmpeg audio codec id, or 0
  int frames;
};

// ffmpeg's test pattern (and, with sound, a 1 kHz sine on every channel at
// half scale) written through the host: mfOpen with the type, mfSetFileInfo,
// mfWriteFrame pictures and pairs. Answers the pictures given.
std::vector<uint8_t> writeThroughHost(const std::string& path, uint32_t type, const Material& m,
                                      std::vector<uint8_t>* soundGiven = nullptr)
{
  std::vector<uint8_t> pictures;
  const std::string size = std::to_string(m.w) + "x" + std::to_string(m.h);
  const std::string fps = std::to_string(m.rate) + "/" + std::to_string(m.scale);
  EXPECT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=s=" + size + ":r=" + fps + " -frames:v " +
                        std::to_string(m.frames) + " -f rawvideo " +
                        (m.v210 ? "-pix_fmt yuv422p10le -c:v v210 -" : "-pix_fmt uyvy422 -"),
                    &pictures),
            0);
  const size_t pitch = m.v210 ? size_t((m.w + 47) / 48 * 128) : size_t(m.w) * 2;
  const size_t bytes = pitch * m.h;
  EXPECT_EQ(pictures.size(), bytes * m.frames);
  MFHANDLE hd = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, type);
  EXPECT_NE(hd, nullptr) << path;
  if (!hd || pictures.size() != bytes * m.frames) return {};
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = m.w;
  vid.bmi.height = m.h;
  vid.bmi.bitCount = 16;
  vid.bmi.compression = m.v210 ? XJQ_FCC('0', '1', '2', 'v') : XJQ_FCC('y', 'u', 'v', '2');
  vid.bmi.sizeImage = uint32_t(bytes);
  vid.fccHandler = m.handler;
  vid.rate = m.rate;
  vid.scale = m.scale;
  vid.editCount = 12;  // key-frame interval
  if (m.interlaced) vid.pictureFlags = XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
  XJQAUDIO aud;
  xjqAudioInitPcm(&aud, 48000, uint16_t(m.channels ? m.channels : 2), uint16_t(m.bits ? m.bits : 16));
  aud.fccHandler = m.audioHandler;
  EXPECT_EQ(mfSetFileInfo(&hd, 1, nullptr, &vid, m.channels ? &aud : nullptr, nullptr), 0u);
  const uint32_t sb = m.bits > 16 ? 4 : 2, pairs = (m.channels + 1) / 2;
  const uint32_t perFrame = uint32_t(48000ull * m.scale / m.rate);
  std::vector<uint8_t> given(size_t(perFrame) * m.frames * m.channels * sb);
  for (size_t i = 0; i < size_t(perFrame) * m.frames; ++i)
    for (uint32_t c = 0; c < m.channels; ++c) {
      const double v = 0.5 * sin(2 * M_PI * 1000.0 * double(i) / 48000.0);
      const int32_t s32 = int32_t(lrint(v * 2147483392.0)) & ~0xFF;
      const int16_t s16 = int16_t(lrint(v * 32767.0));
      memcpy(&given[(i * m.channels + c) * sb], sb == 4 ? static_cast<const void*>(&s32) : &s16, sb);
    }
  for (int f = 0; f < m.frames; ++f) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = &pictures[size_t(f) * bytes];
    rec.capacity = rec.length = uint32_t(bytes);
    EXPECT_EQ(mfWriteFrame(&hd, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
    for (uint32_t p = 0; p < pairs; ++p) {
      std::vector<uint8_t> block(size_t(perFrame) * 2 * sb, 0);
      for (size_t i = 0; i < perFrame; ++i)
        for (uint32_t k = 0; k < 2 && 2 * p + k < m.channels; ++k)
          memcpy(&block[(i * 2 + k) * sb], &given[((size_t(f) * perFrame + i) * m.channels + 2 * p + k) * sb], sb);
      rec.data = block.data();
      rec.capacity = rec.length = uint32_t(block.size());
      EXPECT_EQ(mfWriteFrame(&hd, uint32_t(f) * perFrame, perFrame, 3u << (2 * p), MF_READ_AUDIO, &rec, nullptr), 0u);
    }
  }
  EXPECT_EQ(mfClose(&hd), 0u);
  if (soundGiven) *soundGiven = given;
  return pictures;
}

// The first line of ffprobe's answer for a stream (side data follow it).
std::string probe(const std::string& path, const std::string& entries, const char* stream = "v:0")
{
  const std::string all = pt::runText("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries stream=" + entries +
                     " -of csv=p=0 " + q(path));
  std::string line = all.substr(0, all.find('\n'));
  while (!line.empty() && line.back() == ',') line.pop_back();  // empty trailing fields
  return line + "\n";
}

// FFV1's version and slice count as its decoder logs them for the first
// picture ("ver:3 ... slices:45"), as "3/45".
std::string ffv1Layout(const std::string& path)
{
  const std::string log = pt::runText("(ffmpeg -v debug -debug 1 -i " + q(path) + " -frames:v 1 -f null - 2>&1)");
  size_t at = log.find("] ver:");
  if (at == std::string::npos) return "";
  const std::string line = log.substr(at, log.find('\n', at) - at);
  const size_t v = line.find("ver:") + 4, sl = line.find("slices:");
  if (sl == std::string::npos) return "";
  return line.substr(v, line.find(' ', v) - v) + "/" + line.substr(sl + 7, line.find(' ', sl) - sl - 7);
}

// The frame rate ffprobe gives a file ffmpeg writes itself at this rate into
// the same container (Matroska's millisecond times make it guess).
std::string referenceRate(const std::string& dir, const char* ext, uint32_t rate, uint32_t scale, int frames)
{
  const std::string ref = dir + "/ref." + ext;
  pt::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=" + std::to_string(rate) + "/" + std::to_string(scale) +
          " -frames:v " + std::to_string(frames) + " -c:v ffv1 " + q(ref));
  return pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " + q(ref));
}

struct BroadcastCase {
  const char* name;
  const char* ext;
  uint32_t type;
  Material m;
  const char* fieldOrder;   // ffprobe's field_order ("" when the container keeps none)
  const char* colour;       // color_space,color_transfer,color_primaries ("" when the container keeps none)
  const char* slices;       // ffv1Layout: version / slices
};

const uint32_t kFfv1Fcc = XJQ_FCC('F', 'F', 'V', '1');

const BroadcastCase kBroadcast[] = {
    {"mkv_1080i25_v210_8ch24", "mkv", 187, {1920, 1080, 25, 1, true, true, kFfv1Fcc, 8, 24, 0, 4}, "tb",
     "bt709,bt709,bt709", "1/1"},
    {"mov_1080i25_uyvy_2ch16", "mov", 86, {1920, 1080, 25, 1, false, true, kFfv1Fcc, 2, 16, 0, 4}, "tb",
     "bt709,bt709,bt709", "3/45"},
    {"avi_720p5994_v210_2ch24", "avi", 88, {1280, 720, 60000, 1001, true, false, kFfv1Fcc, 2, 24, 0, 6}, "", "", "3/24"},
    {"mkv_720p5994_uyvy_8ch16", "mkv", 187, {1280, 720, 60000, 1001, false, false, kFfv1Fcc, 8, 16, 0, 6},
     "progressive", "bt709,bt709,bt709", "1/1"},
    {"mov_576i_uyvy", "mov", 86, {720, 576, 25, 1, false, true, kFfv1Fcc, 2, 16, 0, 3}, "tb",
     "bt470bg,bt709,bt470bg", "3/24"},
    {"mkv_486_uyvy", "mkv", 187, {720, 486, 30000, 1001, false, true, kFfv1Fcc, 2, 16, 0, 3}, "bt",
     "smpte170m,bt709,smpte170m", "1/1"},
};

class BridgeBroadcast : public ::testing::TestWithParam<BroadcastCase> {};

// Broadcast formats into FFV1: the pictures and samples given come back
// exactly, and the colour, field order and slices follow the picture height.
TEST_P(BridgeBroadcast, Ffv1KeepsPicturesSoundColourAndFields)
{
  const BroadcastCase& c = GetParam();
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file(std::string("out.") + c.ext);
  std::vector<uint8_t> sound;
  const std::vector<uint8_t> pictures = writeThroughHost(path, c.type, c.m, &sound);
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pt::runText("(ffprobe -v error " + q(path) + " 2>&1 >/dev/null)"), "") << c.name;
  EXPECT_EQ(probe(path, "codec_name,width,height,pix_fmt"),
            "ffv1," + std::to_string(c.m.w) + "," + std::to_string(c.m.h) + ",yuv422p10le\n");
  EXPECT_EQ(probe(path, "r_frame_rate"), referenceRate(dir.path(), c.ext, c.m.rate, c.m.scale, c.m.frames));
  EXPECT_EQ(pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                        "-of csv=p=0 " + q(path)),
            std::to_string(c.m.frames) + "\n");
  if (*c.fieldOrder) {
    EXPECT_EQ(probe(path, "field_order"), std::string(c.fieldOrder) + "\n") << c.name;
  }
  if (*c.colour) {
    EXPECT_EQ(probe(path, "color_space,color_transfer,color_primaries"), std::string(c.colour) + "\n") << c.name;
  }
  EXPECT_EQ(ffv1Layout(path), c.slices) << c.name;
  // The pictures as given: 012v through ffmpeg's v210 encoder, 2vuy as uyvy422
  // from the 10-bit planes (8-bit values two bits up, so exact).
  std::vector<uint8_t> back;
  if (c.m.v210) {
    pt::run("ffmpeg -v error -i " + q(path) + " -map 0:v -c:v v210 -f rawvideo -", &back);
  } else {
    pt::run("ffmpeg -v error -i " + q(path) + " -map 0:v -f rawvideo -pix_fmt uyvy422 -", &back);
  }
  EXPECT_TRUE(back == pictures) << c.name << ": " << back.size() << " bytes back, " << pictures.size() << " given";
  std::vector<uint8_t> samples;
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:a -f " + (c.m.bits > 16 ? "s32le" : "s16le") + " -", &samples);
  EXPECT_TRUE(samples == sound) << c.name << ": " << samples.size() << " bytes back, " << sound.size() << " given";
}

INSTANTIATE_TEST_SUITE_P(Formats, BridgeBroadcast, ::testing::ValuesIn(kBroadcast),
                         [](const ::testing::TestParamInfo<BroadcastCase>& i) { return std::string(i.param.name); });

// The mean absolute difference of two 8-bit buffers.
double meanDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

// A mono 16-bit decode is the 1 kHz sine at half scale: its level and its
// zero crossings (one every 24 samples) after the encoder's start-up.
void expectSine(const std::vector<uint8_t>& pcm, const std::string& what)
{
  const int16_t* s = reinterpret_cast<const int16_t*>(pcm.data());
  const size_t n = pcm.size() / 2;
  ASSERT_GT(n, 20000u) << what;
  double sq = 0;
  size_t crossings = 0;
  const size_t from = 4000, to = n - 4000;
  for (size_t i = from; i < to; ++i) {
    sq += double(s[i]) * s[i];
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  const double rms = sqrt(sq / double(to - from)) / 32768.0;
  EXPECT_NEAR(rms, 0.5 / sqrt(2.0), 0.03) << what;
  EXPECT_NEAR(double(crossings), double(to - from) / 24.0, double(to - from) / 24.0 * 0.02) << what;
}

struct CodecCase {
  const char* name;
  const char* ext;
  uint32_t type;
  uint32_t handler;        // codec code of the lists
  uint32_t audioHandler;
  const char* codec;       // ffprobe's video codec_name
  const char* audioCodec;  // ffprobe's audio codec_name
  double maxDiff;          // mean difference of the 4:2:2 pictures
};

const CodecCase kCodecCases[] = {
    {"mpeg4_avi", "avi", 88, 0x4600000C, 0, "mpeg4", "pcm_s16le", 3.0},
    {"huffyuv_avi", "avi", 88, 0x46000019, 0, "huffyuv", "pcm_s16le", 0.0},
    {"mjpeg_avi", "avi", 88, 0x46000007, 0, "mjpeg", "pcm_s16le", 3.0},
    {"mpeg4_mp4_mp3", "mp4", 86, 0x4600000C, 0, "mpeg4", "mp3", 3.0},
    {"mpeg4_mov_mp3", "mov", 86, 0x4600000C, 0x15001 /* FFmpeg's MP3 */, "mpeg4", "mp3", 3.0},
    {"h264_mkv_flac", "mkv", 187, 0x4600001B, 0x1500C /* FFmpeg's FLAC */, "h264", "flac", 3.0},
    {"vp8_webm_vorbis", "webm", 188, 0x4600008B, 0, "vp8", "vorbis", 4.0},
    {"mpeg2_mpg_mp2", "mpg", 84, 0x46000002, 0, "mpeg2video", "mp2", 3.0},
};

class BridgeCodecs : public ::testing::TestWithParam<CodecCase> {};

// The codecs of the lists, chosen by the handler: ffprobe names them, the
// pictures decode close to what was given (exactly for HuffYUV), and the
// sound decodes to the sine.
TEST_P(BridgeCodecs, HandlerChoosesTheEncoder)
{
  const CodecCase& c = GetParam();
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file(std::string("out.") + c.ext);
  const Material m{320, 240, 25, 1, false, false, c.handler, 2, 16, c.audioHandler, 25};
  const std::vector<uint8_t> pictures = writeThroughHost(path, c.type, m);
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pt::runText("(ffprobe -v error " + q(path) + " 2>&1 >/dev/null)"), "") << c.name;
  EXPECT_EQ(probe(path, "codec_name,width,height"), std::string(c.codec) + ",320,240\n");
  EXPECT_EQ(probe(path, "codec_name,sample_rate,channels", "a:0"), std::string(c.audioCodec) + ",48000,2\n");
  std::vector<uint8_t> back;
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt uyvy422 -", &back);
  ASSERT_EQ(back.size(), pictures.size()) << c.name;
  EXPECT_LE(meanDiff(back, pictures), c.maxDiff) << c.name;
  std::vector<uint8_t> pcm;
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:a -af 'pan=mono|c0=c0' -f s16le -", &pcm);
  expectSine(pcm, c.name);
}

INSTANTIATE_TEST_SUITE_P(Lists, BridgeCodecs, ::testing::ValuesIn(kCodecCases),
                         [](const ::testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// The codec lists, options and setters of a file being created, asked
// through the object the host hands out.
TEST(BridgeCodecTables, ListsOptionsAndSetters)
{
  pt::TempDir dir;
  const std::string path = dir.file("tables.mkv");
  MFHANDLE hd = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 187);
  ASSERT_NE(hd, nullptr);
  CAMediaFile* o = mfGetObject(&hd);
  ASSERT_NE(o, nullptr);
  char name[256], desc[256];
  uint32_t flags = 0, last = 7;
  const struct {
    uint32_t type, index, code;
    const char* name;
    const char* desc;
    uint32_t flags;
  } lists[] = {
      {88, 7, 0x46000019, "Huff YUV", "Huffman YUV Lossless Compression", 0x10000021},
      {88, 5, 0x4700000C, "MP4 for iPhone", "MP4 for iPhone", 0x10000021},
      {87, 3, 0x46000012, "WMV Verison 7", "Microsoft Windows Media Version 7", 0x10000021},
      {95, 0, 0x46000041, "YUV 4:2:0", "YUV 4:2:0 Seperate Planes", 0x10000021},
      {120, 0, 0x46000003, "h. 261", "h .261", 0x10000021},
      {137, 0, 0x46000015, "Flash Video Compression", "Flash Video Compression", 0x10000061},
      {96, 0, 97, "RGB Uncompressed", "24 (32) Bit RGB Uncompressed", 0x10000021},
      {187, 0, 0x46000021, "MKV FFV1 Lossless", "MKV FFV1 Lossless", 0x10000021},
      {187, 1, 0x4600000C, "MPEG-4 Compressed", "MPEG-4 Compressed YCbCr", 0x10000021},
      {0xFFFFFFFFu, 0, 0, "Uncompressed PCM", "Uncompressed PCM audio 1..x channels interleaved", 0x10000040},
  };
  for (const auto& l : lists) {
    EXPECT_EQ(o->GetCodecs(l.type, l.index, name, desc, &flags, &last), l.code) << l.type << "/" << l.index;
    EXPECT_STREQ(name, l.name);
    EXPECT_STREQ(desc, l.desc);
    EXPECT_EQ(flags, l.flags);
    EXPECT_EQ(last, 0u);
  }
  for (const auto& none : {std::pair<uint32_t, uint32_t>{87, 5}, {88, 8}, {0xFFFFFFFFu, 1}, {73, 0}, {129, 0}, {203, 0}})
    EXPECT_EQ(o->GetCodecs(none.first, none.second, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu)
        << none.first << "/" << none.second;

  uint32_t type = 0, lo = 0, hi = 0, supported = 9;
  char unit[64];
  EXPECT_EQ(o->GetCodecOptions(0, 0, 2, &type, &lo, &hi, name, unit, &supported), 2u);
  EXPECT_STREQ(name, "Height");
  EXPECT_EQ(lo, 240u);
  EXPECT_EQ(hi, 1536u);
  EXPECT_EQ(supported, 1u);
  EXPECT_EQ(type, 32u);
  EXPECT_EQ(o->GetCodecOptions(0, 0, 7, &type, &lo, &hi, name, unit, &supported), 0xFFFFFFFFu);
  EXPECT_STREQ(name, "Data Rate");
  EXPECT_STREQ(unit, "KBytes / Sec");
  EXPECT_EQ(o->GetCodecOptions(0, 0, 15, &type, &lo, &hi, name, unit, &supported), 15u);
  EXPECT_EQ(o->GetCodecOptions(0, 0, 12, &type, &lo, &hi, name, unit, &supported), 0xFFFFFFFFu);
  EXPECT_EQ(type, 0u);

  // Sizes snap to the standard ones from the current size.
  const struct {
    uint32_t option, from, value, result;
  } snaps[] = {
      {2, 480, 500, 576}, {2, 1080, 500, 486}, {2, 1080, 1080, 1080}, {2, 720, 2000, 1536}, {2, 576, 100, 240},
      {3, 720, 1000, 1280}, {3, 1920, 1000, 720}, {3, 640, 356, 354}, {3, 320, 356, 360}, {3, 320, 5000, 2048}, {3, 704, 700, 640},
  };
  for (const auto& s : snaps) {
    o->SetCodecOption(0, 0, s.option, s.from, nullptr);  // reach the starting size
    ASSERT_EQ(o->GetItem(s.option), s.from) << s.option << " " << s.from;
    EXPECT_EQ(o->SetCodecOption(0, 0, s.option, s.value, nullptr), s.result) << s.option << " " << s.from << "->" << s.value;
  }
  EXPECT_EQ(o->SetItem(8, 25), 25u);
  EXPECT_EQ(o->GetItem(8), 25u);
  EXPECT_EQ(o->SetItem(8, 0xFFFFFFFFu), 25u);  // a query
  EXPECT_EQ(o->SetCodecOption(0, 0, 7, 6000000, nullptr), 6000000u);
  EXPECT_EQ(o->GetItem(7), 6000000u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 10, 32000, nullptr), 44100u);
  EXPECT_EQ(o->GetItem(10), 48000u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 11, 24, nullptr), 16u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 13, 10, nullptr), 64u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 13, 100, nullptr), 128u);
  EXPECT_EQ(o->GetAudItem(13, 0), 128u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 4, 32, nullptr), 16u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 99, 1, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->SetGraphicItem(1, 2, 3), 0xFFFFFFFFu);
  EXPECT_EQ(o->SetAudioItem(1, 2, 3, 4), 0xFFFFFFFFu);
  mfClose(&hd);
}

} // namespace

namespace {

// MPEG-2 writing: the first picture's LTC counter (01:00:00:00 at 25
// frames a second, or 10:00:00;00 drop-frame at 29.97) becomes the
// timecode of the first GOP header, as ffmpeg's decoder reports it.
TEST(BridgeTimecode, FirstPictureStartsTheGopTimecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const struct {
    uint32_t rate, scale, tc1;
    const char* want;
  } cases[] = {{25, 1, 90000, "GOP (01:00:00:00)"}, {30000, 1001, 1078920, "GOP (10:00:00;00)"}};
  for (const auto& c : cases) {
    const std::string path = dir.file("tc" + std::to_string(c.rate) + ".mpg");
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 84);
    ASSERT_NE(h, nullptr);
    XJQVIDEO vid{};
    vid.bmi.size = 40;
    vid.bmi.width = 320;
    vid.bmi.height = 240;
    vid.bmi.bitCount = 16;
    vid.bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
    vid.bmi.sizeImage = 320 * 240 * 2;
    vid.fccHandler = 0x46000002;  // MPEG-2 of the lists
    vid.rate = c.rate;
    vid.scale = c.scale;
    vid.editCount = 12;
    ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr), 0u);
    std::vector<uint8_t> picture(320 * 240 * 2, 0x80);
    for (uint32_t f = 0; f < 5; ++f) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = picture.data();
      rec.capacity = rec.length = uint32_t(picture.size());
      rec.tc1 = c.tc1 + f;
      ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
    }
    EXPECT_EQ(mfClose(&h), 0u);
    const std::string log = pt::runText("(ffmpeg -debug 1 -i " + q(path) + " -frames:v 1 -f null - 2>&1)");
    EXPECT_NE(log.find(c.want), std::string::npos) << c.want << "\n" << log.substr(0, 2000);
  }
}

} // namespace
