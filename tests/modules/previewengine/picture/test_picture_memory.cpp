// What the display board shows for clips played through the engine's
// interface, on its memory renderer: the picture read back through the
// thumbnail item against ffmpeg's decode of the same frame, after an open,
// seeks and steps.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>

#include <QGuiApplication>

#include "../engineenv.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "picturetest.h"
#include "stderrcapture.h"
#include "udpsender.h"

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

// Whether a socket of this host is bound to the loopback or any address at
// `port` (the table's local address is "0100007F:PORT" or "00000000:PORT").
bool udpPortBound(int port)
{
  char local[2][24];
  snprintf(local[0], sizeof local[0], "0100007F:%04X", unsigned(port));
  snprintf(local[1], sizeof local[1], "00000000:%04X", unsigned(port));
  std::ifstream table("/proc/net/udp");
  std::string line;
  while (std::getline(table, line)) {
    char address[64] = {};
    if (sscanf(line.c_str(), "%*s %63s", address) != 1) continue;
    if (strcmp(address, local[0]) == 0 || strcmp(address, local[1]) == 0) return true;
  }
  return false;
}

const Clip kClips[] = {
    {"sd.y4m", "-pix_fmt yuv422p", "25", 320, 240, "bt601", 40.0},
    {"hd.y4m", "-pix_fmt yuv420p", "30000/1001", 1280, 720, "bt709", 40.0},
    {"m2i.mxf", "-c:v mpeg2video -g 12 -bf 2 -b:v 15M -flags +ildct+ilme -top 1 -pix_fmt yuv420p", "25", 720, 576, "bt601", 35.0},
    {"m2p.mxf", "-c:v mpeg2video -g 12 -bf 2 -b:v 30M -pix_fmt yuv422p", "50", 1280, 720, "bt709", 35.0},
    {"dnxhd.mxf", "-c:v dnxhd -b:v 90M -pix_fmt yuv422p", "50", 1280, 720, "bt709", 35.0},
    {"dnxhr.mxf", "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p", "30000/1001", 1280, 720, "bt709", 35.0},
    {"dnxhq.mxf", "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le", "24000/1001", 1920, 1080, "bt709", 35.0},
    // 32-bit RGB rows top to bottom (the FFmpeg bridge): shown the right way up.
    {"rgb.mov", "-c:v rawvideo -pix_fmt bgra", "25", 320, 240, "bt601", 28.0},
};

