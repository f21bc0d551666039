// Reading YUV4MPEG2 files through the host: files made by ffmpeg, hand-made
// headers and markers, and damaged files.
#include "plugin_test_util.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;

struct Opened {
  MFHANDLE h = nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  explicit Opened(const std::string& path)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (h) mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
  }
  ~Opened() { mfClose(&h); }
  // One frame through mfReadFrameUnc: the result code, the bytes into *out.
  uint32_t read(uint32_t frame, std::vector<uint8_t>* out)
  {
    uint32_t size = mfReadFrameUnc(&h, frame, 1, 1, kVideo, nullptr, nullptr, 0);
    pt::Frame f(size ? size : 16);
    uint32_t r = mfReadFrameUnc(&h, frame, 1, 1, kVideo, f.get(), nullptr, 0);
    if (r == 0 && out) *out = f.bytes();
    return r;
  }
  // The reference answer of a frame: offset of its picture and its size.
  uint32_t reference(uint32_t frame, DFRAME* ref)
  {
    memset(ref, 0, sizeof *ref);
    ref->version = DFRAME_VERSION;
    return mfReadFrame(&h, frame, 1, 1, kVideo | MF_READ_REFERENCE, ref, nullptr);
  }
};

// ---------------------------------------------------------------------------
// Files made by ffmpeg, read frame by frame through the threaded reader.

struct FfmpegCase {
  const char* name;
  const char* pixFmt;
  const char* rate;       // lavfi rate text
  uint32_t expRate, expScale;
  const char* filter;     // extra -vf, or ""
  uint32_t frames;
  uint32_t pictureFlags;
  double minPsnr;         // 0: byte-identical to ffmpeg's own 4:2:2 conversion
  uint32_t width = 320, height = 240; // HD pictures are read in several bands
};

const FfmpegCase kFfmpegCases[] = {
  {"422_25", "yuv422p", "25", 25, 1, "", 10, 0, 0},
  {"420_ntsc", "yuv420p", "30000/1001", 30000, 1001, "", 10, 0, 45},
  {"422_50", "yuv422p", "50", 50, 1, "", 7, 0, 0},
  {"420_5994", "yuv420p", "60000/1001", 60000, 1001, "", 7, 0, 45},
  {"420_60", "yuv420p", "60", 60, 1, "", 5, 0, 45},
  {"422_tff", "yuv422p", "25", 25, 1, "-vf setfield=tff", 6, XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST, 0},
  {"422_bff", "yuv422p", "30000/1001", 30000, 1001, "-vf setfield=bff", 6, XJQVID_FRAMETYPE_FIELDS, 0},
  {"444_24", "yuv444p", "24", 24, 1, "", 4, 0, 45},
  {"422_1080", "yuv422p", "25", 25, 1, "", 3, 0, 0, 1920, 1080},
  // Rows that end off the packer's 32-pixel steps, noise so that
  // neighbouring samples differ up to the last one.
  {"422_576", "yuv422p", "25", 25, 1, "-vf noise=alls=40:allf=t", 2, 0, 0, 720, 576},
  {"444_720", "yuv444p", "25", 25, 1, "", 2, 0, 45, 1280, 720},
  // ffmpeg filters 4:1:1 chroma while widening it; luma stays exact.
  {"411_25", "yuv411p", "25", 25, 1, "", 4, 0, 30},
};

void PrintTo(const FfmpegCase& c, std::ostream* os) { *os << c.name; }

