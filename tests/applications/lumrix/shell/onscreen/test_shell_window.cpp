// The main window on a private X server, driven the way its user drives it:
// an MXF made by ffmpeg opened through the window's open path (its title,
// and the picture the video surface shows against ffmpeg's frame 0), cut
// and garbage files refused with the engine's result, lists of names, drops
// and file-open requests, hand-overs of another instance, the shutdown
// procedure's log lines and settings, and the teardown with and without the
// optional parts.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "placeholders/calllog.h"
#include "placeholders/glvideo.h"
#include "clipcore.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "kv_ctrl_base/trackinfo/qtrackinfowidget.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "mediabrowser.h"
#include "mediadriveitem.h"
#include "mediadriveselect.h"
#include "mediafileitem.h"
#include "mediafiletable.h"
#include "mounttable.h"
#include "shell/qsocketnotify.h"
#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "shell/dropdata.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "shell/openwalk.h"
#include "shell/windowareas.h"
#include "qtmessages.h"
#include "qtwait.h"
#include "scriptserver.h"
#include "testca.h"
#include "toolrun.h"
#include "udpsender.h"
#include "xvfb.h"

#include "../window/shelltestenv.h"
#include "../window/shownpicture.h"
#include "../window/windowfixture.h"

namespace {

using lumrixtest::pump;
using lumrixtest::waitPumping;
using shelltest::haveTool;

// The debug lines of the process (the program's message handler writes
// them into its log); kept here to be read back.
using lumrixtest::clearQtMessages;
using lumrixtest::keptQtMessages;

// One X server and application for the process; kept to its end.
QApplication* gui()
{
  static lumrixtest::Xvfb* x = new lumrixtest::Xvfb("3000x1600x24");
  static QApplication* app = [] {
    if (!x->ok()) return static_cast<QApplication*>(nullptr);
    x->use();
    unsetenv("QT_QPA_PLATFORM");
    lumrixtest::keepQtMessages();
    static int argc = 1;
    static char name[] = "test_shell_window";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

#define NEED_TOOLS()                                   \
  do {                                                 \
    LUMRIX_NEED_TOOLS("Xvfb", "ffmpeg");               \
    ASSERT_NE(gui(), nullptr) << "Xvfb did not start"; \
  } while (0)

using shelltest::psnr;
using shelltest::shownReference;

class ShellWindow : public shelltest::WindowFixture {
protected:
  void SetUp() override
  {
    // A hang ends the case (each runs in its own process) instead of CI.
    alarm(600);
    NEED_TOOLS();
    ASSERT_TRUE(scratch.ok());
    calllog::clear();
    clearQtMessages();
  }
  std::string dir() const { return scratch.dir(); }
  std::string make(const std::string& name, const std::string& args, int frames = 10,
                   const char* codec = "-pix_fmt yuv420p")
  {
    const std::string path = dir() + "/" + name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=" + args + " -frames:v " +
                            std::to_string(frames) + " " + codec + " '" + path + "'";
    if (system(cmd.c_str()) != 0) return {};
    return path;
  }
  static QString title(const char* rest) { return QString("lumrix (x64 %1)").arg(appVersionString()) + rest; }
};

TEST_F(ShellWindow, MxfOpenedThroughTheWindowShowsFfmpegsFrameZero)
{
  const std::string clip = dir() + "/clip.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=50 -frames:v 10 -c:v mpeg2video "
                    "-g 12 -bf 2 -b:v 30M -pix_fmt yuv422p '" +
                    clip + "'")
                       .c_str()),
            0);
  MainWindow& w = window();
  GLVideo* surface = w.container()->surface();
  ASSERT_NE(surface, nullptr);
  // The surface at the picture's own size: the picture is shown unscaled.
  const QSize want(1280, 720);
  for (int i = 0; i < 6 && surface->size() != want; ++i) {
    w.resize(w.size() + (want - surface->size()));
    pump(100);
  }
  ASSERT_EQ(surface->size(), want);

  QSignalSpy loaded(&w, SIGNAL(fileLoad()));
  w.openMedia({QString::fromStdString(clip)});
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(w.windowTitle(), title(" - clip.mxf"));
  EXPECT_EQ(w.currentFile(), QString::fromStdString(clip));
  EXPECT_EQ(g_sourceBaseName, "clip");
  EXPECT_EQ(g_qcDatabasePath, QString::fromStdString(dir() + "/clip.qc.db"));
  EXPECT_EQ(getOpenFilePath(), QString::fromStdString(clip));

  const auto ref = shownReference(clip, 0, 1280, 720, "bt709");
  ASSERT_FALSE(ref.empty());
  // Where the user sees the picture: the window's own video surface, which
  // takes the pictures from the engine.
  double best = 0;
  QSize grabbed;
  const bool shown = waitPumping(
      [&] {
        surface->update();
        if (surface->picturesShown() == 0) return false;
        const QImage img = surface->grabFramebuffer();
        grabbed = img.size();
        if (img.size() == want) best = std::max(best, psnr(img, ref));
        return best >= 30.0;
      },
      std::chrono::seconds(120));
  EXPECT_TRUE(shown) << "PSNR of the picture in the video surface against ffmpeg's frame 0: " << best << " dB ("
                     << surface->picturesShown() << " pictures taken, grabbed " << grabbed.width() << "x"
                     << grabbed.height() << ")";
}

// A media-store flow named the way the user names it ("lumrix
// tamss://host/flows/own"): the window takes the name, the host finds the
// flow reader by its scheme, and the surface shows ffmpeg's frame 0 of the
// joined segments. The store is the tests' python one over https, its
// certificate trusted through the reader's setting.
TEST_F(ShellWindow, StoreFlowNamedByItsAddressShowsFfmpegsFrameZero)
{
  LUMRIX_NEED_TOOLS("openssl", "python3");
  lumrixtest::ScriptServer server((dir() + "/store-XXXXXX").c_str());
  const std::string store = server.dir();
  ASSERT_FALSE(store.empty());
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(store));
  ASSERT_EQ(system(("mkdir -p '" + store + "/media' '" + store + "/flows/own' && cd '" + store +
                    "/media' && ffmpeg -nostdin -v error -threads 1 -f lavfi -i testsrc2=size=1280x720:rate=25 -t 3 "
                    "-threads 1 -c:v mpeg2video -g 12 -bf 2 -b:v 4M -fflags +bitexact -f hls -hls_time 1 "
                    "-hls_playlist_type vod -hls_segment_filename seg%03d.ts seg.m3u8")
                       .c_str()),
            0);
  std::vector<std::string> segs;
  std::vector<double> seconds;
  {
    std::ifstream list(store + "/media/seg.m3u8");
    for (std::string line; std::getline(list, line);)
      if (line.rfind("#EXTINF:", 0) == 0) seconds.push_back(atof(line.c_str() + 8));
      else if (!line.empty() && line[0] != '#') segs.push_back(line);
  }
  ASSERT_GE(segs.size(), 2u);
  ASSERT_EQ(segs.size(), seconds.size());
  ASSERT_TRUE(server.start(LUMRIX_TAMS_STORE, {store, store + "/server.pem", store + "/server.key"}, false));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  {
    std::ofstream(store + "/flows/own/index.json") << "{\"id\":\"own\",\"container\":\"video/mp2t\"}";
    std::ofstream list(store + "/flows/own/segments");
    list << "[";
    int64_t from = 0;
    auto tams = [](int64_t ns) { return std::to_string(ns / 1000000000) + ":" + std::to_string(ns % 1000000000); };
    for (size_t k = 0; k < segs.size(); ++k) {
      const int64_t to = from + int64_t(seconds[k] * 1e9 + 0.5);
      list << (k ? "," : "") << "{\"timerange\":\"[" << tams(from) << "_" << tams(to)
           << ")\",\"get_urls\":[{\"url\":\"https://" << host << "/media/" << segs[k] << "\"}]}";
      from = to;
    }
    list << "]";
  }
  std::string joinCmd = "cat";
  for (const std::string& seg : segs) joinCmd += " '" + store + "/media/" + seg + "'";
  const std::string joined = dir() + "/joined.ts";
  ASSERT_EQ(system((joinCmd + " > '" + joined + "'").c_str()), 0);

  std::string ca = store + "/ca.pem";
  auto trust = [](std::string file) {
    uint32_t len = uint32_t(file.size() + 1);
    return kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\TSR", "TrustedCertificateFile", &file[0], &len, 1);
  };
  struct Untrust {
    std::function<int(std::string)> set;
    ~Untrust() { set(""); }
  } untrust{trust};
  ASSERT_EQ(trust(ca), 0);

  MainWindow& w = window();
  GLVideo* surface = w.container()->surface();
  ASSERT_NE(surface, nullptr);
  const QSize want(1280, 720);
  for (int i = 0; i < 6 && surface->size() != want; ++i) {
    w.resize(w.size() + (want - surface->size()));
    pump(100);
  }
  ASSERT_EQ(surface->size(), want);
  const QString name = QString::fromStdString("tamss://" + host + "/flows/own");
  w.openMedia({name});
  ASSERT_NE(g_previewEngine, nullptr) << w.windowTitle().toStdString();
  EXPECT_EQ(w.currentFile(), name);
  EXPECT_EQ(w.windowTitle(), title(" - own"));

  const auto ref = shownReference(joined, 0, 1280, 720, "bt709");
  ASSERT_FALSE(ref.empty());
  double best = 0;
  const bool shown = waitPumping(
      [&] {
        surface->update();
        if (surface->picturesShown() == 0) return false;
        const QImage img = surface->grabFramebuffer();
        if (img.size() == want) best = std::max(best, psnr(img, ref));
        return best >= 30.0;
      },
      std::chrono::seconds(120));
  EXPECT_TRUE(shown) << "PSNR of the flow's picture against ffmpeg's frame 0: " << best << " dB";
}

