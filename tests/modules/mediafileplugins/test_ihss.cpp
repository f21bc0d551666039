// IHSS stream files through the host and the plug-in's entries: files laid
// out around ffmpeg's frames read back as those frames, written clips hold
// them behind a header whose table and data offset agree, and damaged
// files give clear results.
#include "raw_fixtures.h"

namespace {

// An IHSS file of `frames` pictures: header fields, the table at `align`,
// frames from `dataOffset` at the aligned stride.
std::vector<uint8_t> ihssFile(const std::vector<uint8_t>& pictures, uint32_t w, uint32_t h, uint32_t bpp,
                              uint32_t frames, uint32_t alignField, uint32_t dataOffset)
{
  const uint32_t align = alignField ? alignField : 4096;
  const size_t image = size_t(w) * h * bpp;
  const size_t stride = (image + align - 1) / align * align;
  std::vector<uint8_t> f(dataOffset + stride * frames, 0);
  memcpy(f.data(), "IRSTREAM", 8);
  rt::le32(f, 8, 3);
  rt::le32(f, 12, frames - 1);
  rt::le32(f, 16, w);
  rt::le32(f, 20, h);
  rt::le32(f, 24, bpp);
  rt::le32(f, 32, alignField);
  rt::le32(f, 36, alignField);
  rt::le32(f, 40, dataOffset);
  for (uint32_t i = 0; i < frames; ++i) memcpy(&f[dataOffset + stride * i], &pictures[image * i], image);
  return f;
}

} // namespace

TEST(IHSS, FilesAroundFfmpegFramesReadAsThoseFrames)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  struct Case {
    const char* name;
    const char* pixFmt;
    uint32_t w, h, bpp, frames, alignField, dataOffset;
  } cases[] = {
    {"bgra", "bgra", 320, 240, 4, 4, 4096, 8192},
    {"bgr24_align0", "bgr24", 176, 100, 3, 3, 0, 4096},   // alignment 0 means 4096
    {"bgr24_align512", "bgr24", 90, 50, 3, 5, 512, 1024}, // a stride not a multiple of 4096
    {"one_frame", "bgra", 64, 48, 4, 1, 4096, 4096},      // last index 0: one frame
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pics = rt::ffmpegFrames(dir, c.pixFmt, c.w, c.h, c.frames);
    const size_t image = size_t(c.w) * c.h * c.bpp;
    ASSERT_EQ(pics.size(), image * c.frames);
    std::string path = dir.file(std::string(c.name) + ".ihss");
    std::vector<uint8_t> bytes = ihssFile(pics, c.w, c.h, c.bpp, c.frames, c.alignField, c.dataOffset);
    ASSERT_TRUE(pt::writeFile(path, bytes.data(), bytes.size()));

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.width, int32_t(c.w));
    EXPECT_EQ(f.vid.bmi.height, -int32_t(c.h));  // top-down
    EXPECT_EQ(f.vid.bmi.bitCount, c.bpp * 8);
    EXPECT_EQ(f.vid.length, c.frames);
    EXPECT_EQ(f.sys.totalFrames, c.frames);
    // Backwards, then forwards: every frame is ffmpeg's.
    for (int pass = 0; pass < 2; ++pass)
      for (uint32_t k = 0; k < c.frames; ++k) {
        uint32_t i = pass == 0 ? c.frames - 1 - k : k;
        std::vector<uint8_t> got;
        ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
        ASSERT_EQ(got.size(), image);
        EXPECT_TRUE(memcmp(got.data(), &pics[image * i], image) == 0) << "frame " << i;
      }
    std::vector<uint8_t> got;
    EXPECT_NE(f.read(c.frames, &got), 0u) << "a frame past the end is refused";
  }
}