class Y4mFfmpeg : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(Y4mFfmpeg, SizeRateLengthAndEveryFrame)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const FfmpegCase& c = GetParam();
  pt::TempDir dir;
  std::string file = dir.file(std::string(c.name) + ".y4m");
  char cmd[512];
  snprintf(cmd, sizeof cmd, "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=%s -frames:v %u %s -pix_fmt %s -y '%s'",
           c.width, c.height, c.rate, c.frames, c.filter, c.pixFmt, file.c_str());
  ASSERT_EQ(pt::run(cmd), 0) << cmd;
  std::vector<uint8_t> ref;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt uyvy422 -", &ref), 0);
  const size_t image = size_t(c.width) * c.height * 2;
  ASSERT_EQ(ref.size(), image * c.frames);

  Opened f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, int32_t(c.width));
  EXPECT_EQ(f.vid.bmi.height, int32_t(c.height));
  EXPECT_EQ(f.vid.bmi.compression, 0x32767579u);
  EXPECT_EQ(f.vid.bmi.bitCount, 16u);
  EXPECT_EQ(f.vid.bmi.sizeImage, image);
  EXPECT_EQ(f.vid.rate, c.expRate);
  EXPECT_EQ(f.vid.scale, c.expScale);
  EXPECT_EQ(f.vid.length, c.frames);
  EXPECT_EQ(f.vid.pictureFlags & (XJQVID_FRAMETYPE_MASK | XJQVID_UPPER_FIELD_FIRST), c.pictureFlags);
  EXPECT_EQ(f.sys.totalFrames, c.frames);
  EXPECT_EQ(f.sys.length, c.frames);
  EXPECT_EQ(f.sys.rate, c.expRate);
  EXPECT_EQ(f.sys.scale, c.expScale);

  MFTRHANDLE r = mftrOpen(f.h);
  ASSERT_NE(r, nullptr);
  uint32_t size = mftrReadFrameUnc(r, 0, 1, 1, kVideo, nullptr, nullptr, 0);
  ASSERT_GE(size, image);
  pt::Frame frame(size);
  // Stopped, every frame is read when asked; playing, frames come from the
  // read-ahead window, handed over in the record.
  for (int32_t state : {0, 2}) {
    SCOPED_TRACE(state == 2 ? "playing" : "stopped");
    for (uint32_t i = 0; i < c.frames; ++i) {
      ASSERT_EQ(mftrSetReadSpeed(r, state, state == 2 ? 65520 : 0), 0u);
      ASSERT_EQ(mftrReadFrameUnc(r, i, 1, 1, kVideo, frame.get(), nullptr, 0), 0u) << "frame " << i;
      ASSERT_EQ(frame->length, image);
      EXPECT_EQ(frame->frameNumber, int32_t(i));
      const uint8_t* want = ref.data() + image * i;
      if (c.minPsnr == 0)
        EXPECT_EQ(memcmp(frame->data, want, image), 0) << "frame " << i;
      else
        EXPECT_GT(pt::psnr(frame->data, want, image), c.minPsnr) << "frame " << i;
      size_t lumaDiffs = 0;
      for (size_t p = 1; p < image; p += 2) lumaDiffs += frame->data[p] != want[p];
      EXPECT_EQ(lumaDiffs, 0u) << "frame " << i;
    }
  }
  mftrClose(r);
}

INSTANTIATE_TEST_SUITE_P(Formats, Y4mFfmpeg, ::testing::ValuesIn(kFfmpegCases),
                         [](const ::testing::TestParamInfo<FfmpegCase>& i) { return std::string(i.param.name); });

TEST(Y4mRead, MonoKeepsLumaAndMakesChromaNeutral)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  pt::TempDir dir;
  std::string file = dir.file("gray.y4m");
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -pix_fmt gray -y '" + file +
                    "'"),
            0);
  std::vector<uint8_t> luma;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt gray -", &luma), 0);
  Opened f(file);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(i, &got), 0u);
    ASSERT_EQ(got.size(), 64u * 48 * 2);
    for (size_t p = 0; p < 64 * 48; ++p) {
      ASSERT_EQ(got[2 * p + 1], luma[i * 64 * 48 + p]) << "frame " << i << " pixel " << p;
      ASSERT_EQ(got[2 * p], 128);
    }
  }
}

// ---------------------------------------------------------------------------
// Hand-made files.

// A 4:2:2 plane set of width x height with constant samples.
std::string planes422(uint32_t w, uint32_t h, uint8_t y, uint8_t cb, uint8_t cr)
{
  return std::string(w * h, char(y)) + std::string(w / 2 * h, char(cb)) + std::string(w / 2 * h, char(cr));
}

