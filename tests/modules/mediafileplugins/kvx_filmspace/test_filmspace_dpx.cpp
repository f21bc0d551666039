// Film spaces of 10-bit RGB frames kept as DPX pictures: frames written
// through the host are DPX files ffmpeg and ImageMagick read as the source
// pictures, and frames ffmpeg wrote read through the host as its words.
#include <algorithm>
#include <cstdlib>

#include "../../../support/configscratch.h"
#include "plugin_test_util.h"

namespace {

constexpr uint32_t kR01L = 0x4C313052u;  // big-endian words
constexpr uint32_t kL10R = 0x5230314Cu;  // little-endian words
constexpr int kW = 320, kH = 240;
constexpr size_t kEach = size_t(kW) * kH * 4;
constexpr uint32_t kFrames = 3;
const char* const kSource = "testsrc2=size=320x240:rate=24";
const char* const kIdentify = "identify-im6.q16";

std::string q(const std::string& s) { return "'" + s + "'"; }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<uint8_t> swapWords(std::vector<uint8_t> v)
{
  for (size_t i = 0; i + 3 < v.size(); i += 4) {
    std::swap(v[i], v[i + 3]);
    std::swap(v[i + 1], v[i + 2]);
  }
  return v;
}

void useFrameNaming(uint32_t naming)
{
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVFilmSpace", "UseFrameNaming", &naming, 1), 0);
  kvCFGClose(KV_CFG_SHARED, 1);
}

// The source made once: ffmpeg's own DPX pictures of it (big-endian
// 10-bit RGB, "frame%07d.dpx"), their picture words (the "R01L" records),
// and ffmpeg's decode of those pictures and of the source to rgb48le (made
// again for each suite of the fixture).
class FilmSpaceDpx : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!pt::haveFfmpeg()) return;
    s_dir = new pt::TempDir;
    const std::string pattern = s_dir->file("ff/frame%07d.dpx"), source = s_dir->file("source.rgb48");
    // The source as rgb48le first: ffmpeg's test pattern differs by the
    // format it is drawn in.
    if (pt::run("mkdir " + q(s_dir->file("ff"))) != 0 ||
        pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i ") + kSource + " -frames:v " +
                std::to_string(kFrames) + " -pix_fmt rgb48le -f rawvideo -y " + q(source)) != 0 ||
        pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt rgb48le -s 320x240 -i " + q(source) +
                " -pix_fmt gbrp10be -c:v dpx -start_number 0 -y " + q(pattern)) != 0 ||
        pt::run("ffmpeg -nostdin -v error -start_number 0 -i " + q(pattern) + " -pix_fmt rgb48le -f rawvideo -",
                &s_decoded) != 0)
      return;
    s_rgb48 = pt::readFile(source);
    for (uint32_t k = 0; k < kFrames; ++k) {
      char name[32];
      snprintf(name, sizeof name, "ff/frame%07u.dpx", k);
      const std::vector<uint8_t> f = pt::readFile(s_dir->file(name));
      if (f.size() < 8) return;
      const uint32_t offset = be32(&f[4]);
      if (f.size() != offset + kEach) return;
      s_words.insert(s_words.end(), f.begin() + offset, f.end());
    }
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
    s_words.clear();
    s_decoded.clear();
    s_rgb48.clear();
  }
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    ASSERT_EQ(s_words.size(), kFrames * kEach);
    ASSERT_EQ(s_decoded.size(), kFrames * size_t(kW) * kH * 6);
    ASSERT_EQ(s_rgb48.size(), s_decoded.size());
  }
  static const uint8_t* words(uint32_t k) { return &s_words[k * kEach]; }

  static pt::TempDir* s_dir;
  static std::vector<uint8_t> s_words, s_decoded, s_rgb48;
};
pt::TempDir* FilmSpaceDpx::s_dir = nullptr;
std::vector<uint8_t> FilmSpaceDpx::s_words, FilmSpaceDpx::s_decoded, FilmSpaceDpx::s_rgb48;

struct Order {
  const char* name;
  uint32_t code;
  const char* magic;  // the file's first four bytes
};
const Order kOrders[] = {{"big_endian_R01L", kR01L, "SDPX"}, {"little_endian_L10R", kL10R, "XPDS"}};
void PrintTo(const Order& o, std::ostream* os) { *os << o.name; }

class FilmSpaceDpxWrite : public FilmSpaceDpx, public ::testing::WithParamInterface<Order> {};

