// The AJA play step's picture preparation through avPutPlayFrame on a
// simulated KONA 4: numbered ffmpeg pictures of the owner's source layout
// played out, and what leaves the card's output compared byte for byte with
// ffmpeg's own conversion of the same pictures (pad, crop).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ajastore.h"
#include "rawpictures.h"
#include "devio.h"
#include "kvdraw.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr uint32_t fcc(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

constexpr int kPictures = 3;

using konatest::RawPictures;

// One layout of the owner's source: the channel's signal format, the
// owner's picture (height, FourCC, a raw ffmpeg form of it), the IMX
// capture offset, and the ffmpeg filter that turns the source into what
// the card's output must carry.
struct SourceCase {
  const char* name;
  uint32_t signalFormat, bits;
  uint32_t height, fourcc;
  const char* codec;
  const char* pixfmt;
  uint32_t imxOffset;
  const char* reference;   // ffmpeg filter from source to output
};

const SourceCase kSources[] = {
    // 480-line sources: the six card lines below the picture go black.
    // ffmpeg's pad paints 10-bit chroma 514; black is 64 / 512.
    {"V210Below480", 0x1120421Du, 10, 480, fcc('v', '2', '1', '0'), "v210", "yuv422p10le", 0,
     "pad=720:486:0:0:black,geq=lum='lum(X,Y)':cb='if(gte(Y,480),512,cb(X,Y))':cr='if(gte(Y,480),512,cr(X,Y))':interpolation=nearest"},
    {"Yuv2Below480", 0x1120421Du, 8, 480, fcc('y', 'u', 'v', '2'), "rawvideo", "uyvy422", 0, "pad=720:486:0:0:black"},
    // Memory-order FourCC of the same 8-bit family.
    {"Mmes480MemoryOrder", 0x1120421Du, 8, 480, __builtin_bswap32(fcc('M', 'M', 'E', 'S')), "rawvideo", "uyvy422", 0,
     "pad=720:486:0:0:black"},
    {"Argb32Below480", 0x1120421Du, 8, 480, 0, "rawvideo", "bgra", 0, "pad=720:486:0:0:color=black@0"},
    // IMX sources: the interval lines above the picture are left out.
    {"Imx512", 0x1120421Du, 8, 512, fcc('m', 'D', '1', '0'), "rawvideo", "uyvy422", 0, "crop=720:486:0:26"},
    {"Imx608WithCaptureOffset", 0x11A04219u, 8, 608, fcc('m', 'D', '1', '0'), "rawvideo", "uyvy422", 2,
     "crop=720:574:0:34"},
    // A source the fill does not know goes as given.
    {"Uyvy2vuy480Unfilled", 0x1120421Du, 8, 480, fcc('2', 'v', 'u', 'y'), "rawvideo", "uyvy422", 0, ""},
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// A simulated KONA 4 opened through avOpen at a signal format, its first
// channel playing, driven by hand.
class KonaPlayBase : public AjaStoreTest {
protected:
  void open(uint32_t signalFormat, uint32_t bits, uint32_t imxOffset = 0,
            const std::function<void()>& beforeStart = nullptr)
  {
    addKona4({signalFormat});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signalFormat);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", bits);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "IMXD10CaptureOffset", imxOffset);
    ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    driveByHand(m_b);
    ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
    if (beforeStart) beforeStart();
    ASSERT_EQ(m_b->PlayStartCirc(), 0);
  }
  void TearDown() override
  {
    if (m_b) m_b->PlayStopCirc();
    if (m_h) avClose(&m_h);
    if (m_b) AjaStoreTest::TearDown();
  }
  // Each picture of `pictures` (bytes of one picture each) queued through
  // avPutPlayFrame with a repeat count and played; what the output carrying
  // them sent.
  std::vector<SimFrame> play(const std::string& pictures, size_t bytes, int repeats)
  {
    queue(pictures, bytes, repeats);
    for (int out = 1; out <= 4; ++out) {
      std::vector<SimFrame> d = m_dev->OutputDump(out);
      if (!d.empty()) return d;
    }
    return {};
  }
  // The pictures queued and played, each shown `repeats` times.
  void queue(const std::string& pictures, size_t bytes, int repeats)
  {
    for (int n = 0; n < kPictures; ++n) {
      DFRAME* f = nullptr;
      EXPECT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(bytes) + 0x10000), 0u);
      if (!f) return;
      memcpy(f->data, pictures.data() + size_t(n) * bytes, bytes);
      f->length = uint32_t(bytes);
      f->frameNumber = n;
      f->framesLeft = repeats;
      EXPECT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    }
    for (int n = 0; n < kPictures * repeats; ++n) {
      EXPECT_EQ(m_b->PlayStep(), 0) << "picture " << n;
      BoardSimTick();
    }
  }
  // Plays ffmpeg's `src` pictures, each shown `repeats` times, and expects
  // each sent picture to begin with the matching one of `want`.
  // With later given, the showings past the first half (rounded up) of a
  // repeated frame carry later's picture in place of want's.
  void expectPlayedAs(const std::string& src, const std::string& want, int repeats = 1, const std::string& later = {})
  {
    ASSERT_FALSE(src.empty());
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(src.size() % kPictures, 0u);
    ASSERT_EQ(want.size() % kPictures, 0u);
    ASSERT_TRUE(later.empty() || later.size() == want.size());
    const size_t srcBytes = src.size() / kPictures, wantBytes = want.size() / kPictures;
    const std::vector<SimFrame> out = play(src, srcBytes, repeats);
    ASSERT_EQ(out.size(), size_t(kPictures * repeats));
    for (int s = 0; s < kPictures * repeats; ++s) {
      const int n = s / repeats;
      const SimFrame& f = out[size_t(s)];
      ASSERT_GE(f.video.size(), wantBytes) << "picture " << n;
      const uint8_t* got = f.video.data();
      const std::string& shown = !later.empty() && s % repeats >= (repeats + 1) / 2 ? later : want;
      const uint8_t* ref = reinterpret_cast<const uint8_t*>(shown.data()) + size_t(n) * wantBytes;
      const size_t at = size_t(std::mismatch(got, got + wantBytes, ref).first - got);
      EXPECT_EQ(at, wantBytes) << "picture " << n << " showing " << s % repeats << " differs from byte " << at;
    }
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

class KonaPlaySdSources : public KonaPlayBase, public ::testing::WithParamInterface<SourceCase> {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    const SourceCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.signalFormat, c.bits, c.imxOffset));
  }
};

