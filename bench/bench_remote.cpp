// The remote client's two loads:
// - BM_Segments: 50 MB of one message sent in 1,400-byte segments over
//   loopback (TCP_NODELAY, one send a segment) to the client, which
//   reassembles it, and a short request after it whose answer ends the
//   iteration; beside the same bytes sent the same way to raw `socat`
//   (BM_Socat), which writes them to /dev/null; one receiving thread each.
// - BM_CompareStall: a comparison of two 2-minute clips started as a
//   controller's request starts it; the longest time the GUI thread went
//   without serving its event loop while it ran (a 1 ms timer's largest
//   gap, the task's construction included), beside the same timer on an
//   idle loop for as long (the machine's own stalls) and `cmp` of the two
//   files.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "benchscratch.h"
#include "remote/qtaskqc.h"
#include "remote/qwexlclient.h"

extern char** environ;

namespace {

const size_t kMessageBytes = size_t(benchscratch::envCount("LUMRIX_BENCH_REMOTE_MB", 50)) * 1000 * 1000;
constexpr size_t kSegment = 1400;
constexpr int kClipFrames = 2 * 60 * 25;

std::string scratch()
{
  static const std::string dir = [] {
    const std::string d = benchscratch::folder("bench-remote");
    if (!d.empty()) {
      setenv("LUMRIX_LOG_DIR", d.c_str(), 1);
      setenv("XDG_CONFIG_HOME", d.c_str(), 1); // the client's settings store
      setenv("TMPDIR", d.c_str(), 1);          // acknowledgement files
    }
    return d;
  }();
  return dir;
}

QCoreApplication* app()
{
  static QCoreApplication* application = [] {
    scratch();
    static int argc = 1;
    static char name[] = "bench_remote";
    static char* argv[] = {name, nullptr};
    return new QCoreApplication(argc, argv);
  }();
  return application;
}

int listener(uint16_t* port)
{
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int dialLoopback(uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The message in segments, as a controller on a small-MTU path sends it.
bool sendSegmented(int fd, const std::string& bytes)
{
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (size_t at = 0; at < bytes.size(); at += kSegment) {
    const size_t n = std::min(kSegment, bytes.size() - at);
    for (size_t done = 0; done < n;) {
      const ssize_t w = send(fd, bytes.data() + at + done, n - done, MSG_NOSIGNAL);
      if (w <= 0) return false;
      done += size_t(w);
    }
  }
  return true;
}

// Reads until `needle` has come (or the peer closed, when needle is empty).
bool readUntil(int fd, const std::string& needle, std::string* seen)
{
  char buf[65536];
  for (;;) {
    if (!needle.empty() && seen->find(needle) != std::string::npos) return true;
    const ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r == 0) return needle.empty();
    if (r < 0) return false;
    seen->append(buf, size_t(r));
  }
}

const std::string& bigMessage()
{
  // Not a request: the client reassembles and decodes it, then sets it aside.
  static const std::string m = "status&note=" + std::string(kMessageBytes - 17, 'x') + "<elf>";
  return m;
}

void BM_Segments(benchmark::State& state)
{
  app();
  uint16_t port = 0;
  const int lfd = listener(&port);
  if (lfd < 0) return state.SkipWithError("no loopback listener");
  {
    std::filesystem::create_directories(scratch() + "/Corvane");
    std::ofstream(scratch() + "/Corvane/WexlCmd.conf") << "[General]\ncommandip=127.0.0.1\ncommandport=" << port << "\n";
  }
  QWexlClient client({QParam(QStringLiteral("interface"), QString())}, nullptr);
  client.connectToServer();
  std::atomic<int> peer{-1};
  std::thread acceptor([&] { peer = accept(lfd, nullptr, nullptr); });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (peer.load() != -1) loop.quit();
  });
  poll.start(1);
  loop.exec();
  poll.stop();
  acceptor.join();
  std::string seen;
  if (peer < 0 || !readUntil(peer, "<elf>", &seen)) {
    close(lfd);
    return state.SkipWithError("the client did not dial");
  }
  // The long message, then a request whose answer says it was all taken.
  const std::string bytes = bigMessage() + "request&playback=1&file1=/nonexistent/sync.mov<elf>";
  for (auto _ : state) {
    bool ok = false;
    seen.clear();
    std::thread sender([&] {
      ok = sendSegmented(peer, bytes) && readUntil(peer, "file_does_not_exist", &seen);
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    sender.join();
    if (!ok) {
      state.SkipWithError("no answer after the long message");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigMessage().size()));
  client.close();
  close(peer);
  close(lfd);
}
BENCHMARK(BM_Segments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Socat(benchmark::State& state)
{
  if (!benchscratch::sh("command -v socat > /dev/null")) return state.SkipWithError("socat is not installed");
  uint16_t port = 0;
  const int probe = listener(&port);
  if (probe < 0) return state.SkipWithError("no loopback listener");
  close(probe);
  const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
  const char* argv[] = {"socat", "-u", listen.c_str(), "OPEN:/dev/null", nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return state.SkipWithError("socat did not start");
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = dialLoopback(port);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10)); // socat's start-up
  }
  if (fd >= 0) close(fd);
  for (auto _ : state) {
    fd = dialLoopback(port);
    std::string seen;
    const bool ok = fd >= 0 && sendSegmented(fd, bigMessage()) && shutdown(fd, SHUT_WR) == 0 && readUntil(fd, "", &seen);
    if (fd >= 0) close(fd);
    if (!ok) {
      state.SkipWithError("socat did not take the bytes");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigMessage().size()));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_Socat)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two equal 2-minute clips, made once.
std::string clip(const char* name)
{
  static const bool made = [] {
    const std::string d = scratch();
    return !d.empty() &&
           benchscratch::sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                            std::to_string(kClipFrames) + " -c:v mjpeg -q:v 5 '" + d + "/a.mov' && cp '" + d +
                            "/a.mov' '" + d + "/b.mov'");
  }();
  return made ? scratch() + "/" + name : std::string();
}