// Frames written through the host land as DPX files of the record's byte
// order: ffprobe reports the size and 10-bit RGB, ImageMagick reads a
// 10-bit RGB picture of that size, ffmpeg decodes each one as it decodes
// its own picture of the source frame (and within 10-bit rounding of the
// source's rgb48), the header carries the frame's timecode; read back
// through the host they are the words written, and the frames between
// them are black.
TEST_P(FilmSpaceDpxWrite, FramesAreDpxPicturesOfTheSource)
{
  const Order& o = GetParam();
  lumrixtest::ConfigScratch config("filmspace-dpx-write");
  ASSERT_FALSE(config.dir().empty());
  useFrameNaming(1);
  pt::TempDir dir;
  const std::string film = dir.file("day.film");
  const uint32_t at[kFrames] = {0, 1, 43207};
  {
    MFHANDLE out = mfOpen(film.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 116);
    ASSERT_NE(out, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = kW;
    vid.bmi.height = kH;
    vid.bmi.bitCount = 30;
    vid.bmi.compression = vid.fccHandler = o.code;
    vid.bmi.sizeImage = uint32_t(kEach);
    vid.rate = 24;
    vid.scale = 1;
    ASSERT_EQ(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
    for (uint32_t k = 0; k < kFrames; ++k) {
      pt::RawFrame r{uint32_t(kEach)};
      const std::vector<uint8_t> w(words(k), words(k) + kEach);
      memcpy(r.buf.data(), (o.code == kR01L ? w : swapWords(w)).data(), kEach);
      ASSERT_EQ(mfWriteFrame(&out, at[k], 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << at[k];
    }
    ASSERT_EQ(mfClose(&out), 0u);
  }
  const char* const kTimecodes[kFrames] = {"00:00:00:00", "00:00:00:01", "00:30:00:07"};
  const char* const files[kFrames] = {"00h00m/frame0000000.dpx", "00h00m/frame0000001.dpx",
                                      "00h30m/frame0000007.dpx"};
  for (uint32_t k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(files[k]);
    const std::string path = dir.file(files[k]);
    const std::vector<uint8_t> bytes = pt::readFile(path);
    ASSERT_EQ(bytes.size(), 2048 + kEach);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), o.magic);
    // ImageMagick's reading of the header: the frame's timecode and rate.
    const std::string fields = pt::runText(std::string(kIdentify) + " -verbose " + q(path));
    EXPECT_NE(fields.find(std::string("dpx:television.time.code: ") + kTimecodes[k]), std::string::npos) << fields;
    EXPECT_NE(fields.find("dpx:television.frame_rate: 24"), std::string::npos);
    EXPECT_NE(fields.find("dpx:file.version: V2.0"), std::string::npos);
    EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v -show_entries stream=width,height,pix_fmt -of csv=p=0 " +
                          q(path)),
              "320,240,gbrp10le\n");
    EXPECT_EQ(pt::runText(std::string(kIdentify) + " -format '%w %h %z %[colorspace]' " + q(path)), "320 240 10 RGB");
    std::vector<uint8_t> got;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(path) + " -pix_fmt rgb48le -f rawvideo -", &got), 0);
    const size_t each = size_t(kW) * kH * 6;
    ASSERT_EQ(got.size(), each);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s_decoded.begin() + ptrdiff_t(k * each)));
    // Against the source itself: 10 bits of each 16-bit sample.
    int worst = 0;
    for (size_t i = 0; i < each; i += 2) {
      const int a = got[i] | got[i + 1] << 8, b = s_rgb48[k * each + i] | s_rgb48[k * each + i + 1] << 8;
      worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, 64);
  }
  // The frames of "00h00m" as one ffmpeg sequence, as written.
  std::vector<uint8_t> seq;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -start_number 0 -i " + q(dir.file("00h00m/frame%07d.dpx")) +
                        " -pix_fmt rgb48le -f rawvideo -",
                    &seq),
            0);
  EXPECT_TRUE(seq.size() == 2 * size_t(kW) * kH * 6 && std::equal(seq.begin(), seq.end(), s_decoded.begin()));

  pt::OpenedFile back(film);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.bmi.compression, o.code);
  EXPECT_EQ(back.vid.bmi.width, kW);
  const std::vector<uint8_t> black(kEach, 0);
  for (uint32_t k = 0; k < kFrames; ++k) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(at[k], &got), 0u) << at[k];
    const std::vector<uint8_t> want =
        o.code == kR01L ? std::vector<uint8_t>(words(k), words(k) + kEach)
                        : swapWords(std::vector<uint8_t>(words(k), words(k) + kEach));
    EXPECT_TRUE(got == want) << "frame " << at[k];
  }
  for (uint32_t n : {2u, 43200u}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(n, &got), 0u);
    EXPECT_TRUE(got == black) << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, FilmSpaceDpxWrite, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<Order>& i) { return std::string(i.param.name); });

