// The audio panels on a real engine that plays a clip: pictures on the
// display board's memory renderer, sound on the wave board over ALSA's file
// device. The routed sound that reached the device is read back and compared
// with sox's view of the clip's channels; the loudness the meters show is
// the wave board's measure of what it played, compared with ffmpeg's.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <math.h>
#include <cmath>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include "audio_support.h"
#include "devioloudness.h"
#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/audio/audiomodel.h"
#include "kv_ctrl_base/audio/qaudiochannelswidget.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/audio/qaudiowidget.h"
#include "kv_ctrl_base/audio/qloudnessmeterconfig.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "meter_reading.h"
#include "wavedev.h"

void VgaRegisterBoard();

using namespace std::chrono_literals;
using audiotest::readSamples;
using lumrixtest::waitFor;

namespace {

// sox's "Rough frequency" of one channel of a raw 48 kHz 16-bit stereo file.
double roughFrequency(const std::string& raw, int channel)
{
  const std::string text = lumrixtest::runBytes("sox -t raw -r 48000 -e signed -b 16 -c 2 '" + raw + "' -n remix " +
                               std::to_string(channel) + " stat 2>&1");
  const size_t at = text.find("Rough   frequency:");
  return at == std::string::npos ? -1 : atof(text.c_str() + at + 18);
}

// An MXF of the sound file beside a small picture, `seconds` long.
bool muxWithPicture(const std::string& wav, const std::string& clip, const std::string& seconds)
{
  return system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -i '" + wav +
                 "' -map 0:v -map 1:a -t " + seconds + " -c:v mpeg2video -g 1 -bf 0 -c:a pcm_s16le -f mxf '" + clip +
                 "'")
                    .c_str()) == 0;
}

// The engine plays on the display board with its memory renderer and the
// wave board, whose default device writes into a file.
class RealPlay : public ::testing::Test {
protected:
  void SetUp() override
  {
    audiotest::app();
    if (!audiotest::haveTool("sox") || !audiotest::haveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    store = std::make_unique<audiotest::StoreScratch>();
    VgaRegisterBoard(); // the real display board, whatever an earlier case registered
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "ForceMem", &on, 1);
    played = store->dir + "/played.raw";
    const std::string conf = store->dir + "/asoundrc";
    std::ofstream c(conf);
    c << "pcm.lumrix_out { type file slave.pcm \"null\" file \"" << played << "\" format \"raw\" }\n"
      << "pcm.!default { type plug slave.pcm \"lumrix_out\" }\n";
    c.close();
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    snd_config_update_free_global();
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
    s.remove(QStringLiteral("scenes"));
    s.remove(QStringLiteral("audio_range"));
    owner = std::make_unique<QWidget>();
  }
  void TearDown() override
  {
    owner.reset();
    closeEngine();
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    store.reset();
  }
  // Plays the open clip to its end.
  void playToTheEnd();
  // Closes the engine; the device's first channel then holds the 4-channel
  // sox file's third channel, its second the first.
  void expectThirdThenFirst(const std::string& wav);
  bool openEngine(const std::string& clip)
  {
    const std::wstring wide(clip.begin(), clip.end());
    if (KVPreview_Open(wide.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &engine) != 0) {
      engine = nullptr;
      return false;
    }
    PreviewEngineSwap swap;
    *swap.handle() = engine;
    setOpenFilePath(QString::fromStdString(clip));
    return KVPreview_HasOutput(engine) == 1;
  }
  void closeEngine()
  {
    if (!engine) return;
    {
      PreviewEngineSwap swap;
      *swap.handle() = nullptr;
    }
    setOpenFilePath(QString());
    KVPreview_Close(engine);
    engine = nullptr;
  }
  // Meter 1 set up in the audio panel (EBU +9 scale, the set-up's format
  // and window entries), the open clip played to its end with the meters
  // fetching; the meters' value text then, the play given up to `limit`.
  void playReading(int format, int window, std::chrono::seconds limit, QString* text)
  {
    QAudioWidget panel(nullptr);
    panel.action("EBU +9")->trigger();
    panel.action("Config")->trigger();
    QLoudnessMeterConfig* dialog = panel.loudnessConfig();
    dialog->formatCombo(0)->setCurrentIndex(format);
    dialog->modeCombo(0)->setCurrentIndex(window);
    QTest::mouseClick(dialog->acceptButton(), Qt::LeftButton);
    KVPreview_Play(engine);
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PLAY; }, 30s));
    EXPECT_TRUE(waitFor(
        [&] {
          panel.meters()->setAudioPeakRms();
          QCoreApplication::processEvents();
          return KVPreview_CurState(engine) == KVPREVIEW_STATE_PAUSE;
        },
        limit))
        << "play did not end";
    panel.meters()->setAudioPeakRms();
    panel.meters()->grab();
    *text = panel.meters()->valueText();
  }
  // The meters as the peak tests look at them: the peak scale over two
  // channels.
  void peakMeters(QAudioMeters& meters)
  {
    meters.setOpacity(1.0);
    meters.resize(400, 270);
    meters.updateChannelCount();
    ASSERT_EQ(meters.channelCount(), 2);
    meters.setMeterMode(0);
    meters.setLoudnessMode(0, 0, 3);
  }
  // The clip opened and played, the meters on the peak scale without
  // "Hold Max", until half a second in: the levels are then the sound's own.
  void playIntoTheSine(const std::string& clip, QAudioMeters& meters)
  {
    ASSERT_TRUE(openEngine(clip));
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) == 0; }, 30s));
    QAudioMeters::setHoldMax(false);
    ASSERT_NO_FATAL_FAILURE(peakMeters(meters));
    KVPreview_Play(engine);
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) >= 12; }, 60s));
  }
  std::unique_ptr<audiotest::StoreScratch> store;
  std::unique_ptr<QWidget> owner;
  std::string played;
  KVPREVIEW engine = nullptr;
};

