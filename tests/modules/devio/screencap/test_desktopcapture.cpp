// The desktop capture engine: memory stream, rates, recording into files
// and memory (checked with ffprobe), and the audio inputs' buffer, mix and
// endpoints (against a private PulseAudio server with a null sink).
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <math.h>
#include <pulse/simple.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "captureaudio.h"
#include "desktopcapture.h"

namespace {

// ---------------------------------------------------------------------------
// Memory byte stream.

TEST(VectorStream, SeekReadWriteRules)
{
  VectorStreamX2 s;
  uint32_t n = 0;
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(s.Write(data, 10, &n), STREAM_S_OK);
  EXPECT_EQ(n, 10u);
  uint64_t pos = 99;
  // Origin 0 counts from the start and origin 1 from the current position. The later move of -3
  // from the end at 10 therefore lands on 7.
  EXPECT_EQ(s.Seek(0, 1000, &pos), STREAM_S_OK);
  EXPECT_EQ(pos, 10u) << "a seek past the end lands at the end";
  uint8_t buf[4];
  // A read at the end is not an error: it returns STREAM_S_FALSE with a count of 0. The same code
  // marks a short read, as below, where 4 bytes are asked for at position 7 of 10 and 3 arrive.
  // Callers have to look at the count, not just the code.
  EXPECT_EQ(s.Read(buf, 4, &n), STREAM_S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s.Seek(1, -3, &pos), STREAM_S_OK);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(s.Read(buf, 4, &n), STREAM_S_FALSE);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(buf[0], 7);
  // Unlike Seek, which clamps, SetCurrentPosition refuses a target past the end: 11 with 10 bytes
  // stored.
  EXPECT_EQ(s.SetCurrentPosition(11), STREAM_E_FAIL);
  EXPECT_EQ(s.SetCurrentPosition(2), STREAM_S_OK);
  // Shortening the stream below the current position pulls the position back to the new end, here
  // from 2 to 1.
  EXPECT_EQ(s.SetLength(1), STREAM_S_OK);
  s.GetCurrentPosition(&pos);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(s.GetLength(nullptr), STREAM_E_POINTER);
  EXPECT_EQ(s.Read(nullptr, 1, &n), STREAM_E_POINTER);
  uint32_t caps = 0;
  s.GetCapabilities(&caps);
  EXPECT_EQ(caps, 7u);
}

TEST(VectorStream, FailingWriteCallbackKeepsThePosition)
{
  int calls = 0;
  // The callback accepts the first write and returns -5 from the second one on, so a single stream
  // shows both outcomes.
  VectorStreamX2 s([&](const uint8_t*, uint32_t, void*) { return ++calls > 1 ? -5 : 0; });
  uint32_t n = 0;
  const uint8_t d[4] = {1, 2, 3, 4};
  EXPECT_EQ(s.Write(d, 4, &n), STREAM_S_OK);
  // The callback's negative result comes back from Write unchanged. The position then stays at 4,
  // the end of the accepted write, instead of moving to 8.
  EXPECT_EQ(s.Write(d, 4, &n), -5);
  uint64_t pos = 0;
  s.GetCurrentPosition(&pos);
  EXPECT_EQ(pos, 4u);
}

TEST(DesktopRate, RationalRates)
{
  // Both the exact quotient and the rounded 29.97 must give 30000/1001. A rate outside the whole
  // and 1001 families is expressed in thousandths without reduction, so 12.5 is 12500/1000 and not
  // 25/2. A rate of 0 still gets denominator 1, which keeps the fraction usable.
  struct Row {
    double fps;
    int32_t num, den;
  } rows[] = {{30000.0 / 1001.0, 30000, 1001}, {29.97, 30000, 1001}, {25.0, 25, 1}, {59.94, 60000, 1001},
              {24000.0 / 1001.0, 24000, 1001}, {12.5, 12500, 1000}, {0.0, 0, 1}};
  for (const Row& r : rows) {
    int32_t n, d;
    DesktopRateToRational(r.fps, &n, &d);
    EXPECT_EQ(n, r.num) << r.fps;
    EXPECT_EQ(d, r.den) << r.fps;
  }
}

// ---------------------------------------------------------------------------
// Recording, with a desktop of known content.

class PatternDuplicator : public DesktopDuplicator {
public:
  bool initialise(uint32_t output) override
  {
    // Output 0 is the sole one that exists here. The refusal of higher numbers is what the test
    // with outputNumber 3 relies on.
    if (output > 0) return false;
    width = 320;
    height = 240;
    // Four bytes per pixel: 320 * 240 * 4 = 307200 bytes, the size the raw frame test expects.
    image.assign(size_t(width) * height * 4, 128);
    m_ready = true;
    return true;
  }
  bool ready() const override { return m_ready; }
  int32_t acquire() override { return DUPL_NEW_IMAGE; }
  bool fetch(bool, const ScreenRect*) override
  {
    ++m_n;
    // One byte of each pixel changes with the fetch count, so consecutive frames differ. The cast
    // wraps the value: fetch 37 gives 259, stored as 3.
    for (size_t i = 0; i < image.size(); i += 4) image[i] = uint8_t(m_n * 7);
    return true;
  }
  ScreenRect outputRect() const override { return {0, 0, 320, 240}; }

private:
  bool m_ready = false;
  int m_n = 0;
};
std::unique_ptr<DesktopDuplicator> makePattern() { return std::unique_ptr<DesktopDuplicator>(new PatternDuplicator); }

class DesktopCaptureTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The factory is a global setting, so the previous one is kept and put back in TearDown.
    // Otherwise later tests in the process would capture the pattern too.
    m_prev = ScreenCapSetDuplicatorFactory(makePattern);
    // mkdtemp writes the chosen name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/deskcap-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override
  {
    ScreenCapSetDuplicatorFactory(m_prev);
    std::string cmd = "rm -rf '" + m_dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE();
  }
  // Returns the bare values of the first video stream, one per line in the form "320\n240\n". The
  // error output is merged in, so when ffprobe fails the comparison fails as well and its message
  // shows up in the test output.
  static std::string probe(const std::string& file, const char* entries)
  {
    std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=" + std::string(entries) +
                      " -of default=nw=1:nk=1 '" + file + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof(buf), p)) out += buf;
      pclose(p);
    }
    return out;
  }
  DesktopDuplicatorFactory m_prev = nullptr;
  std::string m_dir;
};

