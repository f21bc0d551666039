// The wave board on real ALSA devices: the test's own configuration points
// the default PCM at ALSA's file plug-in, so played sound lands in a file
// and recorded sound comes from one.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../fakeboard.h"
#include "audiowave.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "kvconfigkeys.h"
#include "vclock.h"
#include "wavevector.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic noise, so every byte of the output can be checked.
std::vector<uint8_t> noise(size_t bytes, uint32_t seed)
{
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = (uint8_t)(seed >> 24);
  }
  return v;
}

class WaveAlsaTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    char tmpl[] = "/tmp/wave-alsa-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_alsaDir = tmpl;
    m_out = m_alsaDir + "/out.raw";
    m_in = m_alsaDir + "/in.raw";
    m_source = noise(1920 * 4 * 12, 7);
    std::ofstream(m_in, std::ios::binary).write(reinterpret_cast<const char*>(m_source.data()), m_source.size());
    std::string conf = m_alsaDir + "/asoundrc";
    std::ofstream c(conf);
    c << "pcm.lumrix_out { type file slave.pcm \"null\" file \"" << m_out << "\" format \"raw\" }\n"
      << "pcm.lumrix_in { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << m_in
      << "\" format \"raw\" }\n"
      << "pcm.!default { type asym playback.pcm \"lumrix_out\" capture.pcm \"lumrix_in\" }\n";
    c.close();
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    snd_config_update_free_global(); // read the configuration above afresh
    g_devioSettings.disableWave = 0;
    g_devioSettings.disableAudio = 0;
    WaveSetSystem(nullptr);
  }
  void TearDown() override
  {
    m_board.reset();
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    std::string cmd = "rm -rf '" + m_alsaDir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << m_alsaDir;
    DevioStoreTest::TearDown();
  }
  CAudioWAVE* open()
  {
    m_board = std::make_unique<CAudioWAVE>();
    m_board->m_vid.rate = 25;
    m_board->m_vid.scale = 1;
    m_board->m_audioRateSetting = 48000;
    m_board->m_audioBits = 16;
    m_board->m_playDelay = 0;
    return m_board->Open(3, 0, 0, nullptr) == 0 ? m_board.get() : nullptr;
  }
  static MEDIACMD cmd(int32_t command, int32_t speed = 0)
  {
    MEDIACMD c;
    memset(&c, 0, sizeof c);
    c.marker = MEDIACMD_MARKER;
    c.size = sizeof c;
    c.command = command;
    c.speed = speed;
    return c;
  }
  // Plays the bytes (16-bit stereo) in frames of 1920 samples, until the
  // board has written them all.
  void playAll(CAudioWAVE* b, const std::vector<uint8_t>& bytes)
  {
    MEDIACMD c = cmd(2, 65520);
    ASSERT_EQ(b->SetMode(&c), 0);
    const uint32_t frameBytes = 1920 * 4, frames = (uint32_t)(bytes.size() / frameBytes);
    for (uint32_t i = 0; i < frames; ++i) {
      DFRAME* f = nullptr;
      ASSERT_EQ(b->GetPlayFrame(&f, frameBytes, 0), 0);
      memcpy(f->data, bytes.data() + (size_t)i * frameBytes, frameBytes);
      f->length = frameBytes;
      f->framesLeft = 1;
      f->frameNumber = (int32_t)i;
      ASSERT_EQ(b->PutPlayFrame(&f, 0, 0, 3), 0);
    }
    ASSERT_TRUE(eventually([&] { return b->BufsInPlayQ(0, 0) == 0 && b->m_framesWritten == frames; }))
        << "written " << b->m_framesWritten;
  }
  // Waits for a condition the board reaches by itself; a board that never
  // gets there fails the test instead of hanging it.
  template <class F> static bool eventually(F done)
  {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      kvOSSleep(5);
    }
    return false;
  }

  std::string m_alsaDir, m_out, m_in;
  std::vector<uint8_t> m_source;
  std::unique_ptr<CAudioWAVE> m_board;
};

