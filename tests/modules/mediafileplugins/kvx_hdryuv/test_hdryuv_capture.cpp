// Capture files that describe themselves (".vcap": a 512-byte header, the
// frames from the larger of the alignment and 4096 on, each padded to the
// alignment): the frames as ffmpeg's, the geometry from the picture size;
// headers that cannot describe frames are refused.
#include "plugin_test_util.h"
#include "xjqimageinfo.h"
#include "xjqutil.h"

namespace {

void put(std::vector<uint8_t>* b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A capture file of `frames` pictures of `bytes` each, aligned to `align`;
// the header counts `counted`.
std::vector<uint8_t> capture(const std::vector<uint8_t>& pictures, uint32_t bytes, uint32_t frames, uint32_t align,
                             uint32_t counted, uint32_t rate, uint32_t scale)
{
  const size_t header = std::max<uint32_t>(align ? align : 1, 4096);
  const size_t stride = align ? (bytes + align - 1) / align * align : bytes;
  std::vector<uint8_t> f(header + stride * frames, 0xEE);
  std::fill(f.begin(), f.begin() + 512, 0);
  put(&f, 16, align);
  put(&f, 28, scale);
  put(&f, 32, rate);
  put(&f, 36, bytes);
  put(&f, 76, counted);
  for (uint32_t n = 0; n < frames; ++n)
    std::copy(pictures.begin() + ptrdiff_t(size_t(n) * bytes), pictures.begin() + ptrdiff_t(size_t(n + 1) * bytes),
              f.begin() + ptrdiff_t(header + n * stride));
  return f;
}

TEST(HdrYuvCapture, VcapFramesAreFfmpegsPictures)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* size;
    int32_t w, h;
    uint32_t align;
  } kCases[] = {{"720x486", 720, 486, 4096}, {"1280x720", 1280, 720, 512}, {"720x576", 720, 576, 65536}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    pt::TempDir dir;
    std::vector<uint8_t> pictures;
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size +
                          ":rate=30000/1001 -frames:v 4 -pix_fmt uyvy422 -f rawvideo -",
                      &pictures),
              0);
    const uint32_t bytes = uint32_t(c.w * c.h * 2);
    ASSERT_EQ(pictures.size(), size_t(bytes) * 4);
    const std::string path = dir.file("take.vcap");
    const std::vector<uint8_t> file = capture(pictures, bytes, 4, c.align, 4, 30000, 1001);
    ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.width, c.w);
    EXPECT_EQ(std::abs(f.vid.bmi.height), c.h);
    EXPECT_EQ(f.vid.bmi.compression, 0x32767579u);
    EXPECT_EQ(f.vid.rate, 30000u);
    EXPECT_EQ(f.vid.scale, 1001u);
    EXPECT_EQ(f.vid.length, 4u);
    for (uint32_t n : {0u, 3u, 1u, 2u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(n, &got), 0u) << n;
      EXPECT_TRUE(got.size() == bytes &&
                  std::equal(got.begin(), got.end(), pictures.begin() + ptrdiff_t(size_t(n) * bytes)))
          << "frame " << n;
    }
  }
}

