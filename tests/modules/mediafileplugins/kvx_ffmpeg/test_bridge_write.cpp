// Files the FFmpeg bridge writes, through the copy tool: what ffprobe and
// ffmpeg find in them, and layouts the writer cannot take refused.
#include "bridge_util.h"

namespace {

std::string tools()
{
  const char* t = getenv("LUMRIX_TOOLS");
  return t ? t : ".";
}

std::string probe(const std::string& path, const std::string& entries, const std::string& select = "")
{
  std::string out = pt::runText("ffprobe -v error " + select + " -show_entries " + entries + " -of csv=p=0 " + bt::q(path));
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// PCM in Matroska: the file lasts as long as its source (its packets' times
// in the container's milliseconds), and holds the source's samples.
TEST(BridgeWriter, PcmInMatroskaKeepsTheSourcesDuration)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string src = bt::fixture("pcm_src.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=2 "
                                                      "-f lavfi -i 'sine=f=440:r=48000:d=2' -ac 2 -c:v ffv1 "
                                                      "-pix_fmt yuv422p -c:a pcm_s16le");
  ASSERT_FALSE(src.empty());
  const std::string dst = bt::fixtureDir().file("pcm_copy.mkv");
  ASSERT_EQ(pt::run(tools() + "/mfcopy -v FFV1 " + bt::q(src) + " " + bt::q(dst) + " 187"), 0);
  EXPECT_EQ(probe(dst, "stream=codec_name", "-select_streams a"), "pcm_s16le");
  const double d = atof(probe(dst, "format=duration").c_str());
  EXPECT_NEAR(d, 2.0, 0.05) << "the copy lasts " << d << " s";
  const double ad = atof(probe(dst, "packet=pts_time", "-select_streams a -read_intervals 99%").c_str());
  EXPECT_LT(ad, 2.0) << "the last sound packet starts at " << ad << " s";
  int c1 = 0, c2 = 0;
  const auto a = bt::decodeSound(src, &c1), b = bt::decodeSound(dst, &c2);
  EXPECT_EQ(c2, c1);
  ASSERT_GE(b.size(), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "the samples differ";
}

// Pictures in a layout the writer does not take (32-bit RGB from the
// bridge, v210 and H.264 frames from the QuickTime plug-in) are refused:
// the tool says so and exits non-zero. The layouts it takes copy exactly:
// 10-bit 4:2:2 from the bridge (012v), also when the tool names the codec
// in the record.
TEST(BridgeWriter, UnknownPictureLayoutsAreRefusedKnownOnesCopied)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* args;
  } refused[] = {
    {"rgb.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v png"},
    {"h264.mov", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v libx264 -pix_fmt yuv420p"},
    {"v210.mov", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v v210"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string src = bt::fixture(c.name, c.args);
    ASSERT_FALSE(src.empty());
    const std::string dst = bt::fixtureDir().file(std::string("refused_") + c.name + ".mkv");
    std::vector<uint8_t> err;
    const int r = pt::run("sh -c " + bt::q(tools() + "/mfcopy " + src + " " + dst + " 187 2>&1"), &err);
    const std::string text(err.begin(), err.end());
    EXPECT_NE(r, 0) << text;
    EXPECT_NE(text.find("cannot be written"), std::string::npos) << text;
    EXPECT_NE(text.find("refuses the format"), std::string::npos) << text;
  }
  const struct {
    const char* name;
    const char* args;
    const char* option;  // of the copy tool
  } copied[] = {
    {"deep.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v ffv1 -pix_fmt yuv422p10le", ""},
    {"deep_ffv1.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v ffv1 -pix_fmt yuv422p10le", "-v FFV1"},
  };
  for (const auto& c : copied) {
    SCOPED_TRACE(c.name);
    const std::string src = bt::fixture(c.name, c.args);
    ASSERT_FALSE(src.empty());
    const std::string dst = bt::fixtureDir().file(std::string("copy_") + c.name + ".mkv");
    ASSERT_EQ(pt::run(tools() + "/mfcopy " + c.option + " " + bt::q(src) + " " + bt::q(dst) + " 187"), 0);
    // Both as ffmpeg's v210 (its codes kept within 4..1019, as 012v's).
    std::vector<uint8_t> a, b;
    pt::run("ffmpeg -v error -i " + bt::q(src) + " -c:v v210 -f rawvideo -", &a);
    pt::run("ffmpeg -v error -i " + bt::q(dst) + " -c:v v210 -f rawvideo -", &b);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the 10-bit copy differs";
  }
}

// A six-channel source copied whole (all channels at once): every channel
// reaches the copy, sample for sample; a read of the mask of every channel
// gives all six interleaved.
TEST(BridgeWriter, WholeFileCopyOfAMultichannelSourceKeepsEveryChannel)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string src = bt::fixture(
      "six.mka", "-f lavfi -i 'aevalsrc=0.5*sin(200*2*PI*t)|0.4*sin(300*2*PI*t)|0.3*sin(400*2*PI*t)|"
                 "0.2*sin(500*2*PI*t)|0.1*sin(600*2*PI*t)|0.6*sin(700*2*PI*t):s=48000:d=1' -c:a flac");
  ASSERT_FALSE(src.empty());
  int channels = 0;
  const auto want = bt::decodeSound(src, &channels);
  ASSERT_EQ(channels, 6);
  {
    bt::Source s(src, 187);
    ASSERT_NE(s.h, nullptr);
    ASSERT_EQ(s.audioMask, 0x3Fu);
    std::vector<int16_t> got;
    ASSERT_TRUE(s.sound(1000, 4000, &got, 0x3F, 6));
    ASSERT_EQ(got.size(), size_t(4000) * 6);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 1000 * 6)) << "all six channels interleaved";
    // One pair alone still comes as a pair.
    ASSERT_TRUE(s.sound(1000, 4000, &got, 0x0C));
    ASSERT_EQ(got.size(), size_t(4000) * 2);
    EXPECT_EQ(got[0], want[1000 * 6 + 2]);
    EXPECT_EQ(got[1], want[1000 * 6 + 3]);
  }
  const std::string dst = bt::fixtureDir().file("six_copy.wav");
  ASSERT_EQ(pt::run(tools() + "/mfcopy " + bt::q(src) + " " + bt::q(dst) + " 117"), 0);
  int copied = 0;
  const auto got = bt::decodeSound(dst, &copied);
  EXPECT_EQ(copied, 6);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the copy's samples differ";
}

