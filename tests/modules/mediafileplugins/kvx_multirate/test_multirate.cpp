// kvx_MultiRate through `mfcopy -i -u` (decoded pictures handed to the
// writer as a host does): each rendition's size, rate and bit rate as
// ffprobe reads them, the master playlist as python3-m3u8 and ffmpeg read
// it, key pictures at the same times in every rendition, pictures and sound
// against the source (and ffmpeg's own scaling), the size report of a rung
// above the source, every n-th frame kept, and the MP4 copies with their
// burnt-in timecode and name.
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <sstream>

#include "../../../support/configscratch.h"
#include "kvcfg.h"
#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

constexpr const char* kRateKey = "Brantor\\PlugIns\\MultiRate";
constexpr const char* kOutputKey = "Brantor\\PlugIns\\MultiOutput";

void setDword(const std::string& key, const char* name, uint32_t v)
{
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, key.c_str(), name, &v, 1), 0);
}
void saveStore() { ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0); }

// ffprobe's entries of a file; of an HLS stream (whose programs list their
// streams first) the streams' own.
std::string probe(const std::string& file, const std::string& what)
{
  const std::string out = pt::runText("ffprobe -v error " + what + " -of csv=p=0 '" + file + "'");
  const size_t blank = out.rfind("\n\n");
  return blank == std::string::npos ? out : out.substr(blank + 2);
}

// PSNR of two files' pictures (luma, average over frames) through ffmpeg,
// each through its own filter.
double Psnr(const std::string& a, const std::string& fa, const std::string& b, const std::string& fb)
{
  const std::string out = pt::runText("{ ffmpeg -nostdin -i '" + a + "' -i '" + b + "' -lavfi \"[0:v]" + fa +
                                      ",setpts=PTS-STARTPTS[x];[1:v]" + fb +
                                      ",setpts=PTS-STARTPTS[y];[x][y]psnr\" -f null - 2>&1; }");
  const size_t at = out.find("PSNR y:");
  return at == std::string::npos ? 0 : atof(out.c_str() + at + 7);
}

std::vector<int16_t> Samples(const std::string& file, const std::string& options = "")
{
  std::vector<uint8_t> b;
  pt::run("ffmpeg -nostdin -v error " + options + " -i '" + file + "' -map 0:a:0 -f s16le -ac 1 -", &b);
  std::vector<int16_t> s(b.size() / 2);
  if (!s.empty()) memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Best signal-to-noise ratio of `got` against `want` over the offsets an
// encoder's priming may add (0 to 4096 samples).
double BestSnr(const std::vector<int16_t>& want, const std::vector<int16_t>& got, size_t* offset)
{
  double best = -100;
  for (size_t off = 0; off <= 4096 && off < got.size(); ++off) {
    const size_t n = std::min(want.size(), got.size() - off);
    if (n < 24000) break;
    double s = 0, e = 0;
    for (size_t i = 0; i < n; ++i) {
      s += double(want[i]) * want[i];
      const double d = double(want[i]) - got[i + off];
      e += d * d;
    }
    const double snr = e > 0 ? 10 * std::log10(s / e) : 99;
    if (snr > best) {
      best = snr;
      *offset = off;
    }
  }
  return best;
}

std::vector<std::string> KeyTimes(const std::string& file)
{
  std::vector<std::string> out;
  for (const std::string& l : pt::lines(pt::runText("ffprobe -v error -select_streams v -show_entries "
                                                   "packet=pts_time,flags -of csv=p=0 '" + file + "'")))
    if (l.find('K') != std::string::npos) out.push_back(l.substr(0, l.find(',')));
  return out;
}

int FrameCount(const std::string& file)
{
  return atoi(probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames").c_str());
}

// Luma pictures of a file, each w x h, through an ffmpeg filter.
std::vector<std::vector<uint8_t>> GrayFrames(const std::string& file, const std::string& filter, int w, int h)
{
  std::vector<uint8_t> b;
  pt::run("ffmpeg -nostdin -v error -i '" + file + "' -vf \"" + filter + "\" -f rawvideo -pix_fmt gray -", &b);
  std::vector<std::vector<uint8_t>> frames;
  const size_t n = size_t(w) * h;
  for (size_t at = 0; at + n <= b.size(); at += n) frames.emplace_back(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + n));
  return frames;
}

// The picture of `pool` closest (least squared difference) to `picture`.
size_t Closest(const std::vector<uint8_t>& picture, const std::vector<std::vector<uint8_t>>& pool)
{
  size_t best = 0;
  double bestError = -1;
  for (size_t j = 0; j < pool.size(); ++j) {
    double e = 0;
    for (size_t i = 0; i < picture.size() && i < pool[j].size(); ++i) {
      const double d = double(picture[i]) - pool[j][i];
      e += d * d;
    }
    if (bestError < 0 || e < bestError) {
      bestError = e;
      best = j;
    }
  }
  return best;
}

// Video bits per second from the packets ffprobe lists.
double VideoKbps(const std::string& file, double seconds)
{
  double bytes = 0;
  for (const std::string& l : pt::lines(pt::runText("ffprobe -v error -select_streams v -show_entries packet=size "
                                                   "-of csv=p=0 '" + file + "'")))
    bytes += atof(l.c_str());
  return bytes * 8 / seconds / 1000;
}

// A 1080p25 source of two seconds with a tone, pictures in BT.709 as the
// host reads high-definition pictures, and its ladder from a fresh store.
class MultiRateLadder : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir;
    s_config = new lumrixtest::ConfigScratch("multirate");
    s_src = s_dir->file("src.mov");
    s_ok = pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                   "sine=frequency=440:sample_rate=48000 -c:a pcm_s16le -ac 2 -t 2 "
                   "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 -preset ultrafast "
                   "-qp 0 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -y '" + s_src + "'") == 0 &&
           pt::run(pt::toolPath("mfcopy") + " -i -u yuv2 '" + s_src + "' '" + s_dir->file("ladder.m3u8") + "' 210") == 0;
  }
  static void TearDownTestSuite()
  {
    delete s_config;
    delete s_dir;
    s_config = nullptr;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    ASSERT_TRUE(s_ok) << "the ladder was not written";
  }
  static pt::TempDir* s_dir;
  static lumrixtest::ConfigScratch* s_config;
  static std::string s_src;
  static bool s_ok;
};
pt::TempDir* MultiRateLadder::s_dir = nullptr;
lumrixtest::ConfigScratch* MultiRateLadder::s_config = nullptr;
std::string MultiRateLadder::s_src;
bool MultiRateLadder::s_ok = false;