TEST_F(ShellWindow, FailedOpenIsLoggedWithTheEnginesResultAndTitled)
{
  const std::string good = make("good.mxf", "size=720x576:rate=25", 10, "-c:v mpeg2video -pix_fmt yuv420p");
  ASSERT_FALSE(good.empty());
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string cut = dir() + "/cut.mxf", garbage = dir() + "/garbage.mxf";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, 2000);
  std::string junk(20000, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = (char)((i * 7919u + 13u) >> 3);
  std::ofstream(garbage, std::ios::binary) << junk;

  MainWindow& w = window();
  for (const std::string& f : {cut, garbage}) {
    SCOPED_TRACE(f);
    clearQtMessages();
    QSignalSpy loaded(&w, SIGNAL(fileLoad()));
    w.openMedia({QString::fromStdString(f)});
    EXPECT_EQ(g_previewEngine, nullptr);
    EXPECT_EQ(loaded.count(), 1);
    const QString name = QString::fromStdString(f);
    EXPECT_TRUE(w.windowTitle().startsWith(title(" <") + name + "> could not be opened (0x"))
        << w.windowTitle().toStdString();
    QString line;
    for (const QString& l : keptQtMessages())
      if (l.contains("cannot open") && l.contains(name)) line = l;
    ASSERT_FALSE(line.isEmpty()) << keptQtMessages().join("\n").toStdString();
    // The log and the title name the same result.
    const QString code = w.windowTitle().section("(0x", 1).left(8);
    EXPECT_TRUE(line.endsWith("0x" + code)) << line.toStdString();
    EXPECT_TRUE(g_sourceBaseName.isEmpty());
  }
}

TEST_F(ShellWindow, NameListsOpenTheFirstValidNameAndQueueTheRest)
{
  const std::string a = make("a.y4m", "size=160x120:rate=25", 5), b = make("b.y4m", "size=160x120:rate=25", 5),
                    c = make("c.y4m", "size=160x120:rate=25", 5);
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  const QString qa = QString::fromStdString(a), qb = QString::fromStdString(b), qc = QString::fromStdString(c);
  const QString missing = QString::fromStdString(dir() + "/missing.mxf");
  MainWindow& w = window();

  QSignalSpy loaded(&w, SIGNAL(fileLoad()));
  w.openMedia({});
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(g_previewEngine, nullptr);

  w.openMedia({missing, qa, qb, qc});
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(w.currentFile(), qa);
  EXPECT_EQ(w.transport()->playList(), QStringList({qa, qb, qc}));
  EXPECT_EQ(w.transport()->viewType(), 3);
  EXPECT_EQ(w.windowTitle(), title(" opening ") + qc) << "each later name sets its title again";

  // The poll tick at the last frame of a normal play opens the next entry.
  EXPECT_FALSE(w.loadMediaIfNew(qa)) << "the file open now is not opened again";
  EXPECT_TRUE(w.loadMediaIfNew(qb));
  EXPECT_EQ(w.currentFile(), qb);
  EXPECT_EQ(w.windowTitle(), title(" - b.y4m"));

  w.onCloseMedia();
  EXPECT_EQ(g_previewEngine, nullptr);
  EXPECT_TRUE(g_sourceBaseName.isEmpty());
  EXPECT_TRUE(g_qcDatabasePath.isEmpty());
  EXPECT_TRUE(getOpenFilePath().isEmpty());
  w.onCloseMedia(); // nothing open: nothing happens
}

TEST_F(ShellWindow, HandOverOfTheOpenFileOnlySeeks)
{
  const std::string a = make("a.y4m", "size=160x120:rate=25", 30);
  ASSERT_FALSE(a.empty());
  MainWindow& w = window();
  w.openMedia({QString::fromStdString(a)});
  ASSERT_NE(g_previewEngine, nullptr);
  KVPREVIEW engine = g_previewEngine;
  QSignalSpy loaded(&w, SIGNAL(fileLoad()));
  w.onActivateOther("hello?");
  w.onActivateOther(QString("file=%1&startframe=17").arg(QString::fromStdString(a)));
  EXPECT_EQ(loaded.count(), 0) << "no re-open";
  EXPECT_EQ(g_previewEngine, engine);
  EXPECT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 17; }))
      << KVPreview_CurPosition(g_previewEngine, nullptr);
}

TEST_F(ShellWindow, DropsAndFileOpenRequestsReachTheLoadSignal)
{
  MainWindow& w = window();
  QSignalSpy spy(&w, SIGNAL(delayedLoad(const QStringList&)));
  auto drop = [&](QMimeData* data) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    QDropEvent ev(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &ev);
    return enter.isAccepted();
  };
  QMimeData urls;
  urls.setUrls({QUrl::fromLocalFile("/media/one.mxf"), QUrl::fromLocalFile("/media/two.mxf")});
  EXPECT_TRUE(drop(&urls));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.takeFirst()[0].toStringList(), QStringList({"/media/one.mxf", "/media/two.mxf"}));

  QMimeData json;
  json.setData("text/json", "{\"clip\":1}");
  EXPECT_TRUE(drop(&json));
  ASSERT_EQ(spy.count(), 1);
  const QString file = spy.takeFirst()[0].toStringList().value(0);
  EXPECT_TRUE(QFileInfo(file).fileName().endsWith(" - (temp) .json"));
  EXPECT_TRUE(QFileInfo::exists(file));

  QMimeData image;
  image.setData("image/png", "\x89PNG");
  EXPECT_FALSE(drop(&image));
  EXPECT_EQ(spy.count(), 0);

  QFileOpenEvent both(QUrl("srt://192.0.2.1:9000"));
  QCoreApplication::sendEvent(&w, &both);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.takeFirst()[0].toStringList(), QStringList({"srt://192.0.2.1:9000"}));
  // A request naming a file carries its URL too, and the URL is used.
  QFileOpenEvent local(QString("/media/three.mxf"));
  QCoreApplication::sendEvent(&w, &local);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.takeFirst()[0].toStringList(), QStringList({"file:///media/three.mxf"}));

  // The dropped data goes when the window does.
  win.reset();
  EXPECT_FALSE(QFileInfo::exists(file));
}