class PictureMemory : public ::testing::TestWithParam<Clip> {
protected:
  void SetUp() override
  {
    m_dir = pe_env::freshConfig("pe-picture");
    ASSERT_FALSE(m_dir.empty());
    ASSERT_NE(gui(), nullptr);
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    if (!pe_env::removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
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

  // Waits until the thumbnail shows frame n as `want` (ffmpeg's picture of
  // it, or of one of its fields); fails with the last picture seen.
  void expectPicture(const Clip& c, int n, const std::vector<uint8_t>& want, const std::string& what)
  {
    SCOPED_TRACE(what + " of frame " + std::to_string(n));
    ASSERT_FALSE(want.empty()) << "ffmpeg gave no reference";
    std::vector<uint8_t> got;
    int32_t frame = -1;
    double q = 0;
    waitFor(
        [&] {
          // No new picture since the last answer: the last one stays.
          int32_t number = frame;
          std::vector<uint8_t> p = thumbnail(m_engine, c.w, c.h, &number);
          if (p.empty()) return false;
          got.swap(p);
          frame = number;
          q = frame == n ? psnr(got, want) : 0.0;
          return q >= c.minPsnr;
        },
        20000);
    ASSERT_EQ(frame, n) << "the board never showed the frame (psnr " << q << ")";
    EXPECT_GE(q, c.minPsnr);
    if (q < c.minPsnr && getenv("PICTURE_KEEP")) {
      const std::string base = std::string(getenv("PICTURE_KEEP")) + "/" + c.name + "-" + std::to_string(n) + what;
      savePpm(base + "-got.ppm", got, c.w, c.h);
      savePpm(base + "-want.ppm", want, c.w, c.h);
    }
  }
  // Waits until the thumbnail, whatever its frame, is want within the
  // clip's PSNR; answers the PSNR it came to, the last picture in *got and
  // its frame in *frame.
  double waitForPicture(const Clip& c, const std::vector<uint8_t>& want, std::vector<uint8_t>* got, int32_t* frame)
  {
    double q = 0;
    waitFor(
        [&] {
          std::vector<uint8_t> p = thumbnail(m_engine, c.w, c.h, frame);
          if (p.empty()) return false;
          got->swap(p);
          q = psnr(*got, want);
          return q >= c.minPsnr;
        },
        20000);
    return q;
  }
  void expectShown(const Clip& c, const std::string& path, int n)
  {
    expectPicture(c, n, ffmpegFrame(path, n, c.w, c.h, c.matrix), "picture");
  }

  void openClip(const Clip& c, const std::string& path)
  {
    ASSERT_EQ(KVPreview_Open(widen(path).c_str(), nullptr, 1, 0, &m_engine), 0);
    ASSERT_NE(m_engine, nullptr);
    // Superimposed texts would cover the picture compared.
    MEDIACMD off;
    initMediaCmd(&off, MCMD_SET_ITEM);
    off.item = 306;
    off.value = 0;
    off.flags = 0x10040;
    KVPreview_SetMode(m_engine, &off);
    // The board keeps pictures for the thumbnail once a viewer asked, as
    // the application does all the time: asked at once, and the still of
    // the open shown again when it came before.
    int32_t frame = -1;
    thumbnail(m_engine, c.w, c.h, &frame);
    if (!waitFor([&] { return !thumbnail(m_engine, c.w, c.h, &frame).empty(); }, 1000)) KVPreview_Refresh(m_engine);
  }

  std::string m_dir;
  KVPREVIEW m_engine = nullptr;
};

TEST_P(PictureMemory, ThumbnailMatchesFfmpegAfterOpenSeekAndStep)
{
  PICTURE_NEED_FFMPEG();
  const Clip c = GetParam();
  const std::string path = make(c, 12);
  openClip(c, path);
  expectShown(c, path, 0);
  KVPreview_Seek(m_engine, 7);
  expectShown(c, path, 7);
  // The snapshot of the frame, read back by ffmpeg.
  const std::string bmp = m_dir + "/seven.bmp";
  ASSERT_EQ(KVPreview_SaveCurFrame(m_engine, widen(bmp).c_str(), 7), 0);
  EXPECT_GE(psnr(ffmpegPicture(bmp, c.w, c.h), ffmpegFrame(path, 7, c.w, c.h, c.matrix)), c.minPsnr)
      << "snapshot";
  KVPreview_StepFrames(m_engine, 1, 0);
  expectShown(c, path, 8);
  KVPreview_StepFrames(m_engine, -3, 0);
  expectShown(c, path, 5);
}

INSTANTIATE_TEST_SUITE_P(Clips, PictureMemory, ::testing::ValuesIn(kClips),
                         ClipName());

// A refresh asked while a seek is still on its way (the frame-data and
// scope panels ask for one when they come up) shows the frame sought again,
// never the picture the output held before: the transport stays where the
// user went, and so does what is shown.
TEST_F(PictureMemory, ARefreshDuringASeekShowsTheFrameSought)
{
  PICTURE_NEED_FFMPEG();
  const Clip c = kClips[3]; // m2p.mxf: long GOPs, the seek takes a while
  const std::string path = make(c, 24);
  openClip(c, path);
  expectShown(c, path, 0);
  for (int n : {17, 5, 22}) {
    SCOPED_TRACE("seek to " + std::to_string(n));
    KVPreview_Seek(m_engine, n);
    KVPreview_Refresh(m_engine);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), n);
    expectShown(c, path, n);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), n);
  }
}

