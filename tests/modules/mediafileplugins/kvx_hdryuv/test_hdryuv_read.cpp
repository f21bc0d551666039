// Raw picture files with a descriptor beside them, read through the host:
// ffmpeg's rawvideo frames, each frame handed out in the layout the host
// exchanges and equal to ffmpeg's own conversion to it, in order and at
// random; damaged descriptors and cut files refused or failed clearly.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "plugin_test_util.h"

namespace {

using pt::TempDir;

std::string q(const std::string& s) { return "'" + s + "'"; }

struct ReadCase {
  const char* name;
  const char* pixFmt;     // ffmpeg's stored layout
  const char* colour;     // the descriptor's colour-format line
  const char* ext;        // the picture file's extension
  const char* presented;  // ffmpeg's output that equals the host's frames
  uint32_t fcc;           // the presented code
  uint32_t width, height;
  // 0: byte for byte; else the largest difference of any v210 sample
  // (ffmpeg dithers 12-bit samples down to 10).
  int slack = 0;
};

// ffmpeg's conversions of 4:2:0 and 4:4:4 planes to 4:2:2 the way the host
// makes them: a 4:2:0 chroma line serves two picture lines, 4:4:4 keeps the
// chroma samples of the even pixels.
#define FROM420(fmt, out)                                                                                        \
  "-vf 'format=" fmt ",extractplanes=y+u+v[y][u][v];[u]scale=iw:ih*2:flags=neighbor[u2];"                        \
  "[v]scale=iw:ih*2:flags=neighbor[v2];[y][u2][v2]mergeplanes=0x001020:" out "' -c:v v210 -f rawvideo"
#define FROM444(fmt, out)                                                                                        \
  "-vf 'format=" fmt ",extractplanes=y+u+v[y][u][v];[u]pad=iw+2:ih:1:0,scale=iw/2:ih:flags=neighbor,"           \
  "crop=iw-1:ih:0:0[u2];[v]pad=iw+2:ih:1:0,scale=iw/2:ih:flags=neighbor,crop=iw-1:ih:0:0[v2];"                  \
  "[y][u2][v2]mergeplanes=0x001020:" out "' -c:v v210 -f rawvideo"

// 8-bit 4:4:4 to interleaved 4:2:2 keeping the even pixels' chroma, by
// exact plane operations (a turn, every second line, a turn back); the
// planes then joined by a second ffmpeg (inside one graph the plane
// filters' range tags change the chroma).
#define EVEN444(fmt)                                                                                             \
  "-vf 'format=" fmt ",extractplanes=y+u+v[y][u][v];[u]transpose=1,il=l=d,crop=iw:ih/2:0:0,transpose=2[u2];"    \
  "[v]transpose=1,il=l=d,crop=iw:ih/2:0:0,transpose=2[v2];[y][u2][v2]mergeplanes=0x001020:yuv422p' -f rawvideo " \
  "- | ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv422p -s 320x240 -i - -pix_fmt uyvy422 -f rawvideo"

// ffmpeg's v210 encoder writes its rows as the host's '012v'.
const ReadCase kReadCases[] = {
    {"uyvy422", "uyvy422", "YUV422", ".yuv", "-pix_fmt uyvy422 -f rawvideo", 0x32767579u, 320, 240},
    {"yuyv422", "yuyv422", "YUY2", ".yuv", "-pix_fmt yuyv422 -f rawvideo", 0x32595559u, 320, 240},
    {"yuv420p", "yuv420p", "YUV420", ".420", "-pix_fmt yuv420p -f rawvideo", 0x30323449u, 320, 240},
    {"yuv422p10le", "yuv422p10le", "yuv422_10le", ".yuv10", "-c:v v210 -f rawvideo", 0x76323130u, 320, 240},
    // A width off v210's 48-pixel groups.
    {"yuv422p10le_200", "yuv422p10le", "yuv422_10le", ".yuv", "-c:v v210 -f rawvideo", 0x76323130u, 200, 60},
    {"v210", "v210", "v210", ".v210", "-c:v v210 -f rawvideo", 0x76323130u, 320, 240},
    // ffmpeg's bitpacked encoder writes 10-bit 4:2:2 without padding bits
    // (RFC 4175 groups); its reference is the 10-bit source through v210.
    {"packed_v210_bitpacked", "bitpacked", "packedv210", ".yuv", "-c:v v210 -f rawvideo", 0x76323130u, 320, 240},
    {"packed_v210_bitpacked_1280", "bitpacked", "packedv210", ".yuv", "-c:v v210 -f rawvideo", 0x76323130u, 1280, 8},
    // Big-endian samples: the names without "le".
    {"yuv422p10be", "yuv422p10be", "yuv422_10", ".yuv", "-c:v v210 -f rawvideo", 0x76323130u, 320, 240},
    {"nv12", "nv12", "NV12", ".yuv", "-pix_fmt yuv420p -f rawvideo", 0x30323449u, 320, 240},
    {"nv21", "nv21", "NV21", ".yuv", "-pix_fmt yuv420p -vf shuffleplanes=0:2:1 -f rawvideo", 0x32315659u, 320, 240},
    {"yuv422p12le", "yuv422p12le", "yuv422_12le", ".yuv", "-c:v v210 -f rawvideo", 0x76323130u, 320, 240, 1},
    // RGB is handed out as the host's BGRA.
    {"bgra", "bgra", "BGRA", ".rgb", "-pix_fmt bgra -f rawvideo", 0u, 320, 240},
    {"bgr24", "bgr24", "BGR", ".bgr", "-pix_fmt bgra -f rawvideo", 0u, 320, 240},
    {"rgb24", "rgb24", "RGB", ".rgb", "-pix_fmt bgra -f rawvideo", 0u, 320, 240},
    {"rgba", "rgba", "RGBA", ".rgb", "-pix_fmt bgra -f rawvideo", 0u, 320, 240},
    {"argb", "argb", "ARGB", ".rgb", "-pix_fmt bgra -f rawvideo", 0u, 320, 240},
    {"gray", "gray", "GRAY", ".yuv", "-pix_fmt bgra -f rawvideo", 0u, 320, 240},
    {"rgb48le", "rgb48le", "RG48", ".rgb", "-pix_fmt rgb48le -f rawvideo", 0x52473438u, 320, 240},
    // Mosaics as they are stored.
    {"bayer_rggb16le", "bayer_rggb16le", "RGGB16", ".rggb", "-pix_fmt bayer_rggb16le -f rawvideo", 0x62676772u, 320,
     240},
    {"bayer_bggr16le", "bayer_bggr16le", "BGGR16", ".bggr", "-pix_fmt bayer_bggr16le -f rawvideo", 0x72676762u, 320,
     240},
    // Semi-planar 4:4:4 as interleaved 4:2:2 (ffmpeg writes no nv16 to test).
    {"nv24", "nv24", "NV24", ".yuv", EVEN444("yuv444p"), 0x32767579u, 320, 240},
    {"nv42", "nv42", "NV42", ".yuv", EVEN444("yuv444p"), 0x32767579u, 320, 240},
    // 4:2:0 and 4:4:4 planes of 16-bit words as v210.
    {"yuv420p10le", "yuv420p10le", "yuv420_10le", ".yuv", FROM420("yuv420p10le", "yuv422p10le"), 0x76323130u, 320,
     240},
    {"yuv420p12le", "yuv420p12le", "yuv420_12le", ".yuv", FROM420("yuv420p12le", "yuv422p12le"), 0x76323130u, 320,
     240, 1},
    {"yuv444p10le", "yuv444p10le", "yuv444_10le", ".yuv", FROM444("yuv444p10le", "yuv422p10le"), 0x76323130u, 320,
     240},
    {"yuv444p12le", "yuv444p12le", "yuv444_12le", ".yuv", FROM444("yuv444p12le", "yuv422p12le"), 0x76323130u, 320,
     240, 1},
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The largest difference between the 10-bit samples of two v210 pictures.
int v210Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  int worst = 0;
  for (size_t i = 0; i + 4 <= std::min(a.size(), b.size()); i += 4) {
    uint32_t x, y;
    memcpy(&x, &a[i], 4);
    memcpy(&y, &b[i], 4);
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int((x >> (10 * k)) & 1023) - int((y >> (10 * k)) & 1023)));
  }
  return worst;
}