// A header counting more frames than a cut file holds: the whole frames.
// Headers whose alignment is 0, whose picture size has no known shape or
// whose rate is 0 are refused at the open.
TEST(HdrYuvCapture, CutFilesAndImpossibleHeaders)
{
  pt::TempDir dir;
  const uint32_t bytes = 720 * 486 * 2;
  std::vector<uint8_t> pictures(size_t(bytes) * 3);
  for (size_t i = 0; i < pictures.size(); ++i) pictures[i] = uint8_t(i * 7 + i / bytes);
  {
    std::vector<uint8_t> cut = capture(pictures, bytes, 3, 4096, 10, 25, 1);
    cut.resize(cut.size() - 1000);
    ASSERT_TRUE(pt::writeFile(dir.file("cut.vcap"), cut.data(), cut.size()));
    pt::OpenedFile f(dir.file("cut.vcap"));
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.length, 2u);
    std::vector<uint8_t> got;
    EXPECT_EQ(f.read(1, &got), 0u);
    EXPECT_NE(f.read(2, &got), 0u);
  }
  const struct {
    const char* name;
    uint32_t bytes, align, rate;
  } kBad[] = {{"align0.vcap", bytes, 0, 25}, {"oddsize.vcap", 123456, 4096, 25}, {"rate0.vcap", bytes, 4096, 0}};
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.name);
    std::vector<uint8_t> pic(size_t(b.bytes) * 2, 0x40);
    const std::vector<uint8_t> f = capture(pic, b.bytes, 2, b.align, 2, b.rate, 1);
    ASSERT_TRUE(pt::writeFile(dir.file(b.name), f.data(), f.size()));
    MFHANDLE h = mfOpen(dir.file(b.name).c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0,
                        106);
    EXPECT_EQ(h, nullptr);
    if (h) mfClose(&h);
  }
  // Shorter than its header.
  ASSERT_TRUE(pt::writeFile(dir.file("short.vcap"), "VCAP"));
  MFHANDLE h = mfOpen(dir.file("short.vcap").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING,
                      0, 106);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
}

// ".omv" files: text fields, a binary block after the eighth '|' with two
// counted strings, then the rate, size and count; frames of 32-bit BGRA
// right after it. Both forms (the long one marked by the rate 99) read as
// ffmpeg's pictures; a block whose strings run past 512 bytes is refused.
std::vector<uint8_t> omv(const std::vector<uint8_t>& pictures, uint32_t w, uint32_t h, uint32_t frames, bool longForm,
                         uint8_t firstString = 3)
{
  std::vector<uint8_t> f;
  const std::string text = "OMV|cam|take 1|2026|reel|x|y|z|";
  f.assign(text.begin(), text.end());
  const size_t b = f.size();
  f.resize(b + 14, 0x11);
  f.push_back(firstString);
  for (int i = 0; i < firstString; ++i) f.push_back('a');
  f.push_back(2);
  f.push_back('x');
  f.push_back('y');
  const size_t t = b + 16 + firstString + 2;
  f.resize(std::max<size_t>(t + 40, 512), 0);
  put(&f, t + 7, longForm ? 99 : 25);
  put(&f, t + 11, w);
  put(&f, t + 15, h);
  put(&f, t + 19, w * h * 4);
  put(&f, t + (longForm ? 31 : 23), frames);
  f.resize(t + (longForm ? 39 : 31));
  if (f.size() < 512) {
    // The header is read as 512 bytes; frames begin where it says.
    std::vector<uint8_t> pad(f);
    pad.insert(pad.end(), pictures.begin(), pictures.end());
    if (pad.size() < 512) pad.resize(512, 0);
    return pad;
  }
  f.insert(f.end(), pictures.begin(), pictures.end());
  return f;
}

TEST(HdrYuvCapture, OmvFramesInBothFormsAreFfmpegsPictures)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  std::vector<uint8_t> pictures;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 3 -pix_fmt bgra "
                    "-f rawvideo -",
                    &pictures),
            0);
  const uint32_t bytes = 160 * 120 * 4;
  ASSERT_EQ(pictures.size(), size_t(bytes) * 3);
  for (bool longForm : {false, true}) {
    SCOPED_TRACE(longForm ? "long form" : "short form");
    pt::TempDir dir;
    const std::vector<uint8_t> file = omv(pictures, 160, 120, 3, longForm);
    ASSERT_TRUE(pt::writeFile(dir.file("take.omv"), file.data(), file.size()));
    pt::OpenedFile f(dir.file("take.omv"));
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.width, 160);
    EXPECT_EQ(std::abs(f.vid.bmi.height), 120);
    EXPECT_EQ(f.vid.length, 3u);
    EXPECT_EQ(f.vid.rate, longForm ? 99u : 25u);
    for (uint32_t n : {2u, 0u, 1u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(n, &got), 0u) << n;
      EXPECT_TRUE(got.size() == bytes &&
                  std::equal(got.begin(), got.end(), pictures.begin() + ptrdiff_t(size_t(n) * bytes)))
          << "frame " << n;
    }
  }
  // The first string's length points past the 512-byte header.
  pt::TempDir dir;
  std::vector<uint8_t> bad = omv(pictures, 160, 120, 3, false);
  const size_t block = std::string("OMV|cam|take 1|2026|reel|x|y|z|").size();
  bad[block + 14] = 250;
  bad[block + 15 + 250] = 250;
  ASSERT_TRUE(pt::writeFile(dir.file("bad.omv"), bad.data(), bad.size()));
  MFHANDLE h = mfOpen(dir.file("bad.omv").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0,
                      106);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
}