TEST_F(WaveAlsaTest, PlayedSoundIsByteExact)
{
  CAudioWAVE* b = open();
  ASSERT_NE(b, nullptr) << "the ALSA file device did not open";
  ASSERT_NO_FATAL_FAILURE(playAll(b, m_source));
  MEDIACMD c = cmd(19);
  EXPECT_EQ(b->SetMode(&c), 0);
  EXPECT_EQ(b->Close(), 0);

  std::vector<uint8_t> out = readFile(m_out);
  ASSERT_GE(out.size(), m_source.size());
  EXPECT_TRUE(std::equal(m_source.begin(), m_source.end(), out.begin())) << "played bytes differ from the source";
  // Whatever follows is the device's silence after the end of the stream.
  for (size_t i = m_source.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST_F(WaveAlsaTest, RecordedSoundComesFromTheInput)
{
  CAudioWAVE* b = open();
  ASSERT_NE(b, nullptr);
  MEDIACMD c = cmd(3);
  ASSERT_EQ(b->SetMode(&c), 0);
  ASSERT_TRUE(eventually([&] { return b->m_audioRecQ[0] && d_ListCount(b->m_audioRecQ[0]) >= 4; }));
  std::vector<uint8_t> got;
  for (int i = 0; i < 4; ++i) {
    DFRAME* f = nullptr;
    ASSERT_EQ(b->GetRecFrame(&f, 0, 3), 0);
    EXPECT_EQ(f->frameNumber, i);
    got.insert(got.end(), f->data, f->data + f->length);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
  ASSERT_LE(got.size(), m_source.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), m_source.begin()));
  c = cmd(19);
  EXPECT_EQ(b->SetMode(&c), 0);
}

TEST_F(WaveAlsaTest, MissingDeviceIsAnErrorAtOpen)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "ForceWaveDriver", 400);
  LogCapture log;
  EXPECT_EQ(open(), nullptr);
  EXPECT_NE(log.text().find("No wave output device found"), std::string::npos);
}

TEST_F(WaveAlsaTest, DeviceWithoutMixerControlsIsNoError)
{
  // The file plug-in has no card and so no mixer: every control answers
  // that there is none, and the board opens as usual.
  IWaveSystem* sys = WaveAlsaSystem();
  char name[64] = {};
  uint32_t v = 123;
  const uint32_t r = sys->MixerName(true, WAVE_MAPPER, name, sizeof name);
  EXPECT_TRUE(r == MMSYSERR_NODRIVER || r == MMSYSERR_NOERROR) << r;
  EXPECT_NE(sys->MixerGetMute(true, WAVE_MAPPER, &v), (uint32_t)MMSYSERR_NOERROR);
  EXPECT_NE(sys->MixerGetVolume(true, WAVE_MAPPER, &v), (uint32_t)MMSYSERR_NOERROR);
  EXPECT_NE(sys->MixerSetVolume(true, 999, 1000), (uint32_t)MMSYSERR_NOERROR); // no such device
  EXPECT_EQ(v, 123u);
  EXPECT_NE(open(), nullptr);
}

bool haveSox()
{
  const bool have = system("sox --version > /dev/null 2>&1") == 0;
  if (!have && getenv("CI") && strcmp(getenv("CI"), "true") == 0) ADD_FAILURE() << "sox is needed on CI";
  return have;
}

// "Pk lev dB" of sox's stats for a raw 48 kHz 16-bit stereo file (the
// figure of all channels).
double soxPeakDb(const std::string& raw)
{
  const std::string cmd = "sox -t raw -r 48000 -c 2 -b 16 -e signed-integer '" + raw + "' -n stats 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return NAN;
  char line[256];
  double db = NAN;
  while (fgets(line, sizeof line, p))
    if (strncmp(line, "Pk lev dB", 9) == 0) db = atof(line + 9);
  pclose(p);
  return db;
}

int32_t scopeItem(CWaveVector* e, int32_t item, int32_t slot, uint32_t flags, int32_t value, int32_t start = 0)
{
  MEDIACMD c;
  memset(&c, 0, sizeof c);
  c.marker = MEDIACMD_MARKER;
  c.size = sizeof c;
  c.command = 15;
  c.item = item;
  c.dataMask = uint32_t(slot);
  c.flags = flags;
  c.value = value;
  c.start = start;
  return g_devioModeHooks.scopeSetMode(e, nullptr, &c);
}

