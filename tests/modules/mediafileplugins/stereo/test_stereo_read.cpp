// A .kv3d of two ffmpeg clips opened through the host as one stereo stream:
// every frame holds the first eye's picture, then the second eye's, each
// equal to ffmpeg's decode of its file with the redirector's offsets, read
// in parallel or one eye after the other. Eyes that are missing, broken or
// name another redirector fail their reads at once; bad redirectors do not
// open.
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

#include "../plugin_test_util.h"
#include "kvconfigkeys.h"
#include "stereopair.h"

namespace {

constexpr uint32_t kW = 64, kH = 48, kFrames = 24;
// 64 x 48 x 2 = 6144 bytes. A BGRA picture of the same size takes twice that, hence the kEye * 2
// in the BGRA code.
constexpr uint32_t kEye = kW * kH * 2;  // one UYVY picture

// A clip file with its reference pictures laid end to end. The accessors do not check n, which
// must be below kFrames: frame(3) starts at byte 18432, frameBgra(3) at 36864.
struct Clip {
  std::string path;
  std::vector<uint8_t> uyvy;  // ffmpeg's decode, every frame
  std::vector<uint8_t> bgra;  // only for the BGRA clips
  const uint8_t* frame(uint32_t n) const { return uyvy.data() + size_t(n) * kEye; }
  const uint8_t* frameBgra(uint32_t n) const { return bgra.data() + size_t(n) * kEye * 2; }
};

// The fixture clips, made once for the program.
struct Fixtures {
  pt::TempDir dir;
  Clip left, right, leftMov, leftBgra, rightBgra;
  // Stays false when ffmpeg is absent and also when any one clip could not be made or decoded.
  bool ok = false;

  static Fixtures& get()
  {
    // Built on the first call, so the clips are made once and later tests share them. Tests add
    // their own files to the same folder and therefore need distinct names.
    static Fixtures f;
    return f;
  }

private:
  Fixtures()
  {
    // Comes before anything else because LogWatch reads test_stereo.log. Tests that open clips go
    // through NEED_FIXTURES first, so the name is set before their first open.
    ErrLogSetFileName("test_stereo", nullptr);
    if (!pt::haveFfmpeg()) return;
    // testsrc2 draws a moving picture, so a read that delivers the wrong frame does not match the
    // reference.
    const std::string src = "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v " + std::to_string(kFrames);
    // The right eye is mirrored and negated to make swapped eyes differ. The chain stops at the
    // first failure, and decodeBgra comes last because it needs the paths that make has set.
    ok = make(&left, "left.y4m", src + " -pix_fmt yuv422p") &&
         make(&right, "right.y4m", src + " -vf hflip,negate -pix_fmt yuv422p") &&
         make(&leftMov, "left.mov", src + " -c:v rawvideo -pix_fmt uyvy422") &&
         make(&leftBgra, "left_bgra.mov", src + " -c:v rawvideo -pix_fmt bgra") &&
         make(&rightBgra, "right_bgra.mov", src + " -vf hflip,negate -c:v rawvideo -pix_fmt bgra") &&
         decodeBgra(&leftBgra) && decodeBgra(&rightBgra);
  }
  static bool decodeBgra(Clip* c)
  {
    return pt::run("ffmpeg -v error -i '" + c->path + "' -f rawvideo -pix_fmt bgra -", &c->bgra) == 0 &&
           c->bgra.size() == size_t(kEye) * 2 * kFrames;
  }
  // Encodes the clip, then has ffmpeg decode that very file, so the reference includes whatever
  // the encoding changed. The exact size, 6144 x 24 = 147456 bytes, proves that no frame is
  // missing or extra.
  bool make(Clip* c, const std::string& name, const std::string& args)
  {
    c->path = dir.file(name);
    if (pt::run("ffmpeg -v error " + args + " -y '" + c->path + "'") != 0) return false;
    return pt::run("ffmpeg -v error -i '" + c->path + "' -f rawvideo -pix_fmt uyvy422 -", &c->uyvy) == 0 &&
           c->uyvy.size() == size_t(kEye) * kFrames;
  }
};

// A macro, so that the skip acts in the test body itself and not in a helper. It has to precede
// any use of the clips, which are incomplete when ok is false.
#define NEED_FIXTURES()                                            \
  do {                                                             \
    if (!Fixtures::get().ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg"; \
  } while (0)

// Splits the path at its last slash: /tmp/x/left.y4m gives Dir /tmp/x and Name left.y4m. The path
// must contain a slash, and as it goes into the XML unescaped it must hold no markup characters.
std::string fileElement(const char* element, const std::string& path, int offset)
{
  const size_t slash = path.rfind('/');
  return std::string("  <") + element + ">\n    <Dir>" + path.substr(0, slash) + "</Dir>\n    <Name>" +
         path.substr(slash + 1) + "</Name>\n    <Offset>" + std::to_string(offset) + "</Offset>\n  </" + element +
         ">\n";
}

// An empty eye1 leaves the File1 element out altogether instead of writing an empty one; the
// no_second case relies on this.
std::string redirector(const std::string& eye0, int off0, const std::string& eye1, int off1)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stereo>\n" + fileElement("File0", eye0, off0) +
         (eye1.empty() ? std::string() : fileElement("File1", eye1, off1)) + "</Stereo>\n";
}

// Tests call this before they open the pair they mean it for. The value is not put back
// afterwards, so a test that depends on the mode sets it itself. A failing ASSERT here leaves only
// this helper; the test goes on with the failure recorded.
void setThreaded(bool on)
{
  uint32_t v = on ? 1 : 0;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "StereoThreadedRead", &v, 1), 0);
}