// IO Industries camera files (".raw", no descriptor): a 20-byte header of
// width, height, bits a sample and frames, then the mosaics, each perhaps
// followed by 8 bytes. Every mosaic reads as the source's samples (ffmpeg's
// grey pictures standing for mosaics; 8-bit samples widened into the high
// byte); impossible headers and Magic Lantern footers are refused.
struct IoCase {
  const char* name;
  const char* pixFmt;  // ffmpeg's of the samples
  uint16_t bits;
  uint32_t trailer;    // bytes after each frame
  int32_t white;       // of the development record: the largest sample handed out
};

const IoCase kIoCases[] = {
    {"twelve_bits_in_16", "gray12le", 12, 0, 4096},
    {"sixteen_bits_with_trailers", "gray16le", 16, 8, 65536},
    {"eight_bits_widened", "gray", 8, 0, 65535},
    {"ten_bits", "gray10le", 10, 0, 1024},
};

// The development record a camera raw open attaches (metadata 81).
XJQIMAGEINFO developmentOf(MFHANDLE h)
{
  XJQIMAGEINFO dev{};
  XJQINFO info{};
  if (mfGetFileInfo(&h, 1, nullptr, nullptr, nullptr, &info) == 0 && info.text[XJQID_IMAGE_INFO])
    memcpy(&dev, info.text[XJQID_IMAGE_INFO], sizeof dev);
  xjqInfoDelete(&info);
  return dev;
}

void PrintTo(const IoCase& c, std::ostream* os) { *os << c.name; }

class HdrYuvIoIndustries : public ::testing::TestWithParam<IoCase> {};

std::vector<uint8_t> ioFile(const std::vector<uint8_t>& pictures, uint32_t w, uint32_t h, uint16_t bits,
                            int32_t frames, uint32_t trailer)
{
  const size_t picture = size_t(w) * h * (bits <= 8 ? 1 : 2), n = picture ? pictures.size() / picture : 0;
  std::vector<uint8_t> f(20, 0);
  put(&f, 0, w);
  put(&f, 4, h);
  f[8] = uint8_t(bits), f[9] = uint8_t(bits >> 8);
  put(&f, 12, uint32_t(frames));
  for (size_t k = 0; k < n; ++k) {
    f.insert(f.end(), pictures.begin() + ptrdiff_t(k * picture), pictures.begin() + ptrdiff_t((k + 1) * picture));
    f.insert(f.end(), trailer, 0xEE);
  }
  return f;
}

