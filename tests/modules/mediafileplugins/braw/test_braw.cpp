// Camera RAW clips through the host over the stand-in kit: pictures come
// out as 'RG48' equal to ffmpeg's bgr48le of the kit's rgb48le frames,
// 24-bit 4-channel sound as the first two channels in 32 bits (sox's
// samples), rates and start timecodes as the clip gives them; the camera's
// settings reach the QC parameter list as its camera keys.
#include <math.h>
#include <unistd.h>

#include "fakesdk/fakebraw.h"
#include "plugin_test_util.h"
#include "qmetaconform.h"
#include "qparam.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;
constexpr uint32_t kAudio = MF_READ_AUDIO;

struct Clip {
  uint32_t w = 64, h = 36, frames = 1;
  float fps = 25;
  bool drop = false;
  const char* timecode = "01:00:00:00";
  uint32_t channels = 0, bits = 24, rate = 48000, samples = 0;
  std::vector<std::pair<std::string, std::string>> meta;
  std::vector<uint8_t> pictures, sound;
};

bool writeClip(const std::string& path, const Clip& c)
{
  fakebraw::Header h{};
  memcpy(h.magic, "FAKEBRAW", 8);
  h.width = c.w;
  h.height = c.h;
  h.frames = c.frames;
  h.fps = c.fps;
  h.dropFrame = c.drop;
  snprintf(h.timecode, sizeof h.timecode, "%s", c.timecode);
  h.channels = c.channels;
  h.bits = c.bits;
  h.rate = c.rate;
  h.samples = c.samples;
  h.metaCount = uint32_t(c.meta.size());
  std::vector<uint8_t> f(reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof h);
  for (const auto& m : c.meta)
    for (const std::string& s : {m.first, m.second}) {
      uint16_t n = uint16_t(s.size());
      f.insert(f.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 2);
      f.insert(f.end(), s.begin(), s.end());
    }
  std::vector<uint8_t> pics = c.pictures;
  pics.resize(size_t(c.w) * c.h * 6 * c.frames, 0);
  f.insert(f.end(), pics.begin(), pics.end());
  f.insert(f.end(), c.sound.begin(), c.sound.end());
  return pt::writeFile(path, f.data(), f.size());
}

bool haveSox() { return pt::run("sox --version >/dev/null") == 0; }

} // namespace