// Owns one open handle and closes it at the end of the scope. If the open is refused, h is null
// and sys and vid stay zero, so tests check h before they use the rest.
struct Opened {
  MFHANDLE h = nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  explicit Opened(const std::string& path)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (h) mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
  }
  ~Opened()
  {
    if (h) mfClose(&h);
  }
  // Reads one picture into the caller's record. The tests expect 0 for success and 0xFFFFFFFF for
  // a failed read.
  uint32_t read(uint32_t frame, pt::RawFrame* f) { return mfReadFrame(&h, frame, 1, 1, MF_READ_VIDEO, f->get(), nullptr); }
  // Without a record the call reads nothing and returns the buffer size a frame needs. That may be
  // more than the two pictures together, so it is not the length of the data.
  uint32_t frameBytes() { return mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr); }
};

// The program's log since construction.
class LogWatch {
public:
  // Remembers how long the log is now, so it has to be constructed before the open whose messages
  // are wanted.
  LogWatch() : m_offset(current().size()) {}
  std::string fresh() const
  {
    const std::string all = current();
    // A log that is now shorter than at construction counts as having nothing new, which also
    // keeps substr within range.
    return all.size() > m_offset ? all.substr(m_offset) : std::string();
  }

private:
  static std::string current()
  {
    const char* dir = getenv("LUMRIX_LOG_DIR");
    // Without the directory the log reads as empty, so a test that looks for a message fails
    // instead of passing unnoticed.
    if (!dir) return std::string();
    const std::vector<uint8_t> all = pt::readFile(std::string(dir) + "/test_stereo.log");
    return std::string(all.begin(), all.end());
  }
  size_t m_offset;
};

