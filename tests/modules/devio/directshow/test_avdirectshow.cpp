// The camera board through avOpen and the board interface, with an
// in-process camera behind the V4L2 seam fed with ffmpeg-made pictures.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "avdirectshow.h"
#include "devio.h"
#include "deviocodec.h"
#include "deviomode.h"
#include "capturetest.h"
#include "fakeboard.h"
#include "fakecamera.h"
#include "framemem.h"
#include "toolrun.h"
#include "xjqutil.h"

namespace {

using lumrixtest::runBytes;
using Mode = FakeCamera::Mode;

const uint32_t kYUYV = v4l2Fourcc("YUYV"), kUYVY = v4l2Fourcc("UYVY"), kYU12 = v4l2Fourcc("YU12"),
               kYV12 = v4l2Fourcc("YV12"), kMJPG = v4l2Fourcc("MJPG"), kNV12 = v4l2Fourcc("NV12");

// One ffmpeg picture of testsrc2: the raw bytes ffmpeg writes after `args`.
std::string picture(uint32_t w, uint32_t h, const std::string& args)
{
  return runBytes("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                  ":rate=25 -frames:v 1 " + args + " -");
}

// I420 planes turned into YV12 (V before U).
std::string swapChroma(const std::string& i420, uint32_t w, uint32_t h)
{
  const size_t y = size_t(w) * h, c = y / 4;
  return i420.substr(0, y) + i420.substr(y + c, c) + i420.substr(y, c);
}

// ffmpeg's 8-bit 4:2:2 of a camera sample read with inputArgs. Chroma of
// 4:2:0 is taken line by line, not filtered (-sws_flags neighbor), as the
// board takes it.
std::string ffmpegUyvy(const std::string& sample, const std::string& inputArgs, const std::string& filter = "")
{
  char path[] = "/tmp/dssample-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool ok = write(fd, sample.data(), sample.size()) == ssize_t(sample.size());
  close(fd);
  std::string out;
  if (ok)
    out = runBytes("ffmpeg -nostdin -v error " + inputArgs + " -i " + path +
                   " -filter_threads 1 -sws_flags neighbor " + filter + " -pix_fmt uyvy422 -f rawvideo -");
  unlink(path);
  return out;
}

class CameraTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    CAvDirectShow::s_baseBoard = -1;
    unsetenv("LUMRIX_V4L2_DEVICE");
  }
  void TearDown() override
  {
    // The board goes before its camera: its streaming thread reads it.
    if (m_h) avClose(&m_h);
    m_h = nullptr;
    m_cam.reset();
    DevioStoreTest::TearDown();
  }
  FakeCamera& camera(std::vector<Mode> modes, std::string card = "Fake UVC Camera")
  {
    if (m_h) avClose(&m_h);
    m_h = nullptr;
    m_cam.reset();
    m_cam.reset(new FakeCamera(std::move(modes), std::move(card)));
    return *m_cam;
  }
  // Opens the camera board through avOpen on a board of signal format sf.
  CAvDirectShow* open(uint32_t sf)
  {
    setDword("XJQ\\Internal0", "SignalFormat", sf);
    m_h = avOpen(1, 0, 0, nullptr, nullptr, 0, nullptr);
    if (!m_h || !m_h->videoBoards[0] || m_h->videoBoards[0]->m_boardKind != DEVIO_KIND_DIRECTSHOW) return nullptr;
    return dynamic_cast<CAvDirectShow*>(m_h->videoBoards[0]);
  }
  void record()
  {
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&m_h, &c);
  }
  // The next recorded frame (caller frees it with avPutRecFrame).
  DFRAME* nextFrame()
  {
    DFRAME* f = nullptr;
    lumrixtest::waitFor([&] { return avGetRecFrame(&m_h, 1, 1, &f) == 0 && f; }, std::chrono::seconds(20));
    return f;
  }
  AvHandle* m_h = nullptr;
  std::unique_ptr<FakeCamera> m_cam;
};

// ---------------------------------------------------------------------------
// Negotiation.

struct NegotiationCase {
  const char* name;
  std::vector<Mode> modes;
  uint32_t signalFormat;
  uint32_t compressionSetting; // 0: not set
  const char* logLine;
  uint32_t boardCode, delivered, prefBits, deviceFourcc;
};

