// The media property view over the media host: ffmpeg-made MXF, MOV and
// WAV files with mediainfo's report beside each as its side document.
// openFile shows the document's non-video tracks at once, then the host's
// tree, whose Video and Audio rows are ffprobe's reading of the file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QUrl>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "kvcapture/qtpropertybrowser/kvmediapropertydialog.h"
#include "kvcapture/qtpropertybrowser/kvmediapropertywidget.h"
#include "qtpropertybrowser.h"
#include "shelltestenv.h"
#include "stderrcapture.h"

namespace {

bool waitPumping(const std::function<bool()>& cond, int ms = 30000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// ffprobe's value of one entry of the first stream of a kind.
std::string probe(const std::string& file, const char* stream, const char* entry)
{
  return run(std::string("ffprobe -v error -select_streams ") + stream + ":0 -show_entries stream=" + entry +
             " -of default=nw=1:nk=1 '" + file + "'");
}

QString value(const QList<QPair<QString, QString>>& rows, const QString& label)
{
  for (const auto& r : rows)
    if (r.first == label) return r.second;
  return QStringLiteral("<none>");
}

struct Clip {
  const char* name;
  const char* make; // ffmpeg arguments after the sources
  bool video;
};

const Clip kClips[] = {
    {"a.mxf", "-map 0:v -map 1:a -c:v mpeg2video -b:v 8M -pix_fmt yuv422p -c:a pcm_s24le -ar 48000 -ac 2", true},
    {"b.mov", "-map 0:v -map 1:a -c:v v210 -c:a pcm_s16le -ar 48000 -ac 2", true},
    {"c.wav", "-map 1:a -c:a pcm_s24le -ar 48000 -ac 2", false},
};

struct Files {
  shelltest::Scratch* scratch = nullptr;
  std::map<std::string, std::string> path;
  std::string why;
  Files()
  {
    scratch = new shelltest::Scratch("/tmp/lumrix-mediaprop-XXXXXX");
    for (const Clip& c : kClips) {
      const std::string p = scratch->dir() + "/" + c.name;
      const std::string rate = std::string(c.name) == "b.mov" ? "30000/1001" : "25";
      const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=" + rate +
                              " -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1 " + c.make + " '" + p + "'";
      if (system(cmd.c_str()) != 0) {
        why = "ffmpeg failed: " + cmd;
        return;
      }
      const std::string xml = p.substr(0, p.rfind('.')) + ".xml";
      if (system(("mediainfo --Output=OLDXML '" + p + "' > '" + xml + "'").c_str()) != 0) {
        why = "mediainfo failed";
        return;
      }
      path[c.name] = p;
    }
  }
  ~Files() { delete scratch; }
};

Files* g_files = nullptr;

class MediaProperty : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (shelltest::haveTool("ffmpeg") && shelltest::haveTool("mediainfo")) g_files = new Files;
  }
  static void TearDownTestSuite()
  {
    delete g_files;
    g_files = nullptr;
  }
  void SetUp() override
  {
    for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo", "xmllint", "sha256sum"})
      if (!shelltest::haveTool(tool)) {
        if (getenv("CI")) FAIL() << tool << " not found";
        GTEST_SKIP() << tool << " not found";
      }
    ASSERT_NE(g_files, nullptr);
    ASSERT_TRUE(g_files->why.empty()) << g_files->why;
    shelltest::app();
  }
  static std::string sha(const std::string& p) { return run("sha256sum '" + p + "' | cut -d' ' -f1"); }
};

} // namespace