// Scene 2 with source 3 on output 1 and source 1 on output 2: the device's
// first channel plays the clip's third (2000 Hz), its second the first
// (440 Hz), sample for sample.
TEST_F(RealPlay, SceneTwoPlaysSourceThreeAndOneOnTheFirstOutputs)
{
  const std::string wav = store->dir + "/four.wav", clip = store->dir + "/four.mxf";
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 4 '" + wav +
                    "' synth 4 sine 440 sine 1000 sine 2000 sine 3000 gain -3").c_str()),
            0);
  ASSERT_TRUE(muxWithPicture(wav, clip, "4"));
  ASSERT_TRUE(openEngine(clip));
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) == 0; }, 30s));
  {
    QAudioChannelsWidget panel(QStringLiteral("Audio Routing"), 0, owner.get());
    ASSERT_EQ(panel.channelCount(), 4);
    panel.sceneList()->setCurrentItem(panel.sceneList()->topLevelItem(2));
    QTest::mouseClick(panel.selectorAt(0, 0), Qt::LeftButton); // source 1 off output 1
    QTest::mouseClick(panel.selectorAt(2, 0), Qt::LeftButton); // source 3 onto output 1
    QTest::mouseClick(panel.selectorAt(1, 1), Qt::LeftButton); // source 2 off output 2
    QTest::mouseClick(panel.selectorAt(0, 1), Qt::LeftButton); // source 1 onto output 2
    ASSERT_EQ(panel.sceneMask(2, 0), 1u << 2);
    ASSERT_EQ(panel.sceneMask(2, 1), 1u << 0);
    playToTheEnd();
    panel.closing();
  }
  expectThirdThenFirst(wav);
}

// The window routes the opened clip before its routing panel is made: the
// stored scene (2: source 3 on output 1, source 1 on output 2) reaches the
// engine without a panel, and the device plays it sample for sample.
TEST_F(RealPlay, StoredSceneRoutesTheOpenSourceWithoutAPanel)
{
  const std::string wav = store->dir + "/four.wav", clip = store->dir + "/four.mxf";
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 4 '" + wav +
                    "' synth 4 sine 440 sine 1000 sine 2000 sine 3000 gain -3").c_str()),
            0);
  ASSERT_TRUE(muxWithPicture(wav, clip, "4"));
  {
    QSettings settings(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
    audiomodel::AudioScenes scenes;
    scenes.load(settings);
    scenes.setMask(2, 0, 1u << 2);
    scenes.setMask(2, 1, 1u << 0);
    scenes.save(settings, 2);
    settings.setValue(QStringLiteral("scenes/last_scene"), 2);
  }
  ASSERT_TRUE(openEngine(clip));
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) == 0; }, 30s));
  EXPECT_FALSE(QAudioChannelsWidget::routeStoredScene()); // stored: no defaults due
  playToTheEnd();
  expectThirdThenFirst(wav);
  QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")).remove(QStringLiteral("scenes"));
}