TEST(CameraRaw, PicturesAndSoundThroughTheHost)
{
  if (!pt::haveFfmpeg() || !haveSox()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  pt::TempDir dir;
  Clip c;
  c.w = 320;
  c.h = 180;
  c.frames = 3;
  c.channels = 4;
  c.samples = 1920 * 3;
  const std::string src = "ffmpeg -v error -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 3 -f rawvideo ";
  ASSERT_EQ(pt::run(src + "-pix_fmt rgb48le -", &c.pictures), 0);
  std::vector<uint8_t> want;
  ASSERT_EQ(pt::run(src + "-pix_fmt bgr48le -", &want), 0);
  const size_t image = size_t(c.w) * c.h * 6;
  ASSERT_EQ(c.pictures.size(), image * c.frames);
  ASSERT_EQ(want.size(), c.pictures.size());
  ASSERT_EQ(pt::run("sox -D -n -r 48000 -c 4 -b 24 -e signed-integer -t raw - synth 5760s sine 440 sine 550 sine 660 "
                    "sine 770",
                    &c.sound),
            0);
  ASSERT_EQ(c.sound.size(), size_t(c.samples) * 4 * 3);
  std::string path = dir.file("clip.braw");
  ASSERT_TRUE(writeClip(path, c));

  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v{};
  XJQAUDIO a{};
  mfGetFileInfo(&h, 3, nullptr, &v, &a, nullptr);
  EXPECT_EQ(v.bmi.compression, 0x52473438u);
  EXPECT_EQ(v.bmi.bitCount, 48);
  EXPECT_EQ(v.bmi.width, 320);
  EXPECT_EQ(v.rate, 25u);
  EXPECT_EQ(v.scale, 1u);
  EXPECT_EQ(v.length, 3u);
  EXPECT_EQ(a.wfx.channels, 2u);
  EXPECT_EQ(a.wfx.bitsPerSample, 32u);
  EXPECT_EQ(a.wfx.blockAlign, 8u);
  pt::Frame f{uint32_t(image)};
  for (uint32_t k = 0; k < c.frames; ++k) {
    const uint32_t i = c.frames - 1 - k;
    f->positionFlags = 0;
    ASSERT_EQ(mfReadFrame(&h, i, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << i;
    ASSERT_EQ(f->length, image);
    EXPECT_TRUE(memcmp(f->data, &want[image * i], image) == 0) << "frame " << i;
    EXPECT_EQ(f->tc1, 90000u + i) << "01:00:00:00 at 25 frames a second";
    EXPECT_EQ(f->positionFlags, i == 0 ? DFRAME_POS_FIRST : i == c.frames - 1 ? DFRAME_POS_LAST : 0u);
  }
  EXPECT_NE(mfReadFrame(&h, c.frames, 1, 1, kVideo, f.get(), nullptr), 0u);
  // Sound: the first two of the four channels, each 24-bit sample in the
  // top of 32 bits.
  for (uint32_t start : {0u, 500u, 5000u}) {
    const uint32_t n = std::min<uint32_t>(1000, c.samples - start);
    ASSERT_EQ(mfReadFrame(&h, start, n, 3, kAudio, f.get(), nullptr), 0u) << "sample " << start;
    ASSERT_EQ(f->length, n * 8);
    bool same = true;
    for (uint32_t s = 0; s < n && same; ++s)
      for (uint32_t ch = 0; ch < 2; ++ch) {
        const uint8_t* in = &c.sound[(size_t(start + s) * 4 + ch) * 3];
        const uint8_t* out = f->data + (size_t(s) * 2 + ch) * 4;
        same = same && out[0] == 0 && out[1] == in[0] && out[2] == in[1] && out[3] == in[2];
      }
    EXPECT_TRUE(same) << "sample " << start;
  }
  EXPECT_NE(mfReadFrame(&h, c.samples, 10, 3, kAudio, f.get(), nullptr), 0u) << "past the end";
  EXPECT_NE(mfReadFrame(&h, 0, 10, 0xC, kAudio, f.get(), nullptr), 0u) << "only the first pair is handed out";
  pt::Frame name{256};
  EXPECT_NE(mfReadFrame(&h, 0, 1, 1, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, name.get(), nullptr), 0u)
    << "no side file";
  mfClose(&h);
}

TEST(CameraRaw, RatesTimecodesAndFailedDecodes)
{
  pt::TempDir dir;
  struct Case {
    float fps;
    bool drop;
    uint32_t rate, scale;
    const char* timecode;
    uint32_t tc1;  // start timecode as frames
  } cases[] = {
    {23.976f, false, 24000, 1001, "00:00:01:00", 24},
    {25.0f, false, 25, 1, "00:00:02:00", 50},
    {47.952f, false, 4795, 100, "00:00:00:10", 10},
    {59.94f, true, 60000, 1001, "00:00:01:00", 60},  // the 59.94 type counts every frame
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fps);
    Clip c;
    c.fps = k.fps;
    c.drop = k.drop;
    c.timecode = k.timecode;
    c.frames = 2;
    c.meta = {{"fail_frame", "1"}};
    std::string path = dir.file("rate" + std::to_string(int(k.fps * 1000)) + ".braw");
    ASSERT_TRUE(writeClip(path, c));
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, nullptr);
    XJQVIDEO v{};
    mfGetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr);
    EXPECT_EQ(v.rate, k.rate);
    EXPECT_EQ(v.scale, k.scale);
    pt::Frame f{64 * 36 * 6};
    ASSERT_EQ(mfReadFrame(&h, 0, 1, 1, kVideo, f.get(), nullptr), 0u);
    EXPECT_EQ(f->tc1, k.tc1);
    // A decode the kit fails fails the read: no earlier picture instead.
    EXPECT_NE(mfReadFrame(&h, 1, 1, 1, kVideo, f.get(), nullptr), 0u);
    EXPECT_EQ(f->length, 0u);
    ASSERT_EQ(mfReadFrame(&h, 0, 1, 1, kVideo, f.get(), nullptr), 0u) << "the next read works again";
    mfClose(&h);
  }
  // A create is refused; a clip the kit cannot open fails the open.
  EXPECT_EQ(mfOpen(dir.file("new.braw").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0,
                   216),
            nullptr);
  ASSERT_TRUE(pt::writeFile(dir.file("bad.braw"), "not a clip"));
  EXPECT_EQ(mfOpen(dir.file("bad.braw").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0),
            nullptr);
}