constexpr uint32_t kFrames = 12;

std::string descriptor(const char* colour, uint32_t w, uint32_t h, uint32_t frames, const std::string& video,
                       int rate = 25, int headerOffset = 0)
{
  char text[1024];
  snprintf(text, sizeof text,
           "%% Color Format ; written by the test\n%s\n%% Image Size (NbRows,NbCols)\n%u %u\n"
           "%% Number of Fields per Image\n1\n%% Number of Image\n%u\n%% Frame per second\n%d\n"
           "%% Header Offset\n%d\n%% Video Offset\n0\n%% Video Alignment\n0\n%% Video Line Pitch ; in bytes\n0\n"
           "%% Video Name\n%s\n%% Audio Name\nUnknown\n%% timecode\n00:00:10:00\n",
           colour, h, w, frames, rate, headerOffset, video.c_str());
  return text;
}

// The stored file of a case: ffmpeg's testsrc2 in its layout (v210 through
// the encoder).
bool makeStored(const ReadCase& c, const std::string& path)
{
  char cmd[2048];
  const bool v210 = !strcmp(c.pixFmt, "v210");
  if (!strcmp(c.pixFmt, "bitpacked")) {
    // The 10-bit source kept beside (the reference reads it), then packed.
    snprintf(cmd, sizeof cmd,
             "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -vf noise=alls=30:allf=t -frames:v %u "
             "-pix_fmt yuv422p10le -f rawvideo -y %s && ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv422p10le "
             "-s %ux%u -i %s -c:v bitpacked -f rawvideo -y %s",
             c.width, c.height, kFrames, q(path + ".p10").c_str(), c.width, c.height, q(path + ".p10").c_str(),
             q(path).c_str());
    return pt::run(cmd) == 0;
  }
  // ffmpeg makes no mosaics: a 16-bit grey picture stands for one (a
  // sample a pixel, as a 16-bit mosaic is stored).
  const std::string fmt = !strncmp(c.pixFmt, "bayer_", 6) ? std::string("gray16le") : std::string(c.pixFmt);
  snprintf(cmd, sizeof cmd,
           "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -vf noise=alls=30:allf=t -frames:v %u "
           "%s -f rawvideo -y %s",
           c.width, c.height, kFrames, v210 ? "-pix_fmt yuv422p10le -c:v v210" : ("-pix_fmt " + fmt).c_str(),
           q(path).c_str());
  return pt::run(cmd) == 0;
}