TEST_P(HdrYuvIoIndustries, MosaicsAreTheSourcesSamples)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const IoCase& c = GetParam();
  const uint32_t w = 64, h = 48, frames = 4;
  std::vector<uint8_t> src;
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 "
                                "-pix_fmt ") + c.pixFmt + " -f rawvideo -",
                    &src),
            0);
  const size_t sample = c.bits <= 8 ? 1 : 2, picture = size_t(w) * h * sample;
  ASSERT_EQ(src.size(), frames * picture);
  pt::TempDir dir;
  const std::string path = dir.file("cam.raw");
  const std::vector<uint8_t> file = ioFile(src, w, h, c.bits, frames, c.trailer);
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, int32_t(w));
  EXPECT_EQ(std::abs(f.vid.bmi.height), int32_t(h));
  EXPECT_EQ(f.vid.length, frames);
  for (uint32_t n : {0u, 3u, 1u, 2u}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    ASSERT_EQ(got.size(), size_t(w) * h * 2) << n;
    const uint8_t* want = src.data() + n * picture;
    bool same = true;
    for (size_t i = 0; i < size_t(w) * h && same; ++i)
      same = sample == 2 ? got[2 * i] == want[2 * i] && got[2 * i + 1] == want[2 * i + 1]
                         : got[2 * i] == 0 && got[2 * i + 1] == want[i];
    EXPECT_TRUE(same) << "frame " << n;
  }
  // A reference names where the stored frame lies, trailer included.
  DFRAME ref;
  memset(&ref, 0, sizeof ref);
  ref.version = DFRAME_VERSION;
  ASSERT_EQ(mfReadFrame(&f.h, 2, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u);
  EXPECT_EQ(ref.position, int64_t(20 + 2 * (picture + c.trailer)));
  EXPECT_EQ(ref.refSize, uint32_t(picture + c.trailer));
  EXPECT_EQ(ref.framesLeft, int32_t(frames - 2));
  // The camera's development defaults: value 2.2, the gains of a narrow
  // sensor, black 0, white the largest sample handed out.
  const XJQIMAGEINFO dev = developmentOf(f.h);
  EXPECT_EQ(dev.size, 840u);
  EXPECT_FLOAT_EQ(dev.gamma, 2.2f);
  EXPECT_FLOAT_EQ(dev.redOffset, 1.627f);
  EXPECT_FLOAT_EQ(dev.greenOffset, 1.0f);
  EXPECT_FLOAT_EQ(dev.green2Offset, 1.0f);
  EXPECT_FLOAT_EQ(dev.blueOffset, 1.499f);
  EXPECT_EQ(dev.exposure, 0);
  EXPECT_EQ(dev.blackLevel, 0);
  EXPECT_EQ(dev.whiteLevel, c.white);
  EXPECT_EQ(dev.customMatrix.valid, 1);
  EXPECT_FLOAT_EQ(dev.customMatrix.m[3][3], 1.0f);
  EXPECT_EQ(dev.tail[0], 256u);
  // The descriptor path was not taken: nothing written beside it.
  EXPECT_FALSE(kvOSFileExists(dir.file("cam.khdr").c_str()));
}

// A sensor wider than 2050 samples gets the wide camera's gains.
TEST(HdrYuvIoIndustries, WideSensorsGetTheirOwnGains)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const uint32_t w = 2064, h = 4;
  std::vector<uint8_t> src;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=2064x4:rate=25 -frames:v 2 -pix_fmt gray12le "
                    "-f rawvideo -",
                    &src),
            0);
  ASSERT_EQ(src.size(), 2 * size_t(w) * h * 2);
  pt::TempDir dir;
  const std::vector<uint8_t> file = ioFile(src, w, h, 12, 2, 0);
  ASSERT_TRUE(pt::writeFile(dir.file("wide.raw"), file.data(), file.size()));
  pt::OpenedFile f(dir.file("wide.raw"));
  ASSERT_NE(f.h, nullptr);
  std::vector<uint8_t> got;
  ASSERT_EQ(f.read(1, &got), 0u);
  EXPECT_TRUE(got.size() == size_t(w) * h * 2 && std::equal(got.begin(), got.end(), src.begin() + ptrdiff_t(got.size())));
  const XJQIMAGEINFO dev = developmentOf(f.h);
  EXPECT_FLOAT_EQ(dev.redOffset, 1.915f);
  EXPECT_FLOAT_EQ(dev.blueOffset, 1.296f);
  EXPECT_FLOAT_EQ(dev.gamma, 2.2f);
}

INSTANTIATE_TEST_SUITE_P(Files, HdrYuvIoIndustries, ::testing::ValuesIn(kIoCases),
                         [](const ::testing::TestParamInfo<IoCase>& i) { return std::string(i.param.name); });

