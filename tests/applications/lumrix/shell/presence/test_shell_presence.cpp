// The presence notifier and the remote requests it carries, with a
// controller socket of the test's own. Every case runs in a network
// namespace of its own (unshare -rn: loopback up with multicast, and a veth
// pair with the default route), so no datagram leaves the machine and no
// other program's datagrams come in.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QSettings>
#include <QStringList>
#include <QUdpSocket>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "shell/mainwindow.h"
#include "shell/qsocketnotify.h"
#include "qtmessages.h"
#include "qtwait.h"
#include "shelltestenv.h"
#include "startup/qpluginloadthread.h"
#include "tcconv.h"
#include "toolrun.h"
#include "netns.h"

using lumrixtest::pump;
using lumrixtest::slurp;
using lumrixtest::waitPumping;
using lumrixtest::inNamespace;
using lumrixtest::runInNamespace;

namespace {

// The window's debug lines, kept for the checks.
QString lines() { return lumrixtest::keptQtMessages().join('\n'); }

// Outside the namespace: runs this one case again inside a namespace of its
// own and reports how it went there.
#define IN_OWN_NETWORK()                                                                                              \
  do {                                                                                                                \
    if (!inNamespace()) {                                                                                             \
      LUMRIX_NEED_TOOLS("unshare", "ip", "ffmpeg");                                                                   \
      runInNamespace();                                                                                               \
      return;                                                                                                         \
    }                                                                                                                 \
  } while (0)

QNetworkInterface loopback()
{
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    if (i.flags() & QNetworkInterface::IsLoopBack) return i;
  return QNetworkInterface();
}

// A controller on the group: receives what the notifier sends to 57130 and
// sends requests to 57132.
class Controller {
public:
  Controller()
  {
    m_socket.bind(QHostAddress("230.6.6.6"), 57130, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    m_joined = m_socket.joinMulticastGroup(QHostAddress("230.6.6.6"), loopback());
    m_socket.setMulticastInterface(loopback());
    m_socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
  }
  bool ok() const { return m_joined; }
  void send(const QString& text)
  {
    m_socket.writeDatagram(text.toUtf8(), QHostAddress("230.6.6.6"), 57132);
  }
  // Datagrams received so far (taken from the socket first).
  QStringList& got()
  {
    while (m_socket.hasPendingDatagrams()) {
      QByteArray d(int(m_socket.pendingDatagramSize()), 0);
      const qint64 n = m_socket.readDatagram(d.data(), d.size());
      if (n >= 0) m_got << QString::fromUtf8(d.left(int(n)));
    }
    return m_got;
  }
  void clear()
  {
    got();
    m_got.clear();
  }
  // Waits for a datagram that starts with prefix.
  QString await(const QString& prefix, int ms = 60000)
  {
    QString found;
    waitPumping(
        [&] {
          for (const QString& g : got())
            if (g.startsWith(prefix)) {
              found = g;
              return true;
            }
          return false;
        },
        std::chrono::milliseconds(ms));
    return found;
  }
  // The status items received, without the hellos, as "item=value".
  QStringList items()
  {
    QStringList out;
    for (const QString& g : got()) {
      if (!g.startsWith("kv_app.lumrix.") || g.startsWith("kv_app.lumrix.attendance.")) continue;
      const QString rest = g.mid(14);
      const int dot = rest.indexOf('.');
      out << (dot < 0 ? rest : rest.left(dot) + "=" + rest.mid(dot + 1));
    }
    return out;
  }
  int count(const QString& text)
  {
    int n = 0;
    for (const QString& g : got()) n += g == text;
    return n;
  }

private:
  QUdpSocket m_socket;
  bool m_joined = false;
  QStringList m_got;
};

const QString kHello = "kv_app.lumrix.attendance.hello";
const QString kGoodbye = "kv_app.lumrix.attendance.goodbye";

// Interfaces on which the group 230.6.6.6 is joined, from /proc/net/igmp.
QStringList groupInterfaces()
{
  QStringList out;
  QString iface;
  std::ifstream in("/proc/net/igmp");
  std::string line;
  while (std::getline(in, line)) {
    const QString l = QString::fromStdString(line);
    if (!l.startsWith('\t') && !l.startsWith(' ') && !l.startsWith("Idx")) {
      const QStringList f = l.simplified().split(' ');
      iface = f.size() > 1 ? QString(f.at(1)).remove(':') : QString();
    } else if (l.contains("060606E6")) {
      out << iface;
    }
  }
  return out;
}

// Packets an interface has sent, from /proc/net/dev.
long long sentPackets(const char* iface)
{
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != iface) continue;
    long long v[10] = {0};
    if (sscanf(line.c_str() + colon + 1, "%lld %lld %lld %lld %lld %lld %lld %lld %lld %lld", &v[0], &v[1], &v[2],
               &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) == 10)
      return v[9];
  }
  return -1;
}