// ffmpeg's DPX pictures in "00h30m" (big and little endian) read through a film space of either byte order
// as ffmpeg's words: frame 43200 is the folder's frame 0. A cut picture, one
// of another size and a file that is no DPX picture fail the read with a
// message and give no picture.
TEST_F(FilmSpaceDpx, FfmpegPicturesReadAsTheirWords)
{
  lumrixtest::ConfigScratch config("filmspace-dpx-read");
  ASSERT_FALSE(config.dir().empty());
  useFrameNaming(1);
  pt::TempDir dir;
  ASSERT_EQ(pt::run("mkdir " + q(dir.file("00h30m"))), 0);
  // Frame 0 big endian as ffmpeg wrote it, frame 1 little endian, frame 2
  // big endian again.
  ASSERT_EQ(pt::run("cp " + q(s_dir->file("ff/frame0000000.dpx")) + " " + q(dir.file("00h30m/frame0000000.dpx"))), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(s_dir->file("ff/frame0000001.dpx")) +
                    " -pix_fmt gbrp10le -c:v dpx -y " + q(dir.file("00h30m/frame0000001.dpx"))),
            0);
  ASSERT_EQ(pt::run("cp " + q(s_dir->file("ff/frame0000002.dpx")) + " " + q(dir.file("00h30m/frame0000002.dpx"))), 0);
  // Bad frame files: cut, another size, no DPX at all.
  const std::vector<uint8_t> whole = pt::readFile(s_dir->file("ff/frame0000000.dpx"));
  ASSERT_TRUE(pt::writeFile(dir.file("00h30m/frame0000003.dpx"), whole.data(), whole.size() - 100));
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120 -frames:v 1 ") +
                    "-pix_fmt gbrp10be -c:v dpx -y " + q(dir.file("00h30m/frame0000004.dpx"))),
            0);
  ASSERT_TRUE(pt::writeFile(dir.file("00h30m/frame0000005.dpx"), std::string(4096, 'x')));
  for (const Order& o : kOrders) {
    SCOPED_TRACE(o.name);
    const std::string film = dir.file(std::string(o.name) + ".film");
    ASSERT_TRUE(pt::writeFile(film, std::string("% Color Format\n") + (o.code == kR01L ? "DPXRGB" : "DPXRGBLE") +
                                        "\n% Image Size (NbRows,NbCols)\n240 320\n% Frame per second\n24\n"));
    pt::OpenedFile f(film);
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.vid.bmi.compression, o.code);
    for (uint32_t k : {1u, 0u, 2u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(43200 + k, &got), 0u) << k;
      const std::vector<uint8_t> want = std::vector<uint8_t>(words(k), words(k) + kEach);
      EXPECT_TRUE(got == (o.code == kR01L ? want : swapWords(want))) << "frame " << 43200 + k;
    }
    for (uint32_t k : {3u, 4u, 5u}) {
      std::vector<uint8_t> got;
      EXPECT_NE(f.read(43200 + k, &got), 0u) << k;
      EXPECT_TRUE(got.empty()) << k;
    }
  }
}