void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

class Negotiation : public CameraTest, public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(Negotiation, TakesTheChoiceAndFallback)
{
  const NegotiationCase& c = GetParam();
  FakeCamera& cam = camera(c.modes);
  LogCapture log;
  if (c.compressionSetting) setDword("XJQ\\Internal0", "Compression", c.compressionSetting);
  CAvDirectShow* b = open(c.signalFormat);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(log.count(c.logLine), 1u) << log.text();
  EXPECT_EQ(b->m_vid.bmi.compression, c.boardCode);
  EXPECT_EQ(b->m_delivered, c.delivered);
  EXPECT_EQ(b->m_pref & 0x3F0000u, c.prefBits);
  EXPECT_EQ(cam.Current().fourcc, c.deviceFourcc);
  EXPECT_TRUE(cam.Streaming());
}

const NegotiationCase kNegotiation[] = {
    {"yuy2_pass_one", {{kYUYV, 1920, 1080, 1001, 30000}, {kYV12, 1920, 1080, 1001, 30000}}, 0x1380B21Du, 0,
     "Av using YUY2", 0x32767579u, 0x32767579u, 0x10000u, kYUYV},
    {"uyvy_pass_one", {{kUYVY, 1920, 1080, 1, 25}}, 0x2380B219u, 0, "Av using UYVY", 0x32767579u, 0x32767579u, 0,
     kUYVY},
    {"yv12_pass_two", {{kYV12, 1920, 1080, 1, 25}}, 0x1380B21Du, 0, "Av using YV12", 0x32767579u, 0x32767579u,
     0x50000u, kYV12},
    {"i420_pass_two", {{kYU12, 1920, 1080, 1, 25}}, 0x1380B21Du, 0, "Av using IYUV", 0x32767579u, 0x32767579u,
     0x110000u, kYU12},
    {"nv12_only_asks_yuy2", {{kNV12, 1920, 1080, 1, 25}, {kMJPG, 1920, 1080, 1, 25}}, 0x2380B219u, 0,
     "Unable to find setup with similar width, height, framerate and fourcc", 0x32767579u, 0x47504A4Du, 0, kMJPG},
    {"mjpg_only", {{kMJPG, 1920, 1080, 1, 25}}, 0x2380B219u, 0, "Unable to find setup", 0x32767579u, 0x47504A4Du,
     0, kMJPG},
    {"unlisted_compression_forces_mjpg", {{kYUYV, 1280, 720, 1, 50}, {kMJPG, 1280, 720, 1, 50}}, 0x22109032u,
     0x12345u, "UVC:uncompressed failed, forcing MJPG ", 0x32767579u, 0x47504A4Du, 0x10000u, kMJPG},
    {"vga_fallback", {{kYUYV, 640, 480, 1001, 30000}}, 0x1120421Du, 0, "Unable to find setup", 0x32767579u,
     0x32767579u, 0x20000u, kYUYV},
};