void RealPlay::playToTheEnd()
{
  KVPreview_Play(engine);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PLAY; }, 30s));
  EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PAUSE; }, 120s)) << "play did not end";
}

void RealPlay::expectThirdThenFirst(const std::string& wav)
{
  closeEngine(); // the device writes out what it holds

  const std::vector<int16_t> out = readSamples(played);
  const std::string third = store->dir + "/third.raw", first = store->dir + "/first.raw";
  ASSERT_EQ(system(("sox '" + wav + "' -t raw -e signed -b 16 '" + third + "' remix 3").c_str()), 0);
  ASSERT_EQ(system(("sox '" + wav + "' -t raw -e signed -b 16 '" + first + "' remix 1").c_str()), 0);
  const std::vector<int16_t> want1 = readSamples(third), want2 = readSamples(first);
  ASSERT_EQ(want1.size(), 4u * 48000);
  ASSERT_GE(out.size(), 2 * want1.size()) << "the device got " << out.size() / 2 << " sample frames";
  size_t off1 = 0, off2 = 0;
  for (size_t i = 0; i < want1.size(); ++i) {
    if (abs(out[2 * i] - want1[i]) > 1) ++off1;
    if (abs(out[2 * i + 1] - want2[i]) > 1) ++off2;
  }
  EXPECT_EQ(off1, 0u) << "output 1 differs from source 3";
  EXPECT_EQ(off2, 0u) << "output 2 differs from source 1";
  EXPECT_NEAR(roughFrequency(played, 1), 2000, 40);
  EXPECT_NEAR(roughFrequency(played, 2), 440, 8.8);
}

// A stereo 1 kHz sine clip made with sox from (seconds, dBFS) segments in
// turn, as a WAV and as MXF beside a picture; its length in seconds.
double makeSineSequence(const std::string& dir, const std::string& name,
                        const std::vector<std::pair<double, int>>& segments)
{
  std::string parts;
  double length = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string part = dir + "/" + name + "-" + std::to_string(i) + ".wav";
    char synth[96];
    snprintf(synth, sizeof synth, "synth %g sine 1000 sine 1000 gain %d", segments[i].first, segments[i].second);
    if (system(("sox -n -r 48000 -b 16 -c 2 '" + part + "' " + synth).c_str()) != 0) return -1;
    parts += " '" + part + "'";
    length += segments[i].first;
  }
  const std::string wav = dir + "/" + name + ".wav", clip = dir + "/" + name + ".mxf";
  if (system(("sox" + parts + " '" + wav + "'").c_str()) != 0) return -1;
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%g", length);
  return muxWithPicture(wav, clip, seconds) ? length : -1;
}

// EBU Tech 3341 cases (stereo 1 kHz sine sequences made with sox) played by
// the engine: meter 1 set to "Stereo Pair 1" and "Integrated" in the audio
// panel's set-up, the meters' value text at the end reads the wave board's
// measure of what it played.
class RealPlayIntegrated : public RealPlay {
protected:
  void playAndCompare(const std::string& name, const std::vector<std::pair<double, int>>& segments, double want)
  {
    const double length = makeSineSequence(store->dir, name, segments);
    ASSERT_GT(length, 0) << "sox or ffmpeg failed";
    playAndCompare(name, length, want, 6); // "Stereo Pair 1"
  }
  // The clip name.wav / name.mxf of that length, meter 1 in that format.
  void playAndCompare(const std::string& name, double length, double want, int format)
  {
    const audiotest::Ebur128 r = audiotest::ebur128Of(store->dir + "/" + name + ".wav");
    ASSERT_TRUE(r.ok);
    const double ref = r.integrated;
    ASSERT_LT(ref, 0);
    ASSERT_TRUE(openEngine(store->dir + "/" + name + ".mxf"));
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) == 0; }, 30s));
    QString text;
    // Play keeps the sound device's pace: the clip's length, with room for
    // a slow sanitizer run. Window entry 2: "Integrated".
    ASSERT_NO_FATAL_FAILURE(playReading(format, 2, std::chrono::seconds(120 + 4 * (int)length), &text));
    closeEngine();
    EXPECT_NEAR(text.toDouble(), want, 0.1) << text.toStdString();
    EXPECT_NEAR(text.toDouble(), ref, 0.1) << text.toStdString() << " against " << ref;
  }
};