// The side document's tracks but Video first, in its order; then the
// host's Video and Audio groups as ffprobe reads the file.
TEST_F(MediaProperty, OpenFileShowsTheSideDocumentThenTheHostsTree)
{
  for (const Clip& c : kClips) {
    SCOPED_TRACE(c.name);
    const std::string p = g_files->path[c.name];
    const std::string xml = p.substr(0, p.rfind('.')) + ".xml";
    const std::string before = sha(p);
    // mediainfo's track types, in document order, Video left out.
    QStringList want;
    const QString types = QString::fromStdString(run("xmllint --xpath '//track/@type' '" + xml + "'"));
    for (QString t : types.split(' ', Qt::SkipEmptyParts)) {
      t = t.section('"', 1, 1);
      if (t.compare("Video", Qt::CaseInsensitive) != 0) want << t;
    }
    ASSERT_FALSE(want.isEmpty());
    kvMediaPropertyWidget v(QString(), nullptr);
    v.resize(400, 600);
    v.openFile(QString::fromStdString(p));
    EXPECT_EQ(v.groups(), want);
    EXPECT_EQ(kvMediaPropertyWidget::sideDocumentPath(QString::fromStdString(p)), QString::fromStdString(xml));
    // The sample rate row of the document's audio track is mediainfo's.
    const QString docRate = value(v.rows("Audio"), "Sampling rate");
    EXPECT_NE(docRate, "<none>");

    ASSERT_TRUE(waitPumping([&] { return v.groups().contains("Video") && v.groups().contains("Audio"); }));
    EXPECT_EQ(v.currentPath(), QString::fromStdString(p));
    const auto video = v.rows("Video"), audio = v.rows("Audio");
    if (c.video) {
      EXPECT_EQ(value(video, "Width"), QString::fromStdString(probe(p, "v", "width")));
      EXPECT_EQ(value(video, "Height"), QString::fromStdString(probe(p, "v", "height")));
      const QStringList fr = QString::fromStdString(probe(p, "v", "r_frame_rate")).split('/');
      ASSERT_EQ(fr.size(), 2);
      const double want = fr[0].toDouble() / fr[1].toDouble();
      EXPECT_NEAR(value(video, "Rate").toDouble() / value(video, "Scale").toDouble(), want, 1e-6);
      EXPECT_EQ(value(video, "Fps"), QString::number(floor(want * 100 + 0.5) / 100));
      for (const auto& r : video)
        for (QChar ch : r.second) EXPECT_GE(ch.unicode(), 0x20) << r.first.toStdString();
    } else {
      EXPECT_EQ(video, (QList<QPair<QString, QString>>{{"Channel", "-1"}}));
    }
    // Four-character codes read as text or hexadecimal, never as raw bytes.
    for (const char* code : {"Fcc Type", "Fcc Handler"})
      for (QChar ch : value(audio, code)) EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() < 0x7F) << code;
    EXPECT_EQ(value(audio, "Channels"), QString::fromStdString(probe(p, "a", "channels")));
    EXPECT_EQ(value(audio, "Samples Per Second"), QString::fromStdString(probe(p, "a", "sample_rate")));
    EXPECT_EQ(value(audio, "Bits Per Sample"), QString::fromStdString(probe(p, "a", "bits_per_sample")));
    EXPECT_EQ(v.groups().last(), "Meta Data");
    EXPECT_FALSE(v.isGroupExpanded("Meta Data"));
    EXPECT_TRUE(v.isGroupExpanded("Video"));
    // Opened for reading only.
    EXPECT_EQ(sha(p), before);
    // The same path again does nothing.
    v.openFile(QString::fromStdString(p));
    EXPECT_TRUE(v.groups().contains("Video"));
  }
}

// A cut file shows what the host makes of it, or nothing, and stays as it
// was; a file that does not open leaves the view empty and is asked for
// again next time.
TEST_F(MediaProperty, CutAndMissingFiles)
{
  const std::string cut = g_files->scratch->dir() + "/cut.mxf";
  ASSERT_EQ(system(("head -c 20000 '" + g_files->path["a.mxf"] + "' > '" + cut + "'").c_str()), 0);
  const std::string before = sha(cut);
  {
    kvMediaPropertyWidget v(QString(), nullptr);
    v.openFile(QString::fromStdString(cut));
    waitPumping([&] { return !v.loader()->isRunning() && v.groups().contains("Video"); }, 3000);
  }
  EXPECT_EQ(sha(cut), before);
  MFHANDLE h = nullptr;
  kvMediaPropertyWidget v(QString(), nullptr);
  v.loadFile(QString::fromStdString(g_files->scratch->dir() + "/none.mxf"), &h);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(v.currentPath().isEmpty());
  EXPECT_TRUE(v.groups().isEmpty());
  v.loadFile(QString::fromStdString(g_files->path["c.wav"]), &h);
  ASSERT_NE(h, nullptr);
  mfClose(&h);
  EXPECT_EQ(v.groups(), QStringList({"Video", "Audio", "Meta Data"}));
}