// The window of a 2K scan played out of 1080p: the offsets asked for, and
// the window ffmpeg must crop for them.
struct CutCase {
  const char* name;
  int32_t x, y;
  uint32_t cropX, cropY;
};

const CutCase kCuts[] = {
    {"Centred", 64, 238, 64, 238},
    {"TopLeft", 0, 0, 0, 0},
    {"PastTheWindowMovedBack", 200, 600, 128, 476},
    {"PastThePictureStartsOver", 5000, -3, 0, 0},
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class KonaPlayCenterCut : public KonaPlayBase, public ::testing::WithParamInterface<CutCase> {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    // 1556x2048 at 24 in 1920x1080p24.
    ASSERT_NO_FATAL_FAILURE(open(0x2510C018u, 10));
  }
};

// "SwapFields" on the way out, on an interlaced channel: the setting, the
// channel's depth and ffmpeg's filter for what the output must carry.
struct FieldCase {
  const char* name;
  uint32_t swapFields, bits;
  const char* codec;
  const char* pixfmt;
  const char* reference;
};

const FieldCase kFieldCases[] = {
    {"SwappedV210", 1, 10, "v210", "yuv422p10le", "il=ls=1:cs=1"},
    {"Swapped8Bit", 1, 8, "rawvideo", "uyvy422", "il=ls=1:cs=1"},
    // ffmpeg's pad paints 10-bit chroma 514; black is 64 / 512.
    {"MovedDownV210", 2, 10, "v210", "yuv422p10le",
     "pad=1920:1081:0:1:black,crop=1920:1080:0:0,geq=lum='lum(X,Y)':cb='if(lt(Y,1),512,cb(X,Y))':"
     "cr='if(lt(Y,1),512,cr(X,Y))':interpolation=nearest"},
    {"MovedDown8Bit", 2, 8, "rawvideo", "uyvy422", "pad=1920:1081:0:1:black,crop=1920:1080:0:0"},
    {"AsGiven", 0, 10, "v210", "yuv422p10le", ""},
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class KonaPlayFields : public KonaPlayBase, public ::testing::WithParamInterface<FieldCase> {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "SwapFields", GetParam().swapFields);
    ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du, GetParam().bits));   // 1080i 29.97
  }
};

} // namespace

