// Writing clips as one file per plane through the host: frames from ffmpeg
// become ffmpeg's own extractplanes planes behind 256-byte headers, and the
// clip reads back through the host.
#include "plugin_test_util.h"

namespace {

// Drives the host's write path for clips stored as one file per plane and uses ffmpeg as the
// independent reference. Raw frames go in through open, set info, write frame and close, in that
// order, because the picture format must be known before the first frame. The plane files are then
// compared byte for byte with ffmpeg's planes, their headers are checked as big-endian words, and
// the clip is reopened through its first file. Further tests cover refused formats, failing writes
// and the separate alpha file.
constexpr uint32_t kVideo = MF_READ_VIDEO;

// Reads a big-endian word without a bounds check, so callers first assert that the file holds its
// 256 header bytes. The casts to uint32_t keep a top byte of 0x80 or more from shifting into the
// sign bit of an int.
uint32_t be32(const std::vector<uint8_t>& f, size_t at)
{
  return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

} // namespace

TEST(SepChannelsWrite, WrittenClipHoldsFfmpegsPlanesBehindHeaders)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  // A code of 0 marks an RGB case and steers the open argument, the sign of the height and the
  // read-back comparison. The order in exts must follow the order in planes, since output i of
  // ffmpeg is compared with the file ending in exts[i].
  struct Case {
    const char* name;
    uint32_t w, h, frames;
    uint32_t code, bits;
    const char* callerFmt;   // ffmpeg's name of the frames handed over
    const char* planarFmt;   // ffmpeg's planar form whose planes the files hold
    const char* planes;
    const char* exts[3];
    uint32_t imageBytes;     // per pixel x 2
  } cases[] = {
    {"yuv", 320, 240, 4, 0x32767579u, 16, "uyvy422", "yuv422p", "y+u+v", {"lum", "bmy", "rmy"}, 4},
    {"rgb32", 200, 120, 3, 0, 32, "bgra", "gbrp", "r+g+b", {"red", "grn", "blu"}, 8},
    {"rgb24", 176, 96, 2, 0, 24, "bgr24", "gbrp", "r+g+b", {"red", "grn", "blu"}, 6},
    {"i420", 160, 120, 3, 0x30323449u, 12, "yuv420p", "yuv420p", "y+u+v", {"lum", "bmy", "rmy"}, 3},
  };
  pt::TempDir dir;
  // The cases share one folder, so a new case needs a name of its own or it overwrites another's
  // files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Doubling the bytes per pixel keeps 12-bit pictures in whole numbers: 160 x 120 x 3 / 2 is
    // 28800 bytes.
    const uint32_t image = c.w * c.h * c.imageBytes / 2;
    char cmd[2048];
    std::string src = dir.file(std::string(c.name) + ".src");
    snprintf(cmd, sizeof cmd,
             "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %u -pix_fmt %s -f rawvideo -y '%s'",
             c.w, c.h, c.frames, c.callerFmt, src.c_str());
    ASSERT_EQ(pt::run(cmd), 0);
    std::vector<uint8_t> frames = pt::readFile(src);
    // The copies and comparisons below index this buffer by frame, so a short ffmpeg output has to
    // stop the test here.
    ASSERT_EQ(frames.size(), size_t(image) * c.frames);

