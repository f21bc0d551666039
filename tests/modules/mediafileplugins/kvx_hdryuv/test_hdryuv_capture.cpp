// Capture files that describe themselves (".vcap": a 512-byte header, the
// frames from the larger of the alignment and 4096 on, each padded to the
// alignment): the frames as ffmpeg's, the geometry from the picture size;
// headers that cannot describe frames are refused.
#include "plugin_test_util.h"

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
};

const IoCase kIoCases[] = {
    {"twelve_bits_in_16", "gray12le", 12, 0},
    {"sixteen_bits_with_trailers", "gray16le", 16, 8},
    {"eight_bits_widened", "gray", 8, 0},
};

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
  // The descriptor path was not taken: nothing written beside it.
  EXPECT_FALSE(kvOSFileExists(dir.file("cam.khdr").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Files, HdrYuvIoIndustries, ::testing::ValuesIn(kIoCases),
                         [](const ::testing::TestParamInfo<IoCase>& i) { return std::string(i.param.name); });

TEST(HdrYuvIoIndustries, ImpossibleHeadersAndMagicLanternFootersAreRefused)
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
  std::vector<uint8_t> ml(4096, 0);
  memcpy(&ml[ml.size() - 192], "RAWM", 4);
  ASSERT_TRUE(pt::writeFile(dir.file("ml.raw"), ml.data(), ml.size()));
  pt::OpenedFile f(dir.file("ml.raw"));
  EXPECT_EQ(f.h, nullptr);
}

} // namespace