// A window torn down over a live source that is playing (without the
// shutdown procedure) closes it: the display board's play thread presents
// into the window's surface and would run on over the freed one.
TEST_F(ShellWindow, WindowTornDownOverAPlayingLiveSourceClosesIt)
{
  lumrixtest::UdpStreamSender sender("smptebars=size=320x240:rate=25", "-c:v mpeg2video -q:v 2 -g 12", 30);
  ASSERT_TRUE(sender.started());
  MainWindow& w = window();
  w.openMedia({QString::fromStdString(sender.url())});
  ASSERT_NE(g_previewEngine, nullptr) << sender.url();
  ASSERT_EQ(KVPreview_Play(g_previewEngine), 0);
  EXPECT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) >= 5; }, std::chrono::seconds(20)))
      << "the live position stays at " << KVPreview_CurPosition(g_previewEngine, nullptr);
  win.reset();
  EXPECT_EQ(g_previewEngine, nullptr) << "the source outlived its window";
  EXPECT_TRUE(sender.running()) << "the stream ended before the window went";
}

// An SRT caller opened through the window: with no listener yet the video
// shows the source's status texts; against ffmpeg's listener it shows
// "Stream Buffering" or "Streaming V" and then the stream's picture, which
// is ffmpeg's decode of the same encode (the pattern is still and smooth,
// so any picture of the stream is frame 0's).
TEST_F(ShellWindow, SrtCallerShowsTheStatusTextsThenTheListenersPicture)
{
  const std::string source =
      "nullsrc=size=1280x720:rate=25,geq=lum=40+X/10+Y/10:cb=128+(X-640)/8:cr=128+(Y-360)/6";
  const std::string codec = "-pix_fmt yuv420p -c:v mpeg2video -q:v 2 -g 12";
  const std::string ref = dir() + "/ref.ts";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i \"" + source + "\" -frames:v 3 " + codec + " '" + ref + "'").c_str()),
            0);
  MainWindow& w = window();
  GLVideo* surface = w.container()->surface();
  ASSERT_NE(surface, nullptr);
  const QSize want(1280, 720);
  for (int i = 0; i < 6 && surface->size() != want; ++i) {
    w.resize(w.size() + (want - surface->size()));
    pump(100);
  }
  ASSERT_EQ(surface->size(), want);

  auto texts = [] {
    QStringList out;
    for (const QString& e : calllog::matching("GLVideo::setSignalText(")) {
      const QString t = e.section('"', 1, -2);
      if (!t.isEmpty() && (out.isEmpty() || out.last() != t)) out << t;
    }
    return out;
  };
  {
    // Nobody listens: the caller keeps trying, and says so.
    const int port = lumrixtest::freeLoopbackUdpPort();
    ASSERT_NE(port, 0);
    const QString name = QString("srt://127.0.0.1:%1?mode=caller").arg(port);
    w.openMedia({name});
    ASSERT_NE(g_previewEngine, nullptr) << "a caller without a listener yet still opens";
    EXPECT_TRUE(waitPumping(
        [&] {
          for (const QString& t : texts())
            if (t.startsWith("Opening Connection srt://127.0.0.1:") || t.startsWith("Stream Connection Error"))
              return true;
          return false;
        },
        std::chrono::seconds(20)))
        << texts().join(" | ").toStdString();
    w.onCloseMedia();
  }

  lumrixtest::UdpStreamSender sender(source, codec, 60, true);
  ASSERT_TRUE(sender.started());
  lumrixtest::waitFor([&] { return sender.portBound() || !sender.running(); });
  ASSERT_TRUE(sender.running()) << "ffmpeg's listener did not start";
  calllog::clear();
  w.openMedia({QString::fromStdString(sender.url())});
  ASSERT_NE(g_previewEngine, nullptr) << sender.url();
  EXPECT_EQ(KVPreview_SourceWidth(g_previewEngine), 1280);
  // A live source plays as it arrives, without a press of play.
  EXPECT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) >= 5; }, std::chrono::seconds(20)))
      << "the live position stays at " << KVPreview_CurPosition(g_previewEngine, nullptr);
  const auto wantPicture = shownReference(ref, 0, 1280, 720, "bt709");
  ASSERT_FALSE(wantPicture.empty());
  double best = 0;
  const bool shown = waitPumping(
      [&] {
        surface->update();
        if (surface->picturesShown() == 0) return false;
        const QImage img = surface->grabFramebuffer();
        if (img.size() == want) best = std::max(best, psnr(img, wantPicture));
        return best >= 40.0;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(shown) << "PSNR of the picture shown against ffmpeg's decode: " << best << " dB";
  // And as the X server shows it, the window's area grabbed by ffmpeg.
  const QPoint at = surface->mapToGlobal(QPoint(0, 0));
  const char* display = getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  QImage screen;
  double onScreen = 0;
  waitPumping(
      [&] {
        const std::string raw = lumrixtest::runBytes(
            std::string("ffmpeg -v error -f x11grab -draw_mouse 0 -video_size 1280x720 -i ") + display + "+" +
            std::to_string(at.x()) + "," + std::to_string(at.y()) + " -frames:v 1 -f rawvideo -pix_fmt bgra -");
        if (raw.size() != size_t(1280) * 720 * 4) return false;
        screen = QImage(reinterpret_cast<const uchar*>(raw.data()), 1280, 720, QImage::Format_RGB32).copy();
        onScreen = psnr(screen, wantPicture);
        return onScreen >= 40.0;
      },
      std::chrono::seconds(30));
  EXPECT_GE(onScreen, 40.0) << "PSNR of the window's grab against ffmpeg's decode";
  RecordProperty("surface_psnr", std::to_string(best));
  RecordProperty("screen_psnr", std::to_string(onScreen));
  if (const char* shot = getenv("LIVE_SHOT")) screen.save(QString::fromLocal8Bit(shot));
  const QStringList seen = texts();
  bool streaming = false;
  for (const QString& t : seen) streaming = streaming || t.startsWith("Streaming V") || t == "Stream Buffering";
  EXPECT_TRUE(streaming) << seen.join(" | ").toStdString();
  EXPECT_TRUE(sender.running()) << "the stream ended before the checks";
}

// A live stream the window plays is opened once: the panels made after its
// first picture (as a started program makes them) and the routing of the
// stored scene take the engine's facts of it instead of opening the name
// again (a second SRT caller blocks the window for its connection timeout;
// a second UDP socket finds the port taken). The track panel shows the
// stream's size and rate as ffprobe reads them from the same encode, and
// the picture is ffmpeg's decode.
class LiveOnce : public ShellWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(LiveOnce, TheLiveNameIsOpenedOnceAndThePanelsShowTheEnginesFacts)
{
  LUMRIX_NEED_TOOLS("ffprobe");
  const bool srt = GetParam();
  const std::string source =
      "nullsrc=size=1280x720:rate=25,geq=lum=40+X/10+Y/10:cb=128+(X-640)/8:cr=128+(Y-360)/6";
  const std::string codec = "-pix_fmt yuv420p -c:v mpeg2video -q:v 2 -g 12";
  const std::string ref = dir() + "/ref.ts";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i \"" + source + "\" -frames:v 3 " + codec + " '" + ref + "'").c_str()),
            0);
  const std::string probed = lumrixtest::run("ffprobe -v error -select_streams v:0 -show_entries "
                                             "stream=width,height,r_frame_rate -of csv=p=0 '" + ref +
                                             "' | head -n 1 | cut -d, -f1-3");
  ASSERT_EQ(probed, "1280,720,25/1");
  // The plug-in logs each connection it makes into this file.
  const std::string logFile = dir() + "/live-opens.log";
  ASSERT_EQ(ErrLogSetFileName("live-opens", nullptr), 0);
  struct CloseLog {
    ~CloseLog() { ErrLogClose(); }
  } closeLog;

  lumrixtest::UdpStreamSender sender(source, codec, 60, srt);
  ASSERT_TRUE(sender.started());
  if (srt) {
    lumrixtest::waitFor([&] { return sender.portBound() || !sender.running(); });
    ASSERT_TRUE(sender.running()) << "ffmpeg's listener did not start";
  }
  MainWindow& w = startedWindow();
  GLVideo* surface = w.container()->surface();
  ASSERT_NE(surface, nullptr);
  const QSize want(1280, 720);
  for (int i = 0; i < 6 && surface->size() != want; ++i) {
    w.resize(w.size() + (want - surface->size()));
    pump(100);
  }
  ASSERT_EQ(surface->size(), want);
  w.openMedia({QString::fromStdString(sender.url())});
  ASSERT_NE(g_previewEngine, nullptr) << sender.url();
  const auto wantPicture = shownReference(ref, 0, 1280, 720, "bt709");
  ASSERT_FALSE(wantPicture.empty());
  double best = 0;
  EXPECT_TRUE(waitPumping(
      [&] {
        surface->update();
        if (surface->picturesShown() == 0) return false;
        best = std::max(best, psnr(surface->grabFramebuffer(), wantPicture));
        return best >= 40.0;
      },
      std::chrono::seconds(60)))
      << "PSNR of the picture shown against ffmpeg's decode: " << best << " dB";
  w.ensureToolPanels();
  QTrackInfoWidget* info = w.findChild<QTrackInfoWidget*>();
  ASSERT_NE(info, nullptr);
  // The panel's facts are the stream's (a stream whose header came after
  // the open's wait refreshes the panel when the engine learns them).
  auto shown = [&] {
    return info->value("video-width").toStdString() + "," + info->value("video-height").toStdString() + "," +
           info->value("video-framerate").toStdString() + "/1";
  };
  waitPumping([&] { return shown() == probed; }, std::chrono::seconds(10));
  EXPECT_EQ(shown(), probed);
  // A live name plays once the engine has what it needs of the stream; on
  // a quiet machine the first picture can be shown before that.
  waitPumping([] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PLAY; }, std::chrono::seconds(10));
  EXPECT_EQ(KVPreview_CurState(g_previewEngine), KVPREVIEW_STATE_PLAY);

  std::ifstream in(logFile);
  ASSERT_TRUE(in.good()) << logFile;
  int opens = 0;
  std::string line, all;
  const std::string opening = "kvx_wexl: opening " + sender.url();
  while (std::getline(in, line)) {
    if (line.size() >= opening.size() && line.compare(line.size() - opening.size(), opening.size(), opening) == 0)
      ++opens;
    all += line + "\n";
  }
  EXPECT_EQ(opens, 1) << all;
  EXPECT_EQ(all.find("could not open " + sender.url()), std::string::npos) << all;
  EXPECT_TRUE(sender.running()) << "the stream ended before the checks";
}