// A file opened ahead (as the program does at its start, beside its
// window's construction) is the source the open of that name shows; opened
// ahead for another name, a missing one, or dropped, the open reads its own
// file; a failed open ahead leaves the open to fail, and answer, itself.
TEST_F(PictureMemory, AnOpenShowsItsOwnFileWhateverWasOpenedAhead)
{
  PICTURE_NEED_FFMPEG();
  const Clip c = kClips[3];     // m2p.mxf
  const Clip other = kClips[0]; // sd.y4m
  const std::string path = make(c, 12), otherPath = make(other, 12), missing = m_dir + "/missing.mxf";
  struct Case {
    const char* what;
    const std::string& ahead;
    bool drop;
    const char* logged; // the engine's line for what became of it
  };
  const Case cases[] = {
      {"the same file", path, false, "dpO-MFOpen opened ahead"},
      {"another file", otherPath, false, "Source opened ahead not taken"},
      {"a missing file", missing, false, nullptr},
      {"the same file, dropped", path, true, "Source opened ahead not taken"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    lumrixtest::StderrCapture log;
    ASSERT_EQ(KVPreview_PrepareOpen(widen(k.ahead).c_str()), 0);
    if (k.drop) {
      ASSERT_EQ(KVPreview_PrepareOpen(nullptr), 0);
    }
    openClip(c, path);
    expectShown(c, path, 0);
    KVPreview_Seek(m_engine, 7);
    expectShown(c, path, 7);
    ASSERT_EQ(KVPreview_Close(m_engine), 0);
    m_engine = nullptr;
    const std::string text = log.text();
    if (k.logged) {
      EXPECT_NE(text.find(k.logged), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("dpO-MFOpen opened ahead") != std::string::npos, k.ahead == path && !k.drop) << text;
  }
  for (const std::string* ahead : {&missing, &path}) {
    SCOPED_TRACE("the missing file opened after " + *ahead + " was opened ahead");
    ASSERT_EQ(KVPreview_PrepareOpen(widen(*ahead).c_str()), 0);
    KVPREVIEW e = nullptr;
    EXPECT_EQ(KVPreview_Open(widen(missing).c_str(), nullptr, 1, 0, &e), -1);
    EXPECT_EQ(e, nullptr);
  }
  EXPECT_EQ(KVPreview_PrepareOpen(nullptr), 0);
  const wchar_t none[] = L"";
  EXPECT_EQ(KVPreview_PrepareOpen(none), -1);
}

const Clip kEnds[] = {
    {"ends.y4m", "-pix_fmt yuv422p", "25", 320, 240, "bt601", 40.0},
    {"ends.mxf", "-c:v mpeg2video -g 12 -bf 2 -b:v 15M -pix_fmt yuv422p", "25", 720, 576, "bt601", 35.0},
};

class PictureEnds : public PictureMemory {};

// Steps back at the first frame stay there and forward steps at the last
// frame stay there, as the window's step buttons and keys send them
// (relative seeks) and as frame steps. Each stay is followed by a step
// that only lands on the expected frame when the stay did not jump away.
TEST_P(PictureEnds, StepsPastEitherEndStayOnTheEndFrame)
{
  PICTURE_NEED_FFMPEG();
  const Clip c = GetParam();
  const int frames = 12;
  const std::string path = make(c, frames);
  openClip(c, path);
  expectShown(c, path, 0);
  ASSERT_EQ(KVPreview_Duration(m_engine), frames);
  const int last = KVPreview_LastFrame(m_engine);
  ASSERT_EQ(last, frames - 1);

  for (int back : {1, 5}) {
    SCOPED_TRACE("relative seek back by " + std::to_string(back) + " at frame 0");
    KVPreview_SeekRelative(m_engine, -back);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 0);
    expectShown(c, path, 0);
    KVPreview_SeekRelative(m_engine, 2);
    expectShown(c, path, 2);
    KVPreview_SeekRelative(m_engine, -2 - back);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 0);
    expectShown(c, path, 0);
  }
  for (int back : {1, 5}) {
    SCOPED_TRACE("frame step back by " + std::to_string(back) + " at frame 0");
    KVPreview_StepFrames(m_engine, -back, 0);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 0);
    KVPreview_StepFrames(m_engine, 1, 0);
    expectShown(c, path, 1);
    KVPreview_StepFrames(m_engine, -1 - back, 0);
    expectShown(c, path, 0);
  }
  KVPreview_Seek(m_engine, -3);
  EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), 0);
  expectShown(c, path, 0);

  KVPreview_Seek(m_engine, last);
  expectShown(c, path, last);
  for (int ahead : {1, 5}) {
    SCOPED_TRACE("relative seek ahead by " + std::to_string(ahead) + " at the last frame");
    KVPreview_SeekRelative(m_engine, ahead);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), last);
    KVPreview_SeekRelative(m_engine, -2);
    expectShown(c, path, last - 2);
    KVPreview_SeekRelative(m_engine, 2 + ahead);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), last);
    expectShown(c, path, last);
  }
  for (int ahead : {1, 5}) {
    SCOPED_TRACE("frame step ahead by " + std::to_string(ahead) + " at the last frame");
    KVPreview_StepFrames(m_engine, ahead, 0);
    EXPECT_EQ(KVPreview_CurPosition(m_engine, nullptr), last);
    KVPreview_StepFrames(m_engine, -1, 0);
    expectShown(c, path, last - 1);
    KVPreview_StepFrames(m_engine, 1 + ahead, 0);
    expectShown(c, path, last);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, PictureEnds, ::testing::ValuesIn(kEnds), ClipName());

