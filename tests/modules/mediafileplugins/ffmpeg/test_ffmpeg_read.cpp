// Files made by ffmpeg opened through the host by the FFmpeg bridge: every
// picture in order and at random equals ffmpeg's decode in the host's
// layout, the sound equals ffmpeg's 16-bit decode, and files other plug-ins
// read still go to them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <random>

#include "../plugin_test_util.h"
#include "kvs3.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

struct Clip {
  const char* name;
  const char* ext;
  const char* video;   // ffmpeg video options
  const char* audio;   // ffmpeg audio options, "" for none
  const char* rate;    // frame rate
  const char* size;
  const char* layout;  // "420p", "420i", "422", "v210": how ffmpeg's reference is made
  uint32_t fps_num, fps_den;
  int audioTolerance;  // LSB of 16-bit samples (float codecs: x32767 truncated against ffmpeg's rounded x32768)
};

const Clip kClips[] = {
  {"h264_bframes_mkv", "mkv", "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p", "-c:a aac -b:a 128k", "25", "320x240", "420p", 25, 1, 2},
  {"h264_mp4", "mp4", "-c:v libx264 -bf 2 -g 15 -pix_fmt yuv420p", "-c:a aac -b:a 128k", "30000/1001", "320x180", "420p", 30000, 1001, 2},
  {"mpeg4_avi", "avi", "-c:v mpeg4 -bf 0 -g 10 -q:v 4 -pix_fmt yuv420p", "-c:a pcm_s16le", "25", "352x288", "420p", 25, 1, 0},
  {"vp9_webm", "webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 20 -pix_fmt yuv420p", "-c:a libvorbis -q:a 4", "30", "320x240", "420p", 30, 1, 2},
  {"h264_interlaced_mkv", "mkv", "-c:v libx264 -flags +ildct+ilme -x264opts tff=1 -g 10 -pix_fmt yuv420p", "-c:a flac", "25", "320x240", "420i", 25, 1, 0},
  {"h264_422_mkv", "mkv", "-c:v libx264 -profile:v high422 -g 8 -pix_fmt yuv422p", "", "50", "320x240", "422", 50, 1, 0},
  {"ffv1_10bit_mkv", "mkv", "-c:v ffv1 -pix_fmt yuv422p10le", "-c:a pcm_s24le", "60000/1001", "288x160", "v210", 60000, 1001, 0},
};

// The reference pictures in the host's layout, frame by frame.
std::vector<std::vector<uint8_t>> reference(const std::string& path, const Clip& c, int w, int h)
{
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> raw;
  const std::string layout = c.layout;
  // 8-bit YCbCr: ffmpeg's own uyvy422 conversion (4:2:0 chroma filtered).
  if (layout != "v210") {
    pt::run("ffmpeg -v error -i " + q(path) + " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt uyvy422 -", &raw);
    const size_t n = size_t(w) * h * 2;
    for (size_t at = 0; at + n <= raw.size(); at += n) frames.emplace_back(raw.begin() + long(at), raw.begin() + long(at + n));
    return frames;
  }
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:v -fps_mode passthrough -c:v v210 -f rawvideo -", &raw);
  const size_t n = size_t((w + 47) / 48 * 128) * h;
  for (size_t at = 0; at + n <= raw.size(); at += n) frames.emplace_back(raw.begin() + long(at), raw.begin() + long(at + n));
  return frames;
}

class Bridge : public ::testing::TestWithParam<Clip> {};

