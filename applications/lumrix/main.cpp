// The program lumrix: names its log, reads its command line, checks OpenGL
// for a windowed start, sets the store values of the run, and then either
// validates or compares files without a window or shows the main window with
// the named media until it is closed.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include <QByteArray>
#include <QDebug>

#include "ffcalls.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "startup/lumrixstyle.h"
#include "startup/cmdline.h"
#include "startup/gldriverload.h"
#include "startup/headless.h"
#include "startup/instancechannel.h"
#include "startup/kvqapplication.h"
#include "startup/messagehandler.h"
#include "startup/openglcheck.h"
#include "startup/qpluginloadthread.h"
#include "startup/runstore.h"
#include "startup/windowedrun.h"
#include "wavedev.h"

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build's leak check at exit stops every thread and reads the
// dynamic TLS blocks the runtime's __tls_get_addr hook recorded. GCC's
// runtime (up to GCC 13) takes a block that happens to begin 16 bytes into a
// page for one carrying a pre-2.25 glibc header and records a range read
// from the two words before it; the tracer then faults on it and the
// program aborts at exit ("Tracer caught signal 11", status 134). The live
// sources' libraries (libsrt, GnuTLS, FFmpeg) make many such blocks. Without
// the hook the blocks are still reached from each thread's own table, so
// the leak check keeps them; ASAN_OPTIONS can still turn the hook on.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
  return "intercept_tls_get_addr=0";
}
#endif

// A call of a pure virtual function leaves the object in no state to go on
// with: log it where the user finds it, then stop.
extern "C" void __cxa_pure_virtual()
{
  qDebug() << "WARNING!!! _purecall() detected!";
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): a pure virtual function was called; the program stops\n");
  ErrLogClose();
  abort();
}

namespace {

bool haveDisplay()
{
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* s = getenv(v);
    if (s && *s) return true;
  }
  return false;
}

void logArguments(int argc, char** argv)
{
  std::string line;
  for (int i = 0; i < argc; ++i) {
    line += argv[i] ? argv[i] : "";
    line += ' ';
  }
  ErrOut("%s\n", line.c_str());
}

#if defined(__SANITIZE_ADDRESS__)
// Under the leak checker, libraries loaded at run time (the GL driver the
// windowing system loads) are kept to the end of the process, so what they
// still hold is named by library in the report (and matched by its
// suppressions) instead of standing as an unknown module.
struct KeepLoadedLibraries {
  ~KeepLoadedLibraries()
  {
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void*) {
          if (info->dlpi_name && info->dlpi_name[0]) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
          return 0;
        },
        nullptr);
  }
};
#else
struct KeepLoadedLibraries {};
#endif

// Whether the store lets devio's wave board open (and so ask the sound
// system for its default device).
bool waveBoardMayOpen()
{
  for (const char* name : {"DisableWave", "DisableAudio"}) {
    uint32_t off = 0;
    if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, name, &off, 0) == KV_CFG_OK && off) return false;
  }
  return true;
}

// Makes the sound system's first probe beside the window's construction.
// The window's first open asks for the default output device, and ALSA's
// first open of a device in a process evaluates its whole configuration
// (~5 ms on the window thread); the ask made then finds it evaluated and
// answers as it would have. Only the time of the evaluation moves; a store
// that keeps the wave board closed keeps the sound system unasked.
class SoundProbe {
public:
  explicit SoundProbe(bool windowed)
  {
    if (windowed && waveBoardMayOpen())
      m_thread = std::thread([] {
        pthread_setname_np(pthread_self(), "SoundProbe");
        WAVECAPS caps;
        waveOutGetDevCapsA(WAVE_MAPPER, &caps);
      });
  }
  ~SoundProbe() { finish(); }
  // Waits for the probe; before the log closes, so its lines are in it.
  void finish()
  {
    if (m_thread.joinable()) m_thread.join();
  }

private:
  std::thread m_thread;
};

// Puts the store and the log away at the end of every run.
void closeStoreAndLog()
{
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  kvCFGClose(KV_CFG_SHARED, 1);
  ErrLogClose();
}

} // namespace