TEST(Y4mRead, HeaderOfTheExampleGivesItsOffsets)
{
  pt::TempDir dir;
  std::string file = dir.file("ntsc.y4m");
  std::string header = "YUV4MPEG2 W720 H480 F30000:1001 Ip A10:11 C420jpeg\n";
  ASSERT_EQ(header.size(), 51u);
  std::string body;
  for (int i = 0; i < 3; ++i) body += "FRAME\n" + std::string(518400, char(16 + i));
  ASSERT_TRUE(pt::writeFile(file, header + body));

  Opened f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, 720);
  EXPECT_EQ(f.vid.bmi.height, 480);
  EXPECT_EQ(f.vid.rate, 30000u);
  EXPECT_EQ(f.vid.scale, 1001u);
  EXPECT_EQ(f.vid.length, 3u);
  EXPECT_EQ(f.vid.suggestedBufferSize, 692224u); // 691200 rounded up to 4096
  EXPECT_EQ(f.vid.bytesPerLine, 1440u);
  DFRAME ref;
  ASSERT_EQ(f.reference(0, &ref), 0u);
  EXPECT_EQ(ref.position, 57);                  // after the header and the 6-byte marker
  EXPECT_EQ(ref.refSize, 691200u);
  EXPECT_EQ(ref.flags, 0x10000001u);
  EXPECT_EQ(ref.framesLeft, 3);
  char name[64];
  dframeRefName(&ref, name, sizeof name);
  EXPECT_EQ(std::string(name), file);
  ASSERT_EQ(f.reference(2, &ref), 0u);
  EXPECT_EQ(ref.position, 57 + 2 * (518400 + 6));
  EXPECT_EQ(f.reference(3, &ref), 0xFFFFFFFFu);    // beyond the end, nothing read

  // First and last frame are marked in data reads.
  pt::Frame g(f.vid.suggestedBufferSize);
  struct {
    uint32_t frame, flags;
  } marks[] = {{0, DFRAME_POS_FIRST}, {1, 0}, {2, DFRAME_POS_LAST}};
  for (auto m : marks) {
    g->positionFlags = 0x80;
    ASSERT_EQ(mfReadFrameUnc(&f.h, m.frame, 1, 1, kVideo, g.get(), nullptr, 0), 0u);
    EXPECT_EQ(g->positionFlags, m.flags) << m.frame;
    EXPECT_EQ(g->data[1], 16 + m.frame);  // Y
    EXPECT_EQ(g->data[0], 16 + m.frame);  // Cb
  }
}

TEST(Y4mRead, FrameRatesAreTheHeadersOwn)
{
  struct Case {
    const char* f;
    uint32_t rate, scale;
  } cases[] = {
    {" F24:1", 24, 1},       {" F25:1", 25, 1},         {" F30:1", 30, 1},
    {" F50:1", 50, 1},       {" F60:1", 60, 1},         {" F60000:1001", 60000, 1001},
    {" F30000:1001", 30000, 1001}, {" F24000:1001", 24000, 1001}, {" F12:5", 12, 5},
    {" F0:0", 30000, 1001},  {"", 30000, 1001},
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    std::string file = dir.file("rate.y4m");
    ASSERT_TRUE(pt::writeFile(file, std::string("YUV4MPEG2 W4 H2") + c.f + " C422\nFRAME\n" + planes422(4, 2, 1, 2, 3)));
    Opened f(file);
    ASSERT_NE(f.h, nullptr) << c.f;
    EXPECT_EQ(f.vid.rate, c.rate) << c.f;
    EXPECT_EQ(f.vid.scale, c.scale) << c.f;
    EXPECT_EQ(f.vid.length, 1u);
  }
}

