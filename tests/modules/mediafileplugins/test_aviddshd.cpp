// Avid DS ".gen" files through the host: ffmpeg's frames written as gen
// files sit in their slots behind the header the format gives and read
// back as ffmpeg's frames; files laid out by the test with other sector and
// fill sizes read too; damaged headers are refused.
#include "raw_fixtures.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;

// A gen header of the fields the reader looks at.
std::vector<uint8_t> genHeader(uint32_t fourcc, uint32_t bits, int32_t height, uint32_t width, uint32_t frameSize,
                               uint32_t length, uint32_t rateUpper, uint32_t sector, uint32_t fill,
                               uint32_t aligned = 0)
{
  // Offsets are byte positions in a 4096-byte header, and words not set here stay zero.
  // OtherLayoutsAndDamagedHeaders builds on this to vary the layout independently of the plug-in's
  // writer.
  std::vector<uint8_t> h(4096, 0);
  rt::le32(h, 16, fourcc);
  rt::le32(h, 20, bits);
  rt::le32(h, 44, uint32_t(height));
  rt::le32(h, 48, width);
  rt::le32(h, 52, frameSize);
  rt::le32(h, 56, length);
  // The reader needs this word: the no_3ff row further down clears it and expects the open to
  // fail.
  rt::le32(h, 108, 0x3FF00000u);
  // Upper half of the frame rate as a 64-bit double, the lower half left zero. 0x403E0000 has
  // exponent 4 and mantissa 1.875, so it means 1.875 * 16 = 30 frames a second.
  rt::le32(h, 164, rateUpper);
  rt::le32(h, 176, sector);
  rt::le32(h, 180, fill);
  rt::le32(h, 184, aligned);
  return h;
}

} // namespace