INSTANTIATE_TEST_SUITE_P(Names, LiveOnce, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "SrtCaller" : "Udp"); });

TEST_F(ShellWindow, LayoutFollowsTheTransportsForm)
{
  MainWindow& w = window();
  w.resize(1000, 700);
  pump(50);
  TransportPlacement t;
  t.locked = w.transport()->isLocked();
  t.mini = w.transport()->isMini();
  t.fullHeight = w.m_transportOffset.y();
  EXPECT_EQ(w.container()->geometry(), videoArea(w.rect(), t));
  EXPECT_EQ(w.transport()->geometry(), transportArea(w.rect(), t));
  w.transport()->setLocked(false);
  w.transport()->setMini(true);
  w.layoutWindow();
  EXPECT_EQ(w.container()->geometry(), w.rect()) << "an unlocked strip floats over the picture";
  EXPECT_EQ(w.transport()->geometry().height(), 54);
}

TEST_F(ShellWindow, EscapeLeavesTheMediaBrowserAndOtherwisePasses)
{
  {
    QSettings s("Corvane", "lumrix");
    s.setValue("newmediabrowser", 1);
  }
  MainWindow& w = window();
  ASSERT_NE(w.m_mediaBrowser, nullptr);
  w.m_mediaBrowser->hide();
  QKeyEvent esc(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  const int before = w.m_mediaBrowser->choicesEnded();
  EXPECT_FALSE(static_cast<QObject&>(w).eventFilter(&w, &esc));
  EXPECT_EQ(w.m_mediaBrowser->choicesEnded(), before);
  w.show();
  w.m_mediaBrowser->saveState(true, true);
  ASSERT_TRUE(w.m_mediaBrowser->isVisible());
  EXPECT_TRUE(static_cast<QObject&>(w).eventFilter(&w, &esc));
  EXPECT_FALSE(w.m_mediaBrowser->isVisible()) << "the video is back";
  // The same release forwarded by a tool panel ends no second choice.
  w.onKeyEvent(&w, &esc);
  EXPECT_EQ(w.m_mediaBrowser->choicesEnded(), before + 1);
  EXPECT_TRUE(w.m_mediaBrowser->currentFile().isEmpty());
}

// The shutdown lines of the log, in their order.
QStringList shutdownLines()
{
  static const QStringList known = {"BEGIN SHUTDOWN PROCEDURE", "Saving Settings",   "Server Abort",
                                    "Closing Media Browser",    "Closing GLVideo",   "Closing Transport",
                                    "Closing Preview File",     "END SHUTDOWN PROCEDURE"};
  QStringList out;
  for (const QString& l : keptQtMessages())
    if (known.contains(l)) out << l;
  return out;
}

TEST_F(ShellWindow, ClosingRunsOnceInOrderAndWritesTheViewKeys)
{
  const std::string a = make("a.y4m", "size=160x120:rate=25", 5);
  ASSERT_FALSE(a.empty());
  {
    QSettings s("Corvane", "lumrix");
    s.setValue("SDAspectRatio16by9", 0);
    s.setValue("newmediabrowser", 1);
  }
  MainWindow& w = window();
  w.openMedia({QString::fromStdString(a)});
  ASSERT_NE(g_previewEngine, nullptr);
  w.container()->setTitleSafe(true);
  clearQtMessages();
  w.closing(true);
  w.closing(false);
  EXPECT_EQ(shutdownLines(),
            QStringList({"BEGIN SHUTDOWN PROCEDURE", "Saving Settings", "Server Abort", "Closing Media Browser",
                         "Closing GLVideo", "Closing Transport", "Closing Preview File", "END SHUTDOWN PROCEDURE"}));
  EXPECT_EQ(g_previewEngine, nullptr);
  EXPECT_TRUE(g_sourceBaseName.isEmpty());
  QSettings s("Corvane", "lumrix");
  EXPECT_EQ(s.value("scopemode").toInt(), w.m_displayMode);
  EXPECT_EQ(s.value("viewmode").toInt(), w.transport()->viewType());
  EXPECT_EQ(s.value("titlesafe").toInt(), 1);
  EXPECT_EQ(s.value("actionsafe").toInt(), 0);
  EXPECT_TRUE(s.contains("metertype") && s.contains("sdsafe") && s.contains("sdoutersafe"));
  EXPECT_EQ(s.value("SDAspectRatio16by9").toInt(), 0) << "a stored value is kept";
}

// The transport keeps no meter type (its volume is always 0), so what the
// window saves is 0 whatever was stored or set.
TEST_F(ShellWindow, StoredMeterTypeGoesToTheTransportAndIsSavedFromIt)
{
  const std::string a = make("a.y4m", "size=160x120:rate=25", 5);
  ASSERT_FALSE(a.empty());
  struct Case {
    int stored; // -1: none stored
    int changed; // -1: left as opened
    int saved;
  } cases[] = {{-1, -1, 0}, {1, -1, 0}, {1, 0, 0}, {0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      QSettings s("Corvane", "lumrix");
      if (c.stored < 0)
        s.remove("metertype");
      else
        s.setValue("metertype", c.stored);
    }
    MainWindow& w = window();
    EXPECT_EQ(w.transport()->volume(), 0) << "nothing given before a source is open";
    w.openMedia({QString::fromStdString(a)});
    ASSERT_NE(g_previewEngine, nullptr);
    EXPECT_EQ(w.transport()->volume(), 0) << "the first open hands it over; the transport keeps none";
    if (c.changed >= 0) w.transport()->setVolume(c.changed);
    w.closing(true);
    QSettings s("Corvane", "lumrix");
    EXPECT_EQ(s.value("metertype").toInt(), c.saved);
    win.reset();
  }
}

TEST_F(ShellWindow, ClosingWithNothingOpenStillWritesTheSettings)
{
  MainWindow& w = window();
  clearQtMessages();
  w.closing(true);
  EXPECT_EQ(shutdownLines(), QStringList({"BEGIN SHUTDOWN PROCEDURE", "Saving Settings", "Server Abort",
                                          "Closing GLVideo", "Closing Transport", "END SHUTDOWN PROCEDURE"}));
  QSettings s("Corvane", "lumrix");
  EXPECT_EQ(s.value("SDAspectRatio16by9").toInt(), 1) << "a missing key becomes 1";
}

TEST_F(ShellWindow, QuitRequestLeavesFullScreenOrTheBrowserFirst)
{
  {
    QSettings s("Corvane", "lumrix");
    s.setValue("newmediabrowser", 1);
  }
  MainWindow& w = window();
  ASSERT_NE(w.m_mediaBrowser, nullptr);
  w.show();
  w.m_mediaBrowser->saveState(true, true);
  const int before = w.m_mediaBrowser->choicesEnded();
  w.onProcessQuit();
  EXPECT_EQ(w.m_mediaBrowser->choicesEnded(), before + 1);
  EXPECT_FALSE(w.m_mediaBrowser->isVisible()) << "back to the video";
  EXPECT_FALSE(w.m_closed);
  w.m_mediaBrowser->hide();
  w.showFullScreen();
  ASSERT_TRUE(waitPumping([&] { return w.isFullScreen(); }));
  calllog::clear();
  QSignalSpy full(w.transport(), SIGNAL(fullscreen(bool)));
  w.onProcessQuit();
  ASSERT_EQ(full.count(), 1) << "the transport's full-screen control is switched off";
  EXPECT_FALSE(full.at(0).at(0).toBool());
  EXPECT_FALSE(w.m_closed);
  w.showNormal();
  ASSERT_TRUE(waitPumping([&] { return !w.isFullScreen(); }));
  clearQtMessages();
  w.onProcessQuit();
  EXPECT_TRUE(w.m_closed);
  EXPECT_EQ(shutdownLines().count("BEGIN SHUTDOWN PROCEDURE"), 1);
}

TEST_F(ShellWindow, TeardownWithAndWithoutTheOptionalParts)
{
  const std::string a = make("a.y4m", "size=160x120:rate=25", 5);
  ASSERT_FALSE(a.empty());
  for (bool optional : {true, false}) {
    SCOPED_TRACE(optional ? "with browser and notifier" : "without");
    {
      QSettings s("Corvane", "lumrix");
      if (optional)
        s.setValue("newmediabrowser", 1);
      else
        s.remove("newmediabrowser");
    }
    MainWindow& w = window();
    EXPECT_EQ(w.m_mediaBrowser != nullptr, optional);
    if (!optional) {
      // As a run that disabled the notifier builds the window.
      delete w.m_presence;
      w.m_presence = nullptr;
    }
    w.openMedia({QString::fromStdString(a)});
    ASSERT_NE(g_previewEngine, nullptr);
    w.close(); // the close event runs the shutdown procedure
    EXPECT_EQ(g_previewEngine, nullptr);
    win.reset();
    pump(20);
  }
}

// The program, started on the X server with its store, log and settings in
// the scratch folder.
class Program {
public:
  Program(const std::string& dir, const std::vector<std::string>& args)
  {
    m_pid = fork();
    if (m_pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("LUMRIX_CONFIG_DIR", (dir + "/cfg").c_str(), 1);
      setenv("LUMRIX_LOG_DIR", (dir + "/log").c_str(), 1);
      setenv("LUMRIX_LOG_STDERR", "0", 1);
      setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
      setenv("HOME", dir.c_str(), 1);
      const int devnull = open("/dev/null", O_RDWR);
      const int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(err >= 0 ? err : devnull, 2);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(LUMRIX_PROGRAM));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(LUMRIX_PROGRAM, argv.data());
      _exit(127);
    }
  }
  ~Program()
  {
    if (m_pid > 0 && !m_done) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  void signal(int sig) const
  {
    if (m_pid > 0 && !m_done) kill(m_pid, sig);
  }
  bool running()
  {
    if (m_done || m_pid <= 0) return false;
    int st = 0;
    if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
      m_done = true;
      m_status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    }
    return !m_done;
  }
  pid_t pid() const { return m_pid; }
  // The exit status, -1 when it did not end in time.
  int wait(int seconds)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return m_done ? m_status : -1;
  }