// The Video group's colour rows are the clip's codes as ffprobe reads them
// (H.273 numbers through libavutil's names; range 1 for full, else 0): a
// tagged PQ clip, a full-range HLG one and an untagged one, whose codes are
// "unspecified" (2): the record keeps those as 0, not known.
TEST_F(MediaProperty, VideoColourRowsAreFfprobesCodes)
{
  const struct {
    const char* name;
    const char* make;
    const char* want[4];  // range, primaries, transfer, matrix
  } clips[] = {
      {"pq.mkv", "-c:v libx264 -pix_fmt yuv420p -color_range tv -color_primaries bt2020 -color_trc smpte2084 "
                 "-colorspace bt2020nc", {"0", "9", "16", "9"}},
      // 10-bit: the FFmpeg reader hands 8-bit full-range ("J") pictures out
      // in video range and its record says so; these keep their range.
      {"hlgfull.mkv", "-c:v libx264 -pix_fmt yuv420p10le -color_range pc -color_primaries bt709 -color_trc arib-std-b67 "
                      "-colorspace bt709", {"1", "1", "18", "1"}},
      {"plain.mkv", "-c:v libx264 -pix_fmt yuv420p", {"0", "2", "2", "2"}},
  };
  const char* rows[] = {"Color Range", "Color Primaries", "Transfer Function", "Conversion Matrix"};
  for (const auto& c : clips) {
    SCOPED_TRACE(c.name);
    const std::string p = g_files->scratch->dir() + "/" + c.name;
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 " + std::string(c.make) +
                      " '" + p + "'").c_str()),
              0);
    // ffprobe's reading, as codes.
    const std::string range = probe(p, "v", "color_range");
    const std::string probed[4] = {
        range == "pc" ? "1" : "0",
        std::to_string(av_color_primaries_from_name(probe(p, "v", "color_primaries").c_str())),
        std::to_string(av_color_transfer_from_name(probe(p, "v", "color_transfer").c_str())),
        std::to_string(av_color_space_from_name(probe(p, "v", "color_space").c_str()))};
    MFHANDLE h = nullptr;
    kvMediaPropertyWidget v(QString(), nullptr);
    v.loadFile(QString::fromStdString(p), &h);
    ASSERT_NE(h, nullptr);
    mfClose(&h);
    const auto video = v.rows("Video");
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(probed[i], c.want[i]) << rows[i] << ": the fixture is not what it claims";
      // The group leaves out 0 words (narrow range, a word not known).
      const bool none = probed[i] == "0" || (i > 0 && probed[i] == "2");
      EXPECT_EQ(value(video, rows[i]), none ? QStringLiteral("<none>") : QString::fromStdString(probed[i])) << rows[i];
    }
  }
}