struct Rung {
  const char* name;
  int width, height, avg;
  const char* codecs;
  int bandwidth;
};
const Rung kRungs[] = {{"ladder0", 1920, 1080, 7800, "mp4a.40.2,avc1.644029", 8600 * 1024},
                       {"ladder1", 1280, 720, 6000, "mp4a.40.2,avc1.644028", 6500 * 1024},
                       {"ladder2", 1280, 720, 4500, "mp4a.40.2,avc1.644029", 5000 * 1024}};

TEST_F(MultiRateLadder, MasterPlaylistNamesEveryRenditionAndPlays)
{
  const std::string master = s_dir->file("ladder.m3u8");
  const std::vector<uint8_t> b = pt::readFile(master);
  const std::string text(b.begin(), b.end());
  std::string want = "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"default_audio\",LANGUAGE=\"en\",NAME=\"Default "
                     "Audio\",AUTOSELECT=YES,DEFAULT=YES\n";
  for (const Rung& r : kRungs)
    want += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(r.bandwidth) + ",CODECS=\"" + r.codecs +
            "\",RESOLUTION=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
            ",AUDIO=\"default_audio\"\n" + r.name + ".m3u8\n";
  EXPECT_EQ(text, want);
  // python3-m3u8 reads it as a variant playlist with the same figures.
  if (pt::run("/usr/bin/python3 -c 'import m3u8'") == 0) {
    EXPECT_EQ(pt::runText("/usr/bin/python3 -c \"import m3u8,sys; p=m3u8.load(sys.argv[1]); "
                          "print(p.is_variant); [print(v.uri, v.stream_info.bandwidth, v.stream_info.resolution, "
                          "v.stream_info.codecs) for v in p.playlists]\" '" + master + "'"),
              "True\nladder0.m3u8 8806400 (1920, 1080) mp4a.40.2,avc1.644029\n"
              "ladder1.m3u8 6656000 (1280, 720) mp4a.40.2,avc1.644028\n"
              "ladder2.m3u8 5120000 (1280, 720) mp4a.40.2,avc1.644029\n");
  } else if (pt::ciRun()) {
    ADD_FAILURE() << "python3-m3u8 is missing";
  }
  // ffmpeg opens the master playlist with every variant and decodes them all.
  EXPECT_EQ(probe(master, "-show_entries stream=width,height -select_streams v"),
            "1920,1080\n1280,720\n1280,720\n");
  EXPECT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + master + "' -map 0 -f null -"), 0);
}