TEST_F(DesktopCaptureTest, SetUpOnlyWhenStopIsAlreadyRequested)
{
  DESKTOPCAPTUREPARAMS p;
  p.audioOn = 0;
  // With the stop set beforehand the call does the set-up and returns without needing a time
  // limit. The duplicator it created stays in the parameters, where the test can inspect it.
  p.stopRequested = 1;
  EXPECT_EQ(DesktopCapture(p), DESKCAP_OK);
  ASSERT_NE(p.duplicator, nullptr);
  EXPECT_TRUE(p.duplicator->ready());
  DESKTOPCAPTUREPARAMS q;
  q.audioOn = 0;
  q.stopRequested = 1;
  q.outputNumber = 3;
  EXPECT_NE(DesktopCapture(q), DESKCAP_OK) << "an output that does not exist";
}

TEST_F(DesktopCaptureTest, FileKeepsThe1001Rate)
{
  DESKTOPCAPTUREPARAMS p;
  p.audioOn = 0;
  p.frameRate = 29.97;
  p.stopAtMs = 400;
  p.outputPath = m_dir + "/cap.mp4";
  ASSERT_EQ(DesktopCapture(p), DESKCAP_OK);
  EXPECT_EQ(probe(p.outputPath, "width,height"), "320\n240\n");
  EXPECT_EQ(probe(p.outputPath, "r_frame_rate"), "30000/1001\n");
  // 400 ms at 29.97 frames per second is about 12 frames; the limit of 10 leaves room for a slow
  // start. Text that is not a number becomes 0 in atoi and fails the check.
  const std::string frames = probe(p.outputPath, "nb_frames");
  EXPECT_GE(atoi(frames.c_str()), 10) << frames;
}