// The owner's source layout (height, FourCC) as an SD or IMX source would
// give it: what the card sends is ffmpeg's pad or crop of the pictures.
TEST_P(KonaPlaySdSources, TheOutputIsFfmpegsConversionOfTheSource)
{
  const SourceCase& c = GetParam();
  m_aja->m_vid.bmi.height = int32_t(c.height);
  m_aja->m_vid.bmi.compression = c.fourcc;
  const RawPictures pictures(720, int(c.height), c.pixfmt);
  expectPlayedAs(pictures.through("", c.codec), pictures.through(c.reference, c.codec));
}

INSTANTIATE_TEST_SUITE_P(Sources, KonaPlaySdSources, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.name); });

// A 2K RGBA scan (8192 bytes a line) plays out of 1080p as the 1920x1080
// window at the offsets, kept inside the picture: ffmpeg's crop.
TEST_P(KonaPlayCenterCut, TheOutputIsFfmpegsCropOfTheScan)
{
  const CutCase& c = GetParam();
  ASSERT_EQ(m_aja->m_vid.bmi.width, 2048);
  ASSERT_EQ(std::abs(m_aja->m_vid.bmi.height), 1556);
  m_b->m_centerCutX = c.x;
  m_b->m_centerCutY = c.y;
  const RawPictures pictures(2048, 1556, "bgra");
  expectPlayedAs(pictures.through("", "rawvideo"),
                 pictures.through("crop=1920:1080:" + std::to_string(c.cropX) + ":" + std::to_string(c.cropY),
                                  "rawvideo"));
}

INSTANTIATE_TEST_SUITE_P(Windows, KonaPlayCenterCut, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// ffmpeg's picture of one field, each of its rows doubled: the first
// field's (rows 0, 2, 4 ...) or the second's.
static std::string fieldDoubled(const std::string& before, int field)
{
  const std::string row = field == 1 ? "2*floor(Y/2)" : "2*floor(Y/2)+1";
  return (before.empty() ? "" : before + ",") + "geq=lum='lum(X," + row + ")':cb='cb(X," + row + ")':cr='cr(X," +
         row + ")':interpolation=nearest";
}

// Each frame changes once; a frame held for two showings on the
// interlaced channel goes out as its fields: the first showing ffmpeg's
// change with the first field's rows doubled, the second with the
// second's.
TEST_P(KonaPlayFields, TheOutputIsFfmpegsFieldChange)
{
  const FieldCase& c = GetParam();
  ASSERT_EQ(m_aja->SwapFields, c.swapFields);
  const RawPictures pictures(1920, 1080, c.pixfmt);
  expectPlayedAs(pictures.through("", c.codec), pictures.through(fieldDoubled(c.reference, 1), c.codec), 2,
                 pictures.through(fieldDoubled(c.reference, 2), c.codec));
}

// Held frames by their showings: three go out as the first field twice and
// the second once, one as the whole picture; with "UseFieldDup" off every
// showing is the whole picture.
class KonaPlayHeldFields : public KonaPlayFields {};

TEST_P(KonaPlayHeldFields, HeldFramesGoOutAsTheirFields)
{
  const FieldCase& c = GetParam();
  const RawPictures pictures(1920, 1080, c.pixfmt);
  const std::string src = pictures.through("", c.codec);
  expectPlayedAs(src, pictures.through(fieldDoubled("", 1), c.codec), 3, pictures.through(fieldDoubled("", 2), c.codec));
  m_dev->ClearOutputDumps();
  expectPlayedAs(src, src, 1);
  m_dev->ClearOutputDumps();
  m_b->m_useFieldDup = 0;
  expectPlayedAs(src, src, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, KonaPlayFields, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });
// The picture as given is enough for the held frames.
INSTANTIATE_TEST_SUITE_P(Held, KonaPlayHeldFields, ::testing::Values(kFieldCases[4]),
                         [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

// Dual link: each frame holds link A's picture and link B's behind it; A
// leaves the channel's output and B the partner's, each shown as often as
// the frame's repeat count asks: ffmpeg's top and bottom halves of the
// stacked pictures.
class KonaPlayDualLink : public KonaPlayBase {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    // 4:4:4 RGB over two links (compression 2, transfer type 1).
    ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du, 10, 0, [this] {
      m_aja->m_compression = 2;
      m_aja->m_transferType = 1;
    }));
    ASSERT_TRUE(m_b->IsDualLinkMode());
    // The partner channel's frame buffer on SDI output 4, where the
    // dual-link routing would send link B.
    ASSERT_TRUE(m_b->Connect(NTV2_XptSDIOut4Input, NTV2_XptFrameBuffer2YUV));
  }
};