// Cases 1 and 2: -23 and -33 dBFS, shortened to 8 s.
TEST_F(RealPlayIntegrated, SteadySinesMatchEbur128)
{
  const struct {
    int gain;
    double want;
  } cases[] = {{-23, -23.0}, {-33, -33.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("sine at " + std::to_string(c.gain) + " dBFS");
    playAndCompare("sine" + std::to_string(-c.gain), {{8, c.gain}}, c.want);
  }
}

// The gated cases play in real time, so they are shortened from their 10 s
// edges and 60 s middles: edges of 5 s (longer than the 3 s short-term
// window, so a reading of the last seconds instead of the whole play still
// shows), middles of 40 s (the blocks that straddle a level change then
// move the integrated value by 0.03 LU, inside the display's rounding).

// Case 3: -36, -23, -36 dBFS, shortened to 5, 40, 5 s.
TEST_F(RealPlayIntegrated, GatedQuietEdgesMatchEbur128)
{
  playAndCompare("case3", {{5, -36}, {40, -23}, {5, -36}}, -23.0);
}

// Case 4: -72, -36, -23, -36, -72 dBFS, shortened to 5, 5, 40, 5, 5 s.
TEST_F(RealPlayIntegrated, AbsoluteAndRelativeGatesMatchEbur128)
{
  playAndCompare("case4", {{5, -72}, {5, -36}, {40, -23}, {5, -36}, {5, -72}}, -23.0);
}

// Case 5: -26, -20, -26 dBFS for 20, 20.1, 20 s, halved: nothing is gated,
// the integrated value is the mean power whatever the length.
TEST_F(RealPlayIntegrated, LoudMiddleMatchesEbur128)
{
  playAndCompare("case5", {{10, -26}, {10.05, -20}, {10, -26}}, -23.0);
}

// A -20 dBFS sine played by the engine: in the meters' peak scale the bar's
// top lies on the row of sox's RMS level and the hold mark on its peak
// level, from the levels the wave board measured in what it played.
TEST_F(RealPlay, PeakBarsOfWhatPlaysFollowSoxStats)
{
  const std::string wav = store->dir + "/sine20.wav", clip = store->dir + "/sine20.mxf";
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 2 '" + wav + "' synth 3 sine 1000 sine 1000 gain -20").c_str()), 0);
  ASSERT_TRUE(muxWithPicture(wav, clip, "3"));
  const audiotest::SoxLevels sox = audiotest::soxLevels(wav);
  ASSERT_FALSE(std::isnan(sox.rmsDb) || std::isnan(sox.pkDb)) << sox.stats;
  QAudioMeters meters(nullptr);
  ASSERT_NO_FATAL_FAILURE(playIntoTheSine(clip, meters));
  ASSERT_TRUE(waitFor(
      [&] {
        meters.setAudioPeakRms();
        return meters.barLevel(0) > 0;
      },
      30s));
  const QRect col = meters.columnRect(0);
  const audiotest::MeterMarks marks = audiotest::meterMarks(meters.grab().toImage(), col);
  EXPECT_NEAR(marks.barTop, audiotest::peakRowOf(col, sox.rmsDb), 1) << "level word " << meters.barLevel(0);
  EXPECT_NEAR(marks.holdRow, audiotest::peakRowOf(col, sox.pkDb), 1) << "hold word " << meters.holdLevel(0);
  KVPreview_Pause(engine);
}

// A machine without a sound device: the default PCM names a card that is
// not there, so the wave board plays to ALSA's null output, which the
// desktop program asks for.
class RealPlayNoDevice : public RealPlay {
protected:
  void SetUp() override
  {
    RealPlay::SetUp();
    if (IsSkipped()) return;
    std::ofstream c(store->dir + "/asoundrc");
    c << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    c.close();
    snd_config_update_free_global();
    WaveSetNoDeviceOutput(true);
  }
  void TearDown() override
  {
    RealPlay::TearDown();
    WaveSetNoDeviceOutput(false);
  }
};

// A -6 dBFS sine on the first channel, silence on the second, played with
// no sound device: the meters' hold word and hold mark of the first channel
// are sox's peak level, the second channel's bar and mark stay at the floor.
TEST_F(RealPlayNoDevice, MetersShowEachChannelsPeakAsSoxMeasuresIt)
{
  const std::string wav = store->dir + "/left6.wav", left = store->dir + "/left.wav";
  const std::string clip = store->dir + "/left6.mxf";
  // Without dither (-D): sox's dither would give the silent channel noise.
  ASSERT_EQ(system(("sox -D -n -r 48000 -b 16 -c 2 '" + wav + "' synth 4 sine 1000 sine 1000 gain -6 remix 1 0").c_str()),
            0);
  ASSERT_EQ(system(("sox '" + wav + "' '" + left + "' remix 1").c_str()), 0);
  ASSERT_TRUE(muxWithPicture(wav, clip, "4"));
  const audiotest::SoxLevels sox = audiotest::soxLevels(left);
  ASSERT_NEAR(sox.pkDb, -6.0, 0.1) << sox.stats;
  QAudioMeters meters(nullptr);
  ASSERT_NO_FATAL_FAILURE(playIntoTheSine(clip, meters));
  int silentMost = 0;
  const bool measured = waitFor(
      [&] {
        meters.setAudioPeakRms();
        silentMost = std::max({silentMost, meters.barLevel(1), meters.holdLevel(1)});
        return meters.holdLevel(0) > 0;
      },
      30s);
  ASSERT_TRUE(measured) << "the meters show no level without a sound device";
  const double heldDb = 20 * log10(meters.holdLevel(0) / 65536.0);
  EXPECT_NEAR(heldDb, sox.pkDb, 0.5) << "hold word " << meters.holdLevel(0);
  const QImage shot = meters.grab().toImage();
  EXPECT_NEAR(audiotest::meterMarks(shot, meters.columnRect(0)).holdRow,
              audiotest::peakRowOf(meters.columnRect(0), sox.pkDb), 1);
  const audiotest::MeterMarks silent = audiotest::meterMarks(shot, meters.columnRect(1));
  EXPECT_EQ(silent.holdRow, -1) << "a hold mark on the silent channel";
  EXPECT_EQ(silent.barTop, -1) << "a bar on the silent channel";
  // Until the end the silent channel reads nothing.
  EXPECT_TRUE(waitFor(
      [&] {
        meters.setAudioPeakRms();
        silentMost = std::max({silentMost, meters.barLevel(1), meters.holdLevel(1)});
        return KVPreview_CurState(engine) == KVPREVIEW_STATE_PAUSE;
      },
      120s))
      << "play did not end";
  EXPECT_EQ(silentMost, 0);
  closeEngine();
  EXPECT_TRUE(lumrixtest::slurp(played).empty()) << "sound reached the file device the configuration no longer names";
}

// Case 6: 5.1 with a silent LFE (L R -28, C -24, Ls Rs -30 dBFS), shortened
// to 8 s as cases 1 and 2, meter 1 "5.1 Surround". With "WaveExtensible" on, the wave board plays all
// six channels: the device gets them interleaved as sox made them.
TEST_F(RealPlayIntegrated, FiveOneWithSilentLfeMatchesEbur128)
{
  const std::string wav = store->dir + "/case6.wav", clip = store->dir + "/case6.mxf";
  std::string parts;
  const int gains[6] = {-28, -28, -24, 0, -30, -30};
  for (int c = 0; c < 6; ++c) {
    const std::string part = store->dir + "/case6-" + std::to_string(c) + ".wav";
    const std::string synth = c == 3 ? "trim 0 8" : "synth 8 sine 1000 gain " + std::to_string(gains[c]);
    ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 1 '" + part + "' " + synth).c_str()), 0);
    parts += " '" + part + "'";
  }
  ASSERT_EQ(system(("sox -M" + parts + " '" + wav + "'").c_str()), 0);
  ASSERT_TRUE(muxWithPicture(wav, clip, "8"));
  uint32_t on = 1;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "WaveExtensible", &on, 1);
  playAndCompare("case6", 8, -23.0, 1); // "5.1 Surround"
  // The device got six channels: its file is the clip's sound as sox reads it.
  const std::string raw = store->dir + "/case6.raw";
  ASSERT_EQ(system(("sox '" + wav + "' -t raw -e signed -b 16 '" + raw + "'").c_str()), 0);
  const std::vector<int16_t> want = readSamples(raw), out = readSamples(played);
  ASSERT_GE(out.size(), want.size()) << "the device got " << out.size() / 6 << " sample frames of six";
  size_t off = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (abs(out[i] - want[i]) > 1) ++off;
  EXPECT_EQ(off, 0u) << "of " << want.size() << " samples";
}