TEST(Y4mRead, ColourSpacesSizeTheFramesRight)
{
  struct Case {
    const char* c;
    std::string frame;  // one frame of planes: Y 50, Cb 60, Cr 70
    uint8_t cb, cr;     // the chroma handed out
  } cases[] = {
    {" C420jpeg", std::string(8, 50) + std::string(2, 60) + std::string(2, 70), 60, 70},
    {" C420paldv", std::string(8, 50) + std::string(2, 60) + std::string(2, 70), 60, 70},
    {" C420mpeg2", std::string(8, 50) + std::string(2, 60) + std::string(2, 70), 60, 70},
    {" C420", std::string(8, 50) + std::string(2, 60) + std::string(2, 70), 60, 70},
    {"", std::string(8, 50) + std::string(2, 60) + std::string(2, 70), 60, 70},
    {" C422", planes422(4, 2, 50, 60, 70), 60, 70},
    {" C444", std::string(8, 50) + std::string(8, 60) + std::string(8, 70), 60, 70},
    {" C444alpha", std::string(8, 50) + std::string(8, 60) + std::string(8, 70) + std::string(8, char(255)), 60, 70},
    {" C411", std::string(8, 50) + std::string(2, 60) + std::string(2, 70), 60, 70},
    {" Cmono", std::string(8, 50), 128, 128},
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    std::string file = dir.file("cs.y4m");
    std::string body;
    for (int i = 0; i < 3; ++i) body += "FRAME\n" + c.frame;
    ASSERT_TRUE(pt::writeFile(file, std::string("YUV4MPEG2 W4 H2 F25:1") + c.c + "\n" + body));
    Opened f(file);
    ASSERT_NE(f.h, nullptr) << c.c;
    EXPECT_EQ(f.vid.length, 3u) << c.c;
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(2, &got), 0u) << c.c;
    ASSERT_EQ(got.size(), 16u);
    for (size_t i = 0; i < 16; i += 4) {
      EXPECT_EQ(got[i], c.cb) << c.c;
      EXPECT_EQ(got[i + 1], 50) << c.c;
      EXPECT_EQ(got[i + 2], c.cr) << c.c;
      EXPECT_EQ(got[i + 3], 50) << c.c;
    }
  }
}

TEST(Y4mRead, MarkersWithParametersAreFoundByParsing)
{
  // Markers of 10, 6, 14 and 10 bytes: the first and last agree with a fixed
  // stride, frame 2 does not.
  const char* markers[] = {"FRAME Ixx\n", "FRAME\n", "FRAME Ixx Xyz\n", "FRAME Ixx\n"};
  std::string body;
  for (int i = 0; i < 4; ++i) body += std::string(markers[i]) + planes422(8, 2, uint8_t(10 * (i + 1)), 128, 128);
  pt::TempDir dir;
  std::string file = dir.file("params.y4m");
  ASSERT_TRUE(pt::writeFile(file, "YUV4MPEG2 W8 H2 F25:1 C422\n" + body));
  for (uint32_t start : {0u, 3u}) {
    Opened f(file);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.length, 4u);
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t i = (start + k) % 4;
      std::vector<uint8_t> got;
      ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
      ASSERT_EQ(got.size(), 32u);
      EXPECT_EQ(got[1], 10 * (i + 1)) << "frame " << i;
      EXPECT_EQ(got[31], 10 * (i + 1)) << "frame " << i;
      EXPECT_EQ(got[0], 128);
    }
  }
  // Markers whose lengths give a wrong stride from the start are indexed at
  // open.
  body.clear();
  const char* markers2[] = {"FRAME\n", "FRAME Ib\n", "FRAME\n"};
  for (int i = 0; i < 3; ++i) body += std::string(markers2[i]) + planes422(8, 2, uint8_t(10 * (i + 1)), 128, 128);
  ASSERT_TRUE(pt::writeFile(file, "YUV4MPEG2 W8 H2 F25:1 C422\n" + body));
  Opened f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 3u);
  std::vector<uint8_t> got;
  ASSERT_EQ(f.read(2, &got), 0u);
  EXPECT_EQ(got[1], 30);
}