TEST_F(WaveAlsaTest, RecordedToneGivesTheScopeLevelsSoxMeasures)
{
  if (!haveSox()) GTEST_SKIP() << "sox not installed";
  // A 1 kHz tone at half scale is the recording.
  ASSERT_EQ(system(("sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw '" + m_in +
                    "' synth 8 sine 1000 vol 0.5 2>/dev/null")
                       .c_str()),
            0);
  const double want = soxPeakDb(m_in);
  ASSERT_FALSE(std::isnan(want));
  g_devioServices = m_savedServices; // the scope hooks of the boards
  CAudioWAVE* b = open();
  ASSERT_NE(b, nullptr);
  // The video board's engine, which the wave board of the same handle feeds.
  auto engine = std::make_unique<CWaveVector>(nullptr);
  CWaveVector* e = engine.get();
  e->SetAudioInfo(&b->m_aud);
  b->SetWaveVector(e);
  scopeItem(e, 64007, 0, 0x40, 19); // audio meters
  scopeItem(e, 64006, 0, 0x100, 0, 1);
  MEDIACMD c = cmd(3);
  ASSERT_EQ(b->SetMode(&c), 0);
  // The first buffer of a recording may be short (the tone starting at 0),
  // so the table is followed until it holds the tone's level.
  uint16_t levels[2] = {};
  auto db = [](uint16_t v) { return 20 * log10(v / 65536.0); };
  const bool measured = eventually([&] {
    std::lock_guard<std::mutex> g(e->m_audioLock);
    levels[0] = e->m_levels[0];
    levels[1] = e->m_levels[1];
    return levels[0] > 0 && levels[1] > 0 && fabs(db(levels[0]) - want) <= 0.1 && fabs(db(levels[1]) - want) <= 0.1;
  });
  c = cmd(19);
  EXPECT_EQ(b->SetMode(&c), 0);
  EXPECT_EQ(b->Close(), 0);
  ASSERT_TRUE(measured) << "the scope's level table holds the recorded tone's peak";
  for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(db(levels[ch]), want, 0.1) << "channel " << ch;
}

TEST_F(WaveAlsaTest, MonitorPairIsPlayedByteExact)
{
  // A capture board's engine sends its selected pair to the computer's
  // speakers (the wave board on the file device); the other pairs stay out.
  g_devioServices = m_savedServices;
  FakeBoard video(0, DEVIO_KIND_DECKLINK);
  const uint32_t frameBytes = 1920 * 4, frames = 8;
  std::vector<uint8_t> pairs[4];
  for (uint32_t p = 0; p < 4; ++p) pairs[p] = noise(frameBytes * frames, 100 + p);
  {
    CWaveVector e(&video);
    XJQAUDIO aud;
    memset(&aud, 0, sizeof aud);
    aud.wfx.formatTag = 1;
    aud.wfx.channels = 2;
    aud.wfx.samplesPerSec = 48000;
    aud.wfx.bitsPerSample = 16;
    aud.wfx.blockAlign = 4;
    aud.wfx.avgBytesPerSec = 192000;
    e.SetAudioPairs(4);
    scopeItem(&e, 64006, 0, 0x100, 0, 1);
    e.SetMonitorAudioPair(2);
    e.SetAudioInfo(&aud);
    ASSERT_NE(e.m_monitor, nullptr) << "the monitor opened the wave board";
    CDevio* wave = nullptr;
    for (int i = 0; i < DEVIO_HANDLE_BOARDS && e.m_monitor->audioBoards[i]; ++i)
      if (e.m_monitor->audioChannels[i] & 3u) wave = e.m_monitor->audioBoards[i];
    ASSERT_NE(wave, nullptr);
    auto* w = static_cast<CAudioWAVE*>(wave);
    // Frames come as a board delivers them, one a frame time: the monitor
    // restarts its speakers when four or more wait (it has fallen behind).
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_TRUE(eventually([&] { return wave->BufsInPlayQ(0, 3) < 2; }));
      for (uint32_t p = 0; p < 4; ++p) {
        DFRAME* f = nullptr;
        ASSERT_EQ(DFrameMem(DFM_ALLOC, frameBytes, DFRAME_RECORD_SIZE, &f), 0);
        memcpy(f->data, pairs[p].data() + size_t(i) * frameBytes, frameBytes);
        f->length = frameBytes;
        f->framesLeft = 1;
        f->frameNumber = int32_t(i);
        e.AddAudioFrame(f, int32_t(p));
        DFrameMem(DFM_FREE, 0, 0, &f);
      }
    }
    ASSERT_TRUE(eventually([&] { return wave->BufsInPlayQ(0, 3) == 0 && w->m_framesWritten >= frames; }))
        << "written " << w->m_framesWritten;
  } // the engine closes its speakers, which flushes the device's file
  const std::vector<uint8_t> out = readFile(m_out);
  const auto at = std::search(out.begin(), out.end(), pairs[2].begin(), pairs[2].begin() + 64);
  ASSERT_NE(at, out.end()) << "the selected pair's samples are in the output";
  ASSERT_GE(size_t(out.end() - at), pairs[2].size());
  EXPECT_TRUE(std::equal(pairs[2].begin(), pairs[2].end(), at)) << "played bytes differ from the pair";
  for (size_t i = 0; i < size_t(at - out.begin()); ++i) ASSERT_EQ(out[i], 0) << "only silence before the pair, at " << i;
}