// Drops on the dialog's tree: a local file opens; an http URL opens
// nothing.
TEST_F(MediaProperty, DropsOpenLocalFilesOnly)
{
  kvMediaPropertyDialog d(true, QString::fromStdString(g_files->path["a.mxf"]));
  d.show();
  kvMediaPropertyWidget& v = *d.view();
  v.rebuild();
  auto drop = [&](const QUrl& url) {
    QMimeData mime;
    mime.setUrls({url});
    QDropEvent e(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The widget's own event entry (the platform's drag manager is not there
    // offscreen).
    static_cast<QObject&>(v).event(&e);
  };
  drop(QUrl("http://example.com/a.mov"));
  EXPECT_TRUE(v.currentPath().isEmpty());
  EXPECT_TRUE(v.groups().isEmpty());
  const QString wav = QString::fromStdString(g_files->path["c.wav"]);
  drop(QUrl::fromLocalFile(wav));
  EXPECT_EQ(v.currentPath(), wav);
  ASSERT_TRUE(waitPumping([&] { return v.groups().contains("Meta Data"); }));
}

// The dialog: buttons by mode, the layout of a 400 x 400 dialog, the
// chooser's remembered folder and filter.
QString g_chosen;
QString g_folderSeen, g_filterSeen;
QString fakeChooser(const QString& folder, const QString&, QString* selected)
{
  g_folderSeen = folder;
  g_filterSeen = *selected;
  *selected = "Audio Files (*.wav)";
  return g_chosen;
}

TEST_F(MediaProperty, DialogButtonsLayoutAndChooser)
{
  QSettings s("Corvane", "lumrix");
  s.remove("loadpath");
  s.remove("filter");
  kvMediaPropertyDialog::setChooser(fakeChooser);
  g_chosen = QString::fromStdString(g_files->path["c.wav"]);
  {
    kvMediaPropertyDialog d(false, QString());
    EXPECT_EQ(d.path(), g_chosen);
    EXPECT_EQ(g_folderSeen, QString());
    d.show();
    EXPECT_TRUE(d.openButton()->isVisible());
    EXPECT_FALSE(d.acceptButton()->isVisible());
    EXPECT_EQ(d.view()->geometry(), QRect(0, 0, 400, 376));
    EXPECT_EQ(d.closeButton()->geometry(), QRect(318, 377, 80, 22));
    EXPECT_TRUE(d.view()->groups().contains("Audio"));
    if (const char* keep = getenv("LUMRIX_MEDIAPROP_SHOT")) d.grab().save(QString::fromLocal8Bit(keep));
    d.closeButton()->click();
    EXPECT_EQ(d.result(), 0);
  }
  EXPECT_EQ(s.value("loadpath").toString(), QString::fromStdString(g_files->scratch->dir()));
  g_chosen.clear();
  kvMediaPropertyDialog d(true, QString());
  EXPECT_EQ(g_folderSeen, QString::fromStdString(g_files->scratch->dir()));
  EXPECT_EQ(g_filterSeen, "Audio Files (*.wav)");
  d.show();
  EXPECT_TRUE(d.acceptButton()->isVisible());
  EXPECT_FALSE(d.openButton()->isVisible());
  d.acceptButton()->click();
  EXPECT_EQ(d.result(), 1);
  kvMediaPropertyDialog::setChooser(nullptr);
  EXPECT_TRUE(kvMediaPropertyDialog::filterList().startsWith("All Files (*.*);;AVI ODML (*.avi);;"));
  EXPECT_TRUE(kvMediaPropertyDialog::filterList().endsWith(";;Audio Files (*.wav *.bwf *.aif *.aiff *.mp3 *.8svx *.au "
                                                           "*.avr *.gsm *.hcom *.iff *.pcm *.sf *.smp *.snd *.voc "
                                                           "*.wve)\nAll Files (*.*)"));
}

// An open that hangs (a pipe nobody writes): closing the dialog returns
// after the bounded wait, and the open's handle, when it comes, is closed
// by the thread itself.
TEST_F(MediaProperty, ClosingDuringASlowOpenReturns)
{
  const std::string fifo = g_files->scratch->dir() + "/slow.mxf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto* d = new kvMediaPropertyDialog(false, QString::fromStdString(g_files->path["c.wav"]));
  d->show();
  d->view()->openFile(QString::fromStdString(fifo));
  kvMediaLoaderThread* loader = d->view()->loader();
  ASSERT_TRUE(waitPumping([&] { return loader->isRunning(); }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  d->close();
  delete d;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 6.0);
  // Unblock the open: a writer comes and goes (never waiting for a reader).
  const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (w >= 0) close(w);
  // The abandoned loader goes once its open returns.
  waitPumping([] { return false; }, 300);
}

// Side documents: mediainfo's newer layout ("media" under a namespaced
// root) is read like the old one; a document with a DTD (entities that
// could name outside files) is not read at all; two tracks of one type give
// two groups each listing both.
TEST_F(MediaProperty, SideDocumentForms)
{
  struct Case {
    const char* xml;
    QStringList groups;
  } cases[] = {
      {"<MediaInfo xmlns=\"https://mediaarea.net/mediainfo\"><media ref=\"x\"><track type=\"General\"><Format>WAV"
       "</Format></track><track type=\"Audio\"><Channels>2</Channels></track></media></MediaInfo>",
       {"General", "Audio"}},
      {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r><File><track "
       "type=\"General\"><Format>&e;</Format></track></File></r>",
       {}},
      {"<r><File><track type=\"Text\"><ID>1</ID></track><track type=\"Text\"><ID>2</ID></track></File></r>",
       {"Text", "Text"}},
      {"<r><File><track type=\"General\"><Format>", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // A path that never opens: what shows is the side document alone.
    const std::string base = g_files->scratch->dir() + "/doc" + std::to_string(n++);
    FILE* f = fopen((base + ".xml").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(c.xml, f);
    fclose(f);
    kvMediaPropertyWidget v(QString(), nullptr);
    v.openFile(QString::fromStdString(base + ".none"));
    EXPECT_EQ(v.groups(), c.groups);
    if (c.groups == QStringList({"Text", "Text"})) {
      EXPECT_EQ(v.rows("Text"), (QList<QPair<QString, QString>>{{"Id", "1"}, {"Id", "2"}}));
    }
    for (const QParam& p : v.params()) EXPECT_FALSE(p.value.toString().contains("root:")) << "an outside file was read";
  }
}


// The dialog closed while its open is slow, for an open that blocks (a
// pipe nobody writes yet) and one of a clip ffmpeg is still writing: the
// close returns within 5 s, and once the open has ended every handle it
// made is closed, none twice.
TEST_F(MediaProperty, ClosingDuringASlowOpenClosesEachHandleOnce)
{
  enum Kind { Pipe, Growing };
  for (Kind kind : {Pipe, Growing}) {
    SCOPED_TRACE(kind == Pipe ? "pipe" : "clip being written");
    const std::string path = g_files->scratch->dir() + (kind == Pipe ? "/slow-pipe.mxf" : "/growing.mxf");
    int writer = -1;
    if (kind == Pipe) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-y", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
               "-t", "60", "-c:v", "mpeg2video", path.c_str(), (char*)nullptr);
        _exit(127);
      }
      ASSERT_TRUE(waitPumping([&] {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && st.st_size > 64 * 1024;
      }, 20000));
    }
    const uint32_t before = mfOpenHandles();
    lumrixtest::StderrCapture log;
    auto* d = new kvMediaPropertyDialog(false, QString::fromStdString(g_files->path["c.wav"]));
    d->show();
    d->view()->openFile(QString::fromStdString(path));
    kvMediaLoaderThread* loader = d->view()->loader();
    QPointer<kvMediaLoaderThread> watch(loader);
    // The pipe's open blocks; a clip being written may open at once on a
    // quiet machine, its loader ended before the first look.
    ASSERT_TRUE(waitPumping([&] { return loader->isRunning() || loader->isFinished(); }, 5000));
    const auto t0 = std::chrono::steady_clock::now();
    d->close();
    delete d;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 5.0) << "closing took " << s << " s";
    if (kind == Growing) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
    // The loader goes once its open has returned, with its handle closed.
    EXPECT_TRUE(waitPumping([&] {
      // Writers come and go (never waiting for a reader) for each look the
      // open takes at the pipe.
      if (kind == Pipe) {
        const int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) close(w);
      }
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return watch.isNull();
    }, 30000)) << "the abandoned loader is never deleted";
    EXPECT_TRUE(waitPumping([&] { return mfOpenHandles() == before; }, 10000))
        << mfOpenHandles() << " handles open, " << before << " before";
    log.restore();
    EXPECT_EQ(log.text().find("not an open media handle"), std::string::npos) << "a handle closed twice:\n" << log.text();
  }
}