INSTANTIATE_TEST_SUITE_P(Camera, Negotiation, ::testing::ValuesIn(kNegotiation),
                         [](const ::testing::TestParamInfo<NegotiationCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Pictures against ffmpeg.

struct PictureCase {
  const char* name;
  uint32_t fourcc, w, h, num, den, signalFormat;
  const char* ffmpegArgs; // the camera's sample
  const char* inputArgs;  // how ffmpeg reads that sample back
  int kind;               // 0 exact 4:2:2, 1 4:2:0, 2 4:2:0 with V first, 3 JPEG
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class Pictures : public CameraTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(Pictures, RecordedFramesMatchFfmpeg)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const PictureCase& c = GetParam();
  FakeCamera& cam = camera({{c.fourcc, c.w, c.h, c.num, c.den}});
  CAvDirectShow* b = open(c.signalFormat);
  ASSERT_NE(b, nullptr);
  std::string sample = picture(c.w, c.h, c.ffmpegArgs);
  ASSERT_FALSE(sample.empty());
  const std::string size = " -s " + std::to_string(c.w) + "x" + std::to_string(c.h);
  // JPEG samples are JFIF's full range; the board gives studio range, as
  // ffmpeg's yuvj to yuv conversion does.
  const std::string ref = c.kind == 3 ? ffmpegUyvy(sample, c.inputArgs, "-vf scale=out_range=tv")
                                      : ffmpegUyvy(sample, c.inputArgs + size);
  const std::string want = ref;
  ASSERT_EQ(ref.size(), size_t(c.w) * c.h * 2);
  if (c.kind == 2) sample = swapChroma(sample, c.w, c.h);
  record();
  cam.Push(sample);
  DFRAME* f = nextFrame();
  ASSERT_NE(f, nullptr);
  // 480 lines come on the 486-line board's raster, black below.
  const size_t line = size_t(c.w) * 2, rows = c.h == 480 ? 486 : c.h;
  ASSERT_EQ(f->length, uint32_t(line * rows));
  for (size_t i = want.size(); i < f->length; ++i) ASSERT_EQ(f->data[i], (i & 1) ? 16 : 128) << "byte " << i;
  const uint8_t* got = f->data;
  const uint8_t* r = reinterpret_cast<const uint8_t*>(ref.data());
  switch (c.kind) {
  case 0: EXPECT_EQ(memcmp(got, r, ref.size()), 0); break;
  case 1:
  case 2: {
    int lumaDiff = 0, chromaDiff = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const int d = abs(int(got[i]) - int(r[i]));
      int& m = (i & 1) ? lumaDiff : chromaDiff;
      if (d > m) m = d;
    }
    EXPECT_EQ(lumaDiff, 0);
    EXPECT_LE(chromaDiff, 2);
    break;
  }
  default: {
    // The two JPEG decoders' IDCTs differ a little; the levels must not.
    EXPECT_GE(capturetest::psnr(got, r, ref.size()), 40.0);
    size_t near = 0;
    int64_t sum = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const int d = int(got[i]) - int(r[i]);
      near += abs(d) <= 2;
      sum += d;
    }
    EXPECT_GE(double(near), 0.999 * double(ref.size()));
    EXPECT_LE(fabs(double(sum) / double(ref.size())), 0.25);
    break;
  }
  }
  avPutRecFrame(&m_h, 1, 1, f);
}

const PictureCase kPictures[] = {
    {"yuy2_1080", kYUYV, 1920, 1080, 1, 25, 0x2380B219u, "-pix_fmt yuyv422 -f rawvideo", "-f rawvideo -pix_fmt yuyv422", 0},
    {"uyvy_1080", kUYVY, 1920, 1080, 1, 25, 0x2380B219u, "-pix_fmt uyvy422 -f rawvideo", "-f rawvideo -pix_fmt uyvy422", 0},
    {"yu12_1080", kYU12, 1920, 1080, 1, 25, 0x2380B219u, "-pix_fmt yuv420p -f rawvideo", "-f rawvideo -pix_fmt yuv420p", 1},
    {"yv12_1080", kYV12, 1920, 1080, 1, 25, 0x2380B219u, "-pix_fmt yuv420p -f rawvideo", "-f rawvideo -pix_fmt yuv420p", 2},
    {"mjpg_1080", kMJPG, 1920, 1080, 1, 25, 0x2380B219u, "-pix_fmt yuvj422p -c:v mjpeg -q:v 2 -f mjpeg", "-f mjpeg", 3},
    {"yuy2_720x576", kYUYV, 720, 576, 1, 25, 0x11A04219u, "-pix_fmt yuyv422 -f rawvideo", "-f rawvideo -pix_fmt yuyv422", 0},
    {"yu12_720x576", kYU12, 720, 576, 1, 25, 0x11A04219u, "-pix_fmt yuv420p -f rawvideo", "-f rawvideo -pix_fmt yuv420p", 1},
    // 720 x 480 on the NTSC board.
    {"yuy2_720x480", kYUYV, 720, 480, 1001, 30000, 0x1120421Du, "-pix_fmt yuyv422 -f rawvideo", "-f rawvideo -pix_fmt yuyv422", 0},
    {"uyvy_720x480", kUYVY, 720, 480, 1001, 30000, 0x1120421Du, "-pix_fmt uyvy422 -f rawvideo", "-f rawvideo -pix_fmt uyvy422", 0},
    {"yu12_720x480", kYU12, 720, 480, 1001, 30000, 0x1120421Du, "-pix_fmt yuv420p -f rawvideo", "-f rawvideo -pix_fmt yuv420p", 1},
    {"yv12_720x480", kYV12, 720, 480, 1001, 30000, 0x1120421Du, "-pix_fmt yuv420p -f rawvideo", "-f rawvideo -pix_fmt yuv420p", 2},
    {"mjpg_720x480", kMJPG, 720, 480, 1001, 30000, 0x1120421Du, "-pix_fmt yuvj422p -c:v mjpeg -q:v 2 -f mjpeg", "-f mjpeg", 3},
};

