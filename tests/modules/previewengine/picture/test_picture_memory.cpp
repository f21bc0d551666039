// What the display board shows for clips played through the engine's
// interface, on its memory renderer: the picture read back through the
// thumbnail item against ffmpeg's decode of the same frame, after an open,
// seeks and steps.
#include <QGuiApplication>

#include "kvconfigkeys.h"
#include "kvutil.h"
#include "picturetest.h"

namespace {

using namespace picturetest;

QGuiApplication* gui()
{
  static int argc = 1;
  static char name[] = "test_picture";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Kept to the end of the process (Qt 5's offscreen screen outlives it).
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}

struct Clip {
  const char* name;
  const char* make;   // ffmpeg arguments between the source and the file
  const char* rate;
  int w, h;
  const char* matrix; // the board's Y'CbCr matrix for this size
  double minPsnr;
};

const Clip kClips[] = {
    {"sd.y4m", "-pix_fmt yuv422p", "25", 320, 240, "bt601", 40.0},
    {"hd.y4m", "-pix_fmt yuv420p", "30000/1001", 1280, 720, "bt709", 40.0},
};

class PictureMemory : public ::testing::TestWithParam<Clip> {
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/pe-picture-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    setenv("LUMRIX_CONFIG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    ASSERT_NE(gui(), nullptr);
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    kvCFGClose(KV_CFG_SHARED, 0);
    const std::string cmd = "rm -rf '" + m_dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << m_dir;
  }

  std::string make(const Clip& c, int frames)
  {
    const std::string path = m_dir + "/" + c.name;
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + std::to_string(c.w) + "x" +
                            std::to_string(c.h) + ":rate=" + c.rate + " -frames:v " + std::to_string(frames) + " " +
                            c.make + " '" + path + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return path;
  }

  // Waits for the thumbnail of frame n and compares it with ffmpeg's.
  void expectShown(const Clip& c, const std::string& path, int n)
  {
    SCOPED_TRACE("frame " + std::to_string(n));
    std::vector<uint8_t> got;
    int32_t frame = -1;
    waitFor([&] {
      got = thumbnail(m_engine, c.w, c.h, &frame);
      return frame == n && !got.empty();
    });
    ASSERT_EQ(frame, n) << "the board never showed the frame";
    ASSERT_FALSE(got.empty());
    const std::vector<uint8_t> want = ffmpegFrame(path, n, c.w, c.h, c.matrix);
    ASSERT_FALSE(want.empty()) << "ffmpeg gave no reference";
    const double q = psnr(got, want);
    EXPECT_GE(q, c.minPsnr);
    if (q < c.minPsnr && getenv("PICTURE_KEEP")) {
      savePpm(std::string(getenv("PICTURE_KEEP")) + "/" + c.name + "-" + std::to_string(n) + "-got.ppm", got, c.w, c.h);
      savePpm(std::string(getenv("PICTURE_KEEP")) + "/" + c.name + "-" + std::to_string(n) + "-want.ppm", want, c.w, c.h);
    }
  }

  std::string m_dir;
  KVPREVIEW m_engine = nullptr;
};

TEST_P(PictureMemory, ThumbnailMatchesFfmpegAfterOpenSeekAndStep)
{
  PICTURE_NEED_FFMPEG();
  const Clip c = GetParam();
  const std::string path = make(c, 12);
  ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, 1, 0, &m_engine), 0);
  ASSERT_NE(m_engine, nullptr);
  // Superimposed texts would cover the picture compared.
  MEDIACMD off;
  initMediaCmd(&off, MCMD_SET_ITEM);
  off.item = 306;
  off.value = 0;
  off.flags = 0x10040;
  KVPreview_SetMode(m_engine, &off);
  expectShown(c, path, 0);
  KVPreview_Seek(m_engine, 7);
  expectShown(c, path, 7);
  KVPreview_StepFrames(m_engine, 1, 0);
  expectShown(c, path, 8);
  KVPreview_StepFrames(m_engine, -3, 0);
  expectShown(c, path, 5);
}

INSTANTIATE_TEST_SUITE_P(Clips, PictureMemory, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

} // namespace
