// The main window with a capture and playout board chosen in Settings (the
// store's "DisableHardwareForLumrix" 0) over each family of simulated card:
// the board's channel plays the clip, its preview shows in the window's own
// video surface as ffmpeg's frame, paused and playing, and the display board
// that makes that preview keeps no window of its own on the screen; 10-bit
// clips (v210, ProRes 422) too.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

#include "boardsim.h"
#include "decklinkapi.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "kv_app_base/least/appengine.h"
#include "madeonce.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "qtwait.h"
#include "toolrun.h"
#include "xvfbapp.h"

#include "../window/shelltestenv.h"
#include "../window/shownpicture.h"
#include "../window/windowfixture.h"

namespace {

using lumrixtest::pump;
using lumrixtest::waitPumping;

constexpr int kW = 1280, kH = 720;

QApplication* gui() { return lumrixtest::xvfbApplication("2400x1400x24", "test_shell_board"); }

struct Family {
  const char* name;
  const char* card;  // the card file's device line
  boardsim::Kit kit;
};

const Family kFamilies[] = {
    {"Kona", "kit=aja model=0x10518400 serial=1 driver=17.5.0.898 inputs=4 outputs=4", boardsim::Kit::Aja},
    {"DeckLink", "kit=decklink model=0x44 serial=1 inputs=0 outputs=1", boardsim::Kit::DeckLink},
    {"Bluefish", "kit=bluefish model=6 serial=1 inputs=2 outputs=2", boardsim::Kit::Bluefish},
    {"Deltacast", "kit=deltacast model=6 serial=1 inputs=4 outputs=4", boardsim::Kit::Deltacast},
    {"Matrox", "kit=matrox model=41 serial=1 inputs=2 outputs=2", boardsim::Kit::Matrox},
};

// (The DekTec back-end captures only: it plays nothing to show.)

// The clips played: 8-bit bars, and 10-bit pictures that change every frame
// (testsrc's counter, made one a frame), so a preview one frame off is seen.
struct Clip {
  const char* name;  // "" for the bars
  const char* recipe;  // ffmpeg's options after the source, before the file
  const char* source;  // the lavfi source, at 25 frames a second
  const char* suffix;
};

const Clip kClips[] = {
    {"", "-c:v mpeg2video -threads 1 -fflags +bitexact -b:v 30M -pix_fmt yuv422p", "smptehdbars=size=1280x720:rate=25", ".mxf"},
    {"V210", "-c:v v210 -threads 1 -fflags +bitexact", "testsrc=size=1280x720:rate=1,settb=1/25,setpts=N -r 25", ".mov"},
    {"ProRes10", "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -threads 1 -fflags +bitexact", "testsrc=size=1280x720:rate=1,settb=1/25,setpts=N -r 25", ".mov"},
};

struct Case {
  Family family;
  Clip clip;
};

std::vector<Case> cases()
{
  std::vector<Case> out;
  for (const Clip& c : kClips)
    for (const Family& f : kFamilies) out.push_back({f, c});
  return out;
}

// Pictures the card's outputs sent (a DeckLink card's scheduler keeps its own).
size_t picturesSent(const Family& f)
{
  const std::shared_ptr<boardsim::Device> d = boardsim::BoardSimDevice(f.kit, 0);
  if (!d) return 0;
  if (f.kit == boardsim::Kit::DeckLink) return decklink::SimShown(d->Id()).size();
  size_t n = 0;
  for (int k = 1; k <= 8; ++k) n += d->OutputDump(k).size();
  return n;
}

// The mapped top-level windows on the X server other than the main window
// (by its id), with their names: what a user would see beside the window.
std::vector<std::string> otherMappedWindows(unsigned long mainId)
{
  std::vector<std::string> out;
  const std::string tree = lumrixtest::runBytes("xwininfo -root -children 2>/dev/null");
  size_t at = 0;
  while ((at = tree.find("\n     0x", at)) != std::string::npos) {
    at += 6;
    const size_t end = tree.find('\n', at);
    const std::string line = tree.substr(at, end - at);
    const unsigned long id = strtoul(line.c_str(), nullptr, 16);
    if (id == mainId) continue;
    const std::string info = lumrixtest::runBytes("xwininfo -id " + line.substr(0, line.find(' ')) + " 2>/dev/null");
    if (info.find("IsViewable") != std::string::npos) out.push_back(line);
  }
  return out;
}

class ShellBoardChosen : public shelltest::WindowFixture, public ::testing::WithParamInterface<Case> {
protected:
  void SetUp() override
  {
    alarm(600);
    LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg", "xwininfo");
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start";
    ASSERT_TRUE(scratch.ok());
    // The card of this case, its clock at the clip's frame period.
    const std::string cards = scratch.dir() + "/cards.txt";
    std::ofstream(cards) << GetParam().family.card << "\nclock=40000\nhold=150000\n";
    setenv("LUMRIX_BOARDSIM", cards.c_str(), 1);
    boardsim::BoardSimReset();
    // The board chosen in Settings.
    uint32_t zero = 0;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "DisableHardwareForLumrix", &zero, 1), 0);
    clip = madeClip(50);
    ASSERT_FALSE(clip.empty());
    ref = shelltest::shownReference(clip, 0, kW, kH);
    ASSERT_FALSE(ref.empty());
  }
  // The case's clip of `frames` frames (made once a run).
  std::string madeClip(int frames)
  {
    const Clip& c = GetParam().clip;
    const std::string recipe = std::string("ffmpeg -v error -y -f lavfi -i ") + c.source + " -frames:v " +
                               std::to_string(frames) + " " + c.recipe;
    return lumrixtest::madeOnce(recipe, c.suffix, [&](const std::string& path) {
      return system((recipe + " '" + path + "'").c_str()) == 0;
    });
  }
  void TearDown() override
  {
    WindowFixture::TearDown();
    boardsim::BoardSimReset();
    unsetenv("LUMRIX_BOARDSIM");
  }
  // The window with its surface at the picture's own size, the clip open.
  void openInWindow()
  {
    window();
    surface = win->container()->surface();
    ASSERT_NE(surface, nullptr);
    const QSize want(kW, kH);
    for (int i = 0; i < 6 && surface->size() != want; ++i) {
      win->resize(win->size() + (want - surface->size()));
      pump(100);
    }
    ASSERT_EQ(surface->size(), want);
    QSignalSpy loaded(win.get(), SIGNAL(fileLoad()));
    win->openMedia({QString::fromStdString(clip)});
    ASSERT_NE(g_previewEngine, nullptr);
    ASSERT_EQ(loaded.count(), 1);
  }
  // Waits until the surface shows ffmpeg's picture; best is the best PSNR seen.
  bool surfaceShowsTheClip(double* best) { return surfaceShows(ref, best); }
  bool surfaceShows(const std::vector<uint8_t>& want, double* best)
  {
    *best = 0;
    return waitPumping(
        [&] {
          surface->update();
          if (surface->picturesShown() == 0) return false;
          last = surface->grabFramebuffer();
          *best = std::max(*best, shelltest::psnr(last, want));
          return *best >= 30.0;
        },
        std::chrono::seconds(60));
  }

  // Paused after play, the preview is the frame the transport names.
  void pauseShowsTheTransportsFrame()
  {
    double best = 0;
    KVPreview_Pause(g_previewEngine);
    int32_t at = -1;
    ASSERT_TRUE(waitPumping(
        [&] {
          pump(200);
          const int32_t now = KVPreview_CurPosition(g_previewEngine, nullptr);
          const bool still = now == at;
          at = now;
          return still;
        },
        std::chrono::seconds(20)));
    const std::vector<uint8_t> shown = shelltest::shownReference(clip, at, kW, kH);
    ASSERT_FALSE(shown.empty());
    if (!surfaceShows(shown, &best)) {
      // Which frame the preview shows instead.
      std::string near;
      for (int32_t n = std::max(0, at - 2); n <= at + 2; ++n)
        near += " " + std::to_string(n) + ":" +
                std::to_string(shelltest::psnr(last, shelltest::shownReference(clip, n, kW, kH)));
      ADD_FAILURE() << "paused at frame " << at << ": PSNR against ffmpeg's frame " << at << ": " << best
                    << " dB; against its neighbours" << near;
      last.save(QString::fromStdString(scratch.dir() + "/../board-paused-" + GetParam().family.name +
                                       GetParam().clip.name + ".png"));
    }
  }

  GLVideo* surface = nullptr;
  QImage last;
  std::vector<uint8_t> ref;
};