// ffmpeg's frames of the stored file in the presented layout.
std::vector<std::vector<uint8_t>> presentedByFfmpeg(const ReadCase& c, const std::string& path)
{
  char cmd[2048];
  const bool v210 = !strcmp(c.pixFmt, "v210"), bitpacked = !strcmp(c.pixFmt, "bitpacked");
  snprintf(cmd, sizeof cmd, "ffmpeg -nostdin -v error %s -s %ux%u -r 25 -i %s %s -",
           v210        ? "-f v210"
           : bitpacked ? "-f rawvideo -pix_fmt yuv422p10le"
                       : (std::string("-f rawvideo -pix_fmt ") + c.pixFmt).c_str(),
           c.width, c.height, q(bitpacked ? path + ".p10" : path).c_str(), c.presented);
  std::vector<uint8_t> all;
  if (pt::run(cmd, &all) != 0 || all.empty() || all.size() % kFrames) return {};
  const size_t each = all.size() / kFrames;
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t i = 0; i < kFrames; ++i)
    frames.emplace_back(all.begin() + ptrdiff_t(i * each), all.begin() + ptrdiff_t((i + 1) * each));
  return frames;
}

class HdrYuvRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HdrYuvRead, EveryFrameInOrderAndAtRandomEqualsFfmpegs)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const ReadCase& c = GetParam();
  TempDir dir;
  const std::string video = dir.file(std::string("clip") + c.ext), khdr = dir.file("clip.khdr");
  ASSERT_TRUE(makeStored(c, video));
  ASSERT_TRUE(pt::writeFile(khdr, descriptor(c.colour, c.width, c.height, kFrames, std::string("clip") + c.ext)));
  const std::vector<std::vector<uint8_t>> want = presentedByFfmpeg(c, video);
  ASSERT_EQ(want.size(), kFrames);

  // Opened by its picture file and by its descriptor alike.
  for (const std::string& name : {video, khdr}) {
    SCOPED_TRACE(name);
    pt::OpenedFile f(name);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.width, int32_t(c.width));
    EXPECT_EQ(std::abs(f.vid.bmi.height), int32_t(c.height));
    EXPECT_EQ(f.vid.bmi.compression, c.fcc);
    EXPECT_EQ(f.vid.rate * 1 / f.vid.scale, 25u);
    EXPECT_EQ(f.vid.length, kFrames);
    EXPECT_EQ(f.sys.totalFrames, kFrames);
    EXPECT_EQ(f.vid.bmi.sizeImage, want[0].size());
    std::vector<uint32_t> order(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) order[i] = i;
    std::mt19937 random(7);
    for (int i = 0; i < 50; ++i) order.push_back(uint32_t(random() % kFrames));
    for (uint32_t n : order) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(n, &got), 0u) << "frame " << n;
      ASSERT_EQ(got.size(), want[n].size()) << "frame " << n;
      if (c.slack)
        EXPECT_LE(v210Difference(got, want[n]), c.slack) << "frame " << n;
      else
        EXPECT_TRUE(got == want[n]) << "frame " << n << " differs from ffmpeg's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HdrYuvRead, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// 2160p 10-bit planes read from four threads at once through one handle:
