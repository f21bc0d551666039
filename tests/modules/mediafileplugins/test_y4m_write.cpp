// Writing YUV4MPEG2 files through the host, read back by ffmpeg and by the
// plug-in itself.
#include "plugin_test_util.h"
#include "pixconv.h"

namespace {

// Drives the YUV4MPEG2 writer through the host calls and checks the result as raw bytes, through
// ffmpeg's decode and through the host's own reader. The tests share one sequence: create() opens
// the file, mfSetFileInfo fixes the format from a picture() record, mfWriteFrame or
// mfWriteFrameUnc adds pictures, and mfClose comes before the file is read back. The format has to
// be set before the first frame and cannot change once a frame is in the file. A caller's own
// pixel layout goes in through mfSetSysInfo, before or after mfSetFileInfo, and applies to the
// frames given to mfWriteFrameUnc.
constexpr uint32_t kVideo = MF_READ_VIDEO;
// Passed as the last argument of mfOpen wherever a file is opened for writing; the read-back open
// passes 0 there.
constexpr uint32_t kY4m = 184;

// Returns null when the file cannot be made. KV_CREATE_ALWAYS replaces what is at the path, which
// lets the loops below use one file name for case after case.
MFHANDLE create(const std::string& path)
{
  return mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kY4m);
}

uint32_t roundUp4k(uint32_t n) { return (n + 4095) / 4096 * 4096; }

// The frame rate is rate / scale, so 30000 and 1001 give 29.97 pictures a second. Values are
// stored unchecked, because some tests need a negative height or a zero scale to reach the host.
// Fields not set here stay zero.
XJQVIDEO picture(int32_t w, int32_t h, uint32_t rate, uint32_t scale, uint32_t flags = 0)
{
  XJQVIDEO v{};
  v.bmi.size = 40;
  v.bmi.width = w;
  v.bmi.height = h;
  v.bmi.planes = 1;
  // Two bytes a pixel, which is why the tests size their frames as w * h * 2. Tests that override
  // the compression for a caller's layout must keep this in step.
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
  // The exit status is not looked at here; a run that failed shows as a vector of the wrong size.
  pt::run(cmd, &out);
  return out;
}

TEST(Y4mWrite, FramesWrittenAreReadBackByFfmpegAndByUs)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const uint32_t w = 320, h = 240, n = 8, image = w * h * 2;
  std::vector<uint8_t> src = sourceFrames(w, h, n);
  // Eight pictures of 153600 bytes. The loops below index src by frame, so a short result has to
  // stop the test here.
  ASSERT_EQ(src.size(), size_t(image) * n);
  pt::TempDir dir;
  std::string out = dir.file("out.y4m");

  MFHANDLE wh = create(out);
  ASSERT_NE(wh, nullptr);
  XJQVIDEO v = picture(w, h, 30000, 1001);
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  // With no frame record the call writes nothing and returns the buffer size instead: 153600 bytes
  // rounded up to 4096 is 155648.
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, nullptr, nullptr), 155648u);  // size query
  pt::Frame f(image);
  for (uint32_t i = 0; i < n; ++i) {
    // The record is refilled on each pass. Even frames then go through mfWriteFrame and odd ones
    // through mfWriteFrameUnc, so a difference between the two calls would show in every other
    // picture.
    memcpy(f->data, src.data() + size_t(image) * i, image);
    f->length = image;
    // Both write calls of the host take the file's own form.
    uint32_t r = (i % 2) ? mfWriteFrameUnc(&wh, i, 1, 1, kVideo, f.get(), nullptr, 0)
                         : mfWriteFrame(&wh, i, 1, 1, kVideo, f.get(), nullptr);
    ASSERT_EQ(r, 0u) << "frame " << i;
    // The write call stores the frame's number in the caller's record.
    EXPECT_EQ(f->frameNumber, int32_t(i));
  }
  EXPECT_EQ(mfClose(&wh), 0u);

  std::vector<uint8_t> file = pt::readFile(out);
  // The min keeps the range inside the file when it is shorter than 64 bytes. The expected header
  // and first FRAME line take 51.
  std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
  // rfind with position 0 can only match at the very start, which makes this a prefix test.
  EXPECT_EQ(head.rfind("YUV4MPEG2 W320 H240 F30000:1001 Ip A1:1 C422\nFRAME\n", 0), 0u) << head;

  std::vector<uint8_t> back;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + out + "' -f rawvideo -pix_fmt uyvy422 -", &back), 0);
  // Comparing inside EXPECT_TRUE leaves the bytes out of the failure message; the size alone tells
  // a missing frame from wrong content.
  EXPECT_TRUE(back == src) << "ffmpeg read " << back.size() << " bytes";
  // The planes themselves: ffmpeg's own 4:2:2 planes of the source.
  std::vector<uint8_t> planar, srcPlanar;
  // No pixel format is asked for, so ffmpeg hands out the planes as stored, with no repacking in
  // between that could hide swapped planes.
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + out + "' -f rawvideo -", &planar), 0);
  // The first ffmpeg makes the same packed bytes the writer was given and the second splits them
  // into planes, so both sides start from identical samples. Size and frame count are spelled out
  // here and must follow w, h and n.
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -pix_fmt uyvy422 -f "
                    "rawvideo - | ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i - -f rawvideo "
                    "-pix_fmt yuv422p -",
                    &srcPlanar),
            0);
  EXPECT_TRUE(planar == srcPlanar);

  // -count_frames makes ffprobe decode the stream and count, since the format has no frame count
  // in its header.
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
  // Sized by what the reader asks for, which may be more than the picture itself; the comparison
  // below therefore covers just the first 'image' bytes.
  pt::Frame g(rv.suggestedBufferSize);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(mfReadFrameUnc(&rh, i, 1, 1, kVideo, g.get(), nullptr, 0), 0u);
    EXPECT_EQ(memcmp(g->data, src.data() + size_t(image) * i, image), 0) << "frame " << i;
  }
  mfClose(&rh);
}