TEST_P(ShellBoardChosen, TheBoardsPreviewShowsInTheWindowAndNoOtherWindow)
{
  ASSERT_NO_FATAL_FAILURE(openInWindow());
  const unsigned long mainId = (unsigned long)win->winId();
  double best = 0;
  EXPECT_TRUE(surfaceShowsTheClip(&best)) << "paused: PSNR of the whole picture against ffmpeg's frame: " << best
                                          << " dB";
  // The window's own panels are made hidden; X may still be unmapping them.
  std::vector<std::string> others;
  EXPECT_TRUE(waitPumping([&] { return (others = otherMappedWindows(mainId)).empty(); }, std::chrono::seconds(10)))
      << "mapped beside the window, paused: " << ::testing::PrintToString(others);
  KVPreview_Play(g_previewEngine);
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) > 5; },
                          std::chrono::seconds(60)))
      << "the board's channel does not play";
  if (!*GetParam().clip.name) {
    // Bars in every frame: the picture playing is ffmpeg's frame 0 too.
    EXPECT_TRUE(surfaceShowsTheClip(&best)) << "playing: PSNR against ffmpeg's frame: " << best << " dB";
  }
  others = otherMappedWindows(mainId);
  EXPECT_TRUE(others.empty()) << "mapped beside the window, playing: " << ::testing::PrintToString(others);
  EXPECT_GT(picturesSent(GetParam().family), 0u) << "the clip did not play out of the chosen card";
  if (HasFailure()) last.save(QString::fromStdString(scratch.dir() + "/../board-chosen-" + GetParam().family.name + GetParam().clip.name + ".png"));
}