TEST_F(DesktopCaptureTest, MemoryStreamHoldsTheContainer)
{
  DESKTOPCAPTUREPARAMS p;
  p.audioOn = 0;
  p.frameRate = 25;
  p.stopAtMs = 200;
  size_t written = 0;
  // No output path is given, so the container is built in memory, and this callback counts the
  // bytes as they are written. Returning 0 accepts them; a negative value would report a failure.
  p.onWrite = [&](const uint8_t*, uint32_t n, void*) {
    written += n;
    return 0;
  };
  ASSERT_EQ(DesktopCapture(p), DESKCAP_OK);
  const std::vector<uint8_t>& mem = DesktopCaptureLastMemory();
  // Also guards the read of bytes 4 to 7 below.
  ASSERT_GT(mem.size(), 64u);
  // The total may exceed the final size because an MP4 muxer can seek back and overwrite fields it
  // wrote earlier, and those bytes are counted twice.
  EXPECT_GE(written, mem.size());
  // An MP4 file opens with a box whose first four bytes are its length and the next four its type.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem.data()) + 4, 4), "ftyp");
  const std::string file = m_dir + "/mem.mp4";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(mem.data(), 1, mem.size(), f);
  fclose(f);
  EXPECT_EQ(probe(file, "r_frame_rate"), "25/1\n");
}

TEST_F(DesktopCaptureTest, RawFramesToTheCallbackUntilItSaysStop)
{
  DESKTOPCAPTUREPARAMS p;
  p.audioOn = 0;
  p.frameRate = 100;
  int frames = 0;
  uint32_t size = 0;
  // The result steers the capture: 1 asks for another frame, 0 ends it. No stopAtMs is set, so the
  // fifth call's 0 is what finishes this recording.
  p.onFrame = [&](uint8_t** data, uint32_t* bytes, void**) {
    EXPECT_NE(*data, nullptr);
    size = *bytes;
    return ++frames < 5 ? 1 : 0;
  };
  ASSERT_EQ(DesktopCapture(p), DESKCAP_OK);
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(size, 320u * 240 * 4);
}

// ---------------------------------------------------------------------------
// Audio inputs.

TEST(DesktopEncoder, QualityAndRateControlOptions)
{
  using Opts = std::vector<std::pair<std::string, std::string>>;
  // The rate passed in is 4000 and comes back as 4000000 bits per second, except in mode 2, where
  // quality rules and the bit rate is 0. The level runs opposite to crf: 100 gives crf 0 and 0
  // gives crf 51. The mpeg4 rows get no x264-style options; their quality goes into globalQuality,
  // where -1 means not set.
  struct Case {
    const char* codec;
    int32_t qvs, mode, level;
    Opts options;
    int64_t bitRate;
    int globalQuality;
  } cases[] = {
      {"libx264", -1, 0, 0, {}, 4000000, -1},                       // nothing set
      {"libx264", 0, 0, 0, {{"preset", "ultrafast"}}, 4000000, -1},
      {"libx264", 100, 0, 0, {{"preset", "veryslow"}}, 4000000, -1},
      {"libx264", 101, -1, 0, {}, 4000000, -1},                     // out of range: not set
      {"libx264", 50, 1, 0, {{"preset", "fast"}, {"nal-hrd", "none"}}, 4000000, -1},
      {"libx264", -1, 2, 100, {{"crf", "0"}}, 0, -1},
      {"libx265", -1, 2, 0, {{"crf", "51"}}, 0, -1},
      {"libx264", -1, 2, 500, {{"crf", "0"}}, 0, -1},               // level clamped
      {"mpeg4", 50, 2, 100, {}, 0, 1 * FF_QP2LAMBDA},
      {"mpeg4", -1, 1, 0, {}, 4000000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.qvs) + " " + std::to_string(c.mode));
    const ScreenCapEncoderSettings e = ScreenCapEncoderOptions(c.codec, 4000, c.qvs, c.mode, c.level);
    // Compares the pairs in order, so the preset has to come before nal-hrd.
    EXPECT_EQ(e.options, c.options);
    EXPECT_EQ(e.bitRate, c.bitRate);
    EXPECT_EQ(e.globalQuality, c.globalQuality);
  }
}

TEST_F(DesktopCaptureTest, QualityBasedFileIsValid)
{
  DESKTOPCAPTUREPARAMS p;
  p.audioOn = 0;
  p.stopAtMs = 300;
  p.qualityVsSpeed = 0;
  p.rateControlMode = 2;
  p.qualityLevel = 80;
  p.outputPath = m_dir + "/q.mp4";
  ASSERT_EQ(DesktopCapture(p), DESKCAP_OK);
  EXPECT_EQ(probe(p.outputPath, "width,height"), "320\n240\n");
}

