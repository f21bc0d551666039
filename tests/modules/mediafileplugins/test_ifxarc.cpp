// IFX archive files through the host and the plug-in's entries: files laid
// out around ffmpeg's frames in each pixel format read as ffmpeg's pictures
// (half-float frames, from ffmpeg's float planes or written by ImageMagick,
// within 1 of the 8-bit pictures), written files reopen with their frames,
// damaged files are refused.
#include "raw_fixtures.h"

#include <math.h>

namespace {

constexpr size_t kFirst = 65536;

size_t strideOf(size_t bytes) { return (bytes + 65535) / 65536 * 65536; }

// An archive of `frames` file frames of `frameBytes` each.
std::vector<uint8_t> arcFile(const std::vector<uint8_t>& pictures, size_t frameBytes, uint32_t frames, uint32_t w,
                             int32_t h, uint32_t code, uint32_t rateCode, uint32_t orientation = 0)
{
  std::vector<uint8_t> f(kFirst + strideOf(frameBytes) * frames, 0);
  memcpy(f.data(), "NIRV", 4);
  rt::be32(f, 4, w);
  rt::be32(f, 8, uint32_t(h));
  rt::be32(f, 20, code);
  rt::be32(f, 40, orientation);
  rt::be32(f, 112, rateCode);
  for (uint32_t i = 0; i < frames; ++i)
    memcpy(&f[kFirst + strideOf(frameBytes) * i], &pictures[frameBytes * i], frameBytes);
  return f;
}

// Big-endian half of a value in [0, 1].
void putHalf(uint8_t* p, float v)
{
  uint32_t bits = 0;
  if (v >= 1.0f / 16384) {  // smaller values are 0 in 8 bits anyway
    int e;
    double m = frexp(double(v), &e);  // v = m * 2^e, m in [0.5, 1)
    bits = uint32_t(e - 1 + 15) * 1024 + uint32_t(lround((m * 2 - 1) * 1024));
  }
  p[0] = uint8_t(bits >> 8);
  p[1] = uint8_t(bits);
}

} // namespace