TEST(HdrYuvIoIndustries, ImpossibleHeadersAreRefused)
{
  pt::TempDir dir;
  const std::vector<uint8_t> pictures(64 * 48 * 2 * 2, 0x40);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } kFiles[] = {
      {"no_width.raw", ioFile(pictures, 0, 48, 16, 2, 0)},
      {"no_height.raw", ioFile(pictures, 64, 0, 16, 2, 0)},
      {"no_bits.raw", ioFile(pictures, 64, 48, 0, 2, 0)},
      {"negative_count.raw", ioFile(pictures, 64, 48, 16, -1, 0)},
  };
  for (const auto& k : kFiles) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(pt::writeFile(dir.file(k.name), k.bytes.data(), k.bytes.size()));
    pt::OpenedFile f(dir.file(k.name));
    EXPECT_EQ(f.h, nullptr);
  }
}

// A Magic Lantern footer: the recorded and sensor size, bytes a frame and a
// packed line, frames, rate x 1000, the active area.
std::vector<uint8_t> mlFooter(uint32_t w, uint32_t h, uint32_t pitch, uint32_t frameBytes, uint32_t frames,
                              uint32_t fps1000)
{
  std::vector<uint8_t> f(192, 0);
  memcpy(f.data(), "RAWM", 4);
  f[4] = uint8_t(w), f[5] = uint8_t(w >> 8), f[6] = uint8_t(h), f[7] = uint8_t(h >> 8);
  put(&f, 8, frameBytes);
  put(&f, 12, frames);
  put(&f, 20, fps1000);
  put(&f, 32, 1);
  put(&f, 40, h);
  put(&f, 44, w);
  put(&f, 48, pitch);
  put(&f, 60, 2047);   // black level
  put(&f, 64, 15000);  // white level
  put(&f, 92, h);
  put(&f, 96, w);
  put(&f, 108, 0x02010100u);
  return f;
}

// 14-bit samples packed bit by bit, most significant first, into
// little-endian 16-bit words, `pitch` bytes a line.
std::vector<uint8_t> mlPack(const std::vector<uint16_t>& samples, uint32_t w, uint32_t h, uint32_t pitch)
{
  std::vector<uint8_t> out(size_t(pitch) * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int b = 13; b >= 0; --b) {
        const uint32_t pos = x * 14 + uint32_t(13 - b), word = pos / 16, in = 15 - pos % 16;
        if ((samples[size_t(y) * w + x] >> b) & 1)
          out[size_t(y) * pitch + 2 * word + (in >= 8 ? 1 : 0)] |= uint8_t(1u << (in % 8));
      }
  return out;
}