// Frames cached as Cineon files (ImageMagick's, of ffmpeg's DPX pictures,
// no other frames there): the film of DPX words finds their ".cin"
// extension and reads each as its 10-bit codes, which ImageMagick decodes
// (taken as they are) to the same values; a file that is no Cineon
// picture fails. A film to be written under ".cin" is refused.
TEST_F(FilmSpaceDpx, CineonFramesAreFoundAndReadAsTheirCodes)
{
  if (system("convert-im6.q16 -version >/dev/null 2>&1") != 0) PT_SKIP_WITHOUT_TOOL() << "convert-im6.q16";
  lumrixtest::ConfigScratch config("filmspace-cin");
  ASSERT_FALSE(config.dir().empty());
  useFrameNaming(1);
  pt::TempDir dir;
  ASSERT_EQ(pt::run("mkdir " + q(dir.file("00h00m")) + " " + q(dir.file("00h30m"))), 0);
  std::vector<std::vector<uint8_t>> decoded;
  for (uint32_t k = 0; k < 2; ++k) {
    char from[32], to[32];
    snprintf(from, sizeof from, "ff/frame%07u.dpx", k);
    snprintf(to, sizeof to, "00h30m/frame%07u.cin", k);
    ASSERT_EQ(pt::run("convert-im6.q16 " + q(s_dir->file(from)) + " -set colorspace Log -depth 10 " + q(dir.file(to))),
              0);
    std::vector<uint8_t> rgb;
    ASSERT_EQ(pt::run("convert-im6.q16 " + q(dir.file(to)) + " -set colorspace sRGB -depth 16 -endian LSB rgb:-", &rgb),
              0);
    ASSERT_EQ(rgb.size(), size_t(kW) * kH * 6);
    decoded.push_back(rgb);
  }
  ASSERT_TRUE(pt::writeFile(dir.file("00h30m/frame0000002.cin"), std::string(4096, 'x')));
  const std::string film = dir.file("cin.film");
  ASSERT_TRUE(pt::writeFile(film, "% Color Format\nDPXRGB\n% Image Size (NbRows,NbCols)\n240 320\n"
                                  "% Frame per second\n24\n"));
  {
    pt::OpenedFile f(film);
    ASSERT_NE(f.h, nullptr);
    for (uint32_t k : {1u, 0u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(43200 + k, &got), 0u) << k;
      ASSERT_EQ(got.size(), kEach);
      size_t differ = 0;
      for (size_t i = 0; i < size_t(kW) * kH; ++i) {
        const uint32_t w = be32(&got[4 * i]);
        const uint32_t codes[3] = {(w >> 22) & 1023, (w >> 12) & 1023, (w >> 2) & 1023};
        for (size_t c = 0; c < 3; ++c) {
          const uint32_t im = decoded[k][6 * i + 2 * c] | uint32_t(decoded[k][6 * i + 2 * c + 1]) << 8;
          differ += (codes[c] * 65535 + 511) / 1023 != im;
        }
      }
      EXPECT_EQ(differ, 0u) << "frame " << 43200 + k;
    }
    std::vector<uint8_t> got;
    EXPECT_NE(f.read(43202, &got), 0u);
    EXPECT_TRUE(got.empty());
  }
  // Written frames are DPX files: a ".cin" frame extension is refused.
  char ext[] = "cin";
  uint32_t size = sizeof ext;
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\KVFilmSpace", "RGB10BitExt", ext, &size, 1), 0);
  kvCFGClose(KV_CFG_SHARED, 1);
  MFHANDLE out = mfOpen(dir.file("new.film").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                        0, 116);
  ASSERT_NE(out, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = kW;
  vid.bmi.height = kH;
  vid.bmi.bitCount = 30;
  vid.bmi.compression = vid.fccHandler = kR01L;
  vid.bmi.sizeImage = uint32_t(kEach);
  vid.rate = 24;
  vid.scale = 1;
  EXPECT_NE(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
  mfClose(&out);
}

} // namespace

namespace {

// What an opened film space answers to the host's codec queries: the
// eight frame codes (the written DPX ones among them) and PCM for sound,
// the three size options, the record's items, sizes set snapping to the
// film formats' sizes. The probe refuses the host's own clips.
TEST(FilmSpaceCodecs, ListsOptionsItemsAndSnappedSizes)
{
  pt::TempDir dir;
  const std::string film = dir.file("q.film");
  ASSERT_TRUE(pt::writeFile(film, "% Color Format\nDPXRGB\n% Image Size (NbRows,NbCols)\n1080 1920\n"
                                  "% Frame per second\n24\n"));
  pt::OpenedFile f(film);
  ASSERT_NE(f.h, nullptr);
  CAMediaFile* o = mfGetObject(&f.h);
  ASSERT_NE(o, nullptr);
  const struct {
    uint32_t index;
    const char* code;
    const char* name;
    const char* description;
  } kRows[] = {
      {0, "012v", "10Bit YCbCr/V210 4:2:2", "10Bit YCbCr 4:2:2 Uncompressed (D5)"},
      {1, "yuv2", "8Bit YCbCr/YUV 4:2:2", "8Bit YCbCr 4:2:2 Uncompressed (D1)"},
      {2, "RGBA", "RGBA/TGA 32 Bit", "RGBA/TGA 32 Bit Uncompressed 4:4:4:4"},
      {3, "R01L", "DPX 10 Bit Lin/Log", "DPX Packed 10 Bit formatted image stream"},
      {4, "L10R", "DPX 10 Bit (Endian Invert)", "DPX Packed 10 Bit little endian formatted image stream"},
      {5, "a12v", "10Bit YCbCr/V210 4:2:2:4", "10Bit YCbCr 4:2:2:4 Uncompressed (D5) with Alpha"},
      {6, "auv2", "8Bit YCbCr/YUV 4:2:2:4", "8Bit YCbCr 4:2:2 Uncompressed (D1) with Alpha"},
      {7, "CFHD", "DPX CineForm Compressed", "DPX CineForm compressed in 8, 10, 12 or 14 bit"},
  };
  for (const auto& r : kRows) {
    char name[256] = {}, description[256] = {};
    uint32_t flags = 0, reserved = 7, code = 0;
    memcpy(&code, r.code, 4);
    EXPECT_EQ(o->GetCodecs(0, r.index, name, description, &flags, &reserved), code) << r.index;
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(description, r.description);
    EXPECT_EQ(flags, 0x10000021u);
    EXPECT_EQ(reserved, 0u);
  }
  char name[256] = {}, description[256] = {};
  uint32_t flags = 0;
  EXPECT_EQ(o->GetCodecs(0, 8, name, description, &flags, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(uint32_t(-1), 0, name, description, &flags, nullptr), 0u);
  EXPECT_STREQ(name, "Uncompressed PCM");
  EXPECT_STREQ(description, "Uncompressed PCM audio 1..x channels interleaved");
  EXPECT_EQ(flags, 0x10000040u);
  EXPECT_EQ(o->GetCodecs(uint32_t(-1), 1, name, description, &flags, nullptr), 0xFFFFFFFFu);

  uint32_t type = 0, lo = 0, hi = 0, supported = 9;
  char units[256] = {};
  EXPECT_EQ(o->GetCodecOptions(0, 0, 3, &type, &lo, &hi, name, units, &supported), 3u);
  EXPECT_STREQ(name, "Width");
  EXPECT_STREQ(units, "Pixels");
  EXPECT_EQ(type, 32u);
  EXPECT_EQ(lo, 720u);
  EXPECT_EQ(hi, 2048u);
  EXPECT_EQ(supported, 1u);
  EXPECT_EQ(o->GetCodecOptions(0, 0, 4, &type, &lo, &hi, name, units, &supported), 4u);
  EXPECT_STREQ(name, "Bit Count");
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(o->GetCodecOptions(0, 0, 7, &type, &lo, &hi, name, units, &supported), 0xFFFFFFFFu);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(type, 0u);

  EXPECT_EQ(o->GetItem(3), 1920u);
  EXPECT_EQ(o->GetItem(2), 1080u);
  EXPECT_EQ(o->GetAudItem(3, 0), 1920u);
  EXPECT_EQ(o->GetItem(9), 0xFFFFFFFFu);
  // Sizes set move to the film formats' sizes in their direction.
  const struct {
    uint32_t option, from, value, stored;
  } kSnaps[] = {
      {3, 720, 1000, 1280}, {3, 1920, 1000, 720}, {3, 720, 1920, 1920}, {3, 1280, 2100, 2048}, {3, 2048, 1999, 1920},
      {3, 1280, 1280, 1280}, {2, 480, 1080, 1080}, {2, 480, 1100, 1536}, {2, 1080, 700, 576}, {2, 480, 481, 486},
      {2, 1536, 100, 480},
  };
  for (const auto& s : kSnaps) {
    o->SetItem(s.option, s.from);
    ASSERT_EQ(o->GetItem(s.option), s.from);
    EXPECT_EQ(o->SetItem(s.option, s.value), s.stored) << s.option << ": " << s.value << " from " << s.from;
    EXPECT_EQ(o->GetItem(s.option), s.stored);
  }
  EXPECT_EQ(o->SetCodecOption(0, 0, 4, 8, nullptr), o->GetItem(4));
  EXPECT_EQ(o->SetCodecOption(0, 0, 3, 0xFFFFFFFFu, nullptr), o->GetItem(3));
  EXPECT_EQ(o->SetCodecOption(0, 0, 1, 25, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->SetGraphicItem(1, 2, 3), 0xFFFFFFFFu);
  EXPECT_EQ(o->SetAudioItem(1, 2, 3, 4), 0xFFFFFFFFu);

  pt::Plugin plugin("kvx_FilmSpace.k3q");
  ASSERT_TRUE(plugin.ok());
  EXPECT_EQ(plugin.check("::Test.film", 0, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(plugin.check("::Edit", 0, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(plugin.check(film.c_str(), 0, nullptr), 0u);
  EXPECT_EQ(plugin.check("", 0, nullptr), 0u);
  EXPECT_EQ(plugin.check(dir.file("clip.mov").c_str(), 0, nullptr), 0xFFFFFFFFu);
}

} // namespace

namespace {

// Set item 8 (the timecode type) lays the timeline out in half hours of
// that timecode: a frame written lands in the folder and at the place the
// layout gives, ffprobe reads the frame's time code from its DPX header
// (above 30 frames a second as frame pairs and the field mark), and the
// frame reads back through the host where it was written (the frame
// before it black).
struct LayoutCase {
  const char* name;
  const char* rate;   // the .film's "Frame per second"
  int32_t type;       // set item 8; -1 none
  uint32_t frame;     // written
  const char* file;   // where it lands
  const char* timecode;
};

const LayoutCase kLayouts[] = {
    {"default_24", "24", -1, 43201, "00h30m/frame0000001.dpx", "00:30:00:01"},
    {"type_25", "25", 8, 45003, "00h30m/frame0000003.dpx", "00:30:00:03"},
    {"type_30", "30", 2, 54000 * 3 + 2, "01h30m/frame0000002.dpx", "01:30:00:02"},
    {"type_30_at_60", "60", 2, 108005, "00h30m/frame0000005.dpx", "00:30:00:05"},
    {"type_2997df_at_5994", "59.94", 4, 107892 + 1, "00h30m/frame0000001.dpx", "00:30:00;01"},
    {"type_25_at_50", "50", 8, 90000 * 2 + 49, "01h00m/frame0000049.dpx", "01:00:00:49"},
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class FilmSpaceLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FilmSpaceLayout, ItemEightLaysTheDayOutInHalfHoursOfItsTimecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const LayoutCase& c = GetParam();
  lumrixtest::ConfigScratch config("filmspace-layout");
  ASSERT_FALSE(config.dir().empty());
  useFrameNaming(1);
  pt::TempDir dir;
  const uint32_t w = 64, h = 32;
  const size_t each = size_t(w) * h * 4;
  std::vector<uint8_t> words;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x32 -frames:v 1 -pix_fmt gbrp10be -c:v dpx "
                    "-f image2pipe -",
                    &words),
            0);
  ASSERT_GT(words.size(), each);
  words.erase(words.begin(), words.end() - ptrdiff_t(each));
  const std::string film = dir.file("day.film");
  ASSERT_TRUE(pt::writeFile(film, std::string("% Color Format\nDPXRGB\n% Image Size (NbRows,NbCols)\n32 64\n"
                                              "% Frame per second\n") + c.rate + "\n"));
  pt::OpenedFile f(film);
  ASSERT_NE(f.h, nullptr);
  // Frames are written through a second, writing handle with the read
  // one's format.
  MFHANDLE out = mfOpen(film.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 116);
  ASSERT_NE(out, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid = f.vid;
  ASSERT_EQ(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
  if (c.type >= 0) {
    for (MFHANDLE* handle : {&f.h, &out}) {
      MEDIACMD cmd;
      mcmdBuildSetItem(&cmd, 8, c.type);
      mfSetMode(handle, &cmd);
    }
  }
  pt::RawFrame r{uint32_t(each)};
  memcpy(r.buf.data(), words.data(), each);
  ASSERT_EQ(mfWriteFrame(&out, c.frame, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u);
  ASSERT_EQ(mfClose(&out), 0u);
  const std::string path = dir.file(c.file);
  ASSERT_TRUE(kvOSFileExists(path.c_str())) << c.file;
  const std::string probed = pt::runText("ffprobe -v error -show_entries frame_tags=timecode -of csv=p=0 " + q(path));
  EXPECT_EQ(probed.substr(0, probed.find_first_of(",\n")), c.timecode) << probed;
  std::vector<uint8_t> got;
  ASSERT_EQ(f.read(c.frame, &got), 0u);
  EXPECT_TRUE(got == words);
  ASSERT_EQ(f.read(c.frame - 1, &got), 0u);
  EXPECT_TRUE(got == std::vector<uint8_t>(each, 0));
}

INSTANTIATE_TEST_SUITE_P(Types, FilmSpaceLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

} // namespace