TEST_F(MultiRateLadder, EachRenditionHasItsSizeRateAndBitRate)
{
  for (const Rung& r : kRungs) {
    SCOPED_TRACE(r.name);
    const std::string pl = s_dir->file(std::string(r.name) + ".m3u8");
    EXPECT_EQ(probe(pl, "-select_streams v -show_entries stream=codec_name,profile,width,height,r_frame_rate"),
              "h264,High," + std::to_string(r.width) + "," + std::to_string(r.height) + ",25/1\n");
    EXPECT_EQ(probe(pl, "-select_streams a -show_entries stream=codec_name,sample_rate,channels"), "aac,48000,2\n");
    EXPECT_EQ(FrameCount(pl), 50);
    // An average rate over two seconds: within a third of the one set.
    const double kbps = VideoKbps(pl, 2.0);
    EXPECT_GT(kbps, r.avg * 0.67);
    EXPECT_LT(kbps, r.avg * 1.33);
  }
}

TEST_F(MultiRateLadder, KeyPicturesFallAtTheSameTimesInEveryRendition)
{
  const std::vector<std::string> first = KeyTimes(s_dir->file("ladder0.m3u8"));
  // Half a second of 25 frames: a key picture every 12.
  ASSERT_EQ(first.size(), 5u);
  EXPECT_NEAR(atof(first[1].c_str()) - atof(first[0].c_str()), 0.48, 1e-6);
  for (const Rung& r : kRungs) EXPECT_EQ(KeyTimes(s_dir->file(std::string(r.name) + ".m3u8")), first) << r.name;
}

TEST_F(MultiRateLadder, PicturesAndSoundFollowTheSource)
{
  // The full-size rung against the source, the smaller against ffmpeg's
  // own scaling of it.
  EXPECT_GT(Psnr(s_dir->file("ladder0.m3u8"), "null", s_src, "null"), 38.0);
  EXPECT_GT(Psnr(s_dir->file("ladder1.m3u8"), "null", s_src, "scale=1280:720:flags=area"), 35.0);
  // The sound: AAC of the source's tone, aligned to the sample.
  const std::vector<int16_t> want = Samples(s_src);
  ASSERT_GT(want.size(), 90000u);
  for (const Rung& r : kRungs) {
    size_t offset = 0;
    EXPECT_GT(BestSnr(want, Samples(s_dir->file(std::string(r.name) + ".m3u8")), &offset), 15.0) << r.name;
  }
}

// The other ladders: fragmented-MP4 HLS and DASH renditions.
struct LadderCase {
  const char* name;
  uint32_t type;
  uint32_t hlsFmp4;
  const char* target;
};

class MultiRateFragmented : public ::testing::TestWithParam<LadderCase> {};

