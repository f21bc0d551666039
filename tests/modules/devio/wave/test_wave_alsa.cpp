// The wave board on real ALSA devices: the test's own configuration points
// the default PCM at ALSA's file plug-in, so played sound lands in a file
// and recorded sound comes from one.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../fakeboard.h"
#include "audiowave.h"
#include "kvconfigkeys.h"
#include "vclock.h"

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
  MEDIACMD c = cmd(2, 65520);
  ASSERT_EQ(b->SetMode(&c), 0);
  const uint32_t frameBytes = 1920 * 4;
  const uint32_t frames = (uint32_t)(m_source.size() / frameBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    DFRAME* f = nullptr;
    ASSERT_EQ(b->GetPlayFrame(&f, frameBytes, 0), 0);
    memcpy(f->data, m_source.data() + (size_t)i * frameBytes, frameBytes);
    f->length = frameBytes;
    f->framesLeft = 1;
    f->frameNumber = (int32_t)i;
    ASSERT_EQ(b->PutPlayFrame(&f, 0, 0, 3), 0);
  }
  ASSERT_TRUE(eventually([&] { return b->BufsInPlayQ(0, 0) == 0 && b->m_framesWritten == frames; }));
  c = cmd(19);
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

} // namespace