TEST(CaptureAudio, BufferReadWrite)
{
  REBUFFER b;
  // Nothing has been written yet, so the wait runs out and reports false.
  EXPECT_FALSE(b.WaitForData(1));
  EXPECT_EQ(b.HasData(), 0u);
  b.Write("abcdef", 6);
  // A null source still adds its length: the buffer now holds 6 + 2 = 8 bytes.
  b.Write(nullptr, 2);
  EXPECT_TRUE(b.WaitForData(1));
  char out[8] = {};
  EXPECT_EQ(b.Read(out, 4), 4u);
  EXPECT_STREQ(out, "abcd");
  // A null destination discards data. After the first 4 of 8 bytes were read, asking for 100 drops
  // the remaining 4 and returns that number.
  EXPECT_EQ(b.Read(nullptr, 100), 4u);
  EXPECT_EQ(b.Waiting(), 0u);
  // HasData stays 1 after the buffer is drained, so it can't be used to ask whether bytes are
  // left; Waiting gives that.
  EXPECT_EQ(b.HasData(), 1u);
}

TEST(CaptureAudio, EndpointNames)
{
  EXPECT_EQ(CaptureEndpointName("", false), "Record Device");
  EXPECT_EQ(CaptureEndpointName(nullptr, true), "Playback Device");
  EXPECT_EQ(CaptureEndpointName("USB Mic", false), "USB Mic");
}

TEST(CaptureAudio, FormatForARate)
{
  CaptureAudioEndpoint e;
  // The 48000 entry is the only one, so 44100 can succeed only by borrowing it with the rate
  // replaced. 96000 and 22050 get no such fallback.
  e.formats[0][48000] = {2, 48000, 32};
  struct Row {
    uint32_t rate;
    bool ok;
  } rows[] = {{48000, true}, {44100, true}, {96000, false}, {22050, false}};
  for (const Row& r : rows) {
    CaptureAudioFormat f;
    EXPECT_EQ(ChooseCaptureFormat(e, r.rate, &f), r.ok) << r.rate;
    if (r.ok) {
      EXPECT_EQ(f.sampleRate, r.rate) << "the 48000 entry's format at the asked rate";
      EXPECT_EQ(f.channels, 2);
    }
  }
  CaptureAudioEndpoint none;
  CaptureAudioFormat f;
  EXPECT_FALSE(ChooseCaptureFormat(none, 48000, &f));
}

// Builds a 16-bit input with its data already queued, so a mix pass needs no device or thread. The
// samples are interleaved, giving samples / channels frames, and the list holds indexes of source
// channels.
std::shared_ptr<AUDIOIN> input(uint16_t channels, std::vector<int32_t> list, std::vector<int16_t> samples)
{
  auto in = std::make_shared<AUDIOIN>();
  in->format = {channels, 48000, 16};
  in->channelList = std::move(list);
  in->rawBuffer->Write(samples.data(), samples.size() * 2);
  return in;
}