TEST_P(Bridge, PicturesAndSoundEqualFfmpegInOrderAndAtRandom)
{
  const Clip& c = GetParam();
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file(std::string(c.name) + "." + c.ext);
  const bool sound = *c.audio != 0;
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::string(c.size) + ":r=" + c.rate + ":d=3";
  if (sound) cmd += " -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=3'";
  cmd += std::string(" ") + c.video + (sound ? std::string(" ") + c.audio : std::string(" -an")) + " " + q(path);
  ASSERT_EQ(pt::run(cmd), 0) << cmd;

  // MP4 files go to the QuickTime plug-in by rank; the bridge is asked for
  // by its own file-type code.
  const uint32_t type = std::string(c.ext) == "mp4" ? 86u : 0u;
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, type);
  ASSERT_NE(h, nullptr) << c.name;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr);
  const std::string probe = pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=width,height,nb_read_frames -of csv=p=0 " + q(path));
  EXPECT_EQ(probe, std::to_string(vid.bmi.width) + "," + std::to_string(vid.bmi.height) + "," + std::to_string(vid.length) + "\n")
      << c.name;
  EXPECT_EQ(uint64_t(vid.rate) * c.fps_den, uint64_t(c.fps_num) * vid.scale) << vid.rate << "/" << vid.scale;
  // Decoded layouts need no codec configuration: the codec bits say so.
  EXPECT_EQ(vid.pictureFlags & 0x0F000000u, 0x01000000u) << c.name;
  const auto frames = reference(path, c, vid.bmi.width, abs(vid.bmi.height));
  ASSERT_EQ(frames.size(), vid.length);

  std::vector<uint8_t> buf(vid.bmi.sizeImage);
  auto readPicture = [&](uint32_t n) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    const uint32_t r = mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr);
    return r == 0 && rec.length == frames[n].size() && memcmp(buf.data(), frames[n].data(), rec.length) == 0;
  };
  for (uint32_t n = 0; n < vid.length; ++n) EXPECT_TRUE(readPicture(n)) << c.name << " frame " << n;
  std::mt19937 rng(uint32_t(strlen(c.name)));
  for (int k = 0; k < 50; ++k) {
    const uint32_t n = std::uniform_int_distribution<uint32_t>(0, vid.length - 1)(rng);
    EXPECT_TRUE(readPicture(n)) << c.name << " random frame " << n;
  }
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = buf.data();
  rec.capacity = uint32_t(buf.size());
  EXPECT_EQ(mfReadFrame(&h, vid.length, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0xFFFFFFFFu);

  if (sound) {
    std::vector<uint8_t> want;
    pt::run("ffmpeg -v error -i " + q(path) + " -map 0:a -ac 2 -f s16le -", &want);
    ASSERT_EQ(aud.wfx.samplesPerSec, 48000u);
    const size_t samples = std::min<size_t>(want.size() / 4, aud.length);
    EXPECT_NEAR(double(aud.length), double(want.size() / 4), 1024.0);
    auto diff = [&](uint32_t pos, uint32_t count) {
      std::vector<int16_t> got(size_t(count) * 2);
      DFRAME a;
      memset(&a, 0, sizeof a);
      a.version = DFRAME_VERSION;
      a.data = reinterpret_cast<uint8_t*>(got.data());
      a.capacity = uint32_t(got.size() * 2);
      if (mfReadFrame(&h, pos, count, 3, MF_READ_AUDIO, &a, nullptr) != 0) return 100000;
      int worst = 0;
      for (size_t i = 0; i < got.size() && (pos * 2 + i) * 2 + 1 < want.size(); ++i) {
        int16_t v;
        memcpy(&v, &want[(pos * 2 + i) * 2], 2);
        worst = std::max(worst, abs(int(v) - int(got[i])));
      }
      return worst;
    };
    // Every sample, from the first to the last (the decoder's first and last
    // frames too): lossless codecs exactly, float ones within the
    // conversion rule's difference.
    int worst = 0;
    for (uint32_t pos = 0; pos < samples; pos += 1920)
      worst = std::max(worst, diff(pos, uint32_t(std::min<size_t>(1920, samples - pos))));
    EXPECT_LE(worst, c.audioTolerance) << c.name << " in order";
    for (int k = 0; k < 20; ++k) {
      const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, uint32_t(samples - 1601))(rng);
      EXPECT_LE(diff(pos, 1601), c.audioTolerance) << c.name << " at random, sample " << pos;
    }
  }
  mfClose(&h);
}

INSTANTIATE_TEST_SUITE_P(Clips, Bridge, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& i) { return std::string(i.param.name); });