TEST(Y4mWrite, HeaderCarriesRateFieldsAndAspect)
{
  // The aspect follows from the picture size: 720x480 gets A8:9, since 720 * 8 / 9 = 640 and
  // 640x480 is a 4:3 picture. The other sizes here have square pixels, A1:1.
  struct Case {
    // pictureFlags choose the interlace letter: none gives Ip, fields alone give Ib (bottom
    // first), and fields with the upper-first flag give It. The negative height of the second case
    // appears in the header without its sign.
    XJQVIDEO v;
    const char* header;
  } cases[] = {
    {picture(720, 480, 30000, 1001, XJQVID_FRAMETYPE_FIELDS), "YUV4MPEG2 W720 H480 F30000:1001 Ib A8:9 C422\n"},
    {picture(1920, -1080, 25, 1, XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST),
     "YUV4MPEG2 W1920 H1080 F25:1 It A1:1 C422\n"},
    {picture(1280, 720, 60000, 1001), "YUV4MPEG2 W1280 H720 F60000:1001 Ip A1:1 C422\n"},
    {picture(64, 48, 50, 1), "YUV4MPEG2 W64 H48 F50:1 Ip A1:1 C422\n"},
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    std::string out = dir.file("hdr.y4m");
    MFHANDLE wh = create(out);
    ASSERT_NE(wh, nullptr);
    // A copy, because the case is const and mfSetFileInfo takes a pointer it could write through.
    XJQVIDEO v = c.v;
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    // Closed without a frame: a header alone, still a YUV4MPEG2 file.
    mfClose(&wh);
    std::vector<uint8_t> file = pt::readFile(out);
    // The whole file is compared, not a prefix, so a stray FRAME line or padding added at close
    // would fail.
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
  // Frame 2 goes in first, which leaves 0 and 1 without content. Writing 0 afterwards has to fill
  // its place in the file and not append, so only frame 1 is left as a gap.
  ASSERT_EQ(mfWriteFrame(&wh, 2, 1, 1, kVideo, f.get(), nullptr), 0u);
  ASSERT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
  EXPECT_EQ(mfClose(&wh), 0u);

  std::vector<uint8_t> back;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + out + "' -f rawvideo -pix_fmt uyvy422 -", &back), 0);
  // Three pictures of 256 bytes: the highest frame number written sets the length, not the number
  // of writes.
  ASSERT_EQ(back.size(), size_t(image) * 3);
  std::vector<uint8_t> black(image), grey(f->data, f->data + image);
  // In memory order this is 0x80 for chroma and 0x10 for luma, black in limited-range video.
  // All-zero bytes would decode as green.
  SetMemoryFast(black.data(), 0x10801080u, image);
  EXPECT_TRUE(std::equal(grey.begin(), grey.end(), back.begin()));
  EXPECT_TRUE(std::equal(black.begin(), black.end(), back.begin() + image));
  EXPECT_TRUE(std::equal(grey.begin(), grey.end(), back.begin() + 2 * image));
}

