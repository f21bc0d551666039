// A stereo redirector (.kv3d) pairing two ffmpeg clips, opened through the
// engine's interface and shown by the display board on its memory renderer:
// the composed picture, read back through the thumbnail item, against
// ffmpeg's own composition of the two clips.
#include <QGuiApplication>

#include <stdio.h>

#include "engineenv.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "picturetest.h"

namespace {

using namespace picturetest;

constexpr int kW = 320, kH = 240, kFrames = 12;

QGuiApplication* gui()
{
  static int argc = 1;
  static char name[] = "test_vga_stereo";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}

bool writeText(const std::string& path, const std::string& text)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

std::string redirector(const std::string& dir, const std::string& left, const std::string& right)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stereo>\n  <File0>\n    <Dir>" + dir + "</Dir>\n    <Name>" +
         left + "</Name>\n    <Offset>0</Offset>\n  </File0>\n  <File1>\n    <Dir>" + dir + "</Dir>\n    <Name>" + right +
         "</Name>\n    <Offset>0</Offset>\n  </File1>\n</Stereo>\n";
}

// The eyes, each made once: two different pictures, so a mode that takes the
// wrong eye is seen.
struct Clip {
  const char* name;
  const char* source;
  const char* codec;
};
const Clip kLeft = {"left.y4m", "testsrc2", "-pix_fmt yuv422p"};
const Clip kRight = {"right.y4m", "testsrc", "-pix_fmt yuv422p"};
const Clip kLeftV210 = {"left_v210.mov", "testsrc2", "-c:v v210"};
const Clip kRightV210 = {"right_v210.mov", "testsrc", "-c:v v210"};

// ffmpeg's composition of frame n of both eyes: each eye as BGRA (BT.601 at
// this size), then `mix` of the two (a filter graph over [a] and [b]).
std::vector<uint8_t> ffmpegPair(const std::string& left, const std::string& right, int n, const std::string& mix)
{
  const std::string eye = "select=eq(n\\," + std::to_string(n) +
                          "),format=yuv422p,scale=in_color_matrix=bt601:flags=neighbor+accurate_rnd+full_chroma_int,"
                          "format=bgra";
  const std::string cmd = "ffmpeg -v error -i '" + left + "' -i '" + right + "' -filter_complex \"[0:v]" + eye +
                          "[a];[1:v]" + eye + "[b];" + mix + ",format=bgra\" -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string out = run(cmd);
  if (out.size() != (size_t)kW * kH * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

class StereoDisplay : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!haveTool("ffmpeg")) return;
    s_dir = new std::string(pe_env::freshConfig("vga-stereo"));
    for (const Clip* c : {&kLeft, &kRight, &kLeftV210, &kRightV210}) {
      const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i ") + c->source + "=size=" +
                              std::to_string(kW) + "x" + std::to_string(kH) + ":rate=25 -frames:v " +
                              std::to_string(kFrames) + " " + c->codec + " '" + *s_dir + "/" + c->name + "'";
      if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    }
  }
  static void TearDownTestSuite()
  {
    if (s_dir && !pe_env::removeConfig(*s_dir)) ADD_FAILURE() << "could not remove " << *s_dir;
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    PICTURE_NEED_FFMPEG();
    ASSERT_NE(s_dir, nullptr);
    ASSERT_NE(gui(), nullptr);
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    m_engine = nullptr;
  }

  std::string path(const Clip& c) const { return *s_dir + "/" + c.name; }

  void openPair(const Clip& left, const Clip& right, const std::string& name)
  {
    const std::string kv3d = *s_dir + "/" + name;
    ASSERT_TRUE(writeText(kv3d, redirector(*s_dir, left.name, right.name)));
    ASSERT_EQ(KVPreview_Open(widen(kv3d).c_str(), nullptr, 1, 0, &m_engine), 0);
    ASSERT_NE(m_engine, nullptr);
    ASSERT_EQ(KVPreview_Duration(m_engine), kFrames);
    setItem(306, 0); // no superimposed text over the picture compared
    int32_t frame = -1;
    thumbnail(m_engine, kW, kH, &frame);
    if (!waitFor([&] { return !thumbnail(m_engine, kW, kH, &frame).empty(); }, 1000)) KVPreview_Refresh(m_engine);
  }
  int32_t setItem(int32_t item, int32_t value)
  {
    MEDIACMD c;
    initMediaCmd(&c, MCMD_SET_ITEM);
    c.item = item;
    c.value = value;
    c.flags = 0x10040;
    KVPreview_SetMode(m_engine, &c);
    return c.value;
  }
  int32_t getItem(int32_t item)
  {
    MEDIACMD c;
    initMediaCmd(&c, MCMD_GET_ITEM);
    c.item = item;
    KVPreview_SetMode(m_engine, &c);
    return c.value;
  }

  // Waits until the board shows frame n as `want`; fails with the best seen.
  void expectShown(int n, const std::vector<uint8_t>& want, double minPsnr, const std::string& what)
  {
    SCOPED_TRACE(what + ", frame " + std::to_string(n));
    ASSERT_FALSE(want.empty()) << "ffmpeg gave no reference";
    std::vector<uint8_t> got;
    int32_t frame = -1;
    double q = 0;
    waitFor(
        [&] {
          int32_t number = frame;
          std::vector<uint8_t> p = thumbnail(m_engine, kW, kH, &number);
          if (p.empty()) return false;
          got.swap(p);
          frame = number;
          q = frame == n ? psnr(got, want) : 0.0;
          return q >= minPsnr;
        },
        20000);
    EXPECT_EQ(frame, n) << "the board never showed the frame";
    EXPECT_GE(q, minPsnr);
    if (q < minPsnr && getenv("PICTURE_KEEP")) {
      const std::string base = std::string(getenv("PICTURE_KEEP")) + "/stereo-" + what + "-" + std::to_string(n);
      savePpm(base + "-got.ppm", got, kW, kH);
      savePpm(base + "-want.ppm", want, kW, kH);
    }
  }

  static std::string* s_dir;
  KVPREVIEW m_engine = nullptr;
};