// Pictures described as "UYVY" (the bytes of 2vuy, as some readers name
// them) are taken; a compressed layout handed to the host is refused at
// once.
TEST(BridgeWriter, UyvyRecordsAreTwoVuyCompressedOnesRefused)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  std::vector<uint8_t> pictures;
  ASSERT_EQ(pt::run("ffmpeg -v error -f lavfi -i testsrc2=s=320x240:r=25:d=0.2 -f rawvideo -pix_fmt uyvy422 -", &pictures), 0);
  const uint32_t image = 320 * 240 * 2;
  ASSERT_EQ(pictures.size(), size_t(image) * 5);
  for (const uint32_t layout : {XJQ_FCC('U', 'Y', 'V', 'Y'), XJQ_FCC('a', 'v', 'c', '1')}) {
    const bool taken = layout == XJQ_FCC('U', 'Y', 'V', 'Y');
    SCOPED_TRACE(taken ? "UYVY" : "avc1");
    const std::string dst = bt::fixtureDir().file(taken ? "uyvy.mkv" : "avc1.mkv");
    MFHANDLE h = mfOpen(dst.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 187);
    ASSERT_NE(h, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 320;
    vid.bmi.height = 240;
    vid.bmi.bitCount = 16;
    vid.bmi.compression = layout;
    vid.bmi.sizeImage = image;
    vid.bytesPerLine = 640;
    vid.fccHandler = XJQ_FCC('F', 'F', 'V', '1');
    vid.rate = 25;
    vid.scale = 1;
    sys.rate = 25;
    sys.scale = 1;
    const uint32_t r = mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
    if (!taken) {
      EXPECT_NE(r, 0u);
      mfClose(&h);
      continue;
    }
    ASSERT_EQ(r, 0u);
    for (uint32_t n = 0; n < 5; ++n) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = &pictures[size_t(n) * image];
      rec.length = rec.capacity = image;
      ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << "picture " << n;
    }
    EXPECT_EQ(mfClose(&h), 0u);
    std::vector<uint8_t> back;
    pt::run("ffmpeg -v error -i " + bt::q(dst) + " -f rawvideo -pix_fmt uyvy422 -", &back);
    ASSERT_EQ(back.size(), pictures.size());
    EXPECT_GT(pt::psnr(back.data(), pictures.data(), back.size()), 50.0);
  }
}

} // namespace