TEST(AvidDSHD, FfmpegFramesWrittenAsGenFilesReadBack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  // The rate handed over is not always the rate stored. The 576-line case hands over 30000/1001
  // and reads back 25/1, the 486-line case hands over 25/1 and reads back 30000/1001, while the
  // 1080- and 480-line cases keep what the caller gave.
  struct Case {
    const char* name;
    const char* pixFmt;
    uint32_t w, h, bits, code, rate, scale;
    uint32_t vidType, rateUpper, readRate, readScale, aspectW, aspectH, startField;
  } cases[] = {
    {"hd_25", "uyvy422", 1920, 1080, 16, 0x32767579u, 25, 1, 64, 0x40390000u, 25, 1, 16, 9, 1},
    {"pal_as_25", "uyvy422", 720, 576, 16, 0x32767579u, 30000, 1001, 4, 0x40390000u, 25, 1, 4, 3, 1},
    {"ntsc_486", "uyvy422", 720, 486, 16, 0x32767579u, 25, 1, 2, 0x403DF853u, 30000, 1001, 4, 3, 0},
    {"rgb_480", "bgra", 640, 480, 32, 0, 24000, 1001, 1, 0x4037F9DCu, 24000, 1001, 4, 3, 2},
  };
  const uint32_t frames = 3;
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t image = size_t(c.w) * c.h * c.bits / 8;
    std::vector<uint8_t> pics = rt::ffmpegFrames(dir, c.pixFmt, c.w, c.h, frames);
    ASSERT_EQ(pics.size(), image * frames);
    std::string path = dir.file(std::string(c.name) + ".gen");
    MFHANDLE wh = rt::createThroughHost(path, 74);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO v = rt::callerPicture(c.w, c.h, c.bits, c.code, c.rate, c.scale);
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    pt::Frame f{uint32_t(image)};
    for (uint32_t i = 0; i < frames; ++i) {
      memcpy(f->data, &pics[image * i], image);
      f->length = uint32_t(image);
      ASSERT_EQ(mfWriteFrame(&wh, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
    }
    // Closed before the raw bytes are read, so the checks below see the finished file.
    EXPECT_EQ(mfClose(&wh), 0u);

    std::vector<uint8_t> file = pt::readFile(path);
    ASSERT_GE(file.size(), 4096u);
    // Each picture takes a whole number of 4096-byte sectors. For hd_25 the image is 4147200
    // bytes, or 1012.5 sectors, so the slot is 1013 sectors = 4149248 bytes and the fill 2048. For
    // rgb_480 the image is exactly 300 sectors and the fill is 0.
    const uint32_t slot = uint32_t((image + 4095) / 4096 * 4096);
    const uint32_t fill = slot - uint32_t(image);
    EXPECT_EQ(file.size(), 4096 + size_t(slot) * frames);
    EXPECT_EQ(rt::rdle32(file, 0), 216u);
    EXPECT_EQ(rt::rdle32(file, 16), c.code ? 0x59565955u : 0u);  // "UYVY"
    EXPECT_EQ(rt::rdle32(file, 20), c.bits);
    EXPECT_EQ(int32_t(rt::rdle32(file, 44)), c.code ? int32_t(c.h) : int32_t(c.h));
    EXPECT_EQ(rt::rdle32(file, 48), c.w);
    EXPECT_EQ(rt::rdle32(file, 52), image);
    EXPECT_EQ(rt::rdle32(file, 56), frames);
    EXPECT_EQ(rt::rdle32(file, 64), uint32_t(slot) * frames);
    EXPECT_EQ(rt::rdle32(file, 108), 0x3FF00000u);
    EXPECT_EQ(rt::rdle32(file, 156), c.vidType);
    EXPECT_EQ(rt::rdle32(file, 164), c.rateUpper);
    EXPECT_EQ(rt::rdle32(file, 168), c.aspectW);
    EXPECT_EQ(rt::rdle32(file, 172), c.aspectH);
    EXPECT_EQ(rt::rdle32(file, 176), 4096u);
    EXPECT_EQ(rt::rdle32(file, 180), fill);
    // The reader refuses a value here that is no multiple of 512: the aligned_4100 row leaves a
    // remainder of 4.
    EXPECT_EQ(rt::rdle32(file, 184) % 512, 0u);
    EXPECT_EQ(rt::rdle32(file, 212), c.startField);
    bool ff = true;
    // With a fill of 0, as in rgb_480, the loop does not run and the check passes trivially.
    for (size_t i = 4096; i < 4096 + fill; ++i) ff = ff && file[i] == 0xFF;
    EXPECT_TRUE(ff) << "the fill in front of frame 0";
    // The fill comes before the picture, not after it, so each picture ends on a sector boundary.
    // In hd_25 frame 1 starts at 4096 + 2048 + 4149248 = 4155392.
    for (uint32_t i = 0; i < frames; ++i)
      EXPECT_TRUE(memcmp(&file[4096 + fill + size_t(slot) * i], &pics[image * i], image) == 0) << "frame " << i;

    pt::OpenedFile r(path);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(r.vid.bmi.width, int32_t(c.w));
    // A negative height marks rows stored top first. The RGB case is reported that way although
    // its header holds the height as a positive number.
    EXPECT_EQ(r.vid.bmi.height, c.code ? int32_t(c.h) : -int32_t(c.h));
    EXPECT_EQ(r.vid.bmi.compression, c.code);
    EXPECT_EQ(r.vid.length, frames);
    EXPECT_EQ(r.vid.rate, c.readRate);
    EXPECT_EQ(r.vid.scale, c.readScale);
    ASSERT_NO_FATAL_FAILURE(rt::expectFramesRead(r, pics, image, frames, true));
  }
}

TEST(AvidDSHD, OtherLayoutsAndDamagedHeaders)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  const uint32_t w = 320, h = 240, frames = 3;
  const uint32_t image = w * h * 2;
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "uyvy422", w, h, frames);
  ASSERT_EQ(pics.size(), size_t(image) * frames);

  // 512-byte sectors and a 1000-byte fill in front of each picture.
  auto build = [&](uint32_t sector, uint32_t fill, uint32_t aligned) {
    std::vector<uint8_t> f = genHeader(0x59565955u, 16, int32_t(h), w, image, frames, 0x403E0000u, sector, fill,
                                       aligned);
    // Here the slot is not rounded to sectors: 153600 + 1000 = 154600 bytes, so later pictures
    // start at unaligned offsets and can be found only through the header's fill.
    const size_t slot = size_t(image) + fill;
    // The max keeps the 4096 header bytes whole should a smaller sector value be passed.
    f.resize(std::max<size_t>(f.size(), sector + slot * frames), 0);
    for (uint32_t i = 0; i < frames; ++i) memcpy(&f[sector + fill + slot * i], &pics[size_t(image) * i], image);
    return f;
  };
  // Data starts at 4608, past the 4096-byte header, so a reader that assumed 4096 would fetch the
  // wrong bytes. Frame 0 lies at 4608 + 1000 = 5608.
  std::vector<uint8_t> good = build(4096 + 512, 1000, 0);
  std::string path = dir.file("sectors.gen");
  ASSERT_TRUE(pt::writeFile(path, good.data(), good.size()));
  {
    pt::OpenedFile r(path);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(r.vid.length, frames);
    EXPECT_EQ(r.vid.rate, 30u);
    ASSERT_NO_FATAL_FAILURE(rt::expectFramesRead(r, pics, image, frames));
  }

  // Rows ending in false overwrite the word at the given offset, rows ending in true cut the file
  // to that length. The sector value must be a nonzero multiple of 512, which 1000 is not, and a
  // frame size of 100 cannot hold the 153600-byte picture.
  const rt::Damage bad[] = {
    {"aligned_4100", 184, 4100, false}, {"no_3ff", 108, 0, false},        {"word_72", 72, 1, false},
    {"sector_0", 176, 0, false},        {"sector_1000", 176, 1000, false}, {"frame_too_small", 52, 100, false},
    {"zero_width", 48, 0, false},       {"header_only", 4096, 0, true},    {"short", 2000, 0, true},
  };
  ASSERT_NO_FATAL_FAILURE(rt::expectDamagedRefused(dir, good, bad, rt::le32, ".gen"));
  // A file cut inside frame 2 opens to two frames.
  std::vector<uint8_t> cut = good;
  // The last picture ends at the end of the file, so this takes its final 100 bytes. The header
  // still says 3, which means the reported length has to come from what the file really holds:
  // 463700 / 154600 gives 2 whole slots.
  cut.resize(cut.size() - 100);
  std::string cp = dir.file("cut.gen");
  ASSERT_TRUE(pt::writeFile(cp, cut.data(), cut.size()));
  pt::OpenedFile r(cp);
  ASSERT_NE(r.h, nullptr);
  EXPECT_EQ(r.vid.length, 2u);

  // Sound is refused; the size options snap to the standard sizes.
  MFHANDLE wh = rt::createThroughHost(dir.file("w.gen"), 74);
  ASSERT_NE(wh, nullptr);
  XJQAUDIO a{};
  xjqAudioInitPcm(&a, 48000, 2, 16);
  EXPECT_NE(mfSetFileInfo(&wh, 3, nullptr, nullptr, &a, nullptr), 0u);
  XJQVIDEO v{};
  // In 4:2:2 two neighbouring pixels share their colour samples, so 321 would leave half a pair at
  // the end of each row.
  v.bmi.width = 321;
  v.bmi.height = 240;
  v.bmi.bitCount = 16;
  v.bmi.compression = 0x32767579u;
  EXPECT_NE(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u) << "odd 4:2:2 width";
  mfClose(&wh);

  pt::Plugin plugin("kvx_AvidDSHD.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* o = plugin.create(74);
  ASSERT_NE(o, nullptr);
  // The result depends on the value before the call, so the order of these lines matters. Going
  // down takes the next standard size below the request (1080 to 600 gives 576), going up the next
  // one above it (480 to 500 gives 576).
  EXPECT_EQ(o->SetItem(2, 600), 576u);  // from 1080
  EXPECT_EQ(o->SetItem(2, 480), 480u);
  EXPECT_EQ(o->SetItem(2, 500), 576u);  // above 480
  EXPECT_EQ(o->SetItem(3, 1000), 720u);  // from 1920
  EXPECT_EQ(o->GetCodecs(0, 0, nullptr, nullptr, nullptr, nullptr), 0x59565955u);
  plugin.destroy(o);
}