// Every frame of an opened pair against ffmpeg's decode of both eyes.
void expectPairFrames(Opened& s, const Clip& eye0, int off0, const Clip& eye1, int off1)
{
  const uint32_t size = s.frameBytes();
  ASSERT_GE(size, 2 * kEye);
  pt::RawFrame f(size);
  for (uint32_t n = 0; n < kFrames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    // Signed 64-bit, so that a negative offset gives a negative frame number and not a huge
    // unsigned one.
    const int64_t a = int64_t(n) + off0, b = int64_t(n) + off1;
    // Filled anew for each frame: bytes the read leaves alone stay 0xAB, and a picture left from
    // the frame before cannot pass for the new one.
    memset(f.buf.data(), 0xAB, f.buf.size());
    f.rec.capacity = size;
    const uint32_t r = s.read(n, &f);
    // One eye out of range fails the whole read. With offsets 3 and -2, frames 0 and 1 fail for
    // the second eye, 2 to 20 are read, and 21 to 23 fail for the first.
    if (a < 0 || b < 0 || a >= kFrames || b >= kFrames) {
      EXPECT_EQ(r, 0xFFFFFFFFu) << "an eye's frame lies outside its file";
      continue;
    }
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(f.rec.length, 2 * kEye);
    EXPECT_EQ(f.rec.frameNumber, int32_t(n));
    EXPECT_EQ(memcmp(f.buf.data(), eye0.frame(uint32_t(a)), kEye), 0) << "first eye, its frame " << a;
    EXPECT_EQ(memcmp(f.buf.data() + kEye, eye1.frame(uint32_t(b)), kEye), 0) << "second eye, its frame " << b;
    // Nothing past the second eye's half.
    if (size > 2 * kEye) {
      // The buffer may be larger than the data; the first byte behind the second picture must
      // still hold the fill value.
      EXPECT_EQ(f.buf[2 * kEye], 0xAB);
    }
  }
}

struct PairCase {
  // Used both in the test's name and as the redirector's file name, so it must be unique and
  // consist of letters, digits and underscores.
  const char* name;
  bool mov;        // first eye from the MOV clip
  int off0, off1;
  bool threaded;
};

class StereoPairRead : public testing::TestWithParam<PairCase> {};

TEST_P(StereoPairRead, EveryFrameHoldsBothEyesAsFfmpegDecodesThem)
{
  NEED_FIXTURES();
  const PairCase& c = GetParam();
  Fixtures& fx = Fixtures::get();
  const Clip& eye0 = c.mov ? fx.leftMov : fx.left;
  // Set before the pair is opened below, so the whole life of the handle runs in the mode under
  // test.
  setThreaded(c.threaded);
  const std::string kv3d = fx.dir.file(std::string(c.name) + ".kv3d");
  ASSERT_TRUE(pt::writeFile(kv3d, redirector(eye0.path, c.off0, fx.right.path, c.off1)));
  Opened s(kv3d);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.vid.bmi.compression, 0x33643038u);
  EXPECT_EQ(s.vid.fccHandler, 0x33643038u);
  EXPECT_EQ(s.vid.bmi.width, int32_t(kW));
  // The sign of a bitmap's height only tells the row order, so either sign is accepted here.
  EXPECT_EQ(std::abs(s.vid.bmi.height), int32_t(kH));
  EXPECT_EQ(s.vid.bmi.sizeImage, 2 * kEye);
  // As many frames as both eyes can supply with their offsets.
  const uint32_t supplied = uint32_t(std::max(0, std::min(int(kFrames) - c.off0, int(kFrames) - c.off1)));
  EXPECT_EQ(s.sys.totalFrames, supplied);
  EXPECT_EQ(s.vid.length, s.sys.totalFrames);
  EXPECT_EQ(s.sys.fileType, 176u);
  expectPairFrames(s, eye0, c.off0, fx.right, c.off1);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, StereoPairRead,
    testing::Values(PairCase{"plain", false, 0, 0, false}, PairCase{"threaded", false, 0, 0, true},
                    PairCase{"file1_offset10_plain", false, 0, 10, false},
                    PairCase{"file1_offset10_threaded", false, 0, 10, true},
                    PairCase{"both_offsets_threaded", false, 3, -2, true},
                    PairCase{"mov_and_y4m_threaded", true, 0, 5, true},
                    PairCase{"mov_and_y4m_plain", true, 1, 0, false}),
    [](const testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

// Eyes in 32-bit BGRA (through the FFmpeg bridge) make a pair of BGRA
// pictures.
TEST(StereoRead, BgraEyesMakeABgraPair)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "plain");
    setThreaded(threaded);
    {
      const std::string kv3d = fx.dir.file(threaded ? "bgra_threaded.kv3d" : "bgra.kv3d");
      // Different offsets for the eyes, so that a read using one offset for both is caught.
      ASSERT_TRUE(pt::writeFile(kv3d, redirector(fx.leftBgra.path, 0, fx.rightBgra.path, 3)));
      Opened s(kv3d);
      ASSERT_NE(s.h, nullptr);
      EXPECT_EQ(s.vid.bmi.compression, 0x33643332u);
      EXPECT_EQ(s.vid.bmi.bitCount, 32u);
      EXPECT_EQ(s.vid.bmi.sizeImage, 4 * kEye);
      pt::RawFrame f(s.frameBytes());
      // Stops at frame 20, the last one for which the second eye still has a picture (20 + 3 =
      // 23).
      for (uint32_t n = 0; n + 3 < kFrames; ++n) {
        ASSERT_EQ(s.read(n, &f), 0u) << n;
        ASSERT_EQ(f.rec.length, 4 * kEye);
        EXPECT_EQ(memcmp(f.buf.data(), fx.leftBgra.frameBgra(n), 2 * kEye), 0) << n;
        EXPECT_EQ(memcmp(f.buf.data() + 2 * kEye, fx.rightBgra.frameBgra(n + 3), 2 * kEye), 0) << n;
      }
    }
  }
}