TEST_P(MultiRateFragmented, RenditionsAreFragmentedMp4WithTheirPlaylists)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const LadderCase& c = GetParam();
  pt::TempDir dir;
  lumrixtest::ConfigScratch config("multirate_fmp4");
  setDword(kRateKey, "TotalMultiRateFiles", 2);
  setDword(kRateKey, "HLSfMP4", c.hlsFmp4);
  // Two small rungs below a 640x360 source.
  const int sizes[2][2] = {{640, 360}, {320, 180}};
  for (int n = 0; n < 2; ++n) {
    const std::string k = std::string(kRateKey) + "\\File" + std::to_string(n);
    setDword(k, "Width", uint32_t(sizes[n][0]));
    setDword(k, "Height", uint32_t(sizes[n][1]));
    setDword(k, "BitRateAvg", n ? 300 : 800);
    setDword(k, "BitRatePeak", n ? 400 : 1000);
    setDword(k, "Profile", 77);
    setDword(k, "Level", 30);
  }
  saveStore();
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -c:a pcm_s16le -ac 2 -shortest -frames:v 40 -c:v libx264 "
                    "-preset ultrafast -qp 0 -pix_fmt yuv420p -y '" + src + "'"), 0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -i -u yuv2 '" + src + "' '" + dir.file(c.target) + "' " +
                    std::to_string(c.type)), 0);
  for (int n = 0; n < 2; ++n) {
    const std::string out = dir.file("clip" + std::to_string(n) + ".mp4");
    SCOPED_TRACE(out);
    EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + out + "' 2>&1 >/dev/null; }"), "");
    EXPECT_EQ(probe(out, "-select_streams v -show_entries stream=codec_name,profile,width,height"),
              "h264,Main," + std::to_string(sizes[n][0]) + "," + std::to_string(sizes[n][1]) + "\n");
    EXPECT_NE(pt::readFile(out).size(), 0u);
    EXPECT_EQ(FrameCount(out), 40);
    // Its own playlist and manifest beside it.
    EXPECT_EQ(FrameCount(dir.file("clip" + std::to_string(n) + ".m3u8")), 40);
    EXPECT_EQ(pt::run("xmllint --noout '" + dir.file("clip" + std::to_string(n) + ".mpd") + "'"), 0);
  }
  EXPECT_EQ(KeyTimes(dir.file("clip0.mp4")), KeyTimes(dir.file("clip1.mp4")));
  if (c.type == 210) {
    const std::string master = dir.file("clip.m3u8");
    EXPECT_EQ(probe(master, "-show_entries stream=width,height -select_streams v"), "640,360\n320,180\n");
    EXPECT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + master + "' -map 0 -f null -"), 0);
    const std::vector<uint8_t> b = pt::readFile(master);
    EXPECT_NE(std::string(b.begin(), b.end()).find("CODECS=\"mp4a.40.2,avc1.4d401e\",RESOLUTION=320x180"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Ladders, MultiRateFragmented,
                         ::testing::Values(LadderCase{"hls_fmp4", 210, 1, "clip.m3u8"},
                                           LadderCase{"dash", 211, 0, "clip.mpd"}),
                         [](const ::testing::TestParamInfo<LadderCase>& i) { return std::string(i.param.name); });

// Each rendition's sound at its own "AudioBitRate": transport-stream HLS,
// fragmented-MP4 HLS and DASH renditions of a noisy source (which takes
// every bit it is given), measured from the packets ffprobe lists.
class MultiRateSound : public ::testing::TestWithParam<LadderCase> {};

TEST_P(MultiRateSound, EachRenditionsSoundHasItsAudioBitRate)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const LadderCase& c = GetParam();
  pt::TempDir dir;
  lumrixtest::ConfigScratch config("multirate_sound");
  setDword(kRateKey, "TotalMultiRateFiles", 2);
  setDword(kRateKey, "HLSfMP4", c.hlsFmp4);
  const uint32_t kbps[2] = {96, 192};
  for (int n = 0; n < 2; ++n) {
    const std::string k = std::string(kRateKey) + "\\File" + std::to_string(n);
    setDword(k, "Width", 160);
    setDword(k, "Height", 90);
    setDword(k, "BitRateAvg", 200);
    setDword(k, "AudioBitRate", kbps[n]);
  }
  saveStore();
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i "
                    "anoisesrc=color=pink:amplitude=0.5:sample_rate=48000 -c:a pcm_s16le -ac 2 -frames:v 100 "
                    "-t 4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -y '" + src + "'"), 0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -i -u yuv2 '" + src + "' '" + dir.file(c.target) + "' " +
                    std::to_string(c.type)), 0);
  const std::string stem = std::string(c.target).substr(0, std::string(c.target).find('.'));
  double rates[2] = {};
  for (int n = 0; n < 2; ++n) {
    // The rendition as its player opens it: its playlist, or the file.
    const std::string out = dir.file(stem + std::to_string(n) + (c.type == 211 ? ".mp4" : ".m3u8"));
    SCOPED_TRACE(out);
    double bytes = 0;
    size_t packets = 0;
    for (const std::string& l : pt::lines(pt::runText("ffprobe -v error -select_streams a -show_entries "
                                                     "packet=size -of csv=p=0 '" + out + "'"))) {
      bytes += atof(l.c_str());
      ++packets;
    }
    ASSERT_GT(packets, 150u);
    // 1024 samples a packet at 48 kHz.
    rates[n] = bytes * 8 / (packets * 1024.0 / 48000) / 1000;
    EXPECT_NEAR(rates[n], kbps[n], kbps[n] * 0.15);
  }
  EXPECT_GT(rates[1], rates[0] * 1.6);
}

INSTANTIATE_TEST_SUITE_P(Writers, MultiRateSound,
                         ::testing::Values(LadderCase{"hls_ts", 210, 0, "clip.m3u8"},
                                           LadderCase{"hls_fmp4", 210, 1, "clip.m3u8"},
                                           LadderCase{"dash", 211, 0, "clip.mpd"}),
                         [](const ::testing::TestParamInfo<LadderCase>& i) { return std::string(i.param.name); });

TEST(MultiRateRungs, ARungAboveTheSourceIsSkippedWithItsSizeReport)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  lumrixtest::ConfigScratch config("multirate_report");
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 5 -c:v libx264 "
                    "-preset ultrafast -pix_fmt yuv420p -y '" + src + "'"), 0);
  const std::string target = dir.file("show.m3u8");
  // A master playlist an earlier run left is replaced.
  ASSERT_TRUE(pt::writeFile(target, std::string("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nstale.m3u8\n")));
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -u yuv2 '" + src + "' '" + target + "' 210"), 0);
  const std::vector<uint8_t> r = pt::readFile(dir.file("show0.txt"));
  EXPECT_EQ(std::string(r.begin(), r.end()),
            "***> Open error on output file " + target +
                "\nSize is larger than source source : 1280 x 720 - target : 1920 x 1080"
                "\nconfig.xml : Brantor\\PlugIns\\MultiRate\\File0");
  EXPECT_TRUE(pt::readFile(dir.file("show0.m3u8")).empty());
  // The other two rungs are written and listed.
  const std::vector<uint8_t> m = pt::readFile(target);
  const std::string master(m.begin(), m.end());
  EXPECT_EQ(master.find("stale"), std::string::npos) << master;
  EXPECT_EQ(master.find("show0.m3u8"), std::string::npos);
  EXPECT_NE(master.find("show1.m3u8"), std::string::npos);
  EXPECT_NE(master.find("show2.m3u8"), std::string::npos);
  EXPECT_EQ(FrameCount(dir.file("show1.m3u8")), 5);
}