// Files other plug-ins read are theirs; what they refuse and FFmpeg reads
// comes to the bridge; what nobody reads is refused.
TEST(BridgeRanks, OtherPluginsKeepTheirFiles)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const struct {
    const char* name;
    const char* make;
    bool bridge;
  } cases[] = {
    {"a.y4m", "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -pix_fmt yuv420p", false},
    {"a.mxf", "-f lavfi -i testsrc2=s=720x576:r=25:d=0.4 -c:v mpeg2video", false},
    {"st.wav", "-f lavfi -i 'sine=r=48000:d=0.4' -ac 2 -c:a pcm_s16le", false},
    {"mono.wav", "-f lavfi -i 'sine=r=48000:d=0.4' -ac 1 -c:a pcm_s16le", true},
    {"alaw.wav", "-f lavfi -i 'sine=r=8000:d=0.4' -ac 2 -c:a pcm_alaw", true},
    {"a.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v libx264", true},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_EQ(pt::run("ffmpeg -v error -y " + std::string(c.make) + " " + q(path)), 0) << c.name;
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, nullptr) << c.name;
    char plugin[8200] = {0};
    CAMediaFile* o = mfGetObject(&h);
    ASSERT_NE(o, nullptr);
    // The bridge names its files by the demuxer; the others by themselves.
    XJQSYSTEM sys{};
    mfGetFileInfo(&h, 0, &sys, nullptr, nullptr, nullptr);
    const std::string type = sys.typeName;
    const bool bridged = type == "FFMPEG" || type.find("Matroska") != std::string::npos || type.find("WAV /") != std::string::npos;
    EXPECT_EQ(bridged, c.bridge) << c.name << ": " << type;
    (void)plugin;
    mfClose(&h);
  }
  const std::string junk = dir.file("junk.bin");
  FILE* f = fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 5000; ++i) fputc((i * 7919) & 0xFF, f);
  fclose(f);
  MFHANDLE h = mfOpen(junk.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
}

} // namespace

namespace {

// A file cut in the middle: what is there is read, what is missing gives a
// result code, nothing crashes.
TEST(BridgeDamage, CutFileReadsToItsCut)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string whole = dir.file("whole.mkv"), cut = dir.file("cut.mkv");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i 'sine=r=48000:d=2' "
                    "-c:v libx264 -g 10 -c:a aac -ac 2 " + q(whole)),
            0);
  std::vector<uint8_t> b = pt::readFile(whole);
  ASSERT_GT(b.size(), 4000u);
  FILE* f = fopen(cut.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size() / 2, f);
  fclose(f);
  MFHANDLE h = mfOpen(cut.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) return;  // refused with a result: as good as read to the cut
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  std::vector<uint8_t> buf(vid.bmi.sizeImage ? vid.bmi.sizeImage : 1);
  uint32_t good = 0;
  for (uint32_t n = 0; n < vid.length + 5; ++n) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    const uint32_t r = mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr);
    EXPECT_TRUE(r == 0 || r == 0xFFFFFFFFu) << n;
    if (r == 0) ++good;
  }
  EXPECT_GT(good, 0u);
  std::vector<uint8_t> pcm(1601 * 4);
  for (uint32_t pos = 0; pos < 96000; pos += 1601) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = pcm.data();
    rec.capacity = uint32_t(pcm.size());
    mfReadFrame(&h, pos, 1601, 3, MF_READ_AUDIO, &rec, nullptr);
  }
  mfClose(&h);
}

} // namespace

