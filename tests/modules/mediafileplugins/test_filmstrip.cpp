// Photoshop film strips through the host and the plug-in's entries, against
// ffmpeg's own filmstrip muxer and demuxer: ffmpeg's strips read as ffmpeg's
// BGRA decode, written strips decode in ffmpeg to the frames handed over.
#include "raw_fixtures.h"

namespace {

std::string probe(const std::string& path, const char* entries)
{
  // Because of -count_frames ffprobe decodes the whole stream, so nb_read_frames is the number of
  // frames that really decode. The answer is one comma-separated line with its newline, such as
  // 160,90,4.
  return pt::runText("ffprobe -v error -f filmstrip -select_streams v:0 -count_frames -show_entries stream=" +
                     std::string(entries) + " -of csv=p=0 '" + path + "'");
}

} // namespace

TEST(FilmStrip, FfmpegStripsReadAsFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  struct Case {
    uint32_t w, h, frames, rate;
  } cases[] = {{320, 240, 5, 25}, {98, 62, 3, 30}, {1920, 1080, 2, 24}};
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::string flm = dir.file("ff" + std::to_string(c.w) + ".flm");
    char cmd[1024];
    snprintf(cmd, sizeof cmd,
             "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=%u -frames:v %u -pix_fmt rgba -f filmstrip -y '%s'",
             c.w, c.h, c.rate, c.frames, flm.c_str());
    ASSERT_EQ(pt::run(cmd), 0);
    std::vector<uint8_t> ref;
    // The reference is decoded from the same strip the plug-in opens, so both readers start from
    // identical bytes. The strip holds RGBA and the comparison is in BGRA, so red and blue must be
    // swapped on the way.
    ASSERT_EQ(pt::run("ffmpeg -v error -f filmstrip -i '" + flm + "' -pix_fmt bgra -f rawvideo -", &ref), 0);
    const size_t image = size_t(c.w) * c.h * 4;
    ASSERT_EQ(ref.size(), image * c.frames);

    pt::OpenedFile f(flm);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.width, int32_t(c.w));
    EXPECT_EQ(f.vid.bmi.height, -int32_t(c.h));
    EXPECT_EQ(f.vid.bmi.bitCount, 32);
    EXPECT_EQ(f.vid.length, c.frames);
    EXPECT_EQ(f.vid.rate, c.rate);
    EXPECT_EQ(f.vid.scale, 1u);
    for (uint32_t k = 0; k < c.frames; ++k) {
      // Last frame first, so that every read has to compute its own offset.
      uint32_t i = c.frames - 1 - k;
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
      ASSERT_EQ(got.size(), image);
      EXPECT_TRUE(memcmp(got.data(), &ref[image * i], image) == 0) << "frame " << i;
    }
    std::vector<uint8_t> got;
    EXPECT_NE(f.read(c.frames, &got), 0u);
  }
}

TEST(FilmStrip, WrittenStripsDecodeInFfmpegToTheFramesHandedOver)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::Plugin plugin("kvx_FilmStrip.k3q");
  ASSERT_TRUE(plugin.ok());
  // The trailer has room for whole frame rates only and the fraction is dropped: 30000/1001 is
  // kept as 29 and 24000/1001 as 23. The 24-bit case hands its rows over bottom first, made with
  // vflip and announced by a positive height.
  struct Case {
    const char* name;
    const char* pixFmt;  // handed over
    const char* vf;      // filter making the handed frames from the reference ones
    uint32_t bits;
    bool bottomUp;
    uint32_t rate, scale, fps;  // fps as the trailer keeps it
  } cases[] = {
    {"bgra_2997", "bgra", nullptr, 32, false, 30000, 1001, 29},
    {"bgr24_bottom_up_2398", "bgr24", "vflip", 24, true, 24000, 1001, 23},
    {"bgra_25", "bgra", nullptr, 32, false, 25, 1, 25},
  };
  const uint32_t w = 160, h = 90, frames = 4;
  pt::TempDir dir;
  std::vector<uint8_t> want = rt::ffmpegFrames(dir, "bgra", w, h, frames);
  const size_t image = size_t(w) * h * 4;
  ASSERT_EQ(want.size(), image * frames);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases start from the same reference frames, so each strip must decode to the same
    // pictures whatever form was handed over.
    std::vector<uint8_t> handed = rt::ffmpegConvert(dir, want, "bgra", w, h, c.pixFmt, c.vf);
    const size_t callerImage = size_t(w) * h * c.bits / 8;
    ASSERT_EQ(handed.size(), callerImage * frames);
    std::string path = dir.file(std::string(c.name) + ".flm");
    {
      // The writer lives in a scope of its own, so it is finished with the file before the file is
      // read below.
      rt::Writer wr(plugin, path, 64);
      ASSERT_NE(wr.object, nullptr);
      ASSERT_EQ(wr.setVideo(int32_t(w), c.bottomUp ? int32_t(h) : -int32_t(h), uint16_t(c.bits), 0, c.rate, c.scale),
                0u);
      // Frame 1 twice: it counts once.
      for (uint32_t i : {0u, 1u, 1u, 2u, 3u})
        ASSERT_EQ(wr.write(i, &handed[callerImage * i], uint32_t(callerImage)), 0u) << "frame " << i;
    }
    std::vector<uint8_t> file = pt::readFile(path);
    // Each picture is followed by 16 separator rows: 160 * (90 + 16) * 4 = 67840 bytes a frame,
    // and with four frames and the 36-byte trailer 271396 in all. Frame 1 written twice must not
    // add a fifth.
    const size_t stride = size_t(w) * (h + 16) * 4;
    ASSERT_EQ(file.size(), stride * frames + 36);
    const size_t t = file.size() - 36;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[t]), 4), "Rand");
    // Trailer numbers are big-endian, hence the rdbe helpers.
    EXPECT_EQ(rt::rdbe32(file, t + 4), frames);
    EXPECT_EQ(rt::rdbe16(file, t + 10), 30u);
    EXPECT_EQ(rt::rdbe16(file, t + 12), w);
    EXPECT_EQ(rt::rdbe16(file, t + 14), h);
    EXPECT_EQ(rt::rdbe16(file, t + 16), 16u);
    EXPECT_EQ(rt::rdbe16(file, t + 18), c.fps);

    // ffmpeg's reading of our strip: the reference frames (24-bit input
    // with alpha 255, as ffmpeg's bgra of testsrc2 has).
    EXPECT_EQ(probe(path, "width,height,nb_read_frames"), std::to_string(w) + "," + std::to_string(h) + "," +
                                                               std::to_string(frames) + "\n");
    std::vector<uint8_t> dec;
    ASSERT_EQ(pt::run("ffmpeg -v error -f filmstrip -i '" + path + "' -pix_fmt bgra -f rawvideo -", &dec), 0);
    ASSERT_EQ(dec.size(), want.size());
    EXPECT_TRUE(memcmp(dec.data(), want.data(), want.size()) == 0);

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.length, frames);
    ASSERT_NO_FATAL_FAILURE(rt::expectFramesRead(f, want, image, frames));
  }
}