// every frame still ffmpeg's v210, whichever thread's buffer it went through.
TEST(HdrYuvRead, UhdFramesFromFourThreadsEqualFfmpegs)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  constexpr uint32_t kW = 3840, kH = 2160, kCount = 3;
  TempDir dir;
  const std::string video = dir.file("uhd.yuv");
  char cmd[1024];
  snprintf(cmd, sizeof cmd,
           "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -vf noise=alls=30:allf=t -frames:v %u "
           "-pix_fmt yuv422p10le -f rawvideo -y %s",
           kW, kH, kCount, q(video).c_str());
  ASSERT_EQ(pt::run(cmd), 0);
  ASSERT_TRUE(pt::writeFile(dir.file("uhd.khdr"), descriptor("yuv422_10le", kW, kH, kCount, "uhd.yuv")));
  snprintf(cmd, sizeof cmd, "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv422p10le -s %ux%u -i %s -c:v v210 -f rawvideo -",
           kW, kH, q(video).c_str());
  std::vector<uint8_t> all;
  ASSERT_EQ(pt::run(cmd, &all), 0);
  ASSERT_EQ(all.size() % kCount, 0u);
  const size_t each = all.size() / kCount;
  pt::OpenedFile f(video);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, kCount);
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> readers;
  for (uint32_t t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (uint32_t i = 0; i < 3 * kCount; ++i) {
        const uint32_t n = (i + t) % kCount;
        std::vector<uint8_t> got;
        if (f.read(n, &got) != 0) ++failed;
        else if (got.size() != each || memcmp(got.data(), all.data() + n * each, each) != 0) ++wrong;
      }
    });
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "frames unlike ffmpeg's";
}

// A descriptor's header offset: the frames start after it.
TEST(HdrYuvRead, FramesStartAfterTheHeaderOffset)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  TempDir dir;
  const ReadCase& c = kReadCases[0];
  const std::string raw = dir.file("raw.yuv"), video = dir.file("clip.yuv");
  ASSERT_TRUE(makeStored(c, raw));
  const std::vector<uint8_t> body = pt::readFile(raw);
  std::vector<uint8_t> file(4096 + body.size(), 0xAB);
  std::copy(body.begin(), body.end(), file.begin() + 4096);
  ASSERT_TRUE(pt::writeFile(video, file.data(), file.size()));
  ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"), descriptor(c.colour, c.width, c.height, kFrames, "clip.yuv", 25, 4096)));
  const std::vector<std::vector<uint8_t>> want = presentedByFfmpeg(c, raw);
  pt::OpenedFile f(video);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, kFrames);
  for (uint32_t n : {0u, 5u, kFrames - 1}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(n, &got), 0u);
    EXPECT_TRUE(got == want[n]) << "frame " << n;
  }
}

// A file cut inside its last frame opens with the whole frames it holds;
// the descriptor's larger count is not believed, and nothing past the end
// is read.
TEST(HdrYuvRead, CutFileCountsItsWholeFrames)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  TempDir dir;
  const ReadCase& c = kReadCases[0];
  const std::string video = dir.file("clip.yuv");
  ASSERT_TRUE(makeStored(c, video));
  std::vector<uint8_t> body = pt::readFile(video);
  const size_t frame = size_t(c.width) * c.height * 2;
  body.resize(frame * 9 + frame / 3);
  ASSERT_TRUE(pt::writeFile(video, body.data(), body.size()));
  ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"), descriptor(c.colour, c.width, c.height, kFrames, "clip.yuv")));
  pt::OpenedFile f(video);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 9u);
  std::vector<uint8_t> got;
  EXPECT_EQ(f.read(8, &got), 0u);
  EXPECT_NE(f.read(9, &got), 0u);
}