// The sound file named by AudioFile is the pair's sound: its samples as
// ffmpeg decodes them.
// 10-bit MOV eyes, whose reader names v210 by its bytes in memory order,
// make a 10-bit pair: each half is the eye's own stored v210 picture.
TEST(StereoRead, TenBitMovEyesMakeATenBitPair)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  // v210 pads each row to whole groups of 48 pixels in 128 bytes: 64 pixels need two groups, so a
  // row is 256 bytes and a picture 256 x 48 = 12288.
  const uint32_t row = (kW + 47) / 48 * 128, eye = row * kH;
  const std::string src = "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6";
  std::vector<uint8_t> stored[2];
  std::string path[2];
  for (int i = 0; i < 2; ++i) {
    path[i] = fx.dir.file(i ? "right_v210.mov" : "left_v210.mov");
    ASSERT_EQ(pt::run("ffmpeg -v error " + src + (i ? " -vf negate" : "") + " -c:v v210 -y '" + path[i] + "'"), 0);
    // Copies the stream instead of decoding it, so the reference is the packed data as stored in
    // the file.
    ASSERT_EQ(pt::run("ffmpeg -v error -i '" + path[i] + "' -c:v copy -f rawvideo -", &stored[i]), 0);
    // Confirms the row padding worked out above: 12288 x 6 = 73728 bytes. With another row size
    // the comparisons below would look in the wrong places.
    ASSERT_EQ(stored[i].size(), size_t(eye) * 6);
  }
  const std::string kv3d = fx.dir.file("v210.kv3d");
  ASSERT_TRUE(pt::writeFile(kv3d, redirector(path[0], 0, path[1], 0)));
  Opened s(kv3d);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.vid.bmi.compression, 0x33643130u);
  EXPECT_EQ(s.vid.bmi.sizeImage, 2 * eye);
  // Frame 0 alone would not show a wrong step from picture to picture; frame 4 does.
  for (uint32_t n : {0u, 4u}) {
    pt::RawFrame f(s.frameBytes());
    ASSERT_EQ(s.read(n, &f), 0u) << "frame " << n;
    ASSERT_EQ(f.rec.length, 2 * eye);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(memcmp(f.buf.data() + i * eye, stored[i].data() + size_t(n) * eye, eye), 0) << "eye " << i << " frame " << n;
  }
}