// A live MPEG-2 transport stream received over UDP on the loopback
// interface: its length is unknown (-1, not a wrapped count), play shows
// its pictures as they arrive and the position goes on with them. The
// pattern is still, so any picture of the stream is ffmpeg's picture.
TEST_F(PictureMemory, LiveUdpStreamShowsItsPicturesAsTheyArrive)
{
  PICTURE_NEED_FFMPEG();
  const Clip c = {"live.ts", "-c:v mpeg2video -q:v 2 -g 12", "25", 320, 240, "bt601", 30.0};
  const std::string source = "smptebars=size=320x240:rate=25";
  // ffmpeg's picture of the same pattern through the same encoder.
  const std::string ref = m_dir + "/ref.ts";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i " + source + " -frames:v 3 " + c.make + " '" + ref + "'").c_str()),
            0);
  const std::vector<uint8_t> want = ffmpegFrame(ref, 1, c.w, c.h, c.matrix);
  ASSERT_FALSE(want.empty());

  lumrixtest::UdpStreamSender sender(source, c.make, 20);
  ASSERT_TRUE(sender.started());
  ASSERT_EQ(KVPreview_Open(widen(sender.url()).c_str(), nullptr, 1, 0, &m_engine), 0) << sender.url();
  ASSERT_NE(m_engine, nullptr);
  MEDIACMD off;
  initMediaCmd(&off, MCMD_SET_ITEM);
  off.item = 306;
  off.value = 0;
  off.flags = 0x10040;
  KVPreview_SetMode(m_engine, &off);
  EXPECT_EQ(KVPreview_Duration(m_engine), -1) << "a live stream has no length";
  EXPECT_EQ(KVPreview_SourceWidth(m_engine), c.w);
  EXPECT_EQ(KVPreview_SourceHeight(m_engine), c.h);

  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) >= 10; }, 20000))
      << "the position stays at " << KVPreview_CurPosition(m_engine, nullptr);
  const int32_t at = KVPreview_CurPosition(m_engine, nullptr);
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) >= at + 10; }, 20000))
      << "the position stops at " << KVPreview_CurPosition(m_engine, nullptr);

  // The board's picture is the stream's.
  std::vector<uint8_t> got;
  int32_t frame = -1;
  const double q = waitForPicture(c, want, &got, &frame);
  EXPECT_GE(q, c.minPsnr) << "the picture shown is not the stream's";
  if (q < c.minPsnr && getenv("PICTURE_KEEP")) {
    savePpm(std::string(getenv("PICTURE_KEEP")) + "/live-got.ppm", got, c.w, c.h);
    savePpm(std::string(getenv("PICTURE_KEEP")) + "/live-want.ppm", want, c.w, c.h);
  }
  EXPECT_TRUE(sender.running()) << "the stream ended before the checks";
  KVPreview_Pause(m_engine);
  KVPreview_Close(m_engine);
  m_engine = nullptr;
  sender.stop();
}