INSTANTIATE_TEST_SUITE_P(Camera, Pictures, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

// A record compression the codec translator makes: the camera's YUY2
// reaches the translator's input as 8-bit 4:2:2, and the recorded frames
// are DNxHD that ffmpeg decodes back into ffmpeg's uyvy422 of the sample.
TEST_F(CameraTest, TranslatorCompressesTheCameraPicture)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  DevioCodecRegister(); // the fixture starts without the library's services
  FakeCamera& cam = camera({{kYUYV, 1280, 720, 1, 50}});
  setDword("XJQ\\Internal0", "Compression", 0x8000);
  CAvDirectShow* b = open(0x22109032u);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->m_codec, nullptr);
  ASSERT_TRUE(b->m_codec->IsRunning());
  const std::string sample = picture(1280, 720, "-pix_fmt yuyv422 -f rawvideo");
  const std::string want = ffmpegUyvy(sample, "-f rawvideo -pix_fmt yuyv422 -s 1280x720");
  ASSERT_EQ(want.size(), size_t(1280) * 720 * 2);
  record();
  // The translator may hold a picture or two: samples keep coming, a few
  // at a time, until a coded frame is recorded.
  DFRAME* f = nullptr;
  int polls = 0;
  lumrixtest::waitFor(
      [&] {
        if (avGetRecFrame(&m_h, 1, 1, &f) == 0 && f) return true;
        if (polls++ % 50 == 0 && cam.Pending() < 3) cam.Push(sample);
        return false;
      },
      std::chrono::seconds(60));
  ASSERT_NE(f, nullptr);
  EXPECT_LT(f->length, want.size()) << "compressed";
  const std::string coded(reinterpret_cast<const char*>(f->data), f->length);
  avPutRecFrame(&m_h, 1, 1, f);
  const std::string got = ffmpegUyvy(coded, "-f dnxhd");
  ASSERT_EQ(got.size(), want.size());
  const double db = capturetest::psnr(reinterpret_cast<const uint8_t*>(got.data()),
                                      reinterpret_cast<const uint8_t*>(want.data()), want.size());
  EXPECT_GE(db, 45.0); // DNxHD at its 720p rate: near 61 dB
}

// 720 x 480 on the 486-line raster: black (Y 16, C 128) where the picture
// is not, and with Center480 the same picture four lines down.
struct PadCase {
  const char* name;
  uint32_t fourcc;
  const char* ffmpegArgs;
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

class FourEightyOnFourEightySix : public CameraTest, public ::testing::WithParamInterface<PadCase> {};

TEST_P(FourEightyOnFourEightySix, PadsBlack)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const PadCase& c = GetParam();
  std::string sample = picture(720, 480, c.ffmpegArgs);
  ASSERT_FALSE(sample.empty());
  if (c.fourcc == kYV12) sample = swapChroma(sample, 720, 480);
  const uint32_t line = 1440;
  std::string uncentred;
  for (uint32_t center : {0u, 1u}) {
    SCOPED_TRACE(center);
    CAvDirectShow::s_baseBoard = -1;
    FakeCamera* cam = &camera({{c.fourcc, 720, 480, 1001, 30000}});
    setDword("XJQ\\Advanced\\VFW", "Center480", center);
    CAvDirectShow* b = open(0x1120421Du);
    ASSERT_NE(b, nullptr);
    record();
    cam->Push(sample);
    DFRAME* f = nextFrame();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->length, 699840u);
    const uint32_t top = center ? 4 : 0;
    const std::string got(reinterpret_cast<const char*>(f->data) + top * line, 480 * line);
    if (center) EXPECT_TRUE(got == uncentred) << "moved picture differs";
    else uncentred = got;
    for (uint32_t row = 0; row < 486; ++row) {
      if (row >= top && row < top + 480) continue;
      for (uint32_t x = 0; x < line; ++x) {
        const uint8_t v = f->data[row * line + x];
        ASSERT_EQ(v, (x & 1) ? 16 : 128) << "row " << row << " byte " << x;
      }
    }
    avPutRecFrame(&m_h, 1, 1, f);
    avClose(&m_h);
    m_h = nullptr;
  }
  // The picture itself is ffmpeg's (the Pictures rows check every format).
  if (c.fourcc == kYUYV) {
    EXPECT_TRUE(uncentred == ffmpegUyvy(sample, "-f rawvideo -pix_fmt yuyv422 -s 720x480"));
  }
}