// "Hold Max" during real play of a -20 dBFS sine that turns to -30 dBFS
// after 3 s. The meters fetch but run no events until the quiet part plays,
// so the hold marks still show the loud part's peak when play pauses there.
// Paused, the hold timer runs for several rounds and the marks stay on the
// loud part's peak row; once play goes on they drop to the quiet part's.
TEST_F(RealPlay, HoldMaxKeepsTheMarksWhilePausedAndDropsThemOnPlay)
{
  const std::string loud = store->dir + "/loud.wav", quiet = store->dir + "/quiet.wav";
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 2 '" + loud + "' synth 3 sine 1000 sine 1000 gain -20").c_str()), 0);
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 2 '" + quiet + "' synth 8 sine 1000 sine 1000 gain -30").c_str()), 0);
  ASSERT_GT(makeSineSequence(store->dir, "holdmax", {{3, -20}, {8, -30}}), 0);
  const double loudPk = audiotest::soxLevels(loud).pkDb, quietPk = audiotest::soxLevels(quiet).pkDb;
  ASSERT_FALSE(std::isnan(loudPk) || std::isnan(quietPk));
  ASSERT_TRUE(openEngine(store->dir + "/holdmax.mxf"));
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) == 0; }, 30s));
  QAudioMeters::setHoldMax(true);
  QAudioMeters meters(nullptr);
  ASSERT_NO_FATAL_FAILURE(peakMeters(meters));
  const QRect col = meters.columnRect(0);
  auto rowOf = [&](double db) { return audiotest::peakRowOf(col, db); };
  auto shownHold = [&] {
    meters.setAudioPeakRms();
    return audiotest::meterMarks(meters.grab().toImage(), col).holdRow;
  };
  ASSERT_GT(rowOf(quietPk), rowOf(loudPk) + 4);
  KVPreview_Play(engine);
  // Half a second into the loud part, then a second into the quiet part.
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) >= 12; }, 60s));
  ASSERT_TRUE(waitFor([&] { return abs(shownHold() - rowOf(loudPk)) <= 1; }, 30s)) << "hold " << shownHold();
  ASSERT_TRUE(waitFor(
      [&] {
        meters.setAudioPeakRms();
        return KVPreview_CurPosition(engine, nullptr) >= 100;
      },
      60s));
  KVPreview_Pause(engine);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PAUSE; }, 30s));
  ASSERT_LT(KVPreview_CurPosition(engine, nullptr), 200) << "the pause came near the end";
  EXPECT_NEAR(shownHold(), rowOf(loudPk), 1) << "the loud part's hold mark is gone";
  // Several rounds of the hold timer while paused: the mark stays.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NEAR(shownHold(), rowOf(loudPk), 1) << "the hold mark moved while paused";
  KVPreview_Play(engine);
  ASSERT_TRUE(waitFor([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PLAY; }, 30s));
  EXPECT_TRUE(waitFor(
      [&] {
        QCoreApplication::processEvents();
        return abs(shownHold() - rowOf(quietPk)) <= 1;
      },
      30s))
      << "hold row " << shownHold() << ", the quiet part's peak row " << rowOf(quietPk);
  KVPreview_Pause(engine);
  QAudioMeters::setHoldMax(false);
}

