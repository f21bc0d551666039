// DVS clip files through the host: ffmpeg's pictures (uyvy422, v210, bgra)
// and sox's 16-bit pairs written as DVS clips sit where the header says and
// read back equal; Boxx8 raw files laid out around ffmpeg's frames read as
// them; damaged files are refused.
#include "raw_fixtures.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;
constexpr uint32_t kAudio = MF_READ_AUDIO;

// The exit status alone decides; the version text is thrown away.
bool haveSox() { return pt::run("sox --version >/dev/null") == 0; }

// ffmpeg's frames of testsrc2 encoded as v210 rows.
std::vector<uint8_t> v210Frames(const pt::TempDir& dir, uint32_t w, uint32_t h, uint32_t frames)
{
  // Gives an empty vector if ffmpeg fails, so callers must check for that before they divide or
  // index. Rows are padded to whole groups of 48 pixels in 128 bytes: a 1280-pixel row takes 27
  // groups, 3456 bytes.
  std::vector<uint8_t> out;
  char cmd[512];
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %u -c:v v210 -f rawvideo -", w, h,
           frames);
  (void)dir;
  if (pt::run(cmd, &out) != 0) return {};
  return out;
}

} // namespace

TEST(Dvs, ClipsWrittenFromFfmpegAndSoxReadBack)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  // fps is the whole number the clip header keeps, so 30000/1001 becomes 30 and is also read back
  // as 30. depth is 10 for v210 and 8 for the other two.
  struct Case {
    const char* name;
    uint32_t w, h, bits, code, rate, scale, fps, mode, depth;
    bool sound;
  } cases[] = {
    {"ntsc_2vuy_sound", 720, 486, 16, 0x32767579u, 30000, 1001, 30, 2, 8, true},
    {"hd_v210", 1920, 1080, 16, 0x30313276u, 25, 1, 25, 2, 10, false},
    {"bgra_sound", 320, 240, 32, 0, 25, 1, 25, 14, 8, true},
  };
  const uint32_t frames = 3;
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pics = c.code == 0x30313276u ? v210Frames(dir, c.w, c.h, frames)
                                                      : rt::ffmpegFrames(dir, c.code ? "uyvy422" : "bgra", c.w, c.h,
                                                                         frames);
    ASSERT_FALSE(pics.empty());
    // Taken from the data rather than from w * h * bits / 8, which would be too small for v210: a
    // 1920-pixel row is 5120 bytes there, not 3840.
    const size_t image = pics.size() / frames;
    // Derived from the rounded rate, which makes it a whole number: 48000 / 30 = 1600 samples,
    // 48000 / 25 = 1920.
    const uint32_t perFrame = 48000 / c.fps;  // samples of one frame
    std::vector<uint8_t> pcm;
    if (c.sound) {
      char cmd[512];
      // -D turns dithering off so the samples are not altered by noise, and the s after the synth
      // length counts samples instead of seconds. Three frames at 30 fps are 4800 samples, 19200
      // bytes at 4 bytes for a stereo pair.
      snprintf(cmd, sizeof cmd, "sox -D -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth %us sine 440 sine 660",
               perFrame * frames);
      ASSERT_EQ(pt::run(cmd, &pcm), 0);
      ASSERT_EQ(pcm.size(), size_t(perFrame) * frames * 4);
    }
    std::string path = dir.file(std::string(c.name) + ".dvs");
    MFHANDLE wh = rt::createThroughHost(path, 58);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO v = rt::callerPicture(c.w, c.h, c.bits, c.code, c.rate, c.scale);
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    if (c.sound) {
      XJQAUDIO a{};
      xjqAudioInitPcm(&a, 48000, 2, 16);
      ASSERT_EQ(mfSetFileInfo(&wh, 3, nullptr, nullptr, &a, nullptr), 0u);
    }
    // One buffer serves both pictures and sound, so it takes the larger of the two sizes.
    pt::Frame f{uint32_t(std::max<size_t>(image, pcm.size()))};
    for (uint32_t i = 0; i < frames; ++i) {
      memcpy(f->data, &pics[image * i], image);
      f->length = uint32_t(image);
      ASSERT_EQ(mfWriteFrame(&wh, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
      if (c.sound) {
        memcpy(f->data, &pcm[size_t(perFrame) * 4 * i], size_t(perFrame) * 4);
        f->length = perFrame * 4;
        // Sound is addressed in samples, not frames: frame 2 at 30 fps starts at sample 3200 and
        // runs for 1600.
        ASSERT_EQ(mfWriteFrame(&wh, perFrame * i, perFrame, 3, kAudio, f.get(), nullptr), 0u) << "sound " << i;
      }
    }
    EXPECT_EQ(mfClose(&wh), 0u);

    std::vector<uint8_t> file = pt::readFile(path);
    ASSERT_GE(file.size(), 4096u);
    // Rounded up to 4096: the 699840-byte NTSC picture takes 700416 bytes, while the v210 and bgra
    // pictures already fill whole blocks and get no padding.
    const uint32_t videoBlock = uint32_t((image + 4095) / 4096 * 4096);
    // Four bytes a sample, so one channel entry holds a stereo pair: 4 * 48000 / 30 = 6400 bytes,
    // which the next line rounds up to 8192.
    const uint32_t channelSize = c.sound ? 4 * 48000 / c.fps : 0;
    const uint32_t audioBlock = (channelSize + 4095) / 4096 * 4096;
    // A clip with sound reserves two audio blocks per frame although one pair is written. For NTSC
    // that is 4096 + 700416 + 2 * 8192 = 720896 bytes.
    const uint32_t frameSize = 4096 + videoBlock + (c.sound ? 2 : 0) * audioBlock;
    // The string stops at the first zero byte, so this also proves that the name is terminated,
    // which the reader demands (see no_nul_after_magic).
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data())), "DVSFILE");
    EXPECT_EQ(rt::rdle32(file, 8), 1u);
    EXPECT_EQ(rt::rdle32(file, 20), frames);
    EXPECT_EQ(rt::rdle32(file, 24), frameSize);
    EXPECT_EQ(rt::rdle32(file, 28), 4096u);
    EXPECT_EQ(rt::rdle32(file, 40), 4096u);
    EXPECT_EQ(rt::rdle32(file, 44), videoBlock);
    EXPECT_EQ(rt::rdle32(file, 128), c.w);
    EXPECT_EQ(rt::rdle32(file, 132), c.h);
    EXPECT_EQ(rt::rdle32(file, 136), c.depth);
    EXPECT_EQ(rt::rdle32(file, 140), c.fps);
    EXPECT_EQ(rt::rdle32(file, 144), c.mode);
    EXPECT_EQ(rt::rdle32(file, 156), image);
    EXPECT_EQ(rt::rdle32(file, 264), channelSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[416])), "Corvane");
    ASSERT_EQ(file.size(), 4096 + size_t(frameSize) * frames);
    for (uint32_t i = 0; i < frames; ++i) {
      // The first 4096 counts the file header; the one added in the next line skips the block that
      // opens each frame, ahead of its picture.
      const size_t at = 4096 + size_t(frameSize) * i;
      EXPECT_TRUE(memcmp(&file[at + 4096], &pics[image * i], image) == 0) << "frame " << i;
      if (c.sound) {
        // Offset 56 holds where the sound begins, counted from the start of a frame and not of the
        // file.
        ASSERT_EQ(rt::rdle32(file, 56), 4096 + videoBlock);
        EXPECT_TRUE(memcmp(&file[at + 4096 + videoBlock], &pcm[size_t(perFrame) * 4 * i], perFrame * 4) == 0)
          << "sound of frame " << i;
      }
    }

    MFHANDLE rh = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(rh, nullptr);
    XJQVIDEO rv{};
    XJQAUDIO ra{};
    mfGetFileInfo(&rh, 3, nullptr, &rv, &ra, nullptr);
    EXPECT_EQ(rv.bmi.width, int32_t(c.w));
    EXPECT_EQ(rv.bmi.height, c.code ? int32_t(c.h) : -int32_t(c.h));
    EXPECT_EQ(rv.bmi.compression, c.code);
    EXPECT_EQ(rv.length, frames);
    EXPECT_EQ(rv.rate, c.fps);
    pt::Frame g{uint32_t(image + 4096)};
    // Frames are read last to first, so each read has to find its own position and cannot rely on
    // the one before.
    for (uint32_t k = 0; k < frames; ++k) {
      uint32_t i = frames - 1 - k;
      ASSERT_EQ(mfReadFrame(&rh, i, 1, 1, kVideo, g.get(), nullptr), 0u) << "frame " << i;
      EXPECT_TRUE(g->length == image && memcmp(g->data, &pics[image * i], image) == 0) << "frame " << i;
    }
    if (c.sound) {
      EXPECT_EQ(ra.wfx.channels, 2u);
      EXPECT_EQ(ra.wfx.samplesPerSec, 48000u);
      // Sample runs that cross frame boundaries read as sox's samples.
      const uint32_t starts[] = {0, perFrame - 100, perFrame * 2 + 7};
      for (uint32_t s : starts) {
        // Limits the run to the samples that exist; the request past the end is tested on its own
        // below.
        const uint32_t n = std::min<uint32_t>(500, perFrame * frames - s);
        ASSERT_EQ(mfReadFrame(&rh, s, n, 3, kAudio, g.get(), nullptr), 0u) << "sample " << s;
        EXPECT_TRUE(g->length == n * 4 && memcmp(g->data, &pcm[size_t(s) * 4], size_t(n) * 4) == 0)
          << "sample " << s;
      }
      EXPECT_NE(mfReadFrame(&rh, perFrame * frames, 10, 3, kAudio, g.get(), nullptr), 0u) << "past the end";
    } else {
      EXPECT_NE(mfReadFrame(&rh, 0, 10, 3, kAudio, g.get(), nullptr), 0u) << "no sound";
    }
    EXPECT_NE(mfReadFrame(&rh, frames, 1, 1, kVideo, g.get(), nullptr), 0u);
    mfClose(&rh);
  }
}