TEST(Y4mRead, OldSignatureAndCaseOfTheSignature)
{
  pt::TempDir dir;
  for (const char* sig : {"YUV4MPEG W8 H2 C422\n", "yuv4mpeg2 W8 H2 C422\n"}) {
    std::string file = dir.file("old.y4m");
    ASSERT_TRUE(pt::writeFile(file, std::string(sig) + "FRAME\n" + planes422(8, 2, 1, 2, 3)));
    Opened f(file);
    ASSERT_NE(f.h, nullptr) << sig;
    EXPECT_EQ(f.vid.bmi.width, 8) << sig;
    EXPECT_EQ(f.vid.bmi.height, 2) << sig;
    EXPECT_EQ(f.vid.length, 1u);
  }
}

// ---------------------------------------------------------------------------
// Damaged and hostile files.

TEST(Y4mRead, BadHeadersAreRefusedWithAReason)
{
  struct Case {
    const char* name;
    std::string content;
    const char* logged;
  } cases[] = {
    {"empty", "", "no YUV4MPEG2 signature"},
    {"text", "hello world\nFRAME\n", "no YUV4MPEG2 signature"},
    {"zero width", "YUV4MPEG2 W0 H240 C422\nFRAME\n", "out of range"},
    {"zero height", "YUV4MPEG2 W320 H0 C422\nFRAME\n", "out of range"},
    {"huge width", "YUV4MPEG2 W100000 H2 C422\nFRAME\n", "out of range"},
    {"product overflow", "YUV4MPEG2 W65536 H65536 C422\nFRAME\n", "out of range"},
    {"width beyond 32 bits", "YUV4MPEG2 W99999999999 H2\nFRAME\n", "Bad width"},
    {"negative height", "YUV4MPEG2 W8 H-2\nFRAME\n", "Bad height"},
    {"no width", "YUV4MPEG2 H240 F25:1\nFRAME\n", "without width or height"},
    {"garbled width", "YUV4MPEG2 Wabc H240\nFRAME\n", "Bad width"},
    {"rate without ratio", "YUV4MPEG2 W8 H2 F25\nFRAME\n", "Bad frame rate"},
    {"rate over zero", "YUV4MPEG2 W8 H2 F25:0\nFRAME\n", "Bad frame rate"},
    {"ten bits", "YUV4MPEG2 W8 H2 C422p10\nFRAME\n", "not supported"},
    {"unknown colour space", "YUV4MPEG2 W8 H2 Cfoo\nFRAME\n", "not supported"},
    {"odd width", "YUV4MPEG2 W7 H2 C422\nFRAME\n", "Odd picture width"},
    {"unterminated", "YUV4MPEG2 W8 H2 X" + std::string(600, 'x'), "does not end"},
    {"no marker", "YUV4MPEG2 W8 H2 C422\nGARBAGE" + std::string(64, 'g'), "no FRAME marker"},
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    std::string file = dir.file("bad.y4m");
    ASSERT_TRUE(pt::writeFile(file, c.content));
    pt::LogWatch log;
    MFHANDLE h = mfOpen(file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 184);
    EXPECT_EQ(h, nullptr) << c.name;
    mfClose(&h);
    std::string text = log.fresh();
    EXPECT_NE(text.find("WARNING(kvx_y4m)"), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << c.name << ": " << text;
  }
}

// A file cut short while it plays: frames before the cut are still
// ffmpeg's, frames after it end in an error for that frame (never a crash
// or another frame's picture), and once the file has its bytes back they
// read again. Pictures are read from the file each time, not mapped.
TEST(Y4mRead, FileCutWhilePlayingGivesErrorsNotCrashes)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  pt::TempDir dir;
  const std::string file = dir.file("cut_1080.y4m");
  const uint32_t frames = 12;
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(frames) +
                    " -pix_fmt yuv422p -y '" + file + "'"),
            0);
  std::vector<uint8_t> ref;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt uyvy422 -", &ref), 0);
  const size_t image = size_t(1920) * 1080 * 2;
  ASSERT_EQ(ref.size(), image * frames);
  std::vector<uint8_t> whole;
  {
    FILE* fp = fopen(file.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    fseek(fp, 0, SEEK_END);
    whole.resize(size_t(ftell(fp)));
    fseek(fp, 0, SEEK_SET);
    ASSERT_EQ(fread(whole.data(), 1, whole.size(), fp), whole.size());
    fclose(fp);
  }
  const size_t stride = whole.size() / frames; // marker and picture; the header is shorter than one
  Opened f(file);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, frames);
  MFTRHANDLE r = mftrOpen(f.h);
  ASSERT_NE(r, nullptr);
  pt::Frame frame(mftrReadFrameUnc(r, 0, 1, 1, kVideo, nullptr, nullptr, 0));
  auto readAt = [&](uint32_t i) {
    mftrSetReadSpeed(r, 2, 65520);
    return mftrReadFrameUnc(r, i, 1, 1, kVideo, frame.get(), nullptr, 0);
  };
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(readAt(i), 0u) << i;
    ASSERT_EQ(memcmp(frame->data, ref.data() + image * i, image), 0) << i;
  }
  // Cut in the middle of frame 6's picture, frames 4 and 5 perhaps already
  // read ahead, frame 6 perhaps in flight.
  const size_t cut = whole.size() - (frames - 6) * stride + stride / 2;
  ASSERT_EQ(truncate(file.c_str(), off_t(cut)), 0);
  for (uint32_t i = 4; i < 6; ++i) {
    ASSERT_EQ(readAt(i), 0u) << i;
    ASSERT_EQ(memcmp(frame->data, ref.data() + image * i, image), 0) << i;
  }
  // A frame read ahead whole before the cut may still be handed out, as
  // the picture it is; the frames beyond the read-ahead fail.
  for (uint32_t i = 6; i < frames; ++i) {
    if (readAt(i) == 0u) {
      EXPECT_EQ(memcmp(frame->data, ref.data() + image * i, image), 0) << i << " shows another picture";
    }
  }
  for (uint32_t i : {11u, 10u}) EXPECT_NE(readAt(i), 0u) << i;
  // The bytes come back (a file being written): every frame reads again.
  ASSERT_TRUE(pt::writeFile(file, std::string(whole.begin(), whole.end())));
  for (uint32_t i : {6u, 7u, 8u, 9u, 10u, 11u, 3u}) {
    ASSERT_EQ(readAt(i), 0u) << i;
    ASSERT_EQ(memcmp(frame->data, ref.data() + image * i, image), 0) << i;
  }
  mftrClose(r);
}