TEST(MultiRateRungs, FpsDivisorKeepsEveryThirdFrameAtAThirdOfTheRate)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  lumrixtest::ConfigScratch config("multirate_divisor");
  setDword(kRateKey, "TotalMultiRateFiles", 1);
  const std::string k = std::string(kRateKey) + "\\File0";
  setDword(k, "Width", 320);
  setDword(k, "Height", 180);
  setDword(k, "BitRateAvg", 2000);
  setDword(k, "FPSDivisor", 3);
  saveStore();
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 30 -c:v libx264 "
                    "-preset ultrafast -qp 0 -pix_fmt yuv420p -y '" + src + "'"), 0);
  const std::string target = dir.file("third.m3u8");
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -u yuv2 '" + src + "' '" + target + "' 210"), 0);
  // A lone output keeps a number: its playlist is not the master's.
  const std::vector<uint8_t> m = pt::readFile(target);
  EXPECT_NE(std::string(m.begin(), m.end()).find("\nthird0.m3u8\n"), std::string::npos);
  const std::string out = dir.file("third0.m3u8");
  EXPECT_EQ(FrameCount(out), 10);
  EXPECT_EQ(probe(out, "-select_streams v -show_entries stream=r_frame_rate"), "10/1\n");
  // Frames 0, 3, 6 ... against ffmpeg's own selection of them: closer than
  // the frames one later.
  const double kept = Psnr(out, "settb=1/10,setpts=N", src, "select=not(mod(n\\,3)),scale=320:180:flags=area,settb=1/10,setpts=N");
  const double shifted = Psnr(out, "settb=1/10,setpts=N", src, "select=eq(mod(n\\,3)\\,1),scale=320:180:flags=area,settb=1/10,setpts=N");
  EXPECT_GT(kept, 32.0);
  EXPECT_GT(kept, shifted + 3.0);
  // Picture by picture: the n-th written is source frame 3n, the closest of
  // all 30 of ffmpeg's scaled source frames (lossy pictures cannot match
  // ffmpeg's checksums; the moving pattern tells the frames apart).
  const auto written = GrayFrames(out, "null", 320, 180);
  const auto source = GrayFrames(src, "scale=320:180:flags=area", 320, 180);
  ASSERT_EQ(written.size(), 10u);
  ASSERT_EQ(source.size(), 30u);
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(Closest(written[i], source), 3 * i) << "picture " << i;
}

// Low-latency HLS (type 170): the renditions as type 210 writes them, with
// no master playlist; each plays every frame with ffprobe silent.
TEST(MultiRateRungs, LowLatencyHlsWritesRenditionsWithoutAMasterPlaylist)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  lumrixtest::ConfigScratch config("multirate_lowlatency");
  setDword(kRateKey, "TotalMultiRateFiles", 2);
  const int sizes[2][2] = {{320, 180}, {160, 90}};
  for (int n = 0; n < 2; ++n) {
    const std::string k = std::string(kRateKey) + "\\File" + std::to_string(n);
    setDword(k, "Width", uint32_t(sizes[n][0]));
    setDword(k, "Height", uint32_t(sizes[n][1]));
    setDword(k, "BitRateAvg", n ? 300 : 800);
  }
  saveStore();
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -c:a pcm_s16le -ac 2 -shortest -frames:v 30 -c:v libx264 "
                    "-preset ultrafast -qp 0 -pix_fmt yuv420p -y '" + src + "'"), 0);
  const std::string target = dir.file("live.m3u8");
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -i -u yuv2 '" + src + "' '" + target + "' 170"), 0);
  struct stat st;
  EXPECT_NE(stat(target.c_str(), &st), 0) << "a master playlist was written";
  const auto source = GrayFrames(src, "null", 320, 180);
  ASSERT_EQ(source.size(), 30u);
  for (int n = 0; n < 2; ++n) {
    const std::string pl = dir.file("live" + std::to_string(n) + ".m3u8");
    SCOPED_TRACE(pl);
    EXPECT_EQ(pt::runText("{ ffprobe -v error -show_streams -show_packets '" + pl + "' 2>&1 >/dev/null; }"), "");
    EXPECT_EQ(probe(pl, "-select_streams v -show_entries stream=codec_name,width,height,r_frame_rate"),
              "h264," + std::to_string(sizes[n][0]) + "," + std::to_string(sizes[n][1]) + ",25/1\n");
    EXPECT_EQ(probe(pl, "-select_streams a -show_entries stream=codec_name,sample_rate,channels"), "aac,48000,2\n");
    // Every frame, in order: the n-th decoded is the source's n-th.
    const auto got = GrayFrames(pl, "scale=320:180:flags=bicubic", 320, 180);
    ASSERT_EQ(got.size(), 30u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Closest(got[i], source), i) << "picture " << i;
  }
}