TEST(Y4mWrite, FullDeviceReportsTheFailure)
{
  struct stat before;
  // /dev/full opens normally but fails each write with "no space left", giving a write error
  // without filling a disk.
  if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/full";
  MFHANDLE wh = create("/dev/full");
  ASSERT_NE(wh, nullptr);
  XJQVIDEO v = picture(16, 8, 25, 1);
  // Setting the format still succeeds on the full device; the error is expected from the first
  // frame on.
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::Frame f(256);
  f->length = 256;
  // Made before the write, so that the warnings it causes come after the point where watching
  // starts.
  pt::LogWatch log;
  uint32_t r = mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr);
  EXPECT_NE(r, 0u);
  std::string text = log.fresh();
  EXPECT_NE(text.find("WARNING(kvx_y4m)"), std::string::npos) << text;
  EXPECT_NE(text.find("kvx_y4m::Write"), std::string::npos) << text;
  // Closing reports success even though data was lost. The failure is visible in the write's
  // result and in the log message checked next.
  EXPECT_EQ(mfClose(&wh), 0u);
  EXPECT_NE(log.fresh().find("Error writing y4m file"), std::string::npos);
  // The device is written to, never replaced.
  struct stat after;
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  // The device number has to match as well, since a different character device at this path would
  // pass the check above.
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST(Y4mWrite, UnwritableLocationRefusesTheCreate)
{
  pt::TempDir dir;
  std::string blocker = dir.file("plain");
  ASSERT_TRUE(pt::writeFile(blocker, "x"));
  // The first path treats a plain file as a folder and the second names a folder that does not
  // exist; both fail for any user, root included.
  std::vector<std::string> paths = {blocker + "/out.y4m", dir.file("missing/out.y4m")};
  // Root is not held back by permission bits, so the read-only folder would not refuse the create
  // and the case is left out.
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

// A file opened for writing without asking for a new one is kept whole
// (the shared raw-frame open used to delete it before the create); only a
// create replaces it.
TEST(Y4mWrite, ExistingFileIsReplacedOnlyByACreate)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  pt::TempDir dir;
  const std::string path = dir.file("kept.y4m");
  // framemd5 prints a hash for each decoded picture, so equal text means that the same pictures
  // still decode in the same order.
  const std::string md5 = "ffmpeg -v error -i '" + path + "' -f framemd5 -";
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -pix_fmt yuv422p -y '" +
                    path + "'"),
            0);
  const std::vector<uint8_t> before = pt::readFile(path);
  const std::string frames = pt::runText(md5);
  ASSERT_FALSE(before.empty());
  struct Case {
    uint32_t creation;
    const char* name;
  };
  // All three modes must fail because the file exists. For the two open modes this means that
  // writing into an existing file is refused, not that it is extended.
  for (const Case& c : {Case{KV_OPEN_EXISTING, "open existing"}, Case{KV_OPEN_ALWAYS, "open always"},
                        Case{KV_CREATE_NEW, "create new"}}) {
    pt::LogWatch log;
    MFHANDLE wh = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, c.creation, 0, kY4m);
    EXPECT_EQ(wh, nullptr) << c.name;
    mfClose(&wh);
    EXPECT_NE(log.fresh().find("exists and is kept"), std::string::npos) << c.name;
    // Checked after each mode, so a failure names the mode that touched the file.
    EXPECT_TRUE(pt::readFile(path) == before) << c.name;
  }
  EXPECT_EQ(pt::runText(md5), frames);

  // A create replaces it: ffmpeg reads the one frame written.
  MFHANDLE wh = create(path);
  ASSERT_NE(wh, nullptr);
  XJQVIDEO v = picture(64, 48, 25, 1);
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  std::vector<uint8_t> src = sourceFrames(64, 48, 1);
  pt::Frame f(uint32_t(src.size()));
  memcpy(f->data, src.data(), src.size());
  f->length = uint32_t(src.size());
  ASSERT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
  EXPECT_EQ(mfClose(&wh), 0u);
  std::vector<uint8_t> back;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt uyvy422 -", &back), 0);
  // The old file held three pictures; anything left over from them would make the result longer
  // than the single frame of 64 * 48 * 2 = 6144 bytes.
  EXPECT_TRUE(back == src) << back.size() << " bytes read back";
}

