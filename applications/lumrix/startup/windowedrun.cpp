#include "startup/windowedrun.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QDBusConnection>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "clipcore.h"
#include "ffcalls.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "kvpreview.h"
#include "sessionbus.h"
#include "kvutil.h"
#include "remote/qwexlclient.h"
#include "shell/mainwindow.h"
#include "startup/cmdline.h"
#include "startup/instancechannel.h"
#include "startup/kvqapplication.h"
#include "startup/startposition.h"

namespace {

// The answer of prepareSessionBus(), read by the window's run; a run that
// nobody prepared (a program that builds the window in its own process)
// decides at its start.
bool g_haveSessionBus = true;
bool g_sessionBusDecided = false;

// A stop request of the system (SIGTERM, SIGINT, SIGHUP) reaches the GUI
// thread through a pipe and closes the window as the user would, so the
// shutdown procedure runs and the run's store values go back.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
  const char c = 1;
  if (g_stopPipe[1] >= 0) {
    ssize_t n = write(g_stopPipe[1], &c, 1);
    (void)n;
  }
}

class StopSignals {
public:
  // Installed before the window is built: a request that comes while it
  // is being built waits in the pipe until the event loop runs.
  explicit StopSignals(std::function<void()> stop) : m_stop(std::move(stop))
  {
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier.reset(new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read));
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
      char buf[16];
      while (read(g_stopPipe[0], buf, sizeof buf) > 0) {
      }
      ErrOut("Stop requested by a signal: closing the window\n");
      m_stop();
    });
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  }
  ~StopSignals()
  {
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
    m_notifier.reset();
    for (int& fd : g_stopPipe)
      if (fd >= 0) close(fd), fd = -1;
  }

private:
  std::function<void()> m_stop;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

// Opens FFmpeg's decoding libraries beside the window's construction: the
// first picture needs them, and loading them (~50 ms of the dynamic loader's
// work) then overlaps building the window instead of following it.
class DecoderLibraries {
public:
  DecoderLibraries()
      : m_thread([] {
          ffcalls::avutil();
          ffcalls::avcodec();
          ffcalls::swscale();
        })
  {
  }
  ~DecoderLibraries() { m_thread.join(); }

private:
  std::thread m_thread;
};

// Loads the plug-in that reads the command line's one file beside the
// window's construction: its load (~10 ms of the dynamic loader's work)
// otherwise falls in the window's early open of that file. Only the load
// moves; the open, its probe and its choice stay the window's.
// The window's open of that file then routes its sound after counting its
// audio channels with one more open of it (~20-60 ms before the first
// picture): that count is probed now on its own thread, and the open takes
// its answer.
class StartFilePlugin {
public:
  explicit StartFilePlugin(const QStringList& names)
  {
    if (names.size() != 1 || !QFileInfo(names.front()).isFile()) return;
    m_thread = std::thread([name = names.front().toUtf8()] { mfLoadPluginsFor(name.constData(), 1); });
    QAudioChannelsWidget::probeFileChannels(names.front());
  }
  ~StartFilePlugin()
  {
    if (m_thread.joinable()) m_thread.join();
  }

private:
  std::thread m_thread;
};

// Fills Qt's font database (fontconfig's font list, ~20-50 ms) and loads
// the default font beside the window's construction, which otherwise does
// both on the window thread at its first label. The font database is
// thread-safe; only the time of the load moves.
class FontDatabaseWarmUp {
public:
  FontDatabaseWarmUp()
      : m_thread([font = QGuiApplication::font()] { QFontMetrics(font).boundingRect(QStringLiteral("88:88:88:88")); })
  {
  }
  ~FontDatabaseWarmUp() { m_thread.join(); }

private:
  std::thread m_thread;
};