// A live stream that begins after the open's wait: the engine set up for
// the source's default format, and learns the real one through the
// format-changed query (item 918, as the window polls it). Then its size is
// the stream's and its picture is ffmpeg's decode at that size; the host
// takes the delivery form the engine asks for then (it logs any it cannot
// deliver), and the pictures shown go on after the refresh.
TEST_F(PictureMemory, LiveStreamStartedAfterTheOpenIsShownAtItsRealSize)
{
  lumrixtest::StderrCapture log;
  PICTURE_NEED_FFMPEG();
  const Clip c = {"late.ts", "-c:v mpeg2video -q:v 2 -g 12", "25", 352, 288, "bt601", 30.0};
  const std::string source = "smptebars=size=352x288:rate=25";
  const std::string ref = m_dir + "/ref.ts";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i " + source + " -frames:v 3 " + c.make + " '" + ref + "'").c_str()),
            0);
  const std::vector<uint8_t> want = ffmpegFrame(ref, 1, c.w, c.h, c.matrix);
  ASSERT_FALSE(want.empty());

  // The port is free when picked, but until the open binds it another
  // program may take it (a busy machine runs many tests that use ports);
  // the open then refuses it, saying so, and another port is picked.
  // Any other refusal fails the test.
  int port = 0;
  std::string url;
  int32_t opened = -1;
  for (int attempt = 0; attempt < 5 && opened != 0; ++attempt) {
    port = lumrixtest::freeLoopbackUdpPort();
    ASSERT_NE(port, 0);
    url = "udp://127.0.0.1:" + std::to_string(port) + "?openwait=50";
    opened = KVPreview_Open(widen(url).c_str(), nullptr, 1, 0, &m_engine);
    if (opened != 0 && log.text().find(url + ": bind failed: Address already in use") == std::string::npos) break;
  }
  ASSERT_EQ(opened, 0) << url << "\n" << log.text();
  ASSERT_NE(m_engine, nullptr);
  // The open returns listening: the stream started from here on is received
  // from its first datagram.
  ASSERT_TRUE(udpPortBound(port)) << "nothing listens on " << url << " after the open";
  MEDIACMD off;
  initMediaCmd(&off, MCMD_SET_ITEM);
  off.item = 306;
  off.value = 0;
  off.flags = 0x10040;
  KVPreview_SetMode(m_engine, &off);
  ASSERT_NE(KVPreview_SourceWidth(m_engine), c.w) << "the open waited for the stream";
  ASSERT_EQ(KVPreview_Play(m_engine), 0);

  lumrixtest::UdpStreamSender sender(source, c.make, 30, false, port);
  ASSERT_TRUE(sender.started());
  int refreshes = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        MEDIACMD q;
        initMediaCmd(&q, MCMD_GET_ITEM);
        q.item = MCMD_ITEM_INPUT_CHANGED;
        KVPreview_SetMode(m_engine, &q);
        if (q.value == 1) ++refreshes;
        return KVPreview_SourceWidth(m_engine) == c.w && KVPreview_SourceHeight(m_engine) == c.h;
      },
      20000))
      << "the engine stays at " << KVPreview_SourceWidth(m_engine) << "x" << KVPreview_SourceHeight(m_engine);
  EXPECT_EQ(refreshes, 1) << "the change is told once";
  EXPECT_EQ(KVPreview_SourceRate(m_engine) / std::max(1, KVPreview_SourceScale(m_engine)), 25);

  std::vector<uint8_t> got;
  int32_t frame = -1;
  const double q = waitForPicture(c, want, &got, &frame);
  EXPECT_GE(q, c.minPsnr) << "the picture shown is not the stream's at its size";
  // And it goes on playing at that size.
  const int32_t at = KVPreview_CurPosition(m_engine, nullptr);
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurPosition(m_engine, nullptr) >= at + 10; }, 20000))
      << "the position stops at " << KVPreview_CurPosition(m_engine, nullptr) << " after the refresh";
  const int32_t shown = frame;
  EXPECT_TRUE(waitFor(
      [&] {
        const std::vector<uint8_t> p = thumbnail(m_engine, c.w, c.h, &frame);
        return !p.empty() && frame >= shown + 10 && psnr(p, want) >= c.minPsnr;
      },
      20000))
      << "the picture shown stays at frame " << frame << " (" << shown << " at the refresh)";
  EXPECT_TRUE(sender.running()) << "the stream ended before the checks";
  KVPreview_Pause(m_engine);
  KVPreview_Close(m_engine);
  m_engine = nullptr;
  sender.stop();
  const std::string text = log.text();
  log.restore();
  EXPECT_EQ(text.find("cannot deliver"), std::string::npos) << "the host refused the engine's form:\n" << text;
}