// "Momentary" and "Short-Term" of meter 1 while a -23 dBFS stereo sine
// plays: the value text at the end follows ffmpeg's last M: and S:.
TEST_F(RealPlay, MomentaryAndShortTermOfWhatPlaysFollowEbur128)
{
  const std::string wav = store->dir + "/sine.wav", clip = store->dir + "/sine.mxf";
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 2 '" + wav + "' synth 4 sine 1000 sine 1000 gain -23").c_str()), 0);
  ASSERT_TRUE(muxWithPicture(wav, clip, "4"));
  const audiotest::Ebur128 ref = audiotest::ebur128Of(wav);
  ASSERT_TRUE(ref.ok);
  const double momentary = ref.momentary, shortTerm = ref.shortTerm;
  const struct {
    int window; // entry of the set-up's window list
    const char* name;
    double want;
  } cases[] = {{0, "Momentary", momentary}, {1, "Short-Term", shortTerm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(openEngine(clip));
    ASSERT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) == 0; }, 30s));
    QString text;
    ASSERT_NO_FATAL_FAILURE(playReading(6, c.window, 120s, &text)); // "Stereo Pair 1"
    closeEngine();
    EXPECT_NEAR(text.toDouble(), c.want, 0.2) << text.toStdString();
  }
}

} // namespace