TEST(MultiRateRungs, DirNamePutsEveryRenditionIntoThatFolder)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  lumrixtest::ConfigScratch config("multirate_dirs");
  setDword(kRateKey, "TotalMultiRateFiles", 2);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, kRateKey, "DirName", const_cast<char*>("renditions"), nullptr, 1), 0);
  for (int n = 0; n < 2; ++n) {
    const std::string k = std::string(kRateKey) + "\\File" + std::to_string(n);
    setDword(k, "Width", n ? 160 : 320);
    setDword(k, "Height", n ? 90 : 180);
    setDword(k, "BitRateAvg", 300);
  }
  saveStore();
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 10 -c:v libx264 "
                    "-preset ultrafast -pix_fmt yuv420p -y '" + src + "'"), 0);
  const std::string master = dir.file("show.m3u8");
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -u yuv2 '" + src + "' '" + master + "' 210"), 0);
  const std::vector<uint8_t> m = pt::readFile(master);
  const std::string text(m.begin(), m.end());
  EXPECT_NE(text.find("\nrenditions/show0.m3u8\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nrenditions/show1.m3u8\n"), std::string::npos) << text;
  EXPECT_EQ(FrameCount(dir.file("renditions/show0.m3u8")), 10);
  EXPECT_EQ(FrameCount(dir.file("renditions/show1.m3u8")), 10);
  EXPECT_EQ(probe(master, "-show_entries stream=width,height -select_streams v"), "320,180\n160,90\n");
}

// Multi-output MP4: two copies of a 640x360 source, the first at the
// source's size, the second at 320x180, each with the timecode at 10%, 10%
// and its name centred at 90% down.
class MultiOutputMp4 : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir;
    lumrixtest::ConfigScratch config("multioutput");
    uint32_t two = 2;
    kvCFGValueDword(KV_CFG_SHARED, kOutputKey, "TotalMultiOutputFiles", &two, 1);
    const uint32_t sizes[2][2] = {{0, 0}, {320, 180}};
    for (int n = 0; n < 2; ++n) {
      const std::string k = std::string(kOutputKey) + "\\File" + std::to_string(n);
      uint32_t w = sizes[n][0], h = sizes[n][1], rate = 3000;
      kvCFGValueDword(KV_CFG_SHARED, k.c_str(), "Width", &w, 1);
      kvCFGValueDword(KV_CFG_SHARED, k.c_str(), "Height", &h, 1);
      kvCFGValueDword(KV_CFG_SHARED, k.c_str(), "BitRateAvg", &rate, 1);
    }
    char ps[] = "Director";
    kvCFGValueString(KV_CFG_SHARED, (std::string(kOutputKey) + "\\File0").c_str(), "OutputPostscript", ps, nullptr, 1);
    kvCFGClose(KV_CFG_SHARED, 1);
    s_src = s_dir->file("src.mov");
    s_ok = pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                   "sine=frequency=440:sample_rate=48000 -c:a pcm_s16le -ac 2 -shortest -frames:v 30 -c:v libx264 "
                   "-preset ultrafast -qp 0 -pix_fmt yuv420p -y '" + s_src + "'") == 0 &&
           pt::run(pt::toolPath("mfcopy") + " -i -u BGRA '" + s_src + "' '" + s_dir->file("clip.mp4") + "' 220") == 0;
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    ASSERT_TRUE(s_ok) << "the copies were not written";
  }
  // Luma of a region of every frame of a file.
  static std::vector<std::vector<uint8_t>> Region(const std::string& file, int x, int y, int w, int h)
  {
    std::vector<uint8_t> b;
    pt::run("ffmpeg -nostdin -v error -i '" + file + "' -vf crop=" + std::to_string(w) + ":" + std::to_string(h) +
                ":" + std::to_string(x) + ":" + std::to_string(y) + " -f rawvideo -pix_fmt gray -",
            &b);
    std::vector<std::vector<uint8_t>> frames;
    const size_t n = size_t(w) * h;
    for (size_t at = 0; at + n <= b.size(); at += n) frames.emplace_back(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + n));
    return frames;
  }
  static double Mad(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
  {
    double s = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : s / double(a.size());
  }
  static pt::TempDir* s_dir;
  static std::string s_src;
  static bool s_ok;
};
pt::TempDir* MultiOutputMp4::s_dir = nullptr;
std::string MultiOutputMp4::s_src;
bool MultiOutputMp4::s_ok = false;