const Clip kInterlaced[] = {
    {"tff.y4m", "-vf setfield=tff -flags +ildct+ilme -pix_fmt yuv422p", "25", 720, 576, "bt601", 40.0},
    {"tff576.mxf", "-vf setfield=tff -c:v mpeg2video -g 12 -bf 2 -b:v 20M -flags +ildct+ilme -top 1 -pix_fmt yuv422p", "25", 720, 576, "bt601", 35.0},
    {"tff.mxf", "-vf setfield=tff -c:v mpeg2video -g 12 -bf 2 -b:v 20M -flags +ildct+ilme -top 1 -pix_fmt yuv422p",
     "30000/1001", 720, 480, "bt601", 35.0},
};

class PictureFields : public PictureMemory {};

// Stepping by fields from frame 10 of a top-field-first clip shows field 2
// of 10, field 1 of 11, and going back field 2 of 10 again.
TEST_P(PictureFields, FieldStepsShowTheFieldsInTimeOrder)
{
  PICTURE_NEED_FFMPEG();
  const Clip c = GetParam();
  const std::string path = make(c, 14);
  openClip(c, path);
  const std::vector<uint8_t> f10 = ffmpegFrame(path, 10, c.w, c.h, c.matrix);
  const std::vector<uint8_t> f11 = ffmpegFrame(path, 11, c.w, c.h, c.matrix);
  KVPreview_Seek(m_engine, 10);
  expectPicture(c, 10, f10, "picture");
  KVPreview_StepFrames(m_engine, 1, 1);
  expectPicture(c, 10, fieldOf(f10, c.w, c.h, 2), "field 2");
  KVPreview_StepFrames(m_engine, 1, 1);
  expectPicture(c, 11, fieldOf(f11, c.w, c.h, 1), "field 1");
  KVPreview_StepFrames(m_engine, -1, 1);
  expectPicture(c, 10, fieldOf(f10, c.w, c.h, 2), "field 2");
  // A whole-frame step leaves the fields.
  KVPreview_StepFrames(m_engine, 1, 0);
  expectPicture(c, 11, f11, "picture");
}

INSTANTIATE_TEST_SUITE_P(Clips, PictureFields, ::testing::ValuesIn(kInterlaced),
                         ClipName());



} // namespace
