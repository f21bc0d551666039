// Writing YUV4MPEG2 files through the host, read back by ffmpeg and by the
// plug-in itself.
#include "plugin_test_util.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;
constexpr uint32_t kY4m = 184;

MFHANDLE create(const std::string& path)
{
  return mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kY4m);
}

XJQVIDEO picture(int32_t w, int32_t h, uint32_t rate, uint32_t scale, uint32_t flags = 0)
{
  XJQVIDEO v{};
  v.bmi.size = 40;
  v.bmi.width = w;
  v.bmi.height = h;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = 0x32767579u;
  v.rate = rate;
  v.scale = scale;
  v.pictureFlags = flags;
  return v;
}

// Packed 4:2:2 frames from ffmpeg: 'count' pictures of w x h.
std::vector<uint8_t> sourceFrames(uint32_t w, uint32_t h, uint32_t count)
{
  char cmd[256];
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %u -f rawvideo -pix_fmt uyvy422 -", w, h,
           count);
  std::vector<uint8_t> out;
  pt::run(cmd, &out);
  return out;
}

TEST(Y4mWrite, FramesWrittenAreReadBackByFfmpegAndByUs)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const uint32_t w = 320, h = 240, n = 8, image = w * h * 2;
  std::vector<uint8_t> src = sourceFrames(w, h, n);
  ASSERT_EQ(src.size(), size_t(image) * n);
  pt::TempDir dir;
  std::string out = dir.file("out.y4m");

  MFHANDLE wh = create(out);
  ASSERT_NE(wh, nullptr);
  XJQVIDEO v = picture(w, h, 30000, 1001);
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, nullptr, nullptr), 155648u);  // size query
  pt::Frame f(image);
  for (uint32_t i = 0; i < n; ++i) {
    memcpy(f->data, src.data() + size_t(image) * i, image);
    f->length = image;
    // Both write calls of the host take the file's own form.
    uint32_t r = (i % 2) ? mfWriteFrameUnc(&wh, i, 1, 1, kVideo, f.get(), nullptr, 0)
                         : mfWriteFrame(&wh, i, 1, 1, kVideo, f.get(), nullptr);
    ASSERT_EQ(r, 0u) << "frame " << i;
    EXPECT_EQ(f->frameNumber, int32_t(i));
  }
  EXPECT_EQ(mfClose(&wh), 0u);

  std::vector<uint8_t> file = pt::readFile(out);
  std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
  EXPECT_EQ(head.rfind("YUV4MPEG2 W320 H240 F30000:1001 Ip A1:1 C422\nFRAME\n", 0), 0u) << head;

  std::vector<uint8_t> back;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + out + "' -f rawvideo -pix_fmt uyvy422 -", &back), 0);
  EXPECT_TRUE(back == src) << "ffmpeg read " << back.size() << " bytes";
  // The planes themselves: ffmpeg's own 4:2:2 planes of the source.
  std::vector<uint8_t> planar, srcPlanar;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + out + "' -f rawvideo -", &planar), 0);
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -pix_fmt uyvy422 -f "
                    "rawvideo - | ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i - -f rawvideo "
                    "-pix_fmt yuv422p -",
                    &srcPlanar),
            0);
  EXPECT_TRUE(planar == srcPlanar);

  std::string probe = pt::runText("ffprobe -v error -select_streams v:0 -show_entries "
                                  "stream=width,height,r_frame_rate,pix_fmt,nb_read_frames -count_frames -of "
                                  "default=noprint_wrappers=1 '" + out + "'");
  EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
  EXPECT_NE(probe.find("r_frame_rate=30000/1001"), std::string::npos) << probe;
  EXPECT_NE(probe.find("pix_fmt=yuv422p"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=8"), std::string::npos) << probe;

  // Our reader hands back exactly what was written.
  MFHANDLE rh = mfOpen(out.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(rh, nullptr);
  XJQVIDEO rv{};
  mfGetFileInfo(&rh, 1, nullptr, &rv, nullptr, nullptr);
  EXPECT_EQ(rv.length, n);
  EXPECT_EQ(rv.rate, 30000u);
  EXPECT_EQ(rv.scale, 1001u);
  pt::Frame g(rv.suggestedBufferSize);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(mfReadFrameUnc(&rh, i, 1, 1, kVideo, g.get(), nullptr, 0), 0u);
    EXPECT_EQ(memcmp(g->data, src.data() + size_t(image) * i, image), 0) << "frame " << i;
  }
  mfClose(&rh);
}

TEST(Y4mWrite, HeaderCarriesRateFieldsAndAspect)
{
  struct Case {
    XJQVIDEO v;
    const char* header;
  } cases[] = {
    {picture(720, 480, 30000, 1001, XJQVID_FRAMETYPE_FIELDS | XJQVID_OTHER_FIELD_ORDER),
     "YUV4MPEG2 W720 H480 F30000:1001 Ib A8:9 C422\n"},
    {picture(1920, -1080, 25, 1, XJQVID_FRAMETYPE_FIELDS), "YUV4MPEG2 W1920 H1080 F25:1 It A1:1 C422\n"},
    {picture(1280, 720, 60000, 1001), "YUV4MPEG2 W1280 H720 F60000:1001 Ip A1:1 C422\n"},
    {picture(64, 48, 50, 1), "YUV4MPEG2 W64 H48 F50:1 Ip A1:1 C422\n"},
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    std::string out = dir.file("hdr.y4m");
    MFHANDLE wh = create(out);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO v = c.v;
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    // Closed without a frame: a header alone, still a YUV4MPEG2 file.
    mfClose(&wh);
    std::vector<uint8_t> file = pt::readFile(out);
    EXPECT_EQ(std::string(file.begin(), file.end()), c.header);
  }
}

TEST(Y4mWrite, SkippedFramesBecomeBlack)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const uint32_t w = 16, h = 8, image = w * h * 2;
  pt::TempDir dir;
  std::string out = dir.file("gap.y4m");
  MFHANDLE wh = create(out);
  ASSERT_NE(wh, nullptr);
  XJQVIDEO v = picture(w, h, 25, 1);
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::Frame f(image);
  SetMemoryFast(f->data, 0x60A060A0u, image); // Cb 0xA0, Y 0x60, Cr 0xA0, Y 0x60
  f->length = image;
  ASSERT_EQ(mfWriteFrame(&wh, 2, 1, 1, kVideo, f.get(), nullptr), 0u);
  ASSERT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
  EXPECT_EQ(mfClose(&wh), 0u);

  std::vector<uint8_t> back;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + out + "' -f rawvideo -pix_fmt uyvy422 -", &back), 0);
  ASSERT_EQ(back.size(), size_t(image) * 3);
  std::vector<uint8_t> black(image), grey(f->data, f->data + image);
  SetMemoryFast(black.data(), 0x10801080u, image);
  EXPECT_TRUE(std::equal(grey.begin(), grey.end(), back.begin()));
  EXPECT_TRUE(std::equal(black.begin(), black.end(), back.begin() + image));
  EXPECT_TRUE(std::equal(grey.begin(), grey.end(), back.begin() + 2 * image));
}