const PadCase kPads[] = {
    {"yuy2", kYUYV, "-pix_fmt yuyv422 -f rawvideo"},
    {"yu12", kYU12, "-pix_fmt yuv420p -f rawvideo"},
    {"yv12", kYV12, "-pix_fmt yuv420p -f rawvideo"},
    {"mjpg", kMJPG, "-pix_fmt yuvj422p -c:v mjpeg -q:v 2 -f mjpeg"},
};

INSTANTIATE_TEST_SUITE_P(Camera, FourEightyOnFourEightySix, ::testing::ValuesIn(kPads),
                         [](const ::testing::TestParamInfo<PadCase>& i) { return std::string(i.param.name); });

// A board whose own code is not 8-bit 4:2:2 (RGB here) takes the camera's
// 4:2:0 as it comes. On the 486-line raster each plane of the 480-line
// sample goes at the picture's place in the raster's plane, black around
// it, and nothing past the sample is read.
struct PassCase {
  const char* name;
  uint32_t fourcc;
  uint32_t center;
  uint32_t boardCode;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PassThroughOnFourEightySix : public CameraTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassThroughOnFourEightySix, PlanesAtTheirPlaceAndBlackAround)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const PassCase& c = GetParam();
  std::string sample = picture(720, 480, "-pix_fmt yuv420p -f rawvideo");
  ASSERT_EQ(sample.size(), 518400u);
  if (c.fourcc == kYV12) sample = swapChroma(sample, 720, 480);
  FakeCamera& cam = camera({{c.fourcc, 720, 480, 1001, 30000}});
  setDword("XJQ\\Internal0", "Compression", 0x4000);
  setDword("XJQ\\Advanced\\VFW", "Center480", c.center);
  CAvDirectShow* b = open(0x1120421Du);
  ASSERT_NE(b, nullptr);
  {
    const auto hold = b->HoldState();
    ASSERT_EQ(b->m_vid.bmi.compression, c.boardCode);
    ASSERT_EQ(abs(b->m_vid.bmi.height), 486);
  }
  record();
  cam.Push(sample);
  DFRAME* f = nextFrame();
  ASSERT_NE(f, nullptr);
  // Y 720 x 486, then two chroma planes of 360 x 243.
  struct Plane {
    uint32_t width, rows, pictureRows, top;
    size_t from; // in the sample
    uint8_t black;
  };
  const uint32_t top = c.center ? 4 : 0;
  const Plane planes[] = {{720, 486, 480, top, 0, 16},
                          {360, 243, 240, top / 2, 345600, 128},
                          {360, 243, 240, top / 2, 345600 + 86400, 128}};
  ASSERT_EQ(f->length, 720u * 486 + 2u * 360 * 243);
  size_t at = 0;
  for (const Plane& p : planes) {
    for (uint32_t row = 0; row < p.rows; ++row) {
      const uint8_t* got = f->data + at + size_t(row) * p.width;
      if (row >= p.top && row < p.top + p.pictureRows) {
        const char* want = sample.data() + p.from + size_t(row - p.top) * p.width;
        ASSERT_EQ(memcmp(got, want, p.width), 0) << "plane at " << at << " row " << row;
      } else {
        for (uint32_t x = 0; x < p.width; ++x) ASSERT_EQ(got[x], p.black) << "plane at " << at << " row " << row;
      }
    }
    at += size_t(p.width) * p.rows;
  }
  avPutRecFrame(&m_h, 1, 1, f);
}