TEST(Dvs, Boxx8FilesAroundFfmpegFramesRead)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  struct Case {
    const char* name;
    bool tenBit;
    uint32_t w, h;
  } cases[] = {{"boxx_2vuy", false, 720, 576}, {"boxx_v210", true, 1280, 720}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t frames = 3;
    std::vector<uint8_t> pics = c.tenBit ? v210Frames(dir, c.w, c.h, frames)
                                         : rt::ffmpegFrames(dir, "uyvy422", c.w, c.h, frames);
    ASSERT_FALSE(pics.empty());
    const size_t image = pics.size() / frames;
    // Pictures sit at multiples of 8192 after the 512-byte header: 829440 bytes round up to
    // 835584, and 2488320 to 2490368.
    const size_t stride = (image + 8191) / 8192 * 8192, first = 512;
    std::vector<uint8_t> f(first + stride * frames, 0);
    // Six bytes, so the terminating zero is copied along with the five letters.
    memcpy(f.data(), "Boxx8", 6);
    rt::le32(f, 12, uint32_t(first));
    rt::le32(f, 16, uint32_t(image));
    rt::le32(f, 20, uint32_t(stride));
    rt::le32(f, 32, c.tenBit ? 1 : 0);
    rt::le32(f, 36, c.w);
    // The height is stored as two parts which the reader adds up: 576 goes in as 288 and 288.
    // Subtracting in the next line keeps the sum right for an odd height too.
    rt::le32(f, 40, c.h / 2);
    rt::le32(f, 44, c.h - c.h / 2);
    rt::le32(f, 48, 50);
    rt::le32(f, 52, 1);
    for (uint32_t i = 0; i < frames; ++i) memcpy(&f[first + stride * i], &pics[image * i], image);
    std::string path = dir.file(std::string(c.name) + ".dvs");
    ASSERT_TRUE(pt::writeFile(path, f.data(), f.size()));
    pt::OpenedFile o(path);
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.vid.bmi.height, int32_t(c.h));
    EXPECT_EQ(o.vid.bmi.compression, c.tenBit ? 0x30313276u : 0x32767579u);
    EXPECT_EQ(o.vid.rate, 50u);
    EXPECT_EQ(o.vid.length, frames);
    ASSERT_NO_FATAL_FAILURE(rt::expectFramesRead(o, pics, image, frames));
  }
}