TEST(CameraRaw, CameraSettingsReachTheQcParameterList)
{
  pt::TempDir dir;
  Clip c;
  c.meta = {{"manufacturer", "Blackmagic Design"}, {"reel_name", "A001"},     {"take", "3"},
            {"white_balance_kelvin", "5600"},      {"exposure", "2"},         {"shutter_value", "180"},
            {"tone_curve_contrast", "1.25"},       {"tone_curve_saturation", "0.9"}};
  std::string path = dir.file("camera.braw");
  ASSERT_TRUE(writeClip(path, c));
  QMetaConform mc;
  QParamList list = mc.checkFile(QString::fromStdString(path));
  ASSERT_FALSE(list.isEmpty());
  EXPECT_EQ(getParam(list, "meta-manufacturer").value.toString(), "Blackmagic Design");
  EXPECT_EQ(getParam(list, "meta-reel").value.toString(), "A001");
  EXPECT_EQ(getParam(list, "meta-take").value.toString(), "3");
  EXPECT_EQ(getParam(list, "meta-white-balance").value.toInt(), 5600);
  EXPECT_EQ(getParam(list, "meta-exposure").value.toInt(), 2);
  EXPECT_EQ(getParam(list, "meta-shuttle-angle").value.toInt(), 180);
  EXPECT_NEAR(getParam(list, "meta-contrast").value.toDouble(), 1.25, 1e-6);
  EXPECT_NEAR(getParam(list, "meta-chroma").value.toDouble(), 0.9, 1e-6);
  EXPECT_TRUE(hasParam(list, "meta-curve-type"));
  EXPECT_FALSE(hasParam(list, "meta-black-level")) << "levels the camera did not give";
  EXPECT_FALSE(hasParam(list, "meta-hue"));
  // Camera keys follow the system keys.
  EXPECT_GT(indexOfParam(list, "meta-curve-type"), indexOfParam(list, "system-file-type-integer"));

  // A clip without camera settings gives no camera keys.
  Clip plain;
  plain.meta = {{"manufacturer", "Blackmagic Design"}};
  std::string p2 = dir.file("plain.braw");
  ASSERT_TRUE(writeClip(p2, plain));
  QParamList l2 = mc.checkFile(QString::fromStdString(p2));
  ASSERT_FALSE(l2.isEmpty());
  EXPECT_FALSE(hasParam(l2, "meta-curve-type"));
}

// Run only by OpeningWithoutTheKitFailsClearly, from a program folder
// without the kit.
TEST(CameraRaw, DISABLED_OpenWithoutTheKit)
{
  const char* path = getenv("LUMRIX_BRAW_CLIP");
  ASSERT_NE(path, nullptr);
  MFHANDLE h = mfOpen(path, KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
}

TEST(CameraRaw, OpeningWithoutTheKitFailsClearly)
{
  pt::TempDir dir;
  Clip c;
  const std::string clip = dir.file("clip.braw");
  ASSERT_TRUE(writeClip(clip, c));
  {
    // Beside this program the kit is found.
    MFHANDLE h = mfOpen(clip.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, nullptr);
    mfClose(&h);
  }
  // The same program in a folder of its own (a hard link, or a copy).
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  const std::string alone = dir.file("test_braw");
  if (link(exe, alone.c_str()) != 0) {
    ASSERT_EQ(pt::run("cp '" + std::string(exe) + "' '" + alone + "'"), 0);
  }
  std::vector<uint8_t> out;
  // Its log lines on standard error come along with its output.
  const int rc = pt::run("(LUMRIX_BRAW_CLIP='" + clip + "' '" + alone +
                           "' --gtest_filter=CameraRaw.DISABLED_OpenWithoutTheKit --gtest_also_run_disabled_tests 2>&1)",
                         &out);
  const std::string text(out.begin(), out.end());
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("Unable to make braw factory"), std::string::npos) << text;
}