TEST(StereoRead, SoundComesFromTheAudioFile)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  const std::string wav = fx.dir.file("tone.wav");
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1 -ac 2 -c:a pcm_s16le -y '" +
                    wav + "'"),
            0);
  std::vector<uint8_t> ref;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + wav + "' -f s16le -", &ref), 0);
  // One second of 48000 samples, with two channels of two bytes each.
  ASSERT_EQ(ref.size(), 48000u * 4);
  const std::string kv3d = fx.dir.file("sound.kv3d");
  std::string xml = redirector(fx.left.path, 0, fx.right.path, 0);
  // The element goes in just before the closing tag. It has no Dir, so the sound file has to be
  // found by its name in the redirector's own folder.
  xml.insert(xml.rfind("</Stereo>"), "  <AudioFile>\n    <Name>tone.wav</Name>\n  </AudioFile>\n");
  ASSERT_TRUE(pt::writeFile(kv3d, xml));
  Opened s(kv3d);
  ASSERT_NE(s.h, nullptr);
  uint32_t video = 0, audio = 0;
  mfChannels(&s.h, &video, &audio, nullptr);
  EXPECT_EQ(video, 1u);
  ASSERT_EQ(audio, 3u);
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&s.h, 3, nullptr, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(a.wfx.channels, 2u);
  XJQSYSTEM sys{};
  // Asks for the system record together with the sound's, to see that the sound file's own data
  // does not replace the pair's picture size.
  ASSERT_EQ(mfGetFileInfo(&s.h, 3, &sys, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(sys.width, int32_t(kW)) << "the system record stays the pair's";
  // 1920 samples of 4 bytes are the sound of one picture at 25 frames per second (48000 / 25).
  std::vector<uint8_t> got(1920 * 4);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = got.data();
  rec.capacity = uint32_t(got.size());
  // Sound is addressed in samples, not pictures. Sample 4800 lies two and a half pictures in, so
  // the read does not start on a picture boundary.
  ASSERT_EQ(mfReadFrame(&s.h, 4800, 1920, 3, MF_READ_AUDIO, &rec, nullptr), 0u);
  ASSERT_EQ(rec.length, 1920u * 4);
  EXPECT_EQ(memcmp(got.data(), ref.data() + 4800 * 4, 1920 * 4), 0);
}

// Threaded and plain reads of the same pair give the same bytes.
TEST(StereoRead, ThreadedAndPlainReadsAreEqual)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  const std::string kv3d = fx.dir.file("same.kv3d");
  ASSERT_TRUE(pt::writeFile(kv3d, redirector(fx.left.path, 0, fx.right.path, 10)));
  std::vector<uint8_t> frames[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    setThreaded(threaded == 1);
    Opened s(kv3d);
    ASSERT_NE(s.h, nullptr);
    pt::RawFrame f(s.frameBytes());
    // With offset 10 on the second eye only frames 0 to 13 exist in both files.
    for (uint32_t n = 0; n + 10 < kFrames; ++n) {
      ASSERT_EQ(s.read(n, &f), 0u);
      // Keeps just the bytes the read reports. The rest of the buffer is not part of the picture
      // and could differ between the two passes.
      frames[threaded].insert(frames[threaded].end(), f.buf.begin(), f.buf.begin() + f.rec.length);
    }
  }
  EXPECT_EQ(frames[0], frames[1]);
}

// The redirector the compare panel writes (non-ASCII folder, negative
// offset) opens as the same pair.
TEST(StereoRead, RedirectorOfTheComparePanelOpens)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  // UTF-8 bytes with a space between them, which is why the shell command quotes the folder. A hex
  // escape ends at the first character that is no hex digit, so the j after a9 is a letter of its
  // own.
  const std::string folder = fx.dir.file("d\xc3\xa9j\xc3\xa0 \xe6\x97\xa5");
  ASSERT_EQ(pt::run("mkdir -p '" + folder + "' && cp '" + fx.left.path + "' '" + fx.right.path + "' '" + folder + "'"), 0);
  StereoPair pair;
  // The compare clip becomes the first eye and the original the second; the expectation at the end
  // of the test depends on that order.
  pair.comparePath = QString::fromStdString(folder + "/left.y4m");
  pair.originalPath = QString::fromStdString(folder + "/right.y4m");
  pair.compareOffset = 4;
  pair.originalOffset = -3;
  const QString kv3d = stereoRedirectorPathFor(pair.comparePath);
  ASSERT_TRUE(writeStereoRedirectorFile(kv3d, pair));
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "plain");
    setThreaded(threaded);
    Opened s(kv3d.toStdString());
    ASSERT_NE(s.h, nullptr);
    // Frames 3 to 19 are compared. Before them the second eye would need a negative frame, after
    // them the first would need frame 24 or later.
    expectPairFrames(s, fx.left, 4, fx.right, -3);
  }
}

