// The loopback board on a real PulseAudio server: the fixture starts a
// private daemon whose default sink is a null sink, a tone is played into
// it and the board records it from the sink's monitor; sox measures it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../fakeboard.h"
#include "audiowasapi.h"

// Records a real tone through the loopback board and measures the result with sox. A helper object
// runs a private PulseAudio daemon in a temporary directory and points the environment at it, so
// the board and the command-line tools all reach the same server. One thread plays the tone into
// the null sink while the test drains the board's queue; the silence is then cut off and frequency
// and peak are compared with the tone's. A second test needs no daemon and checks that Open fails
// when the server cannot be reached.
extern char** environ;

namespace {

// Returns only what the command writes to standard output, and an empty string if it cannot be
// started. The exit status is dropped, so callers judge success by the text.
std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// A number following a label in sox's stat report ("Rough   frequency: 1000").
double statValue(const std::string& report, const std::string& label)
{
  size_t p = report.find(label);
  if (p == std::string::npos) return -1;
  p = report.find(':', p);
  return p == std::string::npos ? -1 : atof(report.c_str() + p + 1);
}

class PulseDaemon {
public:
  PulseDaemon()
  {
    char tmpl[] = "/tmp/wasapi-pulse-XXXXXX";
    // If this fails, m_pid and m_dir keep their initial values, so ready() is false and the
    // destructor has no process to stop and no directory to delete.
    if (!mkdtemp(tmpl)) return;
    m_dir = tmpl;
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH"}) {
      const char* v = getenv(name);
      // The flag keeps an unset variable apart from an empty one, so that the destructor can
      // remove the former instead of setting it to nothing.
      m_saved.push_back({name, v ? v : "", v != nullptr});
    }
    setenv("HOME", m_dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", m_dir.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + m_dir + "/native").c_str(), 1);
    const std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + m_dir + "/native";
    std::vector<std::string> args = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                     "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                     "--load=module-null-sink sink_name=lumrix_test rate=48000 channels=2",
                                     "--load=" + socket};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn
    // call. The list has to end in a null pointer.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = m_dir + "/daemon.log";
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // The daemon gets the environment as changed above, so its home and runtime directories are
    // the temporary one.
    if (posix_spawnp(&m_pid, "pulseaudio", &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Waits for the sink's name to appear in the server's report, up to 100 tries with 50 ms
    // between them, so about 5 seconds plus the time pactl takes. If the spawn failed the loop is
    // skipped.
    for (int i = 0; m_pid > 0 && i < 100 && !m_ready; ++i) {
      m_ready = run("pactl info 2>/dev/null").find("lumrix_test") != std::string::npos;
      if (!m_ready) usleep(50000);
    }
    if (m_ready) run("pactl set-default-sink lumrix_test");
  }
  ~PulseDaemon()
  {
    // The check matters because kill with a pid of -1 would signal every process it may reach.
    // Waiting for the exit also means the daemon is gone before its directory is deleted.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int st = 0;
      waitpid(m_pid, &st, 0);
    }
    unsetenv("PULSE_SERVER");
    for (const Saved& e : m_saved) {
      if (e.set) setenv(e.name.c_str(), e.value.c_str(), 1);
      else unsetenv(e.name.c_str());
    }
    if (!m_dir.empty()) run("rm -rf '" + m_dir + "'");
  }
  bool ready() const { return m_ready; }
  const std::string& dir() const { return m_dir; }

private:
  struct Saved {
    std::string name, value;
    bool set;
  };
  std::vector<Saved> m_saved;
  std::string m_dir;
  pid_t m_pid = -1;
  bool m_ready = false;
};

class WasapiPulseTest : public DevioStoreTest {};

TEST_F(WasapiPulseTest, RecordsATonePlayedIntoTheDefaultSink)
{
  // Declared before the board so that it is destroyed after it, keeping the server alive for as
  // long as the board exists.
  PulseDaemon daemon;
  if (!daemon.ready()) GTEST_SKIP() << "a private PulseAudio daemon could not be started here";
  const std::string tone = daemon.dir() + "/tone.wav";
  ASSERT_EQ(system(("sox -n -r 48000 -c 2 -b 16 '" + tone + "' synth 1.5 sine 1000 vol 0.5").c_str()), 0);

  CAudioWASAPI board;
  ASSERT_EQ(board.Open(3, 0, 0x400000, nullptr), 0);
  XJQVIDEO v{};
  v.rate = 25;
  v.scale = 1;
  board.SetInfo(&v);
  MEDIACMD c;
  memset(&c, 0, sizeof c);
  c.marker = MEDIACMD_MARKER;
  c.size = sizeof c;
  c.command = 3;
  ASSERT_EQ(board.SetMode(&c), 0);

  // Written by the player thread and read by the collecting loop, hence atomic. No ASSERT may
  // stand between starting the thread and join, since returning with a joinable thread ends the
  // program.
  std::atomic<bool> played{false};
  std::thread player([&] {
    run("paplay --device=lumrix_test '" + tone + "'");
    played = true;
  });
  std::vector<uint8_t> pcm;
  // Collects while the tone plays and for a short tail after it.
  for (int tail = 0; tail < 60;) {
    DFRAME* f = nullptr;
    // The queue is emptied on every turn because it is bounded and drops its oldest frames. Once
    // playing ends, 60 more turns of 5 ms collect about 300 ms of tail.
    while (board.GetRecFrame(&f, 0, 3) == 0) {
      pcm.insert(pcm.end(), f->data, f->data + f->length);
      DFrameMem(DFM_FREE, 0, 0, &f);
    }
    usleep(5000);
    if (played) ++tail;
  }
  player.join();
  board.Close();

  // Only the tone itself is measured: the leading and trailing silence go.
  const int16_t* s = reinterpret_cast<const int16_t*>(pcm.data());
  // These indexes count interleaved samples, not stereo pairs.
  size_t n = pcm.size() / 2, first = 0, last = n;
  while (first < n && s[first] == 0) ++first;
  while (last > first && s[last - 1] == 0) --last;
  // Clearing the lowest bit keeps the start on a left sample: first = 1001 gives 3049, then 3048.
  // The 2048 samples are 1024 pairs, about 21 ms.
  first = (first + 2048) & ~size_t(1); // skip the onset
  // The test against 2048 stops the unsigned subtraction from wrapping when little or nothing was
  // recorded; the check below then fails cleanly. 48000 interleaved samples are 24000 pairs, half
  // a second.
  last = last > 2048 ? (last - 2048) & ~size_t(1) : 0;
  ASSERT_GT(last, first + 48000) << "less than half a second of the tone was recorded";
  const std::string raw = daemon.dir() + "/rec.raw";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before sox opens it.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(s + first), (last - first) * 2);
  // One channel is measured: sox's stat takes deltas across interleaved
  // samples, which would halve the rough frequency of a stereo file.
  const std::string report = run("sox -t raw -r 48000 -e signed -b 16 -c 2 '" + raw + "' -n remix 1 stat 2>&1");
  const double freq = statValue(report, "Rough   frequency");
  const double peak = statValue(report, "Maximum amplitude");
  EXPECT_NEAR(freq, 1000.0, 20.0) << report;
  EXPECT_NEAR(peak, 0.5, 0.03) << report;
}

TEST_F(WasapiPulseTest, MissingServerIsAnErrorAtOpen)
{
  setenv("PULSE_SERVER", "unix:/nonexistent/lumrix/native", 1);
  LogCapture log;
  CAudioWASAPI board;
  EXPECT_EQ(board.Open(3, 0, 0x400000, nullptr), -1);
  EXPECT_NE(log.text().find("Unable to open WSAPI record"), std::string::npos);
  // Only EXPECT checks come before this, so the variable is removed even when one of them fails
  // and later tests do not inherit the bad address.
  unsetenv("PULSE_SERVER");
}

} // namespace