// Played through the threaded reader, pictures keep the form asked for with
// mfSetSysInfo, also when the caller changes it while frames are read ahead
// (on the handle and on second handles of the same file): every frame is
// ffmpeg's in the form asked for at the time it is asked.
TEST(Y4mRead, ThreadedReadKeepsTheFormAskedForWhenItChanges)
{
  if (!pt::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  pt::TempDir dir;
  const std::string file = dir.file("forms_1080.y4m");
  const uint32_t frames = 16;
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(frames) +
                    " -vf noise=alls=30:allf=t -pix_fmt yuv422p -y '" + file + "'"),
            0);
  std::vector<uint8_t> planar, packed;
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt yuv422p -", &planar), 0);
  ASSERT_EQ(pt::run("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt uyvy422 -", &packed), 0);
  const size_t image = size_t(1920) * 1080 * 2; // both forms
  ASSERT_EQ(planar.size(), image * frames);
  ASSERT_EQ(packed.size(), image * frames);

  Opened f(file);
  ASSERT_NE(f.h, nullptr);
  auto ask = [&](uint32_t compression) {
    XJQVIDEO v = f.vid;
    v.bmi.compression = compression;
    return mfSetSysInfo(&f.h, 1, nullptr, &v, nullptr, nullptr);
  };
  ASSERT_EQ(ask(0x32323449u), 0u); // 'I422'
  MFTRHANDLE r = mftrOpen(f.h);
  ASSERT_NE(r, nullptr);
  pt::Frame frame(mftrReadFrameUnc(r, 0, 1, 1, kVideo, nullptr, nullptr, 0));
  ASSERT_GE(frame->capacity, image);
  auto check = [&](uint32_t i, const std::vector<uint8_t>& ref, const char* form) {
    ASSERT_EQ(mftrSetReadSpeed(r, 2, 65520), 0u);
    ASSERT_EQ(mftrReadFrameUnc(r, i, 1, 1, kVideo, frame.get(), nullptr, 0), 0u) << form << " frame " << i;
    ASSERT_EQ(frame->length, image) << form << " frame " << i;
    EXPECT_EQ(memcmp(frame->data, ref.data() + image * i, image), 0) << form << " frame " << i;
  };
  for (uint32_t i = 0; i < 6; ++i) check(i, planar, "planar");
  // Frames 6 and on are being read ahead as planes now.
  ASSERT_EQ(ask(0x32767579u), 0u); // '2vuy', the file's own
  for (uint32_t i = 6; i < 11; ++i) check(i, packed, "packed");
  ASSERT_EQ(ask(0x32323449u), 0u);
  for (uint32_t i = 11; i < frames; ++i) check(i, planar, "planar again");
  // And back, after a seek.
  for (uint32_t i : {2u, 3u, 4u}) check(i, planar, "planar after a seek");
  mftrClose(r);
}