TEST(Y4mWrite, FullDeviceReportsTheFailure)
{
  struct stat before;
  if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/full";
  MFHANDLE wh = create("/dev/full");
  ASSERT_NE(wh, nullptr);
  XJQVIDEO v = picture(16, 8, 25, 1);
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::Frame f(256);
  f->length = 256;
  pt::LogWatch log;
  uint32_t r = mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr);
  EXPECT_NE(r, 0u);
  std::string text = log.fresh();
  EXPECT_NE(text.find("WARNING(kvx_y4m)"), std::string::npos) << text;
  EXPECT_NE(text.find("kvx_y4m::Write"), std::string::npos) << text;
  EXPECT_EQ(mfClose(&wh), 0u);
  EXPECT_NE(log.fresh().find("Error writing y4m file"), std::string::npos);
  // The device is written to, never replaced.
  struct stat after;
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST(Y4mWrite, UnwritableLocationRefusesTheCreate)
{
  pt::TempDir dir;
  std::string blocker = dir.file("plain");
  ASSERT_TRUE(pt::writeFile(blocker, "x"));
  std::vector<std::string> paths = {blocker + "/out.y4m", dir.file("missing/out.y4m")};
  if (geteuid() != 0) {
    std::string ro = dir.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    paths.push_back(ro + "/out.y4m");
  }
  for (const std::string& p : paths) {
    pt::LogWatch log;
    MFHANDLE wh = create(p);
    EXPECT_EQ(wh, nullptr) << p;
    mfClose(&wh);
    EXPECT_NE(log.fresh().find("Problem opening YUV file for write"), std::string::npos) << p;
  }
}

TEST(Y4mWrite, UnusableFormatsAndShortFramesAreRefused)
{
  pt::TempDir dir;
  std::string out = dir.file("bad.y4m");
  MFHANDLE wh = create(out);
  ASSERT_NE(wh, nullptr);
  struct Case {
    XJQVIDEO v;
  } bad[] = {{picture(321, 240, 25, 1)}, {picture(0, 240, 25, 1)}, {picture(320, 0, 25, 1)},
             {picture(-320, 240, 25, 1)}, {picture(40000, 240, 25, 1)}, {picture(320, 240, 0, 1)},
             {picture(320, 240, 25, 0)}};
  for (Case& c : bad) EXPECT_EQ(mfSetFileInfo(&wh, 1, nullptr, &c.v, nullptr, nullptr), 0xE8023028u);
  // No format yet: nothing to write to.
  pt::Frame f(64);
  f->length = 64;
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0xFFFFFFFFu);

  XJQVIDEO v = picture(8, 4, 25, 1);
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::RawFrame shortFrame(63);
  EXPECT_NE(mfWriteFrame(&wh, 0, 1, 1, kVideo, shortFrame.get(), nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
  // The format is fixed once a frame is in the file.
  XJQVIDEO other = picture(16, 4, 25, 1);
  EXPECT_EQ(mfSetFileInfo(&wh, 1, nullptr, &other, nullptr, nullptr), 0xE8023028u);
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 2, kVideo, f.get(), nullptr), 0xFFFFFFFFu);      // no such channel
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 3, MF_READ_AUDIO, f.get(), nullptr), 0xFFFFFFFFu); // no audio
  EXPECT_EQ(mfClose(&wh), 0u);
  std::vector<uint8_t> file = pt::readFile(out);
  EXPECT_EQ(file.size(), std::string("YUV4MPEG2 W8 H4 F25:1 Ip A1:1 C422\nFRAME\n").size() + 64);
}

} // namespace