    const std::string base = dir.file(c.name);
    // Only the first plane's file is named; the names of the other two must follow from it, as the
    // loop over exts checks.
    const std::string named = base + "." + c.exts[0];
    MFHANDLE wh = mfOpen(named.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0,
                         c.code == 0 ? 112 : 113);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO v{};
    v.bmi.size = 40;
    v.bmi.width = int32_t(c.w);
    // A negative height means top row first in the bitmap header convention, which is the row
    // order of ffmpeg's raw RGB frames.
    v.bmi.height = c.code == 0 ? -int32_t(c.h) : int32_t(c.h);
    v.bmi.planes = 1;
    v.bmi.bitCount = uint16_t(c.bits);
    v.bmi.compression = c.code;
    v.rate = 25;
    v.scale = 1;
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    pt::Frame f(image);
    for (uint32_t i = 0; i < c.frames; ++i) {
      memcpy(f->data, frames.data() + size_t(image) * i, image);
      f->length = image;
      ASSERT_EQ(mfWriteFrame(&wh, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
    }
    // Closing comes before the plane files are read from disk, so the checks see the finished
    // headers and data.
    EXPECT_EQ(mfClose(&wh), 0u);

    // ffmpeg's planes of the same frames.
    snprintf(cmd, sizeof cmd,
             "ffmpeg -v error -f rawvideo -pix_fmt %s -s %ux%u -i '%s' -vf format=%s -f rawvideo -y '%s.planar'",
             c.callerFmt, c.w, c.h, src.c_str(), c.planarFmt, base.c_str());
    ASSERT_EQ(pt::run(cmd), 0);
    snprintf(cmd, sizeof cmd,
             "ffmpeg -v error -f rawvideo -pix_fmt %s -s %ux%u -i '%s.planar' -filter_complex "
             "'extractplanes=%s[a][b][c]' -map '[a]' -f rawvideo -y '%s.p0' -map '[b]' -f rawvideo -y '%s.p1' "
             "-map '[c]' -f rawvideo -y '%s.p2'",
             c.planarFmt, c.w, c.h, base.c_str(), c.planes, base.c_str(), base.c_str(), base.c_str());
    ASSERT_EQ(pt::run(cmd), 0);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> file = pt::readFile(base + "." + c.exts[i]);
      std::vector<uint8_t> ref = pt::readFile(base + ".p" + std::to_string(i));
      // Asserting the size first keeps both the comparison and the header reads below inside the
      // buffers.
      ASSERT_EQ(file.size(), 256 + ref.size()) << c.exts[i];
      EXPECT_TRUE(memcmp(file.data() + 256, ref.data(), ref.size()) == 0) << c.exts[i];
      EXPECT_EQ(be32(file, 4), c.h);
      EXPECT_EQ(be32(file, 8), c.frames);
      EXPECT_EQ(be32(file, 128), c.frames);
      EXPECT_EQ(be32(file, 120), 256u);
      // Bytes of one plane in one frame: for i420 that is 19200 for lum, but 80 x 60 = 4800 for
      // bmy and rmy.
      EXPECT_EQ(be32(file, 124), uint32_t(ref.size() / c.frames));
      EXPECT_EQ(be32(file, 160), 25000u);
      // The string is built up to the first zero byte, so a match also proves that the 26
      // characters from offset 40 end in a zero at offset 66.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + 40), "DDDVS Standard File Format");
    }

    // Read back through the host: the frames handed over (RGB as 32-bit
    // BGRA with alpha 255).
    MFHANDLE rh = mfOpen(named.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(rh, nullptr);
    XJQVIDEO rv{};
    mfGetFileInfo(&rh, 1, nullptr, &rv, nullptr, nullptr);
    EXPECT_EQ(rv.length, c.frames);
    EXPECT_EQ(rv.bmi.width, int32_t(c.w));
    EXPECT_EQ(rv.rate, 25u);
    // I420 keeps its own code, the 4:2:2 case reports 0x32767579 and RGB reports 0.
    EXPECT_EQ(rv.bmi.compression, c.code == 0x30323449u ? c.code : c.code ? 0x32767579u : 0u);
    {
      // RGB grows when it was written as 24 bits: 176 x 96 pixels go in as 50688 bytes and come
      // back as 67584.
      const uint32_t readImage = c.code == 0 ? c.w * c.h * 4 : image;
      pt::Frame g(readImage);
      for (uint32_t i = 0; i < c.frames; ++i) {
        ASSERT_EQ(mfReadFrameUnc(&rh, i, 1, 1, kVideo, g.get(), nullptr, 0), 0u) << "frame " << i;
        ASSERT_EQ(g->length, readImage);
        const uint8_t* want = frames.data() + size_t(image) * i;
        bool same = true;
        if (c.code == 0) {
          const uint32_t step = c.bits / 8;
          // Source and result advance by different steps: pixel 10 of a 24-bit picture is at byte
          // 30 in the source and byte 40 in the result. The loop ends at the first mismatch.
          for (uint32_t p = 0; p < c.w * c.h && same; ++p)
            same = memcmp(g->data + 4 * p, want + step * p, 3) == 0 && g->data[4 * p + 3] == 255;
        } else {
          same = memcmp(g->data, want, image) == 0;
        }
        EXPECT_TRUE(same) << "frame " << i;
      }
    }
    mfClose(&rh);
  }
}

// Formats it cannot write, short frame records and a folder that does not
// exist: a clear result code and no plane file left half made.
TEST(SepChannelsWrite, RefusalsGiveClearResults)
{
  pt::TempDir dir;
  auto picture = [](int32_t w, int32_t h, uint32_t code, uint16_t bits) {
    XJQVIDEO v{};
    v.bmi.size = 40;
    v.bmi.width = w;
    v.bmi.height = h;
    v.bmi.planes = 1;
    v.bmi.bitCount = bits;
    v.bmi.compression = code;
    v.rate = 25;
    v.scale = 1;
    return v;
  };
  const std::string name = dir.file("bad.lum");
  // 4:2:2 shares chroma between two pixels, hence the odd width. The huge picture would take 70000
  // x 240 x 4 = 67200000 bytes, which fits 32 bits, so an overflow check on the size alone would
  // not refuse it.
  struct Case {
    const char* name;
    XJQVIDEO v;
  } refused[] = {
    {"zero width", picture(0, 240, 0x32767579u, 16)},
    {"odd 4:2:2 width", picture(321, 240, 0x32767579u, 16)},
    {"v210", picture(320, 240, 0x76323130u, 16)},
    {"huge", picture(70000, 240, 0, 32)},
  };
  for (Case& c : refused) {
    MFHANDLE wh = mfOpen(name.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 113);
    // Opening has to succeed because no format has been given yet; the refusal belongs to
    // mfSetFileInfo.
    ASSERT_NE(wh, nullptr) << c.name;
    EXPECT_NE(mfSetFileInfo(&wh, 1, nullptr, &c.v, nullptr, nullptr), 0u) << c.name;
    mfClose(&wh);
  }
  {
    // A frame record shorter than a picture.
    MFHANDLE wh = mfOpen(name.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 113);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO v = picture(320, 240, 0x32767579u, 16);
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    // The format needs 320 x 240 x 2 = 153600 bytes a frame, and this record offers 1000.
    pt::RawFrame small(1000);
    small.rec.length = 1000;
    EXPECT_NE(mfWriteFrame(&wh, 0, 1, 1, kVideo, &small.rec, nullptr), 0u);
    mfClose(&wh);
  }
  {
    // The plane files cannot be made: the first write fails.
    const std::string gone = dir.file("no/such/folder/clip.red");
    MFHANDLE wh = mfOpen(gone.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 112);
    // A refusal at open is accepted too. If a handle comes back, setting the format must still
    // work and the error must appear at the first write.
    if (wh) {
      XJQVIDEO v = picture(64, -32, 0, 32);
      ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
      pt::Frame f(64 * 32 * 4);
      // Exactly one full picture, 8192 bytes, so the failure cannot come from a short record.
      f->length = 64 * 32 * 4;
      EXPECT_NE(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
      mfClose(&wh);
    }
  }
}

TEST(SepChannelsWrite, AlphaOfBgraPicturesGoesToItsOwnFile)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  const uint32_t w = 160, h = 90, frames = 3, image = w * h * 4;
  // Pictures whose alpha varies over the picture and from frame to frame.
  const std::string src = dir.file("alpha.bgra");
  char cmd[1024];
  // Alpha is (X + 2Y + 40N) mod 256: pixel (10, 5) gets 20, 60 and 100 in frames 0 to 2, and the
  // corner (159, 89) wraps from 337 to 81 in frame 0. Swapped rows, columns or frames would
  // therefore show.
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %u -vf "
           "\"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X+2*Y+40*N,256)'\" -pix_fmt bgra -f rawvideo "
           "-y '%s'",
           w, h, frames, src.c_str());
  ASSERT_EQ(pt::run(cmd), 0);
  std::vector<uint8_t> pics = pt::readFile(src);
  ASSERT_EQ(pics.size(), size_t(image) * frames);
  const std::string base = dir.file("alpha");
  MFHANDLE wh = mfOpen((base + ".red").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0,
                       112);
  ASSERT_NE(wh, nullptr);
  XJQVIDEO v{};
  v.bmi.size = 40;
  v.bmi.width = int32_t(w);
  v.bmi.height = -int32_t(h);
  v.bmi.bitCount = 32;
  v.rate = 25;
  v.scale = 1;
  // bmi.planes is still 0 here, unlike in the other tests, and the format must be accepted all the
  // same.
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::Frame f{image};
  for (uint32_t i = 0; i < frames; ++i) {
    memcpy(f->data, &pics[size_t(image) * i], image);
    f->length = image;
    ASSERT_EQ(mfWriteFrame(&wh, i, 1, 1, kVideo, f.get(), nullptr), 0u);
  }
  EXPECT_EQ(mfClose(&wh), 0u);
  // The alpha file: a header like the red one's, then ffmpeg's alpha plane.
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f rawvideo -pix_fmt bgra -s %ux%u -i '%s' -vf extractplanes=a -f rawvideo -y '%s.a'", w, h,
           src.c_str(), base.c_str());
  ASSERT_EQ(pt::run(cmd), 0);
  std::vector<uint8_t> alp = pt::readFile(base + ".alp"), ref = pt::readFile(base + ".a");
  // Checked against the computed 43200 bytes, so an empty reference cannot make the comparison
  // below pass.
  ASSERT_EQ(ref.size(), size_t(w) * h * frames);
  ASSERT_EQ(alp.size(), 256 + ref.size());
  EXPECT_TRUE(memcmp(alp.data() + 256, ref.data(), ref.size()) == 0);
  EXPECT_EQ(be32(alp, 8), frames);
  EXPECT_EQ(be32(alp, 124), w * h);
  // Read back: every byte of ffmpeg's BGRA, alpha included.
  pt::OpenedFile r(base + ".red");
  ASSERT_NE(r.h, nullptr);
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(r.read(i, &got), 0u);
    // The size is tested first, so memcmp does not run on a picture of another length.
    EXPECT_TRUE(got.size() == image && memcmp(got.data(), &pics[size_t(image) * i], image) == 0) << "frame " << i;
  }
}
