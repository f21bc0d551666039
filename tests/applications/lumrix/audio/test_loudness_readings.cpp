// EBU Tech 3341 cases made with sox and measured by the hardware layer's
// own loudness meter (devio's meter objects, set up from what the set-up
// dialog stored), answered through the engine's item 214 by the scripted
// output, shown by the meters; compared with ffmpeg's ebur128 of the same
// sound.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <vector>

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "devioinusefifo.h"
#include "devioloudness.h"
#include "engine_support.h"
#include "kv_ctrl_base/audio/audiomodel.h"
#include "kv_ctrl_base/audio/qaudiometers.h"
#include "kv_ctrl_base/audio/qloudnessmeterconfig.h"
#include "meter_reading.h"

using audiotest::Ebur128;
using audiotest::ebur128Of;
using audiotest::samplesOf;

namespace {

// Meter 1 as the hardware layer builds it from the stored set-up: layout
// and window from the store's texts; the whole sound fed in blocks of one
// video frame; its reading in hundredths.
int32_t measure(const std::vector<int16_t>& s, int channels)
{
  const std::string format = audiomodel::storedMeterFormat(1).toStdString();
  const std::string mode = audiomodel::storedMeterMode(1).toStdString();
  const int32_t layout = devioLoudnessLayoutCode(format.c_str());
  void* m = ebu_r128_new();
  if (!m) return DEVIO_LOUD_NO_VALUE;
  int32_t v = DEVIO_LOUD_NO_VALUE;
  if (ebu_r128_init(m, channels, 16, 48000 * 4, devioLoudnessModeCode(mode.c_str()), channels) == 0 &&
      (channels == 2 ? (ebu_r128_set_flat(m), 0) : ebu_r128_set_exact(m, layout)) == 0) {
    const size_t frame = 1920;
    for (size_t at = 0; at + frame * channels <= s.size(); at += frame * channels)
      ebu_r128_process_and_calculate(m, (uint32_t)frame, s.data() + at, &v, 0);
  }
  ebu_r128_free(m);
  return v;
}

struct Rig {
  audiotest::StoreScratch store;
  std::unique_ptr<audiotest::RecordedEngine> engine;
  std::unique_ptr<QAudioMeters> meters;
  std::unique_ptr<QLoudnessMeterConfig> dialog;
  bool ok = false;
  Rig(int channels)
  {
    audiotest::app();
    const std::string clip = audiotest::makeClip(store.dir, channels);
    if (clip.empty()) return;
    engine = std::make_unique<audiotest::RecordedEngine>(clip, channels, true);
    meters = std::make_unique<QAudioMeters>(nullptr);
    meters->setOpacity(1.0);
    meters->resize(400, 270);
    meters->updateChannelCount();
    dialog = std::make_unique<QLoudnessMeterConfig>(nullptr);
    ok = engine->ok();
  }
  // Meter 1 set up in the dialog and accepted; the meters take the counts.
  void accept(int format, int window)
  {
    dialog->loadSettings();
    dialog->formatCombo(0)->setCurrentIndex(format);
    dialog->modeCombo(0)->setCurrentIndex(window);
    dialog->show();
    QTest::mouseClick(dialog->acceptButton(), Qt::LeftButton);
    int counts[8];
    dialog->channelCounts(counts);
    meters->setLoudnessChannels(counts);
  }
  QString show(int32_t reading, int meterMode, int code)
  {
    audiotest::answers().loud[0] = reading;
    meters->setMeterMode(meterMode);
    meters->setLoudnessMode(meterMode, code, 3);
    meters->setAudioPeakRms();
    meters->grab();
    return meters->valueText();
  }
};

struct Case {
  const char* name;
  const char* segments;  // seconds:gain of the 1 kHz sine, one after another
  const char* remix;     // sox remix of the channels (empty: none)
  int channels;
  int format;            // entry of the set-up dialog's format list
  double want;
};

bool makeCase(const Case& c, const std::string& dir, const std::string& wav)
{
  std::string parts;
  int n = 0;
  for (const QString& seg : QString::fromLatin1(c.segments).split(',')) {
    const QStringList sg = seg.split(':');
    const std::string part = dir + "/part" + std::to_string(n++) + ".wav";
    std::string sines;
    for (int i = 0; i < c.channels; ++i) sines += " sine 1000";
    std::string cmd = "sox -n -r 48000 -b 16 -c " + std::to_string(c.channels) + " '" + part + "' synth " +
                      sg[0].toStdString() + sines + " gain " + sg[1].toStdString();
    if (*c.remix) cmd += std::string(" remix ") + c.remix;
    if (system((cmd + " 2>/dev/null").c_str()) != 0) return false;
    parts += " '" + part + "'";
  }
  return system(("sox" + parts + " '" + wav + "'").c_str()) == 0;
}

class Tech3341 : public ::testing::TestWithParam<Case> {};

TEST_P(Tech3341, IntegratedMatchesEbur128)
{
  if (!audiotest::haveTool("ffmpeg") || !audiotest::haveTool("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
  const Case& c = GetParam();
  Rig s(c.channels);
  ASSERT_TRUE(s.ok);
  const std::string wav = s.store.dir + "/case.wav";
  ASSERT_TRUE(makeCase(c, s.store.dir, wav));
  const Ebur128 ref = ebur128Of(wav);
  ASSERT_TRUE(ref.ok);
  s.accept(c.format, 2);  // "Integrated"
  const QString text = s.show(measure(samplesOf(wav, s.store.dir), c.channels), 1, 0x101);
  EXPECT_NEAR(text.toDouble(), c.want, 0.1) << text.toStdString();
  EXPECT_NEAR(text.toDouble(), ref.integrated, 0.1) << text.toStdString();
  if (std::string(c.name) == "sine23") {
    s.accept(c.format, 0);  // "Momentary"
    const QString m = s.show(measure(samplesOf(wav, s.store.dir), c.channels), 1, 0x101);
    EXPECT_NEAR(m.toDouble(), ref.momentary, 0.2) << m.toStdString();
    s.accept(c.format, 1);  // "Short-Term"
    const QString st = s.show(measure(samplesOf(wav, s.store.dir), c.channels), 1, 0x101);
    EXPECT_NEAR(st.toDouble(), ref.shortTerm, 0.2) << st.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tech3341,
    ::testing::Values(Case{"sine23", "20:-23", "", 2, 6, -23.0}, Case{"sine33", "20:-33", "", 2, 6, -33.0},
                      Case{"steps36_23_36", "10:-36,60:-23,10:-36", "", 2, 6, -23.0},
                      Case{"steps72_36_23_36_72", "10:-72,10:-36,60:-23,10:-36,10:-72", "", 2, 6, -23.0},
                      Case{"steps26_20_26", "20:-26,20.1:-20,20:-26", "", 2, 6, -23.0},
                      // L R at -28, C at -24, LFE silent, Ls Rs at -30 dBFS.
                      Case{"surround51", "20:0", "1v0.03981 2v0.03981 3v0.06310 0 5v0.03162 6v0.03162", 6, 1, -23.0}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(LoudnessScale, UsNineShowsTheSineOnItsMark)
{
  if (!audiotest::haveTool("ffmpeg") || !audiotest::haveTool("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
  Rig s(2);
  ASSERT_TRUE(s.ok);
  const std::string wav = s.store.dir + "/sine24.wav";
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 2 '" + wav + "' synth 10 sine 1000 sine 1000 gain -24").c_str()), 0);
  s.accept(6, 2);
  const QString text = s.show(measure(samplesOf(wav, s.store.dir), 2), 2, 0x200);
  EXPECT_NEAR(text.toDouble(), -24.0, 0.1) << text.toStdString();
  EXPECT_EQ(s.meters->titleText(), "US Loudness +9 scale");
  // The bar's top on the "-24" mark's line.
  const QImage img = s.meters->grab().toImage();
  const QRect col = s.meters->columnRect(0);
  const int mark = col.top() + audiomodel::loudnessMarks(0x200, col.height())[1].row;
  int top = -1;
  const int x = col.left() + col.width() / 2;
  for (int y = col.top(); y <= col.bottom() && top < 0; ++y) {
    const QColor p = img.pixelColor(x, y);
    const bool white = p.red() > 200 && p.green() > 200 && p.blue() > 200;
    const bool dark = p.red() < 30 && p.green() < 30 && p.blue() < 30;
    if (!white && !dark) top = y;
  }
  EXPECT_NEAR(top, mark, 1);
}

// The 5.1 and 7.1 orders of the dialog: one SMPTE-order file reordered with
// ffmpeg's pan into each order measures as the SMPTE file.
TEST(LoudnessOrders, EveryOrderMeasuresAsSmpte)
{
  if (!audiotest::haveTool("ffmpeg") || !audiotest::haveTool("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
  struct {
    int format, channels;
    const char* pan;  // output channel k takes SMPTE channel c<k>
  } orders[] = {
      {2, 6, "c0=c0|c1=c2|c2=c1|c3=c4|c4=c5|c5=c3"},                // ProTools: L C R Ls Rs Lfe
      {4, 6, "c0=c2|c1=c0|c2=c1|c3=c4|c4=c5|c5=c3"},                // AAC: C L R Ls Rs Lfe
      {5, 6, "c0=c0|c1=c1|c2=c4|c3=c5|c4=c2|c5=c3"},                // DTS: L R Ls Rs C Lfe
      {9, 8, "c0=c0|c1=c1|c2=c2|c3=c3|c4=c4|c5=c5|c6=c6|c7=c7"},    // 7.1 SMPTE
      {11, 8, "c0=c0|c1=c2|c2=c1|c3=c4|c4=c5|c5=c3|c6=c6|c7=c7"},   // Dolby: L C R Ls Rs Lfe Bsl Bsr
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(o.format);
    Rig s(o.channels);
    ASSERT_TRUE(s.ok);
    const std::string smpte = s.store.dir + "/smpte.wav", other = s.store.dir + "/other.wav";
    const std::string gains = o.channels == 6 ? "1v0.03981 2v0.03981 3v0.06310 0 5v0.03162 6v0.03162"
                                              : "1v0.03981 2v0.03981 3v0.06310 0 5v0.03162 6v0.03162 7v0.02 8v0.05";
    std::string sines;
    for (int i = 0; i < o.channels; ++i) sines += " sine 1000";
    ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c " + std::to_string(o.channels) + " '" + smpte + "' synth 4" + sines +
                      " remix " + gains + " 2>/dev/null")
                         .c_str()),
              0);
    const std::string layout = o.channels == 6 ? "6c" : "8c";
    ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -i '" + smpte + "' -af 'pan=" + layout + "|" + o.pan +
                      "' -c:a pcm_s16le '" + other + "'")
                         .c_str()),
              0);
    const Ebur128 ref = ebur128Of(smpte);
    ASSERT_TRUE(ref.ok);
    s.accept(o.format, 2);
    const QString text = s.show(measure(samplesOf(other, s.store.dir), o.channels), 1, 0x101);
    EXPECT_NEAR(text.toDouble(), ref.integrated, 0.1) << text.toStdString();
  }
}

}  // namespace

namespace {

// The transport state the recording output reports (its threads read it).
void setState(int32_t state)
{
  std::lock_guard<std::mutex> g(pe_recording::recorder().m);
  pe_recording::recorder().state = state;
}

// A -20 dBFS sine's levels as the PC audio boards compute them from its
// samples, answered through item 214: the bar's top lies on the row of
// sox's RMS level, the hold mark on its peak level; with "Hold Max" the
// mark stays while paused and drops to the bar once play resumes.
TEST(PeakScale, BarsFollowSoxStats)
{
  if (!audiotest::haveTool("ffmpeg") || !audiotest::haveTool("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
  Rig s(2);
  ASSERT_TRUE(s.ok);
  const std::string wav = s.store.dir + "/sine20.wav";
  ASSERT_EQ(system(("sox -n -r 48000 -b 16 -c 2 '" + wav + "' synth 2 sine 1000 sine 1000 gain -20").c_str()), 0);
  const audiotest::SoxLevels sox = audiotest::soxLevels(wav);
  ASSERT_FALSE(std::isnan(sox.rmsDb) || std::isnan(sox.pkDb)) << sox.stats;
  const std::vector<int16_t> samples = samplesOf(wav, s.store.dir);
  ASSERT_GE(samples.size(), 48000u);
  int32_t peak = 0, rms = 0;
  PcAudioPeakRms(samples.data(), 48000 * 2, 16, &peak, &rms);  // half a second
  audiotest::answers().peak[0] = peak;
  audiotest::answers().level[0] = rms;
  QAudioMeters::setHoldMax(true);
  setState(1);  // paused
  s.meters->setMeterMode(0);
  s.meters->setLoudnessMode(0, 0, 3);
  s.meters->setAudioPeakRms();
  const QRect col = s.meters->columnRect(0);
  const audiotest::MeterMarks marks = audiotest::meterMarks(s.meters->grab().toImage(), col);
  EXPECT_NEAR(marks.barTop, audiotest::peakRowOf(col, sox.rmsDb), 1);
  EXPECT_NEAR(marks.holdRow, audiotest::peakRowOf(col, sox.pkDb), 1);
  // Quieter now: paused with "Hold Max" the mark stays over a hold step;
  // playing again it drops to the bar.
  audiotest::answers().peak[0] = audiotest::answers().level[0] = 1000 | (1000 << 16);
  s.meters->setAudioPeakRms();
  s.meters->updateAudioPeakMax();
  EXPECT_EQ(s.meters->holdLevel(0), peak & 0xFFFF);
  setState(2);
  s.meters->updateAudioPeakMax();
  EXPECT_EQ(s.meters->holdLevel(0), 1000);
  QAudioMeters::setHoldMax(false);
}

}  // namespace