TEST(IHSS, WrittenClipHoldsFfmpegFramesBehindAnAgreeingHeader)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::Plugin plugin("kvx_IHSS.k3q");
  ASSERT_TRUE(plugin.ok());
  struct Case {
    const char* name;
    const char* pixFmt;  // frames handed over
    const char* vf;      // the same frames as the file keeps them (rows top first)
    uint32_t w, h, bits, frames, announced;
    bool bottomUp;
  } cases[] = {
    {"bgra_default_table", "bgra", nullptr, 320, 240, 32, 4, 0, false},
    {"bgr24_announced", "bgr24", nullptr, 200, 120, 24, 3, 600, false},  // table for 600 frames
    {"bgr24_bottom_up", "bgr24", "vflip", 160, 90, 24, 2, 2, true},      // turned on the way in
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t image = size_t(c.w) * c.h * c.bits / 8;
    std::vector<uint8_t> top = rt::ffmpegFrames(dir, c.pixFmt, c.w, c.h, c.frames);
    std::vector<uint8_t> handed = c.vf ? rt::ffmpegConvert(dir, top, c.pixFmt, c.w, c.h, c.pixFmt, c.vf) : top;
    ASSERT_EQ(top.size(), image * c.frames);
    ASSERT_EQ(handed.size(), top.size());
    std::string path = dir.file(std::string(c.name) + ".ihss");
    {
      rt::Writer wr(plugin, path, 83);
      ASSERT_NE(wr.object, nullptr);
      ASSERT_EQ(wr.setVideo(int32_t(c.w), c.bottomUp ? int32_t(c.h) : -int32_t(c.h), uint16_t(c.bits), 0, 25, 1,
                            c.announced),
                0u);
      for (uint32_t i = 0; i < c.frames; ++i)
        ASSERT_EQ(wr.write(i, &handed[image * i], uint32_t(image)), 0u) << "frame " << i;
    }
    std::vector<uint8_t> file = pt::readFile(path);
    ASSERT_GT(file.size(), 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 8), "IRSTREAM");
    EXPECT_EQ(rt::rdle32(file, 8), 3u);
    EXPECT_EQ(rt::rdle32(file, 12), c.frames - 1);
    EXPECT_EQ(rt::rdle32(file, 16), c.w);
    EXPECT_EQ(rt::rdle32(file, 20), c.h);
    EXPECT_EQ(rt::rdle32(file, 24), c.bits / 8);
    EXPECT_EQ(rt::rdle32(file, 32), 4096u);
    const uint32_t dataOffset = rt::rdle32(file, 40);
    const uint32_t tableRoom = c.announced ? c.announced : 54000;
    EXPECT_EQ(dataOffset, 4096 + (tableRoom * 8 + 4095) / 4096 * 4096);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + 52, 8), "IRSTREAM");
    const size_t stride = (image + 4095) / 4096 * 4096;
    ASSERT_EQ(file.size(), dataOffset + stride * c.frames);
    for (uint32_t i = 0; i < c.frames; ++i) {
      const uint64_t at = rt::rdle64(file, 4096 + 8 * i);
      ASSERT_EQ(at, dataOffset + stride * i) << "table entry " << i;
      EXPECT_TRUE(memcmp(&file[at], &top[image * i], image) == 0) << "frame " << i;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + 4096 + 8 * c.frames, 8), "IRSTREAM");

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.length, c.frames);
    ASSERT_NO_FATAL_FAILURE(rt::expectFramesRead(f, top, image, c.frames));
  }
}

TEST(IHSS, DamagedFilesAndRefusedWritesGiveClearResults)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "bgra", 64, 32, 3);
  ASSERT_EQ(pics.size(), 64u * 32 * 4 * 3);
  std::vector<uint8_t> good = ihssFile(pics, 64, 32, 4, 3, 4096, 4096);

  const rt::Damage bad[] = {
    {"empty", 0, 0, true},
    {"short_header", 40, 0, true},
    {"zero_width", 16, 0, false},
    {"huge_width", 16, 60000, false},
    {"zero_bytes_per_pixel", 24, 0, false},
    {"huge_alignment", 32, 0x40000000u, false},
    {"offset_beyond_file", 40, 0x7FFFFFF0u, false},
    {"cut_before_first_frame", 4096 + 100, 0, true},
  };
  ASSERT_NO_FATAL_FAILURE(rt::expectDamagedRefused(dir, good, bad, rt::le32, ".ihss"));

  // A header counting 100 frames over two and a half opens to the two
  // whole frames; a file cut after the open fails the read.
  {
    std::vector<uint8_t> f = good;
    rt::le32(f, 12, 99);
    f.resize(4096 + 2 * 8192 + 3000);
    std::string path = dir.file("overcounted.ihss");
    ASSERT_TRUE(pt::writeFile(path, f.data(), f.size()));
    pt::OpenedFile o(path);
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.vid.length, 2u);
    std::vector<uint8_t> got;
    EXPECT_EQ(o.read(1, &got), 0u);
    EXPECT_TRUE(got.size() == 8192 && memcmp(got.data(), &pics[8192], 8192) == 0);
    ASSERT_EQ(truncate(path.c_str(), 4096 + 8192 + 100), 0);
    EXPECT_NE(o.read(1, &got), 0u);
    EXPECT_NE(o.read(2, &got), 0u);
  }

  // A writer whose table was made for two frames refuses the third, and
  // the file keeps reading as two.
  pt::Plugin plugin("kvx_IHSS.k3q");
  ASSERT_TRUE(plugin.ok());
  std::string path = dir.file("announced.ihss");
  {
    rt::Writer wr(plugin, path, 83);
    ASSERT_NE(wr.object, nullptr);
    ASSERT_EQ(wr.setVideo(64, -32, 32, 0, 25, 1, 2), 0u);
    EXPECT_EQ(wr.write(0, &pics[0], 8192), 0u);
    EXPECT_EQ(wr.write(1, &pics[8192], 8192), 0u);
    EXPECT_NE(wr.write(2, &pics[16384], 8192), 0u);
    pt::RawFrame small(100);
    EXPECT_NE(wr.object->Write(1, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0u) << "a short record is refused";
  }
  pt::OpenedFile o(path);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.vid.length, 2u);

  // A writer given no frames leaves an empty file, which opens to nothing.
  std::string empty = dir.file("nothing.ihss");
  {
    rt::Writer wr(plugin, empty, 83);
    ASSERT_NE(wr.object, nullptr);
    ASSERT_EQ(wr.setVideo(64, -32, 32, 0, 25, 1), 0u);
  }
  EXPECT_EQ(pt::readFile(empty).size(), 0u);
}
