// The transport view's information lists against the real engine on clips
// made by ffmpeg, compared with ffprobe and mediainfo, and its kinds,
// opacity and layout.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <QTreeWidget>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/transportview/qtransportanimate.h"
#include "kv_ctrl_base/transportview/qtransportview.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "configscratch.h"
#include "toolrun.h"
#include "transport_support.h"

using lumrixtest::run;
using lumrixtest::widen;

namespace {

// Asks ffprobe for one entry of the chosen streams. The output format drops the section wrapper
// and the key, leaving bare values, one line for each stream matched: "v:0" picks one stream, "a"
// takes each audio stream. The path goes between single quotes in a shell command, so it must not
// contain one itself.
QString probe(const std::string& path, const char* stream, const char* entry)
{
  return QString::fromStdString(run(std::string("ffprobe -v error -select_streams ") + stream +
                                    " -show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + path + "'"));
}

}  // namespace

TEST(TransportView, WithoutAnEngineEachListSaysSo)
{
  transporttest::app();
  QWidget owner;
  QTransportView view(&owner);
  ASSERT_EQ(view.trackInfoCount(), 1);
  EXPECT_EQ(view.trackInfoName(0), QString("Track info not available"));
  EXPECT_TRUE(view.trackInfoValue(0).isEmpty());
  ASSERT_EQ(view.timecodeCount(), 1);
  EXPECT_EQ(view.timecodeName(0), QString("Timecode data not available"));
  EXPECT_TRUE(view.trackInfoName(5).isEmpty()) << "no such row";
  // Metadata has no placeholder row, unlike the two lists above, so index 0 is already past the
  // end here and must give empty texts.
  EXPECT_EQ(view.metaDataCount(), 0);
  EXPECT_TRUE(view.metaDataName(0).isEmpty() && view.metaDataValue(0).isEmpty());
}

TEST(TransportView, CodeAndRateTexts)
{
  EXPECT_EQ(QTransportView::videoCodeText(0), QString("RGB(A)"));
  // The code is four characters, high byte first: 0x32 '2', 0x76 'v', 0x75 'u', 0x79 'y'. The
  // audio code further down reads the same way, 0x73 0x6F 0x77 0x74 being "sowt".
  EXPECT_EQ(QTransportView::videoCodeText(0x32767579), QString("yuv2 (2vuy)"));
  EXPECT_EQ(QTransportView::audioCodeText(0), QString("LE PCM"));
  EXPECT_EQ(QTransportView::audioCodeText(0xFFFE), QString("Multi PCM"));
  // A code without a name of its own comes out as its decimal number.
  EXPECT_EQ(QTransportView::audioCodeText(1), QString("1"));
  EXPECT_EQ(QTransportView::audioCodeText(1999), QString("1999"));
  EXPECT_EQ(QTransportView::audioCodeText(0x736F7774), QString("twos (sowt)"));
  const struct {
    uint32_t kbits;
    const char* text;
  } rates[] = {{511, "511 Kbs"}, {512, "512 Kbs"}, {513, "1 Mbs"}, {1535, "1 Mbs"}, {1536, "2 Mbs"}};
  // Up to 512 the rate stays in Kbs; above that it is rounded to the nearest 1024. 513 / 1024 is
  // just over a half and gives 1, 1535 / 1024 is 1.499 and still gives 1, and 1536 / 1024 is 1.5
  // and gives 2.
  for (const auto& r : rates) EXPECT_EQ(QTransportView::bitRateText(r.kbits), QString(r.text)) << r.kbits;
}

TEST(TransportView, KindsOpacityAndLayout)
{
  transporttest::app();
  QWidget owner;
  QTransportView view(&owner);
  view.setGeometry(0, 0, 1000, 300);
  owner.show();
  EXPECT_TRUE(view.trackInfoList()->isVisible());
  view.setViewType(QTransportView::RealTime);
  EXPECT_TRUE(view.timecodeList()->isVisible());
  EXPECT_FALSE(view.trackInfoList()->isVisible());
  // Anything short of full opacity hides the list, even 0.99. The kind stays chosen meanwhile, so
  // going back to 1.0 shows the timecodes again without another setViewType.
  view.setOpacity(0.99);
  EXPECT_FALSE(view.timecodeList()->isVisible());
  view.setViewType(QTransportView::RealTime);
  EXPECT_FALSE(view.timecodeList()->isVisible()) << "the same kind again changes nothing";
  view.setOpacity(1.0);
  EXPECT_TRUE(view.timecodeList()->isVisible());
  view.setViewType(QTransportView::PlayList);
  EXPECT_TRUE(view.playList()->isVisible());
  // The right-most 641 pixels; the play list 26 lower.
  EXPECT_EQ(view.trackInfoList()->geometry(), QRect(359, 1, 641, 298));
  // With a view of 1000 by 300 the left edge is 1000 - 641 = 359. Both lists end at the same
  // height, 1 + 298 and 27 + 272 both being 299, so the play list loses at the bottom what its
  // lower top takes.
  EXPECT_EQ(view.playList()->geometry(), QRect(359, 27, 641, 272));
  view.setViewType(QTransportView::Audio);
  EXPECT_FALSE(view.playList()->isVisible() || view.timecodeList()->isVisible() || view.trackInfoList()->isVisible());
  view.shutdown();
  // Shutting down removes the placeholder rows as well, so this is 0 and not the 2 of a view
  // without an engine.
  EXPECT_EQ(view.timecodeCount() + view.trackInfoCount(), 0);
}

TEST(TransportView, ListsAgreeWithFfprobeAndMediainfo)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  transporttest::app();
  const lumrixtest::ConfigScratch scratch("lumrix-tview");
  const std::string& d = scratch.dir();
  ASSERT_FALSE(d.empty());
  uint32_t one = 1;
  // Has the display board draw into memory; it is set before the engine is opened.
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);
  const struct {
    const char* name;
    const char* video;
    int channels;
    const char* fps;
    const char* scan;
  } cases[] = {
      {"p25.mxf", "testsrc=size=320x240:rate=25", 2, "25", "P"},
      {"df.mxf", "testsrc=size=320x240:rate=30000/1001", 8, "29.97", "P"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = d + "/" + c.name;
    // Both sources are endless: the frame count stops the video at 30 and -shortest then ends the
    // sound. Only the first two channels carry the tone, the others of the eight-channel clip
    // being silent. The start timecode is what the timecode checks below look for.
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i ") + c.video +
                            " -f lavfi -i sine=frequency=1000:sample_rate=48000 -frames:v 30 -c:v mpeg2video -g 1 "
                            "-af \"pan=" + std::to_string(c.channels) + "c|c0=c0" +
                            (c.channels > 1 ? "|c1=c0" : "") + "\" -c:a pcm_s24le -shortest -timecode 10:00:00:00 '" +
                            clip + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    KVPREVIEW engine = nullptr;
    ASSERT_EQ(KVPreview_Open(widen(clip).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine), 0);
    {
      // The engine becomes the application's own before the view is made, because the view is
      // given no engine and has to find it there. The block ends the swap object's life first.
      PreviewEngineSwap swap;
      *swap.handle() = engine;
    }
    QWidget owner;
    QTransportView view(&owner);
    ASSERT_EQ(view.trackInfoCount(), 11);
    EXPECT_EQ(view.trackInfoName(0), QString("Duration"));
    EXPECT_EQ(view.trackInfoName(10), QString("Audio Bits/Sample"));
    const QString frames = QString::fromStdString(
        run("mediainfo --Inform='Video;%FrameCount%' '" + clip + "'"));
    // The duration row closes with the frame count in brackets, "(30)" for a clip of 30 frames,
    // and only that ending is compared.
    EXPECT_TRUE(view.trackInfoValue(0).endsWith("(" + frames + ")")) << view.trackInfoValue(0).toStdString()
                                                                      << " vs " << frames.toStdString();
    // The rate as ffprobe gives it; the scan mark only when the media
    // answers its video flags (progressive here).
    const QStringList rate = probe(clip, "v:0", "r_frame_rate").split('/');
    ASSERT_EQ(rate.size(), 2);
    // Rounds to two decimals: 30000 / 1001 is 29.97003, times 100 plus 0.5 is 2997.503, whose
    // floor gives 29.97. The 'g' format below then writes 25 without trailing zeros.
    const double fps = std::floor(rate[0].toDouble() / rate[1].toDouble() * 100.0 + 0.5) / 100.0;
    EXPECT_EQ(QString("%1").arg(fps, 0, 'g', -1), QString(c.fps));
    EXPECT_TRUE(view.trackInfoValue(1) == QString(c.fps) || view.trackInfoValue(1) == QString("%1 %2").arg(c.fps, c.scan))
        << view.trackInfoValue(1).toStdString();
    EXPECT_EQ(view.trackInfoValue(2), probe(clip, "v:0", "width"));
    EXPECT_EQ(view.trackInfoValue(3), probe(clip, "v:0", "height"));
    // The engine's own depth (bits per picture element of its shown format).
    EXPECT_EQ(view.trackInfoValue(4), QString::number(KVPreview_SourceBitDepth(engine)));
    EXPECT_EQ(view.trackInfoValue(9), probe(clip, "a:0", "sample_rate"));
    // ffprobe can leave this entry empty; the expected depth is then the 24 bits of the pcm_s24le
    // sound asked for above.
    EXPECT_EQ(view.trackInfoValue(10), probe(clip, "a:0", "bits_per_raw_sample").isEmpty()
                                           ? QString("24") : probe(clip, "a:0", "bits_per_raw_sample"));
    // The channels of the file, however the file splits them into tracks.
    const QStringList counts = probe(clip, "a", "channels").split('\n', Qt::SkipEmptyParts);
    int total = 0;
    for (const QString& n : counts) total += n.toInt();
    EXPECT_EQ(total, c.channels);
    // The row may give the total alone or end in " of " and the total, and either form is
    // accepted.
    EXPECT_TRUE(view.trackInfoValue(8) == QString::number(total) || view.trackInfoValue(8).endsWith(" of " + QString::number(total)))
        << view.trackInfoValue(8).toStdString();

    // Timecodes: the engine's texts, the file's start at frame 0.
    ASSERT_EQ(view.timecodeCount(), 7);
    char text[64] = "";
    // Once the first frame is shown its timecode is the file's start.
    lumrixtest::waitFor([&] {
      // Cleared before each call, so a text left from an earlier round can't pass for a new
      // answer. The wait's own result isn't checked; a timecode that never comes shows up in the
      // comparisons below.
      text[0] = 0;
      KVPreview_CurTC(engine, 1, text);
      return std::string(text).rfind("10:", 0) == 0;
    });
    view.updateTimecodes();
    EXPECT_EQ(view.timecodeValue(1), QString::fromLatin1(text));
    // Only hours, minutes and seconds are compared, which leaves out the frame digits and the
    // separator before them.
    EXPECT_EQ(view.timecodeValue(1).left(8), QString("10:00:00"));
    EXPECT_TRUE(view.timecodeValue(5).isEmpty() && view.timecodeValue(6).isEmpty());
    // The seven values are joined by commas, so two empty ones at the end leave the text ending in
    // two commas.
    EXPECT_TRUE(view.timecodeValues().endsWith(",,")) << view.timecodeValues().toStdString();
    {
      // The engine is taken away from the application before it is closed, since the view outlives
      // it and looks for it again in updateTrackInfo.
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    KVPreview_Close(engine);
    view.updateTrackInfo();
    EXPECT_EQ(view.trackInfoCount(), 1) << "back to the one row";
  }
}

TEST(TransportAnimate, PausesEaseAndASlideEndsOnce)
{
  transporttest::app();
  const int want[] = {0, 34, 29, 27, 26, 26, 25, 25, 25, 25};
  double travelled = 0.0;
  // The third argument is the part of the way already covered, raised a tenth at a time. The first
  // step has no pause, the second the longest, 34 ms, and from there they shrink to 25.
  for (int i = 0; i < 10; ++i, travelled += 0.1)
    EXPECT_EQ(QTransportAnimate::pauseMs(1, 1.0, travelled), want[i]) << i;

  // Lives in the test's thread and outside the block below. With queued connections the lambdas
  // run here, inside processEvents, so the counters need no lock although the steps come from
  // another thread.
  QObject receiver;
  int steps = 0, completes = 0;
  double moved = 0.0;
  {
    QTransportAnimate slide(nullptr);
    EXPECT_FALSE(slide.animate(0)) << "a pace of 0 would divide by it";
    EXPECT_FALSE(slide.animate(-2));
    QObject::connect(&slide, &QTransportAnimate::shift, &receiver,
                     [&](double step) {
                       ++steps;
                       moved += step;
                     },
                     Qt::QueuedConnection);
    QObject::connect(&slide, &QTransportAnimate::shiftComplete, &receiver, [&] { ++completes; }, Qt::QueuedConnection);
    slide.begin(100.0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The first request waits until the thread runs and takes it.
    while (completes == 0 && std::chrono::steady_clock::now() < until) {
      slide.animate(4);
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The loop repeats its request until it sees a completion, so a further slide may have started
    // or even ended by then. The checks therefore ask for at least one completion and at least ten
    // steps.
    ASSERT_GE(completes, 1);
    EXPECT_GE(steps, 10);
    // The mean is taken over the steps received, so it is 100 / 10 = 10 even if a later slide was
    // only partly delivered.
    EXPECT_NEAR(moved / steps, 10.0, 1e-9) << "every step is a tenth of the distance";
    // Destroyed while it runs: the thread stops first.
  }
  // Runs whatever is still queued for the receiver while it and the counters are alive.
  QCoreApplication::processEvents();
}