TEST_F(MultiOutputMp4, EachCopyIsNamedAndSizedAndMatchesTheSourceOutsideTheText)
{
  const std::string a = s_dir->file("clipDirector.mp4"), b = s_dir->file("clip1.mp4");
  EXPECT_EQ(probe(a, "-select_streams v -show_entries stream=codec_name,width,height"), "h264,640,360\n");
  EXPECT_EQ(probe(b, "-select_streams v -show_entries stream=codec_name,width,height"), "h264,320,180\n");
  EXPECT_EQ(FrameCount(a), 30);
  EXPECT_EQ(probe(a, "-select_streams a -show_entries stream=codec_name,channels"), "aac,2\n");
  // Between the timecode (rows 36-51, at half size 18-33) and the name
  // (rows 324-339, 162-177).
  EXPECT_GT(Psnr(a, "crop=640:260:0:60", s_src, "crop=640:260:0:60"), 35.0);
  EXPECT_GT(Psnr(b, "crop=320:115:0:40", s_src, "scale=320:180:flags=area,crop=320:115:0:40"), 35.0);
  size_t offset = 0;
  EXPECT_GT(BestSnr(Samples(s_src), Samples(a), &offset), 15.0);
}

TEST_F(MultiOutputMp4, TheBurntTimecodeCountsTheFrames)
{
  // 8x16 cells from (64, 36) holding "HH:MM:SS:FF" of each frame at 25
  // frames a second. Over all pairs of frames, a cell that should show the
  // same character shows the same pixels, and one that should differ does.
  const std::string a = s_dir->file("clipDirector.mp4");
  std::vector<std::vector<std::vector<uint8_t>>> cells;
  for (int i = 0; i < 11; ++i) cells.push_back(Region(a, 64 + 8 * i, 36, 8, 16));
  const std::vector<std::vector<uint8_t>> under = Region(s_src, 64, 36, 88, 16);
  const std::vector<std::vector<uint8_t>> text = Region(a, 64, 36, 88, 16);
  ASSERT_EQ(text.size(), 30u);
  ASSERT_EQ(under.size(), 30u);
  const auto expected = [](int f) {
    char t[32];
    snprintf(t, sizeof t, "00:00:%02d:%02d", f / 25, f % 25);
    return std::string(t);
  };
  int same = 0, differ = 0;
  for (int f = 0; f < 30; ++f) {
    EXPECT_GT(Mad(text[f], under[f]), 20.0) << "no text on frame " << f;
    for (int g = f + 1; g < 30; ++g)
      for (int i = 0; i < 11; ++i) {
        const double d = Mad(cells[i][size_t(f)], cells[i][size_t(g)]);
        if (expected(f)[size_t(i)] == expected(g)[size_t(i)]) {
          EXPECT_LT(d, 6.0) << "cell " << i << " of frames " << f << " and " << g;
          ++same;
        } else {
          EXPECT_GT(d, 10.0) << "cell " << i << " of frames " << f << " and " << g;
          ++differ;
        }
      }
  }
  EXPECT_GT(differ, 400);
  EXPECT_GT(same, 3000);
}