TEST(Dvs, DamagedFilesAndRefusedRecords)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  // A small clip written through the host is the base of the damage.
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "uyvy422", 64, 32, 2);
  // At 4096 bytes a picture fills exactly one block, which keeps the offsets below simple: each
  // frame is a 4096-byte header and a 4096-byte picture.
  ASSERT_EQ(pics.size(), 64u * 32 * 2 * 2);
  std::string base = dir.file("base.dvs");
  {
    MFHANDLE wh = rt::createThroughHost(base, 58);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO v{};
    v.bmi.width = 64;
    v.bmi.height = 32;
    v.bmi.bitCount = 16;
    v.bmi.compression = 0x32767579u;
    v.rate = 25;
    v.scale = 1;
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    XJQAUDIO a{};
    xjqAudioInitPcm(&a, 48000, 2, 16);
    // Both sound formats are refused, so the clip stays silent. The sound write below must
    // therefore fail, and the file size checked after the close leaves no room for audio blocks.
    EXPECT_NE(mfSetFileInfo(&wh, 5, nullptr, nullptr, &a, nullptr), 0u) << "sound only as one pair";
    xjqAudioInitPcm(&a, 48000, 2, 24);
    EXPECT_NE(mfSetFileInfo(&wh, 3, nullptr, nullptr, &a, nullptr), 0u) << "sound only of 16 bits";
    pt::Frame f(4096);
    memcpy(f->data, pics.data(), 4096);
    f->length = 4096;
    ASSERT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
    memcpy(f->data, pics.data() + 4096, 4096);
    ASSERT_EQ(mfWriteFrame(&wh, 1, 1, 1, kVideo, f.get(), nullptr), 0u);
    EXPECT_NE(mfWriteFrame(&wh, 0, 100, 3, kAudio, f.get(), nullptr), 0u) << "no sound was announced";
    mfClose(&wh);
  }
  std::vector<uint8_t> good = pt::readFile(base);
  ASSERT_EQ(good.size(), 4096u + 2 * 8192);
  // Each row spoils one thing in a good clip. The frame size of 1000 is far below the 8192 bytes a
  // frame takes here, and header_only leaves the header without a single frame.
  const rt::Damage bad[] = {
    {"no_nul_after_magic", 4, 0x00454C49u | 0x41000000u, false},  // "ILEA" in place of "ILE\0"
    {"short", 400, 0, true},
    {"header_only", 4096, 0, true},
    {"zero_width", 128, 0, false},
    {"bits_12", 136, 12, false},
    {"mode_with_key", 144, 4, false},
    {"frame_smaller_than_picture", 24, 1000, false},
    {"zero_fps", 140, 0, false},
  };
  ASSERT_NO_FATAL_FAILURE(rt::expectDamagedRefused(dir, good, bad, rt::le32, ".dvs"));
  // A file cut in its last frame opens to the first; the frame cut after the
  // open fails its read.
  std::vector<uint8_t> cut = good;
  // Leaves the file header, all of frame 0, and of frame 1 its header and 100 picture bytes. The
  // count in the header is still 2, but one whole frame remains.
  cut.resize(4096 + 8192 + 4096 + 100);
  std::string p = dir.file("cut.dvs");
  ASSERT_TRUE(pt::writeFile(p, cut.data(), cut.size()));
  {
    pt::OpenedFile o(p);
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.vid.length, 1u);
    std::vector<uint8_t> got;
    // Cut while the file is open, so the reader has already counted frame 0 as present. With 100
    // of its 4096 picture bytes left, the read must report failure and not hand out a partial
    // picture.
    ASSERT_EQ(truncate(p.c_str(), 4096 + 4096 + 100), 0);
    EXPECT_NE(o.read(0, &got), 0u) << "a failed last-frame read fails";
  }
}