int main(int argc, char** argv)
{
  // First, while the process has one thread.
  prepareSessionBus();
  ErrLogSetFileName("lumrix", argv);
  installLumrixMessageHandler();
  ErrOut("\nlumrix Version: %d.%d.%d\n", 8, 0, 154);
  logArguments(argc, argv);

  const CommandLine cl = parseCommandLine(argc, argv);
  if (cl.help) {
    fputs(usageText().toLocal8Bit().constData(), stdout);
    ErrLogClose();
    return 0;
  }
  for (const QString& w : cl.warnings) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): %s\n", w.toUtf8().constData());
    fprintf(stderr, "lumrix: %s\n", w.toLocal8Bit().constData());
  }
  for (const QString& name : cl.missingUrlNames) ErrOut("File does not exists %s\n", name.toUtf8().constData());
  if (cl.flags.remoteClient && cl.options.remoteClientId)
    ErrOut("Wexlcode ID 0x%08X\n", cl.options.remoteClientId);
  startOptions() = cl.options;
  // The meters show the sound that plays on a machine without a sound
  // device too: it goes to a silent output at its own rate.
  WaveSetNoDeviceOutput(true);

  const bool headless = isHeadlessRun(cl.flags) || isAnalysisRun(cl);
  const bool checked = isCheckedWindowedRun(cl.flags);
  // Runs without a window need no display.
  if (headless && !getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!headless && !haveDisplay()) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): no display to show the window on (DISPLAY is not set)\n");
    fprintf(stderr, "lumrix: no display to show the window on (DISPLAY is not set); -v and -i run without one\n");
    ErrLogClose();
    return 1;
  }
  // FFmpeg's libraries load beside the window's construction, and the
  // window thread waits for the dynamic loader's lock meanwhile: bound
  // among their own dependencies first, their load takes about a quarter
  // less (18 -> 13 ms).
  if (!headless) ffcalls::SetOwnDependenciesFirst(true);
  StartFileAhead ahead(headless ? QStringList() : cl.names);
  SoundProbe sound(!headless);
  QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  kvOSSetThreadPriority(kvOSGetCurrentThread(), 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (checked) applySoftwareOpenGLChoice();
  if (!headless) gldriver::preload();

  int exitStatus = 0;
  {
    KVQApplication app(argc, argv);
    // Before any widget: the extension arrows are drawn, not read.
    QApplication::setStyle(new LumrixStyle);
    [[maybe_unused]] KeepLoadedLibraries keep;
    // A plain start while this user's lumrix runs on the display hands its
    // file to the running one and ends, before it changes any store value;
    // the first start listens for the later ones.
    std::unique_ptr<InstanceChannel> channel;
    if (checked) {
      channel.reset(new InstanceChannel(instanceChannelName()));
      const QByteArray message = handOverMessage(cl);
      if (channel->claimOrHandOver(message) == InstanceChannel::HandedOver) {
        ErrOut("Handed over to the running lumrix: %s\n", message.constData());
        sound.finish();
        ahead.finish();
        ErrLogClose();
        return 0;
      }
    }
    if (checked) {
      const int r = runOpenGLCheck();
      if (r != -2) {
        sound.finish();
        ahead.finish();
        closeStoreAndLog();
        return exitStatusOf(r);
      }
    }
    QByteArray path = QByteArray(argc > 0 && argv[0] ? argv[0] : "").toLower();
    if (path.isEmpty()) path = QCoreApplication::applicationFilePath().toLocal8Bit().toLower().left(8190);
    ErrOut("\npath : %s", path.constData());

    RunStoreValues store(cl.options.streamPort);
    if (cl.flags.validation) exitStatus = runValidation(cl);
    else if (cl.flags.comparison) exitStatus = runComparison(cl);
    else if (isAnalysisRun(cl)) exitStatus = runAnalysis(cl);
    else exitStatus = runWindowed(app, cl, channel.get());
    store.restore();
    QPluginLoadThread::finishPreload();
  }
  sound.finish();
  ahead.finish();
  closeStoreAndLog();
  return exitStatus;
}