TEST(Y4mWrite, UnusableFormatsAndShortFramesAreRefused)
{
  pt::TempDir dir;
  std::string out = dir.file("bad.y4m");
  MFHANDLE wh = create(out);
  ASSERT_NE(wh, nullptr);
  // In order: odd width, zero width, zero height, negative width, a width beyond what is accepted,
  // zero rate, zero scale. The odd width fails because 4:2:2 shares each chroma sample between two
  // pixels. A negative height is not in the list, as the header test has it accepted.
  struct Case {
    XJQVIDEO v;
  } bad[] = {{picture(321, 240, 25, 1)}, {picture(0, 240, 25, 1)}, {picture(320, 0, 25, 1)},
             {picture(-320, 240, 25, 1)}, {picture(40000, 240, 25, 1)}, {picture(320, 240, 0, 1)},
             {picture(320, 240, 25, 0)}};
  // One handle takes all the refusals and must still accept a good format afterwards.
  for (Case& c : bad) EXPECT_EQ(mfSetFileInfo(&wh, 1, nullptr, &c.v, nullptr, nullptr), 0xE8023028u);
  // No format yet: nothing to write to.
  pt::Frame f(64);
  f->length = 64;
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0xFFFFFFFFu);

  XJQVIDEO v = picture(8, 4, 25, 1);
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
  // An 8x4 picture needs 8 * 4 * 2 = 64 bytes, so this is one byte short.
  pt::RawFrame shortFrame(63);
  EXPECT_NE(mfWriteFrame(&wh, 0, 1, 1, kVideo, shortFrame.get(), nullptr), 0u);
  // The same frame number is accepted after the refusal.
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
  // The format is fixed once a frame is in the file.
  XJQVIDEO other = picture(16, 4, 25, 1);
  EXPECT_EQ(mfSetFileInfo(&wh, 1, nullptr, &other, nullptr, nullptr), 0xE8023028u);
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 2, kVideo, f.get(), nullptr), 0xFFFFFFFFu);      // no such channel
  EXPECT_EQ(mfWriteFrame(&wh, 0, 1, 3, MF_READ_AUDIO, f.get(), nullptr), 0xFFFFFFFFu); // no audio
  EXPECT_EQ(mfClose(&wh), 0u);
  std::vector<uint8_t> file = pt::readFile(out);
  // A header of 35 bytes, a FRAME line of 6 and one picture of 64 make 105, so none of the refused
  // calls left anything in the file.
  EXPECT_EQ(file.size(), std::string("YUV4MPEG2 W8 H4 F25:1 Ip A1:1 C422\nFRAME\n").size() + 64);
}