class Presence : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!inNamespace()) return;
    shelltest::app();
    scratch.reset(new shelltest::Scratch);
    ASSERT_TRUE(scratch->ok());
    ErrLogSetFileName("test_shell_presence", nullptr);
    lumrixtest::keepQtMessages();
    QSocketNotify::setHelloInterval(150);
  }
  void TearDown() override
  {
    if (!inNamespace()) return;
    if (win && g_previewEngine) win->onCloseMedia();
    win.reset();
    QPluginLoadThread::finishPreload();
    QSocketNotify::setHelloInterval(0);
    ErrLogClose();
    scratch.reset();
  }
  std::string log() const
  {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch->dir()))
      if (e.path().extension() == ".log") all += slurp(e.path().string());
    return all;
  }
  std::string clip(const char* name, const char* rate, int frames)
  {
    const std::string path = scratch->dir() + "/" + name;
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=") + rate +
                            " -frames:v " + std::to_string(frames) + " -pix_fmt yuv422p '" + path + "'";
    return system(cmd.c_str()) == 0 ? path : std::string();
  }
  MainWindow& window()
  {
    win.reset(new MainWindow);
    pump(20);
    return *win;
  }
  bool open(const std::string& path)
  {
    win->openMedia({QString::fromStdString(path)});
    return g_previewEngine != nullptr;
  }
  // A controller acknowledged by the window's notifier.
  void acknowledge(Controller& c)
  {
    c.send("ctl imhere");
    ASSERT_TRUE(waitPumping([&] { return win->m_presence->isEnabled(); }));
    c.await("kv_app.lumrix.position.");
    pump(50);
    c.clear();
  }
  // The items a request is answered with.
  // Pushes that the window sends on its own (the position while playing)
  // are left out unless asked for.
  QStringList ask(Controller& c, const QString& request, const QString& last, bool everything = false)
  {
    // The window pushes the position when its poll sees it change: let it.
    pump(400);
    c.clear();
    c.send(request);
    c.await("kv_app.lumrix." + last + ".");
    pump(30);
    if (everything) return c.items();
    QStringList only;
    for (const QString& i : c.items())
      if (i.section('=', 0, 0) == last) only << i;
    return only;
  }

  std::unique_ptr<shelltest::Scratch> scratch;
  std::unique_ptr<MainWindow> win;
};

TEST_F(Presence, HellosUntilImhereThenParamsAndHellosAgainAfterImgone)
{
  IN_OWN_NETWORK();
  EXPECT_EQ(QSocketNotify::helloInterval(), 150);
  QSocketNotify::setHelloInterval(0);
  EXPECT_EQ(QSocketNotify::helloInterval(), 5000);
  QSocketNotify::setHelloInterval(150);
  Controller c;
  ASSERT_TRUE(c.ok());
  const std::string path = clip("clip.y4m", "25", 50);
  ASSERT_FALSE(path.empty());
  MainWindow& w = window();
  ASSERT_NE(w.m_presence, nullptr);
  ASSERT_TRUE(open(path));
  // Paused, so that no position push of a playing clip mixes into the
  // /params answer below.
  KVPreview_Pause(g_previewEngine);
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PAUSE; }));
  // Hellos keep coming, and nothing else while no controller listens.
  ASSERT_TRUE(waitPumping([&] { return c.count(kHello) >= 3; }));
  w.m_presence->sendStatus("preview_file", "x");
  w.m_presence->sendTimecode("position", 5, 0x32100 | 8);
  pump(100);
  EXPECT_TRUE(c.items().isEmpty()) << c.items().join('\n').toStdString();

  // "imhere" inside another text acknowledges and gets the /params items.
  c.clear();
  c.send("ctl imhere");
  c.await("kv_app.lumrix.position.");
  // All seven, however slowly a loaded machine delivers them; then a little
  // longer, so that an eighth would be seen.
  waitPumping([&] { return c.items().size() >= 7; });
  pump(30);
  QStringList names;
  for (const QString& i : c.items()) names << i.section('=', 0, 0);
  EXPECT_EQ(names, QStringList({"preview_file", "preview_mode", "preview_tctype", "preview_tcsource", "ratescale",
                                "duration", "position"}));
  EXPECT_TRUE(c.items().contains("duration=50")) << c.items().join('\n').toStdString();
  // No more hellos while acknowledged.
  c.clear();
  pump(600);
  EXPECT_EQ(c.count(kHello), 0);
  // "imgone": a hello at once, then the cycle again.
  c.send("imgone");
  EXPECT_FALSE(c.await(kHello, 60000).isEmpty());
  EXPECT_FALSE(w.m_presence->isEnabled());
  ASSERT_TRUE(waitPumping([&] { return c.count(kHello) >= 3; }));

  // Status values arrive whole: dots, commas, accents.
  c.send("imhere");
  ASSERT_TRUE(waitPumping([&] { return w.m_presence->isEnabled(); }));
  pump(100);
  c.clear();
  w.m_presence->sendStatus("preview_file", QString::fromUtf8("D:/media/clip.final,v2 \xc3\xa9t\xc3\xa9.mxf"));
  EXPECT_EQ(c.await("kv_app.lumrix.preview_file."),
            QString::fromUtf8("kv_app.lumrix.preview_file.D:/media/clip.final,v2 \xc3\xa9t\xc3\xa9.mxf"));

  // The shutdown says goodbye.
  c.clear();
  w.close();
  EXPECT_EQ(c.await(kGoodbye), kGoodbye);
}