// A watermark picture (a 200x100 movie of one colour) on two copies of a
// 640x360 source: a quarter of the free space across (110 pixels in, not
// the centre) and at the top, fully opaque
// and at half opacity; no text. The pictures, decoded to RGB, against the
// blend computed from ffmpeg's RGB of the source.
TEST(MultiOutputWatermark, ThePictureIsPlacedInItsFreeSpaceAndBlended)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  lumrixtest::ConfigScratch config("multioutput_mark");
  const std::string mark = dir.file("mark.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i color=c=0x2060E0:size=200x100:rate=25 -frames:v 1 "
                    "-c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv444p -y '" + mark + "'"), 0);
  setDword(kOutputKey, "TotalMultiOutputFiles", 2);
  for (int n = 0; n < 2; ++n) {
    const std::string k = std::string(kOutputKey) + "\\File" + std::to_string(n);
    setDword(k, "Width", 0);
    setDword(k, "Height", 0);
    setDword(k, "BitRateAvg", 4000);
    setDword(k, "Timecode", 0);
    setDword(k, "FileName", 0);
    setDword(k, "Watermark", 0);
    setDword(k, "WatermarkXPercent", 25);
    setDword(k, "WatermarkYPercent", 0);
    setDword(k, "WatermarkOpacity", n ? 50 : 100);
    ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, k.c_str(), "WaterMarkFileName", const_cast<char*>(mark.c_str()), nullptr, 1), 0);
  }
  saveStore();
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 5 -c:v libx264 "
                    "-preset ultrafast -qp 0 -pix_fmt yuv420p -y '" + src + "'"), 0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -u BGRA '" + src + "' '" + dir.file("m.mp4") + "' 220"), 0);
  std::vector<uint8_t> srcRgb, markRgb;
  pt::run("ffmpeg -nostdin -v error -i '" + src + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -", &srcRgb);
  pt::run("ffmpeg -nostdin -v error -i '" + mark + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -", &markRgb);
  ASSERT_EQ(srcRgb.size(), 640u * 360 * 3);
  ASSERT_EQ(markRgb.size(), 200u * 100 * 3);
  // A store made here has no postscripts: the outputs are numbered.
  const char* names[2] = {"m0.mp4", "m1.mp4"};
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(names[n]);
    std::vector<uint8_t> got;
    pt::run("ffmpeg -nostdin -v error -i '" + dir.file(names[n]) + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -", &got);
    ASSERT_EQ(got.size(), srcRgb.size());
    // m = alpha x opacity / 100 + 1 with an opaque picture.
    const int m = 255 * (n ? 50 : 100) / 100 + 1;
    double inside = 0, beside = 0;
    size_t ni = 0, nb = 0;
    for (int y = 0; y < 130; ++y)
      for (int x = 70; x < 350; ++x) {
        const bool covered = x >= 110 && x < 310 && y < 100;
        // Edges of the picture and of the chroma are left out.
        if ((x >= 106 && x < 114) || (x >= 306 && x < 314) || (y >= 96 && y < 104)) continue;
        for (int c = 0; c < 3; ++c) {
          const size_t i = (size_t(y) * 640 + x) * 3 + c;
          const int s0 = srcRgb[i];
          const int want = covered ? (markRgb[(size_t(y) * 200 + (x - 110)) * 3 + c] * m + s0 * (257 - m)) / 256 : s0;
          const double d = std::abs(int(got[i]) - want);
          if (covered) inside += d, ++ni;
          else beside += d, ++nb;
        }
      }
    EXPECT_LT(inside / double(ni), 6.0);
    EXPECT_LT(beside / double(nb), 6.0);
  }
}

// The plug-in's codec interface, on a writer opened through the host.
TEST(MultiRateOptions, CodecsItemsAndSizeSnapping)
{
  pt::TempDir dir;
  lumrixtest::ConfigScratch config("multirate_options");
  const std::string target = dir.file("x.m3u8");
  MFHANDLE h = mfOpen(target.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 210);
  ASSERT_NE(h, nullptr);
  CAMediaFile* o = mfGetObject(&h);
  ASSERT_NE(o, nullptr);
  char name[256] = {}, text[256] = {};
  uint32_t flags = 0;
  EXPECT_EQ(o->GetCodecs(210, 0, name, text, &flags, nullptr), 0x32767579u);
  EXPECT_STREQ(name, "HLS 264/AAC Multi Bit Rate");
  EXPECT_EQ(flags, 0x10000023u);
  EXPECT_EQ(o->GetCodecs(220, 0, name, text, &flags, nullptr), 0u);
  EXPECT_STREQ(text, "MP4 4:2:0 h.264 and AAC Multi Output");
  EXPECT_EQ(o->GetCodecs(211, 1, name, text, &flags, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetItem(10), 48000u);
  EXPECT_EQ(o->GetItem(4), 16u);
  EXPECT_EQ(o->GetItem(9), 0u);
  // Heights and widths move to the standard sizes.
  struct Snap {
    uint32_t option, from, asked, want;
  };
  const Snap kSnaps[] = {{2, 486, 700, 720},  {2, 486, 576, 576},   {2, 486, 1100, 1080}, {2, 1080, 720, 720},
                         {2, 1080, 700, 486}, {3, 720, 1000, 1280}, {3, 720, 2000, 1920}, {3, 1920, 1000, 720},
                         {3, 1920, 1280, 1280}};
  for (const Snap& c : kSnaps) {
    o->SetCodecOption(0, 0, c.option, c.from, nullptr);
    EXPECT_EQ(o->SetCodecOption(0, 0, c.option, c.asked, nullptr), c.want)
        << "option " << c.option << " from " << c.from << " to " << c.asked;
  }
  // Every one of the 32 outputs may be chosen.
  MEDIACMD cmd;
  mcmdBuildSetItem(&cmd, 1053, int32_t(0x80010000u));
  cmd.flags = 0x20;
  o->SetMode(&cmd);
  MEDIACMD get;
  mcmdBuildGetItem(&get, 1053);
  o->SetMode(&get);
  EXPECT_EQ(uint32_t(get.value), 0x80010000u);
  EXPECT_EQ(mfClose(&h), 0u);
}

} // namespace