TEST(HdrYuvMagicLantern, FramesAcrossItsFilesAreTheSourcesMosaics)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const uint32_t w = 64, h = 32, frames = 3, pitch = w * 14 / 8, frameBytes = pitch * h;
  // ffmpeg makes no mosaics: a 16-bit grey picture stands for one (a
  // sample a pixel, as a 16-bit mosaic is stored), noise filling every bit.
  std::vector<uint8_t> src;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x32:rate=25 -vf noise=alls=40:allf=t "
                    "-frames:v 3 -pix_fmt gray16le -f rawvideo -",
                    &src),
            0);
  ASSERT_EQ(src.size(), size_t(frames) * w * h * 2);
  // The camera keeps 14 bits of each sample.
  std::vector<uint16_t> wanted(src.size() / 2);
  for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = uint16_t((src[2 * i] | src[2 * i + 1] << 8) >> 2);
  std::vector<uint8_t> run;
  for (uint32_t n = 0; n < frames; ++n) {
    const std::vector<uint16_t> one(wanted.begin() + ptrdiff_t(n) * w * h, wanted.begin() + ptrdiff_t(n + 1) * w * h);
    const std::vector<uint8_t> packed = mlPack(one, w, h, pitch);
    run.insert(run.end(), packed.begin(), packed.end());
  }
  // Frame 1 starts in clip.RAW and ends in clip.R00, frame 2 runs on into
  // clip.R01, which ends in the footer.
  pt::TempDir dir;
  const size_t cut1 = frameBytes + frameBytes / 3, cut2 = 2 * frameBytes + frameBytes / 2;
  std::vector<uint8_t> last(run.begin() + ptrdiff_t(cut2), run.end());
  const std::vector<uint8_t> foot = mlFooter(w, h, pitch, frameBytes, frames, 25000);
  last.insert(last.end(), foot.begin(), foot.end());
  ASSERT_TRUE(pt::writeFile(dir.file("clip.RAW"), run.data(), cut1));
  ASSERT_TRUE(pt::writeFile(dir.file("clip.R00"), run.data() + cut1, cut2 - cut1));
  ASSERT_TRUE(pt::writeFile(dir.file("clip.R01"), last.data(), last.size()));
  pt::OpenedFile f(dir.file("clip.RAW"));
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, int32_t(w));
  EXPECT_EQ(std::abs(f.vid.bmi.height), int32_t(h));
  EXPECT_EQ(f.vid.bmi.compression, 0x62676772u);  // rggb
  EXPECT_EQ(f.vid.bmi.bitCount, 14);
  EXPECT_EQ(f.vid.length, frames);
  EXPECT_EQ(f.vid.rate, 25000u);
  EXPECT_EQ(f.vid.scale, 1000u);
  // The camera's levels and gains in the development record.
  XJQINFO info{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
  ASSERT_NE(info.text[XJQID_IMAGE_INFO], nullptr);
  XJQIMAGEINFO dev;
  memcpy(&dev, info.text[XJQID_IMAGE_INFO], sizeof dev);
  xjqInfoDelete(&info);
  EXPECT_EQ(dev.size, 840u);
  EXPECT_EQ(dev.blackLevel, 2047);
  EXPECT_EQ(dev.whiteLevel, 15000);
  EXPECT_FLOAT_EQ(dev.gamma, 4.0f);
  EXPECT_FLOAT_EQ(dev.redOffset, 2.04f);
  EXPECT_FLOAT_EQ(dev.blueOffset, 1.51f);
  // A reference spans the packed frame in the run of the recording's files.
  DFRAME ref;
  memset(&ref, 0, sizeof ref);
  ref.version = DFRAME_VERSION;
  ASSERT_EQ(mfReadFrame(&f.h, 1, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u);
  EXPECT_EQ(ref.position, int64_t(frameBytes));
  EXPECT_EQ(ref.refSize, frameBytes);
  for (uint32_t n : {2u, 0u, 1u, 2u}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    ASSERT_EQ(got.size(), size_t(w) * h * 2) << n;
    size_t differ = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i)
      differ += uint16_t(got[2 * i] | got[2 * i + 1] << 8) != wanted[size_t(n) * w * h + i];
    EXPECT_EQ(differ, 0u) << "frame " << n;
  }
  EXPECT_FALSE(kvOSFileExists(dir.file("clip.khdr").c_str()));
}