TEST(FilmStrip, DamagedStripsAndBadRequestsGiveClearResults)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  std::string flm = dir.file("good.flm");
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=64x32:rate=25 -frames:v 3 -pix_fmt rgba -f filmstrip "
                    "-y '" + flm + "'"),
            0);
  std::vector<uint8_t> good = pt::readFile(flm);
  const size_t image = 64 * 32 * 4;
  // ffmpeg's own strip has no separator rows: 3 * 8192 + 36 = 24612 bytes. A reader must therefore
  // take the row count from the trailer and not assume the 16 that the plug-in writes.
  ASSERT_EQ(good.size(), image * 3 + 36);
  const size_t t = good.size() - 36;

  // Offsets are relative to the trailer, which sits at the end of the file, and the values are 16
  // bits wide. In huge_picture one frame would need 65535 * 32 * 4 = 8388480 bytes, far more than
  // the file has.
  const rt::Damage bad[] = {
    {"empty", 0, 0, true},
    {"shorter_than_trailer", 20, 0, true},
    {"no_signature", t, 0, false},
    {"zero_width", t + 12, 0, false},
    {"zero_height", t + 14, 0, false},
    {"huge_picture", t + 12, 0xFFFF, false},
  };
  ASSERT_NO_FATAL_FAILURE(rt::expectDamagedRefused(dir, good, bad, rt::be16, ".flm", 64));

  // A trailer counting 1000 frames opens to the three the file holds, the
  // frame rates of the trailer's table.
  struct Rate {
    uint32_t fps, rate, scale;
  } rates[] = {{23, 2398, 100}, {29, 2997, 100}, {25, 25, 1}};
  // The whole rates 23 and 29 stand for the fractional ones and are read as 2398/100 and 2997/100;
  // 25 is taken as it is. The count of 1000 is cut to the 24576 / 8192 = 3 frames present.
  for (const Rate& r : rates) {
    std::vector<uint8_t> f = good;
    rt::be32(f, t + 4, 1000);
    rt::be16(f, t + 18, r.fps);
    std::string path = dir.file("rate" + std::to_string(r.fps) + ".flm");
    ASSERT_TRUE(pt::writeFile(path, f.data(), f.size()));
    pt::OpenedFile o(path);
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.vid.length, 3u);
    EXPECT_EQ(o.vid.rate, r.rate);
    EXPECT_EQ(o.vid.scale, r.scale);
  }

  pt::Plugin plugin("kvx_FilmStrip.k3q");
  ASSERT_TRUE(plugin.ok());
  {
    rt::Writer wr(plugin, dir.file("refused.flm"), 64);
    ASSERT_NE(wr.object, nullptr);
    EXPECT_NE(wr.setVideo(0, -32, 32, 0, 25, 1), 0u);
    EXPECT_NE(wr.setVideo(64, -32, 16, 0, 25, 1), 0u);
    EXPECT_NE(wr.setVideo(64, -32, 16, 0x32767579u, 25, 1), 0u);
    // The refusals above must leave the writer usable, so a valid format is still accepted after
    // them.
    ASSERT_EQ(wr.setVideo(64, -32, 32, 0, 25, 1), 0u);
    // A frame of this format needs 8192 bytes, so a 100-byte buffer has to be turned down before
    // anything is written.
    pt::RawFrame small(100);
    EXPECT_NE(wr.object->Write(0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0u);
    // The source holds more than the 8192 bytes a frame needs, so the frame number is the one
    // thing left to refuse.
    EXPECT_NE(wr.write(500000, good.data(), uint32_t(image)), 0u) << "a write far past the end is refused";
  }
  // A writer given no frames leaves an empty file without trailer.
  EXPECT_EQ(pt::readFile(dir.file("refused.flm")).size(), 0u);
}