std::string* StereoDisplay::s_dir = nullptr;

// The modes a user picks in the compare panel, each against ffmpeg's filter
// graph of the same composition (over [a] the left eye and [b] the right).
struct ModeCase {
  const char* name;
  int32_t mode;
  const char* graph;
  double minPsnr;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const ModeCase kModes[] = {
    {"left_eye_only", 0x1, "[b]nullsink;[a]null", 40.0},
    {"right_eye_only", 0x2, "[a]nullsink;[b]null", 40.0},
    {"side_by_side", 0x400, "[a]scale=160:240:flags=area[l];[b]scale=160:240:flags=area[r];[l][r]hstack", 30.0},
    {"over_under", 0x200, "[a]scale=320:120:flags=area[l];[b]scale=320:120:flags=area[r];[l][r]vstack", 30.0},
    {"side_by_side_full", 0x100000, "[a]crop=160:240:80:0[l];[b]crop=160:240:80:0[r];[l][r]hstack", 40.0},
    {"dissolve_with_mix", 0x8000, "[a]format=gbrp[x];[b]format=gbrp[y];[x][y]blend=all_expr='(A+B+1)/2'", 40.0},
    {"difference", 0x100, "[a]format=gbrp[x];[b]format=gbrp[y];[x][y]blend=all_mode=difference", 40.0},
};

class StereoModes : public StereoDisplay, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StereoModes, ThePairIsShownAsFfmpegComposesIt)
{
  const ModeCase& c = GetParam();
  openPair(kLeft, kRight, std::string(c.name) + ".kv3d");
  ASSERT_EQ(setItem(64256, c.mode), c.mode);
  ASSERT_EQ(getItem(64256), c.mode);
  setItem(64258, 0x8000); // mix: half of each
  setItem(64259, 0);       // difference times 1
  for (int n : {0, 7}) {
    KVPreview_Seek(m_engine, n);
    expectShown(n, ffmpegPair(path(kLeft), path(kRight), n, c.graph), c.minPsnr, c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StereoModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// A pair of 10-bit MOV clips (the QuickTime reader's own spelling of v210)
// opens as one stereo stream and is shown.
TEST_F(StereoDisplay, TenBitMovPairIsShownSideBySide)
{
  openPair(kLeftV210, kRightV210, "v210.kv3d");
  ASSERT_EQ(setItem(64256, 0x400), 0x400);
  KVPreview_Seek(m_engine, 3);
  expectShown(3,
              ffmpegPair(path(kLeftV210), path(kRightV210), 3,
                         "[a]scale=160:240:flags=area[l];[b]scale=160:240:flags=area[r];[l][r]hstack"),
              30.0, "v210_side_by_side");
}

} // namespace