TEST(Y4mRead, TruncatedFilesCountOnlyWholeFrames)
{
  const std::string header = "YUV4MPEG2 W8 H2 F25:1 C422\n";
  const std::string frame = planes422(8, 2, 40, 128, 128);
  struct Case {
    const char* name;
    std::string body;
    uint32_t frames;
    const char* logged;
  } cases[] = {
    {"header only", "", 0, "holds no whole frame"},
    {"marker only", "FRAME\n", 0, "holds no whole frame"},
    {"half a marker", "FRA", 0, "holds no whole frame"},
    {"half a frame", "FRAME\n" + frame.substr(0, 10), 0, "holds no whole frame"},
    {"two and a half", "FRAME\n" + frame + "FRAME\n" + frame + "FRAME\n" + frame.substr(0, 20), 2, "partial frame"},
    {"garbled last marker", "FRAME\n" + frame + "FRAME\n" + frame + "FRAMX\n" + frame, 2, "No FRAME marker"},
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    std::string file = dir.file("cut.y4m");
    ASSERT_TRUE(pt::writeFile(file, header + c.body));
    pt::LogWatch log;
    Opened f(file);
    ASSERT_NE(f.h, nullptr) << c.name;
    EXPECT_EQ(f.vid.length, c.frames) << c.name;
    EXPECT_EQ(f.sys.totalFrames, c.frames) << c.name;
    std::vector<uint8_t> got;
    for (uint32_t i = 0; i < c.frames; ++i) {
      EXPECT_EQ(f.read(i, &got), 0u) << c.name << " frame " << i;
      EXPECT_EQ(got[1], 40);
    }
    EXPECT_NE(f.read(c.frames, &got), 0u) << c.name;
    EXPECT_NE(log.fresh().find(c.logged), std::string::npos) << c.name;
  }
}

TEST(Y4mRead, GarbledMarkerInsideIsFoundWhenRead)
{
  const std::string frame = planes422(8, 2, 40, 128, 128);
  pt::TempDir dir;
  std::string file = dir.file("mid.y4m");
  ASSERT_TRUE(pt::writeFile(file, "YUV4MPEG2 W8 H2 C422\nFRAME\n" + frame + "FRAMX\n" + frame + "FRAME\n" + frame));
  Opened f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 3u);  // every marker is checked only when its frame is read
  std::vector<uint8_t> got;
  EXPECT_EQ(f.read(0, &got), 0u);
  pt::LogWatch log;
  EXPECT_NE(f.read(1, &got), 0u);
  EXPECT_NE(log.fresh().find("No FRAME marker"), std::string::npos);
  XJQVIDEO vid{};
  mfGetFileInfo(&f.h, 1, nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.length, 1u);
  EXPECT_NE(f.read(2, &got), 0u);
  EXPECT_EQ(f.read(0, &got), 0u);
}