TEST_F(KonaPlayDualLink, EachLinkCarriesItsHalfOfTheFrame)
{
  const RawPictures pictures(1920, 2160, "yuv422p10le");
  const std::string src = pictures.through("", "v210");
  const std::string a = pictures.through("crop=1920:1080:0:0", "v210");
  const std::string b = pictures.through("crop=1920:1080:0:1080", "v210");
  ASSERT_FALSE(src.empty());
  ASSERT_EQ(a.size(), src.size() / 2);
  ASSERT_EQ(b.size(), src.size() / 2);
  constexpr int kRepeats = 2;
  queue(src, src.size() / kPictures, kRepeats);
  const size_t half = a.size() / kPictures;
  std::vector<std::string> sent;
  for (int out = 1; out <= 4; ++out) {
    const std::vector<SimFrame> d = m_dev->OutputDump(out);
    if (d.empty()) continue;
    std::string all;
    for (const SimFrame& f : d) all.append(reinterpret_cast<const char*>(f.video.data()), f.video.size());
    sent.push_back(all);
  }
  std::string wantA, wantB;
  for (int n = 0; n < kPictures; ++n)
    for (int k = 0; k < kRepeats; ++k) {
      wantA.append(a, size_t(n) * half, half);
      wantB.append(b, size_t(n) * half, half);
    }
  ASSERT_EQ(sent.size(), 2u) << "outputs that sent pictures";
  EXPECT_TRUE(sent[0] == wantA || sent[1] == wantA) << "link A";
  EXPECT_TRUE(sent[0] == wantB || sent[1] == wantB) << "link B";
}

// A frame with link A's picture only: A goes, link B is refused and
// counted as a failed transfer, never read past the frame.
TEST_F(KonaPlayDualLink, AFrameWithoutLinkBsPictureSendsLinkAOnly)
{
  const RawPictures pictures(1920, 1080, "yuv422p10le");
  const std::string src = pictures.through("", "v210");
  ASSERT_FALSE(src.empty());
  const uint32_t failsBefore = m_b->m_transferFails;
  queue(src, src.size() / kPictures, 1);
  EXPECT_EQ(m_b->m_transferFails, failsBefore + kPictures);
  size_t sent = 0;
  std::string linkA;
  for (int out = 1; out <= 4; ++out)
    for (const SimFrame& f : m_dev->OutputDump(out)) {
      ++sent;
      linkA.append(reinterpret_cast<const char*>(f.video.data()), f.video.size());
    }
  EXPECT_EQ(sent, size_t(kPictures));
  EXPECT_TRUE(linkA == src);
}

// A 1080i 29.97 10-bit channel playing.
class KonaPlayInterlaced : public KonaPlayBase {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du, 10));   // 1080i 29.97
  }
};