// Eyes that cannot be read: the open succeeds, says why in the log, and
// every read of the pair fails at once.
struct BadEyeCase {
  const char* name;
  const char* eye0;  // "L", "R": the fixture clips; anything else literally
  const char* eye1;  // "": no File1
  // The reason expected in the log besides the general message that a file could not be opened.
  const char* logged;
};

class StereoBadEye : public testing::TestWithParam<BadEyeCase> {};

TEST_P(StereoBadEye, IsLoggedAndItsReadsFail)
{
  NEED_FIXTURES();
  const BadEyeCase& c = GetParam();
  Fixtures& fx = Fixtures::get();
  // Any name other than L and R becomes a path in the fixture folder, whether or not such a file
  // exists. An empty name stays empty, so that redirector() leaves out File1.
  auto eye = [&](const char* e) {
    const std::string s = e;
    return s == "L" ? fx.left.path : s == "R" ? fx.right.path : s.empty() ? s : fx.dir.file(s);
  };
  if (std::string(c.eye1) == "broken.y4m") {
    ASSERT_TRUE(pt::writeFile(fx.dir.file("broken.y4m"), "not a clip"));
  }
  if (std::string(c.eye1) == "other.kv3d") {
    // This file is a proper pair of good clips, so the only ground to refuse it as an eye is that
    // it is a redirector itself.
    ASSERT_TRUE(pt::writeFile(fx.dir.file("other.kv3d"), redirector(fx.left.path, 0, fx.right.path, 0)));
  }
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "plain");
    setThreaded(threaded);
    const std::string kv3d = fx.dir.file(std::string(c.name) + ".kv3d");
    ASSERT_TRUE(pt::writeFile(kv3d, redirector(eye(c.eye0), 0, eye(c.eye1), 0)));
    // A new watch for each mode, made before the open: the message of the plain pass cannot
    // satisfy the threaded one.
    LogWatch log;
    Opened s(kv3d);
    ASSERT_NE(s.h, nullptr);
    EXPECT_NE(log.fresh().find("Stereo - unable to open file"), std::string::npos) << log.fresh();
    EXPECT_NE(log.fresh().find(c.logged), std::string::npos) << log.fresh();
    pt::RawFrame f(s.frameBytes());
    // The other eye is good in these cases, yet no read may succeed with only half a picture. The
    // last frame is tried too, as the failure must not depend on the position.
    for (uint32_t n : {0u, 1u, kFrames - 1}) EXPECT_EQ(s.read(n, &f), 0xFFFFFFFFu) << n;
  }
}

// The bad eye is File1 in four cases and File0 in the last, so a fault on either side is covered.
INSTANTIATE_TEST_SUITE_P(
    Eyes, StereoBadEye,
    testing::Values(BadEyeCase{"second_missing", "L", "gone.y4m", "cannot be opened"},
                    BadEyeCase{"second_broken", "L", "broken.y4m", "cannot be opened"},
                    BadEyeCase{"second_redirector", "L", "other.kv3d", "names another stereo redirector"},
                    BadEyeCase{"no_second", "L", "", "names no such eye"},
                    BadEyeCase{"first_missing", "gone.y4m", "R", "cannot be opened"}),
    [](const testing::TestParamInfo<BadEyeCase>& i) { return std::string(i.param.name); });