TEST_F(Presence, RequestsMoveTheTransportAndAnswerTheEnginesState)
{
  IN_OWN_NETWORK();
  Controller c;
  ASSERT_TRUE(c.ok());
  const std::string path = clip("long.y4m", "25", 150);
  ASSERT_FALSE(path.empty());
  MainWindow& w = window();
  ASSERT_TRUE(open(path));
  KVPreview_Pause(g_previewEngine);
  acknowledge(c);

  // Paused, then playing forward at normal speed.
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PAUSE; }));
  EXPECT_EQ(ask(c, "/statespeed", "statespeed"), QStringList({"statespeed=1,0"}));
  KVPreview_Play(g_previewEngine);
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PLAY; }));
  EXPECT_EQ(ask(c, "/statespeed", "statespeed"), QStringList({"statespeed=2,1"}));
  c.send("/command=pause");
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurState(g_previewEngine) == KVPREVIEW_STATE_PAUSE; }));

  // Seek, then the position as timecode text: frame 100 at 25 frames a
  // second is 4 s in.
  c.clear();
  c.send("/seek=100");
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 100; }));
  char want[16] = {0};
  tcconvFramesToText(100, uint32_t(KVPreview_CurTcType(g_previewEngine, 4)) | 0x32100, want);
  EXPECT_STREQ(want, "00:00:04:00");
  EXPECT_EQ(ask(c, "/position", "position"), QStringList({QString("position=") + want}));
  EXPECT_EQ(ask(c, "/duration", "duration"), QStringList({"duration=150"}));

  // The full state, in its order.
  const QStringList all = ask(c, "/everything", "preview_metaitem", true);
  QStringList names;
  for (const QString& i : all) names << i.section('=', 0, 0);
  EXPECT_EQ(names, QStringList({"ratescale", "preview_file", "preview_mode", "preview_tctype", "preview_tcsource",
                                "preview_fullscreen", "preview_locked", "statespeed", "duration", "position",
                                "preview_trackitem", "preview_timecodeadd", "preview_timecodeset",
                                "preview_playitem", "preview_metaitem"}))
      << all.join('\n').toStdString();
  EXPECT_TRUE(all.contains("ratescale=1,25") && all.contains("preview_fullscreen=isnormal") &&
              all.contains("preview_locked=islocked") && all.contains("statespeed=1,0") &&
              all.contains(QString("position=") + want) && all.contains("preview_playitem=clear") &&
              all.contains("preview_metaitem=clear"))
      << all.join('\n').toStdString();
  EXPECT_EQ(ask(c, "/metadata", "preview_metaitem"), QStringList({"preview_metaitem=clear"}));

  // The lock (on after construction), twice.
  ASSERT_TRUE(w.transport()->isLocked());
  EXPECT_EQ(ask(c, "/command=toggle_lock", "preview_locked"), QStringList({"preview_locked=isunlocked"}));
  EXPECT_FALSE(w.transport()->isLocked());
  EXPECT_EQ(ask(c, "/command=toggle_lock", "preview_locked"), QStringList({"preview_locked=islocked"}));
  EXPECT_TRUE(w.transport()->isLocked());

  // Logged only.
  c.send("/command=jump");
  c.send("/debug=hello there");
  c.send("/command=line\nbreak");
  ASSERT_TRUE(waitPumping([&] { return lines().contains("Remote Request /command=line break"); }));
  const QString l = lines();
  EXPECT_TRUE(l.contains("Remote Debug Message: hello there")) << l.toStdString();
  EXPECT_TRUE(l.contains("Unknown Remote Command jump")) << l.toStdString();
  EXPECT_TRUE(l.contains("Remote Request /command=jump")) << l.toStdString();
  EXPECT_FALSE(l.contains("Remote Request /debug")) << l.toStdString();
  // A value-less seek is ignored; a word that is not a number seeks to 0.
  c.send("/seek");
  pump(100);
  EXPECT_EQ(KVPreview_CurPosition(g_previewEngine, nullptr), 100);
  c.send("/seek=abc");
  ASSERT_TRUE(waitPumping([] { return KVPreview_CurPosition(g_previewEngine, nullptr) == 0; }));

  // Captions: the 708 service 3; the word alone changes nothing.
  c.send("/command=captioning,service3");
  ASSERT_TRUE(waitPumping([&] { return w.m_ccType == 0x1008; }));
  EXPECT_EQ(w.m_ccValue, 1);
  c.send("/command=captioning");
  c.send("/command=captioning,service9");
  c.send("/command=captioning,2");
  ASSERT_TRUE(waitPumping([&] { return w.m_ccType == 2; }));
  // An empty play list: only its "clear"; a row beyond it opens nothing.
  EXPECT_EQ(ask(c, "/playlist", "preview_playitem"), QStringList({"preview_playitem=clear"}));
  c.send("/load=3");
  pump(100);
  EXPECT_EQ(w.currentFile(), QString::fromStdString(path));

  // Without a source nothing happens and nothing is answered.
  w.onCloseMedia();
  ASSERT_EQ(g_previewEngine, nullptr);
  c.clear();
  for (const char* r : {"/everything", "/statespeed", "/position", "/command=toggle_lock"}) c.send(r);
  pump(400);
  EXPECT_TRUE(c.items().isEmpty()) << c.items().join('\n').toStdString();
  EXPECT_TRUE(w.transport()->isLocked());
}