// Descriptors that give no picture are refused at the open, without a
// crash: each opens nothing.
TEST(HdrYuvRead, DescriptorsWithoutAPictureAreRefused)
{
  TempDir dir;
  const std::string video = dir.file("clip.yuv");
  std::vector<uint8_t> body(322 * 240 * 4 * 3, 0x80);
  ASSERT_TRUE(pt::writeFile(video, body.data(), body.size()));
  const struct {
    const char* what;
    std::string text;
  } kBad[] = {
      {"height 0", descriptor("YUV422", 320, 0, 3, "clip.yuv")},
      {"width 0", descriptor("YUV422", 0, 240, 3, "clip.yuv")},
      {"unknown colour format", descriptor("SOMETHING", 320, 240, 3, "clip.yuv")},
      {"no image size", "% Color Format\nYUV422\n% Number of Image\n3\n"},
      {"a frame larger than the file", descriptor("YUV422", 30000, 30000, 3, "clip.yuv")},
      {"negative header offset", descriptor("YUV422", 320, 240, 3, "clip.yuv", 25, -4096)},
      {"10-bit 4:2:2 planes of an odd width", descriptor("yuv422_10le", 321, 240, 3, "clip.yuv")},
      {"empty", ""},
  };
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.what);
    ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"), b.text));
    MFHANDLE h = mfOpen(video.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    EXPECT_EQ(h, nullptr);
    if (h) mfClose(&h);
  }
}

// Big-endian planes read as their little-endian twins (ffmpeg's byte-exact
// conversion of the same pictures), which the table above compares with
// ffmpeg's v210. (ffmpeg's plane graph mis-reads the big-endian files.)
TEST(HdrYuvRead, BigEndianPlanesReadAsTheirLittleEndianTwins)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char *be, *le, *beName, *leName;
  } kTwins[] = {{"yuv420p10be", "yuv420p10le", "yuv420_10", "yuv420_10le"},
                {"yuv444p10be", "yuv444p10le", "yuv444_10", "yuv444_10le"},
                {"yuv420p12be", "yuv420p12le", "yuv420_12", "yuv420_12le"}};
  for (const auto& t : kTwins) {
    SCOPED_TRACE(t.be);
    TempDir dir;
    const std::string be = dir.file("be.yuv"), le = dir.file("le.yuv");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -vf "
                                  "noise=alls=30:allf=t -frames:v 3 -pix_fmt ") + t.be + " -f rawvideo -y " + q(be)),
              0);
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f rawvideo -pix_fmt ") + t.be + " -s 320x240 -i " + q(be) +
                      " -f rawvideo -pix_fmt " + t.le + " -y " + q(le)),
              0);
    ASSERT_TRUE(pt::writeFile(dir.file("be.khdr"), descriptor(t.beName, 320, 240, 3, "be.yuv")));
    ASSERT_TRUE(pt::writeFile(dir.file("le.khdr"), descriptor(t.leName, 320, 240, 3, "le.yuv")));
    pt::OpenedFile a(be), b(le);
    ASSERT_NE(a.h, nullptr);
    ASSERT_NE(b.h, nullptr);
    for (uint32_t n = 0; n < 3; ++n) {
      std::vector<uint8_t> x, y;
      ASSERT_EQ(a.read(n, &x), 0u);
      ASSERT_EQ(b.read(n, &y), 0u);
      EXPECT_TRUE(x == y && !x.empty()) << "frame " << n;
    }
  }
}

// Whether `path` is open here through an unbuffered (O_DIRECT) descriptor.
bool openUnbuffered(const std::string& path)
{
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool direct = false;
  while (dirent* e = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, size_t(n)) != path) continue;
    const std::vector<uint8_t> bytes = pt::readFile(std::string("/proc/self/fdinfo/") + e->d_name);
    const std::string info(bytes.begin(), bytes.end());
    const size_t at = info.find("flags:");
    if (at != std::string::npos && (strtoul(info.c_str() + at + 6, nullptr, 8) & O_DIRECT)) direct = true;
  }
  closedir(fds);
  return direct;
}