// The largest gap of a 1 ms timer while `work` runs its course (it says
// when it is done), from the moment the loop is entered.
template <typename Start>
double longestGapMs(Start start, std::atomic<bool>& finished)
{
  QEventLoop loop;
  QTimer tick;
  QElapsedTimer since;
  qint64 last = 0, longest = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = since.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
    if (finished.load()) loop.quit();
  });
  since.start();
  tick.start(1);
  start();
  // The start itself counts as a stall of the loop.
  const qint64 now = since.nsecsElapsed();
  longest = std::max(longest, now - last);
  last = now;
  loop.exec();
  return double(longest) / 1e6;
}

void BM_CompareStall(benchmark::State& state)
{
  app();
  const std::string a = clip("a.mov"), b = clip("b.mov");
  if (a.empty()) return state.SkipWithError("could not make the clips (ffmpeg)");
  double stall = 0, idle = 0, compareMs = 0;
  for (auto _ : state) {
    std::atomic<bool> finished{false};
    QTaskQC* task = nullptr;
    int result = -1;
    QElapsedTimer whole;
    whole.start();
    stall = std::max(stall, longestGapMs(
                                [&] {
                                  task = new QTaskQC(QTaskQC::Compare,
                                                     {QParam(QStringLiteral("file1"), QString::fromStdString(a)),
                                                      QParam(QStringLiteral("file2"), QString::fromStdString(b))});
                                  QObject::connect(task, &QTaskQC::taskComplete,
                                                   [&](QTaskQC*, QString, int r, QString) {
                                                     result = r;
                                                     finished = true;
                                                   });
                                },
                                finished));
    compareMs = double(whole.nsecsElapsed()) / 1e6;
    state.PauseTiming();
    delete task;
    if (result != 0) {
      state.SkipWithError("the comparison did not pass");
      break;
    }
    // The same timer with nothing to do, for as long.
    std::atomic<bool> over{false};
    QTimer::singleShot(int(compareMs), [&] { over = true; });
    idle = std::max(idle, longestGapMs([] {}, over));
    state.ResumeTiming();
  }
  state.counters["gui_stall_ms"] = stall;
  state.counters["idle_stall_ms"] = idle;
  state.counters["compare_ms"] = compareMs;
}
BENCHMARK(BM_CompareStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Cmp(benchmark::State& state)
{
  const std::string a = clip("a.mov"), b = clip("b.mov");
  if (a.empty()) return state.SkipWithError("could not make the clips (ffmpeg)");
  for (auto _ : state)
    if (!benchscratch::sh("cmp '" + a + "' '" + b + "'")) return state.SkipWithError("cmp found a difference");
}
BENCHMARK(BM_Cmp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