// The descriptor a recorder keeps beside a Magic Lantern file gives the
// scanning ("dr" bits 0x100 interlaced, 0x200 segmented) and, while it says
// the recording goes on, references are marked so (0x10000005); the
// pictures stay the footer's.
TEST(HdrYuvMagicLantern, ADescriptorBesideGivesScanningAndRecordingState)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const uint32_t w = 64, h = 32, frames = 2, pitch = w * 14 / 8, frameBytes = pitch * h;
  std::vector<uint8_t> src;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x32:rate=25 -frames:v 2 "
                    "-pix_fmt gray16le -f rawvideo -",
                    &src),
            0);
  ASSERT_EQ(src.size(), size_t(frames) * w * h * 2);
  std::vector<uint16_t> wanted(src.size() / 2);
  for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = uint16_t((src[2 * i] | src[2 * i + 1] << 8) >> 2);
  std::vector<uint8_t> file;
  for (uint32_t n = 0; n < frames; ++n) {
    const std::vector<uint16_t> one(wanted.begin() + ptrdiff_t(n) * w * h, wanted.begin() + ptrdiff_t(n + 1) * w * h);
    const std::vector<uint8_t> packed = mlPack(one, w, h, pitch);
    file.insert(file.end(), packed.begin(), packed.end());
  }
  const std::vector<uint8_t> foot = mlFooter(w, h, pitch, frameBytes, frames, 25000);
  file.insert(file.end(), foot.begin(), foot.end());
  auto descriptor = [](const char* signal, int recording) {
    std::string d = "% Color Format\nRGGB\n% Image Size (NbRows,NbCols)\n32 64\n% Frame per second\n25\n";
    if (signal) d += std::string("% Signal Format\n") + signal + "\n";
    if (recording >= 0) d += "% Is Recording\n" + std::to_string(recording) + "\n";
    return d;
  };
  const struct {
    const char* name;
    bool described;
    const char* signal;
    int recording;
    uint32_t dr, refFlags;
  } kCases[] = {
      {"alone", false, nullptr, -1, 0, 0x10000001u},
      {"interlaced", true, "interlaced", 0, 0x100u, 0x10000001u},
      {"segmented", true, "segmented", -1, 0x200u, 0x10000001u},
      {"progressive_recording", true, "progressive", 1, 0, 0x10000005u},
      {"interlaced_recording", true, "interlaced", 1, 0x100u, 0x10000005u},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    pt::TempDir dir;
    ASSERT_TRUE(pt::writeFile(dir.file("clip.RAW"), file.data(), file.size()));
    if (k.described) {
      ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"), descriptor(k.signal, k.recording)));
    }
    pt::OpenedFile f(dir.file("clip.RAW"));
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.compression, 0x62676772u);  // still the footer's mosaic
    EXPECT_EQ(f.vid.length, frames);
    EXPECT_EQ(f.vid.pictureFlags & 0x300u, k.dr);
    DFRAME ref;
    memset(&ref, 0, sizeof ref);
    ref.version = DFRAME_VERSION;
    ASSERT_EQ(mfReadFrame(&f.h, 1, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u);
    EXPECT_EQ(ref.flags, k.refFlags);
    EXPECT_EQ(ref.position, int64_t(frameBytes));
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(1, &got), 0u);
    ASSERT_EQ(got.size(), size_t(w) * h * 2);
    size_t differ = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i)
      differ += uint16_t(got[2 * i] | got[2 * i + 1] << 8) != wanted[size_t(w) * h + i];
    EXPECT_EQ(differ, 0u);
    if (k.recording != 1) continue;
    // The recorder finishes: references are plain ones again.
    ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"), descriptor(k.signal, 0)));
    XJQVIDEO vid{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, &vid, nullptr, nullptr), 0u);
    EXPECT_EQ(vid.pictureFlags & 0x300u, k.dr);
    memset(&ref, 0, sizeof ref);
    ref.version = DFRAME_VERSION;
    ASSERT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u);
    EXPECT_EQ(ref.flags, 0x10000001u);
  }
}

TEST(HdrYuvMagicLantern, ImpossibleFootersAndCutRecordings)
{
  pt::TempDir dir;
  const uint32_t w = 64, h = 32, pitch = 112, frameBytes = pitch * h;
  const struct {
    const char* name;
    std::vector<uint8_t> foot;
    size_t frames;  // held before the footer
    bool opens;
    uint32_t length;
  } kFiles[] = {
      {"lines_past_the_frame.raw", mlFooter(w, h, pitch, frameBytes - 1, 2, 25000), 2, false, 0},
      {"no_width.raw", mlFooter(0, h, pitch, frameBytes, 2, 25000), 2, false, 0},
      {"no_rate.raw", mlFooter(w, h, pitch, frameBytes, 2, 0), 2, false, 0},
      {"no_whole_frame.raw", mlFooter(w, h, pitch, frameBytes, 2, 25000), 0, false, 0},
      {"cut.raw", mlFooter(w, h, pitch, frameBytes, 5, 25000), 2, true, 2},
  };
  for (const auto& k : kFiles) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> bytes(k.frames * frameBytes + frameBytes / 2, 0x55);
    bytes.insert(bytes.end(), k.foot.begin(), k.foot.end());
    ASSERT_TRUE(pt::writeFile(dir.file(k.name), bytes.data(), bytes.size()));
    pt::OpenedFile f(dir.file(k.name));
    EXPECT_EQ(f.h != nullptr, k.opens);
    if (!f.h) continue;
    EXPECT_EQ(f.vid.length, k.length);
    std::vector<uint8_t> got;
    EXPECT_EQ(f.read(k.length - 1, &got), 0u);
    EXPECT_NE(f.read(k.length, &got), 0u);
  }
}

} // namespace