TEST_F(Presence, DurationIsHalvedOnlyForDoubleRateSourcesOfFrameTimecodes)
{
  IN_OWN_NETWORK();
  Controller c;
  ASSERT_TRUE(c.ok());
  struct Case {
    const char* rate;
    int frames;
    bool halved; // by the engine's timecode type for it
  } cases[] = {{"60000/1001", 1001, false}, // type 32: the full count
               {"30", 61, false},           // exactly 30: never halved
               {"50", 41, false},           // type 16
               {"48", 97, true},            // type 2 above 30 frames a second
               {"24000/1001", 49, false}};
  window();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rate);
    const std::string path = clip((std::string("d") + std::to_string(k.frames) + ".y4m").c_str(), k.rate, k.frames);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(open(path));
    const int duration = KVPreview_Duration(g_previewEngine);
    ASSERT_GT(duration, 0);
    if (!win->m_presence->isEnabled()) acknowledge(c);
    const double fps = double(uint32_t(KVPreview_SourceRate(g_previewEngine))) /
                       double(uint32_t(KVPreview_SourceScale(g_previewEngine)));
    const int type = KVPreview_CurTcType(g_previewEngine, 4);
    const bool frameType = type == 1 || type == 2 || type == 4 || type == 8 || type == 128 || type == 132;
    const int want = fps > 30.0 && frameType ? duration / 2 : duration;
    EXPECT_EQ(want != duration, k.halved) << "type " << type << " at " << fps;
    EXPECT_EQ(ask(c, "/duration", "duration"), QStringList({QString("duration=%1").arg(want)}))
        << "type " << type << " at " << fps;
  }
}

TEST_F(Presence, GroupStaysOnLoopbackUnlessTheStoreNamesAnInterface)
{
  IN_OWN_NETWORK();
  const long long before = sentPackets("v0");
  ASSERT_GE(before, 0);
  {
    window();
    ASSERT_TRUE(win->m_presence->hasJoined());
    EXPECT_EQ(win->m_presence->interfaceName(), "lo");
    EXPECT_EQ(groupInterfaces(), QStringList({"lo"}));
    pump(700); // several hellos
    EXPECT_EQ(sentPackets("v0"), before) << "nothing leaves on the other interface";
    // terminate with flags=kill: one goodbye and the group is left.
    Controller c;
    ASSERT_TRUE(c.ok());
    c.clear();
    c.send("terminate&flags=kill");
    EXPECT_EQ(c.await(kGoodbye), kGoodbye);
    ASSERT_TRUE(waitPumping([&] { return !win->m_presence->hasJoined(); }));
    win.reset();
  }
  EXPECT_TRUE(groupInterfaces().isEmpty());
  // Named in the store: joined and sent there.
  char name[] = "v0";
  uint32_t len = 0;
  kvCFGValueString(KV_CFG_SHARED, "XJQ\\NetServer", "PresenceInterface", name, &len, 1);
  window();
  EXPECT_EQ(win->m_presence->interfaceName(), "v0");
  EXPECT_EQ(groupInterfaces(), QStringList({"v0"}));
  ASSERT_TRUE(waitPumping([&] { return sentPackets("v0") > before; }));
}

} // namespace