// Paused after play, the preview is the frame the transport names (each
// frame draws its own number): the boards feed their monitor ahead of their
// output, and a pause must not leave the display on a frame after it.
TEST_P(ShellBoardChosen, PausedAfterPlayShowsTheTransportsFrame)
{
  if (!*GetParam().clip.name) return;  // the bars are the same in every frame
  ASSERT_NO_FATAL_FAILURE(openInWindow());
  double best = 0;
  ASSERT_TRUE(surfaceShowsTheClip(&best)) << "paused: PSNR against ffmpeg's frame: " << best << " dB";
  KVPreview_Play(g_previewEngine);
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) > 5; },
                          std::chrono::seconds(60)));
  ASSERT_NO_FATAL_FAILURE(pauseShowsTheTransportsFrame());
}

// A card that pauses itself on its output's drops mid-play (production
// mode, as the simulated Bluefish does here on demand) stops on the frame
// its output shows, well behind the frames its preview was fed: paused
// then, the transport names that frame and the preview shows it. A clip
// long enough that the card is still being fed past the play's first
// second, whose drops the card does not judge (one clip: the smallest).
TEST_P(ShellBoardChosen, PausedAfterTheCardPausedItselfShowsTheTransportsFrame)
{
  if (GetParam().family.kit != boardsim::Kit::Bluefish || std::string(GetParam().clip.name) != "ProRes10") return;
  clip = madeClip(150);
  ASSERT_FALSE(clip.empty());
  ASSERT_NO_FATAL_FAILURE(openInWindow());
  double best = 0;
  ASSERT_TRUE(surfaceShowsTheClip(&best)) << "paused: PSNR against ffmpeg's frame: " << best << " dB";
  KVPreview_Play(g_previewEngine);
  auto cardPaused = [] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PAUSE; };
  // A slowed engine's card may pause itself sooner, on drops of its own.
  ASSERT_TRUE(waitPumping([&] { return KVPreview_CurPosition(g_previewEngine, nullptr) > 40 || cardPaused(); },
                          std::chrono::seconds(60)));
  if (!cardPaused()) {
    const std::shared_ptr<boardsim::Device> card = boardsim::BoardSimDevice(GetParam().family.kit, 0);
    ASSERT_NE(card, nullptr);
    // The output misses two frames it holds (on each of the card's
    // output circulation channels: the board plays out of one).
    auto missed = [&] {
      size_t n = 0;
      for (int c = 4; c < 8; ++c) n += card->MissedTicks(c).size();
      return n;
    };
    for (int c = 4; c < 8; ++c) card->DropOutputFrames(c, 2);
    ASSERT_TRUE(waitPumping([&] { return missed() >= 2; }, std::chrono::seconds(20))) << "the card missed no frame";
  }
  // The user's pause comes as the card pauses, before the frames the
  // engine still sends it have caught up with the ones its preview had.
  ASSERT_NO_FATAL_FAILURE(pauseShowsTheTransportsFrame());
  EXPECT_TRUE(cardPaused());
}

INSTANTIATE_TEST_SUITE_P(Families, ShellBoardChosen, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.family.name) + i.param.clip.name;
                         });

} // namespace