// Frames of whole sectors are read unbuffered: the picture file has a
// direct descriptor, and pictures read into a sector-aligned record
// (straight from the disk) and into any other equal ffmpeg's.
TEST(HdrYuvRead, WholeSectorFramesAreReadUnbuffered)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  TempDir dir;
  ReadCase c = kReadCases[5];
  ASSERT_STREQ(c.pixFmt, "v210");
  c.width = 1920, c.height = 1080;  // 5529600 bytes a frame, 1350 sectors
  const std::string video = dir.file("hd.v210");
  ASSERT_TRUE(makeStored(c, video));
  ASSERT_TRUE(pt::writeFile(dir.file("hd.khdr"), descriptor(c.colour, c.width, c.height, kFrames, "hd.v210")));
  const std::vector<std::vector<uint8_t>> want = presentedByFfmpeg(c, video);
  ASSERT_EQ(want.size(), kFrames);
  pt::OpenedFile f(video);
  ASSERT_NE(f.h, nullptr);
  EXPECT_TRUE(openUnbuffered(video));
  const uint32_t size = uint32_t(want[0].size());
  ASSERT_EQ(size % 4096, 0u);
  std::unique_ptr<uint8_t, void (*)(void*)> aligned(static_cast<uint8_t*>(aligned_alloc(4096, size)), free);
  ASSERT_NE(aligned, nullptr);
  for (uint32_t n : {0u, 7u, 3u, kFrames - 1}) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = aligned.get();
    rec.capacity = rec.length = size;
    ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << n;
    ASSERT_EQ(rec.length, size) << n;
    EXPECT_EQ(memcmp(aligned.get(), want[n].data(), size), 0) << "frame " << n << " (aligned record)";
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    EXPECT_TRUE(got == want[n]) << "frame " << n;
  }
}

} // namespace

namespace {

// Compressed frames of a fixed size lie end to end like raw ones: each is
// handed out as stored, equal to ffmpeg's copy of the source's packets.
struct CompressedCase {
  const char* name;
  const char* encode;  // ffmpeg's, after the test source
  const char* size;
  const char* rate;
  const char* colour;
  uint32_t rows, columns, bytes;
};

const CompressedCase kCompressedCases[] = {
    {"dv25_pal", "-c:v dvvideo -pix_fmt yuv420p -f dv", "720x576", "25", "dvsd", 576, 720, 144000},
    {"dv25_ntsc", "-c:v dvvideo -pix_fmt yuv411p -f dv", "720x480", "30000/1001", "dv25", 480, 720, 120000},
    {"dv50_pal", "-c:v dvvideo -pix_fmt yuv422p -f dv", "720x576", "25", "dv50", 576, 720, 288000},
    {"dnxhd_1080p", "-c:v dnxhd -b:v 185M -pix_fmt yuv422p -f dnxhd", "1920x1080", "25", "dnxhd", 1080, 1920, 917504},
    // x264's AVC-Intra pads every frame to its class's size.
    {"avc_intra100_1080p", "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -f h264", "1920x1080", "25",
     "avci100", 1080, 1920, 568832},
};

void PrintTo(const CompressedCase& c, std::ostream* os) { *os << c.name; }

class HdrYuvCompressed : public ::testing::TestWithParam<CompressedCase> {};

std::string toolPath(const char* name)
{
  const char* dir = getenv("LUMRIX_TOOLS");
  return std::string(dir && *dir ? dir : pt::pluginDir() + "/../tests") + "/" + name;
}

// "<size>,<md5>" of each frame line of ffmpeg's framemd5 or mfreadall -c.
std::vector<std::string> frameSums(const std::string& out)
{
  std::vector<std::string> s;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    unsigned n = 0, bytes = 0;
    char md5[40] = {};
    long a, b, c2;
    unsigned d, e;
    if (sscanf(line.c_str(), "frame %u: %u bytes md5 %32s", &n, &bytes, md5) == 3 ||
        (line[0] != '#' && sscanf(line.c_str(), "%u, %ld, %ld, %ld, %u, %32s", &d, &a, &b, &c2, &e, md5) == 6 &&
         (bytes = e, true)))
      s.push_back(std::to_string(bytes) + "," + md5);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return s;
}

TEST_P(HdrYuvCompressed, EveryFrameIsTheSourcesPacket)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const CompressedCase& c = GetParam();
  TempDir dir;
  const std::string video = dir.file("clip.bin");
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size + ":rate=" + c.rate +
                    " -vf noise=alls=20:allf=t -frames:v 5 " + c.encode + " -y " + q(video)),
            0);
  const std::vector<std::string> want =
      frameSums(pt::runText("ffmpeg -nostdin -v error -i " + q(video) + " -c copy -f framemd5 -"));
  ASSERT_EQ(want.size(), 5u);
  EXPECT_EQ(want[0].substr(0, want[0].find(',')), std::to_string(c.bytes));
  char text[512];
  snprintf(text, sizeof text,
           "%% Color Format\n%s\n%% Image Size (NbRows,NbCols)\n%u %u\n%% Number of Image\n5\n%% Frame per second\n%s\n"
           "%% Video Name\nclip.bin\n",
           c.colour, c.rows, c.columns, strcmp(c.rate, "25") == 0 ? "25" : "29.97");
  ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"), text));
  const std::string out = pt::runText(toolPath("mfreadall") + " -c -r 5 " + q(dir.file("clip.khdr")));
  const std::vector<std::string> got = frameSums(out);
  ASSERT_EQ(got.size(), 10u) << out;
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5), want) << out;
  // At random too: each frame read is its own packet.
  for (size_t i = 5; i < got.size(); ++i) EXPECT_NE(std::find(want.begin(), want.end(), got[i]), want.end()) << got[i];
}