// Redirectors that do not open at all.
TEST(StereoRead, BadRedirectorsDoNotOpen)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  // Worked out beforehand because the redirector has to name itself; the entry self.kv3d in the
  // table is then written to this same path.
  const std::string self = fx.dir.file("self.kv3d");
  // left.y4m really lies in the folder where these files are written, so the cases that name it
  // are refused for their structure and not for a missing clip. A missing File0 keeps the pair
  // from opening, while a missing File1 only makes its reads fail.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not_xml.kv3d", "\x01\x02 garbage <<"},
      {"empty.kv3d", ""},
      {"no_stereo.kv3d", "<Pair><File0><Name>left.y4m</Name></File0></Pair>"},
      {"no_file0.kv3d", "<Stereo><File1><Name>left.y4m</Name></File1></Stereo>"},
      {"truncated.kv3d", "<Stereo><File0><Name>left.y4m</Name></File0><File1><Na"},
      {"self.kv3d", redirector(self, 0, self, 0)},
      {"entities.kv3d", "<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Stereo><File0><Name>&x;</Name>"
                        "</File0></Stereo>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fx.dir.file(c.name);
    ASSERT_TRUE(pt::writeFile(path, c.text));
    Opened s(path);
    EXPECT_EQ(s.h, nullptr);
  }
  Opened missing(fx.dir.file("missing.kv3d"));
  EXPECT_EQ(missing.h, nullptr);
  // Creating through the plug-in fails.
  MFHANDLE w = mfOpen(fx.dir.file("new.kv3d").c_str(), KV_GENERIC_READ | 0x40000000u, 0, nullptr, 2, 0, 176);
  EXPECT_EQ(w, nullptr);
  // Reached with a handle only if the expectation above failed; it is then closed instead of
  // leaked.
  if (w) mfClose(&w);
}

// Eyes moved together with their redirector are found beside it; a
// Windows-style folder is not searched for a drive letter.
TEST(StereoRead, EyesMovedWithTheRedirectorAreFoundBesideIt)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  const std::string folder = fx.dir.file("moved");
  ASSERT_EQ(pt::run("mkdir -p '" + folder + "' && cp '" + fx.left.path + "' '" + fx.right.path + "' '" + folder + "'"), 0);
  const std::string kv3d = folder + "/pair.kv3d";
  // Neither Dir leads to the clips, so both can be found only by their Name beside the redirector.
  // File0 has no Offset, and the comparison below expects it to be read as 0.
  ASSERT_TRUE(pt::writeFile(kv3d, "<Stereo><File0><Dir>/nowhere/else/</Dir><Name>left.y4m</Name></File0>"
                                  "<File1><Dir>D:\\media\\</Dir><Name>right.y4m</Name><Offset>2</Offset>"
                                  "</File1></Stereo>"));
  setThreaded(true);
  Opened s(kv3d);
  ASSERT_NE(s.h, nullptr);
  expectPairFrames(s, fx.left, 0, fx.right, 2);
}

// Item 64268 moves the eyes' offsets for every later read.
TEST(StereoRead, OffsetItemMovesTheEyes)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  const std::string kv3d = fx.dir.file("mode.kv3d");
  ASSERT_TRUE(pt::writeFile(kv3d, redirector(fx.left.path, 0, fx.right.path, 0)));
  setThreaded(true);
  Opened s(kv3d);
  ASSERT_NE(s.h, nullptr);
  MEDIACMD cmd;
  // Initialised first, as only some fields are set below; the flags then tell which of them hold
  // values.
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = 64268;
  // start is the first eye's offset and end the second's, as the comparison at the end shows.
  cmd.start = 5;
  cmd.end = 1;
  cmd.flags |= MCMDF_START | MCMDF_END;
  mfSetMode(&s.h, &cmd);
  // A fresh record, so the 5 and 1 expected below must have come from the open pair and not from
  // the command that set them.
  MEDIACMD get;
  initMediaCmd(&get, MCMD_GET_ITEM);
  get.item = 64268;
  mfSetMode(&s.h, &get);
  EXPECT_EQ(get.start, 5);
  EXPECT_EQ(get.end, 1);
  EXPECT_GE(uint32_t(get.speed), 2 * kEye);
  EXPECT_EQ(get.flags & 0x510u, 0x510u);
  // The redirector still says 0 for both eyes, so matching frames show that the new offsets are
  // used in reading. From frame 19 on the first eye has run out and the reads must fail.
  expectPairFrames(s, fx.left, 5, fx.right, 1);
}