TEST(IfxArc, ArchivesAroundFfmpegFramesReadAsFfmpegsPictures)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  struct Case {
    const char* name;
    uint32_t code;
    const char* fileFmt;  // ffmpeg's form of the file's frames
    const char* readFmt;  // ffmpeg's form of what the host hands out
    const char* readVf;   // ffmpeg's filter from the file's frames to it
    uint32_t w, h, frames, rateCode, rate, scale, bits, headerSize, compression;
  } cases[] = {
    {"rgb24", 3, "bgr24", "bgr24", nullptr, 320, 240, 3, 25, 25, 1, 24, 40, 0},
    {"rgb32_hd", 104, "bgra", "bgra", nullptr, 1920, 1080, 3, 23, 24000, 1001, 32, 40, 0},
    {"masks4", 4, "bgra", "bgra", nullptr, 176, 144, 2, 24, 24, 1, 32, 56, 3},
    {"masks15", 15, "bgra", "bgra", nullptr, 176, 144, 2, 30, 30, 1, 24, 52, 3},
    {"r10", 10, "x2rgb10le", "x2rgb10le", "vflip", 160, 90, 2, 29, 30000, 1001, 30, 40, 0x5230314Cu},
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pics = rt::ffmpegFrames(dir, c.fileFmt, c.w, c.h, c.frames);
    std::vector<uint8_t> want =
      c.readVf ? rt::ffmpegConvert(dir, pics, c.fileFmt, c.w, c.h, c.readFmt, c.readVf) : pics;
    const size_t bytes = pics.size() / c.frames;
    ASSERT_EQ(bytes, size_t(c.w) * c.h * (c.code == 3 ? 3 : 4));
    ASSERT_EQ(want.size(), pics.size());
    std::string path = dir.file(std::string(c.name) + ".arc");
    std::vector<uint8_t> file = arcFile(pics, bytes, c.frames, c.w, int32_t(c.h), c.code, c.rateCode);
    ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.width, int32_t(c.w));
    EXPECT_EQ(f.vid.bmi.height, -int32_t(c.h));
    EXPECT_EQ(f.vid.bmi.bitCount, c.bits);
    EXPECT_EQ(f.vid.bmi.size, c.headerSize);
    EXPECT_EQ(f.vid.bmi.compression, c.compression);
    EXPECT_EQ(f.vid.rate, c.rate);
    EXPECT_EQ(f.vid.scale, c.scale);
    EXPECT_EQ(f.vid.length, c.frames);
    EXPECT_EQ(f.vid.suggestedBufferSize, strideOf(bytes));
    if (c.code == 4) {
      uint32_t masks[4];
      memcpy(masks, f.vid.palette, sizeof masks);
      EXPECT_EQ(masks[0], 0xFF000000u);
      EXPECT_EQ(masks[3], 0x000000FFu);
    }
    for (uint32_t k = 0; k < c.frames; ++k) {
      uint32_t i = c.frames - 1 - k;
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
      ASSERT_EQ(got.size(), bytes);
      EXPECT_TRUE(memcmp(got.data(), &want[bytes * i], bytes) == 0) << "frame " << i;
    }
    std::vector<uint8_t> got;
    EXPECT_NE(f.read(c.frames, &got), 0u);
  }

  // Half-float RGB: ffmpeg's float planes of 8-bit BGR frames, stored as
  // big-endian halves, read within 1 of those frames; the fourth byte is 0.
  const uint32_t w = 128, h = 72, frames = 2;
  std::vector<uint8_t> bgr = rt::ffmpegFrames(dir, "bgr24", w, h, frames);
  std::vector<uint8_t> planes = rt::ffmpegConvert(dir, bgr, "bgr24", w, h, "gbrpf32le");
  const size_t n = size_t(w) * h;
  ASSERT_EQ(planes.size(), n * 12 * frames);
  ASSERT_EQ(bgr.size(), n * 3 * frames);
  std::vector<uint8_t> halves(n * 6 * frames);
  for (uint32_t i = 0; i < frames; ++i)
    for (size_t p = 0; p < n; ++p)
      for (int comp = 0; comp < 3; ++comp) {
        static const int plane[3] = {2, 0, 1};  // r, g, b from the g, b, r planes
        float v;
        memcpy(&v, &planes[(i * 3 + size_t(plane[comp])) * n * 4 + p * 4], 4);
        putHalf(&halves[(i * n + p) * 6 + size_t(comp) * 2], v);
      }
  std::string path = dir.file("half.arc");
  std::vector<uint8_t> file = arcFile(halves, n * 6, frames, w, int32_t(h), 103, 25, 1);
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.height, int32_t(h)) << "a non-zero orientation turns the picture";
  EXPECT_EQ(f.vid.bmi.sizeImage, n * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(i, &got), 0u);
    ASSERT_EQ(got.size(), n * 4);
    int worst = 0;
    bool alphaZero = true;
    for (size_t p = 0; p < n; ++p) {
      for (int comp = 0; comp < 3; ++comp)
        worst = std::max(worst, std::abs(int(got[p * 4 + comp]) - int(bgr[(i * n + p) * 3 + comp])));
      alphaZero = alphaZero && got[p * 4 + 3] == 0;
    }
    EXPECT_LE(worst, 1) << "frame " << i;
    EXPECT_TRUE(alphaZero);
  }

  // The same pictures as ImageMagick writes half-float RGB (big-endian
  // 16-bit floating-point samples) read within 1 of ImageMagick's own
  // 8-bit conversion of them.
  if (pt::run("convert-im6.q16 -version >/dev/null") != 0) PT_SKIP_WITHOUT_TOOL() << "ImageMagick not installed";
  std::vector<uint8_t> rgb = rt::ffmpegConvert(dir, bgr, "bgr24", w, h, "rgb24");
  ASSERT_EQ(rgb.size(), n * 3 * frames);
  std::vector<uint8_t> magickHalves, magick8;
  for (uint32_t i = 0; i < frames; ++i) {
    const std::string ppm = dir.file("frame.ppm");
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> img(head.begin(), head.end());
    img.insert(img.end(), rgb.begin() + long(n * 3 * i), rgb.begin() + long(n * 3 * (i + 1)));
    ASSERT_TRUE(pt::writeFile(ppm, img.data(), img.size()));
    std::vector<uint8_t> half, eight;
    ASSERT_EQ(pt::run("convert-im6.q16 '" + ppm + "' -endian MSB -depth 16 -define quantum:format=floating-point rgb:-",
                      &half),
              0);
    ASSERT_EQ(pt::run("convert-im6.q16 '" + ppm + "' -depth 8 bgr:-", &eight), 0);
    ASSERT_EQ(half.size(), n * 6);
    ASSERT_EQ(eight.size(), n * 3);
    magickHalves.insert(magickHalves.end(), half.begin(), half.end());
    magick8.insert(magick8.end(), eight.begin(), eight.end());
  }
  std::string magickPath = dir.file("magick.arc");
  std::vector<uint8_t> magickFile = arcFile(magickHalves, n * 6, frames, w, int32_t(h), 103, 25, 1);
  ASSERT_TRUE(pt::writeFile(magickPath, magickFile.data(), magickFile.size()));
  pt::OpenedFile m(magickPath);
  ASSERT_NE(m.h, nullptr);
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(m.read(i, &got), 0u);
    ASSERT_EQ(got.size(), n * 4);
    int worst = 0;
    for (size_t p = 0; p < n; ++p)
      for (int comp = 0; comp < 3; ++comp)
        worst = std::max(worst, std::abs(int(got[p * 4 + comp]) - int(magick8[(i * n + p) * 3 + comp])));
    EXPECT_LE(worst, 1) << "frame " << i << " against ImageMagick's 8-bit conversion";
  }
}