INSTANTIATE_TEST_SUITE_P(Frames, HdrYuvCompressed, ::testing::ValuesIn(kCompressedCases),
                         [](const ::testing::TestParamInfo<CompressedCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// The raw YUV plug-in's answers to the host's codec queries: its fourteen
// codes, the three size options, the record's items (the height as
// stored), sizes and rates set as asked (the width kept even).
TEST(HdrYuvCodecs, ListsOptionsAndItems)
{
  TempDir dir;
  ASSERT_TRUE(pt::writeFile(dir.file("c.yuv"), std::string(size_t(320) * 240 * 2 * 2, '\x10')));
  ASSERT_TRUE(pt::writeFile(dir.file("c.khdr"), descriptor("YUV422", 320, 240, 2, "c.yuv")));
  pt::OpenedFile f(dir.file("c.yuv"));
  ASSERT_NE(f.h, nullptr);
  CAMediaFile* o = mfGetObject(&f.h);
  ASSERT_NE(o, nullptr);
  const struct {
    const char* code;
    const char* name;
    const char* description;
    uint32_t flags;
  } kRows[] = {
      {"012v", "10Bit YCbCr 4:2:2", "10Bit YCbCr 4:2:2 Uncompressed (D5)", 0x10000021u},
      {"yuv2", "8Bit YCbCr 4:2:2", "8Bit YCbCr 4:2:2 Uncompressed (D1)", 0x10000021u},
      {"I420", "YUV 4:2:0 Planar", "YUV 4:2:0 Planar, 8 bit per component", 0x10000021u},
      {"RGBA", "RGBA 32 Bit", "RGBA 32 Bit Uncompressed 4:4:4:4", 0x10000021u},
      {"422P", "YUV 4:2:2 Planar", "YUV 4:2:2 Planar, 8 bit per component", 0x10000021u},
      {"R01L", "DPX 10 Bit Lin/Log", "DPX Packed 10 Bit formatted image stream", 0x10000021u},
      {"L10R", "DPX 10 Bit (Endian Invert)", "DPX Packed 10 Bit little endian formatted image stream", 0x10000021u},
      {"a12v", "10Bit YCbCr 4:2:2:4", "10Bit YCbCr 4:2:2:4 Uncompressed (D5) with Alpha", 0x10000021u},
      {"auv2", "8Bit YCbCr 4:2:2:4", "8Bit YCbCr 4:2:2 Uncompressed (D1) with Alpha", 0x10000021u},
      {"AH12", "12Bit Arri HDSDI", "12Bit Arri HDSDI", 0x10000021u},
      {"phvd", "DVCPro100 720p 59/23", "DVCPro100 720p 59/23", 0x10000023u},
      {"qhvd", "DVCPro100 720p 50", "DVCPro100 720p 50", 0x10000023u},
      {"6hvd", "DVCPro100 1080i60", "DVCPro100 1080i60", 0x10000023u},
      {"5hvd", "DVCPro100 1080i50", "DVCPro100 1080i50", 0x10000023u},
  };
  for (uint32_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
    char name[256] = {}, description[256] = {};
    uint32_t flags = 0, reserved = 7, code = 0;
    memcpy(&code, kRows[i].code, 4);
    EXPECT_EQ(o->GetCodecs(0, i, name, description, &flags, &reserved), code) << i;
    EXPECT_STREQ(name, kRows[i].name);
    EXPECT_STREQ(description, kRows[i].description);
    EXPECT_EQ(flags, kRows[i].flags);
    EXPECT_EQ(reserved, 0u);
  }
  char name[256] = "kept", units[256] = {};
  EXPECT_EQ(o->GetCodecs(0, 14, name, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(uint32_t(-1), 0, name, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_STREQ(name, "kept");
  const struct {
    uint32_t option;
    const char* name;
    const char* units;
    uint32_t lo, hi, supported;
  } kOptions[] = {{2, "Height", "Pixels", 480, 1536, 1}, {3, "Width", "Pixels", 720, 2048, 1},
                  {4, "Bit Count", "Bits", 16, 32, 0}};
  for (const auto& r : kOptions) {
    uint32_t type = 0, lo = 0, hi = 0, supported = 9;
    EXPECT_EQ(o->GetCodecOptions(0, 0, r.option, &type, &lo, &hi, name, units, &supported), r.option);
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(units, r.units);
    EXPECT_EQ(type, 32u);
    EXPECT_EQ(lo, r.lo);
    EXPECT_EQ(hi, r.hi);
    EXPECT_EQ(supported, r.supported);
  }
  uint32_t type = 5, supported = 5;
  EXPECT_EQ(o->GetCodecOptions(0, 0, 1, &type, nullptr, nullptr, name, units, &supported), 0xFFFFFFFFu);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(o->GetItem(3), 320u);
  EXPECT_EQ(o->GetItem(2), uint32_t(f.vid.bmi.height));
  EXPECT_EQ(o->GetItem(4), 16u);
  EXPECT_EQ(o->GetItem(10), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetAudItem(3, 0), 320u);
  // Widths stay even, moving away from the current one.
  EXPECT_EQ(o->SetItem(3, 720), 720u);
  EXPECT_EQ(o->SetItem(3, 721), 722u);
  EXPECT_EQ(o->SetItem(3, 721), 720u);
  EXPECT_EQ(o->SetItem(3, 720), 720u);
  EXPECT_EQ(o->SetItem(2, uint32_t(-486)), uint32_t(-486));
  EXPECT_EQ(o->GetItem(2), uint32_t(-486));
  EXPECT_EQ(o->SetCodecOption(0, 0, 0, 1001, nullptr), 1001u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 1, 30000, nullptr), 30000u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 4, 16, nullptr), 16u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 3, 0xFFFFFFFFu, nullptr), 720u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 9, 1, nullptr), 0xFFFFFFFFu);
}

} // namespace