TEST(Y4mRead, SmallFrameBufferIsRefused)
{
  pt::TempDir dir;
  std::string file = dir.file("small.y4m");
  ASSERT_TRUE(pt::writeFile(file, "YUV4MPEG2 W8 H2 C422\nFRAME\n" + planes422(8, 2, 1, 2, 3)));
  pt::Plugin p("kvx_y4m.k3q");
  ASSERT_TRUE(p.ok());
  CAMediaFile* o = p.open(nullptr, file.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, 184);
  ASSERT_NE(o, nullptr);
  pt::RawFrame small(31);
  EXPECT_EQ(o->Read(0, 1, 1, kVideo, small.get(), nullptr), 0xFFFFFFFFu);
  pt::RawFrame right(32);
  right.rec.length = 0;
  EXPECT_EQ(o->Read(0, 1, 1, kVideo, right.get(), nullptr), 0u);
  EXPECT_EQ(right.rec.length, 32u);
  EXPECT_EQ(right.rec.flags & DFRAME_F_VALID, DFRAME_F_VALID);
  EXPECT_EQ(right.rec.positionFlags, DFRAME_POS_FIRST);  // frame 0 of a one-frame file: first only
  // A read of frame 0xFFFFFFFF continues after the last one.
  EXPECT_EQ(o->Read(0xFFFFFFFFu, 1, 1, kVideo, right.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->Read(0, 1, 1, MF_READ_AUDIO, right.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->Read(0, 1, 2, kVideo, right.get(), nullptr), 0xFFFFFFFFu);  // no second video channel
  EXPECT_EQ(o->Read(0, 1, 1, kVideo, nullptr, nullptr), 4096u);          // size query
  p.destroy(o);
}

} // namespace

namespace {

// ffmpeg's range comment gives the record's range word, as ffprobe reads
// it; the pictures are ffmpeg's 4:2:2 packing at that range; the header says nothing
// of primaries, transfer or matrix, which stay not known (0).
TEST(Y4mRead, ColourRangeCommentGivesTheRangeWord)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* args;
    const char* keep;  // ffmpeg's packing at the file's own range
  } kCases[] = {
      {"full", "-color_range pc", "-vf scale=in_range=pc:out_range=pc"},
      {"limited", "-color_range tv", ""},
      {"unsaid", "", ""},
  };
  pt::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".y4m");
    ASSERT_EQ(pt::run(std::string("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -pix_fmt yuv422p ") +
                      c.args + " -y '" + file + "'"),
              0);
    std::string range = pt::runText("ffprobe -v error -show_entries stream=color_range -of default=nw=1:nk=1 '" +
                                    file + "'");
    std::vector<uint8_t> ref;
    ASSERT_EQ(pt::run("ffmpeg -v error -i '" + file + "' " + c.keep + " -f rawvideo -pix_fmt uyvy422 -", &ref), 0);
    ASSERT_EQ(ref.size(), 64u * 48 * 2 * 2);

    Opened f(file);
    ASSERT_NE(f.h, nullptr);
    const XJQCOLOUR got = xjqVideoColour(&f.vid);
    EXPECT_EQ(got.range, range.rfind("pc", 0) == 0 ? 1u : 0u) << range;
    EXPECT_EQ(got.primaries | got.transfer | got.matrix, 0u);
    for (uint32_t i = 0; i < 2; ++i) {
      std::vector<uint8_t> pic;
      ASSERT_EQ(f.read(i, &pic), 0u);
      ASSERT_GE(pic.size(), 64u * 48 * 2);
      EXPECT_EQ(memcmp(pic.data(), ref.data() + 64 * 48 * 2 * i, 64 * 48 * 2), 0) << "frame " << i;
    }
  }
}

} // namespace