const PassCase kPass[] = {
    {"yu12", kYU12, 0, DS_SUBTYPE_IYUV},
    {"yu12_centred", kYU12, 1, DS_SUBTYPE_IYUV},
    {"yv12_centred", kYV12, 1, DS_SUBTYPE_YV12},
};

INSTANTIATE_TEST_SUITE_P(Camera, PassThroughOnFourEightySix, ::testing::ValuesIn(kPass),
                         [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

TEST_F(CameraTest, PausedBoardMakesNoFramesAndItemsReport)
{
  camera({{kYUYV, 1920, 1080, 1, 25}}, "Studio Cam 4K");
  CAvDirectShow* b = open(0x2380B219u);
  ASSERT_NE(b, nullptr);
  MEDIACMD c;
  mcmdBuildGetItem(&c, 60002);
  avSetMode(&m_h, &c);
  char name[128] = {};
  DevioModeGetText(&c, 0, name, sizeof(name));
  EXPECT_STREQ(name, "Studio Cam 4K");
  mcmdBuildGetItem(&c, 20000);
  c.videoMask = 1;
  EXPECT_EQ(avSetMode(&m_h, &c), 21u); // no sample yet: no signal
  // Samples delivered while paused make no frames.
  initMediaCmd(&c, 1);
  avSetMode(&m_h, &c);
  std::string frame(1920 * 1080 * 2, '\x80');
  b->ProcessSample(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()), 0);
  DFRAME* f = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &f), 0u);
  mcmdBuildGetItem(&c, 20000);
  c.videoMask = 1;
  EXPECT_EQ(avSetMode(&m_h, &c), 1u); // a sample just now
  mcmdBuildSetItem(&c, 420, 1);
  EXPECT_EQ(int32_t(avSetMode(&m_h, &c)), -1); // no property pages here
  EXPECT_EQ(c.value, -1);
}

// Item 731: the record compressions offered by the default record file
// type and raster, and the record compression they leave.
struct RecordChoiceCase {
  uint32_t fileType, w, h, signalFormat, compression;
  uint32_t start, compressionAfter, fileTypeAfter;
};

TEST_F(CameraTest, RecordCompressionChoicesByFileType)
{
  const RecordChoiceCase cases[] = {
      // Tall raster, compression shares a bit: left as it is.
      {8, 1920, 1080, 0x2380B219u, 0x1000000u, 0x01018000u, 0x1000000u, 8},
      // Short raster, no shared bit: the short raster's choice.
      {8, 720, 576, 0x11A04219u, 4u, 0x01000000u, 0x200u, 8},
      {16, 1920, 1080, 0x2380B219u, 0x1000000u, 0x80u, 0x80u, 16},
      {0x40000, 720, 576, 0x11A04219u, 0x800u, 0x300u & 0xEFFE77FFu, 0x200u, 0x40000},
      {0x40000, 1920, 1080, 0x2380B219u, 0x800u, 0x800u, 0x800u, 0x40000},
      {4, 1920, 1080, 0x2380B219u, 0x80u, 0x00008080u & 0xFFFFFCFFu, 0x80u, 4},
      // A file type the table does not know: the first one's choices.
      {3, 1920, 1080, 0x2380B219u, 0x1000000u, 0x21001B00u & 0xFFFFFCFFu, 0x1000000u, 1},
  };
  for (const RecordChoiceCase& k : cases) {
    SCOPED_TRACE(k.fileType);
    CAvDirectShow::s_baseBoard = -1;
    camera({{kYUYV, k.w, k.h, 1, 25}});
    CAvDirectShow* b = open(k.signalFormat);
    ASSERT_NE(b, nullptr);
    b->m_encodeFormat = k.fileType;
    b->m_compressionSetting = k.compression;
    MEDIACMD c;
    mcmdBuildGetItem(&c, 731);
    avSetMode(&m_h, &c);
    // avSetMode keeps only the compressions this installation allows.
    const uint32_t limit = g_devioSettings.limitCompressionType;
    EXPECT_EQ(uint32_t(c.start), k.start & limit);
    EXPECT_EQ(uint32_t(c.value), k.compressionAfter & limit);
    EXPECT_EQ(c.speed, 0x01000000);
    EXPECT_EQ(c.flags & 0x2140u, 0x2140u);
    // The data names the record compression the way signal formats are named.
    char name[64] = {}, want[64] = {};
    DevioModeGetText(&c, 0, name, sizeof(name));
    EXPECT_STREQ(name, DevioSignalFormatName(k.compressionAfter, want, sizeof(want)));
    EXPECT_EQ(b->m_compressionSetting, k.compressionAfter);
    EXPECT_EQ(b->m_encodeFormat, k.fileTypeAfter);
    // A set takes only a compression among the choices.
    mcmdBuildSetItem(&c, 731, 0x4000);
    avSetMode(&m_h, &c);
    EXPECT_EQ(b->m_compressionSetting, k.compressionAfter);
    const uint32_t offered = k.start & (0u - k.start); // its lowest bit
    mcmdBuildSetItem(&c, 731, int32_t(offered));
    avSetMode(&m_h, &c);
    EXPECT_EQ(b->m_compressionSetting, offered);
  }
}