// Per-frame records printed on the way out (item 64267 with printing on):
// the record of frame 1 goes into frame 1's picture only, as text at the
// foot of each field of the interlaced picture; every other line, and the
// frames without a record, leave as ffmpeg's v210 of the source.
TEST_F(KonaPlayInterlaced, AFramesRecordIsPrintedAtTheFootOfEachField)
{
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.item = 64267;
  c.flags = 0x2140;
  c.value = 1;   // the frame the record belongs to
  c.start = 1;   // records are printed
  const int32_t words[3] = {7, 8, 9};
  memcpy(c.data + 32, words, sizeof words);
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_aja->m_frameRecordValue, 1u);
  const RawPictures pictures(1920, 1080, "yuv422p10le");
  const std::string src = pictures.through("", "v210");
  ASSERT_FALSE(src.empty());
  const size_t bytes = src.size() / kPictures, line = bytes / 1080;
  const std::vector<SimFrame> out = play(src, bytes, 1);
  ASSERT_EQ(out.size(), size_t(kPictures));
  // Text cells of font 1 at field height: the foot of each field is the
  // last 2 x cell lines of the frame.
  const size_t cellLines = 2 * vidPrintGetHeight(1);
  for (int n = 0; n < kPictures; ++n) {
    ASSERT_GE(out[size_t(n)].video.size(), bytes);
    const uint8_t* got = out[size_t(n)].video.data();
    const uint8_t* ref = reinterpret_cast<const uint8_t*>(src.data()) + size_t(n) * bytes;
    bool printedEven = false, printedOdd = false, printedHigh = false;
    int stray = 0;
    for (size_t l = 0; l < 1080; ++l) {
      const bool same = memcmp(got + l * line, ref + l * line, line) == 0;
      if (n != 1 || l < 1080 - cellLines) {
        stray += same ? 0 : 1;
      } else if (!same) {
        (l % 2 ? printedOdd : printedEven) = true;
        // Field-height text reaches above the last cell of frame lines.
        if (l < 1080 - cellLines / 2) printedHigh = true;
      }
    }
    EXPECT_EQ(stray, 0) << "frame " << n << ": lines changed outside the text";
    EXPECT_EQ(printedEven, n == 1) << "frame " << n << ", first field";
    EXPECT_EQ(printedOdd, n == 1) << "frame " << n << ", second field";
    EXPECT_EQ(printedHigh, n == 1) << "frame " << n << ", text at field height";
  }
}

// The bytes a frame keeps ahead of its picture (item -3, six v210 lines
// here, painted black by avGetPlayFrame) leave with it: ffmpeg's picture
// padded with six black lines on top.
TEST_F(KonaPlayInterlaced, TheLeadAheadOfThePictureLeavesWithIt)
{
  MEDIACMD c;
  initMediaCmd(&c, 15);
  c.flags = 0x40;
  c.item = -3;
  c.value = 6 * 5120;
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_aja->m_frameOffset, 6 * 5120);
  const RawPictures pictures(1920, 1080, "yuv422p10le");
  // ffmpeg's pad paints 10-bit chroma 514; black is 64 / 512.
  expectPlayedAs(pictures.through("", "v210"),
                 pictures.through("pad=1920:1086:0:6:black,geq=lum='lum(X,Y)':cb='if(lt(Y,6),512,cb(X,Y))':"
                                  "cr='if(lt(Y,6),512,cr(X,Y))':interpolation=nearest",
                                  "v210"));
}

namespace {

// A 1080i 29.97 8-bit channel under a transport command through avSetMode.
class KonaPlay1080i8Bit : public KonaPlayBase {
protected:
  void start(int32_t code, int32_t speed)
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du, 8));
    MEDIACMD c;
    initMediaCmd(&c, code);
    c.speed = speed;
    avSetMode(&m_h, &c);
  }
};

// Paused: stills go to the output it stands on.
class KonaPlayStill : public KonaPlay1080i8Bit {
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(start(MCMD_PAUSE, MEDIACMD_SPEED_UNSET));
    if (!IsSkipped()) {
      ASSERT_EQ(m_b->m_transportMode.load(), 1);
    }
  }
  // One still through avPutPlayFrame at speed 0; what the output sent next.
  std::vector<uint8_t> still(const std::string& picture, int32_t frame, uint32_t flags)
  {
    DFRAME* f = nullptr;
    EXPECT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(picture.size()) + 0x10000), 0u);
    if (!f) return {};
    memcpy(f->data, picture.data(), picture.size());
    f->length = uint32_t(picture.size());
    f->frameNumber = frame;
    f->flags |= flags;
    EXPECT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    const size_t before = m_dev->OutputDump(3).size();
    EXPECT_EQ(m_b->StillStep(), 0);
    BoardSimTick();
    const std::vector<SimFrame> out = m_dev->OutputDump(3);
    if (out.size() != before + 1) return {};
    const uint8_t* v = out.back().video.data();
    return std::vector<uint8_t>(v, v + std::min(out.back().video.size(), picture.size()));
  }
};

} // namespace