TEST(CaptureAudio, MixRules)
{
  struct Row {
    const char* name;
    std::vector<std::shared_ptr<AUDIOIN>> inputs;
    uint32_t channels;
    std::vector<int16_t> expect; // interleaved
  };
  std::vector<Row> rows;
  // Two mono inputs fill the two outputs in order.
  rows.push_back({"two mono", {input(1, {0}, {1000, 2000}), input(1, {0}, {-500, -600})}, 2,
                  {1000, -500, 2000, -600}});
  // Two stereo inputs, one silent: both outputs carry the average of the
  // speaking input's channels.
  rows.push_back({"one silent", {input(2, {0, 1}, {1000, 3000, 1000, 3000}), input(2, {0, 1}, {0, 0, 0, 0})}, 2,
                  {2000, 2000, 2000, 2000}});
  // The 1 and -1 cancel out, and the pass still has to deliver one frame of zeros instead of no
  // frames.
  rows.push_back({"all silent", {input(2, {0, 1}, {0, 0}), input(2, {0, 1}, {1, -1})}, 2, {0, 0}});
  // Three speaking inputs into two outputs: each output is their average.
  rows.push_back({"three averaged", {input(1, {0}, {32767}), input(1, {0}, {32767}), input(1, {0}, {-32768})}, 2,
                  {10922, 10922}});
  // The shortest input sets the frames of the pass.
  rows.push_back({"shortest", {input(1, {0}, {100, 200, 300}), input(1, {0}, {400})}, 2, {100, 400}});
  // A listed channel the source lacks is silence.
  rows.push_back({"missing channel", {input(1, {5}, {1234})}, 1, {0}});
  for (Row& r : rows) {
    // Each row gets a new mixer, because a pass consumes what its inputs have queued.
    CaptureAudioInputs mix;
    for (auto& in : r.inputs) mix.AddInput(in);
    std::vector<int16_t> out;
    const uint32_t frames = mix.MixPass(r.channels, out);
    EXPECT_EQ(frames * r.channels, r.expect.size()) << r.name;
    ASSERT_EQ(out.size(), r.expect.size()) << r.name;
    // The tolerance of 1 absorbs rounding in the conversion. The three-input row, for example,
    // expects (32767 + 32767 - 32768) / 3 = 10922.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], r.expect[i], 1) << r.name << " " << i;
  }
  // Full scale from one source stays within range.
  CaptureAudioInputs one;
  auto a = std::make_shared<AUDIOIN>();
  a->format = {1, 48000, 32};
  a->channelList = {0};
  // 32-bit samples are floats with full scale at 1.0. Values beyond it must clip to 32767 and
  // -32768; wrapping would turn a loud peak into one of the opposite sign.
  const float loud[2] = {1.5f, -1.5f};
  a->rawBuffer->Write(loud, sizeof(loud));
  one.AddInput(a);
  std::vector<int16_t> out;
  ASSERT_EQ(one.MixPass(1, out), 2u);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
}

// A private PulseAudio server with a null sink; skipped when none starts.
class PulseServer {
public:
  PulseServer()
  {
    char tmpl[] = "/tmp/lumrix-pulse-XXXXXX";
    // An early return leaves m_ok false and m_dir empty, so the test is skipped and the destructor
    // has no directory to delete.
    if (!mkdtemp(tmpl)) return;
    m_dir = tmpl;
    m_pid = fork();
    if (m_pid == 0) {
      // These variables are set in the child alone and keep the server's runtime files and
      // settings inside the temporary directory, away from the user's own PulseAudio.
      setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
      setenv("PULSE_RUNTIME_PATH", m_dir.c_str(), 1);
      setenv("HOME", m_dir.c_str(), 1);
      const std::string sock = "module-native-protocol-unix socket=" + m_dir + "/native auth-anonymous=1";
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disable-shm=yes",
             "--use-pid-file=no", "--system=no", ("--load=" + sock).c_str(),
             "--load=module-null-sink sink_name=lumrixnull", (char*)nullptr);
      // Reached only when execlp fails. _exit ends the child without running the exit handlers or
      // flushing the buffers copied from the test process. The parent then finds no socket and
      // gives up after its wait.
      _exit(127);
    }
    if (m_pid < 0) return;
    const std::string server = "unix:" + m_dir + "/native";
    // Set in the parent so that PulseAudio clients in this process, the player and the capture
    // code alike, connect to the private server. The destructor removes it again.
    setenv("PULSE_SERVER", server.c_str(), 1);
    // Polls for the socket file up to 300 times at 10 ms, about 3 seconds, and takes its
    // appearance as the sign that the server is up.
    for (int i = 0; i < 300 && !m_ok; ++i) {
      if (access((m_dir + "/native").c_str(), F_OK) == 0) m_ok = true;
      else usleep(10000);
    }
  }
  ~PulseServer()
  {
    if (m_pid > 0) {
      // The server is stopped and reaped before its directory is removed, so it can't write there
      // during the deletion and no zombie is left.
      kill(m_pid, SIGTERM);
      int st;
      waitpid(m_pid, &st, 0);
    }
    unsetenv("PULSE_SERVER");
    if (!m_dir.empty()) {
      std::string cmd = "rm -rf '" + m_dir + "'";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", m_dir.c_str());
    }
  }
  bool ok() const { return m_ok; }

private:
  pid_t m_pid = -1;
  std::string m_dir;
  bool m_ok = false;
};