// Opened and closed while frames are read from another thread's reader:
// the workers stop and are joined every time.
TEST(StereoRead, ClosesCleanlyWhilePlaying)
{
  NEED_FIXTURES();
  Fixtures& fx = Fixtures::get();
  const std::string kv3d = fx.dir.file("play.kv3d");
  ASSERT_TRUE(pt::writeFile(kv3d, redirector(fx.left.path, 0, fx.right.path, 0)));
  setThreaded(true);
  // Reads 3 frames in the first round and 7 in the last, so that the close comes at a different
  // point of the playback each time.
  for (int round = 0; round < 5; ++round) {
    Opened s(kv3d);
    ASSERT_NE(s.h, nullptr);
    MFTRHANDLE r = mftrOpen(s.h);
    ASSERT_NE(r, nullptr);
    // With no record the reader returns the buffer size, as the plain read does in frameBytes().
    pt::Frame f(mftrReadFrameUnc(r, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0));
    for (uint32_t n = 0; n < uint32_t(3 + round); ++n) {
      ASSERT_EQ(mftrSetReadSpeed(r, 2, 65520), 0u);
      ASSERT_EQ(mftrReadFrameUnc(r, n, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0), 0u);
      EXPECT_EQ(memcmp(f->data, fx.left.frame(n), kEye), 0);
      EXPECT_EQ(memcmp(f->data + kEye, fx.right.frame(n), kEye), 0);
    }
    // The reader was opened from s.h, so it is closed here, before the destructor of s closes that
    // handle at the end of the round.
    mftrClose(r);
  }
}

// Calls the plug-in's entry directly and opens no clip, so it needs neither ffmpeg nor the
// fixtures.
TEST(StereoRead, FileTestTakesOnlyRedirectorNames)
{
  // RTLD_NOW resolves every symbol at once, so a missing one fails here with a readable dlerror()
  // and not at a later call.
  void* lib = dlopen((pt::pluginDir() + "/kvx_stereo.k3q").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto check = reinterpret_cast<PFN_xCheckVersionAndFile>(dlsym(lib, "xCheckVersionAndFile"));
  ASSERT_NE(check, nullptr);
  uint32_t count = 0;
  // The one function serves three purposes: index 0xFFFFFFFF gives the interface version and the
  // number of types, a valid index fills in that type's record, and a path with no output asks
  // whether the plug-in takes the file.
  EXPECT_EQ(check(nullptr, 0xFFFFFFFFu, &count), MF_INTERFACE_VERSION);
  EXPECT_EQ(count, 1u);
  FILETYPEINFO t{};
  ASSERT_EQ(check(nullptr, 0, &t), 0u);
  EXPECT_EQ(t.fileType, 176u);
  EXPECT_STREQ(t.patterns, "*.kv3d;*.stereo");
  EXPECT_EQ(t.flags1, 0x10500061u);
  EXPECT_EQ(t.flags2, 0xC8000000u);
  // The ending is compared with its case, so KV3D in capitals is refused. A request to create is
  // refused even when the name fits, and an empty path is taken.
  const struct {
    const char* path;
    uint32_t flags;
    uint32_t answer;
  } cases[] = {
      {"/m/a.kv3d", 0, MF_CHECK_TAKE},     {"/m/a.stereo", 0, MF_CHECK_TAKE},
      {"/m/a.KV3D", 0, MF_CHECK_REFUSE},   {"/m/a.mov", 0, MF_CHECK_REFUSE},
      {"/m/a.kv3d", MF_CHECK_CREATE, MF_CHECK_REFUSE}, {"", 0, MF_CHECK_TAKE},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.path, c.flags, nullptr), c.answer) << c.path;
  EXPECT_EQ(check(nullptr, 7, nullptr), MF_CHECK_TAKE);
  // Comes after the last use of check, which points into the library.
  dlclose(lib);
}

} // namespace