// Item 727: the common answer masked to what a camera can record.
TEST_F(CameraTest, RecordFormatItemMasked)
{
  for (uint32_t tall : {0u, 1u}) {
    SCOPED_TRACE(tall);
    CAvDirectShow::s_baseBoard = -1;
    camera({{kYUYV, tall ? 1920u : 720u, tall ? 1080u : 576u, 1, 25}});
    CAvDirectShow* b = open(tall ? 0x2380B219u : 0x11A04219u);
    ASSERT_NE(b, nullptr);
    MEDIACMD c;
    mcmdBuildGetItem(&c, 727);
    avSetMode(&m_h, &c);
    const uint32_t start = uint32_t(c.start);
    EXPECT_EQ(start & ~0x024E01D7u, 0u);
    EXPECT_EQ(start & (tall ? 0x00020000u : 0x08102010u), 0u);
  }
}

TEST_F(CameraTest, ShortOrCorruptSamplesAreNeverReadPastAndFramesReturn)
{
  camera({{kYU12, 1920, 1080, 1, 25}});
  CAvDirectShow* b = open(0x2380B219u);
  ASSERT_NE(b, nullptr);
  record();
  DFRAMEMEM_STATS before{}, after{};
  DFrameMemGetStats(&before);
  // A quarter of a 4:2:0 picture: dropped, its frame back in the pool, one
  // log line however many come.
  LogCapture log;
  std::vector<uint8_t> shortSample(1920 * 1080 / 4, 0x10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b->ProcessSample(shortSample.data(), uint32_t(shortSample.size()), 0), 0);
  DFrameMemGetStats(&after);
  EXPECT_EQ(after.liveRecords, before.liveRecords);
  EXPECT_EQ(log.count("Capture sample too short (518400 of 3110400 bytes), dropped"), 1u) << log.text();
  DFRAME* f = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &f), 0u);
  // A JPEG the decoder refuses: -1, no frame kept.
  b->m_delivered = 0x47504A4Du;
  std::vector<uint8_t> junk(4096, 0xAB);
  EXPECT_EQ(b->ProcessSample(junk.data(), uint32_t(junk.size()), 0), -1);
  DFrameMemGetStats(&after);
  EXPECT_EQ(after.liveRecords, before.liveRecords);
}

// The same on the 486-line raster for 4:2:0 passed on in its own layout:
// half a picture is dropped with one log line and its frame returned.
TEST_F(CameraTest, ShortPassedOnSampleOnFourEightySixIsDropped)
{
  camera({{kYU12, 720, 480, 1001, 30000}});
  setDword("XJQ\\Internal0", "Compression", 0x4000);
  CAvDirectShow* b = open(0x1120421Du);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->m_vid.bmi.compression, DS_SUBTYPE_IYUV);
  record();
  DFRAMEMEM_STATS before{}, after{};
  DFrameMemGetStats(&before);
  LogCapture log;
  std::vector<uint8_t> half(518400 / 2, 0x10);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(b->ProcessSample(half.data(), uint32_t(half.size()), 0), 0);
  DFrameMemGetStats(&after);
  EXPECT_EQ(after.liveRecords, before.liveRecords);
  EXPECT_EQ(log.count("Capture sample too short (259200 of 518400 bytes), dropped"), 1u) << log.text();
  DFRAME* f = nullptr;
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &f), 0u);
}