TEST(CaptureAudioPulse, MonitorOfTheNullSinkCarriesWhatIsPlayed)
{
  PulseServer server;
  if (!server.ok()) GTEST_SKIP() << "no PulseAudio server";
  std::vector<CaptureAudioEndpoint> list;
  ASSERT_TRUE(EnumerateAudioEndpoints(list));
  // Points into the list, which must therefore stay unchanged while the pointer is in use.
  const CaptureAudioEndpoint* monitor = nullptr;
  for (const auto& e : list)
    if (e.endpointId == "lumrixnull.monitor") monitor = &e;
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->loopback, 1);
  EXPECT_EQ(monitor->eventDriven, 0);
  EXPECT_FALSE(monitor->friendlyName.empty());

  // Play a tone into the null sink while capturing its monitor.
  std::atomic<bool> play{true};
  std::thread player([&] {
    pa_sample_spec ss{PA_SAMPLE_S16LE, 48000, 2};
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "test", PA_STREAM_PLAYBACK, "lumrixnull", "tone", &ss, nullptr, nullptr, &err);
    if (!s) return;
    // 960 stereo frames are 20 ms at 48000 Hz. The frame counter n runs on across buffers, so the
    // sine has no jump at their borders.
    std::vector<int16_t> buf(960 * 2);
    int64_t n = 0;
    while (play) {
      for (size_t i = 0; i < 960; ++i, ++n) buf[i * 2] = buf[i * 2 + 1] = int16_t(12000 * sin(n * 2 * M_PI * 440 / 48000));
      if (pa_simple_write(s, buf.data(), buf.size() * 2, &err) < 0) break;
    }
    pa_simple_free(s);
  });
  CaptureAudioInputs in;
  ASSERT_EQ(in.Start({{"lumrixnull.monitor", {0, 1}}}, 48000, 20000), 1u);
  int peak = 0;
  // The loop ends as soon as a sample reaches 5000, well below the tone's amplitude of 12000. A
  // wait without data uses up a pass too, so a silent monitor ends in a failed check and not in an
  // endless loop.
  for (int pass = 0; pass < 100 && peak < 5000; ++pass) {
    if (!in.WaitForData(500)) continue;
    std::vector<int16_t> out;
    in.MixPass(2, out);
    for (int16_t v : out) peak = std::max(peak, abs(int(v)));
  }
  in.Stop();
  // The flag has to be cleared before the join, since the player otherwise keeps writing and the
  // join would not return.
  play = false;
  player.join();
  EXPECT_GE(peak, 5000);
}

TEST(CaptureAudioPulse, RecordingWithSoundFromTheMonitor)
{
  PulseServer server;
  if (!server.ok()) GTEST_SKIP() << "no PulseAudio server";
  // This test does not use the DesktopCaptureTest fixture, so it installs and restores the factory
  // and removes its directory itself.
  DesktopDuplicatorFactory prev = ScreenCapSetDuplicatorFactory(makePattern);
  char tmpl[] = "/tmp/deskcap-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/av.mp4";
  DESKTOPCAPTUREPARAMS p;
  p.audioOn = 1;
  p.audioSources = {{"lumrixnull.monitor", {0, 1}}};
  p.audioCodec = "aac";
  p.sampleRate = 48000;
  p.frameRate = 25;
  p.stopAtMs = 600;
  p.outputPath = file;
  ASSERT_EQ(DesktopCapture(p), DESKCAP_OK);
  // audioOn is read back after the call, since a recording could also succeed with its picture
  // alone.
  EXPECT_EQ(p.audioOn, 1) << "the monitor source started";
  std::string out;
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_type,sample_rate,r_frame_rate -of csv=p=0 '" +
                          file + "' 2>&1";
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof(buf), f)) out += buf;
    pclose(f);
  }
  // The csv output has one line per stream, with fields a stream lacks left out. The video line
  // has no sample rate, so its frame rate follows the type directly.
  EXPECT_NE(out.find("video,25/1"), std::string::npos) << out;
  EXPECT_NE(out.find("audio,48000"), std::string::npos) << out;
  ScreenCapSetDuplicatorFactory(prev);
  std::string rm = "rm -rf '" + std::string(tmpl) + "'";
  if (system(rm.c_str()) != 0) ADD_FAILURE();
}

} // namespace