// The default PCM names a card that is not there: no sound device.
void forgetTheDevice(const std::string& dir)
{
  std::ofstream c(dir + "/asoundrc");
  c << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
  c.close();
  snd_config_update_free_global();
}

// Without a sound device, and unless the program asked for the silent
// output, the board does not open: callers keep "no sound board".
TEST_F(WaveAlsaTest, WithoutASoundDeviceTheBoardStaysClosedUnlessAsked)
{
  forgetTheDevice(m_alsaDir);
  WaveSetNoDeviceOutput(false);
  LogCapture log;
  EXPECT_EQ(open(), nullptr);
  EXPECT_NE(log.text().find("No wave output device found"), std::string::npos) << log.text();
}

// No sound device, the silent output asked for: the board opens on ALSA's
// null output and meters each channel of what it plays; nothing reaches a
// device, and recording from nothing stays an error.
TEST_F(WaveAlsaTest, WithoutASoundDeviceTheBoardMetersWhatItPlays)
{
  if (!haveSox()) GTEST_SKIP() << "sox not installed";
  forgetTheDevice(m_alsaDir);
  WaveSetNoDeviceOutput(true);
  // -6 dBFS on the left, digital silence on the right (no dither).
  const std::string tone = m_alsaDir + "/tone.raw";
  ASSERT_EQ(system(("sox -D -n -r 48000 -c 2 -b 16 -e signed-integer -t raw '" + tone +
                    "' synth 0.48 sine 1000 sine 1000 gain -6 remix 1 0 2>/dev/null")
                       .c_str()),
            0);
  const double want = soxPeakDb(tone);
  ASSERT_NEAR(want, -6.0, 0.1);
  const std::vector<uint8_t> source = readFile(tone);
  LogCapture log;
  CAudioWAVE* b = open();
  ASSERT_NE(b, nullptr) << "the board did not open without a sound device";
  EXPECT_NE(log.text().find("no sound device"), std::string::npos) << log.text();
  XJQWAVEFORMAT w{1, 2, 48000, 192000, 4, 16, 0};
  HWAVEIN in = nullptr;
  EXPECT_NE(waveInOpen(&in, WAVE_MAPPER, &w, nullptr, 0, 0), MMSYSERR_NOERROR) << "recorded from no device";
  ASSERT_EQ(source.size(), 12u * 1920 * 4);
  ASSERT_NO_FATAL_FAILURE(playAll(b, source));
  const uint32_t peak = (uint32_t)b->m_pairLevelA[0];
  MEDIACMD c = cmd(19);
  EXPECT_EQ(b->SetMode(&c), 0);
  EXPECT_EQ(b->Close(), 0);
  ASSERT_GT(peak & 0xFFFF, 0u) << "no level of the left channel";
  EXPECT_NEAR(20 * log10((peak & 0xFFFF) / 65536.0), want, 0.5);
  EXPECT_EQ(peak >> 16, 0u) << "a level on the silent channel";
  EXPECT_TRUE(readFile(m_out).empty()) << "sound reached the file device";
  WaveSetNoDeviceOutput(false);
}

} // namespace