// The colour space asked for with mfSetFileInfo is the file's, and frames
// handed to mfWriteFrameUnc in the layout set with mfSetSysInfo reach it
// converted by the host. ffmpeg decodes the files: pictures written in the
// file's own sampling come back byte for byte; converted ones keep their
// luma exactly and their chroma close to ffmpeg's own conversion.
TEST(Y4mWrite, ColourSpaceAskedAndFramesConvertedFromTheCallersLayout)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    uint32_t file;          // compression asked for the file
    uint32_t caller;        // layout of the frames handed over (0: none set)
    const char* callerFmt;  // ffmpeg's name of that layout
    const char* header;     // colour space in the stream header
    const char* fileFmt;    // ffprobe's pixel format of the written file
    bool sysInfoFirst;      // mfSetSysInfo before mfSetFileInfo
  } cases[] = {
    {PC_FMT_I420, PC_FMT_I420, "yuv420p", "C420jpeg", "yuv420p", false},
    {PC_FMT_I420, 0, "yuv420p", "C420jpeg", "yuv420p", false},
    {PC_FMT_YV12, PC_FMT_I420, "yuv420p", "C420jpeg", "yuv420p", true},
    {PC_FMT_I444, PC_FMT_I444, "yuv444p", "C444", "yuv444p", false},
    {PC_FMT_I422, PC_FMT_I422, "yuv422p", "C422", "yuv422p", false},
    {PC_FMT_I420, PC_FMT_2VUY, "uyvy422", "C420jpeg", "yuv420p", false},
    {PC_FMT_I420, PC_FMT_YV12, "yuv420p", "C420jpeg", "yuv420p", true},
    {PC_FMT_2VUY, PC_FMT_I420, "yuv420p", "C422", "yuv422p", false},
    {PC_FMT_I444, PC_FMT_2VUY, "uyvy422", "C444", "yuv444p", true},
  };
  const uint32_t w = 320, h = 240, n = 4, luma = w * h;
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.callerFmt) + " into " + c.fileFmt + (c.caller ? "" : " (no layout set)"));
    // ffmpeg has no pixel format name for this plane order, so the source is made as yuv420p and
    // its chroma planes are swapped below.
    const bool yv12 = c.caller == PC_FMT_YV12;
    char cmd[256];
    snprintf(cmd, sizeof cmd,
             "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %u -f rawvideo -pix_fmt %s -", w, h, n,
             c.callerFmt);
    std::vector<uint8_t> src;
    ASSERT_EQ(pt::run(cmd, &src), 0);
    ASSERT_EQ(src.size() % n, 0u);
    // Taken from the output because it depends on the layout: 320x240 is 115200 bytes in 4:2:0,
    // 153600 in 4:2:2 and 230400 in 4:4:4.
    const uint32_t image = uint32_t(src.size() / n);
    const std::string raw = dir.file("src.raw");
    // Saved before the swap below. ffmpeg later reads this file as callerFmt, which would be the
    // wrong plane order once Cr comes first.
    ASSERT_TRUE(pt::writeFile(raw, src.data(), src.size()));
    if (yv12) // the same planes with Cr before Cb
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* p = src.data() + size_t(image) * i + luma;
        // Each 4:2:0 chroma plane is luma / 4 = 19200 bytes, and the two lie next to each other
        // right after the luma.
        std::swap_ranges(p, p + luma / 4, p + luma / 4);
      }

    const std::string out = dir.file("cs.y4m");
    MFHANDLE wh = create(out);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO fileForm = picture(w, h, 25, 1);
    fileForm.bmi.compression = c.file;
    XJQVIDEO callerForm = picture(w, h, 25, 1);
    callerForm.bmi.compression = c.caller;
    // Average bits a pixel: 12 for the 4:2:0 layouts, 24 for 4:4:4 and 16 for the 4:2:2 ones.
    callerForm.bmi.bitCount = c.caller == PC_FMT_I420 || yv12 ? 12 : c.caller == PC_FMT_I444 ? 24 : 16;
    if (c.sysInfoFirst) {
      ASSERT_EQ(mfSetSysInfo(&wh, 1, nullptr, &callerForm, nullptr, nullptr), 0u);
    }
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &fileForm, nullptr, nullptr), 0u);
    if (!c.sysInfoFirst && c.caller) {
      ASSERT_EQ(mfSetSysInfo(&wh, 1, nullptr, &callerForm, nullptr, nullptr), 0u);
    }
    // The size a caller's frame takes.
    const bool converted = c.caller && (yv12 || std::string(c.callerFmt) != c.fileFmt);
    // A converted layout reports the exact picture size, such as 153600 for 2VUY. Otherwise the
    // file's own rounded size comes back: 115200 becomes 29 * 4096 = 118784.
    EXPECT_EQ(mfWriteFrameUnc(&wh, 0, 1, 1, kVideo, nullptr, nullptr, 0), converted ? image : roundUp4k(image));
    pt::Frame f(image);
    for (uint32_t i = 0; i < n; ++i) {
      memcpy(f->data, src.data() + size_t(image) * i, image);
      f->length = image;
      // With 0xFFFFFFFF as the frame number each picture lands after the one before; the count of
      // 4 and the frame-by-frame comparison below depend on it.
      ASSERT_EQ(mfWriteFrameUnc(&wh, 0xFFFFFFFFu, 1, 1, kVideo, f.get(), nullptr, 0), 0u) << "frame " << i;
      // The caller's record is its own again.
      EXPECT_EQ(memcmp(f->data, src.data() + size_t(image) * i, image), 0);
      EXPECT_EQ(f->length, image);
    }
    ASSERT_EQ(mfClose(&wh), 0u);

    const std::vector<uint8_t> file = pt::readFile(out);
    const std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    EXPECT_EQ(head.rfind(std::string("YUV4MPEG2 W320 H240 F25:1 Ip A1:1 ") + c.header + "\nFRAME\n", 0), 0u) << head;
    const std::string probe = pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt,nb_read_frames "
                                          "-count_frames -of default=noprint_wrappers=1 '" + out + "'");
    // The newline ends the match, so that yuv420p does not also accept a longer name such as
    // yuv420p10le.
    EXPECT_NE(probe.find(std::string("pix_fmt=") + c.fileFmt + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=4"), std::string::npos) << probe;

    // What ffmpeg decodes, against ffmpeg's own conversion of the source.
    std::vector<uint8_t> back, expected;
    ASSERT_EQ(pt::run("ffmpeg -v error -i '" + out + "' -f rawvideo -", &back), 0);
    // ffmpeg's conversion of the very frames handed over.
    snprintf(cmd, sizeof cmd, "ffmpeg -v error -f rawvideo -pix_fmt %s -s %ux%u -i '%s' -f rawvideo -pix_fmt %s -",
             c.callerFmt, w, h, raw.c_str(), c.fileFmt);
    ASSERT_EQ(pt::run(cmd, &expected), 0);
    ASSERT_EQ(back.size(), expected.size());
    const size_t frameBytes = back.size() / n;
    // The YV12 case counts as the same sampling: exchanging planes loses nothing, so it is held to
    // exact bytes.
    const bool sameSampling = std::string(c.callerFmt) == c.fileFmt || !c.caller;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* b = back.data() + frameBytes * i;
      const uint8_t* e = expected.data() + frameBytes * i;
      if (sameSampling) {
        EXPECT_EQ(memcmp(b, e, frameBytes), 0) << "frame " << i;
      } else {
        EXPECT_EQ(memcmp(b, e, luma), 0) << "luma of frame " << i;
        // Chroma made up between samples depends on the interpolation
        // chosen: upsampled chroma is held to less than reduced chroma.
        const bool upsampled = std::string(c.fileFmt) == "yuv444p";
        // The range starts after the luma and covers both chroma planes at once.
        EXPECT_GT(pt::psnr(b + luma, e + luma, frameBytes - luma), upsampled ? 30.0 : 38.0) << "chroma of frame " << i;
      }
    }
  }
}