namespace {

// ffmpeg's ebur128=peak=true summary of a file: integrated loudness, its
// loudness range and the true peak (NAN where missing).
struct Summary {
  double integrated = NAN, range = NAN, truePeak = NAN;
};
Summary ebur128Summary(const std::string& file)
{
  Summary s;
  const std::string out = lumrixtest::runBytes("ffmpeg -nostdin -hide_banner -nostats -i '" + file +
                                               "' -af ebur128=peak=true -f null - 2>&1");
  const size_t at = out.rfind("Summary:");
  if (at == std::string::npos) return s;
  auto after = [&](const char* key) {
    const size_t p = out.find(key, at);
    return p == std::string::npos ? NAN : strtod(out.c_str() + p + strlen(key), nullptr);
  };
  s.integrated = after("I:");
  s.range = after("LRA:");
  s.truePeak = after("Peak:");
  return s;
}

// A surround clip with a tone of its own on every channel (the LFE one
// too), ffmpeg-made in the layout `layout`, then set by ffmpeg's own
// measure to -23 LUFS integrated; `envelope` shapes every channel over time.
// The WAV and the MXF beside a picture; false when ffmpeg failed.
bool makeSurround(const std::string& dir, const std::string& name, const char* layout, int channels,
                  const std::string& envelope, int seconds)
{
  std::string expr;
  for (int c = 0; c < channels; ++c) {
    if (c) expr += "|";
    char one[160];
    snprintf(one, sizeof one, "%s*0.1*sin(2*PI*%d*t)", envelope.c_str(), c == 3 ? 60 : 300 + 170 * c);
    expr += one;
  }
  const std::string raw = dir + "/" + name + "-raw.wav", wav = dir + "/" + name + ".wav";
  char len[16];
  snprintf(len, sizeof len, "%d", seconds);
  if (system(("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='" + expr + "':s=48000:d=" + len + ":c=" + layout +
              "\" -c:a pcm_s16le '" + raw + "'")
                 .c_str()) != 0)
    return false;
  const Summary first = ebur128Summary(raw);
  if (std::isnan(first.integrated)) return false;
  char gain[64];
  snprintf(gain, sizeof gain, "volume=%.2fdB", -23.0 - first.integrated);
  const std::string level = "ffmpeg -nostdin -v error -y -i '" + raw + "' -af " + gain + " -c:a pcm_s16le '" + wav + "'";
  if (system(level.c_str()) != 0) return false;
  return muxWithPicture(wav, dir + "/" + name + ".mxf", len);
}

// 5.1 and 7.1 on a fresh configuration (no "WaveExtensible": the device
// plays the first pair only): meter 1 still measures every channel of the
// source. Integrated loudness, loudness range and true peak as the meters
// show them against ffmpeg's ebur128 of the same sound.
class RealPlaySurround : public RealPlay {
protected:
  // One play of name.mxf with meter 1 in that format on the panel's
  // `scale`; the meter's mode text stored as `mode` and the measurement type
  // `type` sent with item 232 before play. The meters' value text at the end.
  QString playOnce(const std::string& name, int format, const char* mode, int type, const char* scale = "EBU +9")
  {
    QString text;
    if (!openEngine(store->dir + "/" + name + ".mxf")) {
      ADD_FAILURE() << "open " << name;
      return text;
    }
    EXPECT_TRUE(waitFor([&] { return KVPreview_CurPosition(engine, nullptr) == 0; }, 30s));
    QAudioWidget panel(nullptr);
    panel.action("Config")->trigger();
    QLoudnessMeterConfig* dialog = panel.loudnessConfig();
    dialog->formatCombo(0)->setCurrentIndex(format);
    dialog->modeCombo(0)->setCurrentIndex(2); // "Integrated"
    QTest::mouseClick(dialog->acceptButton(), Qt::LeftButton);
    panel.action(scale)->trigger(); // the scale chosen once the meter is set up
    if (mode) {
      char t[32];
      snprintf(t, sizeof t, "%s", mode);
      uint32_t n = (uint32_t)strlen(t) + 1;
      kvCFGValueString(KV_CFG_SHARED, "XJQ\\Advanced\\AudioMeters", "LoudnessMeterMode1", t, &n, 1);
    }
    if (mode || type) {
      MEDIACMD cmd;
      audiomodel::loudnessScaleBlock(&cmd, 1, 3, type, 0);
      // The set answers the meter mode it took.
      EXPECT_EQ(KVPreview_SetMode(engine, &cmd), 1);
    }
    KVPreview_Play(engine);
    EXPECT_TRUE(waitFor([&] { return KVPreview_CurState(engine) == KVPREVIEW_STATE_PLAY; }, 30s));
    EXPECT_TRUE(waitFor(
        [&] {
          panel.meters()->setAudioPeakRms();
          QCoreApplication::processEvents();
          return KVPreview_CurState(engine) == KVPREVIEW_STATE_PAUSE;
        },
        120s))
        << "play did not end";
    panel.meters()->setAudioPeakRms();
    panel.meters()->grab();
    text = panel.meters()->valueText();
    closeEngine();
    return text;
  }
  void measureAll(const std::string& name, int format)
  {
    const Summary ref = ebur128Summary(store->dir + "/" + name + ".wav");
    ASSERT_NEAR(ref.integrated, -23.0, 0.1);
    ASSERT_FALSE(std::isnan(ref.range) || std::isnan(ref.truePeak));
    // On either scale the meter reads the loudness.
    for (const char* scale : {"EBU +9", "EBU +18"}) {
      SCOPED_TRACE(scale);
      const QString integrated = playOnce(name, format, nullptr, 0, scale);
      ASSERT_FALSE(integrated.isEmpty()) << "no integrated reading";
      EXPECT_NEAR(integrated.toDouble(), -23.0, 0.1) << integrated.toStdString();
      EXPECT_NEAR(integrated.toDouble(), ref.integrated, 0.1) << integrated.toStdString();
    }
    const QString range = playOnce(name, format, "range", 0);
    ASSERT_FALSE(range.isEmpty()) << "no loudness range reading (ffmpeg: " << ref.range << " LU)";
    EXPECT_NEAR(range.toDouble(), ref.range, 0.1) << range.toStdString();
    const QString peak = playOnce(name, format, nullptr, DEVIO_LOUD_TYPE_TRUE_PEAK);
    ASSERT_FALSE(peak.isEmpty()) << "no true peak reading (ffmpeg: " << ref.truePeak << " dBTP)";
    EXPECT_NEAR(peak.toDouble(), ref.truePeak, 0.1) << peak.toStdString();
  }
};

// Steady tones: a loudness range of exactly 0 LU is a reading.
TEST_F(RealPlaySurround, FiveOneMeasuresEveryChannelOnAFreshConfiguration)
{
  ASSERT_TRUE(makeSurround(store->dir, "s51", "5.1", 6, "1", 8));
  measureAll("s51", 1); // "5.1 Surround"
}

// Three steps of level, 4 s each: a range of some LU.
TEST_F(RealPlaySurround, SevenOneMeasuresEveryChannelOnAFreshConfiguration)
{
  ASSERT_TRUE(makeSurround(store->dir, "s71", "7.1", 8, "(if(between(t,4,8),1,0.4))", 12));
  measureAll("s71", 7); // "7.1 Surround"
}

} // namespace
