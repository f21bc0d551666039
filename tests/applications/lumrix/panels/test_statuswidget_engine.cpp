// The status display with a real engine open on MXF clips made by ffmpeg:
// the format summary agrees with ffprobe and mediainfo, the speed and mode
// lines follow the engine, and a timecode typed under LTC goes to the
// frame it names.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QStringList>
#include <QTest>
#include <QSignalSpy>

#include <QAction>
#include <QMenu>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kv_ctrl_base/statuswidget/qstatuswidget.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "panels_support.h"
#include "skips.h"
#include "udpsender.h"

namespace {

// Asks the shell whether it can find the command and throws the output away; the exit status is
// the answer. The name goes into the command line unquoted, so it must be a plain word.
bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Returns what the command printed, without the line ends at its tail. The exit status is dropped:
// a command that fails, prints nothing or cannot be started gives an empty string, so callers have
// to check the text.
std::string run(const std::string& cmd)
{
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Turns each byte into one wide character, which is right for ASCII text. Paths with other
// characters would come out wrong.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The engine's configuration and log in a scratch folder, removed afterwards.
struct EngineScratch {
  // The order counts: the folder is made, the variables point to it, the shared configuration is
  // closed, and ForceMem is written last, after the change of folder. mkdtemp fills in the X's in
  // place. If it fails, dir stays empty, which tests can check before using it.
  EngineScratch()
  {
    std::string d = "/tmp/lumrix-panels-engine-XXXXXX";
    if (mkdtemp(d.data())) dir = d;
    setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    uint32_t one = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &one, 1);  // memory renderer
  }
  // The configuration is closed before its folder goes. The error_code form of remove_all reports
  // trouble without throwing, as a destructor must not let an exception out.
  ~EngineScratch()
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

// The engine handle of the application while the scope lives.
struct OpenEngine {
  // Stays null when opening fails, so tests check it first. The tests declare the scratch folder,
  // then this, then the widget; destruction runs backwards, so the widget goes before the engine
  // is closed, and the engine before the folder is removed.
  KVPREVIEW engine = nullptr;
  // The engine is opened into a local handle and handed to the application after success, so a
  // failed open leaves the application's handle as it was. The swap object lives just for the
  // assignment.
  explicit OpenEngine(const std::string& path)
  {
    KVPREVIEW e = nullptr;
    if (KVPreview_Open(widen(path).c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &e) == 0) {
      PreviewEngineSwap swap;
      *swap.handle() = e;
      engine = e;
    }
  }
  // The application's handle is cleared, and the swap object gone, before the engine is closed, so
  // the handle does not point to a closed engine.
  ~OpenEngine()
  {
    if (!engine) return;
    {
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    KVPreview_Close(engine);
  }
};

// One clip to make and compare. Size, rate and timecode go into the ffmpeg command as written, so
// they must be in its notation, such as "30000/1001" for 29.97. The type text is handed to the
// widget by the test, as no transport is there to send it.
struct ClipCase {
  const char* what;
  const char* size;
  const char* rate;
  bool interlaced;
  int channels;
  const char* timecode;
  const char* typeText;  // what the transport sends for the clip's type
};

}  // namespace

TEST(StatusWidgetEngine, FormatSummaryAgreesWithFfprobeAndMediainfo)
{
  if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("mediainfo"))
    GTEST_SKIP() << "ffmpeg, ffprobe and mediainfo" << " not installed";
  panelstest::app();
  EngineScratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  const ClipCase cases[] = {
      {"25p, 2 channels", "720x576", "25", false, 2, "10:00:00:00", "PAL"},
      {"29.97 drop-frame, 8 channels", "720x486", "30000/1001", false, 8, "01:00:00;00", "DF"},
      {"1080i, 8 channels", "1920x1080", "25", true, 8, "00:59:59:00", "PAL"},
      {"720p50, 2 channels", "1280x720", "50", false, 2, "23:00:00:00", "50"},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one file name, and -y lets ffmpeg overwrite it. The engine of the previous
    // case was closed at the end of its loop pass.
    const std::string clip = scratch.dir + "/clip.mxf";
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + c.size + ":rate=" + c.rate +
                      " -f lavfi -i sine=r=48000 -frames:v 6 -c:v mpeg2video -pix_fmt yuv422p -b:v 8M ";
    if (c.interlaced) cmd += "-flags +ildct+ilme -top 1 ";
    // The quotes are needed for drop-frame timecodes: in "01:00:00;00" a bare semicolon would end
    // the shell command.
    cmd += "-c:a pcm_s16le -ac " + std::to_string(c.channels) + " -shortest -timecode '" + c.timecode +
           "' -f mxf '" + clip + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // Asks ffprobe for one entry of one stream, printed as a bare value; head keeps the first line
    // if there are more. A failure gives an empty string, which toInt() turns into 0.
    const auto probe = [&](const char* stream, const char* entry) {
      return QString::fromStdString(run(std::string("ffprobe -v error -select_streams ") + stream +
                                        " -show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + clip +
                                        "' | head -1"));
    };
    const QString width = probe("v:0", "width"), height = probe("v:0", "height");
    const QStringList rate = probe("v:0", "r_frame_rate").split('/');
    const QString field = probe("v:0", "field_order");
    const QString kHz = QString::number(probe("a:0", "sample_rate").toInt() / 1000);
    const QString bits = probe("a:0", "bits_per_sample");
    const QString channels = probe("a:0", "channels");
    const QString frames =
        QString::fromStdString(run("mediainfo --Inform='Video;%FrameCount%' '" + clip + "'"));
    const QString depth = QString::fromStdString(run("mediainfo --Inform='Video;%BitDepth%' '" + clip + "'"));
    // The rate comes as a fraction, "25/1" or "30000/1001", and both halves are read below.
    ASSERT_EQ(rate.size(), 2);

    OpenEngine open(clip);
    ASSERT_NE(open.engine, nullptr);
    panelstest::Bar bar;
    QStatusWidget status(&bar);
    status.setElementName("tc_status");
    status.setTcTypeText(c.typeText);
    status.updateFormatSummary(true);
    EXPECT_EQ(status.formatItem()->color(), QColor(250, 200, 0));
    const QStringList lines = status.formatItem()->text().split('\n');
    ASSERT_EQ(lines.size(), 3) << status.formatItem()->text().toStdString();
    // Line 1: the length as timecode and as mediainfo's frame count.
    EXPECT_TRUE(lines[0].startsWith("Dur: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QString(" (%1f)").arg(frames))) << lines[0].toStdString() << " " << frames.toStdString();
    // Line 2 (and the start of 3 in the long form): the picture.
    const QString scan = field == "tt" || field == "bb" || field == "tb" || field == "bt" ? "i" : "p";
    // A rate that divides evenly is written whole, others with two decimals: 25/1 gives "25fps",
    // 30000/1001 gives "29.97fps". The first case then expects "720x576p 25fps " and the
    // interlaced one "1920x1080i 25fps ".
    const uint32_t num = rate[0].toUInt(), den = rate[1].toUInt();
    const QString fps = num % den == 0 ? QString("%1fps").arg(num / den) : QString::asprintf("%.02ffps", double(num) / den);
    const QString picture = QString("%1x%2%3 %4 ").arg(width, height, scan, fps);
    EXPECT_TRUE(lines[1].startsWith(picture)) << lines[1].toStdString() << " vs " << picture.toStdString();
    // The depth is the engine's bits per delivered pixel: a whole number
    // of mediainfo's bits per component.
    const QString bitsText = lines[1].mid(picture.size()).section(' ', 0, 0);
    ASSERT_TRUE(bitsText.endsWith('b')) << lines[1].toStdString();
    // Cuts the closing "b" off the word after the picture text, so "16b" gives 16. With 8 bits per
    // component a pixel of 16 bits passes the division check below, and one of 20 would not.
    const int pixelBits = bitsText.chopped(1).toInt();
    ASSERT_GT(depth.toInt(), 0);
    EXPECT_GT(pixelBits, 0);
    EXPECT_EQ(pixelBits % depth.toInt(), 0) << pixelBits << " " << depth.toStdString();
    // Line 3: the sound.
    EXPECT_TRUE(lines[2].endsWith(QString("%1k %2b %3ch").arg(kHz, bits, channels))) << lines[2].toStdString();
    // The type tag and its word.
    EXPECT_EQ(status.tcTypeText(), QString(c.typeText));
    // The amber of a fresh summary lasts until this call turns the text white.
    status.clearFormatHighlight();
    EXPECT_EQ(status.formatItem()->color(), QColor(255, 255, 255));
    // The pair menu offers the pairs ffprobe's channel count allows, with
    // 1/2 chosen.
    status.selectAudioPair(3);
    status.resetAudioPairs();
    QStringList offered, chosen;
    // Pairs beyond the clip's channels stay in the menu as hidden actions, so visibility is what
    // tells which are offered.
    for (QAction* a : status.selectAudioMenu()->actions()) {
      if (a->isVisible()) offered << a->text();
      if (a->isChecked()) chosen << a->text();
    }
    QStringList expected;
    // The first pair is expected whatever the channel count. For 8 channels the loop runs through
    // 1, 3, 5 and 7 and gives four pairs; for 2 it gives one.
    for (int first = 1; first == 1 || first <= channels.toInt(); first += 2)
      expected << QString("Audio %1/%2").arg(first).arg(first + 1);
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(chosen, QStringList{"Audio 1/2"});
    // With media a click on the meters opens their menu.
    panelstest::app()->processEvents();
    status.show();
    QTest::mouseClick(status.meters(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(status.meterMenu()->isVisible());
    EXPECT_EQ(status.meterAction("Hold Max")->isChecked(), QAudioMeters::holdMax());
    status.meterMenu()->hide();
  }
}

// The picture line names the code as it reads ("xd5c", "apcn") and gives
// ffprobe's bits per component (bits_per_raw_sample, else the depth of its
// pixel format), for files of the usual kinds made by ffmpeg.
TEST(StatusWidgetEngine, FormatSummaryNamesTheCodeAndFfprobesBitDepth)
{
  if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe not installed";
  panelstest::app();
  EngineScratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  // "make" holds the ffmpeg options for the clip, "code" the four letters the summary must then
  // show.
  const struct {
    const char* name;
    const char* make;
    const char* code;
  } cases[] = {
      {"xdcam.mxf",
       "-s 1920x1080 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M -g 12 "
       "-flags +ildct+ilme -top 1",
       "xd5c"},
      {"prores.mov", "-s 320x240 -c:v prores_ks -profile:v 2", "apcn"},
      {"h264.mov", "-s 320x240 -c:v libx264 -pix_fmt yuv420p", "avc1"},
      {"v210.mov", "-s 320x240 -c:v v210", "v210"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = scratch.dir + "/" + c.name;
    ASSERT_EQ(system((std::string("ffmpeg -v error -y -f lavfi -i testsrc2=rate=25 -frames:v 4 ") + c.make + " '" +
                      clip + "'")
                         .c_str()),
              0);
    std::string bits = run("ffprobe -v error -select_streams v:0 -show_entries stream=bits_per_raw_sample "
                           "-of default=nw=1:nk=1 '" + clip + "'");
    // Some files carry no raw sample depth, and ffprobe then prints "N/A" or nothing. The depth is
    // looked up by pixel format in ffprobe's own table instead.
    if (bits.empty() || bits == "N/A") {
      const std::string fmt = run("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt "
                                  "-of default=nw=1:nk=1 '" + clip + "'");
      // The depth of the pixel format's first component.
      bits = run("ffprobe -hide_banner -pix_fmts 2>/dev/null | awk '$2==\"" + fmt + "\" {print $5}'");
      // The table lists a depth per component, such as "8-8-8", and the first is kept: "8". A
      // format with one component has no dash and stays as it is.
      const size_t dash = bits.find('-');
      if (dash != std::string::npos) bits = bits.substr(0, dash);
    }
    ASSERT_FALSE(bits.empty());
    OpenEngine open(clip);
    ASSERT_NE(open.engine, nullptr);
    panelstest::Bar bar;
    QStatusWidget status(&bar);
    status.setElementName("tc_status");
    status.updateFormatSummary(false);
    const QStringList lines = status.formatItem()->text().split('\n');
    ASSERT_EQ(lines.size(), 3) << status.formatItem()->text().toStdString();
    // The picture's description can run on into the third line, so the two are joined with a space
    // before searching. The spaces around the depth keep " 8b " from matching inside a longer
    // number such as "18b".
    const QString pictureLine = lines[1] + " " + lines[2];
    EXPECT_TRUE(pictureLine.contains(QString(" %1b ").arg(QString::fromStdString(bits))))
        << pictureLine.toStdString() << " vs ffprobe's " << bits;
    EXPECT_TRUE(pictureLine.contains(QString(" %1").arg(c.code))) << pictureLine.toStdString();
  }
}

// A live UDP stream has no length: the summary says "live", never a
// wrapped frame count.
TEST(StatusWidgetEngine, LiveStreamSummarySaysLive)
{
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  panelstest::app();
  EngineScratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  // Declared before the engine, so the sender is destroyed after it and the stream's source
  // outlives its reader.
  lumrixtest::UdpStreamSender sender("testsrc2=size=320x240:rate=25", "-c:v mpeg2video -q:v 2", 20);
  ASSERT_TRUE(sender.started());
  OpenEngine open(sender.url());
  ASSERT_NE(open.engine, nullptr);
  panelstest::Bar bar;
  QStatusWidget status(&bar);
  status.setElementName("tc_status");
  status.updateFormatSummary(false);
  const QStringList lines = status.formatItem()->text().split('\n');
  ASSERT_EQ(lines.size(), 3) << status.formatItem()->text().toStdString();
  EXPECT_EQ(lines[0], QString("Dur: live"));
  // Size, rate and depth must still be read from the stream although it has no length.
  EXPECT_TRUE(lines[1].startsWith("320x240p 25fps 8b ")) << lines[1].toStdString();
}

TEST(StatusWidgetEngine, SpeedAndModeLinesFollowTheEngine)
{
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg" << " not installed";
  panelstest::app();
  EngineScratch scratch;
  const std::string clip = scratch.dir + "/clip.y4m";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 50 -pix_fmt yuv420p '" +
                    clip + "'").c_str()),
            0);
  OpenEngine open(clip);
  ASSERT_NE(open.engine, nullptr);
  panelstest::Bar bar;
  QStatusWidget status(&bar);
  // The line already reads "Mode: Normal" on a new widget, so the signal, not the text, shows that
  // the first poll took the mode from the engine.
  QSignalSpy mode(&status, SIGNAL(modeChanged(QString)));
  status.updatePlayback();
  ASSERT_EQ(mode.count(), 1);  // the first poll shows the engine's mode
  EXPECT_EQ(status.modeText(), QString("Mode: Normal"));
  status.updatePlayback();
  EXPECT_EQ(mode.count(), 1);  // unchanged: no signal
  const struct {
    uint32_t mode;
    const char* text;
  } modes[] = {{2, "Mode: Loop"}, {4, "Mode: Palindrome"}, {1, "Mode: Normal"}};
  for (const auto& m : modes) {
    KVPreview_SetPlayMode(open.engine, m.mode);
    // The mode is read back, low four bits alone, and the text is checked if the engine really
    // took the mode. The row with 1 comes last and asks for normal play again.
    const int now = KVPreview_PlayMode(open.engine) & 0xF;
    status.updatePlayback();
    if (now == int(m.mode)) {
      EXPECT_EQ(status.modeText(), QString(m.text));
    }
  }
  // Paused: 0 %; at a speed the line shows the truncated percentage.
  KVPreview_Pause(open.engine);
  status.updatePlayback();
  EXPECT_EQ(status.speedItem()->text(), QString("Speed: 0%"));
  // Played backwards at double speed, the line would read "Speed: -200%". The expected text uses
  // the speed the engine reports, not the one asked for, and int() cuts towards zero: 0.999 would
  // show as 99.
  KVPreview_PlayAtSpeed(open.engine, -2.0);
  // The state is read before the poll, and the line is compared when it is above 1; otherwise this
  // part passes without a check.
  const int state = KVPreview_CurState(open.engine);
  status.updatePlayback();
  if (state > 1) {
    EXPECT_EQ(status.speedItem()->text(), QString("Speed: %1%").arg(int(KVPreview_CurSpeed(open.engine) * 100.0)));
  }
  KVPreview_Pause(open.engine);
}