// A layout the host cannot make into the file's is refused when it is set
// and at every write; nothing reaches the file.
TEST(Y4mWrite, LayoutTheHostCannotConvertIsRefused)
{
  pt::TempDir dir;
  const std::string out = dir.file("refused.y4m");
  MFHANDLE wh = create(out);
  ASSERT_NE(wh, nullptr);
  XJQVIDEO fileForm = picture(16, 8, 25, 1);
  fileForm.bmi.compression = PC_FMT_I420;
  ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &fileForm, nullptr, nullptr), 0u);
  XJQVIDEO avc = picture(16, 8, 25, 1);
  avc.bmi.compression = XJQ_FCC('a', 'v', 'c', '1');
  pt::LogWatch log;
  // The layout is refused as soon as it is set, though the file's format is already valid.
  EXPECT_EQ(mfSetSysInfo(&wh, 1, nullptr, &avc, nullptr, nullptr), 0xE8023028u);
  EXPECT_NE(log.fresh().find("cannot make pictures"), std::string::npos);
  pt::Frame f(256);
  f->length = 256;
  // The frame has a plausible size, but after the refused layout it must not be taken for the
  // file's own form.
  EXPECT_EQ(mfWriteFrameUnc(&wh, 0, 1, 1, kVideo, f.get(), nullptr, 0), 0xE8023028u);
  // A frame shorter than the caller's layout is refused too.
  XJQVIDEO uyvy = picture(16, 8, 25, 1);
  // A usable layout lifts the earlier refusal, so the next failure comes from the frame being 255
  // bytes where 16 * 8 * 2 = 256 are needed.
  ASSERT_EQ(mfSetSysInfo(&wh, 1, nullptr, &uyvy, nullptr, nullptr), 0u);
  pt::RawFrame shortFrame(255);
  EXPECT_NE(mfWriteFrameUnc(&wh, 0, 1, 1, kVideo, shortFrame.get(), nullptr, 0), 0u);
  EXPECT_EQ(mfClose(&wh), 0u);
  const std::vector<uint8_t> file = pt::readFile(out);
  // The header alone: neither refused write left a FRAME line or picture data.
  EXPECT_EQ(std::string(file.begin(), file.end()), "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg\n");
}

} // namespace