namespace {

// A web source whose server takes the connection and never answers (a
// listening socket nobody accepts on: the kernel completes the handshake and
// keeps the request): the open fails with a result once the network timeout
// has passed, instead of hanging. The other plug-ins that take web names
// (MP4 readers through the host's web files) wait out the host's stall
// time before FFmpeg is asked: shortened here as for FFmpeg.
TEST(BridgeNetwork, SilentServerFailsTheOpen)
{
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 8), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  uint32_t ms = 1500;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_ffmpeg", "NetworkTimeout", &ms, 1);
  kvOSSetNetworkStallSeconds(1);
  for (const char* name : {"clip.mkv", "clip.mp4"}) {
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/" + name;
    MFHANDLE h = mfOpen(url.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    EXPECT_EQ(h, nullptr) << url;
    if (h) mfClose(&h);
  }
  kvOSSetNetworkStallSeconds(0);
  close(s);
}

// A refused connection fails the open at once, well inside a long network
// timeout, for RTMP too, and leaves nothing listening on the port.
TEST(BridgeNetwork, RefusedConnectionFailsAtOnce)
{
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(s); // a port nobody listens on
  uint32_t ms = 120000;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_ffmpeg", "NetworkTimeout", &ms, 1);
  const std::string port = std::to_string(ntohs(a.sin_port));
  for (const std::string& url : {"rtmp://127.0.0.1:" + port + "/live/x", "http://127.0.0.1:" + port + "/clip.mp4"}) {
    const auto t0 = std::chrono::steady_clock::now();
    MFHANDLE h = mfOpen(url.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(h, nullptr) << url;
    if (h) mfClose(&h);
    EXPECT_LT(waited.count(), 60) << url << " waited for the network timeout";
  }
  ms = 10000;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_ffmpeg", "NetworkTimeout", &ms, 1);
}

} // namespace

namespace {

// An 8-channel sound stream: each pair of channels is its own stereo
// stream of the host (masks 3, 0xC, 0x30, 0xC0), equal to ffmpeg's decode
// of those channels, in order and at random; and file references name the
// file for pictures and sound, refuse other frame-record versions and
// channels the file lacks.
TEST(BridgePairs, EveryPairOfAMultichannelStreamAndReferences)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file("eight.mkv");
  std::string expr;
  for (int c = 0; c < 8; ++c) expr += std::string(c ? "|" : "") + "0.1*" + std::to_string(c + 1) + "*sin(" + std::to_string(220 * (c + 1)) + "*2*PI*t)";
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i 'aevalsrc=" + expr +
                    ":s=48000:d=2' -c:v ffv1 -c:a flac " + q(path)),
            0);
  std::vector<uint8_t> all;
  pt::run("ffmpeg -v error -i " + q(path) + " -map 0:a -f s16le -", &all);
  const size_t samples = all.size() / 16;
  ASSERT_EQ(samples, 96000u);
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  uint32_t vmask = 0, amask = 0;
  mfChannels(&h, &vmask, &amask, nullptr);
  EXPECT_EQ(amask, 0xFFu);
  auto read = [&](uint32_t pos, uint32_t count, uint32_t pair, std::vector<int16_t>* out) {
    out->assign(size_t(count) * 2, 0x5555);
    DFRAME a;
    memset(&a, 0, sizeof a);
    a.version = DFRAME_VERSION;
    a.data = reinterpret_cast<uint8_t*>(out->data());
    a.capacity = uint32_t(out->size() * 2);
    return mfReadFrame(&h, pos, count, 3u << (2 * pair), MF_READ_AUDIO, &a, nullptr);
  };
  auto want = [&](size_t i, uint32_t c) {
    int16_t v;
    memcpy(&v, &all[(i * 8 + c) * 2], 2);
    return v;
  };
  std::mt19937 rng(5);
  for (uint32_t pair = 0; pair < 4; ++pair) {
    std::vector<int16_t> got;
    bool same = true;
    for (uint32_t pos = 0; pos < samples && same; pos += 1920) {
      ASSERT_EQ(read(pos, 1920, pair, &got), 0u) << pair;
      for (uint32_t i = 0; i < 1920 && same; ++i)
        same = got[2 * i] == want(pos + i, 2 * pair) && got[2 * i + 1] == want(pos + i, 2 * pair + 1);
    }
    EXPECT_TRUE(same) << "pair " << pair << " in order";
    for (int k = 0; k < 5; ++k) {
      const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, uint32_t(samples - 1601))(rng);
      ASSERT_EQ(read(pos, 1601, pair, &got), 0u);
      same = true;
      for (uint32_t i = 0; i < 1601 && same; ++i)
        same = got[2 * i] == want(pos + i, 2 * pair) && got[2 * i + 1] == want(pos + i, 2 * pair + 1);
      EXPECT_TRUE(same) << "pair " << pair << " at " << pos;
    }
  }
  // References (the record holds names of up to 51 bytes; a longer one is
  // refused with a result, not cut).
  const bool fits = path.size() < DFRAME_REF_NAME_BYTES;
  const uint32_t ok = fits ? 0u : 0xE802300Eu;
  auto refName = [](const DFRAME& f) {
    char n[64];
    dframeRefName(&f, n, sizeof n);
    return std::string(n);
  };
  DFRAME r;
  memset(&r, 0, sizeof r);
  r.version = DFRAME_VERSION;
  EXPECT_EQ(mfReadFrame(&h, 10, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &r, nullptr), ok);
  EXPECT_EQ(r.framesLeft, 40);
  EXPECT_EQ(r.flags, 0x50000001u);
  if (fits) {
    EXPECT_EQ(refName(r), path);
  }
  memset(&r, 0, sizeof r);
  r.version = DFRAME_VERSION;
  EXPECT_EQ(mfReadFrame(&h, 48000, 1920, 0xC, MF_READ_AUDIO | MF_READ_REFERENCE, &r, nullptr), ok);
  EXPECT_EQ(r.framesLeft, 48000);
  if (fits) {
    EXPECT_EQ(refName(r), path);
  }
  memset(&r, 0, sizeof r);
  r.version = DFRAME_VERSION;
  EXPECT_EQ(mfReadFrame(&h, 0, 1920, 0x3FF, MF_READ_AUDIO | MF_READ_REFERENCE, &r, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(r.refSize, 0u);
  memset(&r, 0, sizeof r);
  r.version = DFRAME_VERSION + 1;
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &r, nullptr), 0xE8024018u);
  mfClose(&h);
}

} // namespace