namespace {

// HDCAM SR groups ("hdcamsr" descriptors): ten compressed frames a frame
// slot, their sizes first. The test builds the groups around ffmpeg's
// packets (MJPEG standing for the camera's coding); every frame read
// through the host is its packet, in order and out of it; the last group
// is part full; a group whose sizes run past its slot and an empty entry
// fail the read.
TEST(HdrYuvHdcamSr, GroupsSplitIntoFfmpegsPackets)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const uint32_t w = 320, h = 240, frames = 23, slot = w * h * 4;
  pt::TempDir dir;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 23 -c:v mjpeg "
                    "-q:v 3 -f image2 -start_number 0 '" + dir.file("p%03d.jpg") + "'"),
            0);
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t k = 0; k < frames; ++k) {
    char name[16];
    snprintf(name, sizeof name, "p%03u.jpg", k);
    packets.push_back(pt::readFile(dir.file(name)));
    ASSERT_GT(packets.back().size(), 100u) << name;
  }
  // Three groups; a fourth whose first size runs past its slot.
  std::vector<uint8_t> file;
  for (uint32_t g = 0; g < 4; ++g) {
    std::vector<uint8_t> group(slot, 0);
    size_t at = 40;
    for (uint32_t i = 0; i < 10; ++i) {
      const uint32_t k = g * 10 + i;
      const uint32_t size = g == 3 ? (i == 0 ? slot : 0) : k < frames ? uint32_t(packets[k].size()) : 0;
      put(&group, 4 * i, size);
      if (g < 3 && k < frames) {
        ASSERT_LE(at + size, group.size());
        memcpy(&group[at], packets[k].data(), size);
        at += size;
      }
    }
    file.insert(file.end(), group.begin(), group.end());
  }
  ASSERT_TRUE(pt::writeFile(dir.file("sr.yuv"), file.data(), file.size()));
  ASSERT_TRUE(pt::writeFile(dir.file("sr.khdr"), "% Color Format\nHDCAMSR\n% Image Size (NbRows,NbCols)\n240 320\n"
                                                 "% Number of Image\n22\n% Frame per second\n25\n"
                                                 "% Video Name\nsr.yuv\n"));
  {
    pt::OpenedFile f(dir.file("sr.yuv"));
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.compression, 0x48445352u);
    EXPECT_EQ(f.vid.length, 40u);  // four slots of ten frames
    for (uint32_t k : {0u, 1u, 9u, 10u, 22u, 3u, 15u, 21u, 0u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(k, &got), 0u) << k;
      EXPECT_TRUE(got == packets[k]) << "frame " << k;
    }
    // A reference asked for gets the frame's bytes: it lies inside its
    // group where no reference can point.
    pt::RawFrame asked{slot};
    ASSERT_EQ(mfReadFrame(&f.h, 11, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, asked.get(), nullptr), 0u);
    EXPECT_TRUE(asked.rec.length == packets[11].size() &&
                std::equal(packets[11].begin(), packets[11].end(), asked.buf.begin()));
    std::vector<uint8_t> got;
    EXPECT_NE(f.read(23, &got), 0u);  // the last group's empty entries
    EXPECT_NE(f.read(30, &got), 0u);  // sizes past the slot
    EXPECT_NE(f.read(35, &got), 0u);
    ASSERT_EQ(f.read(12, &got), 0u);
    EXPECT_TRUE(got == packets[12]);
  }
  // Without the broken group the descriptor's count stands (it reads
  // one frame more than the number it holds).
  file.resize(size_t(slot) * 3);
  ASSERT_TRUE(pt::writeFile(dir.file("sr.yuv"), file.data(), file.size()));
  pt::OpenedFile f(dir.file("sr.yuv"));
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 23u);
}

} // namespace