TEST(IfxArc, WrittenArchivesReopenWithTheirFrames)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::Plugin plugin("kvx_IfxArc.k3q");
  ASSERT_TRUE(plugin.ok());
  struct Case {
    const char* name;
    const char* pixFmt;
    uint32_t bits, code, rate, scale, rateCode;
    bool bottomUp;
  } cases[] = {
    {"rgb24", "bgr24", 24, 3, 30000, 1001, 29, false},
    {"rgb32", "bgra", 32, 104, 25, 1, 25, false},
    {"rgb32_bottom_up", "bgra", 32, 104, 24000, 1001, 23, true},
  };
  const uint32_t w = 200, h = 100, frames = 3;
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> top = rt::ffmpegFrames(dir, c.pixFmt, w, h, frames);
    std::vector<uint8_t> handed = c.bottomUp ? rt::ffmpegConvert(dir, top, c.pixFmt, w, h, c.pixFmt, "vflip") : top;
    const size_t bytes = size_t(w) * h * c.bits / 8;
    ASSERT_EQ(top.size(), bytes * frames);
    std::string path = dir.file(std::string(c.name) + ".arc");
    {
      rt::Writer wr(plugin, path, 128);
      ASSERT_NE(wr.object, nullptr);
      ASSERT_EQ(wr.setVideo(int32_t(w), c.bottomUp ? int32_t(h) : -int32_t(h), uint16_t(c.bits), 0, c.rate, c.scale),
                0u);
      for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(wr.write(i, &handed[bytes * i], uint32_t(bytes)), 0u);
    }
    std::vector<uint8_t> file = pt::readFile(path);
    ASSERT_EQ(file.size(), kFirst + strideOf(bytes) * frames);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 4), "NIRV");
    EXPECT_EQ(rt::rdbe32(file, 4), w);
    EXPECT_EQ(rt::rdbe32(file, 8), h);
    EXPECT_EQ(rt::rdbe32(file, 20), c.code);
    EXPECT_EQ(rt::rdbe32(file, 112), c.rateCode);
    for (uint32_t i = 0; i < frames; ++i)
      EXPECT_TRUE(memcmp(&file[kFirst + strideOf(bytes) * i], &top[bytes * i], bytes) == 0) << "frame " << i;

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.length, frames);
    EXPECT_EQ(f.vid.rate, c.rate);
    EXPECT_EQ(f.vid.scale, c.scale);
    ASSERT_NO_FATAL_FAILURE(rt::expectFramesRead(f, top, bytes, frames));
  }

  rt::Writer wr(plugin, dir.file("refused.arc"), 128);
  ASSERT_NE(wr.object, nullptr);
  EXPECT_NE(wr.setVideo(int32_t(w), -int32_t(h), 16, 0x32767579u, 25, 1), 0u);
  EXPECT_NE(wr.setVideo(int32_t(w), -int32_t(h), 32, 0, 50, 1), 0u) << "no rate code for 50";
  EXPECT_NE(wr.setVideo(0, -int32_t(h), 32, 0, 25, 1), 0u);
  XJQAUDIO a{};
  xjqAudioInitPcm(&a, 48000, 2, 16);
  EXPECT_NE(wr.object->SetFileInfo(3, nullptr, nullptr, &a, nullptr), 0u);
}