namespace {

// Raw files of DPX's 10-bit RGB words ("dpxrgb" big endian, "dpxrgble"
// little endian): ffmpeg's DPX pictures of a clip without their headers,
// end to end. Every frame reads as ffmpeg's words, in the stored order.
TEST(HdrYuvDpxWords, FramesAreFfmpegsDpxWords)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const uint32_t w = 320, h = 240, frames = 4;
  const size_t each = size_t(w) * h * 4;
  const struct {
    const char* name;
    const char* pixFmt;
    const char* colour;
    uint32_t code;
  } kOrders[] = {{"big", "gbrp10be", "DPXRGB", 0x4C313052u}, {"little", "gbrp10le", "DPXRGBLE", 0x5230314Cu}};
  for (const auto& o : kOrders) {
    SCOPED_TRACE(o.name);
    TempDir dir;
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 "
                                  "-pix_fmt ") + o.pixFmt + " -c:v dpx -start_number 0 " + q(dir.file("f%d.dpx"))),
              0);
    std::vector<uint8_t> words;
    for (uint32_t k = 0; k < frames; ++k) {
      const std::vector<uint8_t> f = pt::readFile(dir.file("f" + std::to_string(k) + ".dpx"));
      ASSERT_GT(f.size(), each);
      words.insert(words.end(), f.end() - ptrdiff_t(each), f.end());
    }
    ASSERT_TRUE(pt::writeFile(dir.file("clip.rgb10"), words.data(), words.size()));
    ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"), descriptor(o.colour, w, h, frames - 1, "clip.rgb10")));
    pt::OpenedFile f(dir.file("clip.rgb10"));
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.compression, o.code);
    EXPECT_EQ(f.vid.length, frames);
    for (uint32_t k : {0u, 3u, 1u, 2u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(k, &got), 0u) << k;
      EXPECT_TRUE(got.size() == each && std::equal(got.begin(), got.end(), words.begin() + ptrdiff_t(k * each)))
          << "frame " << k;
    }
  }
}

} // namespace