private:
  pid_t m_pid = -1;
  bool m_done = false;
  int m_status = -1;
};

std::string readText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs lumrix on the clip until its window is up with the clip open, then
// closes the window as the desktop does; its exit status and log.
int runAndClose(const std::string& dir, const std::string& clip, std::string* log)
{
  const std::string logFile = dir + "/log/lumrix.log";
  std::remove(logFile.c_str());
  Program p(dir, {clip});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (p.running() && std::chrono::steady_clock::now() < until) {
    const std::string t = readText(logFile);
    if (t.find("Main window shown") != std::string::npos && t.find("dpO-Open Finished") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The stop request of the desktop's session closes the window.
  p.signal(SIGTERM);
  const int status = p.wait(60);
  *log = readText(logFile);
  return status;
}

TEST(ShellProgram, ClipOpensAndTheClosedWindowExitsCleanlyAndKeepsItsGeometry)
{
  NEED_TOOLS();
  shelltest::Scratch scratch;
  const std::string dir = scratch.dir();
  for (const char* sub : {"/cfg", "/log", "/xdg"}) std::filesystem::create_directories(dir + sub);
  const std::string clip = dir + "/clip.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 10 -c:v mpeg2video "
                    "-pix_fmt yuv420p '" + clip + "'").c_str()),
            0);
  const QString settingsFile = QString::fromStdString(dir + "/xdg/Corvane/lumrix.conf");
  std::string log;
  ASSERT_EQ(runAndClose(dir, clip, &log), 0) << log << readText(dir + "/stderr.txt");
  const QStringList lines = QString::fromStdString(log).split('\n');
  QStringList seen;
  for (const char* l : {"BEGIN SHUTDOWN PROCEDURE", "Saving Settings", "Server Abort", "Closing GLVideo",
                        "Closing Transport", "Closing Preview File", "END SHUTDOWN PROCEDURE"}) {
    int count = 0, at = -1;
    for (int i = 0; i < lines.size(); ++i)
      if (lines[i].contains(QString("Debug: %1 (").arg(l))) ++count, at = i;
    EXPECT_EQ(count, 1) << l;
    seen << QString::number(at);
  }
  for (int i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].toInt(), seen[i].toInt()) << "in order";
  {
    QSettings s(settingsFile, QSettings::IniFormat);
    EXPECT_TRUE(s.contains("position"));
    EXPECT_TRUE(s.contains("scopemode") && s.contains("viewmode") && s.contains("titlesafe"));
    // A place of the user's own for the next start.
    s.setValue("fullscreen", 0);
    s.setValue("position", QRect(150, 120, 1300, 900));
  }
  ASSERT_EQ(runAndClose(dir, clip, &log), 0) << log << readText(dir + "/stderr.txt");
  QSettings s(settingsFile, QSettings::IniFormat);
  EXPECT_EQ(s.value("position").toRect(), QRect(150, 120, 1300, 900)) << "restored at the start, saved at the close";
}

} // namespace