// Both raw RGB writers are reachable through the host: mfcopy makes an SGI
// movie from an archive (ffmpeg decodes it to the archive's pictures) and
// an archive from that movie (it reads back with the same pictures). A copy
// the target refuses fails and leaves no file.
TEST(IfxArc, MfcopyCreatesArchivesAndSgiMovies)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  const char* tools = getenv("LUMRIX_TOOLS");
  ASSERT_TRUE(tools && *tools);
  const std::string mfcopy = std::string(tools) + "/mfcopy";
  pt::Plugin plugin("kvx_IfxArc.k3q");
  ASSERT_TRUE(plugin.ok());
  const uint32_t w = 160, h = 120, frames = 4;
  const size_t bytes = size_t(w) * h * 4;
  pt::TempDir dir;
  const std::vector<uint8_t> top = rt::ffmpegFrames(dir, "bgra", w, h, frames);
  ASSERT_EQ(top.size(), bytes * frames);
  const std::string arc = dir.file("source.arc"), mv = dir.file("copy.mv"), back = dir.file("back.arc");
  {
    rt::Writer wr(plugin, arc, 128);
    ASSERT_NE(wr.object, nullptr);
    ASSERT_EQ(wr.setVideo(int32_t(w), -int32_t(h), 32, 0, 25, 1), 0u);
    for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(wr.write(i, &top[bytes * i], uint32_t(bytes)), 0u);
  }
  ASSERT_EQ(pt::run("'" + mfcopy + "' '" + arc + "' '" + mv + "' 71"), 0);
  std::vector<uint8_t> dec;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + mv + "' -map 0:v -pix_fmt bgra -f rawvideo -", &dec), 0);
  ASSERT_EQ(dec.size(), top.size());
  // A movie's rows run bottom to top and ffmpeg hands them out as stored
  // (as the movie writer's own test shows): its decode is the pictures
  // turned over, alpha included.
  EXPECT_TRUE(dec == rt::ffmpegConvert(dir, top, "bgra", w, h, "bgra", "vflip"));
  ASSERT_EQ(pt::run("'" + mfcopy + "' '" + mv + "' '" + back + "' 128"), 0);
  pt::OpenedFile f(back);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, frames);
  std::vector<uint8_t> got;
  ASSERT_EQ(f.read(0, &got), 0u);
  ASSERT_EQ(got.size(), bytes);
  const std::vector<uint8_t> upright = f.vid.bmi.height > 0 ? rt::ffmpegConvert(dir, got, "bgra", w, h, "bgra", "vflip") : got;
  EXPECT_TRUE(memcmp(upright.data(), top.data(), bytes) == 0);
  // An archive holds RGB only: a YCbCr source is refused, and no file is left.
  const std::string y4m = dir.file("source.y4m"), refused = dir.file("refused.arc");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -pix_fmt yuv422p '" + y4m + "'"), 0);
  EXPECT_NE(pt::run("'" + mfcopy + "' '" + y4m + "' '" + refused + "' 128"), 0);
  struct stat st;
  EXPECT_NE(stat(refused.c_str(), &st), 0) << "the refused copy is removed";
}

TEST(IfxArc, DamagedArchivesAreRefused)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "bgra", 64, 32, 2);
  ASSERT_EQ(pics.size(), 64u * 32 * 4 * 2);
  std::vector<uint8_t> good = arcFile(pics, 64 * 32 * 4, 2, 64, 32, 104, 25);
  const rt::Damage bad[] = {
    {"empty", 0, 0, true},
    {"short_header", 1000, 0, true},
    {"header_only", 4096, 0, true},
    {"no_frame", 65536 + 100, 0, true},
    {"signature", 0, 0x4E495256u + 1, false},
    {"unknown_format", 20, 5, false},
    {"zero_width", 4, 0, false},
    {"huge_height", 8, 0x7FFFFFFFu, false},
  };
  ASSERT_NO_FATAL_FAILURE(rt::expectDamagedRefused(dir, good, bad, rt::be32, ".arc"));
  // A file cut inside its second frame opens to the first.
  std::vector<uint8_t> f = good;
  f.resize(kFirst + 65536 + 1000);
  std::string path = dir.file("cut.arc");
  ASSERT_TRUE(pt::writeFile(path, f.data(), f.size()));
  pt::OpenedFile o(path);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.vid.length, 1u);
}