// A paused interlaced picture shows one field, the other rebuilt from it:
// pictures whose one field is ffmpeg's testsrc2 and whose other is flat
// (every row of it far from the picture, so rebuilt whole) leave as
// ffmpeg's copy of the kept field's lines over the other's. The first still
// keeps the second field; the same frame again turns to its first field; a
// picture marked as one field already goes as given.
TEST_F(KonaPlayStill, APausedInterlacedPictureShowsOneFieldRebuilt)
{
  // Flat rows: luma 16, chroma 16 / 240, far from the pattern everywhere.
  const std::string flatEven = "geq=lum='if(mod(Y,2),lum(X,Y),16)':cb='if(mod(Y,2),cb(X,Y),16)':"
                               "cr='if(mod(Y,2),cr(X,Y),240)'";
  const std::string flatOdd = "geq=lum='if(mod(Y,2),16,lum(X,Y))':cb='if(mod(Y,2),16,cb(X,Y))':"
                              "cr='if(mod(Y,2),240,cr(X,Y))'";
  // Second field kept: a first-field line takes the line above (the first
  // line the one below). First field kept: a second-field line the one above.
  const std::string row2 = "if(mod(Y,2),Y,max(Y-1,1))", row1 = "Y-mod(Y,2)";
  auto copyRows = [](const std::string& row) {
    return "geq=lum='lum(X," + row + ")':cb='cb(X," + row + ")':cr='cr(X," + row + ")':interpolation=nearest";
  };
  struct Case {
    const char* name;
    std::string source, output;
    uint32_t flags;
  } const cases[] = {
      {"SecondFieldKept", flatEven, flatEven + "," + copyRows(row2), 0},
      {"SameFrameAgainFirstFieldKept", flatOdd, flatOdd + "," + copyRows(row1), 0},
      {"OneFieldAlreadyAsGiven", flatOdd, flatOdd, 0x40},
  };
  const RawPictures pictures(1920, 1080, "uyvy422", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = pictures.through(c.source, "rawvideo"), want = pictures.through(c.output, "rawvideo");
    ASSERT_EQ(src.size(), size_t(1920 * 1080 * 2));
    ASSERT_EQ(want.size(), src.size());
    const std::vector<uint8_t> got = still(src, 5, c.flags);
    ASSERT_EQ(got.size(), want.size());
    const size_t at = size_t(std::mismatch(got.begin(), got.end(), want.begin(),
                                           [](uint8_t a, char b) { return a == uint8_t(b); })
                                 .first -
                             got.begin());
    EXPECT_EQ(at, want.size()) << "differs from byte " << at << " (line " << at / 3840 << ")";
  }
}

namespace {

// Played at the speed the play command names.
class KonaPlayReverse : public KonaPlay1080i8Bit,
                        public ::testing::WithParamInterface<std::pair<int32_t, const char*>> {
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(start(MCMD_PLAY, GetParam().first));
    if (!IsSkipped()) {
      ASSERT_EQ(m_aja->m_state.speed, GetParam().first);
    }
  }
};

} // namespace

// Backwards at normal speed each interlaced picture leaves one line lower,
// its first line twice and its last below the picture (ffmpeg's pad of one
// line, smeared, cropped back), so the field that came later leads; other
// speeds send it as given. Every showing of a repeat shifts once; a frame
// held for two showings goes out as its fields, backwards the second first.
TEST_P(KonaPlayReverse, ReverseAtNormalSpeedMovesThePictureDownALine)
{
  const RawPictures pictures(1920, 1080, "uyvy422");
  const std::string shift = GetParam().second;
  const int first = GetParam().first < 0 ? 2 : 1;
  auto shown = [&](int field) {
    return pictures.through(fieldDoubled("", field) + (shift.empty() ? "" : "," + shift), "rawvideo");
  };
  expectPlayedAs(pictures.through("", "rawvideo"), shown(first), 2, shown(3 - first));
}

INSTANTIATE_TEST_SUITE_P(Speeds, KonaPlayReverse,
                         ::testing::Values(std::make_pair(-65520, "pad=1920:1081:0:1,fillborders=top=1:mode=smear,crop=1920:1080:0:0"),
                                           std::make_pair(-131040, ""), std::make_pair(65520, "")),
                         [](const ::testing::TestParamInfo<std::pair<int32_t, const char*>>& i) {
                           return i.param.first == -65520 ? std::string("ReverseNormal")
                                                          : i.param.first < 0 ? std::string("ReverseFast")
                                                                              : std::string("Forward");
                         });