namespace {

// One value of a .conf file as python's configparser reads it.
std::string confValue(const QString& conf, const std::string& section, const std::string& key)
{
  std::string out = lumrixtest::run(
      "python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); c.read(sys.argv[1]); "
      "print(c[sys.argv[2]][sys.argv[3]])\" '" +
      conf.toStdString() + "' '" + section + "' '" + key + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

QMediaFileItem* tileNamed(QMediaFileSelect* view, const QString& name)
{
  for (int r = 0; r < view->rowCount(); ++r)
    for (int c = 0; c < view->columnCount(); ++c) {
      QMediaFileItem* t = view->tileAt(r, c);
      if (t && t->isValid() && t->fileName() == name) return t;
    }
  return nullptr;
}

QString withoutSlash(QString p)
{
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return p;
}

// The browser's drive strip reads a mount table of the test's own for the
// life of the object: the system drive and one drive mounted on a scratch
// folder (spaces in its name written as the kernel writes them).
class FakeMounts {
public:
  FakeMounts(const std::string& table, const std::string& drive)
  {
    std::string field;
    for (char ch : drive) field += ch == ' ' ? std::string("\\040") : std::string(1, ch);
    std::ofstream(table) << "/dev/vda / ext4 rw 0 0\n/dev/vdb1 " << field << " ext4 rw 0 0\n";
    browser::setMountTablePath(QString::fromStdString(table));
  }
  ~FakeMounts() { browser::setMountTablePath("/proc/self/mounts"); }
  FakeMounts(const FakeMounts&) = delete;
  FakeMounts& operator=(const FakeMounts&) = delete;
};

} // namespace

// The whole road of a choice in the browser: Open with Shift, the drive
// tile, the folder in its tree, a double click on the clip; then Escape out
// of a second visit.
TEST_F(ShellWindow, TheMediaBrowserOpensTheClipItShows)
{
  LUMRIX_NEED_TOOLS("python3");
  {
    QSettings s("Corvane", "lumrix");
    s.setValue("newmediabrowser", 1);
  }
  const std::string drive = dir() + "/drive";
  const std::string media = drive + "/media";
  std::filesystem::create_directories(media);
  const std::string clip = media + "/clip.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=50 -frames:v 10 -c:v mpeg2video "
                    "-g 12 -bf 2 -b:v 30M -pix_fmt yuv422p '" +
                    clip + "'")
                       .c_str()),
            0);
  // The strip lists the system drive and one drive mounted on the scratch
  // folder, as a mount table says.
  const FakeMounts mounts(dir() + "/mounts", drive);
  const uint32_t handlesBefore = mfOpenHandles();

  MainWindow& w = window();
  ASSERT_NE(w.m_mediaBrowser, nullptr);
  QMediaBrowser* b = w.m_mediaBrowser;
  EXPECT_FALSE(b->isVisible());
  GLVideo* surface = w.container()->surface();
  ASSERT_NE(surface, nullptr);
  const QSize want(1280, 720);
  for (int i = 0; i < 6 && surface->size() != want; ++i) {
    w.resize(w.size() + (want - surface->size()));
    pump(100);
  }
  ASSERT_EQ(surface->size(), want);

  // Open with Shift held.
  QTest::keyPress(w.windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
  ASSERT_TRUE(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
  w.onClickOpen();
  QTest::keyRelease(w.windowHandle(), Qt::Key_Shift, Qt::NoModifier);
  ASSERT_TRUE(b->isVisible());
  EXPECT_FALSE(w.container()->isVisible()) << "the browser takes the video's place";
  EXPECT_EQ(b->geometry(), w.rect());

  QMediaDriveSelect* strip = b->driveTable();
  QMediaDriveItem* tile = nullptr;
  ASSERT_TRUE(waitPumping([&] {
    for (int i = 0; i < strip->tileCount(); ++i)
      if (strip->tileAt(i)->name() == QString::fromStdString(drive)) tile = strip->tileAt(i);
    return tile != nullptr;
  }));
  QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_TRUE(tile->isSelected());
  QTreeView* tree = tile->tree();
  ASSERT_TRUE(waitPumping([&] { return tree->isVisible() && tree->model()->rowCount(tree->rootIndex()) == 1; }));
  const QModelIndex row = tree->model()->index(0, 0, tree->rootIndex());
  ASSERT_EQ(row.data().toString(), "media");
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
  EXPECT_EQ(withoutSlash(b->currentFolder()).toStdString(), media);

  QMediaFileSelect* view = b->folderView();
  QMediaFileItem* item = nullptr;
  ASSERT_TRUE(waitPumping([&] { return (item = tileNamed(view, "clip.mxf")) != nullptr; }));
  // The opener has opened the clip for its tile: that handle goes to the
  // window with the choice.
  ASSERT_TRUE(waitPumping([&] { return item->metaData()->hasHandle(); }));
  QSignalSpy loaded(&w, SIGNAL(fileLoad()));
  QTest::mouseDClick(item, Qt::LeftButton, {}, item->rect().center());
  ASSERT_TRUE(waitPumping([&] { return loaded.count() == 1; }));
  EXPECT_FALSE(b->isVisible());
  EXPECT_TRUE(w.container()->isVisible());
  EXPECT_EQ(w.windowTitle(), title(" - clip.mxf"));
  EXPECT_EQ(w.currentFile().toStdString(), clip);
  ASSERT_NE(g_previewEngine, nullptr);
  EXPECT_EQ(KVPreview_CurPosition(g_previewEngine, nullptr), 0);
  EXPECT_FALSE(b->holdsMedia()) << "the window took the tile's handle and closed it";

  const auto ref = shownReference(clip, 0, 1280, 720, "bt709");
  ASSERT_FALSE(ref.empty());
  double best = 0;
  const bool shown = waitPumping(
      [&] {
        surface->update();
        if (surface->picturesShown() == 0) return false;
        const QImage img = surface->grabFramebuffer();
        if (img.size() == want) best = std::max(best, psnr(img, ref));
        return best >= 30.0;
      },
      std::chrono::seconds(120));
  EXPECT_TRUE(shown) << "PSNR against ffmpeg's frame 0: " << best << " dB";

  const QString conf = QSettings("Corvane", "voVozoVedorev").fileName();
  QSettings("Corvane", "voVozoVedorev").sync();
  EXPECT_EQ(withoutSlash(QString::fromStdString(confValue(conf, "lumrix", "lastpath"))).toStdString(), media);
  EXPECT_EQ(confValue(conf, "recent", "000"), clip);

  // Escape out of a second visit: nothing chosen, the video again.
  QTest::keyPress(w.windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
  w.onClickOpen();
  QTest::keyRelease(w.windowHandle(), Qt::Key_Shift, Qt::NoModifier);
  ASSERT_TRUE(b->isVisible());
  EXPECT_FALSE(w.container()->isVisible());
  pump(300);
  // What the X server shows, saved when asked for.
  if (const char* shot = getenv("BROWSER_SHOT"))
    w.windowHandle()->screen()->grabWindow(w.winId()).save(QString::fromLocal8Bit(shot));
  const int ended = b->choicesEnded();
  QTest::keyClick(b, Qt::Key_Escape);
  EXPECT_FALSE(b->isVisible());
  EXPECT_TRUE(w.container()->isVisible());
  EXPECT_EQ(b->choicesEnded(), ended + 1) << "one Escape ends one choice";
  EXPECT_EQ(w.currentFile().toStdString(), clip) << "the clip stays open";
  EXPECT_EQ(loaded.count(), 1);

  // Every handle is closed with the clip: none stays with the browser.
  w.onCloseMedia();
  EXPECT_TRUE(waitPumping([&] { return mfOpenHandles() == handlesBefore; }))
      << mfOpenHandles() << " handles open, " << handlesBefore << " before";
}

namespace {

// The names of this process's threads, as the kernel lists them.
std::multiset<std::string> threadNames()
{
  std::multiset<std::string> out;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = readText(t.path().string() + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out.insert(name);
  }
  return out;
}

// The browser's worker threads still running, by name.
std::string browserWorkers()
{
  std::string out;
  for (const std::string& n : threadNames())
    if (n == "QMediaScanner" || n == "QMediaOpener" || n == "QOpenRequest") out += (out.empty() ? "" : " ") + n;
  return out;
}

} // namespace

// The window closes while ffmpeg still writes a clip into the folder the
// browser shows and the scanner is in the middle of picturing the others:
// the shutdown returns within 6 s and no worker of the browser is left.
TEST_F(ShellWindow, ClosingDuringAScanOfAFolderBeingWrittenEndsTheBrowsersWorkers)
{
  {
    QSettings s("Corvane", "lumrix");
    s.setValue("newmediabrowser", 1);
  }
  const std::string drive = dir() + "/drive";
  const std::string media = drive + "/media";
  std::filesystem::create_directories(media);
  // Long pictures that start black: the scanner seeks through many frames
  // for a bright one, so its work is still in hand when the window closes.
  const std::string first = media + "/c0.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i color=c=black:size=1920x1080:rate=25 -frames:v 1300 "
                    "-c:v mpeg2video -g 300 -bf 2 -q:v 20 -pix_fmt yuv422p '" + first + "'").c_str()),
            0);
  for (const char* n : {"c1.mxf", "c2.mxf", "c3.mxf", "c4.mxf", "c5.mxf"})
    std::filesystem::copy_file(first, media + "/" + n);
  const std::string pidFile = dir() + "/rec.pid";
  ASSERT_EQ(system(("ffmpeg -v error -y -re -f lavfi -i testsrc2=size=320x180:rate=25 -t 120 -c:v mpeg2video '" +
                    media + "/rec.mxf' </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile + "'")
                       .c_str()),
            0);
  const int pid = atoi(readText(pidFile).c_str());
  ASSERT_GT(pid, 0);
  struct Stop {
    int pid;
    ~Stop()
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  ASSERT_TRUE(waitPumping([&] { return std::filesystem::exists(media + "/rec.mxf"); }));
  const FakeMounts mounts(dir() + "/mounts", drive);

  MainWindow& w = window();
  QMediaBrowser* b = w.m_mediaBrowser;
  ASSERT_NE(b, nullptr);
  QTest::keyPress(w.windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
  w.onClickOpen();
  QTest::keyRelease(w.windowHandle(), Qt::Key_Shift, Qt::NoModifier);
  ASSERT_TRUE(b->isVisible());
  b->setFolder(QString::fromStdString(media));
  QMediaFileSelect* view = b->folderView();
  ASSERT_TRUE(waitPumping([&] { return withoutSlash(view->path()).toStdString() == media; }));
  // Opened clips are being pictured; the recording is still written.
  ASSERT_TRUE(waitPumping([&] {
    QMediaFileItem* t = tileNamed(view, "c0.mxf");
    return t && t->metaData()->hasHandle();
  }));
  pump(300);
  ASSERT_EQ(kill(pid, 0), 0) << "ffmpeg still writes";
  EXPECT_FALSE(std::filesystem::exists(media + "/c5.picon.jpg")) << "the scan is still in hand";
  ASSERT_NE(browserWorkers(), "");

  // The browser's part of the window's shutdown, first as the window runs
  // it; the rest of the shutdown (engine, board) is not the browser's.
  const auto start = std::chrono::steady_clock::now();
  b->stopThreads();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Under the thread checker too: the host calls in hand give up once the
  // loads are aborted, and no card look-up or picon starts after it.
  EXPECT_LT(took, 6.0) << "the browser's shutdown took " << took << " s";
  w.closing(false);
  EXPECT_EQ(browserWorkers(), "") << "workers of the browser still run after the shutdown";
}

namespace {

// The processor time (user and system) a process has used, in seconds,
// from its /proc/<pid>/stat.
double cpuSeconds(pid_t pid)
{
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13 && in >> field; ++i) {
  }
  in >> utime >> stime;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

// Two idle windows side by side on the same X server, at the same time:
// the one whose browser was made and stays hidden uses no more processor
// time than the one without a browser, within 1 % of a core.
TEST(ShellProgram, AHiddenMediaBrowserCostsNoProcessorTime)
{
  NEED_TOOLS();
  shelltest::Scratch scratch;
  const std::string dirs[2] = {scratch.dir() + "/plain", scratch.dir() + "/browser"};
  for (const std::string& d : dirs)
    for (const char* sub : {"/cfg", "/log", "/xdg/Corvane"}) std::filesystem::create_directories(d + sub);
  {
    QSettings s(QString::fromStdString(dirs[1] + "/xdg/Corvane/lumrix.conf"), QSettings::IniFormat);
    s.setValue("newmediabrowser", 1);
  }
  std::unique_ptr<Program> p[2];
  for (int i = 0; i < 2; ++i) p[i] = std::make_unique<Program>(dirs[i], std::vector<std::string>{});
  for (int i = 0; i < 2; ++i) {
    const std::string logFile = dirs[i] + "/log/lumrix.log";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (p[i]->running() && std::chrono::steady_clock::now() < until &&
           readText(logFile).find("Main window shown") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(p[i]->running()) << readText(dirs[i] + "/stderr.txt");
  }
  // Idle windows of 4 s, each measured on both at once: the first after
  // "Main window shown" may still hold start-up work (a loaded machine or a
  // sanitizer stretches it), so the hidden browser must cost nothing in one
  // of up to four; a browser that keeps working costs in every one.
  double plain = 0, withBrowser = 0, seconds = 0;
  for (int window = 0; window < 4; ++window) {
    double before[2], after[2];
    for (int i = 0; i < 2; ++i) before[i] = cpuSeconds(p[i]->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (int i = 0; i < 2; ++i) after[i] = cpuSeconds(p[i]->pid());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    plain = after[0] - before[0];
    withBrowser = after[1] - before[1];
    printf("idle over %.1f s: %.3f s without the browser, %.3f s with it hidden\n", seconds, plain, withBrowser);
    if (withBrowser - plain <= 0.01 * seconds) break;
  }
  EXPECT_LE(withBrowser - plain, 0.01 * seconds)
      << withBrowser << " s of processor time with the hidden browser, " << plain << " s without, over " << seconds << " s";
  for (auto& q : p) {
    q->signal(SIGTERM);
    EXPECT_EQ(q->wait(60), 0);
  }
}

namespace {

// The browser at its least width in the real window, on a scratch drive
// whose mount point has a long name and a folder of clips that needs more
// rows than the view shows.
class BrowserLook : public ShellWindow {
protected:
  void SetUp() override
  {
    ShellWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    {
      QSettings s("Corvane", "lumrix");
      s.setValue("newmediabrowser", 1);
    }
    drive = dir() + "/Archive Volume For Long Form Programmes";
    media = drive + "/media";
    std::filesystem::create_directories(media);
    const std::string clip = media + "/clip00.mxf";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 5 -c:v mpeg2video '" +
                      clip + "'").c_str()),
              0);
    for (int i = 1; i < 12; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/clip%02d.mxf", i);
      std::filesystem::copy_file(clip, media + name);
    }
    mounts = std::make_unique<FakeMounts>(dir() + "/mounts", drive);
  }
  void TearDown() override
  {
    ShellWindow::TearDown();
    mounts.reset();
  }

  // Opens the browser with Shift held, the window sized for the browser's
  // least width.
  QMediaBrowser* openBrowser()
  {
    MainWindow& w = win ? *win : window();
    QMediaBrowser* b = w.m_mediaBrowser;
    if (!b) return nullptr;
    const QSize least = QMediaBrowser::minimumBrowserSize();
    w.resize(least.width(), least.height() + 100);
    pump(100);
    QTest::keyPress(w.windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
    w.onClickOpen();
    QTest::keyRelease(w.windowHandle(), Qt::Key_Shift, Qt::NoModifier);
    pump(100);
    return b;
  }

  QMediaDriveItem* tileOf(QMediaBrowser* b, const std::string& name)
  {
    QMediaDriveSelect* strip = b->driveTable();
    QMediaDriveItem* tile = nullptr;
    waitPumping([&] {
      for (int i = 0; i < strip->tileCount(); ++i)
        if (strip->tileAt(i)->name() == QString::fromStdString(name)) tile = strip->tileAt(i);
      return tile != nullptr;
    });
    return tile;
  }

  std::string drive, media;
  std::unique_ptr<FakeMounts> mounts;
};

// Share of pixels of two pictures of one size that agree within 8 a channel.
double agreement(const QImage& a, const QImage& b)
{
  if (a.size() != b.size() || a.isNull()) return 0;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  qint64 same = 0;
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      same += std::abs(qRed(p) - qRed(q)) <= 8 && std::abs(qGreen(p) - qGreen(q)) <= 8 && std::abs(qBlue(p) - qBlue(q)) <= 8;
    }
  return double(same) / double(x.width() * x.height());
}

} // namespace

// The control menu, up with nothing open, leaves the screen to the browser
// and comes back when the browser goes.
TEST_F(BrowserLook, TheOpenControlMenuGivesWayToTheBrowser)
{
  MainWindow& w = window();
  ASSERT_NE(w.m_appControl, nullptr);
  ASSERT_TRUE(waitPumping([&] { return w.m_appControl->isVisible(); })) << "with nothing open the menu is up";
  const QRect menu = w.m_appControl->frameGeometry();
  QMediaBrowser* b = openBrowser();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isVisible());
  EXPECT_FALSE(w.m_appControl->isVisible()) << "the menu stands over the browser";
  // What the X server shows where the menu was is the browser's own picture.
  QScreen* screen = w.windowHandle()->screen();
  double best = 0;
  waitPumping([&] {
    const QImage shown = screen->grabWindow(0, menu.x(), menu.y(), menu.width(), menu.height()).toImage();
    const QPoint at = b->mapFromGlobal(menu.topLeft());
    const QImage own = b->grab(QRect(at, menu.size())).toImage();
    best = std::max(best, agreement(shown, own));
    return best >= 0.95;
  });
  EXPECT_GE(best, 0.95) << "pixels where the menu was that show the browser";
  // Leaving the browser with nothing open brings the menu back.
  QTest::keyClick(b, Qt::Key_Escape);
  EXPECT_FALSE(b->isVisible());
  EXPECT_TRUE(waitPumping([&] { return w.m_appControl->isVisible(); }));
}

// At the least width the folder view's two columns stand whole beside its
// vertical scroll bar; it has no horizontal one.
TEST_F(BrowserLook, BothColumnsOfTheFolderViewShowAtTheLeastWidth)
{
  QMediaBrowser* b = openBrowser();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->width(), QMediaBrowser::minimumBrowserSize().width());
  b->setFolder(QString::fromStdString(media));
  QMediaFileSelect* view = b->folderView();
  ASSERT_TRUE(waitPumping([&] { return tileNamed(view, "clip11.mxf") != nullptr; }));
  pump(200);
  EXPECT_EQ(view->width(), 296);
  EXPECT_EQ(view->columnCount(), 2);
  EXPECT_TRUE(view->verticalScrollBar()->isVisible()) << "thirteen tiles need more rows than the view shows";
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  const int room = view->viewport()->width();
  for (int c = 0; c < view->columnCount(); ++c) {
    QWidget* t = view->tileAt(0, c);
    ASSERT_NE(t, nullptr);
    const QRect r(t->mapTo(view->viewport(), QPoint(0, 0)), t->size());
    EXPECT_GE(r.left(), 0) << "column " << c;
    EXPECT_LE(r.right(), room - 1) << "column " << c << " runs under the edge of the view";
    EXPECT_GE(r.width(), 128 + 8) << "a thumbnail and its margins";
  }
  // The second column's thumbnail shows whole on the screen: its right
  // edge lies left of the vertical scroll bar.
  QMediaFileItem* second = view->tileAt(0, 1);
  const QRect bar(view->verticalScrollBar()->mapToGlobal(QPoint(0, 0)), view->verticalScrollBar()->size());
  const QRect thumb(second->mapToGlobal(second->thumbnailTarget().topLeft()), second->thumbnailTarget().size());
  EXPECT_LT(thumb.right(), bar.left());
}