// Connects to the session bus beside the window's construction. Qt's
// accessibility bridge asks for that connection at the window's first
// label and waits for it on the window thread; without a bus address the
// bus library's autolaunch forks this (large) process to look for a bus
// launcher (~10-20 ms). The connection is Qt's one, kept for the run; the
// bridge finds it made. Only made when the session has a bus: without one
// there is nothing to wait for.
class SessionBusWarmUp {
public:
  explicit SessionBusWarmUp(bool haveBus)
  {
    if (haveBus) m_thread = std::thread([] { QDBusConnection::sessionBus().isConnected(); });
  }
  ~SessionBusWarmUp()
  {
    if (m_thread.joinable()) m_thread.join();
  }

private:
  std::thread m_thread;
};

} // namespace

StartFileAhead::StartFileAhead(const QStringList& names)
{
  if (names.size() != 1 || !QFileInfo(names.front()).isFile()) return;
  m_started = KVPreview_PrepareOpen(names.front().toStdWString().c_str()) == 0;
}

void StartFileAhead::finish()
{
  if (m_started) KVPreview_PrepareOpen(nullptr);
  m_started = false;
}

bool prepareSessionBus()
{
  g_sessionBusDecided = true;
  return g_haveSessionBus = lumrixPrepareSessionBus();
}

int runWindowed(KVQApplication& app, const CommandLine& cl, InstanceChannel* channel)
{
  // Before this run starts its threads: a bus library that autolaunches
  // forks from one of them.
  if (!g_sessionBusDecided) prepareSessionBus();
  // A remote-client run: the client is started before the window is built
  // and lives until the event loop ends.
  std::unique_ptr<QWexlClient> client;
  if (cl.flags.remoteClient) {
    remoteGroupId = int32_t(cl.options.remoteClientId);
    client.reset(new QWexlClient({QParam(QStringLiteral("interface"), cl.netInterface)}, nullptr));
    client->connectToServer();
  }
  app.setOrganizationName(QStringLiteral("Corvane Technologies Ltd"));
  const bool startNames = app.lastFile().isEmpty() && app.lastUrl().isEmpty();
  StartFilePlugin startPlugin(startNames ? cl.names : QStringList());
  DecoderLibraries decoders;
  FontDatabaseWarmUp fonts;
  if (!g_haveSessionBus) ErrOut("No session bus: none is connected or launched\n");
  SessionBusWarmUp sessionBus(g_haveSessionBus);
  std::unique_ptr<MainWindow> window;
  // A stop request only ends the event loop; the window closes once the
  // loop has returned. Closed inside the notifier's own dispatch, the
  // shutdown's waits would handle events while that dispatch still holds
  // the readiness of every other descriptor, and the folder watch's
  // inotify descriptor, already read by then, would be read again with
  // nothing in it: a read that blocks the process for good.
  StopSignals stop([] { QCoreApplication::quit(); });
  // A file handed over by the system comes first: the command line's is
  // then not the window's first open.
  if (startNames) MainWindow::setStartNames(cl.names);
  window.reset(new MainWindow);
  if (channel) channel->setTarget(window.get());
  if (!app.lastFile().isEmpty()) window->onLoadFile(app.lastFile());
  else if (!app.lastUrl().isEmpty()) window->onLoadUrl(app.lastUrl());
  QObject::connect(&app, SIGNAL(loadUrl(const QUrl&)), window.get(), SLOT(onLoadUrl(QUrl)));
  QObject::connect(&app, SIGNAL(loadFile(QString)), window.get(), SLOT(onLoadFile(QString)));
  window->show();
  if (!cl.names.isEmpty()) window->openMedia(cl.names);
  // The tool panels come with the first picture, or soon without one.
  window->scheduleToolPanels();
  runStartPosition(window.get());
  ErrOut("Main window shown\n");
  const int result = app.exec();
  ErrOut("Event loop ended (%d)\n", result);
  // After a stop request the shutdown procedure runs here (a closed window
  // has run it already and does not run it again).
  if (!window->m_closed) window->close();
  if (client) {
    client->close();
    client.reset();
  }
  return result;
}
