// Jaleo picture files through the host: ffmpeg's frames written as js files
// sit at the header's stride and read back; the clip description carries
// the count and the start timecode a reader takes; files laid out by the
// test with the older revisions read; damaged files are refused.
#include "raw_fixtures.h"

#include "tcconv.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;

// Builds just the 4096-byte header page; the caller appends the frames. Multi-byte fields are
// big-endian, and bytes not set here stay zero.
std::vector<uint8_t> jsHeader(uint32_t revision, uint32_t frames, uint32_t block, uint32_t w, uint32_t h,
                              uint8_t format, const uint8_t rate[4])
{
  std::vector<uint8_t> f(4096, 0);
  // Read as one big-endian word these bytes are 0x000609CE, the value the write test expects at
  // offset 0.
  const uint8_t sig[4] = {0x00, 0x06, 0x09, 0xCE};
  memcpy(f.data(), sig, 4);
  rt::be32(f, 4, revision);
  rt::be32(f, 8, frames);
  rt::be32(f, 12, block);
  rt::be32(f, 20, w);
  rt::be32(f, 24, h);
  f[31] = format;
  memcpy(&f[32], rate, 4);
  return f;
}

} // namespace

TEST(Jaleo, FfmpegFramesWrittenAsJsFilesReadBack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  struct Case {
    const char* name;
    const char* pixFmt;
    uint32_t w, h, bits, code, rate, scale;
    uint8_t format;
    uint8_t rateBytes[4];
    uint32_t readRate, readScale;
  } cases[] = {
    {"ntsc_2vuy_2997", "uyvy422", 720, 486, 16, 0x32767579u, 30000, 1001, 0xF0, {0x40, 0x3D, 0xF8, 0x51}, 30000, 1001},
    {"bgra_24", "bgra", 320, 240, 32, 0, 24, 1, 0xE0, {0x00, 0x00, 0x38, 0x40}, 24, 1},  // 24 stays 24
    {"bgr24_25", "bgr24", 176, 144, 24, 0, 25, 1, 0xE8, {0x00, 0x00, 0x39, 0x40}, 25, 1},
  };
  const uint32_t frames = 3;
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t image = size_t(c.w) * c.h * c.bits / 8;
    std::vector<uint8_t> pics = rt::ffmpegFrames(dir, c.pixFmt, c.w, c.h, frames);
    ASSERT_EQ(pics.size(), image * frames);
    std::string path = dir.file(std::string(c.name) + ".js");
    MFHANDLE wh = rt::createThroughHost(path, 69);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO v = rt::callerPicture(c.w, c.h, c.bits, c.code, c.rate, c.scale);
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    // The timecode type follows the rate: 30000/1001 gives 4, 24 gives 1 and 25 gives 8. The same
    // type turns the start text into frames here and the read timecode back into text below.
    const uint32_t tcType = c.scale == 1001 ? 4u : c.rate == 24 ? 1u : 8u;
    pt::Frame f{uint32_t(image)};
    for (uint32_t i = 0; i < frames; ++i) {
      memcpy(f->data, &pics[image * i], image);
      f->length = uint32_t(image);
      // The first frame carries the start timecode 01:00:00:00.
      f->tc2 = 0;
      if (i == 0) tcconvTextToFrames("01:00:00:00", 0x100u | tcType, &f->tc2);
      ASSERT_EQ(mfWriteFrame(&wh, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
    }
    // The close has to come before the file is inspected, since the frame count and the clip
    // description are checked as they stand on disk afterwards.
    EXPECT_EQ(mfClose(&wh), 0u);

    std::vector<uint8_t> file = pt::readFile(path);
    // The picture is padded to the next 16384-byte boundary: 720 x 486 x 2 = 699840 leaves 11712
    // over, so 4672 bytes are added and the stride is 704512, or 43 blocks. By this formula an
    // exact multiple would gain one whole extra block.
    const size_t stride = image + 16384 - image % 16384;
    // In revision 3 the header takes up a whole stride, which is why there is one stride more than
    // frames and frame i starts at stride * (i + 1).
    ASSERT_EQ(file.size(), stride * (frames + 1));
    EXPECT_EQ(rt::rdbe32(file, 0), 0x000609CEu);
    EXPECT_EQ(rt::rdbe32(file, 4), 3u);
    EXPECT_EQ(rt::rdbe32(file, 8), frames);
    EXPECT_EQ(rt::rdbe32(file, 12), 16384u);
    EXPECT_EQ(rt::rdbe32(file, 20), c.w);
    EXPECT_EQ(rt::rdbe32(file, 24), c.h);
    EXPECT_EQ(file[31], c.format);
    EXPECT_TRUE(memcmp(&file[32], c.rateBytes, 4) == 0);
    for (uint32_t i = 0; i < frames; ++i)
      EXPECT_TRUE(memcmp(&file[stride * (i + 1)], &pics[image * i], image) == 0) << "frame " << i;
    // The clip description lies beside the picture file under the same stem. It gives a length of
    // 3 but an inclusive last index of 2, and the format text is the same for the RGB cases.
    std::string clip = pt::runText("cat '" + dir.file(std::string(c.name) + ".nclp") + "'");
    EXPECT_NE(clip.find("f(0) l(3)\n"), std::string::npos) << clip;
    EXPECT_NE(clip.find("  s(0) e(2) i(1)\n"), std::string::npos) << clip;
    EXPECT_NE(clip.find("n(" + std::string(c.name) + ".js%05d) f(YUV422))\n"), std::string::npos) << clip;
    EXPECT_NE(clip.find("T(000 01:00:00"), std::string::npos) << clip;

    pt::OpenedFile r(path);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(r.vid.length, frames);
    EXPECT_EQ(r.vid.rate, c.readRate);
    EXPECT_EQ(r.vid.scale, c.readScale);
    EXPECT_EQ(r.vid.bmi.compression, c.code);
    // Reading from the last frame to the first shows that a read does not depend on the one before
    // it.
    for (uint32_t k = 0; k < frames; ++k) {
      uint32_t i = frames - 1 - k;
      // The buffer has room for the padding too, so the length check below proves that only the
      // picture's own bytes are reported.
      pt::RawFrame g{uint32_t(stride)};
      ASSERT_EQ(mfReadFrame(&r.h, i, 1, 1, kVideo, g.get(), nullptr), 0u);
      EXPECT_TRUE(g.rec.length == image && memcmp(g.buf.data(), &pics[image * i], image) == 0) << "frame " << i;
      EXPECT_EQ((g.rec.positionFlags & DFRAME_POS_LAST) != 0, i == frames - 1);
      // The timecode words count from the clip description's start.
      char tc[16] = {0};
      // The start was handed over in tc2 and comes back in tc1. Only the hours, minutes and
      // seconds of frame 0 are compared.
      tcconvFramesToText(g.rec.tc1, 0x100u | tcType, tc);
      if (i == 0) {
        EXPECT_EQ(std::string(tc).substr(0, 8), "01:00:00") << tc;
      }
    }
  }
}

TEST(Jaleo, OlderRevisionsAndDamagedFiles)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  const uint32_t w = 320, h = 240, frames = 3, image = w * h * 2;
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "uyvy422", w, h, frames);
  ASSERT_EQ(pics.size(), size_t(image) * frames);
  // Revision 2 with 4096-byte blocks: frame 0 at one block; the old 24 fps
  // bytes read as 24.
  const uint8_t rate24old[4] = {0x00, 0x00, 0x24, 0x40};
  const uint32_t block = 4096;
  // 320 x 240 x 2 = 153600 bytes leave 2048 over a 4096-byte block, so the stride is 155648.
  const size_t stride = image + block - image % block;
  std::vector<uint8_t> f = jsHeader(2, frames, block, w, h, 0xF0, rate24old);
  f.resize(block + stride * frames, 0);
  // Revision 2 frames start after one block, not after one stride as in the written revision 3
  // files.
  for (uint32_t i = 0; i < frames; ++i) memcpy(&f[block + stride * i], &pics[size_t(image) * i], image);
  std::string path = dir.file("rev2.js");
  ASSERT_TRUE(pt::writeFile(path, f.data(), f.size()));
  {
    pt::OpenedFile r(path);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(r.vid.length, frames);
    EXPECT_EQ(r.vid.rate, 24u);
    ASSERT_NO_FATAL_FAILURE(rt::expectFramesRead(r, pics, image, frames));
  }
  // Where the last field is true the number is the length the file is cut to; otherwise it is the
  // offset of a header word and the value put there. Offsets 12, 20 and 24 are the block size,
  // width and height set by jsHeader.
  const rt::Damage bad[] = {
    {"short", 400, 0, true},       {"header_only", 4096, 0, true}, {"zero_width", 20, 0, false},
    {"zero_block", 12, 0, false},  {"huge_height", 24, 100000, false},
  };
  // The be32 setter is passed along so that the damaged words keep the header's byte order.
  ASSERT_NO_FATAL_FAILURE(rt::expectDamagedRefused(dir, f, bad, rt::be32, ".js"));
  // A file cut inside the picture of frame 2 opens to two frames.
  std::vector<uint8_t> d = f;
  // Frame 2 starts at block + 2 * stride = 315392, and the file ends 10 bytes short of its
  // picture. The header still counts three frames, so the length of 2 must come from the file
  // size.
  d.resize(block + 2 * stride + image - 10);
  std::string p = dir.file("cut.js");
  ASSERT_TRUE(pt::writeFile(p, d.data(), d.size()));
  pt::OpenedFile r(p);
  ASSERT_NE(r.h, nullptr);
  EXPECT_EQ(r.vid.length, 2u);

  // Rates the format cannot keep and sound are refused.
  MFHANDLE wh = rt::createThroughHost(dir.file("w.js"), 69);
  ASSERT_NE(wh, nullptr);
  XJQVIDEO v{};
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.bmi.bitCount = 16;
  v.bmi.compression = 0x32767579u;
  // Size and format are ones the test above reads, so the rate of 50 is what sets this picture
  // apart.
  v.rate = 50;
  v.scale = 1;
  EXPECT_NE(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  XJQAUDIO a{};
  xjqAudioInitPcm(&a, 48000, 2, 16);
  EXPECT_NE(mfSetFileInfo(&wh, 3, nullptr, nullptr, &a, nullptr), 0u);
  mfClose(&wh);
}