// A long drive name is cut short of the free-space text: where that text
// stands the tile looks as a tile with a short name does.
TEST_F(BrowserLook, ALongDriveNameStopsShortOfItsFreeSpaceText)
{
  QMediaBrowser* b = openBrowser();
  ASSERT_NE(b, nullptr);
  QMediaDriveItem* root = tileOf(b, "/");
  QMediaDriveItem* longName = tileOf(b, drive);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(longName, nullptr);
  // Both are on the machine's one disk: the same free text.
  ASSERT_TRUE(waitPumping([&] {
    return root->answeredQueries() > 0 && longName->answeredQueries() > 0 && !root->freeText().isEmpty() &&
           root->freeText() == longName->freeText();
  }));
  ASSERT_EQ(root->isSelected(), longName->isSelected());
  ASSERT_EQ(root->size(), longName->size());
  pump(100);
  const QImage a = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage c = longName->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The free text's left edge: its leftmost light pixel right of the
  // short name, in the name's band.
  const int band = root->barRect().top();
  int freeLeft = a.width();
  for (int y = 0; y < band; ++y)
    for (int x = 40; x < a.width(); ++x)
      if (qGray(a.pixel(x, y)) > 160) freeLeft = std::min(freeLeft, x);
  ASSERT_LT(freeLeft, a.width()) << "the free text is drawn";
  const QRect beside(freeLeft - 4, 0, a.width() - (freeLeft - 4), band);
  EXPECT_GE(agreement(a.copy(beside), c.copy(beside)), 0.999) << "the long name runs into the free text";
  // And the name is shown, up to the text.
  int nameRight = 0;
  for (int y = 0; y < band; ++y)
    for (int x = 0; x < freeLeft - 4; ++x)
      if (qGray(c.pixel(x, y)) > 160) nameRight = std::max(nameRight, x);
  EXPECT_GT(nameRight, freeLeft / 2) << "most of the room before the text holds the name";
  EXPECT_NE(longName->shownName(), longName->name());
  EXPECT_TRUE(longName->shownName().contains(QChar(0x2026))) << longName->shownName().toStdString();
}