// Transport commands stop and run the graph, whose streaming thread takes
// the board's state lock for each sample: commands and items sent while the
// camera streams neither block nor race it, and recording afterwards gives
// ffmpeg's picture.
TEST_F(CameraTest, CommandsWhileStreamingNeitherBlockNorRace)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  FakeCamera& cam = camera({{kYUYV, 1280, 720, 1, 50}});
  CAvDirectShow* b = open(0x22109032u);
  ASSERT_NE(b, nullptr);
  const std::string sample = picture(1280, 720, "-pix_fmt yuyv422 -f rawvideo");
  const std::string want = ffmpegUyvy(sample, "-f rawvideo -pix_fmt yuyv422 -s 1280x720");
  ASSERT_EQ(want.size(), size_t(1280) * 720 * 2);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      if (cam.Pending() < 2) cam.Push(sample);
      std::this_thread::yield();
    }
  });
  const int32_t commands[] = {0, 3, 1, 4, 2, 0, 19, 3};
  for (int round = 0; round < 5; ++round)
    for (int32_t command : commands) {
      MEDIACMD c;
      initMediaCmd(&c, command);
      avSetMode(&m_h, &c);
      mcmdBuildGetItem(&c, 731);
      avSetMode(&m_h, &c);
      mcmdBuildGetItem(&c, 20000);
      c.videoMask = 1;
      avSetMode(&m_h, &c);
    }
  record();
  DFRAME* f = nextFrame();
  feeding = false;
  feeder.join();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->length, uint32_t(want.size()));
  EXPECT_EQ(memcmp(f->data, want.data(), want.size()), 0);
  avPutRecFrame(&m_h, 1, 1, f);
}

TEST_F(CameraTest, DeviceGoneMidCaptureStopsWithALogLine)
{
  LogCapture log;
  FakeCamera& cam = camera({{kYUYV, 1280, 720, 1, 50}});
  CAvDirectShow* b = open(0x22109032u);
  ASSERT_NE(b, nullptr);
  record();
  cam.Push(std::string(1280 * 720 * 2, '\x10'));
  DFRAME* f = nextFrame();
  ASSERT_NE(f, nullptr);
  avPutRecFrame(&m_h, 1, 1, f);
  cam.Unplug();
  ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_deviceGone.load(); }));
  EXPECT_EQ(log.count("Capture device lost (error 19), capture stopped"), 1u);
  // Transport commands after it neither crash nor restart the graph.
  MEDIACMD c;
  initMediaCmd(&c, 0);
  avSetMode(&m_h, &c);
  initMediaCmd(&c, 3);
  avSetMode(&m_h, &c);
  EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &f), 0u);
}

TEST(V4l2Layer, OversizedFrameIsCutToItsBuffer)
{
  FakeCamera cam({{kYUYV, 64, 4, 1, 25}});
  cam.m_bufferBytes = 512; // smaller than the frame the driver claims
  V4l2Device d;
  ASSERT_EQ(d.Open("/dev/video0"), 0);
  EXPECT_EQ(d.Name(), "Fake UVC Camera");
  const auto modes = d.Modes();
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].intervalDen, 25u);
  ASSERT_EQ(d.SetFormat(kYUYV, 64, 4), 0);
  EXPECT_EQ(d.SetFormat(kUYVY, 64, 4), EINVAL); // a format the device changes is refused
  ASSERT_EQ(d.Start(2), 0);
  cam.Push(std::string(64 * 4 * 2, 'x'));
  uint32_t seen = 0;
  ASSERT_EQ(d.Next(5000, [&](const uint8_t*, uint32_t n, double) { seen = n; }), 1);
  EXPECT_EQ(seen, 512u);
  cam.Unplug();
  EXPECT_EQ(d.Next(5000, nullptr), -ENODEV);
}

} // namespace
