// Stereo pairs (.kv3d) of two ffmpeg clips opened through the engine and
// shown by the display board on its memory renderer: the shared fixture.
#ifndef LUMRIX_TESTS_STEREOTEST_H
#define LUMRIX_TESTS_STEREOTEST_H

#include <QGuiApplication>

#include <stdio.h>

#include "engineenv.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "picturetest.h"

namespace stereotest {

using namespace picturetest;

constexpr int kW = 320, kH = 240, kFrames = 12;

inline QGuiApplication* gui()
{
  // QGuiApplication keeps a reference to argc and uses argv for its whole life, so both must be
  // static. The platform variable has to be set before the constructor reads it.
  static int argc = 1;
  static char name[] = "test_vga_stereo";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}

inline bool writeText(const std::string& path, const std::string& text)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts because buffered data may fail to reach the disk only then.
  return fclose(f) == 0 && ok;
}

inline std::string redirector(const std::string& dir, const std::string& left, const std::string& right)
{
  // The directory and names go into the XML unescaped, so they must not contain characters such as
  // & or <.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stereo>\n  <File0>\n    <Dir>" + dir + "</Dir>\n    <Name>" +
         left + "</Name>\n    <Offset>0</Offset>\n  </File0>\n  <File1>\n    <Dir>" + dir + "</Dir>\n    <Name>" + right +
         "</Name>\n    <Offset>0</Offset>\n  </File1>\n</Stereo>\n";
}

// The eyes, each made once: two different pictures, so a mode that takes the
// wrong eye is seen.
struct Clip {
  const char* name;
  const char* source;
  // Pasted unquoted into the shell command, so one string can carry several ffmpeg options.
  const char* codec;
};
inline const Clip kLeft = {"left.y4m", "testsrc2", "-pix_fmt yuv422p"};
inline const Clip kRight = {"right.y4m", "testsrc", "-pix_fmt yuv422p"};
inline const Clip kLeftV210 = {"left_v210.mov", "testsrc2", "-c:v v210"};
inline const Clip kRightV210 = {"right_v210.mov", "testsrc", "-c:v v210"};

// ffmpeg's composition of frame n of both eyes: each eye as BGRA (BT.601 at
// this size), then `mix` of the two (a filter graph over [a] and [b]).
inline std::vector<uint8_t> ffmpegPair(const std::string& left, const std::string& right, int n, const std::string& mix)
{
  // The comma inside eq() is escaped because a bare one would end the filter in ffmpeg's graph
  // syntax.
  const std::string eye = "select=eq(n\\," + std::to_string(n) +
                          "),format=yuv422p,scale=in_color_matrix=bt601:flags=neighbor+accurate_rnd+full_chroma_int,"
                          "format=bgra";
  const std::string cmd = "ffmpeg -v error -i '" + left + "' -i '" + right + "' -filter_complex \"[0:v]" + eye +
                          "[a];[1:v]" + eye + "[b];" + mix + ",format=bgra\" -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string out = run(cmd);
  // One frame is 320 * 240 * 4 = 307200 bytes. Any other size, such as no output after an ffmpeg
  // error, yields an empty vector, which expectShown reports as a missing reference.
  if (out.size() != (size_t)kW * kH * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

class StereoDisplay : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    // Without ffmpeg s_dir stays null, which TearDownTestSuite allows for.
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
    // A failed ASSERT in openFile or here returns only from that helper; the calling test runs on
    // unless it checks for fatal failures itself.
    openFile(kv3d);
  }
  // Any clip of kFrames frames, shown first without texts.
  void openFile(const std::string& file)
  {
    ASSERT_EQ(KVPreview_Open(widen(file).c_str(), nullptr, 1, 0, &m_engine), 0);
    ASSERT_NE(m_engine, nullptr);
    // Clips of another length are refused, so a new clip must be made with kFrames frames.
    ASSERT_EQ(KVPreview_Duration(m_engine), kFrames);
    setItem(306, 0); // no superimposed text over the picture compared
    int32_t frame = -1;
    thumbnail(m_engine, kW, kH, &frame);
    // If no picture arrives in the waiting time, one refresh is requested and the method returns
    // without failing; expectShown does the real waiting.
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
    // Returns the value as the engine left it in the command, which may differ from the one passed
    // in.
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
          // The number goes into a copy first, so frame and got change together and an empty
          // thumbnail leaves the last good pair in place.
          int32_t number = frame;
          std::vector<uint8_t> p = thumbnail(m_engine, kW, kH, &number);
          if (p.empty()) return false;
          got.swap(p);
          frame = number;
          // A picture of another frame scores 0, so for a positive minPsnr the wait cannot end on
          // it, however alike the two look.
          q = frame == n ? psnr(got, want) : 0.0;
          return q >= minPsnr;
        },
        20000);
    EXPECT_EQ(frame, n) << "the board never showed the frame";
    EXPECT_GE(q, minPsnr);
    // PICTURE_KEEP names a directory for the last picture seen and the reference, written only
    // when the quality was too low.
    if (q < minPsnr && getenv("PICTURE_KEEP")) {
      const std::string base = std::string(getenv("PICTURE_KEEP")) + "/stereo-" + what + "-" + std::to_string(n);
      savePpm(base + "-got.ppm", got, kW, kH);
      savePpm(base + "-want.ppm", want, kW, kH);
    }
  }

  static inline std::string* s_dir = nullptr;
  KVPREVIEW m_engine = nullptr;
};

} // namespace stereotest

#endif
